/*
 * Keeps private chats between two users of one company and the chats of work orders, with their
 * messages and each reader's receipts. The ensure methods make threads on demand; the members of a
 * work-order thread are worked out from published programmes and the people who run the branch. A
 * membership whose left_at is null is what lets a user list, read, write or change messages.
 * Unread counts are read from chat_unread_counts and never written here. Rows that must change
 * together go through WriteScope, and message writes are marked pending or confirmed depending on
 * whether this node is the master.
 */
#include "data/chat/chat_store.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/store_support.h"
#include "models/iso_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <atomic>
#include <stdexcept>

ChatStore LocalDatabase::chat()
{
    return ChatStore(*this);
}

namespace {

const QString kUsersUnknown = QStringLiteral("No se pudieron identificar ambos usuarios.");
const QString kOtherCompany =
    QStringLiteral("El chat privado solo está disponible dentro de la misma empresa.");
const QString kWorkOrderMissing = QStringLiteral("LA OT NO EXISTE.");
// The limit is spelled out in the text while the check compares with kChatAttachmentMaxBytes, so
// the two have to change together.
const QString kFileTooLarge = QStringLiteral("EL ARCHIVO SUPERA EL LÍMITE DE 100 MB.");
const QString kCannotWrite = QStringLiteral("NO TIENES PERMISO PARA ESCRIBIR EN ESTE CHAT.");
const QString kEmptyMessage = QStringLiteral("EL MENSAJE NO PUEDE QUEDAR VACÍO.");
const QString kMessageGone = QStringLiteral("EL MENSAJE YA NO ESTÁ DISPONIBLE.");
const QString kEditOnlyOwn = QStringLiteral("SOLO PUEDES EDITAR TUS MENSAJES.");
const QString kMessageDeleted = QStringLiteral("EL MENSAJE FUE ELIMINADO.");
// The 15 minutes here and in kDeleteWindowClosed are plain text; the check itself uses
// ChatMessage::kChangeWindowMicros. Changing one without the other would tell the user a wrong
// limit.
const QString kEditWindowClosed = QStringLiteral("EL PLAZO DE 15 MINUTOS PARA EDITAR YA TERMINÓ.");
const QString kDeleteOnlyOwn = QStringLiteral("SOLO PUEDES ELIMINAR PARA TODOS TUS MENSAJES.");
const QString kDeleteWindowClosed =
    QStringLiteral("EL PLAZO DE 15 MINUTOS PARA ELIMINAR PARA TODOS YA TERMINÓ.");
const QString kNotInThread = QStringLiteral("EL MENSAJE NO PERTENECE A ESTE CHAT.");
const QString kAttachmentGone = QStringLiteral("EL ARCHIVO YA NO ESTÁ DISPONIBLE EN ESTE CHAT.");

// Written to both delivery_status and sync_status when a message is sent on a node that is not the
// master, which writes SENT and CONFIRMED instead.
const QString kPending = QStringLiteral("PENDING");
const QString kOnlyYourself =
    QStringLiteral("SOLO PUEDES HACER ESTO EN TU PROPIO NOMBRE.");

// Reading, hiding and opening chats are the signed-in user's own acts: no
// one does them in another user's name.
void requireSignedInAs(LocalDatabase &db, const QString &userId)
{
    const std::optional<AppUser> &user = db.currentUser();
    // An empty id is refused even if it would equal the signed-in user's id, and so is any call
    // while nobody is signed in.
    if (!user || userId.isEmpty() || user->id != userId)
        throw RuleError(kOnlyYourself);
}

// A write that runs in a transaction of its own, or as a savepoint inside the
// caller's: a failure undoes only its own statements and is raised again.
class WriteScope
{
public:
    // Whether to nest is decided once, from the state of the connection at this moment. Scopes on
    // one connection must therefore end in the reverse order of their creation, as local variables
    // do.
    explicit WriteScope(Connection &c)
        : m_c(c)
        , m_nested(c.inTransaction())
    {
        // Shared by all connections and threads of the process, hence atomic. Each nested scope
        // gets a name of its own, such as chat_write_1 and then chat_write_2, so that rolling back
        // an inner scope cannot pick an outer one.
        static std::atomic<int> counter{0};
        if (m_nested) {
            m_name = QStringLiteral("chat_write_%1").arg(++counter);
            m_c.exec(QStringLiteral("SAVEPOINT %1;").arg(m_name));
        } else {
            // IMMEDIATE takes SQLite's write lock at the start. A plain BEGIN would take it at the
            // first write, which can fail after the reads have already been done when another
            // connection wrote in between.
            m_c.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        }
        m_open = true;
    }
    ~WriteScope()
    {
        if (!m_open)
            return;
        try {
            // ROLLBACK TO undoes the statements but leaves the savepoint on the stack; the RELEASE
            // removes it, so that the caller's transaction goes on as before the scope.
            if (m_nested)
                m_c.exec(QStringLiteral("ROLLBACK TO %1; RELEASE %1;").arg(m_name));
            else
                m_c.exec(QStringLiteral("ROLLBACK;"));
        } catch (...) {
        }
    }
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

