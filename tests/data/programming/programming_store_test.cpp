// The programme of a day: its reads, its preparation from the live work
// orders, the copy from the previous working day and the clearing of a draft.

#include "data/programming/programming_fixture.h"

namespace {

// Runs the programme store against a test database and checks what it reads, prepares, copies and
// clears for one branch and day. Rows are seeded through fixture helpers or plain SQL, the store
// is called through programs(), and the outcome is compared as sorted lines, header columns, audit
// rows or a snapshot of the state. Preparing and copying both rebuild the normal lines of a day,
// keep its extraordinary groups and put the header back to draft. The failure tests take the
// snapshot before the failing call, so the order of those steps matters.
class ProgramReads : public ProgrammingTest
{};
class ProgramPreparation : public ProgrammingTest
{};
class ProgramCopy : public ProgrammingTest
{};

// --- Reads ---------------------------------------------------------------------------------------

TEST_F(ProgramReads, EntriesCarryLabelsLeadersVehiclesAndComeInOrder)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString beto = person(QStringLiteral("Beto"), workerRole);
    const QString caro = person(QStringLiteral("caro"), workerRole);
    const QString pending = order(QStringLiteral("INT-9"), QStringLiteral("ASSIGNED"));
    const QString blank = order(QStringLiteral("INT-8"), QStringLiteral("ASSIGNED"));
    // A number made only of blanks has to read like a missing one: the label falls back to the
    // internal code, giving "INT-8 · OT PENDIENTE", whereas order 500 shows as "OT 500" without
    // its internal code.
    sql().execute(QStringLiteral("UPDATE work_orders SET official_number = '  ' WHERE id = ?"),
                  {blank});
    const QString numbered =
        order(QStringLiteral("INT-7"), QStringLiteral("ASSIGNED"), QString(), QStringLiteral("500"));
    // Beto leads the order itself, so he is flagged on its PRIMARY line but not on his SUPPORT
    // line. The location goes in as lower case through plain SQL, which lets the later check for
    // "SUR" prove that the read turns it into upper case.
    sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ?, location = 'sur' "
                                 "WHERE id = ?"),
                  {beto, numbered});
    // Caro leads this support crew, and that is what flags her SUPPORT line. Beto gets a line
    // under the same crew name without belonging to the crew, so the two leader sources can be
    // told apart.
    supportCrew(numbered, QStringLiteral("Apoyo Norte"), caro, {caro});
    const QString vehicle = insertVehicle(QStringLiteral(" abc123 "));
    const QString blankVehicle = insertVehicle(QStringLiteral("   "));
    const QString program = insertProgram(kDay, QStringLiteral("DRAFT"));
    insertLine(program, numbered, ana);
    insertLine(program, numbered, beto);
    insertLine(program, numbered, beto, QStringLiteral("SUPPORT"), QStringLiteral("APOYO NORTE"));
    insertLine(program, numbered, caro, QStringLiteral("SUPPORT"), QStringLiteral("APOYO NORTE"));
    insertLine(program, numbered, ana, QStringLiteral("RECORREDOR"), QStringLiteral("RECORREDOR"));
    insertLine(program, pending, ana);
    insertLine(program, blank, caro);
    // Only the PRIMARY lines of order 500 receive the vehicle. Its SUPPORT and RECORREDOR lines
    // must therefore read a null code, which shows that a vehicle belongs to a line and is not
    // spread over the whole order.
    sql().execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = ? WHERE "
                                 "work_order_id = ? AND crew_type = 'PRIMARY'"),
                  {vehicle, numbered});
    // A vehicle whose code is blank must come back as a null code, not as an empty string; the
    // "<null>" marker in the compared text keeps those two apart.
    sql().execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = ? WHERE "
                                 "work_order_id = ?"),
                  {blankVehicle, pending});

    // Without the third argument the read returns published programmes only; passing false lets
    // drafts through as well. The same seven lines appear under the default once the status is
    // changed at the end of the test.
    EXPECT_TRUE(programs().getProgramEntries(branch, kDay).isEmpty()) << "a draft is not published";
    const QList<ProgramEntry> entries = programs().getProgramEntries(branch, kDay, false);
    QStringList seen;
    for (const ProgramEntry &e : entries)
        seen.append(QStringList{e.workOrderLabel, e.crewType, e.crewName, e.workerName,
                                e.isLeader ? QStringLiteral("L") : QStringLiteral("-"),
                                e.vehicleCode.isNull() ? QStringLiteral("<null>") : e.vehicleCode}
                        .join(QLatin1Char('|')));
    // Orders without number first (both pending ones, in code order of the
    // null/blank number), then crew type, crew name, leaders, names.
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("INT-9 · OT PENDIENTE|PRIMARY|CUADRILLA PRINCIPAL|ANA|-|<null>"),
                        QStringLiteral("INT-8 · OT PENDIENTE|PRIMARY|CUADRILLA PRINCIPAL|CARO|-|<null>"),
                        QStringLiteral("OT 500|PRIMARY|CUADRILLA PRINCIPAL|BETO|L|ABC123"),
                        QStringLiteral("OT 500|PRIMARY|CUADRILLA PRINCIPAL|ANA|-|ABC123"),
                        QStringLiteral("OT 500|RECORREDOR|RECORREDOR|ANA|-|<null>"),
                        QStringLiteral("OT 500|SUPPORT|APOYO NORTE|CARO|L|<null>"),
                        QStringLiteral("OT 500|SUPPORT|APOYO NORTE|BETO|-|<null>")}));
    // Index 2 is Beto's PRIMARY line, the first one of order 500 after the two pending orders, so
    // these checks depend on the order asserted just above.
    EXPECT_EQ(entries[2].location, QStringLiteral("SUR"));
    EXPECT_EQ(entries[2].title, QStringLiteral("TRABAJO"));
    EXPECT_EQ(entries[2].jobRoleName, QStringLiteral("LINIERO"));

    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED' WHERE id = ?"),
                  {program});
    EXPECT_EQ(programs().getProgramEntries(branch, kDay).size(), 7);
}

