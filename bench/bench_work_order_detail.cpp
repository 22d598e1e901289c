// The 2-second tick of the administrators' work-order detail page on an order
// with 300 evidence photos over 60 days (the page and the 60 day sections it
// embeds each re-read on their timers), over the realistic data set; and the
// list of the order's 60 daily reports (10 lines, 2 revisions each) that the
// worker's page re-reads on its tick.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/workorders/daily_report_reads.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/work_order_store.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/workorders/daily_report_page.h"
#include "screens/workorders/work_order_evidence_section.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace bench_data;

const QString kOrder = QStringLiteral("wo-2");
const QString kReader = QStringLiteral("us-reader"); // listed in every other report, not on the order
const QString kSectionAdmin = QStringLiteral("us-section-admin");

// 60 reports of the order, each with two released revisions of 10 lines (the
// reader on every other report) and half of the latest lines signed.
void insertDailyReports(Connection &c, const QString &branchId)
{
    const QString company =
        c.scalar(QStringLiteral("SELECT company_id FROM branches WHERE id = ?"), {branchId}).toString();
    for (const auto &[id, role] : {std::pair{kReader, "WORKER"}, std::pair{kSectionAdmin, "SECTION_ADMIN"}})
        c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, role, full_name, username, "
                                 "created_at, created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, "
                                 "'2026-01-01T00:00:00.000Z', 'x', '2026-01-01T00:00:00.000Z', 'x')"),
                  {id, company, branchId, QString::fromLatin1(role), id.toUpper(), id});
    bench_support::Insert report(c, QStringLiteral("INSERT INTO daily_work_reports (id, work_order_id, day_date, created_at, "
                                       "created_by) VALUES (?, ?, ?, ?, 'x')"));
    bench_support::Insert revision(c, QStringLiteral("INSERT INTO daily_report_revisions (id, report_id, revision, "
                                         "previous_revision_id, content_json, created_at, created_by, released_at) "
                                         "VALUES (?, ?, ?, ?, ?, ?, 'x', ?)"));
    bench_support::Insert signature(c, QStringLiteral("INSERT INTO daily_report_signatures (id, report_id, revision_id, "
                                          "worker_id, row_hash, signature_json, signed_at, collected_by, source) "
                                          "VALUES (?, ?, ?, ?, 'h', '[]', ?, 'x', 'OWN_DEVICE')"));
    for (int r = 0; r < 60; ++r) {
        const QString day = QDate(2026, 1, 1).addDays(r).toString(Qt::ISODate);
        const QString id = QStringLiteral("dr-%1").arg(r);
        const QString at = day + QStringLiteral("T18:00:00.000Z");
        report({id, kOrder, day, at});
        DailyReportRevision content;
        for (int p = 0; p < 10; ++p) {
            DailyReportPerson person;
            person.userId = p == 9 && r % 2 == 0 ? kReader : QStringLiteral("us-line-%1").arg(p);
            person.name = QStringLiteral("PERSONA %1").arg(p);
            person.role = QStringLiteral("TÉCNICO");
            person.start = QStringLiteral("07:00");
            person.end = QStringLiteral("16:00");
            person.crew = QStringLiteral("CUADRILLA PRINCIPAL");
            person.token = QStringLiteral("tk-%1-%2").arg(r).arg(p);
            content.people.append(person);
        }
        const QString text = QString::fromStdString(content.contentJson().dump());
        for (int v = 1; v <= 2; ++v) {
            revision({QStringLiteral("%1-v%2").arg(id).arg(v), id, v,
                      v == 1 ? QVariant() : QVariant(QStringLiteral("%1-v1").arg(id)), text, at, at});
        }
        for (int p = 0; p < 5; ++p) {
            signature({content.people.at(p).token, id, id + QStringLiteral("-v2"), content.people.at(p).userId, at});
        }
    }
}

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
        insertDailyReports(c, c.scalar(QStringLiteral("SELECT branch_id FROM work_orders WHERE id = ?"), {kOrder})
                                  .toString());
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

// Reads as the section administrator (sees every report) or as a person listed
// in every other report without a place on the order (each report decided by
// its lines).
void signInFor(benchmark::State &state)
{
    LocalDatabase &db = LocalDatabase::instance();
    const std::optional<AppUser> reader = db.auth().getActiveUserById(state.range(0) == 0 ? kSectionAdmin : kReader);
    if (!reader)
        state.SkipWithError("the reader is missing");
    db.setCurrentUser(reader);
}

// The list read one report at a time, as the section used to: rights, latest
// revision and every line's signature, each on its own.
void BM_DailyReportsPerReport(benchmark::State &state)
{
    data();
    signInFor(state);
    DailyReportStore reports = LocalDatabase::instance().dailyReports();
    int shown = 0;
    for (auto _ : state) {
        shown = 0;
        for (const QVariantMap &report : reports.getDailyReports(kOrder)) {
            const QString id = report.value(QStringLiteral("id")).toString();
            if (!reports.canViewDailyReport(id))
                continue;
            ++shown;
            const std::optional<DailyReportRevision> latest = reports.getLatestDailyReport(id);
            int signedLines = 0;
            for (const DailyReportPerson &person : latest->people)
                signedLines += reports.getDailySignature(person) ? 1 : 0;
            benchmark::DoNotOptimize(signedLines);
        }
    }
    state.counters["reports"] = double(shown);
    LocalDatabase::instance().setCurrentUser(data().admin);
}
BENCHMARK(BM_DailyReportsPerReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same list in one pass: a fixed number of queries.
void BM_DailyReportsListRead(benchmark::State &state)
{
    data();
    signInFor(state);
    qsizetype shown = 0;
    for (auto _ : state) {
        shown = daily_report_reads::visibleReports(LocalDatabase::instance(), kOrder).size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["reports"] = double(shown);
    LocalDatabase::instance().setCurrentUser(data().admin);
}
BENCHMARK(BM_DailyReportsListRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The worker page's tick asks the section again when nothing was written.
void BM_DailyReportsSectionIdleTick(benchmark::State &state)
{
    data();
    LocalDatabase::instance().setCurrentUser(LocalDatabase::instance().auth().getActiveUserById(kSectionAdmin));
    DailyReportsSection section(data().order, data().admin, false, [] {});
    if (section.subtitles().size() != 60)
        state.SkipWithError("expected 60 reports");
    for (auto _ : state)
        section.reload();
    LocalDatabase::instance().setCurrentUser(data().admin);
}
BENCHMARK(BM_DailyReportsSectionIdleTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, data, {});
}
