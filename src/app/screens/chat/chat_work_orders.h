#pragma once

#include "models/app_user.h"

#include <QStringList>

class LocalDatabase;

// The work orders whose chat threads the chat page makes sure of for a user,
// in the order their lists give: a section administrator or a coordinator
// with a branch follows every live order of the branch; anybody else the
// orders he takes part in.
namespace chatWorkOrders {

// Whether the user follows the whole branch.
bool followsBranch(const AppUser &user);
QStringList orderIdsFor(const AppUser &user);
// The same read from the given store (a worker's own).
QStringList orderIdsFor(LocalDatabase &store, const AppUser &user);

} // namespace chatWorkOrders
