/*
 * Reads warehouse requests, their lines and a few related records from the local database, without
 * writing anything. The request lists share kRequestSelect, so they agree on which requests exist
 * and how a work order is labelled, and each adds its own filter and order. The readers that span
 * several requests fetch the lines in one query and hand the rows to linesByRequest, which splits
 * them by request. The store keeps nothing between calls beyond its reference to the database, so
 * its methods may be called in any order.
 */
#include "data/warehouse/warehouse_request_store.h"

#include "data/local_database.h"
#include "data/store_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

// The store returned by value holds only a reference to this database, so it is cheap to create
// for a single call but must not outlive the database.
WarehouseRequestStore LocalDatabase::warehouseRequests()
{
    return WarehouseRequestStore(*this);
}

namespace {

// A request with its requester's name, its work order's label and its number
// of live lines; requests whose requester is unknown are left out.
const QString kRequestSelect = QStringLiteral(
    "SELECT r.*, u.full_name AS requested_by_name, "
    "CASE WHEN r.work_order_id IS NULL OR w.id IS NULL THEN NULL "
    "     WHEN w.official_number IS NOT NULL THEN 'OT ' || w.official_number "
    "     ELSE w.internal_code END AS work_order_label, "
    "(SELECT COUNT(*) FROM warehouse_request_items l "
    " WHERE l.request_id = r.id AND l.deleted_at IS NULL) AS item_count "
    "FROM warehouse_requests r JOIN users u ON u.id = r.requested_by "
    "LEFT JOIN work_orders w ON w.id = r.work_order_id ");

// Line rows grouped by their request, in the order read.
QHash<QString, QList<WarehouseRequestItem>> linesByRequest(const QList<Row> &rows)
{
    // The hash itself has no useful order, but each list keeps the order of the rows, so the
    // sorting within a request has to come from the query. A request without rows gets no entry.
    QHash<QString, QList<WarehouseRequestItem>> lines;
    for (const Row &row : rows)
        lines[row.text(QStringLiteral("request_id"))].append(WarehouseRequestItem::fromRow(row));
    return lines;
}

} // namespace

QList<WarehouseRequest> WarehouseRequestStore::getWarehouseRequests(const QString &branchId,
                                                                    const QString &requestedBy)
{
    QString sql = kRequestSelect + QStringLiteral("WHERE r.branch_id = ? AND r.deleted_at IS NULL");
    QVariantList args{branchId};
    // Only a null text means "any requester". An empty text that is not null still adds the filter
    // and looks for requests whose requested_by is ''.
    if (!requestedBy.isNull()) {
        sql += QStringLiteral(" AND r.requested_by = ?");
        args.append(requestedBy);
    }
    sql += QStringLiteral(" ORDER BY r.created_at DESC");
    return store_support::recordsFromRows<WarehouseRequest>(m_db.db().query(sql, args));
}

// A negative LIMIT means "no limit" to SQLite, so the limit is raised to zero first: -1 gives an
// empty list, not the whole branch.
QList<WarehouseRequest> WarehouseRequestStore::getNewestWarehouseRequests(const QString &branchId,
                                                                          int limit)
{
    // Walks idx_warehouse_requests_branch_newest from its end and stops at
    // the limit: no sort of the branch's requests.
    return store_support::recordsFromRows<WarehouseRequest>(m_db.db().query(
        kRequestSelect + QStringLiteral("WHERE r.branch_id = ? AND r.deleted_at IS NULL "
                                        "ORDER BY r.created_at DESC LIMIT ?"),
        {branchId, std::max(0, limit)}));
}

// The join to users selects no column but must stay: it leaves out requests whose requester is
// unknown, as kRequestSelect does, and keeps these counts equal to the listed requests. A status
// without requests is absent from the hash.
QHash<QString, int> WarehouseRequestStore::countWarehouseRequestsByStatus(const QString &branchId)
{
    QHash<QString, int> counts;
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT r.status, COUNT(*) AS n FROM warehouse_requests r "
                       "JOIN users u ON u.id = r.requested_by "
                       "WHERE r.branch_id = ? AND r.deleted_at IS NULL GROUP BY r.status"),
        {branchId});
    for (const Row &row : rows)
        counts.insert(row.text(QStringLiteral("status")), int(row.integer(QStringLiteral("n"))));
    return counts;
}

QList<WarehouseRequest> WarehouseRequestStore::getWarehouseRequestsForWorkOrder(
    const QString &workOrderId)
{
    return store_support::recordsFromRows<WarehouseRequest>(m_db.db().query(
        kRequestSelect + QStringLiteral("WHERE r.work_order_id = ? AND r.deleted_at IS NULL "
                                        "ORDER BY r.created_at DESC"),
        {workOrderId}));
}

