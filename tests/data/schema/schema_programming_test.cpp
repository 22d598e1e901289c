/*
 * Checks the tables for daily programmes, their entries, branch work weeks and extraordinary
 * groups. Expected columns are kept as lists of text in stored order and compared with what
 * describeColumns reads from the database. The tests cover a new file, the constraints and
 * defaults met by real inserts, an old file upgraded by reopen, and a repeated start. New and
 * upgraded group tables hold the same columns in different orders, so the two cases use separate
 * expected lists.
 */
#include "support/test_store.h"

#include "data/schema/schema_chain.h"
#include "schema_rows.h"

using namespace schema_rows;

namespace {

// Adds nothing to the store fixture; it gives these tests a suite name of their own.
class ProgrammingSchemaTest : public StoreTest
{
};

// Pairs a table with its expected columns so that one loop can check several tables.
struct TableColumns
{
    QString table;
    QStringList columns;
};

// The last two columns are the ones an earlier file lacks. They stand at the end, so an upgrade
// that appends them reaches the same order and this list serves both cases.
const QStringList kDailyPrograms = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("branch_id TEXT NOT NULL"),
    QStringLiteral("program_date TEXT NOT NULL"),
    QStringLiteral("status TEXT NOT NULL DEFAULT 'DRAFT'"),
    QStringLiteral("created_by TEXT NOT NULL"),
    QStringLiteral("created_by_name TEXT NOT NULL"),
    QStringLiteral("created_at TEXT NOT NULL"),
    QStringLiteral("submitted_at TEXT"),
    QStringLiteral("approved_by TEXT"),
    QStringLiteral("approved_by_name TEXT"),
    QStringLiteral("approved_at TEXT"),
    QStringLiteral("updated_at TEXT"),
    QStringLiteral("program_mode TEXT NOT NULL DEFAULT 'NORMAL'"),
    QStringLiteral("copied_from_program_id TEXT"),
};

// extraordinary_group_id comes last for the same reason: the old table ends with
// vehicle_driver_user_id and gets this column appended.
const QStringList kDailyProgramEntries = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("program_id TEXT NOT NULL"),
    QStringLiteral("work_order_id TEXT NOT NULL"),
    QStringLiteral("user_id TEXT NOT NULL"),
    QStringLiteral("crew_type TEXT NOT NULL DEFAULT 'PRIMARY'"),
    QStringLiteral("crew_name TEXT NOT NULL DEFAULT 'CUADRILLA PRINCIPAL'"),
    QStringLiteral("created_at TEXT NOT NULL"),
    QStringLiteral("vehicle_item_id TEXT"),
    QStringLiteral("vehicle_driver_user_id TEXT"),
    QStringLiteral("extraordinary_group_id TEXT"),
};

// Two columns carry PK because the key is the pair of branch and weekday. Both also show NOT NULL,
// which SQLite reports only where it is declared.
const QStringList kBranchWorkSchedules = {
    QStringLiteral("branch_id TEXT NOT NULL PK"),
    QStringLiteral("weekday INTEGER NOT NULL PK"),
    QStringLiteral("is_working INTEGER NOT NULL DEFAULT 1"),
    QStringLiteral("start_time TEXT"),
    QStringLiteral("end_time TEXT"),
    QStringLiteral("break_start TEXT"),
    QStringLiteral("break_end TEXT"),
    QStringLiteral("updated_at TEXT NOT NULL"),
    QStringLiteral("updated_by TEXT NOT NULL"),
};

// Before the member list: a group table as the first release of the groups wrote it.
const QStringList kGroupsWithoutMembers = {
    QStringLiteral("id TEXT PK"),
    QStringLiteral("program_id TEXT NOT NULL"),
    QStringLiteral("work_order_id TEXT NOT NULL"),
    QStringLiteral("name TEXT NOT NULL"),
    QStringLiteral("reason TEXT NOT NULL"),
    QStringLiteral("start_time TEXT"),
    QStringLiteral("end_time TEXT"),
    QStringLiteral("vehicle_item_id TEXT"),
    QStringLiteral("leader_user_id TEXT"),
    QStringLiteral("driver_user_id TEXT"),
};

// In a new file the member list is the 11th of 17 columns, right after driver_user_id. In an
// upgraded file it is the 17th, so this list does not fit there, and code that reads the table by
// column position would get different values in the two.
QStringList groupColumnsOfNewFile()
{
    QStringList columns = kGroupsWithoutMembers;
    columns << QStringLiteral("member_user_ids_json TEXT NOT NULL DEFAULT '[]'")
            << QStringLiteral("notes TEXT")
            << QStringLiteral("status TEXT NOT NULL DEFAULT 'ACTIVE'")
            << QStringLiteral("created_at TEXT NOT NULL")
            << QStringLiteral("created_by TEXT NOT NULL")
            << QStringLiteral("updated_at TEXT NOT NULL") << QStringLiteral("completed_at TEXT");
    return columns;
}

