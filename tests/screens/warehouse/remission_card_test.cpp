/*
 * Exercises a WarehouseRemissionCard through its widgets against a seeded store: what it offers
 * for each status and right, how it lays itself out, and what its dispatch, photo, total return
 * and equipment flows write. A test seeds a request and its lines, calls show() to build the card
 * from the stored rows, acts on it by key, click or direct call, then checks both the card's
 * message and the rows read back. Rows must be seeded before show(), which reads them once; a
 * later change made straight in the store reaches the card through reloadCard(). The helpers share
 * one card, m_card, which each show() replaces.
 */
#include "remission_fixture.h"

#include "screens/warehouse/equipment_assignment_dialog.h"
#include "screens/warehouse/warehouse_remission_card.h"
#include "widgets/list_table.h"
#include "widgets/wrapped_check_box.h"

#include <QLabel>
#include <QSignalSpy>

#include <algorithm>

namespace {

// Both flags set, so that status and lines alone decide what is offered; RemissionCardRights{} is
// used where no action may appear.
const RemissionCardRights kBoth{true, true};

// Adds a keeper, two stocked supplies and one owned card to the base fixture.
class RemissionCardTest : public RemissionTest
{
protected:
    void SetUp() override
    {
        RemissionTest::SetUp();
        // The keeper holds both create permissions, and show() makes this user current. The card's
        // own rights are a separate argument of show(), so a test can withhold them without
        // changing the user.
        m_keeper = person(QStringLiteral("keeper"), QStringLiteral("ALMACEN"),
                           {QStringLiteral("ALMACEN.DESPACHOS.CREATE"),
                            QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE")});
        // A stock of 100 covers every total typed for these supplies; the test of a store refusal
        // lowers the cable's stock to 1 itself.
        m_cable = catalogItem(QStringLiteral("SUPPLY"), QStringLiteral("CABLE"), 100, QStringLiteral("C-1"));
        m_tape = catalogItem(QStringLiteral("SUPPLY"), QStringLiteral("CINTA"), 100, QStringLiteral("T-1"));
    }

    void TearDown() override
    {
        // The card goes before the base fixture is torn down under it. Deleting null does nothing,
        // which covers a test that has already deleted the card and cleared the pointer.
        delete m_card;
        RemissionTest::TearDown();
    }

    // The card of a request as the page would build it, shown in a window.
    WarehouseRemissionCard *show(const QString &requestId, RemissionCardRights rights = kBoth,
                                 int number = 1)
    {
        // One card lives at a time, so a pointer kept from an earlier show(), to the card or to
        // one of its inputs, dangles after this line. Tests that show several requests must take
        // the returned pointer again.
        delete m_card;
        // The request and its lines are read from the store here, so whatever is seeded after this
        // call is unknown to the card until reloadCard().
        m_card = new WarehouseRemissionCard(requestOf(requestId), linesOf(requestId), number, rights);
        m_card->resize(1100, 900);
        m_card->show();
        store().setCurrentUser(m_keeper);
        // The wait below also accepts a folded card, whose body is not built until it is opened;
        // without that half a CLOSED request would wait in vain.
        flush();
        // An open card draws its body once it has been painted.
        EXPECT_TRUE(waitUntil([this] { return m_card->isBodyBuilt() || !m_card->isExpanded(); }));
        return m_card;
    }

    // What the page does at a reload: the request and lines as stored now.
    void reloadCard()
    {
        // Number and rights are handed back unchanged, so the stored data is all that can differ.
        // The card object stays the same, which lets tests check that its inputs survive a reload.
        m_card->refresh(requestOf(m_card->requestId()), linesOf(m_card->requestId()),
                        m_card->number(), m_card->rights());
    }

    // A missing widget and a hidden one both count as not shown. With several widgets of the same
    // name, as with one input per line, a single match is looked at.
    static bool shown(WarehouseRemissionCard *card, const QString &name)
    {
        auto *widget = card->findChild<QWidget *>(name);
        // isVisibleTo() asks whether the widget would show if the card did, so the answer does not
        // depend on the window being on screen.
        return widget && widget->isVisibleTo(card);
    }

    static QString labelText(WarehouseRemissionCard *card, const QString &name)
    {
        auto *label = card->findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    // Sends real key events instead of calling setText(), because QLineEdit emits textEdited for a
    // person's edits and not for text set by code.
    void type(QLineEdit *input, const QString &text)
    {
        input->setFocus();
        // The old text is selected and erased first, so the new text replaces it. For an empty
        // text keyClicks() sends nothing, and the Backspace alone leaves the input empty.
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClicks(input, text);
    }

    // Picks a photo through the card's button and waits for it to be ready.
    void pickPhoto()
    {
        // The next pick takes its file from this list; with nothing queued a pick counts as
        // cancelled. At 2400 px the image is wider than the 1800 px the card keeps, so picking it
        // also exercises the scaling.
        m_files->files.append(photoFile(QStringLiteral("entrega.png"), QSize(2400, 1200)));
        QTest::mouseClick(m_card->findChild<QPushButton *>(QStringLiteral("deliveryPhotoButton")),
                          Qt::LeftButton);
        // The photo is prepared after the click returns, hence the wait. A failed ASSERT leaves
        // this helper and not the calling test, which then goes on without a photo.
        ASSERT_TRUE(waitUntil([this] { return !m_card->pickedPhoto().isEmpty(); }));
    }

    AppUser m_keeper;
    // Catalog ids of the two supplies, made anew for each test in SetUp().
    QString m_cable, m_tape;
    // Owned here and deleted by show() and TearDown(); code that deletes it elsewhere must set it
    // to null, or it would be deleted twice.
    WarehouseRemissionCard *m_card = nullptr;
};

// --- What the card offers by status ---

struct StatusCase
{
    const char *status;
    // The state right after show(), before the test opens the card itself.
    bool expanded;
    // One flag for three widgets, the dispatch button, the photo button and the quantity input,
    // which must appear and vanish together.
    bool dispatch;
    bool returns;
    bool totalReturn;
    const char *chip; // state chip of the action row, empty for none
    const char *label;
};

// Each status gets the same line, 3 requested and 1 dispatched, so 2 are left to send and 1 could
// come back. With full rights as well, any difference between the cases comes from the status.
TEST_F(RemissionCardTest, OffersTheActionsOfEachStatus)
{
    const StatusCase cases[] = {
        {"DRAFT", true, false, true, false, "", "BORRADOR"},
        {"REQUESTED", true, true, true, false, "", "SOLICITADO"},
        {"IN_REVIEW", true, true, true, false, "", "EN REVISIÓN"},
        {"PARTIAL", true, true, true, false, "", "DESPACHO PARCIAL"},
        {"COMPLETED", true, false, true, false, "ENTREGADO · ESPERANDO FIRMA DEL SOLICITANTE",
         "ENTREGADO"},
        {"CLOSED", false, false, true, false, "PEDIDO CERRADO", "CERRADO"},
        {"CANCELLED", false, false, true, false, "", "CANCELADO"},
        {"RETURN_DELETE_PENDING", false, false, false, true, "DEVOLUCIÓN TOTAL SOLICITADA",
         "DEVOLUCIÓN TOTAL PENDIENTE"},
    };
    for (const StatusCase &c : cases) {
        // Names the status in a failure message, which the line number inside a loop would not
        // tell.
        SCOPED_TRACE(c.status);
        const QString request = remission(QString::fromLatin1(c.status));
        remissionLine(request, m_cable, QStringLiteral("CABLE"), 3, 1);
        WarehouseRemissionCard *card = show(request);
        // Checked before the next line opens the card, which would hide the starting state.
        EXPECT_EQ(card->isExpanded(), c.expanded);
        // A folded card has not drawn its body, so its controls could not be looked up; for a card
        // that is already open this changes nothing.
        card->setExpanded(true);
        // Labels and chips hold accents and a middle dot, so they are decoded as UTF-8; the status
        // codes are plain ASCII and Latin-1 is enough for them.
        EXPECT_EQ(labelText(card, QStringLiteral("remissionStatus")), QString::fromUtf8(c.label));
        EXPECT_EQ(shown(card, QStringLiteral("dispatchButton")), c.dispatch);
        EXPECT_EQ(shown(card, QStringLiteral("deliveryPhotoButton")), c.dispatch);
        EXPECT_EQ(shown(card, QStringLiteral("deliveredInput")), c.dispatch);
        EXPECT_EQ(shown(card, QStringLiteral("receiveReturnButton")), c.returns);
        EXPECT_EQ(shown(card, QStringLiteral("confirmTotalReturnButton")), c.totalReturn);
        const QString chip = QString::fromUtf8(c.chip);
        // An empty expected chip means the chip must not appear at all, not that it appears
        // without text.
        EXPECT_EQ(shown(card, QStringLiteral("remissionStateChip")), !chip.isEmpty());
        if (!chip.isEmpty())
            EXPECT_EQ(labelText(card, QStringLiteral("remissionStateChip")), chip);
    }
}

// Four requests, each losing controls for another reason: the kind of line, nothing left to send,
// no rights, and the status.
TEST_F(RemissionCardTest, RightsAndLinesDecideTheControls)
{
    // A request by equipment type never shows the dispatch controls.
    const QString byType = remission(QStringLiteral("REQUESTED"));
    // The empty catalog id makes the line ask for a type of equipment and not for one item. Units
    // are assigned to such a line, so there is no total to type and no dispatch to sign.
    remissionLine(byType, QString(), QStringLiteral("TALADRO"), 2, 0, 0, QStringLiteral("EQUIPMENT_TYPE"));
    WarehouseRemissionCard *card = show(byType);
    EXPECT_FALSE(shown(card, QStringLiteral("dispatchButton")));
    EXPECT_FALSE(shown(card, QStringLiteral("deliveryPhotoButton")));
    EXPECT_TRUE(shown(card, QStringLiteral("assignUnitsButton")));
    EXPECT_TRUE(shown(card, QStringLiteral("equipmentFootnote")));

    // All dispatched: no dispatch controls, the return is offered.
    const QString done = remission(QStringLiteral("PARTIAL"));
    // 3 requested, 3 dispatched, 1 returned: nothing is left to send, while 2 are still out and
    // can come back. PARTIAL itself allows dispatch, so it is the line that removes the controls.
    remissionLine(done, m_cable, QStringLiteral("CABLE"), 3, 3, 1);
    card = show(done);
    EXPECT_FALSE(shown(card, QStringLiteral("dispatchButton")));
    EXPECT_TRUE(shown(card, QStringLiteral("receiveReturnButton")));

    // An administrator: no action at all.
    const QString open = remission(QStringLiteral("REQUESTED"));
    // A half-dispatched supply and an equipment line without units both leave work open, so the
    // missing buttons can be put down to the empty rights.
    remissionLine(open, m_cable, QStringLiteral("CABLE"), 3, 1);
    remissionLine(open, QString(), QStringLiteral("MOTOBOMBA"), 1, 0, 0, QStringLiteral("EQUIPMENT_TYPE"));
    card = show(open, RemissionCardRights{});
    for (const char *name : {"dispatchButton", "receiveReturnButton", "confirmTotalReturnButton",
                             "assignUnitsButton", "deliveryPhotoButton"})
        EXPECT_FALSE(shown(card, QString::fromLatin1(name))) << name;

    // Equipment lines of a completed request take no more units.
    const QString completed = remission(QStringLiteral("COMPLETED"));
    // The line wants one unit and has none, so a place is still open; the status alone takes the
    // button away, since the REQUESTED request above does show it.
    remissionLine(completed, QString(), QStringLiteral("TALADRO"), 1, 0, 0, QStringLiteral("EQUIPMENT_TYPE"));
    card = show(completed);
    EXPECT_FALSE(shown(card, QStringLiteral("assignUnitsButton")));
}

// Uses the lineName labels as the sign that the body exists: none while the card is folded, one
// per line once it is open.
TEST_F(RemissionCardTest, AFoldedCardDrawsItsBodyWhenFirstOpened)
{
    const QString request = remission(QStringLiteral("CLOSED"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3, 3);
    // CLOSED starts folded, so show() returns here without a body having been built.
    WarehouseRemissionCard *card = show(request);
    EXPECT_TRUE(card->findChildren<QLabel *>(QStringLiteral("lineName")).isEmpty());
    // Refreshes of a folded card draw nothing either.
    touchRequest(request, QStringLiteral("notes"), QStringLiteral("NUEVA"));
    // The folded card must still take in the new data: the note changed here is the one expected
    // once the card is opened.
    reloadCard();
    EXPECT_TRUE(card->findChildren<QLabel *>(QStringLiteral("lineName")).isEmpty());
    QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("remissionHeader")), Qt::LeftButton);
    EXPECT_TRUE(card->isExpanded());
    // Exactly one label for the one line: the refresh received while folded must not lead to the
    // line being drawn twice.
    EXPECT_EQ(card->findChildren<QLabel *>(QStringLiteral("lineName")).size(), 1);
    EXPECT_EQ(labelText(card, QStringLiteral("observationText")), QStringLiteral("NUEVA"));
    // Closed: the line shows its stored total, no input.
    EXPECT_EQ(card->deliveredInput(line), nullptr);
    // A draft that is sent gets its inputs at the next refresh.
    const QString draft = remission(QStringLiteral("DRAFT"));
    const QString draftLine = remissionLine(draft, m_cable, QStringLiteral("CABLE"), 2);
    card = show(draft);
    // A draft starts open and draws its line, but its status does not allow dispatch, so the line
    // has no input.
    EXPECT_EQ(card->deliveredInput(draftLine), nullptr);
    touchRequest(draft, QStringLiteral("status"), QStringLiteral("REQUESTED"));
    reloadCard();
    // An ASSERT, because the next line dereferences the input. It starts at "0", the line's stored
    // total, since nothing has been dispatched.
    ASSERT_NE(card->deliveredInput(draftLine), nullptr);
    EXPECT_EQ(card->deliveredInput(draftLine)->text(), QStringLiteral("0"));
    EXPECT_TRUE(shown(card, QStringLiteral("deliveredInput")));
}

TEST_F(RemissionCardTest, ShowsTheHeaderDataOfTheRequest)
{
    SeededRequest seed;
    // Half an hour before midnight in UTC: in a zone one hour ahead this is already 00:30 on 8
    // March. The header must show the stored day, 07/03/2025, and take the time from requestTime,
    // not from this timestamp.
    seed.requestDate = QStringLiteral("2025-03-07T23:30:00Z");
    seed.requestTime = QStringLiteral("07:45");
    seed.notes = QStringLiteral("URGENTE");
    const QString request = remission(seed);
    // One line with a catalog item and a fractional quantity, and one without an item, which has
    // no code to show and gets a dash.
    remissionLine(request, m_cable, QStringLiteral("CABLE"), 2.5);
    remissionLine(request, QString(), QStringLiteral("ARANDELA"), 3);
    // The number differs from the default of 1, so the header text proves that the number passed
    // in is used.
    WarehouseRemissionCard *card = show(request, kBoth, 7);
    EXPECT_TRUE(card->findChild<QToolButton *>(QStringLiteral("remissionHeader"))
                    ->text()
                    .startsWith(QStringLiteral("REMISIÓN 7")));
    // The seed sets no work order and no activity, so both fields must show their fallback text
    // and not stay blank.
    EXPECT_EQ(card->findChild<RemissionInfo *>(QStringLiteral("infoWorkOrder"))->value(),
              QStringLiteral("SIN OT"));
    EXPECT_EQ(card->findChild<RemissionInfo *>(QStringLiteral("infoDate"))->value(),
              QStringLiteral("07/03/2025"));
    EXPECT_EQ(card->findChild<RemissionInfo *>(QStringLiteral("infoTime"))->value(),
              QStringLiteral("07:45"));
    EXPECT_EQ(card->findChild<RemissionInfo *>(QStringLiteral("infoActivity"))->value(),
              QStringLiteral("SIN ACTIVIDAD"));
    EXPECT_EQ(labelText(card, QStringLiteral("observationText")), QStringLiteral("URGENTE"));
    EXPECT_EQ(labelText(card, QStringLiteral("requesterLine")),
              QStringLiteral("SOLICITANTE: USUARIO REQUESTER"));
    // Nothing has been dispatched yet, so there is no dispatcher to name.
    EXPECT_FALSE(shown(card, QStringLiteral("dispatcherLine")));
    QStringList requested, codes, maxima;
    for (QLabel *label : card->findChildren<QLabel *>(QStringLiteral("lineRequested")))
        requested.append(label->text());
    for (QLabel *label : card->findChildren<QLabel *>(QStringLiteral("lineCode")))
        codes.append(label->text());
    for (QLabel *label : card->findChildren<QLabel *>(QStringLiteral("lineMaximum")))
        maxima.append(label->text());
    // Sorted so that the comparison does not depend on the order in which the labels were created.
    // Each maximum equals the requested quantity: 2.5 and 3.
    requested.sort();
    codes.sort();
    maxima.sort();
    EXPECT_EQ(requested, (QStringList{QStringLiteral("2.5"), QStringLiteral("3")}));
    EXPECT_EQ(codes, (QStringList{QStringLiteral("C-1"), QStringLiteral("—")}));
    EXPECT_EQ(maxima, (QStringList{QStringLiteral("MÁX. 2.5"), QStringLiteral("MÁX. 3")}));
}

// The order, date and time read on one line each and the activity takes the
// rest of the row, wrapping only where that rest is too narrow; below its
// floor it goes under them at the row's width. Never a narrow column of
// lines beside an empty card.
TEST_F(RemissionCardTest, TheActivityTakesTheWidthTheShortValuesLeave)
{
    SeededRequest seed;
    seed.requestTime = QStringLiteral("07:45");
    // Long enough to need wrapping in a narrow row, yet expected to fit on one line from 1366 px
    // up.
    seed.activityName = QStringLiteral("CAMBIO DE CRUCETA Y AISLADORES EN CIRCUITO RURAL CON PODA DE ÁRBOLES "
                                       "Y SEÑALIZACIÓN DE LA VÍA");
    const QString request = remission(seed);
    remissionLine(request, m_cable, QStringLiteral("CABLE"), 2);
    WarehouseRemissionCard *card = show(request);
    auto *row = card->findChild<RemissionInfoRow *>();
    ASSERT_NE(row, nullptr);
    auto *activity = card->findChild<RemissionInfo *>(QStringLiteral("infoActivity"));
    ASSERT_NE(activity, nullptr);
    const QList<RemissionInfo *> shortValues = {card->findChild<RemissionInfo *>(QStringLiteral("infoWorkOrder")),
                                                card->findChild<RemissionInfo *>(QStringLiteral("infoDate")),
                                                card->findChild<RemissionInfo *>(QStringLiteral("infoTime"))};
    // Counts the lines a label takes from its height: 34 px with a line spacing of 17 gives 2.
    // Rounding absorbs the pixel or so by which the height may differ from a whole number of
    // lines.
    const auto lines = [](RemissionInfo *info) {
        auto *text = info->findChild<QLabel *>(QStringLiteral("remissionInfoText"));
        return qRound(double(text->height()) / text->fontMetrics().lineSpacing());
    };
    for (const int width : {520, 700, 960, 1366, 1920}) {
        card->resize(width, 900);
        // The new layout arrives after resize() returns, so measuring at once could read the old
        // geometry. The row is 32 px narrower than the card's contents: contents of 700 give a row
        // of 668.
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->width() == card->contentsRect().width() - 32; }))
            << width << ": " << row->width();
        flush();
        int shortWidth = 0;
        for (RemissionInfo *info : shortValues) {
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(lines(info), 1) << width << " " << info->text().toStdString();
            EXPECT_LE(info->geometry().right(), row->width()) << width;
            // Adds one gap per value, so the sum is all the space used up before the activity
            // begins: three values and three gaps.
            shortWidth += info->width() + RemissionInfoRow::kSpacing;
        }
        auto *text = activity->findChild<QLabel *>(QStringLiteral("remissionInfoText"));
        // Whole, however many lines it wraps to.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << width;
        if (row->isStacked()) {
            // Stacking is right only when the rest of the row is under the floor. If the short
            // values and gaps take 300 of a 520 px row, 220 are left, and the activity may go
            // below only if the floor is more than 220.
            EXPECT_LT(row->width(), shortWidth + RemissionInfoRow::kFreeTextFloor) << width;
            EXPECT_EQ(activity->width(), row->width()) << width;
        } else {
            // Beside the short values the activity must fill all the space they leave, and that
            // space must reach the floor; otherwise it should have been stacked.
            EXPECT_GE(activity->width(), row->width() - shortWidth) << width;
            EXPECT_GE(activity->width(), RemissionInfoRow::kFreeTextFloor) << width;
        }
        if (width >= 1366)
            EXPECT_EQ(lines(activity), 1) << width;
    }
}

