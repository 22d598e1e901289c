#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

// SHA-256 digests of the archive's files, kept by path with the file's size,
// modification time and inode when hashed: a file asked about again is hashed
// again only when one of them changed (an upload replaces a file by renaming a
// new one in place). Clients asking about the same file at once wait for one
// hashing and share it. Thread-safe; holds at most `capacity` files, forgetting
// the least recently asked first.
//
// A digest is also written on the file itself, in an extended attribute with
// the size and modification time it holds for, so that it outlives the
// process: a file hashed once, or whose digest was taken as it arrived
// (remember()), is not hashed again after a restart while it stays as it was.
// Where the file system keeps no such attributes, only memory holds them.
class FileDigestCache
{
public:
    explicit FileDigestCache(std::size_t capacity = 4096);

    // The file's digest as lower-case hex; an empty text when it cannot be read.
    QString sha256(const QString &path);
    // Files hashed since the cache was made (for the checks).
    std::uint64_t hashings() const;
    // The digest of a file whose bytes were hashed as they were written (an
    // upload), kept as sha256() keeps its own. Nothing when the file at the
    // path is no longer the one written (its inode is not `inode`).
    void remember(const QString &path, const QString &digest, std::uint64_t inode);
    // The file's inode; 0 when it cannot be looked at.
    static std::uint64_t inodeOf(const QString &path);

private:
    struct Stamp
    {
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        std::uint64_t inode = 0;
        bool operator==(const Stamp &other) const
        {
            return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
        }
    };
    struct Entry
    {
        std::mutex hashing; // held while the file is hashed
        Stamp stamp;
        QString digest;
        std::list<QString>::iterator recent;
    };

    static bool stampOf(const QString &path, Stamp &stamp);
    // The digest written on the file for its stamp; empty when none holds.
    static QString storedDigest(const QString &path, const Stamp &stamp);
    static void storeDigest(const QString &path, const Stamp &stamp, const QString &digest);
    std::shared_ptr<Entry> entryFor(const QString &path);

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    std::list<QString> m_recent; // most recently asked first
    std::uint64_t m_hashings = 0;
};
