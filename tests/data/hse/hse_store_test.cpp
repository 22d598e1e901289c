/*
 * Exercises the vehicle preoperational and HSE record operations reached through hse(), from
 * opening a record to its HSE signature. A typical test signs a user in, calls hse(), then reads
 * the stored rows back through hse() or straight from the tables with sql(), along with the audit,
 * sync queue and notification rows the call should have left. The signed-in user is shared state
 * that decides both rights and authorship, so signInUser() has to come before the call it is meant
 * for. Where an operation cannot produce a state, such as damaged JSON or a blank order number,
 * the test writes it with SQL first. Refusals are mostly compared by their full Spanish text, so
 * rewording a message breaks a test.
 */
#include "hse_fixture.h"

#include <QTemporaryFile>

#include <cmath>
#include <limits>

// --- Drivers and their vehicles ----------------------------------------------

TEST_F(HseTest, TheProgrammedDriverGetsHisVehicleOnlyFromPublishedLinesNamingHim)
{
    signInUser(driver);
    EXPECT_TRUE(hse().isWorkOrderDriver(orderId));
    QList<Row> vehicles = hse().getAssignedVehicles(orderId, today());
    ASSERT_EQ(vehicles.size(), 1);
    EXPECT_EQ(vehicles.first().text(QStringLiteral("code")), QStringLiteral("ABC123"));

    // A line that names another person as the driver assigns nothing to its person.
    const QString other = makeVehicle(QStringLiteral("XYZ9"));
    // This line is published, for today and on the same order, so the only thing that keeps XYZ9
    // out of the driver's list is that it names worker1.
    programVehicle(orderId, driver, other, today(), worker1, QStringLiteral("PUBLISHED"),
                   QStringLiteral("APOYO"));
    // A programme that is not published assigns nothing either.
    const QString draftVehicle = makeVehicle(QStringLiteral("DRAFT1"));
    signInSuperAdmin();
    // The draft is put on tomorrow so that the two checks below stay apart: today must still give
    // one vehicle, and tomorrow must give none although a programme exists for it.
    programVehicle(orderId, driver, draftVehicle, dayOffset(1), QVariant(), QStringLiteral("DRAFT"));
    signInUser(driver);
    EXPECT_EQ(hse().getAssignedVehicles(orderId, today()).size(), 1);
    EXPECT_TRUE(hse().getAssignedVehicles(orderId, dayOffset(1)).isEmpty());

    // Someone without the driver's job title, licence or permission is no driver.
    signInUser(worker1);
    // The worker is made a member of the order first, so the refusal cannot come from a missing
    // place in it.
    addMember(orderId, worker1, false);
    EXPECT_FALSE(hse().isWorkOrderDriver(orderId));
    EXPECT_TRUE(hse().getAssignedVehicles(orderId, today()).isEmpty());
}

// Each half of the test leaves out one condition. The first person has the driver role in the
// right branch but no place in the order; the second is the accepted driver with a place in an
// order of another branch.
TEST_F(HseTest, ADriverWithoutAPlaceInTheOrderOrOfAnotherBranchIsNoDriver)
{
    const QString stranger =
        makeWorker(branchId, driverRoleId, QStringLiteral("201"), QStringLiteral("Sin Puesto"));
    signInUser(stranger);
    EXPECT_FALSE(hse().isWorkOrderDriver(orderId));

    signInSuperAdmin();
    const QString otherOrder = makeOrder(QStringLiteral("9"), otherBranchId);
    addMember(otherOrder, driver, false);
    signInUser(driver);
    EXPECT_FALSE(hse().isWorkOrderDriver(otherOrder));
}

// --- Creating, editing, closing, deleting -------------------------------------

TEST_F(HseTest, OpenEditCloseAndDeleteWriteTheRowAuditAndQueue)
{
    const QString id = openRecord(0);
    Row row = record(id);
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("OPEN"));
    EXPECT_EQ(row.text(QStringLiteral("vehicle_label")), QStringLiteral("ABC123"));
    EXPECT_EQ(row.text(QStringLiteral("template_code")), QStringLiteral("VEHICLE_WEEKLY_V1"));
    EXPECT_EQ(row.text(QStringLiteral("work_order_number_snapshot")), QStringLiteral("OT 4500"));
    // The result is derived from the answers, and an acceptable set gives NO_FINDINGS at creation
    // without any review step.
    EXPECT_EQ(row.text(QStringLiteral("result")), QStringLiteral("NO_FINDINGS"));
    // The final odometer stays null while the record is open, because only closing supplies it.
    EXPECT_TRUE(row.isNull(QStringLiteral("odometer_final")));
    // Creation must write one and the same time to both columns; two separate readings of the
    // clock could differ.
    EXPECT_EQ(row.text(QStringLiteral("created_at")), row.text(QStringLiteral("updated_at")));

    PreoperationalChecks checks = goodChecks();
    // One graded item answered M is enough to turn the result from NO_FINDINGS to REQUIRES_REVIEW.
    // The note passed below is needed too, since a bad answer with neither a finding nor a note is
    // refused.
    checks[QStringLiteral("4.1")] = QStringLiteral("M");
    hse().updateVehiclePreoperational(id, 10, std::nullopt, checks, {}, QStringLiteral(" freno "));
    row = record(id);
    EXPECT_EQ(row.text(QStringLiteral("result")), QStringLiteral("REQUIRES_REVIEW"));
    // Notes are trimmed and put in upper case before they are stored, so " freno " becomes
    // "FRENO".
    EXPECT_EQ(row.text(QStringLiteral("notes")), QStringLiteral("FRENO"));

    // Closing replaces the notes as well: the empty text given here clears the "FRENO" of the edit
    // and leaves the column null.
    hse().closeVehiclePreoperational(id, 12345, signature(), QString());
    row = record(id);
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("CLOSED"));
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("odometer_final")).toDouble(), 12345);
    // The general odometer column takes the final reading at closing, so it moves from the initial
    // 10 to 12345 together with odometer_final.
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("odometer")).toDouble(), 12345);
    EXPECT_EQ(row.text(QStringLiteral("closed_by")), driver);
    EXPECT_TRUE(row.isNull(QStringLiteral("notes")));

    hse().deleteVehiclePreoperational(id);
    // Deletion only marks the row. The helper still finds it with deleted_at filled in, while the
    // lookup by id treats it as gone.
    EXPECT_FALSE(record(id).isNull(QStringLiteral("deleted_at")));
    EXPECT_FALSE(hse().getVehiclePreoperationalById(id).has_value());
    hse().deleteVehiclePreoperational(id); // already deleted: nothing, no error

    const QList<Row> audit = auditFor(id);
    // Five changing calls followed the opening steps' pattern but only four entries exist: open,
    // edit, close and the first delete. The repeated delete must not write a second one.
    ASSERT_EQ(audit.size(), 4);
    EXPECT_EQ(audit.at(0).text(QStringLiteral("description")),
              QStringLiteral("ABRIÓ EL PREOPERACIONAL DEL VEHÍCULO ASIGNADO A LA OT."));
    // The text shows the final odometer with a decimal even for a whole number, so 12345 appears
    // as 12345.0.
    EXPECT_EQ(audit.at(2).text(QStringLiteral("description")),
              QStringLiteral("CERRÓ EL PREOPERACIONAL DEL VEHÍCULO CON KM FINAL 12345.0."));
    EXPECT_EQ(audit.at(3).text(QStringLiteral("action")), QStringLiteral("DELETE"));
    // Ordering by rowid gives the order of insertion, which the checks by position rely on.
    const QList<Row> queue = sql().query(
        QStringLiteral("SELECT operation FROM sync_queue WHERE entity_id = ? ORDER BY rowid"), {id});
    ASSERT_EQ(queue.size(), 4);
    EXPECT_EQ(queue.at(0).text(QStringLiteral("operation")), QStringLiteral("CREATE"));
    // The queue calls the deletion an UPDATE because the row stays and only its deletion mark
    // changes; the audit entry for the same step says DELETE.
    EXPECT_EQ(queue.at(3).text(QStringLiteral("operation")), QStringLiteral("UPDATE"));
}

