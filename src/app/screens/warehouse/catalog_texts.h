#pragma once

// Texts of the warehouse catalog pages: quantities, dates, kind labels, the
// vehicle state and the expiry alert of its insurance and inspection.

#include "data/sqlite.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QVariant>

#include <optional>

namespace catalogText {

// A quantity as the catalog shows it: rounded to two decimals, without
// trailing zeros (3, 2.5, 0.33; never -0).
// A missing value reads 0.
QString toolNumber(const QVariant &value);
// What an oversold item lacks, "SE DESPACHÓ MÁS DE LO REGISTRADO: FALTAN 5
// UNIDAD(ES).", when its available quantity is below zero; else empty.
QString oversoldText(const QVariant &available);
// DD/MM/YYYY of the day an ISO-8601 date or time writes (no time-zone
// conversion); "—" for a missing or empty value; any other text unchanged.
QString toolDate(const QVariant &value);
// The calendar day an ISO-8601 date or date-time text writes, if it is one.
std::optional<QDate> writtenDay(const QString &text);
// A typed quantity: blanks ignored, "," read as "."; nothing when the text is
// not a finite number (Qt would read "INF" and "NAN" as numbers).
std::optional<double> typedNumber(const QString &text);
// The number as the store keeps it: rounded to its four decimals, shortest,
// with one decimal at least for a whole number (12 -> "12.0", 2.125 ->
// "2.125", 0.99999999 -> "1.0"), so a field filled with it and confirmed
// unchanged gives back the stored number.
QString storedNumber(const QVariant &value);

// "MATERIAL", "EQUIPO", "HERRAMIENTA", "VEHÍCULO", or the kind as stored.
QString typeLabel(const QString &type);
// "VEHÍCULO", "EQUIPO", "HERRAMIENTA", and "INSUMO" for any other kind: the
// kind of an item in inventory and order lists.
QString inventoryKindLabel(const QString &type);
// The first text that holds more than blanks, else the fallback.
QString orDash(const QVariant &value, const QString &fallback = QStringLiteral("—"));

// "MANTENIMIENTO", "ASIGNADA", "LIBRE" or the Spanish status.
QString vehicleStatusLabel(const Row &row);

struct VehicleAlert
{
    QColor color;
    QString icon; // build, error, error_outline, warning or check_circle
    QString message;
};
// The alert of a vehicle row against the given local day.
VehicleAlert vehicleAlert(const Row &row, const QDate &today);

inline const QColor kMaintenanceColour{0x60, 0x7D, 0x8B};

} // namespace catalogText
