// The field side of the simulated week: crews and their people and vehicles,
// temporary functions, work orders and what their crews report, the daily
// programme, crew-change requests and vehicle pre-operationals.

#include "support/sync_simulation_world.h"

#include "base/clock.h"
#include "data/crews/crew_change_store.h"
#include "data/crews/crew_store.h"
#include "data/crews/personnel_activity_store.h"
#include "data/hse/hse_store.h"
#include "data/programming/programming_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/deliverable_store.h"
#include "data/workorders/work_order_store.h"
#include "models/crew_summary.h"
#include "models/daily_report_person.h"
#include "models/daily_report_revision.h"
#include "models/vehicle_preoperational_template.h"


namespace syncsim {

namespace {

// The day comes from app_clock, the same source tomorrow() reads, so today's and tomorrow's
// programme dates always move together.
QString today()
{
    return app_clock::todayText();
}

// Joins the node's index, the day and a draw below 100000, so node 1 on day 3 with a draw of 4821
// gives "13-4821". The draw makes a repeated text unlikely but not impossible, and it advances the
// run's generator.
QString tag(Simulation &s, Node &node)
{
    return QStringLiteral("%1%2-%3").arg(node.index).arg(s.day()).arg(s.random()() % 100000);
}

// The result is a list of strokes holding one stroke, itself a list of x and y pairs, and each
// call draws a new shift.
nlohmann::ordered_json strokes(Simulation &s)
{
    // A stroke of twelve points across the pad, a little different each time.
    const double shift = double(s.random()() % 20) / 100.0;
    // The points stay inside the unit square: x runs from 0.1 to 0.1 + 0.06 * 11 = 0.76, and y
    // alternates between 0.2 and 0.5 plus a shift of at most 0.19, so it never passes 0.69.
    nlohmann::ordered_json stroke = nlohmann::ordered_json::array();
    for (int i = 0; i < 12; ++i)
        stroke.push_back(nlohmann::ordered_json::array({0.1 + 0.06 * i, 0.2 + shift + (i % 2) * 0.3}));
    // The explicit array() call keeps the outer level. Plain braces round a single JSON value can
    // be taken as a copy of that value, which would lose the list of strokes.
    return nlohmann::ordered_json::array({stroke});
}

// Reads the table's columns from the node's own database, so the flag handed to noteEdit() follows
// the schema in use and not a list kept here.
bool versioned(Node &node, const QString &table)
{
    return node.db->db().columnNames(table).contains(QStringLiteral("version"));
}

// The admin stays signed in on the node afterwards. An operation that goes on as somebody else has
// to sign that person in after this call.
void asAdmin(Simulation &s, Node &node)
{
    signIn(node, s.world().sectionAdmin);
}

QStringList activeCrews(Simulation &s, Node &node)
{
    // The list shows this node's copy only, so a crew another node has made or archived may differ
    // here until they exchange. Ordering by rowid gives the pick a fixed list to draw from;
    // without it SQL promises no order, and the same seed could choose another crew.
    return ids(node, QStringLiteral("SELECT id FROM crews WHERE branch_id = ? AND status = "
                                    "'ACTIVE' ORDER BY rowid"),
               {s.world().branch});
}

QStringList liveOrders(Simulation &s, Node &node, const QString &where = QString())
{
    // The extra condition is pasted into the statement as it stands, so callers must pass fixed
    // SQL text and never a value. "status = 'IN_PROGRESS'" becomes one more AND term, and an empty
    // text adds nothing.
    return ids(node, QStringLiteral("SELECT id FROM work_orders WHERE branch_id = ? AND "
                                    "deleted_at IS NULL AND status NOT IN ('COMPLETED', "
                                    "'CANCELLED', 'CLOSED')") +
                         (where.isEmpty() ? QString() : QStringLiteral(" AND ") + where) +
                         QStringLiteral(" ORDER BY rowid"),
               {s.world().branch});
}

// A worker of the branch in no active crew, no temporary function.
QStringList freeWorkers(Simulation &s, Node &node)
{
    // Both job roles count, so a person with the leader role can come back from here too;
    // freeOfRole() narrows the list. An open membership in a crew that is no longer ACTIVE does
    // not make someone busy, while a temporary function does until its own row has a removed_at.
    return ids(node,
               QStringLiteral("SELECT u.id FROM users u WHERE u.branch_id = ? AND u.role = "
                              "'WORKER' AND u.is_active = 1 AND u.job_role_id IN (?, ?) AND NOT "
                              "EXISTS (SELECT 1 FROM crew_memberships m JOIN crews c ON c.id = "
                              "m.crew_id WHERE m.user_id = u.id AND m.effective_until IS NULL AND "
                              "c.status = 'ACTIVE') AND NOT EXISTS (SELECT 1 FROM "
                              "personnel_activity_members pm WHERE pm.user_id = u.id AND "
                              "pm.removed_at IS NULL) ORDER BY u.rowid"),
               {s.world().branch, s.world().workerRole, s.world().leaderRole});
}

} // namespace

// An order without an active leader gives an empty text. The operations here test for that and
// refuse before they sign anybody in.
QString leaderOf(Node &node, const QString &order)
{
    return node.db->db()
        .scalar(QStringLiteral("SELECT user_id FROM work_order_members WHERE work_order_id = ? AND "
                               "is_leader = 1 AND is_active = 1 LIMIT 1"),
                {order})
        .toString();
}

namespace {

// --- Crews ----------------------------------------------------------------------------

void replaceMember(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString crewId = s.pick(activeCrews(s, node));
    // The crew is read again as a whole because the members and their roles are needed, not only
    // its id. A crew the store cannot give ends the operation as a refusal.
    const std::optional<CrewSummary> crew = node.db->crews().getCrewById(crewId);
    if (!crew)
        throw Refusal{};
    // Only people held as WORKER may be the one who leaves. The leader is left out here because
    // changeLeader() replaces him through a store call of its own.
    QStringList leaving;
    for (const CrewMember &member : crew->members) {
        if (member.roleKind == QLatin1String("WORKER"))
            leaving.append(member.userId);
    }
    CrewMemberChange change;
    change.action = QStringLiteral("REPLACE");
    change.crewId = crewId;
    change.currentUserId = s.pick(leaving);
    // The newcomer is drawn from people in no active crew, so this is never a move between crews
    // and no source crew is named. He may hold the leader job role and still enter as a WORKER,
    // since freeWorkers() admits both roles.
    change.proposedUserId = s.pick(freeWorkers(s, node));
    change.roleKind = QStringLiteral("WORKER");
    change.reason = QStringLiteral("ROTACIÓN");
    node.db->crews().changeCrewMember(change, true);
}

// A worker moves from another crew with at least three people.
void transferMember(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QStringList crews = activeCrews(s, node);
    const QString target = s.pick(crews);
    const QString source = s.pick(crews);
    // Both crews are drawn from the same list and can turn out to be one. That draw is given up as
    // a refusal and not repeated.
    if (source == target)
        throw Refusal{};
    const std::optional<CrewSummary> from = node.db->crews().getCrewById(source);
    // The size counts the leader as well. A crew of three is left with two people after the move,
    // while a crew of two would be left with one.
    if (!from || from->members.size() < 3)
        throw Refusal{};
    QStringList movable;
    for (const CrewMember &member : from->members) {
        if (member.roleKind == QLatin1String("WORKER"))
            movable.append(member.userId);
    }
    CrewMemberChange change;
    change.action = QStringLiteral("ADD");
    change.crewId = target;
    change.proposedUserId = s.pick(movable);
    // Naming the crew he comes from is what sets this ADD apart as a move out of another crew, so
    // it must be the crew whose members were just listed.
    change.expectedSourceCrewId = source;
    change.roleKind = QStringLiteral("WORKER");
    change.reason = QStringLiteral("REFUERZO");
    node.db->crews().changeCrewMember(change, s.chance(70), today());
}

// The same worker is moved from his crew into two different crews on two
// devices while they are apart: the newer membership keeps him, the older one
// closes on every node (the merge resolves the two open memberships).
void transferOnTwoNodes(Simulation &s, Node &node)
{
    // Adds one or two to the index and wraps at three, so the result is never the acting node.
    // From node 2, a draw of 0 gives (2 + 1) % 3 = 0 and a draw of 1 gives (2 + 2) % 3 = 1.
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    QStringList shared;
    const QStringList theirs = activeCrews(s, other);
    // Only crews active in both copies are usable, because each device acts on what its own store
    // holds. The order follows this node's list.
    for (const QString &crew : activeCrews(s, node)) {
        if (theirs.contains(crew))
            shared.append(crew);
    }
    const QString source = s.pick(shared);
    // Three different crews are needed: the source and one target for each device. Each one chosen
    // is taken out of the list before the next draw, so the two moves can never agree by chance.
    QStringList targets = shared;
    targets.removeAll(source);
    const QString first = s.pick(targets);
    targets.removeAll(first);
    const QString second = s.pick(targets);
    // A worker both devices hold in the source crew, which keeps a leader and
    // another person without him.
    const QString sql = QStringLiteral(
        "SELECT user_id FROM crew_memberships WHERE crew_id = ? AND effective_until IS NULL "
        "AND role_kind = 'WORKER' ORDER BY rowid");
    const QStringList there = ids(other, sql, {source});
    QStringList movable;
    // The worker must have an open membership in the source crew in both copies, otherwise the
    // second device would be moving someone it does not hold there.
    for (const QString &user : ids(node, sql, {source})) {
        if (there.contains(user))
            movable.append(user);
    }
    const QString countSql = QStringLiteral(
        "SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND effective_until IS NULL");
    // The size is checked in each copy separately, since the two may already differ. The count has
    // no role filter, so the leader is one of the three.
    if (node.db->db().scalar(countSql, {source}).toInt() < 3 ||
        other.db->db().scalar(countSql, {source}).toInt() < 3)
        throw Refusal{};
    CrewMemberChange change;
    change.action = QStringLiteral("ADD");
    change.proposedUserId = s.pick(movable);
    change.expectedSourceCrewId = source;
    change.roleKind = QStringLiteral("WORKER");
    change.reason = QStringLiteral("REFUERZO");
    // All choices are made before this point, so a refusal while choosing leaves both stores
    // untouched. The second device is signed in only after the first move has succeeded.
    asAdmin(s, node);
    change.crewId = first;
    node.db->crews().changeCrewMember(change, true, today());
    signIn(other, s.world().sectionAdmin);
    // When the second store refuses, the first move still stands on its own node. The handler only
    // signs the other device out, so its session does not outlive the operation, and passes the
    // error on to the caller.
    try {
        change.crewId = second;
        other.db->crews().changeCrewMember(change, true, today());
    } catch (...) {
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
}

// Two devices apart each move a different worker out of one crew of three
// that they both hold so: only one can go. The move the master takes first
// stands; the other, arriving later, gives way on its own device.
void twoLeaveOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    const QString countSql = QStringLiteral(
        "SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? AND effective_until IS NULL");
    // Sorted by user and not by rowid, because the lists of two databases are compared as a whole
    // below. The same two people stored in a different order would otherwise look like different
    // crews.
    const QString workersSql = QStringLiteral(
        "SELECT user_id FROM crew_memberships WHERE crew_id = ? AND effective_until IS NULL "
        "AND role_kind = 'WORKER' ORDER BY user_id");
    const QStringList theirs = activeCrews(s, other);
    QStringList shared;
    for (const QString &crew : activeCrews(s, node)) {
        // Both copies must hold the same two workers, and this one exactly three open members.
        // Either move alone leaves two people, but both together would leave 3 - 2 = 1, which is
        // the clash this operation is meant to produce.
        if (theirs.contains(crew) && node.db->db().scalar(countSql, {crew}).toInt() == 3 &&
            ids(node, workersSql, {crew}) == ids(other, workersSql, {crew}) &&
            ids(node, workersSql, {crew}).size() == 2)
            shared.append(crew);
    }
    const QString source = s.pick(shared);
    const QStringList workers = ids(node, workersSql, {source});
    QStringList targets = shared.isEmpty() ? QStringList() : activeCrews(s, node);
    targets.removeAll(source);
    // A destination may have any size, but it has to be active on both nodes, as either device may
    // draw it. The source is already out of the list, so nobody is moved into the crew he leaves.
    QStringList theirTargets;
    for (const QString &crew : std::as_const(targets)) {
        if (theirs.contains(crew))
            theirTargets.append(crew);
    }
    CrewMemberChange change;
    change.action = QStringLiteral("ADD");
    change.expectedSourceCrewId = source;
    change.roleKind = QStringLiteral("WORKER");
    change.reason = QStringLiteral("REFUERZO");
    asAdmin(s, node);
    change.crewId = s.pick(theirTargets);
    // The filter above admitted only crews with exactly two workers, so positions 0 and 1 both
    // exist. Giving one to each device makes sure that two different people leave.
    change.proposedUserId = workers.at(0);
    node.db->crews().changeCrewMember(change, true, today());
    node.db->setCurrentUser(std::nullopt);
    signIn(other, s.world().sectionAdmin);
    try {
        // The second destination is drawn separately and may be the same crew as the first. Only
        // the people have to differ.
        change.crewId = s.pick(theirTargets);
        change.proposedUserId = workers.at(1);
        other.db->crews().changeCrewMember(change, true, today());
    } catch (...) {
        // The first device's move is kept when this one is refused. Only the other device's
        // session is cleared before the error goes on.
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
}

// People of a job role in no open membership of an active crew and no
// temporary function.
QStringList freeOfRole(Simulation &s, Node &node, const QString &role)
{
    QStringList free;
    // Starting from freeWorkers() brings its branch and activity conditions along, so the role
    // query needs neither. As that list holds only the worker and leader job roles, any other role
    // gives an empty result.
    const QStringList any = freeWorkers(s, node);
    const QStringList ofRole =
        ids(node, QStringLiteral("SELECT id FROM users WHERE job_role_id = ? ORDER BY rowid"), {role});
    for (const QString &user : any) {
        if (ofRole.contains(user))
            free.append(user);
    }
    return free;
}

// Active crews of the branch with at least `people` open members.
QStringList crewsOfAtLeast(Simulation &s, Node &node, int people)
{
    // Members of every role are counted, so asking for three people finds a crew of a leader and
    // two workers. The nested query counts each crew by itself and ignores memberships that have
    // been closed.
    return ids(node,
               QStringLiteral("SELECT c.id FROM crews c WHERE c.branch_id = ? AND c.status = "
                              "'ACTIVE' AND (SELECT COUNT(*) FROM crew_memberships m WHERE "
                              "m.crew_id = c.id AND m.effective_until IS NULL) >= ? ORDER BY "
                              "c.rowid"),
               {s.world().branch, people});
}

// Active crews that hold no live order (those a person may delete).
QStringList deletableCrews(Simulation &s, Node &node)
{
    // This is stricter than liveOrders(): only a CLOSED or deleted order lets go of its crew. A
    // COMPLETED or CANCELLED order is no longer live there, yet it still keeps the crew off this
    // list.
    return ids(node, QStringLiteral("SELECT c.id FROM crews c WHERE c.branch_id = ? AND c.status "
                                    "= 'ACTIVE' AND NOT EXISTS (SELECT 1 FROM work_orders o WHERE "
                                    "o.crew_id = c.id AND o.deleted_at IS NULL AND o.status <> "
                                    "'CLOSED') ORDER BY c.rowid"),
               {s.world().branch});
}

// The open workers of a crew on the node.
QStringList crewWorkers(Node &node, const QString &crew)
{
    // The leader is left out, so this list can be shorter than the open member count that the
    // callers check against three.
    return ids(node, QStringLiteral("SELECT user_id FROM crew_memberships WHERE crew_id = ? AND "
                                    "effective_until IS NULL AND role_kind = 'WORKER' ORDER BY "
                                    "rowid"),
               {crew});
}

// A new crew of a free leader and two workers, each free or moved from a
// crew of three or more (a laptop may make it while another moves them too).
void createCrew(Simulation &s, Node &node)
{
    asAdmin(s, node);
    // Takes the oldest type that is not deleted. The one seedField() makes has slots for one
    // leader and two workers, which is the shape of the crew built below.
    const QString type =
        node.db->db()
            .scalar(QStringLiteral("SELECT id FROM crew_types WHERE branch_id = ? AND "
                                   "deleted_at IS NULL ORDER BY rowid LIMIT 1"),
                    {s.world().branch})
            .toString();
    if (type.isEmpty())
        throw Refusal{};
    QList<CrewMemberDraft> members{
        {s.pick(freeOfRole(s, node, s.world().leaderRole)), QStringLiteral("LEADER"), QString()}};
    // Maps a worker to the crew he is taken from. A worker drawn from the free list gets no entry,
    // and that absence is what tells the two kinds apart when the map reaches the store.
    QHash<QString, QString> sources;
    QStringList free = freeOfRole(s, node, s.world().workerRole);
    for (int i = 0; i < 2; ++i) {
        QString worker;
        if (s.chance(50)) {
            // Nothing is written until the end, so both rounds see the same crews and may draw the
            // same one twice.
            const QString crew = s.pick(crewsOfAtLeast(s, node, 3));
            QStringList movable = crewWorkers(node, crew);
            // Takes out people already chosen in this draft, so that drawing the same crew twice
            // cannot put one worker in it twice.
            for (const CrewMemberDraft &member : members)
                movable.removeAll(member.userId);
            worker = s.pick(movable);
            sources.insert(worker, crew);
        } else {
            worker = s.pick(free);
        }
        // Does the same for the free list. For a worker moved from a crew this changes nothing, as
        // he was never in it.
        free.removeAll(worker);
        members.append({worker, QStringLiteral("WORKER"), QString()});
    }
    node.db->crews().createCrew(s.world().branch, sources, type, members);
}

void deleteCrew(Simulation &s, Node &node)
{
    asAdmin(s, node);
    // Whether a crew holds orders is judged from this node's copy, so another node may have given
    // it one that has not arrived here yet.
    node.db->crews().archiveCrew(s.pick(deletableCrews(s, node)));
}

// A crew deleted on one node while another, apart, moves a worker into it or
// one of its workers out into another crew.
void deleteWhileMovedElsewhere(Simulation &s, Node &node)
{
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    const QStringList theirs = activeCrews(s, other);
    QStringList shared;
    // The crew has to be deletable only on the node that deletes it. For the other one it is
    // enough that the crew is still active there.
    for (const QString &crew : deletableCrews(s, node)) {
        if (theirs.contains(crew))
            shared.append(crew);
    }
    const QString doomed = s.pick(shared);
    CrewMemberChange change;
    change.action = QStringLiteral("ADD");
    change.roleKind = QStringLiteral("WORKER");
    change.reason = QStringLiteral("REFUERZO");
    // One branch moves a worker into the crew about to be deleted, the other moves one of its
    // workers out. Both are set up from the other node's lists, because the change is made in that
    // store.
    if (s.chance(50)) {
        QStringList sources = crewsOfAtLeast(s, other, 3);
        sources.removeAll(doomed);
        change.expectedSourceCrewId = s.pick(sources);
        change.crewId = doomed;
    } else {
        QStringList targets = theirs;
        targets.removeAll(doomed);
        change.crewId = s.pick(targets);
        change.expectedSourceCrewId = doomed;
    }
    const QStringList movable = crewWorkers(other, change.expectedSourceCrewId);
    // The first branch already drew a source of three or more, but in the second the source is the
    // doomed crew, whose size nothing has checked yet. Counting here covers both cases.
    if (movable.isEmpty() ||
        other.db->db()
                .scalar(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE crew_id = ? "
                                       "AND effective_until IS NULL"),
                        {change.expectedSourceCrewId})
                .toInt() < 3)
        throw Refusal{};
    change.proposedUserId = s.pick(movable);
    asAdmin(s, node);
    // The deletion reaches only this node's store, so the other still holds the crew as active
    // when it makes its move. Every draw came before this line, so a refused choice cannot leave
    // the crew deleted with no move against it.
    node.db->crews().archiveCrew(doomed);
    node.db->setCurrentUser(std::nullopt);
    signIn(other, s.world().sectionAdmin);
    try {
        other.db->crews().changeCrewMember(change, true, today());
    } catch (...) {
        // A refused move leaves the deletion in place on the first node. The session is cleared
        // here so the other device does not stay signed in as the admin.
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
}

void changeLeader(Simulation &s, Node &node)
{
    asAdmin(s, node);
    // The new leader must have the leader job role and be free on this node, so a leader already
    // heading an active crew is never proposed.
    node.db->crews().changeCrewLeader(s.pick(activeCrews(s, node)),
                                      s.pick(freeOfRole(s, node, s.world().leaderRole)));
}

// Two nodes choose a new leader for one crew while apart.
void leaderOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    const QStringList theirs = activeCrews(s, other);
    QStringList shared;
    for (const QString &crew : activeCrews(s, node)) {
        if (theirs.contains(crew))
            shared.append(crew);
    }
    const QString crew = s.pick(shared);
    // Each device chooses from the people free in its own copy. The first choice is removed from
    // the second list, so the two nodes always name different leaders.
    QStringList leaders = freeOfRole(s, node, s.world().leaderRole);
    const QString first = s.pick(leaders);
    leaders = freeOfRole(s, other, s.world().leaderRole);
    leaders.removeAll(first);
    const QString second = s.pick(leaders);
    asAdmin(s, node);
    node.db->crews().changeCrewLeader(crew, first);
    node.db->setCurrentUser(std::nullopt);
    signIn(other, s.world().sectionAdmin);
    try {
        other.db->crews().changeCrewLeader(crew, second);
    } catch (...) {
        // The first leader change stays when the second is refused, and the other device is signed
        // out on both paths.
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
}

void crewVehicle(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString crewId = s.pick(activeCrews(s, node));
    // The vehicle is sometimes taken away instead. Nothing checks beforehand that the crew has
    // one, so the call may find nothing to clear.
    if (s.chance(25)) {
        node.db->crews().clearCrewVehicle(crewId);
        return;
    }
    const std::optional<CrewSummary> crew = node.db->crews().getCrewById(crewId);
    if (!crew || crew->members.isEmpty())
        throw Refusal{};
    // Any member can be the driver, the leader included. The cast to unsigned keeps the remainder
    // from being negative, and the test above rules out a division by zero for an empty crew.
    const QString driver = crew->members.at(int(s.random()() % unsigned(crew->members.size()))).userId;
    node.db->crews().assignCrewVehicle(crewId, s.pick(s.world().vehicles), driver, true);
}

void temporaryFunction(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString groups = QStringLiteral("RECORREDOR");
    const QStringList existing =
        ids(node, QStringLiteral("SELECT id FROM personnel_activity_groups WHERE branch_id = ? AND "
                                 "archived_at IS NULL ORDER BY rowid"),
            {s.world().branch});
    // With no open group the second test is not reached and a new group is always made. Archiving
    // some of them along the way lets people return from their temporary functions during the
    // week.
    if (!existing.isEmpty() && s.chance(40)) {
        node.db->personnelActivities().archivePersonnelActivityGroup(s.pick(existing));
        return;
    }
    // While this person's membership row has no removed_at, freeWorkers() passes over him, so he
    // is not drawn for a crew, a replacement or a second function.
    node.db->personnelActivities().createPersonnelActivityGroup(
        s.world().branch, groups, {s.pick(freeWorkers(s, node))}, {},
        QStringLiteral("RECORRIDO ") + tag(s, node));
}

// --- Work orders --------------------------------------------------------------------

void createOrder(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString id = node.db->workOrders().createWorkOrder(
        s.world().branch, QStringLiteral("OT-") + tag(s, node), QStringLiteral("PREVENTIVE"),
        QStringLiteral("MANTENIMIENTO DE RED"), QStringLiteral("CAMBIO DE AISLADORES"),
        QStringLiteral("VEREDA EL PINO"), QString(), today(), today(), QStringLiteral("07:00"),
        QStringLiteral("17:00"));
    // The order has to exist first, as its id is what the crew is assigned to. Later operations
    // find whom to sign in through the order's own members, by way of leaderOf().
    node.db->crews().assignPermanentCrewToWorkOrder(s.pick(activeCrews(s, node)), id);
}

// Declared ahead because startOrder() needs it, while its body stands with the other programme
// operations further down.
void approveProgram(Simulation &s, Node &node);

// The morning: the day's programme is approved if it is not yet, then a
// leader starts an order of the crew.
void startOrder(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node, QStringLiteral("status <> 'IN_PROGRESS'")));
    const QString leader = leaderOf(node, order);
    if (leader.isEmpty())
        throw Refusal{};
    // Only the presence of a row matters: an invalid value means that no programme of today is
    // PUBLISHED in this node's copy.
    const bool published =
        node.db->db()
            .scalar(QStringLiteral("SELECT 1 FROM daily_programs WHERE program_date = ? AND "
                                   "status = 'PUBLISHED'"),
                    {today()})
            .isValid();
    if (!published)
        approveProgram(s, node);
    // approveProgram() signs in the section admin, so the leader has to sign in after it. The
    // other way round, the order would be started in the admin's name.
    signIn(node, leader);
    node.db->workOrders().startWorkOrder(order);
    // Recorded only once the store has accepted the start. A refusal leaves by exception before
    // this line, so no edit is noted that never happened.
    s.noteEdit(node, QStringLiteral("work_orders"), order, QStringLiteral("started_at"),
               versioned(node, QStringLiteral("work_orders")));
}

void saveScope(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node, QStringLiteral("status = 'IN_PROGRESS'")));
    const QString leader = leaderOf(node, order);
    if (leader.isEmpty())
        throw Refusal{};
    signIn(node, leader);
    // Carries over just the id, description and weight of each item. Keeping the ids lets the
    // store match the saved items with those it already has.
    QList<QVariantMap> items;
    for (const QVariantMap &item : node.db->workOrders().getWorkOrderScopeItems(order))
        items.append({{QStringLiteral("id"), item.value(QStringLiteral("id"))},
                      {QStringLiteral("description"), item.value(QStringLiteral("description"))},
                      {QStringLiteral("weight_percent"), item.value(QStringLiteral("weight_percent"))}});
    // The first save of an order creates its scope with weights of 40 and 60, which add up to 100.
    // Later saves rename only the first item and leave the weights as they were read, so the total
    // does not move.
    if (items.isEmpty()) {
        items.append({{QStringLiteral("description"), QStringLiteral("DESPEJE")},
                      {QStringLiteral("weight_percent"), 40}});
        items.append({{QStringLiteral("description"), QStringLiteral("MONTAJE")},
                      {QStringLiteral("weight_percent"), 60}});
    } else {
        items.first()[QStringLiteral("description")] = QStringLiteral("DESPEJE ") + tag(s, node);
    }
    node.db->workOrders().saveWorkOrderScope(items, order);
    // Items made in this call have no id key in the map, so there is no row to name and nothing is
    // noted. Only the renaming of an existing item is recorded as an edit.
    if (items.first().contains(QStringLiteral("id")))
        s.noteEdit(node, QStringLiteral("work_order_scope_items"),
                   items.first().value(QStringLiteral("id")).toString(),
                   QStringLiteral("description"),
                   versioned(node, QStringLiteral("work_order_scope_items")));
}

