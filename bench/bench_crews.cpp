// The crews page's list (every active crew of a branch with its members and
// current order) and one member change on a busy crew: the crew is copied
// onto its open orders and their programme lines of the coming week.

#include "bench_support.h"
#include "data/crew_store.h"
#include "data/local_database.h"

#include <QDate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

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

class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    LocalDatabase &store() { return LocalDatabase::instance(); }

private:
    Fixture()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(m_dir.path());
        Connection &c = db.db();
        Transaction tx(c);
        c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('company-1', 'ACME', ?, 'x', ?, "
                                 "'x')"),
                  {kAt, kAt});
        c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES (?, 'company-1', "
                                 "'NORTE', ?, 'x', ?, 'x')"),
                  {kBranch, kAt, kAt});
        c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('type-1', ?, "
                                 "'BÁSICA', ?, 'x', ?, 'x')"),
                  {kBranch, kAt, kAt});
        c.execute(QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, quantity, "
                                 "created_at) VALUES ('slot-l', 'type-1', 'LEADER', 1, ?), "
                                 "('slot-w', 'type-1', 'WORKER', ?, ?)"),
                  {kAt, kMembersPerCrew - 1, kAt});
        Statement user(c, QStringLiteral("INSERT INTO users (id, company_id, branch_id, role, "
                                         "full_name, username, created_at, created_by, updated_at, "
                                         "updated_by) VALUES (?, 'company-1', ?, 'WORKER', ?, ?, "
                                         "?, 'x', ?, 'x')"));
        Statement crew(c, QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, "
                                         "created_at, created_by, updated_at, updated_by) VALUES "
                                         "(?, ?, 'type-1', ?, ?, 'x', ?, 'x')"));
        Statement member(c, QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                           "role_kind, effective_from, changed_by, created_at) "
                                           "VALUES (?, ?, ?, ?, ?, 'x', ?)"));
        const auto addUser = [&](const QString &id, const QString &name) {
            user.reset();
            user.bindAll({id, kBranch, name, id, kAt, kAt});
            user.execute();
        };
        for (int i = 0; i < kCrews; ++i) {
            const QString crewId = QStringLiteral("crew-%1").arg(i, 3, 10, QLatin1Char('0'));
            crew.reset();
            crew.bindAll({crewId, kBranch, QStringLiteral("JEFE %1").arg(i), kAt, kAt});
            crew.execute();
            for (int m = 0; m < kMembersPerCrew; ++m) {
                addUser(userId(i, m), QStringLiteral("PERSONA %1 %2").arg(i).arg(m));
                member.reset();
                member.bindAll({LocalDatabase::newId(), crewId, userId(i, m),
                                m == 0 ? QStringLiteral("LEADER") : QStringLiteral("WORKER"), kAt,
                                kAt});
                member.execute();
            }
        }
        addUser(QStringLiteral("spare"), QStringLiteral("PERSONA LIBRE"));

        Statement order(c, QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                          "type, title, status, crew_id, created_at, created_by, "
                                          "updated_at, updated_by) VALUES (?, ?, ?, 'PREVENTIVE', "
                                          "'TRABAJO', ?, ?, ?, 'x', ?, 'x')"));
        for (int i = 0; i < kOrders; ++i) {
            // Crew 0 holds the busy orders; the rest spread over the others.
            const int holder = i < kBusyOrders ? 0 : 1 + i % (kCrews - 1);
            order.reset();
            order.bindAll({QStringLiteral("order-%1").arg(i), kBranch,
                           QStringLiteral("OT-%1").arg(i),
                           i % 3 == 0 ? QStringLiteral("IN_PROGRESS") : QStringLiteral("ASSIGNED"),
                           QStringLiteral("crew-%1").arg(holder, 3, 10, QLatin1Char('0')), kAt,
                           kAt});
            order.execute();
        }
        Statement program(c, QStringLiteral("INSERT INTO daily_programs (id, branch_id, "
                                            "program_date, status, created_by, created_by_name, "
                                            "created_at, updated_at) VALUES (?, ?, ?, 'PUBLISHED', "
                                            "'x', 'X', ?, ?)"));
        Statement line(c, QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                         "work_order_id, user_id, crew_type, crew_name, "
                                         "created_at) VALUES (?, ?, ?, ?, 'PRIMARY', 'JEFE 0', ?)"));
        for (int day = 0; day < kProgrammeDays; ++day) {
            const QString programId = QStringLiteral("program-%1").arg(day);
            program.reset();
            program.bindAll({programId, kBranch,
                             QDate::currentDate().addDays(day).toString(Qt::ISODate), kAt, kAt});
            program.execute();
            for (int o = 0; o < kBusyOrders; ++o) {
                for (int m = 0; m < kMembersPerCrew; ++m) {
                    line.reset();
                    line.bindAll({LocalDatabase::newId(), programId, QStringLiteral("order-%1").arg(o),
                                  userId(0, m), kAt});
                    line.execute();
                }
            }
        }
        tx.commit();
        AppUser admin;
        admin.id = QStringLiteral("local-super-admin");
        admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        admin.role = QStringLiteral("SUPER_ADMIN");
        db.setCurrentUser(admin);
    }

    QTemporaryDir m_dir;
};

void BM_GetCrews(benchmark::State &state)
{
    Fixture &fixture = Fixture::get();
    for (auto _ : state) {
        const QList<CrewSummary> crews = fixture.store().crews().getCrews(kBranch);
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
    Fixture &fixture = Fixture::get();
    static bool out = false; // the store keeps the last change across runs
    for (auto _ : state) {
        CrewMemberChange change;
        change.action = QStringLiteral("REPLACE");
        change.crewId = QStringLiteral("crew-000");
        change.currentUserId = out ? QStringLiteral("spare") : userId(0, 1);
        change.proposedUserId = out ? userId(0, 1) : QStringLiteral("spare");
        fixture.store().crews().changeCrewMember(change, true);
        out = !out;
    }
}
BENCHMARK(BM_MemberChangeOnBusyCrew)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