// --- Texts ---

TEST(RemissionTexts, EditedQuantitiesAndChipColours)
{
    // What a person edits never holds a rounded total.
    EXPECT_EQ(remissionText::editableQuantityText(3), QStringLiteral("3"));
    // Decimals that the total really has are kept as they are: 2.125 must not become 2.13, or
    // reading the text back would give another total than the stored one.
    EXPECT_EQ(remissionText::editableQuantityText(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(remissionText::editableQuantityText(2.125), QStringLiteral("2.125"));
    EXPECT_EQ(remissionText::editableQuantityText(0.333), QStringLiteral("0.333"));
    EXPECT_EQ(remissionText::editableQuantityText(0.125), QStringLiteral("0.125"));
    // A total finer than the store keeps shows at the store's precision,
    // never as a tail of digits.
    EXPECT_EQ(remissionText::editableQuantityText(1.0 / 3), QStringLiteral("0.3333"));
    // Added up in doubles, this falls just short of 1. At four decimals it becomes 1.0000, and the
    // trailing zeros are dropped.
    EXPECT_EQ(remissionText::editableQuantityText(0.7 + 0.1 + 0.1 + 0.1), QStringLiteral("1"));
    EXPECT_EQ(remissionText::statusColor(QStringLiteral("PARTIAL")), QColor(0xFF, 0xF2, 0xD7));
    EXPECT_EQ(remissionText::statusColor(QStringLiteral("REQUESTED")), QColor(0xF0, 0xEE, 0xFC));
}

// --- Dispatch ---

struct PredicateCase
{
    // What is typed into the input, as the new total of the line and not as an amount to add.
    const char *typed;
    // True when the text is a number no lower than what is already dispatched and no higher than
    // what was requested.
    bool valid;
    // True when the text is a number that differs from the stored total; independent of valid,
    // since 3.5 is a change that cannot be accepted.
    bool changed;
};

// The line asks for 3 and has 1 dispatched, so totals from 1 to 3 are valid. A total of 0.5 would
// take back part of what has left and 3.5 exceeds the request; both are changes, but not valid
// ones.
TEST_F(RemissionCardTest, TypedTotalsDriveTheDispatchChecks)
{
    const QString request = remission(QStringLiteral("PARTIAL"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3, 1);
    WarehouseRemissionCard *card = show(request);
    QLineEdit *input = card->deliveredInput(line);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->text(), QStringLiteral("1"));
    // Comma and point are both decimal signs, and spaces around the number are ignored. 1.00000001
    // is close enough to the stored 1 to be no change. INF and NAN must be refused although number
    // parsers may read them as doubles.
    const PredicateCase cases[] = {
        {"2,5", true, true},       {"2.5", true, true},          {"3", true, true},
        {"1", true, false},        {"1.00000001", true, false},  {"", false, false},
        {"ABC", false, false},     {"INF", false, false},        {"NAN", false, false},
        {"0.5", false, true},      {"3.5", false, true},         {" 2 ", true, true},
    };
    for (const PredicateCase &c : cases) {
        SCOPED_TRACE(c.typed);
        // All cases run on the same card and input, so each one also starts from the text the case
        // before it left behind.
        type(input, QString::fromLatin1(c.typed));
        EXPECT_EQ(card->quantitiesValid(), c.valid);
        EXPECT_EQ(card->hasQuantityChange(), c.changed);
        // No photo yet: never ready, and the hint says what is missing.
        EXPECT_FALSE(card->findChild<QPushButton *>(QStringLiteral("dispatchButton"))->isEnabled());
        EXPECT_TRUE(shown(card, QStringLiteral("dispatchHint")));
    }
    EXPECT_EQ(card->deliveredInput(line), input) << "a keystroke never recreates the input";
}

TEST_F(RemissionCardTest, UntouchedInputsNeverHoldARoundedTotal)
{
    const QString request = remission(QStringLiteral("PARTIAL"));
    // Shown as 0.33, this total would read back as lower than the 0.333 already dispatched, and a
    // line nobody touched would block the whole dispatch.
    const QString third = remissionLine(request, m_cable, QStringLiteral("CABLE"), 1, 0.333);
    // A maximum shown as 0.13 would mislead: typing it would exceed the 0.125 that was requested.
    const QString eighth = remissionLine(request, m_tape, QStringLiteral("CINTA"), 0.125);
    // With a stored photo in place, readiness rests on the quantities alone.
    sql().execute(QStringLiteral("UPDATE warehouse_requests SET delivery_evidence_path = ? WHERE id = ?"),
                  {archivedPhoto(), request});
    WarehouseRemissionCard *card = show(request);
    EXPECT_EQ(card->deliveredInput(third)->text(), QStringLiteral("0.333"));
    QStringList maxima;
    for (QLabel *label : card->findChildren<QLabel *>(QStringLiteral("lineMaximum")))
        maxima.append(label->text());
    EXPECT_TRUE(maxima.contains(QStringLiteral("MÁX. 0.125")));
    // Copying the maximum shown is accepted; the untouched line stays valid.
    type(card->deliveredInput(eighth), QStringLiteral("0.125"));
    EXPECT_TRUE(card->quantitiesValid());
    // Ready needs valid totals, at least one change and a photo; here the change comes from the
    // second line, while the first stays as stored.
    EXPECT_TRUE(card->dispatchReady());
}

// Follows a dispatch from typed total to stored row, then a second one on the same card, to show
// what is carried over and what starts afresh.
TEST_F(RemissionCardTest, DispatchRecordsTotalsSignatureAndPhoto)
{
    const QString request = remission(QStringLiteral("REQUESTED"));
    const QString cable = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3);
    const QString tape = remissionLine(request, m_tape, QStringLiteral("CINTA"), 2);
    WarehouseRemissionCard *card = show(request);
    // Set up before the first action, so the count below covers the whole flow of the first
    // dispatch.
    QSignalSpy changed(card, &WarehouseRemissionCard::changed);
    type(card->deliveredInput(cable), QStringLiteral("2,5"));
    EXPECT_FALSE(card->dispatchReady()) << "no photo yet";
    pickPhoto();
    EXPECT_EQ(labelText(card, QStringLiteral("evidenceLine")),
              QStringLiteral("EVIDENCIA LISTA PARA GUARDAR CON EL DESPACHO"));
    EXPECT_TRUE(shown(card, QStringLiteral("evidenceThumbnail")));
    EXPECT_EQ(card->findChild<QPushButton *>(QStringLiteral("deliveryPhotoButton"))->text(),
              QStringLiteral("ACTUALIZAR FOTO DE ENTREGA"));
    // The picked photo is scaled to 1800 px wide.
    EXPECT_EQ(QImage(card->pickedPhoto()).width(), 1800);
    EXPECT_TRUE(card->dispatchReady());
    EXPECT_FALSE(shown(card, QStringLiteral("dispatchHint")));

    // Sync attempts are compared with the count taken here, so earlier ones do not matter.
    const int attempts = m_sync->attempts;
    // The button does not write anything yet: it opens the signature pad, and the dispatch is
    // recorded once signPad() has signed it.
    QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("dispatchButton")), Qt::LeftButton);
    signPad();

    EXPECT_EQ(card->message(), WarehouseRemissionCard::kDispatchDone);
    EXPECT_DOUBLE_EQ(lineRow(cable).value(QStringLiteral("dispatched_quantity")).toDouble(), 2.5);
    // The tape was left at 0, so its row must not change. With 2.5 of 3 cables and 0 of 2 tapes
    // sent, the request as a whole becomes PARTIAL.
    EXPECT_DOUBLE_EQ(lineRow(tape).value(QStringLiteral("dispatched_quantity")).toDouble(), 0);
    const Row stored = requestRow(request);
    EXPECT_EQ(stored.text(QStringLiteral("status")), QStringLiteral("PARTIAL"));
    EXPECT_FALSE(stored.text(QStringLiteral("dispatcher_signature_json")).isEmpty());
    const QString evidence = stored.text(QStringLiteral("delivery_evidence_path"));
    // The stored path must resolve to a file inside the archive, not to the place the photo was
    // picked from.
    EXPECT_FALSE(archivedFilePath(evidence).isEmpty()) << evidence.toStdString();
    EXPECT_TRUE(QFileInfo(evidence).fileName().startsWith(QStringLiteral("remision_") + request));
    // The picked photo is dropped once it is stored, so the next dispatch does not file it a
    // second time.
    EXPECT_TRUE(card->pickedPhoto().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_sync->attempts, attempts + 1);

    // The page's reload brings the new totals into the inputs.
    reloadCard();
    EXPECT_EQ(card->deliveredInput(cable)->text(), QStringLiteral("2.5"));
    // A second dispatch without a new photo keeps the stored one.
    type(card->deliveredInput(tape), QStringLiteral("2"));
    // No photo has been picked since, so the path stored by the first dispatch is what makes the
    // card ready.
    EXPECT_TRUE(card->dispatchReady());
    QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("dispatchButton")), Qt::LeftButton);
    signPad();
    EXPECT_EQ(card->message(), WarehouseRemissionCard::kDispatchDone);
    // The path stays as it was: a dispatch without a new photo must not blank or replace it.
    EXPECT_EQ(requestRow(request).text(QStringLiteral("delivery_evidence_path")), evidence);
    EXPECT_DOUBLE_EQ(lineRow(tape).value(QStringLiteral("dispatched_quantity")).toDouble(), 2);
}

