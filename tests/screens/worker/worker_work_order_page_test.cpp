/*
 * Tests the worker's work order page by seeding the local database with plain SQL, opening the
 * page as a chosen person and reading back what it offers. The fixture's helpers insert people,
 * orders, crews, programmes, scope items and rights; open() then signs the person in and pushes
 * the page onto a fresh navigation stack. Checks read page->view(), widgets found by object name,
 * the page's message line, the rows left in the tables and the count of sync attempts. Rows must
 * be in place before open(), and a later change reaches the page through refresh(), its own timer
 * or an action that reads the store again.
 */
#include "screens/screen_fixture.h"

#include "data/local_database.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/hse/vehicle_preoperational_section.h"
#include "screens/navigation_stack.h"
#include "screens/warehouse/warehouse_order_dialogs.h"
#include "screens/warehouse/work_order_warehouse_section.h"
#include "screens/worker/activity_scope_dialogs.h"
#include "screens/worker/worker_work_order_dialogs.h"
#include "screens/worker/worker_work_order_page.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "widgets/clamped_text.h"
#include "widgets/crew_change_dialog.h"
#include "widgets/deliverable_dialog.h"
#include "widgets/people_table.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/work_order_tabs.h"
#include "widgets/theme.h"

#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One timestamp shared by nearly all seeded rows, so time cannot tell those rows apart. A test
// that depends on newest-first order has to write its own stamps, as the crew change requests do.
const QString kStamp = QStringLiteral("2026-01-01T00:00:00.000000Z");

// The helpers are public because the seat functions of the first test are lambdas that receive the
// fixture by reference. Inside a derived test class, protected members could not be reached
// through a reference to this base type. GoogleTest builds a new fixture for each test, so the
// counters, the programme and the stack start empty every time.
class WorkerWorkOrderPageTest : public ScreenTest
{
public:
    // The base fixture and the organisation come first, since the roles made here and the rows
    // inserted later build on them. m_today is taken once, so the programme keeps the same date
    // for the whole test.
    void SetUp() override
    {
        ScreenTest::SetUp();
        makeOrganisation();
        // LEVEL_2A grants the field rights (deliverables, evidence, warehouse,
        // crew changes, vehicle pre-operational); LEVEL_2AA only looks.
        m_chiefRole = makeRole(QStringLiteral("Jefe de cuadrilla"), QStringLiteral("LEVEL_2A"));
        m_helperRole = makeRole(QStringLiteral("Ayudante"), QStringLiteral("LEVEL_2AA"));
        m_today = QDate::currentDate().toString(Qt::ISODate);
    }

    QVariant value(const QString &query) { return sql().scalar(query); }

    // Gives the seat functions of the first test, which hold only a reference to the fixture, a
    // way to make a role with a level of their own.
    QString role(const QString &name, const QString &accessLevel, const QStringList &permissions = {})
    {
        return makeRole(name, accessLevel, permissions);
    }

    // The counter is raised before use, giving the numbers 1001, 1002 and so on, so two people in
    // one test never share a number even when their names are equal. The two separate roles and
    // the name decide everything else about the person.
    QString person(const QString &name, const QString &roleId)
    {
        return makeWorker(QString::number(1000 + ++m_people), roleId, false, name);
    }

