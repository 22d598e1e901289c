// How soon the heaviest pages of every shell show their content on a year of
// one branch, and the longest step they take on the window's thread while
// they open. Tomorrow's draft programme holds 40 people in 10 crews, and
// today's published one the same 40. Each page is chosen in its shell as a
// person would choose it, in a window of each size; the pause meter of
// window_pauses.h watches the window's thread for the next 1.5 s.
//
//   PROGRAMACIÓN          a group card shown
//   PROGRAMACIÓN <shell>  the worker shells' programme (JEFE, LINIERO,
//                         LOGÍSTICA, HSE): every card of today's programme
//                         shown
//   CUADRILLA/PERSONAL    a crew card shown
//   OT DETALLE            the newest executing order opened from INICIO: its
//                         crew card shown
//   CHAT                  a thread card of the tab shown; the administrator
//                         opened CHAT in an earlier session, so the threads
//                         of every order of the branch (about 4,800) exist
//                         and the first visit finds no list read before
//   OT CHAT               the first work-order conversation of CHAT opened:
//                         a message shown
//   MOVIMIENTOS Y REVISIÓN  ALMACÉN chosen, then its review tab: a review card
//   INICIO                INICIO chosen again after PROGRAMACIÓN, with one
//                         executing order's progress changed meanwhile: that
//                         order's card showing the new percentage
//
// Each page is visited twice per window size (a first visit measures texts and
// icons the program has not drawn yet). A figure over its budget (content
// after 150 ms, a step over 50 ms of the thread's time) is marked OVER and the
// program ends with status 1, naming the slowest event the window's thread
// handled while that page opened.
//
// VEKARO_BENCH_SIZES   window sizes, e.g. "1920x1080,1366x768" (the default)
// VEKARO_BENCH_VISITS  visits of each page per size (2)
// VEKARO_BENCH_PAGES   the pages to open, e.g. "CHAT,OT CHAT" (all of them);
//                      OT CHAT opens from CHAT, which it chooses unmeasured;
//                      "PROGRAMACIÓN JEFE" etc. names one worker shell
// VEKARO_BENCH_TRACE   when set, every event of 10 ms or more the window's
//                      thread handles is printed as it ends

#include "bench_support.h"
#include "bench_year_store.h"
#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/workorders/work_order_store.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/chat/chat_work_orders.h"
#include "screens/chat/worker_chat_page.h"
#include "screens/navigation_stack.h"
#include "screens/shell/admin_home.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "screens/warehouse/warehouse_review_list.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "timed_events.h"
#include "widgets/work_order_tabs.h"
#include "window_pauses.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>

