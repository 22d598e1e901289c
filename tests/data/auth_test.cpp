/*
 * Exercises sign-in, user lookup, password change and reset, and the super administrator's
 * password check against a test database. Rows are written directly by the fixtures, the call goes
 * through AuthStore, and the result is read from the returned user, from the store's current user
 * and from the users, audit and queue tables. The current user is shared by the whole store and
 * decides what a caller may do, so the table-driven tests set it anew for each case. Refusals are
 * expected to leave both that user and the tables as they were.
 */
#include "support/test_store.h"

#include "auth_fixtures.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/passwords.h"

using namespace authfixtures;

namespace {

// No test here inserts this user: the row is already there once the store is open.
const QString kSuperAdminId = QStringLiteral("local-super-admin");

// Gives each test an open store with company c1, its branch b1 and the job role r1, which has
// level LEVEL_2A and area HSE. Users are left to the tests, since their details are what the cases
// vary.
class AuthTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        insertCompany(sql(), "c1");
        insertBranch(sql(), "b1", "c1");
        insertJobRole(sql(), "r1", "b1", "LEVEL_2A", "HSE");
    }

    AuthStore auth() { return store().auth(); }
    // The login name is read from the installation settings, so the tests do not depend on its
    // spelling.
    QString login() const { return InstallationConfig::current().superAdminLogin; }

    // Makes a user current without a password: the second argument of the lookup asks for the
    // found user to be signed in. The assertion ends this helper but not the calling test, which
    // would go on with the previous user.
    void signInAs(const QString &userId)
    {
        ASSERT_TRUE(auth().getActiveUserById(userId, true).has_value()) << userId.toStdString();
    }

    // Reads the raw row with no filter, so it also finds deleted and inactive users that the store
    // would not return.
    Row userRow(const QString &id)
    {
        return sql().queryOne("SELECT * FROM users WHERE id = ?", {id});
    }

    qint64 count(const QString &text, const QVariantList &args = {})
    {
        return sql().scalar(text, args).toLongLong();
    }
};

struct SignInCase
{
    const char *name;
    QString username;
    QString password;
    QString expectedId; // null: refused
};

