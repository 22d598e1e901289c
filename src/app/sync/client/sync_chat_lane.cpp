#include "sync/client/local_sync_client.h"

// The chat lane of the sync client: the signed-in (else background) chat
// user's messages, receipts and attachments, exchanged with the master every
// second or so, beside the data exchange. What it sends is read, and what it
// receives is merged, on the client's store worker.

#include "base/errors.h"
#include "sync/client/sync_client_backend.h"
#include "sync/client/sync_client_failure.h"
#include "sync/client/sync_client_support.h"
#include "sync/merge/change_log.h"
#include "sync/merge/chat_lane_store.h"

#include <memory>

using namespace std::chrono_literals;
using syncclient::support::chatMessageIds;
using syncclient::support::FlagHold;
using syncclient::support::isTrue;
using syncclient::support::Json;
using syncclient::support::kMasterWorkSilence;
using syncclient::support::kPost;
using syncclient::support::startStoreWork;
using syncclient::support::strictInteger;

namespace {

const QString kChatRoute = QStringLiteral("/api/v1/chat/sync");
const QString kChatKind = QStringLiteral("chat_attachment");

} // namespace

QCoro::Task<SyncResult> LocalSyncClient::syncChatNow()
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    if (m_chatSyncing)
    {
        SyncResult running{true, QStringLiteral("CHAT SINCRONIZANDO.")};
        running.skipped = true;
        co_return running;
    }

    SyncClientBackend backend(store());
    auto chatUserNow = [&backend]() -> QString {
        if (const auto user = backend.currentUser())
            return user->id;
        return backend.backgroundChatUserId();
    };
    QString chatUser;
    QString host;
    QString code;
    try {
        chatUser = chatUserNow();
        if (backend.isServerNode())
            co_return SyncResult{true, QStringLiteral("CHAT EN SERVIDOR.")};
        host = backend.configuredServerHost();
        code = backend.clientPairingCode();
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
    if (chatUser.isEmpty() || host.isEmpty() || code.isEmpty())
        co_return SyncResult::skippedWith(QStringLiteral("CHAT SIN SERVIDOR CONFIGURADO."));

    FlagHold hold(m_chatSyncing);
    const std::optional<QSet<QString>> chatKinds = QSet<QString>{kChatKind};
    bool fallBack = false;
    bool needsFullExchange = false;
    SyncResult outcome;
    try {
        if (backend.hasPendingChatAttachments(chatUser))
            co_await uploadLocalFiles(host, code, 120s, chatKinds);
        if (stale(startEpoch))
            co_return SyncResult::dropped();

        // A master that answers changes gets only what this node has to
        // merge (an idle lane sends no rows and costs it no write) and sends
        // back only what changed since the sequence this user last merged.
        const bool followsChanges = !m_chatChangesHost.isEmpty() && m_chatChangesHost == host;
        // What goes is read on the store worker, as a year of chat can be
        // long to read whole.
        struct Outgoing
        {
            Json body;
            QStringList ids;
            std::optional<qint64> since;
        };
        auto read = [chatUser, followsChanges](LocalDatabase &db) {
            SyncClientBackend worker(db);
            Outgoing outgoing;
            if (followsChanges)
                outgoing.since = changelog::chatSequence(db, chatUser);
            Json tables = followsChanges ? db.chatLane().exportPendingChatChanges(chatUser)
                                         : worker.exportChatSnapshot(chatUser, true);
            const Json receipts = worker.pendingChatReceipts(chatUser);
            outgoing.ids = chatMessageIds(tables);
            outgoing.body = Json{{"userId", chatUser.toStdString()},
                                 {"dataGeneration", worker.dataGeneration()},
                                 {"tables", std::move(tables)},
                                 {"receipts", receipts}};
            if (followsChanges) {
                outgoing.body["since"] = outgoing.since ? Json(*outgoing.since) : Json(nullptr);
                // The receipts of the user's messages as last merged whole: the
                // master sends none while they are still the same.
                const QString digest = changelog::chatReceiptsDigest(db, chatUser);
                outgoing.body["receiptsDigest"] =
                    digest.isEmpty() ? Json(nullptr) : Json(digest.toStdString());
            }
            return outgoing;
        };
        auto reading = startStoreWork(&m_storeWorker, std::move(read));
        auto readOutcome = co_await reading;
        Outgoing outgoing = readOutcome.take();
        const std::optional<qint64> since = outgoing.since;
        const QStringList ids = outgoing.ids;
        const Json body = std::move(outgoing.body);
        Json reply = co_await requestJson(kPost, uri(kChatRoute, host), body, code,
                                          kMasterWorkSilence, Lane::Chat);
        if (stale(startEpoch))
            co_return SyncResult::dropped();

        const std::optional<qint64> generation = strictInteger(reply, "dataGeneration");
        if (isTrue(reply, "resetRequired") ||
            (generation && *generation != backend.dataGeneration())) {
            needsFullExchange = true;
            try {
                changelog::forgetChatSequence(store(), chatUser);
            } catch (const std::exception &) {
            }
        } else {
            const auto replyTables = reply.find("tables");
            if (replyTables == reply.end() || !replyTables->is_object())
                throw FormatError(QStringLiteral("RESPUESTA DE CHAT INVÁLIDA."));
            if (chatUserNow() != chatUser)
                co_return SyncResult{false, QStringLiteral("LA SESIÓN CAMBIÓ.")};
            qint64 rows = 0;
            for (const auto &list : replyTables->items()) {
                if (list.value().is_array())
                    rows += qint64(list.value().size());
            }
            const std::optional<qint64> answered =
                followsChanges ? strictInteger(reply, "sequence") : std::nullopt;
            QString answeredDigest;
            if (const auto digest = reply.find("receiptsDigest");
                followsChanges && digest != reply.end() && digest->is_string())
                answeredDigest = QString::fromStdString(digest->get<std::string>());
            // The writes run on the store worker: while a full exchange holds
            // the write lock, waiting for it must not stop the window.
            auto answer = std::make_shared<Json>(std::move(reply));
            auto apply = [answer, ids, chatUser, followsChanges, since, answered,
                          answeredDigest](LocalDatabase &db) {
                SyncClientBackend worker(db);
                const Json none = Json::array();
                const Json &tables = answer->at("tables");
                worker.mergeChatSnapshot(tables, true);
                if (followsChanges) {
                    // The answer holds every change of the user's chat up to
                    // its sequence on top of what he held at `since`; unless
                    // the copy was replaced meanwhile (which forgets it).
                    Transaction tx(db.db());
                    if (!answered)
                        changelog::forgetChatSequence(db, chatUser);
                    else if (changelog::chatSequence(db, chatUser) == since)
                        changelog::setChatSequence(db, chatUser, *answered);
                    tx.commit();
                } else {
                    // A master that does not follow changes (an older one in
                    // its place) answers whole: what was merged from the one
                    // before is not known to hold up.
                    changelog::forgetChatSequence(db, chatUser);
                }
                worker.markPendingChatMessagesSent(ids, chatUser);
                const auto acknowledged = answer->find("acknowledgedReceipts");
                const auto senderReceipts = answer->find("receipts");
                worker.confirmChatReceipts(chatUser,
                                           acknowledged != answer->end() ? *acknowledged : none);
                const int passedOver = worker.mergeChatReceiptsForSender(
                    chatUser, senderReceipts != answer->end() ? *senderReceipts : none);
                if (followsChanges) {
                    // Kept only when every receipt was taken, and on the copy
                    // the sequence was kept for: a receipt passed over (its
                    // message not here yet) must come again.
                    Transaction tx(db.db());
                    const bool whole = passedOver == 0 && !answeredDigest.isEmpty() && answered &&
                                       changelog::chatSequence(db, chatUser) == answered;
                    changelog::setChatReceiptsDigest(db, chatUser,
                                                     whole ? answeredDigest : QString());
                    tx.commit();
                }
                worker.markChatMessagesDelivered(chatUser);
                return worker.hasPendingChatFileDownloads();
            };
            auto applying = startStoreWork(&m_storeWorker, std::move(apply));
            auto applied = co_await applying;
            if (applied.take())
                co_await relinkAndDownloadFiles(host, code, 30s, chatKinds);
            outcome = SyncResult{true, QStringLiteral("CHAT SINCRONIZADO.")};
            outcome.sent = qint64(ids.size());
            outcome.received = rows;
        }
    } catch (const SyncHttpFailure &failure) {
        // A master without the chat route answers that it does not know it; the
        // full exchange carries the chat instead. Its text is compared without
        // regard to case ("RUTA NO ENCONTRADA." is what the master says).
        if (failure.message().contains(QStringLiteral("Ruta no encontrada"), Qt::CaseInsensitive))
            fallBack = true;
        else
            co_return syncclient::failedResult(failure);
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
    if (fallBack || needsFullExchange)
        co_return co_await syncNow(4s, false);
    co_return outcome;
}
