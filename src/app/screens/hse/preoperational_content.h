#pragma once

// Reading the content of a vehicle pre-operational record as the pages show
// it: the answers and findings stored as JSON, typed kilometres and the way
// odometers are written. Stored values are taken as they come; nothing here
// throws on a damaged column.

#include "data/hse_store.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The answers of checks_json by item key. NULL, unreadable or non-object JSON
// reads as no answers; every member name and value is taken as text (a null
// value as an empty text, any other non-text value as its JSON).
PreoperationalChecks preopChecks(const QVariant &checksJson);

// The findings of findings_json in stored order. NULL, blank, unreadable or
// non-array JSON reads as none; only object elements count, each member taken
// as text (missing or null as an empty text).
QList<PreoperationalFinding> preopFindings(const QVariant &findingsJson);

// A typed number of kilometres: trimmed, "," read as the decimal point, then a
// plain finite decimal ("12", "12.5", ".5", "-3"); anything else, blank
// included, is no number. "NAN", "INF" and exponent forms are refused.
std::optional<double> preopNumber(const QString &typed);

// An odometer as the pages write it: at least one fractional digit
// (12 -> "12.0", 12.5 -> "12.5"); the fallback when the value is missing.
QString preopOdometerText(const QVariant &value, const QString &fallback = QStringLiteral("—"));

// Whether a record is open. A missing or blank status reads as CLOSED, as
// the store reads it.
bool preopIsOpen(const Row &record);
