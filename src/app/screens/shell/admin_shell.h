#pragma once

#include "models/app_user.h"
#include "screens/shell/shell_base.h"
#include "widgets/navigation_destination.h"

#include <QStringList>

class QTimer;
class NavigationRail;
class UnreadChatWatch;

// The home of section administrators and of workers of access level LEVEL_1:
// INICIO and the branch's administration pages, as a side navigation on wide
// windows and a drawer on narrow ones, with the chat badge kept current.
class AdminShell : public ShellBase
{
    Q_OBJECT
public:
    explicit AdminShell(const AppUser &user, QWidget *parent = nullptr);

    int selectedIndex() const { return m_selected; }
    int revision() const { return m_revision; }
    // The unread count on the CHAT entry; -1 until the first read ends.
    int lastUnreadCount() const { return m_lastUnread; }
    UnreadChatWatch *unreadWatch() const { return m_unread; }
    bool isWide() const { return m_wide; }
    QStringList destinationLabels() const { return m_labels; }
    AppUser shownUser() const { return m_shownUser; }
    void rebuild() override;

    // The index of CHAT in the destination list.
    static constexpr int kChatIndex = 5;

public slots:
    void select(int index);
    // The change callback of the pages and the sync button's success callback.
    void changed();
    void logout();
    // One tick of the poll: the user and, off the window's thread, the
    // unread count, both only after a commit.
    void poll();

protected:
    int sizeClass() const override;

private:
    // The app bar and the navigation for the user and the destinations.
    void buildFrame(const AppUser &user, const QList<NavigationDestination> &entries);

    AppUser m_user;
    AppUser m_shownUser;
    int m_selected = 0;
    int m_revision = 0;
    int m_lastUnread = -1;
    bool m_wide = false;
    QStringList m_labels;
    QTimer *m_poll;
    UnreadChatWatch *m_unread;
    // The store's commit count at the last poll that read.
    quint64 m_polledAtWrites = 0;
    QPointer<QWidget> m_bell;
    // What the app bar and the navigation show; kept while it stays the same.
    QStringList m_frame;
    QPointer<NavigationRail> m_navigation;
    QPointer<QWidget> m_chatButton;
};
