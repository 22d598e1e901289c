/*
 * Checks the warehouse requests page against rows written to a local database: a test seeds
 * requests, opens the page as a chosen viewer and compares cards, numbers, buttons and messages
 * with what was seeded. The page finds later commits by itself, so after a write the tests wait
 * until the cards or the reload counter move. The list runs newest first while the numbers count
 * from the oldest. Cards and their bodies are made late, so a card is brought into view before its
 * inputs or buttons are used. The return dialog is tested through the page and also alone.
 */
#include "remission_fixture.h"

#include "screens/warehouse/warehouse_quantities_dialog.h"
#include "screens/warehouse/warehouse_remission_card.h"
#include "screens/warehouse/warehouse_requests_page.h"
#include "widgets/empty_state.h"
#include "widgets/section_header.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

// Holds one catalog item and one second worker for the tests to share, and two counters: one for
// the page's change callback, one that spaces the seeded requests in time.
class WarehouseRequestsPageTest : public RemissionTest
{
protected:
    // The base set-up runs first, because the catalog item and the person are created through the
    // fixture it prepares.
    void SetUp() override
    {
        RemissionTest::SetUp();
        m_cable = catalogItem(QStringLiteral("SUPPLY"), QStringLiteral("CABLE"), 100, QStringLiteral("C-1"));
        m_other = person(QStringLiteral("other"), QStringLiteral("MANTENIMIENTO"), {});
    }

    // The page on screen with its first read ended.
    WarehouseRequestsPage *open(const AppUser &viewer)
    {
        // Counting starts again with the page being opened, so a test can compare m_changes with
        // an exact number.
        m_changes = 0;
        auto *page = host(new WarehouseRequestsPage(viewer, [this] { ++m_changes; }));
        store().setCurrentUser(viewer);
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
        // function that returns a pointer. A read that does not end in time is reported here and
        // the page is still handed back.
        EXPECT_TRUE(waitUntil([page] { return !page->isLoading(); }));
        flush();
        return page;
    }

    // A request of the requester with one cable line.
    QString request(const QString &status, const QString &requestedBy = QString(),
                    double dispatched = 0)
    {
        SeededRequest seed;
        seed.status = status;
        seed.requestedBy = requestedBy;
        // Gives each request its own second in two digits: the first gets 00:00:01Z, the twelfth
        // 00:00:12Z. The padding keeps the times in order as text for up to 99 requests in a test;
        // without it "10" would sort before "2".
        seed.createdAt = QStringLiteral("2025-01-01T00:00:%1Z").arg(++m_created, 2, 10, QLatin1Char('0'));
        const QString id = remission(seed);
        // The line asks for 4, so a dispatched amount of 1 or 2.5 leaves it partly delivered. The
        // caller passes the matching status, since neither value is derived from the other here.
        remissionLine(id, m_cable, QStringLiteral("CABLE"), 4, dispatched);
        return id;
    }

    // Ids in the order the page holds its cards, so comparing the list checks order as well as
    // content. A request whose card has not been made yet is absent.
    static QStringList shownIds(WarehouseRequestsPage *page)
    {
        QStringList ids;
        for (WarehouseRemissionCard *card : page->cards())
            ids.append(card->requestId());
        return ids;
    }

