#include "sync/merge/snapshot_merge.h"

#include "sync/merge/change_log.h"
#include "sync/merge/merge_guard.h"
#include "sync/merge/merge_row_limits.h"
#include "sync/merge/refused_rows.h"
#include "sync/wire/sync_tables.h"

#include "base/bounded_json.h"

#include "base/clock.h"
#include "data/local_database.h"
#include "data/schema/schema_chain.h"
#include "data/workorders/work_order_store.h"
#include "sync/files/file_archive.h"
#include "sync/merge/merge_rules.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>

using namespace syncmerge;

namespace {

const QString kNoTables =
    QStringLiteral("El paquete de sincronización no contiene tablas válidas.");

bool isConstraintFailure(int code)
{
    return (code & 0xff) == SQLITE_CONSTRAINT || (code & 0xff) == SQLITE_MISMATCH;
}

bool isUniqueFailure(int code)
{
    return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// One unique index of a local table other than its merge key: the indexed
// expressions (local schema text) and the partial-index condition.
struct UniqueIndex
{
    QStringList expressions;
    QString condition;
    QStringList columns; // plain columns named by the expressions, for the policies
};

struct TableCache
{
    QString name;
    bool exists = false;
    QStringList keys;
    QStringList columns;
    QSet<QString> columnSet;
    QHash<QString, ColumnAffinity> affinities;
    std::unique_ptr<Statement> lookup;
    // Prepared writes per column list: the statement and the order in which
    // the row's values are bound. The last plan used is kept at hand, since the
    // rows of one table almost always carry the same columns.
    struct WritePlan
    {
        std::shared_ptr<Statement> statement;
        QList<int> order;
    };
    QHash<QString, WritePlan> inserts;
    QHash<QString, WritePlan> updates;
    QStringList lastInsertColumns, lastUpdateColumns;
    WritePlan lastInsert, lastUpdate;
    QList<QPair<QString, QString>> foreignKeys; // column -> parent table
    // The conflict clause of the one-row writes (see writeClauses).
    QString insertClause, updateClause;
    bool uniquesLoaded = false;
    QList<UniqueIndex> uniques;
    QHash<std::string, QString> names; // incoming member name -> local column, or null
    // The member names of the previous incoming row by position, and the
    // column list it produced: consecutive rows share them.
    std::vector<std::pair<std::string, QString>> lastMembers;
    QStringList lastColumns;
    // For telling a row stored exactly as it arrives (see holdsSameRow): the
    // columns' names and kinds in table order, the merge key's positions,
    // the row read by its key in that order, and the position of each
    // incoming member name.
    struct SameRowLookup
    {
        std::vector<std::string> names;
        std::vector<bool> textColumn; // text stored as it is, never read as a number
        std::vector<int> keys;
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> read{nullptr, &sqlite3_finalize};
        std::unordered_map<std::string, int> positions;
    };
    std::unique_ptr<SameRowLookup> same;
};

// Splits "a, UPPER(b), c COLLATE NOCASE DESC" at its top-level commas.
QStringList splitTopLevel(const QString &text)
{
    QStringList parts;
    int depth = 0;
    QChar quote;
    QString current;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            current += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            parts.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.trimmed().isEmpty())
        parts.append(current.trimmed());
    return parts;
}

// Reads "CREATE UNIQUE INDEX name ON table (exprs) WHERE cond" from the local schema.
bool parseIndexSql(const QString &sql, QStringList &expressions, QString &condition)
{
    static const QRegularExpression on(QStringLiteral("\\sON\\s"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto match = on.match(sql);
    if (!match.hasMatch())
        return false;
    const int open = int(sql.indexOf(QLatin1Char('('), match.capturedEnd()));
    if (open < 0)
        return false;
    int depth = 0;
    int close = -1;
    QChar quote;
    for (int i = open; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'))
            quote = c;
        else if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close < 0)
        return false;
    static const QRegularExpression order(QStringLiteral("\\s+(ASC|DESC)\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (QString part : splitTopLevel(sql.mid(open + 1, close - open - 1)))
        expressions.append(part.remove(order).trimmed());
    QString rest = sql.mid(close + 1).trimmed();
    if (rest.startsWith(QLatin1String("WHERE"), Qt::CaseInsensitive))
        condition = rest.mid(5).trimmed();
    return !expressions.isEmpty();
}

// Sets a column only when the local table has it.
void setColumn(const TableCache &t, Row &row, const QString &column, const QVariant &value)
{
    if (t.columnSet.contains(column))
        row.set(column, value);
}

// The conflict clauses of a merge's one-row INSERT and UPDATE of a table:
// " OR FAIL" where a write that fails has changed nothing yet, else none (the
// default ABORT). Under ABORT, SQLite copies every page a statement inside a
// transaction touches into a statement journal first, to undo that statement
// alone; for a table with triggers that is most of what a big merge costs. A
// one-row write checks its row's constraints before writing it, so it fails
// having changed nothing when the table declares no conflict policy of its
// own (the clause would override it) and every trigger on it is the change
// log's (it deletes the row's entry before adding it again, so it cannot
// collide) or the merge guard's (it only raises, before the write). An
// UPDATE by the merge key must also change one row at most: the key is
// unique. Foreign keys are checked under ABORT whatever the clause says.
std::pair<QString, QString> writeClauses(Connection &sql, const QString &table,
                                         const QList<ColumnInfo> &columns, const QStringList &keys)
{
    const QString definition =
        sql.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                  "name = ?"),
                   {table})
            .toString();
    if (definition.isEmpty() ||
        definition.contains(QLatin1String("ON CONFLICT"), Qt::CaseInsensitive))
        return {};
    Statement triggers(sql, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                           "AND tbl_name = ?1 COLLATE NOCASE UNION ALL "
                                           "SELECT name FROM sqlite_temp_master WHERE "
                                           "type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE"));
    triggers.bind(1, table);
    while (triggers.step()) {
        const std::string name = triggers.columnText(0).toStdString();
        if (!changelog::isLogTrigger(name) && !isMergeGuardTrigger(name))
            return {};
    }
    const QString fail = QStringLiteral(" OR FAIL");
    // Unique when the primary key, or a whole unique index on plain columns,
    // lies within the merge key.
    QStringList primary;
    for (const ColumnInfo &column : columns) {
        if (column.primaryKey > 0)
            primary.append(column.name);
    }
    const auto withinKey = [&keys](const QStringList &names) {
        if (names.isEmpty())
            return false;
        for (const QString &name : names) {
            if (name.isEmpty() || !keys.contains(name))
                return false;
        }
        return true;
    };
    if (withinKey(primary))
        return {fail, fail};
    for (const Row &index : sql.query(QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table)))) {
        if (index.integer(QStringLiteral("unique")) != 1 ||
            index.integer(QStringLiteral("partial")) != 0)
            continue;
        QStringList names;
        Statement info(sql, QStringLiteral("PRAGMA index_info(%1)")
                                .arg(quoted(index.text(QStringLiteral("name")))));
        while (info.step())
            names.append(info.row().text(QStringLiteral("name")));
        if (withinKey(names))
            return {fail, fail};
    }
    return {fail, QString()};
}

// Tables a canonical merge empties before writing the master's rows again.
constexpr const char *kRebuiltOnCanonicalMerge[] = {
    "role_permissions", "individual_permissions", "daily_program_entries",
    "daily_program_absences", "extraordinary_program_groups"};

// Whether a canonical merge may pass over an incoming row the store already
// holds as it is: not in a table it empties or thins out before writing again
// (the rebuilt tables, the children the crew, crew-type and warehouse
// preparations delete, and the crews whose vehicle and driver the crew
// preparation clears), nor in a table whose file columns hold local paths
// where the snapshot holds markers.
bool canPassStoredRows(const QString &table)
{
    for (const char *rebuilt : kRebuiltOnCanonicalMerge) {
        if (table == QLatin1String(rebuilt))
            return false;
    }
    return table != QLatin1String("crews") && table != QLatin1String("crew_memberships") &&
           table != QLatin1String("crew_type_slots") &&
           table != QLatin1String("warehouse_request_items") && fileColumns(table).isEmpty();
}

} // namespace

