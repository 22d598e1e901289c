#pragma once

#include "data/sqlite.h"
#include "models/app_user.h"
#include "models/warehouse_request.h"
#include "models/warehouse_request_item.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;

// One line of a request as the order dialogs give it: a catalog item, a
// quantity and optional notes. A blank item or a quantity that is not a finite
// number above zero marks a line the creating operations skip.
struct WarehouseOrderLine
{
    QString catalogItemId;
    double quantity = 0;
    QString notes;
};

// Warehouse requests (material remissions, direct requests and requests of
// equipment by type) and their lines: the lists the warehouse, work-order and
// logistics pages read. Uses only the store it was built over.
class WarehouseRequestStore
{
public:
    explicit WarehouseRequestStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Reads ---
    // The branch's live requests, only the requester's when one is given; newest first.
    QList<WarehouseRequest> getWarehouseRequests(const QString &branchId,
                                                 const QString &requestedBy = QString());
    // The branch's `limit` newest live requests, as getWarehouseRequests
    // lists them: what a list shows first, read without the rest.
    QList<WarehouseRequest> getNewestWarehouseRequests(const QString &branchId, int limit);
    // The work order's live requests, newest first.
    QList<WarehouseRequest> getWarehouseRequestsForWorkOrder(const QString &workOrderId);
    // How many of the branch's live requests are in each status: the requests
    // getWarehouseRequests lists, counted without reading them.
    QHash<QString, int> countWarehouseRequestsByStatus(const QString &branchId);
    // The request's live lines by stored item name (plain text order).
    QList<WarehouseRequestItem> getWarehouseRequestItems(const QString &requestId);
    // The live lines of every live request of the work order in one read,
    // by request id, each list in the order of getWarehouseRequestItems.
    QHash<QString, QList<WarehouseRequestItem>> getWarehouseRequestItemsForWorkOrder(
        const QString &workOrderId);
    // The live lines of several requests in one read, by request id; each
    // request's lines in the order of getWarehouseRequestItems. Requests
    // without live lines are absent.
    QHash<QString, QList<WarehouseRequestItem>> getWarehouseRequestItemsFor(
        const QStringList &requestIds);
    // Every request to add an item to the catalog, of any status, newest first.
    QList<Row> getWarehouseCatalogRequests(const QString &branchId);
    // The asset's latest active pre-operational assignment; an empty row when none.
    Row getActiveAssetPreoperationalAssignment(const QString &assetId);
    // The last merge notice of the request; a null QString when none.
    QString warehouseEditNotice(const QString &requestId);

    // --- Rights ---
    // Whether the user leads the work order (primary crew or today's
    // extraordinary group) or holds its warehouse delegation in force.
    bool canCreateWarehouseRequestForOrder(const QString &workOrderId, const QString &userId);
    // Whether the signed-in user may act for the requesting side of the request.
    bool canManageWarehouseRemission(const QString &requestId);
    // Whether the signed-in user may change the request's lines and notes now.
    bool canEditWarehouseOrder(const QString &requestId);
    bool canRequestClosedMaterialRemissionDeletion(const QString &requestId);

    // --- Creating and editing ---
    QString createWarehouseRemissionDraft(const QString &branchId,
                                          const QList<WarehouseOrderLine> &lines,
                                          const QString &workOrderId);
    QString createWarehouseRequest(const QString &branchId, const QList<WarehouseOrderLine> &lines,
                                   const QString &notes, const QString &workOrderId);
    // The lines given are the whole new content of the request; updatedAt is
    // the request's updated_at as the caller read it.
    void editWarehouseOrder(const QString &updatedAt, const QList<WarehouseOrderLine> &lines,
                            const QString &notes, const QString &requestId);
    void submitWarehouseRemission(const QString &requestId);
    void updateWarehouseRemissionObservation(const QString &requestId, const QString &notes);

    // --- Dispatch, returns and closing ---
    // New running totals by line id (dispatched, or returned when returning);
    // lines left out keep theirs. A call that changes nothing writes nothing.
    void recordWarehouseQuantities(const QString &requestId, const QHash<QString, double> &totals,
                                   const QString &dispatcherSignatureJson = QString(),
                                   const QString &deliveryEvidencePath = QString(),
                                   bool returning = false);
    void closeWarehouseRemission(const QString &requestId, const QString &signatureJson);
    void requestClosedMaterialRemissionDeletion(const QString &requestId);
    void confirmClosedMaterialRemissionDeletion(const QString &requestId);

    // --- Equipment units ---
    // Live AVAILABLE units of the type that are neither assigned nor out on a line.
    QList<Row> getAvailableEquipmentForType(const QString &branchId, const QString &typeName);
    void assignEquipmentUnits(const QStringList &unitIds, const QString &requestItemId);

    // --- Delegation and catalog requests ---
    void setWarehouseDelegation(const QString &delegatedUserId, const QString &workOrderId);
    QString createWarehouseCatalogRequest(const QString &itemName, const QString &notes,
                                          const QString &workOrderId);

private:
    // The request's row when the signed-in user may act on it as the
    // warehouse: dispatches, or returns when returning.
    Row requireWarehouseRequestAction(const QString &requestId, bool returning);
    bool leadsWorkOrder(const QString &workOrderId, const QString &userId);
    // The signed-in user when the users row says he is active.
    std::optional<AppUser> activeUser();
    // Writes the lines of a new request; returns how many were written.
    int insertLines(const QString &requestId, const QString &branchId,
                    const QList<WarehouseOrderLine> &lines, const QString &missingMessage,
                    const QString &stamp, bool withTotals);

    LocalDatabase &m_db;
};
