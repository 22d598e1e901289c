/*
 * Checks the path from a vehicle's daily inspection records to the PDF of their week. Rows go
 * straight into the table, pp::buildPayload gathers one vehicle's week into JSON, and the tests
 * look at which records count and how their values are tidied. A second fixture needs no database:
 * it hands a workbook without a week to pp::convertWorkbookToPdf, with small shell scripts in
 * place of the office program to provoke failures at will. The last test joins both halves through
 * pp::buildWeekPdf and reads the printed pages back, provided soffice is installed.
 */
#include "hse_fixture.h"

#include "services/preoperational_week_pdf.h"
#include "services/work_order_pdf_import.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <poppler-qt6.h>

namespace pp = preoperational_pdf;
using Json = nlohmann::ordered_json;

class HseWeekPdfTest : public HseTest
{
protected:
    // A record written straight into the table, on any day.
    QString record(const QString &day, const QString &createdAt,
                   const QString &status = QStringLiteral("CLOSED"),
                   const QString &checks = QStringLiteral("{}"),
                   const QString &findings = QStringLiteral("[]"), const QVariant &notes = {},
                   const QString &vehicle = QString())
    {
        const QString id = LocalDatabase::newId();
        // Label, order number, odometers and driver signature are literals in the statement, so
        // the label stays ABC123 even when another vehicle is passed. The HSE signature columns
        // are not set here. The bound values must keep the order of the question marks; createdAt
        // is bound twice, for created_at and updated_at.
        sql().execute(
            QStringLiteral(
                "INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, driver_id, "
                "day_date, vehicle_label, checks_json, notes, result, created_at, updated_at, "
                "template_code, location_snapshot, work_order_number_snapshot, odometer_initial, "
                "odometer_final, signature_json, findings_json, status) VALUES (?, ?, ?, ?, ?, "
                "'ABC123', ?, ?, 'NO_FINDINGS', ?, ?, 'VEHICLE_WEEKLY_V1', 'PLANTA NORTE', "
                "'OT 4500', 100, 180, '[[[0.1,0.1],[0.9,0.9]]]', ?, ?)"),
            {id, orderId, vehicle.isEmpty() ? vehicleId : vehicle, driver, day, checks, notes,
             createdAt, createdAt, findings, status});
        return id;
    }

    // Numbers run from 1 and follow the prefix, so findingsOf(1, "VIEJO") gives the observation
    // VIEJO1. The action is A1 whatever the prefix.
    static QString findingsOf(int count, const QString &prefix = QStringLiteral("F"))
    {
        Json list = Json::array();
        for (int i = 1; i <= count; ++i)
            list.push_back({{"item", "2.1"},
                            {"observation", (prefix + QString::number(i)).toStdString()},
                            {"action", "A" + std::to_string(i)},
                            {"responsible", ""}});
        return QString::fromStdString(list.dump());
    }
};

TEST_F(HseWeekPdfTest, PayloadCasesOfTheWeek)
{
    // Week of Monday 2026-03-02: Tuesday and Thursday closed, Wednesday open.
    record(QStringLiteral("2026-03-03"), QStringLiteral("2026-03-03T12:00:00.000Z"),
           QStringLiteral("CLOSED"), QStringLiteral(R"({"1.1":"na","1.2":"N/A","1.3":"N.A","2.1":""})"),
           QStringLiteral("[]"), QStringLiteral("LLANTA BAJA"));
    // An open record must leave its day empty in the payload, as if nothing had been written.
    record(QStringLiteral("2026-03-04"), QStringLiteral("2026-03-04T12:00:00.000Z"),
           QStringLiteral("OPEN"));
    // Thursday twice: only the one created last counts; its notes equal a finding.
    record(QStringLiteral("2026-03-05"), QStringLiteral("2026-03-05T10:00:00.000Z"),
           QStringLiteral("CLOSED"), QStringLiteral(R"({"3.1":"M"})"), findingsOf(1, "VIEJO"));
    record(QStringLiteral("2026-03-05"), QStringLiteral("2026-03-05T11:00:00.000Z"),
           QStringLiteral("CLOSED"), QStringLiteral(R"({"3.1":"b"})"), findingsOf(1, "NUEVO"),
           QStringLiteral("NUEVO1"));

    // A day chosen on the Sunday exports the week that began six days before.
    const Json payload = pp::buildPayload(store(), QStringLiteral("2026-03-08"), vehicleId);
    // The payload is const, and reading a missing key of a const Json is not allowed, so each key
    // read here has to be present even when its value is null.
    EXPECT_EQ(payload["weekStart"], "02/03/2026");
    EXPECT_EQ(payload["weekEnd"], "08/03/2026");
    EXPECT_EQ(payload["month"], "MARZO");
    EXPECT_EQ(payload["plate"], "ABC123");
    const Json &days = payload["days"];
    ASSERT_EQ(days.size(), 7u);
    // Index 0 is Monday. Only Tuesday (1) and Thursday (3) have closed records; Wednesday (2) has
    // a row, but it is open.
    for (int i : {0, 2, 4, 5, 6})
        EXPECT_TRUE(days[size_t(i)].is_null()) << i;
    // Three spellings of "not applicable" become one, and the blank answer for 2.1 is dropped
    // instead of being exported as an empty text.
    EXPECT_EQ(days[1]["checks"], Json::parse(R"({"1.1":"N.A.","1.2":"N.A.","1.3":"N.A."})"));
    EXPECT_EQ(days[1]["workOrder"], "OT 4500");
    EXPECT_EQ(days[1]["odometerFinal"], 180.0);
    EXPECT_TRUE(days[1]["signature"].is_array());
    // The lower-case b of the later Thursday record comes out as B; an M here would mean the
    // earlier record had won.
    EXPECT_EQ(days[3]["checks"], Json::parse(R"({"3.1":"B"})"));
    const Json &findings = payload["findings"];
    // Tuesday's note gives one row under GENERAL and Thursday's finding gives the other.
    // Thursday's note repeats that finding, so it adds no third row, and VIEJO1 went with the
    // replaced record.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0]["item"], "GENERAL");
    EXPECT_EQ(findings[0]["observation"], "LLANTA BAJA");
    EXPECT_EQ(findings[0]["day"], "03/03/2026");
    EXPECT_EQ(findings[1]["observation"], "NUEVO1");
    EXPECT_TRUE(payload["hse"].is_null());
}

