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

#include <cstring>
#include <fstream>
#include <optional>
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

} // namespace bench_sync