// Runs a table of inputs through one save call and compares either the refusal text or the stored
// result. A new content rule needs a new row in the table, not a new test.
TEST_F(HseTest, ContentAndOdometerRulesRefuseWithTheirMessages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Starts from a complete set of good answers and takes one out, so that the missing answer is
    // the only reason for a refusal.
    auto without = [](const QString &key) {
        PreoperationalChecks c = goodChecks();
        c.remove(key);
        return c;
    };
    // Changes a single answer of a good set, which ties the outcome of the case to that item
    // alone.
    auto with = [](const QString &key, const QString &answer) {
        PreoperationalChecks c = goodChecks();
        c[key] = answer;
        return c;
    };
    // One input with its expected outcome. An empty message means the save must succeed, and only
    // then is result looked at; for refused cases it stays empty.
    struct Case
    {
        const char *name;
        double odometer;
        PreoperationalChecks checks;
        QList<PreoperationalFinding> findings;
        QString notes;
        QString message; // empty: accepted
        QString result;
    };
    // Zero is the lowest odometer accepted. NaN has its own row because NaN < 0 is false, so a
    // plain comparison would let it through, and infinity passes such a comparison too. Answers
    // must fit their item: 1.1 takes no grade and 2.1 takes no SI. Blank texts count as missing,
    // so the note " " does not describe a bad answer. The result follows the answers and not the
    // findings: a finding on a good answer still gives NO_FINDINGS, and on 1.2 NO is an issue
    // while NA is not.
    const QList<Case> cases{
        {"zero odometer", 0, goodChecks(), {}, {}, {}, "NO_FINDINGS"},
        {"negative odometer", -1, goodChecks(), {}, {}, "KILOMETRAJE INICIAL NO VÁLIDO.", {}},
        {"NaN odometer", nan, goodChecks(), {}, {}, "KILOMETRAJE INICIAL NO VÁLIDO.", {}},
        {"infinite odometer", inf, goodChecks(), {}, {}, "KILOMETRAJE INICIAL NO VÁLIDO.", {}},
        {"39 answers", 1, without("10.9"), {}, {}, "COMPLETA TODOS LOS PUNTOS DEL PREOPERACIONAL.", {}},
        {"grade on yes/no item", 1, with("1.1", "B"), {}, {}, "COMPLETA TODOS LOS PUNTOS DEL PREOPERACIONAL.", {}},
        {"yes on graded item", 1, with("2.1", "SI"), {}, {}, "COMPLETA TODOS LOS PUNTOS DEL PREOPERACIONAL.", {}},
        {"finding of unknown item", 1, goodChecks(), {{"11.1", "X", "", ""}}, {}, "REVISA LOS HALLAZGOS DEL PREOPERACIONAL.", {}},
        {"finding without item", 1, goodChecks(), {{" ", "X", "", ""}}, {}, "REVISA LOS HALLAZGOS DEL PREOPERACIONAL.", {}},
        {"finding without observation", 1, goodChecks(), {{"2.1", "  ", "", ""}}, {}, "REVISA LOS HALLAZGOS DEL PREOPERACIONAL.", {}},
        {"bad answer undescribed", 1, with("4.1", "M"), {}, " ", "REGISTRA EL HALLAZGO O DESCRÍBELO EN OBSERVACIONES.", {}},
        {"bad answer in notes", 1, with("4.1", "M"), {}, "ruido", {}, "REQUIRES_REVIEW"},
        {"good answers with a finding", 1, goodChecks(), {{"2.1", "rayón", "", ""}}, {}, {}, "NO_FINDINGS"},
        {"NO on 1.2 is an issue", 1, with("1.2", "NO"), {}, "x", {}, "REQUIRES_REVIEW"},
        {"NA on 1.2 is not", 1, with("1.2", "NA"), {}, {}, {}, "NO_FINDINGS"},
    };
    signInUser(driver);
    // The accepted cases all save for the same order, vehicle and day, so the test also depends on
    // repeated records of one day being allowed.
    for (const Case &c : cases) {
        // Adds the name of the case to any failure reported inside the loop, which otherwise would
        // not tell which row broke.
        SCOPED_TRACE(c.name);
        QString id;
        // The inner lambda gives the message of a refusal, or an empty text when the save
        // succeeds, so both outcomes are checked by one comparison. The message is copied into a
        // std::string before the exception is destroyed, and fromStdString reads it as UTF-8,
        // which the accented letters need. An exception of a type not derived from
        // std::invalid_argument is not caught here and fails the test.
        const QString failure = QString::fromStdString([&]() -> std::string {
            try {
                id = hse().saveVehiclePreoperational(orderId, vehicleId, today(), c.odometer,
                                                     c.checks, c.findings, c.notes);
            } catch (const std::invalid_argument &e) {
                return e.what();
            }
            return {};
        }());
        EXPECT_EQ(failure, c.message);
        // The id is filled in only by a save that succeeded, so a refused case has no row to read.
        if (c.message.isEmpty())
            EXPECT_EQ(record(id).text(QStringLiteral("result")), c.result);
    }
}

