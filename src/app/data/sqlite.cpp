#include "data/sqlite.h"

#include "base/errors.h"
#include "data/commit_count.h"
#include "data/commit_observer.h"
#include "data/kept_statements.h"

#include <QScopeGuard>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// --- Statement -----------------------------------------------------------------

Statement::Statement(Connection &connection, const QString &sql)
    : m_connection(&connection)
{
    if (!connection.isOpen())
        throw RuleError(QStringLiteral("La base local no ha sido inicializada."));
    const QByteArray utf8 = sql.toUtf8();
    if (connection.m_preparedLimit > 0) {
        m_keptAs.assign(utf8.constData(), size_t(utf8.size()));
        m_preparedOn = connection.handle();
        m_statement = connection.takePrepared(m_keptAs);
        if (m_statement)
            return;
    }
    const int rc = sqlite3_prepare_v2(connection.handle(), utf8.constData(), int(utf8.size()),
                                      &m_statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        connection.raise(rc);
    }
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    // Kept only by the connection it was prepared on, while still open.
    if (m_preparedOn && m_connection->handle() == m_preparedOn) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        if (m_connection->keepPrepared(m_keptAs, m_statement))
            return;
    }
    sqlite3_finalize(m_statement);
}

Statement::Statement(Statement &&other) noexcept
    : m_connection(other.m_connection)
    , m_statement(other.m_statement)
    , m_columnNames(std::move(other.m_columnNames))
    , m_keptAs(std::move(other.m_keptAs))
    , m_preparedOn(other.m_preparedOn)
{
    other.m_statement = nullptr;
}

void Statement::bind(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(m_statement, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(m_statement, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_statement, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(m_statement, index, bytes.constData(),
                                     sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QString: {
            const QString s = value.toString();
            if (s.isNull()) {
                rc = sqlite3_bind_null(m_statement, index);
            } else {
                const QByteArray utf8 = s.toUtf8();
                rc = sqlite3_bind_text64(m_statement, index, utf8.constData(),
                                         sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
            break;
        }
        default: {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_statement, index, utf8.constData(),
                                     sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        }
    }
    if (rc != SQLITE_OK)
        m_connection->raise(rc);
}

void Statement::bindAll(const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
}

void Statement::bindNamed(const QString &name, const QVariant &value)
{
    const int index = sqlite3_bind_parameter_index(m_statement, name.toUtf8().constData());
    if (index == 0)
        throw std::invalid_argument("unknown parameter " + name.toStdString());
    bind(index, value);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(m_statement);
    m_connection->raise(rc);
}

int Statement::execute()
{
    while (step()) {
    }
    return sqlite3_changes(m_connection->handle());
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString Statement::columnName(int index) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, index));
}

int Statement::columnKind(int index) const
{
    return sqlite3_column_type(m_statement, index);
}

QString Statement::columnText(int index) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index));
    const int bytes = sqlite3_column_bytes(m_statement, index);
    QString s = QString::fromUtf8(text, bytes);
    if (s.isNull())
        s = QStringLiteral(""); // an empty TEXT value is not NULL
    return s;
}

qint64 Statement::columnInteger(int index) const
{
    return sqlite3_column_int64(m_statement, index);
}

double Statement::columnReal(int index) const
{
    return sqlite3_column_double(m_statement, index);
}

QVariant Statement::column(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, index));
    case SQLITE_TEXT:
        return QVariant(columnText(index));
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, index));
        const int bytes = sqlite3_column_bytes(m_statement, index);
        return QVariant(QByteArray(data ? data : "", bytes));
    }
    default:
        return QVariant();
    }
}

Row Statement::row() const
{
    const int count = columnCount();
    if (m_columnNames.size() != count) {
        m_columnNames.clear();
        for (int i = 0; i < count; ++i)
            m_columnNames.append(columnName(i));
    }
    QVariantList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(column(i));
    return Row(m_columnNames, std::move(values));
}

// --- Connection ----------------------------------------------------------------

Connection::~Connection()
{
    close();
}

