// The HSE review list of a branch with 20,000 vehicle pre-operationals (one
// query, plus the review right read once), and the merge of 20,000 incoming
// pre-operational rows that all hold a new HSE note.

#include "bench_support.h"
#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Also the expected result: the list benchmarks and the merge fail when their count differs from
// it.
constexpr int kRecords = 20000;
// Gives each order 50 of the 20,000 records.
constexpr int kOrders = 400;
const QString kBranch = QStringLiteral("branch-1");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");

// The one store and data set shared by all benchmarks here. It is built on the first get(), which
// each benchmark calls before its timed loop so that set-up is not measured.
class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    // Valid because the only way to a Fixture is get(), whose constructor has already opened the
    // test store.
    LocalDatabase &store() { return LocalDatabase::instance(); }
    // The records as they were after set-up. The merge benchmark builds every round from this
    // copy, not from what earlier rounds wrote.
    QList<Row> rows;

private:
    // Company, branch and driver go in first, then the orders, then the records that name them.
    Fixture()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(m_dir.path());
        Connection &c = db.db();
        {
            // The inner block ends the transaction and both prepared statements before the store
            // is used again below.
            Transaction tx(c);
            bench_support::insertCompany(c, QStringLiteral("company-1"), QStringLiteral("ACME"), kAt);
            bench_support::insertBranch(c, kBranch, QStringLiteral("company-1"), QStringLiteral("NORTE"), kAt);
            c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, role, full_name, "
                                     "username, created_at, created_by, updated_at, updated_by) "
                                     "VALUES ('driver', 'company-1', ?, 'WORKER', 'DARIO', "
                                     "'driver', ?, 'x', ?, 'x')"),
                      {kBranch, kAt, kAt});
            Statement order(c, QStringLiteral(
                                   "INSERT INTO work_orders (id, branch_id, internal_code, type, "
                                   "title, status, created_at, created_by, updated_at, updated_by) "
                                   "VALUES (?, ?, ?, 'PREVENTIVE', 'CAMBIO', 'IN_PROGRESS', ?, 'x', "
                                   "?, 'x')"));
            for (int i = 0; i < kOrders; ++i) {
                // Resetting first lets the same statement take the next row; on the first pass it
                // has nothing to undo.
                order.reset();
                order.bindAll({QStringLiteral("wo-%1").arg(i), kBranch,
                               QStringLiteral("OT-%1").arg(i), kAt, kAt});
                order.execute();
            }
            Statement record(
                c, QStringLiteral(
                       "INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                       "driver_id, day_date, vehicle_label, checks_json, result, created_at, "
                       "updated_at, template_code, odometer_initial, odometer_final, status) "
                       "VALUES (?, ?, 'vehicle-1', 'driver', ?, 'ABC123', '{}', 'NO_FINDINGS', ?, "
                       "?, 'VEHICLE_WEEKLY_V1', 10, 20, 'CLOSED')"));
            const QDate first(2025, 1, 1);
            for (int i = 0; i < kRecords; ++i) {
                record.reset();
                // Order and date both come from i % 400, so the records of one order share a date:
                // record 405 is rec-00405, on wo-5, dated 2025-01-06. The padding makes text order
                // and number order of the ids the same.
                record.bindAll({QStringLiteral("rec-%1").arg(i, 5, 10, QLatin1Char('0')),
                                QStringLiteral("wo-%1").arg(i % kOrders),
                                first.addDays(i % 400).toString(Qt::ISODate), kAt, kAt});
                record.execute();
            }
            tx.commit();
        }
        AppUser admin;
        admin.id = QStringLiteral("local-super-admin");
        admin.role = QStringLiteral("SUPER_ADMIN");
        // Set before any benchmark asks canHseReviewBranch, whose only argument is the branch.
        db.setCurrentUser(admin);
        rows = c.query(QStringLiteral("SELECT * FROM vehicle_preoperationals"));
    }

    // Holds the database files and deletes them when the static fixture is destroyed, after main
    // has returned.
    QTemporaryDir m_dir;
};

