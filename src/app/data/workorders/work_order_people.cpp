// The people of a work order: primary and support crews, a user's place in
// an order, the orders a user works on, and the start by the field leader.

#include "base/clock.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/organization/branch_rights.h"
#include "data/store_support.h"
#include "data/workorders/work_order_sql.h"
#include "data/workorders/work_order_store.h"

#include <QDate>

namespace {

const QString kNoOrderOrUser = QStringLiteral("No se pudo identificar la OT o el usuario.");
const QString kOnlyLeaderStarts = QStringLiteral(
    "SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL O DEL GRUPO EXTRAORDINARIO ACTIVO PUEDE INICIAR LA "
    "OT.");
const QString kMustBeAssigned = QStringLiteral("La OT debe estar asignada antes de iniciarla.");
const QString kProgramNotApproved =
    QStringLiteral("La programación de hoy debe estar aprobada antes de iniciar la OT.");

// Raised by addSupportCrew when the order is unknown or marked as deleted.
const QString kSupportOrderGone = QStringLiteral("La OT ya no existe.");

// The crews of an order are managed by those who manage its branch; people of
// another branch join it only when the user manages their branch too.
void requireSupportCrewManager(LocalDatabase &db, const QString &orderBranchId,
                               const QStringList &people)
{
    // The order's own branch is checked first and regardless of the people. With an empty list it
    // is the only check, which is what removeSupportCrew relies on.
    branch_rights::requireBranchManager(db, orderBranchId, crew_support::kNotAllowed());
    if (people.isEmpty())
        return;
    // One placeholder is made per person so that the ids are bound as values: three people give IN
    // (?,?,?). The early return above matters here, because an empty list would leave no marks.
    QVariantList args;
    QStringList marks;
    for (const QString &userId : people) {
        args.append(userId);
        marks.append(QStringLiteral("?"));
    }
    // DISTINCT reduces the people to their branches, so ten people of one other branch cost a
    // single rights check. The first branch the user does not manage stops the whole operation.
    for (const Row &row : db.db().query(
             QStringLiteral("SELECT DISTINCT branch_id FROM users WHERE id IN (%1)")
                 .arg(marks.join(QLatin1Char(','))),
             args)) {
        const QString branch = row.text(QStringLiteral("branch_id"));
        if (!branch.isEmpty() && branch != orderBranchId)
            branch_rights::requireBranchManager(db, branch, crew_support::kNotAllowed());
    }
}

// The date goes into the queries as text and is compared with program_date, so "today" means the
// local day and both must share the same format.
QString localToday()
{
    return app_clock::todayText();
}

// The people columns WorkOrderMember reads, for users `u` with job role `jr`.
const QString kPersonColumns = QStringLiteral(
    "u.id AS user_id, u.full_name, u.identity_number, "
    "UPPER(COALESCE(jr.name, NULLIF(TRIM(u.manual_job_title), ''))) AS job_role_name");

// Expects rows selected with kPersonColumns plus is_leader and keeps their order. The crew name is
// not read from the rows; the same one is given to each member.
QList<WorkOrderMember> membersOf(const QList<Row> &rows, const QString &crewName)
{
    QList<WorkOrderMember> members;
    members.reserve(rows.size());
    for (const Row &row : rows)
        members.append(WorkOrderMember::fromRow(row, crewName));
    return members;
}

} // namespace

// Lists the active primary crew, leader first and then by name without regard to case. The outer
// join on job roles keeps people without a role, whose manual title is used instead: ' soldador '
// is shown as 'SOLDADOR', and a blank one gives null.
QList<WorkOrderMember> WorkOrderStore::getWorkOrderMembers(const QString &workOrderId)
{
    return membersOf(
        m_db.db().query(QStringLiteral("SELECT ") + kPersonColumns +
                            QStringLiteral(", m.is_leader FROM work_order_members m "
                                           "JOIN users u ON u.id = m.user_id "
                                           "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                                           "WHERE m.work_order_id = ? AND m.is_active = 1 "
                                           "ORDER BY m.is_leader DESC, u.full_name COLLATE NOCASE"),
                        {workOrderId}),
        QStringLiteral("CUADRILLA PRINCIPAL"));
}

