/*
 * Copies the text one character at a time, adding invisible breaks by two counters that whitespace
 * or an existing break resets.
 */
#include "widgets/breakable_text.h"

QString breakableText(const QString &text)
{
    constexpr QChar kBreak(0x200B);
    QString out;
    out.reserve(text.size() + text.size() / 12);
    int run = 0;
    int sinceBreak = 0;
    for (const QChar c : text) {
        out += c;
        if (c.isSpace() || c == kBreak) {
            run = 0;
            sinceBreak = 0;
            continue;
        }
        ++run;
        ++sinceBreak;
        const bool mark = c == QLatin1Char('@') || c == QLatin1Char('.') || c == QLatin1Char('_')
                          || c == QLatin1Char('-') || c == QLatin1Char('/');
        // An inserted break leaves run alone, so after 12 characters each later mark breaks too.
        if ((run >= 12 && mark) || sinceBreak >= 24) {
            out += kBreak;
            sinceBreak = 0;
        }
    }
    return out;
}
