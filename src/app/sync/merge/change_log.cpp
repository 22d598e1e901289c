/*
 * Records which synced rows changed, using SQLite triggers, and turns those records into the JSON
 * rows an exchange sends. createSchema installs the triggers; Selection gathers log entries, or
 * rows that arrived, widens them to whole groups, and reads the rows as they stand when encoding,
 * so a deleted row's key simply matches nothing. The key text is built in SQL by keyExpression and
 * in C++ by keyText, and keysFilter matches against it, so the three must agree exactly.
 * groupsObject and partialGroups are the writing and reading ends of the same groups member. How
 * far an exchange has got is kept apart from the log, in the settings of LocalDatabase.
 */
#include "sync/merge/change_log.h"

#include "data/local_database.h"
#include "data/sqlite.h"
#include "sync/merge/copy_digest.h"
#include "sync/merge/merge_support.h"
#include "sync/wire/sync_tables.h"

#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace changelog {

namespace {

// The name goes in as it is, with no doubling of an inner quote, so it must be a plain table,
// column or trigger name.
std::string quotedName(std::string_view name)
{
    std::string out = "\"";
    out += name;
    out += '"';
    return out;
}

// Doubles each single quote so that the text stays one SQL literal: it's becomes 'it''s'.
std::string literal(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Each child table appears once in groups(), so the first match is the only one. The pointer leads
// into a static list and stays valid; null means the table's rows belong to no group.
const Group *groupOfChild(std::string_view table)
{
    for (const Group &group : groups()) {
        if (group.child == table)
            return &group;
    }
    return nullptr;
}

// A parent may be listed several times (daily_programs has three child tables), so one hit is
// enough. No table is both parent and child, which lets addEntry treat the two cases as exclusive.
bool isParent(std::string_view table)
{
    for (const Group &group : groups()) {
        if (group.parent == table)
            return true;
    }
    return false;
}

// The order of these columns is part of the key text. Entries already in the log keep the text
// they were written with, so a changed column list no longer matches them.
QStringList keyColumns(std::string_view table)
{
    return syncmerge::mergeKeyColumns(QString::fromLatin1(table.data(), qsizetype(table.size())));
}

// The SQL of a row's key text, over NEW or OLD.
std::string keyExpression(std::string_view table, const char *row)
{
    // A single key is kept as bare text. NULL becomes '' because row_key is NOT NULL, and cellText
    // turns a null cell into the same empty text.
    const QStringList keys = keyColumns(table);
    if (keys.size() == 1)
        return "COALESCE(" + std::string(row) + "." + quotedName(keys.first().toStdString()) +
               ", '')";
    // With several key columns the cells keep their JSON types: 'a' and 7 give ["a",7], and NULL
    // gives null.
    std::string out = "json_array(";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += std::string(row) + "." + quotedName(keys.at(i).toStdString());
    }
    out += ')';
    return out;
}

std::string groupExpression(std::string_view table, const char *row)
{
    // A parent gets NULL here as well: its own key already names its group, and addEntry uses
    // that.
    if (const Group *group = groupOfChild(table))
        return std::string(row) + "." + quotedName(group->column);
    return "NULL";
}

// Strings come out without quotes and other values as their JSON text, so the number 42 gives 42,
// the same text SQLite stores for it in the TEXT column row_key.
std::string cellText(const Json &cell)
{
    if (cell.is_string())
        return cell.get<std::string>();
    if (cell.is_null())
        return std::string();
    return cell.dump();
}

// Prefix of each log trigger's name. CREATE TRIGGER IF NOT EXISTS leaves an existing trigger as it
// is, so new trigger text takes effect on an existing store only under a new prefix, and
// createSchema does not drop triggers with another prefix.
constexpr const char *kTriggerVersion = "sync_log1_";

// ["a","b",...]: the texts as a JSON array, written straight (the keys of an
// answer of changes run to tens of thousands).
std::string stringsArrayText(const std::set<std::string> &texts)
{
    // The estimate is two brackets, then two quotes and a comma per text, plus an eighth for
    // escapes. An empty set gives [], which matches no row.
    std::string out;
    size_t bytes = 2;
    for (const std::string &text : texts)
        bytes += text.size() + 3;
    out.reserve(bytes + bytes / 8);
    out.push_back('[');
    bool first = true;
    for (const std::string &text : texts) {
        if (!first)
            out.push_back(',');
        first = false;
        SnapshotExport::appendStringText(out, text);
    }
    out.push_back(']');
    return out;
}

} // namespace

