// The warehouse section of one work order holding 100 requests with 1,000
// lines between them (material remissions in every status, some with tools):
// a full re-read and update of the shown cards, as after an action of the
// section, and the host's periodic refresh when nothing changed.

#include "bench_warehouse_seed.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "screens/warehouse/work_order_warehouse_section.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScrollArea>

namespace {

constexpr int kRequests = 100;
constexpr int kLinesPerRequest = 10;

// Fills an opened store and signs in the user the section is built for. Rows go in parents first:
// branch, user, order and membership, then items, and each request before its lines.
void seed(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    bench_support::insertPlainBranch(c);
    c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, is_active, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES ('u', 'c', 'b', 'JUAN LÍDER', 'u', 'WORKER', 1, 'x', 'x', 'x', 'x')"));
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, type, title, "
                             "status, created_at, created_by, updated_at, updated_by) VALUES ('w', 'b', 'INT-1', "
                             "'4455', 'CORRECTIVE', 'PODA', 'IN_PROGRESS', 'x', 'x', 'x', 'x')"));
    // The signed-in user is an active member of the order and its leader.
    c.execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, is_active, "
                             "assigned_at, assigned_by) VALUES ('m', 'w', 'u', 1, 1, 'x', 'x')"));
    bench_support::CatalogItemInsert item(c);
    // Every fifth item is a TOOL, which gives 40 tools and 160 supplies.
    for (int i = 0; i < 200; ++i)
        item.add(QStringLiteral("i%1").arg(i), QStringLiteral("b"),
                 i % 5 == 0 ? QStringLiteral("TOOL") : QStringLiteral("SUPPLY"),
                 QStringLiteral("MATERIAL %1").arg(i), QStringLiteral("M-%1").arg(i), 100,
                 QStringLiteral("x"));
    const QStringList statuses{QStringLiteral("DRAFT"), QStringLiteral("REQUESTED"), QStringLiteral("PARTIAL"),
                               QStringLiteral("COMPLETED"), QStringLiteral("CLOSED")};
    bench_support::RequestRows requests(c);
    // Statuses rotate, 20 requests each, and every third request has a delivery evidence path. For
    // r = 75 the status is DRAFT, the id r075, the time 08:15 and the path is set. Minutes wrap at
    // 60, so requests 60 to 99 repeat the times of 0 to 39 and the time alone does not order them.
    for (int r = 0; r < kRequests; ++r) {
        const QString status = statuses[r % statuses.size()];
        const QString stamp = QStringLiteral("2026-03-01T08:%1:00.000001Z").arg(r % 60, 2, 10, QLatin1Char('0'));
        const QString id = QStringLiteral("r%1").arg(r, 3, 10, QLatin1Char('0'));
        requests.addRequest(id, QStringLiteral("b"), QStringLiteral("u"), status, stamp, QStringLiteral("w"), QVariant(),
                    r % 3 == 0 ? QVariant(QStringLiteral("/fuera/entrega.jpg")) : QVariant());
        for (int l = 0; l < kLinesPerRequest; ++l) {
            const int index = (r * kLinesPerRequest + l) % 200;
            // Lines of DRAFT and REQUESTED requests have nothing dispatched; those of the other
            // three statuses have 2.5 of the 5 asked for, COMPLETED and CLOSED included.
            requests.addLine(QStringLiteral("l%1_%2").arg(r).arg(l), id,
                     index % 5 == 0 ? QStringLiteral("TOOL") : QStringLiteral("SUPPLY"),
                     QStringLiteral("MATERIAL %1").arg(index), 5, QStringLiteral("i%1").arg(index),
                     status == QLatin1String("DRAFT") || status == QLatin1String("REQUESTED") ? 0.0 : 2.5, 0,
                     QStringLiteral("x"));
        }
    }
    tx.commit();
    AppUser user;
    user.id = QStringLiteral("u");
    user.branchId = QStringLiteral("b");
    user.role = QStringLiteral("WORKER");
    user.fullName = QStringLiteral("JUAN LÍDER");
    db.setCurrentUser(user);
}

// A section on screen inside a scroll area, built afresh by each benchmark before its timed loop.
// The constructor dereferences the current user, so seed() must have run first.
struct Shown
{
    QScrollArea window;
    // Owned by the scroll area once setWidget() has taken it, and deleted with the window; it must
    // not be deleted here.
    WorkOrderWarehouseSection *section;
    Shown()
        : section(new WorkOrderWarehouseSection(QStringLiteral("w"), *LocalDatabase::instance().currentUser()))
    {
        section->setCanRequest(true);
        // Lets the scroll area size the section to its viewport instead of leaving it at its own
        // size.
        window.setWidgetResizable(true);
        window.setWidget(section);
        window.resize(1280, 900);
        window.show();
        // Handles the pending show and layout events now, so they do not fall into the first timed
        // pass.
        QCoreApplication::processEvents();
    }
};

// A full read of the order's requests, lines and rights with the update of
// every shown card (the material area, open cards but the closed ones).
void BM_SectionFullRefresh(benchmark::State &state)
{
    Shown shown;
    for (auto _ : state)
        shown.section->forceRefresh();
    // Read after the loop, so it is not timed; it shows how many remissions the measured refresh
    // covered.
    state.counters["remissions"] = double(shown.section->remissionIds().size());
}
BENCHMARK(BM_SectionFullRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same over the tool area.
void BM_SectionFullRefreshTools(benchmark::State &state)
{
    Shown shown;
    // The area is switched before the loop, so the timing holds only the refreshes that follow.
    shown.section->selectArea(QStringLiteral("TOOL"));
    for (auto _ : state)
        shown.section->forceRefresh();
    state.counters["toolRequests"] = double(shown.section->toolRequestIds().size());
}
BENCHMARK(BM_SectionFullRefreshTools)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's 2-second tick when nothing was written since the last read.
void BM_SectionTickUnchanged(benchmark::State &state)
{
    Shown shown;
    // Calls refresh() where the other two benchmarks call forceRefresh(); nothing in the loop
    // writes to the store between passes.
    for (auto _ : state)
        shown.section->refresh();
}
BENCHMARK(BM_SectionTickUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The section is a widget, so a QApplication is needed; seed is handed over as the function
    // that fills the store.
    return bench_support::runPageBenchmarks<QApplication>(argc, argv, seed);
}
