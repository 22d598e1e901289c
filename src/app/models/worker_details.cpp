/*
 * Builds a worker's full profile from one joined database row. Most columns pass through small
 * local helpers that separate two cases: a column absent from the row is an error in the query and
 * raises TypeError, while a column present with NULL is simply an unknown value. Free texts such
 * as names and the address are upper-cased, while codes, dates and contact data keep their stored
 * form.
 */
#include "models/worker_details.h"

#include "base/errors.h"
#include "base/row.h"
#include "models/record_support.h"

namespace {

// Tests that the column exists, not that it has a value, so NULL passes.
void requireKey(const Row &row, const QString &column)
{
    if (!row.contains(column))
        throw TypeError(QStringLiteral("La columna '%1' falta.").arg(column));
}

// Text as stored; the key must be present, its value may be NULL.
QString optionalText(const Row &row, const QString &column)
{
    requireKey(row, column);
    return row.text(column);
}

QString optionalUpper(const Row &row, const QString &column)
{
    // Same rule as optionalText, with the text then upper-cased.
    requireKey(row, column);
    return upperText(row, column);
}

} // namespace

WorkerDetails WorkerDetails::fromRow(const Row &row)
{
    WorkerDetails worker;
    worker.id = requiredText(row, QStringLiteral("id"));
    worker.fullName = requiredText(row, QStringLiteral("full_name")).toUpper();
    worker.identityNumber = optionalText(row, QStringLiteral("identity_number"));
    // An absent identity number becomes an empty text, so it cannot be recognised with a null test
    // as the other optional members can.
    if (worker.identityNumber.isNull())
        worker.identityNumber = QStringLiteral("");
    worker.branchId = requiredText(row, QStringLiteral("branch_id"));
    worker.branchName = requiredText(row, QStringLiteral("branch_name")).toUpper();
    worker.companyName = requiredText(row, QStringLiteral("company_name")).toUpper();
    worker.email = optionalText(row, QStringLiteral("email"));
    worker.phone = optionalText(row, QStringLiteral("phone"));
    worker.address = optionalUpper(row, QStringLiteral("address"));
    worker.birthDate = optionalText(row, QStringLiteral("birth_date"));
    worker.sex = optionalText(row, QStringLiteral("sex"));
    worker.bloodType = optionalText(row, QStringLiteral("blood_type"));
    worker.hireDate = optionalText(row, QStringLiteral("hire_date"));
    worker.contractType = optionalUpper(row, QStringLiteral("contract_type"));
    worker.eps = optionalUpper(row, QStringLiteral("eps"));
    worker.arl = optionalUpper(row, QStringLiteral("arl"));
    worker.emergencyName = optionalUpper(row, QStringLiteral("emergency_name"));
    worker.emergencyPhone = optionalText(row, QStringLiteral("emergency_phone"));
    worker.jobRoleId = optionalText(row, QStringLiteral("job_role_id"));
    worker.manualJobTitle = optionalUpper(row, QStringLiteral("manual_job_title"));
    worker.jobRoleName = optionalUpper(row, QStringLiteral("job_role_name"));
    // The hand-written title stands in when no job role is linked, so this must run after both
    // members are read. If both are NULL, the role name stays null.
    if (worker.jobRoleName.isNull())
        worker.jobRoleName = worker.manualJobTitle;
    worker.roleColorHex = optionalText(row, QStringLiteral("role_color_hex"));
    // The two helmet colours are read without requireKey, as is access_level further down, so this
    // function does not itself insist on those columns.
    worker.roleHelmetBackgroundHex = row.text(QStringLiteral("role_helmet_background_hex"));
    worker.roleHelmetFillHex = row.text(QStringLiteral("role_helmet_fill_hex"));
    worker.areaCode = optionalText(row, QStringLiteral("area_code"));
    worker.areaName = optionalUpper(row, QStringLiteral("area_name"));
    requireKey(row, QStringLiteral("is_active"));
    // Only 1 means active; NULL falls back to 0 and gives an inactive worker.
    worker.isActive = intOr(row, QStringLiteral("is_active"), 0) == 1;
    requireKey(row, QStringLiteral("must_change_password"));
    // On NULL the member is not assigned and keeps its initial state, so the 0 fallback does not
    // stand in for an unknown value.
    if (!row.isNull(QStringLiteral("must_change_password")))
        worker.mustChangePassword = intOr(row, QStringLiteral("must_change_password"), 0);
    worker.accessLevel = row.text(QStringLiteral("access_level"));
    return worker;
}
