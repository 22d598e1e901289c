/*
 * Sets up the people, order and vehicle that an inspection record needs and offers short calls
 * that bring a record to OPEN or CLOSED. The ids stored by SetUp feed those calls, and the
 * programme line for today ties driver, order and vehicle together for the same day openRecord
 * uses. Store calls act as the signed-in user, so who signed in last is state shared by all
 * helpers. After openRecord or closedRecord that is the driver, and a test that needs HSE staff
 * must sign them in again.
 */
#pragma once

// A branch with a work order whose driver has a vehicle programmed for today,
// HSE staff of both access levels and a warehouse user, for the HSE store's
// tests. Vehicles and programme lines are written straight into their tables.

#include "data/auth_store.h"
#include "data/hse/hse_store.h"
#include "data/workorders/work_order_fixture.h"
#include "models/vehicle_preoperational_template.h"

#include <nlohmann/json.hpp>

class HseTest : public WorkOrderTest
{
protected:
    // Goes from roles to workers to the order and its vehicle, since each step uses ids from the
    // one before. The super admin is signed in before the order is made and stays so when SetUp
    // ends.
    void SetUp() override
    {
        WorkOrderTest::SetUp();
        driverRoleId = makeRole(branchId, categoryId, QStringLiteral("Conductor"));
        hseRoleId = makeLevelRole(QStringLiteral("Coordinador HSE"), QStringLiteral("LEVEL_1B"));
        hseTechRoleId = makeLevelRole(QStringLiteral("Técnico HSE"), QStringLiteral("LEVEL_1BB"));
        warehouseRoleId = makeLevelRole(QStringLiteral("Almacenista"), QStringLiteral("LEVEL_1A"));
        driver = makeWorker(branchId, driverRoleId, QStringLiteral("200"),
                            QStringLiteral("Dario Conductor"));
        hseUser = makeWorker(branchId, hseRoleId, QStringLiteral("300"), QStringLiteral("Helena Hse"));
        hseTech = makeWorker(branchId, hseTechRoleId, QStringLiteral("301"),
                             QStringLiteral("Tomás Técnico"));
        warehouseUser = makeWorker(branchId, warehouseRoleId, QStringLiteral("400"),
                                   QStringLiteral("Alma Cén"));
        signInSuperAdmin();
        orderId = makeOrder(QStringLiteral("4500"));
        addMember(orderId, driver, false);
        vehicleId = makeVehicle(QStringLiteral("ABC123"));
        programVehicle(orderId, driver, vehicleId, today());
    }

    HseStore hse() { return store().hse(); }

    // makeRole takes no access level, so the level is written onto the role afterwards.
    QString makeLevelRole(const QString &name, const QString &level)
    {
        const QString id = makeRole(branchId, categoryId, name);
        sql().execute(QStringLiteral("UPDATE job_roles SET access_level = ? WHERE id = ?"),
                      {level, id});
        return id;
    }

    // An empty branch means the fixture's own branch, and an empty code is stored as NULL, not as
    // an empty string. The name is built from the code: ABC123 gives CAMIONETA ABC123.
    QString makeVehicle(const QString &code, const QString &type = QStringLiteral("VEHICLE"),
                        const QString &branch = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                           "quantity, unit, status, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, 1, 'UND', 'AVAILABLE', ?, 'seed', ?, 'seed')"),
            {id, branch.isEmpty() ? branchId : branch, type, QStringLiteral("CAMIONETA ") + code,
             code.isEmpty() ? QVariant() : code, now, now});
        return id;
    }

    // A published programme line of the person in the order, carrying the vehicle.
    void programVehicle(const QString &order, const QString &userId, const QString &vehicle,
                        const QString &day, const QVariant &namedDriver = QVariant(),
                        const QString &status = QStringLiteral("PUBLISHED"),
                        const QString &crewName = QStringLiteral("CUADRILLA PRINCIPAL"))
    {
        const QString programId = program(day, status);
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, "
                                     "work_order_id, user_id, crew_type, crew_name, created_at, "
                                     "vehicle_item_id, vehicle_driver_user_id) "
                                     "VALUES (?, ?, ?, ?, 'PRIMARY', ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), programId, order, userId, crewName,
                       LocalDatabase::now(),
                       vehicle, namedDriver});
    }

    void signInUser(const QString &userId)
    {
        const std::optional<AppUser> user = store().auth().getActiveUserById(userId);
        // A failed ASSERT leaves only this function. The test goes on, marked as failed, with the
        // former user still signed in.
        ASSERT_TRUE(user.has_value());
        store().setCurrentUser(user);
    }

    // Forty good answers.
    static PreoperationalChecks goodChecks()
    {
        PreoperationalChecks checks;
        // Walks the template itself, so an item added there gets an answer here too. Yes/no items
        // take SI and the rest take B.
        for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items())
            checks.insert(item.key, item.yesNo ? QStringLiteral("SI") : QStringLiteral("B"));
        return checks;
    }

    static nlohmann::ordered_json signature()
    {
        // One stroke of three points, each a pair between 0 and 1.
        return nlohmann::ordered_json::parse("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]");
    }

    // An OPEN record of the driver for today.
    QString openRecord(double odometer = 100)
    {
        // The driver signs in first, as the record is saved in the name of the current user.
        signInUser(driver);
        return hse().saveVehiclePreoperational(orderId, vehicleId, today(), odometer, goodChecks(),
                                               {}, QString());
    }

    // The closing reading of 150 lies above the default opening reading of 100.
    QString closedRecord()
    {
        const QString id = openRecord();
        hse().closeVehiclePreoperational(id, 150, signature(), QStringLiteral("sin novedad"));
        return id;
    }

    // Has no filter on deleted_at, so a deleted record can still be read and its marks checked.
    Row record(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM vehicle_preoperationals WHERE id = ?"),
                              {id});
    }

    // The query must name its result n, as in SELECT COUNT(*) AS n, because the value is looked up
    // by that name.
    int count(const QString &sqlText, const QVariantList &args = {})
    {
        return int(sql().queryOne(sqlText, args).integer(QStringLiteral("n")));
    }

    QString driverRoleId, hseRoleId, hseTechRoleId, warehouseRoleId;
    QString driver, hseUser, hseTech, warehouseUser;
    QString orderId, vehicleId;
};
