/*
 * Checks what startup writes into a store: the areas, the permission catalog, the built-in super
 * administrator and the links of older administrators. The fixture hands over a store that has
 * already started once; tests then alter it with SQL to resemble user edits, damage or an older
 * release, and call reopen() to run the seeding again. The main question is which values a restart
 * puts back and which it must leave alone. The setting permission_catalog_v7 marks the maintenance
 * catalog rebuild as done.
 */
#include "support/test_store.h"

#include "data/auth_fixtures.h"
#include "data/auth_store.h"
#include "data/installation_config.h"

#include <QSet>

using namespace authfixtures;

namespace {

class SeedsTest : public StoreTest
{
protected:
    // Reads a single number, so the statement should be a COUNT or another query that gives one
    // value.
    qint64 count(const QString &sqlText, const QVariantList &args = {})
    {
        return sql().scalar(sqlText, args).toLongLong();
    }

    // The query has to return a column named id, by alias if necessary. A set makes the comparison
    // independent of row order and shows missing and surplus ids alike.
    QSet<QString> ids(const QString &sqlText)
    {
        const QStringList list = store().stringColumn(sqlText, {}, QStringLiteral("id"));
        return QSet<QString>(list.cbegin(), list.cend());
    }
};

// Written out in full because the actions differ from module to module, from one for VEHICULO to
// nine for SOLICITUD_ALMACEN. The list holds 49 ids and must change together with the seeded
// catalog and the counts below.
const QStringList kMaintenanceIds = {
    "MANTENIMIENTO.CUADRILLAS.CREATE",
    "MANTENIMIENTO.CUADRILLAS.VIEW",
    "MANTENIMIENTO.CUADRILLAS.REASSIGN",
    "MANTENIMIENTO.CUADRILLAS.REQUEST",
    "MANTENIMIENTO.CUADRILLAS.EDIT",
    "MANTENIMIENTO.CUADRILLAS.DELETE",
    "MANTENIMIENTO.ENTREGABLES.CREATE",
    "MANTENIMIENTO.ENTREGABLES.VIEW",
    "MANTENIMIENTO.ENTREGABLES.EDIT",
    "MANTENIMIENTO.ENTREGABLES.APPROVE_RETURN",
    "MANTENIMIENTO.ENTREGABLES.REQUEST",
    "MANTENIMIENTO.ENTREGABLES.DELETE",
    "MANTENIMIENTO.ENTREGABLES.DOWNLOAD",
    "MANTENIMIENTO.EVIDENCIAS.CREATE",
    "MANTENIMIENTO.EVIDENCIAS.VIEW",
    "MANTENIMIENTO.EVIDENCIAS.EDIT",
    "MANTENIMIENTO.EVIDENCIAS.APPROVE_RETURN",
    "MANTENIMIENTO.EVIDENCIAS.REQUEST",
    "MANTENIMIENTO.EVIDENCIAS.DELETE",
    "MANTENIMIENTO.EVIDENCIAS.DOWNLOAD",
    "MANTENIMIENTO.PERSONAL_OT.CREATE",
    "MANTENIMIENTO.PERSONAL_OT.VIEW",
    "MANTENIMIENTO.PERSONAL_OT.ASSIGN",
    "MANTENIMIENTO.PERSONAL_OT.REQUEST",
    "MANTENIMIENTO.PERSONAL_OT.EDIT",
    "MANTENIMIENTO.PERSONAL_OT.DELETE",
    "MANTENIMIENTO.PROGRAMACION.CREATE",
    "MANTENIMIENTO.PROGRAMACION.VIEW",
    "MANTENIMIENTO.PROGRAMACION.EDIT",
    "MANTENIMIENTO.PROGRAMACION.REASSIGN",
    "MANTENIMIENTO.PROGRAMACION.DELETE",
    "MANTENIMIENTO.PROGRAMACION.DOWNLOAD",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.DELETE_ORDER",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.RECEIVE",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.APPROVE",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.DISPATCH",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.DOWNLOAD",
    "MANTENIMIENTO.VEHICULO.PREOP",
    "MANTENIMIENTO.OT.CREATE",
    "MANTENIMIENTO.OT.VIEW",
    "MANTENIMIENTO.OT.ASSIGN",
    "MANTENIMIENTO.OT.REASSIGN",
    "MANTENIMIENTO.OT.EDIT",
    "MANTENIMIENTO.OT.DELETE",
    "MANTENIMIENTO.OT.DOWNLOAD",
};

// Pairs each module with the same six actions, giving ids such as HSE.ATS.VIEW. Eight modules make
// 48 ids, the count expected for HSE and for ALMACEN.
QSet<QString> standardIds(const QString &area, const QStringList &modules)
{
    QSet<QString> ids;
    for (const QString &module : modules)
        for (const char *action : {"VIEW", "CREATE", "EDIT", "APPROVE", "DELETE", "DOWNLOAD"})
            ids.insert(area + '.' + module + '.' + QLatin1String(action));
    return ids;
}

TEST_F(SeedsTest, FreshStoreHasAreasCatalogAndSuperAdmin)
{
    const QList<Row> areas = sql().query(QStringLiteral("SELECT code, name, is_active FROM areas "
                                                        "ORDER BY rowid"));
    // Stops the test here on a wrong count, because the loop below indexes three rows.
    ASSERT_EQ(areas.size(), 3);
    const QStringList codes = {"HSE", "ALMACEN", "MANTENIMIENTO"};
    const QStringList names = {"HSE", "Almacén", "Mantenimiento"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(areas[i].text("code"), codes[i]);
        EXPECT_EQ(areas[i].text("name"), names[i]);
        EXPECT_EQ(areas[i].integer("is_active"), 1);
    }

    struct AreaCount
    {
        const char *area;
        qint64 rows;
    };
    // HSE and ALMACEN have 8 modules with 6 actions each, and MANTENIMIENTO has its own list of
    // 49, so 48 + 48 + 49 gives the total of 145 checked next. That total also catches rows filed
    // under some other area.
    for (const AreaCount &c :
         {AreaCount{"HSE", 48}, AreaCount{"ALMACEN", 48}, AreaCount{"MANTENIMIENTO", 49}}) {
        SCOPED_TRACE(c.area);
        EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog WHERE area_code = ?",
                        {QString::fromLatin1(c.area)}),
                  c.rows);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog"), 145);
    // Seeded permissions belong to no branch and name no creator, which sets them apart from
    // custom ones.
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog WHERE is_custom <> 0 OR branch_id "
                    "IS NOT NULL OR created_by IS NOT NULL OR created_at IS NOT NULL"),
              0);
    // An id is its area, module and action codes joined by dots, so the three columns and the id
    // have to be changed together.
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog WHERE id <> area_code || '.' || "
                    "module_code || '.' || action_code"),
              0);

    EXPECT_EQ(ids("SELECT id FROM permission_catalog WHERE area_code = 'HSE'"),
              standardIds("HSE", {"CHARLAS", "PREOPERACIONALES", "CAPACITACIONES", "EXAMENES",
                                  "ATS", "PERMISOS", "EVIDENCIA_HSE", "INSPECCIONES"}));
    EXPECT_EQ(
        ids("SELECT id FROM permission_catalog WHERE area_code = 'ALMACEN'"),
        standardIds("ALMACEN", {"INVENTARIO", "CONSUMIBLES", "EQUIPOS", "HERRAMIENTAS", "PEDIDOS",
                                "DESPACHOS", "DEVOLUCIONES", "MANTENIMIENTO_ACTIVOS"}));
    EXPECT_EQ(ids("SELECT id FROM permission_catalog WHERE area_code = 'MANTENIMIENTO'"),
              QSet<QString>(kMaintenanceIds.cbegin(), kMaintenanceIds.cend()));

    struct Named
    {
        const char *id;
        const char *module;
        const char *action;
    };
    // Samples the display names, which cannot be worked out from the codes: the module
    // SOLICITUD_ALMACEN is shown as "Almacén" and the action PREOP as "Realizar preoperacional".
    for (const Named &n :
         {Named{"HSE.EVIDENCIA_HSE.DOWNLOAD", "Evidencia fotográfica HSE", "Descargar"},
          Named{"ALMACEN.CONSUMIBLES.APPROVE", "Insumos y consumibles", "Aprobar"},
          Named{"MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY", "Almacén", "Ver inventario"},
          Named{"MANTENIMIENTO.EVIDENCIAS.APPROVE_RETURN", "Evidencia de la OT",
                "Aprobar/Devolver"},
          Named{"MANTENIMIENTO.VEHICULO.PREOP", "Vehículo / Conductor", "Realizar preoperacional"},
          Named{"MANTENIMIENTO.OT.VIEW", "Órdenes de Trabajo", "Ver"}}) {
        SCOPED_TRACE(n.id);
        const Row row =
            sql().queryOne("SELECT module_name, action_name FROM permission_catalog WHERE id = ?",
                           {QString::fromUtf8(n.id)});
        EXPECT_EQ(row.text("module_name"), QString::fromUtf8(n.module));
        EXPECT_EQ(row.text("action_name"), QString::fromUtf8(n.action));
    }

    // Login, digest and salt are compared with the installation's configuration, so the test holds
    // for whichever configuration is in use.
    const InstallationConfig &config = InstallationConfig::current();
    const Row admin = sql().queryOne("SELECT * FROM users WHERE id = 'local-super-admin'");
    ASSERT_FALSE(admin.isEmpty());
    EXPECT_EQ(admin.text("full_name"), "SUPER ADMINISTRADOR");
    EXPECT_EQ(admin.text("username"), config.superAdminLogin);
    EXPECT_EQ(admin.text("identity_number"), config.superAdminLogin);
    EXPECT_EQ(admin.text("role"), "SUPER_ADMIN");
    EXPECT_EQ(admin.integer("is_active"), 1);
    EXPECT_EQ(admin.text("password_hash"), config.superAdminDigest);
    EXPECT_EQ(admin.text("password_salt"), config.superAdminSalt);
    // With -1 as the fallback, a missing value cannot pass for the expected 0.
    EXPECT_EQ(admin.integer("must_change_password", -1), 0);
    EXPECT_EQ(admin.text("employment_status"), "ACTIVE");
    EXPECT_EQ(admin.text("created_by"), "local-super-admin");
    EXPECT_EQ(admin.text("updated_by"), "local-super-admin");
    EXPECT_EQ(admin.text("sync_status"), "LOCAL_ONLY");
    // A newly created account takes both times from one reading of the clock.
    EXPECT_EQ(admin.text("created_at"), admin.text("updated_at"));
    // The super administrator stands outside companies and branches, so these references stay
    // NULL.
    for (const char *column : {"company_id", "branch_id", "job_role_id", "email", "phone"})
        EXPECT_TRUE(admin.isNull(QLatin1String(column))) << column;
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);

    // A new store already has the current catalog, so it is flagged at once and the next start
    // does not run the maintenance rebuild.
    EXPECT_EQ(store().readSetting("permission_catalog_v7"), "1");
    // Seeding is not a user's change: nothing is audited or queued.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_logs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// Needs two restarts. The first gives the section administrator its employment and branch links,
