/*
 * Keeps the items of a branch's warehouse: creates, edits and soft-deletes them, moves their
 * stock, gives them internal codes, sends them to maintenance and lists them by kind. A write
 * reads the live row, checks the user's right on its branch and type, then changes the row and
 * leaves its audit and queue entries inside one transaction, which joins the caller's when one is
 * open. Quantities change through moveStock once an item exists, so the stock entries follow the
 * stored total. What is out of the warehouse is not stored on the item: the listings and stock
 * checks work it out from the lines of the warehouse requests.
 */
#include "data/warehouse/warehouse_catalog_store.h"
#include "models/display_format.h"

#include "data/auth_store.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/row_limits.h"
#include "data/store_support.h"
#include "data/warehouse/warehouse_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <stdexcept>

WarehouseCatalogStore LocalDatabase::warehouseCatalog()
{
    return WarehouseCatalogStore(*this);
}

namespace {

// Texts carried by the exceptions below. Input that fails a check is thrown as
// std::invalid_argument and a refused operation as RuleError, while the texts for a missing row
// are handed to requireRow.
const QString kNotAllowed = QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE INVENTARIO.");
const QString kNameRequired = QStringLiteral("EL NOMBRE ES OBLIGATORIO.");
const QString kBadQuantity = QStringLiteral("LA CANTIDAD DEBE SER UN NÚMERO NO NEGATIVO.");
const QString kItemMissing = QStringLiteral("EL ARTÍCULO NO EXISTE.");
const QString kCheckFields = QStringLiteral("REVISA NOMBRE, CANTIDAD Y UNIDAD.");
const QString kBelowCommitted =
    QStringLiteral("LA CANTIDAD TOTAL NO PUEDE SER MENOR QUE LO DESPACHADO SIN DEVOLVER.");
const QString kNoAutomaticCode =
    QStringLiteral("ESTE TIPO DE INVENTARIO NO USA CÓDIGO INTERNO AUTOMÁTICO.");
const QString kNoFreeCode = QStringLiteral("NO FUE POSIBLE GENERAR UN CÓDIGO INTERNO DISPONIBLE.");
const QString kReceiptQuantity = QStringLiteral("La cantidad recibida debe ser mayor que cero.");
const QString kReceiptItemMissing = QStringLiteral("El material no existe.");
const QString kRemovalQuantity = QStringLiteral("INDICA UNA CANTIDAD MAYOR QUE CERO.");
const QString kRemovalItemMissing = QStringLiteral("LA HERRAMIENTA NO EXISTE.");
const QString kVehicleMissing = QStringLiteral("EL VEHÍCULO NO EXISTE.");
const QString kVehicleNotInRepair = QStringLiteral("EL VEHÍCULO NO ESTÁ EN MANTENIMIENTO.");
const QString kEquipmentMissing = QStringLiteral("EL EQUIPO NO EXISTE.");
const QString kEquipmentNotInRepair = QStringLiteral("EL EQUIPO NO ESTÁ EN MANTENIMIENTO.");

// Fixed notes of the stock entries written by removeWarehouseStock and by a changed total in
// updateWarehouseCatalogItem, so these can be told from receipts, which carry the note the user
// typed.
const QString kRemovalNote = QStringLiteral("RETIRO DE INVENTARIO");
const QString kChangeNote = QStringLiteral("AJUSTE DE LA CANTIDAD TOTAL");

// Two entity names for the same table. Creating an item and its basic update are recorded under
// the first; the detail update, deletion, stock movements and maintenance use the second. A reader
// of the audit or the queue has to look for both.
const QString kCatalogEntity = QStringLiteral("WAREHOUSE_CATALOG_ITEM");
const QString kItemEntity = QStringLiteral("WAREHOUSE_ITEM");

// Photo lists are cut with mid(0, kMaxPhotos): of 12 paths the first 10 are stored and the other
// two are dropped without an error.
constexpr int kMaxPhotos = 10;

using warehouse_support::containsPattern;
using warehouse_support::kTolerance;
using warehouse_support::roundedSql;
using warehouse_support::roundQuantity;

// Quantity of an item out of the warehouse: dispatched minus returned over the
// lines that name it, of the branch's requests that are not deleted. The
// committed figure counts lines marked deleted too; the field figure does not.
// Only lines with something out add anything, and those are walked by item in
// their own index, each one's request looked up by id in an index holding what
// is tested of it (CROSS JOIN keeps that order: the other way round reads every
// request of the branch for each item).
const QString kCommittedSql = QStringLiteral(
    "COALESCE((SELECT SUM(COALESCE(l.dispatched_quantity, 0) - COALESCE(l.returned_quantity, 0)) "
    "FROM warehouse_request_items l CROSS JOIN warehouse_requests r ON r.id = l.request_id "
    "WHERE l.catalog_item_id = c.id AND l.dispatched_quantity <> l.returned_quantity "
    "AND r.deleted_at IS NULL AND r.branch_id = c.branch_id), 0)");
// Both fragments read c.id and c.branch_id, so the statement they are placed in must give
// warehouse_catalog_items the alias c. A line with 5 dispatched and 2 returned adds 3, and an item
// with no such line gives 0 rather than NULL because of the outer COALESCE.
const QString kFieldSql = QStringLiteral(
    "COALESCE((SELECT SUM(COALESCE(l.dispatched_quantity, 0) - COALESCE(l.returned_quantity, 0)) "
    "FROM warehouse_request_items l CROSS JOIN warehouse_requests r ON r.id = l.request_id "
    "WHERE l.catalog_item_id = c.id AND l.dispatched_quantity <> l.returned_quantity "
    "AND l.deleted_at IS NULL AND r.deleted_at IS NULL AND r.branch_id = c.branch_id), 0)");

// Whether the request line under `alias` is still out in the field.
QString outstanding(const QString &alias)
{
    // The small threshold absorbs floating-point residue: 0.1 + 0.2 dispatched against 0.3
    // returned leaves about 0.00000000000000006, which must not show as a line still out. The
    // alias goes into the SQL text, so it has to be a fixed name from the code.
    return QStringLiteral("COALESCE(%1.dispatched_quantity, 0) - "
                          "COALESCE(%1.returned_quantity, 0) > 0.0000001")
        .arg(alias);
}

// The live item with what is out of the warehouse, read inside the caller's
// write transaction so that no other writer moves it before the write.
Row liveItemWithCommitted(Connection &c, const QString &itemId, const QString &missingMessage)
{
    // The committed figure is rounded in SQL so it can be compared with rounded quantities. The
    // message is a parameter because editing and removing stock word the missing item differently.
    return store_support::requireRow(
        c,
        QStringLiteral("SELECT c.branch_id, c.type, c.name, c.quantity, %1 AS committed "
                       "FROM warehouse_catalog_items c WHERE c.id = ? AND c.deleted_at IS NULL")
            .arg(roundedSql(kCommittedSql)),
        {itemId}, missingMessage);
}

// Changes the item's quantity by `change` in one statement and keeps the change
// as a stock entry: the entries are what the sync merge adds to the copy that
// wins when both nodes moved the stock of the same item.
void moveStock(LocalDatabase &db, const QString &itemId, double change, const QString &stamp,
               const QVariant &invoicePhotoPath, const QVariant &notes)
{
    // Opens no transaction of its own: the caller must hold one, or the new quantity could be kept
    // without its stock entry. The caller also does the checks of sign, limits and rights
    // beforehand.
    Connection &c = db.db();
    // The sum is made by the database on the stored value, not from a number read earlier, so a
    // movement already written is kept. The change is bound first because its placeholder stands
    // in the SET expression, ahead of the others.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET quantity = %1, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?")
                  .arg(roundedSql(QStringLiteral("quantity + ?"))),
              {change, stamp, db.actorId(), itemId});
    // The change keeps its sign: a receipt of 5 is stored as 5 and a removal of 5 as -5. The
    // quantity an item is created with gets no entry, so the entries alone do not add up to the
    // stored total.
    c.execute(QStringLiteral("INSERT INTO warehouse_stock_entries (id, catalog_item_id, quantity, "
                             "invoice_photo_path, notes, created_at, created_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)"),
              {LocalDatabase::newId(), itemId, change, invoicePhotoPath, notes, stamp,
               db.actorId()});
}

