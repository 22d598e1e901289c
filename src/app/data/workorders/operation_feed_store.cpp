/*
 * Builds a user's feed from three sources in a fixed order: his unsigned report lines, the pending
 * crew changes he may approve and his system notices. Each source maps its rows to the same notice
 * type and gives the id its own prefix, so ids from different sources do not collide. The second
 * method takes that feed and drops what the receipts table marks as already notified. Nothing is
 * written here, so calling either method again gives the same answer until the underlying rows
 * change.
 */
#include "data/workorders/operation_feed_store.h"

#include "data/auth_store.h"
#include "data/crews/crew_change_store.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"
#include "models/daily_report_times.h"

#include <QSet>

OperationFeedStore LocalDatabase::operationFeed()
{
    return OperationFeedStore(*this);
}

QList<OperationNotice> OperationFeedStore::getOperationNotifications(const QString &userId)
{
    Connection &c = m_db.db();
    // An unknown or inactive user, or one without a branch, gets an empty feed, and that includes
    // his system notices.
    const std::optional<AppUser> user = m_db.auth().getActiveUserById(userId);
    if (!user || user->branchId.isEmpty())
        return {};
    QList<OperationNotice> feed;

    // His unsigned lines in the latest revision of each released report of a
    // live order of the branch: one read of his rows of daily_report_lines
    // (which keeps only latest revisions, the branch of each line's order and
    // what he signed) in day order.
    Statement reports(
        c, QStringLiteral(
               "SELECT l.report_id, l.work_order_id, l.day_date, l.token, l.order_label "
               "FROM daily_report_lines l "
               "WHERE l.user_id = ?2 AND l.order_branch_id = ?1 AND l.day_date <> '' "
               "AND l.released_at IS NOT NULL AND l.signed = 0 "
               "ORDER BY l.day_date DESC, l.revision_id DESC"));
    // The parameters are numbered, so the list goes by number and not by place in the text: the
    // branch is ?1 and the user ?2, although ?2 appears first in the SQL.
    reports.bindAll({user->branchId, userId});
    const QString reportSignature = QStringLiteral("REPORT_SIGNATURE");
    const QString reportPrefix = QStringLiteral("report:");
    const QString titlePrefix = QStringLiteral("FIRMA PENDIENTE · ");
    // Lines come day by day: the body of the day is made once and shared.
    QString day;
    QString body;
    while (reports.step()) {
        OperationNotice notice;
        // The indexes follow the SELECT list: 0 report, 1 order, 2 day, 3 token, 4 order label.
        // Changing that list means changing them here. The id rests on the token, so a line with
        // another token counts as a new notice.
        notice.id = reportPrefix + reports.columnText(3);
        notice.type = reportSignature;
        notice.entityId = reports.columnText(0);
        notice.workOrderId = reports.columnText(1);
        notice.title = titlePrefix + reports.columnText(4);
        const QString lineDay = reports.columnText(2);
        // This works because the rows are sorted by day: ten lines over two days build the text
        // twice. In another order the result would still be right, only with more rebuilding.
        if (lineDay != day || body.isNull()) {
            day = lineDay;
            body = QStringLiteral("REPORTE DIARIO ") + reportDateLabel(day) +
                   QStringLiteral(" · REVISA Y FIRMA TU JORNADA.");
        }
        notice.body = body;
        feed.append(std::move(notice));
    }

    // Requests are limited to live orders of the user's own branch and come oldest first, so the
    // longest wait is on top. The joins to users are outer ones, which keeps a request that has no
    // current or no proposed person.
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
            OperationNotice notice;
            notice.id = QStringLiteral("crew:") + row.text("id");
            notice.type = QStringLiteral("CREW_CHANGE");
            notice.entityId = row.text(QStringLiteral("id"));
            notice.workOrderId = row.text(QStringLiteral("work_order_id"));
            notice.title = QStringLiteral("CAMBIO DE PERSONAL · ") + row.text("order_number");
            const QString reason = row.text(QStringLiteral("reason"));
            notice.body = row.text(QStringLiteral("current_name")) + QStringLiteral(" → ") +
                          row.text(QStringLiteral("proposed_name")) + QStringLiteral(" · ") +
                          (reason.isNull() ? QStringLiteral("") : reason);
            feed.append(notice);
        }
    }

    // The notice keeps the bare id in systemId next to the prefixed one: id 42 gives "system:42"
    // and "42". The prefixed form serves to match receipts, the bare one to reach the notice
    // itself.
    for (const QVariantMap &system : m_db.workOrders().getSystemNotifications(userId)) {
        OperationNotice notice;
        const QString id = system.value(QStringLiteral("id")).toString();
        notice.id = QStringLiteral("system:") + id;
        notice.systemId = id;
        notice.type = system.value(QStringLiteral("type")).toString();
        notice.entityId = system.value(QStringLiteral("entity_id")).toString();
        notice.title = system.value(QStringLiteral("title")).toString();
        notice.body = system.value(QStringLiteral("body")).toString();
        feed.append(notice);
    }
    return feed;
}

QList<OperationNotice> OperationFeedStore::getNewOperationNotifications(const QString &userId)
{
    const QList<OperationNotice> feed = getOperationNotifications(userId);
    if (feed.isEmpty())
        return feed;
    // Receipts are matched by the complete prefixed id, so changing a prefix would make notices
    // already shown appear as new. A receipt whose notified_at is null does not count as shown.
    QSet<QString> shown;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT notification_id FROM operation_local_receipts "
                            "WHERE user_id = ? AND notified_at IS NOT NULL"),
             {userId}))
        shown.insert(row.text(QStringLiteral("notification_id")));
    QList<OperationNotice> fresh;
    for (const OperationNotice &notice : feed) {
        if (!shown.contains(notice.id))
            fresh.append(notice);
    }
    return fresh;
}
