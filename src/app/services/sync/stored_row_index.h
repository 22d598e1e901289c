#pragma once

#include "data/bounded_json.h"
#include "services/sync/merge_support.h"
#include "services/sync/snapshot_export.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Connection;

// The rows of the master's own snapshot, by table and merge key, as the
// encoder wrote them, for reading a client's snapshot: a client row whose
// bytes are exactly those of the stored row with its key is one the master
// holds as it is, so the plain merge would find it not newer and leave it
// alone (see SnapshotMerge::canPassSameRows). Such a row can be left out of the
// reading unbuilt and passed over by the merge (SnapshotMerge::HeldRows).
//
// Only rows whose every cell reads back as the stored value are kept here:
// none in tables the merge rules or prepares apart, none with bytes, with text
// in a numeric column, with a null the encoder may have written for an
// infinite real, with text that had to be mended to be written, or with a key
// another stored row shares. Immutable once built: readers on several threads
// may ask it at once.
class StoredRowIndex : public RowSieve
{
public:
    // Reads the column kinds of the tables whose rows it may keep. `text` is
    // the snapshot's text that the rows added will point into.
    StoredRowIndex(Connection &connection, std::shared_ptr<const std::string> text);

    // A row of the snapshot just written into the text (the encoder's visitor;
    // the text may still move as it grows).
    void add(const EncodedSnapshotRow &row);
    // The text is whole: the rows added are looked up from here on.
    void seal();
    // Rows kept.
    size_t size() const { return m_size; }

    bool sifts(std::string_view table) const override;
    bool drops(const SnapshotRowText &row) const override;

private:
    struct Table
    {
        bool eligible = false;
        bool resolved = false;
        QStringList keys;
        std::vector<std::string> keyNames;
        std::vector<size_t> keyPositions; // in the encoded column order
        size_t columns = 0;
        std::vector<bool> textColumn;     // declared text
        std::vector<bool> textOrBytes;    // declared text, blob or nothing
        QHash<QString, syncmerge::ColumnAffinity> affinities; // by column name
        // key text (a single key cell, or the cells joined) -> the row's text,
        // empty when two stored rows share the key
        std::unordered_map<std::string_view, std::string_view> rows;
    };

    static void resolve(Table &table, const std::vector<std::string> &columns);
    bool keepsCell(const Table &table, size_t column, std::string_view cell, bool key) const;

    // A row added, by offsets into the text (or into a joined key).
    struct Added
    {
        size_t table;
        size_t keyOffset, keyLength;
        size_t rowOffset, rowLength;
        const std::string *joinedKey; // the key's cells joined, for several key columns
    };
    std::vector<Added> m_added;

    std::shared_ptr<const std::string> m_text;
    std::vector<Table> m_tables; // by position in the synced tables' order
    std::unordered_map<std::string_view, size_t> m_byName;
    std::deque<std::string> m_joinedKeys;
    size_t m_size = 0;
};