    void commit()
    {
        m_c.exec(m_nested ? QStringLiteral("RELEASE %1;").arg(m_name) : QStringLiteral("COMMIT;"));
        // Cleared after the statement has succeeded. If COMMIT raises, the scope still counts as
        // open and the destructor rolls back.
        m_open = false;
    }

private:
    Connection &m_c;
    bool m_nested;
    bool m_open = false;
    QString m_name;
};

// The status pair of a local change: settled at once on the master, pending
// on a client until the chat lane hands it over.
QString localStatus(LocalDatabase &db)
{
    // A null string means settled, not unknown: editing and deleting for all turn it into
    // CONFIRMED before they write sync_status.
    return db.isMasterNode() ? QString() : kPending;
}

// Membership test shared by the reads: the user is an active member of the thread.
const char *kActiveMember = "EXISTS (SELECT 1 FROM chat_members am WHERE am.thread_id = %1 "
                            "AND am.user_id = %2 AND am.left_at IS NULL)";

QString activeMember(const QString &threadColumn, const QString &userParam)
{
    // Both arguments become part of the SQL text, so they must be column names or placeholders
    // such as ?, ?1 or :user, never values. Passing them in one arg call replaces both markers in
    // a single pass.
    return QString::fromLatin1(kActiveMember).arg(threadColumn, userParam);
}

// A user's unread messages by thread (chat_unread_counts, kept by triggers
// as messages, memberships and read or hidden marks are written; see
// data/schema/chat_schema.cpp): a few rows, only threads with unread messages.
const QString kUnreadCounts =
    QStringLiteral("SELECT u.thread_id, u.unread, (SELECT t.type FROM chat_threads t "
                   "WHERE t.id = u.thread_id) AS type FROM chat_unread_counts u WHERE u.user_id = ?");

// The message as editing and deleting for all find it: not removed, in a
// thread where the acting user is an active member.
Row changeableMessage(Connection &c, const QString &messageId, const QString &actorId)
{
    // The sender is read but not filtered on, so that callers can tell another user's message (a
    // refusal of its own) from one that is missing, removed or in a thread the user has left (an
    // empty row). received_at feeds changeWindowOpen.
    return c.queryOne(QStringLiteral("SELECT m.id, m.sender_user_id, m.deleted_for_all_at, "
                                     "m.received_at FROM chat_messages m "
                                     "WHERE m.id = ? AND m.deleted_at IS NULL AND ")
                          + activeMember(QStringLiteral("m.thread_id"), QStringLiteral("?")),
                      {messageId, actorId});
}

// The title of an order's thread: "OT <official number, else internal code>"
// and " - <title>" when the order has one, upper case. `order` holds the
// order's internal_code, official_number and title.
QString workOrderThreadTitle(const Row &order)
{
    const QString official = order.text(QStringLiteral("official_number"));
    // An official number of blanks counts as missing. With internal code A-7, no official number
    // and the title bomba, the result is OT A-7 - BOMBA; without a title it is OT A-7.
    QString label = QStringLiteral("OT ")
                    + (!official.trimmed().isEmpty() ? official
                                                     : order.text(QStringLiteral("internal_code")));
    const QString orderTitle = order.text(QStringLiteral("title")).trimmed();
    if (!orderTitle.isEmpty())
        label += QStringLiteral(" - ") + orderTitle;
    return LocalDatabase::upper(label);
}

// The user's active threads as "listed": each with the preview of the newest
// message he still sees (messages deleted for all count), found through the
// (thread_id, created_at) index, the time it was sent (the thread's creation
// without one) and, for a private thread, the other member's name. `only`
// narrows them to the threads of a JSON array bound as :only.
QString listedThreads(bool only = false)
{
    // Returns the opening of a query, not a whole one: the caller adds a SELECT from listed, with
    // its own order, and binds :user, plus :only when asked for. The preview tests deletion for
    // all first, since such a message has an empty body and would otherwise fall through to
    // MENSAJE. Text wins over an attachment: a photo with a caption shows the caption, one without
    // shows FOTO. The LEFT JOIN keeps threads that have no visible message, with a null preview.
    return QStringLiteral(
               "WITH mine AS ("
               "  SELECT t.id, t.type, t.title, t.work_order_id, t.created_at, "
               "  (SELECT m.id FROM chat_messages m WHERE m.thread_id = t.id "
               "   AND m.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
               "   chat_local_receipts r WHERE r.user_id = :user AND r.message_id = m.id "
               "   AND r.hidden_at IS NOT NULL) "
               "   ORDER BY m.created_at DESC, m.id DESC LIMIT 1) AS last_id, "
               "  CASE WHEN t.type = 'PRIVATE' THEN (SELECT u.full_name FROM chat_members o "
               "   JOIN users u ON u.id = o.user_id WHERE o.thread_id = t.id "
               "   AND o.user_id <> :user ORDER BY o.rowid LIMIT 1) END AS other_name "
               "  FROM chat_members me JOIN chat_threads t ON t.id = me.thread_id "
               "  WHERE me.user_id = :user AND me.left_at IS NULL")
           + (only ? QStringLiteral(" AND me.thread_id IN (SELECT value FROM json_each(:only))")
                   : QString())
           + QStringLiteral(
               "), listed AS (SELECT mine.id, mine.type, mine.title, mine.work_order_id, "
               "  mine.other_name, COALESCE(lm.created_at, mine.created_at) AS last_message_at, "
               "  CASE WHEN lm.id IS NULL THEN NULL "
               "   WHEN lm.deleted_for_all_at IS NOT NULL THEN 'MENSAJE ELIMINADO' "
               "   WHEN trim(lm.body) <> '' THEN lm.body "
               "   WHEN lm.attachment_type = 'IMAGE' THEN 'FOTO' "
               "   WHEN trim(COALESCE(lm.attachment_path, '')) <> '' THEN 'DOCUMENTO ADJUNTO' "
               "   ELSE 'MENSAJE' END AS last_message "
               "  FROM mine LEFT JOIN chat_messages lm ON lm.id = mine.last_id) ");
}

ChatThreadSummary listedThread(const Row &row)
{
    // The name is null for work-order threads and for a private thread whose other member is not
    // found; it is then handed on as null rather than as an empty name.
    const QString other = row.text(QStringLiteral("other_name"));
    return ChatThreadSummary::fromRow(row, other.isNull() ? QString() : other.trimmed());
}

} // namespace

ChatStore::ChatStore(LocalDatabase &db)
    : m_db(db)
{}

bool ChatStore::changeWindowOpen(const QString &receivedAt, qint64 nowMicros)
{
    // No received_at yet means the window has not started, so the message can still be changed.
    // sendChatMessage inserts messages in this state.
    if (receivedAt.trimmed().isEmpty())
        return true;
    const std::optional<qint64> received = parseIsoInstant(receivedAt);
    // A time that cannot be parsed is treated like a missing one.
    if (!received)
        return true;
    // The limit itself is still inside. Taking the 15 minutes of the refusal texts, a message
    // received at 10:00:00 can be changed at 10:15:00 exactly and no longer one microsecond later.
    // A received time ahead of this node's clock gives a negative difference and also counts as
    // open.
    return nowMicros - *received <= ChatMessage::kChangeWindowMicros;
}

// --- Threads ---

QList<ChatThreadSummary> ChatStore::getChatThreadsForUser(const QString &userId)
{
    // The id breaks ties between threads with the same time, so the order stays the same from one
    // call to the next.
    Statement st(m_db.db(), listedThreads()
                                + QStringLiteral("SELECT * FROM listed ORDER BY last_message_at DESC, id"));
    st.bindNamed(QStringLiteral(":user"), userId);
    QList<ChatThreadSummary> threads;
    while (st.step())
        threads.append(listedThread(st.row()));
    return threads;
}