// One typed total that dispatch() has to turn down, and the message it must give.
struct RefusalCase
{
    const char *typed;
    // True picks a photo first, so that the quantity is what gets refused; false leaves the
    // request without one.
    bool photo;
    QString message;
};

// The line asks for 3 and has 1 dispatched. 1 is no change, nor is 1.00000005, which is only
// 0.00000005 away; 9 is over the maximum and DOS is not a number. 2 would be accepted, so what
// stops it is the missing photo.
TEST_F(RemissionCardTest, RefusedDispatchAsksNoSignatureAndKeepsWhatWasTyped)
{
    const RefusalCase cases[] = {
        {"1", true, WarehouseRemissionCard::kNoChange},
        {"1.00000005", true, WarehouseRemissionCard::kNoChange},
        {"9", true, WarehouseRemissionCard::kInvalidQuantities},
        {"DOS", true, WarehouseRemissionCard::kInvalidQuantities},
        {"2", false, WarehouseRemissionCard::kPhotoMissing},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString request = remission(QStringLiteral("PARTIAL"));
        const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3, 1);
        // A path made of spaces must count as no photo, just like an empty one.
        if (!c.photo)
            touchRequest(request, QStringLiteral("delivery_evidence_path"), QStringLiteral("   "));
        WarehouseRemissionCard *card = show(request);
        if (c.photo)
            pickPhoto();
        type(card->deliveredInput(line), QString::fromLatin1(c.typed));
        const QString before = card->pickedPhoto();
        // Called directly because the button is disabled while the card is not ready, so a click
        // would never reach the checks inside.
        card->dispatch();
        // Gives a signature dialog the chance to open, so that finding none below means something.
        flush();
        EXPECT_EQ(card->message(), c.message);
        EXPECT_EQ(dialog(QStringLiteral("dispatchSignatureDialog")), nullptr);
        EXPECT_EQ(card->deliveredInput(line)->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(card->pickedPhoto(), before);
        EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("dispatched_quantity")).toDouble(), 1);
    }
}

