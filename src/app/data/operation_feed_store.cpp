#include "data/operation_feed_store.h"

#include "data/auth_store.h"
#include "data/crew_change_store.h"
#include "data/local_database.h"
#include "data/work_order_store.h"
#include "models/daily_report_revision.h"
#include "models/daily_report_times.h"

#include <QSet>

OperationFeedStore LocalDatabase::operationFeed()
{
    return OperationFeedStore(*this);
}

QList<QVariantMap> OperationFeedStore::getOperationNotifications(const QString &userId)
{
    Connection &c = m_db.db();
    const std::optional<AppUser> user = m_db.auth().getActiveUserById(userId);
    if (!user || user->branchId.isEmpty())
        return {};
    QList<QVariantMap> feed;

    // Released latest revisions of the branch that list the user: the stored
    // text is compact JSON, so a line of his holds this exact fragment. The
    // fragment test runs first over the revisions, so only the few that name
    // the user are matched to their report, order and latest revision, and
    // only those are decoded.
    const QString fragment = QStringLiteral("\"user_id\":\"%1\"").arg(userId);
    const QList<Row> reports = c.query(
        QStringLiteral(
            "WITH hit AS MATERIALIZED (SELECT * FROM daily_report_revisions "
            " WHERE released_at IS NOT NULL AND contains_text(content_json, ?2)) "
            "SELECT r.id AS report_id, r.work_order_id, r.day_date, v.* "
            "FROM hit v "
            "JOIN daily_work_reports r ON r.id = v.report_id "
            "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
            "AND w.branch_id = ?1 "
            "WHERE v.id = (SELECT l.id FROM daily_report_revisions l "
            " WHERE l.report_id = r.id ORDER BY l.revision DESC, l.created_at DESC, l.id DESC "
            " LIMIT 1) "
            "ORDER BY r.day_date DESC"),
        {user->branchId, fragment});
    if (!reports.isEmpty()) {
        QSet<QString> signedTokens;
        for (const Row &row :
             c.query(QStringLiteral("SELECT id FROM daily_report_signatures WHERE worker_id = ?"),
                     {userId}))
            signedTokens.insert(row.text(QStringLiteral("id")));
        for (const Row &row : reports) {
            DailyReportRevision revision;
            try {
                revision = DailyReportRevision::fromRow(row);
            } catch (const std::exception &) {
                continue; // unreadable revisions are left out, never break the feed
            }
            for (const DailyReportPerson &person : revision.people) {
                if (person.userId != userId)
                    continue;
                if (person.token.isEmpty() || !signedTokens.contains(person.token)) {
                    QVariantMap notice;
                    notice.insert(QStringLiteral("id"), QStringLiteral("report:") + person.token);
                    notice.insert(QStringLiteral("type"), QStringLiteral("REPORT_SIGNATURE"));
                    notice.insert(QStringLiteral("entity_id"), row.text(QStringLiteral("report_id")));
                    notice.insert(QStringLiteral("work_order_id"),
                                  row.text(QStringLiteral("work_order_id")));
                    notice.insert(QStringLiteral("title"),
                                  QStringLiteral("FIRMA PENDIENTE · ") + revision.orderLabel);
                    notice.insert(QStringLiteral("body"),
                                  QStringLiteral("REPORTE DIARIO %1 · REVISA Y FIRMA TU JORNADA.")
                                      .arg(reportDateLabel(row.text(QStringLiteral("day_date")))));
                    feed.append(notice);
                }
                break;
            }
        }
    }

    if (CrewChangeStore::isCrewChangeApprover(*user, user->branchId)) {
        for (const Row &row : c.query(
                 QStringLiteral(
                     "SELECT r.id, r.work_order_id, r.reason, cu.full_name AS current_name, "
                     "pu.full_name AS proposed_name, "
                     "COALESCE(w.official_number, w.internal_code) AS order_number "
                     "FROM crew_change_requests r "
                     "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
                     "AND w.branch_id = ? "
                     "LEFT JOIN users cu ON cu.id = r.current_user_id "
                     "LEFT JOIN users pu ON pu.id = r.proposed_user_id "
                     "WHERE r.status = 'PENDING' ORDER BY r.created_at"),
                 {user->branchId})) {
            QVariantMap notice;
            notice.insert(QStringLiteral("id"), QStringLiteral("crew:") + row.text("id"));
            notice.insert(QStringLiteral("type"), QStringLiteral("CREW_CHANGE"));
            notice.insert(QStringLiteral("entity_id"), row.text(QStringLiteral("id")));
            notice.insert(QStringLiteral("work_order_id"), row.text(QStringLiteral("work_order_id")));
            notice.insert(QStringLiteral("title"),
                          QStringLiteral("CAMBIO DE PERSONAL · ") + row.text("order_number"));
            const QString reason = row.text(QStringLiteral("reason"));
            notice.insert(QStringLiteral("body"),
                          row.text(QStringLiteral("current_name")) + QStringLiteral(" → ") +
                              row.text(QStringLiteral("proposed_name")) + QStringLiteral(" · ") +
                              (reason.isNull() ? QStringLiteral("") : reason));
            feed.append(notice);
        }
    }

    for (const QVariantMap &system : m_db.workOrders().getSystemNotifications(userId)) {
        QVariantMap notice;
        const QString id = system.value(QStringLiteral("id")).toString();
        notice.insert(QStringLiteral("id"), QStringLiteral("system:") + id);
        notice.insert(QStringLiteral("system_id"), id);
        notice.insert(QStringLiteral("type"), system.value(QStringLiteral("type")));
        notice.insert(QStringLiteral("entity_id"), system.value(QStringLiteral("entity_id")));
        notice.insert(QStringLiteral("title"), system.value(QStringLiteral("title")));
        notice.insert(QStringLiteral("body"), system.value(QStringLiteral("body")));
        feed.append(notice);
    }
    return feed;
}

QList<QVariantMap> OperationFeedStore::getNewOperationNotifications(const QString &userId)
{
    const QList<QVariantMap> feed = getOperationNotifications(userId);
    if (feed.isEmpty())
        return feed;
    QSet<QString> shown;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT notification_id FROM operation_local_receipts "
                            "WHERE user_id = ? AND notified_at IS NOT NULL"),
             {userId}))
        shown.insert(row.text(QStringLiteral("notification_id")));
    QList<QVariantMap> fresh;
    for (const QVariantMap &notice : feed) {
        if (!shown.contains(notice.value(QStringLiteral("id")).toString()))
            fresh.append(notice);
    }
    return fresh;
}