namespace {

using bench_pauses::Figures;
using bench_pauses::PauseMeter;
using bench_pauses::runFor;

constexpr double kContentBudgetMs = 150;
constexpr double kStepBudgetMs = 50;
constexpr int kWatchMs = 1500;

// The field worker whose shell opens the programme: one of the 40.
const QString kFieldWorker = QStringLiteral("yw-1");

// Tomorrow's draft: the first ten open orders, each in the hands of one crew,
// with four of the crew's people on it; today's programme, published, the
// same people on the same orders, with the leader, the storekeeper and the
// HSE coordinator among them.
void seedTomorrow(LocalDatabase &db, const bench_year::YearStore &year)
{
    Connection &c = db.db();
    Transaction tx(c);
    const QString at = QStringLiteral("2026-01-01T10:00:00.000000Z");
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    c.execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                             "created_by, created_by_name, created_at, updated_at) VALUES "
                             "('bench-tomorrow', ?, ?, 'DRAFT', ?, 'LAURA GÓMEZ RESTREPO', ?, ?)"),
              {year.branchId, tomorrow, year.sectionAdminId, at, at});
    // The year's own programme of today, when it has one, published with
    // these people in place of its own.
    QString todayProgram =
        c.scalar(QStringLiteral("SELECT id FROM daily_programs WHERE branch_id = ? "
                                "AND program_date = ?"),
                 {year.branchId, today})
            .toString();
    if (todayProgram.isEmpty()) {
        todayProgram = QStringLiteral("bench-today");
        c.execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                 "created_by, created_by_name, created_at, updated_at) VALUES "
                                 "(?, ?, ?, 'PUBLISHED', ?, 'LAURA GÓMEZ RESTREPO', ?, ?)"),
                  {todayProgram, year.branchId, today, year.sectionAdminId, at, at});
    } else {
        c.execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED' WHERE id = ?"),
                  {todayProgram});
        c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE program_id = ?"),
                  {todayProgram});
    }
    bench_support::Insert entry(c, QStringLiteral("INSERT INTO daily_program_entries (id, "
                                                  "program_id, work_order_id, user_id, crew_type, "
                                                  "crew_name, created_at) VALUES (?, "
                                                  "?, ?, ?, 'PRIMARY', ?, ?)"));
    for (int crew = 0; crew < 10; ++crew) {
        const QString order = QStringLiteral("yo-%1").arg(crew);
        c.execute(QStringLiteral("UPDATE work_orders SET crew_id = ? WHERE id = ?"),
                  {QStringLiteral("ycr-%1").arg(crew), order});
        for (int m = 1; m <= 4; ++m) {
            const QString crewName = QStringLiteral("CUADRILLA %1").arg(crew + 1);
            entry({QStringLiteral("bench-entry-%1-%2").arg(crew).arg(m),
                   QStringLiteral("bench-tomorrow"), order,
                   QStringLiteral("yw-%1").arg((crew * 6 + m) % 197), crewName, at});
            // Today the shells' own people stand in for three of the linemen.
            QString person = QStringLiteral("yw-%1").arg((crew * 6 + m) % 197);
            if (crew == 2 && m == 1)
                person = year.leaderId;
            else if (crew == 5 && m == 2)
                person = year.logisticsId;
            else if (crew == 8 && m == 3)
                person = year.hseId;
            entry({QStringLiteral("bench-today-%1-%2").arg(crew).arg(m), todayProgram, order,
                   person, crewName, at});
        }
    }
    tx.commit();
}

// The branch's executing order updated last, the first card of INICIO.
QString newestExecutingOrder(const bench_year::YearStore &year)
{
    const QList<WorkOrder> orders =
        LocalDatabase::instance().workOrders().getExecutingWorkOrders(year.branchId);
    return orders.isEmpty() ? QString() : orders.first().id;
}

// Moves the order's progress on (and its update time, so it stays first) as a
// leader's report does; returns the percentage INICIO is to show.
QString reportProgress(const QString &orderId)
{
    static int progress = 10;
    progress = progress % 90 + 7;
    const QString at = LocalDatabase::now();
    LocalDatabase::instance().db().execute(
        QStringLiteral("UPDATE work_orders SET progress_percent = ?, updated_at = ? WHERE id = ?"),
        {progress, at, orderId});
    return QString::number(progress) + QStringLiteral("%");
}

bool anyVisible(const QList<QWidget *> &widgets)
{
    for (const QWidget *widget : widgets)
        if (widget->isVisible())
            return true;
    return false;
}

template <typename T>
QList<QWidget *> widgetsOf(const QWidget *root, const QString &name = QString())
{
    QList<QWidget *> found;
    if (!root)
        return found;
    for (T *widget : root->findChildren<T *>(name))
        found.append(widget);
    return found;
}

using TimedApplication = bench_events::TimedApplication<QApplication>;

TimedApplication *timedApp()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

struct Row
{
    QString what;
    Figures figures;
};

bool printRow(const Row &row)
{
    const Figures &f = row.figures;
    const bool late = f.contentMs < 0 || f.contentMs > kContentBudgetMs;
    const bool long_ = f.longestBusyMs > kStepBudgetMs;
    std::printf("  %-34s content %7s ms%s  step %6.1f ms%s  gap %6.1f ms\n",
                row.what.toLocal8Bit().constData(),
                f.contentMs < 0 ? "never" : QByteArray::number(f.contentMs, 'f', 1).constData(),
                late ? " OVER" : "     ", f.longestBusyMs, long_ ? " OVER" : "     ",
                f.longestGapMs);
    // What took the longest step, when it was over.
    if (long_)
        std::printf("      slowest event: %s\n", timedApp()->slowest().toLocal8Bit().constData());
    std::fflush(stdout);
    return !late && !long_;
}

