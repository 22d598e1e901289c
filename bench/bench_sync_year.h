#pragma once

// What the sync benchmarks on the year store share: waiting for a task
// outside a coroutine, a process's CPU time and resident memory from /proc,
// and the year's photographs laid as files in the open store's archive.

#include "data/local_database.h"
#include "data/sqlite.h"
#include "services/sync/change_log.h"
#include "services/sync/file_archive.h"
#include "services/sync/file_checks.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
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
        c.exec(QStringLiteral("PRAGMA busy_timeout = %1;").arg(waitMs));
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

} // namespace bench_sync
