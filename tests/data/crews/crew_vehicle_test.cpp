/*
 * Runs the crew service against a database and checks how workers' licences, crew vehicles and
 * daily programme lines affect one another. Each test starts from a crew with a leader, a licensed
 * driver, an unlicensed helper and a vehicle nobody holds yet. Tests call the service through
 * crews(), then read back its results, raw table values, audit rows and queue entries. Refusal
 * checks match the exact Spanish message and compare a snapshot from before the calls with one
 * from after. The signed-in user is shared state, so a change of user affects the calls that
 * follow it in that test.
 */
#include "data/crews/crew_fixture.h"

namespace {

class CrewVehicleTest : public CrewTest
{
protected:
    void SetUp() override
    {
        CrewTest::SetUp();
        // The WORKER entry has a count of 2 and a null role, and the crew below fills it with
        // people of two different roles.
        type = insertType(QStringLiteral("Básica"), {{QStringLiteral("LEADER"), 1, leaderRole},
                                                     {QStringLiteral("WORKER"), 2, QString()}});
        leader = person(QStringLiteral("Luis Jefe"), leaderRole);
        driver = person(QStringLiteral("Carlos Conductor"), workerRole);
        helper = person(QStringLiteral("Beto Ayudante"), helperRole);
        crew = insertCrew(type, {{leader, QStringLiteral("LEADER")},
                                 {driver, QStringLiteral("WORKER")},
                                 {helper, QStringLiteral("WORKER")}});
        vehicle = insertVehicle(QStringLiteral("ABC123"));
        // Needs the driver's row to exist, because saving for an unknown worker is refused. The
        // helper gets no licence, so tests can use him as a crew member who may not drive.
        WorkerQualifications licensed;
        licensed.licenseCategories = {QStringLiteral("B1")};
        crews().saveWorkerQualifications(driver, licensed);
    }

