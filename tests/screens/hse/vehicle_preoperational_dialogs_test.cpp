/*
 * Checks the dialogs that open, edit and close a vehicle preoperational record, together with the
 * reading and writing of odometer values they share. Records are built as rows in memory and
 * handed to the dialogs, which are then filled through their fields. tryAccept() runs the checks
 * and leaves either an error() or a result. The closing sequence goes on from its dialog to a
 * signature pad and reports through a callback, so those tests also look at when, and whether, the
 * callback runs. Dialogs hang on an anchor widget that each test gets anew.
 */
#include "vehicle_preoperational_fixture.h"

#include "screens/hse/preoperational_content.h"
#include "screens/hse/vehicle_preoperational_close_dialog.h"
#include "screens/hse/vehicle_preoperational_editor_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cmath>

namespace {

// Holds just an id and a code, the code being what the editor shows as the plate of a new record.
Row vehicleRow(const QString &code)
{
    return Row({QStringLiteral("id"), QStringLiteral("code")}, {QStringLiteral("v-1"), code});
}

// A listed record: the columns the dialogs read.
Row recordRow(const QVariant &status, const QVariant &initial, const QVariant &final,
              const QString &checksJson = QString(), const QString &findingsJson = QString(),
              const QString &notes = QString())
{
    // The names and values are matched by position, so a new column needs its value at the same
    // place in the second list. A null string becomes a null QVariant, which stands for a column
    // without a value, and `odometer` is null in each row made here.
    return Row({QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("vehicle_label"),
                QStringLiteral("odometer_initial"), QStringLiteral("odometer_final"),
                QStringLiteral("odometer"), QStringLiteral("checks_json"),
                QStringLiteral("findings_json"), QStringLiteral("notes"),
                QStringLiteral("template_code")},
               {QStringLiteral("r-1"), status, QStringLiteral("XYZ987"), initial, final, QVariant(),
                checksJson.isNull() ? QVariant() : QVariant(checksJson),
                findingsJson.isNull() ? QVariant() : QVariant(findingsJson),
                notes.isNull() ? QVariant() : QVariant(notes), QStringLiteral("VEHICLE_WEEKLY_V1")});
}

// Answers the whole checklist without an issue: SI for yes/no items and B for graded ones. The
// tests that edit a stored record start from this, so an issue in them comes from what the test
// sets itself.
QString goodChecksJson()
{
    QStringList members;
    // The keys go into the JSON unescaped, which works for plain keys such as 1.1.
    for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items())
        members.append(QStringLiteral("\"%1\":\"%2\"").arg(item.key, item.yesNo ? "SI" : "B"));
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

class PreoperationalDialogsTest : public PreoperationalPageTest
{
protected:
    void SetUp() override
    {
        PreoperationalPageTest::SetUp();
        // The dialogs take this widget as their anchor. It is made after the base SetUp and
        // dropped before the base TearDown, so it lives entirely within the fixture's set-up
        // state.
        m_anchor = std::make_unique<QWidget>();
        m_anchor->resize(1200, 800);
        m_anchor->show();
    }
    void TearDown() override
    {
        m_anchor.reset();
        PreoperationalPageTest::TearDown();
    }
    std::unique_ptr<QWidget> m_anchor;
};

TEST_F(PreoperationalDialogsTest, TypedKilometresAreFinitePlainDecimals)
{
    // Either a comma or a point may mark the decimals, but not both: 1.234,5 is refused rather
    // than guessed at. Exponents, units and the words for infinity and not-a-number are refused as
    // well. A negative number does parse, since the range is checked by the dialogs and not by
    // preopNumber().
    const struct
    {
        const char *typed;
        std::optional<double> expected;
    } cases[] = {
        {"12,5", 12.5},   {"12.5", 12.5},         {" 0 ", 0.0},        {"1.234,5", std::nullopt},
        {"", std::nullopt}, {"   ", std::nullopt}, {"NAN", std::nullopt}, {"nan", std::nullopt},
        {"INF", std::nullopt}, {"-inf", std::nullopt}, {"1e3", std::nullopt}, {"12 KM", std::nullopt},
        {"-3", -3.0},
    };
    for (const auto &c : cases) {
        const std::optional<double> read = preopNumber(QString::fromUtf8(c.typed));
        // Comparing doubles exactly is fine here, as 12.5, 0 and -3 have exact binary forms.
        EXPECT_EQ(read, c.expected) << c.typed;
    }
    // A whole value is written without decimals. A missing one gives a dash, or the placeholder
    // the caller passes.
    EXPECT_EQ(preopOdometerText(QVariant(12345.0)), QStringLiteral("12345"));
    EXPECT_EQ(preopOdometerText(QVariant(12.5)), QStringLiteral("12.5"));
    EXPECT_EQ(preopOdometerText(QVariant()), QStringLiteral("—"));
    EXPECT_EQ(preopOdometerText(QVariant(), QStringLiteral("PENDIENTE")), QStringLiteral("PENDIENTE"));
}

TEST_F(PreoperationalDialogsTest, EditorWidthFollowsTheWindow)
{
    // The values agree with the window width less 56 px, held between 280 and 760: 600 gives 544,
    // 859 would give 803 and stays at 760, and 300 would give 244 and is raised to 280.
    EXPECT_EQ(VehiclePreoperationalEditorDialog::widthFor(1400), 760);
    EXPECT_EQ(VehiclePreoperationalEditorDialog::widthFor(860), 760);
    EXPECT_EQ(VehiclePreoperationalEditorDialog::widthFor(859), 760);
    EXPECT_EQ(VehiclePreoperationalEditorDialog::widthFor(600), 544);
    EXPECT_EQ(VehiclePreoperationalEditorDialog::widthFor(300), 280);
}

TEST_F(PreoperationalDialogsTest, NewRecordEditorShowsTheChecklistAndItsOptions)
{
    // Passing no record is what makes the editor open a new one, with its own title and button
    // text.
    VehiclePreoperationalEditorDialog editor(m_anchor.get(), vehicleRow(QStringLiteral("ABC123")),
                                             std::nullopt);
    EXPECT_FALSE(editor.isDismissible());
    EXPECT_FALSE(editor.recordClosed());
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("ABRIR PREOPERACIONAL DEL VEHÍCULO"));
    EXPECT_EQ(editor.acceptButton()->text(), QStringLiteral("ABRIR PREOPERACIONAL"));
    EXPECT_EQ(editor.plateLabel()->text(), QStringLiteral("ABC123"));
    EXPECT_EQ(editor.hintLabel()->text(),
              QStringLiteral("REGISTRA LA INSPECCIÓN DE SALIDA Y EL KM INICIAL. EL KM FINAL SE INGRESA AL CERRAR."));
    // A new record has no final field at all, so code that uses finalField() must check for null.
    EXPECT_EQ(editor.finalField(), nullptr);
    EXPECT_EQ(editor.findChildren<QLabel *>(QStringLiteral("checklistSection")).size(), 10);
    // One box per checklist item. This is counted before a finding card is added, because a card
    // brings an item box of its own.
    EXPECT_EQ(editor.findChildren<QComboBox *>().size(), 40);
    QComboBox *yesNo = editor.answerBox(QStringLiteral("1.1"));
    ASSERT_EQ(yesNo->count(), 3);
    // Nothing is chosen in advance, so an item the driver passes over counts as unanswered and not
    // as good.
    EXPECT_EQ(yesNo->currentIndex(), -1);
    EXPECT_EQ(yesNo->itemText(0), QStringLiteral("SÍ"));
    EXPECT_EQ(yesNo->itemText(2), QStringLiteral("NO APLICA (N.A.)"));
    QComboBox *grade = editor.answerBox(QStringLiteral("10.9"));
    // Graded items have one choice more than yes/no items. The text is for the reader, while the
    // item data holds the short code that is stored, such as M.
    ASSERT_EQ(grade->count(), 4);
    EXPECT_EQ(grade->itemText(1), QStringLiteral("REGULAR (R)"));
    EXPECT_EQ(grade->itemData(2).toString(), QStringLiteral("M"));
    bool labelled = false;
    for (QLabel *label : editor.findChildren<QLabel *>())
        labelled = labelled || label->text().startsWith(QStringLiteral("1.1 ¿"));
    EXPECT_TRUE(labelled);
    // isVisibleTo() is used because the editor is not shown here; isVisible() would be false for
    // all its children.
    EXPECT_TRUE(editor.findChild<QLabel *>(QStringLiteral("noFindings"))->isVisibleTo(&editor));
}

