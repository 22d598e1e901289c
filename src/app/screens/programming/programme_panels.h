#pragma once

#include "models/covered_task_catalog_item.h"
#include "models/program_entry.h"
#include "models/work_order.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

class LocalDatabase;
class QWidget;

// The covered tasks behind the day's panels, read once for the whole day:
// what each programmed order requires and what each programmed person is
// enabled for (two queries, whatever the number of people).
struct ProgrammeCoverage
{
    QHash<QString, QList<CoveredTaskCatalogItem>> requiredByOrder;
    QHash<QString, QList<CoveredTaskCatalogItem>> coveredByUser;

    static ProgrammeCoverage read(LocalDatabase &db, const QList<ProgramEntry> &entries);
};

// The rounded frame of a panel: icon and heavy title, then the content.
QWidget *programPanel(const QString &title, const QString &icon, QWidget *content,
                      const QString &objectName);

// "PERSONAL": each person in crew order with the job role, the leader mark and
// the codes of the required tasks the person covers.
QWidget *programPeoplePanel(const QList<ProgramEntry> &people, const QList<WorkOrder> &orders,
                            const ProgrammeCoverage &coverage);

// The coverage rows of the task panel: per order the tasks it requires and who
// among `people` covers each, folded into one row per task (task_id, code,
// name, covered, workers, work_orders).
QList<QVariantMap> programTaskCoverageRows(const QList<ProgramEntry> &people,
                                           const QList<WorkOrder> &orders,
                                           const ProgrammeCoverage &coverage);

// "TAREAS CUBIERTAS · covered/total" with one block per task.
QWidget *programTaskPanel(const QList<ProgramEntry> &people, const QList<WorkOrder> &orders,
                          const ProgrammeCoverage &coverage);

// What the vehicle panel shows for a group.
struct ProgramVehicleInput
{
    bool noVehicleGroup = false; // route walkers, inspectors, client support, extraordinary
    bool extraordinary = false;
    bool patrol = false;
    QString name;
    QString code;
    QString driver;
    std::function<void()> manage; // "GESTIONAR"; none when not offered
};

// "VEHÍCULO": the big symbol and label of the group's vehicle, the driver and
// the manage button.
QWidget *programVehiclePanel(const ProgramVehicleInput &input);

// The panels' texts are measured once per text and font and remembered for
// later rebuilds; this forgets them all (the next build measures afresh).
void forgetMeasuredPanelTexts();