    // Row ids, not names: the SQL in the tests binds them to id columns, and the displayed texts
    // are checked separately.
    QString type, leader, driver, helper, crew, vehicle;
};

TEST_F(CrewVehicleTest, QualificationsNeverRecordedComeFromTheNewestDocument)
{
    struct Case
    {
        // Passes through fromLatin1, so accented letters in UTF-8 source would come out wrong
        // here; the texts beside it use QStringLiteral instead.
        const char *type;
        QVariant number;
        QVariant notes;
        QStringList licenses, heights, confined;
    };
    // Parsing rules by example: "categorías b1, c2" loses its leading word and becomes B1 and C2;
    // "A2,Z9" drops the unknown Z9; "Categoria C1, c1 ," gives a single C1 and no empty entry.
    // Height roles keep an unlisted value such as OTRO, while the confined role ENTRANTE is
    // expanded to TRABAJADOR ENTRANTE. The text may sit in either the number or the notes, and a
    // document fills just the list of its own type.
    const QList<Case> cases = {
        {"CONDUCTOR", QStringLiteral("categorías b1, c2"), QVariant(),
         {QStringLiteral("B1"), QStringLiteral("C2")}, {}, {}},
        {"CONDUCTOR", QVariant(), QStringLiteral("A2,Z9"), {QStringLiteral("A2")}, {}, {}},
        {"CONDUCTOR", QStringLiteral("Categoria C1, c1 ,"), QVariant(), {QStringLiteral("C1")}, {},
         {}},
        {"ALTURAS", QVariant(), QStringLiteral("trabajador autorizado, OTRO"), {},
         {QStringLiteral("TRABAJADOR AUTORIZADO"), QStringLiteral("OTRO")}, {}},
        {"ESPACIO_CONFINADO", QVariant(), QStringLiteral("ENTRANTE, VIGÍA"), {}, {},
         {QStringLiteral("TRABAJADOR ENTRANTE"), QStringLiteral("VIGÍA")}},
    };
    for (const Case &c : cases) {
        // A new worker per case keeps the documents of earlier cases out of the result.
        const QString worker = person(QStringLiteral("Doc Persona"), workerRole);
        addDocument(worker, QString::fromLatin1(c.type), c.number, c.notes);
        const WorkerQualifications q = crews().getWorkerQualifications(worker);
        EXPECT_EQ(q.licenseCategories, c.licenses) << c.type;
        EXPECT_EQ(q.heightRoles, c.heights) << c.type;
        EXPECT_EQ(q.confinedRoles, c.confined) << c.type;
    }
    // Reading an unknown worker gives empty lists, whereas saving for one is refused.
    EXPECT_TRUE(crews().getWorkerQualifications(QStringLiteral("nadie")).licenseCategories.isEmpty());
}

TEST_F(CrewVehicleTest, SavedListsAreCompactJsonAndAnEmptyListStopsTheFallback)
{
    const QString worker = person(QStringLiteral("Ana Vigía"), workerRole);
    // This document would yield B1 through the fallback, so an empty licence list further down
    // proves that the saved value won.
    addDocument(worker, QStringLiteral("CONDUCTOR"), QStringLiteral("B1"), QVariant());
    WorkerQualifications q;
    // The role is given twice to show that saving removes duplicates. The licence list is left
    // empty on purpose.
    q.heightRoles = {QStringLiteral("PERSONA CALIFICADA"), QStringLiteral("PERSONA CALIFICADA")};
    q.confinedRoles = {QStringLiteral("VIGÍA")};
    crews().saveWorkerQualifications(worker, q);

    // An empty list is stored as "[]", which keeps "recorded as none" distinct from "never
    // recorded"; the latter falls back to documents.
    EXPECT_EQ(text(QStringLiteral("SELECT license_categories_json FROM users WHERE id = ?"), {worker}),
              QStringLiteral("[]"));
    EXPECT_EQ(text(QStringLiteral("SELECT height_roles_json FROM users WHERE id = ?"), {worker}),
              QStringLiteral("[\"PERSONA CALIFICADA\"]"));
    EXPECT_EQ(text(QStringLiteral("SELECT confined_roles_json FROM users WHERE id = ?"), {worker}),
              QStringLiteral("[\"VIGÍA\"]"));
    EXPECT_TRUE(crews().getWorkerQualifications(worker).licenseCategories.isEmpty());
    // One save moves the row to version 2, along with one queue entry and one audit row checked
    // below.
    EXPECT_EQ(text(QStringLiteral("SELECT version FROM users WHERE id = ?"), {worker}),
              QStringLiteral("2"));
    EXPECT_EQ(queueFor(worker).last(), QStringLiteral("USER UPDATE"));
    EXPECT_EQ(auditFor(worker).last().text(QStringLiteral("action")), QStringLiteral("UPDATE"));
}

TEST_F(CrewVehicleTest, SavingQualificationsIsRefusedWithoutWriting)
{
    const QString before = snapshot();
    WorkerQualifications wrong;
    // B1 is valid, so this shows that a single unknown category refuses the whole list. Reading a
    // document is more lenient and merely drops Z9.
    wrong.licenseCategories = {QStringLiteral("B1"), QStringLiteral("Z9")};
    EXPECT_EQ(argumentFailure([&] { crews().saveWorkerQualifications(driver, wrong); }),
              QStringLiteral("CATEGORÍA DE LICENCIA NO VÁLIDA."));
    EXPECT_EQ(ruleFailure([&] {
                  crews().saveWorkerQualifications(QStringLiteral("nadie"), WorkerQualifications());
              }),
              QStringLiteral("El trabajador no existe."));
    // Comes after the other refusals because it replaces the signed-in user. The empty
    // qualifications sent next are valid in themselves, so the branch is what causes the refusal.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    EXPECT_EQ(ruleFailure([&] { crews().saveWorkerQualifications(driver, WorkerQualifications()); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR EL PERSONAL DE ESTA SUCURSAL."));
    // One comparison at the end covers the three refused saves together.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CrewVehicleTest, LicenceExpiryDecidesWhoDrives)
{
    struct Case
    {
        QVariant expiry;
        bool drives;
    };
    // The expiry day itself still counts as valid and the day before today does not. Text that is
    // not in year-first form, such as 31/12/2000, does not bar the driver even though that day is
    // long past, nor does a missing date. A date followed by a time is accepted too.
    const QList<Case> cases = {{today(), true},
                               {dayOffset(-1), false},
                               {QStringLiteral("31/12/2000"), true},
                               {QVariant(), true},
                               {dayOffset(30) + QStringLiteral("T10:00:00.000Z"), true}};
    for (const Case &c : cases) {
        // Removes the previous case's document so that a single expiry date decides. The B1 saved
        // in SetUp remains throughout, so the case with yesterday's date shows an expired document
        // overruling a recorded licence.
        sql().execute(QStringLiteral("DELETE FROM worker_documents WHERE user_id = ?"), {driver});
        addDocument(driver, QStringLiteral("CONDUCTOR"), QStringLiteral("B1"), QVariant(), c.expiry);
        const QList<Row> drivers = crews().getCrewDrivers(crew);
        EXPECT_EQ(drivers.size(), c.drives ? 1 : 0) << c.expiry.toString().toStdString();
    }
    sql().execute(QStringLiteral("DELETE FROM worker_documents WHERE user_id = ?"), {driver});
    const QList<Row> drivers = crews().getCrewDrivers(crew);
    // Stops the test here on a mismatch, since first() below needs a non-empty list.
    ASSERT_EQ(drivers.size(), 1); // licence recorded, no document
    EXPECT_EQ(drivers.first().text(QStringLiteral("name")), QStringLiteral("CARLOS CONDUCTOR"));
    EXPECT_EQ(drivers.first().text(QStringLiteral("licenses")), QStringLiteral("B1"));
    // An unknown crew gives an empty list, not a failure.
    EXPECT_TRUE(crews().getCrewDrivers(QStringLiteral("no-existe")).isEmpty());
}

TEST_F(CrewVehicleTest, WrongVehiclesAndDriversAreRefused)
{
    const QString otherBranchVehicle = insertVehicle(QStringLiteral("SUR1"), otherBranch);
    const QString tool = insertVehicle(QStringLiteral("T1"), QString(), QStringLiteral("TOOL"));
    const QString broken =
        insertVehicle(QStringLiteral("R1"), QString(), QStringLiteral("VEHICLE"),
                      QStringLiteral("REPAIR"));
    const QString deleted = insertVehicle(QStringLiteral("D1"));
    // The value is not a date: a non-null deleted_at is enough to make the item count as deleted.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = 'x' WHERE id = ?"),
                  {deleted});
    // Taken after the rows above are inserted, so that a difference can come only from the refused
    // calls.
    const QString before = snapshot();
    // The crew and driver are valid in each round, which leaves the item as the sole reason for
    // refusal. Wrong branch, wrong kind, under repair, deleted and unknown share one message.
    for (const QString &item : {otherBranchVehicle, tool, broken, deleted, QStringLiteral("x")})
        EXPECT_EQ(ruleFailure([&] { crews().assignCrewVehicle(crew, item, driver, false); }),
                  QStringLiteral("EL VEHÍCULO NO ESTÁ DISPONIBLE EN ESTA SECCIONAL."));
    // The helper belongs to the crew, so membership alone does not qualify him: he has no licence.
    EXPECT_EQ(ruleFailure([&] { crews().assignCrewVehicle(crew, vehicle, helper, false); }),
              QStringLiteral("SELECCIONA UN CONDUCTOR DE ESTA CUADRILLA CON LICENCIA REGISTRADA."));
    EXPECT_EQ(ruleFailure([&] {
                  crews().assignCrewVehicle(QStringLiteral("x"), vehicle, driver, false);
              }),
              QStringLiteral("LA CUADRILLA NO ESTÁ ACTIVA."));
    // Kept last because the earlier calls rely on the fixture's user having rights over this crew.
    // Vehicle, driver and crew are valid here, so the permission check is what answers.
    signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch);
    EXPECT_EQ(ruleFailure([&] { crews().assignCrewVehicle(crew, vehicle, driver, false); }),
              QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL."));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CrewVehicleTest, ReassignmentNeedsConfirmationAndProgrammeLinesFollowFromToday)
{
    const QString otherLeader = person(QStringLiteral("Otro Jefe"), leaderRole);
    const QString otherDriver = person(QStringLiteral("Otro Conductor"), workerRole);
    WorkerQualifications licensed;
    // With a licence of his own this driver is acceptable, so the later refusal must come from the
    // vehicle being held already.
    licensed.licenseCategories = {QStringLiteral("C1")};
    crews().saveWorkerQualifications(otherDriver, licensed);
    const QString otherCrew = insertCrew(type, {{otherLeader, QStringLiteral("LEADER")},
                                                {otherDriver, QStringLiteral("WORKER")}});
    const QString order = insertWorkOrder(QStringLiteral("OT-1"), QStringLiteral("ASSIGNED"), crew);
    const QString yesterday = insertProgram(dayOffset(-1));
    const QString tomorrow = insertProgram(dayOffset(1));
    // Both lines exist before the assignment and have no vehicle yet, so the assignment itself has
    // to fill in tomorrow's line and leave yesterday's alone.
    insertLine(yesterday, order, driver);
    insertLine(tomorrow, order, driver);

    crews().assignCrewVehicle(crew, vehicle, driver, false);
    const std::optional<Row> held = crews().getCrewVehicle(crew);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->text(QStringLiteral("code")), QStringLiteral("ABC123"));
    EXPECT_EQ(held->text(QStringLiteral("driver_name")), QStringLiteral("CARLOS CONDUCTOR"));
    EXPECT_EQ(text(QStringLiteral("SELECT vehicle_driver_user_id FROM daily_program_entries "
                                  "WHERE program_id = ?"),
                   {tomorrow}),
              driver);
    // The helper reports SQL NULL as "<null>"; the past line stays as it was.
    EXPECT_EQ(text(QStringLiteral("SELECT vehicle_item_id FROM daily_program_entries "
                                  "WHERE program_id = ?"),
                   {yesterday}),
              QStringLiteral("<null>"));

    // A new snapshot is needed because the first assignment legitimately changed the data.
    const QString before = snapshot();
    // The last argument is the confirmation. Without it, a vehicle held by another crew is
    // refused, and the message names the holding crew, LUIS JEFE.
    EXPECT_EQ(ruleFailure([&] { crews().assignCrewVehicle(otherCrew, vehicle, otherDriver, false); }),
              QStringLiteral("VEHÍCULO ASIGNADO A LUIS JEFE. CONFIRMA LA REASIGNACIÓN PARA "
                             "CONTINUAR."));
    EXPECT_EQ(snapshot(), before);

    // With confirmation the vehicle moves in one call: the old crew loses it without a separate
    // clear.
    crews().assignCrewVehicle(otherCrew, vehicle, otherDriver, true);
    EXPECT_FALSE(crews().getCrewVehicle(crew));
    const std::optional<Row> moved = crews().getActiveVehicleAssignment(vehicle);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->text(QStringLiteral("crew_id")), otherCrew);
    EXPECT_EQ(moved->text(QStringLiteral("driver_name")), QStringLiteral("OTRO CONDUCTOR"));
    // Tomorrow's line belongs to an order of the old crew, so it is emptied and does not follow
    // the vehicle to the new crew.
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(vehicle_item_id, 'none') FROM "
                                  "daily_program_entries WHERE program_id = ?"),
                   {tomorrow}),
              QStringLiteral("none"));
    // The losing crew gets its own audit action, different from the UNASSIGN_VEHICLE written by a
    // plain clear.
    EXPECT_EQ(auditFor(crew).last().text(QStringLiteral("action")),
              QStringLiteral("REASSIGN_VEHICLE_OUT"));
    EXPECT_EQ(auditFor(otherCrew).last().text(QStringLiteral("description")),
              QStringLiteral("Asignó ABC123 al conductor OTRO CONDUCTOR."));
    EXPECT_EQ(queueFor(crew).last(), QStringLiteral("CREW UPDATE"));
}

