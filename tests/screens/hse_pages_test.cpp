/*
 * Drives the HSE pages the way a user does, on top of a store prepared by the shared fixture. A
 * test usually creates records, signs a user in, builds the page for that same user, waits for the
 * review list to load, then clicks buttons found by object name and checks the store or the
 * redrawn card. The signature pad, the PDF exporter and the date picker are replaced by lambdas,
 * so no outside input is needed. Cards can be replaced whenever the page redraws, so they are
 * looked up again after each action instead of being kept.
 */
#include "support/hse_page_fixture.h"
#include "models/display_format.h"

#include "screens/hse/hse_preoperationals_page.h"
#include "screens/hse/hse_records_page.h"
#include "screens/hse/vehicle_preoperational_view_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QThreadPool>

#include <memory>

// Adds lookups by object name and text to the shared fixture. They take plain widgets, so the same
// helpers read cards and whole dialogs.
class HsePagesTest : public HsePageTest
{
protected:
    AppUser userOf(const QString &id)
    {
        // The result is dereferenced unchecked, so the id must belong to an active user.
        return *store().auth().getActiveUserById(id);
    }

    static QStringList buttonTexts(QWidget *card)
    {
        QStringList texts;
        // The search goes through all levels below the card and keeps the order of the widget
        // tree, which lets a test compare the whole list and so notice an extra button.
        for (QPushButton *button : card->findChildren<QPushButton *>())
            texts.append(button->text());
        return texts;
    }

    static QStringList labelTexts(QWidget *card)
    {
        QStringList texts;
        for (QLabel *label : card->findChildren<QLabel *>()) {
            // A chip's wording sits in its chipText property and takes precedence; labels without
            // that property give their ordinary text.
            const QVariant chip = label->property("chipText");
            texts.append(chip.isValid() ? chip.toString() : label->text());
        }
        return texts;
    }

    static QPushButton *buttonOf(QWidget *card, const QString &name)
    {
        // A null card gives null, just like a missing button. A check that a button is absent
        // therefore means something only once the card itself is known to exist.
        return card ? card->findChild<QPushButton *>(name) : nullptr;
    }

    // The review list's first reading runs on a worker: the page shows it
    // once that ends.
    static void waitForReview(const HsePreoperationalsPage &page)
    {
        // A timeout is reported but doesn't end the test, because EXPECT is not fatal; the checks
        // that follow then run against a page still loading.
        EXPECT_TRUE(waitFor([&page] { return !page.isLoading(); }));
    }
};