// Inventory rows with their committed quantity as a number and what is left
// in the warehouse.
QList<Row> withAvailableQuantity(QList<Row> rows)
{
    for (Row &row : rows) {
        const double registered = row.value(QStringLiteral("registered_quantity")).toDouble();
        // The inventory queries insert kCommittedSql without roundedSql, so the rounding happens
        // here, before the figure is both shown and subtracted.
        const double committed =
            roundQuantity(row.value(QStringLiteral("committed_quantity")).toDouble());
        row.set(QStringLiteral("committed_quantity"), committed);
        // Not clamped at zero: 10 registered with 3.5 committed gives 6.5, but 4 registered with 6
        // committed gives -2, which shows an item with more out than it has registered.
        row.set(QStringLiteral("available_quantity"), roundQuantity(registered - committed));
    }
    return rows;
}

// Pads the number to at least four digits and never cuts it: prefix H with 7 gives H-0007, and
// with 12345 gives H-12345. The pattern in generateWarehouseInternalCode accepts four or more
// digits to match this.
QString formatCode(const QString &prefix, qint64 number)
{
    return QStringLiteral("%1-%2").arg(prefix).arg(number, 4, 10, QLatin1Char('0'));
}

// An empty list becomes the text [] and not NULL, so a column written through here holds a valid
// JSON array.
QString jsonList(const QStringList &values)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// Drops the entries that are empty once normalized and keeps the order and any duplicates of the
// rest, so the stored checklist has no blank labels.
QStringList checklistTexts(const QStringList &values)
{
    QStringList texts;
    for (const QString &value : values) {
        const QString text = LocalDatabase::upper(value);
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

// The new value of a detail column that the update keeps when given blank.
QVariant keptWhenBlank(const QString &given, const QVariant &stored)
{
    // A blank text is recognised by being null after nullIfBlank. The stored value is then handed
    // back as the same QVariant, so a NULL column stays NULL. A path kept this way can be replaced
    // but not cleared by sending a blank.
    const QString value = LocalDatabase::nullIfBlank(given);
    return value.isNull() ? stored : QVariant(value);
}

// The row's stored code or, when it has none, its name, as audit texts name an item.
QString codeOrName(const Row &row)
{
    const QString code = row.text(QStringLiteral("code"));
    return code.isNull() ? row.text(QStringLiteral("name")) : code;
}

} // namespace

// --- Rights -----------------------------------------------------------------------

bool WarehouseCatalogStore::canManageWarehouseCatalog(const QString &branchId,
                                                      const QString &action, const QString &type)
{
    // Loads the user's permissions on each call. A caller that tests several actions or types of
    // one branch can take warehouseCatalogRights once and ask allows repeatedly.
    return warehouseCatalogRights(branchId).allows(action, type);
}

// Splits the decision in two: this part reads the session and the permissions once, and
// CatalogRights::allows then answers from that copy without touching the database. The copy does
// not follow later changes of user or permissions, so it should be short-lived.
WarehouseCatalogStore::CatalogRights
WarehouseCatalogStore::warehouseCatalogRights(const QString &branchId)
{
    m_db.db();
    CatalogRights rights;
    const std::optional<AppUser> &user = m_db.currentUser();
    // With nobody signed in, or with a section administrator, the rights go back without being
    // marked eligible, and allows then refuses whatever permissions the user may hold.
    if (!user || user->isSectionAdmin())
        return rights;
    // The empty branch is tested on its own because a user with no branch would otherwise equal an
    // empty branchId and pass.
    if (user->branchId.isEmpty() || user->branchId != branchId)
        return rights;
    rights.eligible = true;
    // Read last, so the permission lookup is spared for users already ruled out by their role or
    // branch.
    rights.permissionIds = m_db.auth().getEffectivePermissionIds(user->id);
    return rights;
}

bool WarehouseCatalogStore::CatalogRights::allows(const QString &action, const QString &type) const
{
    if (!eligible)
        return false;
    // The general inventory permission covers items of any type: ALMACEN.INVENTARIO.EDIT is enough
    // to edit a tool, a supply or a vehicle.
    if (permissionIds.contains(QStringLiteral("ALMACEN.INVENTARIO.") + action))
        return true;
    QStringList modules;
    // A null type asks about the catalog as a whole, and a right on any one of the three modules
    // is then enough. The comparisons are exact, so types must come in capitals to reach their own
    // module.
    if (type.isNull())
        modules = {QStringLiteral("CONSUMIBLES"), QStringLiteral("EQUIPOS"),
                   QStringLiteral("HERRAMIENTAS")};
    else if (type == QLatin1String("EQUIPMENT"))
        modules = {QStringLiteral("EQUIPOS")};
    else if (type == QLatin1String("TOOL"))
        modules = {QStringLiteral("HERRAMIENTAS")};
    else if (type == QLatin1String("SUPPLY"))
        modules = {QStringLiteral("CONSUMIBLES")};
    else
        modules = {QStringLiteral("INVENTARIO")};
    // For the action EDIT on a TOOL this looks for ALMACEN.HERRAMIENTAS.EDIT. A type without a
    // module of its own, such as VEHICLE, falls back to INVENTARIO, which was already tested
    // above, so vehicles depend on the general permission.
    for (const QString &module : modules)
        if (permissionIds.contains(QStringLiteral("ALMACEN.%1.%2").arg(module, action)))
            return true;
    return false;
}

// A guard that throws instead of answering. The methods here call it ahead of their first write,
// so a refusal leaves the database as it was.
void WarehouseCatalogStore::requireWarehouseCatalog(const QString &branchId,
                                                    const QString &action, const QString &type)
{
    if (!canManageWarehouseCatalog(branchId, action, type))
        throw RuleError(kNotAllowed);
}

// --- Catalog ----------------------------------------------------------------------

QList<WarehouseCatalogItem> WarehouseCatalogStore::getWarehouseCatalogItems(
    const QString &branchId, bool onlyAvailable, const QString &type)
{
    // Reads just the basic columns that make up the record; the detail columns come from
    // getDetailedWarehouseItems.
    QString sql = QStringLiteral(
        "SELECT id, branch_id, type, name, code, quantity, unit, status, notes "
        "FROM warehouse_catalog_items WHERE branch_id = ? AND deleted_at IS NULL");
    QVariantList args{branchId};
    const QString kind = LocalDatabase::upper(type);
    // A blank type, null or empty, means all kinds here. The condition and its argument are added
    // together because plain placeholders are filled by position.
    if (!kind.isEmpty()) {
        sql += QStringLiteral(" AND type = ?");
        args.append(kind);
    }
    // Looks at the status alone and not at the stock: an AVAILABLE item with quantity 0 is still
    // listed, while one in REPAIR is left out.
    if (onlyAvailable)
        sql += QStringLiteral(" AND status = 'AVAILABLE'");
    // Puts vehicles first, then equipment, then tools, with supplies and any other type last, and
    // sorts by name within each group.
    sql += QStringLiteral(" ORDER BY CASE type WHEN 'VEHICLE' THEN 0 WHEN 'EQUIPMENT' THEN 1 "
                          "WHEN 'TOOL' THEN 2 ELSE 3 END, name COLLATE NOCASE");
    return store_support::recordsFromRows<WarehouseCatalogItem>(m_db.db().query(sql, args));
}

QList<Row> WarehouseCatalogStore::getDetailedWarehouseItems(const QString &branchId,
                                                            const QString &query,
                                                            const QString &type)
{
    // Returns whole rows, so the columns added to the table later reach the callers without a
    // change here.
    QString sql = QStringLiteral(
        "SELECT * FROM warehouse_catalog_items WHERE branch_id = ? AND deleted_at IS NULL");
    QVariantList args{branchId};
    // Here a null type turns the filter off. An empty text that is not null is compared as it
    // stands, unlike in getWarehouseCatalogItems, where any blank means all kinds.
    if (!type.isNull()) {
        sql += QStringLiteral(" AND type = ?");
        args.append(type.toUpper());
    }
    const QString q = query.trimmed().toUpper();
    if (!q.isEmpty()) {
        // One numbered placeholder serves both columns, so the pattern is bound once.
        sql += QStringLiteral(" AND (upper(name) LIKE ?2 ESCAPE '\\' OR "
                              "upper(COALESCE(code, '')) LIKE ?2 ESCAPE '\\')");
        // The number depends on how many arguments came before. With just the branch bound the
        // pattern is ?2 and nothing changes; with a type as well, two are bound and it becomes ?3.
        // This must run before the pattern is appended, since it counts on the size at that
        // moment.
        sql.replace(QStringLiteral("?2"), QStringLiteral("?%1").arg(args.size() + 1));
        args.append(containsPattern(q));
    }
    sql += QStringLiteral(" ORDER BY name COLLATE NOCASE");
    return m_db.db().query(sql, args);
}

QString WarehouseCatalogStore::createWarehouseCatalogItem(const QString &branchId,
                                                          const QString &code, const QString &name,
                                                          const QString &notes,
                                                          const QString &status, double quantity,
                                                          const QString &type, const QString &unit)
{
    Connection &c = m_db.db();
    // The right is checked before the input, so a user without it gets the permission error
    // whatever the fields hold.
    requireWarehouseCatalog(branchId, QStringLiteral("CREATE"), type);
    const QString itemName = LocalDatabase::upper(name);
    if (itemName.isEmpty())
        throw std::invalid_argument(kNameRequired.toStdString());
    // The finite test is needed beside the sign test: NaN < 0 is false, so NaN would get through
    // the second one alone.
    if (!std::isfinite(quantity) || quantity < 0)
        throw std::invalid_argument(kBadQuantity.toStdString());
    if (!row_limits::quantityAllowed(quantity))
        throw std::invalid_argument(row_limits::quantityTooLarge().toStdString());

    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    const QString kind = LocalDatabase::upper(type);
    // The flag is false when a caller such as createDetailedWarehouseItem already holds a
    // transaction, because SQLite does not nest BEGIN. The insert then belongs to the outer
    // transaction and lasts only if that one commits.
    Transaction tx(c, !c.inTransaction());
    // The opening quantity is written straight into the row. The status is bound as given, while
    // type, name, code and unit are normalized; the listings and the maintenance methods compare
    // it with AVAILABLE and REPAIR exactly, so the caller must pass that spelling.
    c.execute(
        QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                       "quantity, unit, status, notes, created_at, created_by, updated_at, "
                       "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, branchId, kind, itemName, LocalDatabase::upperOrNull(code), roundQuantity(quantity),
         LocalDatabase::upper(unit), status, LocalDatabase::nullIfBlank(notes), stamp,
         m_db.actorId(), stamp, m_db.actorId()});
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("REGISTRÓ %1: %2 EN ALMACÉN.").arg(kind, itemName),
                                id, kCatalogEntity);
    // The commit comes after the change is recorded, so an item cannot exist without its record,
    // nor the record without the item.
    tx.commit();
    return id;
}

