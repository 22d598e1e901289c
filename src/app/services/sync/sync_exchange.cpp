#include "services/sync/sync_exchange.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "services/sync/local_edit_guard.h"
#include "services/sync/snapshot_export.h"

namespace {

const QString kExchange = QStringLiteral("BIDIRECTIONAL");
const QString kOk = QStringLiteral("OK");

// The crew moves a merge refused, each named after the counts.
QString refusedMovesText(const SyncMergeOutcome &merged)
{
    QString text;
    for (const QString &move : merged.refusedMoves)
        text += QLatin1Char(' ') + move;
    return text;
}

QString clientMessage(const SyncMergeOutcome &merged, const CanonicalAnswer &answer)
{
    return QStringLiteral("%1 CAMBIO(S) ACEPTADO(S); %2 ARCHIVO(S) SUBIDO(S).")
               .arg(answer.accepted)
               .arg(answer.uploaded) +
           refusedRowsText(merged.refused) + refusedMovesText(merged);
}

} // namespace

QString refusedRowsText(qint64 refused)
{
    if (refused <= 0)
        return QString();
    return QStringLiteral(" %1 FILA(S) RECHAZADA(S).").arg(refused);
}

SyncMergeOutcome mergeClientSnapshot(LocalDatabase &db, const nlohmann::ordered_json &snapshot,
                                     const SnapshotMerge::HeldRows &held, const QString &peer,
                                     qint64 received)
{
    Transaction tx(db.db());
    SnapshotMerge merge(db);
    if (held.tables)
        merge.setHeldRows(held);
    SyncMergeOutcome outcome;
    outcome.applied = merge.mergeRemoteSnapshot(snapshot, false, true);
    outcome.refused = merge.refusedRows();
    outcome.refusedMoves = merge.refusedMoves();
    const qint64 sent = SnapshotExport(db).syncedRowCount();
    outcome.historyId = db.nodeSettings().addSyncHistory(
        kExchange,
        QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(outcome.applied) +
            refusedRowsText(outcome.refused) + refusedMovesText(outcome),
        peer, kOk, sent, received, outcome.refused);
    tx.commit();
    return outcome;
}

SyncMergeOutcome mergeCanonicalAnswer(LocalDatabase &db, LocalEditGuard &edits,
                                      nlohmann::ordered_json &master,
                                      std::shared_ptr<const LeftOutRows> leftOut,
                                      const CanonicalAnswer &answer)
{
    // The write lock is taken before the guard looks at the local rows: an
    // edit made on the window's thread either lands before (and is kept) or
    // waits until the merge has committed (and stays pending).
    Transaction tx(db.db());
    // Rows changed here while the master answered stay as they are and
    // travel in the next exchange.
    edits.protect(master, std::move(leftOut));
    SnapshotMerge merge(db);
    // Rows the master holds as this node sent them, and that did not change
    // here since, are already stored as they are.
    merge.setStoredAsIs([&edits](const QString &table, const nlohmann::ordered_json &row) {
        return edits.storedAsSent(table, row);
    });
    SyncMergeOutcome outcome;
    outcome.applied = merge.mergeRemoteSnapshot(master, true, true);
    outcome.refused = merge.refusedRows();
    outcome.refusedMoves = merge.refusedMoves();
    outcome.historyId = db.nodeSettings().addSyncHistory(kExchange, clientMessage(outcome, answer),
                                                         answer.peer, kOk, answer.sent,
                                                         answer.received, outcome.refused);
    tx.commit();
    return outcome;
}

void completeExchangeHistory(LocalDatabase &db, const SyncMergeOutcome &merged,
                             const CanonicalAnswer &answer, int downloaded, int pending)
{
    db.nodeSettings().completeSyncHistory(
        merged.historyId,
        QStringLiteral("%1 CAMBIO(S) ACEPTADO(S); %2 ARCHIVO(S) SUBIDO(S), %3 DESCARGADO(S), "
                       "%4 PENDIENTE(S).")
                .arg(answer.accepted)
                .arg(answer.uploaded)
                .arg(downloaded)
                .arg(pending) +
            refusedRowsText(merged.refused) + refusedMovesText(merged));
}
