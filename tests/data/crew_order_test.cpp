/*
 * Tests what happens to work orders when a permanent crew is assigned to them, removed, exchanged
 * for another crew, lent as support or given a new member. The fixture builds two crews, each test
 * inserts orders and daily programs straight into the database, calls the crew store and then
 * reads the tables back through small SQL helpers. The refusal and failure tests compare a text
 * dump of the tables from before and after the calls, so a partial write shows up as a difference.
 * The version numbers checked depend on how many store calls came before them in the same test.
 */
#include "data/crew_fixture.h"

namespace {

// Gives each test two crews of the same type: crew has a leader and two workers, other has a
// leader and one worker. The sizes differ on purpose for the counts below, where three rows point
// to the first crew and two to the second.
class CrewOrderTest : public CrewTest
{
protected:
    void SetUp() override
    {
        // The base class prepares what the inserts below work with, so it has to run first.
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

    // Reads one column of an order as text, so a number is compared as a string such as "2" and an
    // SQL NULL as "<null>". The column name is pasted into the statement because SQL cannot bind a
    // name as a parameter; the id is bound.
    QString order(const QString &column, const QString &id)
    {
        return text(QStringLiteral("SELECT %1 FROM work_orders WHERE id = ?").arg(column), {id});
    }

    // Lists an order's lines in one program as full name, @ and crew name, for example OTRO
    // JEFE@OTRO JEFE. With no rows group_concat yields NULL, which becomes an empty string, and
    // SkipEmptyParts turns that into an empty list instead of a list with one empty entry. The
    // names used here must not contain a comma, since the text is split at commas.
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
        // Reading in rowid order keeps the dump stable, so two dumps of unchanged tables are equal
        // as strings.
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

// The order already has a line in a past and in a coming program, which separates what the
// assignment rewrites from what it leaves alone.
TEST_F(CrewOrderTest, AssigningCopiesTheCrewOntoAPendingOrder)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("PENDING_ASSIGNMENT"));
    const QString yesterday = insertProgram(dayOffset(-1));
    const QString tomorrow = insertProgram(dayOffset(1), QStringLiteral("DRAFT"));
    insertLine(yesterday, ot, o1);
    insertLine(tomorrow, ot, o1, QStringLiteral("SUPPORT"), QStringLiteral("APOYO"));
    // w1 is marked absent in tomorrow's program. The assignment gives w1 a line in that same
    // program, so the absence has to disappear, which the count of zero below checks.
    sql().execute(QStringLiteral("INSERT INTO daily_program_absences (id, program_id, user_id, "
                                 "reason, created_at, created_by) VALUES ('a', ?, ?, 'X', 'x', "
                                 "'x')"),
                  {tomorrow, w1});
    EXPECT_EQ(crews().getUnassignedWorkOrders(branch).size(), 1);

    crews().assignPermanentCrewToWorkOrder(crew, ot);
    EXPECT_EQ(order(QStringLiteral("status"), ot), QStringLiteral("ASSIGNED"));
    EXPECT_EQ(order(QStringLiteral("crew_id"), ot), crew);
    EXPECT_EQ(order(QStringLiteral("leader_user_id"), ot), leader);
    // The assignment counts as one version step, although it writes the order, its members and its
    // program lines. Later tests reach 3 with a second store call.
    EXPECT_EQ(order(QStringLiteral("version"), ot), QStringLiteral("2"));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE "
                                  "work_order_id = ? AND is_active = 1"),
                   {ot}),
              QStringLiteral("3"));
    EXPECT_EQ(lines(tomorrow, ot).size(), 4); // three PRIMARY lines beside the support line
    // Only the line of o1 inserted above remains here, because a program of a past day is not
    // rewritten.
    EXPECT_EQ(lines(yesterday, ot).size(), 1);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences")), 0);
    // The crew appears under its leader's name in capitals, both in this text and in the crew_name
    // of program lines and history rows.
    EXPECT_EQ(auditFor(ot).last().text(QStringLiteral("description")),
              QStringLiteral("Asignó la cuadrilla permanente LUIS JEFE."));
    EXPECT_TRUE(crews().getUnassignedWorkOrders(branch).isEmpty());
    EXPECT_EQ(crews().getCrewById(crew)->activeWorkOrderId, ot);
}

