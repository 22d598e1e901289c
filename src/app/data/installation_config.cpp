/*
 * Holds one process-wide configuration, read from the installation's own INI file on first use and
 * handed out as copies. A mutex guards both the stored values and the path they came from, because
 * several threads may read and replace them. The delivered file is never read by current(): its
 * values count only after a caller has loaded them, given them a new password with withNewPassword
 * and saved them to ownPath(). Adopted credentials go to disk first and into memory second.
 */
#include "data/installation_config.h"

#include "base/errors.h"
#include "data/passwords.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryFile>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {
// Empty until a configuration is loaded or set. As a local static it is built on first call,
// whatever the order of start-up. Hold slotMutex() while using the returned reference.
std::optional<InstallationConfig> &slot()
{
    static std::optional<InstallationConfig> config;
    return config;
}
// The file the configuration in force was read from, where adopted
// credentials are saved; empty for a configuration set by a test.
QString &slotPath()
{
    static QString path;
    return path;
}
// Guards slot() and slotPath() as a pair. It is not recursive, so a method holding it must not
// call current(), setCurrent() or reset().
QMutex &slotMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

QStringList InstallationConfig::searchPaths()
{
    return {ownPath()};
}

// A relative XDG_CONFIG_HOME is ignored: "conf" leads to ~/.config/vekaro/installation.ini, while
// "/srv/c" leads to /srv/c/vekaro/installation.ini. A relative VEKARO_INSTALLATION_CONFIG is
// accepted and resolved against the working directory.
QString InstallationConfig::ownPath()
{
    const QString fromEnv = qEnvironmentVariable("VEKARO_INSTALLATION_CONFIG");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("vekaro/installation.ini"));
}

QString InstallationConfig::deliveredPath()
{
    // applicationDirPath() needs an application object; without one the working directory stands
    // in.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("data/installation.ini"));
}

// The plain password exists only in the output argument. With a null pointer it is lost, as just
// its salt and digest stay in the result.
InstallationConfig InstallationConfig::withNewPassword(const InstallationConfig &delivered,
                                                       QString *password)
{
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString generated;
    // bounded() excludes its limit, so the index runs from 0 to 61 over the 62 characters. The
    // system generator is used because this is a credential.
    for (int i = 0; i < 16; ++i)
        generated.append(alphabet.at(int(QRandomGenerator::system()->bounded(alphabet.size()))));
    InstallationConfig config = delivered;
    config.superAdminSalt = passwords::newSalt();
    config.superAdminDigest = passwords::hash(config.superAdminSalt, generated);
    if (password)
        *password = generated;
    return config;
}