TEST_F(PreoperationalDialogsTest, EditorChecksInOrderAndKeepsTheFirstFailure)
{
    // The states an editor can start from. Blank is a stored record with an empty status, which
    // the editor must treat as closed.
    enum Record { New, Open, Closed, Blank };
    const struct Case
    {
        const char *name;
        Record record;
        const char *initial;
        const char *final;
        // Item keys with the answer to give instead of the good one.
        QMap<QString, QString> issues;
        // The key of the item left unanswered, or empty to answer them all.
        const char *skip;
        // Finding cards: item key ("" none) and observation.
        QList<QPair<QString, QString>> findings;
        const char *notes;
        // Null means that the editor must accept the content; the checks below test isNull(), so a
        // row that should save must use QString() here.
        QString error; // null: saved
    } cases[] = {
        {"comma decimal", New, "12,5", "", {}, "", {}, "", QString()},
        {"point decimal", New, "12.5", "", {}, "", {}, "", QString()},
        {"thousands and comma", New, "1.234,5", "", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadInitial},
        {"zero", New, "0", "", {}, "", {}, "", QString()},
        {"not a number", New, "NAN", "", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadInitial},
        {"infinite", New, "INF", "", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadInitial},
        {"negative", New, "-1", "", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadInitial},
        {"empty initial before anything else", New, "", "", {}, "1.1", {{"", ""}}, "",
         VehiclePreoperationalEditorDialog::kBadInitial},
        {"closed, final empty", Closed, "100", "", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadFinal},
        {"closed, final equal", Closed, "100", "100", {}, "", {}, "", QString()},
        {"closed, final below", Closed, "100", "99,9", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadFinal},
        {"closed, final NAN", Closed, "100", "NAN", {}, "", {}, "", VehiclePreoperationalEditorDialog::kBadFinal},
        {"blank status counts as closed", Blank, "100", "", {}, "", {}, "",
         VehiclePreoperationalEditorDialog::kBadFinal},
        {"open record asks no final", Open, "100", "", {}, "", {}, "", QString()},
        {"one item unanswered", New, "10", "", {}, "5.2", {}, "", VehiclePreoperationalEditorDialog::kIncomplete},
        {"finding without observation", New, "10", "", {}, "", {{"2.1", ""}}, "",
         VehiclePreoperationalEditorDialog::kBadFinding},
        {"finding without item", New, "10", "", {}, "", {{"", "RAYON"}}, "",
         VehiclePreoperationalEditorDialog::kBadFinding},
        {"empty finding card", New, "10", "", {{"4.1", "M"}}, "", {{"", ""}}, "NOTA",
         VehiclePreoperationalEditorDialog::kBadFinding},
        {"issue with notes only", New, "10", "", {{"9.3", "R"}}, "", {}, "LLANTA GASTADA", QString()},
        {"issue without finding or notes", New, "10", "", {{"9.3", "R"}}, "", {}, "  ",
         VehiclePreoperationalEditorDialog::kDescribeIssue},
        {"NO on a yes/no item is an issue", New, "10", "", {{"1.2", "NO"}}, "", {}, "",
         VehiclePreoperationalEditorDialog::kDescribeIssue},
        {"NA is no issue", New, "10", "", {{"1.2", "NA"}}, "", {}, "", QString()},
        {"issue with a finding", New, "10", "", {{"4.1", "M"}}, "", {{"4.1", "FRENO"}}, "", QString()},
    };
    // Each case gets a fresh editor. Some rows break several checks at once to fix their order:
    // "empty initial before anything else" also skips 1.1 and adds an empty finding, yet must
    // report the initial odometer. Likewise "empty finding card" has notes that describe its
    // issue, and still fails on the card.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Row> record;
        if (c.record == Open)
            record = recordRow(QStringLiteral("OPEN"), 100.0, QVariant(), goodChecksJson());
        else if (c.record == Closed)
            record = recordRow(QStringLiteral("CLOSED"), 100.0, 150.0, goodChecksJson());
        else if (c.record == Blank)
            record = recordRow(QString(), 100.0, 150.0, goodChecksJson());
        VehiclePreoperationalEditorDialog editor(m_anchor.get(), vehicleRow(QStringLiteral("ABC123")), record);
        // For a stored record this replaces the value the editor loaded, so the text of the case
        // is what gets checked.
        editor.initialField()->setText(QString::fromUtf8(c.initial));
        // New and open records have no final field. For closed ones the stored 150 is overwritten,
        // so an empty text in the table really leaves the field empty.
        if (editor.finalField())
            editor.finalField()->setText(QString::fromUtf8(c.final));
        answerAll(&editor, c.issues, QString::fromUtf8(c.skip));
        for (const auto &[item, observation] : c.findings) {
            FindingEditor *card = editor.addFinding();
            // With an empty key the box is left as it is, which gives a finding without an item.
            if (!item.isEmpty())
                card->itemBox()->setCurrentIndex(card->itemBox()->findData(item));
            card->observationField()->setPlainText(observation);
        }
        editor.notesField()->setPlainText(QString::fromUtf8(c.notes));

        editor.tryAccept();
        EXPECT_EQ(editor.error(), c.error);
        // An error and a result exclude each other: a refused editor must return nothing, and an
        // accepted one must return its content.
        EXPECT_EQ(editor.result().has_value(), c.error.isNull());
        // The final odometer is part of the result just for closed and blank records that were
        // accepted. An open record is saved without one, as the value is entered on closing.
        EXPECT_EQ(editor.result() ? editor.result()->odometerFinal.has_value() : false,
                  c.error.isNull() && (c.record == Closed || c.record == Blank));
    }
}

