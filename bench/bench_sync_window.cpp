// What a person at a laptop's window feels while the sync works, the laptop
// and the master holding a branch's year (bench_sync_pair.h: the master behind
// the TLS front on 127.0.0.1). For every case, while it runs:
//   window_gap_ms        the longest the window's thread did not answer (a
//                        10 ms timer on it; the longest gap between ticks);
//   window_gap_apart_ms  the same leaving out the time the window's own saves
//                        waited (what the sync's work held the thread for);
//   lock_ms              the longest span in which the laptop's store refused
//                        a write to another connection (the sync's longest
//                        hold of the write lock), and locks_over_1s;
//   save_wait_ms         the longest a window save waited: a small save on
//                        the window's store from the window's thread every
//                        half second (saves, saves_refused);
//   sent_bytes, received_bytes
//                        the exchanges' request and answer bodies as the
//                        client counts them (LocalSyncClient::bytesSent and
//                        bytesReceived); front_up_bytes and front_down_bytes,
//                        everything through the front, and of it
//                        file_up_bytes and file_down_bytes (the file lane);
//   wall_ms              the case's time, and the exchanges it took.
// Each benchmark gives the worst of its iterations (bytes and time: their
// mean); every iteration is also printed in a summary at the end.
//
// The cases, in the order they run by default (each sets up what it needs
// when it runs alone, --benchmark_filter=<name>):
//   BM_FirstLink          a new laptop links (initialDownload);
//   BM_ExchangesAfterLink the three exchanges after a link, the laptop
//                         lacking every photograph (one per iteration);
//   BM_IdleExchange       the laptop holds every file, nothing changed;
//   BM_TenChangedRows     ten workers renamed on the laptop;
//   BM_WholeExchange      the laptop forgot the master's sequence, as after a
//                         copy check that found the copies apart;
//   BM_PhotosUp           50 photographs of 2 MB taken on the laptop, through
//                         as many exchanges as their upload takes.
//
// VEKARO_BENCH_YEARS=3 runs them on stores of three years (bench_year_store.h
// keeps the seeded store under the system's temporary folder; the first run of
// a day seeds it). VEKARO_BENCH_LINK_MBIT=8 (and VEKARO_BENCH_LINK_MS) put an
// office's link between the laptop and the front. The exchanges run with the
// automatic sync's time-out; VEKARO_BENCH_TIMEOUT_S=<s> gives another.

#include "bench_support.h"
#include "bench_sync_pair.h"
#include "bench_sync_year.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/local_sync_client.h"
#include "sync/files/file_archive.h"
#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"
#include "timed_events.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;
using bench_sync::await;
using bench_sync::YearPair;

namespace {

constexpr int kPhotosUp = 50;
constexpr qint64 kPhotoBytes = 2 * 1024 * 1024;
// The photographs go up within this long, or the case says so (photos_up
// below 50). Over a slow link the file lane sends between the exchanges, so
// their number says little.
constexpr qint64 kMostSecondsUp = 900;

// Each exchange's time-out: the automatic sync's, or VEKARO_BENCH_TIMEOUT_S.
std::chrono::milliseconds exchangeTimeout()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("VEKARO_BENCH_TIMEOUT_S", &ok);
    if (ok && given > 0)
        return std::chrono::seconds(given);
    return AutoSyncTiming().fullTimeout;
}

using TimedApplication = bench_events::TimedApplication<QCoreApplication>;

TimedApplication *timedApplication()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

// What one measured run of a case gave.
struct Figures
{
    std::string name;
    int exchanges = 0;
    int failed = 0;
    QString message; // the last exchange's, or the first failure's
    double wallMs = 0;
    double gapMs = 0;
    double gapApartMs = 0;
    double gapCpuMs = 0;
    QString slowest; // the event the window's thread took longest over
    double lockMs = 0;
    int locksOverSecond = 0;
    double saveWaitMs = 0;
    int saves = 0;
    int refused = 0;
    QString refusal;
    double sent = 0;
    double received = 0;
    double recordsSent = 0;
    double recordsReceived = 0;
    double frontUp = 0;
    double frontDown = 0;
    double filesUp = 0;
    double filesDown = 0;
};

