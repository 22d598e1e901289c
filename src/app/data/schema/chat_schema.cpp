#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

// One chat thread per work order. Two nodes that open an order's chat before
// they meet each make a thread under their own id; the unique index lets the
// snapshot merge join them by the order. Threads already doubled are folded
// once into the oldest: its members gain the others' members, and it takes
// their messages.
void createChatThreadKeysSchema(LocalDatabase &db)
{
    Connection &c = db.db();
    // The unread counts and lists polled every second: live messages by
    // thread and sender, a user's active threads and his seen messages, each
    // answered from the index alone.
    c.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_chat_message_live ON chat_messages(thread_id, "
        "sender_user_id, id) WHERE deleted_at IS NULL AND deleted_for_all_at IS NULL;"
        "CREATE INDEX IF NOT EXISTS idx_chat_member_active ON chat_members(user_id, thread_id) "
        "WHERE left_at IS NULL;"
        "CREATE INDEX IF NOT EXISTS idx_chat_receipt_seen ON chat_local_receipts(user_id, "
        "message_id) WHERE read_at IS NOT NULL OR hidden_at IS NOT NULL;"
        // The master looks for attachments to link after every chat exchange:
        // only the messages that carry one.
        "CREATE INDEX IF NOT EXISTS idx_chat_message_attachment ON chat_messages(id, "
        "attachment_path) WHERE attachment_path IS NOT NULL AND attachment_path <> '' "
        "AND deleted_at IS NULL AND deleted_for_all_at IS NULL;"));
    if (c.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' "
                                "AND name = 'idx_chat_thread_work_order'"))
            .isValid())
        return;
    Transaction tx(c, !c.inTransaction());
    const QList<Row> doubles = c.query(QStringLiteral(
        "SELECT t.id, (SELECT k.id FROM chat_threads k WHERE k.type = 'WORK_ORDER' "
        "  AND k.work_order_id = t.work_order_id ORDER BY k.created_at, k.id LIMIT 1) AS keeper "
        "FROM chat_threads t WHERE t.type = 'WORK_ORDER' AND t.work_order_id IS NOT NULL"));
    for (const Row &row : doubles) {
        const QString id = row.text(QStringLiteral("id"));
        const QString keeper = row.text(QStringLiteral("keeper"));
        if (id == keeper)
            continue;
        c.execute(QStringLiteral("UPDATE OR IGNORE chat_members SET thread_id = ? WHERE thread_id = ?"),
                  {keeper, id});
        c.execute(QStringLiteral("DELETE FROM chat_members WHERE thread_id = ?"), {id});
        c.execute(QStringLiteral("UPDATE chat_messages SET thread_id = ? WHERE thread_id = ?"),
                  {keeper, id});
        c.execute(QStringLiteral("DELETE FROM chat_threads WHERE id = ?"), {id});
    }
    c.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_chat_thread_work_order "
                          "ON chat_threads(work_order_id) WHERE type = 'WORK_ORDER';"));
    tx.commit();
}

