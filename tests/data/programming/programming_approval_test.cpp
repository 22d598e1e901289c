// Missing workers, absences, submission, approval and crew removal of a
// programme, who may make them, and the store left unchanged when they fail.

#include "data/programming/programming_fixture.h"

namespace {

// Starts each test with a prepared programme: Jefe and Obrero form a crew on order 700, and both
// have a line in the day's programme. Tests that expect a refusal take programState() before the
// call and compare it afterwards, so a write that is only half undone shows up.
class ProgramApproval : public ProgrammingTest
{
protected:
    void SetUp() override
    {
        ProgrammingTest::SetUp();
        jefe = person(QStringLiteral("Jefe"), leaderRole);
        obrero = person(QStringLiteral("Obrero"), workerRole);
        // The official number 700 is what messages show; an order without one is shown by its
        // internal code.
        ot = order(QStringLiteral("INT-1"), QStringLiteral("ASSIGNED"), QString(),
                   QStringLiteral("700"));
        crew = crewOf({jefe, obrero}, {ot});
        // Prepared last, because the lines are drawn from the crews and orders that exist at that
        // moment.
        program = programs().prepareDailyProgram(branch, kDay);
    }

    // The user id is made from the branch, so the approval test can predict it in approved_by.
    void signInSectionAdmin(const QString &branchId)
    {
        signInAs(QStringLiteral("admin-") + branchId, QStringLiteral("SECTION_ADMIN"), branchId);
    }

    // A worker of the branch signed in, holding the given individual permission.
    QString signInWorkerWith(const QString &permission, const QString &accessLevel =
                                                            QStringLiteral("LEVEL_2AA"))
    {
        // The person is added in the super administrator's session, which then passes to the new
        // worker. An earlier case may have left nobody signed in.
        signInSuperAdmin();
        const QString id = person(QStringLiteral("Programador"), workerRole);
        // An empty permission adds none, which gives the worker without any right.
        if (!permission.isEmpty()) {
            // The permission may already be in the catalog, so an existing row is kept. The action
            // is the part after the last dot: MANTENIMIENTO.PROGRAMACION.CREATE gives CREATE.
            sql().execute(QStringLiteral("INSERT OR IGNORE INTO permission_catalog (id, area_code, "
                                         "module_code, module_name, action_code, action_name) "
                                         "VALUES (?, 'MANTENIMIENTO', 'PROGRAMACION', "
                                         "'Programación', ?, ?)"),
                          {permission, permission.section(QLatin1Char('.'), -1),
                           permission.section(QLatin1Char('.'), -1)});
            sql().execute(QStringLiteral("INSERT INTO individual_permissions (user_id, "
                                         "permission_id, allowed, updated_at, updated_by) "
                                         "VALUES (?, ?, 1, ?, 'x')"),
                          {id, permission, LocalDatabase::now()});
        }
        // The default access level gives no right to manage programmes by itself, so the result
        // depends on the permission alone.
        signInAs(id, QStringLiteral("WORKER"), branch, accessLevel);
        return id;
    }

    // Turns each notification into one line of text joined by '|', sorted because the order by
    // generated ids changes from run to run.
    QStringList notices()
    {
        QStringList out;
        for (const Row &row : sql().query(QStringLiteral(
                 "SELECT user_id, type, title, body, entity_type, entity_id "
                 "FROM system_notifications ORDER BY user_id, entity_id, rowid")))
            out.append(QStringList{row.text(QStringLiteral("user_id")),
                                   row.text(QStringLiteral("type")), row.text(QStringLiteral("title")),
                                   row.text(QStringLiteral("body")),
                                   row.text(QStringLiteral("entity_type")),
                                   row.text(QStringLiteral("entity_id"))}
                           .join(QLatin1Char('|')));
        return sorted(out);
    }

