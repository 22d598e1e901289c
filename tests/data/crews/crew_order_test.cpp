#include "data/crews/crew_fixture.h"

namespace {

class CrewOrderTest : public CrewTest
{
protected:
    void SetUp() override
    {
        CrewTest::SetUp();
        basic = insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, leaderRole},
                                                      {QStringLiteral("WORKER"), 2, workerRole}});
        leader = person(QStringLiteral("Luis Jefe"), leaderRole);
        w1 = person(QStringLiteral("Ana Obrera"), workerRole);
        w2 = person(QStringLiteral("Beto Obrero"), workerRole);
        crew = insertCrew(basic, {{leader, QStringLiteral("LEADER")},
                                  {w1, QStringLiteral("WORKER")},
                                  {w2, QStringLiteral("WORKER")}});
        otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
        o1 = person(QStringLiteral("Olga Obrera"), workerRole);
        other = insertCrew(basic, {{otherLeader, QStringLiteral("LEADER")},
                                   {o1, QStringLiteral("WORKER")}});
    }

    QString order(const QString &column, const QString &id)
    {
        return text(QStringLiteral("SELECT %1 FROM work_orders WHERE id = ?").arg(column), {id});
    }

    QStringList lines(const QString &programId, const QString &orderId)
    {
        return sql()
            .scalar(QStringLiteral("SELECT group_concat(u.full_name || '@' || e.crew_name, ',') "
                                   "FROM (SELECT * FROM daily_program_entries WHERE program_id = ? "
                                   "AND work_order_id = ? ORDER BY user_id) e JOIN users u ON "
                                   "u.id = e.user_id"),
                    {programId, orderId})
            .toString()
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    }

    // The store's organisation plus the order-side tables a lending touches.
    QString orderState()
    {
        QString state = snapshot();
        for (const char *table : {"work_orders", "work_order_support_crews",
                                  "work_order_support_members", "system_notifications"})
            for (const Row &row :
                 sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
                QStringList values;
                for (const QVariant &value : row.values())
                    values.append(value.toString());
                state += values.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        return state;
    }

    QString basic, leader, w1, w2, crew, otherLeader, o1, other;
};

TEST_F(CrewOrderTest, AssigningCopiesTheCrewOntoAPendingOrder)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("PENDING_ASSIGNMENT"));
    const QString yesterday = insertProgram(dayOffset(-1));
    const QString tomorrow = insertProgram(dayOffset(1), QStringLiteral("DRAFT"));
    insertLine(yesterday, ot, o1);
    insertLine(tomorrow, ot, o1, QStringLiteral("SUPPORT"), QStringLiteral("APOYO"));
    sql().execute(QStringLiteral("INSERT INTO daily_program_absences (id, program_id, user_id, "
                                 "reason, created_at, created_by) VALUES ('a', ?, ?, 'X', 'x', "
                                 "'x')"),
                  {tomorrow, w1});
    EXPECT_EQ(crews().getUnassignedWorkOrders(branch).size(), 1);

    crews().assignPermanentCrewToWorkOrder(crew, ot);
    EXPECT_EQ(order(QStringLiteral("status"), ot), QStringLiteral("ASSIGNED"));
    EXPECT_EQ(order(QStringLiteral("crew_id"), ot), crew);
    EXPECT_EQ(order(QStringLiteral("leader_user_id"), ot), leader);
    EXPECT_EQ(order(QStringLiteral("version"), ot), QStringLiteral("2"));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE "
                                  "work_order_id = ? AND is_active = 1"),
                   {ot}),
              QStringLiteral("3"));
    EXPECT_EQ(lines(tomorrow, ot).size(), 4); // three PRIMARY lines beside the support line
    EXPECT_EQ(lines(yesterday, ot).size(), 1);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences")), 0);
    EXPECT_EQ(auditFor(ot).last().text(QStringLiteral("description")),
              QStringLiteral("Asignó la cuadrilla permanente LUIS JEFE."));
    EXPECT_TRUE(crews().getUnassignedWorkOrders(branch).isEmpty());
    EXPECT_EQ(crews().getCrewById(crew)->activeWorkOrderId, ot);
}

