#pragma once

#include "data/sqlite.h"
#include "models/warehouse_catalog_item.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;

// The descriptive, file, vehicle, checklist and safety-stock values of a
// catalog item as the item dialog enters them. Texts may carry blanks; blank
// values are stored as NULL.
struct WarehouseItemInput
{
    QString kind; // SUPPLY, TOOL, EQUIPMENT or VEHICLE
    QString name;
    QString code; // blank: assigned by the store on create
    double quantity = 0;
    // The total the form showed when it opened: the update changes the stored
    // quantity by what the user changed, quantity - shownQuantity. None on a
    // create, or to make the stored quantity the given one.
    std::optional<double> shownQuantity;
    QString unit = QStringLiteral("UND");
    QString status = QStringLiteral("AVAILABLE");
    QString description;
    QString technicalSheetPath;
    QString safetySheetPath;
    QString brand;
    QString serialNumber;
    QString supplier;
    QString powerType;
    QString assignedTo;
    QStringList photoPaths;
    QString groupName;
    QString entryObservations; // also the item's notes
    QString vehicleServiceType;
    QString vehicleMake;
    QString vehicleModel;
    QString vehicleTypeName;
    QString soatExpiryDate;
    QString technicalInspectionExpiryDate;
    QStringList checklist;
    double safetyStock = 0;
};

// A branch's warehouse catalog: supplies, tools, equipment and vehicles, their
// internal codes, stock movements, committed and available quantities, the
// per-kind rows of the warehouse pages and maintenance moves. Uses only the
// store it was built over.
class WarehouseCatalogStore
{
public:
    // What the signed-in user may do with a branch's catalog, read in one go
    // so a page asks the store once however many kinds it shows.
    struct CatalogRights
    {
        bool eligible = false; // signed in, not a section administrator, of the branch
        QSet<QString> permissionIds;
        // CREATE or EDIT of the kind; a null kind stands for any of supplies,
        // equipment and tools.
        bool allows(const QString &action, const QString &type = QString()) const;
    };

    explicit WarehouseCatalogStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Rights ---
    // May the signed-in user CREATE or EDIT items of the kind in the branch. A
    // null kind stands for "any of supplies, equipment and tools".
    bool canManageWarehouseCatalog(const QString &branchId, const QString &action,
                                   const QString &type = QString());
    CatalogRights warehouseCatalogRights(const QString &branchId);
    // Raises RuleError "NO TIENES PERMISO PARA MODIFICAR ESTE INVENTARIO." unless allowed.
    void requireWarehouseCatalog(const QString &branchId, const QString &action,
                                 const QString &type);

    // --- Catalog ---
    // The branch's live items: vehicles, equipment, tools, then the other kinds,
    // each by name without regard to case. A blank kind lists every kind.
    QList<WarehouseCatalogItem> getWarehouseCatalogItems(const QString &branchId,
                                                         bool onlyAvailable = false,
                                                         const QString &type = QString());
    // Every column of the branch's live items; a null kind lists every kind; a
    // blank query matches every item, else part of the name or code.
    QList<Row> getDetailedWarehouseItems(const QString &branchId, const QString &query,
                                         const QString &type);
    QString createWarehouseCatalogItem(const QString &branchId, const QString &code,
                                       const QString &name, const QString &notes,
                                       const QString &status, double quantity,
                                       const QString &type, const QString &unit);
    // Changes the stored quantity by quantity - shownQuantity (by quantity -
    // the stored total when no shown total is given), in one statement inside
    // the write; a change that takes the total below what is out is refused.
    void updateWarehouseCatalogItem(const QString &code, const QString &id, const QString &name,
                                    const QString &notes, const QString &status, double quantity,
                                    const QString &type, const QString &unit,
                                    std::optional<double> shownQuantity = std::nullopt);
    QString createDetailedWarehouseItem(const QString &branchId, const WarehouseItemInput &input);
    void updateDetailedWarehouseItem(const QString &itemId, const WarehouseItemInput &input);
    // Marks the live item deleted, with the same rights as an edit of its kind.
    void deleteDetailedWarehouseItem(const QString &itemId);

    // --- Internal codes ---
    // "H", "E" or "M" for tools, equipment and supplies; "" for any other kind.
    static QString warehousePrefix(const QString &kind);
    // The next free "<P>-<NNNN>" code of the kind in the branch.
    QString generateWarehouseInternalCode(const QString &branchId, const QString &kind);

    // --- Stock ---
    // Each stock write changes the quantity by its amount in one statement and
    // keeps the amount as a stock entry (a removal as a negative one).
    void addWarehouseStock(const QString &itemId, const QString &invoicePhotoPath,
                           const QString &notes, double quantity);
    void removeWarehouseStock(const QString &itemId, double quantity);
    // One row per live item of the branch: id, type, name, code,
    // registered_quantity, unit, status, committed_quantity, available_quantity;
    // by kind, then name without regard to case.
    QList<Row> getWarehouseInventoryRows(const QString &branchId);
    // The same rows for the given items of the branch only (one statement).
    QList<Row> getWarehouseInventoryRowsFor(const QString &branchId, const QStringList &itemIds);
    QList<Row> getSupplyWarehouseRows(const QString &branchId, const QString &query);
    QList<Row> getToolWarehouseRows(const QString &branchId, const QString &query);
    QList<Row> getEquipmentWarehouseRows(const QString &branchId, const QString &query);
    QList<Row> getVehicleWarehouseRows(const QString &branchId, const QString &query = QString());
    QList<Row> getToolFieldAssignments(const QString &catalogItemId);

    // --- Maintenance ---
    void sendVehicleToMaintenance(const QString &vehicleId);
    void returnVehicleFromMaintenance(const QString &vehicleId);
    void sendEquipmentToMaintenance(const QString &equipmentId);
    void returnEquipmentFromMaintenance(const QString &equipmentId);
    QStringList getEquipmentChecklist(const QString &equipmentId);

private:
    QList<Row> fieldQuantityRows(const QString &branchId, const QString &type,
                                 const QString &searchColumn, const QString &query);
    LocalDatabase &m_db;
};
