#include "data/installation_config.h"

#include "data/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <optional>

namespace {
std::optional<InstallationConfig> &slot()
{
    static std::optional<InstallationConfig> config;
    return config;
}
} // namespace

QStringList InstallationConfig::searchPaths()
{
    QStringList paths;
    const QString fromEnv = qEnvironmentVariable("VEKARO_INSTALLATION_CONFIG");
    if (!fromEnv.isEmpty())
        return {fromEnv};
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        paths << QDir(dir).filePath(QStringLiteral("data/installation.ini"))
              << QDir(dir).filePath(QStringLiteral("installation.ini"));
    }
    return paths;
}

InstallationConfig InstallationConfig::load(const QString &path)
{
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
    if (config.superAdminLogin.isEmpty() || config.superAdminSalt.isEmpty()
        || config.superAdminDigest.isEmpty() || config.fallbackLinkCode.isEmpty()
        || config.legacyTemporaryPassword.isEmpty())
        throw FormatError(QStringLiteral("La configuración de la instalación está incompleta."));
    return config;
}

const InstallationConfig &InstallationConfig::current()
{
    auto &config = slot();
    if (!config) {
        const QStringList paths = searchPaths();
        for (const QString &path : paths) {
            if (QFileInfo(path).isFile()) {
                config = load(path);
                break;
            }
        }
        if (!config)
            throw FormatError(QStringLiteral("No se encontró la configuración de la instalación."));
    }
    return *config;
}

void InstallationConfig::setCurrent(const InstallationConfig &config)
{
    slot() = config;
}

void InstallationConfig::reset()
{
    slot().reset();
}