TEST_F(CrewVehicleTest, EmptyingADriversLicencesClearsHisCrewsVehicle)
{
    const QString order = insertWorkOrder(QStringLiteral("OT-2"), QStringLiteral("ASSIGNED"), crew);
    const QString tomorrow = insertProgram(dayOffset(1));
    insertLine(tomorrow, order, driver);
    crews().assignCrewVehicle(crew, vehicle, driver, false);

    // Saving empty lists records that he has no licence, so he can no longer drive. The same call
    // then removes vehicle and driver from his crew and from tomorrow's programme line.
    crews().saveWorkerQualifications(driver, WorkerQualifications());
    EXPECT_FALSE(crews().getCrewVehicle(crew));
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(driver_user_id, 'none') FROM crews WHERE id = ?"),
                   {crew}),
              QStringLiteral("none"));
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(vehicle_item_id, 'none') FROM "
                                  "daily_program_entries WHERE program_id = ?"),
                   {tomorrow}),
              QStringLiteral("none"));
    // Recorded under the crew, not the worker whose qualifications were saved.
    EXPECT_EQ(auditFor(crew).last().text(QStringLiteral("action")),
              QStringLiteral("UNASSIGN_VEHICLE"));
}

TEST_F(CrewVehicleTest, ADeletedVehicleItemIsNoVehicleAndClearingTwiceStillRecords)
{
    crews().assignCrewVehicle(crew, vehicle, driver, false);
    // Changes the catalogue item alone and leaves the assignment in place, so the read below must
    // itself disregard deleted items.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = 'x' WHERE id = ?"),
                  {vehicle});
    EXPECT_FALSE(crews().getCrewVehicle(crew));
    crews().clearCrewVehicle(crew);
    // Clearing a crew that has nothing left to clear is accepted and audited again, hence the
    // expected count of 2.
    crews().clearCrewVehicle(crew);
    int unassigned = 0;
    for (const Row &row : auditFor(crew))
        unassigned += row.text(QStringLiteral("action")) == QLatin1String("UNASSIGN_VEHICLE");
    EXPECT_EQ(unassigned, 2);
}

