/*
 * Drives a work order's warehouse section from stored rows to the texts and buttons a user gets,
 * for material remissions, tool requests and equipment. A test adds requests and lines, signs a
 * user in, calls showSection(), presses a control on a card and answers the dialog that opens. It
 * then compares the section's message with the stored row and with the count of sync attempts,
 * since a refusal must change neither. Rows changed behind the page show up after refresh(), which
 * updates the cards in place and keeps what the user folded. Closed remissions start folded, so
 * their controls are reached only after toggleExpanded().
 */
#include "warehouse_section_fixture.h"

#include "sync/files/file_archive.h"
#include "widgets/digital_signature.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

// A drawn signature of two strokes, as the pad stores it.
void drawSignature(DigitalSignatureDialog *pad)
{
    // The pad gets a fixed size before any mouse event, so that the points below fall inside it: x
    // goes up to 400 of 440 and y up to 150 of 200.
    SignaturePad *area = pad->pad();
    area->resize(440, 200);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The height follows the remainder of x, which gives a jagged line and not a straight one: x =
    // 50 is drawn at y = 70, and x = 60 drops back to y = 20.
    for (int x = 30; x <= 400; x += 10)
        QTest::mouseMove(area, QPoint(x, 20 + (x % 60)));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(400, 80));
    // The release above ended the first stroke, so this press begins a second one. It runs lower
    // on the pad, between y = 110 and y = 150, and stays apart from the first.
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(50, 150));
    for (int x = 60; x <= 300; x += 10)
        QTest::mouseMove(area, QPoint(x, 150 - (x % 40)));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(300, 120));
}

} // namespace

// Adds builders for the remissions these tests start from. Each one writes straight to the store
// and returns the new request's id, so it is called before showSection() or followed by a refresh.
class WorkOrderWarehouseSectionTest : public WarehouseSectionTest
{
protected:
    // A REQUESTED remission of the leader with cement (10) and sand (4).
    QString requestedRemission()
    {
        const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"));
        addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 10);
        addLine(id, sand, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), 4);
        return id;
    }
    // A remission in the status with one cement line, dispatched as given.
    QString remission(const QString &status, double dispatched = 0,
                      const QString &requester = QStringLiteral("lider"))
    {
        // The status and the dispatched quantity are set independently of each other. A test can
        // thus build pairs such as PARTIAL with nothing dispatched, to see which of the two a
        // control depends on. The line always asks for 10.
        const QString id = addRequest(requester, status);
        addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 10, dispatched);
        return id;
    }
};

// --- Areas ----------------------------------------------------------------------------

TEST_F(WorkOrderWarehouseSectionTest, AnOrderWithoutRequestsShowsTheEmptyTextOfEachArea)
{
    signInAs(QStringLiteral("lider"));
    WorkOrderWarehouseSection *section = showSection();
    auto *material = section->findChild<QWidget *>(QStringLiteral("materialArea"));
    // The materials are visible without any call to selectArea(), so they are the area the section
    // opens on.
    EXPECT_TRUE(material->isVisible());
    EXPECT_EQ(labelText(material, QStringLiteral("emptyText")), QStringLiteral("AÚN NO HAY PEDIDOS DE MATERIALES."));
    EXPECT_TRUE(shows(material, QStringLiteral("createButton")));
    section->selectArea(QStringLiteral("TOOL"));
    auto *tools = section->findChild<QWidget *>(QStringLiteral("toolArea"));
    // Choosing an area hides the one shown before.
    EXPECT_FALSE(material->isVisible());
    EXPECT_EQ(labelText(tools, QStringLiteral("emptyText")), QStringLiteral("AÚN NO HAY PEDIDOS DE HERRAMIENTAS."));
    section->selectArea(QStringLiteral("EQUIPMENT"));
    EXPECT_EQ(labelText(section->equipmentArea(), QStringLiteral("emptyText")),
              QStringLiteral("AÚN NO HAY PEDIDOS DE EQUIPOS."));
    EXPECT_TRUE(section->message().isEmpty());
    // The host has set no action in this test, and the section's row of actions must stay hidden.
    EXPECT_FALSE(section->findChild<QWidget *>(QStringLiteral("sectionActions"))->isVisibleTo(section));
}

// The right to request arrives through showSection() and governs only the buttons that create. The
// leader's remission is still listed for a viewer without that right.
TEST_F(WorkOrderWarehouseSectionTest, WithoutTheRequestRightNoAreaOffersToCreate)
{
    signInAs(QStringLiteral("peon"));
    const QString id = requestedRemission();
    WorkOrderWarehouseSection *section = showSection(false);
    EXPECT_FALSE(shows(section->findChild<QWidget *>(QStringLiteral("materialArea")), QStringLiteral("createButton")));
    EXPECT_NE(cardOf(id), nullptr);
    section->selectArea(QStringLiteral("TOOL"));
    EXPECT_FALSE(shows(section->findChild<QWidget *>(QStringLiteral("toolArea")), QStringLiteral("createButton")));
    section->selectArea(QStringLiteral("EQUIPMENT"));
    EXPECT_FALSE(shows(section->equipmentArea(), QStringLiteral("requestEquipmentButton")));
}

// Numbers come from the creation time, and requests without material lines take none. The tool
// request lies between the first two remissions in time, so counting it by mistake would turn the
// second remission into REMISIÓN 3.
TEST_F(WorkOrderWarehouseSectionTest, RemissionsAreNumberedOldestFirstAndToolRequestsTakeNoNumber)
{
    signInAs(QStringLiteral("lider"));
    const QString a = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"), QStringLiteral("2026-03-01T08:00:00.000001Z"));
    const QString tool = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"), QStringLiteral("2026-03-01T09:00:00.000001Z"));
    const QString b = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"), QStringLiteral("2026-03-02T08:00:00.000001Z"));
    const QString c = addRequest(QStringLiteral("lider"), QStringLiteral("DRAFT"), QStringLiteral("2026-03-03T08:00:00.000001Z"));
    const QString empty = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"), QStringLiteral("2026-03-04T08:00:00.000001Z"));
    // Only three of the requests get a material line. The draft among them is numbered like the
    // others, so a number does not wait for the remission to be sent.
    for (const QString &id : {a, b, c})
        addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 1);
    addLine(tool, drill, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), 1);
    (void)empty; // no live lines: listed nowhere
    WorkOrderWarehouseSection *section = showSection();
    EXPECT_EQ(section->remissionIds(), (QStringList{a, b, c}));
    const QStringList titles{QStringLiteral("REMISIÓN 1"), QStringLiteral("REMISIÓN 2"), QStringLiteral("REMISIÓN 3")};
    // Only the beginning of the header is compared, since the number is what matters here.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(control(cardOf(section->remissionIds()[i]), QStringLiteral("remissionHeader"))->text().startsWith(titles[i]));
    EXPECT_EQ(section->toolRequestIds(), QStringList{tool});
    // Counts the widgets as well as the ids, so a card left over for the tool request or for the
    // request without lines would be noticed.
    EXPECT_EQ(section->findChildren<QWidget *>(QStringLiteral("remissionCard")).size(), 3);
}

