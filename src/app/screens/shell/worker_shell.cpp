/*
 * Turns a signed-in worker into a window of navigation entries and pages, chosen by access level,
 * temporary function and warehouse permission. workerDestinations makes the ordered entry list.
 * WorkerShell::rebuild stores that list, finds the selected key in it, renews the app bar and
 * navigation if what they show differs, and opens the page of the shown key. Selecting an entry,
 * syncing and changes reported by pages all end in rebuild, so shared state such as m_destinations
 * and m_shownIndex is set there before anything reads it. Unread counts take a separate path: a
 * timer drives the watch, and its signal updates the chat badge without a rebuild.
 */
#include "screens/shell/worker_shell.h"

#include "screens/announcements/role_announcements_page.h"
#include "screens/chat/worker_chat_page.h"
#include "screens/hse/hse_home_pages.h"
#include "screens/hse/hse_preoperationals_page.h"
#include "screens/hse/hse_records_page.h"
#include "screens/hse/hse_week_pdf_export.h"
#include "screens/warehouse/warehouse_catalog_manager_page.h"
#include "screens/warehouse/warehouse_role_pages.h"
#include "screens/worker/worker_home_page.h"
#include "screens/worker/worker_profile_page.h"
#include "screens/worker/worker_programming_page.h"
#include "screens/worker/worker_temporary_function_page.h"

#include "data/crews/personnel_activity_store.h"
#include "data/local_database.h"
#include "models/access_level.h"
#include "screens/chat/unread_chat_watch.h"
#include "screens/shell/shell_common.h"
#include "widgets/clamped_text.h"
#include "widgets/navigation_drawer.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

using namespace shellCommon;

namespace {

// Fills the struct by position. All but the last field are strings, so two swapped arguments would
// still compile.
WorkerDestination destination(const QString &key, const QString &label, const QString &icon,
                              const QString &identity, const QString &title,
                              const QStringList &arguments)
{
    return WorkerDestination{key, label, icon, identity, title, arguments};
}

} // namespace

