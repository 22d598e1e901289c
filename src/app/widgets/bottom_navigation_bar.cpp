/*
 * Draws a fixed-height strip of equally wide tiles. The tile group builds them and keeps the
 * selection and badges, the layout only places them, and the group's selection signal is passed on
 * as the bar's own.
 */
#include "widgets/bottom_navigation_bar.h"

#include "widgets/theme.h"

#include <QHBoxLayout>

BottomNavigationBar::BottomNavigationBar(QWidget *parent)
    : QWidget(parent)
    , m_group(new NavigationTileGroup(this))
    , m_tiles(new QHBoxLayout(this))
{
    // The style sheet below selects by this name, so the two must change together.
    setObjectName(QStringLiteral("bottomNavigationBar"));
    // Without this attribute a QWidget subclass does not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#bottomNavigationBar { background: %1; "
                                 "border-top: 1px solid %2; }")
                      .arg(theme::surface.name(), theme::outlineLight.name()));
    setFixedHeight(80);
    m_tiles->setContentsMargins(8, 4, 8, 4);
    m_tiles->setSpacing(4);
    connect(m_group, &NavigationTileGroup::destinationSelected, this,
            &BottomNavigationBar::destinationSelected);
}

void BottomNavigationBar::setDestinations(const QList<NavigationDestination> &destinations)
{
    const auto tiles = m_group->rebuild(destinations, NavigationTile::Shape::Stacked,
                                        QStringLiteral("bottomNavigationItem"), this);
    for (NavigationTile *tile : tiles)
        m_tiles->addWidget(tile, 1);
}

NavigationTile *BottomNavigationBar::tile(int index) const
{
    const auto &tiles = m_group->tiles();
    // An index outside the tiles gives null, which callers must check.
    return index >= 0 && index < tiles.size() ? tiles.at(index) : nullptr;
}
