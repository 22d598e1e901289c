/*
 * Shifts the system clock by one process-wide day offset, zero until set, which every reading
 * loads afresh.
 */
#include "base/clock.h"

#include <atomic>
#include <chrono>

namespace app_clock {

namespace {

std::atomic<int> g_daysAhead{0};

// Starting from qint64 keeps the product in 64 bits: 86,400,000,000 would overflow a 32-bit int.
constexpr qint64 kMicrosPerDay = qint64(24) * 60 * 60 * 1000 * 1000;

} // namespace

qint64 epochMicros()
{
    using namespace std::chrono;
    const qint64 system = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return system + qint64(g_daysAhead.load(std::memory_order_relaxed)) * kMicrosPerDay;
}

QDateTime currentDateTime()
{
    const int days = g_daysAhead.load(std::memory_order_relaxed);
    const QDateTime system = QDateTime::currentDateTime();
    // addDays keeps the local time of day, while epochMicros() adds exact 24-hour days.
    return days == 0 ? system : system.addDays(days);
}

QDate today()
{
    return currentDateTime().date();
}

QString todayText()
{
    return today().toString(Qt::ISODate);
}

int daysAhead()
{
    return g_daysAhead.load(std::memory_order_relaxed);
}

void setDaysAheadForTesting(int days)
{
    // Relaxed order suffices because no other data is published with the offset.
    g_daysAhead.store(days, std::memory_order_relaxed);
}

} // namespace app_clock
