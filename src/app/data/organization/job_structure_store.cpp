/*
 * Keeps the job categories and roles of a branch, the permissions granted to each role and the
 * custom entries of the permission catalogue. The writes follow one path: find the branch, from
 * the argument or from the stored row, check the user's right to it through branch_rights,
 * validate the input, then change the tables and call recordChange inside one transaction. Saving
 * a role also writes its grants through saveRolePermissions in that same transaction. The read
 * methods check no rights.
 */
#include "data/organization/job_structure_store.h"

#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"

#include <QSet>

#include <stdexcept>

// The returned store works on this database by reference, so it must not be used after the
// database is gone.
JobStructureStore LocalDatabase::jobStructure()
{
    return JobStructureStore(*this);
}

namespace {

const QString kCategoryMissing = QStringLiteral("La categoría no existe.");
const QString kCategoryNameRequired = QStringLiteral("El nombre de la categoría es obligatorio.");
const QString kCategoryHasRoles = QStringLiteral(
    "No se puede eliminar una categoría que todavía tiene cargos. Edita o retira primero esos "
    "cargos.");
const QString kRoleMissing = QStringLiteral("El cargo no existe.");
const QString kModuleAndAction = QStringLiteral("Módulo y acción son obligatorios.");
const QString kParentInvalid = QStringLiteral("EL CARGO SUPERIOR NO ES VÁLIDO.");
const QString kNotAllowed =
    QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LOS CARGOS DE ESTA SUCURSAL.");

// The prefixes r, c, a and p are the table aliases of the query in getJobRoles, so a change to
// either must be matched in the other. The AS names tell apart the four name columns, which would
// otherwise clash.
const QString kRoleColumns = QStringLiteral(
    "r.id, r.branch_id, r.name, r.category_id, c.name AS category_name, r.area_code, "
    "a.name AS area_name, r.parent_role_id, p.name AS parent_role_name, r.description, "
    "r.is_active, r.color_hex, r.helmet_background_hex, r.helmet_fill_hex, r.access_level, "
    "r.needs_programming");

// Refuses a parent that is not a live role of the branch, or that is the role
// itself or one of its descendants (which would close a loop). The walk up
// from the parent stops at a loop a merge may already have brought in.
void checkParent(Connection &c, const QString &branchId, const QString &roleId,
                 const QString &parentId)
{
    // A blank parent means a role at the top of the tree. The save methods pass the same value
    // through nullIfBlank.
    if (parentId.trimmed().isEmpty())
        return;
    const Row parent = c.queryOne(
        QStringLiteral("SELECT branch_id FROM job_roles WHERE id = ? AND deleted_at IS NULL"),
        {parentId});
    // The parent must belong to the same branch, so a role tree never crosses branches through
    // these methods.
    if (parent.isEmpty() || parent.text(QStringLiteral("branch_id")) != branchId)
        throw RuleError(kParentInvalid);
    // A role being created has no id yet, hence no descendants, and cannot close a loop.
    if (roleId.isEmpty())
        return;
    QSet<QString> seen;
    QString current = parentId;
    // If C reports to B and B to A, moving A under C walks C, B, A and is refused at A. Choosing
    // the role as its own parent is refused on the first pass. The walk ends at a top role, whose
    // null parent reads as an empty string.
    while (!current.isEmpty() && !seen.contains(current)) {
        if (current == roleId)
            throw RuleError(kParentInvalid);
        seen.insert(current);
        current = c.scalar(QStringLiteral("SELECT parent_role_id FROM job_roles WHERE id = ?"),
                           {current})
                      .toString();
    }
}

} // namespace

QList<FunctionalArea> JobStructureStore::getAreas()
{
    // Areas are not tied to a branch: every caller gets the same active ones.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT code, name FROM areas WHERE is_active = 1 ORDER BY name"));
    return store_support::recordsFromRows<FunctionalArea>(rows);
}

// --- Job categories -------------------------------------------------------------------

QList<JobCategory> JobStructureStore::getJobCategories(const QString &branchId)
{
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT id, branch_id, name, is_active FROM job_categories "
                       "WHERE branch_id = ? AND deleted_at IS NULL ORDER BY name COLLATE NOCASE"),
        {branchId});
    return store_support::recordsFromRows<JobCategory>(rows);
}

