#include "data/crews/crew_fixture.h"

namespace {

using Slots = QList<CrewTypeSlotDraft>;

CrewTypeSlotDraft slotDraft(const QString &kind, qint64 quantity, const QString &role = QString())
{
    return CrewTypeSlotDraft{kind, quantity, role};
}

CrewMemberDraft entry(const QString &user, const QString &kind, const QString &role = QString())
{
    return CrewMemberDraft{user, kind, role};
}

class CrewStoreTest : public CrewTest
{
protected:
    void SetUp() override
    {
        CrewTest::SetUp();
        basic = crews().createCrewType(branch, false, QStringLiteral("básica"),
                                       {slotDraft(QStringLiteral("LEADER"), 1, leaderRole),
                                        slotDraft(QStringLiteral("WORKER"), 2, workerRole)});
        leader = person(QStringLiteral("Luis Jefe"), leaderRole);
        w1 = person(QStringLiteral("Ana Obrera"), workerRole);
        w2 = person(QStringLiteral("Beto Obrero"), workerRole);
    }

    QString makeBasicCrew()
    {
        return crews().createCrew(branch, {}, basic,
                                  {entry(leader, QStringLiteral("LEADER"), leaderRole),
                                   entry(w1, QStringLiteral("WORKER"), workerRole),
                                   entry(w2, QStringLiteral("WORKER"), workerRole)});
    }

    QStringList notices(const QString &userId)
    {
        QStringList result;
        for (const Row &row : sql().query(QStringLiteral("SELECT type, title, body FROM "
                                                         "system_notifications WHERE user_id = ? "
                                                         "ORDER BY rowid"),
                                          {userId}))
            result.append(row.text(QStringLiteral("title")) + QStringLiteral(" | ") +
                          row.text(QStringLiteral("body")));
        return result;
    }

    QStringList memberNames(const QString &crewId)
    {
        QStringList names;
        const std::optional<CrewSummary> summary = crews().getCrewById(crewId);
        for (const CrewMember &m : summary->members)
            names.append(m.fullName + QLatin1Char('/') + m.roleKind);
        return names;
    }

    QString crewSnapshot()
    {
        return tablesSnapshot(
            {QStringLiteral("crew_types"), QStringLiteral("crew_type_slots"),
             QStringLiteral("crews"), QStringLiteral("crew_memberships"),
             QStringLiteral("scheduled_crew_changes"), QStringLiteral("system_notifications"),
             QStringLiteral("work_orders"), QStringLiteral("work_order_members"),
             QStringLiteral("work_order_member_history"), QStringLiteral("daily_program_entries"),
             QStringLiteral("audit_logs"), QStringLiteral("sync_queue")});
    }

