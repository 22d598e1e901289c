#include "sync/sync_fixture.h"

#include "data/commit_count.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_request_store.h"

#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace syncfixture;

namespace {

// A master (node 0) and a client (node 1) on their own folders, one open at a time.
class WarehouseExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        for (int node = 0; node < 2; ++node) {
            m_dirs.push_back(std::make_unique<QTemporaryDir>());
            open(node);
            seedOrganization();
        }
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(int node) { return LocalDatabase::openForTesting(m_dirs.at(node)->path()); }

    // The client's copy merged on the master, as the master merges an upload.
    void upload()
    {
        const Json copy = SnapshotExport(open(kClient)).exportSyncSnapshot();
        SnapshotMerge(open(kMaster)).mergeRemoteSnapshot(copy);
    }
    // The master's copy merged on the client, as the client applies the answer.
    void answer()
    {
        const Json copy = SnapshotExport(open(kMaster)).exportSyncSnapshot();
        SnapshotMerge(open(kClient)).mergeRemoteSnapshot(copy, true);
    }
    void exchange()
    {
        upload();
        answer();
    }

    void request(const QString &id, const QString &status, int revision, const QString &at)
    {
        put(QStringLiteral("warehouse_requests"), {{"id", id},
                                                   {"branch_id", "B1"},
                                                   {"requested_by", "U1"},
                                                   {"status", status},
                                                   {"edit_revision", revision},
                                                   {"created_at", kT0},
                                                   {"updated_at", at}});
    }
    void line(const QString &id, const QString &requestId, int revision, double quantity,
              double dispatched = 0, const QString &at = kT0)
    {
        put(QStringLiteral("warehouse_request_items"), {{"id", id},
                                                        {"request_id", requestId},
                                                        {"item_type", "SUPPLY"},
                                                        {"item_name", "GUANTES " + id},
                                                        {"quantity", quantity},
                                                        {"dispatched_quantity", dispatched},
                                                        {"returned_quantity", 0.0},
                                                        {"edit_revision", revision},
                                                        {"updated_at", at}});
    }
    QVariantMap lineRow(const QString &id)
    {
        return rowById(QStringLiteral("warehouse_request_items"), id);
    }
    QString status(const QString &requestId)
    {
        return rowById(QStringLiteral("warehouse_requests"), requestId)
            .value(QStringLiteral("status"))
            .toString();
    }

    // Both nodes hold order W1 and items S1 and S2; U1 asks on the client for
    // the lines given, and the request reaches the master. Its id.
    QString requestOnBothNodes(const QList<WarehouseOrderLine> &lines);

    static constexpr int kMaster = 0;
    static constexpr int kClient = 1;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
};

} // namespace

// A request created and then edited on a client holds a line of the first
// revision that the edit did not touch; the exchange keeps it on both nodes.
TEST_F(WarehouseExchangeTest, AnEditedRequestKeepsItsUntouchedLinesOnBothNodes)
{
    open(kClient);
    request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 1, kT1);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 0, 5);
    line(QStringLiteral("L2"), QStringLiteral("R1"), 1, 3, 0, kT1);
    exchange();
    for (const int node : {kMaster, kClient}) {
        open(node);
        EXPECT_EQ(count(QStringLiteral("warehouse_request_items"), QStringLiteral("request_id = 'R1'")),
                  2)
            << "node " << node;
    }

    // A dispatch made offline on the untouched line reaches the master.
    open(kClient);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"dispatched_quantity", 2.0}, {"updated_at", kT2}});
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R1"),
           {{"status", "PARTIAL"}, {"updated_at", kT2}});
    exchange();
    for (const int node : {kMaster, kClient}) {
        open(node);
        EXPECT_EQ(lineRow(QStringLiteral("L1")).value(QStringLiteral("dispatched_quantity")), 2.0)
            << "node " << node;
        EXPECT_EQ(status(QStringLiteral("R1")), QStringLiteral("PARTIAL")) << "node " << node;
    }
}

// The client dispatched offline while the master edited the request later. The
// master's answer, applied before the client's upload was merged, keeps the
// dispatch; the upload then gives it to the master, whose later edit yields.
TEST_F(WarehouseExchangeTest, AnOfflineDispatchSurvivesTheMastersAnswerAndReachesIt)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 1, kT0);
        line(QStringLiteral("L1"), QStringLiteral("R1"), 1, 5);
    }
    open(kMaster);
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R1"),
           {{"edit_revision", 2}, {"updated_at", kT1}});
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"quantity", 8.0}, {"edit_revision", 2}, {"updated_at", kT1}});
    open(kClient);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"dispatched_quantity", 5.0}, {"updated_at", kT2}});
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R1"),
           {{"status", "COMPLETED"}, {"updated_at", kT2}});

    answer();
    open(kClient);
    EXPECT_EQ(lineRow(QStringLiteral("L1")).value(QStringLiteral("dispatched_quantity")), 5.0);

    exchange();
    open(kMaster);
    EXPECT_EQ(LocalDatabase::instance().readSetting(QStringLiteral("warehouse_edit_notice:R1")),
              QStringLiteral("SE RECIBIÓ UN DESPACHO REGISTRADO SIN CONEXIÓN. SE CONSERVÓ EL "
                             "PEDIDO DESPACHADO Y SE DESCARTÓ LA EDICIÓN POSTERIOR."));
    for (const int node : {kMaster, kClient}) {
        open(node);
        const QVariantMap merged = lineRow(QStringLiteral("L1"));
        EXPECT_EQ(merged.value(QStringLiteral("dispatched_quantity")), 5.0) << "node " << node;
        EXPECT_EQ(merged.value(QStringLiteral("quantity")), 5.0) << "node " << node;
        EXPECT_EQ(status(QStringLiteral("R1")), QStringLiteral("COMPLETED")) << "node " << node;
    }
}