// The generation ends up in the identity of some entries, such as "program-3" for generation 3, so
// those identities differ after each changed(). Entries with an empty identity look the same
// across generations. The stores are read on every call, and rebuild calls this each time.
QList<WorkerDestination> workerDestinations(const AppUser &user, int generation)
{
    // An empty level counts as LEVEL_2AA in this function only. The branches in rebuild test
    // user.accessLevel without this default, so a new level needs matching cases in both places.
    const QString level = user.accessLevel.isEmpty() ? QStringLiteral("LEVEL_2AA") : user.accessLevel;
    const QString g = QString::number(generation);
    const QString who = QStringLiteral("USUARIO: ") + user.fullName + QStringLiteral(" (") + user.id
                        + QLatin1Char(')');
    const QString callback = QStringLiteral("CAMBIOS: AVISA AL PANEL");

    // Every role gets these three entries. They are built once so that key and identity agree
    // everywhere, and each branch below puts them at its own place in the order.
    const WorkerDestination program = destination(
        QStringLiteral("program"), QStringLiteral("PROGRAMACIÓN"), QStringLiteral("calendar_month"),
        QStringLiteral("program-") + g, QStringLiteral("PROGRAMACIÓN"), {who});
    const WorkerDestination chat = destination(QStringLiteral("chat"), QStringLiteral("CHAT"),
                                               QStringLiteral("chat"), QStringLiteral("chat-") + g,
                                               QStringLiteral("CHAT"), {who});
    const WorkerDestination profile = destination(
        QStringLiteral("profile"), QStringLiteral("MI INFORMACIÓN"), QStringLiteral("badge"),
        QStringLiteral("profile-") + g, QStringLiteral("MI INFORMACIÓN"), {who});

    // Stays empty when the user has no temporary function or when reading it throws. Either way
    // just this entry is left out, and the rest of the navigation is still built.
    std::optional<WorkerDestination> temporary;
    try {
        if (std::optional<QVariantMap> function = currentPersonnelFunction(user.id)) {
            const QString type = function->value(QStringLiteral("activity_type")).toString();
            const QString label = PersonnelActivityStore::personnelActivitySectionLabel(type);
            // Types other than the three tested below keep the badge icon.
            QString icon = QStringLiteral("badge");
            if (type == QLatin1String("RECORREDOR"))
                icon = QStringLiteral("route");
            else if (type == QLatin1String("INSPECTOR"))
                icon = QStringLiteral("checklist");
            else if (type == QLatin1String("APOYO_CLIENTE"))
                icon = QStringLiteral("handshake");
            QStringList arguments;
            // Each field becomes one "KEY: value" line, so activity_type holding INSPECTOR gives
            // "ACTIVITY_TYPE: INSPECTOR". QVariantMap iterates in key order, which keeps the lines
            // in a stable order. The page that rebuild opens for this entry reads the function
            // again instead of parsing these lines.
            for (auto it = function->cbegin(); it != function->cend(); ++it)
                arguments.append(it.key().toUpper() + QStringLiteral(": ") + it.value().toString());
            temporary = destination(QStringLiteral("temporary-function"), label, icon,
                                    QStringLiteral("temporary-function-") + g,
                                    QStringLiteral("FUNCIÓN TEMPORAL"), arguments);
        }
    } catch (const std::exception &) {
    }

    QList<WorkerDestination> list;
    // These lines are data as well as text. rebuild looks for the "TIPO: " and "TÍTULO: " prefixes
    // and the exact "PUEDE CREAR: SÍ" line to open the records page. A wording changed here alone
    // would send the entry to the placeholder at the end of rebuild.
    auto records = [&](const QString &key, const QString &label, const QString &icon,
                       const QString &type, const QString &title) {
        list.append(destination(key, label, icon, QString(), title,
                                {who, QStringLiteral("TIPO: ") + type,
                                 QStringLiteral("TÍTULO: ") + title,
                                 QStringLiteral("PUEDE CREAR: SÍ")}));
    };
    auto catalog = [&](const QString &key, const QString &label, const QString &icon,
                       const QString &type, bool consolidated) {
        list.append(destination(key, label, icon, QString(), label,
                                {who, QStringLiteral("TIPO: ") + (type.isEmpty() ? QStringLiteral("TODOS") : type),
                                 QStringLiteral("TÍTULO: ") + label,
                                 QStringLiteral("CONSOLIDADO: ")
                                     + (consolidated ? QStringLiteral("SÍ") : QStringLiteral("NO"))}));
    };

    // The first matching branch wins, so a level that isLogistics accepts never reaches the
    // comparisons below. Each branch adds a home entry first, which makes home the fallback when a
    // selected key is gone.
    if (AccessLevel::isLogistics(level)) {
        list.append(destination(QStringLiteral("home"), QStringLiteral("INICIO"), QStringLiteral("home"),
                                QString(), QStringLiteral("INICIO LOGÍSTICA"), {who}));
        list.append(destination(QStringLiteral("orders"), QStringLiteral("PEDIDOS DE OT"),
                                QStringLiteral("pending"), QString(), QStringLiteral("PEDIDOS DE OT"),
                                {who, callback}));
        catalog(QStringLiteral("materials"), QStringLiteral("MATERIALES"), QStringLiteral("inventory"),
                QStringLiteral("SUPPLY"), false);
        catalog(QStringLiteral("equipment"), QStringLiteral("EQUIPOS"), QStringLiteral("construction"),
                QStringLiteral("EQUIPMENT"), false);
        catalog(QStringLiteral("tools"), QStringLiteral("HERRAMIENTAS"), QStringLiteral("handyman"),
                QStringLiteral("TOOL"), false);
        catalog(QStringLiteral("vehicles"), QStringLiteral("VEHÍCULOS"),
                QStringLiteral("local_shipping"), QStringLiteral("VEHICLE"), false);
        catalog(QStringLiteral("inventory"), QStringLiteral("INVENTARIO"),
                QStringLiteral("table_chart"), QString(), true);
        list << program << chat << profile;
        if (temporary)
            list.append(*temporary);
    } else if (level == QLatin1String("LEVEL_1B")) {
        list.append(destination(QStringLiteral("home"), QStringLiteral("INICIO"), QStringLiteral("home"),
                                QString(), QStringLiteral("INICIO HSE"), {who}));
        records(QStringLiteral("ot_hse"), QStringLiteral("HSE DE OT"), QStringLiteral("done"),
                QStringLiteral("WORK_ORDER_HSE"), QStringLiteral("INFORMACIÓN HSE DE LAS OT"));
        records(QStringLiteral("requests"), QStringLiteral("SOLICITUDES"), QStringLiteral("support"),
                QStringLiteral("INFORMATION_REQUEST"), QStringLiteral("SOLICITUDES DE INFORMACIÓN"));
        records(QStringLiteral("formats"), QStringLiteral("FORMATOS"),
                QStringLiteral("description"), QStringLiteral("FORMAT"),
                QStringLiteral("FORMATOS HSE"));
        list.append(destination(QStringLiteral("preops"), QStringLiteral("PREOPERACIONALES"),
                                QStringLiteral("checklist"), QString(),
                                QStringLiteral("PREOPERACIONALES"), {who}));
        records(QStringLiteral("talks"), QStringLiteral("CHARLAS"),
                QStringLiteral("record_voice_over"), QStringLiteral("TALK"),
                QStringLiteral("CHARLAS HSE"));
        records(QStringLiteral("training"), QStringLiteral("CAPACITACIONES"), QStringLiteral("school"),
                QStringLiteral("TRAINING"), QStringLiteral("CAPACITACIONES"));
        // The key "equipment" is also used by the logistics catalog above. The two never meet in
        // one list, but rebuild has to check the access level to tell them apart.
        records(QStringLiteral("equipment"), QStringLiteral("CONDICIÓN DE EQUIPOS"),
                QStringLiteral("report_problem"), QStringLiteral("EQUIPMENT_REPORT"),
                QStringLiteral("CONDICIÓN Y REPORTES DE EQUIPOS"));
        records(QStringLiteral("returns"), QStringLiteral("DEVOLUCIONES"),
                QStringLiteral("assignment_return"), QStringLiteral("DOCUMENT_RETURN"),
                QStringLiteral("DEVOLUCIÓN DE DOCUMENTOS HSE"));
        list.append(destination(QStringLiteral("announcements"), QStringLiteral("COMUNICADOS"),
                                QStringLiteral("campaign"), QString(), QStringLiteral("COMUNICADOS"),
                                {who, callback}));
        list << program << chat << profile;
        if (temporary)
            list.append(*temporary);
    } else if (level == QLatin1String("LEVEL_1BB")) {
        // This home carries the generation in its identity, as the field home does, while the
        // logistics and LEVEL_1B homes leave it empty and are given a refresh function in rebuild.
        list.append(destination(QStringLiteral("home"), QStringLiteral("INICIO / MIS OT"),
                                QStringLiteral("home"), QStringLiteral("home-") + g,
                                QStringLiteral("INICIO"), {who, callback}));
        list.append(destination(QStringLiteral("evidence"), QStringLiteral("EVIDENCIAS HSE"),
                                QStringLiteral("photo"), QString(), QStringLiteral("EVIDENCIAS HSE"),
                                {who}));
        records(QStringLiteral("talks"), QStringLiteral("CHARLAS"),
                QStringLiteral("record_voice_over"), QStringLiteral("TALK"),
                QStringLiteral("CHARLAS HSE"));
        records(QStringLiteral("exams"), QStringLiteral("EXÁMENES"), QStringLiteral("quiz"),
                QStringLiteral("EXAM"), QStringLiteral("EXÁMENES HSE"));
        list << program << chat << profile;
        if (temporary)
            list.append(*temporary);
    } else {
        list.append(destination(QStringLiteral("home"), QStringLiteral("INICIO"), QStringLiteral("home"),
                                QStringLiteral("home-") + g, QStringLiteral("INICIO"),
                                {who, callback}));
        // Field workers get their profile right after home, then the temporary function if there
        // is one, then programming and chat. The other branches keep the temporary function for
        // the end.
        list.append(profile);
        if (temporary)
            list.append(*temporary);
        list << program << chat;
        // A permission read that throws counts as no permission, so the warehouse entry stays
        // hidden and the other entries are unaffected.
        bool warehouse = false;
        try {
            warehouse = hasPermissionPrefix(user.id, QStringLiteral("ALMACEN."));
        } catch (const std::exception &) {
        }
        if (warehouse) {
            list.append(destination(QStringLiteral("warehouse"), QStringLiteral("ALMACÉN"),
                                    QStringLiteral("inventory"), QString(), QStringLiteral("ALMACÉN"),
                                    {who, callback}));
        }
    }
    return list;
}

