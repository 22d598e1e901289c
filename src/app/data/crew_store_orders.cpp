// The work orders of permanent crews: assignment, removal, transfer, and the
// copy of a crew's present members onto the orders it holds.

#include "data/branch_rights.h"
#include "data/crew_store.h"
#include "data/crew_store_support.h"
#include "data/kept_statements.h"
#include "data/local_database.h"
#include "data/store_support.h"
#include "data/work_order_store.h"

namespace {

const QString kCrewUnavailable = QStringLiteral("La cuadrilla seleccionada no está disponible.");
const QString kOrderGone = QStringLiteral("LA OT YA NO EXISTE.");
const QString kOrderHasCrew = QStringLiteral("LA OT YA TIENE CUADRILLA. USA TRASLADAR OT.");
const QString kOrderNotPending =
    QStringLiteral("SOLO SE PUEDE ASIGNAR UNA OT PENDIENTE DE PROGRAMACIÓN.");
const QString kNotThisCrew = QStringLiteral("LA OT YA NO ESTÁ ASIGNADA A ESTA CUADRILLA.");
const QString kClosedUnassign = QStringLiteral("NO SE PUEDE QUITAR LA ASIGNACIÓN DE UNA OT CERRADA.");
const QString kTargetUnavailable = QStringLiteral("LA CUADRILLA DESTINO NO ESTÁ DISPONIBLE.");
const QString kNothingToTransfer = QStringLiteral("LA OT NO TIENE UNA ASIGNACIÓN PARA TRASLADAR.");
const QString kClosedTransfer = QStringLiteral("NO SE PUEDE TRASLADAR UNA OT CERRADA.");
const QString kSameCrew = QStringLiteral("SELECCIONA UNA CUADRILLA DIFERENTE.");
const QString kMainCrew = QStringLiteral("CUADRILLA PRINCIPAL");
const QString kSupportCrewGone = QStringLiteral("La cuadrilla de apoyo no existe.");
const QString kSupportOrderGone = QStringLiteral("La OT ya no existe.");
const QString kSupportIsPrimary =
    QStringLiteral("La cuadrilla principal no puede agregarse también como apoyo.");
const QString kSupportAlreadyAdded = QStringLiteral("Esta cuadrilla ya está agregada como apoyo.");

// The order's label in texts: its official number, else its internal code.
QString orderLabel(const Row &order)
{
    // A number made only of spaces counts as missing, while one that is used is returned as
    // stored, untrimmed.
    const QString number = order.text(QStringLiteral("official_number"));
    return number.trimmed().isEmpty() ? order.text(QStringLiteral("internal_code")) : number;
}

// Gives an empty row for an unknown or deleted order, which the callers turn into their own
// message. They read it before they write, so transfer and unassignment can still take the old
// crew and leader from it afterwards.
Row liveOrder(Connection &c, const QString &workOrderId)
{
    return c.queryOne(QStringLiteral("SELECT id, branch_id, crew_id, leader_user_id, status, "
                                     "official_number, internal_code FROM work_orders "
                                     "WHERE id = ? AND deleted_at IS NULL"),
                      {workOrderId});
}

} // namespace

// Copies the order's active members into the history as a stretch that ends at the given time. It
// changes no member row, so it has to run before the members are switched off or overwritten:
// afterwards the query would miss them, or find the start date and leader mark of the new
// assignment.
void CrewStore::archiveActiveWorkOrderMembers(const QString &workOrderId, const QString &crewName,
                                              const QString &time)
{
    Connection &c = m_db.db();
    const QList<Row> active = c.query(
        QStringLiteral("SELECT user_id, is_leader, assigned_at FROM work_order_members "
                       "WHERE work_order_id = ? AND is_active = 1 ORDER BY rowid"),
        {workOrderId});
    if (active.isEmpty())
        return;
    Statement insert(c, QStringLiteral("INSERT INTO work_order_member_history (id, work_order_id, "
                                       "user_id, crew_type, crew_name, is_leader, valid_from, "
                                       "valid_until, changed_by, created_at) "
                                       "VALUES (?, ?, ?, 'PRIMARY', ?, ?, ?, ?, ?, ?)"));
    const QString actor = m_db.actorId();
    // One prepared insert serves all members. It is reset before each binding because SQLite
    // refuses new values on a statement that has been stepped and not reset.
    for (const Row &row : active) {
        const QString from = row.text(QStringLiteral("assigned_at"));
        insert.reset();
        // A member without assigned_at gets the closing time as the start too, a stretch of no
        // length, so that valid_from is never blank.
        insert.bindAll({LocalDatabase::newId(), workOrderId, row.value(QStringLiteral("user_id")),
                        crewName, row.integer(QStringLiteral("is_leader"), 0),
                        from.isEmpty() ? time : from, time, actor, time});
        insert.execute();
    }
}

