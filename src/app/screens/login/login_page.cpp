/*
 * Signs a user in against the local database, after an exchange with the server when this device
 * is not the server itself. A loading bar shows while initialize() loads companies and branches
 * and tries the remembered session; the form appears when that opens no page. Handlers change
 * members and call applyState(), which writes them to the widgets, while arrange() rebuilds the
 * wide or portrait surroundings around one lasting panel. The network steps are coroutines that
 * check after each wait that the page is still mounted. A successful sign-in ends in openFor(),
 * which replaces this page.
 */
#include "screens/login/login_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/organization/organization_store.h"
#include "platform/platform_services.h"
#include "screens/login/login_status_strip.h"
#include "screens/login/user_routing.h"
#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
#include "screens/store_commit_watch.h"
#include "services/session_service.h"
#include "sync/client/sync_contact.h"
#include "sync/sync_entry_points.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// The blue of the offline note's icon.
const QColor kNoteBlue(0x39, 0x77, 0xB7);

// Shown together with kDefaultBuild when the program reports no version of its own.
const QString kDefaultVersion = QStringLiteral("0.0.16");
const QString kCannotRemember = QStringLiteral(
    "ESTE EQUIPO NO PUEDE RECORDAR LA SESIÓN: NO TIENE UN ALMACÉN SEGURO DEL SISTEMA. "
    "AL VOLVER A ABRIR LA APP DEBERÁS INGRESAR DE NUEVO.");
const QString kDefaultBuild = QStringLiteral("2090");

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #3E5366; font-weight: 700; font-size: 12px;"));
    return label;
}

} // namespace

LoginPage::LoginPage(QWidget *parent)
    : QWidget(parent)
    , m_loadingView(new QWidget(this))
    , m_progress(new QProgressBar(m_loadingView))
    , m_settingsButton(new QToolButton(this))
    , m_panel(new QFrame(this))
{
    setObjectName(QStringLiteral("loginPage"));

    auto *loadingLayout = new QVBoxLayout(m_loadingView);
    m_progress->setObjectName(QStringLiteral("loadingIndicator"));
    // A range from 0 to 0 makes the bar show a busy animation, as the length of the start is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(160, 6);
    loadingLayout->addWidget(m_progress, 0, Qt::AlignCenter);

    m_settingsButton->setObjectName(QStringLiteral("serverSettingsButton"));
    m_settingsButton->setIcon(icons::icon(QStringLiteral("settings"), theme::primary));
    m_settingsButton->setIconSize(QSize(26, 26));
    m_settingsButton->setFixedSize(44, 44);
    m_settingsButton->setAutoRaise(true);
    // It floats in the top right corner over the page, which keeps clear of it.
    m_settingsButton->setProperty("overlay", true);
    connect(m_settingsButton, &QToolButton::clicked, this, &LoginPage::openServerSettings);

    // buildPanel() has to come first: applyState() writes to the panel's widgets without checking
    // that they exist.
    buildPanel();
    m_panel->hide();
    applyState();
    // The strip follows the store (a sync that sent or brought changes) and
    // what the exchanges learn of the master, without the page rebuilding.
    connect(&StoreCommitWatch::instance(), &StoreCommitWatch::changed, this,
            [this] { refreshStatusStrip(); });
    StoreCommitWatch::instance().listen();
    connect(&SyncContact::instance(), &SyncContact::changed, this, [this] {
        // Only a definite outcome changes what is known; in any other state m_serverReachable
        // keeps its last value.
        const SyncContact::State state = SyncContact::instance().state();
        if (state == SyncContact::State::Reached)
            m_serverReachable = true;
        else if (state == SyncContact::State::Unreachable)
            m_serverReachable = false;
        refreshStatusStrip();
    });

    // The loading indicator is drawn first; the page initialises after that frame.
    QTimer::singleShot(0, this, &LoginPage::initialize);
}

