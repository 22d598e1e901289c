#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <utility>

// One result row: column names and values in result order. Values are exactly
// what SQLite holds: qint64, double, QString, QByteArray, or an invalid QVariant
// for NULL.
class Row
{
public:
    Row() = default;
    Row(QStringList columns, QVariantList values)
        : m_columns(std::move(columns))
        , m_values(std::move(values))
    {}

    const QStringList &columns() const { return m_columns; }
    const QVariantList &values() const { return m_values; }
    int size() const { return int(m_values.size()); }
    bool isEmpty() const { return m_values.isEmpty(); }
    bool contains(const QString &column) const { return m_columns.contains(column); }
    int indexOf(const QString &column) const { return int(m_columns.indexOf(column)); }

    // The value of a column; an invalid QVariant when the column is absent or NULL.
    QVariant value(const QString &column) const;
    QVariant operator[](const QString &column) const { return value(column); }
    bool isNull(const QString &column) const;

    // Text of a column, or a null QString when NULL, absent or not text.
    QString text(const QString &column) const;
    // Integer of a column, or the fallback when NULL, absent or not an integer.
    qint64 integer(const QString &column, qint64 fallback = 0) const;

    void set(const QString &column, const QVariant &value);

private:
    QStringList m_columns;
    QVariantList m_values;
};
