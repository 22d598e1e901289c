/*
 * Pins down how plain text taken from a work order becomes a draft. A table pairs short texts with
 * the fields they must give, and one loop parses each text and compares the named fields through a
 * lookup that renders a draft field as a string. Separate tests cover what the table can't express
 * well: the order of warnings, the page count, the character map behind label cuts, and the
 * scoring and line tests that choose an activity or a task code.
 */
#include "services/work_order_pdf_parser.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

using Expected = QMap<QString, QString>;

// One field of a draft by name; lists joined by "|", none as "<none>".
QString field(const WorkOrderPdfDraft &draft, const QString &name)
{
    // Qt treats a null and an empty QString as equal, so comparing them directly would not tell
    // "not found" from "found but empty". The marker makes the null visible. Title and type are
    // returned as they are, which is why a missing title is expected as "" in the table.
    const auto orNone = [](const QString &value) {
        return value.isNull() ? QStringLiteral("<none>") : value;
    };
    if (name == QLatin1String("number"))
        return orNone(draft.officialNumber);
    if (name == QLatin1String("type"))
        return draft.type;
    if (name == QLatin1String("title"))
        return draft.title;
    if (name == QLatin1String("location"))
        return orNone(draft.location);
    if (name == QLatin1String("startDate"))
        return orNone(draft.startDate);
    if (name == QLatin1String("endDate"))
        return orNone(draft.endDate);
    if (name == QLatin1String("startTime"))
        return orNone(draft.startTime);
    if (name == QLatin1String("endTime"))
        return orNone(draft.endTime);
    if (name == QLatin1String("codes"))
        return draft.coveredTaskCodes.join(QLatin1Char('|'));
    if (name == QLatin1String("warnings"))
        return draft.warnings.join(QLatin1Char('|'));
    // Marks the running test as failed but carries on. Without it a misspelt key would pass
    // unnoticed wherever the table expects "".
    ADD_FAILURE() << "unknown field " << name.toStdString();
    return QString();
}

// One row of the table. The expected map holds just the fields the row is about; a field left out
// is not checked, so a row proves nothing about it.
struct TextCase
{
    const char *name;
    QString text;
    Expected expected;
};

// The joined text is compared as a whole, so both the set of warnings and their order must match.
// A new warning for a missing field has to be added here at its place in that order.
const QString kAllWarnings = QStringList{
    workOrderPdfWarnings::kNoNumber, workOrderPdfWarnings::kNoTitle,
    workOrderPdfWarnings::kNoLocation, workOrderPdfWarnings::kNoStartDate,
    workOrderPdfWarnings::kNoEndDate}.join(QLatin1Char('|'));