// The left join keeps lines that have no matching catalog item; their catalog_code is then NULL.
QList<WarehouseRequestItem> WarehouseRequestStore::getWarehouseRequestItems(
    const QString &requestId)
{
    return store_support::recordsFromRows<WarehouseRequestItem>(m_db.db().query(
        QStringLiteral("SELECT l.*, c.code AS catalog_code FROM warehouse_request_items l "
                       "LEFT JOIN warehouse_catalog_items c ON c.id = l.catalog_item_id "
                       "WHERE l.request_id = ? AND l.deleted_at IS NULL "
                       "ORDER BY l.item_name COLLATE BINARY"),
        {requestId}));
}

// Starts from the requests of the work order, so the lines of a deleted request are left out even
// when the lines themselves are live.
QHash<QString, QList<WarehouseRequestItem>>
WarehouseRequestStore::getWarehouseRequestItemsForWorkOrder(const QString &workOrderId)
{
    return linesByRequest(m_db.db().query(
        QStringLiteral("SELECT l.*, c.code AS catalog_code FROM warehouse_requests r "
                       "JOIN warehouse_request_items l ON l.request_id = r.id "
                       "LEFT JOIN warehouse_catalog_items c ON c.id = l.catalog_item_id "
                       "WHERE r.work_order_id = ? AND r.deleted_at IS NULL "
                       "AND l.deleted_at IS NULL "
                       "ORDER BY l.request_id, l.item_name COLLATE BINARY"),
        {workOrderId}));
}

// Filters on the lines alone: whether a request is itself deleted is not checked, so the caller
// decides which ids to pass.
QHash<QString, QList<WarehouseRequestItem>> WarehouseRequestStore::getWarehouseRequestItemsFor(
    const QStringList &requestIds)
{
    if (requestIds.isEmpty())
        return {};
    // The ids travel as one JSON array, such as ["a","b"], that json_each unpacks into rows. The
    // statement text stays the same for any number of ids and uses a single bound parameter, clear
    // of SQLite's limit on them.
    const QString ids = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(requestIds)).toJson(QJsonDocument::Compact));
    return linesByRequest(m_db.db().query(
        QStringLiteral("SELECT l.*, c.code AS catalog_code FROM warehouse_request_items l "
                       "LEFT JOIN warehouse_catalog_items c ON c.id = l.catalog_item_id "
                       "WHERE l.request_id IN (SELECT value FROM json_each(?)) "
                       "AND l.deleted_at IS NULL "
                       "ORDER BY l.request_id, l.item_name COLLATE BINARY"),
        {ids}));
}

// Both joins are inner, so a catalog request needs an existing requester and work order to be
// listed. An official number that is NULL or only spaces falls back to the internal code.
QList<Row> WarehouseRequestStore::getWarehouseCatalogRequests(const QString &branchId)
{
    return m_db.db().query(
        QStringLiteral(
            "SELECT q.*, u.full_name AS requested_by_name, "
            "CASE WHEN TRIM(COALESCE(w.official_number, '')) <> '' THEN 'OT ' || w.official_number "
            "     ELSE w.internal_code END AS work_order_label "
            "FROM warehouse_catalog_requests q JOIN users u ON u.id = q.requested_by "
            "JOIN work_orders w ON w.id = q.work_order_id "
            "WHERE q.branch_id = ? ORDER BY q.created_at DESC"),
        {branchId});
}

// An assignment counts only while its catalog item is live. When several are active, the one
// updated last wins.
Row WarehouseRequestStore::getActiveAssetPreoperationalAssignment(const QString &assetId)
{
    return m_db.db().queryOne(
        QStringLiteral("SELECT a.id, a.branch_id, a.asset_id, a.preoperational_type, a.is_active, "
                       "a.created_at, a.created_by, a.updated_at, a.updated_by, "
                       "c.type AS asset_type, c.code AS asset_code, "
                       "c.name AS asset_name FROM asset_preoperational_assignments a "
                       "JOIN warehouse_catalog_items c ON c.id = a.asset_id "
                       "WHERE a.asset_id = ? AND a.is_active = 1 AND c.deleted_at IS NULL "
                       "ORDER BY a.updated_at DESC LIMIT 1"),
        {assetId});
}

QString WarehouseRequestStore::warehouseEditNotice(const QString &requestId)
{
    // Notices live in app_settings under one key per request: request "abc" reads
    // "warehouse_edit_notice:abc".
    const QVariant value =
        m_db.db().scalar(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"),
                         {QStringLiteral("warehouse_edit_notice:") + requestId});
    return value.isValid() ? value.toString() : QString();
}
