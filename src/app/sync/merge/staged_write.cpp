// The session extension's declarations are in sqlite3.h behind these two
// macros; the system library is built with both.
#ifndef SQLITE_ENABLE_SESSION
#define SQLITE_ENABLE_SESSION 1
#endif
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
// judge() needs this macro for sqlite3_preupdate_hook and the session calls. Both macros must
// stand before sqlite3.h is first included, also by way of data/sqlite.h, because the header's
// include guard would keep the declarations out afterwards.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include "sync/merge/staged_write.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "sync/merge/change_log.h"
#include "sync/merge/merge_support.h"
#include "sync/wire/sync_tables.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Guards the two settings below. Their accessors hand out references to function statics, so
// whoever reads or writes through them must hold this lock meanwhile. currentLimits() and
// betweenBatchesCall() return copies instead, which apply() can use for its whole run without the
// lock.
QMutex &testingMutex()
{
    static QMutex mutex;
    return mutex;
}
std::optional<StagedWrite::Limits> &testingLimits()
{
    static std::optional<StagedWrite::Limits> limits;
    return limits;
}
std::function<void(int)> &testingBetweenBatches()
{
    static std::function<void(int)> call;
    return call;
}

// Without a value set for testing, the defaults of a value-initialized Limits apply.
StagedWrite::Limits currentLimits()
{
    QMutexLocker lock(&testingMutex());
    return testingLimits().value_or(StagedWrite::Limits{});
}

std::function<void(int)> betweenBatchesCall()
{
    QMutexLocker lock(&testingMutex());
    return testingBetweenBatches();
}

// Throws on every path. Pass the connection the failure happened on, right after it, since
// sqlite3_errmsg() describes that connection's latest error. With a null db, as for changeset
// iterators that belong to no connection, the text is the generic one for the code.
void raiseFrom(sqlite3 *db, int rc)
{
    throw SqlError(rc, db ? QString::fromUtf8(sqlite3_errmsg(db))
                          : QString::fromUtf8(sqlite3_errstr(rc)));
}

// A copy of the store that could not be made: the disk full, or another
// failure of the file system.
[[noreturn]] void raiseStageFailure(int rc)
{
    // Extended result codes keep the primary code in their low byte, so the mask lets any variant
    // of a code match. SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10 (SQLITE_IOERR), not 13
    // (SQLITE_FULL), so it takes the second message.
    throw SqlError(rc, (rc & 0xff) == SQLITE_FULL
                           ? QStringLiteral("NO HAY ESPACIO EN EL DISCO PARA LA COPIA DE TRABAJO "
                                            "DE LA SINCRONIZACIÓN.")
                           : QStringLiteral("NO SE PUDO PREPARAR LA COPIA DE TRABAJO DE LA "
                                            "SINCRONIZACIÓN."));
}

// The journal files must go with the database itself: SQLite could take a leftover -wal or
// -journal beside a new file of the same name for that file's own and replay it.
void removeSideFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// The copy, attached to the store's connection while the batches run.
const std::string kStagedSchema = "vekaro_staged";

// Makes a name usable as an SQL identifier whatever characters it holds, by doubling the quotes
// inside it: a"b becomes "a""b". The statements here are built from schema names, which cannot be
// bound as parameters.
std::string quotedName(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// A value copied out of SQLite (sqlite3_value_dup), freed with it.
struct ValueFree
{
    void operator()(sqlite3_value *value) const { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

// The values a changeset iterator hands out last only until it moves on, so what a Change keeps
// must be duplicated. A null pointer stays null and means "not recorded", which is different from
// a recorded SQL NULL.
Value copied(sqlite3_value *value)
{
    return Value(value ? sqlite3_value_dup(value) : nullptr);
}

// Same type and same bytes (an integer and a real of the same number differ:
// the window's write stored something else than the copy held).
bool sameValue(sqlite3_value *a, sqlite3_value *b)
{
    // The type must be read before the accessors below, since asking a value for its text can
    // convert it.
    const int type = sqlite3_value_type(a);
    if (type != sqlite3_value_type(b))
        return false;
    switch (type) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT:
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    case SQLITE_TEXT: {
        // The text is asked for before its length, because the call may convert the encoding and
        // the byte count must be that of the converted text. The same order holds for blobs below,
        // where an empty one may give a null pointer; n == 0 keeps it from memcmp.
        const auto *x = sqlite3_value_text(a);
        const int n = sqlite3_value_bytes(a);
        const auto *y = sqlite3_value_text(b);
        return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(x, y, size_t(n)) == 0);
    }
    default: {
        const void *x = sqlite3_value_blob(a);
        const int n = sqlite3_value_bytes(a);
        const void *y = sqlite3_value_blob(b);
        return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(x, y, size_t(n)) == 0);
    }
    }
}

// A value's text for matching keys (a reference and the key it names).
std::string keyOf(sqlite3_value *value)
{
    // A missing value and an SQL NULL get one-byte marks of their own, so that neither is taken
    // for an empty text. Other values are compared as text: the integer 7 and the text '7' both
    // give "7", so a reference matches its key even when the two are stored with different types.
    if (!value)
        return std::string("\x01", 1);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL)
        return std::string("\x02", 1);
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return std::string(text ? text : "", size_t(sqlite3_value_bytes(value)));
}

// A prepared statement of the raw API, finalized with its holder.
struct StatementFree
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Prepared = std::unique_ptr<sqlite3_stmt, StatementFree>;

// Compiles one statement and gives it to the caller, who must let go of it before its connection
// closes. A failed prepare leaves a null statement, and finalizing null does nothing.
Prepared prepare(sqlite3 *db, const std::string &text)
{
    sqlite3_stmt *statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.c_str(), int(text.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        raiseFrom(db, rc);
    }
    return Prepared(statement);
}

// Steps once; true on a row, false when done; raises on a failure.
bool stepRow(sqlite3 *db, sqlite3_stmt *statement)
{
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The extended code is taken before the reset. applyChange() depends on it to tell a primary
    // key conflict, where the store already holds the row, from a unique index conflict, which
    // another row of the unit may still clear.
    const int code = sqlite3_extended_errcode(db);
    sqlite3_reset(statement);
    raiseFrom(db, code);
    // Not reached, since raiseFrom() throws; it is here because that function is not declared
    // noreturn.
    return false;
}

// Parameter indexes start at 1. A null pointer is bound as SQL NULL, so an absent value and a
// stored NULL look the same to the statement.
void bindValue(sqlite3 *db, sqlite3_stmt *statement, int index, sqlite3_value *value)
{
    const int rc =
        value ? sqlite3_bind_value(statement, index, value) : sqlite3_bind_null(statement, index);
    if (rc != SQLITE_OK)
        raiseFrom(db, rc);
}

// Tables whose rows triggers write (derived from other tables: the store's
// own triggers keep them as the rows they derive from go in), by name.
std::set<std::string> triggerWrittenTables(Connection &c)
{
    // Two alternatives with one capture each: the target of INSERT INTO or DELETE FROM lands in
    // the first, that of UPDATE ... SET in the second. "INSERT OR REPLACE INTO totals" gives
    // totals through the first, "UPDATE OR IGNORE stock SET" gives stock through the second.
    static const QRegularExpression written(
        QStringLiteral("(?:INSERT\\s+(?:OR\\s+\\w+\\s+)?INTO|DELETE\\s+FROM)\\s+\"?(\\w+)\"?|"
                       "UPDATE\\s+(?:OR\\s+\\w+\\s+)?\"?(\\w+)\"?\\s+SET\\b"),
        QRegularExpression::CaseInsensitiveOption);
    std::set<std::string> tables;
    Statement read(c, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' "
                                     "AND sql IS NOT NULL"));
    while (read.step()) {
        const QString text = read.columnText(0);
        // Only the body is searched. The head of a trigger names the table that fires it, which is
        // not one the trigger writes.
        const qsizetype body = text.indexOf(QLatin1String("BEGIN"), 0, Qt::CaseInsensitive);
        if (body < 0)
            continue;
        auto match = written.globalMatch(text.mid(body));
        while (match.hasNext()) {
            const auto found = match.next();
            const QString name =
                found.captured(1).isEmpty() ? found.captured(2) : found.captured(1);
            tables.insert(name.toStdString());
        }
    }
    return tables;
}

// The condition of a partial index ("CREATE UNIQUE INDEX i ON t(a) WHERE c"),
// or an empty text.
QString indexCondition(const QString &sql)
{
    // Walks from the first parenthesis to the one that closes it, ignoring those inside quotes,
    // and takes what follows WHERE. For "CREATE UNIQUE INDEX i ON t(a) WHERE closed IS NULL" the
    // depth goes 1, then 0 after a, the rest is "WHERE closed IS NULL", and the result is "closed
    // IS NULL".
    const qsizetype open = sql.indexOf(QLatin1Char('('));
    if (open < 0)
        return QString();
    int depth = 0;
    QChar quote;
    for (qsizetype i = open; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')') && --depth == 0) {
            const QString rest = sql.mid(i + 1).trimmed();
            return rest.startsWith(QLatin1String("WHERE"), Qt::CaseInsensitive)
                       ? rest.mid(5).trimmed()
                       : QString();
        }
    }
    return QString();
}