// Returns the active support crews in order of creation. The count comes from a subquery over
// active members, so a crew with nobody left is still listed with 0, and the outer join likewise
// keeps a crew without a leader, with a null leader_name.
QList<QVariantMap> WorkOrderStore::getSupportCrews(const QString &workOrderId)
{
    QList<QVariantMap> crews;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT sc.id, sc.name, sc.leader_user_id, u.full_name AS leader_name, "
                            "(SELECT COUNT(*) FROM work_order_support_members sm "
                            "WHERE sm.support_crew_id = sc.id AND sm.is_active = 1) AS member_count "
                            "FROM work_order_support_crews sc "
                            "LEFT JOIN users u ON u.id = sc.leader_user_id "
                            "WHERE sc.work_order_id = ? AND sc.is_active = 1 "
                            "ORDER BY sc.created_at"),
             {workOrderId}))
        crews.append(work_order_sql::toMap(row));
    return crews;
}

QList<WorkOrderMember> WorkOrderStore::getSupportCrewMembers(const QString &supportCrewId)
{
    Connection &c = m_db.db();
    const Row crew = c.queryOne(
        QStringLiteral("SELECT name FROM work_order_support_crews WHERE id = ?"), {supportCrewId});
    // An unknown id does not fail: it takes the generic name and, having no members, normally ends
    // in an empty list. The crew's own is_active is not read; a removed crew comes back empty
    // because removeSupportCrew deactivates its members too.
    const QString crewName = crew.isEmpty() ? QStringLiteral("CUADRILLA DE APOYO")
                                            : crew.text(QStringLiteral("name")).toUpper();
    return membersOf(
        c.query(QStringLiteral("SELECT ") + kPersonColumns +
                    QStringLiteral(", sm.is_leader FROM work_order_support_members sm "
                                   "JOIN users u ON u.id = sm.user_id "
                                   "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                                   "WHERE sm.support_crew_id = ? AND sm.is_active = 1 "
                                   "ORDER BY sm.is_leader DESC, u.full_name COLLATE NOCASE"),
                {supportCrewId}),
        crewName);
}

// Creates the crew and its member rows in one transaction and returns the crew's id. The order and
// the user's rights are checked before anything is written, so a refusal leaves no trace.
QString WorkOrderStore::addSupportCrew(const QString &workOrderId, const QString &name,
                                       const QString &leaderUserId, const QStringList &memberIds)
{
    Connection &c = m_db.db();
    const QString id = LocalDatabase::newId();
    const QString now = LocalDatabase::now();
    const QString actor = m_db.actorId();
    const QString upperName = LocalDatabase::upper(name);
    // Collects each person once, with the leader first. For leader a and members b, a, an empty id
    // and b again, the list is a, b, so two member rows are written. The leader therefore need not
    // be repeated among the members, and doing so does no harm.
    QStringList people;
    if (!leaderUserId.isEmpty())
        people.append(leaderUserId);
    for (const QString &userId : memberIds) {
        if (!userId.isEmpty() && !people.contains(userId))
            people.append(userId);
    }
    // The branch must come from a live order, since the rights check that follows depends on it.
    // Without such a row requireRow stops the method with the message that the order no longer
    // exists.
    const Row order = store_support::requireRow(
        c, QStringLiteral("SELECT branch_id FROM work_orders WHERE id = ? AND deleted_at IS NULL"),
        {workOrderId}, kSupportOrderGone);
    requireSupportCrewManager(m_db, order.text(QStringLiteral("branch_id")), people);

    Transaction tx(c, !c.inTransaction());
    // A missing leader is stored as NULL, not as an empty string, so the column holds either a
    // user id or nothing. The crew row goes in before the members, which refer to its id.
    c.execute(QStringLiteral("INSERT INTO work_order_support_crews (id, work_order_id, name, "
                             "leader_user_id, created_at, created_by, updated_at, updated_by) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {id, workOrderId, upperName, leaderUserId.isEmpty() ? QVariant() : leaderUserId,
               now, actor, now, actor});
    // At most one row gets is_leader 1, the one whose id equals the crew's leader_user_id, so the
    // two ways of naming the leader agree. Without a leader each row gets 0.
    for (const QString &userId : people) {
        c.execute(QStringLiteral("INSERT INTO work_order_support_members (id, support_crew_id, "
                                 "user_id, is_leader, assigned_at, assigned_by) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"),
                  {LocalDatabase::newId(), id, userId,
                   (!leaderUserId.isEmpty() && userId == leaderUserId) ? 1 : 0, now, actor});
    }
    m_db.audit(QStringLiteral("CREATE"),
               QStringLiteral("Agregó la cuadrilla de apoyo %1 a una OT.").arg(upperName), id,
               QStringLiteral("SUPPORT_CREW"));
    tx.commit();
    return id;
}

