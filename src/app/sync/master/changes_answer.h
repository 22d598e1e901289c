#pragma once

#include "base/bounded_json.h"
#include "sync/merge/exchange_outcome.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LocalDatabase;
class SyncGrowthBudget;

// The master's merge steps of an exchange, each in one write transaction with
// the exchange's history row (see exchange_outcome.h).

// The master: a plain merge of a client's snapshot (with the rows its reading
// left out, when held.tables is set) and the row "<applied> REGISTRO(S)
// INCORPORADO(S) AL NODO MAESTRO." for the peer; records_sent is the number of
// rows the master's copy holds once merged, the rows its answer carries.
// What the merge writes counts in `growth` when given, recorded with it.
SyncMergeOutcome mergeClientSnapshot(LocalDatabase &db, const nlohmann::ordered_json &snapshot,
                                     const SnapshotMerge::HeldRows &held, const QString &peer,
                                     qint64 received, SyncGrowthBudget *growth = nullptr);

// The master's side of an exchange of changes: the client's rows merged as a
// plain merge merges a snapshot's, the master confirmed, and its answer read
// in the same transaction: its rows changed after `since` up to the sequence
// it reads now, its own copy of every row the client sent, with the groups
// the merge judges whole (see changelog::Selection), and the history row.
// `whole` when the master never handed out that sequence, or when more than
// kChangesAnswerMaxChanges changes follow it (nothing merged): a device that
// far behind takes whole copies, whose export the master shares among
// devices, instead of an answer encoded for it alone.
// When more than `readHereUpTo` (when given) changes follow `since`, the answer is not
// read in the write transaction but `deferred`: the caller reads it with
// readChangesAnswer once the merge has committed, outside the write lock,
// and notes its row count in the history row with noteChangesAnswerSent.
inline constexpr qint64 kChangesAnswerMaxChanges = 50000;
namespace changelog {
class Selection;
}
struct ChangesAnswer
{
    bool whole = false;
    bool deferred = false;
    SyncMergeOutcome merged;
    qint64 sequence = 0;
    qint64 rows = 0;     // rows the answer carries
    std::string text;    // the answer's snapshot object as JSON text
    // Members the answer carries before its own (the master's identity and
    // abilities, as its ping tells them): JSON text ending in a comma, or empty.
    std::string identity;
    // An answer read deflated (see readChangesAnswer): its whole body as one
    // gzip stream in runs sent one after the other, and no text.
    std::shared_ptr<const std::vector<std::string>> gzipBody;
    // A deferred answer's rows the client sent: the client's copy is no
    // longer needed to read it.
    std::shared_ptr<changelog::Selection> sent;
};
// `held`: the client's rows its reading left out as text (see ChangesRowSieve),
// each read and merged at its turn, and answered as the rows of the snapshot.
ChangesAnswer mergeClientChanges(LocalDatabase &db, const nlohmann::ordered_json &snapshot,
                                 qint64 since, const QString &peer, qint64 received,
                                 SyncGrowthBudget *growth = nullptr,
                                 std::optional<qint64> readHereUpTo = std::nullopt,
                                 const std::vector<SievedTable> *held = nullptr);

// What the master's reading of an exchange of changes leaves out as text: the
// rows of every table a plain merge reads only at their turn
// (SnapshotMerge::readsRowsAtTheirTurn). The merge reads each when it comes to
// it, so that a large exchange holds its text and one row at a time instead
// of every row built at once (several times the text's size).
class ChangesRowSieve : public RowSieve
{
public:
    bool sifts(std::string_view table) const override;
    bool drops(const SnapshotRowText &) const override { return true; }
};
// Reads a deferred answer in a read transaction of its own: the store as
// committed then, which holds the client's merge and nothing half done.
// `deflated`: the answer's body (changesAnswerBody's text) goes into gzipBody,
// its rows deflated a batch at a time as they are read, so the answer never
// holds more than its deflated size and one batch of text.
void readChangesAnswer(LocalDatabase &db, qint64 since, ChangesAnswer &answer,
                       bool deflated = false);
// The history row of the exchange takes the answer's row count (a write).
void noteChangesAnswerSent(LocalDatabase &db, const ChangesAnswer &answer);
// The answer's body: {"ok":true,"applied":n,"resetRequired":false,
// "fullRequired":false,"sequence":s,"snapshot":{...,"groups":{...},"tables":{...}}}.
std::string changesAnswerBody(const ChangesAnswer &answer);
// The body up to its snapshot: the snapshot's text and a closing brace follow.
std::string changesAnswerHead(const ChangesAnswer &answer);
