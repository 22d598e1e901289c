#include "sync/client/local_sync_client.h"

// The data lane of the sync client: the exchange of rows with the master
// (of changes, or of whole copies with older masters and after a reset), the
// daily check of this copy against the master's, and a first link. It waits
// for the network on the application's event loop; its store work (export,
// merge, replace, confirmation) runs on the client's store worker, and the
// files it names are moved by the file lane on its own thread.

#include "base/errors.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/thread_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/reply_wait.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_client_backend.h"
#include "sync/client/sync_client_failure.h"
#include "sync/client/sync_client_support.h"
#include "sync/client/sync_outgoing.h"
#include "sync/client/sync_store_work.h"
#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"
#include "sync/merge/copy_digest.h"
#include "sync/merge/refused_rows.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/device_key.h"
#include "sync/wire/gzip_segments.h"
#include "sync/wire/sync_tables.h"

#include <QDateTime>
#include <QPointer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <array>
#include <chrono>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using Duration = std::chrono::milliseconds;
using namespace std::chrono_literals;
using syncclient::encodeChanges;
using syncclient::encodeOutgoing;
using syncclient::mergeWork;
using syncclient::OutgoingSnapshot;
using syncclient::ReleasedElsewhere;
using syncclient::releaseElsewhere;
using syncclient::replaceWork;
using syncclient::support::FlagHold;
using syncclient::support::integerMember;
using syncclient::support::isNumberOne;
using syncclient::support::isTrue;
using syncclient::support::jsonText;
using syncclient::support::kChangesRoute;
using syncclient::support::kGet;
using syncclient::support::kMasterWorkSilence;
using syncclient::support::kMergeRoute;
using syncclient::support::kPingRoute;
using syncclient::support::kPost;
using syncclient::support::kSnapshotRoute;
using syncclient::support::startStoreWork;

const QString kDigestRoute = QStringLiteral("/api/v1/sync/digest");
const QString kDeviceLinkRoute = QStringLiteral("/api/v1/devices/link");
// How long a whole copy's exchange (a first link, the fallback to whole
// snapshots) may go without a byte moving: the master reads, merges and
// encodes a large store before the first byte of its answer, for longer than
// an exchange of changes ever waits.
constexpr Duration kWholeCopyStall = std::chrono::seconds(120);

// The settings of the check of this copy against the master's.
const QString kCheckDue = QStringLiteral("sync_check_due");
const QString kCheckedAt = QStringLiteral("sync_checked_at");
constexpr qint64 kCheckEverySeconds = 24 * 60 * 60;

// A file the master did not have is asked for again after this long.
constexpr qint64 kMissingFileRetryMs = 10 * 60 * 1000;

// A body of changes goes gzip-encoded from this size on.
constexpr qsizetype kGzipRequestFromBytes = 64 * 1024;

const QString kBusyMessage = QStringLiteral("YA HAY UNA SINCRONIZACIÓN EN CURSO.");
const QString kMasterMessage = QStringLiteral(
    "ESTA TABLET ES EL SERVIDOR MAESTRO. SUS DATOS Y ARCHIVOS YA ESTÁN CONFIRMADOS LOCALMENTE.");
const QString kUnlinkedMessage =
    QStringLiteral("PRIMERO VINCULA ESTE DISPOSITIVO CON EL SERVIDOR PILOTO EN LA NUBE.");

// Capability flags a master must announce (as the number 1) for a full exchange.
constexpr std::array<const char *, 9> kRequiredFlags = {
    "evidenceAssetProtocol", "workOrderOperationsProtocol",
    "build29Protocol",       "build31Protocol",
    "build32Protocol",       "build33Protocol",
    "build74Protocol",       "build77Protocol",
    "helmetIconProtocol",
};

// Reports the work of one owner to SyncActivity while it lasts, and says it
// ended on every path out.
class ActivityHold
{
public:
    explicit ActivityHold(QString owner)
        : m_owner(std::move(owner))
    {}
    ~ActivityHold() { SyncActivity::end(m_owner); }
    ActivityHold(const ActivityHold &) = delete;
    ActivityHold &operator=(const ActivityHold &) = delete;

    void report(const QString &stage, qint64 done = -1, qint64 total = -1,
                const QString &unit = QString()) const
    {
        SyncActivity::report(m_owner, {stage, done, total, unit});
    }
    const QString &owner() const { return m_owner; }

private:
    QString m_owner;
};

