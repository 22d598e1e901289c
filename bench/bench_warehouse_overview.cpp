// The inventory overview of a branch with 5,000 catalog items of every kind,
// 2,000 requests holding 20,000 lines and 50 catalog requests: the one-second
// tick when nothing changed, the tick after one item changed (the table is
// redrawn), and the administrator's review list read again with a review on
// every fourth request.

#include "bench_warehouse_seed.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/warehouse/admin_review_store.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/warehouse_inventory_overview.h"
#include "screens/warehouse/warehouse_review_list.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Times the repeated refresh of two warehouse widgets over a store filled by seed, which main
// hands to the page runner. Each benchmark sets the current user, builds its widget ahead of the
// loop and then times the refresh or reload alone. They share the one LocalDatabase instance, and
// BM_OverviewTickAfterAChange does not undo its updates, so whatever runs after it finds the last
// quantity it wrote.
constexpr int kItems = 5000;
constexpr int kRequests = 2000;
constexpr int kLinesPerRequest = 10;

void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    // Branch, user and work order come first because the rows below refer to them by the ids b, u
    // and w.
    bench_support::insertPlainBranch(c);
    bench_support::insertBenchUser(c, QStringLiteral("u"), QStringLiteral("c"), QStringLiteral("b"),
                                   QStringLiteral("U"), QStringLiteral("u"), QStringLiteral("x"));
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                             "type, title, status, created_at, created_by, updated_at, updated_by) "
                             "VALUES ('w', 'b', 'INT-1', '4521', 'CORRECTIVE', 'OT', 'ASSIGNED', 'x', "
                             "'x', 'x', 'x')"));
    const QStringList kinds = {QStringLiteral("SUPPLY"), QStringLiteral("TOOL"),
                               QStringLiteral("EQUIPMENT"), QStringLiteral("VEHICLE")};
    bench_support::CatalogItemInsert item(c);
    // i % 4 deals out the four kinds in turn, 1,250 items each. Item i17, which a benchmark below
    // updates, is a TOOL, as 17 % 4 = 1.
    for (int i = 0; i < kItems; ++i)
        item.add(QStringLiteral("i%1").arg(i), QStringLiteral("b"), kinds.at(i % 4),
                 QStringLiteral("ARTÍCULO %1 PRESENTACIÓN").arg(i),
                 QStringLiteral("M-%1").arg(i, 4, 10, QLatin1Char('0')), 100.5, QStringLiteral("x"));
    const QStringList statuses = {QStringLiteral("REQUESTED"), QStringLiteral("PARTIAL"),
                                  QStringLiteral("COMPLETED"), QStringLiteral("CLOSED")};
    bench_support::RequestRows requests(c);
    // Prepared once and run again for each review. The second value is the request's id, which
    // ties the review to its request.
    Statement review(c, QStringLiteral("INSERT INTO admin_reviews (id, branch_id, module_code, "
                                       "entity_type, entity_id, status, created_at, updated_at) "
                                       "VALUES (?, 'b', 'ALMACEN', 'WAREHOUSE_REQUEST', ?, 'APPROVED', "
                                       "'x', 'x')"));
    for (int r = 0; r < kRequests; ++r) {
        const QString id = QStringLiteral("r%1").arg(r);
        // Each status gets 500 requests. The digits after the last colon are a running count, not
        // seconds: request 75 ends in 08:00:0075. The fixed width of four makes the stamps sort as
        // text in the order of r.
        requests.addRequest(id, QStringLiteral("b"), QStringLiteral("u"), statuses.at(r % 4),
                    QStringLiteral("2026-01-01T08:00:%1").arg(r, 4, 10, QLatin1Char('0')));
        for (int l = 0; l < kLinesPerRequest; ++l) {
            const int n = r * kLinesPerRequest + l;
            requests.addLine(QStringLiteral("l%1").arg(n), id, QStringLiteral("SUPPLY"), QStringLiteral("L"), 5,
                     QStringLiteral("i%1").arg((n * 7) % kItems), 3, 1, QStringLiteral("x"));
        }
        // The status is picked with the same r % 4, so all 500 reviewed requests are in status
        // REQUESTED. A divisor of 3 would spread the reviews over the four statuses.
        if (r % 4 == 0) {
            review.bindAll({QStringLiteral("v%1").arg(r), id});
            review.execute();
            // A statement that has run has to be reset before it takes the next values.
            review.reset();
        }
    }
    // i stays below 60, so its two digits are valid seconds in the stamp.
    for (int i = 0; i < 50; ++i)
        c.execute(QStringLiteral("INSERT INTO warehouse_catalog_requests (id, branch_id, work_order_id, "
                                 "requested_by, item_name, notes, created_at, created_by) VALUES (?, "
                                 "'b', 'w', 'u', ?, 'NOTA', ?, 'u')"),
                  {QStringLiteral("k%1").arg(i), QStringLiteral("PEDIDO %1").arg(i),
                   QStringLiteral("2026-01-01T09:00:%1").arg(i, 2, 10, QLatin1Char('0'))});
    tx.commit();
}