// A request delivered within the rounding of real numbers stays COMPLETED
// after every exchange.
TEST_F(WarehouseExchangeTest, TheRecountAllowsTheDispatchTolerance)
{
    open(kClient);
    request(QStringLiteral("R1"), QStringLiteral("COMPLETED"), 0, kT1);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 0, 5, 4.99999999);
    request(QStringLiteral("R2"), QStringLiteral("COMPLETED"), 0, kT1);
    line(QStringLiteral("L2"), QStringLiteral("R2"), 0, 5, 4.9999);
    exchange();
    for (const int node : {kMaster, kClient}) {
        open(node);
        EXPECT_EQ(status(QStringLiteral("R1")), QStringLiteral("COMPLETED")) << "node " << node;
        EXPECT_EQ(status(QStringLiteral("R2")), QStringLiteral("PARTIAL")) << "node " << node;
    }
}

// The recount after every merge writes only the requests whose state it
// changes: a merge that touches no request leaves the table unwritten (its
// copies stay valid), and a stale state is still put right.
TEST_F(WarehouseExchangeTest, TheRecountWritesOnlyTheRequestsItChanges)
{
    open(kClient);
    request(QStringLiteral("R1"), QStringLiteral("COMPLETED"), 0, kT1);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 0, 5, 5);
    request(QStringLiteral("R2"), QStringLiteral("PARTIAL"), 0, kT1);
    line(QStringLiteral("L2"), QStringLiteral("R2"), 0, 5, 2);
    exchange();

    LocalDatabase &master = open(kMaster);
    const Json nothing = Json{{"tables", Json::object()}};
    const quint64 before = committedTableWriteCount("warehouse_requests");
    SnapshotMerge(master).mergeRemoteSnapshot(nothing);
    EXPECT_EQ(committedTableWriteCount("warehouse_requests"), before);

    master.db().execute(QStringLiteral("UPDATE warehouse_requests SET status = 'PARTIAL' "
                                       "WHERE id = 'R1'"));
    const quint64 stale = committedTableWriteCount("warehouse_requests");
    SnapshotMerge(master).mergeRemoteSnapshot(nothing);
    EXPECT_EQ(status(QStringLiteral("R1")), QStringLiteral("COMPLETED"));
    EXPECT_EQ(status(QStringLiteral("R2")), QStringLiteral("PARTIAL"));
    EXPECT_EQ(committedTableWriteCount("warehouse_requests"), stale + 1);
}

namespace {

const QString kStrokes = QStringLiteral("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]");

// Rows of a request and its lines as text, every column but the sync marker.
QString requestRows(const QString &requestId)
{
    QString text;
    Connection &sql = LocalDatabase::instance().db();
    const QList<Row> rows =
        sql.query(QStringLiteral("SELECT * FROM warehouse_requests WHERE id = ?"), {requestId}) +
        sql.query(QStringLiteral("SELECT * FROM warehouse_request_items WHERE request_id = ? "
                                 "ORDER BY id"),
                  {requestId});
    for (const Row &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (row.columns().at(i) == QLatin1String("sync_status"))
                continue;
            const QVariant value = row.values().at(i);
            text += row.columns().at(i) + QLatin1Char('=') +
                    (value.isNull() ? QStringLiteral("<null>") : value.toString()) +
                    QLatin1Char(';');
        }
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

// The same remission handled on two nodes through the store's own operations:
// two offline edits on the client while the master's warehouse dispatches the
// submitted copy, then the requester closes and asks for the total return.
// Every exchange goes through the real export and merge; both nodes end with
// the same rows, and the dispatch wins over the later edits.
TEST_F(WarehouseExchangeTest, ARemissionHandledOnBothNodesEndsWithTheSameRows)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        put(QStringLiteral("work_orders"), {{"id", "W1"},
                                           {"branch_id", "B1"},
                                           {"internal_code", "INT-1"},
                                           {"type", "CORRECTIVE"},
                                           {"title", "PODA"},
                                           {"status", "ASSIGNED"},
                                           {"created_at", kT0},
                                           {"updated_at", kT0}});
        put(QStringLiteral("work_order_members"), {{"id", "M1"},
                                                  {"work_order_id", "W1"},
                                                  {"user_id", "U1"},
                                                  {"is_leader", 1},
                                                  {"is_active", 1},
                                                  {"assigned_at", kT0}});
        put(QStringLiteral("individual_permissions"), {{"user_id", "U2"},
                                                      {"permission_id", "ALMACEN.DESPACHOS.CREATE"},
                                                      {"allowed", 1},
                                                      {"updated_at", kT0}});
        for (const char *item : {"I1", "I2"})
            put(QStringLiteral("warehouse_catalog_items"), {{"id", item},
                                                           {"branch_id", "B1"},
                                                           {"type", "SUPPLY"},
                                                           {"name", QStringLiteral("ARTÍCULO ") + item},
                                                           {"quantity", 100.0},
                                                           {"unit", "UND"},
                                                           {"status", "AVAILABLE"},
                                                           {"created_at", kT0},
                                                           {"updated_at", kT0}});
    }
    auto signIn = [](const QString &userId) {
        AppUser user;
        user.id = userId;
        user.fullName = QStringLiteral("PERSONA");
        user.role = QStringLiteral("WORKER");
        user.branchId = QStringLiteral("B1");
        LocalDatabase::instance().setCurrentUser(user);
    };
    auto updatedAt = [](const QString &requestId) {
        return LocalDatabase::instance()
            .db()
            .scalar(QStringLiteral("SELECT updated_at FROM warehouse_requests WHERE id = ?"),
                    {requestId})
            .toString();
    };