// One request holds both kinds of line. Each area must show only its own line of it, and the tool
// box must not offer to edit the order, which a request of tools alone does offer while it is
// requested.
TEST_F(WorkOrderWarehouseSectionTest, ARequestWithMaterialAndToolLinesShowsInBothAreasWithoutToolEditing)
{
    signInAs(QStringLiteral("lider"));
    const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"));
    addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 2);
    addLine(id, drill, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), 1);
    WorkOrderWarehouseSection *section = showSection();
    auto *table = cardOf(id)->findChild<WarehouseOrderItemsTable *>();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->cell(0, 2), QStringLiteral("CEMENTO"));
    // Row -1 addresses the header of the table. The two areas use different columns: materials
    // begin with the time of the order and tools with the type.
    EXPECT_EQ(table->cell(-1, 0), QStringLiteral("HORA PEDIDO"));
    section->selectArea(QStringLiteral("TOOL"));
    QWidget *box = boxOf(QStringLiteral("toolBox"), id);
    ASSERT_NE(box, nullptr);
    auto *toolTable = box->findChild<WarehouseOrderItemsTable *>();
    ASSERT_EQ(toolTable->rowCount(), 1);
    EXPECT_EQ(toolTable->cell(-1, 0), QStringLiteral("TIPO"));
    EXPECT_EQ(toolTable->cell(0, 0), QStringLiteral("HERRAMIENTA"));
    EXPECT_FALSE(shows(box, QStringLiteral("editOrderButton")));
    EXPECT_EQ(labelText(box, QStringLiteral("toolRequester")), QStringLiteral("SOLICITADO POR JUAN LÍDER"));
}

// --- Who sees what ----------------------------------------------------------------------

// The controls of a remission card by viewer and status.
TEST_F(WorkOrderWarehouseSectionTest, EachViewerSeesTheControlsHisRightsGive)
{
    delegate(QStringLiteral("delegado"));
    // One row of the table of rights: who looks, at which status, with how much dispatched, and
    // the controls expected on the card.
    struct Case
    {
        const char *viewer;
        const char *status;
        double dispatched;
        QStringList shown;
    };
    // Every name in this list is checked in each case, so a control that appears where it should
    // not fails the test just like one that is missing.
    const QStringList all{QStringLiteral("addMaterialButton"), QStringLiteral("editLinesButton"),
                          QStringLiteral("editObservationButton"), QStringLiteral("submitButton"),
                          QStringLiteral("waitingChip"), QStringLiteral("closeButton"),
                          QStringLiteral("closedChip"), QStringLiteral("deleteButton"),
                          QStringLiteral("pendingChip")};
    // Two values decide together. PARTIAL with 2 dispatched offers to close, while COMPLETED with
    // 0 does not, because nothing was delivered that could be signed for. A closed remission
    // offers only its deletion, and one waiting for its return offers nothing but the chip.
    const QList<Case> cases = {
        // The requester (a leader) sees everything the status allows.
        {"lider", "DRAFT", 0, {"addMaterialButton", "editLinesButton", "editObservationButton", "submitButton"}},
        {"lider", "REQUESTED", 0, {"editObservationButton", "waitingChip"}},
        {"lider", "PARTIAL", 2, {"editObservationButton", "closeButton"}},
        {"lider", "COMPLETED", 0, {"editObservationButton"}},
        {"lider", "CLOSED", 10, {"closedChip", "deleteButton"}},
        {"lider", "RETURN_DELETE_PENDING", 10, {"pendingChip"}},
        {"lider", "CANCELLED", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.viewer) + " " + c.status);
        // Lines are deleted before their requests, so that each case leaves a single remission and
        // no line without a request.
        sql().execute(QStringLiteral("DELETE FROM warehouse_request_items"));
        sql().execute(QStringLiteral("DELETE FROM warehouse_requests"));
        const QString id = remission(QString::fromLatin1(c.status), c.dispatched);
        signInAs(QString::fromLatin1(c.viewer));
        WorkOrderWarehouseSection *section = showSection();
        // A closed remission starts folded, which would hide the controls in its body and make the
        // comparison fail for the wrong reason.
        if (!section->isExpanded(id))
            section->toggleExpanded(id);
        QWidget *card = cardOf(id);
        ASSERT_NE(card, nullptr);
        for (const QString &name : all)
            EXPECT_EQ(shows(card, name), c.shown.contains(name)) << name.toStdString();
    }
}

// Separates leading the order from having made the request. The leadership passes to another user
// while the remissions still belong to the old leader, so the new one acts on requests that are
// not his.
TEST_F(WorkOrderWarehouseSectionTest, ALeaderWhoIsNotTheRequesterNeverClosesAndEditsOnlyWithAPermission)
{
    addUser(QStringLiteral("otro"), {}, QStringLiteral("OTRO LÍDER"));
    sql().execute(QStringLiteral("UPDATE work_order_members SET is_leader = 0 WHERE user_id = 'lider'"));
    addMember(order, QStringLiteral("otro"), true);
    // The old leader asked; "otro" leads now.
    const QString partial = remission(QStringLiteral("PARTIAL"), 3);
    const QString draft = remission(QStringLiteral("DRAFT"));
    signInAs(QStringLiteral("otro"));
    showSection();
    // With 3 units dispatched the requester could close this one; the button is missing only
    // because the viewer is somebody else.
    EXPECT_FALSE(shows(cardOf(partial), QStringLiteral("closeButton")));
    EXPECT_TRUE(shows(cardOf(partial), QStringLiteral("editObservationButton")));
    // Leading is enough to send the draft but not to change its lines. The two rights are checked
    // separately.
    EXPECT_TRUE(shows(cardOf(draft), QStringLiteral("submitButton")));
    EXPECT_FALSE(shows(cardOf(draft), QStringLiteral("editLinesButton")));

    // Grants the right to this single user, not through a role. The same card must then offer the
    // line editing after the refresh, without a new section being shown.
    sql().execute(QStringLiteral("INSERT INTO individual_permissions (user_id, permission_id, allowed, updated_at, "
                                 "updated_by) VALUES ('otro', 'MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER', 1, ?, 'x')"),
                  {LocalDatabase::now()});
    m_section->refresh();
    EXPECT_TRUE(shows(cardOf(draft), QStringLiteral("editLinesButton")));
    EXPECT_TRUE(shows(cardOf(draft), QStringLiteral("addMaterialButton")));
}