// Covers two reads that depend on earlier writes: the leader flag on a group's line, and a day
// whose draft was cleared. Ana leads the order and Beto the group, so a flag taken from the wrong
// place would swap the expected result.
TEST_F(ProgramReads, ExtraordinaryLeaderAndClearedProgrammes)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString beto = person(QStringLiteral("Beto"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"));
    sql().execute(QStringLiteral("UPDATE work_orders SET leader_user_id = ? WHERE id = ?"),
                  {ana, ot});
    ExtraordinaryProgramDraft draft;
    draft.workOrderId = ot;
    draft.reason = QStringLiteral("emergencia");
    draft.leaderUserId = beto;
    draft.memberUserIds = {ana, beto};
    programs().createExtraordinaryProgramGroup(branch, kDay, draft);
    QStringList leaders;
    for (const ProgramEntry &e : programs().getProgramEntries(branch, kDay, false))
        leaders.append(e.workerName + (e.isLeader ? QStringLiteral(" L") : QString()));
    // The order's leader is no leader on a group's line; the group's is.
    EXPECT_EQ(leaders, (QStringList{QStringLiteral("BETO L"), QStringLiteral("ANA")}));

    // The id must be fetched before clearing, because afterwards getDailyProgram no longer returns
    // the programme even though its row stays in the table. Preparing the day again brings that
    // row back under the same id, so references to the id stay valid.
    const QString id = programOf();
    ASSERT_TRUE(programs().getDailyProgram(branch, kDay).has_value());
    programs().clearDailyProgramDraft(id);
    EXPECT_FALSE(programs().getDailyProgram(branch, kDay).has_value());
    EXPECT_TRUE(programs().getProgramEntries(branch, kDay, false).isEmpty());
    EXPECT_EQ(programs().prepareDailyProgram(branch, kDay), id) << "the cleared row is reused";
}

// --- Preparation ---------------------------------------------------------------------------------

struct OrderCase
{
    const char *name;
    const char *status;
    // Chooses how the person is attached: true puts them in a crew that holds the order, false
    // makes them a direct member and leader of the order. The dates only decide the outcome in the
    // second case.
    bool withCrew;
    // A null pointer is stored as SQL NULL and "" as an empty string. Both mean an open bound for
    // start and end alike.
    const char *start;
    const char *end;
    // The expected outcome for the prepared day, 2031-03-11.
    bool programmed;
};

// Runs a table of orders through a single preparation and compares the names of those that got
// lines. An order with a crew is taken whatever its dates, so the range ending on 2031-02-01 still
// counts. Without a crew the day must lie within the inclusive range: 03-11 to 03-11 is in, a
// start on 03-12 or an end on 03-10 is out. Pending, field finished and closed orders stay out.
TEST_F(ProgramPreparation, WhichOrdersArePrepared)
{
    const OrderCase cases[] = {
        {"assigned crew, range ended before", "ASSIGNED", true, "2031-01-01", "2031-02-01", true},
        {"assigned no crew, starts after", "ASSIGNED", false, "2031-03-12", nullptr, false},
        {"assigned no crew, open dates", "ASSIGNED", false, nullptr, nullptr, true},
        {"assigned no crew, empty dates", "ASSIGNED", false, "", "", true},
        {"in progress no crew, inside", "IN_PROGRESS", false, "2031-03-11", "2031-03-11", true},
        {"standby no crew, ended before", "STANDBY", false, nullptr, "2031-03-10", false},
        {"paused crew", "PAUSED", true, nullptr, nullptr, true},
        {"pending assignment", "PENDING_ASSIGNMENT", false, nullptr, nullptr, false},
        {"field finished crew", "FIELD_FINISHED", true, nullptr, nullptr, false},
        {"closed crew", "CLOSED", true, nullptr, nullptr, false},
    };
    QStringList expected;
    int n = 0;
    for (const OrderCase &c : cases) {
        // Every case gets a person of its own, so no result can depend on somebody being on two
        // orders. The counter also forms the codes INT-1 to INT-10, by which the second loop finds
        // the orders again.
        const QString leader = person(QStringLiteral("Jefe %1").arg(++n), leaderRole);
        const QString id =
            order(QStringLiteral("INT-%1").arg(n), QString::fromLatin1(c.status), QString(),
                  QString(), c.start ? QVariant(QString::fromLatin1(c.start)) : QVariant(),
                  c.end ? QVariant(QString::fromLatin1(c.end)) : QVariant());
        if (c.withCrew)
            crewOf({leader}, {id});
        else
            member(id, leader, true);
        if (c.programmed)
            expected.append(QString::fromLatin1(c.name));
    }
    const QString program = programs().prepareDailyProgram(branch, kDay);
    QStringList programmed;
    // The counter restarts so that INT-n refers to the same case as in the first loop. Both lists
    // are filled in table order, which is why they can be compared without sorting.
    n = 0;
    for (const OrderCase &c : cases) {
        ++n;
        if (sql().scalar(QStringLiteral("SELECT COUNT(*) FROM daily_program_entries e JOIN "
                                        "work_orders w ON w.id = e.work_order_id WHERE "
                                        "e.program_id = ? AND w.internal_code = ?"),
                         {program, QStringLiteral("INT-%1").arg(n)})
                .toInt() > 0)
            programmed.append(QString::fromLatin1(c.name));
    }
    EXPECT_EQ(programmed, expected);
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("DRAFT"));
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("NORMAL"));
    // A first preparation writes exactly one audit row for the programme, and the date in its text
    // is the prepared day.
    const QList<Row> audit = auditFor(program);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].text(QStringLiteral("action")), QStringLiteral("PREPARE"));
    EXPECT_EQ(audit[0].text(QStringLiteral("description")),
              QStringLiteral("Preparó la programación normal del 2031-03-11 a partir de las OT "
                             "asignadas sin alterar los grupos extraordinarios activos."));
    // Preparing a draft must leave nothing in the queue for this programme.
    EXPECT_TRUE(queueFor(program).isEmpty());
}