// Edits the basic columns and turns a changed total into a stock movement. The code comes before
// the id in the parameters; both are QString, so a swapped pair compiles and would look up the
// wrong item.
void WarehouseCatalogStore::updateWarehouseCatalogItem(const QString &code, const QString &id,
                                                       const QString &name, const QString &notes,
                                                       const QString &status, double quantity,
                                                       const QString &type, const QString &unit,
                                                       std::optional<double> shownQuantity)
{
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    // Read after the transaction begins, because the change and the check against what is out are
    // both worked out from this row.
    const Row stored = liveItemWithCommitted(c, id, kItemMissing);
    const QString branch = stored.text(QStringLiteral("branch_id"));
    // Both the stored type and the new one are checked: turning a tool into equipment takes the
    // right to edit each. With a single check a user could move an item into a module, or out of
    // one, that they cannot edit.
    requireWarehouseCatalog(branch, QStringLiteral("EDIT"), stored.text(QStringLiteral("type")));
    requireWarehouseCatalog(branch, QStringLiteral("EDIT"), type);
    const QString itemName = LocalDatabase::upper(name);
    const QString itemUnit = LocalDatabase::upper(unit);
    // The unit is required here, although createWarehouseCatalogItem accepts an empty one, so an
    // item created without a unit needs one at its first edit. The shown total must be finite too,
    // as it enters the subtraction below.
    if (itemName.isEmpty() || itemUnit.isEmpty() || !std::isfinite(quantity) || quantity < 0 ||
        (shownQuantity && !std::isfinite(*shownQuantity)))
        throw std::invalid_argument(kCheckFields.toStdString());
    if (!row_limits::quantityAllowed(quantity))
        throw std::invalid_argument(row_limits::quantityTooLarge().toStdString());
    // What the user changed: the typed total against the one the form showed,
    // so a stock movement made meanwhile stays. Without a shown total the
    // stored one is the base.
    const double current = stored.value(QStringLiteral("quantity")).toDouble();
    // Say the form showed 10, someone then took out 3 so 7 is stored, and the user typed 12. The
    // change is 12 - 10 = 2 and the item ends at 9. Both sides are rounded first, so an untouched
    // field gives exactly 0.
    const double change =
        roundQuantity(roundQuantity(quantity) - roundQuantity(shownQuantity.value_or(current)));
    // Only a cut below what is out is refused: an item oversold on two nodes
    // stays editable at its quantity, or raised.
    const double committed = stored.value(QStringLiteral("committed")).toDouble();
    // With 8 stored and shown and 5 out, typing 4 gives a change of -4 and a result of 4, below 5,
    // so it is refused. With 4 stored and 6 out, raising to 5 passes because the change is
    // positive. When nothing is out, the same test keeps the total from falling below zero.
    if (change < 0 && roundQuantity(current + change) < committed - kTolerance)
        throw RuleError(kBelowCommitted);

    const QString stamp = LocalDatabase::now();
    // An edit that leaves the total alone makes no stock entry, so renaming an item does not add
    // an empty movement to its history.
    if (change != 0)
        moveStock(m_db, id, change, stamp, QVariant(), kChangeNote);
    // The quantity is left out on purpose: moveStock has already applied the change, and writing
    // the typed total here would wipe out movements made since the form was opened.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET type = ?, name = ?, code = ?, "
                             "unit = ?, status = ?, notes = ?, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {LocalDatabase::upper(type), itemName, LocalDatabase::upperOrNull(code), itemUnit,
               status, LocalDatabase::nullIfBlank(notes), stamp, m_db.actorId(), id});
    store_support::recordChange(m_db, QStringLiteral("UPDATE"),
                                QStringLiteral("ACTUALIZÓ %1 EN ALMACÉN.").arg(itemName), id,
                                kCatalogEntity);
    tx.commit();
}

