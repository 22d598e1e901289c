#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QWidget;

// What the preview of a spreadsheet import shows before anything is written.
struct ImportPreview
{
    QString title;
    QStringList intro;           // lines above the table
    QStringList columns;         // header texts
    QStringList keys;            // the row key each column shows
    QList<int> stretch;          // relative widths of the columns
    QList<QMap<QString, QString>> rows;
    int limit = 25;              // rows shown at most
    int width = 720;             // the table scrolls when the rows are taller than the window
    int clampLastColumnLines = 0; // 0: whole text
    QString limitNote;           // shown when there are more rows than the limit
};

// Shows the preview; true when the person chose "IMPORTAR".
bool confirmImportPreview(QWidget *anchor, const ImportPreview &preview);

// A dialog listing the lines of an import that were not written, separated by
// empty lines, with the single button "CERRAR"; `width` is the text's width
// when the window leaves room for it. Waits until it is closed.
void showNotImported(QWidget *anchor, const QStringList &lines, int width);
