/*
 * Exercises the covered task store against the fixture's database: the catalog of each branch, the
 * task sets linked to workers and to work orders, the coverage worked out from both, the seeding
 * of the base catalog and the merging of duplicate codes. Writes mostly go through the store, and
 * the tests then read the tables, the audit rows and the sync queue to see what was recorded. Raw
 * SQL sets up rows that the store's own calls would normalise or refuse. Refusals are compared by
 * their exact message, often with a snapshot taken before and after to show that nothing was
 * written.
 */
#include "data/organization/organization_fixture.h"
#include "data/schema/schema_rows.h"
#include "data/sqlite.h"
#include "data/workforce/covered_task_base_catalog.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"

namespace {

// Gives each test one company with two branches, so that rules kept per branch can be tried from
// both sides. The role belongs to the first branch, which is also the default of the helpers
// below.
class CoveredTaskStoreTest : public OrganizationTest
{
protected:
    void SetUp() override
    {
        OrganizationTest::SetUp();
        companyId = makeCompany();
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        roleId = makeRole(branchId, makeCategory(branchId), QStringLiteral("Soldador"));
        // Signing in comes last, so each test starts as the super admin. Tests that call
        // makeWorker sign in again afterwards, before they write to the catalog.
        signInSuperAdmin();
    }

    CoveredTaskStore tasks() { return store().coveredTasks(); }

    // Creates a task with empty optional texts and returns its id. An empty branch means the first
    // one, and a refusal by the store passes through to the caller, which lets the tests wrap this
    // helper in ruleFailure.
    QString task(const QString &code, const QString &name = QStringLiteral("tarea"),
                 const QString &branch = QString())
    {
        return tasks().createCoveredTaskCatalogItem(branch.isEmpty() ? branchId : branch, code,
                                                    name, {}, {}, {});
    }

    QStringList codes(const QList<CoveredTaskCatalogItem> &items)
    {
        QStringList list;
        for (const CoveredTaskCatalogItem &item : items)
            list.append(item.code);
        return list;
    }

    // Reads by id with no filter on deleted_at, so a retired task is still found. The merging test
    // relies on this to look at the duplicate after it is retired.
    Row taskRow(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM covered_task_catalog WHERE id = ?"),
                              {id});
    }

    QString workOrder(const QString &id, const QString &branch = QString())
    {
        return schema_rows::insertWorkOrder(sql(), id, branch.isEmpty() ? branchId : branch);
    }

    QString companyId, branchId, otherBranchId, roleId;
};

TEST_F(CoveredTaskStoreTest, CreateStoresTheNormalFormAndRecordsTheChange)
{
    const QString id = tasks().createCoveredTaskCatalogItem(
        branchId, QStringLiteral(" 7 "), QStringLiteral("  soldar tubería "),
        QStringLiteral(" desc "), QStringLiteral(" proc "), QStringLiteral(" con "));
    const Row row = taskRow(id);
    EXPECT_EQ(row.text(QStringLiteral("code")), QStringLiteral("0007"));
    // The name is trimmed and upper-cased, accented letters included. The three longer texts are
    // trimmed but keep the case they were typed in.
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("SOLDAR TUBERÍA"));
    EXPECT_EQ(row.text(QStringLiteral("description")), QStringLiteral("desc"));
    EXPECT_EQ(row.text(QStringLiteral("procedures")), QStringLiteral("proc"));
    EXPECT_EQ(row.text(QStringLiteral("knowledge")), QStringLiteral("con"));
    EXPECT_EQ(row.text(QStringLiteral("created_by")), QStringLiteral("local-super-admin"));
    const QList<Row> audit = auditFor(id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit.at(0).text(QStringLiteral("description")),
              QStringLiteral("Creó la tarea cubierta 0007 · SOLDAR TUBERÍA."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("COVERED_TASK CREATE")});

    // The clash is found on the normal form: the row was typed as " 7 " and is stored as 0007. The
    // same code in the other branch is accepted, because codes are unique per branch.
    EXPECT_EQ(ruleFailure([&] { task(QStringLiteral("0007")); }),
              QStringLiteral("YA EXISTE UNA TAREA CUBIERTA CON EL CÓDIGO 0007."));
    EXPECT_NO_THROW(task(QStringLiteral("0007"), QStringLiteral("x"), otherBranchId));
}

