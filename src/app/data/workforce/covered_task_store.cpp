/*
 * Keeps each branch's catalog of covered tasks and the two sets that link to it: the tasks a
 * worker covers and the tasks a work order requires. Catalog writes pass through prepare and
 * validate, so codes are stored and compared in normal form. Both sets are saved by saveSet, which
 * writes only the difference from the stored links, and are read through joins that hide links to
 * retired tasks. Coverage then compares the two sets. Deleting marks rows with deleted_at instead
 * of removing them, so queries must say whether they want live rows only.
 */
#include "data/workforce/covered_task_store.h"

#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/schema/schema_chain.h"
#include "data/store_support.h"
#include "data/workforce/covered_task_base_catalog.h"
#include "data/workforce/covered_task_codes.h"
#include "data/workorders/work_order_rights.h"

#include <QHash>
#include <QMap>

#include <algorithm>

// Returns a light object that refers to this database and must not outlive it.
CoveredTaskStore LocalDatabase::coveredTasks()
{
    return CoveredTaskStore(*this);
}

namespace {

const QString kCodeRequired = QStringLiteral("EL CÓDIGO DE LA TAREA ES OBLIGATORIO.");
const QString kNameRequired = QStringLiteral("EL NOMBRE DE LA TAREA ES OBLIGATORIO.");
const QString kCodeTooLong = QStringLiteral("EL CÓDIGO NO PUEDE SUPERAR 30 CARACTERES.");
const QString kNameTooLong = QStringLiteral("EL NOMBRE NO PUEDE SUPERAR 220 CARACTERES.");
const QString kDescriptionTooLong =
    QStringLiteral("LA DESCRIPCIÓN NO PUEDE SUPERAR 5000 CARACTERES.");
const QString kProceduresTooLong =
    QStringLiteral("LOS PROCEDIMIENTOS NO PUEDEN SUPERAR 8000 CARACTERES.");
const QString kKnowledgeTooLong =
    QStringLiteral("LOS CONOCIMIENTOS NO PUEDEN SUPERAR 8000 CARACTERES.");
const QString kBranchGone = QStringLiteral("LA SECCIONAL YA NO ESTÁ DISPONIBLE.");
// The %1 is filled with the normal form, so typing "7" reports the code as 0007.
const QString kCodeTaken = QStringLiteral("YA EXISTE UNA TAREA CUBIERTA CON EL CÓDIGO %1.");
const QString kCodeTakenByOther =
    QStringLiteral("YA EXISTE OTRA TAREA CUBIERTA CON EL CÓDIGO %1.");
const QString kTaskGone = QStringLiteral("LA TAREA CUBIERTA YA NO EXISTE.");
const QString kWorkerNotInBranch = QStringLiteral("EL TRABAJADOR NO PERTENECE A ESTA SECCIONAL.");
const QString kWorkerTasksGone =
    QStringLiteral("HAY TAREAS SELECCIONADAS QUE YA NO ESTÁN DISPONIBLES.");
const QString kOrderTasksNotAllowed =
    QStringLiteral("No tienes permiso para modificar las tareas requeridas de esta OT.");
const QString kOrderNotInBranch = QStringLiteral("LA OT NO PERTENECE A ESTA SECCIONAL.");
const QString kOrderTasksGone =
    QStringLiteral("HAY TAREAS REQUERIDAS QUE YA NO ESTÁN DISPONIBLES EN EL CATÁLOGO.");
const QString kCatalogNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL CATÁLOGO DE TAREAS DE ESTA SUCURSAL.");
const QString kPersonnelNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL.");

// Orders by numeric value first, so 9999 comes before 10000, which plain text order would reverse.
// A code that does not begin with a number casts to 0 and sorts with the lowest; the code text and
// then the name break ties.
const QString kCatalogOrder =
    QStringLiteral("CAST(t.code AS INTEGER), t.code COLLATE NOCASE, t.name COLLATE NOCASE");
// The columns and the order above are written for the alias t, so a query that uses them must name
// covered_task_catalog that way.
const QString kTaskColumns = QStringLiteral(
    "t.id, t.branch_id, t.code, t.name, t.description, t.procedures, t.knowledge");

// The values of a task as they are stored: code in normal form, name trimmed
// and upper-cased, texts trimmed.
struct TaskValues
{
    QString code, name, description, procedures, knowledge;
};

// Trimmed, and never null: the text columns are NOT NULL.
QString trimmedText(const QString &text)
{
    // A null QString would be bound as SQL NULL and break the NOT NULL columns, so it becomes an
    // empty text that is not null.
    const QString trimmed = text.trimmed();
    return trimmed.isNull() ? QStringLiteral("") : trimmed;
}

// Both the checks and the writes work on this result, so what is validated is exactly what is
// stored.
TaskValues prepare(const QString &code, const QString &name, const QString &description,
                   const QString &procedures, const QString &knowledge)
{
    return {normalizeCoveredTaskCode(code), LocalDatabase::upper(name), trimmedText(description),
            trimmedText(procedures), trimmedText(knowledge)};
}

// Throws on the first rule broken, in this order: required values, lengths, branch. The lengths
// are those of the prepared values, so surrounding spaces do not count, and they are measured in
// QChar units: a character outside the basic plane counts as two.
void validate(Connection &c, const QString &branchId, const TaskValues &v)
{
    if (v.code.isEmpty())
        throw RuleError(kCodeRequired);
    if (v.name.isEmpty())
        throw RuleError(kNameRequired);
    if (v.code.size() > 30)
        throw RuleError(kCodeTooLong);
    if (v.name.size() > 220)
        throw RuleError(kNameTooLong);
    if (v.description.size() > 5000)
        throw RuleError(kDescriptionTooLong);
    if (v.procedures.size() > 8000)
        throw RuleError(kProceduresTooLong);
    if (v.knowledge.size() > 8000)
        throw RuleError(kKnowledgeTooLong);
    // The only rule that needs a query comes last, after the values have passed the rules that
    // need none.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM branches WHERE id = ? AND deleted_at IS NULL"),
                   {branchId})
            .isEmpty())
        throw RuleError(kBranchGone);
}