// Runs a table of names and passwords against one set of users. Each refused user is out of
// service for a single reason, so a failing case points to the check that is missing.
TEST_F(AuthTest, SignInCases)
{
    insertCompany(sql(), "c-retired", 0);
    // The branch itself is active and not deleted; its company is what must keep the user out. The
    // other pairs are built the same way.
    insertBranch(sql(), "b-retired-company", "c-retired");
    insertBranch(sql(), "b-inactive", "c1", 0);
    insertBranch(sql(), "b-deleted", "c1", 1, "2026-02-01T00:00:00.000Z");
    insertCompany(sql(), "c-deleted", 1, "2026-02-01T00:00:00.000Z");
    insertBranch(sql(), "b-deleted-company", "c-deleted");

    // Takes the row by value and fills in what the case left null: password, company and branch. A
    // case then names just the field it is about.
    const auto worker = [&](const QString &id, const QString &username, UserRow row = {}) {
        row.id = id;
        row.username = username;
        if (row.password.isNull())
            row.password = "Clave#123";
        if (row.companyId.isNull())
            row.companyId = "c1";
        if (row.branchId.isNull())
            row.branchId = "b1";
        insertUser(sql(), row);
    };
    worker("w-ok", "juan.perez", {.jobRoleId = "r1"});
    worker("w-retired", "retirado", {.employmentStatus = "RETIRED"});
    worker("w-inactive", "inactivo", {.isActive = 0});
    worker("w-deleted", "borrado", {.deletedAt = "2026-02-01T00:00:00.000Z"});
    worker("w-must", "nuevo", {.mustChangePassword = 1});
    worker("w-retired-company", "empresa.retirada",
           {.companyId = "c-retired", .branchId = "b-retired-company"});
    worker("w-deleted-company", "empresa.borrada",
           {.companyId = "c-deleted", .branchId = "b-deleted-company"});
    worker("w-inactive-branch", "seccional.inactiva", {.branchId = "b-inactive"});
    worker("w-deleted-branch", "seccional.borrada", {.branchId = "b-deleted"});
    worker("w-enie", "peña");
    worker("w-blank", "espacios", {.password = " Clave#123 "});
    // Goes around the helper, which would have replaced the null password with the common one.
    // This user has neither salt nor digest.
    insertUser(sql(),
               {.id = "w-nopass", .username = "sinclave", .companyId = "c1", .branchId = "b1"});
    worker("admin-1", "3001", {.role = "SECTION_ADMIN"});

    // The name is trimmed and its ASCII letters are folded, but the password is taken exactly as
    // typed. Folding stops at ASCII: "PEÑA" does not find "peña", because the Ñ stays as it is. An
    // empty pair of braces gives a null id, which stands for a refusal.
    const QList<SignInCase> cases = {
        {"right password", "juan.perez", "Clave#123", "w-ok"},
        {"name trimmed, ASCII case folded", "  JUAN.Perez ", "Clave#123", "w-ok"},
        {"wrong password", "juan.perez", "clave#123", {}},
        {"password is not trimmed", "juan.perez", "Clave#123 ", {}},
        {"blanks belong to the password", "espacios", " Clave#123 ", "w-blank"},
        {"blanks left out", "espacios", "Clave#123", {}},
        {"unknown user", "nadie", "Clave#123", {}},
        {"empty user name", "", "Clave#123", {}},
        {"retired user", "retirado", "Clave#123", {}},
        {"inactive user", "inactivo", "Clave#123", {}},
        {"deleted user", "borrado", "Clave#123", {}},
        {"no stored password", "sinclave", "", {}},
        {"user of a retired company", "empresa.retirada", "Clave#123", {}},
        {"user of a deleted company", "empresa.borrada", "Clave#123", {}},
        {"user of an inactive branch", "seccional.inactiva", "Clave#123", {}},
        {"user of a deleted branch", "seccional.borrada", "Clave#123", {}},
        {"must change password still signs in", "nuevo", "Clave#123", "w-must"},
        {"section administrator", "3001", "Clave#123", "admin-1"},
        {"non-ASCII letters keep their case", "PEÑA", "Clave#123", {}},
        {"non-ASCII name as stored", "peña", "Clave#123", "w-enie"},
        {"built-in super administrator", login(), kTestSuperAdminPassword, kSuperAdminId},
        {"super administrator, other case", login().toLower(), kTestSuperAdminPassword,
         kSuperAdminId},
        {"super administrator, wrong password", login(), "Prueba#2025", {}},
    };
    for (const SignInCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal leaves whoever was signed in; a success replaces them.
        store().setCurrentUser(std::nullopt);
        // Someone is signed in before each attempt, so the test can see whether a refusal left
        // them in place. In the administrator's own case the current user is the same before and
        // after, and the returned user is what proves the sign-in.
        signInAs("admin-1");
        const std::optional<AppUser> user = auth().authenticate(c.username, c.password);
        if (c.expectedId.isNull()) {
            EXPECT_FALSE(user.has_value());
            ASSERT_TRUE(store().currentUser().has_value());
            EXPECT_EQ(store().currentUser()->id, "admin-1");
        } else {
            ASSERT_TRUE(user.has_value());
            EXPECT_EQ(user->id, c.expectedId);
            ASSERT_TRUE(store().currentUser().has_value());
            EXPECT_EQ(store().currentUser()->id, c.expectedId);
        }
    }
    // Neither outcome writes anything.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_logs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// Follows one user through sign-in and then through a lookup after the row has changed, checking
// the values that come from the joined company, branch and job role.
TEST_F(AuthTest, SignedInUserCarriesJoinedNamesAndFlags)
{
    // A name with Ñ and an accent shows that upper-casing covers more than ASCII here, unlike the
    // folding of user names at sign-in.
    sql().execute("UPDATE companies SET name = 'Empresa Ñandú' WHERE id = 'c1'");
    insertUser(sql(), {.id = "w1",
                       .username = "5001",
                       .password = "5001",
                       .companyId = "c1",
                       .branchId = "b1",
                       .jobRoleId = "r1",
                       .fullName = "josé pérez",
                       .mustChangePassword = 1});
    std::optional<AppUser> user = auth().authenticate("5001", "5001");
    ASSERT_TRUE(user.has_value());
    // The row holds "josé pérez"; the upper case is made while the user is read.
    EXPECT_EQ(user->fullName, "JOSÉ PÉREZ");
    EXPECT_EQ(user->companyName, "EMPRESA ÑANDÚ");
    EXPECT_EQ(user->branchName, "SECCIONAL B1");
    EXPECT_EQ(user->jobRoleName, "CARGO R1");
    EXPECT_EQ(user->roleColorHex, "#123456");
    EXPECT_EQ(user->accessLevel, "LEVEL_2A");
    EXPECT_EQ(user->areaName, "HSE"); // from the job role: the user has no area of its own
    EXPECT_TRUE(user->areaCode.isNull());
    EXPECT_TRUE(user->mustChangePassword);
    EXPECT_TRUE(user->isActive);
    EXPECT_FALSE(user->isSuperAdmin());
    EXPECT_FALSE(user->isSectionAdmin());

    // The user's own area wins over the job role's; a free job title stands in
    // for a missing job role.
    sql().execute("UPDATE users SET area_code = 'ALMACEN', job_role_id = NULL, "
                  "manual_job_title = 'Auxiliar de bodega' WHERE id = 'w1'");
    user = auth().getActiveUserById("w1");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->areaCode, "ALMACEN");
    // The code ALMACEN and the area name ALMACÉN differ by the accent, so the name is not just a
    // copy of the code.
    EXPECT_EQ(user->areaName, "ALMACÉN");
    EXPECT_EQ(user->jobRoleName, "AUXILIAR DE BODEGA");
    // The access level comes from the job role alone: the free title supplies a name but no level.
    EXPECT_TRUE(user->accessLevel.isNull());

    const std::optional<AppUser> admin = auth().authenticate(login(), kTestSuperAdminPassword);
    ASSERT_TRUE(admin.has_value());
    EXPECT_TRUE(admin->isSuperAdmin());
    EXPECT_FALSE(admin->mustChangePassword);
    EXPECT_EQ(admin->fullName, "SUPER ADMINISTRADOR");
    EXPECT_TRUE(admin->companyId.isNull());
    EXPECT_TRUE(admin->branchId.isNull());
}

