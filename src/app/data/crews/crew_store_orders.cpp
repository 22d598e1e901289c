// The work orders of permanent crews: assignment, removal, transfer, and the
// copy of a crew's present members onto the orders it holds.

#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"
#include "data/workorders/work_order_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// These texts are thrown as RuleError, except kMainCrew: that one is the crew name archived for an
// order whose crew cannot be found.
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
    // A number made only of spaces counts as none and gives way to the internal code. A real
    // number is returned as stored, without trimming.
    const QString number = order.text(QStringLiteral("official_number"));
    return number.trimmed().isEmpty() ? order.text(QStringLiteral("internal_code")) : number;
}

// Lists travel to SQLite as one bound JSON text that json_each unpacks, so a statement keeps the
// same form for one order or for hundreds. The keys json_each yields are the array positions,
// which the queries below use to keep the given order.
QString compactJson(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString jsonArray(const QStringList &values)
{
    return compactJson(QJsonArray::fromStringList(values));
}

// An unknown order and a deleted one both give an empty row. Each caller must test for that before
// using the columns.
Row liveOrder(Connection &c, const QString &workOrderId)
{
    return c.queryOne(QStringLiteral("SELECT id, branch_id, crew_id, leader_user_id, status, "
                                     "official_number, internal_code FROM work_orders "
                                     "WHERE id = ? AND deleted_at IS NULL"),
                      {workOrderId});
}

// A crew may work on an order of another branch only when the signed-in user
// manages both: the callers check the crew's branch, this the order's.
void requireOrderBranchManager(LocalDatabase &db, const Row &order)
{
    branch_rights::requireBranchManager(db, order.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
}

} // namespace

// Copies the active members of the orders into the history, each with the period that ends at the
// given time. It must run before the member rows are switched off, since it selects only active
// ones, and before crew_id is overwritten, since the crew name is looked up through it. A blank
// assigned_at is replaced by the end time, giving a period of zero length.
void CrewStore::archiveActiveWorkOrderMembers(const QStringList &workOrderIds, const QString &time)
{
    // Each order's rows in its own insertion order, orders in the given order.
    m_db.db().execute(
        QStringLiteral(
            "INSERT INTO work_order_member_history (id, work_order_id, user_id, crew_type, "
            "crew_name, is_leader, valid_from, valid_until, changed_by, created_at) "
            "SELECT new_id(), m.work_order_id, m.user_id, 'PRIMARY', "
            "COALESCE((SELECT c.name FROM work_orders w JOIN crews c ON c.id = w.crew_id "
            "WHERE w.id = m.work_order_id), ?1), COALESCE(m.is_leader, 0), "
            "COALESCE(NULLIF(m.assigned_at, ''), ?2), ?2, ?3, ?2 "
            "FROM json_each(?4) o JOIN work_order_members m ON m.work_order_id = o.value "
            "AND m.is_active = 1 ORDER BY o.key, m.rowid"),
        {kMainCrew, time, m_db.actorId(), jsonArray(workOrderIds)});
}

void CrewStore::writeCrewMembersToWorkOrder(const QString &workOrderId, const CrewSummary &crew)
{
    writeCrewMembersToWorkOrders({workOrderId}, crew);
}

// Makes the given crew the one that holds the orders: the present members go to the history, the
// crew's members take their place, the orders point to the crew and its leader, and the daily
// programmes follow. It opens no transaction and writes no audit entry; assignment and transfer do
// both around it.
void CrewStore::writeCrewMembersToWorkOrders(const QStringList &workOrderIds,
                                             const CrewSummary &crew)
{
    // A crew without open orders ends here, before any statement is run.
    if (workOrderIds.isEmpty())
        return;
    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString orders = jsonArray(workOrderIds);
    // Archiving has to come first: the next statement clears is_active, after which there would be
    // nothing left to archive.
    archiveActiveWorkOrderMembers(workOrderIds, now);
    c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                             "WHERE work_order_id IN (SELECT value FROM json_each(?))"),
              {now, orders});
    // Order by order, member by member, as the crew lists them.
    QJsonArray members;
    // Each member becomes a pair of user id and leader flag, such as ["u1",1] for a leader and
    // ["u2",0] for anybody else. The insert reads them as elements 0 and 1.
    for (const CrewMember &member : crew.members)
        members.append(
            QJsonArray{member.userId, member.roleKind == QLatin1String("LEADER") ? 1 : 0});
    // An order keeps one row per person, so someone who was on it before is switched on again
    // instead of inserted twice. If the order had B and D and the crew is A, B and C, then B and D
    // are switched off above, B comes back with a new assigned_at, A and C are added, and D stays
    // inactive. The earlier period of B survives only in the history.
    c.execute(
        QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                       "is_active, assigned_at, assigned_by, removed_at) "
                       "SELECT new_id(), o.value, p.value ->> 0, p.value ->> 1, 1, ?, ?, NULL "
                       "FROM json_each(?) o, json_each(?) p WHERE true ORDER BY o.key, p.key "
                       "ON CONFLICT(work_order_id, user_id) DO UPDATE SET "
                       "is_leader = excluded.is_leader, is_active = 1, "
                       "assigned_at = excluded.assigned_at, "
                       "assigned_by = excluded.assigned_by, removed_at = NULL"),
        {now, actor, orders, compactJson(members)});
    const std::optional<CrewMember> leader = crew.leader();
    // A crew without a leader clears leader_user_id on the order instead of leaving the former
    // leader there.
    const QVariant leaderId = leader ? QVariant(leader->userId) : QVariant();
    // The text ends in AND because each of the two writes below adds its own status condition; the
    // list of orders is bound to the placeholder in both.
    const QString chosen = QStringLiteral("id IN (SELECT value FROM json_each(?)) AND ");
    // An order waiting for a crew becomes ASSIGNED; the others keep their
    // status. Those are written first, so no row is written twice.
    WorkOrderStore workOrders = m_db.workOrders();
    workOrders.writeWorkOrderRows(
        chosen + QStringLiteral("status <> 'PENDING_ASSIGNMENT'"), {orders},
        {{QStringLiteral("crew_id"), crew.id}, {QStringLiteral("leader_user_id"), leaderId}}, now);
    workOrders.writeWorkOrderRows(chosen + QStringLiteral("status = 'PENDING_ASSIGNMENT'"),
                                  {orders},
                                  {{QStringLiteral("crew_id"), crew.id},
                                   {QStringLiteral("leader_user_id"), leaderId},
                                   {QStringLiteral("status"), QStringLiteral("ASSIGNED")}},
                                  now);
    syncProgramMembersForWorkOrders(workOrderIds, crew);
}

