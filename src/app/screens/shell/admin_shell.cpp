#include "screens/shell/admin_shell.h"

#include "screens/placeholder_page.h"
#include "screens/shell/admin_home.h"
#include "screens/shell/shell_icons.h"
#include "screens/shell/shell_common.h"
#include "services/device_orientation_policy.h"
#include "widgets/navigation_drawer.h"
#include "widgets/navigation_rail.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace shellCommon;

namespace {

struct Destination
{
    QString key;
    QString label;
    QString icon;
    QString identity;       // empty: the page keeps its state across rebuilds
    QString title;          // of the page that stands in for the feature's page
    QStringList arguments;
};

void updatePlaceholder(QWidget *page, const QStringList &arguments)
{
    if (auto *placeholder = qobject_cast<PlaceholderPage *>(page))
        placeholder->setArguments(arguments);
}

} // namespace

AdminShell::AdminShell(const AppUser &user, QWidget *parent)
    : ShellBase(parent)
    , m_user(user)
    , m_shownUser(user)
    , m_poll(new QTimer(this))
{
    setObjectName(QStringLiteral("adminShell"));
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &AdminShell::poll);
    m_poll->start();
    connect(m_drawer, &NavigationDrawer::destinationSelected, this, &AdminShell::select,
            Qt::QueuedConnection);
    rebuild();
}

int AdminShell::sizeClass() const
{
    return prefersDesktopShellForSize(QSizeF(size())) ? 1 : 0;
}

void AdminShell::select(int index)
{
    m_drawer->closeDrawer();
    if (index < 0 || index >= m_labels.size())
        return;
    m_selected = index;
    rebuild();
}

void AdminShell::changed()
{
    ++m_revision;
    rebuild();
}

void AdminShell::logout()
{
    m_poll->stop();
    signOut(this, true);
}

void AdminShell::poll()
{
    if (!isVisible())
        return;
    m_shownUser = resolveShellUser(m_user);
    const int unread = unreadChatCount(m_shownUser.id);
    if (unread != m_lastUnread) {
        m_lastUnread = unread;
        rebuild();
    }
}

