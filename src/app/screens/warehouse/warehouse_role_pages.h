#pragma once

// The frames through which each kind of user reaches the warehouse: the
// administrator's "ALMACÉN", the logistics home and order inbox, and the
// "ALMACÉN" of other workers holding warehouse permissions.

#include "models/app_user.h"

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;
class WarehouseInventoryOverview;
class WarehouseReviewList;
class WorkOrderTabs;

// The warehouse requests page for the user, as the order inbox and the
// operations page's "PEDIDOS" tab show it.
QWidget *createWarehouseRequestsPage(const AppUser &user, std::function<void()> onChanged,
                                     QWidget *parent = nullptr);

// The administrator shell's "ALMACÉN": the inventory as a consultation view
// and the supervision of the branch's requests with their reviews.
class AdminWarehousePage : public QWidget
{
    Q_OBJECT
public:
    AdminWarehousePage(const AppUser &user, std::function<void()> onChanged,
                       QWidget *parent = nullptr);

    // What the shell calls when it rebuilds: the review list reads the store again.
    void rebuild();
    WorkOrderTabs *tabs() const { return m_tabs; }
    // The shown tab's page, or nullptr when the other tab is shown.
    WarehouseInventoryOverview *overview() const;
    WarehouseReviewList *reviews() const;

private:
    AppUser m_user;
    WorkOrderTabs *m_tabs;
};

// The "ALMACÉN" of workers holding warehouse permissions: the inventory with
// its management (when a catalog permission is held) and the requests page.
// The tabs follow the permissions as they stand at each rebuild.
class WarehouseOperationsPage : public QWidget
{
    Q_OBJECT
public:
    WarehouseOperationsPage(const AppUser &user, std::function<void()> onChanged,
                            QWidget *parent = nullptr);

    // Reads the permissions again and offers the tabs they allow.
    void rebuild();
    WorkOrderTabs *tabs() const { return m_tabs; }
    // The ids of the tabs offered ("inventory", "requests").
    QStringList tabIds() const { return m_tabIds; }

private:
    AppUser m_user;
    std::function<void()> m_onChanged;
    WorkOrderTabs *m_tabs;
    QStringList m_tabIds;
};

// The logistics users' "INICIO": greeting, the count of pending orders of the
// branch and the first five announcements in force. Rebuilt with the shell.
class LogisticsHomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShownAnnouncements = 5;

    explicit LogisticsHomePage(const AppUser &user, QWidget *parent = nullptr);

    void setUser(const AppUser &user) { m_user = user; }
    void rebuild();
    int pendingCount() const { return m_pending; }
    // The titles of the announcement cards shown.
    QStringList announcementTitles() const;

private:
    AppUser m_user;
    QVBoxLayout *m_layout;
    int m_pending = 0;
};

// The logistics users' "PEDIDOS DE OT": the requests page inside a 16 px margin.
class WarehouseOrderInboxPage : public QWidget
{
    Q_OBJECT
public:
    WarehouseOrderInboxPage(const AppUser &user, std::function<void()> onChanged,
                            QWidget *parent = nullptr);
    QWidget *requestsPage() const { return m_requests; }

private:
    QWidget *m_requests;
};
