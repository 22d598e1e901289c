#pragma once

#include <QWidget>

class QBoxLayout;
class QLabel;

// The title block at the top of a page or tab (title and subtitle, both shown
// upper case) with an optional action control. From 1450 px of width given by
// the parent it is one row with the control at the end, aligned to the top;
// below that the control goes under the title block, at the left edge.
class SectionHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowWidth = 1450;

    // `trailing` may be null; the header takes ownership of it.
    SectionHeader(const QString &title, const QString &subtitle, QWidget *trailing = nullptr,
                  QWidget *parent = nullptr);

    bool isRowLayout() const { return m_row; }
    QWidget *titleBlock() const { return m_titleBlock; }
    QWidget *trailing() const { return m_trailing; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool row);

    QBoxLayout *m_layout;
    QWidget *m_titleBlock;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_trailing;
    bool m_row = true;
};
