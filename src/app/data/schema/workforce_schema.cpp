/*
 * Builds the SQLite tables and indexes for a branch's covered tasks, the workers linked to them
 * and the work orders that require them, and merges catalog rows whose codes come to the same
 * normal form. The schema functions build on one another: the link tables reference the catalog,
 * so it has to exist first. Rows are retired by setting deleted_at, and the partial unique indexes
 * look at live rows alone. The merge reads the live catalog, groups it in memory, then moves or
 * retires links, retires duplicates and recodes the row it keeps, queueing a change record for
 * each write.
 */
#include "data/local_database.h"
#include "data/schema/schema_chain.h"
#include "data/workforce/covered_task_codes.h"

#include <QHash>
#include <QList>

#include <optional>

namespace schema {

// The branch's covered-task catalog. Retired rows keep their code, so only the
// live rows of a branch must differ.
void createBuild36Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // IF NOT EXISTS leaves a table that is already there untouched, whatever columns it has, so a
    // column added to this text reaches older stores only through a separate ensureColumn call.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS covered_task_catalog (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        code TEXT NOT NULL,
        name TEXT NOT NULL,
        description TEXT NOT NULL DEFAULT '',
        procedures TEXT NOT NULL DEFAULT '',
        knowledge TEXT NOT NULL DEFAULT '',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT,
        deleted_by TEXT
    );)"));
    // The WHERE clause makes the rule partial: a branch may hold several retired rows with code
    // A1, but one live row with it at most.
    c.exec(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_covered_task_catalog_branch_code_active "
        "ON covered_task_catalog(branch_id, code) WHERE deleted_at IS NULL;"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_covered_task_catalog_branch_name "
                          "ON covered_task_catalog(branch_id, name, code);"));
}

// Brings a catalog table that was created without the three text columns up to the layout above.
// SQLite refuses to add a NOT NULL column without a non-null default, hence the empty string on
// each.
void createBuild37Schema(LocalDatabase &db)
{
    db.ensureColumn(QStringLiteral("covered_task_catalog"),
                    QStringLiteral("description TEXT NOT NULL DEFAULT ''"));
    db.ensureColumn(QStringLiteral("covered_task_catalog"),
                    QStringLiteral("procedures TEXT NOT NULL DEFAULT ''"));
    db.ensureColumn(QStringLiteral("covered_task_catalog"),
                    QStringLiteral("knowledge TEXT NOT NULL DEFAULT ''"));
    db.db().exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_covered_task_catalog_search "
                                "ON covered_task_catalog(branch_id, code, name);"));
}

// The tasks each worker is enabled to cover.
void createBuild38Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS worker_covered_tasks (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        user_id TEXT NOT NULL REFERENCES users(id),
        task_id TEXT NOT NULL REFERENCES covered_task_catalog(id),
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT,
        deleted_by TEXT
    );)"));
    // The key leaves out the branch because a task id already belongs to one catalog row and so to
    // one branch. A retired link does not stop the same worker from getting the task again as a
    // new row.
    c.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_worker_covered_tasks_active "
                          "ON worker_covered_tasks(user_id, task_id) WHERE deleted_at IS NULL;"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_worker_covered_tasks_branch_user "
                          "ON worker_covered_tasks(branch_id, user_id, task_id);"));
}

// The tasks each work order requires.
void createBuild40Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // The references carry no ON DELETE action, so where foreign keys are enforced a work order
    // cannot be removed while a row here names it, even a retired one.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS work_order_required_tasks (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        work_order_id TEXT NOT NULL REFERENCES work_orders(id),
        task_id TEXT NOT NULL REFERENCES covered_task_catalog(id),
        source TEXT NOT NULL DEFAULT 'MANUAL',
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        deleted_at TEXT,
        deleted_by TEXT
    );)"));
    c.exec(QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_work_order_required_tasks_active "
        "ON work_order_required_tasks(work_order_id, task_id) WHERE deleted_at IS NULL;"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_work_order_required_tasks_branch_order "
                          "ON work_order_required_tasks(branch_id, work_order_id, task_id);"));
    // The programme's coverage count reads its entries by programme.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_daily_program_entries_program "
                          "ON daily_program_entries(program_id, work_order_id, user_id);"));
    // Every worker write checks that no other user holds the identity number,
    // by user name without case or by identity number: a quick import of
    // thousands of rows makes that check once per row, through these indexes.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_users_username_lower "
                          "ON users(lower(username));"));
    // Serves the identity number half of that check. SQLite uses the index above only for queries
    // that write lower(username) as the index does.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_users_identity_number "
                          "ON users(identity_number);"));
}

namespace {

struct CatalogRow
{
    QString id;
    QString code;
};

// Holds at least one row and a non-empty normal form. A group of one has no duplicates and at most
// gets its code rewritten.
struct CodeGroup
{
    QString normal;
    QList<CatalogRow> rows; // newest update first
};

} // namespace

