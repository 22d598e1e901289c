#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class LocalDatabase;

// A user's chat snapshot as ChatLaneStore::encodeChatSnapshot writes it, kept
// with each message's text so that a later state can be written from the
// messages changed since (see ChatLaneStore::encodeChatSnapshotFrom).
struct EncodedChatSnapshot
{
    using MessageKey = std::pair<std::string, std::string>; // created_at, id

    // The user's threads (chatThreadKey) and the schema the rows were read
    // under.
    QString threadKey;
    qint64 schema = -1;
    // committedTableChangeCount of chat_threads, chat_members and
    // chat_messages, read before the rows were read (counted false when they
    // were not).
    std::array<quint64, 3> changes{};
    bool counted = false;
    // The change log's sequence read in the same read as the rows (0 on a
    // store without the log): the text holds every chat change up to it.
    qint64 sequence = 0;
    // The chat_threads and chat_members arrays.
    std::string threads;
    std::string members;
    // Each message's object by its place, and that place by row id; `ordered`
    // false (and both empty) when a message's created_at or id is not text.
    std::map<MessageKey, std::string> messages;
    std::unordered_map<qint64, MessageKey> placeOfRow;
    bool ordered = false;
    // The whole snapshot's text: these chunks one after the other, shared
    // with the answers that send them (a later snapshot that only adds
    // messages keeps the chunks before them).
    using Chunks = std::vector<std::shared_ptr<const std::string>>;
    std::shared_ptr<const Chunks> text;
};

// The user's chat rows changed since a sequence of the change log, as the
// chat lane answers them to a client that merged everything up to it.
struct ChatChanges
{
    // The sequence read in the same read as the rows.
    qint64 sequence = 0;
    // {"chat_threads":[...],"chat_members":[...],"chat_messages":[...]}
    std::string text;
};

// The store side of the chat fast lane: the chat rows and receipts a client
// sends every second, and what the master merges, stamps and answers.
//
// A chat snapshot is {"chat_threads": [...], "chat_members": [...],
// "chat_messages": [...]} with one object per row. Receipts live in the
// per-node table chat_local_receipts and travel only through this lane.
// Every operation needs the open store ("La base local no ha sido
// inicializada." otherwise).
class SyncGrowthBudget;

class ChatLaneStore
{
public:
    using Json = nlohmann::ordered_json;

    explicit ChatLaneStore(LocalDatabase &db);

    // --- Both ends ---

    // The threads in which the user has or had a membership, their members and
    // their messages (by created_at, id); with pendingOnly only the user's own
    // PENDING messages. Attachment paths travel as chat_attachment markers.
    Json exportChatSnapshot(const QString &userId, bool pendingOnly = false);
    // The user's whole chat snapshot as JSON text, written straight from the
    // statements: the same bytes as exportChatSnapshot(userId).dump(). It
    // depends on the user only through the threads of his memberships;
    // threadKey, when given, receives chatThreadKey(userId) as read in the
    // same read transaction.
    std::string encodeChatSnapshot(const QString &userId, QString *threadKey = nullptr);
    // encodeChatSnapshot(userId) with its messages kept one by one. Given the
    // one built before for the same threads under the same schema (taken over
    // and updated), only the messages changed since are read again, while no
    // thread or membership of those threads changed; otherwise everything is.
    // messagesEncoded, when given, grows by the messages encoded.
    std::shared_ptr<EncodedChatSnapshot>
    encodeChatSnapshotFrom(const QString &userId, std::shared_ptr<EncodedChatSnapshot> previous,
                           quint64 *messagesEncoded = nullptr);
    // The user's chat rows whose last change is newer than `since` (of the
    // threads in which he has or had a membership), and every row of the
    // threads whose membership of his changed since (a new or re-admitted
    // member takes the thread's history), with the sequence they were read
    // at. Rows deleted since are not in it (no whole snapshot carries them
    // either). Nothing when the store keeps no change log or `since` is not
    // a sequence it handed out: the caller answers the whole snapshot then.
    std::optional<ChatChanges> encodeChatChangesSince(const QString &userId, qint64 since);
    // The threads in which the user has or had a membership, as one text (the
    // ids in order): users with the same key have the same chat snapshot.
    QString chatThreadKey(const QString &userId);

    // Merges a chat snapshot in one transaction. canonical (client): the
    // master's rows overwrite local ones. Not canonical (master): the rows come
    // from senderUserId and must obey the sender rules; any refusal raises
    // RuleError and writes nothing. What a plain merge writes counts in
    // `growth` when given (recorded with the merge; past its bound it raises
    // SyncGrowthExceeded and writes nothing).
    void mergeChatSnapshot(const Json &tables, bool canonical,
                           const QString &senderUserId = QString(),
                           SyncGrowthBudget *growth = nullptr);

    // --- Master ---

    // Raises "USUARIO DE CHAT NO VÁLIDO." unless the id is an active user's,
    // as a merge of his rows would.
    void checkChatSender(const QString &senderUserId);

    // Stamps the receipts of a current member for messages of others and
    // answers one {messageId, read} per accepted receipt, in order.
    Json acceptChatReceipts(const QString &userId, const Json &receipts);
    // Every receipt other current members gave to the sender's messages, as
    // {userId, messageId, deliveredAt, readAt}.
    Json chatReceiptsForSender(const QString &senderUserId);

    // --- Client ---

    // What the chat lane sends a master that answers changes: the user's own
    // PENDING messages, and the threads and memberships of his threads
    // changed here and not yet confirmed by a full exchange (those with an
    // entry in this node's change log). exportChatSnapshot(userId, true)
    // on a store without the log.
    Json exportPendingChatChanges(const QString &userId);

    // The user's receipts not yet acknowledged, as {messageId, read}.
    Json pendingChatReceipts(const QString &userId);
    // Marks acknowledged receipts confirmed (a delivery acknowledgement does
    // not confirm a receipt read in the meantime).
    void confirmChatReceipts(const QString &userId, const Json &acknowledgements);
    // Takes in the master's receipts of the sender's own messages.
    // Returns how many were passed over (a message or a membership not held
    // here yet).
    int mergeChatReceiptsForSender(const QString &senderUserId, const Json &receipts);
    // Every message of the user's current threads sent by others and not
    // deleted gets a delivery receipt (one statement).
    void markChatMessagesDelivered(const QString &userId);
    // The sender's PENDING messages among the ids become SENT / CONFIRMED. The
    // sender defaults to the signed-in user, else the built-in super admin.
    void markPendingChatMessagesSent(const QStringList &messageIds,
                                     const QString &senderUserId = QString());
    // An own PENDING message with a local attachment still to upload.
    bool hasPendingChatAttachments(const QString &userId);
    // A message of any user still holding a chat attachment marker.
    bool hasPendingChatFileDownloads();

private:
    LocalDatabase &m_db;
};
