#pragma once

// Reading of ISO-8601 date-times as the records need them.
//
// Accepted forms: "YYYY-MM-DD", optionally followed by "T", "t" or a blank and
// "HH:MM", ":SS" and a fraction of any length after "." or "," (digits past the
// sixth are dropped), then optionally "Z"/"z" or an offset "+HH:MM", "+HHMM" or
// "+HH" (or "-"). A text without a zone denotes local time. Anything else does
// not parse.

#include <QDateTime>
#include <QString>

#include <optional>

// Microseconds since 1970-01-01T00:00:00Z of the instant the text denotes.
std::optional<qint64> parseIsoInstant(const QString &text);

// The date-time in the zone the text names (UTC for "Z", a fixed offset for an
// offset, local time when it names none). Precision: milliseconds.
std::optional<QDateTime> parseIsoDateTime(const QString &text);

// The present instant in microseconds since the epoch.
qint64 currentEpochMicros();
