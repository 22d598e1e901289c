// Crew types, crews and the reads every crew write relies on.

#include "data/crews/crew_composition.h"
#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"
#include "data/workorders/work_order_store.h"

#include <stdexcept>

namespace {

// Several rules come in two wordings: the create path passes the sentence-case text to checkType,
// and the edit path passes the upper-case variant whose name ends in Edit.
const QString kTypeNameRequired = QStringLiteral("El nombre del tipo de cuadrilla es obligatorio.");
const QString kTypeNameRequiredEdit =
    QStringLiteral("EL NOMBRE DEL TIPO DE CUADRILLA ES OBLIGATORIO.");
const QString kOneLeader =
    QStringLiteral("Cada tipo debe tener exactamente un Jefe o Líder de cuadrilla.");
const QString kOneLeaderEdit = QStringLiteral("CADA TIPO DEBE TENER EXACTAMENTE UN JEFE O LÍDER.");
const QString kQuantityPositive =
    QStringLiteral("La cantidad de cada cargo debe ser mayor que cero.");
const QString kQuantityPositiveEdit =
    QStringLiteral("LA CANTIDAD DE CADA CARGO DEBE SER MAYOR QUE CERO.");
const QString kQuantityTooLarge =
    QStringLiteral("LA CANTIDAD DE CADA CARGO NO PUEDE SUPERAR %1 PERSONAS.");
const QString kTypeTooSmall = QStringLiteral("EL TIPO DEBE INCLUIR UN JEFE Y AL MENOS UN TRABAJADOR.");
const QString kTypeNameTaken = QStringLiteral("YA EXISTE UN TIPO DE CUADRILLA CON ESE NOMBRE.");
const QString kTypeMissing = QStringLiteral("EL TIPO DE CUADRILLA NO EXISTE.");
const QString kCrewNotActive = QStringLiteral("LA CUADRILLA NO ESTÁ ACTIVA.");
const QString kSamePersonTwice =
    QStringLiteral("UNA PERSONA NO PUEDE OCUPAR DOS PUESTOS EN LA MISMA CUADRILLA.");
const QString kCrewHoldsOrder =
    QStringLiteral("No puedes eliminar una cuadrilla vinculada a una OT activa.");
const QString kSupportAfterCreation =
    QStringLiteral("EL PERSONAL DE APOYO SOLO SE AGREGA DESPUÉS DE CREAR LA CUADRILLA.");
const QString kFillAllSlots =
    QStringLiteral("DEBES COMPLETAR TODAS LAS CASILLAS DEFINIDAS POR EL TIPO DE CUADRILLA.");
const QString kCompositionMismatch =
    QStringLiteral("LA COMPOSICIÓN NO COINCIDE CON LOS CARGOS DEL TIPO DE CUADRILLA.");
const QString kPersonnelNotActive =
    QStringLiteral("TODO EL PERSONAL DEBE ESTAR ACTIVO EN LA MISMA SECCIONAL.");
const QString kJobRoleMismatch =
    QStringLiteral("EL CARGO DEL TRABAJADOR NO COINCIDE CON LA CASILLA SELECCIONADA.");
const QString kNeedsLeader = QStringLiteral("LA CUADRILLA DEBE CONSERVAR UN JEFE O LÍDER.");
const QString kCompositionReason = QStringLiteral("EDICIÓN DE COMPOSICIÓN");

// Aliases the class constant so that the check in checkType and the text built by
// slotQuantityTooLargeMessage keep quoting the same limit.
constexpr qint64 kMaxSlotQuantity = CrewStore::kMaxSlotQuantity;

// Carries the wordings that differ between creating and editing a type. The members are
// references, so the strings must outlive the struct; both callers pass constants of this
// namespace.
struct TypeMessages
{
    const QString &nameRequired;
    const QString &oneLeader;
    const QString &quantityPositive;
};

// The checks of a type's name and slot drafts; returns the trimmed, upper-case name.
QString checkType(const QString &name, const QList<CrewTypeSlotDraft> &slotDrafts,
                  const TypeMessages &messages)
{
    // Uniqueness is later tested against this normalised form, and the same form is stored, so
    // names that differ only in letter case count as one name.
    const QString upperName = LocalDatabase::upper(name);
    // A blank name raises std::invalid_argument while every later check raises RuleError, so a
    // handler for RuleError alone does not cover this case.
    if (upperName.isEmpty())
        throw std::invalid_argument(messages.nameRequired.toStdString());
    qint64 leaders = 0;
    qint64 total = 0;
    // Leaders are counted by quantity, not by slot: two LEADER slots of 1 give 2 and fail, and so
    // does an empty list with 0. Quantities are not validated yet, so LEADER slots of 2 and -1
    // would sum to 1 here and are only rejected by the next loop.
    for (const CrewTypeSlotDraft &slot : slotDrafts) {
        if (slot.kind == QLatin1String("LEADER"))
            leaders += slot.quantity;
    }
    if (leaders != 1)
        throw RuleError(messages.oneLeader);
    for (const CrewTypeSlotDraft &slot : slotDrafts) {
        if (slot.quantity < 1)
            throw RuleError(messages.quantityPositive);
        // Each quantity is bounded before it is added, so the total is built only from values
        // between 1 and kMaxSlotQuantity.
        if (slot.quantity > kMaxSlotQuantity)
            throw RuleError(CrewStore::slotQuantityTooLargeMessage());
        total += slot.quantity;
    }
    // Exactly one leader is already established, so a total below 2 means that the leader would
    // stand alone.
    if (total < 2)
        throw RuleError(kTypeTooSmall);
    return upperName;
}

// Writes one row per draft through a single prepared statement. It opens no transaction of its
// own, so call it inside the caller's: otherwise a failure halfway would leave a type with part of
// its slots.
void insertSlots(Connection &c, const QString &typeId, const QList<CrewTypeSlotDraft> &slotDrafts,
                 const QString &now)
{
    Statement insert(c, QStringLiteral("INSERT INTO crew_type_slots (id, crew_type_id, kind, "
                                       "job_role_id, quantity, created_at) VALUES (?, ?, ?, ?, ?, "
                                       "?)"));
    for (const CrewTypeSlotDraft &slot : slotDrafts) {
        // The statement is reused, so it has to be reset before new values are bound for the next
        // slot.
        insert.reset();
        // Slots without a job role are stored with NULL instead of an empty string; the sort in
        // getCrewTypes depends on that to tell them from slots tied to a role.
        insert.bindAll({LocalDatabase::newId(), typeId, slot.kind,
                        LocalDatabase::nullIfBlank(slot.jobRoleId), slot.quantity, now});
        insert.execute();
    }
}

// Compares user ids only, whatever the role kind, so the same person as both WORKER and SUPPORT is
// refused too. Both crew writes call it before their transaction starts, so a refusal leaves
// nothing to undo.
void requireNoDuplicates(const QList<CrewMemberDraft> &members)
{
    QSet<QString> seen;
    for (const CrewMemberDraft &member : members) {
        if (seen.contains(member.userId))
            throw RuleError(kSamePersonTwice);
        seen.insert(member.userId);
    }
}

} // namespace