    // Each order takes its id and both numbers from the same counter. The first order of a test is
    // wo-1 with internal code OTP-2026-000001 (padded to six digits) and official number 451,
    // which is why the tests expect titles such as "OT 451". Location is left unset, and the page
    // shows that as SIN UBICACIÓN.
    QString newOrder(const QString &status, const QString &title = QStringLiteral("CAMBIO DE VÁLVULA"))
    {
        const QString id = QStringLiteral("wo-%1").arg(++m_orders);
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                                     "type, title, status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'CORRECTIVO', ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, QStringLiteral("OTP-2026-%1").arg(m_orders, 6, 10, QLatin1Char('0')),
                       QStringLiteral("45%1").arg(m_orders), title, status, kStamp, kStamp});
        return id;
    }

    // Puts the person in the permanent crew, already active. Tests take someone off again by
    // setting is_active to 0 rather than deleting the row.
    void member(const QString &order, const QString &user, bool leader)
    {
        sql().execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, is_leader, "
                                     "is_active, assigned_at, assigned_by) VALUES (?, ?, ?, ?, 1, ?, 'x')"),
                      {LocalDatabase::newId(), order, user, leader ? 1 : 0, kStamp});
    }

    // Inserts the published programme on the first call and returns the same id afterwards, so
    // every entry and extraordinary group of a test hangs from one programme for m_today. An empty
    // m_program means the row has not been written yet.
    QString todayProgram()
    {
        if (m_program.isEmpty()) {
            m_program = QStringLiteral("program-today");
            sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                         "created_by, created_by_name, created_at) VALUES "
                                         "(?, ?, ?, 'PUBLISHED', 'x', 'X', ?)"),
                          {m_program, m_branchId, m_today, kStamp});
        }
        return m_program;
    }

    // Places a person on the order in today's programme. An empty group is stored as NULL rather
    // than as empty text, so ordinary entries refer to no extraordinary group.
    void entry(const QString &order, const QString &user, const QString &crewType = QStringLiteral("PRIMARY"),
               const QString &crewName = QStringLiteral("CUADRILLA PRINCIPAL"), const QString &group = QString())
    {
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, "
                                     "crew_type, crew_name, extraordinary_group_id, created_at) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), todayProgram(), order, user, crewType, crewName,
                       group.isEmpty() ? QVariant() : QVariant(group), kStamp});
    }

    // An active extraordinary group of today's programme with its people.
    void extraordinaryGroup(const QString &order, const QString &name, const QString &leader,
                            const QStringList &others)
    {
        // The group needs both its own row and one programme entry per person pointing back to it
        // through the id. The id is therefore created first and reused below.
        const QString id = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO extraordinary_program_groups (id, program_id, work_order_id, "
                                     "name, reason, leader_user_id, status, created_at, created_by, updated_at) "
                                     "VALUES (?, ?, ?, ?, 'URGENCIA', ?, 'ACTIVE', ?, 'x', ?)"),
                      {id, todayProgram(), order, name, leader, kStamp, kStamp});
        // The leader is put at the head of the list, so he gets an entry like the others. With an
        // empty list of others the group still has one person.
        for (const QString &user : QStringList{leader} + others)
            entry(order, user, QStringLiteral("EXTRAORDINARY"), name, id);
    }

    // A support crew hangs from the order directly, not from today's programme, and its people are
    // stored without a leader. The returned id is the crew's, not the order's.
    QString supportCrew(const QString &order, const QString &name, const QStringList &users)
    {
        const QString id = LocalDatabase::newId();
        sql().execute(QStringLiteral("INSERT INTO work_order_support_crews (id, work_order_id, name, is_active, "
                                     "created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, 1, ?, 'x', ?, 'x')"),
                      {id, order, name, kStamp, kStamp});
        for (const QString &user : users)
            sql().execute(QStringLiteral("INSERT INTO work_order_support_members (id, support_crew_id, user_id, "
                                         "is_leader, is_active, assigned_at, assigned_by) "
                                         "VALUES (?, ?, ?, 0, 1, ?, 'x')"),
                          {LocalDatabase::newId(), id, user, kStamp});
        return id;
    }

    // Writes one item per pair, with sort_order 0, 1, 2 following the list. The progress is
    // written straight into the order and is not worked out from the items, which stay at 0
    // completion; a caller may therefore seed 40 without any item being executed. Nothing here
    // checks that the weights add up to 100.
    void scope(const QString &order, const QList<QPair<QString, int>> &items, int progress)
    {
        int n = 0;
        for (const auto &item : items)
            sql().execute(QStringLiteral("INSERT INTO work_order_scope_items (id, work_order_id, description, "
                                         "weight_percent, completion_percent, sort_order, is_active, created_at, "
                                         "created_by, updated_at, updated_by) VALUES (?, ?, ?, ?, 0, ?, 1, ?, 'x', "
                                         "?, 'x')"),
                          {LocalDatabase::newId(), order, item.first, item.second, n++, kStamp, kStamp});
        sql().execute(QStringLiteral("UPDATE work_orders SET progress_percent = ? WHERE id = ?"), {progress, order});
    }

    // Writes a right for one person, granted or denied, apart from what the role gives. INSERT OR
    // REPLACE lets a later call for the same person and permission overwrite the earlier one
    // instead of failing on the key.
    void individually(const QString &user, const QStringList &permissions, bool allowed)
    {
        for (const QString &permission : permissions)
            sql().execute(QStringLiteral("INSERT OR REPLACE INTO individual_permissions (user_id, permission_id, "
                                         "allowed, updated_at, updated_by) VALUES (?, ?, ?, ?, 'x')"),
                          {user, permission, allowed ? 1 : 0, kStamp});
    }

    // Seeds the warehouse delegation as a row, without going through the leader's dialog, so a
    // test can start with it already granted.
    void delegate(const QString &order, const QString &user)
    {
        sql().execute(QStringLiteral("INSERT INTO crew_delegations (id, work_order_id, delegated_user_id, "
                                     "permission_code, effective_from, created_at, created_by) "
                                     "VALUES (?, ?, ?, 'WAREHOUSE_REQUEST', ?, ?, 'x')"),
                      {LocalDatabase::newId(), order, user, kStamp, kStamp});
    }

    // The page as the signed-in user sees it.
    WorkerWorkOrderPage *open(const QString &user, const QString &order)
    {
        // The person is read back from the database and made the store's current user before the
        // page is built, so the page's checks and the store's own refusals concern the same
        // person.
        const AppUser signedIn = userById(user);
        store().setCurrentUser(signedIn);
        // Assigning a new stack destroys the previous one. After a second open() in the same test,
        // pointers to the earlier page, its widgets and its dialogs must not be used.
        m_stack = std::make_unique<NavigationStack>();
        m_stack->resize(900, 900);
        auto *page = new WorkerWorkOrderPage(signedIn, order);
        m_stack->push(page);
        flush();
        return page;
    }

    void TearDown() override
    {
        // The widgets go before the base fixture is torn down, so no page is left running on a
        // store that is being taken apart.
        m_stack.reset();
        ScreenTest::TearDown();
    }

    // Collects text by kind of widget: labels first, then clamped texts, then people tables. The
    // order says nothing about the position on screen, so callers ask only whether a text is
    // contained. findChildren() also returns hidden widgets, so a hit does not prove that the text
    // can be seen.
    static QStringList texts(const QWidget *root)
    {
        QStringList list;
        for (const QLabel *label : root->findChildren<QLabel *>())
            list << label->text();
        for (const ClampedText *text : root->findChildren<ClampedText *>())
            list << text->text();
        // The crews' people, painted by the kit's people table.
        for (const PeopleTable *table : root->findChildren<PeopleTable *>())
            list << table->texts();
        return list;
    }

    // Returns the captions in the row named leaderActions. A page without that row gives the same
    // empty list as a row without buttons, which is what people who lead nothing are expected to
    // have.
    static QStringList leaderButtons(const QWidget *page)
    {
        QStringList list;
        if (auto *row = page->findChild<QWidget *>(QStringLiteral("leaderActions")))
            for (const QPushButton *button : row->findChildren<QPushButton *>())
                list << button->text();
        return list;
    }

    // Lists the tabs offered, in the order of their buttons. A hidden strip counts as no tabs,
    // whatever buttons it still holds. isHidden() is used because open() does not show the stack:
    // isVisible() would be false for everything, while isHidden() answers for the widget itself.
    static QStringList tabIds(WorkerWorkOrderPage *page)
    {
        flush();
        QStringList ids;
        if (page->tabs()->isHidden())
            return ids;
        // Only buttons whose name starts with tabButton_ are tabs. That prefix is ten characters
        // long, so mid(10) turns tabButton_vehicle into vehicle.
        for (const QPushButton *button : page->tabs()->findChildren<QPushButton *>())
            if (button->objectName().startsWith(QStringLiteral("tabButton_")))
                ids << button->objectName().mid(10);
        return ids;
    }

    // A missing label gives a null string, which compares equal to empty text. Expecting an empty
    // result therefore accepts both a label that is absent and one that is blank. Where several
    // labels share the name, the first one found is read.
    static QString labelText(const QWidget *root, const QString &name)
    {
        const auto *label = root->findChild<QLabel *>(name);
        return label ? label->text() : QString();
    }

    template <typename T>
    T *dialogOf(WorkerWorkOrderPage *page)
    {
        // The cast gives null both when no dialog is open and when the open one is of another
        // type. EXPECT_NE records the failure but lets the test run on, which is why callers add
        // their own ASSERT_NE before using the pointer.
        auto *dialog = qobject_cast<T *>(page->activeDialog());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    QString m_chiefRole;
    QString m_helperRole;
    QString m_today;
    // Empty until todayProgram() has inserted its row.
    QString m_program;
    int m_people = 0;
    int m_orders = 0;
    // Owns the stack on which the page under test lives; open() replaces it and TearDown() clears
    // it.
    std::unique_ptr<NavigationStack> m_stack;
};

// --- Who sees what -----------------------------------------------------------

