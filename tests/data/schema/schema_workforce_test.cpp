/*
 * Checks three task tables (catalog, worker links, work order requirements) and the pass that
 * brings catalog codes to one form and merges rows whose codes then agree. Tests put rows in with
 * plain SQL, which leaves sync_queue empty, so what they later find queued is the work of the pass
 * alone. The pass runs either through normalize() or through reopen(), which repeats the store's
 * startup. Rows are then read back to see which one survived, where its links went and who is
 * recorded as the writer.
 */
#include "data/schema/schema_fixture.h"

#include "data/schema/schema_chain.h"

namespace {

// Parents go in before children: a test adds its branch, then users and tasks, then the links
// between them. The helpers write fixed values for the columns a test does not care about, with
// 'test' as the actor, so a later change of updated_by shows that the pass wrote the row.
class WorkforceSchemaTest : public SchemaTest
{
protected:
    // updatedAt also fills created_at, and deleted_at when the row is retired; an empty QVariant
    // binds NULL, which marks the row live. The time matters to merge tests because it can decide
    // which duplicate stays. The code is stored exactly as given, so unpadded codes such as "7"
    // can be set up.
    void addTask(const QString &id, const QString &branchId, const QString &code,
                 const QString &updatedAt = QStringLiteral("2026-01-01T00:00:00.000Z"),
                 bool retired = false)
    {
        sql().execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                                     "created_at, created_by, updated_at, updated_by, deleted_at) "
                                     "VALUES (?, ?, ?, ?, ?, 'test', ?, 'test', ?)"),
                      {id, branchId, code, QStringLiteral("TAREA ") + id, updatedAt, updatedAt,
                       retired ? QVariant(updatedAt) : QVariant()});
    }

    // The branch is fixed to b1, so callers need that branch, the user and the task in place.
    // Every time column gets stamp(), which lets a test recognise a link the pass left alone: its
    // updated_at still equals stamp().
    void addWorkerLink(const QString &id, const QString &userId, const QString &taskId,
                       bool retired = false)
    {
        sql().execute(
            QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, user_id, task_id, "
                           "created_at, created_by, updated_at, updated_by, deleted_at) "
                           "VALUES (?, 'b1', ?, ?, ?, 'test', ?, 'test', ?)"),
            {id, userId, taskId, stamp(), stamp(), retired ? QVariant(stamp()) : QVariant()});
    }

    // Has no filter on deleted_at, so a row can still be inspected after the pass has retired it.
    Row task(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM covered_task_catalog WHERE id = ?"),
                              {id});
    }

    Row link(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM worker_covered_tasks WHERE id = ?"),
                              {id});
    }

    // "ENTITY_TYPE id OPERATION" of every queued change, in insertion order.
    QStringList queued()
    {
        QStringList out;
        // Ordering by rowid lets a test assert the sequence of writes within a pass and not just
        // which rows were touched.
        for (const Row &row : sql().query(QStringLiteral(
                 "SELECT entity_type, entity_id, operation FROM sync_queue ORDER BY rowid")))
            out << row.text(QStringLiteral("entity_type")) + u' ' +
                       row.text(QStringLiteral("entity_id")) + u' ' +
                       row.text(QStringLiteral("operation"));
        return out;
    }

    // Returns the number of catalog rows changed, either retired or given a new code; moved links
    // and requirements are not counted. With true, the caller must already hold a transaction and
    // decides itself whether to commit; with false, the pass undoes its own work on failure.
    int normalize(bool withinTransaction = false)
    {
        return schema::normalizeCoveredTaskCatalogCodes(store(), withinTransaction);
    }
};

// Fills the not-null flag in the column tables below. An entry that stops after the type, such as
// deleted_at, describes a nullable column without a default.
constexpr bool NN = true;