    open(kClient);
    signIn(QStringLiteral("U1"));
    const QString id = LocalDatabase::instance().warehouseRequests().createWarehouseRemissionDraft(
        QStringLiteral("B1"), {{QStringLiteral("I1"), 5, {}}, {QStringLiteral("I2"), 3, {}}},
        QStringLiteral("W1"));
    LocalDatabase::instance().warehouseRequests().submitWarehouseRemission(id);
    exchange();

    // Two edits on the client, offline.
    open(kClient);
    signIn(QStringLiteral("U1"));
    WarehouseRequestStore clientRequests = LocalDatabase::instance().warehouseRequests();
    clientRequests.editWarehouseOrder(updatedAt(id),
                                      {{QStringLiteral("I1"), 6, {}}, {QStringLiteral("I2"), 3, {}}},
                                      QString(), id);
    clientRequests.editWarehouseOrder(updatedAt(id),
                                      {{QStringLiteral("I1"), 6, {}}, {QStringLiteral("I2"), 4, {}}},
                                      QStringLiteral("MÁS ARENA"), id);

    // Meanwhile the master's warehouse dispatches the submitted copy.
    open(kMaster);
    signIn(QStringLiteral("U2"));
    QHash<QString, double> totals;
    for (const QString &lineId : LocalDatabase::instance().stringColumn(
             QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ?"), {id},
             QStringLiteral("id")))
        totals.insert(lineId, lineRow(lineId).value(QStringLiteral("quantity")).toDouble());
    LocalDatabase::instance().warehouseRequests().recordWarehouseQuantities(
        id, totals, kStrokes, QStringLiteral("/f/entrega.jpg"));
    exchange();

    open(kClient);
    signIn(QStringLiteral("U1"));
    EXPECT_EQ(status(id), QStringLiteral("COMPLETED"));
    LocalDatabase::instance().warehouseRequests().closeWarehouseRemission(id, kStrokes);
    LocalDatabase::instance().warehouseRequests().requestClosedMaterialRemissionDeletion(id);
    exchange();

    open(kMaster);
    const QString onMaster = requestRows(id);
    EXPECT_EQ(status(id), QStringLiteral("RETURN_DELETE_PENDING"));
    open(kClient);
    EXPECT_EQ(requestRows(id), onMaster);
    // The client was told that its edits gave way to the dispatch.
    EXPECT_EQ(LocalDatabase::instance().warehouseRequests().warehouseEditNotice(id),
              QStringLiteral("EL PEDIDO YA HABÍA SIDO DESPACHADO EN OTRO DISPOSITIVO. SE CONSERVÓ "
                             "EL DESPACHO Y NO SE APLICÓ TU EDICIÓN."));
    // The dispatched lines of the submitted copy, not the edits made after it.
    for (const auto &[item, quantity] : {std::pair{"I1", 5.0}, std::pair{"I2", 3.0}}) {
        const Row line = LocalDatabase::instance().db().queryOne(
            QStringLiteral("SELECT quantity, dispatched_quantity FROM warehouse_request_items "
                           "WHERE request_id = ? AND catalog_item_id = ? AND deleted_at IS NULL"),
            {id, QString::fromLatin1(item)});
        EXPECT_EQ(line.value(QStringLiteral("quantity")).toDouble(), quantity) << item;
        EXPECT_EQ(line.value(QStringLiteral("dispatched_quantity")).toDouble(), quantity) << item;
    }
}