TEST_F(PreoperationalDialogsTest, EditorResultCarriesTheTypedContent)
{
    VehiclePreoperationalEditorDialog editor(m_anchor.get(), vehicleRow(QStringLiteral("ABC123")), std::nullopt);
    editor.initialField()->setText(QStringLiteral("12,5"));
    // Grading 4.1 as M is an issue and would be refused without a description; the finding and the
    // notes below supply it.
    answerAll(&editor, {{QStringLiteral("4.1"), QStringLiteral("M")}});
    FindingEditor *card = editor.addFinding();
    card->itemBox()->setCurrentIndex(card->itemBox()->findData(QStringLiteral("4.1")));
    card->observationField()->setPlainText(QStringLiteral("  pastillas gastadas "));
    card->actionField()->setPlainText(QStringLiteral("cambio"));
    card->responsibleField()->setText(QStringLiteral("taller"));
    editor.notesField()->setPlainText(QStringLiteral("  frenado largo  "));

    // result() is asked for without tryAccept(), so it must work from the fields as they stand and
    // not from something stored on accepting.
    const std::optional<VehiclePreoperationalEditorResult> result = editor.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->odometerInitial, 12.5);
    EXPECT_FALSE(result->odometerFinal.has_value());
    // All answers are returned, the good ones included, so there are 40 and not just the issue.
    EXPECT_EQ(result->checks.size(), 40);
    EXPECT_EQ(result->checks.value(QStringLiteral("4.1")), QStringLiteral("M"));
    // Text comes back trimmed and in capitals: "  frenado largo  " becomes FRENADO LARGO. The
    // finding's texts below follow the same rule.
    EXPECT_EQ(result->notes, QStringLiteral("FRENADO LARGO"));
    ASSERT_EQ(result->findings.size(), 1);
    EXPECT_EQ(result->findings[0].item, QStringLiteral("4.1"));
    EXPECT_EQ(result->findings[0].observation, QStringLiteral("PASTILLAS GASTADAS"));
    EXPECT_EQ(result->findings[0].action, QStringLiteral("CAMBIO"));
    EXPECT_EQ(result->findings[0].responsible, QStringLiteral("TALLER"));
}