// Compares the code exactly, so the caller must pass it in normal form. Gives an empty text when
// no live task has it; a retired task does not hold on to its code.
QString liveTaskWithCode(Connection &c, const QString &branchId, const QString &code)
{
    return c
        .scalar(QStringLiteral("SELECT id FROM covered_task_catalog WHERE branch_id = ? "
                               "AND code = ? AND deleted_at IS NULL LIMIT 1"),
                {branchId, code})
        .toString();
}

// Three values give "?, ?, ?". The callers skip the query when there are no values, so the list
// inside IN (...) is not left empty.
QString placeholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

QVariantList toArgs(const QList<QString> &values)
{
    QVariantList args;
    args.reserve(values.size());
    for (const QString &value : values)
        args.append(value);
    return args;
}

// The two relations saved whole share one difference writer.
struct SetTable
{
    // The table and column names are placed directly in the SQL text because identifiers cannot be
    // bound; they must be fixed names from the code, not input.
    QString table;         // worker_covered_tasks | work_order_required_tasks
    QString ownerColumn;   // user_id | work_order_id
    QString queueType;     // WORKER_COVERED_TASK | WORK_ORDER_REQUIRED_TASK
    QString auditType;     // WORKER_COVERED_TASKS | WORK_ORDER_REQUIRED_TASKS
    QString auditText;     // description with %1 the number of given ids
    QString tasksGone;     // message when a given task is not live in the branch
    // Null, not merely empty, means that the table has no source column to write; saveSet leaves
    // the column out of its statements.
    QString source;        // null for worker sets
};