TEST_F(CrewOrderTest, AssignmentsAreRefusedWithTheirMessages)
{
    const QString held = insertWorkOrder(QStringLiteral("OT-H"), QStringLiteral("ASSIGNED"), other);
    const QString assigned = insertWorkOrder(QStringLiteral("OT-A"), QStringLiteral("ASSIGNED"));
    const QString closed = insertWorkOrder(QStringLiteral("OT-C"), QStringLiteral("CLOSED"), crew);
    struct Case
    {
        std::function<void()> action;
        const char *message;
    };
    const QList<Case> cases = {
        {[&] { crews().assignPermanentCrewToWorkOrder(QStringLiteral("x"), assigned); },
         "La cuadrilla seleccionada no está disponible."},
        {[&] { crews().assignPermanentCrewToWorkOrder(crew, QStringLiteral("x")); },
         "LA OT YA NO EXISTE."},
        {[&] { crews().assignPermanentCrewToWorkOrder(crew, held); },
         "LA OT YA TIENE CUADRILLA. USA TRASLADAR OT."},
        {[&] { crews().assignPermanentCrewToWorkOrder(crew, assigned); },
         "SOLO SE PUEDE ASIGNAR UNA OT PENDIENTE DE PROGRAMACIÓN."},
        {[&] { crews().unassignPermanentCrewFromWorkOrder(crew, held); },
         "LA OT YA NO ESTÁ ASIGNADA A ESTA CUADRILLA."},
        {[&] { crews().unassignPermanentCrewFromWorkOrder(crew, closed); },
         "NO SE PUEDE QUITAR LA ASIGNACIÓN DE UNA OT CERRADA."},
        {[&] { crews().transferWorkOrderAssignment(QStringLiteral("x"), held); },
         "LA CUADRILLA DESTINO NO ESTÁ DISPONIBLE."},
        {[&] { crews().transferWorkOrderAssignment(crew, assigned); },
         "LA OT NO TIENE UNA ASIGNACIÓN PARA TRASLADAR."},
        {[&] { crews().transferWorkOrderAssignment(other, closed); },
         "NO SE PUEDE TRASLADAR UNA OT CERRADA."},
        {[&] { crews().transferWorkOrderAssignment(other, held); },
         "SELECCIONA UNA CUADRILLA DIFERENTE."},
    };
    const QString before = snapshot();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure(c.action), QString::fromUtf8(c.message));
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    EXPECT_EQ(ruleFailure([&] { crews().transferWorkOrderAssignment(crew, held); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL."));
    EXPECT_EQ(snapshot(), before);
}

// A crew working on an order of another branch touches both branches: the
// crew's people and the order's record. Each side's administrator alone, a
// worker, and unknown ids are refused, and nothing is written.
TEST_F(CrewOrderTest, CrossBranchCrewWritesNeedTheRightsOfBothBranches)
{
    const QString southType = insertType(QStringLiteral("Sur"),
                                         {{QStringLiteral("LEADER"), 1, otherBranchRole},
                                          {QStringLiteral("WORKER"), 1, otherBranchRole}},
                                         otherBranch);
    const QString southCrew =
        insertCrew(southType,
                   {{person(QStringLiteral("Sara Jefa"), QString(), otherBranch),
                     QStringLiteral("LEADER")},
                    {person(QStringLiteral("Sol Obrera"), QString(), otherBranch),
                     QStringLiteral("WORKER")}},
                   otherBranch);
    const auto southOrder = [&](const QString &code, const QString &status,
                                const QString &crewId) {
        const QString id = insertWorkOrder(code, status, crewId);
        sql().execute(QStringLiteral("UPDATE work_orders SET branch_id = ? WHERE id = ?"),
                      {otherBranch, id});
        return id;
    };
    const QString southPending =
        southOrder(QStringLiteral("OT-S1"), QStringLiteral("PENDING_ASSIGNMENT"), QString());
    const QString southRunning =
        southOrder(QStringLiteral("OT-S2"), QStringLiteral("IN_PROGRESS"), southCrew);
    const QString northRunning =
        insertWorkOrder(QStringLiteral("OT-N"), QStringLiteral("IN_PROGRESS"), crew);

    const QString notAllowed =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL.");
    enum Actor { NorthAdmin, SouthAdmin, Worker };
    struct Case
    {
        const char *what;
        Actor actor;
        std::function<void()> action;
        QString message;
    };
    const QList<Case> cases = {
        {"north admin assigns a north crew to a south order", NorthAdmin,
         [&] { crews().assignPermanentCrewToWorkOrder(crew, southPending); }, notAllowed},
        {"south admin assigns a north crew to a south order", SouthAdmin,
         [&] { crews().assignPermanentCrewToWorkOrder(crew, southPending); }, notAllowed},
        {"worker assigns", Worker,
         [&] { crews().assignPermanentCrewToWorkOrder(crew, southPending); }, notAllowed},
        {"assign to an unknown order", NorthAdmin,
         [&] { crews().assignPermanentCrewToWorkOrder(crew, QStringLiteral("x")); },
         QStringLiteral("LA OT YA NO EXISTE.")},
        {"north admin takes a running south order into a north crew", NorthAdmin,
         [&] { crews().transferWorkOrderAssignment(crew, southRunning); }, notAllowed},
        {"south admin moves a south order into a north crew", SouthAdmin,
         [&] { crews().transferWorkOrderAssignment(crew, southRunning); }, notAllowed},
        {"worker transfers", Worker,
         [&] { crews().transferWorkOrderAssignment(crew, southRunning); }, notAllowed},
        {"transfer of an unknown order", NorthAdmin,
         [&] { crews().transferWorkOrderAssignment(crew, QStringLiteral("x")); },
         QStringLiteral("LA OT NO TIENE UNA ASIGNACIÓN PARA TRASLADAR.")},
        {"south admin lends a north crew to a south order", SouthAdmin,
         [&] { crews().addPrebuiltSupportCrew(crew, southRunning); }, notAllowed},
        {"north admin lends a north crew to a south order", NorthAdmin,
         [&] { crews().addPrebuiltSupportCrew(crew, southRunning); }, notAllowed},
        {"north admin lends a south crew to a north order", NorthAdmin,
         [&] { crews().addPrebuiltSupportCrew(southCrew, northRunning); }, notAllowed},
        {"worker lends", Worker, [&] { crews().addPrebuiltSupportCrew(crew, northRunning); },
         notAllowed},
        {"lending an unknown crew", NorthAdmin,
         [&] { crews().addPrebuiltSupportCrew(QStringLiteral("x"), northRunning); },
         QStringLiteral("La cuadrilla de apoyo no existe.")},
    };
    const QString before = orderState();
    for (const Case &c : cases) {
        switch (c.actor) {
        case NorthAdmin:
            signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branch);
            break;
        case SouthAdmin:
            signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
            break;
        case Worker:
            signInAs(w1, QStringLiteral("WORKER"), branch, QStringLiteral("LEVEL_2AA"));
            break;
        }
        EXPECT_EQ(ruleFailure(c.action), c.message) << c.what;
    }
    EXPECT_EQ(orderState(), before);

    // An administrator of both branches may.
    signInSuperAdmin();
    const QString both = organization().createSectionAdminForBranches(
        NewSectionAdmin{{branch, otherBranch}, company, QStringLiteral("Ambas Sedes"),
                        QStringLiteral("9090"), QString(), QString()});
    signInAs(both, QStringLiteral("SECTION_ADMIN"), branch);
    crews().assignPermanentCrewToWorkOrder(crew, southPending);
    EXPECT_EQ(order(QStringLiteral("crew_id"), southPending), crew);
}

TEST_F(CrewOrderTest, LendingACrewAsSupportPutsItsOtherOrdersOnHold)
{
    const QString helped =
        insertWorkOrder(QStringLiteral("OT-T"), QStringLiteral("IN_PROGRESS"), other);
    const QString ownOrder =
        insertWorkOrder(QStringLiteral("OT-P"), QStringLiteral("IN_PROGRESS"), crew);
    const QString assigned =
        insertWorkOrder(QStringLiteral("OT-A"), QStringLiteral("ASSIGNED"), crew);

    const QString support = crews().addPrebuiltSupportCrew(crew, helped);
    EXPECT_EQ(text(QStringLiteral("SELECT name || '|' || leader_user_id || '|' || source_crew_id "
                                  "FROM work_order_support_crews WHERE id = ?"),
                   {support}),
              QStringLiteral("LUIS JEFE|") + leader + QLatin1Char('|') + crew);
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_support_members "
                                  "WHERE support_crew_id = ? AND is_active = 1"),
                   {support}),
              QStringLiteral("3"));
    // Only the crew's other order in execution waits, and its leader hears of it.
    EXPECT_EQ(order(QStringLiteral("status"), ownOrder), QStringLiteral("STANDBY"));
    EXPECT_EQ(order(QStringLiteral("status"), assigned), QStringLiteral("ASSIGNED"));
    EXPECT_EQ(order(QStringLiteral("status"), helped), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(entity_id) FROM system_notifications "
                                  "WHERE user_id = ? AND type = 'WORK_ORDER_STANDBY'"),
                   {leader}),
              ownOrder);

    // Refusals, in the order they are checked.
    const QString primary =
        insertWorkOrder(QStringLiteral("OT-X"), QStringLiteral("ASSIGNED"), other);
    struct Case
    {
        QString crewId, orderId;
        const char *message;
    };
    const QList<Case> cases = {
        {QStringLiteral("x"), helped, "La cuadrilla de apoyo no existe."},
        {crew, QStringLiteral("x"), "La OT ya no existe."},
        {other, primary, "La cuadrilla principal no puede agregarse también como apoyo."},
        {crew, helped, "Esta cuadrilla ya está agregada como apoyo."},
    };
    const QString before = orderState();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] { crews().addPrebuiltSupportCrew(c.crewId, c.orderId); }),
                  QString::fromUtf8(c.message));
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    EXPECT_EQ(ruleFailure([&] { crews().addPrebuiltSupportCrew(other, helped); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL."));
    EXPECT_EQ(orderState(), before);
}

TEST_F(CrewOrderTest, AFailedLendingLeavesTheCrewsOrdersRunning)
{
    const QString helped =
        insertWorkOrder(QStringLiteral("OT-T"), QStringLiteral("IN_PROGRESS"), other);
    const QString ownOrder =
        insertWorkOrder(QStringLiteral("OT-P"), QStringLiteral("IN_PROGRESS"), crew);
    sql().execute(
        QStringLiteral("CREATE TEMP TRIGGER refuse_support BEFORE INSERT ON "
                       "work_order_support_members BEGIN SELECT RAISE(ABORT, 'full'); END"));
    const QString before = orderState();
    EXPECT_ANY_THROW(crews().addPrebuiltSupportCrew(crew, helped));
    EXPECT_EQ(orderState(), before);
    EXPECT_EQ(order(QStringLiteral("status"), ownOrder), QStringLiteral("IN_PROGRESS"));
}

TEST_F(CrewOrderTest, UnassigningSendsAnOrderInProgressBackAndKeepsItsHistory)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-2"), QStringLiteral("PENDING_ASSIGNMENT"));
    crews().assignPermanentCrewToWorkOrder(crew, ot);
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'IN_PROGRESS' WHERE id = ?"), {ot});
    const QString todayProgram = insertProgram(today());
    insertLine(todayProgram, ot, leader, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));

    crews().unassignPermanentCrewFromWorkOrder(crew, ot);
    EXPECT_EQ(order(QStringLiteral("status"), ot), QStringLiteral("PENDING_ASSIGNMENT"));
    EXPECT_EQ(order(QStringLiteral("crew_id"), ot), QStringLiteral("<null>"));
    EXPECT_EQ(order(QStringLiteral("version"), ot), QStringLiteral("3"));
    EXPECT_TRUE(lines(todayProgram, ot).isEmpty());
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_member_history WHERE "
                                  "work_order_id = ? AND crew_name = 'LUIS JEFE'"),
                   {ot}),
              QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("SELECT body FROM system_notifications WHERE user_id = ?"),
                   {leader}),
              QStringLiteral("SE QUITÓ LA ASIGNACIÓN DE LA OT OT-2 A TU CUADRILLA."));
}