// daily_program_absences has no column list in these tests; it is covered through the schema
// snapshots alone.
const QStringList kProgrammingTables = {
    QStringLiteral("daily_programs"),
    QStringLiteral("daily_program_entries"),
    QStringLiteral("daily_program_absences"),
    QStringLiteral("branch_work_schedules"),
    QStringLiteral("extraordinary_program_groups"),
};

TEST_F(ProgrammingSchemaTest, NewFileHasColumnsInStoredOrder)
{
    // Each list is compared whole, so an extra, missing or moved column fails the case.
    const QList<TableColumns> cases = {
        {QStringLiteral("daily_programs"), kDailyPrograms},
        {QStringLiteral("daily_program_entries"), kDailyProgramEntries},
        {QStringLiteral("branch_work_schedules"), kBranchWorkSchedules},
        {QStringLiteral("extraordinary_program_groups"), groupColumnsOfNewFile()},
    };
    for (const TableColumns &c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        EXPECT_EQ(describeColumns(sql(), c.table), c.columns);
    }
}

// Checks that each index exists on the right table with the right key columns in order.
TEST_F(ProgrammingSchemaTest, IndexesCoverTheirColumns)
{
    struct IndexCase
    {
        QString index;
        QString table;
        QStringList columns;
    };
    const QList<IndexCase> cases = {
        {QStringLiteral("idx_extra_program_group_program"),
         QStringLiteral("extraordinary_program_groups"),
         {QStringLiteral("program_id"), QStringLiteral("status")}},
        {QStringLiteral("idx_extra_program_group_order"),
         QStringLiteral("extraordinary_program_groups"),
         {QStringLiteral("work_order_id")}},
        {QStringLiteral("idx_program_entry_extra_group"),
         QStringLiteral("daily_program_entries"),
         {QStringLiteral("extraordinary_group_id")}},
    };
    // The trace names the index, since the two checks in the loop would otherwise not tell which
    // case failed.
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.index.toStdString());
        EXPECT_EQ(indexTable(sql(), c.index), c.table);
        EXPECT_EQ(indexColumns(sql(), c.index), c.columns);
    }
}

// Shows that the key is the pair and not one of its columns, and that a row needs an existing
// branch.
TEST_F(ProgrammingSchemaTest, WorkWeekHasOneRowPerBranchAndWeekday)
{
    Connection &c = sql();
    insertCompany(c, QStringLiteral("c1"));
    insertBranch(c, QStringLiteral("b1"), QStringLiteral("c1"));
    // Only branch and weekday vary. is_working is omitted so that its default of 1 can be read
    // back below.
    const QString insert = QStringLiteral(
        "INSERT INTO branch_work_schedules (branch_id, weekday, updated_at, updated_by) "
        "VALUES (?, ?, '2026-01-01T00:00:00.000Z', 'test')");

    c.execute(insert, {QStringLiteral("b1"), 1});
    // A second weekday for the same branch must be accepted, so the branch alone is not the key.
    c.execute(insert, {QStringLiteral("b1"), 2});
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT is_working FROM branch_work_schedules "
                                      "WHERE branch_id = 'b1' AND weekday = 1"))
                  .toLongLong(),
              1);

    // Repeats the pair of b1 and weekday 1. SQLite reports a broken primary key of this kind as a
    // UNIQUE constraint failure, hence the word looked for in the message.
    try {
        c.execute(insert, {QStringLiteral("b1"), 1});
        FAIL() << "a second row for one weekday was stored";
    } catch (const SqlError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE"))) << error.what();
    }
    // Weekday 1 is already used by b1, but the pair with this branch is new, so what fails is the
    // reference to the branch.
    try {
        c.execute(insert, {QStringLiteral("no-such-branch"), 1});
        FAIL() << "a row of an unknown branch was stored";
    } catch (const SqlError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("FOREIGN KEY"))) << error.what();
    }
    // The two accepted rows remain and the refused inserts left nothing behind.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM branch_work_schedules")).toLongLong(),
              2);
}

