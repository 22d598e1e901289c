/*
 * Checks the administrator's work order detail page against a seeded local store: rows go in with
 * plain SQL, the page is opened or refreshed, and its widgets are found by object name and
 * compared with expected texts or with the tables. The base fixture seeds the people and has
 * helpers for crews, requests and photos; the tests share its ids, and m_crew is known only once
 * runningOrder() has run. The later fixture adds a master process behind a TLS front, so that the
 * same page acts as a client and both stores can be compared. Since nothing here pushes a row into
 * an open page, a test that writes by SQL after open() has to call refresh(), act on the page or
 * start an exchange before looking.
 */
#include "work_order_page_fixture.h"

#include "data/node_settings_store.h"
#include "data/sqlite.h"
#include "models/display_format.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "screens/workorders/work_order_form_page.h"
#include "support/test_master.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "widgets/form_dialog.h"
#include "widgets/list_table.h"
#include "widgets/ui_kit.h"
#include "widgets/wrapping_button.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QPlainTextEdit>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

class AdminWorkOrderDetailTest : public WorkOrderPageTest
{
protected:
    void SetUp() override
    {
        WorkOrderPageTest::SetUp();
        // The role has to exist first, because its id goes into the three workers. Their names
        // matter too: the tests expect them in capitals, as in "ANA UNO → BETO OTRO".
        m_roleId = makeRole(QStringLiteral("Técnico"), QString());
        m_leader = makeWorker(QStringLiteral("801"), m_roleId, false, QStringLiteral("Luis Líder"));
        m_worker = makeWorker(QStringLiteral("802"), m_roleId, false, QStringLiteral("Ana Uno"));
        m_other = makeWorker(QStringLiteral("803"), m_roleId, false, QStringLiteral("Beto Otro"));
    }

    // Builds the page as the administrator would meet it, on the stack of a newly made host. Rows
    // that must be in the first drawing have to be in the store before this call. The returned
    // pointer is also what tests compare with m_stack->top() after a form closes.
    AdminWorkOrderDetailPage *open(const QString &orderId)
    {
        // The result is dereferenced unchecked, so the id must name an order already in the store.
        const WorkOrder order = *store().workOrders().getWorkOrderById(orderId);
        host(new QWidget);
        actAs(admin());
        auto *page = new AdminWorkOrderDetailPage(admin(), order);
        m_stack->push(page);
        flush();
        return page;
    }

    // Creates a crew with one LEADER row and one WORKER row for each id in workerIds, and returns
    // its id. An empty list is allowed and leaves a crew of one person, which the support test
    // reads as "1 PERSONA". Orders are not touched; runningOrder() does the linking.
    QString makeCrew(const QString &leaderId, const QStringList &workerIds)
    {
        const QString now = LocalDatabase::now();
        const QString typeId = LocalDatabase::newId();
        // Each crew gets a type of its own, named from the first six characters of the new id, so
        // several crews can be made in one test without sharing a type.
        sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, 'x', ?, 'x')"),
                      {typeId, m_branchId, QStringLiteral("TIPO ") + typeId.left(6), now, now});
        const QString crewId = LocalDatabase::newId();
        // The crew carries its leader's name in capitals, so the leader must already be in users:
        // "Luis Líder" gives a crew called "LUIS LÍDER".
        const QString name = value(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {leaderId}).toString();
        sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, 'x', ?, 'x')"),
                      {crewId, m_branchId, typeId, name.toUpper(), now, now});
        // effective_until is left out of the insert and so stays NULL, which is how the tests'
        // queries recognise a place that is still open. The lambda captures by reference, which
        // holds because it is called only inside this function.
        auto member = [&](const QString &userId, const QString &kind) {
            sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                         "effective_from, changed_by, created_at) VALUES (?, ?, ?, ?, ?, 'x', ?)"),
                          {LocalDatabase::newId(), crewId, userId, kind,
                           QDate::currentDate().toString(Qt::ISODate), now});
        };
        member(leaderId, QStringLiteral("LEADER"));
        for (const QString &id : workerIds)
            member(id, QStringLiteral("WORKER"));
        return crewId;
    }

    // An order in execution held by a crew of the leader and the worker.
    // A warehouse request of the order asked by its leader, without items.
    QString requestOf(const QString &orderId)
    {
        const QString request = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        // The status and the requester seeded here come back on the page as "SOLICITADO" and "LUIS
        // LÍDER". A test that needs items adds them itself with the returned id, before opening
        // the page.
        sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, requested_by, "
                                     "status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'REQUESTED', ?, 'seed', ?, 'seed')"),
                      {request, m_branchId, orderId, m_leader, now, now});
        return request;
    }

    // Seeds an order IN_PROGRESS with m_leader and m_worker as its crew, while m_other stays
    // outside as the possible replacement. Crew and order people are kept in separate tables, so
    // both are filled: crew_memberships through makeCrew() and the order's own members through
    // addMember(). m_crew is overwritten on each call, so a second call in one test loses the
    // first crew's id.
    QString runningOrder()
    {
        const QString id = makeOrder(QStringLiteral("90001"), QStringLiteral("MANTENIMIENTO DE RED"),
                                     QStringLiteral("IN_PROGRESS"));
        m_crew = makeCrew(m_leader, {m_worker});
        // The order is made without a crew, so it is tied to the new one here; the edit test later
        // checks that crew_id still holds this value.
        sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ?, leader_user_id = ? WHERE id = ?"),
                      {m_crew, m_leader, id});
        addMember(id, m_leader, true);
        addMember(id, m_worker, false);
        return id;
    }

    // Adds the leader's request to put m_other in the place of m_worker. It makes sense only for
    // an order from runningOrder(), where m_worker holds an open place in the crew to give up.
    QString pendingRequest(const QString &orderId)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                                     "current_user_id, proposed_user_id, reason, status, created_at, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, 'ENFERMO', 'PENDING', ?, ?)"),
                      {id, orderId, m_leader, m_worker, m_other, now, now});
        return id;
    }

    // Reads this node's store only. The client tests ask the master the same thing through
    // onMaster(), so the two answers can differ until an exchange has run.
    QString requestStatus(const QString &id)
    {
        return value(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"), {id}).toString();
    }

    // A photo of the order with its stored day and capture time as given (its
    // file not downloaded yet).
    QString addEvidence(const QString &orderId, const QString &dayDate, const QString &capturedAt)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        // The day and the capture time are stored as given, without checking one against the
        // other. That lets a test store a day that disagrees with the capture time, or an empty
        // day.
        sql().execute(QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, file_path, "
                                     "created_at, created_by, captured_at, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, 'DURING', ?, ?, ?, ?, ?, ?)"),
                      {id, orderId, dayDate, QStringLiteral("/nowhere/") + id + QStringLiteral(".png"), now, m_leader,
                       capturedAt, now, m_leader});
        return id;
    }

    // Finds the first widget of that name and type which is not hidden within the page, or returns
    // nullptr, which the tests use as proof of absence. Callers that dereference the result at
    // once rely on the widget being there.
    template <typename T = QWidget> T *visible(AdminWorkOrderDetailPage *page, const QString &name)
    {
        // Names can occur more than once, so the search goes on past hidden matches.
        // isVisibleTo(page) looks only at the widgets up to the page, so the answer does not
        // depend on whether the window itself is on screen.
        for (T *widget : page->findChildren<T *>(name)) {
            if (widget->isVisibleTo(page))
                return widget;
        }
        return nullptr;
    }

    QString m_roleId;
    QString m_leader;
    QString m_worker;
    QString m_other;
    // Empty until runningOrder() fills it.
    QString m_crew;
};

