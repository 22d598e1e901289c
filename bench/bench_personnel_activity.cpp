// The personnel activity tab's candidate list over a large branch, and the
// worker shell's look-up of a person's temporary function among many
// programme lines (it runs at every build of the shell).

#include "bench_support.h"
#include "data/crews/personnel_activity_store.h"
#include "data/local_database.h"

#include <QDate>

#include <benchmark/benchmark.h>

namespace {

// The counts depend on each other. seed() puts odd user numbers up to 1999 into activities, so
// kWorkers has to stay at 2,000 or more, and the candidate benchmark expects exactly kWorkers rows
// back.
constexpr int kWorkers = 5000;
constexpr int kCrews = 250;
constexpr int kProgrammeLines = 50000;
constexpr int kDays = 50;

const QString kBranch = QStringLiteral("branch-1");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");

// Fills the store in one transaction, with each row written after the rows whose ids it names:
// branch, crews, people with their memberships, the order, activity groups, programmes and lines.
// Ids are built from counters, so a later loop can name user-7 or crew-3 without reading anything
// back.
void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    bench_support::insertCrewBranch(c, kBranch, kAt);
    bench_support::WorkerInsert user(c, QStringLiteral("company-1"));
    bench_support::CrewInsert crew(c, QStringLiteral("type-1"));
    bench_support::Insert member(c,
                                 QStringLiteral("INSERT INTO crew_memberships (id, crew_id, "
                                                "user_id, role_kind, effective_from, changed_by, "
                                                "created_at) VALUES (?, ?, ?, 'WORKER', ?, 'x', "
                                                "?)"));
    for (int i = 0; i < kCrews; ++i)
        crew.add(QStringLiteral("crew-%1").arg(i), kBranch, QStringLiteral("JEFE %1").arg(i), kAt);
    for (int i = 0; i < kWorkers; ++i) {
        const QString id = QStringLiteral("user-%1").arg(i);
        user.add(id, kBranch, QStringLiteral("PERSONA %1").arg(i), id, kAt);
        // Both i and kCrews are even here, so i % kCrews is even too: the 2,500 members go to the
        // 125 even-numbered crews, 20 in each. Person 252, for example, joins crew-2.
        if (i % 2 == 0) // half of the branch is in a crew
            member(
                {LocalDatabase::newId(), QStringLiteral("crew-%1").arg(i % kCrews), id, kAt, kAt});
    }
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, "
                             "title, status, created_at, created_by, updated_at, updated_by) "
                             "VALUES ('order-1', ?, 'OT-1', 'PREVENTIVE', 'RECORRIDO', "
                             "'ASSIGNED', ?, 'x', ?, 'x')"),
              {kBranch, kAt, kAt});
    bench_support::Insert group(c, QStringLiteral("INSERT INTO personnel_activity_groups (id, "
                                                  "branch_id, activity_type, name, work_order_id, "
                                                  "created_at, created_by, updated_at, updated_by) "
                                                  "VALUES (?, ?, 'APOYO_CLIENTE', 'APOYO', "
                                                  "'order-1', ?, 'x', ?, 'x')"));
    bench_support::Insert activityMember(c,
                                         QStringLiteral("INSERT INTO personnel_activity_members "
                                                        "(id, group_id, user_id, assigned_at, "
                                                        "assigned_by) VALUES (?, ?, ?, ?, 'x')"));
    for (int g = 0; g < 100; ++g) {
        const QString groupId = QStringLiteral("group-%1").arg(g);
        group({groupId, kBranch, kAt, kAt});
        // The formula yields only odd numbers, so the 1,000 activity members are people without a
        // crew. Group 0 takes user-1, user-3 and so on to user-19, and group 99 ends at user-1999;
        // no person is in two groups.
        for (int m = 0; m < 10; ++m)
            activityMember({LocalDatabase::newId(), groupId,
                            QStringLiteral("user-%1").arg(1 + 2 * (g * 10 + m)), kAt});
    }
    bench_support::Insert program(c,
                                  QStringLiteral("INSERT INTO daily_programs (id, branch_id, "
                                                 "program_date, status, created_by, "
                                                 "created_by_name, created_at, updated_at) "
                                                 "VALUES (?, ?, ?, 'PUBLISHED', 'x', 'X', ?, ?)"));
    // Days run from 25 before today to 24 after it, so program-25 is today's. The dates follow the
    // clock because the look-up under test concerns the current function.
    for (int d = 0; d < kDays; ++d)
        program({QStringLiteral("program-%1").arg(d), kBranch,
                 QDate::currentDate().addDays(d - kDays / 2).toString(Qt::ISODate), kAt, kAt});
    bench_support::Insert line(c,
                               QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                              "work_order_id, user_id, crew_type, crew_name, "
                                              "created_at) VALUES (?, ?, 'order-1', ?, "
                                              "'APOYO_CLIENTE', 'APOYO', ?)"));
    for (int i = 0; i < kProgrammeLines; ++i)
        line({LocalDatabase::newId(), QStringLiteral("program-%1").arg(i % kDays),
              QStringLiteral("user-%1").arg((i / kDays) % 2000), kAt});
    tx.commit();
    // Statistics for the query planner are gathered from the rows present, so this has to follow
    // the inserts.
    c.exec(QStringLiteral("ANALYZE"));
}

void BM_ActivityCandidates(benchmark::State &state)
{
    LocalDatabase &store = bench_support::seededStore(seed);
    for (auto _ : state) {
        const QList<Row> candidates =
            store.personnelActivities().searchPersonnelActivityCandidates(kBranch);
        // Every worker of the branch is expected, whether in a crew, in an activity or in neither.
        if (candidates.size() != kWorkers)
            state.SkipWithError("wrong candidate count");
        benchmark::DoNotOptimize(candidates);
    }
}
BENCHMARK(BM_ActivityCandidates)->Unit(benchmark::kMillisecond);

void BM_CurrentPersonnelFunction(benchmark::State &state)
{
    LocalDatabase &store = bench_support::seededStore(seed);
    for (auto _ : state) {
        // user-1 has no crew, but belongs to group-0 and has a programme line on all 50 days. An
        // empty result would mean that the time of a failed look-up is being reported, hence the
        // error below.
        const std::optional<Row> function =
            store.personnelActivities().getCurrentPersonnelFunctionForUser(
                QStringLiteral("user-1"));
        if (!function)
            state.SkipWithError("no function found");
        benchmark::DoNotOptimize(function);
    }
}
BENCHMARK(BM_CurrentPersonnelFunction)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