// Covers what an insert may leave out and what it may not: the member list, status and mode have
// defaults, while the programme must exist.
TEST_F(ProgrammingSchemaTest, GroupsTakeDefaultsAndNeedTheirProgramme)
{
    Connection &c = sql();
    insertCompany(c, QStringLiteral("c1"));
    insertBranch(c, QStringLiteral("b1"), QStringLiteral("c1"));
    insertWorkOrder(c, QStringLiteral("w1"), QStringLiteral("b1"));
    // The programme has to be stored before a group can refer to it. program_mode is left out here
    // and its default is checked further down.
    c.execute(
        QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, created_by, "
                       "created_by_name, created_at) VALUES ('p1', 'b1', '2026-03-02', 'test', "
                       "'PRUEBA', '2026-03-01T00:00:00.000Z')"));
    // Only the group id and the programme id vary, so the second insert differs from the first in
    // nothing else.
    const QString insertGroup = QStringLiteral(
        "INSERT INTO extraordinary_program_groups (id, program_id, work_order_id, name, reason, "
        "created_at, created_by, updated_at) VALUES (?, ?, 'w1', 'PROGRAMACIÓN EXTRAORDINARIA', "
        "'EMERGENCIA', '2026-03-01T00:00:00.000Z', 'test', '2026-03-01T00:00:00.000Z')");

    c.execute(insertGroup, {QStringLiteral("g1"), QStringLiteral("p1")});
    // The table holds one group at this point, so the query needs no WHERE.
    const Row group = c.queryOne(
        QStringLiteral("SELECT member_user_ids_json, status FROM extraordinary_program_groups"));
    EXPECT_EQ(group.text(QStringLiteral("member_user_ids_json")), QStringLiteral("[]"));
    EXPECT_EQ(group.text(QStringLiteral("status")), QStringLiteral("ACTIVE"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT program_mode FROM daily_programs WHERE id = 'p1'"))
                  .toString(),
              QStringLiteral("NORMAL"));

    // The id g2 is new and the work order exists, which leaves the unknown programme as the reason
    // for the refusal. Only the exception type is checked here, not its message.
    EXPECT_THROW(c.execute(insertGroup, {QStringLiteral("g2"), QStringLiteral("no-such-program")}),
                 SqlError);
    EXPECT_EQ(
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM extraordinary_program_groups")).toLongLong(),
        1);
}