// Builds users from rows made in memory, so no database is needed. The rows lack most columns,
// which shows what a missing or NULL value turns into.
TEST(AppUserRecord, DefaultsAndRolePredicates)
{
    // The identity number and role are present but NULL: the first falls back to the user name,
    // the second to WORKER. The other fields are missing from the row altogether and must not
    // raise an error.
    const AppUser bare =
        AppUser::fromRow(Row({"id", "username", "identity_number", "role"},
                             {QString("u1"), QString("jdoe"), QVariant(), QVariant()}));
    EXPECT_EQ(bare.identityNumber, "jdoe");
    EXPECT_EQ(bare.role, "WORKER");
    EXPECT_EQ(bare.fullName, "");
    EXPECT_TRUE(bare.accessLevel.isNull());
    EXPECT_TRUE(bare.roleHelmetFillHex.isNull());
    EXPECT_FALSE(bare.mustChangePassword);
    EXPECT_TRUE(bare.isActive);

    // With no user name either, the fallback for the identity number has nothing to take and stays
    // empty.
    const AppUser empty = AppUser::fromRow(Row({"id"}, {QString("u2")}));
    EXPECT_EQ(empty.username, "");
    EXPECT_EQ(empty.identityNumber, "");

    // The id has no fallback: a NULL there is an error.
    EXPECT_THROW(AppUser::fromRow(Row({"id"}, {QVariant()})), TypeError);

    struct RoleCase
    {
        const char *role;
        bool superAdmin;
        bool sectionAdmin;
    };
    // ADMIN_GENERAL counts as a section administrator as well. The comparison is exact, so the
    // lower-case spelling gives no rights.
    for (const RoleCase &c :
         {RoleCase{"SUPER_ADMIN", true, false}, RoleCase{"SECTION_ADMIN", false, true},
          RoleCase{"ADMIN_GENERAL", false, true}, RoleCase{"WORKER", false, false},
          RoleCase{"section_admin", false, false}}) {
        SCOPED_TRACE(c.role);
        const AppUser user =
            AppUser::fromRow(Row({"id", "role"}, {QString("u"), QString::fromLatin1(c.role)}));
        EXPECT_EQ(user.isSuperAdmin(), c.superAdmin);
        EXPECT_EQ(user.isSectionAdmin(), c.sectionAdmin);
    }
}

