// Member changes of a crew: at once, from a later day, and leader changes.

#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/workorders/work_order_store.h"

#include <stdexcept>

namespace {

// Two of these texts, kPickDate and kInvalidChange, are thrown as std::invalid_argument; the other
// refusals go out as RuleError. kLeaderChangeReason is no refusal: changeCrewLeader stores it as
// the change_reason of both membership rows it touches.
const QString kPickDate = QStringLiteral("Selecciona la fecha de aplicación.");
const QString kCrewNotActive = QStringLiteral("LA CUADRILLA NO ESTÁ ACTIVA.");
const QString kCrewNotActiveApply = QStringLiteral("La cuadrilla no está activa.");
const QString kDateInPast = QStringLiteral("LA FECHA NO PUEDE SER ANTERIOR A HOY.");
const QString kMemberGone = QStringLiteral("EL INTEGRANTE YA NO ESTÁ EN ESTA CUADRILLA.");
const QString kConfirmTransfer = QStringLiteral("CONFIRMA EL TRASLADO DESDE LA CUADRILLA ACTUAL.");
const QString kSourceTooSmall =
    QStringLiteral("LA CUADRILLA DE ORIGEN DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR.");
const QString kInvalidChange = QStringLiteral("CAMBIO DE PERSONAL NO VÁLIDO.");
const QString kAlreadyMember =
    QStringLiteral("La persona seleccionada ya pertenece a esta cuadrilla.");
const QString kLeavingGone = QStringLiteral("EL PERSONAL QUE SE IBA A CAMBIAR YA NO PERTENECE A ESTA "
                                            "CUADRILLA. REVISA LA PROGRAMACIÓN DEL CAMBIO.");
const QString kLeaderNeedsReplacement = QStringLiteral(
    "No puedes dejar una cuadrilla activa sin Jefe o Líder. Selecciona un reemplazo.");
const QString kWorkerNotActive = QStringLiteral("EL TRABAJADOR NO ESTÁ ACTIVO EN ESTA SECCIONAL.");
const QString kLeaderLevel =
    QStringLiteral("EL NUEVO JEFE DEBE SER PERSONAL ACTIVO NIVEL 2A CON EL CARGO REQUERIDO.");
const QString kNoLeader = QStringLiteral("LA CUADRILLA NO TIENE JEFE O LÍDER ACTIVO.");
const QString kAlreadyLeader = QStringLiteral("LA PERSONA SELECCIONADA YA ES EL JEFE DE LA CUADRILLA.");
const QString kLeaderFromOutside =
    QStringLiteral("SELECCIONA UN NUEVO JEFE QUE NO PERTENEZCA ACTUALMENTE A ESTA CUADRILLA.");
const QString kNewLeaderLevel = QStringLiteral("EL NUEVO JEFE DEBE SER PERSONAL ACTIVO CON NIVEL 2A.");
const QString kLeaderChangeReason = QStringLiteral("CAMBIO DE JEFE DE CUADRILLA");

// The result points into crew.members, so it is valid only while that CrewSummary lives and its
// list is unchanged. It is null when the person is not in the crew.
const CrewMember *findMember(const CrewSummary &crew, const QString &userId)
{
    for (const CrewMember &member : crew.members) {
        if (member.userId == userId)
            return &member;
    }
    return nullptr;
}

// The crew as it would be: the present members but the leaving one, plus the
// joining person.
QList<CrewMemberDraft> resultingEntries(const CrewSummary &crew, const QString &leavingUserId,
                                        const QString &proposedUserId, const QString &joiningKind,
                                        const QString &joiningSlotRole = QString())
{
    // Nothing is read from or written to the database here, so the same projection can feed the
    // minimum crew check before a change and the transfer step during it. With members A, B and C,
    // C leaving and D joining, the result is A, B, D.
    QList<CrewMemberDraft> entries;
    for (const CrewMember &member : crew.members) {
        // An empty leaving id means that nobody leaves, as in an ADD, and every present member is
        // kept.
        if (!leavingUserId.isEmpty() && member.userId == leavingUserId)
            continue;
        entries.append({member.userId, member.roleKind, member.slotJobRoleId});
    }
    // The joining person goes last. The slot role stays empty in the early checks, because the
    // person's job role has not been looked up by then.
    if (!proposedUserId.isEmpty())
        entries.append({proposedUserId, joiningKind, joiningSlotRole});
    return entries;
}

// Runs a due change in the name of whoever scheduled it, whoever happens to
// open the crews list: every stamp, trail and notice of the change names the
// one who decided it. The signed-in user comes back when the change is done.
class ActingAsScheduler
{
public:
    // The user signed in at this moment is saved in the initializer list, before setCurrentUser
    // replaces it in the body. Name, role and branch are read from the users table, so they are
    // the scheduler's present ones and not those of the day the change was scheduled.
    ActingAsScheduler(LocalDatabase &db, const QString &userId)
        : m_db(db)
        , m_saved(db.currentUser())
    {
        AppUser scheduler;
        // A change without a recorded creator runs under the id of the present actor.
        scheduler.id = userId.isEmpty() ? db.actorId() : userId;
        const Row row = db.db().queryOne(
            QStringLiteral("SELECT full_name, role, branch_id FROM users WHERE id = ?"),
            {scheduler.id});
        scheduler.fullName = row.text(QStringLiteral("full_name"));
        scheduler.role = row.text(QStringLiteral("role"));
        scheduler.branchId = row.text(QStringLiteral("branch_id"));
        db.setCurrentUser(scheduler);
    }
    // Restoring in the destructor also covers the way out by an exception. Copying is deleted
    // because a second object would put the saved user back a second time, at the wrong moment.
    ~ActingAsScheduler() { m_db.setCurrentUser(m_saved); }
    ActingAsScheduler(const ActingAsScheduler &) = delete;
    ActingAsScheduler &operator=(const ActingAsScheduler &) = delete;

private:
    LocalDatabase &m_db;
    std::optional<AppUser> m_saved;
};

} // namespace