// The order's stored days and times read in the program's one form.
TEST_F(AdminWorkOrderDetailTest, OrderCardDaysAndTimesReadOneWay)
{
    // The first line holds the columns as stored, the second the texts the card must show for
    // them.
    struct Case
    {
        QString startDate, endDate, startTime, endTime;
        QString start, end, schedule;
    };
    // The first case has both ends. The second has neither an end date nor an end time: the end
    // reads "—", and the schedule names only its beginning, "DESDE 07:30".
    const QList<Case> cases = {
        {QStringLiteral("2026-12-17"), QStringLiteral("2026-12-18"), QStringLiteral("07:30"), QStringLiteral("16:00"),
         QStringLiteral("17/12/2026"), QStringLiteral("18/12/2026"), QStringLiteral("07:30 – 16:00")},
        {QStringLiteral("2026-01-05"), QString(), QStringLiteral("07:30"), QString(), QStringLiteral("05/01/2026"),
         QStringLiteral("—"), QStringLiteral("DESDE 07:30")},
    };
    // Raised before use, so the two orders are 90101 and 90102; both stay in the same store, hence
    // a different number for each.
    int number = 90100;
    for (const Case &c : cases) {
        const QString id = makeOrder(QString::number(++number), QStringLiteral("PODA"), QStringLiteral("ASSIGNED"));
        // An empty end is bound as QVariant(), which stores NULL instead of an empty string. The
        // update comes before open(), so the first drawing already has these values.
        sql().execute(QStringLiteral("UPDATE work_orders SET start_date = ?, end_date = ?, start_time = ?, "
                                     "end_time = ? WHERE id = ?"),
                      {c.startDate, c.endDate.isEmpty() ? QVariant() : QVariant(c.endDate), c.startTime,
                       c.endTime.isEmpty() ? QVariant() : QVariant(c.endTime), id});
        AdminWorkOrderDetailPage *page = open(id);
        EXPECT_EQ(visible<QLabel>(page, QStringLiteral("startValue"))->text(), c.start);
        EXPECT_EQ(visible<QLabel>(page, QStringLiteral("endValue"))->text(), c.end);
        EXPECT_EQ(visible<QLabel>(page, QStringLiteral("scheduleValue"))->text(), c.schedule);
    }
}

// Covers the card's empty states: no leader, schedule, crew, support or photos each leave a
// sentence in their place, while the PDF button and the card of change requests are simply not
// visible.
TEST_F(AdminWorkOrderDetailTest, OrderCardWithoutPdfAndLeader)
{
    const QString id = makeOrder(QStringLiteral("90002"), QStringLiteral("PODA"), QStringLiteral("ASSIGNED"));
    AdminWorkOrderDetailPage *page = open(id);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("leaderValue"))->text(), QStringLiteral("SIN ASIGNAR"));
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("scheduleValue"))->text(), QStringLiteral("SIN HORARIO"));
    EXPECT_EQ(visible(page, QStringLiteral("viewPdfButton")), nullptr);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noCrew"))->text(), QStringLiteral("SIN PERSONAL ASIGNADO."));
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("supportSubtitle"))->text(),
              QStringLiteral("NO HAY CUADRILLAS DE APOYO ASIGNADAS."));
    // An order without a crew can still be given support, so the button must be offered.
    EXPECT_NE(visible(page, QStringLiteral("addSupportButton")), nullptr);
    EXPECT_EQ(visible(page, QStringLiteral("requestsCard")), nullptr);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noEvidence"))->text(), QStringLiteral("AÚN NO HAY EVIDENCIAS CARGADAS."));

    // Only pdf_path changes and updated_at is left alone, so refresh() has to notice the new
    // content itself for the button to appear.
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = 'velq-file://work_order/x/ot.pdf' WHERE id = ?"),
                  {id});
    page->refresh();
    EXPECT_NE(visible(page, QStringLiteral("viewPdfButton")), nullptr);
}

