/*
 * Exercises how a crew's people change: at once, on a scheduled day, through a new leader, or by
 * moving in from another crew. A test arranges rows, calls changeCrewMember, changeCrewLeader or
 * createCrew, and then reads the outcome back as member lists, notices, audit entries or table
 * contents. Scheduled changes wait as rows in scheduled_crew_changes until getCrews lists the
 * branch, and that call applies the ones that are due. Refusals are checked by their exact Spanish
 * text, so rewording a message in the store breaks these tests.
 */
#include "data/crews/crew_fixture.h"

namespace {

// Starts each test with a crew of one leader and two workers, which fills the type "Básica"
// exactly. That is one person above the minimum: a first worker can be removed, leaving a leader
// and one worker, but a second removal must be refused. Several tests below count on this margin
// of one.
class CrewMemberChangeTest : public CrewTest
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
    }

    // Fields that are not passed stay empty, and an empty kind leaves the choice of role to the
    // store. The source crew cannot be given here; a test that moves someone sets
    // expectedSourceCrewId on the result.
    static CrewMemberChange change(const QString &action, const QString &crewId,
                                   const QString &current, const QString &proposed = QString(),
                                   const QString &kind = QString(),
                                   const QString &reason = QString())
    {
        CrewMemberChange c;
        c.action = action;
        c.crewId = crewId;
        c.currentUserId = current;
        c.proposedUserId = proposed;
        c.roleKind = kind;
        c.reason = reason;
        return c;
    }

    // Returns the user's whole notice history in insertion order, each as "title | body".
    // Comparing it with a one-element list therefore also proves that nothing else was sent to
    // that person so far.
    QStringList notices(const QString &userId)
    {
        QStringList result;
        for (const Row &row : sql().query(QStringLiteral("SELECT title, body FROM "
                                                         "system_notifications WHERE user_id = ? "
                                                         "ORDER BY rowid"),
                                          {userId}))
            result.append(row.text(QStringLiteral("title")) + QStringLiteral(" | ") +
                          row.text(QStringLiteral("body")));
        return result;
    }

    // Reads through the store, not the tables, so names and order are what callers of getCrewById
    // see, for example "ANA OBRERA/WORKER". The crew must still be found, because the optional is
    // used without a check.
    QStringList members()
    {
        QStringList names;
        const std::optional<CrewSummary> summary = crews().getCrewById(crew);
        for (const CrewMember &m : summary->members)
            names.append(m.fullName + QLatin1Char('/') + m.roleKind);
        return names;
    }

    // Flattens six tables into one text so that two calls can be compared. Equal texts mean no row
    // in them was added, removed or altered in any column, including notices, audit entries and
    // the sync queue. Pending changes in scheduled_crew_changes are not part of it.
    QString crewState()
    {
        QString state;
        // Ordering by rowid keeps the text stable between two calls as long as the rows themselves
        // do not change.
        for (const char *table : {"crews", "crew_memberships", "system_notifications",
                                  "audit_logs", "sync_queue", "work_order_members"})
            for (const Row &row : sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid")
                                                  .arg(QString::fromLatin1(table)))) {
                QStringList values;
                for (const QVariant &v : row.values())
                    values.append(v.isValid() ? v.toString() : QStringLiteral("<null>"));
                state += values.join(QLatin1Char('|')) + QLatin1Char('\n');
            }
        return state;
    }

    QString basic, leader, w1, w2, crew;
};

