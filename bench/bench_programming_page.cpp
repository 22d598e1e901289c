// The programming page of a busy day: 400 people on 120 work orders in 60
// crews, in a branch holding 20,000 work orders, each programmed order
// requiring three covered tasks and each person enabled for four. Measures
// the reads behind one rebuild, the offscreen rebuild of the page, and the
// programme workbook of a day of 500 orders and 1,500 lines.

#include "bench_support.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/programming/programme_day_reads.h"
#include "data/programming/programming_store.h"
#include "data/workforce/work_schedule_store.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/programming/programme_day.h"
#include "screens/programming/programme_panels.h"
#include "services/programming_excel_export.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDate>
#include <QLayout>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The first 120 orders (kCrews * kOrdersPerCrew) are tomorrow's and the first 500 are the export
// day's, so kOrders must not fall below either number. The rest are there to make the branch
// large.
constexpr int kOrders = 20000;
constexpr int kCrews = 60;
constexpr int kPeople = 400;
constexpr int kOrdersPerCrew = 2;
constexpr int kTasks = 40;
constexpr int kExportOrders = 500;
constexpr int kExportPeoplePerOrder = 3;

const QString kBranch = QStringLiteral("branch-1");
const QString kAt = QStringLiteral("2026-03-01T10:00:00.000Z");
const QString kExportDay = QStringLiteral("2031-05-06");

// Worked out from the clock at each call. The fixture stores the draft under this date and
// BM_ProgrammingDayReads asks for it again, so both calls must fall on the same calendar day.
QString day()
{
    return QDate::currentDate().addDays(1).toString(Qt::ISODate);
}

