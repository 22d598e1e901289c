/*
 * Exercises the equipment side of a work order's warehouse section: how requests and their
 * assigned units are shown, cancelled, asked for by type and received. The first fixture seeds one
 * plant unit, puts rows in the store, signs a user in, opens the area and answers its dialogs;
 * results are read from the section's message, the stored rows and the count of sync attempts. The
 * second fixture opens the receipt form alone over an anchor widget and reads the draft it leaves.
 * Rows that feed the cards are written before the area is shown, or are followed by a refresh.
 */
#include "warehouse_section_fixture.h"

#include "widgets/snack_bar.h"

#include <QCheckBox>

namespace {

// Builds a receipt row in memory, so a dialog can be opened without a stored receipt. It has no
// answers, checklist or comments columns, which means the dialogs must also cope with columns that
// are absent. An empty code stands for a unit without one.
Row receiptRow(const QString &code, const QString &status = QStringLiteral("PENDING"))
{
    return Row({QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("equipment_code"),
                QStringLiteral("equipment_name"), QStringLiteral("requested_type")},
               {QStringLiteral("r1"), status, code, QStringLiteral("PLANTA 5KW"), QStringLiteral("PLANTA")});
}

} // namespace

// Works on a single seeded unit. The ids of the latest line and receipt are kept in fields,
// because requestByType() returns only the id of the request.
class WorkOrderEquipmentAreaTest : public WarehouseSectionTest
{
protected:
    // The base set-up runs first, since the seeding below goes through the helpers inherited from
    // it.
    void SetUp() override
    {
        WarehouseSectionTest::SetUp();
        plant = addItem(QStringLiteral("EQUIPMENT"), QStringLiteral("PLANTA 5KW"), QStringLiteral("E-01"), 1);
        // Puts the unit in the group PLANTA, the same word that the type line and the type row
        // use. The request form is later expected to count one registered unit under that name.
        sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET group_name = 'PLANTA' WHERE id = ?"), {plant});
    }

    // A request of the leader for units of the type, with one unit assigned.
    QString requestByType(const QString &receiptStatus = QStringLiteral("PENDING"))
    {
        const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("IN_REVIEW"));
        // The line carries an empty catalog id because it asks for a type and not for a given
        // unit. It asks for 2 units while only one receipt is added below, so the request stays
        // partly unassigned.
        line = addLine(id, QString(), QStringLiteral("EQUIPMENT_TYPE"), QStringLiteral("PLANTA"), 2);
        receipt = addReceipt(id, line, plant, QStringLiteral("lider"), receiptStatus);
        return id;
    }

    // The section opens on the materials, so the equipment area has to be selected after the
    // section is shown. The flag goes on to showSection(); with false the area offers no request
    // button.
    WorkOrderEquipmentArea *showArea(bool canRequest = true)
    {
        WorkOrderWarehouseSection *section = showSection(canRequest);
        section->selectArea(QStringLiteral("EQUIPMENT"));
        flush();
        return section->equipmentArea();
    }

    QWidget *receiptCard(WorkOrderEquipmentArea *area, const QString &id)
    {
        // The object name is shared by the cards, so the receipt id in the property tells them
        // apart. isHidden() looks at the card's own state, which means a card is still found while
        // a parent of it is hidden. The result is null when no card matches.
        for (QWidget *card : area->findChildren<QWidget *>(QStringLiteral("receiptCard")))
            if (card->property("receiptId").toString() == id && !card->isHidden())
                return card;
        return nullptr;
    }

    // The plant's catalog id is set for each test in SetUp(). The other two stay empty until
    // requestByType() runs, and a second call replaces them, so only the latest line and receipt
    // can be reached through them.
    QString plant, line, receipt;
};

