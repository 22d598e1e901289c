/*
 * Writes the rows the program expects in every store: areas, the permission catalog, the super
 * administrator's account and the links of branch administrators. Fixed tables of codes and names
 * feed the areas and the catalog, while the account comes from the installation's configuration. A
 * settings flag ties three of the functions together, so the built-in maintenance permissions are
 * thrown away and rebuilt once, not at every start. The rest compare with what is stored or ignore
 * clashing inserts, because they run at each start.
 */
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

namespace {

// A fixed id, so the account is found again after its login changes. It also signs the rows
// written by migrateLegacyAdmins.
const QString kSuperAdminId = QStringLiteral("local-super-admin");
const QString kCatalogRebuiltFlag = QStringLiteral("permission_catalog_v7");

struct NamedCode
{
    const char *code;
    const char *name;
};

// Unlike the HSE and warehouse modules, which share one action list, each maintenance module
// carries its own. The initializer_list only points at its elements; they live as long as the
// program because the table is defined at namespace scope. Copying a list out of a local braced
// one would leave it dangling.
struct MaintenanceModule
{
    const char *code;
    const char *name;
    std::initializer_list<NamedCode> actions;
};

// The codes must match the area literals that seedPermissionCatalog passes, since those become the
// first part of each permission id.
const NamedCode kAreas[] = {
    {"HSE", "HSE"},
    {"ALMACEN", "Almacén"},
    {"MANTENIMIENTO", "Mantenimiento"},
};

// Combined with every HSE and warehouse module: 8 modules by 6 actions give 48 permissions in each
// of the two areas.
const NamedCode kStandardActions[] = {
    {"VIEW", "Ver"},        {"CREATE", "Crear"},    {"EDIT", "Editar"},
    {"APPROVE", "Aprobar"}, {"DELETE", "Eliminar"}, {"DOWNLOAD", "Descargar"},
};

const NamedCode kHseModules[] = {
    {"CHARLAS", "Charlas"},
    {"PREOPERACIONALES", "Preoperacionales"},
    {"CAPACITACIONES", "Capacitaciones"},
    {"EXAMENES", "Exámenes"},
    {"ATS", "ATS"},
    {"PERMISOS", "Permisos de trabajo"},
    {"EVIDENCIA_HSE", "Evidencia fotográfica HSE"},
    {"INSPECCIONES", "Inspecciones"},
};

const NamedCode kWarehouseModules[] = {
    {"INVENTARIO", "Inventario"},     {"CONSUMIBLES", "Insumos y consumibles"},
    {"EQUIPOS", "Equipos"},           {"HERRAMIENTAS", "Herramientas"},
    {"PEDIDOS", "Pedidos"},           {"DESPACHOS", "Despachos"},
    {"DEVOLUCIONES", "Devoluciones"}, {"MANTENIMIENTO_ACTIVOS", "Mantenimiento de activos"},
};

// Module and action codes become part of the permission id, so changing one creates a new
// permission beside the stored one. Changing only a display name does not reach rows that already
// exist, because the seed ignores clashing inserts.
const MaintenanceModule kMaintenanceModules[] = {
    {"CUADRILLAS",
     "Cuadrillas",
     {{"CREATE", "Crear"},
      {"VIEW", "Ver"},
      {"REASSIGN", "Reasignar"},
      {"REQUEST", "Solicitar"},
      {"EDIT", "Editar"},
      {"DELETE", "Eliminar"}}},
    {"ENTREGABLES",
     "Entregables",
     {{"CREATE", "Crear"},
      {"VIEW", "Ver"},
      {"EDIT", "Editar"},
      {"APPROVE_RETURN", "Aprobar/Devolver"},
      {"REQUEST", "Solicitar"},
      {"DELETE", "Eliminar"},
      {"DOWNLOAD", "Descargar"}}},
    {"EVIDENCIAS",
     "Evidencia de la OT",
     {{"CREATE", "Crear"},
      {"VIEW", "Ver"},
      {"EDIT", "Editar"},
      {"APPROVE_RETURN", "Aprobar/Devolver"},
      {"REQUEST", "Solicitar"},
      {"DELETE", "Eliminar"},
      {"DOWNLOAD", "Descargar"}}},
    {"PERSONAL_OT",
     "Personal y Asignaciones",
     {{"CREATE", "Crear"},
      {"VIEW", "Ver"},
      {"ASSIGN", "Asignar"},
      {"REQUEST", "Solicitar"},
      {"EDIT", "Editar"},
      {"DELETE", "Eliminar"}}},
    {"PROGRAMACION",
     "Programación",
     {{"CREATE", "Crear"},
      {"VIEW", "Ver"},
      {"EDIT", "Editar"},
      {"REASSIGN", "Reasignar"},
      {"DELETE", "Eliminar"},
      {"DOWNLOAD", "Descargar"}}},
    {"SOLICITUD_ALMACEN",
     "Almacén",
     {{"CREATE_ORDER", "Crear Pedido"},
      {"EDIT_ORDER", "Editar Pedido"},
      {"DELETE_ORDER", "Eliminar Pedido"},
      {"RECEIVE", "Ingresar"},
      {"APPROVE", "Aprobar"},
      {"VIEW_INVENTORY", "Ver inventario"},
      {"DISPATCH", "Despachar"},
      {"REQUEST", "Solicitar"},
      {"DOWNLOAD", "Descargar"}}},
    {"VEHICULO", "Vehículo / Conductor", {{"PREOP", "Realizar preoperacional"}}},
    {"OT",
     "Órdenes de Trabajo",
     {{"CREATE", "Crear"},
      {"VIEW", "Ver"},
      {"ASSIGN", "Asignar"},
      {"REASSIGN", "Reasignar"},
      {"EDIT", "Editar"},
      {"DELETE", "Eliminar"},
      {"DOWNLOAD", "Descargar"}}},
};

bool catalogRebuilt(LocalDatabase &db)
{
    // Only the exact text 1 counts as done; with any other value the rebuild runs.
    return db.readSetting(kCatalogRebuiltFlag) == QLatin1String("1");
}

// The built-in maintenance permissions (custom ones are never touched).
const QString kBuiltInMaintenance =
    QStringLiteral("SELECT id FROM permission_catalog "
                   "WHERE area_code = 'MANTENIMIENTO' AND COALESCE(is_custom, 0) = 0");

} // namespace

