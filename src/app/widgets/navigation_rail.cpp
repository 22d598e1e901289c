/*
 * Shows the destinations as a fixed-width column of stacked tiles and switches them between a full
 * and a compact form by the height at hand. fitHeight() makes that choice after new destinations,
 * a height change or a new minimum content height, and m_compact records it. The tile group holds
 * the tiles and the selection, and its signal is forwarded unchanged.
 */
#include "widgets/navigation_rail.h"

#include "widgets/theme.h"

#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMargin = 12;
constexpr int kCompactMargin = 6;
constexpr int kSpacing = 4;
constexpr int kCompactSpacing = 2;

} // namespace

NavigationRail::NavigationRail(QWidget *parent, int width)
    : QWidget(parent)
    , m_group(new NavigationTileGroup(this))
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_tiles(new QVBoxLayout(m_content))
{
    setObjectName(QStringLiteral("navigationRail"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#navigationRail, QWidget#navigationRailContent "
                                 "{ background: %1; }")
                      .arg(theme::surface.name()));
    setFixedWidth(width);
    m_content->setObjectName(QStringLiteral("navigationRailContent"));
    m_tiles->setContentsMargins(6, kMargin, 6, kMargin);
    m_tiles->setSpacing(kSpacing);
    m_tiles->addStretch(1);
    m_scroll->setObjectName(QStringLiteral("navigationRailScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    connect(m_group, &NavigationTileGroup::destinationSelected, this,
            &NavigationRail::destinationSelected);
}

void NavigationRail::setDestinations(const QList<NavigationDestination> &destinations)
{
    const auto tiles = m_group->rebuild(destinations, NavigationTile::Shape::Stacked,
                                        QStringLiteral("navigationRailItem"), m_content);
    for (int i = 0; i < tiles.size(); ++i)
        m_tiles->insertWidget(i, tiles.at(i));
    m_compact = false;
    fitHeight();
}

void NavigationRail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width is fixed, so a change of height is what can alter the choice of form.
    if (event->size().height() != event->oldSize().height())
        fitHeight();
}

void NavigationRail::fitHeight()
{
    const auto &tiles = m_group->tiles();
    const int view = height();
    // Takes off the 6 px content margins on both sides: a 126 px rail leaves 114 px for a tile.
    const int tileWidth = width() - 12;
    // n tiles have n - 1 gaps, and the max() keeps an empty list from counting -1. Five tiles
    // start at 24 + 16 = 40 px full and 12 + 8 = 20 px compact.
    int full = 2 * kMargin + kSpacing * int(std::max<qsizetype>(0, tiles.size() - 1));
    int compact =
        2 * kCompactMargin + kCompactSpacing * int(std::max<qsizetype>(0, tiles.size() - 1));
    for (NavigationTile *tile : tiles) {
        full += NavigationTile::kFullHeight;
        compact += tile->compactHeight(tileWidth);
    }
    full = std::max(full, m_minimumContent);
    // Compact needs both tests: if even the compact tiles overflow, the full ones stay and scroll.
    // A view without height yet also keeps the full form.
    const bool wanted = view > 0 && full > view && compact <= view;
    // The first tile is checked too, since m_compact may not match tiles just rebuilt.
    if (wanted == m_compact && !tiles.isEmpty() && tiles.first()->isCompact() == wanted)
        return;
    m_compact = wanted;
    for (NavigationTile *tile : tiles)
        tile->setCompact(wanted);
    const int margin = wanted ? kCompactMargin : kMargin;
    m_tiles->setContentsMargins(6, margin, 6, margin);
    m_tiles->setSpacing(wanted ? kCompactSpacing : kSpacing);
    // A minimum kept in compact form could make the content scroll although its tiles fit.
    m_content->setMinimumHeight(wanted ? 0 : m_minimumContent);
}

void NavigationRail::setSelectedIndex(int index)
{
    m_group->setSelectedIndex(index);
    showSelected();
    // Once the new tiles are laid out, again: their places are known then.
    QTimer::singleShot(0, this, [this] { showSelected(); });
}

void NavigationRail::showSelected()
{
    // tile() gives null for an index out of range, so nothing scrolls without a selection.
    if (NavigationTile *selected = tile(m_group->selectedIndex()))
        m_scroll->ensureWidgetVisible(selected, 0, 12);
}

NavigationTile *NavigationRail::tile(int index) const
{
    const auto &tiles = m_group->tiles();
    return index >= 0 && index < tiles.size() ? tiles.at(index) : nullptr;
}

void NavigationRail::setMinimumContentHeight(int height)
{
    m_minimumContent = height;
    // Applied here because fitHeight() returns early when the form stays the same.
    m_content->setMinimumHeight(m_compact ? 0 : height);
    fitHeight();
}

int NavigationRail::contentHeight() const
{
    return m_content->height();
}
