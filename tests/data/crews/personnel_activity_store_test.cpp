/*
 * Covers groups that take people out of crew work for a temporary function, and the inspection
 * routes that walkers carry. The fixture seeds one crew and three people outside it; tests build
 * groups through one store, hang routes on them through the other, and mostly read the tables back
 * with plain SQL. The two stores meet in personnel_activity_groups.work_order_id: binding an order
 * sets it, and so does a change in the walker's routes. Refusals are compared by their full text,
 * so a reworded message fails here just as a changed rule does.
 */
#include "data/crews/crew_fixture.h"
#include "data/crews/personnel_activity_store.h"
#include "data/hse/inspection_route_store.h"

namespace {

// The crew is just big enough for one worker to leave: moving w1 keeps the leader and w2, while
// moving w1 and w2 together would leave no worker and is refused.
class PersonnelActivityTest : public CrewTest
{
protected:
    void SetUp() override
    {
        CrewTest::SetUp();
        // LEADER and WORKER are the keys by which insertCrew seats each person below, so the
        // spelling must match in both calls.
        basic = insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, leaderRole},
                                                      {QStringLiteral("WORKER"), 2, workerRole}});
        leader = person(QStringLiteral("Luis Jefe"), leaderRole);
        w1 = person(QStringLiteral("Ana Obrera"), workerRole);
        w2 = person(QStringLiteral("Beto Obrero"), workerRole);
        crew = insertCrew(basic, {{leader, QStringLiteral("LEADER")},
                                  {w1, QStringLiteral("WORKER")},
                                  {w2, QStringLiteral("WORKER")}});
        // These three are left out of the crew, so a group can take them without naming a source
        // crew.
        free1 = person(QStringLiteral("Carla Libre"), workerRole);
        free2 = person(QStringLiteral("Dora Libre"), workerRole);
        free3 = person(QStringLiteral("Eva Libre"), workerRole);
    }

    // Both accessors go through the same store(), so a group created by one is visible to the
    // other at once.
    PersonnelActivityStore activities() { return store().personnelActivities(); }
    InspectionRouteStore routes() { return store().inspectionRoutes(); }

    // Reads the column straight from the table, so the check does not lean on the getters of the
    // store under test.
    QString status(const QString &orderId)
    {
        return text(QStringLiteral("SELECT status FROM work_orders WHERE id = ?"), {orderId});
    }

    QString basic, leader, w1, w2, crew, free1, free2, free3;
};

// All refusals share one snapshot, taken before the first and compared after the last, so a
// partial write by one of them fails the test at the end.
TEST_F(PersonnelActivityTest, GroupsAreCheckedBeforeAnythingIsWritten)
{
    // Makes free3 busy as an inspector for the case below that tries to take the same person
    // again.
    activities().createPersonnelActivityGroup(branch, QStringLiteral("INSPECTOR"), {free3}, {},
                                              QString());
    // The person is created active and then switched off by SQL. Both steps come before the
    // snapshot, or they would count as changes.
    const QString inactive = person(QStringLiteral("Inactivo"), workerRole);
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {inactive});
    struct Case
    {
        QString type;
        QStringList people;
        // Maps a person's id to the crew they are taken from. An entry here is the confirmation
        // that the move out of that crew is intended.
        QHash<QString, QString> sources;
        const char *message;
    };
    // Lists that mix free1 with an unsuitable person show that one bad entry refuses the whole
    // call. The last three rows differ in sources: w1 has no entry and is asked for confirmation,
    // the leader has one and then meets the rule on leaders, and both workers have one but would
    // leave the crew with none.
    const QList<Case> cases = {
        {QStringLiteral("RECORREDOR"), {}, {}, "SELECCIONA AL MENOS UNA PERSONA."},
        {QStringLiteral("RECORREDOR"), {free1, free2}, {},
         "RECORREDOR ADMITE UNA PERSONA POR ASIGNACIÓN."},
        {QStringLiteral("APOYO_CLIENTE"), {free1, inactive}, {},
         "HAY PERSONAL QUE YA NO ESTÁ ACTIVO EN ESTA SECCIONAL."},
        {QStringLiteral("APOYO_CLIENTE"), {free1, free3}, {},
         "UNA PERSONA SELECCIONADA YA ESTÁ ASIGNADA COMO INSPECTOR."},
        {QStringLiteral("INSPECTOR"), {w1}, {},
         "CONFIRMA EL TRASLADO DE ANA OBRERA DESDE SU CUADRILLA ACTUAL."},
        {QStringLiteral("INSPECTOR"), {leader}, {{leader, crew}},
         "REEMPLAZA PRIMERO AL JEFE DE LUIS JEFE ANTES DE TRASLADARLO."},
        {QStringLiteral("APOYO_CLIENTE"), {w1, w2}, {{w1, crew}, {w2, crew}},
         "LUIS JEFE DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR."},
    };
    const QString before = snapshot();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] {
                      activities().createPersonnelActivityGroup(branch, c.type, c.people,
                                                                c.sources, QString());
                  }),
                  QString::fromUtf8(c.message));
    // An unknown type is caught by a different helper than the rules above: it counts as a bad
    // argument, not as a refusal the user can settle by choosing other people.
    EXPECT_EQ(argumentFailure([&] {
                  activities().createPersonnelActivityGroup(branch, QStringLiteral("otro"),
                                                            {free1}, {}, QString());
              }),
              QStringLiteral("TIPO DE ACTIVIDAD DE PERSONAL NO VÁLIDO."));
    EXPECT_EQ(snapshot(), before);
}

