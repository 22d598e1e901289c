// The daily programme's count of required tasks nobody programmed covers: a
// programme of 100 work orders with 10 people each, a branch catalog of 300
// tasks, each order requiring 6 of them and each person covering 20, over the
// realistic data set (10,000 users, 20,000 work orders). Also the coverage of
// one order for its 10 people.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/local_database.h"
#include "data/workforce/covered_task_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times two coverage queries against one store shared by both benchmarks. The first call to
// Fixture::get() builds the fixture, which opens the database in a temporary directory and adds
// its own rows on top of the generated data set. Those rows are tied together by arithmetic on the
// numbers in their ids, so the sizes below, the strides 7, 70 and 17 in the constructor and the
// ids returned by the accessors have to change together.
constexpr int kOrders = 100;
constexpr int kPeoplePerOrder = 10;
constexpr int kTasks = 300;
constexpr int kRequiredPerOrder = 6;
// With 20 tasks a person, the ten windows of order 0 end at task 9 * 7 + 19 = 82, short of its
// last required task, 85. From 23 tasks a person on they would reach it, and no order would miss a
// task.
constexpr int kCoveredPerPerson = 20;

const QString kBranch = QStringLiteral("br-0");
const QString kProgram = QStringLiteral("coverage-program");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");

class Fixture
{
public:
    static Fixture &get()
    {
        // Built on the first call and kept until the process exits, so both benchmarks query the
        // same rows.
        static Fixture fixture;
        return fixture;
    }
    LocalDatabase &store() { return LocalDatabase::instance(); }
    QString firstOrder() const { return QStringLiteral("cov-wo-0"); }
    QStringList firstOrderPeople() const
    {
        // The programme entries put people 0 to 9 on order 0, so this list has to follow the same
        // numbering.
        QStringList people;
        for (int p = 0; p < kPeoplePerOrder; ++p)
            people.append(QStringLiteral("cov-us-%1").arg(p));
        return people;
    }

private:
    Fixture()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(m_dir.path());
        Connection &c = db.db();
        // The inserts below use branch br-0 and company co-0 without creating them, so the data
        // set has to be in place first.
        bench_data::populate(c, bench_data::DataSet{});
        // One transaction takes in the 23,001 rows added below, so they are committed together
        // rather than one by one.
        Transaction tx(c);
        bench_data::insertMany(
            c,
            QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                           "created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"),
            kTasks, [](int i) -> QVariantList {
                return {QStringLiteral("cov-task-%1").arg(i), kBranch,
                        QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                        QStringLiteral("TAREA %1").arg(i), kAt, kAt};
            });
        bench_data::insertMany(
            c,
            QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                           "role, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, 'co-0', ?, ?, ?, 'WORKER', ?, 'x', ?, 'x')"),
            kOrders * kPeoplePerOrder, [](int i) -> QVariantList {
                return {QStringLiteral("cov-us-%1").arg(i), kBranch,
                        QStringLiteral("PERSONA %1").arg(i), QStringLiteral("cov%1").arg(i), kAt,
                        kAt};
            });
        bench_data::insertMany(
            c,
            QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                           "official_number, type, title, status, created_at, created_by, "
                           "updated_at, updated_by) VALUES (?, ?, ?, ?, 'CORRECTIVO', 'OT', "
                           "'IN_PROGRESS', ?, 'x', ?, 'x')"),
            kOrders, [](int i) -> QVariantList {
                return {QStringLiteral("cov-wo-%1").arg(i), kBranch,
                        QStringLiteral("COV-%1").arg(i), QStringLiteral("N-COV-%1").arg(i), kAt,
                        kAt};
            });
        // Each person covers 20 tasks in a window that moves with the person,
        // each order requires 6 tasks in a window that moves with the order: the
        // people of an order cover all but the last of its tasks.
        bench_data::insertMany(
            c,
            QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, user_id, task_id, "
                           "created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"),
            kOrders * kPeoplePerOrder * kCoveredPerPerson, [](int i) -> QVariantList {
                const int person = i / kCoveredPerPerson;
                // Row 45 is person 2 with offset 5, which gives task 2 * 7 + 5 = 19. The window
                // wraps at the end of the catalog: person 42 covers 294 to 299 and then 0 to 13.
                // Twenty consecutive tasks out of 300 cannot repeat, so no person gets a task
                // twice.
                const int task = (person * 7 + i % kCoveredPerPerson) % kTasks;
                return {QStringLiteral("cov-wct-%1").arg(i), kBranch,
                        QStringLiteral("cov-us-%1").arg(person),
                        QStringLiteral("cov-task-%1").arg(task), kAt, kAt};
            });
        bench_data::insertMany(
            c,
            QStringLiteral("INSERT INTO work_order_required_tasks (id, branch_id, work_order_id, "
                           "task_id, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"),
            kOrders * kRequiredPerOrder, [](int i) -> QVariantList {
                const int order = i / kRequiredPerOrder;
                // The 70 is 10 people times the stride of 7 above, so an order's tasks start where
                // its first person's window starts. Order 4 requires 280, 297, 14, 31, 48 and 65;
                // its people, 40 to 49, cover 280 to 299 and 0 to 62, which leaves 65 uncovered.
                const int task = (order * 70 + (i % kRequiredPerOrder) * 17) % kTasks;
                return {QStringLiteral("cov-req-%1").arg(i), kBranch,
                        QStringLiteral("cov-wo-%1").arg(order),
                        QStringLiteral("cov-task-%1").arg(task), kAt, kAt};
            });
        c.execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                 "created_by, created_by_name, created_at, updated_at) "
                                 "VALUES (?, ?, '2027-06-15', 'PUBLISHED', 'x', 'X', ?, ?)"),
                  {kProgram, kBranch, kAt, kAt});
        bench_data::insertMany(
            c,
            QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                           "user_id, created_at) VALUES (?, ?, ?, ?, ?)"),
            kOrders * kPeoplePerOrder, [](int i) -> QVariantList {
                // Integer division puts ten consecutive people on an order: entry 25 is person 25
                // on order 2. Each person has one entry.
                return {QStringLiteral("cov-entry-%1").arg(i), kProgram,
                        QStringLiteral("cov-wo-%1").arg(i / kPeoplePerOrder),
                        QStringLiteral("cov-us-%1").arg(i), kAt};
            });
        tx.commit();
        // Run after the commit, so the planner's statistics describe the rows the benchmarks will
        // query.
        c.exec(QStringLiteral("ANALYZE"));
    }

    // Initialised before the constructor body, which needs its path. The directory is removed when
    // the static fixture is destroyed, after main has returned.
    QTemporaryDir m_dir;
};

