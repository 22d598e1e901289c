/*
 * Builds the organisation that the rights table runs in and the rows its cases work on, mostly by
 * direct SQL inserts that do not depend on the signed-in user's rights. SetUp goes from company to
 * branches, categories and users, because later rows need the ids of earlier ones, and leaves
 * every actor with a user id in m_users. signIn reads that map, and fieldOrder replaces its three
 * field entries, so a field case has to make its order before one of those actors signs in.
 * m_serial is shared by the generated names and the future dates and only grows, which keeps rows
 * of successive cases apart in the same database.
 */
#include "rights_world.h"

#include "data/auth_store.h"

#include <QDate>

// The switch has no default, so a compiler that checks enum switches can warn when a new actor has
// no name here. The text ends up in failure messages and in the exception thrown by signIn.
std::string actorName(Actor actor)
{
    switch (actor) {
    case SuperAdmin: return "super administrator";
    case AdminHere: return "administrator of the row's branch";
    case AdminOther: return "administrator of another branch";
    case Level1: return "LEVEL_1 worker";
    case Level1A: return "LEVEL_1A logistics";
    case Level1AA: return "LEVEL_1AA warehouse keeper";
    case Level1B: return "LEVEL_1B HSE";
    case Level1BB: return "LEVEL_1BB HSE technician";
    case Level2A: return "LEVEL_2A crew leader";
    case Level2AA: return "LEVEL_2AA worker";
    case Level1AOther: return "LEVEL_1A logistics of another branch";
    case FieldLeader: return "leader of the order's crew";
    case FieldMember: return "member of the order's crew";
    case FieldOutsider: return "worker of another crew";
    // The count is not a user; it is listed so that the switch covers all enumerators, and it
    // falls through to "?" like a value outside the enum.
    case kActorCount: break;
    }
    return "?";
}

// The order of the steps matters: addWorker reaches m_category through roleOf, so both categories
// must exist before the first worker, and fieldOrder needs norte and its role rows.
void RightsWorld::SetUp()
{
    OrganizationTest::SetUp();
    company = makeCompany();
    norte = makeBranch(company, QStringLiteral("Norte"));
    sur = makeBranch(company, QStringLiteral("Sur"));
    signInSuperAdmin();
    // Index 0 belongs to Norte and index 1 to Sur; roleOf picks the category by the same rule.
    m_category[0] = makeCategory(norte);
    m_category[1] = makeCategory(sur);

    // Stored so that userOf(SuperAdmin) gives an id to compare with or insert; signIn does not
    // read this entry, as it handles the super administrator separately.
    m_users.insert(SuperAdmin, QStringLiteral("local-super-admin"));
    const QString stamp = LocalDatabase::now();
    // Administrators are inserted here and not through addWorker because they have the
    // SECTION_ADMIN role and no job role. The id doubles as the username.
    for (const auto &[actor, id, branch] :
         {std::tuple{AdminHere, "admin-norte", norte}, std::tuple{AdminOther, "admin-sur", sur}}) {
        sql().execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, "
                                     "username, role, is_active, created_at, created_by, "
                                     "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, "
                                     "'SECTION_ADMIN', 1, ?, 'seed', ?, 'seed')"),
                      {QString::fromLatin1(id), company, branch,
                       QStringLiteral("ADMIN ") + QString::fromLatin1(id).toUpper(),
                       QString::fromLatin1(id), stamp, stamp});
        m_users.insert(actor, QString::fromLatin1(id));
    }
    // std::pair deduces const char * for the literals whatever their length, which gives the
    // elements of the braced list the one common type it needs.
    for (const auto &[actor, level] :
         {std::pair{Level1, "LEVEL_1"}, std::pair{Level1A, "LEVEL_1A"},
          std::pair{Level1AA, "LEVEL_1AA"}, std::pair{Level1B, "LEVEL_1B"},
          std::pair{Level1BB, "LEVEL_1BB"}, std::pair{Level2A, "LEVEL_2A"},
          std::pair{Level2AA, "LEVEL_2AA"}})
        m_users.insert(actor, addWorker(norte, QString::fromLatin1(level)));
    // The same access level as Level1A but in Sur, so the two differ by branch and not by level.
    m_users.insert(Level1AOther, addWorker(sur, QStringLiteral("LEVEL_1A")));
    // The returned order is dropped; the call is made for its effect on m_users. Without it the
    // field actors would have no user until a case called fieldOrder itself.
    fieldOrder();
}