QString WarehouseCatalogStore::createDetailedWarehouseItem(const QString &branchId,
                                                           const WarehouseItemInput &input)
{
    Connection &c = m_db.db();
    // Tested here because createWarehouseCatalogItem does not receive the safety stock; it is
    // written by the second statement below.
    if (!row_limits::stockChangeAllowed(input.safetyStock))
        throw std::invalid_argument(kBadQuantity.toStdString());
    // The code is chosen inside the transaction so no other writer takes it meanwhile.
    Transaction tx(c, !c.inTransaction());
    QString code = LocalDatabase::upper(input.code);
    const QString kind = LocalDatabase::upper(input.kind);
    // A code the user typed is used as it is; one is chosen only when the field is empty. Tools,
    // equipment and supplies get a numbered code with their prefix, and other kinds a random
    // four-digit one.
    if (code.isEmpty()) {
        if (!warehousePrefix(kind).isEmpty()) {
            code = generateWarehouseInternalCode(branchId, kind);
        } else {
            // Prepared once and reused by every attempt. It looks at live items of any type in the
            // branch, so the code of a deleted item counts as free.
            Statement taken(c, QStringLiteral("SELECT 1 FROM warehouse_catalog_items WHERE "
                                              "branch_id = ? AND deleted_at IS NULL AND code = ?"));
            // The range 1000 to 9999 holds 9000 numbers, and that is also the limit of attempts.
            // Draws can repeat, so reaching the limit does not prove that all are taken; it makes
            // sure the search ends when the range is nearly full.
            for (int attempt = 0; attempt < 9000 && code.isEmpty(); ++attempt) {
                // The upper bound of bounded is exclusive, so 10000 itself is not drawn and the
                // code has four digits.
                const QString candidate =
                    QString::number(QRandomGenerator::global()->bounded(1000, 10000));
                taken.reset();
                taken.bindAll({branchId, candidate});
                // No row means that no live item of the branch has this code. Setting it also ends
                // the loop, whose condition asks for an empty code.
                if (!taken.step())
                    code = candidate;
            }
            if (code.isEmpty())
                throw RuleError(kNoFreeCode);
        }
    }
    // This inserts the row that the statement below completes, and does the checks of rights, name
    // and quantity. The entry observations are passed as the notes, so the same text ends up in
    // both columns.
    const QString id =
        createWarehouseCatalogItem(branchId, code, input.name, input.entryObservations,
                                   input.status, input.quantity, input.kind, input.unit);
    // Values are matched to columns by position alone, so a new column must be added at the same
    // place in both lists. updateDetailedWarehouseItem has its own copy of this list that has to
    // be kept in step.
    c.execute(
        QStringLiteral(
            "UPDATE warehouse_catalog_items SET description = ?, technical_sheet_path = ?, "
            "safety_sheet_path = ?, brand = ?, serial_number = ?, supplier = ?, power_type = ?, "
            "assigned_to = ?, photo_paths_json = ?, group_name = ?, entry_observations = ?, "
            "vehicle_service_type = ?, vehicle_make = ?, vehicle_model = ?, vehicle_type_name = ?, "
            "soat_expiry_date = ?, technical_inspection_expiry_date = ?, "
            "equipment_checklist_json = ?, safety_stock = ? WHERE id = ?"),
        {LocalDatabase::nullIfBlank(input.description),
         LocalDatabase::nullIfBlank(input.technicalSheetPath),
         LocalDatabase::nullIfBlank(input.safetySheetPath), LocalDatabase::upperOrNull(input.brand),
         LocalDatabase::upperOrNull(input.serialNumber), LocalDatabase::upperOrNull(input.supplier),
         LocalDatabase::upperOrNull(input.powerType), LocalDatabase::upperOrNull(input.assignedTo),
         jsonList(input.photoPaths.mid(0, kMaxPhotos)), LocalDatabase::upperOrNull(input.groupName),
         LocalDatabase::nullIfBlank(input.entryObservations),
         LocalDatabase::upperOrNull(input.vehicleServiceType),
         LocalDatabase::upperOrNull(input.vehicleMake),
         LocalDatabase::upperOrNull(input.vehicleModel),
         LocalDatabase::upperOrNull(input.vehicleTypeName),
         LocalDatabase::nullIfBlank(input.soatExpiryDate),
         LocalDatabase::nullIfBlank(input.technicalInspectionExpiryDate),
         jsonList(checklistTexts(input.checklist)), roundQuantity(input.safetyStock), id});
    tx.commit();
    return id;
}

void WarehouseCatalogStore::updateDetailedWarehouseItem(const QString &itemId,
                                                        const WarehouseItemInput &input)
{
    Connection &c = m_db.db();
    // Done before the transaction begins, so a bad safety stock is refused without reading or
    // locking anything.
    if (!row_limits::stockChangeAllowed(input.safetyStock))
        throw std::invalid_argument(kCheckFields.toStdString());
    Transaction tx(c, !c.inTransaction());
    // Must run first: it confirms that the item is live, checks the rights and moves the stock.
    // The statements below find the row by id alone and rely on that.
    updateWarehouseCatalogItem(input.code, itemId, input.name, input.entryObservations,
                               input.status, input.quantity, input.kind, input.unit,
                               input.shownQuantity);
    // Reads the columns that a blank input must leave alone; the inner update does not touch them,
    // so these are still the values from before the edit.
    const Row stored = c.queryOne(
        QStringLiteral("SELECT technical_sheet_path, safety_sheet_path, photo_paths_json "
                       "FROM warehouse_catalog_items WHERE id = ?"),
        {itemId});
    // An empty photo list means that no new photos were given, and the stored text is kept. A list
    // with photos replaces the stored one as a whole, without merging.
    const QVariant photos =
        input.photoPaths.isEmpty() ? stored.value(QStringLiteral("photo_paths_json"))
                                   : QVariant(jsonList(input.photoPaths.mid(0, kMaxPhotos)));
    // Apart from the two sheet paths and the photos, a blank field does clear its column here. A
    // form must therefore send back all the other details, not just those the user changed.
    c.execute(
        QStringLiteral(
            "UPDATE warehouse_catalog_items SET description = ?, technical_sheet_path = ?, "
            "safety_sheet_path = ?, brand = ?, serial_number = ?, supplier = ?, power_type = ?, "
            "assigned_to = ?, photo_paths_json = ?, group_name = ?, entry_observations = ?, "
            "vehicle_service_type = ?, vehicle_make = ?, vehicle_model = ?, vehicle_type_name = ?, "
            "soat_expiry_date = ?, technical_inspection_expiry_date = ?, "
            "equipment_checklist_json = ?, safety_stock = ? WHERE id = ?"),
        {LocalDatabase::nullIfBlank(input.description),
         keptWhenBlank(input.technicalSheetPath, stored.value(QStringLiteral("technical_sheet_path"))),
         keptWhenBlank(input.safetySheetPath, stored.value(QStringLiteral("safety_sheet_path"))),
         LocalDatabase::upperOrNull(input.brand), LocalDatabase::upperOrNull(input.serialNumber),
         LocalDatabase::upperOrNull(input.supplier), LocalDatabase::upperOrNull(input.powerType),
         LocalDatabase::upperOrNull(input.assignedTo), photos,
         LocalDatabase::upperOrNull(input.groupName),
         LocalDatabase::nullIfBlank(input.entryObservations),
         LocalDatabase::upperOrNull(input.vehicleServiceType),
         LocalDatabase::upperOrNull(input.vehicleMake),
         LocalDatabase::upperOrNull(input.vehicleModel),
         LocalDatabase::upperOrNull(input.vehicleTypeName),
         LocalDatabase::nullIfBlank(input.soatExpiryDate),
         LocalDatabase::nullIfBlank(input.technicalInspectionExpiryDate),
         jsonList(checklistTexts(input.checklist)), roundQuantity(input.safetyStock), itemId});
    // The inner update recorded its change under the catalog entity; this queues the detail
    // columns under the item entity, as the stock and maintenance methods do.
    m_db.queue(kItemEntity, itemId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseCatalogStore::deleteDetailedWarehouseItem(const QString &itemId)
{
    Connection &c = m_db.db();
    Transaction tx(c, !c.inTransaction());
    // Asks for a live row, so deleting the same item twice fails the second time instead of
    // writing a new deletion date. The type and branch for the check come from the stored row, not
    // from the caller.
    const Row item = store_support::requireRow(
        c,
        QStringLiteral("SELECT branch_id, type, name FROM warehouse_catalog_items "
                       "WHERE id = ? AND deleted_at IS NULL"),
        {itemId}, kItemMissing);
    requireWarehouseCatalog(item.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            item.text(QStringLiteral("type")));
    const QString stamp = LocalDatabase::now();
    // The row stays in the table with a deletion date, which keeps its request lines and stock
    // entries pointing at something. The listings leave it out, and its code can be given to
    // another item. The row is marked PENDING like any other change.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = ?, updated_at = ?, "
                             "updated_by = ?, sync_status = 'PENDING' WHERE id = ?"),
              {stamp, stamp, m_db.actorId(), itemId});
    m_db.audit(QStringLiteral("DELETE"),
               QStringLiteral("ELIMINÓ %1 DEL ALMACÉN.").arg(item.text(QStringLiteral("name"))),
               itemId, kItemEntity);
    m_db.queue(kItemEntity, itemId, QStringLiteral("DELETE"));
    tx.commit();
}