// Ends a support crew by deactivating it and its members; the rows stay as a record of who helped.
// The branch is read through the order without looking at its deleted_at, so a crew can also be
// removed from an order marked as deleted.
void WorkOrderStore::removeSupportCrew(const QString &supportCrewId)
{
    Connection &c = m_db.db();
    const Row crew = c.queryOne(
        QStringLiteral("SELECT w.branch_id FROM work_order_support_crews sc "
                       "JOIN work_orders w ON w.id = sc.work_order_id WHERE sc.id = ?"),
        {supportCrewId});
    // An unknown crew is taken as nothing to do, not as an error, and no right is asked for.
    if (crew.isEmpty())
        return;
    // Sending a lent crew back needs only the order's branch, as removing
    // the primary crew does.
    requireSupportCrewManager(m_db, crew.text(QStringLiteral("branch_id")), {});
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The members are touched only if the crew's row was updated, and with the same time. Both
    // changes share the transaction, so a reader does not find an inactive crew whose members
    // still count as active.
    if (c.execute(QStringLiteral("UPDATE work_order_support_crews SET is_active = 0, "
                                 "updated_at = ?, updated_by = ? WHERE id = ?"),
                  {now, m_db.actorId(), supportCrewId}) > 0) {
        c.execute(QStringLiteral("UPDATE work_order_support_members SET is_active = 0, "
                                 "removed_at = ? WHERE support_crew_id = ?"),
                  {now, supportCrewId});
    }
    tx.commit();
}