// Creates the form's widgets once and connects them; what depends on the situation, such as
// enabled states and the button's text, is left to applyState(). The panel is moved between
// arrangements and not rebuilt, so the pointers stored here stay valid.
void LoginPage::buildPanel()
{
    m_panel->setObjectName(QStringLiteral("loginPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("QFrame#loginPanel { background: #FFFEFA; border-radius: 28px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setBlurRadius(36);
    shadow->setOffset(0, 10);
    shadow->setColor(QColor(53, 111, 159, 40));
    m_panel->setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(26, 26, 26, 26);
    layout->setSpacing(10);

    layout->addWidget(fieldLabel(QStringLiteral("EMPRESA"), m_panel));
    m_companySelector = new QComboBox(m_panel);
    m_companySelector->setObjectName(QStringLiteral("companySelector"));
    m_companySelector->setPlaceholderText(QStringLiteral("SELECCIONE SU EMPRESA"));
    m_companySelector->setMaxVisibleItems(8); // about 320 px of list
    // The width comes from the ten characters asked for below and not from the longest entry, so a
    // long company name does not widen the panel.
    m_companySelector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_companySelector->setMinimumContentsLength(10);
    // activated reports only a choice made by the user, so refilling the list in applyState() does
    // not lead back to chooseCompany().
    connect(m_companySelector, &QComboBox::activated, this, &LoginPage::chooseCompany);
    layout->addWidget(m_companySelector);

    layout->addWidget(fieldLabel(QStringLiteral("SECCIONAL"), m_panel));
    m_branchSelector = new QComboBox(m_panel);
    m_branchSelector->setObjectName(QStringLiteral("branchSelector"));
    m_branchSelector->setPlaceholderText(QStringLiteral("SELECCIONE SU SECCIONAL"));
    m_branchSelector->setMaxVisibleItems(8);
    m_branchSelector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_branchSelector->setMinimumContentsLength(10);
    connect(m_branchSelector, &QComboBox::activated, this, &LoginPage::chooseBranch);
    layout->addWidget(m_branchSelector);

    layout->addWidget(fieldLabel(QStringLiteral("USUARIO"), m_panel));
    m_username = new UpperCaseLineEdit(m_panel);
    m_username->setObjectName(QStringLiteral("usernameField"));
    m_username->setPlaceholderText(QStringLiteral("INGRESE SU USUARIO"));
    layout->addWidget(m_username);

    layout->addWidget(fieldLabel(QStringLiteral("CONTRASEÑA"), m_panel));
    m_password = new QLineEdit(m_panel);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(QStringLiteral("INGRESE SU CONTRASEÑA"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    m_togglePassword = m_password->addAction(
        icons::icon(QStringLiteral("visibility"), theme::primary), QLineEdit::TrailingPosition);
    m_togglePassword->setObjectName(QStringLiteral("togglePasswordAction"));
    m_togglePassword->setToolTip(QStringLiteral("MOSTRAR CONTRASEÑA"));
    // Only the flag flips here; applyState() derives the echo mode, the icon and the tooltip from
    // it, so the three cannot disagree.
    connect(m_togglePassword, &QAction::triggered, this, [this] {
        m_obscurePassword = !m_obscurePassword;
        applyState();
    });
    layout->addWidget(m_password);
    connect(m_username, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    // login() returns a coroutine task that a signal has no use for, so the lambda drops it; the
    // coroutine still runs on after its waits.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { login(); });

    auto *rememberRow = new QWidget(m_panel);
    rememberRow->setObjectName(QStringLiteral("rememberDeviceRow"));
    auto *rememberLayout = new QVBoxLayout(rememberRow);
    rememberLayout->setContentsMargins(0, 4, 0, 4);
    rememberLayout->setSpacing(2);
    m_rememberCheck = new QCheckBox(QStringLiteral("RECORDAR DISPOSITIVO"), rememberRow);
    m_rememberCheck->setObjectName(QStringLiteral("rememberDeviceCheck"));
    m_rememberCheck->setStyleSheet(QStringLiteral("font-weight: 700;"));
    // Follows a click on the box as well as a tap on the hint below it, which toggles the box
    // through eventFilter().
    connect(m_rememberCheck, &QCheckBox::toggled, this, [this](bool checked) {
        m_rememberDevice = checked;
    });
    m_rememberHint = new QLabel(QStringLiteral("AL VOLVER A ABRIR LA APP ENTRARÁS DIRECTAMENTE A TU PANEL."),
                                rememberRow);
    m_rememberHint->setObjectName(QStringLiteral("rememberDeviceHint"));
    m_rememberHint->setProperty("role", QStringLiteral("muted"));
    m_rememberHint->setWordWrap(true);
    m_rememberHint->setContentsMargins(26, 0, 0, 0);
    // A QLabel emits no click, so the page watches the hint's mouse events itself.
    m_rememberHint->installEventFilter(this);
    m_rememberUnavailable = new QLabel(kCannotRemember, rememberRow);
    m_rememberUnavailable->setObjectName(QStringLiteral("rememberDeviceUnavailable"));
    m_rememberUnavailable->setProperty("role", QStringLiteral("error"));
    m_rememberUnavailable->setWordWrap(true);
    m_rememberUnavailable->setContentsMargins(26, 0, 0, 0);
    m_rememberUnavailable->hide();
    rememberLayout->addWidget(m_rememberCheck);
    rememberLayout->addWidget(m_rememberHint);
    rememberLayout->addWidget(m_rememberUnavailable);
    layout->addWidget(rememberRow);

    m_statusStrip = new LoginStatusStrip(m_panel);
    // While a sign-in runs, its own exchange decides m_serverReachable; a test started beside it
    // could overwrite that result.
    connect(m_statusStrip, &LoginStatusStrip::tapped, this, [this] {
        if (!m_signingIn)
            refreshConnectivity();
    });
    layout->addWidget(m_statusStrip);

    // Why the master cannot be reached when its certificate is the reason,
    // and what to do; the commands in it can be selected and copied.
    m_certificateHelpBox = new QScrollArea(m_panel);
    m_certificateHelpBox->setObjectName(QStringLiteral("serverCertificateHelpBox"));
    m_certificateHelpBox->setWidgetResizable(true);
    m_certificateHelpBox->setFrameShape(QFrame::NoFrame);
    m_certificateHelpBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_certificateHelpBox->setStyleSheet(QStringLiteral(
        "QScrollArea#serverCertificateHelpBox { background: #FFF6E5; border-radius: 12px; }"));
    // The viewport would otherwise paint its own background over the colour and the rounded
    // corners of the box.
    m_certificateHelpBox->viewport()->setAutoFillBackground(false);
    m_certificateHelp = new QLabel;
    m_certificateHelp->setObjectName(QStringLiteral("serverCertificateHelp"));
    m_certificateHelp->setWordWrap(true);
    m_certificateHelp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_certificateHelp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_certificateHelp->setStyleSheet(QStringLiteral(
        "color: #6B4200; background: transparent; padding: 8px 12px; font-weight: 600;"));
    m_certificateHelpBox->setWidget(m_certificateHelp);
    // Four lines of the advice show at once; the rest scrolls.
    m_certificateHelpBox->setFixedHeight(m_certificateHelp->fontMetrics().lineSpacing() * 4 + 16);
    m_certificateHelpBox->hide();
    layout->addWidget(m_certificateHelpBox);

    m_error = new QLabel(m_panel);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral(
        "color: #9B433E; background: #FFF0EF; border-radius: 12px; padding: 10px 12px; font-weight: 600;"));
    layout->addWidget(m_error);

    // Text and icon are set in applyState(), because both change while a sign-in runs.
    m_loginButton = new QPushButton(m_panel);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setProperty("variant", QStringLiteral("filled"));
    // 54 px in all: the theme's padding of 8 px above and below included.
    m_loginButton->setStyleSheet(
        QStringLiteral("QPushButton#loginButton { min-height: 38px; max-height: 38px; }"));
    connect(m_loginButton, &QPushButton::clicked, this, [this] { login(); });
    layout->addWidget(m_loginButton);

    m_recoverButton = new QPushButton(icons::icon(QStringLiteral("key"), theme::primary),
                                      QStringLiteral("RECUPERAR ACCESO"), m_panel);
    m_recoverButton->setObjectName(QStringLiteral("recoverAccessButton"));
    m_recoverButton->setProperty("variant", QStringLiteral("outlined"));
    connect(m_recoverButton, &QPushButton::clicked, this, &LoginPage::recoverAccess);
    layout->addWidget(m_recoverButton);

    m_offlineNote = new IconTextLabel(QString(), QString(), kNoteBlue, m_panel);
    m_offlineNote->setObjectName(QStringLiteral("offlineNote"));
    m_offlineNote->setWordWrap(true);
    m_offlineNote->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(m_offlineNote);
}

// "1.2.0" with "57" gives "VERSIÓN BETA 1.2.0 · COMPILACIÓN 57"; an empty build number drops the
// second part together with its separator.
QString LoginPage::versionLabelText(const QString &version, const QString &buildNumber)
{
    QString text = QStringLiteral("VERSIÓN BETA ") + version;
    if (!buildNumber.isEmpty())
        text += QStringLiteral(" · COMPILACIÓN ") + buildNumber;
    return text;
}

// Runs once, from the timer started in the constructor. It has two ends: the remembered user's
// place opens, or the form is revealed and the connectivity is asked for. Failures of the
// protected storage or of the database do not stop it; they lead to the form.
void LoginPage::initialize()
{
    // The program's version: "<version>+<build>" as the host sets it.
    const QString packageVersion = QCoreApplication::applicationVersion();
    if (packageVersion.isEmpty()) {
        m_version = kDefaultVersion;
        m_buildNumber = kDefaultBuild;
    } else {
        // The first plus sign divides the text: "1.4.0+57" gives the version "1.4.0" and the build
        // "57". Without a plus sign the whole text is the version and the build stays empty.
        const int plus = packageVersion.indexOf(QLatin1Char('+'));
        m_version = plus < 0 ? packageVersion : packageVersion.left(plus);
        m_buildNumber = plus < 0 ? QString() : packageVersion.mid(plus + 1);
    }

    reloadOrganizations();

    LocalDatabase &db = LocalDatabase::instance();
    std::optional<QString> rememberedId;
    try {
        // A preference that was never stored counts as yes.
        m_rememberDevice = SessionService::instance().rememberPreference().value_or(true);
        rememberedId = SessionService::instance().rememberedUserId();
        // Known once the storage has been asked: without the system's
        // protected storage the choice would last only until the app closes.
        m_cannotRemember = !platform::secureStorage().keepsEntriesAcrossStarts();
    } catch (const std::exception &) {
        // The protected storage did not answer: no automatic sign-in this time.
        m_rememberDevice = true;
        // The id may already have been read when the question about the storage throws, so it is
        // dropped here explicitly.
        rememberedId.reset();
        m_cannotRemember = true;
    }
    // A promise the computer cannot keep is not preselected; the red line
    // under the box says why.
    if (m_cannotRemember)
        m_rememberDevice = false;

    try {
        // The remembered user enters without a password only where the local data can serve: on
        // the server node, or on a device that is ready to work offline. Otherwise the stored id
        // is left alone and the form shows, so the session can still be used at a later start.
        if (rememberedId
            && (db.nodeSettings().isServerNode() || db.nodeSettings().offlineReady())) {
            if (std::optional<AppUser> user = db.auth().getActiveUserById(*rememberedId, true)) {
                syncEntry::instance().attempt();
                if (isMounted(this))
                    openFor(*user);
                // m_loading is still set at this point, so the form does not appear while the
                // user's place takes over.
                return;
            }
            // The id no longer leads to an active user, so it is forgotten and the box is
            // unticked. This has a try of its own: a storage that fails to forget neither shows an
            // error nor skips the unticking.
            try {
                SessionService::instance().disableRemembering();
            } catch (const std::exception &) {
            }
            m_rememberDevice = false;
        }
    } catch (const std::exception &error) {
        // The message waits in m_errorText until applyState() below shows it with the form.
        m_errorText = QString::fromUtf8(error.what());
    }

    if (!isMounted(this))
        return;
    // Cleared before applyState(), which reads it to show the panel and to build the first
    // arrangement.
    m_loading = false;
    applyState();
    refreshConnectivity();
}

// Reads the companies again, keeps the active ones and holds on to the current choice where it
// still exists. It runs at the start and again from the callback of the settings page, since a new
// link or download can change the list.
void LoginPage::reloadOrganizations()
{
    try {
        QList<Company> active;
        for (const Company &company : LocalDatabase::instance().organization().getCompanies()) {
            if (company.isActive)
                active.append(company);
        }
        m_companies = active;
        bool found = false;
        for (const Company &company : m_companies)
            found = found || company.id == m_companyId;
        // A chosen company that is gone or inactive takes its branch with it, as a branch has a
        // meaning only inside its company.
        if (!m_companyId.isEmpty() && !found) {
            m_companyId.clear();
            m_branchId.clear();
        }
        // A single active company is chosen for the user; with two or more the choice stays open.
        if (m_companyId.isEmpty() && m_companies.size() == 1)
            m_companyId = m_companies.first().id;
    } catch (const std::exception &) {
        // Lists and ids are cleared together, so that no id remains without an entry in its
        // selector.
        m_companies.clear();
        m_branches.clear();
        m_companyId.clear();
        m_branchId.clear();
    }
    // Needed after a failure too: without a company it just empties the branches, and its last
    // step redraws the page.
    reloadBranches();
}

// Expects m_companyId to be settled and fits the branches to it. Without a company, or when the
// read fails, the list is empty and the branch choice is cleared.
void LoginPage::reloadBranches()
{
    m_branches.clear();
    if (!m_companyId.isEmpty()) {
        try {
            for (const Branch &branch :
                 LocalDatabase::instance().organization().getBranches(m_companyId)) {
                if (branch.isActive)
                    m_branches.append(branch);
            }
        } catch (const std::exception &) {
            m_branches.clear();
        }
    }
    // The choice survives only if it is among the active branches of this company. If it is not, a
    // lone branch is chosen: of three branches with one active, that one is selected at once.
    bool found = false;
    for (const Branch &branch : m_branches)
        found = found || branch.id == m_branchId;
    if (!found)
        m_branchId.clear();
    if (m_branchId.isEmpty() && m_branches.size() == 1)
        m_branchId = m_branches.first().id;
    applyState();
}

// `index` is a position in m_companies, which works because applyState() adds one entry per
// company in the order of that list. Sorting or filtering the selector alone would pick the wrong
// company.
void LoginPage::chooseCompany(int index)
{
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    if (index < 0 || index >= m_companies.size())
        return;
    m_companyId = m_companies.at(index).id;
    // The old branch must not carry over to another company. Choosing the same company again drops
    // the branch as well, unless it is the only one.
    m_branchId.clear();
    reloadBranches();
}

void LoginPage::chooseBranch(int index)
{
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    // Entries match m_branches by position, as with the companies; an index of -1, no entry, is
    // ignored.
    if (index < 0 || index >= m_branches.size())
        return;
    m_branchId = m_branches.at(index).id;
    applyState();
}

// Asks for the internet and then for the server, and stores both results together at the end, so
// the strip does not show a new answer beside an old one. The page may be deleted during a wait,
// so it is held by a QPointer and checked before its members are written.
QCoro::Task<> LoginPage::refreshConnectivity()
{
    QPointer<LoginPage> self(this);
    SyncEntryPoints &sync = syncEntry::instance();
    bool internet = false;
    try {
        internet = co_await sync.hasInternetConnection();
    } catch (const std::exception &) {
        // When the question itself fails, nothing has been learned and the last known state stays.
        co_return;
    }
    if (!isMounted(self))
        co_return;
    // Has three values: reachable, unreachable, and empty for a device without a complete link,
    // where there is nothing to test.
    std::optional<bool> server;
    try {
        NodeSettingsStore node = LocalDatabase::instance().nodeSettings();
        if (node.isServerNode()) {
            // The server node needs no test, being the server itself.
            server = true;
        } else if (!node.configuredServerHost().isEmpty()
                   && !node.configuredServerPairingCode().isEmpty()) {
            server = co_await sync.testConnection(3000);
        }
    } catch (const std::exception &) {
        // A test that throws counts as unreachable, unlike the internet question above, which
        // keeps the old answer.
        server = false;
    }
    if (!isMounted(self))
        co_return;
    self->m_internetAvailable = internet;
    self->m_serverReachable = server;
    self->applyState();
}

// Checks the fields, the link, the password and the company in this order and leaves at the first
// refusal. Once m_signingIn is set, each way out has to clear it and call applyState(), or the
// form stays locked; only the exit for a page that is gone skips this.
QCoro::Task<> LoginPage::login()
{
    if (m_signingIn)
        co_return;
    QPointer<LoginPage> self(this);
    if (QWidget *focus = focusWidget())
        focus->clearFocus();

    // Spaces around the name are dropped, so a name of blanks counts as empty, while a password of
    // blanks does not.
    const QString username = m_username->text().trimmed();
    if (username.isEmpty() || m_password->text().isEmpty()) {
        m_errorText = QStringLiteral("INGRESA USUARIO Y CONTRASEÑA.");
        applyState();
        co_return;
    }
    m_signingIn = true;
    m_errorText.clear();
    // Tells the later steps that the password was checked without a fresh exchange: it selects the
    // error text and holds back the sync attempt at the end.
    m_offlineFallback = false;
    applyState();

    LocalDatabase &db = LocalDatabase::instance();
    std::optional<AppUser> user;
    try {
        NodeSettingsStore node = db.nodeSettings();
        if (node.isServerNode()) {
            node.confirmLocalSync();
            m_serverReachable = true;
        } else {
            const bool linked = !node.configuredServerHost().isEmpty()
                                && !node.configuredServerPairingCode().isEmpty();
            // Being linked takes both a host and a pairing code. Without the link, or before the
            // first download, the device has no complete copy to check a password against, so the
            // sign-in stops here and the message names the missing step.
            if (!linked || !node.offlineReady()) {
                m_signingIn = false;
                m_serverReachable = false;
                m_errorText = linked
                    ? QStringLiteral("COMPLETA LA PRIMERA DESCARGA DESDE CONFIGURACIÓN Y PULSA "
                                     "“VINCULAR Y DESCARGAR”.")
                    : QStringLiteral("VINCULA ESTE NAVEGADOR CON EL SERVIDOR PILOTO DESDE EL "
                                     "ENGRANAJE DE CONFIGURACIÓN.");
                applyState();
                co_return;
            }
            // The exchange comes before the password check, so that changes to users it brings
            // count at once. Its failure is no refusal: the sign-in goes on with the local copy.
            bool exchanged = false;
            try {
                exchanged = co_await syncEntry::instance().syncNow(6000, false);
            } catch (const std::exception &) {
                exchanged = false;
            }
            // The page may have been closed during the exchange. The test stands before the next
            // use of a member, and the coroutine then ends without signing anyone in.
            if (!isMounted(self))
                co_return;
            m_serverReachable = exchanged;
            m_offlineFallback = !exchanged;
        }

        // The password exactly as the field holds it now, never trimmed.
        user = db.auth().authenticate(username, m_password->text());
    } catch (const std::exception &error) {
        m_signingIn = false;
        m_errorText = QString::fromUtf8(error.what());
        applyState();
        co_return;
    }

    // One text covers a wrong name, a wrong password and an inactive user; after a failed exchange
    // it adds that the local copy was asked.
    if (!user) {
        m_signingIn = false;
        m_errorText = m_offlineFallback
            ? QStringLiteral("USUARIO O CONTRASEÑA INCORRECTOS EN LA COPIA LOCAL, O EL USUARIO ESTÁ INACTIVO.")
            : QStringLiteral("USUARIO O CONTRASEÑA INCORRECTOS, O EL USUARIO ESTÁ INACTIVO.");
        applyState();
        co_return;
    }

    // A super admin needs no company or branch. Anyone else must belong to exactly the chosen
    // pair: a user of company A and branch 1 is refused when A and branch 2 are selected.
    if (!user->isSuperAdmin()) {
        QString refusal;
        if (m_companyId.isEmpty() || m_branchId.isEmpty())
            refusal = QStringLiteral("SELECCIONA LA EMPRESA Y LA SECCIONAL A LA QUE PERTENECES.");
        else if (user->companyId != m_companyId || user->branchId != m_branchId)
            refusal = QStringLiteral("EL USUARIO NO PERTENECE A LA EMPRESA O SECCIONAL SELECCIONADA.");
        if (!refusal.isEmpty()) {
            // The password was already accepted, so the sign-in is ended again before the form
            // unlocks.
            db.auth().logout();
            m_signingIn = false;
            m_errorText = refusal;
            applyState();
            co_return;
        }
    }

    // Done once nothing can refuse the user any more, so a refused sign-in leaves the stored
    // session as it was. A failure here only shows a note.
    try {
        if (m_rememberDevice)
            SessionService::instance().remember(*user);
        else
            SessionService::instance().disableRemembering();
    } catch (const std::exception &) {
        SnackBar::show(this, QStringLiteral("NO SE PUDO GUARDAR LA PREFERENCIA DEL DISPOSITIVO."));
    }

    m_signingIn = false;
    applyState();
    // An exchange that has just failed is not tried again right away.
    if (!m_offlineFallback)
        syncEntry::instance().attempt();
    openFor(*user);
}

// Puts the user's place where this page was. Both callers do nothing with the page afterwards,
// because it may be removed by the replacement. Without a navigation stack no one would take over
// the new widget, so it is deleted.
void LoginPage::openFor(const AppUser &user)
{
    QWidget *place = placeForUser(user);
    if (NavigationStack *stack = NavigationStack::of(this))
        stack->replaceTop(place);
    else
        place->deleteLater();
}

void LoginPage::openServerSettings()
{
    if (QWidget *focus = focusWidget())
        focus->clearFocus();
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The callback can run long after this call, so it holds the page weakly and does nothing once
    // the page is gone. The settings can change the link as well as the downloaded companies,
    // hence the two refreshes.
    QPointer<LoginPage> self(this);
    stack->push(shellCommon::createSyncSettingsPage(), [self] {
        if (!isMounted(self))
            return;
        self->reloadOrganizations();
        self->refreshConnectivity();
    });
}

void LoginPage::recoverAccess()
{
    // A card over the window, as every dialog of the application.
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("recoverAccessDialog"));
    // open() returns at once and no pointer to the dialog is kept, so it has to delete itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("RECUPERAR ACCESO"));
    dialog->setContentWidth(360);
    QVBoxLayout *layout = dialog->contentLayout();
    auto *title = new QLabel(QStringLiteral("RECUPERAR ACCESO"), dialog->panel());
    title->setProperty("role", QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto *text = new QLabel(QStringLiteral("POR AHORA, EL RESTABLECIMIENTO DE CONTRASEÑA DEBE "
                                           "REALIZARLO UN ADMINISTRADOR DE TU SECCIONAL. EL "
                                           "ADMINISTRADOR PODRÁ RESTABLECER TU CONTRASEÑA TEMPORAL "
                                           "A TU NÚMERO DE CÉDULA."),
                            dialog->panel());
    text->setObjectName(QStringLiteral("recoverAccessText"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *ok = new QPushButton(QStringLiteral("ENTENDIDO"), dialog->panel());
    ok->setObjectName(QStringLiteral("recoverAccessOkButton"));
    ok->setProperty("variant", QStringLiteral("text"));
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    dialog->open();
}

// Gathers the strip's facts from the node settings, the last contact and the two connectivity
// members, and returns them so that applyState() need not read them again. It leaves the form
// alone: a commit in the store does not refill the selectors while the user is choosing.
LoginStatusFacts LoginPage::refreshStatusStrip()
{
    LocalDatabase &db = LocalDatabase::instance();
    LoginStatusFacts facts;
    facts.internetAvailable = m_internetAvailable;
    facts.serverReachable = m_serverReachable;
    // If a read throws, the facts gathered before it are kept and the others stay at their
    // defaults, so the strip is drawn in either case.
    try {
        NodeSettingsStore node = db.nodeSettings();
        facts.serverNode = node.isServerNode();
        facts.linked = !node.configuredServerHost().isEmpty()
                       && !node.configuredServerPairingCode().isEmpty();
        facts.offlineReady = node.offlineReady();
        facts.pendingCount = node.pendingWork().total();
        facts.lastContact = SyncContact::instance().lastReachedText(node.lastServerSeenAt());
    } catch (const std::exception &) {
    }
    // m_serverReachable can be empty, so this covers "not known yet" as well as "unreachable".
    // Once the server has answered, the certificate advice disappears.
    if (!facts.serverNode && m_serverReachable != true)
        facts.certificate = SyncContact::instance().certificateProblem();
    const QString advice = SyncContact::certificateAdvice(facts.certificate);
    if (m_certificateHelp->text() != advice)
        m_certificateHelp->setText(advice);
    m_certificateHelpBox->setVisible(!advice.isEmpty());
    m_settingsButton->setToolTip(facts.serverNode ? QStringLiteral("VER MODO SERVIDOR")
                                                  : QStringLiteral("CONFIGURAR SERVIDOR"));
    m_statusStrip->setCells(loginStatusCells(facts));
    m_statusStrip->setEnabled(!m_signingIn);
    return facts;
}

// Writes the members to the widgets and may run at any time after buildPanel(). Handlers change
// the members first and call this afterwards; a state set directly on one of these widgets lasts
// only until the next call.
void LoginPage::applyState()
{
    m_loadingView->setVisible(m_loading);
    // There is no content until arrange() has run for the first time.
    if (m_content)
        m_content->setVisible(!m_loading);
    m_panel->setVisible(!m_loading);
    m_settingsButton->setEnabled(!m_loading && !m_signingIn);

    const LoginStatusFacts facts = refreshStatusStrip();

    // The server node counts as ready too, since it works on its own data.
    if (facts.offlineReady || facts.serverNode) {
        m_offlineNote->setIcon(QStringLiteral("offline_bolt"), kNoteBlue);
        m_offlineNote->setText(QStringLiteral("MODO SIN CONEXIÓN DISPONIBLE: SI EL SERVIDOR NO ESTÁ "
                                              "ACCESIBLE PODRÁS SEGUIR TRABAJANDO CON LA COPIA LOCAL."));
    } else {
        m_offlineNote->setIcon(QStringLiteral("info"), kNoteBlue);
        m_offlineNote->setText(QStringLiteral("EL PRIMER INGRESO DEL DISPOSITIVO REQUIERE "
                                              "VINCULACIÓN CON EL SERVIDOR."));
    }

    // Selectors
    {
        // The list is emptied and refilled on each call, so its signals are blocked meanwhile.
        // With the companies A and B and the id of B chosen, the index becomes 1; with nothing
        // chosen it stays -1 and the placeholder shows.
        const QSignalBlocker blockCompanies(m_companySelector);
        m_companySelector->clear();
        int selected = -1;
        for (int i = 0; i < m_companies.size(); ++i) {
            m_companySelector->addItem(m_companies.at(i).name, m_companies.at(i).id);
            if (m_companies.at(i).id == m_companyId)
                selected = i;
        }
        m_companySelector->setCurrentIndex(selected);
    }
    {
        const QSignalBlocker blockBranches(m_branchSelector);
        m_branchSelector->clear();
        int selected = -1;
        for (int i = 0; i < m_branches.size(); ++i) {
            m_branchSelector->addItem(m_branches.at(i).name, m_branches.at(i).id);
            if (m_branches.at(i).id == m_branchId)
                selected = i;
        }
        m_branchSelector->setCurrentIndex(selected);
    }
    m_companySelector->setEnabled(!m_signingIn);
    m_branchSelector->setEnabled(!m_signingIn);

    m_password->setEchoMode(m_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    m_togglePassword->setIcon(icons::icon(m_obscurePassword ? QStringLiteral("visibility")
                                                            : QStringLiteral("visibility_off"),
                                          theme::primary));
    m_togglePassword->setToolTip(m_obscurePassword ? QStringLiteral("MOSTRAR CONTRASEÑA")
                                                   : QStringLiteral("OCULTAR CONTRASEÑA"));

    {
        // Without the blocker, toggled would fire and write the value straight back to
        // m_rememberDevice.
        const QSignalBlocker blockRemember(m_rememberCheck);
        m_rememberCheck->setChecked(m_rememberDevice);
    }
    m_rememberCheck->setEnabled(!m_signingIn);
    m_rememberHint->setEnabled(!m_signingIn);
    // The hint and the red line take turns: one promises the direct entry, the other says why this
    // computer cannot offer it.
    m_rememberHint->setVisible(!m_cannotRemember);
    m_rememberUnavailable->setVisible(m_cannotRemember);

    m_error->setText(m_errorText);
    m_error->setVisible(!m_errorText.isEmpty());

    m_loginButton->setEnabled(!m_signingIn);
    m_loginButton->setText(m_signingIn ? QStringLiteral("VERIFICANDO…") : QStringLiteral("INGRESAR"));
    m_loginButton->setIcon(icons::icon(m_signingIn ? QStringLiteral("sync")
                                                        : QStringLiteral("login"),
                                            Qt::white));
    m_recoverButton->setEnabled(!m_signingIn);

    // The first call after loading builds the arrangement; later ones return early unless the
    // window has changed its class.
    if (!m_loading)
        arrange();
    // The label belongs to the arrangement and is made anew with it, so it is looked up by name; a
    // stored pointer would dangle after a rebuild.
    if (QLabel *version = findChild<QLabel *>(QStringLiteral("versionLabel")))
        version->setText(versionLabelText(m_version, m_buildNumber));
}

bool LoginPage::eventFilter(QObject *watched, QEvent *event)
{
    // A tap on the remember row's second line flips the box too.
    if (watched == m_rememberHint && event->type() == QEvent::MouseButtonRelease
        && m_rememberCheck->isEnabled()) {
        // toggle() emits toggled, so m_rememberDevice follows as with a click on the box. While a
        // sign-in runs the box is disabled and the tap changes nothing.
        m_rememberCheck->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- Arrangement ---

QWidget *LoginPage::brandHeader(bool compact, bool centered)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("brandHeader"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const int markSize = compact ? 56 : 82;
    auto *mark = new QLabel(header);
    mark->setPixmap(icons::brandMark(markSize));
    mark->setFixedSize(markSize, markSize);
    const int wordHeight = compact ? 55 : 76;
    auto *word = new QLabel(header);
    // Requested at four times the shown height, 220 for the compact 55, and scaled down smoothly
    // below.
    QPixmap wordmark = icons::asset(QStringLiteral("wordmark.png"), wordHeight * 4);
    if (!wordmark.isNull()) {
        word->setPixmap(wordmark.scaledToHeight(wordHeight, Qt::SmoothTransformation));
    } else {
        // Without the picture the name is written as text at three fifths of the height: 33 px for
        // 55, and 45 px for 76 after integer division.
        word->setText(QStringLiteral("VEKARO"));
        word->setStyleSheet(QStringLiteral("color: %1; font-weight: 900; font-size: %2px; letter-spacing: 3px;")
                                .arg(theme::primary.name())
                                .arg(wordHeight * 3 / 5));
    }
    word->setFixedHeight(wordHeight);
    // With a stretch on both sides the mark and the word sit in the middle; with the right one
    // alone they stay at the left.
    if (centered)
        layout->addStretch(1);
    layout->addWidget(mark);
    layout->addWidget(word);
    layout->addStretch(1);
    return header;
}

QWidget *LoginPage::featureRow(bool compact)
{
    struct Feature
    {
        const char *asset;
        const char *icon;
        QString title;
        QString subtitle;
    };
    // Each entry names a picture and an icon; the icon is drawn when the picture cannot be loaded.
    const QList<Feature> features = {
        {"feature_group.png", "groups", QStringLiteral("CUADRILLAS"), QStringLiteral("EN CAMPO")},
        {"feature_tasks.png", "checklist", QStringLiteral("TAREAS"), QStringLiteral("Y CONTROL")},
        {"feature_docs.png", "description", QStringLiteral("DOCUMENTOS"),
         QStringLiteral("SIEMPRE AL DÍA")},
        {"feature_secure.png", "key", QStringLiteral("INFORMACIÓN"), QStringLiteral("SEGURA")},
    };
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("featureRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const int size = compact ? 38 : 48;
    for (const Feature &feature : features) {
        auto *tile = new QWidget(row);
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        tileLayout->setSpacing(4);
        auto *image = new QLabel(tile);
        QPixmap shipped = icons::asset(QString::fromLatin1(feature.asset), size);
        image->setPixmap(shipped.isNull() ? icons::pixmap(QString::fromLatin1(feature.icon), size, theme::secondary)
                                          : shipped);
        image->setAlignment(Qt::AlignCenter);
        auto *title = new QLabel(feature.title.toUpper(), tile);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1E2A35; font-size: 12px;"));
        auto *subtitle = new QLabel(feature.subtitle.toUpper(), tile);
        subtitle->setAlignment(Qt::AlignCenter);
        subtitle->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
        tileLayout->addWidget(image);
        tileLayout->addWidget(title);
        tileLayout->addWidget(subtitle);
        // Equal stretches give the tiles the same width whatever the length of their texts.
        layout->addWidget(tile, 1);
    }
    return row;
}

QLabel *LoginPage::versionLabel()
{
    auto *label = new QLabel(versionLabelText(m_version, m_buildNumber));
    // applyState() searches for this name to update the text, so the two must stay the same.
    label->setObjectName(QStringLiteral("versionLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
    return label;
}

// Rebuilds the surroundings of the panel when the window changes between wide and portrait or
// between phone and larger; otherwise it only adjusts the portrait gap. The panel moves along with
// its typed text, while the header, the features, the version and the scroll area are made anew.
// `force` rebuilds even when nothing changed.
void LoginPage::arrange(bool force)
{
    const QSize size = this->size();
    // The shorter side decides, so turning a device does not change the answer: 400 x 850 and 850
    // x 400 are both phones, and the second is wide as well. 700 x 650 is neither: it lies flat
    // but is narrower than 800, so it gets the portrait arrangement.
    const bool phone = qMin(size.width(), size.height()) < 600;
    const bool wide = size.width() > size.height() && size.width() >= 800;
    if (m_arranged && !force && wide == m_wide && phone == m_phone) {
        if (m_portraitGap) {
            // A phone gets 22 % of the height, held between 130 and 235: 800 px give 176, while
            // 500 px give 130 and not 110. Larger windows get a quarter, held between 190 and 300:
            // 1000 px give 250.
            const int available = size.height();
            const int gap = phone ? std::clamp(available * 22 / 100, 130, 235)
                                  : std::clamp(available / 4, 190, 300);
            m_portraitGap->setFixedHeight(gap);
        }
        return;
    }
    m_arranged = true;
    m_wide = wide;
    m_phone = phone;

    // The panel has to leave the old content before the delete, since a widget deletes its
    // children and the form would go with it. setParent() also hides the panel, which is why it is
    // shown again at the end.
    m_panel->setParent(this);
    delete m_content;
    // The gap was deleted with the old content. It stays null in the wide arrangement, and the
    // early return above relies on that.
    m_portraitGap = nullptr;
    m_content = new QWidget(this);
    m_content->setObjectName(wide ? QStringLiteral("wideArrangement")
                                  : QStringLiteral("portraitArrangement"));
    const int side = phone ? 16 : (wide ? 34 : 24);
    const int top = phone ? 18 : 24;

    if (wide) {
        auto *layout = new QHBoxLayout(m_content);
        // The panel's column keeps clear of the gear in the top right corner,
        // and its scroll bar with it.
        const int clearOfGear = m_settingsButton->width() + 20;
        // This comes to 64 px on the right: the gear is 44 wide and stands 12 from the edge, which
        // leaves 8 between it and the column.
        layout->setContentsMargins(side, 12, clearOfGear, 8);
        layout->setSpacing(26);
        auto *left = new QWidget(m_content);
        auto *leftLayout = new QVBoxLayout(left);
        leftLayout->setContentsMargins(0, 0, 0, 0);
        leftLayout->addWidget(brandHeader(false, false));
        leftLayout->addStretch(1);
        leftLayout->addWidget(featureRow(false));
        leftLayout->addWidget(versionLabel());
        // Stretches of 11 here and 9 for the panel's column divide the width 55 to 45, as far as
        // the minimum widths allow.
        layout->addWidget(left, 11);

        auto *scroll = new QScrollArea(m_content);
        scroll->setObjectName(QStringLiteral("panelScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        auto *holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(4, 4, 4, 4);
        // Together with the stretch at the end this centers the panel vertically while there is
        // room; in a low window both shrink to nothing and the area scrolls.
        holderLayout->addStretch(1);
        m_panel->setMaximumWidth(620);
        auto *centered = new QHBoxLayout;
        centered->addStretch(1);
        // The factor of 100 lets the panel fill the column up to its maximum; only the width
        // beyond that goes to the sides.
        centered->addWidget(m_panel, 100);
        centered->addStretch(1);
        holderLayout->addLayout(centered);
        holderLayout->addStretch(1);
        scroll->setWidget(holder);
        layout->addWidget(scroll, 9);
    } else {
        auto *outer = new QVBoxLayout(m_content);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea(m_content);
        scroll->setObjectName(QStringLiteral("panelScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->viewport()->setAutoFillBackground(false);
        auto *column = new QWidget;
        column->setAutoFillBackground(false);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(side, top, side, 12);
        layout->setSpacing(0);
        layout->addWidget(brandHeader(phone, true));
        m_portraitGap = new QWidget(column);
        // The same rule as in the early return above. If the two differed, the gap would jump at
        // the first resize after a rebuild.
        const int gap = phone ? std::clamp(size.height() * 22 / 100, 130, 235)
                              : std::clamp(size.height() / 4, 190, 300);
        m_portraitGap->setFixedHeight(gap);
        layout->addWidget(m_portraitGap);
        // The panel still carries the limit of its previous arrangement, so each branch sets the
        // maximum anew.
        m_panel->setMaximumWidth(phone ? 520 : 690);
        auto *centered = new QHBoxLayout;
        centered->addStretch(1);
        centered->addWidget(m_panel, 100);
        centered->addStretch(1);
        layout->addLayout(centered);
        layout->addSpacing(18);
        layout->addWidget(featureRow(phone));
        layout->addWidget(versionLabel());
        // Spare height collects below the version, so the gap alone decides how far down the panel
        // starts.
        layout->addStretch(1);
        scroll->setWidget(column);
        outer->addWidget(scroll);
    }
    // The minimum is set after the maximum and capped by it, so the two cannot contradict each
    // other.
    m_panel->setMinimumWidth(qMin(phone ? 280 : 380, m_panel->maximumWidth()));
    m_content->setGeometry(rect());
    // A child added to a page already on screen stays hidden until it is shown, so both need this
    // explicit step.
    m_content->setVisible(!m_loading);
    m_panel->setVisible(!m_loading);
    // The new content was created after the gear and would lie on top of it, taking its clicks.
    m_settingsButton->raise();
    // The background depends on m_wide, so it has to be painted again even if the size is the
    // same.
    update();
}

// The page itself has no layout, so its direct children are placed by hand: the loading view and
// the content cover it, and the gear stands 12 px from the top right corner. At a width of 1000
// its left edge is at 944.
void LoginPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_loadingView->setGeometry(rect());
    m_settingsButton->move(width() - m_settingsButton->width() - 12, 12);
    m_settingsButton->raise();
    if (!m_loading)
        arrange();
    // Comes after arrange(), which may have replaced the content, and which leaves the geometry
    // alone when it returns early.
    if (m_content)
        m_content->setGeometry(rect());
}

// Paints the gradient and one pale shape that follows the arrangement: a circle when wide, a band
// behind the upper part otherwise. The band is left out while loading.
void LoginPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(0xFB, 0xFD, 0xFF));
    gradient.setColorAt(1, QColor(0xEE, 0xF6, 0xFE));
    painter.fillRect(rect(), gradient);
    painter.setPen(Qt::NoPen);
    if (m_wide) {
        // The circle is cut by the left and bottom edges: at 1000 x 700 it is 720 across, starts
        // at x = -252 and y = 376, and so ends below the page.
        const qreal diameter = width() * 0.72;
        painter.setBrush(QColor(0xCF, 0xE3, 0xF6, 90));
        painter.drawEllipse(QRectF(-diameter * 0.35, height() - diameter * 0.45, diameter, diameter));
    } else if (!m_loading) {
        painter.setBrush(QColor(0xD8, 0xE9, 0xF8, 110));
        // The band begins 40 px outside the left edge and ends 40 px outside the right one, so it
        // runs across the whole page. At a height of 800 it starts at 64 and is 176 high.
        painter.drawRoundedRect(QRectF(-40, height() * 0.08, width() + 80, height() * 0.22), 60, 60);
    }
}