// A shell the bench signs in to: whose it is, and how its destinations are
// listed and chosen.
struct ShellKind
{
    QString userId;
    std::function<ShellBase *(const AppUser &)> make;
    std::function<QStringList(ShellBase *)> labels;
    std::function<void(ShellBase *, int)> select;
};

ShellKind adminShell(const QString &userId)
{
    return {userId, [](const AppUser &user) -> ShellBase * { return new AdminShell(user); },
            [](ShellBase *shell) { return static_cast<AdminShell *>(shell)->destinationLabels(); },
            [](ShellBase *shell, int index) { static_cast<AdminShell *>(shell)->select(index); }};
}

ShellKind workerShell(const QString &userId)
{
    return {userId, [](const AppUser &user) -> ShellBase * { return new WorkerShell(user); },
            [](ShellBase *shell) { return static_cast<WorkerShell *>(shell)->destinationLabels(); },
            [](ShellBase *shell, int index) { static_cast<WorkerShell *>(shell)->select(index); }};
}

class Run
{
public:
    Run(const ShellKind &kind, const QSize &size)
        : m_kind(kind)
    {
        m_window.resize(size);
        m_window.show();
        runFor(200);
        const AppUser user = *LocalDatabase::instance().auth().getActiveUserById(kind.userId);
        m_shell = kind.make(user);
        m_window.push(m_shell);
        runFor(1500);
    }

    // Chooses the destination with this label and watches until `shown`.
    Figures choose(const QString &label, const std::function<bool(QWidget *)> &shown)
    {
        const int index = int(m_kind.labels(m_shell).indexOf(label));
        if (index < 0) {
            std::printf("  no destination %s\n", label.toLocal8Bit().constData());
            return {};
        }
        return watch([this, index] { m_kind.select(m_shell, index); },
                     [this, shown] { return shown(m_shell->currentPage()); });
    }

    Figures watch(const std::function<void()> &act, const std::function<bool()> &shown)
    {
        m_meter.start(shown);
        timedApp()->resetSlowest();
        QTimer::singleShot(0, m_shell, act);
        runFor(kWatchMs);
        return m_meter.figures();
    }

    void home()
    {
        while (m_window.top() != m_shell && m_window.depth() > 1)
            m_window.pop();
        m_kind.select(m_shell, 0);
        runFor(500);
    }

    ShellBase *shell() const { return m_shell; }
    NavigationStack &window() { return m_window; }

private:
    ShellKind m_kind;
    PauseMeter m_meter;
    NavigationStack m_window;
    QPointer<ShellBase> m_shell;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    bench_support::useBenchInstallationConfig();
    bench_pauses::installShellServices(app);

    QTemporaryDir folder;
    QElapsedTimer opening;
    opening.start();
    const bench_year::YearStore year = bench_year::openYearStore(folder.path());
    seedTomorrow(LocalDatabase::instance(), year);
    const AppUser admin =
        *LocalDatabase::instance().auth().getActiveUserById(year.sectionAdminId, true);
    LocalDatabase::instance().chat().ensureWorkOrderThreads(chatWorkOrders::orderIdsFor(admin));
    std::printf("year store ready in %.1f s\n", opening.elapsed() / 1000.0);

    QList<QSize> sizes;
    const QString sizeList = qEnvironmentVariable("VEKARO_BENCH_SIZES",
                                                  QStringLiteral("1920x1080,1366x768"));
    for (const QString &size : sizeList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = size.split(QLatin1Char('x'));
        if (parts.size() == 2)
            sizes.append(QSize(parts.at(0).toInt(), parts.at(1).toInt()));
    }
    bool ok = false;
    int visits = qEnvironmentVariableIntValue("VEKARO_BENCH_VISITS", &ok);
    if (!ok || visits < 1)
        visits = 2;

