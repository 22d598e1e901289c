#pragma once

#include "models/program_entry.h"
#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QString>

// One card of the programming page: the entries of a crew, a support crew,
// an extraordinary group, the route walkers, the inspectors or a
// client-support group of the day.
struct ProgrammeGroup
{
    QString key;
    QList<ProgramEntry> entries;   // in the store's order
    QList<WorkOrder> workOrders;   // distinct, first seen first, known orders only
    QList<ProgramEntry> people;    // one per person, a leader's entry when he has one
    int rank = 2;                  // route walkers 0, inspectors 1, the rest 2

    const ProgramEntry &first() const { return entries.first(); }
    QString crewType() const { return first().crewType; }
    bool isTemporary() const;
    bool isInspector() const { return crewType() == QLatin1String("INSPECTOR"); }
};

// The group key of an entry: all route walkers together, all inspectors
// together, each extraordinary group, a crew over all its orders, and any
// other line by its type, name and order.
QString programmeGroupKey(const ProgramEntry &entry, const QHash<QString, WorkOrder> &orders);

// The day's entries as cards, in card order (rank, then key).
QList<ProgrammeGroup> groupProgrammeEntries(const QList<ProgramEntry> &entries,
                                            const QHash<QString, WorkOrder> &orders);

// The vehicle name and plate written in an entry's vehicle text as
// "NAME · PLATE"; a text without the separator is all name.
QString vehicleNameFromEntry(const ProgramEntry &entry);
QString vehiclePlateFromEntry(const ProgramEntry &entry);

// The people of an order among the entries: trimmed names, distinct, sorted
// by character code.
QStringList personnelForOrder(const QString &workOrderId, const QList<ProgramEntry> &entries);
