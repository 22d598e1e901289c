#include "widgets/icon_text_label.h"

#include "widgets/icons.h"

#include <QPainter>

namespace {

constexpr int kGap = 6;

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
    setContentsMargins(iconName.isEmpty() ? 0 : m_size + kGap, 0, 0, 0);
    setMinimumHeight(iconName.isEmpty() ? 0 : m_size);
    update();
}

void IconTextLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (m_iconName.isEmpty())
        return;
    // Level with the first line of the text, wherever the alignment puts it.
    const QRect area = contentsRect();
    const int flags = int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect block = fontMetrics().boundingRect(area, flags, text());
    const int lineHeight = fontMetrics().height();
    const int top = text().isEmpty() ? (height() - m_size) / 2
                                     : block.top() + (lineHeight - m_size) / 2;
    QPainter painter(this);
    painter.drawPixmap(area.left() - m_size - kGap, qMax(0, top),
                       icons::pixmap(m_iconName, m_size, isEnabled() ? m_color : QColor(Qt::gray),
                                     devicePixelRatioF()));
}