TEST_F(CoveredTaskStoreTest, ValidationMessagesAndLimits)
{
    struct Case
    {
        const char *label;
        QString branch, code, name, description, procedures, knowledge;
        QString failure; // empty: accepted
    };
    const QString b = branchId;
    // The limits come in pairs, one length that is refused and one at the limit. They apply to
    // trimmed text: the 220-letter name is typed with a space on each side, 222 characters, and
    // still passes. Its letter takes two bytes in UTF-8, so a limit counted in bytes would refuse
    // it. Accepted rows stay in the table for the rest of the loop, so each accepted case needs
    // its own code.
    const QList<Case> cases = {
        {"blank code", b, " ", "x", "", "", "", "EL CÓDIGO DE LA TAREA ES OBLIGATORIO."},
        {"blank name", b, "1", "  ", "", "", "", "EL NOMBRE DE LA TAREA ES OBLIGATORIO."},
        {"code 31", b, QString(31, 'A'), "x", "", "", "", "EL CÓDIGO NO PUEDE SUPERAR 30 CARACTERES."},
        {"code 30", b, QString(30, 'A'), "x", "", "", "", ""},
        {"name 221", b, "2", QString(221, 'N'), "", "", "", "EL NOMBRE NO PUEDE SUPERAR 220 CARACTERES."},
        {"name 220 after trim", b, "3", " " + QString(220, QChar(0x00D1)) + " ", "", "", "", ""},
        {"description 5001", b, "4", "x", QString(5001, 'd'), "", "",
         "LA DESCRIPCIÓN NO PUEDE SUPERAR 5000 CARACTERES."},
        {"description 5000", b, "5", "x", QString(5000, 'd'), "", "", ""},
        {"procedures 8001", b, "6", "x", "", QString(8001, 'p'), "",
         "LOS PROCEDIMIENTOS NO PUEDEN SUPERAR 8000 CARACTERES."},
        {"knowledge 8001", b, "7", "x", "", "", QString(8001, 'k'),
         "LOS CONOCIMIENTOS NO PUEDEN SUPERAR 8000 CARACTERES."},
        {"knowledge 8000", b, "8", "x", "", QString(8000, 'p'), QString(8000, 'k'), ""},
        {"unknown branch", "nope", "9", "x", "", "", "", "LA SECCIONAL YA NO ESTÁ DISPONIBLE."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString before = snapshot() + QString::number(count(QStringLiteral("covered_task_catalog")));
        const QString failure = ruleFailure([&] {
            tasks().createCoveredTaskCatalogItem(c.branch, c.code, c.name, c.description,
                                                 c.procedures, c.knowledge);
        });
        EXPECT_EQ(failure, c.failure);
        // An accepted case does change the table, so the comparison with the earlier state is made
        // just for refusals.
        if (!failure.isEmpty())
            EXPECT_EQ(snapshot() + QString::number(count(QStringLiteral("covered_task_catalog"))),
                      before);
    }
}

TEST_F(CoveredTaskStoreTest, CatalogOrderAndSearch)
{
    task(QStringLiteral("ABC"), QStringLiteral("letras"));
    task(QStringLiteral("0002"), QStringLiteral("Inspección visual"));
    // This row carries text in the description, the procedures and the knowledge, so the searches
    // below can show that those columns are read as well as code and name.
    const QString ten = tasks().createCoveredTaskCatalogItem(
        branchId, QStringLiteral("10"), QStringLiteral("otra"), QStringLiteral("Revisión de válvulas"),
        QStringLiteral("· Formato 100% lleno"), QStringLiteral("lectura_de planos"));
    task(QStringLiteral("1"), QStringLiteral("primera"));
    task(QStringLiteral("5"), QStringLiteral("quinta"), otherBranchId);

    // The expected order is neither that of creation nor plain character order, which would put
    // digits before letters. ABC leads, then the numeric codes rise, with 0001 ahead of 0002
    // although it was created later.
    EXPECT_EQ(codes(tasks().getCoveredTaskCatalog(branchId)),
              (QStringList{"ABC", "0001", "0002", "0010"}));

    // Names are stored in capitals and descriptions as typed, so both the query and the stored
    // text must be folded to one case, accents included; SQLite's built-in LIKE folds ASCII
    // letters alone. "0%1" finds nothing, whereas as a wildcard it would match 0001. "000" finds
    // 0001 and 0002 but not 0010, which has just two zeros in a row.
    const QList<std::pair<QString, QStringList>> searches = {
        {QStringLiteral("  inspección "), {"0002"}},
        {QStringLiteral("INSPECCIÓN"), {"0002"}},
        {QStringLiteral("válvulas"), {"0010"}},      // in the description, mixed case
        {QStringLiteral("100%"), {"0010"}},          // "%" is literal
        {QStringLiteral("%"), {"0010"}},
        {QStringLiteral("_"), {"0010"}},              // "_" is literal
        {QStringLiteral("0%1"), {}},
        {QStringLiteral("000"), {"0001", "0002"}},
        {QStringLiteral("quinta"), {}},               // other branch
        {QStringLiteral(""), {"ABC", "0001", "0002", "0010"}},
    };
    for (const auto &[query, expected] : searches)
        EXPECT_EQ(codes(tasks().getCoveredTaskCatalog(branchId, query)), expected)
            << query.toStdString();
    Q_UNUSED(ten);
}

TEST_F(CoveredTaskStoreTest, EditRetireAndUpsert)
{
    const QString a = task(QStringLiteral("1"), QStringLiteral("uno"));
    const QString b = task(QStringLiteral("2"), QStringLiteral("dos"));

    // Task b may not take the code held by a. The edit after it gives a the code "01", which is
    // again 0001, and is accepted because a row does not clash with itself.
    EXPECT_EQ(ruleFailure([&] {
                  tasks().updateCoveredTaskCatalogItem(b, QStringLiteral("0001"),
                                                       QStringLiteral("x"), {}, {}, {});
              }),
              QStringLiteral("YA EXISTE OTRA TAREA CUBIERTA CON EL CÓDIGO 0001."));
    tasks().updateCoveredTaskCatalogItem(a, QStringLiteral("01"), QStringLiteral("uno"), {}, {},
                                         {});
    QList<Row> audit = auditFor(a);
    // One row for the creation and one for the edit. The edit is audited even though code and name
    // end up as they were, unlike an unchanged save of a worker's set, which writes nothing.
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(audit.at(1).text(QStringLiteral("action")), QStringLiteral("UPDATE"));
    EXPECT_EQ(audit.at(1).text(QStringLiteral("previous_value")), QStringLiteral("0001 · UNO"));
    EXPECT_EQ(audit.at(1).text(QStringLiteral("new_value")), QStringLiteral("0001 · UNO"));

    // An upsert with "1" edits the live 0001.
    EXPECT_FALSE(tasks().upsertCoveredTaskCatalogItem(branchId, QStringLiteral(" 1 "),
                                                      QStringLiteral("uno editado"), {}, {}, {}));
    EXPECT_EQ(taskRow(a).text(QStringLiteral("name")), QStringLiteral("UNO EDITADO"));
    // The result tells the two outcomes apart: false when a live row was edited, true when a new
    // one was created.
    EXPECT_TRUE(tasks().upsertCoveredTaskCatalogItem(branchId, QStringLiteral("3"),
                                                     QStringLiteral("tres"), {}, {}, {}));

    tasks().deleteCoveredTaskCatalogItem(a);
    const QString afterFirst = snapshot();
    // Retiring is repeatable: a second call on the same id adds no audit row and no queue entry.
    // An edit of a retired task, in contrast, is refused.
    tasks().deleteCoveredTaskCatalogItem(a); // nothing, no error
    EXPECT_EQ(snapshot(), afterFirst);
    EXPECT_EQ(queueFor(a).last(), QStringLiteral("COVERED_TASK DELETE"));
    EXPECT_EQ(ruleFailure([&] {
                  tasks().updateCoveredTaskCatalogItem(a, QStringLiteral("1"), QStringLiteral("x"),
                                                       {}, {}, {});
              }),
              QStringLiteral("LA TAREA CUBIERTA YA NO EXISTE."));
    // The code is free again: a new row with a new id.
    const QString again = task(QStringLiteral("0001"));
    // Uniqueness counts live rows alone. Creating 0001 again does not revive the retired row, so
    // links that point at the old id are not picked up by the new task.
    EXPECT_NE(again, a);
}

TEST_F(CoveredTaskStoreTest, CatalogWritesNeedTheBranchManager)
{
    const QString id = task(QStringLiteral("1"));
    const QString refused =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL CATÁLOGO DE TAREAS DE ESTA SUCURSAL.");
    // An administrator of the other branch is refused for creating, editing and retiring. The edit
    // and the retirement receive just a task id, so the branch to check has to come from the
    // stored row and not from the caller.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranchId);
    const QString before = snapshot();
    EXPECT_EQ(ruleFailure([&] { task(QStringLiteral("2")); }), refused);
    EXPECT_EQ(ruleFailure([&] {
                  tasks().updateCoveredTaskCatalogItem(id, QStringLiteral("1"),
                                                       QStringLiteral("x"), {}, {}, {});
              }),
              refused);
    EXPECT_EQ(ruleFailure([&] { tasks().deleteCoveredTaskCatalogItem(id); }), refused);
    EXPECT_EQ(snapshot(), before);
    // The same role succeeds in its own branch, which shows that the refusals above came from the
    // branch and not from the role.
    signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branchId);
    EXPECT_NO_THROW(task(QStringLiteral("2")));
}