namespace {

// Every source of a user's place in orders, one row per match with its
// order, its rank of precedence (`source`) and, for programme entries, the
// day. `orderMatch` narrows each source to one order (an SQL condition on the
// source's order column written as `%1`, e.g. "%1 = ?1") or is empty for
// every order. ?2 is the user and ?3 today's date.
QString placeSources(const QString &orderMatch)
{
    // Turns the condition into a suffix for a WHERE or ON clause that already has a test: "%1 =
    // ?1" with m.work_order_id gives " AND m.work_order_id = ?1". With an empty condition it gives
    // nothing and the source covers all orders.
    auto narrowed = [&orderMatch](const QString &column) {
        return orderMatch.isEmpty() ? QString() : QStringLiteral(" AND ") + orderMatch.arg(column);
    };
    // The branches of the union match by position, and the column names come from the first one,
    // so a new column must be added to all five in the same place. Sources 3 and 4 share %3
    // because both call the entries table e. Only these two carry a day. Source 4 asks for a
    // published entry and also a current membership in an active group of the same order and type.
    // Source 5 has no entry for the order itself, so it asks that the user has some published
    // RECORREDOR entry. Neither of these two gives leadership.
    return QStringLiteral(
               // 1. primary crew
               " SELECT m.work_order_id, 1 AS source, '' AS day, 'PRIMARY' AS crew_type, "
               " 'CUADRILLA PRINCIPAL' AS crew_name, m.is_leader, m.is_active "
               " FROM work_order_members m WHERE m.user_id = ?2 AND m.is_active = 1%1"
               // 2. support crew
               " UNION ALL SELECT sc.work_order_id, 2, '', 'SUPPORT', sc.name, sm.is_leader, sm.is_active "
               " FROM work_order_support_members sm "
               " JOIN work_order_support_crews sc ON sc.id = sm.support_crew_id "
               " WHERE sc.is_active = 1 AND sm.user_id = ?2 AND sm.is_active = 1%2"
               // 3. today's extraordinary group
               " UNION ALL SELECT e.work_order_id, 3, p.program_date, 'EXTRAORDINARY', e.crew_name, "
               " CASE WHEN x.leader_user_id = ?2 THEN 1 ELSE 0 END, 1 "
               " FROM daily_program_entries e "
               " JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
               " AND p.program_date = ?3 "
               " JOIN extraordinary_program_groups x ON x.id = e.extraordinary_group_id "
               " AND x.status = 'ACTIVE' "
               " WHERE e.user_id = ?2 AND e.crew_type = 'EXTRAORDINARY'%3"
               // 4. personnel activity of a published programme, latest date first
               " UNION ALL SELECT e.work_order_id, 4, p.program_date, e.crew_type, e.crew_name, 0, 1 "
               " FROM daily_program_entries e "
               " JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
               " WHERE e.user_id = ?2 "
               " AND e.crew_type IN ('RECORREDOR', 'INSPECTOR', 'APOYO_CLIENTE')%3"
               " AND EXISTS (SELECT 1 FROM personnel_activity_members pm "
               "  JOIN personnel_activity_groups g ON g.id = pm.group_id "
               "  WHERE pm.user_id = ?2 AND pm.removed_at IS NULL AND g.status = 'ACTIVE' "
               "  AND g.activity_type = e.crew_type AND g.work_order_id = e.work_order_id)"
               // 5. inspection route of a route walkers' group
               " UNION ALL SELECT r.work_order_id, 5, '', 'RECORREDOR', 'RECORRIDO', 0, 1 "
               " FROM personnel_activity_members pm "
               " JOIN personnel_activity_groups g ON g.id = pm.group_id AND g.status = 'ACTIVE' "
               " AND g.activity_type = 'RECORREDOR' "
               " JOIN inspection_route_assignments a ON a.personnel_group_id = g.id "
               " AND a.removed_at IS NULL "
               " JOIN inspection_routes r ON r.id = a.route_id AND r.status = 'ACTIVE'%4"
               " WHERE pm.user_id = ?2 AND pm.removed_at IS NULL "
               " AND EXISTS (SELECT 1 FROM daily_program_entries re "
               "  JOIN daily_programs rp ON rp.id = re.program_id AND rp.status = 'PUBLISHED' "
               "  WHERE re.user_id = ?2 AND re.crew_type = 'RECORREDOR')")
        .arg(narrowed(QStringLiteral("m.work_order_id")), narrowed(QStringLiteral("sc.work_order_id")),
             narrowed(QStringLiteral("e.work_order_id")), narrowed(QStringLiteral("r.work_order_id")));
}

// Reads the columns that the one-order and the all-orders lookup both select, so the same source
// yields the same place in either. Leadership is reduced to exactly 1 or 0.
WorkOrderPlace placeFromRow(const Row &row)
{
    WorkOrderPlace place;
    place.crewType = row.text(QStringLiteral("crew_type"));
    place.crewName = row.text(QStringLiteral("crew_name"));
    place.isLeader = row.integer(QStringLiteral("is_leader")) == 1 ? 1 : 0;
    place.isActive = int(row.integer(QStringLiteral("is_active"), 1));
    return place;
}

// Published programme lines of a user on a day (?1 the day, ?2 the user).
const QString kPublishedLinesOfUserOnDay =
    QStringLiteral(" FROM daily_program_entries e JOIN daily_programs p ON p.id = e.program_id "
                   "WHERE p.status = 'PUBLISHED' AND p.program_date = ?1 AND e.user_id = ?2");

} // namespace