// A warehouse request of the order reads as the order's fields do: a
// labelled value from the card's left edge, on one line where it fits, whole
// where it wraps; its items open from a kit button that never wraps.
TEST_F(AdminWorkOrderDetailTest, ARequestReadsAsALabelledFieldWithAButtonForItsItems)
{
    const QString order = runningOrder();
    requestOf(order);
    AdminWorkOrderDetailPage *page = open(order);
    // Section 1 holds the order's warehouse requests; they are looked up only after the switch, as
    // visible() skips what another section hides.
    page->setSection(1);
    flush();
    for (const int width : {520, 700, 960, 1366, 1920}) {
        resizeWindow(QSize(width, 900));
        // Looked up again at each width, so no pointer is carried over from before the resize.
        auto *caption = visible<QLabel>(page, QStringLiteral("requestCaption"));
        auto *field = visible<QLabel>(page, QStringLiteral("requestValue"));
        auto *toggle = visible<QPushButton>(page, QStringLiteral("requestRow"));
        auto *day = visible<QLabel>(page, QStringLiteral("ordersDayTitle"));
        ASSERT_TRUE(caption && field && toggle && day) << width;
        // Layout may still be pending after a resize, and a zero width would make the geometry
        // checks below meaningless.
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->width() > 0 && toggle->width() > 0; })) << width;
        EXPECT_EQ(caption->text(), QStringLiteral("PEDIDO"));
        EXPECT_EQ(field->text(), QStringLiteral("SOLICITADO · LUIS LÍDER · 0 ÍTEMS"));
        // From the card's left edge, as its day title; read from the left.
        EXPECT_EQ(caption->mapTo(page, QPoint(0, 0)).x(), day->mapTo(page, QPoint(0, 0)).x()) << width;
        EXPECT_TRUE(field->alignment() & Qt::AlignLeft) << width;
        // A wrapped label needs heightForWidth() of height for its width; anything less would cut
        // off its last lines.
        EXPECT_GE(field->height(), field->heightForWidth(field->width())) << width;
        // Less than two line spacings means the text is on a single line. 520 is left out because
        // wrapping is allowed there.
        if (width >= 700)
            EXPECT_LT(field->height(), 2 * field->fontMetrics().lineSpacing()) << width;
        // The cast must fail: a WrappingButton could break its text over two lines. Together with
        // a width of at least the size hint, this shows the caption whole on one line.
        EXPECT_EQ(qobject_cast<WrappingButton *>(toggle), nullptr);
        EXPECT_GE(toggle->width(), toggle->sizeHint().width()) << width;
        EXPECT_EQ(toggle->text(), QStringLiteral("VER ÍTEMS"));
    }
    // The same button opens and closes the items, so its caption must turn from "VER ÍTEMS" to
    // "OCULTAR ÍTEMS".
    click(visible<QPushButton>(page, QStringLiteral("requestRow")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible<QWidget>(page, QStringLiteral("requestItems")) != nullptr; }));
    EXPECT_EQ(visible<QPushButton>(page, QStringLiteral("requestRow"))->text(), QStringLiteral("OCULTAR ÍTEMS"));
}

