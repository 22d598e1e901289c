#include "sync/master/http_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// A request body as the service holds it: in memory within the process's
// budget, else spooled to a file of the data folder.

namespace {

// The room of request bodies, and what they hold now, across the process.
std::atomic<qint64> g_memoryBudget{HttpBodyRoom{}.memoryBytes};
std::atomic<qint64> g_spoolCap{HttpBodyRoom{}.spoolBytes};
std::atomic<qint64> g_keepFree{HttpBodyRoom{}.keepFreeBytes};
std::atomic<qint64> g_inMemory{0};
std::atomic<qint64> g_spooled{0};
std::atomic<int> g_spoolFiles{0};
std::atomic<qint64> g_inMemoryPeak{0};

// Takes bytes of a budget shared by every body; false when they do not fit.
bool take(std::atomic<qint64> &held, qint64 bytes, qint64 budget)
{
    qint64 now = held.load();
    do {
        if (now + bytes > budget)
            return false;
    } while (!held.compare_exchange_weak(now, now + bytes));
    if (&held == &g_inMemory) {
        qint64 peak = g_inMemoryPeak.load();
        while (now + bytes > peak && !g_inMemoryPeak.compare_exchange_weak(peak, now + bytes)) {
        }
    }
    return true;
}

// The disk's room is looked at again after this many bytes more were spooled.
constexpr qint64 kRoomCheckEvery = qint64(8) * 1024 * 1024;
// A body of unknown length takes memory at least this much at a time.
constexpr qint64 kMemoryStep = 64 * 1024;
// Named spool files (where the file system has no unnamed ones) begin so.
const QString kNamedSpoolPrefix = QStringLiteral("body-");

} // namespace

HttpHeldBody::HttpHeldBody(QString spoolFolder, qint64 announced)
    : m_folder(std::move(spoolFolder))
    , m_announced(announced)
{}

HttpHeldBody::~HttpHeldBody()
{
    drop();
}

void HttpHeldBody::drop()
{
    if (m_map) {
        ::munmap(m_map, size_t(m_size));
        m_map = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        g_spooled -= m_size;
        --g_spoolFiles;
    }
    m_memory = QByteArray();
    g_inMemory -= m_reserved;
    m_reserved = 0;
    m_size = 0;
}

bool HttpHeldBody::append(const char *data, std::size_t size)
{
    if (m_failed)
        return false;
    if (size == 0)
        return true;
    if (m_fd < 0) {
        const qint64 needed = m_size + qint64(size);
        if (needed > m_reserved) {
            // The whole announced body at once; a body of unknown length
            // (or longer than announced: chunked) by an eighth more at a time.
            const qint64 wanted =
                m_announced >= needed
                    ? m_announced
                    : std::max(needed, std::max(m_reserved + m_reserved / 8, kMemoryStep));
            if (take(g_inMemory, wanted - m_reserved, g_memoryBudget.load())) {
                m_memory.reserve(qsizetype(wanted));
                m_reserved = wanted;
            } else if (!spill()) {
                m_failed = true;
                drop();
                return false;
            }
        }
        if (m_fd < 0) {
            m_memory.append(data, qsizetype(size));
            m_size = needed;
            return true;
        }
    }
    if (!writeSpooled(data, size)) {
        m_failed = true;
        drop();
        return false;
    }
    return true;
}

bool HttpHeldBody::roomOnDisk(qint64 bytes) const
{
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(m_folder).constData(), &disk) != 0)
        return false;
    const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    return free - bytes >= g_keepFree.load();
}

// Moves what is held in memory to a new spool file, from which on the body
// is written there.
bool HttpHeldBody::spill()
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return false;
    if (!roomOnDisk(std::max<qint64>(m_announced, m_size)))
        return false;
    const QByteArray folder = QFile::encodeName(m_folder);
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        QByteArray name = QFile::encodeName(
            QDir(m_folder).filePath(kNamedSpoolPrefix + QString::number(::getpid()) +
                                    QStringLiteral("-XXXXXX")));
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        ::unlink(name.constData());
    }
    m_fd = fd;
    ++g_spoolFiles;
    m_checkedAt = 0;
    const QByteArray held = std::move(m_memory);
    const qint64 heldSize = m_size;
    m_memory = QByteArray();
    m_size = 0;
    const bool written = writeSpooled(held.constData(), std::size_t(heldSize));
    g_inMemory -= m_reserved;
    m_reserved = 0;
    return written;
}

bool HttpHeldBody::writeSpooled(const char *data, std::size_t size)
{
    if (size == 0)
        return true;
    if (!take(g_spooled, qint64(size), g_spoolCap.load()))
        return false;
    m_size += qint64(size); // counted spooled from here, also when the write fails
    if (m_size - m_checkedAt > kRoomCheckEvery) {
        m_checkedAt = m_size;
        if (!roomOnDisk(kRoomCheckEvery))
            return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(m_fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += std::size_t(wrote);
    }
    return true;
}

QByteArray HttpHeldBody::bytes()
{
    if (m_fd < 0)
        return m_memory;
    if (m_size == 0)
        return QByteArray();
    if (!m_map) {
        void *map = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (map == MAP_FAILED)
            throw std::runtime_error("No se pudo leer el cuerpo de la solicitud recibido.");
        ::madvise(map, size_t(m_size), MADV_SEQUENTIAL);
        m_map = map;
    }
    return QByteArray::fromRawData(static_cast<const char *>(m_map), qsizetype(m_size));
}

void HttpHeldBody::setRoom(const HttpBodyRoom &room)
{
    g_memoryBudget = room.memoryBytes;
    g_spoolCap = room.spoolBytes;
    g_keepFree = room.keepFreeBytes;
}

HttpBodyRoom HttpHeldBody::room()
{
    return HttpBodyRoom{g_memoryBudget.load(), g_spoolCap.load(), g_keepFree.load()};
}

qint64 HttpHeldBody::bytesInMemory()
{
    return g_inMemory.load();
}

qint64 HttpHeldBody::bytesSpooled()
{
    return g_spooled.load();
}

int HttpHeldBody::spoolFiles()
{
    return g_spoolFiles.load();
}

qint64 HttpHeldBody::bytesInMemoryPeak()
{
    return g_inMemoryPeak.load();
}

void HttpHeldBody::resetBytesInMemoryPeak()
{
    g_inMemoryPeak = g_inMemory.load();
}

void HttpHeldBody::sweepSpool(const QString &spoolFolder)
{
    // A named file lives only between its creation and its unlinking, in
    // the process that made it: one of another process that is gone is left
    // over.
    QDir folder(spoolFolder);
    const QString own = kNamedSpoolPrefix + QString::number(::getpid()) + QLatin1Char('-');
    for (const QString &name : folder.entryList({kNamedSpoolPrefix + QLatin1Char('*')},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(own))
            continue;
        const QString pid = name.mid(kNamedSpoolPrefix.size()).section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const int number = pid.toInt(&ok);
        if (ok && number > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(number)))
            continue;
        folder.remove(name);
    }
}