// Entry point for a member change. An immediate one is handed to applyCrewChange and takes effect
// now; any other is checked against the crew as it is today and stored as a row that
// applyScheduledCrewChanges picks up later. The checks made here only give an early answer:
// applying runs its own again, since the crew may have changed by that day.
void CrewStore::changeCrewMember(const CrewMemberChange &change, bool immediate,
                                 const QString &effectiveDate)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(change.crewId);
    // An unknown crew has no branch to check rights against, so it passes this point and is
    // refused further down by the test for an active crew, on either path.
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    const QString today = crew_support::localToday();
    const QString day = immediate ? today : effectiveDate.trimmed();
    if (day.isEmpty())
        throw std::invalid_argument(kPickDate.toStdString());
    if (immediate) {
        applyCrewChange(change);
        return;
    }
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kCrewNotActive);
    // The dates are compared as text, which gives calendar order only for the zero-padded
    // ten-character form: "09" sorts before "10", but a bare "9" would sort after it. That is why
    // the length is tested besides the validity. Today itself is accepted.
    if (!QDate::fromString(day, Qt::ISODate).isValid() || day.size() != 10 || day < today)
        throw RuleError(kDateInPast);
    if (!change.currentUserId.isEmpty() && !findMember(*crew, change.currentUserId))
        throw RuleError(kMemberGone);
    // The minimum is checked on the crew as it would be after the change, not on the present one.
    assertMinimumCrew(
        resultingEntries(*crew, change.currentUserId, change.proposedUserId, change.roleKind));
    if (!change.proposedUserId.isEmpty()) {
        // Someone who belongs to another crew may only be scheduled when the caller names that
        // crew in expectedSourceCrewId. An empty or outdated value leads to the request for
        // confirmation, so nobody is pulled out of a crew the user did not know about. A person
        // without a crew skips this block.
        const Row availability = workerCrewAvailability(change.proposedUserId, change.crewId);
        const QString sourceId = availability.text(QStringLiteral("crew_id"));
        if (!sourceId.isEmpty()) {
            if (sourceId != change.expectedSourceCrewId)
                throw RuleError(kConfirmTransfer);
            const std::optional<CrewSummary> source = getCrewById(sourceId);
            const std::optional<CrewMember> sourceLeader = source ? source->leader() : std::nullopt;
            // The source crew must keep a leader and one worker. With three members, moving a
            // worker leaves two and is accepted; with two members it would leave one and is
            // refused. Its leader cannot be taken, whatever the size.
            if (!source || source->members.size() < 3 ||
                (sourceLeader && sourceLeader->userId == change.proposedUserId))
                throw RuleError(kSourceTooSmall);
        }
    }
    // The status column is not written, so a new row takes the column's default, and
    // applyScheduledCrewChanges reads only PENDING rows. The confirmed source crew is stored too,
    // because the transfer has to be matched against it again on the day of the change.
    c.execute(QStringLiteral("INSERT INTO scheduled_crew_changes (id, crew_id, action, "
                             "current_user_id, proposed_user_id, role_kind, effective_date, reason, "
                             "created_at, created_by, expected_source_crew_id) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {LocalDatabase::newId(), change.crewId, change.action,
               LocalDatabase::nullIfBlank(change.currentUserId),
               LocalDatabase::nullIfBlank(change.proposedUserId),
               LocalDatabase::nullIfBlank(change.roleKind), day,
               LocalDatabase::nullIfBlank(change.reason), LocalDatabase::now(), m_db.actorId(),
               LocalDatabase::nullIfBlank(change.expectedSourceCrewId)});
}