// --- Internal codes ---------------------------------------------------------------

QString WarehouseCatalogStore::warehousePrefix(const QString &kind)
{
    // Normalizes the kind itself, so callers may pass it as typed.
    const QString k = LocalDatabase::upper(kind);
    if (k == QLatin1String("TOOL"))
        return QStringLiteral("H");
    if (k == QLatin1String("EQUIPMENT"))
        return QStringLiteral("E");
    if (k == QLatin1String("SUPPLY"))
        return QStringLiteral("M");
    // An empty prefix is the answer for kinds without automatic codes, such as vehicles.
    // createDetailedWarehouseItem uses it to switch to a random code, and
    // generateWarehouseInternalCode to refuse.
    return QString(QLatin1String(""));
}

// Takes the number after the highest in use for the kind and steps over codes already held. With
// H-0001 and H-0007 stored it gives H-0008, leaving the gap unfilled. The code is not reserved: a
// caller must store it in the same transaction, or another writer could take it.
QString WarehouseCatalogStore::generateWarehouseInternalCode(const QString &branchId,
                                                             const QString &kind)
{
    Connection &c = m_db.db();
    const QString k = LocalDatabase::upper(kind);
    const QString prefix = warehousePrefix(k);
    if (prefix.isEmpty())
        throw std::invalid_argument(kNoAutomaticCode.toStdString());
    // Codes typed by hand in another form are ignored when looking for the highest: H-12 has too
    // few digits and H-0012B has a tail, so neither moves the count.
    const QRegularExpression wellFormed(QStringLiteral("^%1-([0-9]{4,})$").arg(prefix));
    qint64 highest = 0;
    for (const Row &row :
         c.query(QStringLiteral("SELECT code FROM warehouse_catalog_items WHERE branch_id = ? "
                                "AND type = ? AND deleted_at IS NULL"),
                 {branchId, k})) {
        // The stored code is trimmed and put in capitals before matching, so h-0012 counts as 12.
        // An item without a code gives an empty text, which does not match.
        const QRegularExpressionMatch match =
            wellFormed.match(row.text(QStringLiteral("code")).trimmed().toUpper());
        if (!match.hasMatch())
            continue;
        bool ok = false;
        qint64 number = match.captured(1).toLongLong(&ok);
        // A run of digits too long for a 64-bit number fails to convert and counts as 0, so it has
        // no effect on the highest.
        if (!ok)
            number = 0;
        highest = std::max(highest, number);
    }
    // Unlike the query above, this one does not filter by type. A vehicle whose code was typed as
    // H-0008 holds that code too, and the loop then moves on to H-0009.
    Statement taken(c, QStringLiteral("SELECT 1 FROM warehouse_catalog_items WHERE branch_id = ? "
                                      "AND deleted_at IS NULL AND code = ?"));
    qint64 next = highest + 1;
    // Has no upper limit but comes to an end, because each further step means that one more live
    // item holds the code just tried.
    for (;; ++next) {
        // SQLite does not accept new bindings on a statement that has been stepped and not reset,
        // so the reset comes first in each round.
        taken.reset();
        taken.bindAll({branchId, formatCode(prefix, next)});
        if (!taken.step())
            break;
    }
    return formatCode(prefix, next);
}

// --- Stock ------------------------------------------------------------------------