// --- WorkerSideNavigation ---

WorkerSideNavigation::WorkerSideNavigation(QWidget *parent)
    : NavigationRail(parent, 176)
{
    setObjectName(QStringLiteral("workerSideNavigation"));
}

// Seven destinations need 7 × 88 + 32 = 648 px at scale 1. With 500 px available the result is
// 648, with 900 px it is 900. At scale 1.5 the need grows to 972. A scale below 1 is raised to 1,
// and a negative available height counts as 0.
int WorkerSideNavigation::railHeight(int destinationCount, int availableHeight, double textScale)
{
    const double scale = std::clamp(textScale, 1.0, 3.0);
    const int needed = int((destinationCount * 88 + 32) * scale);
    return std::max(std::max(availableHeight, 0), needed);
}

void WorkerSideNavigation::setWorkerDestinations(const QList<WorkerDestination> &destinations,
                                                 int selectedIndex, int unreadCount,
                                                 double textScale)
{
    setDestinations(shellCommon::navigationEntries(destinations, unreadCount));
    setSelectedIndex(selectedIndex);
    // The scroll view gives the content at least the available height.
    setMinimumContentHeight(railHeight(int(destinations.size()), 0, textScale));
}

// --- WorkerShell ---

WorkerShell::WorkerShell(const AppUser &user, QWidget *parent)
    : ShellBase(parent)
    , m_user(user)
    , m_poll(new QTimer(this))
    , m_unread(new UnreadChatWatch(user.id, this))
{
    // Nothing is shown yet at this point: m_destinations stays empty until the first rebuild, and
    // select ignores every index until then.
    setObjectName(QStringLiteral("workerShell"));
    // A new count changes the badge in place; the shell stays as it is.
    connect(m_unread, &UnreadChatWatch::countChanged, this, [this](int count) {
        // The count is kept for the next frame that gets built. The chat entry is looked up by key
        // because its place depends on the role: for a field worker it is index 3, or 4 when a
        // temporary function is listed.
        m_lastUnread = count;
        setNavigationBadge(int(destinationKeys().indexOf(QStringLiteral("chat"))), count);
    });
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &WorkerShell::poll);
    m_poll->start();
    // The queued connection lets the drawer finish handling its own event before selectKey closes
    // it and rebuild possibly gives it new entries.
    connect(m_drawer, &NavigationDrawer::destinationSelected, this, &WorkerShell::select,
            Qt::QueuedConnection);
}

