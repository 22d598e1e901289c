/*
 * Keeps inspection routes and their assignments to walker groups in the local database. A write
 * first reads the rows it needs and checks branch rights and input, and only then changes rows,
 * writes the audit trail and queues the change inside one transaction. Nothing is deleted here: a
 * route becomes ARCHIVED and an assignment gets a removed_at, so "open" means removed_at IS NULL.
 * A group's work_order_id is derived from its open routes, so writes that alter a route's order or
 * status, or a group's assignments, recompute it after their own updates. The read methods return
 * joined rows for display and leave out routes whose order is deleted.
 */
#include "data/hse/inspection_route_store.h"

#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"

#include <stdexcept>

// The store is returned by value and holds nothing but a reference to this database, so it can be
// created for a single call but must not outlive the database.
InspectionRouteStore LocalDatabase::inspectionRoutes()
{
    return InspectionRouteStore(*this);
}

namespace {

// Text of the std::invalid_argument raised for an unknown frequency; the other messages below
// travel in a RuleError.
const QString kBadFrequency = QStringLiteral("FRECUENCIA DE RECORRIDO NO VÁLIDA.");
const QString kWalkerGone = QStringLiteral("EL RECORREDOR YA NO ESTÁ ACTIVO.");
// One message covers three cases that requireRouteOrder does not tell apart: the order is missing,
// deleted, or belongs to another branch.
const QString kOrderUnavailable =
    QStringLiteral("LA OT SELECCIONADA YA NO ESTÁ DISPONIBLE EN ESTA SECCIONAL.");
const QString kPipelineRequired = QStringLiteral("INDICA EL GASODUCTO DEL RECORRIDO.");
const QString kRouteNotActive = QStringLiteral("EL RECORRIDO YA NO ESTÁ ACTIVO.");
// Assigning and replacing run the same check through requireAssignableRoute but word the failure
// differently, hence the pairs kRouteUnavailable and kNewRouteUnavailable, kAlreadyAssigned and
// kNewAlreadyAssigned.
const QString kRouteUnavailable = QStringLiteral("EL RECORRIDO YA NO ESTÁ DISPONIBLE.");
const QString kAlreadyAssigned = QStringLiteral("ESTE RECORRIDO YA ESTÁ ASIGNADO A LA PERSONA.");
const QString kAssignmentClosed = QStringLiteral("LA ASIGNACIÓN DE RECORRIDO YA NO ESTÁ ACTIVA.");
const QString kNewRouteUnavailable = QStringLiteral("EL NUEVO RECORRIDO YA NO ESTÁ DISPONIBLE.");
const QString kNewAlreadyAssigned = QStringLiteral("ESE RECORRIDO YA ESTÁ ASIGNADO A LA PERSONA.");
// Entity names that go with a row id into audit, recordChange and queue. The name has to match the
// table the id comes from, since the id alone does not tell a route from an assignment or a group.
const QString kRouteEntity = QStringLiteral("INSPECTION_ROUTE");
const QString kAssignmentEntity = QStringLiteral("INSPECTION_ROUTE_ASSIGNMENT");
const QString kGroupEntity = QStringLiteral("PERSONNEL_ACTIVITY_GROUP");

// Returns the route whatever its status, and an empty row when the id is unknown. Callers test the
// status themselves because they react differently: an update raises an error, an archive returns
// quietly.
Row routeRow(Connection &c, const QString &routeId)
{
    return c.queryOne(QStringLiteral("SELECT id, branch_id, status FROM inspection_routes "
                                     "WHERE id = ?"),
                      {routeId});
}

// Ties a route to an order of its own branch. The branch is part of the query, so an existing
// order of another branch is refused just like a missing one.
void requireRouteOrder(Connection &c, const QString &branchId, const QString &workOrderId)
{
    if (c.queryOne(QStringLiteral("SELECT 1 FROM work_orders WHERE id = ? AND branch_id = ? AND "
                                  "deleted_at IS NULL"),
                   {workOrderId, branchId})
            .isEmpty())
        throw RuleError(kOrderUnavailable);
}

// The route can go to the group: active, of the group's branch, not already
// held by it. Otherwise `unavailable` or `alreadyAssigned`.
void requireAssignableRoute(Connection &c, const QString &routeId, const QString &groupId,
                            const QString &branchId, const QString &unavailable,
                            const QString &alreadyAssigned)
{
    // A missing, archived or foreign route gives the same error, so the message does not reveal
    // which of the three it was.
    const Row route = routeRow(c, routeId);
    if (route.isEmpty() || route.text(QStringLiteral("status")) != QLatin1String("ACTIVE") ||
        route.text(QStringLiteral("branch_id")) != branchId)
        throw RuleError(unavailable);
    // Only open assignments count as duplicates. A route that was taken from the group earlier can
    // be given to it again, which adds a new row and leaves the closed one as history.
    if (!c.queryOne(QStringLiteral("SELECT 1 FROM inspection_route_assignments WHERE route_id = ? "
                                   "AND personnel_group_id = ? AND removed_at IS NULL"),
                    {routeId, groupId})
             .isEmpty())
        throw RuleError(alreadyAssigned);
}

// An assignment still open, with its route, its group and the group's branch;
// empty when there is none.
Row openAssignment(Connection &c, const QString &assignmentId)
{
    // The group's status is not tested here, so an assignment of a group that is no longer active
    // is still found and can be closed.
    return c.queryOne(
        QStringLiteral("SELECT a.route_id, a.personnel_group_id, g.branch_id FROM "
                       "inspection_route_assignments a JOIN personnel_activity_groups g ON "
                       "g.id = a.personnel_group_id WHERE a.id = ? AND a.removed_at IS NULL"),
        {assignmentId});
}

// Creation and update stamps get the same time and actor. removed_at is not given, and the row
// counts as open only while that column is NULL. It opens no transaction, so the caller must hold
// one around it and the sync that follows.
void insertAssignment(Connection &c, const QString &id, const QString &routeId,
                      const QString &groupId, const QString &now, const QString &actor)
{
    c.execute(QStringLiteral("INSERT INTO inspection_route_assignments (id, route_id, "
                             "personnel_group_id, assigned_at, assigned_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?)"),
              {id, routeId, groupId, now, actor, now, actor});
}

// The distinct walker groups with an open assignment to the route.
QStringList walkersOf(LocalDatabase &db, const QString &routeId)
{
    return db.stringColumn(QStringLiteral("SELECT DISTINCT personnel_group_id FROM "
                                          "inspection_route_assignments WHERE route_id = ? AND "
                                          "removed_at IS NULL ORDER BY personnel_group_id"),
                           {routeId}, QStringLiteral("personnel_group_id"));
}

} // namespace