// The four editing controls are looked for on a draft, the status where the requester would see
// all of them. Their absence then comes from the viewer and not from the status.
TEST_F(WorkOrderWarehouseSectionTest, ADelegateWhoIsNotTheRequesterSeesTheCardAndTheChipsOnly)
{
    delegate(QStringLiteral("delegado"));
    const QString requested = remission(QStringLiteral("REQUESTED"));
    const QString draft = remission(QStringLiteral("DRAFT"));
    signInAs(QStringLiteral("delegado"));
    showSection();
    EXPECT_TRUE(shows(cardOf(requested), QStringLiteral("waitingChip")));
    for (const QString &name : {QStringLiteral("submitButton"), QStringLiteral("editLinesButton"),
                                QStringLiteral("addMaterialButton"), QStringLiteral("editObservationButton")})
        EXPECT_FALSE(shows(cardOf(draft), name)) << name.toStdString();
    EXPECT_EQ(labelText(cardOf(draft), QStringLiteral("remissionStatus")), QStringLiteral("BORRADOR"));
}

// Closing depends on the quantity handed over and not on the status alone: PARTIAL with 0
// dispatched must not offer it, while COMPLETED with 10 does.
TEST_F(WorkOrderWarehouseSectionTest, TheRequesterDoesNotCloseWhileNothingWasDispatched)
{
    signInAs(QStringLiteral("lider"));
    const QString nothing = remission(QStringLiteral("PARTIAL"), 0);
    const QString some = remission(QStringLiteral("COMPLETED"), 10);
    showSection();
    EXPECT_FALSE(shows(cardOf(nothing), QStringLiteral("closeButton")));
    EXPECT_TRUE(shows(cardOf(some), QStringLiteral("closeButton")));
}

// A material remission is fixed once it has been sent, whereas a tool request can still be edited
// until something is dispatched from it.
TEST_F(WorkOrderWarehouseSectionTest, ARequestedRemissionOffersNoLineEditingButARequestedToolRequestDoes)
{
    signInAs(QStringLiteral("lider"));
    const QString material = remission(QStringLiteral("REQUESTED"));
    const QString tools = addRequest(QStringLiteral("lider"), QStringLiteral("REQUESTED"));
    addLine(tools, drill, QStringLiteral("TOOL"), QStringLiteral("TALADRO"), 1);
    WorkOrderWarehouseSection *section = showSection();
    EXPECT_FALSE(shows(cardOf(material), QStringLiteral("editLinesButton")));
    EXPECT_FALSE(shows(cardOf(material), QStringLiteral("addMaterialButton")));
    section->selectArea(QStringLiteral("TOOL"));
    EXPECT_TRUE(shows(boxOf(QStringLiteral("toolBox"), tools), QStringLiteral("editOrderButton")));
    // Only the dispatched quantity changes and the status stays REQUESTED, so the button has to
    // disappear because of the quantity.
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET dispatched_quantity = 1 WHERE request_id = ?"), {tools});
    section->refresh();
    EXPECT_FALSE(shows(boxOf(QStringLiteral("toolBox"), tools), QStringLiteral("editOrderButton")));
}

// --- Card body ------------------------------------------------------------------------

TEST_F(WorkOrderWarehouseSectionTest, TheCardShowsItsInformationSignaturesObservationAndNotice)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("PARTIAL"), 2.5);
    // The spaces around the date are there on purpose: the card must trim them and turn 2026-03-05
    // into 05/03/2026.
    setRequest(id, QStringLiteral("request_date"), QStringLiteral(" 2026-03-05 "));
    setRequest(id, QStringLiteral("request_time"), QStringLiteral("07:45"));
    setRequest(id, QStringLiteral("dispatched_by_name"), QStringLiteral("BETO BODEGA"));
    setRequest(id, QStringLiteral("dispatcher_signature_json"), QStringLiteral("[[[0.1,0.1],[0.2,0.2]]]"));
    // A signature made of blanks counts as none, so its label must stay empty.
    setRequest(id, QStringLiteral("requester_signature_json"), QStringLiteral("  "));
    // The notice is kept outside the request, as a setting whose key ends in the request's id. It
    // therefore appears only on the card of that remission.
    sql().execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?)"),
                  {QStringLiteral("warehouse_edit_notice:") + id, QStringLiteral("EL PEDIDO YA HABÍA SIDO DESPACHADO."),
                   LocalDatabase::now()});
    showSection();
    QWidget *card = cardOf(id);
    QStringList infos;
    for (auto *info : card->findChildren<RemissionInfo *>())
        infos.append(info->text());
    EXPECT_EQ(infos, (QStringList{QStringLiteral("OT: 4455"), QStringLiteral("FECHA: 05/03/2026"),
                                  QStringLiteral("HORA: 07:45"), QStringLiteral("ACTIVIDAD: PODA NORTE")}));
    auto *table = card->findChild<WarehouseOrderItemsTable *>();
    // The stored request time fills the first column of the line, and column 5 holds the
    // dispatched quantity with its decimals.
    EXPECT_EQ(table->cell(0, 0), QStringLiteral("07:45"));
    EXPECT_EQ(table->cell(0, 5), QStringLiteral("2.5"));
    EXPECT_EQ(labelText(card, QStringLiteral("remissionRequester")), QStringLiteral("SOLICITANTE: JUAN LÍDER"));
    EXPECT_EQ(labelText(card, QStringLiteral("remissionDispatcher")), QStringLiteral("DESPACHO: BETO BODEGA"));
    EXPECT_EQ(labelText(card, QStringLiteral("dispatchSignature")), QStringLiteral("FIRMA DE DESPACHO: REGISTRADA"));
    EXPECT_TRUE(labelText(card, QStringLiteral("requesterSignature")).isEmpty());
    // No observation was stored, and the card says so with a fixed text and not with an empty
    // label.
    EXPECT_EQ(labelText(card, QStringLiteral("observationText")), QStringLiteral("SIN OBSERVACIONES."));
    EXPECT_EQ(labelText(card, QStringLiteral("syncNotice")), QStringLiteral("EL PEDIDO YA HABÍA SIDO DESPACHADO."));
    EXPECT_EQ(card->findChild<DeliveryEvidenceLine *>()->text(), QStringLiteral("EVIDENCIA: PENDIENTE"));
}