void reportProgress(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node, QStringLiteral("status = 'IN_PROGRESS'")));
    const QString leader = leaderOf(node, order);
    if (leader.isEmpty())
        throw Refusal{};
    signIn(node, leader);
    QMap<QString, int> completion;
    // Values are tens, so a draw of 7 reports 70. The earlier figure is not consulted, which means
    // an item's progress can go down as well as up.
    for (const QVariantMap &item : node.db->workOrders().getWorkOrderScopeItems(order))
        completion.insert(item.value(QStringLiteral("id")).toString(), s.between(0, 10) * 10);
    // An order whose scope was never saved has no items to report on. saveScope() has to have run
    // for it first, on this node or on one whose copy has arrived.
    if (completion.isEmpty())
        throw Refusal{};
    node.db->workOrders().reportWorkOrderScopeProgress(completion, order);
}

void addDeliverable(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node, QStringLiteral("status = 'IN_PROGRESS'")));
    const QString leader = leaderOf(node, order);
    if (leader.isEmpty())
        throw Refusal{};
    signIn(node, leader);
    node.db->deliverables().createWorkOrderDeliverable(order, QStringLiteral("ACTA"),
                                                       QStringLiteral("ENTREGA ") + tag(s, node));
}

void writeDailyReport(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node, QStringLiteral("status = 'IN_PROGRESS'")));
    const QString leader = leaderOf(node, order);
    if (leader.isEmpty())
        throw Refusal{};
    signIn(node, leader);
    DailyReportStore reports = node.db->dailyReports();
    // The id is worked out from the order and the day, so writing again on the same day reaches
    // the same report and adds a revision to it.
    const QString reportId = DailyReportStore::reportIdFor(order, today());
    const std::optional<DailyReportRevision> latest = reports.getLatestDailyReport(reportId);
    QList<DailyReportPerson> people = reports.getReportParticipants(order, today());
    if (people.isEmpty())
        throw Refusal{};
    // The first version goes out as the store proposes it. A later one sometimes changes the first
    // person's time; drawing minutes from 10 up keeps two digits without padding, as in "06:10".
    if (latest && s.chance(40))
        people.first() = people.first().copyWith(QStringLiteral("06:%1").arg(s.between(10, 59)));
    // Passes the id of the revision this text builds on, or an empty one for the first. The value
    // was read before the change, so the store is told what the writer had seen.
    const QString saved = reports.saveDailyReport(today(), latest ? latest->id : QString(),
                                                  QStringLiteral("SIN NOVEDAD ") + tag(s, node),
                                                  people, order);
    // The revision is looked up again because saving has just made a newer one than the one read
    // above, and it is the new one that must be released.
    reports.releaseDailyReport(saved, reports.getLatestDailyReport(saved)->id);
}

