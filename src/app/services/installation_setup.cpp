/*
 * Prepares and carries out the first start of an installation: the configuration file, the store
 * and the remembered master answer. inspect() must run first, since it fills the prepared
 * configuration, the password and the fresh flag that the questions and apply() rely on. apply()
 * then writes in a fixed order (configuration, store, node mode, remembered answer) and undoes the
 * files and folders it made if a step throws. Freshness is judged from traces of use in the store,
 * not from the store's mere absence.
 */
#include "services/installation_setup.h"

#include "data/folder_paths.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace {

// Rows a person or a peer leaves behind: every write of a person is audited
// and queued, a served master logs its service in the history, a linked client
// its link and exchanges. The schema chain and its seeds write none of these.
// A link attempt that failed (a DOWNLOAD row with ERROR) linked nothing.
const char *const kUsedTables[] = {"audit_logs", "sync_queue", "companies"};
const char *const kUsedHistory =
    "SELECT EXISTS (SELECT 1 FROM sync_history WHERE direction = 'SERVER' OR status = 'OK')";
// A non-blank value under one of these keys is enough to make the store count as used.
const char *const kLinkSettings[] = {"server_host", "client_pairing_code", "client_device_key",
                                     "last_sync_at", "offline_linked_at"};

// The master question's NO remembered in a store ("" when none, or no store
// to read).
QString rememberedAnswerIn(const QString &databasePath)
{
    if (!QFileInfo(databasePath).isFile())
        return QString();
    try {
        Connection connection;
        connection.open(databasePath);
        if (!connection.tableExists(QStringLiteral("app_settings")))
            return QString();
        const QString answer =
            connection
                .scalar(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                        {InstallationSetup::rememberedAnswerKey()})
                .toString()
                .trimmed();
        // Any other stored text counts as no answer, including the empty text apply() writes to
        // forget a NO.
        return answer == QLatin1String("CLIENT") ? answer : QString();
    } catch (const std::exception &) {
        return QString();
    }
}

// A new store and its folder are readable by this user alone: the store holds
// the link code and the password digests. Files already there keep theirs.
void keepToOwner(const QString &databasePath)
{
    const QFileDevice::Permissions file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(databasePath + suffix))
            QFile::setPermissions(databasePath + suffix, file);
    // A folder also needs the execute bit to be entered, hence 0700 here against 0600 for the
    // files.
    QFile::setPermissions(QFileInfo(databasePath).absolutePath(), file | QFileDevice::ExeOwner);
}

} // namespace

InstallationSetup::InstallationSetup()
    : InstallationSetup(InstallationConfig::ownPath(), InstallationConfig::deliveredPath())
{}

InstallationSetup::InstallationSetup(QString configPath, QString deliveredPath)
    : m_configPath(std::move(configPath))
    , m_deliveredPath(std::move(deliveredPath))
{}

void InstallationSetup::inspect()
{
    // Cleared first so that a second inspect() does not keep a configuration or password prepared
    // by an earlier one.
    m_newConfig.reset();
    m_password.clear();
    if (!QFileInfo::exists(m_configPath))
        m_newConfig = InstallationConfig::withNewPassword(InstallationConfig::load(m_deliveredPath),
                                                          &m_password);
    m_fresh = isFreshDatabase(LocalDatabase::databasePath());
    // The answer is read only for a fresh store; on a used one it stays empty, which makes
    // masterPreselected() true.
    m_rememberedAnswer = m_fresh ? rememberedAnswerIn(LocalDatabase::databasePath()) : QString();
}

bool InstallationSetup::asksMasterQuestion() const
{
    // With a remembered NO the question returns only when a configuration file is also to be made;
    // a store that is not fresh does not raise it at all.
    return m_fresh && (m_rememberedAnswer.isEmpty() || createsConfiguration());
}

QString InstallationSetup::rememberedAnswerKey()
{
    return QStringLiteral("master_question_answer");
}

QString InstallationSetup::superAdminLogin() const
{
    return m_newConfig ? m_newConfig->superAdminLogin : QString();
}

