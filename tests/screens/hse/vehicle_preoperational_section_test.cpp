/*
 * Drives the vehicle preoperational section the way a driver would: it draws the card for the
 * fixture's work order, clicks its buttons, fills in the dialogs that open and then reads the
 * stored row back with SQL. Most tests prepare the data and the signed-in user first, because the
 * card is built on the first call to section() and reused afterwards. Saves finish asynchronously,
 * so the flows wait on a row count, a snack bar or the shared m_attempts counter before checking
 * results. A table of cases covers the vehicle block's buttons, and the last tests cover
 * refreshing, scroll position and viewing.
 */
#include "vehicle_preoperational_fixture.h"
#include "models/display_format.h"

#include "screens/hse/vehicle_preoperational_close_dialog.h"
#include "screens/hse/vehicle_preoperational_editor_dialog.h"
#include "screens/hse/vehicle_preoperational_section.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Lists the buttons in child order, so expectations depend on the order as well as the texts. An
// icon button without text is listed by its tooltip. A null widget gives an empty list, the same
// as a widget without visible buttons.
QStringList buttonTexts(QWidget *widget)
{
    QStringList texts;
    if (!widget)
        return texts;
    for (QPushButton *button : widget->findChildren<QPushButton *>()) {
        // isVisibleTo() asks whether the button would show if `widget` were shown, so buttons
        // inside a folded part are left out whatever the state of the window.
        if (button->isVisibleTo(widget))
            texts.append(button->text().isEmpty() ? button->toolTip() : button->text());
    }
    return texts;
}

// Unlike buttonTexts(), this does not filter on visibility, so a text found here may belong to a
// hidden label. A label carrying a chipText property is listed by that property instead of its
// text().
QStringList labelTexts(QWidget *widget)
{
    QStringList texts;
    if (!widget)
        return texts;
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        const QVariant chip = label->property("chipText");
        texts.append(chip.isValid() ? chip.toString() : label->text());
    }
    return texts;
}

// A missing widget, a missing label and an empty label all give an empty string. Expecting an
// empty result therefore does not prove that the label exists.
QString labelText(QWidget *widget, const QString &name)
{
    QLabel *label = widget ? widget->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class PreoperationalSectionTest : public PreoperationalPageTest
{
protected:
    void TearDown() override
    {
        // The card goes before the base class closes the dialogs and tears down the fixture, so it
        // is never left alive over a store that is being taken apart.
        m_section.reset();
        PreoperationalPageTest::TearDown();
    }

    // Builds the card on first use and returns the same one afterwards. Data written after the
    // first call appears only once the card redraws, so tests set up records and the user before
    // calling this or a helper that uses it. It is shown because dialogs and clicks need a visible
    // widget.
    VehiclePreoperationalSection *section()
    {
        if (!m_section) {
            m_section = std::make_unique<VehiclePreoperationalSection>(orderId);
            m_section->resize(900, 700);
            m_section->show();
        }
        return m_section.get();
    }

    // Looks the button up afresh on each call, as a redraw may replace the block. Gives null both
    // when the vehicle has no block and when the block lacks that button; click() then fails the
    // test on null.
    QPushButton *blockButton(const QString &name, const QString &vehicle = QString())
    {
        QWidget *block = section()->vehicleBlock(vehicle.isEmpty() ? vehicleId : vehicle);
        return block ? block->findChild<QPushButton *>(name) : nullptr;
    }

    QPushButton *rowButton(const QString &recordId, const QString &name)
    {
        // The detail that holds the buttons does not exist until a row is first expanded, so the
        // row is opened before the search. The row is fetched after that, in case expanding
        // replaced it.
        section()->setExpanded(recordId, true);
        QWidget *row = section()->recordRow(recordId);
        return row ? row->findChild<QPushButton *>(name) : nullptr;
    }

    // A record written straight into the table, for states the store never makes.
    QString insertRecord(const QString &driverId, const QString &day, const QVariant &status,
                         const QString &templateCode = QStringLiteral("VEHICLE_WEEKLY_V1"))
    {
        // Goes around the store, so no right, association or duplicate check applies and
        // m_attempts stays as it was. The checks are an empty object, which means a test that
        // saves such a record through the editor has to answer the checklist first.
        // odometer_initial and odometer_final are not set; 77 goes into odometer alone.
        const QString id = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, "
                                     "driver_id, day_date, vehicle_label, checks_json, odometer, result, "
                                     "created_at, updated_at, template_code, status, findings_json) "
                                     "VALUES (?, ?, ?, ?, ?, 'ABC123', '{}', 77, 'NO_FINDINGS', ?, ?, ?, ?, '[]')"),
                      {id, orderId, vehicleId, driverId, day, LocalDatabase::now(), LocalDatabase::now(),
                       templateCode, status});
        return id;
    }

    // Owned here instead of by a parent widget. Tests that need the card inside another window or
    // scroll area create their own and leave this one empty.
    std::unique_ptr<VehiclePreoperationalSection> m_section;
};