// An equipment unit assigned on the master leaves a receipt that names the
// request's line. The client's later answers must keep that line: removing it
// fails the receipt's reference and rolls the whole merge back, every time.
TEST_F(WarehouseExchangeTest, AnAssignedEquipmentUnitKeepsItsLineThroughEveryAnswer)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        put(QStringLiteral("warehouse_catalog_items"), {{"id", "E1"},
                                                       {"branch_id", "B1"},
                                                       {"type", "EQUIPMENT"},
                                                       {"name", "TALADRO"},
                                                       {"quantity", 1.0},
                                                       {"unit", "UND"},
                                                       {"status", "AVAILABLE"},
                                                       {"created_at", kT0},
                                                       {"updated_at", kT0}});
    }
    open(kClient);
    request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 0, kT0);
    put(QStringLiteral("warehouse_request_items"), {{"id", "L1"},
                                                    {"request_id", "R1"},
                                                    {"item_type", "EQUIPMENT_TYPE"},
                                                    {"item_name", "TALADROS"},
                                                    {"quantity", 1.0},
                                                    {"unit", "UND"},
                                                    {"updated_at", kT0}});
    exchange();

    open(kMaster);
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R1"),
           {{"status", "IN_REVIEW"}, {"updated_at", kT1}});
    put(QStringLiteral("warehouse_equipment_receipts"), {{"id", "Q1"},
                                                         {"request_id", "R1"},
                                                         {"request_item_id", "L1"},
                                                         {"equipment_id", "E1"},
                                                         {"receiver_id", "U1"},
                                                         {"status", "PENDING"},
                                                         {"assigned_at", kT1},
                                                         {"assigned_by", "U2"},
                                                         {"updated_at", kT1}});
    for (int round = 0; round < 3; ++round) {
        exchange();
        open(kClient);
        ASSERT_EQ(status(QStringLiteral("R1")), QStringLiteral("IN_REVIEW")) << "round " << round;
        EXPECT_EQ(count(QStringLiteral("warehouse_equipment_receipts"),
                        QStringLiteral("request_item_id = 'L1'")),
                  1)
            << "round " << round;
        EXPECT_FALSE(lineRow(QStringLiteral("L1")).isEmpty()) << "round " << round;
    }

    // A later change of the master's line still reaches the client in place.
    open(kMaster);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"notes", "URGENTE"}, {"updated_at", kT2}});
    exchange();
    open(kClient);
    EXPECT_EQ(lineRow(QStringLiteral("L1")).value(QStringLiteral("notes")), QStringLiteral("URGENTE"));
    EXPECT_EQ(count(QStringLiteral("warehouse_request_items"), QStringLiteral("request_id = 'R1'")),
              1);
}

// Stock moved on both nodes between two exchanges: whichever copy of the item
// wins, it gets the movements it had not seen, so every receipt, removal and
// change of the total counts once on both nodes. The later operation is the
// newer row.
TEST_F(WarehouseExchangeTest, StockMovedOnBothNodesKeepsEveryMovement)
{
    enum Kind { In, Out, Total, Rename };
    struct Op
    {
        int node;
        Kind kind;
        double amount;
    };
    struct Case
    {
        const char *name;
        QList<Op> ops;
        double expected;
    };
    const QList<Case> cases = {
        {"receipts on both, the master's later", {{kClient, In, 5}, {kMaster, In, 3}}, 18},
        {"receipts on both, the client's later", {{kMaster, In, 3}, {kClient, In, 5}}, 18},
        {"a removal on the older copy", {{kClient, Out, 2}, {kMaster, In, 3}}, 11},
        {"a rename after a receipt elsewhere", {{kClient, In, 5}, {kMaster, Rename, 0}}, 15},
        {"totals changed on both", {{kMaster, Total, 12}, {kClient, Total, 7}}, 9},
        {"several on each", {{kClient, In, 0.1}, {kMaster, In, 0.2}, {kClient, Out, 0.3},
                             {kMaster, In, 0.7}}, 10.7},
    };
    auto signIn = [] {
        AppUser user;
        user.id = QStringLiteral("U2");
        user.fullName = QStringLiteral("BODEGA");
        user.role = QStringLiteral("WORKER");
        user.branchId = QStringLiteral("B1");
        LocalDatabase::instance().setCurrentUser(user);
    };
    auto quantity = [](const QString &item) {
        return rowById(QStringLiteral("warehouse_catalog_items"), item)
            .value(QStringLiteral("quantity"))
            .toDouble();
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString item = QStringLiteral("S%1").arg(++n);
        for (const int node : {kMaster, kClient}) {
            open(node);
            if (n == 1)
                put(QStringLiteral("individual_permissions"),
                    {{"user_id", "U2"},
                     {"permission_id", "ALMACEN.INVENTARIO.EDIT"},
                     {"allowed", 1},
                     {"updated_at", kT0}});
            put(QStringLiteral("warehouse_catalog_items"), {{"id", item},
                                                           {"branch_id", "B1"},
                                                           {"type", "SUPPLY"},
                                                           {"name", "ARENA"},
                                                           {"quantity", 10.0},
                                                           {"unit", "UND"},
                                                           {"status", "AVAILABLE"},
                                                           {"created_at", kT0},
                                                           {"updated_at", kT0}});
        }
        for (const Op &op : c.ops) {
            open(op.node);
            signIn();
            WarehouseCatalogStore catalog = LocalDatabase::instance().warehouseCatalog();
            const double shown = quantity(item);
            switch (op.kind) {
            case In:
                catalog.addWarehouseStock(item, QString(), QString(), op.amount);
                break;
            case Out:
                catalog.removeWarehouseStock(item, op.amount);
                break;
            case Total:
            case Rename:
                catalog.updateWarehouseCatalogItem(
                    QString(), item, op.kind == Rename ? QStringLiteral("ARENA FINA") : QStringLiteral("ARENA"),
                    QString(), QStringLiteral("AVAILABLE"), op.kind == Total ? op.amount : shown,
                    QStringLiteral("SUPPLY"), QStringLiteral("UND"), shown);
                break;
            }
        }
        exchange();
        exchange();
        for (const int node : {kMaster, kClient}) {
            open(node);
            EXPECT_DOUBLE_EQ(quantity(item), c.expected) << c.name << ", node " << node;
        }
    }
}

