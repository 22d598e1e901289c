/*
 * Decides what the signed-in user may do in a branch, settling it from the user's own data where
 * possible and querying branch_admins only when that is not enough.
 */
#include "data/organization/branch_rights.h"

#include "data/local_database.h"

namespace branch_rights {

bool managesBranch(LocalDatabase &db, const QString &branchId)
{
    const std::optional<AppUser> &actor = db.currentUser();
    if (!actor)
        return false;
    if (actor->isSuperAdmin())
        return true;
    if (!actor->isSectionAdmin() && actor->accessLevel != QLatin1String("LEVEL_1"))
        return false;
    // Without this stop, an empty id would equal the branchId of a user who has no branch.
    if (branchId.isEmpty())
        return false;
    if (branchId == actor->branchId)
        return true;
    return db.db()
               .scalar(QStringLiteral("SELECT COUNT(*) FROM branch_admins WHERE branch_id = ? "
                                      "AND user_id = ? AND is_active = 1"),
                       {branchId, actor->id})
               .toLongLong() > 0;
}

void requireBranchManager(LocalDatabase &db, const QString &branchId, const QString &message)
{
    if (!managesBranch(db, branchId))
        throw RuleError(message);
}

bool worksInBranch(LocalDatabase &db, const QString &branchId)
{
    const std::optional<AppUser> &actor = db.currentUser();
    if (!actor)
        return false;
    // The own branch is enough here at any access level, unlike in managesBranch.
    if (!branchId.isEmpty() && branchId == actor->branchId)
        return true;
    return managesBranch(db, branchId);
}

} // namespace branch_rights
