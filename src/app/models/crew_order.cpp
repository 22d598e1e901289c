/*
 * Turns a name into a key whose plain code-unit order suits Spanish, folding accented vowels into
 * their base letters.
 */
#include "models/crew_order.h"

QString crewNameSortKey(const QString &text)
{
    const QString upper = text.trimmed().toUpper();
    QString key;
    // Leaves room for four Ñ, each of which adds one character.
    key.reserve(upper.size() + 4);
    for (const QChar c : upper) {
        switch (c.unicode()) {
        case 0x00C1:
            key += QLatin1Char('A');
            break; // Á
        case 0x00C9:
            key += QLatin1Char('E');
            break; // É
        case 0x00CD:
            key += QLatin1Char('I');
            break; // Í
        case 0x00D3:
            key += QLatin1Char('O');
            break;   // Ó
        case 0x00DA: // Ú
        case 0x00DC:
            key += QLatin1Char('U');
            break; // Ü
        case 0x00D1:
            // The tilde sorts after Z, so "MUÑOZ" becomes "MUN~OZ", after "MUNZ" but before "MUO".
            key += QStringLiteral("N~");
            break; // Ñ
        default:
            key += c;
            break;
        }
    }
    return key;
}