// Gives the start of the list without building previews for all threads: the counts come from
// compact tables, then the ids of at most perType threads of each type are picked, and the costly
// listedThreads query runs for those ids alone.
ChatThreadListHead ChatStore::getChatThreadListHead(const QString &userId, int perType)
{
    Connection &c = m_db.db();
    // Zero or a negative perType still gives one thread of each type.
    const qint64 first = qMax(1, perType);
    // The thread count below names idx_chat_member_active with INDEXED BY. SQLite raises an error
    // instead of choosing another plan when that index is missing or cannot be used, so renaming
    // or dropping it breaks this method.
    ChatThreadListHead head;

    // The unread counts of every thread, with each thread's type.
    {
        Statement st(c, kUnreadCounts);
        st.bindAll({userId});
        while (st.step()) {
            const int count = int(st.column(1).toLongLong());
            head.unread.insert(st.column(0).toString(), count);
            // Sums over all threads with unread messages, including those that do not make it into
            // the head: two private threads with 2 and 3 unread give 5 for PRIVATE.
            head.unreadOfType[st.column(2).toString()] += count;
        }
    }
    // All his threads, counted in the index of active memberships.
    head.threadCount = int(c.scalar(QStringLiteral("SELECT COUNT(*) FROM chat_members "
                                                   "INDEXED BY idx_chat_member_active "
                                                   "WHERE user_id = ? AND left_at IS NULL"),
                                    {userId})
                               .toLongLong());
    // The first threads of each type: those with a message by the time of
    // their newest, read from the activity index, then as many as are
    // missing of those without one, newest made first.
    Statement active(c, QStringLiteral(
                            "SELECT a.thread_id FROM chat_thread_activity a "
                            "JOIN chat_threads t ON t.id = a.thread_id "
                            "JOIN chat_members me ON me.thread_id = a.thread_id "
                            "AND me.user_id = :user AND me.left_at IS NULL "
                            "WHERE t.type = :type ORDER BY a.last_message_at DESC, a.thread_id "
                            "LIMIT :first"));
    // Covers the threads that the first query cannot return because they have no row in
    // chat_thread_activity. The NOT EXISTS keeps the two results apart, so a thread is not picked
    // twice.
    Statement quiet(c, QStringLiteral(
                           "SELECT t.id FROM chat_members me JOIN chat_threads t ON t.id = me.thread_id "
                           "WHERE me.user_id = :user AND me.left_at IS NULL AND t.type = :type "
                           "AND NOT EXISTS (SELECT 1 FROM chat_thread_activity a "
                           "WHERE a.thread_id = t.id) "
                           "ORDER BY t.created_at DESC, t.id LIMIT :first"));
    QStringList order;
    for (const QString type : {QStringLiteral("PRIVATE"), QStringLiteral("WORK_ORDER")}) {
        qint64 found = 0;
        // The threads with activity come first and the quiet ones fill the gap. With first = 3 and
        // two active threads, the second statement runs with a limit of 1; with three active ones
        // it is not run at all.
        for (Statement *st : {&active, &quiet}) {
            // Both statements serve both types, so each must be reset before its parameters are
            // bound again.
            st->reset();
            st->bindNamed(QStringLiteral(":user"), userId);
            st->bindNamed(QStringLiteral(":type"), type);
            st->bindNamed(QStringLiteral(":first"), first - found);
            while (found < first && st->step()) {
                order.append(st->column(0).toString());
                ++found;
            }
            if (found == first)
                break;
        }
    }
    // The counts are already filled in and are returned even without threads.
    if (order.isEmpty())
        return head;

    // Their previews and titles, as the whole list shows them.
    QJsonArray ids;
    for (const QString &id : std::as_const(order))
        ids.append(id);
    Statement st(c, listedThreads(true) + QStringLiteral("SELECT * FROM listed"));
    st.bindNamed(QStringLiteral(":user"), userId);
    st.bindNamed(QStringLiteral(":only"),
                 QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)));
    // The query on listed has no ORDER BY, so its rows are gathered by id and then put back in the
    // order chosen above: private threads first, then those of work orders.
    QHash<QString, ChatThreadSummary> byId;
    while (st.step()) {
        ChatThreadSummary thread = listedThread(st.row());
        byId.insert(thread.id, thread);
    }
    // An id that the second query did not return is left out rather than shown as an empty entry.
    for (const QString &id : std::as_const(order))
        if (const auto it = byId.constFind(id); it != byId.constEnd())
            head.threads.append(*it);
    return head;
}

QString ChatStore::ensurePrivateThread(const QString &userId, const QString &otherUserId)
{
    Connection &c = m_db.db();
    // One of the two is the signed-in user: nobody opens a chat between others.
    const std::optional<AppUser> &signedIn = m_db.currentUser();
    // Whichever of the two ids is the signed-in user's is the one checked. If neither is, userId
    // is checked and refused, as it is when nobody is signed in.
    requireSignedInAs(m_db, signedIn && signedIn->id == otherUserId ? otherUserId : userId);
    // Sorting the ids gives both users the same key: a call with b and a, or with a and b, looks
    // for PRIVATE:a:b. Without it each side could open a thread of its own.
    const QString first = std::min(userId, otherUserId);
    const QString second = std::max(userId, otherUserId);
    const QString key = QStringLiteral("PRIVATE:%1:%2").arg(first, second);

    const QVariant existing =
        c.scalar(QStringLiteral("SELECT id FROM chat_threads WHERE private_key = ?"), {key});
    // A thread that exists is returned untouched; the checks on the users below apply to making a
    // new one.
    if (existing.isValid())
        return existing.toString();

    const QList<Row> users = c.query(
        QStringLiteral("SELECT id, full_name, company_id FROM users WHERE id IN (?, ?) ORDER BY id"),
        {first, second});
    // Also refuses a chat with oneself: the same id twice in the IN list matches a single row.
    if (users.size() != 2)
        throw RuleError(kUsersUnknown);
    const QString company = users[0].text(QStringLiteral("company_id"));
    // Two users without a company do not count as being of the same one.
    if (company.isNull() || company != users[1].text(QStringLiteral("company_id")))
        throw RuleError(kOtherCompany);

    const QString actor = m_db.actorId();
    // The stored title is the name of the user who is not the actor, so it reads right from one
    // side. The thread list looks up the other member's name for each reader instead.
    const Row &titled = users[0].text(QStringLiteral("id")) == actor ? users[1] : users[0];
    const QString title = LocalDatabase::upper(titled.text(QStringLiteral("full_name")));

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    // Opened after the checks have passed. The thread and its two members are written together, so
    // a failure cannot leave a private thread that one of them, or both, cannot see.
    WriteScope scope(c);
    c.execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, private_key, "
                             "work_order_id, created_at, created_by) "
                             "VALUES (?, ?, 'PRIVATE', ?, ?, NULL, ?, ?)"),
              {id, company, title, key, now, actor});
    for (const QString &member : {first, second})
        c.execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, "
                                 "left_at, can_write) VALUES (?, ?, ?, NULL, 1)"),
                  {id, member, now});
    scope.commit();
    return id;
}

