#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/service_state.h"

namespace syncmaster {

// What the archive holds, for its quota (the setting archive_quota_bytes):
// counted once by reading the archive and then kept up to date with every
// upload, and counted again a minute later (the node's own files are stored
// outside the service). Uploads for entities this node does not hold yet
// (a client sends files before the rows naming them) may take at most a
// quarter of the quota, and kAwaitingBytes: they are counted from the archive
// at the first upload after a start and every hour (see unclaimed_files.h),
// and one that no row claimed within kUnclaimedMs is removed then.
class ArchiveRoom
{
public:
    static constexpr qint64 kDefaultQuota = 8LL * 1024 * 1024 * 1024;
    static constexpr qint64 kAwaitingBytes = 1024LL * 1024 * 1024;
    static constexpr qint64 kRecountMs = 60 * 1000;
    static constexpr qint64 kAwaitingRecountMs = 60 * 60 * 1000;
    static constexpr qint64 kUnclaimedMs = 24 * 60 * 60 * 1000;

    void clear()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_used = -1;
        m_awaiting.clear();
        m_awaitingCountedAt = 0;
    }

    // Whether the files awaiting their rows are to be counted from the archive.
    bool awaitingDue(qint64 now)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_awaitingCountedAt == 0 || now - m_awaitingCountedAt >= kAwaitingRecountMs;
    }

    // Counts the files awaiting their rows from the archive, removing those
    // older than kUnclaimedMs (`now` on the same clock as file times). Run
    // with the store's writes held, so that no row claims a file meanwhile.
    void recountAwaiting(const HeldEntity &held, const QList<SyncFileReference> &references,
                         qint64 now)
    {
        QHash<QPair<QString, QString>, qint64> awaiting;
        qint64 freed = 0;
        for (const UnclaimedFile &file : unclaimedSyncFiles(held, references)) {
            if (now - file.modifiedMs >= kUnclaimedMs) {
                if (QFile::remove(file.path))
                    freed += file.bytes;
                continue;
            }
            awaiting[{file.kind, file.id}] += file.bytes;
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        m_awaiting = std::move(awaiting);
        m_awaitingCountedAt = now;
        if (m_used >= 0)
            m_used = std::max<qint64>(0, m_used - freed);
    }

    qint64 used()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (m_used >= 0 && now - m_countedAt < kRecountMs)
                return m_used;
        }
        const qint64 counted = archiveBytesUsed();
        const std::lock_guard<std::mutex> hold(m_lock);
        m_used = counted;
        m_countedAt = now;
        return m_used;
    }

    void changed(qint64 bytes)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_used >= 0)
            m_used = std::max<qint64>(0, m_used + bytes);
    }

    // Whether `bytes` more for an entity not held fit beside the files
    // awaiting their rows (the entity's own earlier upload left out). Those
    // whose rows arrived meanwhile are let go, looked up only when the room
    // seems short.
    bool awaitingFits(const QString &kind, const QString &id, qint64 bytes, qint64 quota,
                      const std::function<bool(const QString &kind, const QString &id)> &held)
    {
        const qint64 room = std::min(kAwaitingBytes, quota / 4);
        const std::lock_guard<std::mutex> hold(m_lock);
        const QPair<QString, QString> own{kind, id};
        const auto total = [&] {
            qint64 sum = 0;
            for (auto it = m_awaiting.cbegin(); it != m_awaiting.cend(); ++it)
                sum += it.key() == own ? 0 : it.value();
            return sum;
        };
        if (total() + bytes <= room)
            return true;
        m_awaiting.removeIf([&](const QHash<QPair<QString, QString>, qint64>::iterator it) {
            return it.key() != own && held(it.key().first, it.key().second);
        });
        return total() + bytes <= room;
    }

    void await(const QString &kind, const QString &id, qint64 bytes)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (bytes > 0)
            m_awaiting.insert({kind, id}, bytes);
        else
            m_awaiting.remove({kind, id});
    }

private:
    std::mutex m_lock;
    qint64 m_used = -1;
    qint64 m_countedAt = 0;
    QHash<QPair<QString, QString>, qint64> m_awaiting;
    qint64 m_awaitingCountedAt = 0;
};

} // namespace syncmaster

using namespace syncmaster;
