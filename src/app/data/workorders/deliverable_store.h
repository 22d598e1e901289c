#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

class LocalDatabase;

// Deliverables of a work order's day (work permits, ATS forms): dated drafts
// registered by the order's primary crew or active extraordinary group.
class DeliverableStore
{
public:
    explicit DeliverableStore(LocalDatabase &db)
        : m_db(db)
    {}

    // The day's deliverables of the order with created_by_name, newest first.
    QList<QVariantMap> getWorkOrderDeliverables(const QString &workOrderId, const QString &dayDate);
    // Registers one for today's local day; returns its id.
    QString createWorkOrderDeliverable(const QString &workOrderId, const QString &type,
                                       const QString &note = QString());

private:
    LocalDatabase &m_db;
};