// Adds the rights check to applyCrewChangeRecording and passes an empty scheduled id, so no
// scheduled row gets marked. An unknown crew falls through to the refusal there.
void CrewStore::applyCrewChange(const CrewMemberChange &change)
{
    const std::optional<CrewSummary> crew = getCrewById(change.crewId);
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    applyCrewChangeRecording(change, QString());
}

// Does the actual change, for both the immediate and the scheduled path. The rules of this method
// are tested first, on one loaded copy of the crew; then memberships, orders, notices and trail
// are written in one transaction. It does not check branch rights itself: applyCrewChange does so
// before calling, and for a scheduled change changeCrewMember did so when the row was stored.
void CrewStore::applyCrewChangeRecording(const CrewMemberChange &change,
                                         const QString &scheduledChangeId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(change.crewId);
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kCrewNotActiveApply);
    const bool hasLeaving = !change.currentUserId.isEmpty();
    const bool hasProposed = !change.proposedUserId.isEmpty();
    // The action must agree with the ids given: ADD has only a joining person, REMOVE only a
    // leaving one, REPLACE both. A REMOVE that also names a joining person is refused rather than
    // treated as a REPLACE.
    const bool valid = (change.action == QLatin1String("ADD") && hasProposed && !hasLeaving) ||
                       (change.action == QLatin1String("REMOVE") && hasLeaving && !hasProposed) ||
                       (change.action == QLatin1String("REPLACE") && hasLeaving && hasProposed);
    if (!valid)
        throw std::invalid_argument(kInvalidChange.toStdString());
    // Since the leaving person must be a member and the joining one must not, a REPLACE of
    // somebody by the same person is stopped here.
    if (hasProposed && findMember(*crew, change.proposedUserId))
        throw RuleError(kAlreadyMember);
    // The pointer refers to the local crew copy, which stays unchanged to the end of the method.
    // The membership id and user id read through it after the updates are therefore still those
    // from before the change.
    const CrewMember *leaving = hasLeaving ? findMember(*crew, change.currentUserId) : nullptr;
    if (hasLeaving && !leaving)
        throw RuleError(kLeavingGone);
    // A leader can leave only through a REPLACE.
    if (leaving && leaving->roleKind == QLatin1String("LEADER") && !hasProposed)
        throw RuleError(kLeaderNeedsReplacement);
    // The role kind given wins, then that of the person replaced, then SUPPORT. Replacing a leader
    // with a blank role kind makes the newcomer LEADER, while a plain ADD with a blank one gives
    // SUPPORT.
    QString joiningKind = change.roleKind.trimmed();
    if (joiningKind.isEmpty() && leaving)
        joiningKind = leaving->roleKind;
    if (joiningKind.isEmpty())
        joiningKind = QStringLiteral("SUPPORT");
    assertMinimumCrew(
        resultingEntries(*crew, change.currentUserId, change.proposedUserId, joiningKind));
    QString joiningRole;
    if (hasProposed) {
        // The person must be an active worker of the crew's own branch. The LEFT JOIN keeps
        // workers without a job role in the result, so they can still join in a kind other than
        // LEADER.
        const Row person = c.queryOne(
            QStringLiteral("SELECT u.job_role_id, jr.access_level FROM users u "
                           "LEFT JOIN job_roles jr ON jr.id = u.job_role_id WHERE u.id = ? AND "
                           "u.role = 'WORKER' AND u.branch_id = ? AND u.is_active = 1 AND "
                           "u.deleted_at IS NULL"),
            {change.proposedUserId, crew->branchId});
        if (person.isEmpty())
            throw RuleError(kWorkerNotActive);
        joiningRole = person.text(QStringLiteral("job_role_id"));
        // A joining leader needs level 2A. If the person replaced held a slot tied to a job role,
        // the newcomer must have that same job role; a slot without one accepts any 2A worker.
        if (joiningKind == QLatin1String("LEADER") &&
            (person.text(QStringLiteral("access_level")) != QLatin1String("LEVEL_2A") ||
             (leaving && !leaving->slotJobRoleId.isEmpty() &&
              leaving->slotJobRoleId != joiningRole)))
            throw RuleError(kLeaderLevel);
    }

    // One time stamp serves the whole change, so the old membership ends at the very moment the
    // new one begins, with no gap or overlap in the history.
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QVariant reason = LocalDatabase::nullIfBlank(change.reason);
    const std::optional<CrewMember> previousLeader = crew->leader();
    const QString previousName = crew->name;
    // The second argument is true only when the connection has no open transaction, which lets
    // this method run inside one begun by a caller.
    Transaction tx(c, !c.inTransaction());
    // Holds at most one pair, joining person to confirmed source crew. It stays empty when no
    // source was confirmed, so transferIncomingMembers can tell an agreed move from an unexpected
    // one.
    QHash<QString, QString> confirmed;
    if (hasProposed && !change.expectedSourceCrewId.isEmpty())
        confirmed.insert(change.proposedUserId, change.expectedSourceCrewId);
    transferIncomingMembers(change.crewId,
                            resultingEntries(*crew, change.currentUserId, change.proposedUserId,
                                             joiningKind, joiningRole),
                            confirmed, now);
    // The membership is ended, not deleted, and is found by its own id, so earlier memberships of
    // the same person keep their dates.
    if (leaving)
        c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, "
                                 "change_reason = ?, changed_by = ? WHERE id = ?"),
                  {now, reason, actor, leaving->id});
    if (hasProposed)
        c.execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                 "slot_job_role_id, effective_from, changed_by, change_reason, "
                                 "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), change.crewId, change.proposedUserId, joiningKind,
                   LocalDatabase::nullIfBlank(joiningRole), now, actor, reason, now});
    // These steps need the new membership rows in place. The name comes first, because the leader
    // may have changed and syncPermanentCrewToOrders loads the crew again and writes its name into
    // the daily programme lines. The returned name is also the one used in the notices and the
    // audit entry.
    const QString name = refreshCrewNameFromLeader(change.crewId);
    reconcileCrewType(change.crewId);
    validateCrewVehicle(change.crewId);
    syncPermanentCrewToOrders(change.crewId);
    const QString reasonText = change.reason;
    if (leaving)
        m_db.workOrders().notifyUser(leaving->userId, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                                     QStringLiteral("CAMBIO DE CUADRILLA"),
                                     QStringLiteral("Fuiste retirado o reemplazado en ") + name +
                                         QStringLiteral(". ") + reasonText,
                                     change.crewId, QStringLiteral("CREW"));
    if (hasProposed)
        m_db.workOrders().notifyUser(change.proposedUserId,
                                     QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
                                     QStringLiteral("NUEVA ASIGNACIÓN DE CUADRILLA"),
                                     QStringLiteral("Fuiste asignado a ") + name + QLatin1Char('.'),
                                     change.crewId, QStringLiteral("CREW"));
    // A leader who has just been replaced already got the removal notice above, so this one is for
    // a leader who stays while others change. It carries the crew's name from before the change.
    if (previousLeader && previousLeader->userId != change.currentUserId &&
        previousLeader->userId != change.proposedUserId)
        m_db.workOrders().notifyUser(
            previousLeader->userId, QStringLiteral("CREW_MEMBERSHIP_CHANGE"),
            QStringLiteral("CAMBIO EN TU CUADRILLA"),
            QStringLiteral("Se modificó ") + previousName + QStringLiteral(". ") + reasonText,
            change.crewId, QStringLiteral("CREW"));
    touchCrew(change.crewId, now);
    m_db.audit(change.action, QStringLiteral("Modificó la composición de ") + name + QLatin1Char('.'),
               change.crewId, QStringLiteral("CREW"));
    m_db.queue(QStringLiteral("CREW"), change.crewId, QStringLiteral("UPDATE"));
    // Marked inside the same transaction as the change itself, so a scheduled row cannot be
    // APPLIED without its membership change, nor stay PENDING after it and run twice.
    if (!scheduledChangeId.isEmpty())
        c.execute(QStringLiteral("UPDATE scheduled_crew_changes SET status = 'APPLIED', "
                                 "applied_at = ? WHERE id = ?"),
                  {now, scheduledChangeId});
    tx.commit();
}

