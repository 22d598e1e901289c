#pragma once

// The weekly vehicle pre-operational PDF: the closed records of one vehicle
// and one Monday-to-Sunday week written into the checklist workbook (sheet
// "Preoperacional", laid out by writePreoperationalWorkbook) and converted to
// PDF by LibreOffice in headless mode. Only reads the store.

#include <QByteArray>
#include <QDate>
#include <QString>

#include <nlohmann/json.hpp>

class LocalDatabase;

namespace preoperational_pdf {

using Json = nlohmann::ordered_json;

inline const QString kTemplateFileName = QStringLiteral("preoperacional_vehiculo.xlsx");

// The Monday of the day's week.
QDate weekStart(const QDate &day);
// "ABRIL", or "ABRIL / MAYO" when the week ends in another month.
QString monthText(const QDate &monday);
// The answer as the sheet prints it: trimmed, upper case, the forms of "not
// applicable" as "N.A.".
QString checkValue(const QString &answer);
// A text safe in a file name: runs of other characters than letters (Spanish
// accents included), digits, "_" and "-" become one "_".
QString cleanFilePart(const QString &text);

// What the workbook is filled with (plate, week, the seven days, the findings
// and the HSE block). Raises RuleError for an unreadable day or a week without
// closed records.
Json buildPayload(LocalDatabase &db, const QString &dayDate, const QString &vehicleId);
// "Preoperacional_<plate>_<yyyy_MM_dd of the Monday>.pdf".
QString pdfFileName(LocalDatabase &db, const QString &dayDate, const QString &vehicleId);

// Writes the checklist workbook: the bare template without a payload, filled
// with one. Signatures become pictures placed in their cells. Raises
// std::runtime_error when the file cannot be written.
void writePreoperationalWorkbook(const QString &path, const Json *payload = nullptr);

// The signature strokes drawn as a transparent PNG; empty when nothing was drawn.
QByteArray signaturePng(const Json &strokes, int width = 520, int height = 160);

struct Converter
{
    // The LibreOffice program; empty: "soffice" (else "libreoffice") from PATH.
    QString program;
    int timeoutMs = 120000;
};

// Converts a workbook file to PDF bytes in a folder of its own that is removed
// at the end whatever happens. Raises RuleError with the Spanish message of
// the failure. Blocks: never call it on the UI thread.
QByteArray convertWorkbookToPdf(const QString &workbookPath, const Converter &converter = {});

// The whole build: payload, workbook and conversion. Blocks.
QByteArray buildWeekPdf(LocalDatabase &db, const QString &dayDate, const QString &vehicleId,
                        const Converter &converter = {});

} // namespace preoperational_pdf
