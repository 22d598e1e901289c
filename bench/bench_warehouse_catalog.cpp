// The warehouse catalog lists of a branch of 5,000 items whose requests hold
// 50,000 lines (the inventory rows and each kind's rows), and the merge of a
// snapshot of 2,000 requests with 20,000 lines through the warehouse rules next
// to a plain merge of as many rows of a table without rules.

#include "bench_warehouse_seed.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times five catalog reads and two snapshot merges over one shared store. The first benchmark to
// ask for the fixture builds it: it seeds the branch, exports the store and prepares from that
// export the snapshots the merges use. The reads go through runRead, which times the lambda it is
// given. The merges are registered after the reads and work on the same store, so a read added
// behind them would run on a store that merges have already been through.
constexpr int kItems = 5000;
// Divided by kLinesPerRequest this gives 5,000 requests, enough for the 2,000 the snapshot takes.
// Keep it a multiple of kLinesPerRequest, as the division drops any remainder.
constexpr int kLines = 50000;
constexpr int kLinesPerRequest = 10;
constexpr int kMergedRequests = 2000;

// The seeding picks a kind with i % 4, so each kind gets 1,250 of the 5,000 items. The 4 is
// written out there and has to follow the length of this array.
const char *const kKinds[] = {"SUPPLY", "TOOL", "EQUIPMENT", "VEHICLE"};

class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    LocalDatabase &store() { return LocalDatabase::instance(); }
    // Returned by value, and the read lambdas call it on each pass, so making this object is part
    // of their measured time.
    WarehouseCatalogStore catalog() { return store().warehouseCatalog(); }
    QString branchId;
    nlohmann::ordered_json warehouseSnapshot;
    nlohmann::ordered_json plainSnapshot;

private:
    Fixture()
    {
        const bench_support::AdminBranch seeded = bench_support::openAdminBranch(m_dir.path());
        LocalDatabase &db = seeded.db;
        branchId = seeded.branchId;
        Connection &c = db.db();
        const QString stamp = LocalDatabase::now();
        Transaction tx(c);
        // The requests below name this user, so it is inserted before them.
        bench_support::insertBenchUser(c, QStringLiteral("req"), seeded.companyId, branchId,
                                       QStringLiteral("SOLICITANTE"), QStringLiteral("req"), stamp);
        bench_support::CatalogItemInsert item(c);
        for (int i = 0; i < kItems; ++i)
            item.add(QStringLiteral("item-%1").arg(i), branchId, QString::fromLatin1(kKinds[i % 4]),
                     QStringLiteral("ARTÍCULO %1").arg(i),
                     QStringLiteral("C-%1").arg(i, 5, 10, QLatin1Char('0')), 100, stamp);
        bench_support::RequestRows seededRequests(c);
        for (int r = 0; r < kLines / kLinesPerRequest; ++r) {
            seededRequests.addRequest(QStringLiteral("req-%1").arg(r), branchId, QStringLiteral("req"),
                        QStringLiteral("PARTIAL"), stamp);
            for (int l = 0; l < kLinesPerRequest; ++l) {
                const int n = r * kLinesPerRequest + l;
                seededRequests.addLine(QStringLiteral("line-%1").arg(n), QStringLiteral("req-%1").arg(r),
                         QStringLiteral("SUPPLY"), QStringLiteral("LINEA"), 5,
                         QStringLiteral("item-%1").arg((n * 7) % kItems), double(n % 4),
                         double(n % 2), stamp);
            }
        }
        tx.commit();

        // The copy of the first 2,000 requests and their lines, as a peer sends it.
        const nlohmann::ordered_json whole = SnapshotExport(db).exportSyncSnapshot();
        // Both snapshots start as full copies, so they keep whatever the export holds beside its
        // tables.
        warehouseSnapshot = whole;
        plainSnapshot = whole;
        // Each exported table stays present as an empty array, and only the chosen ones are
        // refilled. The loop walks whole, which stays untouched while the copies change.
        for (auto it = whole["tables"].begin(); it != whole["tables"].end(); ++it) {
            warehouseSnapshot["tables"][it.key()] = nlohmann::ordered_json::array();
            plainSnapshot["tables"][it.key()] = nlohmann::ordered_json::array();
        }
        // These two references rely on the loop above having put both keys in place. ordered_json
        // keeps its members in a vector, so adding a key here could move them and leave the first
        // reference dangling.
        auto &requests = warehouseSnapshot["tables"]["warehouse_requests"];
        auto &lines = warehouseSnapshot["tables"]["warehouse_request_items"];
        // Rows are taken in export order until the cap of 2,000 is reached; the loop passes over
        // the rest.
        for (const auto &row : whole["tables"]["warehouse_requests"])
            if (requests.size() < kMergedRequests)
                requests.push_back(row);
        for (const auto &row : whole["tables"]["warehouse_request_items"])
            if (lines.size() < kMergedRequests * kLinesPerRequest)
                lines.push_back(row);
        // As many rows of the audit trail, a table the merge treats by the common rule.
        const std::size_t total = requests.size() + lines.size();
        auto &audit = plainSnapshot["tables"]["audit_logs"];
        // whole was exported before these rows existed and so cannot supply them. With both caps
        // reached, total is 2,000 + 20,000 = 22,000 rows, written in one transaction.
        Transaction auditTx(c);
        for (std::size_t i = 0; i < total; ++i)
            c.execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, "
                                     "action, entity_type, entity_id, description, created_at) "
                                     "VALUES (?, 's', 'S', 'UPDATE', 'X', 'x', 'd', ?)"),
                      {QStringLiteral("audit-%1").arg(i), stamp});
        auditTx.commit();
        for (const auto &row : SnapshotExport(db).exportSyncSnapshot()["tables"]["audit_logs"])
            if (audit.size() < total)
                audit.push_back(row);
    }
    QTemporaryDir m_dir;
};