QString JobStructureStore::createJobCategory(const QString &branchId, const QString &name)
{
    // The right to the branch is checked before anything is written, and the method returns the
    // new id only after the commit.
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, kNotAllowed);
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString upperName = LocalDatabase::upper(name);
    Transaction tx(c);
    // A new row carries the same time and user as creator and last editor. is_active is not named,
    // so the column's default decides it.
    c.execute(QStringLiteral("INSERT INTO job_categories (id, branch_id, name, created_at, "
                             "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, upperName, now, actor, now, actor});
    // Recording the change before the commit puts the row and its record in the same transaction,
    // so neither is committed without the other.
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó la categoría de cargo ") + upperName +
                                    QStringLiteral("."),
                                id, QStringLiteral("JOB_CATEGORY"));
    tx.commit();
    return id;
}

void JobStructureStore::updateJobCategory(const QString &categoryId, const QString &name)
{
    Connection &c = m_db.db();
    // The row is read before the rights are checked because only it tells which branch the
    // category belongs to. The caller passes just an id and cannot name a branch of its own
    // choosing.
    const Row stored = store_support::requireRow(c,
                                                 QStringLiteral("SELECT name, branch_id FROM "
                                                                "job_categories WHERE id = ? "
                                                                "AND deleted_at IS NULL"),
                                                 {categoryId}, kCategoryMissing);
    branch_rights::requireBranchManager(m_db, stored.text(QStringLiteral("branch_id")),
                                        kNotAllowed);
    const QString newName = LocalDatabase::upper(name);
    // Blank text raises std::invalid_argument, while refusals over rights or structure raise
    // RuleError. The test runs on the converted name, the one that would be stored.
    if (newName.isEmpty())
        throw std::invalid_argument(kCategoryNameRequired.toStdString());
    // The old name is taken from the row read before the UPDATE, since the change record carries
    // both the old and the new value.
    const QString oldName = stored.text(QStringLiteral("name"));
    Transaction tx(c);
    c.execute(QStringLiteral("UPDATE job_categories SET name = ?, updated_at = ?, updated_by = ? "
                             "WHERE id = ?"),
              {newName, LocalDatabase::now(), m_db.actorId(), categoryId});
    store_support::recordChange(m_db, QStringLiteral("UPDATE"),
                                QStringLiteral("Modificó la categoría ") + oldName +
                                    QStringLiteral(" a ") + newName + QStringLiteral("."),
                                categoryId, QStringLiteral("JOB_CATEGORY"), oldName, newName);
    tx.commit();
}

void JobStructureStore::deleteJobCategory(const QString &categoryId)
{
    Connection &c = m_db.db();
    const Row stored = c.queryOne(QStringLiteral("SELECT name, branch_id FROM job_categories "
                                                 "WHERE id = ? AND deleted_at IS NULL"),
                                  {categoryId});
    // Deleting an unknown or already deleted category does nothing and raises nothing, so a
    // repeated call is harmless. This comes before the rights check, which needs the stored
    // branch.
    if (stored.isEmpty())
        return;
    branch_rights::requireBranchManager(m_db, stored.text(QStringLiteral("branch_id")),
                                        kNotAllowed);
    // Inactive roles count too, since only deleted_at is tested: a category whose single role is
    // switched off still cannot be deleted.
    const qint64 roles =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM job_roles WHERE category_id = ? "
                                "AND deleted_at IS NULL"),
                 {categoryId})
            .toLongLong();
    if (roles > 0)
        throw RuleError(kCategoryHasRoles);
    const QString now = LocalDatabase::now();
    Transaction tx(c);
    // The row stays in the table and is only marked. The queries here that look for live
    // categories filter on deleted_at, so the mark is what hides it; is_active alone would not.
    c.execute(QStringLiteral("UPDATE job_categories SET is_active = 0, deleted_at = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, now, m_db.actorId(), categoryId});
    store_support::recordChange(m_db, QStringLiteral("DELETE"),
                                QStringLiteral("Eliminó la categoría ") +
                                    stored.text(QStringLiteral("name")) + QStringLiteral("."),
                                categoryId, QStringLiteral("JOB_CATEGORY"));
    tx.commit();
}

// --- Job roles ------------------------------------------------------------------------

QList<JobRole> JobStructureStore::getJobRoles(const QString &branchId)
{
    // A role appears only if its category and area rows exist, as both are inner joins; the left
    // join keeps roles without a parent. Within an area and category, top roles come first, then
    // the others grouped by parent name. With top roles JEFE and SUPERVISOR, and AYUDANTE under
    // JEFE, the order is JEFE, SUPERVISOR, AYUDANTE.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT %1 FROM job_roles r "
                       "JOIN job_categories c ON c.id = r.category_id "
                       "JOIN areas a ON a.code = r.area_code "
                       "LEFT JOIN job_roles p ON p.id = r.parent_role_id "
                       "WHERE r.branch_id = ? AND r.deleted_at IS NULL "
                       "ORDER BY a.name COLLATE NOCASE, c.name COLLATE NOCASE, "
                       "CASE WHEN r.parent_role_id IS NULL THEN 0 ELSE 1 END, "
                       "COALESCE(p.name, r.name) COLLATE NOCASE, r.name COLLATE NOCASE")
            .arg(kRoleColumns),
        {branchId});
    return store_support::recordsFromRows<JobRole>(rows);
}