// The order is part of the check. In a new store the catalog's three text columns stand before the
// stamps, while an upgraded store has them last, as EarlierCatalogGainsItsTextColumns shows.
TEST_F(WorkforceSchemaTest, TablesKeepTheirColumnsInOrder)
{
    const std::vector<ExpectedColumn> stamps = {
        {"created_at", "TEXT", NN}, {"created_by", "TEXT", NN}, {"updated_at", "TEXT", NN},
        {"updated_by", "TEXT", NN}, {"deleted_at", "TEXT"},     {"deleted_by", "TEXT"}};
    // The id is listed as nullable with key position 1 because SQLite does not imply NOT NULL for
    // a TEXT primary key. Defaults are given as SQL source text, so the inner quotes belong to the
    // value: "''" is the empty string literal.
    std::vector<ExpectedColumn> catalog = {{"id", "TEXT", false, nullptr, 1},
                                           {"branch_id", "TEXT", NN},
                                           {"code", "TEXT", NN},
                                           {"name", "TEXT", NN},
                                           {"description", "TEXT", NN, "''"},
                                           {"procedures", "TEXT", NN, "''"},
                                           {"knowledge", "TEXT", NN, "''"}};
    // The six stamp columns are common to the three tables and close each of them, so they are
    // described once and appended.
    catalog.insert(catalog.end(), stamps.begin(), stamps.end());
    std::vector<ExpectedColumn> workerTasks = {{"id", "TEXT", false, nullptr, 1},
                                               {"branch_id", "TEXT", NN},
                                               {"user_id", "TEXT", NN},
                                               {"task_id", "TEXT", NN}};
    workerTasks.insert(workerTasks.end(), stamps.begin(), stamps.end());
    std::vector<ExpectedColumn> requiredTasks = {{"id", "TEXT", false, nullptr, 1},
                                                 {"branch_id", "TEXT", NN},
                                                 {"work_order_id", "TEXT", NN},
                                                 {"task_id", "TEXT", NN},
                                                 {"source", "TEXT", NN, "'MANUAL'"}};
    requiredTasks.insert(requiredTasks.end(), stamps.begin(), stamps.end());

    expectColumns(QStringLiteral("covered_task_catalog"), catalog);
    expectColumns(QStringLiteral("worker_covered_tasks"), workerTasks);
    expectColumns(QStringLiteral("work_order_required_tasks"), requiredTasks);
}

TEST_F(WorkforceSchemaTest, IndexesExist)
{
    // The two flags of each entry stand for unique and partial. The "_active" indexes are both,
    // which confines uniqueness to live rows; the others only serve lookups. The worker index
    // leaves out branch_id, so a worker cannot hold the same task live twice, even through
    // different branches.
    expectIndexes({
        {"idx_covered_task_catalog_branch_code_active", "covered_task_catalog", "branch_id,code",
         true, true},
        {"idx_covered_task_catalog_branch_name", "covered_task_catalog", "branch_id,name,code",
         false, false},
        {"idx_covered_task_catalog_search", "covered_task_catalog", "branch_id,code,name", false,
         false},
        {"idx_worker_covered_tasks_active", "worker_covered_tasks", "user_id,task_id", true, true},
        {"idx_worker_covered_tasks_branch_user", "worker_covered_tasks",
         "branch_id,user_id,task_id", false, false},
        {"idx_work_order_required_tasks_active", "work_order_required_tasks",
         "work_order_id,task_id", true, true},
        {"idx_work_order_required_tasks_branch_order", "work_order_required_tasks",
         "branch_id,work_order_id,task_id", false, false},
    });
}

