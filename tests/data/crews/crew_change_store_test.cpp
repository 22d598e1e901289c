/*
 * Tests requests to replace a person on a work order, from filing by the crew leader to approval
 * or return by a section administrator. The fixture prepares an order in progress with a leader
 * and one worker, and file() creates a request that the tests then answer. Approval is followed
 * through the order's members, program lines, notices and history, and through the permanent crews
 * of both people. Who is signed in decides the outcome of a call, so the tests switch users
 * between steps, and file() does so by itself.
 */
#include "data/workorders/work_order_fixture.h"

#include "data/crews/crew_change_store.h"
#include "data/crews/crew_store.h"
#include "data/workorders/operation_feed_store.h"

namespace {

// Holds one order with leader as its leader and worker1 as its only other member. The permission
// granted here lets leader file requests; one test deletes it again to see the refusal.
class CrewChangeTest : public WorkOrderTest
{
protected:
    void SetUp() override
    {
        WorkOrderTest::SetUp();
        grant(leader, QStringLiteral("MANTENIMIENTO.CUADRILLAS.REQUEST"));
        order = makeOrder(QStringLiteral("55"));
        setStatus(order, QStringLiteral("IN_PROGRESS"));
        addMember(order, leader, true);
        addMember(order, worker1, false);
    }

    CrewChangeStore changes() { return store().crewChanges(); }

    // Files a request on the order and returns its id. An empty argument stands for the usual
    // pair, worker1 replaced by worker2. The call leaves the leader signed in, so a test must sign
    // in the approver afterwards. The spaces around the reason let a later check show that it is
    // trimmed.
    QString file(const QString &current = QString(), const QString &proposed = QString())
    {
        signInWorker(leader);
        return changes().createValidatedCrewChange(current.isEmpty() ? worker1 : current,
                                                   proposed.isEmpty() ? worker2 : proposed,
                                                   QStringLiteral(" incapacidad "), order);
    }

    void signInApprover()
    {
        signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branchId);
    }

    // Returns the ids in the order the store gives them; the tests compare whole lists and expect
    // the leader first.
    QStringList activeMembers()
    {
        QStringList ids;
        for (const WorkOrderMember &m : orders().getWorkOrderMembers(order))
            ids.append(m.userId);
        return ids;
    }

    QString order;
};

// Goes through the refusals of filing, with one accepted request near the end that the duplicate
// check needs.
TEST_F(CrewChangeTest, FilingRefusals)
{
    const QString leaderOnly =
        QStringLiteral("EL JEFE/LÍDER DE LA CUADRILLA PRINCIPAL DEBE SOLICITAR EL CAMBIO.");
    signInWorker(worker1);
    EXPECT_EQ(ruleFailure([&] {
                  changes().createValidatedCrewChange(worker1, worker2, "x", order);
              }),
              leaderOnly);
    signInWorker(leader);
    // A reason made of spaces counts as missing. It is caught by argumentFailure and not by
    // ruleFailure, so it is reported as a different kind of error.
    EXPECT_EQ(argumentFailure([&] {
                  changes().createValidatedCrewChange(worker1, worker2, "  ", order);
              }),
              QStringLiteral("INDICA EL TRABAJADOR ACTUAL, EL PROPUESTO Y EL MOTIVO."));
    EXPECT_EQ(ruleFailure([&] { file(leader); }),
              QStringLiteral("SELECCIONA UN INTEGRANTE ACTIVO QUE NO SEA EL JEFE."));
    // A support crew is added by the super administrator; file() below signs the leader in again.
    // With worker3 on the order as support, the next two checks show that such a person can
    // neither be replaced nor proposed as a replacement.
    signInSuperAdmin();
    orders().addSupportCrew(order, QStringLiteral("apoyo"), QString(), {worker3});
    EXPECT_EQ(ruleFailure([&] { file(worker3); }),
              QStringLiteral("SELECCIONA UN INTEGRANTE ACTIVO QUE NO SEA EL JEFE."));
    EXPECT_EQ(ruleFailure([&] { file(worker1, worker3); }),
              QStringLiteral("EL REEMPLAZO DEBE SER PERSONAL ACTIVO DE ESTA SECCIONAL QUE NO "
                             "ESTÉ EN LA OT."));
    const QString id = file();
    // The same worker cannot have two open requests.
    EXPECT_EQ(ruleFailure([&] { file(); }),
              QStringLiteral("YA HAY UNA SOLICITUD PENDIENTE PARA ESTE TRABAJADOR."));
    EXPECT_EQ(queueFor(id), QStringList{QStringLiteral("CREW_CHANGE_REQUEST CREATE")});
    // Without the request permission even the leader may not file.
    sql().execute(QStringLiteral("DELETE FROM individual_permissions"));
    // The request for worker1 is still pending, so this call would be refused anyway. The leader
    // text shows that the right to file is checked before the duplicate.
    EXPECT_EQ(ruleFailure([&] { file(); }), leaderOnly);
}