    // Ids filled in SetUp. The rights test replaces program whenever it prepares the day again.
    QString jefe, obrero, ot, crew, program;
};

// --- Missing workers and absences ------------------------------------------------------------------

TEST_F(ProgramApproval, MissingWorkers)
{
    const QString sinCargo = person(QStringLiteral("Beatriz Sin Cargo"), workerRole);
    // Having no job role does not exempt anybody: this worker must be listed.
    sql().execute(QStringLiteral("UPDATE users SET job_role_id = NULL WHERE id = ?"), {sinCargo});
    const QString noNeed = person(QStringLiteral("Carlos"), helperRole);
    // Exempts the whole role, so Carlos is left out without a line or an absence.
    sql().execute(QStringLiteral("UPDATE job_roles SET needs_programming = 0 WHERE id = ?"),
                  {helperRole});
    const QString absent = person(QStringLiteral("Ausente"), workerRole);
    const QString extra = person(QStringLiteral("Andrés Extra"), workerRole);
    const QString retired = person(QStringLiteral("Retirado"), workerRole);
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {retired});
    person(QStringLiteral("Otra sede"), workerRole, otherBranch);
    const QString zoe = person(QStringLiteral("zoe"), workerRole);
    Q_UNUSED(noNeed);
    // A recorded absence settles the day for this worker just as a line does.
    programs().registerProgramAbsence(program, absent, QStringLiteral("PERMISO"), QString());
    // An extraordinary line counts as being programmed, so Andrés is not missing.
    insertLine(program, ot, extra, QStringLiteral("EXTRAORDINARY"), QStringLiteral("X"));

    QStringList names;
    for (const WorkerDetails &w : programs().getMissingProgramWorkers(program))
        names.append(w.fullName);
    // What remains is the worker without a role and the active one with nothing recorded, in upper
    // case and in order of name.
    EXPECT_EQ(names, (QStringList{QStringLiteral("BEATRIZ SIN CARGO"), QStringLiteral("ZOE")}));
    Q_UNUSED(zoe);

    // The same two people are still without a line, but an extraordinary programme does not have
    // to cover the whole staff.
    sql().execute(QStringLiteral("UPDATE daily_programs SET program_mode = 'EXTRAORDINARY'"));
    EXPECT_TRUE(programs().getMissingProgramWorkers(program).isEmpty());
    // An unknown programme gives an empty list here, whereas the writes refuse it with a message.
    EXPECT_TRUE(programs().getMissingProgramWorkers(QStringLiteral("nada")).isEmpty());
}

TEST_F(ProgramApproval, AbsenceIsUpsertedAndBumpsTheProgramme)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    // An old date makes the new version visible: the later comparison as text passes as soon as
    // the call writes a current date.
    sql().execute(QStringLiteral("UPDATE daily_programs SET updated_at = '2020-01-01'"));
    programs().registerProgramAbsence(program, ana, QStringLiteral("  permiso  "),
                                      QStringLiteral("  cita  "));
    // The second call for the same person replaces the first. The reason is trimmed and put in
    // upper case, accent included, and blank notes clear the earlier "cita" to null.
    programs().registerProgramAbsence(program, ana, QStringLiteral(" capacitación "),
                                      QStringLiteral("   "));
    const QList<Row> rows = programs().getProgramAbsences(program);
    // One row for two calls, and an ASSERT because the next lines read it.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].text(QStringLiteral("reason")), QStringLiteral("CAPACITACIÓN"));
    EXPECT_TRUE(rows[0].isNull(QStringLiteral("notes")));
    EXPECT_EQ(rows[0].text(QStringLiteral("created_by")), QStringLiteral("local-super-admin"));
    EXPECT_GT(column(program, QStringLiteral("updated_at")), QStringLiteral("2020-01-01"));
    EXPECT_TRUE(auditFor(program).size() == 1) << "only the preparation is audited";
}

TEST_F(ProgramApproval, AbsenceFailsWholeOnAGoneProgrammeOrABrokenWrite)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    EXPECT_EQ(ruleFailure([&] {
                  programs().registerProgramAbsence(QStringLiteral("nada"), ana,
                                                    QStringLiteral("PERMISO"), QString());
              }),
              QStringLiteral("LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE."));
    const QString before = programState();
    // Makes the programme's update fail while the absence itself can still be written, which tests
    // that both belong to one transaction.
    breakUpdates(QStringLiteral("daily_programs"));
    EXPECT_FALSE(failureOf<SqlError>([&] {
                     programs().registerProgramAbsence(program, ana, QStringLiteral("PERMISO"),
                                                       QString());
                 }).isEmpty());
    EXPECT_EQ(programState(), before) << "no absence without the programme's new version";
}