TEST_F(RemissionCardTest, AStoredPathAloneCountsAsThePhoto)
{
    // Even a file this node has not downloaded yet.
    const QString request = remission(QStringLiteral("PARTIAL"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3, 1);
    // The marker stands in the path column in place of a local file path. The card must be
    // satisfied that a photo is recorded, without looking for the file.
    touchRequest(request, QStringLiteral("delivery_evidence_path"),
                 formatSyncFileMarker(QStringLiteral("warehouse_delivery_evidence"), request,
                                      QStringLiteral("foto.jpg")));
    WarehouseRemissionCard *card = show(request);
    // A total other than the stored 1 is needed, because a card without a change is not ready
    // whatever photo it has.
    type(card->deliveredInput(line), QStringLiteral("2"));
    EXPECT_TRUE(card->dispatchReady());
}

TEST_F(RemissionCardTest, CancellingTheSignatureWritesNothing)
{
    const QString request = remission(QStringLiteral("REQUESTED"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3);
    WarehouseRemissionCard *card = show(request);
    pickPhoto();
    type(card->deliveredInput(line), QStringLiteral("2"));
    card->dispatch();
    auto *pad = openDialogNamed(QStringLiteral("dispatchSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    pad->reject();
    flush();
    // Backing out is no failure, so no message appears. The photo and the typed total stay, and
    // the person can dispatch again without repeating them.
    EXPECT_TRUE(card->message().isEmpty());
    EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("dispatched_quantity")).toDouble(), 0);
    EXPECT_FALSE(card->pickedPhoto().isEmpty());
    EXPECT_EQ(card->deliveredInput(line)->text(), QStringLiteral("2"));
}

TEST_F(RemissionCardTest, TotalsReachedWhileSigningAreNotReportedAsADispatch)
{
    // While the pad is open another node records the same totals: the store
    // would write nothing, so the card must not claim a dispatch.
    const QString request = remission(QStringLiteral("REQUESTED"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3);
    WarehouseRemissionCard *card = show(request);
    pickPhoto();
    // 2 against a stored 0 is a change at this moment, so the pad opens; the check has to be made
    // again after signing.
    type(card->deliveredInput(line), QStringLiteral("2"));
    card->dispatch();
    ASSERT_NE(openDialogNamed(QStringLiteral("dispatchSignatureDialog")), nullptr);
    // Written straight to the table, so the row changes without the card having any part in it.
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET dispatched_quantity = 2 WHERE id = ?"),
                  {line});
    touchRequest(request, QStringLiteral("status"), QStringLiteral("PARTIAL"));
    reloadCard(); // the page's tick while the pad is open
    const int attempts = m_sync->attempts;
    // By now the typed 2 equals the stored 2. A card that relied on the comparison made before the
    // pad opened would report a dispatch that never took place.
    signPad();
    EXPECT_EQ(card->message(), WarehouseRemissionCard::kNoChange);
    // Neither the signature nor a sync request may come out of this, since nothing was dispatched.
    EXPECT_TRUE(requestRow(request).text(QStringLiteral("dispatcher_signature_json")).isEmpty());
    EXPECT_FALSE(card->pickedPhoto().isEmpty()) << "the photo waits for a real dispatch";
    EXPECT_EQ(m_sync->attempts, attempts);
}

TEST_F(RemissionCardTest, AStoreRefusalKeepsInputsAndPhoto)
{
    // Not enough stock for what was typed.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET quantity = 1 WHERE id = ?"), {m_cable});
    // Seeded after the cable's stock was lowered to 1. Typing 3 stays within the line's own
    // maximum, so the card lets it through to the signature and the refusal comes from the store.
    const QString request = remission(QStringLiteral("REQUESTED"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3);
    WarehouseRemissionCard *card = show(request);
    pickPhoto();
    type(card->deliveredInput(line), QStringLiteral("3"));
    card->dispatch();
    signPad();
    EXPECT_EQ(card->message(), QStringLiteral("NO HAY EXISTENCIAS DISPONIBLES PARA COMPLETAR EL DESPACHO."));
    // The saving state must end on a refusal too; the photo and the typed total remain for another
    // try.
    EXPECT_FALSE(card->isSaving());
    EXPECT_FALSE(card->pickedPhoto().isEmpty());
    EXPECT_EQ(card->deliveredInput(line)->text(), QStringLiteral("3"));
    // The signature must not be left behind by a dispatch that was refused.
    EXPECT_TRUE(requestRow(request).text(QStringLiteral("dispatcher_signature_json")).isEmpty());
}

// Takes one card through three reloads: another line changes, that line disappears, and dispatch
// closes.
TEST_F(RemissionCardTest, TypedTotalsSurviveRefreshes)
{
    const QString request = remission(QStringLiteral("PARTIAL"));
    const QString cable = remissionLine(request, m_cable, QStringLiteral("CABLE"), 5, 1);
    const QString tape = remissionLine(request, m_tape, QStringLiteral("CINTA"), 5, 1);
    WarehouseRemissionCard *card = show(request);
    // The pointer is kept to check that a reload leaves this very widget in place; a new input
    // would lose the cursor and the text being typed.
    QLineEdit *typed = card->deliveredInput(cable);
    type(typed, QStringLiteral("4"));
    // Another node dispatches more of the other line and changes the request.
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET dispatched_quantity = 3 WHERE id = ?"),
                  {tape});
    touchRequest(request);
    reloadCard();
    // The edited input keeps its 4, while the untouched one follows the store from 1 to 3.
    // Treating both alike would either lose what was typed or show an outdated total.
    EXPECT_EQ(card->deliveredInput(cable), typed);
    EXPECT_EQ(typed->text(), QStringLiteral("4"));
    EXPECT_EQ(card->deliveredInput(tape)->text(), QStringLiteral("3"));
    // A line that vanished takes its input with it.
    sql().execute(QStringLiteral("UPDATE warehouse_request_items SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), tape});
    touchRequest(request);
    reloadCard();
    // The line was marked as deleted and its row remains; the reload must drop its input without
    // disturbing the one being edited.
    EXPECT_EQ(card->deliveredInput(tape), nullptr);
    EXPECT_EQ(typed->text(), QStringLiteral("4"));
    // Once dispatch is no longer editable the inputs follow the store.
    touchRequest(request, QStringLiteral("status"), QStringLiteral("CLOSED"));
    reloadCard();
    // The typed 4 gives way to the stored 1. The input itself is still there because it was made
    // while dispatch was allowed; a card first drawn as CLOSED has none.
    EXPECT_EQ(card->deliveredInput(cable)->text(), QStringLiteral("1"));
}

// --- Delivery photo ---

TEST_F(RemissionCardTest, DeliveryPhotoLineByWhereTheFileIs)
{
    // A real, readable image that lies outside the archive.
    const QString outside = photoFile(QStringLiteral("fuera.png"));
    // A stored path, the text the card must show for it, and whether a thumbnail appears.
    struct Case
    {
        QString stored;
        QString text;
        bool thumbnail;
    };
    // In order: no path, a marker for a file not yet downloaded, a path inside the archive with no
    // file there, an archived photo, and a file outside the archive. Only the archived photo gets
    // a thumbnail.
    const QList<Case> cases{
        {QString(), QStringLiteral("EVIDENCIA FOTOGRÁFICA: PENDIENTE"), false},
        {formatSyncFileMarker(QStringLiteral("warehouse_delivery_evidence"), QStringLiteral("r"),
                              QStringLiteral("a.jpg")),
         QStringLiteral("EVIDENCIA FOTOGRÁFICA: REGISTRADA · PENDIENTE DE DESCARGA LOCAL"), false},
        {rootFilesDirectory() + QStringLiteral("/warehouse_delivery_evidence/no_esta.jpg"),
         QStringLiteral("EVIDENCIA FOTOGRÁFICA: REGISTRADA POR ALMACÉN"), false},
        {archivedPhoto(),
         QStringLiteral("EVIDENCIA FOTOGRÁFICA DEL DESPACHO · REGISTRADA POR ALMACÉN"), true},
        // A path a peer wrote that points outside the archive is not opened.
        {outside, QStringLiteral("EVIDENCIA FOTOGRÁFICA: REGISTRADA POR ALMACÉN"), false},
    };
    // Without this check the last case could pass merely because the file was missing, and would
    // say nothing about paths outside the archive.
    ASSERT_TRUE(QFileInfo::exists(outside));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        SeededRequest seed;
        // COMPLETED cards start open and offer no dispatch, so the evidence line is drawn and
        // speaks of the stored photo alone.
        seed.status = QStringLiteral("COMPLETED");
        seed.evidencePath = c.stored;
        const QString request = remission(seed);
        remissionLine(request, m_cable, QStringLiteral("CABLE"), 1, 1);
        WarehouseRemissionCard *card = show(request);
        EXPECT_EQ(labelText(card, QStringLiteral("evidenceLine")), c.text);
        EXPECT_EQ(shown(card, QStringLiteral("evidenceThumbnail")), c.thumbnail);
    }
}

TEST_F(RemissionCardTest, APhotoThatCannotBeReadShowsThePickerFailure)
{
    const QString request = remission(QStringLiteral("REQUESTED"));
    remissionLine(request, m_cable, QStringLiteral("CABLE"), 3);
    WarehouseRemissionCard *card = show(request);
    const QString broken = dataDir() + QStringLiteral("/rota.jpg");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Plain text under a .jpg name: the file can be opened, and the failure comes when it is
    // decoded as an image.
    file.write("no es una imagen");
    file.close();
    m_files->files.append(broken);
    card->pickEvidence();
    // The reading ends after pickEvidence() has returned, so the failure has to be waited for. The
    // message is a fixed opening followed by the reason.
    ASSERT_TRUE(waitUntil([card] { return !card->message().isEmpty(); }));
    EXPECT_EQ(card->message(), WarehouseRemissionCard::kPhotoFailed
                                   + QStringLiteral("NO SE PUDO LEER LA FOTO SELECCIONADA."));
    EXPECT_TRUE(card->pickedPhoto().isEmpty());
    // Cancelling the picker changes nothing.
    card->pickEvidence();
    flush();
    EXPECT_TRUE(card->pickedPhoto().isEmpty());
}

// --- Total return ---

TEST_F(RemissionCardTest, ConfirmsATotalReturn)
{
    const QString request = remission(QStringLiteral("RETURN_DELETE_PENDING"));
    // 3 were dispatched and 1 has come back, so confirming has 2 left to return.
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3, 3, 1);
    WarehouseRemissionCard *card = show(request);
    // This status starts folded, and the button does not exist until the body has been drawn.
    card->setExpanded(true);
    QSignalSpy changed(card, &WarehouseRemissionCard::changed);

    QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("confirmTotalReturnButton")),
                      Qt::LeftButton);
    auto *confirm = openDialogNamed<OverlayDialog>(QStringLiteral("totalReturnDialog"));
    ASSERT_NE(confirm, nullptr);
    // The dialog can be left only through its buttons, so an accidental dismissal is not taken for
    // an answer.
    EXPECT_FALSE(confirm->isDismissible());
    auto *back = confirm->findChild<QPushButton *>(QStringLiteral("dialogCancel"));
    EXPECT_EQ(back->text(), QStringLiteral("ATRÁS"));
    back->click();
    flush();
    // Going back must leave the request undeleted; the second round below starts from that same
    // state.
    EXPECT_TRUE(requestRow(request).value(QStringLiteral("deleted_at")).isNull());

    const int attempts = m_sync->attempts;
    card->confirmDeleteReturn();
    confirm = openDialogNamed<OverlayDialog>(QStringLiteral("totalReturnDialog"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton *>(QStringLiteral("dialogAccept"))->click();
    flush();
    // Deletion sets deleted_at and keeps the row, which is why it can still be read here. The
    // returned quantity goes from 1 to 3, all that was dispatched.
    EXPECT_FALSE(requestRow(request).value(QStringLiteral("deleted_at")).isNull());
    EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("returned_quantity")).toDouble(), 3);
    // The spy was there for both rounds, so a count of 1 also shows that going back announced
    // nothing.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_sync->attempts, attempts + 1);
}

