// Rows of the rights table: the warehouse catalog and its equipment types.

#include "rights_world.h"

#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"

namespace {

// Builds the warehouse rows of the rights table, each pairing a store method with a function that
// prepares its data and the set of actors who may run it. Preparing puts what the call needs into
// the branch w.norte and hands back a second function that makes just the call under test. Ids and
// generated names are captured by value, because the locals of the preparation are gone when the
// call runs, while the world is captured by reference and has to outlive it. The receipt rows
// share one helper that seeds a request, its line and its receipt by SQL.
WriteCase row(const char *store, const char *operation, const char *variant,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare, QSet<Actor> allowed)
{
    // The store and operation texts have to spell the class and method exactly: the coverage test
    // joins them, as in WarehouseCatalogStore::addWarehouseStock, and fails on a name it cannot
    // find in the headers.
    return WriteCase{QString::fromLatin1(store), QString::fromLatin1(operation),
                     QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
}

WarehouseCatalogStore catalog()
{
    // The store is asked for on each use, so no row holds on to one between its preparation and
    // its call.
    return LocalDatabase::instance().warehouseCatalog();
}

WarehouseEquipmentStore equipment()
{
    return LocalDatabase::instance().warehouseEquipment();
}

// A request of the LEVEL_2A worker by equipment type on an order of Norte,
// with one unit handed to him and its receipt pending.
QString pendingReceipt(RightsWorld &w)
{
    const QString stamp = LocalDatabase::now();
    const QString order = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
    const QString request = LocalDatabase::newId();
    // The three inserts go parent first, since the line points at the request and the receipt
    // points at both. requested_by is the LEVEL_2A worker, the one actor whom the receipt rows
    // below allow.
    w.sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                                   "requested_by, status, created_at, created_by, updated_at, "
                                   "updated_by) VALUES (?, ?, ?, ?, 'DISPATCHED', ?, 'seed', ?, "
                                   "'seed')"),
                    {request, w.norte, order, w.userOf(Level2A), stamp, stamp});
    const QString line = LocalDatabase::newId();
    // The quantities tell one story with the receipt that follows: one unit asked for, one handed
    // out, none returned.
    w.sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, "
                                   "item_type, item_name, quantity, dispatched_quantity, "
                                   "returned_quantity, updated_at) VALUES (?, ?, 'EQUIPMENT', "
                                   "'EQUIPO', 1, 1, 0, ?)"),
                    {line, request, stamp});
    const QString receipt = LocalDatabase::newId();
    // The unit is a new EQUIPMENT item of the same branch. The receiver is the same worker as the
    // request's requested_by, and the two must stay the same person for the receipt rows to mean
    // what their allowed set says.
    w.sql().execute(QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, request_id, "
                                   "request_item_id, equipment_id, receiver_id, status, "
                                   "assigned_at, assigned_by, updated_at) VALUES (?, ?, ?, ?, ?, "
                                   "'PENDING', ?, 'seed', ?)"),
                    {receipt, request, line, w.addItem(w.norte, QStringLiteral("EQUIPMENT")),
                     w.userOf(Level2A), stamp, stamp});
    return receipt;
}

EquipmentReceiptAnswers cleanUnit()
{
    // Two answers are set; any other field keeps what the default constructor gives it.
    EquipmentReceiptAnswers answers;
    answers.clean = true;
    answers.functionTested = true;
    return answers;
}

} // namespace