// One preparation draws on four sources at once: the crew, the support crew, the activity groups
// and the vehicle assignment. Obrero is in both the crew and the support crew of the same order
// and keeps a line in each, so normal lines are not reduced to one per person.
TEST_F(ProgramPreparation, CrewsSupportActivitiesAndVehicles)
{
    const QString jefe = person(QStringLiteral("Jefe"), leaderRole);
    const QString obrero = person(QStringLiteral("Obrero"), workerRole);
    const QString apoyo = person(QStringLiteral("Apoyo"), workerRole);
    const QString rec = person(QStringLiteral("Recorredor"), workerRole);
    const QString cli = person(QStringLiteral("Cliente"), workerRole);
    const QString topo = person(QStringLiteral("Topógrafo"), workerRole);
    const QString ot1 = order(QStringLiteral("INT-1"));
    const QString crew = crewOf({jefe, obrero}, {ot1});
    const QString truck = insertVehicle(QStringLiteral("AAA111"));
    // The truck and its driver end up on the lines of the whole crew, Obrero's included, and not
    // just on the driver's own. The support and activity lines of the same order get neither.
    giveVehicle(crew, truck, jefe);
    supportCrew(ot1, QStringLiteral("APOYO SUR"), apoyo, {apoyo, obrero});
    const QString closed = order(QStringLiteral("INT-2"), QStringLiteral("CLOSED"));
    // The group hangs on a closed order, which gets no crew lines in a preparation, yet Recorredor
    // is still programmed on it: activity groups are not filtered by the status of their order.
    activityGroup(QStringLiteral("RECORREDOR"), QStringLiteral("ruta"), closed, {rec});
    activityGroup(QStringLiteral("APOYO_CLIENTE"), QStringLiteral("energía"), ot1, {cli});
    activityGroup(QStringLiteral("TOPO_GRAFIA"), QStringLiteral("x"), ot1, {topo});

    const QString program = programs().prepareDailyProgram(branch, kDay);
    const QString crewName = text(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew});
    // Shows how activity names are built. RECORREDOR ignores its detail "ruta", APOYO_CLIENTE
    // appends its detail in upper case after a dot, and a type without a wording of its own,
    // TOPO_GRAFIA, just has the underscore turned into a space and drops "x".
    EXPECT_EQ(lines(program),
              sorted({line(QStringLiteral("PRIMARY"), crewName, jefe, ot1, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, obrero, ot1, truck, jefe),
                      line(QStringLiteral("SUPPORT"), QStringLiteral("APOYO SUR"), apoyo, ot1),
                      line(QStringLiteral("SUPPORT"), QStringLiteral("APOYO SUR"), obrero, ot1),
                      line(QStringLiteral("RECORREDOR"), QStringLiteral("RECORREDOR"), rec, closed),
                      line(QStringLiteral("APOYO_CLIENTE"), QStringLiteral("APOYO A CLIENTE · ENERGÍA"),
                           cli, ot1),
                      line(QStringLiteral("TOPO_GRAFIA"), QStringLiteral("TOPO GRAFIA"), topo, ot1)}));
}