// and the second must then find nothing to add while keeping the edited names.
TEST_F(SeedsTest, SecondStartAddsNothingAndKeepsEdits)
{
    insertCompany(sql(), "c1");
    insertBranch(sql(), "b1", "c1");
    insertUser(sql(), {.id = "admin-1",
                       .username = "1001",
                       .password = "1001",
                       .role = "SECTION_ADMIN",
                       .companyId = "c1",
                       .branchId = "b1"});
    reopen();
    // Edits are made after the first reopen, so the next one is the start that could overwrite
    // them.
    sql().execute("UPDATE permission_catalog SET module_name = 'Charlas de seguridad' "
                  "WHERE module_code = 'CHARLAS'");
    sql().execute("UPDATE areas SET name = 'Bodega', is_active = 0 WHERE code = 'ALMACEN'");
    // Counted after the first restart, when the administrator inserted above has one link of each
    // kind. These numbers are the baseline for the second.
    const qint64 links = count("SELECT COUNT(*) FROM employment_links");
    const qint64 branchAdmins = count("SELECT COUNT(*) FROM branch_admins");
    EXPECT_EQ(links, 1);
    EXPECT_EQ(branchAdmins, 1);

    reopen();
    EXPECT_EQ(count("SELECT COUNT(*) FROM areas"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog"), 145);
    EXPECT_EQ(count("SELECT COUNT(*) FROM employment_links"), links);
    EXPECT_EQ(count("SELECT COUNT(*) FROM branch_admins"), branchAdmins);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE role = 'SUPER_ADMIN'"), 1);
    EXPECT_EQ(store().readSetting("permission_catalog_v7"), "1");
    // The rename touched six rows, one for each standard action of the module, and all six must
    // still carry it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog WHERE module_code = 'CHARLAS' AND "
                    "module_name = 'Charlas de seguridad'"),
              6);
    // Areas are seeded only where missing: a changed name and a deactivated area both outlive the
    // restart.
    const Row area = sql().queryOne("SELECT name, is_active FROM areas WHERE code = 'ALMACEN'");
    EXPECT_EQ(area.text("name"), "Bodega");
    EXPECT_EQ(area.integer("is_active"), 0);
}

