/*
 * Wraps one WorkOrdersPage in a layout without margins, so that it fills the whole page; as a
 * child widget it is deleted together with this page.
 */
#include "screens/workorders/admin_maintenance_page.h"

#include "screens/workorders/work_orders_page.h"

#include <QVBoxLayout>

AdminMaintenancePage::AdminMaintenancePage(const AppUser &user, std::function<void()> onChanged,
                                           QWidget *parent)
    : QWidget(parent)
    , m_orders(new WorkOrdersPage(user, std::move(onChanged), this))
{
    setObjectName(QStringLiteral("adminMaintenancePage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_orders);
}