// Covers two orders whose crew data and member list disagree. With an archived crew the order's
// own members count; with a live crew the crew's members win, and the order's list is changed to
// match.
TEST_F(ProgramPreparation, ArchivedCrewAndMembersRewrittenFromTheCrew)
{
    const QString jefe = person(QStringLiteral("Jefe"), leaderRole);
    const QString obrero = person(QStringLiteral("Obrero"), workerRole);
    const QString otro = person(QStringLiteral("Otro"), workerRole);
    const QString archivedOrder = order(QStringLiteral("INT-1"));
    const QString archived = crewOf({jefe}, {archivedOrder});
    const QString truck = insertVehicle(QStringLiteral("AAA111"));
    giveVehicle(archived, truck, jefe);
    // Archiving comes after the crew and truck are set up. The lines then lose the crew's name and
    // use the general "CUADRILLA PRINCIPAL", but they keep the truck and driver, even for Otro,
    // who was only added to the order.
    sql().execute(QStringLiteral("UPDATE crews SET status = 'ARCHIVED' WHERE id = ?"), {archived});
    member(archivedOrder, otro);

    const QString drifted = order(QStringLiteral("INT-2"));
    const QString crew = crewOf({obrero}, {});
    // Setting crew_id by plain SQL links the crew without touching the order's members, which
    // produces the mismatch the preparation has to settle.
    sql().execute(QStringLiteral("UPDATE work_orders SET crew_id = ? WHERE id = ?"),
                  {crew, drifted});
    member(drifted, otro, true); // the order still lists somebody else

    const QString program = programs().prepareDailyProgram(branch, kDay);
    const QString crewName = text(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew});
    EXPECT_EQ(lines(program),
              sorted({line(QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"), jefe,
                           archivedOrder, truck, jefe),
                      line(QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"), otro,
                           archivedOrder, truck, jefe),
                      line(QStringLiteral("PRIMARY"), crewName, obrero, drifted)}));
    // Preparing writes beyond the programme: Otro is no longer an active member of the order, and
    // Obrero is now the only one.
    EXPECT_EQ(store().stringColumn(QStringLiteral("SELECT user_id FROM work_order_members WHERE "
                                                  "work_order_id = ? AND is_active = 1"),
                                   {drifted}, QStringLiteral("user_id")),
              QStringList{obrero});
}