// Makes the order's primary members equal to crew.members and then carries the result to the order
// row, the programmes and the chat. It opens no transaction itself; assignment and transfer hold
// one around it, so that a failure halfway does not leave the members of one crew beside the
// crew_id of another.
void CrewStore::writeCrewMembersToWorkOrder(const QString &workOrderId, const CrewSummary &crew)
{
    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // The name comes from the crew the order holds now, so this read must precede the write of
    // crew_id below. On a transfer from crew A to crew B the history rows then say A; on a first
    // assignment there is no crew to join and kMainCrew stands in.
    const QVariant heldName = c.scalar(
        QStringLiteral("SELECT c.name FROM work_orders w JOIN crews c ON c.id = w.crew_id "
                       "WHERE w.id = ?"),
        {workOrderId});
    archiveActiveWorkOrderMembers(workOrderId, heldName.isValid() ? heldName.toString() : kMainCrew,
                                  now);
    // Everyone is switched off first, and the upsert switches the present members on again. With X
    // and Y active and a crew of Y and Z, X stays off, Y goes off and back on, and Z gets a new
    // row.
    c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                             "WHERE work_order_id = ?"),
              {now, workOrderId});
    // There is one row for each person on an order, so someone who returns reuses the old row and
    // its id, and the new id is dropped. assigned_at restarts at the same instant that closed the
    // archived stretch, so consecutive stretches meet without a gap or an overlap.
    Statement upsert(
        c, QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                          "is_active, assigned_at, assigned_by, removed_at) "
                          "VALUES (?, ?, ?, ?, 1, ?, ?, NULL) "
                          "ON CONFLICT(work_order_id, user_id) DO UPDATE SET "
                          "is_leader = excluded.is_leader, is_active = 1, "
                          "assigned_at = excluded.assigned_at, "
                          "assigned_by = excluded.assigned_by, removed_at = NULL"));
    for (const CrewMember &member : crew.members) {
        upsert.reset();
        upsert.bindAll({LocalDatabase::newId(), workOrderId, member.userId,
                        member.roleKind == QLatin1String("LEADER") ? 1 : 0, now, actor});
        upsert.execute();
    }
    const std::optional<CrewMember> leader = crew.leader();
    // The status is read from the stored row before this write changes it: PENDING_ASSIGNMENT
    // becomes ASSIGNED and any other status is kept, so an order IN_PROGRESS stays so through a
    // transfer or a change of members. A crew without a leader clears leader_user_id.
    m_db.workOrders().writeWorkOrderRow(
        workOrderId,
        {{QStringLiteral("crew_id"), crew.id},
         {QStringLiteral("leader_user_id"), leader ? QVariant(leader->userId) : QVariant()},
         {QStringLiteral("status"), crew_support::statusOnAssignment(c, workOrderId)}},
        now);
    syncProgramMembersForWorkOrder(workOrderId, crew);
}

