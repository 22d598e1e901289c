#pragma once

#include "base/bounded_json.h"
#include "sync/merge/merge_support.h"
#include "sync/wire/snapshot_export.h"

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

// The rows of one synced table in the master's own snapshot, by merge key, as
// the encoder wrote them into a text (the table's own, or the whole
// snapshot's): a client row whose bytes are exactly those of the stored row
// with its key is one the master holds as it is, so the plain merge would find
// it not newer and leave it alone (see SnapshotMerge::canPassSameRows). Such a
// row can be left out of the reading unbuilt and passed over by the merge
// (SnapshotMerge::HeldRows).
//
// Only rows whose every cell reads back as the stored value are kept here:
// none in tables the merge rules or prepares apart, none with bytes, with text
// in a numeric column, with a null the encoder may have written for an
// infinite real, with text that had to be mended to be written, or with a key
// another stored row shares. Immutable once sealed: readers on several threads
// may ask it at once.
class StoredTableRows
{
public:
    // Reads the column kinds of the table (its position in kSyncTables) when
    // its rows may be kept. `text` is the text the rows added will point into.
    StoredTableRows(Connection &connection, size_t tableIndex,
                    std::shared_ptr<const std::string> text);

    // A row of the table just written into the text (the encoder's visitor;
    // the text may still move as it grows).
    void add(const EncodedSnapshotRow &row);
    // The text is whole: the rows added are looked up from here on.
    void seal();
    // Rows kept.
    size_t size() const { return m_size; }
    // Whether a client row of this table is one of them, byte for byte.
    bool holds(const SnapshotRowText &row) const;

private:
    bool keepsCell(size_t column, std::string_view cell, bool key) const;
    void resolve(const std::vector<std::string> &columns);

    bool m_eligible = false;
    bool m_resolved = false;
    QStringList m_keys;
    std::vector<std::string> m_keyNames;
    std::vector<size_t> m_keyPositions; // in the encoded column order
    size_t m_columns = 0;
    std::vector<bool> m_textColumn;                         // declared text
    std::vector<bool> m_textOrBytes;                        // declared text, blob or nothing
    QHash<QString, syncmerge::ColumnAffinity> m_affinities; // by column name
    // key text (a single key cell, or the cells joined) -> the row's text,
    // empty when two stored rows share the key
    std::unordered_map<std::string_view, std::string_view> m_rows;

    // A row added, by offsets into the text (or into a joined key).
    struct Added
    {
        size_t keyOffset, keyLength;
        size_t rowOffset, rowLength;
        const std::string *joinedKey; // the key's cells joined, for several key columns
    };
    std::vector<Added> m_added;

    size_t m_table;
    std::shared_ptr<const std::string> m_text;
    std::deque<std::string> m_joinedKeys;
    size_t m_size = 0;
};

// The rows of every synced table of the master's own snapshot (see
// StoredTableRows), for reading a client's snapshot.
class StoredRowIndex : public RowSieve
{
public:
    // Over the whole snapshot's text, as encodeSyncSnapshot writes it: reads
    // the column kinds of the tables whose rows it may keep.
    StoredRowIndex(Connection &connection, std::shared_ptr<const std::string> text);
    // Over the tables' rows read apart (by position in kSyncTables; null for
    // a table none of whose rows are kept), each holding its own text.
    explicit StoredRowIndex(std::vector<std::shared_ptr<const StoredTableRows>> tables);

    // A row of the snapshot just written into the text (the encoder's visitor).
    void add(const EncodedSnapshotRow &row);
    // The text is whole: the rows added are looked up from here on.
    void seal();
    // Rows kept.
    size_t size() const { return m_size; }

    bool sifts(std::string_view table) const override;
    bool drops(const SnapshotRowText &row) const override;

private:
    std::vector<std::shared_ptr<StoredTableRows>> m_building;
    std::vector<std::shared_ptr<const StoredTableRows>> m_tables;
    std::unordered_map<std::string_view, size_t> m_byName;
    size_t m_size = 0;
};
