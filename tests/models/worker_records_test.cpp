/*
 * Checks how stored worker data becomes typed values: lists kept as JSON text, worker rows and job
 * role rows. The decoding test runs a table of stored values against the expected lists, while the
 * row tests build a Row in memory, so no database is opened. workerRow() supplies the starting row
 * for the worker test, with NULL in the columns it does not fill. The row tests then look at three
 * things: defaults for NULL, upper-casing of names, and the refusal of a row that lacks a column.
 */
#include "base/errors.h"
#include "data/sqlite.h"
#include "models/job_role.h"
#include "models/worker_details.h"
#include "models/worker_qualifications.h"

#include <gtest/gtest.h>

namespace {

TEST(WorkerQualificationsDecode, KeepsDistinctStringsOfAnArray)
{
    struct Case
    {
        const char *what;
        QVariant value;
        QStringList expected;
    };
    // Input that is not a JSON array gives an empty list instead of an error. Within an array,
    // non-strings are dropped and a repeated string is kept once: B1, B1, 7, C1, null, {} becomes
    // B1, C1. The comparison is exact, so " vigía" with its leading space and "VIGÍA" stay two
    // entries.
    const QList<Case> cases = {
        {"NULL", QVariant(), {}},
        {"number", QVariant(qint64(7)), {}},
        {"empty text", QVariant(QStringLiteral("")), {}},
        {"not JSON", QVariant(QStringLiteral("B1, C1")), {}},
        {"object", QVariant(QStringLiteral(R"({"a": "B1"})")), {}},
        {"string", QVariant(QStringLiteral(R"("B1")")), {}},
        {"mixed array",
         QVariant(QStringLiteral(R"(["B1", "B1", 7, "C1", null, {}])")),
         {QStringLiteral("B1"), QStringLiteral("C1")}},
        {"untrimmed and accented",
         QVariant(QStringLiteral(R"([" vigía", "VIGÍA"])")),
         {QStringLiteral(" vigía"), QStringLiteral("VIGÍA")}},
        {"empty array", QVariant(QStringLiteral("[]")), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WorkerQualifications::decode(c.value), c.expected);
    }
    const WorkerQualifications none = WorkerQualifications::empty();
    EXPECT_TRUE(none.licenseCategories.isEmpty() && none.heightRoles.isEmpty() &&
                none.confinedRoles.isEmpty());
}

// Builds a row where each listed column exists but starts as NULL, then fills a few. The list has
// no helmet or access level column, which the worker test relies on.
Row workerRow()
{
    const QStringList columns = {"id",
                                 "full_name",
                                 "identity_number",
                                 "branch_id",
                                 "branch_name",
                                 "company_name",
                                 "email",
                                 "phone",
                                 "address",
                                 "birth_date",
                                 "sex",
                                 "blood_type",
                                 "hire_date",
                                 "contract_type",
                                 "eps",
                                 "arl",
                                 "emergency_name",
                                 "emergency_phone",
                                 "job_role_id",
                                 "job_role_name",
                                 "manual_job_title",
                                 "role_color_hex",
                                 "area_code",
                                 "area_name",
                                 "is_active",
                                 "must_change_password"};
    QVariantList values;
    // One NULL per name keeps the values parallel to the columns, as Row pairs them by position.
    for (const QString &column : columns)
        values.append(QVariant());
    Row row(columns, values);
    row.set("id", QStringLiteral("w1"));
    row.set("full_name", QStringLiteral("josé"));
    row.set("branch_id", QStringLiteral("b1"));
    row.set("branch_name", QStringLiteral("norte"));
    row.set("company_name", QStringLiteral("acme"));
    row.set("manual_job_title", QStringLiteral("pintor"));
    row.set("is_active", qint64(1));
    return row;
}

TEST(WorkerDetailsFromRow, ReadsRowsWithoutHelmetColoursAndRefusesMissingKeys)
{
    const WorkerDetails worker = WorkerDetails::fromRow(workerRow());
    EXPECT_EQ(worker.fullName, QStringLiteral("JOSÉ"));
    // A NULL identity number reads as empty text.
    EXPECT_EQ(worker.identityNumber, QStringLiteral(""));
    // job_role_name is NULL in this row, so the name comes from manual_job_title, upper-cased.
    EXPECT_EQ(worker.jobRoleName, QStringLiteral("PINTOR"));
    // The row has no such column at all, and that is accepted here, unlike the columns in the loop
    // below.
    EXPECT_TRUE(worker.roleHelmetBackgroundHex.isNull());
    EXPECT_TRUE(worker.accessLevel.isNull());
    // NULL stays distinct from false: the optional holds no value.
    EXPECT_FALSE(worker.mustChangePassword.has_value());
    EXPECT_TRUE(worker.isActive);

    // Except for id, these columns are NULL in workerRow() and load without trouble, so what
    // raises the error is the column's absence and not its missing value.
    for (const char *column : {"id", "email", "area_name", "must_change_password"}) {
        SCOPED_TRACE(column);
        Row row = workerRow();
        QStringList columns = row.columns();
        QVariantList values = row.values();
        const auto index = columns.indexOf(QString::fromLatin1(column));
        // Names and values must lose the same index, or the later values would shift under the
        // wrong columns.
        columns.removeAt(index);
        values.removeAt(index);
        EXPECT_THROW(WorkerDetails::fromRow(Row(columns, values)), TypeError);
    }
}

TEST(JobRoleFromRow, FillsDefaultsForMissingValues)
{
    // The values follow the order of the names. The colours, access level and needs_programming
    // are NULL, so the expectations on them below are the defaults.
    const Row row({"id", "branch_id", "name", "category_id", "category_name", "area_code",
                   "area_name", "parent_role_id", "parent_role_name", "description", "is_active",
                   "color_hex", "helmet_background_hex", "helmet_fill_hex", "access_level",
                   "needs_programming"},
                  {QStringLiteral("r"), QStringLiteral("b"), QStringLiteral("líder"),
                   QStringLiteral("c"), QStringLiteral("operativo"), QStringLiteral("ALMACEN"),
                   QStringLiteral("Almacén"), QVariant(), QVariant(), QVariant(), qint64(0),
                   QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
    const JobRole role = JobRole::fromRow(row);
    EXPECT_EQ(role.name, QStringLiteral("LÍDER"));
    EXPECT_EQ(role.categoryName, QStringLiteral("OPERATIVO"));
    EXPECT_EQ(role.areaName, QStringLiteral("ALMACÉN"));
    // A stored 0 is a real value and must not be replaced by a default.
    EXPECT_FALSE(role.isActive);
    EXPECT_EQ(role.colorHex, QStringLiteral("#4F86BA"));
    EXPECT_EQ(role.helmetFillHex, QStringLiteral("#FFFFFF"));
    EXPECT_EQ(role.accessLevel, QStringLiteral("LEVEL_2AA"));
    EXPECT_TRUE(role.needsProgramming);
    // A missing parent has no default and stays null.
    EXPECT_TRUE(role.parentRoleId.isNull());
}

} // namespace
