/*
 * Checks and computes shift lengths, and words durations and dates for daily reports.
 */
#include "models/daily_report_times.h"

#include "base/errors.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

int minutesOfDay(const QString &time)
{
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    if (!pattern.match(time).hasMatch())
        throw FormatError(QStringLiteral("INDICA LAS HORAS EN FORMATO HH:MM."));
    // The pattern has fixed the length and the digits, so these cuts cannot fail: "08:05" gives 8
    // * 60 + 5 = 485.
    return time.left(2).toInt() * 60 + time.mid(3, 2).toInt();
}

} // namespace

qint64 workMinutes(const QString &start, const QString &end, qint64 breakMinutes)
{
    const int from = minutesOfDay(start);
    const int to = minutesOfDay(end);
    // An end before the start is on the next day: 22:00 to 06:00 is 1440 - 1320 + 360 = 480.
    const qint64 span = to >= from ? to - from : 1440 - from + to;
    // Equal times count as an empty shift, not as 24 hours. The break must be shorter than the
    // span, so the result is at least 1.
    if (span == 0 || breakMinutes < 0 || breakMinutes >= span)
        throw FormatError(QStringLiteral("REVISA EL INICIO, EL FIN Y EL DESCANSO DE LA JORNADA."));
    return span - breakMinutes;
}

QString durationLabel(qint64 minutes)
{
    const qint64 rest = ((minutes % 60) + 60) % 60;
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(rest);
}

QString reportDateLabel(const QString &day)
{
    // The stored form, yyyy-MM-dd, without splitting: feeds label thousands.
    if (day.size() == 10 && day.at(4) == QLatin1Char('-') && day.at(7) == QLatin1Char('-')
        && day.count(QLatin1Char('-')) == 2) {
        // The characters start out unset; the loop below writes all ten.
        QString label(10, Qt::Uninitialized);
        QChar *out = label.data();
        const QChar *in = day.constData();
        // Source position of each output character, with -1 for a slash: "2026-12-17" becomes
        // "17/12/2026".
        const int from[] = {8, 9, -1, 5, 6, -1, 0, 1, 2, 3};
        for (int i = 0; i < 10; ++i)
            out[i] = from[i] < 0 ? QLatin1Char('/') : in[from[i]];
        return label;
    }
    // Parts of other lengths are swapped without padding, so "2026-1-5" becomes "5/1/2026".
    const QStringList parts = day.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return day;
    return parts.at(2) + QLatin1Char('/') + parts.at(1) + QLatin1Char('/') + parts.at(0);
}
