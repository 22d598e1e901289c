/*
 * Checks how daily report data is read, validated, written and labelled. One JSON sample of a
 * person is the base for the person and revision tests: a case edits a key in a new copy, parses
 * it, then checks the fields and the text written back, or the error type. Revision tests put that
 * sample in a content document, store its text in a row and read it through fromRow. The rest feed
 * tables of input and expected result to the signature, work time and label functions.
 */
#include "model_rows.h"

#include "base/errors.h"
#include "models/daily_report_person.h"
#include "models/daily_report_revision.h"
#include "models/daily_report_times.h"
#include "models/drawn_signature.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// Key order matters here: ordered_json keeps insertion order and the round trip compares dumped
// text, so a key moved in this sample would no longer match the order toJson() writes.
Json personJson()
{
    return Json::parse(R"({"user_id": "u-1", "name": "JOSÉ NÚÑEZ", "identity": "1020",
        "role": "TÉCNICO", "start": "07:00", "end": "17:00", "break_minutes": 60,
        "is_leader": true, "crew": "CUADRILLA PRINCIPAL", "token": "tok-1"})");
}

TEST(DailyReportPersonJson, RoundTripKeepsKeyOrderAndTypes)
{
    const Json original = personJson();
    const DailyReportPerson person = DailyReportPerson::fromJson(original);
    EXPECT_EQ(person.name, QStringLiteral("JOSÉ NÚÑEZ"));
    EXPECT_EQ(person.breakMinutes, 60);
    EXPECT_TRUE(person.isLeader);
    // Comparing dumps also catches a changed number type: 60 and 60.0 are equal as Json values but
    // differ as text.
    EXPECT_EQ(person.toJson().dump(), original.dump());
    // content() is the person without its token; the remaining keys keep the order of toJson().
    EXPECT_EQ(person.content().dump(),
              R"({"user_id":"u-1","name":"JOSÉ NÚÑEZ","identity":"1020","role":"TÉCNICO",)"
              R"("start":"07:00","end":"17:00","break_minutes":60,"is_leader":true,)"
              R"("crew":"CUADRILLA PRINCIPAL"})");
}