    // The card scrolled into view, with its body drawn.
    static WarehouseRemissionCard *inView(WarehouseRequestsPage *page, const QString &requestId)
    {
        // Null when the page has no card for the request: the viewer does not see it, or its card
        // has not been made yet.
        WarehouseRemissionCard *card = page->card(requestId);
        if (!card)
            return nullptr;
        // As a person scrolls: cards drawn on the way may grow and push it
        // down again.
        auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("requestsScroll"));
        // At most ten rounds of 300 ms, about three seconds. A folded card ends the loop at once,
        // and the check after it accepts a folded card without a body.
        for (int attempt = 0; attempt < 10 && card->isExpanded() && !card->isBodyBuilt(); ++attempt) {
            scroll->ensureWidgetVisible(card);
            waitUntil([card] { return card->isBodyBuilt(); }, 300);
        }
        EXPECT_TRUE(card->isBodyBuilt() || !card->isExpanded());
        return card;
    }

    // Visibility is taken relative to the card, so it depends on the button and the parents
    // between the two, not on whether the window is on screen. A button that has not been created
    // also gives false, so the card goes through inView() first.
    static bool offers(WarehouseRemissionCard *card, const QString &button)
    {
        auto *widget = card->findChild<QWidget *>(button);
        return widget && widget->isVisibleTo(card);
    }

    QString m_cable;
    AppUser m_other;
    // Calls of the page's change callback since open().
    int m_changes = 0;
    // Requests seeded so far in the test, the source of their creation seconds.
    int m_created = 0;
};

// One row of the visibility table: who looks, and what the page must show and offer to that
// person.
struct ViewerCase
{
    const char *name;
    // Besides being given to the viewer, the area picks the expected subtitle and tells whether
    // the viewer's own draft is listed.
    const char *area;
    QStringList permissions;
    const char *role;
    bool draftsOfOthers; // sees others' DRAFT requests
    bool others;         // sees others' requests
    // Whether dispatchButton is offered on another person's PARTIAL request.
    bool dispatch;
    // The same for receiveReturnButton.
    bool returns;
};

// Area and permission work together. ALMACEN.PEDIDOS.VIEW opens others' requests to the keeper in
// ALMACEN but not to the outsider in MANTENIMIENTO, and the returns permission shows others'
// drafts outside the warehouse area but not inside it. The admin sees the three seeded requests
// yet is offered neither button.
TEST_F(WarehouseRequestsPageTest, EachViewerSeesHisRequestsAndActions)
{
    const QList<ViewerCase> cases{
        {"requester", "MANTENIMIENTO", {}, "WORKER", false, false, false, false},
        {"keeper", "ALMACEN", {QStringLiteral("ALMACEN.PEDIDOS.VIEW")}, "WORKER", false, true, false, false},
        {"outsider", "MANTENIMIENTO", {QStringLiteral("ALMACEN.PEDIDOS.VIEW")}, "WORKER", false, false,
         false, false},
        {"returns", "MANTENIMIENTO", {QStringLiteral("ALMACEN.DEVOLUCIONES.EDIT")}, "WORKER", true, true,
         false, true},
        {"returnsInWarehouse", "ALMACEN", {QStringLiteral("ALMACEN.DEVOLUCIONES.EDIT")}, "WORKER", false,
         true, false, true},
        {"dispatcher", "ALMACEN", {QStringLiteral("ALMACEN.DESPACHOS.CREATE")}, "WORKER", false, true,
         true, false},
        {"admin", "", {}, "SECTION_ADMIN", true, true, false, false},
    };
    for (const ViewerCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A separate user for each case, so the permissions of one case do not carry over to the
        // next.
        const AppUser viewer = person(QStringLiteral("viewer_") + QLatin1String(c.name), QString::fromLatin1(c.area),
                                       c.permissions, QString::fromLatin1(c.role));
        const QString ownDraft = request(QStringLiteral("DRAFT"), viewer.id);
        const QString othersDraft = request(QStringLiteral("DRAFT"), m_other.id);
        // With 1 of 4 dispatched there is something to return and something left to dispatch, so
        // it is the viewer who decides which buttons appear.
        const QString othersOpen = request(QStringLiteral("PARTIAL"), m_other.id, 1);
        WarehouseRequestsPage *page = open(viewer);
        const QStringList ids = shownIds(page);
        const bool warehouseArea = QLatin1String(c.area) == QLatin1String("ALMACEN");
        // In the warehouse area even the viewer's own draft is left out.
        EXPECT_EQ(ids.contains(ownDraft), !warehouseArea);
        EXPECT_EQ(ids.contains(othersDraft), c.draftsOfOthers);
        EXPECT_EQ(ids.contains(othersOpen), c.others);
        // Without a card there are no buttons to compare; whether the card should exist has been
        // judged by the expectation on othersOpen.
        if (WarehouseRemissionCard *card = inView(page, othersOpen)) {
            EXPECT_EQ(offers(card, QStringLiteral("dispatchButton")), c.dispatch);
            EXPECT_EQ(offers(card, QStringLiteral("receiveReturnButton")), c.returns);
        }
        // Upper-cased here, so the check does not depend on the letter case the label stores.
        EXPECT_EQ(page->findChild<SectionHeader *>()->subtitleLabel()->text().toUpper(),
                  warehouseArea ? QStringLiteral("PEDIDOS RECIBIDOS DE MANTENIMIENTO. AQUÍ ALMACÉN PUEDE "
                                                 "REVISAR Y ACTUALIZAR SU ATENCIÓN.")
                                : QStringLiteral("SOLICITA CONSUMIBLES, HERRAMIENTAS Y EQUIPOS SIN "
                                                 "NECESIDAD DE CONOCER EL STOCK DISPONIBLE."));
        // Clean up for the next viewer.
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET deleted_at = 'x'"));
    }
}

