/*
 * Builds chat messages from rows and decides who may still change them. The times are kept as
 * text, and receivedAt is parsed only when the change window is checked.
 */
#include "models/chat_message.h"

#include "base/row.h"
#include "models/iso_time.h"
#include "models/record_support.h"

ChatMessage ChatMessage::fromRow(const Row &row)
{
    ChatMessage message;
    message.id = requiredText(row, QStringLiteral("id"));
    requiredText(row, QStringLiteral("thread_id"));
    message.senderUserId = requiredText(row, QStringLiteral("sender_user_id"));
    message.senderName = requiredText(row, QStringLiteral("sender_name")).toUpper();
    message.body = requiredText(row, QStringLiteral("body"));
    message.createdAt = requiredText(row, QStringLiteral("created_at"));
    const QString delivery = nullableText(row, QStringLiteral("delivery_status"));
    // A null column leaves the struct's default, SENT here and CONFIRMED for the sync status
    // below.
    if (!delivery.isNull())
        message.deliveryStatus = delivery;
    const QString sync = nullableText(row, QStringLiteral("sync_status"));
    if (!sync.isNull())
        message.syncStatus = sync;
    message.receivedAt = nullableText(row, QStringLiteral("received_at"));
    message.recipientCount = numberAsInt(row, QStringLiteral("recipient_count"), 0);
    message.deliveredCount = numberAsInt(row, QStringLiteral("delivered_count"), 0);
    message.readCount = numberAsInt(row, QStringLiteral("read_count"), 0);
    message.editedAt = nullableText(row, QStringLiteral("edited_at"));
    message.deletedForAllAt = nullableText(row, QStringLiteral("deleted_for_all_at"));
    message.attachmentPath = nullableText(row, QStringLiteral("attachment_path"));
    message.attachmentType = nullableText(row, QStringLiteral("attachment_type"));
    message.attachmentName = nullableText(row, QStringLiteral("attachment_name"));
    // Keeps an unknown size apart from a size of 0: the optional stays empty when the column is
    // null.
    if (!row.isNull(QStringLiteral("attachment_size")))
        message.attachmentSize = numberAsInt(row, QStringLiteral("attachment_size"), 0);
    return message;
}

bool ChatMessage::hasAttachment() const
{
    // A path made only of spaces counts as no attachment.
    return !attachmentPath.isNull() && !attachmentPath.trimmed().isEmpty();
}

bool ChatMessage::canBeChangedBy(const QString &userId) const
{
    return canBeChangedBy(userId, currentEpochMicros());
}

bool ChatMessage::canBeChangedBy(const QString &userId, qint64 nowMicros) const
{
    // A message deleted for everyone is closed to its sender too, whatever the time.
    if (!deletedForAllAt.isNull())
        return false;
    if (senderUserId != userId)
        return false;
    const auto received = parseIsoInstant(receivedAt);
    // Without a readable time of receipt the window has not started, so the sender may still
    // change the message.
    if (!received)
        return true;
    // The window is 900 seconds and includes its end: a message received at 10:00:00 can be
    // changed at 10:15:00 exactly, but not a microsecond later. A receipt time ahead of now gives
    // a negative difference and also passes.
    return nowMicros - *received <= kChangeWindowMicros;
}
