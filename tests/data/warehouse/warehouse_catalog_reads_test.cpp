/*
 * Checks the catalog's plain item list and its inventory rows against items, requests and lines
 * seeded through the fixture helpers. Both reads are scoped to one branch and leave out
 * soft-deleted items. The inventory rows also combine each item's registered quantity with its
 * request lines to give a committed and an available quantity.
 */
#include "warehouse_fixture.h"

namespace {

class WarehouseCatalogReadsTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        requester = addUser(QStringLiteral("req"), QStringLiteral("WORKER"), branchId);
    }
    QString requester;
};

TEST_F(WarehouseCatalogReadsTest, CatalogListsLiveItemsByKindThenName)
{
    // Seeded out of order and in mixed case. The expected lists are upper-case and put vehicles
    // first, then equipment, tools and supplies, which is not alphabetical, with names sorted
    // inside each kind.
    addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("cable"));
    addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("Taladro"));
    addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("HILUX"), QStringLiteral("ABC123"));
    addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("zeta"));
    addItem(branchId, QStringLiteral("EQUIPMENT"), QStringLiteral("Alfa"), QString(), 1,
            QStringLiteral("REPAIR"));
    addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("ALICATE"));
    const QString gone = addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("BORRADA"));
    setItem(gone, QStringLiteral("deleted_at"), LocalDatabase::now());
    addItem(otherBranchId, QStringLiteral("TOOL"), QStringLiteral("AJENA"));

    auto names = [](const QList<WarehouseCatalogItem> &items) {
        QStringList list;
        for (const WarehouseCatalogItem &item : items)
            list.append(item.name);
        return list;
    };
    EXPECT_EQ(names(catalog().getWarehouseCatalogItems(branchId)),
              (QStringList{"HILUX", "ALFA", "ZETA", "ALICATE", "TALADRO", "CABLE"}));
    // The true flag leaves out ALFA, the one item seeded with status REPAIR.
    EXPECT_EQ(names(catalog().getWarehouseCatalogItems(branchId, true)),
              (QStringList{"HILUX", "ZETA", "ALICATE", "TALADRO", "CABLE"}));
    // The kind filter is trimmed and ignores case; a blank one filters nothing, so all 6 live
    // items return.
    EXPECT_EQ(names(catalog().getWarehouseCatalogItems(branchId, false, QStringLiteral(" tool "))),
              (QStringList{"ALICATE", "TALADRO"}));
    EXPECT_EQ(catalog().getWarehouseCatalogItems(branchId, false, QStringLiteral("  ")).size(), 6);
    // Deletion is a mark: the row is still in the table, only hidden from the list.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM warehouse_catalog_items "
                                          "WHERE id = ?"),
                           {gone})
                  .toInt(),
              1);
}

TEST_F(WarehouseCatalogReadsTest, InventoryRowsCountDispatchedMinusReturnedOfLiveRequests)
{
    const QString item =
        addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), QString(), 10);
    const QString request = addRequest(branchId, requester, QStringLiteral("PARTIAL"));
    addLine(request, item, 5, 4, 1);
    addLine(request, item, 2, 2, 2);
    // A deleted line of a live request still counts as committed.
    addLine(request, item, 1, 0.5, 0, true);
    // A deleted request and another branch's request do not count.
    addLine(addRequest(branchId, requester, QStringLiteral("PARTIAL"), QString(), true), item, 9,
            9);
    addLine(addRequest(otherBranchId, requester, QStringLiteral("PARTIAL")), item, 9, 9);
    addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("arena"), QString(), 2);

    const QList<Row> rows = catalog().getWarehouseInventoryRows(branchId);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("type")), QStringLiteral("SUPPLY"));
    const Row tool = rowOf(rows, item);
    EXPECT_DOUBLE_EQ(tool.value(QStringLiteral("registered_quantity")).toDouble(), 10);
    // Per line, dispatched minus returned: (4 - 1) + (2 - 2) + (0.5 - 0) = 3.5 committed, so 10 -
    // 3.5 = 6.5 is available.
    EXPECT_DOUBLE_EQ(tool.value(QStringLiteral("committed_quantity")).toDouble(), 3.5);
    EXPECT_DOUBLE_EQ(tool.value(QStringLiteral("available_quantity")).toDouble(), 6.5);
    const Row sand = rows[0];
    // An item with no request lines has nothing committed and its whole 2 available.
    EXPECT_DOUBLE_EQ(sand.value(QStringLiteral("committed_quantity")).toDouble(), 0);
    EXPECT_DOUBLE_EQ(sand.value(QStringLiteral("available_quantity")).toDouble(), 2);
}

} // namespace
