/*
 * Pins down how permission ids are worked out from access levels, job-role grants and per-user
 * overrides, along with the listing order of an area's permissions and the parsing and labels
 * around them. The store-backed tests share a fixture that seeds one company with two branches;
 * each test then writes its own rows by SQL and reads the outcome back through the auth store.
 * Expected sets are mostly built from the permission_catalog table itself, while two access levels
 * are compared with id lists fixed here. The last two tests need no store and exercise plain value
 * code.
 */
#include "support/test_store.h"

#include "data/auth_fixtures.h"
#include "data/auth_store.h"
#include "models/access_level.h"
#include "models/permission_item.h"

using namespace authfixtures;

namespace {

// These five view ids are also the fallback: a null, empty, wrongly cased or unknown level code
// resolves to the same number of ids, and a worker without a job role starts from this level.
const QSet<QString> kLevel2AAIds = {
    "MANTENIMIENTO.PROGRAMACION.VIEW", "MANTENIMIENTO.OT.VIEW",
    "MANTENIMIENTO.CUADRILLAS.VIEW",   "MANTENIMIENTO.ENTREGABLES.VIEW",
    "MANTENIMIENTO.EVIDENCIAS.VIEW",
};

// A superset of the five ids above, 18 in total. VIEW_INVENTORY does not end in ".VIEW", so the
// view pattern used for the coordinator levels does not pick it up.
const QSet<QString> kLevel2AIds = {
    "MANTENIMIENTO.PROGRAMACION.VIEW",
    "MANTENIMIENTO.OT.VIEW",
    "MANTENIMIENTO.CUADRILLAS.VIEW",
    "MANTENIMIENTO.CUADRILLAS.REQUEST",
    "MANTENIMIENTO.ENTREGABLES.CREATE",
    "MANTENIMIENTO.ENTREGABLES.VIEW",
    "MANTENIMIENTO.ENTREGABLES.EDIT",
    "MANTENIMIENTO.ENTREGABLES.DELETE",
    "MANTENIMIENTO.EVIDENCIAS.CREATE",
    "MANTENIMIENTO.EVIDENCIAS.VIEW",
    "MANTENIMIENTO.EVIDENCIAS.EDIT",
    "MANTENIMIENTO.EVIDENCIAS.DELETE",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.DELETE_ORDER",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST",
    "MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY",
    "MANTENIMIENTO.VEHICULO.PREOP",
};

// Supplies the seeded branches and a direct reading of the catalog table, so expectations can be
// computed independently of the auth store under test.
class PermissionsTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the inserts below already use sql(). The company
        // precedes its branches since both name it as their parent; b2 exists so that tests can
        // place a custom permission outside the users' branch b1.
        StoreTest::SetUp();
        insertCompany(sql(), "c1");
        insertBranch(sql(), "b1", "c1");
        insertBranch(sql(), "b2", "c1");
    }

    // Asks the store again at every use, so a check made after a direct SQL change or a change of
    // current user does not lean on an object kept from before.
    AuthStore auth() { return store().auth(); }

    // Reads the ids straight from the table at the moment of the call, so rows a test has inserted
    // or deleted are reflected. The default condition "1" is true for every row. The condition is
    // pasted into the SQL text unescaped, so pass only literals written in the test.
    QSet<QString> catalog(const QString &where = QStringLiteral("1"))
    {
        const QStringList ids = store().stringColumn(
            QStringLiteral("SELECT id FROM permission_catalog WHERE ") + where, {}, "id");
        return QSet<QString>(ids.cbegin(), ids.cend());
    }
};