namespace {

std::atomic<quint64> g_committedWrites{0};
std::atomic<quint64> g_rowChangeCommits{0};

// Commits that inserted or updated rows, and commits that changed rows in any
// way, by table (see committedTableWriteCount and committedTableChangeCount);
// what each connection (by its handle) changed since its previous commit; and
// the commits of every connection that have begun and are not counted yet.
std::mutex g_tableWritesLock;
std::unordered_map<std::string, quint64> g_tableWrites;
std::unordered_map<std::string, quint64> g_tableChanges;
int g_commitsUnderWay = 0;

struct PendingChanges
{
    std::vector<std::string> written; // tables with inserted or updated rows
    std::vector<std::string> changed; // tables with rows changed in any way
    bool underWay = false;            // its commit has begun, not counted yet
    // The row ids changed in tables whose ids are kept, by their log (an
    // index in g_rowIdLogs), and the logs whose ids were not all noted.
    std::vector<std::pair<size_t, qint64>> rowIds;
    std::vector<size_t> rowIdsLost;
};
std::unordered_map<sqlite3 *, PendingChanges> g_pending;

// The row ids each counted commit changed in a table (see keepChangedRowIds),
// oldest first, with the count of the commit; commits counted up to `floor`
// may have changed rows that are not here.
struct RowIdLog
{
    std::string table;
    quint64 floor = 0;
    std::deque<std::pair<quint64, qint64>> rows;
};
std::vector<RowIdLog> g_rowIdLogs;
// Ids kept by table: a few thousand commits of chat messages, or one large
// import.
constexpr size_t kRowIdsKept = 1 << 16;

void noteRowId(PendingChanges &pending, size_t log, qint64 rowId)
{
    if (std::find(pending.rowIdsLost.begin(), pending.rowIdsLost.end(), log) !=
        pending.rowIdsLost.end())
        return;
    if (pending.rowIds.size() >= kRowIdsKept) {
        pending.rowIdsLost.push_back(log);
        return;
    }
    pending.rowIds.emplace_back(log, rowId);
}

void noteTable(std::vector<std::string> &tables, const char *table)
{
    if (!tables.empty() && tables.back() == table)
        return;
    if (std::find(tables.begin(), tables.end(), table) == tables.end())
        tables.emplace_back(table);
}

// A commit that began was not followed by its count (it failed, or wrote
// nothing): it is under way no longer. Called with the lock held.
void settle(PendingChanges &pending)
{
    if (pending.underWay) {
        pending.underWay = false;
        --g_commitsUnderWay;
    }
}

// oldRowId is the row's id before a change or delete, newRowId its id after an
// insert or change (SQLite leaves the other undefined).
void noteRow(sqlite3 *db, int operation, const char *table, qint64 oldRowId, qint64 newRowId)
{
    if (!table)
        return;
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    PendingChanges &pending = g_pending[db];
    settle(pending);
    noteTable(pending.changed, table);
    if (operation != SQLITE_DELETE)
        noteTable(pending.written, table);
    for (size_t log = 0; log < g_rowIdLogs.size(); ++log) {
        if (g_rowIdLogs[log].table != table)
            continue;
        if (operation != SQLITE_INSERT)
            noteRowId(pending, log, oldRowId);
        if (operation != SQLITE_DELETE && (operation == SQLITE_INSERT || newRowId != oldRowId))
            noteRowId(pending, log, newRowId);
    }
}

#if defined(SQLITE_ENABLE_PREUPDATE_HOOK)
// Runs before every row a statement inserts, updates or deletes, in any table
// of the file (WITHOUT ROWID tables and a DELETE without WHERE, which SQLite
// then deletes row by row, included), triggers' rows too.
void rowChanging(void *db, sqlite3 *, int operation, const char *, const char *table,
                 sqlite3_int64 oldRowId, sqlite3_int64 newRowId)
{
    noteRow(static_cast<sqlite3 *>(db), operation, table, oldRowId, newRowId);
}
#else
// Runs for every row a statement inserts, updates or deletes in a table with
// row ids, but for the rows of a DELETE without WHERE: deletes are not all
// seen, so no table's changes are counted.
void rowWritten(void *db, int operation, const char *, const char *table, sqlite3_int64 rowId)
{
    if (operation != SQLITE_DELETE)
        noteRow(static_cast<sqlite3 *>(db), operation, table, rowId, rowId);
}
#endif

// The observers of commits (see addCommitObserver), called under the lock.
std::mutex g_observersLock;
std::vector<CommitObserver *> g_observers;
std::atomic<int> g_observerCount{0};

template <typename Call> void tellObservers(sqlite3 *db, Call &&call)
{
    if (g_observerCount.load(std::memory_order_acquire) == 0)
        return;
    const char *file = sqlite3_db_filename(db, "main");
    const std::lock_guard<std::mutex> hold(g_observersLock);
    for (CommitObserver *observer : g_observers)
        call(*observer, file ? file : "");
}

// A commit is about to be written (and seen): until it is counted, the tables'
// counts are not settled (see settledTableChangeCounts).
int committing(void *db)
{
    tellObservers(static_cast<sqlite3 *>(db),
                  [](CommitObserver &observer, const char *file) { observer.beforeCommit(file); });
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    const auto pending = g_pending.find(static_cast<sqlite3 *>(db));
    if (pending != g_pending.end() && !pending->second.changed.empty() &&
        !pending->second.underWay) {
        pending->second.underWay = true;
        ++g_commitsUnderWay;
    }
    return 0;
}

// The transaction was rolled back (a failed commit too): its rows are as they
// were. Its changes are not counted; the tables it wrote rows in are, with the
// connection's next commit (see committedTableWriteCount).
void rolledBack(void *db)
{
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    const auto pending = g_pending.find(static_cast<sqlite3 *>(db));
    if (pending == g_pending.end())
        return;
    settle(pending->second);
    pending->second.changed.clear();
    pending->second.rowIds.clear();
    pending->second.rowIdsLost.clear();
}

// A commit of the connection has ended: the tables it wrote or changed rows in
// are counted.
void countTableWrites(sqlite3 *db)
{
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    const auto pending = g_pending.find(db);
    if (pending == g_pending.end())
        return;
    for (const std::string &table : pending->second.written)
        ++g_tableWrites[table];
    for (const std::string &table : pending->second.changed)
        ++g_tableChanges[table];
    for (const size_t log : pending->second.rowIdsLost) {
        RowIdLog &kept = g_rowIdLogs[log];
        kept.floor = g_tableChanges[kept.table];
        kept.rows.clear();
    }
    for (const auto &[log, rowId] : pending->second.rowIds) {
        RowIdLog &kept = g_rowIdLogs[log];
        if (kept.rows.size() >= kRowIdsKept) {
            kept.floor = kept.rows.front().first;
            kept.rows.pop_front();
        }
        if (kept.floor < g_tableChanges[kept.table])
            kept.rows.emplace_back(g_tableChanges[kept.table], rowId);
    }
    settle(pending->second);
    g_pending.erase(pending);
}

void forgetTableWrites(sqlite3 *db)
{
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    const auto pending = g_pending.find(db);
    if (pending == g_pending.end())
        return;
    settle(pending->second);
    g_pending.erase(pending);
}

void installChangeHooks(sqlite3 *db)
{
    sqlite3_commit_hook(db, &committing, db);
    sqlite3_rollback_hook(db, &rolledBack, db);
#if defined(SQLITE_ENABLE_PREUPDATE_HOOK)
    sqlite3_preupdate_hook(db, &rowChanging, db);
#else
    sqlite3_update_hook(db, &rowWritten, db);
#endif
}

// Every open connection of the process.
std::mutex g_openLock;
std::vector<sqlite3 *> g_open;

// contains_text(haystack, needle): 1 when the needle's bytes occur in the
// haystack's text, 0 when not, NULL when either is NULL. SQLite's instr()
// compares the needle at every position; memmem skips ahead, which matters when
// a list filters thousands of stored JSON documents by a fragment.
void containsText(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(context);
    const unsigned char *haystack = sqlite3_value_text(argv[0]);
    const int haystackSize = sqlite3_value_bytes(argv[0]);
    const unsigned char *needle = sqlite3_value_text(argv[1]);
    const int needleSize = sqlite3_value_bytes(argv[1]);
    if (!haystack || !needle)
        return sqlite3_result_error_nomem(context);
    const bool found = needleSize == 0
        || memmem(haystack, size_t(haystackSize), needle, size_t(needleSize)) != nullptr;
    sqlite3_result_int(context, found ? 1 : 0);
}

// upper_text(text): the text trimmed and upper-cased as Qt does it
// (LocalDatabase::upper), Unicode-correct where SQLite's upper() leaves every
// letter beyond ASCII alone ("é" stays "é"). NULL stays NULL.
void upperText(sqlite3_context *context, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(context);
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (!text)
        return sqlite3_result_error_nomem(context);
    const QByteArray upper =
        QString::fromUtf8(text, sqlite3_value_bytes(argv[0])).trimmed().toUpper().toUtf8();
    sqlite3_result_text(context, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
}

// new_id(): a fresh row id, the same text as LocalDatabase::newId(), so a
// set-based INSERT ... SELECT gives every row its own id.
void newRowId(sqlite3_context *context, int, sqlite3_value **)
{
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    sqlite3_result_text(context, id.constData(), int(id.size()), SQLITE_TRANSIENT);
}

} // namespace

void addCommitObserver(CommitObserver *observer)
{
    const std::lock_guard<std::mutex> hold(g_observersLock);
    g_observers.push_back(observer);
    g_observerCount.store(int(g_observers.size()), std::memory_order_release);
}

void removeCommitObserver(CommitObserver *observer)
{
    const std::lock_guard<std::mutex> hold(g_observersLock);
    g_observers.erase(std::remove(g_observers.begin(), g_observers.end(), observer),
                      g_observers.end());
    g_observerCount.store(int(g_observers.size()), std::memory_order_release);
}

quint64 committedWriteCount()
{
    return g_committedWrites.load(std::memory_order_acquire);
}

quint64 committedRowChangeCount()
{
    return g_rowChangeCommits.load(std::memory_order_acquire);
}

quint64 committedTableWriteCount(const char *table)
{
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    const auto found = g_tableWrites.find(table);
    return found == g_tableWrites.end() ? 0 : found->second;
}

bool tableChangesCounted()
{
#if defined(SQLITE_ENABLE_PREUPDATE_HOOK)
    return true;
#else
    return false;
#endif
}

quint64 committedTableChangeCount(const char *table)
{
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    const auto found = g_tableChanges.find(table);
    return found == g_tableChanges.end() ? 0 : found->second;
}

void keepChangedRowIds(const char *table)
{
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    for (const RowIdLog &log : g_rowIdLogs) {
        if (log.table == table)
            return;
    }
    RowIdLog log;
    log.table = table;
    log.floor = g_tableChanges[log.table];
    g_rowIdLogs.push_back(std::move(log));
    // Rows already changed by transactions under way were not noted: their
    // commits lose the ids kept before them.
    for (auto &[db, pending] : g_pending) {
        if (std::find(pending.changed.begin(), pending.changed.end(), table) !=
            pending.changed.end())
            pending.rowIdsLost.push_back(g_rowIdLogs.size() - 1);
    }
}

bool changedRowIdsSince(const char *table, quint64 since, std::vector<qint64> &rowIds)
{
    if (!tableChangesCounted())
        return false;
    const std::lock_guard<std::mutex> hold(g_tableWritesLock);
    for (const RowIdLog &log : g_rowIdLogs) {
        if (log.table != table)
            continue;
        if (since < log.floor)
            return false;
        const auto first = std::upper_bound(
            log.rows.begin(), log.rows.end(), since,
            [](quint64 count, const std::pair<quint64, qint64> &row) { return count < row.first; });
        rowIds.clear();
        for (auto it = first; it != log.rows.end(); ++it)
            rowIds.push_back(it->second);
        return true;
    }
    return false;
}

bool settledTableChangeCounts(std::span<const std::string_view> tables,
                              std::vector<quint64> &counts)
{
    if (!tableChangesCounted())
        return false;
    // A commit is under way for the few microseconds between its start and
    // its count; one that stays so long (a connection whose commit wrote
    // nothing and that has done nothing since) leaves the counts unsettled.
    for (int attempt = 0; attempt < 200; ++attempt) {
        {
            const std::lock_guard<std::mutex> hold(g_tableWritesLock);
            if (g_commitsUnderWay == 0) {
                counts.clear();
                counts.reserve(tables.size());
                std::string name;
                for (const std::string_view table : tables) {
                    name.assign(table);
                    const auto found = g_tableChanges.find(name);
                    counts.push_back(found == g_tableChanges.end() ? 0 : found->second);
                }
                return true;
            }
        }
        if (attempt < 20)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

// Runs after every commit of a write in WAL mode, on the committing thread,
// once the new rows are visible to readers. It counts the commit, then
// checkpoints as SQLite's own hook would (setting a hook replaces that one).
int Connection::committed(void *connection, sqlite3 *db, const char *name, int pages)
{
    auto *self = static_cast<Connection *>(connection);
    const qint64 changes = sqlite3_total_changes64(db);
    const bool rowsChanged = changes != self->m_changesAtCommit;
    self->m_changesAtCommit = changes;
    // Counted before the write count: a reader that sees the write count move
    // also sees this one moved.
    countTableWrites(db);
    if (rowsChanged && !self->m_bookkeeping)
        g_rowChangeCommits.fetch_add(1, std::memory_order_acq_rel);
    g_committedWrites.fetch_add(1, std::memory_order_acq_rel);
    tellObservers(db, [](CommitObserver &observer, const char *file) { observer.afterCommit(file); });
    if (pages >= 1000) {
        if (self->m_checkpoint)
            self->m_checkpoint();
        else
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

namespace {

// The busy handler of Connection::setWriteWait. SQLite calls it with the
// number of earlier calls for the same wait; the wait's start is kept per
// thread (a connection waits on the thread that uses it, one wait at a time).
int waitForWriteLock(void *limit, int earlierCalls)
{
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (earlierCalls == 0)
        started = now;
    const auto waited = now - started;
    const auto limitMs = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(limit));
    if (waited >= limitMs)
        return 0;
    std::this_thread::sleep_for(waited < std::chrono::milliseconds(200)
                                    ? std::chrono::milliseconds(1)
                                    : std::chrono::milliseconds(10));
    return 1;
}

} // namespace

void Connection::setWriteWait(int milliseconds)
{
    m_writeWaitMs = std::max(0, milliseconds);
    if (!m_db)
        return;
    if (m_writeWaitMs == 0)
        sqlite3_busy_handler(m_db, nullptr, nullptr);
    else
        sqlite3_busy_handler(m_db, &waitForWriteLock,
                             reinterpret_cast<void *>(std::intptr_t(m_writeWaitMs)));
}

void Connection::open(const QString &path)
{
    close();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db))
                                   : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw SqlError(rc, message);
    }
    sqlite3_extended_result_codes(db, 1);
    m_changesAtCommit = 0;
    m_bookkeeping = false;
    forgetTableWrites(db);
    sqlite3_wal_hook(db, &Connection::committed, this);
    installChangeHooks(db);
    {
        const std::lock_guard<std::mutex> hold(g_openLock);
        g_open.push_back(db);
    }
    sqlite3_create_function_v2(db, "contains_text", 2,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &containsText, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "upper_text", 1,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &upperText, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "new_id", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, &newRowId,
                               nullptr, nullptr, nullptr);
    m_db = db;
    m_path = path;
}

void Connection::keepPreparedStatements(qint64 bytes)
{
    m_preparedLimit = std::max<qint64>(0, bytes);
    if (m_preparedLimit == 0)
        dropPrepared();
}

sqlite3_stmt *Connection::takePrepared(const std::string &sql)
{
    const auto found = m_prepared.find(sql);
    if (found == m_prepared.end())
        return nullptr;
    // Statements kept under an older schema would tell their old columns until
    // their next step: all are dropped, and this one is prepared afresh.
    const qint64 schema = schemaCookie();
    if (schema != m_preparedSchema) {
        dropPrepared();
        m_preparedSchema = schema;
        return nullptr;
    }
    sqlite3_stmt *statement = found->second;
    m_prepared.erase(found);
    m_preparedBytes -= sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_MEMUSED, 0);
    return statement;
}

