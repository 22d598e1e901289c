#include "widgets/clamped_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

ClampedText::ClampedText(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(maxLines)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setProperty("fullText", text);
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
    return QSize(40, fontMetrics().lineSpacing());
}

QStringList ClampedText::lines(int width) const
{
    QStringList shown;
    const QFontMetrics metrics(font());
    const int available = qMax(20, width);
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        QList<std::pair<int, int>> spans;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(available);
            spans.append({line.textStart(), line.textLength()});
        }
        layout.endLayout();
        if (spans.isEmpty())
            spans.append({0, 0});
        for (qsizetype i = 0; i < spans.size(); ++i) {
            const bool last = shown.size() == m_maxLines - 1;
            const bool more = i + 1 < spans.size() || p + 1 < paragraphs.size();
            if (last && more) {
                // The rest of the text, squeezed into the last line.
                QString rest = paragraph.mid(spans.at(i).first);
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += QLatin1Char(' ') + paragraphs.at(q);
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
    int y = 0;
    for (const QString &line : lines(width())) {
        painter.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
}

void ClampedText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateGeometry();
}