// Adding a line here makes a change to any member send its whole group; the member's column must
// hold the parent's id, since the parent's log keys and the group ids are pooled in
// encodeTablesOnto.
const std::vector<Group> &groups()
{
    static const std::vector<Group> list = {
        {"crew_type_slots", "crew_type_id", "crew_types"},
        {"crew_memberships", "crew_id", "crews"},
        {"role_permissions", "job_role_id", "job_roles"},
        {"individual_permissions", "user_id", "users"},
        {"extraordinary_program_groups", "program_id", "daily_programs"},
        {"daily_program_entries", "program_id", "daily_programs"},
        {"daily_program_absences", "program_id", "daily_programs"},
        {"warehouse_request_items", "request_id", "warehouse_requests"},
        // An item's stock is settled against all of its entries.
        {"warehouse_stock_entries", "catalog_item_id", "warehouse_catalog_items"},
    };
    return list;
}

// Can be run again on a store that already has the schema. Synced tables must exist before the
// call, as a missing one gets no triggers until the next call.
void createSchema(Connection &c)
{
    // AUTOINCREMENT keeps SQLite from reusing numbers after entries are deleted. Without it,
    // clearing the newest entries could hand out the same sequence twice, and a reader asking for
    // changes after that number would miss some.
    c.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS sync_change_log ("
        "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  table_name TEXT NOT NULL,"
        "  row_key TEXT NOT NULL,"
        "  group_key TEXT,"
        "  UNIQUE (table_name, row_key));"
        "CREATE TABLE IF NOT EXISTS sync_change_state ("
        "  id INTEGER PRIMARY KEY CHECK (id = 1),"
        "  logging INTEGER NOT NULL DEFAULT 1);"
        "INSERT OR IGNORE INTO sync_change_state (id, logging) VALUES (1, 1);"
        // A node stopped inside a paused write cannot leave the log paused:
        // the pause is written in the transaction it covers.
        "UPDATE sync_change_state SET logging = 1 WHERE id = 1 AND logging <> 1;"));
    for (const std::string_view table : kSyncTables) {
        const QString name = QString::fromLatin1(table.data(), qsizetype(table.size()));
        if (!c.tableExists(name))
            continue;
        const std::string t = std::string(table);
        const std::string prefix = std::string(kTriggerVersion) + t;
        // The state row is read each time a trigger fires, so a pause takes effect at once for the
        // synced tables together.
        const std::string when =
            " WHEN (SELECT logging FROM sync_change_state WHERE id = 1) = 1 BEGIN ";
        const std::string tableText = literal(table);
        const std::string newKey = keyExpression(table, "NEW");
        const std::string oldKey = keyExpression(table, "OLD");
        const std::string newGroup = groupExpression(table, "NEW");
        const std::string oldGroup = groupExpression(table, "OLD");
        const std::string insertLog =
            "INSERT INTO sync_change_log (table_name, row_key, group_key) ";
        std::string sql;
        // The old entry is deleted first because UNIQUE allows one per row, and the insert then
        // takes a fresh number: a row logged at 5 and written again moves to, say, 9, so a reader
        // already at 5 sees it again.
        sql += "CREATE TRIGGER IF NOT EXISTS " + quotedName(prefix + "_ai") + " AFTER INSERT ON " +
               quotedName(t) + when + "DELETE FROM sync_change_log WHERE table_name = " +
               tableText + " AND row_key = " + newKey + "; " + insertLog + "VALUES (" +
               tableText + ", " + newKey + ", " + newGroup + "); END;";
        // When the key changes from A to B, both entries are dropped, then A is logged with its
        // old group and B with its new one. The group the row left is thus sent too. With an
        // unchanged key the SELECT yields nothing and one entry remains.
        sql += "CREATE TRIGGER IF NOT EXISTS " + quotedName(prefix + "_au") + " AFTER UPDATE ON " +
               quotedName(t) + when + "DELETE FROM sync_change_log WHERE table_name = " +
               tableText + " AND row_key IN (" + oldKey + ", " + newKey + "); " + insertLog +
               "SELECT " + tableText + ", " + oldKey + ", " + oldGroup + " WHERE " + oldKey +
               " IS NOT " + newKey + "; " + insertLog + "VALUES (" + tableText + ", " + newKey +
               ", " + newGroup + "); END;";
        // Key and group come from OLD, the last place they can be read. The group kept in the
        // entry is what lets the remaining members be sent after one has gone.
        sql += "CREATE TRIGGER IF NOT EXISTS " + quotedName(prefix + "_ad") + " AFTER DELETE ON " +
               quotedName(t) + when + "DELETE FROM sync_change_log WHERE table_name = " +
               tableText + " AND row_key = " + oldKey + "; " + insertLog + "VALUES (" +
               tableText + ", " + oldKey + ", " + oldGroup + "); END;";
        c.exec(QString::fromStdString(sql));
    }
}

