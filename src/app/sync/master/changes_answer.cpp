#include "sync/master/changes_answer.h"

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/merge/change_log.h"
#include "sync/merge/device_growth.h"
#include "sync/merge/merge_row_limits.h"
#include "sync/merge/merge_support.h"
#include "sync/wire/gzip_segments.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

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
    const qint64 keptBefore = MergeRowLimits::keptDigestsOnThisThread();
    outcome.applied = merge.mergeRemoteSnapshot(snapshot, false, true);
    outcome.refused = merge.refusedRows();
    outcome.keptDigests = int(MergeRowLimits::keptDigestsOnThisThread() - keptBefore);
    outcome.refusedMoves = merge.refusedMoves();
    const qint64 sent = SnapshotExport(db).syncedRowCount();
    outcome.historyId = db.nodeSettings().addSyncHistory(
        kExchangeDirection,
        QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(outcome.applied) +
            refusedRowsText(outcome.refused) + refusedMovesText(outcome) +
            (outcome.keptDigests > 0 ? QLatin1Char(' ') + keptDigestsText(outcome.keptDigests)
                                     : QString()),
        peer, kExchangeOk, sent, received, outcome.refused);
    if (growth)
        growth->record(db.db());
    tx.commit();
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
        const qint64 keptBefore = MergeRowLimits::keptDigestsOnThisThread();
        answer.merged.applied = merge.mergeRemoteSnapshot(snapshot, false, true);
        answer.merged.refused = merge.refusedRows();
        answer.merged.keptDigests = int(MergeRowLimits::keptDigestsOnThisThread() - keptBefore);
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
        kExchangeDirection,
        QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.")
                .arg(answer.merged.applied) +
            refusedRowsText(answer.merged.refused) + refusedMovesText(answer.merged) +
            (answer.merged.keptDigests > 0
                 ? QLatin1Char(' ') + keptDigestsText(answer.merged.keptDigests)
                 : QString()),
        peer, kExchangeOk, answer.rows, received, answer.merged.refused);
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
    // Rows refused, and digests kept in place of the peer's, are said too.
    std::string refusals = ",\"refused\":" + std::to_string(answer.merged.refused);
    if (answer.merged.keptDigests > 0)
        refusals += ",\"keptDigests\":" + std::to_string(answer.merged.keptDigests) +
                    ",\"notice\":" +
                    nlohmann::json(keptDigestsText(answer.merged.keptDigests).toStdString()).dump();
    return "{" + answer.identity + "\"ok\":true,\"applied\":" +
           std::to_string(answer.merged.applied) + refusals +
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
