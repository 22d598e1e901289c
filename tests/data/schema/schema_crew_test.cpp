/*
 * Checks the crew-related part of the database schema and the repairs that the program makes to
 * stored data each time it starts. Some tests compare tables, columns and indexes with written-out
 * lists; others insert rows and check that the unique indexes accept or refuse them. The start-up
 * tests share one pattern: set up rows as an earlier release could have left them, call reopen()
 * to run the start again, then read the rows back. Rows must therefore be in place before
 * reopen(), and anything to be compared across the start has to be read before it.
 */
#include "data/schema/schema_fixture.h"

#include <QRegularExpression>

namespace {

// Adds nothing to SchemaTest, whose helpers the tests call directly; the separate type gives these
// tests their own suite name. The tests reuse ids such as b1, t1 and c1, so each of them has to
// begin on a database without those rows.
class CrewSchemaTest : public SchemaTest
{
};

// Stands for the third field of an expected column, the NOT NULL flag. The short name keeps the
// long tables below readable; a column that leaves the field out, or gives false, is expected to
// be nullable.
constexpr bool NN = true;

// Column order is part of what is checked, so the lists follow the order in the tables and not the
// alphabet. A column added to an existing table with ALTER TABLE lands at the end, which is why a
// new entry normally belongs at the end of its list.
TEST_F(CrewSchemaTest, TablesKeepTheirColumnsInOrder)
{
    struct TableCase
    {
        const char *table;
        // Holds the complete column list of the table in table order, unlike the partial runs used
        // in the next test.
        std::vector<ExpectedColumn> columns;
    };
    // The fields of a column are name, type, NOT NULL, default and key position; those left out
    // mean nullable, no default and not in the key. Defaults are written as SQL text, so a string
    // keeps its inner quotes: status has "'ACTIVE'" while is_active has plain "1". The id rows say
    // false although they are the primary key, because SQLite does not make a TEXT primary key NOT
    // NULL by itself.
    const std::vector<TableCase> cases = {
        {"crew_types",
         {{"id", "TEXT", false, nullptr, 1},
          {"branch_id", "TEXT", NN},
          {"name", "TEXT", NN},
          {"includes_hse", "INTEGER", NN, "0"},
          {"is_active", "INTEGER", NN, "1"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"updated_at", "TEXT", NN},
          {"updated_by", "TEXT", NN},
          {"deleted_at", "TEXT"}}},
        {"crew_type_slots",
         {{"id", "TEXT", false, nullptr, 1},
          {"crew_type_id", "TEXT", NN},
          {"kind", "TEXT", NN},
          {"job_role_id", "TEXT"},
          {"quantity", "INTEGER", NN, "1"},
          {"created_at", "TEXT", NN}}},
        {"crews",
         {{"id", "TEXT", false, nullptr, 1},
          {"branch_id", "TEXT", NN},
          {"crew_type_id", "TEXT", NN},
          {"name", "TEXT", NN},
          {"status", "TEXT", NN, "'ACTIVE'"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"updated_at", "TEXT", NN},
          {"updated_by", "TEXT", NN},
          {"archived_at", "TEXT"},
          {"vehicle_item_id", "TEXT"},
          {"driver_user_id", "TEXT"}}},
        {"crew_memberships",
         {{"id", "TEXT", false, nullptr, 1},
          {"crew_id", "TEXT", NN},
          {"user_id", "TEXT", NN},
          {"role_kind", "TEXT", NN},
          {"slot_job_role_id", "TEXT"},
          {"effective_from", "TEXT", NN},
          {"effective_until", "TEXT"},
          {"changed_by", "TEXT", NN},
          {"change_reason", "TEXT"},
          {"created_at", "TEXT", NN}}},
        {"scheduled_crew_changes",
         {{"id", "TEXT", false, nullptr, 1},
          {"crew_id", "TEXT", NN},
          {"action", "TEXT", NN},
          {"current_user_id", "TEXT"},
          {"proposed_user_id", "TEXT"},
          {"role_kind", "TEXT"},
          {"effective_date", "TEXT", NN},
          {"reason", "TEXT"},
          {"status", "TEXT", NN, "'PENDING'"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"applied_at", "TEXT"},
          {"expected_source_crew_id", "TEXT"}}},
        {"system_notifications",
         {{"id", "TEXT", false, nullptr, 1},
          {"user_id", "TEXT", NN},
          {"type", "TEXT", NN},
          {"title", "TEXT", NN},
          {"body", "TEXT", NN},
          {"entity_type", "TEXT"},
          {"entity_id", "TEXT"},
          {"created_at", "TEXT", NN},
          {"read_at", "TEXT"},
          {"sync_status", "TEXT", NN, "'PENDING'"}}},
        {"work_order_progress_updates",
         {{"id", "TEXT", false, nullptr, 1},
          {"work_order_id", "TEXT", NN},
          {"day_date", "TEXT", NN},
          {"progress_percent", "INTEGER", NN},
          {"scope_text", "TEXT", NN},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"created_by_name", "TEXT", NN}}},
        {"crew_delegations",
         {{"id", "TEXT", false, nullptr, 1},
          {"work_order_id", "TEXT", NN},
          {"delegated_user_id", "TEXT", NN},
          {"permission_code", "TEXT", NN},
          {"effective_from", "TEXT", NN},
          {"effective_until", "TEXT"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"revoked_at", "TEXT"}}},
        {"warehouse_stock_entries",
         {{"id", "TEXT", false, nullptr, 1},
          {"catalog_item_id", "TEXT", NN},
          {"quantity", "REAL", NN},
          {"invoice_photo_path", "TEXT"},
          {"notes", "TEXT"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN}}},
        {"hse_records",
         {{"id", "TEXT", false, nullptr, 1},
          {"branch_id", "TEXT", NN},
          {"work_order_id", "TEXT"},
          {"record_type", "TEXT", NN},
          {"title", "TEXT", NN},
          {"content_json", "TEXT", NN, "'{}'"},
          {"attachment_path", "TEXT"},
          {"status", "TEXT", NN, "'DRAFT'"},
          {"scheduled_at", "TEXT"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"updated_at", "TEXT", NN},
          {"updated_by", "TEXT", NN},
          {"deleted_at", "TEXT"}}},
        {"hse_record_assignments",
         {{"id", "TEXT", false, nullptr, 1},
          {"record_id", "TEXT", NN},
          {"user_id", "TEXT", NN},
          {"status", "TEXT", NN, "'PENDING'"},
          {"score", "REAL"},
          {"response_json", "TEXT"},
          {"assigned_at", "TEXT", NN},
          {"completed_at", "TEXT"}}},
        {"personnel_activity_groups",
         {{"id", "TEXT", false, nullptr, 1},
          {"branch_id", "TEXT", NN},
          {"activity_type", "TEXT", NN},
          {"name", "TEXT", NN},
          {"work_order_id", "TEXT"},
          {"status", "TEXT", NN, "'ACTIVE'"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"updated_at", "TEXT", NN},
          {"updated_by", "TEXT", NN},
          {"archived_at", "TEXT"}}},
        {"personnel_activity_members",
         {{"id", "TEXT", false, nullptr, 1},
          {"group_id", "TEXT", NN},
          {"user_id", "TEXT", NN},
          {"assigned_at", "TEXT", NN},
          {"assigned_by", "TEXT", NN},
          {"removed_at", "TEXT"},
          {"removed_by", "TEXT"}}},
        {"inspection_routes",
         {{"id", "TEXT", false, nullptr, 1},
          {"branch_id", "TEXT", NN},
          {"work_order_id", "TEXT", NN},
          {"gas_pipeline", "TEXT", NN},
          {"frequency", "TEXT", NN},
          {"status", "TEXT", NN, "'ACTIVE'"},
          {"created_at", "TEXT", NN},
          {"created_by", "TEXT", NN},
          {"updated_at", "TEXT", NN},
          {"updated_by", "TEXT", NN},
          {"archived_at", "TEXT"}}},
        {"inspection_route_assignments",
         {{"id", "TEXT", false, nullptr, 1},
          {"route_id", "TEXT", NN},
          {"personnel_group_id", "TEXT", NN},
          {"assigned_at", "TEXT", NN},
          {"assigned_by", "TEXT", NN},
          {"updated_at", "TEXT", NN},
          {"updated_by", "TEXT", NN},
          {"removed_at", "TEXT"},
          {"removed_by", "TEXT"}}},
    };
    for (const TableCase &c : cases)
        expectColumns(QString::fromUtf8(c.table), c.columns);
}