// Makes taskIds the owner's whole set. The rights and the owner's branch must already have been
// checked by the caller; here the tasks are checked, the stored links compared with the given
// ones, and only the difference is written.
void saveSet(LocalDatabase &db, const SetTable &set, const QString &branchId,
             const QSet<QString> &taskIds, const QString &ownerId)
{
    Connection &c = db.db();
    // An empty set is valid and retires every link of the owner, so there is no task to check.
    if (!taskIds.isEmpty()) {
        const QList<QString> ids(taskIds.begin(), taskIds.end());
        QVariantList args{branchId};
        args.append(toArgs(ids));
        const qint64 live =
            c.scalar(QStringLiteral("SELECT COUNT(*) FROM covered_task_catalog WHERE branch_id = ? "
                                    "AND deleted_at IS NULL AND id IN (%1)")
                         .arg(placeholders(ids.size())),
                     args)
                .toLongLong();
        // The ids come from a set and are distinct, so the count matches only when each one is a
        // live task of this branch. With three ids of which one was retired, the count is 2 and
        // the save stops before anything is written.
        if (live != ids.size())
            throw RuleError(set.tasksGone);
    }

    const QString now = LocalDatabase::now();
    const QString actor = db.actorId();
    QHash<QString, QString> linkByTask;
    // Links are read without looking at the catalog, so those whose task has been retired are
    // included. Such a task cannot be among the ids accepted above, so its link is dropped by this
    // save.
    for (const Row &row : c.query(QStringLiteral("SELECT id, task_id FROM %1 WHERE %2 = ? "
                                                 "AND deleted_at IS NULL")
                                      .arg(set.table, set.ownerColumn),
                                  {ownerId}))
        linkByTask.insert(row.text(QStringLiteral("task_id")), row.text(QStringLiteral("id")));

    QStringList dropped, added;
    // With {A, B} stored and {B, C} given, A is dropped, C is added and the link of B is left
    // untouched.
    for (auto it = linkByTask.cbegin(); it != linkByTask.cend(); ++it)
        if (!taskIds.contains(it.key()))
            dropped.append(it.key());
    for (const QString &taskId : taskIds)
        if (!linkByTask.contains(taskId))
            added.append(taskId);
    // An unchanged set writes no rows, queue entries or audit record. The source is not compared,
    // so a different source alone is not a change.
    if (dropped.isEmpty() && added.isEmpty())
        return;
    // Hashes and sets have no stable iteration order; sorting makes the order of the writes and of
    // the queue entries depend only on the ids.
    dropped.sort();
    added.sort();

    // The flag is false when the caller already has a transaction open on this connection, so the
    // save can run on its own or as part of a larger operation.
    Transaction tx(c, !c.inTransaction());
    for (const QString &taskId : std::as_const(dropped)) {
        // The link is marked as deleted and its row kept, so that adding the same task later can
        // revive it under the same id.
        const QString linkId = linkByTask.value(taskId);
        c.execute(QStringLiteral("UPDATE %1 SET deleted_at = ?, deleted_by = ?, updated_at = ?, "
                                 "updated_by = ? WHERE id = ?")
                      .arg(set.table),
                  {now, actor, now, actor, linkId});
        db.queue(set.queueType, linkId, QStringLiteral("DELETE"));
    }
    // Both statements below gain a source column and its argument under this one condition; the
    // placeholders and the argument lists must change together.
    const bool withSource = !set.source.isNull();
    for (const QString &taskId : std::as_const(added)) {
        // Any link found here is a retired one, because a live one would have been in linkByTask.
        // If the pair was retired more than once under different ids, the one updated last is
        // revived.
        const QString earlier =
            c.scalar(QStringLiteral("SELECT id FROM %1 WHERE %2 = ? AND task_id = ? "
                                    "ORDER BY updated_at DESC LIMIT 1")
                         .arg(set.table, set.ownerColumn),
                     {ownerId, taskId})
                .toString();
        if (!earlier.isEmpty()) {
            // The arguments follow the order of the question marks: branch, time, actor, the
            // source when there is one, and the link id last for the WHERE.
            QVariantList args{branchId, now, actor};
            if (withSource)
                args.append(set.source);
            args.append(earlier);
            // Reviving clears both deletion columns and sets the branch again, while created_at
            // and created_by keep the values of the first time the task was linked.
            c.execute(QStringLiteral("UPDATE %1 SET branch_id = ?, deleted_at = NULL, "
                                     "deleted_by = NULL, updated_at = ?, updated_by = ?%2 "
                                     "WHERE id = ?")
                          .arg(set.table, withSource ? QStringLiteral(", source = ?") : QString()),
                      args);
            db.queue(set.queueType, earlier, QStringLiteral("UPDATE"));
        } else {
            const QString id = LocalDatabase::newId();
            // Time and actor appear twice because a new link is created and updated at the same
            // moment by the same user.
            QVariantList args{id, branchId, ownerId, taskId, now, actor, now, actor};
            if (withSource)
                args.append(set.source);
            c.execute(QStringLiteral("INSERT INTO %1 (id, branch_id, %2, task_id, created_at, "
                                     "created_by, updated_at, updated_by%3) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?%4)")
                          .arg(set.table, set.ownerColumn,
                               withSource ? QStringLiteral(", source") : QString(),
                               withSource ? QStringLiteral(", ?") : QString()),
                      args);
            db.queue(set.queueType, id, QStringLiteral("CREATE"));
        }
    }
    // The last two values are the sizes before and after. linkByTask still holds the links as
    // first read, so going from {A, B} to {B, C, D} records 2 and 3. The entry is made before the
    // commit, together with the changes it describes.
    db.audit(QStringLiteral("UPDATE"), set.auditText.arg(taskIds.size()), ownerId, set.auditType,
             QString::number(linkByTask.size()), QString::number(taskIds.size()));
    tx.commit();
}

