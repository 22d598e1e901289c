#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

// A text of at most `maxLines` wrapped lines; what does not fit ends the last
// line with an ellipsis. The full text is kept in the "fullText" property and,
// while the text is cut, offered whole as the tooltip; where a tap on the text
// does nothing else (setTapShowsWholeText), a tap shows it at once. The text
// is always plain.
class ClampedText : public QWidget
{
    Q_OBJECT
public:
    ClampedText(const QString &text, int maxLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int maxLines() const { return m_maxLines; }
    // The colour the text is painted in.
    void setColor(const QColor &color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines shown at `width`.
    QStringList lines(int width) const;
    // Whether the text does not fit whole at the present width.
    bool isCut() const;
    // Whether the whole text can be read on demand (always when not cut).
    bool offersWholeText() const;
    // Shows the whole text where the text is, as the tap does.
    void showWholeText();
    // Off by default, so a tap reaches a card the text lies on.
    void setTapShowsWholeText(bool on) { m_tapShows = on; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The tooltip follows whether the text is cut at the present width.
    void updateOffer();
    // Lays the text out at `width` (lines() keeps what it found).
    QStringList layOut(int width) const;

    QString m_text;
    int m_maxLines;
    // The lines found per width for the present text and font: a layout asks
    // for the height at a width many times while a list is built.
    mutable QHash<int, QStringList> m_linesByWidth;
    bool m_tapShows = false;
};
