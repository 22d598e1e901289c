// The crews page's list (every active crew of a branch with its members and
// current order) and one member change on a busy crew: the crew is copied
// onto its open orders and their programme lines of the coming week.

#include "bench_support.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"

#include <QDate>

#include <benchmark/benchmark.h>

namespace {

// Times two operations of the crew store on one seeded branch: reading all its crews, and
// replacing one member of its busiest crew. seed() gives crew 0 fifty orders and puts each of its
// members on each of those orders in seven daily programmes, so a change there touches many rows.
// The member change swaps the same two people back and forth, so every second iteration undoes the
// one before. userId() builds the ids both for seed() and for the change, which keeps them equal.
constexpr int kCrews = 200;
constexpr int kMembersPerCrew = 10;
constexpr int kOrders = 4000;
constexpr int kBusyOrders = 50;
constexpr int kProgrammeDays = 7;

const QString kBranch = QStringLiteral("branch-1");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");

QString userId(int crew, int member)
{
    return QStringLiteral("user-%1-%2").arg(crew).arg(member);
}

void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    bench_support::insertCrewBranch(c, kBranch, kAt);
    // The slots add up to the crew size: one leader and kMembersPerCrew - 1 workers, nine here,
    // like the members inserted below. The three values fill the placeholders in order: the first
    // slot's time, then the second slot's quantity and time.
    c.execute(QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, quantity, "
                             "created_at) VALUES ('slot-l', 'type-1', 'LEADER', 1, ?), "
                             "('slot-w', 'type-1', 'WORKER', ?, ?)"),
              {kAt, kMembersPerCrew - 1, kAt});
    bench_support::WorkerInsert user(c, QStringLiteral("company-1"));
    bench_support::CrewInsert crew(c, QStringLiteral("type-1"));
    bench_support::Insert member(c,
                                 QStringLiteral("INSERT INTO crew_memberships (id, crew_id, "
                                                "user_id, role_kind, effective_from, changed_by, "
                                                "created_at) VALUES (?, ?, ?, ?, ?, 'x', ?)"));
    // The id doubles as the username, so usernames are as distinct as the ids.
    const auto addUser = [&](const QString &id, const QString &name) {
        user.add(id, kBranch, name, id, kAt);
    };
    for (int i = 0; i < kCrews; ++i) {
        const QString crewId = QStringLiteral("crew-%1").arg(i, 3, 10, QLatin1Char('0'));
        crew.add(crewId, kBranch, QStringLiteral("JEFE %1").arg(i), kAt);
        for (int m = 0; m < kMembersPerCrew; ++m) {
            addUser(userId(i, m), QStringLiteral("PERSONA %1 %2").arg(i).arg(m));
            member({LocalDatabase::newId(), crewId, userId(i, m),
                    m == 0 ? QStringLiteral("LEADER") : QStringLiteral("WORKER"), kAt, kAt});
        }
    }
    // This person gets no membership, which leaves them free to be swapped into the busy crew
    // later.
    addUser(QStringLiteral("spare"), QStringLiteral("PERSONA LIBRE"));

    bench_support::Insert order(c, QStringLiteral("INSERT INTO work_orders (id, branch_id, "
                                                  "internal_code, type, title, status, crew_id, "
                                                  "created_at, created_by, updated_at, updated_by) "
                                                  "VALUES (?, ?, ?, 'PREVENTIVE', 'TRABAJO', ?, ?, "
                                                  "?, 'x', ?, 'x')"));
    // Orders 0 to 49 go to crew 0. For the others, 1 + i % 199 gives crews 1 to 199 and cannot
    // give 0: order 50 goes to crew 51, order 198 to crew 199, order 199 to crew 1. Those crews
    // end up with 19 or 20 orders each.
    for (int i = 0; i < kOrders; ++i) {
        // Crew 0 holds the busy orders; the rest spread over the others.
        const int holder = i < kBusyOrders ? 0 : 1 + i % (kCrews - 1);
        order({QStringLiteral("order-%1").arg(i), kBranch, QStringLiteral("OT-%1").arg(i),
               i % 3 == 0 ? QStringLiteral("IN_PROGRESS") : QStringLiteral("ASSIGNED"),
               QStringLiteral("crew-%1").arg(holder, 3, 10, QLatin1Char('0')), kAt, kAt});
    }
    bench_support::Insert program(c,
                                  QStringLiteral("INSERT INTO daily_programs (id, branch_id, "
                                                 "program_date, status, created_by, "
                                                 "created_by_name, created_at, updated_at) "
                                                 "VALUES (?, ?, ?, 'PUBLISHED', 'x', 'X', ?, ?)"));
    bench_support::Insert line(c,
                               QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                              "work_order_id, user_id, crew_type, crew_name, "
                                              "created_at) VALUES (?, ?, ?, ?, 'PRIMARY', "
                                              "'JEFE 0', ?)"));
    for (int day = 0; day < kProgrammeDays; ++day) {
        const QString programId = QStringLiteral("program-%1").arg(day);
        // The dates count from the day of the run, so the programmes cover that day and the six
        // after it whenever the benchmark is started; fixed dates would slip into the past.
        program({programId, kBranch, QDate::currentDate().addDays(day).toString(Qt::ISODate), kAt,
                 kAt});
        // 50 orders times 10 members make 500 lines a day, 3,500 in all, every one of them for
        // crew 0.
        for (int o = 0; o < kBusyOrders; ++o) {
            for (int m = 0; m < kMembersPerCrew; ++m)
                line({LocalDatabase::newId(), programId, QStringLiteral("order-%1").arg(o),
                      userId(0, m), kAt});
        }
    }
    tx.commit();
    AppUser admin;
    admin.id = QStringLiteral("local-super-admin");
    admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
    admin.role = QStringLiteral("SUPER_ADMIN");
    db.setCurrentUser(admin);
}

void BM_GetCrews(benchmark::State &state)
{
    LocalDatabase &store = bench_support::seededStore(seed);
    for (auto _ : state) {
        const QList<CrewSummary> crews = store.crews().getCrews(kBranch);
        // A replacement changes who is in a crew, not how many crews there are, so this check
        // holds in whichever order the two benchmarks run. A wrong count marks the run as an
        // error.
        if (crews.size() != kCrews)
            state.SkipWithError("wrong crew count");
        benchmark::DoNotOptimize(crews);
    }
}
BENCHMARK(BM_GetCrews)->Unit(benchmark::kMillisecond);

// One worker of the busy crew is replaced by the spare person and back again,
// so every iteration is one change with the same amount of work.
void BM_MemberChangeOnBusyCrew(benchmark::State &state)
{
    LocalDatabase &store = bench_support::seededStore(seed);
    static bool out = false; // the store keeps the last change across runs
    for (auto _ : state) {
        CrewMemberChange change;
        change.action = QStringLiteral("REPLACE");
        change.crewId = QStringLiteral("crew-000");
        // With out false, user-0-1 leaves and spare comes in; with out true, the reverse. After a
        // run of 3 iterations out is true, so the next run starts by replacing spare, who is then
        // in the crew. user-0-1 was seeded as a worker, so the leader, user-0-0, keeps the crew.
        change.currentUserId = out ? QStringLiteral("spare") : userId(0, 1);
        change.proposedUserId = out ? userId(0, 1) : QStringLiteral("spare");
        store.crews().changeCrewMember(change, true);
        out = !out;
    }
}
BENCHMARK(BM_MemberChangeOnBusyCrew)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
