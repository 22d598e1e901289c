/*
 * Turns a staff workbook into one string map per person and one message per refused row.
 * XlsxReader supplies typed cells; on each sheet a title row is looked up first, and the mapping
 * of keys to columns found there drives the reading of the rows under it. A row is checked and
 * converted as a unit: a FormatError raised anywhere in it becomes an entry in errors, and reading
 * goes on with the next row. The set of accepted identities is shared by the sheets, so a person
 * counts once per workbook.
 */
#include "services/worker_excel_import.h"

#include "base/errors.h"
#include "services/excel_import_text.h"
#include "services/xlsx_reader.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// Pairs the key a value gets in the person map with the titles that announce its column. A key
// added here reaches the result without more code, because readWorkerExcel copies mapped values it
// has no special rule for; date keys do need one there.
const QList<excel_import::HeaderField> &fields()
{
    static const QList<excel_import::HeaderField> list = {
        {"name",
         {"NOMBRE", "NOMBRES", "NOMBRE COMPLETO", "NOMBRES Y APELLIDOS", "TRABAJADOR", "EMPLEADO",
          "PERSONAL"}},
        {"firstName", {"PRIMER NOMBRE"}},
        {"secondName", {"SEGUNDO NOMBRE"}},
        {"lastName", {"APELLIDO", "APELLIDOS"}},
        {"firstSurname", {"PRIMER APELLIDO"}},
        {"secondSurname", {"SEGUNDO APELLIDO"}},
        {"identity",
         {"CEDULA", "CC", "C C", "DOCUMENTO", "IDENTIFICACION", "NUMERO DE DOCUMENTO",
          "NUMERO DE CEDULA", "N DOCUMENTO", "NO DOCUMENTO"}},
        {"job", {"CARGO", "PUESTO", "ROL", "OCUPACION"}},
        {"email", {"CORREO", "EMAIL", "E MAIL", "CORREO ELECTRONICO"}},
        {"phone", {"TELEFONO", "CELULAR", "MOVIL"}},
        {"address", {"DIRECCION"}},
        {"birthDate", {"FECHA NACIMIENTO", "FECHA DE NACIMIENTO", "F NACIMIENTO", "NACIMIENTO"}},
        {"sex", {"SEXO", "GENERO"}},
        {"bloodType", {"TIPO DE SANGRE", "GRUPO SANGUINEO", "RH"}},
        {"hireDate", {"FECHA INGRESO", "FECHA DE INGRESO", "FECHA CONTRATACION"}},
        {"contractType", {"TIPO CONTRATO", "TIPO DE CONTRATO", "CONTRATO"}},
        {"eps", {"EPS"}},
        {"emergencyName",
         {"CONTACTO EMERGENCIA", "CONTACTO DE EMERGENCIA", "NOMBRE EMERGENCIA",
          "PERSONA DE CONTACTO", "PERSONA CONTACTO"}},
        {"emergencyPhone",
         {"TELEFONO EMERGENCIA", "TELEFONO DE EMERGENCIA", "CELULAR EMERGENCIA",
          "CELULAR DE EMERGENCIA", "TELEFONO CONTACTO EMERGENCIA"}},
    };
    return list;
}

// The same titles as the "phone" field above, to be kept in step with it: mapHeaders needs the
// position of every phone column, not just the one that was mapped.
const QStringList kPhoneTitles = {QStringLiteral("TELEFONO"), QStringLiteral("CELULAR"),
                                  QStringLiteral("MOVIL")};
// Keys whose cells are merged into the single "name" value and so are not copied one by one.
const QSet<QString> kNameKeys = {QStringLiteral("name"),         QStringLiteral("firstName"),
                                 QStringLiteral("secondName"),   QStringLiteral("lastName"),
                                 QStringLiteral("firstSurname"), QStringLiteral("secondSurname")};

using excel_import::columnOf;
using Mapping = excel_import::HeaderMapping;

