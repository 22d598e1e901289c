#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The tasks read from a covered-task workbook: plain values, safe to hand from
// a worker thread to the page.
struct CoveredTaskExcelImport
{
    // "code" (normal form), "name", "description", "procedures", "knowledge"
    // as read, and "source" ("<sheet>, fila <n>"). A text whose column the
    // sheet lacks is absent from the row (an empty cell reads "").
    QList<QMap<QString, QString>> rows;
    // One line per refused row, beginning with its source.
    QStringList errors;
};

// Reads every sheet whose title row (within its first 40 rows) names both a
// code and a name column. Touches neither the store nor the screen. Raises
// FormatError when the bytes are not a readable workbook.
CoveredTaskExcelImport readCoveredTaskExcel(const QByteArray &bytes);
