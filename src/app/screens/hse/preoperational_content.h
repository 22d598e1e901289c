#pragma once

// Kilometres of a vehicle pre-operational record as the driver's pages type
// and write them, and the record's state as the store reads it. (The stored
// answers and findings are read by the view dialog's readers.)

#include "data/sqlite.h"

#include <QString>
#include <QVariant>

#include <optional>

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