// Spoils the account and checks which columns startup puts back. Identity, role, credentials and
// status are restored, while creation time, version and sync state are left as found.
TEST_F(SeedsTest, SuperAdminIsRestoredAtEveryStart)
{
    const Row before = sql().queryOne("SELECT created_at, updated_at FROM users "
                                      "WHERE id = 'local-super-admin'");
    sql().execute("UPDATE users SET full_name = 'OTRO', username = 'otro', identity_number = 'x', "
                  "role = 'WORKER', password_hash = 'abc', password_salt = NULL, "
                  "must_change_password = 1, is_active = 0, employment_status = 'RETIRED', "
                  "version = 7, sync_status = 'SYNCED', updated_by = 'someone' "
                  "WHERE id = 'local-super-admin'");
    reopen();
    const InstallationConfig &config = InstallationConfig::current();
    const Row admin = sql().queryOne("SELECT * FROM users WHERE id = 'local-super-admin'");
    EXPECT_EQ(admin.text("full_name"), "SUPER ADMINISTRADOR");
    EXPECT_EQ(admin.text("username"), config.superAdminLogin);
    EXPECT_EQ(admin.text("identity_number"), config.superAdminLogin);
    EXPECT_EQ(admin.text("role"), "SUPER_ADMIN");
    EXPECT_EQ(admin.text("password_hash"), config.superAdminDigest);
    EXPECT_EQ(admin.text("password_salt"), config.superAdminSalt);
    EXPECT_EQ(admin.integer("must_change_password"), 0);
    EXPECT_EQ(admin.integer("is_active"), 1);
    EXPECT_EQ(admin.text("employment_status"), "ACTIVE");
    EXPECT_EQ(admin.text("updated_by"), "local-super-admin");
    // Compared as text, which works because the times share one ISO format.
    EXPECT_GT(admin.text("updated_at"), before.text("updated_at"));
    // What the start does not own stays as it was.
    EXPECT_EQ(admin.text("created_at"), before.text("created_at"));
    EXPECT_EQ(admin.integer("version"), 7);
    EXPECT_EQ(admin.text("sync_status"), "SYNCED");
    // Goes beyond comparing columns: the restored digest and salt have to accept the real password
    // again.
    EXPECT_TRUE(store().auth().verifySuperAdminPassword(kTestSuperAdminPassword));

    // Deleted outright, it comes back.
    sql().execute("DELETE FROM users WHERE id = 'local-super-admin'");
    reopen();
    // A recreated account begins as LOCAL_ONLY, unlike the repaired one above, which kept its
    // SYNCED state.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE id = 'local-super-admin' "
                    "AND sync_status = 'LOCAL_ONLY'"),
              1);
}

