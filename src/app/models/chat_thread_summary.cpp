/*
 * Builds one entry of the chat list from a row, checking two further columns without keeping them.
 */
#include "models/chat_thread_summary.h"

#include "base/row.h"
#include "models/record_support.h"

ChatThreadSummary ChatThreadSummary::fromRow(const Row &row, const QString &otherMemberName)
{
    ChatThreadSummary thread;
    thread.id = requiredText(row, QStringLiteral("id"));
    thread.type = requiredText(row, QStringLiteral("type"));
    thread.title = nullableUpperText(row, QStringLiteral("title"));
    if (thread.title.isNull())
        thread.title = QStringLiteral("");
    thread.lastMessage = nullableText(row, QStringLiteral("last_message"));
    nullableText(row, QStringLiteral("work_order_id"));
    nullableText(row, QStringLiteral("last_message_at"));
    // Runs after the stored title is read so that it can replace it; a WORK_ORDER thread keeps its
    // own title even if a name is passed.
    if (thread.type == QLatin1String("PRIVATE") && !otherMemberName.isNull())
        thread.title = otherMemberName.toUpper();
    return thread;
}