// The refusals run one after another against the same crew, so each relies on the earlier ones
// having left it intact. Only after them does the test make a real change.
TEST_F(CrewMemberChangeTest, ImmediateChangesRefuseWhatWouldBreakTheCrew)
{
    const QString outsider = person(QStringLiteral("Otro"), workerRole, otherBranch);
    // Holds helperRole, which is neither at level 2A nor the job role of the type's leader slot,
    // so neither condition in the expected message is met.
    const QString plainLeader = person(QStringLiteral("Jefe Sin Nivel"), helperRole);
    struct Case
    {
        CrewMemberChange change;
        const char *message;
    };
    // The last case uses a crew id that does not exist together with the outsider, who would be
    // refused for his branch as well. Expecting the crew message pins the order: the crew is
    // checked before the person.
    const QList<Case> cases = {
        {change(QStringLiteral("REMOVE"), crew, leader),
         "No puedes dejar una cuadrilla activa sin Jefe o Líder. Selecciona un reemplazo."},
        {change(QStringLiteral("ADD"), crew, QString(), w1),
         "La persona seleccionada ya pertenece a esta cuadrilla."},
        {change(QStringLiteral("ADD"), crew, QString(), outsider),
         "EL TRABAJADOR NO ESTÁ ACTIVO EN ESTA SECCIONAL."},
        {change(QStringLiteral("REPLACE"), crew, leader, plainLeader),
         "EL NUEVO JEFE DEBE SER PERSONAL ACTIVO NIVEL 2A CON EL CARGO REQUERIDO."},
        {change(QStringLiteral("REMOVE"), crew, QStringLiteral("nadie")),
         "EL PERSONAL QUE SE IBA A CAMBIAR YA NO PERTENECE A ESTA CUADRILLA. REVISA LA "
         "PROGRAMACIÓN DEL CAMBIO."},
        {change(QStringLiteral("ADD"), QStringLiteral("x"), QString(), outsider),
         "La cuadrilla no está activa."},
    };
    const QString before = crewState();
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] { crews().changeCrewMember(c.change, true); }),
                  QString::fromUtf8(c.message));
    // An ADD needs a proposed person, but here w1 lands in the current-person field and the
    // proposed one stays empty. A malformed request is an argument error, a different kind of
    // failure from the broken crew rules above.
    EXPECT_EQ(argumentFailure([&] {
                  crews().changeCrewMember(change(QStringLiteral("ADD"), crew, w1), true);
              }),
              QStringLiteral("CAMBIO DE PERSONAL NO VÁLIDO."));
    // Passing false asks for a scheduled change, and that requires a date. The removal itself
    // would be allowed, as the next step shows, so the missing date is the sole reason for the
    // refusal.
    EXPECT_EQ(argumentFailure([&] {
                  crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), false);
              }),
              QStringLiteral("Selecciona la fecha de aplicación."));
    // Goes from three people to two, which is still a leader and a worker. Taking w2 as well would
    // leave the leader alone, so the same request for him fails.
    crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), true);
    EXPECT_EQ(ruleFailure([&] {
                  crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w2), true);
              }),
              QStringLiteral("UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN TRABAJADOR. "
                             "PARA DISOLVERLA, USA ELIMINAR CUADRILLA."));
    Q_UNUSED(before);
}

// One replacement has effects in several places: the crew's name, both people's notices, the
// closed membership, the crew's work order and the audit log. No role kind is passed, so the
// newcomer inherits LEADER from the person who leaves.
TEST_F(CrewMemberChangeTest, ReplacingTheLeaderRenamesTheCrewAndTellsThePeople)
{
    // Must exist before the change. It is inserted without a leader, so the leader id read back at
    // the end can only come from the replacement.
    const QString order = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("ASSIGNED"), crew);
    const QString newLeader = person(QStringLiteral("Nora Jefa"), leaderRole);
    crews().changeCrewMember(change(QStringLiteral("REPLACE"), crew, leader, newLeader,
                                    QString(), QStringLiteral("rotación")),
                             true);
    EXPECT_EQ(crews().getCrewById(crew)->name, QStringLiteral("NORA JEFA"));
    EXPECT_EQ(members().first(), QStringLiteral("NORA JEFA/LEADER"));
    // The notice already carries the crew's new name, since the crew is called after its leader,
    // and shows the reason in capitals. The membership row checked further down keeps the reason
    // as it was typed, in lower case.
    EXPECT_EQ(notices(leader), QStringList{QStringLiteral("CAMBIO DE CUADRILLA | FUISTE RETIRADO O "
                                                          "REEMPLAZADO EN NORA JEFA. ROTACIÓN")});
    EXPECT_EQ(notices(newLeader),
              QStringList{QStringLiteral("NUEVA ASIGNACIÓN DE CUADRILLA | FUISTE ASIGNADO A NORA "
                                         "JEFA.")});
    EXPECT_EQ(text(QStringLiteral("SELECT change_reason FROM crew_memberships WHERE user_id = ?"),
                   {leader}),
              QStringLiteral("rotación"));
    EXPECT_EQ(text(QStringLiteral("SELECT leader_user_id FROM work_orders WHERE id = ?"), {order}),
              newLeader);
    EXPECT_EQ(auditFor(crew).last().text(QStringLiteral("action")), QStringLiteral("REPLACE"));
}

