/*
 * Runs the whole path from PDF bytes to draft on files built in memory by the fixture writer. The
 * direct reader is checked for values, page counts and the message of each refusal. The background
 * variants must give the same results wrapped in an outcome, which a test waits for by running the
 * event loop.
 */
#include "base/errors.h"
#include "services/work_order_pdf_import.h"
#include "support/pdf_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>

#include <gtest/gtest.h>

namespace {

// Turns the result of a read into text that a table can compare. A FormatError gives its bare
// message, while another standard exception gets the prefix "other: ", so a wrong exception type
// shows up as a mismatch. A read that succeeds gives "no failure".
QString formatFailure(const QByteArray &bytes)
{
    try {
        readWorkOrderPdf(bytes);
    } catch (const FormatError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no failure");
}

template <typename T> T waitFor(QFuture<T> future)
{
    QElapsedTimer timer;
    timer.start();
    // Handles events while waiting instead of blocking, so work queued to this thread can still
    // run. The loop gives up after 20 seconds, and the expectation below then fails.
    while (!future.isFinished() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(future.isFinished());
    return future.result();
}

TEST(WorkOrderPdfReaderTest, ReadsValuesOnTheLabelLineAndBelowItAcrossPages)
{
    const QByteArray pdf = writeFixturePdf(sampleWorkOrderPages(QStringLiteral("4500012345")));
    ASSERT_TRUE(hasPdfSignature(pdf));
    const WorkOrderPdfDraft draft = readWorkOrderPdf(pdf);
    EXPECT_EQ(draft.pageCount, 3);
    EXPECT_EQ(draft.officialNumber, QStringLiteral("4500012345"));
    EXPECT_EQ(draft.title, QStringLiteral("MANTENIMIENTO DE VÁLVULAS"));
    EXPECT_EQ(draft.location, QStringLiteral("SUBESTACIÓN NORTE"));
    EXPECT_EQ(draft.startDate, QStringLiteral("2024-02-01"));
    EXPECT_EQ(draft.endDate, QStringLiteral("2024-02-05"));
    EXPECT_EQ(draft.startTime, QStringLiteral("07:30"));
    EXPECT_EQ(draft.endTime, QStringLiteral("16:00"));
    EXPECT_EQ(draft.coveredTaskCodes, (QStringList{QStringLiteral("0012"), QStringLiteral("0031")}));
    EXPECT_TRUE(draft.warnings.isEmpty()) << draft.warnings.join(QLatin1Char('|')).toStdString();

    // Here each value stands under its label. EST-SUR-02 is a bare code and is passed over, so the
    // next line becomes the title and the one after it the location.
    const WorkOrderPdfDraft below = readWorkOrderPdf(writeFixturePdf(
        {PdfFixturePage{{QStringLiteral("NÚMERO DE ORDEN"), QStringLiteral("OT-77001"),
                         QStringLiteral("UBICACIÓN TÉCNICA"), QStringLiteral("EST-SUR-02"),
                         QStringLiteral("RECORRIDO DE LÍNEA"), QStringLiteral("VEREDA EL ROSAL")}}}));
    EXPECT_EQ(below.officialNumber, QStringLiteral("OT-77001"));
    EXPECT_EQ(below.title, QStringLiteral("RECORRIDO DE LÍNEA"));
    EXPECT_EQ(below.location, QStringLiteral("VEREDA EL ROSAL"));
}

TEST(WorkOrderPdfReaderTest, ImageOnlyPagesCountButGiveNoText)
{
    QList<PdfFixturePage> pages = sampleWorkOrderPages(QStringLiteral("4500012345"));
    // The page without text goes between pages with text: it raises the count from 3 to 4 and must
    // not cost any of the two task codes.
    pages.insert(1, PdfFixturePage{{}, true});
    const WorkOrderPdfDraft draft = readWorkOrderPdf(writeFixturePdf(pages));
    EXPECT_EQ(draft.pageCount, 4);
    EXPECT_EQ(draft.coveredTaskCodes.size(), 2);

    const QByteArray scanned = writeFixturePdf({PdfFixturePage{{}, true}, PdfFixturePage{{}, true}});
    EXPECT_EQ(formatFailure(scanned), workOrderPdfMessages::kNoText);
}

TEST(WorkOrderPdfReaderTest, RefusesWhatIsNotAReadablePdf)
{
    const QByteArray whole = writeFixturePdf(sampleWorkOrderPages(QStringLiteral("4500012345")));
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString message;
    };
    // Two refusals are kept apart. "%PDF" alone is not taken as a PDF, while "%PDF-1.7" with
    // nothing after it, or the first third of a real file, passes as one and is then found
    // damaged. In the "PK" bytes the space also ends the \x04 escape; a hex digit there would be
    // read as part of it.
    const QList<Case> cases = {
        {"signature alone", QByteArray("%PDF"), workOrderPdfMessages::kNotPdf},
        {"empty", QByteArray(), workOrderPdfMessages::kNotPdf},
        {"other file", QByteArray("PK\x03\x04 hoja de cálculo"), workOrderPdfMessages::kNotPdf},
        {"signature and version only", QByteArray("%PDF-1.7\n"), workOrderPdfMessages::kDamaged},
        {"truncated bytes", whole.left(whole.size() / 3), workOrderPdfMessages::kDamaged},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFailure(c.bytes), c.message) << c.name;
}

TEST(WorkOrderPdfReaderTest, BackgroundReadHandsBackTheDraftOrTheFailure)
{
    const QByteArray pdf = writeFixturePdf(sampleWorkOrderPages(QStringLiteral("4500099999")));
    BackgroundOutcome<WorkOrderPdfDraft> good = waitFor(readWorkOrderPdfInBackground(pdf));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.take().officialNumber, QStringLiteral("4500099999"));

    // The failure does not escape while waiting: it travels inside the outcome and is thrown only
    // when take() is called. That is why ok() is asserted before the good draft is taken.
    BackgroundOutcome<WorkOrderPdfDraft> bad = waitFor(readWorkOrderPdfInBackground(QByteArray("%PDF")));
    EXPECT_FALSE(bad.ok());
    EXPECT_THROW(bad.take(), FormatError);

    // There is one entry per page, and a page without text gives an empty string instead of being
    // left out, so list positions still match page positions.
    BackgroundOutcome<QStringList> texts = waitFor(extractPdfPageTextsInBackground(writeFixturePdf(
        {PdfFixturePage{{QStringLiteral("UNO")}}, PdfFixturePage{{}, true}})));
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(texts.take(), (QStringList{QStringLiteral("UNO"), QString()}));
}

} // namespace
