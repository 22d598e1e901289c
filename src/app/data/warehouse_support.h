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

// The shortest text that reads back as the same number, with at least one digit
// after the point and no exponent between 1e-6 and 1e21: 5 -> "5.0",
// 2.5 -> "2.5", 1000000 -> "1000000.0".
inline QString decimalText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    const double magnitude = std::fabs(value);
    QString text = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)
                       ? QString::number(value, 'f', QLocale::FloatingPointShortest)
                       : QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// A whole quantity without decimals, any other with two: 3 -> "3", 2.5 -> "2.50".
inline QString quantityText(double value)
{
    if (std::isfinite(value) && value == std::floor(value))
        return QString::number(value, 'f', 0);
    return QString::number(value, 'f', 2);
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
