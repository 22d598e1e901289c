#pragma once

#include <QString>

class Row;
class StatementRow;

// A work order ("OT") as the lists and pages show it. Null QStrings stand for
// "none". Built from a work_orders row that also carries leader_name and
// member_count.
struct WorkOrder
{
    QString id;
    QString branchId;
    QString internalCode;
    QString officialNumber;
    QString type;
    QString title; // upper case
    QString description;
    QString location; // upper case
    QString status;
    QString pdfPath;
    QString leaderUserId;
    QString leaderName; // upper case
    QString startDate;
    QString endDate;
    QString startTime;
    QString endTime;
    qint64 memberCount = 0;
    QString createdAt;
    QString crewId;
    qint64 progressPercent = 0;
    QString startedAt;

    // Raises TypeError when a required text column is missing or not text.
    static WorkOrder fromRow(const Row &row);
    // The same from a statement's current row (lists of thousands).
    static WorkOrder fromStatement(StatementRow &row);

    // "OT <number>" once the client's number is known, else "<code> · OT PENDIENTE".
    static QString displayNumberOf(const QString &officialNumber, const QString &internalCode);
    // The searchable form of a text: upper case, accents and Ñ folded, every run
    // of characters outside A–Z and 0–9 turned into one blank, trimmed.
    static QString normalizeSearchText(const QString &text);
    static QString statusLabelOf(const QString &status);
    static QString typeLabelOf(const QString &type);

    QString displayNumber() const { return displayNumberOf(officialNumber, internalCode); }
    QString statusLabel() const { return statusLabelOf(status); }
    QString typeLabel() const { return typeLabelOf(type); }
    QString scheduleLabel() const;
    bool canDelete() const;
    // A null filter matches every order; "FIELD_FINISHED" also matches "FINALIZED".
    bool matchesState(const QString &filter) const;
    // Every word of the query occurs in the order's numbers, title, location,
    // type label or description, without regard to case or accents.
    bool matchesSearch(const QString &query) const;
};