class Fixture
{
public:
    // Built on the first call and then shared by all the benchmarks, each of which calls this
    // before it touches LocalDatabase::instance() or starts its timed loop.
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    // The same user is set as the store's current user and handed to the page and to the workbook
    // export.
    AppUser admin;

private:
    Fixture()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(m_dir.path());
        Connection &c = db.db();
        Transaction tx(c);
        bench_support::insertCompany(c, QStringLiteral("company-1"), QStringLiteral("ACME"), kAt);
        bench_support::insertBranch(c, kBranch, QStringLiteral("company-1"), QStringLiteral("NORTE"), kAt);
        // The export day's extra people belong to a neighbouring branch, so
        // tomorrow's missing list stays the branch's own.
        c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('branch-2', "
                                 "'company-1', 'SUR', ?, 'x', ?, 'x')"),
                  {kAt, kAt});
        c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES ('type-1', ?, "
                                 "'BÁSICA', ?, 'x', ?, 'x')"),
                  {kBranch, kAt, kAt});
        Statement user(c, QStringLiteral("INSERT INTO users (id, company_id, branch_id, role, "
                                         "full_name, username, created_at, created_by, updated_at, "
                                         "updated_by) VALUES (?, 'company-1', ?, 'WORKER', ?, ?, "
                                         "?, 'x', ?, 'x')"));
        // The larger of the two needs, here 1,500 people for the export against 400 for the page.
        // People 0 to 399 go to the measured branch and 400 to 1499 to the neighbouring one.
        const int users = std::max(kPeople, kExportOrders * kExportPeoplePerOrder);
        for (int i = 0; i < users; ++i) {
            user.reset();
            // The number in the name is padded to four digits, so ordering by text is the same as
            // ordering by number: PERSONA 0009 comes before PERSONA 0010.
            user.bindAll({QStringLiteral("user-%1").arg(i),
                          i < kPeople ? kBranch : QStringLiteral("branch-2"),
                          QStringLiteral("PERSONA %1").arg(i, 4, 10, QLatin1Char('0')),
                          QStringLiteral("user%1").arg(i), kAt, kAt});
            user.execute();
        }
        Statement vehicle(c, QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, "
                                            "type, name, code, status, created_at, created_by, "
                                            "updated_at, updated_by) VALUES (?, ?, 'VEHICLE', "
                                            "'CAMIONETA', ?, 'AVAILABLE', ?, 'x', ?, 'x')"));
        Statement crew(c, QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, "
                                         "vehicle_item_id, driver_user_id, created_at, created_by, "
                                         "updated_at, updated_by) VALUES (?, ?, 'type-1', ?, ?, ?, "
                                         "?, 'x', ?, 'x')"));
        Statement member(c, QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                           "role_kind, effective_from, changed_by, created_at) "
                                           "VALUES (?, ?, ?, ?, ?, 'x', ?)"));
        // Integer division spreads 400 people over 60 crews in consecutive runs of seven, seven
        // and six: people 0 to 6 fall in crew 0, 7 to 13 in crew 1 and 14 to 19 in crew 2. Person
        // 399 gives 59, so the result is always an existing crew.
        const auto crewOf = [](int person) { return person * kCrews / kPeople; };
        for (int k = 0; k < kCrews; ++k) {
            vehicle.reset();
            vehicle.bindAll({QStringLiteral("vehicle-%1").arg(k), kBranch,
                             QStringLiteral("ABC%1").arg(k), kAt, kAt});
            vehicle.execute();
            crew.reset();
            crew.bindAll({QStringLiteral("crew-%1").arg(k), kBranch,
                          QStringLiteral("CUADRILLA %1").arg(k), QStringLiteral("vehicle-%1").arg(k),
                          QStringLiteral("user-%1").arg(k * kPeople / kCrews), kAt, kAt});
            crew.execute();
        }
        for (int p = 0; p < kPeople; ++p) {
            member.reset();
            member.bindAll({LocalDatabase::newId(), QStringLiteral("crew-%1").arg(crewOf(p)),
                            QStringLiteral("user-%1").arg(p),
                            p == crewOf(p) * kPeople / kCrews ? QStringLiteral("LEADER")
                                                              : QStringLiteral("WORKER"),
                            kAt, kAt});
            member.execute();
        }
        // The branch's work orders: the first 120 are the day's, two per crew.
        Statement order(c, QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                          "official_number, type, title, location, status, "
                                          "crew_id, start_date, created_at, created_by, updated_at, "
                                          "updated_by) VALUES (?, ?, ?, ?, 'PREVENTIVE', ?, "
                                          "'SUBESTACIÓN NORTE', ?, ?, '2026-03-01', ?, 'x', ?, "
                                          "'x')"));
        for (int o = 0; o < kOrders; ++o) {
            // Programmed orders are assigned and belong to a crew, with orders 0 and 1 going to
            // crew-0 and order 119 to crew-59. The other 19,880 are closed, and the empty QVariant
            // leaves them without a crew.
            const bool programmed = o < kCrews * kOrdersPerCrew;
            order.reset();
            order.bindAll({QStringLiteral("order-%1").arg(o), kBranch, QStringLiteral("OT-%1").arg(o),
                           QString::number(400000 + o),
                           QStringLiteral("MANTENIMIENTO DE LÍNEA DE DISTRIBUCIÓN %1").arg(o),
                           programmed ? QStringLiteral("ASSIGNED") : QStringLiteral("CLOSED"),
                           programmed ? QVariant(QStringLiteral("crew-%1").arg(o / kOrdersPerCrew))
                                      : QVariant(),
                           kAt, kAt});
            order.execute();
        }
        Statement task(c, QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, "
                                         "name, created_at, created_by, updated_at, updated_by) "
                                         "VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"));
        for (int t = 0; t < kTasks; ++t) {
            task.reset();
            task.bindAll({QStringLiteral("task-%1").arg(t), kBranch,
                          QStringLiteral("%1").arg(t + 1, 4, 10, QLatin1Char('0')),
                          QStringLiteral("TAREA CRÍTICA %1").arg(t), kAt, kAt});
            task.execute();
        }
        Statement required(c, QStringLiteral("INSERT INTO work_order_required_tasks (id, "
                                             "branch_id, work_order_id, task_id, created_at, "
                                             "created_by, updated_at, updated_by) VALUES (?, ?, ?, "
                                             "?, ?, 'x', ?, 'x')"));
        // Covers the orders of both days, since tomorrow's 120 are among the export day's 500.
        for (int o = 0; o < kExportOrders; ++o) {
            for (int t = 0; t < 3; ++t) {
                required.reset();
                // Steps of 7 keep the three tasks of an order distinct among the 40, so no pair of
                // order and task is repeated. Order 30 requires tasks 30, 37 and 4.
                required.bindAll({LocalDatabase::newId(), kBranch, QStringLiteral("order-%1").arg(o),
                                  QStringLiteral("task-%1").arg((o + t * 7) % kTasks), kAt, kAt});
                required.execute();
            }
        }
        Statement covered(c, QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, "
                                            "user_id, task_id, created_at, created_by, updated_at, "
                                            "updated_by) VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"));
        // Runs over all 1,500 people, not just the branch's 400, because the export day also has
        // people of the neighbouring branch on its lines.
        for (int p = 0; p < users; ++p) {
            for (int t = 0; t < 4; ++t) {
                covered.reset();
                // Steps of 11 give each person four distinct tasks; user-30 gets 30, 1, 12 and 23.
                // The step differs from that of the required tasks, so people cover some of what
                // their orders need and lack the rest: user-0 has tasks 0, 11, 22 and 33, while
                // order-0 requires 0, 7 and 14.
                covered.bindAll({LocalDatabase::newId(), kBranch, QStringLiteral("user-%1").arg(p),
                                 QStringLiteral("task-%1").arg((p + t * 11) % kTasks), kAt, kAt});
                covered.execute();
            }
        }

        // Tomorrow's draft: every person on both orders of the crew.
        Statement program(c, QStringLiteral("INSERT INTO daily_programs (id, branch_id, "
                                            "program_date, status, created_by, created_by_name, "
                                            "created_at, updated_at) VALUES (?, ?, ?, 'DRAFT', "
                                            "'x', 'X', ?, ?)"));
        Statement line(c, QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                         "work_order_id, user_id, crew_type, crew_name, "
                                         "vehicle_item_id, created_at) VALUES (?, ?, ?, ?, "
                                         "'PRIMARY', ?, ?, ?)"));
        program.reset();
        program.bindAll({QStringLiteral("program-day"), kBranch, day(), kAt, kAt});
        program.execute();
        // Makes 800 lines. The order number is the inverse of the division that gave each order
        // its crew: crew 3 works on orders 6 and 7, and both of those divided by two give 3 again.
        for (int p = 0; p < kPeople; ++p) {
            const int k = crewOf(p);
            for (int n = 0; n < kOrdersPerCrew; ++n) {
                line.reset();
                line.bindAll({LocalDatabase::newId(), QStringLiteral("program-day"),
                              QStringLiteral("order-%1").arg(k * kOrdersPerCrew + n),
                              QStringLiteral("user-%1").arg(p), QStringLiteral("CUADRILLA %1").arg(k),
                              QStringLiteral("vehicle-%1").arg(k), kAt});
                line.execute();
            }
        }
        // The export day: 500 orders with three people each.
        program.reset();
        program.bindAll({QStringLiteral("program-export"), kBranch, kExportDay, kAt, kAt});
        program.execute();
        // Each person appears on exactly one order: order-0 has users 0 to 2 and order-499 has
        // users 1497 to 1499. Order-133 is the first with people of both branches, users 399, 400
        // and 401. These lines carry a group name of their own and no vehicle.
        for (int o = 0; o < kExportOrders; ++o) {
            for (int m = 0; m < kExportPeoplePerOrder; ++m) {
                line.reset();
                line.bindAll({LocalDatabase::newId(), QStringLiteral("program-export"),
                              QStringLiteral("order-%1").arg(o),
                              QStringLiteral("user-%1").arg(o * kExportPeoplePerOrder + m),
                              QStringLiteral("GRUPO %1").arg(o), QVariant(), kAt});
                line.execute();
            }
        }
        tx.commit();
        // The store makes the schedule itself, after the commit, when the branch row it refers to
        // is in place.
        db.workSchedule().ensureDefaultWorkSchedule(kBranch);
        admin.id = QStringLiteral("local-super-admin");
        admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        admin.role = QStringLiteral("SUPER_ADMIN");
        admin.branchId = kBranch;
        admin.branchName = QStringLiteral("NORTE");
        db.setCurrentUser(admin);
    }

    // Ready before the constructor body opens the store in it, and removed together with its files
    // when the static fixture is destroyed after main.
    QTemporaryDir m_dir;
};

