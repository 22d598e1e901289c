/*
 * Builds a category from a row; only a stored 1 makes it active, so NULL gives inactive despite
 * the field's default of true.
 */
#include "models/job_category.h"

#include "base/row.h"
#include "models/record_support.h"

JobCategory JobCategory::fromRow(const Row &row)
{
    JobCategory category;
    category.id = requiredText(row, QStringLiteral("id"));
    category.branchId = requiredText(row, QStringLiteral("branch_id"));
    category.name = requiredText(row, QStringLiteral("name")).toUpper();
    category.isActive = intOr(row, QStringLiteral("is_active"), 0) == 1;
    return category;
}