// The time of each thread's newest message not removed from this node, kept
// by the triggers below whoever writes the messages (a page, the chat lane, a
// merge, a replace), so that the chat page finds a user's most recently
// active threads by an index instead of looking into every thread. Stays on
// the node: it only repeats what chat_messages holds. Filled once from the
// messages present when it is made.
void createChatThreadActivitySchema(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c, !c.inTransaction());
    const bool made = c.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                              "AND name = 'chat_thread_activity'"))
                          .isValid();
    c.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS chat_thread_activity (thread_id TEXT PRIMARY KEY, "
        "last_message_at TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS idx_chat_thread_activity_time "
        "ON chat_thread_activity(last_message_at DESC, thread_id);"));
    // A thread's time worked out again from its messages (when one moves,
    // changes its time or is removed): the newest one not removed, walked to
    // from the top of the (thread_id, created_at) index. An aggregate over
    // the thread would read all its messages for each one removed, and a
    // whole copy or a purge that removes a thread's messages one by one
    // would take the square of their number.
    const auto redo = [](const char *thread) {
        return QStringLiteral("DELETE FROM chat_thread_activity WHERE thread_id = %1; "
                              "INSERT INTO chat_thread_activity (thread_id, last_message_at) "
                              "SELECT m.thread_id, m.created_at FROM chat_messages m "
                              "WHERE m.thread_id = %1 AND m.deleted_at IS NULL "
                              "ORDER BY m.created_at DESC LIMIT 1; ")
            .arg(QLatin1String(thread));
    };
    c.exec(QStringLiteral(
               "CREATE TRIGGER IF NOT EXISTS chat_thread_activity_insert AFTER INSERT "
               "ON chat_messages WHEN NEW.deleted_at IS NULL BEGIN "
               "INSERT INTO chat_thread_activity (thread_id, last_message_at) "
               "VALUES (NEW.thread_id, NEW.created_at) ON CONFLICT (thread_id) DO UPDATE "
               "SET last_message_at = excluded.last_message_at "
               "WHERE excluded.last_message_at > last_message_at; END;"
               "CREATE TRIGGER IF NOT EXISTS chat_thread_activity_update AFTER UPDATE OF "
               "thread_id, created_at, deleted_at ON chat_messages "
               "WHEN OLD.thread_id IS NOT NEW.thread_id OR OLD.created_at IS NOT NEW.created_at "
               "OR OLD.deleted_at IS NOT NEW.deleted_at BEGIN ")
           + redo("OLD.thread_id") + redo("NEW.thread_id")
           + QStringLiteral("END;"
                            "CREATE TRIGGER IF NOT EXISTS chat_thread_activity_delete AFTER DELETE "
                            "ON chat_messages WHEN OLD.deleted_at IS NULL BEGIN ")
           + redo("OLD.thread_id") + QStringLiteral("END;"));
    if (!made)
        c.exec(QStringLiteral("INSERT OR REPLACE INTO chat_thread_activity (thread_id, last_message_at) "
                              "SELECT thread_id, MAX(created_at) FROM chat_messages "
                              "WHERE deleted_at IS NULL GROUP BY thread_id;"));
    tx.commit();
}

