// The UI thread during a full client exchange of a 100,000-row store with a
// master on 127.0.0.1 (the test master behind the nginx TLS front, as the
// end-to-end tests run it). A 10 ms timer ticks on the UI thread while the
// exchange runs; the longest gap between two ticks is reported (max_gap_ms),
// with the whole exchange time next to a raw SQLite read plus a raw bulk insert
// of the same rows (ratio_to_raw). Both figures are medians (the raw work three
// times before the exchanges, the exchange over its iterations): the machine's
// speed moves, and a single figure moves with it. The raw work is never run
// between two exchanges: its tens of megabytes written to disk would stall the
// next one.
//
// BM_ClientExchange is the exchange as the client runs it. BM_StoreWorkOnUiThread
// runs the same store work (export and encode, decode, canonical merge) on the
// UI thread, the way an exchange did before that work moved to a worker: its
// gap is what the window froze for.

#include "bench_support.h"
#include "bench_sync_year.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "support/test_master.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kCode = QStringLiteral("246810");
constexpr int kRows = 100000;

// The longest wait between two ticks of a 10 ms timer on this thread while
// `work` runs (the work may run the event loop itself).
double longestGapMs(const std::function<void()> &work)
{
    bench_sync::WindowThread window(false);
    work();
    window.stop();
    return window.longestGapMs();
}

template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    auto body = [&]() -> QCoro::Task<void> { value.emplace(co_await task); };
    QCoro::waitFor(body());
    return std::move(*value);
}

