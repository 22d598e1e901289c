#pragma once

#include <QString>

// The installation's own values: the built-in super administrator's login,
// password salt and digest, the fallback link code and the legacy temporary
// password. They are read from this installation's own INI file (the one
// VEKARO_INSTALLATION_CONFIG names, else the user's
// ${XDG_CONFIG_HOME:-~/.config}/vekaro/installation.ini), never from literals in
// the code. The first start makes that file from the one delivered beside the
// program (data/installation.ini) with a new super-administrator password.
struct InstallationConfig
{
    QString superAdminLogin;
    QString superAdminSalt;
    QString superAdminDigest;
    QString fallbackLinkCode;
    QString legacyTemporaryPassword;

    // The configuration in force; loaded on first use. Raises FormatError with a
    // Spanish message when no file can be read. A copy: the sync threads may
    // adopt new credentials while the window reads them.
    static InstallationConfig current();
    // Reads one file; raises FormatError when it is missing or incomplete.
    static InstallationConfig load(const QString &path);
    // Where current() looks, in order.
    static QStringList searchPaths();
    // This installation's own file: VEKARO_INSTALLATION_CONFIG, else
    // ${XDG_CONFIG_HOME:-~/.config}/vekaro/installation.ini.
    static QString ownPath();
    // The file delivered beside the program: <program folder>/data/installation.ini.
    static QString deliveredPath();

    // The delivered values with a new super-administrator password: a random
    // text of 16 letters and digits, kept only as a new salt and its digest.
    // The password itself is returned in `password`.
    static InstallationConfig withNewPassword(const InstallationConfig &delivered,
                                              QString *password);
    // Writes the file (the folder made when missing, readable by the owner
    // only) through a temporary file renamed over it. Raises
    // std::runtime_error with a Spanish message when it cannot be written.
    void save(const QString &path) const;
    // Replaces the configuration in force (tests, or after the file changed).
    // With a path, later changes of the super administrator's credentials are
    // saved to that file; without one they stay in memory (tests).
    static void setCurrent(const InstallationConfig &config, const QString &path = QString());
    static void reset();

    // Takes the super administrator's login, salt and digest of the master
    // this installation is linked to: they are kept in this installation's own
    // file (when it has one) and become the ones in force. Nothing changes
    // when they are already those. Raises std::runtime_error with a Spanish
    // message when the file cannot be written.
    static bool adoptSuperAdmin(const QString &login, const QString &salt, const QString &digest);

};