TEST_F(WorkerWorkOrderPageTest, ButtonsTabsAndGroupLineByPerson)
{
    // tabIds() is compared with this list as a whole, so the order of the tabs matters as well as
    // their presence.
    const QStringList allTabs = {QStringLiteral("deliverables"), QStringLiteral("vehicle"),
                                 QStringLiteral("evidence"), QStringLiteral("warehouse")};
    struct Case
    {
        // Shown by SCOPED_TRACE, so that a failure inside the loop names the person it belongs to.
        const char *who;
        // Seeds the order and the person; returns the person's id.
        std::function<QString(WorkerWorkOrderPageTest &, const QString &order)> seat;
        QString status;
        QStringList buttons;
        QString state;
        QString group;
        QStringList tabs;
        bool crewChange;
    };
    // Each row pairs a person's place on the order with what the page must offer. Permanent
    // leaders get the delegation button and the crew change button; the leader of an extraordinary
    // group gets the scope button but neither of those two. Support members and approvers get no
    // leader buttons at all.
    const QList<Case> cases = {
        {"primary leader, assigned",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Jefe Uno"), t.m_chiefRole);
             t.member(o, u, true);
             return u;
         },
         QStringLiteral("ASSIGNED"),
         {QStringLiteral("INICIAR OT"), QStringLiteral("DELEGAR PEDIDOS")},
         QStringLiteral("SIN UBICACIÓN · ASIGNADA"),
         QString(),
         allTabs,
         true},
        {"primary leader, in progress without scope",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Jefe Dos"), t.m_chiefRole);
             t.member(o, u, true);
             return u;
         },
         QStringLiteral("IN_PROGRESS"),
         {QStringLiteral("ALCANCE DE LA ACTIVIDAD"), QStringLiteral("DELEGAR PEDIDOS")},
         QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN"),
         QString(),
         allTabs,
         true},
        {"primary leader with scope",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Jefe Tres"), t.m_chiefRole);
             t.member(o, u, true);
             // The weights 60 and 40 make up the whole activity, and 40 is the stored progress.
             // Having a scope replaces the single ALCANCE DE LA ACTIVIDAD button with two: report
             // progress, with the percentage in its caption, and change the scope.
             t.scope(o, {{QStringLiteral("EXCAVAR"), 60}, {QStringLiteral("SOLDAR"), 40}}, 40);
             return u;
         },
         QStringLiteral("IN_PROGRESS"),
         {QStringLiteral("INFORMAR AVANCE · 40%"), QStringLiteral("MODIFICAR ALCANCE"),
          QStringLiteral("DELEGAR PEDIDOS")},
         QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN"),
         QString(),
         allTabs,
         true},
        {"primary leader of a pending order in today's programme",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Jefe Cuatro"), t.m_chiefRole);
             t.member(o, u, true);
             // This entry is the only difference from the next case. The order is stored as
             // PENDING_ASSIGNMENT in both, but being in today's programme makes the page show
             // ASIGNADA and offer INICIAR OT.
             t.entry(o, u);
             return u;
         },
         QStringLiteral("PENDING_ASSIGNMENT"),
         {QStringLiteral("INICIAR OT"), QStringLiteral("DELEGAR PEDIDOS")},
         QStringLiteral("SIN UBICACIÓN · ASIGNADA"),
         QString(),
         allTabs,
         true},
        {"primary leader of a pending order not programmed",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Jefe Cinco"), t.m_chiefRole);
             // Without a programme entry the same stored status reads PENDIENTE DE PROGRAMACIÓN
             // and cannot be started. The leader can still delegate and ask for crew changes.
             t.member(o, u, true);
             return u;
         },
         QStringLiteral("PENDING_ASSIGNMENT"),
         {QStringLiteral("DELEGAR PEDIDOS")},
         QStringLiteral("SIN UBICACIÓN · PENDIENTE DE PROGRAMACIÓN"),
         QString(),
         allTabs,
         true},
        {"extraordinary leader",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Líder Noche"), t.m_chiefRole);
             // The person leads only through today's group and has no row in the permanent crew,
             // so the page names the group as temporary.
             t.extraordinaryGroup(o, QStringLiteral("GRUPO NOCHE"), u, {});
             return u;
         },
         QStringLiteral("IN_PROGRESS"),
         {QStringLiteral("ALCANCE DE LA ACTIVIDAD")},
         QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN"),
         QStringLiteral("GRUPO TEMPORAL: GRUPO NOCHE"),
         allTabs,
         false},
        {"support member with field rights",
         [](WorkerWorkOrderPageTest &t, const QString &o) {
             const QString u = t.person(QStringLiteral("Apoyo Uno"), t.m_chiefRole);
             t.supportCrew(o, QStringLiteral("APOYO SUR"), {u});
             return u;
         },
         QStringLiteral("IN_PROGRESS"),
         {},
         QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN"),
         QStringLiteral("TU GRUPO: APOYO SUR"),
         allTabs,
         false},
        {"approver outside the crews",
         [](WorkerWorkOrderPageTest &t, const QString &) {
             // Nobody is seated on the order here: the level alone opens the full page. The
             // vehicle tab is missing from the expected list.
             const QString role = t.role(QStringLiteral("Coordinador"), QStringLiteral("LEVEL_1"));
             return t.person(QStringLiteral("Coordinador Uno"), role);
         },
         QStringLiteral("IN_PROGRESS"),
         {},
         QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN"),
         QString(),
         {QStringLiteral("deliverables"), QStringLiteral("evidence"), QStringLiteral("warehouse")},
         false},
        {"approver without any tab right",
         [](WorkerWorkOrderPageTest &t, const QString &) {
             const QString role = t.role(QStringLiteral("Coordinador B"), QStringLiteral("LEVEL_1"));
             const QString u = t.person(QStringLiteral("Coordinador Dos"), role);
             // The same level as in the case before, but with each right behind the remaining tabs
             // denied to the person. Individual denials win over what the role gives, and the page
             // stays on its full screen with no tab strip.
             t.individually(u,
                            {QStringLiteral("MANTENIMIENTO.ENTREGABLES.VIEW"),
                             QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE"),
                             QStringLiteral("MANTENIMIENTO.EVIDENCIAS.VIEW"),
                             QStringLiteral("MANTENIMIENTO.EVIDENCIAS.CREATE"),
                             QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.CREATE_ORDER"),
                             QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.REQUEST"),
                             QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.VIEW_INVENTORY"),
                             QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER")},
                            false);
             return u;
         },
         QStringLiteral("IN_PROGRESS"),
         {},
         QStringLiteral("SIN UBICACIÓN · EN EJECUCIÓN"),
         QString(),
         {},
         false},
    };
    // All cases run against one database, so each takes a new order and a new person. Rows seeded
    // for earlier cases stay in place and must not affect later ones.
    for (const Case &c : cases) {
        const QString order = newOrder(c.status);
        const QString user = c.seat(*this, order);
        WorkerWorkOrderPage *page = open(user, order);
        SCOPED_TRACE(c.who);
        // The rest of the loop reads widgets of the full screen, so a case that lands on a reduced
        // screen stops the test here.
        ASSERT_EQ(page->view().screen, WorkerWorkOrderView::Screen::Full);
        EXPECT_EQ(leaderButtons(page), c.buttons);
        EXPECT_EQ(labelText(page, QStringLiteral("orderState")), c.state);
        EXPECT_EQ(labelText(page, QStringLiteral("groupLine")), c.group);
        // An empty list is expected for the approver without rights, and tabIds() gives that for a
        // hidden strip too.
        EXPECT_EQ(tabIds(page), c.tabs);
        EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("crewChangeButton")) != nullptr, c.crewChange);
        EXPECT_NE(page->findChild<QToolButton *>(QStringLiteral("chatButton")), nullptr);
        EXPECT_FALSE(page->findChild<QToolButton *>(QStringLiteral("chatButton"))->isHidden());
    }
}

TEST_F(WorkerWorkOrderPageTest, EvidenceAndDeliverableRightsOfSupportMembers)
{
    // A support member may add evidence only at LEVEL_1BB and never creates deliverables.
    const QString hseRole = makeRole(QStringLiteral("Técnico HSE"), QStringLiteral("LEVEL_1BB"));
    // Both people sit in a support crew and differ only in role, so the difference in evidence
    // rights can come only from the level: LEVEL_2A may look, LEVEL_1BB may also add.
    const struct
    {
        QString role;
        bool addEvidence;
    } cases[] = {{m_chiefRole, false}, {hseRole, true}};
    for (const auto &c : cases) {
        const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
        const QString user = person(QStringLiteral("Apoyo %1").arg(m_people), c.role);
        supportCrew(order, QStringLiteral("APOYO"), {user});
        // The right to create deliverables is granted to the person explicitly. The checks below
        // still expect it to be refused, which shows that the place in a support crew outweighs
        // the grant.
        individually(user, {QStringLiteral("MANTENIMIENTO.ENTREGABLES.CREATE")}, true);
        WorkerWorkOrderPage *page = open(user, order);
        EXPECT_EQ(page->view().mayAddEvidence, c.addEvidence);
        EXPECT_TRUE(page->view().showsEvidence);
        EXPECT_FALSE(page->view().mayCreateDeliverable);
        EXPECT_TRUE(page->view().showsDeliverables);
        // Settles that the deliverables tab is the one on show. Otherwise the missing button below
        // could simply mean that another tab was open.
        ASSERT_EQ(page->tabs()->shownId(), QStringLiteral("deliverables"));
        EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("newDeliverableButton")), nullptr);
    }
}