template <typename Read> void runRead(benchmark::State &state, Read read)
{
    Fixture &f = Fixture::get();
    for (auto _ : state) {
        // The list is destroyed at the end of each pass, so releasing the rows is timed along with
        // reading them.
        const QList<Row> rows = read(f);
        benchmark::DoNotOptimize(rows.size());
    }
}

void BM_InventoryRows(benchmark::State &state)
{
    runRead(state, [](Fixture &f) { return f.catalog().getWarehouseInventoryRows(f.branchId); });
}
// UseRealTime goes by wall-clock time rather than CPU time, so time spent waiting for the disk
// counts too.
BENCHMARK(BM_InventoryRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SupplyRows(benchmark::State &state)
{
    runRead(state, [](Fixture &f) { return f.catalog().getSupplyWarehouseRows(f.branchId, {}); });
}
BENCHMARK(BM_SupplyRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolRows(benchmark::State &state)
{
    runRead(state, [](Fixture &f) { return f.catalog().getToolWarehouseRows(f.branchId, {}); });
}
BENCHMARK(BM_ToolRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EquipmentRows(benchmark::State &state)
{
    runRead(state,
            [](Fixture &f) { return f.catalog().getEquipmentWarehouseRows(f.branchId, {}); });
}
BENCHMARK(BM_EquipmentRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VehicleRows(benchmark::State &state)
{
    runRead(state, [](Fixture &f) { return f.catalog().getVehicleWarehouseRows(f.branchId); });
}
BENCHMARK(BM_VehicleRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeRequestsAndLines(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    for (auto _ : state) {
        // The snapshot was exported from this same store, so the merge meets ids that are already
        // there. This measures a merge over existing rows, not the filling of empty tables.
        const int applied = SnapshotMerge(f.store()).mergeRemoteSnapshot(f.warehouseSnapshot);
        benchmark::DoNotOptimize(applied);
    }
}
BENCHMARK(BM_MergeRequestsAndLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The call is the same as in BM_MergeRequestsAndLines and only the snapshot differs, so compare
// the two times with each other.
void BM_MergeAsManyPlainRows(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    for (auto _ : state) {
        const int applied = SnapshotMerge(f.store()).mergeRemoteSnapshot(f.plainSnapshot);
        benchmark::DoNotOptimize(applied);
    }
}
BENCHMARK(BM_MergeAsManyPlainRows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
