#pragma once

#include "models/daily_report_revision.h"

#include <QList>
#include <QString>

#include <optional>

class LocalDatabase;

// The reads behind a work order's list of daily reports: a fixed number of
// queries whatever the number of reports, revisions and lines.
namespace daily_report_reads {

struct ReportStatus
{
    QString reportId;
    QString dayDate;
    // The latest revision that can be read (none when the report has none).
    std::optional<DailyReportRevision> latest;
    // Lines of `latest` whose signature is stored.
    int signedLines = 0;
};

// The order's reports the signed-in user may see (the same answers as
// DailyReportStore::canViewDailyReport for each), newest day first, with their
// latest readable revision and its signed lines (as getLatestDailyReport and
// getDailySignature give them).
QList<ReportStatus> visibleReports(LocalDatabase &db, const QString &workOrderId);

} // namespace daily_report_reads