// True where a row the store already holds with exactly the same values can
// only be found not newer and left alone. Tables with rules of their own
// (decisions kept by the master, natural keys, rebuilt children, forced or
// remapped rows, file columns turned into markers, read times merged apart)
// always take the full path.
bool SnapshotMerge::canPassSameRows(const QString &table)
{
    static const QSet<QString> ruled = [] {
        QSet<QString> names;
        for (const char *name :
             {"crew_type_slots", "crews", "scheduled_crew_changes", "crew_memberships",
              "daily_program_entries", "daily_program_absences", "extraordinary_program_groups",
              "warehouse_requests", "warehouse_request_items", "vehicle_preoperationals",
              "daily_report_revisions", "daily_report_signatures", "daily_work_reports",
              "crew_change_requests", "chat_members", "chat_messages", "work_order_members",
              "work_order_evidence", "system_notifications", "areas", "permission_catalog",
              "announcement_reads", "branch_admins", "personnel_activity_members"})
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    return !ruled.contains(table) && fileColumns(table).isEmpty();
}

namespace {

// A JSON integer as the merge stores it (a 64-bit integer), or nothing for
// any other value (an unsigned one beyond that range is stored as a real).
std::optional<std::int64_t> wholeNumber(const nlohmann::ordered_json &value)
{
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

QString keyText(const Row &row, const QStringList &keys)
{
    QStringList parts;
    for (const QString &key : keys)
        parts.append(toText(row.value(key)));
    return parts.join(QChar(0x1f));
}

} // namespace

class SnapshotMerge::Engine
{
public:
    Engine(LocalDatabase &database, bool canonicalMerge)
        : db(database)
        , sql(database.db())
        , canonical(canonicalMerge)
    {}

    LocalDatabase &db;
    Connection &sql;
    bool canonical;
    QSet<QString> acceptedPrograms;
    CrewMergeScope crews;
    WarehouseMergeScope warehouse;
    QHash<QString, QHash<QString, QString>> remaps; // parent table -> incoming id -> local id
    // A canonical merge's rows written here that went on under the master's
    // id: parent table -> id given up -> the master's id (see resolve()).
    QHash<QString, QHash<QString, QString>> followed;
    // Whether a programme of this node went on under this id of the master's:
    // the master's parts of it (entries, absences, extraordinary groups) give
    // way to the parts kept with the row, which follow it, as a programme's
    // parts travel with its row.
    bool programTakenFromHere(const QString &id) const
    {
        const auto programs = followed.constFind(QStringLiteral("daily_programs"));
        return programs != followed.constEnd() &&
               std::find(programs->cbegin(), programs->cend(), id) != programs->cend();
    }
    int refused = 0;
    int applied = 0;
    // A plain merge's check of what no program writes (refused rows count as
    // refused; a digest put back counts as one as well).
    std::shared_ptr<MergeRowLimits> limits;
    // Rows changed on the connection when this attempt began: while it has not
    // moved, the store is as it was then.
    qint64 changesAtStart = 0;
    // A canonical merge's incoming rows it did not write (see refused_rows.h).
    refusedrows::NotTaken notTaken;

    TableCache &cache(const QString &table);
    // Whether the store holds, under the incoming row's key, a row with every
    // one of its columns present in the incoming object with the same value
    // (same type, same bytes). Such a row would be found not newer and left
    // alone by a plain merge, in the tables canPassSameRows() admits. False
    // whenever that cannot be told cheaply; the full path decides then.
    bool holdsSameRow(TableCache &t, const Json &object);
    Row toRow(TableCache &t, const Json &object);
    void applyRemaps(TableCache &t, Row &row);
    // A row of a canonical merge naming a row that went on under the
    // master's id names that id instead.
    void followRekeyed(TableCache &t, Row &row);
    bool mergeRow(TableCache &t, Row incoming, bool force);

private:
    enum class Resolution { Retry, Dropped, Unresolved };

    QHash<QString, std::shared_ptr<TableCache>> m_tables;
    QHash<QString, QList<QPair<QString, QString>>> m_children; // parent -> (child, column)
    bool m_childrenLoaded = false;
    // A canonical merge's rows that gave their id up for the master's: table
    // -> id given up -> the master's id it took.
    QHash<QString, QHash<QString, QString>> m_rekeyed;
    // The row the resolution gave the master's id carries a change made here:
    // logged once written, so that the next exchange sends it.
    bool m_logAfterWrite = false;
    // That row's own id, given up for the master's: once it is written, the
    // rows kept with it that still name it (a programme's parts the edit
    // guard put in) follow it.
    QString m_givenUpId;
    QHash<QString, std::shared_ptr<Statement>> m_statements;

    Statement &statement(const QString &text);
    Row lookup(TableCache &t, const Row &row);
    void portableFiles(const QString &table, Row &row);
    // A marker that names the very file this node's row already holds in its
    // archive leaves the row pointing at that file.
    void keepHeldFiles(TableCache &t, Row &row);
    // exists: the row's key is known to be taken (update) or free (insert);
    // none: update, and insert when no row had the key.
    bool write(TableCache &t, Row &row, std::optional<bool> exists);
    bool writeResolving(TableCache &t, Row &row, std::optional<bool> exists, bool force);
    void loadUniques(TableCache &t);
    Resolution resolve(TableCache &t, Row &row, bool &exists, bool force);
    void rekey(TableCache &t, const QString &from, const QString &to);
};

Statement &SnapshotMerge::Engine::statement(const QString &text)
{
    auto it = m_statements.find(text);
    if (it == m_statements.end())
        it = m_statements.insert(text, std::make_shared<Statement>(sql, text));
    Statement &s = *it.value();
    s.reset();
    return s;
}

TableCache &SnapshotMerge::Engine::cache(const QString &table)
{
    auto it = m_tables.find(table);
    if (it != m_tables.end())
        return *it.value();
    auto t = std::make_shared<TableCache>();
    t->name = table;
    t->keys = mergeKeyColumns(table);
    if (!t->keys.isEmpty() && sql.tableExists(table)) {
        const QList<ColumnInfo> columns = tableColumns(sql, table);
        for (const ColumnInfo &column : columns) {
            t->columns.append(column.name);
            t->columnSet.insert(column.name);
            t->affinities.insert(column.name, columnAffinity(column.type));
        }
        bool keysKnown = true;
        for (const QString &key : t->keys)
            keysKnown &= t->columnSet.contains(key);
        t->exists = keysKnown;
        if (keysKnown) {
            QStringList where;
            for (const QString &key : t->keys)
                where.append(quoted(key) + QStringLiteral(" = ?"));
            std::tie(t->insertClause, t->updateClause) = writeClauses(sql, table, columns, t->keys);
            t->lookup = std::make_unique<Statement>(
                sql, QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 1")
                         .arg(quoted(table), where.join(QStringLiteral(" AND "))));
            Statement fks(sql, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(quoted(table)));
            while (fks.step()) {
                const Row fk = fks.row();
                const QString to = fk.text(QStringLiteral("to"));
                if (to.isEmpty() || to == QLatin1String("id"))
                    t->foreignKeys.append(
                        {fk.text(QStringLiteral("from")), fk.text(QStringLiteral("table"))});
            }
        }
    }
    return *m_tables.insert(table, t).value();
}

bool SnapshotMerge::Engine::holdsSameRow(TableCache &t, const Json &object)
{
    if (!t.exists)
        return false;
    if (!t.same) {
        auto same = std::make_unique<TableCache::SameRowLookup>();
        QStringList selected;
        for (int i = 0; i < t.columns.size(); ++i) {
            const QString &column = t.columns.at(i);
            same->names.push_back(column.toStdString());
            const ColumnAffinity affinity = t.affinities.value(column, ColumnAffinity::Blob);
            same->textColumn.push_back(affinity == ColumnAffinity::Text ||
                                       affinity == ColumnAffinity::Blob);
            same->positions.emplace(same->names.back(), i);
            selected.append(quoted(column));
        }
        QStringList where;
        for (const QString &key : std::as_const(t.keys)) {
            same->keys.push_back(int(t.columns.indexOf(key)));
            where.append(quoted(key) + QStringLiteral(" = ?"));
        }
        const QByteArray text = QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT 1")
                                    .arg(selected.join(QStringLiteral(", ")), quoted(t.name),
                                         where.join(QStringLiteral(" AND ")))
                                    .toUtf8();
        sqlite3_stmt *read = nullptr;
        if (sqlite3_prepare_v2(sql.handle(), text.constData(), int(text.size()), &read, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(read);
            return false;
        }
        same->read.reset(read);
        t.same = std::move(same);
    }
    TableCache::SameRowLookup &same = *t.same;
    if (!same.read)
        return false;

    // Every local column once, from the incoming members (in column order
    // when the peer has the same schema).
    const size_t columns = same.names.size();
    if (object.size() < columns)
        return false;
    std::vector<const Json *> cells(columns, nullptr);
    size_t found = 0;
    size_t position = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++position) {
        int index = -1;
        if (position < columns && same.names[position] == it.key()) {
            index = int(position);
        } else {
            const auto known = same.positions.find(it.key());
            if (known == same.positions.end())
                continue; // not a local column: never stored
            index = known->second;
        }
        if (cells[size_t(index)])
            return false;
        cells[size_t(index)] = &it.value();
        ++found;
    }
    if (found != columns)
        return false;

    sqlite3_stmt *read = same.read.get();
    sqlite3_reset(read);
    sqlite3_clear_bindings(read);
    for (size_t i = 0; i < same.keys.size(); ++i) {
        const Json &key = *cells[size_t(same.keys[i])];
        int rc = SQLITE_MISUSE;
        if (key.is_string()) {
            const std::string &text = key.get_ref<const std::string &>();
            rc = sqlite3_bind_text(read, int(i) + 1, text.data(), int(text.size()),
                                   SQLITE_STATIC);
        } else if (const std::optional<std::int64_t> number = wholeNumber(key)) {
            rc = sqlite3_bind_int64(read, int(i) + 1, *number);
        }
        if (rc != SQLITE_OK)
            return false;
    }
    bool equal = sqlite3_step(read) == SQLITE_ROW;
    for (size_t i = 0; equal && i < columns; ++i) {
        const Json &cell = *cells[i];
        const int stored = sqlite3_column_type(read, int(i));
        switch (cell.type()) {
        case Json::value_t::null:
            equal = stored == SQLITE_NULL;
            break;
        case Json::value_t::string: {
            // Text in a numeric column is checked on the full path.
            const std::string &text = cell.get_ref<const std::string &>();
            if (stored != SQLITE_TEXT || !same.textColumn[i] ||
                text.size() > size_t(kMaxSyncCellBytes)) {
                equal = false;
                break;
            }
            const auto *bytes = sqlite3_column_text(read, int(i));
            equal = size_t(sqlite3_column_bytes(read, int(i))) == text.size() &&
                    (text.empty() || std::memcmp(bytes, text.data(), text.size()) == 0);
            break;
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            const std::optional<std::int64_t> number = wholeNumber(cell);
            equal = number && stored == SQLITE_INTEGER &&
                    sqlite3_column_int64(read, int(i)) == *number;
            break;
        }
        case Json::value_t::number_float:
            equal = stored == SQLITE_FLOAT &&
                    sqlite3_column_double(read, int(i)) == cell.get<double>();
            break;
        default:
            equal = false; // booleans, arrays, objects, bytes
            break;
        }
    }
    sqlite3_reset(read);
    return equal;
}

Row SnapshotMerge::Engine::toRow(TableCache &t, const Json &object)
{
    // Only the local table's columns are kept, under the local spelling:
    // nothing a peer names ever reaches the SQL text.
    QVariantList values;
    values.reserve(t.lastColumns.size());
    bool sameColumns = true;
    QStringList columns;
    int position = 0;
    int kept = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++position) {
        const QString *name = nullptr;
        if (size_t(position) < t.lastMembers.size() && t.lastMembers[position].first == it.key()) {
            name = &t.lastMembers[position].second;
        } else {
            auto found = t.names.find(it.key());
            if (found == t.names.end()) {
                const QString candidate = QString::fromStdString(it.key());
                found = t.names.insert(it.key(),
                                       t.columnSet.contains(candidate) ? candidate : QString());
            }
            if (size_t(position) >= t.lastMembers.size())
                t.lastMembers.resize(position + 1);
            t.lastMembers[position] = {it.key(), found.value()};
            name = &t.lastMembers[position].second;
        }
        if (name->isNull())
            continue;
        if (sameColumns && (kept >= t.lastColumns.size() || t.lastColumns.at(kept) != *name)) {
            sameColumns = false;
            columns = t.lastColumns.mid(0, kept);
        }
        if (!sameColumns)
            columns.append(*name);
        values.append(jsonToValue(it.value()));
        ++kept;
    }
    if (sameColumns && kept == t.lastColumns.size())
        return Row(t.lastColumns, std::move(values));
    if (sameColumns)
        columns = t.lastColumns.mid(0, kept);
    t.lastColumns = columns;
    return Row(std::move(columns), std::move(values));
}

namespace {
// Points the row's foreign keys named in ids (parent table -> id -> new id)
// at the new ids.
void repointForeignKeys(const TableCache &t, Row &row,
                        const QHash<QString, QHash<QString, QString>> &ids)
{
    if (ids.isEmpty())
        return;
    for (const auto &fk : std::as_const(t.foreignKeys)) {
        const auto map = ids.constFind(fk.second);
        if (map == ids.constEnd() || !row.contains(fk.first))
            continue;
        const QVariant value = row.value(fk.first);
        if (isNullValue(value))
            continue;
        const auto target = map->constFind(toText(value));
        if (target != map->constEnd())
            row.set(fk.first, target.value());
    }
}
} // namespace

void SnapshotMerge::Engine::applyRemaps(TableCache &t, Row &row)
{
    repointForeignKeys(t, row, remaps);
}

void SnapshotMerge::Engine::followRekeyed(TableCache &t, Row &row)
{
    repointForeignKeys(t, row, followed);
}

Row SnapshotMerge::Engine::lookup(TableCache &t, const Row &row)
{
    Statement &s = *t.lookup;
    s.reset();
    for (int i = 0; i < t.keys.size(); ++i)
        s.bind(i + 1, row.value(t.keys.at(i)));
    Row local;
    if (s.step())
        local = s.row();
    s.reset();
    return local;
}

void SnapshotMerge::Engine::portableFiles(const QString &table, Row &row)
{
    // A plain path from a peer names a file on the peer's disk, never one of
    // ours: it is stored as the marker of that file, so this node only ever
    // reads, serves, uploads or deletes files it placed in its own archive.
    for (const FileColumn &fc : fileColumns(table)) {
        if (!row.contains(fc.column))
            continue;
        const QVariant value = row.value(fc.column);
        if (isNullValue(value))
            continue;
        QVariant idValue = row.value(fc.idColumn);
        if (isNullValue(idValue) && !fc.fallbackIdColumn.isEmpty())
            idValue = row.value(fc.fallbackIdColumn);
        const QString id = isNullValue(idValue) ? QStringLiteral("") : toText(idValue);
        if (!fc.jsonList) {
            const QString text = toText(value);
            if (text.trimmed().isEmpty() || isFileMarker(text))
                continue;
            row.set(fc.column, fileMarker(fc.kind, id, value));
            continue;
        }
        const QByteArray utf8 = toText(value).toUtf8();
        Json list = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
        if (list.is_discarded() || !list.is_array()) {
            row.set(fc.column, QStringLiteral("[]"));
            continue;
        }
        bool changed = false;
        for (size_t i = 0; i < list.size(); ++i) {
            Json &element = list[i];
            if (element.is_null())
                continue;
            const QString text = toText(jsonToValue(element));
            if (element.is_string() && (text.trimmed().isEmpty() || isFileMarker(text)))
                continue;
            element =
                fileMarker(fc.kind, id + QLatin1Char(':') + QString::number(i), QVariant(text))
                    .toStdString();
            changed = true;
        }
        if (changed)
            row.set(fc.column, QString::fromStdString(list.dump()));
    }
}

bool SnapshotMerge::Engine::mergeRow(TableCache &t, Row incoming, bool force)
{
    if (!t.exists)
        return false;
    for (const QString &key : t.keys) {
        if (isNullValue(incoming.value(key)))
            return false;
    }
    if (incoming.isEmpty())
        return false;
    // A mistyped or oversized cell refuses its row alone, like any other
    // malformed row.
    for (int i = 0; i < incoming.size(); ++i) {
        if (!cellFitsColumn(incoming.values().at(i),
                            t.affinities.value(incoming.columns().at(i), ColumnAffinity::Blob))) {
            ++refused;
            return false;
        }
    }
    if (limits) {
        const MergeRowLimits::Verdict verdict = limits->check(t.name, incoming);
        if (verdict != MergeRowLimits::Verdict::Accept)
            ++refused;
        if (verdict == MergeRowLimits::Verdict::Refuse)
            return false;
    }
    Row &row = incoming;
    const QString &table = t.name;
    portableFiles(table, row);

    if (auto decided = mergeOperationRow(sql, table, row, canonical))
        return *decided;

    // The master's super administrator is the network's: its row always
    // replaces the one made here at this installation's first start.
    if (canonical && table == QLatin1String("users") &&
        toText(row.value(QStringLiteral("id"))) == QLatin1String("local-super-admin"))
        force = true;

    if (!canonical && table == QLatin1String("crew_change_requests")) {
        Statement &s =
            statement(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"));
        s.bind(1, row.value(QStringLiteral("id")));
        if (s.step() && toText(s.column(0)) != QLatin1String("PENDING"))
            return false;
        if (toText(row.value(QStringLiteral("status"))) != QLatin1String("PENDING"))
            return false;
    }

    // A private chat admits, from a peer, only the two people its key names,
    // and never changes their memberships: nobody can write himself into a
    // colleagues' conversation, nor leave one.
    if (!canonical && table == QLatin1String("chat_members")) {
        Statement &s = statement(QStringLiteral(
            "SELECT private_key FROM chat_threads WHERE id = ? AND type = 'PRIVATE' "
            "AND private_key LIKE 'PRIVATE:%:%'"));
        s.bind(1, row.value(QStringLiteral("thread_id")));
        if (s.step()) {
            const QStringList parts = toText(s.column(0)).split(QLatin1Char(':'));
            const QString user = toText(row.value(QStringLiteral("user_id")));
            if (parts.size() != 3 || (user != parts.at(1) && user != parts.at(2)))
                return false;
            if (!lookup(t, row).isEmpty())
                return false;
            setColumn(t, row, QStringLiteral("left_at"), QVariant());
            setColumn(t, row, QStringLiteral("can_write"), qint64(1));
        }
    }

    if (!canonical && table == QLatin1String("work_order_members")) {
        Statement &s = statement(QStringLiteral(
            "SELECT * FROM work_order_members WHERE work_order_id = ? AND user_id = ? LIMIT 1"));
        s.bind(1, row.value(QStringLiteral("work_order_id")));
        s.bind(2, row.value(QStringLiteral("user_id")));
        if (s.step()) {
            const Row local = s.row();
            auto moment = [](const Row &r) {
                const QVariant removed = r.value(QStringLiteral("removed_at"));
                return isNullValue(removed) ? r.value(QStringLiteral("assigned_at")) : removed;
            };
            const auto in = parseInstantMicros(moment(row));
            if (!in)
                return false;
            const qint64 mine = parseInstantMicros(moment(local)).value_or(0);
            if (!(*in > mine))
                return false;
            row.set(QStringLiteral("id"), local.value(QStringLiteral("id")));
        }
    }

    if (table == QLatin1String("work_order_evidence")) {
        if (isNullValue(row.value(QStringLiteral("updated_at"))) &&
            t.columnSet.contains(QStringLiteral("updated_at")))
            row.set(QStringLiteral("updated_at"), row.value(QStringLiteral("created_at")));
        if (isNullValue(row.value(QStringLiteral("asset_id"))) &&
            t.columnSet.contains(QStringLiteral("asset_id")))
            row.set(QStringLiteral("asset_id"), row.value(QStringLiteral("id")));
    }

    if (table == QLatin1String("daily_program_entries") ||
        table == QLatin1String("daily_program_absences")) {
        const QStringList natural =
            table == QLatin1String("daily_program_entries")
                ? QStringList{QStringLiteral("program_id"), QStringLiteral("work_order_id"),
                              QStringLiteral("user_id"), QStringLiteral("crew_name")}
                : QStringList{QStringLiteral("program_id"), QStringLiteral("user_id")};
        bool complete = true;
        for (const QString &column : natural)
            complete &= !isNullValue(row.value(column));
        if (complete) {
            QStringList where;
            QVariantList args;
            for (const QString &column : natural) {
                where.append(column + QStringLiteral(" = ?"));
                args.append(row.value(column));
            }
            Statement &s = statement(QStringLiteral("SELECT id FROM %1 WHERE %2 LIMIT 1")
                                         .arg(table, where.join(QStringLiteral(" AND "))));
            s.bindAll(args);
            if (s.step())
                row.set(QStringLiteral("id"), s.column(0));
        }
    }

    // A forced write needs the local counterpart only for the rules that read
    // it; otherwise the write itself finds out whether the key is taken.
    const bool readsCounterpart = !force || table == QLatin1String("work_order_evidence") ||
                                  table == QLatin1String("system_notifications") ||
                                  (!canonical && table == QLatin1String("chat_messages"));
    if (!readsCounterpart)
        return writeResolving(t, row, std::nullopt, force);
    const Row local = lookup(t, row);
    const bool exists = !local.isEmpty();

    if (!canonical && table == QLatin1String("chat_messages")) {
        if (exists) {
            if (incomingIsNewer(table, row, local) &&
                !chatMutationWindowOpen(local.value(QStringLiteral("received_at"))))
                return false;
            setColumn(t, row, QStringLiteral("received_at"),
                      local.value(QStringLiteral("received_at")));
        } else {
            setColumn(t, row, QStringLiteral("received_at"), QVariant());
            if (isNullValue(row.value(QStringLiteral("updated_at")))) {
                const QVariant created = row.value(QStringLiteral("created_at"));
                setColumn(t, row, QStringLiteral("updated_at"),
                          isNullValue(created) ? QVariant(LocalDatabase::now()) : created);
            }
        }
        setColumn(t, row, QStringLiteral("delivery_status"), QStringLiteral("SENT"));
        setColumn(t, row, QStringLiteral("sync_status"), QStringLiteral("CONFIRMED"));
    }

    if (exists && table == QLatin1String("system_notifications")) {
        // Reading a notice does not make its copy newer, so the read time is
        // merged on its own: the earliest one any node recorded stays.
        const QString mine = toText(local.value(QStringLiteral("read_at")));
        const QString theirs = toText(row.value(QStringLiteral("read_at")));
        const QString earliest =
            mine.isEmpty() ? theirs : (theirs.isEmpty() || mine < theirs ? mine : theirs);
        if (row.contains(QStringLiteral("read_at")))
            row.set(QStringLiteral("read_at"), earliest.isEmpty() ? QVariant() : earliest);
        if (!force && !incomingIsNewer(table, row, local)) {
            if (earliest.isEmpty() || earliest == mine)
                return false;
            sql.execute(QStringLiteral("UPDATE system_notifications SET read_at = ? WHERE id = ?"),
                        {earliest, local.value(QStringLiteral("id"))});
            return true;
        }
        return writeResolving(t, row, exists, force);
    }

    if (exists) {
        if (table == QLatin1String("work_order_evidence")) {
            if (!shouldMergeEvidence(row, local, force))
                return false;
        } else if (!force && !incomingIsNewer(table, row, local)) {
            return false;
        }
    }
    return writeResolving(t, row, exists, force);
}

void SnapshotMerge::Engine::keepHeldFiles(TableCache &t, Row &row)
{
    // A peer's copy of a row names our file by its marker. Taking that marker
    // in place of the path would leave this node unable to find a file it
    // holds (its name need not start with the entity's mark), and on the
    // master nobody could download it any more. Only the same kind, id and
    // file name count, the entity's mark aside, and only while the file is
    // still in the archive: a missing file takes the marker, so it is fetched.
    const QList<FileColumn> &files = fileColumns(t.name);
    if (files.isEmpty())
        return;
    bool marked = false;
    for (const FileColumn &fc : files)
        marked |= !fc.jsonList && row.contains(fc.column) &&
                  isFileMarker(toText(row.value(fc.column)));
    if (!marked)
        return;
    const Row local = lookup(t, row);
    if (local.isEmpty())
        return;
    for (const FileColumn &fc : files) {
        if (fc.jsonList || !row.contains(fc.column))
            continue;
        const std::optional<SyncFileMarker> incoming =
            parseSyncFileMarker(toText(row.value(fc.column)));
        const QVariant held = local.value(fc.column);
        if (!incoming || isNullValue(held))
            continue;
        const QString heldPath = toText(held);
        if (heldPath.trimmed().isEmpty() || isFileMarker(heldPath))
            continue;
        QVariant idValue = local.value(fc.idColumn);
        if (isNullValue(idValue) && !fc.fallbackIdColumn.isEmpty())
            idValue = local.value(fc.fallbackIdColumn);
        const QString id = isNullValue(idValue) ? QString() : toText(idValue);
        if (incoming->kind != fc.kind || incoming->id != id)
            continue;
        const QString mark = entityPrefix(id);
        auto bare = [&mark](QString name) {
            name = safeFileName(name);
            return name.startsWith(mark) ? name.mid(mark.size()) : name;
        };
        if (bare(incoming->fileName) != bare(fileNameFromPath(heldPath)))
            continue;
        if (archivedFilePath(heldPath).isEmpty())
            continue;
        row.set(fc.column, held);
    }
}

bool SnapshotMerge::Engine::write(TableCache &t, Row &row, std::optional<bool> exists)
{
    if (!exists || *exists)
        keepHeldFiles(t, row);
    const QStringList &columns = row.columns();
    TableCache::WritePlan *plan = nullptr;
    if (!exists || *exists) {
        if (columns == t.lastUpdateColumns && t.lastUpdate.statement) {
            plan = &t.lastUpdate;
        } else {
            const QString signature = columns.join(QChar(0x1f));
            auto it = t.updates.find(signature);
            if (it == t.updates.end()) {
                TableCache::WritePlan created;
                QStringList sets;
                for (int i = 0; i < columns.size(); ++i) {
                    if (t.keys.contains(columns.at(i)))
                        continue;
                    sets.append(quoted(columns.at(i)) + QStringLiteral(" = ?"));
                    created.order.append(i);
                }
                if (!sets.isEmpty()) {
                    QStringList where;
                    for (const QString &key : t.keys) {
                        where.append(quoted(key) + QStringLiteral(" = ?"));
                        created.order.append(int(columns.indexOf(key)));
                    }
                    created.statement = std::make_shared<Statement>(
                        sql, QStringLiteral("UPDATE%4 %1 SET %2 WHERE %3")
                                 .arg(quoted(t.name), sets.join(QStringLiteral(", ")),
                                      where.join(QStringLiteral(" AND ")), t.updateClause));
                }
                it = t.updates.insert(signature, created);
            }
            t.lastUpdateColumns = columns;
            t.lastUpdate = it.value();
            plan = &t.lastUpdate;
        }
        if (!plan->statement) {
            // Only key columns: nothing to change when the key is taken.
            if (exists || !lookup(t, row).isEmpty())
                return true;
            return write(t, row, false);
        }
        if (!exists) {
            Statement &s = *plan->statement;
            s.reset();
            const QVariantList &values = row.values();
            for (int i = 0; i < plan->order.size(); ++i)
                s.bind(i + 1, values.at(plan->order.at(i)));
            if (s.execute() > 0) {
                if (limits)
                    limits->wrote(row, false);
                return true;
            }
            return write(t, row, false);
        }
    } else {
        if (columns == t.lastInsertColumns && t.lastInsert.statement) {
            plan = &t.lastInsert;
        } else {
            const QString signature = columns.join(QChar(0x1f));
            auto it = t.inserts.find(signature);
            if (it == t.inserts.end()) {
                TableCache::WritePlan created;
                QStringList names;
                for (int i = 0; i < columns.size(); ++i) {
                    names.append(quoted(columns.at(i)));
                    created.order.append(i);
                }
                created.statement = std::make_shared<Statement>(
                    sql, QStringLiteral("INSERT%4 INTO %1 (%2) VALUES (%3)")
                             .arg(quoted(t.name), names.join(QStringLiteral(", ")),
                                  placeholders(int(columns.size())), t.insertClause));
                it = t.inserts.insert(signature, created);
            }
            t.lastInsertColumns = columns;
            t.lastInsert = it.value();
            plan = &t.lastInsert;
        }
    }
    Statement &s = *plan->statement;
    s.reset();
    const QVariantList &values = row.values();
    for (int i = 0; i < plan->order.size(); ++i) {
        const int index = plan->order.at(i);
        s.bind(i + 1, index < 0 ? QVariant() : values.at(index));
    }
    s.execute();
    if (limits)
        limits->wrote(row, exists && !*exists);
    return true;
}

bool SnapshotMerge::Engine::writeResolving(TableCache &t, Row &row, std::optional<bool> knownExists,
                                           bool force)
{
    try {
        return write(t, row, knownExists);
    } catch (const SqlError &error) {
        if (!isConstraintFailure(error.code()))
            throw;
        if (!isUniqueFailure(error.code())) {
            ++refused;
            return false;
        }
    }
    // The row collides with a local row on a natural key. Resolve it inside a
    // savepoint so that a failed resolution leaves nothing behind.
    bool exists = knownExists ? *knownExists : !lookup(t, row).isEmpty();
    sql.exec(QStringLiteral("SAVEPOINT merge_row"));
    m_logAfterWrite = false;
    m_givenUpId.clear();
    try {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const Resolution resolution = resolve(t, row, exists, force);
            if (resolution == Resolution::Dropped) {
                sql.exec(QStringLiteral("RELEASE merge_row"));
                return false;
            }
            if (resolution == Resolution::Unresolved)
                break;
            try {
                write(t, row, exists);
                if (m_logAfterWrite) {
                    const QVariant rowid =
                        sql.scalar(QStringLiteral("SELECT rowid FROM %1 WHERE id = ?")
                                       .arg(quoted(t.name)),
                                   {row.value(QStringLiteral("id"))});
                    if (rowid.isValid())
                        changelog::noteRowsAgain(sql, t.name.toStdString(),
                                                 {rowid.toLongLong()});
                    if (!m_givenUpId.isEmpty())
                        followed[t.name].insert(m_givenUpId,
                                                toText(row.value(QStringLiteral("id"))));
                }
                sql.exec(QStringLiteral("RELEASE merge_row"));
                return true;
            } catch (const SqlError &error) {
                if (!isUniqueFailure(error.code()))
                    throw;
            }
        }
        sql.exec(QStringLiteral("ROLLBACK TO merge_row"));
        sql.exec(QStringLiteral("RELEASE merge_row"));
        ++refused;
        return false;
    } catch (const SqlError &error) {
        sql.exec(QStringLiteral("ROLLBACK TO merge_row"));
        sql.exec(QStringLiteral("RELEASE merge_row"));
        if (!isConstraintFailure(error.code()))
            throw;
        ++refused;
        return false;
    } catch (...) {
        sql.exec(QStringLiteral("ROLLBACK TO merge_row"));
        sql.exec(QStringLiteral("RELEASE merge_row"));
        throw;
    }
}

void SnapshotMerge::Engine::loadUniques(TableCache &t)
{
    if (t.uniquesLoaded)
        return;
    t.uniquesLoaded = true;
    const QList<Row> indexes =
        sql.query(QStringLiteral("PRAGMA index_list(%1)").arg(quoted(t.name)));
    for (const Row &index : indexes) {
        if (index.integer(QStringLiteral("unique")) != 1)
            continue;
        const QString name = index.text(QStringLiteral("name"));
        UniqueIndex unique;
        const QString text =
            sql.scalar(QStringLiteral(
                           "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"),
                       {name})
                .toString();
        if (text.isEmpty() || !parseIndexSql(text, unique.expressions, unique.condition)) {
            unique.expressions.clear();
            Statement info(sql, QStringLiteral("PRAGMA index_xinfo(%1)").arg(quoted(name)));
            while (info.step()) {
                const Row column = info.row();
                if (column.integer(QStringLiteral("key")) != 1)
                    continue;
                QString expression = quoted(column.text(QStringLiteral("name")));
                const QString collation = column.text(QStringLiteral("coll"));
                if (!collation.isEmpty() &&
                    collation.compare(QLatin1String("BINARY"), Qt::CaseInsensitive) != 0)
                    expression += QStringLiteral(" COLLATE ") + collation;
                unique.expressions.append(expression);
            }
        }
        static const QRegularExpression plain(QStringLiteral("^\"?([A-Za-z_][A-Za-z0-9_]*)\"?"));
        for (const QString &expression : std::as_const(unique.expressions)) {
            const auto match = plain.match(expression);
            if (match.hasMatch() && t.columnSet.contains(match.captured(1)))
                unique.columns.append(match.captured(1));
        }
        if (unique.condition.isEmpty() && unique.columns == t.keys &&
            unique.expressions.size() == t.keys.size())
            continue; // the merge key itself
        if (!unique.expressions.isEmpty())
            t.uniques.append(unique);
    }
}

SnapshotMerge::Engine::Resolution SnapshotMerge::Engine::resolve(TableCache &t, Row &row,
                                                                 bool &exists, bool force)
{
    loadUniques(t);
    // The row as it would be stored: local values under the incoming ones.
    const Row current = exists ? lookup(t, row) : Row();
    QStringList selects;
    QVariantList values;
    for (const QString &column : std::as_const(t.columns)) {
        selects.append(QStringLiteral("? AS ") + quoted(column));
        values.append(row.contains(column) ? row.value(column) : current.value(column));
    }
    const QString candidate = QStringLiteral("(SELECT %1)").arg(selects.join(QStringLiteral(", ")));
    const QString ownKey = keyText(row, t.keys);

    for (const UniqueIndex &index : std::as_const(t.uniques)) {
        QStringList parts = index.expressions;
        if (!index.condition.isEmpty())
            parts.append(QStringLiteral("(%1)").arg(index.condition));
        Statement evaluate(
            sql,
            QStringLiteral("SELECT %1 FROM %2").arg(parts.join(QStringLiteral(", ")), candidate));
        evaluate.bindAll(values);
        if (!evaluate.step())
            continue;
        QVariantList indexed;
        bool distinct = false;
        for (int i = 0; i < index.expressions.size(); ++i) {
            indexed.append(evaluate.column(i));
            distinct |= isNullValue(indexed.last());
        }
        if (!index.condition.isEmpty() &&
            toInteger(evaluate.column(int(index.expressions.size()))) == 0)
            continue;
        if (distinct)
            continue; // NULLs never collide in a unique index
        QStringList where;
        for (const QString &expression : index.expressions)
            where.append(QStringLiteral("(%1) = ?").arg(expression));
        if (!index.condition.isEmpty())
            where.append(QStringLiteral("(%1)").arg(index.condition));
        Statement find(sql, QStringLiteral("SELECT * FROM %1 WHERE %2")
                                .arg(quoted(t.name), where.join(QStringLiteral(" AND "))));
        find.bindAll(indexed);
        Row other;
        while (find.step()) {
            const Row candidateRow = find.row();
            if (keyText(candidateRow, t.keys) != ownKey) {
                other = candidateRow;
                break;
            }
        }
        if (other.isEmpty())
            continue;

        // One open membership per person: the newer one keeps the crew, the
        // other is closed and stays as history.
        if (t.name == QLatin1String("crew_memberships") &&
            index.columns.contains(QStringLiteral("user_id")) && !index.condition.isEmpty()) {
            const bool incomingWins = force || incomingMembershipWins(row, other);
            closeLosingMembership(sql, row, other, incomingWins);
            if (incomingWins && canonical)
                nameLocalMembershipGivingWay(crews, row, other);
            return Resolution::Retry;
        }
        // One open activity group per person: the newer assignment stays.
        if (t.name == QLatin1String("personnel_activity_members") &&
            index.columns.contains(QStringLiteral("user_id")) && !index.condition.isEmpty()) {
            if (force || incomingIsNewer(t.name, row, other)) {
                sql.execute(QStringLiteral("UPDATE personnel_activity_members SET removed_at = "
                                           "COALESCE(NULLIF(assigned_at, ''), ?) WHERE id = ?"),
                            {LocalDatabase::now(), other.value(QStringLiteral("id"))});
            } else {
                const QVariant assigned = row.value(QStringLiteral("assigned_at"));
                row.set(QStringLiteral("removed_at"),
                        isNullValue(assigned) || toText(assigned).isEmpty()
                            ? QVariant(LocalDatabase::now())
                            : assigned);
            }
            return Resolution::Retry;
        }
        // One active crew per vehicle: the newer crew keeps it.
        if (t.name == QLatin1String("crews") &&
            index.columns.contains(QStringLiteral("vehicle_item_id"))) {
            if (force || incomingIsNewer(t.name, row, other)) {
                sql.execute(
                    QStringLiteral("UPDATE crews SET vehicle_item_id = NULL, driver_user_id = NULL "
                                   "WHERE id = ?"),
                    {other.value(QStringLiteral("id"))});
            } else {
                row.set(QStringLiteral("vehicle_item_id"), QVariant());
                row.set(QStringLiteral("driver_user_id"), QVariant());
            }
            return Resolution::Retry;
        }

        // Two nodes that created orders apart may have given two orders the
        // same internal code. Both orders stay: the master's copy keeps the
        // code and the other takes the next free code of its year, with a new
        // version so that every node adopts it.
        if (t.name == QLatin1String("work_orders") &&
            index.columns == QStringList{QStringLiteral("internal_code")}) {
            const QString code = toText(row.value(QStringLiteral("internal_code")));
            QString year = code.mid(4, 4);
            if (!code.startsWith(QLatin1String("OTP-")) || year.size() != 4)
                year = QString::number(app_clock::today().year());
            const QString fresh = WorkOrderStore::nextInternalCode(sql, year);
            if (force) {
                sql.execute(QStringLiteral("UPDATE work_orders SET internal_code = ?, "
                                           "version = version + 1, sync_status = 'PENDING' "
                                           "WHERE id = ?"),
                            {fresh, other.value(QStringLiteral("id"))});
            } else {
                row.set(QStringLiteral("internal_code"), fresh);
                row.set(QStringLiteral("version"),
                        toInteger(row.value(QStringLiteral("version")), 1) + 1);
            }
            return Resolution::Retry;
        }

        // The same thing made on two nodes under two ids (a programme day, an
        // equipment type, a covered task, ...): one row by its natural key.
        if (t.keys.size() != 1 || t.keys.first() != QLatin1String("id")) {
            if (!force && !incomingIsNewer(t.name, row, other))
                return Resolution::Dropped;
            QStringList keyWhere;
            QVariantList keyArgs;
            for (const QString &key : t.keys) {
                keyWhere.append(quoted(key) + QStringLiteral(" = ?"));
                keyArgs.append(other.value(key));
            }
            sql.execute(QStringLiteral("DELETE FROM %1 WHERE %2")
                            .arg(quoted(t.name), keyWhere.join(QStringLiteral(" AND "))),
                        keyArgs);
            return Resolution::Retry;
        }
        if (exists)
            return Resolution::Unresolved;
        const QString incomingId = toText(row.value(QStringLiteral("id")));
        const QString localId = toText(other.value(QStringLiteral("id")));
        if (force) {
            // The edit guard puts a row written here while the master answered
            // after the master's own rows. When one of those already took its
            // place in this merge, the master's id stays: the row written here
            // goes on under it only when it is newer (then it is sent with
            // the next exchange), else it gives way, as the master would
            // decide.
            if (canonical && m_rekeyed.value(t.name).value(incomingId) == localId) {
                if (!incomingIsNewer(t.name, row, other))
                    return Resolution::Dropped;
                row.set(QStringLiteral("id"), localId);
                exists = true;
                m_logAfterWrite = true;
                m_givenUpId = incomingId;
                return Resolution::Retry;
            }
            // The master's id wins: the local row and everything pointing at it
            // take it, so both copies converge on one id.
            rekey(t, localId, incomingId);
            if (canonical)
                m_rekeyed[t.name].insert(localId, incomingId);
            exists = true;
            return Resolution::Retry;
        }
        remaps[t.name].insert(incomingId, localId);
        const bool newer = incomingIsNewer(t.name, row, other);
        if (t.name == QLatin1String("daily_programs")) {
            acceptedPrograms.remove(incomingId);
            if (newer) {
                deleteProgramChildren(sql, localId);
                acceptedPrograms.insert(localId);
            }
        }
        if (!newer)
            return Resolution::Dropped;
        row.set(QStringLiteral("id"), localId);
        exists = true;
        return Resolution::Retry;
    }
    return Resolution::Unresolved;
}

void SnapshotMerge::Engine::rekey(TableCache &t, const QString &from, const QString &to)
{
    if (!m_childrenLoaded) {
        m_childrenLoaded = true;
        const QStringList tables = db.stringColumn(
            QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            {}, QStringLiteral("name"));
        for (const QString &child : tables) {
            Statement fks(sql, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(quoted(child)));
            while (fks.step()) {
                const Row fk = fks.row();
                const QString toColumn = fk.text(QStringLiteral("to"));
                if (toColumn.isEmpty() || toColumn == QLatin1String("id"))
                    m_children[fk.text(QStringLiteral("table"))].append(
                        {child, fk.text(QStringLiteral("from"))});
            }
        }
    }
    // References are checked again at COMMIT, when parent and children agree.
    sql.exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
    // The row itself becomes the master's: an entry of its own id here has
    // nothing left to send.
    changelog::loggedRowsReferencing(sql, t.name.toStdString(), "id", from);
    sql.execute(QStringLiteral("UPDATE %1 SET id = ? WHERE id = ?").arg(quoted(t.name)),
                {to, from});
    for (const auto &child : m_children.value(t.name)) {
        // Rows changed here and not yet sent keep their entries in the change
        // log under the keys they take now (the log is paused for the
        // master's rows).
        const std::string childTable = child.first.toStdString();
        const std::vector<qint64> logged =
            changelog::loggedRowsReferencing(sql, childTable, child.second.toStdString(), from);
        sql.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %2 = ?")
                        .arg(quoted(child.first), quoted(child.second)),
                    {to, from});
        changelog::noteRowsAgain(sql, childTable, logged);
    }
    sql.exec(QStringLiteral("PRAGMA defer_foreign_keys = OFF"));
}

