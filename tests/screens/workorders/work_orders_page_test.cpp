/*
 * Tests the work-orders list through its widgets: which cards and buttons a user gets, how search
 * and state filter narrow the list, deletion, the group dialog, and loading. The page reads its
 * orders for the first time on the global thread pool, so open() waits for isLoading() to end,
 * while reload() has its result when it returns. PoolHold blocks that pool, so a test can act
 * while the first reading is still waiting. Orders are seeded before the page is opened, unless
 * the test is about what changes meanwhile. The page's callback raises m_changes, which shows when
 * the host was told of a change.
 */
#include "work_order_page_fixture.h"

#include "screens/workorders/admin_maintenance_page.h"
#include "screens/workorders/work_order_form_page.h"
#include "screens/workorders/work_orders_page.h"
#include "widgets/empty_state.h"
#include "widgets/overlay_dialog.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include "support/event_wait.h"

namespace {

class WorkOrdersPageTest : public WorkOrderPageTest
{
protected:
    // The page once its first reading, made off the window's thread, is shown.
    WorkOrdersPage *open(const AppUser &user, QSize size = QSize(1280, 720))
    {
        auto *page = new WorkOrdersPage(user, [this] { ++m_changes; });
        host(page, size);
        // makeOrder leaves the super admin signed in, so the page's own user is set again here for
        // the writes that follow.
        actAs(user);
        EXPECT_TRUE(testSupport::processEventsUntil([page] { return !page->isLoading(); }));
        return page;
    }

    static QList<QWidget *> visibleCards(WorkOrdersPage *page)
    {
        QList<QWidget *> cards;
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("orderCard"))) {
            // Relative to the page, so a card hidden by the search is left out while one merely
            // scrolled out of view still counts.
            if (card->isVisibleTo(page))
                cards.append(card);
        }
        return cards;
    }

    static QWidget *cardOf(WorkOrdersPage *page, const QString &orderId)
    {
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("orderCard"))) {
            // A card marked `gone` can still be a child of the page with the same order id;
            // skipping it keeps a test from clicking a discarded card.
            if (card->property("orderId").toString() == orderId && !card->property("gone").toBool())
                return card;
        }
        return nullptr;
    }

    static QString emptyTitle(WorkOrdersPage *page)
    {
        auto *empty = page->findChild<EmptyState *>(QStringLiteral("emptyState"));
        // Empty both when there is no empty state and when it is hidden, so a test can compare
        // with QString() to say that nothing is announced.
        return empty && empty->isVisibleTo(page) ? empty->titleLabel()->text() : QString();
    }

    // Times the page called its host's callback; the fixture is new for each test, so it starts at
    // 0.
    int m_changes = 0;
};

// Every thread of the global pool kept busy until release(): work started
// meanwhile waits, so a test sees the page while its reading is pending.
class PoolHold
{
public:
    PoolHold()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        // Each task takes one permit and the gate starts with none, so each blocks the thread it
        // runs on. With 8 threads, 8 tasks block until release() hands out 8 permits.
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([this] { m_gate.acquire(); });
    }
    // Frees the pool also when a failed ASSERT leaves the test early; otherwise its threads would
    // stay blocked.
    ~PoolHold() { release(); }
    void release()
    {
        m_gate.release(m_threads);
        // Makes a second call release nothing, so a test may call release() itself and the
        // destructor can follow.
        m_threads = 0;
    }

private:
    QSemaphore m_gate;
    int m_threads;
};

