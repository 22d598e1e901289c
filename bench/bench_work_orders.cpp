// Work-order reads of the pages over the realistic data set: the executing
// orders of the admin home, a worker's orders and his place in one, a large
// branch's order list, and an approver's operation feed over 10,000 daily
// reports.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/local_database.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/operation_feed_store.h"
#include "data/workorders/work_order_store.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

using namespace bench_data;

// The data set, plus 4,000 more orders in branch br-0 (5,000 in all), 10,000
// released daily reports of that branch and its section administrator us-0.
class WorkOrderStoreData
{
public:
    // The benchmarks call this for its side effect and ignore the result: the first call opens and
    // fills the store, which they then reach through LocalDatabase::instance(). Each of them makes
    // the call, so any one can run alone under a filter.
    static WorkOrderStoreData &instance()
    {
        static WorkOrderStoreData data;
        return data;
    }

private:
    WorkOrderStoreData()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(m_dir.path());
        Connection &c = db.db();
        // The base rows come first, because the inserts and the update below refer to its branch
        // br-0 and its users.
        populate(c, DataSet{});
        Transaction tx(c);
        insertMany(c,
                   QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, "
                                  "title, status, created_at, created_by, updated_at, updated_by) "
                                  "VALUES (?, 'br-0', ?, 'PREVENTIVE', 'EXTRA', ?, ?, 'x', ?, 'x')"),
                   4000, [](int i) -> QVariantList {
                       // Every third order, from wx-0 on, is IN_PROGRESS, 1,334 in all; the other
                       // 2,666 are ASSIGNED.
                       return {QStringLiteral("wx-%1").arg(i), QStringLiteral("OTX-%1").arg(i),
                               i % 3 ? QStringLiteral("ASSIGNED") : QStringLiteral("IN_PROGRESS"),
                               stamp(i), stamp(i)};
                   });
        // Changes a user of the data set instead of adding one; the approver benchmark reads the
        // feed as this user.
        c.execute(QStringLiteral("UPDATE users SET role = 'SECTION_ADMIN' WHERE id = 'us-0'"));
        // All 10,000 revisions share this text, so us-20, the leader, and us-40 are listed in
        // every report. The worker benchmark reads the feed as us-40.
        const QString content = QStringLiteral(
            "{\"order_label\":\"OT 1\",\"activity\":\"A\",\"location\":\"\",\"notes\":\"\","
            "\"people\":[{\"user_id\":\"us-20\",\"name\":\"T\",\"identity\":\"1\",\"role\":\"R\","
            "\"start\":\"07:00\",\"end\":\"16:00\",\"break_minutes\":0,\"is_leader\":true,"
            "\"crew\":\"CUADRILLA PRINCIPAL\",\"token\":\"t\"},{\"user_id\":\"us-40\","
            "\"name\":\"U\",\"identity\":\"2\",\"role\":\"R\",\"start\":\"07:00\","
            "\"end\":\"16:00\",\"break_minutes\":0,\"is_leader\":false,"
            "\"crew\":\"CUADRILLA PRINCIPAL\",\"token\":\"u\"}]}");
        insertMany(c,
                   QStringLiteral("INSERT INTO daily_work_reports (id, work_order_id, day_date, "
                                  "created_at, created_by) VALUES (?, ?, ?, ?, 'x')"),
                   10000, [](int i) -> QVariantList {
                       // Reports go round the 4,000 orders, so wx-0 to wx-1999 get three and the
                       // rest two. The month grows by one with each round, which keeps an order's
                       // reports on different days: report 1 is wx-1 on 2026-01-02 and report 4001
                       // is wx-1 on 2026-02-26. Days stop at 28, so each date exists in February
                       // too.
                       return {QStringLiteral("dr-%1").arg(i),
                               QStringLiteral("wx-%1").arg(i % 4000),
                               QStringLiteral("2026-%1-%2")
                                   .arg(1 + i / 4000 % 12, 2, 10, QLatin1Char('0'))
                                   .arg(1 + i % 28, 2, 10, QLatin1Char('0')),
                               stamp(i)};
                   });
        insertMany(c,
                   QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                                  "content_json, created_at, created_by, released_at) "
                                  "VALUES (?, ?, 1, ?, ?, 'x', ?)"),
                   10000, [&](int i) -> QVariantList {
                       // Each report has a single revision, number 1, released at the moment it
                       // was created; rv-N belongs to dr-N.
                       return {QStringLiteral("rv-%1").arg(i), QStringLiteral("dr-%1").arg(i),
                               content, stamp(i), stamp(i)};
                   });
        insertMany(c,
                   QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, "
                                  "requested_by, current_user_id, proposed_user_id, reason, "
                                  "status, created_at, updated_at) "
                                  "VALUES (?, ?, 'us-20', 'us-40', 'us-60', 'X', 'PENDING', ?, ?)"),
                   20, [](int i) -> QVariantList {
                       // The first 20 extra orders, wx-0 to wx-19, each get one pending request by
                       // us-20 naming us-40 as the current user and us-60 as the proposed one.
                       return {QStringLiteral("cr-%1").arg(i), QStringLiteral("wx-%1").arg(i),
                               stamp(i), stamp(i)};
                   });
        tx.commit();
        // Run after the commit, when all rows are in, so the query planner's statistics describe
        // the full tables and not the state before the bulk inserts.
        c.exec(QStringLiteral("ANALYZE;"));
    }

    // Holds the store's files. It is ready before the constructor body opens the store in it, and
    // it is removed when the static object is destroyed at program end.
    QTemporaryDir m_dir;
};