// Goes through edit, delete and close for open and closed records, since the same refusal is
// worded differently in each state. The attempts are ordered so that none of them changes the open
// record until the valid close near the end.
TEST_F(HseTest, OnlyTheCreatorEditsClosesAndDeletesWithTheStateMessages)
{
    const QString open = openRecord();
    const QString closed = closedRecord();
    signInUser(worker1);
    EXPECT_EQ(ruleFailure([&] {
                  hse().updateVehiclePreoperational(open, 1, std::nullopt, goodChecks(), {}, {});
              }),
              QStringLiteral("MIENTRAS ESTÁ ABIERTO SOLO QUIEN CREÓ EL PREOPERACIONAL PUEDE MODIFICARLO."));
    EXPECT_EQ(ruleFailure([&] {
                  // A final odometer is given here because the record is closed; on an open one
                  // that value is itself a reason to refuse.
                  hse().updateVehiclePreoperational(closed, 1, 2.0, goodChecks(), {}, {});
              }),
              QStringLiteral("NO TIENES PERMISO PARA MODIFICAR ESTE PREOPERACIONAL."));
    EXPECT_EQ(ruleFailure([&] { hse().deleteVehiclePreoperational(open); }),
              QStringLiteral("MIENTRAS ESTÁ ABIERTO SOLO QUIEN LO CREÓ PUEDE ELIMINARLO."));
    EXPECT_EQ(ruleFailure([&] { hse().deleteVehiclePreoperational(closed); }),
              QStringLiteral("NO TIENES PERMISO PARA ELIMINAR ESTE PREOPERACIONAL."));

    signInUser(driver);
    EXPECT_EQ(ruleFailure([&] {
                  // Closing is possible once: a record already closed is refused with this
                  // message, even though the final odometer and the signature are acceptable.
                  hse().closeVehiclePreoperational(closed, 500, signature(), QString());
              }),
              QStringLiteral("SOLO QUIEN CREÓ EL PREOPERACIONAL PUEDE CERRARLO."));
    // The driver may edit this open record, so what is refused is the final odometer of 5, which
    // can enter only through closing.
    EXPECT_EQ(ruleFailure([&] {
                  hse().updateVehiclePreoperational(open, 1, 5.0, goodChecks(), {}, {});
              }),
              QStringLiteral("EL KM FINAL SE REGISTRA AL CERRAR EL PREOPERACIONAL."));
    EXPECT_EQ(argumentFailure([&] {
                  // The record was opened at 100, so 99 is one below the lowest final reading
                  // allowed.
                  hse().closeVehiclePreoperational(open, 99, signature(), QString());
              }),
              QStringLiteral("EL KM FINAL NO PUEDE SER MENOR QUE EL KM INICIAL."));
    EXPECT_EQ(argumentFailure([&] {
                  // The reading of 100 is valid here, which leaves the empty signature array as
                  // the only reason for the refusal.
                  hse().closeVehiclePreoperational(open, 100, nlohmann::ordered_json::array(), {});
              }),
              QStringLiteral("LA FIRMA ES OBLIGATORIA PARA CERRAR."));
    // None of the refused calls above may have left the record half closed.
    EXPECT_EQ(record(open).text(QStringLiteral("status")), QStringLiteral("OPEN"));
    // A final odometer equal to the initial one closes.
    hse().closeVehiclePreoperational(open, 100, signature(), QString());
    EXPECT_EQ(record(open).text(QStringLiteral("status")), QStringLiteral("CLOSED"));
    EXPECT_EQ(ruleFailure([&] {
                  // An id that matches no record gets the answer for a record that is no longer
                  // available.
                  hse().updateVehiclePreoperational(QStringLiteral("nope"), 1, {}, goodChecks(), {}, {});
              }),
              QStringLiteral("EL PREOPERACIONAL YA NO ESTÁ DISPONIBLE."));
}

// An absent final odometer in an edit means "leave it as it is", not "clear it". The record starts
// with a final reading of 150.
TEST_F(HseTest, EditingAClosedRecordWithoutFinalOdometerKeepsTheStoredOne)
{
    const QString id = closedRecord();
    hse().updateVehiclePreoperational(id, 120, std::nullopt, goodChecks(), {}, QStringLiteral("ok"));
    Row row = record(id);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("odometer_final")).toDouble(), 150);
    // On a closed record the general odometer column follows the final reading, so it stays at 150
    // although the initial one has just become 120.
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("odometer")).toDouble(), 150);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("odometer_initial")).toDouble(), 120);
    // The kept final odometer still bounds the initial one.
    EXPECT_EQ(argumentFailure([&] {
                  // The stored 150 is compared with the new initial reading even though the call
                  // passes none, and 151 is just above it.
                  hse().updateVehiclePreoperational(id, 151, std::nullopt, goodChecks(), {}, {});
              }),
              QStringLiteral("EL KILOMETRAJE FINAL NO PUEDE SER MENOR QUE EL INICIAL."));
    // Equal readings are valid for an edit, as they are for closing.
    hse().updateVehiclePreoperational(id, 150, 150.0, goodChecks(), {}, {});
    EXPECT_DOUBLE_EQ(record(id).value(QStringLiteral("odometer_final")).toDouble(), 150);
}

// --- Association -------------------------------------------------------------