// --- Submission ------------------------------------------------------------------------------------

TEST_F(ProgramApproval, SubmissionByStatus)
{
    // A case without a message must succeed. Submitting a programme that is already pending is
    // allowed and simply submits it again.
    const struct
    {
        const char *status;
        const char *message;
    } cases[] = {{"DRAFT", nullptr},
                 {"PENDING_APPROVAL", nullptr},
                 {"PUBLISHED", "LA PROGRAMACIÓN YA ESTÁ PUBLICADA."},
                 {"CLEARED", "LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Each round resets the row, because a successful one leaves it pending with new dates
        // that would hide what the next round does.
        sql().execute(QStringLiteral("UPDATE daily_programs SET status = ?, approved_by = 'a', "
                                     "submitted_at = NULL, updated_at = '2020-01-01'"),
                      {QString::fromLatin1(c.status)});
        const QString before = programState();
        const QString failure = ruleFailure([&] { programs().submitDailyProgram(program); });
        if (c.message) {
            EXPECT_EQ(failure, QString::fromUtf8(c.message));
            EXPECT_EQ(programState(), before);
        } else {
            // ruleFailure gives an empty text when the call throws no rule error.
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("PENDING_APPROVAL"));
            // column() shows a database null as "<null>", so this means that a date was written.
            EXPECT_NE(column(program, QStringLiteral("submitted_at")), QStringLiteral("<null>"));
            EXPECT_GT(column(program, QStringLiteral("updated_at")), QStringLiteral("2020-01-01"));
        }
    }
    EXPECT_EQ(ruleFailure([&] { programs().submitDailyProgram(QStringLiteral("nada")); }),
              QStringLiteral("LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE."));
}

TEST_F(ProgramApproval, SubmissionWithMissingWorkers)
{
    // Neither has a line or an absence, which gives the 2 in the message; the crew's two members
    // are not counted.
    person(QStringLiteral("Ana"), workerRole);
    person(QStringLiteral("Beto"), workerRole);
    const QString before = programState();
    EXPECT_EQ(ruleFailure([&] { programs().submitDailyProgram(program); }),
              QStringLiteral("Falta definir la programación o novedad de 2 trabajador(es)."));
    EXPECT_EQ(programState(), before);
}

// --- Approval --------------------------------------------------------------------------------------

TEST_F(ProgramApproval, ApprovalNotifiesOncePerPersonAndOrder)
{
    const QString second = order(QStringLiteral("INT-2"));
    insertLine(program, ot, obrero, QStringLiteral("SUPPORT"), QStringLiteral("APOYO"));
    insertLine(program, second, obrero, QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"));
    // Submitted by the super administrator and approved by the section's administrator, so that
    // approved_by shows who approved.
    programs().submitDailyProgram(program);
    signInSectionAdmin(branch);
    programs().approveDailyProgram(program);

    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("PUBLISHED"));
    EXPECT_EQ(column(program, QStringLiteral("approved_by")), QStringLiteral("admin-") + branch);
    // The name is stored next to the id, in upper case.
    EXPECT_EQ(column(program, QStringLiteral("approved_by_name")),
              QStringLiteral("USUARIO ADMIN-") + branch.toUpper());
    // The first order is named by its official number and the second, which has none, by its
    // internal code.
    const QString body700 = QStringLiteral("TIENES PROGRAMACIÓN PARA 2031-03-11 EN LA OT 700.");
    const QString bodyInt = QStringLiteral("TIENES PROGRAMACIÓN PARA 2031-03-11 EN LA OT INT-2.");
    const QString head = QStringLiteral("|PROGRAM_PUBLISHED|PROGRAMACIÓN APROBADA|");
    EXPECT_EQ(notices(), sorted({jefe + head + body700 + QStringLiteral("|WORK_ORDER|") + ot,
                                 obrero + head + body700 + QStringLiteral("|WORK_ORDER|") + ot,
                                 obrero + head + bodyInt + QStringLiteral("|WORK_ORDER|") + second}));
    EXPECT_EQ(auditFor(program).last().text(QStringLiteral("action")), QStringLiteral("APPROVE"));
    // The approval leaves an audit entry for the programme but nothing in the sync queue for it.
    EXPECT_TRUE(queueFor(program).isEmpty());

    // A new preparation, submission and approval notifies everybody again.
    signInSuperAdmin();
    // Preparing again rebuilds the lines from the crews, so the two added by hand disappear.
    programs().prepareDailyProgram(branch, kDay);
    programs().submitDailyProgram(program);
    programs().approveDailyProgram(program);
    // Three notices from the first approval and two from the second, one each for Jefe and Obrero
    // on order 700. Earlier notices do not hold back new ones.
    EXPECT_EQ(notices().size(), 5);
}

