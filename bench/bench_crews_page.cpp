// The crews page for a large branch: 150 active crews of 10 people (1,500
// memberships), 3,000 open orders held by them and a vehicle each. One
// refresh is the crew types, the crews with their members, the open orders by
// crew and the vehicles by crew; the page's reload is those reads and the
// redrawing of every crew card, offscreen.

#include "bench_support.h"

#include "data/crews/crew_page_reads.h"
#include "data/crews/crew_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "screens/crews/crews_page.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Seeds one branch and times the crews page at two depths: its four reads alone, and the reload of
// a shown page with the layout and clean-up that follow. CrewBranch fills the store in its
// constructor, and data() holds the single instance as a static that both benchmarks share. Each
// benchmark calls data() before it uses LocalDatabase::instance() or builds a page, because that
// constructor is what opens the testing store.
constexpr int kCrews = 150;
constexpr int kPerCrew = 10;
constexpr int kOrders = 3'000;

struct CrewBranch
{
    QTemporaryDir dir;

    CrewBranch()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        Connection &c = db.db();
        Transaction tx(c);
        const QString now = LocalDatabase::now();
        c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('acme', 'ACME', ?, 'b', ?, 'b')"), {now, now});
        c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('norte', 'acme', 'NORTE', ?, 'b', ?, 'b')"), {now, now});
        c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('t', 'norte', 'BASICA', ?, 'b', ?, 'b')"), {now, now});
        // The quantities are written out here, 1 leader and 9 workers, and add up to kPerCrew =
        // 10; changing the constant means changing them too.
        c.execute(QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, quantity, created_at) VALUES "
                                 "('s1', 't', 'LEADER', 1, ?), ('s2', 't', 'WORKER', 9, ?)"), {now, now});
        // Within a crew the order matters: the vehicle and the people come first because the crew
        // row names its vehicle and driver by id, and the memberships come last because they name
        // the crew.
        for (int k = 0; k < kCrews; ++k) {
            const QString crew = QStringLiteral("c%1").arg(k, 3, 10, QLatin1Char('0'));
            const QString vehicle = QStringLiteral("v%1").arg(k);
            c.execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, status, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, 'norte', 'VEHICLE', "
                                     "'CAMIONETA', ?, 'AVAILABLE', ?, 'b', ?, 'b')"),
                      {vehicle, QStringLiteral("PLA%1").arg(k), now, now});
            for (int p = 0; p < kPerCrew; ++p) {
                const QString user = QStringLiteral("u%1_%2").arg(k).arg(p);
                c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                                         "created_at, created_by, updated_at, updated_by) VALUES (?, 'acme', 'norte', "
                                         "?, ?, 'WORKER', ?, 'b', ?, 'b')"),
                          {user, QStringLiteral("PERSONA %1 %2").arg(k).arg(p), user, now, now});
            }
            // The crew takes the full name of its person 0, who becomes the leader below, and
            // person 1 is the driver: c007 is called PERSONA 7 0, with vehicle v7 and driver u7_1.
            c.execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, vehicle_item_id, "
                                     "driver_user_id, created_at, created_by, updated_at, updated_by) VALUES "
                                     "(?, 'norte', 't', ?, ?, ?, ?, 'b', ?, 'b')"),
                      {crew, QStringLiteral("PERSONA %1 0").arg(k), vehicle, QStringLiteral("u%1_1").arg(k), now, now});
            for (int p = 0; p < kPerCrew; ++p)
                c.execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, effective_from, "
                                         "changed_by, created_at) VALUES (?, ?, ?, ?, ?, 'b', ?)"),
                          {QStringLiteral("m%1_%2").arg(k).arg(p), crew, QStringLiteral("u%1_%2").arg(k).arg(p),
                           p == 0 ? QStringLiteral("LEADER") : QStringLiteral("WORKER"), now, now});
        }
        static const QStringList statuses = {QStringLiteral("ASSIGNED"), QStringLiteral("IN_PROGRESS"),
                                              QStringLiteral("PAUSED"), QStringLiteral("STANDBY")};
        // Each crew gets 20 orders. Because 150 % 4 is 2, a crew sees two of the four statuses,
        // ten orders of each: c000 holds orders 0, 150, 300 and so on, which alternate between
        // ASSIGNED and PAUSED, while c001 alternates between IN_PROGRESS and STANDBY.
        for (int o = 0; o < kOrders; ++o)
            c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, status, crew_id, "
                                     "created_at, created_by, updated_at, updated_by) VALUES (?, 'norte', ?, "
                                     "'PREVENTIVE', 'TRABAJO', ?, ?, ?, 'b', ?, 'b')"),
                      {QStringLiteral("o%1").arg(o), QStringLiteral("INT-%1").arg(o), statuses[o % 4],
                       QStringLiteral("c%1").arg(o % kCrews, 3, 10, QLatin1Char('0')), now, now});
        tx.commit();
    }
};

CrewBranch &data()
{
    static CrewBranch branch;
    return branch;
}

void BM_CrewsPageReads(benchmark::State &state)
{
    data();
    LocalDatabase &db = LocalDatabase::instance();
    for (auto _ : state) {
        // The store object is fetched anew in each iteration, so that small cost is timed along
        // with the four reads.
        CrewStore crews = db.crews();
        benchmark::DoNotOptimize(crews.getCrewTypes(QStringLiteral("norte")));
        benchmark::DoNotOptimize(crews.getCrews(QStringLiteral("norte")));
        benchmark::DoNotOptimize(crew_page_reads::openWorkOrdersByCrew(db, QStringLiteral("norte")));
        benchmark::DoNotOptimize(crew_page_reads::crewVehiclesByCrew(db, QStringLiteral("norte")));
    }
}
BENCHMARK(BM_CrewsPageReads)->Unit(benchmark::kMillisecond);

// The page's reload after one of its actions: the reads, then every card drawn again.
void BM_CrewsPageReload(benchmark::State &state)
{
    data();
    // The user is filled in by hand and has no row among the seeded users; the branch id norte is
    // what ties the page to the data.
    AppUser user;
    user.id = QStringLiteral("admin");
    user.branchId = QStringLiteral("norte");
    user.role = QStringLiteral("SECTION_ADMIN");
    CrewsPage page(user, [] {});
    page.resize(1280, 900);
    page.show();
    // Handles the first show and layout before the timing starts, so the loop measures reloads of
    // a page that is already up.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        page.reload();
        // What the event loop does next in the running app: lay the new cards
        // out and delete the replaced ones.
        QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions, so they are sent explicitly.
        // Without this line the replaced cards would stay alive and pile up from one iteration to
        // the next, and the clean-up would be missing from the time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Expected to read 150, one for each seeded crew; another number means the page was not
    // showing the whole branch.
    state.counters["crews"] = double(page.crews().size());
}
// Measured by the wall clock, so time spent waiting or on other threads during a reload is
// included.
BENCHMARK(BM_CrewsPageReload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The pages are measured with the application's own look.
int main(int argc, char **argv)
{
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, [] {
        // instance() returns the base type; the cast is valid because runIn is instantiated with
        // QApplication. The lambda uses that object, so it must not run before the application
        // exists.
        theme::apply(static_cast<QApplication &>(*QCoreApplication::instance()));
    }, {});
}
