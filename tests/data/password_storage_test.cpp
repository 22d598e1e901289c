/*
 * Checks how passwords are digested, matched and rewritten, first on the bare functions and then
 * through a real store. The digest tests work on fixed salts without a database. The storage tests
 * put user rows in with SQL, sign in through store().auth() and read the row back to see what the
 * sign-in left there. Two things outlive a single test and have to be put back: the iteration
 * counts, restored by the test that changes them, and the current installation config, restored in
 * TearDown.
 */
#include "support/test_store.h"

#include "auth_fixtures.h"
#include "base/errors.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/passwords.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace authfixtures;

namespace {

// Row id of the built-in account in users. The tests use it to read the row, to overwrite it and
// to name the account in auth calls.
const QString kSuperAdminId = QStringLiteral("local-super-admin");

// The stored form of passwords: a slow, self-describing digest for new ones,
// the one-pass digest of earlier stores still read and rewritten at sign-in.
TEST(PasswordDigestTest, FormsAndMatches)
{
    // One fixed salt for all three digests, so that the cases below differ only in the password or
    // in the stored text.
    const QString salt = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const QString slow = passwords::hash(salt, QStringLiteral("Clave#2026"));
    EXPECT_TRUE(slow.startsWith(QStringLiteral("pbkdf2-sha256$")));
    // The stored text is split at '$': section 0 names the scheme and section 1 the iteration
    // count. Without a cost argument, hash() uses the chosen cost, as this comparison shows.
    EXPECT_EQ(slow.section(QLatin1Char('$'), 1, 1).toInt(),
              passwords::iterations(passwords::Cost::Chosen));
    const QString initial = passwords::hash(salt, QStringLiteral("1001"), passwords::Cost::Initial);
    EXPECT_EQ(initial.section(QLatin1Char('$'), 1, 1).toInt(),
              passwords::iterations(passwords::Cost::Initial));
    const QString legacy = passwords::legacyDigest(salt, QStringLiteral("Clave#2026"));

    struct Case
    {
        const char *name;
        QString password;
        QString stored;
        bool matches;
    };
    // The two malformed costs keep everything after the second '$' of a good digest and replace
    // only the count, once with nothing and once with 999999999. A stored text that cannot be read
    // must come out as no match, even with the right password.
    const QList<Case> cases = {
        {"slow form, right password", QStringLiteral("Clave#2026"), slow, true},
        {"slow form, wrong password", QStringLiteral("Clave#2025"), slow, false},
        {"slow form, trailing blank differs", QStringLiteral("Clave#2026 "), slow, false},
        {"old form, right password", QStringLiteral("Clave#2026"), legacy, true},
        {"old form in upper case", QStringLiteral("Clave#2026"), legacy.toUpper(), true},
        {"old form, wrong password", QStringLiteral("otra"), legacy, false},
        {"cost missing", QStringLiteral("Clave#2026"),
         QStringLiteral("pbkdf2-sha256$$") + slow.section(QLatin1Char('$'), 2), false},
        {"cost beyond any of ours", QStringLiteral("Clave#2026"),
         QStringLiteral("pbkdf2-sha256$999999999$") + slow.section(QLatin1Char('$'), 2), false},
        {"digest cut short", QStringLiteral("Clave#2026"), slow.left(slow.size() - 2), false},
        {"empty digest", QStringLiteral("Clave#2026"), QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(passwords::matches(salt, c.password, c.stored), c.matches) << c.name;
    // An empty salt gives no match, although the password and the stored text are the right pair
    // of the first case.
    EXPECT_FALSE(passwords::matches(QString(), QStringLiteral("Clave#2026"), slow));

    // A one-pass digest is due for a rewrite even at the lower cost. A slow one is due when its
    // own count falls short of the cost asked for, so the initial digest is fine for an initial
    // password but not for a chosen one.
    EXPECT_TRUE(passwords::needsUpgrade(legacy, passwords::Cost::Initial));
    EXPECT_FALSE(passwords::needsUpgrade(slow, passwords::Cost::Chosen));
    EXPECT_TRUE(passwords::needsUpgrade(initial, passwords::Cost::Chosen));
    EXPECT_FALSE(passwords::needsUpgrade(initial, passwords::Cost::Initial));
}

// The program's own cost (the suite lowers it): a chosen password takes tens
// of milliseconds at least, so that a stolen snapshot is slow to guess.
TEST(PasswordDigestTest, TheProgramsCostIsSlow)
{
    // The count is shared by the whole process, so the lowered value is kept here and put back
    // after the measurement.
    const int lowered = passwords::iterations(passwords::Cost::Chosen);
    passwords::setIterations(passwords::Cost::Chosen, 60000);
    QElapsedTimer timer;
    timer.start();
    const QString digest = passwords::hash(QStringLiteral("sal"), QStringLiteral("Clave#2026"));
    const qint64 elapsed = timer.elapsed();
    // Restored before the expectations, so that a failing one cannot leave the remaining tests
    // running at 60000 iterations.
    passwords::setIterations(passwords::Cost::Chosen, lowered);
    EXPECT_TRUE(digest.startsWith(QStringLiteral("pbkdf2-sha256$60000$")));
    // Only a lower bound is checked: a slower or busier machine takes longer and still passes.
    EXPECT_GE(elapsed, 20);
}

// A store holding company c1 and branch b1, to which each test adds its own users. Users go in by
// SQL, so a test decides the exact form of the digest that the sign-in will meet.
class PasswordStorageTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The branch row refers to c1, so the company goes in first.
        insertCompany(sql(), "c1");
        insertBranch(sql(), "b1", "c1");
    }
    void TearDown() override
    {
        StoreTest::TearDown();
        // Some tests make another config current, with other credentials or a file of their own.
        // Without this step the next test would start with them.
        useTestInstallationConfig();
    }

    // Reads the row anew at each call. A Row kept from an earlier call still holds the old values,
    // which is how the tests compare before and after.
    Row userRow(const QString &id)
    {
        return sql().queryOne("SELECT * FROM users WHERE id = ?", {id});
    }
    // A user whose digest has the one-pass form of earlier stores.
    void insertOldFormUser(const QString &id, const QString &password, int mustChange)
    {
        const QString salt = passwords::newSalt();
        // The user is first inserted with an empty password, then the update below puts in the
        // one-pass digest that the insert does not offer.
        insertUser(sql(), {.id = id,
                           .username = id,
                           .password = QString(),
                           .companyId = "c1",
                           .branchId = "b1",
                           .mustChangePassword = mustChange});
        // Salt and digest change in one statement because they only match as a pair.
        sql().execute("UPDATE users SET password_salt = ?, password_hash = ? WHERE id = ?",
                      {salt, passwords::legacyDigest(salt, password), id});
    }
};

// The two users differ in mustChangePassword, which decides the cost of the rewrite: w1 has chosen
// its password and gets the chosen cost, w2 still has an initial one.
TEST_F(PasswordStorageTest, AnOldDigestSignsInAndIsRewrittenInTheSlowForm)
{
    insertOldFormUser("w1", "secreta1", 0);
    insertOldFormUser("w2", "1002", 1);
    const Row before = userRow("w1");

    // A failed sign-in must leave the digest alone, since a rewrite from the typed text would make
    // the wrong password the valid one.
    EXPECT_FALSE(store().auth().authenticate("w1", "secreta2").has_value());
    EXPECT_EQ(userRow("w1").text("password_hash"), before.text("password_hash"));

    ASSERT_TRUE(store().auth().authenticate("w1", "secreta1").has_value());
    const Row chosen = userRow("w1");
    EXPECT_EQ(chosen.text("password_hash").section('$', 0, 1),
              QStringLiteral("pbkdf2-sha256$%1").arg(passwords::iterations(passwords::Cost::Chosen)));
    // The rewrite counts as a normal change of the row: its version goes up by one and it waits to
    // be synchronised.
    EXPECT_EQ(chosen.integer("version"), before.integer("version") + 1);
    EXPECT_EQ(chosen.text("sync_status"), "PENDING");
    // The second sign-in checks the password against the new form. The unchanged digest shows that
    // a row already at its cost is not rewritten at each sign-in.
    EXPECT_TRUE(store().auth().authenticate("w1", "secreta1").has_value());
    EXPECT_EQ(userRow("w1").text("password_hash"), chosen.text("password_hash"));

    // An initial must-change password keeps the small cost.
    ASSERT_TRUE(store().auth().authenticate("w2", "1002").has_value());
    EXPECT_EQ(userRow("w2").text("password_hash").section('$', 0, 1),
              QStringLiteral("pbkdf2-sha256$%1").arg(passwords::iterations(passwords::Cost::Initial)));
}

TEST_F(PasswordStorageTest, ChosenAndInitialPasswordsAreStoredSlowAndCheap)
{
    // The identity number matters later: resetting the worker's password makes 1001 the new one.
    insertUser(sql(), {.id = "w1",
                       .username = "w1",
                       .password = "temporal",
                       .companyId = "c1",
                       .branchId = "b1",
                       .identityNumber = "1001",
                       .mustChangePassword = 1});
    ASSERT_TRUE(store().auth().authenticate("w1", "temporal").has_value());
    store().auth().changePassword("Nueva#2026", "w1");
    EXPECT_TRUE(userRow("w1").text("password_hash").startsWith(
        QStringLiteral("pbkdf2-sha256$%1$").arg(passwords::iterations(passwords::Cost::Chosen))));
    EXPECT_TRUE(store().auth().authenticate("w1", "Nueva#2026").has_value());

    store().auth().getActiveUserById(kSuperAdminId, true);
    store().auth().resetWorkerPassword("w1");
    // A reset brings the row back to the initial cost, although the password it replaces was
    // stored at the chosen one.
    EXPECT_TRUE(userRow("w1").text("password_hash").startsWith(
        QStringLiteral("pbkdf2-sha256$%1$").arg(passwords::iterations(passwords::Cost::Initial))));
    EXPECT_TRUE(store().auth().authenticate("w1", "1001").has_value());
}

// The built-in account signs in with the installation's own credentials: a
// row a peer could have sent never opens it.
TEST_F(PasswordStorageTest, TheSuperAdministratorProvesItselfAgainstTheInstallation)
{
    const QString login = InstallationConfig::current().superAdminLogin;
    const QString salt = passwords::newSalt();
    // The row gets a matching salt and digest for another password, dated 2099 so that it looks
    // newer than any real copy.
    sql().execute("UPDATE users SET password_salt = ?, password_hash = ?, "
                  "updated_at = '2099-01-01T00:00:00.000000Z' WHERE id = ?",
                  {salt, passwords::hash(salt, "ajena#123"), kSuperAdminId});

    // The password fits the row but not the installation's config, so both ways of proving the
    // account refuse it.
    EXPECT_FALSE(store().auth().authenticate(login, "ajena#123").has_value());
    EXPECT_FALSE(store().auth().verifySuperAdminPassword("ajena#123"));
    EXPECT_TRUE(store().auth().authenticate(login, kTestSuperAdminPassword).has_value());
    EXPECT_TRUE(store().auth().verifySuperAdminPassword(kTestSuperAdminPassword));

    // The row still counts for one thing: once it is inactive, even the installation's own
    // password is refused.
    sql().execute("UPDATE users SET is_active = 0 WHERE id = ?", {kSuperAdminId});
    EXPECT_FALSE(store().auth().verifySuperAdminPassword(kTestSuperAdminPassword));
}

TEST_F(PasswordStorageTest, TheSuperAdministratorsPasswordIsNotChangedInItsRow)
{
    store().auth().getActiveUserById(kSuperAdminId, true);
    // The three tables together show that a refused change leaves no new digest, no audit entry
    // and nothing queued for synchronisation.
    const QString before = tablesSnapshot({"users", "audit_logs", "sync_queue"});
    try {
        store().auth().changePassword("Otra#2026x", kSuperAdminId);
        FAIL() << "changePassword accepted the super administrator";
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("LA CONTRASEÑA DEL SUPER ADMINISTRADOR SE DEFINE "
                                                  "EN LA CONFIGURACIÓN DEL SERVIDOR MAESTRO."));
    }
    EXPECT_EQ(tablesSnapshot({"users", "audit_logs", "sync_queue"}), before);
}

