#pragma once

#include "models/chat_message.h"
#include "models/chat_thread_summary.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class LocalDatabase;

// The largest chat attachment, in bytes (100 MB).
inline constexpr qint64 kChatAttachmentMaxBytes = 104'857'600;

// The optional file of a new message. A blank path means no attachment.
struct ChatAttachmentInput
{
    QString path;
    QString type; // "IMAGE" or "DOCUMENT"
    QString name;
    std::optional<qint64> size;
};

// The start of a user's thread list, enough for a first screen.
struct ChatThreadListHead
{
    // Up to the number asked of each type, in the order the chat page shows
    // them: threads with a message first, newest message first, then the
    // others, newest made first.
    QList<ChatThreadSummary> threads;
    // Unread counts of all the user's threads, as unreadChatCountsByThread.
    QHash<QString, int> unread;
    // The threads of the whole list, of every type: the head is the whole
    // list when it holds as many.
    int threadCount = 0;
    // By type ("PRIVATE", "WORK_ORDER"): the unread messages of the whole
    // list. A type without an unread message is absent.
    QHash<QString, int> unreadOfType;
};

// The internal chat: private threads between two colleagues of one company,
// one thread per work order whose members follow the order's published
// programme and the branch's administrators and coordinators, messages with
// their edits and deletions, and this node's delivery, read and hidden marks.
//
// Chat writes leave no audit or change-queue row: the rows travel through the
// chat lane and the snapshots. A message typed on a client node stays PENDING
// until the master accepts it. Every operation needs the open store.
class ChatStore
{
public:
    explicit ChatStore(LocalDatabase &db);

    // --- Threads ---

    // The threads of which the user is an active member, newest activity
    // first, with the preview of the newest message the user still sees.
    QList<ChatThreadSummary> getChatThreadsForUser(const QString &userId);
    // The first `perType` threads of each type of that list, found through
    // the index of the threads' newest messages (one that only this user hid
    // still counts there), with the unread counts and their totals by type
    // (read from the counts kept per user and thread) and the number of
    // threads: a few rows whatever the number of threads.
    ChatThreadListHead getChatThreadListHead(const QString &userId, int perType);

    // The id of the private thread of the two users, created (with both
    // members) when missing. Raises RuleError when the two are not two known
    // users of one company.
    QString ensurePrivateThread(const QString &userId, const QString &otherUserId);

    // The id of the order's thread, created when missing; its title and
    // members are brought up to date. Raises RuleError "LA OT NO EXISTE.".
    QString ensureWorkOrderThread(const QString &workOrderId);
    // The same for several orders: a few statements whatever their number, in
    // one transaction that writes (and commits) only what changed; an order
    // that no longer exists is skipped. Threads and members made together
    // share one time stamp.
    void ensureWorkOrderThreads(const QStringList &workOrderIds);

    // Brings the members of the order's thread up to date: the users of the
    // order's published programmes, and the active administrators and
    // coordinators of its branch. Does nothing when the order has no thread.
    // Joins the caller's transaction when one is open (a failure rolls back
    // only its own statements and is raised again), so the crew, programme and
    // work-order stores call it inside their writes.
    void syncWorkOrderThreadMembers(const QString &workOrderId);

    // --- Messages ---

    // Up to limit of the newest messages the user sees in the thread, oldest
    // first, each with its recipient, delivered and read counts. Empty when the
    // user is no active member.
    QList<ChatMessage> getChatMessages(const QString &threadId, int limit, const QString &userId);

    // Stores a new message of the acting user and returns its id; returns a
    // null text and stores nothing when the body is blank and there is no
    // attachment.
    QString sendChatMessage(const QString &threadId, const QString &body,
                            const ChatAttachmentInput &attachment = {});

    // Replaces the text of one of the acting user's messages within its window.
    // Raises std::invalid_argument for an empty text, RuleError otherwise.
    void editChatMessage(const QString &messageId, const QString &body);
    // Empties one of the acting user's messages for every member.
    void deleteChatMessageForAll(const QString &messageId);
    // Hides a message from one user on this node only.
    void deleteChatMessageForMe(const QString &messageId, const QString &userId);

    // Delivery and read marks of the displayed incoming messages still unread.
    void markChatThreadRead(const QString &threadId, const QString &userId,
                            const QStringList &displayedMessageIds);

    // --- Counts and notifications ---

    // Read from the counts kept per user and thread (chat_unread_counts).
    int unreadChatCount(const QString &userId);
    int unreadChatCountForThread(const QString &threadId, const QString &userId);
    // Unread counts of all the user's threads in one query; threads without
    // unread messages are absent.
    QHash<QString, int> unreadChatCountsByThread(const QString &userId);

    // Up to 50 incoming messages still to notify, oldest first, as maps with
    // id, thread_id, sender_name, body, created_at, title and type.
    QList<QVariantMap> getNewIncomingChatNotifications(const QString &userId);

    // attachment_path (a local path or a sync marker) and attachment_name of a
    // message the user may still download. Raises RuleError otherwise.
    QVariantMap getChatAttachmentForDownload(const QString &messageId, const QString &userId);

    // Whether the message's change window is still open at the instant given
    // (microseconds since the epoch): always while nobody received it, else up
    // to 15 minutes after its first reception.
    static bool changeWindowOpen(const QString &receivedAt, qint64 nowMicros);

private:
    // The same, with the active administrators and coordinators of each
    // branch read once for all the orders of one call.
    using FollowersByBranch = QHash<QString, QStringList>;
    QString ensureWorkOrderThread(const QString &workOrderId, FollowersByBranch &followers);
    void syncWorkOrderThreadMembers(const QString &workOrderId, FollowersByBranch &followers);

    LocalDatabase &m_db;
};