bool isLogTrigger(std::string_view name)
{
    return name.starts_with(kTriggerVersion);
}

// The switch is a row in the store, not a variable, so it shares the fate of the transaction
// around it. A pause that is committed lasts until it is switched back or createSchema runs.
void setLogging(Connection &c, bool on)
{
    c.execute(QStringLiteral("UPDATE sync_change_state SET logging = ? WHERE id = 1"),
              {on ? 1 : 0});
}

// Reads SQLite's own counter, which deleting entries does not lower. After entries up to 12 are
// cleared, this still gives 12 while lastEntry gives 0.
qint64 sequence(Connection &c)
{
    return c.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = "
                                   "'sync_change_log'"))
        .toLongLong();
}

// MAX over an empty log is NULL, which toLongLong turns into 0.
qint64 lastEntry(Connection &c)
{
    return c.scalar(QStringLiteral("SELECT MAX(seq) FROM sync_change_log")).toLongLong();
}

// The bound is exclusive: with entries at 4 and 9 and since = 4, only the table of entry 9 is
// returned. Deleted rows count, since their entries remain.
QSet<QString> tablesChangedSince(Connection &c, qint64 since)
{
    QSet<QString> tables;
    Statement read(c, QStringLiteral("SELECT DISTINCT table_name FROM sync_change_log WHERE seq > ?"));
    read.bindAll({since});
    while (read.step())
        tables.insert(read.columnText(0));
    return tables;
}

// A table without entries is absent from the result rather than present with 0.
QHash<QString, qint64> latestChangeByTable(Connection &c)
{
    QHash<QString, qint64> latest;
    Statement read(c, QStringLiteral("SELECT table_name, MAX(seq) FROM sync_change_log GROUP BY "
                                     "table_name"));
    while (read.step())
        latest.insert(read.columnText(0), read.column(1).toLongLong());
    return latest;
}

// The mark is included. A row changed again while its exchange was under way has moved to a higher
// number, so its newer entry survives: with mark 10, a row rewritten at 11 is still pending.
void clearUpTo(Connection &c, qint64 mark)
{
    c.execute(QStringLiteral("DELETE FROM sync_change_log WHERE seq <= ?"), {mark});
}

// The counter goes on from where it was, so later entries still get higher numbers than the ones
// dropped here.
void clearAll(Connection &c)
{
    c.exec(QStringLiteral("DELETE FROM sync_change_log"));
}

