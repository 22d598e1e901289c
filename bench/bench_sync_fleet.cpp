// A fleet of laptops in automatic sync with one master for five minutes,
// through the TLS front on 127.0.0.1 as the end-to-end tests run it. The
// master holds a branch's year (bench_year_store.h) and every photograph its
// rows name; each laptop is a process of its own (the store is one per
// process) holding a copy of that year linked at the master's sequence, with
// every photograph, its own device identity and a field worker signed in. Each
// runs the application's automatic sync (AutoSyncService with the
// application's timing: a full exchange every 15 s with its time-out, the chat
// lane every second) while its worker reports the progress of a work order of
// his own about three times a minute, through the work-order store as the
// page does.
//
// When the time is up every laptop ends its automatic sync, sends what is
// left with one more exchange, and the master's store is checked to hold
// every report of every laptop; then every laptop exchanges once more and
// checks it holds every report of every other laptop. Reported: the full
// and chat exchanges each laptop attempted, that succeeded and that failed
// (with the failures' messages), the master's CPU time over the run and its
// average in cores, its resident peak, the bytes through the front each way,
// and the reports missing on the master and on the laptops (both must be 0).
//
// VEKARO_FLEET_LAPTOPS (20) and VEKARO_FLEET_SECONDS (300) change the
// fleet's size and the run's length; VEKARO_FLEET_REPORT=<file> keeps every
// laptop's figures there, with its exchanges that failed or took more than a
// second. The program runs itself again with
// --laptop for each laptop.

#include "bench_support.h"
#include "bench_sync_year.h"
#include "bench_year_store.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/workorders/work_order_store.h"
#include "support/test_master.h"
#include "support/tls_front.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_client_link.h"
#include "sync/merge/change_log.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const QString kCode = QStringLiteral("246810");

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue(name, &ok);
    return ok && given > 0 ? given : fallback;
}

// The files through which the parent and the laptops tell each other where
// they are, in the run's folder.
QString signalFile(const QString &runDir, const QString &name)
{
    return QDir(runDir).filePath(name);
}

bool writeJson(const QString &path, const Json &value)
{
    // Written whole under another name and then moved: a reader never sees
    // half a file.
    const QString partial = path + QStringLiteral(".part");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const std::string text = value.dump(1);
    out.write(text.data(), qint64(text.size()));
    out.close();
    QFile::remove(path);
    return QFile::rename(partial, path);
}

Json readJson(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(in.readAll().toStdString(), nullptr, false);
}

// Runs the event loop until `done` holds (looked at every 100 ms) or the
// time passes; false when the time passed.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    bool held = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return held;
}

// The text a laptop writes into an order's description with its n-th report.
QString reportText(int laptop, int n)
{
    return QStringLiteral("AVANCE REPORTADO DESDE EL EQUIPO %1, REPORTE %2.").arg(laptop).arg(n);
}

// The order of a laptop's n-th report: every laptop reports on orders of its
// own, a new one each time.
QString reportOrder(int laptop, int n, int laptops)
{
    return QStringLiteral("yo-%1").arg(laptop + laptops * n);
}

// What the front saw of each route over the whole run: requests, answers
// other than 200, and the time the front waited for each (mean, 95th
// percentile, longest). VEKARO_FLEET_FRONT_LOG=<file> keeps the front's log.
void printFrontRoutes(const QString &logPath)
{
    const QString keep = qEnvironmentVariable("VEKARO_FLEET_FRONT_LOG");
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(logPath, keep);
    }
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return;
    struct Route
    {
        std::vector<double> seconds;
        std::map<std::string, int> statuses;
        double bytesOut = 0;
    };
    std::map<std::string, Route> routes;
    while (!log.atEnd()) {
        const QList<QByteArray> fields = log.readLine().trimmed().split(' ');
        if (fields.size() < 5)
            continue;
        Route &route = routes[fields[2].toStdString()];
        route.bytesOut += fields[1].toDouble();
        route.seconds.push_back(fields[4].toDouble());
        if (fields[3] != "200")
            ++route.statuses[fields[3].toStdString()];
    }
    std::cout << "\nruta  pedidos  media ms  p95 ms  máx ms  KB por respuesta  estados distintos de 200\n";
    for (auto &[uri, route] : routes) {
        std::vector<double> &times = route.seconds;
        std::sort(times.begin(), times.end());
        double total = 0;
        for (double t : times)
            total += t;
        const size_t n = times.size();
        std::string statuses;
        for (const auto &[status, count] : route.statuses)
            statuses += status + "x" + std::to_string(count) + " ";
        std::printf("%s  %zu  %.0f  %.0f  %.0f  %.1f  %s\n", uri.c_str(), n, 1000.0 * total / double(n),
                    1000.0 * times[std::min(n - 1, n * 95 / 100)], 1000.0 * times.back(),
                    route.bytesOut / double(n) / 1024.0, statuses.c_str());
    }
}

