// The worker's pages over a branch-wide data set of 5,000 work orders, 50,000
// crew members and a month of published programmes: the reads of one drawing
// of the work-order page (it runs them every 2 seconds) and the reload of a
// worker's home with 50 orders and 200 announcements.

#include "bench_data_set.h"
#include "bench_support.h"
#include "data/announcements/announcement_store.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"
#include "screens/worker/worker_home_page.h"
#include "screens/worker/worker_work_order_page.h"
#include "widgets/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using namespace bench_data;

// Order wo-10 and its leader us-70 share branch br-10 (order i lies in branch
// i % 20 and is led by user 7i, who lies in branch 7i % 20).
const QString kOrder = QStringLiteral("wo-10");
const QString kLeader = QStringLiteral("us-70");
const QString kBranch = QStringLiteral("br-10");

DataSet workerDataSet()
{
    DataSet d;
    d.workOrdersPerBranch = 250;  // 5,000 work orders
    d.membersPerWorkOrder = 10;   // 50,000 members
    d.programDaysPerBranch = 30;  // a month of programmes
    d.entriesPerProgram = 60;     // 36,000 programme lines
    return d;
}

struct WorkerData
{
    QTemporaryDir dir;
    AppUser leader;
    QString today = QDate::currentDate().toString(Qt::ISODate);

    WorkerData()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        Connection &c = db.db();
        const DataSet d = workerDataSet();
        populate(c, d);
        Transaction tx(c);
        const QString now = LocalDatabase::now();
        // Today's programme of every branch, 60 lines each.
        insertMany(c,
                   QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, created_by, "
                                  "created_by_name, created_at, updated_at) VALUES (?, ?, ?, 'PUBLISHED', 'x', "
                                  "'X', ?, ?)"),
                   20, [&](int i) -> QVariantList {
                       return {QStringLiteral("dp-today-%1").arg(i), QStringLiteral("br-%1").arg(i), today, now,
                               now};
                   });
        insertMany(c,
                   QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, "
                                  "created_at) VALUES (?, ?, ?, ?, ?)"),
                   20 * 60, [&](int i) -> QVariantList {
                       const int branch = i % 20;
                       const int order = branch + 20 * (i / 20);
                       return {QStringLiteral("de-today-%1").arg(i), QStringLiteral("dp-today-%1").arg(branch),
                               QStringLiteral("wo-%1").arg(order), QStringLiteral("us-%1").arg(order * 7), now};
                   });
        // The leader's 50 orders of his branch, in execution; the first is the one opened.
        insertMany(c,
                   QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                                  "assigned_at, assigned_by) VALUES (?, ?, ?, 1, ?, 'x')"),
                   49, [&](int i) -> QVariantList {
                       return {QStringLiteral("wm-lead-%1").arg(i), QStringLiteral("wo-%1").arg(30 + 20 * i),
                               kLeader, now};
                   });
        c.execute(QStringLiteral("UPDATE work_orders SET status = 'IN_PROGRESS', progress_percent = 40 "
                                 "WHERE branch_id = ? AND id IN (SELECT work_order_id FROM work_order_members "
                                 "WHERE user_id = ?)"),
                  {kBranch, kLeader});
        // The opened order: a scope, a support crew, crew-change requests and today's deliverables.
        insertMany(c,
                   QStringLiteral("INSERT INTO work_order_scope_items (id, work_order_id, description, "
                                  "weight_percent, completion_percent, sort_order, created_at, created_by, "
                                  "updated_at, updated_by) VALUES (?, ?, ?, 25, 40, ?, ?, 'x', ?, 'x')"),
                   4, [&](int i) -> QVariantList {
                       return {QStringLiteral("sc-%1").arg(i), kOrder, QStringLiteral("ACTIVIDAD %1").arg(i), i,
                               now, now};
                   });
        c.execute(QStringLiteral("INSERT INTO work_order_support_crews (id, work_order_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('sup-1', ?, 'APOYO SUR', ?, 'x', ?, "
                                 "'x')"),
                  {kOrder, now, now});
        insertMany(c,
                   QStringLiteral("INSERT INTO work_order_support_members (id, support_crew_id, user_id, "
                                  "assigned_at, assigned_by) VALUES (?, 'sup-1', ?, ?, 'x')"),
                   4, [&](int i) -> QVariantList {
                       return {QStringLiteral("sm-%1").arg(i), QStringLiteral("us-%1").arg(5000 + i), now};
                   });
        insertMany(c,
                   QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                                  "current_user_id, proposed_user_id, reason, status, created_at, updated_at) "
                                  "VALUES (?, ?, ?, 'us-71', 'us-90', 'INCAPACIDAD', 'APPROVED', ?, ?)"),
                   12, [&](int i) -> QVariantList {
                       return {QStringLiteral("cc-%1").arg(i), kOrder, kLeader, stamp(i), stamp(i)};
                   });
        insertMany(c,
                   QStringLiteral("INSERT INTO work_order_deliverables (id, work_order_id, day_date, type, "
                                  "title, status, created_at, created_by, updated_at) "
                                  "VALUES (?, ?, ?, 'ATS', 'ATS', 'DRAFT', ?, ?, ?)"),
                   3, [&](int i) -> QVariantList {
                       return {QStringLiteral("dl-%1").arg(i), kOrder, today, now, kLeader, now};
                   });
        for (const char *permission : {"MANTENIMIENTO.CUADRILLAS.REQUEST", "MANTENIMIENTO.ENTREGABLES.CREATE",
                                       "MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST"})
            c.execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, allowed, "
                                     "updated_at, updated_by) VALUES (?, ?, 1, ?, 'x')"),
                      {kLeader, QString::fromLatin1(permission), now});
        // 200 announcements to the leader's branch, all still running.
        const QDateTime published = QDateTime::currentDateTimeUtc().addDays(-1);
        insertMany(c,
                   QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, body, "
                                  "audience_type, published_at, expires_at, created_by, created_by_name) "
                                  "VALUES (?, 'co-2', ?, ?, 'CUERPO DEL COMUNICADO', 'BRANCH', ?, ?, 'x', "
                                  "'COORDINACIÓN')"),
                   200, [&](int i) -> QVariantList {
                       const QDateTime at = published.addSecs(i);
                       return {QStringLiteral("an-%1").arg(i), kBranch, QStringLiteral("AVISO %1").arg(i),
                               at.toString(Qt::ISODateWithMs), at.addDays(30).toString(Qt::ISODateWithMs)};
                   });
        tx.commit();
        c.execute(QStringLiteral("ANALYZE"));
        leader = *db.auth().getActiveUserById(kLeader);
        db.setCurrentUser(leader);
    }
};