namespace {
// For these settings an empty text means unknown; forgetting a value writes the empty text.
const QString kMasterSequence = QStringLiteral("sync_master_sequence");
// {"<user id>": sequence, ...}
const QString kChatSequences = QStringLiteral("sync_chat_sequences");
// {"<user id>": "<digest>", ...}
const QString kChatReceipts = QStringLiteral("sync_chat_receipts");

// A setting holding one JSON value per user.
Json perUserSetting(LocalDatabase &db, const QString &key)
{
    // Parsing is done without exceptions: broken text or a value that is not an object counts as
    // an empty object, so the users' values read as unknown instead of failing the exchange.
    const QString text = db.readSetting(key);
    if (text.isEmpty())
        return Json::object();
    Json object = Json::parse(text.toStdString(), nullptr, false);
    return object.is_object() ? object : Json::object();
}

// An object with no users left is stored as empty text, which perUserSetting reads back as an
// empty object. Invalid UTF-8 is replaced rather than raised.
void writePerUserSetting(LocalDatabase &db, const QString &key, const Json &object)
{
    db.writeSetting(key,
                    object.empty() ? QString()
                                   : QString::fromStdString(object.dump(
                                         -1, ' ', false, Json::error_handler_t::replace)));
}

// A store without the log table makes both callers do nothing.
bool isLoggedTable(Connection &c, std::string_view table)
{
    return std::find(kSyncTables.begin(), kSyncTables.end(), table) != kSyncTables.end() &&
           c.tableExists(QStringLiteral("sync_change_log"));
}

} // namespace

// Rows are returned by rowid because their keys are about to change while an UPDATE of the
// referencing column leaves the rowid alone. Call it before the re-pointing, while the column
// still holds the old id and the keys still match the log.
std::vector<qint64> loggedRowsReferencing(Connection &c, std::string_view table,
                                          std::string_view column, const QString &id)
{
    std::vector<qint64> rowids;
    if (!isLoggedTable(c, table))
        return rowids;
    const std::string key = keyExpression(table, "t");
    const std::string where = " FROM " + quotedName(table) + " t WHERE t." + quotedName(column) +
                              " = ? AND EXISTS (SELECT 1 FROM sync_change_log l WHERE "
                              "l.table_name = " + literal(table) + " AND l.row_key = " + key + ")";
    // The rowids are collected before the delete below: the same condition asks for a log entry,
    // so afterwards it would find no row.
    Statement rows(c, QString::fromStdString("SELECT t.rowid" + where));
    rows.bind(1, id);
    while (rows.step())
        rowids.push_back(rows.column(0).toLongLong());
    if (!rowids.empty())
        c.execute(QString::fromStdString("DELETE FROM sync_change_log WHERE table_name = " +
                                         literal(table) + " AND row_key IN (SELECT " + key +
                                         where + ")"),
                  {id});
    return rowids;
}

// Writes to the log directly, not through the triggers, so it works while logging is paused. A
// rowid whose row no longer exists selects nothing and leaves no entry.
void noteRowsAgain(Connection &c, std::string_view table, const std::vector<qint64> &rowids)
{
    if (rowids.empty() || !isLoggedTable(c, table))
        return;
    // A row's entry under its new key, if it had one, gives way to the new
    // one (a later sequence), as the triggers' delete-then-insert does.
    Statement note(c, QString::fromStdString(
                          "INSERT OR REPLACE INTO sync_change_log (table_name, row_key, group_key) "
                          "SELECT " + literal(table) + ", " + keyExpression(table, "t") + ", " +
                          groupExpression(table, "t") + " FROM " + quotedName(table) +
                          " t WHERE t.rowid = ?"));
    // One prepared statement serves all the rows; the reset makes it ready for the next rowid.
    for (const qint64 rowid : rowids) {
        note.bind(1, rowid);
        note.execute();
        note.reset();
    }
}

