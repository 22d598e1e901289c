/*
 * Drives the work order form as a user would, through its fields, pickers and dialogs, and then
 * compares the saved rows with what was entered. open() places the form over a base page, the
 * helpers fill it in, and save() presses the button and records the outcome before the page can be
 * deleted. File choices are scripted through m_files, so they must be set before the PDF button is
 * clicked. The tests cover validation, PDF archiving, where required tasks come from, and changes
 * made to the database while a form is open.
 */
#include "work_order_page_fixture.h"

#include "screens/workorders/work_order_form_page.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "sync/files/file_archive.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimeEdit>

namespace {

class WorkOrderFormPageTest : public WorkOrderPageTest
{
protected:
    // Without an order the form creates a new one; with an order it edits that one. The base page
    // stays underneath, so the stack still has a page when a saved form closes. The default size
    // is wide enough for the text save button that save() presses.
    WorkOrderFormPage *open(const std::optional<WorkOrder> &order = std::nullopt,
                            QSize size = QSize(1280, 720))
    {
        m_base = new QWidget;
        host(m_base, size);
        auto *form = new WorkOrderFormPage(admin(), order);
        m_stack->push(form);
        actAs(admin());
        flush();
        return form;
    }

    // Returns a copy as stored at this moment, so later SQL updates do not reach a form that was
    // opened with it. The id must exist, because the result is dereferenced unchecked.
    WorkOrder order(const QString &id) { return *store().workOrders().getWorkOrderById(id); }

    // Clears the field before typing, so the text replaces an existing title instead of being
    // added to it.
    void setTitle(WorkOrderFormPage *form, const QString &title)
    {
        auto *field = form->findChild<QLineEdit *>(QStringLiteral("titleField"));
        field->clear();
        type(field, title);
    }

    // Presses save. A saved form closes its page, which is deleted with the
    // next events: whether it saved, its order and its message are read
    // before that.
    bool save(WorkOrderFormPage *form)
    {
        // The guarded pointer turns null if the page is deleted during the click. In that case the
        // result is false and both the id and the message are empty, with no read through a dead
        // pointer.
        QPointer<WorkOrderFormPage> page(form);
        QPushButton *button = form->findChild<QPushButton *>(QStringLiteral("saveButton"));
        EXPECT_NE(button, nullptr);
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        const bool saved = page && page->saved();
        m_savedOrderId = page ? page->orderId() : QString();
        m_saveError = page ? page->errorText() : QString();
        // From here a saved form may be gone, so callers must use the return value, m_savedOrderId
        // and m_saveError. After a failed save the form is still open and can be asked directly.
        flush();
        return saved;
    }

    // Both are overwritten by each save() that finds its button, so they describe the latest
    // attempt. They let a test print the error or find the order once the form no longer exists.
    QString m_savedOrderId;
    QString m_saveError;

    // Chooses the date through the real dialog. The ASSERT inside ends this helper and not the
    // calling test, so after a missing dialog the test goes on and fails at its next check.
    void pickDateIn(WorkOrderFormPage *form, const QString &button, const QDate &date)
    {
        click(form->findChild<QPushButton *>(button));
        QWidget *picker = waitDialog(QStringLiteral("datePickerDialog"));
        ASSERT_NE(picker, nullptr);
        in<QCalendarWidget>(picker, QStringLiteral("calendar"))->setSelectedDate(date);
        click(in<QPushButton>(picker, QStringLiteral("dialogAccept")));
    }

    // The path must be scripted before the click, because the file choice is answered from
    // nextOpen. Reading goes on after the click returns, so this waits up to ten seconds before a
    // test looks at detected codes or tasks.
    void pickPdf(WorkOrderFormPage *form, const QString &path)
    {
        m_files->nextOpen = path;
        click(form->findChild<QPushButton *>(QStringLiteral("pdfButton")));
        ASSERT_TRUE(waitUntil([form] { return !form->isReadingPdf(); }, 10000));
        flush();
    }

    // Takes the newest row by created_at. Two orders with the same timestamp would have no fixed
    // order, so it suits tests that have created a single one.
    QString createdId()
    {
        return value(QStringLiteral("SELECT id FROM work_orders ORDER BY created_at DESC LIMIT 1")).toString();
    }