TEST_F(SeedsTest, LoginTakenByAnotherUserStopsStartWithClearMessage)
{
    // As left by a build whose configuration named another login.
    sql().execute("UPDATE users SET username = 'anterior' WHERE id = 'local-super-admin'");
    // The login is free for u1 because the super administrator was renamed just before. At the
    // next start the account has to take back its configured login and finds it in use.
    insertUser(
        sql(),
        {.id = "u1", .username = InstallationConfig::current().superAdminLogin, .password = "x"});
    try {
        reopen();
        // Reached only if startup completes, which would otherwise let the test pass unnoticed.
        FAIL() << "the start should stop";
    } catch (const RuleError &error) {
        // The message must name the login in conflict and point to the installation's
        // configuration, so whoever installs the program can tell what to change.
        EXPECT_TRUE(error.message().contains(InstallationConfig::current().superAdminLogin));
        EXPECT_TRUE(error.message().contains("configuración de la instalación"));
    }
}

// Imitates a store from before the flag existed and follows the one-time rebuild. Built-in
// maintenance permissions are replaced and their grants dropped, while custom permissions and
// grants in other areas have to come through.
TEST_F(SeedsTest, MaintenanceCatalogIsRebuiltOnceKeepingOtherGrants)
{
    insertCompany(sql(), "c1");
    insertBranch(sql(), "b1", "c1");
    insertJobRole(sql(), "r1", "b1", "LEVEL_2AA");
    insertUser(sql(), {.id = "w1",
                       .username = "w1",
                       .password = "w1",
                       .companyId = "c1",
                       .branchId = "b1",
                       .jobRoleId = "r1"});
    // A custom permission in the same area as the rebuilt ones, so the rebuild has to select by
    // is_custom as well as by area. The returned id is used for the grant below.
    const QString custom =
        insertCustomPermission(sql(), "MANTENIMIENTO", "b1", "0A1B2C3D4E", "Andamios");
    // An earlier release's maintenance catalog: one module gone, another that no longer exists.
    sql().execute("DELETE FROM permission_catalog WHERE id = 'MANTENIMIENTO.VEHICULO.PREOP'");
    sql().execute("INSERT INTO permission_catalog (id, area_code, module_code, module_name, "
                  "action_code, action_name, is_custom) VALUES ('MANTENIMIENTO.VIEJO.VIEW', "
                  "'MANTENIMIENTO', 'VIEJO', 'Viejo', 'VIEW', 'Ver', 0)");
    // Two of these are built-in maintenance permissions, one obsolete and one still current, and
    // two belong to other areas. The role thus has grants on both sides of what the rebuild
    // removes.
    for (const char *id : {"MANTENIMIENTO.VIEJO.VIEW", "MANTENIMIENTO.OT.VIEW", "HSE.ATS.VIEW",
                           "ALMACEN.EQUIPOS.EDIT"})
        grantToRole(sql(), "r1", QString::fromLatin1(id));
    grantToRole(sql(), "r1", custom);
    grantToUser(sql(), "w1", "MANTENIMIENTO.VIEJO.VIEW", 1);
    grantToUser(sql(), "w1", "HSE.CHARLAS.EDIT", 1);
    // Removing the setting is what makes the next start do the rebuild; with it in place the
    // altered catalog would be taken as current.
    sql().execute("DELETE FROM app_settings WHERE key = 'permission_catalog_v7'");

    reopen();
    // Custom rows are left out here, so the built-in ones must equal the list exactly: PREOP is
    // back and VIEJO is gone.
    EXPECT_EQ(ids("SELECT id FROM permission_catalog WHERE area_code = 'MANTENIMIENTO' "
                  "AND is_custom = 0"),
              QSet<QString>(kMaintenanceIds.cbegin(), kMaintenanceIds.cend()));
    // The 145 seeded permissions plus the one custom permission.
    EXPECT_EQ(count("SELECT COUNT(*) FROM permission_catalog"), 146);
    const QStringList roleGrants = store().stringColumn(
        "SELECT permission_id AS id FROM role_permissions ORDER BY permission_id", {}, "id");
    // Even the grant of MANTENIMIENTO.OT.VIEW is gone, although that permission exists in the new
    // catalog: the rebuild clears grants of built-in maintenance permissions without matching old
    // ids to new ones. Administrators have to give them again.
    EXPECT_EQ(roleGrants, QStringList({"ALMACEN.EQUIPOS.EDIT", "HSE.ATS.VIEW", custom}));
    const QStringList userGrants =
        store().stringColumn("SELECT permission_id AS id FROM individual_permissions", {}, "id");
    // Grants made directly to a user follow the same rule as those of a role.
    EXPECT_EQ(userGrants, QStringList({"HSE.CHARLAS.EDIT"}));
    EXPECT_EQ(store().readSetting("permission_catalog_v7"), "1");

    // Once flagged, later grants of maintenance permissions survive every start.
    grantToRole(sql(), "r1", "MANTENIMIENTO.OT.VIEW");
    // The flag is set by now, so this start skips the rebuild. If it ran each time, the grant just
    // made would be lost at every restart.
    reopen();
    EXPECT_EQ(count("SELECT COUNT(*) FROM role_permissions WHERE permission_id = "
                    "'MANTENIMIENTO.OT.VIEW'"),
              1);
}

