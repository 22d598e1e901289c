/*
 * Keeps the stored rows of a snapshot's tables by key, as views into the snapshot's JSON text, so
 * that an incoming row with the very same text can be recognised without reading the store. Rows
 * go in through StoredRowIndex::add, which hands each to its table's StoredTableRows; seal then
 * builds the lookup maps, and only after it do sifts and drops find anything. An index can also be
 * put together from tables sealed earlier. Whatever is in doubt is left out, so a row missing here
 * means "not known to be the same", never "not stored".
 */
#include "sync/master/stored_row_index.h"

#include "sync/merge/snapshot_merge.h"
#include "sync/wire/sync_tables.h"

namespace {

using syncmerge::ColumnAffinity;

// Tables whose incoming rows the merge's preparations read before any row is
// merged: their rows must all be there.
bool readBeforeTheMerge(const QString &table)
{
    return table == QLatin1String("crew_types") || table == QLatin1String("daily_programs") ||
           table == QLatin1String("job_roles");
}

// A key must be spelled as a plain integer to be matched by its text: 12 passes, while 12.0 and
// 1e3 do not.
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
    // Hex digits are matched in either case. An escaped backslash followed by ufffd matches too,
    // which only leaves that row out of the index.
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

StoredTableRows::StoredTableRows(Connection &connection, size_t tableIndex,
                                 std::shared_ptr<const std::string> text)
    : m_table(tableIndex)
    , m_text(std::move(text))
{
    if (tableIndex >= kSyncTables.size())
        return;
    const QString &name = syncTableNames().at(int(tableIndex));
    m_keys = syncmerge::mergeKeyColumns(name);
    m_eligible =
        !m_keys.isEmpty() && SnapshotMerge::canPassSameRows(name) && !readBeforeTheMerge(name);
    if (!m_eligible)
        return;
    for (const syncmerge::ColumnInfo &column : syncmerge::tableColumns(connection, name))
        m_affinities.insert(column.name, syncmerge::columnAffinity(column.type));
    m_eligible = !m_affinities.isEmpty();
}

// Runs once, on the first row added, and fixes the column order that later cells are read by. Any
// mismatch with the table's columns turns the whole table off before a row has been kept.
void StoredTableRows::resolve(const std::vector<std::string> &columns)
{
    m_resolved = true;
    m_columns = columns.size();
    for (const std::string &column : columns) {
        const QString name = QString::fromStdString(column);
        const auto found = m_affinities.constFind(name);
        // A column the merge would not know of: nothing is kept.
        if (found == m_affinities.constEnd()) {
            m_eligible = false;
            return;
        }
        m_textColumn.push_back(*found == ColumnAffinity::Text);
        m_textOrBytes.push_back(*found == ColumnAffinity::Text || *found == ColumnAffinity::Blob);
    }
    // Each column of the row was found above, so a differing count means the table has a column
    // the row does not show, as with 5 in the table and 4 in the row.
    if (size_t(m_affinities.size()) != columns.size()) {
        m_eligible = false;
        return;
    }
    for (const QString &key : std::as_const(m_keys)) {
        const std::string name = key.toStdString();
        size_t position = 0;
        while (position < columns.size() && columns[position] != name)
            ++position;
        if (position == columns.size()) {
            m_eligible = false;
            return;
        }
        m_keyNames.push_back(name);
        m_keyPositions.push_back(position);
    }
}

// Whether a cell, as the encoder wrote it, reads back as the stored value
// with the kind the merge compares it as.
bool StoredTableRows::keepsCell(size_t column, std::string_view cell, bool key) const
{
    if (cell.empty())
        return false;
    // The first character tells the JSON kind. A null is kept only in a text column outside the
    // key, and a quoted value only in a text or blob column, within the size limit that here
    // counts the quotes as well.
    const char first = cell.front();
    if (first == 'n') // NULL, or an infinite real outside a text column
        return !key && m_textColumn[column];
    if (first == '"')
        return m_textOrBytes[column] && cell.size() <= size_t(syncmerge::kMaxSyncCellBytes) &&
               !mayBeMended(cell);
    if (first == '-' || (first >= '0' && first <= '9'))
        return !key || isWholeNumber(cell);
    return false; // bytes
}

void StoredTableRows::add(const EncodedSnapshotRow &row)
{
    if (row.tableIndex != m_table || !m_eligible)
        return;
    if (!m_resolved) {
        resolve(row.columns);
        if (!m_eligible)
            return;
    }
    if (row.cells.size() != m_columns)
        return;
    // One cell that fails keeps the whole row out, since rows are later compared as a whole.
    for (size_t i = 0; i < m_columns; ++i) {
        bool key = false;
        for (const size_t position : m_keyPositions)
            key = key || position == i;
        if (!keepsCell(i, row.cells[i], key))
            return;
    }
    // The row's views must point into m_text's buffer, for the subtraction to mean anything.
    // Offsets are kept instead of views, so they stay right if that buffer moves before seal.
    const char *const start = m_text->data();
    Added added{size_t(row.cells[m_keyPositions.front()].data() - start),
                row.cells[m_keyPositions.front()].size(), size_t(row.text.data() - start),
                row.text.size(), nullptr};
    // The separator after each part keeps composite keys apart: 12 and 3 give 12␟3␟, while 1 and
    // 23 give 1␟23␟. A single-column key needs no copy, as its text is already in m_text.
    if (m_keyPositions.size() > 1) {
        std::string joined;
        for (const size_t position : m_keyPositions) {
            joined.append(row.cells[position]);
            joined.push_back('\x1f'); // never raw inside JSON text
        }
        added.joinedKey = &m_joinedKeys.emplace_back(std::move(joined));
    }
    m_added.push_back(added);
}

// Turns the offsets into views, so from here on neither m_text nor the joined keys may change or
// move while the map is in use.
void StoredTableRows::seal()
{
    const std::string_view text(*m_text);
    for (const Added &added : m_added) {
        const std::string_view key = added.joinedKey
                                         ? std::string_view(*added.joinedKey)
                                         : text.substr(added.keyOffset, added.keyLength);
        const auto [at, inserted] =
            m_rows.emplace(key, text.substr(added.rowOffset, added.rowLength));
        if (inserted) {
            ++m_size;
        } else if (!at->second.empty()) {
            // The emptied entry stays in the map as a mark, so a third row with the key is refused
            // as well: m_size goes 1, 0, 0.
            at->second = std::string_view(); // two rows share the key: neither is kept
            --m_size;
        }
    }
    m_added.clear();
    m_added.shrink_to_fit();
}

// True only when the incoming text equals the stored text byte for byte. The same values written
// with other spacing or number spelling give false. The key is built exactly as add builds it, or
// the lookup would miss.
bool StoredTableRows::holds(const SnapshotRowText &row) const
{
    if (!m_eligible || row.members.size() != m_columns)
        return false;
    std::string_view key;
    std::string joined;
    for (size_t k = 0; k < m_keyPositions.size(); ++k) {
        const auto &member = row.members[m_keyPositions[k]];
        if (member.first != m_keyNames[k])
            return false;
        if (m_keyPositions.size() == 1) {
            key = member.second;
        } else {
            joined.append(member.second);
            joined.push_back('\x1f');
        }
    }
    if (m_keyPositions.size() > 1)
        key = joined;
    const auto stored = m_rows.find(key);
    // An empty text marks a key that several stored rows shared, and matches nothing.
    return stored != m_rows.end() && !stored->second.empty() && stored->second == row.text;
}

StoredRowIndex::StoredRowIndex(Connection &connection, std::shared_ptr<const std::string> text)
{
    m_building.reserve(kSyncTables.size());
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        m_byName.emplace(kSyncTables[i], i);
        m_building.push_back(std::make_shared<StoredTableRows>(connection, i, text));
    }
}