// Prepares the same day twice and checks what survives the second run. Extraordinary groups keep
// their people and vehicles, so normal lines must do without them. A vehicle set by hand on an
// earlier line is carried over, absences of people who are programmed again are dropped, and
// approval data is wiped.
TEST_F(ProgramPreparation, AbsencesExtraordinaryPrecedenceAndPreviousVehicle)
{
    const QString jefe = person(QStringLiteral("Jefe"), leaderRole);
    const QString obrero = person(QStringLiteral("Obrero"), workerRole);
    const QString suelto = person(QStringLiteral("Suelto"), workerRole);
    const QString libre = person(QStringLiteral("Libre"), workerRole);
    const QString extra = person(QStringLiteral("Extra"), workerRole);
    const QString ot1 = order(QStringLiteral("INT-1"));
    const QString crew = crewOf({jefe, obrero, extra}, {ot1});
    const QString truck = insertVehicle(QStringLiteral("AAA111"));
    giveVehicle(crew, truck, jefe);
    const QString loose = order(QStringLiteral("INT-2"));
    member(loose, suelto, true);
    const QString oldVan = insertVehicle(QStringLiteral("VAN001"));

    const QString program = programs().prepareDailyProgram(branch, kDay);
    // The van is known only from this line; neither the order nor a crew holds it. It can reach
    // the second preparation only if the previous lines are consulted before they are replaced.
    sql().execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = ? WHERE "
                                 "work_order_id = ?"),
                  {oldVan, loose});
    // Obrero belongs to the crew, so the next preparation programmes him again and his absence
    // goes. Libre is on no order, so his absence stays.
    programs().registerProgramAbsence(program, obrero, QStringLiteral("permiso"), QString());
    programs().registerProgramAbsence(program, libre, QStringLiteral("permiso"), QString());
    // The group claims both Extra and the crew's truck. After the next preparation Extra has no
    // PRIMARY line, and Jefe and Obrero keep theirs without truck or driver.
    ExtraordinaryProgramDraft draft;
    draft.workOrderId = ot1;
    draft.reason = QStringLiteral("APOYO");
    draft.leaderUserId = extra;
    draft.memberUserIds = {extra};
    draft.vehicleItemId = truck;
    programs().createExtraordinaryProgramGroup(branch, kDay, draft);
    // Fills all the header columns a new preparation must reset. Without values here, the null
    // checks below would pass even if nothing were cleared.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED', approved_by = 'a', "
                                 "approved_by_name = 'A', approved_at = 'x', submitted_at = 'y', "
                                 "copied_from_program_id = ? WHERE id = ?"),
                  {program, program});

    EXPECT_EQ(programs().prepareDailyProgram(branch, kDay), program);
    const QString crewName = text(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {crew});
    EXPECT_EQ(lines(program),
              sorted({line(QStringLiteral("PRIMARY"), crewName, jefe, ot1),
                      line(QStringLiteral("PRIMARY"), crewName, obrero, ot1),
                      line(QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"), suelto,
                           loose, oldVan),
                      line(QStringLiteral("EXTRAORDINARY"), QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA"),
                           extra, ot1, truck)}));
    EXPECT_EQ(absentees(program), QStringList{libre}) << "the programmed person's absence goes";
    for (const char *name : {"submitted_at", "approved_by", "approved_by_name", "approved_at",
                             "copied_from_program_id"})
        EXPECT_EQ(column(program, QString::fromLatin1(name)), QStringLiteral("<null>")) << name;
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("DRAFT"));
    // MIXED stands for normal lines and an extraordinary group on the same day; with normal lines
    // alone the mode is NORMAL.
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("MIXED"));
}

