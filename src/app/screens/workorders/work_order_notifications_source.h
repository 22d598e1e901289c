#pragma once

#include "widgets/operation_notifications_button.h"

// The bell's feed read from the local store: daily-report signatures, pending
// crew-change requests and system notices; it opens the daily report page.
// Crew-change answers are handled as by the default source.
class WorkOrderNotificationsSource : public EmptyOperationNotificationsSource
{
public:
    QList<OperationNotification> getOperationNotifications(const QString &userId) override;
    bool canViewDailyReport(const QString &reportId) override;
    void markSystemNotificationRead(const QString &systemId) override;
    QList<QVariantMap> getCrewChangeRequests(const QString &workOrderId) override;
    // Pushes the daily report page over the page the bell lives in.
    void openDailyReport(QWidget *parent, const AppUser &user, const QString &workOrderId,
                         const QString &reportId) override;
    // The store's commit count: the feed changes only with a write.
    std::optional<quint64> feedVersion() override;
};