// Only the winning place is returned, and callers judge rights by it. A user in an order's support
// crew (source 2) and in today's extraordinary group (source 3) is reported as SUPPORT, so a check
// for EXTRAORDINARY fails for him. Reordering the source numbers would therefore change who may
// start an order or add evidence.
std::optional<WorkOrderPlace> WorkOrderStore::getWorkOrderUserCrewInfo(const QString &workOrderId,
                                                                       const QString &userId)
{
    // Every source in one query; the first in order of precedence wins, and
    // among personnel-activity entries the latest programme date.
    const Row row = m_db.db().queryOne(QStringLiteral("SELECT crew_type, crew_name, is_leader, is_active FROM (") +
                                           placeSources(QStringLiteral("%1 = ?1")) +
                                           QStringLiteral(") ORDER BY source, day DESC LIMIT 1"),
                                       {workOrderId, userId, localToday()});
    // No match in any source means the user has no place in the order, which callers treat as a
    // refusal.
    if (row.isEmpty())
        return std::nullopt;
    return placeFromRow(row);
}

QHash<QString, WorkOrderPlace> WorkOrderStore::getUserWorkOrderPlaces(const QString &userId)
{
    // The same sources for every order at once; per order the first in
    // order of precedence wins, as for one order.
    QHash<QString, WorkOrderPlace> places;
    // ROW_NUMBER restarts at 1 for each order, so the filter on rank keeps one row per order where
    // LIMIT 1 would keep one in total. Its sort keys must stay equal to those of
    // getWorkOrderUserCrewInfo, or the two would disagree. The first argument is an unused null:
    // without a narrowing condition ?1 does not occur, but the user must still be bound as ?2 and
    // the day as ?3.
    const QList<Row> rows = m_db.db().query(
        QStringLiteral("SELECT work_order_id, crew_type, crew_name, is_leader, is_active FROM ("
                       "SELECT *, ROW_NUMBER() OVER (PARTITION BY work_order_id ORDER BY source, day DESC) "
                       "AS rank FROM (") +
            placeSources(QString()) + QStringLiteral(")) WHERE rank = 1"),
        {QVariant(), userId, localToday()});
    for (const Row &row : rows)
        places.insert(row.text(QStringLiteral("work_order_id")), placeFromRow(row));
    return places;
}