TEST_F(CoveredTaskStoreTest, AFailedWriteInsideACallersTransactionLeavesNothing)
{
    {
        // The transaction is never committed, so leaving the block rolls it back. The first create
        // succeeds inside it and the second clashes on 0001; neither may commit on its own, or the
        // first row would outlive the block.
        Transaction tx(sql());
        task(QStringLiteral("1"));
        EXPECT_ANY_THROW(task(QStringLiteral("0001")));
        // The caller gives up: row, audit and queue go together.
    }
    EXPECT_EQ(count(QStringLiteral("covered_task_catalog")), 0);
    // The queue must roll back with the catalog. An entry left behind would announce a task that
    // does not exist here.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = "
                                          "'COVERED_TASK'"))
                  .toInt(),
              0);
}

TEST_F(CoveredTaskStoreTest, WorkerSetSavesWriteOnlyTheDifference)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("1017"));
    signInSuperAdmin();
    const QString t1 = task(QStringLiteral("1"));
    const QString t2 = task(QStringLiteral("2"));
    const QString t3 = task(QStringLiteral("3"));

    tasks().saveWorkerCoveredTasks(branchId, {t1, t2}, worker);
    EXPECT_EQ(tasks().getWorkerCoveredTaskIds(worker), (QSet<QString>{t1, t2}));
    // The link's own id is kept so that its history can be followed in the queue while the task is
    // dropped and added back.
    const QString link1 = sql().scalar(QStringLiteral("SELECT id FROM worker_covered_tasks "
                                                      "WHERE user_id = ? AND task_id = ?"),
                                       {worker, t1})
                              .toString();

    // Unchanged: nothing written, not even an audit row.
    const QString before = snapshot() + QString::number(count(QStringLiteral("worker_covered_tasks")));
    // The ids are the same in another order. The store compares them as a set, so this counts as
    // no change.
    tasks().saveWorkerCoveredTasks(branchId, {t2, t1}, worker);
    EXPECT_EQ(snapshot() + QString::number(count(QStringLiteral("worker_covered_tasks"))), before);

    // Dropped, then added back: the same row comes back.
    tasks().saveWorkerCoveredTasks(branchId, {t2}, worker);
    tasks().saveWorkerCoveredTasks(branchId, {t1, t2}, worker);
    // Dropping a task marks its link as deleted, and adding it back clears that mark on the same
    // row. Hence the last entry is an update and not a second create, and the table still holds
    // two rows.
    EXPECT_EQ(queueFor(link1), (QStringList{"WORKER_COVERED_TASK CREATE",
                                            "WORKER_COVERED_TASK DELETE",
                                            "WORKER_COVERED_TASK UPDATE"}));
    EXPECT_EQ(count(QStringLiteral("worker_covered_tasks")), 2);

    // A task retired from the catalog drops out of the reading; the next
    // changing save retires its link, and the audit still counts it.
    tasks().deleteCoveredTaskCatalogItem(t2);
    // Retiring the catalog entry is enough to hide the task from this reading, before the worker's
    // link itself has been touched.
    EXPECT_EQ(codes(tasks().getWorkerCoveredTasks(worker)), QStringList{"0001"});
    tasks().saveWorkerCoveredTasks(branchId, {t1, t3}, worker);
    const QList<Row> audit = auditFor(worker);
    const Row last = audit.last();
    EXPECT_EQ(last.text(QStringLiteral("entity_type")), QStringLiteral("WORKER_COVERED_TASKS"));
    // Before the save the live links are t1 and t2, and t2 counts although its task is retired,
    // which gives 2. Afterwards they are t1 and t3, again 2, so equal counts in the audit do not
    // mean that the set stayed the same.
    EXPECT_EQ(last.text(QStringLiteral("previous_value")), QStringLiteral("2"));
    EXPECT_EQ(last.text(QStringLiteral("new_value")), QStringLiteral("2"));
    EXPECT_EQ(last.text(QStringLiteral("description")),
              QStringLiteral("Actualizó las tareas cubiertas del trabajador: 2 tarea(s) "
                             "habilitada(s)."));
    // Counts live links straight from the table, without looking at the catalog. The result would
    // be 3 if the save had left the link to the retired t2 in place.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM worker_covered_tasks "
                                          "WHERE user_id = ? AND deleted_at IS NULL"),
                           {worker})
                  .toInt(),
              2);
}