// Everything one rebuild of the page reads, cards included (the page's own
// read of the day).
void BM_ProgrammingDayReads(benchmark::State &state)
{
    Fixture &fixture = Fixture::get();
    LocalDatabase &db = LocalDatabase::instance();
    for (auto _ : state) {
        // Made anew in each iteration so that every read starts from an empty object. Its
        // construction and destruction are part of the measured time.
        ProgrammeDay read;
        read.read(db, kBranch, day());
        // The 400 people on two orders each make 800 entries, grouped into 60 crews over 120
        // orders, with a name and a vehicle for each crew. A day read only in part would look
        // fast, so any other size is an error.
        if (read.entries.size() != kPeople * kOrdersPerCrew || read.groups.size() != kCrews ||
            read.orderById.size() != kCrews * kOrdersPerCrew || read.crewNames.size() != kCrews ||
            read.crewVehicles.size() != kCrews)
            state.SkipWithError("wrong day");
        benchmark::DoNotOptimize(read);
    }
    benchmark::DoNotOptimize(fixture.admin);
}
BENCHMARK(BM_ProgrammingDayReads)->Unit(benchmark::kMillisecond);

// The offscreen rebuild of the page at 1280 × 800: reads, the header and the
// first cards with their tables and panels, laid out; the old page deleted.
void rebuildPage(benchmark::State &state, bool allCards, bool firstMeasure = false)
{
    Fixture &fixture = Fixture::get();
    AdminProgrammingPage page(fixture.admin, [] {});
    page.resize(1280, 800);
    page.show();
    // Handles the events raised by showing the page now, so that they do not fall into the first
    // iteration.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        if (firstMeasure) {
            state.PauseTiming();
            // Without this only the first iteration would meet new texts, and the later ones would
            // find them already measured. The clock is stopped meanwhile because forgetting them
            // is not part of a rebuild.
            forgetMeasuredPanelTexts();
            state.ResumeTiming();
        }
        page.rebuild();
        if (allCards)
            page.showAllCards();
        // Does the layout at once. Otherwise it would wait for an event that this loop does not
        // process, and its cost would be missing from the result.
        page.layout()->activate();
        // Widgets released with deleteLater are normally destroyed by the event loop, which does
        // not run here. Sending these events in each iteration counts the deletion in the time and
        // keeps old cards from piling up under the page, where the count below would find them
        // too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The page may make only the first cards and keep the rest pending, so the two numbers are
    // added. The sum has to be 60, one per crew, whether or not all the cards were asked for.
    const qsizetype cards = page.findChildren<QWidget *>(QStringLiteral("groupCard")).size();
    if (cards + page.pendingCards() != kCrews)
        state.SkipWithError("wrong card count");
}

