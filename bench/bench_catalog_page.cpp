// The supplies page of a branch with 5,000 items (and 20,000 request lines
// holding some of them in the field) rebuilt after one typed character: the
// row query, the cells of every row and the table's reset.

#include "bench_support.h"
#include "data/local_database.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/warehouse_catalog_manager_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTableView>

#include <memory>

namespace {

// Fills one branch with 5,000 supplies and 5,000 requests of four lines each, then times the
// supplies page in two ways: refilled after its search text changes, and painted into an image.
// Each benchmark builds its own page through supplyPage() before the timed loop, so construction
// is not counted. The user given to the page carries the ids that seed() inserts, u and b, so the
// two places have to stay in step.
constexpr int kItems = 5000;
constexpr int kLines = 20000;

void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    const QString at = QStringLiteral("x");
    bench_support::insertCompany(c, QStringLiteral("c"), QStringLiteral("C"), at);
    bench_support::insertBranch(c, QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("B"),
                                at);
    bench_support::WorkerInsert(c, QStringLiteral("c"))
        .add(QStringLiteral("u"), QStringLiteral("b"), QStringLiteral("U"), QStringLiteral("u"),
             at);
    bench_support::Insert item(c,
                               QStringLiteral("INSERT INTO warehouse_catalog_items (id, "
                                              "branch_id, type, name, code, quantity, unit, "
                                              "safety_stock, created_at, created_by, updated_at, "
                                              "updated_by) VALUES (?, 'b', 'SUPPLY', ?, ?, 100, "
                                              "'UND', 10, 'x', 'x', 'x', 'x')"));
    // Each name contains MATERIAL, and so both search texts used below, M and MA; the two texts
    // ask for the same 5,000 rows.
    for (int i = 0; i < kItems; ++i)
        item({QStringLiteral("i%1").arg(i), QStringLiteral("MATERIAL %1 PRESENTACIÓN").arg(i),
              QStringLiteral("M-%1").arg(i, 4, 10, QLatin1Char('0'))});
    bench_support::Insert request(c,
                                  QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, "
                                                 "requested_by, status, created_at, created_by, "
                                                 "updated_at, updated_by) VALUES (?, 'b', 'u', "
                                                 "'PARTIAL', 'x', 'x', 'x', 'x')"));
    bench_support::Insert line(c, QStringLiteral("INSERT INTO warehouse_request_items (id, "
                                                 "request_id, item_type, item_name, quantity, "
                                                 "catalog_item_id, dispatched_quantity, "
                                                 "returned_quantity, updated_at) VALUES (?, ?, "
                                                 "'SUPPLY', 'L', 5, ?, 3, 1, 'x')"));
    for (int i = 0; i < kLines; ++i) {
        // A request is added just before the first of its four lines, so no line points to a
        // request that is not there yet: l4 to l7 belong to r1, added at i = 4.
        if (i % 4 == 0)
            request({QStringLiteral("r%1").arg(i / 4)});
        // 7 and 5,000 share no factor, so the step of 7 visits every item before it repeats one:
        // l0 takes i0, l1 takes i7, l715 takes i5 (5,005 % 5,000). Each item ends up with exactly
        // four lines, and with 3 dispatched and 1 returned a line leaves 2 units out.
        line({QStringLiteral("l%1").arg(i), QStringLiteral("r%1").arg(i / 4),
              QStringLiteral("i%1").arg((i * 7) % kItems)});
    }
    tx.commit();
}

// The supplies page of the seeded branch's worker.
std::unique_ptr<WarehouseCatalogManagerPage> supplyPage()
{
    AppUser user;
    user.id = QStringLiteral("u");
    user.branchId = QStringLiteral("b");
    user.role = QStringLiteral("WORKER");
    auto page = std::make_unique<WarehouseCatalogManagerPage>(user, QStringLiteral("SUPPLY"),
                                                              QStringLiteral("MATERIALES"), false);
    page->resize(1200, 800);
    return page;
}

// One typed character: "M" matches every item, so the whole list is redrawn.
void BM_SupplyPageAfterOneCharacter(benchmark::State &state)
{
    const std::unique_ptr<WarehouseCatalogManagerPage> shown = supplyPage();
    WarehouseCatalogManagerPage &page = *shown;
    bool flip = false;
    for (auto _ : state) {
        // QLineEdit signals a text change only when the new text differs from the old, so the text
        // alternates; setting the same one each time would leave later iterations with no change
        // to react to.
        flip = !flip;
        page.searchField()->setText(flip ? QStringLiteral("M") : QStringLiteral("MA"));
        benchmark::DoNotOptimize(page.model()->rowCount());
    }
    state.counters["rows"] = double(page.model()->rowCount());
}
// Wall-clock time replaces the default CPU time of the main thread, so waiting and work on other
// threads count too.
BENCHMARK(BM_SupplyPageAfterOneCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shown rows of the same page drawn once, their action buttons included.
void BM_SupplyPagePaint(benchmark::State &state)
{
    const std::unique_ptr<WarehouseCatalogManagerPage> shown = supplyPage();
    WarehouseCatalogManagerPage &page = *shown;
    page.show();
    // The pending show and layout events are handled first, so that the image is created from the
    // laid-out viewport's size and the first layout stays out of the timing.
    QCoreApplication::processEvents();
    QWidget *viewport = page.table()->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        viewport->render(&image);
        // constBits() hands over the pixel pointer without a detach, so no copy of the image can
        // slip into the timing.
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = double(page.model()->rowCount());
}
BENCHMARK(BM_SupplyPagePaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runPageBenchmarks<QApplication>(argc, argv, seed);
}