bool isSyncTable(const std::string &name)
{
    return std::find(kSyncTables.begin(), kSyncTables.end(), name) != kSyncTables.end();
}

// The change log's entries, by table and key: sequence and group.
struct LogEntry
{
    qint64 seq = 0;
    QVariant group;
};
using LogEntries = std::map<std::pair<QString, QString>, LogEntry>;

// Reads the whole log into memory. stage() takes it before the judgement and judge() after it, and
// apply() carries the difference into the store at its end.
LogEntries readLog(Connection &c)
{
    LogEntries entries;
    Statement read(c, QStringLiteral("SELECT seq, table_name, row_key, group_key "
                                     "FROM sync_change_log"));
    while (read.step())
        entries[{read.columnText(1), read.columnText(2)}] =
            LogEntry{read.columnInteger(0), read.column(3)};
    return entries;
}

} // namespace

// --- The plan: the changes recorded, in units, in the order they go in -------

class StagedWrite::Plan
{
public:
    // build() uses these to place a row after the row it points at, or before that row's removal.
    // Only keys whose column is found in the table are kept, so column is a valid index.
    struct ForeignKey
    {
        int column = -1;
        std::string parent;       // parent table
        std::string parentColumn; // empty: the parent's primary key
    };
    // A row of child goes with the removal of the row its column names. applyChange() looks for
    // such rows before it deletes, so that a cascade takes nothing the judgement did not remove
    // itself.
    struct Cascade
    {
        std::string child;
        std::string column;
        std::string parentColumn;
    };
    // What the plan knows of one table's schema, read once from the copy, together with the
    // statements apply() prepares for it on first use. Column numbers are positions in `columns`,
    // which must agree with the column order of the changeset. It holds prepared statements, so it
    // can be moved but not copied.
    struct Table
    {
        std::string name;
        int order = 0; // the synced tables' order; others after them
        std::vector<std::string> columns;
        std::vector<int> key; // primary key columns
        std::vector<ForeignKey> foreignKeys;
        std::vector<Cascade> cascades;    // ON DELETE CASCADE children
        std::set<std::string> referenced; // own columns other tables point at
        // Its unique indexes other than the primary key: their plain columns,
        // and whether the index holds only the rows of a condition.
        struct Unique
        {
            std::string name;
            std::vector<int> columns;
            bool partial = false;
            // A partial index: whether a row's values meet its condition,
            // asked of the copy with every column bound in table order.
            Prepared holds;
        };
        // Rows that pass a value of one of these indexes between them must land in one unit; see
        // the end of the first pass in build().
        std::vector<Unique> uniques;
        int groupColumn = -1; // a group's member: the column naming its parent
        std::string groupParent;
        int idColumn = -1; // a group's parent: its id
        bool groupParentTable = false;
        QStringList mergeKey; // the change log's key columns (synced tables)
        // Statements, prepared once.
        Prepared liveRead, copyRead, insertFrom, remove, logged, planRead;
        // Keyed by the set of changed columns, so that rows changing the same columns share one
        // prepared UPDATE.
        std::map<std::vector<bool>, Prepared> updates;
        std::vector<Prepared> cascadeReads;
    };
    // One row's net change. A null cell means that the changeset gave no value there, and apply()
    // then reads the column from the copy, which still holds it as it was when the judgement left
    // it alone.
    struct Change
    {
        int table = -1;
        int op = 0;
        // Per column: DELETE every old value; UPDATE the key's and the changed
        // columns' old values; INSERT the key's new values.
        std::vector<Value> cells;
        std::vector<bool> changed;                           // UPDATE: the columns written
        std::vector<std::pair<std::string, QString>> groups; // (parent table, id) it belongs to
    };
    // Changes that go in together or not at all, inside one savepoint. `order` is the lowest table
    // order among them and `first` the index of its earliest change; both only break ties between
    // units that are free to go in.
    struct Unit
    {
        std::vector<int> changes;
        std::vector<std::pair<std::string, QString>> groups; // (parent table, id)
        int order = 0;
        int first = 0;
    };

    // Referred to by index, not by pointer: table() may grow this vector, which moves its elements
    // and leaves earlier references dangling.
    std::vector<Table> tables;
    std::unordered_map<std::string, int> tableIndex;
    std::vector<Change> changes;
    std::vector<Unit> units; // in the order they go in
    LogEntries logBefore;    // the copy's change log as staged
    LogEntries logAfter;     // and as judged

    int table(Connection &copy, const std::string &name);
    void build(Connection &copy, const void *changeset, int size);

private:
    void describe(Connection &copy, Table &t);
    std::vector<int> m_parent; // union-find over changes
    // Finds the root that stands for a change's set, pointing the nodes it passes at their
    // grandparents on the way so that later lookups are short. With parents 3 -> 2 -> 1 -> 1,
    // find(3) points 3 at 1 and returns 1.
    int find(int i)
    {
        while (m_parent[size_t(i)] != i) {
            m_parent[size_t(i)] = m_parent[size_t(m_parent[size_t(i)])];
            i = m_parent[size_t(i)];
        }
        return i;
    }
    // The smaller index becomes the root, so a set is named by its earliest change whatever order
    // the joins come in.
    void join(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a != b)
            m_parent[size_t(std::max(a, b))] = std::min(a, b);
    }
};

// Describes a table the first time it is met and returns the same index from then on. Call it
// before taking a reference into `tables`, not while holding one.
int StagedWrite::Plan::table(Connection &copy, const std::string &name)
{
    const auto found = tableIndex.find(name);
    if (found != tableIndex.end())
        return found->second;
    Table t;
    t.name = name;
    describe(copy, t);
    tables.push_back(std::move(t));
    const int index = int(tables.size()) - 1;
    tableIndex.emplace(name, index);
    return index;
}

