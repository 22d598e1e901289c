#include "sync/merge/copy_digest.h"

#include "data/commit_count.h"
#include "data/sqlite.h"
#include "sync/files/file_archive.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QString>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace copydigest {

namespace {

constexpr quint64 kOffset = 14695981039346656037ull;
constexpr quint64 kPrime = 1099511628211ull;

void mix(quint64 &hash, std::string_view text)
{
    for (const char c : text) {
        hash ^= quint64(static_cast<unsigned char>(c));
        hash *= kPrime;
    }
}

// Spreads a row's hash over the word before it is summed, so that rows that
// differ in a few bits do not cancel out in the sum.
quint64 finish(quint64 hash)
{
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

bool leftOut(std::string_view table, std::string_view column)
{
    if (column == "sync_status")
        return true;
    return table == "daily_work_reports" && (column == "created_at" || column == "created_by");
}

// A marker's cell, as JSON text, without the entity's mark on its file name:
// a copy that names the file with the mark and one that names it without
// count alike.
std::string unmarked(std::string_view cell)
{
    if (cell.size() < 2 || cell.front() != '"' || cell.find("velq-file://") == std::string::npos)
        return std::string(cell);
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(cell, nullptr, false);
    if (!value.is_string())
        return std::string(cell);
    const std::optional<SyncFileMarker> marker =
        parseSyncFileMarker(QString::fromStdString(value.get<std::string>()));
    if (!marker || !marker->fileName.startsWith(entityPrefix(marker->id)))
        return std::string(cell);
    std::string text;
    SnapshotExport::appendStringText(
        text, formatSyncFileMarker(marker->kind, marker->id,
                                   marker->fileName.mid(entityPrefix(marker->id).size()))
                  .toStdString());
    return text;
}

// One cell of a row, as the digests count it.
void mixCell(quint64 &hash, std::string_view column, std::string_view cell)
{
    mix(hash, column);
    mix(hash, "=");
    if (cell.find("velq-file://") != std::string_view::npos)
        mix(hash, unmarked(cell));
    else
        mix(hash, cell);
    mix(hash, "\x1e");
}

} // namespace

quint64 rowHash(std::string_view table, const nlohmann::ordered_json &row)
{
    quint64 hash = kOffset;
    if (!row.is_object())
        return hash;
    for (auto cell = row.begin(); cell != row.end(); ++cell) {
        if (leftOut(table, cell.key()))
            continue;
        mixCell(hash, cell.key(),
                cell->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    return finish(hash);
}

quint64 rowHash(std::string_view table, const EncodedSnapshotRow &row)
{
    quint64 hash = kOffset;
    for (size_t k = 0; k < row.columns.size(); ++k) {
        if (leftOut(table, row.columns[k]))
            continue;
        mixCell(hash, row.columns[k], row.cells[k]);
    }
    return finish(hash);
}

TableDigest digestTable(Connection &c, size_t index)
{
    TableDigest digest;
    const std::string_view table = kSyncTables[index];
    std::string scratch;
    SnapshotExport::encodeConnectionTableRows(
        c, index, RowFilter{"1", {}}, scratch, [&](const EncodedSnapshotRow &row) {
            digest.sum += rowHash(table, row);
            ++digest.rows;
            // The rows' text is not kept: only their digest counts.
            scratch.clear();
        });
    return digest;
}

std::vector<TableDigest> digestTables(Connection &c, const std::vector<bool> *only)
{
    std::vector<TableDigest> digests(kSyncTables.size());
    ReadTransaction read(c);
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        if (!only || (i < only->size() && (*only)[i]))
            digests[i] = digestTable(c, i);
    }
    read.finish();
    return digests;
}

namespace {

// The rows of table `index` that a condition (on the alias t) picks, each
// with its row id and hash, in row id order: the encoder's rows and a read of
// their ids, both ordered by row id in the same read, go in step.
template <typename Take>
void hashRows(Connection &c, size_t index, const std::string &condition, Take &&take)
{
    const std::string_view table = kSyncTables[index];
    const std::string ordered = condition + " ORDER BY t.rowid";
    Statement ids(c, QString::fromStdString("SELECT t.rowid FROM \"" + std::string(table) +
                                            "\" AS t WHERE " + ordered));
    std::string scratch;
    SnapshotExport::encodeConnectionTableRows(
        c, index, RowFilter{ordered, {}}, scratch, [&](const EncodedSnapshotRow &row) {
            if (!ids.step())
                throw std::logic_error("copydigest: a row without its id");
            take(ids.columnInteger(0), rowHash(table, row));
            scratch.clear();
        });
}

// Row ids asked at once by a read of the rows changed.
constexpr size_t kIdsAtOnce = 500;
// More changed rows than this (or than half the table) are read with the
// whole table.
constexpr size_t kMostChangedRows = 16384;

} // namespace

KeptDigests::KeptDigests(qint64 rowsKeptFrom)
    : m_rowsKeptFrom(rowsKeptFrom)
    , m_tables(kSyncTables.size())
{}

TableDigest KeptDigests::digest(Connection &c, size_t index, quint64 before,
                                std::optional<quint64> settled)
{
    Table &kept = m_tables.at(index);
    const bool current = kept.read && settled;
    // No commit changed the table since it was read: it holds what it held.
    if (current && *settled == kept.changes)
        return kept.digest;
    if (!current || !kept.hashesKept || !readChanged(c, index, before))
        readWhole(c, index, before);
    ++m_tablesRead;
    return kept.digest;
}

void KeptDigests::readWhole(Connection &c, size_t index, quint64 before)
{
    Table &kept = m_tables[index];
    const std::string_view table = kSyncTables[index];
    kept = Table{};
    // Hashes are kept only when the commits' row ids can tell which to renew.
    std::optional<std::vector<RowHash>> hashes;
    if (tableChangesCounted())
        hashes.emplace();
    hashRows(c, index, "1", [&](qint64 rowId, quint64 hash) {
        kept.digest.sum += hash;
        ++kept.digest.rows;
        if (hashes)
            hashes->push_back({rowId, hash});
    });
    m_rowsHashed += quint64(kept.digest.rows);
    kept.read = true;
    kept.changes = before;
    if (hashes && kept.digest.rows >= m_rowsKeptFrom) {
        // From here on the ids of the rows commits change are kept: a commit
        // counted after `before` but before this loses them (and the next read
        // is whole again).
        keepChangedRowIds(std::string(table).c_str());
        hashes->shrink_to_fit();
        kept.hashes = std::move(*hashes);
        kept.hashesKept = true;
    }
}

bool KeptDigests::readChanged(Connection &c, size_t index, quint64 before)
{
    Table &kept = m_tables[index];
    const std::string table(kSyncTables[index]);
    std::vector<qint64> changed;
    if (!changedRowIdsSince(table.c_str(), kept.changes, changed))
        return false;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.size() > kMostChangedRows || qint64(changed.size()) * 2 > kept.digest.rows)
        return false;
    // Commits that changed no row of the table's (undone, or in another store).
    if (changed.empty()) {
        kept.changes = before;
        return true;
    }

    // The changed rows as they are now (a deleted one is not among them).
    std::vector<RowHash> now;
    now.reserve(changed.size());
    for (size_t from = 0; from < changed.size(); from += kIdsAtOnce) {
        std::string condition = "t.rowid IN (";
        for (size_t i = from; i < changed.size() && i < from + kIdsAtOnce; ++i) {
            if (i > from)
                condition += ',';
            condition += std::to_string(changed[i]);
        }
        condition += ')';
        hashRows(c, index, condition, [&](qint64 rowId, quint64 hash) {
            now.push_back({rowId, hash});
        });
    }
    m_rowsHashed += now.size();

    // Each changed row's old hash leaves the digest and its new one joins it;
    // the kept hashes are merged in one pass, in row id order.
    std::vector<RowHash> merged;
    merged.reserve(kept.hashes.size() + now.size());
    auto old = kept.hashes.cbegin();
    auto fresh = now.cbegin();
    for (const qint64 rowId : changed) {
        while (old != kept.hashes.cend() && old->rowId < rowId)
            merged.push_back(*old++);
        if (old != kept.hashes.cend() && old->rowId == rowId) {
            kept.digest.sum -= old->hash;
            --kept.digest.rows;
            ++old;
        }
        if (fresh != now.cend() && fresh->rowId == rowId) {
            kept.digest.sum += fresh->hash;
            ++kept.digest.rows;
            merged.push_back(*fresh++);
        }
    }
    merged.insert(merged.end(), old, kept.hashes.cend());
    kept.hashes = std::move(merged);
    kept.changes = before;
    return true;
}

size_t KeptDigests::hashesKept() const
{
    size_t count = 0;
    for (const Table &table : m_tables)
        count += table.hashes.size();
    return count;
}

size_t KeptDigests::bytesKept() const
{
    size_t bytes = m_tables.capacity() * sizeof(Table);
    for (const Table &table : m_tables)
        bytes += table.hashes.capacity() * sizeof(RowHash);
    return bytes;
}

nlohmann::ordered_json toJson(const std::vector<TableDigest> &digests)
{
    nlohmann::ordered_json tables = nlohmann::ordered_json::object();
    for (size_t i = 0; i < digests.size() && i < kSyncTables.size(); ++i) {
        tables[std::string(kSyncTables[i])] = {
            {"rows", digests[i].rows},
            {"digest", QString::number(digests[i].sum, 16).toStdString()}};
    }
    return tables;
}

namespace {

bool sameDigest(const nlohmann::ordered_json &master, const std::string &name,
                const TableDigest &local)
{
    const auto found = master.is_object() ? master.find(name) : master.end();
    if (found == master.end() || !found->is_object())
        return false;
    const auto rows = found->find("rows");
    const auto digest = found->find("digest");
    return rows != found->end() && rows->is_number_integer() &&
           rows->get<qint64>() == local.rows && digest != found->end() && digest->is_string() &&
           digest->get<std::string>() == QString::number(local.sum, 16).toStdString();
}

} // namespace

QStringList differing(const nlohmann::ordered_json &master, const std::vector<TableDigest> &local)
{
    return differingAmong(master, local, std::vector<bool>(local.size(), true));
}

std::optional<std::vector<bool>> comparable(const nlohmann::ordered_json &answer,
                                            qint64 heldSequence, const std::vector<bool> &wanted)
{
    const auto sequence = answer.find("sequence");
    const auto tables = answer.find("tables");
    if (sequence == answer.end() || !sequence->is_number_integer() || tables == answer.end() ||
        !tables->is_object())
        return std::nullopt;
    const qint64 at = sequence->get<qint64>();
    std::vector<bool> compare(kSyncTables.size(), false);
    const auto changed = answer.find("changed");
    if (changed == answer.end()) {
        // A master that answers every table as it is now: comparable only
        // while it holds what this copy does.
        if (at != heldSequence)
            return std::nullopt;
        for (size_t i = 0; i < compare.size(); ++i)
            compare[i] = i < wanted.size() && wanted[i];
        return compare;
    }
    // A master that left out the tables changed since this copy's sequence:
    // the others hold at its sequence what they held at this copy's.
    if (!changed->is_array() || at < heldSequence)
        return std::nullopt;
    std::set<std::string, std::less<>> moved;
    for (const auto &name : *changed) {
        if (!name.is_string())
            return std::nullopt;
        moved.insert(name.get<std::string>());
    }
    for (size_t i = 0; i < compare.size(); ++i) {
        const std::string_view name = kSyncTables[i];
        compare[i] = i < wanted.size() && wanted[i] && !moved.contains(name) &&
                     tables->contains(std::string(name));
    }
    return compare;
}

QStringList differingAmong(const nlohmann::ordered_json &master,
                           const std::vector<TableDigest> &local,
                           const std::vector<bool> &compared)
{
    QStringList tables;
    for (size_t i = 0; i < local.size() && i < kSyncTables.size() && i < compared.size(); ++i) {
        const std::string name(kSyncTables[i]);
        if (compared[i] && !sameDigest(master, name, local[i]))
            tables.append(QString::fromStdString(name));
    }
    return tables;
}

} // namespace copydigest
