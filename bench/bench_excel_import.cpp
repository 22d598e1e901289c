// Reading the two spreadsheet imports off the UI thread: a personnel list of
// 5,000 rows and a catalog of 1,000 covered tasks with long texts. Each
// iteration reads the whole workbook from its bytes, as the import worker does.

#include "bench_support.h"
#include "services/covered_task_excel_import.h"
#include "services/worker_excel_import.h"
#include "support/xlsx_builder.h"

#include <benchmark/benchmark.h>

namespace {

// Row 0 holds the headings, so person i is written to row i + 1 and the sheet has rows + 1 rows in
// use.
QByteArray personnelWorkbook(int rows)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("Personal"))
        .row(0, {QStringLiteral("Nombre"), QStringLiteral("Cédula"), QStringLiteral("Cargo"),
                 QStringLiteral("Correo"), QStringLiteral("Teléfono"), QStringLiteral("Dirección"),
                 QStringLiteral("Sexo"), QStringLiteral("EPS"), QStringLiteral("Tipo de contrato")});
    for (int i = 0; i < rows; ++i) {
        const int row = i + 1;
        book.text(row, 0, QStringLiteral("Trabajador Número %1 de la Cuadrilla").arg(i));
        // Identity and phone numbers go in as numeric cells, not text, so the reader also has to
        // turn numbers into these fields. Ten-digit whole numbers are exact in a double.
        book.number(row, 1, 1000000000.0 + i);
        book.text(row, 2, i % 3 ? QStringLiteral("Soldador") : QStringLiteral("Ayudante"));
        book.text(row, 3, QStringLiteral("persona%1@empresa.co").arg(i));
        book.number(row, 4, 3000000000.0 + i);
        book.text(row, 5, QStringLiteral("Calle %1 # %2-%3").arg(i % 200).arg(i % 90).arg(i % 40));
        book.text(row, 6, i % 2 ? QStringLiteral("Hombre") : QStringLiteral("Mujer"));
        book.text(row, 7, QStringLiteral("Sura"));
        book.text(row, 8, QStringLiteral("Término fijo"));
    }
    return book.bytes();
}

// Same layout as the personnel sheet: headings in row 0, task i in row i + 1, with a numeric code
// that starts at 1000.
QByteArray catalogWorkbook(int rows)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("Tareas"))
        .row(0, {QStringLiteral("Código"), QStringLiteral("Nombre de la tarea"),
                 QStringLiteral("Descripción"), QStringLiteral("Procedimientos"),
                 QStringLiteral("Conocimientos")});
    const QString sentence = QStringLiteral("Inspección, limpieza y ajuste de los componentes del "
                                            "equipo según el procedimiento vigente. ");
    for (int i = 0; i < rows; ++i) {
        const int row = i + 1;
        book.number(row, 0, 1000 + i);
        book.text(row, 1, QStringLiteral("Tarea de mantenimiento %1").arg(i));
        // Texts of their own per row, as a real catalog has (no shared strings).
        const QString lead = QStringLiteral("Tarea %1. ").arg(i);
        // The sentence has 92 characters, so 30 repeats give about 2,770 and 50 about 4,610; the
        // left() limits lie above both. The lead comes first and makes each text differ from those
        // of other rows.
        book.text(row, 2, (lead + sentence.repeated(30)).left(4800));
        book.text(row, 3, (lead + sentence.repeated(50)).left(7800));
        book.text(row, 4, (lead + sentence.repeated(50)).left(7800));
    }
    return book.bytes();
}

void BM_ReadWorkerWorkbook5000Rows(benchmark::State &state)
{
    // The workbook is built before the loop, so only reading it is timed.
    const QByteArray bytes = personnelWorkbook(5000);
    for (auto _ : state) {
        const WorkerExcelImport result = readWorkerExcel(bytes);
        // The heading row is not counted among the result rows. A short or failed read marks the
        // benchmark as failed, so it cannot pass for a fast one.
        if (result.rows.size() != 5000)
            state.SkipWithError("unexpected row count");
        benchmark::DoNotOptimize(result);
    }
    // Reports the size of the input file next to the time; it is a plain value, not a rate.
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ReadWorkerWorkbook5000Rows)->Unit(benchmark::kMillisecond);

void BM_ReadCoveredTaskWorkbook1000LongTasks(benchmark::State &state)
{
    const QByteArray bytes = catalogWorkbook(1000);
    for (auto _ : state) {
        // The reader gets the bytes afresh each time, so unpacking and parsing are both part of
        // the measurement.
        const CoveredTaskExcelImport result = readCoveredTaskExcel(bytes);
        if (result.rows.size() != 1000)
            state.SkipWithError("unexpected row count");
        benchmark::DoNotOptimize(result);
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ReadCoveredTaskWorkbook1000LongTasks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The benchmarks above open no LocalDatabase themselves; bench_hse.cpp, which does, passes
    // CloseStore.
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::LeaveStore);
}