TEST_F(WorkerWorkOrderPageTest, WarehouseRightsFollowPermissionsAndDelegation)
{
    // A helper-level role with one extra permission. It separates seeing the warehouse tab from
    // being allowed to request anything in it.
    const QString editOnlyRole = makeRole(QStringLiteral("Almacenista de OT"), QStringLiteral("LEVEL_2AA"),
                                          {QStringLiteral("MANTENIMIENTO.SOLICITUD_ALMACEN.EDIT_ORDER")});
    // The rows show four separate steps: editing orders opens the tab and nothing more, a
    // delegation adds requests, a plain helper has no tab, and field rights add unregistered items
    // and the inventory as well.
    const struct
    {
        const char *who;
        QString role;
        bool delegated;
        bool request;
        bool unregistered;
        bool inventory;
        bool tab;
    } cases[] = {
        {"edit-order only", editOnlyRole, false, false, false, false, true},
        {"delegated helper", m_helperRole, true, true, false, false, true},
        {"plain helper", m_helperRole, false, false, false, false, false},
        {"field rights", m_chiefRole, false, true, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
        const QString user = person(QStringLiteral("Persona %1").arg(m_people), c.role);
        // Nobody leads here, so the rights under test come from the role or the delegation and not
        // from leading the crew.
        member(order, user, false);
        if (c.delegated)
            delegate(order, user);
        WorkerWorkOrderPage *page = open(user, order);
        EXPECT_EQ(page->view().mayRequestFromWarehouse, c.request);
        EXPECT_EQ(page->view().mayAskUnregisteredItem, c.unregistered);
        EXPECT_EQ(page->view().mayViewInventory, c.inventory);
        EXPECT_EQ(tabIds(page).contains(QStringLiteral("warehouse")), c.tab);
        // Without the tab there is nothing to select and no section whose buttons could be read,
        // so the remaining checks are left out for the plain helper.
        if (!c.tab)
            continue;
        page->tabs()->select(QStringLiteral("warehouse"));
        flush();
        auto *unregistered = page->findChild<QPushButton *>(QStringLiteral("requestUnregisteredButton"));
        auto *inventory = page->findChild<QPushButton *>(QStringLiteral("viewInventoryButton"));
        ASSERT_NE(unregistered, nullptr);
        // The button is expected to exist in each case that has the tab and to be hidden when the
        // right is missing, so the check is on isHidden() and not on whether the widget is found.
        EXPECT_EQ(!unregistered->isHidden(), c.unregistered);
        EXPECT_EQ(!inventory->isHidden(), c.inventory);
    }
}

// --- Reduced screens ---------------------------------------------------------

TEST_F(WorkerWorkOrderPageTest, ReducedScreensFollowTheNextTick)
{
    // Follows one page through its screens: full, then not assigned, then full again, then
    // missing. The same page object is kept throughout, so the title and chat button are those
    // built at the start.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString user = person(QStringLiteral("Ayudante Uno"), m_helperRole);
    member(order, user, false);
    WorkerWorkOrderPage *page = open(user, order);
    ASSERT_EQ(page->view().screen, WorkerWorkOrderView::Screen::Full);
    auto *title = page->findChild<QLabel *>(QStringLiteral("pageTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("OT 451"));

    // Moved out of the crew: the page's own timer turns it into the reduced screen.
    sql().execute(QStringLiteral("UPDATE work_order_members SET is_active = 0 WHERE user_id = ?"), {user});
    // refresh() is deliberately not called: the change was made behind the page's back, and only
    // its own timer can bring the reduced screen. The later steps call refresh() and need no
    // waiting.
    ASSERT_TRUE(waitUntil([page] { return page->view().screen == WorkerWorkOrderView::Screen::NotAssigned; },
                          8000));
    EXPECT_EQ(labelText(page, QStringLiteral("reducedText")), QStringLiteral("YA NO ESTÁS ASIGNADO A ESTA OT."));
    EXPECT_EQ(title->text(), QStringLiteral("OT 451"));
    // The chat button and the tabs go away with the crew membership, while the title keeps the
    // order's number.
    EXPECT_TRUE(page->findChild<QToolButton *>(QStringLiteral("chatButton"))->isHidden());
    EXPECT_TRUE(tabIds(page).isEmpty());

    // Back on the crew, then the order deleted.
    sql().execute(QStringLiteral("UPDATE work_order_members SET is_active = 1 WHERE user_id = ?"), {user});
    page->refresh();
    EXPECT_EQ(page->view().screen, WorkerWorkOrderView::Screen::Full);
    EXPECT_FALSE(tabIds(page).isEmpty());
    // Deletion is a stamp in deleted_at; the row stays in the table. The page has to treat a
    // stamped order as gone, even for someone who is an active member of it.
    sql().execute(QStringLiteral("UPDATE work_orders SET deleted_at = ? WHERE id = ?"), {kStamp, order});
    page->refresh();
    EXPECT_EQ(page->view().screen, WorkerWorkOrderView::Screen::Missing);
    EXPECT_EQ(labelText(page, QStringLiteral("reducedText")), QStringLiteral("LA OT YA NO ESTÁ DISPONIBLE."));
}

// --- Header and crew card ----------------------------------------------------

TEST_F(WorkerWorkOrderPageTest, CrewCardPeopleGroupsAndFiveNewestRequests)
{
    // Puts the three kinds of crew on one order: the permanent crew with its leader, an
    // extraordinary group for today and a support crew. Each has its own heading, name or button
    // on the card.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    const QString helper = person(QStringLiteral("Ayudante Uno"), m_helperRole);
    member(order, chief, true);
    member(order, helper, false);
    const QString night = person(QStringLiteral("Nocturno"), m_helperRole);
    extraordinaryGroup(order, QStringLiteral("GRUPO NOCHE"), night, {});
    supportCrew(order, QStringLiteral("APOYO SUR"), {person(QStringLiteral("Apoyo Sur"), m_helperRole)});
    // Six requests, one more than the card shows, each stamped a day after the one before so that
    // their order is certain. The number goes into a single-digit day, so this pattern holds only
    // up to 9.
    for (int n = 1; n <= 6; ++n) {
        const QString stamp = QStringLiteral("2026-01-0%1T00:00:00.000000Z").arg(n);
        sql().execute(QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                                     "current_user_id, proposed_user_id, reason, status, response, created_at, "
                                     "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {QStringLiteral("ccr-%1").arg(n), order, chief, helper, night,
                       QStringLiteral("MOTIVO %1").arg(n),
                       n == 6 ? QStringLiteral("PENDING") : (n == 5 ? QStringLiteral("RETURNED") : QStringLiteral("APPROVED")),
                       n == 5 ? QVariant(QStringLiteral("FALTA SOPORTE")) : QVariant(), stamp, stamp});
    }
    WorkerWorkOrderPage *page = open(chief, order);
    const QStringList shown = texts(page);
    EXPECT_TRUE(shown.contains(QStringLiteral("CUADRILLA PRINCIPAL")));
    EXPECT_TRUE(shown.contains(QStringLiteral("PERSONAL ASIGNADO · PROGRAMACIÓN EXTRAORDINARIA")));
    EXPECT_TRUE(shown.contains(QStringLiteral("ASIGNACIÓN TEMPORAL DE HOY · NO MODIFICA LA CUADRILLA PERMANENTE")));
    EXPECT_EQ(labelText(page, QStringLiteral("extraordinaryGroupName")), QStringLiteral("GRUPO NOCHE"));
    EXPECT_NE(page->findChild<QPushButton *>(QStringLiteral("supportButton")), nullptr);

    QStringList subtitles;
    for (const QLabel *label : page->findChildren<QLabel *>(QStringLiteral("requestSubtitle")))
        subtitles << label->text();
    // With six stored and five shown, newest first, the list runs from MOTIVO 6 down to MOTIVO 2
    // and MOTIVO 1 drops out. Index 4 is therefore MOTIVO 2.
    ASSERT_EQ(subtitles.size(), 5);
    EXPECT_EQ(subtitles.at(0), QStringLiteral("PENDIENTE · MOTIVO 6"));
    // RETURNED is shown as RECHAZADO, and the response follows on a second line. The other
    // subtitles have no second line, because their response is NULL.
    EXPECT_EQ(subtitles.at(1), QStringLiteral("RECHAZADO · MOTIVO 5\nFALTA SOPORTE"));
    EXPECT_EQ(subtitles.at(4), QStringLiteral("APROBADO · MOTIVO 2"));
    // Reads the first title on the card, which belongs to the newest request: the current worker,
    // then the proposed one.
    EXPECT_EQ(labelText(page, QStringLiteral("requestTitle")), QStringLiteral("AYUDANTE UNO → NOCTURNO"));

    // Without people of any kind.
    const QString empty = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString coordinatorRole = makeRole(QStringLiteral("Coordinador"), QStringLiteral("LEVEL_1"));
    // Opening the second page destroys the first stack, so page is not touched from here on. The
    // coordinator belongs to no crew, and the new order has no people, which leaves the plain
    // heading, the empty notice and neither of the two crew buttons.
    WorkerWorkOrderPage *bare = open(person(QStringLiteral("Coordinador"), coordinatorRole), empty);
    EXPECT_TRUE(texts(bare).contains(QStringLiteral("PERSONAL ASIGNADO")));
    EXPECT_EQ(labelText(bare, QStringLiteral("noPeople")), QStringLiteral("NO HAY PERSONAL ASIGNADO."));
    EXPECT_EQ(bare->findChild<QPushButton *>(QStringLiteral("supportButton")), nullptr);
    EXPECT_EQ(bare->findChild<QPushButton *>(QStringLiteral("crewChangeButton")), nullptr);
}

TEST_F(WorkerWorkOrderPageTest, RefreshKeepsTheTabAndATypedWarehouseQuantity)
{
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    // Twenty in stock, enough to cover the 12.5 requested further down.
    sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, quantity, "
                                 "created_at, created_by, updated_at, updated_by) VALUES ('cinta', ?, 'SUPPLY', "
                                 "'CINTA', 20, ?, 'x', ?, 'x')"),
                  {m_branchId, kStamp, kStamp});
    WorkerWorkOrderPage *page = open(chief, order);
    page->tabs()->select(QStringLiteral("warehouse"));
    flush();
    // The content widget and the section are remembered so that their addresses can be compared
    // after the refreshes. An equal address means they were updated in place and not built again.
    QWidget *content = page->tabs()->content();
    auto *section = page->findChild<WorkOrderWarehouseSection *>();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->canRequest());
    section->newMaterialRemission();
    // A QPointer turns null if the dialog is destroyed. Should a refresh take the dialog away, the
    // isNull() check below fails cleanly instead of reading a dead object. The dialog is looked up
    // from the stack, not from the page.
    QPointer<WarehouseSingleItemDialog> dialog = m_stack->findChild<WarehouseSingleItemDialog *>();
    ASSERT_NE(dialog, nullptr);
    dialog->choose(QStringLiteral("cinta"));
    dialog->quantityInput()->setText(QStringLiteral("12,5"));

    // Another device renames the order and adds a request while the person types.
    sql().execute(QStringLiteral("UPDATE work_orders SET title = 'CAMBIO DE BRIDA', location = 'PLANTA 2' "
                                 "WHERE id = ?"),
                  {order});
    // The first refresh finds the new title and location, the second finds nothing changed.
    // Neither may switch the tab, replace the section or disturb the open dialog.
    page->refresh();
    page->refresh();
    flush();
    EXPECT_EQ(labelText(page, QStringLiteral("orderTitle")), QStringLiteral("CAMBIO DE BRIDA"));
    // Once a location is stored it takes the place of SIN UBICACIÓN in the state line.
    EXPECT_EQ(labelText(page, QStringLiteral("orderState")), QStringLiteral("PLANTA 2 · EN EJECUCIÓN"));
    EXPECT_EQ(page->tabs()->shownId(), QStringLiteral("warehouse"));
    EXPECT_EQ(page->tabs()->content(), content);
    EXPECT_EQ(page->findChild<WorkOrderWarehouseSection *>(), section);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->quantityInput()->text(), QStringLiteral("12,5"));

    // The typed value goes through: a draft remission of 12.5.
    dialog->tryAccept();
    flush();
    // The comma is read as the decimal sign, so the text 12,5 is stored as 12.5. The query has no
    // condition because the table holds only this one line.
    EXPECT_DOUBLE_EQ(value(QStringLiteral("SELECT quantity FROM warehouse_request_items")).toDouble(), 12.5);
    EXPECT_EQ(section->remissionIds().size(), 1);
}

