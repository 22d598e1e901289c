// The 2-second tick of the administrators' work-order detail page on an order
// with 300 evidence photos over 60 days (the page and the 60 day sections it
// embeds each re-read on their timers), over the realistic data set.

#include "bench_support.h"
#include "bench_data_set.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/work_order_store.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "widgets/work_order_evidence_section.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace bench_data;

const QString kOrder = QStringLiteral("wo-2");

struct DetailData
{
    QTemporaryDir dir;
    AppUser admin;
    WorkOrder order;

    DetailData()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        Connection &c = db.db();
        populate(c, DataSet{});
        Transaction tx(c);
        insertMany(c,
                   QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, "
                                  "file_path, created_at, created_by, captured_at, updated_at, updated_by) "
                                  "VALUES (?, ?, ?, ?, ?, ?, 'us-2', ?, ?, 'us-2')"),
                   300, [](int i) -> QVariantList {
                       const QString day = QDate(2026, 1, 1).addDays(i % 60).toString(Qt::ISODate);
                       const QString time = day + QStringLiteral("T10:%1:00.000Z").arg(i / 60, 2, 10, QLatin1Char('0'));
                       static const char *phases[] = {"BEFORE", "DURING", "AFTER"};
                       return {QStringLiteral("ev-x-%1").arg(i), kOrder, day, QString::fromLatin1(phases[i % 3]),
                               QStringLiteral("velq-file://work_order_evidence/ev-x-%1/foto.jpg").arg(i), time,
                               time, time};
                   });
        tx.commit();
        admin.id = QStringLiteral("us-2");
        admin.role = QStringLiteral("SECTION_ADMIN");
        admin.branchId = QStringLiteral("br-2");
        admin.fullName = QStringLiteral("ADMIN");
        db.setCurrentUser(admin);
        order = *db.workOrders().getWorkOrderById(kOrder);
    }
};

DetailData &data()
{
    static DetailData d;
    return d;
}

// One tick when nothing changed: the page and every day section re-read.
void BM_DetailTickUnchanged(benchmark::State &state)
{
    AdminWorkOrderDetailPage page(data().admin, data().order);
    page.resize(1280, 900);
    const QList<WorkOrderEvidenceSection *> sections = page.findChildren<WorkOrderEvidenceSection *>();
    // The data set gives the order one photo of its own besides the 300.
    if (sections.size() < 60)
        state.SkipWithError("expected a section per day");
    for (auto _ : state) {
        page.refresh();
        for (WorkOrderEvidenceSection *section : sections)
            section->load();
    }
    state.counters["sections"] = double(sections.size());
}
BENCHMARK(BM_DetailTickUnchanged)->Unit(benchmark::kMicrosecond);

// A tick after a write elsewhere: everything is read and drawn again.
void BM_DetailTickRedraw(benchmark::State &state)
{
    AdminWorkOrderDetailPage page(data().admin, data().order);
    page.resize(1280, 900);
    for (auto _ : state) {
        page.refresh(true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_DetailTickRedraw)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, data, {});
}
