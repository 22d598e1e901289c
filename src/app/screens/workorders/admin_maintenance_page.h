#pragma once

#include "models/app_user.h"

#include <QWidget>

#include <functional>

class WorkOrdersPage;

// The administrator shell's "MANTENIMIENTO" destination: the work-orders
// page for the signed-in user and the shell's change callback, unchanged.
class AdminMaintenancePage : public QWidget
{
    Q_OBJECT
public:
    AdminMaintenancePage(const AppUser &user, std::function<void()> onChanged, QWidget *parent = nullptr);

    WorkOrdersPage *workOrdersPage() const { return m_orders; }

private:
    WorkOrdersPage *m_orders;
};
