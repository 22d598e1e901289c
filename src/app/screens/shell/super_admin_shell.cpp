#include "screens/shell/super_admin_shell.h"

#include "screens/organization/audit_page.h"
#include "screens/organization/companies_page.h"
#include "screens/organization/super_admin_settings_page.h"
#include "screens/shell/shell_common.h"
#include "widgets/bottom_navigation_bar.h"
#include "widgets/navigation_rail.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace shellCommon;

namespace {

const QList<ShellDestination> &destinations()
{
    static const QList<ShellDestination> list = {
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
}

QStringList SuperAdminShell::destinationLabels() const
{
    QStringList labels;
    for (const ShellDestination &destination : destinations())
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
        setBrandTitle(QStringLiteral("PANEL SUPER ADMINISTRADOR"));
    }

    addSyncButton(w < 920, [this] { dataChanged(); });
    if (!compactTitle)
        addServerSettingsAction();
    addAccountMenu(QStringLiteral("SUPER ADMINISTRADOR"), true, QStringLiteral("sync_settings"),
                   [this] { logout(); });

    const QList<NavigationDestination> entries = navigationEntries(destinations(), 0);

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
    const ShellDestination &destination = destinations().at(m_selected);
    if (destination.key == QLatin1String("companies")) {
        showPage(
            destination.key, QString(),
            [this](QWidget *parent) {
                return new CompaniesPage([this] { dataChanged(); }, parent);
            },
            {}, inset);
    } else if (destination.key == QLatin1String("audit")) {
        const int token = m_revision;
        showPage(
            destination.key, QString(),
            [token](QWidget *parent) { return new AuditPage(token, QString(), parent); },
            [token](QWidget *page) {
                if (auto *audit = qobject_cast<AuditPage *>(page))
                    audit->setArguments(token, QString());
            },
            inset);
    } else {
        showPage(
            destination.key, QString(),
            [this](QWidget *parent) {
                return new SuperAdminSettingsPage([this] { dataChanged(); }, parent);
            },
            {}, inset);
    }
}
