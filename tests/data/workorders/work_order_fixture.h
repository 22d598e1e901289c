/*
 * Prepares the records that work-order tests start from and keeps their ids in members. SetUp
 * builds from the company down to four workers, and the helpers then add orders, crews, programmes
 * and groups, each returning an id that the next helper can take: program feeds programEntry and
 * extraordinaryGroup, and activityGroup feeds inspectionRoute. Creating and starting orders goes
 * through the store and so depends on the signed-in user, while the helpers that run SQL
 * themselves work in any session and apply none of the store's rules.
 */
#pragma once

// A branch with workers, crews, programmes and activity groups, for the
// work-order stores' tests. Crews, programmes and groups are written straight
// into their tables: these tests are about the work-order rules that read them.

#include "data/organization/organization_fixture.h"
#include "data/workorders/work_order_store.h"

#include <QDate>

class WorkOrderTest : public OrganizationTest
{
protected:
    // A derived fixture that overrides this must call it before using any id member, since they
    // are all empty until it has run.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        // The order follows the ids: branches need the company, the category needs a branch, the
        // role needs both branch and category, and workers need branch and role.
        companyId = makeCompany();
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        // A second branch of the same company, which gets no category, role or workers here; pass
        // its id to makeOrder for an order outside the workers' branch.
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        categoryId = makeCategory(branchId);
        roleId = makeRole(branchId, categoryId, QStringLiteral("Técnico"));
        leader = makeWorker(branchId, roleId, QStringLiteral("100"), QStringLiteral("Luis Líder"));
        worker1 = makeWorker(branchId, roleId, QStringLiteral("101"), QStringLiteral("Ana Uno"));
        worker2 = makeWorker(branchId, roleId, QStringLiteral("102"), QStringLiteral("Beto Dos"));
        worker3 = makeWorker(branchId, roleId, QStringLiteral("103"), QStringLiteral("Caro Tres"));
        // Tests begin in this session, so makeOrder works at once; after signInWorker, later store
        // calls run with that worker's rights instead.
        signInSuperAdmin();
    }

    WorkOrderStore orders() { return store().workOrders(); }

    // ISO text such as 2026-03-01, the same form used for programme dates and the start of crew
    // memberships.
    static QString today() { return QDate::currentDate().toString(Qt::ISODate); }
    // Positive values lie ahead and negative ones behind, across month ends too: on 2026-02-28,
    // dayOffset(1) gives 2026-03-01.
    static QString dayOffset(int days)
    {
        return QDate::currentDate().addDays(days).toString(Qt::ISODate);
    }

    // Goes through the store, so the signed-in user must be allowed to create orders. An empty
    // branch means branchId; an empty number is passed on as it is.
    QString makeOrder(const QString &number = QString(), const QString &branch = QString())
    {
        return orders().createWorkOrder(branch.isEmpty() ? branchId : branch, number,
                                        QStringLiteral("PREVENTIVE"), QStringLiteral("cambio"),
                                        QString(), QString(), QString(), QString(), QString(),
                                        QString(), QString());
    }

    // Writes only the status column, so an order can be put in any state without the steps that
    // normally lead there. Nothing else in the row changes to match.
    void setStatus(const QString &orderId, const QString &status)
    {
        sql().execute(QStringLiteral("UPDATE work_orders SET status = ? WHERE id = ?"),
                      {status, orderId});
    }

    Row orderRow(const QString &orderId)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM work_orders WHERE id = ?"), {orderId});
    }

    // A crew with its leader first, then workers, all with open memberships.
    QString makeCrew(const QString &leaderId, const QStringList &workerIds)
    {
        // One timestamp serves all rows of the crew. The type is inserted first, then the crew
        // that refers to it, then the memberships that refer to the crew.
        const QString now = LocalDatabase::now();
        const QString typeId = LocalDatabase::newId();
        // The type's id is also used as its name, so each call gets a type name of its own even
        // within one branch.
        sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                     "created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'x', ?, 'x')"),
                      {typeId, branchId, typeId, now, now});
        const QString crewId = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, "
                                     "created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, 'CREW', ?, 'x', ?, 'x')"),
                      {crewId, branchId, typeId, now, now});
        // Memberships start today and are given no end, so they count from the current day only
        // and not for earlier dates.
        auto member = [&](const QString &userId, const QString &kind) {
            sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                         "role_kind, effective_from, changed_by, created_at) "
                                         "VALUES (?, ?, ?, ?, ?, 'x', ?)"),
                          {LocalDatabase::newId(), crewId, userId, kind, today(), now});
        };
        // An empty leaderId gives a crew without a leader; an empty worker list is fine as well.
        if (!leaderId.isEmpty())
            member(leaderId, QStringLiteral("LEADER"));
        for (const QString &id : workerIds)
            member(id, QStringLiteral("WORKER"));
        return crewId;
    }

    // Adds the member row only. Passing isLeader does not set the order's leader_user_id, which
    // startedOrder fills in separately. With active false, the row records someone who is no
    // longer an active member.
    void addMember(const QString &orderId, const QString &userId, bool isLeader,
                   bool active = true)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 'x')"),
                      {LocalDatabase::newId(), orderId, userId, isLeader ? 1 : 0, active ? 1 : 0,
                       LocalDatabase::now()});
    }

    // The programme of a day (one per branch and date), created on demand.
    QString program(const QString &date, const QString &status = QStringLiteral("PUBLISHED"))
    {
        // The search is limited to branchId, so this helper neither finds nor creates programmes
        // of the other branch.
        const Row row = sql().queryOne(
            QStringLiteral("SELECT id FROM daily_programs WHERE branch_id = ? AND program_date = ?"),
            {branchId, date});
        // An existing programme takes the given status, and that includes the default: calling
        // program(date) again after creating it with another status turns it to PUBLISHED.
        if (!row.isEmpty()) {
            sql().execute(QStringLiteral("UPDATE daily_programs SET status = ? WHERE id = ?"),
                          {status, row.text(QStringLiteral("id"))});
            return row.text(QStringLiteral("id"));
        }
        const QString id = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, "
                                     "status, created_by, created_by_name, created_at) "
                                     "VALUES (?, ?, ?, ?, 'x', 'X', ?)"),
                      {id, branchId, date, status, LocalDatabase::now()});
        return id;
    }

    // One entry places one user on one order, so a whole crew needs a call for each person. The
    // defaults describe the main crew; for an extraordinary group, pass its type, name and id.
    void programEntry(const QString &programId, const QString &orderId, const QString &userId,
                      const QString &crewType = QStringLiteral("PRIMARY"),
                      const QString &crewName = QStringLiteral("CUADRILLA PRINCIPAL"),
                      const QString &groupId = QString())
    {
        // An empty groupId is stored as NULL and not as empty text, so the entry refers to no
        // group.
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                     "work_order_id, user_id, crew_type, crew_name, created_at, "
                                     "extraordinary_group_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), programId, orderId, userId, crewType, crewName,
                       LocalDatabase::now(), groupId.isEmpty() ? QVariant() : groupId});
    }

    // Creates the group alone. Its leader gets no programme entry here; add that with
    // programEntry, passing the id returned.
    QString extraordinaryGroup(const QString &programId, const QString &orderId,
                               const QString &leaderId, const QString &status = "ACTIVE")
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO extraordinary_program_groups (id, program_id, "
                                     "work_order_id, name, reason, leader_user_id, status, "
                                     "created_at, created_by, updated_at) "
                                     "VALUES (?, ?, ?, 'GRUPO X', 'URGENCIA', ?, ?, ?, 'x', ?)"),
                      {id, programId, orderId, leaderId, status, now, now});
        return id;
    }

    // The type doubles as the group's name. An empty orderId is stored as NULL, giving a group
    // tied to no order, and an empty member list leaves the group without people.
    QString activityGroup(const QString &type, const QString &orderId,
                          const QStringList &members, const QString &status = "ACTIVE")
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, "
                                     "activity_type, name, work_order_id, status, created_at, "
                                     "created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, 'x', ?, 'x')"),
                      {id, branchId, type, type, orderId.isEmpty() ? QVariant() : orderId,
                       status, now, now});
        for (const QString &userId : members)
            sql().execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, "
                                         "user_id, assigned_at, assigned_by) "
                                         "VALUES (?, ?, ?, ?, 'x')"),
                          {LocalDatabase::newId(), id, userId, now});
        return id;
    }

    // Writes a route for the order and assigns it to a personnel group, normally one made by
    // activityGroup. The id returned is the route's, not the assignment's.
    QString inspectionRoute(const QString &orderId, const QString &groupId)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO inspection_routes (id, branch_id, work_order_id, "
                                     "gas_pipeline, frequency, created_at, created_by, "
                                     "updated_at, updated_by) "
                                     "VALUES (?, ?, ?, 'G1', 'DIARIA', ?, 'x', ?, 'x')"),
                      {id, branchId, orderId, now, now});
        sql().execute(QStringLiteral("INSERT INTO inspection_route_assignments (id, route_id, "
                                     "personnel_group_id, assigned_at, assigned_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, ?, 'x', ?, 'x')"),
                      {LocalDatabase::newId(), id, groupId, now, now});
        return id;
    }

    // Replaces the current user without any login step. Only the name is read from the table;
    // role, branch and LEVEL_2A are fixed, so a test that needs another level must change it after
    // this call.
    void signInWorker(const QString &userId)
    {
        const Row row = sql().queryOne(
            QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {userId});
        AppUser user;
        user.id = userId;
        user.fullName = row.text(QStringLiteral("full_name"));
        user.role = QStringLiteral("WORKER");
        user.branchId = branchId;
        user.accessLevel = QStringLiteral("LEVEL_2A");
        store().setCurrentUser(user);
    }

    // An order in execution led by `leader` with worker1 and worker2, started
    // through the store.
    QString startedOrder()
    {
        // An earlier step may have left a worker signed in, so the session is reset before the
        // order is created through the store.
        signInSuperAdmin();
        const QString id = makeOrder();
        setStatus(id, QStringLiteral("ASSIGNED"));
        // The leader is recorded twice, in the order's leader_user_id and in a member row marked
        // as leader. Both are written so that the two agree.
        sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ? WHERE id = ?"),
                      {leader, id});
        addMember(id, leader, true);
        addMember(id, worker1, false);
        // Puts the leader in today's published programme before the start. If a programme for
        // today already exists, it is reused and set to PUBLISHED.
        programEntry(program(today()), id, leader);
        // The order is started by its own leader, who is still signed in when this returns. Sign
        // in again before acting as anyone else.
        signInWorker(leader);
        orders().startWorkOrder(id);
        return id;
    }

    // Gives a user one permission of the catalog, adding it there when missing.
    void grant(const QString &userId, const QString &permission)
    {
        // The permission text is itself the catalogue id. An entry already there is left alone, so
        // the same permission can be granted to several users.
        sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, "
                                     "module_code, module_name, action_code, action_name) "
                                     "VALUES (?, 'MANTENIMIENTO', 'X', 'X', 'X', 'X')"),
                      {permission});
        // Replaces an earlier row for the same user and permission, so the result is allowed
        // whatever it held before. It does not change who is signed in.
        sql().execute(QStringLiteral("INSERT OR REPLACE INTO individual_permissions (user_id, "
                                     "permission_id, allowed, updated_at, updated_by) "
                                     "VALUES (?, ?, 1, '', '')"),
                      {userId, permission});
    }

    // Keeps the order of the list, so a test can check sorting as well as content; an empty list
    // gives an empty result.
    QStringList ids(const QList<WorkOrder> &list)
    {
        QStringList result;
        for (const WorkOrder &order : list)
            result.append(order.id);
        return result;
    }

    QString companyId, branchId, otherBranchId, categoryId, roleId;
    // User ids of four workers with the same branch and role. leader is an ordinary worker until a
    // helper records that user as leader of a crew, order or group.
    QString leader, worker1, worker2, worker3;
};