// The join on live tasks hides links whose task was retired without touching the link rows.
// DISTINCT covers the case of two live links to the same task, which would otherwise list it
// twice.
QList<CoveredTaskCatalogItem> linkedTasks(Connection &c, const QString &table,
                                          const QString &ownerColumn, const QString &ownerId)
{
    return store_support::recordsFromRows<CoveredTaskCatalogItem>(
        c.query(QStringLiteral("SELECT DISTINCT %1 FROM %2 l JOIN covered_task_catalog t "
                               "ON t.id = l.task_id AND t.deleted_at IS NULL "
                               "WHERE l.%3 = ? AND l.deleted_at IS NULL ORDER BY %4")
                    .arg(kTaskColumns, table, ownerColumn, kCatalogOrder),
                {ownerId}));
}

// Applies the same rule as linkedTasks, so the ids and the listed tasks agree; the set itself
// removes repeated ids and makes an order unnecessary.
QSet<QString> linkedTaskIds(Connection &c, const QString &table, const QString &ownerColumn,
                            const QString &ownerId)
{
    QSet<QString> ids;
    for (const Row &row :
         c.query(QStringLiteral("SELECT l.task_id FROM %1 l JOIN covered_task_catalog t "
                                "ON t.id = l.task_id AND t.deleted_at IS NULL "
                                "WHERE l.%2 = ? AND l.deleted_at IS NULL")
                     .arg(table, ownerColumn),
                 {ownerId}))
        ids.insert(row.text(QStringLiteral("task_id")));
    return ids;
}

} // namespace

// --- Catalog ------------------------------------------------------------------------

QList<CoveredTaskCatalogItem> CoveredTaskStore::getCoveredTaskCatalog(const QString &branchId,
                                                                      const QString &query)
{
    // The whole branch catalog is read in its final order and narrowed in memory, so the matches
    // need no sorting of their own.
    const QList<CoveredTaskCatalogItem> all =
        store_support::recordsFromRows<CoveredTaskCatalogItem>(m_db.db().query(
            QStringLiteral("SELECT %1 FROM covered_task_catalog t WHERE t.branch_id = ? "
                           "AND t.deleted_at IS NULL ORDER BY %2")
                .arg(kTaskColumns, kCatalogOrder),
            {branchId}));
    // SQLite folds only ASCII letters, so the search folds with Qt's Unicode
    // upper case here; the query is matched as typed, "%" and "_" included.
    const QString needle = LocalDatabase::upper(query);
    // A blank query is no filter, not a search that finds nothing.
    if (needle.isEmpty())
        return all;
    QList<CoveredTaskCatalogItem> found;
    for (const CoveredTaskCatalogItem &item : all) {
        // Code and name are stored in upper case and can be compared directly; the three longer
        // texts keep the case they were typed in and are folded for each comparison.
        if (item.code.contains(needle) || item.name.contains(needle) ||
            item.description.toUpper().contains(needle) ||
            item.procedures.toUpper().contains(needle) ||
            item.knowledge.toUpper().contains(needle))
            found.append(item);
    }
    return found;
}

// Shared by creating and seeding. It does not check the user's rights:
// createCoveredTaskCatalogItem does so before calling, while seeding runs without that check. The
// time is a parameter because seeded rows carry a fixed one.
QString CoveredTaskStore::insertTask(const QString &branchId, const QString &code,
                                     const QString &name, const QString &description,
                                     const QString &procedures, const QString &knowledge,
                                     const QString &time)
{
    Connection &c = m_db.db();
    const TaskValues v = prepare(code, name, description, procedures, knowledge);
    validate(c, branchId, v);
    // Only live tasks compete for a code, so the code of a deleted task can be used again for a
    // new one.
    if (!liveTaskWithCode(c, branchId, v.code).isEmpty())
        throw RuleError(kCodeTaken.arg(v.code));

    const QString id = LocalDatabase::newId();
    const QString actor = m_db.actorId();
    // While seeding, ensureDefaultCoveredTaskCatalog has already opened a transaction, so the flag
    // is false and the inserts belong to that one.
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                             "description, procedures, knowledge, created_at, created_by, "
                             "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, v.code, v.name, v.description, v.procedures, v.knowledge, time, actor,
               time, actor});
    // Recorded before the commit, so the row and the record of its creation belong to the same
    // transaction.
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó la tarea cubierta %1 · %2.").arg(v.code, v.name),
                                id, QStringLiteral("COVERED_TASK"));
    tx.commit();
    return id;
}