    QString basic, leader, w1, w2;
};

// --- Crew types -----------------------------------------------------------------------

TEST_F(CrewStoreTest, TypeChecksGiveTheirMessagesOnCreateAndEdit)
{
    struct Case
    {
        Slots slotList;
        const char *onCreate;
        const char *onEdit;
    };
    const QString L = QStringLiteral("LEADER");
    const QString W = QStringLiteral("WORKER");
    const QString H = QStringLiteral("HSE");
    const QList<Case> cases = {
        {{slotDraft(L, 1), slotDraft(L, 1), slotDraft(W, 1)},
         "Cada tipo debe tener exactamente un Jefe o Líder de cuadrilla.",
         "CADA TIPO DEBE TENER EXACTAMENTE UN JEFE O LÍDER."},
        {{slotDraft(L, 2), slotDraft(W, 1)},
         "Cada tipo debe tener exactamente un Jefe o Líder de cuadrilla.",
         "CADA TIPO DEBE TENER EXACTAMENTE UN JEFE O LÍDER."},
        {{slotDraft(L, 1)}, "EL TIPO DEBE INCLUIR UN JEFE Y AL MENOS UN TRABAJADOR.",
         "EL TIPO DEBE INCLUIR UN JEFE Y AL MENOS UN TRABAJADOR."},
        {{slotDraft(L, 1), slotDraft(W, 0), slotDraft(W, 1)},
         "La cantidad de cada cargo debe ser mayor que cero.",
         "LA CANTIDAD DE CADA CARGO DEBE SER MAYOR QUE CERO."},
        {{slotDraft(L, 1), slotDraft(W, 100000)},
         "LA CANTIDAD DE CADA CARGO NO PUEDE SUPERAR 50 PERSONAS.",
         "LA CANTIDAD DE CADA CARGO NO PUEDE SUPERAR 50 PERSONAS."},
        {{slotDraft(L, 1), slotDraft(H, 1)}, "", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("tipo %1").arg(++n);
        const QString before = crewSnapshot();
        const QString created =
            ruleFailure([&] { crews().createCrewType(branch, false, name, c.slotList); });
        EXPECT_EQ(created, QString::fromUtf8(c.onCreate)) << n;
        if (!created.isEmpty())
            EXPECT_EQ(crewSnapshot(), before);
        EXPECT_EQ(ruleFailure([&] {
                      crews().updateCrewType(basic, false, name + QStringLiteral(" bis"), c.slotList);
                  }),
                  QString::fromUtf8(c.onEdit))
            << n;
    }
    EXPECT_EQ(argumentFailure([&] {
                  crews().createCrewType(branch, false, QStringLiteral("  "),
                                         {slotDraft(L, 1), slotDraft(W, 1)});
              }),
              QStringLiteral("El nombre del tipo de cuadrilla es obligatorio."));
    EXPECT_EQ(argumentFailure([&] {
                  crews().updateCrewType(basic, false, QString(), {slotDraft(L, 1), slotDraft(W, 1)});
              }),
              QStringLiteral("EL NOMBRE DEL TIPO DE CUADRILLA ES OBLIGATORIO."));
    EXPECT_EQ(ruleFailure([&] {
                  crews().createCrewType(branch, false, QStringLiteral(" Tipo 6 "),
                                         {slotDraft(L, 1), slotDraft(W, 1)});
              }),
              QStringLiteral("YA EXISTE UN TIPO DE CUADRILLA CON ESE NOMBRE."));
    EXPECT_EQ(ruleFailure([&] {
                  crews().updateCrewType(QStringLiteral("nada"), false, QStringLiteral("x"),
                                         {slotDraft(L, 1), slotDraft(W, 1)});
              }),
              QStringLiteral("EL TIPO DE CUADRILLA NO EXISTE."));
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    EXPECT_EQ(ruleFailure([&] {
                  crews().createCrewType(branch, false, QStringLiteral("ajena"),
                                         {slotDraft(L, 1), slotDraft(W, 1)});
              }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL."));
}

TEST_F(CrewStoreTest, EditingATypeReplacesItsSlotsAndQueuesWithoutAudit)
{
    const QList<CrewType> before = crews().getCrewTypes(branch);
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.first().name, QStringLiteral("BÁSICA"));
    EXPECT_EQ(before.first().expectedPeople(), 3);
    EXPECT_EQ(auditFor(basic).size(), 1);
    EXPECT_EQ(queueFor(basic), QStringList{QStringLiteral("CREW_TYPE CREATE")});

    crews().updateCrewType(basic, true, QStringLiteral("básica dos"),
                           {slotDraft(QStringLiteral("WORKER"), 1),
                            slotDraft(QStringLiteral("LEADER"), 1, leaderRole),
                            slotDraft(QStringLiteral("HSE"), 1, hseRole)});
    const CrewType after = crews().getCrewTypes(branch).first();
    EXPECT_EQ(after.name, QStringLiteral("BÁSICA DOS"));
    EXPECT_TRUE(after.includesHse);
    ASSERT_EQ(after.typeSlots.size(), 3);
    EXPECT_EQ(after.typeSlots.at(0).kind, QStringLiteral("LEADER"));
    EXPECT_EQ(after.typeSlots.at(1).kind, QStringLiteral("WORKER"));
    for (const CrewTypeSlot &slot : after.typeSlots) {
        for (const CrewTypeSlot &old : before.first().typeSlots)
            EXPECT_NE(slot.id, old.id);
    }
    EXPECT_EQ(count(QStringLiteral("crew_type_slots")), 3);
    EXPECT_EQ(auditFor(basic).size(), 1);
    EXPECT_EQ(queueFor(basic).last(), QStringLiteral("CREW_TYPE UPDATE"));
}

// --- Crews ------------------------------------------------------------------------------

TEST_F(CrewStoreTest, CreatingACrewNamesItAfterItsLeader)
{
    const QString crew = makeBasicCrew();
    const std::optional<CrewSummary> summary = crews().getCrewById(crew);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->name, QStringLiteral("LUIS JEFE"));
    EXPECT_EQ(memberNames(crew),
              (QStringList{QStringLiteral("LUIS JEFE/LEADER"), QStringLiteral("ANA OBRERA/WORKER"),
                           QStringLiteral("BETO OBRERO/WORKER")}));
    EXPECT_EQ(auditFor(crew).first().text(QStringLiteral("description")),
              QStringLiteral("Creó la cuadrilla LUIS JEFE."));
    EXPECT_EQ(queueFor(crew), QStringList{QStringLiteral("CREW CREATE")});
    EXPECT_EQ(crews().getCrews(branch).size(), 1);
    EXPECT_TRUE(notices(w1).isEmpty());
}

TEST_F(CrewStoreTest, CreatingACrewIsRefusedWithoutWriting)
{
    const QString inactive = person(QStringLiteral("Inactivo"), workerRole);
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {inactive});
    const QString foreign = person(QStringLiteral("Foráneo"), workerRole, otherBranch);
    const QString helper = person(QStringLiteral("Ayudante"), helperRole);
    const QString L = QStringLiteral("LEADER");
    const QString W = QStringLiteral("WORKER");
    struct Case
    {
        QString type;
        QList<CrewMemberDraft> members;
        const char *message;
    };
    const QList<Case> cases = {
        {basic, {entry(leader, L, leaderRole)},
         "UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR. PARA DISOLVERLA, USA "
         "ELIMINAR CUADRILLA."},
        {basic, {entry(leader, L), entry(w1, L), entry(w2, W)},
         "UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR. PARA DISOLVERLA, USA "
         "ELIMINAR CUADRILLA."},
        {QStringLiteral("x"), {entry(leader, L, leaderRole), entry(w1, W, workerRole)},
         "EL TIPO DE CUADRILLA NO EXISTE."},
        {basic,
         {entry(leader, L, leaderRole), entry(w1, W, workerRole), entry(w2, W, workerRole),
          entry(helper, QStringLiteral("SUPPORT"))},
         "EL PERSONAL DE APOYO SOLO SE AGREGA DESPUÉS DE CREAR LA CUADRILLA."},
        {basic, {entry(leader, L, leaderRole), entry(w1, W, workerRole)},
         "DEBES COMPLETAR TODAS LAS CASILLAS DEFINIDAS POR EL TIPO DE CUADRILLA."},
        {basic, {entry(leader, L, leaderRole), entry(w1, W, workerRole), entry(w2, W, helperRole)},
         "LA COMPOSICIÓN NO COINCIDE CON LOS CARGOS DEL TIPO DE CUADRILLA."},
        {basic,
         {entry(inactive, L, leaderRole), entry(w1, W, workerRole), entry(w2, W, workerRole)},
         "TODO EL PERSONAL DEBE ESTAR ACTIVO EN LA MISMA SECCIONAL."},
        {basic,
         {entry(leader, L, leaderRole), entry(foreign, W, workerRole), entry(w2, W, workerRole)},
         "TODO EL PERSONAL DEBE ESTAR ACTIVO EN LA MISMA SECCIONAL."},
        {basic,
         {entry(w1, L, leaderRole), entry(leader, W, workerRole), entry(w2, W, workerRole)},
         "EL CARGO DEL TRABAJADOR NO COINCIDE CON LA CASILLA SELECCIONADA."},
        {basic, {entry(leader, L, leaderRole), entry(w1, W, workerRole), entry(w1, W, workerRole)},
         "UNA PERSONA NO PUEDE OCUPAR DOS PUESTOS EN LA MISMA CUADRILLA."},
    };
    const QString before = crewSnapshot();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] { crews().createCrew(branch, {}, c.type, c.members); }),
                  QString::fromUtf8(c.message));
    EXPECT_EQ(crewSnapshot(), before);
}

