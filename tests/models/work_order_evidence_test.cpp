#include "model_rows.h"

#include "base/errors.h"
#include "models/work_order_evidence.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

Row evidenceRow()
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("ev-1")},
                    {QStringLiteral("work_order_id"), QStringLiteral("wo-1")},
                    {QStringLiteral("file_path"), QStringLiteral("velq-file://evidence/ev-1.jpg")},
                    {QStringLiteral("original_file_path"), QVariant()},
                    {QStringLiteral("created_by"), QStringLiteral("u-1")},
                    {QStringLiteral("created_by_name"), QVariant()},
                    {QStringLiteral("created_at"), QStringLiteral("2025-03-07T15:30:00.000Z")},
                    {QStringLiteral("updated_at"), QVariant()},
                    {QStringLiteral("notes"), QVariant()},
                    {QStringLiteral("quarter_turns"), QVariant()},
                    {QStringLiteral("stamp_version"), QVariant()},
                    {QStringLiteral("phase"), QStringLiteral("BEFORE")},
                    {QStringLiteral("captured_at"), QVariant()},
                    {QStringLiteral("photo_order_label"), QVariant()},
                    {QStringLiteral("photo_activity"), QVariant()},
                    {QStringLiteral("photo_work_location"), QVariant()},
                    {QStringLiteral("order_label"), QVariant()},
                    {QStringLiteral("order_title"), QVariant()},
                    {QStringLiteral("order_location"), QVariant()},
                    {QStringLiteral("latitude"), QVariant()},
                    {QStringLiteral("longitude"), QVariant()},
                    {QStringLiteral("location_accuracy"), QVariant()},
                    {QStringLiteral("location_status"), QVariant()},
                    {QStringLiteral("location_recorded_at"), QVariant()}});
}

TEST(WorkOrderEvidenceRecord, DefaultsAndFallbacks)
{
    const WorkOrderEvidence e = WorkOrderEvidence::fromRow(evidenceRow());
    EXPECT_EQ(e.createdByName, QStringLiteral(""));
    EXPECT_EQ(e.updatedAt, QStringLiteral("2025-03-07T15:30:00.000Z"));
    EXPECT_TRUE(e.originalFilePath.isNull());
    EXPECT_EQ(e.quarterTurns, 0);
    EXPECT_EQ(e.stampVersion, 0);
    EXPECT_EQ(e.stamp.orderLabel, QStringLiteral("OT SIN NÚMERO"));
    EXPECT_EQ(e.stamp.activity, QStringLiteral(""));
    EXPECT_EQ(e.stamp.workLocation, QStringLiteral(""));
    EXPECT_EQ(e.stamp.location.locationStatus, QStringLiteral("UNAVAILABLE"));
    // The capture time falls back to the creation time, in local time.
    ASSERT_TRUE(e.stamp.capturedAt.has_value());
    EXPECT_EQ(e.stamp.capturedAt->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(e.stamp.capturedAt->toUTC(), QDateTime(QDate(2025, 3, 7), QTime(15, 30), Qt::UTC));
}

TEST(WorkOrderEvidenceRecord, PhotoTextsWinOverOrderTextsOnlyWhenNotNull)
{
    Row row = evidenceRow();
    row.set(QStringLiteral("order_label"), QStringLiteral("OT 4500123"));
    row.set(QStringLiteral("order_title"), QStringLiteral("revisión"));
    row.set(QStringLiteral("order_location"), QStringLiteral("norte"));
    row.set(QStringLiteral("photo_activity"), QStringLiteral(""));
    row.set(QStringLiteral("photo_work_location"), QStringLiteral("torre 3"));
    const EvidenceStamp stamp = WorkOrderEvidence::fromRow(row).stamp;
    EXPECT_EQ(stamp.orderLabel, QStringLiteral("OT 4500123"));
    EXPECT_EQ(stamp.activity, QStringLiteral("")); // stored empty: no fallback
    EXPECT_EQ(stamp.workLocation, QStringLiteral("torre 3"));
    const QStringList lines = stamp.lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(2), QStringLiteral("OT 4500123"));
    EXPECT_EQ(lines.at(3), QStringLiteral("ACTIVIDAD SIN NOMBRE"));
    EXPECT_EQ(lines.at(4), QStringLiteral("TORRE 3"));
}

