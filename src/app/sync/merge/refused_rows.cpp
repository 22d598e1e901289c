/*
 * Remembers, in the table sync_refused_rows, which of the master's rows a merge left unstored, and
 * corrects this node's table digests for them. While the merge runs, NotTaken::note turns each row
 * passed over into a key and a digest; settle then compares those with what the store holds and
 * rewrites the entries. Later, digestTables computes the plain digests and countAsTheMasterHolds
 * adjusts them from the entries whose local state has not moved. nameInHistory reports new entries
 * once, through takeUnnamed and the named flag. The table is the only state these steps share, and
 * the public functions treat its absence as having no entries.
 */
#include "sync/merge/refused_rows.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/sqlite.h"
#include "sync/merge/change_log.h"
#include "sync/merge/merge_support.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace refusedrows {

namespace {

using Json = nlohmann::ordered_json;

// Used for the existence checks only: the SQL texts below spell the name out, so a rename must
// change both.
const QString kTable = QStringLiteral("sync_refused_rows");

// SQLite integers are signed 64-bit, so a digest is kept by its bit pattern: 0xFFFFFFFFFFFFFFFF is
// stored as -1, and hashOf turns -1 back into the same digest. Order is not kept, so the stored
// columns serve for equality, not for ranges.
qint64 stored(quint64 hash)
{
    return qint64(hash);
}

quint64 hashOf(const QVariant &value)
{
    return quint64(value.toLongLong());
}

// The length is passed because a string_view need not end in a null character.
QString tableName(std::string_view table)
{
    return QString::fromLatin1(table.data(), qsizetype(table.size()));
}

// The key text of a row read by the snapshot encoding, as changelog::keyText
// gives it for the same row as an object.
std::string keyOf(std::string_view table, const QStringList &keys, const EncodedSnapshotRow &row)
{
    Json cells = Json::object();
    for (size_t k = 0; k < row.columns.size(); ++k) {
        if (!keys.contains(QString::fromStdString(row.columns[k])))
            continue;
        // With exceptions off, a cell that does not parse becomes a discarded value instead of
        // throwing out of the row callback.
        cells[row.columns[k]] = Json::parse(row.cells[k], nullptr, false);
    }
    return changelog::keyText(table, cells);
}

// The digests of what this node holds under the given keys of a table, by key.
std::unordered_map<std::string, quint64> heldRows(Connection &c, std::string_view table,
                                                  const std::set<std::string> &keys)
{
    std::unordered_map<std::string, quint64> held;
    const int index = syncTableIndex(tableName(table));
    // A table that is not synced yields an empty map, which callers cannot tell from holding
    // nothing under these keys.
    if (index < 0 || keys.empty())
        return held;
    const QStringList &keyColumns = syncmerge::mergeKeyColumns(tableName(table));
    std::string scratch;
    SnapshotExport::encodeConnectionTableRows(c, size_t(index), changelog::keysFilter(table, keys),
                                              scratch, [&](const EncodedSnapshotRow &row) {
                                                  // Key and digest are taken inside the callback,
                                                  // before the scratch text is cleared for the next
                                                  // row.
                                                  held[keyOf(table, keyColumns, row)] =
                                                      copydigest::rowHash(table, row);
                                                  scratch.clear();
                                              });
    return held;
}

// One stored entry in memory. An empty local means nothing was held under the key, which is not
// the same as a digest of 0: the two are counted differently in countAsTheMasterHolds.
struct Kept
{
    quint64 master = 0;
    std::optional<quint64> local;
    bool named = false;
};

// The entries of a table, by key (only the given keys when `keys` is set).
std::map<std::string, Kept> entriesOf(Connection &c, const std::string &table,
                                      const std::set<std::string> *keys = nullptr)
{
    std::map<std::string, Kept> entries;
    QString sql = QStringLiteral("SELECT row_key, master_hash, local_hash, named FROM "
                                 "sync_refused_rows WHERE table_name = ?");
    QVariantList args{QString::fromStdString(table)};
    // A null set reads the whole table, while an empty one becomes "[]" and matches nothing. The
    // keys travel as one JSON parameter, so their number never meets SQLite's limit on bound
    // parameters.
    if (keys) {
        Json list = Json::array();
        for (const std::string &key : *keys)
            list.push_back(key);
        sql += QStringLiteral(" AND row_key IN (SELECT value FROM json_each(?))");
        // The replace handler keeps a key with invalid UTF-8 from throwing here, which the default
        // handler would do.
        args.append(
            QString::fromStdString(list.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
    Statement s(c, sql);
    s.bindAll(args);
    while (s.step()) {
        Kept kept;
        kept.master = hashOf(s.column(1));
        if (!syncmerge::isNullValue(s.column(2)))
            kept.local = hashOf(s.column(2));
        kept.named = s.column(3).toLongLong() != 0;
        entries.emplace(s.column(0).toString().toStdString(), kept);
    }
    return entries;
}

// The names are collected before returning, so settle can delete entries while it walks the list.
std::vector<std::string> tablesWithEntries(Connection &c)
{
    std::vector<std::string> tables;
    Statement s(c, QStringLiteral("SELECT DISTINCT table_name FROM sync_refused_rows"));
    while (s.step())
        tables.push_back(s.column(0).toString().toStdString());
    return tables;
}

} // namespace

void createSchema(Connection &c)
{
    // master_hash: copydigest::rowHash of the master's row; local_hash: that
    // of what this node held under the key when it refused it (NULL: nothing).
    c.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS sync_refused_rows ("
                          "  table_name TEXT NOT NULL,"
                          "  row_key TEXT NOT NULL,"
                          "  master_hash INTEGER NOT NULL,"
                          "  local_hash INTEGER,"
                          "  named INTEGER NOT NULL DEFAULT 0,"
                          "  refused_at TEXT NOT NULL,"
                          "  PRIMARY KEY (table_name, row_key)) WITHOUT ROWID;"));
    // Partial index: it holds just the entries still to be named, which is what takeUnnamed and
    // nameInHistory search for.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sync_refused_unnamed "
                          "ON sync_refused_rows(table_name) WHERE named = 0;"));
}

