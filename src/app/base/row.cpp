/*
 * Looks values up by column name in two parallel lists, where one position serves both; the typed
 * readers check the stored type and do not convert text.
 */
#include "base/row.h"

// One result row, read by column name.

QVariant Row::value(const QString &column) const
{
    const auto index = m_columns.indexOf(column);
    return index < 0 ? QVariant() : m_values.at(index);
}

bool Row::isNull(const QString &column) const
{
    const QVariant v = value(column);
    return !v.isValid() || v.isNull();
}

QString Row::text(const QString &column) const
{
    const QVariant v = value(column);
    if (v.typeId() != QMetaType::QString)
        return QString();
    return v.toString();
}

qint64 Row::integer(const QString &column, qint64 fallback) const
{
    const QVariant v = value(column);
    // Text such as "12" gives the fallback, not 12.
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return v.toLongLong();
    return fallback;
}

void Row::set(const QString &column, const QVariant &value)
{
    const auto index = m_columns.indexOf(column);
    // Both lists must grow together, or later lookups read the wrong value.
    if (index < 0) {
        m_columns.append(column);
        m_values.append(value);
    } else {
        m_values[index] = value;
    }
}
