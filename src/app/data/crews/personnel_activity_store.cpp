/*
 * Manages temporary activity groups of workers in a branch: it forms them, changes their members
 * and work order, archives them and answers the lookups around them. The public writers check the
 * caller's rights and the rules, then write between the start of a transaction and its commit, so
 * a RuleError leaves before the commit. All state sits in the database: a member row is open while
 * removed_at is NULL, and a group counts while its status is ACTIVE. Joining a group may first
 * close the person's crew membership, and linking or unlinking a work order also moves that
 * order's status. Changed groups, crews and orders are queued by id.
 */
#include "data/crews/personnel_activity_store.h"

#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"
#include "data/workorders/work_order_store.h"

#include <stdexcept>

PersonnelActivityStore LocalDatabase::personnelActivities()
{
    return PersonnelActivityStore(*this);
}

namespace {

// Texts holding %1 are templates filled with arg(), by an activity label, a person's name or a
// crew's name depending on the rule. The rest are thrown as they stand.
const QString kInvalidType = QStringLiteral("TIPO DE ACTIVIDAD DE PERSONAL NO VÁLIDO.");
const QString kPickSomeone = QStringLiteral("SELECCIONA AL MENOS UNA PERSONA.");
const QString kOnePerson = QStringLiteral("%1 ADMITE UNA PERSONA POR ASIGNACIÓN.");
const QString kPeopleNotActive =
    QStringLiteral("HAY PERSONAL QUE YA NO ESTÁ ACTIVO EN ESTA SECCIONAL.");
const QString kAlreadyInGroup = QStringLiteral("UNA PERSONA SELECCIONADA YA ESTÁ ASIGNADA COMO %1.");
const QString kConfirmTransfer = QStringLiteral("CONFIRMA EL TRASLADO DE %1 DESDE SU CUADRILLA ACTUAL.");
const QString kSourceNotActive = QStringLiteral("LA CUADRILLA DE ORIGEN YA NO ESTÁ ACTIVA.");
const QString kLeaderFirst = QStringLiteral("REEMPLAZA PRIMERO AL JEFE DE %1 ANTES DE TRASLADARLO.");
const QString kSourceMinimum = QStringLiteral("%1 DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR.");
const QString kOrderGone = QStringLiteral("LA OT YA NO EXISTE EN ESTA SECCIONAL.");
const QString kOrderHasCrew = QStringLiteral("LA OT YA ESTÁ ASIGNADA A UNA CUADRILLA.");
const QString kOrderHasLeader = QStringLiteral("LA OT YA TIENE UN RESPONSABLE ASIGNADO.");
const QString kOrderHasPeople =
    QStringLiteral("LA OT YA TIENE PERSONAL O CUADRILLA DE APOYO ASIGNADA.");
const QString kOrderHeld = QStringLiteral("LA OT YA ESTÁ ASIGNADA A OTRA ACTIVIDAD DE PERSONAL.");
const QString kOrderUnavailable =
    QStringLiteral("LA OT NO ESTÁ DISPONIBLE PARA UNA NUEVA ASIGNACIÓN.");
const QString kGroupNotActive = QStringLiteral("LA ACTIVIDAD YA NO ESTÁ ACTIVA.");
const QString kOnlySupportGrows =
    QStringLiteral("SOLO APOYO A CLIENTE ADMITE VARIAS PERSONAS EN EL MISMO GRUPO.");
const QString kKeepOne = QStringLiteral(
    "EL GRUPO DEBE CONSERVAR AL MENOS UNA PERSONA. PARA TERMINARLO, USA FINALIZAR ACTIVIDAD.");
const QString kNotInGroup = QStringLiteral("LA PERSONA YA NO PERTENECE A ESTE GRUPO.");
// Stored in crew_memberships.change_reason when a transfer closes a membership, so it stays in the
// data and is not an error text like those above.
const QString kTransferReason = QStringLiteral("TRASLADO A FUNCIÓN TEMPORAL");
// Entity name for queue entries about groups. The audit entries below use PERSONNEL_ACTIVITY
// instead, so the two are not interchangeable.
const QString kGroupEntity = QStringLiteral("PERSONNEL_ACTIVITY_GROUP");

Row groupRow(Connection &c, const QString &groupId)
{
    // Only these six columns can be read from the returned row; a caller that needs another one
    // must have it added here. An unknown id gives an empty row, which callers test with
    // isEmpty().
    return c.queryOne(QStringLiteral("SELECT id, branch_id, activity_type, name, work_order_id, "
                                     "status FROM personnel_activity_groups WHERE id = ?"),
                      {groupId});
}

// The group's row; when there is one, the caller must manage its branch.
Row managedGroupRow(LocalDatabase &db, Connection &c, const QString &groupId)
{
    const Row group = groupRow(c, groupId);
    // With no row there is no branch to check, so an unknown id passes through without a rights
    // error. The caller has to deal with the empty row itself.
    if (!group.isEmpty())
        branch_rights::requireBranchManager(db, group.text(QStringLiteral("branch_id")),
                                            crew_support::kNotAllowed());
    return group;
}

// The group changed: its stamp moves on and it travels with the next exchange.
void touchGroup(LocalDatabase &db, Connection &c, const QString &groupId, const QString &now,
                const QString &actor)
{
    // The caller passes in its own time and actor, so the group's stamp equals the one on the
    // member row written in the same operation.
    c.execute(QStringLiteral("UPDATE personnel_activity_groups SET updated_at = ?, updated_by = ? "
                             "WHERE id = ?"),
              {now, actor, groupId});
    db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
}

} // namespace