TEST_F(ProgramApproval, ApprovalBringsTheChatMembersInStep)
{
    // A chat thread belongs to a company, so the branch's company is looked up first.
    const QString company = text(QStringLiteral("SELECT company_id FROM branches WHERE id = ?"),
                                 {branch});
    const QString now = LocalDatabase::now();
    // The thread starts without members, so those found at the end were added by the calls below.
    sql().execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, "
                                 "work_order_id, created_at, created_by) VALUES ('t1', ?, "
                                 "'WORK_ORDER', 'OT 700', ?, ?, 'x')"),
                  {company, ot, now});
    programs().submitDailyProgram(program);
    programs().approveDailyProgram(program);
    // Only members who have not left count, and they must be exactly the people programmed on the
    // order.
    EXPECT_EQ(sorted(store().stringColumn(QStringLiteral("SELECT user_id FROM chat_members WHERE "
                                                         "thread_id = 't1' AND left_at IS NULL"),
                                          {}, QStringLiteral("user_id"))),
              sorted({jefe, obrero}));
}

// Approving takes more than managing: a LEVEL_1 worker may change the programme, as the rights
// test shows, but may not publish it.
TEST_F(ProgramApproval, ApprovalRefusals)
{
    programs().submitDailyProgram(program);
    const QString levelOne = person(QStringLiteral("Nivel uno"), workerRole);
    struct Case
    {
        const char *name;
        std::function<void()> signIn;
        QString message;
    };
    const QList<Case> cases = {
        {"nobody", [&] { store().setCurrentUser(std::nullopt); },
         QStringLiteral("La publicación final debe ser aprobada por un Administrador.")},
        {"LEVEL_1 worker",
         [&] { signInAs(levelOne, QStringLiteral("WORKER"), branch, QStringLiteral("LEVEL_1")); },
         QStringLiteral("La publicación final debe ser aprobada por un Administrador.")},
        {"section admin of another branch", [&] { signInSectionAdmin(otherBranch); },
         QStringLiteral("La publicación final debe ser aprobada por un Administrador.")},
    };
    // Taken once for all cases, since a refusal must leave nothing behind for the next one either.
    const QString before = programState();
    for (const Case &c : cases) {
        c.signIn();
        EXPECT_EQ(ruleFailure([&] { programs().approveDailyProgram(program); }), c.message)
            << c.name;
        EXPECT_EQ(programState(), before) << c.name;
    }
    signInSuperAdmin();
    // Added after the submission, so the approval has to count the missing workers itself and
    // cannot rely on the earlier check.
    person(QStringLiteral("Falta"), workerRole);
    // A new starting point, taken after the person was added.
    const QString withMissing = programState();
    EXPECT_EQ(ruleFailure([&] { programs().approveDailyProgram(program); }),
              QStringLiteral("No se puede publicar: hay personal sin programación o novedad."));
    EXPECT_EQ(programState(), withMissing);
    for (const QString &gone : {QStringLiteral("nada"), program}) {
        // The first pass uses an unknown id, the second the real programme once cleared; both
        // count as gone. Falta is still missing at that point, so the cleared status is checked
        // before the staff.
        if (gone == program)
            sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'CLEARED'"));
        EXPECT_EQ(ruleFailure([&] { programs().approveDailyProgram(gone); }),
                  QStringLiteral("LA PROGRAMACIÓN YA NO ESTÁ DISPONIBLE."));
    }
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("CLEARED"));
}

