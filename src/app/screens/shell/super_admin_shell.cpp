#include "screens/shell/super_admin_shell.h"

#include "screens/placeholder_page.h"
#include "screens/shell/shell_icons.h"
#include "screens/shell/shell_common.h"
#include "widgets/bottom_navigation_bar.h"
#include "widgets/navigation_rail.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

using namespace shellCommon;

namespace {

struct Destination
{
    QString key;
    QString label;
    QString icon;
};

const QList<Destination> &destinations()
{
    static const QList<Destination> list = {
        {QStringLiteral("companies"), QStringLiteral("EMPRESAS"), QStringLiteral("apartment")},
        {QStringLiteral("audit"), QStringLiteral("TRAZABILIDAD"), QStringLiteral("history")},
        {QStringLiteral("settings"), QStringLiteral("CONFIGURACIÓN"), QStringLiteral("settings")},
    };
    return list;
}

} // namespace

SuperAdminShell::SuperAdminShell(QWidget *parent)
    : ShellBase(parent)
{
    setObjectName(QStringLiteral("superAdminShell"));
    rebuild();
}

QStringList SuperAdminShell::destinationLabels() const
{
    QStringList labels;
    for (const Destination &destination : destinations())
        labels.append(destination.label);
    return labels;
}

int SuperAdminShell::sizeClass() const
{
    // Below 600, 600 to 919, and 920 or more.
    return width() < 600 ? 0 : (width() < 920 ? 1 : 2);
}

void SuperAdminShell::select(int index)
{
    if (index < 0 || index >= destinations().size() || index == m_selected)
        return;
    m_selected = index;
    rebuild();
}

void SuperAdminShell::dataChanged()
{
    ++m_revision;
    rebuild();
}

void SuperAdminShell::logout()
{
    signOut(this, false);
}

void SuperAdminShell::rebuild()
{
    const int w = width();
    const bool rail = w >= 920;
    const bool compactTitle = w < 600;

    clearAppBar();
    if (compactTitle) {
        auto *title = new QLabel(QStringLiteral("VEKARO"));
        title->setObjectName(QStringLiteral("shellTitle"));
        title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px; color: #1E2A35;"));
        setTitle(title);
    } else {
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
        auto *subtitle = new QLabel(QStringLiteral("PANEL SUPER ADMINISTRADOR"), title);
        subtitle->setObjectName(QStringLiteral("shellSubtitle"));
        subtitle->setStyleSheet(QStringLiteral("color: #7D8DA3; font-size: 11px;"));
        lines->addWidget(name);
        lines->addWidget(subtitle);
        row->addLayout(lines);
        row->addStretch(1);
        setTitle(title);
    }

    addSyncButton(w < 920, [this] { dataChanged(); });
    if (!compactTitle) {
        QToolButton *server = appBarButton(QStringLiteral("serverSettingsButton"),
                                           QStringLiteral("network"),
                                           QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"), nullptr);
        connect(server, &QToolButton::clicked, this, [this] { openSyncSettings(this); });
        addAction(server);
    }
    QMenu *menu = nullptr;
    QToolButton *account = accountButton(menu, QStringLiteral("CUENTA"));
    QAction *who = menu->addAction(QStringLiteral("SUPER ADMINISTRADOR"));
    who->setObjectName(QStringLiteral("accountName"));
    who->setEnabled(false);
    QFont heavy = who->font();
    heavy.setBold(true);
    who->setFont(heavy);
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
    connect(out, &QAction::triggered, this, &SuperAdminShell::logout);
    addAction(account);

    QList<NavigationDestination> entries;
    for (const Destination &destination : destinations()) {
        entries.append(NavigationDestination{destination.key, destination.label,
                                             shellIcons::icon(destination.icon, theme::primary), 0});
    }

    if (rail) {
        auto *navigation = new NavigationRail(nullptr, 126);
        navigation->setDestinations(entries);
        navigation->setSelectedIndex(m_selected);
        connect(navigation, &NavigationRail::destinationSelected, this, &SuperAdminShell::select,
                Qt::QueuedConnection);
        setSideNavigation(navigation, false);
        setBottomBar(nullptr);
    } else {
        setSideNavigation(nullptr, false);
        auto *bar = new BottomNavigationBar;
        bar->setDestinations(entries);
        bar->setSelectedIndex(m_selected);
        connect(bar, &BottomNavigationBar::destinationSelected, this, &SuperAdminShell::select,
                Qt::QueuedConnection);
        setBottomBar(bar);
    }

    const QMargins inset(rail ? 28 : 18, 24, rail ? 28 : 18, 18);
    const Destination &destination = destinations().at(m_selected);
    const QString revision = QString::number(m_revision);
    if (destination.key == QLatin1String("companies")) {
        showPage(destination.key, QString(), [] {
            return new PlaceholderPage(QStringLiteral("EMPRESAS"),
                                       {QStringLiteral("CAMBIOS: AVISA AL PANEL")});
        }, {}, inset);
    } else if (destination.key == QLatin1String("audit")) {
        const QStringList arguments = {QStringLiteral("REFRESCO: ") + revision,
                                       QStringLiteral("SECCIONAL: TODAS")};
        showPage(destination.key, QString(), [arguments] {
            return new PlaceholderPage(QStringLiteral("TRAZABILIDAD"), arguments);
        }, [arguments](QWidget *page) {
            if (auto *placeholder = qobject_cast<PlaceholderPage *>(page))
                placeholder->setArguments(arguments);
        }, inset);
    } else {
        showPage(destination.key, QString(), [] {
            return new PlaceholderPage(QStringLiteral("CONFIGURACIÓN"),
                                       {QStringLiteral("CAMBIOS: AVISA AL PANEL")});
        }, {}, inset);
    }
}