qint64 Connection::schemaCookie()
{
    if (!m_schemaProbe &&
        sqlite3_prepare_v2(m_db, "PRAGMA schema_version", -1, &m_schemaProbe, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_schemaProbe);
        m_schemaProbe = nullptr;
        return -1;
    }
    const qint64 cookie =
        sqlite3_step(m_schemaProbe) == SQLITE_ROW ? sqlite3_column_int64(m_schemaProbe, 0) : -1;
    sqlite3_reset(m_schemaProbe);
    return cookie;
}

bool Connection::keepPrepared(const std::string &sql, sqlite3_stmt *statement)
{
    const qint64 bytes = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_MEMUSED, 0);
    if (m_preparedBytes + bytes > m_preparedLimit)
        return false;
    if (m_prepared.empty())
        m_preparedSchema = schemaCookie();
    m_prepared.emplace(sql, statement);
    m_preparedBytes += bytes;
    return true;
}

void Connection::dropPrepared()
{
    for (const auto &[sql, statement] : m_prepared)
        sqlite3_finalize(statement);
    m_prepared.clear();
    m_preparedBytes = 0;
    sqlite3_finalize(m_schemaProbe);
    m_schemaProbe = nullptr;
}

void Connection::close()
{
    if (m_db) {
        // Statements ending from here on are finalised, not kept.
        const qint64 limit = m_preparedLimit;
        m_preparedLimit = 0;
        dropPrepared();
        const auto restore = qScopeGuard([this, limit] { m_preparedLimit = limit; });
        {
            const std::lock_guard<std::mutex> hold(g_openLock);
            g_open.erase(std::remove(g_open.begin(), g_open.end(), m_db), g_open.end());
        }
        releaseKeptStatements(m_db); // finalised before the database they belong to
        sqlite3_close_v2(m_db);
        forgetTableWrites(m_db);
        m_db = nullptr;
    }
}