// Changes the store's current user. The table test signs in the super administrator to prepare a
// case and then calls this for the actor, so a switch that failed silently would run the write
// with the super administrator's rights.
void RightsWorld::signIn(Actor actor)
{
    if (actor == SuperAdmin) {
        signInSuperAdmin();
        return;
    }
    // An actor missing from m_users gives an empty id here; whether by that or by a user no longer
    // active, a lookup without a result ends in the exception below.
    const std::optional<AppUser> user = store().auth().getActiveUserById(m_users.value(actor));
    if (!user)
        throw std::runtime_error("no such actor: " + actorName(actor));
    store().setCurrentUser(*user);
}

// One counter serves all prefixes, so numbers have gaps within a prefix: "worker-" may give
// worker-1 and the next call with "N" gives N2. Avoid prefixes ending in a digit: "A1" with 2 and
// "A" with 12 both make A12.
QString RightsWorld::unique(const QString &prefix)
{
    return prefix + QString::number(++m_serial);
}

// Returns the job role for a level in a branch, inserting it on first use and reusing it
// afterwards, so workers of the same level and branch share one row. A case that changes such a
// role changes it for all of them. Any branch other than norte gets Sur's category.
QString RightsWorld::roleOf(const QString &accessLevel, const QString &branch)
{
    // The branch is part of the key because LEVEL_1A of Norte and LEVEL_1A of Sur are separate
    // rows with different categories.
    const QString key = branch + QLatin1Char('/') + accessLevel;
    if (m_roles.contains(key))
        return m_roles.value(key);
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    // Nobody needs a line in the day's programme: the programme's own rules
    // (everybody accounted for) stay out of the rights table's way.
    sql().execute(QStringLiteral("INSERT INTO job_roles (id, branch_id, category_id, area_code, "
                                 "name, access_level, needs_programming, created_at, created_by, "
                                 "updated_at, updated_by) VALUES (?, ?, ?, 'MANTENIMIENTO', ?, ?, "
                                 "0, ?, 'seed', ?, 'seed')"),
                  {id, branch, m_category[branch == norte ? 0 : 1],
                   QStringLiteral("CARGO ") + accessLevel, accessLevel, stamp, stamp});
    m_roles.insert(key, id);
    return id;
}

// Inserts an active worker whose id is also the username. The identity number uses the serial that
// unique has just advanced: the first worker of a world is worker-1 with number 5001. roleOf runs
// while the arguments are built, so the job role row exists before the user row that refers to it.
QString RightsWorld::addWorker(const QString &branch, const QString &accessLevel)
{
    const QString id = unique(QStringLiteral("worker-"));
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, "
                                 "username, identity_number, role, job_role_id, is_active, "
                                 "employment_status, created_at, created_by, updated_at, "
                                 "updated_by) VALUES (?, ?, ?, ?, ?, ?, 'WORKER', ?, 1, 'ACTIVE', "
                                 "?, 'seed', ?, 'seed')"),
                  {id, company, branch, QStringLiteral("PERSONA ") + id.toUpper(), id,
                   QString::number(5000 + m_serial), roleOf(accessLevel, branch), stamp, stamp});
    return id;
}

// Writes the status as given, without passing through earlier states, so a case can start from any
// point of an order's life. An empty crewId is bound as an invalid QVariant, not as an empty
// string that would look like a crew id. No work_order_members rows are made; fieldOrder adds
// those itself.
QString RightsWorld::addOrder(const QString &branch, const QString &status, const QString &crewId)
{
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                 "official_number, type, title, status, crew_id, created_at, "
                                 "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, "
                                 "'CORRECTIVE', 'OT', ?, ?, ?, 'seed', ?, 'seed')"),
                  {id, branch, unique(QStringLiteral("OTP-T-")), unique(QStringLiteral("N")),
                   status, crewId.isEmpty() ? QVariant() : QVariant(crewId), stamp, stamp});
    return id;
}