// Checks the lookup used without a password, first without and then with signing the user in, and
// finally what a logout clears.
TEST_F(AuthTest, ActiveUserLookupAndLogout)
{
    insertUser(sql(), {.id = "w1", .username = "6001", .companyId = "c1", .branchId = "b1"});
    insertUser(sql(), {.id = "w2",
                       .username = "6002",
                       .companyId = "c1",
                       .branchId = "b1",
                       .employmentStatus = "RETIRED"});

    // The password is not needed for the look-up.
    std::optional<AppUser> user = auth().getActiveUserById("w1");
    ASSERT_TRUE(user.has_value());
    // Without the second argument the lookup returns the user but signs nobody in.
    EXPECT_FALSE(store().currentUser().has_value());
    EXPECT_FALSE(auth().getActiveUserById("w2").has_value());
    // Asking to be signed in has no effect when the user is not found.
    EXPECT_FALSE(auth().getActiveUserById("missing", true).has_value());
    EXPECT_FALSE(store().currentUser().has_value());

    // A retired company takes its people out of service for the remembered
    // sign-in too; the super administrator belongs to no company.
    sql().execute("UPDATE companies SET is_active = 0 WHERE id = 'c1'");
    EXPECT_FALSE(auth().getActiveUserById("w1").has_value());
    EXPECT_TRUE(auth().getActiveUserById(kSuperAdminId).has_value());
    // The company is put back before the branch is switched off, so the next refusal can come from
    // the branch alone.
    sql().execute("UPDATE companies SET is_active = 1 WHERE id = 'c1'");
    sql().execute("UPDATE branches SET is_active = 0 WHERE id = 'b1'");
    EXPECT_FALSE(auth().getActiveUserById("w1").has_value());
    sql().execute("UPDATE branches SET is_active = 1 WHERE id = 'b1'");

    auth().getActiveUserById("w1", true);
    ASSERT_TRUE(store().currentUser().has_value());
    // Stands for a setting left by an earlier session; the logout below must empty it along with
    // the current user.
    store().writeSetting("background_chat_user_id", "w1");
    auth().logout();
    EXPECT_FALSE(store().currentUser().has_value());
    EXPECT_EQ(store().readSetting("background_chat_user_id"), "");
    // With nobody signed in, the actor falls back to the super administrator's id.
    EXPECT_EQ(store().actorId(), kSuperAdminId);
}

