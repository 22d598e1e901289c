/*
 * Answers notification queries by passing each one to a store of the shared LocalDatabase. It
 * keeps no copy, so each call asks the store again.
 */
#include "widgets/work_order_notifications_source.h"

#include "data/daily_report_store.h"
#include "data/local_database.h"
#include "data/operation_feed_store.h"
#include "data/work_order_store.h"

QList<OperationNotification>
WorkOrderNotificationsSource::getOperationNotifications(const QString &userId)
{
    QList<OperationNotification> feed;
    // The store's maps become typed notifications one for one, in the order received; no notices
    // give an empty list.
    for (const QVariantMap &notice :
         LocalDatabase::instance().operationFeed().getOperationNotifications(userId))
        feed.append(OperationNotification::fromMap(notice));
    return feed;
}

bool WorkOrderNotificationsSource::canViewDailyReport(const QString &reportId)
{
    return LocalDatabase::instance().dailyReports().canViewDailyReport(reportId);
}

void WorkOrderNotificationsSource::markSystemNotificationRead(const QString &systemId)
{
    LocalDatabase::instance().workOrders().markSystemNotificationRead(systemId);
}

QList<QVariantMap> WorkOrderNotificationsSource::getCrewChangeRequests(const QString &workOrderId)
{
    return LocalDatabase::instance().workOrders().getCrewChangeRequests(workOrderId);
}
