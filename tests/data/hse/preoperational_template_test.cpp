// The template workbook the build writes and the application ships, and the
// export's filling of it: the same cells, pictures and print set-up as the
// layout writer gives for the same week.

#include "data/organization/organization_fixture.h"

#include "base/errors.h"
#include "services/preoperational_week_pdf.h"
#include "services/xlsx_reader.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pp = preoperational_pdf;
using Json = nlohmann::ordered_json;

namespace {

// Writes the workbook into a temporary folder and returns its bytes; a null payload gives the bare
// layout. The folder is deleted on return, so the content is read before that. An unreadable file
// gives empty bytes.
QByteArray written(const Json *payload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.xlsx"));
    pp::writePreoperationalWorkbook(path, payload);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A week with three driver signatures (two alike), an HSE signature and texts
// that need escaping in the sheet.
Json weekPayload()
{
    const Json line = Json::parse("[[[0.1,0.2],[0.8,0.7]]]");
    const Json other = Json::parse("[[[0.1,0.9],[0.9,0.1],[0.5,0.5]]]");
    Json day = {{"date", "02/03/2026"}, {"workOrder", "OT 4500"}, {"location", "PLANTA <NORTE> & SUR"},
                {"driver", "DARÍO CONDUCTOR"}, {"odometerInitial", 100.0}, {"odometerFinal", 180.5},
                {"signature", line}, {"checks", {{"1.1", "SI"}, {"3.1", "M"}, {"10.9", "N.A."}}}};
    // Monday, Wednesday and Sunday are filled. Wednesday then gets the other signature, while
    // Monday and Sunday keep the same one, so the workbook can share a picture between them.
    Json days = Json::array({day, nullptr, day, nullptr, nullptr, nullptr, day});
    days[2]["signature"] = other;
    days[2]["date"] = "04/03/2026";
    days[6]["date"] = "08/03/2026";
    // Spaces at both ends are part of the value and must survive the trip through the sheet.
    days[6]["driver"] = " ESPACIOS AL BORDE ";
    // The observation holds a line break and the control character 1, which XML 1.0 does not allow
    // even when escaped. The hex escape ends before the Y because Y is no hex digit.
    return {{"plate", "ABC123"}, {"make", "TOYOTA"}, {"model", "HILUX"}, {"soat", "01/01/2027"},
            {"technicalInspection", ""}, {"weekStart", "02/03/2026"}, {"weekEnd", "08/03/2026"},
            {"month", "MARZO"}, {"days", days},
            {"findings", Json::array({{{"day", "02/03/2026"}, {"item", "3.1"},
                                       {"observation", "ESPEJO ROTO\nCAMBIAR\x01YA"},
                                       {"action", "REPONER"}, {"responsible", "TALLER"}}})},
            {"hse", {{"signature", Json::parse("[[[0.1,0.5],[0.9,0.5]]]")},
                     {"name", "HELENA HSE"}, {"role", "COORDINADOR HSE"}}}};
}

// Lists the cells that are not empty as "row,column=text", counted from zero, after each sheet's
// name in brackets. Two workbooks can then be compared by content, however their strings are
// numbered.
QStringList cellTexts(const QByteArray &book)
{
    QStringList texts;
    const QList<XlsxSheet> sheets = XlsxReader::read(book);
    for (const XlsxSheet &sheet : sheets) {
        texts.append(QStringLiteral("[%1]").arg(sheet.name));
        for (int r = 0; r < sheet.rows.size(); ++r) {
            for (int c = 0; c < sheet.rows.at(r).size(); ++c) {
                if (!sheet.rows.at(r).at(c).isEmpty())
                    texts.append(QStringLiteral("%1,%2=%3").arg(r).arg(c).arg(sheet.rows.at(r).at(c).toText()));
            }
        }
    }
    return texts;
}

} // namespace

TEST(PreoperationalTemplateTest, TheShippedTemplateIsTheBareLayoutWrittenAgain)
{
    const QByteArray shipped = pp::shippedTemplate();
    ASSERT_FALSE(shipped.isEmpty());
    // Reproducible: the layout written now gives the same bytes.
    EXPECT_EQ(shipped, written(nullptr));
    const QList<XlsxSheet> sheets = XlsxReader::read(shipped);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.first().name, QStringLiteral("Preoperacional"));
    EXPECT_EQ(sheets.first().rows.at(0).at(0).text, QStringLiteral("INSPECCIÓN PREOPERACIONAL DE VEHÍCULO"));
    EXPECT_EQ(sheets.first().rows.at(7).at(0).text, QStringLiteral("PLACA"));
    EXPECT_TRUE(sheets.first().rows.at(7).at(4).isEmpty()); // the plate's cell waits for a week
    EXPECT_EQ(sheets.first().rows.at(14).at(0).text, QStringLiteral("LUNES"));
    // With no week there are no signatures, so the bare template must carry no drawing part.
    EXPECT_FALSE(XlsxReader::partNames(shipped).contains(QStringLiteral("xl/drawings/drawing1.xml")));
}