TEST_F(HseTest, AssociatingRemovingAndAssociatingAgainKeepsOneRow)
{
    signInUser(hseUser);
    hse().associateAssetPreoperational(vehicleId);
    // This copy is taken before the removal, so that the row found at the end can be compared with
    // the one first created.
    const Row first = sql().queryOne(
        QStringLiteral("SELECT * FROM asset_preoperational_assignments WHERE asset_id = ?"),
        {vehicleId});
    EXPECT_TRUE(hse().hasAssetPreoperational(vehicleId));
    hse().removeAssetPreoperational(vehicleId);
    EXPECT_FALSE(hse().hasAssetPreoperational(vehicleId));
    hse().associateAssetPreoperational(vehicleId);
    const QList<Row> rows = sql().query(
        QStringLiteral("SELECT * FROM asset_preoperational_assignments WHERE asset_id = ?"),
        {vehicleId});
    // Associating again brings the existing row back instead of adding another: there is still one
    // row, active, with its first creation time.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().integer(QStringLiteral("is_active")), 1);
    EXPECT_EQ(rows.first().text(QStringLiteral("created_at")), first.text(QStringLiteral("created_at")));
    EXPECT_EQ(rows.first().text(QStringLiteral("created_by")), hseUser);
    const QList<Row> audit = auditFor(vehicleId);
    // The history is kept in the audit, where each of the three changes has its own entry under
    // the vehicle's id even though the table holds a single row.
    ASSERT_EQ(audit.size(), 3);
    EXPECT_EQ(audit.at(0).text(QStringLiteral("description")),
              QStringLiteral("ASOCIÓ PREOPERACIONAL DE VEHÍCULO A ABC123."));
    // No sync queue entry may be filed under the vehicle's id by these three changes.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM sync_queue WHERE entity_id = ?"),
                    {vehicleId}),
              0);

    // Removing from a vehicle that never had one: audit only.
    const QString bare = makeVehicle(QStringLiteral("BARE1"));
    signInUser(hseUser);
    hse().removeAssetPreoperational(bare);
    // Removing is recorded even when there was nothing to remove, but it must not create an
    // inactive assignment row on the way.
    EXPECT_EQ(auditFor(bare).size(), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM asset_preoperational_assignments "
                                   "WHERE asset_id = ?"),
                    {bare}),
              0);
}

TEST_F(HseTest, AssociationRefusals)
{
    const QString equipment = makeVehicle(QStringLiteral("EQ1"), QStringLiteral("EQUIPMENT"));
    const QString gone = makeVehicle(QStringLiteral("GONE"));
    // Any text in deleted_at makes the item count as deleted; the 'x' does not have to be a date.
    sql().execute(QStringLiteral("UPDATE warehouse_catalog_items SET deleted_at = 'x' WHERE id = ?"),
                  {gone});
    signInUser(hseUser);
    EXPECT_EQ(ruleFailure([&] { hse().associateAssetPreoperational(gone); }),
              QStringLiteral("EL EQUIPO O VEHÍCULO YA NO EXISTE EN ALMACÉN."));
    hse().removeAssetPreoperational(gone); // nothing, no error
    EXPECT_TRUE(auditFor(gone).isEmpty());
    EXPECT_EQ(ruleFailure([&] { hse().associateAssetPreoperational(equipment); }),
              QStringLiteral("EL PREOPERACIONAL DE VEHÍCULO SOLO PUEDE ASOCIARSE A VEHÍCULOS."));
    EXPECT_EQ(ruleFailure([&] {
                  // The asset is a proper vehicle that could be associated, so the refusal comes
                  // from the template code alone.
                  hse().associateAssetPreoperational(vehicleId, QStringLiteral("EQUIPMENT_V1"));
              }),
              QStringLiteral("POR AHORA SOLO ESTÁ DISPONIBLE EL PREOPERACIONAL DE VEHÍCULO."));

    // This user may sign HSE reviews, as a later test shows, but that right does not extend to
    // associating.
    signInUser(hseTech);
    EXPECT_EQ(ruleFailure([&] { hse().associateAssetPreoperational(vehicleId); }),
              QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN ASOCIAR PREOPERACIONALES."));
    signInSuperAdmin();
    const QString otherRole = makeRole(otherBranchId, makeCategory(otherBranchId), "HSE Sur");
    // The role in the other branch gets an access level that passes the check on who may
    // associate. The next refusal is therefore about the branch, which its different message
    // confirms.
    sql().execute(QStringLiteral("UPDATE job_roles SET access_level = 'LEVEL_1B' WHERE id = ?"),
                  {otherRole});
    const QString otherHse = makeWorker(otherBranchId, otherRole, QStringLiteral("900"));
    signInUser(otherHse);
    EXPECT_EQ(ruleFailure([&] { hse().associateAssetPreoperational(vehicleId); }),
              QStringLiteral("NO TIENES ACCESO A LOS PREOPERACIONALES DE ESTA SECCIONAL."));
    // After all the refusals the vehicle must still have no association.
    EXPECT_FALSE(hse().hasAssetPreoperational(vehicleId));
}

// Checks the order, the search by a person's name and the handling of characters that SQL LIKE
// would treat as wildcards.
TEST_F(HseTest, AssetListPutsVehiclesFirstAndFindsByCrewDriverAndLiteralWildcards)
{
    // AA1 would come first in an order by code alone, so finding equipment in last place shows
    // that the type is sorted before the code.
    makeVehicle(QStringLiteral("AA1"), QStringLiteral("EQUIPMENT"));
    const QString percent = makeVehicle(QStringLiteral("Z%9"));
    makeVehicle(QStringLiteral("ZX9"));
    // The tool must not be listed at all: the four expected assets are ABC123, AA1, Z%9 and ZX9.
    makeVehicle(QStringLiteral("T1"), QStringLiteral("TOOL"));
    const QString crew = makeCrew(leader, {driver});
    // The crew links the driver to the vehicle. That link lets a search for the driver's name find
    // the vehicle and fills its responsible_name.
    sql().execute(QStringLiteral("UPDATE crews SET status = 'ACTIVE', vehicle_item_id = ?, "
                                 "driver_user_id = ? WHERE id = ?"),
                  {vehicleId, driver, crew});
    signInUser(hseUser);
    const QList<Row> all = hse().getPreoperationalAssets(branchId, QString());
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.last().text(QStringLiteral("type")), QStringLiteral("EQUIPMENT"));
    // The search is in lower case while the stored name is in upper case, so it must ignore case.
    const QList<Row> byDriver = hse().getPreoperationalAssets(branchId, QStringLiteral("dario"));
    ASSERT_EQ(byDriver.size(), 1);
    EXPECT_EQ(byDriver.first().text(QStringLiteral("responsible_name")),
              QStringLiteral("DARIO CONDUCTOR"));
    // As a LIKE pattern Z% would also match ZX9. Only the code that really contains a percent sign
    // may come back.
    const QList<Row> literal = hse().getPreoperationalAssets(branchId, QStringLiteral("Z%"));
    ASSERT_EQ(literal.size(), 1);
    EXPECT_EQ(literal.first().text(QStringLiteral("id")), percent);
    // An unescaped underscore stands for any one character, so _X would find ZX9; taken literally
    // it matches nothing.
    EXPECT_TRUE(hse().getPreoperationalAssets(branchId, QStringLiteral("_X")).isEmpty());
}

