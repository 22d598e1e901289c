/*
 * Checks what the request store reads back: request lists, status counts, lines, catalog requests
 * and asset assignments. Each test plants rows with the fixture's direct inserts, often with fixed
 * dates so that the order is known, and adds decoys such as deleted rows or rows of the other
 * branch. It then reads through requests() and compares the result with literal values or with a
 * second read that must agree, such as the newest requests against the full list.
 */
#include "data/warehouse/warehouse_request_store.h"
#include "warehouse_fixture.h"

#include <algorithm>

namespace {

class WarehouseRequestReadsTest : public WarehouseTest
{
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The mixed-case, accented name tells two reads apart: request lists return it in upper
        // case as "ANA RÍOS", while catalog request rows return it as stored.
        ana = addUser(QStringLiteral("ana"), QStringLiteral("WORKER"), branchId, {},
                      QStringLiteral("Ana Ríos"));
        luis = addUser(QStringLiteral("luis"), QStringLiteral("WORKER"), branchId);
    }
    WarehouseRequestStore requests() { return store().warehouseRequests(); }

    // addRequest() stamps the current time, so tests call this afterwards to give requests
    // distinct, known creation dates or a deletion date. The column name is spliced into the SQL
    // and must be a literal.
    void setRequest(const QString &id, const QString &column, const QVariant &value)
    {
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET %1 = ? WHERE id = ?").arg(column),
                      {value, id});
    }
    QString ana, luis;
};

TEST_F(WarehouseRequestReadsTest, RequestListsCarryNameLabelAndLiveLineCount)
{
    // The official number is an empty string, not NULL. The list takes it as the number, so the
    // expected label further down is "OT " with nothing after it, and not the internal code.
    const QString blankNumber = addWorkOrder(branchId, QStringLiteral("INT-7"), QStringLiteral(""));
    const QString numbered = addWorkOrder(branchId, QStringLiteral("INT-8"), QStringLiteral("4521"));
    const QString first = addRequest(branchId, ana, QStringLiteral("REQUESTED"), blankNumber);
    // An early date puts this request at the end of the newest-first list. The other requests are
    // stamped with the current time and may tie, so their mutual order is not asserted.
    setRequest(first, QStringLiteral("created_at"), QStringLiteral("2026-01-01T08:00:00.000Z"));
    addLine(first, QString(), 1);
    addLine(first, QString(), 1);
    // A deleted line: the count must be 2 although three lines are stored.
    addLine(first, QString(), 1, 0, 0, true);
    const QString second = addRequest(branchId, luis, QStringLiteral("DRAFT"), numbered);
    addRequest(branchId, ana, QStringLiteral("REQUESTED"), QString(), true);
    const QString loose = addRequest(branchId, ana);
    addRequest(otherBranchId, ana);

    const QList<WarehouseRequest> all = requests().getWarehouseRequests(branchId);
    // Five requests exist; the deleted one and the one of the other branch drop out, which leaves
    // first, second and loose.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.last().id, first);
    EXPECT_EQ(all.last().itemCount, 2);
    EXPECT_EQ(all.last().workOrderLabel, QStringLiteral("OT "));
    EXPECT_EQ(all.last().requestedByName, QStringLiteral("ANA RÍOS"));
    const QList<WarehouseRequest> own = requests().getWarehouseRequests(branchId, ana);
    ASSERT_EQ(own.size(), 2);
    for (const WarehouseRequest &request : own)
        EXPECT_EQ(request.requestedBy, ana);
    // Looked up by id because its place in the list is not fixed. A request without a work order
    // has a null label, not an empty one.
    for (const WarehouseRequest &request : all)
        if (request.id == loose)
            EXPECT_TRUE(request.workOrderLabel.isNull());
    const QList<WarehouseRequest> ofOrder = requests().getWarehouseRequestsForWorkOrder(numbered);
    ASSERT_EQ(ofOrder.size(), 1);
    EXPECT_EQ(ofOrder[0].id, second);
    EXPECT_EQ(ofOrder[0].workOrderLabel, QStringLiteral("OT 4521"));
    EXPECT_EQ(requests().getWarehouseRequestItems(first).size(), 2);
}

