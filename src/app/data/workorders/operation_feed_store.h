#pragma once

#include <QList>
#include <QString>

class LocalDatabase;

// One item of a user's feed. System notices carry systemId (the notice to
// mark read) and no work order; the others a null systemId.
struct OperationNotice
{
    QString id;          // "report:<token>", "crew:<request id>" or "system:<id>"
    QString type;        // "REPORT_SIGNATURE", "CREW_CHANGE" or a system notice's type
    QString entityId;    // the daily report, the crew-change request, or the notice's entity
    QString workOrderId; // null on system notices
    QString title;
    QString body;
    QString systemId;
};

// What waits for a user in the field operation, computed at every call: his
// unsigned lines of released daily reports, the pending crew-change requests
// of his branch when he approves them, and his unread system notifications.
class OperationFeedStore
{
public:
    explicit OperationFeedStore(LocalDatabase &db)
        : m_db(db)
    {}

    // A fixed handful of queries whatever the number of reports; the report
    // lines are one indexed read of the user's pending lines.
    QList<OperationNotice> getOperationNotifications(const QString &userId);
    // The feed less what this device has already shown the user (a receipt
    // with notified_at), in the feed's order.
    QList<OperationNotice> getNewOperationNotifications(const QString &userId);

private:
    LocalDatabase &m_db;
};