// Reads the schema from the copy. The steps depend on their order: the primary key columns come
// first, since the search for referencing tables needs them when a foreign key names no target
// column.
void StagedWrite::Plan::describe(Connection &copy, Table &t)
{
    const QString name = QString::fromStdString(t.name);
    const auto synced = std::find(kSyncTables.begin(), kSyncTables.end(), t.name);
    // Synced tables are ordered by their place in kSyncTables. The others share one number past
    // the end, so their changes sort after all synced ones when written and before them when
    // removed.
    t.order = synced == kSyncTables.end() ? int(kSyncTables.size()) + 1
                                          : int(synced - kSyncTables.begin());
    {
        Statement info(copy, QStringLiteral("PRAGMA table_info(%1)")
                                 .arg(QString::fromStdString(quotedName(t.name))));
        while (info.step()) {
            t.columns.push_back(info.columnText(1).toStdString());
            // Column 5 of table_info is the column's place in the primary key counted from 1, or 0
            // outside it. The key is kept in table order, not key order; that is enough because
            // the WHERE clauses and their bindings both walk this same list.
            if (info.columnInteger(5) > 0)
                t.key.push_back(int(t.columns.size()) - 1);
        }
    }
    const auto columnIndex = [&t](const std::string &column) {
        const auto at = std::find(t.columns.begin(), t.columns.end(), column);
        return at == t.columns.end() ? -1 : int(at - t.columns.begin());
    };
    {
        Statement fks(copy, QStringLiteral("PRAGMA foreign_key_list(%1)")
                                .arg(QString::fromStdString(quotedName(t.name))));
        while (fks.step()) {
            const Row fk = fks.row();
            ForeignKey key;
            key.column = columnIndex(fk.text(QStringLiteral("from")).toStdString());
            key.parent = fk.text(QStringLiteral("table")).toStdString();
            key.parentColumn = fk.text(QStringLiteral("to")).toStdString();
            if (key.column >= 0)
                t.foreignKeys.push_back(key);
        }
    }
    // The tables that point at this one, for the keys its rows give and the
    // children a removal takes with it.
    {
        Statement others(copy, QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                              "'table' AND name NOT LIKE 'sqlite_%'"));
        QStringList names;
        while (others.step())
            names.append(others.columnText(0));
        // SQLite lists foreign keys from the child's side only, so finding who points at this
        // table means asking each table of the store.
        for (const QString &other : std::as_const(names)) {
            Statement fks(copy, QStringLiteral("PRAGMA foreign_key_list(%1)")
                                    .arg(QString::fromStdString(quotedName(other.toStdString()))));
            while (fks.step()) {
                const Row fk = fks.row();
                if (fk.text(QStringLiteral("table")).toStdString() != t.name)
                    continue;
                // An empty target stands for this table's primary key and is resolved only when
                // that is a single column. With a composite key it stays empty, matches no column
                // name, and build() passes over it.
                std::string to = fk.text(QStringLiteral("to")).toStdString();
                if (to.empty() && t.key.size() == 1)
                    to = t.columns[size_t(t.key.front())];
                t.referenced.insert(to);
                if (fk.text(QStringLiteral("on_delete"))
                        .compare(QLatin1String("CASCADE"), Qt::CaseInsensitive) == 0)
                    t.cascades.push_back(Cascade{
                        other.toStdString(), fk.text(QStringLiteral("from")).toStdString(), to});
            }
        }
    }
    {
        Statement indexes(copy, QStringLiteral("PRAGMA index_list(%1)")
                                    .arg(QString::fromStdString(quotedName(t.name))));
        std::vector<Table::Unique> found;
        while (indexes.step()) {
            const Row index = indexes.row();
            // The primary key's own index is left out: a change is addressed by that key, and a
            // conflict on it is handled as a row the store already holds.
            if (index.integer(QStringLiteral("unique")) != 1 ||
                index.text(QStringLiteral("origin")) == QLatin1String("pk"))
                continue;
            Table::Unique unique;
            unique.name = index.text(QStringLiteral("name")).toStdString();
            unique.partial = index.integer(QStringLiteral("partial")) == 1;
            found.push_back(std::move(unique));
        }
        for (Table::Unique &unique : found) {
            Statement info(copy, QStringLiteral("PRAGMA index_info(%1)")
                                     .arg(QString::fromStdString(quotedName(unique.name))));
            while (info.step()) {
                // index_info gives a negative number for the rowid or an expression, which has no
                // column here to compare. An index made up of nothing else is dropped below.
                if (info.columnInteger(1) >= 0)
                    unique.columns.push_back(int(info.columnInteger(1)));
            }
            if (unique.columns.empty())
                continue;
            if (unique.partial) {
                const QString condition = indexCondition(
                    copy.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = "
                                               "'index' AND name = ?"),
                                {QString::fromStdString(unique.name)})
                        .toString());
                if (!condition.isEmpty()) {
                    // Builds a one-row source out of parameters, so that a condition can be tested
                    // on values that are in no table. For columns id and closed and the condition
                    // "closed IS NULL" the statement is SELECT (closed IS NULL) FROM (SELECT ? AS
                    // "id", ? AS "closed"). Without a condition text, `holds` stays null and
                    // build() counts each row as being in the index.
                    std::string row;
                    for (size_t c = 0; c < t.columns.size(); ++c)
                        row += (c ? ", ?" : "?") + std::string(" AS ") + quotedName(t.columns[c]);
                    unique.holds = prepare(copy.handle(), "SELECT (" + condition.toStdString() +
                                                              ") FROM (SELECT " + row + ")");
                }
            }
            t.uniques.push_back(std::move(unique));
        }
    }
    // The two tests are independent, since a table can be a member of one group and the parent of
    // another.
    for (const changelog::Group &group : changelog::groups()) {
        if (group.child == t.name) {
            t.groupColumn = columnIndex(std::string(group.column));
            t.groupParent = std::string(group.parent);
        }
        if (group.parent == t.name) {
            t.groupParentTable = true;
            t.idColumn = columnIndex("id");
        }
    }
    // Other tables keep an empty merge key, and changeLogged() then answers false for their rows
    // without asking the log.
    if (synced != kSyncTables.end())
        t.mergeKey = syncmerge::mergeKeyColumns(name);
}