// --- Labels and checks ------------------------------------------------------------

QString PersonnelActivityStore::personnelActivityLabel(const QString &activityType)
{
    // Needs its own case because swapping the underscore alone would give "APOYO CLIENTE", without
    // the "A".
    if (activityType == QLatin1String("APOYO_CLIENTE"))
        return QStringLiteral("APOYO A CLIENTE");
    // replace() edits in place, so it works on a copy of the const argument. RECORREDOR and
    // INSPECTOR have no underscore and come back unchanged.
    return QString(activityType).replace(QLatin1Char('_'), QLatin1Char(' '));
}

// Unlike the validator below, an unknown type does not throw here; it falls through to the general
// word at the end.
QString PersonnelActivityStore::personnelActivitySectionLabel(const QString &activityType)
{
    if (activityType == QLatin1String("RECORREDOR"))
        return QStringLiteral("RECORRIDO");
    if (activityType == QLatin1String("INSPECTOR"))
        return QStringLiteral("INSPECCIÓN");
    if (activityType == QLatin1String("APOYO_CLIENTE"))
        return QStringLiteral("APOYO");
    return QStringLiteral("ACTIVIDAD");
}

// Exact, case-sensitive match against the three stored type names. A bad type raises
// std::invalid_argument while broken rules raise RuleError, so a handler for RuleError alone does
// not catch it. A new type has to be added here, in the labels above and in the crew_type list of
// getCurrentPersonnelFunctionForUser.
void PersonnelActivityStore::validatePersonnelActivityType(const QString &activityType)
{
    if (activityType != QLatin1String("RECORREDOR") && activityType != QLatin1String("INSPECTOR") &&
        activityType != QLatin1String("APOYO_CLIENTE"))
        throw std::invalid_argument(kInvalidType.toStdString());
}

// Checks that the people may join a group of this type and writes nothing. The first broken rule
// decides the message: type, empty list, head count, active workers of the branch, repeated ids,
// then membership in another active group. Being in a crew is not refused here, since
// validateAndTransferFromCrews deals with that.
void PersonnelActivityStore::validateActivityMembers(const QString &branchId,
                                                     const QString &activityType,
                                                     const QStringList &userIds)
{
    validatePersonnelActivityType(activityType);
    if (userIds.isEmpty())
        throw RuleError(kPickSomeone);
    // Only APOYO_CLIENTE takes several people at once. Two ids with INSPECTOR stop here with
    // "INSPECTOR ADMITE UNA PERSONA POR ASIGNACIÓN."
    if (activityType != QLatin1String("APOYO_CLIENTE") && userIds.size() > 1)
        throw RuleError(kOnePerson.arg(personnelActivityLabel(activityType)));
    Connection &c = m_db.db();
    Statement active(c, QStringLiteral("SELECT 1 FROM users WHERE id = ? AND branch_id = ? AND "
                                       "role = 'WORKER' AND is_active = 1 AND deleted_at IS NULL"));
    for (const QString &userId : userIds) {
        // One prepared statement serves the whole list. It must be reset before new values are
        // bound, because SQLite refuses to bind to a statement that has been stepped and not
        // reset.
        active.reset();
        active.bindAll({userId, branchId});
        if (!active.step())
            throw RuleError(kPeopleNotActive);
    }
    // A repeated id makes the set smaller than the list: A, B, A gives 2 against 3. Without this
    // check the same person would be inserted twice into the group, as the membership query below
    // looks only at rows already stored.
    if (QSet<QString>(userIds.begin(), userIds.end()).size() != userIds.size())
        throw RuleError(kPeopleNotActive);
    // Both conditions matter: the membership must be open and its group ACTIVE. One match is
    // enough, and its type names the activity in the error.
    Statement group(c, QStringLiteral("SELECT g.activity_type FROM personnel_activity_members m "
                                      "JOIN personnel_activity_groups g ON g.id = m.group_id "
                                      "WHERE m.user_id = ? AND m.removed_at IS NULL AND "
                                      "g.status = 'ACTIVE' LIMIT 1"));
    for (const QString &userId : userIds) {
        group.reset();
        // Parameters are numbered from 1 while result columns are numbered from 0, hence bind(1)
        // here and column(0) below.
        group.bind(1, userId);
        if (group.step())
            throw RuleError(kAlreadyInGroup.arg(personnelActivityLabel(group.column(0).toString())));
    }
}

