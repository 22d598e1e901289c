#include "screens/shell/shell_common.h"

#include "data/chat/chat_store.h"
#include "models/display_format.h"
#include "screens/chat/chat_quick_button.h"

#include "data/auth_store.h"
#include "data/crews/personnel_activity_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "screens/login/login_page.h"
#include "screens/navigation_stack.h"
#include "screens/placeholder_page.h"
#include "services/session_service.h"
#include "sync/sync_entry_points.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace shellCommon {
namespace {

SyncStatusButtonFactory &syncButtonFactory()
{
    static SyncStatusButtonFactory factory;
    return factory;
}

PageFactory &syncSettingsFactory()
{
    static PageFactory factory;
    return factory;
}

NotificationsButtonFactory &notificationsFactory()
{
    static NotificationsButtonFactory factory;
    return factory;
}


} // namespace

void registerSyncStatusButton(SyncStatusButtonFactory factory)
{
    syncButtonFactory() = std::move(factory);
}

void registerSyncSettingsPage(PageFactory factory)
{
    syncSettingsFactory() = std::move(factory);
}

void registerNotificationsButton(NotificationsButtonFactory factory)
{
    notificationsFactory() = std::move(factory);
}

QWidget *createSyncStatusButton(std::function<void()> onSuccess, bool compact, QWidget *parent)
{
    if (syncButtonFactory())
        return syncButtonFactory()(std::move(onSuccess), compact, parent);
    // Stand-in: shows the node's state and asks for one exchange when pressed.
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("syncStatusButton"));
    button->setProperty("compact", compact);
    button->setAutoRaise(true);
    // Held down it keeps a light fill (the style's grey would pale its text
    // and icon) and darkens its border.
    button->setStyleSheet(QStringLiteral("QToolButton#syncStatusButton:pressed { background: #EEF4F9; "
                                         "border: 1px solid %1; border-radius: 16px; }")
                              .arg(theme::primary.name()));
    LocalDatabase &db = LocalDatabase::instance();
    bool master = false;
    int pending = 0;
    try {
        master = db.nodeSettings().isServerNode();
        pending = db.nodeSettings().pendingSyncCount();
    } catch (const std::exception &) {
    }
    if (compact) {
        button->setIcon(
            icons::icon(master ? QStringLiteral("dns") : QStringLiteral("sync"), theme::primary));
        button->setIconSize(QSize(24, 24));
        button->setToolTip(master
                               ? QStringLiteral("TABLETA SERVIDOR · BASE MAESTRA LOCAL")
                               : QStringLiteral("SINCRONIZAR AHORA · ") +
                                     display_format::countText(pending, QStringLiteral("PENDIENTE"),
                                                               QStringLiteral("PENDIENTES")));
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(
            icons::icon(master ? QStringLiteral("dns") : QStringLiteral("sync"), theme::primary));
        button->setText(master ? QStringLiteral("SERVIDOR LOCAL")
                               : display_format::countText(pending, QStringLiteral("PENDIENTE"),
                                                           QStringLiteral("PENDIENTES")));
    }
    QPointer<QToolButton> guard(button);
    QObject::connect(button, &QToolButton::clicked, button, [guard, onSuccess] {
        auto run = [](QPointer<QToolButton> guard, std::function<void()> onSuccess) -> QCoro::Task<> {
            guard->setEnabled(false);
            const bool ok = co_await syncEntry::instance().syncNow(40000, true);
            if (!guard)
                co_return;
            guard->setEnabled(true);
            if (ok && onSuccess)
                onSuccess();
        };
        if (guard && guard->isEnabled())
            run(guard, onSuccess);
    });
    return button;
}

