#include "sync/client/client_exchange.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/change_log.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/merge_guard.h"
#include "sync/merge/merge_support.h"
#include "sync/merge/staged_write.h"
#include "sync/wire/gzip_segments.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

namespace {

QString clientMessage(const SyncMergeOutcome &merged, const CanonicalAnswer &answer)
{
    return QStringLiteral("%1 CAMBIO(S) ACEPTADO(S); %2 ARCHIVO(S) SUBIDO(S).")
               .arg(answer.accepted)
               .arg(answer.uploaded) +
           refusedRowsText(merged.refused) + refusedMovesText(merged);
}

// A copy of changes (it names the groups it rebuilds) with no row and no group.
bool carriesNothing(const nlohmann::ordered_json &snapshot)
{
    const auto groups = snapshot.find("groups");
    if (groups == snapshot.end() || !groups->is_object() || !groups->empty())
        return false;
    const auto tables = snapshot.find("tables");
    if (tables == snapshot.end() || !tables->is_object())
        return false;
    for (const auto &[name, rows] : tables->items()) {
        Q_UNUSED(name);
        if (!rows.is_array() || !rows.empty())
            return false;
    }
    return true;
}

} // namespace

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
    bool retryWhole = false;
    // An answer of changes that carries nothing (and rebuilds no group) has
    // nothing to merge: the merge's closing passes would be its whole cost.
    if (!carriesNothing(master)) {
        outcome.applied = merge.mergeRemoteSnapshot(master, true, true);
        outcome.refused = merge.refusedRows();
        retryWhole = outcome.refused > 0 && !merge.refusedOnlyAsBefore();
        outcome.refusedMoves = merge.refusedMoves();
        // What the merge kept apart from the master's copy goes back to it.
        const auto tables = master.find("tables");
        if (tables != master.end())
            changelog::noteRowsApart(db.db(), *tables);
    }
    outcome.historyId = db.nodeSettings().addSyncHistory(kExchangeDirection, clientMessage(outcome, answer),
                                                         answer.peer, kExchangeOk, answer.sent,
                                                         answer.received, outcome.refused);
    // A row this merge refused travels again only in a whole snapshot (a copy
    // of changes carries a row once): the next exchange is a whole one, unless
    // each refused row was refused before as the master holds it (another
    // whole copy would refuse it again, at every exchange).
    if (answer.masterSequence && !retryWhole)
        changelog::setMasterSequence(db, *answer.masterSequence);
    else if (retryWhole)
        changelog::forgetMasterSequence(db);
    tx.commit();
    return outcome;
}

SyncMergeOutcome mergeCanonicalAnswerInSteps(LocalDatabase &db, LocalEditGuard &edits,
                                             nlohmann::ordered_json &master,
                                             std::shared_ptr<const LeftOutRows> leftOut,
                                             const CanonicalAnswer &answer,
                                             const std::function<void()> &judged)
{
    SyncMergeOutcome outcome;
    StagedWrite staged(db);
    LocalDatabase &copy = staged.stage();
    bool carriesUsers = false;
    bool retryWhole = false;
    {
        // The guard compares the copy with what was sent: the copy is the
        // store as the window had it when the copy was taken.
        SyncClientBackend copyBackend(copy);
        edits.bind(copyBackend);
        staged.judge([&](LocalDatabase &judging) {
            edits.protect(master, std::move(leftOut));
            if (carriesNothing(master))
                return;
            SnapshotMerge merge(judging);
            merge.setStoredAsIs([&edits](const QString &table, const nlohmann::ordered_json &row) {
                return edits.storedAsSent(table, row);
            });
            merge.setAdoptsSuperAdmin(false);
            outcome.applied = merge.mergeRemoteSnapshot(master, true, true);
            outcome.refused = merge.refusedRows();
            outcome.refusedMoves = merge.refusedMoves();
            retryWhole = outcome.refused > 0 && !merge.refusedOnlyAsBefore();
            const auto tables = master.find("tables");
            if (tables != master.end()) {
                changelog::noteRowsApart(judging.db(), *tables);
                carriesUsers = tables->contains("users");
            }
        });
    }
    if (judged)
        judged();
    SyncClientBackend backend(db);
    edits.bind(backend);
    staged.apply([&](LocalDatabase &store, const StagedWrite::Outcome &steps) {
        outcome.historyId = store.nodeSettings().addSyncHistory(
            kExchangeDirection, clientMessage(outcome, answer), answer.peer, kExchangeOk, answer.sent,
            answer.received, outcome.refused);
        // Rows left out that no exchange of changes brings back (refused anew, or
        // apart for a reason the change log does not tell): a whole one next.
        if (answer.masterSequence && !retryWhole && steps.travels())
            changelog::setMasterSequence(store, *answer.masterSequence);
        else if (retryWhole || !steps.travels())
            changelog::forgetMasterSequence(store);
        edits.noteChangedSince(store.db(), staged.stagedSequence());
    });
    if (carriesUsers)
        adoptMasterSuperAdmin(db);
    return outcome;
}

OutgoingChanges encodeClientChanges(LocalDatabase &db, LocalEditGuard &guard, qint64 since,
                                    const EncodedRowVisitor &visit)
{
    OutgoingChanges outgoing;
    std::string &text = outgoing.body;
    text = "{\"since\":" + std::to_string(since) + ",\"snapshot\":";
    Connection &c = db.db();
    c.exec(QStringLiteral("BEGIN"));
    try {
        outgoing.logMark = changelog::lastEntry(c);
        guard.changesSinceLogEntry(outgoing.logMark);
        changelog::Selection changed;
        changed.addChangedSince(c, 0, outgoing.logMark);
        // The count comes before the rows: they are few, so they are read
        // twice rather than the text moved.
        std::string counting;
        const qint64 count = changed.encodeTables(c, counting);
        counting = std::string();
        std::string head = SnapshotExport(db).encodeSyncSnapshotHead(count);
        head.pop_back();
        text += head;
        text += ",\"tables\":";
        guard.startRemembering(&text);
        outgoing.sent = changed.encodeTables(c, text, [&](const EncodedSnapshotRow &row) {
            guard.rememberRow(row);
            if (visit)
                visit(row);
        });
        text += "}}";
        c.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            c.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
    return outgoing;
}

void confirmClientExchange(LocalDatabase &db, LocalEditGuard &guard, std::optional<qint64> logMark)
{
    Connection &c = db.db();
    Transaction tx(c, !c.inTransaction());
    changelog::setLogging(c, false);
    guard.markSyncCompleted();
    if (logMark)
        changelog::clearUpTo(c, *logMark);
    changelog::setLogging(c, true);
    tx.commit();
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
