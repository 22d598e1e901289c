#pragma once

#include <QString>

class Row;

// One row of a user's chat list.
struct ChatThreadSummary
{
    QString id;
    QString type;        // "PRIVATE" or "WORK_ORDER"
    QString title;       // upper case
    QString lastMessage; // null when none

    // Reads id, type, title and last_message. For a "PRIVATE" thread the title
    // is the other member's full name when the caller found one
    // (`otherMemberName` not null). Raises TypeError when a required text is
    // missing or a column holds a value of the wrong type.
    static ChatThreadSummary fromRow(const Row &row, const QString &otherMemberName = QString());
};