// --- A laptop (a child process) ---

// Counts the outcome of every exchange the automatic sync starts.
class CountingLink : public SyncClientLink
{
public:
    struct Lane
    {
        int attempted = 0;
        int succeeded = 0;
        int failed = 0;
        int skipped = 0;
        double longestMs = 0;
        double totalMs = 0;
        std::map<std::string, int> failures;
        // Every exchange but the quick ones that succeeded: seconds since
        // the start, milliseconds, the outcome's message.
        Json slowOrFailed = Json::array();
        Json toJson() const
        {
            return Json{{"attempted", attempted}, {"succeeded", succeeded},
                        {"failed", failed},       {"skipped", skipped},
                        {"longest_ms", longestMs}, {"total_ms", totalMs},
                        {"failures", failures}, {"slow_or_failed", slowOrFailed}};
        }
    };

    explicit CountingLink(LocalSyncClient &client)
        : m_inner(client)
    {
        m_clock.start();
    }

    QCoro::Task<SyncResult> syncNow(std::chrono::milliseconds timeout, bool recordFailure) override
    {
        co_return count(full, co_await timed(m_inner.syncNow(timeout, recordFailure)));
    }
    QCoro::Task<SyncResult> syncChatNow() override
    {
        co_return count(chat, co_await timed(m_inner.syncChatNow()));
    }
    QCoro::Task<SyncResult> testConnection(const QString &host, const QString &pairingCode,
                                           std::chrono::milliseconds timeout) override
    {
        return m_inner.testConnection(host, pairingCode, timeout);
    }
    QCoro::Task<SyncResult> initialDownload(const QString &host,
                                            const QString &pairingCode) override
    {
        return m_inner.initialDownload(host, pairingCode);
    }
    QCoro::Task<SyncResult> purgeOperationalData(const QString &password,
                                                 const QString &companyId) override
    {
        return m_inner.purgeOperationalData(password, companyId);
    }
    bool isPurging() const override { return m_inner.isPurging(); }

    Lane full;
    Lane chat;

private:
    struct Timed
    {
        SyncResult result;
        double ms = 0;
    };
    static QCoro::Task<Timed> timed(QCoro::Task<SyncResult> task)
    {
        QElapsedTimer clock;
        clock.start();
        SyncResult result = co_await std::move(task);
        co_return Timed{std::move(result), double(clock.nsecsElapsed()) / 1e6};
    }
    SyncResult count(Lane &lane, Timed timed)
    {
        ++lane.attempted;
        if (!timed.result.ok || timed.ms > 1000)
            lane.slowOrFailed.push_back(Json{{"at_s", double(m_clock.elapsed()) / 1000.0},
                                             {"ms", timed.ms},
                                             {"ok", timed.result.ok},
                                             {"message", timed.result.message.toStdString()}});
        if (timed.result.ok && !timed.result.skipped)
            ++lane.succeeded;
        else if (timed.result.skipped)
            ++lane.skipped;
        else {
            ++lane.failed;
            ++lane.failures[timed.result.message.toStdString()];
        }
        lane.longestMs = std::max(lane.longestMs, timed.ms);
        lane.totalMs += timed.ms;
        return std::move(timed.result);
    }

    LocalSyncClientLink m_inner;
    QElapsedTimer m_clock;
};