    QWidget *m_base = nullptr;
};

TEST_F(WorkOrderFormPageTest, ValidationWritesNothing)
{
    WorkOrderFormPage *form = open();
    // A title made of blanks counts as missing, so the title error comes up.
    setTitle(form, QStringLiteral("   "));
    save(form);
    EXPECT_EQ(form->errorText(), QStringLiteral("INDICA LA ACTIVIDAD O TÍTULO DE LA OT."));
    setTitle(form, QStringLiteral("poda"));
    pickDateIn(form, QStringLiteral("startDateButton"), QDate(2024, 5, 10));
    // The picker accepts an end one day before the start and the button shows it; the pair is
    // compared on save.
    pickDateIn(form, QStringLiteral("endDateButton"), QDate(2024, 5, 9));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("endDateButton"))->text(),
              QStringLiteral("FIN: 2024-05-09"));
    save(form);
    EXPECT_EQ(form->errorText(), QStringLiteral("LA FECHA FIN NO PUEDE SER ANTERIOR A LA FECHA INICIO."));
    EXPECT_EQ(liveOrders(), 0);

    // Start and end on the same day are valid. The title and start date typed earlier are still in
    // the form, since a refused save leaves it open with its contents.
    pickDateIn(form, QStringLiteral("endDateButton"), QDate(2024, 5, 10));
    click(form->findChild<QPushButton *>(QStringLiteral("startTimeButton")));
    QWidget *time = waitDialog(QStringLiteral("timePickerDialog"));
    ASSERT_NE(time, nullptr);
    in<QTimeEdit>(time, QStringLiteral("timeEdit"))->setTime(QTime(7, 5));
    click(in<QPushButton>(time, QStringLiteral("dialogAccept")));
    save(form);
    ASSERT_EQ(liveOrders(), 1);
    // The time 7:05 is stored with a leading zero as 07:05, and an order created without a crew
    // starts as PENDING_ASSIGNMENT.
    const Row row = orderRow(createdId());
    EXPECT_EQ(row.text(QStringLiteral("start_date")), QStringLiteral("2024-05-10"));
    EXPECT_EQ(row.text(QStringLiteral("end_date")), QStringLiteral("2024-05-10"));
    EXPECT_EQ(row.text(QStringLiteral("start_time")), QStringLiteral("07:05"));
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("PENDING_ASSIGNMENT"));
}

TEST_F(WorkOrderFormPageTest, PickedPdfIsArchivedUnderTheOrderNumberAndProposesTasks)
{
    // 0031 is in the base catalog, 0012 is not.
    const QString pdf = orderPdf(QStringLiteral("cliente.pdf"), QString(), QStringLiteral("MANTENIMIENTO"),
                                 {QStringLiteral("12 TRABAJO EN ALTURAS"), QStringLiteral("• 0031 - ESPACIOS")});
    WorkOrderFormPage *form = open();
    type(form->findChild<QLineEdit *>(QStringLiteral("numberField")), QStringLiteral("ot-77"));
    setTitle(form, QStringLiteral("cambio de válvula"));
    pickPdf(form, pdf);
    // Codes are padded to four digits, so 12 in the PDF is reported as 0012. Both codes are listed
    // as detected, but 0012 has no catalog entry to select, which leaves 0031 as the one proposed
    // task.
    EXPECT_EQ(form->detectedCodes(), (QStringList{QStringLiteral("0012"), QStringLiteral("0031")}));
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("detectedCodes"))->text(),
              QStringLiteral("DETECTADAS EN EL PDF: 0012, 0031"));
    EXPECT_EQ(form->selectedTaskIds(), QSet<QString>{taskId(QStringLiteral("0031"))});
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("pdfButton"))->text(), QStringLiteral("cliente.pdf"));
    EXPECT_TRUE(form->findChild<QPushButton *>(QStringLiteral("viewPdfButton"))->isVisibleTo(form));
    ASSERT_TRUE(save(form));
    const QString id = createdId();
    const QString stored = orderRow(id).text(QStringLiteral("pdf_path"));
    // The typed number ot-77 appears in upper case in the archived name, giving the prefix
    // ot_OT-77_. The stored path points to the archive and not to the file the user picked.
    EXPECT_TRUE(QFileInfo(stored).fileName().startsWith(QStringLiteral("ot_OT-77_"))) << stored.toStdString();
    EXPECT_TRUE(isInsideArchive(stored));
    EXPECT_EQ(requiredTaskIds(id), QSet<QString>{taskId(QStringLiteral("0031"))});
    // A task proposed by the PDF and saved through the form is marked PDF_REVISADO, unlike one
    // picked by hand, which is MANUAL.
    EXPECT_EQ(requiredSources(id), QStringList{QStringLiteral("PDF_REVISADO")});
}