TEST_F(CrewStoreTest, PeopleOfAnotherCrewMoveOnlyWhenConfirmed)
{
    const QString crew = makeBasicCrew();
    const QString w3 = person(QStringLiteral("Carla Obrera"), workerRole);
    crews().updateCrewComposition({}, crew, basic,
                                  {entry(leader, QStringLiteral("LEADER"), leaderRole),
                                   entry(w1, QStringLiteral("WORKER"), workerRole),
                                   entry(w2, QStringLiteral("WORKER"), workerRole),
                                   entry(w3, QStringLiteral("SUPPORT"))});
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString w4 = person(QStringLiteral("Dora Obrera"), workerRole);
    const QList<CrewMemberDraft> second = {entry(otherLeader, QStringLiteral("LEADER"), leaderRole),
                                           entry(w3, QStringLiteral("WORKER"), workerRole),
                                           entry(w4, QStringLiteral("WORKER"), workerRole)};
    const QString before = crewSnapshot();
    EXPECT_EQ(ruleFailure([&] { crews().createCrew(branch, {}, basic, second); }),
              QStringLiteral("CONFIRMA EL TRASLADO DE CARLA OBRERA: ASIGNADO A LUIS JEFE. LA "
                             "ASIGNACIÓN PUDO HABER CAMBIADO."));
    EXPECT_EQ(crewSnapshot(), before);

    const QString stamped = text(QStringLiteral("SELECT updated_at FROM crews WHERE id = ?"), {crew});
    const QString moved = crews().createCrew(branch, {{w3, crew}}, basic, second);
    EXPECT_EQ(crews().workerCrewAvailability(w3).text(QStringLiteral("crew_id")), moved);
    EXPECT_EQ(text(QStringLiteral("SELECT change_reason FROM crew_memberships WHERE crew_id = ? "
                                  "AND user_id = ?"),
                   {crew, w3}),
              QStringLiteral("TRASLADO CONFIRMADO"));
    EXPECT_EQ(auditFor(crew).last().text(QStringLiteral("description")),
              QStringLiteral("Trasladó 1 integrante(s) desde LUIS JEFE."));
    EXPECT_EQ(notices(leader).last(),
              QStringLiteral("TRASLADO DE PERSONAL | SE TRASLADARON 1 INTEGRANTE(S) A OTRA "
                             "CUADRILLA."));
    // The source crew's row carries the closed membership to other nodes.
    EXPECT_GT(text(QStringLiteral("SELECT updated_at FROM crews WHERE id = ?"), {crew}), stamped);
}