// Turns the changeset into ordered units. It is read twice: a row may come before the one it
// points at, so the first pass must have gathered the keys put in and taken out before the second
// can look them up. Between the passes, changes that must stay together are joined; after them,
// units are merged until no two wait for each other, and then sorted. It must run after the
// judgement is done, because unchanged columns are read from the copy.
void StagedWrite::Plan::build(Connection &copy, const void *changeset, int size)
{
    // Keys of rows the judgement put in or took out, for the rows that point
    // at them: (table, column, value) -> change.
    std::unordered_map<std::string, int> inserted, deleted;
    std::unordered_map<std::string, int> groupNodes; // parent table + id -> change
    std::vector<std::pair<int, std::string>> changeGroups;
    std::vector<std::pair<int, std::string>> changeKeys; // unique index values
    // The separator keeps the three parts apart, so that neighbouring names cannot run into each
    // other. Table t, column id and value 7 give "t", "id" and "7" joined by 0x1f.
    const auto refKey = [](const std::string &table, const std::string &column,
                           sqlite3_value *value) {
        std::string key = table;
        key += '\x1f';
        key += column;
        key += '\x1f';
        key += keyOf(value);
        return key;
    };
    // Has the form table, 0x1f, id. Code further down cuts it at the first separator to get the
    // two parts back.
    const auto groupKey = [](const std::string &parent, sqlite3_value *value) {
        return parent + '\x1f' + keyOf(value);
    };
    std::map<int, Prepared> groupReads; // member table -> read of its group column in the copy

    // First pass: the changes, the keys they put in and take out, their groups.
    sqlite3_changeset_iter *iter = nullptr;
    int rc = sqlite3changeset_start(&iter, size, const_cast<void *>(changeset));
    if (rc != SQLITE_OK)
        raiseFrom(nullptr, rc);
    // Clears the pointer after finalizing, so that a second call does nothing. This matters when
    // the error check after the loop throws and the handler calls it again.
    const auto finishIter = [&iter] {
        if (iter)
            sqlite3changeset_finalize(iter);
        iter = nullptr;
    };
    try {
        while ((rc = sqlite3changeset_next(iter)) == SQLITE_ROW) {
            const char *name = nullptr;
            int columns = 0, op = 0, indirect = 0;
            sqlite3changeset_op(iter, &name, &columns, &op, &indirect);
            unsigned char *pk = nullptr;
            sqlite3changeset_pk(iter, &pk, nullptr);
            // table() may move the elements of `tables`, so it is called before the reference is
            // taken, and not again for this change.
            const int ti = table(copy, name);
            Table &t = tables[size_t(ti)];
            Change change;
            change.table = ti;
            change.op = op;
            change.cells.resize(size_t(columns));
            const int index = int(changes.size());
            const auto oldValue = [&](int column) -> sqlite3_value * {
                sqlite3_value *value = nullptr;
                return sqlite3changeset_old(iter, column, &value) == SQLITE_OK ? value : nullptr;
            };
            const auto newValue = [&](int column) -> sqlite3_value * {
                sqlite3_value *value = nullptr;
                return sqlite3changeset_new(iter, column, &value) == SQLITE_OK ? value : nullptr;
            };
            if (op == SQLITE_UPDATE)
                change.changed.assign(size_t(columns), false);
            // What is kept depends on the operation. A removal keeps the whole old row to compare
            // with the store's. An insertion keeps just its key, because apply() copies the row
            // whole from the staged copy. An update keeps the key and the old values of the
            // columns it writes; the new values are read from the copy later.
            for (int c = 0; c < columns; ++c) {
                if (op == SQLITE_DELETE) {
                    change.cells[size_t(c)] = copied(oldValue(c));
                } else if (op == SQLITE_INSERT) {
                    if (pk[c])
                        change.cells[size_t(c)] = copied(newValue(c));
                } else {
                    sqlite3_value *before = oldValue(c);
                    if (before)
                        change.cells[size_t(c)] = copied(before);
                    // Key columns are not marked as changed: the session extension records a
                    // change of primary key as a removal and an insertion, not as an update.
                    if (!pk[c] && newValue(c))
                        change.changed[size_t(c)] = true;
                }
            }
            // The keys other rows point at.
            for (const std::string &column : t.referenced) {
                // An update of a referenced column counts both ways: its new value has been put in
                // and its old one taken out. Rows that take up the first must follow it, and rows
                // that let go of the second must precede it.
                const auto at = std::find(t.columns.begin(), t.columns.end(), column);
                if (at == t.columns.end())
                    continue;
                const int c = int(at - t.columns.begin());
                if (op == SQLITE_INSERT || (op == SQLITE_UPDATE && change.changed[size_t(c)]))
                    inserted[refKey(t.name, column, newValue(c))] = index;
                if (op == SQLITE_DELETE || (op == SQLITE_UPDATE && change.changed[size_t(c)]))
                    deleted[refKey(t.name, column, oldValue(c))] = index;
            }
            // The groups it belongs to.
            if (t.groupParentTable && t.idColumn >= 0) {
                sqlite3_value *id =
                    op == SQLITE_INSERT ? newValue(t.idColumn) : oldValue(t.idColumn);
                if (id)
                    changeGroups.emplace_back(index, groupKey(t.name, id));
            }
            if (t.groupColumn >= 0) {
                // A member moved from one parent to another belongs to both groups, which joins
                // the two in one unit. Otherwise one group could go in without the other and the
                // member would be missing from both or claimed by both.
                const int c = t.groupColumn;
                if (op == SQLITE_INSERT) {
                    changeGroups.emplace_back(index, groupKey(t.groupParent, newValue(c)));
                } else if (op == SQLITE_DELETE) {
                    changeGroups.emplace_back(index, groupKey(t.groupParent, oldValue(c)));
                } else if (change.changed[size_t(c)]) {
                    changeGroups.emplace_back(index, groupKey(t.groupParent, oldValue(c)));
                    changeGroups.emplace_back(index, groupKey(t.groupParent, newValue(c)));
                } else {
                    // The member's group, unchanged: read from the copy.
                    Prepared &read = groupReads[ti];
                    if (!read) {
                        std::string sql = "SELECT " + quotedName(t.columns[size_t(c)]) + " FROM " +
                                          quotedName(t.name) + " WHERE ";
                        for (size_t k = 0; k < t.key.size(); ++k)
                            sql += (k ? " AND " : "") + quotedName(t.columns[size_t(t.key[k])]) +
                                   " = ?";
                        read = prepare(copy.handle(), sql);
                    }
                    sqlite3_reset(read.get());
                    // For an update the key cells hold the old values, which are also the current
                    // ones, so they find the row in the copy after the judgement.
                    for (size_t k = 0; k < t.key.size(); ++k)
                        bindValue(copy.handle(), read.get(), int(k) + 1,
                                  change.cells[size_t(t.key[k])].get());
                    if (stepRow(copy.handle(), read.get()))
                        changeGroups.emplace_back(
                            index, groupKey(t.groupParent, sqlite3_column_value(read.get(), 0)));
                    sqlite3_reset(read.get());
                }
            }
            // The values of its unique indexes it takes or gives up: rows that
            // hand one to another go together (a person's open membership
            // closed in one crew and opened in another). A row holds a value
            // of a partial index only while it meets the index's condition.
            if (!t.uniques.empty()) {
                bool read = false;
                // Reads the changed row from the copy at most once per change, and only when an
                // unchanged column is needed. The statement is left standing on its row while the
                // indexes are examined, since the values it gives last until it is stepped or
                // reset. When the row is not found the statement is reset, is no longer busy, and
                // the result is null.
                const auto copyValue = [&](int column) -> sqlite3_value * {
                    if (!read) {
                        read = true;
                        if (!t.planRead) {
                            std::string sql = "SELECT * FROM " + quotedName(t.name) + " WHERE ";
                            for (size_t k = 0; k < t.key.size(); ++k)
                                sql += (k ? " AND " : "") +
                                       quotedName(t.columns[size_t(t.key[k])]) + " = ?";
                            t.planRead = prepare(copy.handle(), sql);
                        }
                        sqlite3_reset(t.planRead.get());
                        for (size_t k = 0; k < t.key.size(); ++k)
                            bindValue(copy.handle(), t.planRead.get(), int(k) + 1,
                                      change.cells[size_t(t.key[k])].get());
                        if (!stepRow(copy.handle(), t.planRead.get()))
                            sqlite3_reset(t.planRead.get());
                    }
                    return sqlite3_stmt_busy(t.planRead.get())
                               ? sqlite3_column_value(t.planRead.get(), column)
                               : nullptr;
                };
                // A column's value before or after the change.
                const auto valueIn = [&](int c, bool after) -> sqlite3_value * {
                    if (op == SQLITE_INSERT)
                        return newValue(c);
                    if (op == SQLITE_DELETE)
                        return oldValue(c);
                    if (change.changed[size_t(c)])
                        return after ? newValue(c) : oldValue(c);
                    return copyValue(c);
                };
                for (Table::Unique &unique : t.uniques) {
                    // For an update of a partial index, changed index columns are not enough to go
                    // by: its condition may name other columns, so a row can enter or leave the
                    // index while the indexed value stays the same.
                    bool touched = op != SQLITE_UPDATE || unique.partial;
                    for (const int c : unique.columns)
                        touched = touched || change.changed[size_t(c)];
                    if (!touched)
                        continue;
                    // Examines the row before and after the change. Take a unique index on person
                    // WHERE closed IS NULL. An update that closes person 5's row meets the
                    // condition only before, and gives the key for 5. An insertion of a new open
                    // row for 5 meets it only after, and gives the same key. The two changes are
                    // therefore joined.
                    for (const bool after : {false, true}) {
                        if ((op == SQLITE_INSERT && !after) || (op == SQLITE_DELETE && after))
                            continue;
                        if (unique.holds) {
                            sqlite3_stmt *test = unique.holds.get();
                            sqlite3_reset(test);
                            for (size_t c = 0; c < t.columns.size(); ++c)
                                bindValue(copy.handle(), test, int(c) + 1, valueIn(int(c), after));
                            const bool met =
                                stepRow(copy.handle(), test) && sqlite3_column_int(test, 0) != 0;
                            sqlite3_reset(test);
                            if (!met)
                                continue;
                        }
                        // The 0x1e in front keeps index keys apart from group keys, since both are
                        // looked up in the same map when units are joined.
                        std::string key = "\x1e" + unique.name;
                        bool complete = true;
                        for (const int c : unique.columns) {
                            sqlite3_value *value = valueIn(c, after);
                            if (!value || sqlite3_value_type(value) == SQLITE_NULL) {
                                complete = false; // NULLs never collide
                                break;
                            }
                            key += '\x1f';
                            key += keyOf(value);
                        }
                        if (complete)
                            changeKeys.emplace_back(index, std::move(key));
                    }
                }
                // Ends the read so that the next change starts afresh, and so that no statement
                // stays open on the copy once the pass is over.
                if (t.planRead)
                    sqlite3_reset(t.planRead.get());
            }
            // The entries of the current change were the last ones added, so walking back until
            // the index differs finds exactly those. They are kept per change as well as per unit
            // because unitTravels() asks for each row on its own.
            for (auto g = changeGroups.rbegin(); g != changeGroups.rend() && g->first == index;
                 ++g) {
                const size_t split = g->second.find('\x1f');
                change.groups.emplace_back(g->second.substr(0, split),
                                           QString::fromStdString(g->second.substr(split + 1)));
            }
            changes.push_back(std::move(change));
        }
        if (rc != SQLITE_DONE)
            raiseFrom(nullptr, rc);
        finishIter();
    } catch (...) {
        finishIter();
        throw;
    }

    // Units: the members of one group go together, and so do rows that hand
    // a value of a unique index to one another.
    m_parent.resize(changes.size());
    for (size_t i = 0; i < changes.size(); ++i)
        m_parent[i] = int(i);
    // The first change seen with a key stands for it, and later ones with that key are joined to
    // it. Sets grow through shared members: if changes 0 and 3 share one key, and 3 and 5 another,
    // then 0, 3 and 5 are one unit.
    for (const auto *keys : {&changeGroups, &changeKeys}) {
        for (const auto &[index, key] : *keys) {
            const auto [node, fresh] = groupNodes.emplace(key, index);
            if (!fresh)
                join(node->second, index);
        }
    }

    // Second pass: a row goes in no earlier than the row it points at, and
    // no later than the row it stopped pointing at goes out.
    std::vector<std::pair<int, int>> before; // (a, b): a goes in no later than b
    rc = sqlite3changeset_start(&iter, size, const_cast<void *>(changeset));
    if (rc != SQLITE_OK)
        raiseFrom(nullptr, rc);
    try {
        int index = 0;
        while ((rc = sqlite3changeset_next(iter)) == SQLITE_ROW) {
            const Change &change = changes[size_t(index)];
            const Table &t = tables[size_t(change.table)];
            for (const ForeignKey &fk : t.foreignKeys) {
                // Must name the same column that describe() put in `referenced`, or the lookups
                // below would miss. The fallback does no harm for a parent that is not in
                // tableIndex: it had no change, so neither map holds a key of it.
                const std::string parentColumn = [&] {
                    if (!fk.parentColumn.empty())
                        return fk.parentColumn;
                    const auto parent = tableIndex.find(fk.parent);
                    if (parent != tableIndex.end() &&
                        tables[size_t(parent->second)].key.size() == 1)
                        return tables[size_t(parent->second)]
                            .columns[size_t(tables[size_t(parent->second)].key.front())];
                    return std::string("id");
                }();
                const bool writes =
                    change.op == SQLITE_INSERT ||
                    (change.op == SQLITE_UPDATE && change.changed[size_t(fk.column)]);
                const bool drops =
                    change.op == SQLITE_DELETE ||
                    (change.op == SQLITE_UPDATE && change.changed[size_t(fk.column)]);
                if (writes) {
                    sqlite3_value *value = nullptr;
                    if (sqlite3changeset_new(iter, fk.column, &value) == SQLITE_OK && value &&
                        sqlite3_value_type(value) != SQLITE_NULL) {
                        // A parent that was not put in by the judgement needs no ordering, as
                        // there is no change to wait for. A row that points at itself is left out
                        // too, since it cannot wait for itself.
                        const auto parent = inserted.find(refKey(fk.parent, parentColumn, value));
                        if (parent != inserted.end() && parent->second != index)
                            before.emplace_back(parent->second, index);
                    }
                }
                if (drops) {
                    sqlite3_value *value = nullptr;
                    if (sqlite3changeset_old(iter, fk.column, &value) == SQLITE_OK && value &&
                        sqlite3_value_type(value) != SQLITE_NULL) {
                        // The pair is the other way round here: the row that lets go of the parent
                        // comes first, then the parent's removal. Otherwise the removal would find
                        // a row still pointing at it, or take it along by cascade.
                        const auto parent = deleted.find(refKey(fk.parent, parentColumn, value));
                        if (parent != deleted.end() && parent->second != index)
                            before.emplace_back(index, parent->second);
                    }
                }
            }
            ++index;
        }
        if (rc != SQLITE_DONE)
            raiseFrom(nullptr, rc);
        finishIter();
    } catch (...) {
        finishIter();
        throw;
    }

    // Units that must go in before one another both ways become one.
    for (;;) {
        std::unordered_map<int, int> unitOf;
        std::vector<int> roots;
        for (size_t i = 0; i < changes.size(); ++i) {
            const int root = find(int(i));
            if (unitOf.emplace(root, int(roots.size())).second)
                roots.push_back(root);
        }
        const size_t n = roots.size();
        std::vector<std::vector<int>> next(n);
        // Pairs inside one unit are dropped, since the order within a unit is settled by the sort
        // below.
        for (const auto &[a, b] : before) {
            const int ua = unitOf[find(a)], ub = unitOf[find(b)];
            if (ua != ub)
                next[size_t(ua)].push_back(ub);
        }
        // Tarjan's strongly connected components, without recursion.
        std::vector<int> indexOf(n, -1), low(n, 0), component(n, -1);
        std::vector<bool> onStack(n, false);
        std::vector<int> stack;
        int counter = 0, components = 0;
        bool merged = false;
        for (size_t start = 0; start < n; ++start) {
            if (indexOf[start] >= 0)
                continue;
            // Each frame is a unit and the position of the next edge to follow. An explicit stack
            // is used because a chain of dependencies can be as long as the plan, which recursion
            // might not survive.
            std::vector<std::pair<int, size_t>> frames{{int(start), 0}};
            indexOf[start] = low[start] = counter++;
            stack.push_back(int(start));
            onStack[start] = true;
            while (!frames.empty()) {
                auto &[v, edge] = frames.back();
                if (edge < next[size_t(v)].size()) {
                    // The edge counter moves on before a new frame is pushed. Pushing may
                    // reallocate the vector and invalidate both v and edge, which is why the
                    // branch goes straight on to the next turn without touching them.
                    const int w = next[size_t(v)][edge++];
                    if (indexOf[size_t(w)] < 0) {
                        indexOf[size_t(w)] = low[size_t(w)] = counter++;
                        stack.push_back(w);
                        onStack[size_t(w)] = true;
                        frames.emplace_back(w, 0);
                    } else if (onStack[size_t(w)]) {
                        low[size_t(v)] = std::min(low[size_t(v)], indexOf[size_t(w)]);
                    }
                    continue;
                }
                // Copied because v refers into the frame that is about to be popped.
                const int done = v;
                frames.pop_back();
                if (!frames.empty())
                    low[size_t(frames.back().first)] =
                        std::min(low[size_t(frames.back().first)], low[size_t(done)]);
                // A unit whose low value is its own index closes a component, made up of all that
                // lies above it on the stack. With A before B and B before A, the component holds
                // both, they are joined, and merged asks for another round. A component of one
                // unit changes nothing.
                if (low[size_t(done)] == indexOf[size_t(done)]) {
                    int w = -1;
                    int size = 0;
                    do {
                        w = stack.back();
                        stack.pop_back();
                        onStack[size_t(w)] = false;
                        component[size_t(w)] = components;
                        if (w != done)
                            join(roots[size_t(w)], roots[size_t(done)]);
                        ++size;
                    } while (w != done);
                    merged |= size > 1;
                    ++components;
                }
            }
        }
        if (merged)
            continue;

        // The units, each applied removals first (members before what they
        // point at), then writes (what is pointed at first).
        units.assign(n, Unit{});
        for (size_t i = 0; i < changes.size(); ++i) {
            Unit &unit = units[size_t(unitOf[find(int(i))])];
            if (unit.changes.empty()) {
                unit.order = tables[size_t(changes[i].table)].order;
                unit.first = int(i);
            }
            unit.changes.push_back(int(i));
            unit.order = std::min(unit.order, tables[size_t(changes[i].table)].order);
        }
        // A unit often holds several members of one group. Listing the group once spares apply()
        // from asking the log again for the same answer.
        std::set<std::pair<int, std::string>> seenGroups;
        for (const auto &[index, key] : changeGroups) {
            const int u = unitOf[find(index)];
            if (!seenGroups.emplace(u, key).second)
                continue;
            const size_t split = key.find('\x1f');
            units[size_t(u)].groups.emplace_back(key.substr(0, split),
                                                 QString::fromStdString(key.substr(split + 1)));
        }
        for (Unit &unit : units) {
            std::stable_sort(unit.changes.begin(), unit.changes.end(), [this](int a, int b) {
                const Change &x = changes[size_t(a)];
                const Change &y = changes[size_t(b)];
                // Removals come first so that the values and references they hold are free before
                // anything is written. Among them later tables go first, children ahead of
                // parents; writes run the other way. Equal elements keep the order of the
                // changeset.
                const bool xr = x.op == SQLITE_DELETE, yr = y.op == SQLITE_DELETE;
                if (xr != yr)
                    return xr;
                const int xo = tables[size_t(x.table)].order, yo = tables[size_t(y.table)].order;
                return xr ? xo > yo : xo < yo;
            });
        }
        // In an order that keeps every "before", the synced tables' order
        // first where it is free.
        std::vector<int> waiting(n, 0);
        for (size_t v = 0; v < n; ++v) {
            for (const int w : next[v])
                ++waiting[size_t(w)];
        }
        using Ready = std::pair<std::pair<int, int>, int>;
        // Gives the smallest (order, first) among the units with nothing left to wait for. A unit
        // of order 2 that depends on one of order 5 is not in the queue until that one has been
        // taken, so dependencies win over table order. As the graph has no cycles by now, all
        // units come out.
        std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
        for (size_t v = 0; v < n; ++v) {
            if (waiting[v] == 0)
                ready.push({{units[v].order, units[v].first}, int(v)});
        }
        std::vector<Unit> ordered;
        ordered.reserve(n);
        while (!ready.empty()) {
            const int v = ready.top().second;
            ready.pop();
            for (const int w : next[size_t(v)]) {
                if (--waiting[size_t(w)] == 0)
                    ready.push({{units[size_t(w)].order, units[size_t(w)].first}, w});
            }
            ordered.push_back(std::move(units[size_t(v)]));
        }
        units = std::move(ordered);
        return;
    }
}