TEST_F(WorkOrderFormPageTest, WithoutNumberThePdfIsPendingAndHandChosenTasksAreManual)
{
    // The page has text but no task codes, so the selection below can come from nothing but the
    // dialog.
    const QString pdf = writePdf(QStringLiteral("sin_tareas.pdf"),
                                 {PdfFixturePage{{QStringLiteral("ORDEN SIN DATOS RECONOCIBLES DE NINGUN TIPO")}}});
    WorkOrderFormPage *form = open();
    setTitle(form, QStringLiteral("limpieza"));
    pickPdf(form, pdf);
    click(form->findChild<QPushButton *>(QStringLiteral("tasksButton")));
    QWidget *tasks = waitDialog(QStringLiteral("tasksDialog"));
    ASSERT_NE(tasks, nullptr);
    type(in<QLineEdit>(tasks, QStringLiteral("taskSearch")), QStringLiteral("0041"));
    flush();
    QList<QCheckBox *> checks = tasks->findChildren<QCheckBox *>(QStringLiteral("taskCheck"));
    QCheckBox *check = nullptr;
    // findChildren() also returns boxes that the search has hidden. Testing visibility as well as
    // the code proves that the search still shows 0041.
    for (QCheckBox *candidate : checks) {
        if (candidate->isVisibleTo(tasks) && candidate->property("taskCode") == QStringLiteral("0041"))
            check = candidate;
    }
    ASSERT_NE(check, nullptr);
    check->setChecked(true);
    EXPECT_EQ(in<QLabel>(tasks, QStringLiteral("selectionCount"))->text(),
              QStringLiteral("1 TAREA SELECCIONADA"));
    click(in<QPushButton>(tasks, QStringLiteral("dialogAccept")));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("tasksButton"))->text(), QStringLiteral("EDITAR (1)"));
    ASSERT_TRUE(save(form));
    const QString id = createdId();
    // With no order number typed, the archived name uses pendiente in its place.
    EXPECT_TRUE(QFileInfo(orderRow(id).text(QStringLiteral("pdf_path"))).fileName().startsWith(
        QStringLiteral("ot_pendiente_")));
    EXPECT_EQ(requiredSources(id), QStringList{QStringLiteral("MANUAL")});
}

TEST_F(WorkOrderFormPageTest, CancelledTasksDialogKeepsTheSelectionAndRemovingTheLastChipClearsTasks)
{
    const QString id = makeOrder(QStringLiteral("70001"));
    // The default catalog has to exist before taskId() can look up a code in it.
    store().coveredTasks().ensureDefaultCoveredTaskCatalog(m_branchId);
    store().coveredTasks().saveWorkOrderRequiredTasks(m_branchId, QStringLiteral("MANUAL"),
                                                      {taskId(QStringLiteral("0011"))}, id);
    WorkOrderFormPage *form = open(order(id));
    EXPECT_EQ(form->selectedTaskIds().size(), 1);
    click(form->findChild<QPushButton *>(QStringLiteral("tasksButton")));
    QWidget *tasks = waitDialog(QStringLiteral("tasksDialog"));
    // Ticks all the tasks and then cancels. The form must still hold its single task, which shows
    // that the dialog's choices reach it on accept and not while boxes are being ticked.
    for (QCheckBox *check : tasks->findChildren<QCheckBox *>(QStringLiteral("taskCheck")))
        check->setChecked(true);
    click(in<QPushButton>(tasks, QStringLiteral("dialogCancel")));
    EXPECT_EQ(form->selectedTaskIds().size(), 1);

    // The order has one task and so one chip. Removing it brings up the empty label, and saving
    // must then delete the stored task instead of treating an empty selection as no change.
    click(form->findChild<QPushButton *>(QStringLiteral("taskChip")));
    flush();
    EXPECT_NE(form->findChild<QLabel *>(QStringLiteral("noTasksLabel")), nullptr);
    ASSERT_TRUE(save(form));
    EXPECT_TRUE(requiredTaskIds(id).isEmpty());
}

TEST_F(WorkOrderFormPageTest, EditingKeepsTheStoredPdfAndTheStatusAndCrewOfSaveTime)
{
    // The marker is a reference to a PDF and not a path to one. Saving without picking a file has
    // to write it back unchanged, or the order would lose its link to the document.
    const QString marker = formatSyncFileMarker(QStringLiteral("work_order"), QStringLiteral("x"),
                                                QStringLiteral("ot.pdf"));
    const QString id = makeOrder(QStringLiteral("71001"));
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = ? WHERE id = ?"), {marker, id});
    // The form receives a copy read before the UPDATE below. Saving that copy's status would undo
    // the start made elsewhere, so the status has to come from the row as it is at save time.
    WorkOrderFormPage *form = open(order(id));
    // Meanwhile the order was started elsewhere (a sync, a leader's start).
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'IN_PROGRESS' WHERE id = ?"), {id});
    setTitle(form, QStringLiteral("nuevo título"));
    ASSERT_TRUE(save(form)) << m_saveError.toStdString();
    const Row row = orderRow(id);
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(row.text(QStringLiteral("pdf_path")), marker);
    EXPECT_EQ(row.text(QStringLiteral("title")), QStringLiteral("NUEVO TÍTULO"));
}