std::vector<Figures> &summary()
{
    static std::vector<Figures> all;
    return all;
}

// Runs one of the client's operations to its end and counts its outcome.
using Runner = std::function<SyncResult(QCoro::Task<SyncResult>)>;

// One exchange as the automatic sync makes it.
QCoro::Task<SyncResult> exchange()
{
    return YearPair::get().client().syncNow(exchangeTimeout(), false);
}

// Runs `work` (operations of the client, through the runner it is given)
// with the window's thread and the store's lock watched.
Figures measure(const std::string &name, const std::function<void(const Runner &)> &work)
{
    YearPair &pair = YearPair::get();
    Figures figures;
    figures.name = name;
    const auto [upBefore, downBefore] = pair.front().transferred();
    const auto [filesUpBefore, filesDownBefore] =
        pair.front().transferred(QStringLiteral("/files/"));
    const quint64 sentBefore = LocalSyncClient::bytesSent();
    const quint64 receivedBefore = LocalSyncClient::bytesReceived();
    {
        bench_sync::LockProbe probe(LocalDatabase::databasePath());
        bench_sync::WindowThread window(true);
        timedApplication()->resetSlowest();
        QElapsedTimer clock;
        clock.start();
        work([&](QCoro::Task<SyncResult> operation) {
            SyncResult result = await(std::move(operation));
            ++figures.exchanges;
            figures.recordsSent += double(result.sent);
            figures.recordsReceived += double(result.received);
            if (!result.ok) {
                if (figures.failed++ == 0)
                    figures.message = result.message;
            } else if (figures.failed == 0) {
                figures.message = result.message;
            }
            return result;
        });
        figures.wallMs = double(clock.nsecsElapsed()) / 1e6;
        window.stop();
        figures.gapMs = window.longestGapMs();
        figures.gapApartMs = window.longestGapApartMs();
        figures.gapCpuMs = window.longestGapCpuMs();
        figures.slowest = timedApplication()->slowest();
        figures.saveWaitMs = window.longestSaveMs();
        figures.saves = window.saves();
        figures.refused = window.refused();
        figures.refusal = window.refusal();
        std::tie(figures.lockMs, figures.locksOverSecond) = probe.longest();
    }
    const auto [upAfter, downAfter] = pair.front().transferred();
    const auto [filesUpAfter, filesDownAfter] = pair.front().transferred(QStringLiteral("/files/"));
    figures.sent = double(LocalSyncClient::bytesSent() - sentBefore);
    figures.received = double(LocalSyncClient::bytesReceived() - receivedBefore);
    figures.frontUp = double(upAfter - upBefore);
    figures.frontDown = double(downAfter - downBefore);
    figures.filesUp = double(filesUpAfter - filesUpBefore);
    figures.filesDown = double(filesDownAfter - filesDownBefore);
    summary().push_back(figures);
    return figures;
}

