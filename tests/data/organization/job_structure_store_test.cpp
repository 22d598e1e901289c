/*
 * Exercises job categories, job roles and custom permissions of a branch against a database,
 * through jobs(). A typical test makes a category, hangs roles on it, then reads the rows back
 * with plain SQL and checks the audit text and the queue entry left by the same write. Refused
 * writes are bracketed by two snapshot() calls that must be equal, so a partial write fails the
 * test as surely as a missing error. Rows are altered directly in SQL where a test needs a state
 * set up behind the store's back, such as a deleted role or a parent loop.
 */
#include "organization_fixture.h"

#include <QRegularExpression>

namespace {

// Gives each test two branches of one company and a signed-in super administrator, so permission
// checks stay out of the way until a test signs in as somebody else. The second branch shows that
// names, listings and parents are kept apart by branch.
class JobStructureStoreTest : public OrganizationTest
{
protected:
    // The base SetUp has to come first, because the helpers called after it work on what it
    // prepares. Tests that need another user replace the sign-in made at the end.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        const QString companyId = makeCompany();
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        signInSuperAdmin();
    }

    // Builds an input that is valid as it stands, so a test changes just the field it is about.
    // Parent, description and helmet background are spaces rather than empty strings, which makes
    // a create or update trim them before deciding that they are absent; a parent of two spaces
    // must end up as NULL, not as an unknown role id.
    JobRoleInput roleInput(const QString &categoryId, const QString &name,
                           const QStringList &permissions = {})
    {
        JobRoleInput input;
        input.categoryId = categoryId;
        input.areaCode = QStringLiteral("MANTENIMIENTO");
        input.name = name;
        input.parentRoleId = QStringLiteral("  ");
        input.description = QStringLiteral(" ");
        input.colorHex = QStringLiteral("#123456");
        input.helmetBackgroundHex = QStringLiteral(" ");
        input.helmetFillHex = QStringLiteral("#FFFFFF");
        input.accessLevel = QStringLiteral("LEVEL_2A");
        input.permissionIds = permissions;
        return input;
    }

    // Reads the permissions straight from the table, leaving out rows whose allowed flag is not 1.
    // They come back sorted by id, so an expected list must be written in that order: the
    // CUADRILLAS id before the OT ones.
    QStringList grants(const QString &roleId)
    {
        return store().stringColumn(QStringLiteral("SELECT permission_id FROM role_permissions "
                                                   "WHERE job_role_id = ? AND allowed = 1 "
                                                   "ORDER BY permission_id"),
                                    {roleId}, QStringLiteral("permission_id"));
    }

    QString branchId, otherBranchId;
};

const QString kOtView = QStringLiteral("MANTENIMIENTO.OT.VIEW");
const QString kOtCreate = QStringLiteral("MANTENIMIENTO.OT.CREATE");
const QString kCrewView = QStringLiteral("MANTENIMIENTO.CUADRILLAS.VIEW");

TEST_F(JobStructureStoreTest, AreasAreTheActiveOnesByName)
{
    // An inactive area is added so that the expected list proves the filter; the three areas that
    // are expected are already in the database.
    sql().execute(QStringLiteral("INSERT INTO areas (code, name, is_active) "
                                 "VALUES ('OLD', 'Antigua', 0)"));
    QStringList areas;
    for (const FunctionalArea &area : jobs().getAreas())
        areas.append(area.code + QLatin1Char(':') + area.name);
    EXPECT_EQ(areas, (QStringList{QStringLiteral("ALMACEN:ALMACÉN"), QStringLiteral("HSE:HSE"),
                                  QStringLiteral("MANTENIMIENTO:MANTENIMIENTO")}));
}