// Replaces the order's PRIMARY lines in the programmes of today and later with the given crew's
// members; without a crew it only removes them. Programmes of earlier days keep the people they
// named.
void CrewStore::syncProgramMembersForWorkOrder(const QString &workOrderId,
                                               const std::optional<CrewSummary> &crew)
{
    Connection &c = m_db.db();
    // Programmes are found through the lines the order already has in them, so the ids are
    // collected before any line is deleted, and an order is not added to a programme it was not
    // in. DISTINCT is needed because a programme holds a line for each person.
    const QStringList programs = m_db.stringColumn(
        QStringLiteral("SELECT DISTINCT p.id FROM daily_programs p "
                       "JOIN daily_program_entries e ON e.program_id = p.id "
                       "WHERE e.work_order_id = ? AND p.program_date >= ? ORDER BY p.program_date"),
        {workOrderId, crew_support::localToday()}, QStringLiteral("id"));
    if (!programs.isEmpty()) {
        QVariant vehicle;
        QVariant driver;
        if (crew) {
            // The inner join yields no row when the crew has no vehicle or a deleted one. Vehicle
            // and driver then both stay null, so no driver is written for a vehicle that is gone.
            const Row row = queryOneKept(c,
                QStringLiteral("SELECT c.vehicle_item_id, c.driver_user_id FROM crews c "
                               "JOIN warehouse_catalog_items i ON i.id = c.vehicle_item_id "
                               "AND i.deleted_at IS NULL WHERE c.id = ?"),
                {crew->id});
            vehicle = row.value(QStringLiteral("vehicle_item_id"));
            driver = row.value(QStringLiteral("driver_user_id"));
        }
        // A crew change rewrites the lines of every open order of the crew:
        // the statements stay prepared on the connection from one order to
        // the next.
        const QString now = LocalDatabase::now();
        // Limiting the delete to PRIMARY keeps the lines of support crews on the same order.
        const QString drop = QStringLiteral("DELETE FROM daily_program_entries WHERE program_id = ? "
                                            "AND work_order_id = ? AND crew_type = 'PRIMARY'");
        // The last four values repeat programme, order, person and crew name for the subquery. It
        // does not look at crew_type, so a person who already has a support line under the same
        // crew name gets no second line.
        const QString insert = QStringLiteral(
            "INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, crew_type, "
            "crew_name, vehicle_item_id, vehicle_driver_user_id, created_at) "
            "SELECT ?, ?, ?, ?, 'PRIMARY', ?, ?, ?, ? WHERE NOT EXISTS "
            "(SELECT 1 FROM daily_program_entries WHERE program_id = ? AND "
            "work_order_id = ? AND user_id = ? AND crew_name = ?)");
        const QString present =
            QStringLiteral("DELETE FROM daily_program_absences WHERE program_id = ? AND user_id = ?");
        const QString stamp = QStringLiteral("UPDATE daily_programs SET updated_at = ? WHERE id = ?");
        for (const QString &programId : programs) {
            executeKept(c, drop, {programId, workOrderId});
            if (crew) {
                for (const CrewMember &member : crew->members) {
                    executeKept(c, insert,
                                {LocalDatabase::newId(), programId, workOrderId, member.userId,
                                 crew->name, vehicle, driver, now, programId, workOrderId,
                                 member.userId, crew->name});
                    // Being written into a programme ends the person's absence in it. The absence
                    // belongs to programme and person, not to this order, and is removed even when
                    // the insert above found a line already there.
                    executeKept(c, present, {programId, member.userId});
                }
            }
            executeKept(c, stamp, {now, programId});
        }
    }
    // Stays outside the programme block so that the chat's members are refreshed even when the
    // order is in no programme from today on.
    crew_support::syncWorkOrderThread(m_db, workOrderId);
}

// Call this after a crew's memberships have changed: it reads the crew once and writes those same
// members onto each open order it holds. An unknown crew is ignored, and CLOSED orders keep the
// members they had. It checks no rights and opens no transaction, so both are up to the caller.
void CrewStore::syncPermanentCrewToOrders(const QString &crewId)
{
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (!crew)
        return;
    const QStringList orders = m_db.stringColumn(
        QStringLiteral("SELECT id FROM work_orders WHERE crew_id = ? AND deleted_at IS NULL AND "
                       "status <> 'CLOSED' ORDER BY created_at, id"),
        {crewId}, QStringLiteral("id"));
    for (const QString &orderId : orders) {
        writeCrewMembersToWorkOrder(orderId, *crew);
        m_db.queue(QStringLiteral("WORK_ORDER"), orderId, QStringLiteral("UPDATE"));
    }
}