TEST_F(CrewOrderTest, TransferKeepsTheStatusAndWritesTheOldCrewToHistory)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-3"), QStringLiteral("PENDING_ASSIGNMENT"),
                                       QString(), QStringLiteral("5544"));
    crews().assignPermanentCrewToWorkOrder(crew, ot);
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'IN_PROGRESS' WHERE id = ?"), {ot});
    const QString tomorrow = insertProgram(dayOffset(1));
    insertLine(tomorrow, ot, leader, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));

    crews().transferWorkOrderAssignment(other, ot);
    EXPECT_EQ(order(QStringLiteral("status"), ot), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(order(QStringLiteral("leader_user_id"), ot), otherLeader);
    EXPECT_TRUE(lines(tomorrow, ot).contains(QStringLiteral("OTRO JEFE@OTRO JEFE")));
    EXPECT_EQ(lines(tomorrow, ot).size(), 2);
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_member_history WHERE "
                                  "work_order_id = ? AND crew_name = 'LUIS JEFE'"),
                   {ot}),
              QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("SELECT body FROM system_notifications WHERE user_id = ?"),
                   {leader}),
              QStringLiteral("LA OT 5544 FUE TRASLADADA DESDE LUIS JEFE HACIA OTRO JEFE."));
    EXPECT_EQ(text(QStringLiteral("SELECT body FROM system_notifications WHERE user_id = ?"),
                   {otherLeader}),
              QStringLiteral("RECIBISTE LA RESPONSABILIDAD DE LA OT 5544 EN OTRO JEFE."));
}

