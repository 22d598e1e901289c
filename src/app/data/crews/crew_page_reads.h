#pragma once

#include "data/sqlite.h"
#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QString>

class LocalDatabase;

// The branch-wide reads the crews page and its dialogs draw from: one query
// each, over the store they are given.
namespace crew_page_reads {

// The branch's live orders held by a crew and not CLOSED, by crew id; within
// a crew IN_PROGRESS, PAUSED, STANDBY, ASSIGNED, then the rest, newest first.
QHash<QString, QList<WorkOrder>> openWorkOrdersByCrew(LocalDatabase &db, const QString &branchId);

// crew_id, crew_name, vehicle_item_id, driver_user_id, code, name and
// driver_name of the branch's active crews that hold a live vehicle, by crew id.
QHash<QString, Row> crewVehiclesByCrew(LocalDatabase &db, const QString &branchId);

// The present members (membership_id, group_id, user_id, full_name,
// job_role_name, assigned_at) of the branch's ACTIVE groups of one personnel
// function, by group id, each list by name.
QHash<QString, QList<Row>> activityMembersByGroup(LocalDatabase &db, const QString &branchId,
                                                  const QString &activityType);

// The open route assignments of the branch's ACTIVE groups on ACTIVE routes of
// live orders (assignment_id, personnel_group_id, the route's columns and its
// order's official_number, internal_code, work_order_title,
// work_order_location), by group id, oldest first.
QHash<QString, QList<Row>> assignedRoutesByGroup(LocalDatabase &db, const QString &branchId);

} // namespace crew_page_reads
