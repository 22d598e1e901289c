/*
 * Loads the lists of a whole branch at once and groups the flat rows in memory by crew or group
 * id. The SQL does the filtering and ordering; appending rows as they arrive keeps that order
 * inside each list, while the hash itself has no order. An id without matching rows gets no entry,
 * so a missing key means nothing was found.
 */
#include "data/crews/crew_page_reads.h"

#include "data/local_database.h"
#include "data/workorders/work_order_sql.h"

namespace crew_page_reads {

// The status rank comes before the date: a PAUSED order created today still follows an IN_PROGRESS
// one from last month. Changing the ORDER BY changes the order of every list returned.
QHash<QString, QList<WorkOrder>> openWorkOrdersByCrew(LocalDatabase &db, const QString &branchId)
{
    QHash<QString, QList<WorkOrder>> byCrew;
    const QList<Row> rows = db.db().query(
        work_order_sql::selectOrders() +
            QStringLiteral(" WHERE w.branch_id = ? AND w.crew_id IS NOT NULL AND w.deleted_at IS NULL "
                           "AND w.status <> 'CLOSED' ORDER BY CASE w.status WHEN 'IN_PROGRESS' THEN 0 "
                           "WHEN 'PAUSED' THEN 1 WHEN 'STANDBY' THEN 2 WHEN 'ASSIGNED' THEN 3 ELSE 4 END, "
                           "w.created_at DESC"),
        {branchId});
    for (const Row &row : rows)
        byCrew[row.text(QStringLiteral("crew_id"))].append(WorkOrder::fromRow(row));
    return byCrew;
}

// The inner join on the item drops crews without a vehicle or whose item is deleted. The left join
// on users keeps a crew whose driver is not found, with driver_name null. The hash holds one row
// per crew, so a second row for the same id would replace the first.
QHash<QString, Row> crewVehiclesByCrew(LocalDatabase &db, const QString &branchId)
{
    QHash<QString, Row> byCrew;
    const QList<Row> rows = db.db().query(
        QStringLiteral("SELECT c.id AS crew_id, c.name AS crew_name, c.vehicle_item_id, c.driver_user_id, "
                       "i.code, i.name, u.full_name AS driver_name FROM crews c "
                       "JOIN warehouse_catalog_items i ON i.id = c.vehicle_item_id AND i.deleted_at IS NULL "
                       "LEFT JOIN users u ON u.id = c.driver_user_id "
                       "WHERE c.branch_id = ? AND c.status = 'ACTIVE'"),
        {branchId});
    for (const Row &row : rows)
        byCrew.insert(row.text(QStringLiteral("crew_id")), row);
    return byCrew;
}

// The job role's name wins over the manually entered title, which serves only when the user has no
// job role row. The membership id settles the order of people with equal names, so the list stays
// stable between reads.
QHash<QString, QList<Row>> activityMembersByGroup(LocalDatabase &db, const QString &branchId,
                                                  const QString &activityType)
{
    QHash<QString, QList<Row>> byGroup;
    const QList<Row> rows = db.db().query(
        QStringLiteral("SELECT m.id AS membership_id, m.group_id, m.user_id, u.full_name, "
                       "COALESCE(jr.name, u.manual_job_title) AS job_role_name, m.assigned_at "
                       "FROM personnel_activity_groups g "
                       "JOIN personnel_activity_members m ON m.group_id = g.id AND m.removed_at IS NULL "
                       "JOIN users u ON u.id = m.user_id LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                       "WHERE g.branch_id = ? AND g.activity_type = ? AND g.status = 'ACTIVE' "
                       "ORDER BY u.full_name COLLATE NOCASE, m.id"),
        {branchId, activityType});
    for (const Row &row : rows)
        byGroup[row.text(QStringLiteral("group_id"))].append(row);
    return byGroup;
}

// Starts from the groups because the branch filter is on them, not on the route or its order. All
// the joins are inner: an assignment disappears from the result as soon as its route is no longer
// ACTIVE or its order is deleted, even if the assignment itself is still open.
QHash<QString, QList<Row>> assignedRoutesByGroup(LocalDatabase &db, const QString &branchId)
{
    QHash<QString, QList<Row>> byGroup;
    // r.* brings the route's own id, so the assignment's id is aliased to keep the two apart; the
    // order's title and location are aliased for the same reason. Assignments made at the same
    // moment fall back to the route's creation time and then its id.
    const QList<Row> rows = db.db().query(
        QStringLiteral("SELECT a.id AS assignment_id, a.personnel_group_id, a.assigned_at, r.*, "
                       "w.official_number, w.internal_code, w.title AS work_order_title, "
                       "w.location AS work_order_location "
                       "FROM personnel_activity_groups g "
                       "JOIN inspection_route_assignments a ON a.personnel_group_id = g.id "
                       "AND a.removed_at IS NULL "
                       "JOIN inspection_routes r ON r.id = a.route_id AND r.status = 'ACTIVE' "
                       "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
                       "WHERE g.branch_id = ? AND g.status = 'ACTIVE' "
                       "ORDER BY a.assigned_at, r.created_at, r.id"),
        {branchId});
    for (const Row &row : rows)
        byGroup[row.text(QStringLiteral("personnel_group_id"))].append(row);
    return byGroup;
}

} // namespace crew_page_reads