// One call has to end the crew membership, tell the leader, take the worker off the crew's order
// and touch the crew row. Each effect is read back on its own, so a failure points at the step
// that was lost.
TEST_F(PersonnelActivityTest, AConfirmedCrewWorkerMovesIntoAFunction)
{
    // The order belongs to the crew before the move, which gives the move member rows to change.
    const QString ot = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("ASSIGNED"), crew);
    // The name arrives with spaces and in lower case; it is stored trimmed and in capitals, accent
    // included, as REVISIÓN.
    const QString group = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("INSPECTOR"), {w1}, {{w1, crew}}, QStringLiteral(" revisión "));
    // The membership row is still there after the move and carries the reason for it.
    EXPECT_EQ(text(QStringLiteral("SELECT change_reason FROM crew_memberships WHERE user_id = ?"),
                   {w1}),
              QStringLiteral("TRASLADO A FUNCIÓN TEMPORAL"));
    EXPECT_EQ(text(QStringLiteral("SELECT body FROM system_notifications WHERE user_id = ?"),
                   {leader}),
              QStringLiteral("SE TRASLADARON 1 INTEGRANTE(S) DE LUIS JEFE A OTRA ACTIVIDAD."));
    // The crew's order now holds the two people left.
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(user_id) FROM work_order_members WHERE "
                                  "work_order_id = ? AND is_active = 1 AND user_id = ?"),
                   {ot, w1}),
              QStringLiteral("<null>"));
    // The query above yields "<null>" because group_concat over no rows is NULL, so w1 has no
    // active row in the order. Here the three crew members less w1 give 2.
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE "
                                  "work_order_id = ? AND is_active = 1"),
                   {ot}),
              QStringLiteral("2"));
    // The new stamp comes from the clock and cannot be predicted, so the check is only that the
    // old value is gone.
    EXPECT_NE(text(QStringLiteral("SELECT updated_at FROM crews WHERE id = ?"), {crew}),
              QStringLiteral("2020-01-01T00:00:00.000Z"));
    const QList<Row> groups = activities().getPersonnelActivityGroups(branch, QStringLiteral("INSPECTOR"));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().text(QStringLiteral("name")), QStringLiteral("REVISIÓN"));
    EXPECT_EQ(groups.first().integer(QStringLiteral("member_count")), 1);
    EXPECT_EQ(auditFor(group).first().text(QStringLiteral("description")),
              QStringLiteral("Creó INSPECTOR con 1 persona(s)."));

    // With an empty name the group takes the label of its type. This type also accepts three
    // people at once, where RECORREDOR refuses two.
    const QString support = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("APOYO_CLIENTE"), {free1, free2, free3}, {}, QString());
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM personnel_activity_groups WHERE id = ?"),
                   {support}),
              QStringLiteral("APOYO A CLIENTE"));
    // The lower-case search text finds the name whatever its case. She has left the crew, so label
    // says LIBRE even though active_activity_type says INSPECTOR; a caller has to look at both to
    // know whether she is taken.
    const QList<Row> candidates = activities().searchPersonnelActivityCandidates(branch, QStringLiteral("ana"));
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.first().text(QStringLiteral("active_activity_type")),
              QStringLiteral("INSPECTOR"));
    EXPECT_EQ(candidates.first().text(QStringLiteral("label")), QStringLiteral("LIBRE"));
}

