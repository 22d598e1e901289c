// The chat page's first work for a section administrator on a year of one
// branch: the thread of every order of the branch made sure of (created with
// its members where missing, its title and members brought up to date where
// present), as the page's worker does it, in one call. First on a fresh copy
// of the store (about 4,800 threads to make), then again with nothing left
// to change.

#include "bench_support.h"
#include "bench_year_store.h"
#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/workorders/work_order_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QStringList branchOrderIds(LocalDatabase &db, const QString &branchId)
{
    QStringList ids;
    for (const WorkOrder &order : db.workOrders().getWorkOrders(branchId))
        ids.append(order.id);
    return ids;
}

void signInAdministrator(LocalDatabase &db, const bench_year::YearStore &year)
{
    db.auth().getActiveUserById(year.sectionAdminId, true);
}

void BM_SectionAdministratorThreadsOnAFreshYear(benchmark::State &state)
{
    QTemporaryDir folder;
    qint64 threads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bench_year::YearStore year = bench_year::openYearStore(folder.path());
        LocalDatabase &db = LocalDatabase::instance();
        signInAdministrator(db, year);
        const QStringList ids = branchOrderIds(db, year.branchId);
        state.ResumeTiming();
        db.chat().ensureWorkOrderThreads(ids);
        state.PauseTiming();
        threads = db.db().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toLongLong();
        LocalDatabase::resetForTesting();
        state.ResumeTiming();
    }
    state.counters["threads"] = double(threads);
}
BENCHMARK(BM_SectionAdministratorThreadsOnAFreshYear)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SectionAdministratorThreadsWithNothingToChange(benchmark::State &state)
{
    QTemporaryDir folder;
    const bench_year::YearStore year = bench_year::openYearStore(folder.path());
    LocalDatabase &db = LocalDatabase::instance();
    signInAdministrator(db, year);
    const QStringList ids = branchOrderIds(db, year.branchId);
    db.chat().ensureWorkOrderThreads(ids);
    for (auto _ : state)
        db.chat().ensureWorkOrderThreads(ids);
    state.counters["orders"] = double(ids.size());
}
BENCHMARK(BM_SectionAdministratorThreadsWithNothingToChange)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