// Names the stage a long transfer reports (with the megabytes that moved) for
// as long as it is held.
class TransferStage
{
public:
    TransferStage(std::optional<std::pair<QString, QString>> &slot, const QString &owner,
                  const QString &stage)
        : m_slot(slot)
    {
        m_slot = std::make_pair(owner, stage);
    }
    ~TransferStage() { m_slot.reset(); }
    TransferStage(const TransferStage &) = delete;
    TransferStage &operator=(const TransferStage &) = delete;

private:
    std::optional<std::pair<QString, QString>> &m_slot;
};

// The master's record count as the history notes it: its "recordCount", or
// else its rows, counting those left out unbuilt.
qint64 receivedRecords(const Json &snapshot, const LeftOutRows *leftOut)
{
    const qint64 counted = SyncClientBackend::snapshotRecordCount(snapshot);
    if (!leftOut)
        return counted;
    // The count came from "recordCount" when one row more or less in the
    // tables does not change it.
    Json head = Json::object();
    if (const auto given = snapshot.find("recordCount"); given != snapshot.end())
        head["recordCount"] = *given;
    head["tables"] = Json::object({{"rows", Json::array()}});
    const qint64 withoutRows = SyncClientBackend::snapshotRecordCount(head);
    head["tables"]["rows"].push_back(nullptr);
    if (SyncClientBackend::snapshotRecordCount(head) == withoutRows)
        return counted;
    return counted + qint64(leftOut->count());
}

// The guard's sieve once the guard has indexed the rows sent, which it does
// on a pool thread while the body travels; keeps the guard alive.
class IndexedSieve : public RowSieve
{
public:
    IndexedSieve(std::shared_ptr<LocalEditGuard> guard, QFuture<void> indexed)
        : m_guard(std::move(guard))
        , m_indexed(std::move(indexed))
    {}
    bool sifts(std::string_view table) const override
    {
        m_indexed.waitForFinished();
        return m_guard->sentRowSieve().sifts(table);
    }
    bool drops(const SnapshotRowText &row) const override
    {
        return m_guard->sentRowSieve().drops(row);
    }

private:
    std::shared_ptr<LocalEditGuard> m_guard;
    mutable QFuture<void> m_indexed;
};

// The rows from which an answer of changes goes in by short transactions too,
// as a whole copy does (a laptop back after weeks away).
constexpr qint64 kStagedAnswerRows = 5000;

// The change counts of the tables whose rows name files, read before the
// file lane reads them; false when this process does not keep them.
bool fileTableCounts(std::vector<quint64> &counts)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const QString &table : SnapshotExport::syncFileTables())
            list.push_back(table.toStdString());
        return list;
    }();
    static const std::vector<std::string_view> views(names.begin(), names.end());
    if (!tableChangesCounted())
        return false;
    // The rows they change from now on are kept, for a pass that reads only
    // the rows changed since an earlier one (cheap when already kept).
    for (const std::string &name : names)
        keepChangedRowIds(name.c_str());
    return settledTableChangeCounts(views, counts);
}

} // namespace

bool LocalSyncClient::uses(const Json &ping, const char *flag) const
{
    return isNumberOne(ping, flag) && !m_abilitiesIgnored.contains(QLatin1String(flag));
}