// The newest requests are the head of the branch's list, read through the
// branch's newest-first index without sorting the branch's requests.
TEST_F(WarehouseRequestReadsTest, TheNewestRequestsAreTheHeadOfTheListReadInIndexOrder)
{
    QStringList made;
    // Requests 0 to 5 are dated 1 to 6 January, with even ones for one user and odd ones for the
    // other, so a wrong name beside an id would show.
    for (int i = 0; i < 6; ++i) {
        made.append(addRequest(branchId, i % 2 ? ana : luis));
        setRequest(made.last(), QStringLiteral("created_at"),
                   QStringLiteral("2026-01-0%1T08:00:00.000Z").arg(i + 1));
    }
    // Deletes the second newest, so the live order is 5, 3, 2, 1, 0. A limit applied before the
    // deleted row is filtered out would return too few.
    setRequest(made[4], QStringLiteral("deleted_at"), QStringLiteral("2026-02-01T08:00:00.000Z"));
    addRequest(otherBranchId, ana);

    const QList<WarehouseRequest> all = requests().getWarehouseRequests(branchId);
    ASSERT_EQ(all.size(), 5);
    // Covers nothing, one, part, exactly the five live requests, and more than there are; the
    // expected sizes are 0, 1, 3, 5 and 5.
    for (int limit : {0, 1, 3, 5, 9}) {
        const QList<WarehouseRequest> newest = requests().getNewestWarehouseRequests(branchId, limit);
        ASSERT_EQ(newest.size(), std::min(limit, 5)) << limit;
        for (qsizetype i = 0; i < newest.size(); ++i) {
            EXPECT_EQ(newest[i].id, all[i].id) << limit << " " << i;
            EXPECT_EQ(newest[i].requestedByName, all[i].requestedByName);
        }
    }
    EXPECT_EQ(requests().getNewestWarehouseRequests(branchId, 2).first().id, made[5]);

    QStringList plan;
    // SQLite's plan names the index it walks and reports a separate sort as a TEMP B-TREE. The
    // statement is written out here rather than taken from the store, so it has to be kept in step
    // with the query it stands for.
    for (const Row &row : sql().query(QStringLiteral(
             "EXPLAIN QUERY PLAN SELECT id FROM warehouse_requests r WHERE r.branch_id = ? "
             "AND r.deleted_at IS NULL ORDER BY r.created_at DESC LIMIT 40"), {branchId}))
        plan.append(row.text(QStringLiteral("detail")));
    const QString detail = plan.join(QLatin1String(" | "));
    EXPECT_TRUE(detail.contains(QLatin1String("idx_warehouse_requests_branch_newest"))) << detail.toStdString();
    EXPECT_FALSE(detail.contains(QLatin1String("TEMP B-TREE"))) << detail.toStdString();
}

// The status counts are those of the list: the branch's live requests.
TEST_F(WarehouseRequestReadsTest, StatusCountsMatchTheListedRequests)
{
    addRequest(branchId, ana, QStringLiteral("REQUESTED"));
    addRequest(branchId, luis, QStringLiteral("REQUESTED"));
    addRequest(branchId, ana, QStringLiteral("PARTIAL"));
    addRequest(branchId, ana, QStringLiteral("COMPLETED"));
    // This deleted request and the next one, of the other branch, are decoys: counting them would
    // give three COMPLETED instead of one.
    addRequest(branchId, ana, QStringLiteral("COMPLETED"), QString(), true);
    addRequest(otherBranchId, ana, QStringLiteral("COMPLETED"));

    QHash<QString, int> listed;
    for (const WarehouseRequest &request : requests().getWarehouseRequests(branchId))
        ++listed[request.status];
    const QHash<QString, int> counted = requests().countWarehouseRequestsByStatus(branchId);
    EXPECT_EQ(counted, listed);
    // The literal counts are needed as well: if the list and the counter both took in a deleted
    // request, they would still agree with each other. The outer parentheses keep the macro from
    // splitting the braces at their commas.
    EXPECT_EQ(counted, (QHash<QString, int>{{QStringLiteral("REQUESTED"), 2},
                                            {QStringLiteral("PARTIAL"), 1},
                                            {QStringLiteral("COMPLETED"), 1}}));
    // An unknown branch gives an empty hash, not statuses with zero.
    EXPECT_TRUE(requests().countWarehouseRequestsByStatus(QStringLiteral("no-branch")).isEmpty());
}