// The seeded request gives the empty list its meaning: a request exists, but this viewer gets none
// of it, even with the ALMACEN area and an edit permission.
TEST_F(WarehouseRequestsPageTest, AUserWithoutBranchSeesTheEmptyState)
{
    request(QStringLiteral("REQUESTED"));
    const AppUser loose = person(QStringLiteral("loose"), QStringLiteral("ALMACEN"),
                                  {QStringLiteral("ALMACEN.PEDIDOS.EDIT")}, QStringLiteral("WORKER"),
                                  false);
    WarehouseRequestsPage *page = open(loose);
    EXPECT_TRUE(page->cards().isEmpty());
    auto *empty = page->findChild<EmptyState *>(QStringLiteral("requestsEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("NO HAY SOLICITUDES REGISTRADAS"));
}

TEST_F(WarehouseRequestsPageTest, ASyncedInRequestBecomesTheTopCardWithinATick)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.PEDIDOS.EDIT")});
    const QString first = request(QStringLiteral("REQUESTED"));
    const QString second = request(QStringLiteral("REQUESTED"));
    WarehouseRequestsPage *page = open(keeper);
    ASSERT_EQ(shownIds(page), (QStringList{second, first}));
    // Kept to compare the pointer later. A reload that rebuilt its cards would still show the
    // right ids but would fail that comparison.
    WarehouseRemissionCard *kept = page->card(first);
    // Numbers count from the oldest, so the top card has the highest. An arrival then takes 3 and
    // leaves 2 and 1 where they were.
    EXPECT_EQ(page->card(second)->number(), 2);
    EXPECT_EQ(kept->number(), 1);

    const QString arrived = request(QStringLiteral("REQUESTED"));
    // No reload is asked for: the page has to find the new row by itself within three seconds.
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 3; }, 3000));
    EXPECT_EQ(shownIds(page), (QStringList{arrived, second, first}));
    EXPECT_EQ(page->card(arrived)->number(), 3);
    EXPECT_EQ(page->card(first), kept) << "cards are kept by request id";
    EXPECT_EQ(kept->number(), 1);
}

