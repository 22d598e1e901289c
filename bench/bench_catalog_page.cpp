// The supplies page of a branch with 5,000 items (and 20,000 request lines
// holding some of them in the field) rebuilt after one typed character: the
// row query, the cells of every row and the table's reset.

#include "data/installation_config.h"
#include "data/local_database.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/warehouse/warehouse_catalog_manager_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

constexpr int kItems = 5000;
constexpr int kLines = 20000;

QTemporaryDir *folder()
{
    static QTemporaryDir dir;
    return &dir;
}

void populate()
{
    LocalDatabase &db = LocalDatabase::openForTesting(folder()->path());
    Connection &c = db.db();
    Transaction tx(c);
    c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                             "updated_by) VALUES ('c', 'C', 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES ('b', 'c', 'B', 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES ('u', 'c', 'b', 'U', 'u', 'WORKER', 'x', 'x', 'x', 'x')"));
    Statement item(c, QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, "
                                     "code, quantity, unit, safety_stock, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, 'b', 'SUPPLY', ?, ?, 100, "
                                     "'UND', 10, 'x', 'x', 'x', 'x')"));
    for (int i = 0; i < kItems; ++i) {
        item.bindAll({QStringLiteral("i%1").arg(i), QStringLiteral("MATERIAL %1 PRESENTACIÓN").arg(i),
                      QStringLiteral("M-%1").arg(i, 4, 10, QLatin1Char('0'))});
        item.execute();
        item.reset();
    }
    Statement request(c, QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, requested_by, "
                                        "status, created_at, created_by, updated_at, updated_by) "
                                        "VALUES (?, 'b', 'u', 'PARTIAL', 'x', 'x', 'x', 'x')"));
    Statement line(c, QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, "
                                     "item_name, quantity, catalog_item_id, dispatched_quantity, "
                                     "returned_quantity, updated_at) VALUES (?, ?, 'SUPPLY', 'L', 5, "
                                     "?, 3, 1, 'x')"));
    for (int i = 0; i < kLines; ++i) {
        if (i % 4 == 0) {
            request.bindAll({QStringLiteral("r%1").arg(i / 4)});
            request.execute();
            request.reset();
        }
        line.bindAll({QStringLiteral("l%1").arg(i), QStringLiteral("r%1").arg(i / 4),
                      QStringLiteral("i%1").arg((i * 7) % kItems)});
        line.execute();
        line.reset();
    }
    tx.commit();
}

// One typed character: "M" matches every item, so the whole list is redrawn.
void BM_SupplyPageAfterOneCharacter(benchmark::State &state)
{
    AppUser user;
    user.id = QStringLiteral("u");
    user.branchId = QStringLiteral("b");
    user.role = QStringLiteral("WORKER");
    WarehouseCatalogManagerPage page(user, QStringLiteral("SUPPLY"), QStringLiteral("MATERIALES"),
                                     false);
    page.resize(1200, 800);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        page.searchField()->setText(flip ? QStringLiteral("M") : QStringLiteral("MA"));
        benchmark::DoNotOptimize(page.model()->rowCount());
    }
    state.counters["rows"] = double(page.model()->rowCount());
}
BENCHMARK(BM_SupplyPageAfterOneCharacter)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString config = qEnvironmentVariable("VEKARO_INSTALLATION_CONFIG");
    if (config.isEmpty())
        config = QFileInfo(QStringLiteral(__FILE__))
                     .dir()
                     .filePath(QStringLiteral("../tests/fixtures/installation.ini"));
    InstallationConfig::setCurrent(InstallationConfig::load(config));
    populate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LocalDatabase::resetForTesting();
    return 0;
}
