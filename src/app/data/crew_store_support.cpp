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

void writeWorkOrder(LocalDatabase &db, const QString &workOrderId, const QString &assignments,
                    const QVariantList &args, const QString &now)
{
    QVariantList all = args;
    all << now << db.actorId() << workOrderId;
    db.db().execute(QStringLiteral("UPDATE work_orders SET %1, updated_at = ?, updated_by = ?, "
                                   "version = version + 1, sync_status = 'PENDING' WHERE id = ?")
                        .arg(assignments),
                    all);
}

void syncWorkOrderThread(LocalDatabase &db, const QString &workOrderId)
{
    db.chat().syncWorkOrderThreadMembers(workOrderId);
}

} // namespace crew_support
