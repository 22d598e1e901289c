#include "widgets/navigation_destination.h"

#include "widgets/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace {
const QColor kSelectedBackground{0xDC, 0xE9, 0xF4};
const QColor kBadgeColor{0xD3, 0x2F, 0x2F};
// Monochrome symbols take the tile's colour: darker when selected.
QPixmap tinted(const QIcon &icon, int size, const QColor &color, qreal ratio)
{
    QPixmap image = icon.pixmap(QSize(size, size), ratio);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// At most two lines: the first broken after a space or a slash, the second cut
// with an ellipsis; a single word that does not fit is cut on one line.
QString twoLines(const QString &label, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(label) <= width)
        return label;
    int fit = 0;
    while (fit < label.size() && metrics.horizontalAdvance(label.left(fit + 1)) <= width)
        ++fit;
    int cut = 0;
    for (int i = fit; i > 0; --i) {
        const QChar c = label.at(i - 1);
        if (c == QLatin1Char(' ') || c == QLatin1Char('/')) {
            cut = i;
            break;
        }
    }
    if (cut <= 0)
        return metrics.elidedText(label, Qt::ElideRight, width);
    return label.left(cut).trimmed() + QLatin1Char('\n') +
           metrics.elidedText(label.mid(cut).trimmed(), Qt::ElideRight, width);
}

} // namespace