TEST_F(WorkerWorkOrderPageTest, VehicleTabHoldsTheDriversPreoperationalCard)
{
    // A plain member, not the leader, gets the vehicle tab through the role. No vehicle is seeded
    // and no programme is published, so the card has to say that none is assigned.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString driver = person(QStringLiteral("Conductor Uno"), m_chiefRole); // holds the pre-operational right
    member(order, driver, false);
    WorkerWorkOrderPage *page = open(driver, order);
    ASSERT_TRUE(tabIds(page).contains(QStringLiteral("vehicle")));
    page->tabs()->select(QStringLiteral("vehicle"));
    flush();
    auto *card = page->findChild<VehiclePreoperationalSection *>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(texts(card).contains(QStringLiteral("NO TIENES UN VEHÍCULO ASIGNADO EN LA PROGRAMACIÓN PUBLICADA DE HOY.")));
    page->refresh();
    flush();
    // The same address after a refresh shows that the card was kept, along with whatever the
    // driver may have entered in it.
    EXPECT_EQ(page->findChild<VehiclePreoperationalSection *>(), card);
}

// --- Leader actions ----------------------------------------------------------

TEST_F(WorkerWorkOrderPageTest, StartScopeAndProgressWithTheirMessages)
{
    // Walks a leader through the life of an order: start it, define its scope, report progress.
    // After each step the message, the leader buttons and the sync count are compared, so the
    // steps depend on one another and cannot be reordered.
    const QString order = newOrder(QStringLiteral("ASSIGNED"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    entry(order, chief);
    WorkerWorkOrderPage *page = open(chief, order);

    page->findChild<QPushButton *>(QStringLiteral("startButton"))->click();
    EXPECT_EQ(page->message(), QStringLiteral("OT INICIADA. SU ESTADO AHORA ES EN EJECUCIÓN."));
    EXPECT_FALSE(page->messageIsError());
    EXPECT_EQ(value(QStringLiteral("SELECT status FROM work_orders WHERE id = '%1'").arg(order)).toString(),
              QStringLiteral("IN_PROGRESS"));
    // Counts the sync attempts so far. A successful start asks for one, and the refused start
    // further down must leave the number as it is.
    EXPECT_EQ(m_sync->attempts, 1);
    EXPECT_EQ(leaderButtons(page),
              (QStringList{QStringLiteral("ALCANCE DE LA ACTIVIDAD"), QStringLiteral("DELEGAR PEDIDOS")}));
    EXPECT_EQ(labelText(page, QStringLiteral("pageMessage")), page->message());

    // A second start is refused by the store; the line says why.
    page->startOrder();
    EXPECT_TRUE(page->messageIsError());
    EXPECT_EQ(page->message(), QStringLiteral("La OT debe estar asignada antes de iniciarla."));
    EXPECT_EQ(m_sync->attempts, 1);

    page->findChild<QPushButton *>(QStringLiteral("scopeButton"))->click();
    auto *scopeDialog = dialogOf<ActivityScopeDialog>(page);
    ASSERT_NE(scopeDialog, nullptr);
    // A dialog that takes typed input reports that it is not dismissible. The crew change and
    // unregistered item dialogs are checked for the same.
    EXPECT_FALSE(scopeDialog->isDismissible());
    scopeDialog->descriptionInput(0)->setText(QStringLiteral("EXCAVAR"));
    scopeDialog->weightInput(0)->setText(QStringLiteral("60"));
    // An order without scope opens the dialog with a single row at index 0; the second row exists
    // only after this call, so it must come before index 1 is used.
    scopeDialog->addRow();
    scopeDialog->descriptionInput(1)->setText(QStringLiteral("SOLDAR"));
    scopeDialog->weightInput(1)->setText(QStringLiteral("40"));
    scopeDialog->save();
    flush();
    // The two weights, 60 and 40, add up to the 100% in the message. Nothing has been executed
    // yet, so progress starts at 0%.
    EXPECT_EQ(page->message(), QStringLiteral("ALCANCE DE LA ACTIVIDAD GUARDADO. TOTAL: 100%. AVANCE ACTUAL: 0%."));
    EXPECT_EQ(m_sync->attempts, 2);
    EXPECT_EQ(leaderButtons(page), (QStringList{QStringLiteral("INFORMAR AVANCE · 0%"),
                                                QStringLiteral("MODIFICAR ALCANCE"),
                                                QStringLiteral("DELEGAR PEDIDOS")}));

    page->findChild<QPushButton *>(QStringLiteral("progressButton"))->click();
    auto *progressDialog = dialogOf<ActivityProgressDialog>(page);
    ASSERT_NE(progressDialog, nullptr);
    // What is typed is the executed share of each item, weighted by the item: 50% of 60 is 30 and
    // 25% of 40 is 10, which makes the 40% expected below.
    progressDialog->executedInput(0)->setText(QStringLiteral("50"));
    progressDialog->executedInput(1)->setText(QStringLiteral("25"));
    progressDialog->save();
    flush();
    EXPECT_EQ(page->message(), QStringLiteral("AVANCE DE LA ACTIVIDAD ACTUALIZADO AL 40%."));
    EXPECT_EQ(leaderButtons(page).value(0), QStringLiteral("INFORMAR AVANCE · 40%"));

    // Another device removed the scope: nothing opens.
    sql().execute(QStringLiteral("UPDATE work_order_scope_items SET is_active = 0 WHERE work_order_id = ?"),
                  {order});
    // The page has not been refreshed and still believes there is a scope. The action reads the
    // items again before opening anything, finds no active one and answers with a message instead
    // of a dialog.
    page->reportActivityProgress();
    EXPECT_EQ(page->activeDialog(), nullptr);
    EXPECT_EQ(page->message(), QStringLiteral("PRIMERO DEFINE EL ALCANCE DE LA ACTIVIDAD."));
}

TEST_F(WorkerWorkOrderPageTest, CancelledScopeDialogChangesNothing)
{
    // Leaving through reject() must leave no trace: no message, no stored items and no sync
    // attempt.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    WorkerWorkOrderPage *page = open(chief, order);
    page->editActivityScope();
    auto *dialog = dialogOf<ActivityScopeDialog>(page);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    flush();
    EXPECT_TRUE(page->message().isEmpty());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM work_order_scope_items")).toInt(), 0);
    EXPECT_EQ(m_sync->attempts, 0);
}

TEST_F(WorkerWorkOrderPageTest, DelegationGrantsOrShowsItsRefusalNeverAStaleSuccess)
{
    // Makes one grant that succeeds and one that is refused on the same page, in that order, so
    // that the refusal has an earlier success message to replace.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    const QString ana = person(QStringLiteral("Ana Ruiz"), m_helperRole);
    const QString beto = person(QStringLiteral("Beto Gil"), m_helperRole);
    member(order, chief, true);
    member(order, ana, false);
    member(order, beto, false);
    WorkerWorkOrderPage *page = open(chief, order);

    page->findChild<QPushButton *>(QStringLiteral("delegateButton"))->click();
    auto *dialog = dialogOf<WarehouseDelegationDialog>(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->candidateCount(), 2); // the leader is not offered
    // Choosing a candidate is enough to store the grant; there is no separate step to confirm it.
    dialog->choose(ana);
    flush();
    EXPECT_EQ(page->message(), QStringLiteral("ANA RUIZ YA PUEDE HACER PEDIDOS DE ALMACÉN PARA ESTA OT."));
    EXPECT_FALSE(page->messageIsError());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_delegations WHERE delegated_user_id = '%1'")
                        .arg(ana))
                  .toInt(),
              1);
    EXPECT_EQ(m_sync->attempts, 0); // the automatic sync carries the grant

    // Beto leaves the crew while the dialog is open: the store refuses, and
    // the line shows the refusal instead of Ana's earlier grant.
    page->delegateWarehouse();
    // The dialog from the first grant is finished with, so the pointer is taken again from the
    // page.
    dialog = dialogOf<WarehouseDelegationDialog>(page);
    ASSERT_NE(dialog, nullptr);
    // The dialog has already listed this person, so the list on screen is out of date by now. The
    // store has to check membership again when the choice arrives.
    sql().execute(QStringLiteral("UPDATE work_order_members SET is_active = 0 WHERE user_id = ?"), {beto});
    dialog->choose(beto);
    flush();
    EXPECT_TRUE(page->messageIsError());
    // The exact wording of the refusal is not fixed here. What counts is that a message is shown,
    // that it is marked as an error and that it is not the earlier success text.
    EXPECT_FALSE(page->message().contains(QStringLiteral("YA PUEDE HACER PEDIDOS")));
    EXPECT_FALSE(page->message().isEmpty());
    EXPECT_EQ(labelText(page, QStringLiteral("pageMessage")), page->message());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_delegations WHERE delegated_user_id = '%1'")
                        .arg(beto))
                  .toInt(),
              0);
}

