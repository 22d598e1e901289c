// What a person feels of each shell on a year of one branch: the shell opened
// on its home page and left alone, then every destination opened in turn,
// measured by the pause meter of window_pauses.h (longest gap, longest busy
// stretch of the window's thread, its share of busy time while nobody touches
// the window).
//
// VEKARO_BENCH_IDLE_SECONDS     time on the home page (20)
// VEKARO_BENCH_DWELL_SECONDS    time on each destination (3, at least 2); its
//                               first second is the opening, the rest idle
// VEKARO_BENCH_SHELLS           the shells to run, separated by commas (all):
//                               super, section, leader, logistics, hse
// VEKARO_BENCH_HOME_ONLY=1      the home pages only, no destination
// VEKARO_BENCH_DESTINATIONS     the destinations to open, by their label,
//                               separated by commas (all); the home page is
//                               then opened again from the last one

#include "bench_support.h"
#include "bench_year_store.h"
#include "window_pauses.h"
#include "data/auth_store.h"
#include "screens/navigation_stack.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using bench_pauses::Figures;
using bench_pauses::PauseMeter;
using bench_pauses::runFor;

// A variable that is unset, not a number or negative gives `fallback`. Zero is accepted:
// VEKARO_BENCH_IDLE_SECONDS=0 asks for no idle time, not for the default 20.
int secondsFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// One shell: how to build it, its destinations and how to open one.
struct ShellRun
{
    QString key;
    QString name;
    QString userId;
    // `destinations` and `select` cast the shell down to its own class without a check, so the
    // three functions of one run must name the same class as `create` builds.
    std::function<ShellBase *()> create;
    std::function<QStringList(ShellBase *)> destinations;
    std::function<void(ShellBase *, int)> select;
};

// `busyShare` is a fraction, printed as a percentage: 0.025 shows as 2.50 %. The flush brings the
// row out as soon as it is measured, even when the output goes to a file or a pipe.
void printRow(const QString &what, const Figures &opening, const Figures &idle)
{
    std::printf("  %-28s open: gap %7.1f ms  busy %7.1f ms   idle: gap %6.1f ms  busy %6.1f ms  "
                "share %5.2f %%\n",
                what.toLocal8Bit().constData(), opening.longestGapMs, opening.longestBusyMs,
                idle.longestGapMs, idle.longestBusyMs, idle.busyShare * 100);
    std::fflush(stdout);
}