// The extra orders all went to br-0, so br-1 has only the orders of the data set, read from a
// table that also holds the 4,000 others.
void BM_GetExecutingWorkOrders(benchmark::State &state)
{
    WorkOrderStoreData::instance();
    // The store object is taken once before the loop, so each pass times the query alone.
    WorkOrderStore orders = LocalDatabase::instance().workOrders();
    for (auto _ : state)
        benchmark::DoNotOptimize(orders.getExecutingWorkOrders(QStringLiteral("br-1")));
}
BENCHMARK(BM_GetExecutingWorkOrders)->Unit(benchmark::kMillisecond);

void BM_GetUserWorkOrders(benchmark::State &state)
{
    WorkOrderStoreData::instance();
    WorkOrderStore orders = LocalDatabase::instance().workOrders();
    for (auto _ : state)
        benchmark::DoNotOptimize(orders.getUserWorkOrders(QStringLiteral("us-7")));
}
BENCHMARK(BM_GetUserWorkOrders)->Unit(benchmark::kMillisecond);

// Looks up one user in one order. Both ids come from the data set; the extra orders are named wx-.
void BM_GetWorkOrderUserCrewInfo(benchmark::State &state)
{
    WorkOrderStoreData::instance();
    WorkOrderStore orders = LocalDatabase::instance().workOrders();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            orders.getWorkOrderUserCrewInfo(QStringLiteral("wo-1"), QStringLiteral("us-7")));
}
BENCHMARK(BM_GetWorkOrderUserCrewInfo)->Unit(benchmark::kMillisecond);

void BM_GetWorkOrdersOfALargeBranch(benchmark::State &state)
{
    WorkOrderStoreData::instance();
    WorkOrderStore orders = LocalDatabase::instance().workOrders();
    for (auto _ : state)
        benchmark::DoNotOptimize(orders.getWorkOrders(QStringLiteral("br-0")));
    // Reads the list once more after the loop, untimed, to report how many orders each pass
    // returned.
    state.counters["orders"] = double(orders.getWorkOrders(QStringLiteral("br-0")).size());
}
BENCHMARK(BM_GetWorkOrdersOfALargeBranch)->Unit(benchmark::kMillisecond);

// us-0 was made section administrator while seeding, so this feed is that of an approver in the
// branch that holds the 10,000 reports.
void BM_ApproverFeedOverTenThousandReports(benchmark::State &state)
{
    WorkOrderStoreData::instance();
    OperationFeedStore feed = LocalDatabase::instance().operationFeed();
    for (auto _ : state)
        benchmark::DoNotOptimize(feed.getOperationNotifications(QStringLiteral("us-0")));
    // A further untimed read, so the time can be set against the number of notices returned.
    state.counters["notices"] =
        double(feed.getOperationNotifications(QStringLiteral("us-0")).size());
}
BENCHMARK(BM_ApproverFeedOverTenThousandReports)->Unit(benchmark::kMillisecond);

// us-40 is listed in each of the 10,000 reports and is the current user in the 20 pending crew
// changes, so both kinds of rows concern this reader.
void BM_WorkerFeedOverTenThousandReports(benchmark::State &state)
{
    WorkOrderStoreData::instance();
    OperationFeedStore feed = LocalDatabase::instance().operationFeed();
    for (auto _ : state)
        benchmark::DoNotOptimize(feed.getOperationNotifications(QStringLiteral("us-40")));
}
BENCHMARK(BM_WorkerFeedOverTenThousandReports)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Nothing is seeded here: the store is filled by the first benchmark that runs, before its
    // timed loop.
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
