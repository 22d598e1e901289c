/*
 * Checks the dialog that displays one vehicle preoperational record, along with the functions that
 * turn its answer codes and JSON columns into text. Most cases lay a few columns over a complete
 * default row, build the dialog from it without showing it, and compare the texts of labels found
 * by object name. Object names, Spanish wording, separators and row order are therefore all pinned
 * here. One case calls the answer label function directly, another runs the column parsers before
 * it builds the dialog, and the closing one shows the dialog and clicks its button.
 */
#include "screens/hse/vehicle_preoperational_view_dialog.h"

#include "models/vehicle_preoperational_template.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A record as the store hands it: the columns the view reads, as given.
Row record(const QVariantMap &columns)
{
    // The defaults describe a closed, unsigned record on the weekly template with no answers,
    // findings or notes, so a test names just the columns it is about.
    QVariantMap all{
        {QStringLiteral("id"), QStringLiteral("r1")},
        {QStringLiteral("status"), QStringLiteral("CLOSED")},
        {QStringLiteral("template_code"), QStringLiteral("VEHICLE_WEEKLY_V1")},
        {QStringLiteral("day_date"), QStringLiteral("2026-03-02")},
        {QStringLiteral("checks_json"), QStringLiteral("{}")},
        {QStringLiteral("findings_json"), QStringLiteral("[]")},
        {QStringLiteral("notes"), QVariant()},
        {QStringLiteral("odometer_initial"), 1200.0},
        {QStringLiteral("odometer_final"), 1250.5},
        {QStringLiteral("odometer"), 1250.5},
        {QStringLiteral("vehicle_label"), QStringLiteral("ABC123")},
        {QStringLiteral("vehicle_code"), QVariant()},
        {QStringLiteral("driver_name"), QStringLiteral("DARIO CONDUCTOR")},
        {QStringLiteral("hse_signature_json"), QVariant()},
        {QStringLiteral("hse_signed_name"), QVariant()},
        {QStringLiteral("hse_signed_role"), QVariant()},
        {QStringLiteral("hse_notes_json"), QStringLiteral("[]")},
    };
    // Inserting under an existing key replaces the default, and an invalid QVariant given by a
    // test does so too: that is how a case turns a filled column such as the final odometer into
    // null.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        all.insert(it.key(), it.value());
    // Both lists of a QMap come out in ascending key order, so names and values pair up by
    // position.
    return Row(all.keys(), all.values());
}

// The dialog's texts, read from its labels by object name.
class View
{
public:
    // The dialog gets no parent, which leaves the unique_ptr as its single owner; a Qt parent
    // would delete it as well.
    explicit View(const Row &row)
        : dialog(std::make_unique<VehiclePreoperationalViewDialog>(nullptr, row))
    {}

    QStringList texts(const QString &name) const
    {
        QStringList found;
        // A chip carries its wording in the chipText property, which wins over text(). Reading a
        // property that was never set gives an invalid QVariant, and that is how a plain label is
        // told apart.
        for (QLabel *label : dialog->findChildren<QLabel *>(name)) {
            const QVariant chip = label->property("chipText");
            found.append(chip.isValid() ? chip.toString() : label->text());
        }
        return found;
    }
    // With no matching label this gives an empty string instead of failing on an index. It can't
    // tell a missing label from a blank one, so tests for absence check that texts() is empty.
    QString text(const QString &name) const { return texts(name).value(0); }

    // Every answer row as "<left>|<answer>", in display order.
    QStringList answers() const
    {
        QStringList rows;
        // Rows come in the order of the widget tree, which the tests rely on when they index the
        // result. Each row must hold both an answerItem and an answerValue label, since the
        // lookups are dereferenced directly.
        for (QWidget *row : dialog->findChildren<QWidget *>(QStringLiteral("answerRow")))
            rows.append(row->findChild<QLabel *>(QStringLiteral("answerItem"))->text() +
                        QLatin1Char('|') +
                        row->findChild<QLabel *>(QStringLiteral("answerValue"))->text());
        return rows;
    }

    std::unique_ptr<VehiclePreoperationalViewDialog> dialog;
};

} // namespace