// Each user's unread messages by thread: the incoming messages not removed
// nor deleted for all, in a thread he is an active member of, that he has
// neither read nor hidden. Kept by the triggers below whoever writes the
// messages, the memberships or the read and hidden marks (a page, the chat
// lane, a merge, a purge), so the chat page and the shells read a user's
// counts and their totals from his few rows instead of walking every message
// of every thread he follows. Holds no row for a count of zero. Stays on the
// node like the marks it follows. Filled once from the rows present when it
// is made.
void createChatUnreadCountsSchema(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c, !c.inTransaction());
    const bool made = c.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                              "AND name = 'chat_unread_counts'"))
                          .isValid();
    c.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS chat_unread_counts (user_id TEXT NOT NULL, "
        "thread_id TEXT NOT NULL, unread INTEGER NOT NULL, PRIMARY KEY (user_id, thread_id)) "
        "WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS idx_chat_unread_thread ON chat_unread_counts(thread_id);"));

    // A mark that takes a message out of the count: read or hidden.
    const auto seen = [](const char *receipt) {
        return QStringLiteral("(%1.read_at IS NOT NULL OR %1.hidden_at IS NOT NULL)")
            .arg(QLatin1String(receipt));
    };
    const auto live = [](const char *message) {
        return QStringLiteral("(%1.deleted_at IS NULL AND %1.deleted_for_all_at IS NULL)")
            .arg(QLatin1String(message));
    };
    // The members to whom a message counts: active in its thread, not its
    // sender, without a mark that has taken it out.
    const auto readers = [&](const char *message) {
        return QStringLiteral("FROM chat_members me WHERE me.thread_id = %1.thread_id "
                              "AND me.left_at IS NULL AND me.user_id <> %1.sender_user_id "
                              "AND NOT EXISTS (SELECT 1 FROM chat_local_receipts r "
                              "WHERE r.user_id = me.user_id AND r.message_id = %1.id AND %2) "
                              "AND %3")
            .arg(QLatin1String(message), seen("r"), live(message));
    };
    const auto addMessage = [&](const char *message) {
        return QStringLiteral("INSERT INTO chat_unread_counts (user_id, thread_id, unread) "
                              "SELECT me.user_id, %1.thread_id, 1 %2 "
                              "ON CONFLICT (user_id, thread_id) DO UPDATE SET unread = unread + 1; ")
            .arg(QLatin1String(message), readers(message));
    };
    const auto dropZeros = [](const QString &where) {
        return QStringLiteral("DELETE FROM chat_unread_counts WHERE %1 AND unread <= 0; ").arg(where);
    };
    const auto removeMessage = [&](const char *message) {
        const QString thread = QStringLiteral("thread_id = %1.thread_id").arg(QLatin1String(message));
        return QStringLiteral("UPDATE chat_unread_counts SET unread = unread - 1 WHERE %1 "
                              "AND user_id IN (SELECT me.user_id %2); ")
                   .arg(thread, readers(message))
               + dropZeros(thread);
    };
    // The thread of the message a mark is about, when the message counts for
    // the mark's user were it not for the mark.
    const auto markedThread = [&](const char *receipt) {
        return QStringLiteral("SELECT m.thread_id FROM chat_messages m WHERE m.id = %1.message_id "
                              "AND m.sender_user_id <> %1.user_id AND %2 AND EXISTS (SELECT 1 "
                              "FROM chat_members me WHERE me.thread_id = m.thread_id "
                              "AND me.user_id = %1.user_id AND me.left_at IS NULL)")
            .arg(QLatin1String(receipt), live("m"));
    };
    // The mark's message leaves (or comes back into) the count of the mark's
    // user, when `when` holds.
    const auto markAdded = [&](const char *receipt, const QString &when) {
        const QString where = QStringLiteral("user_id = %1.user_id AND thread_id = (%2) AND %3")
                                  .arg(QLatin1String(receipt), markedThread(receipt), when);
        return QStringLiteral("UPDATE chat_unread_counts SET unread = unread - 1 WHERE %1; ")
                   .arg(where)
               + dropZeros(where);
    };
    const auto markRemoved = [&](const char *receipt, const QString &when) {
        return QStringLiteral("INSERT INTO chat_unread_counts (user_id, thread_id, unread) "
                              "SELECT %1.user_id, t.thread_id, 1 FROM (%2) t WHERE %3 "
                              "ON CONFLICT (user_id, thread_id) DO UPDATE SET unread = unread + 1; ")
            .arg(QLatin1String(receipt), markedThread(receipt), when);
    };
    // A membership's count worked out again from its thread's messages, by
    // the (thread_id, sender_user_id, id) index of the live ones.
    const auto recount = [&](const char *member) {
        const QString pair = QStringLiteral("user_id = %1.user_id AND thread_id = %1.thread_id")
                                 .arg(QLatin1String(member));
        return QStringLiteral("DELETE FROM chat_unread_counts WHERE %1; "
                              "INSERT INTO chat_unread_counts (user_id, thread_id, unread) "
                              "SELECT user_id, thread_id, n FROM (SELECT %2.user_id AS user_id, "
                              "%2.thread_id AS thread_id, (SELECT COUNT(*) FROM chat_messages m "
                              "WHERE m.thread_id = %2.thread_id AND m.sender_user_id <> %2.user_id "
                              "AND %3 AND NOT EXISTS (SELECT 1 FROM chat_local_receipts r "
                              "WHERE r.user_id = %2.user_id AND r.message_id = m.id AND %4)) AS n "
                              "WHERE %2.left_at IS NULL) WHERE n > 0; ")
            .arg(pair, QLatin1String(member), live("m"), seen("r"));
    };
    const QString messageChanged = QStringLiteral(
        "OLD.id IS NOT NEW.id OR OLD.thread_id IS NOT NEW.thread_id "
        "OR OLD.sender_user_id IS NOT NEW.sender_user_id "
        "OR OLD.deleted_at IS NOT NEW.deleted_at "
        "OR OLD.deleted_for_all_at IS NOT NEW.deleted_for_all_at");
    const QString markChanged = QStringLiteral(
        "OLD.user_id IS NOT NEW.user_id OR OLD.message_id IS NOT NEW.message_id OR %1 IS NOT %2")
                                    .arg(seen("OLD"), seen("NEW"));
    const QString always = QStringLiteral("true");
    const QString memberChanged = QStringLiteral(
        "OLD.user_id IS NOT NEW.user_id OR OLD.thread_id IS NOT NEW.thread_id "
        "OR (OLD.left_at IS NULL) IS NOT (NEW.left_at IS NULL)");
    c.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_message_insert AFTER INSERT "
                          "ON chat_messages BEGIN ")
           + addMessage("NEW") + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_message_update AFTER UPDATE "
                            "OF id, thread_id, sender_user_id, deleted_at, deleted_for_all_at "
                            "ON chat_messages WHEN ")
           + messageChanged + QStringLiteral(" BEGIN ") + removeMessage("OLD") + addMessage("NEW")
           + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_message_delete AFTER DELETE "
                            "ON chat_messages BEGIN ")
           + removeMessage("OLD") + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_mark_insert AFTER INSERT "
                            "ON chat_local_receipts WHEN ")
           + seen("NEW") + QStringLiteral(" BEGIN ") + markAdded("NEW", always)
           + QStringLiteral("END;")
           // A changed mark: the old one undone, then the new one taken.
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_mark_update AFTER UPDATE "
                            "OF user_id, message_id, read_at, hidden_at ON chat_local_receipts WHEN ")
           + markChanged + QStringLiteral(" BEGIN ") + markRemoved("OLD", seen("OLD"))
           + markAdded("NEW", seen("NEW")) + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_mark_delete AFTER DELETE "
                            "ON chat_local_receipts WHEN ")
           + seen("OLD") + QStringLiteral(" BEGIN ") + markRemoved("OLD", always)
           + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_member_insert AFTER INSERT "
                            "ON chat_members WHEN NEW.left_at IS NULL BEGIN ")
           + recount("NEW") + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_member_update AFTER UPDATE "
                            "OF user_id, thread_id, left_at ON chat_members WHEN ")
           + memberChanged
           + QStringLiteral(" BEGIN DELETE FROM chat_unread_counts WHERE user_id = OLD.user_id "
                            "AND thread_id = OLD.thread_id; ")
           + recount("NEW") + QStringLiteral("END;")
           + QStringLiteral("CREATE TRIGGER IF NOT EXISTS chat_unread_member_delete AFTER DELETE "
                            "ON chat_members BEGIN DELETE FROM chat_unread_counts "
                            "WHERE user_id = OLD.user_id AND thread_id = OLD.thread_id; END;"));
    if (!made)
        c.exec(QStringLiteral(
                   "INSERT INTO chat_unread_counts (user_id, thread_id, unread) "
                   "SELECT me.user_id, me.thread_id, COUNT(*) FROM chat_members me "
                   "JOIN chat_messages m ON m.thread_id = me.thread_id "
                   "WHERE me.left_at IS NULL AND m.sender_user_id <> me.user_id AND %1 "
                   "AND NOT EXISTS (SELECT 1 FROM chat_local_receipts r WHERE r.user_id = me.user_id "
                   "AND r.message_id = m.id AND %2) "
                   "GROUP BY me.user_id, me.thread_id;")
                   .arg(live("m"), seen("r")));
    tx.commit();
}

} // namespace schema