TEST_F(WarehouseRequestsPageTest, TypedQuantitiesAndFoldsSurviveTicks)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.DESPACHOS.EDIT")});
    const QString typedIn = request(QStringLiteral("REQUESTED"));
    const QString folded = request(QStringLiteral("REQUESTED"));
    WarehouseRequestsPage *page = open(keeper);
    WarehouseRemissionCard *card = inView(page, typedIn);
    const QString line = card->lines().first().id;
    QLineEdit *input = card->deliveredInput(line);
    input->setFocus();
    // Selecting all makes the key replace what the input shows instead of adding to it.
    input->selectAll();
    QTest::keyClicks(input, QStringLiteral("3"));
    page->card(folded)->setExpanded(false);
    // Writes elsewhere, and a change of the request itself, while ticks run.
    const int reloads = page->reloadCount();
    request(QStringLiteral("REQUESTED"), m_other.id);
    touchRequest(typedIn, QStringLiteral("notes"), QStringLiteral("CAMBIO REMOTO"));
    // Both conditions are needed: a reload may fall between the two writes and carry only the
    // first, so the counter alone would not prove that the changed notes reached the card.
    ASSERT_TRUE(waitUntil([&] { return page->reloadCount() >= reloads + 1
                                       && card->request().notes == QStringLiteral("CAMBIO REMOTO"); },
                          4000));
    // Same card and same input object: the changed request was applied to the existing widgets,
    // and the unsaved 3 stayed in place.
    EXPECT_EQ(page->card(typedIn), card);
    EXPECT_EQ(card->deliveredInput(line), input);
    EXPECT_EQ(input->text(), QStringLiteral("3"));
    EXPECT_FALSE(page->card(folded)->isExpanded());
}

TEST_F(WarehouseRequestsPageTest, ReturnsAreReceivedThroughTheDialog)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE")});
    // Dispatched 2.5, so there is an amount that can come back and a fraction to show in the
    // dialog's hint.
    const QString id = request(QStringLiteral("PARTIAL"), QString(), 2.5);
    const QString line = linesOf(id).first().id;
    WarehouseRequestsPage *page = open(keeper);
    WarehouseRemissionCard *card = inView(page, id);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("receiveReturnButton")),
                      Qt::LeftButton);
    auto *returns = openDialogNamed<WarehouseQuantitiesDialog>(QStringLiteral("returnDialog"));
    ASSERT_NE(returns, nullptr);
    // The input starts from the total already returned, which is 0 for this line.
    EXPECT_EQ(returns->input(line)->text(), QStringLiteral("0"));
    // The dialog and what is typed in it survive the page's reloads.
    returns->input(line)->setText(QStringLiteral("1,5"));
    const int reloads = page->reloadCount();
    // This request of another person serves to make the page reload while the dialog is open.
    request(QStringLiteral("REQUESTED"), m_other.id);
    ASSERT_TRUE(waitUntil([&] { return page->reloadCount() > reloads; }, 3000));
    ASSERT_EQ(dialog(QStringLiteral("returnDialog")), returns);
    EXPECT_EQ(returns->input(line)->text(), QStringLiteral("1,5"));
    EXPECT_EQ(returns->findChild<QLabel *>(QStringLiteral("fieldHint"))->text(),
              QStringLiteral("DESPACHADO: 2.5 · YA DEVUELTO: 0"));
    // Taken just before the click, so the difference afterwards belongs to this one save.
    const int attempts = m_sync->attempts;
    returns->acceptButton()->click();
    flush();
    // The text 1,5 with a decimal comma is stored as 1.5, within the 2.5 dispatched.
    EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("returned_quantity")).toDouble(), 1.5);
    // One accepted dialog calls the page's callback once and makes one sync attempt.
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(m_sync->attempts, attempts + 1);
}

// Two typed totals, the status of the request they are typed for, and the refusal they must give.
struct ReturnRefusal
{
    QStringList typed; // CABLE, then TUBO
    QString status;
    QString message;
};

