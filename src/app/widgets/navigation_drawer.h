#pragma once

#include "widgets/navigation_destination.h"

#include <QWidget>

class QFrame;
class QVBoxLayout;

// The side drawer of narrow windows. It lies over its host widget (usually the
// shell) with a dimmed scrim: a header given by the shell, then one row per
// destination with its icon and label, the selected one marked. Choosing a
// destination emits `destinationSelected` and closes the drawer; tapping the
// scrim or pressing Escape closes it.
class NavigationDrawer : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationDrawer(QWidget *host);

    // The drawer takes ownership of the header; a previous one is deleted.
    void setHeader(QWidget *header);
    void setDestinations(const QList<NavigationDestination> &destinations);
    int count() const { return m_group->tiles().size(); }
    int selectedIndex() const { return m_group->selectedIndex(); }
    void setSelectedIndex(int index) { m_group->setSelectedIndex(index); }
    void setBadge(int index, int count) { m_group->setBadge(index, count); }
    NavigationTile *tile(int index) const;
    QFrame *panel() const { return m_panel; }

    void openDrawer();
    void closeDrawer();
    bool isOpen() const { return isVisible(); }

    static constexpr int kPanelWidth = 304;

signals:
    void destinationSelected(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();

    NavigationTileGroup *m_group;
    QFrame *m_panel;
    QVBoxLayout *m_panelLayout;
    QVBoxLayout *m_tiles;
    QWidget *m_header = nullptr;
};