void signDailyReport(Simulation &s, Node &node)
{
    // Reports of every day are candidates, not only today's, so a signature can be added days
    // after the work.
    const Row report = pickRow(s, node, QStringLiteral("SELECT id FROM daily_work_reports ORDER BY rowid"));
    if (report.isEmpty())
        throw Refusal{};
    const QString reportId = report.text(QStringLiteral("id"));
    DailyReportStore reports = node.db->dailyReports();
    const std::optional<DailyReportRevision> latest = reports.getLatestDailyReport(reportId);
    if (!latest || latest->people.isEmpty())
        throw Refusal{};
    // A person who has already signed this revision can be drawn again, and the answer to that is
    // left to the store. signOnTwoNodes() does filter such people out.
    const DailyReportPerson person =
        latest->people.at(int(s.random()() % unsigned(latest->people.size())));
    // The person signs in as himself, so the session and the worker named in the signature are the
    // same.
    signIn(node, person.userId);
    reports.signDailyReport(reportId, latest->id, strokes(s), person.token, person.userId);
    // The ids are read back from the table rather than assumed. Earlier signatures of this person
    // on the report come along too, which does no harm, as inserting the same id into the set
    // twice changes nothing.
    for (const QString &id :
         ids(node, QStringLiteral("SELECT id FROM daily_report_signatures WHERE report_id = ? AND "
                                  "worker_id = ?"),
             {reportId, person.userId}))
        s.world().signatures.insert(id);
}