// Form for a single order. Without a crew, the order's main crew lines are only removed.
void CrewStore::syncProgramMembersForWorkOrder(const QString &workOrderId,
                                               const std::optional<CrewSummary> &crew)
{
    syncProgramMembersForWorkOrders({workOrderId}, crew);
}

// Rebuilds the main crew's lines in the daily programmes of today and later; earlier programmes
// keep the people they had. The order must already have a line in a programme for that programme
// to be touched, so this never puts an order into a new one. With no crew given the lines are
// removed and none are written.
void CrewStore::syncProgramMembersForWorkOrders(const QStringList &workOrderIds,
                                                const std::optional<CrewSummary> &crew)
{
    Connection &c = m_db.db();
    // Every (order, programme from today on) pair that has lines, order by
    // order, programmes by date: read before any line is removed.
    QJsonArray pairs;
    // The pairs steer the lines, the programme list the absences and time stamps. If order A is in
    // programmes P1 and P2 and order B only in P1, the pairs are (A,P1), (A,P2), (B,P1), while the
    // programmes are just P1 and P2.
    QJsonArray programs;
    QSet<QString> seenPrograms;
    // DISTINCT is needed because a programme has a line per person, so an order with five people
    // would otherwise appear five times. Lines of any crew type count: an order present only
    // through a support crew still gets its main crew's lines.
    for (const Row &row :
         c.query(QStringLiteral("SELECT DISTINCT o.key AS position, e.work_order_id, p.id, "
                                "p.program_date FROM json_each(?) o "
                                "JOIN daily_program_entries e ON e.work_order_id = o.value "
                                "JOIN daily_programs p ON p.id = e.program_id "
                                "WHERE p.program_date >= ? ORDER BY o.key, p.program_date, p.id"),
                 {jsonArray(workOrderIds), crew_support::localToday()})) {
        const QString programId = row.text(QStringLiteral("id"));
        pairs.append(QJsonArray{row.text(QStringLiteral("work_order_id")), programId});
        if (!seenPrograms.contains(programId)) {
            seenPrograms.insert(programId);
            programs.append(programId);
        }
    }
    if (!pairs.isEmpty()) {
        const QString pairList = compactJson(pairs);
        const QString programList = compactJson(programs);
        const QString now = LocalDatabase::now();
        // Only PRIMARY lines go, so those of support crews stay. Matching on order and programme
        // together keeps the deletion to the pairs collected, not to every mix of the listed
        // orders and programmes.
        c.execute(
            QStringLiteral("DELETE FROM daily_program_entries WHERE crew_type = 'PRIMARY' AND "
                           "(work_order_id, program_id) IN "
                           "(SELECT value ->> 0, value ->> 1 FROM json_each(?))"),
            {pairList});
        if (crew) {
            QVariant vehicle;
            QVariant driver;
            // The vehicle counts only while its catalogue item is not deleted. Vehicle and driver
            // come from the same row, so a crew whose vehicle is gone loses both on the new lines,
            // rather than showing a driver without a vehicle.
            const Row row = c.queryOne(
                QStringLiteral("SELECT c.vehicle_item_id, c.driver_user_id FROM crews c "
                               "JOIN warehouse_catalog_items i ON i.id = c.vehicle_item_id "
                               "AND i.deleted_at IS NULL WHERE c.id = ?"),
                {crew->id});
            vehicle = row.value(QStringLiteral("vehicle_item_id"));
            driver = row.value(QStringLiteral("driver_user_id"));
            // A person listed twice gets one line, as the first listing.
            QJsonArray people;
            // QSet gives the quick test for repeats while the JSON array keeps the crew's order,
            // which decides the order of the new lines through u.key.
            QSet<QString> seen;
            for (const CrewMember &member : crew->members) {
                if (seen.contains(member.userId))
                    continue;
                seen.insert(member.userId);
                people.append(member.userId);
            }
            const QString peopleList = compactJson(people);
            // A line the order's other crews already give the person under
            // the same crew name stays as it is.
            c.execute(
                QStringLiteral(
                    "INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, "
                    "crew_type, crew_name, vehicle_item_id, vehicle_driver_user_id, created_at) "
                    "SELECT new_id(), l.program_id, l.work_order_id, u.value, 'PRIMARY', ?1, ?2, "
                    "?3, ?4 FROM (SELECT key AS position, value ->> 0 AS work_order_id, "
                    "value ->> 1 AS program_id FROM json_each(?5)) l, json_each(?6) u "
                    "WHERE NOT EXISTS (SELECT 1 FROM daily_program_entries e "
                    "WHERE e.program_id = l.program_id AND e.work_order_id = l.work_order_id "
                    "AND e.user_id = u.value AND e.crew_name = ?1) "
                    "ORDER BY l.position, u.key"),
                {crew->name, vehicle, driver, now, pairList, peopleList});
            // After the insert each member has a line in each of these programmes, new or already
            // there, so an absence noted for them in the same programme would contradict it.
            c.execute(QStringLiteral("DELETE FROM daily_program_absences "
                                     "WHERE program_id IN (SELECT value FROM json_each(?)) "
                                     "AND user_id IN (SELECT value FROM json_each(?))"),
                      {programList, peopleList});
        }
        // Done with or without a crew, because the removal of lines alone changes the programme
        // too.
        c.execute(QStringLiteral("UPDATE daily_programs SET updated_at = ? "
                                 "WHERE id IN (SELECT value FROM json_each(?))"),
                  {now, programList});
    }
    // Runs for each order given, also for those without a programme, since the thread goes with
    // the order and not with its lines.
    for (const QString &workOrderId : workOrderIds)
        crew_support::syncWorkOrderThread(m_db, workOrderId);
}