// Seven rows is the limit: the first payload fills it exactly and must stay as it is, the second
// goes one over and must lose no text.
TEST_F(HseWeekPdfTest, EightFindingsFoldIntoSevenRowsAndSevenStay)
{
    record(QStringLiteral("2026-03-02"), QStringLiteral("2026-03-02T10:00:00.000Z"),
           QStringLiteral("CLOSED"), QStringLiteral("{}"), findingsOf(7));
    Json payload = pp::buildPayload(store(), QStringLiteral("2026-03-02"), vehicleId);
    EXPECT_EQ(payload["findings"].size(), 7u);

    record(QStringLiteral("2026-03-03"), QStringLiteral("2026-03-03T10:00:00.000Z"),
           QStringLiteral("CLOSED"), QStringLiteral("{}"), findingsOf(1, "G"));
    payload = pp::buildPayload(store(), QStringLiteral("2026-03-02"), vehicleId);
    const Json &findings = payload["findings"];
    ASSERT_EQ(findings.size(), 7u);
    // Only the last row takes the overflow; the rows before it keep their single finding.
    EXPECT_EQ(findings[5]["observation"], "F6");
    // F7 of Monday and G1 of Tuesday share the row, joined field by field with " / ".
    EXPECT_EQ(findings[6]["observation"], "F7 / G1");
    EXPECT_EQ(findings[6]["day"], "02/03/2026 / 03/03/2026");
    EXPECT_EQ(findings[6]["action"], "A7 / A1");
    // Both parts are blank, so no lone separator may appear.
    EXPECT_EQ(findings[6]["responsible"], "");
}

TEST_F(HseWeekPdfTest, MonthsFileNamesAndRefusals)
{
    // The week of Monday 28 April 2025 ends on 4 May, so both months are named.
    EXPECT_EQ(pp::monthText(QDate(2025, 4, 28)), QStringLiteral("ABRIL / MAYO"));
    EXPECT_EQ(pp::weekStart(QDate(2025, 5, 4)), QDate(2025, 4, 28));
    EXPECT_EQ(pp::checkValue(QStringLiteral(" si ")), QStringLiteral("SI"));
    // Outer spaces go, while the inner space and the slash each become an underscore.
    EXPECT_EQ(pp::cleanFilePart(QStringLiteral(" ABC 123/X ")), QStringLiteral("ABC_123_X"));
    // Accented letters and repeated hyphens stay; a run of underscores shrinks to one.
    EXPECT_EQ(pp::cleanFilePart(QStringLiteral("ÑANDÚ--1__2")), QStringLiteral("ÑANDÚ--1_2"));

    const QString odd = makeVehicle(QStringLiteral("ABC 123/X"));
    record(QStringLiteral("2025-04-30"), QStringLiteral("2025-04-30T10:00:00.000Z"),
           QStringLiteral("OPEN"), QStringLiteral("{}"), QStringLiteral("[]"), {}, odd);
    // The name carries the vehicle's own plate, not the ABC123 label stored in the record, and the
    // Monday of the week instead of the day asked for. An open record is no obstacle to naming the
    // file.
    EXPECT_EQ(pp::pdfFileName(store(), QStringLiteral("2025-05-04"), odd),
              QStringLiteral("Preoperacional_ABC_123_X_2025_04_28.pdf"));
    // An unknown vehicle still gives a usable name, with a general word in the plate's place.
    EXPECT_EQ(pp::pdfFileName(store(), QStringLiteral("2025-05-04"), QStringLiteral("none")),
              QStringLiteral("Preoperacional_Vehiculo_2025_04_28.pdf"));
    // The only record of that week is open, which is not enough for an export.
    EXPECT_EQ(ruleFailure([&] { pp::buildPayload(store(), QStringLiteral("2025-04-30"), odd); }),
              QStringLiteral("NO HAY PREOPERACIONALES CERRADOS PARA DESCARGAR EN ESA SEMANA."));
    // The same day written as day/month/year is refused as a date, before the lack of closed
    // records is reported.
    EXPECT_EQ(ruleFailure([&] { pp::buildPayload(store(), QStringLiteral("30/04/2025"), odd); }),
              QStringLiteral("LA FECHA DEL PREOPERACIONAL NO ES VÁLIDA."));
}

