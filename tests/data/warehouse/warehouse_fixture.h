/*
 * Sets up a company with two branches for warehouse tests and gives derived suites helpers that
 * insert rows with plain SQL, bypassing the stores and the rules they apply. SetUp() has to run
 * first, because its ids feed the helpers. Data is then chained by id: users and items, next work
 * orders, then requests, and last the lines and receipts that point at them. Rows carry 'seed' as
 * their author where the table records one. A test then acts through a store and compares single
 * rows, or a text snapshot of the tables taken before and after.
 */
#pragma once

// A store with two branches, their people and the rows of the warehouse: catalog
// items, requests with their lines and work orders, written straight into the
// tables so each test states only what it needs.

#include "data/organization/organization_fixture.h"
#include "data/warehouse/warehouse_catalog_store.h"

#include <QStringList>

// A derived SetUp() must call this one before its own inserts: addUser() writes companyId, and the
// branch ids are empty strings until then.
class WarehouseTest : public OrganizationTest
{
protected:
    // Ends with signInSuperAdmin(), so a test about the rights of a particular user has to call
    // signIn() before it acts.
    void SetUp() override
    {
        OrganizationTest::SetUp();
        companyId = makeCompany();
        branchId = makeBranch(companyId, QStringLiteral("Norte"));
        otherBranchId = makeBranch(companyId, QStringLiteral("Sur"));
        signInSuperAdmin();
    }

    WarehouseCatalogStore catalog() { return store().warehouseCatalog(); }