// Covers the three unique indexes by trying inserts directly and asking accepts() whether the
// database took them. For each table a second live row with the same key must be refused, and a
// retired one let in.
TEST_F(WorkforceSchemaTest, LiveRowsMayNotRepeatButRetiredRowsMay)
{
    addBranch(QStringLiteral("b1"));
    addBranch(QStringLiteral("b2"));
    addUser(QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("ANA"));
    addWorkOrder(QStringLiteral("w1"), QStringLiteral("b1"));
    addTask(QStringLiteral("t1"), QStringLiteral("b1"), QStringLiteral("0007"));

    // The 'x' values are enough for the time columns here: the indexes look at whether deleted_at
    // is NULL, not at what it holds.
    const QString task = QStringLiteral(
        "INSERT INTO covered_task_catalog (id, branch_id, code, name, created_at, created_by, "
        "updated_at, updated_by, deleted_at) VALUES (?, ?, '0007', 'OTRA', 'x', 'test', 'x', "
        "'test', ?)");
    // Task t1 already holds 0007 live in b1, so t2 is refused. The retired t3 falls outside the
    // index, and t4 passes because codes are unique per branch and it belongs to b2.
    EXPECT_FALSE(accepts(task, {QStringLiteral("t2"), QStringLiteral("b1"), QVariant()}));
    EXPECT_TRUE(accepts(task, {QStringLiteral("t3"), QStringLiteral("b1"), QStringLiteral("x")}));
    EXPECT_TRUE(accepts(task, {QStringLiteral("t4"), QStringLiteral("b2"), QVariant()}));

    const QString workerLink = QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, "
                                              "user_id, task_id, created_at, created_by, "
                                              "updated_at, updated_by, deleted_at) VALUES (?, "
                                              "'b1', 'u1', 't1', 'x', 'test', 'x', 'test', ?)");
    // The first live link for u1 and t1 is accepted, its live repeat l2 is refused, and l3 enters
    // because it arrives already retired.
    EXPECT_TRUE(accepts(workerLink, {QStringLiteral("l1"), QVariant()}));
    EXPECT_FALSE(accepts(workerLink, {QStringLiteral("l2"), QVariant()}));
    EXPECT_TRUE(accepts(workerLink, {QStringLiteral("l3"), QStringLiteral("x")}));

    const QString required = QStringLiteral(
        "INSERT INTO work_order_required_tasks (id, branch_id, work_order_id, task_id, created_at, "
        "created_by, updated_at, updated_by, deleted_at) "
        "VALUES (?, 'b1', 'w1', ?, 'x', 'test', 'x', 'test', ?)");
    // The same pattern for order w1 and task t1. The statement leaves out source, so the accepted
    // row q1 also serves to check that column's default.
    EXPECT_TRUE(accepts(required, {QStringLiteral("q1"), QStringLiteral("t1"), QVariant()}));
    EXPECT_FALSE(accepts(required, {QStringLiteral("q2"), QStringLiteral("t1"), QVariant()}));
    EXPECT_TRUE(
        accepts(required, {QStringLiteral("q3"), QStringLiteral("t1"), QStringLiteral("x")}));
    // A requirement points at a real task.
    EXPECT_FALSE(accepts(required, {QStringLiteral("q4"), QStringLiteral("nope"), QVariant()}));
    // No value was supplied for source, so MANUAL can only have come from the column default.
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT source FROM work_order_required_tasks WHERE id = 'q1'"))
            .toString(),
        QStringLiteral("MANUAL"));
}

// A catalog written before the three text columns existed gets them appended.
TEST_F(WorkforceSchemaTest, EarlierCatalogGainsItsTextColumns)
{
    // The two tables that refer to tasks are dropped before the catalog. The catalog then returns
    // without description, procedures and knowledge, while the other two stay absent so that the
    // next start has to create them.
    sql().exec(QStringLiteral(R"(DROP TABLE work_order_required_tasks;
        DROP TABLE worker_covered_tasks;
        DROP TABLE covered_task_catalog;
        CREATE TABLE covered_task_catalog (
            id TEXT PRIMARY KEY, branch_id TEXT NOT NULL REFERENCES branches(id),
            code TEXT NOT NULL, name TEXT NOT NULL,
            created_at TEXT NOT NULL, created_by TEXT NOT NULL,
            updated_at TEXT NOT NULL, updated_by TEXT NOT NULL,
            deleted_at TEXT, deleted_by TEXT);)"));
    addBranch(QStringLiteral("b1"));
    // A row must exist before the upgrade, since adding a NOT NULL column to a filled table works
    // in SQLite only with a non-null default. Its code is already four digits long, so the code
    // pass at startup has no reason to touch it.
    sql().execute(
        QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, created_at, "
                       "created_by, updated_at, updated_by) "
                       "VALUES ('t1', 'b1', '0001', 'A', 'x', 'test', 'x', 'test')"));

    reopen();

    // SQLite's ADD COLUMN can only append, so the new columns follow deleted_by here instead of
    // name. Code that reads this table must therefore go by column name and not by position, as
    // the order differs between new and upgraded stores.
    expectColumns(QStringLiteral("covered_task_catalog"), {{"id", "TEXT", false, nullptr, 1},
                                                           {"branch_id", "TEXT", NN},
                                                           {"code", "TEXT", NN},
                                                           {"name", "TEXT", NN},
                                                           {"created_at", "TEXT", NN},
                                                           {"created_by", "TEXT", NN},
                                                           {"updated_at", "TEXT", NN},
                                                           {"updated_by", "TEXT", NN},
                                                           {"deleted_at", "TEXT"},
                                                           {"deleted_by", "TEXT"},
                                                           {"description", "TEXT", NN, "''"},
                                                           {"procedures", "TEXT", NN, "''"},
                                                           {"knowledge", "TEXT", NN, "''"}});
    EXPECT_EQ(task(QStringLiteral("t1")).text(QStringLiteral("knowledge")), QStringLiteral(""));
    // Both were dropped above, so finding them proves that startup creates missing tables in a
    // store that already exists.
    EXPECT_TRUE(sql().tableExists(QStringLiteral("worker_covered_tasks")));
    EXPECT_TRUE(sql().tableExists(QStringLiteral("work_order_required_tasks")));
}