// Changes the password of the signed-in user and checks the whole effect: new salt and digest,
// cleared flag, raised version, one audit row and one queue row.
TEST_F(AuthTest, ChangePasswordStoresDigestAndRefreshesSignedInUser)
{
    insertUser(sql(), {.id = "w1",
                       .username = "7001",
                       .password = "7001",
                       .companyId = "c1",
                       .branchId = "b1",
                       .fullName = "Ana Ruiz",
                       .mustChangePassword = 1});
    ASSERT_TRUE(auth().authenticate("7001", "7001").has_value());
    const Row before = userRow("w1");

    // Six characters remain without the blanks, just enough for the minimum length. What is stored
    // is the digest of all ten characters, blanks included.
    auth().changePassword("  nueva1  ", "w1");

    const Row after = userRow("w1");
    // A new salt is drawn for each change, so the old digest cannot be compared with the new one.
    EXPECT_NE(after.text("password_salt"), before.text("password_salt"));
    EXPECT_EQ(after.text("password_salt").size(), 32);
    EXPECT_TRUE(passwords::matches(after.text("password_salt"), "  nueva1  ",
                                   after.text("password_hash")));
    EXPECT_EQ(after.integer("must_change_password"), 0);
    EXPECT_EQ(after.integer("version"), before.integer("version") + 1);
    EXPECT_EQ(after.text("sync_status"), "PENDING");
    EXPECT_EQ(after.text("updated_by"), "w1");
    // Compares ISO stamps as text, against the fixed early stamp the fixture wrote.
    EXPECT_GT(after.text("updated_at"), before.text("updated_at"));

    ASSERT_TRUE(store().currentUser().has_value());
    EXPECT_EQ(store().currentUser()->id, "w1");
    // The current user is refreshed by the change itself. Otherwise the flag would stay set until
    // the next sign-in.
    EXPECT_FALSE(store().currentUser()->mustChangePassword);

    // Signing in writes no audit row, so the query needs no filter to find the one of the password
    // change.
    const Row audit = sql().queryOne("SELECT * FROM audit_logs");
    EXPECT_EQ(audit.text("action"), "PASSWORD_CHANGE");
    EXPECT_EQ(audit.text("description"), "Cambió su contraseña de acceso.");
    EXPECT_EQ(audit.text("entity_type"), "USER");
    EXPECT_EQ(audit.text("entity_id"), "w1");
    EXPECT_EQ(audit.text("actor_user_id"), "w1");
    EXPECT_EQ(audit.text("actor_name"), "ANA RUIZ");
    const Row queued = sql().queryOne("SELECT * FROM sync_queue");
    EXPECT_EQ(queued.text("entity_type"), "USER");
    EXPECT_EQ(queued.text("entity_id"), "w1");
    EXPECT_EQ(queued.text("operation"), "UPDATE");

    // The blanks belong to the password from now on.
    auth().logout();
    // The trimmed form is refused, and so is the old password on the next line. The exact text
    // with its blanks is what opens the account.
    EXPECT_FALSE(auth().authenticate("7001", "nueva1").has_value());
    EXPECT_FALSE(auth().authenticate("7001", "7001").has_value());
    EXPECT_TRUE(auth().authenticate("7001", "  nueva1  ").has_value());
}

struct ChangeRefusal
{
    const char *name;
    QString password;
    QString userId;
    QString signedIn; // null: nobody
    bool argumentError;
    QString message;
};