void runShell(const ShellRun &run, PauseMeter &meter, int idleSeconds, int dwellSeconds,
              bool homeOnly)
{
    LocalDatabase &db = LocalDatabase::instance();
    // The super administrator is put together here by hand, while the others are read from the
    // store by id. The user returned there is not kept, since `create` looks it up again for the
    // shell.
    if (run.userId == QLatin1String("local-super-admin")) {
        AppUser admin;
        admin.id = run.userId;
        admin.role = QStringLiteral("SUPER_ADMIN");
        admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        db.setCurrentUser(admin);
    } else {
        db.auth().getActiveUserById(run.userId, true);
    }
    std::printf("%s\n", run.name.toLocal8Bit().constData());

    NavigationStack window;
    window.resize(1280, 720);
    window.show();
    // The empty window gets time to appear before the meter starts, so that its own showing does
    // not count towards the home page.
    runFor(200);

    // The home page: built, shown, then left alone.
    meter.start();
    // Set inside the timer below, and null again by itself if the shell is deleted. That is why
    // later steps test it before they use it.
    QPointer<ShellBase> shell;
    // The zero timer runs the construction from the event loop, within the metered second, so the
    // time spent building the shell shows up as a pause like any other.
    QTimer::singleShot(0, &window, [&] {
        shell = run.create();
        window.push(shell);
    });
    // The first second counts as opening. Work that the shell starts later than that lands in the
    // idle figures, which begin with the next start().
    runFor(1000);
    const Figures homeOpening = meter.figures();
    meter.start();
    runFor(idleSeconds * 1000);
    const Figures homeIdle = meter.figures();
    printRow(QStringLiteral("(home)"), homeOpening, homeIdle);

    Figures worstOpening;
    // Starts from the home page's idle figures, so the worst idle share of the summary takes the
    // home page in. The worst opening starts empty and leaves the first opening of the home page
    // out.
    Figures worstIdle = homeIdle;
    // The labels come from the live shell, so they can be read only once it is built. With
    // `homeOnly` the list is empty, which skips both the loop and the return to the home page.
    const QStringList destinations =
        shell && !homeOnly ? run.destinations(shell) : QStringList();
    const QStringList chosen = qEnvironmentVariable("VEKARO_BENCH_DESTINATIONS")
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Index 0 is the home page, already measured above.
    for (int i = 1; i < destinations.size() && shell; ++i) {
        // Labels are compared whole, with case and spaces: after "A, B" the second name sought is
        // " B". An empty variable opens every destination.
        if (!chosen.isEmpty() && !chosen.contains(destinations.at(i)))
            continue;
        meter.start();
        // `i` is copied while the rest is captured by reference. With the shell as the timer's
        // context, the call is dropped if the shell is gone before it fires.
        QTimer::singleShot(0, shell, [&, i] { run.select(shell, i); });
        runFor(1000);
        const Figures opening = meter.figures();
        meter.start();
        // What is left of the dwell after the opening second: 3 seconds give 1000 ms of opening
        // and 2000 ms of idle.
        runFor(qMax(0, dwellSeconds - 1) * 1000);
        const Figures idle = meter.figures();
        printRow(destinations.at(i), opening, idle);
        // Each maximum is taken on its own, so the worst gap and the worst busy stretch may come
        // from different destinations.
        worstOpening.longestGapMs = qMax(worstOpening.longestGapMs, opening.longestGapMs);
        worstOpening.longestBusyMs = qMax(worstOpening.longestBusyMs, opening.longestBusyMs);
        worstIdle.longestGapMs = qMax(worstIdle.longestGapMs, idle.longestGapMs);
        worstIdle.longestBusyMs = qMax(worstIdle.longestBusyMs, idle.longestBusyMs);
        worstIdle.busyShare = qMax(worstIdle.busyShare, idle.busyShare);
    }
    // The home page opened again from the last destination: built anew.
    if (destinations.size() > 1 && shell) {
        meter.start();
        QTimer::singleShot(0, shell, [&] { run.select(shell, 0); });
        runFor(1000);
        const Figures opening = meter.figures();
        meter.start();
        runFor(qMax(0, dwellSeconds - 1) * 1000);
        const Figures idle = meter.figures();
        printRow(destinations.at(0) + QStringLiteral(" (again)"), opening, idle);
        worstOpening.longestGapMs = qMax(worstOpening.longestGapMs, opening.longestGapMs);
        worstOpening.longestBusyMs = qMax(worstOpening.longestBusyMs, opening.longestBusyMs);
    }
    std::printf("  %-28s home idle: gap %6.1f ms  busy %6.1f ms  share %5.2f %%   "
                "destinations: open gap %7.1f ms  busy %7.1f ms  worst idle share %5.2f %%\n\n",
                "SUMMARY", homeIdle.longestGapMs, homeIdle.longestBusyMs,
                homeIdle.busyShare * 100, worstOpening.longestGapMs, worstOpening.longestBusyMs,
                worstIdle.busyShare * 100);
    std::fflush(stdout);
    window.hide();
    runFor(100);
    // The user is cleared before the next run sets its own. `window` itself is destroyed after
    // this, on return.
    db.setCurrentUser(std::nullopt);
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so the variable has to be set
    // before that. A value already present is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench_support::useBenchInstallationConfig();
    bench_pauses::installShellServices(app);

    // Holds the store's files and is deleted when main() returns, so it has to outlive every use
    // of the store.
    QTemporaryDir folder;
    QElapsedTimer opening;
    opening.start();
    const bench_year::YearStore year = bench_year::openYearStore(folder.path());
    std::printf("year store ready in %.1f s\n\n", opening.elapsed() / 1000.0);

    const int idleSeconds = secondsFromEnvironment("VEKARO_BENCH_IDLE_SECONDS", 20);
    // At least 2, because the first second goes to the opening and one must remain to measure the
    // idle time.
    const int dwellSeconds = qMax(2, secondsFromEnvironment("VEKARO_BENCH_DWELL_SECONDS", 3));
    const bool homeOnly = qEnvironmentVariableIntValue("VEKARO_BENCH_HOME_ONLY") == 1;
    const QStringList chosen =
        qEnvironmentVariable("VEKARO_BENCH_SHELLS").split(QLatin1Char(','), Qt::SkipEmptyParts);

    // The three worker runs share one shell class and differ by user. `userId` is captured by copy
    // because the lambda is called long after this one has returned. The lookup is dereferenced at
    // once, so the id must belong to an active user.
    auto worker = [](const QString &key, const QString &name, const QString &userId) {
        return ShellRun{
            key, name, userId,
            [userId]() -> ShellBase * {
                return new WorkerShell(*LocalDatabase::instance().auth().getActiveUserById(userId));
            },
            [](ShellBase *shell) { return static_cast<WorkerShell *>(shell)->destinationLabels(); },
            [](ShellBase *shell, int index) { static_cast<WorkerShell *>(shell)->select(index); }};
    };
    const QList<ShellRun> runs = {
        ShellRun{QStringLiteral("super"), QStringLiteral("SUPER ADMINISTRADOR"),
                 QStringLiteral("local-super-admin"),
                 []() -> ShellBase * { return new SuperAdminShell; },
                 [](ShellBase *shell) {
                     return static_cast<SuperAdminShell *>(shell)->destinationLabels();
                 },
                 [](ShellBase *shell, int index) {
                     static_cast<SuperAdminShell *>(shell)->select(index);
                 }},
        ShellRun{QStringLiteral("section"), QStringLiteral("ADMINISTRADOR DE SECCIONAL"),
                 year.sectionAdminId,
                 [id = year.sectionAdminId]() -> ShellBase * {
                     return new AdminShell(*LocalDatabase::instance().auth().getActiveUserById(id));
                 },
                 [](ShellBase *shell) { return static_cast<AdminShell *>(shell)->destinationLabels(); },
                 [](ShellBase *shell, int index) { static_cast<AdminShell *>(shell)->select(index); }},
        worker(QStringLiteral("leader"), QStringLiteral("JEFE DE CUADRILLA"), year.leaderId),
        worker(QStringLiteral("logistics"), QStringLiteral("LOGÍSTICA"), year.logisticsId),
        worker(QStringLiteral("hse"), QStringLiteral("HSE"), year.hseId),
    };

    // What the meter and an empty window cost by themselves.
    PauseMeter meter;
    {
        // Printed for comparison and not subtracted from the rows of the shells. The block ends
        // the empty window before the first shell opens.
        QWidget empty;
        empty.resize(1280, 720);
        empty.show();
        runFor(500);
        meter.start();
        runFor(3000);
        const Figures baseline = meter.figures();
        std::printf("baseline (empty window): gap %.1f ms  busy %.1f ms  share %.2f %%\n\n",
                    baseline.longestGapMs, baseline.longestBusyMs, baseline.busyShare * 100);
    }
    for (const ShellRun &run : runs) {
        // Keys must match exactly; a name that fits no run is passed over without a message.
        if (chosen.isEmpty() || chosen.contains(run.key))
            runShell(run, meter, idleSeconds, dwellSeconds, homeOnly);
    }
    // Closes the store while its folder still exists, so that no open file stands in the way of
    // deleting the folder.
    LocalDatabase::resetForTesting();
    return 0;
}