// The target is replaced only once the new content is fully written, so a failure before the
// rename leaves the old file intact.
void InstallationConfig::save(const QString &path) const
{
    const QFileInfo target(path);
    QDir folder = target.absoluteDir();
    const auto failed = [&path] {
        return std::runtime_error(
            QStringLiteral("No se pudo guardar la configuración de la instalación en %1.")
                .arg(path)
                .toStdString());
    };
    // Owner-only rights are set just on a folder made here; an existing one keeps its own.
    if (!folder.exists()) {
        if (!QDir().mkpath(folder.absolutePath()))
            throw failed();
        QFile::setPermissions(folder.absolutePath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The five values are filled in by a single arg() call, so a "%2" inside one of them is not
    // replaced in turn.
    const QString text = QStringLiteral("; Configuration of this installation, created on its "
                                        "first run.\n"
                                        "[super_admin]\n"
                                        "login=%1\n"
                                        "salt=%2\n"
                                        "digest=%3\n"
                                        "\n"
                                        "[sync]\n"
                                        "fallback_link_code=%4\n"
                                        "\n"
                                        "[legacy]\n"
                                        "temporary_password=%5\n")
                             .arg(superAdminLogin, superAdminSalt, superAdminDigest,
                                  fallbackLinkCode, legacyTemporaryPassword);
    // A temporary file is made readable by its owner only.
    QTemporaryFile file(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    // The temporary file lies beside the target because rename cannot move a file across file
    // systems.
    if (!file.open())
        throw failed();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw failed();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // POSIX rename replaces an existing file in one step (QFile::rename
    // refuses to overwrite).
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        throw failed();
    // Up to here a failure lets the destructor delete the temporary file. After the rename there
    // is nothing left under that name to delete.
    file.setAutoRemove(false);
}

InstallationConfig InstallationConfig::load(const QString &path)
{
    // QSettings reports no error for a missing file and just returns empty values, so absence is
    // tested first to give its own message.
    if (!QFileInfo(path).isFile())
        throw FormatError(QStringLiteral("No se encontró la configuración de la instalación (%1).")
                              .arg(QFileInfo(path).fileName()));
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw FormatError(QStringLiteral("La configuración de la instalación no se puede leer."));
    InstallationConfig config;
    config.superAdminLogin = ini.value(QStringLiteral("super_admin/login")).toString().trimmed();
    config.superAdminSalt = ini.value(QStringLiteral("super_admin/salt")).toString().trimmed();
    config.superAdminDigest = ini.value(QStringLiteral("super_admin/digest")).toString().trimmed();
    config.fallbackLinkCode = ini.value(QStringLiteral("sync/fallback_link_code")).toString().trimmed();
    config.legacyTemporaryPassword =
        ini.value(QStringLiteral("legacy/temporary_password")).toString().trimmed();
    // All five values are required. They are trimmed first, so one made only of spaces counts as
    // missing.
    if (config.superAdminLogin.isEmpty() || config.superAdminSalt.isEmpty()
        || config.superAdminDigest.isEmpty() || config.fallbackLinkCode.isEmpty()
        || config.legacyTemporaryPassword.isEmpty())
        throw FormatError(QStringLiteral("La configuración de la instalación está incompleta."));
    return config;
}

// The lock is held while loading, so threads arriving together cause one read. If load() throws,
// the slot stays empty and the next call tries again.
InstallationConfig InstallationConfig::current()
{
    QMutexLocker lock(&slotMutex());
    auto &config = slot();
    if (!config) {
        const QStringList paths = searchPaths();
        for (const QString &path : paths) {
            if (QFileInfo(path).isFile()) {
                config = load(path);
                slotPath() = path;
                break;
            }
        }
        if (!config)
            throw FormatError(QStringLiteral("No se encontró la configuración de la instalación."));
    }
    return *config;
}

void InstallationConfig::setCurrent(const InstallationConfig &config, const QString &path)
{
    // Values and path change under one lock, so a later adoption cannot save to the path of an
    // earlier configuration.
    QMutexLocker lock(&slotMutex());
    slot() = config;
    slotPath() = path;
}

// Makes the next current() search for the file and read it again.
void InstallationConfig::reset()
{
    QMutexLocker lock(&slotMutex());
    slot().reset();
    slotPath().clear();
}

// Returns true only when the credentials changed; empty input or the ones already in force give
// false.
bool InstallationConfig::adoptSuperAdmin(const QString &login, const QString &salt,
                                         const QString &digest)
{
    if (login.trimmed().isEmpty() || salt.isEmpty() || digest.isEmpty())
        return false;
    // current() takes the mutex itself, so it must be called before the lock below or the thread
    // would wait for itself.
    InstallationConfig config = current();
    if (config.superAdminLogin == login && config.superAdminSalt == salt &&
        config.superAdminDigest == digest)
        return false;
    config.superAdminLogin = login;
    config.superAdminSalt = salt;
    config.superAdminDigest = digest;
    QMutexLocker lock(&slotMutex());
    // Saving comes before the slot is changed: if it throws, the old credentials stay in force in
    // memory.
    if (!slotPath().isEmpty())
        config.save(slotPath());
    slot() = config;
    return true;
}
