/*
 * Remembers the exact JSON text of the rows sent to the master, so that an answer arriving later
 * does not overwrite what changed locally in between. The sent rows are first noted as offsets
 * while the snapshot is encoded, then indexed by table and merge key once the text stops moving.
 * The sieve uses that index to leave out returned rows that match what was sent, and protect()
 * uses it, or the change log, to find local changes and rewrite the answer around them. The set of
 * changed keys protect() leaves behind then steers storedAsSent() and markSyncCompleted(), so both
 * must come after it. The index holds views into the sent text, which has to stay in place until
 * clearSent() or release().
 */
#include "sync/client/local_edit_guard.h"

#include "sync/merge/change_log.h"

#include "data/local_database.h"
#include "data/sqlite.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/merge_rules.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/sync_tables.h"

#include <functional>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// The five entity tables whose sync_status the confirmation touches.
const char *const kStatusTables[] = {"companies", "branches", "users", "work_orders",
                                     "warehouse_requests"};

// A key column that is absent reads the same as one holding JSON null, so both give one key. The
// separator cannot occur inside a cell, because JSON text escapes control characters; two
// composite keys therefore cannot run together into the same bytes.
constexpr std::string_view kNullKey = "null";
constexpr char kKeySeparator = '\x1f';

// Writes a value's JSON text (the bytes dump() gives) at the end of out.
void appendDump(std::string &out, const Json &value)
{
    // The serializer appends straight to out, where dump() would build a string per row. Its flags
    // (not pretty, no ASCII escaping, no indent) are those of a plain dump(); changing one would
    // make every byte comparison with the sent text fail.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ');
    writer.dump(value, false, false, 0);
}

// The merge key columns of every synced table, by position.
const std::vector<std::vector<std::string>> &keyColumnNames()
{
    // Built once, on first use, in the order of syncTableNames(), so a table's position here is
    // the same index used for m_sent and m_sentOrder.
    static const std::vector<std::vector<std::string>> names = [] {
        std::vector<std::vector<std::string>> all;
        for (const QString &table : syncTableNames()) {
            std::vector<std::string> columns;
            for (const QString &column : SyncClientBackend::mergeKeyColumns(table))
                columns.push_back(column.toStdString());
            all.push_back(std::move(columns));
        }
        return all;
    }();
    return names;
}

// A synced table's position by name, or -1.
int tableIndex(std::string_view table)
{
    // The map's keys are views of the names in kSyncTables, not copies.
    static const std::unordered_map<std::string_view, int> positions = [] {
        std::unordered_map<std::string_view, int> all;
        for (std::size_t i = 0; i < kSyncTables.size(); ++i)
            all.emplace(kSyncTables[i], int(i));
        return all;
    }();
    const auto found = positions.find(table);
    // Callers must test for -1 before turning the result into an unsigned index.
    return found == positions.end() ? -1 : found->second;
}

// Whether rows of the table at this position may be left out unbuilt.
bool siftable(std::size_t table)
{
    // The merge's answer for each table is asked once and kept. There is no range check here, so
    // the position has to come from a successful tableIndex().
    static const std::vector<bool> tables = [] {
        std::vector<bool> all;
        for (const QString &name : syncTableNames())
            all.push_back(SnapshotMerge::canLeaveOutStoredRows(name));
        return all;
    }();
    return tables[table];
}

// Whether the table at this position holds a programme's parts, which the
// canonical merge empties and refills whole.
bool isProgramPart(std::size_t table)
{
    static const std::vector<bool> parts = [] {
        std::vector<bool> all(kSyncTables.size(), false);
        for (const char *name : syncmerge::kProgramPartTables) {
            const int at = tableIndex(name);
            if (at >= 0)
                all[std::size_t(at)] = true;
        }
        return all;
    }();
    return table < parts.size() && parts[table];
}

