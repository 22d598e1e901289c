// Extraordinary groups of a day: the checks of their creation, what creating
// one takes out of the day, and what finishing one gives back.

#include "data/programming/programming_fixture.h"

#include "data/workforce/work_schedule_store.h"

namespace {

// Every test starts from one crew of three on one open order, with a truck driven by its leader.
// Tests then create an extraordinary group from some of these people and compare the day's lines,
// absences and mode before and after.
class ProgramGroups : public ProgrammingTest
{
protected:
    void SetUp() override
    {
        ProgrammingTest::SetUp();
        jefe = person(QStringLiteral("Jefe"), leaderRole);
        obrero = person(QStringLiteral("Obrero"), workerRole);
        ayudante = person(QStringLiteral("Ayudante"), helperRole);
        ot = order(QStringLiteral("INT-1"));
        // The order must exist before the crew is put on it, and the crew before it gets the
        // truck. The first person listed, jefe, becomes both the crew's leader and the truck's
        // driver.
        crew = crewOf({jefe, obrero, ayudante}, {ot});
        truck = insertVehicle(QStringLiteral("AAA111"));
        giveVehicle(crew, truck, jefe);
    }

    // The texts carry surplus blanks and lower case, so each creation also exercises the clean-up:
    // "  grupo rápido " is expected back as "GRUPO RÁPIDO", " 7:00 " as "7:00", and the blank end
    // time and notes as NULL. Members go into a set, so duplicates collapse and their order is
    // lost.
    ExtraordinaryProgramDraft draftOf(const QStringList &members, const QString &leader,
                                      const QString &driver = QString(),
                                      const QString &vehicle = QString())
    {
        ExtraordinaryProgramDraft d;
        d.workOrderId = ot;
        d.name = QStringLiteral("  grupo rápido ");
        d.reason = QStringLiteral(" emergencia ");
        d.startTime = QStringLiteral(" 7:00 ");
        d.endTime = QStringLiteral("   ");
        d.leaderUserId = leader;
        d.driverUserId = driver;
        d.vehicleItemId = vehicle;
        d.memberUserIds = QSet<QString>(members.begin(), members.end());
        d.notes = QStringLiteral("  ");
        return d;
    }

    // The day needs no prepared programme; creating a group on an empty day makes one.
    QString create(const ExtraordinaryProgramDraft &d, const QString &day = kDay)
    {
        return programs().createExtraordinaryProgramGroup(branch, day, d);
    }