QCoro::Task<SyncResult> LocalSyncClient::syncNow(Duration timeout, bool recordFailure)
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    if (m_syncing)
        co_return SyncResult::skippedWith(kBusyMessage);

    SyncClientBackend backend(store());
    QString host;
    QString code;
    try {
        if (backend.isServerNode()) {
            backend.confirmLocalSync();
            co_return SyncResult{true, kMasterMessage};
        }
        host = backend.configuredServerHost();
        code = backend.clientPairingCode();
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
    if (host.isEmpty() || code.isEmpty())
        co_return SyncResult::skippedWith(kUnlinkedMessage);

    FlagHold hold(m_syncing);
    ActivityHold activity(QStringLiteral("data"));
    try {
        activity.report(QStringLiteral("CONECTANDO CON EL SERVIDOR"));
        // A master whose answers of changes tell who it is and what it offers
        // is asked no ping before an exchange of changes: its last answer
        // told it, and this one tells it again. Any other is pinged first, and
        // so is every master before a whole exchange.
        Json ping;
        bool pinged = false;
        if (m_knownHost == host && uses(m_knownMaster, "changesIdentityProtocol") &&
            uses(m_knownMaster, "changeSequenceProtocol") &&
            changelog::masterSequence(store()).has_value()) {
            ping = m_knownMaster;
        } else {
            m_knownHost.clear();
            ping = co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code, timeout);
            pinged = true;
        }
        // Without the ping, the exchange itself finds out whether the master
        // is there: the caller's time-out holds until its body has gone.
        const Duration reach = timeout;
        // The master is there: from now on only its silence ends the exchange.
        timeout = std::max(timeout, kMasterWorkSilence);

        // A master that keeps a change sequence exchanges only what changed
        // since this node last merged its copy; whole snapshots otherwise, and
        // whenever it asks for them.
        std::optional<qint64> since;
        // What the master offers, from its ping or from the answer that told
        // it again (which leaves the exchange's own sequence as it went).
        auto learn = [&](bool choose) {
            for (const char *flag : kRequiredFlags) {
                if (!isNumberOne(ping, flag))
                    throw RuleError(QStringLiteral("ACTUALIZA PRIMERO EL SERVIDOR A BUILD 77 PARA "
                                                   "SINCRONIZAR PREOPERACIONALES ABIERTOS, "
                                                   "CIERRES Y EDICIONES."));
            }
            if (choose) {
                since.reset();
                if (uses(ping, "changeSequenceProtocol"))
                    since = changelog::masterSequence(store());
            }
            // The chat lane learns here whether this master answers its changes.
            if (uses(ping, "chatChangesProtocol"))
                m_chatChangesHost = host;
            else if (m_chatChangesHost == host)
                m_chatChangesHost.clear();
            // Kept for the next exchange when its answer of changes tells it
            // again (a whole exchange's answer does not).
            if (uses(ping, "changesIdentityProtocol") && uses(ping, "changeSequenceProtocol")) {
                m_knownHost = host;
                m_knownMaster = ping;
            } else {
                m_knownHost.clear();
            }
        };
        learn(true);

        std::shared_ptr<LocalEditGuard> edits;
        OutgoingSnapshot local;
        std::shared_ptr<Json> canonical;
        std::shared_ptr<LeftOutRows> leftOut;
        Json reply;
        for (;;) {
            edits = std::make_shared<LocalEditGuard>();
            if (since) {
                // Changes of a laptop away for long go gzip-encoded too.
                const bool gzipped = uses(ping, "gzipRequestProtocol");
                auto encode = [edits, from = *since, gzipped](LocalDatabase &db) {
                    OutgoingSnapshot outgoing = encodeChanges(db, *edits, from);
                    if (gzipped && outgoing.body.size() >= kGzipRequestFromBytes)
                        outgoing.body = gzip::compress(std::string_view(
                            outgoing.body.constData(), size_t(outgoing.body.size())));
                    else
                        outgoing.gzipped = false;
                    return outgoing;
                };
                auto encoding = startStoreWork(&m_storeWorker, std::move(encode));
                auto encoded = co_await encoding;
                local = encoded.take();
                QFuture<void> indexed = QtConcurrent::run([edits] { edits->indexSent(); });
                activity.report(QStringLiteral("INTERCAMBIANDO CAMBIOS"));
                TransferStage receiving(m_transferStage, activity.owner(),
                                        QStringLiteral("RECIBIENDO CAMBIOS"));
                bool unknownRoute = false;
                try {
                    reply = co_await requestEncoded(
                        kPost, uri(kChangesRoute, host), std::move(local.body), code, timeout,
                        nullptr, nullptr, local.gzipped, Lane::Data,
                        pinged ? std::nullopt : std::optional<Duration>(reach));
                } catch (const SyncHttpFailure &failure) {
                    // A master put back to an older build meanwhile (the
                    // route or the body's encoding unknown to it): it is
                    // pinged, and the exchange goes on with what it offers.
                    const int status = failure.status();
                    if (pinged || (status != 404 && status != 400 && status != 415))
                        throw;
                    unknownRoute = true;
                }
                co_await indexed;
                if (stale(startEpoch))
                    co_return SyncResult::dropped();
                if (unknownRoute) {
                    auto releasing = startStoreWork(&m_storeWorker,
                                                    [edits](LocalDatabase &) { edits->release(); });
                    auto released = co_await releasing;
                    released.take();
                    ping = co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code,
                                                reach);
                    pinged = true;
                    learn(true);
                    continue;
                }
                // What the ping would tell comes with the answer; without it
                // the next exchange pings again.
                const auto told = reply.find("master");
                if (told != reply.end() && told->is_object()) {
                    ping = std::move(*told);
                    reply.erase(told);
                    learn(false);
                } else {
                    m_knownHost.clear();
                }
                // The master cannot answer changes since that sequence (its
                // copy was reset or restored): whole snapshots this time.
                if (isTrue(reply, "resetRequired") || isTrue(reply, "fullRequired")) {
                    since.reset();
                    auto releasing = startStoreWork(&m_storeWorker, [edits](LocalDatabase &db) {
                        edits->release();
                        // A master whose copy went back may lack files it
                        // confirmed: they are offered again.
                        filechecks::forgetAll(db.db());
                    });
                    auto released = co_await releasing;
                    released.take();
                    m_filesSettledAt.clear();
                    continue;
                }
                leftOut.reset();
            } else {
                // Export and encode on the worker; the edit guard remembers what was sent.
                // A whole copy goes gzip-encoded to a master that takes it so.
                const bool gzipped = uses(ping, "gzipRequestProtocol");
                auto encode = [edits, gzipped](LocalDatabase &db) {
                    OutgoingSnapshot outgoing = encodeOutgoing(db, edits.get());
                    if (gzipped)
                        outgoing.body = gzip::compress(std::string_view(
                            outgoing.body.constData(), size_t(outgoing.body.size())));
                    return outgoing;
                };
                auto encoding = startStoreWork(&m_storeWorker, std::move(encode));
                auto encoded = co_await encoding;
                local = encoded.take();

                // Rows the master returns exactly as they were sent, in tables whose
                // stored rows the canonical merge passes over, are left out unbuilt.
                QFuture<void> indexed = QtConcurrent::run([edits] { edits->indexSent(); });
                auto sieve = std::make_shared<IndexedSieve>(edits, indexed);
                activity.report(QStringLiteral("INTERCAMBIANDO LA COPIA COMPLETA"));
                TransferStage receiving(m_transferStage, activity.owner(),
                                        QStringLiteral("RECIBIENDO LA COPIA DEL SERVIDOR"));
                reply = co_await requestEncoded(
                    kPost, uri(kMergeRoute, host), std::move(local.body), code,
                    std::max<Duration>(timeout, kWholeCopyStall), sieve, &leftOut, gzipped);
                co_await indexed;
                if (stale(startEpoch))
                    co_return SyncResult::dropped();
            }
            break;
        }
        const qint64 sent = local.sent;
        const QStringList sentChatMessages = local.chatMessages;
        const qint64 logMark = local.logMark;

        const auto snapshot = reply.find("snapshot");
        if (snapshot == reply.end() || !snapshot->is_object())
            throw FormatError(QStringLiteral("EL SERVIDOR NO DEVOLVIÓ LA BASE CANÓNICA."));
        // The master's copy moves to the worker that merges it.
        canonical = std::make_shared<Json>(std::move(*snapshot));
        reply.erase(snapshot);
        const qint64 received = receivedRecords(*canonical, leftOut.get());
        const bool reset = isTrue(reply, "resetRequired");
        const std::optional<qint64> generation = integerMember(*canonical, "dataGeneration");
        const qint64 localGeneration = backend.dataGeneration();
        if (generation && *generation < localGeneration) {
            auto freeing = QtConcurrent::run(
                [doomed = std::move(canonical), left = std::move(leftOut)]() mutable {
                    doomed.reset();
                    left.reset();
                });
            co_await freeing;
            co_return SyncResult::dropped();
        }

        const bool replace = !since && (reset || (generation && *generation != localGeneration));
        CanonicalAnswer answer;
        answer.peer = host;
        answer.sent = sent;
        answer.received = received;
        answer.accepted = integerMember(reply, "applied").value_or(0);
        answer.masterSequence = integerMember(reply, "sequence");
        // A whole copy (or a large answer of changes) goes in by short
        // transactions, so the window's saves go through meanwhile; a small
        // answer in one.
        const bool inSteps = !since || received >= kStagedAnswerRows;
        auto apply = [edits, replace, inSteps, answer, canonical = std::move(canonical),
                      leftOut = std::move(leftOut)](LocalDatabase &db) mutable {
            // Freed on another thread once the store is done with it.
            const ReleasedElsewhere freeing(canonical);
            Json &master = *canonical;
            const auto judged = [&canonical, &leftOut] {
                releaseElsewhere(canonical);
                leftOut.reset();
            };
            if (replace) {
                // A replace takes the master's copy whole.
                if (leftOut)
                    leftOut->restore(master);
                if (changelog::lastEntry(db.db()) == 0) {
                    // Nothing of this laptop's own to keep (a reset after a
                    // purge): written once, in one transaction.
                    leftOut.reset();
                    SyncClientBackend(db).replaceWithCanonicalSnapshot(master);
                    if (answer.masterSequence)
                        changelog::setMasterSequence(db, *answer.masterSequence);
                    return SyncMergeOutcome{};
                }
                SyncClientBackend(db).replaceWithCanonicalSnapshotInSteps(
                    master, answer.masterSequence, judged);
                return SyncMergeOutcome{};
            }
            SyncClientBackend backend(db);
            edits->bind(backend);
            if (inSteps)
                return mergeCanonicalAnswerInSteps(db, *edits, master, std::move(leftOut), answer,
                                                   judged);
            // The merge and the exchange's history row in one transaction.
            return mergeCanonicalAnswer(db, *edits, master, std::move(leftOut), answer);
        };
        activity.report(QStringLiteral("GUARDANDO DATOS"), received, -1,
                        QStringLiteral("REGISTROS"));
        auto applying = startStoreWork(&m_storeWorker, std::move(apply));
        auto applied_ = co_await applying;
        const SyncMergeOutcome merged = applied_.take();
        if (replace)
            ++m_epoch;
        m_files->stop();

        QString chatUser;
        if (const auto user = backend.currentUser())
            chatUser = user->id;
        else
            chatUser = backend.backgroundChatUserId();
        auto confirm = [edits, sentChatMessages, chatUser, logMark, replace](LocalDatabase &db) {
            SyncClientBackend backend(db);
            edits->bind(backend);
            // The changes sent are confirmed: their entries go, and the
            // bookkeeping of the confirmation is not a change to send.
            // Entries written since the export stay for the next exchange.
            confirmClientExchange(db, *edits,
                                  replace ? std::nullopt : std::optional<qint64>(logMark));
            QStringList confirmed;
            const QString table = QStringLiteral("chat_messages");
            for (const QString &id : sentChatMessages) {
                if (!edits->changedLocally(
                        table, LocalEditGuard::rowKey(table, Json{{"id", id.toStdString()}})))
                    confirmed.append(id);
            }
            backend.markPendingChatMessagesSent(confirmed, chatUser);
            edits->release();
        };
        auto confirming = startStoreWork(&m_storeWorker, std::move(confirm));
        auto confirmed = co_await confirming;
        confirmed.take();

        // The data is confirmed before any file moves: a pass of files is
        // bounded, and what it leaves goes in the next exchange's pass.
        // A pass that left nothing to do is not repeated while no row naming
        // a file changed here; after one, a pass reads only the rows changed
        // since (a year holds tens of thousands of photographs, each looked
        // at on disk), until files the master lacked are due again and every
        // row is read once more.
        int uploaded = 0;
        FileSyncStats files;
        std::vector<quint64> fileCounts;
        const bool counted = fileTableCounts(fileCounts);
        const qint64 lanesAt = QDateTime::currentMSecsSinceEpoch();
        const QString storePath = LocalDatabase::databasePath();
        const bool settled = counted && !m_filesSettledAt.empty() &&
                             storePath == m_filesSettledStore && m_epoch == m_filesSettledEpoch &&
                             lanesAt - m_filesSettledMs < kMissingFileRetryMs;
        if (m_filesContinuing) {
            // The lane is still at the files an earlier pass left: it goes on.
            files.pending = m_filesLeft;
        } else if (settled && fileCounts == m_filesSettledAt) {
            files.pending = files.deferred = m_filesSettledDeferred;
        } else {
            std::optional<FilePassRows> rows;
            if (settled) {
                rows.emplace();
                const QStringList tables = SnapshotExport::syncFileTables();
                for (qsizetype i = 0; i < tables.size(); ++i) {
                    if (fileCounts[size_t(i)] == m_filesSettledAt[size_t(i)])
                        continue;
                    rows->tables.append(tables[i]);
                    rows->changedSince.insert(tables[i], m_filesSettledAt[size_t(i)]);
                }
            }
            // A purge or a replace while the pass runs leaves it unsettled.
            const qint64 passEpoch = m_epoch;
            int uploadsLeft = 0;
            uploaded =
                co_await uploadLocalFiles(host, code, timeout, std::nullopt, &uploadsLeft, rows);
            files = co_await relinkAndDownloadFiles(host, code, timeout, std::nullopt, rows);
            files.pending += uploadsLeft;
            const bool leftNothing = files.pending == files.deferred;
            if (rows) {
                // The files the last whole pass left waiting on the master
                // are still waiting, whether or not this pass read their rows.
                const int waiting = std::max(m_filesSettledDeferred, files.deferred);
                files.pending += waiting - files.deferred;
                files.deferred = waiting;
            }
            if (counted && leftNothing && m_epoch == passEpoch) {
                m_filesSettledAt = std::move(fileCounts);
                if (!rows) {
                    m_filesSettledStore = storePath;
                    m_filesSettledEpoch = m_epoch;
                    m_filesSettledMs = lanesAt;
                    m_filesSettledDeferred = files.deferred;
                }
            } else {
                m_filesSettledAt.clear();
            }
            // Files left over (not ones the master lacks) go on moving now,
            // not at the next exchange.
            if (files.pending > files.deferred && m_epoch == passEpoch)
                continueFiles(host, code, timeout, files.pending);
        }
        answer.uploaded = uploaded;

        const qint64 applied = answer.accepted;
        // The history row is written on the worker: the file lane may be
        // writing, and the window's thread never waits for the write lock.
        auto noteExchange = [merged, answer, files, host, sent, received](LocalDatabase &db) {
            if (merged.historyId.isEmpty()) {
                // A replace writes its row once the files are through.
                SyncClientBackend(db).addSyncHistory(
                    QStringLiteral("BIDIRECTIONAL"),
                    QStringLiteral("%1 CAMBIO(S) ACEPTADO(S); %2 ARCHIVO(S) "
                                   "SUBIDO(S), %3 DESCARGADO(S), %4 PENDIENTE(S).")
                        .arg(answer.accepted)
                        .arg(answer.uploaded)
                        .arg(files.downloaded)
                        .arg(files.pending),
                    host, QStringLiteral("OK"), sent, received);
            } else {
                completeExchangeHistory(db, merged, answer, files.downloaded, files.pending);
            }
        };
        auto noting = startStoreWork(&m_storeWorker, std::move(noteExchange));
        auto noted = co_await noting;
        noted.take();
        if (since)
            co_await checkCopy(host, code, timeout, merged.refused > 0);
        QString message = reset ? QStringLiteral("EL SERVIDOR HABÍA SIDO REINICIADO O DEPURADO. SE "
                                                 "REEMPLAZÓ LA COPIA LOCAL POR LA VERSIÓN MAESTRA.")
                                : QStringLiteral("SINCRONIZACIÓN COMPLETADA.");
        if (files.pending > 0)
            message += QStringLiteral(" %1 ARCHIVO(S) QUEDARÁN PENDIENTES PARA EL PRÓXIMO INTENTO.")
                           .arg(files.pending);
        else
            message += QStringLiteral(" ARCHIVOS AL DÍA.");
        message += refusedRowsText(merged.refused);
        for (const QString &move : merged.refusedMoves)
            message += QLatin1Char(' ') + move;
        co_return SyncResult{true, message, sent, received, applied};
    } catch (const std::exception &failure) {
        // The next exchange asks the master who it is again.
        m_knownHost.clear();
        // An exchange that ended half-way may have left the copies apart: the
        // next one that completes checks them.
        try {
            if (store().isOpen())
                store().writeSetting(kCheckDue, QStringLiteral("1"));
        } catch (const std::exception &) {
        }
        // A store closed during the exchange cannot take the history row; the
        // result still says why the exchange ended.
        if (recordFailure && store().isOpen())
            backend.addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                   syncclient::failureText(failure), host, QStringLiteral("ERROR"));
        co_return syncclient::failedResult(failure);
    }
}

