/*
 * Drives the sign-in page through the whole application: each test prepares companies, users and
 * node settings in the store, starts the app, signs in or skips it, and then checks the page on
 * top of the stack, the current user and what the protected storage keeps. Settings and stored
 * entries are written before the start, as the page takes its first state from them. Starting anew
 * within a test means dropping the app, flushing events and calling startApp() again. The sync
 * side is scripted through m_sync, except where a real client checks a local HTTPS server. Two
 * groups test the status cells and the version label as plain functions.
 */
#include "screen_fixture.h"

#include "screens/login/change_password_page.h"
#include "screens/login/login_status_strip.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "screens/store_commit_watch.h"
#include "services/session_service.h"
#include "support/pending_chat.h"
#include "support/scripted_https_server.h"
#include "sync/client/sync_contact.h"
#include "sync/sync_entry_points_service.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <functional>
#include <stdexcept>

namespace {
const QString kSuperLogin = QStringLiteral("Qorvanel58");
// Holds "1" or "0", the state of the remember box. The entry under the next key holds the
// remembered user's id and is absent when nobody is remembered.
const QString kRememberKey = QStringLiteral("velq_remember_device");
const QString kUserKey = QStringLiteral("velq_remembered_user_id");
} // namespace

class LoginPageTest : public ScreenTest
{
};

// Covers the account that belongs to no company: it gets in with both selectors empty, where the
// refusal cases below show another user being turned away.
TEST_F(LoginPageTest, SuperAdministratorSignsInWithNothingSelectedAndIsRemembered)
{
    makeOrganisation();
    makeCompany(QStringLiteral("Beta")); // two companies: nothing preselected
    // Started after the rows are written, so the page finds both companies when it first fills its
    // lists.
    startApp();
    ASSERT_NE(loginPage(), nullptr);
    EXPECT_TRUE(loginPage()->selectedCompanyId().isEmpty());
    EXPECT_TRUE(loginPage()->rememberDevice()); // a new installation ticks the box

    signIn(kSuperLogin, kTestSuperAdminPassword);

    auto *shell = qobject_cast<SuperAdminShell *>(top());
    ASSERT_NE(shell, nullptr);
    // The shell takes the place of the sign-in page instead of being pushed over it, so there is
    // no form to go back to.
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(shell->destinationLabels(),
              QStringList({QStringLiteral("EMPRESAS"), QStringLiteral("TRAZABILIDAD"),
                           QStringLiteral("CONFIGURACIÓN")}));
    ASSERT_TRUE(store().currentUser().has_value());
    EXPECT_EQ(store().currentUser()->id, QStringLiteral("local-super-admin"));
    EXPECT_EQ(stored(kRememberKey), QStringLiteral("1"));
    EXPECT_EQ(stored(kUserKey), QStringLiteral("local-super-admin"));
}

TEST_F(LoginPageTest, OneActiveCompanyAndBranchArePreselectedAndInactiveOnesAreLeftOut)
{
    makeOrganisation();
    const QString closed = makeCompany(QStringLiteral("Cerrada"));
    // Closed by SQL, leaving ACME as the single active company; one active choice is what makes
    // the page select it unasked.
    sql().execute(QStringLiteral("UPDATE companies SET is_active = 0 WHERE id = ?"), {closed});
    const QString oldBranch = makeBranch(m_companyId, QStringLiteral("Sur"));
    sql().execute(QStringLiteral("UPDATE branches SET is_active = 0 WHERE id = ?"), {oldBranch});

    startApp();
    EXPECT_EQ(loginPage()->selectedCompanyId(), m_companyId);
    EXPECT_EQ(loginPage()->selectedBranchId(), m_branchId);
    auto *companies = child<QComboBox>(QStringLiteral("companySelector"));
    auto *branches = child<QComboBox>(QStringLiteral("branchSelector"));
    // A count of 1 shows both that the closed company is left out and that the list has no blank
    // entry at its head.
    EXPECT_EQ(companies->count(), 1);
    EXPECT_EQ(companies->currentText(), QStringLiteral("ACME"));
    EXPECT_EQ(branches->count(), 1);
}

// Every refusal of the sign-in, each with its message, and what it leaves.
struct RefusalCase
{
    const char *name;
    // "SERVER" for the master node, "CLIENT" for a laptop that signs in against its local copy.
    const char *nodeMode;
    // Whether the client has the master's address and code; offlineReady adds that its first
    // download is done. A client needs both before a password is looked at.
    bool linked;
    bool offlineReady;
    // What the scripted exchange reports; it matters to a client that is linked and ready.
    bool exchangeSucceeds;
    bool selectOrganisation;
    // Picks the branch the worker does not belong to. Has no effect in a row that selects no
    // organisation.
    bool otherBranch;
    const char *username;
    const char *password;
    // Compared in full, so a change of wording on the page has to be made here too.
    const char *message;
};