TEST(WorkOrderEvidenceRecord, QuarterTurnsWrapAndUnparsableDatesAreAbsent)
{
    const QList<std::pair<QVariant, int>> turns = {
        {integer(4), 0}, {integer(-1), 3}, {integer(5), 1}, {2.7, 2}, {QVariant(), 0}};
    for (const auto &[stored, expected] : turns) {
        SCOPED_TRACE(stored.toString().toStdString());
        EXPECT_EQ(WorkOrderEvidence::fromRow(
                      withColumn(evidenceRow(), QStringLiteral("quarter_turns"), stored))
                      .quarterTurns,
                  expected);
    }
    Row row = evidenceRow();
    row.set(QStringLiteral("captured_at"), QStringLiteral("ayer por la tarde"));
    row.set(QStringLiteral("location_recorded_at"), QStringLiteral("2025-13-01T00:00:00Z"));
    const WorkOrderEvidence e = WorkOrderEvidence::fromRow(row);
    EXPECT_FALSE(e.stamp.capturedAt.has_value());
    EXPECT_EQ(e.stamp.dateLabel(), QStringLiteral("FECHA NO REGISTRADA"));
    EXPECT_FALSE(e.stamp.location.locationRecordedAt.has_value());
}

TEST(WorkOrderEvidenceRecord, RequiredTextsMissingBuildNothing)
{
    for (const char *column : {"id", "work_order_id", "file_path", "created_by", "phase"}) {
        SCOPED_TRACE(column);
        EXPECT_THROW(
            WorkOrderEvidence::fromRow(withoutColumn(evidenceRow(), QString::fromLatin1(column))),
            TypeError);
        EXPECT_THROW(
            WorkOrderEvidence::fromRow(withColumn(evidenceRow(), QString::fromLatin1(column), 3.5)),
            TypeError);
    }
}

TEST(EvidenceLocationLabel, Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        std::optional<double> lat, lon, accuracy;
        QString label;
    } cases[] = {
        {4.6097, -74.0817, 12.2, QStringLiteral("GPS: 4.60970, -74.08170 (±13 m)")},
        {4.6097, -74.0817, std::nullopt, QStringLiteral("GPS: 4.60970, -74.08170")},
        {4.6097, -74.0817, inf, QStringLiteral("GPS: 4.60970, -74.08170")},
        {4.6097, -74.0817, 12.0, QStringLiteral("GPS: 4.60970, -74.08170 (±12 m)")},
        {90.0, 180.0, std::nullopt, QStringLiteral("GPS: 90.00000, 180.00000")},
        {-90.0, -180.0, std::nullopt, QStringLiteral("GPS: -90.00000, -180.00000")},
        {91.0, -74.0, 5.0, QStringLiteral("GPS: NO DISPONIBLE")},
        {4.0, 180.5, 5.0, QStringLiteral("GPS: NO DISPONIBLE")},
        {std::nullopt, -74.0, 5.0, QStringLiteral("GPS: NO DISPONIBLE")},
        {nan, -74.0, 5.0, QStringLiteral("GPS: NO DISPONIBLE")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EvidenceLocation location;
        location.latitude = c.lat;
        location.longitude = c.lon;
        location.locationAccuracy = c.accuracy;
        EXPECT_EQ(location.label(), c.label);
        EXPECT_EQ(location.available(), c.label != QStringLiteral("GPS: NO DISPONIBLE"));
    }
}

TEST(EvidenceStampLines, DateLabelAndBlankTexts)
{
    EvidenceStamp stamp;
    stamp.capturedAt = QDateTime(QDate(2025, 3, 7), QTime(9, 15), Qt::LocalTime);
    stamp.orderLabel = QStringLiteral("OT 77");
    stamp.activity = QStringLiteral("  ");
    stamp.workLocation = QStringLiteral("patio de maniobras");
    EXPECT_EQ(stamp.lines(),
              QStringList({QStringLiteral("07/03/25"), QStringLiteral("GPS: NO DISPONIBLE"),
                           QStringLiteral("OT 77"), QStringLiteral("ACTIVIDAD SIN NOMBRE"),
                           QStringLiteral("PATIO DE MANIOBRAS")}));
    stamp.workLocation = QString();
    EXPECT_EQ(stamp.lines().at(4), QStringLiteral("LUGAR NO REGISTRADO EN LA OT"));
    const EvidenceStamp after = stamp.withPhase(QStringLiteral("AFTER"));
    EXPECT_EQ(after.phase, QStringLiteral("AFTER"));
    EXPECT_EQ(after.lines(), stamp.lines());
}