// A width of 699 gives 0 and 700 gives 1. rebuild repeats the same limit for m_wide, so both must
// be changed together or the class reported here would disagree with the layout shown.
int WorkerShell::sizeClass() const
{
    return width() < 700 ? 0 : 1;
}

QStringList WorkerShell::destinationLabels() const
{
    QStringList labels;
    for (const WorkerDestination &destination : m_destinations)
        labels.append(destination.label);
    return labels;
}

QStringList WorkerShell::destinationKeys() const
{
    QStringList keys;
    for (const WorkerDestination &destination : m_destinations)
        keys.append(destination.key);
    return keys;
}

// Takes any key, even one not in the list: rebuild then shows the first destination but keeps the
// key, and the page appears once an entry with that key returns. Choosing the current key again
// still runs a full rebuild.
void WorkerShell::selectKey(const QString &key)
{
    m_drawer->closeDrawer();
    m_selectedKey = key;
    rebuild();
}

// The index arrives through a queued connection, so the list may have been replaced since the
// click. An index outside the current list is dropped; any other is turned into a key, because
// positions shift when entries come and go.
void WorkerShell::select(int index)
{
    if (index < 0 || index >= m_destinations.size())
        return;
    selectKey(m_destinations.at(index).key);
}

// Pages and the sync button call this after data changed. Raising the generation from 0 to 1 turns
// "home-0" into "home-1", so the entries that carry it get a new identity in the rebuild that
// follows. A plain rebuild leaves identities as they were.
void WorkerShell::changed()
{
    ++m_generation;
    rebuild();
}

