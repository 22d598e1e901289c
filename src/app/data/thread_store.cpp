#include "data/thread_store.h"

#include <QFile>

#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace threadstore {

namespace {

// Which file a path names now: a file put in its place (a folder removed and
// made again) is another one.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileIdentity> identify(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
#else
    // Without a way to tell the file, nothing is kept.
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

struct Kept
{
    QString path;
    FileIdentity identity;
    std::unique_ptr<LocalDatabase> store;
    // The store in use was opened for this work alone.
    std::unique_ptr<LocalDatabase> once;
};

// Closed with the thread at the latest.
thread_local Kept t_kept;

} // namespace

} // namespace threadstore

QThreadPool *storeReaderPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("storeReaders"));
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return pool;
}

namespace threadstore {

LocalDatabase &keptStore(const StoreOrigin &origin)
{
    const std::optional<FileIdentity> identity = identify(origin.databasePath);
    if (!identity) {
        dropKeptStore();
        t_kept.once = LocalDatabase::openThreadStore(origin);
        return *t_kept.once;
    }
    if (!t_kept.store || t_kept.path != origin.databasePath || !(t_kept.identity == *identity)) {
        dropKeptStore();
        t_kept.store = LocalDatabase::openThreadStore(origin);
        t_kept.path = origin.databasePath;
        t_kept.identity = *identity;
    }
    t_kept.store->setCurrentUser(origin.currentUser);
    return *t_kept.store;
}

void endKeptWork(bool failed)
{
    t_kept.once.reset();
    if (!t_kept.store)
        return;
    bool open = true;
    try {
        open = t_kept.store->db().inTransaction();
    } catch (...) {
    }
    if (failed || open)
        dropKeptStore();
}

void dropKeptStore()
{
    t_kept.store.reset();
    t_kept.path.clear();
    t_kept.identity = {};
}

} // namespace threadstore
