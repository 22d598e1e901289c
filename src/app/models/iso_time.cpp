/*
 * Reads ISO text in two steps: parseParts walks the characters from left to right with a Cursor
 * and checks their ranges, then toDateTime builds the Qt value in the zone found. Both public
 * parsers go through these steps and so accept the same texts. They differ in precision, since
 * only the instant gets back the microseconds that QTime cannot hold.
 */
#include "models/iso_time.h"

#include "base/clock.h"

#include <QDate>

namespace {

// The defaults make a text with a date alone mean midnight in local time.
struct IsoParts
{
    QDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micros = 0;
    enum class Zone { Local, Utc, Offset } zone = Zone::Local;
    int offsetSeconds = 0;
};

class Cursor
{
public:
    explicit Cursor(const QString &text)
        : m_text(text)
    {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this is a null QChar, which equals none of the characters the parser asks for,
    // so callers need no end test before take or digits.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` ASCII digits.
    bool digits(int count, int &value)
    {
        // On failure the digits already read stay consumed; parseParts gives up at that point, so
        // nothing is rewound.
        value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = peek();
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
            ++m_pos;
        }
        return true;
    }
    bool isDigit() const
    {
        const QChar c = peek();
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    }
    void advance() { ++m_pos; }

private:
    // Held by reference, so the text must outlive the cursor.
    const QString &m_text;
    qsizetype m_pos = 0;
};

std::optional<IsoParts> parseParts(const QString &text)
{
    Cursor in(text);
    IsoParts parts;
    int year = 0, month = 0, day = 0;
    if (!in.digits(4, year) || !in.take(QLatin1Char('-')) || !in.digits(2, month) ||
        !in.take(QLatin1Char('-')) || !in.digits(2, day))
        return std::nullopt;
    parts.date = QDate(year, month, day);
    if (!parts.date.isValid())
        return std::nullopt;
    if (in.atEnd())
        return parts;

    if (!in.take(QLatin1Char('T')) && !in.take(QLatin1Char('t')) && !in.take(QLatin1Char(' ')))
        return std::nullopt;
    if (!in.digits(2, parts.hour) || !in.take(QLatin1Char(':')) || !in.digits(2, parts.minute))
        return std::nullopt;
    if (in.take(QLatin1Char(':'))) {
        if (!in.digits(2, parts.second))
            return std::nullopt;
        if (in.take(QLatin1Char('.')) || in.take(QLatin1Char(','))) {
            if (!in.isDigit())
                return std::nullopt;
            int count = 0;
            while (in.isDigit()) {
                // Digits past the sixth are still consumed, or the end test below would refuse the
                // text.
                if (count < 6)
                    parts.micros = parts.micros * 10 + (in.peek().unicode() - '0');
                ++count;
                in.advance();
            }
            // Scales a short fraction to microseconds: ".5" reads as 5 and five more rounds make
            // it 500000.
            for (; count < 6; ++count)
                parts.micros *= 10;
        }
    }
    if (parts.hour > 23 || parts.minute > 59 || parts.second > 59)
        return std::nullopt;

    if (in.take(QLatin1Char('Z')) || in.take(QLatin1Char('z'))) {
        parts.zone = IsoParts::Zone::Utc;
    } else if (in.peek() == QLatin1Char('+') || in.peek() == QLatin1Char('-')) {
        const int sign = in.peek() == QLatin1Char('-') ? -1 : 1;
        in.advance();
        int hours = 0, minutes = 0;
        if (!in.digits(2, hours))
            return std::nullopt;
        if (in.take(QLatin1Char(':'))) {
            // Minutes without a colon are optional but come in pairs: "+05" and "+0530" pass,
            // "+053" fails.
            if (!in.digits(2, minutes))
                return std::nullopt;
        } else if (in.isDigit() && !in.digits(2, minutes)) {
            return std::nullopt;
        }
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        parts.zone = IsoParts::Zone::Offset;
        // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
        parts.offsetSeconds = sign * (hours * 3600 + minutes * 60);
    }
    // Trailing characters, even a blank, make the whole text invalid.
    if (!in.atEnd())
        return std::nullopt;
    return parts;
}

QDateTime toDateTime(const IsoParts &parts)
{
    const QTime time(parts.hour, parts.minute, parts.second, parts.micros / 1000);
    switch (parts.zone) {
    case IsoParts::Zone::Utc:
        return QDateTime(parts.date, time, Qt::UTC);
    case IsoParts::Zone::Offset:
        return QDateTime(parts.date, time, Qt::OffsetFromUTC, parts.offsetSeconds);
    case IsoParts::Zone::Local:
        break;
    }
    return QDateTime(parts.date, time, Qt::LocalTime);
}

} // namespace

std::optional<qint64> parseIsoInstant(const QString &text)
{
    const auto parts = parseParts(text);
    if (!parts)
        return std::nullopt;
    const QDateTime dateTime = toDateTime(*parts);
    if (!dateTime.isValid())
        return std::nullopt;
    // A fraction of .123456 leaves 123 ms in the date-time, and the remainder 456 is added here.
    // This also holds before 1970, as the remainder always counts forward from the millisecond.
    return dateTime.toMSecsSinceEpoch() * 1000 + parts->micros % 1000;
}

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    const auto parts = parseParts(text);
    if (!parts)
        return std::nullopt;
    const QDateTime dateTime = toDateTime(*parts);
    if (!dateTime.isValid())
        return std::nullopt;
    return dateTime;
}

qint64 currentEpochMicros()
{
    return app_clock::epochMicros();
}
