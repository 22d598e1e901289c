#pragma once

#include "models/app_user.h"
#include "models/program_entry.h"
#include "models/work_order.h"

#include <QByteArray>
#include <QList>
#include <QString>

class LocalDatabase;

// One work order ("OT") of the exported programme: the ten cell texts in
// column order and the key of the group of rows it belongs to.
struct ProgrammingExportRow
{
    QString ot;
    QString description;
    QString startDate;
    QString endDate;
    QString location;
    QString personnel;
    QString progress;
    QString requiredTasks;
    QString approvedTasks;
    QString vehicle;
    QString groupKey;

    QStringList cells() const
    {
        return {ot,        description,   startDate,     endDate,      location,
                personnel, progress,      requiredTasks, approvedTasks, vehicle};
    }
};

// The rows of the programme workbook, one per work order that has entries,
// patrols first, then inspections, then client support, then the rest, and
// work orders carried out by the same people next to each other. Reads the
// covered tasks and crew vehicles from `db` only.
QList<ProgrammingExportRow> collectProgrammingExportRows(LocalDatabase &db,
                                                         const QList<ProgramEntry> &entries,
                                                         const QList<WorkOrder> &workOrders);

// The .xlsx file of the programme: one sheet "PROGRAMACIÓN". Raises RuleError
// with a Spanish message when the workbook cannot be written.
QByteArray buildProgrammingExcelBytes(const QString &branchName, const QString &dateLabel,
                                      const QList<ProgrammingExportRow> &rows);

// Lines a text takes in a cell that holds `maxChars` characters per line (at least 1).
int estimateProgrammingExcelWrappedLines(const QString &text, int maxChars);

// A finished workbook waiting to be saved, with the file name to offer.
struct ProgrammingWorkbook
{
    QByteArray bytes;
    QString fileName; // "Programacion_yyyy_mm_dd.xlsx"
};

// The rows and the workbook of `date` (yyyy-MM-dd): the slow half of the
// export, safe on a worker thread over that thread's own store. RuleError
// "NO HAY OT PROGRAMADAS PARA EXPORTAR EN LA FECHA SELECCIONADA." when nothing
// is programmed, or the writer's failure.
ProgrammingWorkbook prepareDailyProgrammingExcel(LocalDatabase &db, const QString &date,
                                                 const QList<ProgramEntry> &entries,
                                                 const QList<WorkOrder> &workOrders,
                                                 const AppUser &user);

// Asks for the target in the host's save dialog and writes the workbook there;
// false when the dialog is cancelled. The file is replaced only once the new
// one is complete (temporary file and rename); RuleError when it cannot be.
bool saveProgrammingWorkbook(const ProgrammingWorkbook &workbook);

// Both halves in a row: the export of the programme of `date` to the file the
// user picks; false when the dialog is cancelled.
bool exportDailyProgrammingExcel(LocalDatabase &db, const QString &date,
                                 const QList<ProgramEntry> &entries,
                                 const QList<WorkOrder> &workOrders, const AppUser &user);