QString ChatStore::ensureWorkOrderThread(const QString &workOrderId)
{
    // A cache for this one call. A caller that handles several orders passes its own to the other
    // overload, so the people of a branch are read once.
    FollowersByBranch followers;
    return ensureWorkOrderThread(workOrderId, followers);
}

QString ChatStore::ensureWorkOrderThread(const QString &workOrderId, FollowersByBranch &followers)
{
    Connection &c = m_db.db();
    const Row order = c.queryOne(
        QStringLiteral("SELECT w.id, w.internal_code, w.official_number, w.title, b.company_id "
                       "FROM work_orders w JOIN branches b ON b.id = w.branch_id WHERE w.id = ?"),
        {workOrderId});
    // The inner join makes an order whose branch row is missing look missing too.
    if (order.isEmpty())
        throw RuleError(kWorkOrderMissing);

    const QString label = workOrderThreadTitle(order);

    // An existing thread: its title (one statement, only when it changed) and
    // its members (their own transaction, only when they changed). A new one:
    // the thread and its members together.
    const Row existing = c.queryOne(
        QStringLiteral("SELECT id, title FROM chat_threads WHERE type = 'WORK_ORDER' "
                       "AND work_order_id = ? ORDER BY created_at, id LIMIT 1"),
        {workOrderId});
    // When several threads exist for the order, the oldest is used, and the smaller id on equal
    // times. syncWorkOrderThreadMembers and the bulk method choose by the same rule; if they
    // differed, the title and the members could land on different threads.
    if (!existing.isEmpty()) {
        const QString id = existing.text(QStringLiteral("id"));
        if (existing.text(QStringLiteral("title")) != label)
            c.execute(QStringLiteral("UPDATE chat_threads SET title = ? WHERE id = ?"), {label, id});
        syncWorkOrderThreadMembers(workOrderId, followers);
        return id;
    }
    const QString id = LocalDatabase::newId();
    // The member sync below opens a scope of its own, which becomes a savepoint inside this one.
    // If it fails, the new thread is undone as well.
    WriteScope scope(c);
    c.execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, "
                             "private_key, work_order_id, created_at, created_by) "
                             "VALUES (?, ?, 'WORK_ORDER', ?, NULL, ?, ?, ?)"),
              {id, order.text(QStringLiteral("company_id")), label, workOrderId,
               LocalDatabase::now(), m_db.actorId()});
    // Must come after the insert, because the sync looks the thread up by its order and does
    // nothing when there is none.
    syncWorkOrderThreadMembers(workOrderId, followers);
    scope.commit();
    return id;
}

