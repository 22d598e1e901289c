/*
 * Checks the database schema for work orders, their daily reports, vehicle checks, scope items,
 * local receipts and warehouse requests. Some tests read the schema itself and compare columns,
 * indexes and the effect of a second start. The others write rows and watch what the database
 * refuses, deletes along with a parent or rewrites when the store is reopened. Rows are written
 * with plain SQL through sql(), so the constraints are tested directly. Parents have to be
 * inserted before their children: a branch, then a work order, then a report with its revision and
 * signature.
 */
#include "data/schema/schema_fixture.h"

namespace {

// Adds seeding and counting for one whole work order on top of the shared schema fixture. Both
// helpers derive row ids from the order id in the same way, so a change to a prefix in one must be
// made in the other.
class WorkOrderSchemaTest : public SchemaTest
{
protected:
    // A work order with one daily report, a revision, a signature, a vehicle
    // pre-operational and a scope item.
    void addOrderWithReport(const QString &orderId)
    {
        // The order is placed in branch b1, which the tests add before they call this.
        addWorkOrder(orderId, QStringLiteral("b1"));
        // Ids are built from the order id, so several orders can live side by side and a test can
        // name a row without a lookup. Order w2 gets report-w2, revision-w2, token-w2, preop-w2
        // and scope-w2.
        const QString report = QStringLiteral("report-") + orderId;
        const QString revision = QStringLiteral("revision-") + orderId;
        // The day is fixed at 2026-01-05. The uniqueness test relies on that date to provoke a
        // clash, so the two must stay in step.
        sql().execute(
            QStringLiteral("INSERT INTO daily_work_reports (id, work_order_id, day_date, "
                           "created_at, created_by) VALUES (?, ?, '2026-01-05', ?, 'test')"),
            {report, orderId, stamp()});
        sql().execute(
            QStringLiteral(
                "INSERT INTO daily_report_revisions (id, report_id, revision, "
                "content_json, created_at, created_by) VALUES (?, ?, 1, '{}', ?, 'test')"),
            {revision, report, stamp()});
        // The signature points at both the report and the revision, so it goes in after them.
        sql().execute(
            QStringLiteral("INSERT INTO daily_report_signatures (id, report_id, revision_id, "
                           "worker_id, row_hash, signature_json, signed_at, collected_by, source) "
                           "VALUES (?, ?, ?, 'u1', 'h', '[]', ?, 'u1', 'OWN_DEVICE')"),
            {QStringLiteral("token-") + orderId, report, revision, stamp()});
        sql().execute(
            QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                           "driver_id, day_date, vehicle_label, checks_json, result, created_at) "
                           "VALUES (?, ?, 'v1', 'u1', '2026-01-05', 'CAMIONETA', '[]', 'OK', ?)"),
            {QStringLiteral("preop-") + orderId, orderId, stamp()});
        // The completion, sort order and active flag are left out and come from the column
        // defaults 0, 0 and 1.
        sql().execute(
            QStringLiteral("INSERT INTO work_order_scope_items (id, work_order_id, description, "
                           "weight_percent, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, 'EXCAVACIÓN', 100, ?, 'test', ?, 'test')"),
            {QStringLiteral("scope-") + orderId, orderId, stamp(), stamp()});
    }

    // Counts the rows of one table that belong to an order. Revisions and signatures carry no
    // work_order_id, so they are matched by report_id; every other table passed in must have a
    // work_order_id column.
    qint64 countOf(const QString &table, const QString &orderId)
    {
        const QString column = table == QLatin1String("daily_report_revisions") ||
                                       table == QLatin1String("daily_report_signatures")
                                   ? QStringLiteral("report_id")
                                   : QStringLiteral("work_order_id");
        // The report id is composed again instead of being read from daily_work_reports. The count
        // therefore still finds orphaned rows after the report itself is gone, which a join would
        // hide. For signatures of w2 the key is report-w2.
        const QString key =
            column == QLatin1String("report_id") ? QStringLiteral("report-") + orderId : orderId;
        // Table and column names cannot be bound as SQL parameters, so they are put into the text,
        // while the id is bound.
        return sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table, column),
                    {key})
            .toLongLong();
    }
};