TEST_F(CrewVehicleTest, ClearingAVehicleNeedsTheSameRightsAsAssigningIt)
{
    crews().assignCrewVehicle(crew, vehicle, driver, false);
    const QString tomorrow = insertProgram(dayOffset(1));
    const QString ot = insertWorkOrder(QStringLiteral("OT-V"), QStringLiteral("ASSIGNED"), crew);
    insertLine(tomorrow, ot, driver, QStringLiteral("PRIMARY"), QStringLiteral("LUIS JEFE"));
    // The line was added after the assignment, so it is refreshed to pick up the vehicle;
    // otherwise the null check at the end would prove nothing.
    crews().refreshCrewProgramVehicles(crew);
    // Adds the full crew and programme tables to the usual snapshot, since those hold what a clear
    // would alter.
    const auto state = [&] {
        return snapshot() + tablesSnapshot({QStringLiteral("crews"),
                                            QStringLiteral("daily_program_entries"),
                                            QStringLiteral("daily_programs")});
    };
    struct Case
    {
        const char *what;
        // Stored as a function so that the sign-in happens just before its own case. Signing in
        // while the list is built would leave the last user active for all cases.
        std::function<void()> signIn;
        QString crewId;
        QString message;
    };
    const QString notAllowed =
        QStringLiteral("NO TIENES PERMISO PARA GESTIONAR LAS CUADRILLAS DE ESTA SUCURSAL.");
    // The unknown crew is tried as super administrator, so that missing rights cannot hide the
    // message about the crew.
    const QList<Case> cases = {
        {"a worker of the branch",
         [&] { signInAs(helper, QStringLiteral("WORKER"), branch, QStringLiteral("LEVEL_2AA")); },
         crew, notAllowed},
        {"another branch's administrator",
         [&] { signInAs(QStringLiteral("admin-sur"), QStringLiteral("SECTION_ADMIN"), otherBranch); },
         crew, notAllowed},
        {"an unknown crew", [&] { signInSuperAdmin(); }, QStringLiteral("x"),
         QStringLiteral("LA CUADRILLA YA NO EXISTE.")},
    };
    const QString before = state();
    for (const Case &c : cases) {
        c.signIn();
        EXPECT_EQ(ruleFailure([&] { crews().clearCrewVehicle(c.crewId); }), c.message) << c.what;
    }
    EXPECT_EQ(state(), before);

    // An administrator of the crew's own branch is enough; the super administrator is not
    // required.
    signInAs(QStringLiteral("admin-norte"), QStringLiteral("SECTION_ADMIN"), branch);
    crews().clearCrewVehicle(crew);
    EXPECT_FALSE(crews().getCrewVehicle(crew));
    EXPECT_EQ(text(QStringLiteral("SELECT vehicle_item_id FROM daily_program_entries "
                                  "WHERE work_order_id = ?"),
                   {ot}),
              QStringLiteral("<null>"));
}