// Follows the role kind the store picks when the caller gives none. Head count runs 3, 3 after the
// replacement, 4 after the first ADD, 3 after the removal and 4 after the last ADD.
TEST_F(CrewMemberChangeTest, AJoiningPersonTakesTheLeavingKindOrSupportUntilATypeFits)
{
    const QString w3 = person(QStringLiteral("Carla Obrera"), workerRole);
    crews().changeCrewMember(change(QStringLiteral("REPLACE"), crew, w2, w3), true);
    EXPECT_TRUE(members().contains(QStringLiteral("CARLA OBRERA/WORKER")));
    // Checked before the next change, because notices() returns the full history and a further
    // notice to the leader would lengthen the list.
    EXPECT_EQ(notices(leader),
              QStringList{QStringLiteral("CAMBIO EN TU CUADRILLA | SE MODIFICÓ LUIS JEFE.")});

    const QString w4 = person(QStringLiteral("Dora Obrera"), workerRole);
    // "Básica" has room for one leader and two workers, and all three places are taken. No type
    // fits four people yet, so the fourth joins as SUPPORT.
    crews().changeCrewMember(change(QStringLiteral("ADD"), crew, QString(), w4), true);
    EXPECT_TRUE(members().contains(QStringLiteral("DORA OBRERA/SUPPORT")));

    // With a type of four people the support member fills a worker place.
    insertType(QStringLiteral("Grande"), {{QStringLiteral("LEADER"), 1, leaderRole},
                                          {QStringLiteral("WORKER"), 3, workerRole}});
    // Makes room so that the next ADD ends at exactly four people: the leader, Carla, Dora and
    // Eva. That matches one leader plus three workers in "Grande". Dora's kind changes although no
    // request names her, which shows that kinds are worked out again for the whole crew.
    crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), true);
    const QString w5 = person(QStringLiteral("Eva Obrera"), workerRole);
    crews().changeCrewMember(change(QStringLiteral("ADD"), crew, QString(), w5), true);
    EXPECT_TRUE(members().contains(QStringLiteral("DORA OBRERA/WORKER")));
    EXPECT_TRUE(members().contains(QStringLiteral("EVA OBRERA/WORKER")));
}