// The items of an opened request are the kit's table: at every width it fits
// the card (no sideways scroll), shows every row (no scroll up and down of
// its own), and each item's quantities are in their columns or folded under
// its description; below the compact width each item is a card.
TEST_F(AdminWorkOrderDetailTest, TheItemsOfAnOpenedRequestFitTheCardAtEveryWidth)
{
    const QString order = runningOrder();
    const QString request = requestOf(order);
    const QString now = LocalDatabase::now();
    // The long first name puts pressure on the width, and 2.5 covers a quantity that is not whole.
    // Rows are later compared with this list by position; it is in alphabetical order as well as
    // insertion order, and a new entry should keep both.
    const QList<std::pair<QString, double>> items{
        {QStringLiteral("CABLE DE COBRE DESNUDO CALIBRE 2 AWG PARA PUESTA A TIERRA DE TRANSFORMADORES"), 2.5},
        {QStringLiteral("CINTA AISLANTE"), 12},
        {QStringLiteral("CONECTOR"), 1}};
    for (const auto &[name, quantity] : items)
        sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, "
                                     "quantity, dispatched_quantity, returned_quantity, updated_at) "
                                     "VALUES (?, ?, 'SUPPLY', ?, ?, 0, 0, ?)"),
                      {LocalDatabase::newId(), request, name, quantity, now});
    AdminWorkOrderDetailPage *page = open(order);
    page->setSection(1);
    flush();
    // The items are opened once, before the loop, so the table also has to stay open through the
    // five resizes.
    click(visible<QPushButton>(page, QStringLiteral("requestRow")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible<QTableView>(page, QStringLiteral("requestItems")) != nullptr; }));
    for (const int width : {520, 700, 960, 1366, 1920}) {
        resizeWindow(QSize(width, 900));
        auto *table = visible<QTableView>(page, QStringLiteral("requestItems"));
        ASSERT_NE(table, nullptr) << width;
        // Waits for the layout to settle and checks at the same time that the table is tall enough
        // for its rows: a scroll bar maximum of 0 means nothing is left to scroll to.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return table->viewport()->width() > 0 && table->verticalScrollBar()->maximum() == 0;
        })) << width;
        // geometry() is in the parent's coordinates, the same as the parent's contentsRect(), so
        // the two right edges can be compared directly.
        auto *frame = table->parentWidget();
        EXPECT_LE(table->geometry().right(), frame->contentsRect().right()) << width;
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << width;
        EXPECT_EQ(table->model()->rowCount(), 3);
        const listTable::Fit fit = listTable::fitOf(table);
        // The choice depends on the width of the viewport, not of the window: a window wider than
        // kCompactWidth can still hold a compact table once margins are taken off.
        EXPECT_EQ(fit.compact, table->viewport()->width() < listTable::kCompactWidth) << width;
        // The header goes away only when the table is compact and has folded columns; if either is
        // missing, the column titles are still needed.
        EXPECT_EQ(table->horizontalHeader()->isHidden(), fit.compact && !fit.folded.isEmpty()) << width;
        for (int row = 0; row < 3; ++row) {
            // The description's whole text on hover carries what folded under it.
            const QString tip = table->model()->index(row, 1).data(Qt::ToolTipRole).toString();
            EXPECT_TRUE(tip.startsWith(items.at(row).first)) << width;
            // The expected text goes through the same formatter for both places, so the check is
            // about where the quantity appears and not how it is written.
            const QString requested = display_format::quantityText(items.at(row).second);
            // Column 2 is the requested quantity. When it is folded, the description's tooltip
            // must carry it with its label, "SOLICITADA: "; otherwise the cell itself must show
            // it.
            if (fit.folded.contains(2))
                EXPECT_TRUE(tip.contains(QStringLiteral("SOLICITADA: ") + requested)) << width << tip.toStdString();
            else
                EXPECT_EQ(table->model()->index(row, 2).data().toString(), requested) << width;
        }
        // At 1366 and 1920 there is room for the full set of columns, so folding there would hide
        // data for no reason.
        if (width >= 1366)
            EXPECT_TRUE(fit.folded.isEmpty()) << width;
    }
}

TEST_F(AdminWorkOrderDetailTest, ADeletedOrderStaysShownAndTheSectionSurvivesRefreshes)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    // Section 2 is the progress of the work. It is chosen by its button here, so that the refresh
    // below has a choice of the user's to preserve.
    click(visible<QPushButton>(page, QStringLiteral("sectionButton2")));
    EXPECT_EQ(page->section(), 2);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noProgress"))->text(),
              QStringLiteral("EL LÍDER AÚN NO HA INFORMADO EL ALCANCE DE LA ACTIVIDAD."));
    // The order is marked as deleted while its row stays. After the refresh the page must go on
    // showing the order it had, in the same section, instead of emptying under the reader.
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = ? WHERE id = ?"), {LocalDatabase::now(), id});
    page->refresh();
    EXPECT_EQ(page->shownOrder().title, QStringLiteral("MANTENIMIENTO DE RED"));
    EXPECT_EQ(page->section(), 2);
    EXPECT_NE(visible(page, QStringLiteral("progressSection")), nullptr);
}

// Follows the way out to the edit form and back: the section chosen before must still be open, and
// the card must show what was saved.
TEST_F(AdminWorkOrderDetailTest, TheSectionSurvivesTheFormsReturn)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    click(visible<QPushButton>(page, QStringLiteral("sectionButton1")));
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("noOrders"))->text(), QStringLiteral("NO HAY PEDIDOS ASOCIADOS A ESTA OT."));
    EXPECT_EQ(visible<QPushButton>(page, QStringLiteral("editOrderButton"))->icon().name(), QStringLiteral("edit"));
    // The form is pushed above the detail page, so it is taken from the top of the stack; the cast
    // then proves it is the right kind of page.
    click(visible<QPushButton>(page, QStringLiteral("editOrderButton")));
    auto *form = qobject_cast<WorkOrderFormPage *>(m_stack->top());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("saveButton"))->icon().name(), QStringLiteral("save"));
    auto *title = form->findChild<QLineEdit *>(QStringLiteral("titleField"));
    // The field opens with the stored title, so it is cleared before typing.
    title->clear();
    // Typed in lower case on purpose, as the saved title is expected in capitals: "red nueva"
    // becomes "RED NUEVA".
    type(title, QStringLiteral("red nueva"));
    click(form->findChild<QPushButton *>(QStringLiteral("saveButton")));
    flush();
    // Saving must return to the very same page object, not to a new one, since section() below is
    // read from the old pointer.
    ASSERT_EQ(m_stack->top(), page);
    EXPECT_EQ(page->section(), 1);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("orderTitle"))->text(), QStringLiteral("RED NUEVA"));
    // The order kept its execution state and crew through the edit.
    EXPECT_EQ(orderRow(id).text(QStringLiteral("status")), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(orderRow(id).text(QStringLiteral("crew_id")), m_crew);
}