// A client edits a request (a line dropped, one added) and then hands out
// goods under its edit, while the master, which never saw the edit, hands out
// goods under the first copy. Whichever copy of the request stays, every
// quantity handed out or taken back on either node stays with it: the line the
// edit dropped comes back live because goods went out under it.
TEST_F(WarehouseExchangeTest, GoodsHandedOutUnderTwoCopiesOfARequestAllStay)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 0, kT0);
        line(QStringLiteral("L1"), QStringLiteral("R1"), 0, 2);
        line(QStringLiteral("L2"), QStringLiteral("R1"), 0, 3);
    }
    open(kClient);
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R1"),
           {{"edit_revision", 1}, {"status", "PARTIAL"}, {"updated_at", kT2}});
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L2"),
           {{"deleted_at", kT1}, {"edit_revision", 1}, {"updated_at", kT1}});
    line(QStringLiteral("L3"), QStringLiteral("R1"), 1, 4, 2, kT1);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L3"),
           {{"returned_quantity", 1.0}, {"updated_at", kT2}});
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"dispatched_quantity", 1.0}, {"updated_at", kT2}});
    open(kMaster);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"dispatched_quantity", 2.0}, {"updated_at", kT1}});
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L2"),
           {{"dispatched_quantity", 3.0}, {"returned_quantity", 1.0}, {"updated_at", kT1}});
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R1"),
           {{"status", "COMPLETED"}, {"updated_at", kT1}});

    exchange();
    exchange();
    struct Expected
    {
        const char *line;
        double dispatched;
        double returned;
    };
    for (const int node : {kMaster, kClient}) {
        open(node);
        for (const Expected &e : {Expected{"L1", 2, 0}, Expected{"L2", 3, 1}, Expected{"L3", 2, 1}}) {
            const QVariantMap merged = lineRow(QString::fromLatin1(e.line));
            ASSERT_FALSE(merged.isEmpty()) << "node " << node << ", " << e.line;
            EXPECT_EQ(merged.value(QStringLiteral("dispatched_quantity")).toDouble(), e.dispatched)
                << "node " << node << ", " << e.line;
            EXPECT_EQ(merged.value(QStringLiteral("returned_quantity")).toDouble(), e.returned)
                << "node " << node << ", " << e.line;
            EXPECT_TRUE(merged.value(QStringLiteral("deleted_at")).isNull())
                << "node " << node << ", " << e.line;
        }
    }
    open(kMaster);
    const Json master = snapshotOf(LocalDatabase::instance());
    open(kClient);
    EXPECT_EQ(snapshotOf(LocalDatabase::instance())["tables"]["warehouse_request_items"],
              master["tables"]["warehouse_request_items"]);
}

// The same line dispatched on both nodes while apart (3 on the master, 4 on
// the client) and then returned on both (1 and 2): every dispatch and return
// counts once on both nodes, whichever node speaks first and however often
// they exchange.
namespace {

// Both nodes hold order W1, led by U1, whose warehouse person U2 dispatches,
// and the catalog items given, 20 of each.
void seedWarehouseWork(const QStringList &items)
{
    put(QStringLiteral("work_orders"), {{"id", "W1"},
                                       {"branch_id", "B1"},
                                       {"internal_code", "INT-1"},
                                       {"type", "CORRECTIVE"},
                                       {"title", "PODA"},
                                       {"status", "ASSIGNED"},
                                       {"created_at", kT0},
                                       {"updated_at", kT0}});
    put(QStringLiteral("work_order_members"), {{"id", "M1"},
                                              {"work_order_id", "W1"},
                                              {"user_id", "U1"},
                                              {"is_leader", 1},
                                              {"is_active", 1},
                                              {"assigned_at", kT0}});
    for (const char *right : {"ALMACEN.DESPACHOS.CREATE", "ALMACEN.DEVOLUCIONES.CREATE"})
        put(QStringLiteral("individual_permissions"), {{"user_id", "U2"},
                                                      {"permission_id", right},
                                                      {"allowed", 1},
                                                      {"updated_at", kT0}});
    for (const QString &item : items)
        put(QStringLiteral("warehouse_catalog_items"), {{"id", item},
                                                       {"branch_id", "B1"},
                                                       {"type", "SUPPLY"},
                                                       {"name", "CABLE " + item},
                                                       {"quantity", 20.0},
                                                       {"unit", "UND"},
                                                       {"status", "AVAILABLE"},
                                                       {"created_at", kT0},
                                                       {"updated_at", kT0}});
}

void signInAs(const QString &userId)
{
    AppUser user;
    user.id = userId;
    user.fullName = QStringLiteral("PERSONA");
    user.role = QStringLiteral("WORKER");
    user.branchId = QStringLiteral("B1");
    LocalDatabase::instance().setCurrentUser(user);
}

// The id of the request's line for a catalog item.
QString lineOf(const QString &requestId, const QString &item)
{
    return LocalDatabase::instance()
        .db()
        .scalar(QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ? AND "
                               "catalog_item_id = ?"),
                {requestId, item})
        .toString();
}