TEST_F(JobStructureStoreTest, CategoriesAreCreatedRenamedAndDeleted)
{
    // Names are trimmed and upper-cased on the way in, accents included: "  operativo " is stored
    // as OPERATIVO and "coordinación" as COORDINACIÓN.
    const QString id = jobs().createJobCategory(branchId, QStringLiteral("  operativo "));
    const QString second = jobs().createJobCategory(branchId, QStringLiteral("coordinación"));
    // The same name in the other branch must be accepted, since a category name has to be unique
    // within its branch and not across the company.
    jobs().createJobCategory(otherBranchId, QStringLiteral("Operativo"));
    EXPECT_EQ(auditFor(id).at(0).text(QStringLiteral("description")),
              QStringLiteral("Creó la categoría de cargo OPERATIVO."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("JOB_CATEGORY CREATE")});

    jobs().updateJobCategory(id, QStringLiteral(" técnico "));
    // The newest audit row is the last one, after the row for the creation. It carries the old and
    // the new name apart from the sentence, both in their stored upper-case form.
    const Row update = auditFor(id).last();
    EXPECT_EQ(update.text(QStringLiteral("description")),
              QStringLiteral("Modificó la categoría OPERATIVO a TÉCNICO."));
    EXPECT_EQ(update.text(QStringLiteral("previous_value")), QStringLiteral("OPERATIVO"));
    EXPECT_EQ(update.text(QStringLiteral("new_value")), QStringLiteral("TÉCNICO"));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("JOB_CATEGORY UPDATE"));

    // Switching a category off is not deleting it: with deleted_at still NULL it stays in the
    // list, flagged as inactive.
    sql().execute(QStringLiteral("UPDATE job_categories SET is_active = 0 WHERE id = ?"), {second});
    QStringList names;
    for (const JobCategory &category : jobs().getJobCategories(branchId))
        names.append(category.name + (category.isActive ? "" : " (inactiva)"));
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("COORDINACIÓN (inactiva)"), QStringLiteral("TÉCNICO")}));

    jobs().deleteJobCategory(id);
    // Deletion keeps the row and marks it, setting deleted_at and clearing is_active together. The
    // listing then drops it, which leaves the inactive COORDINACIÓN as the single entry.
    const Row row =
        sql().queryOne(QStringLiteral("SELECT * FROM job_categories WHERE id = ?"), {id});
    EXPECT_EQ(row.integer(QStringLiteral("is_active")), 0);
    EXPECT_FALSE(row.isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Eliminó la categoría TÉCNICO."));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("JOB_CATEGORY DELETE"));
    EXPECT_EQ(jobs().getJobCategories(branchId).size(), 1);

    // A deleted category's name stays taken in its branch.
    const QString before = snapshot();
    // "Técnico" becomes TÉCNICO and meets the deleted row. The refusal arrives as an SqlError, not
    // as a rule message, and must leave neither an audit row nor a queue entry that snapshot()
    // would show.
    EXPECT_THROW(jobs().createJobCategory(branchId, QStringLiteral("Técnico")), SqlError);
    EXPECT_EQ(snapshot(), before);
    // Deleting it again does nothing.
    jobs().deleteJobCategory(id);
    jobs().deleteJobCategory(QStringLiteral("nope"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(JobStructureStoreTest, CategoryRefusals)
{
    const QString live = makeCategory(branchId, QStringLiteral("Vivo"));
    const QString deleted = makeCategory(branchId, QStringLiteral("Borrada"));
    jobs().deleteJobCategory(deleted);
    const QString withInactiveRole = makeCategory(branchId, QStringLiteral("Con cargo"));
    // The role is created active and then switched off through an ordinary update. It is not
    // deleted, so it must still block the deletion of its category.
    const QString role = makeRole(branchId, withInactiveRole, QStringLiteral("Viejo"));
    JobRoleInput off = roleInput(withInactiveRole, QStringLiteral("Viejo"));
    off.isActive = false;
    jobs().updateJobRole(role, off);

    const QString before = snapshot();
    const QString missing = QStringLiteral("La categoría no existe.");
    // Existence is tested before the name.
    EXPECT_EQ(ruleFailure([&] { jobs().updateJobCategory(deleted, QStringLiteral(" ")); }),
              missing);
    // An id that was never used and the id of a deleted category get the same answer, so a caller
    // cannot tell the two apart by the message.
    EXPECT_EQ(ruleFailure([&] { jobs().updateJobCategory(QStringLiteral("nope"), "x"); }), missing);
    // On a live category the blank name is what fails, and as an argument error rather than a rule
    // error. The two kinds are caught by different helpers, so changing the exception type breaks
    // this check even if the text stays the same.
    EXPECT_EQ(argumentFailure([&] { jobs().updateJobCategory(live, QStringLiteral("  ")); }),
              QStringLiteral("El nombre de la categoría es obligatorio."));
    EXPECT_EQ(ruleFailure([&] { jobs().deleteJobCategory(withInactiveRole); }),
              QStringLiteral("No se puede eliminar una categoría que todavía tiene cargos. Edita "
                             "o retira primero esos cargos."));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(JobStructureStoreTest, CreateJobRoleStoresTheRoleWithItsGrants)
{
    const QString category = makeCategory(branchId);
    // kOtView is passed twice on purpose: repeated ids must collapse into one grant instead of
    // failing the write, so three ids give the two rows checked below.
    JobRoleInput input =
        roleInput(category, QStringLiteral(" jefe de cuadrilla "), {kOtView, kCrewView, kOtView});
    input.description = QStringLiteral("  lidera  ");
    input.helmetBackgroundHex = QStringLiteral(" #000000 ");
    input.needsProgramming = false;
    const QString id = jobs().createJobRole(branchId, input);

    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM job_roles WHERE id = ?"), {id});
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("JEFE DE CUADRILLA"));
    EXPECT_EQ(row.text(QStringLiteral("description")), QStringLiteral("lidera"));
    // The two spaces that roleInput() puts in the parent field have become NULL, so the role is a
    // root.
    EXPECT_TRUE(row.isNull(QStringLiteral("parent_role_id")));
    EXPECT_EQ(row.text(QStringLiteral("helmet_background_hex")), QStringLiteral("#000000"));
    EXPECT_EQ(row.text(QStringLiteral("color_hex")), QStringLiteral("#123456"));
    EXPECT_EQ(row.text(QStringLiteral("access_level")), QStringLiteral("LEVEL_2A"));
    EXPECT_EQ(row.integer(QStringLiteral("needs_programming")), 0);
    EXPECT_EQ(row.integer(QStringLiteral("is_active")), 1);
    EXPECT_EQ(grants(id), (QStringList{kCrewView, kOtView}));
    EXPECT_EQ(auditFor(id).at(0).text(QStringLiteral("description")),
              QStringLiteral("Creó el cargo JEFE DE CUADRILLA en el área MANTENIMIENTO."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("JOB_ROLE CREATE")});
}

TEST_F(JobStructureStoreTest, RoleWritesAreAllOrNothing)
{
    const QString category = makeCategory(branchId);
    const QString existing =
        jobs().createJobRole(branchId, roleInput(category, QStringLiteral("Soldador"), {kOtView}));
    // One input that the database has to reject, with a label that SCOPED_TRACE prints when its
    // check fails.
    struct Case
    {
        const char *what;
        JobRoleInput input;
    };
    JobRoleInput badArea = roleInput(category, QStringLiteral("Nuevo"));
    badArea.areaCode = QStringLiteral("NOPE");
    // Each input breaks one thing. "soldador" collides with the stored SOLDADOR once upper-cased.
    // In the permission case a known id precedes the unknown one, so a role or grant written
    // before the failure would show in the snapshot unless it is rolled back.
    const QList<Case> cases = {
        {"duplicate name", roleInput(category, QStringLiteral("soldador"), {kOtView})},
        {"unknown permission", roleInput(category, QStringLiteral("Nuevo"), {kOtView, "X.Y.Z"})},
        {"unknown category", roleInput(QStringLiteral("nope"), QStringLiteral("Nuevo"))},
        {"unknown area", badArea},
    };
    const QString before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(jobs().createJobRole(branchId, c.input), SqlError);
        EXPECT_EQ(snapshot(), before);
    }
    // An update that fails on a grant keeps the old role and its grants.
    EXPECT_THROW(jobs().updateJobRole(
                     existing, roleInput(category, QStringLiteral("Otro"), {kOtCreate, "X.Y.Z"})),
                 SqlError);
    EXPECT_EQ(snapshot(), before);
    // An id that names no role is refused before anything is written.
    EXPECT_EQ(ruleFailure(
                  [&] { jobs().updateJobRole(QStringLiteral("nope"), roleInput(category, "X")); }),
              QStringLiteral("El cargo no existe."));
    // The snapshot from before the loop still holds, as none of the creates or updates tried since
    // then may have changed anything.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(JobStructureStoreTest, UpdateJobRoleReplacesItsGrants)
{
    const QString category = makeCategory(branchId);
    const QString other = makeCategory(branchId, QStringLiteral("Otra"));
    const QString id = jobs().createJobRole(
        branchId, roleInput(category, QStringLiteral("Soldador"), {kOtView, kCrewView}));
    // The parent is a live role of the same branch and is not below the role being edited, which
    // the parent check requires.
    const QString parent = makeRole(branchId, category, QStringLiteral("Jefe"));

    // Nearly every field differs from the creation, so a column left out of the update shows up as
    // an old value.
    JobRoleInput input = roleInput(other, QStringLiteral(" soldador ii "), {kOtCreate});
    input.areaCode = QStringLiteral("HSE");
    input.parentRoleId = parent;
    input.isActive = false;
    input.accessLevel = QStringLiteral("LEVEL_1B");
    jobs().updateJobRole(id, input);
    const Row row = sql().queryOne(QStringLiteral("SELECT * FROM job_roles WHERE id = ?"), {id});
    EXPECT_EQ(row.text(QStringLiteral("name")), QStringLiteral("SOLDADOR II"));
    EXPECT_EQ(row.text(QStringLiteral("category_id")), other);
    EXPECT_EQ(row.text(QStringLiteral("area_code")), QStringLiteral("HSE"));
    EXPECT_EQ(row.text(QStringLiteral("parent_role_id")), parent);
    EXPECT_EQ(row.text(QStringLiteral("access_level")), QStringLiteral("LEVEL_1B"));
    EXPECT_EQ(row.integer(QStringLiteral("is_active")), 0);
    // The new set replaces the old one and is not merged with it: OT.VIEW and CUADRILLAS.VIEW are
    // gone and OT.CREATE is alone.
    EXPECT_EQ(grants(id), QStringList{kOtCreate});
    EXPECT_EQ(auditFor(id).last().text(QStringLiteral("description")),
              QStringLiteral("Modificó el cargo SOLDADOR II."));
    EXPECT_EQ(queueFor(id).last(), QStringLiteral("JOB_ROLE UPDATE"));

    // An empty list means no permissions, not "leave them as they are". This second update also
    // sends the name the role already has, so a role must not count as a duplicate of itself.
    input.permissionIds.clear();
    jobs().updateJobRole(id, input);
    EXPECT_TRUE(grants(id).isEmpty());
}

TEST_F(JobStructureStoreTest, RolesListByAreaCategoryAndHierarchy)
{
    const QString operativo = makeCategory(branchId, QStringLiteral("Operativo"));
    const QString apoyo = makeCategory(branchId, QStringLiteral("apoyo"));
    // Roles are made in an order that differs from the expected one, Zeta before Alfa and the
    // ALMACEN role late, so that insertion order cannot pass for sorting.
    const QString zeta = makeRole(branchId, operativo, QStringLiteral("Zeta jefe"));
    const QString alfa = makeRole(branchId, operativo, QStringLiteral("Alfa jefe"));
    const QString childOfZeta = makeRole(branchId, operativo, QStringLiteral("Auxiliar"), zeta);
    const QString childOfAlfa = makeRole(branchId, operativo, QStringLiteral("Yunque"), alfa);
    const QString support = makeRole(branchId, apoyo, QStringLiteral("Conductor"));
    const QString hse =
        makeRole(branchId, operativo, QStringLiteral("Vigía"), QString(), QStringLiteral("HSE"));
    const QString store =
        makeRole(branchId, apoyo, QStringLiteral("Bodega"), QString(), QStringLiteral("ALMACEN"));
    const QString deleted = makeRole(branchId, operativo, QStringLiteral("Borrado"));
    // Whether deleted_at is NULL is what counts, so a placeholder text is enough to hide the role.
    sql().execute(QStringLiteral("UPDATE job_roles SET deleted_at = 'x' WHERE id = ?"), {deleted});
    makeRole(otherBranchId, makeCategory(otherBranchId), QStringLiteral("Ajeno"));
    // A deleted category still joins its roles.
    sql().execute(QStringLiteral("UPDATE job_categories SET deleted_at = 'x' WHERE id = ?"),
                  {apoyo});

    const QList<JobRole> roles = jobs().getJobRoles(branchId);
    QStringList ids;
    for (const JobRole &role : roles)
        ids.append(role.id);
    // Areas go by name: ALMACÉN, HSE, MANTENIMIENTO. Within MANTENIMIENTO, APOYO comes before
    // OPERATIVO, and in OPERATIVO the roots ALFA JEFE and ZETA JEFE come before the children.
    // Children follow their parents' order: YUNQUE, under ALFA JEFE, precedes AUXILIAR, under ZETA
    // JEFE, although its own name sorts later.
    EXPECT_EQ(ids, (QStringList{store, hse, support, alfa, zeta, childOfAlfa, childOfZeta}));
    // Index 5 is childOfAlfa in the order just checked; it is used because it has a parent whose
    // name must be joined in.
    const JobRole &child = roles[5];
    EXPECT_EQ(child.name, QStringLiteral("YUNQUE"));
    EXPECT_EQ(child.categoryName, QStringLiteral("OPERATIVO"));
    EXPECT_EQ(child.areaName, QStringLiteral("MANTENIMIENTO"));
    EXPECT_EQ(child.parentRoleId, alfa);
    EXPECT_EQ(child.parentRoleName, QStringLiteral("ALFA JEFE"));
    // A missing text has to come back as a null string, which isNull() tells apart from an empty
    // one.
    EXPECT_TRUE(child.description.isNull());
    EXPECT_TRUE(child.helmetBackgroundHex.isNull());
    EXPECT_TRUE(child.needsProgramming);
    EXPECT_EQ(roles[0].areaName, QStringLiteral("ALMACÉN"));
}

TEST_F(JobStructureStoreTest, CustomPermissionsGetAModuleOfTheirOwn)
{
    const PermissionItem first =
        jobs().createCustomPermission(QStringLiteral("HSE"), branchId,
                                      QStringLiteral(" auditoría "), QStringLiteral(" firmar "));
    // After trimming and upper-casing this is the same module and action as the first, yet it must
    // succeed. Custom permissions are told apart by their generated code and not by their names.
    const PermissionItem second = jobs().createCustomPermission(
        QStringLiteral("HSE"), branchId, QStringLiteral("Auditoría"), QStringLiteral("Firmar"));

    // The id is area, module and action joined by dots, the module being CUSTOM_ followed by ten
    // upper-case hexadecimal digits.
    const QRegularExpression form(QStringLiteral("^HSE\\.CUSTOM_[0-9A-F]{10}\\.CUSTOM$"));
    EXPECT_TRUE(form.match(first.id).hasMatch()) << first.id.toStdString();
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.moduleCode, second.moduleCode);
    EXPECT_EQ(first.id, QStringLiteral("HSE.") + first.moduleCode + QStringLiteral(".CUSTOM"));
    EXPECT_EQ(first.areaCode, QStringLiteral("HSE"));
    EXPECT_EQ(first.moduleName, QStringLiteral("AUDITORÍA"));
    EXPECT_EQ(first.actionCode, QStringLiteral("CUSTOM"));
    EXPECT_EQ(first.actionName, QStringLiteral("FIRMAR"));

    const Row row =
        sql().queryOne(QStringLiteral("SELECT * FROM permission_catalog WHERE id = ?"), {first.id});
    // The stored row is read back through fromRow() so that the item returned by the call is
    // compared with what a later read would give.
    const PermissionItem read = PermissionItem::fromRow(row);
    EXPECT_EQ(read.moduleCode, first.moduleCode);
    EXPECT_EQ(read.moduleName, first.moduleName);
    EXPECT_EQ(row.text(QStringLiteral("branch_id")), branchId);
    EXPECT_EQ(row.integer(QStringLiteral("is_custom")), 1);
    EXPECT_EQ(row.text(QStringLiteral("created_by")), QStringLiteral("local-super-admin"));
    EXPECT_EQ(auditFor(first.id).at(0).text(QStringLiteral("description")),
              QStringLiteral("Creó el permiso personalizado AUDITORÍA · FIRMAR."));
    EXPECT_EQ(queueFor(first.id), QStringList{QStringLiteral("PERMISSION CREATE")});

    // A role may be granted it.
    const QString role = jobs().createJobRole(
        branchId, roleInput(makeCategory(branchId), QStringLiteral("Auditor"), {first.id}));
    // The grant proves that the new id is in the catalogue, since a role with an unknown
    // permission is refused.
    EXPECT_EQ(grants(role), QStringList{first.id});

    const QString before = snapshot();
    // Module and action are left blank in turn, so checking just one of them would let the other
    // pair through.
    for (const auto &[module, action] : {std::pair{" ", "x"}, std::pair{"x", "  "}}) {
        EXPECT_EQ(argumentFailure([&] {
                      jobs().createCustomPermission(QStringLiteral("HSE"), branchId,
                                                    QString::fromUtf8(module),
                                                    QString::fromUtf8(action));
                  }),
                  QStringLiteral("Módulo y acción son obligatorios."));
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(JobStructureStoreTest, JobStructureIsManagedOnlyByThoseWhoManageTheBranch)
{
    const QString category = makeCategory(branchId, QStringLiteral("Operativo"));
    const QString spare = makeCategory(branchId, QStringLiteral("Libre"));
    const QString role = makeRole(branchId, category, QStringLiteral("Soldador"));
    // This administrator is created through the store with the other branch as its whole reach.
    // Its company is looked up from that branch and is the same one that owns branchId, so sharing
    // a company must not be enough.
    const QString foreignAdmin = store().organization().createSectionAdminForBranches(
        NewSectionAdmin{{otherBranchId},
                        sql()
                            .scalar(QStringLiteral("SELECT company_id FROM "
                                                   "branches WHERE id = ?"),
                                    {otherBranchId})
                            .toString(),
                        QStringLiteral("a"),
                        QStringLiteral("A1")});
    // Somebody trying to manage branchId, with the result expected. A null id stands for nobody
    // signed in.
    struct Actor
    {
        const char *what;
        QString id;
        QString role;
        QString branch;
        QString level;
        bool allowed;
    };
    // The refused actors come first and the allowed ones last, so refusals are checked on
    // unchanged data. LEVEL_1B and LEVEL_1 on the same branch fall on opposite sides of the rule,
    // so a comparison by prefix would let the wrong worker in.
    const QList<Actor> actors = {
        {"nobody", {}, {}, {}, {}, false},
        {"worker of the branch", "w1", "WORKER", branchId, "LEVEL_1B", false},
        {"administrator of another branch",
         foreignAdmin,
         "SECTION_ADMIN",
         otherBranchId,
         {},
         false},
        {"LEVEL_1 of the branch", "w2", "WORKER", branchId, "LEVEL_1", true},
        {"administrator of the branch", "a2", "SECTION_ADMIN", branchId, {}, true},
    };
    const QString notAllowed =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LOS CARGOS DE ESTA SUCURSAL.");
    int n = 0;
    for (const Actor &actor : actors) {
        SCOPED_TRACE(actor.what);
        if (actor.id.isNull())
            store().setCurrentUser(std::nullopt);
        else
            signInAs(actor.id, actor.role, actor.branch, actor.level);
        // What the allowed actors create stays in the database, so names carry the actor's number.
        // Without it the fifth actor would fail on a duplicate name rather than on permission.
        const QString suffix = QString::number(++n);
        // The lambdas capture by reference and run within the same pass of the loop, while suffix
        // is still alive. The updates keep the existing names, so they can be repeated for each
        // actor.
        const std::vector<std::function<void()>> writes = {
            [&] { jobs().createJobCategory(branchId, QStringLiteral("Nueva ") + suffix); },
            [&] { jobs().updateJobCategory(category, QStringLiteral("Operativo")); },
            [&] {
                jobs().createJobRole(branchId, roleInput(category, QStringLiteral("R") + suffix));
            },
            [&] { jobs().updateJobRole(role, roleInput(category, QStringLiteral("Soldador"))); },
            [&] {
                jobs().createCustomPermission(QStringLiteral("HSE"), branchId, QStringLiteral("m"),
                                              QStringLiteral("a"));
            },
        };
        const QString before = snapshot();
        // ruleFailure() gives the message of the refusal, and the expected value is an empty
        // string when the write should go through.
        for (const auto &write : writes)
            EXPECT_EQ(ruleFailure(write), actor.allowed ? QString() : notAllowed);
        if (!actor.allowed) {
            // Deletion is tried here by refused actors alone, because an allowed one would remove
            // the category that the next actor needs.
            EXPECT_EQ(ruleFailure([&] { jobs().deleteJobCategory(spare); }), notAllowed);
            EXPECT_EQ(snapshot(), before);
        }
    }
    // The two allowed actors each added a category beside OPERATIVO.
    jobs().deleteJobCategory(spare);
    // Three remain: OPERATIVO, NUEVA 4 and NUEVA 5. LIBRE was deleted just above by the last actor
    // signed in, the administrator of the branch, which also covers an allowed deletion.
    EXPECT_EQ(jobs().getJobCategories(branchId).size(), 3);
}

} // namespace

namespace {

TEST_F(JobStructureStoreTest, AParentMustBeALiveRoleOfTheBranchOutsideTheRolesOwnLine)
{
    const QString category = jobs().createJobCategory(branchId, QStringLiteral("Operativo"));
    const QString otherCategory = jobs().createJobCategory(otherBranchId, QStringLiteral("Operativo"));
    // Builds the line A, B under A, C under B, giving the checks a direct child and a grandchild
    // of A.
    const QString a = jobs().createJobRole(branchId, roleInput(category, QStringLiteral("A")));
    JobRoleInput underA = roleInput(category, QStringLiteral("B"));
    underA.parentRoleId = a;
    const QString b = jobs().createJobRole(branchId, underA);
    JobRoleInput underB = roleInput(category, QStringLiteral("C"));
    underB.parentRoleId = b;
    const QString c = jobs().createJobRole(branchId, underB);
    const QString foreign = jobs().createJobRole(otherBranchId, roleInput(otherCategory, QStringLiteral("X")));
    const QString gone = jobs().createJobRole(branchId, roleInput(category, QStringLiteral("Retirado")));
    // The row is still there with deleted_at set, so this parent differs from one that does not
    // exist and tests the "live" part of the rule.
    sql().execute(QStringLiteral("UPDATE job_roles SET deleted_at = 'x' WHERE id = ?"), {gone});

    struct Case
    {
        const char *name;
        QString role; // empty: a new role
        QString parent;
    };
    // The first three would close a loop: A under itself, under its child B, or under B's child C.
    // The next three name a parent that is foreign, deleted or missing, and the last two repeat
    // foreign and missing for a role being created.
    const QList<Case> cases = {
        {"itself", a, a},
        {"direct child", a, b},
        {"two steps down", a, c},
        {"another branch", a, foreign},
        {"deleted", a, gone},
        {"missing", a, QStringLiteral("no-such-role")},
        {"new under another branch", QString(), foreign},
        {"new under a missing role", QString(), QStringLiteral("no-such-role")},
    };
    const QString before = snapshot();
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // An update sends A's own name and category, so the parent is the one thing that can be
        // refused.
        JobRoleInput input = roleInput(category, test.role.isEmpty() ? QStringLiteral("Nuevo") : QStringLiteral("A"));
        input.parentRoleId = test.parent;
        try {
            if (test.role.isEmpty())
                jobs().createJobRole(branchId, input);
            else
                jobs().updateJobRole(test.role, input);
            // Reached when no exception was thrown. An exception other than RuleError is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("EL CARGO SUPERIOR NO ES VÁLIDO."));
        }
        EXPECT_EQ(snapshot(), before);
    }

    // A loop already present (brought by a merge) does not hang the check.
    sql().execute(QStringLiteral("UPDATE job_roles SET parent_role_id = ? WHERE id = ?"), {c, a});
    // With A now under C, going up from B leads to A, C and B again without reaching a root. The
    // new role is not in that ring, so its creation must end and be accepted.
    JobRoleInput input = roleInput(category, QStringLiteral("Nuevo"));
    input.parentRoleId = b;
    EXPECT_NO_THROW(jobs().createJobRole(branchId, input));
    JobRoleInput sideways = roleInput(category, QStringLiteral("C"));
    sideways.parentRoleId = a;
    EXPECT_THROW(jobs().updateJobRole(c, sideways), RuleError); // a sits under c now
    // Moving C under a sibling line is fine once the loop is gone.
    sql().execute(QStringLiteral("UPDATE job_roles SET parent_role_id = NULL WHERE id = ?"), {a});
    // A is a root again, so C may move from under B to directly under A, beside B. The same input
    // was refused above, which shows that the answer depends on the stored line and not on the
    // input.
    EXPECT_NO_THROW(jobs().updateJobRole(c, sideways));
}

} // namespace
