#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

class LocalDatabase;

// What waits for a user in the field operation, computed at every call: his
// unsigned lines of released daily reports, the pending crew-change requests
// of his branch when he approves them, and his unread system notifications.
// A notice is a map with the keys id, type, entity_id, work_order_id, title and
// body (system notices: id, system_id, type, entity_id, title, body).
class OperationFeedStore
{
public:
    explicit OperationFeedStore(LocalDatabase &db)
        : m_db(db)
    {}

    // A fixed handful of queries whatever the number of reports; the report
    // lines are one indexed read of the user's lines.
    QList<QVariantMap> getOperationNotifications(const QString &userId);
    // The feed less what this device has already shown the user (a receipt
    // with notified_at), in the feed's order.
    QList<QVariantMap> getNewOperationNotifications(const QString &userId);

private:
    LocalDatabase &m_db;
};
