/*
 * Turns values of warehouse rows into the Spanish texts, dates and colours that the catalog pages
 * show. Stored numbers pass through one helper that reads unusable values as zero. Dates pass
 * through writtenDay, which both toolDate and vehicleAlert rely on, so a change to the accepted
 * date form reaches them together. The functions keep no state, and vehicleAlert takes the current
 * day as an argument instead of asking the clock.
 */
#include "screens/warehouse/catalog_texts.h"
#include "models/display_format.h"

#include "data/warehouse/warehouse_support.h"
#include "models/display_labels.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace catalogText {

namespace {

// Null, text that is not a number, infinity and NaN all come back as 0, so callers can round and
// print the result without testing it.
double numberOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0;
}

} // namespace

QString toolNumber(const QVariant &value)
{
    return display_format::quantityText(numberOf(value));
}

// The quantity is rounded before the test, so a tiny negative remainder that rounds to zero gives
// no message. An available quantity of -5 makes missing 5.
QString oversoldText(const QVariant &available)
{
    const double missing = -warehouse_support::roundQuantity(numberOf(available));
    if (!(missing > 0))
        return QString();
    return QStringLiteral("SE DESPACHÓ MÁS DE LO REGISTRADO: FALTAN %1 UNIDAD(ES).")
        .arg(display_format::quantityText(missing));
}

std::optional<QDate> writtenDay(const QString &text)
{
    // Only the first three groups are read. A time and offset must be well formed but do not move
    // the day: 2024-05-01T23:30-05:00 stays 1 May.
    static const QRegularExpression iso(
        QStringLiteral("^\\s*([+-]?\\d{4,6})-(\\d{2})-(\\d{2})"
                       "([T ]\\d{2}(:\\d{2}(:\\d{2}([.,]\\d+)?)?)?(Z|[+-]\\d{2}(:?\\d{2})?)?)?\\s*$"));
    const QRegularExpressionMatch match = iso.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern lets 2024-02-30 through; it is refused here because no such day exists.
    if (!day.isValid())
        return std::nullopt;
    return day;
}

QString toolDate(const QVariant &value)
{
    const QString text = value.isNull() ? QString() : value.toString();
    if (text.isEmpty())
        return QStringLiteral("—");
    const std::optional<QDate> day = writtenDay(text);
    if (!day)
        return text;
    return QStringLiteral("%1/%2/%3")
        .arg(day->day(), 2, 10, QLatin1Char('0'))
        .arg(day->month(), 2, 10, QLatin1Char('0'))
        .arg(day->year());
}

std::optional<double> typedNumber(const QString &text)
{
    // The comma becomes a point before the test, so "12,5" gives 12.5, while "1,234.5" turns into
    // "1.234.5" and is refused.
    QString cleaned = text.trimmed();
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    static const QRegularExpression plain(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!plain.match(cleaned).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = cleaned.toDouble(&ok);
    // "1e999" fits the pattern but has no finite double, so it counts as no number.
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

QString storedNumber(const QVariant &value)
{
    return display_format::quantityText(numberOf(value));
}

QString typeLabel(const QString &type)
{
    if (type == QLatin1String("SUPPLY"))
        return QStringLiteral("MATERIAL");
    if (type == QLatin1String("EQUIPMENT"))
        return QStringLiteral("EQUIPO");
    if (type == QLatin1String("TOOL"))
        return QStringLiteral("HERRAMIENTA");
    if (type == QLatin1String("VEHICLE"))
        return QStringLiteral("VEHÍCULO");
    return type;
}

QString inventoryKindLabel(const QString &type)
{
    if (type == QLatin1String("VEHICLE"))
        return QStringLiteral("VEHÍCULO");
    if (type == QLatin1String("EQUIPMENT"))
        return QStringLiteral("EQUIPO");
    if (type == QLatin1String("TOOL"))
        return QStringLiteral("HERRAMIENTA");
    // SUPPLY ends here and reads INSUMO, while typeLabel calls the same kind MATERIAL.
    return QStringLiteral("INSUMO");
}

QString orDash(const QVariant &value, const QString &fallback)
{
    const QString text = value.isNull() ? QString() : value.toString();
    // Trimming only decides the choice; the returned text keeps its own blanks.
    return text.trimmed().isEmpty() ? fallback : text;
}

QString vehicleStatusLabel(const Row &row)
{
    const QString status = row.text(QStringLiteral("status"));
    // The order sets the priority: repair hides an assignment, and an assigned crew hides
    // AVAILABLE.
    if (status == QLatin1String("REPAIR"))
        return QStringLiteral("MANTENIMIENTO");
    if (!row.text(QStringLiteral("assigned_crew_id")).trimmed().isEmpty())
        return QStringLiteral("ASIGNADA");
    if (status == QLatin1String("AVAILABLE"))
        return QStringLiteral("LIBRE");
    return spanishStatus(row.value(QStringLiteral("status")));
}

VehicleAlert vehicleAlert(const Row &row, const QDate &today)
{
    if (row.text(QStringLiteral("status")) == QLatin1String("REPAIR"))
        return {kMaintenanceColour, QStringLiteral("build"),
                QStringLiteral("VEHÍCULO EN MANTENIMIENTO")};
    struct Dated
    {
        QString label;
        QDate day;
    };
    QList<Dated> dates;
    const std::pair<const char *, const char *> sources[] = {
        {"SOAT", "soat_expiry_date"}, {"TECNOMECÁNICA", "technical_inspection_expiry_date"}};
    for (const auto &[label, column] : sources) {
        if (const std::optional<QDate> day = writtenDay(row.text(QString::fromLatin1(column))))
            dates.append({QString::fromUtf8(label), *day});
    }
    const QColor red(0xD9, 0x30, 0x25);
    if (dates.isEmpty())
        return {red, QStringLiteral("error_outline"),
                QStringLiteral("FALTAN FECHAS DE SOAT O TECNOMECÁNICA")};
    QStringList expired;
    QStringList near;
    for (const Dated &date : dates) {
        // Day 0 is still valid and counts as near. With today 1 March, 31 March is 30 days away
        // and warns; 1 April is 31 days away and does not.
        const qint64 days = today.daysTo(date.day);
        if (days < 0)
            expired.append(date.label);
        else if (days < 31)
            near.append(
                date.label + QStringLiteral(": ") +
                display_format::countText(days, QStringLiteral("DÍA"), QStringLiteral("DÍAS")));
    }
    // An expired document wins: the near ones are then left out of the message.
    if (!expired.isEmpty())
        return {red, QStringLiteral("error"),
                expired.join(QStringLiteral(" Y ")) + QStringLiteral(" VENCIDO")};
    if (!near.isEmpty())
        return {QColor(0xE0, 0x9B, 0x00), QStringLiteral("warning"),
                QStringLiteral("PRÓXIMO A VENCER · ") + near.join(QStringLiteral(" · "))};
    return {QColor(0x15, 0x99, 0x57), QStringLiteral("check_circle"),
            QStringLiteral("SOAT Y TECNOMECÁNICA VIGENTES")};
}

} // namespace catalogText
