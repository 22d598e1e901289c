#pragma once

#include "base/row.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class Connection;

// Writes committed by any connection of this process so far. A value read
// before a read begins names a state no newer than what that read sees, so it
// can key a cache of what the store held (a later write changes it).
quint64 committedWriteCount();

// The commits of committedWriteCount that may have changed what a table holds:
// a commit is left out only when its connection inserted, updated or deleted
// no row since its previous commit (every UPDATE or DELETE matched nothing), or
// when it was made inside a BookkeepingWrite. Rows changed and then rolled back
// are counted with the connection's next commit. Schema changes (CREATE, ALTER,
// DROP) change no row and are not counted: a cache of what tables hold keys on
// Connection::schemaVersion() as well.
quint64 committedRowChangeCount();

// A prepared statement. Binding a QVariant: invalid, null or a null QString
// binds NULL; bool binds 1/0; integers bind INTEGER; double binds REAL; QString
// binds TEXT; QByteArray binds BLOB.
class Statement
{
public:
    Statement(Connection &connection, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&other) noexcept;

    void bind(int index, const QVariant &value); // 1-based
    void bindAll(const QVariantList &values);
    void bindNamed(const QString &name, const QVariant &value);

    // Advances to the next row; false when done.
    bool step();
    // Runs to completion (for writes); returns the number of changed rows.
    int execute();
    void reset();

    int columnCount() const;
    QString columnName(int index) const;
    QVariant column(int index) const;
    Row row() const;

    // Typed reads of the current row, for readers that build their records
    // straight from the statement. The kind is SQLITE_INTEGER, SQLITE_FLOAT,
    // SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL; text is never a null QString.
    int columnKind(int index) const;
    QString columnText(int index) const;
    qint64 columnInteger(int index) const;
    double columnReal(int index) const;

private:
    Connection *m_connection;
    sqlite3_stmt *m_statement = nullptr;
    mutable QStringList m_columnNames;
    // Set when the connection keeps statements: the text it is kept under and
    // the handle it was prepared on.
    std::string m_keptAs;
    sqlite3 *m_preparedOn = nullptr;
};

class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens (read-write, creating) the file.
    void open(const QString &path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // Runs one or more statements without parameters.
    void exec(const QString &sql);
    // Runs one statement with positional parameters; returns changed rows.
    int execute(const QString &sql, const QVariantList &args = {});
    QList<Row> query(const QString &sql, const QVariantList &args = {});
    // The first row, or an empty Row.
    Row queryOne(const QString &sql, const QVariantList &args = {});
    // The first column of the first row, or an invalid QVariant.
    QVariant scalar(const QString &sql, const QVariantList &args = {});

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    bool tableExists(const QString &table);
    QStringList columnNames(const QString &table);

    // The schema cookie: it changes with every committed CREATE, ALTER or DROP.
    qint64 schemaVersion();
    // Whether every other open connection of this process is between calls
    // (none is inside a statement), so that each commit made before now has
    // been counted. Asked while this connection holds the write lock, true
    // makes committedRowChangeCount() the count of the store as it is; a
    // connection busy at that instant makes it false.
    bool othersAtRest() const;

    sqlite3 *handle() const { return m_db; }
    [[noreturn]] void raise(int code) const;

    // Keeps statements prepared once their Statement ends, up to about
    // `bytes` of memory, and hands each to the next Statement of the same
    // text, for a connection that runs the same statements over and over (the
    // sync service's): preparing costs more than running most of them. A kept
    // statement is reset with no bindings; a change of the schema drops them
    // all (a kept statement would tell its old columns until its next step),
    // as do 0 and closing.
    void keepPreparedStatements(qint64 bytes);

    // A commit that leaves the log past a thousand pages checkpoints it in
    // place, which can take tens of milliseconds. With a handler, such a
    // commit calls it instead (on the committing thread; it must be quick),
    // for a connection whose commits others wait for (the sync service's
    // writer): the handler has the checkpoint run on another connection.
    // An empty handler checkpoints in place again.
    void deferCheckpoints(std::function<void()> handler) { m_checkpoint = std::move(handler); }

    // How long a write waits for another connection's write lock before it
    // fails with SQLITE_BUSY. It asks again every millisecond (SQLite's own
    // busy wait backs off to 25, 50 and 100 ms sleeps, so a save that finds a
    // short write under way waited up to twice as long as the write); after
    // the first fifth of a second, every 10 ms. 0 fails at once.
    void setWriteWait(int milliseconds);
    int writeWaitMs() const { return m_writeWaitMs; }

private:
    friend class BookkeepingWrite;
    friend class Statement;
    sqlite3_stmt *takePrepared(const std::string &sql);
    // False when the statement was not kept (the caller finalises it).
    bool keepPrepared(const std::string &sql, sqlite3_stmt *statement);
    void dropPrepared();
    // The schema cookie as this connection sees it now; -1 when unreadable.
    qint64 schemaCookie();
    static int committed(void *connection, sqlite3 *db, const char *name, int pages);

    sqlite3 *m_db = nullptr;
    QString m_path;
    // Rows changed by this connection up to its previous commit.
    qint64 m_changesAtCommit = 0;
    bool m_bookkeeping = false;
    std::unordered_multimap<std::string, sqlite3_stmt *> m_prepared;
    qint64 m_preparedBytes = 0;
    qint64 m_preparedLimit = 0;
    qint64 m_preparedSchema = -1;
    sqlite3_stmt *m_schemaProbe = nullptr;
    std::function<void()> m_checkpoint;
    int m_writeWaitMs = 0;
};

// Marks the writes made on a connection during its span as bookkeeping that no
// copy of the stored rows depends on (the sync history): their commits are
// left out of committedRowChangeCount. It applies only when the connection is
// outside a transaction as it begins, so that each of those commits holds
// nothing but its own writes; inside a transaction it does nothing and the
// enclosing commit is counted as any other.
class BookkeepingWrite
{
public:
    explicit BookkeepingWrite(Connection &connection);
    ~BookkeepingWrite();
    BookkeepingWrite(const BookkeepingWrite &) = delete;
    BookkeepingWrite &operator=(const BookkeepingWrite &) = delete;

private:
    Connection &m_connection;
    bool m_active = false;
};

// RAII transaction: BEGIN IMMEDIATE on construction, ROLLBACK unless commit()
// was called. With active=false it does nothing (the caller's transaction
// already holds the work: the withinTransaction convention).
class Transaction
{
public:
    explicit Transaction(Connection &connection, bool active = true);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    void rollback();

private:
    Connection &m_connection;
    bool m_open = false;
};