StoredRowIndex::StoredRowIndex(std::vector<std::shared_ptr<const StoredTableRows>> tables)
    : m_tables(std::move(tables))
{
    // Pads a short list with nulls, so each table has a slot; a null slot means no rows to compare
    // with. m_building stays empty here, which makes add and seal do nothing.
    m_tables.resize(kSyncTables.size());
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        m_byName.emplace(kSyncTables[i], i);
        if (m_tables[i])
            m_size += m_tables[i]->size();
    }
}

void StoredRowIndex::add(const EncodedSnapshotRow &row)
{
    if (row.tableIndex < m_building.size())
        m_building[row.tableIndex]->add(row);
}

void StoredRowIndex::seal()
{
    // Already sealed, or made from finished tables: going on would reset m_size and replace
    // m_tables with an empty list.
    if (m_building.empty())
        return;
    m_size = 0;
    for (const std::shared_ptr<StoredTableRows> &table : m_building) {
        table->seal();
        m_size += table->size();
    }
    m_tables.assign(m_building.begin(), m_building.end());
    m_building.clear();
}

// Tells whether comparing a table's rows can pay off at all: false for an unknown name, a null
// slot or a table that kept no row.
bool StoredRowIndex::sifts(std::string_view table) const
{
    const auto found = m_byName.find(table);
    return found != m_byName.end() && found->second < m_tables.size() && m_tables[found->second] &&
           m_tables[found->second]->size() > 0;
}

bool StoredRowIndex::drops(const SnapshotRowText &row) const
{
    const auto found = m_byName.find(row.table);
    if (found == m_byName.end() || found->second >= m_tables.size() || !m_tables[found->second])
        return false;
    return m_tables[found->second]->holds(row);
}