class LoginRefusalTest : public ScreenTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// Runs one row: sets the node up, starts the app, signs in and expects the form to stay with the
// row's message, no session opened and nobody remembered.
TEST_P(LoginRefusalTest, ShowsItsMessageAndSignsNobodyIn)
{
    const RefusalCase &c = GetParam();
    makeOrganisation();
    makeCompany(QStringLiteral("Beta")); // nothing preselected
    const QString otherBranch = makeBranch(m_companyId, QStringLiteral("Sur"));
    const QString role = makeRole(QStringLiteral("Técnico"), QStringLiteral("LEVEL_2A"));
    makeWorker(QStringLiteral("1001"), role);
    NodeSettingsStore node = store().nodeSettings();
    node.setNodeMode(QString::fromLatin1(c.nodeMode));
    if (c.linked)
        node.configureClientServer(QStringLiteral("https://maestro.example"), QStringLiteral("123456"));
    if (c.offlineReady)
        node.markDeviceLinkedForOffline();
    // Set before the start, so the scripted answer is in place for any exchange that follows.
    m_sync->syncNowResult = c.exchangeSucceeds;

    startApp();
    // Without this step the two active companies leave both selectors empty, which is the state
    // the NothingSelected row needs.
    if (c.selectOrganisation)
        chooseCompanyAndBranch(m_companyId, c.otherBranch ? otherBranch : m_branchId);
    signIn(QString::fromUtf8(c.username), QString::fromUtf8(c.password));

    ASSERT_NE(loginPage(), nullptr);
    EXPECT_EQ(loginPage()->errorText(), QString::fromUtf8(c.message));
    // Checks the label as well as the accessor, so the message is known to have reached the
    // screen's widget.
    EXPECT_EQ(child<QLabel>(QStringLiteral("errorLabel"))->text(), QString::fromUtf8(c.message));
    EXPECT_FALSE(store().currentUser().has_value());
    EXPECT_FALSE(stored(kUserKey).has_value());
    // The button must be usable again after a refusal, or the user could not try a second time.
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("loginButton"))->isEnabled());
}

// Each row is meant to fail for one reason, with the rest filled in correctly. In
// WrongPasswordAfterFailedExchange the exchange fails and the password is still checked, so the
// message speaks of the local copy.
INSTANTIATE_TEST_SUITE_P(
    Messages, LoginRefusalTest,
    ::testing::Values(
        RefusalCase{"EmptyPassword", "SERVER", false, false, true, true, false, "1001", "",
                    "INGRESA USUARIO Y CONTRASEÑA."},
        RefusalCase{"BlankUser", "SERVER", false, false, true, true, false, "   ", "1001",
                    "INGRESA USUARIO Y CONTRASEÑA."},
        RefusalCase{"WrongPasswordOnMaster", "SERVER", false, false, true, true, false, "1001",
                    "9999", "USUARIO O CONTRASEÑA INCORRECTOS, O EL USUARIO ESTÁ INACTIVO."},
        RefusalCase{"WrongPasswordAfterFailedExchange", "CLIENT", true, true, false, true, false,
                    "1001", "9999",
                    "USUARIO O CONTRASEÑA INCORRECTOS EN LA COPIA LOCAL, O EL USUARIO ESTÁ INACTIVO."},
        RefusalCase{"ClientNotLinked", "CLIENT", false, false, true, true, false, "1001", "1001",
                    "VINCULA ESTE NAVEGADOR CON EL SERVIDOR PILOTO DESDE EL ENGRANAJE DE CONFIGURACIÓN."},
        RefusalCase{"LinkedButNotDownloaded", "CLIENT", true, false, true, true, false, "1001", "1001",
                    "COMPLETA LA PRIMERA DESCARGA DESDE CONFIGURACIÓN Y PULSA “VINCULAR Y DESCARGAR”."},
        RefusalCase{"NothingSelected", "SERVER", false, false, true, false, false, "1001", "1001",
                    "SELECCIONA LA EMPRESA Y LA SECCIONAL A LA QUE PERTENECES."},
        RefusalCase{"OtherBranchSelected", "SERVER", false, false, true, true, true, "1001", "1001",
                    "EL USUARIO NO PERTENECE A LA EMPRESA O SECCIONAL SELECCIONADA."}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST_F(LoginPageTest, UserNameIsUpperCasedAndTrimmedWhilePasswordIsUsedExactly)
{
    makeOrganisation();
    const QString role = makeRole(QStringLiteral("Técnico"), QStringLiteral("LEVEL_2A"));
    const QString id = makeWorker(QStringLiteral("ab77"), role);
    asSuperAdmin();
    // The password is changed in the worker's own session; that session is closed again below so
    // that the start leads to the form.
    store().setCurrentUser(userById(id));
    store().auth().changePassword(QStringLiteral("  clave segura "), id);
    store().setCurrentUser(std::nullopt);

    startApp();
    // The same password without its outer spaces must be refused, which proves that sign-in does
    // not trim what was typed or what was stored.
    signIn(QStringLiteral("  ab77 "), QStringLiteral("clave segura"));
    ASSERT_NE(loginPage(), nullptr);
    // The field itself turns letters into capitals but keeps the spaces; those are dropped when
    // the name is used to sign in.
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("usernameField"))->text(), QStringLiteral("  AB77 "));
    EXPECT_EQ(loginPage()->errorText(),
              QStringLiteral("USUARIO O CONTRASEÑA INCORRECTOS, O EL USUARIO ESTÁ INACTIVO."));

    signIn(QStringLiteral("  ab77 "), QStringLiteral("  clave segura "));
    EXPECT_NE(qobject_cast<WorkerShell *>(top()), nullptr);
}

TEST_F(LoginPageTest, SignInOnTheMasterConfirmsPendingChangesFirst)
{
    makeOrganisation();
    // Changes still waiting, as a node that just became the master may hold.
    sql().exec(QStringLiteral("UPDATE sync_queue SET status = 'PENDING'"));
    // Marks the rows as well as the queue, since confirming has to clear both places.
    sql().exec(QStringLiteral("UPDATE companies SET sync_status = 'PENDING'"));
    // Without something pending at the start, the zero expected after the sign-in would prove
    // nothing.
    ASSERT_GT(store().nodeSettings().pendingSyncCount(), 0);
    startApp();
    signIn(kSuperLogin, kTestSuperAdminPassword);
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies WHERE sync_status = 'PENDING'")).toInt(), 0);
    // The master confirms its changes on its own: no exchange is asked for.
    EXPECT_EQ(m_sync->syncNowCalls, 0);
}