// The counters of a benchmark over its iterations' figures.
void report(benchmark::State &state, const std::vector<Figures> &runs)
{
    if (runs.empty())
        return;
    const double n = double(runs.size());
    auto worst = [&](auto field) {
        double value = 0;
        for (const Figures &f : runs)
            value = std::max(value, double(f.*field));
        return value;
    };
    auto total = [&](auto field) {
        double value = 0;
        for (const Figures &f : runs)
            value += double(f.*field);
        return value;
    };
    state.counters["window_gap_ms"] = worst(&Figures::gapMs);
    state.counters["window_gap_apart_ms"] = worst(&Figures::gapApartMs);
    state.counters["lock_ms"] = worst(&Figures::lockMs);
    state.counters["locks_over_1s"] = total(&Figures::locksOverSecond);
    state.counters["save_wait_ms"] = worst(&Figures::saveWaitMs);
    state.counters["saves"] = total(&Figures::saves);
    state.counters["saves_refused"] = total(&Figures::refused);
    state.counters["sent_bytes"] = total(&Figures::sent) / n;
    state.counters["received_bytes"] = total(&Figures::received) / n;
    state.counters["records_sent"] = total(&Figures::recordsSent) / n;
    state.counters["records_received"] = total(&Figures::recordsReceived) / n;
    state.counters["front_up_bytes"] = total(&Figures::frontUp) / n;
    state.counters["front_down_bytes"] = total(&Figures::frontDown) / n;
    state.counters["file_up_bytes"] = total(&Figures::filesUp) / n;
    state.counters["file_down_bytes"] = total(&Figures::filesDown) / n;
    state.counters["wall_ms"] = total(&Figures::wallMs) / n;
    state.counters["exchanges"] = total(&Figures::exchanges) / n;
    state.counters["failed"] = total(&Figures::failed);
    state.SetLabel(std::to_string(bench_sync::benchYears()) + " año(s)");
}

// --- The laptop's states ---

// Which laptop store is open: the pair's (settled once it holds every file
// and has exchanged), or a new one just linked (with the exchanges made since).
enum class Laptop { Pair, Linked };
Laptop g_open = Laptop::Pair;
bool g_settled = false;
// The exchanges the pair's laptop took to come in step, at most so many.
int g_settling = 0;
constexpr int kMostSettlingExchanges = 6;
double g_settlingSeconds = 0;
int g_exchangesSinceLink = 0;
int g_links = 0;

// A new laptop, empty, in a folder of its own, open as the process's store.
void openNewLaptop()
{
    YearPair &pair = YearPair::get();
    const QString folder = pair.path(QStringLiteral("new-laptop-%1").arg(++g_links));
    QDir().mkpath(folder);
    LocalDatabase::resetForTesting();
    LocalDatabase::openForTesting(folder).nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    g_open = Laptop::Linked;
    g_exchangesSinceLink = 0;
}

QCoro::Task<SyncResult> link()
{
    YearPair &pair = YearPair::get();
    return pair.client().initialDownload(pair.address(), bench_sync::kLinkCode);
}

// The pair's laptop, holding every photograph and in step with the master.
void settledLaptop()
{
    YearPair &pair = YearPair::get();
    if (g_open != Laptop::Pair) {
        LocalDatabase::resetForTesting();
        LocalDatabase::openForTesting(pair.laptopFolder());
        g_open = Laptop::Pair;
    }
    if (g_settled)
        return;
    g_settled = true;
    bench_sync::layPhotos(LocalDatabase::instance().db(), true);
    // Exchanges until two in a row bring nothing: the rows the master changed
    // since the copy was made (its first pass of relinking points its rows at
    // its own files) have come, and the daily copy check has passed.
    QElapsedTimer clock;
    clock.start();
    int quiet = 0;
    while (quiet < 2 && g_settling < kMostSettlingExchanges) {
        const SyncResult result = await(pair.client().syncNow(300s, false));
        ++g_settling;
        quiet = result.ok && result.received == 0 ? quiet + 1 : 0;
    }
    g_settlingSeconds = double(clock.elapsed()) / 1000.0;
}

bool pairReady(benchmark::State &state)
{
    YearPair &pair = YearPair::get();
    if (!pair.ready())
        state.SkipWithError(pair.error().toStdString().c_str());
    return pair.ready();
}

// The photographs the open laptop still lacks: rows naming their file by
// the master's marker.
qint64 photosMissingHere()
{
    return LocalDatabase::instance()
        .db()
        .scalar(QStringLiteral("SELECT COUNT(*) FROM work_order_evidence "
                               "WHERE file_path LIKE 'velq-file://%'"))
        .toLongLong();
}

// --- The cases ---

void BM_FirstLink(benchmark::State &state)
{
    if (!pairReady(state))
        return;
    std::vector<Figures> runs;
    for (auto _ : state) {
        openNewLaptop();
        runs.push_back(measure("FirstLink", [](const Runner &run) { run(link()); }));
    }
    report(state, runs);
}