TEST_F(CrewStoreTest, TransfersNeverTakeALeaderNorLeaveASourceWithOnePerson)
{
    const QString crew = makeBasicCrew();
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString newcomer = person(QStringLiteral("Nuevo"), leaderRole);
    const QString w5 = person(QStringLiteral("Eva Obrera"), workerRole);
    const QString w6 = person(QStringLiteral("Fito Obrero"), workerRole);
    const QString otherType = crews().createCrewType(
        branch, false, QStringLiteral("amplia"),
        {slotDraft(QStringLiteral("LEADER"), 1, leaderRole),
         slotDraft(QStringLiteral("WORKER"), 2, workerRole),
         slotDraft(QStringLiteral("WORKER"), 1, leaderRole)});
    const QString before = crewSnapshot();
    EXPECT_EQ(ruleFailure([&] {
                  crews().createCrew(branch, {{w1, crew}, {w2, crew}}, otherType,
                                     {entry(otherLeader, QStringLiteral("LEADER"), leaderRole),
                                      entry(w1, QStringLiteral("WORKER"), workerRole),
                                      entry(w2, QStringLiteral("WORKER"), workerRole),
                                      entry(newcomer, QStringLiteral("WORKER"), leaderRole)});
              }),
              QStringLiteral("LUIS JEFE QUEDARÍA CON MENOS DE DOS PERSONAS. AGREGA UN REEMPLAZO O "
                             "ELIMINA ESA CUADRILLA."));
    EXPECT_EQ(ruleFailure([&] {
                  crews().createCrew(branch, {{leader, crew}}, otherType,
                                     {entry(otherLeader, QStringLiteral("LEADER"), leaderRole),
                                      entry(w5, QStringLiteral("WORKER"), workerRole),
                                      entry(w6, QStringLiteral("WORKER"), workerRole),
                                      entry(leader, QStringLiteral("WORKER"), leaderRole)});
              }),
              QStringLiteral("REEMPLAZA PRIMERO AL JEFE DE LUIS JEFE ANTES DE TRASLADARLO."));
    EXPECT_EQ(crewSnapshot(), before);
}