TEST_F(WarehouseRequestsPageTest, ReturnDialogRefusalsStayInTheDialog)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE")});
    store().setCurrentUser(keeper);
    const QString tube = catalogItem(QStringLiteral("SUPPLY"), QStringLiteral("TUBO"), 10);
    // The typed numbers are new totals, not additions. 0.0 and 1.0 equal the stored 0 and 1, so
    // nothing changes; when both texts are bad, CABLE is named first; 3 exceeds the 2 dispatched.
    // The last two cases type acceptable totals, so it is the request's status that refuses them.
    const QList<ReturnRefusal> cases{
        {{QStringLiteral("0.0"), QStringLiteral("1.0")}, QStringLiteral("PARTIAL"),
         WarehouseQuantitiesDialog::kNoChanges},
        {{QStringLiteral("DOS"), QStringLiteral("X")}, QStringLiteral("PARTIAL"),
         QStringLiteral("CABLE: CANTIDAD INVÁLIDA.")},
        {{QStringLiteral("1"), QStringLiteral("INF")}, QStringLiteral("PARTIAL"),
         QStringLiteral("TUBO: CANTIDAD INVÁLIDA.")},
        {{QStringLiteral("3"), QStringLiteral("1.0")}, QStringLiteral("PARTIAL"),
         QStringLiteral("CABLE: INDICA UN TOTAL ENTRE 0 Y 2.")},
        {{QStringLiteral("1"), QStringLiteral("1.0")}, QStringLiteral("CANCELLED"),
         QStringLiteral("EL PEDIDO ESTÁ CANCELADO.")},
        {{QStringLiteral("1"), QStringLiteral("1.0")}, QStringLiteral("CLOSED"),
         QStringLiteral("LA REMISIÓN YA ESTÁ CERRADA.")},
    };
    for (const ReturnRefusal &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        SeededRequest seed;
        seed.status = c.status;
        const QString id = remission(seed);
        const QString cable = remissionLine(id, m_cable, QStringLiteral("CABLE"), 4, 2);
        // The last argument is what was already returned: 1 of the 2 dispatched. The CABLE line
        // leaves it out and starts at 0.
        const QString tubeLine = remissionLine(id, tube, QStringLiteral("TUBO"), 4, 2, 1);
        // Built without a page or a parent, so save() and error() are checked directly.
        WarehouseQuantitiesDialog returns(nullptr, requestOf(id));
        returns.input(cable)->setText(c.typed.at(0));
        returns.input(tubeLine)->setText(c.typed.at(1));
        EXPECT_FALSE(returns.save());
        EXPECT_EQ(returns.error(), c.message);
        EXPECT_EQ(returns.input(cable)->text(), c.typed.at(0));
        // A refusal covers the whole dialog: in the case where TUBO is INF, the acceptable 1 typed
        // for CABLE is not stored either.
        EXPECT_DOUBLE_EQ(lineRow(cable).value(QStringLiteral("returned_quantity")).toDouble(), 0);
    }
}

// The returns dialog shows the stored totals in full: confirmed as opened it
// changes nothing and writes nothing.
TEST_F(WarehouseRequestsPageTest, AReturnDialogConfirmedAsOpenedWritesNothing)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE")});
    store().setCurrentUser(keeper);
    const QString tube = catalogItem(QStringLiteral("SUPPLY"), QStringLiteral("TUBO"), 10);
    SeededRequest seed;
    seed.status = QStringLiteral("PARTIAL");
    const QString id = remission(seed);
    // An input rounded to two decimals would not show 2.125, and saving it would then count as a
    // change. Both returned totals have an exact binary value, so the comparison does not suffer
    // from rounding in the test itself.
    const QString cable = remissionLine(id, m_cable, QStringLiteral("CABLE"), 4, 3, 2.125);
    const QString tubeLine = remissionLine(id, tube, QStringLiteral("TUBO"), 4, 2, 1.125);
    // The queue length and the request's time are read after the seeding, so a difference later
    // can only come from the dialog.
    const qlonglong queued = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")).toLongLong();
    const QVariant updatedAt = sql().scalar(QStringLiteral("SELECT updated_at FROM warehouse_requests WHERE id = ?"), {id});
    WarehouseQuantitiesDialog returns(nullptr, requestOf(id));
    EXPECT_EQ(returns.input(cable)->text(), QStringLiteral("2.125"));
    EXPECT_EQ(returns.input(tubeLine)->text(), QStringLiteral("1.125"));
    EXPECT_FALSE(returns.save());
    EXPECT_EQ(returns.error(), WarehouseQuantitiesDialog::kNoChanges);
    EXPECT_DOUBLE_EQ(lineRow(cable).value(QStringLiteral("returned_quantity")).toDouble(), 2.125);
    EXPECT_DOUBLE_EQ(lineRow(tubeLine).value(QStringLiteral("returned_quantity")).toDouble(), 1.125);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")).toLongLong(), queued);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT updated_at FROM warehouse_requests WHERE id = ?"), {id}), updatedAt);
}