TEST_F(CoveredTaskStoreTest, WorkerSetSaveRefusals)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("1017"));
    signInSuperAdmin();
    const QString live = task(QStringLiteral("1"));
    const QString retired = task(QStringLiteral("2"));
    tasks().deleteCoveredTaskCatalogItem(retired);
    const QString foreign = task(QStringLiteral("3"), QStringLiteral("x"), otherBranchId);
    const QString before = snapshot();
    const QString gone = QStringLiteral("HAY TAREAS SELECCIONADAS QUE YA NO ESTÁN DISPONIBLES.");
    // One unavailable id refuses the whole set: the live task beside it is not saved. A task of
    // another branch gives the same message as a retired one.
    EXPECT_EQ(ruleFailure([&] { tasks().saveWorkerCoveredTasks(branchId, {live, retired}, worker); }),
              gone);
    EXPECT_EQ(ruleFailure([&] { tasks().saveWorkerCoveredTasks(branchId, {foreign}, worker); }),
              gone);
    // The worker's branch is checked even when the set is empty, so a save that would select
    // nothing cannot be made through the wrong branch.
    EXPECT_EQ(ruleFailure([&] { tasks().saveWorkerCoveredTasks(otherBranchId, {}, worker); }),
              QStringLiteral("EL TRABAJADOR NO PERTENECE A ESTA SECCIONAL."));
    // The caller now manages the other branch but names the worker's own, so it is the right to
    // manage that branch that fails, although worker, branch and task agree with each other.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranchId);
    EXPECT_EQ(ruleFailure([&] { tasks().saveWorkerCoveredTasks(branchId, {live}, worker); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL."));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CoveredTaskStoreTest, WorkOrderSetsKeepTheirSourceAndCodesFindTasks)
{
    const QString order = workOrder(QStringLiteral("ot-1"));
    const QString t1 = task(QStringLiteral("0301"));
    const QString t2 = task(QStringLiteral("0311"));

    // The first three entries are spellings of 0301 and give a single id, since the result is a
    // set. An empty code and one that is not in the catalog are skipped without an error.
    EXPECT_EQ(tasks().taskIdsForCatalogCodes(branchId, {QStringLiteral("301"),
                                                        QStringLiteral(" 0301 "),
                                                        QStringLiteral("0301"), QString(),
                                                        QStringLiteral("9999")}),
              QSet<QString>{t1});
    EXPECT_TRUE(tasks().taskIdsForCatalogCodes(branchId, {QStringLiteral(" ")}).isEmpty());

    tasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("pdf"), {t1}, order);
    // The second save names t1 again with another source. Its link already exists and keeps PDF,
    // and just the new link to t2 takes MANUAL. The first source was passed as "pdf" and is stored
    // in capitals.
    tasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("MANUAL"), {t1, t2}, order);
    // Ordering by rowid returns the links as they were inserted, so the first row is t1 and the
    // second t2.
    const QList<Row> rows =
        sql().query(QStringLiteral("SELECT task_id, source FROM work_order_required_tasks "
                                   "WHERE work_order_id = ? ORDER BY rowid"),
                    {order});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).text(QStringLiteral("source")), QStringLiteral("PDF"));
    EXPECT_EQ(rows.at(1).text(QStringLiteral("source")), QStringLiteral("MANUAL"));
    EXPECT_EQ(codes(tasks().getWorkOrderRequiredTasks(order)), (QStringList{"0301", "0311"}));
    EXPECT_EQ(auditFor(order).last().text(QStringLiteral("description")),
              QStringLiteral("Actualizó las tareas requeridas de la OT: 2 tarea(s)."));

    EXPECT_EQ(ruleFailure([&] {
                  tasks().saveWorkOrderRequiredTasks(otherBranchId, QStringLiteral("MANUAL"), {},
                                                     order);
              }),
              QStringLiteral("LA OT NO PERTENECE A ESTA SECCIONAL."));
    tasks().deleteCoveredTaskCatalogItem(t2);
    // The order is already linked to t2, yet a save that keeps t2 in the set is refused once the
    // task is retired. A caller has to leave retired tasks out of the set it sends.
    EXPECT_EQ(ruleFailure([&] {
                  tasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("MANUAL"), {t1, t2},
                                                     order);
              }),
              QStringLiteral("HAY TAREAS REQUERIDAS QUE YA NO ESTÁN DISPONIBLES EN EL CATÁLOGO."));
}