// Rules for choosing the survivor, one case each. Live rows of one branch form a group when their
// normal codes agree. A row already in normal form wins whatever its age; otherwise the latest
// updated_at wins, and on a tie the smaller id. The survivor is rewritten if needed, and the rest
// are retired with their old code kept.
TEST_F(WorkforceSchemaTest, CodesThatNormaliseAlikeAreMerged)
{
    struct TaskRow
    {
        const char *id;
        const char *branch;
        const char *code;
        const char *updatedAt;
        bool retired = false;
    };
    struct After
    {
        const char *id;
        bool live;
        const char *code;
    };
    struct MergeCase
    {
        const char *name;
        std::vector<TaskRow> rows;
        // Retired rows plus rewritten survivors. No case here has links or requirements, so the
        // same number also has to appear in the queue.
        int changes;
        std::vector<After> after;
    };
    // Times of this fixed ISO shape sort the same way as text and as dates.
    const char *older = "2025-01-01T00:00:00.000Z";
    const char *newer = "2025-06-01T00:00:00.000Z";
    // Traced for the third case: "12" and "012" both become 0012, and neither is stored that way.
    // Row a is newer, so it stays and is rewritten, and b is retired still reading "012", which
    // makes 2 changes. In the letters case abc and ABC form one group, yet the newer abc stays as
    // written, so the upper-case spelling earns no preference and there is 1 change.
    const std::vector<MergeCase> cases = {
        {"row already in normal form stays although older",
         {{"k", "b1", "0007", older}, {"d", "b1", "7", newer}},
         1,
         {{"k", true, "0007"}, {"d", false, "7"}}},
        {"single short code is rewritten", {{"s", "b1", "7", older}}, 1, {{"s", true, "0007"}}},
        {"none in normal form: the newest stays, rewritten",
         {{"a", "b1", "12", newer}, {"b", "b1", "012", older}},
         2,
         {{"a", true, "0012"}, {"b", false, "012"}}},
        {"equal update times: the smaller id stays",
         {{"r2", "b1", "01", older}, {"r1", "b1", "1", older}},
         2,
         {{"r1", true, "0001"}, {"r2", false, "01"}}},
        {"same code in two branches",
         {{"x", "b1", "0007", older}, {"y", "b2", "0007", older}, {"z", "b1", "7", newer, true}},
         0,
         {{"x", true, "0007"}, {"y", true, "0007"}, {"z", false, "7"}}},
        {"letters are compared upper-cased and not rewritten",
         {{"p", "b1", "abc", newer}, {"q", "b1", "ABC", older}, {"m", "b1", "abc-1", older}},
         1,
         {{"p", true, "abc"}, {"q", false, "ABC"}, {"m", true, "abc-1"}}},
        {"blank codes join no group",
         {{"e", "b1", "", older}, {"f", "b1", "  ", newer}},
         0,
         {{"e", true, ""}, {"f", true, "  "}}},
        {"no live rows", {{"g", "b1", "7", older, true}}, 0, {{"g", false, "7"}}},
    };

    addBranch(QStringLiteral("b1"));
    addBranch(QStringLiteral("b2"));
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share branches, so leftovers would mix: the live 0007 from the first case
        // would absorb the "7" of the second. The queue is emptied as well because its size is
        // compared with the change count.
        sql().exec(QStringLiteral("DELETE FROM covered_task_catalog; DELETE FROM sync_queue;"));
        // Duplicates such as "7" and "0007" can be inserted live side by side because the unique
        // index compares the stored text, not the normal form.
        for (const TaskRow &row : c.rows)
            addTask(QString::fromUtf8(row.id), QString::fromUtf8(row.branch),
                    QString::fromUtf8(row.code), QString::fromUtf8(row.updatedAt), row.retired);

        EXPECT_EQ(normalize(), c.changes);
        for (const After &after : c.after) {
            SCOPED_TRACE(after.id);
            const Row row = task(QString::fromUtf8(after.id));
            // A NULL deleted_at is what makes a row live, so this one comparison checks survivors
            // and retired rows alike.
            EXPECT_EQ(row.isNull(QStringLiteral("deleted_at")), after.live);
            EXPECT_EQ(row.text(QStringLiteral("code")), QString::fromUtf8(after.code));
        }
        // Each changed catalog row is queued once, even where a merge both retires one row and
        // rewrites another.
        EXPECT_EQ(queued().size(), c.changes);
        // A second pass finds nothing left to do.
        EXPECT_EQ(normalize(), 0);
    }
}

