/*
 * Checks the tables for vehicle pre-operational records and for the formats assigned to assets,
 * both in a new database and in one that started with fewer columns. Tests that insert rows into a
 * new file call seedParents first, because the rows refer to a branch, user, work order and
 * vehicle by fixed ids. Upgrades are exercised by writing an old file or blank values, calling
 * reopen and reading the result back. Schemas are compared as lists of text, so the order of
 * columns counts as well as their content.
 */
#include "support/test_store.h"

#include "data/schema/schema_chain.h"
#include "schema_rows.h"

using namespace schema_rows;

namespace {

// Adds to the store fixture the parent rows that the records under test refer to.
class HseSchemaTest : public StoreTest
{
protected:
    void seedParents()
    {
        Connection &c = sql();
        // Parents go in before their children, since foreign keys are enforced: company, branch,
        // then the user, work order and vehicle of that branch. The ids are repeated as literals
        // in the SQL of the tests, so changing one here means changing it there.
        insertCompany(c, QStringLiteral("c1"));
        insertBranch(c, QStringLiteral("b1"), QStringLiteral("c1"));
        insertUser(c, QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("c1"));
        insertWorkOrder(c, QStringLiteral("w1"), QStringLiteral("b1"));
        insertCatalogItem(c, QStringLiteral("v1"), QStringLiteral("b1"), QStringLiteral("VEHICLE"),
                          QStringLiteral("ABC123"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    }
};

// The columns of the earliest table, in the text form that describeColumns returns: name, type,
// then NOT NULL, DEFAULT and PK where they apply. The old file written further down declares the
// same eleven.
const QStringList kBaseColumns = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("work_order_id TEXT NOT NULL"),
    QStringLiteral("vehicle_id TEXT NOT NULL"),
    QStringLiteral("driver_id TEXT NOT NULL"),
    QStringLiteral("day_date TEXT NOT NULL"),
    QStringLiteral("vehicle_label TEXT NOT NULL"),
    QStringLiteral("checks_json TEXT NOT NULL"),
    QStringLiteral("odometer REAL"),
    QStringLiteral("notes TEXT"),
    QStringLiteral("result TEXT NOT NULL"),
    QStringLiteral("created_at TEXT NOT NULL"),
};

// Appends the nineteen later columns to the eleven base ones. The new file and the upgraded file
// are both held to this one list, so a new column belongs at the end, where an upgrade can put it.
QStringList preoperationalColumns()
{
    QStringList columns = kBaseColumns;
    // The later NOT NULL columns have a default because SQLite adds such a column to an existing
    // table only with a non-null default; the rest are nullable.
    columns << QStringLiteral("template_code TEXT") << QStringLiteral("location_snapshot TEXT")
            << QStringLiteral("work_order_number_snapshot TEXT")
            << QStringLiteral("odometer_initial REAL") << QStringLiteral("odometer_final REAL")
            << QStringLiteral("signature_json TEXT")
            << QStringLiteral("findings_json TEXT NOT NULL DEFAULT '[]'")
            << QStringLiteral("updated_at TEXT")
            << QStringLiteral("status TEXT NOT NULL DEFAULT 'CLOSED'")
            << QStringLiteral("closed_at TEXT") << QStringLiteral("closed_by TEXT")
            << QStringLiteral("deleted_at TEXT") << QStringLiteral("deleted_by TEXT")
            << QStringLiteral("hse_signature_json TEXT") << QStringLiteral("hse_signed_at TEXT")
            << QStringLiteral("hse_signed_by TEXT") << QStringLiteral("hse_signed_name TEXT")
            << QStringLiteral("hse_signed_role TEXT")
            << QStringLiteral("hse_notes_json TEXT NOT NULL DEFAULT '[]'");
    return columns;
}

const QStringList kAssignments = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("branch_id TEXT NOT NULL"),
    QStringLiteral("asset_id TEXT NOT NULL"),
    QStringLiteral("asset_type TEXT NOT NULL"),
    QStringLiteral("preoperational_type TEXT NOT NULL"),
    QStringLiteral("is_active INTEGER NOT NULL DEFAULT 1"),
    QStringLiteral("created_at TEXT NOT NULL"),
    QStringLiteral("created_by TEXT NOT NULL"),
    QStringLiteral("updated_at TEXT NOT NULL"),
    QStringLiteral("updated_by TEXT NOT NULL"),
};

// The tables whose schema must stay the same when the steps run again.
const QStringList kHseTables = {QStringLiteral("vehicle_preoperationals"),
                                QStringLiteral("asset_preoperational_assignments")};

TEST_F(HseSchemaTest, NewFileHasColumnsAndIndexes)
{
    EXPECT_EQ(describeColumns(sql(), QStringLiteral("vehicle_preoperationals")),
              preoperationalColumns());
    EXPECT_EQ(describeColumns(sql(), QStringLiteral("asset_preoperational_assignments")),
              kAssignments);

    // One expected index: its name, the table it must belong to and its columns in key order.
    struct IndexCase
    {
        QString index;
        QString table;
        QStringList columns;
    };
    const QList<IndexCase> cases = {
        {QStringLiteral("idx_asset_preop_branch"),
         QStringLiteral("asset_preoperational_assignments"),
         {QStringLiteral("branch_id"), QStringLiteral("asset_type"), QStringLiteral("is_active")}},
        {QStringLiteral("idx_asset_preop_asset"),
         QStringLiteral("asset_preoperational_assignments"),
         {QStringLiteral("asset_id"), QStringLiteral("is_active")}},
        {QStringLiteral("idx_vehicle_preops_status"),
         QStringLiteral("vehicle_preoperationals"),
         {QStringLiteral("vehicle_id"), QStringLiteral("day_date"), QStringLiteral("status"),
          QStringLiteral("deleted_at")}},
    };
    // Column order matters here, because SQLite searches an index from its leading columns; the
    // same names in another order would fail.
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.index.toStdString());
        EXPECT_EQ(indexTable(sql(), c.index), c.table);
        EXPECT_EQ(indexColumns(sql(), c.index), c.columns);
    }
}

