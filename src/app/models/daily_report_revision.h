#pragma once

#include "models/daily_report_person.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

class Row;

// One saved revision of a daily report: its header and people as they were
// saved, read from a daily_report_revisions row and its content_json.
struct DailyReportRevision
{
    QString id;
    QString reportId;
    QString orderLabel;
    QString activity;
    QString location;
    QString notes;
    QString createdAt;
    QString createdBy;
    QString releasedAt; // null while a draft
    qint64 revision = 0;
    QList<DailyReportPerson> people;

    // Raises FormatError when content_json is not JSON, TypeError when a column
    // or a content key is missing or of another type.
    static DailyReportRevision fromRow(const Row &row);

    // The content_json object: "order_label", "activity", "location", "notes",
    // "people" (each line with its token), in this order.
    nlohmann::ordered_json contentJson() const;
};

// The person row hash a signature is checked against: SHA-256, in lower-case
// hexadecimal, of the compact JSON array [report id, order label, activity,
// location, notes, the line's signed content]. Every node computes it from the
// stored content, so two nodes holding the same revision agree on it.
QString dailyPersonHash(const QString &reportId, const nlohmann::ordered_json &orderLabel,
                        const nlohmann::ordered_json &activity,
                        const nlohmann::ordered_json &location,
                        const nlohmann::ordered_json &notes,
                        const nlohmann::ordered_json &signedContent);
QString dailyPersonHash(const QString &reportId, const DailyReportPerson &person,
                        const DailyReportRevision &revision);
// The compact JSON text of a value by the stored-format rules: no blanks, keys
// in order, only '"', '\' and control characters escaped, every other
// character as itself.
std::string compactJson(const nlohmann::ordered_json &value);
