/*
 * Writes companies, branches, job roles, users and permission grants straight into the tables,
 * with no business rule in between, so a test can set up states such as a deleted branch or a user
 * without a password. The rows refer to one another by the ids passed in, so callers write a
 * company before its branches, and a branch before its roles and users. The rows share one fixed
 * time and one actor.
 */
#include "auth_fixtures.h"

#include "data/local_database.h"
#include "data/passwords.h"

namespace authfixtures {

namespace {
// Must stay earlier than the time of the test run: the password test expects updated_at to grow
// from this value. It compares the stamps as text, which works because this fixed-width format
// sorts by time.
const QString kStamp = QStringLiteral("2026-01-01T00:00:00.000Z");
const QString kActor = QStringLiteral("local-super-admin");
} // namespace

// A null deletedAt is stored as NULL, meaning not deleted. The name comes from the id: "c1"
// becomes "Empresa c1".
void insertCompany(Connection &sql, const QString &id, int isActive, const QString &deletedAt)
{
    sql.execute(
        QStringLiteral("INSERT INTO companies (id, name, is_active, created_at, created_by, "
                       "updated_at, updated_by, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, QStringLiteral("Empresa ") + id, isActive, kStamp, kActor, kStamp, kActor, deletedAt});
}

// The active flag and the deletion date are independent, so a test can switch off a branch in one
// way without the other.
void insertBranch(Connection &sql, const QString &id, const QString &companyId, int isActive,
                  const QString &deletedAt)
{
    sql.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, is_active, created_at, "
                               "created_by, updated_at, updated_by, deleted_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {id, companyId, QStringLiteral("Seccional ") + id, isActive, kStamp, kActor, kStamp,
                 kActor, deletedAt});
}

void insertJobRole(Connection &sql, const QString &id, const QString &branchId,
                   const QString &accessLevel, const QString &areaCode)
{
    // Each role gets a category of its own, such as "cat-r1" for "r1", and it is inserted first
    // because the role refers to it.
    const QString categoryId = QStringLiteral("cat-") + id;
    sql.execute(
        QStringLiteral("INSERT INTO job_categories (id, branch_id, name, created_at, "
                       "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {categoryId, branchId, QStringLiteral("Categoría ") + id, kStamp, kActor, kStamp, kActor});
    // The colour is fixed, and the sign-in test expects exactly this value on the signed-in user.
    sql.execute(
        QStringLiteral("INSERT INTO job_roles (id, branch_id, category_id, area_code, name, "
                       "access_level, color_hex, created_at, created_by, updated_at, "
                       "updated_by) VALUES (?, ?, ?, ?, ?, ?, '#123456', ?, ?, ?, ?)"),
        {id, branchId, categoryId, areaCode, QStringLiteral("Cargo ") + id, accessLevel, kStamp,
         kActor, kStamp, kActor});
}

void insertUser(Connection &sql, const UserRow &user)
{
    QString salt;
    QString digest;
    // Tests for null, not for empty: an empty password is salted and hashed like any other, while
    // a null one leaves both columns NULL.
    if (!user.password.isNull()) {
        salt = passwords::newSalt();
        digest = passwords::hash(salt, user.password);
    }
    // The values must follow the column order. A null identity number takes the user name, so user
    // "8101" also has the number "8101"; an empty one is kept empty, which gives a worker without
    // a number.
    sql.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                               "identity_number, role, is_active, employment_status, job_role_id, "
                               "password_salt, password_hash, must_change_password, deleted_at, "
                               "created_at, created_by, updated_at, updated_by) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {user.id, user.companyId, user.branchId, user.fullName, user.username,
                 user.identityNumber.isNull() ? user.username : user.identityNumber, user.role,
                 user.isActive, user.employmentStatus, user.jobRoleId, salt, digest,
                 user.mustChangePassword, user.deletedAt, kStamp, kActor, kStamp, kActor});
}

// With allowed set to 0 it writes a row that holds a refusal, which differs from having no row for
// the role.
void grantToRole(Connection &sql, const QString &jobRoleId, const QString &permissionId,
                 int allowed)
{
    sql.execute(QStringLiteral("INSERT INTO role_permissions (job_role_id, permission_id, allowed, "
                               "updated_at, updated_by) VALUES (?, ?, ?, ?, ?)"),
                {jobRoleId, permissionId, allowed, kStamp, kActor});
}

void grantToUser(Connection &sql, const QString &userId, const QString &permissionId, int allowed)
{
    sql.execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, "
                               "allowed, updated_at, updated_by) VALUES (?, ?, ?, ?, ?)"),
                {userId, permissionId, allowed, kStamp, kActor});
}

QString insertCustomPermission(Connection &sql, const QString &areaCode, const QString &branchId,
                               const QString &hex, const QString &name)
{
    // For area "HSE" and hex "1A" the module is "CUSTOM_1A" and the returned id
    // "HSE.CUSTOM_1A.CUSTOM".
    const QString module = QStringLiteral("CUSTOM_") + hex;
    const QString id = areaCode + QLatin1Char('.') + module + QStringLiteral(".CUSTOM");
    // Module and action share the given name. Here created_by stands before created_at, so the
    // actor is bound before the stamp, unlike in the other writers.
    sql.execute(
        QStringLiteral("INSERT INTO permission_catalog (id, area_code, module_code, "
                       "module_name, action_code, action_name, branch_id, is_custom, "
                       "created_by, created_at) VALUES (?, ?, ?, ?, 'CUSTOM', ?, ?, 1, ?, ?)"),
        {id, areaCode, module, name, name, branchId, kActor, kStamp});
    return id;
}

} // namespace authfixtures
