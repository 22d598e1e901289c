/*
 * Keeps edits made on this node while an exchange with the master is under way from being
 * overwritten or marked as sent. A digest of each row sent is stored under its merge key. When the
 * master's answer arrives, the local rows are encoded again and compared with those digests, and
 * the answer is rewritten so that changed or deleted local rows win. The confirmation then sets
 * back to PENDING whatever came after the export. The order is remember, protect, merge, confirm,
 * release, because the later steps read the digests, rowid marks and changed keys left by the
 * earlier ones.
 */
#include "services/sync/local_edit_guard.h"

#include "data/local_database.h"
#include "data/sqlite.h"
#include "services/sync/sync_client_backend.h"
#include "services/sync/sync_tables.h"

#include <functional>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// The digest of a row's JSON text; the encoder's text of a row is the same
// bytes as its dump(), so both give the same digest.
size_t digest(std::string_view rowText)
{
    // std::hash promises equal results only within one run of the program, so a digest may be
    // compared in memory but not stored.
    return std::hash<std::string_view>{}(rowText);
}

size_t digest(const Json &row)
{
    // The explicit view picks the other overload, since a std::string converts to Json as well.
    // The dumped text lives until the call returns.
    return digest(std::string_view(row.dump()));
}

// The five entity tables whose sync_status the confirmation touches.
const char *const kStatusTables[] = {"companies", "branches", "users", "work_orders",
                                     "warehouse_requests"};

} // namespace

// The backend is borrowed, not owned, and has to stay alive until release() drops the pointer.
LocalEditGuard::LocalEditGuard(SyncClientBackend &backend)
    : m_backend(&backend)
{}

// Builds from encoded cells the same key that rowKey builds from a Json object; the two must agree
// byte for byte, or protect would match no master row with its local one.
QString LocalEditGuard::encodedRowKey(const EncodedSnapshotRow &row)
{
    // Column positions are looked up at a table's first row and reused, so the rows of one table
    // must keep one column order for as long as the cache lives.
    auto cells = m_keyCells.find(row.tableIndex);
    if (cells == m_keyCells.end()) {
        QList<int> indexes;
        const QString table = syncTableNames().at(int(row.tableIndex));
        for (const QString &column : SyncClientBackend::mergeKeyColumns(table)) {
            const std::string name = column.toStdString();
            int found = -1;
            for (size_t i = 0; i < row.columns.size(); ++i) {
                if (row.columns[i] == name) {
                    found = int(i);
                    break;
                }
            }
            // A key column the row lacks is stored as -1 and written below as null, as rowKey
            // does.
            indexes.append(found);
        }
        cells = m_keyCells.insert(row.tableIndex, indexes);
    }
    QString key;
    bool first = true;
    for (int index : *cells) {
        // Control characters are escaped inside JSON text, so 0x1f cannot occur in a cell and the
        // joined key is unambiguous. Cells "a" and 7 give "a", the separator, then 7, with the
        // quotes kept.
        if (!first)
            key += QChar(0x1f);
        first = false;
        if (index < 0) {
            key += QStringLiteral("null");
        } else {
            const std::string_view cell = row.cells[size_t(index)];
            key += QString::fromUtf8(cell.data(), qsizetype(cell.size()));
        }
    }
    return key;
}

