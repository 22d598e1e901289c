/*
 * Lets the leader of an order's primary crew ask for a worker to be replaced, and lets an approver
 * of the branch accept or return the request. A request waits as PENDING, and approval repeats the
 * checks on people made at filing, because the crew may have changed since. Accepting swaps the
 * person on the order, then in its programmes from today on, and then in the permanent crew if the
 * order has one. That last step copies the crew's members onto its open orders again, so order and
 * crew must both be changed within the same transaction.
 */
#include "data/crews/crew_change_store.h"
#include "data/crews/crew_store.h"

#include "base/clock.h"
#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/local_database.h"
#include "data/store_support.h"
#include "data/workorders/work_order_store.h"

#include <QDate>

#include <stdexcept>

CrewChangeStore LocalDatabase::crewChanges()
{
    return CrewChangeStore(*this);
}

namespace {

const QString kLeaderMustRequest =
    QStringLiteral("EL JEFE/LÍDER DE LA CUADRILLA PRINCIPAL DEBE SOLICITAR EL CAMBIO.");
const QString kReasonRequired =
    QStringLiteral("INDICA EL TRABAJADOR ACTUAL, EL PROPUESTO Y EL MOTIVO.");
const QString kPickActiveMember =
    QStringLiteral("SELECCIONA UN INTEGRANTE ACTIVO QUE NO SEA EL JEFE.");
const QString kBadReplacement = QStringLiteral(
    "EL REEMPLAZO DEBE SER PERSONAL ACTIVO DE ESTA SECCIONAL QUE NO ESTÉ EN LA OT.");
const QString kAlreadyPending =
    QStringLiteral("YA HAY UNA SOLICITUD PENDIENTE PARA ESTE TRABAJADOR.");
const QString kRequestGone = QStringLiteral("LA SOLICITUD YA NO EXISTE.");
const QString kApproverOnly = QStringLiteral(
    "LA APROBACIÓN CORRESPONDE AL ADMINISTRADOR O COORDINADOR DE ESTA SECCIONAL.");
const QString kAlreadyAnswered = QStringLiteral("ESTA SOLICITUD YA FUE ATENDIDA.");
const QString kOrderClosed = QStringLiteral("LA OT ESTÁ CERRADA.");
const QString kCrewChanged =
    QStringLiteral("LA CUADRILLA O EL REEMPLAZO CAMBIÓ. REVISA LA SOLICITUD.");
const QString kLeaderElsewhere = QStringLiteral(
    "NO PUEDES TRASLADAR AL LÍDER DE OTRA CUADRILLA SIN REEMPLAZAR PRIMERO SU LIDERAZGO.");
const QString kOriginTooSmall =
    QStringLiteral("LA CUADRILLA DE ORIGEN DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR.");

// A replacement may come only from the order's branch and never be an
// administrator.
bool eligibleReplacement(const std::optional<AppUser> &user, const QString &branchId)
{
    // Whether the user is active is not tested here: callers pass what getActiveUserById returned,
    // and a missing user fails the first condition.
    return user && user->branchId == branchId && !user->isSectionAdmin() && !user->isSuperAdmin();
}

} // namespace

// The branch must match even for a super administrator. An empty branch is refused first, because
// otherwise a user and an order both lacking one would count as matching.
bool CrewChangeStore::isCrewChangeApprover(const AppUser &user, const QString &branchId)
{
    if (!user.isActive || user.branchId.isEmpty() || user.branchId != branchId)
        return false;
    return user.isSectionAdmin() || user.isSuperAdmin() ||
           user.accessLevel == QLatin1String("LEVEL_1");
}

