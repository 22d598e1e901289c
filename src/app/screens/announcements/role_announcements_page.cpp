/*
 * Hosts the administrators' announcement list inside a margin and passes a change of user or a
 * reload straight on to it. Commits to the two watched tables end in the same reload().
 */
#include "screens/announcements/role_announcements_page.h"

#include "screens/announcements/admin_announcements_page.h"
#include "screens/store_commit_watch.h"

#include <QVBoxLayout>

RoleAnnouncementsPage::RoleAnnouncementsPage(const AppUser &user, std::function<void()> onChanged,
                                             QWidget *parent)
    : QWidget(parent)
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"announcements", "announcement_reads"}, [this] { reload(); });
    setObjectName(QStringLiteral("roleAnnouncementsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    // The callback is moved into the list; this page keeps no copy and never calls it.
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
