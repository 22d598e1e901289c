/*
 * Reads a branch's crew-held open orders and its crews' vehicles with one query each and groups
 * the rows in memory by crew id, so a caller looks a crew up in the returned hash; a crew without
 * a matching row has no key there.
 */
#include "data/crew_page_reads.h"

#include "data/local_database.h"
#include "data/work_order_sql.h"

namespace crew_page_reads {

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
    // Appending in row order keeps the query's sorting inside each crew's list. A status outside
    // the four named ones ranks 4, so it comes after ASSIGNED.
    for (const Row &row : rows)
        byCrew[row.text(QStringLiteral("crew_id"))].append(WorkOrder::fromRow(row));
    return byCrew;
}

QHash<QString, Row> crewVehiclesByCrew(LocalDatabase &db, const QString &branchId)
{
    QHash<QString, Row> byCrew;
    // The inner join drops a crew with no vehicle or a deleted one. The left join keeps a crew
    // without a driver, with driver_name null.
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

} // namespace crew_page_reads