WorkerData &data()
{
    static WorkerData d;
    return d;
}

// The reads of one drawing of the work-order page, for the leader of the order.
void BM_WorkOrderPageReads(benchmark::State &state)
{
    LocalDatabase &db = LocalDatabase::instance();
    for (auto _ : state) {
        WorkerWorkOrderView view = WorkerWorkOrderView::read(db, data().leader, kOrder, data().today);
        benchmark::DoNotOptimize(view);
        if (view.screen != WorkerWorkOrderView::Screen::Full || !view.leader || view.scopeItems.size() != 4)
            state.SkipWithError("the leader should see the full page");
    }
}
BENCHMARK(BM_WorkOrderPageReads)->Unit(benchmark::kMillisecond);

// The page's 2-second tick when nothing changed: the reads and the comparison
// that leaves the drawing as it is.
void BM_WorkOrderPageTick(benchmark::State &state)
{
    WorkerWorkOrderPage page(data().leader, kOrder);
    page.resize(1000, 900);
    for (auto _ : state) {
        page.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_WorkOrderPageTick)->Unit(benchmark::kMillisecond);

// The reads of the worker's home: his orders, his place in each, today's
// programme and the running announcements, one query per list.
void BM_WorkerHomeReads(benchmark::State &state)
{
    LocalDatabase &db = LocalDatabase::instance();
    for (auto _ : state) {
        WorkOrderStore orders = db.workOrders();
        const QList<WorkOrder> list = orders.getUserWorkOrders(kLeader);
        const auto places = orders.getUserWorkOrderPlaces(kLeader);
        const auto programmed = orders.getProgrammedWorkOrderIdsForDate(kLeader, data().today);
        const QList<Announcement> news = db.announcements().getAnnouncementsForUser(data().leader);
        benchmark::DoNotOptimize(programmed);
        if (list.size() < 50 || places.size() < 50 || news.size() != 200)
            state.SkipWithError("expected 50 orders or more and 200 announcements");
    }
}
BENCHMARK(BM_WorkerHomeReads)->Unit(benchmark::kMillisecond);

// The reload of the home: the reads and the cards built again.
void BM_WorkerHomeReload(benchmark::State &state)
{
    WorkerHomePage page(data().leader, {});
    page.resize(1000, 900);
    for (auto _ : state) {
        page.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_WorkerHomeReload)->Unit(benchmark::kMillisecond);

// The same on screen: the new cards also laid out and styled, the old ones
// deleted.
void BM_WorkerHomeReloadOnScreen(benchmark::State &state)
{
    WorkerHomePage page(data().leader, {});
    page.resize(1000, 900);
    page.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        page.rebuild();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_WorkerHomeReloadOnScreen)->Unit(benchmark::kMillisecond);

} // namespace

// The pages are measured with the application's own look.
int main(int argc, char **argv)
{
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, [] {
        theme::apply(static_cast<QApplication &>(*QCoreApplication::instance()));
        data();
    }, {});
}
