#pragma once

#include <QString>

// The normal form of a covered-task code, used wherever a code is stored,
// compared or looked up: trimmed and upper-cased; an all-digit code loses its
// leading zeros and is padded back to at least four digits ("7" -> "0007",
// "00012" -> "0012", "12345" stays). Anything else is returned trimmed and
// upper-cased; a blank code gives the empty text. Never fails.
QString normalizeCoveredTaskCode(const QString &code);

// True when the code, trimmed and upper-cased, is already its own normal form.
bool isCoveredTaskCodeNormal(const QString &code);
