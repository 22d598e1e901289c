/*
 * Chooses the widget for a user by testing roles in order, the first match winning; each call
 * builds a new page with no parent passed, so the caller has to place it.
 */
#include "screens/login/user_routing.h"

#include "models/app_user.h"
#include "screens/login/change_password_page.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"

QWidget *placeForUser(const AppUser &user)
{
    if (user.mustChangePassword && !user.isSuperAdmin())
        return new ChangePasswordPage(user);
    return shellForUser(user);
}

QWidget *shellForUser(const AppUser &user)
{
    if (user.isSuperAdmin())
        return new SuperAdminShell;
    if (user.isSectionAdmin() || user.accessLevel == QLatin1String("LEVEL_1"))
        return new AdminShell(user);
    return new WorkerShell(user);
}
