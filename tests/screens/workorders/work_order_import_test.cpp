/*
 * Runs the bulk PDF import of the work orders page from file selection to stored orders.
 * startImport() scripts the chosen files and waits for the review dialog, the test ticks items and
 * accepts or cancels, and waitDone() waits until the page is idle before the database is read.
 * Reading and processing are separate phases, and some tests change a file or the database between
 * them to see which phase notices. Outcomes are checked in the review items, the final snack
 * message and the rows themselves.
 */
#include "work_order_page_fixture.h"

#include "support/event_wait.h"

#include "screens/workorders/work_orders_page.h"
#include "sync/files/file_archive.h"

#include <QCheckBox>
#include <QFileInfo>

namespace {

class WorkOrderImportTest : public WorkOrderPageTest
{
protected:
    // The page calls back into the fixture when orders change, and the test counts those calls.
    // Loading finishes after construction, so this waits for it; an import started earlier would
    // run on a page still filling its list.
    WorkOrdersPage *open()
    {
        auto *page = new WorkOrdersPage(admin(), [this] { ++m_changes; });
        host(page);
        actAs(admin());
        EXPECT_TRUE(testSupport::processEventsUntil([page] { return !page->isLoading(); }));
        return page;
    }

    // Starts the import on the scripted files and waits for the review.
    QWidget *startImport(WorkOrdersPage *page, const QStringList &files)
    {
        // The files must be scripted before importPdf() asks for them. The page has to report that
        // it is importing as soon as the call returns, since the waits below depend on that flag.
        m_files->nextOpenMany = files;
        page->importPdf();
        EXPECT_TRUE(page->isImporting());
        QWidget *review = nullptr;
        // Stops when the review appears or when the import ends without one, so a refused import
        // does not use up the full twenty seconds. The result is null in that case and on a
        // timeout, so callers must check it.
        waitUntil([&] {
            review = dialog<QWidget>(QStringLiteral("importReviewDialog"));
            return review != nullptr || !page->isImporting();
        }, 20000);
        return review;
    }

    static QList<QFrame *> items(QWidget *review)
    {
        return review->findChildren<QFrame *>(QStringLiteral("reviewItem"));
    }

    // Matches on the position property, which follows the order of the selected files, so a test
    // does not depend on the order in which widgets are found. Returns null when no item has that
    // position.
    static QFrame *item(QWidget *review, int position)
    {
        for (QFrame *frame : items(review)) {
            if (frame->property("position").toInt() == position)
                return frame;
        }
        return nullptr;
    }

    // Waits for the import to end and then flushes events, so the final message and the refreshed
    // list are in place. It is needed after a cancel as well as after processing.
    void waitDone(WorkOrdersPage *page)
    {
        EXPECT_TRUE(waitUntil([page] { return !page->isImporting(); }, 20000));
        flush();
    }