QString CrewStore::slotQuantityTooLargeMessage()
{
    return kQuantityTooLarge.arg(kMaxSlotQuantity);
}

// --- Crew types ----------------------------------------------------------------------

QList<CrewType> CrewStore::getCrewTypes(const QString &branchId)
{
    Connection &c = m_db.db();
    // Both queries below share this condition and therefore must alias crew_types as t. Inactive
    // or deleted types vanish for the callers that search this list as well, so createCrew and
    // updateCrewComposition report such a type as missing.
    const QString live = QStringLiteral("t.branch_id = ? AND t.is_active = 1 AND t.deleted_at IS NULL");
    QHash<QString, QList<CrewTypeSlot>> slotsByType;
    // Slots come back with the leader first, then workers, then other kinds. Within a kind, IS NOT
    // NULL yields 0 for slots without a job role, so they precede the named ones; the role name
    // and finally rowid settle the rest, which keeps the order stable between reads.
    for (const Row &row :
         c.query(QStringLiteral("SELECT s.id, s.crew_type_id, s.kind, s.quantity, s.job_role_id, "
                                "jr.name AS job_role_name FROM crew_type_slots s "
                                "JOIN crew_types t ON t.id = s.crew_type_id "
                                "LEFT JOIN job_roles jr ON jr.id = s.job_role_id WHERE %1 "
                                "ORDER BY s.crew_type_id, CASE s.kind WHEN 'LEADER' THEN 0 "
                                "WHEN 'WORKER' THEN 1 ELSE 2 END, s.job_role_id IS NOT NULL, "
                                "jr.name COLLATE NOCASE, s.rowid")
                     .arg(live),
                 {branchId}))
        slotsByType[row.text(QStringLiteral("crew_type_id"))].append(CrewTypeSlot::fromRow(row));
    QList<CrewType> types;
    // A type without slot rows still appears, because value() returns an empty list for an id
    // absent from the hash.
    for (const Row &row : c.query(QStringLiteral("SELECT t.id, t.branch_id, t.name, t.includes_hse, "
                                                 "t.is_active FROM crew_types t WHERE %1 "
                                                 "ORDER BY t.name COLLATE NOCASE, t.id")
                                      .arg(live),
                                  {branchId}))
        types.append(CrewType::fromRow(row, slotsByType.value(row.text(QStringLiteral("id")))));
    return types;
}

