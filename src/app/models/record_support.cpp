/*
 * Reads typed values out of a Row in two manners. The lenient readers, such as textOr and intOr,
 * answer a wrong type with a fallback, while the strict ones accept absence at most and raise
 * TypeError for a wrong type. The required variants raise for absence too.
 */
#include "models/record_support.h"

#include "base/errors.h"

QString requiredText(const Row &row, const QString &column)
{
    const QVariant v = row.value(column);
    // An absent column gives an invalid variant, whose type is not QString, so one test covers
    // both failures.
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
    // The stored type decides, not the content: the text "5" yields the fallback.
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return v.toLongLong();
    case QMetaType::Double:
        // The cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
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
    // The fallback no longer applies here: a present text reads as false even when the fallback is
    // true.
    return intOr(row, column, 0) == 1;
}

namespace {

bool isMissing(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

bool isInteger(const QVariant &v)
{
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
}

bool isNumber(const QVariant &v)
{
    return isInteger(v) || v.typeId() == QMetaType::Double;
}

// Being noreturn lets numberAsInt end with this call and no return value.
[[noreturn]] void raiseNotNumber(const QString &column)
{
    throw TypeError(QStringLiteral("La columna '%1' falta o no es un número.").arg(column));
}

} // namespace

QString nullableText(const Row &row, const QString &column)
{
    const QVariant v = row.value(column);
    // Must precede the type test, which would otherwise raise for an absent column.
    if (isMissing(v))
        return QString();
    if (v.typeId() != QMetaType::QString)
        throw TypeError(QStringLiteral("La columna '%1' no es texto.").arg(column));
    return v.toString();
}

QString nullableUpperText(const Row &row, const QString &column)
{
    const QString s = nullableText(row, column);
    return s.isNull() ? QString() : s.toUpper();
}

qint64 numberAsInt(const Row &row, const QString &column, qint64 fallback)
{
    const QVariant v = row.value(column);
    if (isMissing(v))
        return fallback;
    if (isInteger(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::Double)
        return qint64(v.toDouble());
    raiseNotNumber(column);
}

qint64 requiredNumberAsInt(const Row &row, const QString &column)
{
    // Checked before delegating, so that an absent column raises instead of turning into
    // numberAsInt's fallback of 0.
    if (!isNumber(row.value(column)))
        raiseNotNumber(column);
    return numberAsInt(row, column, 0);
}

qint64 wholeNumberOr(const Row &row, const QString &column, qint64 fallback)
{
    const QVariant v = row.value(column);
    if (isMissing(v))
        return fallback;
    // Stricter than numberAsInt: a stored 3.0 raises here, where that one gives 3.
    if (!isInteger(v))
        throw TypeError(QStringLiteral("La columna '%1' no es un número entero.").arg(column));
    return v.toLongLong();
}

double numberAsReal(const Row &row, const QString &column, double fallback)
{
    const QVariant v = row.value(column);
    if (isMissing(v))
        return fallback;
    if (!isNumber(v))
        raiseNotNumber(column);
    return v.toDouble();
}

double requiredNumberAsReal(const Row &row, const QString &column)
{
    if (!isNumber(row.value(column)))
        raiseNotNumber(column);
    return row.value(column).toDouble();
}