TEST_F(CrewChangeTest, ApprovalSwapsThePersonFromToday)
{
    // worker1 stands in both programs, so the approval can be seen to change today's line and keep
    // yesterday's.
    const QString yesterday = program(dayOffset(-1));
    const QString todays = program(today());
    programEntry(yesterday, order, worker1);
    programEntry(todays, order, worker1);
    const QString id = file();

    // The approver sees it in the feed; the worker does not.
    signInSuperAdmin();
    // Turns worker3 into a section administrator, whose feed is then read by passing the id,
    // whoever is signed in.
    sql().execute(QStringLiteral("UPDATE users SET role = 'SECTION_ADMIN' WHERE id = ?"),
                  {worker3});
    const QList<OperationNotice> feed = store().operationFeed().getOperationNotifications(worker3);
    // ASSERT stops the test here if the feed is empty, since feed[0] below needs an entry.
    ASSERT_EQ(feed.size(), 1);
    EXPECT_EQ(feed[0].title, QStringLiteral("CAMBIO DE PERSONAL · 55"));
    EXPECT_EQ(feed[0].body,
              QStringLiteral("ANA UNO → BETO DOS · incapacidad"));

    signInApprover();
    // The answer consists of spaces only and is stored as NULL, which isNull("response") checks
    // below.
    changes().respondValidatedCrewChange(true, id, QStringLiteral("  "));
    EXPECT_EQ(activeMembers(), (QStringList{leader, worker2}));
    EXPECT_EQ(count(QStringLiteral("work_order_member_history")), 1);
    const Row request = sql().queryOne(QStringLiteral("SELECT * FROM crew_change_requests"));
    EXPECT_EQ(request.text("status"), QStringLiteral("APPROVED"));
    EXPECT_TRUE(request.isNull("response"));
    EXPECT_EQ(orderRow(order).integer("version"), 2);
    // Tells which of the two people a program holds for this swap, without regard to anyone else
    // in it.
    auto programmed = [&](const QString &programId) {
        return sql()
            .scalar(QStringLiteral("SELECT user_id FROM daily_program_entries "
                                   "WHERE program_id = ? AND user_id IN (?, ?)"),
                    {programId, worker1, worker2})
            .toString();
    };
    EXPECT_EQ(programmed(yesterday), worker1);
    EXPECT_EQ(programmed(todays), worker2);
    QStringList titles;
    for (const Row &row : sql().query(
             QStringLiteral("SELECT user_id, title, body FROM system_notifications ORDER BY rowid")))
        titles.append(row.text("title"));
    EXPECT_EQ(titles, (QStringList{"CAMBIO DE CUADRILLA APROBADO", "NUEVA ASIGNACIÓN APROBADA",
                                   "CAMBIO DE CUADRILLA APROBADO"}));
    // An answered request is final: after the approval it cannot be returned either, and it leaves
    // the approver's feed.
    EXPECT_EQ(ruleFailure([&] { changes().respondValidatedCrewChange(false, id, QString()); }),
              QStringLiteral("ESTA SOLICITUD YA FUE ATENDIDA."));
    EXPECT_TRUE(store().operationFeed().getOperationNotifications(worker3).isEmpty());
}

TEST_F(CrewChangeTest, ReturningNotifiesTheRequesterAndChangesNothingElse)
{
    const QString id = file();
    // The order is closed after the request was filed. That blocks an approval, but the request
    // can still be returned, so it does not stay pending for good.
    setStatus(order, QStringLiteral("CLOSED"));
    signInApprover();
    EXPECT_EQ(ruleFailure([&] { changes().respondValidatedCrewChange(true, id, QString()); }),
              QStringLiteral("LA OT ESTÁ CERRADA."));
    changes().respondValidatedCrewChange(false, id, QString());
    EXPECT_EQ(activeMembers(), (QStringList{leader, worker1}));
    const Row notice = sql().queryOne(QStringLiteral("SELECT * FROM system_notifications"));
    EXPECT_EQ(notice.text("user_id"), leader);
    // Without an answer from the approver the notice carries this standard sentence.
    EXPECT_EQ(notice.text("body"), QStringLiteral("LA SOLICITUD FUE DEVUELTA."));
    signInWorker(worker1);
    // The request has been answered by now, yet the refusal is about the role, so the right to
    // approve is checked before the state of the request.
    EXPECT_EQ(ruleFailure([&] { changes().respondValidatedCrewChange(false, id, QString()); }),
              QStringLiteral("LA APROBACIÓN CORRESPONDE AL ADMINISTRADOR O COORDINADOR DE ESTA "
                             "SECCIONAL."));
}