TEST_F(WorkOrderFormPageTest, RetryAfterTheTasksFailedEditsTheCreatedOrder)
{
    store().coveredTasks().ensureDefaultCoveredTaskCatalog(m_branchId);
    // The id is taken while the task is still in the catalog; it is needed later to mark that row
    // as deleted.
    const QString gone = taskId(QStringLiteral("0021"));
    WorkOrderFormPage *form = open();
    setTitle(form, QStringLiteral("inspección"));
    click(form->findChild<QPushButton *>(QStringLiteral("tasksButton")));
    QWidget *tasks = waitDialog(QStringLiteral("tasksDialog"));
    for (QCheckBox *check : tasks->findChildren<QCheckBox *>(QStringLiteral("taskCheck"))) {
        if (check->property("taskId").toString() == gone)
            check->setChecked(true);
    }
    click(in<QPushButton>(tasks, QStringLiteral("dialogAccept")));
    // The task leaves the catalog before the save.
    sql().execute(QStringLiteral("UPDATE covered_task_catalog SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), gone});
    // The order is written before its tasks, so refusing the missing task fails the save but
    // leaves the order in place. That is why one live order is expected next to an error.
    EXPECT_FALSE(save(form));
    EXPECT_TRUE(form->errorText().startsWith(QStringLiteral("NO SE PUDO CREAR LA OT: Bad state: ")))
        << form->errorText().toStdString();
    EXPECT_EQ(liveOrders(), 1);

    // Removing the chip leaves no missing task to refuse. The second save must update the order
    // already created: a count of two would mean that the form had forgotten its id.
    click(form->findChild<QPushButton *>(QStringLiteral("taskChip")));
    setTitle(form, QStringLiteral("inspección final"));
    EXPECT_TRUE(save(form)) << m_saveError.toStdString();
    EXPECT_EQ(liveOrders(), 1);
    EXPECT_EQ(orderRow(m_savedOrderId).text(QStringLiteral("title")), QStringLiteral("INSPECCIÓN FINAL"));
}

TEST_F(WorkOrderFormPageTest, APdfOverTheSyncLimitIsRefused)
{
    const QString big = writeBytes(QStringLiteral("grande.pdf"), QByteArray("%PDF-1.4\n"));
    QFile file(big);
    // Grows the file to one byte over the limit without writing that much data. It keeps its PDF
    // header, so its size is what stands out.
    ASSERT_TRUE(file.resize(WorkOrderFormPage::kMaxPdfBytes + 1));
    WorkOrderFormPage *form = open();
    m_files->nextOpen = big;
    click(form->findChild<QPushButton *>(QStringLiteral("pdfButton")));
    // There is no read to wait for, so flushing events is enough. The refused file leaves no
    // reference behind and the button keeps its initial text.
    flush();
    EXPECT_TRUE(form->errorText().startsWith(QStringLiteral("EL PDF SUPERA LOS 20 MB")));
    EXPECT_TRUE(form->pdfReference().isEmpty());
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("pdfButton"))->text(),
              QStringLiteral("ADJUNTAR PDF DE LA OT"));
}

TEST_F(WorkOrderFormPageTest, NarrowScreenSavesWithAnIcon)
{
    // At 560 pixels wide the text button gives way to the icon button. Both exist, so the test
    // compares visibility and not presence.
    WorkOrderFormPage *form = open(std::nullopt, QSize(560, 700));
    EXPECT_FALSE(form->findChild<QPushButton *>(QStringLiteral("saveButton"))->isVisibleTo(form));
    EXPECT_TRUE(form->findChild<QToolButton *>(QStringLiteral("saveIconButton"))->isVisibleTo(form));
}

TEST_F(WorkOrderFormPageTest, ViewPdfOpensTheViewerOnThePickedFile)
{
    const QString pdf = orderPdf(QStringLiteral("ver.pdf"), QStringLiteral("72001"), QStringLiteral("PODA"));
    WorkOrderFormPage *form = open();
    type(form->findChild<QLineEdit *>(QStringLiteral("numberField")), QStringLiteral("72001"));
    pickPdf(form, pdf);
    click(form->findChild<QPushButton *>(QStringLiteral("viewPdfButton")));
    // The viewer goes on top of the form, which has not been saved: it shows the picked file, and
    // its title uses the number typed in the field.
    auto *viewer = qobject_cast<WorkOrderPdfViewerPage *>(m_stack->top());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), QStringLiteral("PDF · 72001"));
    ASSERT_TRUE(waitUntil([viewer] { return !viewer->isLoading(); }, 10000));
    EXPECT_TRUE(viewer->errorText().isEmpty()) << viewer->errorText().toStdString();
    // value(0) yields an empty string when there are no pages, so a viewer without text fails the
    // check instead of reading out of range.
    EXPECT_TRUE(viewer->pages().value(0).contains(QStringLiteral("72001")));
}

} // namespace