// Each crew gets a crew type of its own, so a case that changes the type does not touch another
// crew. With the default arguments the crew has no members at all.
QString RightsWorld::addCrew(const QString &branch, const QString &leaderId,
                             const QStringList &workerIds)
{
    const QString stamp = LocalDatabase::now();
    const QString typeId = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                 "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, 'seed', "
                                 "?, 'seed')"),
                  {typeId, branch, unique(QStringLiteral("TIPO ")), stamp, stamp});
    const QString id = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, status, "
                                 "created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, ?, ?, 'ACTIVE', ?, 'seed', ?, 'seed')"),
                  {id, branch, typeId, unique(QStringLiteral("CUADRILLA ")), stamp, stamp});
    // The start date lies years back, so the membership is already in force today. Ids are not
    // checked for repeats: a worker listed twice, or also given as leader, gets a row for each
    // mention.
    auto member = [&](const QString &userId, const char *kind) {
        sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                     "role_kind, effective_from, changed_by, created_at) "
                                     "VALUES (?, ?, ?, ?, '2020-01-01', 'seed', ?)"),
                      {LocalDatabase::newId(), id, userId, QString::fromLatin1(kind), stamp});
    };
    if (!leaderId.isEmpty())
        member(leaderId, "LEADER");
    for (const QString &worker : workerIds)
        member(worker, "WORKER");
    return id;
}

// Type, status and quantity are stored as passed, so the caller must choose a combination that
// suits the write under test.
QString RightsWorld::addItem(const QString &branch, const QString &type, const QString &status,
                             double quantity)
{
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, "
                                 "code, quantity, unit, status, created_at, created_by, "
                                 "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, 'UND', ?, ?, "
                                 "'seed', ?, 'seed')"),
                  {id, branch, type, unique(QStringLiteral("ARTICULO ")),
                   unique(QStringLiteral("C-")), quantity, status, stamp, stamp});
    return id;
}

QString RightsWorld::addEquipmentType(const QString &branch)
{
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO warehouse_equipment_types (id, branch_id, name, "
                                 "created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, ?, ?, 'seed', ?, 'seed')"),
                  {id, branch, unique(QStringLiteral("TIPO EQUIPO ")), stamp, stamp});
    return id;
}

// Code and name each draw their own number, so they differ: T5 goes with TAREA 6.
QString RightsWorld::addTask(const QString &branch)
{
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                                 "created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, ?, ?, ?, 'seed', ?, 'seed')"),
                  {id, branch, unique(QStringLiteral("T")), unique(QStringLiteral("TAREA ")),
                   stamp, stamp});
    return id;
}

QString RightsWorld::addNotification(const QString &userId)
{
    const QString id = LocalDatabase::newId();
    sql().execute(QStringLiteral("INSERT INTO system_notifications (id, user_id, type, title, "
                                 "body, created_at) VALUES (?, ?, 'TEST', 'AVISO', 'AVISO', ?)"),
                  {id, userId, LocalDatabase::now()});
    return id;
}

// The far expiry keeps the announcement current whenever the tests run. Its author is 'seed',
// which is no actor's id, so no actor is recorded as having written it.
QString RightsWorld::addAnnouncement(const QString &branch)
{
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, "
                                 "body, audience_type, published_at, expires_at, created_by, "
                                 "created_by_name) VALUES (?, ?, ?, 'AVISO', 'CUERPO', 'BRANCH', "
                                 "?, '2999-01-01T00:00:00.000Z', 'seed', 'SEED')"),
                  {id, company, branch, stamp});
    return id;
}