// A card can exist without its body. The page makes the cards, and each draws its inputs when it
// comes into view.
TEST_F(WarehouseRequestsPageTest, CardsOutOfViewWaitToDrawTheirBody)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.DESPACHOS.CREATE")});
    QStringList ids;
    for (int i = 0; i < 30; ++i)
        ids.append(request(QStringLiteral("REQUESTED")));
    WarehouseRequestsPage *page = open(keeper);
    // The ids run from oldest to newest, so the last one is the top card, which is in view from
    // the start.
    ASSERT_TRUE(waitUntil([&] { return page->card(ids.last())->isBodyBuilt(); }));
    // The lowest card made lies below the view.
    const QList<WarehouseRemissionCard *> made = page->cards();
    // The lowest of the cards made so far, which need not be the lowest of the whole list.
    WarehouseRemissionCard *lowest = made.last();
    const QString line = linesOf(lowest->requestId()).first().id;
    EXPECT_FALSE(lowest->isBodyBuilt());
    // The inputs are part of the body, so there is none to find until it is drawn.
    EXPECT_EQ(lowest->deliveredInput(line), nullptr);
    EXPECT_EQ(inView(page, lowest->requestId()), lowest);
    EXPECT_TRUE(lowest->isBodyBuilt());
    EXPECT_NE(lowest->deliveredInput(line), nullptr);
    // If 20 of the 30 cards were made, the lowest would be the 20th from the top and its number 30
    // - 20 + 1 = 11.
    EXPECT_EQ(lowest->number(), int(ids.size() - made.size()) + 1);
}

// A list longer than a batch: the cards below wait for the scroll, come in
// order and numbered from the oldest, and a reload keeps every card made.
TEST_F(WarehouseRequestsPageTest, ALongListMakesItsCardsAsItScrollsAndReloadsKeepThem)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                  {QStringLiteral("ALMACEN.PEDIDOS.EDIT")});
    // Five more than a batch, so a part of the list has to wait for the scroll.
    const int total = WarehouseRequestsPage::kCardBatch + 5;
    QStringList newestFirst;
    for (int i = 0; i < total; ++i)
        newestFirst.prepend(request(QStringLiteral("REQUESTED")));
    WarehouseRequestsPage *page = open(keeper);
    flush();
    // An assertion that stops the test: if all the cards were made at once, the steps on scrolling
    // would prove nothing.
    ASSERT_LT(page->cards().size(), total);
    EXPECT_EQ(page->card(newestFirst.last()), nullptr);
    EXPECT_EQ(shownIds(page), newestFirst.mid(0, page->cards().size()));

    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("requestsScroll"));
    // The bar is sent to its maximum again at each poll, because new cards make the content taller
    // and a single jump would stop at the old bottom.
    ASSERT_TRUE(waitUntil([&] {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        return page->cards().size() == total;
    }));
    EXPECT_EQ(shownIds(page), newestFirst);
    WarehouseRemissionCard *oldest = page->card(newestFirst.last());
    EXPECT_EQ(oldest->number(), 1);

    const QString arrived = request(QStringLiteral("REQUESTED"));
    // Waiting for total + 1 also shows that the reload did not fall back to the first batch.
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == total + 1; }, 3000));
    EXPECT_EQ(shownIds(page), QStringList{arrived} + newestFirst);
    EXPECT_EQ(page->card(newestFirst.last()), oldest) << "cards are kept by request id";
    EXPECT_EQ(page->card(arrived)->number(), total + 1);
}