// Two requests of the same leader are compared: one by type with a unit assigned, and one that
// names a catalog unit. Both viewers must get both of them; the button for a new request is the
// only thing here that follows the viewer's right.
TEST_F(WorkOrderEquipmentAreaTest, TheRequesterAndOthersSeeEveryRequestWithItsUnits)
{
    const QString byType = requestByType();
    const QString byUnit = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"));
    addLine(byUnit, plant, QStringLiteral("EQUIPMENT"), QStringLiteral("PLANTA 5KW"), 1);
    for (const QString &viewer : {QStringLiteral("lider"), QStringLiteral("peon")}) {
        SCOPED_TRACE(viewer.toStdString());
        signInAs(viewer);
        WorkOrderEquipmentArea *area = showArea(viewer == QLatin1String("lider"));
        // The list is compared with its order: the request added first comes first.
        EXPECT_EQ(area->requestIds(), (QStringList{byType, byUnit}));
        EXPECT_EQ(shows(area, QStringLiteral("requestEquipmentButton")), viewer == QLatin1String("lider"));
        QWidget *typed = boxOf(QStringLiteral("equipmentRequestBox"), byType);
        EXPECT_EQ(labelText(typed, QStringLiteral("equipmentRequester")), QStringLiteral("SOLICITADO POR JUAN LÍDER"));
        // The cancel button is offered to both viewers, even to the one who did not make the
        // request. Who may cancel is decided later, once the question has been confirmed.
        EXPECT_TRUE(shows(typed, QStringLiteral("cancelRequestButton")));
        QWidget *card = receiptCard(area, receipt);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(control(card, QStringLiteral("receiptOpen"))->text(), QStringLiteral("E-01 · PLANTA 5KW"));
        EXPECT_EQ(labelText(card, QStringLiteral("receiptStatus")), QStringLiteral("PENDIENTE DE RECIBIDO"));
        // A request of catalog units shows its table only.
        QWidget *units = boxOf(QStringLiteral("equipmentRequestBox"), byUnit);
        EXPECT_FALSE(shows(units, QStringLiteral("cancelRequestButton")));
        EXPECT_FALSE(shows(units, QStringLiteral("receiptCard")));
        // The stored type EQUIPMENT must reach the table as its Spanish label.
        EXPECT_EQ(units->findChild<WarehouseOrderItemsTable *>()->cell(0, 0), QStringLiteral("EQUIPO"));
    }
}

// The refusal comes only after the confirmation, so the wrong user still gets the question. The
// stored status is read as well as the message, because a message alone would not prove that
// nothing was written.
TEST_F(WorkOrderEquipmentAreaTest, OnlyTheRequesterCancelsTheWholeRequest)
{
    const QString id = requestByType();
    signInAs(QStringLiteral("peon"));
    WorkOrderEquipmentArea *area = showArea(false);
    click(control(boxOf(QStringLiteral("equipmentRequestBox"), id), QStringLiteral("cancelRequestButton")));
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("cancelEquipmentRequestDialog"));
    ASSERT_NE(ask, nullptr);
    click(ask->confirmButton());
    EXPECT_EQ(m_section->message(), QStringLiteral("SOLO QUIEN HIZO EL PEDIDO PUEDE CANCELARLO."));
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("IN_REVIEW"));

    // The user changes while the same area stays open. The cancellation must therefore look up who
    // is signed in when it runs, and not keep the user for whom the page was built.
    signInAs(QStringLiteral("lider"));
    area->cancelRequest(id);
    ask = dialog<ConfirmDialog>(QStringLiteral("cancelEquipmentRequestDialog"));
    ASSERT_NE(ask, nullptr);
    click(ask->confirmButton());
    EXPECT_EQ(m_section->message(), QStringLiteral("PEDIDO DE EQUIPOS CANCELADO."));
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("CANCELLED"));
    // The cancelled request keeps its box in the area and loses only the button.
    EXPECT_FALSE(shows(boxOf(QStringLiteral("equipmentRequestBox"), id), QStringLiteral("cancelRequestButton")));
    // The count covers both attempts at cancelling: the refused one adds nothing and the accepted
    // one adds 1.
    EXPECT_EQ(m_sync->attempts, 1);
}