void InstallationSetup::apply(const QString &nodeMode, bool answered)
{
    // Both facts are taken before anything is written: initialize() may create the store and its
    // folders, and the clean-up must be able to tell those from what was there already.
    const bool databaseExisted = QFileInfo::exists(LocalDatabase::databasePath());
    QStringList madeFolders = missingFolders(LocalDatabase::archiveDirectory());
    if (m_newConfig)
        madeFolders += missingFolders(QFileInfo(m_configPath).absolutePath());
    bool wroteConfig = false;
    LocalDatabase &db = LocalDatabase::instance();
    try {
        if (m_newConfig) {
            m_newConfig->save(m_configPath);
            wroteConfig = true;
        }
        // The file is read back even when it was just saved, so this run works with what is on
        // disk. It has to be current before the store is initialised, and `reset()` below undoes
        // it.
        InstallationConfig::setCurrent(InstallationConfig::load(m_configPath), m_configPath);
        db.initialize();
        if (!databaseExisted)
            keepToOwner(LocalDatabase::databasePath());
        if (!nodeMode.isEmpty())
            db.nodeSettings().setNodeMode(nodeMode);
        // Without `answered` the remembered value is left alone. With it, "CLIENT" is stored and
        // "SERVER" stores an empty text, which rememberedAnswerIn() reads as no answer.
        if (answered && !nodeMode.isEmpty())
            db.writeSetting(rememberedAnswerKey(),
                            nodeMode == QLatin1String("CLIENT") ? nodeMode : QString());
    } catch (...) {
        // A schema chain that stopped halfway leaves the connection open.
        if (db.isOpen())
            db.db().close();
        InstallationConfig::reset();
        // Set only after save() returned, and save() runs only when inspect() found no file, so a
        // configuration that was there before is not deleted.
        if (wroteConfig)
            QFile::remove(m_configPath);
        removeWhatWasMade(databaseExisted, madeFolders);
        throw;
    }
}

void InstallationSetup::removeWhatWasMade(bool databaseExisted, const QStringList &madeFolders)
{
    // A store that existed before this start is kept, whatever step failed.
    if (!databaseExisted) {
        const QString database = LocalDatabase::databasePath();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                      QStringLiteral("-journal")})
            QFile::remove(database + suffix);
    }
    // Innermost first; a folder that holds anything else stays.
    QStringList folders = madeFolders;
    // A nested folder has a longer path than its parent, so "/a/b/c" goes before "/a/b" and leaves
    // it empty for rmdir(), which removes empty folders only. A folder listed twice merely fails
    // the second time.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : folders)
        QDir().rmdir(folder);
}

QString InstallationSetup::headlessNodeMode()
{
    // The value is not checked here: " server " becomes "SERVER", and an unknown word is returned
    // as it stands.
    const QString mode = qEnvironmentVariable("VEKARO_NODE_MODE").trimmed().toUpper();
    return mode.isEmpty() ? QStringLiteral("CLIENT") : mode;
}

bool InstallationSetup::isFreshDatabase(const QString &databasePath)
{
    const QFileInfo file(databasePath);
    if (!file.exists())
        return true;
    // Something other than a file at that path, such as a folder, is not taken for a fresh store.
    if (!file.isFile())
        return false;
    try {
        Connection connection;
        connection.open(databasePath);
        // A table that does not exist yet is skipped, so a store with only part of its schema can
        // still be fresh. The name is put into the SQL text because a table name cannot be a bound
        // parameter; it comes from the fixed list above.
        for (const char *table : kUsedTables) {
            const QString name = QString::fromLatin1(table);
            if (connection.tableExists(name) &&
                connection.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(name))
                        .toLongLong() != 0)
                return false;
        }
        // Only rows that show a service or a success count here, so a history of failed link
        // attempts leaves the store fresh.
        if (connection.tableExists(QStringLiteral("sync_history")) &&
            connection.scalar(QString::fromLatin1(kUsedHistory)).toLongLong() != 0)
            return false;
        if (connection.tableExists(QStringLiteral("app_settings"))) {
            for (const char *key : kLinkSettings) {
                const QVariant value = connection.scalar(
                    QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                    {QString::fromLatin1(key)});
                if (!value.toString().trimmed().isEmpty())
                    return false;
            }
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