TEST_F(WorkerWorkOrderPageTest, DelegationDialogOfALoneLeaderListsNobody)
{
    // With no one else on the crew the dialog still opens, but with no candidates, and closing it
    // leaves the message line empty.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    WorkerWorkOrderPage *page = open(chief, order);
    page->delegateWarehouse();
    auto *dialog = dialogOf<WarehouseDelegationDialog>(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->candidateCount(), 0);
    EXPECT_TRUE(dialog->findChildren<QPushButton *>(QStringLiteral("delegationCandidate")).isEmpty());
    dialog->closeButton()->click();
    flush();
    EXPECT_TRUE(page->message().isEmpty());
}

TEST_F(WorkerWorkOrderPageTest, CrewChangeRequestStoredOrRefused)
{
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    const QString helper = person(QStringLiteral("Ayudante Uno"), m_helperRole);
    // The replacement belongs to no crew of this order, while the worker to be replaced is an
    // active member.
    const QString spare = person(QStringLiteral("Relevo Uno"), m_helperRole);
    member(order, chief, true);
    member(order, helper, false);
    WorkerWorkOrderPage *page = open(chief, order);

    // Both rounds send the same request. The button is looked up afresh each time, because the
    // card may have been rebuilt after the first request.
    for (int round = 0; round < 2; ++round) {
        page->findChild<QPushButton *>(QStringLiteral("crewChangeButton"))->click();
        auto *dialog = dialogOf<CrewChangeDialog>(page);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->isDismissible());
        dialog->chooseMember(helper);
        // Only the id and the name are filled in; the other fields keep their defaults and the
        // request goes through without them.
        WorkerDetails replacement;
        replacement.id = spare;
        replacement.fullName = QStringLiteral("RELEVO UNO");
        dialog->chooseReplacement(replacement);
        dialog->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("INCAPACIDAD"));
        dialog->tryAccept();
        flush();
    }
    // The first is stored; the second one for the same worker is refused.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM crew_change_requests WHERE work_order_id = '%1'")
                        .arg(order))
                  .toInt(),
              1);
    EXPECT_EQ(page->message(), QStringLiteral("YA HAY UNA SOLICITUD PENDIENTE PARA ESTE TRABAJADOR."));
    EXPECT_TRUE(page->messageIsError());
    // One attempt for two rounds: the refused request must not start a sync. For the same reason
    // the card lists a single request.
    EXPECT_EQ(m_sync->attempts, 1);
    EXPECT_EQ(page->findChildren<QWidget *>(QStringLiteral("crewChangeRequest")).size(), 1);
}