TEST_F(PermissionsTest, AccessLevelSetsOverTheBuiltInCatalog)
{
    struct Case
    {
        QString level;
        int size;
    };
    // The counts depend on the seeded catalog. Adding one built-in HSE id ending in ".VIEW", for
    // example, raises LEVEL_1 to 146, LEVEL_1A, LEVEL_1AA and LEVEL_1B to 63 and LEVEL_1BB to 66,
    // while the two fixed lists stay at 18 and 5.
    const QList<Case> cases = {
        {"LEVEL_1", 145},  {"LEVEL_1A", 62}, {"LEVEL_1AA", 62}, {"LEVEL_1B", 62},
        {"LEVEL_1BB", 65}, {"LEVEL_2A", 18}, {"LEVEL_2AA", 5},  {QString(), 5},
        {"", 5},           {"level_1", 5},   {"LEVEL_3", 5},
    };
    for (const Case &c : cases) {
        // Null and empty codes are separate cases, so the null one is traced as "none" to tell
        // them apart in a failure message.
        SCOPED_TRACE(c.level.isNull() ? std::string("none") : c.level.toStdString());
        EXPECT_EQ(auth().getAccessLevelPermissionIds(c.level).size(), c.size);
    }

    // Views are taken from all areas, so a coordinator level is its own area in full plus read
    // access elsewhere. The union drops duplicates: a view inside the own area counts once.
    const QSet<QString> views = catalog("id LIKE '%.VIEW'");
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_1"), catalog());
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_1A"),
              catalog("area_code = 'ALMACEN'") + views);
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_1AA"),
              auth().getAccessLevelPermissionIds("LEVEL_1A"));
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_1B"), catalog("area_code = 'HSE'") + views);
    // These three ids are the whole difference between LEVEL_1B and LEVEL_1BB, which is why the
    // counts above are 62 and 65.
    const QSet<QString> evidenceEdits = {"MANTENIMIENTO.EVIDENCIAS.CREATE",
                                         "MANTENIMIENTO.EVIDENCIAS.EDIT",
                                         "MANTENIMIENTO.EVIDENCIAS.DELETE"};
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_1BB"),
              catalog("area_code = 'HSE'") + views + evidenceEdits);
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_2A"), kLevel2AIds);
    EXPECT_EQ(auth().getAccessLevelPermissionIds("LEVEL_2AA"), kLevel2AAIds);

    // The fixed ids belong to the sets even when the catalog lost them.
    sql().execute("DELETE FROM permission_catalog WHERE id = 'MANTENIMIENTO.VEHICULO.PREOP'");
    EXPECT_TRUE(
        auth().getAccessLevelPermissionIds("LEVEL_2A").contains("MANTENIMIENTO.VEHICULO.PREOP"));
}

TEST_F(PermissionsTest, CustomPermissionsFollowTheAreaRules)
{
    // The custom entry belongs to branch b2, yet the level lookup takes no branch, so the area
    // alone decides who holds it.
    const QString hse = insertCustomPermission(sql(), "HSE", "b2", "00FF00FF00", "Rescate");
    const QString approve = "MANTENIMIENTO.PROGRAMACION.APPROVE";
    // This id is absent from the built-in catalog, where LEVEL_1 equals the full table. Inserting
    // it shows that LEVEL_1 leaves it out even when the row exists.
    sql().execute("INSERT INTO permission_catalog (id, area_code, module_code, module_name, "
                  "action_code, action_name) VALUES (?, 'MANTENIMIENTO', 'PROGRAMACION', "
                  "'Programación', 'APPROVE', 'Aprobar')",
                  {approve});

    struct Case
    {
        const char *level;
        bool holdsCustom;
    };
    for (const Case &c :
         {Case{"LEVEL_1", true}, Case{"LEVEL_1B", true}, Case{"LEVEL_1BB", true},
          Case{"LEVEL_1A", false}, Case{"LEVEL_1AA", false}, Case{"LEVEL_2A", false}}) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(auth().getAccessLevelPermissionIds(c.level).contains(hse), c.holdsCustom);
    }
    const QSet<QString> level1 = auth().getAccessLevelPermissionIds("LEVEL_1");
    // The difference must be exactly this one id, which also proves that LEVEL_1 picked up the
    // custom permission.
    EXPECT_EQ(catalog() - level1, QSet<QString>{approve});
    EXPECT_FALSE(auth().getAccessLevelPermissionIds("LEVEL_1A").contains(approve));
}

struct EffectiveCase
{
    const char *name;
    QString userId;
    QSet<QString> added;   // beyond the base set
    QSet<QString> removed; // from the base set
    QString base;          // "catalog", an access level, or "empty"
};

