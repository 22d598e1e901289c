/*
 * Checks the reading of ISO 8601 text, both as microseconds since the epoch and as a QDateTime.
 * Text with a zone must land on the same instant however the zone is written, text without one is
 * local time, and unreadable text gives no value.
 */
#include "models/iso_time.h"

#include <gtest/gtest.h>

namespace {

TEST(IsoTime, ParsesInstantsToTheMicrosecond)
{
    // QDateTime counts milliseconds, so the factor 1000 brings the base to microseconds.
    const qint64 base =
        QDateTime(QDate(2025, 3, 7), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    // 15:30 at +0530 and 05:00 at -05:00 are both 10:00 UTC. A fraction .5 means 500000
    // microseconds, and a seventh digit is cut.
    const struct
    {
        QString text;
        std::optional<qint64> micros;
    } cases[] = {
        {QStringLiteral("2025-03-07T10:00:00.000Z"), base},
        {QStringLiteral("2025-03-07T10:00:00.123456Z"), base + 123456},
        {QStringLiteral("2025-03-07T10:00:00.1234567Z"), base + 123456},
        {QStringLiteral("2025-03-07T10:00:00.5Z"), base + 500000},
        {QStringLiteral("2025-03-07T10:00Z"), base},
        {QStringLiteral("2025-03-07 10:00:00z"), base},
        {QStringLiteral("2025-03-07T05:00:00-05:00"), base},
        {QStringLiteral("2025-03-07T15:30:00+0530"), base},
        {QStringLiteral("2025-03-07T12:00:00+02"), base},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("mañana"), std::nullopt},
        {QStringLiteral("2025-02-30T00:00:00Z"), std::nullopt},
        {QStringLiteral("2025-03-07T24:00:00Z"), std::nullopt},
        {QStringLiteral("2025-03-07T10:00:00.Z"), std::nullopt},
        {QStringLiteral("2025-03-07T10:00:00Z junk"), std::nullopt},
        {QStringLiteral("2025-3-7"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseIsoInstant(c.text), c.micros);
    }
}

TEST(IsoTime, TextWithoutZoneIsLocalTime)
{
    const auto local = parseIsoDateTime(QStringLiteral("2025-03-07T10:00:00"));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(*parseIsoInstant(QStringLiteral("2025-03-07T10:00:00")),
              QDateTime(QDate(2025, 3, 7), QTime(10, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000);
    const auto dateOnly = parseIsoDateTime(QStringLiteral("2025-03-07"));
    ASSERT_TRUE(dateOnly.has_value());
    EXPECT_EQ(dateOnly->time(), QTime(0, 0));
    // An explicit offset is kept in the result, not converted to local time or UTC.
    const auto offset = parseIsoDateTime(QStringLiteral("2025-03-07T10:00:00-05:00"));
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->offsetFromUtc(), -5 * 3600);
}

} // namespace