TEST_F(CrewOrderTest, AMemberChangeRewritesOpenOrdersFromTodayOnly)
{
    const QString open = insertWorkOrder(QStringLiteral("OT-O"), QStringLiteral("PENDING_ASSIGNMENT"));
    crews().assignPermanentCrewToWorkOrder(crew, open);
    const QString closed = insertWorkOrder(QStringLiteral("OT-C"), QStringLiteral("CLOSED"), crew);
    const QString yesterday = insertProgram(dayOffset(-1));
    const QString todayProgram = insertProgram(today());
    for (const QString &program : {yesterday, todayProgram}) {
        for (const QString &user : {leader, w1, w2})
            insertLine(program, open, user, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));
    }
    const QString w3 = person(QStringLiteral("Carla Obrera"), workerRole);
    CrewMemberChange replace;
    replace.action = QStringLiteral("REPLACE");
    replace.crewId = crew;
    replace.currentUserId = w2;
    replace.proposedUserId = w3;
    crews().changeCrewMember(replace, true);

    EXPECT_TRUE(lines(todayProgram, open).join(QLatin1Char(',')).contains(QStringLiteral("CARLA")));
    EXPECT_FALSE(lines(todayProgram, open).join(QLatin1Char(',')).contains(QStringLiteral("BETO")));
    EXPECT_TRUE(lines(yesterday, open).join(QLatin1Char(',')).contains(QStringLiteral("BETO")));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE work_order_id = ?"),
                   {closed}),
              QStringLiteral("0"));
    EXPECT_EQ(text(QStringLiteral("SELECT is_active FROM work_order_members WHERE "
                                  "work_order_id = ? AND user_id = ?"),
                   {open, w2}),
              QStringLiteral("0"));
    EXPECT_EQ(order(QStringLiteral("version"), open), QStringLiteral("3"));
}

