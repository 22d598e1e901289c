/*
 * Guards writes to a branch's work orders by testing the user's permission first and the branch
 * second, so a user who lacks both gets the caller's message and not the branch refusal.
 */
#include "data/workorders/work_order_rights.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"

#include <QSet>

namespace work_order_rights {

namespace {

const QString kOtherBranch =
    QStringLiteral("No tienes permiso sobre las órdenes de trabajo de esta seccional.");

bool holdsPermission(LocalDatabase &db, const AppUser &user, const QString &permission)
{
    // Both admin roles hold every permission without a lookup, yet requireOrderRight still puts
    // them through the branch check.
    if (user.isSuperAdmin() || user.isSectionAdmin())
        return true;
    const QSet<QString> ids = db.auth().getEffectivePermissionIds(user.id);
    // MANAGE is answered from the four concrete rights alone; an id equal to MANAGE itself in the
    // user's set is not looked at.
    if (permission == QLatin1String("MANTENIMIENTO.OT.MANAGE")) {
        for (const char *id : {"MANTENIMIENTO.OT.CREATE", "MANTENIMIENTO.OT.EDIT",
                               "MANTENIMIENTO.OT.ASSIGN", "MANTENIMIENTO.OT.REASSIGN"}) {
            if (ids.contains(QString::fromLatin1(id)))
                return true;
        }
        return false;
    }
    return ids.contains(permission);
}

} // namespace

void requireOrderRight(LocalDatabase &db, const QString &permission, const QString &branchId,
                       const QString &message)
{
    // With nobody signed in the store acts as the built-in super administrator
    // (its actor), as start-up and sync work does.
    const std::optional<AppUser> &user = db.currentUser();
    if (!user)
        return;
    if (!holdsPermission(db, *user, permission))
        throw RuleError(message);
    if (!branch_rights::worksInBranch(db, branchId))
        throw RuleError(kOtherBranch);
}

} // namespace work_order_rights