// The notices are written as part of the approval. When they cannot be stored, the programme must
// not stay published, or nobody would learn of it.
TEST_F(ProgramApproval, ApprovalFailingMidwayLeavesTheProgrammePending)
{
    programs().submitDailyProgram(program);
    const QString before = programState();
    breakInserts(QStringLiteral("system_notifications"));
    EXPECT_FALSE(failureOf<SqlError>([&] { programs().approveDailyProgram(program); }).isEmpty());
    EXPECT_EQ(programState(), before);
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("PENDING_APPROVAL"));
}

// --- Rights ------------------------------------------------------------------------------------------

TEST_F(ProgramApproval, WhoMayChangeTheProgramme)
{
    // Each case signs somebody in and says whether that person may change the branch's programme.
    // Either the create or the edit permission is enough for a worker.
    const struct
    {
        const char *name;
        std::function<void()> signIn;
        bool allowed;
    } cases[] = {
        {"super administrator", [&] { signInSuperAdmin(); }, true},
        {"section administrator of the branch", [&] { signInSectionAdmin(branch); }, true},
        {"section administrator of another branch", [&] { signInSectionAdmin(otherBranch); }, false},
        {"LEVEL_1 of the branch",
         [&] { signInAs(QStringLiteral("n1"), QStringLiteral("WORKER"), branch, QStringLiteral("LEVEL_1")); },
         true},
        {"worker with programming create",
         [&] { signInWorkerWith(QStringLiteral("MANTENIMIENTO.PROGRAMACION.CREATE")); }, true},
        {"worker with programming edit",
         [&] { signInWorkerWith(QStringLiteral("MANTENIMIENTO.PROGRAMACION.EDIT")); }, true},
        {"worker without permission", [&] { signInWorkerWith(QString()); }, false},
        {"nobody signed in", [&] { store().setCurrentUser(std::nullopt); }, false},
    };
    const QString notAllowed =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LA PROGRAMACIÓN DE ESTA SECCIONAL.");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.signIn();
        // Taken after the sign-in, because some cases add a worker and a permission first.
        const QString before = programState();
        // The writes run in this order on the same programme. Clearing comes last, since the
        // others need it to be there.
        const QList<std::pair<const char *, std::function<void()>>> writes = {
            {"prepare", [&] { programs().prepareDailyProgram(branch, kDay); }},
            {"absence",
             [&] { programs().registerProgramAbsence(program, jefe, QStringLiteral("X"), QString()); }},
            {"group",
             [&] {
                 // A draft with one person as both leader and member, who is already in the crew.
                 // It may be refused for other reasons, which does not matter here.
                 ExtraordinaryProgramDraft d;
                 d.workOrderId = ot;
                 d.reason = QStringLiteral("OTRO");
                 d.leaderUserId = obrero;
                 d.memberUserIds = {obrero};
                 programs().createExtraordinaryProgramGroup(branch, kDay, d);
             }},
            {"remove crew",
             [&] {
                 // No crew is called X, so in an allowed case this checks the right without taking
                 // lines away.
                 programs().removeCrewGroupFromDailyProgram(QStringLiteral("X"), QStringLiteral("X"),
                                                            QStringLiteral("PRIMARY"), program, {ot});
             }},
            {"clear", [&] { programs().clearDailyProgramDraft(program); }},
        };
        for (const auto &[name, write] : writes) {
            const QString failure = ruleFailure(write);
            // An allowed user may still meet another rule, so the check is only that the refusal
            // is not about rights. A user without the right must get exactly that message from
            // every write.
            if (c.allowed)
                EXPECT_NE(failure, notAllowed) << name;
            else
                EXPECT_EQ(failure, notAllowed) << name;
        }
        // Compared once after all the writes, so a change made by any of them would show.
        if (!c.allowed)
            EXPECT_EQ(programState(), before);
        // The question asked beforehand must give the same answer as the writes enforce.
        EXPECT_EQ(programs().canManagePrograms(branch), c.allowed);
        signInSuperAdmin();
        // An allowed round has cleared the programme, so the day is prepared again as super
        // administrator and the id is taken anew for the next case.
        program = programs().prepareDailyProgram(branch, kDay);
    }
}

// --- Crew removal -------------------------------------------------------------------------------------

