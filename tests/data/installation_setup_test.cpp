/*
 * Runs the real scripts/installation-config as a separate process and checks the configuration
 * file it leaves. The script prints the file's path on standard output and, when it creates the
 * account, the password on standard error. The tests read both, load the file through
 * InstallationConfig and, in the first test, sign in to a reopened store with the printed
 * password. A temporary configuration folder keeps the runs away from the user's own files.
 */
#include "support/test_store.h"

#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/passwords.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

struct ScriptRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs scripts/installation-config without a terminal.
ScriptRun runInstallationScript(const QProcessEnvironment &env, const QStringList &args = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    // With the null device as input, a question from the script meets end of file at once instead
    // of waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VEKARO_SOURCE_DIR "/scripts/installation-config"), args);
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

class InstallationSetupTest : public StoreTest
{
protected:
    // Drops any file named in the caller's own environment, which would otherwise decide where the
    // script writes, and points the default location at the temporary folder.
    QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VEKARO_INSTALLATION_CONFIG"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        return env;
    }

    QTemporaryDir m_config;
};

TEST_F(InstallationSetupTest, FirstRunWritesOwnSaltAndDigestAndLaterRunsReuseThem)
{
    const ScriptRun first = runInstallationScript(environment());
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QString path = m_config.filePath(QStringLiteral("vekaro/installation.ini"));
    EXPECT_EQ(first.out.trimmed(), path);
    // Qt reports the owner's rights twice on Unix, as owner and as user, so this equals mode 0600:
    // nothing for group or others.
    EXPECT_EQ(QFileInfo(path).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The password is the text standing alone on a line indented by four spaces.
    const QRegularExpressionMatch printed =
        QRegularExpression(QStringLiteral("\\n    (\\S+)\\n")).match(first.err);
    ASSERT_TRUE(printed.hasMatch()) << first.err.toStdString();
    const QString password = printed.captured(1);
    EXPECT_GE(password.size(), 16);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(file.readAll()).contains(password));

    const InstallationConfig delivered =
        InstallationConfig::load(QStringLiteral(VEKARO_SOURCE_DIR "/data/installation.ini"));
    const InstallationConfig own = InstallationConfig::load(path);
    EXPECT_EQ(own.superAdminLogin, delivered.superAdminLogin);
    EXPECT_EQ(own.fallbackLinkCode, delivered.fallbackLinkCode);
    EXPECT_EQ(own.legacyTemporaryPassword, delivered.legacyTemporaryPassword);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(own.superAdminSalt).hasMatch());
    EXPECT_NE(own.superAdminSalt, delivered.superAdminSalt);
    // Recomputing the digest from the stored salt ties the printed password to the file.
    EXPECT_EQ(own.superAdminDigest, passwords::digest(own.superAdminSalt, password));

    // The store takes the new account at its next start.
    InstallationConfig::setCurrent(own);
    // Must come after setCurrent, so that the store opens with the new configuration in place.
    reopen();
    const std::optional<AppUser> admin = store().auth().authenticate(own.superAdminLogin, password);
    ASSERT_TRUE(admin.has_value());
    EXPECT_TRUE(admin->isSuperAdmin());
    // The login is unchanged, so this shows that the former password has been replaced.
    EXPECT_FALSE(store().auth().authenticate(own.superAdminLogin, kTestSuperAdminPassword));

    // A second run keeps the file and prints nothing secret.
    const ScriptRun second = runInstallationScript(environment());
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out.trimmed(), path);
    EXPECT_TRUE(second.err.isEmpty()) << second.err.toStdString();
    // An equal digest means that the password from the first run still holds.
    EXPECT_EQ(InstallationConfig::load(path).superAdminDigest, own.superAdminDigest);
}

TEST_F(InstallationSetupTest, NamedFileIsCreatedWhereAsked)
{
    // The subfolder does not exist yet, so the script has to create it.
    const QString named = m_config.filePath(QStringLiteral("otra/config.ini"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VEKARO_INSTALLATION_CONFIG"), named);
    const ScriptRun fromEnv = runInstallationScript(env);
    ASSERT_EQ(fromEnv.exitCode, 0) << fromEnv.err.toStdString();
    EXPECT_EQ(fromEnv.out.trimmed(), named);
    EXPECT_TRUE(QFileInfo::exists(named));
    EXPECT_FALSE(QFileInfo::exists(m_config.filePath(QStringLiteral("vekaro/installation.ini"))));

    const QString argument = m_config.filePath(QStringLiteral("arg.ini"));
    // The variable still names the other file, so this shows that an argument takes precedence.
    const ScriptRun fromArgument = runInstallationScript(env, {argument});
    ASSERT_EQ(fromArgument.exitCode, 0);
    EXPECT_EQ(fromArgument.out.trimmed(), argument);
    EXPECT_NE(InstallationConfig::load(argument).superAdminSalt,
              InstallationConfig::load(named).superAdminSalt);
}

} // namespace
