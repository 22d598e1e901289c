#pragma once

#include "services/xlsx_reader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// Reading of header titles and cell values shared by the spreadsheet imports.
namespace excel_import {

// A header title in its comparable form: upper case, Spanish accents and Ñ
// folded to plain letters, every run of other characters as one space, trimmed.
// "Código:" -> "CODIGO", "N° documento" -> "N DOCUMENTO", "E-mail" -> "E MAIL".
QString normalizeHeader(const QString &title);

// A cell as text: "" for empty and formula cells, a whole number without
// decimals (1.0E+10 -> "10000000000"), anything else in its text form, trimmed.
QString cellText(const XlsxCell &cell);

// The cell at a column of a row, or an empty cell past the row's end.
const XlsxCell &cellAt(const QList<XlsxCell> &row, int column);

// A field an import reads and the header titles (in normalizeHeader() form)
// that name it.
struct HeaderField
{
    const char *key;
    QStringList titles;
};

// Field key -> column, in the order the columns were met; the leftmost column
// naming a field wins.
using HeaderMapping = QList<std::pair<QString, int>>;

// The fields a header row names. `titles`, when given, receives the
// normalised title of every column of the row.
HeaderMapping mapHeaders(const QList<XlsxCell> &row, const QList<HeaderField> &fields,
                         QStringList *titles = nullptr);

// The column of a field, -1 when no column names it.
int columnOf(const HeaderMapping &mapping, const QString &key);

// The index of the first of the sheet's first `scanRows` rows whose mapping
// (by `map`) `isHeader` accepts, with that mapping in `mapping`; -1 when none.
int findHeaderRow(const XlsxSheet &sheet, int scanRows,
                  const std::function<HeaderMapping(const QList<XlsxCell> &)> &map,
                  const std::function<bool(const HeaderMapping &)> &isHeader,
                  HeaderMapping &mapping);

// Where a row stands, as the imports report it: "<sheet>, fila <n>".
QString rowSource(const XlsxSheet &sheet, qsizetype index);

// The text of a field's cell in a row; a null text when no column names it.
QString fieldText(const QList<XlsxCell> &row, const HeaderMapping &mapping, const QString &key);

} // namespace excel_import
