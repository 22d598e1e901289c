#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/service_state.h"

#include <QScopeGuard>

#include <set>
#include <thread>

namespace syncmaster {

// What the archive holds, for its quota (the setting archive_quota_bytes):
// counted once by reading the archive and then kept up to date with every
// upload; counted again every kRecountMs on a thread of its own (the node's
// own files are stored outside the service), uploads reading the kept count
// meanwhile. Uploads for entities this node does not hold yet (a client sends
// files before the rows naming them) may take at most a quarter of the quota
// and kAwaitingBytes, in at most kAwaitingFiles files: they are counted from
// the archive at the first upload after a start and every hour (see
// unclaimed_files.h), and one that no row claimed within kUnclaimedMs is
// removed then. That count reads the folders without the store's writes held;
// the removals take them kSweepStep files at a time.
class ArchiveRoom
{
public:
    static constexpr qint64 kDefaultQuota = 8LL * 1024 * 1024 * 1024;
    static constexpr qint64 kAwaitingBytes = 1024LL * 1024 * 1024;
    static constexpr qint64 kRecountMs = 60 * 1000;
    static constexpr qint64 kAwaitingRecountMs = 60 * 60 * 1000;
    static constexpr qint64 kUnclaimedMs = 24 * 60 * 60 * 1000;
    static constexpr int kAwaitingFiles = 2000;
    static constexpr int kSweepStep = 256;
    static constexpr qint64 kPruneMs = 5000;

    ArchiveRoom() = default;
    ArchiveRoom(const ArchiveRoom &) = delete;
    ArchiveRoom &operator=(const ArchiveRoom &) = delete;
    ~ArchiveRoom() { joinRecount(); }

    void clear()
    {
        joinRecount();
        const std::lock_guard<std::mutex> hold(m_lock);
        m_used = -1;
        m_awaiting.clear();
        m_awaitingCountedAt = 0;
        m_awaitingRecounting = false;
        m_prunedAt = 0;
    }