// argv: --laptop <laptop folder> <run folder> <front address> <certificate> <index>
// <laptops> <seconds>
int runLaptop(const QStringList &args)
{
    const QString folder = args.value(2);
    const QString runDir = args.value(3);
    const QString address = args.value(4);
    const QString certificate = args.value(5);
    const int index = args.value(6).toInt();
    const int laptops = args.value(7).toInt();
    const int seconds = args.value(8).toInt();
    auto fail = [&](const QString &why) {
        writeJson(signalFile(runDir, QStringLiteral("failed-%1.json").arg(index)),
                  Json{{"error", why.toStdString()}});
        return 1;
    };

    bench_support::useBenchInstallationConfig();
    LocalDatabase &db = LocalDatabase::openForTesting(folder);
    // A device of its own: its identity and name, linked to the master.
    db.writeSetting(QStringLiteral("device_id"), LocalDatabase::newId());
    db.writeSetting(QStringLiteral("device_name"), QStringLiteral("PORTÁTIL %1").arg(index + 1));
    db.nodeSettings().configureClientServer(address, kCode);
    // The laptop holds every photograph, as after its file lane fetched them.
    bench_sync::layPhotos(db.db(), true);
    const QString worker = QStringLiteral("yw-%1").arg(index);
    if (!db.auth().getActiveUserById(worker, true))
        return fail(QStringLiteral("no se pudo abrir la sesión de %1").arg(worker));

    LocalSyncClient &client = LocalSyncClient::instance();
    client.setTrustedCertificates(QSslCertificate::fromPath(certificate));
    CountingLink link(client);

    writeJson(signalFile(runDir, QStringLiteral("ready-%1.json").arg(index)), Json::object());
    if (!waitUntil([&] { return QFileInfo::exists(signalFile(runDir, QStringLiteral("go"))); },
                   30min))
        return fail(QStringLiteral("el equipo principal no dio la salida"));

    // The application's automatic sync, and the worker's reports.
    auto service = std::make_unique<AutoSyncService>(db, &link, AutoSyncTiming());
    service->start();
    Json reports = Json::array();
    int failedEdits = 0;
    std::vector<std::string> editErrors;
    QTimer reporter;
    reporter.setInterval(20000);
    auto report = [&] {
        const int n = int(reports.size());
        const QString order = reportOrder(index, n, laptops);
        const QString text = reportText(index, n);
        try {
            Transaction tx(db.db());
            db.workOrders().writeWorkOrderRow(
                order, {{QStringLiteral("progress_percent"), (n * 7 + index) % 100},
                        {QStringLiteral("description"), text}});
            db.audit(QStringLiteral("UPDATE"), QStringLiteral("REPORTÓ EL AVANCE DE LA OT."),
                     order, QStringLiteral("WORK_ORDER"));
            tx.commit();
            reports.push_back(Json{{"order", order.toStdString()}, {"text", text.toStdString()}});
        } catch (const std::exception &error) {
            ++failedEdits;
            editErrors.push_back(error.what());
        }
    };
    QObject::connect(&reporter, &QTimer::timeout, report);
    // Laptops start their reports a second apart.
    QTimer::singleShot(std::chrono::milliseconds(1000 + 997 * index % 20000), [&] {
        report();
        reporter.start();
    });
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] { return clock.elapsed() >= qint64(seconds) * 1000; },
              std::chrono::seconds(seconds + 60));
    reporter.stop();

    // The time is up: the automatic sync ends once its exchanges have.
    service.reset();
    waitUntil([&] { return !client.isSyncing() && !client.isChatSyncing(); }, 5min);
    const SyncResult pushed = bench_sync::await(client.syncNow(120s, false));
    const Json run{{"laptop", index},
                   {"full", link.full.toJson()},
                   {"chat", link.chat.toJson()},
                   {"reports", reports},
                   {"failed_edits", failedEdits},
                   {"edit_errors", editErrors},
                   {"pending_after_push", db.nodeSettings().pendingSyncCount()},
                   {"log_entries_after_push", changelog::lastEntry(db.db()) > 0},
                   {"peak_mb", bench_sync::peakMb(qint64(QCoreApplication::applicationPid()))},
                   {"push_ok", pushed.ok},
                   {"push_message", pushed.message.toStdString()}};
    writeJson(signalFile(runDir, QStringLiteral("run-%1.json").arg(index)), run);

    // Every laptop's reports reach this one with one more exchange.
    if (!waitUntil([&] { return QFileInfo::exists(signalFile(runDir, QStringLiteral("pull"))); },
                   30min))
        return fail(QStringLiteral("el equipo principal no pidió la última sincronización"));
    const SyncResult pulled = bench_sync::await(client.syncNow(120s, false));
    const Json all = readJson(signalFile(runDir, QStringLiteral("pull")));
    int missing = 0;
    Json examples = Json::array();
    for (const Json &each : all) {
        const QString order = QString::fromStdString(each.value("order", std::string()));
        const QString text = QString::fromStdString(each.value("text", std::string()));
        const QString held =
            db.db()
                .scalar(QStringLiteral("SELECT description FROM work_orders WHERE id = ?"), {order})
                .toString();
        if (held != text) {
            ++missing;
            if (examples.size() < 5)
                examples.push_back(Json{{"order", order.toStdString()},
                                        {"expected", text.toStdString()},
                                        {"held", held.toStdString()}});
        }
    }
    writeJson(signalFile(runDir, QStringLiteral("pulled-%1.json").arg(index)),
              Json{{"pull_ok", pulled.ok},
                   {"pull_message", pulled.message.toStdString()},
                   {"missing", missing},
                   {"examples", examples}});
    LocalDatabase::resetForTesting();
    return 0;
}