    QString jefe, obrero, ayudante, ot, crew, truck;
};

TEST_F(ProgramGroups, CreationChecksInOrder)
{
    const QString other = person(QStringLiteral("Otra sede"), workerRole, otherBranch);
    const QString retired = person(QStringLiteral("Retirado"), workerRole);
    // The person is created active and then switched off, so only the active flag sets this case
    // apart from a valid member.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {retired});
    const QString closed = order(QStringLiteral("INT-2"), QStringLiteral("CLOSED"));
    const QString repair = insertVehicle(QStringLiteral("REP001"), QString(),
                                         QStringLiteral("VEHICLE"), QStringLiteral("REPAIR"));
    const QString tool = insertVehicle(QStringLiteral("H-0001"), QString(), QStringLiteral("TOOL"));
    const QString foreignTruck = insertVehicle(QStringLiteral("ZZZ999"), otherBranch);
    const QString busy = person(QStringLiteral("Ocupado"), workerRole);
    const QString van = insertVehicle(QStringLiteral("VAN001"));
    // This group really exists on the day and holds both busy and van. The cases for a person and
    // a vehicle already taken depend on it, and their messages quote its cleaned name.
    create(draftOf({busy}, busy, QString(), van));

    struct Case
    {
        const char *name;
        ExtraordinaryProgramDraft draft;
        QString message;
    };
    ExtraordinaryProgramDraft closedOrder = draftOf({obrero}, obrero);
    closedOrder.workOrderId = closed;
    // Two rules are broken at once: jefe leads without being a member, and the order does not
    // exist. The expected message is the one about the leader, which fixes that check ahead of the
    // order check. The case without members works the same way, since its leader is outside the
    // group too.
    ExtraordinaryProgramDraft missingLeaderAndOrder = draftOf({obrero}, jefe);
    missingLeaderAndOrder.workOrderId = QStringLiteral("nada");
    const QList<Case> cases = {
        {"no members", draftOf({}, jefe),
         QStringLiteral("SELECCIONA AL MENOS UNA PERSONA PARA EL GRUPO EXTRAORDINARIO.")},
        {"leader outside, before the order is looked at", missingLeaderAndOrder,
         QStringLiteral("EL RESPONSABLE DEBE PERTENECER AL GRUPO EXTRAORDINARIO.")},
        {"driver outside", draftOf({obrero}, obrero, jefe),
         QStringLiteral("EL CONDUCTOR DEBE PERTENECER AL GRUPO EXTRAORDINARIO.")},
        {"closed order", closedOrder,
         QStringLiteral("LA OT SELECCIONADA YA NO ESTÁ DISPONIBLE PARA PROGRAMAR.")},
        {"other branch person", draftOf({obrero, other}, obrero),
         QStringLiteral("UNA O MÁS PERSONAS YA NO ESTÁN ACTIVAS EN ESTA SECCIONAL.")},
        {"inactive person", draftOf({retired}, retired),
         QStringLiteral("UNA O MÁS PERSONAS YA NO ESTÁN ACTIVAS EN ESTA SECCIONAL.")},
        {"person in another active group", draftOf({obrero, busy}, obrero),
         QStringLiteral("OCUPADO YA ESTÁ EN LA PROGRAMACIÓN EXTRAORDINARIA GRUPO RÁPIDO. "
                        "FINALÍZALA ANTES DE TRASLADAR A ESA PERSONA A OTRO GRUPO TEMPORAL.")},
        {"not a vehicle", draftOf({obrero}, obrero, QString(), tool),
         QStringLiteral("EL VEHÍCULO SELECCIONADO YA NO ESTÁ DISPONIBLE.")},
        {"vehicle of another branch", draftOf({obrero}, obrero, QString(), foreignTruck),
         QStringLiteral("EL VEHÍCULO SELECCIONADO YA NO ESTÁ DISPONIBLE.")},
        {"vehicle in repair", draftOf({obrero}, obrero, QString(), repair),
         QStringLiteral("NO PUEDES TOMAR TEMPORALMENTE UN VEHÍCULO QUE ESTÁ EN MANTENIMIENTO.")},
        {"vehicle held by a group", draftOf({obrero}, obrero, QString(), van),
         QStringLiteral("ESE VEHÍCULO YA ESTÁ TOMADO TEMPORALMENTE POR GRUPO RÁPIDO. FINALIZA ESA "
                        "ACTIVIDAD ANTES DE REASIGNARLO.")},
    };
    // Taken after all the setup, including the first group. One snapshot serves every case,
    // because each refusal must leave the state exactly as it was, with no new audit row either.
    const QString before = programState();
    for (const Case &c : cases) {
        // The case name is added to the failure text, since all cases run through these same two
        // assertions.
        EXPECT_EQ(ruleFailure([&] { create(c.draft); }), c.message) << c.name;
        EXPECT_EQ(programState(), before) << c.name;
    }
}

TEST_F(ProgramGroups, CreationTakesPeopleAndVehicleOutOfTheDay)
{
    // Preparing first gives the crew its ordinary lines, so that there is something for the group
    // to take away. Libre is created afterwards and belongs to no crew, so this person enters the
    // day only through the absence.
    const QString program = programs().prepareDailyProgram(branch, kDay);
    const QString libre = person(QStringLiteral("Libre"), workerRole);
    programs().registerProgramAbsence(program, libre, QStringLiteral("PERMISO"), QString());
    // Puts the programme into an approved state directly, to show which fields creation resets:
    // the status returns to DRAFT and the approval is cleared, while the link to the copied
    // programme stays.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED', approved_by = 'a', "
                                 "copied_from_program_id = 'c' WHERE id = ?"),
                  {program});

    const QString group = create(draftOf({obrero, libre}, libre, obrero, truck));
    const QString crewName = text(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew});
    const QString name = QStringLiteral("GRUPO RÁPIDO");
    // Obrero's ordinary line is gone and the group has one line for each of its two members. The
    // truck moved as well: the crew's remaining lines show no vehicle or driver, while both group
    // lines carry the truck with obrero as driver.
    EXPECT_EQ(lines(program),
              sorted({line(QStringLiteral("PRIMARY"), crewName, jefe, ot),
                      line(QStringLiteral("PRIMARY"), crewName, ayudante, ot),
                      line(QStringLiteral("EXTRAORDINARY"), name, obrero, ot, truck, obrero),
                      line(QStringLiteral("EXTRAORDINARY"), name, libre, ot, truck, obrero)}));
    // Joining the group cancels the absence, so nobody is both absent and at work on the same day.
    EXPECT_TRUE(absentees(program).isEmpty());
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("DRAFT"));
    EXPECT_EQ(column(program, QStringLiteral("approved_by")), QStringLiteral("<null>"));
    EXPECT_EQ(column(program, QStringLiteral("copied_from_program_id")), QStringLiteral("c"));
    // MIXED, because ordinary and extraordinary lines now stand side by side.
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("MIXED"));

    const std::optional<Row> row = programs().getExtraordinaryProgramGroup(group);
    // Stops the test here if the group is missing, since the lines below dereference the optional.
    ASSERT_TRUE(row.has_value());
    // The ids are generated and the draft holds them in an unordered set, so the stored JSON list
    // is expected in sorted order.
    const QStringList members = sorted({obrero, libre});
    EXPECT_EQ(row->text(QStringLiteral("name")), name);
    EXPECT_EQ(row->text(QStringLiteral("reason")), QStringLiteral("EMERGENCIA"));
    EXPECT_EQ(row->text(QStringLiteral("start_time")), QStringLiteral("7:00"));
    EXPECT_TRUE(row->isNull(QStringLiteral("end_time")));
    EXPECT_TRUE(row->isNull(QStringLiteral("notes")));
    EXPECT_EQ(row->text(QStringLiteral("member_user_ids_json")),
              QStringLiteral("[\"%1\",\"%2\"]").arg(members[0], members[1]));
    EXPECT_EQ(row->text(QStringLiteral("vehicle_code")), QStringLiteral("AAA111"));
    EXPECT_EQ(row->text(QStringLiteral("leader_name")), QStringLiteral("LIBRE"));
    EXPECT_EQ(row->text(QStringLiteral("driver_name")), QStringLiteral("OBRERO"));
    // Creation is audited under the programme's id, whereas finishing is audited under the group's
    // own id.
    EXPECT_EQ(auditFor(program).last().text(QStringLiteral("description")),
              QStringLiteral("CREÓ GRUPO RÁPIDO PARA 2031-03-11. LOS RECURSOS SON TEMPORALES Y NO "
                             "CAMBIAN LA CUADRILLA ORIGINAL."));
    EXPECT_EQ(programs().getExtraordinaryProgramGroups(program).size(), 1);
}