TEST_F(CrewOrderTest, AssignmentsAreRefusedWithTheirMessages)
{
    // Each order is built to reach one particular check. held belongs to the other crew. assigned
    // has the status but no crew, so it passes the check for an existing crew and is stopped by
    // its status. closed belongs to crew, so it passes the ownership check and is stopped for
    // being closed.
    const QString held = insertWorkOrder(QStringLiteral("OT-H"), QStringLiteral("ASSIGNED"), other);
    const QString assigned = insertWorkOrder(QStringLiteral("OT-A"), QStringLiteral("ASSIGNED"));
    const QString closed = insertWorkOrder(QStringLiteral("OT-C"), QStringLiteral("CLOSED"), crew);
    struct Case
    {
        std::function<void()> action;
        const char *message;
    };
    // The first case pairs an unknown crew with an order that would be refused for its status as
    // well, so the expected text also shows that the crew is looked up before the order's status
    // is judged.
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
    // One dump covers the whole list: if a single refused call had written something before
    // failing, the comparison at the end of the test would differ.
    const QString before = snapshot();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure(c.action), QString::fromUtf8(c.message));
    // The change of user comes last because the cases above need somebody who may manage this
    // branch. The transfer tried here fits none of the refusals above, so what stops it is the
    // branch of the signed-in user.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    EXPECT_EQ(ruleFailure([&] { crews().transferWorkOrderAssignment(crew, held); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL."));
    EXPECT_EQ(snapshot(), before);
}

// Crew is lent to an order of the other crew while it has two orders of its own, one in progress
// and one only assigned, so the test can tell which of them is paused.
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
    // The leader is copied along with the two workers, which makes three.
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_support_members "
                                  "WHERE support_crew_id = ? AND is_active = 1"),
                   {support}),
              QStringLiteral("3"));
    // Only the crew's other order in execution waits, and its leader hears of it.
    EXPECT_EQ(order(QStringLiteral("status"), ownOrder), QStringLiteral("STANDBY"));
    EXPECT_EQ(order(QStringLiteral("status"), assigned), QStringLiteral("ASSIGNED"));
    EXPECT_EQ(order(QStringLiteral("status"), helped), QStringLiteral("IN_PROGRESS"));
    // group_concat makes this a check on the number of notices too: a second standby notice for
    // the leader would give two ids joined by a comma, which no longer equals ownOrder.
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
    // The wider dump is needed here, since a lending writes to the support and notification tables
    // as well.
    const QString before = orderState();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] { crews().addPrebuiltSupportCrew(c.crewId, c.orderId); }),
                  QString::fromUtf8(c.message));
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    // This call would also break the rule on the main crew, as helped belongs to other. Getting
    // the permission text instead shows that the permission is checked earlier.
    EXPECT_EQ(ruleFailure([&] { crews().addPrebuiltSupportCrew(other, helped); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL."));
    EXPECT_EQ(orderState(), before);
}

// Forces a database error in the middle of a lending and checks that the earlier steps do not
// survive it.
TEST_F(CrewOrderTest, AFailedLendingLeavesTheCrewsOrdersRunning)
{
    const QString helped =
        insertWorkOrder(QStringLiteral("OT-T"), QStringLiteral("IN_PROGRESS"), other);
    const QString ownOrder =
        insertWorkOrder(QStringLiteral("OT-P"), QStringLiteral("IN_PROGRESS"), crew);
    // The trigger makes the insert of the support members fail. RAISE(ABORT) undoes just the
    // failing statement, so the equal dumps below depend on the store not leaving behind any other
    // write of the same lending, such as the support crew's row or the STANDBY status.
    sql().execute(
        QStringLiteral("CREATE TEMP TRIGGER refuse_support BEFORE INSERT ON "
                       "work_order_support_members BEGIN SELECT RAISE(ABORT, 'full'); END"));
    const QString before = orderState();
    EXPECT_ANY_THROW(crews().addPrebuiltSupportCrew(crew, helped));
    EXPECT_EQ(orderState(), before);
    EXPECT_EQ(order(QStringLiteral("status"), ownOrder), QStringLiteral("IN_PROGRESS"));
}

// Follows an order from assignment through work in progress to removal of the crew, which clears
// the order but leaves a record of who was on it.
TEST_F(CrewOrderTest, UnassigningSendsAnOrderInProgressBackAndKeepsItsHistory)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-2"), QStringLiteral("PENDING_ASSIGNMENT"));
    crews().assignPermanentCrewToWorkOrder(crew, ot);
    // The status is set directly in the table, which leaves the version alone. The 3 expected
    // below therefore comes from the two store calls: 2 after assigning, 3 after unassigning.
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'IN_PROGRESS' WHERE id = ?"), {ot});
    // This program is created after the assignment, so the order has no line in it until one is
    // inserted by hand.
    const QString todayProgram = insertProgram(today());
    insertLine(todayProgram, ot, leader, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));

    crews().unassignPermanentCrewFromWorkOrder(crew, ot);
    EXPECT_EQ(order(QStringLiteral("status"), ot), QStringLiteral("PENDING_ASSIGNMENT"));
    EXPECT_EQ(order(QStringLiteral("crew_id"), ot), QStringLiteral("<null>"));
    EXPECT_EQ(order(QStringLiteral("version"), ot), QStringLiteral("3"));
    EXPECT_TRUE(lines(todayProgram, ot).isEmpty());
    // One history row for each person of the crew: leader, w1 and w2.
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_member_history WHERE "
                                  "work_order_id = ? AND crew_name = 'LUIS JEFE'"),
                   {ot}),
              QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("SELECT body FROM system_notifications WHERE user_id = ?"),
                   {leader}),
              QStringLiteral("SE QUITÓ LA ASIGNACIÓN DE LA OT OT-2 A TU CUADRILLA."));
}