// One person signs the same line of the same report on two devices while
// they are apart (the leader's tablet and the office): each keeps its own
// drawing until the master's copy reaches it.
void signOnTwoNodes(Simulation &s, Node &node)
{
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    DailyReportStore here = node.db->dailyReports();
    DailyReportStore there = other.db->dailyReports();
    // A report whose latest revision both nodes hold.
    QStringList shared;
    for (const QString &id :
         ids(node, QStringLiteral("SELECT id FROM daily_work_reports ORDER BY rowid"))) {
        const std::optional<DailyReportRevision> mine = here.getLatestDailyReport(id);
        const std::optional<DailyReportRevision> theirs = there.getLatestDailyReport(id);
        // The same latest revision is required on both sides because the person and his token are
        // taken from this node's copy and then used in both stores.
        if (mine && theirs && mine->id == theirs->id && !mine->people.isEmpty())
            shared.append(id);
    }
    const QString reportId = s.pick(shared);
    const std::optional<DailyReportRevision> latest = here.getLatestDailyReport(reportId);
    // The trailing underscore is there because unsigned is a C++ keyword.
    QList<DailyReportPerson> unsigned_;
    for (const DailyReportPerson &person : latest->people) {
        // A line's token is looked up as the id of its signature row. Two devices signing the same
        // line therefore meet on one id, each with its own drawing, and the line has to be
        // unsigned in both copies to begin with.
        const QString sql = QStringLiteral("SELECT 1 FROM daily_report_signatures WHERE id = ?");
        if (!node.db->db().scalar(sql, {person.token}).isValid() &&
            !other.db->db().scalar(sql, {person.token}).isValid())
            unsigned_.append(person);
    }
    if (unsigned_.isEmpty())
        throw Refusal{};
    const DailyReportPerson person = unsigned_.at(int(s.random()() % unsigned(unsigned_.size())));
    signIn(node, person.userId);
    here.signDailyReport(reportId, latest->id, strokes(s), person.token, person.userId);
    signIn(other, person.userId);
    // The first signature stays on its node if the second is refused. In that case the collection
    // of ids below is skipped as well, since the error leaves the function here.
    try {
        there.signDailyReport(reportId, latest->id, strokes(s), person.token, person.userId);
    } catch (...) {
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
    // Both stores are read, because at this moment each holds a signature the other has not
    // received.
    for (Node *signer : {&node, &other}) {
        for (const QString &id :
             ids(*signer, QStringLiteral("SELECT id FROM daily_report_signatures WHERE report_id = ? "
                                         "AND worker_id = ?"),
                 {reportId, person.userId}))
            s.world().signatures.insert(id);
    }
}

void askCrewChange(Simulation &s, Node &node)
{
    const QString order = s.pick(liveOrders(s, node));
    const QString leader = leaderOf(node, order);
    if (leader.isEmpty())
        throw Refusal{};
    // The leader is excluded, as he is the one who asks and cannot be the person to be replaced.
    // The order may be any live one, started or not.
    const QStringList members =
        ids(node, QStringLiteral("SELECT user_id FROM work_order_members WHERE work_order_id = ? "
                                 "AND is_active = 1 AND is_leader = 0 ORDER BY rowid"),
            {order});
    signIn(node, leader);
    node.db->crewChanges().createValidatedCrewChange(s.pick(members), s.pick(freeWorkers(s, node)),
                                                     QStringLiteral("INCAPACIDAD"), order);
}

// Decisions on crew-change requests are taken on the master.
void answerCrewChange(Simulation &s, Node &node)
{
    // The node is tested before anything is drawn, so a client gives up without using the
    // generator.
    if (!node.isMaster())
        throw Refusal{};
    const QString request = s.pick(ids(
        node, QStringLiteral("SELECT id FROM crew_change_requests WHERE status = 'PENDING' ORDER BY rowid")));
    asAdmin(s, node);
    // The answer itself is drawn, so a week can hold accepted and rejected requests alike.
    node.db->crewChanges().respondValidatedCrewChange(s.chance(60), request,
                                                      QStringLiteral("REVISADO"));
}

// --- Programme ------------------------------------------------------------------------

// The coordinator prepares and submits tomorrow's programme during the day,
// and mends today's: a programme operation works on either.
QString tomorrow()
{
    // addDays() works on the calendar date, so the last day of a month or a year rolls over
    // correctly.
    return app_clock::today().addDays(1).toString(Qt::ISODate);
}

QString programDay(Simulation &s)
{
    // Each call draws again. An operation that needs the day more than once must keep the result,
    // or it could write to one day's programme and note the other's.
    return s.chance(50) ? tomorrow() : today();
}

// Every write to a day's programme moves its row's time: the newest decides
// its status.
void noteProgram(Simulation &s, Node &node, const QString &day)
{
    // Here the row is named by its program_date instead of an id, and programState() stands where
    // the others pass a column name, so the status and the absences are noted as one value.
    s.noteEdit(node, QStringLiteral("daily_programs"), day, programState(), false,
               QStringLiteral("program_date"));
}

// Gives the row as this node has it. With no programme for that day the id and status read as
// empty, which programOf() turns into a refusal and planTomorrow() takes as the sign to prepare
// one.
Row programOn(Simulation &s, Node &node, const QString &day)
{
    return node.db->db().queryOne(QStringLiteral("SELECT id, status FROM daily_programs WHERE "
                                                 "branch_id = ? AND program_date = ?"),
                                  {s.world().branch, day});
}

QString programOf(Simulation &s, Node &node, const QString &day)
{
    const QString id = programOn(s, node, day).text(QStringLiteral("id"));
    if (id.isEmpty())
        throw Refusal{};
    return id;
}

// The day is fixed by the caller, so the same steps serve a drawn day, today in publishToday() and
// tomorrow in planTomorrow(). Noting comes last, after the store has accepted the write.
void prepareProgramOn(Simulation &s, Node &node, const QString &day)
{
    asAdmin(s, node);
    node.db->programming().prepareDailyProgram(s.world().branch, day);
    noteProgram(s, node, day);
}

void prepareProgram(Simulation &s, Node &node)
{
    prepareProgramOn(s, node, programDay(s));
}

void extraordinaryGroup(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString day = programDay(s);
    // The id is not needed. The call is made for its refusal when this node has no programme for
    // the day.
    programOf(s, node, day);
    const QStringList free = freeWorkers(s, node);
    if (free.size() < 2)
        throw Refusal{};
    ExtraordinaryProgramDraft draft;
    draft.workOrderId = s.pick(liveOrders(s, node));
    draft.name = QStringLiteral("APOYO ") + tag(s, node);
    draft.reason = QStringLiteral("EMERGENCIA");
    draft.startTime = QStringLiteral("18:00");
    draft.endTime = QStringLiteral("22:00");
    draft.leaderUserId = free.at(0);
    // The leader is listed among the members too, so the group is two people in all, which is why
    // fewer than two free workers end the operation.
    draft.memberUserIds = {free.at(0), free.at(1)};
    node.db->programming().createExtraordinaryProgramGroup(s.world().branch, day, draft);
    noteProgram(s, node, day);
}

void registerAbsence(Simulation &s, Node &node)
{
    asAdmin(s, node);
    const QString day = programDay(s);
    const QString program = programOf(s, node, day);
    // The store itself says who is still unaccounted for, so an absence is never registered for
    // someone the programme already places.
    QStringList missing;
    for (const WorkerDetails &worker : node.db->programming().getMissingProgramWorkers(program))
        missing.append(worker.id);
    node.db->programming().registerProgramAbsence(program, s.pick(missing),
                                                  QStringLiteral("CITA MÉDICA"), QString());
    noteProgram(s, node, day);
}

// The programmer notes why everyone left out is away.
void noteEveryAbsence(Simulation &s, Node &node, const QString &program, const QString &day)
{
    ProgrammingStore programming = node.db->programming();
    for (const WorkerDetails &worker : programming.getMissingProgramWorkers(program)) {
        programming.registerProgramAbsence(program, worker.id, QStringLiteral("DESCANSO"),
                                           QString());
        // Noted after each absence and not once at the end. If a later one is refused, the notes
        // still match what has been written so far.
        noteProgram(s, node, day);
    }
}

void submitProgramOn(Simulation &s, Node &node, const QString &day, bool noteAbsences)
{
    asAdmin(s, node);
    const QString program = programOf(s, node, day);
    // submitProgram() passes false, so the store is also handed programmes in which people may
    // still be unaccounted for. planTomorrow() passes true and settles them first.
    if (noteAbsences)
        noteEveryAbsence(s, node, program, day);
    node.db->programming().submitDailyProgram(program);
    noteProgram(s, node, day);
}

void submitProgram(Simulation &s, Node &node)
{
    submitProgramOn(s, node, programDay(s), false);
}

// The programmer notes why everyone left out is away, submits and approves.
void approveProgramOn(Simulation &s, Node &node, const QString &day)
{
    asAdmin(s, node);
    const QString program = programOf(s, node, day);
    ProgrammingStore programming = node.db->programming();
    noteEveryAbsence(s, node, program, day);
    // A draft is submitted first; a submitted or published one is approved
    // as it is.
    const QString status =
        node.db->db()
            .scalar(QStringLiteral("SELECT status FROM daily_programs WHERE id = ?"), {program})
            .toString();
    // The status is read after the absences are written, so the choice rests on the programme as
    // it stands now. Submitting is kept to drafts, and the other states go straight to the
    // approval.
    if (status == QLatin1String("DRAFT"))
        programming.submitDailyProgram(program);
    programming.approveDailyProgram(program);
    // Remembered only after the approval has returned, so a refused one never enters the set.
    s.world().approvedPrograms.insert(program);
    noteProgram(s, node, day);
}

void approveProgram(Simulation &s, Node &node)
{
    approveProgramOn(s, node, programDay(s));
}

// The morning at the office: today's programme prepared and published.
void publishToday(Simulation &s, Node &node)
{
    // Preparing must come first: approveProgramOn() refuses when the day has no programme on this
    // node. Both steps name today outright and do not draw a day.
    prepareProgramOn(s, node, today());
    approveProgramOn(s, node, today());
}

// On whichever device is at hand, the coordinator takes tomorrow's programme
// one step further: prepares it when there is none there yet, submits a
// draft, has a submitted one approved, and prepares a published one again
// when the plan changes.
void planTomorrow(Simulation &s, Node &node)
{
    const QString day = tomorrow();
    // Without a programme the status is empty and matches neither test, so it reaches the last
    // branch together with a published one. Each call takes a single step, which lets different
    // nodes carry the same programme forward.
    const QString status = programOn(s, node, day).text(QStringLiteral("status"));
    if (status == QLatin1String("DRAFT"))
        submitProgramOn(s, node, day, true);
    else if (status == QLatin1String("PENDING_APPROVAL"))
        approveProgramOn(s, node, day);
    else
        prepareProgramOn(s, node, day);
}

// --- Vehicle pre-operationals ----------------------------------------------------------

PreoperationalChecks goodChecks()
{
    // Goes through the whole template so that no item is left unanswered. Items marked yesNo take
    // "SI" and all the others "B", and an item added to the template is picked up by itself.
    PreoperationalChecks checks;
    for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items())
        checks.insert(item.key, item.yesNo ? QStringLiteral("SI") : QStringLiteral("B"));
    return checks;
}