QCoro::Task<void> LocalSyncClient::checkCopy(QString host, QString code, Duration timeout,
                                             bool refused)
{
    // Once a day, and after an exchange that refused rows or ended half-way,
    // the copy is compared with the master's, table by table; where they
    // differ, the next exchange takes whole snapshots again. Only a copy that
    // holds every change up to the master's sequence, with nothing of its own
    // left to send, can be compared. A master that moved on meanwhile leaves
    // out the tables changed since; they are compared at a later exchange.
    // Rows of the master's that this node refuses are named once in the
    // history and compared as the master holds them (see refused_rows.h).
    try {
        LocalDatabase &db = store();
        refusedrows::nameInHistory(db, host);
        const QDateTime last = QDateTime::fromString(db.readSetting(kCheckedAt), Qt::ISODateWithMs);
        const bool due = refused || db.readSetting(kCheckDue) == QLatin1String("1") ||
                         !last.isValid() ||
                         last.secsTo(QDateTime::currentDateTimeUtc()) >= kCheckEverySeconds;
        if (!due || changelog::lastEntry(db.db()) > 0)
            co_return;
        const std::optional<qint64> held = changelog::masterSequence(db);
        if (!held)
            co_return;
        const QString storePath = LocalDatabase::databasePath();
        if (refused || m_checkLeft.empty() || m_checkStore != storePath) {
            m_checkLeft.assign(kSyncTables.size(), true);
            m_checkStore = storePath;
        }
        QUrl address = uri(kDigestRoute, host);
        QUrlQuery query(address);
        query.addQueryItem(QStringLiteral("since"), QString::number(*held));
        address.setQuery(query);
        const Json reply = co_await requestJson(kGet, address, std::nullopt, code, timeout);
        const std::optional<std::vector<bool>> compared =
            copydigest::comparable(reply, *held, m_checkLeft);
        if (!compared)
            co_return; // the master moved on meanwhile: the next exchange tries again
        auto digesting = startStoreWork(&m_storeWorker, [only = *compared](LocalDatabase &worker) {
            return refusedrows::digestTables(worker.db(), only);
        });
        auto digested = co_await digesting;
        const QStringList apart =
            copydigest::differingAmong(reply.at("tables"), digested.take(), *compared);
        if (changelog::lastEntry(db.db()) > 0 || m_checkStore != LocalDatabase::databasePath())
            co_return; // changed here meanwhile: compared next time
        if (!apart.isEmpty()) {
            m_checkLeft.clear();
            changelog::forgetMasterSequence(db);
            db.nodeSettings().addSyncHistory(
                QStringLiteral("BIDIRECTIONAL"),
                QStringLiteral("LA COPIA LOCAL DIFIERE DEL SERVIDOR EN %1. EL PRÓXIMO INTERCAMBIO "
                               "LA COMPARARÁ COMPLETA.")
                    .arg(apart.join(QStringLiteral(", ")).toUpper()),
                host, QStringLiteral("OK"));
        } else {
            for (size_t i = 0; i < m_checkLeft.size() && i < compared->size(); ++i)
                m_checkLeft[i] = m_checkLeft[i] && !(*compared)[i];
            if (std::find(m_checkLeft.begin(), m_checkLeft.end(), true) != m_checkLeft.end()) {
                // Tables changed on the master since: the check goes on.
                db.writeSetting(kCheckDue, QStringLiteral("1"));
                co_return;
            }
            m_checkLeft.clear();
        }
        db.writeSetting(kCheckDue, QStringLiteral("0"));
        db.writeSetting(kCheckedAt, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    } catch (const std::exception &) {
        // The check is tried again after the next exchange.
    }
}

QCoro::Task<QString> LocalSyncClient::linkedCredential(QString host, QString code)
{
    if (linkeddevices::looksLikeKey(code.trimmed()))
        co_return code;
    const Json ping = co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code);
    if (!uses(ping, "deviceKeyProtocol"))
        co_return code;
    SyncClientBackend backend(store());
    Json body = Json::object();
    body["deviceId"] = backend.deviceId().toStdString();
    body["deviceName"] = backend.deviceName().toStdString();
    const QString previous = backend.clientDeviceKey();
    if (!previous.isEmpty() && backend.configuredServerHost() == host)
        body["previousKey"] = previous.toStdString();
    Json reply;
    bool refusedPrevious = false;
    try {
        reply = co_await requestJson(kPost, uri(kDeviceLinkRoute, host), body, code);
    } catch (const SyncHttpFailure &failure) {
        // 409: the master takes the code but not the previous key (revoked
        // with this laptop, or not its own): linked as a device of its own.
        if (failure.status() != 409 || !body.contains("previousKey"))
            throw;
        refusedPrevious = true;
    }
    if (refusedPrevious) {
        body.erase("previousKey");
        reply = co_await requestJson(kPost, uri(kDeviceLinkRoute, host), body, code);
    }
    const auto key = reply.find("deviceKey");
    if (key == reply.end() || !key->is_string() || !linkeddevices::looksLikeKey(jsonText(*key)))
        throw FormatError(
            QStringLiteral("EL SERVIDOR NO ENTREGÓ UNA LLAVE VÁLIDA PARA ESTE EQUIPO."));
    co_return jsonText(*key);
}

