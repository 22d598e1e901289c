/*
 * Checks how stored values become display text: quantities, days, moments, times of day, spans and
 * counts. Tables pair a stored value with its expected text, and the failure message prints the
 * stored value so the row can be found. ISO days and moments are shown as day/month/year in local
 * time. Unreadable input is treated by kind: a quantity shows 0, a day or moment keeps its text,
 * and a time of day gives empty text.
 */
#include "models/display_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace display_format;

TEST(DisplayFormat, QuantityReadsAsKept)
{
    // At most four decimals are kept and trailing zeros go: 1.23456 gives 1.2346, and 0.1 + 0.2,
    // not exactly 0.3 in binary, gives 0.3. A value such as -0.00001 rounds to zero and must also
    // lose its minus sign. Text is trimmed before it is read as a number.
    const QList<std::pair<QVariant, QString>> cases = {
        {2.125, QStringLiteral("2.125")},
        {41.0, QStringLiteral("41")},
        {37, QStringLiteral("37")},
        {0.5, QStringLiteral("0.5")},
        {0.1 + 0.2, QStringLiteral("0.3")},
        {1.23456, QStringLiteral("1.2346")},
        {-0.00001, QStringLiteral("0")},
        {-3.25, QStringLiteral("-3.25")},
        {1000000.0, QStringLiteral("1000000")},
        {QStringLiteral(" 7.50 "), QStringLiteral("7.5")},
        {QVariant(), QStringLiteral("0")},
        {QStringLiteral("DOS"), QStringLiteral("0")},
        {std::numeric_limits<double>::quiet_NaN(), QStringLiteral("0")},
        {std::numeric_limits<double>::infinity(), QStringLiteral("0")},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(quantityText(value), text) << value.toString().toStdString();
}

TEST(DisplayFormat, DaysReadOneWay)
{
    // The expected day is worked out in the machine's own zone, since noon UTC is already the 18th
    // in zones 12 or more hours ahead.
    const QDateTime noonUtc(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    // 2026-02-30 has the right shape but names no real day, so it comes back unchanged, just like
    // a word.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("2026-12-17"), QStringLiteral("17/12/2026")},
        {QStringLiteral(" 2026-01-05 "), QStringLiteral("05/01/2026")},
        {QStringLiteral("2026-12-17T12:00:00.000Z"), dayText(noonUtc.toLocalTime().date())},
        {QStringLiteral(""), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("2026-02-30"), QStringLiteral("2026-02-30")},
        {QStringLiteral("MAÑANA"), QStringLiteral("MAÑANA")},
    };
    for (const auto &[stored, text] : cases)
        EXPECT_EQ(dayText(stored), text) << stored.toStdString();
    EXPECT_EQ(dayText(QDate()), QString());
    EXPECT_EQ(dayText(QDate(2026, 12, 17)), QStringLiteral("17/12/2026"));
}

TEST(DisplayFormat, MomentsReadOneWay)
{
    // Starts from local time and stores it as UTC, so the expected text holds in whatever zone the
    // test runs. The 30 seconds are dropped, not rounded up to 08:06.
    const QDateTime local(QDate(2026, 12, 17), QTime(8, 5, 30));
    const QString stored = local.toUTC().toString(Qt::ISODateWithMs);
    EXPECT_EQ(momentText(stored), QStringLiteral("17/12/2026 08:05"));
    EXPECT_EQ(momentText(local), QStringLiteral("17/12/2026 08:05"));
    // A stored day without a time gets no 00:00 added.
    EXPECT_EQ(momentText(QStringLiteral("2026-12-17")), QStringLiteral("17/12/2026"));
    EXPECT_EQ(momentText(QStringLiteral(" ")), QString());
    EXPECT_EQ(momentText(QStringLiteral("AYER")), QStringLiteral("AYER"));
    EXPECT_EQ(momentText(QDateTime()), QString());
}

TEST(DisplayFormat, TimesOfDay)
{
    // The hour is padded to two digits and seconds are dropped. 25:00 gives empty text, where
    // dayText would hand unreadable text back.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("08:30"), QStringLiteral("08:30")},
        {QStringLiteral("7:05:00"), QStringLiteral("07:05")},
        {QStringLiteral("17:00:00.000"), QStringLiteral("17:00")},
        {QStringLiteral(""), QString()},
        {QStringLiteral("25:00"), QString()},
        {QStringLiteral("--:--"), QString()},
    };
    for (const auto &[stored, text] : cases)
        EXPECT_EQ(timeText(stored), text) << stored.toStdString();
}

TEST(DisplayFormat, TimeSpans)
{
    EXPECT_EQ(timeSpanText(QStringLiteral("08:00"), QStringLiteral("17:30:00")), QStringLiteral("08:00 – 17:30"));
    EXPECT_EQ(timeSpanText(QStringLiteral("08:00"), QString()), QStringLiteral("DESDE 08:00"));
    EXPECT_EQ(timeSpanText(QString(), QStringLiteral("17:00")), QStringLiteral("HASTA 17:00"));
    EXPECT_EQ(timeSpanText(QString(), QString()), QStringLiteral("SIN HORARIO"));
    // Unreadable and blank ends count as missing, the same as null strings.
    EXPECT_EQ(timeSpanText(QStringLiteral("--:--"), QStringLiteral(" ")), QStringLiteral("SIN HORARIO"));
}

TEST(DisplayFormat, DaySpansAndSchedules)
{
    // The part after the dot appears only when at least one time is readable, so rows without
    // times do not end in SIN HORARIO. An empty day becomes SIN FECHA, while an unreadable one
    // such as ayer is kept.
    const struct
    {
        const char *start, *end, *startTime, *endTime, *schedule;
    } cases[] = {
        {"2026-12-17", "2026-12-24", "", "", "17/12/2026 – 24/12/2026"},
        {"2026-12-17", "", "", "", "17/12/2026 – SIN FECHA"},
        {"", "", "08:00", "17:00:00", "SIN FECHA – SIN FECHA · 08:00 – 17:00"},
        {"2026-12-17", "2026-12-17", "08:00", "", "17/12/2026 – 17/12/2026 · DESDE 08:00"},
        {"2026-12-17T10:00:00", "ayer", "--:--", "", "17/12/2026 – ayer"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scheduleText(QString::fromUtf8(c.start), QString::fromUtf8(c.end),
                               QString::fromUtf8(c.startTime), QString::fromUtf8(c.endTime)),
                  QString::fromUtf8(c.schedule))
            << c.start << " " << c.end;
    // Here the caller supplies the words for a missing start or end.
    EXPECT_EQ(daySpanText(QString(), QStringLiteral("2026-12-24"), QStringLiteral("SIN INICIO"),
                          QStringLiteral("SIN FIN")),
              QStringLiteral("SIN INICIO – 24/12/2026"));
}

TEST(DisplayFormat, CountsAgreeWithTheirNumber)
{
    const QString one = QStringLiteral("INTEGRANTE");
    const QString many = QStringLiteral("INTEGRANTES");
    EXPECT_EQ(countText(0, one, many), QStringLiteral("0 INTEGRANTES"));
    EXPECT_EQ(countText(1, one, many), QStringLiteral("1 INTEGRANTE"));
    EXPECT_EQ(countText(4, one, many), QStringLiteral("4 INTEGRANTES"));
    // Only exactly 1 takes the singular, so 0 and negative numbers take the plural.
    EXPECT_EQ(countText(-1, one, many), QStringLiteral("-1 INTEGRANTES"));
}

} // namespace
