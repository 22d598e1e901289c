/*
 * Builds one request line from a database row, with its requested, dispatched and returned
 * quantities side by side. The unit keeps its stored case, so "kg" stays "kg" here while a catalog
 * item shows "KG".
 */
#include "models/warehouse_request_item.h"

#include "base/row.h"
#include "models/record_support.h"

WarehouseRequestItem WarehouseRequestItem::fromRow(const Row &row)
{
    WarehouseRequestItem item;
    item.id = requiredText(row, QStringLiteral("id"));
    item.itemType = requiredText(row, QStringLiteral("item_type"));
    item.itemName = requiredText(row, QStringLiteral("item_name")).toUpper();
    // The requested quantity has no default and must be present, while the dispatched and returned
    // ones fall back to 0.
    item.quantity = requiredNumberAsReal(row, QStringLiteral("quantity"));
    item.dispatchedQuantity = numberAsReal(row, QStringLiteral("dispatched_quantity"), 0);
    item.returnedQuantity = numberAsReal(row, QStringLiteral("returned_quantity"), 0);
    item.notes = nullableText(row, QStringLiteral("notes"));
    item.catalogItemId = nullableText(row, QStringLiteral("catalog_item_id"));
    item.unit = nullableText(row, QStringLiteral("unit"));
    if (item.unit.isNull())
        item.unit = QStringLiteral("UND");
    item.catalogCode = nullableText(row, QStringLiteral("catalog_code"));
    return item;
}