    // Counts notifications from the page, not orders: one import that writes several orders is
    // expected to add one.
    int m_changes = 0;
};

TEST_F(WorkOrderImportTest, MoreThanAHundredFilesAreRefusedBeforeReading)
{
    WorkOrdersPage *page = open();
    QStringList many;
    // With 101 files the selection is one over the limit. None of the paths exist, so an attempt
    // to read them would give a different error from the one about the count.
    for (int i = 0; i < 101; ++i)
        many << QStringLiteral("/no/such/file_%1.pdf").arg(i);
    m_files->nextOpenMany = many;
    page->importPdf();
    waitDone(page);
    EXPECT_EQ(snack(), QStringLiteral("NO SE PUDO IMPORTAR LA OT: Bad state: PUEDES SELECCIONAR ENTRE 1 Y 100 PDF "
                                      "EN CADA CARGUE."));
    EXPECT_EQ(liveOrders(), 0);
}

TEST_F(WorkOrderImportTest, ReviewShowsNewExistingAndErrorItemsAndImportsTheTicked)
{
    const QString existing = makeOrder(QStringLiteral("4500000002"), QStringLiteral("VIEJA"), QStringLiteral("ASSIGNED"));
    // The order here sets the item positions: 0 is new with one task, 1 matches the stored order
    // despite a leading space in its number, 2 repeats the number of 0, 3 has no activity, 4 is an
    // image without text and 5 is new without a number. That gives two new, one existing and three
    // with errors.
    const QStringList files = {
        orderPdf(QStringLiteral("nueva.pdf"), QStringLiteral("4500000001"), QStringLiteral("PODA DE ÁRBOLES"),
                 {QStringLiteral("• 0031 - ESPACIOS CONFINADOS")}),
        orderPdf(QStringLiteral("existe.pdf"), QStringLiteral(" 4500000002"), QStringLiteral("MANTENIMIENTO DE RED")),
        orderPdf(QStringLiteral("repetida.pdf"), QStringLiteral("4500000001"), QStringLiteral("LIMPIEZA")),
        writePdf(QStringLiteral("sin_actividad.pdf"),
                 {PdfFixturePage{{QStringLiteral("NÚMERO DE ORDEN: 4500000009"), QStringLiteral("NADA MÁS QUE DECIR")}}}),
        writePdf(QStringLiteral("escaneada.pdf"), {PdfFixturePage{{}, true}}),
        orderPdf(QStringLiteral("pendiente.pdf"), QString(), QStringLiteral("RECORRIDO DE LÍNEA")),
    };
    WorkOrdersPage *page = open();
    QWidget *review = startImport(page, files);
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(page->isImporting());
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("importPdfButton"))->text(), QStringLiteral("LEYENDO…"));
    EXPECT_EQ(in<QLabel>(review, QStringLiteral("reviewSummary"))->text(),
              QStringLiteral("6 PDF SELECCIONADO(S) · 2 NUEVA(S) · 1 YA EXISTENTE(S) · 3 CON ERROR. LAS OT "
                             "EXISTENTES NO SE MARCAN AUTOMÁTICAMENTE: SELECCIONA SOLO LAS QUE DESEAS REEMPLAZAR."));
    ASSERT_EQ(items(review).size(), 6);
    const QStringList tones = {QStringLiteral("new"), QStringLiteral("existing"), QStringLiteral("error"),
                               QStringLiteral("error"), QStringLiteral("error"), QStringLiteral("new")};
    // Three states follow from the tone. New items start ticked, existing ones start unticked but
    // can be ticked, and items with errors can be neither ticked nor processed.
    for (int i = 0; i < 6; ++i) {
        QFrame *card = item(review, i);
        EXPECT_EQ(card->property("tone").toString(), tones.at(i)) << i;
        auto *check = in<QCheckBox>(card, QStringLiteral("reviewCheck"));
        EXPECT_EQ(check->isChecked(), tones.at(i) == QLatin1String("new")) << i;
        EXPECT_EQ(check->isEnabled(), tones.at(i) != QLatin1String("error")) << i;
    }
    // The error falls on the later of the two files that share a number; the first one keeps its
    // place as new.
    EXPECT_EQ(in<QLabel>(item(review, 2), QStringLiteral("reviewError"))->text(),
              QStringLiteral("EL NÚMERO 4500000001 ESTÁ REPETIDO EN ESTE MISMO GRUPO DE PDF. DEJA SOLO UN ARCHIVO "
                             "PARA ESA OT."));
    EXPECT_EQ(in<QLabel>(item(review, 3), QStringLiteral("reviewError"))->text(),
              QStringLiteral("NO SE DETECTÓ LA ACTIVIDAD O TÍTULO OBLIGATORIO."));
    EXPECT_EQ(in<QLabel>(item(review, 4), QStringLiteral("reviewError"))->text(),
              QStringLiteral("FORMATEXCEPTION: EL PDF NO CONTIENE TEXTO SELECCIONABLE. REVISA QUE NO SEA SOLO UNA "
                             "IMAGEN ESCANEADA."));
    EXPECT_NE(in<QLabel>(item(review, 1), QStringLiteral("reviewExisting")), nullptr);
    // The two are positions 0 and 5, the ticked items, and not the six files that were selected.
    EXPECT_EQ(in<QPushButton>(review, QStringLiteral("dialogAccept"))->text(), QStringLiteral("PROCESAR 2 PDF"));

    // The first file goes away between the review and the processing.
    QFile::remove(files.at(0));
    click(in<QPushButton>(review, QStringLiteral("dialogAccept")));
    waitDone(page);
    // Both new orders are created although the first source file is gone, so processing must work
    // from what was read for the review. The archived copy checked below is a real file too.
    EXPECT_EQ(snack(), QStringLiteral("2 OT NUEVA(S) · 0 OT REEMPLAZADA(S). LAS OT NUEVAS QUEDARON PENDIENTES DE "
                                      "PROGRAMACIÓN; LAS REEMPLAZADAS CONSERVARON SU ESTADO Y ASIGNACIONES."));
    // The two new orders plus the one that was there before, which stays as it was because its
    // item was left unticked.
    EXPECT_EQ(liveOrders(), 3);
    EXPECT_EQ(orderRow(existing).text(QStringLiteral("title")), QStringLiteral("VIEJA"));
    const Row fresh = sql().queryOne(
        QStringLiteral("SELECT * FROM work_orders WHERE official_number = '4500000001'"));
    EXPECT_EQ(fresh.text(QStringLiteral("title")), QStringLiteral("PODA DE ÁRBOLES"));
    EXPECT_EQ(fresh.text(QStringLiteral("status")), QStringLiteral("PENDING_ASSIGNMENT"));
    const QString archived = fresh.text(QStringLiteral("pdf_path"));
    EXPECT_TRUE(QFileInfo(archived).isFile());
    EXPECT_TRUE(QFileInfo(archived).fileName().startsWith(QStringLiteral("ot_4500000001")));
    // Tasks taken over by the bulk import are marked PDF, not PDF_REVISADO as when they pass
    // through the form.
    EXPECT_EQ(requiredSources(fresh.text(QStringLiteral("id"))), QStringList{QStringLiteral("PDF")});
    const Row pending = sql().queryOne(QStringLiteral("SELECT * FROM work_orders WHERE title = 'RECORRIDO DE LÍNEA'"));
    // A PDF without a number is still imported. Its number is stored as null and its archived name
    // uses pendiente instead.
    EXPECT_TRUE(pending.isNull(QStringLiteral("official_number")));
    EXPECT_TRUE(QFileInfo(pending.text(QStringLiteral("pdf_path"))).fileName().startsWith(QStringLiteral("ot_pendiente")));
    EXPECT_TRUE(requiredSources(pending.text(QStringLiteral("id"))).isEmpty());
    EXPECT_FALSE(page->isImporting());
    EXPECT_EQ(page->orders().size(), 3);
    // Two orders were written but the page reports a single change for the whole import.
    EXPECT_EQ(m_changes, 1);
}

