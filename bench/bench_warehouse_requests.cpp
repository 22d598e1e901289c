// A dispatch with its stock test, and the listing of the units free for a
// request by type, in a branch of 5,000 requests with 15,000 lines, 3,000
// catalog items and 2,000 per-unit receipts.

#include "bench_warehouse_seed.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_request_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kItems = 3000;
constexpr int kRequests = 5000;
constexpr int kLinesPerRequest = 3;
constexpr int kReceipts = 2000;
const QString kSignature = QStringLiteral("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]");

// One store is shared by both benchmarks: get() builds it on its first call, in a function-local
// static, and later calls reuse the same rows. The constructor opens the store and fills it, so
// anything reached through store() after get() finds the data in place.
class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    LocalDatabase &store() { return LocalDatabase::instance(); }
    QString branchId;

private:
    Fixture()
    {
        const bench_support::AdminBranch seeded = bench_support::openAdminBranch(m_dir.path());
        LocalDatabase &db = seeded.db;
        branchId = seeded.branchId;
        Connection &c = db.db();
        const QString stamp = LocalDatabase::now();
        // The company and branch already exist by now, because openAdminBranch created them; the
        // users, permission, items, requests and receipts go in together under this one
        // transaction.
        Transaction tx(c);
        for (const char *user : {"req", "bodega"})
            bench_support::insertBenchUser(c, QString::fromLatin1(user), seeded.companyId, branchId,
                                           QString::fromLatin1(user), QString::fromLatin1(user),
                                           stamp);
        // The benchmarks run as bodega, a plain WORKER, so the right to dispatch comes from this
        // row and not from the role.
        c.execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, "
                                 "allowed, updated_at, updated_by) VALUES ('bodega', "
                                 "'ALMACEN.DESPACHOS.CREATE', 1, ?, 's')"),
                  {stamp});
        bench_support::CatalogItemInsert item(c);
        for (int i = 0; i < kItems; ++i) {
            // Items 0, 3, 6 and so on are EQUIPMENT in the group GENERADOR, 1,000 in all; the
            // other 2,000 are SUPPLY with a NULL group.
            const bool unit = i % 3 == 0;
            item.add(QStringLiteral("item-%1").arg(i), branchId,
                     unit ? QStringLiteral("EQUIPMENT") : QStringLiteral("SUPPLY"),
                     QStringLiteral("ARTÍCULO %1").arg(i), QStringLiteral("C-%1").arg(i), 1000000,
                     stamp, unit ? QVariant(QStringLiteral("GENERADOR")) : QVariant());
        }
        bench_support::RequestRows requests(c);
        for (int r = 0; r < kRequests; ++r) {
            requests.addRequest(QStringLiteral("req-%1").arg(r), branchId, QStringLiteral("req"),
                        QStringLiteral("REQUESTED"), stamp);
            for (int l = 0; l < kLinesPerRequest; ++l) {
                // Lines are numbered across all requests, so request 4000 starts at line-12000,
                // the line the dispatch benchmark uses. That line points at item (12000 * 7 + 1) %
                // 3000 = 1, a SUPPLY, and starts with 12000 % 3 = 0 dispatched. As 7 and 3000
                // share no factor, each item ends up on exactly five lines.
                const int n = r * kLinesPerRequest + l;
                requests.addLine(QStringLiteral("line-%1").arg(n), QStringLiteral("req-%1").arg(r),
                         QStringLiteral("SUPPLY"), QStringLiteral("LINEA"), 1000000,
                         QStringLiteral("item-%1").arg((n * 7 + 1) % kItems), double(n % 3), 0,
                         stamp);
            }
        }
        Statement receipt(c, QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, "
                                            "request_id, request_item_id, equipment_id, "
                                            "receiver_id, status, assigned_at, assigned_by, "
                                            "updated_at) VALUES (?, 'req-0', 'line-0', ?, 'req', "
                                            "?, ?, 's', ?)"));
        // The step of 3 lands on EQUIPMENT items only, and the index wraps after 1,000 receipts,
        // so each unit gets two. Receipts i and i + 1000 have the same parity and so the same
        // status: item-0 has two RECEIVED, item-3 two CANCELLED.
        for (int i = 0; i < kReceipts; ++i) {
            receipt.reset();
            receipt.bindAll({QStringLiteral("receipt-%1").arg(i),
                             QStringLiteral("item-%1").arg((i * 3) % kItems),
                             i % 2 ? QStringLiteral("CANCELLED") : QStringLiteral("RECEIVED"), stamp,
                             stamp});
            receipt.execute();
        }
        tx.commit();
        // Takes over from the super administrator that openAdminBranch signed in. The id must
        // match the user row and the permission row inserted above.
        AppUser keeper;
        keeper.id = QStringLiteral("bodega");
        keeper.fullName = QStringLiteral("BODEGA");
        keeper.role = QStringLiteral("WORKER");
        keeper.branchId = branchId;
        db.setCurrentUser(keeper);
    }
    // Initialised before the constructor body runs, which needs its path, and removed with its
    // contents when the static fixture is destroyed at program end.
    QTemporaryDir m_dir;
};

// Each iteration raises one line's running total by one unit, so every call
// writes: the stock of the whole branch is read and tested first.
void BM_DispatchOneLine(benchmark::State &state)
{
    // The first call seeds the whole store; it stands before the loop, so that cost is not timed.
    Fixture &f = Fixture::get();
    WarehouseRequestStore requests = f.store().warehouseRequests();
    // Google Benchmark runs the body several times: the total goes on rising.
    static double total = 0;
    for (auto _ : state) {
        total += 1;
        requests.recordWarehouseQuantities(QStringLiteral("req-4000"),
                                           {{QStringLiteral("line-12000"), total}}, kSignature);
    }
}
// UseRealTime measures by the wall clock, so waiting on the disk counts as well as processor time.
BENCHMARK(BM_DispatchOneLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AvailableEquipmentForType(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    WarehouseRequestStore requests = f.store().warehouseRequests();
    for (auto _ : state) {
        // The type is asked for in lower case, while the seeded group_name is GENERADOR.
        const QList<Row> rows =
            requests.getAvailableEquipmentForType(f.branchId, QStringLiteral("generador"));
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_AvailableEquipmentForType)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