TEST_F(HsePagesTest, ReviewCardsFollowTheRecordStateAndTheReviewRight)
{
    const QString open = openRecord();
    const QString closed = closedRecord();
    // The session and the page's user are set separately and have to name the same person: the
    // page receives the user as an argument, while the store goes by whoever is signed in.
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    ASSERT_EQ(page.tabs()->tabText(0), QStringLiteral("REVISIÓN"));
    ASSERT_EQ(page.tabs()->tabText(1), QStringLiteral("ASOCIAR PREOPERACIONAL"));

    // An open record is read-only for signing: its card has no sign button and its PDF button is
    // disabled. Observations can still be written on it.
    QWidget *openCard = page.reviewCard(open);
    ASSERT_NE(openCard, nullptr);
    EXPECT_TRUE(labelTexts(openCard).contains(QStringLiteral("ABIERTO · SOLO LECTURA")));
    EXPECT_EQ(buttonOf(openCard, QStringLiteral("hseSignButton")), nullptr);
    EXPECT_FALSE(buttonOf(openCard, QStringLiteral("weekPdfButton"))->isEnabled());
    EXPECT_EQ(buttonOf(openCard, QStringLiteral("hseObservationButton"))->text(),
              QStringLiteral("OBSERVACIÓN HSE"));

    // Signing through the pad: the card then shows the chip.
    int pads = 0;
    // Stands in for the pad and answers at once with one stroke of three points, in coordinates
    // from 0 to 1. The counter shows that a single click asks for exactly one signature, and the
    // checks inside pin what the signer would read.
    page.setSignatureSource([&pads](QWidget *, const QString &signer, const QString &detail,
                                    const QString &title, const QString &) {
        ++pads;
        EXPECT_EQ(signer, QStringLiteral("HELENA HSE"));
        EXPECT_TRUE(detail.startsWith(QStringLiteral("PREOPERACIONAL ABC123 · ")));
        EXPECT_EQ(title, QStringLiteral("FIRMA DE AUTORIDAD HSE"));
        return std::optional<SignatureStrokes>(
            SignatureStrokes{{QPointF(0.1, 0.1), QPointF(0.5, 0.6), QPointF(0.9, 0.2)}});
    });
    QWidget *closedCard = page.reviewCard(closed);
    ASSERT_NE(buttonOf(closedCard, QStringLiteral("hseSignButton")), nullptr);
    EXPECT_TRUE(buttonOf(closedCard, QStringLiteral("weekPdfButton"))->isEnabled());
    QTest::mouseClick(buttonOf(closedCard, QStringLiteral("hseSignButton")), Qt::LeftButton);
    EXPECT_EQ(pads, 1);
    // Read from the store, not from the card, so it proves the signature was saved under the
    // signed-in user.
    EXPECT_EQ(record(closed).text(QStringLiteral("hse_signed_by")), hseUser);
    EXPECT_GE(*m_attempts, 1);
    // Signing redraws the list, so the card is fetched again; the old pointer may refer to a card
    // that is gone.
    closedCard = page.reviewCard(closed);
    EXPECT_TRUE(labelTexts(closedCard).contains(QStringLiteral("FIRMADO POR HSE")));
    EXPECT_EQ(buttonOf(closedCard, QStringLiteral("hseSignButton")), nullptr);

    // Three observations give the count in the button's label.
    for (int i = 0; i < 3; ++i)
        hse().addVehiclePreoperationalHseObservation(closed, QStringLiteral("N"), QStringLiteral("LEADER"));
    // The observations went straight to the store, so the page has to be rebuilt before it can
    // count them.
    page.rebuild();
    // The label changes form with the count: singular without a number at zero, plural with the
    // number in brackets from one upwards.
    EXPECT_EQ(buttonOf(page.reviewCard(closed), QStringLiteral("hseObservationButton"))->text(),
              QStringLiteral("OBSERVACIONES HSE (3)"));

    // A worker without the review right sees only the view and the PDF buttons.
    signInUser(worker1);
    // A second page is built because the user is fixed at construction; the first one still
    // belongs to the HSE user.
    HsePreoperationalsPage plain(userOf(worker1));
    waitForReview(plain);
    // The complete list is compared, so any additional button fails. The record is already signed
    // by now and would show no sign button to anyone; the absent observation button is what
    // reflects the missing right.
    EXPECT_EQ(buttonTexts(plain.reviewCard(closed)),
              (QStringList{QStringLiteral("VISUALIZAR"), QStringLiteral("DESCARGAR PDF SEMANAL")}));
}

// The review list is read on a worker as the page is made; a search typed
// before that reading ends is read at once and the older reading is dropped.
TEST_F(HsePagesTest, TheReviewListIsReadOffTheWindowAndASearchTypedMeanwhileWins)
{
    const QString open = openRecord();
    const QString closed = closedRecord();
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    // Everything up to the wait looks at the page in mid-load. There must be neither cards nor the
    // empty message, because an unfinished reading must not look like a list without records.
    ASSERT_TRUE(page.isLoading());
    EXPECT_EQ(page.reviewCardCount(), 0);
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("reviewEmpty")), nullptr);
    waitForReview(page);
    EXPECT_EQ(page.reviewItems().size(), 2);
    EXPECT_NE(page.reviewCard(open), nullptr);
    ASSERT_NE(page.reviewCard(closed), nullptr);
    EXPECT_NE(buttonOf(page.reviewCard(closed), QStringLiteral("hseSignButton")), nullptr)
        << "the worker's store reads the signed-in user's review right";

    HsePreoperationalsPage typed(userOf(hseUser));
    typed.show();
    ASSERT_TRUE(typed.isLoading());
    // Setting the text triggers the search directly, and the page stops loading before the call
    // returns: this reading isn't handed to a worker.
    typed.reviewSearch()->setText(QStringLiteral("ZZZ"));
    EXPECT_FALSE(typed.isLoading());
    // The order matters. First the worker is allowed to finish, then the events it may have queued
    // are delivered. Without both steps the older reading would have had no chance to overwrite
    // the search, and the checks below would prove nothing.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // ZZZ matches neither record, so an item here could only come from the dropped reading.
    EXPECT_TRUE(typed.reviewItems().isEmpty());
    EXPECT_NE(typed.findChild<QWidget *>(QStringLiteral("reviewEmpty")), nullptr);
}