TEST(VehiclePreoperationalAnswerLabel, ReadsEachKindOfKey)
{
    struct Case
    {
        const char *key;
        const char *answer;
        QString label;
    };
    // The key decides how a code reads. B becomes BUENO (B) under 2.1 but stays B under 1.1, while
    // SI gains its accent under 1.1 and stays as stored under 2.1. Word keys have their own codes,
    // and their NA reads without the "(N.A.)" ending. Key 11.1 belongs to no known section, so its
    // B passes through unchanged.
    const Case cases[] = {
        {"1.1", "SI", QStringLiteral("SÍ")},
        {"1.2", "NO", QStringLiteral("NO")},
        {"1.3", "NA", QStringLiteral("NO APLICA (N.A.)")},
        {"1.1", "B", QStringLiteral("B")}, // not an answer of a yes/no point: shown as stored
        {"2.1", "B", QStringLiteral("BUENO (B)")},
        {"4.1", "R", QStringLiteral("REGULAR (R)")},
        {"10.9", "M", QStringLiteral("MALO (M)")},
        {"2.1", "NA", QStringLiteral("NO APLICA (N.A.)")},
        {"2.1", "SI", QStringLiteral("SI")},
        {"brakes", "OK", QStringLiteral("BUENO")},
        {"lights", "ISSUE", QStringLiteral("CON HALLAZGO")},
        {"fluids", "NA", QStringLiteral("NO APLICA")},
        {"11.1", "B", QStringLiteral("B")},
        {"", "", QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vehiclePreoperationalAnswerLabel(QString::fromUtf8(c.key), QString::fromUtf8(c.answer)),
                  c.label)
            << c.key << " " << c.answer;
}

TEST(VehiclePreoperationalView, OlderRecordShowsItsOwnLabelsInStoredOrder)
{
    // The stored order lights, brakes, horn is deliberately not alphabetical: a parser that sorted
    // its keys would put brakes first and fail. A key without a label of its own, like horn, is
    // shown as the key itself.
    View view(record({{QStringLiteral("template_code"), QStringLiteral("LEGACY")},
                      {QStringLiteral("checks_json"),
                       QStringLiteral(R"({"lights":"ISSUE","brakes":"OK","horn":"NA"})")},
                      {QStringLiteral("odometer_initial"), QVariant()},
                      {QStringLiteral("odometer_final"), QVariant()},
                      {QStringLiteral("odometer"), 80500.0}}));
    EXPECT_EQ(view.answers(), (QStringList{QStringLiteral("LUCES Y SEÑALIZACIÓN|CON HALLAZGO"),
                                           QStringLiteral("FRENOS|BUENO"),
                                           QStringLiteral("horn|NO APLICA")}));
    // Word keys belong to no template section, so the rows stand without section titles.
    EXPECT_TRUE(view.texts(QStringLiteral("sectionTitle")).isEmpty());
    // An older record has only the single odometer.
    EXPECT_EQ(view.text(QStringLiteral("viewOdometerLine")),
              QStringLiteral("KM INICIAL: — · KM FINAL: 80500"));
}

TEST(VehiclePreoperationalView, TemplateRecordListsEveryPointWithADashWhenUnanswered)
{
    View view(record({{QStringLiteral("checks_json"),
                       QStringLiteral(R"({"1.1":"SI","1.2":"NO","1.3":"NA","2.1":"R"})")}}));
    const QStringList rows = view.answers();
    // Stops the test here on a wrong size, because the rows are indexed right below.
    ASSERT_EQ(rows.size(), 40);
    const VehiclePreoperationalItem *first = vehiclePreoperationalItemsByKey().find(QStringLiteral("1.1"));
    EXPECT_EQ(rows[0], QStringLiteral("1.1 · ") + first->label + QStringLiteral("|SÍ"));
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("|NO")));
    EXPECT_TRUE(rows[2].endsWith(QStringLiteral("|NO APLICA (N.A.)")));
    // Index 3 is point 2.1, the one answered R: section 1 has exactly three points, and the rows
    // follow the template's order.
    EXPECT_TRUE(rows[3].endsWith(QStringLiteral("|REGULAR (R)")));
    // Four of the 40 points are answered, which leaves 36 ending in a dash. The pipe is escaped
    // because a bare one means alternation in a regular expression.
    EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("\\|—$"))).size(), 36);
    EXPECT_EQ(view.texts(QStringLiteral("sectionTitle")).size(), 10);
    EXPECT_EQ(view.text(QStringLiteral("sectionTitle")), vehiclePreoperationalSections().first().title);
    // Whole readings lose their decimals (1200.0 gives 1200) while a fraction is kept (1250.5).
    EXPECT_EQ(view.text(QStringLiteral("viewOdometerLine")),
              QStringLiteral("KM INICIAL: 1200 · KM FINAL: 1250.5"));
    EXPECT_EQ(view.text(QStringLiteral("viewPlate")), QStringLiteral("ABC123"));
    EXPECT_EQ(view.texts(QStringLiteral("viewStateChip")), QStringList{QStringLiteral("CERRADO")});
}

