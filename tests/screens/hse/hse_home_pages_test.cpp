/*
 * Checks the HSE overviews for the administrator and the home, the grid of area tiles, and the
 * technician's list of orders for evidence. The tests write records or orders through the
 * fixture's store, build the page for a user, and read what it shows by looking up child widgets
 * by object name. Pages whose geometry matters are sized, shown and flushed before they are read,
 * since card order is taken from positions on screen. Pages already open get new data through
 * rebuild(), and the last test follows a tap from an order card to the page it pushes on the
 * stack.
 */
#include "data/hse/hse_fixture.h"

#include "screens/hse/hse_home_pages.h"
#include "screens/navigation_stack.h"
#include "screens/worker/worker_work_order_page.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

namespace {

// Collects the text of each label with that object name below `root`, which may be a whole page or
// a single card. Comparing the result with a one-element list therefore checks that there is
// exactly one such label as well as what it says.
QStringList texts(QWidget *root, const QString &name)
{
    QStringList found;
    for (QLabel *label : root->findChildren<QLabel *>(name))
        found.append(label->text());
    return found;
}

// The cards of a list in display order (children of a layout come in insertion order).
QList<QWidget *> cardsOf(QWidget *root, const QString &name)
{
    QList<QWidget *> cards = root->findChildren<QWidget *>(name);
    // Positions are mapped to the window because cards may have different parents. They mean
    // something only after layout, so callers that rely on the order show the page and flush
    // first.
    std::sort(cards.begin(), cards.end(), [](QWidget *a, QWidget *b) {
        return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    return cards;
}

} // namespace

class HseHomePagesTest : public HseTest
{
protected:
    // A record of the branch scheduled on day `day` of March, created by `creator`.
    QString addRecord(const QString &creator, const QString &type, const QString &title, int day,
                      const QStringList &assignees = {})
    {
        // The creator stays signed in after the call, so later store calls in a test run under the
        // last creator unless another user is signed in.
        signInUser(creator);
        HseRecordInput input;
        input.branchId = branchId;
        input.recordType = type;
        input.title = title;
        // The day is padded to two digits to keep the timestamp well formed: day 5 gives
        // 2026-03-05T08:00:00.000. Callers must pass a day that March has, 1 to 31.
        input.scheduledAt = QStringLiteral("2026-03-%1T08:00:00.000").arg(day, 2, 10, QLatin1Char('0'));
        input.assigneeIds = assignees;
        return hse().createHseRecord(input);
    }

    // The id must belong to an active user, since the result is dereferenced without a check.
    AppUser userOf(const QString &id) { return *store().auth().getActiveUserById(id); }

    static void flush()
    {
        // Handling one event can post others, such as layout requests after a resize, so the queue
        // is run three times, each for up to 20 ms.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

TEST_F(HseHomePagesTest, NineRecordsAreAllListedForTheAdministratorAndEightOnTheHome)
{
    // The days rise with the number in the title, so CHARLA 1 is the oldest record and the one a
    // limit of eight, newest first, must drop.
    for (int day = 1; day <= 8; ++day)
        addRecord(hseUser, QStringLiteral("TALK"), QStringLiteral("charla %1").arg(day), day);
    // A technician's exam, the newest of all, assigned to two people, one of whom completed it.
    const QString exam = addRecord(hseTech, QStringLiteral("EXAM"), QStringLiteral("examen de alturas"),
                                   20, {hseTech, worker1});
    // One of the two assignees is now done, which is where the 1/2 in the exam's subtitle comes
    // from.
    hse().completeHseAssignment(exam, hseTech);

    AdminHsePage admin(userOf(hseUser));
    admin.resize(1100, 900);
    admin.show();
    flush();
    EXPECT_EQ(admin.records().size(), 9);
    // The newest comes first: the exam of day 20 leads and the talk of day 1 ends the list. Titles
    // typed in lower case are shown in capitals.
    const QList<QWidget *> cards = cardsOf(&admin, QStringLiteral("hseRecordCard"));
    ASSERT_EQ(cards.size(), 9);
    EXPECT_EQ(texts(cards.first(), QStringLiteral("hseRecordTitle")),
              QStringList{QStringLiteral("EXAMEN DE ALTURAS")});
    EXPECT_EQ(texts(cards.first(), QStringLiteral("hseRecordSubtitle")),
              QStringList{QStringLiteral("EXAMEN · BORRADOR\n1/2 COMPLETADO(S)")});
    EXPECT_EQ(texts(cards.last(), QStringLiteral("hseRecordTitle")), QStringList{QStringLiteral("CHARLA 1")});
    // A record without assignees still has its count line, as 0/0.
    EXPECT_EQ(texts(cards.last(), QStringLiteral("hseRecordSubtitle")),
              QStringList{QStringLiteral("CHARLA · BORRADOR\n0/0 COMPLETADO(S)")});
    EXPECT_TRUE(admin.findChildren<QWidget *>(QStringLiteral("hseRecordsEmpty")).isEmpty());

    HseHomePage home(userOf(hseUser));
    home.resize(800, 900);
    home.show();
    flush();
    EXPECT_EQ(texts(&home, QStringLiteral("hseHomeHeading")), QStringList{QStringLiteral("GESTIÓN HSE")});
    // The count covers all nine records, although the list below it stops at eight.
    EXPECT_EQ(texts(&home, QStringLiteral("hseRecordCount")),
              QStringList{QStringLiteral("9 REGISTROS HSE")});
    const QList<QWidget *> shown = cardsOf(&home, QStringLiteral("hseRecordCard"));
    ASSERT_EQ(shown.size(), 8);
    // On the home the subtitle has the kind and status but no completion line, unlike the
    // administrator's card for the same exam.
    EXPECT_EQ(texts(shown.first(), QStringLiteral("hseRecordSubtitle")),
              QStringList{QStringLiteral("EXAMEN · BORRADOR")});
    // The oldest talk is the one left out.
    EXPECT_EQ(texts(shown.last(), QStringLiteral("hseRecordTitle")), QStringList{QStringLiteral("CHARLA 2")});

    // A new record shows at the next rebuild, which the shell makes at every change.
    addRecord(hseUser, QStringLiteral("FORMAT"), QStringLiteral("formato nuevo"), 25);
    // Both pages are already open, so they are rebuilt by hand here, and then flushed to settle
    // the new cards.
    home.rebuild();
    admin.rebuild();
    flush();
    EXPECT_EQ(texts(&home, QStringLiteral("hseRecordCount")),
              QStringList{QStringLiteral("10 REGISTROS HSE")});
    // The tenth record raises the count but not the number of cards on the home, while the
    // administrator's page grows to ten.
    EXPECT_EQ(cardsOf(&home, QStringLiteral("hseRecordCard")).size(), 8);
    EXPECT_EQ(cardsOf(&admin, QStringLiteral("hseRecordCard")).size(), 10);
}

// Every kind of record the HSE destinations create reads in Spanish on the overview.
TEST_F(HseHomePagesTest, RecordKindsReadInSpanish)
{
    // The days 1, 2 and 3 fix the order of the cards, which is the reverse of creation: the order
    // record of day 3 is expected first.
    addRecord(hseUser, QStringLiteral("EQUIPMENT_REPORT"), QStringLiteral("taladro"), 1);
    addRecord(hseUser, QStringLiteral("INFORMATION_REQUEST"), QStringLiteral("consulta"), 2);
    addRecord(hseUser, QStringLiteral("WORK_ORDER_HSE"), QStringLiteral("ot"), 3);
    AdminHsePage admin(userOf(hseUser));
    admin.resize(1100, 900);
    admin.show();
    flush();
    QStringList kinds;
    // Keeps the first line of the subtitle, dropping the completion count. For a card without a
    // subtitle, value(0) gives an empty string, so the comparison fails instead of reading out of
    // range.
    for (QWidget *card : cardsOf(&admin, QStringLiteral("hseRecordCard")))
        kinds << texts(card, QStringLiteral("hseRecordSubtitle")).value(0).section(QLatin1Char('\n'), 0, 0);
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("HSE DE OT · BORRADOR"),
                                  QStringLiteral("SOLICITUD DE INFORMACIÓN · BORRADOR"),
                                  QStringLiteral("REPORTE DE EQUIPO · BORRADOR")}));
}

TEST_F(HseHomePagesTest, WithoutRecordsTheOverviewsSayItAndCountNothing)
{
    // Records of another branch do not count.
    signInSuperAdmin();
    HseRecordInput input;
    // The record goes to the other branch while the pages are built for hseUser, so a page that
    // ignored the branch would show one card and count one.
    input.branchId = otherBranchId;
    input.recordType = QStringLiteral("TALK");
    input.title = QStringLiteral("ajena");
    hse().createHseRecord(input);

    AdminHsePage admin(userOf(hseUser));
    admin.show();
    flush();
    EXPECT_TRUE(cardsOf(&admin, QStringLiteral("hseRecordCard")).isEmpty());
    QWidget *empty = admin.findChild<QWidget *>(QStringLiteral("hseRecordsEmpty"));
    // This has to stop the test, because the labels are looked up through the pointer next.
    ASSERT_NE(empty, nullptr);
    const QStringList emptyTexts = [&] {
        QStringList all;
        for (QLabel *label : empty->findChildren<QLabel *>())
            all.append(label->text());
        return all;
    }();
    EXPECT_TRUE(emptyTexts.contains(QStringLiteral("SIN REGISTROS HSE")));
    EXPECT_TRUE(emptyTexts.contains(
        QStringLiteral("LOS REGISTROS CREADOS POR COORDINACIÓN Y TÉCNICOS HSE APARECERÁN AQUÍ.")));
    // The tiles are there whatever the records.
    EXPECT_EQ(admin.grid()->tiles().size(), 8);

    // The home is read straight after construction, without show() or flush(), so its labels must
    // exist once the constructor returns.
    HseHomePage home(userOf(hseUser));
    EXPECT_EQ(texts(&home, QStringLiteral("hseRecordCount")),
              QStringList{QStringLiteral("0 REGISTROS HSE")});
    EXPECT_TRUE(home.findChildren<QWidget *>(QStringLiteral("hseRecordCard")).isEmpty());
}

// Needs no store, hence a plain TEST. The cases sit on both sides of the two breakpoints: 980 px
// is the first width with four columns and 620 px the first with two.
TEST(HseAreaGrid, ColumnsFollowTheWidthWithFixedTilesAndGaps)
{
    struct Case
    {
        int width;
        int columns;
        int height;
    };
    // 8 tiles: 2, 4 or 8 rows of 125 px with 12 px between them.
    for (const Case &c : {Case{1400, 4, 262}, Case{980, 4, 262}, Case{979, 2, 536}, Case{620, 2, 536},
                          Case{619, 1, 1084}, Case{300, 1, 1084}}) {
        HseAreaGrid grid;
        // The height of 100 matches no case, so the expected height has to come from the grid
        // itself.
        grid.resize(c.width, 100);
        grid.show();
        EXPECT_EQ(grid.columnCount(), c.columns) << c.width;
        EXPECT_EQ(grid.height(), c.height) << c.width;
        const QList<QWidget *> tiles = grid.tiles();
        ASSERT_EQ(tiles.size(), 8);
        // The division drops the remainder: at 979 px two columns give (979 - 12) / 2 = 483, which
        // leaves one pixel free at the right edge.
        const int tileWidth = (c.width - (c.columns - 1) * HseAreaGrid::kSpacing) / c.columns;
        for (int i = 0; i < tiles.size(); ++i) {
            // Tiles fill row by row. At 1400 px a tile is 341 px wide, so tile 5 stands in column
            // 1 of row 1, at x = 353 and y = 137.
            EXPECT_EQ(tiles[i]->geometry(),
                      QRect((i % c.columns) * (tileWidth + 12), (i / c.columns) * (125 + 12), tileWidth, 125))
                << c.width << " tile " << i;
        }
    }
    // The order of the labels is checked too, as tiles() is compared with the list position by
    // position.
    HseAreaGrid grid;
    QStringList labels;
    for (QWidget *tile : grid.tiles())
        labels.append(tile->property("areaLabel").toString());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("CHARLAS"), QStringLiteral("PREOPERACIONALES"),
                                   QStringLiteral("CAPACITACIONES"), QStringLiteral("EXÁMENES"),
                                   QStringLiteral("ATS"), QStringLiteral("PERMISOS DE TRABAJO"),
                                   QStringLiteral("EVIDENCIAS HSE"), QStringLiteral("INSPECCIONES")}));
}

