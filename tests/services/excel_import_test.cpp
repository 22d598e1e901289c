/*
 * Checks the path from the bytes of an Excel workbook to importable rows: the reader turns a
 * package into sheets of typed cells, and the covered-task and worker imports look for a title row
 * in them and produce field maps plus a list of error lines. Workbooks come from a builder, or
 * from hand-written XML where the builder would be too tidy. Builder rows and columns count from
 * 0, while the "fila" in sources and errors counts from 1 as Excel does, so row index 40 is
 * reported as fila 41. A refused row adds an error line and the import goes on; an unreadable file
 * throws.
 */
#include "base/errors.h"
#include "services/covered_task_excel_import.h"
#include "services/excel_import_text.h"
#include "services/worker_excel_import.h"
#include "services/xlsx_reader.h"
#include "support/xlsx_builder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns the message of the FormatError the action throws, or an empty string when it throws
// nothing, so comparing with an expected message also fails if no error came. Other exception
// types pass through and fail the test.
QString formatFailure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FormatError &error) {
        return error.message();
    }
    return QString();
}

// Rows are identified by their source text, which shows at once which sheet rows were accepted and
// in what order.
QStringList sources(const QList<QMap<QString, QString>> &rows)
{
    QStringList list;
    for (const auto &row : rows)
        list.append(row.value(QStringLiteral("source")));
    return list;
}

// --- Workbook reader --------------------------------------------------------------

TEST(XlsxReaderTest, ReadsSheetsInOrderWithTheirKinds)
{
    // The number 45292 is written under several formats, because the cell's kind depends on its
    // number format as well as its value: a date format gives a Date, while "0.00" leaves an
    // Integer.
    XlsxBuilder book;
    book.sheet(QStringLiteral("Primera"))
        .text(0, 0, QStringLiteral("Código ñ"))
        .number(0, 2, 45)
        .number(0, 3, 7.5)
        .formula(0, 4, QStringLiteral("=1+1"))
        .boolean(0, 5, true)
        .formatted(1, 0, 45292, QStringLiteral("dd/mm/yyyy"))
        .formatted(1, 1, 45292.5, QStringLiteral("yyyy-mm-dd hh:mm"))
        .formatted(1, 2, 0.75, QStringLiteral("hh:mm:ss"))
        .formatted(1, 3, 45292, QStringLiteral("0.00"))
        .text(4, 1, QStringLiteral("lejos"));
    book.sheet(QStringLiteral("Oculta"), true).text(0, 0, QStringLiteral("x"));
    const QList<XlsxSheet> sheets = XlsxReader::read(book.bytes());
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets.at(0).name, QStringLiteral("Primera"));
    EXPECT_EQ(sheets.at(1).name, QStringLiteral("Oculta"));

    const auto &rows = sheets.at(0).rows;
    ASSERT_EQ(rows.size(), 5); // rows 3 and 4 are kept, empty
    EXPECT_TRUE(rows.at(2).isEmpty());
    EXPECT_EQ(rows.at(0).at(0).text, QStringLiteral("Código ñ"));
    // A gap between written cells is kept as an empty cell, so a position in the list is still the
    // column number.
    EXPECT_TRUE(rows.at(0).at(1).isEmpty());
    EXPECT_EQ(rows.at(0).at(2).kind, XlsxCell::Kind::Integer);
    EXPECT_EQ(rows.at(0).at(2).integer, 45);
    EXPECT_EQ(rows.at(0).at(3).kind, XlsxCell::Kind::Double);
    EXPECT_EQ(rows.at(0).at(4).kind, XlsxCell::Kind::Formula);
    EXPECT_EQ(rows.at(0).at(5).kind, XlsxCell::Kind::Boolean);
    EXPECT_TRUE(rows.at(0).at(5).boolean);
    EXPECT_EQ(rows.at(1).at(0).kind, XlsxCell::Kind::Date);
    // Serial 45292 is 1 January 2024 in the 1900 date system. The fraction is the part of the day,
    // so 45292.5 adds 12:00 and 0.75 alone reads as 18:00:00.
    EXPECT_EQ(rows.at(1).at(0).date, QDate(2024, 1, 1));
    EXPECT_EQ(rows.at(1).at(1).kind, XlsxCell::Kind::DateTime);
    EXPECT_EQ(rows.at(1).at(1).dateTime, QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(rows.at(1).at(2).kind, XlsxCell::Kind::Time);
    EXPECT_EQ(rows.at(1).at(2).toText(), QStringLiteral("18:00:00"));
    EXPECT_EQ(rows.at(1).at(3).kind, XlsxCell::Kind::Integer);
    // A row reaches as far as its last written cell: here column 1, with an empty cell before it.
    EXPECT_EQ(rows.at(4).size(), 2);
    EXPECT_EQ(rows.at(4).at(1).text, QStringLiteral("lejos"));
}