// These tables existed before the crew tables, so only the columns that were added to them are
// listed, not the whole table. The NOT NULL ones carry a default, such as "0" for
// progress_percent, because SQLite refuses to add a NOT NULL column without a non-null default to
// a table.
TEST_F(CrewSchemaTest, ColumnsAddedToEarlierTablesFollowInOrder)
{
    expectColumnRun(QStringLiteral("work_orders"), {{"crew_id", "TEXT"},
                                                    {"progress_percent", "INTEGER", NN, "0"},
                                                    {"started_at", "TEXT"},
                                                    {"started_by", "TEXT"},
                                                    {"progress_updated_at", "TEXT"},
                                                    {"progress_updated_by", "TEXT"}});
    expectColumnRun(QStringLiteral("warehouse_catalog_items"),
                    {{"description", "TEXT"},
                     {"technical_sheet_path", "TEXT"},
                     {"safety_sheet_path", "TEXT"},
                     {"brand", "TEXT"},
                     {"serial_number", "TEXT"},
                     {"supplier", "TEXT"},
                     {"power_type", "TEXT"},
                     {"assigned_to", "TEXT"},
                     {"photo_paths_json", "TEXT", NN, "'[]'"},
                     {"group_name", "TEXT"},
                     {"entry_observations", "TEXT"}});
    expectColumnRun(QStringLiteral("users"), {{"license_categories_json", "TEXT"},
                                              {"height_roles_json", "TEXT"},
                                              {"confined_roles_json", "TEXT"}});
    // This default is also the level that a job role gets when its name matches no rule, as the
    // access level test below shows with AUXILIAR.
    expectColumnRun(QStringLiteral("job_roles"), {{"access_level", "TEXT", NN, "'LEVEL_2AA'"}});
    // Checked in a call of its own, apart from access_level, so the test does not demand that the
    // two columns stand next to each other.
    expectColumnRun(QStringLiteral("job_roles"), {{"needs_programming", "INTEGER", NN, "1"}});
    expectColumnRun(QStringLiteral("work_order_support_crews"), {{"source_crew_id", "TEXT"}});
    expectColumnRun(QStringLiteral("daily_program_entries"), {{"vehicle_driver_user_id", "TEXT"}});

    // The users' qualification columns come right after the manual job title of V11.
    const QStringList users = columnList(QStringLiteral("users"));
    // indexOf() returns -1 for a column that is not there. If both names were missing, the
    // comparison would be -1 against 0, so the check still fails instead of passing by accident.
    EXPECT_EQ(users.indexOf(QStringLiteral("license_categories_json")),
              users.indexOf(QStringLiteral("manual_job_title")) + 1);
}