void BM_ExchangesAfterLink(benchmark::State &state)
{
    if (!pairReady(state))
        return;
    // A laptop just linked, unless the link case left one.
    if (g_open != Laptop::Linked || g_exchangesSinceLink != 0) {
        openNewLaptop();
        const SyncResult linked = await(link());
        if (!linked.ok) {
            state.SkipWithError(linked.message.toStdString().c_str());
            return;
        }
    }
    std::vector<Figures> runs;
    for (auto _ : state) {
        ++g_exchangesSinceLink;
        runs.push_back(measure("ExchangesAfterLink #" + std::to_string(g_exchangesSinceLink),
                               [](const Runner &run) { run(exchange()); }));
    }
    report(state, runs);
    state.counters["photos_still_missing"] = double(photosMissingHere());
}

void BM_IdleExchange(benchmark::State &state)
{
    if (!pairReady(state))
        return;
    settledLaptop();
    std::vector<Figures> runs;
    for (auto _ : state)
        runs.push_back(measure("IdleExchange", [](const Runner &run) { run(exchange()); }));
    report(state, runs);
}

void BM_TenChangedRows(benchmark::State &state)
{
    if (!pairReady(state))
        return;
    settledLaptop();
    static int round = 0;
    std::vector<Figures> runs;
    for (auto _ : state) {
        ++round;
        LocalDatabase::instance().db().execute(
            QStringLiteral("UPDATE users SET full_name = full_name || ' ' || ?, updated_at = ? "
                           "WHERE id IN (SELECT id FROM users WHERE role = 'WORKER' "
                           "ORDER BY id LIMIT 10)"),
            {QString::number(round), LocalDatabase::now()});
        runs.push_back(measure("TenChangedRows", [](const Runner &run) { run(exchange()); }));
    }
    report(state, runs);
}

void BM_WholeExchange(benchmark::State &state)
{
    if (!pairReady(state))
        return;
    settledLaptop();
    std::vector<Figures> runs;
    for (auto _ : state) {
        changelog::forgetMasterSequence(LocalDatabase::instance());
        runs.push_back(measure("WholeExchange", [](const Runner &run) { run(exchange()); }));
    }
    report(state, runs);
}

// Photographs of 2 MB taken on the laptop: rows of the work orders' evidence
// naming files in the archive, written as the laptop's own changes. Returns
// their ids.
QStringList takePhotos(int count)
{
    static int round = 0;
    ++round;
    LocalDatabase &db = LocalDatabase::instance();
    Connection &c = db.db();
    const QString folder = syncFolderDirectory(QStringLiteral("work_order_evidence"));
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString now = LocalDatabase::now();
    QStringList ids;
    Transaction tx(c);
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("yup-%1-%2").arg(round).arg(i);
        const QString file = QDir(folder).filePath(entityPrefix(id) + QStringLiteral("foto.jpg"));
        // Photographs do not compress: their bytes are random.
        QByteArray bytes(kPhotoBytes, Qt::Uninitialized);
        QRandomGenerator generator(quint32(round * 1000 + i));
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                            bytes.size() / qsizetype(sizeof(quint32)));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            throw std::runtime_error("no se pudo escribir la foto");
        out.close();
        c.execute(QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, "
                                 "phase, file_path, notes, created_at, created_by, asset_id, "
                                 "captured_at, updated_at) VALUES (?, ?, ?, 'DURANTE', ?, "
                                 "'POSTE NUEVO', ?, 'yw-1', ?, ?, ?)"),
                  {id, QStringLiteral("yo-%1").arg(i), today, file, now, id, now, now});
        ids.append(id);
    }
    tx.commit();
    return ids;
}