// Rights, drafts and name are checked before the transaction opens. The type, its slots, the audit
// entry and the queue entry are then written together, so a type is not committed without its
// slots.
QString CrewStore::createCrewType(const QString &branchId, bool includesHse, const QString &name,
                                  const QList<CrewTypeSlotDraft> &slotDrafts)
{
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
    const QString upperName =
        checkType(name, slotDrafts, {kTypeNameRequired, kOneLeader, kQuantityPositive});
    // The search ignores is_active and deleted_at, so a retired type still holds its name within
    // the branch. The same name in another branch does not clash.
    if (c.queryOne(QStringLiteral("SELECT 1 AS taken FROM crew_types WHERE branch_id = ? AND "
                                  "name = ?"),
                   {branchId, upperName})
            .size() > 0)
        throw RuleError(kTypeNameTaken);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    // The flag is true only when the connection has no transaction open, which lets this method be
    // called from within a larger one. The other writes here follow the same pattern.
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, includes_hse, "
                             "created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, upperName, includesHse ? 1 : 0, now, actor, now, actor});
    insertSlots(c, id, slotDrafts, now);
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("Creó el tipo de cuadrilla ") + upperName + QLatin1Char('.'), id,
               QStringLiteral("CREW_TYPE"));
    m_db.queue(QStringLiteral("CREW_TYPE"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

// Replaces the name, the HSE flag and the whole slot list of a type. The drafts must therefore
// describe every slot, since whatever is left out is gone after the call.
void CrewStore::updateCrewType(const QString &crewTypeId, bool includesHse, const QString &name,
                               const QList<CrewTypeSlotDraft> &slotDrafts)
{
    Connection &c = m_db.db();
    const Row type =
        c.queryOne(QStringLiteral("SELECT branch_id FROM crew_types WHERE id = ?"), {crewTypeId});
    if (type.isEmpty())
        throw RuleError(kTypeMissing);
    // The branch comes from the stored row and not from the caller, so rights are tested against
    // the branch that really owns the type.
    const QString branchId = type.text(QStringLiteral("branch_id"));
    branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
    const QString upperName =
        checkType(name, slotDrafts, {kTypeNameRequiredEdit, kOneLeaderEdit, kQuantityPositiveEdit});
    // Excluding the type's own id lets an edit keep the present name.
    if (c.queryOne(QStringLiteral("SELECT 1 AS taken FROM crew_types WHERE branch_id = ? AND "
                                  "name = ? AND id <> ?"),
                   {branchId, upperName, crewTypeId})
            .size() > 0)
        throw RuleError(kTypeNameTaken);

    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE crew_types SET name = ?, includes_hse = ?, updated_at = ?, "
                             "updated_by = ? WHERE id = ?"),
              {upperName, includesHse ? 1 : 0, now, m_db.actorId(), crewTypeId});
    // Slots are deleted and inserted again instead of being compared, so their ids change with
    // every edit and must not be kept as lasting references. Memberships point to a job role
    // through slot_job_role_id, not to a slot id.
    c.execute(QStringLiteral("DELETE FROM crew_type_slots WHERE crew_type_id = ?"), {crewTypeId});
    insertSlots(c, crewTypeId, slotDrafts, now);
    m_db.queue(QStringLiteral("CREW_TYPE"), crewTypeId, QStringLiteral("UPDATE"));
    tx.commit();
}

// --- Crews -------------------------------------------------------------------------

QList<CrewSummary> CrewStore::getCrews(const QString &branchId)
{
    // This call comes before the read so that the list below already reflects whatever it changes;
    // swapping the two would return the earlier state.
    applyScheduledCrewChanges();
    // The first fragment selects the crews and also carries their ORDER BY, the second selects the
    // memberships. Each has one placeholder for the branch, and both must keep the same ACTIVE
    // condition or members and crews would no longer match.
    return crew_support::readCrews(
        m_db.db(), QStringLiteral("c.branch_id = ? AND c.status = 'ACTIVE' "
                                  "ORDER BY c.name COLLATE NOCASE, c.id"),
        QStringLiteral("m.crew_id IN (SELECT id FROM crews WHERE branch_id = ? AND "
                       "status = 'ACTIVE')"),
        {branchId});
}

