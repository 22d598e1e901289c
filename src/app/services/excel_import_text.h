#pragma once

#include "services/xlsx_reader.h"

#include <QList>
#include <QString>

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

} // namespace excel_import
