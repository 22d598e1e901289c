/*
 * Lays plain text out into a limited number of lines and paints them itself. The geometry hints,
 * the painting and the test for a cut text all read lines(), which caches the result of layOut()
 * per width, so what is measured is also what is drawn. The cache holds only for the present text
 * and font, and a change of either must clear it before anything is measured again. The tooltip is
 * derived from the same lines and refreshed after each change of text, font or size.
 */
#include "widgets/clamped_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QToolTip>

ClampedText::ClampedText(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(maxLines)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setProperty("fullText", text);
    updateOffer();
}

void ClampedText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The cached lines belong to the old text and must go before updateOffer() measures the new
    // one.
    m_linesByWidth.clear();
    setProperty("fullText", text);
    updateOffer();
    updateGeometry();
    update();
}

void ClampedText::setColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
}

bool ClampedText::isCut() const
{
    QStringList shown = lines(width());
    if (shown.isEmpty())
        return !m_text.trimmed().isEmpty();
    // An ellipsis at the end proves a cut only if the text does not end with one itself; otherwise
    // the comparison below decides.
    if (shown.last().endsWith(QChar(0x2026)) && !m_text.trimmed().endsWith(QChar(0x2026)))
        return true;
    // Lines that fit hold the whole text (a word broken over two lines included).
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Whitespace is left out on both sides because layOut() trims the lines and drops the line
    // breaks, so only lost characters make a difference.
    return shown.join(QString()).remove(spaces) != QString(m_text).remove(spaces);
}

bool ClampedText::offersWholeText() const
{
    return !isCut() || !toolTip().isEmpty();
}

void ClampedText::showWholeText()
{
    if (!isCut())
        return;
    QToolTip::showText(mapToGlobal(QPoint(0, height())), toolTip(), this);
}

void ClampedText::updateOffer()
{
    // As a paragraph of escaped text the tooltip wraps and shows the text as written.
    const QString offer = isCut() ? QStringLiteral("<p>") + m_text.toHtmlEscaped().replace(
                                        QLatin1Char('\n'), QStringLiteral("<br>"))
                                        + QStringLiteral("</p>")
                                  : QString();
    if (offer != toolTip())
        setToolTip(offer);
}

void ClampedText::mousePressEvent(QMouseEvent *event)
{
    // The press has to be accepted for the release to arrive here; in every other case the base
    // class ignores it and it goes on to the parent.
    if (m_tapShows && event->button() == Qt::LeftButton && isCut()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ClampedText::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the text cancels the tap.
    if (m_tapShows && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint()) && isCut()) {
        showWholeText();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ClampedText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Other font metrics wrap the text differently, so the lines are dropped before the
        // tooltip and the height are worked out again.
        m_linesByWidth.clear();
        updateOffer();
        updateGeometry();
    }
}

int ClampedText::heightForWidth(int width) const
{
    return int(lines(width).size()) * fontMetrics().lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    return QSize(320, heightForWidth(320));
}

QSize ClampedText::minimumSizeHint() const
{
    // One line high and 40 wide, so a layout may squeeze the text below its wrapped height.
    return QSize(40, fontMetrics().lineSpacing());
}

QStringList ClampedText::lines(int width) const
{
    const auto known = m_linesByWidth.constFind(width);
    if (known != m_linesByWidth.constEnd())
        return known.value();
    // Resizing passes through many widths; the cache is emptied once it holds eight, which keeps
    // it small.
    if (m_linesByWidth.size() >= 8)
        m_linesByWidth.clear();
    return m_linesByWidth.insert(width, layOut(width)).value();
}

QStringList ClampedText::layOut(int width) const
{
    QStringList shown;
    const QFontMetrics metrics(font());
    // Very narrow widths are laid out as if they were 20 wide.
    const int available = qMax(20, width);
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font());
        // A word wider than the line (an e-mail, a file name) is broken
        // where the line ends instead of running past it.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<std::pair<int, int>> spans;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(available);
            spans.append({line.textStart(), line.textLength()});
        }
        layout.endLayout();
        // An empty paragraph still takes up one line.
        if (spans.isEmpty())
            spans.append({0, 0});
        for (qsizetype i = 0; i < spans.size(); ++i) {
            // With two lines allowed and text for three, the second span is reached with one line
            // shown and more to come, so everything from its start is joined and elided into line
            // two.
            const bool last = shown.size() == m_maxLines - 1;
            const bool more = i + 1 < spans.size() || p + 1 < paragraphs.size();
            if (last && more) {
                // The rest of the text, squeezed into the last line.
                QString rest = paragraph.mid(spans.at(i).first);
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs.at(q);
                // simplified() turns line breaks and repeated blanks into single spaces, so the
                // rest reads as one line.
                shown.append(metrics.elidedText(rest.simplified(), Qt::ElideRight, available));
                return shown;
            }
            shown.append(paragraph.mid(spans.at(i).first, spans.at(i).second).trimmed());
            if (shown.size() == m_maxLines)
                return shown;
        }
    }
    return shown;
}

void ClampedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int step = fontMetrics().lineSpacing();
    const QStringList shown = lines(width());
    // Centred in a taller space, as a label's text is.
    int y = qMax(0, (height() - int(shown.size()) * step) / 2);
    for (const QString &line : shown) {
        painter.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}

void ClampedText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can cut the text or let it fit again, and it changes the height the layout must
    // give.
    updateOffer();
    updateGeometry();
}