// The values are checked before the rights, so a user who gets both wrong sees the message about
// the values first. insertTask prepares and checks the original texts again, which gives the same
// result.
QString CoveredTaskStore::createCoveredTaskCatalogItem(const QString &branchId, const QString &code,
                                                       const QString &name,
                                                       const QString &description,
                                                       const QString &procedures,
                                                       const QString &knowledge)
{
    const TaskValues v = prepare(code, name, description, procedures, knowledge);
    validate(m_db.db(), branchId, v);
    branch_rights::requireBranchManager(m_db, branchId, kCatalogNotAllowed);
    return insertTask(branchId, code, name, description, procedures, knowledge,
                      LocalDatabase::now());
}

void CoveredTaskStore::updateTask(const QString &id, const QString &code, const QString &name,
                                  const QString &description, const QString &procedures,
                                  const QString &knowledge)
{
    Connection &c = m_db.db();
    // The branch comes from the stored row and is not among the updated columns, so an edit cannot
    // move a task to another branch. The old code and name are read here too, since the change
    // record needs them after the update has replaced them.
    const Row row = store_support::requireRow(
        c,
        QStringLiteral("SELECT branch_id, code, name FROM covered_task_catalog "
                       "WHERE id = ? AND deleted_at IS NULL"),
        {id}, kTaskGone);
    const QString branchId = row.text(QStringLiteral("branch_id"));
    const TaskValues v = prepare(code, name, description, procedures, knowledge);
    validate(c, branchId, v);
    branch_rights::requireBranchManager(m_db, branchId, kCatalogNotAllowed);
    const QString holder = liveTaskWithCode(c, branchId, v.code);
    // Finding the task itself is not a clash: an edit that keeps the code, or retypes 0007 as "7",
    // passes.
    if (!holder.isEmpty() && holder != id)
        throw RuleError(kCodeTakenByOther.arg(v.code));

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE covered_task_catalog SET code = ?, name = ?, description = ?, "
                             "procedures = ?, knowledge = ?, updated_at = ?, updated_by = ? "
                             "WHERE id = ?"),
              {v.code, v.name, v.description, v.procedures, v.knowledge, now, actor, id});
    // The last two values show the task before and after as "code · name"; row still holds what
    // was read before the update.
    store_support::recordChange(
        m_db, QStringLiteral("UPDATE"),
        QStringLiteral("Editó la tarea cubierta %1 · %2.").arg(v.code, v.name), id,
        QStringLiteral("COVERED_TASK"),
        row.text(QStringLiteral("code")) + QStringLiteral(" · ") + row.text(QStringLiteral("name")),
        v.code + QStringLiteral(" · ") + v.name);
    tx.commit();
}

void CoveredTaskStore::updateCoveredTaskCatalogItem(const QString &id, const QString &code,
                                                    const QString &name,
                                                    const QString &description,
                                                    const QString &procedures,
                                                    const QString &knowledge)
{
    updateTask(id, code, name, description, procedures, knowledge);
}