void Connection::raise(int code) const
{
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                 : QString::fromUtf8(sqlite3_errstr(code));
    throw SqlError(code, message);
}

void Connection::exec(const QString &sql)
{
    if (!m_db)
        throw RuleError(QStringLiteral("La base local no ha sido inicializada."));
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqlError(rc, message);
    }
}

int Connection::execute(const QString &sql, const QVariantList &args)
{
    Statement statement(*this, sql);
    statement.bindAll(args);
    return statement.execute();
}

QList<Row> Connection::query(const QString &sql, const QVariantList &args)
{
    Statement statement(*this, sql);
    statement.bindAll(args);
    QList<Row> rows;
    while (statement.step())
        rows.append(statement.row());
    return rows;
}

Row Connection::queryOne(const QString &sql, const QVariantList &args)
{
    Statement statement(*this, sql);
    statement.bindAll(args);
    if (statement.step())
        return statement.row();
    return Row();
}

QVariant Connection::scalar(const QString &sql, const QVariantList &args)
{
    Statement statement(*this, sql);
    statement.bindAll(args);
    if (statement.step())
        return statement.column(0);
    return QVariant();
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

bool Connection::inTransaction() const
{
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

qint64 Connection::schemaVersion()
{
    return scalar(QStringLiteral("PRAGMA schema_version")).toLongLong();
}

bool Connection::othersAtRest() const
{
    // A statement holds its connection's mutex for the whole call, commit and
    // commit hooks included; it is only tried, never waited for (a connection
    // may be waiting for this one's write lock).
    const std::lock_guard<std::mutex> hold(g_openLock);
    for (sqlite3 *other : g_open) {
        if (other == m_db)
            continue;
        sqlite3_mutex *mutex = sqlite3_db_mutex(other);
        if (!mutex || sqlite3_mutex_try(mutex) != SQLITE_OK)
            return false;
        sqlite3_mutex_leave(mutex);
    }
    return true;
}

bool Connection::tableExists(const QString &table)
{
    return scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                  {table})
        .isValid();
}

QStringList Connection::columnNames(const QString &table)
{
    QStringList names;
    Statement statement(*this, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    statement.bind(1, table);
    while (statement.step())
        names.append(statement.column(0).toString());
    return names;
}

// --- BookkeepingWrite ----------------------------------------------------------

namespace {

// Bookkeeping spans opened inside a transaction on this thread, innermost
// last: the span and the connection's row changes as it began.
thread_local std::vector<std::pair<const BookkeepingWrite *, qint64>> t_bookkeepingInside;

} // namespace

BookkeepingWrite::BookkeepingWrite(Connection &connection)
    : m_connection(connection)
    , m_active(connection.isOpen() && !connection.inTransaction() && !connection.m_bookkeeping)
{
    if (m_active)
        m_connection.m_bookkeeping = true;
    else if (connection.isOpen() && connection.inTransaction())
        t_bookkeepingInside.emplace_back(this, sqlite3_total_changes64(connection.handle()));
}

BookkeepingWrite::~BookkeepingWrite()
{
    if (m_active)
        m_connection.m_bookkeeping = false;
    // Inside a transaction (a merge and its history row) the rows written
    // here are taken as written before it: its commit counts only when
    // something else in it changed a row.
    if (!t_bookkeepingInside.empty() && t_bookkeepingInside.back().first == this) {
        const qint64 before = t_bookkeepingInside.back().second;
        t_bookkeepingInside.pop_back();
        if (m_connection.isOpen())
            m_connection.m_changesAtCommit +=
                sqlite3_total_changes64(m_connection.handle()) - before;
    }
}

// --- Transaction ---------------------------------------------------------------

Transaction::Transaction(Connection &connection, bool active)
    : m_connection(connection)
{
    if (active) {
        m_connection.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        m_open = true;
    }
}

Transaction::~Transaction()
{
    if (m_open) {
        try {
            m_connection.exec(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    if (m_open) {
        m_connection.exec(QStringLiteral("COMMIT;"));
        m_open = false;
    }
}

void Transaction::rollback()
{
    if (m_open) {
        m_open = false;
        m_connection.exec(QStringLiteral("ROLLBACK;"));
    }
}