// --- Conversion through stand-in programs -------------------------------------------

class StandInConverterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_book = m_dir.filePath(QStringLiteral("book.xlsx"));
        pp::writePreoperationalWorkbook(m_book);
        m_log = m_dir.filePath(QStringLiteral("args.log"));
        // The scripts find their log through this variable, which they inherit from the test
        // process by way of the converter.
        qputenv("VEKARO_STANDIN_LOG", m_log.toLocal8Bit());
    }

    // A shell script standing in for LibreOffice; $8 is the output folder.
    QString script(const QString &name, const QString &body)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The folder is logged before the body runs, so it is known even when the body fails or
        // hangs.
        file.write(("#!/bin/sh\necho \"$8\" > \"$VEKARO_STANDIN_LOG\"\n" + body + "\n").toUtf8());
        // Linux will not execute a file that is still open for writing, so it is closed before
        // anyone runs it.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Turns the outcome into text: the RuleError's message, or "(sin error)" when the conversion
    // succeeds, so that one table can hold both kinds of case.
    QString failure(const QString &program, int timeoutMs = 20000)
    {
        try {
            pp::convertWorkbookToPdf(m_book, {program, timeoutMs});
        } catch (const RuleError &error) {
            return error.message();
        }
        return QStringLiteral("(sin error)");
    }

    // Empty when no log exists, which means that the script did not run.
    QString outputFolder()
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed()
                                              : QString();
    }

    QTemporaryDir m_dir;
    QString m_book;
    QString m_log;
};