TEST_F(CrewSchemaTest, IndexesExist)
{
    // Each entry gives index name, table, key columns in order, and two flags for unique and
    // partial. The entries with both flags set enforce a rule on open or active rows only, and the
    // tests that follow try those rules out with real rows. The order of the key columns counts:
    // an index on branch_id,status serves a search by branch alone, but not one by status alone.
    expectIndexes({
        {"idx_crew_type_branch", "crew_types", "branch_id,is_active", false, false},
        {"idx_crew_branch", "crews", "branch_id,status", false, false},
        {"idx_crew_member_active", "crew_memberships", "user_id,effective_until", false, false},
        {"idx_crew_member_single_active", "crew_memberships", "user_id", true, true},
        {"idx_system_notification_user", "system_notifications", "user_id,read_at,created_at",
         false, false},
        {"idx_progress_order", "work_order_progress_updates", "work_order_id,day_date,created_at",
         false, false},
        {"idx_hse_branch_type", "hse_records", "branch_id,record_type,deleted_at", false, false},
        {"idx_crew_vehicle_active", "crews", "vehicle_item_id", true, true},
        {"idx_personnel_activity_groups_branch", "personnel_activity_groups",
         "branch_id,activity_type,status", false, false},
        {"idx_personnel_activity_groups_order", "personnel_activity_groups", "work_order_id,status",
         false, false},
        {"idx_personnel_activity_members_group", "personnel_activity_members",
         "group_id,removed_at", false, false},
        {"idx_personnel_activity_member_active", "personnel_activity_members", "user_id", true,
         true},
        {"idx_inspection_routes_branch", "inspection_routes", "branch_id,status,updated_at", false,
         false},
        {"idx_inspection_routes_order", "inspection_routes", "work_order_id,status", false, false},
        {"idx_inspection_route_assignments_group", "inspection_route_assignments",
         "personnel_group_id,removed_at", false, false},
        {"idx_inspection_route_assignments_route", "inspection_route_assignments",
         "route_id,removed_at", false, false},
        {"idx_inspection_route_assignment_active", "inspection_route_assignments",
         "route_id,personnel_group_id", true, true},
    });
}

// Shows the rule behind idx_crew_member_single_active with rows: its key is user_id alone, so the
// limit is one open membership per person over all crews, not one per crew.
TEST_F(CrewSchemaTest, OnePersonHoldsOneOpenMembership)
{
    addBranch(QStringLiteral("b1"));
    addUser(QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("ANA"));
    addCrewType(QStringLiteral("t1"), QStringLiteral("b1"));
    addCrew(QStringLiteral("c1"), QStringLiteral("b1"), QStringLiteral("t1"),
            QStringLiteral("ANA"));
    // The second crew lets the clash below happen across two crews, which a key of crew and person
    // together would not catch.
    addCrew(QStringLiteral("c2"), QStringLiteral("b1"), QStringLiteral("t1"),
            QStringLiteral("ANA"));
    // No end is given, so m1 stays open in c1. It is the row that the next insert has to collide
    // with.
    addMembership(QStringLiteral("m1"), QStringLiteral("c1"), QStringLiteral("u1"),
                  QStringLiteral("WORKER"), stamp());

    // Crew c2 and person u1 are fixed in the text; the placeholders are, in order, id,
    // effective_from, effective_until and created_at. Only the third decides whether the row
    // counts as open.
    const QString insert = QStringLiteral(
        "INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, effective_from, "
        "effective_until, changed_by, created_at) VALUES (?, 'c2', 'u1', 'WORKER', ?, ?, 'test', "
        "?)");
    // An empty QVariant binds NULL, so m2 would be a second open membership of u1 beside m1 and
    // the index refuses it. The next insert differs in having an end time, which keeps it out of
    // the partial index.
    EXPECT_FALSE(accepts(insert, {QStringLiteral("m2"), stamp(), QVariant(), stamp()}));
    // A closed period of the same person in another crew is history, not a second membership.
    EXPECT_TRUE(accepts(insert, {QStringLiteral("m3"), stamp(), stamp(), stamp()}));
    // An unknown crew or person breaks the foreign keys.
    EXPECT_FALSE(
        accepts(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                               "effective_from, changed_by, created_at) "
                               "VALUES ('m4', 'nope', 'u1', 'WORKER', 'x', 'test', 'x')")));
}