// With the titles NOMBRE, CEDULA, CELULAR, CONTACTO EMERGENCIA, TELEFONO the contact is column 3
// and the phone columns are 2 and 4; the first one past 3 is 4, which becomes "emergencyPhone". An
// explicit emergency phone title switches this off.
Mapping mapHeaders(const QList<XlsxCell> &row)
{
    QStringList titles;
    Mapping mapping = excel_import::mapHeaders(row, fields(), &titles);
    QList<int> phoneColumns;
    for (int column = 0; column < titles.size(); ++column)
        if (kPhoneTitles.contains(titles.at(column)))
            phoneColumns.append(column);
    // An emergency contact followed by a plain phone column: that phone is the
    // contact's (it may be the worker's phone too).
    const int emergencyName = columnOf(mapping, QStringLiteral("emergencyName"));
    if (emergencyName >= 0 && columnOf(mapping, QStringLiteral("emergencyPhone")) < 0) {
        // The columns were gathered from left to right, so the first match is the one nearest to
        // the contact.
        for (int column : std::as_const(phoneColumns)) {
            if (column > emergencyName) {
                mapping.append({QStringLiteral("emergencyPhone"), column});
                break;
            }
        }
    }
    return mapping;
}

// Gives yyyy-MM-dd, or throws for years before 1900 and for days the calendar lacks, such as
// 31/02; the throw refuses the whole row.
QString validDate(int year, int month, int day)
{
    if (year >= 1900 && QDate::isValid(year, month, day))
        return QDate(year, month, day).toString(QStringLiteral("yyyy-MM-dd"));
    throw FormatError(QStringLiteral("Fecha inválida: %1/%2/%3.").arg(day).arg(month).arg(year));
}

// The kind of the cell decides first: real dates, then numbers taken as day serials, and only then
// text in one of two written forms.
QString dateText(const XlsxCell &cell)
{
    if (cell.kind == XlsxCell::Kind::Date)
        return validDate(cell.date.year(), cell.date.month(), cell.date.day());
    if (cell.kind == XlsxCell::Kind::DateTime) {
        // The workbook reader builds its date-times in UTC; taking the day in another zone could
        // move it by one.
        const QDate date = cell.dateTime.toUTC().date();
        return validDate(date.year(), date.month(), date.day());
    }
    if (cell.kind == XlsxCell::Kind::Integer || cell.kind == XlsxCell::Kind::Double) {
        const double value =
            cell.kind == XlsxCell::Kind::Integer ? double(cell.integer) : cell.number;
        // From serial 61 on, the day is a plain offset from 30 December 1899: 61 is 1 March 1900
        // and 45000 is 2023-03-15. Serial 2958465 is 31 December 9999. Numbers outside this range
        // go on to the text patterns, which refuse them.
        if (std::isfinite(value) && value >= 61 && value < 2958466) {
            const QDate date = QDate(1899, 12, 30).addDays(qint64(std::floor(value)));
            return validDate(date.year(), date.month(), date.day());
        }
    }
    const QString text = excel_import::cellText(cell);
    // A time after the date is ignored, even across line breaks: "2024-3-5 08:00" gives
    // 2024-03-05.
    static const QRegularExpression isoLike(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T].*)?$"),
        QRegularExpression::DotMatchesEverythingOption);
    // The day comes before the month: 05/03/2024 is 5 March, never 3 May.
    static const QRegularExpression dayFirst(
        QStringLiteral("^(\\d{1,2})[/-](\\d{1,2})[/-](\\d{4})$"));
    QRegularExpressionMatch match = isoLike.match(text);
    if (match.hasMatch())
        return validDate(match.captured(1).toInt(), match.captured(2).toInt(),
                         match.captured(3).toInt());
    match = dayFirst.match(text);
    if (match.hasMatch())
        return validDate(match.captured(3).toInt(), match.captured(2).toInt(),
                         match.captured(1).toInt());
    throw FormatError(QStringLiteral("Fecha inválida: %1. Usa DD/MM/AAAA o AAAA-MM-DD.").arg(text));
}

QString joinNonEmpty(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty())
            kept.append(part);
    return kept.join(QLatin1Char(' '));
}

// The identity without white space (any kind: the no-break and narrow spaces
// that spreadsheets put between thousands included), dots and commas.
QString cleanIdentity(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace() && c != QLatin1Char('.') && c != QLatin1Char(','))
            clean.append(c);
    }
    return clean;
}

} // namespace