// Runs the refusals one after another over the same users. Nothing may be written, so the digest
// and the two counts are compared once at the end.
TEST_F(AuthTest, ChangePasswordRefusalsChangeNothing)
{
    insertUser(
        sql(),
        {.id = "w1", .username = "7101", .password = "7101", .companyId = "c1", .branchId = "b1"});
    insertUser(
        sql(),
        {.id = "w2", .username = "7102", .password = "7102", .companyId = "c1", .branchId = "b1"});
    insertUser(sql(), {.id = "w-retired",
                       .username = "7103",
                       .password = "7103",
                       .companyId = "c1",
                       .branchId = "b1",
                       .employmentStatus = "RETIRED"});
    const QString tooShort = "La contraseña debe tener al menos 6 caracteres.";
    const QString inactive = "EL USUARIO YA NO ESTÁ ACTIVO.";
    const QString ownOnly = "SOLO PUEDES CAMBIAR TU PROPIA CONTRASEÑA.";
    // The cases also fix the order of the checks. Length comes first and ignores outer blanks: "
    // abcde   " has eleven characters but counts as five. Then the target must be active, and
    // after that it must be the signed-in user. The retired user therefore gives the "no longer
    // active" message although w1 is asking for somebody else. The super administrator has no
    // exception here.
    const QList<ChangeRefusal> cases = {
        {"five characters", "abcde", "w1", "w1", true, tooShort},
        {"five letters among blanks", "   abcde   ", "w1", "w1", true, tooShort},
        {"empty", "", "w1", "w1", true, tooShort},
        {"unknown user", "abcdef", "nobody", "w1", false, inactive},
        {"retired user", "abcdef", "w-retired", "w1", false, inactive},
        {"another user's password", "abcdef", "w2", "w1", false, ownOnly},
        {"nobody signed in", "abcdef", "w1", {}, false, ownOnly},
        {"super administrator for a worker", "abcdef", "w1", kSuperAdminId, false, ownOnly},
    };
    const QString hashBefore = userRow("w1").text("password_hash");
    for (const ChangeRefusal &c : cases) {
        SCOPED_TRACE(c.name);
        store().setCurrentUser(std::nullopt);
        if (!c.signedIn.isNull())
            signInAs(c.signedIn);
        try {
            auth().changePassword(c.password, c.userId);
            ADD_FAILURE() << "expected a refusal";
        } catch (const std::invalid_argument &error) {
            EXPECT_TRUE(c.argumentError);
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        } catch (const RuleError &error) {
            EXPECT_FALSE(c.argumentError);
            EXPECT_EQ(error.message(), c.message);
        }
        // A refusal must neither sign anybody in nor change who is signed in.
        if (c.signedIn.isNull())
            EXPECT_FALSE(store().currentUser().has_value());
        else
            EXPECT_EQ(store().currentUser()->id, c.signedIn);
    }
    EXPECT_EQ(userRow("w1").text("password_hash"), hashBefore);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_logs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// Resets passwords as a section administrator, then through a branch link, then as the super
// administrator. In each step the target's identity number becomes the password again.
TEST_F(AuthTest, ResetPasswordPutsIdentityNumberBack)
{
    insertBranch(sql(), "b2", "c1");
    insertUser(sql(), {.id = "adm",
                       .username = "8001",
                       .password = "8001",
                       .role = "SECTION_ADMIN",
                       .companyId = "c1",
                       .branchId = "b1",
                       .fullName = "Admin Uno"});
    // The password differs from the number, so a match on the number afterwards can only come from
    // the reset. The number itself is "8101", taken from the user name because none is given.
    insertUser(sql(), {.id = "w1",
                       .username = "8101",
                       .password = "cambiada",
                       .companyId = "c1",
                       .branchId = "b1",
                       .fullName = "Luis Gómez"});
    insertUser(sql(), {.id = "w2",
                       .username = "8102",
                       .password = "cambiada",
                       .companyId = "c1",
                       .branchId = "b2"});

    signInAs("adm");
    const Row before = userRow("w1");
    auth().resetWorkerPassword("w1");
    const Row after = userRow("w1");
    EXPECT_NE(after.text("password_salt"), before.text("password_salt"));
    EXPECT_TRUE(
        passwords::matches(after.text("password_salt"), "8101", after.text("password_hash")));
    // The number is a temporary password, so the flag is raised and the owner is told to change it
    // at the next sign-in.
    EXPECT_EQ(after.integer("must_change_password"), 1);
    EXPECT_EQ(after.integer("version"), before.integer("version") + 1);
    EXPECT_EQ(after.text("sync_status"), "PENDING");
    EXPECT_EQ(after.text("updated_by"), "adm");
    const Row audit = sql().queryOne("SELECT * FROM audit_logs");
    EXPECT_EQ(audit.text("action"), "PASSWORD_RESET");
    // The name appears as stored, in mixed case, unlike the upper-case names of a signed-in user.
    EXPECT_EQ(audit.text("description"),
              "Restableció la contraseña de Luis Gómez a la cédula temporal.");
    EXPECT_EQ(audit.text("entity_id"), "w1");
    EXPECT_EQ(audit.text("actor_user_id"), "adm");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'USER' AND "
                    "entity_id = 'w1' AND operation = 'UPDATE'"),
              1);
    auth().logout();
    const std::optional<AppUser> back = auth().authenticate("8101", "8101");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->mustChangePassword);

    // A branch the administrator runs through a branch link counts like the own one.
    sql().execute("INSERT INTO branch_admins (id, branch_id, user_id, is_active, assigned_at, "
                  "assigned_by) VALUES ('ba2', 'b2', 'adm', 1, 'x', 'y')");
    // The sign-in just above made w1 the current user, so the administrator has to be signed in
    // again. The home branch is b1; the link to b2 is what allows the reset of w2, and without
    // such a link the refusal test expects the opposite.
    signInAs("adm");
    EXPECT_NO_THROW(auth().resetWorkerPassword("w2"));
    EXPECT_EQ(userRow("w2").integer("must_change_password"), 1);

    // The super administrator resets administrators too, deleted ones included.
    sql().execute("UPDATE users SET deleted_at = 'x', is_active = 0 WHERE id = 'adm'");
    signInAs(kSuperAdminId);
    // The target is deleted and inactive at this point and could not sign in. The reset works on
    // the row all the same.
    auth().resetWorkerPassword("adm");
    const Row admin = userRow("adm");
    EXPECT_TRUE(
        passwords::matches(admin.text("password_salt"), "8001", admin.text("password_hash")));
    EXPECT_EQ(admin.text("updated_by"), kSuperAdminId);
}

