#include "services/sync/sync_exchange.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "services/sync/change_log.h"
#include "services/sync/device_growth.h"
#include "services/sync/gzip_segments.h"
#include "services/sync/local_edit_guard.h"
#include "services/sync/merge_guard.h"
#include "services/sync/merge_support.h"
#include "services/sync/snapshot_export.h"
#include "services/sync/staged_write.h"
#include "services/sync/sync_client_backend.h"
#include "services/sync/sync_tables.h"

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

QString refusedRowsText(qint64 refused)
{
    if (refused <= 0)
        return QString();
    return QStringLiteral(" %1 FILA(S) RECHAZADA(S).").arg(refused);
}

SyncMergeOutcome mergeClientSnapshot(LocalDatabase &db, const nlohmann::ordered_json &snapshot,
                                     const SnapshotMerge::HeldRows &held, const QString &peer,
                                     qint64 received, SyncGrowthBudget *growth)
{
    Transaction tx(db.db());
    SnapshotMerge merge(db);
    merge.setGrowthBudget(growth);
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
    if (growth)
        growth->record(db.db());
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
    outcome.historyId = db.nodeSettings().addSyncHistory(kExchange, clientMessage(outcome, answer),
                                                         answer.peer, kOk, answer.sent,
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
            kExchange, clientMessage(outcome, answer), answer.peer, kOk, answer.sent,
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

namespace {

// The client's rows of a copy of changes, by table, into the selection (those
// its reading left out as text read one at a time); returns their count.
qint64 selectSentRows(const nlohmann::ordered_json &snapshot, const std::vector<SievedTable> *held,
                      changelog::Selection &selection)
{
    qint64 rows = 0;
    const auto tables = snapshot.find("tables");
    if (tables == snapshot.end() || !tables->is_object())
        return rows;
    for (const auto &[name, list] : tables->items()) {
        if (!list.is_array() || syncTableIndex(QString::fromStdString(name)) < 0)
            continue;
        for (const nlohmann::ordered_json &row : list) {
            selection.addRow(name, row);
            ++rows;
        }
    }
    if (held) {
        for (const SievedTable &table : *held) {
            for (const auto &row : table.rows) {
                selection.addRow(table.table,
                                 parseBoundedJson(row.second, kJsonDepthLimit,
                                                  size_t(syncmerge::kMaxSyncCellBytes)));
                ++rows;
            }
        }
    }
    return rows;
}

// The changes the log holds after `since`, counted up to one past `most`.
qint64 changesAfter(Connection &c, qint64 since, qint64 most)
{
    return c
        .scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM sync_change_log "
                               "WHERE seq > ? LIMIT ?)"),
                {since, most + 1})
        .toLongLong();
}

// The answer's snapshot object up to its tables' text:
// {<head with recordCount rows>,"groups":{...},"tables":
std::string snapshotFront(LocalDatabase &db, const changelog::Selection &selection, qint64 rows)
{
    std::string front = SnapshotExport(db).encodeSyncSnapshotHead(rows);
    front.pop_back(); // the head's closing brace: the groups and tables follow
    front += ",\"groups\":";
    front += selection.groupsObject().dump(-1, ' ', false,
                                           nlohmann::ordered_json::error_handler_t::replace);
    front += ",\"tables\":";
    return front;
}

// The answer's sequence, read now, and the rows changed after `since` up to
// it added to the selection's.
Connection &selectChangesSince(LocalDatabase &db, changelog::Selection &selection, qint64 since,
                               ChangesAnswer &answer)
{
    Connection &c = db.db();
    answer.sequence = changelog::sequence(c);
    selection.addChangedSince(c, since, answer.sequence);
    return c;
}

// The answer's snapshot object: the rows changed after `since` up to the
// sequence read now and the selection's rows, with their groups.
void encodeChangesAnswer(LocalDatabase &db, changelog::Selection &selection, qint64 since,
                         ChangesAnswer &answer)
{
    Connection &c = selectChangesSince(db, selection, since, answer);
    std::string tablesText;
    answer.rows = selection.encodeTables(c, tablesText);
    // The head goes in front of the tables' text (the bulk of the answer),
    // in the room encodeTables left: the rows are moved, never copied into a
    // second buffer as large.
    tablesText.insert(0, snapshotFront(db, selection, answer.rows));
    tablesText += '}';
    answer.text = std::move(tablesText);
}

// Text of an answer's rows deflated at a time.
constexpr size_t kDeflatedRunBytes = 256 * 1024;

// The same answer's whole body as gzip. The rows are deflated as they are
// read, before the members in front of them are known (they count the
// rows); the members are deflated apart and sent first (see gzip::Segment).
void deflateChangesAnswer(LocalDatabase &db, changelog::Selection &selection, qint64 since,
                          ChangesAnswer &answer)
{
    Connection &c = selectChangesSince(db, selection, since, answer);
    gzip::Deflater deflater;
    deflater.open();
    answer.rows = selection.encodeTables(c, kDeflatedRunBytes,
                                         [&](std::string_view run) { deflater.add(run); });
    gzip::Segment tables = deflater.close();
    const gzip::Segment front = deflater.segment(
        {changesAnswerHead(answer), snapshotFront(db, selection, answer.rows)});
    gzip::Check check;
    check.add(front);
    check.add(tables);
    auto body = std::make_shared<std::vector<std::string>>();
    body->reserve(3);
    body->push_back(std::string(gzip::header()) + front.bytes);
    body->push_back(std::move(tables.bytes));
    body->push_back(deflater.finish("}}", check.crc(), check.length()));
    answer.text.clear();
    answer.gzipBody = std::move(body);
}

} // namespace