// Opens the same two orders as three users. What a user may not do is absent from the page rather
// than disabled, so the checks compare pointers with null.
TEST_F(WorkOrdersPageTest, RightsDecideWhatEachUserSeesAndMayDo)
{
    const QString assignRole = makeRole(QStringLiteral("Programador"), QStringLiteral("LEVEL_2A"),
                                        {QStringLiteral("MANTENIMIENTO.OT.ASSIGN")});
    const QString plainRole = makeRole(QStringLiteral("Técnico"), QStringLiteral("LEVEL_2AA"));
    const QString assigner = makeWorker(QStringLiteral("501"), assignRole, false, QStringLiteral("Pablo Prog"));
    const QString worker = makeWorker(QStringLiteral("502"), plainRole, false, QStringLiteral("Tina Téc"));
    // A worker sees his orders once they are under way.
    const QString mine = makeOrder(QStringLiteral("45001"), QStringLiteral("MANTENIMIENTO GENERAL"),
                                   QStringLiteral("IN_PROGRESS"));
    // Has no members and keeps its first state, so the worker without rights must not see it: he
    // gets 1 order where the others get 2.
    makeOrder(QStringLiteral("45002"));
    addMember(mine, worker, false);

    struct Case
    {
        const char *who;
        QString userId;
        int orders;
        bool createButtons;
        bool editButton;
        bool editEntry;
        bool deleteEntry;
    };
    // The assign right alone brings editing, both on the card and in its menu, but neither
    // creating nor deleting.
    const QList<Case> cases = {
        {"administrator", m_adminId, 2, true, true, true, true},
        {"assign only", assigner, 2, false, true, true, false},
        {"no right", worker, 1, false, false, false, false},
    };
    for (const Case &c : cases) {
        WorkOrdersPage *page = open(userById(c.userId));
        EXPECT_EQ(page->orders().size(), c.orders) << c.who;
        EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("importPdfButton")) != nullptr, c.createButtons)
            << c.who;
        EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("addOrderButton")) != nullptr, c.createButtons)
            << c.who;
        // The card of the one order all three users can see.
        QWidget *card = cardOf(page, mine);
        ASSERT_NE(card, nullptr) << c.who;
        EXPECT_NE(in<QPushButton>(card, QStringLiteral("groupButton")), nullptr) << c.who;
        EXPECT_EQ(in<QPushButton>(card, QStringLiteral("editButton")) != nullptr, c.editButton) << c.who;
        QMenu *menu = in<QToolButton>(card, QStringLiteral("orderMenuButton"))->menu();
        EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("editAction")) != nullptr, c.editEntry) << c.who;
        EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("deleteAction")) != nullptr, c.deleteEntry) << c.who;
        // Every action carries its icon: upload, plus, people, pencil, bin.
        const QList<std::pair<QAbstractButton *, const char *>> iconed = {
            {page->findChild<QPushButton *>(QStringLiteral("importPdfButton")), "file_upload"},
            {page->findChild<QPushButton *>(QStringLiteral("addOrderButton")), "add"},
            {in<QPushButton>(card, QStringLiteral("groupButton")), "people"},
            {in<QPushButton>(card, QStringLiteral("editButton")), "edit"},
        };
        // Buttons this user does not have are null in the list and are passed over; their absence
        // was checked above.
        for (const auto &[button, icon] : iconed)
            if (button)
                EXPECT_EQ(button->icon().name(), QString::fromLatin1(icon)) << c.who << " " << icon;
        if (QAction *edit = menu->findChild<QAction *>(QStringLiteral("editAction")))
            EXPECT_EQ(edit->icon().name(), QStringLiteral("edit")) << c.who;
        if (QAction *remove = menu->findChild<QAction *>(QStringLiteral("deleteAction")))
            EXPECT_EQ(remove->icon().name(), QStringLiteral("delete")) << c.who;
        // Removes this user's page before the next one is opened; `page`, `card` and `menu` are
        // not valid after it.
        m_stack.reset();
        flush();
    }
}