// --- HSE review ----------------------------------------------------------------

TEST_F(HseTest, HseSignsClosedRecordsOnly)
{
    const QString open = openRecord();
    const QString closed = closedRecord();
    signInUser(hseTech);
    EXPECT_TRUE(hse().canHseReviewVehiclePreoperational(closed));
    EXPECT_TRUE(hse().canHseReviewBranch(branchId));
    // The signature is valid here, so only the open state can cause the refusal.
    EXPECT_EQ(ruleFailure([&] { hse().signVehiclePreoperationalAsHse(open, signature()); }),
              QStringLiteral("EL PREOPERACIONAL DEBE ESTAR CERRADO ANTES DE LA FIRMA HSE."));
    EXPECT_EQ(argumentFailure([&] {
                  hse().signVehiclePreoperationalAsHse(closed, nlohmann::ordered_json::array());
              }),
              QStringLiteral("LA FIRMA HSE ES OBLIGATORIA."));
    hse().signVehiclePreoperationalAsHse(closed, signature());
    const Row row = record(closed);
    EXPECT_EQ(row.text(QStringLiteral("hse_signed_by")), hseTech);
    // The signer's name and role are stored in the record itself next to the user id.
    EXPECT_EQ(row.text(QStringLiteral("hse_signed_name")), QStringLiteral("TOMÁS TÉCNICO"));
    EXPECT_EQ(row.text(QStringLiteral("hse_signed_role")), QStringLiteral("TÉCNICO HSE"));
    // Signing counts as a change of the record, and both columns must receive the same time.
    EXPECT_EQ(row.text(QStringLiteral("updated_at")), row.text(QStringLiteral("hse_signed_at")));
    EXPECT_EQ(auditFor(closed).last().text(QStringLiteral("action")), QStringLiteral("HSE_SIGN"));

    // A LEVEL_2AA worker has no review right.
    signInUser(worker1);
    EXPECT_FALSE(hse().canHseReviewVehiclePreoperational(closed));
    EXPECT_FALSE(hse().canHseReviewBranch(branchId));
    EXPECT_EQ(ruleFailure([&] { hse().signVehiclePreoperationalAsHse(closed, signature()); }),
              QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN FIRMAR LA REVISIÓN."));
    // With nobody signed in, the answer is that the record is unavailable and not that the right
    // is missing, so availability is decided before the right to sign.
    store().setCurrentUser(std::nullopt);
    EXPECT_EQ(ruleFailure([&] { hse().signVehiclePreoperationalAsHse(closed, signature()); }),
              QStringLiteral("EL PREOPERACIONAL YA NO ESTÁ DISPONIBLE."));
}

// Follows observations from the stored JSON list to the notifications they cause. The notice
// counts build on each other through the test, so a step added in the middle changes the later
// totals.
TEST_F(HseTest, ObservationsAccumulateAndNotifyTheRightPeople)
{
    const QString id = openRecord();
    signInSuperAdmin();
    const QString otherRole = makeRole(otherBranchId, makeCategory(otherBranchId), "Almacén Sur");
    // This worker of the other branch is given a warehouse role and level so that a recipient
    // search that ignored the branch would reach him and raise the total above two.
    sql().execute(QStringLiteral("UPDATE job_roles SET access_level = 'LEVEL_1AA' WHERE id = ?"),
                  {otherRole});
    makeWorker(otherBranchId, otherRole, QStringLiteral("901"));
    // Counts only observation notices for one user, so notifications of other types do not disturb
    // the numbers.
    auto notices = [&](const QString &userId) {
        return count(QStringLiteral("SELECT COUNT(*) AS n FROM system_notifications WHERE "
                                    "user_id = ? AND type = 'HSE_PREOP_OBSERVATION'"),
                     {userId});
    };
    // The total over all users reveals a notice sent to somebody the test does not name.
    auto allNotices = [&] {
        return count(QStringLiteral("SELECT COUNT(*) AS n FROM system_notifications WHERE "
                                    "type = 'HSE_PREOP_OBSERVATION'"));
    };

    signInUser(hseUser);
    // The recipient is accepted in lower case. The leader of a preoperational is the driver here,
    // and he receives the text trimmed and in upper case, under a title with the vehicle's code.
    hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("  revisar llantas "),
                                                 QStringLiteral("leader"));
    EXPECT_EQ(notices(driver), 1);
    const Row notice = sql().queryOne(
        QStringLiteral("SELECT title, body FROM system_notifications WHERE user_id = ?"), {driver});
    EXPECT_EQ(notice.text(QStringLiteral("title")), QStringLiteral("OBSERVACIÓN HSE · ABC123"));
    EXPECT_EQ(notice.text(QStringLiteral("body")), QStringLiteral("REVISAR LLANTAS"));

    hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("falta kit"),
                                                 QStringLiteral("WAREHOUSE"));
    EXPECT_EQ(notices(warehouseUser), 1);
    EXPECT_EQ(allNotices(), 2); // nobody of the other branch

    EXPECT_EQ(argumentFailure([&] {
                  hse().addVehiclePreoperationalHseObservation(id, QStringLiteral(" "),
                                                               QStringLiteral("LEADER"));
              }),
              QStringLiteral("ESCRIBE LA OBSERVACIÓN."));
    EXPECT_EQ(argumentFailure([&] {
                  // The text is valid in this call, so the unknown recipient is the only cause of
                  // the refusal.
                  hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("x"),
                                                               QStringLiteral("BOSS"));
              }),
              QStringLiteral("DESTINATARIO NO VÁLIDO."));

    // An unreadable stored list is replaced by one holding the new note.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET hse_notes_json = '{' WHERE id = ?"),
                  {id});
    hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("tercera"),
                                                 QStringLiteral("LEADER"));
    auto notes = nlohmann::ordered_json::parse(
        record(id).text(QStringLiteral("hse_notes_json")).toStdString());
    // The two earlier notes were lost with the damaged text, so the list starts again with one
    // entry and the observation does not fail.
    ASSERT_EQ(notes.size(), 1u);
    // The list keeps the message as it was typed; only the body of the notification is put in
    // upper case.
    EXPECT_EQ(notes[0]["message"], "tercera");
    EXPECT_EQ(notes[0]["recipient"], "LEADER");
    EXPECT_EQ(notes[0]["author_id"], hseUser.toStdString());

    // A note for the leader written by the driver himself notifies nobody.
    sql().execute(QStringLiteral("UPDATE users SET job_role_id = ? WHERE id = ?"),
                  {hseTechRoleId, driver});
    // The driver has just received a role with the right to review, so he is now both author and
    // recipient. The count is taken before his note because earlier notices are still in the
    // table.
    const int before = allNotices();
    signInUser(driver);
    hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("propia"),
                                                 QStringLiteral("LEADER"));
    EXPECT_EQ(allNotices(), before);

    signInUser(worker1);
    EXPECT_EQ(ruleFailure([&] {
                  hse().addVehiclePreoperationalHseObservation(id, QStringLiteral("x"),
                                                               QStringLiteral("LEADER"));
              }),
              QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN REGISTRAR OBSERVACIONES DE REVISIÓN."));
}