// Approval here also has to move the replacement from a former crew into the crew that holds the
// order, which can fail on the state of either crew.
TEST_F(CrewChangeTest, CrewOfTheOrderAndTheReplacementsFormerCrew)
{
    const QString crew = makeCrew(leader, {worker1});
    // Ties the order to a permanent crew. The other tests of this file leave the order without
    // this link.
    sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ? WHERE id = ?"),
                  {crew, order});
    // An empty expected text means that the approval goes through. That case must stay last: it
    // takes worker1 off the order, and each round files its request for worker1.
    const struct
    {
        const char *name;
        bool leadsOther;
        int otherSize; // people of the replacement's crew, him included
        const char *expected;
        // After the request was filed, an exchange brought him into the
        // order's crew itself (the order's members not yet following it).
        bool joinsOrderCrewMeanwhile = false;
    } cases[] = {
        {"replacement leads another crew", true, 3,
         "NO PUEDES TRASLADAR AL LÍDER DE OTRA CUADRILLA SIN REEMPLAZAR PRIMERO SU LIDERAZGO."},
        {"origin crew of two", false, 2,
         "LA CUADRILLA DE ORIGEN DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR."},
        {"replacement already in the order's crew", false, 3,
         "LA CUADRILLA O EL REEMPLAZO CAMBIÓ. REVISA LA SOLICITUD.", true},
        {"origin crew of three", false, 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signInSuperAdmin();
        // Every round makes new people, with a fresh id cut to ten characters, so that no round
        // meets the crews of an earlier one.
        const QString replacement = makeWorker(branchId, roleId, LocalDatabase::newId().left(10),
                                               QStringLiteral("Reemplazo"));
        QStringList others;
        // The count starts at 1 because the replacement is one of the crew: a size of 3 creates
        // two others.
        for (int i = 1; i < c.otherSize; ++i)
            others.append(makeWorker(branchId, roleId, LocalDatabase::newId().left(10)));
        // If the replacement does not lead, the first of the others does and the replacement joins
        // as a worker. With a size of 2 the replacement is that crew's only worker, so taking him
        // away would leave a leader alone.
        const QString other = c.leadsOther ? makeCrew(replacement, others)
                                           : makeCrew(others.first(),
                                                      QStringList(others.mid(1)) << replacement);
        // The former crew also holds an order of its own.
        QString otherOrder;
        if (!c.leadsOther && QByteArray(c.expected).isEmpty()) {
            otherOrder = makeOrder(QStringLiteral("77"));
            store().crews().assignPermanentCrewToWorkOrder(other, otherOrder);
        }
        const QString id = file(worker1, replacement);
        if (c.joinsOrderCrewMeanwhile) {
            // Ends the open membership before the new one is inserted, so that the replacement
            // belongs to one crew at a time. Writing to the tables directly leaves the order's
            // members as they were.
            sql().execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ? "
                                         "WHERE user_id = ? AND effective_until IS NULL"),
                          {LocalDatabase::now(), replacement});
            sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, "
                                         "role_kind, effective_from, changed_by, created_at) "
                                         "VALUES (?, ?, ?, 'WORKER', ?, 'otro-equipo', ?)"),
                          {LocalDatabase::newId(), crew, replacement, LocalDatabase::now(),
                           LocalDatabase::now()});
        }
        signInApprover();
        // The two row counts are added to the dump so that new or removed member rows are noticed
        // as well.
        const QString before = snapshot() +
                               QString::number(count(QStringLiteral("work_order_members"))) +
                               QString::number(count(QStringLiteral("crew_memberships")));
        const QString message =
            ruleFailure([&] { changes().respondValidatedCrewChange(true, id, QString()); });
        EXPECT_EQ(message, QString::fromUtf8(c.expected));
        if (!message.isEmpty()) {
            EXPECT_EQ(snapshot() + QString::number(count(QStringLiteral("work_order_members"))) +
                          QString::number(count(QStringLiteral("crew_memberships"))),
                      before);
            EXPECT_EQ(activeMembers(), (QStringList{leader, worker1}));
            signInApprover();
            // The refused request is still pending and would block the next round's file() for
            // worker1, so it is returned first.
            changes().respondValidatedCrewChange(false, id, QString());
            continue;
        }
        // The former crew had three people and keeps its leader and one worker.
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM crew_memberships WHERE "
                                              "crew_id = ? AND effective_until IS NULL"),
                               {other})
                      .toInt(),
                  2);
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT role_kind FROM crew_memberships WHERE "
                                              "crew_id = ? AND user_id = ? AND "
                                              "effective_until IS NULL"),
                               {crew, replacement})
                      .toString(),
                  QStringLiteral("WORKER"));
        EXPECT_TRUE(activeMembers().contains(replacement));
        // Both crews' orders carry their new members.
        QStringList otherMembers;
        // Losing the replacement also reaches the former crew's own order, which must now list
        // just the two who stayed.
        for (const WorkOrderMember &m : orders().getWorkOrderMembers(otherOrder))
            otherMembers.append(m.userId);
        EXPECT_EQ(otherMembers.size(), 2);
        EXPECT_FALSE(otherMembers.contains(replacement));
        EXPECT_FALSE(activeMembers().contains(worker1));
    }
}

} // namespace
