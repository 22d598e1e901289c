#pragma once

class QWidget;
struct AppUser;

// The page a signed-in user lands on: the password change while a temporary
// password is in use (never for the super administrator), else the shell.
QWidget *placeForUser(const AppUser &user);
// The shell of a user: super administrator, administrator (section
// administrators and access level LEVEL_1) or worker.
QWidget *shellForUser(const AppUser &user);