QCoro::Task<SyncResult> LocalSyncClient::initialDownload(QString host, QString code)
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    SyncClientBackend backend(store());
    ActivityHold activity(QStringLiteral("link"));
    try {
        activity.report(QStringLiteral("DESCARGANDO LA BASE DEL SERVIDOR"));
        // From here on the link's requests carry the device's key when the
        // master handed it one; the code served only to link.
        const QString credential = co_await linkedCredential(host, code);
        if (stale(startEpoch))
            co_return SyncResult::dropped();
        std::optional<TransferStage> receiving;
        receiving.emplace(m_transferStage, activity.owner(),
                          QStringLiteral("DESCARGANDO LA BASE DEL SERVIDOR"));
        Json reply = co_await requestJson(kGet, uri(kSnapshotRoute, host), std::nullopt, credential,
                                          kWholeCopyStall);
        receiving.reset();
        if (stale(startEpoch))
            co_return SyncResult::dropped();
        const auto snapshot = reply.find("snapshot");
        if (snapshot == reply.end() || !snapshot->is_object())
            throw FormatError(QStringLiteral("EL SERVIDOR NO ENTREGÓ UNA BASE VÁLIDA."));
        const qint64 received = SyncClientBackend::snapshotRecordCount(*snapshot);
        activity.report(QStringLiteral("GUARDANDO LA BASE LOCAL"), received, -1,
                        QStringLiteral("REGISTROS RECIBIDOS"));
        // A store being linked holds nothing of its own to keep (its copy
        // is the master's from now on): the master's copy goes in by one
        // transaction, written once, on the store worker while the window
        // goes on. The staged write stays for whole exchanges over a store
        // that holds this laptop's work.
        auto replacing =
            startStoreWork(&m_storeWorker, replaceWork(std::make_shared<Json>(std::move(*snapshot)),
                                                       integerMember(reply, "sequence")));
        auto replaced = co_await replacing;
        replaced.take();
        ++m_epoch;
        m_files->stop();
        backend.configureClientServer(host, code);
        backend.setClientDeviceKey(credential == code ? QString() : credential);
        activity.report(QStringLiteral("DESCARGANDO ARCHIVOS"));
        const FileSyncStats files = co_await relinkAndDownloadFiles(host, credential, 30s);
        // Written on the worker: the file lane may still be writing.
        auto noteLink = [files, host, received](LocalDatabase &db) {
            SyncClientBackend linked(db);
            linked.markDeviceLinkedForOffline();
            linked.markSyncCompleted();
            linked.addSyncHistory(QStringLiteral("DOWNLOAD"),
                                  QStringLiteral("VINCULACIÓN INICIAL COMPLETADA. %1 ARCHIVO(S) "
                                                 "DESCARGADO(S); %2 PENDIENTE(S).")
                                      .arg(files.downloaded)
                                      .arg(files.pending),
                                  host, QStringLiteral("OK"), 0, received);
        };
        auto noting = startStoreWork(&m_storeWorker, std::move(noteLink));
        auto noted = co_await noting;
        noted.take();
        const QString message =
            files.pending > 0
                ? QStringLiteral("DISPOSITIVO VINCULADO. %1 ARCHIVO(S) QUEDARÁN PENDIENTES PARA LA "
                                 "PRÓXIMA SINCRONIZACIÓN.")
                      .arg(files.pending)
                : QStringLiteral("DISPOSITIVO VINCULADO CORRECTAMENTE, INCLUIDOS LOS ARCHIVOS.");
        // The files the link's pass left go on coming now.
        if (files.pending > files.deferred)
            continueFiles(host, credential, 30s, files.pending);
        co_return SyncResult{true, message, 0, received, 0};
    } catch (const std::exception &failure) {
        try {
            if (store().isOpen())
                backend.addSyncHistory(QStringLiteral("DOWNLOAD"), syncclient::failureText(failure),
                                       host, QStringLiteral("ERROR"));
        } catch (const std::exception &) {
            // The result below still tells the person what failed.
        }
        co_return syncclient::failedResult(failure);
    }
}