// One group of three tasks, with a user for each way a link can turn out. The task "keep" is the
// oldest of the three but wins because its code is already 0007, so dup1 and dup2 are retired into
// it.
TEST_F(WorkforceSchemaTest, MergeMovesOrRetiresWorkerLinksAndQueuesEveryChange)
{
    addBranch(QStringLiteral("b1"));
    for (const char *id : {"u1", "u2", "u3", "u4"})
        addUser(QString::fromUtf8(id), QStringLiteral("b1"), QString::fromUtf8(id).toUpper());
    addWorkOrder(QStringLiteral("w1"), QStringLiteral("b1"));
    addTask(QStringLiteral("keep"), QStringLiteral("b1"), QStringLiteral("0007"),
            QStringLiteral("2025-01-01T00:00:00.000Z"));
    // dup1 is newer than dup2, and the queue expected below shows dup1 being handled first. That
    // order decides which of u3's two links survives.
    addTask(QStringLiteral("dup1"), QStringLiteral("b1"), QStringLiteral("7"),
            QStringLiteral("2025-03-01T00:00:00.000Z"));
    addTask(QStringLiteral("dup2"), QStringLiteral("b1"), QStringLiteral("07"),
            QStringLiteral("2025-02-01T00:00:00.000Z"));
    // u1 already has a live link to keep, so moving u1-dup1 there would break the unique index; it
    // is retired instead. u2 has only the duplicate, so that link moves. For u3 the dup1 link
    // moves first, after which the dup2 link is a repeat and is retired. u4's link was retired
    // beforehand and must stay untouched.
    addWorkerLink(QStringLiteral("u1-keep"), QStringLiteral("u1"), QStringLiteral("keep"));
    addWorkerLink(QStringLiteral("u1-dup1"), QStringLiteral("u1"), QStringLiteral("dup1"));
    addWorkerLink(QStringLiteral("u2-dup1"), QStringLiteral("u2"), QStringLiteral("dup1"));
    addWorkerLink(QStringLiteral("u3-dup1"), QStringLiteral("u3"), QStringLiteral("dup1"));
    addWorkerLink(QStringLiteral("u3-dup2"), QStringLiteral("u3"), QStringLiteral("dup2"));
    addWorkerLink(QStringLiteral("u4-dup1"), QStringLiteral("u4"), QStringLiteral("dup1"), true);
    sql().execute(
        QStringLiteral("INSERT INTO work_order_required_tasks (id, branch_id, work_order_id, "
                       "task_id, created_at, created_by, updated_at, updated_by) "
                       "VALUES ('req', 'b1', 'w1', 'dup1', 'x', 'test', 'x', 'test')"));
    // The pass records the signed-in user as the writer, so one is set before it runs.
    AppUser admin;
    admin.id = QStringLiteral("admin-1");
    store().setCurrentUser(admin);

    // Only the retired tasks dup1 and dup2 count. The four links and one requirement that also
    // change are left out of the result, though they are queued.
    EXPECT_EQ(normalize(), 2);

    struct LinkAfter
    {
        const char *id;
        const char *taskId;
        bool live;
    };
    // A moved link points at keep and stays live, whereas a retired one still names its old task,
    // so the record of what it linked is kept.
    for (const LinkAfter &expected : std::vector<LinkAfter>{{"u1-keep", "keep", true},
                                                            {"u1-dup1", "dup1", false},
                                                            {"u2-dup1", "keep", true},
                                                            {"u3-dup1", "keep", true},
                                                            {"u3-dup2", "dup2", false},
                                                            {"u4-dup1", "dup1", false}}) {
        SCOPED_TRACE(expected.id);
        const Row row = link(QString::fromUtf8(expected.id));
        EXPECT_EQ(row.text(QStringLiteral("task_id")), QString::fromUtf8(expected.taskId));
        EXPECT_EQ(row.isNull(QStringLiteral("deleted_at")), expected.live);
    }
    // Every write of the pass carries one time and the signed-in actor.
    const Row retired = task(QStringLiteral("dup1"));
    // The time of the pass cannot be known in advance, so it is taken from one retired row and the
    // other rows are compared with it.
    const QString passTime = retired.text(QStringLiteral("deleted_at"));
    EXPECT_EQ(retired.text(QStringLiteral("updated_at")), passTime);
    EXPECT_EQ(retired.text(QStringLiteral("deleted_by")), QStringLiteral("admin-1"));
    EXPECT_EQ(link(QStringLiteral("u1-dup1")).text(QStringLiteral("deleted_at")), passTime);
    EXPECT_EQ(link(QStringLiteral("u2-dup1")).text(QStringLiteral("updated_at")), passTime);
    EXPECT_EQ(link(QStringLiteral("u2-dup1")).text(QStringLiteral("updated_by")),
              QStringLiteral("admin-1"));
    // The untouched retired link stays as it was; the requirement moves with
    // the task, so the order keeps requiring it.
    EXPECT_EQ(link(QStringLiteral("u4-dup1")).text(QStringLiteral("updated_at")), stamp());
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT task_id FROM work_order_required_tasks")).toString(),
        QStringLiteral("keep"));

    // For each duplicate the links come first, then the requirements, then the task itself.
    // Whoever applies the queue in order therefore sees the references leave a task before that
    // task is deleted. dup2 has just one link and no requirement, hence its two entries.
    EXPECT_EQ(queued(), QStringList({
                            QStringLiteral("WORKER_COVERED_TASK u1-dup1 DELETE"),
                            QStringLiteral("WORKER_COVERED_TASK u2-dup1 UPDATE"),
                            QStringLiteral("WORKER_COVERED_TASK u3-dup1 UPDATE"),
                            QStringLiteral("WORK_ORDER_REQUIRED_TASK req UPDATE"),
                            QStringLiteral("COVERED_TASK dup1 DELETE"),
                            QStringLiteral("WORKER_COVERED_TASK u3-dup2 DELETE"),
                            QStringLiteral("COVERED_TASK dup2 DELETE"),
                        }));
    // The pattern matches both COVERED_TASK and WORKER_COVERED_TASK: the merge goes to the sync
    // queue but leaves no audit entries for them.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE entity_type LIKE "
                                         "'%COVERED%'"))
                  .toLongLong(),
              0);
}

