#pragma once

#include "models/daily_report_person.h"
#include "models/daily_report_revision.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

class LocalDatabase;

// Daily reports of a work order: one report per order and day, every save a
// new revision, the latest released for signature, each person signing his
// own line on his device or in person on the leader's.
class DailyReportStore
{
public:
    explicit DailyReportStore(LocalDatabase &db)
        : m_db(db)
    {}

    // The report of an order and a day: SHA-256 of "daily:<order>:<day>" in
    // lower-case hexadecimal, the same on every node.
    static QString reportIdFor(const QString &workOrderId, const QString &dayDate);

    // The people of a report: the day's published programme, else (past days)
    // who was on the order that day, else the order's current people.
    QList<DailyReportPerson> getReportParticipants(const QString &workOrderId,
                                                   const QString &dayDate);
    bool canPrepareDailyReport(const QString &workOrderId);
    bool canViewDailyReport(const QString &reportId);

    // Saves a new revision on top of `expectedRevisionId` (null for the first)
    // and returns the report id.
    QString saveDailyReport(const QString &dayDate, const QString &expectedRevisionId,
                            const QString &notes, const QList<DailyReportPerson> &people,
                            const QString &workOrderId);
    void releaseDailyReport(const QString &reportId, const QString &revisionId);
    void signDailyReport(const QString &reportId, const QString &revisionId,
                         const nlohmann::ordered_json &signature, const QString &token,
                         const QString &userId);

    // The order's reports, newest day first (every column).
    QList<QVariantMap> getDailyReports(const QString &workOrderId);
    std::optional<DailyReportRevision> getLatestDailyReport(const QString &reportId);
    // Every readable revision, latest first; unreadable ones are skipped.
    QList<DailyReportRevision> getDailyReportRevisions(const QString &reportId);
    // The signature row of a line, or none (also for an empty token).
    std::optional<QVariantMap> getDailySignature(const DailyReportPerson &person);

private:
    LocalDatabase &m_db;
};