// Marks a NOT NULL column in the lists below. Entries without it, such as released_at, describe
// columns that may stay null.
constexpr bool NN = true;

TEST_F(WorkOrderSchemaTest, TablesKeepTheirColumnsInOrder)
{
    // The id has false for NOT NULL although it is the primary key, because SQLite does not imply
    // NOT NULL for a TEXT primary key. The last number is the column's place in the key.
    expectColumns(QStringLiteral("daily_work_reports"), {{"id", "TEXT", false, nullptr, 1},
                                                         {"work_order_id", "TEXT", NN},
                                                         {"day_date", "TEXT", NN},
                                                         {"created_at", "TEXT", NN},
                                                         {"created_by", "TEXT", NN}});
    expectColumns(QStringLiteral("daily_report_revisions"), {{"id", "TEXT", false, nullptr, 1},
                                                             {"report_id", "TEXT", NN},
                                                             {"revision", "INTEGER", NN},
                                                             {"previous_revision_id", "TEXT"},
                                                             {"content_json", "TEXT", NN},
                                                             {"created_at", "TEXT", NN},
                                                             {"created_by", "TEXT", NN},
                                                             {"released_at", "TEXT"}});
    expectColumns(QStringLiteral("daily_report_signatures"), {{"id", "TEXT", false, nullptr, 1},
                                                              {"report_id", "TEXT", NN},
                                                              {"revision_id", "TEXT", NN},
                                                              {"worker_id", "TEXT", NN},
                                                              {"row_hash", "TEXT", NN},
                                                              {"signature_json", "TEXT", NN},
                                                              {"signed_at", "TEXT", NN},
                                                              {"collected_by", "TEXT", NN},
                                                              {"source", "TEXT", NN}});
    // Later steps of the pre-operational checklist append their own columns.
    expectColumns(QStringLiteral("vehicle_preoperationals"),
                  {{"id", "TEXT", false, nullptr, 1},
                   {"work_order_id", "TEXT", NN},
                   {"vehicle_id", "TEXT", NN},
                   {"driver_id", "TEXT", NN},
                   {"day_date", "TEXT", NN},
                   {"vehicle_label", "TEXT", NN},
                   {"checks_json", "TEXT", NN},
                   {"odometer", "REAL"},
                   {"notes", "TEXT"},
                   {"result", "TEXT", NN},
                   {"created_at", "TEXT", NN}},
                  true);
    // The key has two parts, user first and notification second, hence the places 1 and 2.
    expectColumns(QStringLiteral("operation_local_receipts"),
                  {{"user_id", "TEXT", NN, nullptr, 1},
                   {"notification_id", "TEXT", NN, nullptr, 2},
                   {"notified_at", "TEXT"}});
    // Defaults are compared as SQL text, so a number is written "0" and a string default keeps its
    // own quotes, as in "'UND'" further down.
    expectColumns(QStringLiteral("work_order_scope_items"),
                  {{"id", "TEXT", false, nullptr, 1},
                   {"work_order_id", "TEXT", NN},
                   {"description", "TEXT", NN},
                   {"weight_percent", "INTEGER", NN},
                   {"completion_percent", "INTEGER", NN, "0"},
                   {"sort_order", "INTEGER", NN, "0"},
                   {"is_active", "INTEGER", NN, "1"},
                   {"created_at", "TEXT", NN},
                   {"created_by", "TEXT", NN},
                   {"updated_at", "TEXT", NN},
                   {"updated_by", "TEXT", NN}});

    expectColumnRun(QStringLiteral("warehouse_requests"), {{"edit_revision", "INTEGER", NN, "0"}});
    expectColumnRun(QStringLiteral("warehouse_request_items"),
                    {{"edit_revision", "INTEGER", NN, "0"},
                     {"unit", "TEXT", NN, "'UND'"},
                     {"deleted_at", "TEXT"}});
    // This fixes where the added column sits: directly behind updated_at. indexOf gives -1 for a
    // name it cannot find, and the right side is never below 0, so a missing edit_revision cannot
    // pass by accident.
    const QStringList items = columnList(QStringLiteral("warehouse_request_items"));
    EXPECT_EQ(items.indexOf(QStringLiteral("edit_revision")),
              items.indexOf(QStringLiteral("updated_at")) + 1);
}