TEST_F(LoginPageTest, ClientAsksForOneMoreAttemptOnlyAfterASuccessfulExchange)
{
    // Two rounds in one test, so each has to undo what the other left: the app, the session, the
    // remembered user and the counters.
    for (const bool exchanged : {true, false}) {
        SCOPED_TRACE(exchanged);
        // The old app goes before the session is closed, so its pages are not there to react to
        // the sign-out.
        m_app.reset();
        flush();
        store().auth().logout();
        // logout() alone keeps the remembered user. Without this, the second round would start
        // signed in and have no form to fill.
        SessionService::instance().disableRemembering();
        m_sync->attempts = 0;
        m_sync->syncNowCalls = 0;
        store().nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
        store().nodeSettings().configureClientServer(QStringLiteral("https://maestro.example"),
                                                     QStringLiteral("123456"));
        store().nodeSettings().markDeviceLinkedForOffline();
        m_sync->syncNowResult = exchanged;
        startApp();
        // The start may ask for attempts of its own; the difference taken below counts those that
        // the sign-in added.
        const int attemptsAtStart = m_sync->attempts;
        signIn(kSuperLogin, kTestSuperAdminPassword);
        EXPECT_NE(qobject_cast<SuperAdminShell *>(top()), nullptr);
        // One exchange in either round. A failed one does not stop the sign-in, as the shell
        // expected above shows; it just brings no further attempt.
        EXPECT_EQ(m_sync->syncNowCalls, 1);
        EXPECT_EQ(m_sync->attempts - attemptsAtStart, exchanged ? 1 : 0);
    }
}

TEST_F(LoginPageTest, UncheckedRememberBoxForgetsAnyRememberedUser)
{
    // Written before the start, because without an entry a new installation ticks the box.
    platform::secureStorage().write(kRememberKey, QStringLiteral("0"));
    startApp();
    EXPECT_FALSE(loginPage()->rememberDevice());
    EXPECT_FALSE(child<QCheckBox>(QStringLiteral("rememberDeviceCheck"))->isChecked());
    // Ticked again and then cleared by a tap on the second line.
    child<QCheckBox>(QStringLiteral("rememberDeviceCheck"))->click();
    EXPECT_TRUE(loginPage()->rememberDevice());
    // The second line acts as part of the box, so a click on it has to flip the state like a click
    // on the box.
    QTest::mouseClick(child<QLabel>(QStringLiteral("rememberDeviceHint")), Qt::LeftButton);
    EXPECT_FALSE(loginPage()->rememberDevice());

    // Placed after the start, so it plays no part in it. The sign-in with the box cleared must
    // remove even an id that belongs to someone else.
    platform::secureStorage().write(kUserKey, QStringLiteral("someone-else"));
    signIn(kSuperLogin, kTestSuperAdminPassword);
    EXPECT_NE(qobject_cast<SuperAdminShell *>(top()), nullptr);
    EXPECT_EQ(stored(kRememberKey), QStringLiteral("0"));
    EXPECT_FALSE(stored(kUserKey).has_value());
}

// A storage that never answers, as a desktop without a keyring service.
class UnreachableSecureStorage : public SecureStorage
{
public:
    std::optional<QString> read(const QString &) override { throw std::runtime_error("sin llavero"); }
    void write(const QString &, const QString &) override { throw std::runtime_error("sin llavero"); }
    void remove(const QString &) override { throw std::runtime_error("sin llavero"); }
    // Says yes on purpose: the page cannot go by this answer alone and has to notice that the
    // calls themselves throw.
    bool keepsEntriesAcrossStarts() const override { return true; }
};