// Creates a crew whose type must be completely filled and returns its id. The name is not a
// parameter: it is taken from the leader among the drafts. The checks run first; transfer, crew,
// memberships, audit and queue then share one transaction and one timestamp.
QString CrewStore::createCrew(const QString &branchId,
                              const QHash<QString, QString> &confirmedSources,
                              const QString &crewTypeId, const QList<CrewMemberDraft> &members)
{
    Connection &c = m_db.db();
    branch_rights::requireBranchManager(m_db, branchId, crew_support::kNotAllowed());
    assertMinimumCrew(members);
    std::optional<CrewType> type;
    // Looking the type up in the branch's own list means that an id from another branch, or of a
    // retired type, ends as kTypeMissing just like an unknown id.
    for (const CrewType &candidate : getCrewTypes(branchId)) {
        if (candidate.id == crewTypeId)
            type = candidate;
    }
    if (!type)
        throw RuleError(kTypeMissing);
    // With partial false, support staff are refused and every place must be taken; no crew id is
    // passed, so the exception for present members cannot apply.
    assertCrewTypeComposition(*type, members, false);
    requireNoDuplicates(members);
    const QString name = crewNameFromLeader(members);

    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    // The id is handed over before the crews row exists, so the transfer cannot look the new crew
    // up. It also has to precede the membership inserts, which open the rows in the new crew.
    transferIncomingMembers(id, members, confirmedSources, now);
    // No status is given, so the column default decides it. The row goes in before the memberships
    // because they carry its id.
    c.execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, created_at, "
                             "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, branchId, crewTypeId, name, now, actor, now, actor});
    Statement insert(c, QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                       "role_kind, slot_job_role_id, effective_from, changed_by, "
                                       "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const CrewMemberDraft &member : members) {
        insert.reset();
        insert.bindAll({LocalDatabase::newId(), id, member.userId, member.roleKind,
                        LocalDatabase::nullIfBlank(member.slotJobRoleId), now, actor, now});
        insert.execute();
    }
    m_db.audit(QStringLiteral("CREATE"), QStringLiteral("Creó la cuadrilla ") + name + QLatin1Char('.'),
               id, QStringLiteral("CREW"));
    m_db.queue(QStringLiteral("CREW"), id, QStringLiteral("CREATE"));
    tx.commit();
    return id;
}

// Brings a crew to the given member list by comparing it with the present members. With A, B and C
// present and A, B and D given, C's membership is closed, A and B are updated in place and D gets
// a new row. The list is complete, not a set of additions.
void CrewStore::updateCrewComposition(const QHash<QString, QString> &confirmedSources,
                                      const QString &crewId, const QString &crewTypeId,
                                      const QList<CrewMemberDraft> &members)
{
    Connection &c = m_db.db();
    // This snapshot serves as the "before" side of the comparison, and it is taken before
    // transferIncomingMembers runs.
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    // Rights can only be tested for a crew that was found. An unknown id goes on to the status
    // check below, which gives it the same message as an archived crew.
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    assertMinimumCrew(members);
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kCrewNotActive);
    std::optional<CrewType> type;
    for (const CrewType &candidate : getCrewTypes(crew->branchId)) {
        if (candidate.id == crewTypeId)
            type = candidate;
    }
    if (!type)
        throw RuleError(kTypeMissing);
    // With partial true, places may stay open and support staff are accepted. The crew id lets
    // present members keep a slot whose job role differs from their own.
    assertCrewTypeComposition(*type, members, true, crewId);
    requireNoDuplicates(members);
    const QString name = crewNameFromLeader(members);

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    transferIncomingMembers(crewId, members, confirmedSources, now);
    QSet<QString> entryUsers;
    for (const CrewMemberDraft &member : members)
        entryUsers.insert(member.userId);
    // Maps each present user to the membership row, so the second loop can tell an update from an
    // insert and knows which row to change.
    QHash<QString, QString> presentMemberships;
    for (const CrewMember &present : crew->members) {
        presentMemberships.insert(present.userId, present.id);
        if (entryUsers.contains(present.userId))
            continue;
        // Leaving ends the membership with a date and a reason instead of deleting it, so the row
        // remains as a record of the period.
        c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, changed_by = ?, "
                                 "change_reason = ? WHERE id = ?"),
                  {now, actor, kCompositionReason, present.id});
        // The message uses the name derived from the new leader, so after a change of leader a
        // removed member reads the crew's new name and not the one it had before.
        m_db.workOrders().notifyUser(present.userId, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                                     QStringLiteral("CAMBIO DE CUADRILLA"),
                                     QStringLiteral("FUISTE RETIRADO DE ") + name +
                                         QLatin1Char('.'),
                                     crewId, QStringLiteral("CREW"));
    }
    for (const CrewMemberDraft &member : members) {
        const QVariant slotRole = LocalDatabase::nullIfBlank(member.slotJobRoleId);
        if (presentMemberships.contains(member.userId)) {
            // Updating in place keeps the row's id and effective_from, so a change of slot does
            // not look like leaving and joining again. These members receive no assignment notice.
            c.execute(QStringLiteral("UPDATE crew_memberships SET role_kind = ?, "
                                     "slot_job_role_id = ?, changed_by = ?, change_reason = ? "
                                     "WHERE id = ?"),
                      {member.roleKind, slotRole, actor, kCompositionReason,
                       presentMemberships.value(member.userId)});
            continue;
        }
        c.execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                 "slot_job_role_id, effective_from, changed_by, change_reason, "
                                 "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), crewId, member.userId, member.roleKind, slotRole, now,
                   actor, kCompositionReason, now});
        m_db.workOrders().notifyUser(member.userId, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                                     QStringLiteral("NUEVA ASIGNACIÓN DE CUADRILLA"),
                                     QStringLiteral("FUISTE ASIGNADO A ") + name + QLatin1Char('.'),
                                     crewId, QStringLiteral("CREW"));
    }
    c.execute(QStringLiteral("UPDATE crews SET crew_type_id = ?, name = ?, updated_at = ?, "
                             "updated_by = ? WHERE id = ?"),
              {crewTypeId, name, now, actor, crewId});
    // Runs after the memberships and the crew row are written because it reads the crew again. The
    // type just stored wins if it fits exactly; otherwise another type of the branch that fits may
    // replace it.
    reconcileCrewType(crewId);
    validateCrewVehicle(crewId);
    syncPermanentCrewToOrders(crewId);
    // Only the first leader gets this summary. A leader who has just joined receives it in
    // addition to the assignment notice sent above.
    for (const CrewMemberDraft &member : members) {
        if (member.roleKind != QLatin1String("LEADER"))
            continue;
        m_db.workOrders().notifyUser(member.userId, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                                     QStringLiteral("CUADRILLA ACTUALIZADA"),
                                     QStringLiteral("SE ACTUALIZÓ LA COMPOSICIÓN Y EL TIPO DE ") +
                                         name + QLatin1Char('.'),
                                     crewId, QStringLiteral("CREW"));
        break;
    }
    m_db.audit(QStringLiteral("UPDATE"),
               QStringLiteral("Actualizó el tipo y la composición de ") + name + QLatin1Char('.'),
               crewId, QStringLiteral("CREW"));
    m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Archives instead of deleting: the crew row stays with status ARCHIVED and its open memberships