TEST_F(WorkOrderSchemaTest, IndexesExist)
{
    // Column order inside an index matters, since SQLite searches it from the left. The index on
    // report_id,worker_id does not help a search by worker alone, which is why signatures have a
    // second one that starts with worker_id.
    expectIndexes({
        {"idx_report_revisions", "daily_report_revisions", "report_id,revision,created_at,id",
         false, false},
        {"idx_report_signatures", "daily_report_signatures", "report_id,worker_id", false, false},
        {"idx_report_signatures_worker", "daily_report_signatures", "worker_id,id", false, false},
        {"idx_daily_report_lines_revision", "daily_report_lines", "revision_id", false, false},
        {"idx_daily_report_lines_report", "daily_report_lines", "report_id", false, false},
        {"idx_daily_report_lines_token", "daily_report_lines", "token", false, false},
        {"idx_daily_report_lines_order", "daily_report_lines", "work_order_id", false, false},
        {"idx_vehicle_preops", "vehicle_preoperationals", "work_order_id,day_date", false, false},
        {"idx_work_order_scope_items_order", "work_order_scope_items",
         "work_order_id,is_active,sort_order", false, false},
    });
    // The latest revision is read newest first.
    const QStringList descending = store().stringColumn(
        QStringLiteral("SELECT name FROM pragma_index_xinfo('idx_report_revisions') "
                       "WHERE key = 1 AND desc = 1 ORDER BY seqno"),
        {}, QStringLiteral("name"));
    // report_id is not in the list because it stays ascending. Within one report the highest
    // revision comes first, with ties settled by the later created_at and then the larger id.
    EXPECT_EQ(descending, QStringList({QStringLiteral("revision"), QStringLiteral("created_at"),
                                       QStringLiteral("id")}));
}

// Deletes one of two identical orders and checks that its dependent rows go while those of the
// other stay. Revisions and signatures know only their report, so the delete has to reach them
// through it.
TEST_F(WorkOrderSchemaTest, DeletingAnOrderDeletesItsReportsPreoperationalsAndScope)
{
    addBranch(QStringLiteral("b1"));
    addOrderWithReport(QStringLiteral("w1"));
    addOrderWithReport(QStringLiteral("w2"));
    const QStringList tables = {
        QStringLiteral("daily_work_reports"), QStringLiteral("daily_report_revisions"),
        QStringLiteral("daily_report_signatures"), QStringLiteral("vehicle_preoperationals"),
        QStringLiteral("work_order_scope_items")};

    sql().execute(QStringLiteral("DELETE FROM work_orders WHERE id = 'w1'"));

    for (const QString &table : tables) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(countOf(table, QStringLiteral("w1")), 0);
        // The second order is the control. Its count of 1 shows that the delete did not spread,
        // and also that the seeding fills this table, so the 0 above is not just an empty table.
        EXPECT_EQ(countOf(table, QStringLiteral("w2")), 1);
    }

    // A revision takes its signatures with it.
    sql().execute(QStringLiteral("DELETE FROM daily_report_revisions WHERE id = 'revision-w2'"));
    EXPECT_EQ(countOf(QStringLiteral("daily_report_signatures"), QStringLiteral("w2")), 0);
    // Deletion runs downwards only: the report outlives the loss of its revision.
    EXPECT_EQ(countOf(QStringLiteral("daily_work_reports"), QStringLiteral("w2")), 1);
}