QWidget *createSyncSettingsPage()
{
    if (syncSettingsFactory())
        return syncSettingsFactory()();
    auto *page = new PlaceholderPage(QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"));
    page->setObjectName(QStringLiteral("syncSettingsPage"));
    return page;
}

QWidget *createNotificationsButton(const AppUser &user, QWidget *parent)
{
    if (notificationsFactory())
        return notificationsFactory()(user, parent);
    return new OperationNotificationsButton(user, nullptr, parent);
}

QWidget *createChatQuickButton(const QString &userId, std::function<void()> onPress,
                               QWidget *parent)
{
    return new ChatQuickButton(userId, std::move(onPress), parent);
}

void openSyncSettings(QWidget *from)
{
    if (NavigationStack *stack = NavigationStack::of(from))
        stack->push(createSyncSettingsPage());
}

void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QToolButton *appBarButton(const QString &objectName, const QString &icon, const QString &toolTip,
                          QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(icons::icon(icon, theme::primary));
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setFixedSize(40, 40);
    return button;
}

QLabel *brandTile(int size, QWidget *parent)
{
    auto *tile = new QLabel(parent);
    tile->setObjectName(QStringLiteral("brandTile"));
    tile->setPixmap(icons::brandMark(size));
    tile->setFixedSize(size, size);
    return tile;
}

ClampedText *appBarTitle(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *title = new ClampedText(text, 1, parent);
    title->setObjectName(objectName);
    title->setTapShowsWholeText(true);
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 17px; color: #1E2A35;"));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return title;
}

QWidget *drawerHeader(const QString &roleName)
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->addWidget(brandTile(34, header));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto *brand = new QLabel(QStringLiteral("VEKARO"), header);
    brand->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
    lines->addWidget(brand);
    if (!roleName.isEmpty()) {
        // A long role wraps under the brand: the drawer is narrow.
        auto *role = new QLabel(roleName, header);
        role->setObjectName(QStringLiteral("drawerRoleName"));
        role->setProperty("role", QStringLiteral("muted"));
        role->setTextFormat(Qt::PlainText);
        role->setWordWrap(true);
        lines->addWidget(role);
    }
    row->addLayout(lines, 1);
    return header;
}

QList<NavigationDestination> navigationEntries(const QList<ShellDestination> &destinations,
                                               int unreadChat)
{
    QList<NavigationDestination> entries;
    for (const ShellDestination &destination : destinations) {
        entries.append(NavigationDestination{destination.key, destination.label,
                                             icons::icon(destination.icon, theme::primary),
                                             destination.key == QLatin1String("chat") ? unreadChat : 0});
    }
    return entries;
}

// --- User, sign-out ---

AppUser resolveShellUser(const AppUser &initial)
{
    LocalDatabase &db = LocalDatabase::instance();
    const std::optional<AppUser> &current = db.currentUser();
    if (current && current->id == initial.id)
        return *current;
    try {
        if (std::optional<AppUser> stored = db.auth().getActiveUserById(initial.id, false))
            return *stored;
    } catch (const std::exception &) {
    }
    return initial;
}

QCoro::Task<> signOut(QWidget *shell, bool clearChatUser)
{
    QPointer<QWidget> guard(shell);
    LocalDatabase &db = LocalDatabase::instance();
    try {
        SessionService::instance().disableRemembering();
    } catch (const std::exception &) {
        // The device could not be told to forget; signing out goes on.
        if (guard)
            SnackBar::show(guard, QStringLiteral("NO SE PUDO OLVIDAR EL DISPOSITIVO."));
    }
    if (clearChatUser) {
        try {
            db.nodeSettings().setBackgroundChatUser();
        } catch (const std::exception &) {
        }
        co_await syncEntry::instance().stopMobileClientMode();
    }
    db.auth().logout();
    if (!guard || !isMounted(guard))
        co_return;
    if (NavigationStack *stack = NavigationStack::of(guard))
        stack->replaceAll(new LoginPage);
}

// --- Store reads ---

int unreadChatCount(const QString &userId)
{
    try {
        return LocalDatabase::instance().chat().unreadChatCount(userId);
    } catch (const std::exception &) {
        return 0;
    }
}

std::optional<QVariantMap> currentPersonnelFunction(const QString &userId)
{
    const std::optional<Row> row =
        LocalDatabase::instance().personnelActivities().getCurrentPersonnelFunctionForUser(userId);
    if (!row)
        return std::nullopt;
    QVariantMap function;
    for (const QString &name : row->columns())
        function.insert(name, row->value(name));
    return function;
}

bool hasPermissionPrefix(const QString &userId, const QString &prefix)
{
    const QSet<QString> ids = LocalDatabase::instance().auth().getEffectivePermissionIds(userId);
    for (const QString &id : ids) {
        if (id.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace shellCommon