bool ChangesRowSieve::sifts(std::string_view table) const
{
    return SnapshotMerge::readsRowsAtTheirTurn(
        QString::fromUtf8(table.data(), qsizetype(table.size())));
}

ChangesAnswer mergeClientChanges(LocalDatabase &db, const nlohmann::ordered_json &snapshot,
                                 qint64 since, const QString &peer, qint64 received,
                                 SyncGrowthBudget *growth, std::optional<qint64> readHereUpTo,
                                 const std::vector<SievedTable> *held)
{
    ChangesAnswer answer;
    Connection &c = db.db();
    Transaction tx(c);
    if (since < 0 || since > changelog::sequence(c) ||
        changesAfter(c, since, kChangesAnswerMaxChanges) > kChangesAnswerMaxChanges) {
        answer.whole = true;
        return answer;
    }
    changelog::Selection selection;
    const qint64 rows = selectSentRows(snapshot, held, selection);
    const auto tables = snapshot.find("tables");
    const bool carriesTables = tables != snapshot.end() && tables->is_object();
    // Nothing sent: nothing to merge (the merge's closing passes over the
    // warehouse and the task catalog would cost an idle exchange the most).
    if (rows > 0 || !carriesTables) {
        SnapshotMerge merge(db);
        merge.setGrowthBudget(growth);
        if (held && !held->empty())
            merge.setHeldRows(SnapshotMerge::HeldRows{held, {}});
        answer.merged.applied = merge.mergeRemoteSnapshot(snapshot, false, true);
        answer.merged.refused = merge.refusedRows();
        answer.merged.refusedMoves = merge.refusedMoves();
    }
    db.nodeSettings().confirmLocalSync();
    // An old sequence has many changes after it: their answer is read after
    // the commit, outside the write lock (see readChangesAnswer).
    if (readHereUpTo)
        answer.deferred = changesAfter(c, since, *readHereUpTo) > *readHereUpTo;
    if (answer.deferred)
        answer.sent = std::make_shared<changelog::Selection>(std::move(selection));
    else
        encodeChangesAnswer(db, selection, since, answer);
    answer.merged.historyId = db.nodeSettings().addSyncHistory(
        kExchange,
        QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(answer.merged.applied) +
            refusedRowsText(answer.merged.refused) + refusedMovesText(answer.merged),
        peer, kOk, answer.rows, received, answer.merged.refused);
    if (growth)
        growth->record(c);
    tx.commit();
    return answer;
}

void readChangesAnswer(LocalDatabase &db, qint64 since, ChangesAnswer &answer, bool deflated)
{
    ReadTransaction read(db.db());
    if (!answer.sent)
        answer.sent = std::make_shared<changelog::Selection>();
    if (deflated)
        deflateChangesAnswer(db, *answer.sent, since, answer);
    else
        encodeChangesAnswer(db, *answer.sent, since, answer);
    read.finish();
    answer.sent.reset();
    answer.deferred = false;
}

void noteChangesAnswerSent(LocalDatabase &db, const ChangesAnswer &answer)
{
    db.db().execute(QStringLiteral("UPDATE sync_history SET records_sent = ? WHERE id = ?"),
                    {answer.rows, answer.merged.historyId});
}

std::string changesAnswerHead(const ChangesAnswer &answer)
{
    return "{\"ok\":true,\"applied\":" + std::to_string(answer.merged.applied) +
           ",\"resetRequired\":false,\"fullRequired\":false,\"sequence\":" +
           std::to_string(answer.sequence) + ",\"snapshot\":";
}

std::string changesAnswerBody(const ChangesAnswer &answer)
{
    std::string body = changesAnswerHead(answer);
    body.reserve(body.size() + answer.text.size() + 1);
    body += answer.text;
    body += '}';
    return body;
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
