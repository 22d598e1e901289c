#pragma once

#include <QString>
#include <QStringList>

// What the text of a client's work-order PDF says: built only by
// parseWorkOrderPdfText and handed around by value (it crosses the boundary of
// the background reader). Null QStrings stand for "not found".
struct WorkOrderPdfDraft
{
    QString officialNumber; // upper case; digits and hyphens, maybe "OT-" in front
    QString type = QStringLiteral("PREVENTIVE"); // PREVENTIVE, CORRECTIVE or SUPPORT
    QString title = QStringLiteral(""); // the activity, upper case; "" when not found
    QString location; // the site, upper case
    QString startDate; // yyyy-MM-dd
    QString endDate;
    QString startTime; // HH:mm
    QString endTime;
    int pageCount = 0;
    QStringList coveredTaskCodes; // normal form, distinct, by numeric value
    QStringList warnings; // up to five, in a fixed order
};

// The warnings of a draft, in the order they are given.
namespace workOrderPdfWarnings {
inline const QString kNoNumber =
    QStringLiteral("NO SE DETECTÓ EL NÚMERO SITUADO FRENTE A «NÚMERO DE ORDEN».");
inline const QString kNoTitle = QStringLiteral(
    "NO SE DETECTÓ LA ACTIVIDAD UBICADA DEBAJO DE «NÚMERO DE ORDEN»; DEBES ESCRIBIRLA ANTES DE "
    "GUARDAR.");
inline const QString kNoLocation =
    QStringLiteral("NO SE DETECTÓ EL SITIO UBICADO DEBAJO DE «UBICACIÓN TÉCNICA».");
inline const QString kNoStartDate = QStringLiteral("EL PDF NO INDICA FECHA DE INICIO.");
inline const QString kNoEndDate = QStringLiteral("EL PDF NO INDICA FECHA DE FIN.");
} // namespace workOrderPdfWarnings

// Reads the fields of a work order out of the text of its PDF (pages joined by
// an empty line, one visual line per text line). Pure and never fails: what
// cannot be found stays empty and, for the five main fields, leaves a warning.
WorkOrderPdfDraft parseWorkOrderPdfText(const QString &text, int pageCount);

// The steps of the parser, open for tests.
namespace workOrderPdfParser {

// A text upper-cased with the Spanish accents and Ñ folded to plain letters,
// and for each character of the result the position of the character of the
// source it came from (one more entry: the source's length). Upper-casing
// may lengthen a text ("ß" gives "SS"), so positions found in the folded text
// are carried back through the map.
struct FoldedText
{
    QString text;
    QList<int> sourceIndex;
    int toSource(int foldedIndex) const;
};
FoldedText foldWithMap(const QString &text);
QString fold(const QString &text);

// A covered-task code read from one folded line; lenient also takes a bare
// leading number. Empty when the line holds none.
QString taskCodeFromLine(const QString &foldedLine, bool lenient);
bool isCoveredTasksHeader(const QString &foldedLine);
bool startsNewDocumentBlock(const QString &foldedLine);
bool isActivityCandidate(const QString &text);
bool isPlausibleActivityCell(const QString &text);
int activityScore(const QString &foldedText);

} // namespace workOrderPdfParser