// The number rows fix how far the search goes. Below the label, "ORDEN DE 55555" and "NADA" are
// passed over and 88888 on the third line is taken, while 99999 on the fourth line is out of
// reach. A line that holds UBICACION or ORDEN DE is dropped whole, so its digits don't count even
// though 55555 is long enough. For titles, frequency comes before score: LIMPIEZA DE CANAL seen
// twice beats a MANTENIMIENTO line seen once, and the score decides between lines seen equally
// often.
QList<TextCase> textCases()
{
    // Dates are read day first and given as year-month-day, so 5-3-24 becomes 2024-03-05;
    // two-digit years turn at 70, with 69 giving 2069 and 70 giving 1970. Task codes are padded to
    // four digits, listed once and sorted: 7, 3, 0007 and 12 give 0003|0007|0012. Inside a task
    // block a bare "8 IZAJE" counts, but after FECHA DE CIERRE has closed the block "9 NO" does
    // not. In the ß rows the folded text is longer than the source, so a cut at a folded position
    // would land too far right.
    return {
        {"number on the label's line",
         QStringLiteral("NÚMERO DE ORDEN: 4500012345\nOTRA COSA"),
         {{"number", "4500012345"}}},
        {"number on the line below the label",
         QStringLiteral("NÚMERO DE ORDEN\nOT-12345\n"),
         {{"number", "OT-12345"}}},
        {"number line holding UBICACION is passed over",
         QStringLiteral("NUMERO DE ORDEN\nUBICACION 55555-1\nX 77777"),
         {{"number", "77777"}}},
        {"number line holding ORDEN DE is passed over",
         QStringLiteral("NUMERO DE ORDEN\nORDEN DE 55555\nNADA\n88888"),
         {{"number", "88888"}}},
        {"number looked for only three lines below",
         QStringLiteral("NUMERO DE ORDEN\nA\nB\nC\n99999"),
         {{"number", "<none>"}}},
        {"four digits are too short for a number",
         QStringLiteral("NUMERO DE ORDEN: 1234"),
         {{"number", "<none>"}}},
        {"accents and case of labels do not matter; title and site keep their accents",
         QStringLiteral("Ubicación técnica: EST-01\nMantenimiento de válvulas\nEstación Peñas"),
         {{"title", "MANTENIMIENTO DE VÁLVULAS"}, {"location", "ESTACIÓN PEÑAS"}}},
        {"activity after the code on the label's line",
         QStringLiteral("UBICACION TECNICA: EST-NOR-01 PODA DE ÁRBOLES\nBARRIO SUR"),
         {{"title", "PODA DE ÁRBOLES"}, {"location", "BARRIO SUR"}}},
        {"code alone below the label is skipped, code in front is cut",
         QStringLiteral("UBICACION TECNICA\nEST-9\nEST-9 LIMPIEZA DE TANQUE\nPLANTA ORIENTE"),
         {{"title", "LIMPIEZA DE TANQUE"}, {"location", "PLANTA ORIENTE"}}},
        {"plausible cell when no line holds a keyword",
         QStringLiteral("UBICACION TECNICA: AB-12\n12345\nREVISIÓN GENERAL DE EQUIPOS"),
         {{"title", "REVISIÓN GENERAL DE EQUIPOS"}}},
        {"site line cut before its date marker",
         QStringLiteral("UBICACION TECNICA: EST-1 MANTENIMIENTO\nSUBESTACION NORTE FECHA INICIO 01/02/2024"),
         {{"location", "SUBESTACION NORTE"}, {"startDate", "2024-02-01"}}},
        {"site from a date line anywhere without a label",
         QStringLiteral("PLANTA CENTRAL FECHA DE FIN 10/10/2025"),
         {{"location", "PLANTA CENTRAL"}, {"endDate", "2025-10-10"}}},
        {"31 April is refused",
         QStringLiteral("FECHA INICIO: 31/04/2024"),
         {{"startDate", "<none>"}}},
        {"short year below 70 is this century",
         QStringLiteral("FECHA DE FIN 5-3-24"),
         {{"endDate", "2024-03-05"}}},
        {"year 70 is 1970", QStringLiteral("FECHA INICIO 1.1.70"), {{"startDate", "1970-01-01"}}},
        {"year 69 is 2069", QStringLiteral("FECHA INICIO 1.1.69"), {{"startDate", "2069-01-01"}}},
        {"29 February of a common year is refused, of a leap year taken",
         QStringLiteral("FECHA INICIO 29/02/2023\nFECHA FIN 29/02/2024"),
         {{"startDate", "<none>"}, {"endDate", "2024-02-29"}}},
        {"date value on the next line",
         QStringLiteral("FECHA DE INICIO:\n07/08/2026"),
         {{"startDate", "2026-08-07"}}},
        {"time with a dot", QStringLiteral("HORA INICIO 7.30"), {{"startTime", "07:30"}}},
        {"hour 25 gives no time",
         QStringLiteral("HORA INICIO 25:00\nHORA DE FIN: 18:45"),
         {{"startTime", "<none>"}, {"endTime", "18:45"}}},
        {"bullet task block up to REGISTROS",
         QStringLiteral("TAREAS CRÍTICAS CUBIERTAS\n12 TRABAJO EN ALTURAS\n• 0031 - ESPACIOS "
                        "CONFINADOS\nREGISTROS\n45 NO CUENTA"),
         {{"codes", "0012|0031"}}},
        {"task line anywhere, listed once and by number",
         QStringLiteral("TAREA 7\nTAREA NRO. 3\n· TAREA NO. 0007\n# TAREA: 12"),
         {{"codes", "0003|0007|0012"}}},
        {"five digits never give a code",
         QStringLiteral("TAREA 12345\nTAREAS CUBIERTAS\n12345 ALGO"),
         {{"codes", ""}}},
        {"block ends at a new document block",
         QStringLiteral("TAREA CUBIERTA 5\n8 IZAJE\nFECHA DE CIERRE\n9 NO"),
         {{"codes", "0005|0008"}}},
        {"corrective type", QStringLiteral("MANTENIMIENTO CORRECTIVO"), {{"type", "CORRECTIVE"}}},
        {"support type", QStringLiteral("Tipo de OT apoyo"), {{"type", "SUPPORT"}}},
        {"most frequent activity wins without the label",
         QStringLiteral("LIMPIEZA DE CANAL\nMANTENIMIENTO DE ESTACION PRINCIPAL\nLIMPIEZA DE CANAL"),
         {{"title", "LIMPIEZA DE CANAL"}}},
        {"between lines seen once the higher score wins",
         QStringLiteral("LIMPIEZA DE CANAL\nMANTENIMIENTO DE CANAL"),
         {{"title", "MANTENIMIENTO DE CANAL"}}},
        {"nothing recognisable",
         QStringLiteral("hola\nmundo"),
         {{"type", "PREVENTIVE"}, {"title", ""}, {"number", "<none>"}, {"location", "<none>"},
          {"startDate", "<none>"}, {"endDate", "<none>"}, {"warnings", kAllWarnings}}},
        {"carriage returns, form feeds, no-break spaces and soft hyphens",
         QStringLiteral("NÚMERO\u00A0DE ORDEN:\r\n\f\f\f45000-1\r\nMANTE\u00ADNIMIENTO GENERAL"),
         {{"number", "45000-1"}, {"title", "MANTENIMIENTO GENERAL"}}},
        {"ß before the label cut keeps the right characters",
         QStringLiteral("Straße Große Maß Ubicación técnica: EST-1 Poda de árboles\nCalle Groß 12"),
         {{"title", "PODA DE ÁRBOLES"}, {"location", "CALLE GROSS 12"}}},
        {"ß before a date marker keeps the site whole",
         QStringLiteral("Planta Weiß Süd FECHA INICIO 01/02/2024"),
         {{"location", "PLANTA WEISS SÜD"}}},
    };
}

