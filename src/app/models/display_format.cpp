/*
 * Turns stored quantities, days, moments and times of day into the text people read. Stored texts
 * are first recognised as a day alone or a moment and then passed to the typed overloads, so each
 * pattern is kept in one place. The span and schedule functions are built from the single-value
 * ones and add the wording for a side that is missing. Bad input gives a zero, an empty text or
 * the stored text itself, not an error.
 */
#include "models/display_format.h"

#include "models/iso_time.h"

#include <QRegularExpression>
#include <QTime>

#include <cmath>

namespace display_format {

namespace {

// A text that is a day alone ("yyyy-MM-dd"), or an invalid date. (Qt reads
// the day at the head of a longer date-time too, which must not pass.)
QDate plainDay(const QString &text)
{
    return text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// A stored day or moment as people read it: a day alone as a day, a moment as
// `shown` writes it, anything else as it is stored.
template <typename Shown> QString storedText(const QString &stored, Shown shown)
{
    // The day alone is tried before the moment, so it is shown as written, with no time added and
    // no shift to local time.
    const QString text = stored.trimmed();
    if (text.isEmpty())
        return QString();
    const QDate plain = plainDay(text);
    if (plain.isValid())
        return dayText(plain);
    if (const std::optional<QDateTime> moment = parseIsoDateTime(text))
        return shown(*moment);
    return text;
}

} // namespace

QString quantityText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    const double scale = std::pow(10.0, kQuantityDecimals);
    // A tiny negative such as -0.00001 rounds to minus zero, which compares equal to 0 and is
    // replaced below.
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0)
        rounded = 0; // no "-0"
    QString text = QString::number(rounded, 'f', kQuantityDecimals);
    // With four fixed decimals there is a point to stop at: "40.0000" shrinks to "40." and then to
    // "40", keeping the zero of the whole number.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString quantityText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return quantityText(0.0);
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    return quantityText(ok ? number : 0.0);
}

QString dayText(const QDate &day)
{
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString dayText(const QString &stored)
{
    // The move to local time can change the day: 02:00 UTC on the 17th is the 16th five hours
    // west.
    return storedText(stored,
                      [](const QDateTime &moment) { return dayText(moment.toLocalTime().date()); });
}

QString momentText(const QDateTime &moment)
{
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                            : QString();
}

QString momentText(const QString &stored)
{
    // The lambda picks the QDateTime overload; the bare name has two and could not be passed to
    // the template.
    return storedText(stored, [](const QDateTime &moment) { return momentText(moment); });
}

QString timeText(const QString &stored)
{
    // Accepts a one-digit hour and optional seconds with a fraction; "8:05:30" reads "08:05", the
    // seconds dropped rather than rounded.
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})(:\\d{2}([.,]\\d+)?)?$"));
    const QRegularExpressionMatch match = clock.match(stored.trimmed());
    if (!match.hasMatch())
        return QString();
    // The pattern lets "25:00" through, so the range is checked by QTime, which makes it invalid
    // and the result empty.
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt());
    return time.isValid() ? time.toString(QStringLiteral("HH:mm")) : QString();
}

QString timeSpanText(const QString &start, const QString &end)
{
    const QString from = timeText(start);
    const QString to = timeText(end);
    if (!from.isEmpty() && !to.isEmpty())
        return from + QStringLiteral(" – ") + to;
    if (!from.isEmpty())
        return QStringLiteral("DESDE ") + from;
    if (!to.isEmpty())
        return QStringLiteral("HASTA ") + to;
    return QStringLiteral("SIN HORARIO");
}

QString daySpanText(const QString &start, const QString &end, const QString &noStart,
                    const QString &noEnd)
{
    // Unreadable text comes back from dayText() as written and is shown; only a blank side gets
    // the replacement wording.
    const QString from = dayText(start);
    const QString to = dayText(end);
    return (from.isEmpty() ? noStart : from) + QStringLiteral(" – ") + (to.isEmpty() ? noEnd : to);
}

QString scheduleText(const QString &startDate, const QString &endDate, const QString &startTime,
                     const QString &endTime)
{
    QString text = daySpanText(startDate, endDate);
    // Times are added if at least one is readable, so a schedule without them ends after the days
    // instead of saying "SIN HORARIO".
    if (!timeText(startTime).isEmpty() || !timeText(endTime).isEmpty())
        text += QStringLiteral(" · ") + timeSpanText(startTime, endTime);
    return text;
}

QString countText(qint64 count, const QString &one, const QString &many)
{
    // Zero and negative counts take the plural.
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

} // namespace display_format
