/*
 * Checks the daily programming workbook by building it, unpacking its XML parts and comparing
 * texts, styles, merges and sizes. readWorkbook() turns the package bytes into a Workbook, which
 * the tests query by cell name. The first tests call the line estimate and the byte builder
 * directly; the fixture tests run the whole export on a store, with a recording selector in place
 * of the save dialog. That selector must be registered before an export, since it supplies the
 * target path.
 */
#include "services/programming_excel_export.h"

#include "platform/platform_services.h"
#include "support/test_store.h"

#include "base/errors.h"
#include "services/xlsx_reader.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace {

// The parts of the produced workbook the tests look at, read back from the
// package the way a spreadsheet program reads them.
struct CellStyle
{
    bool bold = false;
    double size = 0;
    QString fontColor; // RRGGBB, empty when none
    QString fill;      // RRGGBB, empty when none
    bool wrap = false;
    QString horizontal;
    QString vertical;
};

// A flat picture of the first sheet. A cell reaches its format in two steps, as in the package:
// the cell name gives an index, and the index gives an entry in styles.
struct Workbook
{
    QStringList sheetNames;
    QStringList merges;
    QHash<QString, QString> texts;  // "A1" -> text
    QHash<QString, int> styleIndex; // "A1" -> xf
    // Holds just the rows that state a height, so a missing key means the row was left at the
    // default.
    QHash<int, double> rowHeights;  // Excel row number -> points
    QList<double> widths;           // columns A..J
    QList<CellStyle> styles;

    // Both lookups fall back instead of failing: an unknown cell gives index 0, and an index past
    // the end gives a plain CellStyle.
    CellStyle styleOf(const QString &cell) const { return styles.value(styleIndex.value(cell)); }
};

// A part that can't be read becomes empty bytes. The XML loops then end at once, and the test
// fails on its expectations instead of an exception.
QByteArray entry(const QByteArray &bytes, const QString &name)
{
    try {
        return XlsxReader::readPart(bytes, name);
    } catch (const std::exception &) {
        return {};
    }
}

QString rgbOf(const QXmlStreamReader &xml)
{
    // Colours may carry a leading alpha pair, so the last six digits are kept: FF1F2D3D gives
    // 1F2D3D. Without the attribute the result is empty.
    return xml.attributes().value(QStringLiteral("rgb")).toString().right(6);
}