void NotTaken::note(std::string_view table, const Json &row)
{
    if (!row.is_object())
        return;
    // A row without its whole key is not a row of any table.
    for (const QString &column : syncmerge::mergeKeyColumns(tableName(table))) {
        const auto cell = row.find(column.toStdString());
        if (cell == row.end() || cell->is_null())
            return;
    }
    // Key and digest are computed now, so the entry does not depend on the row object afterwards.
    m_rows.push_back(
        {std::string(table), changelog::keyText(table, row), copydigest::rowHash(table, row)});
}

// Works in three steps: moves the earlier entries this copy speaks for into memory and deletes
// them, reads what the store holds now under the keys not taken, and inserts those that differ
// from the master. It must run after the merge's writes, or local_hash would describe a state that
// is about to change.
qint64 settle(Connection &c, const Json &tables, const NotTaken &notTaken, bool whole)
{
    if (!tables.is_object() || !c.tableExists(kTable))
        return 0;
    // Only this node's bookkeeping: the merge's commit counts for what else
    // it wrote.
    BookkeepingWrite bookkeeping(c);

    // What was kept for the rows this copy speaks for: a row refused again as
    // the master held it before stays named.
    std::map<std::pair<std::string, std::string>, Kept> before;
    if (whole) {
        for (const std::string &table : tablesWithEntries(c)) {
            for (auto &[key, kept] : entriesOf(c, table))
                before.emplace(std::make_pair(table, key), kept);
        }
        if (!before.empty())
            c.exec(QStringLiteral("DELETE FROM sync_refused_rows"));
    } else {
        // Starts from the tables that have entries, so the keys of a carried table without any are
        // not computed.
        for (const std::string &table : tablesWithEntries(c)) {
            const auto list = tables.find(table);
            if (list == tables.end() || !list->is_array() || list->empty())
                continue;
            std::set<std::string> carried;
            for (const Json &row : *list) {
                if (row.is_object())
                    carried.insert(changelog::keyText(table, row));
            }
            const std::map<std::string, Kept> entries = entriesOf(c, table, &carried);
            if (entries.empty())
                continue;
            Statement drop(c, QStringLiteral("DELETE FROM sync_refused_rows WHERE table_name = ? "
                                             "AND row_key = ?"));
            for (const auto &[key, kept] : entries) {
                // Remembered before the deletion, since the named flag and the old master digest
                // survive only here.
                before.emplace(std::make_pair(table, key), kept);
                drop.reset();
                drop.bindAll({QString::fromStdString(table), QString::fromStdString(key)});
                drop.execute();
            }
        }
    }
    // This return comes after the deletions on purpose: a copy whose rows were all taken must
    // still clear the old entries.
    if (notTaken.empty())
        return 0;

    // The rows not taken, by table and key (a key carried twice: its last row).
    std::map<std::string, std::map<std::string, quint64>> byTable;
    for (const NotTaken::Entry &row : notTaken.rows())
        byTable[row.table][row.key] = row.master;
    Statement keep(c, QStringLiteral("INSERT OR REPLACE INTO sync_refused_rows (table_name, "
                                     "row_key, master_hash, local_hash, named, refused_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?)"));
    const QString now = LocalDatabase::now();
    qint64 anew = 0;
    for (const auto &[table, rows] : byTable) {
        std::set<std::string> keys;
        for (const auto &row : rows)
            keys.insert(row.first);
        const std::unordered_map<std::string, quint64> held = heldRows(c, table, keys);
        for (const auto &[key, master] : rows) {
            const auto local = held.find(key);
            // Held as the master holds it: passed over, not refused.
            if (local != held.end() && local->second == master)
                continue;
            const auto earlier = before.find(std::make_pair(table, key));
            // Say the earlier entry has master digest 500 and is named. Refused again at 500, the
            // row stays named and is not counted; arriving at 700, it counts as anew and is stored
            // unnamed, so the history will mention it again.
            const bool again = earlier != before.end() && earlier->second.master == master;
            const bool named = again && earlier->second.named;
            if (!again)
                ++anew;
            keep.reset();
            keep.bindAll({QString::fromStdString(table), QString::fromStdString(key),
                          stored(master),
                          local == held.end() ? QVariant() : QVariant(stored(local->second)),
                          named ? 1 : 0, now});
            keep.execute();
        }
    }
    return anew;
}