// Two records are created in different orders, so a search that ignored its text would return
// both.
TEST_F(HseTest, ReviewListFindsByInternalCodeAndEscapesWildcards)
{
    signInSuperAdmin();
    const QString pending = makeOrder();
    // The driver gets a place in the second order and a published line for the vehicle before he
    // saves a record there.
    addMember(pending, driver, false);
    programVehicle(pending, driver, vehicleId, today());
    signInUser(driver);
    const QString a = hse().saveVehiclePreoperational(pending, vehicleId, today(), 1, goodChecks(),
                                                      {}, {});
    openRecord();
    const QString code = sql().queryOne(QStringLiteral("SELECT internal_code FROM work_orders "
                                                       "WHERE id = ?"),
                                        {pending})
                             .text(QStringLiteral("internal_code"));
    signInUser(hseUser);
    EXPECT_EQ(hse().getVehiclePreoperationalsForBranch(branchId, QString()).size(), 2);
    // The code is searched in lower case to show that case does not matter, and it has to select
    // the record of its own order only.
    const QList<Row> found = hse().getVehiclePreoperationalsForBranch(branchId, code.toLower());
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().text(QStringLiteral("id")), a);
    // Unescaped, a lone percent sign would match every record; taken literally it matches none of
    // them.
    EXPECT_TRUE(hse().getVehiclePreoperationalsForBranch(branchId, QStringLiteral("%")).isEmpty());
    EXPECT_TRUE(hse().getVehiclePreoperationalsForBranch(otherBranchId, QString()).isEmpty());
    // A very long search text has to end in an empty list and not in an error.
    EXPECT_TRUE(
        hse().getVehiclePreoperationalsForBranch(branchId, QString(5000, QLatin1Char('A'))).isEmpty());
}

// The page's list holds the same records in the same order as the full list,
// with the flags a card needs instead of the JSON texts.
TEST_F(HseTest, ReviewRowsMatchTheFullListWithSignatureAndNoteCount)
{
    const QString signedRecord = closedRecord();
    const QString open = openRecord();
    const QString broken = closedRecord();
    signInUser(hseUser);
    hse().signVehiclePreoperationalAsHse(signedRecord, signature());
    hse().addVehiclePreoperationalHseObservation(signedRecord, QStringLiteral("uno"), QStringLiteral("LEADER"));
    hse().addVehiclePreoperationalHseObservation(signedRecord, QStringLiteral("dos"), QStringLiteral("WAREHOUSE"));
    // Both columns hold text but nothing usable: the notes do not parse and the signature is
    // blank. A check for null alone would count this record as signed.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET hse_notes_json = '{no', "
                                 "hse_signature_json = '   ' WHERE id = ?"),
                  {broken});
    // Clearing the label kept at creation forces the list to take it from the work order.
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET work_order_number_snapshot = NULL "
                                 "WHERE id = ?"),
                  {open});

    // The three searches cover everything, part of the vehicle's code in lower case, and no match
    // at all. The two lists must agree on each of them.
    for (const QString &query : {QString(), QStringLiteral("abc"), QStringLiteral("nadie")}) {
        const QList<Row> full = hse().getVehiclePreoperationalsForBranch(branchId, query);
        const QList<Row> rows = hse().getVehiclePreoperationalReviewRows(branchId, query);
        ASSERT_EQ(rows.size(), full.size()) << query.toStdString();
        for (int i = 0; i < rows.size(); ++i) {
            // Comparing by position checks the order as well as the content.
            EXPECT_EQ(rows[i].text(QStringLiteral("id")), full[i].text(QStringLiteral("id")));
            for (const char *column : {"vehicle_id", "day_date", "status", "result", "template_code",
                                       "driver_name", "vehicle_name", "vehicle_code"})
                EXPECT_EQ(rows[i].text(QString::fromLatin1(column)), full[i].text(QString::fromLatin1(column)))
                    << column;
        }
    }
    // The checks above only compare the two lists with each other. From here on the flags are
    // checked against known values, looked up by id so that the order does not matter.
    QHash<QString, Row> byId;
    for (const Row &row : hse().getVehiclePreoperationalReviewRows(branchId, QString()))
        byId.insert(row.text(QStringLiteral("id")), row);
    EXPECT_EQ(byId[signedRecord].integer(QStringLiteral("hse_signed")), 1);
    EXPECT_EQ(byId[signedRecord].integer(QStringLiteral("hse_note_count")), 2);
    EXPECT_EQ(byId[broken].integer(QStringLiteral("hse_signed")), 0);
    EXPECT_EQ(byId[broken].integer(QStringLiteral("hse_note_count")), 0);
    // A record that never had a note must give zero.
    EXPECT_EQ(byId[open].integer(QStringLiteral("hse_note_count")), 0);
    // Without the label written at creation, the order's own label.
    EXPECT_EQ(byId[open].text(QStringLiteral("work_order_number")), QStringLiteral("OT 4500"));
    EXPECT_EQ(byId[signedRecord].text(QStringLiteral("work_order_number")), QStringLiteral("OT 4500"));
    // An order still without its number is named by its internal code.
    sql().execute(QStringLiteral("UPDATE work_orders SET official_number = '  ' WHERE id = "
                                 "(SELECT work_order_id FROM vehicle_preoperationals WHERE id = ?)"),
                  {open});
    // The internal code is read from the order because the expected label is built from it. The
    // number was just set to blanks, which must count as missing in the same way as null.
    const QString internalCode = sql()
                                     .scalar(QStringLiteral("SELECT w.internal_code FROM work_orders w "
                                                            "JOIN vehicle_preoperationals p ON "
                                                            "p.work_order_id = w.id WHERE p.id = ?"),
                                             {open})
                                     .toString();
    // Only the record without a stored label can show the change; the others keep what was written
    // when they were created.
    for (const Row &row : hse().getVehiclePreoperationalReviewRows(branchId, QString())) {
        if (row.text(QStringLiteral("id")) == open)
            EXPECT_EQ(row.text(QStringLiteral("work_order_number")),
                      internalCode + QStringLiteral(" · OT PENDIENTE"));
    }
}