// --- What the card shows ---------------------------------------------------------------

class SectionCaseTest;

// One row of the table behind SectionStatesTest. The forward declaration above breaks a circle:
// the case holds a function taking the fixture, while the fixture takes the case as its parameter.
struct SectionCase
{
    const char *name;
    // Runs before the card is first built, so whatever it writes and whoever it signs in is what
    // the first drawing shows.
    std::function<void(SectionCaseTest *)> setUp;
    // The vehicle block's buttons (texts, tooltips for the icon), or null when no block.
    std::optional<QStringList> blockButtons;
    // Compared only when the block has an openPreopButton. In cases without that button the value
    // is not looked at.
    bool openEnabled;
    // Whether the kOwnerOnly text is expected among the block's labels.
    bool ownerOnlyNote;
    QString association;
};

// The case functions are lambdas outside the class hierarchy and cannot reach protected members,
// so the using declarations make the ones they need public.
class SectionCaseTest : public PreoperationalSectionTest, public ::testing::WithParamInterface<SectionCase>
{
public:
    // The steps of a case reach the fixture through these.
    using HseTest::driver;
    using HseTest::hseUser;
    using HseTest::orderId;
    using HseTest::vehicleId;
    using WorkOrderTest::today;
    using PreoperationalSectionTest::associate;
    using PreoperationalSectionTest::closedRecord;
    using PreoperationalSectionTest::insertRecord;
    using PreoperationalSectionTest::openRecord;
    using PreoperationalSectionTest::programVehicle;
    using PreoperationalSectionTest::signInUser;
};

class SectionStatesTest : public SectionCaseTest
{
};

TEST_P(SectionStatesTest, VehicleBlockFollowsTheRecordAndTheUser)
{
    const SectionCase &c = GetParam();
    // Must come before section(); otherwise the card would be drawn without the case's data.
    c.setUp(this);
    VehiclePreoperationalSection *card = section();
    QWidget *block = card->vehicleBlock(vehicleId);
    // No list means that no block is expected at all, which is different from a block with an
    // empty list of buttons. The remaining fields of the case are then not checked.
    if (!c.blockButtons) {
        EXPECT_EQ(block, nullptr);
        EXPECT_TRUE(labelTexts(card).contains(VehiclePreoperationalSection::kNoVehicle));
        return;
    }
    ASSERT_NE(block, nullptr);
    // Guards the case with two programmed lines: the same vehicle must give one block, not one per
    // line.
    EXPECT_EQ(card->findChildren<QWidget *>(QStringLiteral("preopVehicleBlock")).size(), 1);
    EXPECT_EQ(buttonTexts(block), *c.blockButtons);
    if (QPushButton *open = block->findChild<QPushButton *>(QStringLiteral("openPreopButton")))
        EXPECT_EQ(open->isEnabled(), c.openEnabled);
    EXPECT_EQ(labelTexts(block).contains(VehiclePreoperationalSection::kOwnerOnly), c.ownerOnlyNote);
    EXPECT_EQ(labelText(block, QStringLiteral("associationLine")), c.association);
    EXPECT_EQ(labelText(block, QStringLiteral("vehiclePlate")), QStringLiteral("ABC123"));
}