// A change is checked twice: when it is scheduled, against the crew as it stands, and again when
// it is applied, against what earlier changes have left.
TEST_F(CrewMemberChangeTest, ScheduledChangesApplyAtTheNextListInDayAndCreationOrder)
{
    const QString w3 = person(QStringLiteral("Carla Obrera"), workerRole);
    EXPECT_EQ(ruleFailure([&] {
                  crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), false,
                                           dayOffset(-1));
              }),
              QStringLiteral("LA FECHA NO PUEDE SER ANTERIOR A HOY."));
    // Text that is not a date gets the same refusal as a day in the past.
    EXPECT_EQ(ruleFailure([&] {
                  crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), false,
                                           QStringLiteral("mañana"));
              }),
              QStringLiteral("LA FECHA NO PUEDE SER ANTERIOR A HOY."));
    // Both refusals must happen before a row is written, or a change nobody accepted would be
    // applied later.
    EXPECT_EQ(count(QStringLiteral("scheduled_crew_changes")), 0);

    // Each removal alone holds; the second one due breaks the minimum crew.
    crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), false, today());
    // Accepted although w1's removal is already waiting, because pending changes do not count
    // towards the crew at this point.
    crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w2), false, today());
    crews().changeCrewMember(change(QStringLiteral("ADD"), crew, QString(), w3), false,
                             dayOffset(3));
    // Creation order decides, not insertion order: w2's removal was made first.
    sql().execute(QStringLiteral("UPDATE scheduled_crew_changes SET created_at = '2000-01-01' "
                                 "WHERE current_user_id = ?"),
                  {w2});
    // Two changes are already due today, yet the crew is still whole: neither scheduling them nor
    // reading the crew through getCrewById applies them.
    EXPECT_EQ(members().size(), 3);

    // Listing the branch is what applies due changes. w2's removal goes first and takes the crew
    // from three to two; w1's would then leave the leader alone and is turned down, so Ana stays.
    crews().getCrews(branch);
    EXPECT_EQ(members(), (QStringList{QStringLiteral("LUIS JEFE/LEADER"),
                                      QStringLiteral("ANA OBRERA/WORKER")}));
    // Rows come back in the order they were scheduled: w1 in conflict, w2 applied, and w3 still
    // pending because its day is three days off. The inner query fixes that order before the
    // values are joined.
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(status, ',') FROM (SELECT status FROM "
                                  "scheduled_crew_changes ORDER BY rowid)")),
              QStringLiteral("CONFLICT,APPLIED,PENDING"));
}

// The change is valid when scheduled and loses its ground before it is applied, because the person
// to be replaced has left in the meantime.
TEST_F(CrewMemberChangeTest, AScheduledChangeThatNoLongerHoldsBecomesAConflict)
{
    crews().changeCrewMember(change(QStringLiteral("REPLACE"), crew, w1,
                                    person(QStringLiteral("Carla Obrera"), workerRole)),
                             false, today());
    // Allowed at once, since the leader and w2 remain. The pending replacement of w1 does not
    // block it and is not cancelled by it.
    crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, w1), true);
    const QString before = crewState();
    crews().getCrews(branch);
    EXPECT_EQ(text(QStringLiteral("SELECT status FROM scheduled_crew_changes")),
              QStringLiteral("CONFLICT"));
    // The body repeats the refusal text an immediate change would give for someone who is not in
    // the crew, after a prefix saying that the scheduled change was not applied.
    EXPECT_EQ(notices(QStringLiteral("local-super-admin")),
              QStringList{QStringLiteral("CAMBIO DE CUADRILLA PENDIENTE DE REVISIÓN | NO SE "
                                         "APLICÓ EL CAMBIO PROGRAMADO: EL PERSONAL QUE SE IBA A "
                                         "CAMBIAR YA NO PERTENECE A ESTA CUADRILLA. REVISA LA "
                                         "PROGRAMACIÓN DEL CAMBIO.")});
    crews().getCrews(branch); // nothing left to apply
    // A change in conflict is settled and not tried again, so listing the branch a second time
    // must not send a second notice.
    EXPECT_EQ(count(QStringLiteral("system_notifications WHERE type = 'CREW_CHANGE_CONFLICT'")), 1);
    Q_UNUSED(before);
}