// Covers stores in which an administrator is known only by role or by the branch's
// primary_admin_user_id. Startup has to turn either form into a branch_admins row, without doing
// so for deleted or unknown users.
TEST_F(SeedsTest, LegacyAdministratorsGetBranchLinkAndEmployment)
{
    insertCompany(sql(), "c1");
    insertBranch(sql(), "b1", "c1");
    insertBranch(sql(), "b2", "c1");
    insertBranch(sql(), "b3", "c1");
    // Qualifies through role and branch: a SECTION_ADMIN of b1 with no branch_admins row yet.
    insertUser(sql(), {.id = "adm",
                       .username = "2001",
                       .password = "2001",
                       .role = "SECTION_ADMIN",
                       .companyId = "c1",
                       .branchId = "b1"});
    // Has the WORKER role, so the link to b2 can come only from that branch naming this user as
    // its primary administrator.
    insertUser(sql(), {.id = "old",
                       .username = "2002",
                       .password = "2002",
                       .role = "WORKER",
                       .companyId = "c1",
                       .branchId = "b2"});
    // Was an administrator of b3 but is inactive and deleted, so neither kind of link may be
    // created.
    insertUser(sql(), {.id = "gone",
                       .username = "2003",
                       .password = "2003",
                       .role = "SECTION_ADMIN",
                       .companyId = "c1",
                       .branchId = "b3",
                       .isActive = 0,
                       .deletedAt = "2026-01-02T00:00:00.000Z"});
    sql().execute("UPDATE branches SET primary_admin_user_id = 'old' WHERE id = 'b2'");
    // Names a user that does not exist. Together with the deleted administrator this leaves b3
    // without a link.
    sql().execute("UPDATE branches SET primary_admin_user_id = 'nobody' WHERE id = 'b3'");

    // The start date is the current day, and midnight may pass during the restart, so the day is
    // read before and after and either is accepted. The first ten characters of a timestamp are
    // its date.
    const QString dayBefore = LocalDatabase::now().left(10);
    reopen();
    const QString dayAfter = LocalDatabase::now().left(10);

    const QList<Row> links = sql().query("SELECT branch_id, user_id, is_active, assigned_by "
                                         "FROM branch_admins ORDER BY branch_id");
    // One link for b1 through the role and one for b2 through the branch; the rows are indexed
    // below, so the count has to hold first.
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0].text("branch_id"), "b1");
    EXPECT_EQ(links[0].text("user_id"), "adm");
    EXPECT_EQ(links[1].text("branch_id"), "b2");
    EXPECT_EQ(links[1].text("user_id"), "old");
    for (const Row &link : links) {
        EXPECT_EQ(link.integer("is_active"), 1);
        EXPECT_EQ(link.text("assigned_by"), "local-super-admin");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM branch_admins WHERE length(id) = 36"), 2);

    const QList<Row> employment = sql().query("SELECT * FROM employment_links");
    // Only the live section administrator gets an employment record. The worker named by b2
    // receives a branch link but none of these, although a company and branch are set for that
    // user too.
    ASSERT_EQ(employment.size(), 1);
    const Row &e = employment.first();
    EXPECT_EQ(e.text("user_id"), "adm");
    EXPECT_EQ(e.text("company_id"), "c1");
    EXPECT_EQ(e.text("branch_id"), "b1");
    // The administrator was inserted without a job role, and startup leaves the field empty
    // instead of choosing one.
    EXPECT_TRUE(e.isNull("job_role_id"));
    EXPECT_EQ(e.text("status"), "ACTIVE");
    EXPECT_TRUE(e.text("start_date") == dayBefore || e.text("start_date") == dayAfter);
    // Ties the start date to the record's own creation time, so the two must agree even when the
    // run crosses midnight.
    EXPECT_EQ(e.text("start_date"), e.text("created_at").left(10));
    EXPECT_EQ(e.text("created_by"), "local-super-admin");

    // The links now exist, so another start must recognise them and add no second set.
    reopen();
    EXPECT_EQ(count("SELECT COUNT(*) FROM branch_admins"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM employment_links"), 1);
}

} // namespace