// The record keeps the order's label whole ("OT 4500"); the card, the
// signature pad and the observation dialog show it once, and an order still
// without number reads by its internal code.
TEST_F(HsePagesTest, TheOrderIsNamedOnceOnTheCardThePadAndTheObservationDialog)
{
    const QString closed = closedRecord();
    // Taken from the store because the fixture generates the code; the expected labels are built
    // from it.
    const QString internal = orderRow(orderId).text(QStringLiteral("internal_code"));
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    QString padDetail;
    // Returns no strokes, as when the pad is left without signing. The record stays unsigned, so
    // the sign button is still there to be clicked in every pass of the loop.
    page.setSignatureSource([&padDetail](QWidget *, const QString &, const QString &detail,
                                         const QString &, const QString &) {
        padDetail = detail;
        return std::optional<SignatureStrokes>();
    });
    // snapshot is the label kept in the preoperational record and number is the order's current
    // official number; label is what all three places must show.
    struct Case
    {
        const char *what;
        QVariant snapshot;
        QVariant number;
        QString label;
    };
    // With both values null the label is built from the internal code plus "OT PENDIENTE". The
    // last case stores that same text beforehand and expects it back unchanged, so neither the
    // code nor the ending may be added twice. Likewise a stored "OT 4500" must not become "OT OT
    // 4500".
    const QList<Case> cases = {
        {"as written", QStringLiteral("OT 4500"), QStringLiteral("4500"), QStringLiteral("OT 4500")},
        {"older record without the label", QVariant(), QStringLiteral("4500"),
         QStringLiteral("OT 4500")},
        {"order without number", QVariant(), QVariant(),
         internal + QStringLiteral(" · OT PENDIENTE")},
        {"written while without number", internal + QStringLiteral(" · OT PENDIENTE"), QVariant(),
         internal + QStringLiteral(" · OT PENDIENTE")},
    };
    const QString day = record(closed).text(QStringLiteral("day_date"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both columns are written by SQL to reach combinations directly, without going through
        // the store's own operations. The page knows nothing of it until the rebuild below.
        sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET "
                                     "work_order_number_snapshot = ? WHERE id = ?"),
                      {c.snapshot, closed});
        sql().execute(QStringLiteral("UPDATE work_orders SET official_number = ? WHERE id = ?"),
                      {c.number, orderId});
        page.rebuild();
        QWidget *card = page.reviewCard(closed);
        ASSERT_NE(card, nullptr);
        // The card shows the day in display format, while the pad's detail further down carries
        // the day exactly as stored.
        EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("reviewLine"))->text(),
                  display_format::dayText(day) + QStringLiteral(" · ") + c.label +
                      QStringLiteral(" · DARIO CONDUCTOR"));
        QTest::mouseClick(buttonOf(card, QStringLiteral("hseSignButton")), Qt::LeftButton);
        EXPECT_EQ(padDetail, QStringLiteral("PREOPERACIONAL ABC123 · ") + day +
                                 QStringLiteral(" · ") + c.label);
        // The card is looked up once more, since the click on the sign button may have redrawn the
        // list.
        QTest::mouseClick(buttonOf(page.reviewCard(closed), QStringLiteral("hseObservationButton")),
                          Qt::LeftButton);
        auto *dialog = dialogNamed<FormDialog>(QStringLiteral("hseObservationDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("observationVehicle"))->text(),
                  QStringLiteral("ABC123 · ") + c.label);
        // The dialog is closed and pending events are run before the next pass, which looks for a
        // dialog of the same name.
        dialog->reject();
        QApplication::processEvents();
    }
}