// The bulk form of ensureWorkOrderThread, for which the number of statements does not grow with
// the number of orders. Unlike the single form, it passes over ids that do not exist instead of
// raising. The rules for titles, thread choice and members are written again in SQL here, so a
// change to the single form has to be made in both places.
void ChatStore::ensureWorkOrderThreads(const QStringList &workOrderIds)
{
    if (workOrderIds.isEmpty())
        return;
    Connection &c = m_db.db();
    QJsonArray ids;
    for (const QString &id : workOrderIds)
        ids.append(id);
    // Opened before the orders are read, so that no other connection can write between reading the
    // titles and storing them.
    WriteScope scope(c);
    // The orders that still exist, each with the title of its thread (made
    // here: SQLite's upper() knows no accents).
    const QList<Row> orders = c.query(
        QStringLiteral("SELECT w.id, w.internal_code, w.official_number, w.title FROM work_orders w "
                       "JOIN branches b ON b.id = w.branch_id "
                       "WHERE w.id IN (SELECT value FROM json_each(?))"),
        {QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))});
    // Leaves the scope uncommitted, and its destructor ends the transaction, in which nothing was
    // written.
    if (orders.isEmpty())
        return;
    QJsonArray titled;
    // Each order becomes a pair of id and title, such as ["w1","OT 7"], which the statements below
    // take apart again as $[0] and $[1]. Repeated ids in the input have already merged in the IN
    // above, so an order cannot get two new threads here.
    for (const Row &order : orders)
        titled.append(QJsonArray{order.text(QStringLiteral("id")), workOrderThreadTitle(order)});
    const QString ordersJson = QString::fromUtf8(QJsonDocument(titled).toJson(QJsonDocument::Compact));

    // What ensureWorkOrderThread does order by order, done for all of them by
    // one statement per kind of change: titles, new threads, members who
    // leave, members who join or come back. Each statement reads the orders
    // and their threads afresh, so the threads made by the second are there
    // for the member statements.
    const QString orderThreads = QStringLiteral(
        "WITH orders AS (SELECT json_extract(j.value, '$[0]') AS work_order_id, "
        "  json_extract(j.value, '$[1]') AS title FROM json_each(:orders) j), "
        "threads AS (SELECT o.work_order_id, o.title, (SELECT t.id FROM chat_threads t "
        "  WHERE t.type = 'WORK_ORDER' AND t.work_order_id = o.work_order_id "
        "  ORDER BY t.created_at, t.id LIMIT 1) AS thread_id FROM orders o) ");
    // The members each thread should have: the users of its order's published
    // programmes, and the active administrators and coordinators of the
    // order's branch.
    const QString wantedMembers = orderThreads + QStringLiteral(
        ", followers AS MATERIALIZED (SELECT b.branch_id, u.id AS user_id FROM (SELECT DISTINCT w.branch_id "
        "  FROM threads th JOIN work_orders w ON w.id = th.work_order_id) b "
        "  JOIN users u LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
        "  WHERE u.is_active = 1 AND ("
        "    EXISTS (SELECT 1 FROM branch_admins ba WHERE ba.user_id = u.id "
        "            AND ba.branch_id = b.branch_id AND ba.is_active = 1) "
        "    OR (u.branch_id = b.branch_id AND upper(COALESCE(jr.name, '')) LIKE 'COORDINADOR%'))), "
        "wanted AS MATERIALIZED ("
        "  SELECT th.thread_id, e.user_id FROM threads th "
        "  JOIN daily_program_entries e ON e.work_order_id = th.work_order_id "
        "  JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
        "  WHERE th.thread_id IS NOT NULL "
        "  UNION "
        "  SELECT th.thread_id, f.user_id FROM threads th "
        "  JOIN work_orders w ON w.id = th.work_order_id "
        "  JOIN followers f ON f.branch_id = w.branch_id WHERE th.thread_id IS NOT NULL) ");

    // One time for the whole batch: leaving, joining and creation carry the same stamp. In the
    // last statement, WHERE true is needed by SQLite's parser, which could otherwise take the ON
    // of ON CONFLICT after a SELECT for a join condition.
    const QString now = LocalDatabase::now();
    // Each statement needs :orders bound, and more holds the parameters that just some of them
    // use, because a name the statement does not contain has nowhere to go.
    const auto run = [&](const QString &sql, const QList<QPair<QString, QVariant>> &more = {}) {
        Statement st(c, sql);
        st.bindNamed(QStringLiteral(":orders"), ordersJson);
        for (const auto &[name, value] : more)
            st.bindNamed(name, value);
        // One step is enough: an INSERT or UPDATE without RETURNING runs to its end in the first.
        st.step();
    };
    // IS NOT also compares nulls, so a thread with no title gets one, while a title that already
    // matches is not written again. Orders without a thread have a null thread_id and match
    // nothing.
    run(orderThreads
        + QStringLiteral("UPDATE chat_threads SET title = th.title FROM threads th "
                         "WHERE chat_threads.id = th.thread_id AND chat_threads.title IS NOT th.title"));
    // Must run before the member statements, which skip orders whose thread_id is null; in the
    // reverse order, new threads would stay without members until the next call.
    run(orderThreads
        + QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, private_key, "
                         "work_order_id, created_at, created_by) "
                         "SELECT new_id(), b.company_id, 'WORK_ORDER', th.title, NULL, "
                         "th.work_order_id, :now, :actor FROM threads th "
                         "JOIN work_orders w ON w.id = th.work_order_id "
                         "JOIN branches b ON b.id = w.branch_id WHERE th.thread_id IS NULL"),
        {{QStringLiteral(":now"), now}, {QStringLiteral(":actor"), m_db.actorId()}});
    // A membership change is stamped on the column that tells it, as
    // syncWorkOrderThreadMembers does; rows that do not change are not written.
    run(wantedMembers
        + QStringLiteral("UPDATE chat_members SET left_at = :now FROM ("
                         "  SELECT m.thread_id, m.user_id FROM threads th "
                         "  JOIN chat_members m ON m.thread_id = th.thread_id AND m.left_at IS NULL "
                         "  EXCEPT SELECT thread_id, user_id FROM wanted) gone "
                         "WHERE chat_members.thread_id = gone.thread_id "
                         "AND chat_members.user_id = gone.user_id"),
        {{QStringLiteral(":now"), now}});
    // New members, and members who come back (or could not write).
    run(wantedMembers
        + QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, left_at, can_write) "
                         "SELECT w.thread_id, w.user_id, :now, NULL, 1 FROM wanted w WHERE true "
                         "ON CONFLICT (thread_id, user_id) DO UPDATE SET left_at = NULL, can_write = 1, "
                         "joined_at = excluded.joined_at "
                         "WHERE chat_members.left_at IS NOT NULL OR chat_members.can_write IS NOT 1"),
        {{QStringLiteral(":now"), now}});
    scope.commit();
}

void ChatStore::syncWorkOrderThreadMembers(const QString &workOrderId)
{
    // A cache that lasts for this call, so the branch's people are read afresh.
    FollowersByBranch followers;
    syncWorkOrderThreadMembers(workOrderId, followers);
}