// Tries four inserts that differ in asset or format to show which combinations the table takes.
TEST_F(HseSchemaTest, OneAssociationPerAssetAndFormat)
{
    seedParents();
    Connection &c = sql();
    // The placeholders are id, asset and format. is_active is left out so that the column default
    // applies.
    const QString insert = QStringLiteral(
        "INSERT INTO asset_preoperational_assignments (id, branch_id, asset_id, asset_type, "
        "preoperational_type, created_at, created_by, updated_at, updated_by) VALUES (?, 'b1', ?, "
        "'VEHICLE', ?, '2026-01-01T00:00:00.000Z', 'u1', '2026-01-01T00:00:00.000Z', 'u1')");
    c.execute(insert,
              {QStringLiteral("a1"), QStringLiteral("v1"), QStringLiteral("VEHICLE_WEEKLY_V1")});
    // No WHERE is needed while the table holds this single row.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT is_active FROM asset_preoperational_assignments"))
                  .toLongLong(),
              1);

    // The id is new, so the refusal must come from the asset and format pair and not from the
    // primary key. FAIL returns from the test without throwing, so the catch below does not
    // swallow it.
    try {
        c.execute(insert, {QStringLiteral("a2"), QStringLiteral("v1"),
                           QStringLiteral("VEHICLE_WEEKLY_V1")});
        FAIL() << "a second association of one asset and format was stored";
    } catch (const SqlError &error) {
        // Looking for the constraint kind in the message keeps an unrelated SQL error from passing
        // as the expected refusal.
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE"))) << error.what();
    }
    // The format is the same as before but the asset does not exist, so the uniqueness rule is met
    // and the reference to the asset is what fails.
    try {
        c.execute(insert, {QStringLiteral("a3"), QStringLiteral("no-such-asset"),
                           QStringLiteral("VEHICLE_WEEKLY_V1")});
        FAIL() << "an association of an unknown asset was stored";
    } catch (const SqlError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("FOREIGN KEY"))) << error.what();
    }
    // The same asset with another format is accepted, which shows that the asset alone is not
    // unique.
    EXPECT_NO_THROW(
        c.execute(insert, {QStringLiteral("a4"), QStringLiteral("v1"), QStringLiteral("OTRO")}));
}

