/*
 * Checks the badge text rule and drives three widgets, the rail, the drawer and the bottom bar,
 * with the same four sample destinations. Each widget test applies the theme, builds its window on
 * the stack, hands over the destinations, shows the window and calls settle() before it measures
 * geometry. Where a choice is tested, a tile is clicked by its index, and the outcome is read both
 * from the widget's state and from a signal spy whose first argument is the chosen index. The
 * rail's layout tests play the needed content height against the window height instead.
 */
#include "widget_test_support.h"

#include "widgets/bottom_navigation_bar.h"
#include "widgets/icons.h"
#include "widgets/navigation_drawer.h"
#include "widgets/navigation_rail.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QList<NavigationDestination> destinations()
{
    // The tests address these entries by position: index 2 carries the badge count 7, index 3 is
    // the last one, and the others have the count 0, which must give an empty badge.
    return {
        {QStringLiteral("home"), QStringLiteral("INICIO"),
         icons::icon(QStringLiteral("home"), theme::muted), 0},
        {QStringLiteral("crews"), QStringLiteral("CUADRILLA/PERSONAL"),
         icons::icon(QStringLiteral("groups"), theme::muted), 0},
        {QStringLiteral("chat"), QStringLiteral("CHAT"),
         icons::icon(QStringLiteral("chat"), theme::muted), 7},
        {QStringLiteral("settings"), QStringLiteral("CONFIGURACIÓN"),
         icons::icon(QStringLiteral("settings"), theme::muted), 0},
    };
}

} // namespace

TEST(NavigationBadge, ShowsTheCountUpTo99)
{
    // The edges are 0 to 1, where a badge starts to have text, and 99 to 100, where the number
    // gives way to "99+". Qt treats a null and an empty string as equal, so either satisfies the
    // first two cases.
    const QList<QPair<int, QString>> cases = {{-1, QString()},
                                              {0, QString()},
                                              {1, QStringLiteral("1")},
                                              {99, QStringLiteral("99")},
                                              {100, QStringLiteral("99+")},
                                              {150, QStringLiteral("99+")}};
    for (const auto &c : cases)
        EXPECT_EQ(navigation::badgeText(c.first), c.second) << c.first;
}

TEST(NavigationRail, ReportsTheTappedDestinationAndMarksIt)
{
    useAppTheme();
    QWidget window;
    window.resize(700, 500);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto *rail = new NavigationRail(&window, 126);
    rail->setDestinations(destinations());
    rail->setSelectedIndex(0);
    row->addWidget(rail);
    // The stretch takes up the rest of the 700 px row, so the rail can keep the 126 px it was
    // built with.
    row->addStretch(1);
    window.show();
    settle();

    EXPECT_EQ(rail->width(), 126);
    // Stops the test here if tiles are missing, because the lines below dereference tiles up to
    // index 3.
    ASSERT_EQ(rail->count(), 4);
    EXPECT_EQ(rail->tile(2)->objectName(), QStringLiteral("navigationRailItem_chat"));
    EXPECT_EQ(rail->tile(2)->badgeText(), QStringLiteral("7"));
    EXPECT_EQ(rail->tile(0)->badgeText(), QString());
    saveShot(&window, QStringLiteral("navigation_rail"));

    // Attached after setSelectedIndex(0), so it counts only what the click causes.
    QSignalSpy chosen(rail, &NavigationRail::destinationSelected);
    QTest::mouseClick(rail->tile(3), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 3);
    EXPECT_EQ(rail->selectedIndex(), 3);
    EXPECT_TRUE(rail->tile(3)->isChecked());
    EXPECT_FALSE(rail->tile(0)->isChecked());

    // Changes a badge on a rail already shown; 120 is over the limit, so the existing tile must
    // now read "99+".
    rail->setBadge(2, 120);
    EXPECT_EQ(rail->tile(2)->badgeText(), QStringLiteral("99+"));
    // Tiles 4 px apart, grouped at the top.
    EXPECT_EQ(rail->tile(1)->geometry().top() - rail->tile(0)->geometry().bottom() - 1, 4);
}

// Thirteen destinations: too many for the view even as compact tiles, the
// full tiles scroll.
TEST(NavigationRail, ScrollsWhenTallerThanItsView)
{
    useAppTheme();
    QWidget window;
    window.resize(300, 400);
    auto *row = new QHBoxLayout(&window);
    auto *rail = new NavigationRail(&window, 176);
    rail->setDestinations(destinations() + destinations() + destinations() +
                          destinations().mid(0, 1));
    // 13 * 88 + 32 = 1176, the height expected of the content below and far more than the 400 px
    // window offers.
    rail->setMinimumContentHeight(13 * 88 + 32);
    row->addWidget(rail);
    window.show();
    settle();
    EXPECT_FALSE(rail->isCompact());
    EXPECT_GE(rail->contentHeight(), 1176);
    EXPECT_GT(rail->scrollArea()->verticalScrollBar()->maximum(), 0);
}

