#pragma once

// What the sync benchmarks on the year store share: waiting for a task
// outside a coroutine, a process's CPU time and resident memory from /proc,
// the year's photographs laid as files in the open store's archive, and
// watchers of the store's write lock and of the window's thread.

#include "data/local_database.h"
#include "data/sqlite.h"
#include "sync/files/file_archive.h"
#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <ctime>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace bench_sync {

template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    auto body = [&]() -> QCoro::Task<void> { value = co_await std::move(task); };
    QCoro::waitFor(body());
    return std::move(*value);
}

// User and system CPU time of a process, in milliseconds.
inline double cpuMs(qint64 pid)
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

// A field of /proc/<pid>/status given in kB ("VmRSS:", "VmHWM:"), in MB.
inline double statusMb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toDouble() /
                   1024.0;
    }
    return 0;
}

// The most memory a process has held since its peak was last reset (its
// resident peak), in MB.
inline double peakMb(qint64 pid)
{
    return statusMb(pid, "VmHWM:");
}

// Starts a process's resident peak again from what it holds now.
inline void resetPeak(qint64 pid)
{
    std::ofstream(QStringLiteral("/proc/%1/clear_refs").arg(pid).toStdString()) << "5";
}

// Writes a small file for every photograph into the open store's archive
// under the name a download stores it by; with pointRows, the rows name
// those files and the master is noted as holding them, as after a
// laptop's file lane fetched them all.
inline void layPhotos(Connection &c, bool pointRows)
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

// How long other connections keep a person's writes out: a thread with a
// connection of its own on the store's file tries to begin a write every
// couple of milliseconds without waiting, and times each span in which it
// could not. The longest span of a run is the longest a window's save would
// have waited for the write lock.
class LockProbe
{
public:
    explicit LockProbe(const QString &file)
        : m_thread([this, file] { run(file); })
    {}
    ~LockProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    LockProbe(const LockProbe &) = delete;
    LockProbe &operator=(const LockProbe &) = delete;