// A file whose pre-operational table still has only its first columns: the
// start appends the later ones in order and marks the old rows as legacy,
// closed records, once.
TEST_F(HseSchemaTest, EarlierFileRowsBecomeClosedLegacyRecords)
{
    // The table has to be created before the row is inserted. The row gives just the early
    // columns, so what the later ones hold after the start comes from the upgrade.
    writeOldFile(
        dataDir(),
        {
            QStringLiteral(R"(CREATE TABLE vehicle_preoperationals (
            id TEXT PRIMARY KEY,
            work_order_id TEXT NOT NULL REFERENCES work_orders(id) ON DELETE CASCADE,
            vehicle_id TEXT NOT NULL, driver_id TEXT NOT NULL, day_date TEXT NOT NULL,
            vehicle_label TEXT NOT NULL, checks_json TEXT NOT NULL, odometer REAL, notes TEXT,
            result TEXT NOT NULL, created_at TEXT NOT NULL))"),
            QStringLiteral(
                "INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, driver_id, "
                "day_date, vehicle_label, checks_json, odometer, result, created_at) VALUES "
                "('p1', 'w1', 'v1', 'u1', '2025-05-01', 'ABC123', '{\"brakes\":\"OK\"}', 1200.5, "
                "'NO_FINDINGS', '2025-05-01T12:00:00.000000Z')"),
        });
    reopen();
    Connection &c = sql();
    // The upgraded table must match a new one in column order too.
    EXPECT_EQ(describeColumns(c, QStringLiteral("vehicle_preoperationals")),
              preoperationalColumns());

    const Row row =
        c.queryOne(QStringLiteral("SELECT * FROM vehicle_preoperationals WHERE id = 'p1'"));
    EXPECT_EQ(row.text(QStringLiteral("template_code")), QStringLiteral("LEGACY"));
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("CLOSED"));
    // The old row had no updated_at, so it takes the row's own created_at and not the time of the
    // start.
    EXPECT_EQ(row.text(QStringLiteral("updated_at")),
              QStringLiteral("2025-05-01T12:00:00.000000Z"));
    EXPECT_EQ(row.text(QStringLiteral("findings_json")), QStringLiteral("[]"));
    EXPECT_EQ(row.text(QStringLiteral("hse_notes_json")), QStringLiteral("[]"));
    // The old reading stays in its column and is not copied to odometer_final. Comparing doubles
    // exactly works because 1200.5 has an exact binary form.
    EXPECT_EQ(row.value(QStringLiteral("odometer")).toDouble(), 1200.5);
    EXPECT_TRUE(row.isNull(QStringLiteral("odometer_final")));
    EXPECT_TRUE(row.isNull(QStringLiteral("hse_signature_json")));

    // The rows are copied out as text before the second start. Equal text afterwards shows that
    // the filling does not alter an already upgraded row.
    const QStringList afterFirst = tableRows(c, QStringLiteral("vehicle_preoperationals"));
    reopen();
    EXPECT_EQ(tableRows(sql(), QStringLiteral("vehicle_preoperationals")), afterFirst);
}

