#pragma once

#include "data/bounded_json.h"
#include "services/sync/snapshot_export.h"
#include "services/sync/snapshot_merge.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

class LocalDatabase;
class LocalEditGuard;
class SyncGrowthBudget;
struct LeftOutRows;

// The merge steps of a full exchange on each side, each in one write
// transaction with the exchange's history row: a merge is never applied
// without its row, and a row never tells of a merge that was rolled back.
// Rows a merge refused are counted in the row and named in its message.

struct SyncMergeOutcome
{
    int applied = 0;   // rows written
    int refused = 0;   // incoming rows refused on their own (see SnapshotMerge::refusedRows)
    QString historyId; // the exchange's history row
    // Crew moves refused, one sentence each ("TRASLADO RECHAZADO: ..."), named
    // in the history row after the count.
    QStringList refusedMoves;
};

// " <n> FILA(S) RECHAZADA(S)." for n > 0, else nothing: the end of a history
// message and of the result shown to the person.
QString refusedRowsText(qint64 refused);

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

// The client's rows changed and not yet confirmed, as the body of an exchange
// of changes: {"since":s,"snapshot":{<head>,"recordCount":n,"tables":{...}}},
// encoded in one read transaction in which the guard remembers every row
// sent. logMark: the change log's last entry then.
struct OutgoingChanges
{
    std::string body;
    qint64 sent = 0;
    qint64 logMark = 0;
};
OutgoingChanges encodeClientChanges(LocalDatabase &db, LocalEditGuard &guard, qint64 since,
                                    const EncodedRowVisitor &visit = {});

// The client's confirmation of an exchange: the guard's markSyncCompleted and
// the change log's entries up to the export's mark dropped, in one
// transaction, the bookkeeping itself left out of the log.
void confirmClientExchange(LocalDatabase &db, LocalEditGuard &guard, std::optional<qint64> logMark);

// What the client's history row of a full exchange tells besides the merge.
struct CanonicalAnswer
{
    QString peer;         // the configured server address
    qint64 sent = 0;      // rows of the snapshot sent
    qint64 received = 0;  // rows of the master's copy
    qint64 accepted = 0;  // the master's count of rows it took
    int uploaded = 0;     // files uploaded before the snapshot
    // The master's change sequence its answer holds every change up to, when
    // it keeps one: noted with the merge, so the next exchange asks for the
    // changes after it.
    std::optional<qint64> masterSequence;
};

// The client: the edit guard keeps what changed here while the master
// answered, then the canonical merge of the master's copy, and the row
// "<accepted> CAMBIO(S) ACEPTADO(S); <uploaded> ARCHIVO(S) SUBIDO(S)." that
// completeExchangeHistory() finishes once the files are through.
SyncMergeOutcome mergeCanonicalAnswer(LocalDatabase &db, LocalEditGuard &edits,
                                      nlohmann::ordered_json &master,
                                      std::shared_ptr<const LeftOutRows> leftOut,
                                      const CanonicalAnswer &answer);

// The same in short steps, for a whole copy of the master's (or any large
// answer): the store is copied beside itself, the guard and the canonical
// merge run over the copy, and what the merge changed goes into the store in
// batches of whole units, each in a short transaction (see StagedWrite), so
// the window's saves go through meanwhile. A row the window wrote after the
// copy was taken is left as the window wrote it (and counts as changed here,
// see LocalEditGuard::noteChangedSince); the history row, the master's
// sequence and the change log's entries of the merge go in the last
// transaction. When something was left out that the next exchange of
// changes would not bring back, the master's sequence is forgotten: the next
// exchange is a whole one. `judged` is called once the master's copy is no
// longer needed (the caller may free it then).
SyncMergeOutcome mergeCanonicalAnswerInSteps(LocalDatabase &db, LocalEditGuard &edits,
                                             nlohmann::ordered_json &master,
                                             std::shared_ptr<const LeftOutRows> leftOut,
                                             const CanonicalAnswer &answer,
                                             const std::function<void()> &judged = {});

// The full message of the client's row, with the file counts.
void completeExchangeHistory(LocalDatabase &db, const SyncMergeOutcome &merged,
                             const CanonicalAnswer &answer, int downloaded, int pending);
