#pragma once

#include <QString>

#include <optional>

class Row;

// A chat message as a conversation shows it. Null QStrings stand for "none".
struct ChatMessage
{
    QString id;
    QString senderUserId;
    QString senderName; // upper case
    QString body;       // empty after a deletion for all
    QString createdAt;
    QString deliveryStatus = QStringLiteral("SENT");
    QString syncStatus = QStringLiteral("CONFIRMED");
    QString receivedAt; // when the master received it
    qint64 recipientCount = 0;
    qint64 deliveredCount = 0;
    qint64 readCount = 0;
    QString editedAt;
    QString deletedForAllAt;
    QString attachmentPath;
    QString attachmentType; // "IMAGE" or "DOCUMENT"
    QString attachmentName;
    std::optional<qint64> attachmentSize; // bytes

    // Raises TypeError when a required text (thread_id included) is missing or
    // a column holds a value of the wrong type.
    static ChatMessage fromRow(const Row &row);

    // How long after the master received a message its sender may still change it.
    static constexpr qint64 kChangeWindowMicros = 900'000'000;

    bool hasAttachment() const;
    bool isImage() const { return attachmentType == QLatin1String("IMAGE"); }
    // Whether the user may edit the message or delete it for everyone now.
    bool canBeChangedBy(const QString &userId) const;
    // The same at the given instant (microseconds since the epoch).
    bool canBeChangedBy(const QString &userId, qint64 nowMicros) const;
};