// Clears the built-in maintenance permissions and the grants that point at them, as long as the
// flag is unset. The flag is set only after the new catalog is seeded, so a start that stops in
// between repeats the deletion and the seed at the next one. Once it is set, grants made on the
// new catalog are left alone.
void preparePermissionCatalogV7(LocalDatabase &db)
{
    if (catalogRebuilt(db))
        return;
    Connection &c = db.db();
    // One transaction for the three deletions, so grants and catalog rows are committed as gone
    // together.
    Transaction tx(c);
    // Grants go before the catalog rows: the subquery finds the ids in the catalog itself, and
    // after the last deletion it would match nothing.
    c.execute(QStringLiteral("DELETE FROM role_permissions WHERE permission_id IN (%1)")
                  .arg(kBuiltInMaintenance));
    // Individual grants point at the same rows; with foreign keys enforced they
    // would stop the rebuild, and like the role grants they lose their meaning.
    c.execute(QStringLiteral("DELETE FROM individual_permissions WHERE permission_id IN (%1)")
                  .arg(kBuiltInMaintenance));
    c.execute(
        QStringLiteral("DELETE FROM permission_catalog WHERE id IN (%1)").arg(kBuiltInMaintenance));
    tx.commit();
}

// Inserts with OR IGNORE, so an area whose row clashes with a stored one keeps its stored name and
// active state.
void seedAreas(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    Statement insert(c, QStringLiteral("INSERT OR IGNORE INTO areas (code, name, is_active) "
                                       "VALUES (?, ?, 1)"));
    for (const NamedCode &area : kAreas) {
        insert.bindAll({QString::fromUtf8(area.code), QString::fromUtf8(area.name)});
        insert.execute();
        // SQLite needs a statement reset before it takes new values, so each round ends with one.
        insert.reset();
    }
    tx.commit();
}

