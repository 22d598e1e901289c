#pragma once

// The weekly vehicle pre-operational PDF: the closed records of one vehicle
// and one Monday-to-Sunday week filled into the checklist template the
// application ships (sheet "Preoperacional", see preoperational_workbook.h)
// and converted to PDF by LibreOffice in headless mode. Only reads the store.

#include <QByteArray>
#include <QDate>
#include <QString>

#include "services/preoperational_workbook.h"

class LocalDatabase;

namespace preoperational_pdf {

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

// Where the application holds the template workbook the build wrote from the
// layout (an embedded resource).
inline const QString kTemplateResource = QStringLiteral(":/templates/preoperacional_vehiculo.xlsx");

// The shipped template's bytes. Raises RuleError when it is missing.
QByteArray shippedTemplate();

// The template's workbook with the payload's texts in their cells and its
// signatures placed as pictures, as writePreoperationalWorkbook(payload) lays
// them out. Raises RuleError when the bytes are not that template.
QByteArray fillTemplate(const QByteArray &templateBytes, const Json &payload);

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

// The whole build: payload, the shipped template filled, conversion. Blocks.
QByteArray buildWeekPdf(LocalDatabase &db, const QString &dayDate, const QString &vehicleId,
                        const Converter &converter = {});

} // namespace preoperational_pdf