// The page's typed list holds the rows' values in the rows' order, also for
// records of the same day and creation time, a deleted record and another
// branch's record left out.
TEST_F(HseTest, ReviewItemsHoldTheReviewRowsInTheirOrder)
{
    const QString signedRecord = closedRecord();
    const QString open = openRecord();
    QStringList sameTime;
    // These four records are given the same day and creation time below, so nothing but their ids
    // can settle their order.
    for (int i = 0; i < 4; ++i)
        sameTime.append(closedRecord());
    const QString gone = closedRecord();
    signInUser(hseUser);
    hse().signVehiclePreoperationalAsHse(signedRecord, signature());
    hse().addVehiclePreoperationalHseObservation(signedRecord, QStringLiteral("uno"), QStringLiteral("LEADER"));
    for (const QString &id : sameTime)
        sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET day_date = '2026-01-05', "
                                     "created_at = '2026-01-05T08:00:00.000Z' WHERE id = ?"),
                      {id});
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET day_date = '2027-02-01', "
                                 "work_order_number_snapshot = NULL WHERE id = ?"),
                  {open});
    sql().execute(QStringLiteral("UPDATE vehicle_preoperationals SET deleted_at = '2026-01-01' WHERE id = ?"),
                  {gone});

    // The last search, 50%, would match "OT 4500" if the percent sign acted as a wildcard, so both
    // lists have to treat it in the same way.
    for (const QString &query : {QString(), QStringLiteral("abc"), QStringLiteral("dario"),
                                 QStringLiteral("nadie"), QStringLiteral("50%")}) {
        const QList<Row> rows = hse().getVehiclePreoperationalReviewRows(branchId, query);
        const QList<VehiclePreoperationalReviewItem> items =
            hse().getVehiclePreoperationalReviewItems(branchId, query);
        ASSERT_EQ(items.size(), rows.size()) << query.toStdString();
        for (int i = 0; i < rows.size(); ++i) {
            const Row item = items[i].toRow();
            // The columns are compared as a list before the values, so a field missing from the
            // typed item is noticed and not just skipped by the loop below.
            EXPECT_EQ(item.columns(), rows[i].columns());
            for (const QString &column : rows[i].columns()) {
                EXPECT_EQ(item.value(column), rows[i].value(column))
                    << query.toStdString() << " " << i << " " << column.toStdString();
                // Validity is compared on its own so that a null column cannot pass for an empty
                // value.
                EXPECT_EQ(item.value(column).isValid(), rows[i].value(column).isValid());
            }
        }
    }
    const QList<VehiclePreoperationalReviewItem> all =
        hse().getVehiclePreoperationalReviewItems(branchId, QString());
    // The six are the signed record, the open one and the four of the same time. The deleted
    // record must not be listed.
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all.first().id, open); // the latest day first
    // The stored label was cleared above, so the typed item too has to fall back on the label of
    // the order.
    EXPECT_EQ(all.first().workOrderNumber, QStringLiteral("OT 4500"));
    QStringList tied;
    // Collects the four equal records in the order in which the list returned them, without
    // depending on where they stand among the rest.
    for (const VehiclePreoperationalReviewItem &item : all) {
        if (sameTime.contains(item.id))
            tied.append(item.id);
    }
    QStringList byId = sameTime;
    // The expected order is descending by id, in line with the latest day coming first.
    std::sort(byId.begin(), byId.end(), std::greater<>());
    EXPECT_EQ(tied, byId); // same day and time: the id settles the order
    EXPECT_TRUE(hse().getVehiclePreoperationalReviewItems(otherBranchId, QString()).isEmpty());
}

// --- HSE records -----------------------------------------------------------------

TEST_F(HseTest, CreatingARecordAssignsEachPersonOnceAndNotifies)
{
    signInUser(hseUser);
    HseRecordInput input;
    input.branchId = branchId;
    input.recordType = QStringLiteral("TALK");
    input.title = QStringLiteral("  charla de alturas ");
    input.content = {{QStringLiteral("description"), QStringLiteral("")}};
    // One worker is named twice. Repeats are dropped before assigning, so three entries give two
    // assignments and two notifications.
    input.assigneeIds = {worker1, worker2, worker1};
    const QString id = hse().createHseRecord(input);
    const QList<Row> records = hse().getHseRecords(branchId, QStringLiteral("TALK"));
    ASSERT_EQ(records.size(), 1);
    // The title is trimmed and put in upper case, and the text of the notification uses that
    // stored form.
    EXPECT_EQ(records.first().text(QStringLiteral("title")), QStringLiteral("CHARLA DE ALTURAS"));
    EXPECT_EQ(records.first().text(QStringLiteral("status")), QStringLiteral("DRAFT"));
    EXPECT_EQ(records.first().integer(QStringLiteral("assigned_count")), 2);
    EXPECT_EQ(records.first().integer(QStringLiteral("completed_count")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM system_notifications WHERE "
                                   "type = 'HSE_ASSIGNMENT' AND entity_id = ?"),
                    {id}),
              2);
    const Row notice = sql().queryOne(
        QStringLiteral("SELECT body FROM system_notifications WHERE user_id = ?"), {worker1});
    EXPECT_EQ(notice.text(QStringLiteral("body")), QStringLiteral("SE TE ASIGNÓ CHARLA DE ALTURAS."));
    // Creating a record leaves no audit entry under its id, but it does leave exactly one
    // HSE_RECORD entry in the sync queue.
    EXPECT_TRUE(auditFor(id).isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM sync_queue WHERE entity_id = ? "
                                   "AND entity_type = 'HSE_RECORD'"),
                    {id}),
              1);

    // A record without assignees is listed with 0/0; without a day it sorts by creation.
    input.assigneeIds.clear();
    input.title = QStringLiteral("sin gente");
    // The first record has no day and sorts by its recent creation time. A day in the year 2000
    // therefore puts this one last, where the next check looks for it.
    input.scheduledAt = QStringLiteral("2000-01-01T00:00:00.000");
    hse().createHseRecord(input);
    EXPECT_EQ(hse().getHseRecords(branchId, QStringLiteral("TALK")).last().integer(
                  QStringLiteral("assigned_count")),
              0);
    EXPECT_EQ(hse().getHseRecords(branchId, QStringLiteral("EXAM")).size(), 0);
}