TEST_F(WorkOrderImportTest, ReplacingAnExistingOrderNeedsTheConfirmation)
{
    const QString existing = makeOrder(QStringLiteral("4500000002"), QStringLiteral("VIEJA"), QStringLiteral("ASSIGNED"));
    const QStringList files = {
        orderPdf(QStringLiteral("nueva.pdf"), QStringLiteral("4500000001"), QStringLiteral("PODA DE PASTO")),
        orderPdf(QStringLiteral("existe.pdf"), QStringLiteral("4500000002"), QStringLiteral("MANTENIMIENTO DE RED")),
    };
    WorkOrdersPage *page = open();

    // "CANCELAR" on the question imports nothing, not even the new file.
    QWidget *review = startImport(page, files);
    ASSERT_NE(review, nullptr);
    // Existing items start unticked, so the replacement has to be chosen by hand. This tick is
    // what makes accepting the review lead to a second question.
    in<QCheckBox>(item(review, 1), QStringLiteral("reviewCheck"))->setChecked(true);
    click(in<QPushButton>(review, QStringLiteral("dialogAccept")));
    QWidget *question = waitDialog(QStringLiteral("replaceDialog"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(in<QLabel>(question, QStringLiteral("dialogMessage"))->text().startsWith(
        QStringLiteral("HAS SELECCIONADO 1 PDF CUYO NÚMERO DE OT YA EXISTE.")));
    click(in<QPushButton>(question, QStringLiteral("dialogCancel")));
    waitDone(page);
    // Cancelling the question drops the whole batch and not just the replacement, so the count
    // stays at the one order made at the start.
    EXPECT_EQ(liveOrders(), 1);
    EXPECT_EQ(orderRow(existing).text(QStringLiteral("title")), QStringLiteral("VIEJA"));

    // "REEMPLAZAR" replaces its data, keeping its state.
    review = startImport(page, files);
    ASSERT_NE(review, nullptr);
    // This is a new review, so the box has to be ticked again.
    in<QCheckBox>(item(review, 1), QStringLiteral("reviewCheck"))->setChecked(true);
    click(in<QPushButton>(review, QStringLiteral("dialogAccept")));
    question = waitDialog(QStringLiteral("replaceDialog"));
    ASSERT_NE(question, nullptr);
    click(in<QPushButton>(question, QStringLiteral("dialogAccept")));
    waitDone(page);
    EXPECT_EQ(liveOrders(), 2) << snack().toStdString() << " importing " << page->isImporting();
    // Read by the original id: replacing updates the same row instead of deleting it and adding
    // another. The title comes from the PDF while ASSIGNED is kept.
    const Row replaced = orderRow(existing);
    EXPECT_EQ(replaced.text(QStringLiteral("title")), QStringLiteral("MANTENIMIENTO DE RED"));
    EXPECT_EQ(replaced.text(QStringLiteral("status")), QStringLiteral("ASSIGNED"));
    EXPECT_TRUE(snack().startsWith(QStringLiteral("1 OT NUEVA(S) · 1 OT REEMPLAZADA(S).")));
}

TEST_F(WorkOrderImportTest, CancelledReviewWritesNothing)
{
    WorkOrdersPage *page = open();
    QWidget *review = startImport(page, {orderPdf(QStringLiteral("a.pdf"), QStringLiteral("4500000005"),
                                                  QStringLiteral("PODA DE PASTO"))});
    ASSERT_NE(review, nullptr);
    click(in<QPushButton>(review, QStringLiteral("dialogCancel")));
    waitDone(page);
    EXPECT_EQ(liveOrders(), 0);
    // The button goes back from its reading text to its normal one, which shows that a cancelled
    // review releases the page for another import.
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("importPdfButton"))->text(),
              QStringLiteral("IMPORTAR OT · PDF"));
}