TEST_F(RemissionCardTest, ARefusedTotalReturnShowsTheStoreMessage)
{
    const QString request = remission(QStringLiteral("RETURN_DELETE_PENDING"));
    // A tool in place of a supply. The card still asks for confirmation, and the refusal comes
    // when the answer is accepted.
    remissionLine(request, catalogItem(QStringLiteral("TOOL"), QStringLiteral("PINZA"), 2),
            QStringLiteral("PINZA"), 1, 1, 0, QStringLiteral("TOOL"));
    WarehouseRemissionCard *card = show(request);
    card->confirmDeleteReturn();
    auto *confirm = openDialogNamed<OverlayDialog>(QStringLiteral("totalReturnDialog"));
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton *>(QStringLiteral("dialogAccept"))->click();
    flush();
    EXPECT_EQ(card->message(),
              QStringLiteral("LA ELIMINACIÓN CON DEVOLUCIÓN TOTAL APLICA SOLO A REMISIONES DE MATERIALES."));
    EXPECT_TRUE(requestRow(request).value(QStringLiteral("deleted_at")).isNull());
}

// --- Equipment units ---

TEST_F(RemissionCardTest, AllUnitsAssignedIsToldBeforeAvailability)
{
    // A second unit of the type stays free, so a message about availability would be wrong here:
    // the line is full, not the stock empty.
    catalogItem(QStringLiteral("EQUIPMENT"), QStringLiteral("TALADRO A"), 1, QStringLiteral("TA"),
            QStringLiteral("TALADRO"));
    const QString unit = catalogItem(QStringLiteral("EQUIPMENT"), QStringLiteral("TALADRO B"), 1,
                                 QStringLiteral("TB"), QStringLiteral("TALADRO"));
    const QString request = remission(QStringLiteral("IN_REVIEW"));
    // 1.9 makes room for one whole unit, not two, so the single receipt below already fills the
    // line.
    const QString line =
        remissionLine(request, QString(), QStringLiteral("TALADRO"), 1.9, 0, 0, QStringLiteral("EQUIPMENT_TYPE"));
    receipt(request, line, unit, QStringLiteral("RECEIVED"));
    WarehouseRemissionCard *card = show(request);
    EXPECT_EQ(card->findChildren<QWidget *>(QStringLiteral("equipmentReceipt")).size(), 1);
    card->assignEquipment(line);
    flush();
    EXPECT_EQ(card->message(),
              QStringLiteral("YA SE ASIGNARON TODAS LAS UNIDADES REQUERIDAS PARA TALADRO."));
    EXPECT_EQ(dialog(QStringLiteral("equipmentAssignmentDialog")), nullptr);
}