// Creating a record is all or nothing: record, assignments, notifications and queue entry must be
// undone together.
TEST_F(HseTest, AFailingAssigneeRollsTheWholeRecordBack)
{
    signInUser(hseUser);
    HseRecordInput input;
    input.branchId = branchId;
    input.recordType = QStringLiteral("FORMAT");
    input.title = QStringLiteral("formato");
    // The valid person comes first, so his assignment may already be written when the second one
    // fails. The empty tables below then show that it was undone.
    input.assigneeIds = {worker1, QStringLiteral("no-such-user")};
    EXPECT_EQ(ruleFailure([&] { hse().createHseRecord(input); }),
              QStringLiteral("UNA DE LAS PERSONAS ASIGNADAS YA NO EXISTE."));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM hse_records")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM hse_record_assignments")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM system_notifications")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM sync_queue "
                                   "WHERE entity_type = 'HSE_RECORD'")),
              0);
}

TEST_F(HseTest, RecordCreationNeedsHseOrAdministrationOfTheBranchAndASmallAttachment)
{
    HseRecordInput input;
    input.branchId = branchId;
    input.recordType = QStringLiteral("EXAM");
    input.title = QStringLiteral("examen");
    signInUser(worker1);
    EXPECT_EQ(ruleFailure([&] { hse().createHseRecord(input); }),
              QStringLiteral("SOLO HSE O ADMINISTRACIÓN PUEDEN CREAR REGISTROS HSE EN ESTA SECCIONAL."));
    input.branchId = otherBranchId;
    signInUser(hseTech);
    // The technician's own branch differs from the one in the input. Only the fact of a refusal is
    // checked here, not its wording.
    EXPECT_FALSE(ruleFailure([&] { hse().createHseRecord(input); }).isEmpty());
    input.branchId = branchId;
    // A title of blanks counts as empty, and since the branch is right again it is the only thing
    // left to refuse.
    input.title = QStringLiteral("   ");
    EXPECT_EQ(argumentFailure([&] { hse().createHseRecord(input); }), QStringLiteral("ESCRIBE UN TÍTULO."));

    input.title = QStringLiteral("examen");
    QTemporaryFile big(dataDir() + QStringLiteral("/big_XXXXXX.pdf"));
    ASSERT_TRUE(big.open());
    // The limit is 20 * 1024 * 1024 = 20971520 bytes, and this file is one byte larger. Resizing
    // sets the length without the test having to write that much content.
    ASSERT_TRUE(big.resize(20 * 1024 * 1024 + 1));
    // Closing keeps the file on disk under the same name until the object is destroyed, so the
    // path stays usable for the call.
    big.close();
    input.attachmentPath = big.fileName();
    EXPECT_EQ(ruleFailure([&] { hse().createHseRecord(input); }),
              QStringLiteral("EL ARCHIVO ADJUNTO SUPERA EL TAMAÑO MÁXIMO PERMITIDO (20 MB)."));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM hse_records")), 0);
    ASSERT_TRUE(big.open());
    // Opening again gives the same file, now cut to exactly the limit, which must be accepted. The
    // path in the input therefore needs no change.
    ASSERT_TRUE(big.resize(20 * 1024 * 1024));
    big.close();
    EXPECT_FALSE(hse().createHseRecord(input).isEmpty());
}

TEST_F(HseTest, OnlyTheSignedInPersonCompletesHisOwnPendingAssignment)
{
    signInUser(hseUser);
    HseRecordInput input;
    input.branchId = branchId;
    input.recordType = QStringLiteral("TALK");
    input.title = QStringLiteral("charla");
    input.assigneeIds = {worker1};
    const QString id = hse().createHseRecord(input);

    // The creator of the record may not complete the activity for the worker. The next call fails
    // for another reason: he has no assignment of his own.
    EXPECT_EQ(ruleFailure([&] { hse().completeHseAssignment(id, worker1); }),
              QStringLiteral("NO TIENES UNA ACTIVIDAD PENDIENTE EN ESTE REGISTRO HSE."));
    EXPECT_EQ(ruleFailure([&] { hse().completeHseAssignment(id, hseUser); }),
              QStringLiteral("NO TIENES UNA ACTIVIDAD PENDIENTE EN ESTE REGISTRO HSE."));
    signInUser(worker1);
    EXPECT_EQ(hse().getHseAssignmentsOfUser(branchId, worker1).size(), 1);
    hse().completeHseAssignment(id, worker1);
    const std::optional<Row> done = hse().getHseAssignment(id, worker1);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->text(QStringLiteral("status")), QStringLiteral("COMPLETED"));
    // No answers were passed, and the stored response is then an empty JSON object.
    EXPECT_EQ(done->text(QStringLiteral("response_json")), QStringLiteral("{}"));
    EXPECT_FALSE(done->isNull(QStringLiteral("completed_at")));
    EXPECT_EQ(hse().getHseRecords(branchId).first().integer(QStringLiteral("completed_count")), 1);
    // A completed assignment is no longer pending, so a second attempt gets the same refusal as a
    // person without one.
    EXPECT_EQ(ruleFailure([&] { hse().completeHseAssignment(id, worker1); }),
              QStringLiteral("NO TIENES UNA ACTIVIDAD PENDIENTE EN ESTE REGISTRO HSE."));
    // The entry is filed under the id of the record, with a type of its own. The count of one also
    // shows that the refused attempts queued nothing.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) AS n FROM sync_queue WHERE "
                                   "entity_type = 'HSE_ASSIGNMENT' AND entity_id = ?"),
                    {id}),
              1);
}