// The order is still pending assignment, so preparing adds no normal line for it. The group's line
// is the only one left, and the mode must say so instead of falling back to NORMAL.
TEST_F(ProgramPreparation, OnlyExtraordinaryWorkLeavesModeExtraordinary)
{
    const QString extra = person(QStringLiteral("Extra"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"), QStringLiteral("PENDING_ASSIGNMENT"));
    ExtraordinaryProgramDraft draft;
    draft.workOrderId = ot;
    draft.reason = QStringLiteral("OTRO");
    draft.leaderUserId = extra;
    draft.memberUserIds = {extra};
    programs().createExtraordinaryProgramGroup(branch, kDay, draft);
    const QString program = programs().prepareDailyProgram(branch, kDay);
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("EXTRAORDINARY"));
}

TEST_F(ProgramPreparation, FailureMidwayLeavesTheProgrammeAsItWas)
{
    const QString jefe = person(QStringLiteral("Jefe"), leaderRole);
    const QString ot = order(QStringLiteral("INT-1"));
    crewOf({jefe}, {ot});
    const QString program = programs().prepareDailyProgram(branch, kDay);
    // A successful preparation would turn the status back into DRAFT, so starting from PUBLISHED
    // makes a half-finished run leave a visible difference.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED' WHERE id = ?"),
                  {program});
    const QString before = programState();
    // Only inserts into the audit table fail. The changes to the programme and the audit row must
    // therefore stand or fall together, and the database error has to reach the caller with its
    // own text.
    breakInserts(QStringLiteral("audit_logs"));
    EXPECT_EQ(failureOf<SqlError>([&] { programs().prepareDailyProgram(branch, kDay); }),
              QStringLiteral("disco lleno"));
    EXPECT_EQ(programState(), before);
}

// --- Copy and clearing ---------------------------------------------------------------------------

TEST_F(ProgramCopy, ReferenceDayOfTheCopySource)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"));
    // Programmes exist only on Saturday 2025-03-08 and Monday 2025-03-10. Both are drafts, so a
    // source need not be published.
    for (const char *day : {"2025-03-08", "2025-03-10"})
        insertLine(insertProgram(QString::fromLatin1(day), QStringLiteral("DRAFT")), ot, ana);
    const struct
    {
        const char *day;
        const char *reference;
    } cases[] = {{"2025-03-10", "2025-03-08"}, // Monday → Saturday
                 {"2025-03-11", "2025-03-10"},
                 {"2025-03-09", "2025-03-08"}, // Sunday → Saturday
                 {"2025-03-12", nullptr},
                 {"no es fecha", nullptr}};
    for (const auto &c : cases) {
        const std::optional<Row> source =
            programs().getPreviousProgramForCopy(branch, QString::fromLatin1(c.day));
        if (!c.reference) {
            EXPECT_FALSE(source.has_value()) << c.day;
            continue;
        }
        ASSERT_TRUE(source.has_value()) << c.day;
        EXPECT_EQ(source->text(QStringLiteral("reference_date")), QString::fromLatin1(c.reference));
        EXPECT_EQ(source->text(QStringLiteral("program_date")), QString::fromLatin1(c.reference));
        EXPECT_EQ(source->integer(QStringLiteral("entry_count")), 1);
    }
}

// Extraordinary lines are not carried over by a copy, so a day that has nothing else offers
// nothing to copy. Adding one normal line to the same programme is enough to make it a source.
TEST_F(ProgramCopy, OnlyExtraordinaryLinesAreNoSource)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"));
    const QString source = insertProgram(QStringLiteral("2031-03-10"), QStringLiteral("PUBLISHED"));
    insertLine(source, ot, ana, QStringLiteral("EXTRAORDINARY"), QStringLiteral("X"));
    EXPECT_FALSE(programs().getPreviousProgramForCopy(branch, kDay).has_value());
    insertLine(source, ot, ana);
    EXPECT_TRUE(programs().getPreviousProgramForCopy(branch, kDay).has_value());
}