// Covers both sides of one rule: without a registered type the button only sets a message, and
// with one it opens the form. The seeded unit already belongs to the group PLANTA, so a group name
// on a unit is not enough to count as a type.
TEST_F(WorkOrderEquipmentAreaTest, RequestingByTypeNeedsATypeAndReportsTheRequest)
{
    signInAs(QStringLiteral("lider"));
    WorkOrderEquipmentArea *area = showArea();
    click(control(area, QStringLiteral("requestEquipmentButton")));
    EXPECT_EQ(m_section->message(), QStringLiteral("ALMACÉN DEBE CREAR AL MENOS UN TIPO DE EQUIPO ANTES DE SOLICITARLO."));
    EXPECT_EQ(dialog(QStringLiteral("equipmentTypeRequestDialog")), nullptr);

    sql().execute(QStringLiteral("INSERT INTO warehouse_equipment_types (id, branch_id, name, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('t1', ?, 'PLANTA', ?, 'seed', ?, 'seed')"),
                  {m_branchId, LocalDatabase::now(), LocalDatabase::now()});
    // The type was inserted behind the open page and no refresh follows. The click itself has to
    // read the types again for the form to open.
    click(control(area, QStringLiteral("requestEquipmentButton")));
    auto *form = dialog<EquipmentTypeRequestDialog>(QStringLiteral("equipmentTypeRequestDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isDismissible());
    // The number in the entry counts the units of the type, here the single seeded plant.
    EXPECT_EQ(form->typeBox()->itemText(0), QStringLiteral("PLANTA · 1 REGISTRADO"));
    form->typeBox()->setCurrentIndex(0);
    // Asking for 3 units while 1 is registered is accepted: the registered count informs the user
    // and does not cap the quantity.
    form->quantityInput()->setText(QStringLiteral("3"));
    click(form->acceptButton());
    EXPECT_EQ(m_section->message(), QStringLiteral("PEDIDO DE 3 EQUIPO(S) TIPO PLANTA ENVIADO A ALMACÉN."));
    ASSERT_EQ(area->requestIds().size(), 1);
    EXPECT_EQ(m_sync->attempts, 1);
}

// Follows a reception from the card to the stored row: open the receipt, go through the checklist,
// comment on what is missing, confirm, and compare the columns. The catalog item needs its
// checklist before the receipt is opened, because the form gets its components from there.
TEST_F(WorkOrderEquipmentAreaTest, APendingUnitIsReceivedThroughTheForm)
{
    requestByType();
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET equipment_checklist_json = ? WHERE id = ?"),
                  {QStringLiteral("[\"CABLE\",\"MANUAL\"]"), plant});
    signInAs(QStringLiteral("lider"));
    WorkOrderEquipmentArea *area = showArea();
    click(control(receiptCard(area, receipt), QStringLiteral("receiptOpen")));
    auto *form = dialog<EquipmentReceiptDialog>(QStringLiteral("equipmentReceiptDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isDismissible());
    form->reviewChecklist();
    flush();
    auto *review = dialog<EquipmentChecklistReview>(QStringLiteral("checklistReviewDialog"));
    ASSERT_NE(review, nullptr);
    // Only MANUAL is touched. CABLE ends up stored as true without a click, so the components
    // start ticked and the user marks the missing ones.
    review->componentBox(QStringLiteral("MANUAL"))->setChecked(false);
    click(review->findChild<QPushButton *>(QStringLiteral("reviewDone")));
    // Typed in lower case on purpose: the stored comment is expected as SIN MANUAL.
    form->comment(QStringLiteral("checklist"))->setPlainText(QStringLiteral("sin manual"));
    form->receive();
    flush();
    // A missing component counts as a finding, which is why this question appears and not the one
    // for a reception without findings.
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("receiveWithFindingsDialog"));
    ASSERT_NE(ask, nullptr);
    click(ask->confirmButton());
    EXPECT_EQ(m_section->message(), QStringLiteral("EQUIPO RECIBIDO CON HALLAZGOS. SE DEJAN ANOTADOS COMO EVIDENCIA."));
    // The row is read back directly, since the card shows the status but not the checklist or the
    // comments. The checklist is stored as an object from component to present or missing, and the
    // comments as an object from question key to text.
    const Row stored = sql().queryOne(QStringLiteral("SELECT * FROM warehouse_equipment_receipts WHERE id = ?"), {receipt});
    EXPECT_EQ(stored.text(QStringLiteral("status")), QStringLiteral("RECEIVED"));
    EXPECT_EQ(stored.text(QStringLiteral("checklist_json")), QStringLiteral("{\"CABLE\":true,\"MANUAL\":false}"));
    EXPECT_EQ(stored.text(QStringLiteral("comments_json")), QStringLiteral("{\"checklist\":\"SIN MANUAL\"}"));
    EXPECT_EQ(labelText(receiptCard(area, receipt), QStringLiteral("receiptStatus")), QStringLiteral("RECIBIDO"));
}

// The three ways out of the form other than receiving are run through the same steps. Changing and
// cancelling write a status and try one sync; leaving must keep the receipt pending, set no
// message and try none.
TEST_F(WorkOrderEquipmentAreaTest, ChangeAndCancelResolveTheUnitAndLeavingChangesNothing)
{
    // One way out of the form: the button to press, the section's message afterwards and the
    // receipt's stored status. An empty message marks the case that must change nothing, and the
    // expected sync count is derived from it.
    struct Case
    {
        QString button;
        QString message;
        QString status;
    };
    const QList<Case> cases = {
        {QStringLiteral("changeButton"), QStringLiteral("CAMBIO SOLICITADO. ALMACÉN DEBE PROPONER OTRA UNIDAD."),
         QStringLiteral("CHANGE_REQUESTED")},
        {QStringLiteral("cancelUnitButton"),
         QStringLiteral("ESTA UNIDAD FUE CANCELADA. LAS DEMÁS UNIDADES DEL PEDIDO NO CAMBIAN."), QStringLiteral("CANCELLED")},
        {QStringLiteral("leaveButton"), QString(), QStringLiteral("PENDING")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        // Each case starts from an empty set of requests. Receipts go first, then lines, then
        // requests, so that no row is left pointing at one already deleted.
        sql().execute(QStringLiteral("DELETE FROM warehouse_equipment_receipts"));
        sql().execute(QStringLiteral("DELETE FROM warehouse_request_items"));
        sql().execute(QStringLiteral("DELETE FROM warehouse_requests"));
        requestByType();
        signInAs(QStringLiteral("lider"));
        // The counter would otherwise carry the attempts of earlier cases into this one.
        m_sync->attempts = 0;
        WorkOrderEquipmentArea *area = showArea();
        area->openReceipt(receipt);
        auto *form = dialog<EquipmentReceiptDialog>(QStringLiteral("equipmentReceiptDialog"));
        ASSERT_NE(form, nullptr);
        // These buttons act at once: no question follows, so the message and the status can be
        // compared right after the click.
        click(form->findChild<QPushButton *>(c.button));
        EXPECT_EQ(m_section->message(), c.message);
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT status FROM warehouse_equipment_receipts WHERE id = ?"), {receipt})
                      .toString(),
                  c.status);
        EXPECT_EQ(m_sync->attempts, c.message.isEmpty() ? 0 : 1);
    }
}

// A received unit is opened in the read-only view first, and then the same unit gets a
// pre-operational assignment, after which its card must offer the notice in place of the view.
TEST_F(WorkOrderEquipmentAreaTest, AResolvedUnitOpensTheViewAndAnAssignedChecklistShowsItsNotice)
{
    requestByType(QStringLiteral("RECEIVED"));
    sql().execute(QStringLiteral("UPDATE warehouse_equipment_receipts SET responses_json = ?, checklist_json = ?, "
                                 "comments_json = ?, result_message = 'EQUIPO RECIBIDO A CONFORMIDAD.' WHERE id = ?"),
                  {QStringLiteral("{\"clean\":true,\"function_tested\":false,\"abnormal_reported\":false,"
                                  "\"blocks_operation\":false}"),
                   QStringLiteral("{\"MANUAL\":true,\"CABLE\":false}"), QStringLiteral("{\"function\":\"NO ARRANCA\"}"),
                   receipt});
    signInAs(QStringLiteral("lider"));
    WorkOrderEquipmentArea *area = showArea();
    EXPECT_TRUE(shows(receiptCard(area, receipt), QStringLiteral("viewReceiptButton")));
    click(control<QToolButton>(receiptCard(area, receipt), QStringLiteral("viewReceiptButton")));
    auto *view = dialog<EquipmentReceiptViewDialog>(QStringLiteral("equipmentReceiptView"));
    ASSERT_NE(view, nullptr);
    // The whole text is compared in order: code and status, name, the four answers, the checklist,
    // the comments and the result message. MANUAL comes before CABLE as in the stored JSON, so the
    // view keeps the stored order. The comment key appears in capitals, as in FUNCTION: NO
    // ARRANCA.
    EXPECT_EQ(view->lines(),
              (QStringList{QStringLiteral("E-01 · RECIBIDO"), QStringLiteral("PLANTA 5KW"), QStringLiteral("LIMPIO: SÍ"),
                           QStringLiteral("FUNCIONAMIENTO PROBADO: NO"), QStringLiteral("REPORTÓ ALGO EXTRAÑO: NO"),
                           QStringLiteral("HALLAZGOS IMPIDEN FUNCIONAMIENTO: NO"), QStringLiteral("CHECK LIST"),
                           QStringLiteral("MANUAL"), QStringLiteral("CABLE"), QStringLiteral("COMENTARIOS / HALLAZGOS"),
                           QStringLiteral("FUNCTION: NO ARRANCA"), QStringLiteral("EQUIPO RECIBIDO A CONFORMIDAD.")}));
    // The checklist's lines are led by a check or a cross.
    QStringList marked;
    // The text of a checklist line does not say whether the component was there; only its icon
    // does. Lines without an icon are skipped, so true for MANUAL and false for CABLE must give
    // exactly "check MANUAL" and "close CABLE".
    for (const QLabel *line : view->findChildren<QLabel *>(QStringLiteral("viewLine")))
        if (!line->property("iconName").toString().isEmpty())
            marked << line->property("iconName").toString() + QLatin1Char(' ') + line->text();
    EXPECT_EQ(marked, (QStringList{QStringLiteral("check MANUAL"), QStringLiteral("close CABLE")}));
    view->accept();
    flush();

    // With an active pre-operational assignment the unit offers its notice instead.
    sql().execute(QStringLiteral("INSERT INTO asset_preoperational_assignments (id, branch_id, asset_id, asset_type, "
                                 "preoperational_type, is_active, created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('a1', ?, ?, 'EQUIPMENT', 'PLANTAS ELÉCTRICAS', 1, ?, 'seed', ?, 'seed')"),
                  {m_branchId, plant, LocalDatabase::now(), LocalDatabase::now()});
    // The assignment was written behind the page, so the card changes only after a refresh. The
    // card is then looked up again and no earlier pointer is used.
    m_section->refresh();
    QWidget *card = receiptCard(area, receipt);
    EXPECT_FALSE(shows(card, QStringLiteral("viewReceiptButton")));
    click(control(card, QStringLiteral("preoperationalButton")));
    auto *notice = dialog(QStringLiteral("associatedPreoperationalDialog"));
    ASSERT_NE(notice, nullptr);
    // Only the beginning is compared, up to the blank line after the format; the wording that
    // follows may change without breaking this test.
    EXPECT_TRUE(notice->findChild<QLabel *>(QStringLiteral("dialogMessage"))
                    ->text()
                    .startsWith(QStringLiteral("EQUIPO: E-01 · PLANTA 5KW\n\nFORMATO ASOCIADO: PLANTAS ELÉCTRICAS\n\n")));
}

// The view is built straight from rows, without the store and without being shown. A status other
// than received leaves just the title and the name, and an empty code is replaced by SIN CÓDIGO.
TEST_F(WorkOrderEquipmentAreaTest, AViewOfAChangedUnitShowsOnlyItsNameAndTitle)
{
    Row row = receiptRow(QString(), QStringLiteral("CHANGE_REQUESTED"));
    QWidget anchor;
    EquipmentReceiptViewDialog view(&anchor, row);
    EXPECT_EQ(view.lines(), (QStringList{QStringLiteral("SIN CÓDIGO · CAMBIO SOLICITADO"), QStringLiteral("PLANTA 5KW")}));
    // Unreadable or non-object columns count as empty.
    Row odd({QStringLiteral("status"), QStringLiteral("equipment_name"), QStringLiteral("responses_json"),
             QStringLiteral("checklist_json")},
            {QStringLiteral("RARO"), QStringLiteral("X"), QStringLiteral("{no"), QStringLiteral("[1,2]")});
    // "{no" does not parse, while "[1,2]" is valid JSON but an array and not an object; neither
    // may add a line. The status RARO has no label and is shown as it stands, and the missing code
    // column is treated like an empty code.
    EquipmentReceiptViewDialog oddView(&anchor, odd);
    EXPECT_EQ(oddView.lines(), (QStringList{QStringLiteral("SIN CÓDIGO · RARO"), QStringLiteral("X")}));
}

// --- Receipt form -----------------------------------------------------------------------

class EquipmentReceiptFormTest : public WarehouseSectionTest
{
protected:
    // Opens the form over a new anchor of its own, with the checklist handed in directly and not
    // read from a catalog item. The tests read the outcome from the form's draft().
    EquipmentReceiptDialog *open(const QStringList &checklist)
    {
        m_anchor = std::make_unique<QWidget>();
        m_anchor->resize(1000, 800);
        m_anchor->show();
        auto *form = new EquipmentReceiptDialog(m_anchor.get(), receiptRow(QStringLiteral("E-9")), checklist);
        openDialog(form, {});
        flush();
        return form;
    }
    // The form was built on the anchor, so the anchor is kept until the base tear-down has
    // finished.
    void TearDown() override
    {
        WarehouseSectionTest::TearDown();
        m_anchor.reset();
    }
    // Clicks the yes or no button on the card whose name is the prefix plus the key, so "clean"
    // finds question_clean. A key without a card clicks nothing and does not fail by itself, so a
    // misspelt key shows up only in later expectations.
    static void answer(EquipmentReceiptDialog *form, const QString &key, bool yes)
    {
        for (QWidget *card : form->findChildren<QWidget *>(QStringLiteral("question_") + key))
            click(card->findChild<QRadioButton *>(yes ? QStringLiteral("answerYes") : QStringLiteral("answerNo")));
    }
    static bool commentShown(EquipmentReceiptDialog *form, const QString &key)
    {
        // Asks whether the field would be visible if the form were, which leaves out whether the
        // form itself is on the screen at that moment.
        return form->comment(key)->isVisibleTo(form);
    }
    std::unique_ptr<QWidget> m_anchor;
};

// A form with components refuses to receive until they have been gone through: the first receive()
// gives only the snack bar notice and opens no question.
TEST_F(EquipmentReceiptFormTest, AUnitWithComponentsIsNotReceivedBeforeTheReview)
{
    EquipmentReceiptDialog *form = open({QStringLiteral("CABLE")});
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("RECIBIDO A CONFORMIDAD · E-9"));
    form->receive();
    flush();
    EXPECT_EQ(snack(), EquipmentReceiptDialog::kReviewFirst);
    EXPECT_EQ(dialog(QStringLiteral("receiveCleanDialog")), nullptr);
    // Marks the checklist as gone through without opening its dialog, so the next receive() gets
    // past the first refusal.
    form->markReviewed();
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("reviewState"))->text(), QStringLiteral("CHECK LIST REVISADO"));
    form->receive();
    flush();
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("receiveCleanDialog"));
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->findChild<QPushButton *>(QStringLiteral("dialogCancel"))->text(), QStringLiteral("ATRÁS"));
    // "ATRÁS" keeps the form open with its answers.
    ask->reject();
    flush();
    EXPECT_TRUE(form->isVisible());
    // The draft is filled only by a confirmed outcome. After going back it must still be empty,
    // otherwise a caller could take an unconfirmed reception for a finished one.
    EXPECT_FALSE(form->draft().has_value());
}