// Takes people out of their current crews before they join a group. It works in passes: sort the
// people by crew, check each crew, and only then write, so no crew is changed until all of them
// have passed. It opens no transaction, so the caller must hold one to keep these writes together
// with its own. People without a crew are skipped.
void PersonnelActivityStore::validateAndTransferFromCrews(
    const QStringList &userIds, const QHash<QString, QString> &confirmedSources)
{
    CrewStore crews = m_db.crews();
    // QHash has no defined iteration order, so this list keeps the crews in the order they were
    // first met and both later loops follow it.
    QStringList order;
    QHash<QString, QStringList> moving;
    for (const QString &userId : userIds) {
        const Row availability = crews.workerCrewAvailability(userId);
        const QString crewId = availability.text(QStringLiteral("crew_id"));
        if (crewId.isEmpty())
            continue;
        // The confirmation names the crew the person was seen in. A missing entry yields an empty
        // string and a person who has since changed crew yields another id; both differ from
        // crewId and ask for confirmation again.
        if (confirmedSources.value(userId) != crewId)
            throw RuleError(kConfirmTransfer.arg(availability.text(QStringLiteral("full_name"))));
        // Must come before the append below, because moving[crewId] creates the entry and
        // contains() would then be true for a new crew as well.
        if (!moving.contains(crewId))
            order.append(crewId);
        moving[crewId].append(userId);
    }
    QHash<QString, CrewSummary> sources;
    for (const QString &crewId : order) {
        const std::optional<CrewSummary> crew = crews.getCrewById(crewId);
        if (!crew || crew->status != QLatin1String("ACTIVE"))
            throw RuleError(kSourceNotActive);
        // value() returns a temporary list; binding it to a const reference keeps it alive until
        // the end of this loop pass.
        const QStringList &people = moving.value(crewId);
        // A crew's leader cannot be moved, even if enough people would remain. This runs before
        // the head count, so a leader in the list gets the message about replacing the leader
        // rather than the one about the minimum.
        for (const CrewMember &member : crew->members) {
            if (member.roleKind == QLatin1String("LEADER") && people.contains(member.userId))
                throw RuleError(kLeaderFirst.arg(crew->name));
        }
        // All movers of a crew are counted together, so they cannot each pass on their own. From a
        // crew of 4, moving 2 leaves 2 and passes; moving 3 leaves 1 and is refused.
        if (crew->members.size() - people.size() < 2)
            throw RuleError(kSourceMinimum.arg(crew->name));
        // Keeps the crew as it was before the transfer; its name and leader are used later for the
        // audit entry and the notice.
        sources.insert(crewId, *crew);
    }
    if (order.isEmpty())
        return;

    Connection &c = m_db.db();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    for (const QString &crewId : order) {
        const CrewSummary &crew = sources[crewId];
        const QStringList &people = moving.value(crewId);
        // Closes the open membership by giving it an end date instead of deleting it, so the past
        // assignment remains. The condition on effective_until leaves memberships closed earlier
        // with their own dates.
        for (const QString &userId : people)
            c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, "
                                     "changed_by = ?, change_reason = ? WHERE crew_id = ? AND "
                                     "user_id = ? AND effective_until IS NULL"),
                      {now, actor, kTransferReason, crewId, userId});
        // The closed rows travel only with a newer crew row.
        crews.touchCrew(crewId, now);
        // These calls receive only the crew id, so they have to come after the memberships are
        // closed; whatever they read of the crew then reflects the people who stayed.
        crews.reconcileCrewType(crewId);
        crews.validateCrewVehicle(crewId);
        crews.syncPermanentCrewToOrders(crewId);
        const QString count = QString::number(people.size());
        m_db.audit(QStringLiteral("TRANSFER"),
                   QStringLiteral("Trasladó ") + count + QStringLiteral(" integrante(s) desde ") +
                       crew.name + QStringLiteral(" a una función temporal."),
                   crewId, QStringLiteral("CREW"));
        m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("UPDATE"));
        // One notice per crew with the total moved, not one per person. A crew without a leader
        // sends none.
        if (const std::optional<CrewMember> leader = crew.leader())
            m_db.workOrders().notifyUser(
                leader->userId, QStringLiteral("PERSONNEL_ACTIVITY_TRANSFER"),
                QStringLiteral("TRASLADO DE PERSONAL"),
                QStringLiteral("SE TRASLADARON ") + count + QStringLiteral(" INTEGRANTE(S) DE ") +
                    crew.name + QStringLiteral(" A OTRA ACTIVIDAD."),
                crewId, QStringLiteral("CREW"));
    }
}