TEST_F(CrewStoreTest, CompositionEditRenamesNotifiesAndCopiesOntoOrders)
{
    const QString crew = makeBasicCrew();
    const QString order = insertWorkOrder(QStringLiteral("OT-9"), QStringLiteral("IN_PROGRESS"), crew);
    const QString newLeader = person(QStringLiteral("Nora Jefa"), leaderRole);
    crews().updateCrewComposition({}, crew, basic,
                                  {entry(newLeader, QStringLiteral("LEADER"), leaderRole),
                                   entry(w1, QStringLiteral("WORKER"), workerRole),
                                   entry(w2, QStringLiteral("WORKER"), workerRole)});
    EXPECT_EQ(crews().getCrewById(crew)->name, QStringLiteral("NORA JEFA"));
    EXPECT_EQ(notices(leader),
              QStringList{QStringLiteral("CAMBIO DE CUADRILLA | FUISTE RETIRADO DE NORA JEFA.")});
    EXPECT_EQ(notices(newLeader),
              (QStringList{QStringLiteral("NUEVA ASIGNACIÓN DE CUADRILLA | FUISTE ASIGNADO A NORA "
                                          "JEFA."),
                           QStringLiteral("CUADRILLA ACTUALIZADA | SE ACTUALIZÓ LA COMPOSICIÓN Y "
                                          "EL TIPO DE NORA JEFA.")}));
    EXPECT_EQ(text(QStringLiteral("SELECT leader_user_id FROM work_orders WHERE id = ?"), {order}),
              newLeader);
    EXPECT_EQ(text(QStringLiteral("SELECT status FROM work_orders WHERE id = ?"), {order}),
              QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM work_order_members WHERE "
                                  "work_order_id = ? AND is_active = 1"),
                   {order}),
              QStringLiteral("3"));
    EXPECT_EQ(queueFor(order), QStringList{QStringLiteral("WORK_ORDER UPDATE")});
    EXPECT_EQ(auditFor(crew).last().text(QStringLiteral("description")),
              QStringLiteral("Actualizó el tipo y la composición de NORA JEFA."));
}