void LocalEditGuard::startRemembering()
{
    // Read before anything of the snapshot is read (see committedWriteCount).
    const quint64 writes = committedWriteCount();
    m_sent.clear();
    m_changed.clear();
    readMarks();
    // The write count is kept only in WAL mode. Otherwise the value stays empty and protect
    // compares the rows each time. As the count was taken first, a commit just before the snapshot
    // read costs at most a needless comparison.
    m_writesAtExport.reset();
    if (m_backend->store()
            .db()
            .scalar(QStringLiteral("PRAGMA journal_mode"))
            .toString()
            .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        m_writesAtExport = writes;
}

void LocalEditGuard::rememberRow(const EncodedSnapshotRow &row)
{
    // A second row with the same key replaces the digest of the first.
    m_sent[syncTableNames().at(int(row.tableIndex))].insert(encodedRowKey(row), digest(row.text));
}

// Notes the highest rowid of both tables, or 0 for an empty one. With a mark of 40,
// markSyncCompleted treats rows 41 and up as written after the export.
void LocalEditGuard::readMarks()
{
    Connection &c = m_backend->store().db();
    m_queueMark =
        c.scalar(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM sync_queue")).toLongLong();
    m_auditMark =
        c.scalar(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM audit_logs")).toLongLong();
}

QString LocalEditGuard::rowKey(const QString &table, const Json &row)
{
    QString key;
    for (const QString &column : SyncClientBackend::mergeKeyColumns(table)) {
        const auto found = row.find(column.toStdString());
        // dump() never returns an empty text, so the key is empty only before the first column.
        if (!key.isEmpty())
            key += QChar(0x1f);
        key += found == row.end() ? QStringLiteral("null") : QString::fromStdString(found->dump());
    }
    return key;
}

// Does the work of startRemembering and rememberRow for a snapshot already built as Json.
void LocalEditGuard::remember(const Json &sentSnapshot)
{
    m_sent.clear();
    m_changed.clear();
    // No write count belongs to a ready-made snapshot, so protect cannot take its shortcut and
    // compares the rows.
    m_writesAtExport.reset();
    const auto tables = sentSnapshot.find("tables");
    if (tables != sentSnapshot.end() && tables->is_object()) {
        for (auto it = tables->begin(); it != tables->end(); ++it) {
            if (!it.value().is_array())
                continue;
            const QString table = QString::fromStdString(it.key());
            QHash<QString, size_t> &rows = m_sent[table];
            rows.reserve(qsizetype(it.value().size()));
            for (const Json &row : it.value()) {
                if (row.is_object())
                    rows.insert(rowKey(table, row), digest(row));
            }
        }
    }
    readMarks();
}

// Rewrites the master's answer in place before the merge and returns how many rows were decided in
// favour of the local side, deletions included.
int LocalEditGuard::protect(Json &canonical)
{
    // Cleared before the early returns, so that after one of them changedLocally reports no
    // change.
    m_changed.clear();
    m_masterAuditIds.clear();
    auto tables = canonical.find("tables");
    if (tables == canonical.end() || !tables->is_object())
        return 0;
    // Collected ahead of the shortcut below, because markSyncCompleted needs these ids even when
    // nothing changed locally.
    if (const auto audit = tables->find("audit_logs");
        audit != tables->end() && audit->is_array()) {
        for (const Json &row : *audit) {
            if (row.is_object() && row.contains("id") && row["id"].is_string())
                m_masterAuditIds.insert(QString::fromStdString(row["id"].get<std::string>()));
        }
    }

    // Nothing committed since the snapshot was read: every local row is as
    // it was sent. (Called under the merge's write lock, so nothing commits
    // until the merge has.)
    if (m_writesAtExport && *m_writesAtExport == committedWriteCount())
        return 0;

    // What changed locally since the snapshot was sent: the local rows are
    // encoded again and compared by digest; only changed rows become objects.
    QHash<QString, QHash<QString, Json>> changedRows; // table -> key -> local row
    QHash<QString, QSet<QString>> removed;            // table -> keys gone locally
    QHash<QString, QSet<QString>> seen;               // table -> keys present locally
    std::string text;
    SnapshotExport(m_backend->store()).encodeSyncSnapshot(text, [&](const EncodedSnapshotRow &row) {
        const QString &table = syncTableNames().at(int(row.tableIndex));
        const QString key = encodedRowKey(row);
        // Unchanged rows are noted too: a sent key missing from this set is taken below for a
        // local deletion.
        seen[table].insert(key);
        const auto sentTable = m_sent.constFind(table);
        if (sentTable != m_sent.cend()) {
            const auto before = sentTable->constFind(key);
            if (before != sentTable->cend() && *before == digest(row.text))
                return;
        }
        // Reached by rows whose digest differs and by rows that were not sent at all, such as ones
        // created since.
        changedRows[table].insert(key, Json::parse(row.text));
        m_changed[table].insert(key);
    });
    // clear() alone would keep the buffer's capacity, and the rewriting below needs memory of its
    // own.
    text.clear();
    text.shrink_to_fit();
    for (auto table = m_sent.cbegin(); table != m_sent.cend(); ++table) {
        const QSet<QString> present = seen.value(table.key());
        for (auto before = table->cbegin(); before != table->cend(); ++before) {
            if (!present.contains(before.key())) {
                removed[table.key()].insert(before.key());
                m_changed[table.key()].insert(before.key());
            }
        }
    }
    if (m_changed.isEmpty())
        return 0;

    int kept = 0;
    for (auto tableIt = m_changed.cbegin(); tableIt != m_changed.cend(); ++tableIt) {
        const QString &table = tableIt.key();
        const bool fileTable = SyncClientBackend::tableHasFileColumns(table);
        QHash<QString, Json> local = changedRows.value(table);
        const QSet<QString> gone = removed.value(table);
        // Indexing adds a null entry for a table the answer lacks; it becomes an empty array
        // below, so local rows can still be put in.
        Json &rows = (*tables)[table.toStdString()];
        if (!rows.is_array()) {
            if (!rows.is_null())
                continue; // a table the merge skips anyway
            rows = Json::array();
        }
        Json kept_rows = Json::array();
        // Example: A and B changed here, C was deleted here, and the master sends A, C, D. The
        // result is the local A, then D, then B, and kept is 3. In a file table only D remains and
        // kept is 2.
        for (Json &row : rows) {
            if (!row.is_object()) {
                kept_rows.push_back(std::move(row));
                continue;
            }
            const QString key = rowKey(table, row);
            // Leaving the row out keeps the merge from bringing back what was deleted here.
            if (gone.contains(key)) {
                ++kept;
                continue;
            }
            const auto mine = local.find(key);
            if (mine == local.end()) {
                kept_rows.push_back(std::move(row));
                continue;
            }
            // In a table with file columns the master's row is dropped without a substitute, so
            // the merge gets no row for that key.
            if (!fileTable)
                kept_rows.push_back(*mine);
            // Whatever is left in local after this loop is unknown to the master; without the
            // erase, the loop below would add this row a second time.
            local.erase(mine);
            ++kept;
        }
        // Local rows the master does not hold: put them in so that a table the
        // canonical merge empties and refills keeps them.
        if (!fileTable) {
            for (auto mine = local.cbegin(); mine != local.cend(); ++mine) {
                kept_rows.push_back(mine.value());
                ++kept;
            }
        }
        rows = std::move(kept_rows);
    }
    return kept;
}

// True only if the row matches the digest sent and protect found no local change under its key.
// The digest covers the text, so the same members in another order count as different.
bool LocalEditGuard::storedAsSent(const QString &table, const Json &row) const
{
    const auto sentTable = m_sent.constFind(table);
    if (sentTable == m_sent.cend())
        return false;
    const QString key = rowKey(table, row);
    const auto before = sentTable->constFind(key);
    if (before == sentTable->cend() || *before != digest(row))
        return false;
    const auto changed = m_changed.constFind(table);
    return changed == m_changed.cend() || !changed->contains(key);
}

// The key must come from rowKey or encodedRowKey. The answer reflects the last call of protect.
bool LocalEditGuard::changedLocally(const QString &table, const QString &key) const
{
    return m_changed.value(table).contains(key);
}

// Gathers the rows that must stay PENDING, lets the backend confirm, then sets those rows back,
// all under one transaction.
void LocalEditGuard::markSyncCompleted()
{
    Connection &c = m_backend->store().db();
    // SQLite does not nest BEGIN, so the flag is false when the caller already has a transaction
    // open.
    Transaction tx(c, !c.inTransaction());

    // The attempt time and error text are read along with the rowid so that they can be written
    // back after the confirmation.
    const QList<Row> laterQueue =
        c.query(QStringLiteral(
                    "SELECT rowid AS r, entity_id, last_attempt_at, error_message FROM sync_queue "
                    "WHERE rowid > ? AND status = 'PENDING'"),
                {m_queueMark});
    QSet<QString> laterEntities;
    for (const Row &row : laterQueue)
        laterEntities.insert(row.text(QStringLiteral("entity_id")));

    QList<qint64> laterAudit;
    for (const Row &row : c.query(QStringLiteral("SELECT rowid AS r, id FROM audit_logs "
                                                 "WHERE rowid > ? AND sync_status = 'PENDING'"),
                                  {m_auditMark})) {
        // An audit row that came in the master's answer is already held there, so it need not stay
        // pending even if its rowid lies above the mark.
        if (!m_masterAuditIds.contains(row.text(QStringLiteral("id"))))
            laterAudit.append(row.integer(QStringLiteral("r")));
    }

    QHash<QString, QStringList> laterEntityRows;
    for (const char *tableName : kStatusTables) {
        const QString table = QString::fromLatin1(tableName);
        for (const Row &row : c.query(
                 QStringLiteral("SELECT id FROM %1 WHERE sync_status = 'PENDING'").arg(table))) {
            const QString id = row.text(QStringLiteral("id"));
            const QString key = rowKey(table, Json{{"id", id.toStdString()}});
            // Either sign is enough: a queue entry written after the mark, or a difference found
            // by protect.
            if (laterEntities.contains(id) || changedLocally(table, key))
                laterEntityRows[table].append(id);
        }
    }

    m_backend->markSyncCompleted();

    Statement queue(c, QStringLiteral("UPDATE sync_queue SET status = 'PENDING', "
                                      "last_attempt_at = ?, error_message = ? WHERE rowid = ?"));
    for (const Row &row : laterQueue) {
        queue.bindAll({row.value(QStringLiteral("last_attempt_at")),
                       row.value(QStringLiteral("error_message")), row.value(QStringLiteral("r"))});
        queue.execute();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        queue.reset();
    }
    Statement audit(
        c, QStringLiteral("UPDATE audit_logs SET sync_status = 'PENDING' WHERE rowid = ?"));
    for (qint64 rowid : laterAudit) {
        audit.bindAll({rowid});
        audit.execute();
        audit.reset();
    }
    for (auto it = laterEntityRows.cbegin(); it != laterEntityRows.cend(); ++it) {
        // A table name cannot be a bound parameter, hence one statement per table; the names come
        // from kStatusTables.
        Statement entity(
            c, QStringLiteral("UPDATE %1 SET sync_status = 'PENDING' WHERE id = ?").arg(it.key()));
        for (const QString &id : it.value()) {
            entity.bindAll({id});
            entity.execute();
            entity.reset();
        }
    }
    tx.commit();
}

// Frees the digests and keys and lets go of the backend. Methods that reach the store must not be
// called again until a backend is bound.
void LocalEditGuard::release()
{
    m_keyCells = {};
    m_sent = {};
    m_changed = {};
    m_masterAuditIds = {};
    m_backend = nullptr;
}
