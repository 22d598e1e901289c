#pragma once

// Small helpers shared by the warehouse stores.

#include "data/sqlite.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cmath>

namespace warehouse_support {

// Quantities that differ by no more than this are the same quantity.
inline constexpr double kTolerance = 0.0000001;

// Quantities are kept to this many decimals. Every write rounds what it
// stores, and every figure computed from stored quantities is rounded again,
// so that 0.1 + 0.2 and 0.3 are the same stock.
inline constexpr int kQuantityDecimals = 4;

// The value rounded to `decimals` decimals, never -0; other values as they are.
inline double roundQuantity(double value, int decimals = kQuantityDecimals)
{
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    return rounded == 0 ? 0.0 : rounded;
}

// The SQL form of roundQuantity over an expression of the statement (adding
// 0.0 turns a rounded -0 into 0).
inline QString roundedSql(const QString &expression)
{
    return QStringLiteral("(ROUND(%1, %2) + 0.0)").arg(expression).arg(kQuantityDecimals);
}

// The quantity rounded to `decimals` decimals, the shortest text that reads
// back as it, with at least one digit after the point and no exponent between
// 1e-6 and 1e21: 5 -> "5.0", 2.5 -> "2.5", 1000000 -> "1000000.0",
// 0.1 + 0.2 -> "0.3".
inline QString decimalText(double value, int decimals = kQuantityDecimals)
{
    if (!std::isfinite(value))
        return QString::number(value);
    value = roundQuantity(value, decimals);
    const double magnitude = std::fabs(value);
    QString text = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)
                       ? QString::number(value, 'f', QLocale::FloatingPointShortest)
                       : QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// The quantity rounded to `decimals` decimals without trailing zeros nor a
// trailing point: 3 -> "3", 2.50 -> "2.5", 0.333 -> "0.33", -0.001 -> "0".
inline QString plainQuantity(double value, int decimals = 2)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    QString text = QString::number(roundQuantity(value, decimals), 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

// The quantity rounded to two decimals: a whole one without decimals, any
// other with two: 3 -> "3", 2.5 -> "2.50", 0.9999999999999999 -> "1",
// -0.001 -> "0".
inline QString quantityText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    const double shown = roundQuantity(value, 2);
    if (shown == std::floor(shown))
        return QString::number(shown, 'f', 0);
    return QString::number(shown, 'f', 2);
}

// A LIKE pattern that matches the text anywhere, literally: "%", "_" and the
// escape character itself are escaped with "\" (use with ESCAPE '\').
inline QString containsPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += ch;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The row without the named helper columns.
inline Row withoutColumns(const Row &row, const QStringList &dropped)
{
    QStringList columns;
    QVariantList values;
    for (int i = 0; i < row.size(); ++i) {
        if (dropped.contains(row.columns().at(i)))
            continue;
        columns.append(row.columns().at(i));
        values.append(row.values().at(i));
    }
    return Row(columns, values);
}

} // namespace warehouse_support
