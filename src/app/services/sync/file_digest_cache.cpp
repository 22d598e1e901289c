/*
 * Answers digest requests from a map bounded by a recency list, and hashes again when a file's
 * stamp differs from the stored one. sha256() first finds or creates the entry under m_lock, then
 * checks and hashes under that entry's own mutex. Different files can therefore be hashed in
 * parallel.
 */
#include "services/sync/file_digest_cache.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

// At least 1, because eviction takes m_recent.back(), which needs a non-empty list.
FileDigestCache::FileDigestCache(std::size_t capacity)
    : m_capacity(capacity > 0 ? capacity : 1)
{}

bool FileDigestCache::stampOf(const QString &path, Stamp &stamp)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    stamp.size = std::int64_t(info.st_size);
    stamp.modifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.inode = std::uint64_t(info.st_ino);
    return true;
}

QString FileDigestCache::sha256(const QString &path)
{
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_entries.find(path);
        if (found == m_entries.end()) {
            if (m_entries.size() >= m_capacity) {
                m_entries.remove(m_recent.back());
                m_recent.pop_back();
            }
            m_recent.push_front(path);
            found = m_entries.insert(path, std::make_shared<Entry>());
            found.value()->recent = m_recent.begin();
        } else {
            // Splicing moves the node without invalidating the iterator kept in the entry.
            m_recent.splice(m_recent.begin(), m_recent, found.value()->recent);
        }
        // This shared reference keeps the entry and its mutex alive if another thread evicts it
        // meanwhile.
        entry = found.value();
    }
    const std::lock_guard<std::mutex> hashing(entry->hashing);
    Stamp before;
    if (!stampOf(path, before))
        return QString();
    // A new entry's size of -1 matches no real file, so its empty digest is not returned here.
    if (before == entry->stamp)
        return entry->digest;
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(&input))
        return QString();
    {
        // m_lock may be taken inside the entry's mutex, never the reverse, which would risk
        // deadlock.
        const std::lock_guard<std::mutex> hold(m_lock);
        ++m_hashings;
    }
    const QString hex = QString::fromLatin1(digest.result().toHex());
    // A file changed while it was read is answered but not kept.
    Stamp after;
    if (stampOf(path, after) && after == before) {
        entry->stamp = before;
        entry->digest = hex;
    }
    return hex;
}

std::uint64_t FileDigestCache::hashings() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_hashings;
}