TEST_F(WorkOrderWarehouseSectionTest, DateAndTimeFallBackOnTheCreationTime)
{
    // The texts are built from a plain request in memory, with no section and no store. Its own
    // date and time are empty at first, so both must come from the creation time.
    WarehouseRequest request;
    request.createdAt = QStringLiteral("2026-01-09T13:05:00.000001Z");
    EXPECT_EQ(remissionText::requestDate(request), QStringLiteral("09/01/2026"));
    // The creation time is stored in UTC but shown in local time, so the expected hour is worked
    // out with the zone of the machine. Five hours behind UTC, for example, 13:05 reads as 08:05.
    const QDateTime local = QDateTime(QDate(2026, 1, 9), QTime(13, 5), QTimeZone::utc()).toLocalTime();
    EXPECT_EQ(remissionText::requestTime(request), local.toString(QStringLiteral("HH:mm")));
    // A creation time that cannot be parsed is shown as written in the place of the date, while
    // the hour falls back to dashes.
    request.createdAt = QStringLiteral("ayer");
    EXPECT_EQ(remissionText::requestDate(request), QStringLiteral("ayer"));
    EXPECT_EQ(remissionText::requestTime(request), QStringLiteral("--:--"));
    // The request's own date wins over the creation time. It is not a date that can be
    // reformatted, so it is shown as written, without the outer spaces.
    request.requestDate = QStringLiteral(" 5 DE MARZO ");
    EXPECT_EQ(remissionText::requestDate(request), QStringLiteral("5 DE MARZO"));
}

// The evidence line from the row's path; a path outside the archive is never read.
TEST_F(WorkOrderWarehouseSectionTest, TheEvidenceLineShowsFiveStates)
{
    const QString folder = syncFolderDirectory(QStringLiteral("warehouse_delivery_evidence"));
    const QString inside = QDir(folder).filePath(QStringLiteral("entrega.jpg"));
    QImage photo(200, 150, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    // A real picture is written, because a thumbnail is expected for it.
    ASSERT_TRUE(photo.save(inside, "JPG"));
    QTemporaryDir outsideDir;
    const QString outside = QDir(outsideDir.path()).filePath(QStringLiteral("ajena.jpg"));
    // The same picture is saved outside the archive too. Content and format are equal, so only the
    // location can make the two cases differ.
    ASSERT_TRUE(photo.save(outside, "JPG"));

    // The path as stored in the row, the text expected on the evidence line, and whether a picture
    // is shown with it.
    struct Case
    {
        QString path;
        QString text;
        bool thumbnail;
    };
    // Blanks count as no evidence, a sync marker as a file still to be downloaded, and a path
    // without a file as registered but without a picture. Only a file found inside the archive
    // gives the thumbnail, even with spaces around its path. The last path starts with the
    // archive's folder and then climbs three levels, so comparing the beginning of the path would
    // not be enough to reject it.
    const QList<Case> cases = {
        {QStringLiteral("  "), QStringLiteral("EVIDENCIA: PENDIENTE"), false},
        {formatSyncFileMarker(QStringLiteral("warehouse_delivery_evidence"), QStringLiteral("r1"),
                              QStringLiteral("entrega.jpg")),
         QStringLiteral("EVIDENCIA: REGISTRADA · PENDIENTE DE DESCARGA LOCAL"), false},
        {QDir(folder).filePath(QStringLiteral("no_esta.jpg")), QStringLiteral("EVIDENCIA: REGISTRADA"), false},
        {QStringLiteral(" ") + inside + QStringLiteral(" "), QStringLiteral("EVIDENCIA FOTOGRÁFICA DE LA ENTREGA"),
         true},
        // A peer may write any path into the row: outside the archive it counts as missing.
        {outside, QStringLiteral("EVIDENCIA: REGISTRADA"), false},
        {folder + QStringLiteral("/../../../") + QDir(outsideDir.path()).dirName() + QStringLiteral("/ajena.jpg"),
         QStringLiteral("EVIDENCIA: REGISTRADA"), false},
    };
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("COMPLETED"), 10);
    WorkOrderWarehouseSection *section = showSection();
    // The same section and remission serve all cases, so the line must also drop a picture from
    // the case before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        setRequest(id, QStringLiteral("delivery_evidence_path"), c.path);
        section->refresh();
        auto *line = cardOf(id)->findChild<DeliveryEvidenceLine *>();
        EXPECT_EQ(line->text(), c.text);
        EXPECT_EQ(line->hasThumbnail(), c.thumbnail);
    }
}

// --- Fold rule and refresh in place -----------------------------------------------------

TEST_F(WorkOrderWarehouseSectionTest, AClosedRemissionStartsFoldedAndOneThatClosesWhileShownStaysOpen)
{
    signInAs(QStringLiteral("lider"));
    const QString closed = remission(QStringLiteral("CLOSED"), 10);
    const QString open = remission(QStringLiteral("COMPLETED"), 10);
    WorkOrderWarehouseSection *section = showSection();
    // The fold flag is given its first value from the status: closed ones start folded, the others
    // open.
    EXPECT_FALSE(section->isExpanded(closed));
    EXPECT_FALSE(shows(cardOf(closed), QStringLiteral("remissionBody")));
    EXPECT_TRUE(section->isExpanded(open));
    // The status changes while the card is open. The refresh must not apply the starting rule
    // again, or the card would fold under the user's eyes.
    setRequest(open, QStringLiteral("status"), QStringLiteral("CLOSED"));
    section->refresh();
    EXPECT_TRUE(section->isExpanded(open));
    EXPECT_TRUE(shows(cardOf(open), QStringLiteral("closedChip")));
    // Tapping the header folds and unfolds.
    click(control(cardOf(closed), QStringLiteral("remissionHeader")));
    EXPECT_TRUE(section->isExpanded(closed));
    EXPECT_TRUE(shows(cardOf(closed), QStringLiteral("remissionBody")));
}