TEST_F(ProgramApproval, CrewRemoval)
{
    // The removal finds the crew's lines by the crew's name, so the name is read from the store.
    const QString crewName = text(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew});
    const QString running = order(QStringLiteral("INT-2"), QStringLiteral("IN_PROGRESS"));
    // The official number is blank, so the message must show the internal code INT-3 instead.
    const QString paused = order(QStringLiteral("INT-3"), QStringLiteral("PAUSED"), QString(),
                                 QStringLiteral("  "));
    const QString before = programState();
    // Removals that must be refused. Blank and null order ids are dropped first, which leaves the
    // second case without any order. In the third, the running and paused orders block the whole
    // removal, so order 700 keeps its lines too.
    const struct
    {
        const char *type;
        QStringList orders;
        QString message;
    } refused[] = {
        {"EXTRAORDINARY", {ot},
         QStringLiteral("SOLO SE PUEDEN DESPROGRAMAR CUADRILLAS NORMALES O DE APOYO DESDE ESTA "
                        "ACCIÓN.")},
        {"PRIMARY", {QStringLiteral("  "), QString()},
         QStringLiteral("LA CUADRILLA NO TIENE OT PROGRAMADAS PARA RETIRAR.")},
        {"PRIMARY", {ot, running, paused},
         QStringLiteral("NO SE PUEDE DESPROGRAMAR LA CUADRILLA PORQUE HAY OT EN EJECUCIÓN O PAUSA: "
                        "INT-2, INT-3.")},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(ruleFailure([&] {
                      programs().removeCrewGroupFromDailyProgram(
                          QStringLiteral("ADMIN"), crewName, QString::fromLatin1(c.type), program,
                          c.orders);
                  }),
                  c.message);
        EXPECT_EQ(programState(), before);
    }
    // While an approval is awaited the lines are locked, even for a request that would otherwise
    // be accepted.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PENDING_APPROVAL'"));
    EXPECT_EQ(ruleFailure([&] {
                  programs().removeCrewGroupFromDailyProgram(QStringLiteral("ADMIN"), crewName,
                                                             QStringLiteral("PRIMARY"), program, {ot});
              }),
              QStringLiteral("LA PROGRAMACIÓN ESTÁ PENDIENTE DE APROBACIÓN. ESPERA LA DECISIÓN "
                             "ANTES DE MODIFICARLA."));
    // A published programme can be changed again, and it stays published after the removal.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED'"));

    // An extraordinary line stays; the mode follows.
    const QString extra = person(QStringLiteral("Extra"), workerRole);
    insertLine(program, ot, extra, QStringLiteral("EXTRAORDINARY"), QStringLiteral("X"));
    // The type is trimmed and read without regard to case, and the order given twice, once with
    // blanks, counts once. The result is the number of lines taken away: two, for Jefe and Obrero.
    EXPECT_EQ(programs().removeCrewGroupFromDailyProgram(QStringLiteral("ADMIN"), crewName,
                                                         QStringLiteral("  primary "), program,
                                                         {ot, QStringLiteral(" ") + ot + QStringLiteral(" ")}),
              2);
    EXPECT_EQ(lines(program), QStringList{line(QStringLiteral("EXTRAORDINARY"), QStringLiteral("X"),
                                               extra, ot)});
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("PUBLISHED"));
    // Only the extraordinary line is left, so the mode is worked out again from the remaining
    // lines.
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("EXTRAORDINARY"));
    // The text carries the same count as the result, 2, together with the programme's day.
    EXPECT_EQ(auditFor(program).last().text(QStringLiteral("description")),
              QStringLiteral("ADMIN DESPROGRAMÓ LA CUADRILLA ") + crewName +
                  QStringLiteral(" DEL 2031-03-11. SE RETIRARON 2 ASIGNACIONES DIARIAS SIN "
                                 "MODIFICAR LA CUADRILLA NI LAS OT PERMANENTES."));
    const qsizetype audits = auditFor(program).size();
    // The crew has no lines left, so the second call returns 0 and adds no audit entry.
    EXPECT_EQ(programs().removeCrewGroupFromDailyProgram(QStringLiteral("ADMIN"), crewName,
                                                         QStringLiteral("PRIMARY"), program, {ot}),
              0);
    EXPECT_EQ(auditFor(program).size(), audits);
}

} // namespace