TEST(XlsxReaderTest, RawPackagesRichStringsAnd1904Dates)
{
    // A rich string is split into runs that must be joined, "Cé" + "dula ", keeping the trailing
    // space. The text inside rPh is a phonetic hint and must not appear in the result.
    const QByteArray strings =
        "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
        "2006/main\"><si><r><t>Cé</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">dula "
        "</t></r><rPh><t>x</t></rPh></si></sst>";
    // A cell's s attribute is a position in cellXfs, not a format number: s=1 leads to built-in
    // date format 14, s=2 to custom format 170, and s=3 to 46, an elapsed time. The locale prefix
    // and the text section of format 170 must not stop it from being seen as a date.
    const QByteArray styles =
        "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/"
        "spreadsheetml/2006/main\"><numFmts><numFmt numFmtId=\"170\" "
        "formatCode=\"[$-409]d\\-mmm\\-yy;@\"/></numFmts><cellXfs><xf numFmtId=\"0\"/>"
        "<xf numFmtId=\"14\"/><xf numFmtId=\"170\"/><xf numFmtId=\"46\"/></cellXfs></styleSheet>";
    // Rows and cells without references follow the previous ones.
    const QByteArray data = "<row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>en "
                            "línea</t></is></c></row>"
                            "<row r=\"3\"><c r=\"C3\" s=\"1\"><v>0</v></c><c s=\"2\"><v>1</v></c>"
                            "<c s=\"3\"><v>1.5</v></c><c><v>1.0E+10</v></c></row>"
                            "<row><c r=\"B4\" t=\"str\"><f>A1</f><v>Cédula</v></c></row>";
    const QList<XlsxSheet> sheets = XlsxReader::read(rawWorkbook(data, true, strings, styles));
    ASSERT_EQ(sheets.size(), 1);
    const auto &rows = sheets.at(0).rows;
    // The first row has no number and becomes row 1, the second says 3, and the last follows it as
    // row 4. Row 2 is kept as an empty row.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(0).at(0).text, QStringLiteral("Cédula "));
    EXPECT_EQ(rows.at(0).at(1).text, QStringLiteral("en línea"));
    // Cell C3 sets the column to index 2, and the cells after it without a reference take 3, 4 and
    // 5. With 1904 dates serial 0 is 1 January 1904 and serial 1 the day after.
    EXPECT_EQ(rows.at(2).at(2).date, QDate(1904, 1, 1));
    EXPECT_EQ(rows.at(2).at(3).date, QDate(1904, 1, 2));
    EXPECT_EQ(rows.at(2).at(4).kind, XlsxCell::Kind::Time);
    // The value 1.5 under a time format keeps just its fraction: the whole day is dropped and
    // 12:00 remains.
    EXPECT_EQ(rows.at(2).at(4).time, QTime(12, 0));
    // A number stored with an exponent must come out as plain digits, since an identity or code
    // may have been typed as a number.
    EXPECT_EQ(excel_import::cellText(rows.at(2).at(5)), QStringLiteral("10000000000"));
    EXPECT_EQ(rows.at(3).at(1).kind, XlsxCell::Kind::Formula);
    // The result stored beside a formula, "Cédula", is not used: a formula cell gives empty text,
    // so the imports treat it as a missing value.
    EXPECT_EQ(excel_import::cellText(rows.at(3).at(1)), QString());
}

