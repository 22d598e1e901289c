#pragma once

// The time the stores take as "now" and "today". The program reads the
// system clock; a test may set the whole process's clock whole days ahead of
// it, to live several working days in seconds. Safe from any thread.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace app_clock {

// Microseconds since the epoch (UTC).
qint64 epochMicros();
// The local date and time.
QDateTime currentDateTime();
// The local calendar day, and it as yyyy-MM-dd.
QDate today();
QString todayText();

// How many days ahead of the system clock the clock runs (0 in the program).
int daysAhead();
// For tests only: runs the clock that many days ahead (0 puts it back).
void setDaysAheadForTesting(int days);

} // namespace app_clock
