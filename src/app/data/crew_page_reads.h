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

} // namespace crew_page_reads