TEST_F(WorkOrdersPageTest, SearchAndStateFilterCountTheVisibleOrders)
{
    // The numbers run from 460010 to 460021. Three titles speak of pruning and nine of cleaning,
    // so with the finished order below there are 13 in all.
    for (int i = 0; i < 12; ++i) {
        makeOrder(QStringLiteral("4600%1").arg(i + 10),
                  i < 3 ? QStringLiteral("PODA DE ÁRBOLES %1").arg(i) : QStringLiteral("LIMPIEZA %1").arg(i));
    }
    const QString finished = makeOrder(QStringLiteral("47000"), QStringLiteral("REVISIÓN"));
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'FINALIZED' WHERE id = ?"), {finished});
    WorkOrdersPage *page = open(admin());
    auto *count = page->findChild<QLabel *>(QStringLiteral("orderCount"));
    EXPECT_EQ(count->text(), QStringLiteral("13 DE 13 OT"));

    auto *search = page->findChild<QLineEdit *>(QStringLiteral("searchField"));
    // Lower case, no accent and the "DE" left out, yet it must find "PODA DE ÁRBOLES 0" to 2: the
    // search ignores case and accents and takes its words separately.
    type(search, QStringLiteral("poda arboles"));
    flush();
    EXPECT_EQ(count->text(), QStringLiteral("3 DE 13 OT"));
    EXPECT_EQ(visibleCards(page).size(), 3);
    auto *clear = page->findChild<QToolButton *>(QStringLiteral("clearSearchButton"));
    ASSERT_TRUE(clear->isVisibleTo(page));
    click(clear);
    EXPECT_EQ(count->text(), QStringLiteral("13 DE 13 OT"));
    EXPECT_FALSE(clear->isVisibleTo(page));

    auto *state = page->findChild<QComboBox *>(QStringLiteral("stateFilter"));
    // The filter's value is not the stored status: the order saved as FINALIZED is the one found
    // under FIELD_FINISHED.
    state->setCurrentIndex(state->findData(QStringLiteral("FIELD_FINISHED")));
    EXPECT_EQ(count->text(), QStringLiteral("1 DE 13 OT"));
    // The state filter is still set here, so search and filter act together. An empty result must
    // be announced as no match, not as a branch without orders.
    type(search, QStringLiteral("ninguna"));
    flush();
    EXPECT_EQ(emptyTitle(page), QStringLiteral("SIN COINCIDENCIAS"));
}

// A long list makes the cards of the view first and the next ones as it is
// scrolled; the search and the count cover every order, made or not.
TEST_F(WorkOrdersPageTest, ALongListMakesItsCardsAsItIsScrolled)
{
    // Has to stay well above the number of cards that fill the view and its spare page, or the
    // check that some are still missing would fail.
    const int total = 40;
    for (int i = 0; i < total; ++i)
        makeOrder(QStringLiteral("49%1").arg(i, 3, 10, QLatin1Char('0')),
                  QStringLiteral("LIMPIEZA %1").arg(i));
    WorkOrdersPage *page = open(admin());
    ASSERT_TRUE(testSupport::processEventsUntil([&] {
        return page->shownCards() >= WorkOrdersPage::kCardBatch;
    }));
    flush();
    auto *count = page->findChild<QLabel *>(QStringLiteral("orderCount"));
    EXPECT_EQ(count->text(), QStringLiteral("%1 DE %1 OT").arg(total));
    auto *scroll = page->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // The view is filled with a page to spare, and not every card is made.
    EXPECT_GE(scroll->widget()->height(), 2 * scroll->viewport()->height());
    EXPECT_LT(page->shownCards(), total);
    // The last order of the list is the furthest from the view, so its card is the one to expect
    // missing.
    const QString last = page->orders().last().id;
    EXPECT_EQ(cardOf(page, last), nullptr);

    // The search finds an order whose card was not made yet.
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("searchField"));
    type(search, page->orders().last().displayNumber());
    flush();
    EXPECT_EQ(count->text(), QStringLiteral("1 DE %1 OT").arg(total));
    const QList<QWidget *> found = visibleCards(page);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()->property("orderId").toString(), last);
    // Back to the whole list, since the comparison at the end takes only visible cards.
    search->clear();
    flush();

    // Scrolling to the end brings the rest, in the list's order.
    QScrollBar *bar = scroll->verticalScrollBar();
    EXPECT_TRUE(testSupport::processEventsUntil([&] {
        // Set again on each turn, because the maximum grows as cards are added; a single jump
        // would stop at the end of the cards made so far.
        bar->setValue(bar->maximum());
        return page->shownCards() == total;
    }));
    QStringList shown, expected;
    for (QWidget *card : visibleCards(page))
        shown << card->property("orderId").toString();
    for (const WorkOrder &order : page->orders())
        expected << order.id;
    // findChildren does not follow the position on screen, so the ids are sorted by their card's y
    // before they are compared with the page's order.
    std::sort(shown.begin(), shown.end(), [&](const QString &a, const QString &b) {
        return cardOf(page, a)->y() < cardOf(page, b)->y();
    });
    EXPECT_EQ(shown, expected);
}