// Empty, unreadable or negative text gives nothing. 0 is a known position and not the same as
// unknown.
std::optional<qint64> masterSequence(LocalDatabase &db)
{
    bool ok = false;
    const qint64 value = db.readSetting(kMasterSequence).toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// A negative value would be read back as unknown.
void setMasterSequence(LocalDatabase &db, qint64 sequence)
{
    db.writeSetting(kMasterSequence, QString::number(sequence));
}

// The chat values go too, because they are positions in the same master's sequence and must not
// outlive it.
void forgetMasterSequence(LocalDatabase &db)
{
    db.writeSetting(kMasterSequence, QString());
    db.writeSetting(kChatSequences, QString());
    db.writeSetting(kChatReceipts, QString());
}

// Only a JSON integer of 0 or more is accepted; a number stored as a string counts as unknown.
std::optional<qint64> chatSequence(LocalDatabase &db, const QString &userId)
{
    const Json object = perUserSetting(db, kChatSequences);
    const auto found = object.find(userId.toStdString());
    if (found == object.end() || !found->is_number_integer() || found->get<qint64>() < 0)
        return std::nullopt;
    return found->get<qint64>();
}

// Reads the whole object, changes one user's value and writes it all back, so the other users'
// values are carried over.
void setChatSequence(LocalDatabase &db, const QString &userId, qint64 sequence)
{
    Json object = perUserSetting(db, kChatSequences);
    object[userId.toStdString()] = sequence;
    writePerUserSetting(db, kChatSequences, object);
}

// A setting is rewritten only if the user had a value in it.
void forgetChatSequence(LocalDatabase &db, const QString &userId)
{
    for (const QString &key : {kChatSequences, kChatReceipts}) {
        Json object = perUserSetting(db, key);
        if (object.erase(userId.toStdString()) > 0)
            writePerUserSetting(db, key, object);
    }
}

QString chatReceiptsDigest(LocalDatabase &db, const QString &userId)
{
    const Json object = perUserSetting(db, kChatReceipts);
    const auto found = object.find(userId.toStdString());
    if (found == object.end() || !found->is_string())
        return QString();
    return QString::fromStdString(found->get<std::string>());
}

// An empty digest removes the user's value, since chatReceiptsDigest returns an empty text for a
// missing one anyway.
void setChatReceiptsDigest(LocalDatabase &db, const QString &userId, const QString &digest)
{
    Json object = perUserSetting(db, kChatReceipts);
    if (digest.isEmpty())
        object.erase(userId.toStdString());
    else
        object[userId.toStdString()] = digest.toStdString();
    writePerUserSetting(db, kChatReceipts, object);
}

// The C++ twin of keyExpression: cells "a" and 7 give ["a",7], in compact form as SQLite's
// json_array writes it. A missing cell counts as null, so a row that lacks a key column still gets
// a key.
std::string keyText(std::string_view table, const Json &row)
{
    const QStringList keys = keyColumns(table);
    if (keys.size() == 1) {
        const auto cell = row.find(keys.first().toStdString());
        return cell == row.end() ? std::string() : cellText(*cell);
    }
    Json array = Json::array();
    for (const QString &key : keys) {
        const auto cell = row.find(key.toStdString());
        array.push_back(cell == row.end() ? Json(nullptr) : *cell);
    }
    return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The caller's query must name the table t. Each filter holds one placeholder and one text to
// bind, however many keys there are, so the number of keys never meets SQLite's limit on bound
// variables.
RowFilter keysFilter(std::string_view table, const std::set<std::string> &keys)
{
    RowFilter filter;
    const QStringList keyNames = keyColumns(table);
    if (keyNames.size() == 1) {
        filter.condition = "t." + quotedName(keyNames.first().toStdString()) +
                           " IN (SELECT value FROM json_each(?))";
        filter.texts.push_back(stringsArrayText(keys));
        return filter;
    }
    std::string columns;
    for (qsizetype k = 0; k < keyNames.size(); ++k) {
        if (k > 0)
            columns += ", ";
        columns += "t." + quotedName(keyNames.at(k).toStdString());
    }
    // Each key is itself a JSON array, so it is parsed and nested rather than quoted: the bound
    // text is [["a",7],["b",8]], and json_each yields each inner array as the text that json_array
    // gives for the row. The keys must therefore be valid JSON here.
    filter.condition = "json_array(" + columns + ") IN (SELECT value FROM json_each(?))";
    Json array = Json::array();
    for (const std::string &key : keys)
        array.push_back(Json::parse(key, nullptr, false));
    filter.texts.push_back(array.dump(-1, ' ', false, Json::error_handler_t::replace));
    return filter;
}

// With one key column, abc becomes "abc" with its quotes; ["a",7] becomes "a", the separator, then
// 7. JSON escapes control characters, so 0x1f cannot appear inside a cell's text. A composite key
// that is not an array gives an empty text.
std::string guardKey(std::string_view table, const std::string &key)
{
    if (keyColumns(table).size() == 1)
        return Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
    const Json cells = Json::parse(key, nullptr, false);
    std::string out;
    if (!cells.is_array())
        return out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += '\x1f';
        out += cells[i].dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return out;
}

// Compares each row the master sent with the local row of the same key and touches those that
// differ. The entries come from the update triggers, so logging must be on again by the time this
// runs.
void noteRowsApart(Connection &c, const Json &tables)
{
    if (!tables.is_object())
        return;
    for (auto list = tables.begin(); list != tables.end(); ++list) {
        const std::string &name = list.key();
        // Names outside the synced tables are skipped here, before the name is put into any SQL
        // text.
        const int index = syncTableIndex(QString::fromStdString(name));
        if (index < 0 || !list->is_array() || list->empty())
            continue;
        std::map<std::string, quint64> incoming;
        std::set<std::string> keys;
        for (const Json &row : *list) {
            if (!row.is_object())
                continue;
            const std::string key = keyText(name, row);
            // If the list holds the same key twice, the last row's hash is the one compared.
            incoming[key] = copydigest::rowHash(name, row);
            keys.insert(key);
        }
        if (keys.empty())
            continue;
        std::set<std::string> apart;
        std::string scratch;
        // Reads the local rows with those keys, so a master row that has no local counterpart is
        // never visited and gets no entry. The scratch text is cleared after each row, so it does
        // not grow with the table.
        SnapshotExport::encodeConnectionTableRows(
            c, size_t(index), keysFilter(name, keys), scratch, [&](const EncodedSnapshotRow &row) {
                const Json local = Json::parse(row.text, nullptr, false);
                const std::string key = keyText(name, local);
                const auto master = incoming.find(key);
                if (master != incoming.end() && master->second != copydigest::rowHash(name, local))
                    apart.insert(key);
                scratch.clear();
            });
        if (apart.empty())
            continue;
        // A write that changes nothing but leaves the row's entry.
        const QString column = keyColumns(name).first();
        const RowFilter filter = keysFilter(name, apart);
        QVariantList args;
        for (const std::string &text : filter.texts)
            args.append(QString::fromStdString(text));
        // SQLite fires AFTER UPDATE even when the value stays the same. Old and new keys are equal
        // here, so the trigger leaves one fresh entry per row.
        c.execute(QStringLiteral("UPDATE \"%1\" AS t SET \"%2\" = \"%2\" WHERE %3")
                      .arg(QString::fromStdString(name), column,
                           QString::fromStdString(filter.condition)),
                  args);
    }
}

// One key set per synced table from the start, so an index found by syncTableIndex is always in
// range.
Selection::Selection()
    : m_keys(kSyncTables.size())
{}

bool Selection::empty() const
{
    for (const auto &keys : m_keys) {
        if (!keys.empty())
            return false;
    }
    return m_groups.empty();
}

// Collects the row's key and, where groups are involved, the whole group. An entry of
// daily_program_entries with group 7 also marks programme 7, so its row and all its entries,
// absences and extraordinary groups are sent.
void Selection::addEntry(std::string_view table, const std::string &key, const std::string *group)
{
    if (table != m_lastTable) {
        m_lastTable = table;
        m_lastIndex = syncTableIndex(QString::fromLatin1(table.data(), qsizetype(table.size())));
    }
    // An entry for a table that is not synced is ignored.
    const int index = m_lastIndex;
    if (index < 0)
        return;
    m_keys[size_t(index)].insert(key);
    // A member without a group is sent by its own key alone; a parent marks its own id as a group.
    if (const Group *parent = groupOfChild(table)) {
        if (group && !group->empty())
            m_groups[std::string(parent->parent)].insert(*group);
    } else if (isParent(table) && !key.empty()) {
        m_groups[std::string(table)].insert(key);
    }
}

// The group stays empty for a row outside any group, or when the member lacks the column, and
// addEntry ignores an empty group.
void Selection::addRow(std::string_view table, const Json &row)
{
    if (!row.is_object())
        return;
    std::string group;
    if (const Group *parent = groupOfChild(table)) {
        const auto cell = row.find(std::string(parent->column));
        if (cell != row.end())
            group = cellText(*cell);
    }
    addEntry(table, keyText(table, row), &group);
}

// The range leaves out since and takes in upTo, so calls for 0 to 10 and 10 to 20 do not read an
// entry twice. Entries are added to what the selection already holds.
void Selection::addChangedSince(Connection &c, qint64 since, qint64 upTo)
{
    // Read as the UTF-8 the log holds: an old sequence has tens of thousands
    // of entries after it.
    const char *text = "SELECT table_name, row_key, group_key FROM sync_change_log "
                       "WHERE seq > ? AND seq <= ?";
    sqlite3_stmt *read = nullptr;
    if (sqlite3_prepare_v2(c.handle(), text, -1, &read, nullptr) != SQLITE_OK) {
        sqlite3_finalize(read);
        c.raise(sqlite3_errcode(c.handle()));
    }
    // Finalizes the statement on every way out, including an exception from the loop.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> held(read, &sqlite3_finalize);
    sqlite3_bind_int64(read, 1, since);
    sqlite3_bind_int64(read, 2, upTo);
    // The text is asked for before its length, so the length is that of the UTF-8 form. The view
    // lasts only until the next step, which is why the loop copies it into strings.
    const auto cell = [read](int index) {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(read, index));
        return std::string_view(bytes ? bytes : "", size_t(sqlite3_column_bytes(read, index)));
    };
    std::string table, key, group;
    for (;;) {
        const int rc = sqlite3_step(read);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            c.raise(rc);
        if (cell(0) != table)
            table = cell(0);
        key = cell(1);
        // A NULL group is passed on as a null pointer, so the previous entry's group, still in the
        // string, is not reused.
        const bool hasGroup = sqlite3_column_type(read, 2) != SQLITE_NULL;
        if (hasGroup)
            group = cell(2);
        addEntry(table, key, hasGroup ? &group : nullptr);
    }
}

qint64 Selection::encodeTables(Connection &c, std::string &out,
                               const EncodedRowVisitor &visit) const
{
    // Room for the rows at up to a kilobyte each, and for a head in front, so
    // that the text is not copied again and again as it grows (room never
    // written takes no memory).
    size_t keyCount = 0;
    for (const auto &keys : m_keys)
        keyCount += keys.size();
    // For 100 keys this makes room for 102400 + 4096 bytes more. Members sent because of their
    // group are not counted, so the text may still grow beyond it.
    out.reserve(out.size() + keyCount * 1024 + 4096);
    return encodeTablesOnto(c, out, visit);
}

qint64 Selection::encodeTables(Connection &c, size_t batchBytes,
                               const std::function<void(std::string_view)> &batch) const
{
    std::string run;
    // The spare 64 KiB is for the row that crosses the limit, as a run is handed on only after
    // that row is complete.
    run.reserve(batchBytes + 64 * 1024);
    // The view given to batch points into the run, which is cleared right after, so batch must use
    // or copy the text before it returns.
    const auto handOn = [&] {
        if (run.empty())
            return;
        batch(run);
        run.clear();
    };
    // A row's text is whole once it is visited: the run ends after it.
    const qint64 written = encodeTablesOnto(c, run, [&](const EncodedSnapshotRow &) {
        // With batchBytes at 1000 and rows of about 400 bytes, a run goes out after the third row.
        if (run.size() >= batchBytes)
            handOn();
    });
    // Hands on what is left, at least the closing brace, so an empty selection still yields {}.
    handOn();
    return written;
}

// For each table, builds one condition from the selected keys and the selected groups. As both sit
// in a single WHERE joined by OR, a row that matches both is written once.
qint64 Selection::encodeTablesOnto(Connection &c, std::string &out,
                                   const EncodedRowVisitor &visit) const
{
    // Encoding needs only the connection; SnapshotExport reaches it through
    // the store, so the filter's rows are read here with the same encoder.
    qint64 written = 0;
    out.push_back('{');
    bool first = true;
    const auto idsText = [](const std::set<std::string> &ids) { return stringsArrayText(ids); };
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        const std::string_view table = kSyncTables[i];
        const std::set<std::string> &keys = m_keys[i];
        RowFilter filter;
        std::vector<std::string> conditions;
        // A parent's keys with the groups it carries whole (a copy only then).
        std::set<std::string> withGroups;
        // A parent's ids are its own keys plus its groups' ids, so the parent row goes along even
        // if only one of its members changed.
        const std::set<std::string> *ids = &keys;
        if (isParent(table)) {
            const auto held = m_groups.find(table);
            if (held != m_groups.end()) {
                withGroups = keys;
                withGroups.insert(held->second.begin(), held->second.end());
                ids = &withGroups;
            }
        }
        bool groupTable = false;
        // Conditions and texts are added in step, one text per placeholder; this order is the
        // order of binding and must stay the same in both lists.
        if (!ids->empty()) {
            RowFilter byKey = keysFilter(table, *ids);
            conditions.push_back(byKey.condition);
            filter.texts.push_back(byKey.texts.front());
        }
        if (isParent(table) && m_groups.count(table))
            groupTable = true;
        // A member table is included as soon as its parent has a group to send, even when none of
        // its own rows changed or are left. Its empty list is then written too.
        if (const Group *group = groupOfChild(table)) {
            const auto held = m_groups.find(group->parent);
            if (held != m_groups.end() && !held->second.empty()) {
                conditions.push_back("t." + quotedName(group->column) +
                                     " IN (SELECT value FROM json_each(?))");
                filter.texts.push_back(idsText(held->second));
                groupTable = true;
            }
        }
        if (conditions.empty() && !groupTable)
            continue;
        for (size_t k = 0; k < conditions.size(); ++k)
            filter.condition += (k > 0 ? " OR " : "") + conditions[k];
        if (filter.condition.empty())
            filter.condition = "0";
        if (!first)
            out.push_back(',');
        first = false;
        SnapshotExport::appendStringText(out, table);
        out.push_back(':');
        // The number i is the table's position in kSyncTables, which the encoder takes in place of
        // a name.
        written += SnapshotExport::encodeConnectionTableRows(c, i, filter, out, visit);
    }
    out.push_back('}');
    return written;
}