void WorkerShell::logout()
{
    // Stopped before signing out, so that no later tick asks for the unread count of a user who is
    // leaving.
    m_poll->stop();
    signOut(this, true);
}

// A hidden window skips its ticks, and the timer keeps running so that reading resumes within
// about a second of being shown. rebuild calls the watch directly and is not held back by this
// check.
void WorkerShell::poll()
{
    if (!isVisible())
        return;
    m_unread->poll();
}

// Flattens what is visible into strings that can be compared with the last frame; an entry reads
// like "chat|CHAT|chat". Identity and arguments are left out, so a new generation alone does not
// remake the bars. The unread count is left out too, since the badge is changed in place. Anything
// new shown in the bars has to be added here, or a change to it would go unnoticed.
QStringList WorkerShell::frameOf(const AppUser &user, const QString &roleName) const
{
    QStringList frame = {m_wide ? QStringLiteral("wide") : QStringLiteral("narrow"), roleName,
                         user.fullName};
    for (const WorkerDestination &destination : m_destinations)
        frame.append(destination.key + QLatin1Char('|') + destination.label + QLatin1Char('|')
                     + destination.icon);
    return frame;
}

// Reads m_wide, m_destinations and m_shownIndex, so rebuild must have set them first. The app bar
// is emptied before the title and the actions are added again in their fixed order.
void WorkerShell::buildFrame(const AppUser &user, const QString &roleName, int unread)
{
    clearAppBar();
    if (m_wide) {
        auto *title = new QWidget;
        title->setObjectName(QStringLiteral("shellTitle"));
        auto *row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(brandTile(38, title));
        // A long job role name ends in an ellipsis; the tooltip and a tap show it whole.
        row->addWidget(appBarTitle(QStringLiteral("VEKARO · ") + roleName,
                                   QStringLiteral("shellTitleName"), title),
                       1);
        setTitle(title);
    } else {
        setDrawerLeading();
        setTitle(appBarTitle(roleName, QStringLiteral("shellTitle")));
    }
    // The bell is made once and put back into each new app bar. The guarded pointer turns null if
    // the widget is destroyed, and then the next frame makes another.
    if (!m_bell)
        m_bell = createNotificationsButton(user, nullptr);
    addKeptAction(m_bell);
    addSyncButton(true, [this] { changed(); });
    if (m_wide)
        addServerSettingsAction();
    addAccountMenu(user.fullName, false, QStringLiteral("sync"), [this] { logout(); });

    if (m_wide) {
        m_drawer->closeDrawer();
        auto *navigation = new WorkerSideNavigation;
        navigation->setWorkerDestinations(m_destinations, m_shownIndex, unread);
        // Selecting an entry can lead to a rebuild that replaces this very rail. Queuing the call
        // lets the rail finish its click handling first.
        connect(navigation, &WorkerSideNavigation::destinationSelected, this, &WorkerShell::select,
                Qt::QueuedConnection);
        setSideNavigation(navigation, true);
        m_navigation = navigation;
    } else {
        // The rail is taken out and the drawer takes over its entries. Going back to a wide window
        // always builds a new rail, because the first string of the frame changes from "narrow" to
        // "wide".
        setSideNavigation(nullptr, false);
        m_navigation = nullptr;
        m_drawer->setHeader(drawerHeader(roleName));
        m_drawer->setDestinations(navigationEntries(m_destinations, unread));
        m_drawer->setSelectedIndex(m_shownIndex);
    }
}

