#pragma once

#include <QString>

class LocalDatabase;

// Who may write a branch's work orders: the signed-in user must hold the
// permission and work in the order's branch (his own, or one he manages).
namespace work_order_rights {

// "MANTENIMIENTO.OT.MANAGE" stands for any of CREATE, EDIT, ASSIGN and
// REASSIGN. Raises RuleError(message) without the permission, and the
// branch refusal when the order's branch is not the user's. With nobody
// signed in the store's actor is the built-in super administrator.
void requireOrderRight(LocalDatabase &db, const QString &permission, const QString &branchId,
                       const QString &message);

} // namespace work_order_rights