// No programme is prepared here, so creation has to make the day itself. It adds only the group's
// line and does not fill in the regular crews, which is why the mode is EXTRAORDINARY and not
// MIXED. A blank name falls back to a fixed title.
TEST_F(ProgramGroups, NewDayBlankNameAndBlankDriver)
{
    ExtraordinaryProgramDraft d = draftOf({obrero}, obrero);
    d.name = QStringLiteral("   ");
    const QString group = create(d);
    const QString program = programOf();
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("DRAFT"));
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("EXTRAORDINARY"));
    EXPECT_EQ(lines(program), QStringList{line(QStringLiteral("EXTRAORDINARY"),
                                               QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA"),
                                               obrero, ot)});
    // An empty driver id has to be stored as NULL, not as an empty text.
    EXPECT_TRUE(programs().getExtraordinaryProgramGroup(group)->isNull(
        QStringLiteral("driver_user_id")));
}

TEST_F(ProgramGroups, FinishingOnAWorkingDayGivesPeopleAndVehicleBack)
{
    // A second open order doubles the ordinary lines: three people on two orders make six. The
    // closed order below belongs to the same crew but must add none.
    const QString second = order(QStringLiteral("INT-2"), QStringLiteral("IN_PROGRESS"), crew);
    const QString done = order(QStringLiteral("INT-3"), QStringLiteral("CLOSED"), crew);
    Q_UNUSED(done);
    // Without a crew there is no ordinary place to return to, so this person should disappear from
    // the day once the group is finished.
    const QString loner = person(QStringLiteral("Sin cuadrilla"), workerRole);
    const QString program = programs().prepareDailyProgram(branch, kDay);
    const QString group = create(draftOf({obrero, loner}, obrero, QString(), truck));
    // Read after creation, so the later comparison shows that finishing itself moves the timestamp
    // forward.
    const QString before = column(program, QStringLiteral("updated_at"));

    programs().finishExtraordinaryProgramGroup(group);
    const QString crewName = text(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew});
    // Before finishing, the day had four crew lines without the truck and two group lines.
    // Afterwards obrero is back on both open orders, and all six lines again show the truck with
    // jefe as driver, taken from the crew and not from the group.
    EXPECT_EQ(lines(program),
              sorted({line(QStringLiteral("PRIMARY"), crewName, jefe, ot, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, ayudante, ot, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, jefe, second, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, ayudante, second, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, obrero, ot, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, obrero, second, truck, jefe)}));
    const std::optional<Row> row = programs().getExtraordinaryProgramGroup(group);
    EXPECT_EQ(row->text(QStringLiteral("status")), QStringLiteral("FINISHED"));
    EXPECT_FALSE(row->isNull(QStringLiteral("completed_at")));
    // With the last extraordinary line gone and ordinary lines present, the mode falls back to
    // NORMAL.
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("NORMAL"));
    EXPECT_GT(column(program, QStringLiteral("updated_at")), before);
    const QList<Row> audit = auditFor(group);
    // Exactly one entry: creation left none under the group's id.
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("entity_type")),
              QStringLiteral("EXTRAORDINARY_PROGRAM_GROUP"));

    // Finishing again does nothing; the same person may now join a new group.
    const QString state = programState();
    // The snapshot includes audit rows and timestamps, so a repeated finish may not even touch
    // updated_at.
    programs().finishExtraordinaryProgramGroup(group);
    EXPECT_EQ(programState(), state);
    EXPECT_NO_THROW(create(draftOf({obrero}, obrero)));
    // An unknown id is an error, unlike a group that is already finished, which is silently
    // accepted.
    EXPECT_EQ(ruleFailure([&] { programs().finishExtraordinaryProgramGroup(QStringLiteral("x")); }),
              QStringLiteral("EL GRUPO EXTRAORDINARIO YA NO EXISTE."));
}

