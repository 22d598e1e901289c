#pragma once

#include <QWidget>

class QBoxLayout;

// A page's headline with an action: on one row (action at the end) when at
// least 560 px are available, the action under the headline, 10 px apart,
// when narrower.
class PageHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowWidth = 560;

    // `action` may be null; the header takes ownership of it.
    PageHeader(const QString &title, QWidget *action, QWidget *parent = nullptr);
    bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);

    QBoxLayout *m_layout;
    QWidget *m_action;
};