TEST_F(WarehouseRequestReadsTest, LinesGoInPlainNameOrderAndKeepTheCodeOfADeletedItem)
{
    const QString item = addItem(branchId, QStringLiteral("TOOL"), QStringLiteral("LLAVE"),
                                 QStringLiteral("H-0009"));
    // The item is deleted before the line refers to it. The line must still show its code, so the
    // join may not drop deleted items.
    setItem(item, QStringLiteral("deleted_at"), LocalDatabase::now());
    const QString request = addRequest(branchId, ana);
    // In plain character order "B" (66) comes before "a" (97), so Beta is expected first although
    // the names come out in upper case. An order that ignores case would put alfa first.
    addLine(request, QString(), 1, 0, 0, false, QStringLiteral("SUPPLY"), QStringLiteral("alfa"));
    addLine(request, item, 1, 0, 0, false, QStringLiteral("TOOL"), QStringLiteral("Beta"));
    const QList<WarehouseRequestItem> lines = requests().getWarehouseRequestItems(request);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].itemName, QStringLiteral("BETA"));
    EXPECT_EQ(lines[0].catalogCode, QStringLiteral("H-0009"));
    EXPECT_EQ(lines[1].itemName, QStringLiteral("ALFA"));
    EXPECT_TRUE(lines[1].catalogCode.isNull());
}

TEST_F(WarehouseRequestReadsTest, TheLinesOfAWorkOrderComeInOneReadLikeEachRequestsOwn)
{
    const QString order = addWorkOrder(branchId, QStringLiteral("INT-9"));
    const QString other = addWorkOrder(branchId, QStringLiteral("INT-10"));
    const QString item = addItem(branchId, QStringLiteral("SUPPLY"), QStringLiteral("CABLE"), QStringLiteral("M-1"));
    const QString first = addRequest(branchId, ana, QStringLiteral("REQUESTED"), order);
    addLine(first, item, 2, 0, 0, false, QStringLiteral("SUPPLY"), QStringLiteral("zeta"));
    addLine(first, QString(), 1, 0, 0, false, QStringLiteral("TOOL"), QStringLiteral("Alfa"));
    addLine(first, QString(), 1, 0, 0, true);
    const QString second = addRequest(branchId, luis, QStringLiteral("DRAFT"), order);
    addLine(second, item, 4);
    // A deleted request with a live line, followed by a request of another order. Neither may
    // appear, so the hash holds two keys.
    const QString gone = addRequest(branchId, ana, QStringLiteral("REQUESTED"), order, true);
    addLine(gone, item, 1);
    const QString elsewhere = addRequest(branchId, ana, QStringLiteral("REQUESTED"), other);
    addLine(elsewhere, item, 1);

    const QHash<QString, QList<WarehouseRequestItem>> lines =
        requests().getWarehouseRequestItemsForWorkOrder(order);
    EXPECT_EQ(lines.size(), 2);
    for (const QString &id : {first, second}) {
        // The single read must match the separate reads in order and in codes, not just in size,
        // since callers can use either.
        const QList<WarehouseRequestItem> own = requests().getWarehouseRequestItems(id);
        ASSERT_EQ(lines.value(id).size(), own.size());
        for (int i = 0; i < own.size(); ++i) {
            EXPECT_EQ(lines.value(id)[i].id, own[i].id);
            EXPECT_EQ(lines.value(id)[i].catalogCode, own[i].catalogCode);
        }
    }
    EXPECT_EQ(lines.value(first).first().itemName, QStringLiteral("ALFA"));
}

