/*
 * Turns the sheets of a workbook into covered-task rows and a list of refused rows. For each sheet
 * it finds the title row, maps the columns to field keys and reads the rows below it. A row with a
 * problem is reported and skipped, and the reading goes on. Codes are compared across the whole
 * workbook, not sheet by sheet.
 */
#include "services/covered_task_excel_import.h"

#include "data/workforce/covered_task_codes.h"
#include "services/excel_import_text.h"
#include "services/xlsx_reader.h"

#include <QSet>

namespace {

// The accepted titles for each key. The same keys are used in the column lookups below and in the
// finished rows, so a key renamed here must be renamed there too.
const QList<excel_import::HeaderField> &fields()
{
    static const QList<excel_import::HeaderField> list = {
        {"code", {"CODIGO", "COD", "CODIGO DE TAREA", "CODIGO TAREA"}},
        {"name", {"NOMBRE DE LA TAREA", "NOMBRE TAREA", "NOMBRE", "TAREA"}},
        {"description", {"DESCRIPCION", "DESCRIPCION DE LA TAREA", "DESCRIPCION TAREA"}},
        {"procedures", {"PROCEDIMIENTOS", "PROCEDIMIENTO", "PROCEDIMIENTOS ASOCIADOS"}},
        {"knowledge", {"CONOCIMIENTOS", "CONOCIMIENTO", "CONOCIMIENTOS REQUERIDOS"}},
    };
    return list;
}

} // namespace

CoveredTaskExcelImport readCoveredTaskExcel(const QByteArray &bytes)
{
    const QList<XlsxSheet> sheets = XlsxReader::read(bytes);
    CoveredTaskExcelImport result;
    // Declared outside the sheet loop, so a code already taken from one sheet is refused in a
    // later one.
    QSet<QString> seen;
    for (const XlsxSheet &sheet : sheets) {
        excel_import::HeaderMapping columns;
        // The first function maps a candidate row and the second accepts it only if both required
        // columns were found. The accepted mapping is left in columns for the reads below.
        const int headerRow = excel_import::findHeaderRow(
            sheet, 40,
            [](const QList<XlsxCell> &row) { return excel_import::mapHeaders(row, fields()); },
            [](const excel_import::HeaderMapping &mapping) {
                return excel_import::columnOf(mapping, QStringLiteral("code")) >= 0 &&
                       excel_import::columnOf(mapping, QStringLiteral("name")) >= 0;
            },
            columns);
        // A sheet without such a title row, for instance one with notes, is passed over without an
        // error.
        if (headerRow < 0)
            continue;

        for (qsizetype i = headerRow + 1; i < sheet.rows.size(); ++i) {
            const QList<XlsxCell> &row = sheet.rows.at(i);
            const QString source = excel_import::rowSource(sheet, i);
            const auto read = [&](const char *key) {
                return excel_import::fieldText(row, columns, QString::fromLatin1(key));
            };
            // Normalised before the checks for empty and repeated codes, so two spellings with the
            // same normal form count as one code.
            const QString code = normalizeCoveredTaskCode(read("code"));
            const QString name = read("name");
            const QString description = read("description");
            const QString procedures = read("procedures");
            const QString knowledge = read("knowledge");
            // Wholly blank rows are skipped silently. This test must precede the next one, which
            // would report each of them as lacking a code.
            if (code.isEmpty() && name.isEmpty() && description.isEmpty() &&
                procedures.isEmpty() && knowledge.isEmpty())
                continue;
            if (code.isEmpty() || name.isEmpty()) {
                result.errors.append(source +
                                     QStringLiteral(": falta CÓDIGO o NOMBRE DE LA TAREA."));
                continue;
            }
            if (seen.contains(code)) {
                result.errors.append(source + QStringLiteral(": código repetido en el archivo: ") +
                                     code + QLatin1Char('.'));
                continue;
            }
            // Only accepted rows get here, so a row refused for a missing name does not reserve
            // its code for the rest of the workbook.
            seen.insert(code);
            QMap<QString, QString> task = {{QStringLiteral("code"), code},
                                           {QStringLiteral("name"), name},
                                           {QStringLiteral("source"), source}};
            // A text whose column the sheet lacks stays out of the row, so
            // that the import leaves the stored text as it is.
            for (const auto &[key, value] : {std::pair{"description", &description},
                                             std::pair{"procedures", &procedures},
                                             std::pair{"knowledge", &knowledge}}) {
                // The column's presence decides, not the text: an empty cell under an existing
                // column is still stored as "".
                if (excel_import::columnOf(columns, QString::fromLatin1(key)) >= 0)
                    task.insert(QString::fromLatin1(key), *value);
            }
            result.rows.append(task);
        }
    }
    return result;
}