QString JobStructureStore::createJobRole(const QString &branchId, const JobRoleInput &input)
{
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, kNotAllowed);
    // The empty role id tells checkParent to test only that the parent is live and in this branch.
    checkParent(c, branchId, QString(), input.parentRoleId);
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString name = LocalDatabase::upper(input.name);
    Transaction tx(c);
    // input.isActive is not used on creation; only updateJobRole writes it. The 16 values must
    // stay in the order of the column list, because they are bound by position.
    c.execute(QStringLiteral("INSERT INTO job_roles (id, branch_id, category_id, area_code, name, "
                             "parent_role_id, description, color_hex, helmet_background_hex, "
                             "helmet_fill_hex, access_level, needs_programming, created_at, "
                             "created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, input.categoryId, input.areaCode, name,
               LocalDatabase::nullIfBlank(input.parentRoleId),
               LocalDatabase::nullIfBlank(input.description), input.colorHex,
               LocalDatabase::nullIfBlank(input.helmetBackgroundHex), input.helmetFillHex,
               input.accessLevel, input.needsProgramming ? 1 : 0, now, actor, now, actor});
    // The role row is inserted before its grants, which refer to it by id.
    saveRolePermissions(id, input.permissionIds, now);
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó el cargo ") + name +
                                    QStringLiteral(" en el área ") + input.areaCode +
                                    QStringLiteral("."),
                                id, QStringLiteral("JOB_ROLE"));
    tx.commit();
    return id;
}

void JobStructureStore::updateJobRole(const QString &roleId, const JobRoleInput &input)
{
    Connection &c = m_db.db();
    // The stored branch drives both the rights check and the parent check. A role cannot change
    // branch here, as the UPDATE leaves branch_id alone.
    const Row stored = store_support::requireRow(
        c, QStringLiteral("SELECT branch_id FROM job_roles WHERE id = ?"), {roleId}, kRoleMissing);
    branch_rights::requireBranchManager(m_db, stored.text(QStringLiteral("branch_id")),
                                        kNotAllowed);
    // Here the role's own id is passed, so its descendants are refused as parents as well.
    checkParent(c, stored.text(QStringLiteral("branch_id")), roleId, input.parentRoleId);
    const QString now = LocalDatabase::now();
    const QString name = LocalDatabase::upper(input.name);
    Transaction tx(c);
    c.execute(QStringLiteral("UPDATE job_roles SET category_id = ?, area_code = ?, name = ?, "
                             "parent_role_id = ?, description = ?, color_hex = ?, "
                             "helmet_background_hex = ?, helmet_fill_hex = ?, access_level = ?, "
                             "needs_programming = ?, is_active = ?, updated_at = ?, "
                             "updated_by = ? WHERE id = ?"),
              {input.categoryId, input.areaCode, name,
               LocalDatabase::nullIfBlank(input.parentRoleId),
               LocalDatabase::nullIfBlank(input.description), input.colorHex,
               LocalDatabase::nullIfBlank(input.helmetBackgroundHex), input.helmetFillHex,
               input.accessLevel, input.needsProgramming ? 1 : 0, input.isActive ? 1 : 0, now,
               m_db.actorId(), roleId});
    // The grants are replaced as a whole. If the role holds P1 and P2 and the input lists P2 and
    // P3, both old rows go and P2 and P3 are written; without the DELETE, P1 would stay granted.
    // An empty list leaves the role with no grants.
    c.execute(QStringLiteral("DELETE FROM role_permissions WHERE job_role_id = ?"), {roleId});
    saveRolePermissions(roleId, input.permissionIds, now);
    store_support::recordChange(m_db, QStringLiteral("UPDATE"),
                                QStringLiteral("Modificó el cargo ") + name + QStringLiteral("."),
                                roleId, QStringLiteral("JOB_ROLE"));
    tx.commit();
}