// Copies onto a day that already has its own content. The target keeps its id and its group, its
// other lines are replaced, and the header returns to draft with the approval removed and the
// source recorded.
TEST_F(ProgramCopy, CopyOntoAPublishedDayKeepsItsGroups)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString beto = person(QStringLiteral("Beto"), workerRole);
    const QString caro = person(QStringLiteral("Caro"), workerRole);
    const QString dani = person(QStringLiteral("Dani"), workerRole);
    const QString closed = order(QStringLiteral("INT-1"), QStringLiteral("CLOSED"));
    const QString live = order(QStringLiteral("INT-2"));
    const QString truck = insertVehicle(QStringLiteral("AAA111"));
    const QString source = insertProgram(QStringLiteral("2031-03-10"), QStringLiteral("PUBLISHED"));
    insertLine(source, closed, ana, QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA X"));
    insertLine(source, live, beto, QStringLiteral("SUPPORT"), QStringLiteral("APOYO"));
    insertLine(source, live, caro, QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA X"));
    insertLine(source, live, dani, QStringLiteral("EXTRAORDINARY"), QStringLiteral("EXTRA"));
    // Ana's source line carries the truck and names her as driver. The target's group already
    // holds that truck, so her copied line must arrive without vehicle and without driver.
    sql().execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = ?, "
                                 "vehicle_driver_user_id = ? WHERE program_id = ? AND user_id = ?"),
                  {truck, ana, source, ana});
    // Absences are not copied: Dani's stays with the source day and must not show up in the
    // target.
    programs().registerProgramAbsence(source, dani, QStringLiteral("PERMISO"), QString());

    // The target already has a group holding Caro and the truck, an absence
    // and a line of its own.
    ExtraordinaryProgramDraft draft;
    draft.workOrderId = live;
    draft.reason = QStringLiteral("EMERGENCIA");
    draft.leaderUserId = caro;
    draft.memberUserIds = {caro};
    draft.vehicleItemId = truck;
    programs().createExtraordinaryProgramGroup(branch, kDay, draft);
    const QString target = programOf();
    // Dani's line belongs to the target's normal part and has to disappear, since a copy replaces
    // those lines and does not merge with them.
    insertLine(target, live, dani);
    // Beto receives a line through the copy, so this absence must go; nobody may be both
    // programmed and absent.
    programs().registerProgramAbsence(target, beto, QStringLiteral("PERMISO"), QString());
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED', approved_by = 'a', "
                                 "approved_at = 'x' WHERE id = ?"),
                  {target});

    EXPECT_EQ(programs().copyDailyProgram(branch, source, kDay), target);
    // Of the four source lines two arrive. Caro's is skipped because the group already holds her,
    // and Dani's because it is extraordinary. Ana's is kept although its order is closed: unlike a
    // preparation, a copy does not filter by status.
    EXPECT_EQ(lines(target),
              sorted({line(QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA X"), ana, closed),
                      line(QStringLiteral("SUPPORT"), QStringLiteral("APOYO"), beto, live),
                      line(QStringLiteral("EXTRAORDINARY"), QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA"),
                           caro, live, truck)}));
    EXPECT_TRUE(absentees(target).isEmpty());
    EXPECT_EQ(column(target, QStringLiteral("status")), QStringLiteral("DRAFT"));
    EXPECT_EQ(column(target, QStringLiteral("approved_by")), QStringLiteral("<null>"));
    EXPECT_EQ(column(target, QStringLiteral("copied_from_program_id")), source);
    EXPECT_EQ(column(target, QStringLiteral("program_mode")), QStringLiteral("MIXED"));
    EXPECT_EQ(auditFor(target).last().text(QStringLiteral("description")),
              QStringLiteral("COPIÓ LA PROGRAMACIÓN OPERATIVA ANTERIOR PARA EL 2031-03-11. LAS "
                             "ACTIVIDADES EXTRAORDINARIAS NO SE ARRASTRAN AL NUEVO DÍA."));
}