// Shows that the membership changes and the APPLIED mark succeed or fail together.
TEST_F(CrewMemberChangeTest, AFailureBeforeTheStatusWriteLeavesNoHalfChange)
{
    const QString w3 = person(QStringLiteral("Carla Obrera"), workerRole);
    crews().changeCrewMember(change(QStringLiteral("REPLACE"), crew, w2, w3), false, today());
    // The trigger blocks only the step to APPLIED, so the store can still write CONFLICT. In
    // SQLite, ABORT undoes just the failing statement and leaves earlier writes of the transaction
    // in place, so the swap of w2 for w3 disappears only if the store rolls it back itself.
    sql().exec(QStringLiteral("CREATE TRIGGER refuse_applied BEFORE UPDATE OF status ON "
                              "scheduled_crew_changes WHEN NEW.status = 'APPLIED' BEGIN "
                              "SELECT RAISE(ABORT, 'disco lleno'); END;"));
    const QStringList before = members();
    // The database error must not escape from the listing: one change that cannot be applied may
    // not keep the branch's crews from being read.
    crews().getCrews(branch);
    EXPECT_EQ(members(), before);
    EXPECT_EQ(text(QStringLiteral("SELECT status FROM scheduled_crew_changes")),
              QStringLiteral("CONFLICT"));
    // insertCrew writes no audit entry, so zero here means that the failed attempt left none
    // behind.
    EXPECT_EQ(count(QStringLiteral("audit_logs WHERE entity_id = '") + crew + QLatin1Char('\'')),
              0);
}

// Someone who already belongs to a crew can be scheduled into another only if the request names
// the crew he leaves, and only if that crew can spare him.
TEST_F(CrewMemberChangeTest, SchedulingChecksTheSourceCrewOfTheJoiningPerson)
{
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString o1 = person(QStringLiteral("Olga Obrera"), workerRole);
    const QString o2 = person(QStringLiteral("Omar Obrero"), workerRole);
    const QString other = insertCrew(basic, {{otherLeader, QStringLiteral("LEADER")},
                                             {o1, QStringLiteral("WORKER")},
                                             {o2, QStringLiteral("WORKER")}});
    CrewMemberChange add = change(QStringLiteral("ADD"), crew, QString(), o1, QStringLiteral("WORKER"));
    // The source crew is still empty in this request. The same request passes once it is filled
    // in, so the missing confirmation is the whole reason for the refusal.
    EXPECT_EQ(ruleFailure([&] { crews().changeCrewMember(add, false, dayOffset(1)); }),
              QStringLiteral("CONFIRMA EL TRASLADO DESDE LA CUADRILLA ACTUAL."));
    add.expectedSourceCrewId = other;
    crews().changeCrewMember(add, false, dayOffset(1));
    EXPECT_EQ(text(QStringLiteral("SELECT expected_source_crew_id FROM scheduled_crew_changes")),
              other);
    // The source is named correctly this time, but taking its leader would leave Olga and Omar
    // without one. The crew that loses a person is held to the same minimum as the crew being
    // changed.
    CrewMemberChange takeLeader =
        change(QStringLiteral("ADD"), crew, QString(), otherLeader, QStringLiteral("WORKER"));
    takeLeader.expectedSourceCrewId = other;
    EXPECT_EQ(ruleFailure([&] { crews().changeCrewMember(takeLeader, false, dayOffset(1)); }),
              QStringLiteral("LA CUADRILLA DE ORIGEN DEBE CONSERVAR UN JEFE Y AL MENOS UN "
                             "TRABAJADOR."));
    // Olga is due to join this crew tomorrow but is not in it yet, and a pending ADD does not make
    // her a member. Scheduling catches this at once, with a different text from the one an
    // immediate change gives.
    EXPECT_EQ(ruleFailure([&] {
                  crews().changeCrewMember(change(QStringLiteral("REMOVE"), crew, o1), false,
                                           dayOffset(1));
              }),
              QStringLiteral("EL INTEGRANTE YA NO ESTÁ EN ESTA CUADRILLA."));
}

