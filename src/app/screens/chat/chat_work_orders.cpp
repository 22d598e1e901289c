#include "screens/chat/chat_work_orders.h"

#include "data/local_database.h"
#include "data/workorders/work_order_store.h"

namespace chatWorkOrders {

bool followsBranch(const AppUser &user)
{
    if (user.branchId.trimmed().isEmpty())
        return false;
    return user.isSectionAdmin()
           || user.jobRoleName.trimmed().toUpper().startsWith(QLatin1String("COORDINADOR"));
}

QStringList orderIdsFor(const AppUser &user)
{
    return orderIdsFor(LocalDatabase::instance(), user);
}

QStringList orderIdsFor(LocalDatabase &store, const AppUser &user)
{
    WorkOrderStore orders = store.workOrders();
    const QList<WorkOrder> list = followsBranch(user) ? orders.getWorkOrders(user.branchId)
                                                      : orders.getUserWorkOrders(user.id);
    QStringList ids;
    ids.reserve(list.size());
    for (const WorkOrder &order : list)
        ids.append(order.id);
    return ids;
}

} // namespace chatWorkOrders