void ChatStore::syncWorkOrderThreadMembers(const QString &workOrderId, FollowersByBranch &followers)
{
    Connection &c = m_db.db();
    const QString threadId =
        c.scalar(QStringLiteral("SELECT id FROM chat_threads WHERE type = 'WORK_ORDER' "
                                "AND work_order_id = ? ORDER BY created_at, id LIMIT 1"),
                 {workOrderId})
            .toString();
    // An order without a thread is left alone; making one is the work of the ensure methods.
    if (threadId.isEmpty())
        return;

    // The users of the order's published programmes, and the active
    // administrators and coordinators of its branch (the same for every order
    // of the branch: read once per call).
    QStringList wanted = m_db.stringColumn(
        QStringLiteral("SELECT DISTINCT e.user_id AS user_id FROM daily_program_entries e "
                       "JOIN daily_programs p ON p.id = e.program_id "
                       "WHERE e.work_order_id = ? AND p.status = 'PUBLISHED'"),
        {workOrderId}, QStringLiteral("user_id"));
    const QString branchId =
        c.scalar(QStringLiteral("SELECT branch_id FROM work_orders WHERE id = ?"), {workOrderId})
            .toString();
    if (!branchId.isEmpty()) {
        // The cache is trusted for as long as the caller keeps it. One held while users, roles or
        // branch administrators change would go on giving the earlier list. A branch with no such
        // people is stored as an empty list and is not asked for again.
        auto known = followers.constFind(branchId);
        if (known == followers.constEnd()) {
            known = followers.insert(
                branchId,
                m_db.stringColumn(
                    QStringLiteral(
                        "SELECT u.id AS user_id FROM users u "
                        "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                        "WHERE u.is_active = 1 AND ("
                        "  EXISTS (SELECT 1 FROM branch_admins ba WHERE ba.user_id = u.id "
                        "          AND ba.branch_id = ?1 AND ba.is_active = 1) "
                        "  OR (u.branch_id = ?1 AND upper(COALESCE(jr.name, '')) LIKE 'COORDINADOR%'))"),
                    {branchId}, QStringLiteral("user_id")));
        }
        wanted += known.value();
    }
    // A coordinator may also be in the order's published programme and so appear twice. Without
    // this, the user would be listed twice in added, and the second insert would break the unique
    // pair of thread and user.
    wanted.sort();
    wanted.removeDuplicates();
    const QSet<QString> wantedSet(wanted.begin(), wanted.end());

    const QList<Row> members = c.query(
        QStringLiteral("SELECT user_id, left_at, can_write FROM chat_members WHERE thread_id = ?"),
        {threadId});

    // A membership change is stamped on the column that tells it (left_at on
    // a removal, joined_at on a re-admission), so the snapshot merge, which
    // takes the later of the two as the row's change time, carries it to the
    // other nodes. Rows that do not change are not written, and nothing at all
    // opens a transaction when nobody changes.
    QStringList removed, readmitted, added;
    QSet<QString> present;
    for (const Row &member : members) {
        const QString user = member.text(QStringLiteral("user_id"));
        // Holds the members who have left as well, so that a returning one is updated instead of
        // inserted a second time.
        present.insert(user);
        const bool active = member.isNull(QStringLiteral("left_at"));
        // With a, b and c wanted, and a (active, may write), b (has left) and d (active) on
        // record: d is removed, b is readmitted, c is added and a is not touched. A former member
        // who is not wanted keeps the earlier left_at.
        if (!wantedSet.contains(user)) {
            if (active)
                removed.append(user);
        } else if (!active || member.integer(QStringLiteral("can_write"), 0) != 1) {
            readmitted.append(user);
        }
    }
    for (const QString &user : wanted)
        if (!present.contains(user))
            added.append(user);
    // The usual case when nothing moved: no write lock is taken.
    if (removed.isEmpty() && readmitted.isEmpty() && added.isEmpty())
        return;

    const QString now = LocalDatabase::now();
    // Becomes a savepoint when called from ensureWorkOrderThread for a new thread, and a
    // transaction of its own otherwise, unless the caller already has one open.
    WriteScope scope(c);
    for (const QString &user : std::as_const(removed))
        c.execute(QStringLiteral("UPDATE chat_members SET left_at = ? "
                                 "WHERE thread_id = ? AND user_id = ?"),
                  {now, threadId, user});
    // Also reaches active members whose can_write was not 1; they get a new joined_at although
    // they had not left.
    for (const QString &user : std::as_const(readmitted))
        c.execute(QStringLiteral("UPDATE chat_members SET left_at = NULL, can_write = 1, "
                                 "joined_at = ? WHERE thread_id = ? AND user_id = ?"),
                  {now, threadId, user});
    for (const QString &user : std::as_const(added))
        c.execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, "
                                 "left_at, can_write) VALUES (?, ?, ?, NULL, 1)"),
                  {threadId, user, now});
    scope.commit();
}

// --- Messages ---

QList<ChatMessage> ChatStore::getChatMessages(const QString &threadId, int limit,
                                              const QString &userId)
{
    Connection &c = m_db.db();
    // Needed because SQLite reads a negative LIMIT as no limit at all.
    if (limit <= 0)
        return {};
    // The page is picked newest first and then turned round for display: of messages at 10:00,
    // 10:01 and 10:02, a limit of 2 gives 10:01 and 10:02, in that order. A user who is not an
    // active member gets an empty list, not an error. The counts take the thread's present active
    // members without the sender, so someone who leaves drops out of them. A message that was read
    // counts as delivered even when delivered_at is null.
    Statement st(
        c, QStringLiteral(
               "WITH page AS ("
               "  SELECT m.* FROM chat_messages m WHERE m.thread_id = :thread "
               "  AND m.deleted_at IS NULL AND ")
               + activeMember(QStringLiteral(":thread"), QStringLiteral(":user"))
               + QStringLiteral(
                   "  AND NOT EXISTS (SELECT 1 FROM chat_local_receipts h WHERE h.user_id = :user "
                   "  AND h.message_id = m.id AND h.hidden_at IS NOT NULL) "
                   "  ORDER BY m.created_at DESC, m.id DESC LIMIT :limit), "
                   "recipients AS (SELECT user_id FROM chat_members "
                   "  WHERE thread_id = :thread AND left_at IS NULL) "
                   "SELECT page.*, "
                   "  (SELECT COUNT(*) FROM recipients rc WHERE rc.user_id <> page.sender_user_id) "
                   "    AS recipient_count, "
                   "  (SELECT COUNT(*) FROM recipients rc JOIN chat_local_receipts r "
                   "    ON r.user_id = rc.user_id AND r.message_id = page.id "
                   "    WHERE rc.user_id <> page.sender_user_id "
                   "    AND (r.delivered_at IS NOT NULL OR r.read_at IS NOT NULL)) AS delivered_count, "
                   "  (SELECT COUNT(*) FROM recipients rc JOIN chat_local_receipts r "
                   "    ON r.user_id = rc.user_id AND r.message_id = page.id "
                   "    WHERE rc.user_id <> page.sender_user_id AND r.read_at IS NOT NULL) "
                   "    AS read_count "
                   "FROM page ORDER BY page.created_at, page.id"));
    st.bindNamed(QStringLiteral(":thread"), threadId);
    st.bindNamed(QStringLiteral(":user"), userId);
    st.bindNamed(QStringLiteral(":limit"), qint64(limit));
    QList<ChatMessage> messages;
    while (st.step())
        messages.append(ChatMessage::fromRow(st.row()));
    return messages;
}

