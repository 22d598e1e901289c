#pragma once

#include "models/app_user.h"

#include <QWidget>

#include <functional>

class AdminAnnouncementsPage;

// The branch's announcements for HSE coordination users: the same list as
// the administrators', inside a 16 px margin.
class RoleAnnouncementsPage : public QWidget
{
    Q_OBJECT
public:
    RoleAnnouncementsPage(const AppUser &user, std::function<void()> onChanged,
                          QWidget *parent = nullptr);

    AdminAnnouncementsPage *list() const { return m_list; }
    void setUser(const AppUser &user);
    void reload();

private:
    AdminAnnouncementsPage *m_list;
};
