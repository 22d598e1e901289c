#include "sync_fixture.h"

#include "services/sync/snapshot_export.h"
#include "services/sync/snapshot_merge.h"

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