TEST_F(HsePagesTest, ALongReviewListBuildsItsCardsAsItIsScrolled)
{
    const QString newest = closedRecord();
    const QDate today = QDate::currentDate();
    // The loop runs from 1 to 149 and copies the first record under a new id, each copy one day
    // older than the last. Together with the original that makes 150 records on 150 different
    // days.
    for (int i = 1; i < 150; ++i)
        sql().execute(QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                                     "driver_id, day_date, vehicle_label, checks_json, result, created_at, "
                                     "status, template_code) SELECT ?, work_order_id, vehicle_id, driver_id, "
                                     "?, vehicle_label, checks_json, result, created_at, status, "
                                     "template_code FROM vehicle_preoperationals WHERE id = ?"),
                      {LocalDatabase::newId(), today.addDays(-i).toString(Qt::ISODate), newest});
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    ASSERT_EQ(page.reviewItems().size(), 150);
    // Read while the page is on screen: batches come until the view is full.
    EXPECT_GE(page.reviewCardCount(), HsePreoperationalsPage::kReviewCardBatch);
    // Fewer cards than items shows that building stopped once the view was full, even though all
    // 150 records had been read.
    EXPECT_LT(page.reviewCardCount(), 150);
    EXPECT_NE(page.reviewCard(newest), nullptr);
    // The list runs from newest to oldest, so the last item is the one whose card is built last.
    const QString oldest = page.reviewItems().last().id;
    EXPECT_EQ(page.reviewCard(oldest), nullptr);

    auto *scroll = page.findChild<QScrollArea *>();
    QScrollBar *bar = nullptr;
    // The page can hold more than one scroll area, as it has two tabs. Only the area on screen
    // belongs to the review list being scrolled.
    for (QScrollArea *area : page.findChildren<QScrollArea *>()) {
        if (area->isVisible())
            bar = area->verticalScrollBar();
    }
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(bar, nullptr);
    // One jump to the end isn't enough: each new batch makes the content longer and moves the
    // maximum. The position is therefore set again on every poll until all cards exist.
    ASSERT_TRUE(waitFor([&] {
        bar->setValue(bar->maximum());
        return page.reviewCardCount() == 150;
    }));
    EXPECT_NE(page.reviewCard(oldest), nullptr);
    // The search reads the list again and starts from the first batch.
    page.reviewSearch()->setText(QStringLiteral("abc"));
    // The copies share the plate ABC123, so the search still matches them all. The drop from 150
    // cards to one batch comes from starting over, not from fewer results.
    EXPECT_EQ(page.reviewCardCount(), HsePreoperationalsPage::kReviewCardBatch);
}

TEST_F(HsePagesTest, TheObservationDialogSendsToTheChosenRecipient)
{
    const QString closed = closedRecord();
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    // The click returns while the dialog is open, which is what allows the test to find it and
    // fill it in afterwards.
    QTest::mouseClick(buttonOf(page.reviewCard(closed), QStringLiteral("hseObservationButton")),
                      Qt::LeftButton);
    auto *dialog = dialogNamed<FormDialog>(QStringLiteral("hseObservationDialog"));
    ASSERT_NE(dialog, nullptr);
    // An empty text does nothing.
    dialog->tryAccept();
    // Still visible means the attempt was refused, so the same dialog can be completed below.
    EXPECT_TRUE(dialog->isVisible());
    // Index 1 is the warehouse, as the stored recipient confirms; leaving the default in place
    // would not show that the choice is passed on.
    dialog->findChild<QComboBox *>(QStringLiteral("observationRecipient"))->setCurrentIndex(1);
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("observationText"))
        ->setPlainText(QStringLiteral("falta el gato"));
    dialog->tryAccept();
    // Polls the store, since the observation need not be saved by the time tryAccept() returns. It
    // is an ASSERT because notes[0] is read next.
    ASSERT_TRUE(waitFor([&] { return HsePreoperationalsPage::observationCount(record(closed)) == 1; }));
    const auto notes =
        nlohmann::ordered_json::parse(record(closed).text(QStringLiteral("hse_notes_json")).toStdString());
    EXPECT_EQ(notes[0]["recipient"], "WAREHOUSE");
    // Typed in lower case and stored in upper case.
    EXPECT_EQ(notes[0]["message"], "FALTA EL GATO");
    EXPECT_EQ(buttonOf(page.reviewCard(closed), QStringLiteral("hseObservationButton"))->text(),
              QStringLiteral("OBSERVACIONES HSE (1)"));
}