// Makes the same week by two routes, filling the shipped template and writing the layout directly,
// and expects equal results. The fixed cells checked along the way guard against both routes being
// wrong in the same manner.
TEST(PreoperationalTemplateTest, AFilledTemplateHoldsWhatTheLayoutWriterWritesForTheWeek)
{
    const Json payload = weekPayload();
    const QByteArray filled = pp::fillTemplate(pp::shippedTemplate(), payload);
    const QByteArray direct = written(&payload);

    const QStringList texts = cellTexts(filled);
    EXPECT_EQ(texts, cellTexts(direct));
    EXPECT_TRUE(texts.contains(QStringLiteral("7,4=ABC123")));
    EXPECT_TRUE(texts.contains(QStringLiteral("14,10=PLANTA <NORTE> & SUR")));
    // Each day has its own row from 14 on, so Sunday, index 6, is on row 20.
    EXPECT_TRUE(texts.contains(QStringLiteral("20,18= ESPACIOS AL BORDE ")));
    EXPECT_TRUE(texts.contains(QStringLiteral("26,17=SI")));
    EXPECT_TRUE(texts.contains(QStringLiteral("89,25=HELENA HSE")));

    QStringList names = XlsxReader::partNames(filled);
    QStringList directNames = XlsxReader::partNames(direct);
    names.sort();
    directNames.sort();
    // The loop below reads each name from both books, so the lists have to match first.
    ASSERT_EQ(names, directNames);
    // Four signatures, but only three different drawings: Monday's, which Sunday shares,
    // Wednesday's and the HSE one.
    EXPECT_TRUE(names.contains(QStringLiteral("xl/media/image3.png")));
    EXPECT_FALSE(names.contains(QStringLiteral("xl/media/image4.png"))); // two signatures alike: one file
    // Every part but the strings is the writer's to the byte; the sheet too,
    // but for the numbers of its shared strings.
    static const QRegularExpression stringNumber(QStringLiteral("<v>\\d+</v>"));
    for (const QString &name : names) {
        // The two routes may number the shared strings differently; their texts were already
        // compared through cellTexts.
        if (name == QLatin1String("xl/sharedStrings.xml"))
            continue;
        QString ours = QString::fromUtf8(XlsxReader::readPart(filled, name));
        QString theirs = QString::fromUtf8(XlsxReader::readPart(direct, name));
        if (name == QLatin1String("xl/worksheets/sheet1.xml")) {
            // The pattern blanks any whole number in a value, not just string numbers, so such
            // differences show only in the cellTexts comparison above.
            ours.replace(stringNumber, QStringLiteral("<v/>"));
            theirs.replace(stringNumber, QStringLiteral("<v/>"));
        }
        EXPECT_EQ(ours, theirs) << name.toStdString();
    }
}

TEST(PreoperationalTemplateTest, BytesThatAreNotTheTemplateAreRefused)
{
    const Json payload = weekPayload();
    const QByteArray filled = pp::fillTemplate(pp::shippedTemplate(), payload);
    // The third entry is a readable workbook, but one already filled: only the bare template is
    // accepted, so filling twice is refused with the same message as damaged or empty bytes.
    for (const QByteArray &bytes : {QByteArray("no es un libro"), QByteArray(), filled}) {
        EXPECT_EQ(ruleFailure([&] { pp::fillTemplate(bytes, payload); }),
                  QStringLiteral("LA PLANTILLA DEL PREOPERACIONAL ESTÁ DAÑADA; REINSTALA LA APLICACIÓN."));
    }
}