TEST_F(PersonnelActivityTest, MembersComeAndGoButAGroupKeepsOne)
{
    const QString group = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("APOYO_CLIENTE"), {free1}, {}, QString());
    const QString inspector = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("INSPECTOR"), {free3}, {}, QString());
    // free1 is the sole member, so the removal would empty the group. Ending a group is a separate
    // operation.
    EXPECT_EQ(ruleFailure([&] { activities().removePersonnelActivityMember(group, free1); }),
              QStringLiteral("EL GRUPO DEBE CONSERVAR AL MENOS UNA PERSONA. PARA TERMINARLO, USA "
                             "FINALIZAR ACTIVIDAD."));
    // free2 is not busy anywhere, so the refusal can only come from the type of the group.
    EXPECT_EQ(ruleFailure([&] { activities().addPersonnelActivityMember(inspector, free2); }),
              QStringLiteral("SOLO APOYO A CLIENTE ADMITE VARIAS PERSONAS EN EL MISMO GRUPO."));
    // Here the type would allow another member, and it is the person who is already taken.
    EXPECT_EQ(ruleFailure([&] { activities().addPersonnelActivityMember(group, free3); }),
              QStringLiteral("UNA PERSONA SELECCIONADA YA ESTÁ ASIGNADA COMO INSPECTOR."));
    activities().addPersonnelActivityMember(group, free2);
    // A crew worker needs the source crew here too, given as a single id instead of a map. With
    // free1 and free2 that makes three members.
    activities().addPersonnelActivityMember(group, w1, crew);
    EXPECT_EQ(activities().getPersonnelActivityMembers(group).size(), 3);
    const QString before = snapshot();
    // Removing someone who is not in the group is refused and writes nothing; it is not treated as
    // already done.
    EXPECT_EQ(ruleFailure([&] { activities().removePersonnelActivityMember(group, free3); }),
              QStringLiteral("LA PERSONA YA NO PERTENECE A ESTE GRUPO."));
    EXPECT_EQ(snapshot(), before);
    activities().removePersonnelActivityMember(group, free2);
    EXPECT_EQ(activities().getPersonnelActivityMembers(group).size(), 2);
    // A change of members is queued for sync as an update under the group's own id.
    EXPECT_EQ(queueFor(group).last(), QStringLiteral("PERSONNEL_ACTIVITY_GROUP UPDATE"));
}

// An order goes from PENDING_ASSIGNMENT to ASSIGNED when a group takes it and back when the group
// lets it go. A group holds one order at a time.
TEST_F(PersonnelActivityTest, WorkOrdersAreBoundAndReleased)
{
    const QString ot1 = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("PENDING_ASSIGNMENT"));
    const QString ot2 = insertWorkOrder(QStringLiteral("OT-2"), QStringLiteral("PENDING_ASSIGNMENT"));
    const QString led = insertWorkOrder(QStringLiteral("OT-L"), QStringLiteral("PENDING_ASSIGNMENT"));
    // The status stays PENDING_ASSIGNMENT, so the leader alone makes this order unavailable.
    sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ? WHERE id = ?"),
                  {leader, led});
    // This order has no crew, leader or group, which leaves its status as the one reason to refuse
    // it.
    const QString running = insertWorkOrder(QStringLiteral("OT-R"), QStringLiteral("IN_PROGRESS"));
    const QString withCrew = insertWorkOrder(QStringLiteral("OT-C"), QStringLiteral("ASSIGNED"), crew);
    // The last argument binds the order in the same call that creates the group.
    const QString group = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("APOYO_CLIENTE"), {free1}, {}, QString(), ot1);
    EXPECT_EQ(status(ot1), QStringLiteral("ASSIGNED"));
    // This group holds no order, so the refusals below are due to the orders and not to the group.
    const QString other = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("INSPECTOR"), {free2}, {}, QString());
    struct Case
    {
        QString order;
        const char *message;
    };
    const QList<Case> cases = {{QStringLiteral("x"), "LA OT YA NO EXISTE EN ESTA SECCIONAL."},
                               {withCrew, "LA OT YA ESTÁ ASIGNADA A UNA CUADRILLA."},
                               {led, "LA OT YA TIENE UN RESPONSABLE ASIGNADO."},
                               {ot1, "LA OT YA ESTÁ ASIGNADA A OTRA ACTIVIDAD DE PERSONAL."},
                               {running, "LA OT NO ESTÁ DISPONIBLE PARA UNA NUEVA ASIGNACIÓN."}};
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] { activities().assignPersonnelActivityWorkOrder(other, c.order); }),
                  QString::fromUtf8(c.message));
    // The group's own order, ot1, is offered although it is already ASSIGNED; the orders held by a
    // crew, by a leader or in progress are left out. The comparison fixes the sequence as well as
    // the content.
    QStringList available;
    for (const WorkOrder &w : activities().getPersonnelActivityAvailableWorkOrders(branch, group))
        available.append(w.internalCode);
    EXPECT_EQ(available, (QStringList{QStringLiteral("OT-2"), QStringLiteral("OT-1")}));

    // Taking ot2 releases ot1 in the same call, with no clear needed in between.
    activities().assignPersonnelActivityWorkOrder(group, ot2);
    EXPECT_EQ(status(ot2), QStringLiteral("ASSIGNED"));
    EXPECT_EQ(status(ot1), QStringLiteral("PENDING_ASSIGNMENT"));
    activities().clearPersonnelActivityWorkOrder(group);
    EXPECT_EQ(status(ot2), QStringLiteral("PENDING_ASSIGNMENT"));
    // The store wrote ot2 twice, on assigning and on clearing. Starting from 1, one step for each
    // write gives 3.
    EXPECT_EQ(text(QStringLiteral("SELECT version FROM work_orders WHERE id = ?"), {ot2}),
              QStringLiteral("3"));
}

