#pragma once

#include <QString>

class LocalDatabase;

// Who may manage what lies inside a branch (its personnel and job structure):
// the super administrator, and the section administrators and LEVEL_1 users
// whose own branch it is or who hold an active administrator link to it.
namespace branch_rights {

bool managesBranch(LocalDatabase &db, const QString &branchId);
// Raises RuleError(message) unless the signed-in user manages the branch.
void requireBranchManager(LocalDatabase &db, const QString &branchId, const QString &message);
// Whether the signed-in user works in the branch: he manages it, or it is his
// own branch.
bool worksInBranch(LocalDatabase &db, const QString &branchId);

} // namespace branch_rights
