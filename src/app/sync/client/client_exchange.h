#pragma once

#include "base/bounded_json.h"
#include "sync/merge/exchange_outcome.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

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
struct LeftOutRows;

// The laptop's merge steps of an exchange, each in one write transaction with
// the exchange's history row (see exchange_outcome.h).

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