TEST_F(WorkOrderWarehouseSectionTest, RefreshKeepsCardsAndUpdatesThemInPlace)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("REQUESTED"));
    WorkOrderWarehouseSection *section = showSection();
    QWidget *card = cardOf(id);
    auto *table = card->findChild<WarehouseOrderItemsTable *>();
    // The card is folded first because a requested remission starts open. Only a flag that differs
    // from the starting value can show that the refresh keeps it.
    click(control(card, QStringLiteral("remissionHeader")));
    ASSERT_FALSE(section->isExpanded(id));
    // The warehouse dispatches meanwhile (another page or another node).
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET dispatched_quantity = 4 WHERE request_id = ?"), {id});
    setRequest(id, QStringLiteral("status"), QStringLiteral("PARTIAL"));
    section->refresh();
    // Compares pointers: the refresh must reuse the card, not build an equal one. The table inside
    // is checked the same way further down.
    EXPECT_EQ(cardOf(id), card);
    EXPECT_FALSE(section->isExpanded(id)) << "the fold flag survives the refresh";
    // Unfolds the card again before its body is read.
    click(control(card, QStringLiteral("remissionHeader")));
    EXPECT_EQ(card->findChild<WarehouseOrderItemsTable *>(), table);
    EXPECT_EQ(table->cell(0, 5), QStringLiteral("4"));
    EXPECT_EQ(labelText(card, QStringLiteral("remissionStatus")), QStringLiteral("DESPACHO PARCIAL"));
    // A refresh with nothing committed reads nothing.
    const QString before = section->message();
    // Nothing was written since the last refresh, so the card and the message must be the same as
    // before.
    section->refresh();
    EXPECT_EQ(cardOf(id), card);
    EXPECT_EQ(section->message(), before);
}

TEST_F(WorkOrderWarehouseSectionTest, AnOpenDialogSurvivesRefreshesAndALateAnswerIsDropped)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("DRAFT"));
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("submitButton")));
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("submitDialog"));
    ASSERT_NE(ask, nullptr);
    // Changes the very request the question is about. The refresh updates the card behind the
    // dialog and must leave the dialog open.
    setRequest(id, QStringLiteral("notes"), QStringLiteral("CAMBIÓ"));
    section->refresh();
    EXPECT_TRUE(ask->isVisible());
    // The page goes away while the question is open: the question goes with
    // it and no answer reaches the store.
    QPointer<ConfirmDialog> still(ask);
    // Destroying the window takes the section with it. The fixture's pointer is cleared next,
    // since it would otherwise refer to a destroyed object.
    m_window.reset();
    m_section = nullptr;
    flush();
    // Allows for either outcome: if the dialog is already destroyed the QPointer is null, and if
    // it lingers it is accepted here. In both cases the request has to remain a draft and no sync
    // may be attempted.
    if (still)
        still->accept();
    flush();
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("DRAFT"));
    EXPECT_EQ(m_sync->attempts, 0);
}

// --- Actions --------------------------------------------------------------------------

TEST_F(WorkOrderWarehouseSectionTest, ANewRemissionIsDraftedFromTheChosenMaterial)
{
    signInAs(QStringLiteral("lider"));
    WorkOrderWarehouseSection *section = showSection();
    click(control(section->findChild<QWidget *>(QStringLiteral("materialArea")), QStringLiteral("createButton")));
    auto *pick = dialog<WarehouseSingleItemDialog>(QStringLiteral("warehouseSingleItemDialog"));
    ASSERT_NE(pick, nullptr);
    EXPECT_FALSE(pick->isDismissible());
    // Only materials are offered (no tools, no vehicles), in the catalog's order.
    EXPECT_EQ(pick->visibleItems(), (QStringList{sand, cement}));
    pick->choose(cement);
    // The quantity is typed with a decimal comma and must be stored as 2.5.
    pick->quantityInput()->setText(QStringLiteral("2,5"));
    click(pick->acceptButton());
    EXPECT_EQ(section->message(),
              QStringLiteral("BORRADOR DE REMISIÓN CREADO. AGREGA LOS MATERIALES Y LUEGO ENVÍA EL PEDIDO."));
    // The new remission is listed without a call to refresh(): the section updates itself after
    // its own action.
    ASSERT_EQ(section->remissionIds().size(), 1);
    const QString id = section->remissionIds().first();
    // Choosing a material creates a draft only. It goes to the warehouse through a separate step,
    // when it is submitted.
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("DRAFT"));
    EXPECT_DOUBLE_EQ(sql().scalar(QStringLiteral("SELECT quantity FROM warehouse_request_items WHERE request_id = ?"),
                                  {id}).toDouble(),
                     2.5);
    EXPECT_EQ(m_sync->attempts, 1);
}

TEST_F(WorkOrderWarehouseSectionTest, RefusalsBeforeAnyDialogSetTheirMessage)
{
    signInAs(QStringLiteral("lider"));
    // Items are removed by stamping deleted_at, not by deleting the row. With every supply
    // stamped, the catalog has no material left to offer.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = ? WHERE type = 'SUPPLY'"),
                  {LocalDatabase::now()});
    WorkOrderWarehouseSection *section = showSection();
    // The method is called directly, and it sets its message without opening the picker.
    section->newMaterialRemission();
    EXPECT_EQ(section->message(), WorkOrderWarehouseSection::kNoMaterials);
    EXPECT_EQ(dialog(QStringLiteral("warehouseSingleItemDialog")), nullptr);
}

