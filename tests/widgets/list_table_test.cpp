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

// The name takes the spare width; a narrower table narrows the name first,
// never the numbers nor the actions; below the compact width only the
// essential columns show, the short texts giving way before the name; past
// every floor the table is wider than its room and scrolls sideways.
TEST(ListTableTest, FitWidthsShareTheRoomByRole)
{
    const QList<FitCase> cases = {
        {"wide: the name takes the rest", 1920, {110, 1450, 90, 120, 150}},
        {"exact", 730, {110, 260, 90, 120, 150}},
        {"the name gives way first", 700, {110, 230, 90, 120, 150}},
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
    // Just above the compact width, past the name's floor, the least needed
    // columns fold from the right into the row's second line, and the name
    // takes back what they leave; the essential ones never fold.
    const QList<Column> wide = {{Role::Text, 200, false}, {Role::Name, 300, true}, {Role::Text, 200, false},
                                {Role::Number, 100, false}, {Role::Actions, 200, true}};
    const listTable::Fit fit = listTable::fitColumns(wide, 720);
    EXPECT_EQ(fit.widths, (QList<int>{200, 320, 0, 0, 200}));
    EXPECT_EQ(fit.folded, (QList<int>{2, 3}));
    EXPECT_TRUE(listTable::fitColumns(wide, 1000).folded.isEmpty());
    QList<Column> keptCode = wide;
    keptCode[3].essential = true;
    EXPECT_EQ(listTable::fitColumns(keptCode, 720).folded, (QList<int>{2}));
    // Past every fold the short texts narrow, never below their headers.
    QList<Column> headed = keptCode;
    headed[0].essential = true;
    headed[0].least = 180;
    headed[2].essential = true;
    headed[2].least = 90;
    EXPECT_EQ(listTable::fitColumns(headed, 720).widths, (QList<int>{180, 150, 90, 100, 200}));
    // Actions that offer a menu gather into its button only when even the
    // name's floor leaves them no room; the name takes back what they free.
    QList<Column> menu = kCatalog;
    menu[4].menuWidth = 52;
    EXPECT_TRUE(listTable::fitColumns(menu, 520).menus.isEmpty());
    const listTable::Fit gathered = listTable::fitColumns(menu, 350);
    EXPECT_EQ(gathered.menus, (QList<int>{4}));
    EXPECT_EQ(gathered.widths, (QList<int>{0, 178, 0, 120, 52}));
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

// Columns are as wide as what they hold: a header is never cut, a code or
// number takes its widest cell, a column of dashes only its header, a long
// text stops at the cap; the name, measured whole, takes what is left.
TEST(ListTableTest, ColumnsAreMeasuredFromWhatTheyHold)
{
    useAppTheme();
    QStandardItemModel model(3, 6);
    model.setHorizontalHeaderLabels({QStringLiteral("CÓDIGO INTERNO"), QStringLiteral("NOMBRE"),
                                     QStringLiteral("PROVEEDOR"), QStringLiteral("CANTIDAD"),
                                     QStringLiteral("OBSERVACIÓN"), QStringLiteral("RESPONSABLE")});
    const QStringList codes{QStringLiteral("EQ-1"), QStringLiteral("EQ-20"),
                            QStringLiteral("EQ-300")};
    for (int r = 0; r < 3; ++r) {
        model.setItem(r, 0, new QStandardItem(codes.at(r)));
        model.setItem(r, 1, new QStandardItem(QStringLiteral("PULIDORA ANGULAR %1").arg(r)));
        model.setItem(r, 2, new QStandardItem(QStringLiteral("—")));
        model.setItem(r, 3, new QStandardItem(QString::number(r * 1000 + 7)));
        model.setItem(r, 4, new QStandardItem(QString(120, QLatin1Char('X'))));
        model.setItem(r, 5, new QStandardItem(QStringLiteral("MARÍA FERNANDA RESTREPO GÓMEZ")));
    }
    QTableView view;
    view.setModel(&model);
    const QList<Column> measured = listTable::measure(&view, {{Role::Text, 0, true},
                                                              {Role::Name, 0, true},
                                                              {Role::Text, 0, false},
                                                              {Role::Number, 0, false},
                                                              {Role::Text, 0, false},
                                                              {Role::Text, 0, false}});
    const QFontMetrics metrics(view.font());
    for (int c = 0; c < 6; ++c) {
        const int header =
            listTable::headerWidth(&view, model.headerData(c, Qt::Horizontal).toString());
        EXPECT_EQ(measured.at(c).least, header) << c;
        EXPECT_GE(measured.at(c).width, header) << c;
        EXPECT_GT(header, metrics.horizontalAdvance(model.headerData(c, Qt::Horizontal).toString()))
            << c;
    }
    // The header is wider than the codes; the dashes shrink to the header.
    EXPECT_EQ(measured.at(0).width, measured.at(0).least);
    EXPECT_EQ(measured.at(2).width, measured.at(2).least);
    EXPECT_EQ(measured.at(3).width,
              std::max(measured.at(3).least, metrics.horizontalAdvance(QStringLiteral("2007")) +
                                                 2 * listTable::kCellPadding));
    EXPECT_EQ(measured.at(4).width, listTable::kTextCap);
    EXPECT_EQ(measured.at(1).width,
              std::max(measured.at(1).least,
                       metrics.horizontalAdvance(QStringLiteral("PULIDORA ANGULAR 2")) +
                           2 * listTable::kCellPadding));

    // Fitted, the view folds the least needed columns under the name as it
    // narrows, says so, and unfolds them as it widens, with no sideways bar.
    QList<int> folded{-1};
    listTable::fit(&view, measured, [&folded](const listTable::Fit &fit) { folded = fit.folded; });
    view.resize(1600, 300);
    view.show();
    settle();
    EXPECT_TRUE(folded.isEmpty());
    const int all = std::accumulate(measured.cbegin(), measured.cend(), 0,
                                    [](int total, const Column &c) { return total + c.width; });
    // Narrower than the name's floor leaves room for: the last text folds.
    const int nameGives =
        measured.at(1).width - std::max(measured.at(1).least, listTable::kNameFloor);
    view.resize(all - nameGives - 30 + view.width() - view.viewport()->width(), 300);
    settle();
    EXPECT_EQ(folded, (QList<int>{5}));
    EXPECT_EQ(listTable::fitOf(&view).folded, folded);
    EXPECT_TRUE(view.isColumnHidden(5));
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    view.resize(1600, 300);
    settle();
    EXPECT_TRUE(folded.isEmpty());
    EXPECT_FALSE(view.isColumnHidden(5));
}
