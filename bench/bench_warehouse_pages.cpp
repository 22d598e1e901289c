// Warehouse pages over a large branch.
//
// Requests page: 2,000 requests with 20,000 lines, seen by a warehouse user
// who may dispatch and receive returns. A reload that finds nothing changed
// reads the list and the permissions and compares every card's request; no
// card is rebuilt and no line is read. The keystroke bench types into one
// delivered input of a 200-line remission card.

#include "bench_warehouse_seed.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/warehouse/warehouse_remission_card.h"
#include "screens/warehouse/warehouse_requests_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

namespace {

constexpr int kRequests = 2000;
constexpr int kLinesPerRequest = 10;
constexpr int kBigCardLines = 200;

AppUser keeper()
{
    AppUser user;
    user.id = QStringLiteral("k");
    user.fullName = QStringLiteral("ALMACENISTA");
    user.branchId = QStringLiteral("b");
    user.role = QStringLiteral("WORKER");
    user.areaCode = QStringLiteral("ALMACEN");
    return user;
}

void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    bench_support::insertPlainBranch(c);
    for (const char *id : {"u", "k"})
        bench_support::insertBenchUser(c, QString::fromLatin1(id), QStringLiteral("c"),
                                       QStringLiteral("b"), QStringLiteral("USUARIO"),
                                       QString::fromLatin1(id), QStringLiteral("x"));
    for (const char *permission : {"ALMACEN.PEDIDOS.VIEW", "ALMACEN.DESPACHOS.CREATE",
                                   "ALMACEN.DEVOLUCIONES.CREATE"})
        c.execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, allowed, "
                                 "updated_at, updated_by) VALUES ('k', ?, 1, 'x', 'x')"),
                  {QString::fromLatin1(permission)});
    bench_support::CatalogItemInsert(c).add(QStringLiteral("i"), QStringLiteral("b"),
                                            QStringLiteral("SUPPLY"), QStringLiteral("CABLE"),
                                            QStringLiteral("C-1"), 1000000, QStringLiteral("x"));
    const QStringList statuses{QStringLiteral("REQUESTED"), QStringLiteral("PARTIAL"),
                               QStringLiteral("COMPLETED"), QStringLiteral("CLOSED"),
                               QStringLiteral("IN_REVIEW")};
    bench_support::RequestRows requests(c);
    auto addRequest = [&](const QString &id, const QString &status, const QString &stamp, int lines) {
        requests.addRequest(id, QStringLiteral("b"), QStringLiteral("u"), status, stamp, QVariant(),
                    QStringLiteral("NOTA"));
        for (int l = 0; l < lines; ++l)
            requests.addLine(QStringLiteral("%1-l%2").arg(id).arg(l), id, QStringLiteral("SUPPLY"),
                     QStringLiteral("MATERIAL %1").arg(l, 3, 10, QLatin1Char('0')), 5.0,
                     QStringLiteral("i"), status == QLatin1String("REQUESTED") ? 0.0 : 2.0, 0,
                     QStringLiteral("x"));
    };
    for (int r = 0; r < kRequests; ++r)
        addRequest(QStringLiteral("r%1").arg(r, 5, 10, QLatin1Char('0')), statuses.at(r % statuses.size()),
                   QStringLiteral("2025-01-01T%1:%2:%3Z")
                       .arg(r / 3600, 2, 10, QLatin1Char('0'))
                       .arg((r / 60) % 60, 2, 10, QLatin1Char('0'))
                       .arg(r % 60, 2, 10, QLatin1Char('0')),
                   kLinesPerRequest);
    // Another branch holds the 200-line card, so the page's list stays at 2,000.
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES ('b2', 'c', 'B2', 'x', 'x', 'x', 'x')"));
    addRequest(QStringLiteral("big"), QStringLiteral("REQUESTED"), QStringLiteral("2025-02-01T00:00:00Z"),
               kBigCardLines);
    c.execute(QStringLiteral("UPDATE warehouse_requests SET branch_id = 'b2' WHERE id = 'big'"));
    tx.commit();
    db.setCurrentUser(keeper());
}

// The 1-s tick of the requests page when nothing changed: list and
// permissions read again, every card compared, nothing rebuilt.
void BM_RequestsPageReloadUnchanged(benchmark::State &state)
{
    WarehouseRequestsPage page(keeper(), [] {});
    page.resize(1200, 800);
    for (auto _ : state) {
        page.reload(true);
        benchmark::DoNotOptimize(page.requests().size());
    }
    state.counters["requests"] = double(page.requests().size());
    state.counters["cards"] = double(page.cards().size());
}
BENCHMARK(BM_RequestsPageReloadUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list query of that reload alone, for comparison.
void BM_RequestsListQuery(benchmark::State &state)
{
    LocalDatabase &db = LocalDatabase::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.warehouseRequests().getWarehouseRequests(QStringLiteral("b")).size());
}
BENCHMARK(BM_RequestsListQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the page: the list, the lines of every request in one read and a
// card per request (folded cards draw only their header).
void BM_RequestsPageOpen(benchmark::State &state)
{
    for (auto _ : state) {
        WarehouseRequestsPage page(keeper(), [] {});
        benchmark::DoNotOptimize(page.cards().size());
    }
}
BENCHMARK(BM_RequestsPageOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same tick when no write was committed since the last one.
void BM_RequestsPageTickWithoutWrites(benchmark::State &state)
{
    WarehouseRequestsPage page(keeper(), [] {});
    for (auto _ : state) {
        page.reload();
        benchmark::DoNotOptimize(page.reloadCount());
    }
}
BENCHMARK(BM_RequestsPageTickWithoutWrites)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One typed character in a card of 200 lines: the checks over every line, the
// buttons and the hint; no input is recreated.
void BM_RemissionCardKeystroke(benchmark::State &state)
{
    LocalDatabase &db = LocalDatabase::instance();
    WarehouseRequest request;
    for (const WarehouseRequest &candidate : db.warehouseRequests().getWarehouseRequests(QStringLiteral("b2")))
        if (candidate.id == QLatin1String("big"))
            request = candidate;
    WarehouseRemissionCard card(request, db.warehouseRequests().getWarehouseRequestItems(request.id), 1,
                                RemissionCardRights{true, true});
    card.resize(1100, 800);
    card.show();
    card.ensureBody();
    QLineEdit *input = card.deliveredInput(card.lines().at(kBigCardLines / 2).id);
    input->setFocus();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        if (flip)
            QTest::keyClick(input, Qt::Key_3);
        else
            QTest::keyClick(input, Qt::Key_Backspace);
        benchmark::DoNotOptimize(card.dispatchReady());
    }
    state.counters["lines"] = double(card.lines().size());
}
BENCHMARK(BM_RemissionCardKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runPageBenchmarks<QApplication>(argc, argv, seed);
}
