/*
 * Works out which daily reports of a work order the signed-in user may see, together with each
 * one's latest readable revision and its count of stored signatures. What depends on the order
 * alone is decided first. One sorted walk over all revisions then finds each report's latest and,
 * where still needed, the reports that name the user. A last query checks the signature tokens in
 * bulk, and the result follows the first query's order, newest day first.
 */
#include "data/workorders/daily_report_reads.h"

#include "data/auth_store.h"
#include "data/crews/crew_change_store.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/workorders/work_order_store.h"

#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

namespace daily_report_reads {

QList<ReportStatus> visibleReports(LocalDatabase &db, const QString &workOrderId)
{
    Connection &c = db.db();
    // Reports of a deleted order are nobody's to see.
    const QList<Row> reports = c.query(
        QStringLiteral("SELECT r.id, r.day_date, w.branch_id FROM daily_work_reports r "
                       "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
                       "WHERE r.work_order_id = ? ORDER BY r.day_date DESC"),
        {workOrderId});
    // The session only supplies the id; role and branch are taken from the user read again below,
    // and nothing is shown when that read finds no one.
    const std::optional<AppUser> &signedIn = db.currentUser();
    if (reports.isEmpty() || !signedIn)
        return {};
    const std::optional<AppUser> user = db.auth().getActiveUserById(signedIn->id);
    if (!user)
        return {};

    // Everything but a listed line depends on the order alone: decided once.
    const QString branchId = reports.first().text(QStringLiteral("branch_id"));
    // A user of another branch stops here, even if a revision names him; only a super
    // administrator passes.
    bool seesAll = user->isSuperAdmin();
    if (!seesAll && user->branchId != branchId)
        return {};
    seesAll = seesAll || CrewChangeStore::isCrewChangeApprover(*user, branchId) ||
              db.workOrders().getWorkOrderUserCrewInfo(workOrderId, user->id).has_value();

    // Every revision of the order's reports, each report's latest first; the
    // first readable one is the latest, any readable one may list the user.
    QHash<QString, DailyReportRevision> latest;
    QSet<QString> listed;
    // Sorting by report keeps its revisions together; created_at and id settle equal revision
    // numbers the same way as kRevisionOrder in the report store, so both pick the same latest.
    Statement revisions(c, QStringLiteral("SELECT v.* FROM daily_report_revisions v "
                                          "JOIN daily_work_reports r ON r.id = v.report_id "
                                          "WHERE r.work_order_id = ? "
                                          "ORDER BY v.report_id, v.revision DESC, v.created_at DESC, v.id DESC"));
    revisions.bind(1, workOrderId);
    while (revisions.step()) {
        const Row row = revisions.row();
        const QString reportId = row.text(QStringLiteral("report_id"));
        const bool haveLatest = latest.contains(reportId);
        // Decoding stops once a report can teach nothing more. With revisions 3, 2 and 1, a user
        // who sees all needs only 3; one named only in 1 needs all three.
        if (haveLatest && (seesAll || listed.contains(reportId)))
            continue;
        DailyReportRevision revision;
        try {
            revision = DailyReportRevision::fromRow(row);
        } catch (const std::exception &) {
            continue; // an unreadable revision is passed over
        }
        if (!haveLatest)
            latest.insert(reportId, revision);
        if (!seesAll) {
            for (const DailyReportPerson &person : std::as_const(revision.people)) {
                if (person.userId == user->id) {
                    listed.insert(reportId);
                    break;
                }
            }
        }
    }

    // The stored signatures among the tokens of the latest revisions.
    nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
    // The tokens travel as one JSON array in a single bound value, so the query keeps its shape
    // however many lines there are.
    for (const DailyReportRevision &revision : std::as_const(latest)) {
        for (const DailyReportPerson &person : revision.people) {
            if (!person.token.isEmpty())
                tokens.push_back(person.token.toStdString());
        }
    }
    QSet<QString> signatures;
    if (!tokens.empty()) {
        for (const Row &row : c.query(QStringLiteral("SELECT id FROM daily_report_signatures "
                                                     "WHERE id IN (SELECT value FROM json_each(?))"),
                                      {QString::fromStdString(tokens.dump())}))
            signatures.insert(row.text(QStringLiteral("id")));
    }

    QList<ReportStatus> shown;
    for (const Row &report : reports) {
        const QString id = report.text(QStringLiteral("id"));
        if (!seesAll && !listed.contains(id))
            continue;
        ReportStatus status;
        status.reportId = id;
        status.dayDate = report.text(QStringLiteral("day_date"));
        // A report with no readable revision is still listed for those who see all, with no latest
        // and 0 signed lines.
        if (const auto found = latest.constFind(id); found != latest.constEnd()) {
            status.latest = *found;
            for (const DailyReportPerson &person : found->people)
                status.signedLines += !person.token.isEmpty() && signatures.contains(person.token) ? 1 : 0;
        }
        shown.append(status);
    }
    return shown;
}

} // namespace daily_report_reads