// No GRUA is in the catalog and the line has no unit yet, so the count of places does not stop the
// request and the lack of equipment is what gets reported.
TEST_F(RemissionCardTest, NoUnitOfTheTypeIsAvailable)
{
    const QString request = remission(QStringLiteral("IN_REVIEW"));
    const QString line =
        remissionLine(request, QString(), QStringLiteral("GRUA"), 1, 0, 0, QStringLiteral("EQUIPMENT_TYPE"));
    WarehouseRemissionCard *card = show(request);
    card->assignEquipment(line);
    EXPECT_EQ(card->message(), QStringLiteral("NO HAY EQUIPOS DISPONIBLES DEL TIPO GRUA."));
}

TEST_F(RemissionCardTest, AChangeRequestFreesAPlaceForAnotherUnit)
{
    QStringList units;
    for (const char *code : {"U1", "U2", "U3", "U4", "U5"})
        units.append(catalogItem(QStringLiteral("EQUIPMENT"), QStringLiteral("PLANTA ") + QLatin1String(code),
                             1, QString::fromLatin1(code), QStringLiteral("PLANTA")));
    // A unit without a code, to check the text the dialog uses in its place.
    const QString noCode = catalogItem(QStringLiteral("EQUIPMENT"), QStringLiteral("PLANTA SIN"), 1,
                                   QString(), QStringLiteral("PLANTA"));
    const QString request = remission(QStringLiteral("IN_REVIEW"));
    // Three places and three receipts. The received and the cancelled one still hold theirs, while
    // the change request gives its place back: 3 - 2 = 1, the maximum the dialog must allow.
    const QString line =
        remissionLine(request, QString(), QStringLiteral("PLANTA"), 3, 0, 0, QStringLiteral("EQUIPMENT_TYPE"));
    receipt(request, line, units.at(0), QStringLiteral("RECEIVED"));
    receipt(request, line, units.at(1), QStringLiteral("CANCELLED"));
    receipt(request, line, units.at(2), QStringLiteral("CHANGE_REQUESTED"));
    WarehouseRemissionCard *card = show(request);
    QStringList badges;
    for (QLabel *badge : card->findChildren<QLabel *>(QStringLiteral("receiptBadge")))
        badges.append(badge->text());
    EXPECT_EQ(badges, (QStringList{QStringLiteral("RECIBIDO"), QStringLiteral("NO RECIBIDO / CANCELADO"),
                                   QStringLiteral("CAMBIO SOLICITADO")}));

    // Cancelling the dialog leaves everything as it was.
    card->assignEquipment(line);
    auto *picker = openDialogNamed<EquipmentAssignmentDialog>(QStringLiteral("equipmentAssignmentDialog"));
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(picker->isDismissible());
    EXPECT_EQ(picker->maximum(), 1);
    picker->cancelButton()->click();
    flush();
    EXPECT_TRUE(card->message().isEmpty());

    card->assignEquipment(line);
    picker = openDialogNamed<EquipmentAssignmentDialog>(QStringLiteral("equipmentAssignmentDialog"));
    ASSERT_NE(picker, nullptr);
    const QList<QCheckBox *> boxes = picker->unitBoxes();
    // Two boxes are needed, one to fill the only place and one to go over the limit.
    ASSERT_GE(boxes.size(), 2);
    QStringList titles;
    // Each unit's text wraps in the label beside its box.
    for (QCheckBox *box : boxes)
        titles.append(qobject_cast<WrappedChoice *>(box->parentWidget())->label()->text());
    EXPECT_TRUE(titles.contains(QStringLiteral("SIN CÓDIGO · PLANTA SIN\nSERIAL: —")));
    // Nothing is ticked yet, and an empty choice cannot be accepted.
    EXPECT_FALSE(picker->acceptButton()->isEnabled());
    boxes.at(0)->click();
    // This click exceeds the maximum of 1, so the box must untick itself and the reason must be
    // shown; the first choice stays.
    boxes.at(1)->click();
    EXPECT_FALSE(boxes.at(1)->isChecked());
    EXPECT_EQ(picker->error(), QStringLiteral("SOLO PUEDES ASIGNAR 1 UNIDAD(ES)."));
    // The box carries its unit's id as a property, which is read now because the dialog is closed
    // before the receipt is looked up.
    const QString chosen = boxes.at(0)->property("unitId").toString();
    const int attempts = m_sync->attempts;
    QSignalSpy changed(card, &WarehouseRemissionCard::changed);
    picker->acceptButton()->click();
    flush();
    EXPECT_EQ(card->message(), QStringLiteral("1") + WarehouseRemissionCard::kAssigned);
    // Exactly one new receipt, still PENDING, for the unit ticked first.
    EXPECT_EQ(sql().queryOne(QStringLiteral("SELECT COUNT(*) AS n FROM warehouse_equipment_receipts "
                                            "WHERE equipment_id = ? AND status = 'PENDING'"),
                             {chosen})
                  .integer(QStringLiteral("n")),
              1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_sync->attempts, attempts) << "an assignment asks for no sync";
    // The three receipts from before plus the new one, without reloadCard(): the card redraws its
    // units itself after an assignment.
    EXPECT_EQ(card->findChildren<QWidget *>(QStringLiteral("equipmentReceipt")).size(), 4);
    (void)noCode;
}