// An empty branch has its own title, different from the one for a search without matches.
TEST_F(WorkOrdersPageTest, EmptyBranchShowsTheFirstOrderInvitation)
{
    WorkOrdersPage *page = open(admin());
    // The empty state goes into the list's layout, which shows it on its next
    // turn of the event loop.
    EXPECT_TRUE(testSupport::processEventsUntil(
        [page] { return emptyTitle(page) == QStringLiteral("AÚN NO HAY OT"); }))
        << emptyTitle(page).toStdString();
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("orderCount"))->text(), QStringLiteral("0 DE 0 OT"));
}

TEST_F(WorkOrdersPageTest, DeletionIsRefusedInExecutionAskedOtherwiseAndCancelKeepsTheOrder)
{
    const QString running = makeOrder(QStringLiteral("48001"), QStringLiteral("MANTENIMIENTO"),
                                      QStringLiteral("IN_PROGRESS"));
    const QString idle = makeOrder(QStringLiteral("48002"));
    WorkOrdersPage *page = open(admin());

    QAction *blocked = in<QToolButton>(cardOf(page, running), QStringLiteral("orderMenuButton"))
                           ->menu()->findChild<QAction *>(QStringLiteral("deleteAction"));
    EXPECT_FALSE(blocked->isEnabled());
    WorkOrder runningOrder = *store().workOrders().getWorkOrderById(running);
    // Called directly, past the disabled menu entry, to check that the page itself refuses as well
    // and says why.
    page->deleteOrder(runningOrder);
    EXPECT_EQ(snack(), QStringLiteral("UNA OT EN EJECUCIÓN O EN PAUSA NO SE PUEDE ELIMINAR. PUEDES "
                                      "EDITARLA COMPLETAMENTE."));

    chooseFromMenu(cardOf(page, idle), QStringLiteral("orderMenuButton"), QStringLiteral("deleteAction"));
    QWidget *ask = waitDialog(QStringLiteral("deleteOrderDialog"));
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(in<QLabel>(ask, QStringLiteral("dialogMessage"))->text(),
              QStringLiteral("¿ELIMINAR OT 48002? SU TRAZABILIDAD SE CONSERVARÁ."));
    click(in<QPushButton>(ask, QStringLiteral("dialogCancel")));
    // Read from the table rather than from the page, so it shows that cancelling wrote nothing.
    EXPECT_TRUE(orderRow(idle).isNull(QStringLiteral("deleted_at")));

    chooseFromMenu(cardOf(page, idle), QStringLiteral("orderMenuButton"), QStringLiteral("deleteAction"));
    ask = waitDialog(QStringLiteral("deleteOrderDialog"));
    click(in<QPushButton>(ask, QStringLiteral("dialogAccept")));
    // The row is still there with deleted_at filled in: deleting marks the order and keeps its
    // record.
    EXPECT_FALSE(orderRow(idle).isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(page->orders().size(), 1);
    // One for the accepted deletion; the refusal and the cancelled question must not reach the
    // host.
    EXPECT_EQ(m_changes, 1);
}

TEST_F(WorkOrdersPageTest, MembersDialogListsLeadersFirst)
{
    const QString roleId = makeRole(QStringLiteral("Soldador"), QString());
    const QString leader = makeWorker(QStringLiteral("601"), roleId, false, QStringLiteral("Luis Líder"));
    const QString helper = makeWorker(QStringLiteral("602"), roleId, false, QStringLiteral("Ana Ayudante"));
    const QString id = makeOrder(QStringLiteral("49001"));
    const QString empty = makeOrder(QStringLiteral("49002"));
    // The helper is added first and also comes first by name (Ana before Luis), so the leader can
    // only head the list because of his role in the group.
    addMember(id, helper, false);
    addMember(id, leader, true);
    WorkOrdersPage *page = open(admin());

    click(in<QPushButton>(cardOf(page, id), QStringLiteral("groupButton")));
    QWidget *members = waitDialog(QStringLiteral("membersDialog"));
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(in<QLabel>(members, QStringLiteral("membersTitle"))->text(), QStringLiteral("GRUPO · OT 49001"));
    const QList<QLabel *> roles = members->findChildren<QLabel *>(QStringLiteral("memberRole"));
    ASSERT_EQ(roles.size(), 2);
    // The role's name is put in upper case and the leader's mark is added: "Soldador" becomes
    // "SOLDADOR · JEFE/LÍDER".
    EXPECT_EQ(roles.first()->property("cellText").toString(), QStringLiteral("SOLDADOR · JEFE/LÍDER"));
    click(in<QToolButton>(members, QStringLiteral("closeMembersButton")));

    // An order without members still opens the dialog, which then holds a notice instead of rows.
    click(in<QPushButton>(cardOf(page, empty), QStringLiteral("groupButton")));
    members = waitDialog(QStringLiteral("membersDialog"));
    ASSERT_NE(members, nullptr);
    EXPECT_NE(in<QLabel>(members, QStringLiteral("noMembers")), nullptr);
}

// A group that fits shows whole: the card is as tall as its members need, up
// to the largest card (680 × 650) and the window less its margins; only a
// longer group, or a window too low, scrolls. The card stays inside the
// window at every size, and once placed it stays put.
TEST_F(WorkOrdersPageTest, TheGroupDialogShowsEveryMemberThatFits)
{
    // Long role and worker names put the layout under strain, above all in the 520 px window.
    const QString roleId = makeRole(QStringLiteral("Liniero electricista de redes de distribución"), QString());
    const QString four = makeOrder(QStringLiteral("49101"));
    for (int i = 0; i < 4; ++i)
        addMember(four, makeWorker(QStringLiteral("61%1").arg(i), roleId, false,
                                   QStringLiteral("Trabajador Con Un Nombre Bastante Largo Número %1").arg(i)),
                  i == 0);
    const QString many = makeOrder(QStringLiteral("49102"));
    for (int i = 0; i < 30; ++i)
        addMember(many, makeWorker(QStringLiteral("62%1").arg(i, 2, 10, QLatin1Char('0')), roleId, false,
                                   QStringLiteral("Integrante Número %1").arg(i)),
                  false);
    struct Case
    {
        QString order;
        QSize window;
        bool whole; // every member in view without scrolling
    };
    const QList<Case> cases = {{four, QSize(1920, 1080), true},
                               {four, QSize(1366, 768), true},
                               {four, QSize(520, 900), true},
                               {many, QSize(1920, 1080), false},
                               {many, QSize(520, 900), false}};
    // One page serves all the cases; the window is resized before each dialog is opened, so each
    // card is laid out for its size from the start.
    WorkOrdersPage *page = open(admin(), QSize(1920, 1080));
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2x%3").arg(c.order).arg(c.window.width()).arg(c.window.height()).toStdString());
        resizeWindow(c.window);
        click(in<QPushButton>(cardOf(page, c.order), QStringLiteral("groupButton")));
        auto *members = qobject_cast<OverlayDialog *>(waitDialog(QStringLiteral("membersDialog")));
        ASSERT_NE(members, nullptr);
        auto *scroll = members->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        const QList<QLabel *> names = members->findChildren<QLabel *>(QStringLiteral("memberName"));
        // Looks at both the labels and the scroll range: each name must lie fully inside the
        // viewport, and there must be nothing left to scroll.
        const auto allInView = [&] {
            for (QLabel *name : names) {
                const QRect inView(name->mapTo(scroll->viewport(), QPoint(0, 0)), name->size());
                if (!scroll->viewport()->rect().contains(inView))
                    return false;
            }
            return scroll->verticalScrollBar()->maximum() == 0;
        };
        QWidget *panel = members->panel();
        const QRect window(QPoint(0, 0), members->size());
        // The height check rules out a panel not yet laid out. The 24 px margin on each side
        // leaves 472 × 852 for the card in a 520 × 900 window.
        const auto placed = [&] {
            return panel->height() > 0 && window.adjusted(24, 24, -24, -24).contains(panel->geometry());
        };
        if (c.whole) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return placed() && allInView(); }, 5000))
                << "card " << panel->height() << " px, scrolls " << scroll->verticalScrollBar()->maximum() << " px";
            EXPECT_EQ(names.size(), 4);
        } else {
            // A long group takes the largest card the window allows, then scrolls.
            const int largest = qMin(650, c.window.height() - 48);
            // The 48 is the top and bottom margin together. Both windows used for the long group
            // are high enough for the cap: 1080 - 48 = 1032 and 900 - 48 = 852, so 650 is expected
            // each time.
            ASSERT_TRUE(QTest::qWaitFor([&] { return placed() && panel->height() == largest; }, 5000))
                << "card " << panel->height() << " px";
            EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        }
        EXPECT_LE(panel->width(), 680);
        EXPECT_LE(panel->height(), 650);
        // Narrow windows are left out because 520 px less the margins gives at most 472, which
        // could never pass 600.
        if (c.window.width() >= 1366)
            EXPECT_GT(panel->width(), 600);
        // Placed once, the card keeps its place: nothing feeds its height back.
        const QRect settled = panel->geometry();
        // Gives a late layout pass time to move the card, which the comparison below would then
        // catch.
        QTest::qWait(50);
        EXPECT_EQ(panel->geometry(), settled);
        click(in<QToolButton>(members, QStringLiteral("closeMembersButton")));
        // The next case looks for a dialog of the same name, so this one has to be gone first or
        // it would be found instead.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog<QWidget>(QStringLiteral("membersDialog")); }, 5000));
    }
}

