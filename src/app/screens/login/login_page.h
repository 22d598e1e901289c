#pragma once

#include "models/app_user.h"
#include "models/branch.h"
#include "models/company.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class IconTextLabel;
class LoginStatusStrip;
struct LoginStatusFacts;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class UpperCaseLineEdit;

// The first page: company and branch, user name and password, the remembered
// device, the node's connectivity and sync state. At start it signs the
// remembered user in; after a sign-in it opens the user's place.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool isSigningIn() const { return m_signingIn; }
    QString errorText() const { return m_errorText; }
    bool rememberDevice() const { return m_rememberDevice; }
    std::optional<bool> internetAvailable() const { return m_internetAvailable; }
    std::optional<bool> serverReachable() const { return m_serverReachable; }
    bool offlineFallback() const { return m_offlineFallback; }
    QString selectedCompanyId() const { return m_companyId; }
    QString selectedBranchId() const { return m_branchId; }
    bool isWideArrangement() const { return m_wide; }
    bool isPhoneArrangement() const { return m_phone; }

    // "VERSIÓN BETA <version>" and " · COMPILACIÓN <build>" when there is one.
    static QString versionLabelText(const QString &version, const QString &buildNumber);

    // The sign-in, as the "INGRESAR" button runs it.
    QCoro::Task<> login();
    // Re-reads the internet check and whether the master answers.
    QCoro::Task<> refreshConnectivity();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initialize();
    void reloadOrganizations();
    void reloadBranches();
    void openFor(const AppUser &user);
    void openServerSettings();
    void recoverAccess();
    void chooseCompany(int index);
    void chooseBranch(int index);
    // Shows the present state (the page's rebuild).
    void applyState();
    // Reads the node facts again into the status strip; returns them.
    LoginStatusFacts refreshStatusStrip();
    void arrange(bool force = false);
    QWidget *brandHeader(bool compact, bool centered);
    QWidget *featureRow(bool compact);
    QLabel *versionLabel();
    void buildPanel();

    // State
    bool m_loading = true;
    bool m_signingIn = false;
    bool m_rememberDevice = true;
    bool m_cannotRemember = false; // no protected storage on this device
    bool m_obscurePassword = true;
    std::optional<bool> m_internetAvailable;
    std::optional<bool> m_serverReachable;
    bool m_offlineFallback = false;
    QString m_errorText;
    QString m_version = QStringLiteral("...");
    QString m_buildNumber;
    QList<Company> m_companies;
    QList<Branch> m_branches;
    QString m_companyId;
    QString m_branchId;

    // Arrangement
    bool m_arranged = false;
    bool m_wide = false;
    bool m_phone = false;

    // Widgets
    QWidget *m_loadingView;
    QProgressBar *m_progress;
    QWidget *m_content = nullptr;
    QWidget *m_portraitGap = nullptr;
    QToolButton *m_settingsButton;
    QFrame *m_panel;
    QComboBox *m_companySelector;
    QComboBox *m_branchSelector;
    UpperCaseLineEdit *m_username;
    QLineEdit *m_password;
    QAction *m_togglePassword;
    QCheckBox *m_rememberCheck;
    QLabel *m_rememberHint;
    QLabel *m_rememberUnavailable;
    LoginStatusStrip *m_statusStrip;
    // The advice scrolls inside a box of a few lines, so that INGRESAR stays
    // in view below it.
    QScrollArea *m_certificateHelpBox;
    QLabel *m_certificateHelp;
    QLabel *m_error;
    QPushButton *m_loginButton;
    QPushButton *m_recoverButton;
    IconTextLabel *m_offlineNote;
};