TEST(WorkOrderPdfParserTest, ReadsEveryCaseOfTheTable)
{
    for (const TextCase &c : textCases()) {
        const WorkOrderPdfDraft draft = parseWorkOrderPdfText(c.text, 1);
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong field; the
        // row name and key in the message tell them apart.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(field(draft, it.key()), it.value())
                << c.name << " — field " << it.key().toStdString();
    }
}

TEST(WorkOrderPdfParserTest, WarningsFollowTheirFixedOrderAndPageCountIsKept)
{
    // The 7 is handed in by the caller and not derived from the text. The number and the end date
    // are found, so their warnings are absent and the other three keep their relative order. The
    // missing start time adds no warning and shows only as a null field.
    const WorkOrderPdfDraft draft = parseWorkOrderPdfText(
        QStringLiteral("NUMERO DE ORDEN: 4500012345\nFECHA FIN 01/01/2025"), 7);
    EXPECT_EQ(draft.pageCount, 7);
    EXPECT_EQ(draft.warnings, (QStringList{workOrderPdfWarnings::kNoTitle,
                                           workOrderPdfWarnings::kNoLocation,
                                           workOrderPdfWarnings::kNoStartDate}));
    EXPECT_TRUE(draft.startTime.isNull());
}

TEST(WorkOrderPdfParserTest, FoldingMapsEveryCharacterBackToItsSource)
{
    // ß at source index 1 folds to two letters, so index 1 appears twice. The map has seven
    // entries for six folded characters: the last, 5, is the source length, so a cut at the very
    // end can be mapped back too.
    const workOrderPdfParser::FoldedText folded =
        workOrderPdfParser::foldWithMap(QStringLiteral("aßñ é"));
    EXPECT_EQ(folded.text, QStringLiteral("ASSN E"));
    EXPECT_EQ(folded.sourceIndex, (QList<int>{0, 1, 1, 2, 3, 4, 5}));
    // Folding is not a general removal of marks: Ñ and Ü lose theirs, but ç is only raised to Ç.
    EXPECT_EQ(workOrderPdfParser::fold(QStringLiteral("ÁÉÍÓÚÜÑ ç")), QStringLiteral("AEIOUUN Ç"));
}

TEST(WorkOrderPdfParserTest, ScoresAndCandidates)
{
    using namespace workOrderPdfParser;
    // The first term of each sum is the length of the text. The totals are 53 and 50, so a longer
    // line can still lose to a shorter one.
    EXPECT_EQ(activityScore(QStringLiteral("MANTENIMIENTO")), 13 + 40);
    EXPECT_EQ(activityScore(QStringLiteral("MTTO RECORRIDO INSPECCION")), 25 + 35 - 10);
    EXPECT_FALSE(isActivityCandidate(QStringLiteral("EST-NOR-01")));
    // A page marker rules the line out although it holds an activity keyword.
    EXPECT_FALSE(isActivityCandidate(QStringLiteral("PAG 1 DE 3 MANTENIMIENTO")));
    EXPECT_TRUE(isActivityCandidate(QStringLiteral("Hot tap de línea")));
    EXPECT_FALSE(isPlausibleActivityCell(QStringLiteral("12-34-56")));
    // The item number in front must not hide the heading, or a task block would run on into the
    // next section.
    EXPECT_TRUE(startsNewDocumentBlock(QStringLiteral("2. REGISTRO DE CAMPO")));
    EXPECT_TRUE(isCoveredTasksHeader(QStringLiteral("TAREAS CRITICAS PARA LA ACTIVIDAD")));
    // The second argument alone decides here: the same line gives a code with true and none with
    // false.
    EXPECT_EQ(taskCodeFromLine(QStringLiteral("ITEM 4: TRABAJO"), true), QStringLiteral("0004"));
    EXPECT_EQ(taskCodeFromLine(QStringLiteral("ITEM 4: TRABAJO"), false), QString());
    // "$" would match before a final line feed; the end of the text is meant.
    EXPECT_EQ(taskCodeFromLine(QStringLiteral("ITEM 4\n"), true), QString());
}

} // namespace