Workbook readWorkbook(const QByteArray &bytes)
{
    Workbook book;

    QXmlStreamReader workbook(entry(bytes, QStringLiteral("xl/workbook.xml")));
    while (!workbook.atEnd()) {
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == u"sheet")
            book.sheetNames.append(workbook.attributes().value(QStringLiteral("name")).toString());
    }

    // Cells refer to shared strings by position. One entry is added for each t element, so the
    // positions hold as long as every string is written as a single t.
    QStringList shared;
    QXmlStreamReader strings(entry(bytes, QStringLiteral("xl/sharedStrings.xml")));
    while (!strings.atEnd()) {
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == u"t")
            shared.append(strings.readElementText());
    }

    QList<CellStyle> fontStyles;
    QStringList fills;
    QXmlStreamReader styles(entry(bytes, QStringLiteral("xl/styles.xml")));
    // Names the style list being read. Elements such as xf and color occur in several lists of the
    // part, and without this an xf of cellStyleXfs would shift the cell format indexes.
    QString section;
    CellStyle current;
    while (!styles.atEnd()) {
        const auto token = styles.readNext();
        const auto name = styles.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == u"fonts" || name == u"fills" || name == u"cellXfs" ||
                name == u"cellStyleXfs")
                section = name.toString();
            else if (section == u"fonts" && name == u"font")
                current = CellStyle{};
            else if (section == u"fonts" && name == u"b")
                current.bold = true;
            else if (section == u"fonts" && name == u"sz")
                current.size = styles.attributes().value(QStringLiteral("val")).toDouble();
            else if (section == u"fonts" && name == u"color")
                current.fontColor = rgbOf(styles);
            else if (section == u"fills" && name == u"fill")
                fills.append(QString());
            else if (section == u"fills" && name == u"fgColor")
                fills.last() = rgbOf(styles);
            else if (section == u"cellXfs" && name == u"xf") {
                // Both ids are positions in lists collected earlier in the same pass. That works
                // because the fonts and fills stand before cellXfs in the styles part.
                const int font = styles.attributes().value(QStringLiteral("fontId")).toInt();
                const int fill = styles.attributes().value(QStringLiteral("fillId")).toInt();
                // A copy of the font entry, so the fill and alignment added to it don't leak into
                // other formats that use the same font.
                CellStyle style = fontStyles.value(font);
                style.fill = fills.value(fill);
                book.styles.append(style);
            } else if (section == u"cellXfs" && name == u"alignment") {
                // The alignment is a child of the xf just appended, so the last style is the one
                // it belongs to.
                CellStyle &style = book.styles.last();
                style.horizontal = styles.attributes().value(QStringLiteral("horizontal")).toString();
                style.vertical = styles.attributes().value(QStringLiteral("vertical")).toString();
                style.wrap = styles.attributes().value(QStringLiteral("wrapText")) == u"1";
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // A font is stored at its closing tag, once its child elements have filled current.
            // This comes before the section check, which would clear the name this test needs.
            if (section == u"fonts" && name == u"font")
                fontStyles.append(current);
            if (name == section)
                section.clear();
        }
    }

    QXmlStreamReader sheet(entry(bytes, QStringLiteral("xl/worksheets/sheet1.xml")));
    QString cell;
    bool sharedCell = false;
    while (!sheet.atEnd()) {
        if (sheet.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = sheet.name();
        const auto attributes = sheet.attributes();
        if (name == u"col") {
            // One col element can cover a range of columns counted from 1. With min 3 and max 4,
            // the width goes to indexes 2 and 3; columns that were skipped are filled with 0.
            const int min = attributes.value(QStringLiteral("min")).toInt();
            const int max = attributes.value(QStringLiteral("max")).toInt();
            for (int c = min; c <= max; ++c) {
                while (book.widths.size() < c)
                    book.widths.append(0);
                book.widths[c - 1] = attributes.value(QStringLiteral("width")).toDouble();
            }
        } else if (name == u"row" && attributes.hasAttribute(QStringLiteral("ht"))) {
            book.rowHeights.insert(attributes.value(QStringLiteral("r")).toInt(),
                                   attributes.value(QStringLiteral("ht")).toDouble());
        } else if (name == u"c") {
            // The value arrives as a later child element, so the cell's name and type are
            // remembered until then.
            cell = attributes.value(QStringLiteral("r")).toString();
            sharedCell = attributes.value(QStringLiteral("t")) == u"s";
            book.styleIndex.insert(cell, attributes.value(QStringLiteral("s")).toInt());
        } else if (name == u"v" && sharedCell) {
            // The element holds a position in the shared list, not the text. Cells of other types
            // are passed over, so a number in the sheet would read as an empty text here.
            book.texts.insert(cell, shared.value(sheet.readElementText().toInt()));
        } else if (name == u"mergeCell") {
            book.merges.append(attributes.value(QStringLiteral("ref")).toString());
        }
    }
    return book;
}

// Gives a row whose texts fit at the starting height, leaving order, group key and personnel as
// the things a test varies.
ProgrammingExportRow row(const QString &ot, const QString &key,
                         const QString &personnel = QStringLiteral("LÍDER: ANA"))
{
    ProgrammingExportRow r;
    r.ot = ot;
    r.description = QStringLiteral("PODA");
    r.startDate = QStringLiteral("14/03/2025");
    r.endDate = QStringLiteral("15/03/2025");
    r.location = QStringLiteral("CALI");
    r.personnel = personnel;
    r.progress = QStringLiteral("45%");
    r.requiredTasks = QStringLiteral("TC1 · TC2");
    r.approvedTasks = QStringLiteral("ANA: TC1");
    r.vehicle = QStringLiteral("ABC123");
    r.groupKey = key;
    return r;
}