// Different kinds of damage share one message: bytes that are no zip, an empty file, a zip without
// a workbook, broken XML and a shared string number that cannot be resolved. The size limits have
// messages of their own.
TEST(XlsxReaderTest, RefusesUnreadableAndOversizedWorkbooks)
{
    const QString unreadable = QStringLiteral("El archivo no es un libro de Excel (.xlsx) válido.");
    EXPECT_EQ(formatFailure([] { XlsxReader::read(QByteArray("no soy un zip")); }), unreadable);
    EXPECT_EQ(formatFailure([] { XlsxReader::read(QByteArray()); }), unreadable);
    EXPECT_EQ(formatFailure([] {
                  XlsxReader::read(zipParts({{QStringLiteral("a.txt"), QByteArray("hola")}}));
              }),
              unreadable);
    EXPECT_EQ(formatFailure([] { XlsxReader::read(rawWorkbook("<row><c><v>1</v></row>")); }),
              unreadable);
    EXPECT_EQ(formatFailure(
                  [] { XlsxReader::read(rawWorkbook("<row><c t=\"s\"><v>3</v></c></row>")); }),
              unreadable);

    // One byte over the file limit. The content is no zip either, so getting the size message
    // shows that the length is judged before the content is.
    EXPECT_EQ(formatFailure([] { XlsxReader::read(QByteArray(XlsxReader::kMaxFileBytes + 1, 'x')); }),
              QStringLiteral("El archivo supera el tamaño máximo de 50 MB para importar."));

    // A few hundred kilobytes that inflate past the part limit.
    const QByteArray bomb = rawWorkbook(QByteArray(), false, QByteArray(), QByteArray(),
                                        XlsxReader::kMaxPartBytes + 1);
    // The compressed file is far below the 50 MB file limit, so that check cannot catch it. What
    // refuses it is the limit on the size of an unpacked part.
    EXPECT_LT(bomb.size(), 2 * 1024 * 1024);
    EXPECT_EQ(formatFailure([&] { XlsxReader::read(bomb); }),
              QStringLiteral("El libro de Excel es demasiado grande al descomprimirlo para "
                             "importarlo."));
}

TEST(XlsxReaderTest, CountsCellsAgainstTheLimit)
{
    const QString tooMany =
        QStringLiteral("El libro de Excel tiene más de 2.000.000 de celdas; divídelo para "
                       "importarlo.");
    // One cell far to the right on many rows: the positions kept count too.
    QByteArray wide;
    // XFD is column 16384, the last one in Excel, and a lone cell there makes its row count as
    // 16384 positions. 123 rows make 2,015,232, over the limit of 2,000,000; 122 rows make
    // 1,998,848, just under it.
    for (int row = 1; row <= 123; ++row)
        wide += "<row r=\"" + QByteArray::number(row) + "\"><c r=\"XFD" + QByteArray::number(row) +
                "\"><v>1</v></c></row>";
    EXPECT_EQ(formatFailure([&] { XlsxReader::read(rawWorkbook(wide)); }), tooMany);
    // 122 such rows stay under the limit.
    QByteArray fits;
    for (int row = 1; row <= 122; ++row)
        fits += "<row r=\"" + QByteArray::number(row) + "\"><c r=\"XFD" + QByteArray::number(row) +
                "\"><v>1</v></c></row>";
    EXPECT_EQ(XlsxReader::read(rawWorkbook(fits)).at(0).rows.size(), 122);
    // A row number past the last row Excel allows is not a workbook.
    EXPECT_FALSE(formatFailure([] {
                     // Excel's last row is 1048576, so this number is one too many.
                     XlsxReader::read(rawWorkbook("<row r=\"1048577\"><c><v>1</v></c></row>"));
                 }).isEmpty());
}

TEST(ExcelImportTextTest, HeaderNormalForm)
{
    // Titles are compared in this form, so spelling variants meet: accents and the tilde go,
    // letters become capitals, other signs turn into spaces, runs of spaces shrink to one and the
    // ends are trimmed. "C.C." becomes "C C" and not "CC", so the two are different titles after
    // this step.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("Código"), QStringLiteral("CODIGO")},
        {QStringLiteral("código "), QStringLiteral("CODIGO")},
        {QStringLiteral("CODIGO:"), QStringLiteral("CODIGO")},
        {QStringLiteral("N° documento"), QStringLiteral("N DOCUMENTO")},
        {QStringLiteral("Descripción de la tarea"), QStringLiteral("DESCRIPCION DE LA TAREA")},
        {QStringLiteral("C.C."), QStringLiteral("C C")},
        {QStringLiteral("E-mail"), QStringLiteral("E MAIL")},
        {QStringLiteral("Año / Güero"), QStringLiteral("ANO GUERO")},
        {QStringLiteral("  "), QString()},
    };
    for (const auto &[title, normal] : cases)
        EXPECT_EQ(excel_import::normalizeHeader(title), normal) << title.toStdString();
}

// --- Covered-task import ----------------------------------------------------------