// are ended, which makes its workers available again. An unknown id and an already archived crew
// both give kCrewNotActive.
void CrewStore::archiveCrew(const QString &crewId)
{
    Connection &c = m_db.db();
    const Row crew =
        c.queryOne(QStringLiteral("SELECT branch_id, status FROM crews WHERE id = ?"), {crewId});
    if (!crew.isEmpty())
        branch_rights::requireBranchManager(m_db, crew.text(QStringLiteral("branch_id")),
                                            crew_support::kNotAllowed());
    if (crew.isEmpty() || crew.text(QStringLiteral("status")) != QLatin1String("ACTIVE"))
        throw RuleError(kCrewNotActive);
    // Any order that is neither deleted nor CLOSED blocks the archive, whatever its other status.
    if (c.queryOne(QStringLiteral("SELECT 1 AS busy FROM work_orders WHERE crew_id = ? AND "
                                  "deleted_at IS NULL AND status <> 'CLOSED' LIMIT 1"),
                   {crewId})
            .size() > 0)
        throw RuleError(kCrewHoldsOrder);

    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The vehicle is released while the crew is still ACTIVE and its memberships are still open,
    // in the same transaction as the status change.
    clearCrewVehicleInTransaction(crewId);
    c.execute(QStringLiteral("UPDATE crews SET status = 'ARCHIVED', archived_at = ?, "
                             "updated_at = ?, updated_by = ? WHERE id = ?"),
              {now, now, m_db.actorId(), crewId});
    // Only open memberships are closed, so those that ended earlier keep their own end date.
    c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ? "
                             "WHERE crew_id = ? AND effective_until IS NULL"),
              {now, crewId});
    // The queue receives DELETE although the local row is kept with its new status.
    m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("DELETE"));
    tx.commit();
}

// --- Reads and names ---------------------------------------------------------------