TEST_F(HsePagesTest, VisualizarOpensTheRecordAsStoredNow)
{
    const QString closed = closedRecord();
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    // Signed and annotated after the list was read: the view shows it all.
    hse().signVehiclePreoperationalAsHse(closed, signature());
    hse().addVehiclePreoperationalHseObservation(closed, QStringLiteral("REVISAR LUCES"),
                                                 QStringLiteral("LEADER"));
    QTest::mouseClick(buttonOf(page.reviewCard(closed), QStringLiteral("viewButton")), Qt::LeftButton);
    auto *dialog = dialogNamed<VehiclePreoperationalViewDialog>(
        QStringLiteral("vehiclePreoperationalViewDialog"));
    ASSERT_NE(dialog, nullptr);
    // Gathers the texts of the whole dialog, so the checks below don't depend on where each label
    // stands.
    QStringList texts = labelTexts(dialog);
    EXPECT_TRUE(texts.contains(QStringLiteral("ABC123")));
    EXPECT_TRUE(texts.contains(QStringLiteral("CERRADO")));
    EXPECT_TRUE(texts.contains(QStringLiteral("FIRMADO HSE")));
    EXPECT_TRUE(texts.contains(QStringLiteral("KM INICIAL: 100 · KM FINAL: 150")));
    EXPECT_TRUE(texts.contains(QStringLiteral("OBSERVACIONES / NOVEDADES DEL RECORRIDO: SIN NOVEDAD")));
    // On failure every text of the dialog is printed, which shows how the line actually reads.
    EXPECT_TRUE(texts.contains(QStringLiteral("FIRMA HSE: HELENA HSE · COORDINADOR HSE")))
        << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("HELENA HSE → LÍDER\nREVISAR LUCES")));
    // The template's 40 points are listed whatever the number of answers stored.
    EXPECT_EQ(dialog->findChildren<QWidget *>(QStringLiteral("answerRow")).size(), 40);
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !dialog->isVisible(); }));

    // A record deleted meanwhile is no longer shown: the page says so and redraws.
    signInUser(driver);
    hse().deleteVehiclePreoperational(closed);
    signInUser(hseUser);
    // The card is still there to click because nothing has told the page about the deletion. The
    // click finds the record gone, and the redraw removes the card.
    QTest::mouseClick(buttonOf(page.reviewCard(closed), QStringLiteral("viewButton")), Qt::LeftButton);
    EXPECT_EQ(page.reviewCard(closed), nullptr);
}