// Turns the stored code into the Spanish word used in the change texts. The match is exact, so
// "WEEKLY" gives "SEMANAL" while "weekly" comes back as it is.
QString InspectionRouteStore::inspectionRouteFrequencyLabel(const QString &frequency)
{
    if (frequency == QLatin1String("DAILY"))
        return QStringLiteral("DIARIA");
    if (frequency == QLatin1String("WEEKLY"))
        return QStringLiteral("SEMANAL");
    if (frequency == QLatin1String("BIWEEKLY"))
        return QStringLiteral("QUINCENAL");
    if (frequency == QLatin1String("MONTHLY"))
        return QStringLiteral("MENSUAL");
    // An unlisted code is shown raw instead of failing, since a label is for display; refusing bad
    // codes is the work of validateInspectionRouteFrequency. Null is handled apart from other
    // texts.
    return frequency.isNull() ? QStringLiteral("") : frequency;
}

// Accepts exactly the four codes that have a label above, without changing case or trimming, so
// "daily" is refused. A new frequency has to be added in both methods, or it is either rejected on
// write or shown as a raw code.
void InspectionRouteStore::validateInspectionRouteFrequency(const QString &frequency)
{
    if (frequency != QLatin1String("DAILY") && frequency != QLatin1String("WEEKLY") &&
        frequency != QLatin1String("BIWEEKLY") && frequency != QLatin1String("MONTHLY"))
        throw std::invalid_argument(kBadFrequency.toStdString());
}

// Raises the same error for an unknown group, a group of another activity type and one that is not
// ACTIVE. It does not check the branch or the caller's rights; the callers do that.
void InspectionRouteStore::validateRecorredorGroup(const QString &groupId)
{
    if (m_db.db()
            .queryOne(QStringLiteral("SELECT 1 FROM personnel_activity_groups WHERE id = ? AND "
                                     "activity_type = 'RECORREDOR' AND status = 'ACTIVE'"),
                      {groupId})
            .isEmpty())
        throw RuleError(kWalkerGone);
}