TEST(ProgrammingExcelEstimate, CountsWrappedLines)
{
    struct Case
    {
        const char *name;
        QString text;
        int chars;
        int lines;
    };
    // Words wrap whole when they fit and are cut when longer than a line. At 14 characters, 6 + 1
    // + 7 letters fill one line and 6 + 1 + 8 need two; 30 letters take 14 + 14 + 2, so three
    // lines. After "ab", a 20-letter word starts a new line and splits into 14 + 6. A width of 0
    // counts as 1, giving "abc" three lines, and empty or blank text still takes one.
    const QList<Case> cases = {
        {"empty text", QString(), 14, 1},
        {"short word", QStringLiteral("abc"), 14, 1},
        {"one 30-letter word", QString(30, QLatin1Char('x')), 14, 3},
        {"word of exactly two lines", QString(28, QLatin1Char('x')), 14, 2},
        {"empty line between two lines", QStringLiteral("a\n\nb"), 14, 3},
        {"words that fill a line", QStringLiteral("aaaaaa bbbbbbb"), 14, 1},
        {"one letter more wraps", QStringLiteral("aaaaaa bbbbbbbb"), 14, 2},
        {"long word after a short one", QStringLiteral("ab ") + QString(20, QLatin1Char('x')),
         14, 3},
        {"width below one", QStringLiteral("abc"), 0, 3},
        {"blank text", QStringLiteral("   "), 14, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(estimateProgrammingExcelWrappedLines(c.text, c.chars), c.lines);
    }
}

TEST(ProgrammingExcelWorkbook, HoldsTheSheetTitlesStylesAndSizes)
{
    // The branch name goes in with spaces and in lower case; cell A2 must show it trimmed and in
    // upper case.
    const Workbook book = readWorkbook(buildProgrammingExcelBytes(
        QStringLiteral("  norte "), QStringLiteral("2025-03-14"),
        {row(QStringLiteral("OT-1"), QStringLiteral("OT:1"))}));

    EXPECT_EQ(book.sheetNames, QStringList{QStringLiteral("PROGRAMACIÓN")});
    EXPECT_EQ(book.texts.value("A1"), QStringLiteral("PROGRAMACIÓN DIARIA · 2025-03-14"));
    EXPECT_EQ(book.texts.value("A2"), QStringLiteral("NORTE"));
    EXPECT_EQ(book.merges, (QStringList{"A1:J1", "A2:J2"}));
    const QStringList titles = {"OT",           "DESCRIPCIÓN DEL SERVICIO",
                                "FECHA INICIO", "FECHA FIN",
                                "UBICACIÓN TÉCNICA", "PERSONAL",
                                "% EJECUCIÓN A LA FECHA", "T.C EXIGIBLES OT",
                                "T.C APROBADAS", "VEHÍCULO"};
    const QString columns = QStringLiteral("ABCDEFGHIJ");
    // Titles sit in row 4 and the first data row is 5, with row 3 left as a gap. Later tests count
    // their rows from there.
    for (int c = 0; c < 10; ++c)
        EXPECT_EQ(book.texts.value(columns[c] + QStringLiteral("4")), titles[c]);
    EXPECT_EQ(book.texts.value("A5"), QStringLiteral("OT-1"));
    EXPECT_EQ(book.texts.value("G5"), QStringLiteral("45%"));

    const CellStyle title = book.styleOf("A1");
    EXPECT_TRUE(title.bold);
    EXPECT_EQ(title.size, 15);
    EXPECT_EQ(title.fontColor, QStringLiteral("1F2D3D"));
    EXPECT_EQ(title.fill, QStringLiteral("DDEBF7"));
    EXPECT_EQ(title.horizontal, QStringLiteral("center"));
    EXPECT_EQ(title.vertical, QStringLiteral("center"));
    const CellStyle branch = book.styleOf("A2");
    EXPECT_TRUE(branch.bold);
    EXPECT_EQ(branch.size, 10);
    EXPECT_EQ(branch.fontColor, QStringLiteral("4D6278"));
    // No colour in the fill entry leaves the string empty, which is how an unfilled cell shows up
    // here.
    EXPECT_TRUE(branch.fill.isEmpty());
    const CellStyle header = book.styleOf("C4");
    EXPECT_EQ(header.fill, QStringLiteral("A9D18E"));
    EXPECT_TRUE(header.wrap);
    const CellStyle personnel = book.styleOf("F5");
    EXPECT_FALSE(personnel.bold);
    EXPECT_EQ(personnel.size, 10);
    EXPECT_EQ(personnel.horizontal, QStringLiteral("left"));
    EXPECT_TRUE(personnel.wrap);
    EXPECT_EQ(book.styleOf("E5").horizontal, QStringLiteral("center"));
    EXPECT_EQ(book.styleOf("E5").vertical, QStringLiteral("center"));

    EXPECT_EQ(book.rowHeights.value(1), 28);
    EXPECT_EQ(book.rowHeights.value(2), 22);
    EXPECT_FALSE(book.rowHeights.contains(3));
    EXPECT_EQ(book.rowHeights.value(4), 36);
    EXPECT_EQ(book.rowHeights.value(5), 58); // one-line texts keep the start height
    const QList<double> widths = {15, 35, 14, 14, 31, 38, 17, 23, 40, 16};
    // The count is fatal because the loop below indexes the list directly.
    ASSERT_EQ(book.widths.size(), 10);
    for (int c = 0; c < 10; ++c) // the file stores the width with the font's padding
        EXPECT_NEAR(book.widths[c], widths[c], 1.0) << c;
}

TEST(ProgrammingExcelWorkbook, RunsOfOneGroupShareTheirGroupCells)
{
    // 40 lines at 18 points each come to 720, well past the height limit this test wants to reach.
    const QString longPersonnel = QStringList(40, QStringLiteral("• PERSONA")).join('\n');
    // The data rows are 5 to 9. The first two share a key once it is trimmed and form a run. The
    // next two both have an empty key, which must not join them although they are neighbours.
    const Workbook book = readWorkbook(buildProgrammingExcelBytes(
        QStringLiteral("   "), QStringLiteral("2025-03-14"),
        {row(QStringLiteral("OT-1"), QStringLiteral("JEFE:U1")),
         row(QStringLiteral("OT-2"), QStringLiteral(" JEFE:U1 ")),
         row(QStringLiteral("OT-3"), QString()), row(QStringLiteral("OT-4"), QString()),
         row(QStringLiteral("OT-5"), QStringLiteral("OT:5"), longPersonnel)}));

    // A blank branch name falls back to the product title instead of leaving the line empty.
    EXPECT_EQ(book.texts.value("A2"), QStringLiteral("VEKARO"));
    // Besides the two title lines, the run merges personnel, required tasks, approved tasks and
    // vehicle over rows 5 and 6. The list is compared in order, so the order of merging counts
    // too.
    EXPECT_EQ(book.merges, (QStringList{"A1:J1", "A2:J2", "F5:F6", "H5:H6", "I5:I6", "J5:J6"}));
    EXPECT_EQ(book.texts.value("F5"), QStringLiteral("LÍDER: ANA"));
    // F6 is hidden under the merged cell but still has to carry the personnel format.
    EXPECT_EQ(book.styleOf("F6").horizontal, QStringLiteral("left"));
    // The run needs 46 + 18 + 18 = 82, raised to 90, against 58 + 58.
    EXPECT_EQ(book.rowHeights.value(5), 58);
    // The two starting heights add up to 116, more than the 90 needed, so neither row grows.
    EXPECT_EQ(book.rowHeights.value(6), 58);
    EXPECT_EQ(book.rowHeights.value(9), 360); // a very long personnel text is capped
}

// The personnel text of a run is measured against the run's total height. Charged to a single row,
// twelve lines alone would push that row to 262.
TEST(ProgrammingExcelWorkbook, ATallGroupSpreadsItsExtraHeightOverItsRows)
{
    const QString people = QStringList(12, QStringLiteral("• PERSONA")).join('\n');
    const Workbook book = readWorkbook(buildProgrammingExcelBytes(
        QStringLiteral("Norte"), QStringLiteral("2025-03-14"),
        {row(QStringLiteral("OT-1"), QStringLiteral("K"), people),
         row(QStringLiteral("OT-2"), QStringLiteral("K"), people)}));
    // needed = clamp(46 + 18 × 12 = 262, then + 18 = 280); two rows of 58 share 164.
    EXPECT_DOUBLE_EQ(book.rowHeights.value(5), 140);
    // The missing 164 points are split evenly, so each row gets 58 + 82 = 140.
    EXPECT_DOUBLE_EQ(book.rowHeights.value(6), 140);
}

// Answers the save dialog without a window and keeps what it was asked. The open calls return
// nothing, as if cancelled.
class RecordingSelector : public FileSelector
{
public:
    QString openFile(const QString &, const QStringList &) override { return {}; }
    QStringList openFiles(const QString &, const QStringList &) override { return {}; }
    QString saveFile(const QString &title, const QString &name, const QStringList &) override
    {
        askedTitle = title;
        askedName = name;
        return answer;
    }
    // An empty answer is how a cancelled dialog looks to the export. The asked texts stay from one
    // call to the next, so a test that needs a new reading must clear them.
    QString answer, askedTitle, askedName;
};

class ProgrammingExcelExportTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        auto recording = std::make_unique<RecordingSelector>();
        // The plain pointer is taken before the move, since the unique_ptr is empty afterwards.
        // The platform layer owns the object from then on.
        selector = recording.get();
        platform::registerFileSelector(std::move(recording));
        // The entry points at the order through W1. End date, location and vehicle are left unset
        // so that the export has to fill in its substitute texts.
        entry.workOrderId = QStringLiteral("W1");
        entry.crewType = QStringLiteral("PRIMARY");
        entry.userId = QStringLiteral("U1");
        entry.workerName = QStringLiteral("ANA");
        entry.isLeader = true;
        order.id = QStringLiteral("W1");
        order.internalCode = QStringLiteral("OT-2025-0001");
        order.title = QStringLiteral("PODA");
        order.startDate = QStringLiteral("2025-03-14");
        user.branchName = QStringLiteral("Norte");
    }
    void TearDown() override
    {
        // Replacing the selector gives up the registered one, so the plain pointer must not be
        // used after this. It also keeps the recording selector away from other tests.
        platform::registerFileSelector(std::make_unique<NoFileSelector>());
        StoreTest::TearDown();
    }

    // Passes the fixture's fields as they are at the moment of the call, so a test changes them
    // first and then exports.
    bool exportNow()
    {
        return exportDailyProgrammingExcel(store(), QStringLiteral("2025-03-14"), {entry}, {order},
                                           user);
    }

    RecordingSelector *selector = nullptr;
    ProgramEntry entry;
    WorkOrder order;
    AppUser user;
};