TEST_F(WorkforceSchemaTest, MergeInsideTheCallersTransactionFollowsItsFate)
{
    addBranch(QStringLiteral("b1"));
    addTask(QStringLiteral("s"), QStringLiteral("b1"), QStringLiteral("7"));
    {
        Transaction tx(sql());
        // The change count is reported and the new code can be read on this connection before
        // anything is committed, so a result of 1 does not yet mean the change will last.
        EXPECT_EQ(normalize(true), 1);
        EXPECT_EQ(task(QStringLiteral("s")).text(QStringLiteral("code")), QStringLiteral("0007"));
        tx.rollback();
    }
    EXPECT_EQ(task(QStringLiteral("s")).text(QStringLiteral("code")), QStringLiteral("7"));
    // Queue entries belong to the same transaction as the rows they describe, so the rollback
    // removes both and no entry is left for a change that did not happen.
    EXPECT_TRUE(queued().isEmpty());
    {
        Transaction tx(sql());
        // The rollback restored "7", so the pass finds the same work again and counts 1 once more.
        EXPECT_EQ(normalize(true), 1);
        tx.commit();
    }
    EXPECT_EQ(task(QStringLiteral("s")).text(QStringLiteral("code")), QStringLiteral("0007"));
}

// Provokes an error halfway through a merge that runs in its own transaction. The row keep wins
// through its normal code, so the link l1 has to move away from dup before dup can be retired.
TEST_F(WorkforceSchemaTest, FailedMergeLeavesTheStoreAsItWas)
{
    addBranch(QStringLiteral("b1"));
    addUser(QStringLiteral("u1"), QStringLiteral("b1"), QStringLiteral("ANA"));
    addTask(QStringLiteral("keep"), QStringLiteral("b1"), QStringLiteral("0007"),
            QStringLiteral("2025-01-01"));
    addTask(QStringLiteral("dup"), QStringLiteral("b1"), QStringLiteral("7"),
            QStringLiteral("2025-02-01"));
    addWorkerLink(QStringLiteral("l1"), QStringLiteral("u1"), QStringLiteral("dup"));
    // Retiring a catalog row fails after the worker link was already moved.
    sql().exec(
        QStringLiteral("CREATE TEMP TRIGGER refuse_retire BEFORE UPDATE OF deleted_at "
                       "ON covered_task_catalog BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

    // RAISE(ABORT) undoes just the statement that failed. The link move made earlier in the pass
    // would survive it, so the pass has to roll back its whole transaction before the error
    // reaches the caller.
    EXPECT_THROW(normalize(), SqlError);

    EXPECT_EQ(link(QStringLiteral("l1")).text(QStringLiteral("task_id")), QStringLiteral("dup"));
    EXPECT_TRUE(task(QStringLiteral("dup")).isNull(QStringLiteral("deleted_at")));
    EXPECT_TRUE(queued().isEmpty());
    // A transaction left open here would hold up later work on the same connection.
    EXPECT_FALSE(sql().inTransaction());
}

TEST_F(WorkforceSchemaTest, EveryStartNormalisesStoredCodes)
{
    addBranch(QStringLiteral("b1"));
    addTask(QStringLiteral("s"), QStringLiteral("b1"), QStringLiteral(" 42 "));
    // Startup trims the blanks and pads the number, so " 42 " becomes 0042 without a call to
    // normalize().
    reopen();
    const Row row = task(QStringLiteral("s"));
    EXPECT_EQ(row.text(QStringLiteral("code")), QStringLiteral("0042"));
    // The row was written by 'test'. With nobody signed in during startup, the change is put down
    // to the built-in administrator's id.
    EXPECT_EQ(row.text(QStringLiteral("updated_by")), QStringLiteral("local-super-admin"));
    EXPECT_EQ(normalize(), 0);
}

// Uses plain TEST because the fixture would supply a store that is already open.
TEST(WorkforceSchemaClosedStore, MergeNeedsAnOpenStore)
{
    LocalDatabase::resetForTesting();
    try {
        schema::normalizeCoveredTaskCatalogCodes(LocalDatabase::instance(), false);
        // Without this line the test would pass when nothing is thrown at all.
        FAIL() << "expected a rule error";
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("La base local no ha sido inicializada."));
    }
}

// Startup goes through table creation and upgrades each time, so on a store that is already
// current those steps must leave the stored definitions exactly as they are.
TEST_F(WorkforceSchemaTest, SecondStartChangesNoSchema)
{
    const QStringList tables = {QStringLiteral("covered_task_catalog"),
                                QStringLiteral("worker_covered_tasks"),
                                QStringLiteral("work_order_required_tasks")};
    const QStringList before = schemaOf(tables);
    reopen();
    EXPECT_EQ(schemaOf(tables), before);
}

} // namespace