// --- SnapshotMerge ---------------------------------------------------------------

SnapshotMerge::SnapshotMerge(LocalDatabase &db)
    : m_db(db)
{}

SnapshotMerge::~SnapshotMerge() = default;

bool SnapshotMerge::incomingIsNewer(const QString &table, const Row &incoming, const Row &local)
{
    return syncmerge::incomingIsNewer(table, incoming, local);
}

bool SnapshotMerge::chatMutationWindowOpen(const QVariant &receivedAt)
{
    return syncmerge::chatMutationWindowOpen(receivedAt);
}

bool SnapshotMerge::canLeaveOutStoredRows(const QString &table)
{
    return canPassStoredRows(table) && table != QLatin1String("crews") &&
           table != QLatin1String("crew_types") && table != QLatin1String("warehouse_requests");
}

bool SnapshotMerge::readsRowsAtTheirTurn(const QString &table)
{
    // The tables the preparations of a plain merge (crews and their types,
    // programmes, job roles, the warehouse's stock and requests, the row
    // limits' stock check) read whole before the first row is merged.
    static const QSet<QString> prepared = [] {
        QSet<QString> names;
        for (const char *name :
             {"crews", "crew_memberships", "crew_types", "crew_type_slots", "daily_programs",
              "job_roles", "warehouse_catalog_items", "warehouse_stock_entries",
              "warehouse_requests", "warehouse_request_items", "users"})
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    return syncTableIndex(table) >= 0 && !prepared.contains(table);
}

bool SnapshotMerge::mergeSyncRow(const QString &table, const Json &row, bool force, bool canonical)
{
    Engine engine(m_db, canonical);
    TableCache &t = engine.cache(table);
    if (!t.exists || !row.is_object())
        return false;
    if (!canonical)
        engine.limits = std::make_shared<MergeRowLimits>(m_db.db(), nullptr, m_growth);
    std::optional<MergeGuard> guard;
    if (table == QLatin1String("users") || table == QLatin1String("audit_logs"))
        guard.emplace(m_db.db(), canonical);
    const bool written = engine.mergeRow(t, engine.toRow(t, row), force);
    m_refused = engine.refused;
    return written;
}

const std::vector<std::pair<size_t, std::string_view>> *
SnapshotMerge::heldRows(const QString &table) const
{
    if (!m_held.tables)
        return nullptr;
    const std::string name = table.toStdString();
    for (const SievedTable &rows : *m_held.tables) {
        if (rows.table == name)
            return &rows.rows;
    }
    return nullptr;
}

int SnapshotMerge::mergeRemoteSnapshot(const Json &snapshot, bool canonical, bool withinTransaction)
{
    Connection &sql = m_db.db();
    const Json *tables = nullptr;
    if (snapshot.is_object()) {
        const auto it = snapshot.find("tables");
        if (it != snapshot.end())
            tables = &*it;
    }
    if (!tables || !tables->is_object())
        throw FormatError(kNoTables);
    m_refusedOnlyAsBefore = false;

    Transaction tx(sql, !withinTransaction);
    const MergeGuard guard(sql, canonical);
    // The master's copy is not a change of this node's: its writes leave no
    // entry in the change log (the pause ends with the transaction's writes).
    if (canonical)
        changelog::setLogging(sql, false);
    m_partial = canonical ? changelog::partialGroups(snapshot) : changelog::PartialGroups();
    // Asked with the write lock held: no other writer can change the store
    // from here on.
    m_heldStillStored = !canonical && m_held.tables && !m_held.tables->empty() &&
                        m_held.unchanged && m_held.unchanged();
    // An incoming crew, or a move out of a crew, that would leave a crew
    // without its leader or its second person is refused alone: the merge is
    // tried again from a savepoint, keeping the local copy of what was refused.
    CrewRefusals refusals;
    const SyncGrowthBudget::Count grownBefore = m_growth ? m_growth->counted()
                                                         : SyncGrowthBudget::Count();
    for (;;) {
        sql.exec(QStringLiteral("SAVEPOINT crew_merge_attempt"));
        if (m_growth)
            m_growth->rewind(grownBefore);
        Engine engine(m_db, canonical);
        engine.changesAtStart = sqlite3_total_changes64(sql.handle());
        mergeTables(engine, *tables, canonical, refusals);
        if (settleCrewMerge(sql, engine.crews, refusals)) {
            sql.exec(QStringLiteral("RELEASE crew_merge_attempt"));
            recomputeWarehouseRequestStatus(sql);
            schema::normalizeCoveredTaskCatalogCodes(m_db, true);
            if (canonical && m_adoptsSuperAdmin && tables->contains("users"))
                adoptMasterSuperAdmin(m_db);
            m_refusedMoves = canonical ? engine.crews.refusedMoves
                                       : refusedMoveTexts(sql, engine.crews, refusals);
            if (canonical) {
                const qint64 anew =
                    refusedrows::settle(sql, *tables, engine.notTaken, !m_partial.partial);
                m_refusedOnlyAsBefore = anew == 0 && refusals.size() == 0;
                changelog::setLogging(sql, true);
            }
            tx.commit();
            m_refused = engine.refused + refusals.size();
            return engine.applied + engine.crews.applied;
        }
        sql.exec(QStringLiteral("ROLLBACK TO crew_merge_attempt"));
        sql.exec(QStringLiteral("RELEASE crew_merge_attempt"));
    }
}

void SnapshotMerge::mergeTables(Engine &engine, const Json &tables, bool canonical,
                                const CrewRefusals &refusals)
{
    Connection &sql = m_db.db();

    if (canonical) {
        for (const char *table : kRebuiltOnCanonicalMerge) {
            const QString name = QString::fromLatin1(table);
            if (!sql.tableExists(name))
                continue;
            if (!m_partial.partial) {
                sql.exec(QStringLiteral("DELETE FROM %1").arg(name));
                continue;
            }
            // A copy of the rows changed since the last exchange carries the
            // groups it rebuilds whole; the others stay as they are.
            const auto group = m_partial.byChild.find(table);
            if (group == m_partial.byChild.end() || group->second.second.empty())
                continue;
            nlohmann::ordered_json ids = nlohmann::ordered_json::array();
            for (const std::string &id : group->second.second)
                ids.push_back(id);
            sql.execute(QStringLiteral("DELETE FROM %1 WHERE \"%2\" IN (SELECT value FROM "
                                       "json_each(?))")
                            .arg(name, QString::fromStdString(group->second.first)),
                        {QString::fromStdString(ids.dump())});
        }
    } else {
        // Each preparation below that reads a table's rows from the snapshot
        // before the rows are merged names that table in readsRowsAtTheirTurn:
        // an exchange of changes leaves the others as text until their turn.
        engine.limits = std::make_shared<MergeRowLimits>(sql, &tables, m_growth);
        prepareJobRoleMerge(sql, tables);
        engine.acceptedPrograms = prepareProgramMerge(sql, tables);
    }
    engine.warehouse = prepareWarehouseMerge(m_db, tables, canonical,
                                             heldRows(QStringLiteral("warehouse_stock_entries")));
    engine.crews = prepareCrewMerge(sql, tables, canonical, refusals, &m_partial);
    const QSet<QString> typeSet = prepareCrewTypeMerge(sql, tables, canonical);

    for (const QString &table : syncTableOrder()) {
        const auto list = tables.find(table.toStdString());
        if (list == tables.end() || !list->is_array())
            continue;
        TableCache &t = engine.cache(table);
        if (!t.exists)
            continue;
        const bool memberships = table == QLatin1String("crew_memberships");
        const bool typeSlots = table == QLatin1String("crew_type_slots");
        const bool crewRows = table == QLatin1String("crews");
        const bool scheduledChanges = table == QLatin1String("scheduled_crew_changes");
        const bool programPart = table == QLatin1String("daily_program_entries") ||
                                 table == QLatin1String("daily_program_absences") ||
                                 table == QLatin1String("extraordinary_program_groups");
        const bool programChild = !canonical && programPart;
        // A canonical merge's row that gave way (see programTakenFromHere):
        // neither written nor noted as not taken, as the master's parts of a
        // programme the edit guard keeps under one id never reach the merge.
        bool gaveWay = false;
        const bool requests = table == QLatin1String("warehouse_requests");
        const bool requestLines = table == QLatin1String("warehouse_request_items");
        const bool passStored = canonical && m_storedAsIs && canPassStoredRows(table);
        const bool passSame = !canonical && canPassSameRows(table);
        const auto mergeElement = [&](const Json &element) {
            if (!element.is_object())
                return;
            if (passStored && m_storedAsIs(table, element))
                return;
            if (passSame && engine.remaps.isEmpty() && engine.holdsSameRow(t, element))
                return;
            Row row = engine.toRow(t, element);
            if (typeSlots && !typeSet.contains(toText(row.value(QStringLiteral("crew_type_id")))))
                return;
            if ((crewRows && refusals.crews.contains(toText(row.value(QStringLiteral("id"))))) ||
                (scheduledChanges &&
                 refusals.crews.contains(toText(row.value(QStringLiteral("crew_id"))))))
                return;
            engine.applyRemaps(t, row);
            if (canonical && programPart &&
                engine.programTakenFromHere(toText(row.value(QStringLiteral("program_id"))))) {
                gaveWay = true;
                return;
            }
            // A row the edit guard kept with one of this node's that went on
            // under the master's id names that id (its entry in the change
            // log moves along with the rows kept apart, see noteRowsApart).
            if (canonical)
                engine.followRekeyed(t, row);
            bool force = canonical;
            if (crewRows && !canonical) {
                const MembershipTake take = admitCrew(engine.crews, row);
                if (take == MembershipTake::Skip)
                    return;
                force = take == MembershipTake::Force;
            }
            if (memberships) {
                const MembershipTake take = admitMembership(engine.crews, row);
                if (take == MembershipTake::Skip)
                    return;
                force = take == MembershipTake::Force;
            }
            if (programChild) {
                const QVariant program = row.value(QStringLiteral("program_id"));
                if (isNullValue(program) || !engine.acceptedPrograms.contains(toText(program)))
                    return;
            }
            if (requests) {
                const QString id = toText(row.value(QStringLiteral("id")));
                if (engine.warehouse.keepLocalIds.contains(id))
                    return;
                force = force || engine.warehouse.takeIncomingIds.contains(id);
            }
            if (requestLines) {
                if (engine.warehouse.keepLocalIds.contains(
                        toText(row.value(QStringLiteral("request_id"))))) {
                    const std::optional<bool> kept = keepWarehouseLineQuantities(sql, row);
                    if (kept) {
                        if (*kept)
                            ++engine.applied;
                        return;
                    }
                } else if (!canMergeWarehouseLine(sql, row, canonical, engine.warehouse)) {
                    return;
                }
            }
            if (engine.mergeRow(t, std::move(row), force))
                ++engine.applied;
        };
        // A row left out of the reading: the store held it as it arrived, so
        // it is passed over as long as that still holds, as holdsSameRow
        // would; else it is read now and takes its turn as any other.
        const auto mergeHeld = [&](std::string_view text) {
            if (m_heldStillStored && passSame && engine.remaps.isEmpty() &&
                sqlite3_total_changes64(sql.handle()) == engine.changesAtStart)
                return;
            mergeElement(parseBoundedJson(text, kJsonDepthLimit, size_t(kMaxSyncCellBytes)));
        };
        const std::vector<std::pair<size_t, std::string_view>> *held = heldRows(table);
        size_t nextHeld = 0;
        size_t position = 0; // in the table's array as it arrived
        const auto mergeHeldUpTo = [&](size_t end) {
            while (held && nextHeld < held->size() && (*held)[nextHeld].first <= end) {
                mergeHeld((*held)[nextHeld].second);
                ++nextHeld;
                end = std::max(end, ++position);
            }
        };
        for (const Json &element : *list) {
            mergeHeldUpTo(position);
            const int applied = engine.applied;
            gaveWay = false;
            mergeElement(element);
            if (canonical && engine.applied == applied && !gaveWay)
                engine.notTaken.note(list.key(), element);
            ++position;
        }
        mergeHeldUpTo(std::numeric_limits<size_t>::max());
    }
    settleWarehouseStock(sql, engine.warehouse);
}
