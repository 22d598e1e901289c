/*
 * Drives the PDF viewer page with file references of different kinds and checks what a user would
 * read: an error text, a page's text, the page label or the zoom. A test first puts the file in
 * the archive, or leaves it out on purpose, then view() builds the viewer and show() pushes it and
 * waits for its loading to end. Only after that wait do the error text and the pages hold a result
 * to compare. Child widgets are found by object name, so renaming one in the page breaks these
 * tests.
 */
#include "work_order_page_fixture.h"

#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "sync/files/file_archive.h"

#include <QDir>

namespace {

class WorkOrderPdfViewerTest : public WorkOrderPageTest
{
protected:
    WorkOrderPdfViewerPage *show(WorkOrderPdfViewerPage *viewer)
    {
        // A plain widget is hosted first, so the viewer is pushed on top of another page instead
        // of being the bottom of the stack.
        host(new QWidget);
        m_stack->push(viewer);
        EXPECT_TRUE(waitUntil([viewer] { return !viewer->isLoading(); }, 10000));
        flush();
        return viewer;
    }

    WorkOrderPdfViewerPage *view(const QString &path, const QString &orderId = QStringLiteral("order-1"))
    {
        return show(new WorkOrderPdfViewerPage(QStringLiteral("PDF · OT 1"), path, orderId));
    }

    // A PDF stored in the archive as a synced copy of the order's file.
    QString storeSynced(const QString &orderId, const QString &name, const QByteArray &bytes)
    {
        // Returns the path of the stored copy, which a test can give to the viewer directly
        // instead of a marker.
        return storeSyncedFileStream(orderId, QStringLiteral("work_order"), 20 * 1024 * 1024, name, bytes);
    }

    QByteArray threePages()
    {
        // The middle page has no text lines, for the notice shown in place of text.
        return writeFixturePdf({PdfFixturePage{{QStringLiteral("PRIMERA HOJA")}}, PdfFixturePage{{}, true},
                                PdfFixturePage{{QStringLiteral("TERCERA HOJA")}}});
    }
};

TEST_F(WorkOrderPdfViewerTest, FailuresAreShownAsTheirTexts)
{
    // Nothing is stored for order-1 in this test, so this marker is well formed but its file has
    // not arrived.
    const QString marker = formatSyncFileMarker(QStringLiteral("work_order"), QStringLiteral("order-1"),
                                                QStringLiteral("ot.pdf"));
    const QString outside = writePdf(QStringLiteral("fuera.pdf"), {PdfFixturePage{{QStringLiteral("HOLA")}}});
    // The name ends in .pdf but the bytes are plain text, so the refusal has to come from the
    // content.
    const QString notPdf = storeSynced(QStringLiteral("order-2"), QStringLiteral("x.pdf"), QByteArray("hola mundo"));
    struct Case
    {
        const char *name;
        QString path;
        QString orderId;
        QString error;
    };
    // The same marker gives two different texts: without an order id the order is unknown, with
    // one the file is missing. The outside path names a file that exists, yet it gets the same
    // text as a deleted one.
    const QList<Case> cases = {
        {"no reference", QString(), QStringLiteral("order-1"), QStringLiteral("ESTA OT NO TIENE PDF ADJUNTO.")},
        {"marker without order", marker, QString(), QStringLiteral("NO SE PUDO IDENTIFICAR LA OT DEL PDF.")},
        {"marker not downloaded", marker, QStringLiteral("order-1"),
         QStringLiteral("EL PDF TODAVÍA NO ESTÁ DISPONIBLE LOCALMENTE. SINCRONIZA EL EQUIPO E INTENTA DE NUEVO.")},
        {"deleted local file", QDir(LocalDatabase::archiveDirectory()).filePath(QStringLiteral("work_orders/x.pdf")),
         QStringLiteral("order-1"), QStringLiteral("EL PDF YA NO ESTÁ DISPONIBLE EN ESTE EQUIPO.")},
        {"path outside the archive", outside, QStringLiteral("order-1"),
         QStringLiteral("EL PDF YA NO ESTÁ DISPONIBLE EN ESTE EQUIPO.")},
        {"not a pdf", notPdf, QStringLiteral("order-2"), QStringLiteral("EL ARCHIVO ADJUNTO NO ES UN PDF VÁLIDO.")},
    };
    for (const Case &c : cases) {
        WorkOrderPdfViewerPage *viewer = view(c.path, c.orderId);
        EXPECT_EQ(viewer->errorText(), c.error) << c.name;
        EXPECT_EQ(viewer->findChild<QLabel *>(QStringLiteral("viewerError"))->text(), c.error) << c.name;
        // Drops the stack together with the viewer, so the next case starts on a new one; `viewer`
        // must not be used after this.
        m_stack.reset();
        flush();
    }
}

TEST_F(WorkOrderPdfViewerTest, AMarkerShowsTheTextOnceTheFileArrived)
{
    const QString marker = formatSyncFileMarker(QStringLiteral("work_order"), QStringLiteral("order-1"),
                                                QStringLiteral("ot.pdf"));
    // Order id and file name match those in the marker, which is how the viewer finds the copy.
    storeSynced(QStringLiteral("order-1"), QStringLiteral("ot.pdf"), threePages());
    WorkOrderPdfViewerPage *viewer = view(marker);
    EXPECT_TRUE(viewer->errorText().isEmpty()) << viewer->errorText().toStdString();
    EXPECT_EQ(viewer->pages().size(), 3);
}

TEST_F(WorkOrderPdfViewerTest, PagesAndZoomMoveWithinTheirLimits)
{
    const QString path = storeSynced(QStringLiteral("order-1"), QStringLiteral("ot.pdf"), threePages());
    WorkOrderPdfViewerPage *viewer = view(path);
    // Stops the test here on a failed load, since the steps below need the three pages.
    ASSERT_TRUE(viewer->errorText().isEmpty()) << viewer->errorText().toStdString();
    auto *label = viewer->findChild<QLabel *>(QStringLiteral("pageLabel"));
    auto *text = viewer->findChild<QLabel *>(QStringLiteral("pageText"));
    auto *previous = viewer->findChild<QToolButton *>(QStringLiteral("previousPageButton"));
    auto *next = viewer->findChild<QToolButton *>(QStringLiteral("nextPageButton"));
    EXPECT_EQ(label->text(), QStringLiteral("PÁGINA 1 DE 3"));
    EXPECT_EQ(text->text(), QStringLiteral("PRIMERA HOJA"));
    EXPECT_FALSE(previous->isEnabled());
    click(next);
    EXPECT_EQ(text->text(), QStringLiteral("ESTA PÁGINA NO CONTIENE TEXTO SELECCIONABLE."));
    click(next);
    EXPECT_EQ(label->text(), QStringLiteral("PÁGINA 3 DE 3"));
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());