WorkerExcelImport readWorkerExcel(const QByteArray &bytes)
{
    const QList<XlsxSheet> sheets = XlsxReader::read(bytes);
    // Tested after cleanIdentity, so "1.234.567" arrives as "1234567" and passes, while a slash or
    // an accented letter is refused.
    static const QRegularExpression identityPattern(QStringLiteral("^[A-Za-z0-9-]+$"));
    WorkerExcelImport result;
    // Holds upper-case identities, so "ab1" and "AB1" count as the same person.
    QSet<QString> accepted;
    for (const XlsxSheet &sheet : sheets) {
        Mapping mapping;
        const int headerRow = excel_import::findHeaderRow(
            sheet, 30, mapHeaders,
            [](const Mapping &found) {
                return columnOf(found, QStringLiteral("identity")) >= 0 &&
                       (columnOf(found, QStringLiteral("name")) >= 0 ||
                        columnOf(found, QStringLiteral("firstName")) >= 0);
            },
            mapping);
        // A sheet without a usable title row is passed over and leaves no error.
        if (headerRow < 0)
            continue;

        for (qsizetype i = headerRow + 1; i < sheet.rows.size(); ++i) {
            const QList<XlsxCell> &row = sheet.rows.at(i);
            const QString source = excel_import::rowSource(sheet, i);
            const auto text = [&](const QString &key) {
                return excel_import::fieldText(row, mapping, key);
            };
            // Only mapped columns count: a row with nothing but a note in some other column is
            // skipped, not reported as lacking a name.
            bool allEmpty = true;
            for (const auto &[key, column] : std::as_const(mapping)) {
                if (!excel_import::cellText(excel_import::cellAt(row, column)).isEmpty()) {
                    allEmpty = false;
                    break;
                }
            }
            if (allEmpty)
                continue;

            try {
                // A full "name" column wins over first and second name, and "lastName" over the
                // two surnames. Surnames are added in either case: "ANA" and "RUIZ" give "ANA
                // RUIZ".
                QString given = text(QStringLiteral("name"));
                if (given.isEmpty())
                    given = joinNonEmpty(
                        {text(QStringLiteral("firstName")), text(QStringLiteral("secondName"))});
                QString surnames = text(QStringLiteral("lastName"));
                if (surnames.isEmpty())
                    surnames = joinNonEmpty({text(QStringLiteral("firstSurname")),
                                             text(QStringLiteral("secondSurname"))});
                const QString fullName = joinNonEmpty({given, surnames});
                const QString identity = cleanIdentity(text(QStringLiteral("identity")));
                if (fullName.isEmpty() || identity.isEmpty())
                    throw FormatError(QStringLiteral("Falta nombre o cédula."));
                if (!identityPattern.match(identity).hasMatch())
                    throw FormatError(QStringLiteral("La cédula contiene caracteres no válidos."));
                if (accepted.contains(identity.toUpper()))
                    throw FormatError(
                        QStringLiteral("Cédula repetida en el archivo: %1.").arg(identity));

                QMap<QString, QString> person{{QStringLiteral("name"), fullName},
                                              {QStringLiteral("identity"), identity},
                                              {QStringLiteral("source"), source}};
                for (const auto &[key, column] : std::as_const(mapping)) {
                    // Copying these would overwrite the joined name and the cleaned identity with
                    // raw cell text.
                    if (kNameKeys.contains(key) || key == QLatin1String("identity"))
                        continue;
                    const XlsxCell &cell = excel_import::cellAt(row, column);
                    const QString value = excel_import::cellText(cell);
                    if (value.isEmpty())
                        continue;
                    if (key == QLatin1String("birthDate") || key == QLatin1String("hireDate")) {
                        // Takes the cell and not its text, since the kind tells a date serial from
                        // written text.
                        person.insert(key, dateText(cell));
                    } else if (key == QLatin1String("sex")) {
                        // Common spellings become one of two words; anything else is kept in upper
                        // case and does not refuse the row.
                        const QString sex = excel_import::normalizeHeader(value);
                        if (sex == QLatin1String("M") || sex == QLatin1String("MASCULINO") ||
                            sex == QLatin1String("HOMBRE"))
                            person.insert(key, QStringLiteral("MASCULINO"));
                        else if (sex == QLatin1String("F") || sex == QLatin1String("FEMENINO") ||
                                 sex == QLatin1String("MUJER"))
                            person.insert(key, QStringLiteral("FEMENINO"));
                        else
                            person.insert(key, value.toUpper());
                    } else {
                        person.insert(key, value);
                    }
                }
                // Recorded only once every field has been read. A row refused for a bad birth date
                // leaves its identity free, so a later correct row with it is still accepted.
                accepted.insert(identity.toUpper());
                result.rows.append(person);
            } catch (const FormatError &error) {
                result.errors.append(source + QStringLiteral(": ") + error.message());
            }
        }
    }
    return result;
}