TEST_F(CrewVehicleTest, CrewReadsListMembersInOrderAndTheMostPressingOrder)
{
    const QString assigned = insertWorkOrder(QStringLiteral("OT-A"), QStringLiteral("ASSIGNED"), crew);
    const QString paused =
        insertWorkOrder(QStringLiteral("OT-P"), QStringLiteral("PAUSED"), crew, QStringLiteral("77"));
    // Makes the paused order look far older than the assigned one, so it must be chosen for its
    // status and not for recent changes.
    sql().execute(QStringLiteral("UPDATE work_orders SET updated_at = '2000-01-01' WHERE id = ?"),
                  {paused});
    // The assigned order only has to exist as a rival; its id is not compared.
    Q_UNUSED(assigned);
    const std::optional<CrewSummary> summary = crews().getCrewById(crew);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->name, QStringLiteral("LUIS JEFE"));
    EXPECT_EQ(summary->crewTypeName, QStringLiteral("BÁSICA"));
    EXPECT_EQ(summary->activeWorkOrderId, paused);
    // The label is the extra value "77" given at insertion, not the code OT-P.
    EXPECT_EQ(summary->activeWorkOrderLabel, QStringLiteral("77"));
    QStringList names;
    for (const CrewMember &member : summary->members)
        names.append(member.fullName);
    // The leader comes first, then the workers by name: Beto precedes Carlos although Carlos was
    // inserted earlier.
    EXPECT_EQ(names, (QStringList{QStringLiteral("LUIS JEFE"), QStringLiteral("BETO AYUDANTE"),
                                  QStringLiteral("CARLOS CONDUCTOR")}));
    EXPECT_EQ(summary->members.at(1).slotJobRoleId, helperRole);
    EXPECT_EQ(summary->leader()->userId, leader);

    // An archived crew can still be read by id. The next two updates have no WHERE clause and end
    // every membership and order, so the crew must come back with no members and a null active
    // order.
    sql().execute(QStringLiteral("UPDATE crews SET status = 'ARCHIVED' WHERE id = ?"), {crew});
    sql().execute(QStringLiteral("UPDATE crew_memberships SET effective_until = 'x'"));
    sql().execute(QStringLiteral("UPDATE work_orders SET status = 'CLOSED'"));
    const std::optional<CrewSummary> archived = crews().getCrewById(crew);
    ASSERT_TRUE(archived);
    EXPECT_TRUE(archived->members.isEmpty());
    EXPECT_TRUE(archived->activeWorkOrderId.isNull());
    EXPECT_FALSE(crews().getCrewById(QStringLiteral("no-existe")));
}

TEST_F(CrewVehicleTest, TouchingACrewStampsItsRow)
{
    // The caller's time is stored unchanged, while the author is taken from the signed-in user.
    // Joining both columns checks them at once, because a NULL in either makes the whole SQL
    // expression NULL.
    crews().touchCrew(crew, QStringLiteral("2030-01-01T00:00:00.000Z"));
    EXPECT_EQ(text(QStringLiteral("SELECT updated_at || '|' || updated_by FROM crews WHERE id = ?"),
                   {crew}),
              QStringLiteral("2030-01-01T00:00:00.000Z|local-super-admin"));
}

} // namespace