// --- The master and the fleet (the benchmark's process) ---

void BM_Fleet(benchmark::State &state)
{
    const int laptops = environmentNumber("VEKARO_FLEET_LAPTOPS", 20);
    const int seconds = environmentNumber("VEKARO_FLEET_SECONDS", 300);
    if (TlsFront::nginxProgram().isEmpty()) {
        state.SkipWithError("nginx no está instalado");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        const QString masterDir = QDir(root.path()).filePath(QStringLiteral("master"));
        const QString templateDir = QDir(root.path()).filePath(QStringLiteral("laptop"));
        const QString runDir = QDir(root.path()).filePath(QStringLiteral("run"));
        for (const QString &dir : {masterDir, templateDir, runDir})
            QDir().mkpath(dir);

        // The master holds the year and every photograph its rows name, its
        // rows pointing at its own copies as after a year of uploads (rows
        // left to its first pass of relinking would be written then, and go
        // to every laptop in its first exchange).
        bench_year::openYearStore(masterDir);
        LocalDatabase::instance().nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        bench_sync::layPhotos(LocalDatabase::instance().db(), true);
        const qint64 sequence = changelog::sequence(LocalDatabase::instance().db());
        LocalDatabase::resetForTesting();
        // A laptop's copy: the master's, linked at its sequence.
        QFile::copy(QDir(masterDir).filePath(QStringLiteral("vekaro.db")),
                    QDir(templateDir).filePath(QStringLiteral("vekaro.db")));
        {
            LocalDatabase &db = LocalDatabase::openForTesting(templateDir);
            db.nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
            db.nodeSettings().markDeviceLinkedForOffline();
            changelog::clearAll(db.db());
            changelog::setMasterSequence(db, sequence);
            LocalDatabase::resetForTesting();
        }

        TestMaster master;
        TlsFront front;
        QString error;
        const auto certificate = makeTestCertificate(QDir(root.path()).filePath(QStringLiteral("tls")),
                                                     QStringLiteral("front"), false, &error);
        if (!certificate || !master.start(masterDir, kCode, 0, &error) ||
            !front.start(QDir(root.path()).filePath(QStringLiteral("front")), *certificate,
                         {{QStringLiteral("/pilot-sync/"), master.port()}}, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }

        std::vector<std::unique_ptr<QProcess>> fleet;
        for (int i = 0; i < laptops; ++i) {
            const QString folder = QDir(root.path()).filePath(QStringLiteral("laptop-%1").arg(i));
            QDir().mkpath(folder);
            QFile::copy(QDir(templateDir).filePath(QStringLiteral("vekaro.db")),
                        QDir(folder).filePath(QStringLiteral("vekaro.db")));
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->setStandardOutputFile(QDir(runDir).filePath(QStringLiteral("out-%1.txt").arg(i)));
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--laptop"), folder, runDir, front.address(),
                            certificate->certificatePath, QString::number(i),
                            QString::number(laptops), QString::number(seconds)});
            fleet.push_back(std::move(process));
        }
        auto everyLaptopWrote = [&](const QString &pattern) {
            return [&, pattern] {
                for (int i = 0; i < laptops; ++i) {
                    if (QFileInfo::exists(signalFile(runDir, QStringLiteral("failed-%1.json").arg(i))))
                        return true;
                    if (!QFileInfo::exists(signalFile(runDir, pattern.arg(i))))
                        return false;
                }
                return true;
            };
        };
        auto firstFailure = [&]() -> std::string {
            for (int i = 0; i < laptops; ++i) {
                const Json failed =
                    readJson(signalFile(runDir, QStringLiteral("failed-%1.json").arg(i)));
                if (failed.is_object())
                    return "equipo " + std::to_string(i) + ": " +
                           failed.value("error", std::string());
            }
            return std::string();
        };
        if (!waitUntil(everyLaptopWrote(QStringLiteral("ready-%1.json")), 30min) ||
            !firstFailure().empty()) {
            state.SkipWithError(("los equipos no arrancaron " + firstFailure()).c_str());
            return;
        }

        // The run: every laptop in automatic sync for the given time.
        const auto [upBefore, downBefore] = front.transferred();
        const QString chatRoute = QStringLiteral("/api/v1/chat/sync");
        const auto [chatUpBefore, chatDownBefore] = front.transferred(chatRoute);
        const double cpuBefore = bench_sync::cpuMs(master.processId());
        bench_sync::resetPeak(master.processId());
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        writeJson(signalFile(runDir, QStringLiteral("go")), Json::object());
        // The master and the front are processes of this one: its event loop
        // keeps reading them meanwhile.
        waitUntil([] { return false; }, std::chrono::seconds(seconds));
        const double runMs = double(clock.elapsed());
        const double runCpu = bench_sync::cpuMs(master.processId()) - cpuBefore;
        const auto [upRun, downRun] = front.transferred();
        const auto [chatUpRun, chatDownRun] = front.transferred(chatRoute);
        state.PauseTiming();

        // Every laptop sends what is left; then the master must hold every
        // report of every laptop.
        if (!waitUntil(everyLaptopWrote(QStringLiteral("run-%1.json")), 30min) ||
            !firstFailure().empty()) {
            state.SkipWithError(("los equipos no terminaron " + firstFailure()).c_str());
            return;
        }
        Json runs = Json::array();
        Json all = Json::array();
        for (int i = 0; i < laptops; ++i) {
            runs.push_back(readJson(signalFile(runDir, QStringLiteral("run-%1.json").arg(i))));
            for (const Json &each : runs.back()["reports"])
                all.push_back(each);
        }
        int missingOnMaster = 0;
        std::vector<std::string> missingExamples;
        {
            Connection c;
            c.open(master.databasePath());
            for (const Json &each : all) {
                const QString order = QString::fromStdString(each["order"].get<std::string>());
                const QString text = QString::fromStdString(each["text"].get<std::string>());
                const QString held =
                    c.scalar(QStringLiteral("SELECT description FROM work_orders WHERE id = ?"),
                             {order})
                        .toString();
                if (held != text) {
                    ++missingOnMaster;
                    if (missingExamples.size() < 5)
                        missingExamples.push_back(order.toStdString() + " tiene \"" +
                                                  held.toStdString() + "\" y no \"" +
                                                  text.toStdString() + "\"");
                }
            }
        }

        // Every laptop exchanges once more and must then hold them all.
        writeJson(signalFile(runDir, QStringLiteral("pull")), all);
        if (!waitUntil(everyLaptopWrote(QStringLiteral("pulled-%1.json")), 30min) ||
            !firstFailure().empty()) {
            state.SkipWithError(("los equipos no sincronizaron al final " + firstFailure()).c_str());
            return;
        }
        int missingOnLaptops = 0;
        int laptopsMissing = 0;
        std::cout << "\nequipo  completas intentadas/bien/fallidas/omitidas  más larga ms  media ms"
                     "  chat intentados/bien/fallidos  reportes  faltan al final\n";
        double fullAttempted = 0, fullSucceeded = 0, fullFailed = 0, chatAttempted = 0,
               chatSucceeded = 0, chatFailed = 0, reports = 0, longest = 0;
        std::map<std::string, int> failures;
        for (int i = 0; i < laptops; ++i) {
            const Json &run = runs[size_t(i)];
            const Json pulled = readJson(signalFile(runDir, QStringLiteral("pulled-%1.json").arg(i)));
            const Json &full = run["full"];
            const Json &chat = run["chat"];
            const int missing = pulled.value("missing", -1);
            missingOnLaptops += std::max(missing, 0);
            laptopsMissing += missing != 0 ? 1 : 0;
            fullAttempted += full["attempted"].get<double>();
            fullSucceeded += full["succeeded"].get<double>();
            fullFailed += full["failed"].get<double>();
            chatAttempted += chat["attempted"].get<double>();
            chatSucceeded += chat["succeeded"].get<double>();
            chatFailed += chat["failed"].get<double>();
            reports += double(run["reports"].size());
            longest = std::max(longest, full["longest_ms"].get<double>());
            for (const Json *lane : {&full, &chat}) {
                for (const auto &[message, count] : (*lane)["failures"].items())
                    failures[message] += count.get<int>();
            }
            const int attempted = full["attempted"].get<int>();
            std::printf("%6d  %8d/%d/%d/%d  %20.0f  %8.0f  %12d/%d/%d  %8zu  %15d\n", i, attempted,
                        full["succeeded"].get<int>(), full["failed"].get<int>(),
                        full["skipped"].get<int>(), full["longest_ms"].get<double>(),
                        attempted > 0 ? full["total_ms"].get<double>() / attempted : 0.0,
                        chat["attempted"].get<int>(), chat["succeeded"].get<int>(),
                        chat["failed"].get<int>(), run["reports"].size(), missing);
            if (!run.value("push_ok", false))
                std::cout << "  equipo " << i << ": la última subida falló: "
                          << run.value("push_message", std::string()) << '\n';
            if (!pulled.value("pull_ok", false))
                std::cout << "  equipo " << i << ": la última bajada falló: "
                          << pulled.value("pull_message", std::string()) << '\n';
            if (run.value("failed_edits", 0) > 0)
                std::cout << "  equipo " << i << ": reportes que no se guardaron: "
                          << run["edit_errors"].dump() << '\n';
            if (missing != 0)
                std::cout << "  equipo " << i << ": le faltan " << pulled["examples"].dump() << '\n';
        }
        for (const auto &[message, count] : failures)
            std::cout << "fallo x" << count << ": " << message << '\n';
        printFrontRoutes(QDir(root.path()).filePath(QStringLiteral("front/logs/bytes.log")));
        // Every laptop's exchanges that failed or took more than a second.
        const QString details = qEnvironmentVariable("VEKARO_FLEET_REPORT");
        if (!details.isEmpty())
            writeJson(details, runs);
        for (const std::string &example : missingExamples)
            std::cout << "falta en el maestro: " << example << '\n';
        double laptopPeak = 0;
        for (const Json &run : runs)
            laptopPeak = std::max(laptopPeak, run.value("peak_mb", 0.0));
        std::cout << "reportes " << all.size() << ", faltan en el maestro " << missingOnMaster
                  << ", faltan en los equipos " << missingOnLaptops << " (en " << laptopsMissing
                  << " equipos)\n";
        std::cout << std::flush;

        state.counters["laptops"] = laptops;
        state.counters["seconds"] = runMs / 1000.0;
        state.counters["full_attempted"] = fullAttempted;
        state.counters["full_succeeded"] = fullSucceeded;
        state.counters["full_failed"] = fullFailed;
        state.counters["full_longest_ms"] = longest;
        state.counters["chat_attempted"] = chatAttempted;
        state.counters["chat_succeeded"] = chatSucceeded;
        state.counters["chat_failed"] = chatFailed;
        state.counters["reports"] = reports;
        state.counters["master_cpu_ms"] = runCpu;
        state.counters["master_cores"] = runCpu / runMs;
        state.counters["master_peak_mb"] = bench_sync::peakMb(master.processId());
        state.counters["laptop_peak_mb"] = laptopPeak;
        state.counters["bytes_up"] = double(upRun - upBefore);
        state.counters["bytes_down"] = double(downRun - downBefore);
        state.counters["chat_bytes_up"] = double(chatUpRun - chatUpBefore);
        state.counters["chat_bytes_down"] = double(chatDownRun - chatDownBefore);
        state.counters["missing_on_master"] = missingOnMaster;
        state.counters["missing_on_laptops"] = missingOnLaptops;
        state.counters["laptops_missing_reports"] = laptopsMissing;
        for (auto &process : fleet)
            process->waitForFinished(60000);
        if (missingOnMaster > 0 || missingOnLaptops > 0) {
            state.SkipWithError("se perdieron reportes");
            return;
        }
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_Fleet)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--laptop"))
        return runLaptop(args);
    bench_support::useBenchInstallationConfig();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