QList<WriteCase> RightsWorld::warehouseCases()
{
    const char *kCatalog = "WarehouseCatalogStore";
    const char *kEquipment = "WarehouseEquipmentStore";
    // Building this list prepares no data: the outer functions run later, when they are given a
    // world and an actor. All the rows work on w.norte, so being allowed means having rights over
    // that branch.
    return {
        row(kCatalog, "createWarehouseCatalogItem", "", [](RightsWorld &w, Actor) {
            // The code is drawn during preparation, so the returned function carries a fixed value
            // and does nothing but the call.
            const QString code = w.unique(QStringLiteral("S-"));
            return [&w, code] {
                catalog().createWarehouseCatalogItem(w.norte, code, QStringLiteral("CABLE"),
                                                     QString(), QStringLiteral("AVAILABLE"), 5,
                                                     QStringLiteral("SUPPLY"), QStringLiteral("M"));
            };
        }, warehouseOfNorte()),
        row(kCatalog, "updateWarehouseCatalogItem", "", [](RightsWorld &w, Actor) {
            const QString item = w.addItem(w.norte, QStringLiteral("SUPPLY"));
            const QString code = w.unique(QStringLiteral("U-"));
            return [item, code] {
                // This method takes the new code first and the item id second. Both are QString,
                // so swapping them would still compile.
                catalog().updateWarehouseCatalogItem(code, item, QStringLiteral("CABLE"), QString(),
                                                     QStringLiteral("AVAILABLE"), 12,
                                                     QStringLiteral("SUPPLY"), QStringLiteral("M"));
            };
        }, warehouseOfNorte()),
        row(kCatalog, "createDetailedWarehouseItem", "", [](RightsWorld &w, Actor) {
            // The code is left unset for this new tool, whereas the update row below sends one of
            // its own.
            WarehouseItemInput input;
            input.kind = QStringLiteral("TOOL");
            input.name = w.unique(QStringLiteral("TALADRO "));
            input.quantity = 2;
            return [&w, input] { catalog().createDetailedWarehouseItem(w.norte, input); };
        }, warehouseOfNorte()),
        row(kCatalog, "updateDetailedWarehouseItem", "", [](RightsWorld &w, Actor) {
            // The item starts as a TOOL and the input says TOOL too, so the update does not mix a
            // change of kind into the question of rights.
            const QString item = w.addItem(w.norte, QStringLiteral("TOOL"));
            WarehouseItemInput input;
            input.kind = QStringLiteral("TOOL");
            input.name = w.unique(QStringLiteral("PINZA "));
            input.code = w.unique(QStringLiteral("H-9"));
            input.quantity = 10;
            return [item, input] { catalog().updateDetailedWarehouseItem(item, input); };
        }, warehouseOfNorte()),
        row(kCatalog, "deleteDetailedWarehouseItem", "", [](RightsWorld &w, Actor) {
            const QString item = w.addItem(w.norte, QStringLiteral("TOOL"));
            return [item] { catalog().deleteDetailedWarehouseItem(item); };
        }, warehouseOfNorte()),
        row(kCatalog, "addWarehouseStock", "", [](RightsWorld &w, Actor) {
            const QString item = w.addItem(w.norte, QStringLiteral("SUPPLY"));
            return [item] {
                catalog().addWarehouseStock(item, QString(), QStringLiteral("COMPRA"), 3);
            };
        }, warehouseOfNorte()),
        row(kCatalog, "removeWarehouseStock", "", [](RightsWorld &w, Actor) {
            const QString item = w.addItem(w.norte, QStringLiteral("TOOL"));
            return [item] { catalog().removeWarehouseStock(item, 1); };
        }, warehouseOfNorte()),
        // A vehicle a crew of the branch drives: sending it away takes it
        // from the crew, so only those who may edit it do.
        row(kCatalog, "sendVehicleToMaintenance", "", [](RightsWorld &w, Actor) {
            const QString vehicle = w.addItem(w.norte, QStringLiteral("VEHICLE"));
            const QString crew = w.addCrew(w.norte, w.addWorker(w.norte, QStringLiteral("LEVEL_2A")));
            // The vehicle is tied to the crew by SQL after both exist, because the statement needs
            // the two ids. Without this link the row would send away a vehicle that no crew uses.
            w.sql().execute(QStringLiteral("UPDATE crews SET vehicle_item_id = ? WHERE id = ?"),
                            {vehicle, crew});
            return [vehicle] { catalog().sendVehicleToMaintenance(vehicle); };
        }, warehouseOfNorte()),
        row(kCatalog, "returnVehicleFromMaintenance", "", [](RightsWorld &w, Actor) {
            // The vehicle is created in REPAIR instead of the helper's default status, so that the
            // return has something to bring back.
            const QString vehicle = w.addItem(w.norte, QStringLiteral("VEHICLE"), QStringLiteral("REPAIR"));
            return [vehicle] { catalog().returnVehicleFromMaintenance(vehicle); };
        }, warehouseOfNorte()),
        row(kCatalog, "sendEquipmentToMaintenance", "", [](RightsWorld &w, Actor) {
            // No status is given here, unlike in the return row below: the unit starts in the
            // helper's default status and the call is what sends it away.
            const QString item = w.addItem(w.norte, QStringLiteral("EQUIPMENT"));
            return [item] { catalog().sendEquipmentToMaintenance(item); };
        }, warehouseOfNorte()),
        row(kCatalog, "returnEquipmentFromMaintenance", "", [](RightsWorld &w, Actor) {
            // As with the vehicle, the unit has to be in REPAIR before it can come back from it.
            const QString item = w.addItem(w.norte, QStringLiteral("EQUIPMENT"), QStringLiteral("REPAIR"));
            return [item] { catalog().returnEquipmentFromMaintenance(item); };
        }, warehouseOfNorte()),
        row(kEquipment, "createEquipmentType", "", [](RightsWorld &w, Actor) {
            const QString name = w.unique(QStringLiteral("TIPO NUEVO "));
            return [&w, name] { equipment().createEquipmentType(w.norte, name); };
        }, warehouseOfNorte()),
        // Asking the warehouse for an order: users of its branch holding the
        // request right (administrators of the branch hold every right).
        row(kEquipment, "createEquipmentTypeRequest", "", [](RightsWorld &w, Actor) {
            const QString order = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            // addEquipmentType hands back an id but the request takes the type by its name, so the
            // name is read back from the new row.
            const QString type = w.sql()
                                     .scalar(QStringLiteral("SELECT name FROM "
                                                            "warehouse_equipment_types WHERE id = ?"),
                                             {w.addEquipmentType(w.norte)})
                                     .toString();
            return [&w, order, type] {
                equipment().createEquipmentTypeRequest(w.norte, order, type, 1);
            };
        }, {AdminHere, Level1, Level2A}),
        row(kEquipment, "cancelEquipmentRequest", "", [](RightsWorld &w, Actor) {
            const QString order = w.addOrder(w.norte, QStringLiteral("IN_PROGRESS"));
            const QString type = w.sql()
                                     .scalar(QStringLiteral("SELECT name FROM "
                                                            "warehouse_equipment_types WHERE id = ?"),
                                             {w.addEquipmentType(w.norte)})
                                     .toString();
            // The request must belong to the LEVEL_2A worker, the only actor allowed to cancel it,
            // so the sign-in comes before the creation. It also leaves that worker signed in, so
            // the actor under test has to be signed in after the preparation.
            w.signIn(Level2A);
            const QString request = equipment().createEquipmentTypeRequest(w.norte, order, type, 1);
            // Only the cancellation is left for the returned function; creating the request there
            // as well would mix the rights of two writes in one row.
            return [request] { equipment().cancelEquipmentRequest(request); };
        }, {Level2A}),
        // A unit handed out is received, exchanged or given up by who asked for it.
        row(kEquipment, "completeEquipmentReceipt", "", [](RightsWorld &w, Actor) {
            // Each receipt row seeds a receipt of its own, so completing, exchanging or cancelling
            // one cannot use up the pending receipt of another row.
            const QString receipt = pendingReceipt(w);
            return [receipt] { equipment().completeEquipmentReceipt(receipt, cleanUnit()); };
        }, {Level2A}),
        row(kEquipment, "requestEquipmentChange", "", [](RightsWorld &w, Actor) {
            const QString receipt = pendingReceipt(w);
            return [receipt] { equipment().requestEquipmentChange(receipt); };
        }, {Level2A}),
        row(kEquipment, "cancelEquipmentUnit", "", [](RightsWorld &w, Actor) {
            const QString receipt = pendingReceipt(w);
            return [receipt] { equipment().cancelEquipmentUnit(receipt); };
        }, {Level2A}),
        row(kEquipment, "deleteEquipmentType", "", [](RightsWorld &w, Actor) {
            // The type is new and this preparation makes no request on it, so the row asks about
            // the right to delete and not about a type in use.
            const QString type = w.addEquipmentType(w.norte);
            return [type] { equipment().deleteEquipmentType(type); };
        }, warehouseOfNorte()),
    };
}
