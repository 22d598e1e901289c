/*
 * Brings covered-task codes to one normal form, so that different spellings of a number compare
 * equal as plain text.
 */
#include "data/workforce/covered_task_codes.h"

namespace {

bool isAsciiDigits(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

QString normalizeCoveredTaskCode(const QString &code)
{
    const QString text = code.trimmed().toUpper();
    if (text.isEmpty())
        return QStringLiteral("");
    if (!isAsciiDigits(text))
        return text;
    qsizetype firstSignificant = 0;
    // "000" is all zeros, so nothing is left after the scan; the lone "0" put in its place is then
    // padded to "0000".
    while (firstSignificant < text.size() && text.at(firstSignificant) == QLatin1Char('0'))
        ++firstSignificant;
    QString digits = text.mid(firstSignificant);
    if (digits.isEmpty())
        digits = QStringLiteral("0");
    if (digits.size() < 4)
        digits = QString(4 - digits.size(), QLatin1Char('0')) + digits;
    return digits;
}

bool isCoveredTaskCodeNormal(const QString &code)
{
    return code.trimmed().toUpper() == normalizeCoveredTaskCode(code);
}