TEST_F(WarehouseRequestReadsTest, CatalogRequestsNeedTheirRequesterAndWorkOrder)
{
    // The official number is two blanks. This read treats it as missing and falls back to the
    // internal code, so the label is INT-7.
    const QString blankNumber = addWorkOrder(branchId, QStringLiteral("INT-7"), QStringLiteral("  "));
    for (const auto &[id, at] : {std::pair{"Q1", "2026-01-01T08:00:00.000Z"},
                                 std::pair{"Q2", "2026-01-02T08:00:00.000Z"}})
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_requests (id, branch_id, "
                                     "work_order_id, requested_by, item_name, status, created_at, "
                                     "created_by) VALUES (?, ?, ?, ?, 'TUBO', 'DONE', ?, 'seed')"),
                      {QString::fromUtf8(id), branchId, blankNumber, ana, QString::fromUtf8(at)});
    const QList<Row> rows = requests().getWarehouseCatalogRequests(branchId);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("id")), QStringLiteral("Q2"));
    EXPECT_EQ(rows[0].text(QStringLiteral("work_order_label")), QStringLiteral("INT-7"));
    EXPECT_EQ(rows[0].text(QStringLiteral("requested_by_name")), QStringLiteral("Ana Ríos"));
    EXPECT_TRUE(requests().getWarehouseCatalogRequests(otherBranchId).isEmpty());
}

TEST_F(WarehouseRequestReadsTest, AnAssetHasOnlyItsLatestActiveAssignment)
{
    const QString truck = addItem(branchId, QStringLiteral("VEHICLE"), QStringLiteral("NPR"),
                                  QStringLiteral("XYZ987"));
    // The assignment stores 'X' as its asset type on purpose: the expected "VEHICLE" can then come
    // from the item alone.
    auto assign = [&](const QString &type, int active, const QString &at) {
        sql().execute(QStringLiteral("INSERT INTO asset_preoperational_assignments (id, branch_id, "
                                     "asset_id, asset_type, preoperational_type, is_active, "
                                     "created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, 'X', ?, ?, ?, 'seed', ?, 'seed')"),
                      {LocalDatabase::newId(), branchId, truck, type, active, at, at});
    };
    // Inactive, yet dated later than both active assignments below. It must give no result on its
    // own and must not win later for being the newest.
    assign(QStringLiteral("VIEJO"), 0, QStringLiteral("2026-03-01T00:00:00.000Z"));
    EXPECT_TRUE(requests().getActiveAssetPreoperationalAssignment(truck).isEmpty());
    assign(QStringLiteral("A"), 1, QStringLiteral("2026-01-01T00:00:00.000Z"));
    assign(QStringLiteral("B"), 1, QStringLiteral("2026-02-01T00:00:00.000Z"));
    const Row row = requests().getActiveAssetPreoperationalAssignment(truck);
    EXPECT_EQ(row.text(QStringLiteral("preoperational_type")), QStringLiteral("B"));
    EXPECT_EQ(row.text(QStringLiteral("asset_type")), QStringLiteral("VEHICLE"));
    EXPECT_EQ(row.text(QStringLiteral("asset_code")), QStringLiteral("XYZ987"));
    // Deleting the asset hides its assignment even though B is still active.
    setItem(truck, QStringLiteral("deleted_at"), LocalDatabase::now());
    EXPECT_TRUE(requests().getActiveAssetPreoperationalAssignment(truck).isEmpty());
}

} // namespace