TEST_F(CrewStoreTest, AMemberWhoseJobRoleChangedKeepsHisSlotOnlyInHisOwnCrew)
{
    const QString crew = makeBasicCrew();
    sql().execute(QStringLiteral("UPDATE users SET job_role_id = ? WHERE id = ?"),
                  {helperRole, w1});
    const QList<CrewMemberDraft> same = {entry(leader, QStringLiteral("LEADER"), leaderRole),
                                         entry(w1, QStringLiteral("WORKER"), workerRole),
                                         entry(w2, QStringLiteral("WORKER"), workerRole)};
    crews().updateCrewComposition({}, crew, basic, same);
    // Partial edits pass: fewer people than places.
    const QString w3 = person(QStringLiteral("Carla Obrera"), workerRole);
    crews().updateCrewComposition({}, crew, basic,
                                  {entry(leader, QStringLiteral("LEADER"), leaderRole),
                                   entry(w3, QStringLiteral("WORKER"), workerRole)});
    EXPECT_EQ(ruleFailure([&] {
                  crews().updateCrewComposition(
                      {}, crew, basic,
                      {entry(leader, QStringLiteral("LEADER"), leaderRole),
                       entry(w3, QStringLiteral("WORKER"), workerRole),
                       entry(w2, QStringLiteral("WORKER"), workerRole),
                       entry(person(QStringLiteral("Extra"), workerRole), QStringLiteral("WORKER"),
                             workerRole)});
              }),
              QStringLiteral("LA COMPOSICIÓN NO COINCIDE CON LOS CARGOS DEL TIPO DE CUADRILLA."));
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    EXPECT_EQ(ruleFailure([&] {
                  crews().createCrew(branch, {}, basic,
                                     {entry(otherLeader, QStringLiteral("LEADER"), leaderRole),
                                      entry(w1, QStringLiteral("WORKER"), workerRole),
                                      entry(w2, QStringLiteral("WORKER"), workerRole)});
              }),
              QStringLiteral("EL CARGO DEL TRABAJADOR NO COINCIDE CON LA CASILLA SELECCIONADA."));
}

TEST_F(CrewStoreTest, ReconciliationPrefersThePresentTypeThenTheSmallestId)
{
    const QString crew = makeBasicCrew();
    // Two more types the crew fits exactly, with known ids.
    insertType(QStringLiteral("A"),
               {{QStringLiteral("LEADER"), 1, QString()}, {QStringLiteral("WORKER"), 2, QString()}},
               QString(), QStringLiteral("0000"));
    crews().reconcileCrewType(crew);
    EXPECT_EQ(crews().getCrewById(crew)->crewTypeId, basic);

    sql().execute(QStringLiteral("UPDATE crews SET crew_type_id = '0000' WHERE id = ?"), {crew});
    sql().execute(QStringLiteral("UPDATE crew_types SET is_active = 0 WHERE id = '0000'"));
    crews().reconcileCrewType(crew);
    EXPECT_EQ(crews().getCrewById(crew)->crewTypeId, basic);
}

TEST_F(CrewStoreTest, WithoutAFittingTypeKindsAreNormalisedAndTheCrewIsStamped)
{
    const QString crew = makeBasicCrew();
    const QString hsePerson = person(QStringLiteral("Hugo Hse"), hseRole);
    const QString plain = person(QStringLiteral("Pablo Plano"), helperRole);
    sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                 "slot_job_role_id, effective_from, changed_by, created_at) VALUES "
                                 "('h', ?, ?, 'WORKER', ?, 'x', 'x', 'x'), "
                                 "('p', ?, ?, 'HSE', ?, 'x', 'x', 'x')"),
                  {crew, hsePerson, hseRole, crew, plain, helperRole});
    sql().execute(QStringLiteral("UPDATE crews SET updated_at = '2000' WHERE id = ?"), {crew});
    crews().reconcileCrewType(crew);
    EXPECT_EQ(text(QStringLiteral("SELECT role_kind FROM crew_memberships WHERE id = 'h'")),
              QStringLiteral("HSE"));
    EXPECT_EQ(text(QStringLiteral("SELECT role_kind FROM crew_memberships WHERE id = 'p'")),
              QStringLiteral("SUPPORT"));
    EXPECT_NE(text(QStringLiteral("SELECT updated_at FROM crews WHERE id = ?"), {crew}),
              QStringLiteral("2000"));
}