// The group dialog left open follows its window: smaller, it stays inside it;
// larger again, it shows the whole group again.
TEST_F(WorkOrdersPageTest, TheGroupDialogFollowsItsWindowWhileOpen)
{
    const QString roleId = makeRole(QStringLiteral("Soldador"), QString());
    const QString id = makeOrder(QStringLiteral("49201"));
    for (int i = 0; i < 4; ++i)
        addMember(id, makeWorker(QStringLiteral("63%1").arg(i), roleId, false,
                                 QStringLiteral("Trabajador Con Un Nombre Bastante Largo Número %1").arg(i)),
                  i == 0);
    WorkOrdersPage *page = open(admin(), QSize(1920, 1080));
    click(in<QPushButton>(cardOf(page, id), QStringLiteral("groupButton")));
    auto *members = qobject_cast<OverlayDialog *>(waitDialog(QStringLiteral("membersDialog")));
    ASSERT_NE(members, nullptr);
    auto *scroll = members->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QWidget *panel = members->panel();
    // A scroll range of 0 is also what a panel without a layout reports, so a height above 100 is
    // asked for as well.
    const auto whole = [&] { return scroll->verticalScrollBar()->maximum() == 0 && panel->height() > 100; };
    ASSERT_TRUE(QTest::qWaitFor(whole, 5000));
    // The height in the large window, kept to check that the card returns to exactly this after
    // being squeezed.
    const int tall = panel->height();
    // At 520 × 300 the margins leave 252 px of height; the second size is the one the dialog was
    // opened at.
    for (const QSize size : {QSize(520, 300), QSize(1920, 1080)}) {
        resizeWindow(size);
        const auto inside = [&] {
            // The dialog must have taken the new window size first; otherwise the old card could
            // be judged against a window it has not followed yet.
            return members->size() == size
                   && QRect(QPoint(0, 0), size).adjusted(24, 24, -24, -24).contains(panel->geometry());
        };
        ASSERT_TRUE(QTest::qWaitFor(inside, 5000)) << panel->height();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole() && panel->height() == tall; }, 5000)) << panel->height();
    click(in<QToolButton>(members, QStringLiteral("closeMembersButton")));
}