// Writes one message in the name of the acting user and returns its id, or a null string, with
// nothing written, when there is neither text nor a file. The checks run before the single insert,
// so no scope is needed.
QString ChatStore::sendChatMessage(const QString &threadId, const QString &body,
                                   const ChatAttachmentInput &attachment)
{
    Connection &c = m_db.db();
    // A null body binds NULL; the column wants "" for a message without text.
    const QString text = body.isNull() ? QStringLiteral("") : body.trimmed();
    const QString path = attachment.path.trimmed();
    if (text.isEmpty() && path.isEmpty())
        return QString();
    // A file of exactly the maximum size passes.
    if (attachment.size && *attachment.size > kChatAttachmentMaxBytes)
        throw RuleError(kFileTooLarge);

    const QString actor = m_db.actorId();
    const QVariant canWrite = c.scalar(
        QStringLiteral("SELECT can_write FROM chat_members WHERE thread_id = ? AND user_id = ? "
                       "AND left_at IS NULL"),
        {threadId, actor});
    // No row means the actor is not an active member. That and a membership without the right to
    // write give the same refusal.
    if (!canWrite.isValid() || canWrite.toLongLong() != 1)
        throw RuleError(kCannotWrite);

    const bool master = m_db.isMasterNode();
    const QString status = master ? QStringLiteral("SENT") : kPending;
    const QString sync = master ? QStringLiteral("CONFIRMED") : kPending;
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    // The path decides whether there is a file. The type is stored in upper case because the
    // previews and notifications compare it with IMAGE exactly. received_at is left null, which
    // keeps changeWindowOpen true until a time is stamped there.
    const bool hasFile = !path.isEmpty();
    c.execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, "
                             "body, created_at, deleted_at, delivery_status, attachment_path, "
                             "attachment_type, attachment_name, attachment_size, received_at, "
                             "edited_at, deleted_for_all_at, updated_at, sync_status) "
                             "VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, NULL, NULL, NULL, ?, ?)"),
              {id, threadId, actor, m_db.actorName(), text, now, status,
               hasFile ? QVariant(path) : QVariant(),
               LocalDatabase::upperOrNull(attachment.type),
               attachment.name.isNull() ? QVariant() : QVariant(attachment.name.trimmed()),
               attachment.size ? QVariant(*attachment.size) : QVariant(), now, sync});
    return id;
}

// Replaces the text of the actor's own message. Blank text raises std::invalid_argument, while the
// refusals that depend on the stored message raise RuleError, so callers have two kinds to handle.
// The file, if there is one, and created_at stay, and with them the message's place in the thread.
void ChatStore::editChatMessage(const QString &messageId, const QString &body)
{
    Connection &c = m_db.db();
    const QString text = body.trimmed();
    if (text.isEmpty())
        throw std::invalid_argument(kEmptyMessage.toStdString());
    const QString actor = m_db.actorId();
    const Row message = changeableMessage(c, messageId, actor);
    if (message.isEmpty())
        throw RuleError(kMessageGone);
    if (message.text(QStringLiteral("sender_user_id")) != actor)
        throw RuleError(kEditOnlyOwn);
    if (!message.isNull(QStringLiteral("deleted_for_all_at")))
        throw RuleError(kMessageDeleted);
    // Measured from received_at and not from created_at, so time spent waiting to be received does
    // not use up the window.
    if (!changeWindowOpen(message.text(QStringLiteral("received_at")), currentEpochMicros()))
        throw RuleError(kEditWindowClosed);

    // edited_at and updated_at get the same time. On a node that is not the master, sync_status
    // goes back to PENDING even if the message had been confirmed before.
    const QString now = LocalDatabase::now();
    const QString status = localStatus(m_db);
    c.execute(QStringLiteral("UPDATE chat_messages SET body = ?, edited_at = ?, updated_at = ?, "
                             "sync_status = ? WHERE id = ?"),
              {text, now, now, status.isNull() ? QStringLiteral("CONFIRMED") : status, messageId});
}

// Empties the message but keeps its row, with deleted_for_all_at set and deleted_at untouched. It
// therefore still appears in the thread, and the list previews it as MENSAJE ELIMINADO.
void ChatStore::deleteChatMessageForAll(const QString &messageId)
{
    Connection &c = m_db.db();
    const QString actor = m_db.actorId();
    const Row message = changeableMessage(c, messageId, actor);
    if (message.isEmpty())
        throw RuleError(kMessageGone);
    if (message.text(QStringLiteral("sender_user_id")) != actor)
        throw RuleError(kDeleteOnlyOwn);
    // Deleting twice is not an error, and the first time stays. This comes before the window
    // check, so a repeat after the window has closed is quiet as well.
    if (!message.isNull(QStringLiteral("deleted_for_all_at")))
        return;
    if (!changeWindowOpen(message.text(QStringLiteral("received_at")), currentEpochMicros()))
        throw RuleError(kDeleteWindowClosed);

    const QString now = LocalDatabase::now();
    const QString status = localStatus(m_db);
    // The attachment columns go in the same statement as the text, so there is no moment at which
    // the message is marked deleted while its file can still be found through it.
    c.execute(QStringLiteral("UPDATE chat_messages SET body = '', deleted_for_all_at = ?, "
                             "updated_at = ?, attachment_path = NULL, attachment_type = NULL, "
                             "attachment_name = NULL, attachment_size = NULL, sync_status = ? "
                             "WHERE id = ?"),
              {now, now, status.isNull() ? QStringLiteral("CONFIRMED") : status, messageId});
}

// Hides a message from one reader by setting hidden_at on that reader's receipt; the message row
// does not change and others go on seeing it. There is no time limit and it need not be the
// reader's own message.
void ChatStore::deleteChatMessageForMe(const QString &messageId, const QString &userId)
{
    Connection &c = m_db.db();
    requireSignedInAs(m_db, userId);
    const bool member =
        c.queryOne(QStringLiteral("SELECT 1 AS ok FROM chat_messages m WHERE m.id = ? AND ")
                       + activeMember(QStringLiteral("m.thread_id"), QStringLiteral("?")),
                   {messageId, userId})
            .size()
        > 0;
    // Refuses unknown messages and threads the user has left alike.
    if (!member)
        throw RuleError(kNotInThread);
    // The receipt may exist already from delivery or reading. The upsert then changes hidden_at
    // alone and keeps the other marks; hiding again moves the time forward.
    c.execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, hidden_at) "
                             "VALUES (?, ?, ?) ON CONFLICT (user_id, message_id) "
                             "DO UPDATE SET hidden_at = excluded.hidden_at"),
              {userId, messageId, LocalDatabase::now()});
}

