/*
 * Builds a catalog item from a database row and gives it the Spanish texts shown to users. fromRow
 * settles case and defaults once, so statusLabel and displayName can compare and print the members
 * directly. The type is kept exactly as stored, which matters because displayName compares it
 * case-sensitively.
 */
#include "models/warehouse_catalog_item.h"

#include "base/row.h"
#include "models/record_support.h"

WarehouseCatalogItem WarehouseCatalogItem::fromRow(const Row &row)
{
    WarehouseCatalogItem item;
    item.id = requiredText(row, QStringLiteral("id"));
    // Called only for its check: a row without a branch is refused, although the item does not
    // keep the branch.
    requiredText(row, QStringLiteral("branch_id"));
    item.type = requiredText(row, QStringLiteral("type"));
    item.name = requiredText(row, QStringLiteral("name")).toUpper();
    item.code = nullableUpperText(row, QStringLiteral("code"));
    item.quantity = numberAsReal(row, QStringLiteral("quantity"), 0);
    const QString unit = nullableUpperText(row, QStringLiteral("unit"));
    item.unit = unit.isNull() ? QStringLiteral("UND") : unit;
    const QString status = nullableUpperText(row, QStringLiteral("status"));
    item.status = status.isNull() ? QStringLiteral("AVAILABLE") : status;
    item.notes = nullableText(row, QStringLiteral("notes"));
    return item;
}

QString WarehouseCatalogItem::statusLabel() const
{
    if (status == QLatin1String("AVAILABLE"))
        return QStringLiteral("DISPONIBLE");
    if (status == QLatin1String("UNAVAILABLE"))
        return QStringLiteral("NO DISPONIBLE");
    if (status == QLatin1String("REPAIR"))
        return QStringLiteral("EN REPARACIÓN");
    if (status == QLatin1String("OUT_OF_SERVICE"))
        return QStringLiteral("FUERA DE SERVICIO");
    if (status == QLatin1String("RETURNED"))
        return QStringLiteral("DEVUELTO");
    // A status with no label of its own is shown as it is, with "IN_TRANSIT" becoming "IN
    // TRANSIT". The replacement works on a copy because replace changes its string in place.
    return QString(status).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString WarehouseCatalogItem::displayName() const
{
    // A code made only of blanks counts as no code.
    const bool hasCode = !code.isNull() && !code.trimmed().isEmpty();
    if (type == QLatin1String("VEHICLE"))
        return hasCode ? code.trimmed() : QStringLiteral("SIN PLACA");
    return hasCode ? name + QStringLiteral(" · ") + code : name;
}