// A driver fills in, revises or closes the checklist of a vehicle the
// published programme gives him today.
void fillPreoperational(Simulation &s, Node &node)
{
    HseStore hse = node.db->hse();
    // A checklist still open, today's or one left open on an earlier day.
    const Row open = pickRow(s, node, QStringLiteral(
        "SELECT id, driver_id FROM vehicle_preoperationals WHERE "
        "status = 'OPEN' AND deleted_at IS NULL ORDER BY rowid"));
    // With an open checklist at hand this usually works on it, otherwise it starts a new one. Read
    // as percentages, the draws give 60 * 40 / 100 = 24 revisions, 36 closings and 40 new ones in
    // a hundred.
    if (!open.isEmpty() && s.chance(60)) {
        const QString existing = open.text(QStringLiteral("id"));
        // The driver named on the checklist is signed in, not the one the programme gives today,
        // because the checklist may date from an earlier day.
        signIn(node, open.text(QStringLiteral("driver_id")));
        if (s.chance(40)) {
            hse.updateVehiclePreoperational(existing, 100, std::nullopt, goodChecks(), {},
                                            QStringLiteral("REVISADO ") + tag(s, node));
            return;
        }
        hse.closeVehiclePreoperational(existing, 200, strokes(s), QStringLiteral("CERRADO"));
        // Kept once the store has accepted the closing. From here on the checklist counts as
        // closed for the whole week, whatever the other nodes still hold.
        s.world().closedPreoperationals.insert(existing);
        return;
    }
    // A line qualifies only if its order is already in progress, so startOrder() has to come
    // before it. A line that names no driver lets its own person drive. A checklist still open for
    // the vehicle today rules the line out, while a closed one does not, so a vehicle can get a
    // second one on the same day.
    const Row line = pickRow(s, node, QStringLiteral(
        "SELECT e.work_order_id, e.user_id, e.vehicle_item_id FROM daily_program_entries e "
        "JOIN daily_programs p ON p.id = e.program_id JOIN work_orders w ON "
        "w.id = e.work_order_id WHERE p.program_date = ? AND p.status = 'PUBLISHED' AND "
        "e.vehicle_item_id IS NOT NULL AND (e.vehicle_driver_user_id IS NULL OR "
        "e.vehicle_driver_user_id = e.user_id) AND w.status = 'IN_PROGRESS' AND NOT EXISTS "
        "(SELECT 1 FROM vehicle_preoperationals v WHERE v.vehicle_id = e.vehicle_item_id AND "
        "v.day_date = p.program_date AND v.status = 'OPEN') ORDER BY e.rowid"), {today()});
    if (line.isEmpty())
        throw Refusal{};
    signIn(node, line.text(QStringLiteral("user_id")));
    hse.saveVehiclePreoperational(line.text(QStringLiteral("work_order_id")),
                                  line.text(QStringLiteral("vehicle_item_id")), today(),
                                  100 + s.between(0, 50), goodChecks(), {},
                                  QStringLiteral("SIN NOVEDAD"));
}