// Files a request and returns its id. Nothing about the order or the crew changes until it is
// approved, and all checks come before the first write.
QString CrewChangeStore::createValidatedCrewChange(const QString &currentUserId,
                                                   const QString &proposedUserId,
                                                   const QString &reason,
                                                   const QString &workOrderId)
{
    Connection &c = m_db.db();
    WorkOrderStore orders = m_db.workOrders();
    const std::optional<WorkOrder> order = orders.getWorkOrderById(workOrderId);
    const std::optional<AppUser> &actor = m_db.currentUser();
    if (!order || !actor || actor->branchId != order->branchId)
        throw RuleError(kLeaderMustRequest);
    const std::optional<WorkOrderPlace> place = orders.getWorkOrderUserCrewInfo(workOrderId, actor->id);
    // Three things are required together: a place in the PRIMARY crew, leading it, and the
    // permission to request. The leader of a support crew therefore gets the same refusal as a
    // plain member.
    if (!place || place->crewType != QLatin1String("PRIMARY") || !place->leads() ||
        !m_db.auth()
             .getEffectivePermissionIds(actor->id)
             .contains(QStringLiteral("MANTENIMIENTO.CUADRILLAS.REQUEST")))
        throw RuleError(kLeaderMustRequest);
    const QString trimmedReason = reason.trimmed();
    // A blank reason throws std::invalid_argument, while the other refusals here throw RuleError,
    // so a caller has to handle both.
    if (trimmedReason.isEmpty())
        throw std::invalid_argument(kReasonRequired.toStdString());
    // The person to be replaced must be on the order now. Asking for is_leader = 0 keeps the
    // order's leader from being swapped out this way.
    if (c.queryOne(QStringLiteral("SELECT 1 AS found FROM work_order_members "
                                  "WHERE work_order_id = ? AND user_id = ? AND is_active = 1 "
                                  "AND is_leader = 0"),
                   {workOrderId, currentUserId})
            .isEmpty())
        throw RuleError(kPickActiveMember);
    // The replacement must be new to the order: no place found by the crew lookup and no active
    // member row. An inactive row from an earlier stay does not count against them.
    const std::optional<AppUser> replacement = m_db.auth().getActiveUserById(proposedUserId);
    if (!eligibleReplacement(replacement, order->branchId) ||
        orders.getWorkOrderUserCrewInfo(workOrderId, proposedUserId) ||
        !c.queryOne(QStringLiteral("SELECT 1 AS found FROM work_order_members "
                                   "WHERE work_order_id = ? AND user_id = ? AND is_active = 1"),
                    {workOrderId, proposedUserId})
             .isEmpty())
        throw RuleError(kBadReplacement);
    // One open request for each worker on an order. Answered ones do not block, so a returned
    // request can be filed again.
    if (!c.queryOne(QStringLiteral("SELECT 1 AS found FROM crew_change_requests "
                                   "WHERE work_order_id = ? AND current_user_id = ? "
                                   "AND status = 'PENDING'"),
                    {workOrderId, currentUserId})
             .isEmpty())
        throw RuleError(kAlreadyPending);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                             "current_user_id, proposed_user_id, reason, status, created_at, "
                             "updated_at) VALUES (?, ?, ?, ?, ?, ?, 'PENDING', ?, ?)"),
              {id, workOrderId, actor->id, currentUserId, proposedUserId, trimmedReason, now,
               now});
    m_db.audit(QStringLiteral("REQUEST"),
               QStringLiteral("SOLICITÓ UN CAMBIO DE PERSONAL PARA REVISIÓN DEL ADMINISTRADOR O "
                              "COORDINADOR."),
               id, QStringLiteral("CREW_CHANGE_REQUEST"));
    m_db.queue(QStringLiteral("CREW_CHANGE_REQUEST"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

// Answers a pending request. Approval carries out the whole swap and a return only records the
// answer; both end by telling the person who asked.
void CrewChangeStore::respondValidatedCrewChange(bool approve, const QString &requestId,
                                                 const QString &response)
{
    Connection &c = m_db.db();
    WorkOrderStore orders = m_db.workOrders();
    // Opened before the request is read, so the checks and the writes belong to one transaction.
    // Rules can still fail late, inside moveCrewMembership, after the order's rows have been
    // written; the exception then passes over the commit.
    Transaction tx(c, !c.inTransaction());
    const Row request = c.queryOne(
        QStringLiteral("SELECT * FROM crew_change_requests WHERE id = ?"), {requestId});
    if (request.isEmpty())
        throw RuleError(kRequestGone);
    const QString orderId = request.text(QStringLiteral("work_order_id"));
    const std::optional<WorkOrder> order = orders.getWorkOrderById(orderId);
    const std::optional<AppUser> &actor = m_db.currentUser();
    if (!order || !actor || !isCrewChangeApprover(*actor, order->branchId))
        throw RuleError(kApproverOnly);
    // An answered request is refused, so a swap cannot be applied a second time.
    if (request.text(QStringLiteral("status")) != QLatin1String("PENDING"))
        throw RuleError(kAlreadyAnswered);

    const QString now = LocalDatabase::now();
    const QString actorId = m_db.actorId();
    const QString reason = request.text(QStringLiteral("reason"));
    const QString label = order->displayNumber();
    // The checks on the order's status and on the people stand inside this block, so a request can
    // still be returned after the order was closed or its crew changed.
    if (approve) {
        if (order->status == QLatin1String("CLOSED"))
            throw RuleError(kOrderClosed);
        const QString current = request.text(QStringLiteral("current_user_id"));
        const QString proposed = request.text(QStringLiteral("proposed_user_id"));
        // The id is used to close exactly this row, and assigned_at becomes the start of the
        // history stretch. An empty row means the worker has left the order or now leads it.
        const Row member = c.queryOne(
            QStringLiteral("SELECT id, assigned_at FROM work_order_members "
                           "WHERE work_order_id = ? AND user_id = ? AND is_active = 1 "
                           "AND is_leader = 0"),
            {orderId, current});
        const std::optional<AppUser> replacement = m_db.auth().getActiveUserById(proposed);
        // The replacement may have come into the order's crew by an exchange
        // since the request was filed, before the order's members follow it.
        const bool inOrderCrew =
            !order->crewId.isEmpty() &&
            !c.queryOne(QStringLiteral("SELECT 1 AS found FROM crew_memberships "
                                       "WHERE crew_id = ? AND user_id = ? "
                                       "AND effective_until IS NULL"),
                        {order->crewId, proposed})
                 .isEmpty();
        // Covers what may have happened since filing: the worker left, the replacement became
        // inactive or changed branch, or the replacement already reached the order or its crew.
        if (member.isEmpty() || !eligibleReplacement(replacement, order->branchId) ||
            orders.getWorkOrderUserCrewInfo(orderId, proposed) || inOrderCrew)
            throw RuleError(kCrewChanged);

        // The swap on the order, from now on; earlier days stay with the person
        // who worked them.
        c.execute(QStringLiteral("UPDATE work_order_members SET is_active = 0, removed_at = ? "
                                 "WHERE id = ?"),
                  {now, member.value(QStringLiteral("id"))});
        // The stretch runs from the worker's assigned_at to now, and the replacement's assignment
        // below begins at that same instant. If the worker joined on day 1 and the swap is on day
        // 10, the history shows days 1 to 10 and the new row starts on day 10. The leader mark is
        // 0 because the query above accepted only non-leaders.
        c.execute(QStringLiteral("INSERT INTO work_order_member_history (id, work_order_id, "
                                 "user_id, crew_type, crew_name, is_leader, valid_from, "
                                 "valid_until, changed_by, created_at) VALUES (?, ?, ?, "
                                 "'PRIMARY', 'CUADRILLA PRINCIPAL', 0, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), orderId, current,
                   member.value(QStringLiteral("assigned_at")), now, actorId, now});
        // A replacement who was on this order before still has an inactive row for it; the
        // conflict clause revives that row rather than adding a second one.
        c.execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                 "is_leader, is_active, assigned_at, assigned_by, removed_at) "
                                 "VALUES (?, ?, ?, 0, 1, ?, ?, NULL) "
                                 "ON CONFLICT(work_order_id, user_id) DO UPDATE SET "
                                 "is_leader = 0, is_active = 1, assigned_at = excluded.assigned_at, "
                                 "assigned_by = excluded.assigned_by, removed_at = NULL"),
                  {LocalDatabase::newId(), orderId, proposed, now, actorId});
        // No columns are passed because a swap leaves the order's crew, leader and status as they
        // are; only a worker changes.
        orders.writeWorkOrderRow(orderId, {}, now);

        // Programme lines of today and later name the replacement.
        const QString today = app_clock::todayText();
        // The lines are all read before the loop begins, so deleting them inside it does not
        // disturb the reading.
        for (const Row &entry : c.query(
                 QStringLiteral("SELECT e.id, e.program_id, e.vehicle_item_id "
                                "FROM daily_program_entries e "
                                "JOIN daily_programs p ON p.id = e.program_id "
                                "WHERE e.work_order_id = ? AND e.user_id = ? "
                                "AND e.crew_type = 'PRIMARY' AND p.program_date >= ?"),
                 {orderId, current, today})) {
            c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE id = ?"),
                      {entry.value(QStringLiteral("id"))});
            // If a unique rule already covers the replacement's line, the insert is skipped and
            // the existing line stands. The vehicle is carried over from the deleted line. For an
            // order with a permanent crew, the later crew sync writes these lines anew with the
            // crew's own name, vehicle and driver.
            c.execute(QStringLiteral("INSERT OR IGNORE INTO daily_program_entries (id, "
                                     "program_id, work_order_id, user_id, crew_type, crew_name, "
                                     "vehicle_item_id, created_at) "
                                     "VALUES (?, ?, ?, ?, 'PRIMARY', 'CUADRILLA PRINCIPAL', ?, ?)"),
                      {LocalDatabase::newId(), entry.value(QStringLiteral("program_id")), orderId,
                       proposed, entry.value(QStringLiteral("vehicle_item_id")), now});
            c.execute(QStringLiteral("UPDATE daily_programs SET updated_at = ? WHERE id = ?"),
                      {now, entry.value(QStringLiteral("program_id"))});
        }

        // The order's chat follows its programme.
        m_db.chat().syncWorkOrderThreadMembers(orderId);

        // Without this step the swap would not last: the next sync copies the crew's members onto
        // the order and would bring the replaced worker back. An order without a permanent crew
        // has no such source, so the swap ends with its own rows.
        if (!order->crewId.isEmpty())
            moveCrewMembership(order->crewId, label, current, proposed, reason, now);

        orders.notifyUser(current, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                          QStringLiteral("CAMBIO DE CUADRILLA APROBADO"),
                          QStringLiteral("Fuiste reemplazado en %1. Motivo: %2.").arg(label, reason),
                          orderId, QStringLiteral("WORK_ORDER"));
        orders.notifyUser(proposed, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                          QStringLiteral("NUEVA ASIGNACIÓN APROBADA"),
                          QStringLiteral("Fuiste asignado a %1.").arg(label), orderId,
                          QStringLiteral("WORK_ORDER"));
        m_db.queue(QStringLiteral("WORK_ORDER"), orderId, QStringLiteral("UPDATE"));
    }

    // A blank answer is stored as null, so the column tells no answer text from a given one.
    const QString answer = LocalDatabase::nullIfBlank(response);
    // Either status takes the request out of PENDING, which closes it to further answers and lets
    // a new request be filed for the same worker.
    c.execute(QStringLiteral("UPDATE crew_change_requests SET status = ?, response = ?, "
                             "responded_at = ?, responded_by = ?, updated_at = ? WHERE id = ?"),
              {approve ? QStringLiteral("APPROVED") : QStringLiteral("RETURNED"), answer, now,
               actorId, now, requestId});
    m_db.audit(approve ? QStringLiteral("APPROVE") : QStringLiteral("RETURN"),
               approve ? QStringLiteral("APROBÓ EL CAMBIO DESDE HOY, CONSERVANDO DOCUMENTOS, "
                                        "FIRMAS Y DÍAS ANTERIORES.")
                       : QStringLiteral("RECHAZÓ LA SOLICITUD DE CAMBIO."),
               requestId, QStringLiteral("CREW_CHANGE_REQUEST"));
    m_db.queue(QStringLiteral("CREW_CHANGE_REQUEST"), requestId, QStringLiteral("UPDATE"));
    // Sent for both outcomes and linked to the request, while the notices to the two workers above
    // link to the order.
    orders.notifyUser(
        request.text(QStringLiteral("requested_by")), QStringLiteral("CREW_CHANGE_RESPONSE"),
        approve ? QStringLiteral("CAMBIO DE CUADRILLA APROBADO")
                : QStringLiteral("CAMBIO DE CUADRILLA DEVUELTO"),
        approve ? QStringLiteral("La solicitud de cambio para %1 fue aprobada.").arg(label)
                : QStringLiteral("La solicitud fue devuelta. ") +
                      (response.isNull() ? QString() : response),
        requestId, QStringLiteral("CREW_CHANGE_REQUEST"));
    tx.commit();
}

