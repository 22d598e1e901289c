/*
 * Runs the administrator's shell: it works out the user's destinations, shows the page of the
 * selected one and keeps the app bar, the navigation and the chat badge in step with it.
 * Selections and changes reported by pages both end in rebuild(), which looks the user up again,
 * settles width and selection, remakes the frame if its contents differ and then hands over to
 * showPage(). A revision number, raised by changed(), is how some pages learn that data has
 * changed; others are given an updating function. Apart from this, a timer polls once a second for
 * commits and unread messages without rebuilding anything.
 */
#include "screens/worker/worker_profile_page.h"
#include "screens/shell/admin_shell.h"

#include "screens/announcements/admin_announcements_page.h"
#include "screens/chat/worker_chat_page.h"
#include "screens/crews/crews_page.h"
#include "screens/hse/hse_home_pages.h"
#include "screens/organization/audit_page.h"
#include "screens/organization/roles_page.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/shell/admin_home.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "screens/shell/shell_common.h"
#include "screens/chat/unread_chat_watch.h"
#include "screens/warehouse/warehouse_role_pages.h"
#include "screens/workforce/admin_configuration_page.h"
#include "screens/workforce/workers_page.h"
#include "screens/workorders/admin_maintenance_page.h"
#include "services/device_orientation_policy.h"
#include "widgets/clamped_text.h"
#include "widgets/navigation_drawer.h"
#include "widgets/navigation_rail.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

using namespace shellCommon;

AdminShell::AdminShell(const AppUser &user, QWidget *parent)
    : ShellBase(parent)
    , m_user(user)
    , m_shownUser(user)
    , m_poll(new QTimer(this))
    , m_unread(new UnreadChatWatch(user.id, this))
{
    setObjectName(QStringLiteral("adminShell"));
    // A new count changes the badge in place; the shell stays as it is.
    connect(m_unread, &UnreadChatWatch::countChanged, this, [this](int count) {
        // Kept for rebuild(), which puts the number into the navigation entries; without it a
        // remade navigation would lose the badge.
        m_lastUnread = count;
        setNavigationBadge(kChatIndex, count);
    });
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &AdminShell::poll);
    m_poll->start();
    // Queued so that the drawer ends its own handling of the click first: select() closes it and
    // may give it new destinations.
    connect(m_drawer, &NavigationDrawer::destinationSelected, this, &AdminShell::select,
            Qt::QueuedConnection);
    // INICIO stays while the other destinations show: making it again at
    // every return would stop the window longer than a person lets pass.
    keepPageWhenLeft(QStringLiteral("home"));
}

// Gives 1 for a wide window and 0 for a narrow one, by the same test that sets m_wide in
// rebuild(); the two have to agree.
int AdminShell::sizeClass() const
{
    return prefersDesktopShellForSize(QSizeF(size())) ? 1 : 0;
}

void AdminShell::select(int index)
{
    m_drawer->closeDrawer();
    // m_labels is the list of the last rebuild. A queued choice can arrive after the list has
    // become shorter, and is then ignored with the drawer closed.
    if (index < 0 || index >= m_labels.size())
        return;
    m_selected = index;
    // Runs for the destination already selected too, so choosing it again brings its page up to
    // date.
    rebuild();
}

// The callback handed to the pages that change data. The new revision alters the identity of chat,
// workers, roles and profile and the token of the audit page; select() does not raise it, so
// merely moving about leaves these as they were. rebuild() has run by the time the calling page
// gets control back.
void AdminShell::changed()
{
    ++m_revision;
    rebuild();
}

void AdminShell::logout()
{
    // Stopped first, so that no further tick looks up the user once signing out has begun.
    m_poll->stop();
    signOut(this, true);
}

void AdminShell::poll()
{
    // m_polledAtWrites is left alone while the shell is hidden, so the first tick after it shows
    // again catches up on the commits made meanwhile.
    if (!isVisible())
        return;
    // Nothing committed since the last poll: the user is the one shown.
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    if (writes != m_polledAtWrites) {
        m_polledAtWrites = writes;
        // Only m_shownUser and the chat watch follow the change here; the app bar and the page get
        // the new user at the next rebuild(). The lookup starts from m_user, the user the shell
        // was made with.
        m_shownUser = resolveShellUser(m_user);
        m_unread->setUserId(m_shownUser.id);
    }
    m_unread->poll();
}

