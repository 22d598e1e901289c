#include "widget_test_support.h"

#include "widgets/list_table.h"

#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

using listTable::Column;
using listTable::Fit;
using listTable::Role;

namespace {

int sum(const QList<int> &widths)
{
    return std::accumulate(widths.cbegin(), widths.cend(), 0);
}

// A measured catalog table: code, name, unit, supplier, quantity, actions.
Column measured(Role role, bool essential, int header, int content, int keep = 0, bool card = false)
{
    return Column{.role = role, .essential = essential, .keep = keep, .header = header, .content = content,
                  .menu = role == Role::Actions, .card = card};
}

const QList<Column> kCatalog = {
    measured(Role::Text, true, 80, 100, 0, true), // code, kept on cards
    measured(Role::Name, true, 90, 500),       // name
    measured(Role::Text, false, 70, 40),       // unit: "—" in every row
    measured(Role::Text, false, 110, 600, 1),  // supplier: long, capped
    measured(Role::Number, true, 100, 60),     // quantity
    measured(Role::Actions, true, 90, 300),    // actions
};

struct FitCase
{
    const char *what;
    int available;
    QList<int> widths;
    QList<int> folded;
    QList<int> menus;
};

} // namespace

// Columns as wide as what they hold (a header whole, an empty column at its
// header, a long text at its cap), the name taking the rest; as the width
// shrinks the name gives way to its floor, then the least needed columns fold
// under it (the lower `keep` first), then the actions gather into their menu,
// then short texts narrow; below 700 px cards keep only the code, the name and
// the actions in the row.
TEST(ListTableTest, ColumnsShareTheWidthByWhatTheyHoldAndFoldBeforeAnythingIsCut)
{
    const QList<FitCase> cases = {
        {"wide: the name takes the rest", 1600, {100, 790, 70, 240, 100, 300}, {}, {}},
        {"the name gives way to its floor first", 1000, {100, 190, 70, 240, 100, 300}, {}, {}},
        {"then the unit folds, the name taking back the rest", 950, {100, 210, 0, 240, 100, 300}, {2}, {}},
        {"the supplier folds last", 780, {100, 280, 0, 0, 100, 300}, {2, 3}, {}},
        {"cards below 700 px: code, name and actions", 600, {100, 200, 0, 0, 0, 300}, {2, 3, 4}, {}},
        {"a narrower card gathers its actions", 430, {100, 278, 0, 0, 0, 52}, {2, 3, 4}, {5}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Fit fit = listTable::fitColumns(kCatalog, c.available);
        EXPECT_EQ(fit.widths, c.widths);
        EXPECT_EQ(fit.folded, c.folded);
        EXPECT_EQ(fit.menus, c.menus);
        EXPECT_EQ(fit.compact, c.available < listTable::kCompactWidth);
        EXPECT_LE(sum(fit.widths), c.available);
    }
    // Nothing fits any more: the table is wider than its room (and scrolls),
    // the code kept whole.
    EXPECT_GT(sum(listTable::fitColumns(kCatalog, 150).widths), 150);
    EXPECT_EQ(listTable::fitColumns(kCatalog, 150).widths.first(), 100);
    // A header is never cut while anything else can give, and the wanted
    // widths follow what the column holds.
    EXPECT_EQ(listTable::wanted(kCatalog.at(2)), 70);
    EXPECT_EQ(listTable::wanted(kCatalog.at(3)), listTable::kTextCap);
    EXPECT_EQ(listTable::wanted(kCatalog.at(4)), 100);
    EXPECT_EQ(listTable::least(kCatalog.at(1)), listTable::kNameFloor);
    EXPECT_EQ(listTable::alignment(Role::Number), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(listTable::alignment(Role::Name), Qt::AlignLeft | Qt::AlignVCenter);
}

namespace {

// A model of catalog rows: code, name, unit (always "—"), quantity.
std::unique_ptr<QStandardItemModel> catalogModel(int rows)
{
    auto model = std::make_unique<QStandardItemModel>(rows, 4);
    model->setHorizontalHeaderLabels({QStringLiteral("CÓDIGO INTERNO"), QStringLiteral("NOMBRE DEL EQUIPO"),
                                      QStringLiteral("UNIDAD"), QStringLiteral("CANTIDAD EN ALMACÉN")});
    for (int r = 0; r < rows; ++r) {
        model->setItem(r, 0, new QStandardItem(QStringLiteral("EQ-%1").arg(r)));
        model->setItem(r, 1, new QStandardItem(QStringLiteral("PULIDORA ANGULAR DE SIETE PULGADAS CON GUARDA %1").arg(r)));
        model->setItem(r, 2, new QStandardItem(QStringLiteral("—")));
        model->setItem(r, 3, new QStandardItem(QString::number(r)));
    }
    return model;
}

const QList<Column> kRoles = {{.role = Role::Text, .essential = true, .card = true},
                              {.role = Role::Name, .essential = true},
                              {.role = Role::Text},
                              {.role = Role::Number, .essential = true, .card = true}};

} // namespace

// A fitted view measures its rows and headers once and follows its width:
// headers whole, the empty unit at its header, the name taking the rest with
// no sideways bar; narrower, the unit folds (hidden, told to the page) while
// the code, name and quantity stay.
TEST(ListTableTest, AFittedViewMeasuresItsRowsAndFollowsItsWidth)
{
    useAppTheme();
    const auto model = catalogModel(40);
    QTableView view;
    view.setModel(model.get());
    view.resize(1366, 400);
    QList<Fit> told;
    listTable::fit(&view, kRoles, {}, [&told](const Fit &fit) { told.append(fit); });
    view.show();
    settle();
    QHeaderView *header = view.horizontalHeader();
    for (int c = 0; c < 4; ++c)
        EXPECT_GE(view.columnWidth(c), header->sectionSizeHint(c)) << c;
    EXPECT_EQ(view.columnWidth(2), header->sectionSizeHint(2));
    EXPECT_EQ(view.columnWidth(3), header->sectionSizeHint(3));
    EXPECT_EQ(header->length(), view.viewport()->width());
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.last().folded.isEmpty());

    const int unitHeader = header->sectionSizeHint(2);
    const int atLeast = header->sectionSizeHint(0) + listTable::kNameFloor + header->sectionSizeHint(3);
    view.resize(atLeast + 40, 400);
    settle();
    EXPECT_TRUE(view.isColumnHidden(2));
    EXPECT_FALSE(view.isColumnHidden(0));
    EXPECT_FALSE(view.isColumnHidden(3));
    EXPECT_EQ(told.last().folded, QList<int>{2});
    EXPECT_EQ(listTable::fitOf(&view).folded, QList<int>{2});
    // Measured again with the unit folded (hidden), its header is still whole.
    listTable::fit(&view, kRoles, {}, [&told](const Fit &fit) { told.append(fit); });
    settle();
    EXPECT_EQ(listTable::columnsOf(&view).at(2).header, unitHeader);
    EXPECT_EQ(told.last().folded, QList<int>{2});
    EXPECT_TRUE(listTable::isCompact(&view));
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    // Cards show no header; wide again, the header is back.
    EXPECT_TRUE(header->isHidden());
    view.resize(1366, 400);
    settle();
    EXPECT_FALSE(header->isHidden());
    EXPECT_FALSE(view.isColumnHidden(2));
}

// The view outlives what it was fitted with and the other way round: rows
// reset, the model deleted, the view deleted with its fitter, resizes in
// between, and nothing is read from what is gone.
TEST(ListTableTest, AFittedViewSurvivesResetsAndDeletions)
{
    useAppTheme();
    auto model = catalogModel(5);
    auto view = std::make_unique<QTableView>();
    view->setModel(model.get());
    listTable::fit(view.get(), kRoles);
    view->resize(900, 300);
    view->show();
    settle();
    model->setRowCount(0);
    view->resize(500, 300);
    settle();
    listTable::fit(view.get(), kRoles);
    model.reset();
    view->resize(1200, 300);
    settle();
    EXPECT_EQ(listTable::fitOf(view.get()).widths.size(), 0);
    QPointer<QTableView> gone(view.get());
    view.reset();
    settle();
    EXPECT_TRUE(gone.isNull());
}
