/*
 * Answers the notification bell from the local database. Each call goes straight to one of its
 * stores and keeps nothing between calls, so results are as fresh as the database. Only opening a
 * daily report does more: it loads the work order first and then pushes a page on the navigation
 * stack.
 */
#include "screens/workorders/work_order_notifications_source.h"

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/operation_feed_store.h"
#include "data/workorders/work_order_store.h"
#include "screens/navigation_stack.h"
#include "screens/workorders/daily_report_page.h"

QList<OperationNotification>
WorkOrderNotificationsSource::getOperationNotifications(const QString &userId)
{
    const QList<OperationNotice> notices =
        LocalDatabase::instance().operationFeed().getOperationNotifications(userId);
    QList<OperationNotification> feed;
    feed.reserve(notices.size());
    // The fields are filled by position, so their order here must match the declaration of
    // OperationNotification.
    for (const OperationNotice &notice : notices)
        feed.append(OperationNotification{notice.id, notice.type, notice.entityId, notice.title,
                                          notice.body, notice.systemId});
    return feed;
}

std::optional<quint64> WorkOrderNotificationsSource::feedVersion()
{
    return committedWriteCount(LocalDatabase::instance());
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

void WorkOrderNotificationsSource::openDailyReport(QWidget *parent, const AppUser &user,
                                                   const QString &workOrderId, const QString &reportId)
{
    std::optional<WorkOrder> order;
    try {
        order = LocalDatabase::instance().workOrders().getWorkOrderById(workOrderId);
    } catch (const std::exception &) {
        // A failed read ends the request quietly: no page opens and no message is shown.
        return;
    }
    // Without a parent there is no stack to look up. The check below must stay ahead of the push,
    // which dereferences both the order and the stack.
    NavigationStack *stack = parent ? NavigationStack::of(parent) : nullptr;
    if (!order || !stack)
        return;
    stack->push(new DailyReportPage(*order, user, reportId));
}