// Follows the group's order reference as routes are added, removed and archived: ot1, then ot2,
// then null. The walker is then ended while a route is still assigned.
TEST_F(PersonnelActivityTest, EndingAWalkerClosesRoutesAndFreesTheOrder)
{
    const QString ot1 = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("PENDING_ASSIGNMENT"));
    // A closed order can still carry a route, and the group's reference can still move to it.
    const QString ot2 = insertWorkOrder(QStringLiteral("OT-2"), QStringLiteral("CLOSED"));
    const QString walker = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("RECORREDOR"), {free1}, {}, QString(), ot1);
    const QString routeA = routes().createInspectionRoute(branch, ot1, QStringLiteral(" gasoducto norte "),
                                                          QStringLiteral("WEEKLY"));
    const QString routeB = routes().createInspectionRoute(branch, ot2, QStringLiteral("sur"),
                                                          QStringLiteral("DAILY"));
    routes().assignInspectionRoute(walker, routeA);
    routes().assignInspectionRoute(walker, routeB);
    // Queries again on each call, so the same lambda shows the reference after each step.
    const auto reference = [&] {
        return text(QStringLiteral("SELECT work_order_id FROM personnel_activity_groups WHERE id = ?"),
                    {walker});
    };
    EXPECT_EQ(reference(), ot1);
    // Removal works on the id of the assignment, not of the route. The first in the list is the
    // one for routeA, which was assigned first.
    const QString firstAssignment = routes().getInspectionRoutesForGroup(walker).first().text(
        QStringLiteral("assignment_id"));
    routes().removeInspectionRouteAssignment(firstAssignment);
    // With routeA gone, routeB is the first one left and the group follows its order.
    EXPECT_EQ(reference(), ot2);
    // No removal is called for routeB: archiving the route ends its assignment too, and with no
    // route left the reference becomes null.
    routes().archiveInspectionRoute(routeB);
    EXPECT_EQ(reference(), QStringLiteral("<null>"));
    routes().archiveInspectionRoute(routeB); // already archived: nothing happens

    // An assignment that was removed does not block the same pair from being assigned again. It
    // also leaves one open for the archiving below to close.
    routes().assignInspectionRoute(walker, routeA);
    activities().archivePersonnelActivityGroup(walker);
    // Counts the whole table, which is enough because this walker is the only one with routes in
    // the test.
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM inspection_route_assignments WHERE "
                                  "removed_at IS NULL")),
              QStringLiteral("0"));
    EXPECT_EQ(status(ot1), QStringLiteral("PENDING_ASSIGNMENT"));
    EXPECT_EQ(text(QStringLiteral("SELECT status FROM personnel_activity_groups WHERE id = ?"),
                   {walker}),
              QStringLiteral("ARCHIVED"));
    // Ending a group a second time must pass without an exception.
    activities().archivePersonnelActivityGroup(walker);
}