// Where nothing written to the protected storage outlives the process, the
// sign-in page says so under the box instead of promising the next start.
TEST_F(LoginPageTest, ADeviceWithoutProtectedStorageIsToldItCannotRememberTheSession)
{
    struct Case
    {
        const char *what;
        std::function<std::unique_ptr<SecureStorage>()> storage;
        // True where the page must show the notice in place of the hint and leave the box
        // unticked.
        bool cannotRemember;
    };
    const QList<Case> cases = {
        {"the system's storage", [] { return std::make_unique<InMemorySecureStorage>(true); },
         false},
        {"entries only in memory", [] { return std::make_unique<InMemorySecureStorage>(); }, true},
        {"a storage that does not answer", [] { return std::make_unique<UnreachableSecureStorage>(); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Registered before the start, so the page is built against this storage. It replaces the
        // one of the previous round.
        platform::registerSecureStorage(c.storage());
        startApp();
        ASSERT_NE(loginPage(), nullptr);
        auto *notice = child<QLabel>(QStringLiteral("rememberDeviceUnavailable"));
        ASSERT_NE(notice, nullptr);
        // isVisibleTo asks whether the notice would show if the page did, so the answer does not
        // depend on the window being on screen.
        EXPECT_EQ(notice->isVisibleTo(loginPage()), c.cannotRemember);
        // Left unticked where it cannot be kept.
        EXPECT_EQ(child<QCheckBox>(QStringLiteral("rememberDeviceCheck"))->isChecked(),
                  !c.cannotRemember);
        // The hint and the notice exclude each other: one promises the next start, the other says
        // it will ask again.
        EXPECT_EQ(child<QLabel>(QStringLiteral("rememberDeviceHint"))->isVisibleTo(loginPage()),
                  !c.cannotRemember);
        EXPECT_EQ(notice->text(),
                  QStringLiteral("ESTE EQUIPO NO PUEDE RECORDAR LA SESIÓN: NO TIENE UN ALMACÉN "
                                 "SEGURO DEL SISTEMA. AL VOLVER A ABRIR LA APP DEBERÁS INGRESAR "
                                 "DE NUEVO."));
    }
}

// Follows one device over three starts: signed in by hand, signed in from the stored id, and back
// to the form after signing out from the menu.
TEST_F(LoginPageTest, RememberedDeviceSignsInAtTheNextStartAndIsForgottenAtSignOut)
{
    makeOrganisation();
    const QString admin = makeSectionAdmin(QStringLiteral("5005"));
    startApp();
    signIn(QStringLiteral("5005"), QStringLiteral("5005"));
    ASSERT_NE(qobject_cast<AdminShell *>(top()), nullptr);
    EXPECT_EQ(stored(kUserKey), admin);

    // Next start: no password asked.
    m_app.reset();
    flush();
    // Ends the session in the store as the end of the process would. The entries in the protected
    // storage stay, and the next start signs in from them.
    store().auth().logout();
    startApp();
    auto *shell = qobject_cast<AdminShell *>(top());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(store().currentUser()->id, admin);

    // Sign-out: the stack holds only a new sign-in page, the device forgets.
    shell->findChild<QAction *>(QStringLiteral("menuLogout"))->trigger();
    // Waits because the new sign-in page need not be on the stack as soon as the action returns.
    ASSERT_TRUE(waitUntil([this] { return loginPage() != nullptr; }));
    EXPECT_EQ(depth(), 1);
    EXPECT_FALSE(store().currentUser().has_value());
    // Signing out from the menu also clears the remember choice, which is why the box is unticked
    // below although a new installation ticks it.
    EXPECT_EQ(stored(kRememberKey), QStringLiteral("0"));
    EXPECT_FALSE(stored(kUserKey).has_value());
    EXPECT_EQ(store().nodeSettings().backgroundChatUserId(), QString());
    // The box is read after loading has ended, when the page has taken over the stored choice.
    waitUntil([this] { return !loginPage()->isLoading(); });
    EXPECT_FALSE(child<QCheckBox>(QStringLiteral("rememberDeviceCheck"))->isChecked());

    // And the start after that shows the form.
    m_app.reset();
    flush();
    startApp();
    EXPECT_NE(loginPage(), nullptr);
}

TEST_F(LoginPageTest, RememberedUserIsNotSignedInOnAClientThatIsNotOfflineReady)
{
    makeOrganisation();
    const QString admin = makeSectionAdmin(QStringLiteral("5005"));
    // Stores the user without any sign-in, as if an earlier start had done it.
    SessionService::instance().remember(userById(admin));
    // A client that was not marked as ready for offline use: the stored user is neither signed in
    // nor forgotten, as the checks below show.
    store().nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    startApp();
    ASSERT_NE(loginPage(), nullptr);
    EXPECT_FALSE(loginPage()->isLoading());
    EXPECT_EQ(stored(kUserKey), admin); // kept for later
    EXPECT_FALSE(store().currentUser().has_value());
}

TEST_F(LoginPageTest, RememberedUserWhoWasRetiredIsForgotten)
{
    makeOrganisation();
    const QString role = makeRole(QStringLiteral("Técnico"), QStringLiteral("LEVEL_2A"));
    const QString worker = makeWorker(QStringLiteral("1001"), role);
    SessionService::instance().remember(userById(worker));
    // Retired after being remembered, so the start finds an id that no longer may sign in. Unlike
    // the client that is not ready, this case clears the entry.
    sql().execute(QStringLiteral("UPDATE users SET employment_status = 'RETIRED' WHERE id = ?"), {worker});
    startApp();
    ASSERT_NE(loginPage(), nullptr);
    EXPECT_EQ(stored(kRememberKey), QStringLiteral("0"));
    EXPECT_FALSE(stored(kUserKey).has_value());
    EXPECT_FALSE(child<QCheckBox>(QStringLiteral("rememberDeviceCheck"))->isChecked());
}

TEST_F(LoginPageTest, RememberedUserWhoMustStillChangeThePasswordGetsThePasswordPage)
{
    makeOrganisation();
    // The second argument makes an administrator who still has to change the password. Remembering
    // such a user must not skip that step.
    const QString admin = makeSectionAdmin(QStringLiteral("5005"), true);
    SessionService::instance().remember(userById(admin));
    startApp();
    EXPECT_NE(qobject_cast<ChangePasswordPage *>(top()), nullptr);
}

TEST_F(LoginPageTest, PasswordEyeRecoverDialogAndSettingsButton)
{
    startApp();
    auto *password = child<QLineEdit>(QStringLiteral("passwordField"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // One trigger turns the dots into plain text, so the field's echo mode is compared before and
    // after.
    loginPage()->findChild<QAction *>(QStringLiteral("togglePasswordAction"))->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    QTest::mouseClick(child<QPushButton>(QStringLiteral("recoverAccessButton")), Qt::LeftButton);
    auto *dialog = loginPage()->window()->findChild<QDialog *>(QStringLiteral("recoverAccessDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("recoverAccessText"))
                    ->text().startsWith(QStringLiteral("POR AHORA, EL RESTABLECIMIENTO")));
    dialog->findChild<QPushButton *>(QStringLiteral("recoverAccessOkButton"))->click();
    // Gives the closed dialog the chance to be deleted; the search after it expects no such object
    // at all, not one that is merely hidden.
    flush();
    EXPECT_EQ(loginPage()->window()->findChild<QDialog *>(QStringLiteral("recoverAccessDialog")), nullptr);

    auto *settings = child<QToolButton>(QStringLiteral("serverSettingsButton"));
    EXPECT_EQ(settings->toolTip(), QStringLiteral("VER MODO SERVIDOR"));
    // Kept in a variable because the settings page will be on top next. The same object must be
    // there after the return, not a rebuilt page.
    LoginPage *login = loginPage();
    settings->click();
    EXPECT_EQ(depth(), 2);
    EXPECT_NE(top(), login);
    m_app->navigation()->pop();
    EXPECT_EQ(top(), login);
}

TEST_F(LoginPageTest, WideArrangementFromEightHundredPixelsInLandscape)
{
    struct Case
    {
        QSize size;
        bool wide;
        bool phone;
    };
    // 800 and 799 pixels differ by one and fall on either side of the limit, both in landscape.
    // The phone arrangement is a separate matter: 820x500 is wide and phone at once, and both
    // phone rows have a shorter side of 500 against 700 in the others.
    for (const Case &c : {Case{{800, 700}, true, false}, Case{{799, 700}, false, false},
                          Case{{820, 500}, true, true}, Case{{500, 900}, false, true}}) {
        // A new app for each size, so the arrangement comes from the starting size and not from a
        // resize.
        m_app.reset();
        flush();
        startApp(c.size);
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
        EXPECT_EQ(loginPage()->isWideArrangement(), c.wide);
        EXPECT_EQ(loginPage()->isPhoneArrangement(), c.phone);
    }
}

TEST_F(LoginPageTest, StatusStripFollowsTheNodeAndTheChecks)
{
    startApp(QSize(1600, 1000));
    auto *strip = child<LoginStatusStrip>(QStringLiteral("statusStrip"));
    ASSERT_NE(strip, nullptr);
    // Until the internet check has answered, the first cell reads "VERIFICANDO…".
    waitUntil([this] { return loginPage()->internetAvailable().has_value(); });
    ASSERT_EQ(strip->cells().size(), 3);
    EXPECT_EQ(strip->cells().at(0).value, QStringLiteral("EN LÍNEA"));
    EXPECT_EQ(strip->cells().at(1).value, QStringLiteral("SERVIDOR LOCAL ACTIVO"));
    EXPECT_EQ(strip->cells().at(2).value, QStringLiteral("SIN PENDIENTES"));
    EXPECT_TRUE(strip->isSideBySide());

    // Chat messages not yet with the master are pending too, and the strip
    // follows the store without the page being rebuilt.
    pending_chat::add(sql(), 2);
    // Runs the commit check by hand, so the test need not wait for its turn. The two messages
    // added above are what the cell counts.
    StoreCommitWatch::instance().check();
    EXPECT_EQ(strip->cells().at(2).value, QStringLiteral("2 PENDIENTES"));
    sql().execute(QStringLiteral("UPDATE chat_messages SET sync_status = 'CONFIRMED'"));
    StoreCommitWatch::instance().check();
    EXPECT_EQ(strip->cells().at(2).value, QStringLiteral("SIN PENDIENTES"));

    m_app.reset();
    flush();
    // At 420 pixels the cells no longer fit next to each other; at 1600 above they do.
    startApp(QSize(420, 900));
    EXPECT_FALSE(child<LoginStatusStrip>(QStringLiteral("statusStrip"))->isSideBySide());
}

// Needs no app or store: the cells are worked out from a LoginStatusFacts value alone, so each
// rule can be tried by setting a few fields.
TEST(LoginStatusCells, ValuesAndColoursFollowTheFirstMatchingRule)
{
    struct Case
    {
        LoginStatusFacts facts;
        QString internet;
        QString server;
        QString sync;
    };
    LoginStatusFacts fresh; // a new client: nothing checked, not linked
    // Being the master comes before reachability: with serverReachable false the server cell still
    // reads "SERVIDOR LOCAL ACTIVO". One pending change also tests the singular, "1 PENDIENTE".
    LoginStatusFacts master;
    master.serverNode = true;
    master.serverReachable = false;
    master.internetAvailable = false;
    master.pendingCount = 1;
    // serverReachable is left unset here, and the server cell reads "NO DISPONIBLE" just as for a
    // failed check without a known contact.
    LoginStatusFacts linked;
    linked.linked = true;
    linked.offlineReady = true;
    linked.internetAvailable = true;
    linked.pendingCount = 2;
    LoginStatusFacts reached = linked;
    reached.serverReachable = true;
    reached.pendingCount = 0;
    // Linked but not ready for offline use: the text about the link hides the count of 3, while
    // colour and icon still follow the pending changes.
    LoginStatusFacts pendingLink;
    pendingLink.linked = true;
    pendingLink.pendingCount = 3;
    LoginStatusFacts lost = linked; // the check found no master; it last answered at a known time
    lost.serverReachable = false;
    lost.lastContact = QStringLiteral("07/03/2026 09:05");
    // Copied from lost, so the time of the last contact is still set. The certificate's message
    // takes its place in the cell and the time is not shown.
    LoginStatusFacts untrusted = lost; // the check failed on the master's certificate
    untrusted.certificate = SyncCertificateProblem::Untrusted;
    LoginStatusFacts expired = lost;
    expired.certificate = SyncCertificateProblem::Invalid;

    for (const Case &c : {
             Case{fresh, QStringLiteral("VERIFICANDO…"), QStringLiteral("SIN CONFIGURAR"),
                  QStringLiteral("VINCULACIÓN PENDIENTE")},
             Case{master, QStringLiteral("SIN CONEXIÓN"), QStringLiteral("SERVIDOR LOCAL ACTIVO"),
                  QStringLiteral("1 PENDIENTE")},
             Case{linked, QStringLiteral("EN LÍNEA"), QStringLiteral("NO DISPONIBLE"),
                  QStringLiteral("2 PENDIENTES")},
             Case{reached, QStringLiteral("EN LÍNEA"), QStringLiteral("CONECTADO"),
                  QStringLiteral("SIN PENDIENTES")},
             Case{pendingLink, QStringLiteral("VERIFICANDO…"), QStringLiteral("NO DISPONIBLE"),
                  QStringLiteral("VINCULACIÓN PENDIENTE")},
             Case{lost, QStringLiteral("EN LÍNEA"),
                  QStringLiteral("NO DISPONIBLE · ÚLTIMO CONTACTO 07/03/2026 09:05"),
                  QStringLiteral("2 PENDIENTES")},
             Case{untrusted, QStringLiteral("EN LÍNEA"), QStringLiteral("CERTIFICADO NO CONFIABLE"),
                  QStringLiteral("2 PENDIENTES")},
             Case{expired, QStringLiteral("EN LÍNEA"),
                  QStringLiteral("CERTIFICADO VENCIDO O NO VÁLIDO"),
                  QStringLiteral("2 PENDIENTES")},
         }) {
        const QList<LoginStatusCell> cells = loginStatusCells(c.facts);
        // An assertion that stops the test, as the reads by index below need all three cells.
        // Their order is internet, server, sync.
        ASSERT_EQ(cells.size(), 3);
        EXPECT_EQ(cells.at(0).value, c.internet);
        EXPECT_EQ(cells.at(1).value, c.server);
        EXPECT_EQ(cells.at(2).value, c.sync);
    }
    // Colours: green online, blue on the master, amber with pending changes
    // even while the text reads "VINCULACIÓN PENDIENTE".
    EXPECT_EQ(loginStatusCells(linked).at(0).color, QColor(0x2E, 0x7D, 0x32));
    EXPECT_EQ(loginStatusCells(master).at(1).color, QColor(0x35, 0x6F, 0x9F));
    // The 3 pending changes decide the colour here, although the count itself does not appear in
    // the text.
    EXPECT_EQ(loginStatusCells(pendingLink).at(2).color, QColor(0x8A, 0x53, 0x00));
    EXPECT_EQ(loginStatusCells(pendingLink).at(2).icon, QStringLiteral("sync"));
    EXPECT_EQ(loginStatusCells(fresh).at(1).icon, QStringLiteral("lan"));
}

// The number and its separator go together: with an empty build the label ends right after the
// version.
TEST(LoginVersionLabel, BuildNumberIsLeftOutWhenEmpty)
{
    EXPECT_EQ(LoginPage::versionLabelText(QStringLiteral("0.0.16"), QStringLiteral("2090")),
              QStringLiteral("VERSIÓN BETA 0.0.16 · COMPILACIÓN 2090"));
    EXPECT_EQ(LoginPage::versionLabelText(QStringLiteral("0.0.16"), QString()),
              QStringLiteral("VERSIÓN BETA 0.0.16"));
}

TEST_F(LoginPageTest, ReturningFromServerSettingsRereadsListsAndConnectivity)
{
    makeOrganisation();
    // A second active company, so that closing the first one later leaves exactly one to be
    // preselected.
    const QString second = makeCompany(QStringLiteral("Beta"));
    startApp();
    chooseCompanyAndBranch(m_companyId, m_branchId);
    ASSERT_EQ(loginPage()->selectedBranchId(), m_branchId);
    // Lets the first check finish, so that the change to false seen later comes from the return to
    // the page.
    waitUntil([this] { return loginPage()->internetAvailable().has_value(); });
    EXPECT_EQ(loginPage()->internetAvailable(), true);

    // While the settings page is open the company is closed and the network goes.
    LoginPage *login = loginPage();
    child<QToolButton>(QStringLiteral("serverSettingsButton"))->click();
    ASSERT_EQ(depth(), 2);
    // Written straight to the store behind the open settings page: the sign-in page can learn of
    // it only by reading its lists again.
    sql().execute(QStringLiteral("UPDATE companies SET is_active = 0 WHERE id = ?"), {m_companyId});
    m_sync->internet = false;
    m_app->navigation()->pop();
    ASSERT_EQ(top(), login);
    // The value is an optional: while it is empty it equals neither true nor false, so the wait
    // does not end before a check has answered.
    waitUntil([login] { return login->internetAvailable() == false; });

    EXPECT_EQ(login->selectedCompanyId(), second); // the only active company left
    // The branch chosen earlier belonged to the closed company and must not stay selected under
    // the other one.
    EXPECT_TRUE(login->selectedBranchId().isEmpty());
    EXPECT_EQ(login->internetAvailable(), false);
    auto *strip = child<LoginStatusStrip>(QStringLiteral("statusStrip"));
    EXPECT_EQ(strip->cells().at(0).value, QStringLiteral("SIN CONEXIÓN"));

    // A tap on the strip checks again.
    m_sync->internet = true;
    // The click starts the check; its answer comes later, hence the wait before the cell is read.
    QTest::mouseClick(strip, Qt::LeftButton);
    waitUntil([login] { return login->internetAvailable() == true; });
    EXPECT_EQ(strip->cells().at(0).value, QStringLiteral("EN LÍNEA"));
}

TEST_F(LoginPageTest, SignInButtonIsFiftyFourPixelsHighWithTheApplicationTheme)
{
    // Applied before the start, because the button's height depends on the theme. It is set on the
    // one QApplication of the process.
    theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    startApp();
    auto *button = child<QPushButton>(QStringLiteral("loginButton"));
    EXPECT_EQ(button->height(), 54);
    EXPECT_EQ(button->text(), QStringLiteral("INGRESAR"));
}

// At the usual desktop size the whole panel shows without scrolling, and the
// gear never covers the panel's column.
TEST_F(LoginPageTest, PanelFitsAt1280x720AndTheGearStaysClear)
{
    theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    makeOrganisation();
    startApp(QSize(1280, 720));
    // Gives the layout time to settle, as positions and the scroll range are read once below,
    // without waiting for a condition.
    QTest::qWait(300);
    auto *scroll = child<QScrollArea>(QStringLiteral("panelScroll"));
    auto *gear = child<QToolButton>(QStringLiteral("serverSettingsButton"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(gear, nullptr);
    // A maximum of 0 means that the content is no taller than the view.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    // Both rectangles are turned into the page's coordinates, since positions taken from different
    // parents could not be compared.
    const QRect column(scroll->mapTo(loginPage(), QPoint(0, 0)), scroll->size());
    const QRect gearArea(gear->mapTo(loginPage(), QPoint(0, 0)), gear->size());
    EXPECT_FALSE(column.intersects(gearArea));
}

// At 1280x720 a laptop whose master's certificate it cannot use shows the
// advice and still INGRESAR, whole, without scrolling the page: the longest
// advice scrolls inside its own box.
TEST_F(LoginPageTest, TheCertificateAdviceLeavesSignInInViewAt1280x720)
{
    theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    makeOrganisation();
    NodeSettingsStore node = store().nodeSettings();
    node.setNodeMode(QStringLiteral("CLIENT"));
    node.configureClientServer(QStringLiteral("https://maestro:8443/pilot-sync"),
                               QStringLiteral("123456"));
    node.markDeviceLinkedForOffline();
    // The scripted check fails as well, so a check made by the page does not report the master as
    // found.
    m_sync->connection = false;
    SyncResult untrusted{false, QStringLiteral("EL CERTIFICADO NO ES DE CONFIANZA.")};
    untrusted.unreachable = true;
    untrusted.certificate = SyncCertificateProblem::Untrusted;
    // The contact state is shared by the whole process: it is cleared first so that nothing from
    // an earlier test shows, then given the failed check before the page is built.
    SyncContact::instance().reset();
    SyncContact::instance().noteCheck(untrusted);
    startApp(QSize(1280, 720));
    auto *help = child<QLabel>(QStringLiteral("serverCertificateHelp"));
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(waitUntil([help] { return help->isVisible(); }));
    flush();
    EXPECT_TRUE(help->text().contains(QStringLiteral("update-ca-certificates")));

    auto *scroll = child<QScrollArea>(QStringLiteral("panelScroll"));
    auto *button = child<QPushButton>(QStringLiteral("loginButton"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(button, nullptr);
    // Measured against the visible part of the scroll area and not against its content, so a
    // button that has to be scrolled to does not pass.
    const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << shown.y() << "+" << shown.height() << " in " << scroll->viewport()->height();
    // The whole advice is there to read by scrolling its box.
    auto *box = child<QScrollArea>(QStringLiteral("serverCertificateHelpBox"));
    ASSERT_NE(box, nullptr);
    // The label's height at the box's width is what the whole advice needs. A box lower than that,
    // with a scroll range above 0, keeps the advice from pushing the button out of view.
    EXPECT_LT(box->height(), help->heightForWidth(box->viewport()->width()));
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    // Leaves no certificate problem behind for the tests that follow in the same process.
    SyncContact::instance().reset();
}

// A company and a branch whose names are longer than their fields end in an
// ellipsis at every size; the open list shows the whole name.
TEST_F(LoginPageTest, LongCompanyAndBranchNamesEndInAnEllipsis)
{
    theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    const QString company =
        QStringLiteral("EMPRESA DE ENERGÍA ELÉCTRICA, ACUEDUCTO, ALCANTARILLADO Y "
                       "TELECOMUNICACIONES DEL ORIENTE S.A.S. E.S.P.");
    const QString branch = QStringLiteral("SECCIONAL VEREDAS DEL ALTO MAGDALENA MEDIO, BAJO CAUCA "
                                          "ANTIOQUEÑO Y NORDESTE DE ANTIOQUIA");
    // These take the place of makeOrganisation(): the one active company and its one branch are
    // preselected, so both long names appear without a choice being made.
    m_companyId = makeCompany(company);
    m_branchId = makeBranch(m_companyId, branch);
    startApp(QSize(1920, 1080));
    for (const QSize size : {QSize(1920, 1080), QSize(1366, 768), QSize(520, 900)}) {
        // The same app is resized, so the fields have to shorten their text anew each time.
        m_app->resize(size);
        auto *companies = child<QComboBox>(QStringLiteral("companySelector"));
        auto *branches = child<QComboBox>(QStringLiteral("branchSelector"));
        ASSERT_NE(companies, nullptr);
        ASSERT_NE(branches, nullptr);
        // Waits until each field holds its name and is narrower than that name drawn in its font.
        // Without that, a text drawn whole would be right and the check for an ellipsis would mean
        // nothing.
        ASSERT_TRUE(waitUntil([&] {
            return companies->currentText() == company && branches->currentText() == branch &&
                   companies->width() < companies->fontMetrics().horizontalAdvance(company) &&
                   branches->width() < branches->fontMetrics().horizontalAdvance(branch);
        })) << size.width();
        flush();
        EXPECT_TRUE(drawsElided(companies)) << size.width();
        EXPECT_TRUE(drawsElided(branches)) << size.width();
    }
    auto *companies = child<QComboBox>(QStringLiteral("companySelector"));
    companies->showPopup();
    ASSERT_TRUE(waitUntil([companies] { return companies->view()->isVisible(); }));
    // The list must be at least as wide as its widest entry asks for, even though the field below
    // it is narrower.
    EXPECT_GE(companies->view()->viewport()->width(), companies->view()->sizeHintForColumn(0));
    companies->hidePopup();
}

// The sign-in check asks the real sync client; the rest of the sync side
// stays scripted.
class CheckingSyncEntryPoints : public ScriptedSyncEntryPoints
{
public:
    using ScriptedSyncEntryPoints::ScriptedSyncEntryPoints;
    // Replaces this one call; everything else still comes from the script shared with the fixture.
    QCoro::Task<bool> testConnection(int timeoutMs) override
    {
        co_return co_await m_real.testConnection(timeoutMs);
    }

private:
    // A member and not a local, so it is still there while the awaited check is suspended.
    SyncEntryPointsService m_real;
};

// A laptop whose master shows a certificate this computer does not trust, or
// one that does not name the address the laptop uses, says so on its sign-in
// page with what to do, not only "NO DISPONIBLE"; once a check goes through
// the advice goes.
TEST_F(LoginPageTest, AMastersCertificateTheLaptopCannotUseIsExplainedOnTheSignInPage)
{
    // Holds the certificate's files and is deleted with them when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString error;
    const std::optional<TestCertificate> certificate =
        makeTestCertificate(folder.path(), QStringLiteral("maestro"), false, &error);
    // Without a certificate there is nothing to test, so the test is skipped with the reason
    // instead of failing.
    if (!certificate)
        GTEST_SKIP() << error.toStdString();
    ScriptedHttpsServer master;
    // A good answer, so that the master itself gives no cause for refusal and the certificate is
    // what decides both rows.
    master.handler = [](const ScriptedRequest &) {
        return ScriptedResponse::json(R"({"ok":true,"deviceName":"MAESTRO"})");
    };
    ASSERT_TRUE(master.start(*certificate));
    // Registered before any app of this test starts, so the page's first check already goes
    // through the real client.
    syncEntry::registerEntryPoints(std::make_unique<CheckingSyncEntryPoints>(m_sync));

    // Both rows lead to the same server and differ in the host of the address. Under localhost the
    // certificate is self-signed and also names another host, and the page reports the wrong name.
    struct Case
    {
        QString address;
        QString value;
        QString advice;
    };
    // The certificate names 127.0.0.1 only and is signed by itself.
    for (const Case &c : {Case{master.address(), QStringLiteral("CERTIFICADO NO CONFIABLE"),
                               QStringLiteral("update-ca-certificates")},
                          Case{QStringLiteral("https://localhost:%1/pilot-sync").arg(master.port()),
                               QStringLiteral("EL CERTIFICADO NO CORRESPONDE A LA DIRECCIÓN"),
                               QStringLiteral("--name")}}) {
        SCOPED_TRACE(c.address.toStdString());
        // Forgets the problem noted in the previous round, so that each row shows its own.
        SyncContact::instance().reset();
        NodeSettingsStore node = store().nodeSettings();
        node.setNodeMode(QStringLiteral("CLIENT"));
        node.configureClientServer(c.address, QStringLiteral("123456"));
        node.markDeviceLinkedForOffline();
        // The new address is stored before the app is started again, and the new page checks that
        // one.
        m_app.reset();
        flush();
        startApp(QSize(1600, 1000));
        // Waits for the check to answer; an empty value means that none has finished yet.
        ASSERT_TRUE(waitUntil([this] { return loginPage()->serverReachable().has_value(); }));
        EXPECT_EQ(loginPage()->serverReachable(), false);
        auto *strip = child<LoginStatusStrip>(QStringLiteral("statusStrip"));
        EXPECT_EQ(strip->cells().at(1).value, c.value);
        auto *help = child<QLabel>(QStringLiteral("serverCertificateHelp"));
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_TRUE(help->text().contains(c.advice)) << help->text().toStdString();
    }

    // A check that goes through clears the advice.
    SyncContact::instance().noteCheck(SyncResult{true, QStringLiteral("SERVIDOR ENCONTRADO.")});
    // Read right after the note, without a new start or a wait: the page follows the shared
    // contact state.
    EXPECT_FALSE(child<QLabel>(QStringLiteral("serverCertificateHelp"))->isVisible());
    // The page's own last check still failed, so the cell falls back to the general text. Only its
    // beginning is compared, because a time of last contact may follow it.
    EXPECT_TRUE(child<LoginStatusStrip>(QStringLiteral("statusStrip"))
                    ->cells()
                    .at(1)
                    .value.startsWith(QStringLiteral("NO DISPONIBLE")));
    SyncContact::instance().reset();
}
