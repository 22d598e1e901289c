#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

// A text of at most `maxLines` wrapped lines; what does not fit ends the last
// line with an ellipsis. The full text is kept in the "fullText" property.
class ClampedText : public QWidget
{
public:
    ClampedText(const QString &text, int maxLines, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines shown at `width`.
    QStringList lines(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
    int m_maxLines;
};