TEST_F(PersonnelActivityTest, RoutesCheckTheirInputsAndWalkers)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("CLOSED"));
    // Frequency codes are case-sensitive: "weekly" is a bad argument where "WEEKLY" is accepted.
    EXPECT_EQ(argumentFailure([&] {
                  routes().createInspectionRoute(branch, ot, QStringLiteral("x"),
                                                 QStringLiteral("weekly"));
              }),
              QStringLiteral("FRECUENCIA DE RECORRIDO NO VÁLIDA."));
    // Two spaces trim to nothing, so the name counts as missing.
    EXPECT_EQ(ruleFailure([&] {
                  routes().createInspectionRoute(branch, ot, QStringLiteral("  "),
                                                 QStringLiteral("WEEKLY"));
              }),
              QStringLiteral("INDICA EL GASODUCTO DEL RECORRIDO."));
    // The order exists, but in another branch than the one asking, and is treated as not
    // available.
    EXPECT_EQ(ruleFailure([&] {
                  routes().createInspectionRoute(otherBranch, ot, QStringLiteral("x"),
                                                 QStringLiteral("WEEKLY"));
              }),
              QStringLiteral("LA OT SELECCIONADA YA NO ESTÁ DISPONIBLE EN ESTA SECCIONAL."));
    // The audit line below shows both conversions: the name trimmed and in capitals, and BIWEEKLY
    // turned into its label QUINCENAL.
    const QString route = routes().createInspectionRoute(branch, ot, QStringLiteral(" línea uno "),
                                                         QStringLiteral("BIWEEKLY"));
    EXPECT_EQ(auditFor(route).first().text(QStringLiteral("description")),
              QStringLiteral("Creó recorrido LÍNEA UNO · QUINCENAL."));
    const QString inspector = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("INSPECTOR"), {free1}, {}, QString());
    const QString walker1 = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("RECORREDOR"), {free2}, {}, QString());
    const QString walker2 = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("RECORREDOR"), {free3}, {}, QString());
    // The inspector group was created just above and is active, so it is its type that keeps it
    // from taking a route.
    EXPECT_EQ(ruleFailure([&] { routes().assignInspectionRoute(inspector, route); }),
              QStringLiteral("EL RECORREDOR YA NO ESTÁ ACTIVO."));
    // Two walkers may share a route; what is refused is the same route twice for the same walker.
    // The count below is therefore 2.
    routes().assignInspectionRoute(walker1, route);
    routes().assignInspectionRoute(walker2, route);
    EXPECT_EQ(ruleFailure([&] { routes().assignInspectionRoute(walker1, route); }),
              QStringLiteral("ESTE RECORRIDO YA ESTÁ ASIGNADO A LA PERSONA."));
    EXPECT_EQ(routes().getInspectionRoutes(branch).first().integer(QStringLiteral("assigned_count")),
              2);
    // Marking the order as deleted hides the route from both lists, while the route and its
    // assignments are left as they were. A non-null value is enough, so it need not be a date.
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = 'x' WHERE id = ?"), {ot});
    EXPECT_TRUE(routes().getInspectionRoutes(branch).isEmpty());
    EXPECT_TRUE(routes().getInspectionRoutesForGroup(walker1).isEmpty());
    // A code with no label comes back unchanged, whereas creating a route with an unknown code is
    // refused.
    EXPECT_EQ(InspectionRouteStore::inspectionRouteFrequencyLabel(QStringLiteral("OTRA")),
              QStringLiteral("OTRA"));
}

