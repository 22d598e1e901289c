/*
 * Runs the installation's first start, and the starts after it, against an empty temporary home
 * and checks what each leaves on disk and in the store. A start is one InstallationSetup object:
 * inspect() looks and decides, then apply() writes the configuration, opens the store and sets the
 * node mode. The fixture points VEKARO_DATA_DIR into the temporary home, so the store that apply()
 * opens lands there. LocalDatabase and InstallationConfig hold process-wide state, so the tests
 * reset the store between simulated starts and the fixture resets both around each test.
 */
#include "services/installation_setup.h"

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/organization/organization_store.h"
#include "data/passwords.h"
#include "support/test_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

namespace {

// The macro is joined to the literal at compile time, which makes the path independent of the
// folder the tests run from. The tests read this file as the template and compare against it; the
// configuration a start writes goes to configPath().
const QString kDelivered = QStringLiteral(VEKARO_SOURCE_DIR "/data/installation.ini");

// An environment variable set for one test and put back afterwards.
class ScopedEnv
{
public:
    // The old state is taken in the initializer list, before the body overwrites the variable.
    // Scopes may nest on the same name: the inner one saves the outer one's value and puts it back
    // when it ends.
    ScopedEnv(const char *name, const QString &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv()
    {
        // An unset variable and an empty one are different states to code that checks for
        // presence, so the flag decides between writing the old bytes back and removing the name.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object. The callers pass
    // string literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// A first start on an empty temporary home: the data folder (VEKARO_DATA_DIR)
// and the configuration file's folder do not exist yet.
class InstallationSetupTest : public ::testing::Test
{
protected:
    // Both resets drop what an earlier test may have left in the process. The home must be valid
    // before any path is built from it, hence the fatal assertion first.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        LocalDatabase::resetForTesting();
        InstallationConfig::reset();
        m_dataEnv = std::make_unique<ScopedEnv>("VEKARO_DATA_DIR", path(QStringLiteral("data")));
    }
    // The store is closed while its folder and the variable are still in place. The temporary home
    // goes later, when the fixture's members are destroyed.
    void TearDown() override
    {
        LocalDatabase::resetForTesting();
        InstallationConfig::reset();
        m_dataEnv.reset();
    }

    // Joins names and creates nothing, so a test can name files whose folders are still missing.
    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }
    QString configPath() const { return path(QStringLiteral("config/vekaro/installation.ini")); }
    // Each call gives a new object on the same two paths, which is how a test plays the next start
    // of the program.
    InstallationSetup setup() const { return InstallationSetup(configPath(), kDelivered); }
    QString databasePath() const { return path(QStringLiteral("data/vekaro.db")); }
    // Everything under the temporary home, as relative paths.
    QStringList leftBehind() const
    {
        // The walk goes two levels deep: after a complete start it lists config and config/vekaro,
        // but not the file inside. An empty list is still a strong result, since anything deeper
        // would show through its top folder.
        QStringList found;
        const QDir root(m_root.path());
        for (const QFileInfo &entry :
             QDir(m_root.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            // Relative names keep expected lists free of the random name of the temporary folder.
            found.append(root.relativeFilePath(entry.absoluteFilePath()));
            if (entry.isDir())
                for (const QFileInfo &inner :
                     QDir(entry.absoluteFilePath())
                         .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
                    found.append(root.relativeFilePath(inner.absoluteFilePath()));
        }
        return found;
    }

    QTemporaryDir m_root;
    std::unique_ptr<ScopedEnv> m_dataEnv;
};

// Walks each mode through a complete first start, a sign-in and a second start on the same files.
TEST_F(InstallationSetupTest, FirstStartWritesItsOwnConfigurationAndTheChosenNodeMode)
{
    for (const QString mode : {QStringLiteral("SERVER"), QStringLiteral("CLIENT")}) {
        SCOPED_TRACE(mode.toStdString());
        // Both modes share one home, so the second round must begin as empty as the first. The
        // store is closed before its folder is deleted.
        LocalDatabase::resetForTesting();
        QDir(path(QStringLiteral("config"))).removeRecursively();
        QDir(path(QStringLiteral("data"))).removeRecursively();

        InstallationSetup first = setup();
        first.inspect();
        ASSERT_TRUE(first.createsConfiguration());
        EXPECT_TRUE(first.isFresh());
        // Kept for the later checks: the digest must match it, the file must not contain it, and
        // it must sign the administrator in.
        const QString password = first.generatedPassword();
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}$")).match(password).hasMatch());
        EXPECT_TRUE(leftBehind().isEmpty()); // looking writes nothing
        first.apply(mode);

        // The file: owner-only, in an owner-only folder, the delivered values
        // with a new salt and the digest of the shown password, never the password.
        EXPECT_EQ(QFileInfo(configPath()).permissions(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Any single bit of this mask left on the folder makes the masked value non-zero and fails
        // the check.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        EXPECT_FALSE(QFileInfo(QFileInfo(configPath()).path()).permissions() & others);
        QFile file(configPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The raw bytes are searched rather than the parsed fields, so the password would be found
        // under any key or in a comment.
        EXPECT_FALSE(QString::fromUtf8(file.readAll()).contains(password));
        const InstallationConfig delivered = InstallationConfig::load(kDelivered);
        const InstallationConfig own = InstallationConfig::load(configPath());
        EXPECT_EQ(own.superAdminLogin, delivered.superAdminLogin);
        EXPECT_EQ(own.fallbackLinkCode, delivered.fallbackLinkCode);
        EXPECT_EQ(own.legacyTemporaryPassword, delivered.legacyTemporaryPassword);
        // 32 lowercase hexadecimal digits are 16 bytes of salt.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                        .match(own.superAdminSalt)
                        .hasMatch());
        EXPECT_NE(own.superAdminSalt, delivered.superAdminSalt);
        EXPECT_TRUE(own.superAdminDigest.startsWith(QStringLiteral("pbkdf2-sha256$")));
        // The digest differs with each new salt, so it can't be compared to a fixed text; the
        // password is checked against the stored salt and digest instead.
        EXPECT_TRUE(passwords::matches(own.superAdminSalt, password, own.superAdminDigest));
        EXPECT_EQ(first.superAdminLogin(), own.superAdminLogin);

        // The store is open on the data folder with the mode in its settings,
        // and the super administrator signs in with the shown password only.
        LocalDatabase &db = LocalDatabase::instance();
        // apply() left the process-wide store open; nothing in the test opens it.
        ASSERT_TRUE(db.isOpen());
        EXPECT_EQ(db.readSetting(QStringLiteral("node_mode")), mode);
        EXPECT_EQ(db.nodeSettings().isServerNode(), mode == QLatin1String("SERVER"));
        const std::optional<AppUser> admin = db.auth().authenticate(own.superAdminLogin, password);
        ASSERT_TRUE(admin.has_value());
        EXPECT_TRUE(admin->isSuperAdmin());
        // The password the other tests use must fail here, because this store was made with the
        // generated one. A refused sign-in is an empty optional, which reads as false.
        EXPECT_FALSE(db.auth().authenticate(own.superAdminLogin, kTestSuperAdminPassword));
        db.setCurrentUser(std::nullopt);
        LocalDatabase::resetForTesting();

        // The next start keeps the file and shows no password.
        InstallationSetup next = setup();
        // The file now exists, so this start takes the other path: no new configuration and no
        // password to show. The empty mode given to apply() then leaves the stored mode alone, as
        // the last two checks confirm.
        next.inspect();
        EXPECT_FALSE(next.createsConfiguration());
        EXPECT_TRUE(next.generatedPassword().isEmpty());
        next.apply(QString());
        EXPECT_EQ(InstallationConfig::load(configPath()).superAdminDigest, own.superAdminDigest);
        EXPECT_EQ(LocalDatabase::instance().readSetting(QStringLiteral("node_mode")), mode);
    }
}

// Each case makes a new store, changes it through its callback, closes it and asks for the verdict
// on the file. A store may be opened, seeded and given a mode and still be fresh; company data, a
// link or a completed exchange ends that.
TEST_F(InstallationSetupTest, OnlyAStoreNeverUsedIsFresh)
{
    const struct
    {
        const char *name;
        bool fresh;
        std::function<void(LocalDatabase &)> use;
    } cases[] = {
        {"seeds only", true, [](LocalDatabase &) {}},
        {"client mode written", true,
         [](LocalDatabase &db) { db.nodeSettings().setNodeMode(QStringLiteral("CLIENT")); }},
        {"a company", false,
         [](LocalDatabase &db) {
             db.auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
             CompanyInput company;
             company.name = QStringLiteral("ACME");
             company.nit = QStringLiteral("900123456");
             company.arl = QStringLiteral("SURA");
             company.address = QStringLiteral("CALLE 1");
             company.phone = QStringLiteral("3001234567");
             company.email = QStringLiteral("a@acme.co");
             db.organization().createCompany(company);
         }},
        {"linked to a master", false,
         [](LocalDatabase &db) {
             // Being linked is what counts here, since the CLIENT mode on its own, two cases
             // above, leaves the store fresh.
             db.nodeSettings().configureClientServer(QStringLiteral("https://m/pilot-sync"),
                                                     QStringLiteral("123456"));
         }},
        {"a link attempt that failed", true,
         [](LocalDatabase &db) {
             // This row and the next case's share the kind DOWNLOAD and the address. They differ
             // in message and result, so the mere presence of a history row must not end
             // freshness.
             db.nodeSettings().addSyncHistory(
                 QStringLiteral("DOWNLOAD"), QStringLiteral("ERROR DE CONEXIÓN"),
                 QStringLiteral("https://m/pilot-sync"), QStringLiteral("ERROR"));
         }},
        {"an exchange completed", false,
         [](LocalDatabase &db) {
             db.nodeSettings().addSyncHistory(
                 QStringLiteral("DOWNLOAD"), QStringLiteral("VINCULACIÓN INICIAL COMPLETADA."),
                 QStringLiteral("https://m/pilot-sync"), QStringLiteral("OK"));
         }},
        {"served as master", false,
         [](LocalDatabase &db) {
             db.nodeSettings().addSyncHistory(
                 QStringLiteral("SERVER"), QStringLiteral("SERVIDOR LOCAL INICIADO."),
                 QStringLiteral("LAN:8765"), QStringLiteral("STARTED"));
         }},
    };
    // Installed before the loop because the stores opened in it are to be seeded from the test
    // configuration.
    useTestInstallationConfig();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps one case's rows out of the next one's verdict.
        QTemporaryDir dir;
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        c.use(db);
        db.setCurrentUser(std::nullopt);
        // isFreshDatabase() is given a path, not the open store, so the store is closed first and
        // the verdict comes from what reached the disk.
        LocalDatabase::resetForTesting();
        EXPECT_EQ(InstallationSetup::isFreshDatabase(
                      QDir(dir.path()).filePath(QStringLiteral("vekaro.db"))),
                  c.fresh);
    }

    // A missing file, even in a missing folder, counts as fresh: there is nothing in it to lose.
    EXPECT_TRUE(InstallationSetup::isFreshDatabase(path(QStringLiteral("nothing/vekaro.db"))));
    QFile garbage(path(QStringLiteral("garbage.db")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // A file that exists but holds no database must count as used, so that unreadable data is not
    // taken for a new installation.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    EXPECT_FALSE(InstallationSetup::isFreshDatabase(garbage.fileName()));
}

// The blocks share one home and run in order. The first two must leave it empty for the next; the
// third leaves a store behind, so the fourth looks at the config folder alone.
TEST_F(InstallationSetupTest, AFailedFirstStartLeavesNothingBehind)
{
    // The data folder cannot be made (a file stands where a folder must go).
    {
        QFile blocker(path(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Overrides the fixture's value for this block; at its end the normal data folder is back
        // in force.
        ScopedEnv data("VEKARO_DATA_DIR", path(QStringLiteral("blocker/data")));
        InstallationSetup start = setup();
        start.inspect();
        EXPECT_THROW(start.apply(QStringLiteral("SERVER")), std::exception);
        // Just the blocker may remain: whatever apply() wrote before it failed, the configuration
        // included, has to be gone again.
        EXPECT_EQ(leftBehind(), QStringList{QStringLiteral("blocker")});
        EXPECT_FALSE(LocalDatabase::instance().isOpen());
        QFile::remove(blocker.fileName());
    }

    // The store was made, then the node mode was refused.
    {
        InstallationSetup start = setup();
        start.inspect();
        // MAESTRO is neither SERVER nor CLIENT. The refusal comes after files were made, so
        // apply() has to undo them and close the store before the exception leaves it.
        EXPECT_THROW(start.apply(QStringLiteral("MAESTRO")), std::invalid_argument);
        EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(u',').toStdString();
        EXPECT_FALSE(LocalDatabase::instance().isOpen());
    }

    // A store from an earlier start stays as it was; the new file goes.
    {
        // Plays an earlier start that left a store but no configuration file. The store is closed
        // and the test configuration dropped, so that the next object meets just the files.
        useTestInstallationConfig();
        LocalDatabase::openForTesting(path(QStringLiteral("data")));
        LocalDatabase::resetForTesting();
        InstallationConfig::reset();
        InstallationSetup start = setup();
        start.inspect();
        EXPECT_TRUE(start.isFresh());
        EXPECT_THROW(start.apply(QStringLiteral("MAESTRO")), std::invalid_argument);
        // The undo must tell what this start made from what it found: the old database stays, the
        // new config folder goes.
        EXPECT_TRUE(QFileInfo::exists(databasePath()));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("config"))));
    }

    // The delivered file cannot be read: nothing is prepared or written.
    {
        // The failure comes from inspect(), which reads the delivered file, so apply() is not
        // reached.
        InstallationSetup start(configPath(), path(QStringLiteral("missing.ini")));
        EXPECT_THROW(start.inspect(), FormatError);
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("config"))));
    }
}

// One home passes through a chain of starts, each relying on the store the one before left. The
// second argument of apply() says whether a person gave the answer, and that decides whether a NO
// is remembered.
TEST_F(InstallationSetupTest, AsksTheMasterQuestionOnceAndRemembersANoUntilTheInstallationLinks)
{
    // The first start asks, with SÍ preselected; the person answers NO.
    InstallationSetup first = setup();
    first.inspect();
    EXPECT_TRUE(first.asksMasterQuestion());
    EXPECT_TRUE(first.masterPreselected());
    first.apply(QStringLiteral("CLIENT"), true);
    LocalDatabase::instance().setCurrentUser(std::nullopt);
    LocalDatabase::resetForTesting();

    // The next start, still fresh (not linked), does not ask again.
    InstallationSetup next = setup();
    // The configuration file exists and a NO is stored, so although the store is still fresh the
    // question is skipped. The empty mode in apply() keeps CLIENT.
    next.inspect();
    EXPECT_TRUE(next.isFresh());
    EXPECT_EQ(next.rememberedAnswer(), QStringLiteral("CLIENT"));
    EXPECT_FALSE(next.asksMasterQuestion());
    next.apply(QString());
    EXPECT_EQ(LocalDatabase::instance().readSetting(QStringLiteral("node_mode")),
              QStringLiteral("CLIENT"));
    LocalDatabase::resetForTesting();

    // A start that shows the dialog anyway (its configuration file is new)
    // asks again, with NO preselected; a SÍ then forgets the NO.
    QFile::remove(configPath());
    InstallationSetup again = setup();
    again.inspect();
    ASSERT_TRUE(again.createsConfiguration());
    // The remembered NO no longer suppresses the question when a new configuration is due, but it
    // still turns the preselection to NO.
    EXPECT_TRUE(again.asksMasterQuestion());
    EXPECT_FALSE(again.masterPreselected());
    again.apply(QStringLiteral("SERVER"), true);
    EXPECT_TRUE(LocalDatabase::instance().readSetting(InstallationSetup::rememberedAnswerKey())
                    .isEmpty());
    LocalDatabase::resetForTesting();
    InstallationSetup afterYes = setup();
    afterYes.inspect();
    // SERVER was written but nothing was served, so the store is still fresh; with no NO
    // remembered, the question returns with its first default.
    EXPECT_TRUE(afterYes.asksMasterQuestion());
    EXPECT_TRUE(afterYes.masterPreselected());
    LocalDatabase::resetForTesting();

    // A default mode that nobody answered (a headless start without
    // VEKARO_NODE_MODE) is not remembered.
    InstallationSetup headless = setup();
    headless.inspect();
    // The mode is the same CLIENT as in the first start, but passing false marks it as a default,
    // so the next start must still ask.
    headless.apply(QStringLiteral("CLIENT"), false);
    LocalDatabase::resetForTesting();
    InstallationSetup afterHeadless = setup();
    afterHeadless.inspect();
    EXPECT_TRUE(afterHeadless.asksMasterQuestion());

    // Linked: no longer fresh, never asked, whatever was remembered.
    InstallationSetup no = setup();
    no.inspect();
    no.apply(QStringLiteral("CLIENT"), true);
    // Linking after a remembered NO, then deleting the configuration file below, sets up both
    // earlier reasons at once. The link must win over them.
    LocalDatabase::instance().nodeSettings().configureClientServer(
        QStringLiteral("https://m/pilot-sync"), QStringLiteral("123456"));
    LocalDatabase::resetForTesting();
    QFile::remove(configPath());
    InstallationSetup linked = setup();
    linked.inspect();
    EXPECT_FALSE(linked.isFresh());
    EXPECT_FALSE(linked.asksMasterQuestion());
}

// The value is trimmed and put in upper case, and an unset or blank one becomes CLIENT. An unknown
// word is passed on as MAESTRO rather than replaced; apply() is the place that refuses it.
TEST_F(InstallationSetupTest, AHeadlessStartTakesTheModeFromTheEnvironment)
{
    const struct
    {
        const char *value; // nullptr: unset
        const char *mode;
    } cases[] = {{nullptr, "CLIENT"},
                 {"", "CLIENT"},
                 {" server ", "SERVER"},
                 {"CLIENT", "CLIENT"},
                 {"maestro", "MAESTRO"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Built for the unset case too, because its destructor then restores the variable whatever
        // the lines below do to it.
        ScopedEnv env("VEKARO_NODE_MODE", QString::fromUtf8(c.value ? c.value : ""));
        if (!c.value)
            qunsetenv("VEKARO_NODE_MODE");
        EXPECT_EQ(InstallationSetup::headlessNodeMode(), QString::fromUtf8(c.mode));
    }
}

} // namespace