// Applies the due changes one by one, each on its own, so that a refused change does not hold up
// those after it.
void CrewStore::applyScheduledCrewChanges()
{
    Connection &c = m_db.db();
    // Days on which nobody triggered this are caught up, because every pending row up to today is
    // taken. The order matters when changes build on each other: if one adds a person and a later
    // one removes them, the reverse order would refuse the removal.
    const QList<Row> due = c.query(
        QStringLiteral("SELECT id, crew_id, action, current_user_id, proposed_user_id, role_kind, "
                       "reason, created_by, expected_source_crew_id FROM scheduled_crew_changes "
                       "WHERE status = 'PENDING' AND effective_date <= ? "
                       "ORDER BY effective_date, created_at, id"),
        {crew_support::localToday()});
    for (const Row &row : due) {
        CrewMemberChange change;
        change.action = row.text(QStringLiteral("action"));
        change.crewId = row.text(QStringLiteral("crew_id"));
        change.currentUserId = row.text(QStringLiteral("current_user_id"));
        change.proposedUserId = row.text(QStringLiteral("proposed_user_id"));
        change.roleKind = row.text(QStringLiteral("role_kind"));
        change.reason = row.text(QStringLiteral("reason"));
        change.expectedSourceCrewId = row.text(QStringLiteral("expected_source_crew_id"));
        const QString id = row.text(QStringLiteral("id"));
        // Created outside the try block, so the scheduler is still the current user while the
        // conflict is recorded. It ends with each pass of the loop, before the next row's
        // scheduler is set.
        const ActingAsScheduler scheduler(m_db, row.text(QStringLiteral("created_by")));
        try {
            applyCrewChangeRecording(change, id);
        } catch (const std::exception &error) {
            // The failed attempt has left its scope without a commit by now, so the conflict gets
            // a transaction of its own. A CONFLICT row is no longer PENDING, so it is not tried
            // again on the next run; the person who scheduled it is told the reason instead.
            const QString now = LocalDatabase::now();
            Transaction tx(c, !c.inTransaction());
            c.execute(QStringLiteral("UPDATE scheduled_crew_changes SET status = 'CONFLICT', "
                                     "applied_at = ? WHERE id = ? AND status = 'PENDING'"),
                      {now, id});
            m_db.workOrders().notifyUser(
                row.text(QStringLiteral("created_by")), QStringLiteral("CREW_CHANGE_CONFLICT"),
                QStringLiteral("CAMBIO DE CUADRILLA PENDIENTE DE REVISIÓN"),
                QStringLiteral("NO SE APLICÓ EL CAMBIO PROGRAMADO: ") + errorMessage(error),
                change.crewId, QStringLiteral("CREW"));
            tx.commit();
        }
    }
}