// Changes the digests in place and must be applied once to freshly read ones: a second pass would
// add the same corrections again.
void countAsTheMasterHolds(Connection &c, std::vector<copydigest::TableDigest> &digests,
                           const std::vector<bool> &only)
{
    if (!c.tableExists(kTable))
        return;
    for (const std::string &table : tablesWithEntries(c)) {
        const int index = syncTableIndex(QString::fromStdString(table));
        // Both vectors are indexed by synced-table position; an entry whose table is unknown or
        // beyond either of them is skipped.
        if (index < 0 || size_t(index) >= digests.size() || size_t(index) >= only.size() ||
            !only[size_t(index)])
            continue;
        const std::map<std::string, Kept> entries = entriesOf(c, table);
        std::set<std::string> keys;
        for (const auto &entry : entries)
            keys.insert(entry.first);
        const std::unordered_map<std::string, quint64> held = heldRows(c, table, keys);
        copydigest::TableDigest &digest = digests[size_t(index)];
        for (const auto &[key, kept] : entries) {
            const auto local = held.find(key);
            // Counted only while this node holds what it held when it refused
            // the row: anything else here is a difference of its own.
            if (kept.local) {
                if (local == held.end() || local->second != *kept.local)
                    continue;
                // The local row is already in the sum and the row count, so its digest is only
                // exchanged. With sum 100, local 30 and master 50 the sum becomes 120; with master
                // 10 the unsigned difference wraps and the sum still ends at 80.
                digest.sum += kept.master - local->second;
            } else {
                if (local != held.end())
                    continue;
                // Nothing is stored under the key, so the row is missing from both figures: a
                // table of 4 rows is reported as 5.
                digest.sum += kept.master;
                ++digest.rows;
            }
        }
    }
}

std::vector<copydigest::TableDigest> digestTables(Connection &c, const std::vector<bool> &only)
{
    // The digests and the held rows must come from the same state; a write between the two reads
    // could correct a sum that no longer contains the row.
    ReadTransaction read(c);
    std::vector<copydigest::TableDigest> digests = copydigest::digestTables(c, &only);
    countAsTheMasterHolds(c, digests, only);
    read.finish();
    return digests;
}

QString takeUnnamed(Connection &c)
{
    if (!c.tableExists(kTable))
        return QString();
    std::vector<std::pair<int, QString>> parts;
    Statement s(c, QStringLiteral("SELECT table_name, COUNT(*) FROM sync_refused_rows "
                                  "WHERE named = 0 GROUP BY table_name"));
    while (s.step()) {
        const QString table = s.column(0).toString();
        parts.emplace_back(
            syncTableIndex(table),
            QStringLiteral("%1 EN %2").arg(s.column(1).toLongLong()).arg(table.toUpper()));
    }
    if (parts.empty())
        return QString();
    // Sorts by synced-table position, then by text, so the message does not depend on the grouping
    // order. A part reads like "3 EN CREWS".
    std::sort(parts.begin(), parts.end());
    QStringList named;
    for (const auto &part : parts)
        named.append(part.second);
    // Runs after the counting, because it empties the very set the query above selects.
    c.exec(QStringLiteral("UPDATE sync_refused_rows SET named = 1 WHERE named = 0"));
    return QStringLiteral("ESTE EQUIPO RECHAZÓ FILAS DEL SERVIDOR QUE NO CUMPLEN SUS REGLAS: %1. "
                          "NO SE GUARDAN EN LA COPIA LOCAL Y LA COMPARACIÓN CON EL SERVIDOR YA "
                          "NO LAS CUENTA COMO DIFERENCIA.")
        .arg(named.join(QStringLiteral(", ")));
}

void nameInHistory(LocalDatabase &db, const QString &peer)
{
    Connection &c = db.db();
    // Checked before any transaction is opened, so the usual case of nothing to name writes
    // nothing.
    if (!c.tableExists(kTable) ||
        c.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sync_refused_rows "
                                "WHERE named = 0)"))
                .toLongLong() == 0)
        return;
    // No synced row depends on the history or on this bookkeeping.
    BookkeepingWrite bookkeeping(c);
    Transaction tx(c);
    // The flags and the history row are committed together, so entries are not marked as named
    // without their history row. The text is tested again because the check above ran outside this
    // transaction.
    const QString text = takeUnnamed(c);
    if (!text.isEmpty())
        db.nodeSettings().addSyncHistory(QStringLiteral("BIDIRECTIONAL"), text, peer,
                                         QStringLiteral("OK"));
    tx.commit();
}

qint64 count(Connection &c)
{
    if (!c.tableExists(kTable))
        return 0;
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_refused_rows")).toLongLong();
}

} // namespace refusedrows
