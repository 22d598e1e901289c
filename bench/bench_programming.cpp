// The daily programme of a busy branch: preparing a day from 300 live work
// orders held by crews of four (1,200 people, with vehicles, support crews
// and personnel activities), and reading the entries of a 1,500-line day in a
// store that holds 1,000 programmes.

#include "bench_support.h"
#include "data/local_database.h"
#include "data/programming/programming_store.h"

#include <QDate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The first 1,200 lines of the read day (300 crews of four) are primary ones and the rest are
// support, so kReadLines must stay above kCrews * kCrewSize for the day to hold both kinds.
constexpr int kCrews = 300;
constexpr int kCrewSize = 4;
constexpr int kPrograms = 1000;
constexpr int kLinesPerOtherProgram = 20;
constexpr int kReadLines = 1500;

const QString kBranch = QStringLiteral("branch-1");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");
// This day lies inside the range of seeded programmes: it is 283 days after kReadDay, which makes
// it program-783. It therefore has a published programme with 20 primary lines before the first
// iteration.
const QString kPrepareDay = QStringLiteral("2031-03-11");
const QString kReadDay = QStringLiteral("2030-06-01");

// Member 0 is the leader throughout the fixture: driver of the crew's vehicle, leader of its work
// order and LEADER in its memberships.
QString userId(int crew, int member)
{
    return QStringLiteral("user-%1-%2").arg(crew).arg(member);
}

class Fixture
{
public:
    // The local static is built on the first call and shared by both benchmarks, so the seeding is
    // paid for once. Each benchmark calls this before its timed loop, which keeps the seeding out
    // of the measured time.
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    // Going through the fixture ensures that the store has been opened and seeded before the
    // instance is asked for.
    ProgrammingStore programs() { return LocalDatabase::instance().programming(); }

private:
    // Seeds everything in one transaction and sets the current user only after the commit. Each
    // statement is prepared once and then reset, bound and executed for every row; bindAll must
    // list its values in the order of the question marks, since the other columns are literals in
    // the SQL text.
    Fixture()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(m_dir.path());
        Connection &c = db.db();
        Transaction tx(c);
        bench_support::insertCompany(c, QStringLiteral("company-1"), QStringLiteral("ACME"), kAt);
        bench_support::insertBranch(c, kBranch, QStringLiteral("company-1"), QStringLiteral("NORTE"), kAt);
        c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('type-1', ?, "
                                 "'BÁSICA', ?, 'x', ?, 'x')"),
                  {kBranch, kAt, kAt});
        Statement user(c, QStringLiteral("INSERT INTO users (id, company_id, branch_id, role, "
                                         "full_name, username, created_at, created_by, updated_at, "
                                         "updated_by) VALUES (?, 'company-1', ?, 'WORKER', ?, ?, "
                                         "?, 'x', ?, 'x')"));
        Statement crew(c, QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, "
                                         "vehicle_item_id, driver_user_id, created_at, created_by, "
                                         "updated_at, updated_by) VALUES (?, ?, 'type-1', ?, ?, ?, "
                                         "?, 'x', ?, 'x')"));
        Statement vehicle(c, QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, "
                                            "type, name, code, status, created_at, created_by, "
                                            "updated_at, updated_by) VALUES (?, ?, 'VEHICLE', "
                                            "'CAMIONETA', ?, 'AVAILABLE', ?, 'x', ?, 'x')"));
        Statement member(c, QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                           "role_kind, effective_from, changed_by, created_at) "
                                           "VALUES (?, ?, ?, ?, ?, 'x', ?)"));
        Statement order(c, QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                          "official_number, type, title, status, crew_id, "
                                          "leader_user_id, created_at, created_by, updated_at, "
                                          "updated_by) VALUES (?, ?, ?, ?, 'PREVENTIVE', "
                                          "'TRABAJO', ?, ?, ?, ?, 'x', ?, 'x')"));
        Statement orderMember(c, QStringLiteral("INSERT INTO work_order_members (id, "
                                                "work_order_id, user_id, is_leader, is_active, "
                                                "assigned_at, assigned_by) VALUES (?, ?, ?, ?, 1, "
                                                "?, 'x')"));
        // One pass makes a complete crew. Its people and vehicle come first because the crew row
        // names both the vehicle and the driver; the order follows because it names the crew, and
        // the memberships come last because they name the crew, the order and the people.
        for (int i = 0; i < kCrews; ++i) {
            const QString crewId = QStringLiteral("crew-%1").arg(i);
            const QString vehicleId = QStringLiteral("vehicle-%1").arg(i);
            const QString orderId = QStringLiteral("order-%1").arg(i);
            for (int m = 0; m < kCrewSize; ++m) {
                user.reset();
                user.bindAll({userId(i, m), kBranch, QStringLiteral("PERSONA %1 %2").arg(i).arg(m),
                              userId(i, m), kAt, kAt});
                user.execute();
            }
            vehicle.reset();
            vehicle.bindAll({vehicleId, kBranch, QStringLiteral("ABC%1").arg(i), kAt, kAt});
            vehicle.execute();
            crew.reset();
            crew.bindAll({crewId, kBranch, QStringLiteral("JEFE %1").arg(i), vehicleId,
                          userId(i, 0), kAt, kAt});
            crew.execute();
            order.reset();
            // Every third order is in progress and the others are assigned, giving 100 and 200.
            // The line count checked after BM_PrepareBusyDay is that of all 300 crews, so it
            // covers both statuses.
            order.bindAll({orderId, kBranch, QStringLiteral("OT-%1").arg(i),
                           QString::number(100000 + i),
                           i % 3 == 0 ? QStringLiteral("IN_PROGRESS") : QStringLiteral("ASSIGNED"),
                           crewId, userId(i, 0), kAt, kAt});
            order.execute();
            // Each person is written twice, as a member of the crew and as an active member of the
            // crew's order, with the leader marked in both places.
            for (int m = 0; m < kCrewSize; ++m) {
                member.reset();
                member.bindAll({LocalDatabase::newId(), crewId, userId(i, m),
                                m == 0 ? QStringLiteral("LEADER") : QStringLiteral("WORKER"), kAt,
                                kAt});
                member.execute();
                orderMember.reset();
                orderMember.bindAll(
                    {LocalDatabase::newId(), orderId, userId(i, m), m == 0 ? 1 : 0, kAt});
                orderMember.execute();
            }
        }

        // A thousand programmes of other days, and the day that is read.
        Statement program(c, QStringLiteral("INSERT INTO daily_programs (id, branch_id, "
                                            "program_date, status, created_by, created_by_name, "
                                            "created_at, updated_at) VALUES (?, ?, ?, 'PUBLISHED', "
                                            "'x', 'X', ?, ?)"));
        Statement line(c, QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                         "work_order_id, user_id, crew_type, crew_name, "
                                         "vehicle_item_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
                                         "?)"));
        // Starting 500 days earlier puts kReadDay at p = 500. The days are consecutive, so exactly
        // one programme matches it in the comparison below.
        const QDate first = QDate::fromString(kReadDay, Qt::ISODate).addDays(-kPrograms / 2);
        for (int p = 0; p < kPrograms; ++p) {
            const QString day = first.addDays(p).toString(Qt::ISODate);
            const QString programId = QStringLiteral("program-%1").arg(p);
            program.reset();
            program.bindAll({programId, kBranch, day, kAt, kAt});
            program.execute();
            // The read day gets 1,500 lines and each of the other 999 days gets 20, which makes
            // 21,480 rows for the read to select from.
            const int lines = day == kReadDay ? kReadLines : kLinesPerOtherProgram;
            for (int n = 0; n < lines; ++n) {
                const int crewIndex = (n / kCrewSize) % kCrews;
                const int m = n % kCrewSize;
                const bool support = n >= kCrews * kCrewSize;
                line.reset();
                line.bindAll({LocalDatabase::newId(), programId,
                              QStringLiteral("order-%1").arg(support ? (crewIndex + 1) % kCrews
                                                                     : crewIndex),
                              userId(crewIndex, m),
                              support ? QStringLiteral("SUPPORT") : QStringLiteral("PRIMARY"),
                              support ? QStringLiteral("APOYO %1").arg(crewIndex)
                                      : QStringLiteral("JEFE %1").arg(crewIndex),
                              QStringLiteral("vehicle-%1").arg(crewIndex), kAt});
                line.execute();
            }
        }
        tx.commit();
        // The store calls in the benchmarks pass no user, so the current one has to be set before
        // either of them runs.
        AppUser admin;
        admin.id = QStringLiteral("local-super-admin");
        admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        admin.role = QStringLiteral("SUPER_ADMIN");
        db.setCurrentUser(admin);
    }

    // Holds the database files. As a member it is ready before the constructor body asks for its
    // path, and it removes the directory when the static fixture is destroyed, after main has
    // returned.
    QTemporaryDir m_dir;
};

