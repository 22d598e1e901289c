#pragma once

#include "models/app_user.h"
#include "screens/shell/shell_base.h"
#include "screens/shell/shell_common.h"
#include "widgets/navigation_rail.h"

#include <QList>
#include <QPointer>
#include <QStringList>

class QTimer;
class UnreadChatWatch;

// One destination of the worker shell.
using WorkerDestination = ShellDestination;

// The destinations of a worker: by access level (logistics, HSE coordination,
// HSE technician, field), the warehouse permission and the temporary function.
QList<WorkerDestination> workerDestinations(const AppUser &user, int generation);

// The wide worker shell's rail, 176 px wide: every label shown, grouped at
// the top, scrolling when the list is taller than the window.
class WorkerSideNavigation : public NavigationRail
{
    Q_OBJECT
public:
    explicit WorkerSideNavigation(QWidget *parent = nullptr);
    void setWorkerDestinations(const QList<WorkerDestination> &destinations, int selectedIndex,
                               int unreadCount, double textScale = 1.0);
    // The rail's height: the larger of the available height (0 when unbounded)
    // and (n × 88 + 32) × s, with the text scale s clamped to 1..3.
    static int railHeight(int destinationCount, int availableHeight, double textScale);
};

// The home of every other signed-in user: crew members and leaders,
// warehouse and logistics staff, HSE coordinators and technicians.
class WorkerShell : public ShellBase
{
    Q_OBJECT
public:
    explicit WorkerShell(const AppUser &user, QWidget *parent = nullptr);

    QString selectedKey() const { return m_selectedKey; }
    int generation() const { return m_generation; }
    // The unread count on the CHAT entry; -1 until the first read ends.
    int lastUnreadCount() const { return m_lastUnread; }
    UnreadChatWatch *unreadWatch() const { return m_unread; }
    bool isWide() const { return m_wide; }
    QStringList destinationLabels() const;
    QStringList destinationKeys() const;
    int shownIndex() const { return m_shownIndex; }
    void rebuild() override;

public slots:
    void selectKey(const QString &key);
    void select(int index);
    void changed();
    void logout();
    // One tick of the poll: the unread count, off the window's thread and
    // only after a commit.
    void poll();

protected:
    int sizeClass() const override;

private:
    // What the app bar and the navigation show; while it stays the same they
    // are kept, and another destination only moves the selection.
    QStringList frameOf(const AppUser &user, const QString &roleName) const;
    void buildFrame(const AppUser &user, const QString &roleName, int unread);

    AppUser m_user;
    QString m_selectedKey = QStringLiteral("home");
    int m_generation = 0;
    int m_lastUnread = -1;
    int m_shownIndex = 0;
    bool m_wide = false;
    QList<WorkerDestination> m_destinations;
    QTimer *m_poll;
    UnreadChatWatch *m_unread;
    QPointer<QWidget> m_bell;
    QStringList m_frame;
    QPointer<WorkerSideNavigation> m_navigation;
    QPointer<QWidget> m_chatButton;
};
