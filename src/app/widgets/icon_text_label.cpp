/*
 * Draws a plain-text label with an icon at its left and, once chip colours are set, a pill behind
 * both. The icon's room is the left contents margin, so QLabel wraps the text beside it and
 * paintEvent only fills that margin. setIcon and setChipColors both refresh margins and painting,
 * which depend on the same name, size and fill.
 */
#include "widgets/icon_text_label.h"

#include "widgets/icons.h"

#include <QPainter>

namespace {

constexpr int kGap = 6;
// A chip's padding beside and above its contents.
constexpr int kChipSides = 10;
constexpr int kChipEnds = 4;

} // namespace

IconTextLabel::IconTextLabel(const QString &iconName, const QString &text, const QColor &iconColor,
                             QWidget *parent, int iconSize)
    : QLabel(parent)
    , m_size(iconSize)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    setIcon(iconName, iconColor);
}

void IconTextLabel::setIcon(const QString &iconName, const QColor &color)
{
    m_iconName = iconName;
    m_color = color;
    setProperty("iconName", iconName);
    updateMargins();
    update();
}

void IconTextLabel::setChipColors(const QColor &fill, const QColor &textColor)
{
    m_fill = fill;
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, textColor);
    setPalette(colors);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    updateMargins();
    update();
}

void IconTextLabel::updateMargins()
{
    // A 16-pixel icon takes 16 + 6 = 22 pixels; in a chip the left margin is then 10 + 22 = 32 and
    // the right one 10.
    const int icon = m_iconName.isEmpty() ? 0 : m_size + kGap;
    if (m_fill.isValid()) {
        setContentsMargins(kChipSides + icon, kChipEnds, kChipSides, kChipEnds);
        setMinimumHeight(qMax(m_size, fontMetrics().height()) + 2 * kChipEnds);
    } else {
        setContentsMargins(icon, 0, 0, 0);
        setMinimumHeight(m_iconName.isEmpty() ? 0 : m_size);
    }
}

void IconTextLabel::paintEvent(QPaintEvent *event)
{
    if (m_fill.isValid()) {
        // Drawn first, so the text lies over it. The scope ends this painter before
        // QLabel::paintEvent paints on the same widget.
        QPainter pill(this);
        pill.setRenderHint(QPainter::Antialiasing);
        pill.setPen(Qt::NoPen);
        pill.setBrush(m_fill);
        const qreal radius = height() / 2.0;
        pill.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    QLabel::paintEvent(event);
    if (m_iconName.isEmpty())
        return;
    // Level with the first line of the text, wherever the alignment puts it.
    const QRect area = contentsRect();
    const int flags = int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect block = fontMetrics().boundingRect(area, flags, text());
    const int lineHeight = fontMetrics().height();
    // With a 20-pixel line and a 16-pixel icon, the icon starts 2 pixels below the top of the text
    // block; without text it is centred in the label.
    const int top = text().isEmpty() ? (height() - m_size) / 2
                                     : block.top() + (lineHeight - m_size) / 2;
    QPainter painter(this);
    painter.drawPixmap(area.left() - m_size - kGap, qMax(0, top),
                       icons::pixmap(m_iconName, m_size, isEnabled() ? m_color : QColor(Qt::gray),
                                     devicePixelRatioF()));
}