// Each rule is tried with a row that takes the place, one that must be refused, and one that
// differs just enough to be accepted. The accepted third row matters as much as the refusal: it
// would fail if the index covered more rows, or fewer key columns, than it should.
TEST_F(CrewSchemaTest, PartialUniqueIndexesOfVehiclesActivitiesAndRoutes)
{
    addBranch(QStringLiteral("b1"));
    addUser(QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("ANA"));
    // The activity groups and the inspection route inserted below name this order in
    // work_order_id, so it has to exist first.
    addWorkOrder(QStringLiteral("w1"), QStringLiteral("b1"));
    // The last insert of this test expects a name clash on 'TIPO t1' in branch b1, so it relies on
    // this call creating a type with exactly that name.
    addCrewType(QStringLiteral("t1"), QStringLiteral("b1"));
    // One crew for each of the three vehicle updates. All share the name X, so crew names are not
    // required to be unique within a branch.
    for (const char *id : {"c1", "c2", "c3"})
        addCrew(QString::fromUtf8(id), QStringLiteral("b1"), QStringLiteral("t1"),
                QStringLiteral("X"));

    // A vehicle rides with one active crew at most; an archived crew may still name it.
    const QString setVehicle =
        QStringLiteral("UPDATE crews SET vehicle_item_id = 'v1', status = ? WHERE id = ?");
    // Crew c1 becomes the active holder of v1 and keeps it for the two updates that follow.
    EXPECT_TRUE(accepts(setVehicle, {QStringLiteral("ACTIVE"), QStringLiteral("c1")}));
    // Crew c2 would be the second active crew with v1. The statement sets vehicle and status
    // together, so the row is judged by its new status.
    EXPECT_FALSE(accepts(setVehicle, {QStringLiteral("ACTIVE"), QStringLiteral("c2")}));
    // The same vehicle is accepted here because the status set in the same statement takes c3 out
    // of the partial index, although c1 still holds v1.
    EXPECT_TRUE(accepts(setVehicle, {QStringLiteral("ARCHIVED"), QStringLiteral("c3")}));

    // One open personnel-activity membership per person, whatever the group.
    const QString addGroup = QStringLiteral(
        "INSERT INTO personnel_activity_groups (id, branch_id, activity_type, name, work_order_id, "
        "created_at, created_by, updated_at, updated_by) "
        "VALUES (?, 'b1', 'RECORREDOR', 'RECORREDOR', 'w1', 'x', 'test', 'x', 'test')");
    // ASSERT stops the test here if a group cannot be added. The members and route assignments
    // below refer to g1 and g2, so their refusals would otherwise have the wrong cause.
    ASSERT_TRUE(accepts(addGroup, {QStringLiteral("g1")}));
    ASSERT_TRUE(accepts(addGroup, {QStringLiteral("g2")}));
    const QString addMember = QStringLiteral(
        "INSERT INTO personnel_activity_members (id, group_id, user_id, assigned_at, assigned_by, "
        "removed_at) VALUES (?, ?, 'u1', 'x', 'test', ?)");
    // The last value is removed_at, and NULL means that the membership is open. Person u1 now has
    // an open place in g1.
    EXPECT_TRUE(accepts(addMember, {QStringLiteral("p1"), QStringLiteral("g1"), QVariant()}));
    // The group is different but the person is the same, and the key is user_id alone, so p2
    // collides with p1.
    EXPECT_FALSE(accepts(addMember, {QStringLiteral("p2"), QStringLiteral("g2"), QVariant()}));
    // Any non-null removed_at closes the membership; the index does not look at the text, so the
    // placeholder x is enough. p3 can then stand beside the open p1.
    EXPECT_TRUE(
        accepts(addMember, {QStringLiteral("p3"), QStringLiteral("g2"), QStringLiteral("x")}));

    // One open assignment of a route to a group; the same route may be open for two groups.
    ASSERT_TRUE(accepts(QStringLiteral(
        "INSERT INTO inspection_routes (id, branch_id, work_order_id, gas_pipeline, frequency, "
        "created_at, created_by, updated_at, updated_by) "
        "VALUES ('r1', 'b1', 'w1', 'GASODUCTO', 'DAILY', 'x', 'test', 'x', 'test')")));
    // removed_at is not among the columns, so it is NULL and every assignment made with this
    // statement is open. The route is always r1; only the id and the group vary.
    const QString assign = QStringLiteral(
        "INSERT INTO inspection_route_assignments (id, route_id, personnel_group_id, assigned_at, "
        "assigned_by, updated_at, updated_by) VALUES (?, 'r1', ?, 'x', 'test', 'x', 'test')");
    // The key is the pair of route and group. After r1 with g1 is taken, a second r1 with g1 is
    // refused, while r1 with g2 is a different pair and goes in.
    EXPECT_TRUE(accepts(assign, {QStringLiteral("a1"), QStringLiteral("g1")}));
    EXPECT_FALSE(accepts(assign, {QStringLiteral("a2"), QStringLiteral("g1")}));
    EXPECT_TRUE(accepts(assign, {QStringLiteral("a3"), QStringLiteral("g2")}));

    // Crew type names are unique inside a branch.
    EXPECT_FALSE(
        accepts(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                               "created_by, updated_at, updated_by) "
                               "VALUES ('t2', 'b1', 'TIPO t1', 'x', 'test', 'x', 'test')")));
}