TEST_F(WorkOrderSchemaTest, OneReportPerOrderAndDayAndOneReceiptPerUserAndNotice)
{
    addBranch(QStringLiteral("b1"));
    addOrderWithReport(QStringLiteral("w1"));
    const QString report = QStringLiteral(
        "INSERT INTO daily_work_reports (id, work_order_id, day_date, created_at, created_by) "
        "VALUES (?, 'w1', ?, 'x', 'test')");
    // The id is new, so the refusal can only come from the order and day that the seeded report
    // already holds.
    EXPECT_FALSE(accepts(report, {QStringLiteral("other"), QStringLiteral("2026-01-05")}));
    // The same id can be used again because the refused insert left no row behind.
    EXPECT_TRUE(accepts(report, {QStringLiteral("other"), QStringLiteral("2026-01-06")}));
    // A report needs its work order.
    EXPECT_FALSE(
        accepts(QStringLiteral("INSERT INTO daily_work_reports (id, work_order_id, day_date, "
                               "created_at, created_by) VALUES ('r', 'nope', 'd', 'x', 'y')")));

    const QString receipt = QStringLiteral(
        "INSERT INTO operation_local_receipts (user_id, notification_id) VALUES (?, ?)");
    EXPECT_TRUE(accepts(receipt, {QStringLiteral("u1"), QStringLiteral("system:1")}));
    // An exact repeat is refused, which also shows that the first insert was kept. The next line
    // changes only the user and passes, so the same notice can have a receipt for each user.
    EXPECT_FALSE(accepts(receipt, {QStringLiteral("u1"), QStringLiteral("system:1")}));
    EXPECT_TRUE(accepts(receipt, {QStringLiteral("u2"), QStringLiteral("system:1")}));
}

// Tries the edges of the three checks: weight from 1 to 100, completion from 0 to 100 and the
// active flag as 0 or 1.
TEST_F(WorkOrderSchemaTest, ScopeItemChecksKeepPercentsInRange)
{
    addBranch(QStringLiteral("b1"));
    addWorkOrder(QStringLiteral("w1"), QStringLiteral("b1"));
    struct ScopeCase
    {
        int weight;
        int completion;
        int active;
        bool accepted;
    };
    // Each refused case breaks just one limit, so a failure points to a single check. The two
    // accepted rows belong to the same order and weigh 1 and 100, 101 together, so the table does
    // not limit the sum of an order's weights.
    const std::vector<ScopeCase> cases = {
        {1, 0, 1, true},    {100, 100, 0, true}, {0, 0, 1, false},   {101, 0, 1, false},
        {50, -1, 1, false}, {50, 101, 1, false}, {50, 50, 2, false},
    };
    // Gives each row its own id, s0, s1 and so on, so that no case is refused for a duplicate key
    // instead of its values.
    int n = 0;
    for (const ScopeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.weight << " " << c.completion << " " << c.active);
        EXPECT_EQ(
            accepts(QStringLiteral("INSERT INTO work_order_scope_items (id, work_order_id, "
                                   "description, weight_percent, completion_percent, is_active, "
                                   "created_at, created_by, updated_at, updated_by) "
                                   "VALUES (?, 'w1', 'A', ?, ?, ?, 'x', 'test', 'x', 'test')"),
                    {QStringLiteral("s%1").arg(n++), c.weight, c.completion, c.active}),
            c.accepted);
    }
}

