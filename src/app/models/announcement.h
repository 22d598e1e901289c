#pragma once

#include <QString>

class Row;

// An announcement of a branch.
struct Announcement
{
    QString id;
    QString title; // upper case
    QString body;
    QString audienceType;   // "BRANCH", "AREA", "WORK_ORDER" or "USER"
    QString attachmentPath; // null when none
    QString expiresAt;
    QString createdByName; // upper case
    qint64 readCount = 0;
    bool isRead = false;

    // A row of the user's list (`withReadFlag`: is_read, a whole number, 1 is
    // read) or of the branch's list (never read). Raises TypeError when a
    // required text is missing or a column holds a value of the wrong type.
    static Announcement fromRow(const Row &row, bool withReadFlag = true);

    // Whether the expiry lies before now; an unreadable expiry never expires.
    bool expired() const;
    bool expiredAt(qint64 nowMicros) const;
};
