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
class FileDigestCache
{
public:
    explicit FileDigestCache(std::size_t capacity = 4096);

    // The file's digest as lower-case hex; an empty text when it cannot be read.
    QString sha256(const QString &path);
    // Files hashed since the cache was made (for the checks).
    std::uint64_t hashings() const;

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

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    std::list<QString> m_recent; // most recently asked first
    std::uint64_t m_hashings = 0;
};