// The driver closes a checklist on one device while another, which still
// holds it open, saves a revision a moment later: the closed copy stays.
void closeWhileRevisedElsewhere(Simulation &s, Node &node)
{
    Node &other = s.node((node.index + 1 + int(s.random()() % 2)) % 3);
    QStringList shared;
    for (const QString &id :
         ids(node, QStringLiteral("SELECT id FROM vehicle_preoperationals WHERE status = "
                                  "'OPEN' AND deleted_at IS NULL ORDER BY rowid"))) {
        // The checklist must be open in both copies, since the other device is to revise it as if
        // nothing had happened.
        if (other.db->db()
                .scalar(QStringLiteral("SELECT 1 FROM vehicle_preoperationals WHERE id = ? AND "
                                       "status = 'OPEN' AND deleted_at IS NULL"),
                        {id})
                .isValid())
            shared.append(id);
    }
    const QString id = s.pick(shared);
    const QString driver =
        node.db->db()
            .scalar(QStringLiteral("SELECT driver_id FROM vehicle_preoperationals WHERE id = ?"), {id})
            .toString();
    signIn(node, driver);
    node.db->hse().closeVehiclePreoperational(id, 200, strokes(s), QStringLiteral("CERRADO"));
    // Recorded before the other device acts: the closing stands on this node whether or not the
    // revision is accepted there.
    s.world().closedPreoperationals.insert(id);
    // The same driver works on both devices. His id is read from this node's copy and used for
    // both sessions.
    signIn(other, driver);
    try {
        other.db->hse().updateVehiclePreoperational(id, 120, std::nullopt, goodChecks(), {},
                                                    QStringLiteral("REVISADO ") + tag(s, other));
    } catch (...) {
        // Signs the other device out when its revision is refused, then lets the refusal count for
        // the whole operation even though the closing was made.
        other.db->setCurrentUser(std::nullopt);
        throw;
    }
    other.db->setCurrentUser(std::nullopt);
}