// What the request's line for the item holds as handed out.
double dispatchedOf(const QString &requestId, const QString &item)
{
    return rowById(QStringLiteral("warehouse_request_items"), lineOf(requestId, item))
        .value(QStringLiteral("dispatched_quantity"))
        .toDouble();
}

// U2 hands out one more of the request's line for the item.
void dispatchOne(const QString &requestId, const QString &item)
{
    signInAs(QStringLiteral("U2"));
    LocalDatabase::instance().warehouseRequests().recordWarehouseQuantities(
        requestId, {{lineOf(requestId, item), dispatchedOf(requestId, item) + 1}}, kStrokes,
        QString(), false);
}

// U1 edits the request to the lines given.
void editTo(const QString &requestId, const QList<WarehouseOrderLine> &lines)
{
    signInAs(QStringLiteral("U1"));
    const QString updatedAt = rowById(QStringLiteral("warehouse_requests"), requestId)
                                  .value(QStringLiteral("updated_at"))
                                  .toString();
    LocalDatabase::instance().warehouseRequests().editWarehouseOrder(
        updatedAt, lines, QStringLiteral("CORREGIDA"), requestId);
}

QString WarehouseExchangeTest::requestOnBothNodes(const QList<WarehouseOrderLine> &lines)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        seedWarehouseWork({QStringLiteral("S1"), QStringLiteral("S2")});
    }
    open(kClient);
    signInAs(QStringLiteral("U1"));
    const QString id = LocalDatabase::instance().warehouseRequests().createWarehouseRemissionDraft(
        QStringLiteral("B1"), lines, QStringLiteral("W1"));
    LocalDatabase::instance().warehouseRequests().submitWarehouseRemission(id);
    exchange();
    return id;
}

} // namespace

TEST_F(WarehouseExchangeTest, DispatchesAndReturnsMadeApartOnTheSameLineAllCount)
{
    enum Step { Upload, Answer, Exchange };
    struct Case
    {
        const char *name;
        QList<Step> afterDispatches;
        QList<Step> afterReturns;
    };
    const QList<Case> cases = {
        {"the client uploads first", {Exchange, Exchange}, {Exchange, Exchange}},
        {"the master answers first", {Answer, Exchange}, {Answer, Exchange}},
        {"many exchanges", {Exchange, Answer, Upload, Exchange, Exchange}, {Upload, Upload, Exchange}},
    };
    const auto signIn = signInAs;
    for (const int node : {kMaster, kClient}) {
        open(node);
        seedWarehouseWork({});
    }
    auto step = [&](Step s) {
        if (s == Upload)
            upload();
        else if (s == Answer)
            answer();
        else
            exchange();
    };
    auto record = [&](int node, const QString &request, double total, bool returning) {
        open(node);
        signIn(QStringLiteral("U2"));
        const QString lineId = LocalDatabase::instance().db().scalar(
            QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ?"),
            {request}).toString();
        const QVariantMap row = lineRow(lineId);
        const double current =
            row.value(returning ? QStringLiteral("returned_quantity")
                                : QStringLiteral("dispatched_quantity"))
                .toDouble();
        LocalDatabase::instance().warehouseRequests().recordWarehouseQuantities(
            request, {{lineId, current + total}}, returning ? QString() : kStrokes,
            QString(), returning);
    };

    int n = 0;
    for (const Case &c : cases) {
        const QString item = QStringLiteral("S%1").arg(++n);
        for (const int node : {kMaster, kClient}) {
            open(node);
            put(QStringLiteral("warehouse_catalog_items"), {{"id", item},
                                                           {"branch_id", "B1"},
                                                           {"type", "SUPPLY"},
                                                           {"name", "CABLE"},
                                                           {"quantity", 20.0},
                                                           {"unit", "UND"},
                                                           {"status", "AVAILABLE"},
                                                           {"created_at", kT0},
                                                           {"updated_at", kT0}});
        }
        open(kClient);
        signIn(QStringLiteral("U1"));
        const QString id =
            LocalDatabase::instance().warehouseRequests().createWarehouseRemissionDraft(
                QStringLiteral("B1"), {{item, 10, {}}}, QStringLiteral("W1"));
        LocalDatabase::instance().warehouseRequests().submitWarehouseRemission(id);
        exchange();

        record(kMaster, id, 3, false);
        record(kClient, id, 4, false);
        for (const Step s : c.afterDispatches)
            step(s);
        for (const int node : {kMaster, kClient}) {
            open(node);
            const QList<Row> inventory =
                LocalDatabase::instance().warehouseCatalog().getWarehouseInventoryRowsFor(
                    QStringLiteral("B1"), {item});
            ASSERT_EQ(inventory.size(), 1);
            EXPECT_DOUBLE_EQ(inventory.first().value(QStringLiteral("available_quantity")).toDouble(),
                             13)
                << c.name << ", node " << node;
            EXPECT_EQ(status(id), QStringLiteral("PARTIAL")) << c.name << ", node " << node;
        }

        record(kMaster, id, 1, true);
        record(kClient, id, 2, true);
        for (const Step s : c.afterReturns)
            step(s);
        QString first;
        for (const int node : {kMaster, kClient}) {
            open(node);
            const QString lineId = LocalDatabase::instance().db().scalar(
                QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ?"),
                {id}).toString();
            const QVariantMap line = lineRow(lineId);
            EXPECT_DOUBLE_EQ(line.value(QStringLiteral("dispatched_quantity")).toDouble(), 7)
                << c.name << ", node " << node;
            EXPECT_DOUBLE_EQ(line.value(QStringLiteral("returned_quantity")).toDouble(), 3)
                << c.name << ", node " << node;
            const QList<Row> inventory =
                LocalDatabase::instance().warehouseCatalog().getWarehouseInventoryRowsFor(
                    QStringLiteral("B1"), {item});
            EXPECT_DOUBLE_EQ(inventory.first().value(QStringLiteral("available_quantity")).toDouble(),
                             16)
                << c.name << ", node " << node;
            if (node == kMaster)
                first = requestRows(id);
            else
                EXPECT_EQ(requestRows(id), first) << c.name;
        }
    }
}