// Recomputes the order from the stored rows instead of taking it as an argument, so it must run
// after the assignment or route change it should reflect, within the same transaction.
void InspectionRouteStore::syncRecorredorReferenceWorkOrder(const QString &groupId)
{
    Connection &c = m_db.db();
    // The earliest assigned route wins, with route creation time and id as tie-breakers so the
    // choice is stable. Archived routes and deleted orders are passed over: if the group got route
    // A on day 1 and B on day 5, and A's order is deleted, B's order is chosen.
    const QVariant orderId = c.scalar(
        QStringLiteral("SELECT r.work_order_id FROM inspection_route_assignments a "
                       "JOIN inspection_routes r ON r.id = a.route_id AND r.status = 'ACTIVE' "
                       "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
                       "WHERE a.personnel_group_id = ? AND a.removed_at IS NULL "
                       "ORDER BY a.assigned_at, r.created_at, r.id LIMIT 1"),
        {groupId});
    // Runs even when no route qualified, so a group that lost its last route does not keep the old
    // order. For a group that is not an ACTIVE walker group the WHERE matches nothing and its
    // order stays as it was.
    c.execute(QStringLiteral("UPDATE personnel_activity_groups SET work_order_id = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ? AND "
                             "activity_type = 'RECORREDOR' AND status = 'ACTIVE'"),
              {orderId, LocalDatabase::now(), m_db.actorId(), groupId});
}

