#pragma once

#include "widgets/navigation_destination.h"

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

// The side navigation of wide windows: a fixed-width column on the surface
// colour with one tile per destination (icon above label, every label shown),
// grouped at the top, 4 px apart. Where the full tiles do not fit the
// window's height but compact ones do (a smaller icon, each tile as tall as
// its label needs, 2 px apart), the tiles are compact; where neither fits,
// the full tiles scroll.
class NavigationRail : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationRail(QWidget *parent = nullptr, int width = 126);

    void setDestinations(const QList<NavigationDestination> &destinations);
    int count() const { return m_group->tiles().size(); }
    int selectedIndex() const { return m_group->selectedIndex(); }
    // Selects the tile and scrolls the rail so that it is in sight (a shell
    // that builds a new rail for each destination would otherwise show the
    // rail's top with the selected tile below the window's edge).
    void setSelectedIndex(int index);
    void setBadge(int index, int count) { m_group->setBadge(index, count); }
    NavigationTile *tile(int index) const;
    // The rail's content is at least this tall (it scrolls inside a shorter view).
    void setMinimumContentHeight(int height);
    int contentHeight() const;
    QScrollArea *scrollArea() const { return m_scroll; }
    bool isCompact() const { return m_compact; }

signals:
    void destinationSelected(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSelected();
    // Compact tiles where only they fit the view's height.
    void fitHeight();

    NavigationTileGroup *m_group;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_tiles;
    int m_minimumContent = 0;
    bool m_compact = false;
};
