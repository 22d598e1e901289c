// What one exchange of a linked laptop costs when both it and the master hold a
// branch's year (bench_year_store.h), through the TLS front on 127.0.0.1 as the
// end-to-end tests run it: bytes each way (from the front's access log; those
// of the file lane also apart), wall time, and the master's CPU time (from
// /proc), for
//   BM_FilesArriving    the laptop lacks the year's 50,000 photographs, which
//                       the master holds: every exchange moves its data and
//                       one bounded pass of files;
//   BM_IdleExchange     the laptop holds every file, nothing changed on
//                       either side;
//   BM_IdleExchangeOverSlowLink
//                       the same over a link of 120 ms round trip;
//   BM_TenChangedRows   ten workers renamed on the laptop;
//   BM_TenChangedOrders ten work orders' progress reported on the laptop
//                       (rows that name files: the file lane reads them);
//   BM_WholeExchange    the same laptop exchanging whole snapshots, as a peer
//                       of the older protocol (or one whose sequence the
//                       master no longer knows) does;
//   BM_WholeExchangeAutomaticTimeout
//                       the same with the automatic exchange's time-out;
//   BM_WholeExchangeOfManyChanges
//                       a whole exchange whose answer changes every work order
//                       of the store (the master reported their progress);
//   BM_FirstLink        a new laptop linking and taking the master's copy.
// Each also gives the master's and the laptop's resident peak during its own
// exchanges (both peaks are reset before each one), and the records sent and
// received, and the master's rows the laptop's store refused (rows_refused),
// and its round trips: the connections the front saw opened (and of them
// those whose TLS session was resumed), the laptop's TLS handshakes and the
// requests, each per exchange.
// Run them in this order (the default): the first leaves files
// arriving, and the second lays every file on the laptop before it measures
// (the whole exchanges do too when they run alone).
//
// VEKARO_BENCH_YEARS=3 runs them on a store of three years (bench_year_store.h),
// VEKARO_BENCH_LINK_MBIT over a slow link (bench_sync_pair.h).
// Each also gives the longest span in which the laptop's store refused a write
// to another connection (a window's save waits that long for the lock):
// longest_lock_ms, and locks_over_1s; and, for a save made every half second
// by a connection that waits as long as the window's does, the saves refused
// (window_saves_refused) and the longest wait (window_save_wait_ms);
// VEKARO_BENCH_WINDOW_WAIT_MS=<ms> makes those saves wait that long instead.
// VEKARO_BENCH_MEMORY_LOG=<file> samples both processes' resident memory every
// 20 ms into that file (milliseconds since start, case, master MB, laptop MB),
// to tell which step of an exchange holds the memory.

#include "bench_support.h"
#include "bench_sync_pair.h"
#include "bench_sync_year.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "support/test_master.h"
#include "support/tls_front.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_http_call.h"
#include "sync/files/file_archive.h"
#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"
#include "sync/merge/refused_rows.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using bench_sync::await;
using bench_sync::cpuMs;
using bench_sync::peakMb;
using bench_sync::resetPeak;
using bench_sync::statusMb;

namespace {

using Setting = bench_sync::YearPair;
using bench_sync::benchYears;
const QString kCode = bench_sync::kLinkCode;

// How long the bench's window saves wait for the lock: the window connection's
// busy time-out, or VEKARO_BENCH_WINDOW_WAIT_MS (to see what another wait
// would have given).
qint64 windowWaitMs()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("VEKARO_BENCH_WINDOW_WAIT_MS", &ok);
    if (ok && given >= 0)
        return given;
    // The connection waits through its own busy handler (PRAGMA busy_timeout
    // reads 0 on it).
    return LocalDatabase::instance().db().writeWaitMs();
}