// Follows three request lines through several starts of the store. The unit is filled in from the
// catalog only while the warehouse_units_v28 setting is absent, and that pass then sets it to 1.
TEST_F(WorkOrderSchemaTest, RequestLinesTakeTheirCatalogUnitOnlyOnce)
{
    addBranch(QStringLiteral("b1"));
    addUser(QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("ANA"));
    sql().execute(
        QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, unit, "
                       "created_at, created_by, updated_at, updated_by) "
                       "VALUES ('cable', 'b1', 'SUPPLY', 'CABLE', 'M', ?, 'test', ?, 'test')"),
        {stamp(), stamp()});
    sql().execute(
        QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, requested_by, created_at, "
                       "created_by, updated_at, updated_by) "
                       "VALUES ('req', 'b1', 'u1', ?, 'test', ?, 'test')"),
        {stamp(), stamp()});
    const QString line = QStringLiteral(
        "INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, quantity, "
        "catalog_item_id, unit) VALUES (?, 'req', 'SUPPLY', 'X', 1, ?, ?)");
    // This line says UND while its catalog item is measured in M, so any rewrite becomes visible.
    sql().execute(line,
                  {QStringLiteral("from-catalog"), QStringLiteral("cable"), QStringLiteral("UND")});
    sql().execute(line, {QStringLiteral("free-text"), QVariant(), QStringLiteral("CAJA")});
    // No catalog item has the id gone, yet the row is stored. It stands for a line whose item can
    // no longer be found.
    sql().execute(line,
                  {QStringLiteral("lost-item"), QStringLiteral("gone"), QStringLiteral("KG")});

    const auto unitOf = [this](const char *id) {
        return sql()
            .scalar(QStringLiteral("SELECT unit FROM warehouse_request_items WHERE id = ?"),
                    {QString::fromUtf8(id)})
            .toString();
    };

    // A new file starts with the flag set, so these lines are left as written.
    EXPECT_EQ(store().readSetting(QStringLiteral("warehouse_units_v28")), QStringLiteral("1"));
    reopen();
    EXPECT_EQ(unitOf("from-catalog"), QStringLiteral("UND"));

    // A file of an earlier release, without the flag.
    const QVariant queued = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue"));
    // Removing the setting after the rows are written makes the next start treat them as not yet
    // converted.
    forgetSetting(QStringLiteral("warehouse_units_v28"));
    reopen();
    EXPECT_EQ(unitOf("from-catalog"), QStringLiteral("M"));
    // A line without a catalog match is reset to UND, whatever it held before: CAJA here and KG on
    // the next line are both lost. That is why the pass must not run again over units entered
    // later.
    EXPECT_EQ(unitOf("free-text"), QStringLiteral("UND"));
    EXPECT_EQ(unitOf("lost-item"), QStringLiteral("UND"));
    EXPECT_EQ(store().readSetting(QStringLiteral("warehouse_units_v28")), QStringLiteral("1"));

    // Later changes survive later starts.
    sql().execute(QStringLiteral(
        "UPDATE warehouse_request_items SET unit = 'ROLLO' WHERE id = 'from-catalog'"));
    reopen();
    // The catalog still says M, so a second run of the pass would have replaced ROLLO.
    EXPECT_EQ(unitOf("from-catalog"), QStringLiteral("ROLLO"));
    // The count was taken before the setting was removed, so it covers the conversion as well:
    // rewriting units at start adds nothing to the sync queue.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")), queued);
}

TEST_F(WorkOrderSchemaTest, SecondStartChangesNoSchema)
{
    const QStringList tables = {
        QStringLiteral("daily_work_reports"),      QStringLiteral("daily_report_revisions"),
        QStringLiteral("daily_report_signatures"), QStringLiteral("operation_local_receipts"),
        QStringLiteral("work_order_scope_items"),  QStringLiteral("warehouse_requests"),
        QStringLiteral("warehouse_request_items")};
    // The snapshot has to be taken before reopening. A start step that is not repeatable, for
    // example one that adds a column again, would make the two lists differ.
    const QStringList before = schemaOf(tables);
    reopen();
    EXPECT_EQ(schemaOf(tables), before);
}

} // namespace
