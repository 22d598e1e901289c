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