// The two texts expected on the association line. The section's own kNotAssociated, used further
// down, is the snack bar message for a refused opening.
const QString kAssociated = QStringLiteral("PREOPERACIONAL DE VEHÍCULO");
const QString kNotAssociated = QStringLiteral("SIN PREOPERACIONAL ASOCIADO POR HSE");

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionStatesTest,
    ::testing::Values(
        SectionCase{"not associated",
                    [](SectionCaseTest *t) { t->signInUser(t->driver); },
                    QStringList{QStringLiteral("ABRIR PREOPERACIONAL")}, false, false, kNotAssociated},
        SectionCase{"associated, nothing today",
                    [](SectionCaseTest *t) {
                        // associate() signs in as super admin for the association and then
                        // restores the earlier user, so the driver still has to be signed in
                        // afterwards.
                        t->associate(t->vehicleId);
                        t->signInUser(t->driver);
                    },
                    QStringList{QStringLiteral("ABRIR PREOPERACIONAL")}, true, false, kAssociated},
        SectionCase{"two lines with the same vehicle",
                    [](SectionCaseTest *t) {
                        t->associate(t->vehicleId);
                        // Programs the fixture's vehicle a second time for the same order, driver
                        // and day, under another crew name. The expected result is the same as
                        // with a single line.
                        t->programVehicle(t->orderId, t->driver, t->vehicleId, SectionCaseTest::today(), QVariant(),
                                         QStringLiteral("PUBLISHED"), QStringLiteral("CUADRILLA DOS"));
                        t->signInUser(t->driver);
                    },
                    QStringList{QStringLiteral("ABRIR PREOPERACIONAL")}, true, false, kAssociated},
        SectionCase{"own open record",
                    [](SectionCaseTest *t) {
                        t->associate(t->vehicleId);
                        // The expected list has no ABRIR PREOPERACIONAL: a record of today takes
                        // the place of the open button.
                        t->openRecord();
                    },
                    QStringList{QStringLiteral("VER"), QStringLiteral("EDITAR"), QStringLiteral("CERRAR · KM FINAL"),
                                QStringLiteral("ELIMINAR PREOPERACIONAL")},
                    false, false, kAssociated},
        SectionCase{"own closed record",
                    [](SectionCaseTest *t) {
                        t->associate(t->vehicleId);
                        t->closedRecord();
                    },
                    QStringList{QStringLiteral("VER"), QStringLiteral("EDITAR"), QStringLiteral("ELIMINAR PREOPERACIONAL")},
                    false, false, kAssociated},
        SectionCase{"own older-format record",
                    [](SectionCaseTest *t) {
                        // The LEGACY template code is what removes EDITAR here; the driver can
                        // still view and delete the record.
                        t->insertRecord(t->driver, SectionCaseTest::today(), QStringLiteral("CLOSED"), QStringLiteral("LEGACY"));
                        t->signInUser(t->driver);
                    },
                    QStringList{QStringLiteral("VER"), QStringLiteral("ELIMINAR PREOPERACIONAL")}, false, false,
                    kNotAssociated},
        SectionCase{"record without status reads closed",
                    [](SectionCaseTest *t) {
                        // Same buttons as the driver's own closed record, so CERRAR · KM FINAL
                        // must not appear.
                        t->insertRecord(t->driver, SectionCaseTest::today(), QStringLiteral(""));
                        t->signInUser(t->driver);
                    },
                    QStringList{QStringLiteral("VER"), QStringLiteral("EDITAR"), QStringLiteral("ELIMINAR PREOPERACIONAL")},
                    false, false, kNotAssociated},
        SectionCase{"another driver's open record",
                    [](SectionCaseTest *t) {
                        // The record belongs to hseUser while the driver looks at it. The driver
                        // gets VER and the owner-only note, and is not offered a second record for
                        // the same vehicle and day.
                        t->insertRecord(t->hseUser, SectionCaseTest::today(), QStringLiteral("OPEN"));
                        t->signInUser(t->driver);
                    },
                    QStringList{QStringLiteral("VER")}, false, true, kNotAssociated},
        SectionCase{"yesterday's record is not today's",
                    [](SectionCaseTest *t) {
                        t->associate(t->vehicleId);
                        // Still open, but dated one day back, so the block offers a new record for
                        // today. The older one is reached through its row in the list.
                        t->insertRecord(t->driver, QDate::currentDate().addDays(-1).toString(Qt::ISODate),
                                        QStringLiteral("OPEN"));
                        t->signInUser(t->driver);
                    },
                    QStringList{QStringLiteral("ABRIR PREOPERACIONAL")}, true, false, kAssociated},
        SectionCase{"not a driver of the order",
                    [](SectionCaseTest *t) { t->signInUser(t->hseUser); }, std::nullopt, false, false, QString()}),
    [](const ::testing::TestParamInfo<SectionCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. "associated, nothing today" becomes "associated__nothing_today", so two cases
        // that differ only in punctuation would clash. The cast is needed because std::isalnum is
        // undefined for negative char values.
        std::string name = info.param.name;
        for (char &ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(PreoperationalSectionTest, RecordRowsShowTheirStateKilometresAndActions)
{
    associate(vehicleId);
    // Inserted before today's record and followed by an older one, so the order of insertion
    // differs from the order of days that the rows must follow.
    const QString yesterday = insertRecord(driver, QDate::currentDate().addDays(-1).toString(Qt::ISODate),
                                           QStringLiteral("OPEN"));
    const QString closed = closedRecord(); // today's, by the driver, 100 → 150
    // Owned by hseUser, so that the signed-in driver's rights can be compared across rows of the
    // same list.
    const QString other = insertRecord(hseUser, QDate::currentDate().addDays(-2).toString(Qt::ISODate),
                                       QStringLiteral("CLOSED"));
    signInUser(driver);
    VehiclePreoperationalSection *card = section();
    EXPECT_EQ(labelText(card, QStringLiteral("sectionTitle")), VehiclePreoperationalSection::kTitle);
    EXPECT_FALSE(labelTexts(card).contains(VehiclePreoperationalSection::kNoRecords));

    // Newest day first.
    const QList<QWidget *> rows = card->findChildren<QWidget *>(QStringLiteral("preopRecordRow"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->property("recordId").toString(), closed);
    EXPECT_EQ(rows[1]->property("recordId").toString(), yesterday);
    EXPECT_EQ(rows[2]->property("recordId").toString(), other);

    QWidget *row = card->recordRow(closed);
    EXPECT_EQ(row->property("title").toString(), QStringLiteral("ABC123 · ") + display_format::dayText(today()) + QStringLiteral(" · CERRADO"));
    EXPECT_EQ(row->property("subtitle").toString(), QStringLiteral("DARIO CONDUCTOR · SIN HALLAZGOS"));
    EXPECT_EQ(row->findChild<QWidget *>(QStringLiteral("recordDetail")), nullptr); // folded
    // Clicks a fixed point near the top left corner. The default would be the row's centre, which
    // falls elsewhere once the detail makes the row taller.
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_TRUE(card->isExpanded(closed));
    EXPECT_EQ(labelText(row, QStringLiteral("recordKilometres")), QStringLiteral("KM INICIAL: 100 · KM FINAL: 150"));
    EXPECT_EQ(buttonTexts(row), (QStringList{QStringLiteral("VISUALIZAR"), QStringLiteral("EDITAR"),
                                             QStringLiteral("ELIMINAR")}));
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    EXPECT_FALSE(card->isExpanded(closed));
    // Before the first expansion the detail was null; after folding it still exists but is hidden.
    // This is why visibility is checked here instead of absence.
    EXPECT_FALSE(row->findChild<QWidget *>(QStringLiteral("recordDetail"))->isVisibleTo(row));
    // The space key must toggle the row just as the mouse does, in both directions.
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_TRUE(card->isExpanded(closed));
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_FALSE(card->isExpanded(closed));

    card->setExpanded(yesterday, true);
    EXPECT_EQ(card->recordRow(yesterday)->property("title").toString(),
              QStringLiteral("ABC123 · ") + display_format::dayText(QDate::currentDate().addDays(-1)) +
                  QStringLiteral(" · ABIERTO"));
    // Written straight in: only the older single odometer column is set.
    EXPECT_EQ(labelText(card->recordRow(yesterday), QStringLiteral("recordKilometres")),
              QStringLiteral("KM INICIAL: — · KM FINAL: 77"));
    // Being the driver's own and still open, this row has CERRAR in addition to the closed row's
    // buttons, even though it is not today's record.
    EXPECT_EQ(buttonTexts(card->recordRow(yesterday)),
              (QStringList{QStringLiteral("VISUALIZAR"), QStringLiteral("EDITAR"), QStringLiteral("CERRAR"),
                           QStringLiteral("ELIMINAR")}));
    card->setExpanded(other, true);
    // The driver may view another person's record but gets no button that changes it.
    EXPECT_EQ(buttonTexts(card->recordRow(other)), QStringList{QStringLiteral("VISUALIZAR")});
}

TEST_F(PreoperationalSectionTest, OpenRecordOfTodayShowsPendingFinalKilometres)
{
    const QString id = openRecord(12.5);
    VehiclePreoperationalSection *card = section();
    card->setExpanded(id, true);
    // An open record made through the fixture has an initial value and no final one, so the line
    // reads PENDIENTE, in contrast to the directly inserted record, whose 77 is shown as final.
    EXPECT_EQ(labelText(card->recordRow(id), QStringLiteral("recordKilometres")),
              QStringLiteral("KM INICIAL: 12.5 · KM FINAL: PENDIENTE"));
    EXPECT_TRUE(labelTexts(card->vehicleBlock(vehicleId)).contains(QStringLiteral("PREOPERACIONAL ABIERTO")));
}

TEST_F(PreoperationalSectionTest, NoRecordsAndNoVehicleTexts)
{
    // hseUser is not a driver of the order, so there is neither a vehicle block nor a record, and
    // both placeholder texts must appear together with the explanation.
    signInUser(hseUser);
    const QStringList texts = labelTexts(section());
    EXPECT_TRUE(texts.contains(VehiclePreoperationalSection::kNoVehicle));
    EXPECT_TRUE(texts.contains(VehiclePreoperationalSection::kNoRecords));
    EXPECT_TRUE(texts.contains(VehiclePreoperationalSection::kExplanation));
}

// --- Flows -------------------------------------------------------------------------------

TEST_F(PreoperationalSectionTest, OpeningARecordSavesTheEditorsInput)
{
    associate(vehicleId);
    signInUser(driver);
    click(blockButton(QStringLiteral("openPreopButton")));
    auto *editor = dialogNamed<VehiclePreoperationalEditorDialog>(QStringLiteral("preoperationalEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->plateLabel()->text(), QStringLiteral("ABC123"));
    // Typed with a decimal comma; the stored value is checked below as the number 12.5.
    editor->initialField()->setText(QStringLiteral("12,5"));
    // Item 9.3 gets R and the others their good answer. That single issue is enough to demand a
    // description and to make the stored result REQUIRES_REVIEW.
    answerAll(editor, {{QStringLiteral("9.3"), QStringLiteral("R")}});
    // An issue with nothing said about it keeps the dialog open.
    click(editor->acceptButton());
    EXPECT_EQ(editor->error(), VehiclePreoperationalEditorDialog::kDescribeIssue);
    EXPECT_TRUE(editor->isVisible());
    editor->notesField()->setPlainText(QStringLiteral("llanta trasera gastada"));
    click(editor->acceptButton());
    // The save does not finish within the click, so the row is awaited before it is read.
    ASSERT_TRUE(waitFor([&] { return count(QStringLiteral("SELECT COUNT(*) AS n FROM vehicle_preoperationals")) == 1; }));

    const Row stored = sql().queryOne(QStringLiteral("SELECT * FROM vehicle_preoperationals"));
    EXPECT_EQ(stored.value(QStringLiteral("odometer_initial")).toDouble(), 12.5);
    EXPECT_EQ(stored.text(QStringLiteral("status")), QStringLiteral("OPEN"));
    EXPECT_EQ(stored.text(QStringLiteral("day_date")), today());
    EXPECT_EQ(stored.text(QStringLiteral("result")), QStringLiteral("REQUIRES_REVIEW"));
    // Typed in lower case above, stored in capitals.
    EXPECT_EQ(stored.text(QStringLiteral("notes")), QStringLiteral("LLANTA TRASERA GASTADA"));
    // The first, refused accept must not have counted: one attempt for two clicks.
    EXPECT_EQ(*m_attempts, 1);
    EXPECT_TRUE(labelTexts(section()->vehicleBlock(vehicleId)).contains(QStringLiteral("PREOPERACIONAL ABIERTO")));
    EXPECT_NE(section()->recordRow(stored.text(QStringLiteral("id"))), nullptr);
}

TEST_F(PreoperationalSectionTest, AssociationLostAfterDrawingStopsTheOpening)
{
    associate(vehicleId);
    signInUser(driver);
    QPushButton *open = blockButton(QStringLiteral("openPreopButton"));
    ASSERT_TRUE(open && open->isEnabled());
    // Changed behind the card's back and without a refresh, so the button is still enabled. The
    // click itself has to check the association again.
    sql().execute(QStringLiteral("UPDATE asset_preoperational_assignments SET is_active = 0"));
    click(open);
    EXPECT_EQ(snack(section()), VehiclePreoperationalSection::kNotAssociated);
    // Lets queued events run before checking that no editor is there; a dialog opened a moment
    // later would otherwise go unnoticed.
    settle();
    EXPECT_FALSE(dialogShown(QStringLiteral("preoperationalEditor")));
    EXPECT_EQ(*m_attempts, 0);
}

TEST_F(PreoperationalSectionTest, EditingARecordUpdatesIt)
{
    associate(vehicleId);
    const QString id = openRecord(100);
    click(blockButton(QStringLiteral("editPreopButton")));
    auto *editor = dialogNamed<VehiclePreoperationalEditorDialog>(QStringLiteral("preoperationalEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->initialField()->text(), QStringLiteral("100"));
    // While the record is open the editor has no final kilometres field at all; that value is
    // asked for on closing.
    EXPECT_EQ(editor->finalField(), nullptr);
    editor->initialField()->setText(QStringLiteral("101,5"));
    // Only item 4.1 is changed, to M. The other answers stay as the editor loaded them from the
    // record.
    editor->answerBox(QStringLiteral("4.1"))->setCurrentIndex(editor->answerBox(QStringLiteral("4.1"))->findData("M"));
    // The finding is tied to item 4.1 and describes the issue there, so the accept below goes
    // through without general notes.
    FindingEditor *finding = editor->addFinding();
    finding->itemBox()->setCurrentIndex(finding->itemBox()->findData(QStringLiteral("4.1")));
    finding->observationField()->setPlainText(QStringLiteral("pedal esponjoso"));
    click(editor->acceptButton());
    // The row already exists, so a row count could not show that the save is done; the attempt
    // counter does.
    ASSERT_TRUE(waitFor([&] { return *m_attempts == 1; }));
    const Row stored = record(id);
    EXPECT_EQ(stored.value(QStringLiteral("odometer_initial")).toDouble(), 101.5);
    EXPECT_EQ(stored.text(QStringLiteral("result")), QStringLiteral("REQUIRES_REVIEW"));
    EXPECT_TRUE(stored.text(QStringLiteral("findings_json")).contains(QStringLiteral("PEDAL ESPONJOSO")));
    // Saving an edit must not fill in the final kilometres of an open record.
    EXPECT_TRUE(stored.isNull(QStringLiteral("odometer_final")));
}

TEST_F(PreoperationalSectionTest, EditingARecordWithoutStatusKeepsItsFinalKilometres)
{
    // Read as closed, so the editor asks KM FINAL and the store keeps a closed record's odometer.
    const QString id = insertRecord(driver, today(), QStringLiteral(""));
    // Sets both newer columns, since insertRecord() fills odometer alone. The editor must then
    // show 77 as the final value.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET odometer_initial = 50, "
                                 "odometer_final = 77 WHERE id = ?"),
                  {id});
    signInUser(driver);
    click(rowButton(id, QStringLiteral("recordEditButton")));
    auto *editor = dialogNamed<VehiclePreoperationalEditorDialog>(QStringLiteral("preoperationalEditor"));
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->finalField(), nullptr);
    EXPECT_EQ(editor->finalField()->text(), QStringLiteral("77"));
    // The inserted record holds no answers, so the whole checklist is filled in before accepting.
    answerAll(editor);
    editor->finalField()->setText(QStringLiteral("80"));
    click(editor->acceptButton());
    ASSERT_TRUE(waitFor([&] { return *m_attempts == 1; })) << snack(section()).toStdString();
    EXPECT_EQ(record(id).value(QStringLiteral("odometer_final")).toDouble(), 80.0);
    // The older odometer column has to follow the final kilometres: both go from 77 to 80.
    EXPECT_EQ(record(id).value(QStringLiteral("odometer")).toDouble(), 80.0);
}

TEST_F(PreoperationalSectionTest, ClosingAsksKilometresThenTheDrawnSignature)
{
    associate(vehicleId);
    const QString id = openRecord(100);
    // Draws the card before the plate changes, so the card is built while the catalog still says
    // ABC123.
    section();
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET code = 'NEW999' WHERE id = ?"), {vehicleId});
    click(blockButton(QStringLiteral("closePreopButton")));
    auto *dialog = dialogNamed<VehicleCloseDialog>(QStringLiteral("vehicleCloseDialog"));
    ASSERT_NE(dialog, nullptr);
    // The closing dialog still shows ABC123 after the catalog change, while the signature dialog
    // further down shows the new plate.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("closeVehicleLine"))->text(),
              QStringLiteral("ABC123 · KM INICIAL: 100"));
    // If this text parses as NaN, each ordering comparison with it is false, so a lone "final
    // below initial" test would let it through. The dialog must refuse it with the same error and
    // not go on to the signature.
    dialog->finalField()->setText(QStringLiteral("NAN"));
    click(dialog->acceptButton());
    EXPECT_EQ(dialog->error(), VehicleCloseDialog::kFinalBelowInitial);
    EXPECT_FALSE(dialogShown(QStringLiteral("digitalSignatureDialog")));
    dialog->finalField()->setText(QStringLiteral("150,5"));
    dialog->notesField()->setPlainText(QStringLiteral("sin novedad"));
    click(dialog->acceptButton());

    auto *pad = dialogNamed<DigitalSignatureDialog>(QStringLiteral("digitalSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    // The plate as the catalog holds it now.
    EXPECT_EQ(pad->findChild<QLabel *>(QStringLiteral("signatureDetail"))->text(),
              QStringLiteral("NEW999\nKM FINAL: 150.5"));
    SignaturePad *drawing = pad->pad();
    const QRect area = drawing->rect();
    // Presses 40 left of and 10 above the centre, moves in steps of 10 across and 3 down, and
    // releases at +40, +14. The eight moves run from (-40, -10) to (30, 11), so the release
    // continues the same line.
    QTest::mousePress(drawing, Qt::LeftButton, Qt::NoModifier, area.center() - QPoint(40, 10));
    for (int step = 0; step < 8; ++step) {
        // Built by hand so that the event reports the left button as held, which makes it a drag
        // instead of a plain hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(area.center() + QPoint(step * 10 - 40, step * 3 - 10)),
                         drawing->mapToGlobal(QPointF(area.center())), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(drawing, &move);
    }
    QTest::mouseRelease(drawing, Qt::LeftButton, Qt::NoModifier, area.center() + QPoint(40, 14));
    // Ticked before saving, as the signer's confirmation is part of the dialog.
    pad->findChild<QCheckBox *>(QStringLiteral("signatureConfirmation"))->setChecked(true);
    click(pad->findChild<QPushButton *>(QStringLiteral("signatureSaveButton")));
    ASSERT_TRUE(waitFor([&] { return *m_attempts == 1; })) << snack(section()).toStdString();

    const Row stored = record(id);
    EXPECT_EQ(stored.text(QStringLiteral("status")), QStringLiteral("CLOSED"));
    EXPECT_EQ(stored.value(QStringLiteral("odometer_final")).toDouble(), 150.5);
    EXPECT_EQ(stored.text(QStringLiteral("notes")), QStringLiteral("SIN NOVEDAD"));
    // Three opening brackets mean nested content; an empty list would not match, so this shows
    // that the drawn stroke reached the record.
    EXPECT_TRUE(stored.text(QStringLiteral("signature_json")).startsWith(QStringLiteral("[[[")));
    // The test makes no refresh call: the card has to redraw itself after the save, and the
    // closing button must go with it.
    EXPECT_TRUE(labelTexts(section()->vehicleBlock(vehicleId)).contains(QStringLiteral("PREOPERACIONAL CERRADO")));
    EXPECT_EQ(blockButton(QStringLiteral("closePreopButton")), nullptr);
}

TEST_F(PreoperationalSectionTest, CancellingTheSignatureClosesNothing)
{
    const QString id = openRecord(100);
    click(blockButton(QStringLiteral("closePreopButton")));
    auto *dialog = dialogNamed<VehicleCloseDialog>(QStringLiteral("vehicleCloseDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->finalField()->setText(QStringLiteral("120"));
    // Accepting the kilometres only leads on to the signature. Nothing may be stored until that is
    // saved, which the checks after the cancel confirm.
    click(dialog->acceptButton());
    auto *pad = dialogNamed<DigitalSignatureDialog>(QStringLiteral("digitalSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    click(pad->findChild<QPushButton *>(QStringLiteral("signatureCancelButton")));
    settle();
    EXPECT_EQ(record(id).text(QStringLiteral("status")), QStringLiteral("OPEN"));
    EXPECT_EQ(*m_attempts, 0);
}

TEST_F(PreoperationalSectionTest, DeletingAsksFirst)
{
    const QString id = openRecord(100);
    click(blockButton(QStringLiteral("deletePreopButton")));
    auto *confirm = dialogNamed<ConfirmDialog>(QStringLiteral("deletePreopConfirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(labelText(confirm, QStringLiteral("dialogTitle")), QStringLiteral("ELIMINAR PREOPERACIONAL"));
    EXPECT_EQ(labelText(confirm, QStringLiteral("dialogMessage")),
              QStringLiteral("¿ESTÁS SEGURO DE ELIMINAR EL PREOPERACIONAL DEL ") + display_format::dayText(today()) +
                  QStringLiteral("?\n\nESTA ACCIÓN QUEDARÁ REGISTRADA EN TRAZABILIDAD."));
    click(confirm->findChild<QPushButton *>(QStringLiteral("dialogCancel")));
    // Lets the cancelled dialog go before the second round, which looks for a dialog with the same
    // name.
    settle();
    EXPECT_TRUE(record(id).isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(*m_attempts, 0);

    // The second round starts from the row's button instead of the block's, so both ways into the
    // same confirmation are covered.
    click(rowButton(id, QStringLiteral("recordDeleteButton")));
    confirm = dialogNamed<ConfirmDialog>(QStringLiteral("deletePreopConfirm"));
    ASSERT_NE(confirm, nullptr);
    click(confirm->confirmButton());
    ASSERT_TRUE(waitFor([&] { return *m_attempts == 1; }));
    // Deleting marks the row with deleted_at and keeps it in the table, so record() can still read
    // it while the card no longer lists it.
    EXPECT_FALSE(record(id).isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(section()->recordRow(id), nullptr);
    EXPECT_TRUE(labelTexts(section()).contains(VehiclePreoperationalSection::kNoRecords));
    // With today's record gone, the block offers to open a new one again.
    EXPECT_NE(blockButton(QStringLiteral("openPreopButton")), nullptr);
}

TEST_F(PreoperationalSectionTest, AStoreRefusalIsShownAndNothingChanges)
{
    const QString id = openRecord(100);
    click(blockButton(QStringLiteral("editPreopButton")));
    auto *editor = dialogNamed<VehiclePreoperationalEditorDialog>(QStringLiteral("preoperationalEditor"));
    ASSERT_NE(editor, nullptr);
    // Deleted on another node while the editor was open.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET deleted_at = ? WHERE id = ?"),
                  {LocalDatabase::now(), id});
    click(editor->acceptButton());
    // A refusal makes no attempt, so the wait is on the snack bar instead of m_attempts.
    ASSERT_TRUE(waitFor([&] { return !snack(section()).isEmpty(); }));
    EXPECT_EQ(snack(section()), QStringLiteral("EL PREOPERACIONAL YA NO ESTÁ DISPONIBLE."));
    EXPECT_EQ(*m_attempts, 0);
}

TEST_F(PreoperationalSectionTest, ResultsArrivingAfterTheSectionIsGoneAreDropped)
{
    associate(vehicleId);
    signInUser(driver);
    auto window = std::make_unique<QWidget>();
    window->resize(900, 700);
    // Created by hand because it has to be deleted halfway through. Deleting a child takes it off
    // its parent's list, so the window does not delete it a second time.
    auto *card = new VehiclePreoperationalSection(orderId, window.get());
    window->show();
    click(card->vehicleBlock(vehicleId)->findChild<QPushButton *>(QStringLiteral("openPreopButton")));
    auto *editor = dialogNamed<VehiclePreoperationalEditorDialog>(QStringLiteral("preoperationalEditor"));
    ASSERT_NE(editor, nullptr);
    editor->initialField()->setText(QStringLiteral("10"));
    answerAll(editor);
    // The editor is used after this line, so it must not be owned by the card. Its accept then has
    // no section to report to, and nothing may be saved.
    delete card;
    click(editor->acceptButton());
    settle();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM vehicle_preoperationals")), 0);
    EXPECT_EQ(*m_attempts, 0);
}

// --- Refresh ---------------------------------------------------------------------------

TEST_F(PreoperationalSectionTest, RefreshRedrawsOnlyChangesAndKeepsExpandedRows)
{
    associate(vehicleId);
    const QString first = openRecord(100);
    VehiclePreoperationalSection *card = section();
    card->setExpanded(first, true);
    // Taken after the row is expanded, so the counts below measure refreshes alone.
    const int draws = card->drawCount();
    const int reads = card->readCount();
    card->refresh();
    card->refresh();
    EXPECT_EQ(card->drawCount(), draws);
    EXPECT_EQ(card->readCount(), reads); // nothing was written: no read either

    // A write elsewhere is read but draws nothing.
    sql().execute(QStringLiteral("UPDATE users SET phone = '555' WHERE id = ?"), {hseUser});
    card->refresh();
    EXPECT_EQ(card->readCount(), reads + 1);
    EXPECT_EQ(card->drawCount(), draws);

    // A record arriving by sync shows up with the expanded row still open; the
    // rows of unchanged records stay as they were.
    QWidget *firstRow = card->recordRow(first);
    insertRecord(hseUser, QDate::currentDate().addDays(-3).toString(Qt::ISODate), QStringLiteral("CLOSED"));
    card->refresh();
    settle(); // the rows drawn before go once the event loop runs
    EXPECT_EQ(card->drawCount(), draws + 1);
    EXPECT_EQ(card->findChildren<QWidget *>(QStringLiteral("preopRecordRow")).size(), 2);
    EXPECT_TRUE(card->isExpanded(first));
    QWidget *detail = card->recordRow(first)->findChild<QWidget *>(QStringLiteral("recordDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->isVisibleTo(card->recordRow(first)));
    // Compares the widget itself, not its contents: an unchanged record keeps the very same row
    // object through a redraw.
    EXPECT_EQ(card->recordRow(first), firstRow);

    // An edit arriving by sync redraws that record's row, still open.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET odometer_initial = 101, updated_at = ? "
                                 "WHERE id = ?"),
                  {LocalDatabase::now(), first});
    card->refresh();
    settle();
    // Old rows are removed only when events run, so the new row was created while the old one
    // still existed and cannot share its address. The old pointer is compared here, not followed.
    EXPECT_NE(card->recordRow(first), firstRow);
    EXPECT_TRUE(card->isExpanded(first));
    ASSERT_NE(card->recordRow(first)->findChild<QLabel *>(QStringLiteral("recordKilometres")), nullptr);
    EXPECT_EQ(labelText(card->recordRow(first), QStringLiteral("recordKilometres")),
              QStringLiteral("KM INICIAL: 101 · KM FINAL: PENDIENTE"));

    // Signing out takes the rights away on the next tick.
    store().setCurrentUser(std::nullopt);
    // No record has changed, yet the card must redraw: the signed-in user counts as part of what
    // is shown. The block disappears and the row keeps only its view button.
    card->refresh();
    EXPECT_EQ(card->vehicleBlock(vehicleId), nullptr);
    EXPECT_EQ(buttonTexts(card->recordRow(first)), QStringList{QStringLiteral("VISUALIZAR")});
}

TEST_F(PreoperationalSectionTest, RefreshKeepsTheScrollOfTheEnclosingPage)
{
    signInUser(driver);
    // One closed record per day for the last 40 days, enough rows to make the page much taller
    // than the 400 pixel view.
    for (int i = 1; i <= 40; ++i)
        insertRecord(driver, QDate::currentDate().addDays(-i).toString(Qt::ISODate), QStringLiteral("CLOSED"));
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *card = new VehiclePreoperationalSection(orderId);
    // The scroll area takes ownership of the card, so m_section is not used here.
    area.setWidget(card);
    area.resize(700, 400);
    area.show();
    settle();
    QScrollBar *bar = area.verticalScrollBar();
    // Without this range, setValue(600) would be cut to the maximum and the final check would fail
    // for the wrong reason.
    ASSERT_GT(bar->maximum(), 600);
    bar->setValue(600);
    // Fifty days back is older than the other records, so with the newest first the new row lands
    // at the end and does not shift what is above it. The position must survive the redraw.
    insertRecord(driver, QDate::currentDate().addDays(-50).toString(Qt::ISODate), QStringLiteral("CLOSED"));
    card->refresh();
    settle();
    EXPECT_EQ(bar->value(), 600);
}

TEST_F(PreoperationalSectionTest, ViewButtonsOpenTheRecordsView)
{
    const QString id = openRecord(100);
    click(blockButton(QStringLiteral("viewPreopButton")));
    QWidget *view = dialogNamed(QStringLiteral("vehiclePreoperationalViewDialog"));
    ASSERT_NE(view, nullptr);
    qobject_cast<QDialog *>(view)->reject();
    // The first view must be gone before the second click; otherwise the last check could find the
    // old dialog and pass without a new one.
    ASSERT_TRUE(waitFor([] { return !dialogShown(QStringLiteral("vehiclePreoperationalViewDialog")); }));
    click(rowButton(id, QStringLiteral("recordViewButton")));
    EXPECT_NE(dialogNamed(QStringLiteral("vehiclePreoperationalViewDialog")), nullptr);
}