void JobStructureStore::saveRolePermissions(const QString &roleId, const QStringList &permissionIds,
                                            const QString &timestamp)
{
    // One prepared statement serves every grant. This method opens no transaction and records no
    // change; both callers do so around it, and updateJobRole clears the old rows first.
    Statement insert(m_db.db(),
                     QStringLiteral("INSERT INTO role_permissions (job_role_id, permission_id, "
                                    "allowed, updated_at, updated_by) VALUES (?, ?, 1, ?, ?)"));
    const QString actor = m_db.actorId();
    QStringList seen;
    for (const QString &permissionId : permissionIds) {
        // The grants are a set: a repeated id is granted once.
        if (seen.contains(permissionId))
            continue;
        seen.append(permissionId);
        insert.bindAll({roleId, permissionId, timestamp, actor});
        insert.execute();
        // SQLite refuses new bindings on a statement that has been stepped until it is reset, so
        // the next pass depends on this.
        insert.reset();
    }
}

// --- Custom permissions ---------------------------------------------------------------

PermissionItem JobStructureStore::createCustomPermission(const QString &areaCode,
                                                         const QString &branchId,
                                                         const QString &moduleName,
                                                         const QString &actionName)
{
    // The rights checked are those on the branch the permission will belong to; areaCode goes into
    // the id and the row as given.
    branch_rights::requireBranchManager(m_db, branchId, kNotAllowed);
    const QString module = LocalDatabase::upper(moduleName);
    const QString action = LocalDatabase::upper(actionName);
    // Both names are required, and the test comes before an id is made or a transaction opened.
    if (module.isEmpty() || action.isEmpty())
        throw std::invalid_argument(kModuleAndAction.toStdString());
    Connection &c = m_db.db();
    // Ten hexadecimal digits of a new UUID make a module of its own.
    const QString digits = LocalDatabase::newId().remove(QLatin1Char('-')).left(10).toUpper();
    const QString moduleCode = QStringLiteral("CUSTOM_") + digits;
    // With area code OPS and digits 3F2A91BC04, the module code is CUSTOM_3F2A91BC04 and the id
    // OPS.CUSTOM_3F2A91BC04.CUSTOM. Since the digits are new at each call, the same module and
    // action names can be entered twice as separate permissions.
    const QString id = areaCode + QStringLiteral(".") + moduleCode + QStringLiteral(".CUSTOM");
    Transaction tx(c);
    // This adds a catalogue entry only and grants it to nobody. A role receives it when its id is
    // among the permissionIds of a role save.
    c.execute(
        QStringLiteral("INSERT INTO permission_catalog (id, area_code, module_code, "
                       "module_name, action_code, action_name, branch_id, is_custom, "
                       "created_by, created_at) VALUES (?, ?, ?, ?, 'CUSTOM', ?, ?, 1, ?, ?)"),
        {id, areaCode, moduleCode, module, action, branchId, m_db.actorId(), LocalDatabase::now()});
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó el permiso personalizado ") + module +
                                    QStringLiteral(" · ") + action + QStringLiteral("."),
                                id, QStringLiteral("PERMISSION"));
    tx.commit();
    // The result is built from the values just inserted, without reading the row back, so it must
    // be kept in step with the INSERT.
    return PermissionItem{id, areaCode, moduleCode, module, QStringLiteral("CUSTOM"), action};
}