// A file of an earlier release may hold several open memberships of one
// person; the start closes all but the newest before the unique index exists.
TEST_F(CrewSchemaTest, DuplicateOpenMembershipsAreClosedAtStart)
{
    addBranch(QStringLiteral("b1"));
    for (const char *id : {"ua", "ub", "uc"})
        addUser(QString::fromUtf8(id), QStringLiteral("b1"), QString::fromUtf8(id).toUpper());
    addCrewType(QStringLiteral("t1"), QStringLiteral("b1"));
    addCrew(QStringLiteral("c1"), QStringLiteral("b1"), QStringLiteral("t1"), QStringLiteral("X"));
    // The database already has the current schema, whose index would refuse the second open
    // membership of ua. Dropping it brings back the state of an older file; the next start has to
    // create it again, which is checked at the end.
    sql().exec(QStringLiteral("DROP INDEX idx_crew_member_single_active;"));

    // Three ordered times for the memberships below. The variable t1 is a time and has nothing to
    // do with the crew type whose id is also t1.
    const QString t1 = QStringLiteral("2025-01-01T08:00:00.000Z");
    const QString t2 = QStringLiteral("2025-02-01T08:00:00.000Z");
    const QString t3 = QStringLiteral("2025-03-01T08:00:00.000Z");
    // Person ua has three open rows at t1, t2 and t3. The newest, a3, must stay open, and a1 and
    // a2 must each end at their own time, not at the time of the row that replaces them.
    addMembership(QStringLiteral("a1"), QStringLiteral("c1"), QStringLiteral("ua"),
                  QStringLiteral("WORKER"), t1);
    // This row already has a reason of its own. The repair must close it without overwriting that
    // text.
    addMembership(QStringLiteral("a2"), QStringLiteral("c1"), QStringLiteral("ua"),
                  QStringLiteral("WORKER"), t2, QString(), QStringLiteral("TRASLADO CONFIRMADO"));
    addMembership(QStringLiteral("a3"), QStringLiteral("c1"), QStringLiteral("ua"),
                  QStringLiteral("WORKER"), t3);
    // Person ub has two open rows with the same time, so time cannot decide between them. b2 is
    // inserted before b1 and is still the one expected to stay open, which shows that the higher
    // id wins and not the later insert.
    addMembership(QStringLiteral("b2"), QStringLiteral("c1"), QStringLiteral("ub"),
                  QStringLiteral("WORKER"), t1);
    addMembership(QStringLiteral("b1"), QStringLiteral("c1"), QStringLiteral("ub"),
                  QStringLiteral("WORKER"), t1);
    // Covers two gaps at once: the empty time makes this row older than c2, so it is the one to
    // close, yet gives it no time to end at; and a reason made only of spaces has to count as no
    // reason.
    addMembership(QStringLiteral("c1"), QStringLiteral("c1"), QStringLiteral("uc"),
                  QStringLiteral("WORKER"), QStringLiteral(""), QString(), QStringLiteral("   "));
    addMembership(QStringLiteral("c2"), QStringLiteral("c1"), QStringLiteral("uc"),
                  QStringLiteral("WORKER"), t1);
    // A closed row is history and stays as it is.
    addMembership(QStringLiteral("a0"), QStringLiteral("c1"), QStringLiteral("ua"),
                  QStringLiteral("WORKER"), QStringLiteral("2024-01-01T00:00:00.000Z"),
                  QStringLiteral("2024-06-01T00:00:00.000Z"));
    // Both counts are taken after the setup and directly before the restart, so that any
    // difference found later can come only from the start itself.
    const QVariant audited = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs"));
    const QVariant queued = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue"));

    // The start has to close the duplicates first and create the unique index second. In the
    // opposite order the index creation would fail on the duplicate user_id values.
    reopen();

    struct Expected
    {
        const char *id;
        QString until; // null: still open
        QString reason;
    };
    const QString normalised = QStringLiteral("NORMALIZACIÓN BUILD 29");
    // The row c1 is left out because its end is the moment of the run and cannot be written down
    // in advance; it is checked separately after the loop. The closed row a0 keeps both its end
    // and its missing reason, so the repair must pick out open rows only.
    const std::vector<Expected> expected = {
        {"a0", QStringLiteral("2024-06-01T00:00:00.000Z"), QString()},
        {"a1", t1, normalised},
        {"a2", t2, QStringLiteral("TRASLADO CONFIRMADO")},
        {"a3", QString(), QString()},
        {"b1", t1, normalised},
        {"b2", QString(), QString()},
        {"c2", QString(), QString()},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.id);
        // Reads back exactly the two columns that the repair may write: the end of the period and
        // the reason for the change.
        const Row row = sql().queryOne(QStringLiteral("SELECT effective_until, change_reason FROM "
                                                      "crew_memberships WHERE id = ?"),
                                       {QString::fromUtf8(e.id)});
        EXPECT_EQ(row.text(QStringLiteral("effective_until")), e.until);
        EXPECT_EQ(row.text(QStringLiteral("change_reason")), e.reason);
    }
    // Without a creation time the row ends at the engine's current time.
    const Row blank = sql().queryOne(QStringLiteral(
        "SELECT effective_until, change_reason FROM crew_memberships WHERE id = 'c1'"));
    // Only the shape can be checked, for example 2025-01-01 08:00:00. With a space in place of the
    // T and no milliseconds or Z, it differs from the times that the rows above were given, so a
    // copied one would not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                    .match(blank.text(QStringLiteral("effective_until")))
                    .hasMatch())
        << blank.text(QStringLiteral("effective_until")).toStdString();
    EXPECT_EQ(blank.text(QStringLiteral("change_reason")), normalised);

    // The index dropped in the setup must be back, unique and partial as before. This also proves
    // that no duplicate open membership is left, since it could not be created otherwise.
    expectIndexes({{"idx_crew_member_single_active", "crew_memberships", "user_id", true, true}});
    // The repair is housekeeping of the local file: it must neither write an audit entry nor queue
    // the changed memberships for synchronisation.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")), audited);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), queued);
}