void BM_MissingCoverageCountOfAProgramme(benchmark::State &state)
{
    // Fetched ahead of the loop, so the seeding done by a first call is not timed.
    Fixture &fixture = Fixture::get();
    int missing = 0;
    for (auto _ : state) {
        // The result outlives the loop because the counter below reports it. The seeding leaves
        // 100 pairs of order and task uncovered, one per order.
        missing = fixture.store().coveredTasks().getMissingTaskCoverageCountForProgram(kProgram);
        benchmark::DoNotOptimize(missing);
    }
    state.counters["missing"] = missing;
}
BENCHMARK(BM_MissingCoverageCountOfAProgramme)->Unit(benchmark::kMillisecond);

void BM_CoverageOfOneWorkOrder(benchmark::State &state)
{
    Fixture &fixture = Fixture::get();
    // The order and its people are prepared here so that formatting their ids stays out of the
    // measured time.
    const QString order = fixture.firstOrder();
    const QStringList people = fixture.firstOrderPeople();
    for (auto _ : state) {
        const QList<TaskCoverage> coverage =
            fixture.store().coveredTasks().getTaskCoverageForWorkOrder(order, people);
        benchmark::DoNotOptimize(coverage);
    }
}
BENCHMARK(BM_CoverageOfOneWorkOrder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The store's files lie in the fixture's temporary directory, so the store has to be closed
    // before that directory goes.
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