// Leaves one live row per branch and normal code, and returns how many catalog rows were retired
// or recoded; moved links are not counted. For example, three rows sharing a normal form, none of
// them written that way, give two retirements and one recode, so 3. With any live catalog row the
// worker link table must exist, since its statements are prepared unconditionally.
int normalizeCoveredTaskCatalogCodes(LocalDatabase &db, bool withinTransaction)
{
    Connection &c = db.db();
    // The order decides which row survives: within a branch the newest update comes first, and the
    // id settles equal times so that the same data gives the same result.
    const QList<Row> rows = c.query(
        QStringLiteral("SELECT id, branch_id, code, updated_at FROM covered_task_catalog "
                       "WHERE deleted_at IS NULL ORDER BY branch_id, updated_at DESC, id ASC"));
    if (rows.isEmpty())
        return 0;

    // Rows of one branch whose codes share a non-empty normal form, in read order.
    QList<CodeGroup> groups;
    QHash<QString, qsizetype> groupIndex; // branch + '\n' + normal form
    for (const Row &row : rows) {
        const QString code = row.text(QStringLiteral("code"));
        const QString normal = normalizeCoveredTaskCode(code);
        // A code with nothing left after normalizing is skipped, so its row is neither merged nor
        // recoded.
        if (normal.isEmpty())
            continue;
        // The separator keeps the two parts apart: without it, branch "a" with code "bc" and
        // branch "ab" with code "c" would share a key.
        const QString key = row.text(QStringLiteral("branch_id")) + QLatin1Char('\n') + normal;
        auto found = groupIndex.constFind(key);
        if (found == groupIndex.constEnd()) {
            // The size before the append is the position the new group is about to take, 0 for the
            // first. Positions stay valid while the list grows, which pointers to its elements
            // would not.
            groupIndex.insert(key, groups.size());
            groups.append(CodeGroup{normal, {}});
            // Inserting may rehash and invalidate the iterator, so the entry is looked up again.
            found = groupIndex.constFind(key);
        }
        groups[*found].rows.append(CatalogRow{row.text(QStringLiteral("id")), code});
    }

    // One time and one actor stamp every row of the pass.
    const QString now = LocalDatabase::now();
    const QString actor = db.actorId();
    // The writes up to the commit belong together: a duplicate retired without its links would
    // leave live links on a retired task.
    Transaction tx(c, !withinTransaction);

    Statement linksOf(c, QStringLiteral("SELECT id, user_id FROM worker_covered_tasks "
                                        "WHERE task_id = ? AND deleted_at IS NULL "
                                        "ORDER BY created_at, id"));
    Statement hasLiveLink(c, QStringLiteral("SELECT 1 FROM worker_covered_tasks WHERE user_id = ? "
                                            "AND task_id = ? AND deleted_at IS NULL LIMIT 1"));
    Statement retireLink(c, QStringLiteral("UPDATE worker_covered_tasks SET deleted_at = ?, "
                                           "deleted_by = ?, updated_at = ?, updated_by = ? "
                                           "WHERE id = ?"));
    Statement moveLink(c, QStringLiteral("UPDATE worker_covered_tasks SET task_id = ?, "
                                         "updated_at = ?, updated_by = ? WHERE id = ?"));
    Statement retireTask(c, QStringLiteral("UPDATE covered_task_catalog SET deleted_at = ?, "
                                           "deleted_by = ?, updated_at = ?, updated_by = ? "
                                           "WHERE id = ? AND deleted_at IS NULL"));
    Statement recodeTask(c, QStringLiteral("UPDATE covered_task_catalog SET code = ?, "
                                           "updated_at = ?, updated_by = ? WHERE id = ?"));
    // Requirements of work orders move with the task like worker links do, so
    // that an order never silently loses a required task. The table does not
    // exist yet when the pass runs in the start-up chain of an older store.
    const bool withRequirements = c.tableExists(QStringLiteral("work_order_required_tasks"));
    // Left empty when the table is missing, because SQLite cannot prepare a statement on a table
    // that does not exist. Each dereference below depends on withRequirements.
    std::optional<Statement> requirementsOf, isRequired, retireRequirement, moveRequirement;
    if (withRequirements) {
        requirementsOf.emplace(c, QStringLiteral("SELECT id, work_order_id FROM "
                                                 "work_order_required_tasks WHERE task_id = ? "
                                                 "AND deleted_at IS NULL ORDER BY created_at, id"));
        isRequired.emplace(c, QStringLiteral("SELECT 1 FROM work_order_required_tasks "
                                             "WHERE work_order_id = ? AND task_id = ? "
                                             "AND deleted_at IS NULL LIMIT 1"));
        retireRequirement.emplace(c, QStringLiteral("UPDATE work_order_required_tasks SET "
                                                    "deleted_at = ?, deleted_by = ?, "
                                                    "updated_at = ?, updated_by = ? WHERE id = ?"));
        moveRequirement.emplace(c, QStringLiteral("UPDATE work_order_required_tasks SET "
                                                  "task_id = ?, updated_at = ?, updated_by = ? "
                                                  "WHERE id = ?"));
    }
    // The reset comes first because SQLite rejects new bindings on a statement that has been
    // stepped and not reset.
    const auto run = [](Statement &statement, const QVariantList &args) {
        statement.reset();
        statement.bindAll(args);
        return statement.execute();
    };

    int changes = 0;
    for (const CodeGroup &group : std::as_const(groups)) {
        // Keeps the first row whose code is already normal, which saves a rewrite; if there is
        // none, index 0 stays, the most recently updated row. With codes not normal, normal,
        // normal the keeper is index 1.
        qsizetype keeperIndex = 0;
        for (qsizetype i = 0; i < group.rows.size(); ++i) {
            if (isCoveredTaskCodeNormal(group.rows.at(i).code)) {
                keeperIndex = i;
                break;
            }
        }
        const CatalogRow &keeper = group.rows.at(keeperIndex);

        for (qsizetype i = 0; i < group.rows.size(); ++i) {
            if (i == keeperIndex)
                continue;
            const CatalogRow &duplicate = group.rows.at(i);

            // The links are collected before any is changed, since moving one alters the task_id
            // that the open query filters on.
            QList<QPair<QString, QString>> links; // link id, user id
            linksOf.reset();
            linksOf.bindAll({duplicate.id});
            while (linksOf.step())
                links.append({linksOf.column(0).toString(), linksOf.column(1).toString()});

            for (const auto &[linkId, userId] : std::as_const(links)) {
                // Asked afresh for each link, so earlier moves count. A worker linked to
                // duplicates B and C but not to keeper A has B's link moved to A; C's then finds
                // it and is retired, where a second move would break the unique index on live
                // links.
                hasLiveLink.reset();
                hasLiveLink.bindAll({userId, keeper.id});
                const bool keeperLinked = hasLiveLink.step();
                // Ends the read, which would otherwise stay open after its single row, before the
                // writes that follow.
                hasLiveLink.reset();
                if (keeperLinked) {
                    run(retireLink, {now, actor, now, actor, linkId});
                    // A retirement is queued as DELETE although the row itself stays in the table.
                    db.queue(QStringLiteral("WORKER_COVERED_TASK"), linkId,
                             QStringLiteral("DELETE"));
                } else {
                    run(moveLink, {keeper.id, now, actor, linkId});
                    db.queue(QStringLiteral("WORKER_COVERED_TASK"), linkId,
                             QStringLiteral("UPDATE"));
                }
            }

            if (withRequirements) {
                QList<QPair<QString, QString>> requirements; // link id, work order id
                requirementsOf->reset();
                requirementsOf->bindAll({duplicate.id});
                while (requirementsOf->step())
                    requirements.append({requirementsOf->column(0).toString(),
                                         requirementsOf->column(1).toString()});
                for (const auto &[linkId, workOrderId] : std::as_const(requirements)) {
                    // Same rule as for worker links, with the work order in place of the user: the
                    // requirement moves to the keeper unless the order already requires it.
                    isRequired->reset();
                    isRequired->bindAll({workOrderId, keeper.id});
                    const bool keeperRequired = isRequired->step();
                    isRequired->reset();
                    if (keeperRequired) {
                        run(*retireRequirement, {now, actor, now, actor, linkId});
                        db.queue(QStringLiteral("WORK_ORDER_REQUIRED_TASK"), linkId,
                                 QStringLiteral("DELETE"));
                    } else {
                        run(*moveRequirement, {keeper.id, now, actor, linkId});
                        db.queue(QStringLiteral("WORK_ORDER_REQUIRED_TASK"), linkId,
                                 QStringLiteral("UPDATE"));
                    }
                }
            }

            // Comes after the links and requirements have left the duplicate, so nothing live that
            // was read above still points to it.
            run(retireTask, {now, actor, now, actor, duplicate.id});
            db.queue(QStringLiteral("COVERED_TASK"), duplicate.id, QStringLiteral("DELETE"));
            ++changes;
        }

        // True only when no row of the group had a normal code, since such a row would have been
        // chosen as keeper.
        if (!isCoveredTaskCodeNormal(keeper.code)) {
            run(recodeTask, {group.normal, now, actor, keeper.id});
            db.queue(QStringLiteral("COVERED_TASK"), keeper.id, QStringLiteral("UPDATE"));
            ++changes;
        }
    }

    tx.commit();
    return changes;
}

} // namespace schema