// The picker leaves out what the remission already holds, so the same material cannot be added to
// it twice from here.
TEST_F(WorkOrderWarehouseSectionTest, AddingAMaterialOffersOnlyTheOnesTheRemissionLacks)
{
    signInAs(QStringLiteral("lider"));
    const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("DRAFT"));
    addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 3);
    WorkOrderWarehouseSection *section = showSection();
    click(control<QToolButton>(cardOf(id), QStringLiteral("addMaterialButton")));
    auto *pick = dialog<WarehouseSingleItemDialog>(QStringLiteral("warehouseSingleItemDialog"));
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->visibleItems(), QStringList{sand});
    // No quantity is typed: the material is added with the one the dialog opened with.
    pick->choose(sand);
    click(pick->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("MATERIAL AGREGADO AL PEDIDO."));
    EXPECT_EQ(cardOf(id)->findChild<WarehouseOrderItemsTable *>()->rowCount(), 2);

    // With every material on the remission nothing is left to offer.
    click(control<QToolButton>(cardOf(id), QStringLiteral("addMaterialButton")));
    // The remission now holds both cement and sand, the only two materials on offer, so the picker
    // would be empty and the message takes its place.
    EXPECT_EQ(section->message(), WorkOrderWarehouseSection::kNoOtherMaterials);
    EXPECT_EQ(dialog(QStringLiteral("warehouseSingleItemDialog")), nullptr);
}

TEST_F(WorkOrderWarehouseSectionTest, EditingLinesOfARemissionHoldingADeletedItemIsRefused)
{
    signInAs(QStringLiteral("lider"));
    const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("DRAFT"));
    addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 3);
    // The line stays on the remission while its catalog item is marked as deleted. The edit dialog
    // could not offer that item, so the section refuses before opening it.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), cement});
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("editLinesButton")));
    EXPECT_EQ(section->message(), WorkOrderWarehouseSection::kReviewItems);
    EXPECT_EQ(dialog(QStringLiteral("warehouseOrderDialog")), nullptr);
}

TEST_F(WorkOrderWarehouseSectionTest, EditingLinesKeepsTheOrderAndWritesTheNewQuantities)
{
    signInAs(QStringLiteral("lider"));
    const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("DRAFT"));
    addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 5);
    addLine(id, sand, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), 2);
    setRequest(id, QStringLiteral("notes"), QStringLiteral("PARA EL LUNES"));
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("editLinesButton")));
    auto *edit = dialog<WarehouseOrderDialog>(QStringLiteral("warehouseOrderDialog"));
    ASSERT_NE(edit, nullptr);
    // A whole number is shown without decimals, as 5 and not 5.0.
    EXPECT_EQ(edit->quantityInput(cement)->text(), QStringLiteral("5"));
    // The dialog follows the order of the catalog, sand before cement, although the cement line
    // was added first.
    EXPECT_EQ(edit->selection(), (QStringList{sand, cement}));
    edit->quantityInput(sand)->setText(QStringLiteral("7"));
    click(edit->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("PEDIDO ACTUALIZADO."));
    // The filter on deleted_at reads the live line only, so a line left marked as deleted could
    // not be mistaken for the new one.
    EXPECT_DOUBLE_EQ(sql().scalar(QStringLiteral("SELECT quantity FROM warehouse_request_items WHERE request_id = ? "
                                                 "AND catalog_item_id = ? AND deleted_at IS NULL"),
                                  {id, sand}).toDouble(),
                     7.0);
    // The notes were not touched in the dialog and must survive the edit.
    EXPECT_EQ(requestValue(id, QStringLiteral("notes")).toString(), QStringLiteral("PARA EL LUNES"));
}

// The edit dialog shows each stored quantity in full, so confirming it as it
// opened gives back what is stored: nothing is written and no revision is made.
TEST_F(WorkOrderWarehouseSectionTest, AnEditConfirmedAsOpenedWritesNothing)
{
    signInAs(QStringLiteral("lider"));
    const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("DRAFT"));
    addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 2.125);
    addLine(id, sand, QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), 1.125);
    setRequest(id, QStringLiteral("notes"), QStringLiteral("PARA EL LUNES"));
    // The modification stamp and the length of the sync queue are taken before the dialog opens.
    // If either differed afterwards, something would have been written even though the quantities
    // look the same.
    const QVariant updatedAt = requestValue(id, QStringLiteral("updated_at"));
    const qlonglong queued = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")).toLongLong();
    WorkOrderWarehouseSection *section = showSection();
    const QString before = section->message();
    click(control(cardOf(id), QStringLiteral("editLinesButton")));
    auto *edit = dialog<WarehouseOrderDialog>(QStringLiteral("warehouseOrderDialog"));
    ASSERT_NE(edit, nullptr);
    // All three decimals must be visible. Rounded to two, 2.125 would come back from the dialog as
    // a different quantity, and confirming would count as a change.
    EXPECT_EQ(edit->quantityInput(cement)->text(), QStringLiteral("2.125"));
    EXPECT_EQ(edit->quantityInput(sand)->text(), QStringLiteral("1.125"));
    click(edit->acceptButton());
    // The dialog closes as after any edit; what is missing is the message and the write.
    EXPECT_EQ(dialog(QStringLiteral("warehouseOrderDialog")), nullptr);
    EXPECT_EQ(section->message(), before);
    EXPECT_EQ(requestValue(id, QStringLiteral("updated_at")), updatedAt);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")).toLongLong(), queued);
    const QString quantity = QStringLiteral("SELECT quantity FROM warehouse_request_items WHERE request_id = ? "
                                            "AND catalog_item_id = ? AND deleted_at IS NULL");
    EXPECT_DOUBLE_EQ(sql().scalar(quantity, {id, cement}).toDouble(), 2.125);
    EXPECT_DOUBLE_EQ(sql().scalar(quantity, {id, sand}).toDouble(), 1.125);

    // A change of the third decimal is a change, written as typed.
    click(control(cardOf(id), QStringLiteral("editLinesButton")));
    edit = dialog<WarehouseOrderDialog>(QStringLiteral("warehouseOrderDialog"));
    ASSERT_NE(edit, nullptr);
    edit->quantityInput(sand)->setText(QStringLiteral("1.126"));
    click(edit->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("PEDIDO ACTUALIZADO."));
    // A step of 0.001, from 1.125 to 1.126, is written, and the quantity that was not touched
    // keeps its value.
    EXPECT_DOUBLE_EQ(sql().scalar(quantity, {id, sand}).toDouble(), 1.126);
    EXPECT_DOUBLE_EQ(sql().scalar(quantity, {id, cement}).toDouble(), 2.125);
}