TEST_F(HseHomePagesTest, TheAdministratorGridTakesItsColumnsFromThePageWidth)
{
    // One page is resized twice, so the grid must change its columns while shown. The page widths
    // lie well away from 980 and 620 px, so a modest margin around the grid would not alter the
    // outcome.
    AdminHsePage admin(userOf(hseUser));
    admin.resize(1400, 900);
    admin.show();
    flush();
    EXPECT_EQ(admin.grid()->columnCount(), 4);
    admin.resize(800, 900);
    flush();
    EXPECT_EQ(admin.grid()->columnCount(), 2);
    admin.resize(500, 900);
    flush();
    EXPECT_EQ(admin.grid()->columnCount(), 1);
}

TEST_F(HseHomePagesTest, ATechnicianWithoutOrdersIsToldSo)
{
    // The technician is given no order here, and the page is read without being shown, so the
    // message must be there after construction.
    HseOtEvidencePage page(userOf(hseTech));
    EXPECT_TRUE(page.orders().isEmpty());
    EXPECT_EQ(texts(&page, QStringLiteral("evidenceOrdersEmptyText")),
              QStringList{QStringLiteral("NO TIENES OT HABILITADAS PARA CARGAR EVIDENCIAS.")});
}

TEST_F(HseHomePagesTest, TheTechniciansOrdersOpenTheirPageOnATap)
{
    // A programmed order the technician stands in today's published programme for.
    const QString programmed = makeOrder(QStringLiteral("7788"));
    // The status, the membership and the entry in today's programme are all set before the page is
    // built, because nothing rebuilds it afterwards.
    setStatus(programmed, QStringLiteral("PROGRAMMED"));
    addMember(programmed, hseTech, false);
    programEntry(program(today()), programmed, hseTech);

    NavigationStack stack;
    auto *page = new HseOtEvidencePage(userOf(hseTech));
    stack.push(page);
    stack.resize(900, 700);
    stack.show();
    flush();
    ASSERT_EQ(page->orders().size(), 1);
    QWidget *card = page->orderCard(programmed);
    // The card is read and clicked below, so a missing one must end the test here.
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(texts(card, QStringLiteral("evidenceOrderNumber")), QStringList{QStringLiteral("OT 7788")});
    EXPECT_EQ(texts(card, QStringLiteral("evidenceOrderSubtitle")),
              QStringList{QStringLiteral("CAMBIO\nSIN UBICACIÓN · PROGRAMADA")});
    EXPECT_TRUE(page->findChildren<QWidget *>(QStringLiteral("evidenceOrdersEmpty")).isEmpty());

    // A real mouse press and release is sent near the card's top left corner, so the test covers
    // the card's own event handling and not just a slot.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    flush();
    // Depth 2 is the list page plus the one the tap opened.
    ASSERT_EQ(stack.depth(), 2);
    // The cast gives null if some other kind of page is on top, which the next check turns into a
    // failure. The order id then shows that the page belongs to the tapped card.
    auto *opened = qobject_cast<WorkerWorkOrderPage *>(stack.top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->view().order.id, programmed);
}