// With no components there is nothing to go through, so the first receive() leads straight to the
// question.
TEST_F(EquipmentReceiptFormTest, AnEmptyChecklistIsReceivedWithoutReview)
{
    EquipmentReceiptDialog *form = open({});
    // A QPointer turns null when its object is destroyed. Confirming closes the form, so the
    // pointer is tested before the draft is read from it.
    QPointer<EquipmentReceiptDialog> alive(form);
    form->receive();
    flush();
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("receiveCleanDialog"));
    ASSERT_NE(ask, nullptr);
    click(ask->confirmButton());
    ASSERT_TRUE(alive);
    ASSERT_TRUE(form->draft().has_value());
    EXPECT_EQ(form->draft()->action, QStringLiteral("RECEIVE"));
    EXPECT_FALSE(form->draft()->hasFindings());
    EXPECT_FALSE(form->draft()->confirmedWithFindings);
    EXPECT_TRUE(form->draft()->components.isEmpty());
}

// Walks one form through findings that appear and go away. A comment field follows its question's
// answer, but the text typed in it outlives the change, and the draft at the end shows which texts
// are kept.
TEST_F(EquipmentReceiptFormTest, FindingsShowTheirCommentsAndKeepThemWhenAnsweredBack)
{
    EquipmentReceiptDialog *form = open({QStringLiteral("CABLE"), QStringLiteral("MANUAL")});
    EXPECT_FALSE(commentShown(form, QStringLiteral("clean")));
    answer(form, QStringLiteral("clean"), false);
    EXPECT_TRUE(commentShown(form, QStringLiteral("clean")));
    form->comment(QStringLiteral("clean"))->setPlainText(QStringLiteral("  polvo  "));
    // Answering back hides the field and keeps its text: the draft below still carries it.
    answer(form, QStringLiteral("clean"), true);
    EXPECT_FALSE(commentShown(form, QStringLiteral("clean")));
    // Here yes is the finding, while for "clean" it is no. The comment field follows the finding
    // and not a fixed side of the answers.
    answer(form, QStringLiteral("abnormal"), true);
    EXPECT_TRUE(commentShown(form, QStringLiteral("abnormal")));
    // A comment of blanks only must be left out of the draft.
    form->comment(QStringLiteral("abnormal"))->setPlainText(QStringLiteral("   "));
    EXPECT_TRUE(form->hasFinding());
    answer(form, QStringLiteral("abnormal"), false);
    // Both questions are back on their harmless answers. The comments left behind do not count as
    // findings by themselves.
    EXPECT_FALSE(form->hasFinding());

    // A missing component after the review is a finding with its own comment.
    form->reviewChecklist();
    flush();
    auto *review = dialog<EquipmentChecklistReview>(QStringLiteral("checklistReviewDialog"));
    ASSERT_NE(review, nullptr);
    EXPECT_FALSE(review->isDismissible());
    review->componentBox(QStringLiteral("CABLE"))->setChecked(false);
    click(review->findChild<QPushButton *>(QStringLiteral("reviewDone")));
    EXPECT_TRUE(form->hasFinding());
    EXPECT_TRUE(form->findChild<QPlainTextEdit *>(QStringLiteral("comment_checklist"))->isVisibleTo(form));
    // Reviewing again keeps the marks.
    form->reviewChecklist();
    flush();
    review = dialog<EquipmentChecklistReview>(QStringLiteral("checklistReviewDialog"));
    ASSERT_NE(review, nullptr);
    // The second round opens with the marks of the first: CABLE still missing and MANUAL still
    // present. Starting over with everything ticked would lose the finding without notice.
    EXPECT_FALSE(review->componentBox(QStringLiteral("CABLE"))->isChecked());
    EXPECT_TRUE(review->componentBox(QStringLiteral("MANUAL"))->isChecked());
    click(review->findChild<QPushButton *>(QStringLiteral("reviewDone")));

    QPointer<EquipmentReceiptDialog> alive(form);
    form->receive();
    flush();
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("receiveWithFindingsDialog"));
    ASSERT_NE(ask, nullptr);
    click(ask->confirmButton());
    ASSERT_TRUE(alive);
    ASSERT_TRUE(form->draft().has_value());
    // Copied out of the form, so the checks below do not depend on how long the form lives.
    const EquipmentReceiptDraft draft = *form->draft();
    EXPECT_TRUE(draft.confirmedWithFindings);
    // Of the three comment fields used or shown, one text remains: "  polvo  " is trimmed and set
    // in capitals, the one for "abnormal" was blank, and the one for the checklist was never
    // filled in. The components keep the order in which the checklist was given.
    EXPECT_EQ(draft.comments, (QList<std::pair<QString, QString>>{{QStringLiteral("clean"), QStringLiteral("POLVO")}}));
    EXPECT_EQ(draft.components, (QList<std::pair<QString, bool>>{{QStringLiteral("CABLE"), false},
                                                             {QStringLiteral("MANUAL"), true}}));
}

