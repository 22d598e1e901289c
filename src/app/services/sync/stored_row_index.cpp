/*
 * Indexes the stored snapshot rows by merge key and tells whether a client's row repeats one byte
 * for byte. The constructor picks the tables and reads their column affinities, add() files each
 * encoded row as offsets and settles a table's column layout at its first row, and seal() turns
 * the offsets into views that sifts() and drops() look up. That order is required: until seal()
 * runs the maps are empty and no row is dropped. Each doubtful case ends in not keeping or not
 * dropping a row, which leaves it to the ordinary merge.
 */
#include "services/sync/stored_row_index.h"

#include "services/sync/snapshot_merge.h"
#include "services/sync/sync_tables.h"

namespace {

using syncmerge::ColumnAffinity;

// Tables whose incoming rows the merge's preparations read before any row is
// merged: their rows must all be there.
bool readBeforeTheMerge(const QString &table)
{
    return table == QLatin1String("crew_types") || table == QLatin1String("daily_programs") ||
           table == QLatin1String("job_roles");
}

// Keys are looked up by their bytes, so only one spelling of a number may serve: 12 passes, while
// 12.0 and 1e3 do not.
bool isWholeNumber(std::string_view cell)
{
    return cell.find_first_of(".eE") == std::string_view::npos;
}

// Text the encoder may have mended (U+FFFD stands for bytes that were not
// UTF-8), written raw or escaped.
bool mayBeMended(std::string_view cell)
{
    if (cell.find("\xEF\xBF\xBD") != std::string_view::npos)
        return true;
    // The size test comes before the indexing because a cell may end right after the escape. An
    // escaped backslash followed by ufffd matches too, which only costs keeping that row.
    for (size_t at = cell.find("\\u"); at != std::string_view::npos; at = cell.find("\\u", at + 2)) {
        const std::string_view code = cell.substr(at + 2, 4);
        if (code.size() == 4 && (code[0] == 'f' || code[0] == 'F') &&
            (code[1] == 'f' || code[1] == 'F') && (code[2] == 'f' || code[2] == 'F') &&
            (code[3] == 'd' || code[3] == 'D'))
            return true;
    }
    return false;
}

} // namespace

StoredRowIndex::StoredRowIndex(Connection &connection, std::shared_ptr<const std::string> text)
    : m_text(std::move(text))
{
    // Tables sit at their position in kSyncTables, the same index that add() takes from a row's
    // tableIndex.
    m_tables.resize(kSyncTables.size());
    const QStringList &names = syncTableNames();
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        Table &table = m_tables[i];
        const QString &name = names.at(int(i));
        m_byName.emplace(kSyncTables[i], i);
        table.keys = syncmerge::mergeKeyColumns(name);
        table.eligible = !table.keys.isEmpty() && SnapshotMerge::canPassSameRows(name) &&
                         !readBeforeTheMerge(name);
        if (!table.eligible)
            continue;
        for (const syncmerge::ColumnInfo &column : syncmerge::tableColumns(connection, name))
            table.affinities.insert(column.name, syncmerge::columnAffinity(column.type));
        table.eligible = !table.affinities.isEmpty();
    }
}

// Runs at a table's first row, since the encoded column order is known only then. Any mismatch
// clears eligible, so add() and drops() ignore the table from then on.
void StoredRowIndex::resolve(Table &table, const std::vector<std::string> &columns)
{
    table.resolved = true;
    table.columns = columns.size();
    for (const std::string &column : columns) {
        const QString name = QString::fromStdString(column);
        const auto found = table.affinities.constFind(name);
        // A column the merge would not know of: nothing is kept.
        if (found == table.affinities.constEnd()) {
            table.eligible = false;
            return;
        }
        table.textColumn.push_back(*found == ColumnAffinity::Text);
        table.textOrBytes.push_back(*found == ColumnAffinity::Text ||
                                    *found == ColumnAffinity::Blob);
    }
    // Every encoded column was found above, so a different count, say 6 declared and 5 encoded,
    // means the row text does not stand for the whole stored row.
    if (size_t(table.affinities.size()) != columns.size()) {
        table.eligible = false;
        return;
    }
    for (const QString &key : std::as_const(table.keys)) {
        const std::string name = key.toStdString();
        size_t position = 0;
        while (position < columns.size() && columns[position] != name)
            ++position;
        if (position == columns.size()) {
            table.eligible = false;
            return;
        }
        // Both lists grow together: drops() uses one index for a key's name and its position.
        table.keyNames.push_back(name);
        table.keyPositions.push_back(position);
    }
}