// Decides whether an order can be linked to a group and writes nothing. The order must exist in
// the branch, have no crew, leader, active members or active support crews, be held by no other
// active group and be in one of two statuses. The first failure decides the message.
// getPersonnelActivityAvailableWorkOrders applies the same conditions in SQL, so a change to one
// belongs in the other too.
void PersonnelActivityStore::validateActivityWorkOrder(const QString &branchId,
                                                       const QString &workOrderId,
                                                       const QString &currentGroupId)
{
    Connection &c = m_db.db();
    const Row order = c.queryOne(
        QStringLiteral("SELECT crew_id, leader_user_id, status FROM work_orders WHERE id = ? AND "
                       "branch_id = ? AND deleted_at IS NULL"),
        {workOrderId, branchId});
    if (order.isEmpty())
        throw RuleError(kOrderGone);
    if (!order.text(QStringLiteral("crew_id")).isEmpty())
        throw RuleError(kOrderHasCrew);
    if (!order.text(QStringLiteral("leader_user_id")).isEmpty())
        throw RuleError(kOrderHasLeader);
    // LIMIT 1 applies to the whole UNION ALL, so one active member or one active support crew is
    // enough. The id is passed twice because each half has its own placeholder.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM work_order_members WHERE work_order_id = ? AND "
                                  "is_active = 1 UNION ALL SELECT 1 FROM work_order_support_crews "
                                  "WHERE work_order_id = ? AND is_active = 1 LIMIT 1"),
                   {workOrderId, workOrderId})
            .size() > 0)
        throw RuleError(kOrderHasPeople);
    // IS NOT is used because the group id may be NULL. With NULL, "id <> NULL" would match no row
    // and hide every holder, while "id IS NOT NULL" matches them all. With a real id, the group's
    // own hold on the order is ignored.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM personnel_activity_groups WHERE work_order_id = ? "
                                  "AND status = 'ACTIVE' AND id IS NOT ? LIMIT 1"),
                   {workOrderId, LocalDatabase::nullIfBlank(currentGroupId)})
            .size() > 0)
        throw RuleError(kOrderHeld);
    const QString status = order.text(QStringLiteral("status"));
    // ASSIGNED is accepted along with PENDING_ASSIGNMENT, so a group can be given the order it
    // already holds.
    if (status != QLatin1String("PENDING_ASSIGNMENT") && status != QLatin1String("ASSIGNED"))
        throw RuleError(kOrderUnavailable);
}

// Puts an order back to PENDING_ASSIGNMENT once the given group lets go of it. It does nothing
// when another active group still holds the order, when the order is missing or has a crew, or
// when its status is no longer ASSIGNED, so an order that has moved on keeps its status. It opens
// no transaction and runs within the caller's.
void PersonnelActivityStore::releasePersonnelActivityWorkOrder(const QString &workOrderId,
                                                               const QString &groupId)
{
    Connection &c = m_db.db();
    // The departing group is left out by id, so the answer does not depend on whether its own row
    // has been updated yet.
    if (c.queryOne(QStringLiteral("SELECT 1 FROM personnel_activity_groups WHERE work_order_id = ? "
                                  "AND status = 'ACTIVE' AND id <> ? LIMIT 1"),
                   {workOrderId, groupId})
            .size() > 0)
        return;
    const Row order = c.queryOne(
        QStringLiteral("SELECT crew_id, status FROM work_orders WHERE id = ? AND deleted_at IS NULL"),
        {workOrderId});
    if (order.isEmpty() || !order.text(QStringLiteral("crew_id")).isEmpty() ||
        order.text(QStringLiteral("status")) != QLatin1String("ASSIGNED"))
        return;
    m_db.workOrders().writeWorkOrderRow(
        workOrderId, {{QStringLiteral("status"), QStringLiteral("PENDING_ASSIGNMENT")}},
        LocalDatabase::now());
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
}

// --- Writes ----------------------------------------------------------------------