void BM_ProgrammingPageRebuild(benchmark::State &state)
{
    rebuildPage(state, false);
}
BENCHMARK(BM_ProgrammingPageRebuild)->Unit(benchmark::kMillisecond);

// The same when every panel text is new to the page (its first build, or a
// day whose people and tasks all changed): each text is measured.
void BM_ProgrammingPageRebuildNewTexts(benchmark::State &state)
{
    rebuildPage(state, false, true);
}
BENCHMARK(BM_ProgrammingPageRebuildNewTexts)->Unit(benchmark::kMillisecond);

// The same with all sixty cards made, as after scrolling to the end.
void BM_ProgrammingPageAllCards(benchmark::State &state)
{
    rebuildPage(state, true);
}
BENCHMARK(BM_ProgrammingPageAllCards)->Unit(benchmark::kMillisecond);

// The workbook of a day of 500 orders and 1,500 lines: rows and bytes.
void BM_ProgrammingWorkbook(benchmark::State &state)
{
    Fixture &fixture = Fixture::get();
    LocalDatabase &db = LocalDatabase::instance();
    // Entries and orders are read once, before the loop, so the measured time is that of preparing
    // the workbook from lists already at hand. The fixture has to exist by then, which is why it
    // is fetched first.
    const QList<ProgramEntry> entries = db.programming().getProgramEntries(kBranch, kExportDay, false);
    const QList<WorkOrder> orders = programme_reads::workOrdersOfEntries(db, kBranch, entries);
    for (auto _ : state) {
        const ProgrammingWorkbook workbook =
            prepareDailyProgrammingExcel(db, kExportDay, entries, orders, fixture.admin);
        benchmark::DoNotOptimize(workbook);
    }
    // The 500 orders with three people each must have come back as 1,500 lines; a smaller day
    // would make the workbook look cheaper than it is.
    if (entries.size() != kExportOrders * kExportPeoplePerOrder)
        state.SkipWithError("wrong export day");
}
BENCHMARK(BM_ProgrammingWorkbook)->Unit(benchmark::kMillisecond);

} // namespace

// The pages are measured with the application's own look.
int main(int argc, char **argv)
{
    // The page is made of widgets, and Qt requires a QApplication to exist before any widget is
    // created, so the benchmarks run inside one.
    return bench_support::runIn<QApplication>(argc, argv, bench_support::AtExit::CloseStore, [] {
        // The cast holds because the application object requested here is a QApplication; with
        // another type it would not be valid. Fonts and styles affect text measuring and layout,
        // so the theme belongs to what is measured.
        theme::apply(static_cast<QApplication &>(*QCoreApplication::instance()));
    }, {});
}