TEST(CoveredTaskExcelImportTest, FindsTheTitlesAndReadsTheRows)
{
    // The first sheet mixes accepted and refused rows under titles on row index 39, the last place
    // where they are looked for. Row index 44 is left blank on purpose: a blank row gives neither
    // a row nor an error. The column titled "Tarea 0001" must not be taken for the code or the
    // name.
    XlsxBuilder book;
    // Titles on the 40th row: read.
    book.sheet(QStringLiteral("Catálogo"))
        .row(39, {QStringLiteral("Código:"), QStringLiteral("Nombre de la tarea"),
                  QStringLiteral("Descripción"), QStringLiteral("Tarea 0001"),
                  QStringLiteral("Conocimientos requeridos")})
        .number(40, 0, 1)
        .text(40, 1, QStringLiteral("Medir potencial"))
        .text(40, 2, QStringLiteral("desc"))
        .text(40, 3, QStringLiteral("ignorado"))
        .number(41, 0, 1.0) // same code again
        .text(41, 1, QStringLiteral("Otra"))
        .text(42, 2, QStringLiteral("solo descripción"))
        .formula(43, 0, QStringLiteral("=A41"))
        .text(43, 1, QStringLiteral("con fórmula"))
        .text(45, 0, QStringLiteral(" 12 "))
        .text(45, 1, QStringLiteral("doce"));
    // Titles on the 41st row: skipped without a line.
    book.sheet(QStringLiteral("Tarde"))
        .row(40, {QStringLiteral("CODIGO"), QStringLiteral("NOMBRE")})
        .row(41, {QStringLiteral("77"), QStringLiteral("x")});
    // Name without code column: skipped.
    book.sheet(QStringLiteral("SinCodigo"))
        .row(0, {QStringLiteral("Tarea"), QStringLiteral("Descripción")})
        .row(1, {QStringLiteral("x"), QStringLiteral("y")});
    // The same code on another sheet is refused.
    book.sheet(QStringLiteral("Otra"))
        .row(0, {QStringLiteral("cod"), QStringLiteral("TAREA"), QStringLiteral("procedimiento")})
        .row(1, {QStringLiteral("0012"), QStringLiteral("repetida"), QString()})
        .row(2, {QStringLiteral("abc-1"), QStringLiteral("letras"), QStringLiteral("P-1")});

    const CoveredTaskExcelImport result = readCoveredTaskExcel(book.bytes());
    ASSERT_EQ(result.rows.size(), 3);
    // A numeric code is padded to four digits, so the number 1 becomes "0001".
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("code")), QStringLiteral("0001"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("name")), QStringLiteral("Medir potencial"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("description")), QStringLiteral("desc"));
    // Reading an absent key from the map also gives an empty string, so these two lines accept a
    // field that is missing as well as one that is empty.
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("procedures")), QString());
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("knowledge")), QString());
    // Row index 45 holds " 12 ", which is trimmed and padded to "0012". That is why "0012" on the
    // sheet "Otra" counts as a repeat and the first of that sheet's rows is missing here.
    EXPECT_EQ(sources(result.rows),
              (QStringList{"Catálogo, fila 41", "Catálogo, fila 46", "Otra, fila 3"}));
    // A code with letters is put in capitals and not padded.
    EXPECT_EQ(result.rows.at(2).value(QStringLiteral("code")), QStringLiteral("ABC-1"));
    EXPECT_EQ(result.rows.at(2).value(QStringLiteral("procedures")), QStringLiteral("P-1"));
    // Errors follow the order of the workbook. Fila 43 has a description but no code or name, and
    // fila 44 has a formula as its code, which reads as empty. The skipped sheets "Tarde" and
    // "SinCodigo" leave no line.
    EXPECT_EQ(result.errors,
              (QStringList{
                  "Catálogo, fila 42: código repetido en el archivo: 0001.",
                  "Catálogo, fila 43: falta CÓDIGO o NOMBRE DE LA TAREA.",
                  "Catálogo, fila 44: falta CÓDIGO o NOMBRE DE LA TAREA.",
                  "Otra, fila 2: código repetido en el archivo: 0012.",
              }));
}

// A readable workbook without recognisable titles is no failure: it gives empty lists, and the
// caller has to notice that nothing was found. Bytes that are no workbook throw instead.
TEST(CoveredTaskExcelImportTest, AWorkbookWithoutTitlesGivesNothing)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("Hoja")).row(0, {QStringLiteral("a"), QStringLiteral("b")});
    const CoveredTaskExcelImport result = readCoveredTaskExcel(book.bytes());
    EXPECT_TRUE(result.rows.isEmpty());
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_THROW(readCoveredTaskExcel(QByteArray("x")), FormatError);
}