// Runs through three starts: one with the flag set, where nothing is derived, one without it,
// where all levels are, and one after a manual edit, which has to survive. The setting
// access_levels_build29 is what makes the derivation happen once.
TEST_F(CrewSchemaTest, AccessLevelsComeFromJobRoleNamesOnlyOnce)
{
    struct LevelCase
    {
        const char *name;
        const char *level;
    };
    // The pairs mark the limits of the name rules. Case and accents do not matter: TECNICO HSE,
    // TÉCNICO EN HSE and técnica de hse all give LEVEL_1BB. Word order does: COORDINADOR HSE gives
    // LEVEL_1B but HSE COORDINADOR only LEVEL_1, and CUADRILLA JEFE falls to LEVEL_2AA where JEFE
    // DE CUADRILLA gets LEVEL_2A. The narrower coordinator names must be tested before the general
    // one, or COORDINADOR LOGÍSTICO would end at LEVEL_1.
    const std::vector<LevelCase> cases = {
        {"COORDINADOR DE ALMACÉN", "LEVEL_1A"}, {"COORDINADOR LOGÍSTICO", "LEVEL_1A"},
        {"ALMACENISTA", "LEVEL_1AA"},           {"COORDINADOR HSE", "LEVEL_1B"},
        {"TECNICO HSE", "LEVEL_1BB"},           {"TÉCNICO EN HSE", "LEVEL_1BB"},
        {"técnica de hse", "LEVEL_1BB"},        {"COORDINADOR DE OBRA", "LEVEL_1"},
        {"HSE COORDINADOR", "LEVEL_1"},         {"JEFE DE CUADRILLA", "LEVEL_2A"},
        {"CUADRILLA JEFE", "LEVEL_2AA"},        {"LIDER DE GRUPO", "LEVEL_2A"},
        {"líder de zona", "LEVEL_2A"},          {"AUXILIAR", "LEVEL_2AA"},
    };
    addBranch(QStringLiteral("b1"));
    // The role id is built from the position in the list, so r0 is COORDINADOR DE ALMACÉN and r2
    // is ALMACENISTA. The checks below name these two ids directly, so reordering the cases
    // changes what they test.
    for (size_t i = 0; i < cases.size(); ++i)
        addJobRole(QStringLiteral("r%1").arg(i), QStringLiteral("b1"),
                   QString::fromUtf8(cases[i].name));

    // The first start on a new file already set the flag: a role added later keeps the default.
    EXPECT_EQ(store().readSetting(QStringLiteral("access_levels_build29")), QStringLiteral("1"));
    reopen();
    // The name of r0 would give LEVEL_1A if levels were derived on this start. Seeing the column
    // default instead proves that the flag was respected.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT access_level FROM job_roles WHERE id = 'r0'"))
                  .toString(),
              QStringLiteral("LEVEL_2AA"));

    // A file of an earlier release, without the flag, derives every level.
    forgetSetting(QStringLiteral("access_levels_build29"));
    // With the setting gone, this start derives the levels anew for the roles already stored,
    // whatever level they hold.
    reopen();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(sql()
                      .scalar(QStringLiteral("SELECT access_level FROM job_roles WHERE id = ?"),
                              {QStringLiteral("r%1").arg(i)})
                      .toString(),
                  QString::fromUtf8(cases[i].level));
    }
    // The start must set the flag again after deriving; without it the next start would run the
    // rules once more and overwrite levels edited by hand.
    EXPECT_EQ(store().readSetting(QStringLiteral("access_levels_build29")), QStringLiteral("1"));

    // A level edited afterwards survives later starts.
    sql().execute(QStringLiteral("UPDATE job_roles SET access_level = 'LEVEL_1' WHERE id = 'r2'"));
    // From its name, ALMACENISTA, r2 would get LEVEL_1AA, so the edited LEVEL_1 can be told apart
    // from a level derived again.
    reopen();
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT access_level FROM job_roles WHERE id = 'r2'"))
                  .toString(),
              QStringLiteral("LEVEL_1"));
}

