#pragma once

#include "services/sync/snapshot_merge.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

class LocalDatabase;
class LocalEditGuard;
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
SyncMergeOutcome mergeClientSnapshot(LocalDatabase &db, const nlohmann::ordered_json &snapshot,
                                     const SnapshotMerge::HeldRows &held, const QString &peer,
                                     qint64 received);

// What the client's history row of a full exchange tells besides the merge.
struct CanonicalAnswer
{
    QString peer;         // the configured server address
    qint64 sent = 0;      // rows of the snapshot sent
    qint64 received = 0;  // rows of the master's copy
    qint64 accepted = 0;  // the master's count of rows it took
    int uploaded = 0;     // files uploaded before the snapshot
};

// The client: the edit guard keeps what changed here while the master
// answered, then the canonical merge of the master's copy, and the row
// "<accepted> CAMBIO(S) ACEPTADO(S); <uploaded> ARCHIVO(S) SUBIDO(S)." that
// completeExchangeHistory() finishes once the files are through.
SyncMergeOutcome mergeCanonicalAnswer(LocalDatabase &db, LocalEditGuard &edits,
                                      nlohmann::ordered_json &master,
                                      std::shared_ptr<const LeftOutRows> leftOut,
                                      const CanonicalAnswer &answer);

// The full message of the client's row, with the file counts.
void completeExchangeHistory(LocalDatabase &db, const SyncMergeOutcome &merged,
                             const CanonicalAnswer &answer, int downloaded, int pending);