// Totals held before lines kept their movements are carried over: they count
// once, a later dispatch adds to them, and two nodes that carried the same
// totals over do not count them twice.
TEST_F(WarehouseExchangeTest, TotalsHeldBeforeMovementsAreCarriedOverOnce)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        request(QStringLiteral("R1"), QStringLiteral("PARTIAL"), 0, kT0);
        line(QStringLiteral("L1"), QStringLiteral("R1"), 0, 10, 5);
        change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
               {{"returned_quantity", 2.0}, {"quantity_movements_json", QVariant()}});
        // A store opened again carries its totals over.
        LocalDatabase::resetForTesting();
        open(node);
        const QVariantMap carried = lineRow(QStringLiteral("L1"));
        EXPECT_FALSE(carried.value(QStringLiteral("quantity_movements_json")).isNull());
        EXPECT_EQ(carried.value(QStringLiteral("dispatched_quantity")).toDouble(), 5.0);
        EXPECT_EQ(carried.value(QStringLiteral("returned_quantity")).toDouble(), 2.0);
    }
    exchange();
    exchange();
    for (const int node : {kMaster, kClient}) {
        open(node);
        const QVariantMap merged = lineRow(QStringLiteral("L1"));
        EXPECT_EQ(merged.value(QStringLiteral("dispatched_quantity")).toDouble(), 5.0) << node;
        EXPECT_EQ(merged.value(QStringLiteral("returned_quantity")).toDouble(), 2.0) << node;
    }
}


// The master drops a line of a request and hands out goods under another;
// the client, which never saw the edit, hands out goods under the dropped
// line. The master keeps its copy of the request, but the dropped line comes
// back live, and each dispatch counts once on both nodes.
TEST_F(WarehouseExchangeTest, ALineDroppedOnOneNodeAndDispatchedOnTheOtherComesBackCountedOnce)
{
    const QString id =
        requestOnBothNodes({{QStringLiteral("S1"), 2, {}}, {QStringLiteral("S2"), 3, {}}});

    open(kMaster);
    editTo(id, {{QStringLiteral("S2"), 3, {}}});
    dispatchOne(id, QStringLiteral("S2"));
    open(kClient);
    dispatchOne(id, QStringLiteral("S1"));
    exchange();
    exchange();

    for (const int node : {kMaster, kClient}) {
        open(node);
        for (const QString item : {QStringLiteral("S1"), QStringLiteral("S2")}) {
            const QVariantMap line = lineRow(lineOf(id, item));
            EXPECT_TRUE(line.value(QStringLiteral("deleted_at")).isNull())
                << "node " << node << ", " << item.toStdString();
            EXPECT_EQ(line.value(QStringLiteral("dispatched_quantity")).toDouble(), 1.0)
                << "node " << node << ", " << item.toStdString();
        }
        const QList<Row> inventory =
            LocalDatabase::instance().warehouseCatalog().getWarehouseInventoryRowsFor(
                QStringLiteral("B1"), {QStringLiteral("S1")});
        ASSERT_EQ(inventory.size(), 1);
        EXPECT_DOUBLE_EQ(inventory.first().value(QStringLiteral("available_quantity")).toDouble(),
                         19)
            << "node " << node;
    }
}