TEST(EvidencePhaseLabel, Table)
{
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("BEFORE"), QStringLiteral("ANTES")},
        {QStringLiteral("DURING"), QStringLiteral("DURANTE")},
        {QStringLiteral("AFTER"), QStringLiteral("DESPUÉS")},
        {QStringLiteral("after"), QStringLiteral("after")},
        {QStringLiteral("OTHER"), QStringLiteral("OTHER")},
    };
    for (const auto &[code, label] : cases)
        EXPECT_EQ(evidencePhaseLabel(code), label) << code.toStdString();
}

Json evidenceJson(const char *updatedAt, bool deleted = false)
{
    Json row = {{"id", "ev-1"}, {"created_at", "2025-01-01T00:00:00.000Z"}};
    if (updatedAt)
        row["updated_at"] = updatedAt;
    else
        row["updated_at"] = nullptr;
    row["deleted_at"] = deleted ? Json("2025-01-02T00:00:00.000Z") : Json(nullptr);
    return row;
}

TEST(ShouldMergeEvidence, Table)
{
    const struct
    {
        const char *name;
        Json incoming;
        Json local;
        bool canonical;
        bool expected;
    } cases[] = {
        {"incoming deletion wins even when older", evidenceJson("2024-01-01T00:00:00.000Z", true),
         evidenceJson("2025-06-01T00:00:00.000Z"), false, true},
        {"live incoming never replaces a deletion", evidenceJson("2026-01-01T00:00:00.000Z"),
         evidenceJson("2024-01-01T00:00:00.000Z", true), true, false},
        {"newer incoming wins", evidenceJson("2025-06-01T00:00:00.000001Z"),
         evidenceJson("2025-06-01T00:00:00.000Z"), false, true},
        {"older incoming loses", evidenceJson("2025-06-01T00:00:00.000Z"),
         evidenceJson("2025-06-01T00:00:00.000001Z"), true, false},
        {"equal times give canonical (true)", evidenceJson("2025-06-01T00:00:00.000Z"),
         evidenceJson("2025-06-01T00:00:00.000Z"), true, true},
        {"equal times give canonical (false)", evidenceJson("2025-06-01T00:00:00.000Z"),
         evidenceJson("2025-06-01T00:00:00.000Z"), false, false},
        {"same instant in another zone is equal", evidenceJson("2025-06-01T05:00:00.000+05:00"),
         evidenceJson("2025-06-01T00:00:00.000Z"), false, false},
        {"zone makes the text-later time earlier", evidenceJson("2025-06-01T04:00:00.000+05:00"),
         evidenceJson("2025-06-01T00:00:00.000Z"), true, false},
        {"unparsable incoming loses", evidenceJson("no es fecha"),
         evidenceJson("2020-01-01T00:00:00.000Z"), true, false},
        {"unparsable local loses", evidenceJson("2020-01-01T00:00:00.000Z"),
         evidenceJson("no es fecha"), false, true},
        {"both unparsable compare as text", evidenceJson("b"), evidenceJson("a"), false, true},
        {"missing updated_at uses created_at", evidenceJson(nullptr),
         evidenceJson("2024-01-01T00:00:00.000Z"), false, true},
        {"both deleted compare times", evidenceJson("2024-01-01T00:00:00.000Z", true),
         evidenceJson("2025-01-01T00:00:00.000Z", true), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shouldMergeEvidence(c.incoming, c.local, c.canonical), c.expected);
    }
}

TEST(ShouldMergeEvidence, RowsFollowTheSameRule)
{
    const Row live =
        makeRow({{QStringLiteral("updated_at"), QStringLiteral("2025-06-01T00:00:00.000Z")},
                 {QStringLiteral("deleted_at"), QVariant()}});
    const Row deletedOlder =
        makeRow({{QStringLiteral("updated_at"), QStringLiteral("2024-06-01T00:00:00.000Z")},
                 {QStringLiteral("deleted_at"), QStringLiteral("2024-06-01T00:00:00.000Z")}});
    EXPECT_TRUE(shouldMergeEvidence(deletedOlder, live, false));
    EXPECT_FALSE(shouldMergeEvidence(live, deletedOlder, true));
    EXPECT_TRUE(shouldMergeEvidence(live, live, true));
    EXPECT_FALSE(shouldMergeEvidence(live, live, false));
}

} // namespace
