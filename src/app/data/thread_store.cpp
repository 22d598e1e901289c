#include "data/thread_store.h"

#include <QFile>
#include <QThreadStorage>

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

// Closed with the thread at the latest. Qt deletes a thread's storage as the
// thread finishes, before whoever waits for the thread goes on; a C++
// thread_local would be destroyed later, as the system thread ends, which at
// the program's exit may be while its statics (the kept statements, the
// write counts) are already gone.
QThreadStorage<Kept *> g_kept;

Kept &kept()
{
    if (!g_kept.hasLocalData())
        g_kept.setLocalData(new Kept);
    return *g_kept.localData();
}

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
    Kept &here = kept();
    const std::optional<FileIdentity> identity = identify(origin.databasePath);
    if (!identity) {
        dropKeptStore();
        here.once = LocalDatabase::openThreadStore(origin);
        return *here.once;
    }
    if (!here.store || here.path != origin.databasePath || !(here.identity == *identity)) {
        dropKeptStore();
        here.store = LocalDatabase::openThreadStore(origin);
        here.path = origin.databasePath;
        here.identity = *identity;
    }
    here.store->setCurrentUser(origin.currentUser);
    return *here.store;
}

void endKeptWork(bool failed)
{
    Kept &here = kept();
    here.once.reset();
    if (!here.store)
        return;
    bool open = true;
    try {
        open = here.store->db().inTransaction();
    } catch (...) {
    }
    if (failed || open)
        dropKeptStore();
}

void dropKeptStore()
{
    Kept &here = kept();
    here.store.reset();
    here.path.clear();
    here.identity = {};
}

} // namespace threadstore