// Covers which crews are renamed, which leader is chosen and how the name is written. Only an
// active crew with an open leader is renamed; the archived and the leaderless crew keep the names
// they were given.
TEST_F(CrewSchemaTest, ActiveCrewsTakeTheirNewestLeadersNameAtEveryStart)
{
    addBranch(QStringLiteral("b1"));
    addUser(QStringLiteral("old"), QStringLiteral("b1"), QStringLiteral("PEDRO PÉREZ"));
    // The lower-case name with accents is deliberate: the crew must end up as JOSÉ PEÑA. SQLite's
    // built-in upper() changes only ASCII letters by default and would leave the é and ñ as they
    // are.
    addUser(QStringLiteral("new"), QStringLiteral("b1"), QStringLiteral("josé peña"));
    addUser(QStringLiteral("arch"), QStringLiteral("b1"), QStringLiteral("LUIS GÓMEZ"));
    addUser(QStringLiteral("wrk"), QStringLiteral("b1"), QStringLiteral("ANA RUIZ"));
    addCrewType(QStringLiteral("t1"), QStringLiteral("b1"));
    addCrew(QStringLiteral("led"), QStringLiteral("b1"), QStringLiteral("t1"),
            QStringLiteral("VIEJO"));
    addCrew(QStringLiteral("archived"), QStringLiteral("b1"), QStringLiteral("t1"),
            QStringLiteral("ARCHIVADA"), QStringLiteral("ARCHIVED"));
    addCrew(QStringLiteral("leaderless"), QStringLiteral("b1"), QStringLiteral("t1"),
            QStringLiteral("SIN JEFE"));
    // The two leaders of this crew have dates that disagree. By the fifth argument old is the
    // later one, May against January; by the last argument new is, March against January. The test
    // expects new, so the date in the last argument decides.
    addMembership(QStringLiteral("m1"), QStringLiteral("led"), QStringLiteral("old"),
                  QStringLiteral("LEADER"), QStringLiteral("2025-05-01T00:00:00.000Z"), QString(),
                  QString(), QStringLiteral("2025-01-01"));
    addMembership(QStringLiteral("m2"), QStringLiteral("led"), QStringLiteral("new"),
                  QStringLiteral("LEADER"), QStringLiteral("2025-01-01T00:00:00.000Z"), QString(),
                  QString(), QStringLiteral("2025-03-01"));
    // This crew has a leader too, so its archived status is the only thing that keeps its name
    // from being replaced.
    addMembership(QStringLiteral("m3"), QStringLiteral("archived"), QStringLiteral("arch"),
                  QStringLiteral("LEADER"), stamp());
    // A member who is a WORKER must not lend the crew a name, even when there is no leader to take
    // it from.
    addMembership(QStringLiteral("m4"), QStringLiteral("leaderless"), QStringLiteral("wrk"),
                  QStringLiteral("WORKER"), stamp());

    reopen();

    // Returns the stored name of a crew. It runs a new query on each call, so it can be used again
    // after the second reopen().
    const auto nameOf = [this](const char *id) {
        return sql()
            .scalar(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {QString::fromUtf8(id)})
            .toString();
    };
    EXPECT_EQ(nameOf("led"), QStringLiteral("JOSÉ PEÑA"));
    EXPECT_EQ(nameOf("archived"), QStringLiteral("ARCHIVADA"));
    EXPECT_EQ(nameOf("leaderless"), QStringLiteral("SIN JEFE"));
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT updated_at FROM crews WHERE id = 'led'")).toString(),
        stamp());

    // At every start, not once: a renamed crew is named again.
    sql().execute(QStringLiteral("UPDATE crews SET name = 'OTRO' WHERE id = 'led'"));
    // Unlike the access levels, this step has no flag that stops it from running again, so a name
    // typed over OTRO-style by hand lasts only until the next start while the crew has a leader.
    reopen();
    EXPECT_EQ(nameOf("led"), QStringLiteral("JOSÉ PEÑA"));
}