// A task that does not exist or was already deleted is left alone without an error, unlike in
// updateTask, so deleting twice has no further effect.
void CoveredTaskStore::deleteCoveredTaskCatalogItem(const QString &id)
{
    Connection &c = m_db.db();
    const Row row = c.queryOne(QStringLiteral("SELECT branch_id, code, name FROM "
                                              "covered_task_catalog WHERE id = ? "
                                              "AND deleted_at IS NULL"),
                               {id});
    if (row.isEmpty())
        return;
    branch_rights::requireBranchManager(m_db, row.text(QStringLiteral("branch_id")),
                                        kCatalogNotAllowed);
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    // The links of workers and orders are not touched. They disappear from the reads because those
    // join on live tasks, and each is retired the next time its owner's set is saved.
    c.execute(QStringLiteral("UPDATE covered_task_catalog SET deleted_at = ?, deleted_by = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, actor, now, actor, id});
    store_support::recordChange(m_db, QStringLiteral("DELETE"),
                                QStringLiteral("Eliminó la tarea cubierta %1 · %2.")
                                    .arg(row.text(QStringLiteral("code")),
                                         row.text(QStringLiteral("name"))),
                                id, QStringLiteral("COVERED_TASK"));
    tx.commit();
}

// Returns true when a task was created and false when a live one with the same code was updated. A
// retired task is not revived: its code leads to a new task with a new id.
bool CoveredTaskStore::upsertCoveredTaskCatalogItem(const QString &branchId, const QString &code,
                                                    const QString &name,
                                                    const std::optional<QString> &description,
                                                    const std::optional<QString> &procedures,
                                                    const std::optional<QString> &knowledge)
{
    const QString normal = normalizeCoveredTaskCode(code);
    const QString existing = liveTaskWithCode(m_db.db(), branchId, normal);
    if (!existing.isEmpty()) {
        const Row stored = m_db.db().queryOne(
            QStringLiteral("SELECT description, procedures, knowledge FROM covered_task_catalog "
                           "WHERE id = ?"),
            {existing});
        // An absent value keeps the stored text, while a given but empty one clears it. Without
        // this, updating only the name would erase the other texts, because updateTask writes
        // every column.
        const auto keep = [&](const std::optional<QString> &given, const char *column) {
            return given ? *given : stored.text(QString::fromLatin1(column));
        };
        updateTask(existing, normal, name, keep(description, "description"),
                   keep(procedures, "procedures"), keep(knowledge, "knowledge"));
        return false;
    }
    // A new task has nothing to keep, so absent texts become empty ones.
    createCoveredTaskCatalogItem(branchId, normal, name, description.value_or(QString()),
                                 procedures.value_or(QString()), knowledge.value_or(QString()));
    return true;
}

QString CoveredTaskStore::seedRowTime()
{
    // A constant instead of the current time, so a seeded row gets the same created_at and
    // updated_at whenever and wherever the seeding runs.
    return QStringLiteral("2000-01-01T00:00:00.000Z");
}

// Adds the base tasks the branch lacks and returns how many were added, so it can be repeated: a
// second run finds the codes present and returns 0.
int CoveredTaskStore::ensureDefaultCoveredTaskCatalog(const QString &branchId)
{
    Connection &c = m_db.db();
    // A missing or deleted branch is answered with 0 here, because insertTask would throw for it.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM branches WHERE id = ? AND deleted_at IS NULL"),
                   {branchId})
            .isEmpty())
        return 0;
    // There is no deleted_at filter on purpose of the rule below: a base task the branch has
    // retired counts as present and is not brought back. Stored codes are normalized first, so an
    // old "7" matches the base code 0007.
    QSet<QString> present;
    for (const Row &row : c.query(QStringLiteral("SELECT code FROM covered_task_catalog "
                                                 "WHERE branch_id = ?"),
                                  {branchId}))
        present.insert(normalizeCoveredTaskCode(row.text(QStringLiteral("code"))));

    // Every base code there already (live or retired): no write lock taken.
    const QList<BaseCoveredTask> &base = baseCoveredTaskCatalog();
    // A blank base code counts as settled, as in the loop below; otherwise it would force a
    // transaction on each call that inserts nothing.
    if (std::all_of(base.cbegin(), base.cend(), [&present](const BaseCoveredTask &task) {
            const QString code = normalizeCoveredTaskCode(task.code);
            return code.isEmpty() || present.contains(code);
        }))
        return 0;
    int inserted = 0;
    {
        // One transaction spans all the inserts and its commit is reached only when none of them
        // has thrown.
        Transaction tx(c, !c.inTransaction());
        for (const BaseCoveredTask &task : base) {
            const QString code = normalizeCoveredTaskCode(task.code);
            if (code.isEmpty() || present.contains(code))
                continue;
            insertTask(branchId, code, task.name, task.description, task.procedures,
                       task.knowledge, seedRowTime());
            // Marks the code as taken at once, so a code repeated in the base list is skipped
            // instead of making insertTask throw.
            present.insert(code);
            ++inserted;
        }
        tx.commit();
    }
    // One summary entry gives the total for the branch, in addition to the change insertTask
    // records for each task.
    if (inserted > 0)
        m_db.audit(QStringLiteral("SEED"),
                   QStringLiteral("Incorporó %1 tarea(s) del catálogo base de tareas críticas.")
                       .arg(inserted),
                   branchId, QStringLiteral("COVERED_TASK_CATALOG"));
    return inserted;
}

int CoveredTaskStore::normalizeCoveredTaskCatalogCodes(bool withinTransaction)
{
    // The work is done by the schema code; the flag is passed on unchanged.
    return schema::normalizeCoveredTaskCatalogCodes(m_db, withinTransaction);
}

// --- Worker sets ---------------------------------------------------------------------

QSet<QString> CoveredTaskStore::getWorkerCoveredTaskIds(const QString &userId)
{
    // Only the table and the owner column distinguish this from the work-order version.
    return linkedTaskIds(m_db.db(), QStringLiteral("worker_covered_tasks"),
                         QStringLiteral("user_id"), userId);
}

QList<CoveredTaskCatalogItem> CoveredTaskStore::getWorkerCoveredTasks(const QString &userId)
{
    return linkedTasks(m_db.db(), QStringLiteral("worker_covered_tasks"),
                       QStringLiteral("user_id"), userId);
}

