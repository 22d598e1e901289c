#pragma once

#include "data/installation_config.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the program does before its store opens: on the first start it makes
// this installation's configuration file (from the delivered one, with a new
// super-administrator password), and on a fresh installation it records
// whether this node is the master. A start that fails leaves no file or folder
// it made behind.
//
// inspect() only looks; apply() writes. Between them the caller asks the
// person (the first-start dialog) or reads the headless choice.
class InstallationSetup
{
public:
    // This process's paths: InstallationConfig::ownPath() and deliveredPath();
    // the store is LocalDatabase::databasePath().
    InstallationSetup();
    InstallationSetup(QString configPath, QString deliveredPath);

    // Looks at the configuration file and the store. When the file is missing,
    // reads the delivered one and prepares the new configuration with its
    // generated password (raises FormatError when the delivered file cannot be
    // read). Writes nothing.
    void inspect();

    // The configuration file is still to be made (inspect() prepared it).
    bool createsConfiguration() const { return m_newConfig.has_value(); }
    // The super administrator's login and the password generated for it
    // (empty when the file already existed).
    QString superAdminLogin() const;
    QString generatedPassword() const { return m_password; }
    // The master question is to be asked: no store yet, or one that was never
    // linked, never served and holds nothing beyond its seeds.
    bool isFresh() const { return m_fresh; }
    // The master question is put to the person: on a fresh installation that
    // has not answered NO yet. A NO is remembered in the store until the
    // installation links (then it is no longer fresh); only a start that shows
    // the dialog anyway (a new configuration file and its password) asks again.
    bool asksMasterQuestion() const;
    // The answer preselected when the question is asked: SÍ on a first
    // question, NO once this installation has answered NO.
    bool masterPreselected() const { return m_rememberedAnswer != QLatin1String("CLIENT"); }
    // "CLIENT" when the store remembers a NO, else empty.
    QString rememberedAnswer() const { return m_rememberedAnswer; }
    QString configPath() const { return m_configPath; }

    // Writes the prepared configuration, makes the file current, opens the
    // store and, when `nodeMode` is not empty, writes it through the store's
    // settings ("SERVER" or "CLIENT"; another value is refused with "Modo de
    // nodo no válido."). A store this call creates is left to its owner alone
    // (file 0600, its folder 0700). On any failure the store is closed, every file and
    // folder this start made is removed, and the failure is raised again.
    //
    // `answered`: the mode is the person's answer to the master question; a
    // NO ("CLIENT") is then remembered (setting master_question_answer) so
    // that the next start does not ask again, and a SÍ forgets it.
    void apply(const QString &nodeMode, bool answered = false);

    // The setting that remembers the master question's NO.
    static QString rememberedAnswerKey();

    // The master question's answer on a headless start: VEKARO_NODE_MODE
    // trimmed and in upper case; "CLIENT" when it is unset or blank.
    static QString headlessNodeMode();
    // Whether the store at `databasePath` counts as fresh (see isFresh()). A
    // file that cannot be read as a store is not fresh: it is left alone.
    static bool isFreshDatabase(const QString &databasePath);

private:
    void removeWhatWasMade(bool databaseExisted, const QStringList &madeFolders);

    QString m_configPath;
    QString m_deliveredPath;
    std::optional<InstallationConfig> m_newConfig;
    QString m_password;
    bool m_fresh = false;
    QString m_rememberedAnswer;
};