    // The longest span so far (one still running counts up to now), in
    // milliseconds, and how many spans passed one second.
    std::pair<double, int> longest()
    {
        std::lock_guard lock(m_mutex);
        double longest = m_longestMs;
        if (m_busySince) {
            const auto from = *m_busySince;
            longest = std::max(longest, ms(std::chrono::steady_clock::now() - from));
        }
        return {longest, m_overSecond};
    }

private:
    static double ms(std::chrono::steady_clock::duration d)
    {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
    }
    void run(const QString &file)
    {
        Connection c;
        c.open(file);
        c.exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
        while (!m_stop) {
            bool busy = false;
            try {
                c.exec(QStringLiteral("BEGIN IMMEDIATE;"));
                c.exec(QStringLiteral("ROLLBACK;"));
            } catch (const std::exception &) {
                busy = true;
            }
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(m_mutex);
                if (busy && !m_busySince) {
                    m_busySince = now;
                } else if (!busy && m_busySince) {
                    const double span = ms(now - *m_busySince);
                    m_longestMs = std::max(m_longestMs, span);
                    if (span > 1000)
                        ++m_overSecond;
                    m_busySince.reset();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_busySince;
    double m_longestMs = 0;
    int m_overSecond = 0;
    std::thread m_thread;
};

// A window saving while the sync works: a thread with a connection of its
// own, configured to wait for the write lock as long as the window's
// connection does (waitMs), writes a setting every half second. Counts the
// saves SQLite refused and the longest a save waited.
class WindowSaves
{
public:
    WindowSaves(const QString &file, qint64 waitMs)
        : m_thread([this, file, waitMs] { run(file, waitMs); })
    {}
    ~WindowSaves()
    {
        m_stop = true;
        m_thread.join();
    }
    WindowSaves(const WindowSaves &) = delete;
    WindowSaves &operator=(const WindowSaves &) = delete;

    int refused() const { return m_refused; }
    double longestWaitMs() const { return m_longestWaitMs; }

private:
    void run(const QString &file, qint64 waitMs)
    {
        Connection c;
        c.open(file);
        // It waits for the lock the way the window's connection does.
        c.setWriteWait(int(waitMs));
        int round = 0;
        while (!m_stop) {
            const auto started = std::chrono::steady_clock::now();
            try {
                Transaction tx(c);
                c.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, "
                                         "updated_at) VALUES ('bench_window_save', ?, ?)"),
                          {QString::number(++round), LocalDatabase::now()});
                tx.commit();
            } catch (const std::exception &) {
                ++m_refused;
            }
            const double waited =
                double(std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count()) /
                1000.0;
            m_longestWaitMs = std::max(m_longestWaitMs.load(), waited);
            for (int i = 0; i < 50 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_refused{0};
    std::atomic<double> m_longestWaitMs{0};
    std::thread m_thread;
};

// The window's thread while the sync works, as a person at the window feels
// it: a 10 ms timer ticks on the thread that makes the watcher (which must run
// its event loop meanwhile), and with `saving`, every half second a small save
// goes through the window's store (LocalDatabase::instance(), whose
// connection waits for the write lock as long as the window's does) from that
// same thread. A save that waits holds the thread up as a page's save would:
// the longest gap between two ticks counts it, the gap apart from the saves
// leaves it out (what the sync's own work held the thread for).
class WindowThread
{
public:
    explicit WindowThread(bool saving)
    {
        m_clock.start();
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(10);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { tick(); });
        m_beat.start();
        if (saving) {
            m_saves.setInterval(500);
            QObject::connect(&m_saves, &QTimer::timeout, [this] { save(); });
            m_saves.start();
        }
    }
    WindowThread(const WindowThread &) = delete;
    WindowThread &operator=(const WindowThread &) = delete;

    // Ends the watch; the gap running until now counts.
    void stop()
    {
        if (!m_beat.isActive())
            return;
        tick();
        m_beat.stop();
        m_saves.stop();
    }
    double longestGapMs() const { return double(m_longestGap) / 1e6; }
    // The thread's own CPU time within its longest gap: near the gap, the
    // thread worked through it; far below, it waited (a lock, the disk, or a
    // machine too busy to run it).
    double longestGapCpuMs() const { return double(m_longestGapCpu) / 1e6; }
    double longestGapApartMs() const { return double(m_longestApart) / 1e6; }
    double longestSaveMs() const { return double(m_longestSave) / 1e6; }
    int saves() const { return m_saved + m_refused; }
    int refused() const { return m_refused; }
    // The first refused save's message.
    QString refusal() const { return m_refusal; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 gap = now - m_last;
        timespec cpuNow{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuNow);
        const qint64 cpu = qint64(cpuNow.tv_sec) * 1000000000 + cpuNow.tv_nsec;
        if (gap > m_longestGap)
            m_longestGapCpu = m_lastCpu > 0 ? cpu - m_lastCpu : 0;
        m_lastCpu = cpu;
        m_longestGap = std::max(m_longestGap, gap);
        m_longestApart = std::max(m_longestApart, gap - m_savingSinceTick);
        m_last = now;
        m_savingSinceTick = 0;
    }
    void save()
    {
        const qint64 started = m_clock.nsecsElapsed();
        try {
            LocalDatabase &db = LocalDatabase::instance();
            Transaction tx(db.db());
            db.writeSetting(QStringLiteral("bench_window_save"), QString::number(++m_round));
            tx.commit();
            ++m_saved;
        } catch (const std::exception &failure) {
            if (m_refusal.isEmpty())
                m_refusal = QString::fromUtf8(failure.what());
            ++m_refused;
        }
        const qint64 waited = m_clock.nsecsElapsed() - started;
        m_longestSave = std::max(m_longestSave, waited);
        m_savingSinceTick += waited;
    }

    QElapsedTimer m_clock;
    QTimer m_beat;
    QTimer m_saves;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
    qint64 m_longestGapCpu = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestApart = 0;
    qint64 m_savingSinceTick = 0;
    qint64 m_longestSave = 0;
    int m_round = 0;
    int m_saved = 0;
    int m_refused = 0;
    QString m_refusal;
};

} // namespace bench_sync
