/*
 * Builds a branch from a row of the branch list. The identifying texts and the active flag are
 * required, while the contact columns may be missing.
 */
#include "models/branch.h"

#include "base/errors.h"
#include "base/row.h"
#include "models/record_support.h"

Branch Branch::fromRow(const Row &row)
{
    Branch branch;
    branch.id = requiredText(row, QStringLiteral("id"));
    branch.companyId = requiredText(row, QStringLiteral("company_id"));
    branch.companyName = requiredText(row, QStringLiteral("company_name")).toUpper();
    branch.name = requiredText(row, QStringLiteral("name")).toUpper();
    branch.city = upperText(row, QStringLiteral("city"));
    branch.address = upperText(row, QStringLiteral("address"));
    branch.phone = row.text(QStringLiteral("phone"));
    branch.email = row.text(QStringLiteral("email"));
    branch.adminCount = int(intOr(row, QStringLiteral("admin_count"), 0));
    // Tested before intOr, whose default of 0 would otherwise turn a missing flag into an inactive
    // branch.
    if (row.isNull(QStringLiteral("is_active")))
        throw TypeError(QStringLiteral("La columna 'is_active' falta o no es un número."));
    // Just 1 means active; 0 and 2 both give false.
    branch.isActive = intOr(row, QStringLiteral("is_active"), 0) == 1;
    return branch;
}