// The dialog works from the request as it was when it opened. The stamp is moved meanwhile, so the
// store has to notice the difference and refuse, which protects the other user's change from being
// overwritten.
TEST_F(WorkOrderWarehouseSectionTest, AnEditOverAChangedRequestShowsTheStoresRefusal)
{
    signInAs(QStringLiteral("lider"));
    const QString id = addRequest(QStringLiteral("lider"), QStringLiteral("DRAFT"));
    addLine(id, cement, QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), 5);
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("editLinesButton")));
    auto *edit = dialog<WarehouseOrderDialog>(QStringLiteral("warehouseOrderDialog"));
    ASSERT_NE(edit, nullptr);
    // Somebody else changes the request while the dialog is open; this edit
    // changes a quantity (an edit confirmed as opened writes nothing).
    setRequest(id, QStringLiteral("updated_at"), QStringLiteral("2099-01-01T00:00:00.000001Z"));
    // The quantity must really change here, as otherwise the edit would end before it reached the
    // store and the refusal would never be seen.
    edit->quantityInput(cement)->setText(QStringLiteral("6"));
    click(edit->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("EL PEDIDO CAMBIÓ. ACTUALIZA ANTES DE EDITAR."));
    EXPECT_EQ(m_sync->attempts, 0);
}

TEST_F(WorkOrderWarehouseSectionTest, AToolRequestIsCreatedFromTheOrderDialog)
{
    signInAs(QStringLiteral("lider"));
    WorkOrderWarehouseSection *section = showSection();
    section->selectArea(QStringLiteral("TOOL"));
    click(control(section->findChild<QWidget *>(QStringLiteral("toolArea")), QStringLiteral("createButton")));
    auto *create = dialog<WarehouseOrderDialog>(QStringLiteral("warehouseOrderDialog"));
    ASSERT_NE(create, nullptr);
    // Only tools are on offer in this area; the materials of the fixture must not appear.
    EXPECT_EQ(create->visibleItems(), (QStringList{saw, drill}));
    // The order dialog can hold several items, so the drill is ticked first and given its quantity
    // afterwards.
    create->setTicked(drill, true);
    create->quantityInput(drill)->setText(QStringLiteral("2"));
    click(create->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("PEDIDO CREADO."));
    ASSERT_EQ(section->toolRequestIds().size(), 1);
    // A tool request goes out at once as REQUESTED, whereas a new material remission begins as a
    // draft.
    EXPECT_EQ(requestValue(section->toolRequestIds().first(), QStringLiteral("status")).toString(),
              QStringLiteral("REQUESTED"));
}

// The status moves from DRAFT to REQUESTED only after the question is confirmed, and the card must
// show the waiting chip without a separate refresh.
TEST_F(WorkOrderWarehouseSectionTest, SubmittingAsksFirstAndSendsTheRemission)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("DRAFT"));
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("submitButton")));
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("submitDialog"));
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isDismissible());
    click(ask->confirmButton());
    EXPECT_EQ(section->message(), QStringLiteral("PEDIDO ENVIADO A ALMACÉN."));
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("REQUESTED"));
    EXPECT_TRUE(shows(cardOf(id), QStringLiteral("waitingChip")));
}

// Cancelling any dialog of the section leaves the message and the store as they were.
TEST_F(WorkOrderWarehouseSectionTest, CancelledDialogsLeaveTheMessage)
{
    signInAs(QStringLiteral("lider"));
    const QString draft = remission(QStringLiteral("DRAFT"));
    const QString closed = remission(QStringLiteral("CLOSED"), 10);
    const QString completed = remission(QStringLiteral("COMPLETED"), 10);
    WorkOrderWarehouseSection *section = showSection();
    // A closed card starts folded, so it is opened to bring its body into view.
    section->toggleExpanded(closed);
    // A message from an earlier action.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), sand});
    // The draft already holds cement and the sand has just been deleted, so nothing is left to
    // add. That leaves a known message in the section, against which every cancelled dialog can be
    // compared.
    click(control<QToolButton>(cardOf(draft), QStringLiteral("addMaterialButton")));
    ASSERT_EQ(section->message(), WorkOrderWarehouseSection::kNoOtherMaterials);
    // Joins status and notes of all the requests into one text, so that a change in either of
    // them, on any request, is caught by a single comparison.
    const QString snapshot = sql().scalar(QStringLiteral("SELECT group_concat(status || notes, ',') FROM "
                                                         "warehouse_requests")).toString();
    // Pairs each way of opening a dialog with the name of the dialog it must open. Cement is still
    // in the catalog, so the picker for a new remission can open, and each remaining entry uses
    // the remission whose status suits it.
    const QList<std::pair<std::function<void()>, QString>> opens = {
        {[&] { section->newMaterialRemission(); }, QStringLiteral("warehouseSingleItemDialog")},
        {[&] { section->openOrderDialog(QStringLiteral("MATERIAL"), draft); }, QStringLiteral("warehouseOrderDialog")},
        {[&] { section->submitRemission(draft); }, QStringLiteral("submitDialog")},
        {[&] { section->editObservation(draft); }, QStringLiteral("observationDialog")},
        {[&] { section->closeRemission(completed); }, QStringLiteral("receiptSignatureDialog")},
        {[&] { section->requestDeletion(closed); }, QStringLiteral("deletionDialog")},
    };
    for (const auto &[open, name] : opens) {
        SCOPED_TRACE(name.toStdString());
        open();
        flush();
        auto *shownDialog = dialog(name);
        ASSERT_NE(shownDialog, nullptr);
        shownDialog->reject();
        flush();
        // Checked after each dialog and not just at the end, so the trace names the one that
        // changed the message.
        EXPECT_EQ(section->message(), WorkOrderWarehouseSection::kNoOtherMaterials);
    }
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT group_concat(status || notes, ',') FROM warehouse_requests")).toString(),
              snapshot);
    EXPECT_EQ(m_sync->attempts, 0);
}

TEST_F(WorkOrderWarehouseSectionTest, TheObservationIsSavedTrimmed)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("REQUESTED"));
    WorkOrderWarehouseSection *section = showSection();
    click(control<QToolButton>(cardOf(id), QStringLiteral("editObservationButton")));
    auto *form = dialog<FormDialog>(QStringLiteral("observationDialog"));
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isDismissible());
    auto *input = form->findChild<QPlainTextEdit *>(QStringLiteral("observationInput"));
    // The text is stored and shown as ENTREGA PARCIAL: the outer spaces go and the letters become
    // capitals.
    input->setPlainText(QStringLiteral("  entrega parcial  "));
    click(form->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("OBSERVACIÓN GUARDADA."));
    EXPECT_EQ(requestValue(id, QStringLiteral("notes")).toString(), QStringLiteral("ENTREGA PARCIAL"));
    EXPECT_EQ(labelText(cardOf(id), QStringLiteral("observationText")), QStringLiteral("ENTREGA PARCIAL"));
}