    auto *zoom = viewer->findChild<QLabel *>(QStringLiteral("zoomLabel"));
    auto *zoomIn = viewer->findChild<QToolButton *>(QStringLiteral("zoomInButton"));
    auto *zoomOut = viewer->findChild<QToolButton *>(QStringLiteral("zoomOutButton"));
    EXPECT_EQ(zoom->text(), QStringLiteral("100%"));
    // Only the ends of the range are pinned, not the steps between: six clicks from 100% finish at
    // 250%, and seven from there finish at 75%, each with its button switched off.
    for (int i = 0; i < 6; ++i)
        click(zoomIn);
    EXPECT_EQ(zoom->text(), QStringLiteral("250%"));
    EXPECT_FALSE(zoomIn->isEnabled());
    for (int i = 0; i < 7; ++i)
        click(zoomOut);
    EXPECT_EQ(zoom->text(), QStringLiteral("75%"));
    EXPECT_FALSE(zoomOut->isEnabled());
    // The zoom is a factor, not a percentage. An exact comparison works because 0.75 has an exact
    // binary form.
    EXPECT_EQ(viewer->zoom(), 0.75);
}

TEST_F(WorkOrderPdfViewerTest, ForOrderNamesTheOrder)
{
    const QString id = makeOrder(QStringLiteral("73001"));
    // The order is made without a PDF, so one viewer shows both things: the title comes from the
    // order's number, and the missing file is reported as an error text.
    WorkOrderPdfViewerPage *viewer = show(WorkOrderPdfViewerPage::forOrder(*store().workOrders().getWorkOrderById(id)));
    EXPECT_EQ(viewer->title(), QStringLiteral("PDF · OT 73001"));
    EXPECT_EQ(viewer->errorText(), QStringLiteral("ESTA OT NO TIENE PDF ADJUNTO."));
}

} // namespace