// --- Other actions -----------------------------------------------------------

TEST_F(WorkerWorkOrderPageTest, UnregisteredItemRequestDialogAndStore)
{
    // First checks what the dialog itself turns down, then what is stored, and last what the store
    // refuses to a person without the right.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    WorkerWorkOrderPage *page = open(chief, order);

    page->requestUnregisteredItem();
    auto *dialog = dialogOf<CatalogRequestDialog>(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isDismissible());
    // Blanks alone count as empty. The dialog reports the error and stays open, so the person can
    // go on in the same dialog.
    dialog->itemInput()->setText(QStringLiteral("   "));
    dialog->tryAccept();
    EXPECT_EQ(dialog->error(), QStringLiteral("INDICA QUÉ NECESITAS."));
    EXPECT_EQ(page->activeDialog(), dialog);
    // Typed key by key after the blanks set above. The stored name is CINTA AISLANTE, so neither
    // the leading blanks nor the small letters reach the table.
    QTest::keyClicks(dialog->itemInput(), QStringLiteral("cinta aislante"));
    dialog->detailInput()->setPlainText(QStringLiteral("   "));
    dialog->tryAccept();
    flush();
    EXPECT_EQ(page->message(), QStringLiteral("SOLICITUD DE ARTÍCULO ENVIADA A ALMACÉN."));
    const Row stored = sql().queryOne(QStringLiteral("SELECT item_name, notes, status FROM "
                                                     "warehouse_catalog_requests WHERE work_order_id = ?"),
                                      {order});
    EXPECT_EQ(stored.text(QStringLiteral("item_name")), QStringLiteral("CINTA AISLANTE"));
    // A detail made only of blanks is stored as NULL, not as empty text.
    EXPECT_TRUE(stored.value(QStringLiteral("notes")).isNull());
    EXPECT_EQ(m_sync->attempts, 1);

    // Someone without the right is refused by the store.
    const QString helper = person(QStringLiteral("Ayudante Uno"), m_helperRole);
    member(order, helper, false);
    WorkerWorkOrderPage *other = open(helper, order);
    // Calling the method directly opens the dialog even for a helper who lacks the right. The
    // refusal therefore comes from the store on accepting, and the count of one below is the
    // request the leader made earlier.
    other->requestUnregisteredItem();
    auto *second = dialogOf<CatalogRequestDialog>(other);
    ASSERT_NE(second, nullptr);
    second->itemInput()->setText(QStringLiteral("GUANTES"));
    second->detailInput()->setPlainText(QStringLiteral("talla m"));
    second->tryAccept();
    flush();
    EXPECT_TRUE(other->messageIsError());
    EXPECT_FALSE(other->message().isEmpty());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM warehouse_catalog_requests")).toInt(), 1);
}

TEST_F(WorkerWorkOrderPageTest, InventoryAndSupportCrewDialogsReadOnly)
{
    // Opens dialogs that only display data. The closing checks for an empty message and zero sync
    // attempts confirm that looking at them changes nothing.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    supportCrew(order, QStringLiteral("APOYO SUR"), {person(QStringLiteral("Sur Uno"), m_helperRole)});
    supportCrew(order, QStringLiteral("APOYO NORTE"), {person(QStringLiteral("Norte Uno"), m_helperRole)});
    WorkerWorkOrderPage *page = open(chief, order);

    page->viewWarehouse();
    auto *empty = dialogOf<RegisteredInventoryDialog>(page);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(texts(empty).contains(QStringLiteral("NO HAY ARTÍCULOS REGISTRADOS.")));
    empty->closeButton()->click();
    flush();

    // Covers three item types, an item without a code, a fractional quantity and a status other
    // than available. A null code is stored as NULL.
    const struct
    {
        const char *type;
        const char *name;
        const char *code;
        double quantity;
        const char *status;
    } items[] = {{"SUPPLY", "CINTA", nullptr, 5, "AVAILABLE"},
                 {"TOOL", "TALADRO", "T-1", 2.5, "REPAIR"},
                 {"VEHICLE", "CAMIONETA", "ABC123", 1, "AVAILABLE"}};
    for (const auto &item : items)
        sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                     "quantity, unit, status, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 'UND', ?, ?, 'x', ?, 'x')"),
                      {LocalDatabase::newId(), m_branchId, QString::fromLatin1(item.type),
                       QString::fromLatin1(item.name),
                       item.code ? QVariant(QString::fromLatin1(item.code)) : QVariant(), item.quantity,
                       QString::fromLatin1(item.status), kStamp, kStamp});
    // The dialog is opened again because the new rows were inserted after the first one was
    // closed.
    page->viewWarehouse();
    auto *inventory = dialogOf<RegisteredInventoryDialog>(page);
    ASSERT_NE(inventory, nullptr);
    QStringList lines;
    for (const QLabel *label : inventory->findChildren<QLabel *>(QStringLiteral("inventorySubtitle")))
        lines << label->text();
    // The expected list runs opposite to the order of insertion: vehicle, tool, supply. Quantities
    // drop needless decimals, so 1.0 reads "1" while 2.5 keeps its fraction.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("VEHÍCULO · 1 UND · DISPONIBLE"),
                                  QStringLiteral("HERRAMIENTA · 2.5 UND · EN REPARACIÓN"),
                                  QStringLiteral("INSUMO · 5 UND · DISPONIBLE")}));
    // A vehicle is listed under its code, not under its name CAMIONETA.
    EXPECT_EQ(labelText(inventory, QStringLiteral("inventoryName")), QStringLiteral("ABC123"));
    inventory->closeButton()->click();
    flush();

    page->findChild<QPushButton *>(QStringLiteral("supportButton"))->click();
    auto *support = dialogOf<SupportCrewsDialog>(page);
    ASSERT_NE(support, nullptr);
    QStringList names;
    for (const QLabel *label : support->findChildren<QLabel *>(QStringLiteral("supportCrewName")))
        names << label->text();
    // Crews appear as they were added. Sorting by name would have put APOYO NORTE first.
    EXPECT_EQ(names, (QStringList{QStringLiteral("APOYO SUR"), QStringLiteral("APOYO NORTE")}));
    EXPECT_TRUE(texts(support).contains(QStringLiteral("SUR UNO")));
    support->closeButton()->click();
    flush();
    EXPECT_TRUE(page->message().isEmpty());
    EXPECT_EQ(m_sync->attempts, 0);
}

