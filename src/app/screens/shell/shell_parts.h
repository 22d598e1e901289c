#pragma once

#include "models/app_user.h"
#include "models/work_order.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QBoxLayout;

// Pieces the three shells share: app-bar controls that other parts of the
// system provide, the navigation widgets, the badge rule, the user
// resolution, the sign-out sequence and the store reads of the shells.
namespace shellParts {

// --- Controls provided elsewhere; until registered, a plain stand-in is used ---

using SyncStatusButtonFactory =
    std::function<QWidget *(std::function<void()> onSuccess, bool compact, QWidget *parent)>;
using PageFactory = std::function<QWidget *()>;
using NotificationsButtonFactory = std::function<QWidget *(const AppUser &user, QWidget *parent)>;
using ChatQuickButtonFactory =
    std::function<QWidget *(const QString &userId, std::function<void()> onPress, QWidget *parent)>;

void registerSyncStatusButton(SyncStatusButtonFactory factory);
void registerSyncSettingsPage(PageFactory factory);
void registerNotificationsButton(NotificationsButtonFactory factory);
void registerChatQuickButton(ChatQuickButtonFactory factory);

// The app-bar sync control (objectName "syncStatusButton").
QWidget *createSyncStatusButton(std::function<void()> onSuccess, bool compact, QWidget *parent);
// The "SERVIDOR Y SINCRONIZACIÓN" page, pushed on top of the caller.
QWidget *createSyncSettingsPage();
// The operation-notification bell (objectName "operationNotificationsButton").
QWidget *createNotificationsButton(const AppUser &user, QWidget *parent);
// The floating chat button (objectName "chatQuickButton").
QWidget *createChatQuickButton(const QString &userId, std::function<void()> onPress,
                               QWidget *parent);

// Pushes the sync settings page on the stack that holds `from`.
void openSyncSettings(QWidget *from);

// --- Badges ---

// "" for 0 or less (no badge), the count up to 99, "99+" from 100.
QString badgeText(int count);

// --- Navigation ---

struct NavEntry
{
    QString key;
    QString label;
    QString icon;
    int badge = 0;
};

// A list of destinations: a rail of tiles (icon above label), a rail or
// drawer of rows (icon beside label) or a bottom bar. Every entry is a
// checkable button named "nav_<key>" with a badge label "badge_<key>".
class ShellNavigation : public QFrame
{
    Q_OBJECT
public:
    enum class Style { RailTiles, Rows, BottomBar };

    explicit ShellNavigation(Style style, QWidget *parent = nullptr);
    void setEntries(const QList<NavEntry> &entries, int selectedIndex);
    int selectedIndex() const { return m_selected; }
    QStringList labels() const;

signals:
    void destinationSelected(int index);

private:
    Style m_style;
    QBoxLayout *m_layout;
    QList<QAbstractButton *> m_buttons;
    int m_selected = 0;
};

// The narrow shells' drawer: a panel over the left of its parent with a
// header and the destinations as rows; a tap outside closes it.
class ShellDrawer : public QWidget
{
    Q_OBJECT
public:
    explicit ShellDrawer(QWidget *parent);
    // The header above the destinations (replaced each time).
    void setHeader(QWidget *header);
    ShellNavigation *navigation() const { return m_navigation; }
    void open();
    void close();
    bool isOpen() const { return isVisible(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFrame *m_panel;
    QVBoxLayout *m_panelLayout;
    QWidget *m_header = nullptr;
    ShellNavigation *m_navigation;
};

// Takes a widget out of its parent at once and deletes it later, so a
// widget may be replaced from inside its own signal.
void retire(QWidget *widget);

// A round icon button for the app bar.
QToolButton *appBarButton(const QString &objectName, const QString &icon, const QString &toolTip,
                          QWidget *parent);
// The brand mark in a rounded tile of `size` pixels.
QLabel *brandTile(int size, QWidget *parent);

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
// The branch's orders in status ASSIGNED or IN_PROGRESS, newest update first.
QList<WorkOrder> executingWorkOrders(const QString &branchId);
// The user's temporary personnel function today or later, or nothing.
std::optional<QVariantMap> currentPersonnelFunction(const QString &userId);
// Whether one of the user's effective permission ids starts with the prefix.
bool hasPermissionPrefix(const QString &userId, const QString &prefix);

} // namespace shellParts