TEST_F(WorkOrdersPageTest, AFailedLoadIsShownNotThrown)
{
    makeOrder(QStringLiteral("50001"));
    // With the table out of the way the page's query fails, which gives a real load error without
    // a substitute store.
    sql().execute(QStringLiteral("ALTER TABLE work_orders RENAME TO work_orders_away"));
    WorkOrdersPage *page = open(admin());
    // Only the start is compared, since the rest of the message carries the detail of the error.
    EXPECT_TRUE(page->loadError().startsWith(QStringLiteral("NO SE PUDIERON CARGAR LAS OT: ")));
    EXPECT_TRUE(page->findChild<QLabel *>(QStringLiteral("loadError"))->isVisibleTo(page));
    sql().execute(QStringLiteral("ALTER TABLE work_orders_away RENAME TO work_orders"));
    // The table is back, so the same page must recover: the error text goes away and the order
    // appears, without opening the page again.
    page->reload();
    EXPECT_TRUE(page->loadError().isEmpty());
    EXPECT_EQ(page->orders().size(), 1);
}

// The page's actions keep their whole labels at every width down to the
// narrowest window, whole and inside the page; the card's edit button is
// shorter on a narrow screen.
TEST_F(WorkOrdersPageTest, ActionsKeepTheirWholeLabelsWhereTheyFit)
{
    // Needed for a card to exist, as the edit button belongs to the card and not to the page's
    // header.
    makeOrder(QStringLiteral("51001"));
    WorkOrdersPage *page = open(admin(), QSize(600, 700));
    auto *import = page->findChild<QPushButton *>(QStringLiteral("importPdfButton"));
    auto *add = page->findChild<QPushButton *>(QStringLiteral("addOrderButton"));
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("editButton"))->text(), QStringLiteral("EDITAR"));
    // Starts below the opening width of 600 and then grows, so the labels are checked after
    // shrinking as well as after widening.
    for (const int width : {520, 600, 700, 1200}) {
        resizeWindow(QSize(width, 700));
        SCOPED_TRACE(width);
        EXPECT_EQ(import->text(), QStringLiteral("IMPORTAR OT · PDF"));
        EXPECT_EQ(add->text(), QStringLiteral("AGREGAR OT"));
        // Whole and inside the page.
        EXPECT_LE(add->mapTo(page, QPoint(add->width(), 0)).x(), page->width());
        // A button narrower than its size hint would cut its label, even though text() would still
        // return all of it.
        EXPECT_GE(add->width(), add->sizeHint().width());
    }
}