// Makes the app bar and the navigation for one width class. rebuild() calls it once m_wide,
// m_selected and m_labels are settled, and only if the frame differs from the last one.
void AdminShell::buildFrame(const AppUser &user, const QList<NavigationDestination> &entries)
{
    clearAppBar();
    const QString branchName = user.branchName.trimmed();
    if (m_wide) {
        setBrandTitle(((branchName.isEmpty() ? QStringLiteral("SUCURSAL") : branchName)
                       + QStringLiteral(" · ADMINISTRADOR")).toUpper());
    } else {
        setDrawerLeading();
        // A long branch name ends in an ellipsis; a tap shows it whole.
        setTitle(appBarTitle(branchName.isEmpty() ? QStringLiteral("VEKARO") : branchName.toUpper(),
                             QStringLiteral("shellTitle")));
    }
    if (!m_bell)
        m_bell = createNotificationsButton(user, nullptr);
    // The bell outlives clearAppBar(): it is made when there is none, and later frames put the
    // same button back.
    addKeptAction(m_bell);
    addSyncButton(!m_wide, [this] { changed(); });
    if (m_wide)
        addServerSettingsAction();
    addAccountMenu(user.fullName, true, QStringLiteral("sync_settings"), [this] { logout(); });

    // Navigation
    if (m_wide) {
        // The drawer may be open when the window grows wide, and the rail now takes its place.
        m_drawer->closeDrawer();
        auto *navigation = new NavigationRail(nullptr, 126);
        navigation->setObjectName(QStringLiteral("sideNavigation"));
        navigation->setDestinations(entries);
        navigation->setSelectedIndex(m_selected);
        // Queued because select() can lead back here and replace this very rail, which must first
        // be done with its own click.
        connect(navigation, &NavigationRail::destinationSelected, this, &AdminShell::select,
                Qt::QueuedConnection);
        setSideNavigation(navigation, false);
        m_navigation = navigation;
    } else {
        setSideNavigation(nullptr, false);
        // Cleared along with the rail. In a wide window rebuild() takes a null pointer as the sign
        // that the rail has to be made.
        m_navigation = nullptr;
        m_drawer->setHeader(drawerHeader());
        m_drawer->setDestinations(entries);
        m_drawer->setSelectedIndex(m_selected);
    }
}