// A finding that blocks operation rules out receiving, while asking for another unit stays
// possible.
TEST_F(EquipmentReceiptFormTest, ABlockingFindingDisablesReceivingButNotTheOtherOutcomes)
{
    EquipmentReceiptDialog *form = open({});
    answer(form, QStringLiteral("blocks"), true);
    EXPECT_FALSE(form->receiveButton()->isEnabled());
    EXPECT_TRUE(form->findChild<QLabel *>(QStringLiteral("blocksWarning"))->isVisibleTo(form));
    // Called directly, past the disabled button: the method has to refuse by itself and say why.
    form->receive();
    flush();
    EXPECT_EQ(snack(), EquipmentReceiptDialog::kBlocked);
    EXPECT_TRUE(form->findChild<QPushButton *>(QStringLiteral("changeButton"))->isEnabled());
    QPointer<EquipmentReceiptDialog> alive(form);
    click(form->findChild<QPushButton *>(QStringLiteral("changeButton")));
    ASSERT_TRUE(alive);
    ASSERT_TRUE(form->draft().has_value());
    const EquipmentReceiptDraft draft = *form->draft();
    EXPECT_EQ(draft.action, QStringLiteral("CHANGE"));
    // The fixed answers of a change, whatever was answered.
    EXPECT_FALSE(draft.blocks);
    // "blocks" was answered yes in this form, yet the draft of a change reports it as false, with
    // "clean" true and no comments. A change therefore never passes on the answers of the form.
    EXPECT_TRUE(draft.clean);
    EXPECT_TRUE(draft.comments.isEmpty());
}