// Whether a cell, as the encoder wrote it, reads back as the stored value
// with the kind the merge compares it as.
bool StoredRowIndex::keepsCell(const Table &table, size_t column, std::string_view cell,
                               bool key) const
{
    if (cell.empty())
        return false;
    const char first = cell.front();
    if (first == 'n') // NULL, or an infinite real outside a text column
        return !key && table.textColumn[column];
    // The size compared is that of the JSON text, quotes and escapes included.
    if (first == '"')
        return table.textOrBytes[column] &&
               cell.size() <= size_t(syncmerge::kMaxSyncCellBytes) && !mayBeMended(cell);
    if (first == '-' || (first >= '0' && first <= '9'))
        return !key || isWholeNumber(cell);
    return false; // bytes
}

void StoredRowIndex::add(const EncodedSnapshotRow &row)
{
    if (row.tableIndex >= m_tables.size())
        return;
    Table &table = m_tables[row.tableIndex];
    if (!table.eligible)
        return;
    if (!table.resolved) {
        resolve(table, row.columns);
        if (!table.eligible)
            return;
    }
    if (row.cells.size() != table.columns)
        return;
    for (size_t i = 0; i < table.columns; ++i) {
        bool key = false;
        for (const size_t position : table.keyPositions)
            key = key || position == i;
        if (!keepsCell(table, i, row.cells[i], key))
            return;
    }
    // Views would dangle once the growing text reallocates; distances from its current start stay
    // right. A cell 40 bytes in is found at 40 wherever the text ends up.
    const char *const start = m_text->data();
    Added added{row.tableIndex,
                size_t(row.cells[table.keyPositions.front()].data() - start),
                row.cells[table.keyPositions.front()].size(),
                size_t(row.text.data() - start),
                row.text.size(),
                nullptr};
    if (table.keyPositions.size() > 1) {
        std::string joined;
        for (const size_t position : table.keyPositions) {
            joined.append(row.cells[position]);
            // The separator keeps cells apart: 1 and 23 must not give the same key as 12 and 3.
            // drops() has to join in the same way.
            joined.push_back('\x1f'); // never raw inside JSON text
        }
        // A deque leaves its elements in place when it grows at the end, so this pointer, and
        // later the map's view of the key, stays valid.
        added.joinedKey = &m_joinedKeys.emplace_back(std::move(joined));
    }
    m_added.push_back(added);
}

void StoredRowIndex::seal()
{
    const std::string_view text(*m_text);
    for (const Added &added : m_added) {
        Table &table = m_tables[added.table];
        const std::string_view key = added.joinedKey
                                         ? std::string_view(*added.joinedKey)
                                         : text.substr(added.keyOffset, added.keyLength);
        const auto [at, inserted] =
            table.rows.emplace(key, text.substr(added.rowOffset, added.rowLength));
        // The empty view stays in the map as a mark. With three rows on one key, the first counts
        // 1, the second empties the entry and takes it back to 0, and the third changes nothing.
        if (inserted) {
            ++m_size;
        } else if (!at->second.empty()) {
            at->second = std::string_view(); // two rows share the key: neither is kept
            --m_size;
        }
    }
    m_added.clear();
    m_added.shrink_to_fit();
}

bool StoredRowIndex::sifts(std::string_view table) const
{
    const auto found = m_byName.find(table);
    return found != m_byName.end() && !m_tables[found->second].rows.empty();
}

bool StoredRowIndex::drops(const SnapshotRowText &row) const
{
    const auto found = m_byName.find(row.table);
    if (found == m_byName.end())
        return false;
    const Table &table = m_tables[found->second];
    if (!table.eligible || row.members.size() != table.columns)
        return false;
    std::string_view key;
    std::string joined;
    for (size_t k = 0; k < table.keyPositions.size(); ++k) {
        const auto &member = row.members[table.keyPositions[k]];
        // Only key members are checked by name; the comparison of the whole row text below covers
        // the other names, their order and their values.
        if (member.first != table.keyNames[k])
            return false;
        if (table.keyPositions.size() == 1) {
            key = member.second;
        } else {
            joined.append(member.second);
            joined.push_back('\x1f');
        }
    }
    if (table.keyPositions.size() > 1)
        key = joined;
    const auto stored = table.rows.find(key);
    return stored != table.rows.end() && !stored->second.empty() && stored->second == row.text;
}
