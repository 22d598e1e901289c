#pragma once

#include "data/sqlite.h"

#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

using Column = std::pair<QString, QVariant>;

// A result row from column/value pairs; QVariant() stands for NULL.
inline Row makeRow(std::initializer_list<Column> columns)
{
    Row row;
    for (const auto &[name, value] : columns)
        row.set(name, value);
    return row;
}

// A copy of the row with one column replaced (or added).
inline Row withColumn(Row row, const QString &name, const QVariant &value)
{
    row.set(name, value);
    return row;
}

// A copy of the row without one column.
inline Row withoutColumn(const Row &row, const QString &name)
{
    Row copy;
    for (int i = 0; i < row.size(); ++i) {
        if (row.columns().at(i) != name)
            copy.set(row.columns().at(i), row.values().at(i));
    }
    return copy;
}

inline QVariant integer(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}
