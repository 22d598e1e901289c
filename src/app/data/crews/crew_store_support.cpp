/*
 * Derives the status an order takes on assignment without writing it, and leaves thread membership
 * to the chat store.
 */
#include "data/crews/crew_store_support.h"

#include "data/chat/chat_store.h"

namespace crew_support {

QString statusOnAssignment(Connection &c, const QString &workOrderId)
{
    const QString status =
        c.scalar(QStringLiteral("SELECT status FROM work_orders WHERE id = ?"), {workOrderId})
            .toString();
    // An unknown order gives an empty string, not "ASSIGNED".
    return status == QLatin1String("PENDING_ASSIGNMENT") ? QStringLiteral("ASSIGNED") : status;
}

void syncWorkOrderThread(LocalDatabase &db, const QString &workOrderId)
{
    db.chat().syncWorkOrderThreadMembers(workOrderId);
}

} // namespace crew_support
