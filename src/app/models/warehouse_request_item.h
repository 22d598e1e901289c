#pragma once

#include <QString>

class Row;

// One line of a warehouse request, with the catalog code of its item.
struct WarehouseRequestItem
{
    QString id;
    QString itemType; // SUPPLY, TOOL, EQUIPMENT or VEHICLE
    QString itemName; // upper case
    double quantity = 0;
    double dispatchedQuantity = 0;
    double returnedQuantity = 0;
    QString notes;         // null when none
    QString catalogItemId; // null when none
    QString unit;          // "UND" when none; stored case kept
    QString catalogCode;   // null when none

    // Raises TypeError when a required column is missing or a column holds a
    // value of the wrong type.
    static WarehouseRequestItem fromRow(const Row &row);
};
