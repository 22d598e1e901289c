/*
 * Builds a company from one row. The id, name, active flag and creation time are required, and the
 * remaining columns may be missing.
 */
#include "models/company.h"

#include "base/errors.h"
#include "base/row.h"
#include "models/record_support.h"

namespace {
// Reads a flag that must be present. The null test comes first because intOr's default of 0 would
// hide a missing value as false; of the values present, just 1 gives true.
bool requiredFlag(const Row &row, const QString &column)
{
    if (row.isNull(column))
        throw TypeError(QStringLiteral("La columna '%1' falta o no es un número.").arg(column));
    return intOr(row, column, 0) == 1;
}
} // namespace

Company Company::fromRow(const Row &row)
{
    Company company;
    company.id = requiredText(row, QStringLiteral("id"));
    company.name = requiredText(row, QStringLiteral("name")).toUpper();
    company.nit = upperText(row, QStringLiteral("nit"));
    company.address = upperText(row, QStringLiteral("address"));
    company.phone = row.text(QStringLiteral("phone"));
    company.email = row.text(QStringLiteral("email"));
    company.logoPath = row.text(QStringLiteral("logo_path"));
    company.arl = upperText(row, QStringLiteral("arl"));
    company.isActive = requiredFlag(row, QStringLiteral("is_active"));
    company.createdAt = requiredText(row, QStringLiteral("created_at"));
    return company;
}