TEST_F(WarehouseRequestsPageTest, ReloadsStopWhenThePageLeaves)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                   {QStringLiteral("ALMACEN.PEDIDOS.EDIT")});
    request(QStringLiteral("REQUESTED"));
    WarehouseRequestsPage *page = open(keeper);
    page->hide();
    flush();
    // Counted after the page is hidden and events have run, so a reload already under way is not
    // taken for a new one.
    const int reloads = page->reloadCount();
    request(QStringLiteral("REQUESTED"));
    // There is no event to wait for when nothing should happen, so a fixed time passes while the
    // new row stays unseen.
    QTest::qWait(1500);
    EXPECT_EQ(page->reloadCount(), reloads);
    EXPECT_EQ(page->cards().size(), 1);
    // Back on screen it catches up at once.
    page->show();
    // Checked before the event loop runs again: show() itself starts the read instead of leaving
    // it to a later tick.
    EXPECT_TRUE(page->isLoading());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->cards().size(), 2);
}

// The list is read on a worker: while it runs the window shows neither cards
// nor "no requests", and what it shows when the read ends is the store's list.
TEST_F(WarehouseRequestsPageTest, TheListIsReadOffTheWindowAndShownWhenTheReadEnds)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                  {QStringLiteral("ALMACEN.PEDIDOS.EDIT")});
    const QString first = request(QStringLiteral("REQUESTED"));
    // A draft gets no card for this viewer and takes no number either: the PARTIAL request seeded
    // after it is number 2, not 3.
    request(QStringLiteral("DRAFT"));
    const QString second = request(QStringLiteral("PARTIAL"), m_other.id, 1);
    // Shown at once, before the event loop runs again.
    auto page = std::make_unique<WarehouseRequestsPage>(keeper, [] {});
    // Sized and shown by hand, because open() returns only after the first read and this test
    // looks at the moment before that.
    page->resize(900, 700);
    page->show();
    auto *empty = page->findChild<EmptyState *>(QStringLiteral("requestsEmpty"));
    ASSERT_TRUE(page->isLoading());
    EXPECT_TRUE(page->cards().isEmpty());
    EXPECT_FALSE(empty->isVisible());

    ASSERT_TRUE(waitUntil([&page] { return !page->isLoading(); }));
    EXPECT_EQ(shownIds(page.get()), (QStringList{second, first}));
    EXPECT_EQ(page->card(second)->number(), 2);
    EXPECT_TRUE(page->viewer().canViewAll);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(page->errorText(), QString());
}

// A read that fails says so above the cards shown before, and the next read
// after a commit clears it.
TEST_F(WarehouseRequestsPageTest, AFailedReadKeepsTheCardsAndSaysWhy)
{
    const AppUser keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                                  {QStringLiteral("ALMACEN.PEDIDOS.EDIT")});
    const QString id = request(QStringLiteral("REQUESTED"));
    WarehouseRequestsPage *page = open(keeper);
    ASSERT_EQ(shownIds(page), QStringList{id});

    // With the table renamed, the page's own query fails, so the error takes the same path as a
    // real one.
    sql().exec(QStringLiteral("ALTER TABLE warehouse_requests RENAME TO warehouse_requests_away"));
    page->reload(true);
    ASSERT_TRUE(waitUntil([page] { return !page->isLoading(); }));
    // Only the fixed beginning is compared; the rest of the message is printed if the check fails.
    EXPECT_TRUE(page->errorText().startsWith(QStringLiteral("NO SE PUDIERON LEER LAS SOLICITUDES: ")))
        << page->errorText().toStdString();
    EXPECT_TRUE(page->findChild<QLabel *>(QStringLiteral("requestsError"))->isVisible());
    EXPECT_EQ(shownIds(page), QStringList{id});

    sql().exec(QStringLiteral("ALTER TABLE warehouse_requests_away RENAME TO warehouse_requests"));
    // The commit of this row brings on the next read. No reload is called, and the message has to
    // go together with the arrival of the second card.
    const QString later = request(QStringLiteral("REQUESTED"));
    ASSERT_TRUE(waitUntil([&] { return page->cards().size() == 2; }, 3000));
    EXPECT_EQ(page->errorText(), QString());
    EXPECT_EQ(shownIds(page), (QStringList{later, id}));
}

} // namespace