TEST_F(StandInConverterTest, FailuresOfTheConverterGiveTheirMessagesAndLeaveNoFolder)
{
    // Only the start of the message is fixed; the detail after it is not compared.
    EXPECT_TRUE(failure(m_dir.filePath(QStringLiteral("no-such-office")))
                    .startsWith(QStringLiteral("NO FUE POSIBLE INICIAR LIBREOFFICE PARA CREAR EL PDF. ")));

    struct Case
    {
        const char *name;
        QString body;
        QString message;
    };
    // What the program printed becomes the message; if it printed nothing, or ended well without
    // leaving a file, the general message is used. In the last case printf turns %% into one
    // percent sign, so the file begins with %PDF-.
    const QList<Case> cases{
        {"exit 3", QStringLiteral("echo 'sin memoria' >&2\necho 'salida'\nexit 3"),
         QStringLiteral("sin memoria\nsalida")},
        {"exit 3 silent", QStringLiteral("exit 3"),
         QStringLiteral("NO FUE POSIBLE CONVERTIR EL FORMATO DEL PREOPERACIONAL A PDF.")},
        {"no file", QStringLiteral("exit 0"),
         QStringLiteral("NO FUE POSIBLE CONVERTIR EL FORMATO DEL PREOPERACIONAL A PDF.")},
        {"not a pdf", QStringLiteral("printf 'hola' > \"$8/preoperacional_vehiculo.pdf\""),
         QStringLiteral("LIBREOFFICE GENERÓ UN ARCHIVO QUE NO ES UN PDF VÁLIDO.")},
        {"a pdf", QStringLiteral("printf '%%PDF-1.4 x' > \"$8/preoperacional_vehiculo.pdf\""),
         QStringLiteral("(sin error)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the folder logged by the previous case could pass for this one's.
        QFile::remove(m_log);
        EXPECT_EQ(failure(script(QStringLiteral("office.sh"), c.body)), c.message);
        const QString folder = outputFolder();
        // Proves that the script ran and received a folder; otherwise the next check would look at
        // an empty path and show nothing.
        EXPECT_FALSE(folder.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

TEST_F(StandInConverterTest, AHungConverterIsEndedWithItsHelpersBeforeTheFolderGoes)
{
    const QString pidFile = m_dir.filePath(QStringLiteral("helper.pid"));
    // The shell starts a background sleep, notes its process id and waits for it, so ending the
    // shell alone would leave the sleep running.
    const QString program = script(QStringLiteral("hung.sh"),
                                   QStringLiteral("sleep 300 &\necho $! > '%1'\nwait").arg(pidFile));
    // The wait is cut to 1.5 seconds for the test, but the message's text is fixed and still
    // speaks of 120.
    EXPECT_EQ(failure(program, 1500),
              QStringLiteral("LA CONVERSIÓN DEL PREOPERACIONAL A PDF TARDÓ MÁS DE 120 SEGUNDOS."));
    EXPECT_FALSE(QFileInfo::exists(outputFolder()));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t helper = pid_t(file.readAll().trimmed().toLongLong());
    // An unreadable number converts to 0, and as /proc has no entry 0 the loop below would wrongly
    // report the helper gone.
    ASSERT_GT(helper, 0);
    // The helper of the group is gone (or a zombie about to be reaped by init).
    bool gone = false;
    // Up to 50 looks, 100 ms apart, give the system about five seconds to clear the process.
    for (int i = 0; i < 50 && !gone; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper));
        // In /proc the state letter follows the command name in parentheses, so ") Z " marks a
        // zombie.
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            QThread::msleep(100);
    }
    EXPECT_TRUE(gone);
}

// --- The real conversion --------------------------------------------------------------

TEST_F(HseWeekPdfTest, LibreOfficeGivesTwoLetterPagesWithTheFormSplitAtSectionTen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) no está instalado: scripts/setup lo instala.";
    const QString id = record(QStringLiteral("2026-03-03"), QStringLiteral("2026-03-03T12:00:00.000Z"),
                              QStringLiteral("CLOSED"), QStringLiteral(R"({"1.1":"SI","10.9":"M"})"),
                              findingsOf(1, "ESPEJO ROTO"));
    // Adds the HSE signature that record() leaves out, so the second page has a name to show.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET hse_signature_json = "
                                 "'[[[0.1,0.5],[0.9,0.5]]]', hse_signed_name = 'HELENA HSE', "
                                 "hse_signed_role = 'COORDINADOR HSE' WHERE id = ?"),
                  {id});
    const QByteArray pdf = pp::buildWeekPdf(store(), QStringLiteral("2026-03-03"), vehicleId);
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    const QStringList pages = extractPdfPageTexts(pdf);
    // Stops here on a wrong count, since the checks below read pages 0 and 1 by index.
    ASSERT_EQ(pages.size(), 2) << pages.join(QStringLiteral("\n=====PAGE=====\n")).toStdString();
    EXPECT_TRUE(pages.at(0).contains(QStringLiteral("ABC123")));
    EXPECT_TRUE(pages.at(0).contains(QStringLiteral("OT 4500")));
    EXPECT_FALSE(pages.at(0).contains(QStringLiteral("ESPEJO ROTO")));
    EXPECT_TRUE(pages.at(1).contains(QStringLiteral("ESPEJO ROTO1")));
    EXPECT_TRUE(pages.at(1).contains(QStringLiteral("HELENA HSE")));

    // The form fills the paper: a cell's text on page 1 prints at a readable
    // size, and each page's text spans most of the printable width or height
    // (letter less the margins of 0.4 in at the sides and 0.5 in above and below).
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    ASSERT_TRUE(document);
    // At 72 points to the inch this is 612 - 57.6 = 554.4 wide and 792 - 72 = 720 high.
    const QSizeF printable(612 - 2 * 0.4 * 72, 792 - 2 * 0.5 * 72);
    // Stays 0 if the plate is not found on the first page, which then fails the last check.
    double plateHeight = 0;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->pageSizeF(), QSizeF(612, 792));
        QRectF text;
        for (const std::unique_ptr<Poppler::TextBox> &box : page->textList()) {
            // Uniting with a null rectangle returns the other one, so the first box sets the area
            // without stretching it to the page's corner.
            text |= box->boundingBox();
            if (i == 0 && box->text() == QLatin1String("ABC123"))
                plateHeight = box->boundingBox().height();
        }
        const double widthShare = text.width() / printable.width();
        const double heightShare = text.height() / printable.height();
        // One direction is enough: about 443.5 points of width or 576 of height.
        EXPECT_TRUE(widthShare >= 0.8 || heightShare >= 0.8)
            << "page " << i + 1 << ": " << widthShare << " of the width, " << heightShare
            << " of the height";
    }
    EXPECT_GE(plateHeight, 6.0);
}
