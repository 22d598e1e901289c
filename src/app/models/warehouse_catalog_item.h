#pragma once

#include <QString>

class Row;

// An item of a branch's warehouse catalog: a supply, tool, equipment or vehicle.
struct WarehouseCatalogItem
{
    QString id;
    QString type; // "SUPPLY", "TOOL", "EQUIPMENT" or "VEHICLE"
    QString name; // upper case
    QString code; // upper case; a vehicle's plate; null when none
    double quantity = 0;
    QString unit = QStringLiteral("UND");         // upper case
    QString status = QStringLiteral("AVAILABLE"); // upper case
    QString notes;                                // null when none

    // Raises TypeError when id, type, name or branch_id is missing or not text,
    // or when a column holds a value of the wrong type.
    static WarehouseCatalogItem fromRow(const Row &row);

    QString statusLabel() const;
    // A vehicle by its plate ("SIN PLACA" without one); anything else by its
    // name and, when it has one, " · " and its code.
    QString displayName() const;
};