// The master's parts of the programmes given leave the answer and those held
// here take their place; the number of rows put in.
int keepProgramParts(Json &tables, const QSet<QString> &programs,
                     const QHash<QString, Json> &localParts)
{
    // Takes out the master's parts of the given programmes and appends the local ones after the
    // rest. Example: the answer holds 3 parts of P1 and 2 of P2, P1 changed here and has 4 parts
    // now; the table ends with the 2 of P2 followed by the 4 of P1, and 4 is added to the result.
    int kept = 0;
    for (const char *name : syncmerge::kProgramPartTables) {
        const auto mine = localParts.constFind(QString::fromLatin1(name));
        auto rows = tables.find(name);
        if (rows == tables.end() || !rows->is_array()) {
            // A missing or null table is created only when there are local parts to put in it; a
            // value of another kind is left untouched.
            if (mine == localParts.cend() || (rows != tables.end() && !rows->is_null()))
                continue;
            tables[name] = Json::array();
            rows = tables.find(name);
        }
        Json others = Json::array();
        for (Json &row : *rows) {
            const auto program = row.is_object() ? row.find("program_id") : row.end();
            if (row.is_object() && program != row.end() && program->is_string() &&
                programs.contains(QString::fromStdString(program->get<std::string>())))
                continue;
            // Rows without a readable programme id also land here, so only parts that surely
            // belong to a changed programme are dropped.
            others.push_back(std::move(row));
        }
        if (mine != localParts.cend()) {
            for (const Json &row : *mine) {
                others.push_back(row);
                ++kept;
            }
        }
        *rows = std::move(others);
    }
    return kept;
}

using Members = std::vector<std::pair<std::string_view, std::string_view>>;

// The merge key text of a row given as its members' texts (the same bytes
// jsonRowKey() writes for the row read), a view into the members or scratch.
std::string_view memberRowKey(std::size_t table, const Members &members, std::string &scratch)
{
    // A row has few members, so a plain scan does; a column that is not among them counts as null,
    // as in jsonRowKey().
    const auto cell = [&members](const std::string &column) {
        for (const auto &[name, value] : members) {
            if (name == column)
                return value;
        }
        return kNullKey;
    };
    // With one key column the result is a view of the member's own text and nothing is copied.
    // With several, the cells are joined in scratch: the cells "a" and 3 become "a", the
    // separator, 3. That view is valid only until scratch is used again.
    const std::vector<std::string> &columns = keyColumnNames()[table];
    if (columns.size() == 1)
        return cell(columns.front());
    scratch.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            scratch.push_back(kKeySeparator);
        scratch.append(cell(columns[i]));
    }
    return scratch;
}

} // namespace

std::size_t LeftOutRows::count() const
{
    std::size_t rows = 0;
    for (const SievedTable &table : tables)
        rows += table.rows.size();
    return rows;
}

// Puts left-out rows back into the snapshot at their former positions, either all of them or those
// that keep accepts. Rows that keep refuses leave no gap behind.
void LeftOutRows::restore(Json &snapshot, const Keep &keep) const
{
    if (tables.empty())
        return;
    Json &all = snapshot["tables"];
    for (const SievedTable &left : tables) {
        const QString table = QString::fromStdString(left.table);
        // Only the rows coming back are held as objects; each refused one is freed before the next
        // is parsed.
        std::vector<std::pair<std::size_t, Json>> back; // position in the whole array, row
        for (const auto &[position, text] : left.rows) {
            Json row = parseBoundedJson(text);
            if (!keep || keep(table, row))
                back.emplace_back(position, std::move(row));
        }
        if (back.empty())
            continue;
        // The rows read stand at the places the left-out ones did not take.
        auto &built = all[left.table].get_ref<Json::array_t &>();
        Json::array_t whole;
        whole.reserve(built.size() + back.size());
        std::size_t next = 0;
        auto leftAt = left.rows.cbegin();
        auto backAt = back.begin();
        // Walks the positions of the whole array. Example: of a, b, c, d the rows at 1 and 3 were
        // left out and only d returns; 0 takes a from built, 1 is skipped, 2 takes c, 3 takes d,
        // giving a, c, d. This needs left.rows in ascending order and built still holding exactly
        // the rows of the other positions, so nothing may add or remove rows before restore()
        // runs.
        for (std::size_t position = 0; next < built.size() || backAt != back.end(); ++position) {
            if (leftAt != left.rows.cend() && leftAt->first == position) {
                ++leftAt;
                if (backAt != back.end() && backAt->first == position)
                    whole.push_back(std::move((backAt++)->second));
                continue;
            }
            whole.push_back(std::move(built[next++]));
        }
        built = std::move(whole);
    }
}

// Tells whether the rows of a table are worth testing with drops(), and sets the table's cursor
// back to its first sent row. The answer is no when nothing was sent for the table, so the sent
// rows must have been indexed before.
bool LocalEditGuard::SentRowSieve::sifts(std::string_view table) const
{
    const int index = tableIndex(table);
    if (index < 0 || std::size_t(index) >= m_guard.m_sent.size() ||
        m_guard.m_sent[std::size_t(index)].empty() || !siftable(std::size_t(index)))
        return false;
    m_next.resize(m_guard.m_sentOrder.size());
    m_next[std::size_t(index)] = 0;
    return true;
}