TEST_F(AdminWorkOrderDetailTest, SupportCrewsAreAddedAndRemoved)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    // The order's own crew is the only one at this point, and it cannot support itself, so a
    // message appears in place of the dialog.
    click(visible<QPushButton>(page, QStringLiteral("addSupportButton")));
    EXPECT_EQ(snack(), QStringLiteral("NO HAY OTRA CUADRILLA CREADA PARA ASIGNAR COMO APOYO."));

    // A crew with m_other alone is the single candidate, which gives both the one row and the text
    // "1 PERSONA · LIBRE". It is made after the page was opened, so the button has to read the
    // crews anew at each click.
    const QString lent = makeCrew(m_other, {});
    actAs(admin());
    click(visible<QPushButton>(page, QStringLiteral("addSupportButton")));
    QWidget *choose = waitDialog(QStringLiteral("supportDialog"));
    ASSERT_NE(choose, nullptr);
    const QList<QPushButton *> rows = choose->findChildren<QPushButton *>(QStringLiteral("supportCandidate"));
    ASSERT_EQ(rows.size(), 1);
    // The crew is checked by its id as well, because a text alone would not prove which crew the
    // row assigns.
    EXPECT_EQ(rows.first()->property("crewId").toString(), lent);
    EXPECT_TRUE(rows.first()->text().endsWith(QStringLiteral("1 PERSONA · LIBRE")));
    click(rows.first());
    flush();
    // Only active rows are counted, here and after the removal, so the test holds whether a
    // removed crew's row is deleted or just marked inactive.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM work_order_support_crews WHERE work_order_id = ? "
                                   "AND is_active = 1"),
                    {id})
                  .toInt(),
              1);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("supportTitle"))->text(), QStringLiteral("CUADRILLAS DE APOYO (1)"));

    // The support list is unfolded first; the remove button is then looked up, as visible() does
    // not return hidden widgets.
    click(visible<QToolButton>(page, QStringLiteral("supportToggle")));
    auto *remove = visible<QToolButton>(page, QStringLiteral("removeSupportButton"));
    ASSERT_NE(remove, nullptr);
    click(remove);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM work_order_support_crews WHERE work_order_id = ? "
                                   "AND is_active = 1"),
                    {id})
                  .toInt(),
              0);
}

TEST_F(AdminWorkOrderDetailTest, ReturningNeedsAReasonAndCancelChangesNothing)
{
    const QString id = runningOrder();
    const QString request = pendingRequest(id);
    AdminWorkOrderDetailPage *page = open(id);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("requestTitle"))->text(), QStringLiteral("ANA UNO → BETO OTRO"));

    click(visible<QToolButton>(page, QStringLiteral("returnButton")));
    QWidget *reason = waitDialog(QStringLiteral("reasonDialog"));
    ASSERT_NE(reason, nullptr);
    // Accepting with the field empty must leave the dialog open with its error, and cancelling
    // afterwards must leave the request PENDING.
    click(qobject_cast<FormDialog *>(reason)->acceptButton());
    EXPECT_EQ(qobject_cast<FormDialog *>(reason)->error(), QStringLiteral("ESCRIBE EL MOTIVO."));
    EXPECT_TRUE(reason->isVisible());
    click(qobject_cast<FormDialog *>(reason)->cancelButton());
    flush();
    EXPECT_EQ(requestStatus(request), QStringLiteral("PENDING"));

    // The first dialog was cancelled, so the second attempt goes through the page's button again
    // and waits for a dialog of its own.
    click(visible<QToolButton>(page, QStringLiteral("returnButton")));
    reason = waitDialog(QStringLiteral("reasonDialog"));
    ASSERT_NE(reason, nullptr);
    auto *text = in<QPlainTextEdit>(reason, QStringLiteral("reasonField"));
    text->setPlainText(QStringLiteral("falta soporte"));
    click(qobject_cast<FormDialog *>(reason)->acceptButton());
    // The answer is not taken to be stored when the click returns, hence the wait. Its result is
    // not used, because the next line fails if the status never changed.
    waitUntil([&] { return requestStatus(request) != QLatin1String("PENDING"); });
    EXPECT_NE(requestStatus(request), QStringLiteral("PENDING"));
    // The reason is stored in capitals: "falta soporte" becomes "FALTA SOPORTE".
    EXPECT_EQ(value(QStringLiteral("SELECT response FROM crew_change_requests WHERE id = ?"), {request}).toString(),
              QStringLiteral("FALTA SOPORTE"));
    flush();
    // An answered request loses its buttons but stays listed, so the administrator can still read
    // how it ended.
    EXPECT_EQ(visible(page, QStringLiteral("returnButton")), nullptr);
    EXPECT_NE(visible(page, QStringLiteral("requestItem")), nullptr);
}

TEST_F(AdminWorkOrderDetailTest, ApprovingOnTheMasterSwapsThePersonAtOnce)
{
    const QString id = runningOrder();
    const QString request = pendingRequest(id);
    AdminWorkOrderDetailPage *page = open(id);
    click(visible<QToolButton>(page, QStringLiteral("approveButton")));
    // The master decides locally, without a round trip.
    ASSERT_TRUE(waitUntil([&] { return requestStatus(request) != QLatin1String("PENDING"); }));
    EXPECT_EQ(requestStatus(request), QStringLiteral("APPROVED"));
    // An open place is a membership without effective_until. The swap must show as 1 for the
    // person coming in and 0 for the one leaving; checking just one of them would miss a crew
    // holding both or neither.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND user_id = ? AND "
                                   "effective_until IS NULL"),
                    {m_crew, m_other})
                  .toInt(),
              1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND user_id = ? AND "
                                   "effective_until IS NULL"),
                    {m_crew, m_worker})
                  .toInt(),
              0);
    flush();
    EXPECT_EQ(visible(page, QStringLiteral("approveButton")), nullptr);
}