// Builds each permission from an area, a module and an action, and lets OR IGNORE pass over ids
// already stored. Permissions dropped from the tables above are not deleted here. Built-in rows
// have no branch and no creator, and is_custom 0 is what lets the maintenance rebuild tell them
// from custom ones.
void seedPermissionCatalog(LocalDatabase &db)
{
    Connection &c = db.db();
    Transaction tx(c);
    Statement insert(
        c,
        QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, module_code, "
                       "module_name, action_code, action_name, branch_id, is_custom, "
                       "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, NULL, 0, NULL, NULL)"));
    const auto add = [&insert](const QString &area, const NamedCode &module,
                               const NamedCode &action) {
        const QString moduleCode = QString::fromUtf8(module.code);
        const QString actionCode = QString::fromUtf8(action.code);
        // The id joins the three codes with dots: area HSE, module CHARLAS and action VIEW give
        // HSE.CHARLAS.VIEW. It is the same in every store, so grants can refer to it.
        insert.bindAll({area + QLatin1Char('.') + moduleCode + QLatin1Char('.') + actionCode, area,
                        moduleCode, QString::fromUtf8(module.name), actionCode,
                        QString::fromUtf8(action.name)});
        insert.execute();
        insert.reset();
    };
    for (const NamedCode &module : kHseModules)
        for (const NamedCode &action : kStandardActions)
            add(QStringLiteral("HSE"), module, action);
    for (const NamedCode &module : kWarehouseModules)
        for (const NamedCode &action : kStandardActions)
            add(QStringLiteral("ALMACEN"), module, action);
    // The module is cut down to its code and name to fit the shared helper; its own action list
    // drives the inner loop.
    for (const MaintenanceModule &module : kMaintenanceModules)
        for (const NamedCode &action : module.actions)
            add(QStringLiteral("MANTENIMIENTO"), NamedCode{module.code, module.name}, action);
    tx.commit();
}

// Must run after seedPermissionCatalog. Set earlier, the flag would mark a catalog as rebuilt
// whose new rows might not have been written yet.
void finishPermissionCatalogV7(LocalDatabase &db)
{
    if (!catalogRebuilt(db))
        db.writeSetting(kCatalogRebuiltFlag, QStringLiteral("1"));
}

// Makes the stored account match the installation's configuration. It first refuses a login held
// by another user, then compares the stored row, and only then updates or inserts. The login
// serves as both username and identity number.
void seedSuperAdmin(LocalDatabase &db)
{
    const InstallationConfig config = InstallationConfig::current();
    Connection &c = db.db();
    // users.username is unique: a start would otherwise stop on SQLite's own
    // constraint error, which tells nobody what to change.
    const QVariant holder =
        c.scalar(QStringLiteral("SELECT id FROM users WHERE username = ? AND id <> ?"),
                 {config.superAdminLogin, kSuperAdminId});
    // Thrown before anything is written. runChain does not catch it, so the steps after this one
    // do not run until the login is changed.
    if (holder.isValid())
        throw RuleError(QStringLiteral("El usuario %1 del super administrador ya pertenece a otra "
                                       "cuenta. Cambia el usuario en la configuración de la "
                                       "instalación.")
                            .arg(config.superAdminLogin));

    // The account is written only when it no longer holds the installation's
    // credentials (they changed, or the row did): rewriting it at every start
    // would make each start the newest edit of the row, and the newest row
    // wins across the network.
    const bool exists =
        c.scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {kSuperAdminId}).isValid();
    // IS also matches NULL with NULL, where = would yield NULL and make an unchanged row look
    // different. A column compared here must also be written by the UPDATE below, or the row would
    // never become intact and would be rewritten at every start.
    const bool intact =
        c.scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND full_name = "
                                "'SUPER ADMINISTRADOR' AND username IS ? AND identity_number IS ? "
                                "AND role = 'SUPER_ADMIN' AND password_hash IS ? "
                                "AND password_salt IS ? AND must_change_password = 0 "
                                "AND is_active = 1 AND employment_status = 'ACTIVE'"),
                 {kSuperAdminId, config.superAdminLogin, config.superAdminLogin,
                  config.superAdminDigest, config.superAdminSalt})
            .isValid();
    if (exists && intact)
        return;

    const QString t = LocalDatabase::now();
    // The UPDATE leaves the creation columns as they are; a new row gets the same time for
    // creation and update, and names itself as its creator.
    if (exists) {
        c.execute(QStringLiteral(
                      "UPDATE users SET full_name = 'SUPER ADMINISTRADOR', username = ?, "
                      "identity_number = ?, role = 'SUPER_ADMIN', password_hash = ?, "
                      "password_salt = ?, must_change_password = 0, is_active = 1, "
                      "employment_status = 'ACTIVE', updated_at = ?, updated_by = ? WHERE id = ?"),
                  {config.superAdminLogin, config.superAdminLogin, config.superAdminDigest,
                   config.superAdminSalt, t, kSuperAdminId, kSuperAdminId});
    } else {
        c.execute(QStringLiteral(
                      "INSERT INTO users (id, full_name, username, identity_number, role, "
                      "is_active, password_hash, password_salt, must_change_password, "
                      "employment_status, created_at, updated_at, created_by, updated_by, "
                      "sync_status) VALUES (?, 'SUPER ADMINISTRADOR', ?, ?, 'SUPER_ADMIN', 1, ?, "
                      "?, 0, 'ACTIVE', ?, ?, ?, ?, 'LOCAL_ONLY')"),
                  {kSuperAdminId, config.superAdminLogin, config.superAdminLogin,
                   config.superAdminDigest, config.superAdminSalt, t, t, kSuperAdminId,
                   kSuperAdminId});
    }
}