TEST_F(PreoperationalDialogsTest, EditingAClosedRecordStartsFromItsContent)
{
    // The second stored finding has a blank item and lacks the action and responsible members, so
    // the test also covers loading incomplete JSON.
    const Row record = recordRow(QStringLiteral("CLOSED"), 12345.0, 12400.5, goodChecksJson(),
                                 QStringLiteral("[{\"item\":\"2.1\",\"observation\":\"RAYON\",\"action\":\"\","
                                                "\"responsible\":\"JUAN\"},{\"item\":\" \",\"observation\":\"X\"}]"),
                                 QStringLiteral("SIN NOVEDAD"));
    VehiclePreoperationalEditorDialog editor(m_anchor.get(), vehicleRow(QString()), record);
    EXPECT_TRUE(editor.recordClosed());
    EXPECT_EQ(editor.findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("EDITAR PREOPERACIONAL"));
    EXPECT_EQ(editor.acceptButton()->text(), QStringLiteral("GUARDAR CAMBIOS"));
    // XYZ987 is the record's vehicle_label and not a value of the vehicle row.
    EXPECT_EQ(editor.plateLabel()->text(), QStringLiteral("XYZ987"));
    EXPECT_EQ(editor.hintLabel()->text(), QStringLiteral("REGISTRO CERRADO. LOS CAMBIOS QUEDARÁN EN TRAZABILIDAD."));
    EXPECT_EQ(editor.initialField()->text(), QStringLiteral("12345"));
    ASSERT_NE(editor.finalField(), nullptr);
    // The value is written with a point, a form preopNumber() reads back, so saving without
    // touching the field keeps 12400.5.
    EXPECT_EQ(editor.finalField()->text(), QStringLiteral("12400.5"));
    EXPECT_EQ(editor.notesField()->toPlainText(), QStringLiteral("SIN NOVEDAD"));
    EXPECT_EQ(editor.answerBox(QStringLiteral("1.1"))->currentData().toString(), QStringLiteral("SI"));
    // The incomplete finding is loaded as a card too and not silently dropped, so the user can see
    // what has to be put right.
    ASSERT_EQ(editor.findingEditors().size(), 2);
    EXPECT_EQ(editor.findingEditors()[0]->finding().responsible, QStringLiteral("JUAN"));
    // An item of blanks alone is read as no item.
    EXPECT_EQ(editor.findingEditors()[1]->finding().item, QString());
    // The stored finding without an item must be completed or removed.
    editor.tryAccept();
    EXPECT_EQ(editor.error(), VehiclePreoperationalEditorDialog::kBadFinding);
    // With the incomplete card gone, what remains is valid and the next attempt must succeed.
    click(editor.findingEditors()[1]->removeButton());
    editor.tryAccept();
    EXPECT_TRUE(editor.error().isEmpty() || editor.result().has_value());
    ASSERT_TRUE(editor.result().has_value());
    EXPECT_EQ(editor.result()->odometerFinal, 12400.5);
}