TEST_F(WorkOrderImportTest, ProcessingFailuresAreListedAndTooLargeFilesAreErrorItems)
{
    const QString big = writeBytes(QStringLiteral("grande.pdf"), QByteArray("%PDF-1.4\n"));
    QFile file(big);
    // One byte over 20 MB, or 20971521 bytes, reached by extending the file and not by writing
    // content.
    ASSERT_TRUE(file.resize(20 * 1024 * 1024 + 1));
    const QString ok = orderPdf(QStringLiteral("b.pdf"), QStringLiteral("4500000007"), QStringLiteral("PODA DE PASTO"));
    WorkOrdersPage *page = open();
    QWidget *review = startImport(page, {big, ok});
    ASSERT_NE(review, nullptr);
    // An oversized file becomes an error item and does not stop the import, so the other file can
    // still be processed.
    EXPECT_TRUE(in<QLabel>(item(review, 0), QStringLiteral("reviewError"))->text().contains(
        QStringLiteral("SUPERA LOS 20 MB")));
    // The number is taken by an order written after the review.
    makeOrder(QStringLiteral("4500000007"));
    actAs(admin());
    // Accepting is still possible because the second file was read as new and is ticked. The
    // review does not know that its number has been taken since.
    ASSERT_TRUE(in<QPushButton>(review, QStringLiteral("dialogAccept"))->isEnabled());
    click(in<QPushButton>(review, QStringLiteral("dialogAccept")));
    waitDone(page);
    // The number is checked again while processing, so the file fails there and is listed by name
    // in the message, where b.pdf appears in upper case. The summary still counts zero new and
    // zero replaced.
    EXPECT_TRUE(snack().startsWith(QStringLiteral("0 OT NUEVA(S) · 0 OT REEMPLAZADA(S). 1 ARCHIVO(S) PRESENTARON "
                                                  "ERROR: B.PDF: BAD STATE: ")))
        << snack().toStdString();
    // The one live order is the one written during the review; the failed file added none.
    EXPECT_EQ(liveOrders(), 1);
}

} // namespace
