#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/reply_support.h"

// The service's shared state between requests: each thread's store, the
// store's state as a cache key, and the master's snapshot as the routes share it.

namespace syncmaster {

// Gives every start of any service its own number, so that a thread's store
// opened for an earlier start (another file, in tests) is not reused.
inline std::atomic<quint64> g_serviceStarts{0};

struct ThreadStore
{
    quint64 start = 0;
    std::unique_ptr<LocalDatabase> store;
};
// The store of the service thread running this code: opened on first use and
// closed when the thread ends (a connection's thread ends with the connection;
// stopping the service ends them all).
inline thread_local ThreadStore t_store;

// The state of the store a cached answer was read from: the commits that
// changed rows and the schema, both read before the read began. A commit that
// changed no row (an UPDATE that matched nothing) or only wrote the sync
// history leaves it as it was.
// `outside` counts the times commits made outside this process were seen (see
// OutsideCommits): a text kept from before one of them may be stale in any
// table, since no count of this process moved for it.
struct StoreState
{
    quint64 rowCommits = 0;
    qint64 schema = -1;
    quint64 outside = 0;

    bool operator==(const StoreState &) const = default;
};

// Notices commits made to the store's file by another process (a tool, a
// second program): the store's own counts move only with this process's
// commits. A connection of its own that never writes reads PRAGMA
// data_version, which moves with every commit of any other connection; this
// process's commits are told to it as they happen (see CommitObserver), so
// each is taken in as it lands, with the file's write lock held just before
// it, and what moves the version besides them came from outside.
class OutsideCommits final : public CommitObserver
{
public:
    ~OutsideCommits() { close(); }

    void open(const StoreOrigin &origin)
    {
        close();
        std::unique_ptr<LocalDatabase> watcher = LocalDatabase::openThreadStore(origin);
        const char *file = sqlite3_db_filename(watcher->db().handle(), "main");
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_watcher = std::move(watcher);
            m_file = QByteArray(file ? file : "");
            m_version = readVersion();
        }
        addCommitObserver(this);
    }

    void close()
    {
        removeCommitObserver(this);
        const std::lock_guard<std::mutex> hold(m_lock);
        m_watcher.reset();
        m_file.clear();
    }

    // How many times outside commits were seen, with any landed by now
    // counted (a commit of this process seen before it was told counts too:
    // it only costs a rebuild).
    quint64 seen()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        takeIn(true);
        return m_seen;
    }

    void beforeCommit(const char *file) override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (ours(file))
            takeIn(true);
    }

    void afterCommit(const char *file) override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (ours(file))
            takeIn(false);
    }

private:
    bool ours(const char *file) const { return m_watcher && m_file == file; }

    qint64 readVersion()
    {
        try {
            return m_watcher
                       ? m_watcher->db().scalar(QStringLiteral("PRAGMA data_version")).toLongLong()
                       : -1;
        } catch (const std::exception &) {
            return -1; // unknown: taken as moved
        }
    }

    // Under m_lock. With `outside`, a moved version is counted as outside
    // commits; without, it is this process's commit just made.
    void takeIn(bool outside)
    {
        if (!m_watcher)
            return;
        const qint64 version = readVersion();
        if (outside && (version != m_version || version < 0))
            ++m_seen;
        m_version = version;
    }

    std::mutex m_lock;
    std::unique_ptr<LocalDatabase> m_watcher;
    QByteArray m_file;
    qint64 m_version = -1;
    quint64 m_seen = 0;
};

// One synced table of the master's snapshot as last built: its rows as the
// JSON array the snapshot holds (shared, never copied while kept), their count,
// those the merges may read against (null when none), and the table's
// committedTableChangeCount read before they were read. Kept from one build to
// the next while no commit changes the table.
struct EncodedTable
{
    quint64 changes = 0;
    std::shared_ptr<const std::string> text;
    qint64 rows = 0;
    std::shared_ptr<const StoredTableRows> index;
    // The table's opening in the tables object and its text, deflated for
    // gzip answers when one first needs them, and kept as long as the text.
    struct Deflated
    {
        std::once_flag once;
        gzip::Segment segment;
    };
    std::shared_ptr<Deflated> deflated;
};
using EncodedTables = std::vector<EncodedTable>;

// The master's snapshot as last built: its members but the tables, the tables
// in the snapshot's order with the schema they were read under, and the count
// of rows, valid while the store stays in the state it was read from.
struct SnapshotCache
{
    bool valid = false;
    StoreState state;
    // Its rows by key, for reading merges against.
    std::shared_ptr<const StoredRowIndex> rows;
    Json head;
    std::shared_ptr<const EncodedTables> tables;
    qint64 schema = -1;
    // Whether each table's change count was read (see tableChangesCounted).
    bool counted = false;
    qint64 records = 0;
    // The change log's sequence in the same read: the snapshot holds every
    // change up to it.
    qint64 sequence = 0;
};

// The master's snapshot as one answer sends it: the members before the tables
// (with this answer's generatedAt) as JSON text without the closing brace,
// then the tables.
struct MasterSnapshot
{
    std::string head;
    std::shared_ptr<const EncodedTables> tables;
    qint64 records = 0;
    qint64 sequence = 0;
};

// What comes before each table's rows in the snapshot's tables object:
// "{\"areas\":", ",\"permission_catalog\":", ...
inline const std::vector<std::string> &tableOpenings()
{
    static const std::vector<std::string> openings = [] {
        std::vector<std::string> list;
        for (size_t i = 0; i < kSyncTables.size(); ++i) {
            std::string opening(i == 0 ? "{" : ",");
            SnapshotExport::appendStringText(opening, kSyncTables[i]);
            opening.push_back(':');
            list.push_back(std::move(opening));
        }
        return list;
    }();
    return openings;
}

} // namespace syncmaster

using namespace syncmaster;