TEST(VehiclePreoperationalView, TemplateKeysUseTheTemplateFormWhateverTheCode)
{
    // The code is null and a single numbered key is present. That key alone is enough to bring the
    // full list of 40 points, whereas the word keys of the LEGACY record give just the rows they
    // store.
    View view(record({{QStringLiteral("template_code"), QVariant()},
                      {QStringLiteral("checks_json"), QStringLiteral(R"({"2.1":"M"})")}}));
    EXPECT_EQ(view.answers().size(), 40);
}

TEST(VehiclePreoperationalView, FindingsShowTheActionLineOnlyWhenThereIsOne)
{
    // The three findings cover a template point, a word key and an item with no known label. They
    // also cover the action line with both parts empty, with only a responsible and with only an
    // action.
    View view(record({{QStringLiteral("findings_json"),
                       QStringLiteral(R"([{"item":"4.1","observation":"LLANTA LISA","action":"","responsible":""},
                                          {"item":"brakes","observation":"RUIDO","action":"","responsible":"TALLER"},
                                          {"item":"99","observation":"OTRO","action":"CAMBIO","responsible":""}])")}}));
    const VehiclePreoperationalItem *tyre = vehiclePreoperationalItemsByKey().find(QStringLiteral("4.1"));
    EXPECT_EQ(view.text(QStringLiteral("findingsHeading")), QStringLiteral("HALLAZGOS / NOVEDADES"));
    // An item is written as key, separator and label. Where no label is known the key fills both
    // places, which gives "99 · 99".
    EXPECT_EQ(view.texts(QStringLiteral("findingItem")),
              (QStringList{QStringLiteral("4.1 · ") + tyre->label, QStringLiteral("brakes · FRENOS"),
                           QStringLiteral("99 · 99")}));
    EXPECT_EQ(view.texts(QStringLiteral("findingObservation")),
              (QStringList{QStringLiteral("LLANTA LISA"), QStringLiteral("RUIDO"), QStringLiteral("OTRO")}));
    // The first finding has neither action nor responsible: no line for it.
    EXPECT_EQ(view.texts(QStringLiteral("findingAction")),
              (QStringList{QStringLiteral("ACCIÓN: — · RESPONSABLE: TALLER"),
                           QStringLiteral("ACCIÓN: CAMBIO · RESPONSABLE: —")}));
}

TEST(VehiclePreoperationalView, OpenRecordWithoutHseDataWarnsAndWaitsForTheFinalOdometer)
{
    View view(record({{QStringLiteral("status"), QStringLiteral("OPEN")},
                      {QStringLiteral("odometer_final"), QVariant()},
                      {QStringLiteral("odometer"), QVariant()},
                      {QStringLiteral("vehicle_code"), QStringLiteral("XYZ987")},
                      {QStringLiteral("notes"), QStringLiteral("  ")}}));
    EXPECT_EQ(view.texts(QStringLiteral("viewStateChip")), QStringList{QStringLiteral("ABIERTO")});
    EXPECT_TRUE(view.texts(QStringLiteral("viewHseChip")).isEmpty());
    // A filled vehicle_code wins over vehicle_label, which is still ABC123 in the defaults; with
    // the code null, the label is what the plate shows.
    EXPECT_EQ(view.text(QStringLiteral("viewPlate")), QStringLiteral("XYZ987"));
    // Both the final and the single odometer are null here. On this open record the gap reads
    // PENDIENTE, not a dash.
    EXPECT_EQ(view.text(QStringLiteral("viewOdometerLine")),
              QStringLiteral("KM INICIAL: 1200 · KM FINAL: PENDIENTE"));
    EXPECT_EQ(view.text(QStringLiteral("viewDateLine")),
              QStringLiteral("FECHA: 02/03/2026 · CONDUCTOR: DARIO CONDUCTOR"));
    // Notes made only of spaces count as no notes.
    EXPECT_EQ(view.text(QStringLiteral("viewNotes")),
              QStringLiteral("OBSERVACIONES / NOVEDADES DEL RECORRIDO: SIN OBSERVACIONES."));
    EXPECT_EQ(view.text(QStringLiteral("viewOpenWarning")),
              QStringLiteral("ESTE PREOPERACIONAL AÚN ESTÁ ABIERTO. HSE SOLO PUEDE VISUALIZARLO "
                             "HASTA QUE EL CREADOR LO CIERRE."));
    // These labels must not exist at all, so the lists are compared with empty instead of reading
    // a blank text.
    EXPECT_TRUE(view.texts(QStringLiteral("viewHseSignature")).isEmpty());
    EXPECT_TRUE(view.texts(QStringLiteral("hseNotesHeading")).isEmpty());
    EXPECT_TRUE(view.texts(QStringLiteral("findingsHeading")).isEmpty());
}

TEST(VehiclePreoperationalView, SignedRecordShowsTheSignerAndTheObservationsOldestFirst)
{
    // Of the four stored notes, the number 7 and the bare string are not objects and are skipped.
    // The second object lacks an author, which reads as HSE, and its null message leaves nothing
    // after the line break.
    View view(record(
        {{QStringLiteral("hse_signature_json"), QStringLiteral("[[[0.1,0.1],[0.5,0.5]]]")},
         {QStringLiteral("hse_signed_name"), QStringLiteral("HELENA HSE")},
         {QStringLiteral("hse_signed_role"), QStringLiteral("COORDINADOR HSE")},
         {QStringLiteral("notes"), QStringLiteral("VÍA DESTAPADA")},
         {QStringLiteral("hse_notes_json"),
          QStringLiteral(R"([{"author_name":"HELENA HSE","recipient":"WAREHOUSE","message":"REVISAR FRENOS"},
                             {"recipient":"LEADER","message":null}, 7, "texto"])")}}));
    EXPECT_EQ(view.texts(QStringLiteral("viewHseChip")), QStringList{QStringLiteral("FIRMADO HSE")});
    EXPECT_EQ(view.text(QStringLiteral("viewHseSignature")),
              QStringLiteral("FIRMA HSE: HELENA HSE · COORDINADOR HSE"));
    EXPECT_EQ(view.text(QStringLiteral("viewNotes")),
              QStringLiteral("OBSERVACIONES / NOVEDADES DEL RECORRIDO: VÍA DESTAPADA"));
    EXPECT_EQ(view.text(QStringLiteral("hseNotesHeading")), QStringLiteral("OBSERVACIONES HSE"));
    EXPECT_EQ(view.texts(QStringLiteral("hseNote")),
              (QStringList{QStringLiteral("HELENA HSE → ALMACÉN\nREVISAR FRENOS"),
                           QStringLiteral("HSE → LÍDER\n")}));
    EXPECT_TRUE(view.texts(QStringLiteral("viewOpenWarning")).isEmpty());

    // A signature without a name still reads as registered.
    View unnamed(record({{QStringLiteral("hse_signature_json"), QStringLiteral("x")}}));
    // The signature value "x" isn't JSON, yet it counts as a signature because the column is
    // filled. The missing role leaves the separator at the end of the line.
    EXPECT_EQ(unnamed.text(QStringLiteral("viewHseSignature")), QStringLiteral("FIRMA HSE: REGISTRADA · "));
}

// Damaged JSON columns read as empty: every point "—", no findings, no HSE notes.
TEST(VehiclePreoperationalView, UnreadableJsonColumnsReadAsEmpty)
{
    struct Case
    {
        QVariant checks;
        QVariant findings;
        QVariant hseNotes;
    };
    // The rows hold, in order, JSON cut short, nulls, arrays and objects swapped, a number with
    // blank text, 300 brackets that never close, and raw bytes that aren't UTF-8. The byte array
    // starting with a zero needs its length of 2, or it would end at that zero.
    const Case cases[] = {
        {QStringLiteral("{\"1.1\":"), QStringLiteral("[{\"item\":"), QStringLiteral("nope")},
        {QVariant(), QVariant(), QVariant()},
        {QStringLiteral("[\"1.1\",\"SI\"]"), QStringLiteral("{\"item\":\"1.1\"}"), QStringLiteral("{}")},
        {QStringLiteral("42"), QStringLiteral("   "), QStringLiteral("[]")},
        {QString(300, QLatin1Char('[')), QString(300, QLatin1Char('[')), QString(300, QLatin1Char('['))},
        {QByteArray("\xff\xfe{"), QByteArray("\x00[", 2), QByteArray("\xff")},
    };
    for (const Case &c : cases) {
        View view(record({{QStringLiteral("checks_json"), c.checks},
                          {QStringLiteral("findings_json"), c.findings},
                          {QStringLiteral("hse_notes_json"), c.hseNotes}}));
        const QStringList rows = view.answers();
        // The size is checked apart from the dashes, so a failure tells missing rows from wrong
        // answers. Only 20 characters of the input are printed, which keeps the 300-bracket case
        // readable.
        EXPECT_EQ(rows.size(), 40) << c.checks.toString().left(20).toStdString();
        EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("\\|—$"))).size(), 40);
        EXPECT_TRUE(view.texts(QStringLiteral("findingsHeading")).isEmpty());
        EXPECT_TRUE(view.texts(QStringLiteral("hseNotesHeading")).isEmpty());
    }
}

TEST(VehiclePreoperationalView, MembersThatAreNotTextAreReadAsText)
{
    // Each JSON kind is put where a string is expected: number, null, object, boolean and array.
    // Nested values are kept as compact JSON text.
    const Row row = record(
        {{QStringLiteral("checks_json"), QStringLiteral(R"({"1.1":5,"1.2":null,"2.1":{"a":[1]},"2.2":true})")},
         {QStringLiteral("findings_json"),
          QStringLiteral(R"([{"item":4.1,"observation":null,"action":["x"],"responsible":false}, 3, "s", null])")}});
    const PreoperationalChecks checks = preopChecks(row);
    EXPECT_EQ(checks.value(QStringLiteral("1.1")), QStringLiteral("5"));
    EXPECT_EQ(checks.value(QStringLiteral("1.2")), QString());
    // value() also gives an empty string for a key that isn't there, so contains() is needed to
    // show that a null answer is kept as an entry.
    EXPECT_TRUE(checks.contains(QStringLiteral("1.2")));
    EXPECT_EQ(checks.value(QStringLiteral("2.1")), QStringLiteral(R"({"a":[1]})"));
    EXPECT_EQ(checks.value(QStringLiteral("2.2")), QStringLiteral("true"));

    const QList<PreoperationalFinding> findings = preopFindings(row);
    // Only the object survives out of four elements; the number, the string and the null are
    // dropped.
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(findings[0].item, QStringLiteral("4.1"));
    EXPECT_EQ(findings[0].observation, QString());
    EXPECT_EQ(findings[0].action, QStringLiteral(R"(["x"])"));
    EXPECT_EQ(findings[0].responsible, QStringLiteral("false"));

    View view(row);
    const QStringList rows = view.answers();
    ASSERT_EQ(rows.size(), 40);
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral("|5")));
    // A null answer ends the row right after the pipe, unlike an unanswered point, which ends in a
    // dash.
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("|")));
    EXPECT_EQ(view.texts(QStringLiteral("findingItem")).size(), 1);
}

TEST(VehiclePreoperationalView, CloseButtonAcceptsTheDialog)
{
    View view(record({}));
    EXPECT_EQ(view.dialog->closeButton()->text(), QStringLiteral("CERRAR VISTA"));
    // isVisible() would be false for any button while the dialog is not yet shown. isVisibleTo()
    // asks whether the button would appear once it is.
    EXPECT_FALSE(view.dialog->cancelButton()->isVisibleTo(view.dialog.get()));
    // The spy has to be connected before the click, since it records only signals sent after that.
    QSignalSpy accepted(view.dialog.get(), &QDialog::accepted);
    view.dialog->show();
    QTest::mouseClick(view.dialog->closeButton(), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(view.dialog->result(), int(QDialog::Accepted));
}