    // A users row of the role in the branch, holding the given permission ids.
    QString addUser(const QString &id, const QString &role, const QString &branch,
                    const QStringList &permissions = {}, const QString &fullName = QString())
    {
        const QString stamp = LocalDatabase::now();
        // An empty branch is bound as NULL rather than as an empty string. The id doubles as the
        // username, and without a full name it also supplies one: "luis" becomes "USUARIO LUIS".
        sql().execute(
            QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                           "is_active, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, ?, 1, ?, 'seed', ?, 'seed')"),
            {id, companyId, branch.isEmpty() ? QVariant() : QVariant(branch),
             fullName.isEmpty() ? QStringLiteral("USUARIO ") + id.toUpper() : fullName, id, role,
             stamp, stamp});
        for (const QString &permission : permissions)
            grant(id, permission);
        return id;
    }

    // INSERT OR REPLACE lets a later call overwrite a row that conflicts on a unique key instead
    // of failing. Passing allowed as false stores 0, an explicit denial, which is not the same as
    // having no row.
    void grant(const QString &userId, const QString &permission, bool allowed = true)
    {
        sql().execute(QStringLiteral("INSERT OR REPLACE INTO individual_permissions (user_id, "
                                     "permission_id, allowed, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'seed')"),
                      {userId, permission, allowed ? 1 : 0, LocalDatabase::now()});
    }

    // Signs in a users row as the pages would.
    void signIn(const QString &userId)
    {
        // The user is filled from the row as it stands now. A later UPDATE of users does not reach
        // that object, so a test that moves somebody to another branch signs in again.
        const Row row = sql().queryOne(
            QStringLiteral("SELECT id, full_name, role, branch_id FROM users WHERE id = ?"),
            {userId});
        AppUser user;
        user.id = row.text(QStringLiteral("id"));
        user.fullName = row.text(QStringLiteral("full_name"));
        user.role = row.text(QStringLiteral("role"));
        user.branchId = row.text(QStringLiteral("branch_id"));
        store().setCurrentUser(user);
    }

    // The default quantity is 0, so a test that dispatches an item has to state its stock.
    QString addItem(const QString &branch, const QString &type, const QString &name,
                    const QString &code = QString(), double quantity = 0,
                    const QString &status = QStringLiteral("AVAILABLE"),
                    const QString &createdAt = QString())
    {
        const QString id = LocalDatabase::newId();
        // A given time fills both created_at and updated_at, which lets a test fix the order of
        // items without waiting for the clock.
        const QString stamp = createdAt.isEmpty() ? LocalDatabase::now() : createdAt;
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                           "quantity, unit, status, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, ?, ?, 'UND', ?, ?, 'seed', ?, 'seed')"),
            {id, branch, type, name, code, quantity, status, stamp, stamp});
        return id;
    }

    // A column name cannot be a bound parameter in SQL, so it is spliced into the text and must be
    // a literal column name from the test. The value is still bound. updated_at stays as it was
    // unless it is the column being set.
    void setItem(const QString &itemId, const QString &column, const QVariant &value)
    {
        sql().execute(
            QStringLiteral("UPDATE warehouse_catalog_items SET %1 = ? WHERE id = ?").arg(column),
            {value, itemId});
    }

    // Without an official number the default QVariant stores NULL, while an empty or blank string
    // is stored as given. The label tests depend on that difference. The order starts with no
    // members, so nobody leads it until addMember() is called.
    QString addWorkOrder(const QString &branch, const QString &internalCode,
                         const QVariant &officialNumber = QVariant())
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                           "type, title, status, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, ?, ?, ?, 'CORRECTIVE', 'OT', 'ASSIGNED', ?, 'seed', ?, "
                           "'seed')"),
            {id, branch, internalCode, officialNumber, stamp, stamp});
        return id;
    }

    // Neither the requester nor the status is checked against anything here. A test can therefore
    // file a request of a user from one branch under another, or start in a status such as
    // IN_REVIEW without the steps that lead there.
    QString addRequest(const QString &branch, const QString &requestedBy,
                       const QString &status = QStringLiteral("REQUESTED"),
                       const QString &workOrderId = QString(), bool deleted = false)
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        // A missing work order becomes NULL. A deleted request gets deleted_at equal to its
        // creation stamp, so it differs from a live one in that column alone.
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, "
                           "requested_by, status, created_at, created_by, updated_at, updated_by, "
                           "deleted_at) VALUES (?, ?, ?, ?, ?, ?, 'seed', ?, 'seed', ?)"),
            {id, branch, workOrderId.isEmpty() ? QVariant() : QVariant(workOrderId), requestedBy,
             status, stamp, stamp, deleted ? QVariant(stamp) : QVariant()});
        return id;
    }

    // The three quantities are written as given, with no look at stock or at the request's status.
    // For example, quantity 1, dispatched 1 and returned 0 puts one unit out without a dispatch
    // call. An empty catalog item id becomes NULL, as lines that ask for an equipment type need.
    QString addLine(const QString &requestId, const QString &catalogItemId, double quantity,
                    double dispatched = 0, double returned = 0, bool deleted = false,
                    const QString &itemType = QStringLiteral("SUPPLY"),
                    const QString &itemName = QStringLiteral("LINEA"))
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, "
                           "item_name, quantity, catalog_item_id, dispatched_quantity, "
                           "returned_quantity, updated_at, deleted_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {id, requestId, itemType, itemName, quantity,
             catalogItemId.isEmpty() ? QVariant() : QVariant(catalogItemId), dispatched, returned,
             stamp, deleted ? QVariant(stamp) : QVariant()});
        return id;
    }

    // An active member of the work order's primary crew.
    void addMember(const QString &workOrderId, const QString &userId, bool leader)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                     "is_leader, is_active, assigned_at, assigned_by) "
                                     "VALUES (?, ?, ?, ?, 1, ?, 'seed')"),
                      {LocalDatabase::newId(), workOrderId, userId, leader ? 1 : 0,
                       LocalDatabase::now()});
    }

    // An ACTIVE crew of the branch using the vehicle, driven by the driver.
    QString addCrew(const QString &branch, const QString &name, const QString &vehicleId = QString(),
                    const QString &driverId = QString())
    {
        const QString stamp = LocalDatabase::now();
        // Each crew gets a type of its own, inserted first because the crew row refers to it. Two
        // crews made here never share a type.
        const QString typeId = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO crew_types (id, branch_id, name, created_at, "
                                     "created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'seed', ?, 'seed')"),
                      {typeId, branch, QStringLiteral("TIPO ") + name, stamp, stamp});
        const QString id = LocalDatabase::newId();
        sql().execute(
            QStringLiteral("INSERT INTO crews (id, branch_id, crew_type_id, name, status, "
                           "vehicle_item_id, driver_user_id, created_at, created_by, updated_at, "
                           "updated_by) VALUES (?, ?, ?, ?, 'ACTIVE', ?, ?, ?, 'seed', ?, 'seed')"),
            {id, branch, typeId, name, vehicleId.isEmpty() ? QVariant() : QVariant(vehicleId),
             driverId.isEmpty() ? QVariant() : QVariant(driverId), stamp, stamp});
        return id;
    }

    // Plants a receipt in the wanted status without the checks of an assignment, and leaves the
    // request's own status alone.
    QString addReceipt(const QString &requestId, const QString &lineId, const QString &equipmentId,
                       const QString &receiverId, const QString &status = QStringLiteral("PENDING"),
                       const QString &assignedAt = QString())
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = assignedAt.isEmpty() ? LocalDatabase::now() : assignedAt;
        sql().execute(
            QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, request_id, "
                           "request_item_id, equipment_id, receiver_id, status, assigned_at, "
                           "assigned_by, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'seed', ?)"),
            {id, requestId, lineId, equipmentId, receiverId, status, stamp, stamp});
        return id;
    }

    // There is no filter on deleted_at, so a soft-deleted item can still be inspected.
    Row itemRow(const QString &itemId)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM warehouse_catalog_items WHERE id = ?"),
                              {itemId});
    }

    // The row of an item among rows read by a list query.
    static Row rowOf(const QList<Row> &rows, const QString &id)
    {
        // An id that is not in the list gives a default Row instead of a failure, so a test that
        // relies on the item being listed should assert that separately.
        for (const Row &row : rows)
            if (row.text(QStringLiteral("id")) == id)
                return row;
        return Row();
    }

    // The warehouse tables as text, to show that a refused operation wrote nothing.
    QString warehouseSnapshot()
    {
        // Notices, audit entries and the sync queue are listed beside the warehouse tables, so a
        // refusal that leaves one of those behind also changes the text. A table that is not named
        // here can change unnoticed.
        return tablesSnapshot(
            {QStringLiteral("warehouse_catalog_items"), QStringLiteral("warehouse_stock_entries"),
             QStringLiteral("warehouse_requests"), QStringLiteral("warehouse_request_items"),
             QStringLiteral("warehouse_equipment_types"),
             QStringLiteral("warehouse_equipment_receipts"),
             QStringLiteral("warehouse_catalog_requests"), QStringLiteral("crews"),
             QStringLiteral("system_notifications"), QStringLiteral("audit_logs"),
             QStringLiteral("sync_queue")});
    }

    QString companyId, branchId, otherBranchId;
};