// Gives, for example, {"crews":["3","8"]}, with ids as texts. It tells the reader which groups are
// complete, so a member missing from the tables can be told from one that was merely not sent.
Json Selection::groupsObject() const
{
    Json object = Json::object();
    for (const auto &[parent, ids] : m_groups) {
        if (ids.empty())
            continue;
        Json array = Json::array();
        for (const std::string &id : ids)
            array.push_back(id);
        object[parent] = std::move(array);
    }
    return object;
}

// A snapshot without a groups object counts as a whole copy.
PartialGroups partialGroups(const Json &snapshot)
{
    PartialGroups result;
    if (!snapshot.is_object())
        return result;
    const auto found = snapshot.find("groups");
    if (found == snapshot.end() || !found->is_object())
        return result;
    // Set even when the groups object is empty: its presence is what marks the copy as partial.
    result.partial = true;
    // Each child table gets its column, with an empty id list if its parent is not named.
    // {"daily_programs":["7"]} gives id 7 to all three of that parent's child tables.
    for (const Group &group : groups()) {
        const auto ids = found->find(std::string(group.parent));
        auto &entry = result.byChild[std::string(group.child)];
        entry.first = std::string(group.column);
        if (ids == found->end() || !ids->is_array())
            continue;
        // An id that arrives as a number is turned into the same text as its string form.
        for (const Json &id : *ids)
            entry.second.push_back(cellText(id));
    }
    return result;
}

} // namespace changelog