void CoveredTaskStore::saveWorkerCoveredTasks(const QString &branchId,
                                              const QSet<QString> &taskIds,
                                              const QString &userId)
{
    // saveSet checks the tasks but not their owner, so the worker must be confirmed here as a live
    // user of this very branch. Otherwise links could be written under one branch for a worker of
    // another.
    if (m_db.db()
            .queryOne(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND branch_id = ? "
                                     "AND deleted_at IS NULL"),
                      {userId, branchId})
            .isEmpty())
        throw RuleError(kWorkerNotInBranch);
    branch_rights::requireBranchManager(m_db, branchId, kPersonnelNotAllowed);
    // The null source keeps the source column out of the statements for worker links.
    saveSet(m_db,
            SetTable{QStringLiteral("worker_covered_tasks"), QStringLiteral("user_id"),
                     QStringLiteral("WORKER_COVERED_TASK"), QStringLiteral("WORKER_COVERED_TASKS"),
                     QStringLiteral("Actualizó las tareas cubiertas del trabajador: %1 "
                                    "tarea(s) habilitada(s)."),
                     kWorkerTasksGone, QString()},
            branchId, taskIds, userId);
}

// --- Work-order sets -----------------------------------------------------------------

QSet<QString> CoveredTaskStore::getWorkOrderRequiredTaskIds(const QString &workOrderId)
{
    return linkedTaskIds(m_db.db(), QStringLiteral("work_order_required_tasks"),
                         QStringLiteral("work_order_id"), workOrderId);
}

QList<CoveredTaskCatalogItem> CoveredTaskStore::getWorkOrderRequiredTasks(
    const QString &workOrderId)
{
    return linkedTasks(m_db.db(), QStringLiteral("work_order_required_tasks"),
                       QStringLiteral("work_order_id"), workOrderId);
}

void CoveredTaskStore::saveWorkOrderRequiredTasks(const QString &branchId, const QString &source,
                                                  const QSet<QString> &taskIds,
                                                  const QString &workOrderId)
{
    // Ties the order to the given branch before the right is checked for that branch; without it,
    // a right held in one branch could be used on an order of another.
    if (m_db.db()
            .queryOne(QStringLiteral("SELECT 1 FROM work_orders WHERE id = ? AND branch_id = ? "
                                     "AND deleted_at IS NULL"),
                      {workOrderId, branchId})
            .isEmpty())
        throw RuleError(kOrderNotInBranch);
    // The tasks an order requires are part of the order: whoever may write
    // the branch's orders sets them.
    work_order_rights::requireOrderRight(m_db, QStringLiteral("MANTENIMIENTO.OT.MANAGE"), branchId,
                                         kOrderTasksNotAllowed);
    // The fallback also guarantees that the source is not null, which is what makes saveSet write
    // the source column.
    QString normalSource = LocalDatabase::upper(source);
    if (normalSource.isEmpty())
        normalSource = QStringLiteral("MANUAL");
    saveSet(m_db,
            SetTable{QStringLiteral("work_order_required_tasks"), QStringLiteral("work_order_id"),
                     QStringLiteral("WORK_ORDER_REQUIRED_TASK"),
                     QStringLiteral("WORK_ORDER_REQUIRED_TASKS"),
                     QStringLiteral("Actualizó las tareas requeridas de la OT: %1 tarea(s)."),
                     kOrderTasksGone, normalSource},
            branchId, taskIds, workOrderId);
}

// Turns catalog codes into the ids of live tasks of the branch. Codes with no live task are left
// out without an error, so the result may be smaller than the list given.
QSet<QString> CoveredTaskStore::taskIdsForCatalogCodes(const QString &branchId,
                                                       const QStringList &codes)
{
    QStringList normal;
    for (const QString &code : codes) {
        // Repeats are removed after normalizing, so "7", " 7 " and "0007" take a single
        // placeholder.
        const QString value = normalizeCoveredTaskCode(code);
        if (!value.isEmpty() && !normal.contains(value))
            normal.append(value);
    }
    QSet<QString> ids;
    if (normal.isEmpty())
        return ids;
    // The branch must come first, since its question mark precedes those of the codes.
    QVariantList args{branchId};
    args.append(toArgs(normal));
    for (const Row &row :
         m_db.db().query(QStringLiteral("SELECT id FROM covered_task_catalog WHERE branch_id = ? "
                                        "AND deleted_at IS NULL AND code IN (%1)")
                             .arg(placeholders(normal.size())),
                         args))
        ids.insert(row.text(QStringLiteral("id")));
    return ids;
}