// Here ?1 is the user and ?2 today, unlike in placeSources. Being a candidate is not enough: the
// order must also have started or gone beyond that, have a published line of the user on any date,
// or lie on one of his active routes. An ASSIGNED order of his primary crew thus stays hidden
// until a programme with his line is published, while an IN_PROGRESS one shows without it.
// Extraordinary lines make a candidate only on the day itself. UNION removes duplicates, so an
// order reached by several ways appears once.
QList<WorkOrder> WorkOrderStore::getUserWorkOrders(const QString &userId)
{
    // Candidates come from the user's own rows (each source read by user),
    // then the visibility rule is applied to them.
    return store_support::recordsFromRows<WorkOrder>(m_db.db().query(
        QStringLiteral(
            "WITH published(work_order_id, crew_type, program_date, group_id) AS ("
            " SELECT e.work_order_id, e.crew_type, p.program_date, e.extraordinary_group_id "
            " FROM daily_program_entries e "
            " JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
            " WHERE e.user_id = ?1), "
            "routes(id) AS ("
            " SELECT r.work_order_id FROM personnel_activity_members pm "
            " JOIN personnel_activity_groups g ON g.id = pm.group_id AND g.status = 'ACTIVE' "
            " AND g.activity_type = 'RECORREDOR' "
            " JOIN inspection_route_assignments a ON a.personnel_group_id = g.id "
            " AND a.removed_at IS NULL "
            " JOIN inspection_routes r ON r.id = a.route_id AND r.status = 'ACTIVE' "
            " WHERE pm.user_id = ?1 AND pm.removed_at IS NULL "
            " AND EXISTS (SELECT 1 FROM published WHERE crew_type = 'RECORREDOR')), "
            "candidates(id) AS ("
            " SELECT work_order_id FROM work_order_members WHERE user_id = ?1 AND is_active = 1"
            " UNION SELECT sc.work_order_id FROM work_order_support_members sm "
            " JOIN work_order_support_crews sc ON sc.id = sm.support_crew_id "
            " AND sc.is_active = 1 WHERE sm.user_id = ?1 AND sm.is_active = 1"
            " UNION SELECT pe.work_order_id FROM published pe "
            " JOIN personnel_activity_members pm ON pm.user_id = ?1 AND pm.removed_at IS NULL "
            " JOIN personnel_activity_groups g ON g.id = pm.group_id AND g.status = 'ACTIVE' "
            " AND g.activity_type = pe.crew_type AND g.work_order_id = pe.work_order_id "
            " WHERE pe.crew_type IN ('RECORREDOR', 'INSPECTOR', 'APOYO_CLIENTE')"
            " UNION SELECT pe.work_order_id FROM published pe "
            " JOIN extraordinary_program_groups x ON x.id = pe.group_id AND x.status = 'ACTIVE' "
            " WHERE pe.crew_type = 'EXTRAORDINARY' AND pe.program_date = ?2"
            " UNION SELECT id FROM routes) ") +
            work_order_sql::selectOrders() +
            QStringLiteral(
                " WHERE w.id IN (SELECT id FROM candidates) AND w.deleted_at IS NULL "
                "AND (w.status IN ('IN_PROGRESS', 'STANDBY', 'PAUSED', 'FIELD_FINISHED', "
                "'PENDING_DOCUMENT_CLOSURE', 'CLOSED') "
                "OR w.id IN (SELECT work_order_id FROM published) "
                "OR w.id IN (SELECT id FROM routes)) "
                "ORDER BY w.created_at DESC"),
        {userId, localToday()}));
}

// Answers for the date it is given, not for today, but the group must be active now. A group
// closed since then therefore no longer shows its people for past days.
QList<WorkOrderMember>
WorkOrderStore::getExtraordinaryWorkOrderMembersForDate(const QString &workOrderId,
                                                        const QString &date)
{
    QList<WorkOrderMember> members;
    // The crew name is the entry's own, else the group's, else a fixed text: a blank crew_name
    // with the group ' turno b ' gives 'TURNO B'. DISTINCT merges repeated lines of a person
    // within one group, while someone in two groups appears once in each. The date is bound first
    // because its placeholder sits in the join, ahead of the one for the order in the WHERE
    // clause.
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT DISTINCT ") + kPersonColumns +
                 QStringLiteral(
                     ", CASE WHEN x.leader_user_id = u.id THEN 1 ELSE 0 END AS is_leader, "
                     "UPPER(COALESCE(NULLIF(TRIM(e.crew_name), ''), NULLIF(TRIM(x.name), ''), "
                     "'PROGRAMACIÓN EXTRAORDINARIA')) AS group_name, x.id AS group_id "
                     "FROM daily_program_entries e "
                     "JOIN daily_programs p ON p.id = e.program_id AND p.status = 'PUBLISHED' "
                     "AND p.program_date = ? "
                     "JOIN extraordinary_program_groups x ON x.id = e.extraordinary_group_id "
                     "AND x.status = 'ACTIVE' "
                     "JOIN users u ON u.id = e.user_id "
                     "LEFT JOIN job_roles jr ON jr.id = u.job_role_id "
                     "WHERE e.work_order_id = ? AND e.crew_type = 'EXTRAORDINARY' "
                     "ORDER BY group_name COLLATE NOCASE, is_leader DESC, "
                     "u.full_name COLLATE NOCASE"),
             {date, workOrderId}))
        members.append(WorkOrderMember::fromRow(row, row.text(QStringLiteral("group_name"))));
    return members;
}

