// Reading client work-order PDFs (text extraction and parsing, as the bulk
// import does on its worker, one file after another on one core) and the
// filtering the work-orders page runs at every keystroke.

#include "models/work_order.h"
#include "services/work_order_pdf_import.h"

#include "../tests/support/pdf_fixture.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

namespace {

// Writes the 100 documents on the first call and returns the same list afterwards. Their order
// numbers run from 4500000000 to 4500000099, which do not fit in 32 bits, so the sum is made in
// long long.
const QList<QByteArray> &hundredPdfs()
{
    static const QList<QByteArray> pdfs = [] {
        QList<QByteArray> list;
        for (int i = 0; i < 100; ++i)
            list.append(writeFixturePdf(sampleWorkOrderPages(QString::number(4500000000LL + i))));
        return list;
    }();
    return pdfs;
}

// 100 three-page PDFs read and parsed one after the other.
void BM_ReadHundredThreePagePdfs(benchmark::State &state)
{
    // Fetched before the loop, so writing the documents is not part of the timing.
    const QList<QByteArray> &pdfs = hundredPdfs();
    for (auto _ : state) {
        int found = 0;
        for (const QByteArray &pdf : pdfs)
            found += readWorkOrderPdf(pdf).officialNumber.isEmpty() ? 0 : 1;
        // Each document must give a number, or the run is reported as an error. Only an empty
        // number counts as a miss; its value is not compared.
        if (found != pdfs.size())
            state.SkipWithError("a number was not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ReadHundredThreePagePdfs)->Unit(benchmark::kMillisecond);

// The parser alone on the text of one document.
void BM_ParseOneDocumentText(benchmark::State &state)
{
    // Extraction happens once, outside the loop, which leaves only the parser in the timing.
    const QStringList pages = extractPdfPageTexts(hundredPdfs().first());
    const QString text = pages.join(QStringLiteral("\n\n"));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseWorkOrderPdfText(text, 3));
}
BENCHMARK(BM_ParseOneDocumentText)->Unit(benchmark::kMicrosecond);

// One keystroke of the work-orders page: search and state filter over 5,000 orders.
void BM_FilterFiveThousandOrders(benchmark::State &state)
{
    static const QStringList places = {QStringLiteral("SUBESTACIÓN NORTE"), QStringLiteral("PLANTA SUR"),
                                       QStringLiteral("VEREDA EL ROSAL"), QStringLiteral("ESTACIÓN PEÑAS")};
    static const QStringList activities = {QStringLiteral("MANTENIMIENTO DE VÁLVULAS"),
                                           QStringLiteral("PODA DE ÁRBOLES"),
                                           QStringLiteral("RECORRIDO DE LÍNEA"),
                                           QStringLiteral("LIMPIEZA DE TANQUE")};
    QList<WorkOrder> orders;
    // Activity and place both follow i % 4, so their pairs are fixed. Order 5 is number
    // 4500000005, code OTP-2026-000005, PREVENTIVE, ASSIGNED, titled "PODA DE ÁRBOLES 5" at PLANTA
    // SUR. Odd orders are ASSIGNED, 2,500 of the 5,000.
    for (int i = 0; i < 5000; ++i) {
        WorkOrder order;
        order.id = QString::number(i);
        order.officialNumber = QString::number(4500000000LL + i);
        order.internalCode = QStringLiteral("OTP-2026-%1").arg(i, 6, 10, QLatin1Char('0'));
        order.type = i % 3 ? QStringLiteral("PREVENTIVE") : QStringLiteral("CORRECTIVE");
        order.title = activities.at(i % activities.size()) + QStringLiteral(" ") + QString::number(i);
        order.location = places.at(i % places.size());
        order.description = QStringLiteral("TRABAJO PROGRAMADO DE LA SEMANA");
        order.status = i % 2 ? QStringLiteral("ASSIGNED") : QStringLiteral("PENDING_ASSIGNMENT");
        orders.append(order);
    }
    // Two words in lower case, while the orders hold their texts in capitals.
    const QString query = QStringLiteral("poda peñas");
    for (auto _ : state) {
        int visible = 0;
        // std::as_const keeps the loop on const iterators, so the shared list is never detached
        // and copied while it is read.
        for (const WorkOrder &order : std::as_const(orders)) {
            // The state is tested only for orders that pass the search, so the text search runs on
            // all 5,000 and makes up the bulk of the calls.
            if (order.matchesSearch(query) && order.matchesState(QStringLiteral("ASSIGNED")))
                ++visible;
        }
        benchmark::DoNotOptimize(visible);
    }
}
BENCHMARK(BM_FilterFiveThousandOrders)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Falls back to the offscreen platform when the variable is unset or empty, so no display is
    // needed; a value already set is written back unchanged. It must come before the
    // QGuiApplication, which reads the variable when it is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