// The photos must be grouped by day_date alone. Capture times are chosen to contradict it: 01:15
// UTC on the 11th is 20:15 on the 10th on a clock five hours behind, and grouping by capture time
// would move that photo to the wrong day.
TEST_F(AdminWorkOrderDetailTest, EvidenceIsListedOnceUnderItsStoredDay)
{
    const QString id = runningOrder();
    // Taken late in the evening: its capture time, on another clock, names the next day.
    const QString late = addEvidence(id, QStringLiteral("2026-03-10"), QStringLiteral("2026-03-11T01:15:00.000Z"));
    const QString morning = addEvidence(id, QStringLiteral("2026-03-11"), QStringLiteral("2026-03-11T09:00:00"));
    // A row whose stored day is not a date.
    const QString undated = addEvidence(id, QStringLiteral(""), QStringLiteral("2026-03-09T08:00:00"));
    AdminWorkOrderDetailPage *page = open(id);

    QStringList headings;
    for (QLabel *day : page->findChildren<QLabel *>(QStringLiteral("evidenceDay"))) {
        if (day->isVisibleTo(page))
            headings.append(day->text());
    }
    // Photos without a usable day come first, then the days from newest to oldest.
    EXPECT_EQ(headings, (QStringList{QStringLiteral("SIN FECHA"), QStringLiteral("11/03/2026"),
                                     QStringLiteral("10/03/2026")}));

    // Each heading's section lists exactly the store's photos of that day.
    QMap<QString, QStringList> expected;
    // The expected grouping is worked out from the table itself, so a photo the page dropped or
    // invented shows up as a difference between the two maps.
    for (const Row &row : sql().query(QStringLiteral("SELECT id, day_date FROM work_order_evidence "
                                                     "WHERE work_order_id = ? AND deleted_at IS NULL"),
                                      {id}))
    {
        const QString day = WorkOrderEvidenceSection::dayHeading(row.text(QStringLiteral("day_date")));
        // dayHeading() gives either kNoDay, used as it is, or a day that still needs dayText() to
        // match the text of the heading label.
        expected[day == WorkOrderEvidenceSection::kNoDay ? day : display_format::dayText(day)].append(
            row.text(QStringLiteral("id")));
    }
    QMap<QString, QStringList> listed;
    const QList<WorkOrderEvidenceSection *> sections = page->findChildren<WorkOrderEvidenceSection *>();
    // Sections and headings are paired by position below. Equal counts are needed for that, and
    // the index into headings would run past its end without them.
    ASSERT_EQ(sections.size(), headings.size());
    for (int i = 0; i < sections.size(); ++i) {
        for (const WorkOrderEvidence &photo : sections.at(i)->photos())
            listed[headings.at(i)].append(photo.id);
    }
    // The ids are sorted on both sides because only membership matters here. Duplicates survive
    // the sorting, so a photo listed twice still makes the lists differ.
    for (QStringList &ids : expected)
        ids.sort();
    for (QStringList &ids : listed)
        ids.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.value(QStringLiteral("10/03/2026")), QStringList{late});
    EXPECT_EQ(listed.value(QStringLiteral("11/03/2026")), QStringList{morning});
    EXPECT_EQ(listed.value(QStringLiteral("SIN FECHA")), QStringList{undated});
}

// Three refreshes, three outcomes: a change to the order leaves the photo section alone, a photo
// of a known day is added to the existing section, and a new day replaces all the sections.
TEST_F(AdminWorkOrderDetailTest, ARedrawKeepsTheDaySectionsWhileTheDaysStay)
{
    const QString id = runningOrder();
    addEvidence(id, QStringLiteral("2026-03-10"), QStringLiteral("2026-03-10T09:00:00"));
    AdminWorkOrderDetailPage *page = open(id);
    // Collects the sections again at each call, since a redraw may have replaced them.
    const auto daySections = [&] {
        QList<WorkOrderEvidenceSection *> shown;
        for (WorkOrderEvidenceSection *section : page->findChildren<WorkOrderEvidenceSection *>()) {
            if (section->isVisibleTo(page))
                shown.append(section);
        }
        return shown;
    };
    ASSERT_EQ(daySections().size(), 1);
    // QPointer turns null when its object is destroyed, so it can tell a kept section from a new
    // one and can still be asked after the old one is gone.
    QPointer<WorkOrderEvidenceSection> kept = daySections().first();
    const int sectionBuilds = kept->buildCount();

    // A write elsewhere redraws the cards, not the photos.
    const int builds = page->buildCount();
    sql().execute(QStringLiteral("UPDATE work_orders SET description = 'CAMBIO DE POSTES' WHERE id = ?"), {id});
    page->refresh();
    flush();
    // Exactly one more build: the change was drawn, and drawn once.
    EXPECT_EQ(page->buildCount(), builds + 1);
    EXPECT_EQ(visible<QLabel>(page, QStringLiteral("descriptionValue"))->text(), QStringLiteral("CAMBIO DE POSTES"));
    // Compares addresses: the same section object must still be in place, and its own build count
    // must not have moved either.
    ASSERT_EQ(daySections(), QList<WorkOrderEvidenceSection *>{kept.data()});
    EXPECT_EQ(kept->buildCount(), sectionBuilds);

    // Another photo of the same day joins the kept section.
    const QString second = addEvidence(id, QStringLiteral("2026-03-10"), QStringLiteral("2026-03-10T15:00:00"));
    page->refresh();
    flush();
    ASSERT_EQ(daySections(), QList<WorkOrderEvidenceSection *>{kept.data()});
    ASSERT_EQ(kept->photos().size(), 2);
    // Within a day the newest photo comes first, so the one of 15:00 stands before that of 09:00.
    EXPECT_EQ(kept->photos().first().id, second);

    // A photo of a new day brings the days anew.
    const QString later = addEvidence(id, QStringLiteral("2026-03-12"), QStringLiteral("2026-03-12T08:00:00"));
    page->refresh();
    flush();
    // The old section is gone even though its day is still shown; the 10th now appears in a new
    // section, last in the list, with its two photos.
    EXPECT_TRUE(kept.isNull());
    const QList<WorkOrderEvidenceSection *> now = daySections();
    ASSERT_EQ(now.size(), 2);
    ASSERT_EQ(now.first()->photos().size(), 1);
    EXPECT_EQ(now.first()->photos().first().id, later);
    EXPECT_EQ(now.last()->photos().size(), 2);
}