QString PersonnelActivityStore::createPersonnelActivityGroup(
    const QString &branchId, const QString &activityType, const QStringList &userIds,
    const QHash<QString, QString> &confirmedSources, const QString &name,
    const QString &workOrderId)
{
    // Creates the group, its members and, if given, its link to a work order, and returns the new
    // group id. Crew members among userIds need an entry in confirmedSources that names their
    // present crew.
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
    validateActivityMembers(branchId, activityType, userIds);
    // An id made only of spaces counts as no order, so the group is created without one.
    const QString orderId = workOrderId.trimmed();
    if (!orderId.isEmpty())
        validateActivityWorkOrder(branchId, orderId);

    const QString id = LocalDatabase::newId();
    const QString actor = m_db.actorId();
    const QString label = personnelActivityLabel(activityType);
    // The flag is false when the caller already has a transaction open on this connection.
    Transaction tx(c, !c.inTransaction());
    // Has to run inside the transaction: crew memberships are closed here and the group rows are
    // written below, and a failure between the two would otherwise leave people with neither.
    validateAndTransferFromCrews(userIds, confirmedSources);
    const QString now = LocalDatabase::now();
    QString groupName = LocalDatabase::upper(name);
    if (groupName.isEmpty())
        groupName = label;
    // Status is not in the column list, so a new group starts with the table's default.
    c.execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, activity_type, "
                             "name, work_order_id, created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, activityType, groupName, LocalDatabase::nullIfBlank(orderId), now,
               actor, now, actor});
    for (const QString &userId : userIds)
        c.execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, user_id, "
                                 "assigned_at, assigned_by) VALUES (?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), id, userId, now, actor});
    if (!orderId.isEmpty()) {
        // Written after the group row, so the link to the order is already stored when
        // statusOnAssignment is evaluated.
        m_db.workOrders().writeWorkOrderRow(
            orderId, {{QStringLiteral("status"), crew_support::statusOnAssignment(c, orderId)}},
            now);
        m_db.queue(QStringLiteral("WORK_ORDER"), orderId, QStringLiteral("UPDATE"));
    }
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("Creó ") + label + QStringLiteral(" con ") +
                   QString::number(userIds.size()) + QStringLiteral(" persona(s)."),
               id, QStringLiteral("PERSONNEL_ACTIVITY"));
    // The group gets a single queue entry. Its member rows get none of their own, here or in the
    // later changes.
    m_db.queue(kGroupEntity, id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

void PersonnelActivityStore::addPersonnelActivityMember(const QString &groupId,
                                                        const QString &userId,
                                                        const QString &confirmedSourceCrewId)
{
    Connection &c = m_db.db();
    const Row group = managedGroupRow(m_db, c, groupId);
    if (group.isEmpty() || group.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        throw RuleError(kGroupNotActive);
    // The other types hold one person, so changing that person means archiving the group and
    // creating a new one.
    if (group.text(QStringLiteral("activity_type")) != QLatin1String("APOYO_CLIENTE"))
        throw RuleError(kOnlySupportGrows);
    // The branch comes from the stored group, not from the caller, so a worker of another branch
    // is refused.
    validateActivityMembers(group.text(QStringLiteral("branch_id")),
                            QStringLiteral("APOYO_CLIENTE"), {userId});

    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    QHash<QString, QString> confirmed;
    // Without a confirmed crew the map stays empty, and a person who belongs to a crew is then
    // refused with the request to confirm the transfer.
    if (!confirmedSourceCrewId.isEmpty())
        confirmed.insert(userId, confirmedSourceCrewId);
    validateAndTransferFromCrews({userId}, confirmed);
    const QString now = LocalDatabase::now();
    c.execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, user_id, "
                             "assigned_at, assigned_by) VALUES (?, ?, ?, ?, ?)"),
              {LocalDatabase::newId(), groupId, userId, now, actor});
    touchGroup(m_db, c, groupId, now, actor);
    tx.commit();
}

void PersonnelActivityStore::removePersonnelActivityMember(const QString &groupId,
                                                           const QString &userId)
{
    Connection &c = m_db.db();
    const Row group = managedGroupRow(m_db, c, groupId);
    const qint64 current =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM personnel_activity_members WHERE "
                                "group_id = ? AND removed_at IS NULL"),
                 {groupId})
            .toLongLong();
    // With 2 open members one may leave; with 1 the call is refused, since ending the group is the
    // job of archivePersonnelActivityGroup. This comes before the check that the person belongs to
    // the group, so a group of one gives this message for any user id.
    if (current < 2)
        throw RuleError(kKeepOne);
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    const int removed = c.execute(
        QStringLiteral("UPDATE personnel_activity_members SET removed_at = ?, removed_by = ? "
                       "WHERE group_id = ? AND user_id = ? AND removed_at IS NULL"),
        {now, actor, groupId, userId});
    // No row changed means the person had no open membership here. The throw comes before
    // touchGroup, so the group is neither stamped nor queued.
    if (removed == 0)
        throw RuleError(kNotInGroup);
    touchGroup(m_db, c, groupId, now, actor);
    tx.commit();
}