TEST_F(CoveredTaskStoreTest, CoverageOfAWorkOrderAndOfAProgramme)
{
    const QString ana = makeWorker(branchId, roleId, QStringLiteral("1"), QStringLiteral("Ana"));
    const QString beto = makeWorker(branchId, roleId, QStringLiteral("2"), QStringLiteral("beto"));
    // A second worker whose name differs from the first just in letter case. Names are read back
    // in capitals, so both appear as ANA and the list of names below can show that they merge.
    const QString ana2 = makeWorker(branchId, roleId, QStringLiteral("3"), QStringLiteral("ana"));
    signInSuperAdmin();
    const QString t1 = task(QStringLiteral("1"), QStringLiteral("uno"));
    const QString t2 = task(QStringLiteral("2"), QStringLiteral("dos"));
    const QString t3 = task(QStringLiteral("3"), QStringLiteral("tres"));
    const QString orderA = workOrder(QStringLiteral("ot-a"));
    const QString orderB = workOrder(QStringLiteral("ot-b"));
    const QString orderC = workOrder(QStringLiteral("ot-c"));

    // A work order that requires no tasks gives an empty list, whoever is assigned to it.
    EXPECT_TRUE(tasks().getTaskCoverageForWorkOrder(orderA, {ana}).isEmpty());

    tasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("MANUAL"), {t1, t2}, orderA);
    tasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("MANUAL"), {t3}, orderB);
    tasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("MANUAL"), {t1}, orderC);
    tasks().saveWorkerCoveredTasks(branchId, {t1}, ana);
    tasks().saveWorkerCoveredTasks(branchId, {t1}, ana2);
    tasks().saveWorkerCoveredTasks(branchId, {t1, t2}, beto);

    // With no workers the required tasks are still listed, each one uncovered, so an empty list
    // means that nothing is required and not that nobody is assigned.
    const QList<TaskCoverage> none = tasks().getTaskCoverageForWorkOrder(orderA, {});
    ASSERT_EQ(none.size(), 2);
    EXPECT_FALSE(none.at(0).covered);
    EXPECT_TRUE(none.at(0).workers.isEmpty());

    // The ids are passed out of alphabetical order and with ana repeated. The names come back
    // sorted and without repeats, so their number can be lower than the number of workers who
    // cover the task.
    const QList<TaskCoverage> both =
        tasks().getTaskCoverageForWorkOrder(orderA, {beto, ana, ana2, ana});
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both.at(0).code, QStringLiteral("0001"));
    EXPECT_EQ(both.at(0).workers, (QStringList{"ANA", "BETO"})); // same names once
    EXPECT_TRUE(both.at(0).covered);
    EXPECT_EQ(both.at(1).workers, QStringList{"BETO"});

    // A programme: OT A with nobody covering its two tasks, OT B with one
    // uncovered task, OT C covered.
    sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, "
                                 "created_by, created_by_name, created_at) "
                                 "VALUES ('p1', ?, '2024-01-01', 'x', 'X', 'now')"),
                  {branchId});
    // Adds one worker to one work order within programme p1. A work order with two workers
    // therefore has two entries, and its tasks must not be counted once per entry.
    const auto entry = [&](const QString &order, const QString &user) {
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                     "work_order_id, user_id, created_at) "
                                     "VALUES (?, 'p1', ?, ?, 'now')"),
                      {LocalDatabase::newId(), order, user});
    };
    const QString nobody = makeWorker(branchId, roleId, QStringLiteral("4"), QStringLiteral("Ciro"));
    signInSuperAdmin();
    entry(orderA, nobody);
    entry(orderB, ana);
    entry(orderB, beto);
    entry(orderC, ana);
    // OT A lacks both of its tasks, OT B lacks t3 and OT C lacks nothing: 2 + 1 + 0 = 3. The gap
    // in OT B counts once despite its two workers. Beto covers both tasks of OT A, but he is
    // entered on OT B, so he does not help there.
    EXPECT_EQ(tasks().getMissingTaskCoverageCountForProgram(QStringLiteral("p1")), 3);
    EXPECT_EQ(tasks().getMissingTaskCoverageCountForProgram(QStringLiteral("none")), 0);
}

