// Merging a 49,999-row snapshot into an empty store and into a store that
// already holds the same rows, next to a raw SQLite bulk insert of the same
// rows in one transaction with one prepared statement.

#include "bench_support.h"
#include "data/local_database.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/sync_tables.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The most new rows one plain merge may add (MergeRowLimits::kMaxNewRows) less one.
constexpr int kRows = 49999;

// Audit rows: a wide table with no foreign keys, the largest table of a real copy.
nlohmann::ordered_json makeSnapshot()
{
    return bench_support::auditRowsSnapshot("audit-", kRows, "SYNCED");
}

// One store and one snapshot for all the benchmarks, built on first use and outside their timing.
// The rows left in the store pass from one benchmark to the next, so each sets up its own start.
class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    LocalDatabase &store() { return LocalDatabase::instance(); }
    const nlohmann::ordered_json &snapshot() const { return m_snapshot; }
    // This one table is enough, as the snapshot's other tables are empty.
    void clear() { store().db().exec(QStringLiteral("DELETE FROM audit_logs")); }

private:
    Fixture()
        : m_snapshot(makeSnapshot())
    {
        LocalDatabase::openForTesting(m_dir.path());
    }
    QTemporaryDir m_dir;
    nlohmann::ordered_json m_snapshot;
};

void BM_MergeIntoEmptyStore(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    for (auto _ : state) {
        // Every iteration needs an empty table again; the pause keeps the DELETE out of the
        // result.
        state.PauseTiming();
        f.clear();
        state.ResumeTiming();
        const int applied = SnapshotMerge(f.store()).mergeRemoteSnapshot(f.snapshot());
        benchmark::DoNotOptimize(applied);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MergeIntoEmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeIntoStoreWithSameRows(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    f.clear();
    // This first merge is not timed. It puts the rows in place, so that each timed merge meets all
    // 49,999 of them.
    SnapshotMerge(f.store()).mergeRemoteSnapshot(f.snapshot());
    for (auto _ : state) {
        const int applied = SnapshotMerge(f.store()).mergeRemoteSnapshot(f.snapshot());
        benchmark::DoNotOptimize(applied);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MergeIntoStoreWithSameRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts like BM_MergeIntoStoreWithSameRows and differs only in the `true` passed to the timed
// merge.
void BM_CanonicalMergeOverSameRows(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    f.clear();
    SnapshotMerge(f.store()).mergeRemoteSnapshot(f.snapshot());
    for (auto _ : state) {
        const int applied = SnapshotMerge(f.store()).mergeRemoteSnapshot(f.snapshot(), true);
        benchmark::DoNotOptimize(applied);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CanonicalMergeOverSameRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSqliteBulkInsert(benchmark::State &state)
{
    Fixture &f = Fixture::get();
    const auto &rows = f.snapshot()["tables"]["audit_logs"];
    for (auto _ : state) {
        state.PauseTiming();
        f.clear();
        state.ResumeTiming();
        Connection &sql = f.store().db();
        // The transaction, the preparing of the statement and the commit all lie within the timed
        // part.
        Transaction tx(sql);
        Statement insert(sql, QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, "
                                             "actor_name, action, entity_type, entity_id, "
                                             "description, previous_value, new_value, created_at, "
                                             "sync_status) VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
        for (const auto &row : rows) {
            insert.reset();
            int index = 1;
            // Values are bound by position, not by name. This works because ordered_json keeps the
            // order in which auditRowsSnapshot() adds the keys, the same as the column list above:
            // "id" is parameter 1 and "sync_status" parameter 11. A key added or moved there needs
            // the same change in the INSERT.
            for (auto it = row.begin(); it != row.end(); ++it)
                insert.bind(index++, syncJsonToValue(it.value()));
            insert.execute();
        }
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSqliteBulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