TEST_F(WorkOrdersPageTest, AdminShellMaintenanceShowsTheWorkOrders)
{
    makeOrder(QStringLiteral("52001"));
    auto *page = new AdminMaintenancePage(admin(), [] {});
    host(page);
    ASSERT_NE(page->workOrdersPage(), nullptr);
    // The embedded page makes its first reading in the background too, so its orders are counted
    // only after the wait.
    ASSERT_TRUE(testSupport::processEventsUntil(
        [page] { return !page->workOrdersPage()->isLoading(); }));
    EXPECT_EQ(page->workOrdersPage()->orders().size(), 1);
}

TEST_F(WorkOrdersPageTest, TheFirstReadingRunsOffTheWindowAndKeepsWhatWasTypedMeanwhile)
{
    makeOrder(QStringLiteral("53001"));
    const QString second = makeOrder(QStringLiteral("53002"));
    // Taken before the page is built, so its first reading cannot get a thread before the test has
    // typed.
    PoolHold hold;
    auto *page = new WorkOrdersPage(admin(), [this] { ++m_changes; });
    host(page);
    actAs(admin());

    // Typed before the orders are read: neither a count nor "no orders" yet.
    ASSERT_TRUE(page->isLoading());
    type(page->findChild<QLineEdit *>(QStringLiteral("searchField")), QStringLiteral("53002"));
    EXPECT_TRUE(page->orders().isEmpty());
    // No empty state may show while loading: the orders are not known yet, so "no orders" would be
    // a false statement.
    EXPECT_EQ(emptyTitle(page), QString());

    hold.release();
    ASSERT_TRUE(testSupport::processEventsUntil([page] { return !page->isLoading(); }));
    EXPECT_EQ(page->orders().size(), 2);
    // The text typed during the wait is applied when the orders arrive: two are read and only
    // 53002 matches.
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("orderCount"))->text(),
              QStringLiteral("1 DE 2 OT"));
    ASSERT_EQ(visibleCards(page).size(), 1);
    EXPECT_EQ(visibleCards(page).first()->property("orderId").toString(), second);
}