TEST_F(HsePagesTest, VerFormatoShowsBothPagesOfTheFormat)
{
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    // The format button is reached from the association tab, so that tab is opened first.
    page.tabs()->setCurrentIndex(1);
    QPushButton *button = page.findChild<QPushButton *>(QStringLiteral("viewFormatButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    auto *dialog = dialogNamed<FormDialog>(QStringLiteral("formatPreviewDialog"));
    ASSERT_NE(dialog, nullptr);
    const QList<QLabel *> images = dialog->findChildren<QLabel *>(QStringLiteral("previewImage"));
    // One image per page of the format; the loop would pass without checking anything if the list
    // were empty.
    ASSERT_EQ(images.size(), 2);
    for (QLabel *image : images) {
        const QPixmap picture = image->pixmap();
        ASSERT_FALSE(picture.isNull());
        // The width is fixed, and the height follows from the page. For a letter sheet of 8.5 by
        // 11 inches, 780 pixels across give about 1009 down.
        EXPECT_EQ(picture.width(), 780);
        // A letter page: taller than wide.
        EXPECT_GT(picture.height(), picture.width());
    }
    dialog->reject();
}

TEST_F(HsePagesTest, TheWeekPdfButtonWaitsForTheExportAndShowsItsOutcome)
{
    const QString closed = closedRecord();
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    waitForReview(page);
    // Holds the callback that the page hands to the exporter, so the test decides when the export
    // ends.
    std::function<void(bool, const QString &)> finish;
    QString askedDay;
    // Stores the callback instead of calling it, which keeps the export running after the click
    // and makes the state in between observable.
    page.setWeekPdfExporter([&](QWidget *, const QString &day, const QString &,
                                std::function<void(bool, const QString &)> done) {
        askedDay = day;
        finish = std::move(done);
    });
    QTest::mouseClick(buttonOf(page.reviewCard(closed), QStringLiteral("weekPdfButton")),
                      Qt::LeftButton);
    EXPECT_TRUE(page.exporting());
    // The exporter is asked for the day of the clicked record, which the fixture dates today.
    EXPECT_EQ(askedDay, today());
    // The button is disabled while an export runs, so a second click can't start another one.
    EXPECT_FALSE(buttonOf(page.reviewCard(closed), QStringLiteral("weekPdfButton"))->isEnabled());
    // Reports success with no message. The page has to leave the exporting state and enable the
    // button within this call, as nothing waits afterwards.
    finish(true, QString());
    EXPECT_FALSE(page.exporting());
    EXPECT_TRUE(buttonOf(page.reviewCard(closed), QStringLiteral("weekPdfButton"))->isEnabled());
}

TEST_F(HsePagesTest, AssociatingAVehicleAsksAndThenOffersRemoval)
{
    const QString equipment = makeVehicle(QStringLiteral("EQ7"), QStringLiteral("EQUIPMENT"));
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    page.tabs()->setCurrentIndex(1);
    // Two assets: the fixture's vehicle and the equipment made above.
    ASSERT_EQ(page.assetRows().size(), 2);
    QWidget *card = page.assetCard(vehicleId);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("SIN PREOPERACIONAL ASOCIADO")));
    QTest::mouseClick(buttonOf(card, QStringLiteral("associateButton")), Qt::LeftButton);
    auto *confirm = dialogNamed<ConfirmDialog>(QStringLiteral("associationConfirm"));
    ASSERT_NE(confirm, nullptr);
    // The click alone only opens the question; the association is written after this acceptance.
    confirm->accept();
    // The store is polled first, and only then is the card fetched again, so that it reflects the
    // saved association.
    ASSERT_TRUE(waitFor([&] { return hse().hasAssetPreoperational(vehicleId); }));
    card = page.assetCard(vehicleId);
    EXPECT_TRUE(labelTexts(card).contains(QStringLiteral("ASOCIADO: PREOPERACIONAL DE VEHÍCULO")));
    EXPECT_NE(buttonOf(card, QStringLiteral("removeButton")), nullptr);
    EXPECT_TRUE(labelTexts(page.assetCard(equipment)).contains(QStringLiteral("PRÓXIMAMENTE")));
    // Equipment is listed but can't be associated: its card has the notice and no button at all.
    EXPECT_EQ(page.assetCard(equipment)->findChildren<QPushButton *>().size(), 0);

    // Search by plate keeps only that vehicle.
    page.assetSearch()->setText(QStringLiteral("abc"));
    // Plate ABC123 matches in spite of the lower case, and EQ7 drops out.
    EXPECT_EQ(page.assetRows().size(), 1);
}

TEST_F(HsePagesTest, TheAssetTabShowsTheAssetsAsStoredWhenItIsShown)
{
    signInUser(hseUser);
    HsePreoperationalsPage page(userOf(hseUser));
    page.resize(1200, 900);
    page.show();
    waitForReview(page);
    // A vehicle made while the review tab is shown, and a rebuild meanwhile
    // (as after a signature): the asset tab lists both vehicles once shown.
    const QString first = makeVehicle(QStringLiteral("KLM321"));
    page.rebuild();
    // Made after the rebuild, so neither the first load nor that rebuild can have seen it. It
    // appears only if switching the tab reads the assets again.
    const QString second = makeVehicle(QStringLiteral("NOP654"));
    page.tabs()->setCurrentIndex(1);
    // The fixture's vehicle plus the two made here.
    ASSERT_EQ(page.assetRows().size(), 3);
    for (const QString &id : {vehicleId, first, second})
        EXPECT_NE(page.assetCard(id), nullptr) << id.toStdString();

    // Rebuilt while shown, the list follows the store at once.
    const QString third = makeVehicle(QStringLiteral("QRS987"));
    // With the asset tab on screen the rebuild must read at once, as no tab change follows that
    // could trigger it.
    page.rebuild();
    EXPECT_EQ(page.assetRows().size(), 4);
    EXPECT_NE(page.assetCard(third), nullptr);
}