// Every iteration rebuilds the same day: the programme row is reused, its
// normal lines are replaced.
void BM_PrepareBusyDay(benchmark::State &state)
{
    Fixture &fixture = Fixture::get();
    for (auto _ : state) {
        const QString id = fixture.programs().prepareDailyProgram(kBranch, kPrepareDay);
        benchmark::DoNotOptimize(id);
    }
    // Counted once, after the loop and outside the measured time. If an iteration added lines
    // instead of replacing them, the total would grow beyond 1,200 and the check would report it.
    // The date alone identifies the programme, because the fixture makes programmes for one branch
    // only.
    const qint64 lines =
        LocalDatabase::instance()
            .db()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM daily_program_entries e JOIN "
                                   "daily_programs p ON p.id = e.program_id WHERE "
                                   "p.program_date = ?"),
                    {kPrepareDay})
            .toLongLong();
    if (lines != kCrews * kCrewSize)
        state.SkipWithError("wrong line count");
}
BENCHMARK(BM_PrepareBusyDay)->Unit(benchmark::kMillisecond);

void BM_ProgramEntriesOfADay(benchmark::State &state)
{
    Fixture &fixture = Fixture::get();
    for (auto _ : state) {
        const QList<ProgramEntry> entries =
            fixture.programs().getProgramEntries(kBranch, kReadDay, false);
        // Primary and support lines are both expected, 1,200 and 300 of them, so a read that
        // dropped either kind would be reported as an error and not as a faster time.
        if (entries.size() != kReadLines)
            state.SkipWithError("wrong entry count");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_ProgramEntriesOfADay)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