TEST_F(WorkOrdersPageTest, AReloadBeforeTheFirstReadingEndsKeepsTheNewerOrders)
{
    makeOrder(QStringLiteral("54001"));
    PoolHold hold;
    auto *page = new WorkOrdersPage(admin(), [this] { ++m_changes; });
    host(page);
    actAs(admin());
    ASSERT_TRUE(page->isLoading());
    // Made after the page opened. It also leaves the super admin signed in, as makeOrder does not
    // restore the user.
    const QString later = makeOrder(QStringLiteral("54002"));
    // Works although the pool is still blocked, so reload() does not wait for a pool thread; it
    // also ends the loading state.
    page->reload();
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->orders().size(), 2);
    // The older reading still runs; when it ends it is dropped.
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = 'x' WHERE id = ?"), {later});
    // The older reading only gets a thread now, after the second order was marked deleted, so it
    // would find 1 order. That the page still holds 2 below shows its result was not taken.
    hold.release();
    // Both steps are needed: this one ends the reading on its thread, and flush() lets the
    // window's thread handle whatever it posted. Without them the check could pass before the old
    // result had a chance to arrive.
    QThreadPool::globalInstance()->waitForDone();
    flush();
    EXPECT_EQ(page->orders().size(), 2);
}

TEST_F(WorkOrdersPageTest, TheFormSavedReloadsTheListAndTellsTheHost)
{
    WorkOrdersPage *page = open(admin());
    click(page->findChild<QPushButton *>(QStringLiteral("addOrderButton")));
    // The form is pushed on the same stack as the list, so it is the top page after the click; the
    // cast gives null if another page was opened.
    auto *form = qobject_cast<WorkOrderFormPage *>(m_stack->top());
    ASSERT_NE(form, nullptr);
    // Typed in lower case; the saved title is expected in upper case with its accent kept.
    type(form->findChild<QLineEdit *>(QStringLiteral("titleField")), QStringLiteral("poda de árboles"));
    click(form->findChild<QPushButton *>(QStringLiteral("saveButton")));
    flush();
    // Saving closes the form and uncovers the same list page, not a new one, so `page` is still
    // valid for the checks below.
    EXPECT_EQ(m_stack->top(), page);
    EXPECT_EQ(page->orders().size(), 1);
    EXPECT_EQ(page->orders().first().title, QStringLiteral("PODA DE ÁRBOLES"));
    // One save must tell the host exactly once, even though the list is reloaded as well.
    EXPECT_EQ(m_changes, 1);
}

} // namespace