// --- StagedWrite ---------------------------------------------------------------

StagedWrite::StagedWrite(LocalDatabase &store)
    : m_store(store)
{}

// The order matters: the plan's statements must be finalized before the copy's connection closes,
// and the connection must close before its files are deleted. Some of the statements belong to the
// store's connection, so the store must outlive this object.
StagedWrite::~StagedWrite()
{
    m_plan.reset();
    m_copy.reset();
    if (!m_sidePath.isEmpty())
        removeSideFiles(m_sidePath);
}

// Derived from the store's path alone, so that stage() can clear what an interrupted run left
// behind. For the same reason a store has one staged copy at a time.
QString StagedWrite::sideFile(const QString &storePath)
{
    return storePath + QStringLiteral("-staged");
}

// Passing no value brings the defaults back. A run of apply() that has already begun keeps the
// limits it read at its start.
void StagedWrite::setLimitsForTesting(std::optional<Limits> limits)
{
    QMutexLocker lock(&testingMutex());
    testingLimits() = limits;
}

// The call receives the number of batches committed so far and runs after a commit, while apply()
// holds no transaction of its own. An empty function turns it off.
void StagedWrite::setBetweenBatchesForTesting(std::function<void(int)> call)
{
    QMutexLocker lock(&testingMutex());
    testingBetweenBatches() = std::move(call);
}