// --- Worker import ----------------------------------------------------------------

TEST(WorkerExcelImportTest, SplitNamesIdentitiesAndSynonyms)
{
    // The name is spread over four columns and must be put together. The rows below then cover an
    // invalid sign, the same identity in another letter case, a formula as identity and a missing
    // identity.
    XlsxBuilder book;
    // Titles on the 30th row are found.
    book.sheet(QStringLiteral("Personal"))
        .row(29, {QStringLiteral("Primer nombre"), QStringLiteral("Segundo nombre"),
                  QStringLiteral("Primer apellido"), QStringLiteral("Segundo apellido"),
                  QStringLiteral("C.C."), QStringLiteral("Sexo"), QStringLiteral("Cargo")})
        .row(30, {QStringLiteral("Ana"), QString(), QStringLiteral("Pérez"),
                  QStringLiteral("Gil"), QStringLiteral("1.234.567"), QStringLiteral("mujer"),
                  QStringLiteral("Soldador")})
        .row(31, {QStringLiteral("Luis"), QStringLiteral("Alberto"), QStringLiteral("Díaz"),
                  QString(), QStringLiteral("12 345 678"), QStringLiteral("Hombre")})
        .row(32, {QStringLiteral("Eva"), QString(), QString(), QString(), QStringLiteral("123/45")})
        .row(33, {QStringLiteral("Rosa"), QString(), QString(), QString(), QStringLiteral("ab-12"),
                  QStringLiteral("otro")})
        .row(34, {QStringLiteral("Rita"), QString(), QString(), QString(), QStringLiteral("AB-12")})
        .text(35, 0, QStringLiteral("Con fórmula"))
        .formula(35, 4, QStringLiteral("=1+1"))
        .text(36, 0, QStringLiteral("Sin cédula"));
    // Titles on the 31st row: skipped.
    book.sheet(QStringLiteral("Tarde"))
        .row(30, {QStringLiteral("Nombre"), QStringLiteral("Cédula")})
        .row(31, {QStringLiteral("x"), QStringLiteral("9")});
    // A last-name column alone is no header row.
    book.sheet(QStringLiteral("Apellidos"))
        .row(0, {QStringLiteral("Apellidos"), QStringLiteral("Cedula")})
        .row(1, {QStringLiteral("x"), QStringLiteral("8")});
    // Repeats across sheets are refused; a number identity reads as digits.
    book.sheet(QStringLiteral("Otra"))
        .row(0, {QStringLiteral("Nombre completo"), QStringLiteral("Documento")})
        .text(1, 0, QStringLiteral("Ana Repetida"))
        .number(1, 1, 1234567)
        .text(2, 0, QStringLiteral("Número grande"))
        .number(2, 1, 1.0e10);

    const WorkerExcelImport result = readWorkerExcel(book.bytes());
    // Four rows survive: Ana, Luis and Rosa from the first sheet and the large number from the
    // last. The sheets "Tarde" and "Apellidos" give neither rows nor errors.
    ASSERT_EQ(result.rows.size(), 4);
    // The name parts are joined with single spaces and empty parts are left out, so the missing
    // second name leaves no double space.
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("name")), QStringLiteral("Ana Pérez Gil"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("identity")), QStringLiteral("1234567"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("sex")), QStringLiteral("FEMENINO"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("job")), QStringLiteral("Soldador"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("source")), QStringLiteral("Personal, fila 31"));
    EXPECT_EQ(result.rows.at(1).value(QStringLiteral("name")), QStringLiteral("Luis Alberto Díaz"));
    EXPECT_EQ(result.rows.at(1).value(QStringLiteral("identity")), QStringLiteral("12345678"));
    EXPECT_EQ(result.rows.at(1).value(QStringLiteral("sex")), QStringLiteral("MASCULINO"));
    // An optional field with no value is absent from the map, not stored as an empty string. Code
    // that reads the rows can tell the two apart with contains.
    EXPECT_FALSE(result.rows.at(1).contains(QStringLiteral("job")));
    // The identity keeps the letter case it was typed in, but repeats are compared without regard
    // to case: the later "AB-12" is refused, and its error line quotes its own spelling.
    EXPECT_EQ(result.rows.at(2).value(QStringLiteral("identity")), QStringLiteral("ab-12"));
    EXPECT_EQ(result.rows.at(2).value(QStringLiteral("sex")), QStringLiteral("OTRO"));
    // The numeric cell 1.0e10 must read as eleven plain digits, not in exponent form.
    EXPECT_EQ(result.rows.at(3).value(QStringLiteral("identity")), QStringLiteral("10000000000"));
    // Repeats are judged after cleaning and across sheets: the number 1234567 on "Otra" collides
    // with "1.234.567" on "Personal". The formula in fila 36 counts as no identity at all.
    EXPECT_EQ(result.errors,
              (QStringList{
                  "Personal, fila 33: La cédula contiene caracteres no válidos.",
                  "Personal, fila 35: Cédula repetida en el archivo: AB-12.",
                  "Personal, fila 36: Falta nombre o cédula.",
                  "Personal, fila 37: Falta nombre o cédula.",
                  "Otra, fila 2: Cédula repetida en el archivo: 1234567.",
              }));
}