// --- Coverage ------------------------------------------------------------------------

QList<TaskCoverage> CoveredTaskStore::getTaskCoverageForWorkOrder(const QString &workOrderId,
                                                                  const QStringList &userIds)
{
    // Repeated people are dropped so that each id is bound once in the two queries below.
    QStringList users;
    for (const QString &id : userIds)
        if (!users.contains(id))
            users.append(id);
    // The required tasks drive the result: there is one entry for each, in catalog order, and an
    // order that requires none gives an empty list whoever the people are.
    const QList<CoveredTaskCatalogItem> required = getWorkOrderRequiredTasks(workOrderId);
    QList<TaskCoverage> coverage;
    if (required.isEmpty())
        return coverage;

    // Holds names, not ids, so two people with the same full name appear as one worker of the
    // task.
    QHash<QString, QSet<QString>> namesByTask;
    if (!users.isEmpty()) {
        Connection &c = m_db.db();
        // The names are read once, in upper case, and then matched to the links, so the number of
        // queries does not grow with the number of people or tasks.
        QHash<QString, QString> nameById;
        for (const Row &row : c.query(QStringLiteral("SELECT id, full_name FROM users "
                                                     "WHERE id IN (%1)")
                                          .arg(placeholders(users.size())),
                                      toArgs(users)))
            nameById.insert(row.text(QStringLiteral("id")),
                            row.text(QStringLiteral("full_name")).toUpper());
        // Reads everything these people cover, including tasks the order does not require; those
        // stay in namesByTask and are simply not looked up.
        for (const Row &row :
             c.query(QStringLiteral("SELECT w.task_id, w.user_id FROM worker_covered_tasks w "
                                    "JOIN covered_task_catalog t ON t.id = w.task_id "
                                    "AND t.deleted_at IS NULL "
                                    "WHERE w.deleted_at IS NULL AND w.user_id IN (%1)")
                         .arg(placeholders(users.size())),
                     toArgs(users))) {
            const auto name = nameById.constFind(row.text(QStringLiteral("user_id")));
            // An id without a users row has no name to show and so covers nothing.
            if (name != nameById.constEnd())
                namesByTask[row.text(QStringLiteral("task_id"))].insert(*name);
        }
    }
    for (const CoveredTaskCatalogItem &task : required) {
        TaskCoverage entry;
        entry.taskId = task.id;
        entry.code = task.code;
        entry.name = task.name;
        // A task nobody covers yields an empty set; its entry is still added, with covered false,
        // so the gap is visible to the caller.
        const QSet<QString> names = namesByTask.value(task.id);
        entry.workers = QStringList(names.begin(), names.end());
        // A set has no stable order, so the names are sorted to give the same list each time; the
        // comparison is by character code, not by the rules of a language.
        std::sort(entry.workers.begin(), entry.workers.end());
        entry.covered = !entry.workers.isEmpty();
        coverage.append(entry);
    }
    return coverage;
}

// Counts pairs of order and task, not tasks. If orders A and B both require task T and only
// someone programmed on A covers it, the result is 1; if nobody covers it on either, it is 2.
// Being programmed on another order does not help. The numbered parameter ?1 lets the programme id
// be bound once and used in both places.
int CoveredTaskStore::getMissingTaskCoverageCountForProgram(const QString &programId)
{
    // One read for the whole programme: the live tasks required by its work
    // orders that none of the people programmed on that order covers. Entries
    // are reached by programme and order, covered tasks by person and task, so
    // the count costs one probe per required task and person.
    return m_db.db()
        .scalar(QStringLiteral(
                    "SELECT COUNT(*) FROM (SELECT DISTINCT r.work_order_id, r.task_id "
                    "FROM work_order_required_tasks r "
                    "JOIN covered_task_catalog t ON t.id = r.task_id AND t.deleted_at IS NULL "
                    "WHERE r.deleted_at IS NULL "
                    "AND r.work_order_id IN (SELECT work_order_id FROM daily_program_entries "
                    "WHERE program_id = ?1) "
                    "AND NOT EXISTS (SELECT 1 FROM daily_program_entries e "
                    "JOIN users u ON u.id = e.user_id "
                    "JOIN worker_covered_tasks w ON w.user_id = e.user_id "
                    "AND w.task_id = r.task_id AND w.deleted_at IS NULL "
                    "WHERE e.program_id = ?1 AND e.work_order_id = r.work_order_id))"),
                {programId})
        .toInt();
}