// First of three steps: stage() copies the store, judge() runs the work on the copy and records
// what it changed, and apply() carries that into the store in short transactions. The store stays
// open to other writers through the first two. Calling it again throws away the earlier copy and
// its plan.
LocalDatabase &StagedWrite::stage()
{
    m_plan.reset();
    m_copy.reset();
    m_sidePath = sideFile(m_store.db().path());
    removeSideFiles(m_sidePath);

    // One read of the store, written whole into the side file.
    sqlite3 *side = nullptr;
    int rc = sqlite3_open_v2(m_sidePath.toUtf8().constData(), &side,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2() normally hands out a connection even when it fails, and it must still
        // be closed; closing null does nothing.
        sqlite3_close(side);
        removeSideFiles(m_sidePath);
        raiseStageFailure(rc);
    }
    sqlite3_backup *backup = sqlite3_backup_init(side, "main", m_store.db().handle(), "main");
    if (!backup) {
        // The backup API reports a failed start on the destination connection, so the code is read
        // from there, before closing it.
        const int code = sqlite3_extended_errcode(side);
        sqlite3_close(side);
        removeSideFiles(m_sidePath);
        raiseStageFailure(code);
    }
    // A count of -1 copies all pages in a single step, so the copy is one consistent state of the
    // store and not a mixture of moments. Anything but SQLITE_DONE, a busy store included, counts
    // as a failure. The code is examined only after both handles have been released.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    sqlite3_close(side);
    if (rc != SQLITE_DONE) {
        removeSideFiles(m_sidePath);
        raiseStageFailure(rc);
    }

    m_copy = LocalDatabase::openThreadStore(StoreOrigin{m_sidePath, m_store.currentUser()});
    // A copy thrown away at the end needs no durable commits, nor a log of
    // its own on disk (the judgement's savepoints roll back in memory).
    m_copy->db().exec(QStringLiteral("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;"));
    // Taken from the copy, not from the store, which may have been written since. Entries of the
    // store's log above this number were made after the copy, and that is how apply() recognizes
    // the window's writes.
    m_stagedSequence = changelog::sequence(m_copy->db());
    m_plan = std::make_unique<Plan>();
    m_plan->logBefore = readLog(m_copy->db());
    return *m_copy;
}

// Runs the work on the copy under a recording session and turns the net changes into the plan.
// Rows put in and taken out again by the work leave no trace in it. The store itself is not
// written, so a failure here leaves it as it was.
void StagedWrite::judge(const std::function<void(LocalDatabase &copy)> &work)
{
    if (!m_copy)
        stage();
    Connection &copy = m_copy->db();
    std::set<std::string> leftOut = triggerWrittenTables(copy);
    // Synced tables stay recorded even where a trigger writes them. Just the purely derived ones
    // are left out, because the store's own triggers will produce those rows when the units go in,
    // and writing them twice would conflict.
    for (auto it = leftOut.begin(); it != leftOut.end();)
        it = isSyncTable(*it) ? leftOut.erase(it) : std::next(it);
    // The log has a path of its own: apply() compares logBefore with logAfter at the end.
    // Recording it here too would make its entries compete with those the window writes.
    leftOut.insert("sync_change_log");
    leftOut.insert("sync_change_state");

    // The session records rows through SQLite's pre-update hook, which it
    // takes for itself: the store's own (counting each table's changes for
    // the process, see data/sqlite.cpp) is let go on the copy, whose rows are
    // nobody's to count.
    sqlite3_preupdate_hook(copy.handle(), nullptr, nullptr);
    sqlite3_session *session = nullptr;
    int rc = sqlite3session_create(copy.handle(), "main", &session);
    if (rc != SQLITE_OK)
        raiseFrom(copy.handle(), rc);
    const std::unique_ptr<sqlite3_session, void (*)(sqlite3_session *)> holder(
        session, &sqlite3session_delete);
    // Returning 0 leaves a table out of the recording. The set is passed by address, so it must
    // outlive the session's use of it.
    sqlite3session_table_filter(
        session,
        [](void *context, const char *table) -> int {
            return static_cast<const std::set<std::string> *>(context)->count(table) ? 0 : 1;
        },
        &leftOut);
    // A null name attaches all tables, subject to the filter above. It must come before the work,
    // as changes made earlier are not recorded.
    rc = sqlite3session_attach(session, nullptr);
    if (rc != SQLITE_OK)
        raiseFrom(copy.handle(), rc);

    Transaction tx(copy);
    work(*m_copy);
    int size = 0;
    void *changeset = nullptr;
    // Taken while the transaction is still open, right after the work, because the session reads
    // the rows' final values from the database at this moment. The buffer is SQLite's and is freed
    // with sqlite3_free.
    rc = sqlite3session_changeset(session, &size, &changeset);
    if (rc != SQLITE_OK)
        raiseFrom(copy.handle(), rc);
    const std::unique_ptr<void, void (*)(void *)> blob(changeset, &sqlite3_free);
    tx.commit();
    m_plan->logAfter = readLog(copy);
    m_plan->build(copy, changeset, size);
}

