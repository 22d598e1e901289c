#pragma once

#include "data/sqlite.h"
#include "sync/merge/change_log.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace syncmerge {
struct CrewRefusals;
}

struct SievedTable;

class LocalDatabase;

// Folds another node's sync snapshot into the local copy, row by row, inside
// one write transaction.
//
// Plain merge (canonical false): the master merging a client's snapshot; every
// incoming row must be newer than the local one, and the decisions only the
// master takes are protected. Canonical merge: a client taking the master's
// copy; incoming rows overwrite local ones and some child tables are rebuilt.
//
// Table and column names are always the local schema's: incoming names are
// only matched against them. A row that collides with a local row on a
// natural key (a second unique index) is resolved by that key instead of
// failing the whole merge, and a row that breaks a constraint of its own is
// refused alone.
//
// Threads: the merge runs on whatever thread holds the store it was given (the
// client's and the master's exchanges run it on a pool thread over a store of
// their own, see data/thread_store.h). Every merge hook and every store routine
// reached from here, or from any other sync code (canonical replace, purge,
// the master's crew-change decision), uses only the LocalDatabase or
// Connection it is given, never the process-wide store.
class SyncGrowthBudget;

class SnapshotMerge
{
public:
    using Json = nlohmann::ordered_json;

    explicit SnapshotMerge(LocalDatabase &db);
    ~SnapshotMerge();
    SnapshotMerge(const SnapshotMerge &) = delete;
    SnapshotMerge &operator=(const SnapshotMerge &) = delete;

    // Merges a snapshot and returns the number of rows applied. With
    // withinTransaction the caller holds the write transaction. Raises
    // FormatError "El paquete de sincronización no contiene tablas válidas."
    // when `tables` is not an object; any other failure rolls back.
    int mergeRemoteSnapshot(const Json &snapshot, bool canonical = false,
                            bool withinTransaction = false);

    // For a canonical merge: tells which incoming rows the local store already
    // holds exactly as they are (same columns, same values), so writing them
    // would change nothing. Such rows are passed over, except in the tables
    // the merge empties or thins out before writing them again and in tables
    // with file columns (whose stored paths differ from the portable text).
    using StoredAsIs = std::function<bool(const QString &table, const Json &row)>;
    void setStoredAsIs(StoredAsIs storedAsIs) { m_storedAsIs = std::move(storedAsIs); }

    // For a plain merge: rows the reading of the snapshot left out because the
    // store held each exactly as it arrived (see StoredRowIndex), with their
    // position in their table and their text. `unchanged` is asked once the
    // merge's transaction has begun: whether the store is still in the state
    // they were compared with. At its turn each is passed over while nothing
    // has been written by the merge and no row was remapped, as a row the
    // store holds as it is would be; otherwise it is read and merged as any
    // other row. Without `unchanged` every held row is read and merged at its
    // turn (rows left as text only so that the whole snapshot is never built
    // at once; see readsRowsAtTheirTurn).
    struct HeldRows
    {
        const std::vector<SievedTable> *tables = nullptr;
        std::function<bool()> unchanged;
    };
    void setHeldRows(HeldRows held) { m_held = std::move(held); }

    // A canonical merge that carries users takes the master's super
    // administrator's credentials for this installation once merged (see
    // adoptMasterSuperAdmin). A merge over a staged copy leaves that to the
    // caller, for once the store holds the rows.
    void setAdoptsSuperAdmin(bool adopts) { m_adoptsSuperAdmin = adopts; }

    // For a plain merge: what it writes counts in the sending device's day
    // too (see SyncGrowthBudget), which raises past its bound.
    void setGrowthBudget(SyncGrowthBudget *growth) { m_growth = growth; }

    // Whether a plain merge may pass over an incoming row that the store
    // already holds with exactly the same values.
    static bool canPassSameRows(const QString &table);
    // Whether rows of a table that setStoredAsIs() would pass over may as
    // well be missing from the snapshot a canonical merge takes: it passes
    // over them there, and no step of a canonical merge reads that table's
    // rows from the snapshot (the crew, crew-type and warehouse preparations
    // read theirs).
    static bool canLeaveOutStoredRows(const QString &table);
    // Whether a plain merge reads this table's incoming rows only at their
    // turn, one at a time (no step before reads them from the snapshot), so
    // that they may arrive as held rows, read only when merged.
    static bool readsRowsAtTheirTurn(const QString &table);

    // Merges one incoming row (a JSON object); true when it was written.
    bool mergeSyncRow(const QString &table, const Json &row, bool force, bool canonical = false);

    // Rows of the last merge refused on their own (a constraint they break, an
    // unresolvable collision).
    int refusedRows() const { return m_refused; }
    // Whether every row the last canonical merge refused had been refused
    // before as the master holds it now (kept in refusedrows), and no crew
    // move gave way: such rows are refused for what they hold, and a whole
    // copy taken again would only refuse them once more.
    bool refusedOnlyAsBefore() const { return m_refusedOnlyAsBefore; }
    // The crew moves of the last merge that gave way (see
    // syncmerge::refusedMoveTexts), each as one sentence for the history.
    const QStringList &refusedMoves() const { return m_refusedMoves; }

    static bool incomingIsNewer(const QString &table, const Row &incoming, const Row &local);
    static bool chatMutationWindowOpen(const QVariant &receivedAt);

    class Engine;

private:
    const std::vector<std::pair<size_t, std::string_view>> *heldRows(const QString &table) const;
    // One attempt at every table, keeping as they are the crews and moves
    // refused by the attempts before.
    void mergeTables(Engine &engine, const Json &tables, bool canonical,
                     const syncmerge::CrewRefusals &refusals);

    LocalDatabase &m_db;
    int m_refused = 0;
    bool m_refusedOnlyAsBefore = false;
    // The groups a copy of changed rows rebuilds (see changelog::partialGroups).
    changelog::PartialGroups m_partial;
    QStringList m_refusedMoves;
    StoredAsIs m_storedAsIs;
    HeldRows m_held;
    bool m_heldStillStored = false;
    bool m_adoptsSuperAdmin = true;
    SyncGrowthBudget *m_growth = nullptr;
};