TEST_F(PermissionsTest, EffectivePermissionsPerRoleLevelAndGrants)
{
    const QString custom = insertCustomPermission(sql(), "HSE", "b2", "ABCDEF0123", "Rescate");
    insertJobRole(sql(), "r-2a", "b1", "LEVEL_2A");
    insertJobRole(sql(), "r-2aa", "b1", "LEVEL_2AA");
    insertJobRole(sql(), "r-1a", "b1", "LEVEL_1A", "ALMACEN");
    insertJobRole(sql(), "r-off", "b1", "LEVEL_2AA");
    // The role is switched off and marked deleted, but its row stays. Its level equals the
    // fallback for users without a role, so the "stale" case below tells something about its
    // grants only, not about its level.
    sql().execute("UPDATE job_roles SET is_active = 0, deleted_at = 'x' WHERE id = 'r-off'");
    grantToRole(sql(), "r-2aa", "HSE.ATS.CREATE");
    // A role grant stored with 0 gives nothing: the "granted" user ends up without this id, and
    // the role lookup further down returns only HSE.ATS.CREATE.
    grantToRole(sql(), "r-2aa", "HSE.ATS.EDIT", 0);
    grantToRole(sql(), "r-off", "ALMACEN.PEDIDOS.CREATE");

    const auto user = [&](const QString &id, const QString &role, const QString &jobRole) {
        insertUser(sql(), {.id = id,
                           .username = id,
                           .role = role,
                           .companyId = "c1",
                           .branchId = "b1",
                           .jobRoleId = jobRole});
    };
    user("super", "SUPER_ADMIN", {});
    user("admin", "SECTION_ADMIN", {});
    user("general", "ADMIN_GENERAL", {});
    user("leader", "WORKER", "r-2a");
    user("plain", "WORKER", {});
    user("granted", "WORKER", "r-2aa");
    user("stale", "WORKER", "r-off");
    user("store", "WORKER", "r-1a");
    user("retired", "WORKER", "r-2a");
    sql().execute("UPDATE users SET is_active = 0, employment_status = 'RETIRED' "
                  "WHERE id = 'retired'");
    // An override of 0 on an id the administrator holds through the full catalog; the expected set
    // is unchanged, so overrides do not reach this role.
    grantToUser(sql(), "admin", "MANTENIMIENTO.OT.VIEW", 0);
    grantToUser(sql(), "leader", "MANTENIMIENTO.VEHICULO.PREOP", 0);
    grantToUser(sql(), "leader", "MANTENIMIENTO.OT.CREATE", 1);
    grantToUser(sql(), "plain", "HSE.CHARLAS.VIEW", 1);
    grantToUser(sql(), "plain", "MANTENIMIENTO.OT.VIEW", 0);
    // Only the value 1 allows. The role r-2aa grants HSE.ATS.CREATE, the 7 here takes it away
    // again, and the user is left with the five base ids.
    grantToUser(sql(), "granted", "HSE.ATS.CREATE", 7);
    // The user works in b1 and the custom permission lives in b2; a personal grant still counts
    // across branches.
    grantToUser(sql(), "store", custom, 1);

    const QList<EffectiveCase> cases = {
        {"super administrator holds the whole catalog", "super", {}, {}, "catalog"},
        {"section administrator ignores overrides", "admin", {}, {}, "catalog"},
        {"ADMIN_GENERAL counts as a worker", "general", {}, {}, "LEVEL_2AA"},
        {"leader with overrides",
         "leader",
         {"MANTENIMIENTO.OT.CREATE"},
         {"MANTENIMIENTO.VEHICULO.PREOP"},
         "LEVEL_2A"},
        {"no job role", "plain", {"HSE.CHARLAS.VIEW"}, {"MANTENIMIENTO.OT.VIEW"}, "LEVEL_2AA"},
        {"role grants, and an override other than 1 removes", "granted", {}, {}, "LEVEL_2AA"},
        {"grants of a deleted job role still count",
         "stale",
         {"ALMACEN.PEDIDOS.CREATE"},
         {},
         "LEVEL_2AA"},
        {"custom permission granted to a warehouse level", "store", {custom}, {}, "LEVEL_1A"},
        {"a retired user's grants are still answered", "retired", {}, {}, "LEVEL_2A"},
        {"unknown user", "nobody", {}, {}, "empty"},
    };
    for (const EffectiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        QSet<QString> expected;
        // The base is resolved inside the loop, after all inserts, so "catalog" includes the
        // custom permission. "empty" leaves the set blank: an unknown user gets nothing, not even
        // the five fallback ids.
        if (c.base == QLatin1String("catalog"))
            expected = catalog();
        else if (c.base != QLatin1String("empty"))
            expected = auth().getAccessLevelPermissionIds(c.base);
        // Removal is applied last. For the leader that means 18 base ids, plus OT.CREATE, minus
        // VEHICULO.PREOP, giving 18 again with different members.
        expected = (expected + c.added) - c.removed;
        EXPECT_EQ(auth().getEffectivePermissionIds(c.userId), expected);
    }
    // 145 built-in ids plus the one custom permission inserted above.
    EXPECT_EQ(auth().getEffectivePermissionIds("super").size(), 146);
    EXPECT_TRUE(auth().getEffectivePermissionIds("admin").contains(custom));
    EXPECT_EQ(auth().getRolePermissionIds("r-2aa"), QSet<QString>{"HSE.ATS.CREATE"});
    EXPECT_TRUE(auth().getRolePermissionIds("missing").isEmpty());

    // Nothing is remembered between calls.
    sql().execute("UPDATE individual_permissions SET allowed = 1 WHERE user_id = 'granted'");
    // With the override changed from 7 to 1, the id that was withheld before now comes through.
    EXPECT_TRUE(auth().getEffectivePermissionIds("granted").contains("HSE.ATS.CREATE"));
    sql().execute("UPDATE job_roles SET access_level = 'LEVEL_1' WHERE id = 'r-2a'");
    EXPECT_TRUE(auth().getEffectivePermissionIds("leader").contains("HSE.CHARLAS.DELETE"));
}