// Swaps the leader for someone from outside the crew, at once. A present member is refused, so the
// swap is always one out and one in and the crew keeps its size; that is why no minimum crew check
// is needed here.
void CrewStore::changeCrewLeader(const QString &crewId, const QString &userId)
{
    Connection &c = m_db.db();
    const std::optional<CrewSummary> crew = getCrewById(crewId);
    if (crew)
        branch_rights::requireBranchManager(m_db, crew->branchId, crew_support::kNotAllowed());
    if (!crew || crew->status != QLatin1String("ACTIVE"))
        throw RuleError(kCrewNotActive);
    const std::optional<CrewMember> leader = crew->leader();
    if (!leader)
        throw RuleError(kNoLeader);
    if (leader->userId == userId)
        throw RuleError(kAlreadyLeader);
    if (findMember(*crew, userId))
        throw RuleError(kLeaderFromOutside);
    const Row person = c.queryOne(
        QStringLiteral("SELECT u.job_role_id, jr.access_level FROM users u "
                       "LEFT JOIN job_roles jr ON jr.id = u.job_role_id WHERE u.id = ? AND "
                       "u.role = 'WORKER' AND u.branch_id = ? AND u.is_active = 1 AND "
                       "u.deleted_at IS NULL"),
        {userId, crew->branchId});
    // An unknown or inactive worker, a level other than 2A and a job role that differs from the
    // leader's slot all get the same message. The empty row is tested first, so the other columns
    // are read only from a row that exists.
    if (person.isEmpty() ||
        person.text(QStringLiteral("access_level")) != QLatin1String("LEVEL_2A") ||
        (!leader->slotJobRoleId.isEmpty() &&
         leader->slotJobRoleId != person.text(QStringLiteral("job_role_id"))))
        throw RuleError(kNewLeaderLevel);
    // Both checks come before the transaction, so a refusal by either leaves the old leader's
    // membership as it was.
    assertWorkerFree(userId, crewId);
    assertNoneOpenInClosedCrew({userId});

    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    Transaction tx(c, !c.inTransaction());
    c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, changed_by = ?, "
                             "change_reason = ? WHERE id = ?"),
              {now, actor, kLeaderChangeReason, leader->id});
    // The new leader takes over the slot role of the old one, and an open slot stays open. A
    // REPLACE in applyCrewChangeRecording instead stores the newcomer's own job role.
    c.execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                             "slot_job_role_id, effective_from, changed_by, change_reason, "
                             "created_at) VALUES (?, ?, ?, 'LEADER', ?, ?, ?, ?, ?)"),
              {LocalDatabase::newId(), crewId, userId,
               LocalDatabase::nullIfBlank(leader->slotJobRoleId), now, actor, kLeaderChangeReason,
               now});
    // As with a member change, the name is refreshed before the orders are synchronised, since the
    // new leader may change it and the orders' programme lines carry it.
    const QString name = refreshCrewNameFromLeader(crewId);
    validateCrewVehicle(crewId);
    syncPermanentCrewToOrders(crewId);
    m_db.workOrders().notifyUser(leader->userId, QStringLiteral("CREW_LEADER_CHANGE"),
                                 QStringLiteral("CAMBIO DE JEFE DE CUADRILLA"),
                                 QStringLiteral("YA NO FIGURAS COMO JEFE DE ") + name +
                                     QLatin1Char('.'),
                                 crewId, QStringLiteral("CREW"));
    m_db.workOrders().notifyUser(
        userId, QStringLiteral("CREW_LEADER_CHANGE"), QStringLiteral("NUEVO JEFE DE CUADRILLA"),
        QStringLiteral("AHORA FIGURAS COMO JEFE DE ") + name + QLatin1Char('.'), crewId,
        QStringLiteral("CREW"));
    m_db.audit(QStringLiteral("CHANGE_LEADER"),
               QStringLiteral("Cambió el jefe de la cuadrilla a ") + name + QLatin1Char('.'), crewId,
               QStringLiteral("CREW"));
    m_db.queue(QStringLiteral("CREW"), crewId, QStringLiteral("UPDATE"));
    tx.commit();
}