void WarehouseCatalogStore::addWarehouseStock(const QString &itemId,
                                              const QString &invoicePhotoPath,
                                              const QString &notes, double quantity)
{
    Connection &c = m_db.db();
    // Rounded before the test, so an amount too small to survive the rounding is refused rather
    // than recorded as a receipt of zero.
    quantity = roundQuantity(quantity);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (!std::isfinite(quantity) || !(quantity > 0))
        throw std::invalid_argument(kReceiptQuantity.toStdString());
    if (!row_limits::quantityAllowed(quantity))
        throw std::invalid_argument(row_limits::quantityTooLarge().toStdString());
    Transaction tx(c, !c.inTransaction());
    const Row item = store_support::requireRow(
        c,
        QStringLiteral("SELECT branch_id, type, name FROM warehouse_catalog_items "
                       "WHERE id = ? AND deleted_at IS NULL"),
        {itemId}, kReceiptItemMissing);
    requireWarehouseCatalog(item.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            item.text(QStringLiteral("type")));
    // A receipt only adds, so nothing has to be compared with what is out. Blank photo paths and
    // notes are stored as NULL.
    moveStock(m_db, itemId, quantity, LocalDatabase::now(),
              LocalDatabase::nullIfBlank(invoicePhotoPath), LocalDatabase::nullIfBlank(notes));
    m_db.audit(QStringLiteral("STOCK_IN"),
               QStringLiteral("Ingresó %1 de %2.")
                   .arg(display_format::quantityText(quantity), item.text(QStringLiteral("name"))),
               itemId, kItemEntity);
    // Queued as an UPDATE of the item because its quantity changed; moveStock leaves the queue and
    // the audit to its callers.
    m_db.queue(kItemEntity, itemId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseCatalogStore::removeWarehouseStock(const QString &itemId, double quantity)
{
    Connection &c = m_db.db();
    // The rounded amount has to be above zero, which also refuses amounts that would vanish in the
    // rounding.
    if (!std::isfinite(quantity) || !(roundQuantity(quantity) > 0))
        throw std::invalid_argument(kRemovalQuantity.toStdString());
    if (!row_limits::quantityAllowed(quantity))
        throw std::invalid_argument(row_limits::quantityTooLarge().toStdString());
    quantity = roundQuantity(quantity);
    Transaction tx(c, !c.inTransaction());
    // The stock and what is out of it are read together inside the transaction, so the amount
    // available cannot change between this check and the removal.
    const Row item = liveItemWithCommitted(c, itemId, kRemovalItemMissing);
    requireWarehouseCatalog(item.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            item.text(QStringLiteral("type")));
    // Only what is physically in the warehouse can be removed: with 10 registered and 4 out, 6 are
    // available and a request for 7 is refused.
    const double available = roundQuantity(item.value(QStringLiteral("quantity")).toDouble() -
                                           item.value(QStringLiteral("committed")).toDouble());
    // For an oversold item the available figure is negative, so the message shows 0 instead of a
    // negative limit.
    if (quantity > available + kTolerance)
        throw RuleError(QStringLiteral("SOLO PUEDES ELIMINAR HASTA %1 UNIDAD(ES) QUE ESTÁN EN "
                                       "ALMACÉN.")
                            .arg(display_format::quantityText(std::max(available, 0.0))));
    // Taking out all that is in the warehouse, give or take the tolerance, leaves
    // exactly what is out in the field, never a hair below it.
    const double removed = quantity >= available - kTolerance ? available : quantity;

    // The change is negative, which makes it a removal. Taking all 6 of the example leaves a
    // quantity of 4, the part that is out.
    moveStock(m_db, itemId, -removed, LocalDatabase::now(), QVariant(), kRemovalNote);
    // The text gives the amount the user asked for, which can differ from the amount taken by no
    // more than the tolerance.
    m_db.audit(QStringLiteral("STOCK_OUT_ADJUST"),
               QStringLiteral("RETIRÓ %1 UNIDAD(ES) DE %2 DEL INVENTARIO.")
                   .arg(display_format::quantityText(quantity), item.text(QStringLiteral("name"))),
               itemId, kItemEntity);
    m_db.queue(kItemEntity, itemId, QStringLiteral("UPDATE"));
    tx.commit();
}

QList<Row> WarehouseCatalogStore::getWarehouseInventoryRows(const QString &branchId)
{
    // Uses the committed figure, which counts lines marked deleted too, so what it shows as
    // available can be lower than in the supply and tool listings.
    QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT c.id, c.type, c.name, c.code, c.quantity AS registered_quantity, "
                       "c.unit, c.status, %1 AS committed_quantity "
                       "FROM warehouse_catalog_items c "
                       "WHERE c.branch_id = ? AND c.deleted_at IS NULL "
                       "ORDER BY c.type, c.name COLLATE NOCASE")
            .arg(kCommittedSql),
        {branchId});
    return withAvailableQuantity(std::move(rows));
}

QList<Row> WarehouseCatalogStore::getWarehouseInventoryRowsFor(const QString &branchId,
                                                               const QStringList &itemIds)
{
    // The ids travel as one JSON text that json_each unpacks, so the statement has two
    // placeholders however long the list is and stays clear of SQLite's limit on bound values. An
    // empty list gives [] and no rows, and a repeated id gives its item once.
    QJsonArray ids;
    for (const QString &id : itemIds)
        ids.append(id);
    QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT c.id, c.type, c.name, c.code, c.quantity AS registered_quantity, "
                       "c.unit, c.status, %1 AS committed_quantity "
                       "FROM warehouse_catalog_items c "
                       "WHERE c.branch_id = ? AND c.deleted_at IS NULL "
                       "AND c.id IN (SELECT value FROM json_each(?)) "
                       "ORDER BY c.type, c.name COLLATE NOCASE")
            .arg(kCommittedSql),
        {branchId, QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))});
    // Ids of another branch or of deleted items are missing from the result, so a caller must
    // match rows by id and not by their position in its list.
    return withAvailableQuantity(std::move(rows));
}

QList<Row> WarehouseCatalogStore::getSupplyWarehouseRows(const QString &branchId,
                                                         const QString &query)
{
    // Supplies can also be found by their unit, in addition to name and code.
    return fieldQuantityRows(branchId, QStringLiteral("SUPPLY"), QStringLiteral("unit"), query);
}

QList<Row> WarehouseCatalogStore::getToolWarehouseRows(const QString &branchId,
                                                       const QString &query)
{
    QList<Row> rows =
        fieldQuantityRows(branchId, QStringLiteral("TOOL"), QStringLiteral("brand"), query);
    // Repeats the registered quantity under the name total_quantity; the rows then carry the
    // total, the field quantity and what is available side by side.
    for (Row &row : rows)
        row.set(QStringLiteral("total_quantity"), row.value(QStringLiteral("quantity")));
    return rows;
}

QList<Row> WarehouseCatalogStore::fieldQuantityRows(const QString &branchId, const QString &type,
                                                    const QString &searchColumn,
                                                    const QString &query)
{
    // The live items of one kind with what is out in the field and what is
    // left, found by name, code or the kind's own column, in name order.
    const QString q = query.trimmed().toUpper();
    // The type and the search column go into the SQL text and are not bound, so they must be fixed
    // names from the code, as the supply and tool methods pass. The branch is ?1 and the search ?2
    // by number, since the pattern is used three times.
    QString sql = QStringLiteral("SELECT c.*, %1 AS field_quantity FROM warehouse_catalog_items c "
                                 "WHERE c.branch_id = ?1 AND c.type = '%2' "
                                 "AND c.deleted_at IS NULL")
                      .arg(roundedSql(kFieldSql), type);
    QVariantList args{branchId};
    if (!q.isEmpty()) {
        sql += QStringLiteral(" AND (upper(c.name) LIKE ?2 ESCAPE '\\' OR "
                              "upper(COALESCE(c.code, '')) LIKE ?2 ESCAPE '\\' OR "
                              "upper(COALESCE(c.%1, '')) LIKE ?2 ESCAPE '\\')")
                   .arg(searchColumn);
        // Bound only when there is a search, because ?2 is in the statement only then.
        args.append(containsPattern(q));
    }
    sql += QStringLiteral(" ORDER BY c.name COLLATE NOCASE");
    QList<Row> rows = m_db.db().query(sql, args);
    // With 20 registered and 3 in the field, 17 are available. Lines marked deleted do not count
    // as in the field here. The result is negative for an item with more out than registered.
    for (Row &row : rows)
        row.set(QStringLiteral("available_quantity"),
                roundQuantity(row.value(QStringLiteral("quantity")).toDouble() -
                              row.value(QStringLiteral("field_quantity")).toDouble()));
    return rows;
}