bool WorkOrderStore::isUserProgrammedForWorkOrderOnDate(const QString &workOrderId,
                                                        const QString &userId,
                                                        const QString &date)
{
    // The shared fragment already uses ?1 for the day and ?2 for the user, so the order has to be
    // ?3. One matching line is enough, hence the limit; a draft programme does not count.
    return !m_db.db()
                .queryOne(QStringLiteral("SELECT 1 AS found") + kPublishedLinesOfUserOnDay +
                              QStringLiteral(" AND e.work_order_id = ?3 LIMIT 1"),
                          {date, userId, workOrderId})
                .isEmpty();
}

// Gives for one day the orders that isUserProgrammedForWorkOrderOnDate would confirm one by one,
// in a single query. It reads published lines only, so crew membership alone adds nothing to the
// set.
QSet<QString> WorkOrderStore::getProgrammedWorkOrderIdsForDate(const QString &userId, const QString &date)
{
    QSet<QString> ids;
    for (const Row &row : m_db.db().query(QStringLiteral("SELECT DISTINCT e.work_order_id") +
                                              kPublishedLinesOfUserOnDay,
                                          {date, userId}))
        ids.insert(row.text(QStringLiteral("work_order_id")));
    return ids;
}

// Moves an order to IN_PROGRESS in the name of the current user. The checks run from identity to
// leadership to status and programme, and each has its own message, so their order decides what
// the user is told when several fail.
void WorkOrderStore::startWorkOrder(const QString &workOrderId)
{
    Connection &c = m_db.db();
    const std::optional<AppUser> &user = m_db.currentUser();
    const std::optional<WorkOrder> order = getWorkOrderById(workOrderId);
    if (!order || !user)
        throw RuleError(kNoOrderOrUser);
    // The place is the one that wins by precedence. Someone who leads today's extraordinary group
    // but is a plain member of the primary crew is seen as that plain member.
    const std::optional<WorkOrderPlace> place = getWorkOrderUserCrewInfo(workOrderId, user->id);
    if (!place || !place->isFieldLeader())
        throw RuleError(kOnlyLeaderStarts);
    // The published line must be the leader's own, for this order and for today; lines of other
    // crew members do not help him.
    const bool programmed = isUserProgrammedForWorkOrderOnDate(workOrderId, user->id, localToday());
    // A published line for today stands in for the assignment: PENDING_ASSIGNMENT or PROGRAMMED
    // with a line may start, and without one gets the message about assignment. Any other status,
    // such as IN_PROGRESS or CLOSED, stops here even with a line, so an order cannot be started
    // twice in a row.
    if (order->status != QLatin1String("ASSIGNED")) {
        const bool pending = order->status == QLatin1String("PENDING_ASSIGNMENT") ||
                             order->status == QLatin1String("PROGRAMMED");
        if (!pending || !programmed)
            throw RuleError(kMustBeAssigned);
    }
    // Only an ASSIGNED order can still fail here, as the other statuses were settled above. In
    // effect no order starts without a line for today; the two tests differ only in the message.
    if (!programmed)
        throw RuleError(kProgramNotApproved);

    // The start raises the version like every change of the row, so an edit
    // made meanwhile on another node cannot undo it.
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    // The start time equals the time of the row's change, as both use the same value. The audit
    // and queue calls come before the commit, so they belong to the same step as the new status.
    writeWorkOrderRow(workOrderId,
                      {{QStringLiteral("status"), QStringLiteral("IN_PROGRESS")},
                       {QStringLiteral("started_at"), now},
                       {QStringLiteral("started_by"), user->id}},
                      now);
    m_db.audit(QStringLiteral("START"),
               QStringLiteral("El líder inició la ejecución de %1.").arg(order->displayNumber()),
               workOrderId, QStringLiteral("WORK_ORDER"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Puts on hold what a crew was doing when it is lent to another order, and returns the ids of the
// orders it held. Only orders in progress are touched; those in another status keep it.
QStringList WorkOrderStore::holdLentCrewOrders(const QString &crewId,
                                               const QString &helpedWorkOrderId)
{
    Connection &c = m_db.db();
    // The crew counts as busy in an order either as its own crew or as an active support crew that
    // came from it through source_crew_id. The helped order is left out, or lending the crew would
    // pause the very work it was sent to. The label falls back to the internal code when the
    // official number is null or blank.
    const QList<Row> held = c.query(
        QStringLiteral("SELECT w.id, COALESCE(NULLIF(TRIM(w.official_number), ''), "
                       "w.internal_code) AS label FROM work_orders w "
                       "WHERE w.deleted_at IS NULL AND w.status = 'IN_PROGRESS' AND w.id <> ?2 "
                       "AND (w.crew_id = ?1 OR EXISTS (SELECT 1 FROM work_order_support_crews sc "
                       "WHERE sc.work_order_id = w.id AND sc.is_active = 1 "
                       "AND sc.source_crew_id = ?1)) ORDER BY w.created_at"),
        {crewId, helpedWorkOrderId});
    // An idle crew ends here, before the leader is looked up or a transaction is opened.
    if (held.isEmpty())
        return {};
    // An open membership has no effective_until. Should several leaders be open, the one who began
    // first is taken, and rowid settles equal dates, so the choice does not vary between calls.
    const QVariant leaderId = c.scalar(
        QStringLiteral("SELECT user_id FROM crew_memberships WHERE crew_id = ? "
                       "AND role_kind = 'LEADER' AND effective_until IS NULL "
                       "ORDER BY effective_from, rowid LIMIT 1"),
        {crewId});
    const QString now = LocalDatabase::now();
    QStringList ids;
    // One transaction covers all the orders, so the crew is not left with some on hold and others
    // still in progress if a write fails halfway.
    Transaction tx(c, !c.inTransaction());
    for (const Row &row : held) {
        const QString id = row.text(QStringLiteral("id"));
        writeWorkOrderRow(id, {{QStringLiteral("status"), QStringLiteral("STANDBY")}}, now);
        ids.append(id);
        // Without a current leader the order is still put on hold and its id returned; only the
        // notice is left out. A leader gets one notice per order, so three held orders give three
        // notices.
        if (leaderId.isValid() && !leaderId.toString().isEmpty())
            notifyUser(leaderId.toString(), QStringLiteral("WORK_ORDER_STANDBY"),
                       QStringLiteral("OT EN ESPERA"),
                       QStringLiteral("LA OT %1 QUEDÓ EN ESPERA PORQUE TU CUADRILLA FUE "
                                      "SOLICITADA COMO APOYO.")
                           .arg(row.text(QStringLiteral("label"))),
                       id, QStringLiteral("WORK_ORDER"));
    }
    tx.commit();
    return ids;
}

// Returns requests of any status, newest first, as the order's history, whereas the operation feed
// takes only pending ones, oldest first. The current and proposed people are joined loosely, so a
// request lacking one of them is kept with a null name.
QList<QVariantMap> WorkOrderStore::getCrewChangeRequests(const QString &workOrderId)
{
    QList<QVariantMap> requests;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT r.*, ru.full_name AS requester_name, "
                            "cu.full_name AS current_name, pu.full_name AS proposed_name "
                            "FROM crew_change_requests r "
                            "JOIN users ru ON ru.id = r.requested_by "
                            "LEFT JOIN users cu ON cu.id = r.current_user_id "
                            "LEFT JOIN users pu ON pu.id = r.proposed_user_id "
                            "WHERE r.work_order_id = ? ORDER BY r.created_at DESC"),
             {workOrderId}))
        requests.append(work_order_sql::toMap(row));
    return requests;
}