void PersonnelActivityStore::archivePersonnelActivityGroup(const QString &groupId)
{
    Connection &c = m_db.db();
    const Row group = groupRow(c, groupId);
    // A missing or already archived group is left alone without an error, so a repeated call does
    // not overwrite the first archive date. This return comes before the rights check.
    if (group.isEmpty() || group.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        return;
    branch_rights::requireBranchManager(m_db, group.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
    const QString type = group.text(QStringLiteral("activity_type"));
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    // work_order_id stays on the archived row as history. That does not block the order, because
    // the checks for a holder count only ACTIVE groups.
    c.execute(QStringLiteral("UPDATE personnel_activity_groups SET status = 'ARCHIVED', "
                             "archived_at = ?, updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, now, actor, groupId});
    c.execute(QStringLiteral("UPDATE personnel_activity_members SET removed_at = ?, removed_by = ? "
                             "WHERE group_id = ? AND removed_at IS NULL"),
              {now, actor, groupId});
    // Only RECORREDOR groups have their route assignments closed. COALESCE fills removed_at and
    // removed_by just where they are empty, so an assignment removed earlier keeps its date and
    // person, while updated_at and updated_by move on for all rows of the group.
    if (type == QLatin1String("RECORREDOR"))
        c.execute(QStringLiteral("UPDATE inspection_route_assignments SET "
                                 "removed_at = COALESCE(removed_at, ?), "
                                 "removed_by = COALESCE(removed_by, ?), updated_at = ?, "
                                 "updated_by = ? WHERE personnel_group_id = ?"),
                  {now, actor, now, actor, groupId});
    const QString orderId = group.text(QStringLiteral("work_order_id"));
    if (!orderId.isEmpty())
        releasePersonnelActivityWorkOrder(orderId, groupId);
    m_db.audit(QStringLiteral("ARCHIVE"),
               QStringLiteral("Finalizó ") + personnelActivityLabel(type) +
                   QStringLiteral(". El historial se conserva."),
               groupId, QStringLiteral("PERSONNEL_ACTIVITY"));
    m_db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
    tx.commit();
}

void PersonnelActivityStore::assignPersonnelActivityWorkOrder(const QString &groupId,
                                                              const QString &workOrderId)
{
    Connection &c = m_db.db();
    const Row group = managedGroupRow(m_db, c, groupId);
    if (group.isEmpty() || group.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        throw RuleError(kGroupNotActive);
    // Passing groupId keeps the group's own link from counting as a hold by someone else, so
    // choosing the same order again is accepted.
    validateActivityWorkOrder(group.text(QStringLiteral("branch_id")), workOrderId, groupId);

    const QString now = LocalDatabase::now();
    // Comes from the row read before the update below, which overwrites the link to the old order.
    const QString previous = group.text(QStringLiteral("work_order_id"));
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE personnel_activity_groups SET work_order_id = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {workOrderId, now, m_db.actorId(), groupId});
    m_db.workOrders().writeWorkOrderRow(
        workOrderId, {{QStringLiteral("status"), crew_support::statusOnAssignment(c, workOrderId)}},
        now);
    // The comparison matters when the same order is assigned again. Releasing it would find no
    // other holder and could set the order just assigned back to PENDING_ASSIGNMENT.
    if (!previous.isEmpty() && previous != workOrderId)
        releasePersonnelActivityWorkOrder(previous, groupId);
    m_db.audit(QStringLiteral("ASSIGN"),
               QStringLiteral("Asignó una OT a ") +
                   personnelActivityLabel(group.text(QStringLiteral("activity_type"))) +
                   QLatin1Char('.'),
               groupId, QStringLiteral("PERSONNEL_ACTIVITY"));
    m_db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

void PersonnelActivityStore::clearPersonnelActivityWorkOrder(const QString &groupId)
{
    Connection &c = m_db.db();
    const Row group = groupRow(c, groupId);
    // Nothing to unlink on a missing or inactive group, so the call ends quietly, as archiving
    // does. The order link of an archived group is thereby kept.
    if (group.isEmpty() || group.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        return;
    branch_rights::requireBranchManager(m_db, group.text(QStringLiteral("branch_id")),
                                        crew_support::kNotAllowed());
    const QString previous = group.text(QStringLiteral("work_order_id"));
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE personnel_activity_groups SET work_order_id = NULL, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {LocalDatabase::now(), m_db.actorId(), groupId});
    // The release queues the order itself when it changes it, so only the group is queued below. A
    // group that had no order is still stamped and queued.
    if (!previous.isEmpty())
        releasePersonnelActivityWorkOrder(previous, groupId);
    m_db.queue(kGroupEntity, groupId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Reads --------------------------------------------------------------------------

QList<Row> PersonnelActivityStore::getPersonnelActivityGroups(const QString &branchId,
                                                              const QString &activityType)
{
    // Lists active groups of one type, latest change first, with the id settling equal times. The
    // LEFT JOIN keeps groups without an order, whose order columns are then NULL, and member_count
    // counts only open memberships.
    return m_db.db().query(
        QStringLiteral("SELECT g.*, w.official_number, w.internal_code, "
                       "w.title AS work_order_title, (SELECT COUNT(*) FROM "
                       "personnel_activity_members m WHERE m.group_id = g.id AND "
                       "m.removed_at IS NULL) AS member_count "
                       "FROM personnel_activity_groups g "
                       "LEFT JOIN work_orders w ON w.id = g.work_order_id "
                       "WHERE g.branch_id = ? AND g.activity_type = ? AND g.status = 'ACTIVE' "
                       "ORDER BY g.updated_at DESC, g.id"),
        {branchId, activityType});
}

QList<Row> PersonnelActivityStore::getPersonnelActivityMembers(const QString &groupId)
{
    // Open memberships only. The job name comes from job_roles and falls back to the title typed
    // on the user when no role is linked.
    return m_db.db().query(
        QStringLiteral("SELECT m.id AS membership_id, m.user_id, u.full_name, "
                       "COALESCE(jr.name, u.manual_job_title) AS job_role_name, m.assigned_at "
                       "FROM personnel_activity_members m JOIN users u ON u.id = m.user_id "
                       "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                       "WHERE m.group_id = ? AND m.removed_at IS NULL "
                       "ORDER BY u.full_name COLLATE NOCASE, m.id"),
        {groupId});
}

// Lists the branch's active workers whose name contains the query; an empty query lists them all.
// People in a crew or in an activity are included and marked rather than left out.
QList<Row> PersonnelActivityStore::searchPersonnelActivityCandidates(const QString &branchId,
                                                                     const QString &query)
{
    const QString needle = LocalDatabase::upper(query);
    // The conditions on open memberships and active groups or crews sit in the joins. In the WHERE
    // clause, the ACTIVE tests would drop every worker who has no group or no crew.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
            "SELECT u.id, u.full_name, u.job_role_id, "
            "COALESCE(jr.name, u.manual_job_title) AS job_role_name, jr.access_level, "
            "g.id AS active_activity_id, g.activity_type AS active_activity_type, "
            "g.name AS active_activity_name, oc.id AS other_crew_id, oc.name AS other_crew_name "
            "FROM users u LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
            "LEFT JOIN personnel_activity_members pm ON pm.user_id = u.id AND pm.removed_at IS NULL "
            "LEFT JOIN personnel_activity_groups g ON g.id = pm.group_id AND g.status = 'ACTIVE' "
            "LEFT JOIN crew_memberships cm ON cm.user_id = u.id AND cm.effective_until IS NULL "
            "LEFT JOIN crews oc ON oc.id = cm.crew_id AND oc.status = 'ACTIVE' "
            "WHERE u.branch_id = ? AND u.role = 'WORKER' AND u.is_active = 1 "
            "AND u.deleted_at IS NULL ORDER BY u.full_name COLLATE NOCASE, u.id"),
        {branchId});
    QList<Row> candidates;
    candidates.reserve(rows.size());
    for (const Row &row : rows) {
        // Names are matched here and not in SQL: toUpper() also handles letters such as Ñ and Á,
        // while SQLite's NOCASE covers only ASCII. The upper-case name is also the one returned.
        const QString fullName = row.text(QStringLiteral("full_name")).toUpper();
        if (!needle.isEmpty() && !fullName.contains(needle))
            continue;
        // Looks at crews alone. Someone in an active activity but in no crew is still shown as
        // available, with the active_activity columns filled, and validateActivityMembers refuses
        // that person on assignment.
        const bool busy = !row.isNull(QStringLiteral("other_crew_id"));
        // The two lists pair up by position, so a column added to the names needs its value at the
        // same place in the second list. The user's id appears twice, as id and as user_id.
        candidates.append(Row(
            {QStringLiteral("id"), QStringLiteral("full_name"), QStringLiteral("job_role_id"),
             QStringLiteral("job_role_name"), QStringLiteral("access_level"),
             QStringLiteral("active_activity_id"), QStringLiteral("active_activity_type"),
             QStringLiteral("active_activity_name"), QStringLiteral("user_id"),
             QStringLiteral("available"), QStringLiteral("label"), QStringLiteral("crew_id")},
            {row.value(QStringLiteral("id")), fullName, row.value(QStringLiteral("job_role_id")),
             row.value(QStringLiteral("job_role_name")), row.value(QStringLiteral("access_level")),
             row.value(QStringLiteral("active_activity_id")),
             row.value(QStringLiteral("active_activity_type")),
             row.value(QStringLiteral("active_activity_name")), row.value(QStringLiteral("id")),
             !busy,
             busy ? QStringLiteral("ASIGNADO A ") +
                        row.text(QStringLiteral("other_crew_name")).toUpper()
                  : QStringLiteral("LIBRE"),
             row.value(QStringLiteral("other_crew_id"))}));
    }
    return candidates;
}

QList<WorkOrder> PersonnelActivityStore::getPersonnelActivityAvailableWorkOrders(
    const QString &branchId, const QString &currentGroupId)
{
    // The constant member_count of 0 holds because orders with active members are excluded.
    // leader_name comes out NULL for the same kind of reason: only orders without a leader are
    // selected. The IS NOT condition lets the current group still see its own order.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
            "SELECT w.*, u.full_name AS leader_name, 0 AS member_count "
            "FROM work_orders w LEFT JOIN users u ON u.id = w.leader_user_id "
            "WHERE w.branch_id = ? AND w.deleted_at IS NULL AND w.crew_id IS NULL "
            "AND w.leader_user_id IS NULL AND w.status IN ('PENDING_ASSIGNMENT', 'ASSIGNED') "
            "AND NOT EXISTS (SELECT 1 FROM work_order_members m WHERE m.work_order_id = w.id "
            "AND m.is_active = 1) "
            "AND NOT EXISTS (SELECT 1 FROM work_order_support_crews s WHERE s.work_order_id = w.id "
            "AND s.is_active = 1) "
            "AND NOT EXISTS (SELECT 1 FROM personnel_activity_groups g WHERE g.work_order_id = w.id "
            "AND g.status = 'ACTIVE' AND g.id IS NOT ?) "
            "ORDER BY w.created_at DESC, w.id"),
        {branchId, LocalDatabase::nullIfBlank(currentGroupId)});
    return store_support::recordsFromRows<WorkOrder>(rows);
}

// Finds the person's next published assignment for the order their active group holds. With
// programs on days 9, 12 and 15 and today being day 11, day 12 is returned; on the same date the
// latest updated program wins. The inner joins mean that a group without an order, or without a
// matching program entry of its own type, gives nullopt.
std::optional<Row> PersonnelActivityStore::getCurrentPersonnelFunctionForUser(const QString &userId)
{
    // The work order number uses official_number unless it is NULL or blank: "  " is trimmed to an
    // empty string, NULLIF turns that into NULL, and COALESCE then takes internal_code. The date
    // is bound before the user id because its placeholder, in the join, comes first.
    const Row row = m_db.db().queryOne(
        QStringLiteral(
            "SELECT g.id AS group_id, g.activity_type, g.name AS activity_name, "
            "w.id AS work_order_id, COALESCE(NULLIF(TRIM(w.official_number), ''), w.internal_code) "
            "AS work_order_number, w.title AS work_order_title, "
            "w.description AS work_order_description, w.pdf_path AS work_order_pdf_path, "
            "p.program_date, p.status AS program_status "
            "FROM personnel_activity_members pm "
            "JOIN personnel_activity_groups g ON g.id = pm.group_id AND g.status = 'ACTIVE' "
            "JOIN daily_program_entries e ON e.user_id = pm.user_id "
            "AND e.work_order_id = g.work_order_id AND e.crew_type = g.activity_type "
            "JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
            "AND p.program_date >= ? "
            "JOIN work_orders w ON w.id = g.work_order_id "
            "WHERE pm.user_id = ? AND pm.removed_at IS NULL "
            "AND e.crew_type IN ('RECORREDOR', 'INSPECTOR', 'APOYO_CLIENTE') "
            "ORDER BY p.program_date ASC, p.updated_at DESC LIMIT 1"),
        {crew_support::localToday(), userId});
    if (row.isEmpty())
        return std::nullopt;
    return row;
}