// The date is the Sunday after kDay, a day off in the default week. The group's line is removed,
// but obrero gets no ordinary line although the crew has an open order. With no lines left, the
// mode is expected to stay EXTRAORDINARY.
TEST_F(ProgramGroups, FinishingOnADayOffGivesNothingBackAndModeStaysExtraordinary)
{
    const QString sunday = QStringLiteral("2031-03-16");
    const QString group = create(draftOf({obrero}, obrero), sunday);
    const QString program = programOf(sunday);
    programs().finishExtraordinaryProgramGroup(group);
    EXPECT_TRUE(lines(program).isEmpty());
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("EXTRAORDINARY"));
}

TEST_F(ProgramGroups, FinishingWithABrokenMemberListUsesTheGroupsLines)
{
    // None of these texts yields a usable user id; the last one is valid JSON but holds only a
    // number and a blank. Finishing must then learn who to give back from the group's own lines,
    // so it has to read them before they are removed.
    for (const char *json : {"", "no es json", "{}", "[]", "[1, \"  \"]"}) {
        SCOPED_TRACE(json);
        // All rounds share one day and one programme. A new group with the same person is accepted
        // each time because the previous round finished its group.
        const QString group = create(draftOf({obrero}, obrero));
        sql().execute(QStringLiteral("UPDATE extraordinary_program_groups SET "
                                     "member_user_ids_json = ? WHERE id = ?"),
                      {QString::fromLatin1(json), group});
        programs().finishExtraordinaryProgramGroup(group);
        // One line is right, since obrero belongs to a single crew with a single open order.
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM daily_program_entries WHERE "
                                              "user_id = ? AND crew_type = 'PRIMARY'"),
                               {obrero})
                      .toInt(),
                  1);
        // Clears the restored line, so that the count in the next round can come only from that
        // round's finish.
        sql().execute(QStringLiteral("DELETE FROM daily_program_entries WHERE user_id = ?"),
                      {obrero});
    }
}

TEST_F(ProgramGroups, FinishingAnUnreadableDayRollsBack)
{
    const QString group = create(draftOf({obrero}, obrero));
    // The update has no condition, but creating the group made the only programme in this test.
    // The snapshot follows it, so the unreadable date is part of the state that must survive.
    sql().execute(QStringLiteral("UPDATE daily_programs SET program_date = 'mañana'"));
    const QString before = programState();
    // An unreadable date is reported as an argument error, a different kind from the rule failures
    // above. The unchanged snapshot shows that the group stays unfinished and keeps its line.
    EXPECT_EQ(argumentFailure([&] { programs().finishExtraordinaryProgramGroup(group); }),
              QStringLiteral("FECHA DE PROGRAMACIÓN INVÁLIDA."));
    EXPECT_EQ(programState(), before);
}

} // namespace