struct ResetRefusal
{
    const char *name;
    QString signedIn; // null: nobody
    QString target;
    QString message; // null: no effect and no error
};

// Goes through callers without the right to reset, a target without a number and a target that
// does not exist, and expects no write from any of them.
TEST_F(AuthTest, ResetPasswordRefusals)
{
    insertBranch(sql(), "b2", "c1");
    insertJobRole(sql(), "r-coord", "b1", "LEVEL_1");
    insertUser(sql(), {.id = "adm",
                       .username = "9001",
                       .role = "SECTION_ADMIN",
                       .companyId = "c1",
                       .branchId = "b1"});
    insertUser(sql(), {.id = "adm2",
                       .username = "9002",
                       .role = "SECTION_ADMIN",
                       .companyId = "c1",
                       .branchId = "b1"});
    insertUser(sql(), {.id = "coord",
                       .username = "9003",
                       .companyId = "c1",
                       .branchId = "b1",
                       .jobRoleId = "r-coord"});
    insertUser(sql(), {.id = "w1", .username = "9101", .companyId = "c1", .branchId = "b1"});
    insertUser(sql(), {.id = "w-other", .username = "9102", .companyId = "c1", .branchId = "b2"});
    // The identity number is empty and not null on purpose: a null one would be replaced with the
    // user name by the fixture.
    insertUser(sql(), {.id = "w-noid",
                       .username = "9103",
                       .companyId = "c1",
                       .branchId = "b1",
                       .identityNumber = ""});
    const QString denied = "NO TIENES PERMISO PARA RESTABLECER LA CONTRASEÑA DE ESTE USUARIO.";
    // Having the right branch is not enough: neither the administrator nor the coordinator may
    // reset an administrator of the same branch. The case without a number uses a caller who does
    // have the right, so that the number is what stops it. The unknown user is tried with nobody
    // signed in and still raises no error, so the target is looked up before the caller's rights.
    const QList<ResetRefusal> cases = {
        {"nobody signed in", {}, "w1", denied},
        {"a worker", "w-other", "w1", denied},
        {"administrator of another branch", "adm", "w-other", denied},
        {"administrator for another administrator", "adm", "adm2", denied},
        {"coordinator for an administrator", "coord", "adm", denied},
        {"coordinator for a worker of another branch", "coord", "w-other", denied},
        {"no identity number", "adm", "w-noid", "El trabajador no tiene cédula registrada."},
        {"unknown user", {}, "nobody", {}},
    };
    const QString hashBefore = userRow("w1").text("password_hash");
    for (const ResetRefusal &c : cases) {
        SCOPED_TRACE(c.name);
        store().setCurrentUser(std::nullopt);
        if (!c.signedIn.isNull())
            signInAs(c.signedIn);
        // A null message means that the call must return quietly, so there is no exception to
        // compare.
        if (c.message.isNull()) {
            EXPECT_NO_THROW(auth().resetWorkerPassword(c.target));
            continue;
        }
        try {
            auth().resetWorkerPassword(c.target);
            ADD_FAILURE() << "expected a refusal";
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_EQ(userRow("w1").text("password_hash"), hashBefore);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_logs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

    // A level-1 coordinator runs the workers page of the own branch.
    signInAs("coord");
    // Comes after the counts, because this reset succeeds and writes its own audit and queue rows.
    EXPECT_NO_THROW(auth().resetWorkerPassword("w1"));
}

// Checks the password alone, with no sign-in involved, first on the untouched row and then with
// the stored values removed, replaced or the account out of service.
TEST_F(AuthTest, VerifySuperAdminPassword)
{
    insertUser(
        sql(),
        {.id = "w1", .username = "1101", .password = "1101", .companyId = "c1", .branchId = "b1"});
    struct Case
    {
        QString password;
        bool expected;
    };
    // The text must match exactly: an added blank or another case fails. The worker's own password
    // is among the wrong ones, also while that worker is signed in.
    const QList<Case> cases = {
        {kTestSuperAdminPassword, true},
        {kTestSuperAdminPassword + " ", false},
        {" " + kTestSuperAdminPassword, false},
        {kTestSuperAdminPassword.toLower(), false},
        {"", false},
        {"1101", false},
    };
    // The six passwords are tried with nobody, a worker and the super administrator signed in. The
    // answer must be the same in all three rounds.
    for (const QString &signedIn : {QString(), QString("w1"), kSuperAdminId}) {
        store().setCurrentUser(std::nullopt);
        if (!signedIn.isNull())
            signInAs(signedIn);
        for (const Case &c : cases) {
            SCOPED_TRACE((signedIn + " / " + c.password).toStdString());
            EXPECT_EQ(auth().verifySuperAdminPassword(c.password), c.expected);
        }
    }

    // Without stored salt and digest the installation's own values answer.
    sql().execute("UPDATE users SET password_salt = NULL, password_hash = NULL "
                  "WHERE id = 'local-super-admin'");
    EXPECT_TRUE(auth().verifySuperAdminPassword(kTestSuperAdminPassword));
    EXPECT_FALSE(auth().verifySuperAdminPassword("otra"));

    // A row holding other credentials (as a peer could send) opens nothing:
    // the installation's own values always answer.
    sql().execute("UPDATE users SET password_salt = 'abc', password_hash = ? "
                  "WHERE id = 'local-super-admin'",
                  {passwords::hash("abc", "Temporal#1")});
    EXPECT_FALSE(auth().verifySuperAdminPassword("Temporal#1"));
    EXPECT_TRUE(auth().verifySuperAdminPassword(kTestSuperAdminPassword));

    // Either change alone must turn the correct password down. The second statement sets is_active
    // back to 1, so that just the role is wrong in that round.
    for (const char *change : {"UPDATE users SET is_active = 0 WHERE id = 'local-super-admin'",
                               "UPDATE users SET is_active = 1, role = 'WORKER' "
                               "WHERE id = 'local-super-admin'"}) {
        SCOPED_TRACE(change);
        sql().execute(QString::fromLatin1(change));
        EXPECT_FALSE(auth().verifySuperAdminPassword(kTestSuperAdminPassword));
    }
}

// Uses no fixture, because the store has to be closed. It closes the instance itself instead of
// relying on what ran before.
TEST(AuthClosedStore, OperationsRaiseUninitialisedError)
{
    LocalDatabase::resetForTesting();
    // Taking the AuthStore from a closed instance is allowed; the error comes with the first
    // operation on it.
    AuthStore auth = LocalDatabase::instance().auth();
    const QString message = "La base local no ha sido inicializada.";
    // The arguments must get past the earlier checks: "abcdefg" has seven characters, so the
    // length rule does not answer in place of the closed store. Even logout and the permission
    // queries are expected to raise the error.
    const std::function<void()> calls[] = {
        [&] { auth.authenticate("a", "b"); },
        [&] { auth.getActiveUserById("a"); },
        [&] { auth.logout(); },
        [&] { auth.changePassword("abcdefg", "a"); },
        [&] { auth.resetWorkerPassword("a"); },
        [&] { auth.verifySuperAdminPassword("a"); },
        [&] { auth.getEffectivePermissionIds("a"); },
        [&] { auth.getAccessLevelPermissionIds("LEVEL_2AA"); },
        [&] { auth.canChangeOperationalState(); },
    };
    for (const auto &call : calls) {
        try {
            call();
            // Reached when a call returns normally, which counts as a failure here.
            ADD_FAILURE() << "expected the uninitialised-store error";
        } catch (const RuleError &error) {
            EXPECT_EQ(error.message(), message);
        }
    }
}

} // namespace