QList<Row> CrewStore::searchCrewCandidates(const QString &branchId, const QString &crewId)
{
    // The crew condition sits in the ON clause so that free workers stay in the result. IS NOT
    // also compares with NULL: when crewId is blank, every ACTIVE crew counts as another crew,
    // whereas <> would match none and show everyone as free. A user's own area code takes
    // precedence over that of the job role.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral(
            "SELECT u.id, u.full_name, u.job_role_id, "
            "COALESCE(jr.name, u.manual_job_title) AS job_role_name, jr.access_level, "
            "COALESCE(u.area_code, jr.area_code) AS area_code, oc.id AS other_crew_id, "
            "oc.name AS other_crew_name FROM users u "
            "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
            "LEFT JOIN crew_memberships m ON m.user_id = u.id AND m.effective_until IS NULL "
            "LEFT JOIN crews oc ON oc.id = m.crew_id AND oc.status = 'ACTIVE' AND oc.id IS NOT ? "
            "WHERE u.branch_id = ? AND u.role = 'WORKER' AND u.is_active = 1 "
            "AND u.deleted_at IS NULL ORDER BY u.full_name COLLATE NOCASE, u.id"),
        {LocalDatabase::nullIfBlank(crewId), branchId});
    QList<Row> candidates;
    candidates.reserve(rows.size());
    for (const Row &row : rows) {
        // Busy workers are returned as well, marked as unavailable and labelled with their crew.
        // The id is repeated as user_id, the key that workerCrewAvailability uses, and crew_id
        // holds the other crew, or null when the worker is free.
        Row candidate(
            {QStringLiteral("id"), QStringLiteral("full_name"), QStringLiteral("job_role_id"),
             QStringLiteral("job_role_name"), QStringLiteral("access_level"),
             QStringLiteral("area_code")},
            {row.value(QStringLiteral("id")), row.text(QStringLiteral("full_name")).toUpper(),
             row.value(QStringLiteral("job_role_id")), row.value(QStringLiteral("job_role_name")),
             row.value(QStringLiteral("access_level")), row.value(QStringLiteral("area_code"))});
        const bool busy = !row.isNull(QStringLiteral("other_crew_id"));
        candidate.set(QStringLiteral("user_id"), row.value(QStringLiteral("id")));
        candidate.set(QStringLiteral("available"), !busy);
        candidate.set(QStringLiteral("label"),
                      busy ? QStringLiteral("ASIGNADO A ") +
                                 row.text(QStringLiteral("other_crew_name")).toUpper()
                           : QStringLiteral("LIBRE"));
        candidate.set(QStringLiteral("crew_id"), row.value(QStringLiteral("other_crew_id")));
        candidates.append(candidate);
    }
    return candidates;
}

// Answers for one user what searchCrewCandidates answers for a branch. Membership of exceptCrewId
// does not count as busy, so a crew being edited does not block its own members.
Row CrewStore::workerCrewAvailability(const QString &userId, const QString &exceptCrewId)
{
    Connection &c = m_db.db();
    const Row user = c.queryOne(QStringLiteral("SELECT id, full_name FROM users WHERE id = ? AND "
                                               "is_active = 1 AND deleted_at IS NULL"),
                                {userId});
    // A missing, inactive or deleted user yields a row with only these two columns, so check
    // available before reading user_id, full_name or crew_id.
    if (user.isEmpty())
        return Row({QStringLiteral("available"), QStringLiteral("label")},
                   {false, QStringLiteral("NO DISPONIBLE")});
    const Row crew = c.queryOne(
        QStringLiteral("SELECT c.id, c.name FROM crew_memberships m JOIN crews c ON c.id = m.crew_id "
                       "WHERE m.user_id = ? AND m.effective_until IS NULL AND c.status = 'ACTIVE' "
                       "AND c.id IS NOT ? LIMIT 1"),
        {userId, LocalDatabase::nullIfBlank(exceptCrewId)});
    const bool busy = !crew.isEmpty();
    return Row({QStringLiteral("user_id"), QStringLiteral("full_name"), QStringLiteral("available"),
                QStringLiteral("label"), QStringLiteral("crew_id")},
               {userId, user.text(QStringLiteral("full_name")).toUpper(), !busy,
                busy ? QStringLiteral("ASIGNADO A ") + crew.text(QStringLiteral("name")).toUpper()
                     : QStringLiteral("LIBRE"),
                busy ? crew.value(QStringLiteral("id")) : QVariant()});
}

// Throws if the user has an open membership in an ACTIVE crew other than crewId; a blank crewId
// excepts none. It does not test the user record itself, so an unknown id passes.
void CrewStore::assertWorkerFree(const QString &userId, const QString &crewId)
{
    const Row crew = m_db.db().queryOne(
        QStringLiteral("SELECT c.name FROM crew_memberships m JOIN crews c ON c.id = m.crew_id "
                       "WHERE m.user_id = ? AND m.effective_until IS NULL AND c.status = 'ACTIVE' "
                       "AND c.id IS NOT ? LIMIT 1"),
        {userId, LocalDatabase::nullIfBlank(crewId)});
    if (!crew.isEmpty())
        throw RuleError(QStringLiteral("El trabajador ya pertenece a ") +
                        crew.text(QStringLiteral("name")).toUpper() + QLatin1Char('.'));
}