// The signature pad opens even though the photo is missing; the refusal comes after it is saved.
// The status must stay COMPLETED and no sync may be attempted.
TEST_F(WorkOrderWarehouseSectionTest, ClosingWithoutTheDeliveryPhotoShowsTheRefusalAndKeepsTheStatus)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("COMPLETED"), 10);
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("closeButton")));
    auto *pad = dialog<DigitalSignatureDialog>(QStringLiteral("receiptSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    EXPECT_FALSE(pad->isDismissible());
    // The pad is filled in completely, signature and tick box, so that the missing photo is the
    // only reason left for a refusal.
    drawSignature(pad);
    pad->findChild<QCheckBox *>()->setChecked(true);
    pad->save();
    flush();
    EXPECT_EQ(section->message(), QStringLiteral("ALMACÉN DEBE REGISTRAR LA EVIDENCIA FOTOGRÁFICA DEL DESPACHO."));
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("COMPLETED"));
    EXPECT_EQ(m_sync->attempts, 0);
}

TEST_F(WorkOrderWarehouseSectionTest, ClosingWithTheSignatureClosesTheRemission)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("COMPLETED"), 10);
    // A stored path is enough to close. No file is created for it here, so closing does not depend
    // on the picture being present on this machine.
    setRequest(id, QStringLiteral("delivery_evidence_path"), QStringLiteral("/f/entrega.jpg"));
    setRequest(id, QStringLiteral("dispatcher_signature_json"), QStringLiteral("[[[0.1,0.1],[0.5,0.5]]]"));
    WorkOrderWarehouseSection *section = showSection();
    click(control(cardOf(id), QStringLiteral("closeButton")));
    auto *pad = dialog<DigitalSignatureDialog>(QStringLiteral("receiptSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    drawSignature(pad);
    pad->findChild<QCheckBox *>()->setChecked(true);
    pad->save();
    flush();
    EXPECT_EQ(section->message(), QStringLiteral("REMISIÓN CERRADA CON FIRMA DE RECEPCIÓN."));
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("CLOSED"));
    // The drawn signature must end up on the request as the requester's; the dispatcher's was
    // already stored above.
    EXPECT_FALSE(requestValue(id, QStringLiteral("requester_signature_json")).toString().isEmpty());
    EXPECT_TRUE(shows(cardOf(id), QStringLiteral("closedChip")));
    EXPECT_EQ(m_sync->attempts, 1);
}

// Deleting a closed remission only starts a return. The request stays in the store as
// RETURN_DELETE_PENDING, and its card remains with a chip, until the warehouse confirms that it
// received everything back.
TEST_F(WorkOrderWarehouseSectionTest, DeletionOfAClosedRemissionIsRequestedAfterTheWarning)
{
    signInAs(QStringLiteral("lider"));
    const QString id = remission(QStringLiteral("CLOSED"), 10);
    WorkOrderWarehouseSection *section = showSection();
    // The closed card starts folded, so it is opened before its delete button is pressed.
    section->toggleExpanded(id);
    click(control(cardOf(id), QStringLiteral("deleteButton")));
    auto *ask = dialog<ConfirmDialog>(QStringLiteral("deletionDialog"));
    ASSERT_NE(ask, nullptr);
    EXPECT_FALSE(ask->isDismissible());
    EXPECT_EQ(ask->findChild<QPushButton *>(QStringLiteral("dialogCancel"))->text(), QStringLiteral("ATRÁS"));
    click(ask->confirmButton());
    EXPECT_EQ(section->message(), QStringLiteral("DEVOLUCIÓN TOTAL SOLICITADA. ALMACÉN DEBE CONFIRMAR LA RECEPCIÓN "
                                                 "PARA ELIMINAR EL PEDIDO."));
    EXPECT_EQ(requestValue(id, QStringLiteral("status")).toString(), QStringLiteral("RETURN_DELETE_PENDING"));
    EXPECT_TRUE(shows(cardOf(id), QStringLiteral("pendingChip")));
}

// The button follows the flag given to showSection(), while the right to create is checked again
// when the draft is made. The user therefore gets through the picker and is refused only at the
// end, with nothing listed afterwards.
TEST_F(WorkOrderWarehouseSectionTest, ACreateOrderOnlyUserSeesTheButtonButTheDraftIsRefused)
{
    signInAs(QStringLiteral("jefe"));
    WorkOrderWarehouseSection *section = showSection(true);
    click(control(section->findChild<QWidget *>(QStringLiteral("materialArea")), QStringLiteral("createButton")));
    auto *pick = dialog<WarehouseSingleItemDialog>(QStringLiteral("warehouseSingleItemDialog"));
    ASSERT_NE(pick, nullptr);
    pick->choose(cement);
    click(pick->acceptButton());
    EXPECT_EQ(section->message(), QStringLiteral("NO TIENES PERMISO PARA CREAR PEDIDOS DE ALMACÉN EN ESTA OT."));
    EXPECT_TRUE(section->remissionIds().isEmpty());
}

TEST_F(WorkOrderWarehouseSectionTest, TheHostsButtonsRunItsActions)
{
    signInAs(QStringLiteral("lider"));
    WorkOrderWarehouseSection *section = showSection();
    int unregistered = 0;
    int inventory = 0;
    // Each host button depends on its own action: setting this one shows its button and leaves the
    // inventory button hidden until an action is set for it too.
    section->setRequestUnregisteredAction([&] { ++unregistered; });
    EXPECT_TRUE(shows(section, QStringLiteral("requestUnregisteredButton")));
    EXPECT_FALSE(shows(section, QStringLiteral("viewInventoryButton")));
    section->setViewInventoryAction([&] { ++inventory; });
    click(section->findChild<QPushButton *>(QStringLiteral("requestUnregisteredButton")));
    click(section->findChild<QPushButton *>(QStringLiteral("viewInventoryButton")));
    // Each counter must be exactly 1, which proves that every button runs its own action, once per
    // click.
    EXPECT_EQ(unregistered, 1);
    EXPECT_EQ(inventory, 1);
}
