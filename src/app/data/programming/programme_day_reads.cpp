/*
 * Answers questions about many orders, people or crews with one statement per call, so the cost
 * does not grow with a query per id. The ids travel as a single JSON parameter, while table and
 * column names are pasted into the SQL text and must therefore stay constants of this code. Task
 * lookups share linkedTasks and crew lookups share crewRows; the public functions only supply the
 * tables and columns. An empty id list gives an empty result without touching the database, and an
 * id that finds nothing is simply absent from the result.
 */
#include "data/programming/programme_day_reads.h"

#include "data/local_database.h"
#include "data/store_support.h"
#include "data/workorders/work_order_sql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace programme_reads {

namespace {

// The ids as one JSON array bound to a single parameter and read back with
// json_each, so a list of any length stays one statement.
QString idArray(const QStringList &ids)
{
    // Blank and repeated ids are dropped and the first appearance keeps its place: "a", "", "b",
    // "a" becomes ["a","b"].
    QSet<QString> seen;
    QJsonArray array;
    for (const QString &id : ids) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        array.append(id);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QHash<QString, QList<CoveredTaskCatalogItem>> linkedTasks(LocalDatabase &db, const QString &table,
                                                          const QString &ownerColumn,
                                                          const QStringList &ownerIds)
{
    // Groups in SQL by task and turns the result round into lists by owner. Only the ids are
    // bound; table and ownerColumn become part of the statement.
    QHash<QString, QList<CoveredTaskCatalogItem>> byOwner;
    if (ownerIds.isEmpty())
        return byOwner;
    // Each live task once, in catalog order, with the owners linked to it as
    // a JSON array: a day links hundreds of people to the same few tasks. A
    // live link is unique per owner and task (the table's index).
    const QList<Row> tasks = db.db().query(
        QStringLiteral("SELECT t.id, t.branch_id, t.code, t.name, t.description, t.procedures, "
                       "t.knowledge, g.owners FROM (SELECT l.task_id, json_group_array(l.%2) AS "
                       "owners FROM %1 l WHERE l.%2 IN (SELECT value FROM json_each(?)) "
                       "AND l.deleted_at IS NULL GROUP BY l.task_id) g "
                       "JOIN covered_task_catalog t ON t.id = g.task_id AND t.deleted_at IS NULL "
                       "ORDER BY CAST(t.code AS INTEGER), t.code COLLATE NOCASE, "
                       "t.name COLLATE NOCASE")
            .arg(table, ownerColumn),
        {idArray(ownerIds)});
    // The rows arrive in catalog order and are appended in that order, so each owner's list is
    // sorted without a sort of its own. The cast reads a code's leading digits: "2" comes before
    // "10", and "10" before "10A", which has the same number but the longer text.
    for (const Row &row : tasks) {
        // Built once per task and then copied to each of its owners, so a task linked to 300
        // people is read from its row once.
        const CoveredTaskCatalogItem task = CoveredTaskCatalogItem::fromRow(row);
        const QJsonArray owners =
            QJsonDocument::fromJson(row.text(QStringLiteral("owners")).toUtf8()).array();
        for (const QJsonValue &owner : owners)
            byOwner[owner.toString()].append(task);
    }
    return byOwner;
}

// The rows "SELECT c.id AS crew_id, <columnsAndTables> WHERE c.id IN (ids)"
// gives, by crew id.
QHash<QString, Row> crewRows(LocalDatabase &db, const QString &columnsAndTables,
                             const QStringList &crewIds)
{
    QHash<QString, Row> byCrew;
    if (crewIds.isEmpty())
        return byCrew;
    const QList<Row> rows = db.db().query(
        QStringLiteral("SELECT c.id AS crew_id, %1 WHERE c.id IN (SELECT value FROM json_each(?))")
            .arg(columnsAndTables),
        {idArray(crewIds)});
    // The crew id is both the key and the crew_id column of the row, so columnsAndTables must not
    // select another column of that name.
    for (const Row &row : rows)
        byCrew.insert(row.text(QStringLiteral("crew_id")), row);
    return byCrew;
}

} // namespace

QList<WorkOrder> workOrdersOfEntries(LocalDatabase &db, const QString &branchId,
                                     const QList<ProgramEntry> &entries)
{
    QStringList ids;
    for (const ProgramEntry &entry : entries)
        ids.append(entry.workOrderId);
    if (ids.isEmpty())
        return {};
    // An entry that names an order of another branch, or a deleted one, adds nothing to the
    // result. Several entries of one order still give that order once.
    return store_support::recordsFromRows<WorkOrder>(db.db().query(
        work_order_sql::selectOrders() +
            // "+w.branch_id": look the orders up by id, not through the branch.
            QStringLiteral(" WHERE w.id IN (SELECT value FROM json_each(?)) AND +w.branch_id = ? "
                           "AND w.deleted_at IS NULL ORDER BY w.created_at DESC"),
        {idArray(ids), branchId}));
}

QHash<QString, QList<CoveredTaskCatalogItem>> requiredTasksByOrder(LocalDatabase &db,
                                                                   const QStringList &workOrderIds)
{
    return linkedTasks(db, QStringLiteral("work_order_required_tasks"),
                       QStringLiteral("work_order_id"), workOrderIds);
}

QHash<QString, QList<CoveredTaskCatalogItem>> coveredTasksByUser(LocalDatabase &db,
                                                                 const QStringList &userIds)
{
    return linkedTasks(db, QStringLiteral("worker_covered_tasks"), QStringLiteral("user_id"),
                       userIds);
}

QHash<QString, QString> crewNamesById(LocalDatabase &db, const QStringList &crewIds)
{
    QHash<QString, QString> names;
    // The inner join drops a crew whose type row is missing, so such a crew has no name here.
    const QHash<QString, Row> rows = crewRows(
        db, QStringLiteral("c.name FROM crews c JOIN crew_types t ON t.id = c.crew_type_id"),
        crewIds);
    for (auto row = rows.constBegin(); row != rows.constEnd(); ++row)
        names.insert(row.key(), row->text(QStringLiteral("name")));
    return names;
}

QHash<QString, Row> crewVehiclesByCrew(LocalDatabase &db, const QStringList &crewIds)
{
    // The inner join on the item leaves out crews without a vehicle and crews whose vehicle is
    // deleted. The driver is joined loosely: a crew with a vehicle but no driver is still
    // returned, with a null driver_name.
    return crewRows(db,
                    QStringLiteral("c.vehicle_item_id, c.driver_user_id, i.code, i.name, "
                                   "u.full_name AS driver_name FROM crews c "
                                   "JOIN warehouse_catalog_items i ON i.id = c.vehicle_item_id "
                                   "AND i.deleted_at IS NULL "
                                   "LEFT JOIN users u ON u.id = c.driver_user_id"),
                    crewIds);
}

} // namespace programme_reads