// Carries the plan into the store in batches that commit one by one, so an error in a later batch
// leaves the earlier ones in place. Units the store can no longer take as judged are left out and
// counted, not treated as errors. `finish` runs in a last transaction with the log's changes. On
// return applied, kept and apart add up to `changes`, since each change belongs to one unit.
StagedWrite::Outcome StagedWrite::apply(const Finish &finish)
{
    Outcome outcome;
    if (!m_plan || !m_copy)
        throw RuleError(QStringLiteral("LA SINCRONIZACIÓN NO PREPARÓ SU COPIA DE TRABAJO."));
    Plan &plan = *m_plan;
    Connection &live = m_store.db();
    sqlite3 *db = live.handle();
    sqlite3 *copyDb = m_copy->db().handle();
    const Limits limits = currentLimits();
    const std::function<void(int)> between = betweenBatchesCall();
    outcome.changes = qint64(plan.changes.size());

    // The entries the window's writes left since the copy (read anew in each
    // batch, under the lock): rows by key, and members by group.
    std::set<std::pair<QString, QString>> loggedRows, loggedGroups;
    // Read again in each batch because other connections can write between two commits. It has to
    // run once the batch's transaction has begun, so that what it finds stays true until the
    // commit.
    const auto readWindowLog = [&] {
        loggedRows.clear();
        loggedGroups.clear();
        Statement read(live, QStringLiteral("SELECT table_name, row_key, group_key FROM "
                                            "sync_change_log WHERE seq > ?"));
        read.bindAll({m_stagedSequence});
        while (read.step()) {
            loggedRows.emplace(read.columnText(0), read.columnText(1));
            if (read.columnKind(2) != SQLITE_NULL)
                loggedGroups.emplace(read.columnText(0), read.columnText(2));
        }
    };
    std::map<std::string, std::vector<std::string>> membersOf; // parent table -> member tables
    for (const changelog::Group &group : changelog::groups())
        membersOf[std::string(group.parent)].emplace_back(group.child);
    // A group counts as written when its parent row has an entry of its own, or when a member's
    // entry names it as its group. One changed member is enough to hold back the whole group.
    const auto groupLogged = [&](const std::pair<std::string, QString> &group) {
        if (loggedRows.count({QString::fromStdString(group.first), group.second}))
            return true;
        for (const std::string &member : membersOf[group.first]) {
            if (loggedGroups.count({QString::fromStdString(member), group.second}))
                return true;
        }
        return false;
    };

    // The key is not empty for tables met in a changeset, since the session extension records only
    // tables with a declared primary key. bindKey() walks the same list, so conditions and
    // parameters line up.
    const auto keyWhere = [](const Plan::Table &t) {
        std::string sql;
        for (size_t k = 0; k < t.key.size(); ++k)
            sql += (k ? " AND " : "") + quotedName(t.columns[size_t(t.key[k])]) + " = ?";
        return sql;
    };
    const auto bindKey = [](sqlite3 *on, sqlite3_stmt *statement, const Plan::Table &t,
                            const Plan::Change &change, int from) {
        for (size_t k = 0; k < t.key.size(); ++k)
            bindValue(on, statement, from + int(k), change.cells[size_t(t.key[k])].get());
    };
    const auto selectAll = [&](const Plan::Table &t) {
        std::string columns;
        for (size_t c = 0; c < t.columns.size(); ++c)
            columns += (c ? ", " : "") + quotedName(t.columns[c]);
        return "SELECT " + columns + " FROM " + quotedName(t.name) + " WHERE " + keyWhere(t);
    };
    // The key of the row a change writes, from the copy's row (or, for a
    // removal, the values recorded); true when the change log holds an entry
    // for it since the copy: the window wrote it.
    const auto changeLogged = [&](Plan::Table &t, const Plan::Change &change) {
        if (t.mergeKey.isEmpty())
            return false;
        sqlite3_stmt *copyRow = nullptr;
        if (change.op != SQLITE_DELETE) {
            // Shares the copy's read statement with applyChange() and rewinds it before returning.
            // Callers must therefore be done with the values of that row.
            copyRow = t.copyRead.get();
            sqlite3_reset(copyRow);
            bindKey(copyDb, copyRow, t, change, 1);
            if (!stepRow(copyDb, copyRow)) {
                sqlite3_reset(copyRow);
                return false;
            }
        }
        // The expression must give the same text as the log's row_key. A key of one column is used
        // as it is; one of several becomes a JSON array, so the values 3 and 'x' are looked up as
        // [3,"x"].
        if (!t.logged) {
            std::string key;
            if (t.mergeKey.size() == 1) {
                key = "COALESCE(?, '')";
            } else {
                key = "json_array(";
                for (qsizetype k = 0; k < t.mergeKey.size(); ++k)
                    key += k ? ", ?" : "?";
                key += ')';
            }
            t.logged = prepare(db, "SELECT 1 FROM sync_change_log WHERE seq > ? AND "
                                   "table_name = ? AND row_key = " +
                                       key + " LIMIT 1");
        }
        sqlite3_stmt *s = t.logged.get();
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, m_stagedSequence);
        sqlite3_bind_text(s, 2, t.name.c_str(), int(t.name.size()), SQLITE_TRANSIENT);
        for (qsizetype k = 0; k < t.mergeKey.size(); ++k) {
            const auto at =
                std::find(t.columns.begin(), t.columns.end(), t.mergeKey.at(k).toStdString());
            sqlite3_value *value = nullptr;
            if (at != t.columns.end()) {
                const int c = int(at - t.columns.begin());
                value = copyRow ? sqlite3_column_value(copyRow, c) : change.cells[size_t(c)].get();
            }
            // The sequence and the table name take parameters 1 and 2, so the key's first column
            // is 3, its second 4, and so on.
            bindValue(db, s, int(k) + 3, value);
        }
        const bool found = stepRow(db, s);
        sqlite3_reset(s);
        if (copyRow)
            sqlite3_reset(copyRow);
        return found;
    };
    const auto prepareReads = [&](Plan::Table &t) {
        if (!t.liveRead) {
            const std::string read = selectAll(t);
            t.liveRead = prepare(db, read);
            t.copyRead = prepare(copyDb, read);
        }
    };

    // Window and Apart both leave the store's row alone. Window means the log shows that it was
    // written since the copy; Apart means the judged change does not fit and the log does not
    // account for it.
    enum class Step { Done, Later, Window, Apart };
    // One change: written, or to try again after the others of its unit (a
    // value of a unique index another row of the unit gives up first), or
    // left as the store holds it and why.
    const auto applyChange = [&](int index) -> Step {
        Plan::Change &change = plan.changes[size_t(index)];
        Plan::Table &t = plan.tables[size_t(change.table)];
        try {
            prepareReads(t);
            if (change.op == SQLITE_INSERT) {
                // A row new here: copied from the copy as the judgement left
                // it, unless the store holds its key already.
                if (!t.insertFrom)
                    t.insertFrom = prepare(db, "INSERT INTO main." + quotedName(t.name) +
                                                   " SELECT * FROM " + kStagedSchema + "." +
                                                   quotedName(t.name) + " WHERE " + keyWhere(t));
                sqlite3_stmt *s = t.insertFrom.get();
                sqlite3_reset(s);
                bindKey(db, s, t, change, 1);
                try {
                    stepRow(db, s);
                } catch (const SqlError &error) {
                    // Only a conflict on the primary key means that the store already holds this
                    // row. A conflict on another unique index is thrown on to the outer handler,
                    // which puts the change off; the remaining errors go up to the batch loop.
                    if (error.code() != SQLITE_CONSTRAINT_PRIMARYKEY)
                        throw;
                    return changeLogged(t, change) ? Step::Window : Step::Apart;
                }
                sqlite3_reset(s);
                return sqlite3_changes(db) == 1 ? Step::Done : Step::Apart;
            }
            sqlite3_stmt *liveRow = t.liveRead.get();
            sqlite3_stmt *copyRow = t.copyRead.get();
            sqlite3_reset(liveRow);
            sqlite3_reset(copyRow);
            bindKey(db, liveRow, t, change, 1);
            const bool held = stepRow(db, liveRow);
            if (change.op != SQLITE_DELETE) {
                bindKey(copyDb, copyRow, t, change, 1);
                if (!stepRow(copyDb, copyRow))
                    return Step::Apart; // the copy no longer holds what was recorded
            }
            // The row must still be as the copy held it before the judgement.
            bool same = false;
            if (held) {
                same = true;
                for (size_t c = 0; c < t.columns.size() && same; ++c) {
                    // The expected value comes from the record where the judgement changed the
                    // column, and from the copy where it did not. If the copy held 10 and the
                    // judgement wrote 12, the store must still hold 10 for the 12 to go in; if it
                    // holds 11 by now, the row is left as it is.
                    sqlite3_value *was = change.op == SQLITE_DELETE || change.changed[c]
                                             ? change.cells[c].get()
                                             : sqlite3_column_value(copyRow, int(c));
                    same = was && sameValue(sqlite3_column_value(liveRow, int(c)), was);
                }
            } else if (change.op == SQLITE_DELETE) {
                // Gone already, as judged.
                sqlite3_reset(liveRow);
                return Step::Done;
            }
            if (!same) {
                // Changed since the copy: by the window when its save left an
                // entry (the row then travels with the next exchange).
                sqlite3_reset(liveRow);
                sqlite3_reset(copyRow);
                return changeLogged(t, change) ? Step::Window : Step::Apart;
            }
            sqlite3_reset(liveRow);
            if (change.op == SQLITE_DELETE) {
                // Rows the removal would take with it must all be leaving as
                // judged (they were, in an earlier unit or above).
                if (t.cascadeReads.empty()) {
                    for (const Plan::Cascade &cascade : t.cascades)
                        t.cascadeReads.push_back(
                            prepare(db, "SELECT 1 FROM " + quotedName(cascade.child) + " WHERE " +
                                            quotedName(cascade.column) + " = ? LIMIT 1"));
                }
                // Looks for rows that still point at this one through a cascading key. Children
                // the judgement removed have gone already, so any found here was not judged, and
                // deleting the parent would take it along unnoticed.
                for (size_t k = 0; k < t.cascades.size(); ++k) {
                    const auto at =
                        std::find(t.columns.begin(), t.columns.end(), t.cascades[k].parentColumn);
                    if (at == t.columns.end())
                        continue;
                    sqlite3_stmt *s = t.cascadeReads[k].get();
                    sqlite3_reset(s);
                    bindValue(db, s, 1, change.cells[size_t(at - t.columns.begin())].get());
                    const bool taken = stepRow(db, s);
                    sqlite3_reset(s);
                    if (taken)
                        return Step::Apart;
                }
                if (!t.remove)
                    t.remove =
                        prepare(db, "DELETE FROM " + quotedName(t.name) + " WHERE " + keyWhere(t));
                sqlite3_stmt *s = t.remove.get();
                sqlite3_reset(s);
                bindKey(db, s, t, change, 1);
                stepRow(db, s);
                sqlite3_reset(s);
            } else {
                Prepared &update = t.updates[change.changed];
                if (!update) {
                    std::string sets;
                    for (size_t c = 0; c < t.columns.size(); ++c) {
                        if (change.changed[c])
                            sets += (sets.empty() ? "" : ", ") + quotedName(t.columns[c]) + " = ?";
                    }
                    update = prepare(db, "UPDATE " + quotedName(t.name) + " SET " + sets +
                                             " WHERE " + keyWhere(t));
                }
                sqlite3_stmt *s = update.get();
                sqlite3_reset(s);
                // The new values take the first parameters and the key follows. With two changed
                // columns these are 1 and 2, and the key starts at 3.
                int at = 1;
                for (size_t c = 0; c < t.columns.size(); ++c) {
                    if (change.changed[c])
                        bindValue(db, s, at++, sqlite3_column_value(copyRow, int(c)));
                }
                bindKey(db, s, t, change, at);
                stepRow(db, s);
                sqlite3_reset(s);
            }
            // Only now may the copy's row be let go: the values bound above were read from it.
            sqlite3_reset(copyRow);
        } catch (const SqlError &error) {
            sqlite3_reset(t.liveRead.get());
            sqlite3_reset(t.copyRead.get());
            // A unique value may still be held by a row of the same unit that has not had its
            // turn. Other failures cannot be cured by waiting and are passed on.
            if (error.code() != SQLITE_CONSTRAINT_UNIQUE)
                throw;
            return Step::Later;
        }
        return Step::Done;
    };

    enum class Held { No, Window, Apart };
    // One unit, inside its savepoint: whether it went in, or why not.
    const auto applyUnit = [&](const Plan::Unit &unit) -> Held {
        // A group the window wrote since the copy stays as the window has it.
        for (const auto &group : unit.groups) {
            if (groupLogged(group))
                return Held::Window;
        }
        // SQLite checks unique indexes at each statement and cannot defer them, so rows that fail
        // are tried again after the rest. If row 2 takes a value that row 1 gives up, 2 fails in
        // the first round, 1 goes in, and 2 succeeds in the second. The list must shrink in each
        // round, which ends the loop: two rows that swap values with each other make no progress
        // and the unit is set apart.
        std::vector<int> pending = unit.changes;
        while (!pending.empty()) {
            std::vector<int> later;
            for (const int index : pending) {
                const Step step = applyChange(index);
                if (step == Step::Window)
                    return Held::Window;
                if (step == Step::Apart)
                    return Held::Apart;
                if (step == Step::Later)
                    later.push_back(index);
            }
            if (later.size() == pending.size())
                return Held::Apart; // no order of the unit's rows fits
            pending = std::move(later);
        }
        // Nothing the unit leaves may point at a missing row.
        int unresolved = 0, highest = 0;
        // Foreign keys are deferred, so a broken reference raises no error here and would show
        // only at the commit, failing the whole batch. Asking after each unit finds the one at
        // fault while its savepoint can still undo it.
        sqlite3_db_status(db, SQLITE_DBSTATUS_DEFERRED_FKS, &unresolved, &highest, 0);
        return unresolved > 0 ? Held::Apart : Held::No;
    };
    // A unit kept as the window has it: whether each of its rows travels
    // with the next exchange (it, or a group of its, has an entry since the
    // copy).
    const auto unitTravels = [&](const Plan::Unit &unit) {
        for (const int index : unit.changes) {
            const Plan::Change &change = plan.changes[size_t(index)];
            Plan::Table &t = plan.tables[size_t(change.table)];
            bool covered = false;
            for (const auto &group : change.groups)
                covered = covered || groupLogged(group);
            if (!covered) {
                prepareReads(t);
                covered = changeLogged(t, change);
            }
            if (!covered)
                return false;
        }
        return true;
    };

    // The copy's rows are read through the store's own connection where they
    // go in whole (a row new here).
    live.execute(
        QStringLiteral("ATTACH DATABASE ? AS %1").arg(QString::fromStdString(kStagedSchema)),
        {m_sidePath});
    // The statements that read from the attached copy are finalized first, since an open one can
    // make the detach fail. The guard is declared before the transactions below, so it runs after
    // they have ended, also when an error leaves the function.
    const auto detach = qScopeGuard([&] {
        for (Plan::Table &t : plan.tables)
            t.insertFrom.reset();
        try {
            live.exec(
                QStringLiteral("DETACH DATABASE %1;").arg(QString::fromStdString(kStagedSchema)));
        } catch (const std::exception &) {
            // The worker's connection closes with its work.
        }
    });

    // Each unit inside a savepoint of its batch (prepared once: a first link
    // holds a few hundred thousand units).
    const Prepared savepoint = prepare(db, "SAVEPOINT staged_unit");
    const Prepared rollbackTo = prepare(db, "ROLLBACK TO staged_unit");
    const Prepared release = prepare(db, "RELEASE staged_unit");
    const auto run = [db](const Prepared &statement) {
        sqlite3_reset(statement.get());
        stepRow(db, statement.get());
        sqlite3_reset(statement.get());
    };

    size_t next = 0;
    while (next < plan.units.size()) {
        Transaction tx(live);
        // SQLite turns this setting off at each commit or rollback, so it has to be set again for
        // each batch.
        live.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON;"));
        // The judged rows are the master's: they leave no entry in the log.
        changelog::setLogging(live, false);
        readWindowLog();
        const auto started = std::chrono::steady_clock::now();
        int rows = 0;
        while (next < plan.units.size()) {
            // Taken off the plan before it is tried, so a unit that does not go in is not tried
            // again in a later batch.
            const Plan::Unit &unit = plan.units[next++];
            run(savepoint);
            Held held = Held::Apart;
            try {
                held = applyUnit(unit);
            } catch (const SqlError &error) {
                // A broken constraint or a value of the wrong type concerns this unit alone, and
                // the batch goes on without it. SQLITE_CONSTRAINT_CHECK is 275, and 275 & 0xff is
                // 19, the primary code for constraints. Errors such as a full disk or a locked
                // store are thrown on.
                const int primary = error.code() & 0xff;
                if (primary != SQLITE_CONSTRAINT && primary != SQLITE_MISMATCH)
                    throw;
                held = Held::Apart;
            }
            // applyUnit() can return early or throw with a read still standing on its row. These
            // are rewound before the savepoint is rolled back or released.
            for (const int index : unit.changes) {
                const Plan::Table &t = plan.tables[size_t(plan.changes[size_t(index)].table)];
                sqlite3_reset(t.liveRead.get());
                sqlite3_reset(t.copyRead.get());
            }
            // ROLLBACK TO undoes the unit but leaves the savepoint open, so the release follows in
            // both cases. Without it savepoints would pile up through the batch.
            if (held != Held::No)
                run(rollbackTo);
            run(release);
            if (held == Held::Window && !unitTravels(unit))
                outcome.uncovered = true;
            const qint64 size = qint64(unit.changes.size());
            if (held == Held::No)
                outcome.applied += size;
            else if (held == Held::Window)
                outcome.kept += size;
            else
                outcome.apart += size;
            rows += int(size);
            // Checked after a unit, not inside it: a batch takes at least one unit and may pass
            // the limit by the size of the last. With batchRows at 500 and units of 300 rows, the
            // second brings the count to 600 and ends the batch.
            if (rows >= limits.batchRows ||
                std::chrono::steady_clock::now() - started >= limits.batchTime)
                break;
        }
        // Logging is resumed before the commit, so that what is written after this batch leaves
        // entries again.
        changelog::setLogging(live, true);
        tx.commit();
        ++outcome.batches;
        if (between)
            between(outcome.batches);
        // With the transaction closed, the pause gives other writers their turn at the store.
        // There is none after the last batch.
        if (next < plan.units.size() && limits.pause.count() > 0)
            QThread::msleep(static_cast<unsigned long>(limits.pause.count()));
    }

    // The last transaction: the change log as the judgement left it (its
    // entries compared by row; the window's entries since the copy stay),
    // then the caller's bookkeeping.
    Transaction tx(live);
    {
        Statement drop(live, QStringLiteral("DELETE FROM sync_change_log WHERE table_name = ? "
                                            "AND row_key = ? AND seq <= ?"));
        for (const auto &[key, entry] : plan.logBefore) {
            // Here the judgement settled an entry that the copy held. The limit on seq spares a
            // newer one: with the copy staged at 40, an entry at 35 is deleted, but if the window
            // has written the row since and its entry is at 41, that one stays.
            if (plan.logAfter.count(key))
                continue;
            drop.reset();
            drop.bindAll({key.first, key.second, m_stagedSequence});
            drop.execute();
        }
        Statement windows(live, QStringLiteral("SELECT 1 FROM sync_change_log WHERE table_name = ? "
                                               "AND row_key = ? AND seq > ?"));
        Statement replace(live, QStringLiteral("DELETE FROM sync_change_log WHERE table_name = ? "
                                               "AND row_key = ?"));
        Statement add(live, QStringLiteral("INSERT INTO sync_change_log (table_name, row_key, "
                                           "group_key) VALUES (?, ?, ?)"));
        for (const auto &[key, entry] : plan.logAfter) {
            const auto was = plan.logBefore.find(key);
            // The same sequence before and after means that the judgement did not touch the entry,
            // and the store already has it.
            if (was != plan.logBefore.end() && was->second.seq == entry.seq)
                continue;
            windows.reset();
            windows.bindAll({key.first, key.second, m_stagedSequence});
            // An entry made by the window stands for a newer write of the same row and is not
            // replaced.
            if (windows.step())
                continue;
            windows.reset();
            replace.reset();
            replace.bindAll({key.first, key.second});
            replace.execute();
            // Inserted without a sequence, so the store assigns its own. The copy's number cannot
            // be carried over, as the window may have used it for another row.
            add.reset();
            add.bindAll({key.first, key.second, entry.group});
            add.execute();
        }
    }
    // Shares the transaction with the log's changes, so both are kept or neither is. If it throws,
    // the batches committed before stay in the store.
    if (finish)
        finish(m_store, outcome);
    tx.commit();
    return outcome;
}