// Gives a waiting order its first crew. All rules are checked before the transaction opens, so a
// refusal has written nothing. An order that already has a crew goes through
// transferWorkOrderAssignment instead.
void CrewStore::assignPermanentCrewToWorkOrder(const QString &crewId, const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    // An unknown crew has no branch to check rights against, so it skips this step and is refused
    // just below.
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kCrewUnavailable);
    const Row order = liveOrder(c, workOrderId);
    if (order.isEmpty())
        throw RuleError(kOrderGone);
    // Tested before the status because a held order is normally past PENDING_ASSIGNMENT too, and
    // this message tells the user to transfer it.
    if (!order.text(QStringLiteral("crew_id")).isEmpty())
        throw RuleError(kOrderHasCrew);
    if (order.text(QStringLiteral("status")) != QLatin1String("PENDING_ASSIGNMENT"))
        throw RuleError(kOrderNotPending);

    // The flag is true only when no transaction is under way on the connection. SQLite does not
    // nest BEGIN, so inside a caller's transaction these writes become part of that one.
    Transaction tx(c, !c.inTransaction());
    writeCrewMembersToWorkOrder(workOrderId, *crew);
    m_db.audit(QStringLiteral("ASSIGN"),
               QStringLiteral("Asignó la cuadrilla permanente ") + crew->name + QLatin1Char('.'),
               workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Copies a permanent crew's present members onto an order as a support crew and returns the id of
// the new support row. The order keeps its primary crew, and the rights asked for are those of the
// order's branch, not of the crew's.
QString CrewStore::addPrebuiltSupportCrew(const QString &crewId, const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (!crew)
        throw RuleError(kSupportCrewGone);
    const Row order = liveOrder(c, workOrderId);
    if (order.isEmpty())
        throw RuleError(kSupportOrderGone);
    branch_rights::requireBranchManager(m_db, order.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
    if (order.text(QStringLiteral("crew_id")) == crewId)
        throw RuleError(kSupportIsPrimary);
    // Only an active row blocks the request, so a crew whose support has ended can be added again.
    if (c.scalar(QStringLiteral("SELECT 1 FROM work_order_support_crews WHERE work_order_id = ? "
                                "AND source_crew_id = ? AND is_active = 1 LIMIT 1"),
                 {workOrderId, crewId})
            .isValid())
        throw RuleError(kSupportAlreadyAdded);

    // The leader is handed over apart from the others, so it is left out of the list: leader A
    // with B and C gives A plus B, C. Without a leader the id is empty and every member goes into
    // the list.
    const std::optional<CrewMember> leader = crew->leader();
    QStringList others;
    for (const CrewMember &member : crew->members)
        if (!leader || member.userId != leader->userId)
            others.append(member.userId);

    Transaction tx(c, !c.inTransaction());
    WorkOrderStore orders = m_db.workOrders();
    orders.holdLentCrewOrders(crewId, workOrderId);
    const QString supportId =
        orders.addSupportCrew(workOrderId, crew->name, leader ? leader->userId : QString(), others);
    // addSupportCrew is given only a name and people, so the link to the permanent crew is written
    // here. The duplicate check above searches by source_crew_id; without this update the same
    // crew could be added twice.
    c.execute(QStringLiteral("UPDATE work_order_support_crews SET source_crew_id = ? WHERE id = ?"),
              {crewId, supportId});
    tx.commit();
    return supportId;
}

// Takes the order away from its crew and puts it back among the unassigned ones. The caller must
// name the crew it believes holds the order, so a request made from an outdated view is refused
// instead of removing another crew.
void CrewStore::unassignPermanentCrewFromWorkOrder(const QString &crewId,
                                                   const QString &workOrderId)
{
    Connection &c = m_db.db();
    const Row order = liveOrder(c, workOrderId);
    // An order without a crew reads as empty text, which would equal an empty crewId; the separate
    // test keeps that pair from passing.
    if (order.isEmpty() || crewId.isEmpty() || order.text(QStringLiteral("crew_id")) != crewId)
        throw RuleError(kNotThisCrew);
    branch_rights::requireBranchManager(m_db, order.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
    if (order.text(QStringLiteral("status")) == QLatin1String("CLOSED"))
        throw RuleError(kClosedUnassign);

    const QString now = LocalDatabase::now();
    const QString label = orderLabel(order);
    const QVariant crewName =
        c.scalar(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crewId});
    Transaction tx(c, !c.inTransaction());
    // Runs before the members are switched off, since it copies only active ones.
    archiveActiveWorkOrderMembers(workOrderId, crewName.isValid() ? crewName.toString() : kMainCrew,
                                  now);
    c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                             "WHERE work_order_id = ? AND is_active = 1"),
              {now, workOrderId});
    // Whatever open status the order had, it returns to PENDING_ASSIGNMENT with a null crew. That
    // is the state assignPermanentCrewToWorkOrder demands and getUnassignedWorkOrders lists.
    m_db.workOrders().writeWorkOrderRow(
        workOrderId,
        {{QStringLiteral("crew_id"), QVariant()},
         {QStringLiteral("leader_user_id"), QVariant()},
         {QStringLiteral("status"), QStringLiteral("PENDING_ASSIGNMENT")}},
        now);
    syncProgramMembersForWorkOrder(workOrderId, std::nullopt);
    // The order row was read before the write above cleared the leader, so it still names the
    // person to tell.
    const QString previousLeader = order.text(QStringLiteral("leader_user_id"));
    if (!previousLeader.isEmpty())
        m_db.workOrders().notifyUser(previousLeader, QStringLiteral("WORK_ORDER_UNASSIGNED"),
                                     QStringLiteral("ASIGNACIÓN DE OT RETIRADA"),
                                     QStringLiteral("SE QUITÓ LA ASIGNACIÓN DE LA OT ") + label +
                                         QStringLiteral(" A TU CUADRILLA."),
                                     workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.audit(QStringLiteral("UNASSIGN"),
               QStringLiteral("Quitó la asignación de la OT ") + label +
                   QStringLiteral("; la información y trazabilidad permanecen conservadas."),
               workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Hands a held order to another active crew. It shares writeCrewMembersToWorkOrder with the first
// assignment, which archives the old crew's members and keeps the order's status. The rights asked
// for are those of the receiving crew's branch.
void CrewStore::transferWorkOrderAssignment(const QString &crewId, const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kTargetUnavailable);
    const Row order = liveOrder(c, workOrderId);
    // The opposite of the rule for a first assignment: here an order without a crew is refused.
    if (order.isEmpty() || order.text(QStringLiteral("crew_id")).isEmpty())
        throw RuleError(kNothingToTransfer);
    if (order.text(QStringLiteral("status")) == QLatin1String("CLOSED"))
        throw RuleError(kClosedTransfer);
    if (order.text(QStringLiteral("crew_id")) == crewId)
        throw RuleError(kSameCrew);

    const QString label = orderLabel(order);
    // The old crew's id comes from the row read before the change; after the write below, the
    // stored order points to the new crew.
    const QVariant previousName = c.scalar(QStringLiteral("SELECT name FROM crews WHERE id = ?"),
                                           {order.text(QStringLiteral("crew_id"))});
    Transaction tx(c, !c.inTransaction());
    writeCrewMembersToWorkOrder(workOrderId, *crew);
    const QString previousLeader = order.text(QStringLiteral("leader_user_id"));
    if (!previousLeader.isEmpty())
        m_db.workOrders().notifyUser(
            previousLeader, QStringLiteral("WORK_ORDER_TRANSFER"), QStringLiteral("OT TRASLADADA"),
            QStringLiteral("LA OT ") + label + QStringLiteral(" FUE TRASLADADA DESDE ") +
                (previousName.isValid() ? previousName.toString()
                                        : QStringLiteral("TU CUADRILLA")) +
                QStringLiteral(" HACIA ") + crew->name + QLatin1Char('.'),
            workOrderId, QStringLiteral("WORK_ORDER"));
    // The new leader is told only if the crew has one; the transfer itself does not depend on it.
    if (const std::optional<CrewMember> leader = crew->leader())
        m_db.workOrders().notifyUser(leader->userId, QStringLiteral("WORK_ORDER_TRANSFER"),
                                     QStringLiteral("NUEVA OT TRASLADADA"),
                                     QStringLiteral("RECIBISTE LA RESPONSABILIDAD DE LA OT ") +
                                         label + QStringLiteral(" EN ") + crew->name +
                                         QLatin1Char('.'),
                                     workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.audit(QStringLiteral("TRANSFER"),
               QStringLiteral("Trasladó la OT ") + label + QStringLiteral(" hacia ") + crew->name +
                   QStringLiteral(", conservando toda su información."),
               workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Lists the orders that can take a first crew. Both conditions are needed to match the rules of
// assignment: no crew, and still PENDING_ASSIGNMENT. The id settles the order of rows created at
// the same time.
QList<WorkOrder> CrewStore::getUnassignedWorkOrders(const QString &branchId)
{
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT w.*, u.full_name AS leader_name, "
                       "(SELECT COUNT(*) FROM work_order_members m WHERE m.work_order_id = w.id "
                       "AND m.is_active = 1) AS member_count "
                       "FROM work_orders w LEFT JOIN users u ON u.id = w.leader_user_id "
                       "WHERE w.branch_id = ? AND w.deleted_at IS NULL AND w.crew_id IS NULL "
                       "AND w.status = 'PENDING_ASSIGNMENT' ORDER BY w.created_at DESC, w.id"),
        {branchId});
    return store_support::recordsFromRows<WorkOrder>(rows);
}
