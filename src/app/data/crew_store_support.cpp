/*
 * Supplies steps shared by code that changes crews and their orders: a notice, a partial update of
 * an order, the status it takes on assignment and a refresh of its chat. None of them opens a
 * transaction, so they join whatever the caller has under way.
 */
#include "data/crew_store_support.h"

#include "data/chat_store.h"

namespace crew_support {

void notify(LocalDatabase &db, const QString &userId, const QString &type, const QString &title,
            const QString &body, const QString &entityType, const QString &entityId)
{
    db.db().execute(QStringLiteral("INSERT INTO system_notifications (id, user_id, type, title, "
                                   "body, entity_type, entity_id, created_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                    {LocalDatabase::newId(), userId, type, LocalDatabase::upper(title),
                     LocalDatabase::upper(body), entityType, entityId, LocalDatabase::now()});
}

void writeWorkOrder(LocalDatabase &db, const QString &workOrderId,
                    const QList<QPair<QString, QVariant>> &columns, const QString &now)
{
    QStringList assignments;
    QVariantList args;
    // Column names enter the SQL as text and only values are bound, so names must come from the
    // code. The list must not be empty, or the SET clause would begin with a comma.
    for (const auto &[column, value] : columns) {
        assignments.append(column + QStringLiteral(" = ?"));
        args.append(value);
    }
    args << now << db.actorId() << workOrderId;
    db.db().execute(QStringLiteral("UPDATE work_orders SET %1, updated_at = ?, updated_by = ?, "
                                   "version = version + 1, sync_status = 'PENDING' WHERE id = ?")
                        .arg(assignments.join(QStringLiteral(", "))),
                    args);
}

// Must be asked before the new status is written. An unknown order gives empty text.
QString statusOnAssignment(Connection &c, const QString &workOrderId)
{
    const QString status =
        c.scalar(QStringLiteral("SELECT status FROM work_orders WHERE id = ?"), {workOrderId})
            .toString();
    return status == QLatin1String("PENDING_ASSIGNMENT") ? QStringLiteral("ASSIGNED") : status;
}

void syncWorkOrderThread(LocalDatabase &db, const QString &workOrderId)
{
    db.chat().syncWorkOrderThreadMembers(workOrderId);
}

} // namespace crew_support