// Gives administrators of older stores the rows now expected of them, in two passes. The first
// turns the administrator named on a branch into a branch_admins row; the second goes through
// users with the SECTION_ADMIN role and adds a missing assignment or active employment link. Both
// share one transaction, so the second query already sees the rows of the first and does not add
// them twice.
void migrateLegacyAdmins(LocalDatabase &db)
{
    Connection &c = db.db();
    const QString t = LocalDatabase::now();
    Transaction tx(c);

    // Branches of the first releases named one administrator on the branch row.
    // Ids that name no user are skipped: the foreign key would stop every start.
    const QList<Row> legacy = c.query(
        QStringLiteral("SELECT b.id, b.primary_admin_user_id FROM branches b "
                       "WHERE TRIM(COALESCE(b.primary_admin_user_id, '')) <> '' "
                       "AND EXISTS (SELECT 1 FROM users u WHERE u.id = b.primary_admin_user_id)"));
    if (!legacy.isEmpty()) {
        Statement insert(c, QStringLiteral("INSERT OR IGNORE INTO branch_admins (id, branch_id, "
                                           "user_id, is_active, assigned_at, assigned_by) "
                                           "VALUES (?, ?, ?, 1, ?, ?)"));
        for (const Row &branch : legacy) {
            // The id is new each time, so a repeat can only be ignored through a uniqueness rule
            // on the other columns.
            insert.bindAll({LocalDatabase::newId(), branch.text(QStringLiteral("id")),
                            branch.text(QStringLiteral("primary_admin_user_id")), t,
                            kSuperAdminId});
            insert.execute();
            insert.reset();
        }
    }

    // Deleted administrators keep their closed history: they get no new links.
    const QList<Row> admins = c.query(QStringLiteral(
        "SELECT u.id, u.branch_id, b.company_id, "
        "EXISTS (SELECT 1 FROM branch_admins ba WHERE ba.branch_id = u.branch_id "
        "        AND ba.user_id = u.id) AS has_branch_admin, "
        "EXISTS (SELECT 1 FROM employment_links el WHERE el.user_id = u.id "
        "        AND el.status = 'ACTIVE') AS has_active_link "
        "FROM users u LEFT JOIN branches b ON b.id = u.branch_id "
        "WHERE u.role = 'SECTION_ADMIN' AND u.branch_id IS NOT NULL AND u.deleted_at IS NULL"));
    for (const Row &admin : admins) {
        const QString userId = admin.text(QStringLiteral("id"));
        const QString branchId = admin.text(QStringLiteral("branch_id"));
        // The branch is left-joined, so a null company means that the branch row is missing or
        // names no company. Such users are skipped, as the employment link takes its company from
        // there.
        const bool branchExists = !admin.isNull(QStringLiteral("company_id"));
        if (!branchExists)
            continue;
        // The query counts assignments whatever their is_active value, so one that was switched
        // off is not replaced by a new active row.
        if (admin.integer(QStringLiteral("has_branch_admin")) == 0)
            c.execute(QStringLiteral("INSERT INTO branch_admins (id, branch_id, user_id, "
                                     "is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, 1, ?, ?)"),
                      {LocalDatabase::newId(), branchId, userId, t, kSuperAdminId});
        // Here only ACTIVE links count, so a user whose links have all ended gets a new one. It
        // starts today: the first ten characters of a time such as 2024-05-01T08:30:00Z are the
        // date 2024-05-01. The job role stays NULL because the old rows read here give none.
        if (admin.integer(QStringLiteral("has_active_link")) == 0)
            c.execute(QStringLiteral("INSERT INTO employment_links (id, user_id, company_id, "
                                     "branch_id, job_role_id, start_date, status, created_at, "
                                     "created_by) VALUES (?, ?, ?, ?, NULL, ?, 'ACTIVE', ?, ?)"),
                      {LocalDatabase::newId(), userId, admin.text(QStringLiteral("company_id")),
                       branchId, t.left(10), t, kSuperAdminId});
    }
    tx.commit();
}

} // namespace schema
