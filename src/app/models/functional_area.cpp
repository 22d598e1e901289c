/*
 * Builds an area from a row; a missing or non-text column raises TypeError through requiredText.
 */
#include "models/functional_area.h"

#include "base/row.h"
#include "models/record_support.h"

FunctionalArea FunctionalArea::fromRow(const Row &row)
{
    return FunctionalArea{requiredText(row, QStringLiteral("code")),
                          requiredText(row, QStringLiteral("name")).toUpper()};
}
