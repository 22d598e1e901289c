#pragma once

#include "data/sqlite.h"
#include "models/covered_task_catalog_item.h"
#include "models/program_entry.h"
#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class LocalDatabase;

// The reads behind a day of the programme that concern many orders, people or
// crews at once (the programming page's panels, the programme workbook): one
// query per list, whatever its length, over the store they are given.
namespace programme_reads {

// The branch's live work orders among those the entries name, newest created
// first (the order of the branch's full list, without reading all of it).
QList<WorkOrder> workOrdersOfEntries(LocalDatabase &db, const QString &branchId,
                                     const QList<ProgramEntry> &entries);

// The live covered tasks each given work order requires, in catalog order (the
// code's leading number, then code and name without regard to case). Orders
// that require none are absent.
QHash<QString, QList<CoveredTaskCatalogItem>> requiredTasksByOrder(LocalDatabase &db,
                                                                   const QStringList &workOrderIds);

// The live covered tasks each given worker is enabled for, in catalog order.
// Workers enabled for none are absent.
QHash<QString, QList<CoveredTaskCatalogItem>> coveredTasksByUser(LocalDatabase &db,
                                                                 const QStringList &userIds);

// The name of each given crew that exists with its crew type, by crew id (the
// crews getCrewById finds).
QHash<QString, QString> crewNamesById(LocalDatabase &db, const QStringList &crewIds);

// vehicle_item_id, driver_user_id, code, name and driver_name of each given
// crew that holds a live vehicle, by crew id (the columns of a crew's vehicle).
QHash<QString, Row> crewVehiclesByCrew(LocalDatabase &db, const QStringList &crewIds);

} // namespace programme_reads