// The leader is recorded twice, in the crew's leader_user_id and as a member row with is_leader
// set; keep both in step when changing this. The crew goes in first because the member row carries
// its id.
QString RightsWorld::addSupportCrew(const QString &orderId, const QString &leaderId)
{
    const QString id = LocalDatabase::newId();
    const QString stamp = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO work_order_support_crews (id, work_order_id, name, "
                                 "leader_user_id, created_at, created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, 'APOYO', ?, ?, 'seed', ?, 'seed')"),
                  {id, orderId, leaderId, stamp, stamp});
    sql().execute(QStringLiteral("INSERT INTO work_order_support_members (id, support_crew_id, "
                                 "user_id, is_leader, assigned_at, assigned_by) "
                                 "VALUES (?, ?, ?, 1, ?, 'seed')"),
                  {LocalDatabase::newId(), id, leaderId, stamp});
    return id;
}

// Makes four workers, two crews and two orders, and points the field actors at three of those
// workers. The status applies to the returned order only; the outsider's order is always
// IN_PROGRESS. The other crew's leader stands for no actor.
QString RightsWorld::fieldOrder(const QString &status)
{
    const QString leader = addWorker(norte, QStringLiteral("LEVEL_2A"));
    const QString member = addWorker(norte, QStringLiteral("LEVEL_2AA"));
    const QString other = addWorker(norte, QStringLiteral("LEVEL_2AA"));
    const QString crew = addCrew(norte, leader, {member});
    const QString order = addOrder(norte, status, crew);
    // The outsider has a crew and a live order too, so what sets him apart from the member is
    // which order he belongs to, not a lack of field work.
    const QString otherOrder =
        addOrder(norte, QStringLiteral("IN_PROGRESS"),
                 addCrew(norte, addWorker(norte, QStringLiteral("LEVEL_2A")), {other}));
    // Being in the crew does not put anyone on the order here: crew_memberships comes from
    // addCrew, and this adds the matching work_order_members row.
    auto member_ = [this](const QString &orderId, const QString &userId, bool leads) {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, 1, ?, 'seed')"),
                      {LocalDatabase::newId(), orderId, userId, leads ? 1 : 0,
                       LocalDatabase::now()});
    };
    member_(order, leader, true);
    member_(order, member, false);
    member_(otherOrder, other, false);
    // insert replaces the earlier entry for the same key. People of previous field orders stay in
    // the database but no actor stands for them, so with two calls in one case only the last order
    // matches the field actors.
    m_users.insert(FieldLeader, leader);
    m_users.insert(FieldMember, member);
    m_users.insert(FieldOutsider, other);
    return order;
}

// Looks for Norte's programme of the day before making one, since cases run one after another in
// the same world and may share it. The date is read once, so the search and the insert agree even
// if midnight passes between them.
QString RightsWorld::todaysProgram()
{
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QString program = sql()
                          .scalar(QStringLiteral("SELECT id FROM daily_programs WHERE "
                                                 "branch_id = ? AND program_date = ?"),
                                  {norte, today})
                          .toString();
    // No row found reads as an empty string. A programme that already exists is returned with
    // whatever status it has; PUBLISHED is set only on the one made here.
    if (program.isEmpty()) {
        program = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, "
                                     "status, created_by, created_by_name, created_at) "
                                     "VALUES (?, ?, ?, 'PUBLISHED', 'seed', 'SEED', ?)"),
                      {program, norte, today, LocalDatabase::now()});
    }
    return program;
}

// Joins the lists by store into the one the test walks, in this order. A new list of cases has to
// be added here, or the table test does not run it.
QList<WriteCase> RightsWorld::writeCases()
{
    QList<WriteCase> all;
    all << workOrderCases() << crewCases() << warehouseCases() << otherCases() << programmingCases() << activityCases() << hseCases() << organizationCases() << fieldCases();
    return all;
}

// The serial is advanced on each call, so no two calls give the same day. With m_serial at 40 the
// result is 71 days ahead (30 + 41). The nearest possible day is 31 days off, which keeps it clear
// of the programme made by todaysProgram.
QString RightsWorld::freshDay()
{
    return QDate::currentDate().addDays(30 + ++m_serial).toString(Qt::ISODate);
}