TEST(DailyReportPersonJson, DefaultsForOptionalKeys)
{
    // Each row gives the expected value of all four optional fields, not just the edited one, so a
    // default that spills over into another field shows up.
    const struct
    {
        const char *name;
        const char *key;
        Json value; // discarded: key removed
        qint64 breakMinutes;
        bool isLeader;
        QString crew;
        QString token;
    } cases[] = {
        {"no crew", "crew", Json(Json::value_t::discarded), 60, true,
         QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("tok-1")},
        {"null crew", "crew", Json(nullptr), 60, true, QStringLiteral("CUADRILLA PRINCIPAL"),
         QStringLiteral("tok-1")},
        {"no token", "token", Json(Json::value_t::discarded), 60, true,
         QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("")},
        {"no break", "break_minutes", Json(Json::value_t::discarded), 0, true,
         QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("tok-1")},
        {"real break", "break_minutes", Json(45.9), 45, true, QStringLiteral("CUADRILLA PRINCIPAL"),
         QStringLiteral("tok-1")},
        {"leader as 1", "is_leader", Json(1), 60, false, QStringLiteral("CUADRILLA PRINCIPAL"),
         QStringLiteral("tok-1")},
        {"leader as text", "is_leader", Json("true"), 60, false,
         QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("tok-1")},
        {"no leader", "is_leader", Json(Json::value_t::discarded), 60, false,
         QStringLiteral("CUADRILLA PRINCIPAL"), QStringLiteral("tok-1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json json = personJson();
        // Discarded is a state the JSON library keeps apart from null, so it can mark a removal
        // while the null crew row still writes a real null.
        if (c.value.is_discarded())
            json.erase(c.key);
        else
            json[c.key] = c.value;
        const DailyReportPerson person = DailyReportPerson::fromJson(json);
        // 45.9 reads as 45, since the fraction is cut and not rounded, and a missing key reads as
        // 0.
        EXPECT_EQ(person.breakMinutes, c.breakMinutes);
        // Only a JSON boolean can make a leader: 1 and the text "true" both read as false without
        // an error.
        EXPECT_EQ(person.isLeader, c.isLeader);
        EXPECT_EQ(person.crew, c.crew);
        EXPECT_EQ(person.token, c.token);
        // Both keys are always written back.
        const Json written = person.toJson();
        EXPECT_TRUE(written.contains("crew"));
        EXPECT_TRUE(written.contains("token"));
        // The type written does not depend on the type read: the text "true" goes back as the
        // boolean false, and 45.9 as the integer 45.
        EXPECT_TRUE(written["is_leader"].is_boolean());
        EXPECT_TRUE(written["break_minutes"].is_number_integer());
    }
}

TEST(DailyReportPersonJson, RequiredStringsMissingOrOfAnotherType)
{
    // These keys have no default. A missing one throws, and so does a number, which is not
    // converted to text.
    for (const char *key : {"user_id", "name", "identity", "role", "start", "end"}) {
        SCOPED_TRACE(key);
        Json missing = personJson();
        missing.erase(key);
        EXPECT_THROW(DailyReportPerson::fromJson(missing), TypeError);
        Json number = personJson();
        number[key] = 5;
        EXPECT_THROW(DailyReportPerson::fromJson(number), TypeError);
    }
    EXPECT_THROW(DailyReportPerson::fromJson(Json::array()), TypeError);
}

TEST(DailyReportPersonJson, CopyWithReplacesOnlyGivenFields)
{
    const DailyReportPerson person = DailyReportPerson::fromJson(personJson());
    // Arguments go by position: start, end, break, token. A nullopt keeps the current value, so
    // start stays 07:00 while the other three change.
    const DailyReportPerson changed =
        person.copyWith(std::nullopt, QStringLiteral("18:30"), 30, QStringLiteral("tok-2"));
    EXPECT_EQ(changed.start, QStringLiteral("07:00"));
    EXPECT_EQ(changed.end, QStringLiteral("18:30"));
    EXPECT_EQ(changed.breakMinutes, 30);
    EXPECT_EQ(changed.token, QStringLiteral("tok-2"));
    EXPECT_EQ(changed.name, person.name);
    EXPECT_EQ(person.copyWith().toJson(), person.toJson());
}

// A complete row around the caller's content text, so a test can pass broken content while the
// other columns stay valid. The null QVariant in released_at is what the record reads as a null
// releasedAt.
Row revisionRow(const QString &content)
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("rev-1")},
                    {QStringLiteral("report_id"), QStringLiteral("rep-1")},
                    {QStringLiteral("revision"), integer(2)},
                    {QStringLiteral("previous_revision_id"), QStringLiteral("rev-0")},
                    {QStringLiteral("content_json"), content},
                    {QStringLiteral("created_at"), QStringLiteral("2025-03-07T18:00:00.000Z")},
                    {QStringLiteral("created_by"), QStringLiteral("u-1")},
                    {QStringLiteral("released_at"), QVariant()}});
}

// The key order must be the one contentJson() writes, because the record test compares whole
// texts. The person inside keeps its token here, unlike in DailyReportPerson::content().
QString contentText()
{
    Json content = {{"order_label", "OT 4500123"},
                    {"activity", "REVISIÓN"},
                    {"location", ""},
                    {"notes", "SIN NOVEDAD"},
                    {"people", Json::array({personJson()})}};
    return QString::fromStdString(content.dump());
}