TEST(WorkerExcelImportTest, IdentityCleaningTable)
{
    struct Case
    {
        const char *label;
        QString cell;
        QString identity; // empty: refused with error
        QString error;
    };
    // Separators and white space are removed, letters and dashes stay, and other signs refuse the
    // row. The zero-width space is not white space, so it is an invalid sign and not silently
    // dropped. The accepted identities must differ from one another, hence 1234567, 1234568 and
    // 12345679, or the repeat check would refuse some of them.
    const QList<Case> cases = {
        {"dots", QStringLiteral("1.234.567"), QStringLiteral("1234567"), {}},
        {"spaces", QStringLiteral("12 345 678"), QStringLiteral("12345678"), {}},
        {"no-break spaces", QStringLiteral("12\u00A0345\u00A0679"), QStringLiteral("12345679"), {}},
        {"narrow no-break spaces", QStringLiteral("1\u202F234\u202F568"), QStringLiteral("1234568"),
         {}},
        {"tab, comma and line break", QStringLiteral("\t98,765\n"), QStringLiteral("98765"), {}},
        {"letters and dash", QStringLiteral("ab-12"), QStringLiteral("ab-12"), {}},
        {"slash", QStringLiteral("123/45"), {}, QStringLiteral("La cédula contiene caracteres no válidos.")},
        {"zero-width space is no white space", QStringLiteral("55\u200B66"), {},
         QStringLiteral("La cédula contiene caracteres no válidos.")},
        {"only white space", QStringLiteral("\u00A0\u202F "), {},
         QStringLiteral("Falta nombre o cédula.")},
    };
    XlsxBuilder book;
    book.sheet(QStringLiteral("Hoja")).row(0, {QStringLiteral("Nombre"), QStringLiteral("Cédula")});
    for (int i = 0; i < cases.size(); ++i)
        book.row(i + 1, {QStringLiteral("Persona %1").arg(i), cases.at(i).cell});
    const WorkerExcelImport result = readWorkerExcel(book.bytes());
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        // Case i sits on row index i + 1 below the titles, which is fila i + 2. Results are looked
        // up by this text because refused rows are missing from the list, so positions in it do
        // not match the cases.
        const QString source = QStringLiteral("Hoja, fila %1").arg(i + 2);
        QString identity;
        for (const auto &row : result.rows) {
            if (row.value(QStringLiteral("source")) == source)
                identity = row.value(QStringLiteral("identity"));
        }
        EXPECT_EQ(identity, c.identity) << c.label;
        EXPECT_EQ(result.errors.contains(source + QStringLiteral(": ") + c.error), !c.error.isEmpty())
            << c.label << " " << result.errors.join(QLatin1Char('|')).toStdString();
    }
}

