#include "screens/announcements/role_announcements_page.h"

#include "screens/announcements/admin_announcements_page.h"

#include <QVBoxLayout>

RoleAnnouncementsPage::RoleAnnouncementsPage(const AppUser &user, std::function<void()> onChanged,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("roleAnnouncementsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    m_list = new AdminAnnouncementsPage(user, std::move(onChanged), this);
    layout->addWidget(m_list);
}

void RoleAnnouncementsPage::setUser(const AppUser &user)
{
    m_list->setUser(user);
}

void RoleAnnouncementsPage::reload()
{
    m_list->reload();
}