void hseSignPreoperational(Simulation &s, Node &node)
{
    // Only closed checklists are offered. One that already has this signature is not filtered out,
    // so a second signing is left for the store to judge.
    const QString id = s.pick(ids(node, QStringLiteral("SELECT id FROM vehicle_preoperationals "
                                                       "WHERE status = 'CLOSED' ORDER BY rowid")));
    signIn(node, s.pick(s.world().hseUsers));
    node.db->hse().signVehiclePreoperationalAsHse(id, strokes(s));
}

} // namespace

// An SQL expression to be evaluated on a daily_programs row, as its inner query refers to
// daily_programs.id. Two absences give a text like "PUBLISHED u1:DESCANSO,u2:DESCANSO". The pairs
// are sorted so that nodes which stored them in a different order still agree. COALESCE matters
// because group_concat over no rows is NULL, and joining NULL would wipe out the status too.
QString programState()
{
    // The newer programme is taken whole, with its absences.
    return QStringLiteral(
        "status || ' ' || COALESCE((SELECT group_concat(who, ',') FROM (SELECT a.user_id || ':' "
        "|| a.reason AS who FROM daily_program_absences a WHERE a.program_id = "
        "daily_programs.id ORDER BY who)), '')");
}

void seedField(Simulation &s)
{
    // Everything here is written to the master's store alone, so the clients hold none of it until
    // a copy reaches them.
    Node &node = s.master();
    World &w = s.world();
    LocalDatabase &db = *node.db;
    signIn(node, w.sectionAdmin);
    // One leader and two workers per crew, the same shape createCrew() fills during the week.
    const QString type = db.crews().createCrewType(
        w.branch, false, QStringLiteral("LÍNEA VIVA"),
        {CrewTypeSlotDraft{QStringLiteral("LEADER"), 1, QString()},
         CrewTypeSlotDraft{QStringLiteral("WORKER"), 2, QString()}});
    QStringList crews;
    // Workers are dealt out in pairs: crew 0 takes 0 and 1, crew 1 takes 2 and 3, crew 2 takes 4
    // and 5. The world must therefore hold at least three leaders and six workers before this
    // runs.
    for (int i = 0; i < 3; ++i) {
        crews.append(db.crews().createCrew(
            w.branch, {}, type,
            {CrewMemberDraft{w.leaders.at(i), QStringLiteral("LEADER"), QString()},
             CrewMemberDraft{w.workers.at(2 * i), QStringLiteral("WORKER"), QString()},
             CrewMemberDraft{w.workers.at(2 * i + 1), QStringLiteral("WORKER"), QString()}}));
    }
    // The driver is worker 0, who was just placed in crew 0, so the vehicle goes to a crew its
    // driver belongs to.
    db.crews().assignCrewVehicle(crews.first(), w.vehicles.first(), w.workers.first(), true);
    // Each crew gets one order of its own, numbered from 1 and not yet started, so startOrder()
    // has something to work on from the first day.
    for (int i = 0; i < crews.size(); ++i) {
        const QString order = db.workOrders().createWorkOrder(
            w.branch, QStringLiteral("OT-INICIAL-%1").arg(i + 1), QStringLiteral("PREVENTIVE"),
            QStringLiteral("MANTENIMIENTO DE RED"), QStringLiteral("PODA Y DESPEJE"),
            QStringLiteral("VEREDA LA ESPERANZA"), QString(), today(), today(),
            QStringLiteral("07:00"), QStringLiteral("17:00"));
        db.crews().assignPermanentCrewToWorkOrder(crews.at(i), order);
    }
    // Replaces the admin's session with an HSE user's, so this has to stay after the crews and
    // orders, which are made as the admin.
    signIn(node, w.hseUsers.first());
    for (const QString &vehicle : w.vehicles)
        db.hse().associateAssetPreoperational(vehicle);
}