// The answer follows the current user's role and level as set in memory; the test writes no user
// row for it. ADMIN_GENERAL passes here although its permission set above is that of a worker, so
// the two rules must be kept separate. Among workers only the exact code LEVEL_1 passes.
TEST_F(PermissionsTest, OperationalStateRight)
{
    struct Case
    {
        const char *name;
        QString role; // null: nobody signed in
        QString accessLevel;
        bool expected;
    };
    const QList<Case> cases = {
        {"nobody", {}, {}, false},
        {"super administrator", "SUPER_ADMIN", {}, true},
        {"section administrator", "SECTION_ADMIN", {}, true},
        {"ADMIN_GENERAL", "ADMIN_GENERAL", {}, true},
        {"level-1 coordinator", "WORKER", "LEVEL_1", true},
        {"lower-case level code", "WORKER", "level_1", false},
        {"crew leader", "WORKER", "LEVEL_2A", false},
        {"warehouse coordinator", "WORKER", "LEVEL_1A", false},
        {"worker without job role", "WORKER", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.role.isNull()) {
            // Clearing the current user stands for the signed-out state, which must answer false
            // rather than fail.
            store().setCurrentUser(std::nullopt);
        } else {
            AppUser user;
            user.id = "u";
            user.role = c.role;
            user.accessLevel = c.accessLevel;
            store().setCurrentUser(user);
        }
        EXPECT_EQ(auth().canChangeOperationalState(), c.expected);
    }
}

TEST_F(PermissionsTest, AreaCatalogInEditorOrder)
{
    insertCustomPermission(sql(), "MANTENIMIENTO", "b1", "1111111111", "Andamios");
    insertCustomPermission(sql(), "MANTENIMIENTO", "b1", "2222222222", "Zanjas");
    insertCustomPermission(sql(), "MANTENIMIENTO", "b2", "3333333333", "Otra seccional");

    const QList<PermissionItem> items = auth().getPermissionsForArea("MANTENIMIENTO", "b1");
    QStringList modules;
    for (const PermissionItem &item : items) {
        // Only a change of module adds an entry, so a module whose rows were not contiguous would
        // appear twice and break the comparison. The emptiness test has to come first because
        // last() needs a non-empty list.
        if (modules.isEmpty() || modules.last() != item.moduleCode)
            modules << item.moduleCode;
    }
    // The order is not one alphabetical run: OT follows SOLICITUD_ALMACEN, and the two custom
    // modules fall on either side of VEHICULO, "Andamios" before it and "Zanjas" after. The entry
    // of branch b2 must not show up.
    EXPECT_EQ(modules, QStringList({"CUADRILLAS", "ENTREGABLES", "EVIDENCIAS", "PERSONAL_OT",
                                    "PROGRAMACION", "SOLICITUD_ALMACEN", "OT", "CUSTOM_1111111111",
                                    "VEHICULO", "CUSTOM_2222222222"}));
    // 49 global entries plus the two custom ones of b1.
    EXPECT_EQ(items.size(), 51);
    // Stops the test here, since first() on an empty list is not allowed.
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.first().id, "MANTENIMIENTO.CUADRILLAS.CREATE");
    EXPECT_EQ(items.first().moduleName, "CUADRILLAS");
    EXPECT_EQ(items.first().actionName, "CREAR");

    // Work orders have their own action sequence, with ASSIGN and REASSIGN placed between VIEW and
    // EDIT.
    QStringList workOrderActions;
    for (const PermissionItem &item : items) {
        if (item.moduleCode == QLatin1String("OT"))
            workOrderActions << item.actionCode;
    }
    EXPECT_EQ(workOrderActions,
              QStringList({"CREATE", "VIEW", "ASSIGN", "REASSIGN", "EDIT", "DELETE", "DOWNLOAD"}));

    // Without a branch only the global entries are listed.
    EXPECT_EQ(auth().getPermissionsForArea("MANTENIMIENTO", QString()).size(), 49);

    // Other areas sort their modules by name, actions in the standard order.
    const QList<PermissionItem> hse = auth().getPermissionsForArea("HSE", "b1");
    // A hard stop rather than an expectation, because the loop below indexes the first six items
    // directly.
    ASSERT_EQ(hse.size(), 48);
    QStringList hseModules;
    for (const PermissionItem &item : hse) {
        if (hseModules.isEmpty() || hseModules.last() != item.moduleName)
            hseModules << item.moduleName;
    }
    EXPECT_EQ(hseModules,
              QStringList({"ATS", "CAPACITACIONES", "CHARLAS", "EVIDENCIA FOTOGRÁFICA HSE",
                           "EXÁMENES", "INSPECCIONES", "PERMISOS DE TRABAJO", "PREOPERACIONALES"}));
    QStringList atsActions;
    // Relies on ATS sorting first among the HSE modules, so a new module with an earlier name
    // would shift these indexes.
    for (int i = 0; i < 6; ++i)
        atsActions << hse[i].actionCode;
    EXPECT_EQ(atsActions, QStringList({"CREATE", "VIEW", "EDIT", "APPROVE", "DELETE", "DOWNLOAD"}));
}

