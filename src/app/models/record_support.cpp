#include "models/record_support.h"

#include "data/errors.h"

QString requiredText(const Row &row, const QString &column)
{
    const QVariant v = row.value(column);
    if (v.typeId() != QMetaType::QString)
        throw TypeError(QStringLiteral("La columna '%1' falta o no es texto.").arg(column));
    return v.toString();
}

QString upperText(const Row &row, const QString &column)
{
    const QString s = row.text(column);
    return s.isNull() ? QString() : s.toUpper();
}

QString textOr(const Row &row, const QString &column, const QString &fallback)
{
    const QString s = row.text(column);
    return s.isNull() ? fallback : s;
}

qint64 intOr(const Row &row, const QString &column, qint64 fallback)
{
    const QVariant v = row.value(column);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return v.toLongLong();
    case QMetaType::Double:
        return qint64(v.toDouble());
    default:
        return fallback;
    }
}

double realOr(const Row &row, const QString &column, double fallback)
{
    const QVariant v = row.value(column);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toDouble();
    default:
        return fallback;
    }
}

bool flagOr(const Row &row, const QString &column, bool fallback)
{
    const QVariant v = row.value(column);
    if (!v.isValid() || v.isNull())
        return fallback;
    return intOr(row, column, 0) == 1;
}
