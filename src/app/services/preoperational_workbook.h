#pragma once

// The checklist workbook of the weekly vehicle pre-operational (sheet
// "Preoperacional"): its layout, written as the bare template the build ships
// (tools/preoperational_template.cpp) and filled with a week's payload by the
// export. Depends only on Qt, libxlsxwriter and the checklist items, so the
// build can write the template before the application exists.

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace preoperational_pdf {

using Json = nlohmann::ordered_json;

inline const QString kTemplateFileName = QStringLiteral("preoperacional_vehiculo.xlsx");

// The look of a cell of the form.
enum class CellStyle { Title, Label, Value, Section, Item };

// One cell or merged range of the sheet (rows and columns 0-based, inclusive)
// and its text.
struct LayoutCell
{
    int firstRow, firstColumn, lastRow, lastColumn;
    QString text;
    CellStyle style;
};

// A signature drawn into a range of cells.
struct LayoutPicture
{
    int firstRow, firstColumn, lastRow, lastColumn;
    QByteArray png;
};

// Every cell and picture of the form in writing order, filled from the payload
// (the bare template without one). The cells are the same ranges in the same
// order with and without a payload; only texts and pictures change.
struct WorkbookLayout
{
    QList<LayoutCell> cells;
    QList<LayoutPicture> pictures;
};
WorkbookLayout preoperationalLayout(const Json *payload = nullptr);

// Writes the checklist workbook: the bare template without a payload, filled
// with one. The same layout gives the same bytes. Raises std::runtime_error
// when the file cannot be written.
void writePreoperationalWorkbook(const QString &path, const Json *payload = nullptr);

// The signature strokes drawn as a transparent PNG; empty when nothing was drawn.
QByteArray signaturePng(const Json &strokes, int width = 520, int height = 160);

} // namespace preoperational_pdf