TEST_F(ProgrammingExcelExportTest, WritesTheChosenFileWithTheProposedName)
{
    selector->answer = QDir(dataDir()).filePath(QStringLiteral("salida.xlsx"));
    ASSERT_TRUE(exportNow());
    EXPECT_EQ(selector->askedTitle, QStringLiteral("EXPORTAR PROGRAMACIÓN A EXCEL"));
    // The proposed name comes from the programming date with underscores in place of the dashes.
    EXPECT_EQ(selector->askedName, QStringLiteral("Programacion_2025_03_14.xlsx"));
    QFile file(selector->answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Workbook book = readWorkbook(file.readAll());
    EXPECT_EQ(book.texts.value("A5"), QStringLiteral("OT-2025-0001"));
    // The order's date 2025-03-14 is rewritten with the day first, while an empty end date becomes
    // a dash.
    EXPECT_EQ(book.texts.value("C5"), QStringLiteral("14/03/2025"));
    EXPECT_EQ(book.texts.value("D5"), QStringLiteral("—"));
    EXPECT_EQ(book.texts.value("E5"), QStringLiteral("SIN UBICACIÓN"));
    EXPECT_EQ(book.texts.value("F5"), QStringLiteral("LÍDER: ANA"));
    EXPECT_EQ(book.texts.value("J5"), QStringLiteral("SIN VEHÍCULO ASIGNADO"));
    EXPECT_EQ(book.texts.value("A2"), QStringLiteral("NORTE"));
}

// Four outcomes that must not pass for success: a cancelled dialog returns false, and the other
// three throw a RuleError, each with its own message.
TEST_F(ProgrammingExcelExportTest, CancelNothingToExportAndFailedWritesLeaveFilesAlone)
{
    selector->answer = QString();
    EXPECT_FALSE(exportNow());

    // The entry now names an order that isn't in the list, so no row can be built.
    entry.workOrderId = QStringLiteral("OTHER");
    // The cancelled export above recorded a title. Clearing it lets the later check show that this
    // failure came before the dialog.
    selector->askedTitle.clear();
    try {
        exportNow();
        // Reached only when the export returned normally; it records the failure without throwing,
        // so the catch below is not involved.
        ADD_FAILURE() << "no failure";
    } catch (const RuleError &error) {
        EXPECT_STREQ(error.what(), "NO HAY OT PROGRAMADAS PARA EXPORTAR EN LA FECHA SELECCIONADA.");
    }
    EXPECT_TRUE(selector->askedTitle.isEmpty()); // no dialog opened
    // Restored so that the exports below have a row to write and fail for the reason they are
    // meant to.
    entry.workOrderId = QStringLiteral("W1");

    // An unwritable target: the error, never a success.
    selector->answer = QDir(dataDir()).filePath(QStringLiteral("no/such/folder/x.xlsx"));
    try {
        exportNow();
        ADD_FAILURE() << "no failure";
    } catch (const RuleError &error) {
        EXPECT_STREQ(error.what(), "NO SE PUDO GUARDAR EL ARCHIVO DE EXCEL EN LA RUTA ELEGIDA.");
    }

    // A temporary folder that cannot be used: the existing file stays as it was.
    const QString existing = QDir(dataDir()).filePath(QStringLiteral("previo.xlsx"));
    {
        // The inner scope closes the file, so its content is on disk before the export is pointed
        // at it.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("contenido previo");
    }
    selector->answer = existing;
    const QString blocker = QDir(dataDir()).filePath(QStringLiteral("not-a-folder"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The state is saved by hand: a null array means the variable was unset, which the restore
    // below keeps apart from set but empty.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // A temporary folder that is a plain file: nothing can be made inside it.
    qputenv("TMPDIR", QFile::encodeName(blocker));
    // The message is stored and compared after TMPDIR is back, so a failed check can't leave the
    // broken folder in force for later tests. If nothing is thrown it stays empty and the
    // comparison fails.
    QString failure;
    try {
        exportNow();
    } catch (const RuleError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
    // This text differs from the one for an unwritable path: the workbook failed while being
    // generated, before the target was touched.
    EXPECT_EQ(failure, QStringLiteral("NO SE PUDO GENERAR EL LIBRO DE EXCEL DE LA PROGRAMACIÓN."));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole content is compared, so a file that was emptied or partly overwritten would be
    // noticed as well.
    EXPECT_EQ(file.readAll(), QByteArray("contenido previo"));
}

} // namespace
