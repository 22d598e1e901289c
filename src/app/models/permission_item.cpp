/*
 * Builds a permission entry from a row, upper-casing the two names but leaving the codes as
 * stored.
 */
#include "models/permission_item.h"

#include "base/row.h"
#include "models/record_support.h"

PermissionItem PermissionItem::fromRow(const Row &row)
{
    // The values fill the fields by position, so their order must match the struct's declaration.
    return PermissionItem{requiredText(row, QStringLiteral("id")),
                          requiredText(row, QStringLiteral("area_code")),
                          requiredText(row, QStringLiteral("module_code")),
                          requiredText(row, QStringLiteral("module_name")).toUpper(),
                          requiredText(row, QStringLiteral("action_code")),
                          requiredText(row, QStringLiteral("action_name")).toUpper()};
}
