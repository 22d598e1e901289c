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

} // namespace schema