// Tells whether a row of the answer is byte for byte the row sent under its key. Rows mostly
// return in the order they were sent, so the text is first compared with the one at the cursor,
// and the key is worked out only when that fails.
bool LocalEditGuard::SentRowSieve::drops(const SnapshotRowText &row) const
{
    // Rows of one table follow each other, so the position is looked up again only when the
    // table's name changes.
    if (m_lastIndex < 0 || row.table != m_lastTable) {
        m_lastTable = row.table;
        m_lastIndex = tableIndex(row.table);
    }
    // m_next is empty until sifts() has accepted a table; without this check the cursor below
    // would be read out of range.
    if (m_lastIndex < 0 || std::size_t(m_lastIndex) >= m_next.size())
        return false;
    const std::size_t index = std::size_t(m_lastIndex);
    // The same text as the row sent next in order: the same key, and that
    // row is the one sent under it.
    const std::vector<std::string_view> &order = m_guard.m_sentOrder[index];
    std::size_t &next = m_next[index];
    // An empty entry marks a row replaced by a later one with the same key, and must not match.
    if (next < order.size() && !order[next].empty() && order[next] == row.text) {
        ++next;
        return true;
    }
    std::string scratch;
    const SentRow *sent = m_guard.sentRow(index, memberRowKey(index, row.members, scratch));
    if (!sent)
        return false;
    // The cursor moves on even when the text differs. Example: A, B, C were sent and the master
    // returns A, a changed B, C; B is found by key at order 1, the cursor goes to 2 and C matches
    // at once. A row that was never sent leaves the cursor where it is.
    next = sent->order + 1;
    return sent->text == row.text;
}

// The backend is borrowed, not owned, and has to live as long as the guard uses it; the merge in
// steps binds the guard first to the copy and then to the store itself.
LocalEditGuard::LocalEditGuard(SyncClientBackend &backend)
    : m_backend(&backend)
{}

// Finds the cells holding a table's key columns, from the first row met, and reuses them for the
// rows after it. This relies on the encoder giving each row of a table the same columns in the
// same order. A key column the row lacks is noted as -1.
const std::vector<int> &LocalEditGuard::keyCells(const EncodedSnapshotRow &row)
{
    if (m_keyCells.size() != kSyncTables.size())
        m_keyCells.resize(kSyncTables.size());
    std::vector<int> &cells = m_keyCells[row.tableIndex];
    if (cells.empty()) {
        for (const std::string &name : keyColumnNames()[row.tableIndex]) {
            int found = -1;
            for (size_t i = 0; i < row.columns.size(); ++i) {
                if (row.columns[i] == name) {
                    found = int(i);
                    break;
                }
            }
            cells.push_back(found);
        }
    }
    return cells;
}

// Gives the same bytes as jsonRowKey() and memberRowKey(), without parsing the row. The result
// points into the row, at kNullKey or into scratch, so it must be used or copied before the row or
// scratch changes.
std::string_view LocalEditGuard::encodedRowKey(const EncodedSnapshotRow &row, std::string &scratch)
{
    const std::vector<int> &cells = keyCells(row);
    if (cells.size() == 1)
        return cells.front() < 0 ? kNullKey : row.cells[size_t(cells.front())];
    scratch.clear();
    bool first = true;
    for (int index : cells) {
        if (!first)
            scratch.push_back(kKeySeparator);
        first = false;
        scratch.append(index < 0 ? kNullKey : row.cells[size_t(index)]);
    }
    return scratch;
}

// Writes the key that m_sent is looked up by. All key writers have to agree on column order,
// separator and null text, or a sent row would no longer be found and would count as new.
void LocalEditGuard::jsonRowKey(std::size_t table, const Json &row, std::string &out)
{
    out.clear();
    bool first = true;
    for (const std::string &column : keyColumnNames()[table]) {
        if (!first)
            out.push_back(kKeySeparator);
        first = false;
        const auto found = row.find(column);
        if (found == row.end())
            out.append(kNullKey);
        else
            appendDump(out, *found);
    }
}

// The index goes first because its views point into the texts and keys cleared after it.
// m_sentText becomes a null array, not merely an empty one, since indexSent() tells by that which
// buffer the offsets refer to.
void LocalEditGuard::clearSent()
{
    m_sent.clear();
    m_sentOrder.clear();
    m_remembered.clear();
    m_sentText = QByteArray();
    m_ownText.clear();
    m_keys.clear();
    m_encoding = nullptr;
}

