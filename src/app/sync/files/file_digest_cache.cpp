/*
 * Answers SHA-256 digests from three places in turn: the entry in memory, the attribute on the
 * file, and a full read of the file. A stamp taken from the file decides whether a kept digest
 * still holds. m_lock guards the map, the recency list and the counter, while each entry's own
 * mutex covers its stamp and digest, so hashing one file does not block lookups of others.
 * entryFor() releases m_lock before the entry's mutex is taken, which keeps the two from
 * deadlocking.
 */
#include "sync/files/file_digest_cache.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// "<size> <modification ns> <hex digest>"
constexpr const char *kDigestAttribute = "user.vekaro.sha256";

bool isHexDigest(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

// At least 1, because entryFor() reads m_recent.back() once the map is full, and with 0 that list
// would still be empty.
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
    // Whole seconds and the remainder become one number: 5 s and 20 ns give 5000000020.
    stamp.modifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.inode = std::uint64_t(info.st_ino);
    return true;
}

std::uint64_t FileDigestCache::inodeOf(const QString &path)
{
    Stamp stamp;
    return stampOf(path, stamp) ? stamp.inode : 0;
}

QString FileDigestCache::storedDigest(const QString &path, const Stamp &stamp)
{
    // The longest valid value fits: two numbers of up to 20 characters, two spaces and 64 hex
    // digits make 106. A larger attribute makes getxattr fail and counts as no digest.
    char value[128] = {};
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), kDigestAttribute, value,
                                    sizeof value - 1);
    if (size <= 0)
        return QString();
    const QList<QByteArray> fields = QByteArray(value, qsizetype(size)).split(' ');
    // The inode is not part of the text; size and time alone tie the digest to the file's content.
    if (fields.size() != 3 || fields[0].toLongLong() != stamp.size ||
        fields[1].toLongLong() != stamp.modifiedNs || !isHexDigest(fields[2]))
        return QString();
    return QString::fromLatin1(fields[2]);
}

void FileDigestCache::storeDigest(const QString &path, const Stamp &stamp, const QString &digest)
{
    const QByteArray value = QByteArray::number(qint64(stamp.size)) + ' ' +
                             QByteArray::number(qint64(stamp.modifiedNs)) + ' ' + digest.toLatin1();
    // A file system without such attributes keeps the digest in memory only.
    ::setxattr(QFile::encodeName(path).constData(), kDigestAttribute, value.constData(),
               size_t(value.size()), 0);
}

void FileDigestCache::remember(const QString &path, const QString &digest, std::uint64_t inode)
{
    if (!isHexDigest(digest.toLatin1()))
        return;
    const std::shared_ptr<Entry> entry = entryFor(path);
    const std::lock_guard<std::mutex> hashing(entry->hashing);
    Stamp stamp;
    // The inode is compared under the entry's mutex, so a digest is not kept for a file that
    // another upload has since renamed into place.
    if (!stampOf(path, stamp) || stamp.inode != inode)
        return;
    storeDigest(path, stamp, digest);
    entry->stamp = stamp;
    entry->digest = digest;
}

std::shared_ptr<FileDigestCache::Entry> FileDigestCache::entryFor(const QString &path)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(path);
    if (found == m_entries.end()) {
        if (m_entries.size() >= m_capacity) {
            // The map entry goes first, since its key is read from the list node that pop_back()
            // destroys. A caller still using the evicted entry keeps it alive through its
            // shared_ptr.
            m_entries.remove(m_recent.back());
            m_recent.pop_back();
        }
        m_recent.push_front(path);
        found = m_entries.insert(path, std::make_shared<Entry>());
        found.value()->recent = m_recent.begin();
    } else {
        // splice() moves the node without invalidating iterators, so the entry's `recent` stays
        // correct.
        m_recent.splice(m_recent.begin(), m_recent, found.value()->recent);
    }
    return found.value();
}

QString FileDigestCache::sha256(const QString &path)
{
    const std::shared_ptr<Entry> entry = entryFor(path);
    const std::lock_guard<std::mutex> hashing(entry->hashing);
    Stamp before;
    if (!stampOf(path, before))
        return QString();
    // A new entry has size -1, which no real file matches, so it cannot answer with its empty
    // digest.
    if (before == entry->stamp)
        return entry->digest;
    const QString stored = storedDigest(path, before);
    if (!stored.isEmpty()) {
        entry->stamp = before;
        entry->digest = stored;
        return stored;
    }
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(&input))
        return QString();
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        ++m_hashings;
    }
    const QString hex = QString::fromLatin1(digest.result().toHex());
    // A file changed while it was read is answered but not kept.
    Stamp after;
    if (stampOf(path, after) && after == before) {
        storeDigest(path, before, hex);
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