// Returns the new route's id. Checks run in a fixed order: rights, pipeline, frequency, order; the
// first to fail raises its error before anything is written.
QString InspectionRouteStore::createInspectionRoute(const QString &branchId,
                                                    const QString &workOrderId,
                                                    const QString &gasPipeline,
                                                    const QString &frequency)
{
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
    // Emptiness is tested on the converted text because that is the text stored and shown in the
    // change record.
    const QString pipeline = LocalDatabase::upper(gasPipeline);
    if (pipeline.isEmpty())
        throw RuleError(kPipelineRequired);
    validateInspectionRouteFrequency(frequency);
    requireRouteOrder(c, branchId, workOrderId);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // The flag is false when the connection is already in a transaction, so the method can also
    // run as a step of a caller's larger one. The other writes here do the same.
    Transaction tx(c, !c.inTransaction());
    // The status is not listed, so it comes from the table's default. The other methods only work
    // with a route whose status is ACTIVE.
    c.execute(QStringLiteral("INSERT INTO inspection_routes (id, branch_id, work_order_id, "
                             "gas_pipeline, frequency, created_at, created_by, updated_at, "
                             "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, workOrderId, pipeline, frequency, now, actor, now, actor});
    store_support::recordChange(m_db, QStringLiteral("CREATE"),
                                QStringLiteral("Creó recorrido ") + pipeline +
                                    QStringLiteral(" · ") +
                                    inspectionRouteFrequencyLabel(frequency) + QLatin1Char('.'),
                                id, kRouteEntity);
    tx.commit();
    return id;
}

// Replaces all three editable values at once, so the caller must pass the unchanged ones too. The
// branch cannot be changed, and the new order has to belong to the route's present branch.
void InspectionRouteStore::updateInspectionRoute(const QString &routeId,
                                                 const QString &workOrderId,
                                                 const QString &gasPipeline,
                                                 const QString &frequency)
{
    Connection &c = m_db.db();
    const Row route = routeRow(c, routeId);
    // Rights are checked before the status, so someone without rights on the branch is not told
    // that the route is archived. An unknown route has no branch to check and goes straight to the
    // error below.
    if (!route.isEmpty())
        branch_rights::requireBranchManager(m_db, route.text(QStringLiteral("branch_id")),
                                            crew_support::kNotAllowed());
    if (route.isEmpty() || route.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        throw RuleError(kRouteNotActive);
    const QString pipeline = LocalDatabase::upper(gasPipeline);
    if (pipeline.isEmpty())
        throw RuleError(kPipelineRequired);
    validateInspectionRouteFrequency(frequency);
    requireRouteOrder(c, route.text(QStringLiteral("branch_id")), workOrderId);
    const QStringList walkers = walkersOf(m_db, routeId);

    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE inspection_routes SET work_order_id = ?, gas_pipeline = ?, "
                             "frequency = ?, updated_at = ?, updated_by = ? WHERE id = ?"),
              {workOrderId, pipeline, frequency, LocalDatabase::now(), m_db.actorId(), routeId});
    // The route may now point to another order, and it may be the oldest one for some of these
    // groups. This has to follow the UPDATE, because the sync reads the route's order from the
    // table.
    for (const QString &groupId : walkers)
        syncRecorredorReferenceWorkOrder(groupId);
    store_support::recordChange(m_db, QStringLiteral("UPDATE"),
                                QStringLiteral("Editó recorrido ") + pipeline +
                                    QStringLiteral(" · ") +
                                    inspectionRouteFrequencyLabel(frequency) + QLatin1Char('.'),
                                routeId, kRouteEntity);
    tx.commit();
}

void InspectionRouteStore::archiveInspectionRoute(const QString &routeId)
{
    Connection &c = m_db.db();
    const Row route = routeRow(c, routeId);
    // Archiving twice is harmless: an unknown or already archived route ends the call before the
    // rights check, with no audit entry and no new archived_at.
    if (route.isEmpty() || route.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        return;
    branch_rights::requireBranchManager(m_db, route.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
    // The groups must be collected before the assignments are closed. Afterwards walkersOf would
    // find no open assignment, and the groups would keep the archived route's order.
    const QStringList walkers = walkersOf(m_db, routeId);
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE inspection_routes SET status = 'ARCHIVED', archived_at = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, now, actor, routeId});
    // Touches every assignment of the route, closed ones included. COALESCE keeps the date and
    // person of an earlier removal, so one closed on day 3 still says day 3 when the route is
    // archived on day 9, and only the open ones get the present stamp.
    c.execute(QStringLiteral("UPDATE inspection_route_assignments SET "
                             "removed_at = COALESCE(removed_at, ?), "
                             "removed_by = COALESCE(removed_by, ?), updated_at = ?, "
                             "updated_by = ? WHERE route_id = ?"),
              {now, actor, now, actor, routeId});
    // Each group moves on to its next oldest open route. The route and its assignments have to be
    // updated first, since the sync skips both archived routes and closed assignments.
    for (const QString &groupId : walkers)
        syncRecorredorReferenceWorkOrder(groupId);
    m_db.audit(QStringLiteral("ARCHIVE"),
               QStringLiteral("Eliminó un recorrido. Se conserva el historial."), routeId,
               kRouteEntity);
    m_db.queue(kRouteEntity, routeId, QStringLiteral("UPDATE"));
    tx.commit();
}

void InspectionRouteStore::assignInspectionRoute(const QString &groupId, const QString &routeId)
{
    Connection &c = m_db.db();
    // No row means an unknown group. The rights check is then skipped for want of a branch, and
    // validateRecorredorGroup raises the error.
    const QVariant groupBranch = c.scalar(
        QStringLiteral("SELECT branch_id FROM personnel_activity_groups WHERE id = ?"), {groupId});
    if (groupBranch.isValid())
        branch_rights::requireBranchManager(m_db, groupBranch.toString(),
                                            crew_support::kNotAllowed());
    validateRecorredorGroup(groupId);
    // The branch passed is the group's, so a group can only receive routes of its own branch, the
    // one the rights were checked for.
    requireAssignableRoute(c, routeId, groupId, groupBranch.toString(), kRouteUnavailable,
                           kAlreadyAssigned);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    insertAssignment(c, id, routeId, groupId, now, actor);
    // A group that already has older open routes on live orders keeps its order; the new route
    // decides it only when it comes first.
    syncRecorredorReferenceWorkOrder(groupId);
    m_db.audit(QStringLiteral("ASSIGN"), QStringLiteral("Asignó un recorrido a un recorredor."), id,
               kAssignmentEntity);
    m_db.queue(kAssignmentEntity, id, QStringLiteral("CREATE"));
    // The sync may have changed the group's work_order_id, so the group is queued along with the
    // new assignment.
    m_db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Closes the old assignment and opens a new one instead of editing route_id, so the history still
// shows which route the group had and until when.
void InspectionRouteStore::replaceInspectionRouteAssignment(const QString &assignmentId,
                                                            const QString &newRouteId)
{
    Connection &c = m_db.db();
    const Row assignment = openAssignment(c, assignmentId);
    if (assignment.isEmpty())
        throw RuleError(kAssignmentClosed);
    const QString branchId = assignment.text(QStringLiteral("branch_id"));
    branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
    // Choosing the route already held changes nothing. Without this return, requireAssignableRoute
    // would find the present assignment and report a duplicate.
    if (assignment.text(QStringLiteral("route_id")) == newRouteId)
        return;
    const QString groupId = assignment.text(QStringLiteral("personnel_group_id"));
    validateRecorredorGroup(groupId);
    requireAssignableRoute(c, newRouteId, groupId, branchId, kNewRouteUnavailable,
                           kNewAlreadyAssigned);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    // The old row is closed with the same time that the new one gets as assigned_at, so the two
    // periods meet without a gap.
    c.execute(QStringLiteral("UPDATE inspection_route_assignments SET removed_at = ?, "
                             "removed_by = ?, updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, actor, now, actor, assignmentId});
    insertAssignment(c, id, newRouteId, groupId, now, actor);
    // The new assignment starts at the end of the line. If the group holds A from day 1 and B from
    // day 5, replacing A with C on day 9 makes B the oldest, so the group takes B's order, not
    // C's.
    syncRecorredorReferenceWorkOrder(groupId);
    m_db.audit(QStringLiteral("UPDATE"),
               QStringLiteral("Cambió el recorrido asignado a un recorredor."), id,
               kAssignmentEntity);
    // Two assignment rows changed, so both are queued: the closed one as an update and its
    // successor as a creation. The audit entry carries the new id.
    m_db.queue(kAssignmentEntity, assignmentId, QStringLiteral("UPDATE"));
    m_db.queue(kAssignmentEntity, id, QStringLiteral("CREATE"));
    m_db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Unlike assigning or replacing, this does not require the group to be active, so assignments of a
// closed group can still be ended. The sync then leaves that group's order alone.
void InspectionRouteStore::removeInspectionRouteAssignment(const QString &assignmentId)
{
    Connection &c = m_db.db();
    const Row assignment = openAssignment(c, assignmentId);
    if (assignment.isEmpty())
        return;
    branch_rights::requireBranchManager(m_db, assignment.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
    const QString groupId = assignment.text(QStringLiteral("personnel_group_id"));
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE inspection_route_assignments SET removed_at = ?, "
                             "removed_by = ?, updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, actor, now, actor, assignmentId});
    syncRecorredorReferenceWorkOrder(groupId);
    m_db.audit(QStringLiteral("REMOVE"), QStringLiteral("Quitó un recorrido a un recorredor."),
               assignmentId, kAssignmentEntity);
    m_db.queue(kAssignmentEntity, assignmentId, QStringLiteral("UPDATE"));
    m_db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
    tx.commit();
}

// The inner join hides an ACTIVE route whose order has been deleted. assigned_count comes from a
// subquery on open assignments, so a route with none is still listed, with 0. The caller's rights
// are not checked here.
QList<Row> InspectionRouteStore::getInspectionRoutes(const QString &branchId)
{
    return m_db.db().query(
        QStringLiteral("SELECT r.*, w.official_number, w.internal_code, "
                       "w.title AS work_order_title, w.location AS work_order_location, "
                       "w.pdf_path AS work_order_pdf_path, (SELECT COUNT(*) FROM "
                       "inspection_route_assignments a WHERE a.route_id = r.id AND "
                       "a.removed_at IS NULL) AS assigned_count "
                       "FROM inspection_routes r JOIN work_orders w ON w.id = r.work_order_id "
                       "AND w.deleted_at IS NULL WHERE r.branch_id = ? AND r.status = 'ACTIVE' "
                       "ORDER BY r.updated_at DESC, r.created_at DESC, r.id"),
        {branchId});
}

// Uses the same joins, filters and sort as syncRecorredorReferenceWorkOrder, so the first row is
// the route whose order the sync picks. Change the two together. In each row id is the route's,
// and assignment_id is the one to pass for replacing or removing.
QList<Row> InspectionRouteStore::getInspectionRoutesForGroup(const QString &groupId)
{
    return m_db.db().query(
        QStringLiteral("SELECT a.id AS assignment_id, a.assigned_at, r.*, w.official_number, "
                       "w.internal_code, w.title AS work_order_title, "
                       "w.location AS work_order_location, "
                       "w.description AS work_order_description, "
                       "w.pdf_path AS work_order_pdf_path "
                       "FROM inspection_route_assignments a "
                       "JOIN inspection_routes r ON r.id = a.route_id AND r.status = 'ACTIVE' "
                       "JOIN work_orders w ON w.id = r.work_order_id AND w.deleted_at IS NULL "
                       "WHERE a.personnel_group_id = ? AND a.removed_at IS NULL "
                       "ORDER BY a.assigned_at, r.created_at, r.id"),
        {groupId});
}

// Filters by branch and deletion just as requireRouteOrder does, so the orders offered are those a
// route will accept. The LEFT JOIN keeps orders without a leader, and member_count counts active
// members only.
QList<WorkOrder> InspectionRouteStore::getInspectionRouteWorkOrders(const QString &branchId)
{
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT w.*, u.full_name AS leader_name, "
                       "(SELECT COUNT(*) FROM work_order_members m WHERE m.work_order_id = w.id "
                       "AND m.is_active = 1) AS member_count "
                       "FROM work_orders w LEFT JOIN users u ON u.id = w.leader_user_id "
                       "WHERE w.branch_id = ? AND w.deleted_at IS NULL "
                       "ORDER BY w.created_at DESC, w.id"),
        {branchId});
    return store_support::recordsFromRows<WorkOrder>(rows);
}