// Begins a new export. When encoding is given, the rows passed to rememberRow() must lie inside
// that string; when it is null, their text is copied into m_ownText.
void LocalEditGuard::startRemembering(const std::string *encoding)
{
    // Read before anything of the snapshot is read (see committedWriteCount).
    const quint64 writes = committedWriteCount();
    // Taking the write count first errs on the careful side: a commit landing during the export
    // makes the counts differ, and protect() then looks for changes instead of assuming there are
    // none.
    clearSent();
    m_encoding = encoding;
    m_changed.clear();
    readMarks();
    // The count is kept only in WAL mode, as it is the WAL hook that counts commits. In another
    // journal mode it stays unset and protect() does not take its shortcut.
    m_writesAtExport.reset();
    if (m_backend->store()
            .db()
            .scalar(QStringLiteral("PRAGMA journal_mode"))
            .toString()
            .compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        m_writesAtExport = writes;
}

// Notes where a row and its key lie as offsets, not pointers, because the text being written may
// move in memory as it grows.
void LocalEditGuard::rememberRow(const EncodedSnapshotRow &row)
{
    std::string scratch;
    const std::string_view key = encodedRowKey(row, scratch);
    // The key lies inside the row's text unless it is composite or absent.
    const bool inRow = key.data() >= row.text.data() &&
                       key.data() + key.size() <= row.text.data() + row.text.size();
    std::size_t rowAt = 0;
    if (m_encoding) {
        rowAt = std::size_t(row.text.data() - m_encoding->data());
    } else {
        rowAt = m_ownText.size();
        m_ownText.append(row.text);
    }
    // The fields are the table, the key's place and length, and the row's place and length; the
    // key's two are filled in below.
    Remembered remembered{row.tableIndex, 0, 0, rowAt, row.text.size()};
    if (inRow) {
        remembered.keyAt = rowAt + std::size_t(key.data() - row.text.data());
        remembered.keyLength = key.size();
    } else {
        // The length npos marks a key stored in m_keys, and keyAt is then an index there instead
        // of an offset into the text.
        remembered.keyAt = m_keys.size();
        remembered.keyLength = std::string::npos;
        m_keys.emplace_back(key);
    }
    m_remembered.push_back(remembered);
}

// Hands over the finished body. It must hold the same bytes at the same offsets as the encoder's
// string did, because the offsets noted by rememberRow() are applied to it. Clearing m_encoding is
// what lets indexSent() go ahead.
void LocalEditGuard::keepSentText(const QByteArray &sent)
{
    m_sentText = sent;
    m_encoding = nullptr;
}

// Turns the offsets into views on base and fills both lookups: by key in m_sent, by sending order
// in m_sentOrder. From here on neither base nor m_keys may change while the index is in use.
void LocalEditGuard::index(const char *base)
{
    m_sent.assign(kSyncTables.size(), SentTable());
    m_sentOrder.assign(kSyncTables.size(), {});
    std::vector<std::size_t> counts(kSyncTables.size(), 0);
    for (const Remembered &row : m_remembered)
        ++counts[row.table];
    for (std::size_t table = 0; table < counts.size(); ++table) {
        m_sent[table].reserve(counts[table]);
        m_sentOrder[table].reserve(counts[table]);
    }
    for (const Remembered &row : m_remembered) {
        const std::string_view key = row.keyLength == std::string::npos
                                         ? std::string_view(m_keys[row.keyAt])
                                         : std::string_view(base + row.keyAt, row.keyLength);
        const std::string_view text(base + row.rowAt, row.rowLength);
        std::vector<std::string_view> &order = m_sentOrder[row.table];
        // As before: a key met twice keeps the later row.
        const auto [at, added] = m_sent[row.table].try_emplace(key, SentRow{text, order.size()});
        // Example: rows are sent under the keys K1, K2, K1. The first K1's place in the order is
        // blanked, so the order reads empty, K2's text, the new K1's text, and K1 points to order
        // 2. Blanking keeps the other positions right.
        if (!added) {
            order[at->second.order] = std::string_view();
            at->second = SentRow{text, order.size()};
        }
        order.push_back(text);
    }
    // Frees the offsets, and an empty list makes a second indexSent() return without building the
    // index again.
    m_remembered = {};
}

void LocalEditGuard::indexSent()
{
    // Offsets into the encoder's text wait for the body made of it.
    if (m_remembered.empty() || m_encoding)
        return;
    // A null m_sentText means that no body was handed over and the rows were copied into
    // m_ownText.
    index(m_sentText.isNull() ? m_ownText.data() : m_sentText.constData());
}

// The pointer is into the map and holds until the index is cleared or rebuilt; null means no row
// was sent under that key.
const LocalEditGuard::SentRow *LocalEditGuard::sentRow(std::size_t table, std::string_view key) const
{
    if (table >= m_sent.size())
        return nullptr;
    const auto found = m_sent[table].find(key);
    return found == m_sent[table].end() ? nullptr : &found->second;
}

// Notes the highest rowid of the queue and of the audit log, 0 for an empty table.
// markSyncCompleted() takes rows above the marks as written after the export: with a mark of 40,
// row 41 stays pending.
void LocalEditGuard::readMarks()
{
    Connection &c = m_backend->store().db();
    m_queueMark =
        c.scalar(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM sync_queue")).toLongLong();
    m_auditMark =
        c.scalar(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM audit_logs")).toLongLong();
}

// The QString form of the key, with the same content as jsonRowKey() writes. m_changed holds keys
// in this form, so a key built otherwise would not be found there.
QString LocalEditGuard::rowKey(const QString &table, const Json &row)
{
    QString key;
    for (const QString &column : SyncClientBackend::mergeKeyColumns(table)) {
        const auto found = row.find(column.toStdString());
        if (!key.isEmpty())
            key += QChar(0x1f);
        key += found == row.end() ? QStringLiteral("null") : QString::fromStdString(found->dump());
    }
    return key;
}

// Does the work of startRemembering(), rememberRow() and indexSent() for a snapshot that already
// exists as JSON. Entries that are not objects, and tables that are not synced, are passed over.
void LocalEditGuard::remember(const Json &sentSnapshot)
{
    clearSent();
    m_changed.clear();
    // No write count belongs to a snapshot handed in ready made, so protect() has to look for
    // local changes.
    m_writesAtExport.reset();
    const auto tables = sentSnapshot.find("tables");
    if (tables != sentSnapshot.end() && tables->is_object()) {
        std::string key;
        for (auto it = tables->begin(); it != tables->end(); ++it) {
            const int table = syncTableIndex(QString::fromStdString(it.key()));
            if (table < 0 || !it.value().is_array())
                continue;
            for (const Json &row : it.value()) {
                if (!row.is_object())
                    continue;
                jsonRowKey(std::size_t(table), row, key);
                const std::size_t rowAt = m_ownText.size();
                appendDump(m_ownText, row);
                m_remembered.push_back(Remembered{std::size_t(table), m_keys.size(),
                                                  std::string::npos, rowAt,
                                                  m_ownText.size() - rowAt});
                m_keys.push_back(key);
            }
        }
    }
    // Indexing waits until all rows are in, since m_ownText may move with each row appended and
    // the views would then dangle.
    index(m_ownText.data());
    readMarks();
}

// Rewrites the master's answer so that merging it leaves local changes standing, and returns how
// many rows were held back or put in. It finds the changed and deleted rows, brings back left-out
// rows under those keys, then edits each table touched. It needs the sent rows indexed and the
// marks read, and must run before the merge reads the answer.
int LocalEditGuard::protect(Json &canonical, std::shared_ptr<const LeftOutRows> leftOut)
{
    indexSent();
    m_changed.clear();
    m_masterAuditIds.clear();
    m_leftOut = std::move(leftOut);
    // The gathered ids belong to the earlier set of left-out rows and would be wrong for the new
    // one.
    m_leftOutAuditIds.reset();
    auto tables = canonical.find("tables");
    if (tables == canonical.end() || !tables->is_object())
        return 0;
    // These ids are taken before the shortcut below, because markSyncCompleted() needs them even
    // when nothing changed locally.
    if (const auto audit = tables->find("audit_logs");
        audit != tables->end() && audit->is_array()) {
        for (const Json &row : *audit) {
            if (row.is_object() && row.contains("id") && row["id"].is_string())
                m_masterAuditIds.insert(QString::fromStdString(row["id"].get<std::string>()));
        }
    }

    // Nothing committed since the snapshot was read: every local row is as
    // it was sent. (Called under the merge's write lock, so nothing commits
    // until the merge has.) A commit is visible before its connection counts
    // it (SQLite lets go of the write lock before the WAL hook runs), so the
    // count is trusted only while every other connection is between calls.
    if (m_writesAtExport && m_backend->store().db().othersAtRest() &&
        *m_writesAtExport == committedWriteCount())
        return 0;

    // What changed locally since the snapshot was sent: the local rows are
    // encoded again and compared with the text sent; only changed rows
    // become objects.
    QHash<QString, QHash<QString, Json>> changedRows; // table -> key -> local row
    QHash<QString, QSet<QString>> removed;            // table -> keys gone locally
    // The flags may still be set from an earlier call; a stale one would hide a row deleted since.
    for (SentTable &table : m_sent) {
        for (auto &row : table)
            row.second.seen = false;
    }
    // A programme's entries, absences and extraordinary groups travel with
    // its row, and the canonical merge empties and refills their tables: a
    // programme changed here keeps those held here, whether or not each one
    // changed. Its rows come before theirs in the snapshot.
    QSet<QString> changedPrograms;
    QHash<QString, Json> programParts; // table -> rows of programmes changed here
    std::string text;
    std::string scratch;
    if (m_logMark) {
        // The rows written here since the export are those the change log
        // holds after its mark (the master's copy is written with the log
        // paused); each is read as it is now, or found gone.
        Connection &c = m_backend->store().db();
        // A set per table, so a row written three times since the mark is read once.
        std::map<std::size_t, std::set<std::string>> logged;
        {
            Statement read(c, QStringLiteral("SELECT table_name, row_key FROM sync_change_log "
                                             "WHERE seq > ?"));
            read.bindAll({*m_logMark});
            while (read.step()) {
                const int index = syncTableIndex(read.columnText(0));
                if (index >= 0)
                    logged[std::size_t(index)].insert(read.columnText(1).toStdString());
            }
        }
        // Example: the log names the keys A and B and the read finds only A. A goes into
        // changedRows with its present content, B into removed, and both into m_changed.
        for (const auto &[index, keys] : logged) {
            const QString &table = syncTableNames().at(int(index));
            QSet<QString> found;
            text.clear();
            SnapshotExport::encodeConnectionTableRows(
                c, index, changelog::keysFilter(kSyncTables[index], keys), text,
                [&](const EncodedSnapshotRow &row) {
                    Json changed = Json::parse(row.text);
                    const QString keyText = rowKey(table, changed);
                    if (table == QLatin1String("daily_programs")) {
                        const auto id = changed.find("id");
                        if (id != changed.end() && id->is_string())
                            changedPrograms.insert(QString::fromStdString(id->get<std::string>()));
                    }
                    found.insert(keyText);
                    changedRows[table].insert(keyText, std::move(changed));
                    m_changed[table].insert(keyText);
                });
            for (const std::string &key : keys) {
                // guardKey() brings the log's key into the form rowKey() gives, which is what
                // found and m_changed hold.
                const QString keyText =
                    QString::fromStdString(changelog::guardKey(kSyncTables[index], key));
                if (found.contains(keyText))
                    continue;
                removed[table].insert(keyText);
                m_changed[table].insert(keyText);
            }
        }
        // A programme changed here keeps all its parts held here.
        if (!changedPrograms.isEmpty()) {
            std::set<std::string> programs;
            for (const QString &id : std::as_const(changedPrograms))
                programs.insert(id.toStdString());
            // The ids are bound as one JSON array, so the statement keeps a single parameter
            // however many programmes changed.
            Json ids = Json::array();
            for (const std::string &id : programs)
                ids.push_back(id);
            for (const char *name : syncmerge::kProgramPartTables) {
                const int index = tableIndex(name);
                if (index < 0)
                    continue;
                Json &rows = programParts[QString::fromLatin1(name)];
                // An array even when no part is found: the programme may have lost all its parts
                // here, and the master's must still go.
                rows = Json::array();
                text.clear();
                SnapshotExport::encodeConnectionTableRows(
                    c, std::size_t(index),
                    RowFilter{"t.\"program_id\" IN (SELECT value FROM json_each(?))",
                              {ids.dump()}},
                    text, [&](const EncodedSnapshotRow &row) {
                        rows.push_back(Json::parse(row.text));
                    });
            }
        }
    } else
    SnapshotExport(m_backend->store()).encodeSyncSnapshot(text, [&](const EncodedSnapshotRow &row) {
        // A part of a changed programme is collected whether or not it changed itself, and still
        // goes through the comparison below.
        if (!changedPrograms.isEmpty() && isProgramPart(row.tableIndex)) {
            Json part = Json::parse(row.text);
            const auto program = part.find("program_id");
            if (program != part.end() && program->is_string() &&
                changedPrograms.contains(QString::fromStdString(program->get<std::string>()))) {
                Json &rows = programParts[syncTableNames().at(int(row.tableIndex))];
                if (!rows.is_array())
                    rows = Json::array();
                rows.push_back(std::move(part));
            }
        }
        const std::string_view key = encodedRowKey(row, scratch);
        if (row.tableIndex < m_sent.size()) {
            const auto before = m_sent[row.tableIndex].find(key);
            if (before != m_sent[row.tableIndex].end()) {
                // Marked before the texts are compared, so that a changed row is not also taken
                // for a deleted one.
                before->second.seen = true;
                if (before->second.text == row.text)
                    return;
            }
        }
        const QString &table = syncTableNames().at(int(row.tableIndex));
        const QString keyText = QString::fromUtf8(key.data(), qsizetype(key.size()));
        Json changed = Json::parse(row.text);
        if (table == QLatin1String("daily_programs")) {
            const auto id = changed.find("id");
            if (id != changed.end() && id->is_string())
                changedPrograms.insert(QString::fromStdString(id->get<std::string>()));
        }
        changedRows[table].insert(keyText, std::move(changed));
        m_changed[table].insert(keyText);
    });
    // The second export can be as large as the snapshot; its memory is given back before the
    // answer is rebuilt.
    text.clear();
    text.shrink_to_fit();
    // Rows sent but not met again were deleted here. With a log mark this is skipped: that path
    // sets no seen flags, so each sent row would look deleted.
    for (std::size_t index = 0; index < m_sent.size() && !m_logMark; ++index) {
        for (const auto &[key, row] : m_sent[index]) {
            if (row.seen)
                continue;
            const QString &table = syncTableNames().at(int(index));
            const QString keyText = QString::fromUtf8(key.data(), qsizetype(key.size()));
            removed[table].insert(keyText);
            m_changed[table].insert(keyText);
        }
    }
    if (m_changed.isEmpty())
        return 0;
    // The master's rows left out unbuilt were the rows sent; where their key
    // changed here they come back, at their places, to be treated as below.
    if (m_leftOut)
        m_leftOut->restore(canonical, [this](const QString &table, const Json &row) {
            return m_changed.value(table).contains(rowKey(table, row));
        });

    // Example for a table without file columns: the master sends A, B, C, while A was deleted, B
    // changed and D added here. A is dropped, B is replaced by the local row, C stays and D is
    // appended, so the table becomes B, C, D and the count is 3.
    int kept = 0;
    for (auto tableIt = m_changed.cbegin(); tableIt != m_changed.cend(); ++tableIt) {
        const QString &table = tableIt.key();
        const bool fileTable = SyncClientBackend::tableHasFileColumns(table);
        QHash<QString, Json> local = changedRows.value(table);
        const QSet<QString> gone = removed.value(table);
        // The lookup creates a missing table as null, which the next check turns into an empty
        // array.
        Json &rows = (*tables)[table.toStdString()];
        if (!rows.is_array()) {
            if (!rows.is_null())
                continue; // a table the merge skips anyway
            rows = Json::array();
        }
        Json kept_rows = Json::array();
        for (Json &row : rows) {
            if (!row.is_object()) {
                kept_rows.push_back(std::move(row));
                continue;
            }
            const QString key = rowKey(table, row);
            // Deleted here after it was sent: leaving it in the answer would let the merge bring
            // it back.
            if (gone.contains(key)) {
                ++kept;
                continue;
            }
            const auto mine = local.find(key);
            if (mine == local.end()) {
                kept_rows.push_back(std::move(row));
                continue;
            }
            // In a table with file columns the master's row is dropped and no local one takes its
            // place, so the merge does not see this key at all.
            if (!fileTable)
                kept_rows.push_back(*mine);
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
    // Runs last because it takes out every part of the changed programmes, including those the
    // loop above put in, and adds the local set once. Run earlier, it would leave parts twice in
    // the table.
    if (!changedPrograms.isEmpty())
        kept += keepProgramParts(*tables, changedPrograms, programParts);
    return kept;
}

// True when the master returned a row exactly as it was sent and its key has not changed here
// since. It reads the keys protect() gathered, so it means nothing before that call. The two
// scratch strings are shared between calls, so two threads must not call it at once.
bool LocalEditGuard::storedAsSent(const QString &table, const Json &row) const
{
    const int index = syncTableIndex(table);
    if (index < 0 || std::size_t(index) >= m_sent.size() || m_sent[std::size_t(index)].empty())
        return false;
    jsonRowKey(std::size_t(index), row, m_keyScratch);
    const SentRow *sent = sentRow(std::size_t(index), m_keyScratch);
    if (!sent)
        return false;
    // The master's row is the text sent, byte for byte.
    m_scratch.clear();
    appendDump(m_scratch, row);
    if (m_scratch != sent->text)
        return false;
    const auto changed = m_changed.constFind(table);
    return changed == m_changed.cend() ||
           !changed->contains(
               QString::fromUtf8(m_keyScratch.data(), qsizetype(m_keyScratch.size())));
}

// Adds to the changed keys without clearing those protect() found. Rows the window wrote while a
// staged merge was under way thus stay pending when markSyncCompleted() runs.
void LocalEditGuard::noteChangedSince(Connection &c, qint64 sequence)
{
    Statement read(c, QStringLiteral("SELECT table_name, row_key FROM sync_change_log "
                                     "WHERE seq > ?"));
    read.bindAll({sequence});
    while (read.step()) {
        const QString table = read.columnText(0);
        if (syncTableIndex(table) < 0)
            continue;
        const std::string name = table.toStdString();
        m_changed[table].insert(
            QString::fromStdString(changelog::guardKey(name, read.columnText(1).toStdString())));
    }
}

// The key must be in the form rowKey() gives; a table with no changes simply answers false.
bool LocalEditGuard::changedLocally(const QString &table, const QString &key) const
{
    return m_changed.value(table).contains(key);
}

// Confirms the exchange without confirming what was written after the export. The backend's call
// is given no marks, so the later rows are gathered first, the backend does its work, and those
// rows are then set back to pending. One transaction holds it all, so a failure cannot leave later
// rows confirmed.
void LocalEditGuard::markSyncCompleted()
{
    Connection &c = m_backend->store().db();
    // SQLite does not nest BEGIN, and confirmClientExchange() calls this with its transaction
    // already open.
    Transaction tx(c, !c.inTransaction());

    // The attempt time and the error are read along with the row, to be written back as they were.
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
        const QString id = row.text(QStringLiteral("id"));
        // The merge also inserts audit rows, above the mark too. One whose id came from the
        // master, read or left out, is already known there and need not travel again.
        if (!m_masterAuditIds.contains(id) && !leftOutAudit(id))
            laterAudit.append(row.integer(QStringLiteral("r")));
    }

    QHash<QString, QStringList> laterEntityRows;
    for (const char *tableName : kStatusTables) {
        const QString table = QString::fromLatin1(tableName);
        for (const Row &row : c.query(
                 QStringLiteral("SELECT id FROM %1 WHERE sync_status = 'PENDING'").arg(table))) {
            const QString id = row.text(QStringLiteral("id"));
            // The key is made from id alone, so it matches a changed key only in tables merged by
            // id; a table added to kStatusTables has to meet that.
            const QString key = rowKey(table, Json{{"id", id.toStdString()}});
            if (laterEntities.contains(id) || changedLocally(table, key))
                laterEntityRows[table].append(id);
        }
    }

    // The lists above must be complete by now, since they select by the pending status this call
    // changes.
    m_backend->markSyncCompleted();

    Statement queue(c, QStringLiteral("UPDATE sync_queue SET status = 'PENDING', "
                                      "last_attempt_at = ?, error_message = ? WHERE rowid = ?"));
    for (const Row &row : laterQueue) {
        queue.bindAll({row.value(QStringLiteral("last_attempt_at")),
                       row.value(QStringLiteral("error_message")), row.value(QStringLiteral("r"))});
        queue.execute();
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
        // A table name cannot be bound as a parameter; it comes only from kStatusTables, never
        // from data.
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

// Tells whether the master's answer held this audit row among those left out unbuilt, which
// m_masterAuditIds does not contain.
bool LocalEditGuard::leftOutAudit(const QString &id)
{
    if (!m_leftOut)
        return false;
    if (!m_leftOutAuditIds) {
        // Gathered once, and only when a later audit row asks.
        m_leftOutAuditIds.emplace();
        Members members;
        for (const SievedTable &table : m_leftOut->tables) {
            if (table.table != "audit_logs")
                continue;
            for (const auto &row : table.rows) {
                if (!jsonObjectMembers(row.second, members))
                    continue;
                for (const auto &[name, value] : members) {
                    // The value is raw JSON text, quotes included; only strings count as ids.
                    if (name == "id" && value.size() >= 2 && value.front() == '"')
                        m_leftOutAuditIds->insert(value);
                }
            }
        }
    }
    // The id is written as JSON too, so quotes and escapes agree with the stored texts.
    std::string text;
    appendDump(text, Json(id.toStdString()));
    return m_leftOutAuditIds->count(text) > 0;
}

// Lets go of everything once the exchange is over. Assigning empty containers gives their memory
// back, which clear() may not do. The backend pointer goes as well, so the guard has to be bound
// again before a call that reads the store.
void LocalEditGuard::release()
{
    m_leftOut.reset();
    m_leftOutAuditIds.reset();
    clearSent();
    m_keyCells = {};
    m_sent = {};
    m_sentOrder = {};
    m_remembered = {};
    m_ownText = {};
    m_keys = {};
    m_scratch = {};
    m_keyScratch = {};
    m_changed = {};
    m_masterAuditIds = {};
    m_backend = nullptr;
}
