#include "services/covered_task_excel_import.h"

#include "services/covered_task_codes.h"
#include "services/excel_import_text.h"
#include "services/xlsx_reader.h"

#include <QSet>

namespace {

struct Field
{
    const char *key;
    QStringList titles;
};

const QList<Field> &fields()
{
    static const QList<Field> list = {
        {"code", {"CODIGO", "COD", "CODIGO DE TAREA", "CODIGO TAREA"}},
        {"name", {"NOMBRE DE LA TAREA", "NOMBRE TAREA", "NOMBRE", "TAREA"}},
        {"description", {"DESCRIPCION", "DESCRIPCION DE LA TAREA", "DESCRIPCION TAREA"}},
        {"procedures", {"PROCEDIMIENTOS", "PROCEDIMIENTO", "PROCEDIMIENTOS ASOCIADOS"}},
        {"knowledge", {"CONOCIMIENTOS", "CONOCIMIENTO", "CONOCIMIENTOS REQUERIDOS"}},
    };
    return list;
}

// Field key -> column; the leftmost matching column wins.
QMap<QString, int> mapHeaders(const QList<XlsxCell> &row)
{
    QMap<QString, int> columns;
    for (int column = 0; column < row.size(); ++column) {
        const QString title = excel_import::normalizeHeader(excel_import::cellText(row.at(column)));
        if (title.isEmpty())
            continue;
        for (const Field &field : fields()) {
            const QString key = QString::fromLatin1(field.key);
            if (field.titles.contains(title) && !columns.contains(key))
                columns.insert(key, column);
        }
    }
    return columns;
}

} // namespace

CoveredTaskExcelImport readCoveredTaskExcel(const QByteArray &bytes)
{
    const QList<XlsxSheet> sheets = XlsxReader::read(bytes);
    CoveredTaskExcelImport result;
    QSet<QString> seen;
    for (const XlsxSheet &sheet : sheets) {
        int headerRow = -1;
        QMap<QString, int> columns;
        for (int i = 0; i < std::min<qsizetype>(40, sheet.rows.size()); ++i) {
            columns = mapHeaders(sheet.rows.at(i));
            if (columns.contains(QStringLiteral("code")) && columns.contains(QStringLiteral("name"))) {
                headerRow = i;
                break;
            }
        }
        if (headerRow < 0)
            continue;

        for (qsizetype i = headerRow + 1; i < sheet.rows.size(); ++i) {
            const QList<XlsxCell> &row = sheet.rows.at(i);
            const QString source = sheet.name + QStringLiteral(", fila ") + QString::number(i + 1);
            const auto read = [&](const char *key) {
                const auto found = columns.constFind(QString::fromLatin1(key));
                return found == columns.constEnd()
                           ? QString()
                           : excel_import::cellText(excel_import::cellAt(row, *found));
            };
            const QString code = normalizeCoveredTaskCode(read("code"));
            const QString name = read("name");
            const QString description = read("description");
            const QString procedures = read("procedures");
            const QString knowledge = read("knowledge");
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
            seen.insert(code);
            result.rows.append({{QStringLiteral("code"), code},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("description"), description},
                                {QStringLiteral("procedures"), procedures},
                                {QStringLiteral("knowledge"), knowledge},
                                {QStringLiteral("source"), source}});
        }
    }
    return result;
}