// The statement first picks, for each unit, the ids of its latest observed line and latest
// receipt, and then joins their details. The loop below lets a live receipt override what the
// request lines say and removes the helper columns.
QList<Row> WarehouseCatalogStore::getEquipmentWarehouseRows(const QString &branchId,
                                                            const QString &query)
{
    // One statement. Each unit's live lines with something out, of live
    // requests, are walked once, grouped in the order of the branch index of
    // items (no sort): what is out in the field (requests of the unit's
    // branch) and the person of the latest outstanding line of any branch (the
    // row MAX picks is the one the bare name is read from; of equal times the
    // first line in index order wins, as the ordered pick did). The latest
    // observed line and the latest live receipt are looked up per unit.
    // `base` is materialized: inlined, its subqueries would run again wherever
    // the outer query names their columns (the joins and the search).
    const QString sql = QStringLiteral(R"(
        WITH base AS MATERIALIZED (
          SELECT c.*,
            COALESCE(SUM(CASE WHEN r.branch_id = c.branch_id THEN
                COALESCE(l.dispatched_quantity, 0) - COALESCE(l.returned_quantity, 0) END), 0)
              AS field_quantity,
            CASE WHEN MAX(CASE WHEN u.id IS NOT NULL THEN
                     COALESCE(NULLIF(TRIM(l.updated_at), ''), NULLIF(TRIM(r.updated_at), ''),
                              r.created_at) END) IS NOT NULL
                 THEN u.full_name END AS responsible_name,
            (SELECT ob.id FROM warehouse_request_items ob
               CROSS JOIN warehouse_requests obr ON obr.id = ob.request_id
             WHERE ob.catalog_item_id = c.id AND TRIM(COALESCE(ob.receipt_observation, '')) <> ''
               AND ob.deleted_at IS NULL AND obr.deleted_at IS NULL AND %1
             ORDER BY COALESCE(ob.receipt_observation_at, ob.updated_at, obr.updated_at,
                               obr.created_at) DESC LIMIT 1) AS _observed_line,
            (SELECT e.id FROM warehouse_equipment_receipts e
               JOIN users u ON u.id = e.receiver_id
             WHERE e.equipment_id = c.id AND e.deleted_at IS NULL
               AND e.status IN ('PENDING', 'RECEIVED')
             ORDER BY e.assigned_at DESC LIMIT 1) AS _receipt
          FROM warehouse_catalog_items c
            LEFT JOIN warehouse_request_items l ON l.catalog_item_id = c.id
              AND l.dispatched_quantity <> l.returned_quantity AND l.deleted_at IS NULL
            LEFT JOIN warehouse_requests r ON r.id = l.request_id AND r.deleted_at IS NULL
            LEFT JOIN users u ON u.id = r.requested_by AND %2
          WHERE c.branch_id = ?1 AND c.type = 'EQUIPMENT' AND c.deleted_at IS NULL
          GROUP BY c.name, c.rowid)
        SELECT b.*, o.receipt_observation, ou.full_name AS receipt_observation_by_name,
               o.receipt_observation_at, e.result_message AS _receipt_message,
               eu.full_name AS _receiver_name
        FROM base b
          LEFT JOIN warehouse_request_items o ON o.id = b._observed_line
          LEFT JOIN users ou ON ou.id = o.receipt_observation_by
          LEFT JOIN warehouse_equipment_receipts e ON e.id = b._receipt
          LEFT JOIN users eu ON eu.id = e.receiver_id
        WHERE ?2 = '%%' OR upper(COALESCE(b.code, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(b.name, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(b.serial_number, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(b.power_type, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(b.supplier, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(b.responsible_name, '')) LIKE ?2 ESCAPE '\'
        ORDER BY COALESCE(b.code, b.name) COLLATE NOCASE)")
                            .arg(outstanding(QStringLiteral("ob")),
                                 outstanding(QStringLiteral("l")));
    const QString q = query.trimmed().toUpper();
    // A blank search binds the text %%, which the statement compares with ?2 ahead of the LIKE
    // tests, so all units of the branch pass. Here the search runs after the grouping because it
    // also covers the name of the responsible person, which is worked out there.
    const QList<Row> found = m_db.db().query(
        sql, {branchId, q.isEmpty() ? QStringLiteral("%%") : containsPattern(q)});
    // These columns carry the receipt data from the statement to the loop. Their names must match
    // the aliases in the SQL, or they would stay in the rows handed to the caller.
    const QStringList helpers{QStringLiteral("_observed_line"), QStringLiteral("_receipt"),
                              QStringLiteral("_receipt_message"), QStringLiteral("_receiver_name")};
    QList<Row> rows;
    rows.reserve(found.size());
    for (const Row &row : found) {
        // The copy loses the helper columns, so the receipt is read from the original row below.
        Row out = warehouse_support::withoutColumns(row, helpers);
        // A unit handed out through a receipt is in the field with its receiver.
        if (!row.isNull(QStringLiteral("_receipt"))) {
            // Equipment is tracked by single unit, so a receipt counts as 1 whatever the request
            // lines add up to. A unit with no outstanding line but a PENDING receipt goes from 0
            // to 1.
            out.set(QStringLiteral("field_quantity"), 1.0);
            out.set(QStringLiteral("responsible_name"), row.value(QStringLiteral("_receiver_name")));
            // The receipt's message takes the place of the observation from the request line, even
            // when the message is NULL.
            out.set(QStringLiteral("receipt_observation"),
                    row.value(QStringLiteral("_receipt_message")));
        }
        rows.append(out);
    }
    return rows;
}

// A vehicle goes out with a crew and not through request lines, so its holder is read from the
// active crew and the person responsible is that crew's driver. Vehicles without an active crew
// stay in the list with these columns NULL.
QList<Row> WarehouseCatalogStore::getVehicleWarehouseRows(const QString &branchId,
                                                          const QString &query)
{
    const QString q = query.trimmed().toUpper();
    // The driver's name is among the searched columns, so typing it finds the vehicle that person
    // drives. Vehicles without a code take their place in the order by name.
    return m_db.db().query(
        QStringLiteral(R"(
        SELECT c.*, k.id AS assigned_crew_id, k.name AS assigned_crew_name,
               k.driver_user_id AS responsible_user_id, d.full_name AS responsible_name
        FROM warehouse_catalog_items c
          LEFT JOIN crews k ON k.vehicle_item_id = c.id AND k.status = 'ACTIVE'
          LEFT JOIN users d ON d.id = k.driver_user_id
        WHERE c.branch_id = ?1 AND c.type = 'VEHICLE' AND c.deleted_at IS NULL
          AND (?2 = '%%' OR upper(COALESCE(c.code, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(c.vehicle_service_type, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(c.vehicle_type_name, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(c.vehicle_make, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(c.vehicle_model, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(c.supplier, '')) LIKE ?2 ESCAPE '\'
          OR upper(COALESCE(d.full_name, '')) LIKE ?2 ESCAPE '\')
        ORDER BY COALESCE(c.code, c.name) COLLATE NOCASE)"),
        {branchId, q.isEmpty() ? QStringLiteral("%%") : containsPattern(q)});
}

QList<Row> WarehouseCatalogStore::getToolFieldAssignments(const QString &catalogItemId)
{
    // Gives one row for each line still out, so a person with two open requests for the tool
    // appears twice. The work order is labelled OT and its official number, such as OT 123, or by
    // its internal code when that number is blank, and is NULL without an order. The date is the
    // request's last update, or its creation when it has none.
    return m_db.db().query(
        QStringLiteral(R"(
        SELECT r.id AS request_id, u.full_name AS requested_by_name,
          CASE WHEN w.id IS NULL THEN NULL
               WHEN TRIM(COALESCE(w.official_number, '')) <> '' THEN 'OT ' || w.official_number
               ELSE w.internal_code END AS work_order_label,
          COALESCE(l.dispatched_quantity, 0) - COALESCE(l.returned_quantity, 0) AS field_quantity,
          CASE WHEN TRIM(COALESCE(r.updated_at, '')) <> '' THEN r.updated_at
               ELSE r.created_at END AS movement_date
        FROM warehouse_request_items l
          JOIN warehouse_requests r ON r.id = l.request_id
          JOIN users u ON u.id = r.requested_by
          LEFT JOIN work_orders w ON w.id = r.work_order_id
        WHERE l.catalog_item_id = ? AND l.deleted_at IS NULL AND r.deleted_at IS NULL AND %1
        ORDER BY movement_date DESC, u.full_name COLLATE NOCASE)")
            .arg(outstanding(QStringLiteral("l"))),
        {catalogItemId});
}

// --- Maintenance ------------------------------------------------------------------

void WarehouseCatalogStore::sendVehicleToMaintenance(const QString &vehicleId)
{
    Connection &c = m_db.db();
    // The type is part of the condition, so the id of an item of another kind is treated as a
    // missing vehicle.
    const Row vehicle = store_support::requireRow(
        c,
        QStringLiteral("SELECT id, branch_id, code, name FROM warehouse_catalog_items "
                       "WHERE id = ? AND type = 'VEHICLE' AND deleted_at IS NULL"),
        {vehicleId}, kVehicleMissing);
    // Maintenance is an edit of the item: the same right on its branch and kind.
    requireWarehouseCatalog(vehicle.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            QStringLiteral("VEHICLE"));
    // The crew change and the vehicle's own row stand or fall together.
    Transaction tx(c, !c.inTransaction());
    // The crew is released first, so a vehicle in repair is not still assigned to an active crew.
    // The change is made by the crew store within the transaction opened above.
    const std::optional<Row> assignment = m_db.crews().getActiveVehicleAssignment(vehicleId);
    if (assignment)
        m_db.crews().clearCrewVehicleInTransaction(assignment->text(QStringLiteral("crew_id")));
    // Writes the status whatever it was before, so sending a vehicle already in REPAIR succeeds
    // again and leaves another audit entry.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET status = 'REPAIR', "
                             "assigned_to = NULL, updated_at = ?, updated_by = ?, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), vehicleId});
    m_db.audit(QStringLiteral("VEHICLE_TO_MAINTENANCE"),
               QStringLiteral("Envió %1 a mantenimiento.").arg(codeOrName(vehicle)), vehicleId,
               kItemEntity);
    m_db.queue(kItemEntity, vehicleId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseCatalogStore::returnVehicleFromMaintenance(const QString &vehicleId)
{
    Connection &c = m_db.db();
    const Row vehicle = store_support::requireRow(
        c,
        QStringLiteral("SELECT id, branch_id, code, name, status FROM warehouse_catalog_items "
                       "WHERE id = ? AND type = 'VEHICLE' AND deleted_at IS NULL"),
        {vehicleId}, kVehicleMissing);
    // Maintenance is an edit of the item: the same right on its branch and kind.
    requireWarehouseCatalog(vehicle.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            QStringLiteral("VEHICLE"));
    // Only a vehicle in repair can come back. Without this test the call would set any other
    // status to AVAILABLE and clear the person assigned.
    if (vehicle.text(QStringLiteral("status")) != QLatin1String("REPAIR"))
        throw RuleError(kVehicleNotInRepair);
    Transaction tx(c, !c.inTransaction());
    // The crew that had the vehicle before the repair is not restored: it comes back free and has
    // to be assigned again.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET status = 'AVAILABLE', "
                             "assigned_to = NULL, updated_at = ?, updated_by = ?, "
                             "sync_status = 'PENDING' WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), vehicleId});
    m_db.audit(QStringLiteral("VEHICLE_FROM_MAINTENANCE"),
               QStringLiteral("Regresó %1 de mantenimiento y quedó libre.").arg(codeOrName(vehicle)),
               vehicleId, kItemEntity);
    m_db.queue(kItemEntity, vehicleId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseCatalogStore::sendEquipmentToMaintenance(const QString &equipmentId)
{
    Connection &c = m_db.db();
    // The type limits this to equipment; a vehicle's id is refused here, since sending a vehicle
    // also has to release its crew.
    const Row equipment = store_support::requireRow(
        c,
        QStringLiteral("SELECT id, branch_id, code, name FROM warehouse_catalog_items "
                       "WHERE id = ? AND type = 'EQUIPMENT' AND deleted_at IS NULL"),
        {equipmentId}, kEquipmentMissing);
    // Maintenance is an edit of the item: the same right on its branch and kind.
    requireWarehouseCatalog(equipment.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            QStringLiteral("EQUIPMENT"));
    Transaction tx(c, !c.inTransaction());
    // Equipment has no crew to release, and assigned_to is left as it is, unlike for vehicles, so
    // the assignment outlasts the repair.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET status = 'REPAIR', "
                             "updated_at = ?, updated_by = ?, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), equipmentId});
    m_db.audit(QStringLiteral("EQUIPMENT_TO_MAINTENANCE"),
               QStringLiteral("Envió %1 a mantenimiento.").arg(codeOrName(equipment)),
               equipmentId, kItemEntity);
    m_db.queue(kItemEntity, equipmentId, QStringLiteral("UPDATE"));
    tx.commit();
}

void WarehouseCatalogStore::returnEquipmentFromMaintenance(const QString &equipmentId)
{
    Connection &c = m_db.db();
    const Row equipment = store_support::requireRow(
        c,
        QStringLiteral("SELECT id, branch_id, code, name, status FROM warehouse_catalog_items "
                       "WHERE id = ? AND type = 'EQUIPMENT' AND deleted_at IS NULL"),
        {equipmentId}, kEquipmentMissing);
    // Maintenance is an edit of the item: the same right on its branch and kind.
    requireWarehouseCatalog(equipment.text(QStringLiteral("branch_id")), QStringLiteral("EDIT"),
                            QStringLiteral("EQUIPMENT"));
    // Keeps a unit with any other status from being set to AVAILABLE through this call.
    if (equipment.text(QStringLiteral("status")) != QLatin1String("REPAIR"))
        throw RuleError(kEquipmentNotInRepair);
    Transaction tx(c, !c.inTransaction());
    // Changes the status and the update columns alone; a receipt or a request line that has the
    // unit out is not closed by its return from repair.
    c.execute(QStringLiteral("UPDATE warehouse_catalog_items SET status = 'AVAILABLE', "
                             "updated_at = ?, updated_by = ?, sync_status = 'PENDING' "
                             "WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), equipmentId});
    m_db.audit(QStringLiteral("EQUIPMENT_FROM_MAINTENANCE"),
               QStringLiteral("Regresó %1 de mantenimiento.").arg(codeOrName(equipment)),
               equipmentId, kItemEntity);
    m_db.queue(kItemEntity, equipmentId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Reads the stored checklist leniently: a missing item, an item of another kind, broken JSON or
// JSON that is not an array all give an empty list and no error. A caller cannot tell these apart
// from a checklist with no entries.
QStringList WarehouseCatalogStore::getEquipmentChecklist(const QString &equipmentId)
{
    const Row row = m_db.db().queryOne(
        QStringLiteral("SELECT equipment_checklist_json FROM warehouse_catalog_items "
                       "WHERE id = ? AND type = 'EQUIPMENT' AND deleted_at IS NULL"),
        {equipmentId});
    if (row.isEmpty())
        return {};
    QString text = row.text(QStringLiteral("equipment_checklist_json"));
    // A column that was never filled reads as an empty array, so it takes the same path as a
    // stored empty list.
    if (text.isNull())
        text = QStringLiteral("[]");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList labels;
    // Values that are not texts are turned into text and not skipped: the list ["casco", 2.50,
    // true, ""] gives CASCO, 2.5 and TRUE, and the empty entry is dropped.
    for (const QJsonValue &value : document.array()) {
        QString label;
        if (value.isString())
            label = value.toString();
        else if (value.isDouble())
            label = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        else if (value.isBool())
            label = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (!value.isNull())
            label = QString::fromUtf8(value.isArray()
                                          ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                          : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        else
            label = QStringLiteral("null");
        // The same normalizing as in checklistTexts, applied on reading too, so that entries
        // stored in another form come out like those written by this store.
        label = LocalDatabase::upper(label);
        if (!label.isEmpty())
            labels.append(label);
    }
    return labels;
}
