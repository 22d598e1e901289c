/*
 * Builds a job role from a row joined with its category, area and parent names. Identity, category
 * and area columns must be present as text or requiredText raises TypeError, while the parent,
 * description, colours and access level may be absent and become null or a default.
 */
#include "models/job_role.h"

#include "base/row.h"
#include "models/record_support.h"

JobRole JobRole::fromRow(const Row &row)
{
    JobRole role;
    role.id = requiredText(row, QStringLiteral("id"));
    role.branchId = requiredText(row, QStringLiteral("branch_id"));
    role.name = requiredText(row, QStringLiteral("name")).toUpper();
    role.categoryId = requiredText(row, QStringLiteral("category_id"));
    role.categoryName = requiredText(row, QStringLiteral("category_name")).toUpper();
    role.areaCode = requiredText(row, QStringLiteral("area_code"));
    role.areaName = requiredText(row, QStringLiteral("area_name")).toUpper();
    role.parentRoleId = row.text(QStringLiteral("parent_role_id"));
    role.parentRoleName = upperText(row, QStringLiteral("parent_role_name"));
    role.description = row.text(QStringLiteral("description"));
    role.isActive = intOr(row, QStringLiteral("is_active"), 0) == 1;
    // The default replaces only a null text; an empty one is kept.
    role.colorHex = textOr(row, QStringLiteral("color_hex"), QStringLiteral("#4F86BA"));
    role.helmetBackgroundHex = row.text(QStringLiteral("helmet_background_hex"));
    role.helmetFillHex = textOr(row, QStringLiteral("helmet_fill_hex"), QStringLiteral("#FFFFFF"));
    role.accessLevel = textOr(row, QStringLiteral("access_level"), QStringLiteral("LEVEL_2AA"));
    // NULL counts as true here, unlike is_active above, so the null test must come before intOr,
    // whose fallback of 0 would give false.
    role.needsProgramming = row.isNull(QStringLiteral("needs_programming")) ||
                            intOr(row, QStringLiteral("needs_programming"), 0) == 1;
    return role;
}