TEST(WorkerExcelImportTest, DatesAndSexValues)
{
    struct Case
    {
        const char *label;
        // A function rather than a text, because the same date can arrive as a plain number, a
        // formatted date cell or a string, and each takes a different builder call.
        std::function<void(XlsxBuilder &, int)> write; // writes the birth-date cell of a row
        QString birthDate;                              // empty: refused
        QString error;
    };
    // Text with slashes or dashes is read day first unless the year leads, so 01/02/2024 is 1
    // February. There are two kinds of error: a recognised date that is impossible or before 1900
    // is shown as day/month/year without padding, as 31/2/2024, while anything else is quoted as
    // found with a hint on the accepted forms. The number 45 is refused although it would be a
    // valid serial for a day in 1900.
    const QList<Case> cases = {
        {"serial number", [](XlsxBuilder &b, int r) { b.number(r, 2, 45292); }, "2024-01-01", {}},
        {"date cell", [](XlsxBuilder &b, int r) { b.formatted(r, 2, 45292, "dd/mm/yyyy"); },
         "2024-01-01", {}},
        {"day first", [](XlsxBuilder &b, int r) { b.text(r, 2, "01/02/2024"); }, "2024-02-01", {}},
        {"short iso", [](XlsxBuilder &b, int r) { b.text(r, 2, "2024-2-1"); }, "2024-02-01", {}},
        {"iso with time", [](XlsxBuilder &b, int r) { b.text(r, 2, "2024-02-01T00:00:00"); },
         "2024-02-01", {}},
        {"dashes day first", [](XlsxBuilder &b, int r) { b.text(r, 2, "5-3-1990"); }, "1990-03-05",
         {}},
        {"30 February", [](XlsxBuilder &b, int r) { b.text(r, 2, "31/02/2024"); }, {},
         "Fecha inválida: 31/2/2024."},
        {"before 1900", [](XlsxBuilder &b, int r) { b.text(r, 2, "1899-12-31"); }, {},
         "Fecha inválida: 31/12/1899."},
        {"small number", [](XlsxBuilder &b, int r) { b.number(r, 2, 45); }, {},
         "Fecha inválida: 45. Usa DD/MM/AAAA o AAAA-MM-DD."},
        {"words", [](XlsxBuilder &b, int r) { b.text(r, 2, "ayer"); }, {},
         "Fecha inválida: ayer. Usa DD/MM/AAAA o AAAA-MM-DD."},
    };
    XlsxBuilder book;
    book.sheet(QStringLiteral("H")).row(0, {QStringLiteral("Nombre"), QStringLiteral("Cédula"),
                                            QStringLiteral("Fecha de nacimiento")});
    for (int i = 0; i < cases.size(); ++i) {
        book.text(i + 1, 0, QStringLiteral("P%1").arg(i));
        // The identities run from 100 upwards, so none repeats and each result can be found by its
        // identity.
        book.text(i + 1, 1, QStringLiteral("%1").arg(100 + i));
        cases.at(i).write(book, i + 1);
    }
    const WorkerExcelImport result = readWorkerExcel(book.bytes());
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.label);
        const QString identity = QString::number(100 + i);
        // Stays empty when no row has this identity or the row has no birth date, which is what a
        // refused case expects.
        QString found;
        for (const auto &row : result.rows)
            if (row.value(QStringLiteral("identity")) == identity)
                found = row.value(QStringLiteral("birthDate"));
        EXPECT_EQ(found, c.birthDate);
        if (!c.error.isEmpty())
            EXPECT_TRUE(result.errors.contains(QStringLiteral("H, fila %1: ").arg(i + 2) + c.error))
                << result.errors.join(QLatin1Char('\n')).toStdString();
    }

    // Both "m" and "mujer" are accepted and mean different things, so the first letter cannot
    // decide. A workbook is built for each value, which also tries the titles "CC" and "Género".
    for (const auto &[typed, stored] :
         QList<std::pair<QString, QString>>{{"m", "MASCULINO"},
                                            {"Hombre", "MASCULINO"},
                                            {"MASCULINO", "MASCULINO"},
                                            {"mujer", "FEMENINO"},
                                            {"f", "FEMENINO"},
                                            {"otro", "OTRO"}}) {
        XlsxBuilder one;
        one.sheet(QStringLiteral("S"))
            .row(0, {QStringLiteral("Nombre"), QStringLiteral("CC"), QStringLiteral("Género")})
            .row(1, {QStringLiteral("x"), QStringLiteral("1"), typed});
        // If the row was refused, value(0) gives an empty map, so the comparison fails instead of
        // reading past the end of the list.
        EXPECT_EQ(readWorkerExcel(one.bytes()).rows.value(0).value(QStringLiteral("sex")), stored)
            << typed.toStdString();
    }
}

// The plain phone title stands right after the emergency contact, so its number is used for both:
// 300 is the person's phone and the emergency phone.
TEST(WorkerExcelImportTest, EmergencyPhoneTakesTheFollowingPhoneColumn)
{
    XlsxBuilder book;
    book.sheet(QStringLiteral("H"))
        .row(0, {QStringLiteral("NOMBRE"), QStringLiteral("CEDULA"),
                 QStringLiteral("CONTACTO EMERGENCIA"), QStringLiteral("TELEFONO")})
        .row(1, {QStringLiteral("Ana"), QStringLiteral("1"), QStringLiteral("Pedro"),
                 QStringLiteral("300")});
    const WorkerExcelImport result = readWorkerExcel(book.bytes());
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("phone")), QStringLiteral("300"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("emergencyPhone")), QStringLiteral("300"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("emergencyName")), QStringLiteral("Pedro"));
    // The complete key list shows that columns not in the sheet add no keys. QMap returns its keys
    // sorted, so the expected list must be in alphabetical order.
    EXPECT_EQ(result.rows.at(0).keys(),
              (QStringList{"emergencyName", "emergencyPhone", "identity", "name", "phone",
                           "source"}));
}

} // namespace