TEST_F(PreoperationalDialogsTest, RemovingAFindingCardKeepsTheOthersText)
{
    VehiclePreoperationalEditorDialog editor(m_anchor.get(), vehicleRow(QStringLiteral("ABC123")), std::nullopt);
    // A new card goes to the end of the list, so last() is the one just added and the cards keep
    // the order of their texts.
    for (const char *text : {"PRIMERO", "SEGUNDO", "TERCERO"}) {
        click(editor.addFindingButton());
        editor.findingEditors().last()->observationField()->setPlainText(QString::fromLatin1(text));
    }
    EXPECT_FALSE(editor.findChild<QLabel *>(QStringLiteral("noFindings"))->isVisibleTo(&editor));
    EXPECT_EQ(editor.findingEditors()[1]->removeButton()->toolTip(), QStringLiteral("ELIMINAR HALLAZGO"));
    // Removing the middle card shows that the right one goes: the texts of the first and third
    // must stay with their own cards.
    click(editor.findingEditors()[1]->removeButton());
    ASSERT_EQ(editor.findingEditors().size(), 2);
    EXPECT_EQ(editor.findingEditors()[0]->observationField()->toPlainText(), QStringLiteral("PRIMERO"));
    EXPECT_EQ(editor.findingEditors()[1]->observationField()->toPlainText(), QStringLiteral("TERCERO"));
    // The list closes up after a removal, so index 0 is PRIMERO on the first click and TERCERO on
    // the second. This needs the card to leave the list during the click, not later.
    click(editor.findingEditors()[0]->removeButton());
    click(editor.findingEditors()[0]->removeButton());
    EXPECT_TRUE(editor.findingEditors().isEmpty());
    EXPECT_TRUE(editor.findChild<QLabel *>(QStringLiteral("noFindings"))->isVisibleTo(&editor));
    // The card offers every item of the checklist.
    FindingEditor *card = editor.addFinding();
    EXPECT_EQ(card->itemBox()->count(), 40);
    EXPECT_TRUE(card->itemBox()->itemText(0).startsWith(QStringLiteral("1.1 · ")));
}