// A file of an earlier release: programmes without mode or copy source, and a
// group table written before the member list existed.
TEST_F(ProgrammingSchemaTest, EarlierFileGetsTheNewColumnsAppended)
{
    // The statements create the referenced daily_programs table first and insert the rows last,
    // the programme p1 before the group g1 that names it. The old tables lack program_mode,
    // copied_from_program_id, extraordinary_group_id and member_user_ids_json.
    writeOldFile(
        dataDir(),
        {
            QStringLiteral(R"(CREATE TABLE daily_programs (
            id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
            program_date TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'DRAFT',
            created_by TEXT NOT NULL, created_by_name TEXT NOT NULL, created_at TEXT NOT NULL,
            submitted_at TEXT, approved_by TEXT, approved_by_name TEXT, approved_at TEXT,
            updated_at TEXT, UNIQUE (branch_id, program_date)))"),
            QStringLiteral(R"(CREATE TABLE daily_program_entries (
            id TEXT PRIMARY KEY, program_id TEXT NOT NULL REFERENCES daily_programs(id),
            work_order_id TEXT NOT NULL REFERENCES work_orders(id),
            user_id TEXT NOT NULL REFERENCES users(id),
            crew_type TEXT NOT NULL DEFAULT 'PRIMARY',
            crew_name TEXT NOT NULL DEFAULT 'CUADRILLA PRINCIPAL', created_at TEXT NOT NULL,
            vehicle_item_id TEXT, vehicle_driver_user_id TEXT,
            UNIQUE (program_id, work_order_id, user_id, crew_name)))"),
            QStringLiteral(R"(CREATE TABLE extraordinary_program_groups (
            id TEXT PRIMARY KEY, program_id TEXT NOT NULL REFERENCES daily_programs(id),
            work_order_id TEXT NOT NULL REFERENCES work_orders(id), name TEXT NOT NULL,
            reason TEXT NOT NULL, start_time TEXT, end_time TEXT,
            vehicle_item_id TEXT REFERENCES warehouse_catalog_items(id),
            leader_user_id TEXT REFERENCES users(id), driver_user_id TEXT REFERENCES users(id),
            notes TEXT, status TEXT NOT NULL DEFAULT 'ACTIVE', created_at TEXT NOT NULL,
            created_by TEXT NOT NULL, updated_at TEXT NOT NULL, completed_at TEXT))"),
            QStringLiteral(
                "INSERT INTO daily_programs (id, branch_id, program_date, status, created_by, "
                "created_by_name, created_at, updated_at) VALUES ('p1', 'b1', '2026-03-02', "
                "'PUBLISHED', 'u1', 'PERSONA', '2026-03-01T00:00:00.000Z', "
                "'2026-03-01T00:00:00.000Z')"),
            QStringLiteral(
                "INSERT INTO extraordinary_program_groups (id, program_id, work_order_id, name, "
                "reason, status, created_at, created_by, updated_at) VALUES ('g1', 'p1', 'w1', "
                "'APOYO NOCTURNO', 'APOYO', 'FINISHED', '2026-03-01T00:00:00.000Z', 'u1', "
                "'2026-03-01T00:00:00.000Z')"),
        });
    // Reopening runs the schema steps on the old file; what follows reads their result.
    reopen();
    Connection &c = sql();

    EXPECT_EQ(describeColumns(c, QStringLiteral("daily_programs")), kDailyPrograms);
    EXPECT_EQ(describeColumns(c, QStringLiteral("daily_program_entries")), kDailyProgramEntries);
    // Builds the order of an upgraded file: the ten leading columns, the six that followed them in
    // the old table, then the member list at the end, where SQLite puts an added column.
    QStringList groupColumns = kGroupsWithoutMembers;
    groupColumns << QStringLiteral("notes TEXT")
                 << QStringLiteral("status TEXT NOT NULL DEFAULT 'ACTIVE'")
                 << QStringLiteral("created_at TEXT NOT NULL")
                 << QStringLiteral("created_by TEXT NOT NULL")
                 << QStringLiteral("updated_at TEXT NOT NULL")
                 << QStringLiteral("completed_at TEXT")
                 << QStringLiteral("member_user_ids_json TEXT NOT NULL DEFAULT '[]'");
    EXPECT_EQ(describeColumns(c, QStringLiteral("extraordinary_program_groups")), groupColumns);
    // The index can be created only once the column has been added, because the old entries table
    // has no such column. Finding it here shows that both were done in that order.
    EXPECT_EQ(indexColumns(c, QStringLiteral("idx_program_entry_extra_group")),
              QStringList{QStringLiteral("extraordinary_group_id")});

    // The stored status PUBLISHED differs from the default DRAFT, so a row that was rebuilt with
    // defaults would be noticed.
    const Row program = c.queryOne(QStringLiteral(
        "SELECT status, program_mode, copied_from_program_id FROM daily_programs WHERE id = 'p1'"));
    EXPECT_EQ(program.text(QStringLiteral("status")), QStringLiteral("PUBLISHED"));
    EXPECT_EQ(program.text(QStringLiteral("program_mode")), QStringLiteral("NORMAL"));
    // This column has no default, so rows from before it existed read as NULL.
    EXPECT_TRUE(program.isNull(QStringLiteral("copied_from_program_id")));
    const Row group = c.queryOne(QStringLiteral("SELECT name, status, member_user_ids_json FROM "
                                                "extraordinary_program_groups WHERE id = 'g1'"));
    EXPECT_EQ(group.text(QStringLiteral("name")), QStringLiteral("APOYO NOCTURNO"));
    // FINISHED is likewise not the default. The upgrade must keep it while giving the new member
    // list its default of [].
    EXPECT_EQ(group.text(QStringLiteral("status")), QStringLiteral("FINISHED"));
    EXPECT_EQ(group.text(QStringLiteral("member_user_ids_json")), QStringLiteral("[]"));
}

// Compares both the schema and the stored rows across a restart, then the schema again after
// running one step by hand.
TEST_F(ProgrammingSchemaTest, SecondStartChangesNothing)
{
    Connection &before = sql();
    insertCompany(before, QStringLiteral("c1"));
    insertBranch(before, QStringLiteral("b1"), QStringLiteral("c1"));
    // MIXED and p0 are values that no default would produce, so a start that reset them would
    // change the row text. No programme p0 is stored, so this insert also needs
    // copied_from_program_id to be free of an enforced reference.
    before.execute(QStringLiteral(
        "INSERT INTO daily_programs (id, branch_id, program_date, created_by, created_by_name, "
        "created_at, updated_at, program_mode, copied_from_program_id) VALUES ('p1', 'b1', "
        "'2026-03-02', 'test', 'PRUEBA', '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z', "
        "'MIXED', 'p0')"));
    // Both snapshots are plain lists of text taken before the reopen, so they do not depend on the
    // connection that produced them.
    const QStringList schemaBefore = schemaSnapshot(before, kProgrammingTables);
    const QStringList rowsBefore = tableRows(before, QStringLiteral("daily_programs"));

    reopen();
    // After the reopen the connection is asked for again through sql() instead of using the
    // earlier reference.
    EXPECT_EQ(schemaSnapshot(sql(), kProgrammingTables), schemaBefore);
    EXPECT_EQ(tableRows(sql(), QStringLiteral("daily_programs")), rowsBefore);
    // The step itself is safe to repeat on an open store.
    schema::createBuild62Schema(store());
    // The rows are not compared a second time; after the direct call it is the schema that is
    // checked.
    EXPECT_EQ(schemaSnapshot(sql(), kProgrammingTables), schemaBefore);
}

} // namespace