TEST_F(WorkerWorkOrderPageTest, NewDeliverableShowsUnderTodaysDeliverables)
{
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    WorkerWorkOrderPage *page = open(chief, order);
    // The notice for an empty day is checked before creating anything, so that its absence at the
    // end is known to come from the new deliverable.
    EXPECT_TRUE(texts(page).contains(QStringLiteral("AÚN NO HAY OTROS ENTREGABLES DE HOY.")));

    page->findChild<QPushButton *>(QStringLiteral("newDeliverableButton"))->click();
    auto *dialog = dialogOf<DeliverableDialog>(page);
    ASSERT_NE(dialog, nullptr);
    // The button is found by its caption and nothing else in the dialog is touched, so the
    // deliverable takes the dialog's default kind, shown below as PERMISO DE TRABAJO.
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("CREAR"))
            button->click();
    flush();
    EXPECT_EQ(page->message(), QStringLiteral("ENTREGABLE CREADO PARA HOY."));
    EXPECT_EQ(labelText(page, QStringLiteral("deliverableTitle")), QStringLiteral("PERMISO DE TRABAJO"));
    // Only the end of the subtitle, the name of the person who created it, is compared; the part
    // before it is left open.
    EXPECT_TRUE(labelText(page, QStringLiteral("deliverableSubtitle")).endsWith(QStringLiteral(" · JEFE UNO")));
    EXPECT_FALSE(texts(page).contains(QStringLiteral("AÚN NO HAY OTROS ENTREGABLES DE HOY.")));
}

TEST_F(WorkerWorkOrderPageTest, PdfAndChatOpenTheirPages)
{
    // The title is stored in mixed case on purpose, so that the chat heading expected at the end
    // shows it being turned into capitals.
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"), QStringLiteral("Cambio de válvula"));
    // Gives the order a PDF path before the page opens. The test looks only at the viewer page and
    // its title, not at the document.
    sql().execute(QStringLiteral("UPDATE work_orders SET pdf_path = 'velq-file://ot.pdf' WHERE id = ?"), {order});
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    WorkerWorkOrderPage *page = open(chief, order);

    page->findChild<QPushButton *>(QStringLiteral("pdfButton"))->click();
    auto *viewer = qobject_cast<WorkOrderPdfViewerPage *>(m_stack->top());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), QStringLiteral("PDF · OT 451"));
    // Takes the viewer off again so that the order page is on top when the chat button is pressed.
    // The page stays alive underneath, so its pointer is still good.
    m_stack->pop();
    flush();

    page->findChild<QToolButton *>(QStringLiteral("chatButton"))->click();
    auto *chat = qobject_cast<ChatConversationPage *>(m_stack->top());
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(chat->threadId().isEmpty());
    EXPECT_TRUE(texts(chat).contains(QStringLiteral("OT 451 - CAMBIO DE VÁLVULA")));
}

} // namespace

// The pills of the tab strip stand whole inside it, with or without the
// scroll bar a narrow page needs, and a tab pressed leaves no old button
// drawn over the new ones.
TEST_F(WorkerWorkOrderPageTest, TabPillsStandWholeInTheirStrip)
{
    const QString order = newOrder(QStringLiteral("IN_PROGRESS"));
    const QString chief = person(QStringLiteral("Jefe Uno"), m_chiefRole);
    member(order, chief, true);
    // The theme decides the sizes of the pills and the scroll bar, so it has to be in place before
    // the page is built and measured.
    theme::apply(*qApp);
    WorkerWorkOrderPage *page = open(chief, order);
    // Unlike the other tests, this one needs the stack shown: layouts must have run for the
    // geometry to mean anything, and isVisible() is false for every widget inside an unshown
    // window.
    m_stack->show();
    // 900 is the width open() gives the stack; 520 is narrow enough for the strip to scroll. The
    // loop ends on 520, so the click further down happens on the narrow page.
    for (const int width : {900, 520}) {
        SCOPED_TRACE(width);
        m_stack->resize(width, 900);
        flush();
        auto *strip = page->tabs()->findChild<QScrollArea *>(QStringLiteral("tabScroll"));
        ASSERT_NE(strip, nullptr);
        QWidget *viewport = strip->viewport();
        const QList<QPushButton *> pills = strip->findChildren<QPushButton *>();
        ASSERT_EQ(pills.size(), 4);
        // At 520 the four pills overflow and the scroll bar shows under them.
        EXPECT_EQ(strip->horizontalScrollBar()->isVisible(), width == 520);
        for (const QPushButton *pill : pills) {
            // The pill's rectangle is moved into viewport coordinates. Only top and bottom are
            // checked, since pills running past the side are expected at 520. QRect::bottom() is
            // top + height - 1: a 40 high pill at 0 in a 40 high viewport ends at 39, which just
            // fits.
            const QRect inViewport(pill->mapTo(viewport, QPoint()), pill->size());
            EXPECT_GE(inViewport.top(), 0) << pill->objectName().toStdString();
            EXPECT_LE(inViewport.bottom(), viewport->height() - 1) << pill->objectName().toStdString();
        }
    }

    // A tab pressed rebuilds the row; the layouts settle, deletions wait.
    QTest::mouseClick(page->tabs()->findChild<QPushButton *>(QStringLiteral("tabButton_vehicle")),
                      Qt::LeftButton);
    // Several passes, because handling one round of events can post further layout requests.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QList<QPushButton *> firsts =
        page->tabs()->findChildren<QPushButton *>(QStringLiteral("tabButton_deliverables"));
    // Exactly one button may carry this name after the rebuild. A second one would mean that the
    // row it replaced is still a child of the strip.
    ASSERT_EQ(firsts.size(), 1);
    QPushButton *first = firsts.first();
    // Everything is mapped to the stack's coordinates, the only frame that widgets from different
    // parents share.
    const QRect area(first->mapTo(m_stack.get(), QPoint()), first->size());
    for (const QWidget *other : m_stack->findChildren<QWidget *>()) {
        // Ancestors enclose the button and its own children lie within it, so their overlap is
        // natural and is left out, as are the button itself and widgets that are not visible. What
        // remains has no business sharing its area.
        if (other == first || !other->isVisible() || other->isAncestorOf(first) ||
            first->isAncestorOf(other))
            continue;
        // Compares whole rectangles, without clipping them to the viewport, and does not ask which
        // widget is in front. On failure the class and object name tell which one is in the way.
        EXPECT_FALSE(QRect(other->mapTo(m_stack.get(), QPoint()), other->size()).intersects(area))
            << other->metaObject()->className() << " " << other->objectName().toStdString()
            << " lies over the first tab";
    }
}
