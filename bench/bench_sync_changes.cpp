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
//   BM_TenChangedRows   ten workers renamed on the laptop;
//   BM_WholeExchange    the same laptop exchanging whole snapshots, as a peer
//                       of the older protocol (or one whose sequence the
//                       master no longer knows) does;
//   BM_FirstLink        a new laptop linking and taking the master's copy.
// Each also gives the master's and the laptop's resident peak so far.
// Run them in this order (the default): the first leaves files arriving, and
// the second lays every file on the laptop before it measures.

#include "bench_support.h"
#include "bench_year_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "services/sync/change_log.h"
#include "services/sync/file_archive.h"
#include "services/sync/file_checks.h"
#include "services/sync/local_sync_client.h"
#include "support/test_master.h"
#include "support/tls_front.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kCode = QStringLiteral("246810");

template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    auto body = [&]() -> QCoro::Task<void> { value = co_await std::move(task); };
    QCoro::waitFor(body());
    return std::move(*value);
}

// User and system CPU time of a process, in milliseconds.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// A master and a laptop holding the same year, linked, behind the TLS front.
class Setting
{
public:
    static Setting &get()
    {
        static std::unique_ptr<Setting> setting(new Setting);
        return *setting;
    }
    bool ready() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    LocalSyncClient &client() { return m_client; }
    TlsFront &front() { return m_front; }
    TestMaster &master() { return m_master; }

private:
    Setting()
    {
        bench_support::useBenchInstallationConfig();
        if (TlsFront::nginxProgram().isEmpty()) {
            m_error = QStringLiteral("nginx no está instalado");
            return;
        }
        const QString masterDir = path(QStringLiteral("master"));
        const QString clientDir = path(QStringLiteral("client"));
        QDir().mkpath(masterDir);
        QDir().mkpath(clientDir);
        bench_year::openYearStore(masterDir);
        LocalDatabase::instance().nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        // The master holds every photograph its rows name.
        layPhotos(LocalDatabase::instance().db(), false);
        const qint64 sequence = changelog::sequence(LocalDatabase::instance().db());
        LocalDatabase::resetForTesting();
        // The laptop holds what the master holds, linked at its sequence.
        QFile::copy(QDir(masterDir).filePath(QStringLiteral("vekaro.db")),
                    QDir(clientDir).filePath(QStringLiteral("vekaro.db")));
        QString error;
        const auto certificate = makeTestCertificate(path(QStringLiteral("tls")),
                                                     QStringLiteral("front"), false, &error);
        if (!certificate || !m_master.start(masterDir, kCode, 0, &error) ||
            !m_front.start(path(QStringLiteral("front")), *certificate,
                           {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error)) {
            m_error = error;
            return;
        }
        m_client.setTrustedCertificates({certificate->certificate});
        LocalDatabase &db = LocalDatabase::openForTesting(clientDir);
        db.nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
        db.nodeSettings().configureClientServer(m_front.address(), kCode);
        db.nodeSettings().markDeviceLinkedForOffline();
        changelog::clearAll(db.db());
        changelog::setMasterSequence(db, sequence);
    }

public:
    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    // Writes a small file for every photograph into the open store's archive
    // under the name a download stores it by; with pointRows, the rows name
    // those files and the master is noted as holding them, as after a
    // laptop's file lane fetched them all.
    static void layPhotos(Connection &c, bool pointRows)
    {
        const QString folder = syncFolderDirectory(QStringLiteral("work_order_evidence"));
        const QByteArray bytes(2048, 'j');
        QStringList ids;
        Statement s(c, QStringLiteral("SELECT id FROM work_order_evidence"));
        while (s.step())
            ids.append(s.column(0).toString());
        Transaction tx(c);
        changelog::setLogging(c, false);
        for (const QString &id : ids) {
            const QString file = QDir(folder).filePath(entityPrefix(id) + QStringLiteral("foto.jpg"));
            QFile out(file);
            if (out.open(QIODevice::WriteOnly))
                out.write(bytes);
            out.close();
            if (!pointRows)
                continue;
            c.execute(QStringLiteral("UPDATE work_order_evidence SET file_path = ? WHERE id = ?"),
                      {file, id});
            filechecks::note(c, QStringLiteral("work_order_evidence"), id, file);
        }
        changelog::setLogging(c, true);
        tx.commit();
    }

private:

    QTemporaryDir m_root;
    TestMaster m_master;
    TlsFront m_front;
    LocalSyncClient m_client;
    QString m_error;
};

// The most memory a process has held so far (its resident peak), in MB.
double peakMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// One exchange, measured: bytes up and down, the master's CPU, wall time.
void exchange(benchmark::State &state, const std::function<void()> &before,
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
    for (auto _ : state) {
        state.PauseTiming();
        before();
        const auto [upBefore, downBefore] = setting.front().transferred();
        const auto [fileUpBefore, fileDownBefore] =
            setting.front().transferred(QStringLiteral("/files/"));
        const double cpuBefore = cpuMs(setting.master().processId());
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const SyncResult result = run();
        wall += double(clock.nsecsElapsed()) / 1e6;
        if (!result.ok) {
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
        state.PauseTiming();
        const auto [upAfter, downAfter] = setting.front().transferred();
        const auto [fileUpAfter, fileDownAfter] =
            setting.front().transferred(QStringLiteral("/files/"));
        up += double(upAfter - upBefore);
        down += double(downAfter - downBefore);
        fileUp += double(fileUpAfter - fileUpBefore);
        fileDown += double(fileDownAfter - fileDownBefore);
        cpu += cpuMs(setting.master().processId()) - cpuBefore;
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["bytes_up"] = up / n;
    state.counters["bytes_down"] = down / n;
    state.counters["file_lane_bytes_up"] = fileUp / n;
    state.counters["file_lane_bytes_down"] = fileDown / n;
    state.counters["master_cpu_ms"] = cpu / n;
    state.counters["wall_ms"] = wall / n;
    state.counters["master_peak_mb"] = peakMb(setting.master().processId());
    state.counters["laptop_peak_mb"] = peakMb(qint64(getpid()));
}

void BM_FilesArriving(benchmark::State &state)
{
    // Every exchange ends with a bounded pass of the files still missing.
    exchange(state, [] {});
    Connection &c = LocalDatabase::instance().db();
    state.counters["photos_still_missing"] = double(
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM work_order_evidence "
                                "WHERE file_path LIKE 'velq-file://%'"))
            .toLongLong());
}

void BM_IdleExchange(benchmark::State &state)
{
    // The laptop holds every file; a first exchange settles whatever the
    // copy still had to send.
    static bool settled = false;
    exchange(state, [] {
        if (!settled) {
            settled = true;
            Setting::layPhotos(LocalDatabase::instance().db(), true);
            await(Setting::get().client().syncNow(300s, false));
        }
    });
}

void BM_TenChangedRows(benchmark::State &state)
{
    static int round = 0;
    exchange(state, [] {
        ++round;
        Connection &c = LocalDatabase::instance().db();
        c.execute(QStringLiteral("UPDATE users SET full_name = full_name || ' ' || ?, "
                                 "updated_at = ? WHERE id IN (SELECT id FROM users "
                                 "WHERE role = 'WORKER' ORDER BY id LIMIT 10)"),
                  {QString::number(round), LocalDatabase::now()});
    });
}

void BM_WholeExchange(benchmark::State &state)
{
    exchange(state, [] { changelog::forgetMasterSequence(LocalDatabase::instance()); });
}

void BM_FirstLink(benchmark::State &state)
{
    // A new laptop links and takes the master's year with its first download.
    static int round = 0;
    exchange(
        state,
        [] {
            const QString folder = Setting::get().path(QStringLiteral("new-laptop-%1").arg(++round));
            QDir().mkpath(folder);
            LocalDatabase::resetForTesting();
            LocalDatabase::openForTesting(folder).nodeSettings().setNodeMode(
                QStringLiteral("CLIENT"));
        },
        [] {
            Setting &setting = Setting::get();
            return await(setting.client().initialDownload(setting.front().address(), kCode));
        });
}

} // namespace

BENCHMARK(BM_FilesArriving)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IdleExchange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TenChangedRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WholeExchange)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstLink)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