    // Whether the files awaiting their rows are to be counted from the
    // archive: true to one caller at a time, which then calls recountAwaiting.
    bool awaitingDue(qint64 now)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_awaitingRecounting)
            return false;
        if (m_awaitingCountedAt != 0 && now - m_awaitingCountedAt < kAwaitingRecountMs)
            return false;
        m_awaitingRecounting = true;
        return true;
    }

    // Counts the files awaiting their rows from the archive, removing those
    // older than kUnclaimedMs (`now` on the same clock as file times). The
    // folders are read with the store's writes free; each file is removed
    // with them held (kSweepStep at a time) and only while its entity is still
    // not held, so that no row claims a file as it goes.
    void recountAwaiting(const HeldEntity &held, const QList<SyncFileReference> &references,
                         qint64 now, std::mutex &writes)
    {
        const auto done = qScopeGuard([this] {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_awaitingRecounting = false;
        });
        QHash<QPair<QString, QString>, qint64> awaiting;
        QList<UnclaimedFile> stale;
        for (const UnclaimedFile &file : unclaimedSyncFiles(held, references)) {
            if (now - file.modifiedMs >= kUnclaimedMs)
                stale.append(file);
            else
                awaiting[{file.kind, file.id}] += file.bytes;
        }
        qint64 freed = 0;
        for (qsizetype from = 0; from < stale.size(); from += kSweepStep) {
            const std::lock_guard<std::mutex> writing(writes);
            for (qsizetype i = from; i < std::min(stale.size(), from + kSweepStep); ++i) {
                const UnclaimedFile &file = stale.at(i);
                if (!held(file.kind, file.id) && QFile::remove(file.path))
                    freed += file.bytes;
            }
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        m_awaiting = std::move(awaiting);
        m_awaitingCountedAt = now;
        if (m_used >= 0)
            m_used = std::max<qint64>(0, m_used - freed);
    }

    // The bytes the archive holds: counted from it the first time, then the
    // kept count (a recount due runs on its own thread meanwhile).
    qint64 used()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (m_used >= 0) {
                if (now - m_countedAt >= kRecountMs && !m_recounting) {
                    m_recounting = true;
                    if (m_recount.joinable())
                        m_recount.join();
                    m_recount = std::thread([this] { recountUsed(); });
                }
                return m_used;
            }
        }
        const qint64 counted = archiveBytesUsed();
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_used < 0) {
            m_used = counted;
            m_countedAt = now;
            m_changedSince = 0;
        }
        return m_used;
    }

    void changed(qint64 bytes)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_used >= 0)
            m_used = std::max<qint64>(0, m_used + bytes);
        // Kept apart while a recount reads the archive: added to what it finds.
        m_changedSince += bytes;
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
        // Files as well as bytes: the entity's own earlier upload is replaced.
        const auto fits = [&] {
            const qsizetype files = m_awaiting.size() - (m_awaiting.contains(own) ? 1 : 0);
            return total() + bytes <= room && files < kAwaitingFiles;
        };
        if (fits())
            return true;
        // Looked up at most every kPruneMs: a sender that keeps the room
        // full costs a lookup per file once in a while, not per upload.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (m_prunedAt != 0 && now - m_prunedAt < kPruneMs)
            return false;
        m_prunedAt = now;
        m_awaiting.removeIf([&](const QHash<QPair<QString, QString>, qint64>::iterator it) {
            return it.key() != own && held(it.key().first, it.key().second);
        });
        return fits();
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
    void recountUsed()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_changedSince = 0;
        }
        qint64 counted = -1;
        try {
            counted = archiveBytesUsed();
        } catch (...) {
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        // Files added while the archive was read may or may not be in what
        // was read: counted again on top, which keeps the quota on the safe
        // side until the next recount.
        if (counted >= 0 && m_used >= 0)
            m_used = counted + std::max<qint64>(0, m_changedSince);
        m_countedAt = QDateTime::currentMSecsSinceEpoch();
        m_recounting = false;
    }

    void joinRecount()
    {
        std::thread running;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            running = std::move(m_recount);
        }
        if (running.joinable())
            running.join();
    }

    std::mutex m_lock;
    qint64 m_used = -1;
    qint64 m_countedAt = 0;
    bool m_recounting = false;
    qint64 m_changedSince = 0;
    std::thread m_recount;
    bool m_awaitingRecounting = false;
    qint64 m_prunedAt = 0;
    QHash<QPair<QString, QString>, qint64> m_awaiting;
    qint64 m_awaitingCountedAt = 0;
};

// The names of the files stored in each kind folder, read from the folder
// once (at the first upload of the kind after a start) and then kept with
// every upload: an upload learns whether its entity holds a file under
// another name (one it replaces) without reading the folder again. A name
// kept here that is gone from the folder (swept, removed by hand) costs one
// reading of the folder when its entity uploads again; a file the service did
// not store and never read stays beside the entity's (it is counted in the
// archive's bytes all the same).
class StoredUploads
{
public:
    void clear()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_folders.clear();
    }

    // Whether a file of the entity (names beginning with `prefix`) other than
    // `kept` may be stored in the folder.
    bool othersBeside(const QString &folder, const QString &prefix, const QString &kept)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const std::set<QString> &names = namesOf(folder);
        for (auto it = names.lower_bound(prefix); it != names.end() && it->startsWith(prefix);
             ++it) {
            if (*it != kept)
                return true;
        }
        return false;
    }

    // The entity's one stored file is now `kept`.
    void stored(const QString &folder, const QString &prefix, const QString &kept)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        std::set<QString> &names = namesOf(folder);
        for (auto it = names.lower_bound(prefix); it != names.end() && it->startsWith(prefix);)
            it = names.erase(it);
        names.insert(kept);
    }

private:
    std::set<QString> &namesOf(const QString &folder)
    {
        const auto found = m_folders.find(folder);
        if (found != m_folders.end())
            return found->second;
        std::set<QString> &names = m_folders[folder];
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            // Unfinished uploads are no entity's file.
            if (!name.contains(QLatin1String(".incoming_")))
                names.insert(name);
        }
        return names;
    }

    std::mutex m_lock;
    std::map<QString, std::set<QString>> m_folders;
};

} // namespace syncmaster

using namespace syncmaster;