// Brings the open orders of a crew in line with its present members; the member and leader changes
// call it once their rows are written. The crew is loaded anew here, so a copy held by the caller
// from before the change cannot slip in.
void CrewStore::syncPermanentCrewToOrders(const QString &crewId)
{
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (!crew)
        return;
    // Closed orders are left out and so keep the people they were closed with.
    const QStringList orders = m_db.stringColumn(
        QStringLiteral("SELECT id FROM work_orders WHERE crew_id = ? AND deleted_at IS NULL AND "
                       "status <> 'CLOSED' ORDER BY created_at, id"),
        {crewId}, QStringLiteral("id"));
    writeCrewMembersToWorkOrders(orders, *crew);
    // The write covers the orders together, but the queue takes one entry per order.
    for (const QString &orderId : orders)
        m_db.queue(QStringLiteral("WORK_ORDER"), orderId, QStringLiteral("UPDATE"));
}

// Gives an order without a crew its first one. The order must be waiting for assignment, and
// writeCrewMembersToWorkOrder then turns its status into ASSIGNED.
void CrewStore::assignPermanentCrewToWorkOrder(const QString &crewId, const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kCrewUnavailable);
    const Row order = liveOrder(c, workOrderId);
    if (order.isEmpty())
        throw RuleError(kOrderGone);
    requireOrderBranchManager(m_db, order);
    // An order that already has a crew has to go through transferWorkOrderAssignment, which also
    // tells the former leader.
    if (!order.text(QStringLiteral("crew_id")).isEmpty())
        throw RuleError(kOrderHasCrew);
    if (order.text(QStringLiteral("status")) != QLatin1String("PENDING_ASSIGNMENT"))
        throw RuleError(kOrderNotPending);

    // Members, order, programme lines, audit entry and queue entry are committed together, so an
    // order is not left with a crew but without its trail.
    Transaction tx(c, !c.inTransaction());
    writeCrewMembersToWorkOrder(workOrderId, *crew);
    m_db.audit(QStringLiteral("ASSIGN"),
               QStringLiteral("Asignó la cuadrilla permanente ") + crew->name + QLatin1Char('.'),
               workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Lends a whole permanent crew to an order that keeps its own main crew, and returns the id of the
// support entry. The order's crew_id is not changed here: the link to the lent crew is kept in
// source_crew_id of the support entry.
QString CrewStore::addPrebuiltSupportCrew(const QString &crewId, const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (!crew)
        throw RuleError(kSupportCrewGone);
    const Row order = liveOrder(c, workOrderId);
    if (order.isEmpty())
        throw RuleError(kSupportOrderGone);
    // The lent crew leaves its own orders on hold: both branches must agree.
    requireOrderBranchManager(m_db, order);
    branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    if (order.text(QStringLiteral("crew_id")) == crewId)
        throw RuleError(kSupportIsPrimary);
    // Only active support entries block the crew, so one that supported the order before and was
    // withdrawn can be added again.
    if (c.scalar(QStringLiteral("SELECT 1 FROM work_order_support_crews WHERE work_order_id = ? "
                                "AND source_crew_id = ? AND is_active = 1 LIMIT 1"),
                 {workOrderId, crewId})
            .isValid())
        throw RuleError(kSupportAlreadyAdded);

    // The leader is passed apart from the others, so they must not appear in both. With leader A
    // and members A, B and C, the call gets A and the list B, C; without a leader it gets an empty
    // id and all three in the list.
    const std::optional<CrewMember> leader = crew->leader();
    QStringList others;
    for (const CrewMember &member : crew->members)
        if (!leader || member.userId != leader->userId)
            others.append(member.userId);

    Transaction tx(c, !c.inTransaction());
    WorkOrderStore orders = m_db.workOrders();
    // Called inside the transaction, so the hold on the crew's own orders does not remain if
    // adding the support entry fails.
    orders.holdLentCrewOrders(crewId, workOrderId);
    const QString supportId =
        orders.addSupportCrew(workOrderId, crew->name, leader ? leader->userId : QString(), others);
    // addSupportCrew receives only a name and people, not the crew they came from, so the link is
    // written afterwards. The test for a crew already added relies on it: without source_crew_id
    // the same crew could be added twice.
    c.execute(QStringLiteral("UPDATE work_order_support_crews SET source_crew_id = ? WHERE id = ?"),
              {crewId, supportId});
    tx.commit();
    return supportId;
}

// Takes the order from its crew and sends it back to the pool of unassigned orders. The caller
// names the crew it believes holds the order, so a request from an outdated screen does not remove
// another crew that has received the order since.
void CrewStore::unassignPermanentCrewFromWorkOrder(const QString &crewId,
                                                   const QString &workOrderId)
{
    Connection &c = m_db.db();
    const Row order = liveOrder(c, workOrderId);
    // The test for an empty crewId is needed because an order without a crew has an empty crew_id
    // as well: the two would match, and an unassigned order would pass as belonging to the crew.
    if (order.isEmpty() || crewId.isEmpty() || order.text(QStringLiteral("crew_id")) != crewId)
        throw RuleError(kNotThisCrew);
    // Only the order's branch decides: taking an order away from a crew
    // commits nothing of the crew's branch (a transfer likewise asks only
    // the order's branch and the receiving crew's), and a branch can always
    // take its own order back from a crew it borrowed.
    requireOrderBranchManager(m_db, order);
    if (order.text(QStringLiteral("status")) == QLatin1String("CLOSED"))
        throw RuleError(kClosedUnassign);

    const QString now = LocalDatabase::now();
    const QString label = orderLabel(order);
    Transaction tx(c, !c.inTransaction());
    // Archived while the order still points to the crew, so the history gets the crew's real name.
    // After the write below, which clears crew_id, it would get the general text kMainCrew.
    archiveActiveWorkOrderMembers({workOrderId}, now);
    c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                             "WHERE work_order_id = ? AND is_active = 1"),
              {now, workOrderId});
    // Whatever status the order had reached, it returns to PENDING_ASSIGNMENT with neither crew
    // nor leader. That is the state getUnassignedWorkOrders lists and
    // assignPermanentCrewToWorkOrder demands.
    m_db.workOrders().writeWorkOrderRow(
        workOrderId,
        {{QStringLiteral("crew_id"), QVariant()},
         {QStringLiteral("leader_user_id"), QVariant()},
         {QStringLiteral("status"), QStringLiteral("PENDING_ASSIGNMENT")}},
        now);
    // Passing no crew removes the main crew's lines from today's and later programmes and leaves
    // the support crews' lines there.
    syncProgramMembersForWorkOrder(workOrderId, std::nullopt);
    // Taken from the row read before the write, since the order itself no longer has a leader by
    // now.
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