// --- The sheet as a person sees it --------------------------------------------------

// A merged cell shows its value on every row and column it spans, so every
// position of the range reads that value; a merge reaching past the sheet's
// last row adds no rows.
TEST(XlsxReaderTest, MergedCellsReadTheirValueOnEveryPosition)
{
    // The arguments of merged are first row, first column, last row, last column and text. The
    // second merge claims rows 2 to 9 in column 4, but the last row with cells of its own is index
    // 2, so three rows are expected and not ten.
    XlsxBuilder book;
    book.sheet(QStringLiteral("Hoja"))
        .row(0, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        .merged(1, 1, 2, 2, QStringLiteral("unido"))
        .text(1, 0, QStringLiteral("x"))
        .text(2, 0, QStringLiteral("y"))
        .merged(2, 4, 9, 4, QStringLiteral("hasta el final"));
    const QList<XlsxSheet> sheets = XlsxReader::read(book.bytes());
    ASSERT_EQ(sheets.size(), 1);
    const auto &rows = sheets.at(0).rows;
    ASSERT_EQ(rows.size(), 3);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c)
            EXPECT_EQ(excel_import::cellAt(rows.at(r), c).toText(), QStringLiteral("unido"))
                << r << "," << c;
    EXPECT_EQ(excel_import::cellAt(rows.at(2), 4).toText(), QStringLiteral("hasta el final"));
    // A title above the merged range keeps its own text: the shared value must not spread past the
    // range.
    EXPECT_EQ(excel_import::cellAt(rows.at(0), 1).toText(), QStringLiteral("b"));
}

// A description merged over two tasks belongs to both, and a cell holding
// markup is a text like any other: both are read as the sheet shows them.
TEST(CoveredTaskExcelImportTest, MergedDescriptionAndMarkupReadAsTheSheetShowsThem)
{
    // The task rows hold just a code and a name; their description comes entirely from the merge
    // over rows 1 and 2 of column 2. The tags must come through as typed, neither removed nor
    // interpreted.
    XlsxBuilder book;
    book.sheet(QStringLiteral("Catálogo"))
        .row(0, {QStringLiteral("Código"), QStringLiteral("Nombre"), QStringLiteral("Descripción")})
        .row(1, {QStringLiteral("1"), QStringLiteral("<b>Negrita</b>")})
        .row(2, {QStringLiteral("2"), QStringLiteral("Segunda")})
        .merged(1, 2, 2, 2, QStringLiteral("Compartida <i>por dos</i>"));
    const CoveredTaskExcelImport result = readCoveredTaskExcel(book.bytes());
    ASSERT_EQ(result.rows.size(), 2);
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("name")), QStringLiteral("<b>Negrita</b>"));
    for (const auto &row : result.rows)
        EXPECT_EQ(row.value(QStringLiteral("description")),
                  QStringLiteral("Compartida <i>por dos</i>"));
}

TEST(WorkerExcelImportTest, MergedJobTitleStandsOnEveryPersonItSpans)
{
    XlsxBuilder book;
    // Both person rows stop before the third column, so the job title can reach them only through
    // the merged range. Without spreading its value, Luis in the lower row would have no job.
    book.sheet(QStringLiteral("Personal"))
        .row(0, {QStringLiteral("Nombre"), QStringLiteral("Cédula"), QStringLiteral("Cargo")})
        .row(1, {QStringLiteral("<b>Ana</b>"), QStringLiteral("111")})
        .row(2, {QStringLiteral("Luis"), QStringLiteral("222")})
        .merged(1, 2, 2, 2, QStringLiteral("Soldador"));
    const WorkerExcelImport result = readWorkerExcel(book.bytes());
    ASSERT_EQ(result.rows.size(), 2);
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("name")), QStringLiteral("<b>Ana</b>"));
    EXPECT_EQ(result.rows.at(0).value(QStringLiteral("job")), QStringLiteral("Soldador"));
    EXPECT_EQ(result.rows.at(1).value(QStringLiteral("job")), QStringLiteral("Soldador"));
}