TEST(AccessLevelLabels, LabelsAndLogistics)
{
    struct Case
    {
        QString code;
        const char *label;
        bool logistics;
    };
    // Codes match exactly, including case: "level_1a" gets the lowest level's label and is not
    // logistics, although LEVEL_1A is. A null code is labelled the same way, in line with the
    // permission fallback.
    const QList<Case> cases = {
        {"LEVEL_1", "NIVEL 1 · COORDINADOR", false},
        {"LEVEL_1A", "NIVEL 1A · COORDINACIÓN LOGÍSTICA Y ALMACÉN", true},
        {"LEVEL_1AA", "NIVEL 1AA · ALMACENISTA", true},
        {"LEVEL_1B", "NIVEL 1B · COORDINACIÓN HSE", false},
        {"LEVEL_1BB", "NIVEL 1BB · TÉCNICO HSE", false},
        {"LEVEL_2A", "NIVEL 2A · JEFE / LÍDER DE CUADRILLA", false},
        {"LEVEL_2AA", "NIVEL 2AA · OPERATIVO DE MANTENIMIENTO", false},
        {QString(), "NIVEL 2AA · OPERATIVO DE MANTENIMIENTO", false},
        {"level_1", "NIVEL 2AA · OPERATIVO DE MANTENIMIENTO", false},
        {"level_1a", "NIVEL 2AA · OPERATIVO DE MANTENIMIENTO", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(AccessLevel::label(c.code), QString::fromUtf8(c.label));
        EXPECT_EQ(AccessLevel::isLogistics(c.code), c.logistics);
    }
    // The order is part of the contract as well, running from LEVEL_1 down to LEVEL_2AA.
    EXPECT_EQ(AccessLevel::codes(), QStringList({"LEVEL_1", "LEVEL_1A", "LEVEL_1AA", "LEVEL_1B",
                                                 "LEVEL_1BB", "LEVEL_2A", "LEVEL_2AA"}));
}

TEST(PermissionItemRecord, RequiresEveryColumn)
{
    const QStringList columns = {"id",          "area_code",   "module_code",
                                 "module_name", "action_code", "action_name"};
    const QVariantList values = {QString("HSE.ATS.VIEW"),        QString("HSE"),  QString("ATS"),
                                 QString("Análisis de trabajo"), QString("VIEW"), QString("Ver")};
    const PermissionItem item = PermissionItem::fromRow(Row(columns, values));
    // Both display names are upper-cased on reading, accents included, so "Análisis" becomes
    // "ANÁLISIS".
    EXPECT_EQ(item.moduleName, "ANÁLISIS DE TRABAJO");
    EXPECT_EQ(item.actionName, "VER");
    EXPECT_EQ(item.moduleCode, "ATS");
    for (int i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(columns[i].toStdString());
        // A fresh copy in each round keeps exactly one column blank at a time, so every one of the
        // six is shown to be required by itself.
        QVariantList missing = values;
        missing[i] = QVariant();
        EXPECT_THROW(PermissionItem::fromRow(Row(columns, missing)), TypeError);
    }
}

} // namespace
