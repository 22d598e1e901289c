#pragma once

#include "widgets/navigation_destination.h"

#include <QWidget>

class QHBoxLayout;

// The navigation bar at the bottom of narrow windows: one tile per destination
// (icon above label), sharing the width equally.
class BottomNavigationBar : public QWidget
{
    Q_OBJECT
public:
    explicit BottomNavigationBar(QWidget *parent = nullptr);

    void setDestinations(const QList<NavigationDestination> &destinations);
    int count() const { return m_group->tiles().size(); }
    int selectedIndex() const { return m_group->selectedIndex(); }
    void setSelectedIndex(int index) { m_group->setSelectedIndex(index); }
    void setBadge(int index, int count) { m_group->setBadge(index, count); }
    NavigationTile *tile(int index) const;

signals:
    void destinationSelected(int index);

private:
    NavigationTileGroup *m_group;
    QHBoxLayout *m_tiles;
};
