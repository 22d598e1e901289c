#pragma once

#include "data/sqlite.h"
#include "models/program_entry.h"
#include "models/work_order.h"
#include "models/worker_details.h"
#include "screens/programming/programme_groups.h"
#include "screens/programming/programme_panels.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class LocalDatabase;

// Everything one rebuild of the programming page reads for a branch and a
// day: one query per list, whatever the number of groups, orders and people.
struct ProgrammeDay
{
    std::optional<Row> program;
    Row schedule;
    QList<WorkerDetails> missing;
    QList<ProgramEntry> entries;
    // Only the orders the day names: the branch may hold thousands.
    QHash<QString, WorkOrder> orderById;
    ProgrammeCoverage coverage;
    // The cards, in card order.
    QList<ProgrammeGroup> groups;
    // What the cards show of their crews and extraordinary groups.
    QHash<QString, QString> crewNames;     // by crew id
    QHash<QString, Row> crewVehicles;      // by crew id, crews holding a live vehicle
    QHash<QString, Row> extraordinary;     // by group id

    // Reads the lists in this order; on a failure the ones read so far stay
    // and the failure is thrown. What the cards show of crews and groups does
    // not fail the day: without it the cards show their fallbacks.
    void read(LocalDatabase &db, const QString &branchId, const QString &day);
};
