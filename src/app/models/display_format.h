#pragma once

// The one way the program writes quantities and dates for people to read.
//
// A quantity reads as it is kept: to the store's four decimals, without
// trailing zeros ("2.125", "41", "0.5"). A day reads "dd/MM/yyyy"; a moment
// (day and time) reads "dd/MM/yyyy HH:mm" in local time.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace display_format {

// Decimals a stored quantity keeps; the stores round every write to them.
inline constexpr int kQuantityDecimals = 4;

// The quantity as kept: rounded to kQuantityDecimals, no trailing zeros nor
// trailing point, never "-0". A value that is not a finite number reads "0".
QString quantityText(double value);

// The same for a stored value; null, empty or non-numeric reads "0".
QString quantityText(const QVariant &value);

// "dd/MM/yyyy"; an invalid date is empty.
QString dayText(const QDate &day);

// A stored day ("yyyy-MM-dd") or ISO-8601 date-time as its day; a date-time
// that names a zone gives its local day. Blank is empty; text that does not
// read as a day comes back trimmed, as written.
QString dayText(const QString &stored);

// "dd/MM/yyyy HH:mm" in local time; an invalid moment is empty.
QString momentText(const QDateTime &moment);

// A stored ISO-8601 date-time as momentText; a stored day alone as dayText.
// Blank is empty; anything else comes back trimmed, as written.
QString momentText(const QString &stored);

// A stored time of day ("HH:mm" or "HH:mm:ss") as "HH:mm"; blank or
// unreadable is empty.
QString timeText(const QString &stored);

// A span of two stored times of day: "08:00 – 17:00", "DESDE 08:00",
// "HASTA 17:00", or "SIN HORARIO" when neither reads as a time.
QString timeSpanText(const QString &start, const QString &end);

// Two stored days as a span: "17/12/2026 – 24/12/2026"; a blank side reads
// `noStart` or `noEnd`.
QString daySpanText(const QString &start, const QString &end,
                    const QString &noStart = QStringLiteral("SIN FECHA"),
                    const QString &noEnd = QStringLiteral("SIN FECHA"));

// A schedule of stored days and times of day: the days' span, then, when
// either time is set, " · " and their span ("17/12/2026 – 24/12/2026 · 08:00
// – 17:00").
QString scheduleText(const QString &startDate, const QString &endDate, const QString &startTime,
                     const QString &endTime);

// A count with the words that agree with it: "1 INTEGRANTE", "0 INTEGRANTES",
// "4 INTEGRANTES" (`one` for exactly one, `many` otherwise).
QString countText(qint64 count, const QString &one, const QString &many);

} // namespace display_format