void AdminShell::rebuild()
{
    const AppUser user = resolveShellUser(m_user);
    m_shownUser = user;
    m_wide = prefersDesktopShellForSize(QSizeF(size()));
    const int unread = unreadChatCount(user.id);
    const QString revision = QString::number(m_revision);
    const QString who = QStringLiteral("USUARIO: ") + user.fullName + QStringLiteral(" (") + user.id
                        + QLatin1Char(')');
    const QString callback = QStringLiteral("CAMBIOS: AVISA AL PANEL");

    QList<Destination> list = {
        {QStringLiteral("home"), QStringLiteral("INICIO"), QStringLiteral("dashboard"), {}, {}, {}},
        {QStringLiteral("crews"), QStringLiteral("CUADRILLA/PERSONAL"), QStringLiteral("groups"), {},
         QStringLiteral("CUADRILLA/PERSONAL"), {who, callback}},
        {QStringLiteral("maintenance"), QStringLiteral("MANTENIMIENTO"), QStringLiteral("document"),
         {}, QStringLiteral("MANTENIMIENTO"), {who, callback}},
        {QStringLiteral("programming"), QStringLiteral("PROGRAMACIÓN"), QStringLiteral("calendar"),
         {}, QStringLiteral("PROGRAMACIÓN"), {who, callback}},
        {QStringLiteral("announcements"), QStringLiteral("COMUNICADOS"), QStringLiteral("campaign"),
         {}, QStringLiteral("COMUNICADOS"), {who, callback}},
        {QStringLiteral("chat"), QStringLiteral("CHAT"), QStringLiteral("chat"),
         QStringLiteral("admin-chat-") + revision, QStringLiteral("CHAT"), {who}},
        {QStringLiteral("hse"), QStringLiteral("HSE"), QStringLiteral("hse"), {}, QStringLiteral("HSE"),
         {who}},
        {QStringLiteral("warehouse"), QStringLiteral("ALMACÉN"), QStringLiteral("inventory"), {},
         QStringLiteral("ALMACÉN"), {who, callback}},
        {QStringLiteral("workers"), QStringLiteral("PERSONAL"), QStringLiteral("groups"),
         QStringLiteral("workers-") + revision, QStringLiteral("PERSONAL"), {who, callback}},
        {QStringLiteral("roles"), QStringLiteral("CARGOS"), QStringLiteral("tree"),
         QStringLiteral("roles-") + revision, QStringLiteral("CARGOS"), {who, callback}},
        {QStringLiteral("audit"), QStringLiteral("TRAZABILIDAD"), QStringLiteral("history"), {},
         QStringLiteral("TRAZABILIDAD"),
         {QStringLiteral("REFRESCO: ") + revision, QStringLiteral("SECCIONAL: ") + user.branchId}},
    };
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
    m_labels.clear();
    QList<NavigationDestination> entries;
    for (const Destination &destination : std::as_const(list)) {
        m_labels.append(destination.label);
        entries.append(NavigationDestination{destination.key, destination.label,
                                             shellIcons::icon(destination.icon, theme::primary),
                                             destination.key == QLatin1String("chat") ? unread : 0});
    }

    // App bar
    clearAppBar();
    const QString branchName = user.branchName.trimmed();
    if (m_wide) {
        auto *title = new QWidget;
        title->setObjectName(QStringLiteral("shellTitle"));
        auto *row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(brandTile(42, title));
        auto *lines = new QVBoxLayout;
        lines->setSpacing(0);
        auto *name = new QLabel(QStringLiteral("VEKARO"), title);
        name->setObjectName(QStringLiteral("shellTitleName"));
        name->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px; color: #1E2A35;"));
        auto *subtitle = new QLabel(
            ((branchName.isEmpty() ? QStringLiteral("SUCURSAL") : branchName)
             + QStringLiteral(" · ADMINISTRADOR")).toUpper(), title);
        subtitle->setObjectName(QStringLiteral("shellSubtitle"));
        subtitle->setStyleSheet(QStringLiteral("color: #7D8DA3; font-size: 11px;"));
        lines->addWidget(name);
        lines->addWidget(subtitle);
        row->addLayout(lines);
        row->addStretch(1);
        setTitle(title);
    } else {
        QToolButton *menuButton = appBarButton(QStringLiteral("drawerButton"), QStringLiteral("menu"),
                                               QStringLiteral("MENÚ"), nullptr);
        connect(menuButton, &QToolButton::clicked, this, [this] { m_drawer->openDrawer(); });
        setLeading(menuButton);
        auto *title = new QLabel(branchName.isEmpty() ? QStringLiteral("VEKARO") : branchName.toUpper());
        title->setObjectName(QStringLiteral("shellTitle"));
        title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 17px; color: #1E2A35;"));
        title->setMinimumWidth(40);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTitle(title);
    }
    if (!m_bell)
        m_bell = createNotificationsButton(user, nullptr);
    addKeptAction(m_bell);
    addSyncButton(!m_wide, [this] { changed(); });
    if (m_wide) {
        QToolButton *server = appBarButton(QStringLiteral("serverSettingsButton"),
                                           QStringLiteral("network"),
                                           QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"), nullptr);
        connect(server, &QToolButton::clicked, this, [this] { openSyncSettings(this); });
        addAction(server);
    }
    QMenu *menu = nullptr;
    QToolButton *account = accountButton(menu, QStringLiteral("CUENTA"));
    QAction *name = menu->addAction(user.fullName);
    name->setObjectName(QStringLiteral("accountName"));
    name->setEnabled(false);
    QFont heavy = name->font();
    heavy.setBold(true);
    name->setFont(heavy);
    menu->addSeparator();
    QAction *sync = menu->addAction(shellIcons::icon(QStringLiteral("network"), theme::primary),
                                    QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"));
    sync->setObjectName(QStringLiteral("menuSyncSettings"));
    sync->setData(QStringLiteral("sync_settings"));
    connect(sync, &QAction::triggered, this, [this] { openSyncSettings(this); });
    QAction *out = menu->addAction(shellIcons::icon(QStringLiteral("logout"), theme::primary),
                                   QStringLiteral("CERRAR SESIÓN"));
    out->setObjectName(QStringLiteral("menuLogout"));
    out->setData(QStringLiteral("logout"));
    connect(out, &QAction::triggered, this, &AdminShell::logout);
    addAction(account);

    // Navigation
    if (m_wide) {
        m_drawer->closeDrawer();
        auto *navigation = new NavigationRail(nullptr, 126);
        navigation->setObjectName(QStringLiteral("sideNavigation"));
        navigation->setDestinations(entries);
        navigation->setSelectedIndex(m_selected);
        connect(navigation, &NavigationRail::destinationSelected, this, &AdminShell::select,
                Qt::QueuedConnection);
        setSideNavigation(navigation, false);
        setFloatingButton(nullptr);
    } else {
        setSideNavigation(nullptr, false);
        auto *header = new QWidget;
        auto *row = new QHBoxLayout(header);
        row->addWidget(brandTile(34, header));
        auto *brand = new QLabel(QStringLiteral("VEKARO"), header);
        brand->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
        row->addWidget(brand);
        row->addStretch(1);
        m_drawer->setHeader(header);
        m_drawer->setDestinations(entries);
        m_drawer->setSelectedIndex(m_selected);
        if (m_selected != kChatIndex)
            setFloatingButton(createChatQuickButton(user.id, [this] { select(kChatIndex); }, nullptr));
        else
            setFloatingButton(nullptr);
    }

    // Page
    const QMargins inset = m_wide ? QMargins(24, 20, 24, 16) : QMargins(18, 20, 18, 16);
    const Destination destination = list.at(m_selected);
    if (destination.key == QLatin1String("home")) {
        showPage(destination.key, QString(), [user] { return new AdminHome(user); },
                 [user](QWidget *page) {
                     if (auto *home = qobject_cast<AdminHome *>(page))
                         home->setUser(user);
                 }, inset);
    } else {
        showPage(destination.key, destination.identity, [destination] {
            return new PlaceholderPage(destination.title, destination.arguments);
        }, [destination](QWidget *page) { updatePlaceholder(page, destination.arguments); }, inset);
    }
}