// The copy of a crew onto all its orders is one statement per table; it must
// leave the store as copying the crew onto each order in turn does: an order
// waiting for a crew, one in progress with a member whose start is blank and
// one already gone, one held by another crew, one with no crew; lines of
// yesterday, today and tomorrow, a support line under the crew's own name,
// absences of members and of others, a programme the orders are not in.
TEST_F(CrewOrderTest, CopyingTheCrewOntoSeveralOrdersEqualsCopyingItOntoEachInTurn)
{
    const QString waiting =
        insertWorkOrder(QStringLiteral("OT-W"), QStringLiteral("PENDING_ASSIGNMENT"), crew);
    const QString running =
        insertWorkOrder(QStringLiteral("OT-R"), QStringLiteral("IN_PROGRESS"), crew);
    const QString lent = insertWorkOrder(QStringLiteral("OT-L"), QStringLiteral("ASSIGNED"), other);
    const QString loose = insertWorkOrder(QStringLiteral("OT-F"), QStringLiteral("ASSIGNED"));
    const auto member = [&](const QString &orderId, const QString &user, int leaderFlag, int active,
                            const QString &assignedAt) {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by, removed_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 'x', ?)"),
                      {LocalDatabase::newId(), orderId, user, leaderFlag, active, assignedAt,
                       active ? QVariant() : QVariant(QStringLiteral("2020-01-02T00:00:00.000Z"))});
    };
    member(running, leader, 1, 1, QStringLiteral("2020-01-01T00:00:00.000Z"));
    member(running, w1, 0, 1, QString(QLatin1String("")));
    member(running, w2, 0, 0, QStringLiteral("2020-01-01T00:00:00.000Z"));
    member(lent, otherLeader, 1, 1, QStringLiteral("2020-01-01T00:00:00.000Z"));
    member(lent, o1, 0, 1, QStringLiteral("2020-01-01T00:00:00.000Z"));
    member(loose, o1, 1, 1, QStringLiteral("2020-01-01T00:00:00.000Z"));

    const QString yesterday = insertProgram(dayOffset(-1));
    const QString todayProgram = insertProgram(today());
    const QString tomorrow = insertProgram(dayOffset(1));
    const QString elsewhere = insertProgram(dayOffset(2));
    insertLine(yesterday, waiting, w2, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));
    insertLine(todayProgram, waiting, w2, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));
    insertLine(todayProgram, waiting, leader, QStringLiteral("SUPPORT"),
               QStringLiteral("LUIS JEFE"));
    insertLine(todayProgram, lent, o1, QStringLiteral("PRIMARY"), QStringLiteral("OTRO JEFE"));
    insertLine(tomorrow, running, w1, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));
    insertLine(tomorrow, lent, otherLeader, QStringLiteral("SUPPORT"), QStringLiteral("OTRO JEFE"));
    insertLine(elsewhere, loose, o1, QStringLiteral("PRIMARY"),
               QStringLiteral("CUADRILLA PRINCIPAL"));
    for (const auto &[program, user] :
         {std::pair{todayProgram, w1}, std::pair{todayProgram, otherLeader},
          std::pair{tomorrow, leader}, std::pair{yesterday, w1}, std::pair{elsewhere, w2}})
        sql().execute(QStringLiteral("INSERT INTO daily_program_absences (id, program_id, user_id, "
                                     "reason, created_at, created_by) VALUES (?, ?, ?, 'PERMISO', "
                                     "'2020-01-01T00:00:00.000Z', 'x')"),
                      {LocalDatabase::newId(), program, user});

    const std::optional<CrewSummary> summary = crews().getCrewById(crew);
    ASSERT_TRUE(summary);
    const QStringList orders{waiting, running, lent, loose};
    const QString started = LocalDatabase::now();
    // The written tables with ids and the times of this copy masked: each
    // order's copy in turn reads its own clock.
    const auto written = [&] {
        QString state;
        for (const char *table :
             {"work_orders", "work_order_members", "work_order_member_history",
              "daily_program_entries", "daily_program_absences", "daily_programs"}) {
            state += QLatin1String(table) + QLatin1Char('\n');
            for (const Row &row :
                 sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
                QStringList values;
                for (int i = 0; i < row.size(); ++i) {
                    const QString value = row.values().at(i).toString();
                    const bool copyTime = value.size() > 20 && value.at(10) == QLatin1Char('T') &&
                                          value.endsWith(QLatin1Char('Z')) && value >= started;
                    values.append(row.columns().at(i) == QLatin1String("id")
                                      ? QStringLiteral("<id>")
                                  : copyTime ? QStringLiteral("<now>")
                                             : value);
                }
                state += values.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        }
        return state;
    };
    sql().exec(QStringLiteral("BEGIN"));
    crews().writeCrewMembersToWorkOrders(orders, *summary);
    const QString together = written();
    sql().exec(QStringLiteral("ROLLBACK"));
    sql().exec(QStringLiteral("BEGIN"));
    for (const QString &orderId : orders)
        crews().writeCrewMembersToWorkOrder(orderId, *summary);
    const QString inTurn = written();
    sql().exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(together, inTurn);

    // And what the copy wrote, in plain terms.
    crews().writeCrewMembersToWorkOrders(orders, *summary);
    for (const QString &orderId : orders) {
        EXPECT_EQ(order(QStringLiteral("crew_id"), orderId), crew);
        EXPECT_EQ(order(QStringLiteral("leader_user_id"), orderId), leader);
        EXPECT_EQ(order(QStringLiteral("version"), orderId), QStringLiteral("2"));
    }
    EXPECT_EQ(order(QStringLiteral("status"), waiting), QStringLiteral("ASSIGNED"));
    EXPECT_EQ(order(QStringLiteral("status"), running), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(crew_name, ',') FROM (SELECT crew_name "
                                  "FROM work_order_member_history WHERE work_order_id IN (?, ?, ?) "
                                  "ORDER BY rowid)"),
                   {running, lent, loose}),
              QStringLiteral("LUIS JEFE,LUIS JEFE,OTRO JEFE,OTRO JEFE,CUADRILLA PRINCIPAL"));
    EXPECT_EQ(lines(yesterday, waiting), QStringList{QStringLiteral("BETO OBRERO@LUIS JEFE")});
    EXPECT_EQ(lines(todayProgram, waiting).size(), 3); // the support line stands for the leader
    EXPECT_EQ(lines(tomorrow, running).size(), 3);
    EXPECT_EQ(lines(todayProgram, lent).size(), 3);
    EXPECT_EQ(lines(tomorrow, lent).size(), 4); // the other crew's support line stays
    EXPECT_EQ(lines(elsewhere, loose).size(), 3);
    EXPECT_EQ(
        text(QStringLiteral("SELECT COUNT(*) FROM daily_program_absences")),
        QStringLiteral("2")); // the members' absences where the orders are, from today on, are gone
    EXPECT_EQ(
        text(QStringLiteral("SELECT updated_at FROM daily_programs WHERE id = ?"), {yesterday}),
        QStringLiteral("2020-01-01T00:00:00.000Z"));
}

} // namespace