TEST_F(AdminWorkOrderDetailTest, RefreshFailuresAreShownAndAnIdleTickDrawsNothing)
{
    const QString id = runningOrder();
    AdminWorkOrderDetailPage *page = open(id);
    const int builds = page->buildCount();
    // Nothing was written in between, so neither refresh may rebuild; otherwise a page refreshed
    // on a timer would keep redrawing for nothing.
    page->refresh();
    page->refresh();
    EXPECT_EQ(page->buildCount(), builds);
    // Renaming a table that the page reads makes the next refresh fail with a real database error.
    // Only the fixed beginning of the message is checked, as the rest depends on that error.
    sql().execute(QStringLiteral("ALTER TABLE work_order_support_crews RENAME TO away"));
    page->refresh();
    EXPECT_TRUE(page->errorText().startsWith(QStringLiteral("NO SE PUDO ACTUALIZAR LA OT: ")));
    // With the table back, a single good refresh must clear the message.
    sql().execute(QStringLiteral("ALTER TABLE away RENAME TO work_order_support_crews"));
    page->refresh();
    EXPECT_TRUE(page->errorText().isEmpty());
}

// The detail page on a client node: the answer goes to a real master (its own
// process, behind nginx on 127.0.0.1), which decides it and sends back its copy.
class AdminWorkOrderClientTest : public AdminWorkOrderDetailTest
{
protected:
    // The steps depend on each other: the certificate is needed by the front and by the sync
    // client, and the front needs the master's port, which is read only after the master has
    // started.
    void SetUp() override
    {
        AdminWorkOrderDetailTest::SetUp();
        // A skip or a failed assertion leaves SetUp at once, but gtest still calls TearDown(),
        // which therefore has to cope with a master and a front that never started.
        if (TlsFront::nginxProgram().isEmpty())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(m_masterDir.isValid());
        ASSERT_TRUE(m_frontDir.isValid());
        QString error;
        auto certificate = makeTestCertificate(m_frontDir.path(), QStringLiteral("front"), false, &error);
        ASSERT_TRUE(certificate) << error.toStdString();
        ASSERT_TRUE(m_master.start(m_masterDir.path(), kCode, 0, &error)) << error.toStdString();
        ASSERT_TRUE(m_front.start(m_frontDir.path(), *certificate, {{QStringLiteral("/pilot-sync/"), m_master.port()}},
                                  &error))
            << error.toStdString();
        // The page answers through the application's own sync client.
        LocalSyncClient::instance().setTrustedCertificates({certificate->certificate});
        m_trusting = true;
    }

    void TearDown() override
    {
        // No page may outlive the store or the master it talks to.
        m_stack.reset();
        flush();
        if (m_trusting)
            LocalSyncClient::instance().setTrustedCertificates({});
        m_front.stop();
        m_master.kill();
        AdminWorkOrderDetailTest::TearDown();
    }

    // The order and a pending request, made on this client and carried to the
    // master by one exchange; returns the request's id.
    QString sharedPendingRequest()
    {
        // Kept in m_order because the tests need it to open the page, while only the request's id
        // is returned.
        m_order = runningOrder();
        const QString request = pendingRequest(m_order);
        // The node becomes a client only after its rows are seeded; the exchange on the next line
        // then has both order and request to carry.
        store().nodeSettings().configureClientServer(m_front.address(), kCode);
        // waitFor() blocks until the coroutine ends, so the master's store can be read right after
        // it.
        const SyncResult synced = QCoro::waitFor(LocalSyncClient::instance().syncNow(30s));
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(synced.ok) << synced.message.toStdString();
        EXPECT_EQ(onMaster(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"), {request})
                      .toString(),
                  QStringLiteral("PENDING"));
        return request;
    }

    // A read-only look at the master's store file.
    QVariant onMaster(const QString &query, const QVariantList &args = {})
    {
        // A new connection is opened for each question and closed on return, so nothing here holds
        // the master's file between checks. The timeout lets a query wait up to five seconds for a
        // lock instead of failing while the master writes.
        Connection master;
        master.open(m_master.databasePath());
        master.exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        return master.scalar(query, args);
    }

    // Whether the user holds an open place in the order's crew, on either node.
    static QString inCrewSql()
    {
        // The arguments are the crew's id and then the user's, in that order. One text serves
        // value() and onMaster(), so both nodes are asked exactly the same question.
        return QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND user_id = ? AND "
                              "effective_until IS NULL");
    }

    // The master is started with this code and the client is configured with it, so the two uses
    // must stay the same.
    static inline const QString kCode = QStringLiteral("246810");
    QTemporaryDir m_masterDir;
    QTemporaryDir m_frontDir;
    // Members are destroyed in reverse order, so the master and the front go before the temporary
    // directories they were started on.
    TestMaster m_master;
    TlsFront m_front;
    bool m_trusting = false;
    QString m_order;
};