// Takes the name from the first LEADER draft, so it works before any membership is stored. Without
// a leader it returns a null string instead of throwing.
QString CrewStore::crewNameFromLeader(const QList<CrewMemberDraft> &members)
{
    for (const CrewMemberDraft &member : members) {
        if (member.roleKind != QLatin1String("LEADER"))
            continue;
        return LocalDatabase::upper(
            m_db.db()
                .scalar(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {member.userId})
                .toString());
    }
    return QString();
}

// Unlike crewNameFromLeader, this reads the stored memberships, so call it after they are written.
// If several leaders are open, the one with the latest effective_from gives the name; with none it
// throws and leaves the crew row untouched.
QString CrewStore::refreshCrewNameFromLeader(const QString &crewId)
{
    Connection &c = m_db.db();
    const Row leader = c.queryOne(
        QStringLiteral("SELECT u.full_name FROM crew_memberships m JOIN users u ON u.id = m.user_id "
                       "WHERE m.crew_id = ? AND m.effective_until IS NULL AND m.role_kind = "
                       "'LEADER' ORDER BY m.effective_from DESC LIMIT 1"),
        {crewId});
    if (leader.isEmpty())
        throw RuleError(kNeedsLeader);
    const QString name = LocalDatabase::upper(leader.text(QStringLiteral("full_name")));
    c.execute(QStringLiteral("UPDATE crews SET name = ?, updated_at = ?, updated_by = ? WHERE id = ?"),
              {name, LocalDatabase::now(), m_db.actorId(), crewId});
    return name;
}

// --- Composition ---------------------------------------------------------------------

void CrewStore::reconcileCrewType(const QString &crewId)
{
    using namespace crew_composition;
    // Works from stored rows in two stages: if a type of the branch fits the members exactly,
    // their kinds and the crew's type are rewritten to match it; if none fits, the type stays and
    // only the HSE and SUPPORT kinds are corrected. An unknown crew is left alone without an
    // error.
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (!crew)
        return;
    Connection &c = m_db.db();
    // Loads the facts of each job role found in the members' slots, so the matching below needs no
    // further role queries. Ids without a job_roles row are simply absent from the map.
    JobRoleFactsById roles;
    for (const CrewMember &member : crew->members) {
        if (member.slotJobRoleId.isEmpty() || roles.contains(member.slotJobRoleId))
            continue;
        const Row role = c.queryOne(
            QStringLiteral("SELECT name, area_code FROM job_roles WHERE id = ?"),
            {member.slotJobRoleId});
        if (!role.isEmpty())
            roles.insert(member.slotJobRoleId, {role.text(QStringLiteral("name")),
                                                role.text(QStringLiteral("area_code"))});
    }

    // The result does not depend on the order of the list. If types a, b and c all fit and the
    // crew has b, then a is taken first, b replaces it and c cannot displace b. If the crew's type
    // does not fit, the smallest fitting id wins.
    std::optional<std::pair<CrewType, CrewPlacement>> winner;
    for (const CrewType &type : getCrewTypes(crew->branchId)) {
        std::optional<CrewPlacement> placement = exactCrewArrangement(type, crew->members, roles);
        if (!placement)
            continue;
        // The present type first; the others by id.
        if (!winner || type.id == crew->crewTypeId ||
            (winner->first.id != crew->crewTypeId && type.id < winner->first.id))
            winner = std::make_pair(type, *placement);
    }

    const QString now = LocalDatabase::now();
    Statement rekind(c, QStringLiteral("UPDATE crew_memberships SET role_kind = ?, "
                                       "slot_job_role_id = ? WHERE id = ?"));
    const auto write = [&](const QString &membershipId, const QString &kind,
                           const QString &slotRole) {
        rekind.reset();
        rekind.bindAll({kind, LocalDatabase::nullIfBlank(slotRole), membershipId});
        rekind.execute();
    };
    if (winner) {
        const auto &[type, placement] = *winner;
        for (const CrewTypeSlot &slot : type.typeSlots) {
            // A slot stands for as many places as its quantity: with 3, the keys for k = 0, 1 and
            // 2 are looked up, each leading to at most one member.
            for (qint64 k = 0; k < slot.quantity; ++k) {
                const auto it = placement.constFind(slotUnitKey(slot.id, k));
                if (it == placement.constEnd())
                    continue;
                // The member's own slot role is kept if there is one; only a blank one is filled
                // from the slot.
                write(it->id, slot.kind,
                      it->slotJobRoleId.isEmpty() ? slot.jobRoleId : it->slotJobRoleId);
            }
        }
        c.execute(QStringLiteral("UPDATE crews SET crew_type_id = ?, updated_at = ?, "
                                 "updated_by = ? WHERE id = ?"),
                  {type.id, now, m_db.actorId(), crewId});
        return;
    }
    // Without an exact fit, leaders are skipped and the kind follows realCrewMemberKind: a member
    // who is really HSE becomes HSE, and one marked HSE who is not becomes SUPPORT. Other SUPPORT
    // members are written back with the same kind, and the remaining members are not touched.
    bool changed = false;
    for (const CrewMember &member : crew->members) {
        if (member.roleKind == QLatin1String("LEADER"))
            continue;
        const QString real = realCrewMemberKind(member, roles);
        QString kind;
        if (real == QLatin1String("HSE") && member.roleKind != QLatin1String("HSE"))
            kind = QStringLiteral("HSE");
        else if (member.roleKind == QLatin1String("HSE") && real != QLatin1String("HSE"))
            kind = QStringLiteral("SUPPORT");
        else if (member.roleKind == QLatin1String("SUPPORT"))
            kind = member.roleKind;
        else
            continue;
        write(member.id, kind, member.slotJobRoleId);
        changed = true;
    }
    // Memberships travel with their crew row: a re-kinded member must stamp it.
    if (changed)
        touchCrew(crewId, now);
}