// An installation's own file with the one-pass digest: the first sign-in on
// a master (or an installation linked to none) writes it again slowly, in the
// file and in the row; the old password keeps working.
TEST_F(PasswordStorageTest, TheSuperAdministratorsOldDigestIsRewrittenInItsFile)
{
    // The folder is deleted when the test body ends. TearDown then replaces the config that still
    // points into it.
    QTemporaryDir folder;
    const QString path = folder.filePath("installation.ini");
    InstallationConfig::current().save(path);
    // The config is made current together with its path, which ties it to the file the sign-in has
    // to rewrite.
    InstallationConfig::setCurrent(InstallationConfig::load(path), path);
    const QString login = InstallationConfig::current().superAdminLogin;

    ASSERT_TRUE(store().auth().authenticate(login, kTestSuperAdminPassword).has_value());
    // Loaded from disk again, so the check covers the file itself and not the config in memory.
    const InstallationConfig saved = InstallationConfig::load(path);
    EXPECT_TRUE(saved.superAdminDigest.startsWith("pbkdf2-sha256$"));
    // File, config in memory and row must carry the same digest. If one lagged behind, the next
    // start would find the row different from the installation's credentials and write it again.
    EXPECT_EQ(InstallationConfig::current().superAdminDigest, saved.superAdminDigest);
    const Row row = userRow(kSuperAdminId);
    EXPECT_EQ(row.text("password_hash"), saved.superAdminDigest);
    EXPECT_EQ(row.text("password_salt"), saved.superAdminSalt);
    EXPECT_TRUE(store().auth().authenticate(login, kTestSuperAdminPassword).has_value());
    EXPECT_FALSE(store().auth().authenticate(login, "Prueba#2025").has_value());
}

// A start writes the built-in account only when it no longer holds the
// installation's credentials, so that restarting a node never makes its copy
// the newest one of the network.
TEST_F(PasswordStorageTest, AStartLeavesAnIntactSuperAdministratorAlone)
{
    const Row before = userRow(kSuperAdminId);
    // Starts the store again with an unchanged config, so the row already agrees with it and its
    // date must stay.
    reopen();
    EXPECT_EQ(userRow(kSuperAdminId).text("updated_at"), before.text("updated_at"));

    InstallationConfig changed = InstallationConfig::current();
    changed.superAdminSalt = passwords::newSalt();
    // The digest is computed from the new salt, so the salt has to be set first.
    changed.superAdminDigest = passwords::hash(changed.superAdminSalt, "Cambiada#1");
    InstallationConfig::setCurrent(changed);
    reopen();
    const Row after = userRow(kSuperAdminId);
    EXPECT_EQ(after.text("password_salt"), changed.superAdminSalt);
    EXPECT_EQ(after.text("password_hash"), changed.superAdminDigest);
    // The dates are compared as text, which follows time because they share one layout from year
    // down to fraction.
    EXPECT_GT(after.text("updated_at"), before.text("updated_at"));
}

} // namespace