TEST_F(AdminWorkOrderClientTest, ApprovingOnAClientIsDecidedByTheMasterAndComesBack)
{
    const QString request = sharedPendingRequest();
    AdminWorkOrderDetailPage *page = open(m_order);
    click(visible<QToolButton>(page, QStringLiteral("approveButton")));
    // Up to a minute, because the answer travels to the other process and back. If it never
    // arrives, the page's own message is printed as the reason.
    ASSERT_TRUE(waitUntil([&] { return requestStatus(request) != QLatin1String("PENDING"); }, 60000))
        << snack().toStdString();

    // The master took the decision: the request, the crew and the order's people.
    EXPECT_EQ(onMaster(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"), {request}).toString(),
              QStringLiteral("APPROVED"));
    // The swap must be complete on the master: the new person in, the former one out, and the
    // order's active members changed along with the crew.
    EXPECT_EQ(onMaster(inCrewSql(), {m_crew, m_other}).toInt(), 1);
    EXPECT_EQ(onMaster(inCrewSql(), {m_crew, m_worker}).toInt(), 0);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE work_order_id = ? AND "
                                      "user_id = ? AND is_active = 1"),
                       {m_order, m_other})
                  .toInt(),
              1);

    // This node holds the master's copy of the answer, not one of its own.
    EXPECT_EQ(requestStatus(request), QStringLiteral("APPROVED"));
    // Equal timestamps show that the row came from the master; an answer written by this node
    // itself would carry its own time.
    EXPECT_EQ(value(QStringLiteral("SELECT updated_at FROM crew_change_requests WHERE id = ?"), {request}).toString(),
              onMaster(QStringLiteral("SELECT updated_at FROM crew_change_requests WHERE id = ?"), {request})
                  .toString());
    EXPECT_EQ(value(inCrewSql(), {m_crew, m_other}).toInt(), 1);
    EXPECT_EQ(value(inCrewSql(), {m_crew, m_worker}).toInt(), 0);
    // The store can change before the page is redrawn, so the button gets time to go. The check
    // after it reports the failure if it stays.
    waitUntil([&] { return visible(page, QStringLiteral("approveButton")) == nullptr; });
    EXPECT_EQ(visible(page, QStringLiteral("approveButton")), nullptr);
    EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
}

TEST_F(AdminWorkOrderClientTest, AnAnswerTheMasterCannotTakeIsShownAndChangesNothing)
{
    const QString request = sharedPendingRequest();
    AdminWorkOrderDetailPage *page = open(m_order);

    // Master out of reach: nothing is decided anywhere.
    m_front.stop();
    click(visible<QToolButton>(page, QStringLiteral("approveButton")));
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }, 60000));
    // The page's own words come first and the cause of the failure follows, so only the beginning
    // is compared.
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Bad state: CONECTA CON EL SERVIDOR PARA APROBAR O RECHAZAR. ")))
        << snack().toStdString();
    EXPECT_EQ(requestStatus(request), QStringLiteral("PENDING"));
    // The person to be replaced must still hold the place, and the buttons must remain, so that
    // the administrator can try again.
    EXPECT_EQ(value(inCrewSql(), {m_crew, m_worker}).toInt(), 1);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"), {request}).toString(),
              QStringLiteral("PENDING"));
    EXPECT_NE(visible(page, QStringLiteral("approveButton")), nullptr);

    // Meanwhile someone returned it on the master: approving here is refused.
    ASSERT_TRUE(m_front.restart());
    QString error;
    // Writes directly into the master's store, so this client does not know of the decision when
    // the button is clicked. The statement is sent as finished text: %1 is the time of the change
    // and %2 the request's id.
    ASSERT_TRUE(m_master.exec(QStringLiteral("UPDATE crew_change_requests SET status = 'REJECTED', "
                                             "response = 'SIN REEMPLAZO DISPONIBLE', updated_at = '%1' "
                                             "WHERE id = '%2'")
                                  .arg(LocalDatabase::now(), request),
                              &error))
        << error.toStdString();
    // The message of the first attempt has to go first; otherwise snack() would still find it, and
    // the wait below would end before the second answer came. deleteLater() acts only when events
    // are handled, hence the flush.
    for (SnackBar *bar : m_stack->window()->findChildren<SnackBar *>())
        bar->deleteLater();
    flush();
    click(visible<QToolButton>(page, QStringLiteral("approveButton")));
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }, 60000));
    // The master's refusal, as its route words it.
    EXPECT_EQ(snack(), QStringLiteral("Error de regla: ESTA SOLICITUD YA FUE ATENDIDA."));
    EXPECT_EQ(onMaster(QStringLiteral("SELECT status FROM crew_change_requests WHERE id = ?"), {request}).toString(),
              QStringLiteral("REJECTED"));
    // A refused approval must not move anyone on the master: the former person keeps the place and
    // the proposed one gets none.
    EXPECT_EQ(onMaster(inCrewSql(), {m_crew, m_worker}).toInt(), 1);
    EXPECT_EQ(onMaster(inCrewSql(), {m_crew, m_other}).toInt(), 0);
    // The exchange before the answer brought the master's decision here.
    EXPECT_EQ(requestStatus(request), QStringLiteral("REJECTED"));
    // The crew on this node must agree with the master's too, so the click may not leave a swap
    // made locally in advance.
    EXPECT_EQ(value(inCrewSql(), {m_crew, m_worker}).toInt(), 1);
    EXPECT_EQ(value(inCrewSql(), {m_crew, m_other}).toInt(), 0);
    EXPECT_EQ(visible(page, QStringLiteral("approveButton")), nullptr);
}

} // namespace