// Compares the drafts with the type's places by count, then checks each person in the database. It
// writes nothing and must run before memberships are changed, because the exception for present
// members reads the rows that are still open.
void CrewStore::assertCrewTypeComposition(const CrewType &type,
                                          const QList<CrewMemberDraft> &members, bool partial,
                                          const QString &existingCrewId)
{
    // Places are counted by kind and job role together. A null and an empty role give the same
    // key, so two unnamed workers and one with role r1 become "WORKER|" = 2 and "WORKER|r1" = 1.
    const auto keyOf = [](const QString &kind, const QString &jobRoleId) {
        return kind + QLatin1Char('|') + (jobRoleId.isNull() ? QString() : jobRoleId);
    };
    QList<CrewMemberDraft> slotEntries;
    bool hasSupport = false;
    // Support staff belong to no slot of the type, so they are kept out of the counts; they still
    // go through the check of active personnel below.
    for (const CrewMemberDraft &member : members) {
        if (member.roleKind == QLatin1String("SUPPORT"))
            hasSupport = true;
        else
            slotEntries.append(member);
    }
    if (!partial) {
        if (hasSupport)
            throw RuleError(kSupportAfterCreation);
        if (slotEntries.size() != type.expectedPeople())
            throw RuleError(kFillAllSlots);
    }
    QHash<QString, qint64> expected;
    // Quantities are added up because two slots may share kind and job role.
    for (const CrewTypeSlot &slot : type.typeSlots)
        expected[keyOf(slot.kind, slot.jobRoleId)] += slot.quantity;
    QHash<QString, qint64> given;
    for (const CrewMemberDraft &member : slotEntries)
        given[keyOf(member.roleKind, member.slotJobRoleId)] += 1;
    // A key the type does not define has an expected count of 0, so a single such entry is
    // refused. On an edit this is the only count check: with 3 places, 2 entries pass and 4 fail.
    for (auto it = given.cbegin(); it != given.cend(); ++it) {
        if (it.value() > expected.value(it.key()))
            throw RuleError(kCompositionMismatch);
    }
    // A new crew must also match from the type's side, which catches a place that was left empty
    // while another was given instead.
    if (!partial) {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (given.value(it.key()) != it.value())
                throw RuleError(kCompositionMismatch);
        }
    }
    Connection &c = m_db.db();
    for (const CrewMemberDraft &member : members) {
        // The branch is that of the type, so a person who is active in another branch is refused
        // the same way as an inactive one.
        const Row user = c.queryOne(
            QStringLiteral("SELECT job_role_id FROM users WHERE id = ? AND is_active = 1 AND "
                           "deleted_at IS NULL AND branch_id = ?"),
            {member.userId, type.branchId});
        if (user.isEmpty())
            throw RuleError(kPersonnelNotActive);
        if (member.roleKind == QLatin1String("SUPPORT") || member.slotJobRoleId.isEmpty())
            continue;
        if (member.slotJobRoleId == user.text(QStringLiteral("job_role_id")))
            continue;
        // A present member may keep a slot even if their job role has changed since, so one such
        // change does not block later edits of the crew. Newcomers must match the slot's role.
        if (!existingCrewId.isEmpty() &&
            c.queryOne(QStringLiteral("SELECT 1 AS member FROM crew_memberships WHERE crew_id = ? "
                                      "AND user_id = ? AND effective_until IS NULL"),
                       {existingCrewId, member.userId})
                    .size() > 0)
            continue;
        throw RuleError(kJobRoleMismatch);
    }
}