// The order matters: user and width first, then the destinations, the shown index, the frame, the
// chat button and last the page. Each step uses what the earlier ones stored.
void WorkerShell::rebuild()
{
    // The result stays local and m_user is left as it was given to the constructor. The page
    // functions below capture this copy by value, so they do not depend on this call still
    // running.
    const AppUser user = resolveShellUser(m_user);
    m_wide = width() >= 700;
    m_destinations = workerDestinations(user, m_generation);
    // The last count read; a read starts if something was committed since.
    m_unread->setUserId(user.id);
    m_unread->poll();
    // Before the first read ends m_lastUnread is -1, which is shown as 0. The value is used only
    // if the frame is built again.
    const int unread = qMax(0, m_lastUnread);

    // The selection is held by key; a key that is gone shows the first
    // destination without forgetting the choice.
    m_shownIndex = 0;
    for (int i = 0; i < m_destinations.size(); ++i) {
        if (m_destinations.at(i).key == m_selectedKey) {
            m_shownIndex = i;
            break;
        }
    }
    // Takes the job role name, then the manual title, then a fixed word. Both are trimmed first,
    // so a name made of spaces counts as missing.
    const QString roleName = !user.jobRoleName.trimmed().isEmpty()
                                 ? user.jobRoleName.trimmed()
                                 : (!user.manualJobTitle.trimmed().isEmpty()
                                        ? user.manualJobTitle.trimmed()
                                        : QStringLiteral("TRABAJADOR"));

    // The app bar and the navigation are made again only when what they show
    // changed (the window's width class, the user, the destinations).
    const QStringList frame = frameOf(user, roleName);
    // The first call always builds, because m_frame starts empty and a frame has at least three
    // strings. The second test covers a rail that was destroyed while the frame stayed equal;
    // without it the branch below would use a null pointer.
    if (frame != m_frame || (m_wide && !m_navigation)) {
        m_frame = frame;
        buildFrame(user, roleName, unread);
    } else if (m_wide) {
        m_navigation->setSelectedIndex(m_shownIndex);
    } else {
        m_drawer->setSelectedIndex(m_shownIndex);
    }

    // The floating chat button of narrow windows, kept while it stays.
    const bool chatButton = !m_wide && destinationKeys().contains(QStringLiteral("chat"))
                            && m_destinations.at(m_shownIndex).key != QLatin1String("chat");
    // Made only when there is none yet, so moving between other pages keeps the same button. The
    // pointer and the floating slot are cleared together, which lets a later rebuild make a new
    // one.
    if (chatButton && !m_chatButton) {
        m_chatButton = createChatQuickButton(
            user.id, [this] { selectKey(QStringLiteral("chat")); }, nullptr);
        setFloatingButton(m_chatButton);
    } else if (!chatButton) {
        m_chatButton = nullptr;
        setFloatingButton(nullptr);
    }

    // A copy, so the entry stays valid if a callback replaces m_destinations. The tests below run
    // from top to bottom and the first match returns; "home" has three of them, told apart by
    // access level.
    const WorkerDestination shown = m_destinations.at(m_shownIndex);
    // The first function makes the page, and the second, empty here, refreshes a page it is given.
    // Chat has no refresh, but its identity carries the generation.
    if (shown.key == QLatin1String("chat")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) { return new WorkerChatPage(user, parent); }, {},
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("program")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) { return new WorkerProgrammingPage(user, parent); }, {},
            QMargins(0, 0, 0, 0));
        return;
    }
    // Field workers and HSE technicians; logistics and HSE coordination have homes of their own.
    if (shown.key == QLatin1String("home") && !AccessLevel::isLogistics(user.accessLevel)
        && user.accessLevel != QLatin1String("LEVEL_1B")) {
        // The page gets changed() as its callback, so a change made there raises the generation
        // and gives this entry a new identity.
        showPage(
            shown.key, shown.identity,
            [this, user](QWidget *parent) {
                return new WorkerHomePage(
                    user, [this] { changed(); }, parent);
            },
            {}, QMargins(0, 0, 0, 0));
        return;
    }
    // The warehouse frames: the logistics home and order inbox, and the
    // "ALMACÉN" of workers holding warehouse permissions.
    if (shown.key == QLatin1String("home") && AccessLevel::isLogistics(user.accessLevel)) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) { return new LogisticsHomePage(user, parent); },
            [user](QWidget *page) {
                if (auto *home = qobject_cast<LogisticsHomePage *>(page)) {
                    // The user is handed over before the rebuild, so that the page is built for
                    // the user resolved in this call and not an earlier one.
                    home->setUser(user);
                    home->rebuild();
                }
            },
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("orders") && AccessLevel::isLogistics(user.accessLevel)) {
        showPage(
            shown.key, shown.identity,
            [this, user](QWidget *parent) {
                return new WarehouseOrderInboxPage(
                    user, [this] { changed(); }, parent);
            },
            {}, QMargins(0, 0, 0, 0));
        return;
    }
    // No level test is needed: workerDestinations adds this key only in the field branch, and only
    // when the warehouse permission was found.
    if (shown.key == QLatin1String("warehouse")) {
        showPage(
            shown.key, shown.identity,
            [this, user](QWidget *parent) {
                return new WarehouseOperationsPage(
                    user, [this] { changed(); }, parent);
            },
            [](QWidget *page) {
                if (auto *warehouse = qobject_cast<WarehouseOperationsPage *>(page))
                    warehouse->rebuild();
            },
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("profile")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) { return new WorkerProfilePage(user, parent); }, {},
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("temporary-function")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) -> QWidget * {
                // Read again when the page is made, since the function may have ended after the
                // list was built. A missing function or a failed read opens the page with an empty
                // map.
                std::optional<QVariantMap> function;
                try {
                    function = currentPersonnelFunction(user.id);
                } catch (const std::exception &) {
                }
                return new WorkerTemporaryFunctionPage(function.value_or(QVariantMap()), parent);
            },
            {}, QMargins(0, 0, 0, 0));
        return;
    }
    // The five logistics destinations of the warehouse catalog.
    static const QHash<QString, QString> catalogTypes = {
        {QStringLiteral("materials"), QStringLiteral("SUPPLY")},
        {QStringLiteral("equipment"), QStringLiteral("EQUIPMENT")},
        {QStringLiteral("tools"), QStringLiteral("TOOL")},
        {QStringLiteral("vehicles"), QStringLiteral("VEHICLE")},
        {QStringLiteral("inventory"), QString()}};
    // The level test keeps the HSE entry "equipment" out of the catalog. contains() is needed
    // because "inventory" maps to an empty type, which value() would also return for an unknown
    // key. As an example, "tools" gives TOOL without consolidation, while "inventory" gives the
    // empty type with it.
    if (AccessLevel::isLogistics(user.accessLevel) && catalogTypes.contains(shown.key)) {
        const QString type = catalogTypes.value(shown.key);
        const bool consolidated = shown.key == QLatin1String("inventory");
        const QString title = shown.title;
        showPage(
            shown.key, shown.identity,
            [user, type, title, consolidated](QWidget *parent) {
                return new WarehouseCatalogManagerPage(user, type, title, consolidated, parent);
            },
            [](QWidget *page) {
                if (auto *catalog = qobject_cast<WarehouseCatalogManagerPage *>(page))
                    catalog->refresh();
            },
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("announcements")) {
        showPage(
            shown.key, shown.identity,
            [this, user](QWidget *parent) {
                return new RoleAnnouncementsPage(
                    user, [this] { changed(); }, parent);
            },
            [user](QWidget *page) {
                if (auto *list = qobject_cast<RoleAnnouncementsPage *>(page)) {
                    // Set before the reload, so the list is read for the user resolved in this
                    // rebuild.
                    list->setUser(user);
                    list->reload();
                }
            },
            QMargins(0, 0, 0, 0));
        return;
    }
    // The last of the three home cases. The field home above excludes LEVEL_1B explicitly, which
    // is what lets that level get this far.
    if (shown.key == QLatin1String("home") && user.accessLevel == QLatin1String("LEVEL_1B")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) { return new HseHomePage(user, parent); },
            [](QWidget *page) {
                if (auto *home = qobject_cast<HseHomePage *>(page))
                    home->rebuild();
            },
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("evidence")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) { return new HseOtEvidencePage(user, parent); },
            [](QWidget *page) {
                if (auto *evidence = qobject_cast<HseOtEvidencePage *>(page))
                    evidence->rebuild();
            },
            QMargins(0, 0, 0, 0));
        return;
    }
    if (shown.key == QLatin1String("preops")) {
        showPage(
            shown.key, shown.identity,
            [user](QWidget *parent) {
                auto *page = new HsePreoperationalsPage(user, parent);
                // The week export is passed in as a function, before the page is handed to the
                // shell, so it is in place by the time the page is shown.
                page->setWeekPdfExporter(&preoperational_pdf::exportWeekPdfForPage);
                return page;
            },
            {}, QMargins(0, 0, 0, 0));
        return;
    }
    // The records pages of HSE: their destinations carry the type and the title.
    QString recordType;
    QString recordTitle;
    const QString typePrefix = QStringLiteral("TIPO: ");
    const QString titlePrefix = QStringLiteral("TÍTULO: ");
    // Undoes what the records helper of workerDestinations wrote: "TIPO: TALK" gives TALK and
    // "TÍTULO: CHARLAS HSE" gives CHARLAS HSE. Lines with other prefixes, such as the user line,
    // are passed over.
    for (const QString &argument : shown.arguments) {
        if (argument.startsWith(typePrefix))
            recordType = argument.mid(typePrefix.size());
        else if (argument.startsWith(titlePrefix))
            recordTitle = argument.mid(titlePrefix.size());
    }
    // The type alone is not enough, since catalog entries carry a "TIPO: " line too. The "PUEDE
    // CREAR: SÍ" line marks the records entries and matches the true passed to the page. Their
    // identity is empty, so the key takes its place.
    if (!recordType.isEmpty() && shown.arguments.contains(QStringLiteral("PUEDE CREAR: SÍ"))) {
        showPage(
            shown.key, shown.identity.isEmpty() ? shown.key : shown.identity,
            [user, recordType, recordTitle](QWidget *parent) {
                return new HseRecordsPage(user, recordType, recordTitle, true, parent);
            },
            {}, QMargins(0, 0, 0, 0));
        return;
    }
    // Reached by an entry that no case above handles, for example a new key without a page. Its
    // title and argument lines are passed on to be shown instead.
    showPlaceholder(shown.key, shown.identity.isEmpty() ? shown.key : shown.identity, shown.title,
                    shown.arguments, QMargins(0, 0, 0, 0));
}
