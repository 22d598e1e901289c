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

} // namespace schema