// Blank stamps, template codes and statuses are filled at every start; values
// already present are never touched.
TEST_F(HseSchemaTest, StartFillsOnlyBlankValues)
{
    seedParents();
    struct FixCase
    {
        QString id;
        // These two are QVariant so that a case can store SQL NULL as well as text.
        QVariant updatedAt;
        QVariant templateCode;
        // The status column is NOT NULL, so a blank status is stored as text and not as NULL.
        QString status;
        QString expectedUpdatedAt; // "created" stands for the row's created_at
        QString expectedTemplate;
        QString expectedStatus;
    };
    const QString created = QStringLiteral("2026-04-01T08:00:00.000000Z");
    const QString stamp = QStringLiteral("2026-04-02T09:00:00.000000Z");
    const QString weekly = QStringLiteral("VEHICLE_WEEKLY_V1");
    const QString legacy = QStringLiteral("LEGACY");
    const QString closed = QStringLiteral("CLOSED");
    // In x2 a stamp of two spaces is replaced by created while OPEN and the weekly code stay. In
    // x3 the stamp stays, and the blank template and status become LEGACY and CLOSED. x4 has
    // nothing blank and must come back unchanged.
    const QList<FixCase> cases = {
        {QStringLiteral("x1"), QVariant(), QVariant(), QStringLiteral(""), created, legacy, closed},
        {QStringLiteral("x2"), QStringLiteral("  "), weekly, QStringLiteral("OPEN"), created,
         weekly, QStringLiteral("OPEN")},
        {QStringLiteral("x3"), stamp, QStringLiteral(" "), QStringLiteral("   "), stamp, legacy,
         closed},
        {QStringLiteral("x4"), stamp, weekly, closed, stamp, weekly, closed},
    };
    for (const FixCase &f : cases) {
        // The rows share one created_at that differs from the given stamp, so the result shows
        // which of the two ended up in updated_at.
        sql().execute(
            QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                           "driver_id, day_date, vehicle_label, checks_json, result, created_at, "
                           "updated_at, template_code, status) VALUES (?, 'w1', 'v1', 'u1', "
                           "'2026-04-01', 'ABC123', '{}', 'NO_FINDINGS', ?, ?, ?, ?)"),
            {f.id, created, f.updatedAt, f.templateCode, f.status});
    }

    // The blanks are stored as given; it is the start that fills them, so the reopen must come
    // between writing and checking.
    reopen();
    for (const FixCase &f : cases) {
        SCOPED_TRACE(f.id.toStdString());
        const Row row = sql().queryOne(QStringLiteral("SELECT updated_at, template_code, status "
                                                      "FROM vehicle_preoperationals WHERE id = ?"),
                                       {f.id});
        EXPECT_EQ(row.text(QStringLiteral("updated_at")), f.expectedUpdatedAt);
        EXPECT_EQ(row.text(QStringLiteral("template_code")), f.expectedTemplate);
        EXPECT_EQ(row.text(QStringLiteral("status")), f.expectedStatus);
    }
}

// Relies on the cascade from work_orders: the test deletes just the order, and the record that
// names it must go too.
TEST_F(HseSchemaTest, DeletingTheWorkOrderRemovesItsRecords)
{
    seedParents();
    // Leaving out the later columns also shows that a record can be stored with the early ones
    // alone.
    sql().execute(
        QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                       "driver_id, day_date, vehicle_label, checks_json, result, created_at) "
                       "VALUES ('p1', 'w1', 'v1', 'u1', '2026-04-01', 'ABC123', '{}', "
                       "'NO_FINDINGS', '2026-04-01T08:00:00.000Z')"));
    sql().execute(QStringLiteral("DELETE FROM work_orders WHERE id = 'w1'"));
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM vehicle_preoperationals")).toLongLong(),
        0);
}

TEST_F(HseSchemaTest, SecondStartChangesNoTable)
{
    const QStringList before = schemaSnapshot(sql(), kHseTables);
    // Without this check, two empty snapshots would compare equal and the test would pass without
    // having looked at a table.
    ASSERT_FALSE(before.isEmpty());
    reopen();
    EXPECT_EQ(schemaSnapshot(sql(), kHseTables), before);
    // Calls the steps directly on the open store, so the result does not depend on what a start
    // chooses to run. The braced list needs the functions to have one common type.
    for (auto step :
         {schema::createBuild74Schema, schema::createBuild77Schema, schema::createBuild80Schema})
        step(store());
    EXPECT_EQ(schemaSnapshot(sql(), kHseTables), before);
}

} // namespace