TEST_F(HsePagesTest, CreatingARecordAndCompletingOwnAssignment)
{
    signInUser(hseUser);
    HseRecordsPage page(userOf(hseUser), QStringLiteral("TALK"), QStringLiteral("CHARLAS HSE"), true);
    page.resize(900, 700);
    page.show();
    EXPECT_NE(page.findChild<QWidget *>(QStringLiteral("recordsEmpty")), nullptr);
    HseRecordDialog *opened = nullptr;
    // Set before the click, because the page calls it while opening the dialog; this is how the
    // test gets hold of the dialog.
    page.onDialogOpened = [&opened](HseRecordDialog *dialog) { opened = dialog; };
    QTest::mouseClick(page.createButton(), Qt::LeftButton);
    ASSERT_NE(opened, nullptr);
    // No title: the dialog stays with its message.
    opened->tryAccept();
    // The title is checked before anything is saved, and the dialog stays usable: the same one is
    // filled in below.
    EXPECT_EQ(opened->error(), QStringLiteral("ESCRIBE UN TÍTULO."));
    opened->titleField()->setText(QStringLiteral("charla de alturas"));
    // Replaces the calendar and picks a day three days ahead; pickDate() then runs the same path
    // as the user's click.
    opened->setDatePicker([](QWidget *, const QDate &, const QDate &, const QDate &) {
        return std::optional<QDate>(QDate::currentDate().addDays(3));
    });
    opened->pickDate();
    EXPECT_EQ(opened->dateButton()->text(), QDate::currentDate().addDays(3).toString(QStringLiteral("dd/MM/yyyy")));
    opened->searchField()->setText(QStringLiteral("helena"));
    // The search narrows the workers to one, which makes item(0) certain to be Helena.
    ASSERT_EQ(opened->workerList()->count(), 1);
    opened->workerList()->item(0)->setCheckState(Qt::Checked);
    // Clearing the search brings the full list back. The count of 1 in the next check shows that
    // the tick survives the refill and isn't tied to the visible rows.
    opened->searchField()->setText(QString());
    EXPECT_EQ(opened->assignToggle()->text(), QStringLiteral("ASIGNAR A TRABAJADORES (1)"));
    opened->tryAccept();
    ASSERT_TRUE(waitFor([&] { return page.records().size() == 1; }));
    const Row created = page.records().first();
    EXPECT_EQ(created.text(QStringLiteral("title")), QStringLiteral("CHARLA DE ALTURAS"));
    // A picked day is stored as midnight with milliseconds, without a time zone.
    EXPECT_EQ(created.text(QStringLiteral("scheduled_at")), dayOffset(3) + QStringLiteral("T00:00:00.000"));
    const QString id = created.text(QStringLiteral("id"));
    QWidget *card = page.recordCard(id);
    ASSERT_NE(card, nullptr);
    // Completed assignments over all assignments: one worker assigned and none done. The texts are
    // joined because the count is only part of a longer label.
    EXPECT_TRUE(labelTexts(card).join(QLatin1Char('|')).contains(QStringLiteral("0/1 COMPLETADO(S)")));
    QPushButton *complete = buttonOf(card, QStringLiteral("completeButton"));
    // The button is offered because the signed-in user is the assigned worker.
    ASSERT_NE(complete, nullptr);
    QTest::mouseClick(complete, Qt::LeftButton);
    // The card is fetched again after completing. The button has to be gone, replaced by the icon,
    // so an assignment can't be completed twice from the card.
    card = page.recordCard(id);
    EXPECT_EQ(buttonOf(card, QStringLiteral("completeButton")), nullptr);
    EXPECT_NE(card->findChild<QWidget *>(QStringLiteral("completedIcon")), nullptr);
    EXPECT_TRUE(labelTexts(card).join(QLatin1Char('|')).contains(QStringLiteral("1/1 COMPLETADO(S)")));
}

TEST_F(HsePagesTest, TheDialogListsNoClosedOrders)
{
    const QString closedOrder = makeOrder(QStringLiteral("777"));
    setStatus(closedOrder, QStringLiteral("CLOSED"));
    signInUser(hseUser);
    QWidget anchor;
    anchor.resize(900, 700);
    // Built directly with its anchor and branch, since only the list of orders matters and no page
    // is needed.
    HseRecordDialog dialog(&anchor, QStringLiteral("FORMATOS HSE"), branchId);
    QStringList orders;
    // Each entry carries the order's id as its data, so the checks don't depend on how an order is
    // worded.
    for (int i = 0; i < dialog.workOrderField()->count(); ++i)
        orders.append(dialog.workOrderField()->itemData(i).toString());
    // The first entry has an empty id, which offers a choice without any order ahead of the real
    // ones.
    EXPECT_EQ(orders.first(), QString());
    // The fixture's open order must be there; otherwise an empty list would also satisfy the check
    // on the closed one.
    EXPECT_TRUE(orders.contains(orderId));
    EXPECT_FALSE(orders.contains(closedOrder));
}