TEST_F(CoveredTaskStoreTest, BaseCatalogIsSeededOnce)
{
    const QList<BaseCoveredTask> &base = baseCoveredTaskCatalog();
    // An assertion that stops the test, because the checks further down read fixed positions of
    // the list.
    ASSERT_EQ(base.size(), 92);
    int opening = 0;
    for (const BaseCoveredTask &entry : base) {
        // These bounds lie well under the store's limits of 220, 5000 and 8000 characters, so the
        // base texts fit the columns that user input must fit. Together with the count of openings
        // they also notice an entry whose text was changed or cut.
        EXPECT_LE(entry.name.size(), 154);
        EXPECT_LE(entry.description.size(), 577);
        EXPECT_LE(entry.procedures.size(), 855);
        EXPECT_LE(entry.knowledge.size(), 690);
        if (entry.description.startsWith(QStringLiteral("Esta tarea incluye")))
            ++opening;
    }
    EXPECT_EQ(opening, 81);
    EXPECT_EQ(base.at(71).code, QStringLiteral("1181"));
    // The double space here and the wording of the name below are pinned as they stand in the base
    // catalog. Tidying either text makes this test fail.
    EXPECT_TRUE(base.at(71).name.endsWith(QStringLiteral("comerciales e  industriales")));
    EXPECT_EQ(base.at(46).name, QStringLiteral("Unit tuberías usando bridas"));

    signInAs(QStringLiteral("visitante"), QStringLiteral("WORKER"), branchId);
    // The return value is the number of tasks added. A plain worker is signed in on purpose:
    // seeding skips the permission check that the other catalog writes make.
    EXPECT_EQ(tasks().ensureDefaultCoveredTaskCatalog(branchId), 92); // no rights needed
    EXPECT_EQ(count(QStringLiteral("covered_task_catalog")), 92);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = "
                                          "'COVERED_TASK' AND operation = 'CREATE'"))
                  .toInt(),
              92);
    // Each seeded task gets its own queue entry, but the audit holds a summary for the batch,
    // filed under the id of the branch and not under the ids of the tasks.
    const QList<Row> seed = auditFor(branchId);
    ASSERT_FALSE(seed.isEmpty());
    EXPECT_EQ(seed.last().text(QStringLiteral("action")), QStringLiteral("SEED"));
    EXPECT_EQ(seed.last().text(QStringLiteral("description")),
              QStringLiteral("Incorporó 92 tarea(s) del catálogo base de tareas críticas."));
    // Seeded rows carry the fixed time given by seedRowTime, not the moment of seeding, so the
    // count of rows with another time must be zero.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM covered_task_catalog "
                                          "WHERE updated_at <> ?"),
                           {CoveredTaskStore::seedRowTime()})
                  .toInt(),
              0);

    const QString before = snapshot();
    EXPECT_EQ(tasks().ensureDefaultCoveredTaskCatalog(branchId), 0);
    EXPECT_EQ(snapshot(), before);
    // An unknown branch gives 0 and no error, the same result as a branch that is already seeded.
    EXPECT_EQ(tasks().ensureDefaultCoveredTaskCatalog(QStringLiteral("no-branch")), 0);
}