// One read of the whole list per iteration with the review right read once,
// as the page does: `read` is one of the store's list operations.
template <typename List>
void readWholeList(benchmark::State &state, List (HseStore::*read)(const QString &, const QString &))
{
    // Fetched before the loop, since the first call builds the whole fixture.
    Fixture &f = Fixture::get();
    for (auto _ : state) {
        HseStore store = f.store().hse();
        // The member pointer lets one loop time three operations with different return types; List
        // is deduced from the operation passed in.
        const List list = (store.*read)(kBranch, QString());
        const bool review = store.canHseReviewBranch(kBranch);
        benchmark::DoNotOptimize(review);
        if (list.size() != kRecords)
            state.SkipWithError("lista incompleta");
    }
}

// The page's list: what a card shows, as typed items.
void BM_ReviewList(benchmark::State &state)
{
    readWholeList(state, &HseStore::getVehiclePreoperationalReviewItems);
}
BENCHMARK(BM_ReviewList)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same columns as rows of values.
void BM_ReviewListRows(benchmark::State &state)
{
    readWholeList(state, &HseStore::getVehiclePreoperationalReviewRows);
}
BENCHMARK(BM_ReviewListRows)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every column of every record, as the full list operation hands them.
void BM_ReviewListFullRows(benchmark::State &state)
{
    readWholeList(state, &HseStore::getVehiclePreoperationalsForBranch);
}
BENCHMARK(BM_ReviewListFullRows)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReviewSearch(benchmark::State &state)
{
    // Eleven of the 400 order codes contain this text, OT-39 and OT-390 to OT-399, and together
    // they hold 550 records.
    Fixture &f = Fixture::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            f.store().hse().getVehiclePreoperationalReviewItems(kBranch, QStringLiteral("OT-39")));
}
BENCHMARK(BM_ReviewSearch)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every row arrives with one HSE note of its own and a later change time.
void BM_MergeIncomingNotes(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    static int round = 0; // across repetitions too: every round brings newer rows
    for (auto _ : state) {
        // Building 20,000 JSON rows is set-up for the round and stays out of the measured time.
        state.PauseTiming();
        ++round;
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        // Later than the stored time of 2026-03-01, and one minute later each round: round 1 is
        // 10:01, round 2 is 10:02. The minute rises up to round 59.
        const std::string time = QStringLiteral("2026-03-02T10:%1:00.000Z")
                                     .arg(round % 60, 2, 10, QLatin1Char('0'))
                                     .toStdString();
        for (const Row &row : f.rows) {
            auto json = SnapshotExport::portableSyncRow(QStringLiteral("vehicle_preoperationals"), row);
            json["updated_at"] = time;
            // The column holds JSON as text, so the one-note array is dumped to a string. The note
            // id joins round and record id, as in n1rec-00405, so no round repeats a note of an
            // earlier one.
            json["hse_notes_json"] =
                nlohmann::ordered_json::array(
                    {{{"id", "n" + std::to_string(round) + json["id"].get<std::string>()},
                      {"author_id", "hse"},
                      {"author_name", "HSE"},
                      {"recipient", "LEADER"},
                      {"message", "REVISAR"},
                      {"created_at", time}}})
                    .dump();
            rows.push_back(std::move(json));
        }
        const nlohmann::ordered_json snapshot = {
            {"tables", {{"vehicle_preoperationals", std::move(rows)}}}};
        state.ResumeTiming();
        const int applied = SnapshotMerge(f.store()).mergeRemoteSnapshot(snapshot);
        // Every row must be applied; otherwise the time would cover a merge that skipped part of
        // its work.
        if (applied != kRecords)
            state.SkipWithError("filas sin aplicar");
    }
}
// The count is fixed because each iteration changes the store. Registered last, so in a plain run
// the list benchmarks read the records before any notes are merged in.
BENCHMARK(BM_MergeIncomingNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}

