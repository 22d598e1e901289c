#include "screens/chat/chat_work_orders.h"

#include "data/local_database.h"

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
    LocalDatabase &db = LocalDatabase::instance();
    if (followsBranch(user))
        return db.stringColumn(QStringLiteral("SELECT id FROM work_orders WHERE branch_id = ? "
                                              "AND deleted_at IS NULL ORDER BY created_at DESC, id"),
                               {user.branchId}, QStringLiteral("id"));
    // The orders the user works on: an active member of the order, or an
    // entry of a published programme.
    return db.stringColumn(
        QStringLiteral("SELECT w.id FROM work_orders w WHERE w.deleted_at IS NULL AND ("
                       "  EXISTS (SELECT 1 FROM work_order_members m WHERE m.work_order_id = w.id "
                       "          AND m.user_id = ?1 AND m.removed_at IS NULL) "
                       "  OR EXISTS (SELECT 1 FROM daily_program_entries e JOIN daily_programs p "
                       "          ON p.id = e.program_id WHERE e.work_order_id = w.id "
                       "          AND e.user_id = ?1 AND p.status = 'PUBLISHED')) "
                       "ORDER BY w.created_at DESC, w.id"),
        {user.id}, QStringLiteral("id"));
}

} // namespace chatWorkOrders