// Each candidate fails at a different check, and together they pin the order of the checks. The
// refused calls must leave the crew as it was, because the accepted change at the end starts from
// it.
TEST_F(CrewMemberChangeTest, LeaderChangesNeedAFreeLevel2AOutsider)
{
    const QString inside = w1;
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString o1 = person(QStringLiteral("Olga Obrera"), workerRole);
    // Has one worker where the type asks for two, which a direct insert permits. Its name comes
    // from its leader, and that is why the refusal for him ends in OTRO JEFE.
    insertCrew(basic, {{otherLeader, QStringLiteral("LEADER")}, {o1, QStringLiteral("WORKER")}});
    const QString lowLevel = person(QStringLiteral("Bajo Nivel"), workerRole);
    const QString candidate = person(QStringLiteral("Nora Jefa"), leaderRole);
    struct Case
    {
        QString user;
        const char *message;
    };
    // w1 holds workerRole and so lacks level 2A as well. Expecting the message about membership
    // shows that belonging to the crew is checked before the level.
    const QList<Case> cases = {
        {leader, "LA PERSONA SELECCIONADA YA ES EL JEFE DE LA CUADRILLA."},
        {inside, "SELECCIONA UN NUEVO JEFE QUE NO PERTENEZCA ACTUALMENTE A ESTA CUADRILLA."},
        {lowLevel, "EL NUEVO JEFE DEBE SER PERSONAL ACTIVO CON NIVEL 2A."},
        {otherLeader, "El trabajador ya pertenece a OTRO JEFE."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ruleFailure([&] { crews().changeCrewLeader(crew, c.user); }),
                  QString::fromUtf8(c.message));
    crews().changeCrewLeader(crew, candidate);
    EXPECT_EQ(crews().getCrewById(crew)->name, QStringLiteral("NORA JEFA"));
    // The former leader leaves the crew altogether and does not stay on as a worker. The search
    // covers names and kinds of the remaining members joined into one text.
    EXPECT_FALSE(members().join(QLatin1Char(',')).contains(QStringLiteral("LUIS")));
    // This route has its own notice for the former leader, different from the one that a REPLACE
    // through changeCrewMember sends.
    EXPECT_EQ(notices(leader),
              QStringList{QStringLiteral("CAMBIO DE JEFE DE CUADRILLA | YA NO FIGURAS COMO JEFE DE "
                                         "NORA JEFA.")});
    EXPECT_EQ(auditFor(crew).last().text(QStringLiteral("description")),
              QStringLiteral("Cambió el jefe de la cuadrilla a NORA JEFA."));
}

// A person moved out of one crew into another leaves the first when he joins
// the second, to the microsecond, whichever way the move is made.
TEST_F(CrewMemberChangeTest, AMoveEndsTheOldMembershipWhenTheNewOneStarts)
{
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString o1 = person(QStringLiteral("Olga Obrera"), workerRole);
    const QString o2 = person(QStringLiteral("Oscar Obrero"), workerRole);
    const QString o3 = person(QStringLiteral("Omar Obrero"), workerRole);
    // Needs three workers, because both cases take one from this crew. After Olga and Oscar have
    // gone, the leader and Omar remain, exactly the minimum; with two workers the second move
    // would be refused.
    const QString source = insertCrew(basic, {{otherLeader, QStringLiteral("LEADER")},
                                              {o1, QStringLiteral("WORKER")},
                                              {o2, QStringLiteral("WORKER")},
                                              {o3, QStringLiteral("WORKER")}});
    const QString newLeader = person(QStringLiteral("Nora Jefa"), leaderRole);
    const QString w3 = person(QStringLiteral("Wendy Obrera"), workerRole);
    struct Case
    {
        const char *how;
        QString user;
        std::function<void()> move;
    };
    // The cases share one database and run in this order. The closures capture by reference, so
    // they must run while this test's local variables are alive.
    const QList<Case> cases = {
        {"a member change", o1,
         [&] {
             CrewMemberChange add =
                 change(QStringLiteral("ADD"), crew, QString(), o1, QStringLiteral("WORKER"));
             add.expectedSourceCrewId = source;
             crews().changeCrewMember(add, true);
         }},
        {"a new crew", o2,
         [&] {
             // The pair of person and source crew confirms the move, as expectedSourceCrewId does
             // for a member change. The other two people are free and need no such entry, and the
             // three together fill "Básica".
             crews().createCrew(branch, {{o2, source}}, basic,
                                {{newLeader, QStringLiteral("LEADER"), leaderRole},
                                 {o2, QStringLiteral("WORKER"), workerRole},
                                 {w3, QStringLiteral("WORKER"), workerRole}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        c.move();
        const QString ended = sql()
                                  .scalar(QStringLiteral("SELECT effective_until FROM "
                                                         "crew_memberships WHERE user_id = ? "
                                                         "AND crew_id = ?"),
                                          {c.user, source})
                                  .toString();
        // Finds the new membership as the one without an end date, which works because a person
        // has a single open membership once the move is done.
        const QString started = sql()
                                    .scalar(QStringLiteral("SELECT effective_from FROM "
                                                           "crew_memberships WHERE user_id = ? "
                                                           "AND effective_until IS NULL"),
                                            {c.user})
                                    .toString();
        // A membership left open would read as empty text here, so this check reports that case
        // separately from two differing times.
        EXPECT_FALSE(ended.isEmpty());
        // Compares the stored texts character for character. Reading the clock once for the end
        // and again for the start could give two different values, so both must come from one
        // reading.
        EXPECT_EQ(ended, started);
    }
}

// Someone a copy left open in a deleted crew cannot join another until the
// master closes it: the store says so in Spanish and writes nothing.
TEST_F(CrewMemberChangeTest, SomeoneStillOpenInADeletedCrewIsNamedNotJoined)
{
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString o1 = person(QStringLiteral("Olga Obrera"), workerRole);
    const QString candidate = person(QStringLiteral("Nora Jefa"), leaderRole);
    const QString free = person(QStringLiteral("Wendy Obrera"), workerRole);
    const QString free2 = person(QStringLiteral("Walter Obrero"), workerRole);
    const QString deleted = insertCrew(
        basic, {{otherLeader, QStringLiteral("LEADER")}, {o1, QStringLiteral("WORKER")}});
    // Added after the crew was built, so the crew keeps the name OTRO JEFE that the expected
    // message mentions. Nora now has an open membership there.
    sql().execute(QStringLiteral("INSERT INTO crew_memberships (id, crew_id, user_id, role_kind, "
                                 "effective_from, changed_by, created_at) VALUES ('M-NORA', ?, ?, "
                                 "'WORKER', '2026-01-01T00:00:00.000Z', 'x', "
                                 "'2026-01-01T00:00:00.000Z')"),
                  {deleted, candidate});
    // Changes the status and nothing else. The memberships stay open, which is the leftover state
    // this test is about.
    sql().execute(QStringLiteral("UPDATE crews SET status = 'ARCHIVED' WHERE id = ?"), {deleted});
    // Taken once the arrangement is complete, so that only writes made by the attempts below can
    // make a difference.
    const QString before = crewState();
    const QString message = QStringLiteral(
        "NORA JEFA FIGURA AÚN EN LA CUADRILLA ELIMINADA OTRO JEFE. SINCRONIZA CON EL NODO "
        "MAESTRO Y VUELVE A INTENTARLO.");
    // The three routes by which a person can enter a crew. Nora holds leaderRole at level 2A, so
    // the checks on level and job role do not stop her first and the leftover membership decides.
    const QList<std::function<void()>> joins = {
        [&] {
            crews().changeCrewMember(
                change(QStringLiteral("ADD"), crew, QString(), candidate, QStringLiteral("WORKER")),
                true);
        },
        [&] { crews().changeCrewLeader(crew, candidate); },
        [&] {
            // No source crew is given, and the other two people are free and fit the type, so
            // nothing else stands in the way of this crew.
            crews().createCrew(branch, {}, basic,
                               {{candidate, QStringLiteral("LEADER"), leaderRole},
                                {free, QStringLiteral("WORKER"), workerRole},
                                {free2, QStringLiteral("WORKER"), workerRole}});
        },
    };
    for (const auto &join : joins) {
        EXPECT_EQ(ruleFailure(join), message);
        // Compared after each attempt and not once at the end, so a partial write is pinned to the
        // route that made it, even if it touched only notices, the audit log or the sync queue.
        EXPECT_EQ(crewState(), before);
    }
}

} // namespace