TEST_F(CrewStoreTest, ArchivingNeedsAnActiveCrewWithoutLiveOrders)
{
    const QString crew = makeBasicCrew();
    const QString paused = insertWorkOrder(QStringLiteral("OT-P"), QStringLiteral("PAUSED"), crew);
    const QString before = crewSnapshot();
    EXPECT_EQ(ruleFailure([&] { crews().archiveCrew(crew); }),
              QStringLiteral("No puedes eliminar una cuadrilla vinculada a una OT activa."));
    EXPECT_EQ(ruleFailure([&] { crews().archiveCrew(QStringLiteral("nada")); }),
              QStringLiteral("LA CUADRILLA NO ESTÁ ACTIVA."));
    EXPECT_EQ(crewSnapshot(), before);

    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'CLOSED' WHERE id = ?"), {paused});
    insertWorkOrder(QStringLiteral("OT-D"), QStringLiteral("ASSIGNED"), crew);
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = 'x' WHERE internal_code = "
                                 "'OT-D'"));
    crews().archiveCrew(crew);
    const std::optional<CrewSummary> archived = crews().getCrewById(crew);
    EXPECT_EQ(archived->status, QStringLiteral("ARCHIVED"));
    EXPECT_TRUE(archived->members.isEmpty());
    EXPECT_EQ(queueFor(crew).last(), QStringLiteral("CREW DELETE"));
    EXPECT_TRUE(crews().getCrews(branch).isEmpty());
    EXPECT_EQ(ruleFailure([&] { crews().archiveCrew(crew); }),
              QStringLiteral("LA CUADRILLA NO ESTÁ ACTIVA."));
}

TEST_F(CrewStoreTest, AvailabilityAndCandidatesTellWhoIsFree)
{
    const QString crew = makeBasicCrew();
    const QString free = person(QStringLiteral("Libre Persona"), workerRole);
    const QString gone = person(QStringLiteral("Ido"), workerRole);
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {gone});
    struct Case
    {
        QString user;
        QString except;
        bool available;
        const char *label;
    };
    const QList<Case> cases = {{free, QString(), true, "LIBRE"},
                               {w1, crew, true, "LIBRE"},
                               {w1, QString(), false, "ASIGNADO A LUIS JEFE"},
                               {gone, QString(), false, "NO DISPONIBLE"},
                               {QStringLiteral("nadie"), QString(), false, "NO DISPONIBLE"}};
    for (const Case &c : cases) {
        const Row row = crews().workerCrewAvailability(c.user, c.except);
        EXPECT_EQ(row.value(QStringLiteral("available")).toBool(), c.available);
        EXPECT_EQ(row.text(QStringLiteral("label")), QString::fromUtf8(c.label));
    }
    EXPECT_EQ(crews().workerCrewAvailability(gone).size(), 2);
    const QList<Row> candidates = crews().searchCrewCandidates(branch);
    ASSERT_EQ(candidates.size(), 4);
    EXPECT_EQ(candidates.first().text(QStringLiteral("full_name")), QStringLiteral("ANA OBRERA"));
    EXPECT_EQ(candidates.first().text(QStringLiteral("label")), QStringLiteral("ASIGNADO A LUIS JEFE"));
    EXPECT_EQ(candidates.at(2).text(QStringLiteral("label")), QStringLiteral("LIBRE"));
    EXPECT_EQ(crews().searchCrewCandidates(branch, crew).first().text(QStringLiteral("label")),
              QStringLiteral("LIBRE"));
    EXPECT_EQ(ruleFailure([&] { crews().assertWorkerFree(w1, QStringLiteral("otra")); }),
              QStringLiteral("El trabajador ya pertenece a LUIS JEFE."));
}

} // namespace
