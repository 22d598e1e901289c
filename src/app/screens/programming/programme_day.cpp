/*
 * Gathers what the programming page needs for one branch and day, from the programme itself down
 * to the crews and groups named on its cards. The entries decide which orders, coverage and cards
 * follow, so they are read before those. Without a programme or without entries the read stops
 * there and no card is built.
 */
#include "screens/programming/programme_day.h"

#include "data/local_database.h"
#include "data/programming/programme_day_reads.h"
#include "data/programming/programming_store.h"
#include "data/workforce/work_schedule_store.h"

#include <QSet>

#include <exception>

void ProgrammeDay::read(LocalDatabase &db, const QString &branchId, const QString &day)
{
    ProgrammingStore programs = db.programming();
    program = programs.getDailyProgram(branchId, day);
    schedule = db.workSchedule().getWorkScheduleForDate(branchId, day);
    if (program)
        missing = programs.getMissingProgramWorkers(program->text(QStringLiteral("id")));
    entries = programs.getProgramEntries(branchId, day, false);
    // Orders are added to the hash and do not replace what it holds, so each day is read into a
    // fresh struct.
    for (const WorkOrder &order : programme_reads::workOrdersOfEntries(db, branchId, entries))
        orderById.insert(order.id, order);
    coverage = ProgrammeCoverage::read(db, entries);
    if (!program || entries.isEmpty())
        return;
    groups = groupProgrammeEntries(entries, orderById);

    QStringList crewIds;
    bool anyExtraordinary = false;
    for (const ProgrammeGroup &group : std::as_const(groups)) {
        if (group.crewType() == QLatin1String("PRIMARY") && !group.workOrders.isEmpty() &&
            !group.workOrders.first().crewId.isEmpty())
            crewIds.append(group.workOrders.first().crewId);
        anyExtraordinary = anyExtraordinary || !group.first().extraordinaryGroupId.isEmpty();
    }
    try {
        crewNames = programme_reads::crewNamesById(db, crewIds);
        // Vehicles are asked for just the crews whose names were found; if this query throws, the
        // names already assigned stay.
        crewVehicles = programme_reads::crewVehiclesByCrew(db, crewNames.keys());
        if (anyExtraordinary) {
            for (const Row &row : programs.getExtraordinaryProgramGroups(
                     program->text(QStringLiteral("id"))))
                extraordinary.insert(row.text(QStringLiteral("id")), row);
        }
    } catch (const std::exception &) {
    }
}