TEST_F(ProgramCopy, CopyIntoANewDayAndOntoItsOwnDay)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"));
    const QString source = insertProgram(QStringLiteral("2031-03-10"), QStringLiteral("DRAFT"));
    insertLine(source, ot, ana, QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"));

    const QString target = programs().copyDailyProgram(branch, source, kDay);
    EXPECT_EQ(lines(target),
              QStringList{line(QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"), ana, ot)});
    EXPECT_EQ(column(target, QStringLiteral("program_mode")), QStringLiteral("NORMAL"));

    // A copy of a programme onto its own day keeps its lines.
    EXPECT_EQ(programs().copyDailyProgram(branch, source, QStringLiteral("2031-03-10")), source);
    EXPECT_EQ(lines(source),
              QStringList{line(QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR"), ana, ot)});
}

TEST_F(ProgramCopy, MissingSourceOrFailureChangesNothing)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"));
    const QString source = insertProgram(QStringLiteral("2031-03-10"), QStringLiteral("DRAFT"));
    insertLine(source, ot, ana);
    const QString before = programState();
    // A programme of another branch gets the same answer as an unknown id, so the branch is part
    // of the lookup.
    EXPECT_EQ(ruleFailure([&] { programs().copyDailyProgram(otherBranch, source, kDay); }),
              QStringLiteral("LA PROGRAMACIÓN ANTERIOR YA NO ESTÁ DISPONIBLE."));
    EXPECT_EQ(ruleFailure([&] { programs().copyDailyProgram(branch, QStringLiteral("x"), kDay); }),
              QStringLiteral("LA PROGRAMACIÓN ANTERIOR YA NO ESTÁ DISPONIBLE."));
    // The day has no programme yet, so a failed audit insert must also undo the newly created row,
    // not just its lines.
    breakInserts(QStringLiteral("audit_logs"));
    EXPECT_FALSE(failureOf<SqlError>([&] { programs().copyDailyProgram(branch, source, kDay); })
                     .isEmpty());
    EXPECT_EQ(programState(), before);
}

// Checks that other statuses are refused without any change, that an unknown id is ignored
// quietly, and that clearing a draft removes its lines, absences and groups while the row itself
// stays as CLEARED.
TEST_F(ProgramCopy, ClearingOnlyADraft)
{
    const QString ana = person(QStringLiteral("Ana"), workerRole);
    const QString ot = order(QStringLiteral("INT-1"));
    for (const char *status : {"PUBLISHED", "PENDING_APPROVAL"}) {
        // The second letter picks the day: 'U' in PUBLISHED gives 2031-04-01, 'E' in
        // PENDING_APPROVAL gives 2031-04-02. The two programmes of the branch thus never share a
        // date.
        const QString program = insertProgram(QStringLiteral("2031-04-0%1").arg(status[1] == 'U' ? 1 : 2),
                                              QString::fromLatin1(status));
        const QString before = programState();
        EXPECT_EQ(ruleFailure([&] { programs().clearDailyProgramDraft(program); }),
                  QStringLiteral("SOLO SE PUEDE LIMPIAR UNA PROGRAMACIÓN QUE ESTÉ EN BORRADOR."));
        EXPECT_EQ(programState(), before) << status;
    }
    EXPECT_NO_THROW(programs().clearDailyProgramDraft(QStringLiteral("no-existe")));

    ExtraordinaryProgramDraft draft;
    draft.workOrderId = ot;
    draft.reason = QStringLiteral("OTRO");
    draft.leaderUserId = ana;
    draft.memberUserIds = {ana};
    programs().createExtraordinaryProgramGroup(branch, kDay, draft);
    const QString program = programOf();
    programs().registerProgramAbsence(program, person(QStringLiteral("Beto"), workerRole),
                                      QStringLiteral("PERMISO"), QString());
    programs().clearDailyProgramDraft(program);
    EXPECT_TRUE(lines(program).isEmpty());
    EXPECT_TRUE(absentees(program).isEmpty());
    EXPECT_EQ(count(QStringLiteral("extraordinary_program_groups")), 0);
    EXPECT_EQ(column(program, QStringLiteral("status")), QStringLiteral("CLEARED"));
    // The group had made the day extraordinary, so the mode must go back to NORMAL along with the
    // content.
    EXPECT_EQ(column(program, QStringLiteral("program_mode")), QStringLiteral("NORMAL"));
    EXPECT_EQ(auditFor(program).last().text(QStringLiteral("description")),
              QStringLiteral("LIMPIÓ EL BORRADOR DE PROGRAMACIÓN DEL 2031-03-11 SIN MODIFICAR OT, "
                             "CUADRILLAS NI RECURSOS PERMANENTES."));
}

} // namespace