// With VEKARO_BENCH_MEMORY_LOG set: both processes' resident memory every
// 20 ms, one line each, tagged with the case being measured.
class MemoryLog
{
public:
    static MemoryLog &get()
    {
        static MemoryLog log;
        return log;
    }
    void watch(qint64 master, qint64 laptop, const std::string &tag)
    {
        std::lock_guard lock(m_mutex);
        m_master = master;
        m_laptop = laptop;
        m_tag = tag;
    }
    ~MemoryLog()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    MemoryLog()
    {
        const QString file = qEnvironmentVariable("VEKARO_BENCH_MEMORY_LOG");
        if (file.isEmpty())
            return;
        m_out.open(file.toStdString());
        m_thread = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            while (!m_stop) {
                qint64 master = 0, laptop = 0;
                std::string tag;
                {
                    std::lock_guard lock(m_mutex);
                    master = m_master;
                    laptop = m_laptop;
                    tag = m_tag;
                }
                if (master > 0) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                    m_out << ms << ' ' << tag << ' ' << statusMb(master, "VmRSS:") << ' '
                          << statusMb(laptop, "VmRSS:") << '\n';
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    std::ofstream m_out;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    qint64 m_master = 0;
    qint64 m_laptop = 0;
    std::string m_tag;
};

// One exchange, measured: bytes up and down, the master's CPU, wall time.
void exchange(benchmark::State &state, const char *tag, const std::function<void()> &before,
              const std::function<SyncResult()> &run = [] {
                  return await(Setting::get().client().syncNow(300s, false));
              })
{
    Setting &setting = Setting::get();
    if (!setting.ready()) {
        state.SkipWithError(setting.error().toStdString().c_str());
        return;
    }
    double up = 0, down = 0, fileUp = 0, fileDown = 0, cpu = 0, wall = 0;
    double masterPeak = 0, laptopPeak = 0, sent = 0, received = 0;
    double masterBefore = 0, laptopBefore = 0; // resident memory when the last one started
    double opened = 0, resumed = 0, requests = 0, handshakes = 0;
    const qint64 masterPid = setting.master().processId();
    const qint64 laptopPid = qint64(getpid());
    double longestLock = 0;
    int locksOverSecond = 0;
    int savesRefused = 0;
    double longestSaveWait = 0;
    std::unique_ptr<bench_sync::LockProbe> probe;
    std::unique_ptr<bench_sync::WindowSaves> saves;
    const auto lockCounters = [&] {
        if (probe) {
            const auto [longest, over] = probe->longest();
            longestLock = std::max(longestLock, longest);
            locksOverSecond += over;
            probe.reset();
        }
        if (saves) {
            savesRefused += saves->refused();
            longestSaveWait = std::max(longestSaveWait, saves->longestWaitMs());
            saves.reset();
        }
        state.counters["longest_lock_ms"] = longestLock;
        state.counters["locks_over_1s"] = locksOverSecond;
        state.counters["window_saves_refused"] = savesRefused;
        state.counters["window_save_wait_ms"] = longestSaveWait;
    };
    for (auto _ : state) {
        state.PauseTiming();
        before();
        resetPeak(masterPid);
        resetPeak(laptopPid);
        masterBefore = statusMb(masterPid, "VmRSS:");
        laptopBefore = statusMb(laptopPid, "VmRSS:");
        MemoryLog::get().watch(masterPid, laptopPid, tag);
        const auto [upBefore, downBefore] = setting.front().transferred();
        const auto [fileUpBefore, fileDownBefore] =
            setting.front().transferred(QStringLiteral("/files/"));
        const double cpuBefore = cpuMs(setting.master().processId());
        const TlsFront::Connections frontBefore = setting.front().connections();
        const quint64 handshakesBefore = syncclient::HttpLane::handshakes();
        const quint64 laneRequestsBefore = syncclient::HttpLane::requests();
        // The store may be a new one (a first link): the probe opens it anew.
        probe = std::make_unique<bench_sync::LockProbe>(LocalDatabase::databasePath());
        saves = std::make_unique<bench_sync::WindowSaves>(LocalDatabase::databasePath(),
                                                          windowWaitMs());
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const SyncResult result = run();
        wall += double(clock.nsecsElapsed()) / 1e6;
        masterPeak = std::max(masterPeak, peakMb(masterPid));
        laptopPeak = std::max(laptopPeak, peakMb(laptopPid));
        MemoryLog::get().watch(masterPid, laptopPid, "between");
        lockCounters();
        if (!result.ok) {
            state.counters["master_peak_mb"] = masterPeak;
            state.counters["laptop_peak_mb"] = laptopPeak;
            state.counters["master_rss_before_mb"] = masterBefore;
            state.counters["laptop_rss_before_mb"] = laptopBefore;
            state.counters["wall_ms"] = double(clock.nsecsElapsed()) / 1e6;
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
        sent += double(result.sent);
        received += double(result.received);
        state.PauseTiming();
        const auto [upAfter, downAfter] = setting.front().transferred();
        const auto [fileUpAfter, fileDownAfter] =
            setting.front().transferred(QStringLiteral("/files/"));
        up += double(upAfter - upBefore);
        down += double(downAfter - downBefore);
        fileUp += double(fileUpAfter - fileUpBefore);
        fileDown += double(fileDownAfter - fileDownBefore);
        cpu += cpuMs(setting.master().processId()) - cpuBefore;
        // The front logs a request as it ends, maybe just after the laptop
        // has its answer: the last one is waited for.
        const int madeByLanes = int(syncclient::HttpLane::requests() - laneRequestsBefore);
        TlsFront::Connections frontAfter = setting.front().connections();
        for (int wait = 0; wait < 100 && frontAfter.requests < frontBefore.requests + madeByLanes;
             ++wait) {
            std::this_thread::sleep_for(10ms);
            frontAfter = setting.front().connections();
        }
        opened += frontAfter.opened - frontBefore.opened;
        resumed += frontAfter.resumed - frontBefore.resumed;
        requests += frontAfter.requests - frontBefore.requests;
        handshakes += double(syncclient::HttpLane::handshakes() - handshakesBefore);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["bytes_up"] = up / n;
    state.counters["bytes_down"] = down / n;
    state.counters["file_lane_bytes_up"] = fileUp / n;
    state.counters["file_lane_bytes_down"] = fileDown / n;
    state.counters["master_cpu_ms"] = cpu / n;
    state.counters["wall_ms"] = wall / n;
    state.counters["master_peak_mb"] = masterPeak;
    state.counters["laptop_peak_mb"] = laptopPeak;
    state.counters["master_rss_before_mb"] = masterBefore;
    state.counters["laptop_rss_before_mb"] = laptopBefore;
    // Round trips: connections the front saw opened (of them, with a TLS
    // session resumed), handshakes the laptop made, requests.
    state.counters["connections_opened"] = opened / n;
    state.counters["tls_sessions_resumed"] = resumed / n;
    state.counters["tls_handshakes"] = handshakes / n;
    state.counters["requests"] = requests / n;
    state.counters["records_sent"] = sent / n;
    state.counters["records_received"] = received / n;
    // The master's rows the laptop refuses once the last exchange is through
    // (a seed whose rows no client takes shows here).
    state.counters["rows_refused"] = double(refusedrows::count(LocalDatabase::instance().db()));
}

void BM_FilesArriving(benchmark::State &state)
{
    // Every exchange ends with a bounded pass of the files still missing.
    exchange(state, "FilesArriving", [] {});
    Connection &c = LocalDatabase::instance().db();
    state.counters["photos_still_missing"] = double(
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM work_order_evidence "
                                "WHERE file_path LIKE 'velq-file://%'"))
            .toLongLong());
}

// Once: the laptop comes to hold every file, and a first exchange settles
// whatever the copy still had to send.
void settleLaptop()
{
    static bool settled = false;
    if (!settled) {
        settled = true;
        bench_sync::layPhotos(LocalDatabase::instance().db(), true);
        await(Setting::get().client().syncNow(300s, false));
    }
}

void BM_IdleExchange(benchmark::State &state)
{
    exchange(state, "IdleExchange", settleLaptop);
}

// The idle exchange over a link of 120 ms round trip (60 ms each way, at
// 20 Mbit/s), as a laptop on 4G reaches the master: its time is round trips.
// The session's first exchange over it (the connection opened) is not timed.
void BM_IdleExchangeOverSlowLink(benchmark::State &state)
{
    static std::unique_ptr<bench_sync::SlowLink> link;
    exchange(state, "IdleExchangeOverSlowLink", [] {
        settleLaptop();
        if (link)
            return;
        link = std::make_unique<bench_sync::SlowLink>(Setting::get().front().port(), 20, 60);
        LocalDatabase::instance().nodeSettings().configureClientServer(
            QStringLiteral("https://127.0.0.1:%1/pilot-sync").arg(link->port()), kCode);
        await(Setting::get().client().syncNow(300s, false));
    });
    if (LocalDatabase::instance().isOpen())
        LocalDatabase::instance().nodeSettings().configureClientServer(Setting::get().address(),
                                                                       kCode);
    link.reset();
}

void BM_TenChangedRows(benchmark::State &state)
{
    static int round = 0;
    exchange(state, "TenChangedRows", [] {
        ++round;
        Connection &c = LocalDatabase::instance().db();
        c.execute(QStringLiteral("UPDATE users SET full_name = full_name || ' ' || ?, "
                                 "updated_at = ? WHERE id IN (SELECT id FROM users "
                                 "WHERE role = 'WORKER' ORDER BY id LIMIT 10)"),
                  {QString::number(round), LocalDatabase::now()});
    });
}

void BM_TenChangedOrders(benchmark::State &state)
{
    static int round = 0;
    exchange(state, "TenChangedOrders", [] {
        ++round;
        Connection &c = LocalDatabase::instance().db();
        c.execute(QStringLiteral("UPDATE work_orders SET progress_percent = ?, updated_at = ? "
                                 "WHERE id IN (SELECT id FROM work_orders ORDER BY id LIMIT 10)"),
                  {(round * 7) % 100, LocalDatabase::now()});
    });
}

void BM_WholeExchange(benchmark::State &state)
{
    exchange(state, "WholeExchange", [] {
        settleLaptop();
        changelog::forgetMasterSequence(LocalDatabase::instance());
    });
}

void BM_WholeExchangeAutomaticTimeout(benchmark::State &state)
{
    exchange(
        state, "WholeExchangeAutomaticTimeout",
        [] {
            settleLaptop();
            changelog::forgetMasterSequence(LocalDatabase::instance());
        },
        [] { return await(Setting::get().client().syncNow(AutoSyncTiming().fullTimeout, false)); });
}

void BM_WholeExchangeOfManyChanges(benchmark::State &state)
{
    // The master reported the progress of every work order of the year
    // (and the laptop exchanges whole): the answer changes thousands of rows.
    static int round = 0;
    exchange(state, "WholeExchangeOfManyChanges", [] {
        settleLaptop();
        changelog::forgetMasterSequence(LocalDatabase::instance());
        ++round;
        Setting::get().master().exec(
            QStringLiteral("UPDATE work_orders SET progress_percent = %1, updated_at = '%2'")
                .arg((round * 13) % 100)
                .arg(LocalDatabase::now()));
    });
}

void BM_FirstLink(benchmark::State &state)
{
    // A new laptop links and takes the master's year with its first download.
    static int round = 0;
    exchange(
        state, "FirstLink",
        [] {
            const QString folder = Setting::get().path(QStringLiteral("new-laptop-%1").arg(++round));
            QDir().mkpath(folder);
            LocalDatabase::resetForTesting();
            LocalDatabase::openForTesting(folder).nodeSettings().setNodeMode(
                QStringLiteral("CLIENT"));
        },
        [] {
            Setting &setting = Setting::get();
            return await(setting.client().initialDownload(setting.address(), kCode));
        });
}

} // namespace

BENCHMARK(BM_FilesArriving)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IdleExchange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IdleExchangeOverSlowLink)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TenChangedRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TenChangedOrders)->Unit(benchmark::kMillisecond)->Iterations(5);
// On a store of several years one exchange each: measure each case in a process
// of its own (--benchmark_filter) for resident peaks of that case alone.
BENCHMARK(BM_WholeExchange)->Unit(benchmark::kMillisecond)->Iterations(benchYears() > 1 ? 1 : 2);
BENCHMARK(BM_WholeExchangeAutomaticTimeout)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeExchangeOfManyChanges)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FirstLink)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
