#pragma once

#include "data/sqlite.h"

#include <QString>

// Small writers of organisation rows for the sign-in and permission tests.
// They write the rows directly so that these tests depend only on the schema.
namespace authfixtures {

struct UserRow
{
    QString id;
    QString username;
    QString password; // a null password leaves salt and digest NULL
    QString role = QStringLiteral("WORKER");
    QString companyId;
    QString branchId;
    QString jobRoleId;
    QString fullName = QStringLiteral("Persona de prueba");
    QString identityNumber; // defaults to the user name
    int isActive = 1;
    QString employmentStatus = QStringLiteral("ACTIVE");
    QString deletedAt;
    int mustChangePassword = 0;
};

void insertCompany(Connection &sql, const QString &id, int isActive = 1,
                   const QString &deletedAt = QString());
void insertBranch(Connection &sql, const QString &id, const QString &companyId, int isActive = 1,
                  const QString &deletedAt = QString());
// A job role (and its category) of the branch with the given access level.
void insertJobRole(Connection &sql, const QString &id, const QString &branchId,
                   const QString &accessLevel,
                   const QString &areaCode = QStringLiteral("MANTENIMIENTO"));
void insertUser(Connection &sql, const UserRow &user);
void grantToRole(Connection &sql, const QString &jobRoleId, const QString &permissionId,
                 int allowed = 1);
void grantToUser(Connection &sql, const QString &userId, const QString &permissionId, int allowed);
// A custom permission of a branch in an area: AREA.CUSTOM_<hex>.CUSTOM.
QString insertCustomPermission(Connection &sql, const QString &areaCode, const QString &branchId,
                               const QString &hex, const QString &name);

} // namespace authfixtures
