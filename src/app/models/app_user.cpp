/*
 * Builds a user from one row. Apart from id, missing columns are tolerated: some fields get a
 * substitute, while the others keep what the row helpers return. Two substitutes draw on fields
 * read earlier, so the order of those reads matters.
 */
#include "models/app_user.h"

#include "base/errors.h"
#include "base/row.h"
#include "models/record_support.h"

AppUser AppUser::fromRow(const Row &row)
{
    AppUser user;
    user.id = requiredText(row, QStringLiteral("id"));
    user.fullName = upperText(row, QStringLiteral("full_name"));
    // Null means "none" in this struct, so a missing name is replaced here and callers need no
    // null test for it.
    if (user.fullName.isNull())
        user.fullName = QStringLiteral("");
    user.username = row.text(QStringLiteral("username"));
    if (user.username.isNull())
        user.username = QStringLiteral("");
    user.identityNumber = row.text(QStringLiteral("identity_number"));
    // Needs the username already settled above: a row with username "jperez" and no identity
    // number gets "jperez" for both.
    if (user.identityNumber.isNull())
        user.identityNumber = user.username;
    user.role = row.text(QStringLiteral("role"));
    // A user without a stored role gets WORKER, which neither isSuperAdmin nor isSectionAdmin
    // accepts.
    if (user.role.isNull())
        user.role = QStringLiteral("WORKER");
    user.companyId = row.text(QStringLiteral("company_id"));
    user.companyName = upperText(row, QStringLiteral("company_name"));
    user.branchId = row.text(QStringLiteral("branch_id"));
    user.branchName = upperText(row, QStringLiteral("branch_name"));
    user.email = row.text(QStringLiteral("email"));
    user.phone = row.text(QStringLiteral("phone"));
    user.address = upperText(row, QStringLiteral("address"));
    user.birthDate = row.text(QStringLiteral("birth_date"));
    user.sex = row.text(QStringLiteral("sex"));
    user.bloodType = row.text(QStringLiteral("blood_type"));
    user.hireDate = row.text(QStringLiteral("hire_date"));
    user.contractType = upperText(row, QStringLiteral("contract_type"));
    user.eps = upperText(row, QStringLiteral("eps"));
    user.arl = upperText(row, QStringLiteral("arl"));
    user.emergencyName = upperText(row, QStringLiteral("emergency_name"));
    user.emergencyPhone = row.text(QStringLiteral("emergency_phone"));
    user.jobRoleId = row.text(QStringLiteral("job_role_id"));
    user.jobRoleName = upperText(row, QStringLiteral("job_role_name"));
    user.manualJobTitle = upperText(row, QStringLiteral("manual_job_title"));
    // Must follow the read of manual_job_title. The job role's name wins when both are present;
    // otherwise the manual title is shown under both fields.
    if (user.jobRoleName.isNull())
        user.jobRoleName = user.manualJobTitle;
    user.roleColorHex = row.text(QStringLiteral("role_color_hex"));
    user.roleHelmetBackgroundHex = row.text(QStringLiteral("role_helmet_background_hex"));
    user.roleHelmetFillHex = row.text(QStringLiteral("role_helmet_fill_hex"));
    user.areaCode = row.text(QStringLiteral("area_code"));
    user.areaName = upperText(row, QStringLiteral("area_name"));
    user.accessLevel = row.text(QStringLiteral("access_level"));
    // The two flags have opposite defaults, 0 here and 1 for is_active, matching the struct's own.
    // Just the value 1 counts as true, so a stored 2 gives false for either.
    user.mustChangePassword = row.integer(QStringLiteral("must_change_password"), 0) == 1;
    user.isActive = row.integer(QStringLiteral("is_active"), 1) == 1;
    return user;
}
