/*
 * Prepares data for tests of the warehouse section and finds its widgets for them. SetUp() creates
 * the people, the work order and the catalog; a test adds requests, lines, receipts or a
 * delegation, signs a user in and calls showSection(), which builds the section from the shared
 * order and that user. The lookups then find boxes by object name and request id, and controls
 * inside those boxes. Signing in has to come before showSection(), which reads the current user
 * once, when it creates the section.
 */
#pragma once

// A branch with a work order, its crew and the warehouse rows the work
// order's warehouse section shows, written straight into the tables, and the
// section hosted in a window as the worker's work-order page would.

#include "screens/organization/org_page_fixture.h"

#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/warehouse/equipment_receipt_dialog.h"
#include "screens/warehouse/warehouse_order_dialogs.h"
#include "screens/warehouse/warehouse_order_tables.h"
#include "screens/warehouse/work_order_equipment_area.h"
#include "screens/warehouse/work_order_warehouse_section.h"

#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>

// The row helpers use plain SQL and do not go through the stores, so a test can start from a given
// state, such as a request already closed, without the steps that lead to it.
class WarehouseSectionTest : public OrgPageTest
{
protected:
    // Order matters: the organisation comes before the users, whose rows carry its company and
    // branch, and the work order comes before the members, whose rows carry its id.
    void SetUp() override
    {
        OrgPageTest::SetUp();
        makeOrganisation();
        addUser(QStringLiteral("lider"), {}, QStringLiteral("JUAN LÍDER"));
        addUser(QStringLiteral("peon"), {}, QStringLiteral("PEDRO PEÓN"));
        addUser(QStringLiteral("delegado"), {}, QStringLiteral("DANI DELEGADO"));
        // JORGE and BETO hold permissions but are not in the crew. The three users before them are
        // in the crew and hold no individual permission, so tests can tell the two sources of
        // rights apart.
        addUser(QStringLiteral("jefe"), {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER")},
                QStringLiteral("JORGE JEFE"));
        addUser(QStringLiteral("bodega"), {QStringLiteral("ALMACEN.DESPACHOS.CREATE"),
                                           QStringLiteral("ALMACEN.DEVOLUCIONES.CREATE")},
                QStringLiteral("BETO BODEGA"));
        order = addWorkOrder(QStringLiteral("INT-7"), QStringLiteral("4455"));
        addMember(order, QStringLiteral("lider"), true);
        addMember(order, QStringLiteral("peon"), false);
        // A plain member until a test calls delegate() for this user.
        addMember(order, QStringLiteral("delegado"), false);
        cement = addItem(QStringLiteral("SUPPLY"), QStringLiteral("CEMENTO"), QStringLiteral("M-01"), 50);
        sand = addItem(QStringLiteral("SUPPLY"), QStringLiteral("ARENA"), QStringLiteral("M-02"), 20);
        drill = addItem(QStringLiteral("TOOL"), QStringLiteral("TALADRO"), QStringLiteral("H-01"), 3);
        // The empty code is stored as NULL, which gives the tests one item without a code.
        saw = addItem(QStringLiteral("TOOL"), QStringLiteral("SIERRA"), QString(), 2);
        truck = addItem(QStringLiteral("VEHICLE"), QStringLiteral("NPR"), QStringLiteral("XYZ123"), 1);
    }

    void TearDown() override
    {
        // Dialogs still open are rejected first, then the window is deleted together with the
        // section, and the base class comes last, so the section is gone before the rest of the
        // fixture is taken down.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *open = qobject_cast<QDialog *>(widget); open && open->isVisible())
                open->reject();
        flush();
        m_window.reset();
        flush();
        OrgPageTest::TearDown();
    }

    // --- Rows ---

    QString addUser(const QString &id, const QStringList &permissions, const QString &fullName)
    {
        const QString stamp = LocalDatabase::now();
        // The id also serves as the username, and the role is WORKER, so users differ in their
        // permissions and crew rows.
        sql().execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, role, "
                                     "is_active, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, 'WORKER', 1, ?, 'seed', ?, 'seed')"),
                      {id, m_companyId, m_branchId, fullName, id, stamp, stamp});
        // Each permission becomes one allowed row; giving the same one again replaces the row
        // instead of failing.
        for (const QString &permission : permissions)
            sql().execute(QStringLiteral("INSERT OR REPLACE INTO individual_permissions (user_id, permission_id, "
                                         "allowed, updated_at, updated_by) VALUES (?, ?, 1, ?, 'seed')"),
                          {id, permission, stamp});
        return id;
    }

    // Copies only id, name, role and branch into the current user. Permissions stay in their table
    // and are not part of what is set here.
    void signInAs(const QString &userId)
    {
        const Row row = sql().queryOne(
            QStringLiteral("SELECT id, full_name, role, branch_id FROM users WHERE id = ?"), {userId});
        AppUser user;
        user.id = row.text(QStringLiteral("id"));
        user.fullName = row.text(QStringLiteral("full_name"));
        user.role = row.text(QStringLiteral("role"));
        user.branchId = row.text(QStringLiteral("branch_id"));
        store().setCurrentUser(user);
    }

    // With nobody signed in this gives an empty AppUser, not an error.
    AppUser signedIn() const { return LocalDatabase::instance().currentUser().value_or(AppUser{}); }

    // An empty code is written as NULL, so items without a code do not share an empty text. Unit
    // and status are the same for all items.
    QString addItem(const QString &type, const QString &name, const QString &code, double quantity)
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                     "quantity, unit, status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 'UND', 'AVAILABLE', ?, 'seed', ?, 'seed')"),
                      {id, m_branchId, type, name, code.isEmpty() ? QVariant() : QVariant(code), quantity, stamp,
                       stamp});
        return id;
    }

    // Returns the new id without touching the order field, so a test can add a second work order
    // beside the shared one. A null officialNumber leaves that column NULL.
    QString addWorkOrder(const QString &internalCode, const QVariant &officialNumber)
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                                     "type, title, status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'CORRECTIVE', 'PODA NORTE', 'IN_PROGRESS', ?, 'seed', ?, "
                                     "'seed')"),
                      {id, m_branchId, internalCode, officialNumber, stamp, stamp});
        return id;
    }

    // The membership is active from the start; the leader flag is the only difference between
    // members.
    void addMember(const QString &workOrderId, const QString &userId, bool leader)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                                     "is_active, assigned_at, assigned_by) VALUES (?, ?, ?, ?, 1, ?, 'seed')"),
                      {LocalDatabase::newId(), workOrderId, userId, leader ? 1 : 0, LocalDatabase::now()});
    }

    // Gives the user WAREHOUSE_REQUEST on the shared order from now on, with no end written. It
    // adds no crew row, so membership has to come from addMember().
    void delegate(const QString &userId)
    {
        sql().execute(QStringLiteral("INSERT INTO crew_delegations (id, work_order_id, delegated_user_id, "
                                     "permission_code, effective_from, created_at, created_by) "
                                     "VALUES (?, ?, ?, 'WAREHOUSE_REQUEST', ?, ?, 'seed')"),
                      {LocalDatabase::newId(), order, userId, LocalDatabase::now(), LocalDatabase::now()});
    }

    // A request of the work order written as the given status, created at the given time.
    QString addRequest(const QString &requestedBy, const QString &status, const QString &createdAt = QString())
    {
        const QString id = LocalDatabase::newId();
        // An explicit time fixes the order between requests; without it the current time is used.
        // The same stamp goes into created_at and updated_at.
        const QString stamp = createdAt.isEmpty() ? LocalDatabase::now() : createdAt;
        sql().execute(QStringLiteral("INSERT INTO warehouse_requests (id, branch_id, work_order_id, requested_by, "
                                     "status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 'seed', ?, 'seed')"),
                      {id, m_branchId, order, requestedBy, status, stamp, stamp});
        return id;
    }

    // A column name cannot be bound as a parameter, so it is placed into the statement and only
    // the value and id are bound. updated_at moves too, so the row looks changed to a reader that
    // compares times.
    void setRequest(const QString &requestId, const QString &column, const QVariant &value)
    {
        sql().execute(QStringLiteral("UPDATE warehouse_requests SET %1 = ?, updated_at = ? WHERE id = ?").arg(column),
                      {value, LocalDatabase::now(), requestId});
    }

    QString addLine(const QString &requestId, const QString &itemId, const QString &type, const QString &name,
                    double quantity, double dispatched = 0)
    {
        // An empty itemId leaves catalog_item_id NULL, for a line with no catalog item behind it.
        // A dispatched amount is only written on the line: the item's stock is not reduced here.
        const QString id = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, "
                                     "quantity, catalog_item_id, dispatched_quantity, returned_quantity, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)"),
                      {id, requestId, type, name, quantity, itemId.isEmpty() ? QVariant() : QVariant(itemId),
                       dispatched, LocalDatabase::now()});
        return id;
    }

    // PENDING is the state of a receipt that still waits for its receiver; pass another status to
    // start later in the process.
    QString addReceipt(const QString &requestId, const QString &lineId, const QString &equipmentId,
                       const QString &receiverId, const QString &status = QStringLiteral("PENDING"))
    {
        const QString id = LocalDatabase::newId();
        const QString stamp = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO warehouse_equipment_receipts (id, request_id, request_item_id, "
                                     "equipment_id, receiver_id, status, assigned_at, assigned_by, updated_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, 'seed', ?)"),
                      {id, requestId, lineId, equipmentId, receiverId, status, stamp, stamp});
        return id;
    }

    // Reads the table directly, so a test sees what was stored and not what a widget shows.
    QVariant requestValue(const QString &requestId, const QString &column)
    {
        return sql().scalar(QStringLiteral("SELECT %1 FROM warehouse_requests WHERE id = ?").arg(column), {requestId});
    }

    // --- The section ---

    // The section over the order for the signed-in user, in a window.
    WorkOrderWarehouseSection *showSection(bool canRequest = true)
    {
        // Replaces an earlier window and deletes the section inside it, so pointers from a
        // previous call must not be used afterwards.
        m_window = std::make_unique<QScrollArea>();
        m_window->setWidgetResizable(true);
        m_window->resize(1280, 800);
        auto *section = new WorkOrderWarehouseSection(order, signedIn());
        // Set before the window is shown, so the first display already follows it.
        section->setCanRequest(canRequest);
        // The scroll area takes ownership of the section, which is why it is created with a plain
        // new.
        m_window->setWidget(section);
        m_window->show();
        flush();
        m_section = section;
        return section;
    }

    // The widget of the request in the shown area (card, tool box or equipment box).
    QWidget *boxOf(const QString &name, const QString &requestId) const
    {
        // Several boxes share one object name, so the requestId property picks the right one.
        // Boxes hidden by their own state are passed over. Needs showSection() first.
        for (QWidget *box : m_section->findChildren<QWidget *>(name))
            if (box->property("requestId").toString() == requestId && !box->isHidden())
                return box;
        return nullptr;
    }
    QWidget *cardOf(const QString &requestId) const { return boxOf(QStringLiteral("remissionCard"), requestId); }

    // Whether the named control of the widget is shown (not hidden by the widget itself).
    static bool shows(QWidget *within, const QString &name)
    {
        // A null widget counts as "not shown", so results of boxOf() can be passed on directly. A
        // check that expects false therefore does not prove that the box exists.
        if (!within)
            return false;
        // The name may occur more than once; one visible child is enough.
        for (QWidget *child : within->findChildren<QWidget *>(name))
            if (child->isVisibleTo(within))
                return true;
        return false;
    }

    // Finds the first child of the name and type, shown or not, and passes a null widget through
    // as null.
    template <typename T = QPushButton>
    static T *control(QWidget *within, const QString &name)
    {
        return within ? within->findChild<T *>(name) : nullptr;
    }

    // A missing label, a hidden one and an empty one all give an empty string.
    static QString labelText(QWidget *within, const QString &name)
    {
        auto *label = control<QLabel>(within, name);
        return label && label->isVisibleTo(within) ? label->text() : QString();
    }

    // The dialog of the object name that is shown, of its type.
    template <typename T>
    T *shown(const QString &name) const
    {
        return dialog<T>(name);
    }

    // Owns the window and, through it, the section.
    std::unique_ptr<QScrollArea> m_window;
    // Borrowed from m_window: valid until the next showSection() or TearDown().
    WorkOrderWarehouseSection *m_section = nullptr;
    // Ids of the rows made in SetUp(). The request and delegation helpers write for this order
    // without being told.
    QString order, cement, sand, drill, saw, truck;
};
