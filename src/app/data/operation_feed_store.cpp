/*
 * Builds a user's notices from three sources in a fixed order: unsigned report lines, pending crew
 * changes and system notifications. Each row becomes a map appended to the one list, so the feed
 * is grouped by source and not sorted by time as a whole. getNewOperationNotifications computes
 * that same feed and drops the notices whose id already has a notified receipt. It only reads
 * receipts, so asking twice gives the same answer until one is stored.
 */
#include "data/operation_feed_store.h"

#include "data/auth_store.h"
#include "data/crew_change_store.h"
#include "data/local_database.h"
#include "data/work_order_store.h"
#include "models/daily_report_times.h"

#include <QSet>

// The store comes back by value but holds only a reference to this database, so it must not
// outlive it.
OperationFeedStore LocalDatabase::operationFeed()
{
    return OperationFeedStore(*this);
}

QList<QVariantMap> OperationFeedStore::getOperationNotifications(const QString &userId)
{
    Connection &c = m_db.db();
    const std::optional<AppUser> user = m_db.auth().getActiveUserById(userId);
    // A user without a branch gets an empty feed, system notifications included, because this
    // return comes before they are read.
    if (!user || user->branchId.isEmpty())
        return {};
    QList<QVariantMap> feed;

    // Lines of the user in the latest revision of each released report of
    // the branch, unsigned: one read of his lines (daily_report_lines) in day
    // order, each checked against its report's latest revision, its work
    // order and his signatures by index.
    Statement reports(
        c, QStringLiteral(
               "SELECT l.report_id, l.work_order_id, l.day_date, l.token, l.order_label "
               "FROM daily_report_lines l "
               "JOIN work_orders w ON w.id = l.work_order_id AND w.deleted_at IS NULL "
               "AND w.branch_id = ?1 "
               "WHERE l.user_id = ?2 AND l.day_date <> '' AND l.released_at IS NOT NULL "
               "AND l.revision_id = (SELECT v.id FROM daily_report_revisions v "
               " WHERE v.report_id = l.report_id "
               " ORDER BY v.revision DESC, v.created_at DESC, v.id DESC LIMIT 1) "
               "AND (l.token = '' OR NOT EXISTS (SELECT 1 FROM daily_report_signatures s "
               " WHERE s.id = l.token AND s.worker_id = ?2)) "
               "ORDER BY l.day_date DESC"));
    // Two values fill every placeholder: ?1 is the branch, ?2 the user, both as owner of the line
    // and as the worker who signed. With revisions 1 and 2 of a report, an unsigned line of
    // revision 1 gives no notice; only one of revision 2 can.
    reports.bindAll({user->branchId, userId});
    const QString reportSignature = QStringLiteral("REPORT_SIGNATURE");
    while (reports.step()) {
        QVariantMap notice;
        // The prefix keeps the ids of the three sources apart, and receipts are matched on this
        // exact text. Changing it would make notices already shown count as new.
        notice.insert(QStringLiteral("id"), QStringLiteral("report:") + reports.columnText(3));
        notice.insert(QStringLiteral("type"), reportSignature);
        notice.insert(QStringLiteral("entity_id"), reports.columnText(0));
        notice.insert(QStringLiteral("work_order_id"), reports.columnText(1));
        notice.insert(QStringLiteral("title"),
                      QStringLiteral("FIRMA PENDIENTE · ") + reports.columnText(4));
        QString body = QStringLiteral("REPORTE DIARIO ");
        body += reportDateLabel(reports.columnText(2));
        body += QStringLiteral(" · REVISA Y FIRMA TU JORNADA.");
        notice.insert(QStringLiteral("body"), body);
        feed.append(notice);
    }

    // The inner join keeps only requests on undeleted work orders of the user's branch, oldest
    // first. The left joins on users keep a request in the feed even when one of its two people
    // has no row.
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

    // The bare id stays in system_id beside the prefixed one, so a caller can reach the stored
    // notification without cutting the prefix off.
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
    // A receipt row alone is not enough: while its notified_at is null, the notice still counts as
    // new.
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT notification_id FROM operation_local_receipts "
                            "WHERE user_id = ? AND notified_at IS NOT NULL"),
             {userId}))
        shown.insert(row.text(QStringLiteral("notification_id")));
    QList<QVariantMap> fresh;
    for (const QVariantMap &notice : feed) {
        // The comparison uses the prefixed id: a receipt for crew:7 hides that crew change but
        // leaves system:7 in the list.
        if (!shown.contains(notice.value(QStringLiteral("id")).toString()))
            fresh.append(notice);
    }
    return fresh;
}