// Brings the shell in line with the present user, window size and selection. The order matters:
// the list depends on the user, the selection is checked against the list, and both the frame and
// the page use the checked selection.
void AdminShell::rebuild()
{
    const AppUser user = resolveShellUser(m_user);
    m_shownUser = user;
    m_wide = prefersDesktopShellForSize(QSizeF(size()));
    // The last count read; a read starts if something was committed since.
    m_unread->setUserId(user.id);
    m_unread->poll();
    // A negative count is shown as no unread messages.
    const int unread = qMax(0, m_lastUnread);
    const QString revision = QString::number(m_revision);
    const QString who = QStringLiteral("USUARIO: ") + user.fullName + QStringLiteral(" (") + user.id
                        + QLatin1Char(')');
    const QString callback = QStringLiteral("CAMBIOS: AVISA AL PANEL");

    // Each entry gives key, label, icon, identity, title and arguments. The key picks the branch
    // below, and title and arguments are used there only for a placeholder. Chat must keep the
    // position kChatIndex names, since the badge and the chat button go by it; an entry put in
    // before it would shift it. With revision 3 the workers' identity is "workers-3", and after
    // changed() it is "workers-4".
    QList<ShellDestination> list = {
        {QStringLiteral("home"), QStringLiteral("INICIO"), QStringLiteral("dashboard"), {}, {}, {}},
        {QStringLiteral("crews"),
         QStringLiteral("CUADRILLA/PERSONAL"),
         QStringLiteral("groups"),
         {},
         QStringLiteral("CUADRILLA/PERSONAL"),
         {who, callback}},
        {QStringLiteral("maintenance"),
         QStringLiteral("MANTENIMIENTO"),
         QStringLiteral("description"),
         {},
         QStringLiteral("MANTENIMIENTO"),
         {who, callback}},
        {QStringLiteral("programming"),
         QStringLiteral("PROGRAMACIÓN"),
         QStringLiteral("calendar_month"),
         {},
         QStringLiteral("PROGRAMACIÓN"),
         {who, callback}},
        {QStringLiteral("announcements"),
         QStringLiteral("COMUNICADOS"),
         QStringLiteral("campaign"),
         {},
         QStringLiteral("COMUNICADOS"),
         {who, callback}},
        {QStringLiteral("chat"),
         QStringLiteral("CHAT"),
         QStringLiteral("chat"),
         QStringLiteral("admin-chat-") + revision,
         QStringLiteral("CHAT"),
         {who}},
        {QStringLiteral("hse"),
         QStringLiteral("HSE"),
         QStringLiteral("health_and_safety"),
         {},
         QStringLiteral("HSE"),
         {who}},
        {QStringLiteral("warehouse"),
         QStringLiteral("ALMACÉN"),
         QStringLiteral("inventory"),
         {},
         QStringLiteral("ALMACÉN"),
         {who, callback}},
        {QStringLiteral("workers"),
         QStringLiteral("PERSONAL"),
         QStringLiteral("groups"),
         QStringLiteral("workers-") + revision,
         QStringLiteral("PERSONAL"),
         {who, callback}},
        {QStringLiteral("roles"),
         QStringLiteral("CARGOS"),
         QStringLiteral("account_tree"),
         QStringLiteral("roles-") + revision,
         QStringLiteral("CARGOS"),
         {who, callback}},
        {QStringLiteral("audit"),
         QStringLiteral("TRAZABILIDAD"),
         QStringLiteral("history"),
         {},
         QStringLiteral("TRAZABILIDAD"),
         {QStringLiteral("REFRESCO: ") + revision, QStringLiteral("SECCIONAL: ") + user.branchId}},
    };
    // This entry moves the configuration from position 11 to 12. If it disappears while 12 is
    // selected, the list has 12 entries, 12 is past its end and the selection falls back to 0.
    if (!user.isSectionAdmin() && user.accessLevel == QLatin1String("LEVEL_1")) {
        list.append({QStringLiteral("profile"), QStringLiteral("MI INFORMACIÓN"),
                     QStringLiteral("badge"), QStringLiteral("admin-profile-") + revision,
                     QStringLiteral("MI INFORMACIÓN"), {who}});
    }
    list.append({QStringLiteral("configuration"), QStringLiteral("CONFIGURACIÓN"),
                 QStringLiteral("settings"), {}, QStringLiteral("CONFIGURACIÓN"), {who, callback}});

    // A list that shrank while its last entry was selected shows INICIO.
    if (m_selected >= list.size())
        m_selected = 0;
    // select() checks its index against these labels, so they are renewed at every rebuild, even
    // when the frame stays.
    m_labels.clear();
    for (const ShellDestination &destination : std::as_const(list))
        m_labels.append(destination.label);
    const QList<NavigationDestination> entries = navigationEntries(list, unread);

    // The app bar and the navigation are made again only when what they show
    // changed (the window's width class, the user, the destinations);
    // another destination only moves the selection.
    QStringList frame = {m_wide ? QStringLiteral("wide") : QStringLiteral("narrow"),
                         user.branchName.trimmed(), user.fullName};
    // m_frame is compared as a whole. Whatever else buildFrame() comes to show must be added to
    // this list, or its change would not reach the screen. The unread count is not part of it,
    // because countChanged sets the badge in place.
    frame.append(m_labels);
    if (frame != m_frame || (m_wide && !m_navigation)) {
        m_frame = frame;
        buildFrame(user, entries);
    } else if (m_wide) {
        m_navigation->setSelectedIndex(m_selected);
    } else {
        m_drawer->setSelectedIndex(m_selected);
    }

    // The floating chat button of narrow windows, kept while it stays.
    const bool chatButton = !m_wide && m_selected != kChatIndex;
    if (chatButton && !m_chatButton) {
        m_chatButton = createChatQuickButton(user.id, [this] { select(kChatIndex); }, nullptr);
        setFloatingButton(m_chatButton);
    } else if (!chatButton) {
        // The pointer goes together with the button, so leaving the chat in a narrow window makes
        // a new one.
        m_chatButton = nullptr;
        setFloatingButton(nullptr);
    }

    // Page
    const QMargins inset = m_wide ? QMargins(24, 20, 24, 16) : QMargins(18, 20, 18, 16);
    // The index is valid here: the check above has brought it into the list, which is never empty.
    const ShellDestination destination = list.at(m_selected);
    if (destination.key == QLatin1String("home")) {
        // Coming back from another destination shows the kept page at once; it
        // reads what changed meanwhile off the window's thread.
        const bool returning = currentPage() && currentPageKey() != destination.key;
        // The first function makes the page, the second brings one that already exists up to date.
        // `returning` is worked out before the call because showPage() changes which page is the
        // current one.
        showPage(
            destination.key, QString(),
            [user](QWidget *parent) { return new AdminHome(user, parent); },
            [user, returning](QWidget *page) {
                if (auto *home = qobject_cast<AdminHome *>(page)) {
                    // revisit() scrolls to the top and lets the answer come later, which suits a
                    // return. A rebuild while INICIO is showing, for a new window width say, must
                    // keep its place, and setUser() leaves the scrolling alone.
                    if (returning)
                        home->revisit(user);
                    else
                        home->setUser(user);
                }
            },
            inset);
    } else if (destination.key == QLatin1String("roles")) {
        // There is no updating function here; a change reaches this page through the revision in
        // its identity.
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new RolesPage(
                    user, [this] { changed(); }, parent);
            },
            {}, inset);
    } else if (destination.key == QLatin1String("audit")) {
        // The revision serves as the token, so after changed() the page gets a different number
        // along with the branch. Both are copied, so the functions do not depend on the shell's
        // members.
        const int token = m_revision;
        const QString branchId = user.branchId;
        showPage(
            destination.key, destination.identity,
            [token, branchId](QWidget *parent) { return new AuditPage(token, branchId, parent); },
            [token, branchId](QWidget *page) {
                if (auto *audit = qobject_cast<AuditPage *>(page))
                    audit->setArguments(token, branchId);
            },
            inset);
    } else if (destination.key == QLatin1String("crews")) {
        // Kept across rebuilds: its own reload calls changed(), which rebuilds the shell.
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new CrewsPage(
                    user, [this] { changed(); }, parent);
            },
            [user](QWidget *page) {
                if (auto *crews = qobject_cast<CrewsPage *>(page))
                    crews->setUser(user);
            },
            inset);
    } else if (destination.key == QLatin1String("announcements")) {
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new AdminAnnouncementsPage(
                    user, [this] { changed(); }, parent);
            },
            [user](QWidget *page) {
                if (auto *list = qobject_cast<AdminAnnouncementsPage *>(page)) {
                    // The user comes first, so that the reload already works for the new one.
                    list->setUser(user);
                    list->reload();
                }
            },
            inset);
    } else if (destination.key == QLatin1String("programming")) {
        // The page keeps its day while shown; the shell's rebuilds refresh it.
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new AdminProgrammingPage(
                    user, [this] { changed(); }, parent);
            },
            [](QWidget *page) {
                if (auto *programming = qobject_cast<AdminProgrammingPage *>(page))
                    programming->rebuild();
            },
            inset);
    } else if (destination.key == QLatin1String("maintenance")) {
        // The identity is empty at every rebuild and there is no updating function, so a rebuild
        // hands this page nothing new.
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new AdminMaintenancePage(
                    user, [this] { changed(); }, parent);
            },
            {}, inset);
    } else if (destination.key == QLatin1String("hse")) {
        showPage(
            destination.key, destination.identity,
            [user](QWidget *parent) { return new AdminHsePage(user, parent); },
            [](QWidget *page) {
                if (auto *hse = qobject_cast<AdminHsePage *>(page))
                    hse->rebuild();
            },
            inset);
    } else if (destination.key == QLatin1String("warehouse")) {
        // Kept across rebuilds (its tab stays); a rebuild reads the reviews again.
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new AdminWarehousePage(
                    user, [this] { changed(); }, parent);
            },
            [](QWidget *page) {
                if (auto *warehouse = qobject_cast<AdminWarehousePage *>(page))
                    warehouse->rebuild();
            },
            inset);
    } else if (destination.key == QLatin1String("chat")) {
        // Unlike most destinations the chat gets no change callback, so the page is given no way
        // to raise the revision.
        showPage(
            destination.key, destination.identity,
            [user](QWidget *parent) { return new WorkerChatPage(user, parent); }, {},
            inset);
    } else if (destination.key == QLatin1String("workers")) {
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new WorkersPage(
                    user, [this] { changed(); }, parent);
            },
            {}, inset);
    } else if (destination.key == QLatin1String("profile")) {
        showPage(
            destination.key, destination.identity,
            [user](QWidget *parent) { return new WorkerProfilePage(user, parent); }, {}, inset);
    } else if (destination.key == QLatin1String("configuration")) {
        showPage(
            destination.key, destination.identity,
            [this, user](QWidget *parent) {
                return new AdminConfigurationPage(
                    user, [this] { changed(); }, parent);
            },
            [](QWidget *page) {
                if (auto *configuration = qobject_cast<AdminConfigurationPage *>(page))
                    configuration->refresh();
            },
            inset);
    } else {
        // Every key listed above has its own branch, so this is reached only by a destination
        // added to the list without one.
        showPlaceholder(destination.key, destination.identity, destination.title,
                        destination.arguments, inset);
    }
}