// The group's work order is that of the first route in its list, so the order in which routes are
// held matters beyond display.
TEST_F(PersonnelActivityTest, ReplacingARouteMovesTheWalkerToItsEnd)
{
    // Each route gets its own order, so the group's reference tells which route comes first.
    const QString ot1 = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("ASSIGNED"));
    const QString ot2 = insertWorkOrder(QStringLiteral("OT-2"), QStringLiteral("ASSIGNED"));
    const QString ot3 = insertWorkOrder(QStringLiteral("OT-3"), QStringLiteral("ASSIGNED"));
    const QString a = routes().createInspectionRoute(branch, ot1, QStringLiteral("a"),
                                                     QStringLiteral("DAILY"));
    const QString b = routes().createInspectionRoute(branch, ot2, QStringLiteral("b"),
                                                     QStringLiteral("DAILY"));
    const QString c = routes().createInspectionRoute(branch, ot3, QStringLiteral("c"),
                                                     QStringLiteral("DAILY"));
    const QString walker = activities().createPersonnelActivityGroup(
        branch, QStringLiteral("RECORREDOR"), {free1}, {}, QString());
    routes().assignInspectionRoute(walker, a);
    routes().assignInspectionRoute(walker, b);
    const QString assignmentA =
        routes().getInspectionRoutesForGroup(walker).first().text(QStringLiteral("assignment_id"));
    // Replacing a route with itself must do nothing, and an unchanged queue length shows that no
    // write was sent to sync.
    const qint64 before = count(QStringLiteral("sync_queue"));
    routes().replaceInspectionRouteAssignment(assignmentA, a);
    EXPECT_EQ(count(QStringLiteral("sync_queue")), before);
    EXPECT_EQ(ruleFailure([&] { routes().replaceInspectionRouteAssignment(assignmentA, b); }),
              QStringLiteral("ESE RECORRIDO YA ESTÁ ASIGNADO A LA PERSONA."));
    // The new route does not take the place of the old one: the list goes from a, b to b, c. That
    // puts b first and moves the group to ot2.
    routes().replaceInspectionRouteAssignment(assignmentA, c);
    const QList<Row> held = routes().getInspectionRoutesForGroup(walker);
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held.at(0).text(QStringLiteral("id")), b);
    EXPECT_EQ(held.at(1).text(QStringLiteral("id")), c);
    EXPECT_EQ(text(QStringLiteral("SELECT work_order_id FROM personnel_activity_groups WHERE id = ?"),
                   {walker}),
              ot2);
    // Moving the first route to another order takes the group along, from ot2 to ot3, without
    // touching the assignment.
    routes().updateInspectionRoute(b, ot3, QStringLiteral("b"), QStringLiteral("MONTHLY"));
    EXPECT_EQ(text(QStringLiteral("SELECT work_order_id FROM personnel_activity_groups WHERE id = ?"),
                   {walker}),
              ot3);
    // The replacement ended assignmentA, so its id cannot be used again. The walker also holds b,
    // but the ended assignment is what gets reported.
    EXPECT_EQ(ruleFailure([&] { routes().replaceInspectionRouteAssignment(assignmentA, b); }),
              QStringLiteral("LA ASIGNACIÓN DE RECORRIDO YA NO ESTÁ ACTIVA."));
}

// The function comes from the daily programme and not from the group. The group alone gives no
// result, even with an order bound to it.
TEST_F(PersonnelActivityTest, TheCurrentFunctionIsTheFirstPublishedDayFromToday)
{
    const QString ot = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("PENDING_ASSIGNMENT"),
                                       QString(), QStringLiteral("778"));
    activities().createPersonnelActivityGroup(branch, QStringLiteral("INSPECTOR"), {free1}, {},
                                              QString(), ot);
    EXPECT_FALSE(activities().getCurrentPersonnelFunctionForUser(free1));
    // Tomorrow is inserted before today on purpose: the later insert of an earlier day must win,
    // so the choice goes by date and not by insertion.
    const QString tomorrow = insertProgram(dayOffset(1));
    insertLine(tomorrow, ot, free1, QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"));
    std::optional<Row> function = activities().getCurrentPersonnelFunctionForUser(free1);
    ASSERT_TRUE(function);
    EXPECT_EQ(function->text(QStringLiteral("program_date")), dayOffset(1));
    EXPECT_EQ(function->text(QStringLiteral("work_order_number")), QStringLiteral("778"));
    const QString todayProgram = insertProgram(today());
    insertLine(todayProgram, ot, free1, QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"));
    function = activities().getCurrentPersonnelFunctionForUser(free1);
    EXPECT_EQ(function->text(QStringLiteral("program_date")), today());

    struct Label
    {
        const char *type;
        const char *label;
        const char *section;
    };
    // The last row is a type with no label of its own: its underscore becomes a space and its
    // section falls back to ACTIVIDAD, as it does for a null type below.
    for (const Label &l : {Label{"RECORREDOR", "RECORREDOR", "RECORRIDO"},
                           Label{"INSPECTOR", "INSPECTOR", "INSPECCIÓN"},
                           Label{"APOYO_CLIENTE", "APOYO A CLIENTE", "APOYO"},
                           Label{"OTRA_COSA", "OTRA COSA", "ACTIVIDAD"}}) {
        const QString type = QString::fromUtf8(l.type);
        EXPECT_EQ(PersonnelActivityStore::personnelActivityLabel(type), QString::fromUtf8(l.label));
        EXPECT_EQ(PersonnelActivityStore::personnelActivitySectionLabel(type),
                  QString::fromUtf8(l.section));
    }
    EXPECT_EQ(PersonnelActivityStore::personnelActivitySectionLabel(QString()),
              QStringLiteral("ACTIVIDAD"));
}

} // namespace