TEST_F(PreoperationalDialogsTest, CloseDialogNeedsAFinalOdometerNotBelowTheInitial)
{
    // The final value must be a number not below the initial one, and equal is enough: 100 against
    // 100 closes, 99,9 does not. Without an initial value there is nothing to compare with, so
    // even 150 is refused.
    const struct
    {
        const char *typed;
        QVariant initial;
        bool closes;
    } cases[] = {
        {"150", 100.0, true},        {"100", 100.0, true},   {"100,5", 100.0, true},
        {"99,9", 100.0, false},      {"", 100.0, false},     {"NAN", 100.0, false},
        {"INF", 100.0, false},       {"150", QVariant(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        VehicleCloseDialog dialog(m_anchor.get(), recordRow(QStringLiteral("OPEN"), c.initial, QVariant(),
                                                            QString(), QString(), QStringLiteral("NOTA PREVIA")));
        EXPECT_FALSE(dialog.isDismissible());
        EXPECT_EQ(dialog.acceptButton()->text(), QStringLiteral("CONTINUAR A FIRMA"));
        // Notes already on the record are carried into the dialog, so closing does not start from
        // an empty field.
        EXPECT_EQ(dialog.notesField()->toPlainText(), QStringLiteral("NOTA PREVIA"));
        dialog.finalField()->setText(QString::fromUtf8(c.typed));
        dialog.tryAccept();
        EXPECT_EQ(dialog.error().isEmpty(), c.closes);
        // One message serves all refusals, whether the text is empty, not a number or too low.
        if (!c.closes)
            EXPECT_EQ(dialog.error(), VehicleCloseDialog::kFinalBelowInitial);
        // The value can be read from the dialog only when it closed, so a refused text does not
        // leak out as an odometer.
        EXPECT_EQ(dialog.odometerFinal().has_value(), c.closes);
    }
    VehicleCloseDialog dialog(m_anchor.get(), recordRow(QStringLiteral("OPEN"), 100.0, QVariant()));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("closeVehicleLine"))->text(),
              QStringLiteral("XYZ987 · KM INICIAL: 100"));
    dialog.show();
    // The focus is asked for after show(), so the driver can type the final value without a click.
    EXPECT_EQ(dialog.focusWidget(), dialog.finalField());
    dialog.reject();
}