// Unlike a removal, a transfer leaves an order in progress as it is and only exchanges the people
// responsible for it.
TEST_F(CrewOrderTest, TransferKeepsTheStatusAndWritesTheOldCrewToHistory)
{
    // The notices below name the order by the 5544 given here, whereas the order of the previous
    // test, created without that value, is named OT-2.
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
    // The two lines are those of otherLeader and o1. A third would mean that the old leader's line
    // had been left in the program.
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

// Replaces w2 by w3 in the crew and checks how far the change reaches: the open order and today's
// program follow it, the closed order and yesterday's program do not.
TEST_F(CrewOrderTest, AMemberChangeRewritesOpenOrdersFromTodayOnly)
{
    const QString open = insertWorkOrder(QStringLiteral("OT-O"), QStringLiteral("PENDING_ASSIGNMENT"));
    crews().assignPermanentCrewToWorkOrder(crew, open);
    // Inserted with its crew but without member rows, so the count of zero below shows that the
    // change did not copy the crew onto it.
    const QString closed = insertWorkOrder(QStringLiteral("OT-C"), QStringLiteral("CLOSED"), crew);
    const QString yesterday = insertProgram(dayOffset(-1));
    const QString todayProgram = insertProgram(today());
    // Both programs start with the same three lines, so any difference between them afterwards
    // comes from the member change.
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

    // The list is joined first because contains() on a string list matches whole entries, such as
    // a full name with its crew, while a first name needs a substring search.
    EXPECT_TRUE(lines(todayProgram, open).join(QLatin1Char(',')).contains(QStringLiteral("CARLA")));
    EXPECT_FALSE(lines(todayProgram, open).join(QLatin1Char(',')).contains(QStringLiteral("BETO")));
    EXPECT_TRUE(lines(yesterday, open).join(QLatin1Char(',')).contains(QStringLiteral("BETO")));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE work_order_id = ?"),
                   {closed}),
              QStringLiteral("0"));
    // The replaced member's row stays on the order and is only switched to inactive.
    EXPECT_EQ(text(QStringLiteral("SELECT is_active FROM work_order_members WHERE "
                                  "work_order_id = ? AND user_id = ?"),
                   {open, w2}),
              QStringLiteral("0"));
    EXPECT_EQ(order(QStringLiteral("version"), open), QStringLiteral("3"));
}

} // namespace
