#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The people read from a staff workbook: plain values, safe to hand from a
// worker thread to the page.
struct WorkerExcelImport
{
    // Always "name" (full name as read), "identity" (cleaned) and "source"
    // ("<sheet>, fila <n>"); "job", "email", "phone", "address", "birthDate"
    // (yyyy-MM-dd), "sex", "bloodType", "hireDate" (yyyy-MM-dd), "contractType",
    // "eps", "emergencyName" and "emergencyPhone" when the sheet has them and
    // the cell is not empty.
    QList<QMap<QString, QString>> rows;
    // "<source>: <message>", one per refused row.
    QStringList errors;
};

// Reads every sheet whose title row (within its first 30 rows) names an
// identity column and a name or first-name column. Touches neither the store
// nor the screen. Raises FormatError when the bytes are not a readable workbook.
WorkerExcelImport readWorkerExcel(const QByteArray &bytes);