// --- Disposal ---

TEST_F(RemissionCardTest, ResultsArrivingAfterTheCardIsGoneAreDropped)
{
    const QString request = remission(QStringLiteral("REQUESTED"));
    const QString line = remissionLine(request, m_cable, QStringLiteral("CABLE"), 3);
    WarehouseRemissionCard *card = show(request);
    // A photo still being prepared when the card goes.
    m_files->files.append(photoFile(QStringLiteral("grande.png"), QSize(3000, 2000)));
    // Returns while the photo is still being prepared, and the test deliberately does not wait for
    // it.
    card->pickEvidence();
    // A signature pad open when the card goes.
    touchRequest(request, QStringLiteral("delivery_evidence_path"), archivedPhoto());
    // The stored photo makes the card ready on its own, so the signature pad can open while the
    // picked photo is still in work.
    reloadCard();
    type(card->deliveredInput(line), QStringLiteral("2"));
    card->dispatch();
    auto *pad = openDialogNamed<DigitalSignatureDialog>(QStringLiteral("dispatchSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    // Becomes null if the dialog is destroyed along with the card, so the code below can tell
    // whether a pad is still there to be signed.
    QPointer<DigitalSignatureDialog> guard(pad);
    delete m_card;
    // TearDown() would otherwise delete the card a second time.
    m_card = nullptr;
    flush();
    // Leaves time for the photo work to finish and deliver its result after the card has gone; a
    // result that still reached for the card would show up here.
    QTest::qWait(300);
    // The pad may or may not outlive the card, and both are accepted. If it does, it is signed and
    // saved in full, so that its result is sent with no card to take it.
    if (guard) {
        QTest::mousePress(guard->pad(), Qt::LeftButton, {}, QPoint(20, 20));
        for (const QPoint &at : {QPoint(80, 60), QPoint(140, 30), QPoint(200, 70)})
            QTest::mouseMove(guard->pad(), at);
        QTest::mouseRelease(guard->pad(), Qt::LeftButton, {}, QPoint(200, 70));
        guard->findChild<QCheckBox *>(QStringLiteral("signatureConfirmation"))->setChecked(true);
        guard->save();
        flush();
    }
    // The typed 2 must not have been recorded, whichever way the dialog ended.
    EXPECT_DOUBLE_EQ(lineRow(line).value(QStringLiteral("dispatched_quantity")).toDouble(), 0);
}

} // namespace

namespace {

// The lines share the card's width as the kit's tables do: at every width
// nothing lies past the card's edge or is cut, every value of a line is in
// its cell or on the description's second line ("TITLE: value"), the
// quantities read as the store keeps them; from 1366 px every column shows,
// below the compact width each line reads as a card (no headings) keeping
// its code and its input in the row.
TEST_F(RemissionCardTest, TheLinesFitTheCardAtEveryWidthWithEveryValueReachable)
{
    const QString request = remission(QStringLiteral("REQUESTED"));
    // A description long enough to compete with the other columns for width, with a fractional
    // quantity that must not be rounded.
    const QString cable = remissionLine(request, m_cable,
                                        QStringLiteral("CABLE DE COBRE DESNUDO CALIBRE 2 AWG PARA PUESTA A TIERRA "
                                                       "DE TRANSFORMADORES"),
                                        2.5);
    remissionLine(request, m_tape, QStringLiteral("CINTA AISLANTE"), 12);
    WarehouseRemissionCard *card = show(request);
    ASSERT_NE(card->deliveredInput(cable), nullptr);
    auto *lines = card->findChild<QWidget *>(QStringLiteral("remissionLines"));
    ASSERT_NE(lines, nullptr);
    const QList<QLabel *> headings = lines->findChildren<QLabel *>(QStringLiteral("lineHeading"));
    ASSERT_EQ(headings.size(), 6);
    // In the order of the headings, because the column index below is used for both lists. The
    // quantity input is not listed and is checked apart.
    const QStringList cellNames{QStringLiteral("lineTime"), QStringLiteral("lineCode"), QStringLiteral("lineName"),
                                QStringLiteral("lineUnit"), QStringLiteral("lineRequested")};
    for (const int width : {520, 700, 960, 1366, 1920}) {
        card->resize(width, 900);
        // Waits until the resize has reached the lines; measured earlier, they would still have
        // the places of the previous width.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines->width() == card->contentsRect().width() - 32; }))
            << width << ": " << lines->width();
        flush();
        // The lines never hold the card wider than it is given.
        EXPECT_EQ(card->width(), width);
        int shownHeadings = 0;
        for (QLabel *heading : headings)
            shownHeadings += heading->isVisibleTo(card) ? 1 : 0;
        if (width >= 1366)
            EXPECT_EQ(shownHeadings, 6) << width;
        if (lines->width() < listTable::kCompactWidth)
            EXPECT_EQ(shownHeadings, 0) << width;
        for (QLabel *label : lines->findChildren<QLabel *>()) {
            if (!label->isVisibleTo(card))
                continue;
            // Labels sit at different depths, so their places are brought into the coordinates of
            // the lines before being compared with their edge.
            const QRect place(label->mapTo(lines, QPoint(0, 0)), label->size());
            EXPECT_TRUE(lines->rect().contains(place)) << width << " " << label->text().toStdString();
            // A label lower than its wrapped text needs would cut the last line, even if it lies
            // within the edge.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << width << label->text().toStdString();
        }
        // Every value of every line: in its cell, or folded under the description.
        const QList<QLabel *> folded = lines->findChildren<QLabel *>(QStringLiteral("lineFolded"));
        for (int column = 0; column < cellNames.size(); ++column) {
            for (QLabel *cell : lines->findChildren<QLabel *>(cellNames.at(column))) {
                // A dash stands for no value, so nothing is lost when it is hidden; any other
                // hidden text must turn up in a folded line.
                if (cell->isVisibleTo(card) || cell->text() == QStringLiteral("—"))
                    continue;
                // A hidden quantity of 2.5 has to appear as its heading, a colon and 2.5, so that
                // the number still says what it counts.
                const QString wanted = headings.at(column)->text() + QStringLiteral(": ") + cell->text();
                EXPECT_TRUE(std::any_of(folded.cbegin(), folded.cend(), [&](const QLabel *line) {
                    return line->isVisibleTo(card) && line->text().contains(wanted);
                })) << width << " " << wanted.toStdString();
            }
        }
        for (QLineEdit *input : lines->findChildren<QLineEdit *>(QStringLiteral("deliveredInput")))
            EXPECT_TRUE(input->isVisibleTo(card)) << width;
        for (QLabel *code : lines->findChildren<QLabel *>(QStringLiteral("lineCode")))
            EXPECT_TRUE(code->isVisibleTo(card)) << width;
    }
    QStringList requested;
    for (QLabel *label : lines->findChildren<QLabel *>(QStringLiteral("lineRequested")))
        requested.append(label->text());
    requested.sort();
    // Sorted as text, where "12" comes before "2.5".
    EXPECT_EQ(requested, (QStringList{QStringLiteral("12"), QStringLiteral("2.5")}));
}

} // namespace