// Audit rows: the largest table of a real copy, with no foreign keys to satisfy
// on the master.
void populate(Connection &c)
{
    Transaction tx(c);
    Statement insert(c, QStringLiteral(
                            "INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                            "entity_type, entity_id, description, previous_value, new_value, "
                            "created_at, sync_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < kRows; ++i) {
        insert.bindAll({QStringLiteral("audit-%1").arg(i), QStringLiteral("user-%1").arg(i % 97),
                        QStringLiteral("PERSONA %1").arg(i % 97), QStringLiteral("UPDATE"),
                        QStringLiteral("WORK_ORDER"), QStringLiteral("wo-%1").arg(i % 1013),
                        QStringLiteral("Actualizó la orden de trabajo %1.").arg(i), QVariant(),
                        QStringLiteral("EN EJECUCIÓN"), QStringLiteral("2026-03-01T10:00:00.000Z"),
                        QStringLiteral("PENDING")});
        insert.execute();
        insert.reset();
    }
    tx.commit();
}

// Raw read of every synced row plus a raw bulk insert of them into an empty
// table, in seconds.
double rawReadAndInsertSeconds(Connection &c, const QString &scratchFile)
{
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = c.handle();
    std::vector<std::vector<std::string>> rows;
    rows.reserve(kRows);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM audit_logs", -1, &select, nullptr);
    const int columns = sqlite3_column_count(select);
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::vector<std::string> row;
        row.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select, i));
            row.emplace_back(text ? text : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(select);
    const double read = double(clock.nsecsElapsed()) / 1e9;

    sqlite3 *scratch = nullptr;
    sqlite3_open(scratchFile.toUtf8().constData(), &scratch);
    sqlite3_exec(scratch, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr,
                 nullptr, nullptr);
    std::string create = "CREATE TABLE t (";
    std::string marks;
    for (int i = 0; i < columns; ++i) {
        create += (i ? ", c" : "c") + std::to_string(i);
        marks += i ? ", ?" : "?";
    }
    create += ")";
    sqlite3_exec(scratch, create.c_str(), nullptr, nullptr, nullptr);
    clock.restart();
    sqlite3_exec(scratch, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    const std::string sql = "INSERT INTO t VALUES (" + marks + ")";
    sqlite3_prepare_v2(scratch, sql.c_str(), -1, &insert, nullptr);
    for (const auto &row : rows) {
        for (int i = 0; i < columns; ++i)
            sqlite3_bind_text(insert, i + 1, row[size_t(i)].data(), int(row[size_t(i)].size()),
                              SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(scratch, "COMMIT", nullptr, nullptr, nullptr);
    const double written = double(clock.nsecsElapsed()) / 1e9;
    sqlite3_close(scratch);
    return read + written;
}

// A client store of 100,000 rows linked to a master behind the TLS front.
class Setting
{
public:
    static Setting &get()
    {
        if (!current())
            current().reset(new Setting);
        return *current();
    }
    // Ends the master and the front while the application still runs.
    static void shutdown() { current().reset(); }
    bool ready() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    LocalSyncClient &client() { return m_client; }
    // A raw read plus a raw bulk insert of the client's rows, measured now.
    double measureRaw()
    {
        const QString scratch = path(QStringLiteral("raw.db"));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(scratch + suffix);
        return rawReadAndInsertSeconds(LocalDatabase::instance().db(), scratch);
    }

private:
    static std::unique_ptr<Setting> &current()
    {
        static std::unique_ptr<Setting> setting;
        return setting;
    }

    Setting()
    {
        if (TlsFront::nginxProgram().isEmpty()) {
            m_error = QStringLiteral("nginx no está instalado");
            return;
        }
        QString error;
        const auto certificate = makeTestCertificate(path(QStringLiteral("tls")),
                                                     QStringLiteral("front"), false, &error);
        if (!certificate || !m_master.start(path(QStringLiteral("master")), kCode, 0, &error) ||
            !m_front.start(path(QStringLiteral("front")), *certificate,
                           {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error)) {
            m_error = error;
            return;
        }
        m_client.setTrustedCertificates({certificate->certificate});
        QDir().mkpath(path(QStringLiteral("client")));
        LocalDatabase &db = LocalDatabase::openForTesting(path(QStringLiteral("client")));
        const SyncResult linked =
            await(m_client.initialDownload(m_front.address(), kCode));
        if (!linked.ok) {
            m_error = linked.message;
            return;
        }
        populate(db.db());
    }
    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    QTemporaryDir m_root;
    TestMaster m_master;
    TlsFront m_front;
    LocalSyncClient m_client;
    QString m_error;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_ClientExchange(benchmark::State &state)
{
    Setting &setting = Setting::get();
    if (!setting.ready()) {
        state.SkipWithError(setting.error().toStdString().c_str());
        return;
    }
    double worstGap = 0;
    std::vector<double> exchanges;
    const double raw =
        median({setting.measureRaw(), setting.measureRaw(), setting.measureRaw()});
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        SyncResult result;
        const double gap =
            longestGapMs([&] { result = await(setting.client().syncNow(300s, false)); });
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!result.ok) {
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
        worstGap = std::max(worstGap, gap);
        state.SetIterationTime(seconds);
        exchanges.push_back(seconds);
    }
    const double exchange = median(exchanges);
    state.counters["max_gap_ms"] = worstGap;
    state.counters["exchange_s"] = exchange;
    state.counters["raw_read_insert_s"] = raw;
    state.counters["ratio_to_raw"] = exchange / raw;
}
BENCHMARK(BM_ClientExchange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The same store work on the UI thread: export and encode, decode of the
// master's copy, canonical merge.
void BM_StoreWorkOnUiThread(benchmark::State &state)
{
    Setting &setting = Setting::get();
    if (!setting.ready()) {
        state.SkipWithError(setting.error().toStdString().c_str());
        return;
    }
    LocalDatabase &db = LocalDatabase::instance();
    double worstGap = 0;
    for (auto _ : state) {
        const double gap = longestGapMs([&] {
            QTimer::singleShot(0, [&] {
                const std::string text = SnapshotExport(db).exportSyncSnapshot().dump();
                const nlohmann::ordered_json copy = nlohmann::ordered_json::parse(text);
                SnapshotMerge(db).mergeRemoteSnapshot(copy, true);
            });
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 50)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        });
        worstGap = std::max(worstGap, gap);
    }
    state.counters["max_gap_ms"] = worstGap;
}
BENCHMARK(BM_StoreWorkOnUiThread)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore,
                                        [] { Setting::shutdown(); });
}