    const QStringList pages = qEnvironmentVariable("VEKARO_BENCH_PAGES")
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto wanted = [&pages](const QString &page) {
        return pages.isEmpty() || pages.contains(page, Qt::CaseInsensitive);
    };

    const auto programmeShown = [](QWidget *page) {
        return anyVisible(widgetsOf<QWidget>(page, QStringLiteral("groupCard")));
    };
    const auto chatShown = [](QWidget *page) {
        auto *chat = qobject_cast<WorkerChatPage *>(page);
        return chat && anyVisible(widgetsOf<ChatThreadCard>(chat->tabs()->currentWidget()));
    };

    bool allWithin = true;
    for (const QSize &size : std::as_const(sizes)) {
        std::printf("\n%dx%d\n", size.width(), size.height());
        Run run(adminShell(year.sectionAdminId), size);
        for (int visit = 1; visit <= visits; ++visit) {
            const QString suffix = QStringLiteral(" (visit %1)").arg(visit);
            if (wanted(QStringLiteral("PROGRAMACIÓN"))) {
                allWithin &= printRow({QStringLiteral("PROGRAMACIÓN") + suffix,
                                       run.choose(QStringLiteral("PROGRAMACIÓN"), programmeShown)});
                run.home();
            }
            if (wanted(QStringLiteral("CHAT")))
                allWithin &= printRow({QStringLiteral("CHAT") + suffix,
                                       run.choose(QStringLiteral("CHAT"), chatShown)});
            else if (wanted(QStringLiteral("OT CHAT")))
                run.choose(QStringLiteral("CHAT"), chatShown);
            // The first conversation of the work orders' tab.
            auto *chat = qobject_cast<WorkerChatPage *>(run.shell()->currentPage());
            ChatThreadList *orders = chat ? chat->workOrderList() : nullptr;
            const bool measureOrders = wanted(QStringLiteral("OT CHAT"));
            if (measureOrders && orders && !orders->cards().isEmpty()) {
                const ChatThreadCard *card = orders->cards().first();
                const QString id = card->threadId();
                const QString title = card->title();
                QPointer<WorkerChatPage> page(chat);
                NavigationStack &window = run.window();
                allWithin &= printRow(
                    {QStringLiteral("OT CHAT") + suffix,
                     run.watch([page, id, title] {
                                   if (page)
                                       page->openThread(id, title);
                               },
                               [&window] {
                                   return anyVisible(widgetsOf<ChatBubble>(window.top()));
                               })});
            } else if (measureOrders) {
                std::printf("  OT CHAT: no work-order conversation listed\n");
                allWithin = false;
            }
            run.home();
            if (wanted(QStringLiteral("MOVIMIENTOS Y REVISIÓN"))) {
                run.choose(QStringLiteral("ALMACÉN"), [](QWidget *) { return true; });
                auto *tabs = run.shell()->currentPage()
                                 ? run.shell()->currentPage()->findChild<WorkOrderTabs *>(
                                       QStringLiteral("adminWarehouseTabs"))
                                 : nullptr;
                if (tabs) {
                    QPointer<WorkOrderTabs> strip(tabs);
                    allWithin &= printRow(
                        {QStringLiteral("MOVIMIENTOS Y REVISIÓN") + suffix,
                         run.watch([strip] {
                                       if (strip)
                                           strip->select(QStringLiteral("reviews"));
                                   },
                                   [strip] {
                                       auto *list = strip ? qobject_cast<WarehouseReviewList *>(
                                                                strip->content())
                                                          : nullptr;
                                       return list && (anyVisible(widgetsOf<WarehouseReviewCard>(list))
                                                       || list->isEmptyShown());
                                   })});
                } else {
                    std::printf("  ALMACÉN: no review tab\n");
                    allWithin = false;
                }
                run.home();
            }
            if (wanted(QStringLiteral("INICIO"))) {
                // Back to INICIO from PROGRAMACIÓN after the leader of the
                // newest executing order reported progress.
                run.choose(QStringLiteral("PROGRAMACIÓN"), programmeShown);
                const QString order = newestExecutingOrder(year);
                const QString percent = reportProgress(order);
                const QString cardName = QStringLiteral("executingOrder_") + order;
                allWithin &= printRow(
                    {QStringLiteral("INICIO") + suffix,
                     run.choose(QStringLiteral("INICIO"), [cardName, percent](QWidget *page) {
                         auto *home = qobject_cast<AdminHome *>(page);
                         QWidget *card = home ? home->findChild<QWidget *>(cardName) : nullptr;
                         auto *shown = card ? card->findChild<QLabel *>(QStringLiteral("orderPercent"))
                                            : nullptr;
                         return shown && shown->isVisible() && shown->text() == percent;
                     })});
                run.home();
            }
        }
    }
    // The crews, and an order's detail opened from INICIO, in the
    // administrator's shell; the worker shells' programme.
    const auto crewsShown = [](QWidget *page) {
        return anyVisible(widgetsOf<QWidget>(page, QStringLiteral("crewCard")));
    };
    const auto workerProgrammeShown = [](QWidget *page) {
        if (!page)
            return false;
        for (const QWidget *card : page->findChildren<QWidget *>())
            if (card->property("programCard").toBool() && card->isVisible())
                return true;
        return false;
    };
    const QList<std::pair<QString, QString>> workers = {
        {QStringLiteral("JEFE"), year.leaderId},
        {QStringLiteral("LINIERO"), kFieldWorker},
        {QStringLiteral("LOGÍSTICA"), year.logisticsId},
        {QStringLiteral("HSE"), year.hseId}};
    for (const QSize &size : std::as_const(sizes)) {
        std::printf("\n%dx%d, more pages\n", size.width(), size.height());
        {
            Run run(adminShell(year.sectionAdminId), size);
            for (int visit = 1; visit <= visits; ++visit) {
                const QString suffix = QStringLiteral(" (visit %1)").arg(visit);
                if (wanted(QStringLiteral("CUADRILLA/PERSONAL"))) {
                    allWithin &=
                        printRow({QStringLiteral("CUADRILLA/PERSONAL") + suffix,
                                  run.choose(QStringLiteral("CUADRILLA/PERSONAL"), crewsShown)});
                    run.home();
                }
                if (wanted(QStringLiteral("OT DETALLE"))) {
                    const std::optional<WorkOrder> order =
                        LocalDatabase::instance().workOrders().getWorkOrderById(
                            newestExecutingOrder(year));
                    if (!order) {
                        std::printf("  OT DETALLE: no executing order\n");
                        allWithin = false;
                    } else {
                        NavigationStack &window = run.window();
                        allWithin &= printRow(
                            {QStringLiteral("OT DETALLE") + suffix,
                             run.watch(
                                 [&window, admin, order] {
                                     window.push(new AdminWorkOrderDetailPage(admin, *order));
                                 },
                                 [&window] {
                                     auto *detail =
                                         qobject_cast<AdminWorkOrderDetailPage *>(window.top());
                                     return detail &&
                                            anyVisible(widgetsOf<QWidget>(
                                                detail, QStringLiteral("workOrderCrewTable")));
                                 })});
                    }
                    run.home();
                }
            }
        }
        for (const auto &[name, userId] : workers) {
            const QString page = QStringLiteral("PROGRAMACIÓN ") + name;
            if (!wanted(page))
                continue;
            Run run(workerShell(userId), size);
            for (int visit = 1; visit <= visits; ++visit) {
                allWithin &=
                    printRow({page + QStringLiteral(" (visit %1)").arg(visit),
                              run.choose(QStringLiteral("PROGRAMACIÓN"), workerProgrammeShown)});
                run.home();
            }
        }
    }

    std::printf("\n%s\n", allWithin ? "every page within its budget"
                                     : "some page OVER its budget (content 150 ms, step 50 ms)");
    LocalDatabase::resetForTesting();
    return allWithin ? 0 : 1;
}
