// The workers page over a branch of 5,000 workers: one reload (the query, the
// in-memory filter and the first cards). The quick import of 5,000 people into
// a store of 10,000 users: reading the workbook, and creating the accounts one
// store write per row, each checking the identity number through its indexes.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/local_database.h"
#include "data/workforce/worker_store.h"
#include "screens/workforce/workers_page.h"
#include "services/worker_excel_import.h"
#include "support/xlsx_builder.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

constexpr int kPageWorkers = 5000;
// Must stay at or below 10,000, because successive import runs begin 10,000 identity numbers
// apart.
constexpr int kImportRows = 5000;
const QString kBranch = QStringLiteral("br-0");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");

// Built in memory instead of read from the store. The seeding sets it as the current user, and the
// page benchmark passes a copy of it, with a branch added, to the page.
AppUser superAdmin()
{
    AppUser user;
    user.id = QStringLiteral("local-super-admin");
    user.role = QStringLiteral("SUPER_ADMIN");
    user.fullName = QStringLiteral("SUPER ADMINISTRADOR");
    return user;
}

void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    // 10,000 users over 20 branches, then 5,000 more workers in the page's branch.
    bench_data::populate(c, bench_data::DataSet{});
    Transaction tx(c);
    bench_data::insertMany(
        c,
        QStringLiteral(
            "INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
            "identity_number, is_active, created_at, created_by, updated_at, updated_by) "
            "VALUES (?, 'co-0', ?, ?, ?, 'WORKER', ?, ?, ?, 'x', ?, 'x')"),
        kPageWorkers, [](int i) -> QVariantList {
            // Every tenth worker is inactive, which makes 500 of the 5,000. The identity numbers
            // run from 50000000 to 50004999, clear of the 80000000 range that the import benchmark
            // writes to the same store.
            return {QStringLiteral("page-us-%1").arg(i),
                    kBranch,
                    QStringLiteral("PERSONA %1 DE LA SEDE").arg(i),
                    QStringLiteral("p%1").arg(i),
                    QString::number(50000000 + i),
                    i % 10 == 0 ? 0 : 1,
                    kAt,
                    kAt};
        });
    tx.commit();
    db.setCurrentUser(superAdmin());
}

// Builds the workbook in memory: headings in row 0, then person i in row i + 1 with identity
// number firstIdentity + i. Distinct starting numbers give distinct people as long as the ranges
// do not overlap.
QByteArray personnel(int rows, int firstIdentity)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("Personal"))
        .row(0, {QStringLiteral("Nombre"), QStringLiteral("Cédula"), QStringLiteral("Cargo"),
                 QStringLiteral("Correo"), QStringLiteral("Teléfono")});
    for (int i = 0; i < rows; ++i) {
        book.text(i + 1, 0, QStringLiteral("Persona Importada %1").arg(i));
        book.number(i + 1, 1, double(firstIdentity + i));
        book.text(i + 1, 2, QStringLiteral("Ayudante"));
        book.text(i + 1, 3, QStringLiteral("persona%1@empresa.co").arg(i));
        // The phone goes in as a double because 3000000000 does not fit a signed 32-bit int; a
        // double holds it exactly.
        book.number(i + 1, 4, 3000000000.0 + i);
    }
    return book.bytes();
}

void BM_WorkersPageReload5000(benchmark::State &state)
{
    AppUser admin = superAdmin();
    admin.branchId = kBranch;
    WorkersPage page(admin, [] {});
    page.resize(1200, 800);
    for (auto _ : state) {
        page.reload();
        benchmark::DoNotOptimize(page.workers().size());
    }
    // Read after the timed loop, so the two figures describe the last reload: how many workers the
    // page holds against how many cards it has built for them.
    state.counters["workers"] = double(page.workers().size());
    state.counters["cards"] = page.builtCards();
}
BENCHMARK(BM_WorkersPageReload5000)->Unit(benchmark::kMillisecond);

// The store read alone, for comparison with the page's reload.
void BM_GetWorkers5000(benchmark::State &state)
{
    for (auto _ : state) {
        const QList<WorkerDetails> workers =
            LocalDatabase::instance().workers().getWorkers(kBranch, true);
        benchmark::DoNotOptimize(workers.size());
    }
}
BENCHMARK(BM_GetWorkers5000)->Unit(benchmark::kMillisecond);

void BM_QuickImportRead5000(benchmark::State &state)
{
    // The workbook is built once before the loop, so the timing covers only the reading.
    const QByteArray bytes = personnel(kImportRows, 70000000);
    for (auto _ : state) {
        const WorkerExcelImport result = readWorkerExcel(bytes);
        benchmark::DoNotOptimize(result.rows.size());
    }
}
BENCHMARK(BM_QuickImportRead5000)->Unit(benchmark::kMillisecond);

// One iteration creates the 5,000 accounts (new identity numbers each time).
void BM_QuickImportApply5000(benchmark::State &state)
{
    // Static, so that the numbers keep moving on when the library calls this function again. Run 0
    // takes identities 80000000 to 80004999, and run 1 starts at 80010000.
    static int run = 0;
    for (auto _ : state) {
        // Building and reading the workbook are kept off the clock; the time measured is that of
        // the account writes alone.
        state.PauseTiming();
        const WorkerExcelImport read =
            readWorkerExcel(personnel(kImportRows, 80000000 + 10000 * run++));
        state.ResumeTiming();
        WorkerStore workers = LocalDatabase::instance().workers();
        int created = 0;
        for (const QMap<QString, QString> &row : read.rows) {
            QuickWorkerInput input;
            input.fullName = row.value(QStringLiteral("name"));
            input.identityNumber = row.value(QStringLiteral("identity"));
            input.jobTitle = row.value(QStringLiteral("job"));
            input.email = row.value(QStringLiteral("email"));
            input.phone = row.value(QStringLiteral("phone"));
            workers.createQuickWorker(kBranch, input);
            ++created;
        }
        // The count follows the rows the reader returned, so a workbook read with too few or too
        // many rows is reported as an error instead of a misleading time.
        if (created != kImportRows)
            state.SkipWithError("not every row was created");
    }
}
// Held to one iteration because each one leaves 5,000 more accounts in the store, and a later
// iteration would measure a larger store than the first.
BENCHMARK(BM_QuickImportApply5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runPageBenchmarks<QApplication>(argc, argv, seed);
}