// A start moves orders from PROGRAMMED to PENDING_ASSIGNMENT. The second order, with status
// ASSIGNED, shows that other statuses are not drawn in.
TEST_F(CrewSchemaTest, ProgrammedOrdersReturnToPendingAssignmentUntouchedOtherwise)
{
    addBranch(QStringLiteral("b1"));
    addWorkOrder(QStringLiteral("w1"), QStringLiteral("b1"), QStringLiteral("PROGRAMMED"));
    addWorkOrder(QStringLiteral("w2"), QStringLiteral("b1"), QStringLiteral("ASSIGNED"));

    reopen();

    const Row moved = sql().queryOne(QStringLiteral(
        "SELECT status, updated_at, version, sync_status FROM work_orders WHERE id = 'w1'"));
    // Besides the new status, the checks pin down the fields that surround it: updated_at equals
    // the fixture's stamp(), the version is 1 and sync_status is PENDING. A start that raised the
    // version along with the status would fail here.
    EXPECT_EQ(moved.text(QStringLiteral("status")), QStringLiteral("PENDING_ASSIGNMENT"));
    EXPECT_EQ(moved.text(QStringLiteral("updated_at")), stamp());
    EXPECT_EQ(moved.integer(QStringLiteral("version")), 1);
    EXPECT_EQ(moved.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT status FROM work_orders WHERE id = 'w2'")).toString(),
        QStringLiteral("ASSIGNED"));
}

// Four members differ in one point each: open with a valid role, closed, open with a role id that
// does not exist, and open without a role. Only the first may receive a slot role.
TEST_F(CrewSchemaTest, OpenMembershipsWithoutSlotRoleTakeTheMembersJobRole)
{
    addBranch(QStringLiteral("b1"));
    addJobRole(QStringLiteral("r1"), QStringLiteral("b1"), QStringLiteral("LINIERO"));
    addUser(QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("ANA"),
            QStringLiteral("r1"));
    // This user has the same valid role as u1, so the closed membership stays empty because it is
    // closed and not for lack of a role to copy.
    addUser(QStringLiteral("u2"), QStringLiteral("b1"), QStringLiteral("BETO"),
            QStringLiteral("r1"));
    // A job role id that names no role (removed on another node): left alone, the start goes on.
    addUser(QStringLiteral("u3"), QStringLiteral("b1"), QStringLiteral("CARLA"),
            QStringLiteral("gone"));
    addUser(QStringLiteral("u4"), QStringLiteral("b1"), QStringLiteral("DANI"));
    addCrewType(QStringLiteral("t1"), QStringLiteral("b1"));
    addCrew(QStringLiteral("c1"), QStringLiteral("b1"), QStringLiteral("t1"),
            QStringLiteral("ANA"));
    addMembership(QStringLiteral("open"), QStringLiteral("c1"), QStringLiteral("u1"),
                  QStringLiteral("LEADER"), stamp());
    addMembership(QStringLiteral("closed"), QStringLiteral("c1"), QStringLiteral("u2"),
                  QStringLiteral("WORKER"), stamp(), stamp());
    addMembership(QStringLiteral("dangling"), QStringLiteral("c1"), QStringLiteral("u3"),
                  QStringLiteral("WORKER"), stamp());
    addMembership(QStringLiteral("roleless"), QStringLiteral("c1"), QStringLiteral("u4"),
                  QStringLiteral("WORKER"), stamp());

    // The dangling role must not make this start fail, so the step has to check that the role
    // exists in job_roles before it copies the id.
    reopen();

    // Returns the raw QVariant and not a text, because the checks below need to tell a NULL
    // column, which is not valid, from a stored value.
    const auto slotOf = [this](const char *id) {
        return sql().scalar(
            QStringLiteral("SELECT slot_job_role_id FROM crew_memberships WHERE id = ?"),
            {QString::fromUtf8(id)});
    };
    EXPECT_EQ(slotOf("open").toString(), QStringLiteral("r1"));
    EXPECT_FALSE(slotOf("closed").isValid());
    EXPECT_FALSE(slotOf("dangling").isValid());
    EXPECT_FALSE(slotOf("roleless").isValid());
}

// Guards against start-up steps that are not repeatable, such as adding a column or creating an
// index anew on a file that already has it.
TEST_F(CrewSchemaTest, SecondStartChangesNoSchema)
{
    // Lists the tables checked in full at the top and, after them, older tables that gained
    // columns. Only tables named here are compared, so a new table has to be added to be covered.
    const QStringList tables = {QStringLiteral("crew_types"),
                                QStringLiteral("crew_type_slots"),
                                QStringLiteral("crews"),
                                QStringLiteral("crew_memberships"),
                                QStringLiteral("scheduled_crew_changes"),
                                QStringLiteral("system_notifications"),
                                QStringLiteral("work_order_progress_updates"),
                                QStringLiteral("crew_delegations"),
                                QStringLiteral("warehouse_stock_entries"),
                                QStringLiteral("hse_records"),
                                QStringLiteral("hse_record_assignments"),
                                QStringLiteral("personnel_activity_groups"),
                                QStringLiteral("personnel_activity_members"),
                                QStringLiteral("inspection_routes"),
                                QStringLiteral("inspection_route_assignments"),
                                QStringLiteral("work_orders"),
                                QStringLiteral("users"),
                                QStringLiteral("job_roles"),
                                QStringLiteral("warehouse_catalog_items")};
    // Taken before reopen(), when the first start has already built everything. The comparison is
    // between two finished states and does not depend on how the schema text is written.
    const QStringList before = schemaOf(tables);
    reopen();
    EXPECT_EQ(schemaOf(tables), before);
}

} // namespace