// Moves an order straight from one crew to another. Rights are needed for the receiving crew's
// branch and for the order's branch. The order keeps its status unless it was still
// PENDING_ASSIGNMENT, which becomes ASSIGNED.
void CrewStore::transferWorkOrderAssignment(const QString &crewId, const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kTargetUnavailable);
    const Row order = liveOrder(c, workOrderId);
    // An order without a crew has nothing to move; its way in is assignPermanentCrewToWorkOrder.
    // Testing this before the comparison with crewId also means that both ids are known to be
    // filled there.
    if (order.isEmpty() || order.text(QStringLiteral("crew_id")).isEmpty())
        throw RuleError(kNothingToTransfer);
    requireOrderBranchManager(m_db, order);
    if (order.text(QStringLiteral("status")) == QLatin1String("CLOSED"))
        throw RuleError(kClosedTransfer);
    if (order.text(QStringLiteral("crew_id")) == crewId)
        throw RuleError(kSameCrew);

    const QString label = orderLabel(order);
    // The query does not ask for the former crew's status, so an inactive one is still named. If
    // no such crew row exists, the result is invalid and the notice says "TU CUADRILLA" instead.
    const QVariant previousName = c.scalar(QStringLiteral("SELECT name FROM crews WHERE id = ?"),
                                           {order.text(QStringLiteral("crew_id"))});
    Transaction tx(c, !c.inTransaction());
    // The former members are archived inside this call under the old crew's name, because crew_id
    // is replaced only after the archiving.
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
    // The former leader comes from the order row, the new one from the receiving crew. Either may
    // be absent, and then only the other is told.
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

// Lists the orders of a branch that can still be given a first crew, newest first, with the id
// settling equal times. The conditions mirror those of assignPermanentCrewToWorkOrder, so both
// must change together or the list would offer orders that the assignment refuses. The leader name
// comes by LEFT JOIN, so an order without a leader still appears.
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
