#pragma once

#include <QStringList>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

class Connection;
struct EncodedSnapshotRow;

// A check that a client's copy holds what the master's does: per synced table,
// its row count and an order-free digest of its rows as the peers see them.
// Left out are what differs between copies by design: a row's sync state, who
// opened a daily report on each node and when, and the entity's mark on a
// stored file's name (each node names its own copy of a file).
namespace copydigest {

struct TableDigest
{
    qint64 rows = 0;
    quint64 sum = 0;
    bool operator==(const TableDigest &) const = default;
};

// The digest of one row object of a table, as the table digests count it.
quint64 rowHash(std::string_view table, const nlohmann::ordered_json &row);
// The same for a row as the snapshot encoding reads it from a table.
quint64 rowHash(std::string_view table, const EncodedSnapshotRow &row);

// One synced table's digest (by its place among the synced tables), read in
// the caller's read transaction.
TableDigest digestTable(Connection &connection, size_t index);

// Every synced table's digest, in their order, read in the caller's read
// transaction (or one of its own). With `only`, the tables it marks; the
// others are left empty.
std::vector<TableDigest> digestTables(Connection &connection,
                                      const std::vector<bool> *only = nullptr);

// The synced tables' digests kept current between reads. A table once read is
// read again only in the rows committed since, by their row ids as the commit
// counts keep them (see changedRowIdsSince): for a table of at least
// `rowsKeptFrom` rows each row's hash is kept by its row id, so that a changed
// row's old hash leaves the sum and its new one joins it; a smaller table is
// read whole again. A table is read whole when nothing is kept for it, the
// commits' row ids since are not all kept (too many, or kept too late), or
// they are many. The ids come from SQLite's hooks, under the change log: rows
// written with the log paused count too; commits of other processes and a
// changed schema are not seen, so its owner lets it go at either. Not locked:
// its owner locks it, and reads in a read transaction of its own connection.
class KeptDigests
{
public:
    // Smaller tables are read whole again when they change.
    static constexpr qint64 kRowsKeptFrom = 2048;

    explicit KeptDigests(qint64 rowsKeptFrom = kRowsKeptFrom);

    // Table `index`'s digest as the caller's read transaction sees it.
    // `before` is the table's committedTableChangeCount read before that read
    // began (what the digest is kept under); `settled`, the same count read
    // once the counts were settled after the read began (see
    // settledTableChangeCounts), or none when they could not be: the table is
    // then read whole.
    TableDigest digest(Connection &connection, size_t index, quint64 before,
                       std::optional<quint64> settled);

    // The tables read so far (whole, or in their changed rows), and the rows
    // hashed by those reads.
    quint64 tablesRead() const { return m_tablesRead; }
    quint64 rowsHashed() const { return m_rowsHashed; }
    // The row hashes kept, and the bytes they take.
    size_t hashesKept() const;
    size_t bytesKept() const;

private:
    struct RowHash
    {
        qint64 rowId;
        quint64 hash;
    };
    struct Table
    {
        bool read = false;
        quint64 changes = 0; // the `before` it was last read under
        TableDigest digest;
        bool hashesKept = false;
        std::vector<RowHash> hashes; // by row id, ascending
    };
    void readWhole(Connection &connection, size_t index, quint64 before);
    bool readChanged(Connection &connection, size_t index, quint64 before);

    qint64 m_rowsKeptFrom;
    std::vector<Table> m_tables;
    quint64 m_tablesRead = 0;
    quint64 m_rowsHashed = 0;
};

// {"<table>":{"rows":n,"digest":"<hex>"},...}
nlohmann::ordered_json toJson(const std::vector<TableDigest> &digests);

// The tables whose digest differs from the master's (a table the master's
// answer lacks or cannot be read counts as differing).
QStringList differing(const nlohmann::ordered_json &master, const std::vector<TableDigest> &local);

// Which of the wanted tables (marked in the synced tables' order) a copy that
// holds every change up to the master's sequence `heldSequence` can compare
// with a digest answer ({"sequence":n,"tables":{...}} and, from a master that
// leaves them out, "changed":[the tables changed since that sequence]). A
// master answering every table as it is now is comparable only at the copy's
// own sequence; one that leaves out the changed tables, for every other table
// it answered. None when the answer cannot be compared at all.
std::optional<std::vector<bool>> comparable(const nlohmann::ordered_json &answer,
                                            qint64 heldSequence,
                                            const std::vector<bool> &wanted);

// The compared tables whose digest differs from the master's.
QStringList differingAmong(const nlohmann::ordered_json &master,
                           const std::vector<TableDigest> &local,
                           const std::vector<bool> &compared);

} // namespace copydigest