TEST(DailyReportRevisionRecord, ReadsRowAndWritesTheSameContent)
{
    const DailyReportRevision revision = DailyReportRevision::fromRow(revisionRow(contentText()));
    EXPECT_EQ(revision.id, QStringLiteral("rev-1"));
    EXPECT_EQ(revision.reportId, QStringLiteral("rep-1"));
    EXPECT_EQ(revision.revision, 2);
    EXPECT_TRUE(revision.releasedAt.isNull());
    EXPECT_EQ(revision.orderLabel, QStringLiteral("OT 4500123"));
    EXPECT_EQ(revision.activity, QStringLiteral("REVISIÓN"));
    EXPECT_EQ(revision.location, QStringLiteral(""));
    EXPECT_EQ(revision.notes, QStringLiteral("SIN NOVEDAD"));
    // ASSERT stops the test here if the list is empty, so at(0) below is not reached out of range.
    ASSERT_EQ(revision.people.size(), 1);
    EXPECT_EQ(revision.people.at(0).userId, QStringLiteral("u-1"));
    EXPECT_EQ(QString::fromStdString(revision.contentJson().dump()), contentText());
}

TEST(DailyReportRevisionRecord, MissingNotesReadEmpty)
{
    Json content = Json::parse(contentText().toStdString());
    // notes may be absent and then reads as empty text, while a missing order_label, location or
    // people is an error in the Failures test.
    content.erase("notes");
    const DailyReportRevision revision =
        DailyReportRevision::fromRow(revisionRow(QString::fromStdString(content.dump())));
    EXPECT_EQ(revision.notes, QStringLiteral(""));
}

