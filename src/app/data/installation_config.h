#pragma once

#include <QString>

// The installation's own values: the built-in super administrator's login,
// password salt and digest, the fallback link code and the legacy temporary
// password. They are read from an INI file shipped beside the program
// (data/installation.ini) or from the file named by VEKARO_INSTALLATION_CONFIG,
// and never from literals in the code.
struct InstallationConfig
{
    QString superAdminLogin;
    QString superAdminSalt;
    QString superAdminDigest;
    QString fallbackLinkCode;
    QString legacyTemporaryPassword;

    // The configuration in force; loaded on first use. Raises FormatError with a
    // Spanish message when no file can be read.
    static const InstallationConfig &current();
    // Reads one file; raises FormatError when it is missing or incomplete.
    static InstallationConfig load(const QString &path);
    // Where current() looks, in order.
    static QStringList searchPaths();
    // Replaces the configuration in force (tests, or after the file changed).
    static void setCurrent(const InstallationConfig &config);
    static void reset();
};