namespace navigation {

QString badgeText(int count)
{
    if (count <= 0)
        return QString();
    if (count >= 100)
        return QStringLiteral("99+");
    return QString::number(count);
}

void paintBadge(QPainter &painter, const QRect &iconRect, int count)
{
    const QString text = badgeText(count);
    if (text.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    const QFontMetrics metrics(font);
    const int height = 16;
    const int width = qMax(height, metrics.horizontalAdvance(text) + 8);
    const QRectF badge(iconRect.right() - width / 2.0 + 2, iconRect.top() - 6, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBadgeColor);
    painter.drawRoundedRect(badge, height / 2.0, height / 2.0);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace navigation

NavigationTile::NavigationTile(const NavigationDestination &destination, Shape shape,
                               QWidget *parent)
    : QAbstractButton(parent)
    , m_destination(destination)
    , m_shape(shape)
{
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(destination.label);
    setToolTip(destination.label);
    setAccessibleName(destination.label);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavigationTile::setBadge(int count)
{
    if (m_destination.badge == count)
        return;
    m_destination.badge = count;
    update();
}

namespace {

// A stacked tile: the icon's size and top, and the gap under it, full and compact.
constexpr int kIconSize = 26;
constexpr int kIconTop = 8;
constexpr int kCompactIconSize = 20;
constexpr int kCompactIconTop = 4;
constexpr int kLabelGap = 4;
constexpr int kCompactLabelGap = 2;

} // namespace

QSize NavigationTile::sizeHint() const
{
    if (m_shape != Shape::Stacked)
        return QSize(240, 52);
    return QSize(88, m_compact ? stackedHeight(width() > 0 ? width() : 114) : kFullHeight);
}

void NavigationTile::setCompact(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

bool NavigationTile::hasHeightForWidth() const
{
    return m_shape == Shape::Stacked && m_compact;
}

int NavigationTile::heightForWidth(int width) const
{
    return m_shape == Shape::Stacked ? stackedHeight(width) : sizeHint().height();
}

int NavigationTile::stackedHeight(int width) const
{
    return m_compact ? compactHeight(width) : kFullHeight;
}

int NavigationTile::compactHeight(int width) const
{
    QFont labelFont = font();
    labelFont.setWeight(QFont::ExtraBold);
    const int available = width - 6;
    labelFont.setPixelSize(m_group ? m_group->labelPixelSize(available)
                                   : fittedPixelSize(m_destination.label, font(), available));
    const QFontMetrics metrics(labelFont);
    const int lines =
        twoLines(m_destination.label, metrics, available).contains(QLatin1Char('\n')) ? 2 : 1;
    return kCompactIconTop + kCompactIconSize + kCompactLabelGap + lines * metrics.height() + 5;
}

int NavigationTile::fittedPixelSize(const QString &label, const QFont &font, int width)
{
    static const QRegularExpression breaks(QStringLiteral("[ /]"));
    QFont heaviest = font;
    heaviest.setWeight(QFont::ExtraBold);
    const QStringList words = label.split(breaks, Qt::SkipEmptyParts);
    int size = 11;
    for (; size > 9; --size) {
        heaviest.setPixelSize(size);
        const QFontMetrics metrics(heaviest);
        int longest = 0;
        for (const QString &word : words)
            longest = qMax(longest, metrics.horizontalAdvance(word));
        if (longest <= width)
            break;
    }
    return size;
}

int NavigationTile::labelPixelSize() const
{
    if (m_shape != Shape::Stacked)
        return 14;
    const int available = width() - 6;
    return m_group ? m_group->labelPixelSize(available) : fittedPixelSize(m_destination.label, font(), available);
}

void NavigationTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QRectF area = QRectF(rect()).adjusted(4, 2, -4, -2);
    if (selected || underMouse() || hasFocus()) {
        QPainterPath pill;
        const qreal radius = m_shape == Shape::Row ? area.height() / 2 : 16;
        pill.addRoundedRect(area, radius, radius);
        painter.fillPath(pill, selected ? kSelectedBackground : QColor(0x35, 0x6F, 0x9F, 0x12));
    }
    const QColor iconColor = selected ? theme::primary : theme::muted;
    QFont labelFont = font();
    labelFont.setWeight(selected ? QFont::ExtraBold : QFont::DemiBold);

    if (m_shape == Shape::Stacked) {
        const int iconSize = m_compact ? kCompactIconSize : kIconSize;
        const QRect iconRect(width() / 2 - iconSize / 2, m_compact ? kCompactIconTop : kIconTop,
                             iconSize, iconSize);
        painter.drawPixmap(iconRect,
                           tinted(m_destination.icon, iconSize, iconColor, devicePixelRatioF()));
        // Every tile of the rail draws its label at one size.
        labelFont.setPixelSize(labelPixelSize());
        m_drawnLabelFont = labelFont;
        painter.setFont(labelFont);
        painter.setPen(selected ? theme::onSurface : theme::muted);
        const QFontMetrics metrics(labelFont);
        const QRect textRect(3, iconRect.bottom() + (m_compact ? kCompactLabelGap : kLabelGap),
                             width() - 6, metrics.height() * 2 + 2);
        const QString text = twoLines(m_destination.label, metrics, textRect.width());
        painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, text);
        navigation::paintBadge(painter, iconRect, m_destination.badge);
    } else {
        const int iconSize = 24;
        const QRect iconRect(22, height() / 2 - iconSize / 2, iconSize, iconSize);
        painter.drawPixmap(iconRect,
                           tinted(m_destination.icon, iconSize, iconColor, devicePixelRatioF()));
        labelFont.setPixelSize(14);
        m_drawnLabelFont = labelFont;
        painter.setFont(labelFont);
        painter.setPen(selected ? theme::onSurface : theme::muted);
        const QFontMetrics metrics(labelFont);
        const QRect textRect(iconRect.right() + 14, 0, width() - iconRect.right() - 30, height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_destination.label, Qt::ElideRight, textRect.width()));
        navigation::paintBadge(painter, iconRect, m_destination.badge);
    }
}

NavigationTileGroup::NavigationTileGroup(QObject *parent)
    : QObject(parent)
{}

QList<NavigationTile *>
NavigationTileGroup::rebuild(const QList<NavigationDestination> &destinations,
                             NavigationTile::Shape shape, const QString &namePrefix,
                             QWidget *parent)
{
    qDeleteAll(m_tiles);
    m_tiles.clear();
    for (int i = 0; i < destinations.size(); ++i) {
        auto *tile = new NavigationTile(destinations.at(i), shape, parent);
        tile->m_group = this;
        const QString key = destinations.at(i).key;
        tile->setObjectName(namePrefix + QLatin1Char('_') +
                            (key.isEmpty() ? QString::number(i) : key));
        connect(tile, &QAbstractButton::clicked, this, [this, i] {
            setSelectedIndex(i);
            emit destinationSelected(i);
        });
        m_tiles.append(tile);
    }
    if (m_selected >= m_tiles.size())
        m_selected = -1;
    setSelectedIndex(m_selected);
    return m_tiles;
}

void NavigationTileGroup::setSelectedIndex(int index)
{
    m_selected = (index >= 0 && index < m_tiles.size()) ? index : -1;
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles.at(i)->setChecked(i == m_selected);
}

int NavigationTileGroup::labelPixelSize(int width) const
{
    int size = 11;
    for (const NavigationTile *tile : m_tiles)
        size = qMin(size, NavigationTile::fittedPixelSize(tile->destination().label, tile->font(), width));
    return size;
}

void NavigationTileGroup::setBadge(int index, int count)
{
    if (index >= 0 && index < m_tiles.size())
        m_tiles.at(index)->setBadge(count);
}