// Marks the messages that were really on screen. One that arrived after the page was drawn is not
// among displayedMessageIds and stays unread, even though it is in the same thread.
void ChatStore::markChatThreadRead(const QString &threadId, const QString &userId,
                                   const QStringList &displayedMessageIds)
{
    Connection &c = m_db.db();
    requireSignedInAs(m_db, userId);
    if (displayedMessageIds.isEmpty())
        return;
    // Leaves out the user's own messages, removed ones and those already read or hidden. If the
    // user is no longer an active member, the list is empty and the call does nothing.
    const QStringList unread = m_db.stringColumn(
        QStringLiteral("SELECT m.id AS id FROM chat_messages m WHERE m.thread_id = ?1 "
                       "AND m.sender_user_id <> ?2 AND m.deleted_at IS NULL "
                       "AND m.deleted_for_all_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
                       "chat_local_receipts r WHERE r.user_id = ?2 AND r.message_id = m.id "
                       "AND (r.read_at IS NOT NULL OR r.hidden_at IS NOT NULL)) AND ")
            + activeMember(QStringLiteral("?1"), QStringLiteral("?2")),
        {threadId, userId}, QStringLiteral("id"));
    const QSet<QString> displayed(displayedMessageIds.begin(), displayedMessageIds.end());
    QStringList toMark;
    // With m1, m2 and m3 unread and m2, m3 and m9 displayed, m2 and m3 are marked; m9, already
    // read or of another thread, is passed over.
    for (const QString &id : unread)
        if (displayed.contains(id))
            toMark.append(id);
    if (toMark.isEmpty())
        return;

    const QString now = LocalDatabase::now();
    WriteScope scope(c);
    // COALESCE keeps times that are already set: a message delivered at 10:00 and read at 10:05
    // keeps 10:00 as delivered_at. With no earlier receipt, both get the present time.
    // server_confirmed_at is set to null in either case, so an earlier confirmation does not stand
    // for the new mark.
    Statement st(c, QStringLiteral(
                        "INSERT INTO chat_local_receipts (user_id, message_id, delivered_at, "
                        "read_at, server_confirmed_at) VALUES (?, ?, ?, ?, NULL) "
                        "ON CONFLICT (user_id, message_id) DO UPDATE SET "
                        "delivered_at = COALESCE(delivered_at, excluded.delivered_at), "
                        "read_at = COALESCE(read_at, excluded.read_at), server_confirmed_at = NULL"));
    for (const QString &id : toMark) {
        st.bindAll({userId, id, now, now});
        st.execute();
        // Readies the same prepared statement for the next id.
        st.reset();
    }
    scope.commit();
}

// --- Counts and notifications ---

int ChatStore::unreadChatCount(const QString &userId)
{
    // SUM over no rows is null in SQL, and COALESCE turns it into 0 for a user with nothing
    // unread.
    return int(m_db.db()
                   .scalar(QStringLiteral("SELECT COALESCE(SUM(unread), 0) FROM chat_unread_counts "
                                          "WHERE user_id = ?"),
                           {userId})
                   .toLongLong());
}

int ChatStore::unreadChatCountForThread(const QString &threadId, const QString &userId)
{
    // A thread with nothing unread may have no row; the invalid value that then comes back
    // converts to 0.
    return int(m_db.db()
                   .scalar(QStringLiteral("SELECT unread FROM chat_unread_counts "
                                          "WHERE user_id = ? AND thread_id = ?"),
                           {userId, threadId})
                   .toLongLong());
}

QHash<QString, int> ChatStore::unreadChatCountsByThread(const QString &userId)
{
    // The third column of the shared query, the thread type, is not used here. A thread missing
    // from the result has no unread count on record, so callers should read a missing key as 0.
    Statement st(m_db.db(), kUnreadCounts);
    st.bindAll({userId});
    QHash<QString, int> counts;
    while (st.step())
        counts.insert(st.column(0).toString(), int(st.column(1).toLongLong()));
    return counts;
}

// Gives up to 50 messages that the user has not read, hidden or been notified of, oldest first. It
// writes nothing: the same messages come back on the next call until their receipts carry one of
// those marks, and messages beyond the 50 wait until then.
QList<QVariantMap> ChatStore::getNewIncomingChatNotifications(const QString &userId)
{
    Statement st(m_db.db(),
                 QStringLiteral(
                     "SELECT m.id, m.thread_id, m.sender_name, "
                     "CASE WHEN trim(m.body) <> '' THEN m.body "
                     "  WHEN m.attachment_type = 'IMAGE' THEN 'FOTO' ELSE 'DOCUMENTO ADJUNTO' END "
                     "  AS body, m.created_at, t.title, t.type "
                     "FROM chat_members me JOIN chat_messages m ON m.thread_id = me.thread_id "
                     "JOIN chat_threads t ON t.id = m.thread_id "
                     "WHERE me.user_id = :user AND me.left_at IS NULL "
                     "AND m.sender_user_id <> :user AND m.deleted_at IS NULL "
                     "AND m.deleted_for_all_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
                     "chat_local_receipts r WHERE r.user_id = :user AND r.message_id = m.id AND "
                     "(r.read_at IS NOT NULL OR r.notified_at IS NOT NULL OR r.hidden_at IS NOT NULL)) "
                     "ORDER BY m.created_at, m.id LIMIT 50"));
    st.bindNamed(QStringLiteral(":user"), userId);
    QList<QVariantMap> result;
    while (st.step()) {
        const Row row = st.row();
        QVariantMap map;
        // The keys of each map are the column names of the query, including the alias body, so
        // renaming a column there changes what callers receive.
        for (const QString &column : row.columns())
            map.insert(column, row.value(column));
        result.append(map);
    }
    return result;
}

// Returns the stored path and name and does not open the file. Membership is checked at each call,
// so a user who has left the thread loses access to its earlier files too.
QVariantMap ChatStore::getChatAttachmentForDownload(const QString &messageId, const QString &userId)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT m.attachment_path, m.attachment_name FROM chat_messages m "
                       "WHERE m.id = ? AND m.deleted_at IS NULL AND m.deleted_for_all_at IS NULL "
                       "AND trim(COALESCE(m.attachment_path, '')) <> '' AND ")
            + activeMember(QStringLiteral("m.thread_id"), QStringLiteral("?")),
        {messageId, userId});
    // A missing message, a deleted one, one without a file and a user outside the thread all give
    // the same refusal, which does not tell the caller which case it was.
    if (row.isEmpty())
        throw RuleError(kAttachmentGone);
    return {{QStringLiteral("attachment_path"), row.value(QStringLiteral("attachment_path"))},
            {QStringLiteral("attachment_name"), row.value(QStringLiteral("attachment_name"))}};
}