// A rail whose full tiles are taller than its view but whose compact ones
// fit shows every tile compact, as tall as its label needs (a two-line label
// taller), and does not scroll; grown tall enough it goes back to full tiles.
TEST(NavigationRail, CompactTilesWhereOnlyTheyFit)
{
    useAppTheme();
    QWidget window;
    window.resize(300, 680);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto *rail = new NavigationRail(&window, 126);
    QList<NavigationDestination> twelve = destinations() + destinations() + destinations();
    rail->setDestinations(twelve);
    // 12 * 88 + 32 = 1088, more than the 680 px window, so full tiles cannot fit and the rail has
    // to choose the compact form.
    rail->setMinimumContentHeight(12 * 88 + 32);
    row->addWidget(rail);
    window.show();
    settle();
    ASSERT_TRUE(rail->isCompact());
    EXPECT_EQ(rail->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(rail->tile(0)->height(), NavigationTile::kFullHeight);
    // CUADRILLA/PERSONAL takes two lines, INICIO one.
    EXPECT_GT(rail->tile(1)->height(), rail->tile(0)->height());
    // Index 11 is the last of the twelve. Its geometry can be compared with the viewport height
    // directly because the scroll range was just found to be 0, so content and viewport
    // coordinates agree.
    const QRect last = rail->tile(11)->geometry();
    EXPECT_LE(last.bottom(), rail->scrollArea()->viewport()->height());
    // 12 * 88 + 40 = 1096, which is 8 px above the minimum content height of 1088, so full tiles
    // fit again.
    window.resize(300, 12 * 88 + 40);
    settle();
    EXPECT_FALSE(rail->isCompact());
    EXPECT_EQ(rail->tile(0)->height(), NavigationTile::kFullHeight);
}

// A rail built anew for the chosen destination shows that tile, even when it
// lies below the window's edge.
TEST(NavigationRail, ANewRailScrollsItsSelectedTileIntoSight)
{
    useAppTheme();
    QWidget window;
    window.resize(300, 400);
    auto *row = new QHBoxLayout(&window);
    auto *rail = new NavigationRail(&window, 176);
    QList<NavigationDestination> many;
    for (int i = 0; i < 3; ++i)
        many += destinations();
    rail->setDestinations(many);
    row->addWidget(rail);
    window.show();
    // Selects index 11 after show() but before settle(), so the scrolling has to work out even
    // though the selection comes before the layout has settled.
    rail->setSelectedIndex(many.size() - 1);
    settle();
    QWidget *selected = rail->tile(many.size() - 1);
    ASSERT_NE(selected, nullptr);
    QWidget *view = rail->scrollArea()->viewport();
    // mapTo() takes the scroll offset into account, so this is where the tile appears in the
    // viewport, not where it lies in the content.
    const QRect inView(selected->mapTo(view, QPoint(0, 0)), selected->size());
    // Without a scroll range every tile would be in sight anyway and the next check would prove
    // nothing.
    EXPECT_GT(rail->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(view->rect().contains(inView));
}

TEST(NavigationDrawer, ChoosingClosesItAndTappingTheScrimOnlyCloses)
{
    useAppTheme();
    QWidget host;
    host.resize(420, 700);
    auto *drawer = new NavigationDrawer(&host);
    auto *header = new QLabel(QStringLiteral("VEKARO"));
    header->setObjectName(QStringLiteral("drawerHeader"));
    drawer->setHeader(header);
    drawer->setDestinations(destinations());
    drawer->setSelectedIndex(1);
    host.show();
    settle();
    EXPECT_FALSE(drawer->isOpen());

    QSignalSpy chosen(drawer, &NavigationDrawer::destinationSelected);
    drawer->openDrawer();
    settle();
    EXPECT_TRUE(drawer->isOpen());
    EXPECT_EQ(drawer->geometry(), host.rect());
    EXPECT_EQ(drawer->panel()->width(), NavigationDrawer::kPanelWidth);
    EXPECT_TRUE(drawer->tile(1)->isChecked());
    saveShot(&host, QStringLiteral("navigation_drawer"));

    // The drawer covers the whole 420 px host, so x = 380 is a point of the drawer itself near its
    // right edge; a click there must close it without reporting a choice.
    QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(380, 300));
    EXPECT_FALSE(drawer->isOpen());
    EXPECT_EQ(chosen.count(), 0);

    drawer->openDrawer();
    // No settle() comes between opening and Escape, so the key has to work straight after
    // openDrawer().
    QTest::keyClick(drawer, Qt::Key_Escape);
    EXPECT_FALSE(drawer->isOpen());
    EXPECT_EQ(chosen.count(), 0);

    drawer->openDrawer();
    settle();
    QTest::mouseClick(drawer->tile(2), Qt::LeftButton);
    EXPECT_FALSE(drawer->isOpen());
    // The spy has been attached since before the first opening, so a count of 1 also shows that
    // the two dismissals reported nothing.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    EXPECT_EQ(drawer->selectedIndex(), 2);
}

TEST(BottomNavigationBar, SharesTheWidthAndReportsTheTap)
{
    useAppTheme();
    QWidget window;
    window.resize(600, 200);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto *bar = new BottomNavigationBar(&window);
    bar->setDestinations(destinations().mid(0, 3));
    bar->setSelectedIndex(0);
    layout->addWidget(bar);
    window.show();
    settle();
    EXPECT_EQ(bar->count(), 3);
    // One pixel of difference is allowed because a width that does not divide by three leaves a
    // remainder to hand out.
    EXPECT_NEAR(bar->tile(0)->width(), bar->tile(2)->width(), 1);
    saveShot(&window, QStringLiteral("bottom_navigation_bar"));
    QSignalSpy chosen(bar, &BottomNavigationBar::destinationSelected);
    QTest::mouseClick(bar->tile(1), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);
    EXPECT_TRUE(bar->tile(1)->isChecked());
}