TEST_F(CoveredTaskStoreTest, RetiredAndDifferentlyWrittenCodesAreNotSeededAgain)
{
    const QString valve = task(QStringLiteral("0301"));
    tasks().deleteCoveredTaskCatalogItem(valve);
    // An older store holding "1" for 0001.
    sql().execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                                 "created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('old', ?, '1', 'VIEJA', 'x', 'x', 'x', 'x')"),
                  {branchId});
    // 92 base tasks less two: 0301, which exists though retired, and 0001, which is recognised in
    // the row written as "1". Comparing live rows alone would bring back a task that was retired,
    // and comparing raw text would add a duplicate.
    EXPECT_EQ(tasks().ensureDefaultCoveredTaskCatalog(branchId), 90);
    // The old row keeps its spelling "1", so it does not match this query. Seeding leaves codes as
    // it finds them; bringing them to normal form is a separate call.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM covered_task_catalog "
                                          "WHERE code IN ('0301', '0001')"))
                  .toInt(),
              1); // only the retired 0301
}

TEST_F(CoveredTaskStoreTest, ASeededBranchIsCheckedWithoutTakingTheWriteLock)
{
    // The configuration page checks both at every opening and the programme
    // reads the week at every refresh: once seeded, neither waits for a
    // writer elsewhere (a sync worker, another program) nor writes.
    ASSERT_EQ(tasks().ensureDefaultCoveredTaskCatalog(branchId), 92);
    store().workSchedule().ensureDefaultWorkSchedule(branchId);
    const QString before = snapshot();

    // A second connection to the same database file. BEGIN IMMEDIATE takes SQLite's write lock at
    // once while others may still read, so a check that tried to write below could not get
    // through.
    Connection writer;
    writer.open(LocalDatabase::databasePath());
    writer.exec(QStringLiteral("BEGIN IMMEDIATE"));
    EXPECT_EQ(tasks().ensureDefaultCoveredTaskCatalog(branchId), 0);
    store().workSchedule().ensureDefaultWorkSchedule(branchId);
    EXPECT_EQ(store().workSchedule().getBranchWorkSchedule(branchId).size(), 7);
    // The lock has to be released before the DELETE further down, which writes through the
    // fixture's own connection.
    writer.exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(snapshot(), before);

    // A day gone missing is written again.
    sql().execute(QStringLiteral("DELETE FROM branch_work_schedules WHERE branch_id = ? AND weekday = 3"),
                  {branchId});
    // One weekday out of seven was removed, so the check can no longer stop at reading and has to
    // write. The count of seven shows that the week is complete again.
    store().workSchedule().ensureDefaultWorkSchedule(branchId);
    EXPECT_EQ(store().workSchedule().getBranchWorkSchedule(branchId).size(), 7);
}

