#pragma once

#include "models/app_user.h"
#include "models/work_order.h"
#include "widgets/navigation_destination.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class ClampedText;
class QLabel;
class QToolButton;

// One destination of a shell's navigation.
struct ShellDestination
{
    QString key;
    QString label;
    QString icon;
    QString identity;  // empty: the page keeps its state across rebuilds
    QString title;     // of the page that stands in for the feature's page
    QStringList arguments;
};

// What the three shells share: app-bar controls provided elsewhere in the
// system, the user resolution, the sign-out sequence and the store reads of
// the shells.
namespace shellCommon {

// --- Controls provided elsewhere; until registered, a plain stand-in is used ---

using SyncStatusButtonFactory =
    std::function<QWidget *(std::function<void()> onSuccess, bool compact, QWidget *parent)>;
using PageFactory = std::function<QWidget *()>;
using NotificationsButtonFactory = std::function<QWidget *(const AppUser &user, QWidget *parent)>;

void registerSyncStatusButton(SyncStatusButtonFactory factory);
void registerSyncSettingsPage(PageFactory factory);
void registerNotificationsButton(NotificationsButtonFactory factory);

// The app-bar sync control (objectName "syncStatusButton").
QWidget *createSyncStatusButton(std::function<void()> onSuccess, bool compact, QWidget *parent);
// The "SERVIDOR Y SINCRONIZACIÓN" page, pushed on top of the caller.
QWidget *createSyncSettingsPage();
// The operation-notification bell (objectName "operationNotificationsButton").
QWidget *createNotificationsButton(const AppUser &user, QWidget *parent);
// The floating chat button with the unread badge (ChatQuickButton).
QWidget *createChatQuickButton(const QString &userId, std::function<void()> onPress,
                               QWidget *parent);

// Pushes the sync settings page on the stack that holds `from`.
void openSyncSettings(QWidget *from);

// Takes a widget out of its parent at once and deletes it later, so a
// widget may be replaced from inside its own signal.
void retire(QWidget *widget);

// A round icon button for the app bar.
QToolButton *appBarButton(const QString &objectName, const QString &icon, const QString &toolTip,
                          QWidget *parent);
// The brand mark in a rounded tile of `size` pixels.
QLabel *brandTile(int size, QWidget *parent);
// An app-bar title: one bold line that ends in an ellipsis when it is too
// long; the tooltip and a tap show it whole.
ClampedText *appBarTitle(const QString &text, const QString &objectName,
                         QWidget *parent = nullptr);
// The navigation drawer's header of a narrow window: the brand tile and
// "VEKARO", with `roleName` under it when given.
QWidget *drawerHeader(const QString &roleName = {});
// The navigation entries of the destinations; CHAT carries the unread count.
QList<NavigationDestination> navigationEntries(const QList<ShellDestination> &destinations,
                                               int unreadChat);

// --- User, sign-out ---

// The store's signed-in user when it is the shell's user, else that user as
// the store has it now (when still active), else the user the shell started with.
AppUser resolveShellUser(const AppUser &initial);

// Turns remembering off, clears the signed-in user and, when `shell` is still
// on the navigation stack, replaces every page with a new sign-in page. With
// `clearChatUser` the background chat user is emptied and the persistent
// server's client mode is told first (administrator and worker shells).
QCoro::Task<> signOut(QWidget *shell, bool clearChatUser);

// --- Store reads of the shells ---

// Unread chat messages of the user (0 when the store cannot tell).
int unreadChatCount(const QString &userId);
// The user's temporary personnel function today or later, or nothing.
std::optional<QVariantMap> currentPersonnelFunction(const QString &userId);
// Whether one of the user's effective permission ids starts with the prefix.
bool hasPermissionPrefix(const QString &userId, const QString &prefix);

} // namespace shellCommon
