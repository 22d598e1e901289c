#include "widget_test_support.h"

#include "widgets/list_table.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include <numeric>

using listTable::Column;
using listTable::Role;

namespace {

int sum(const QList<int> &widths)
{
    return std::accumulate(widths.cbegin(), widths.cend(), 0);
}

// Code, name, unit, quantity, actions: the shape of a catalog table.
const QList<Column> kCatalog = {
    {Role::Text, 110, false},   // code
    {Role::Name, 260, true},    // name
    {Role::Text, 90, false},    // unit
    {Role::Number, 120, true},  // quantity
    {Role::Actions, 150, true}, // actions
};

struct FitCase
{
    const char *what;
    int available;
    QList<int> widths;
};

} // namespace

// The name takes the spare width; a narrower table narrows the short texts
// first, then the name, never the numbers nor the actions; below the compact
// width only the essential columns show; past every floor the table is wider
// than its room and scrolls sideways.
TEST(ListTableTest, FitWidthsShareTheRoomByRole)
{
    const QList<FitCase> cases = {
        {"wide: the name takes the rest", 1920, {110, 1450, 90, 120, 150}},
        {"exact", 730, {110, 260, 90, 120, 150}},
        {"the short texts give way first", 700, {90, 260, 80, 120, 150}},
        {"compact: essentials only", 520, {0, 250, 0, 120, 150}},
        {"compact floors", 300, {0, 150, 0, 120, 150}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<int> widths = listTable::fitWidths(kCatalog, c.available);
        EXPECT_EQ(widths, c.widths);
        if (sum(c.widths) >= c.available || c.available >= 700)
            EXPECT_EQ(sum(widths), std::max(c.available, sum(c.widths)));
    }
    // Just above the compact width, past the texts' floors, the name narrows too.
    const QList<Column> wide = {{Role::Text, 200, false}, {Role::Name, 300, true}, {Role::Text, 200, false},
                                {Role::Number, 100, false}, {Role::Actions, 200, true}};
    const QList<int> widths = listTable::fitWidths(wide, 720);
    EXPECT_EQ(widths.at(0), listTable::kTextFloor);
    EXPECT_EQ(widths.at(2), listTable::kTextFloor);
    EXPECT_EQ(widths.at(1), 276);
    EXPECT_EQ(widths.at(3), 100);
    EXPECT_EQ(widths.at(4), 200);
    EXPECT_EQ(sum(widths), 720);
    // Without an essential column nothing is left out, and without a name the
    // last column before the actions takes the spare width.
    const QList<Column> plain = {{Role::Text, 100, false}, {Role::Number, 100, false}, {Role::Actions, 100, false}};
    EXPECT_EQ(listTable::fitWidths(plain, 600), (QList<int>{100, 400, 100}));
    EXPECT_FALSE(listTable::isCompact(plain, 600));
    EXPECT_TRUE(listTable::isCompact(kCatalog, 600));
    EXPECT_EQ(listTable::alignment(Role::Number), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(listTable::alignment(Role::Name), Qt::AlignLeft | Qt::AlignVCenter);
}

// A fitted view keeps its columns fitted as it is resized: the actions end at
// the view's right edge when there is room, columns left out are hidden, and
// the sideways bar shows only when even the floors do not fit.
TEST(ListTableTest, AFittedViewFollowsItsWidth)
{
    useAppTheme();
    QStandardItemModel model(3, int(kCatalog.size()));
    QTableView view;
    view.setModel(&model);
    view.resize(1366, 300);
    listTable::fit(&view, kCatalog);
    view.show();
    settle();
    const int room = view.viewport()->width();
    const int actions = int(kCatalog.size()) - 1;
    EXPECT_EQ(view.columnViewportPosition(actions) + view.columnWidth(actions), room);
    EXPECT_EQ(view.columnWidth(actions), 150);
    EXPECT_GT(view.columnWidth(1), 260);
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());

    view.resize(520, 300);
    settle();
    EXPECT_TRUE(view.isColumnHidden(0));
    EXPECT_TRUE(view.isColumnHidden(2));
    EXPECT_FALSE(view.isColumnHidden(1));
    EXPECT_EQ(view.columnViewportPosition(actions) + view.columnWidth(actions), view.viewport()->width());

    view.resize(1920, 300);
    settle();
    EXPECT_FALSE(view.isColumnHidden(0));
    EXPECT_EQ(view.columnViewportPosition(actions) + view.columnWidth(actions), view.viewport()->width());
    EXPECT_EQ(listTable::columnsOf(&view).size(), kCatalog.size());
}