// The master edits a request and hands out goods under it; a second client
// that never saw that edit edits its own copy later, so both copies carry the
// same revision and the client's lines are the newer. Its copy must not wipe
// the master's record of the dispatch: the first client, which holds that
// record, would then count the goods twice.
TEST_F(WarehouseExchangeTest, TwoEditsOfOneRevisionKeepTheDispatchCountedOnce)
{
    constexpr int kSecond = 2;
    m_dirs.push_back(std::make_unique<QTemporaryDir>());
    open(kSecond);
    seedOrganization();
    for (const int node : {kMaster, kClient, kSecond}) {
        open(node);
        seedWarehouseWork({QStringLiteral("S1")});
    }
    auto exchangeWith = [&](int client) {
        const Json copy = SnapshotExport(open(client)).exportSyncSnapshot();
        SnapshotMerge(open(kMaster)).mergeRemoteSnapshot(copy);
        const Json answer = SnapshotExport(open(kMaster)).exportSyncSnapshot();
        SnapshotMerge(open(client)).mergeRemoteSnapshot(answer, true);
    };
    open(kClient);
    signInAs(QStringLiteral("U1"));
    const QString id = LocalDatabase::instance().warehouseRequests().createWarehouseRemissionDraft(
        QStringLiteral("B1"), {{QStringLiteral("S1"), 2, {}}}, QStringLiteral("W1"));
    LocalDatabase::instance().warehouseRequests().submitWarehouseRemission(id);
    exchangeWith(kClient);
    exchangeWith(kSecond);

    open(kMaster);
    editTo(id, {{QStringLiteral("S1"), 3, {}}});
    dispatchOne(id, QStringLiteral("S1"));
    exchangeWith(kClient);
    open(kSecond);
    editTo(id, {{QStringLiteral("S1"), 4, {}}});
    for (const int client : {kSecond, kClient, kSecond, kClient})
        exchangeWith(client);

    for (const int node : {kMaster, kClient, kSecond}) {
        open(node);
        EXPECT_EQ(dispatchedOf(id, QStringLiteral("S1")), 1.0) << "node " << node;
        const QList<Row> inventory =
            LocalDatabase::instance().warehouseCatalog().getWarehouseInventoryRowsFor(
                QStringLiteral("B1"), {QStringLiteral("S1")});
        ASSERT_EQ(inventory.size(), 1);
        EXPECT_DOUBLE_EQ(inventory.first().value(QStringLiteral("available_quantity")).toDouble(),
                         19)
            << "node " << node;
    }
}

// A client on a program that keeps no movements sends totals alone. Its copy
// of a line edited there later at the same revision leaves the dispatch
// recorded on the master; under a request whose master copy stays, its higher
// totals are taken.
TEST_F(WarehouseExchangeTest, ASenderWithoutMovementsKeepsTheHigherTotals)
{
    for (const int node : {kMaster, kClient}) {
        open(node);
        request(QStringLiteral("R1"), QStringLiteral("PARTIAL"), 1, kT0);
        line(QStringLiteral("L1"), QStringLiteral("R1"), 1, 5);
        request(QStringLiteral("R2"), QStringLiteral("PARTIAL"), 1, kT0);
        line(QStringLiteral("L2"), QStringLiteral("R2"), 1, 5);
    }
    open(kMaster);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"dispatched_quantity", 2.0}, {"updated_at", kT1}});
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R2"),
           {{"edit_revision", 2}, {"updated_at", kT1}});
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L2"),
           {{"dispatched_quantity", 2.0}, {"updated_at", kT1}});
    open(kClient);
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"),
           {{"quantity", 6.0}, {"updated_at", kT2}});
    change(QStringLiteral("warehouse_request_items"), QStringLiteral("L2"),
           {{"dispatched_quantity", 3.0}, {"updated_at", kT2}});

    Json copy = SnapshotExport(open(kClient)).exportSyncSnapshot();
    for (Json &row : copy["tables"]["warehouse_request_items"])
        row.erase("quantity_movements_json");
    SnapshotMerge(open(kMaster)).mergeRemoteSnapshot(copy);

    const QVariantMap l1 = lineRow(QStringLiteral("L1"));
    EXPECT_EQ(l1.value(QStringLiteral("dispatched_quantity")).toDouble(), 2.0);
    EXPECT_EQ(l1.value(QStringLiteral("quantity")).toDouble(), 5.0);
    EXPECT_EQ(lineRow(QStringLiteral("L2")).value(QStringLiteral("dispatched_quantity")).toDouble(),
              3.0);
}

// The master edits a request (a new line, one revision up) while a client's
// exchange waits for its answer, and the client hands out goods under its
// own copy meanwhile. The answer leaves the client's changed request out; the
// edit's new line must stay out with it, or the client holds a copy neither
// node made, and goods it later hands out under that line never reach the
// master.
TEST_F(WarehouseExchangeTest, ALineOfAnEditMadeWhileTheClientWaitedComesWithItsRequest)
{
    const QString id = requestOnBothNodes({{QStringLiteral("S1"), 1, {}}});

    // The client's upload reaches the master, which edits before it answers.
    SyncClientBackend backend(open(kClient));
    LocalEditGuard guard(backend);
    Json sent = backend.exportSyncSnapshot();
    guard.remember(sent);
    SnapshotMerge(open(kMaster)).mergeRemoteSnapshot(sent);
    editTo(id, {{QStringLiteral("S1"), 1, {}}, {QStringLiteral("S2"), 1, {}}});
    Json master = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
    open(kClient);
    dispatchOne(id, QStringLiteral("S1"));
    mergeCanonicalAnswer(LocalDatabase::instance(), guard, master, nullptr, {});
    EXPECT_TRUE(lineOf(id, QStringLiteral("S2")).isEmpty());

    exchange();
    exchange();
    open(kMaster);
    const Json onMaster = snapshotOf(LocalDatabase::instance());
    open(kClient);
    const Json onClient = snapshotOf(LocalDatabase::instance());
    for (const char *table : {"warehouse_requests", "warehouse_request_items"})
        EXPECT_EQ(onClient["tables"][table], onMaster["tables"][table]) << table;
    for (const int node : {kMaster, kClient}) {
        open(node);
        EXPECT_EQ(dispatchedOf(id, QStringLiteral("S1")), 1.0) << "node " << node;
    }
}