// The id and the branch have to match the rows made by seed, because the widgets learn from this
// user whose data to show.
AppUser benchUser()
{
    AppUser user;
    user.id = QStringLiteral("u");
    user.branchId = QStringLiteral("b");
    user.role = QStringLiteral("WORKER");
    return user;
}

// The one-second tick after a write elsewhere (a sync, another page) that left
// the overview's data as it was: three queries and the rights, no redraw.
void BM_OverviewTickUnchanged(benchmark::State &state)
{
    // Each benchmark sets the user itself, so it does not depend on which others ran before it,
    // for instance when a filter picks only one.
    LocalDatabase::instance().setCurrentUser(benchUser());
    WarehouseInventoryOverview overview(benchUser(), true);
    // This code does not call show(), so the size is set by hand and is the same in each run.
    overview.resize(1200, 900);
    for (auto _ : state) {
        // Nothing is written inside this loop. The argument is the only difference from the call
        // in BM_OverviewTickWithoutWrites; without it both would measure the same thing.
        overview.refresh(true);
        benchmark::DoNotOptimize(overview.model()->rowCount());
    }
    state.counters["rows"] = double(overview.model()->rowCount());
}
BENCHMARK(BM_OverviewTickUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tick when nothing at all was written since the last read.
void BM_OverviewTickWithoutWrites(benchmark::State &state)
{
    LocalDatabase::instance().setCurrentUser(benchUser());
    WarehouseInventoryOverview overview(benchUser(), true);
    overview.resize(1200, 900);
    for (auto _ : state) {
        overview.refresh();
        benchmark::DoNotOptimize(overview.model()->rowCount());
    }
}
BENCHMARK(BM_OverviewTickWithoutWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tick after one item's quantity changed: the whole table is redrawn.
void BM_OverviewTickAfterAChange(benchmark::State &state)
{
    LocalDatabase::instance().setCurrentUser(benchUser());
    WarehouseInventoryOverview overview(benchUser(), true);
    overview.resize(1200, 900);
    Connection &c = LocalDatabase::instance().db();
    double quantity = 100;
    for (auto _ : state) {
        // The pause keeps the update itself out of the measured time, leaving only the refresh
        // that follows it.
        state.PauseTiming();
        // Raised on each pass, so consecutive updates within a run write different quantities.
        // Repeating one value would leave the data unchanged and turn this into the unchanged
        // tick.
        quantity += 1;
        c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET quantity = ? WHERE id = 'i17'"),
                  {quantity});
        state.ResumeTiming();
        overview.refresh(true);
        benchmark::DoNotOptimize(overview.model()->rowCount());
    }
}
BENCHMARK(BM_OverviewTickAfterAChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The administrator's review list read again (requests and reviews, one query
// each) with its first batch of cards.
void BM_ReviewListReload(benchmark::State &state)
{
    LocalDatabase::instance().setCurrentUser(benchUser());
    WarehouseReviewList list(benchUser(), [] {});
    list.resize(1200, 900);
    for (auto _ : state) {
        // The same list is reloaded on each pass, so building the widget is not part of the time.
        list.reload();
        benchmark::DoNotOptimize(list.requestCount());
    }
    // Read after the loop, so it reports how many requests the last reload left in the list.
    state.counters["requests"] = double(list.requestCount());
}
BENCHMARK(BM_ReviewListReload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Qt needs a QApplication before any widget is built, so its type is passed for the runner to
    // use.
    return bench_support::runPageBenchmarks<QApplication>(argc, argv, seed);
}