// Takes the replacement out of another active crew, if there is one, and gives them the replaced
// worker's slot in the order's crew. It opens no transaction and may throw after the order was
// already changed, so it relies on the caller's transaction.
void CrewChangeStore::moveCrewMembership(const QString &orderCrewId, const QString &orderLabel,
                                         const QString &current, const QString &proposed,
                                         const QString &reason, const QString &now)
{
    Connection &c = m_db.db();
    const QString actorId = m_db.actorId();
    // Looks for the earliest open membership in an active crew other than the order's. No row
    // means the person is free, and the whole origin part is skipped.
    const Row origin = c.queryOne(
        QStringLiteral("SELECT m.id, m.role_kind, m.crew_id, cr.name FROM crew_memberships m "
                       "JOIN crews cr ON cr.id = m.crew_id AND cr.status = 'ACTIVE' "
                       "WHERE m.user_id = ? AND m.effective_until IS NULL AND m.crew_id <> ? "
                       "ORDER BY m.effective_from, m.rowid LIMIT 1"),
        {proposed, orderCrewId});
    if (!origin.isEmpty()) {
        // Taking a leader away would leave that crew without one, so its leadership must be
        // replaced first.
        if (origin.text(QStringLiteral("role_kind")) == QLatin1String("LEADER"))
            throw RuleError(kLeaderElsewhere);
        const QString originId = origin.text(QStringLiteral("crew_id"));
        const qint64 size = c.scalar(QStringLiteral("SELECT COUNT(*) FROM crew_memberships "
                                                    "WHERE crew_id = ? AND effective_until IS NULL"),
                                     {originId})
                                .toLongLong();
        // The count is taken before the membership is closed, so it includes the person leaving.
        // Of 3 members, 2 remain, a leader and a worker; of 2, only 1 would remain, and the move
        // is refused.
        if (size < 3)
            throw RuleError(kOriginTooSmall);
        // The membership is ended by date and not deleted, so the crew's past members can still be
        // read.
        c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, changed_by = ?, "
                                 "change_reason = ? WHERE id = ?"),
                  {now, actorId, QStringLiteral("TRASLADO APROBADO PARA ") + orderLabel,
                   origin.value(QStringLiteral("id"))});
        const QVariant originLeader = c.scalar(
            QStringLiteral("SELECT user_id FROM crew_memberships WHERE crew_id = ? "
                           "AND role_kind = 'LEADER' AND effective_until IS NULL LIMIT 1"),
            {originId});
        // This cannot be the person being moved, since a leader was refused above. A crew without
        // a leader simply sends no notice.
        if (originLeader.isValid()) {
            const QString name =
                c.scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {proposed})
                    .toString();
            m_db.workOrders().notifyUser(
                originLeader.toString(), QStringLiteral("CREW_TRANSFER"),
                QStringLiteral("TRASLADO DE PERSONAL"),
                QStringLiteral("%1 fue trasladado desde %2 por una solicitud aprobada.")
                    .arg(name, origin.text(QStringLiteral("name")).toUpper()),
                originId, QStringLiteral("CREW"));
        }
        // Comes after the membership was closed, so that the origin crew's open orders are
        // rewritten without the person who left.
        settleCrew(originId, now);
    }

    // The order's members can differ from the crew's, so the replaced worker may have no open
    // membership here. Then nothing is closed, and the replacement still joins the crew.
    const Row closed = c.queryOne(
        QStringLiteral("SELECT id, role_kind, slot_job_role_id FROM crew_memberships "
                       "WHERE crew_id = ? AND user_id = ? AND effective_until IS NULL LIMIT 1"),
        {orderCrewId, current});
    if (!closed.isEmpty())
        c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, changed_by = ?, "
                                 "change_reason = ? WHERE id = ?"),
                  {now, actorId, reason, closed.value(QStringLiteral("id"))});
    // The replacement takes over the role and job slot of the closed membership. With none closed,
    // the role falls back to WORKER and the slot stays null.
    const QString roleKind = closed.text(QStringLiteral("role_kind"));
    c.execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                             "slot_job_role_id, effective_from, changed_by, change_reason, "
                             "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {LocalDatabase::newId(), orderCrewId, proposed,
               roleKind.isEmpty() ? QStringLiteral("WORKER") : roleKind,
               closed.value(QStringLiteral("slot_job_role_id")), now, actorId, reason, now});
    // Both memberships must be written by now: the sync inside reads the crew's open members and
    // puts them on its orders.
    settleCrew(orderCrewId, now);
}

// The caller must have written the membership changes already, because the steps below work from
// the stored crew. It is called once for each crew affected, with the same time as the rest of the
// swap.
void CrewChangeStore::settleCrew(const QString &crewId, const QString &now)
{
    // After a membership moved: the crew row travels, its type follows its
    // members, its vehicle stays only with a qualified driver, and every order
    // it holds gets its members again (this order's included).
    CrewStore crews = m_db.crews();
    crews.touchCrew(crewId, now);
    crews.reconcileCrewType(crewId);
    crews.validateCrewVehicle(crewId);
    // Follows the vehicle check because the sync copies the crew's vehicle and driver into
    // programme lines; run earlier, it could copy a vehicle that the check then takes away.
    crews.syncPermanentCrewToOrders(crewId);
    m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("UPDATE"));
}