// How many of the photographs the master has confirmed it holds.
int photosHeldByMaster(const QStringList &ids)
{
    // One indexed look per photograph: reading every file check (tens of
    // thousands) on the window's thread would be the bench's own stall.
    Connection &sql = LocalDatabase::instance().db();
    int count = 0;
    for (const QString &id : ids)
        count += sql.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_file_checks WHERE kind = "
                                           "'work_order_evidence' AND entity_id = ?"),
                            {id})
                     .toInt();
    return count;
}

void BM_PhotosUp(benchmark::State &state)
{
    if (!pairReady(state))
        return;
    settledLaptop();
    std::vector<Figures> runs;
    int up = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList ids = takePhotos(kPhotosUp);
        state.ResumeTiming();
        runs.push_back(measure("PhotosUp", [&](const Runner &run) {
            QElapsedTimer going;
            going.start();
            while (going.elapsed() < kMostSecondsUp * 1000) {
                run(exchange());
                up = photosHeldByMaster(ids);
                if (up == ids.size())
                    break;
            }
        }));
    }
    report(state, runs);
    state.counters["photos_up"] = up;
}

BENCHMARK(BM_FirstLink)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExchangesAfterLink)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleExchange)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TenChangedRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeExchange)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PhotosUp)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every measured run, one line each, then each run's last message.
void printSummary()
{
    if (summary().empty())
        return;
    std::printf("\n%d año(s)%s. Tiempos en ms; ventana: el hilo de la ventana sin responder, "
                "sin_guard: lo mismo sin la espera de sus guardados; bloqueo: la escritura "
                "más larga de la sincronización; guardar: la espera más larga de un guardado.\n",
                bench_sync::benchYears(),
                bench_sync::linkMegabits() > 0 ? QStringLiteral(", enlace de %1 Mbit/s y %2 ms")
                                                     .arg(bench_sync::linkMegabits())
                                                     .arg(bench_sync::linkDelayMs())
                                                     .toUtf8()
                                                     .constData()
                                               : "");
    if (g_settling > 0)
        std::printf("El portátil quedó al día tras %d intercambio(s) (%.1f s) antes de medir.\n",
                    g_settling, g_settlingSeconds);
    std::printf("Bytes en MB: env y rec, cuerpos del intercambio según el cliente; sub y baj, "
                "todo lo que pasó por el frente; arch, de ello los archivos. reg: filas.\n");
    std::printf("%-22s %3s %8s %7s %9s %7s %7s %7s %8s %8s %8s %8s %8s %8s %7s %7s %3s\n", "caso",
                "int", "tiempo_s", "ventana", "sin_guard", "bloqueo", "guardar", "rechaz", "env",
                "rec", "sub", "baj", "arch_sub", "arch_baj", "reg_env", "reg_rec", "err");
    const auto mb = [](double bytes) { return bytes / 1e6; };
    for (const Figures &f : summary()) {
        std::printf("%-22s %3d %8.2f %7.0f %9.0f %7.0f %7.0f %3d/%-3d %8.2f %8.2f %8.2f %8.2f "
                    "%8.2f %8.2f %7.0f %7.0f %3d\n",
                    f.name.c_str(), f.exchanges, f.wallMs / 1000.0, f.gapMs, f.gapApartMs, f.lockMs,
                    f.saveWaitMs, f.refused, f.saves, mb(f.sent), mb(f.received), mb(f.frontUp),
                    mb(f.frontDown), mb(f.filesUp), mb(f.filesDown), f.recordsSent,
                    f.recordsReceived, f.failed);
    }
    std::printf("La pausa más larga de la ventana, con el tiempo de CPU de su hilo en ella, y el "
                "evento más lento del hilo:\n");
    for (const Figures &f : summary())
        std::printf("%-22s %6.0f ms (CPU %.0f ms); %s\n", f.name.c_str(), f.gapMs, f.gapCpuMs,
                    f.slowest.toUtf8().constData());
    for (const Figures &f : summary()) {
        std::printf("%s: %s", f.name.c_str(), f.message.toUtf8().constData());
        if (f.refused > 0)
            std::printf(" GUARDADO RECHAZADO: %s", f.refusal.toUtf8().constData());
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