TEST_F(CoveredTaskStoreTest, MergingDuplicateCodesMovesWorkerAndWorkOrderLinks)
{
    const QString worker = makeWorker(branchId, roleId, QStringLiteral("1"));
    signInSuperAdmin();
    const QString order = workOrder(QStringLiteral("ot-1"));
    const QString bothOrder = workOrder(QStringLiteral("ot-2"));
    // The row that survives the merge. The duplicate below has a much later updated_at, "2999", so
    // the newest row is not the one that wins here.
    const QString keeper = task(QStringLiteral("0007"));
    // A duplicate written "7", as an older node could have stored it.
    sql().execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                                 "created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('dup', ?, '7', 'SIETE', 'x', 'x', '2999', 'x')"),
                  {branchId});
    // Links an order to a task by raw SQL with a chosen id, so that each link can be followed by
    // name through the merge.
    const auto require = [&](const QString &id, const QString &orderId, const QString &taskId) {
        sql().execute(QStringLiteral("INSERT INTO work_order_required_tasks (id, branch_id, "
                                     "work_order_id, task_id, source, created_at, created_by, "
                                     "updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'PDF', 'x', 'x', 'x', 'x')"),
                      {id, branchId, orderId, taskId});
    };
    // Two situations to merge: the first order is linked to the duplicate alone, while the second
    // is linked to both rows of the same code.
    require(QStringLiteral("r-moved"), order, QStringLiteral("dup"));
    require(QStringLiteral("r-kept"), bothOrder, keeper);
    require(QStringLiteral("r-extra"), bothOrder, QStringLiteral("dup"));
    sql().execute(QStringLiteral("INSERT INTO worker_covered_tasks (id, branch_id, user_id, "
                                 "task_id, created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('w-moved', ?, ?, 'dup', 'x', 'x', 'x', 'x')"),
                  {branchId, worker});

    EXPECT_EQ(tasks().normalizeCoveredTaskCatalogCodes(), 1);
    // The duplicate is marked as deleted and its row stays in the table, as with a task retired by
    // hand.
    EXPECT_FALSE(taskRow(QStringLiteral("dup")).isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(tasks().getWorkOrderRequiredTaskIds(order), QSet<QString>{keeper});
    EXPECT_EQ(tasks().getWorkOrderRequiredTaskIds(bothOrder), QSet<QString>{keeper});
    EXPECT_EQ(tasks().getWorkerCoveredTaskIds(worker), QSet<QString>{keeper});
    // A link to the duplicate is pointed at the keeper and keeps its id, so it is queued as an
    // update. Where the order already has the keeper, moving the link would list the task twice,
    // so the extra link is deleted instead.
    EXPECT_EQ(queueFor(QStringLiteral("r-moved")),
              QStringList{QStringLiteral("WORK_ORDER_REQUIRED_TASK UPDATE")});
    EXPECT_EQ(queueFor(QStringLiteral("r-extra")),
              QStringList{QStringLiteral("WORK_ORDER_REQUIRED_TASK DELETE")});
    // Moving a link changes its task and leaves its source alone, so a requirement read from a PDF
    // stays marked as such.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT source FROM work_order_required_tasks "
                                          "WHERE id = 'r-moved'"))
                  .toString(),
              QStringLiteral("PDF"));
}

} // namespace
