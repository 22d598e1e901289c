#include "widgets/navigation_rail.h"

#include "widgets/theme.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

NavigationRail::NavigationRail(QWidget *parent, int width)
    : QWidget(parent)
    , m_group(new NavigationTileGroup(this))
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_tiles(new QVBoxLayout(m_content))
{
    setObjectName(QStringLiteral("navigationRail"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#navigationRail, QWidget#navigationRailContent "
                                 "{ background: %1; }")
                      .arg(theme::surface.name()));
    setFixedWidth(width);
    m_content->setObjectName(QStringLiteral("navigationRailContent"));
    m_tiles->setContentsMargins(6, 12, 6, 12);
    m_tiles->setSpacing(4);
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
    m_content->setMinimumHeight(height);
}

int NavigationRail::contentHeight() const
{
    return m_content->height();
}