TEST_F(PreoperationalDialogsTest, CloseSequenceAsksTheSignatureAndReturnsEverything)
{
    // The name on the signature pad is taken from the signed-in user, here the driver.
    signInUser(driver);
    // The outer optional tells whether the callback ran and the inner one what it brought. A
    // cancelled sequence is thus a set outer value holding an empty inner one, distinct from no
    // call at all.
    std::optional<std::optional<VehicleCloseInput>> outcome;
    showVehiclePreoperationalCloseDialog(m_anchor.get(), recordRow(QStringLiteral("OPEN"), 100.0, QVariant()),
                                         [&outcome](std::optional<VehicleCloseInput> input) { outcome = input; });
    auto *dialog = dialogNamed<VehicleCloseDialog>(QStringLiteral("vehicleCloseDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->finalField()->setText(QStringLiteral("120,5"));
    dialog->notesField()->setPlainText(QStringLiteral(" llegó bien "));
    // Accepting valid content does not finish the sequence; it leads to the signature pad.
    click(dialog->acceptButton());
    auto *pad = dialogNamed<DigitalSignatureDialog>(QStringLiteral("digitalSignatureDialog"));
    ASSERT_NE(pad, nullptr);
    EXPECT_FALSE(pad->isDismissible());
    EXPECT_EQ(pad->findChild<QLabel *>(QStringLiteral("signatureTitle"))->text(),
              QStringLiteral("FIRMAR CIERRE DEL PREOPERACIONAL"));
    EXPECT_EQ(pad->findChild<QLabel *>(QStringLiteral("signatureSigner"))->text(), QStringLiteral("DARIO CONDUCTOR"));
    // The detail joins the plate and the value as read, so the typed 120,5 is shown as 120.5.
    EXPECT_EQ(pad->findChild<QLabel *>(QStringLiteral("signatureDetail"))->text(),
              QStringLiteral("XYZ987\nKM FINAL: 120.5"));
    EXPECT_EQ(pad->findChild<QLabel *>(QStringLiteral("signatureConfirmationText"))->text(),
              QStringLiteral("CONFIRMO EL CIERRE DEL PREOPERACIONAL Y EL KILOMETRAJE FINAL REGISTRADO."));
    // While the pad is open the caller must not have heard anything, or it could close the record
    // unsigned.
    EXPECT_FALSE(outcome.has_value());
    pad->reject();
    // The callback may arrive through the event loop, so the test waits for it instead of checking
    // at once.
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value()); // the pad was cancelled: nothing to close with
}

TEST_F(PreoperationalDialogsTest, NobodySignedInSignsAsTheDriver)
{
    // With no current user there is no name to sign with, and the signer falls back to the word
    // CONDUCTOR.
    store().setCurrentUser(std::nullopt);
    Row record = recordRow(QStringLiteral("OPEN"), 10.0, QVariant());
    // The label is cleared so that the detail must look further: first to SIN PLACA, as the row
    // has no vehicle_code yet, and to that code once it is set below.
    record.set(QStringLiteral("vehicle_label"), QString());
    const VehicleCloseSignatureTexts texts = vehicleCloseSignatureTexts(record, 12);
    EXPECT_EQ(texts.signer, QStringLiteral("CONDUCTOR"));
    EXPECT_EQ(texts.detail, QStringLiteral("SIN PLACA\nKM FINAL: 12"));
    record.set(QStringLiteral("vehicle_code"), QStringLiteral("QWE111"));
    EXPECT_EQ(vehicleCloseSignatureTexts(record, 12).detail, QStringLiteral("QWE111\nKM FINAL: 12"));
}

TEST_F(PreoperationalDialogsTest, NothingIsReturnedOnceTheAnchorIsGone)
{
    // This anchor is a child of m_anchor, so it can be destroyed alone while the window around it
    // lives on. The dialog is still used after that, so it must not be destroyed along with the
    // anchor.
    auto anchor = std::make_unique<QWidget>(m_anchor.get());
    bool called = false;
    showVehiclePreoperationalCloseDialog(anchor.get(), recordRow(QStringLiteral("OPEN"), 100.0, QVariant()),
                                         [&called](std::optional<VehicleCloseInput>) { called = true; });
    auto *dialog = dialogNamed<VehicleCloseDialog>(QStringLiteral("vehicleCloseDialog"));
    ASSERT_NE(dialog, nullptr);
    // The value is a valid one, above the initial 100, so a refused odometer cannot be the reason
    // why nothing follows.
    dialog->finalField()->setText(QStringLiteral("150"));
    // The anchor goes while the dialog is open and before it is accepted, which is the moment the
    // sequence has to notice.
    anchor.reset();
    click(dialog->acceptButton());
    // Gives a late callback or signature pad the chance to appear before the checks below say that
    // neither did.
    settle();
    EXPECT_FALSE(called);
    EXPECT_FALSE(dialogShown(QStringLiteral("digitalSignatureDialog")));
}