TEST(DailyReportRevisionRecord, Failures)
{
    // Two error types are kept apart: text that does not parse raises FormatError, and text that
    // parses but has the wrong shape raises TypeError, as in the cases below.
    EXPECT_THROW(DailyReportRevision::fromRow(revisionRow(QStringLiteral("{no es json"))),
                 FormatError);
    const struct
    {
        const char *name;
        const char *key;
        Json value; // discarded: key removed
    } cases[] = {
        {"no order label", "order_label", Json(Json::value_t::discarded)},
        {"activity not text", "activity", Json(3)},
        {"no location", "location", Json(Json::value_t::discarded)},
        {"no people", "people", Json(Json::value_t::discarded)},
        {"people not a list", "people", Json::object()},
        {"a person not an object", "people", Json::array({"u-1"})},
        {"a person without name", "people", Json::array({{{"user_id", "u-1"}}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json content = Json::parse(contentText().toStdString());
        if (c.value.is_discarded())
            content.erase(c.key);
        else
            content[c.key] = c.value;
        // The edited document goes back to text and into the row, so a case passes through the
        // same parsing as stored content. Errors inside a person surface as the same TypeError.
        EXPECT_THROW(
            DailyReportRevision::fromRow(revisionRow(QString::fromStdString(content.dump()))),
            TypeError);
    }
    // This text is valid JSON, so it gets past parsing and fails because it is not an object.
    EXPECT_THROW(DailyReportRevision::fromRow(revisionRow(QStringLiteral("[1, 2]"))), TypeError);
    // With valid content, a missing column is enough to make the row fail.
    EXPECT_THROW(DailyReportRevision::fromRow(
                     withoutColumn(revisionRow(contentText()), QStringLiteral("report_id"))),
                 TypeError);
}

// A stroke of `count` points along the diagonal, `step` apart in x and y.
Json diagonal(int count, double step, double from = 0.0)
{
    // For example, diagonal(3, 0.1) gives (0, 0), (0.1, 0.1) and (0.2, 0.2): two segments of about
    // 0.141 each, so a length near 0.283.
    Json stroke = Json::array();
    for (int i = 0; i < count; ++i)
        stroke.push_back(Json::array({from + i * step, from + i * step}));
    return stroke;
}

TEST(ValidSignature, Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    Json manyStrokes = Json::array();
    // A single one of these strokes is only about 0.028 long, less than the 0.03 named in the
    // table. The 200 stroke case passes because lengths add up over all strokes.
    for (int i = 0; i < 201; ++i)
        manyStrokes.push_back(diagonal(3, 0.01));
    Json twoHundred = manyStrokes;
    // Removes index 200, the last of 201, which leaves exactly the largest number of strokes
    // accepted.
    twoHundred.erase(twoHundred.size() - 1);
    Json atLimit = Json::array();
    Json overLimit = Json::array();
    // 100 strokes of 120 points make 12,000 points. The largest coordinate is 0.119, so nothing
    // but the point count is near a limit.
    for (int i = 0; i < 100; ++i) {
        atLimit.push_back(diagonal(120, 0.001));
        overLimit.push_back(diagonal(120, 0.001));
    }
    // One more stroke with one point makes 12,001 points in 101 strokes, so this fails on points
    // and not on the limit of 200 strokes.
    overLimit.push_back(Json::array({Json::array({0.5, 0.5})}));

    // Rejected rows try to break one rule at a time. diagonal(2, 0.4) is about 0.566 long, so only
    // its point count is wrong. The three single-point strokes lie far apart but measure 0, since
    // only distances inside a stroke count. Coordinates run from 0 to 1 with both ends included.
    const struct
    {
        const char *name;
        Json value;
        bool valid;
    } cases[] = {
        {"three points, long enough", Json::array({diagonal(3, 0.1)}), true},
        {"two points are too few", Json::array({diagonal(2, 0.4)}), false},
        {"three points of length 0.02",
         Json::array({Json::array({{0.0, 0.0}, {0.01, 0.0}, {0.02, 0.0}})}), false},
        {"length just above 0.03",
         Json::array({Json::array({{0.0, 0.0}, {0.02, 0.0}, {0.031, 0.0}})}), true},
        {"length is not counted between strokes",
         Json::array(
             {Json::array({{0.0, 0.0}}), Json::array({{0.9, 0.9}}), Json::array({{0.0, 0.9}})}),
         false},
        {"empty stroke allowed", Json::array({Json::array(), diagonal(3, 0.1)}), true},
        {"point [1, 1] is inside", Json::array({Json::array({{0.9, 0.9}, {0.95, 0.95}, {1, 1}})}),
         true},
        {"point [1.0001, 0] is outside",
         Json::array({Json::array({{0.9, 0.0}, {0.95, 0.0}, {1.0001, 0}})}), false},
        {"negative coordinate", Json::array({Json::array({{0.1, 0.1}, {0.2, 0.2}, {-0.1, 0.3}})}),
         false},
        {"infinite coordinate", Json::array({Json::array({{0.1, 0.1}, {0.2, 0.2}, {inf, 0.3}})}),
         false},
        {"a point of three numbers",
         Json::array({Json::array({{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3, 0.3}})}), false},
        {"a point of text", Json::array({Json::array({{0.1, 0.1}, {0.2, 0.2}, {"0.3", 0.3}})}),
         false},
        {"a stroke that is not a list", Json::array({diagonal(3, 0.1), 5}), false},
        {"no strokes", Json::array(), false},
        {"not a list", Json::object(), false},
        {"null", Json(nullptr), false},
        {"200 strokes", twoHundred, true},
        {"201 strokes", manyStrokes, false},
        {"12,000 points", atLimit, true},
        {"12,001 points", overLimit, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The infinite coordinate has to be tested on a Json value in memory, because JSON text
        // has no number for infinity.
        EXPECT_EQ(validSignature(c.value), c.valid);
    }
}

TEST(ValidSignature, FromStoredText)
{
    EXPECT_TRUE(validSignatureText(QStringLiteral("[[[0,0],[0.1,0.1],[0.2,0.2]]]")));
    // Cut-off text and a null string give false instead of an exception, so a caller needs no
    // parse check of its own.
    EXPECT_FALSE(validSignatureText(QStringLiteral("[[[0,0],[0.1,0.1]")));
    EXPECT_FALSE(validSignatureText(QString()));
}

TEST(WorkMinutes, Table)
{
    // Both kinds of failure raise FormatError, so only the message tells a badly written time from
    // an impossible shift.
    const QString badFormat = QStringLiteral("INDICA LAS HORAS EN FORMATO HH:MM.");
    const QString badShift =
        QStringLiteral("REVISA EL INICIO, EL FIN Y EL DESCANSO DE LA JORNADA.");
    // 07:00 to 17:00 is 600 minutes, less a break of 60 gives 540. An end before the start falls
    // on the next day: 22:00 to 06:00 is 480, less 30 gives 450. Equal times, a negative break and
    // a break as long as the shift are refused. Times need two digits on each side and no spaces.
    const struct
    {
        QString start, end;
        qint64 breakMinutes;
        qint64 minutes; // -1: fails with `message`
        QString message;
    } cases[] = {
        {QStringLiteral("07:00"), QStringLiteral("17:00"), 60, 540, {}},
        {QStringLiteral("22:00"), QStringLiteral("06:00"), 30, 450, {}},
        {QStringLiteral("00:00"), QStringLiteral("23:59"), 0, 1439, {}},
        {QStringLiteral("07:00"), QStringLiteral("07:00"), 0, -1, badShift},
        {QStringLiteral("07:00"), QStringLiteral("08:00"), 60, -1, badShift},
        {QStringLiteral("07:00"), QStringLiteral("08:00"), -1, -1, badShift},
        {QStringLiteral("7:00"), QStringLiteral("08:00"), 0, -1, badFormat},
        {QStringLiteral("24:00"), QStringLiteral("08:00"), 0, -1, badFormat},
        {QStringLiteral("07:60"), QStringLiteral("08:00"), 0, -1, badFormat},
        {QStringLiteral("07:00"), QStringLiteral("8:00"), 0, -1, badFormat},
        {QStringLiteral("07:00 "), QStringLiteral("08:00"), 0, -1, badFormat},
        // The start is checked first.
        {QStringLiteral("x"), QStringLiteral("y"), 0, -1, badFormat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.start + QLatin1Char('-') + c.end).toStdString());
        if (c.minutes >= 0) {
            EXPECT_EQ(workMinutes(c.start, c.end, c.breakMinutes), c.minutes);
            continue;
        }
        try {
            workMinutes(c.start, c.end, c.breakMinutes);
            // Runs only when nothing was thrown. Without it a wrongly accepted shift would pass
            // unnoticed, as the catch block checks only an error that did occur.
            ADD_FAILURE() << "no error";
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(DailyReportLabels, DurationAndDate)
{
    // 485 is 8 × 60 + 5. Neither part is padded, and a part of zero is still shown.
    const QList<std::pair<qint64, QString>> durations = {
        {485, QStringLiteral("8 h 5 min")},
        {0, QStringLiteral("0 h 0 min")},
        {60, QStringLiteral("1 h 0 min")},
        {1439, QStringLiteral("23 h 59 min")},
    };
    for (const auto &[minutes, label] : durations)
        EXPECT_EQ(durationLabel(minutes), label) << minutes;
    // Text with exactly three parts between dashes is reversed, with no check that it is a date,
    // so a-b-c gives c/b/a. One, two or four parts leave the text as it was.
    const QList<std::pair<QString, QString>> dates = {
        {QStringLiteral("2025-03-07"), QStringLiteral("07/03/2025")},
        {QStringLiteral("2025-03"), QStringLiteral("2025-03")},
        {QStringLiteral("2025-03-07-1"), QStringLiteral("2025-03-07-1")},
        {QStringLiteral("hoy"), QStringLiteral("hoy")},
        {QStringLiteral("a-b-c"), QStringLiteral("c/b/a")},
    };
    for (const auto &[day, label] : dates)
        EXPECT_EQ(reportDateLabel(day), label) << day.toStdString();
}

} // namespace