// The operations above have no linkage outside this file, so this table is how the rest of the
// simulation reaches them. One left out of it would run only if another operation called it. The
// name is what a run's outcome counts by, so it has to be unique. Names ending in "_en_dos" belong
// to operations that write on two nodes in one turn.
std::vector<Operation> fieldOperations()
{
    return {
        {"cuadrillas.reemplazar", 2, replaceMember},
        {"cuadrillas.trasladar", 2, transferMember},
        {"cuadrillas.trasladar_en_dos", 1, transferOnTwoNodes},
        {"cuadrillas.salir_en_dos", 1, twoLeaveOnTwoNodes},
        {"cuadrillas.vehiculo", 2, crewVehicle},
        {"cuadrillas.funcion_temporal", 1, temporaryFunction},
        {"cuadrillas.crear", 2, createCrew},
        {"cuadrillas.eliminar", 1, deleteCrew},
        {"cuadrillas.eliminar_y_trasladar_en_dos", 1, deleteWhileMovedElsewhere},
        {"cuadrillas.cambiar_jefe", 1, changeLeader},
        {"cuadrillas.jefe_en_dos", 1, leaderOnTwoNodes},
        {"ot.crear", 2, createOrder},
        {"ot.iniciar", 4, startOrder},
        {"ot.alcance", 2, saveScope},
        {"ot.avance", 3, reportProgress},
        {"ot.entregable", 1, addDeliverable},
        {"ot.informe_diario", 3, writeDailyReport},
        {"ot.firmar_informe", 4, signDailyReport},
        {"ot.firmar_en_dos", 1, signOnTwoNodes},
        {"ot.pedir_cambio", 2, askCrewChange},
        {"ot.responder_cambio", 2, answerCrewChange},
        {"programa.preparar", 1, prepareProgram},
        {"programa.extraordinario", 1, extraordinaryGroup},
        {"programa.ausencia", 1, registerAbsence},
        {"programa.enviar", 2, submitProgram},
        {"programa.aprobar", 3, approveProgram},
        {"programa.manana", 2, planTomorrow},
        {"programa.publicar_hoy", 0, publishToday},
        {"hse.preoperacional", 3, fillPreoperational},
        {"hse.firmar", 1, hseSignPreoperational},
        {"hse.cerrar_en_dos", 1, closeWhileRevisedElsewhere},
    };
}

} // namespace syncsim
