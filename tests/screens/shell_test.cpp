/*
 * Checks which shell, destinations, navigation, pages and chat badge a user gets, and what
 * survives when the window is resized, the data changes or another destination is chosen. The
 * fixture writes rows straight into the store's SQL tables. A test then signs in through the app
 * or builds a shell of its own, drives it by clicks, select, selectKey, resize, poll or changed,
 * and reads back child widgets by object name. Where a result arrives later, flush or waitUntil
 * runs before the expectation. QPointers held across a step show whether a widget was kept or made
 * again. Bare index numbers are positions in the label lists near the top, so a reordered
 * destination touches both.
 */
#include "screen_fixture.h"

#include "data/chat/chat_store.h"
#include "data/workorders/work_order_store.h"

#include "screens/chat/unread_chat_watch.h"
#include "screens/hse/hse_home_pages.h"
#include "screens/hse/hse_records_page.h"
#include "screens/login/change_password_page.h"
#include "screens/organization/audit_page.h"
#include "screens/organization/companies_page.h"
#include "screens/placeholder_page.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/shell/admin_home.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "screens/warehouse/warehouse_catalog_manager_page.h"
#include "screens/worker/worker_temporary_function_page.h"
#include "services/session_service.h"
#include "widgets/bottom_navigation_bar.h"
#include "widgets/clamped_text.h"
#include "widgets/navigation_drawer.h"
#include "widgets/navigation_rail.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QToolButton>

namespace {

// Decodes the literals as UTF-8, because many labels carry accented letters and are compared for
// exact equality with what the shells return. The order given is kept, since the comparisons cover
// position as well as text.
QStringList labels(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Twelve entries, and their positions are what the administrator tests select by: 0 INICIO, 1
// CUADRILLA/PERSONAL, 3 PROGRAMACIÓN, 6 HSE, 7 ALMACÉN, 8 PERSONAL, 9 CARGOS, 10 TRAZABILIDAD.
// Inserting an entry in the middle shifts the numbers those tests use.
const QStringList kSectionAdminLabels = labels(
    {"INICIO", "CUADRILLA/PERSONAL", "MANTENIMIENTO", "PROGRAMACIÓN", "COMUNICADOS", "CHAT", "HSE",
     "ALMACÉN", "PERSONAL", "CARGOS", "TRAZABILIDAD", "CONFIGURACIÓN"});
// The section administrator's list with MI INFORMACIÓN put in before CONFIGURACIÓN, so positions 0
// to 10 agree in both lists and only CONFIGURACIÓN moves, from 11 to 12.
const QStringList kLevel1Labels = labels(
    {"INICIO", "CUADRILLA/PERSONAL", "MANTENIMIENTO", "PROGRAMACIÓN", "COMUNICADOS", "CHAT", "HSE",
     "ALMACÉN", "PERSONAL", "CARGOS", "TRAZABILIDAD", "MI INFORMACIÓN", "CONFIGURACIÓN"});
// Expected for both LEVEL_1A and LEVEL_1AA.
const QStringList kLogisticsLabels = labels(
    {"INICIO", "PEDIDOS DE OT", "MATERIALES", "EQUIPOS", "HERRAMIENTAS", "VEHÍCULOS", "INVENTARIO",
     "PROGRAMACIÓN", "CHAT", "MI INFORMACIÓN"});
// Thirteen entries, the longest worker list here. The rail tests lean on that count: thirteen
// tiles need 1176 pixels, more than a 600 pixel window can give.
const QStringList kHseLabels = labels(
    {"INICIO", "HSE DE OT", "SOLICITUDES", "FORMATOS", "PREOPERACIONALES", "CHARLAS",
     "CAPACITACIONES", "CONDICIÓN DE EQUIPOS", "DEVOLUCIONES", "COMUNICADOS", "PROGRAMACIÓN", "CHAT",
     "MI INFORMACIÓN"});
// Seven entries; a temporary function given to such a user becomes the eighth and last.
const QStringList kHseTechnicianLabels = labels(
    {"INICIO / MIS OT", "EVIDENCIAS HSE", "CHARLAS", "EXÁMENES", "PROGRAMACIÓN", "CHAT",
     "MI INFORMACIÓN"});
// Four entries, expected for both LEVEL_2 levels and for a worker without a job role. In this list
// a temporary function goes in at index 2, between MI INFORMACIÓN and PROGRAMACIÓN, rather than at
// the end.
const QStringList kFieldLabels = labels({"INICIO", "MI INFORMACIÓN", "PROGRAMACIÓN", "CHAT"});
// The field list with ALMACÉN added at the end, which a single warehouse permission on the job
// role brings about.
const QStringList kFieldWarehouseLabels =
    labels({"INICIO", "MI INFORMACIÓN", "PROGRAMACIÓN", "CHAT", "ALMACÉN"});

// Tries each shell class in turn, as the labels are read through the concrete type. A null page or
// one that is no shell, such as the sign-in page, gives an empty list, so the comparison in the
// routing test fails with a readable difference instead of a crash.
QStringList shellLabels(QWidget *page)
{
    if (auto *shell = qobject_cast<AdminShell *>(page))
        return shell->destinationLabels();
    if (auto *shell = qobject_cast<WorkerShell *>(page))
        return shell->destinationLabels();
    if (auto *shell = qobject_cast<SuperAdminShell *>(page))
        return shell->destinationLabels();
    return {};
}

} // namespace

// Fixture for tests that need an organisation in the store. Its helpers write rows by SQL and tell
// no shell about them, so a shell already open shows the change only after a poll, a changed call
// or a return to the page.
class ShellTest : public ScreenTest
{
protected:
    // The base setup runs first, then the organisation is made, because the helpers below file
    // their rows under m_companyId and m_branchId.
    void SetUp() override
    {
        ScreenTest::SetUp();
        makeOrganisation();
    }

    // A chat thread of the branch's company with the user as a member and
    // `unread` messages from someone else.
    void addUnreadMessages(const QString &userId, int unread)
    {
        const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
        // The counter gives predictable ids: the first call in a test makes thread-1 and the
        // second thread-2. The badge test names both in its SQL, so changing this scheme breaks
        // it.
        const QString thread = QStringLiteral("thread-") + QString::number(++m_threads);
        sql().execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, "
                                     "created_at, created_by) VALUES (?, ?, 'PRIVATE', 'T', ?, ?)"),
                      {thread, m_companyId, stamp, userId});
        sql().execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                     "VALUES (?, ?, ?)"),
                      {thread, userId, stamp});
        // Message ids build on the thread id, as in thread-1-m0 and thread-1-m1, so several calls
        // do not clash. With `unread` at 0 the user still gets a thread and a membership, only
        // without messages.
        for (int i = 0; i < unread; ++i) {
            sql().execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                         "sender_name, body, created_at) VALUES (?, ?, ?, 'X', 'hola', ?)"),
                          {thread + QStringLiteral("-m") + QString::number(i), thread,
                           QStringLiteral("local-super-admin"), stamp});
        }
    }

    // Derives the row id from the code, so INT-1 becomes wo-INT-1 and its card on the home page is
    // found as executingOrder_wo-INT-1. Codes must therefore differ within a test. Without
    // `official` the card shows the internal code as pending, and without `leader` it says that
    // there is none.
    QString addWorkOrder(const QString &code, const QString &status, const QString &official = {},
                         const QString &leader = {})
    {
        const QString id = QStringLiteral("wo-") + code;
        const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
        // Type, title and the two authors are literals inside the statement, so the eight bound
        // values skip over them. The status comes after the official number here, unlike in the
        // parameter list; keep the value list in step with the question marks, not with the
        // signature.
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, leader_user_id, "
                                     "created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, ?, ?, ?, 'CORRECTIVO', 'Poda de árboles', ?, ?, ?, "
                                     "'local-super-admin', ?, 'local-super-admin')"),
                      {id, m_branchId, code, official, status, leader, stamp, stamp});
        return id;
    }

    // A published programme today that puts the user in an active group of
    // the activity type.
    void giveTemporaryFunction(const QString &userId, const QString &activityType)
    {
        // The order code and the ids of the group, member, programme and entry are fixed, so one
        // test can call this a second time only after deleting the earlier rows, as
        // TemporaryFunctionLabelsByActivityType does.
        const QString order = addWorkOrder(QStringLiteral("TF1"), QStringLiteral("ASSIGNED"));
        const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
        sql().execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, "
                                     "activity_type, name, work_order_id, status, created_at, "
                                     "created_by, updated_at, updated_by) VALUES ('group-1', ?, ?, "
                                     "'RUTA NORTE', ?, 'ACTIVE', ?, 'x', ?, 'x')"),
                      {m_branchId, activityType, order, stamp, stamp});
        sql().execute(QStringLiteral("INSERT INTO personnel_activity_members (id, group_id, user_id, "
                                     "assigned_at, assigned_by) VALUES ('member-1', 'group-1', ?, ?, 'x')"),
                      {userId, stamp});
        // The programme is dated with the machine's current date, not with the fixed stamp,
        // because the function is meant to hold today.
        sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                     "created_by, created_by_name, created_at, updated_at) VALUES "
                                     "('program-1', ?, ?, 'PUBLISHED', 'x', 'X', ?, ?)"),
                      {m_branchId, QDate::currentDate().toString(Qt::ISODate), stamp, stamp});
        // Ties the same user, order and activity type together again: crew_type repeats the
        // group's activity_type, so the day's programme and the active group agree on what the
        // user does.
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                                     "user_id, crew_type, crew_name, created_at) VALUES "
                                     "('entry-1', 'program-1', ?, ?, ?, 'RUTA', ?)"),
                      {order, userId, activityType, stamp});
    }

    // Archives every group, which is enough because giveTemporaryFunction makes just one. The
    // membership and the programme entry stay, so setting the status back to ACTIVE restores the
    // function without writing it all again.
    void endTemporaryFunction()
    {
        sql().exec(QStringLiteral("UPDATE personnel_activity_groups SET status = 'ARCHIVED'"));
    }

    // One tick of a shell's poll, with the unread count it read off the
    // window's thread arrived.
    template <typename Shell> static void pollAndSettle(Shell &shell)
    {
        // The order matters: poll starts the read, the wait lasts until the watch is no longer
        // reading, and flush lets the shell's pending events run before a badge is looked at. The
        // wait's result is not checked here, so a read that never ends shows up as a wrong count
        // in the caller.
        shell.poll();
        waitUntil([&shell] { return !shell.unreadWatch()->isReading(); });
        flush();
    }

    // A shell of its own (not through the sign-in page), shown at a size.
    template <typename Shell>
    std::unique_ptr<Shell> showShell(const AppUser &user, QSize size)
    {
        // The size is set before show, so the shell first appears in the arrangement under test
        // instead of switching to it afterwards. The shell has no parent; the returned pointer
        // owns it, and it goes when the caller's scope ends.
        auto shell = std::make_unique<Shell>(user);
        shell->resize(size);
        shell->show();
        flush();
        return shell;
    }

    // Number of threads made so far. GoogleTest builds a new fixture object for each test, so
    // numbering starts again at thread-1 every time.
    int m_threads = 0;
};

// Sign-in routes every kind of user to its shell with its destinations.
struct RouteCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char *name;
    const char *accessLevel; // "ADMIN" for a section administrator
    // Read only on the path that makes a job role; it has no effect on the section administrator's
    // case.
    bool warehousePermission;
    // Compared with the class name from the meta object, so it must be spelled exactly as the
    // class is.
    const char *shell;
    QStringList labels;
};

// Adds the route case as a parameter to the ordinary shell fixture, so these tests have the same
// organisation and helpers as the others.
class RoutingTest : public ShellTest, public ::testing::WithParamInterface<RouteCase>
{
};

// Makes one user of the given kind, signs in through the real sign-in page and checks the shell
// class, its labels and the session's user. Both branches use 7007 as username and password, so
// the steps after them are shared.
TEST_P(RoutingTest, SignInLandsInTheShellWithItsDestinations)
{
    const RouteCase &c = GetParam();
    const QString level = QString::fromLatin1(c.accessLevel);
    // A section administrator is a kind of user of its own and not a job role with an access
    // level, hence the separate path.
    if (level == QLatin1String("ADMIN")) {
        makeSectionAdmin(QStringLiteral("7007"));
    } else {
        QStringList permissions;
        if (c.warehousePermission) {
            // Takes the first catalogue id that begins with ALMACEN. in sorted order, so the case
            // neither depends on one particular permission nor varies between runs. In LIKE the
            // dot stands for itself and only the percent sign is a wildcard.
            permissions.append(sql().scalar(QStringLiteral(
                "SELECT id FROM permission_catalog WHERE id LIKE 'ALMACEN.%' ORDER BY id LIMIT 1")).toString());
        }
        const QString role = makeRole(QStringLiteral("Cargo"), level, permissions);
        const QString worker = makeWorker(QStringLiteral("7007"), role);
        if (level.isEmpty()) {
            // Only a title of its own: no job role, so no access level.
            sql().execute(QStringLiteral("UPDATE users SET job_role_id = NULL, manual_job_title = "
                                         "'AYUDANTE' WHERE id = ?"), {worker});
            // The role is also recorded on the employment link, so it is cleared there as well;
            // otherwise the two tables would disagree about whether the worker has one.
            sql().execute(QStringLiteral("UPDATE employment_links SET job_role_id = NULL WHERE user_id = ?"), {worker});
        }
    }
    startApp();
    signIn(QStringLiteral("7007"), QStringLiteral("7007"));

    // Comparing the class name demands exactly this class, whereas a qobject_cast would also
    // accept a class derived from it.
    EXPECT_EQ(QString::fromLatin1(top()->metaObject()->className()), QString::fromLatin1(c.shell));
    EXPECT_EQ(shellLabels(top()), c.labels);
    // One page on the stack means that the shell took the sign-in page's place, so there is
    // nothing to go back to.
    EXPECT_EQ(depth(), 1);
    ASSERT_TRUE(store().currentUser().has_value());
    EXPECT_EQ(store().currentUser()->username, QStringLiteral("7007"));
}

// The closing lambda names each instance after its case, for example
// EveryRole/RoutingTest.SignInLandsInTheShellWithItsDestinations/Level1A, so a failure tells the
// role and one role can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(
    EveryRole, RoutingTest,
    ::testing::Values(
        RouteCase{"SectionAdministrator", "ADMIN", false, "AdminShell", kSectionAdminLabels},
        RouteCase{"Level1", "LEVEL_1", false, "AdminShell", kLevel1Labels},
        RouteCase{"Level1A", "LEVEL_1A", false, "WorkerShell", kLogisticsLabels},
        RouteCase{"Level1AA", "LEVEL_1AA", false, "WorkerShell", kLogisticsLabels},
        RouteCase{"Level1B", "LEVEL_1B", false, "WorkerShell", kHseLabels},
        RouteCase{"Level1BB", "LEVEL_1BB", false, "WorkerShell", kHseTechnicianLabels},
        RouteCase{"Level2A", "LEVEL_2A", false, "WorkerShell", kFieldLabels},
        RouteCase{"Level2AA", "LEVEL_2AA", false, "WorkerShell", kFieldLabels},
        RouteCase{"NoLevel", "", false, "WorkerShell", kFieldLabels},
        RouteCase{"FieldWithWarehousePermission", "LEVEL_2AA", true, "WorkerShell",
                  kFieldWarehouseLabels}),
    [](const ::testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });

// Follows a worker whose password must be changed: three refused attempts that leave everything as
// it was, then an accepted one that opens the shell. The third argument of makeWorker is what sets
// the flag checked further down.
TEST_F(ShellTest, TemporaryPasswordLeadsToThePasswordPageAndThenToTheShell)
{
    const QString role = makeRole(QStringLiteral("Cargo"), QStringLiteral("LEVEL_2A"));
    const QString worker = makeWorker(QStringLiteral("8008"), role, true);
    startApp();
    chooseCompanyAndBranch(m_companyId, m_branchId);
    signIn(QStringLiteral("8008"), QStringLiteral("8008"));
    auto *page = qobject_cast<ChangePasswordPage *>(top());
    ASSERT_NE(page, nullptr);

    struct Attempt
    {
        QString password;
        QString confirmation;
        QString message;
    };
    // Each attempt trips a different check. The first has five characters, one too few. The second
    // is long enough but differs in the case of one letter, so the comparison has to be
    // case-sensitive. The third passes both checks on the page and is refused only when saving.
    for (const Attempt &attempt :
         {Attempt{QStringLiteral("abcde"), QStringLiteral("abcde"),
                  QStringLiteral("La nueva contraseña debe tener al menos 6 caracteres.")},
          Attempt{QStringLiteral("Abcdef"), QStringLiteral("abcdef"),
                  QStringLiteral("Las contraseñas no coinciden.")},
          // Seven characters for the page, three for the store.
          Attempt{QStringLiteral("  abc  "), QStringLiteral("  abc  "),
                  QStringLiteral("No se pudo cambiar la contraseña.")}}) {
        auto *password = page->findChild<QLineEdit *>(QStringLiteral("newPasswordField"));
        auto *confirm = page->findChild<QLineEdit *>(QStringLiteral("confirmPasswordField"));
        password->setText(attempt.password);
        confirm->setText(attempt.confirmation);
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("savePasswordButton")),
                          Qt::LeftButton);
        EXPECT_EQ(page->errorText(), attempt.message);
        // A refused attempt must not move on: the same page object is still on top.
        EXPECT_EQ(top(), page);
        EXPECT_EQ(password->text(), attempt.password); // the fields keep what was typed
    }
    // Read from the store again, since the three refusals must leave the stored user as well as
    // the page unchanged.
    EXPECT_TRUE(userById(worker).mustChangePassword);

    page->findChild<QLineEdit *>(QStringLiteral("newPasswordField"))->setText(QStringLiteral("nueva-clave"));
    QLineEdit *confirm = page->findChild<QLineEdit *>(QStringLiteral("confirmPasswordField"));
    confirm->setText(QStringLiteral("nueva-clave"));
    QTest::keyClick(confirm, Qt::Key_Return); // submitting the confirmation saves
    flush();

    EXPECT_NE(qobject_cast<WorkerShell *>(top()), nullptr);
    EXPECT_EQ(depth(), 1); // nothing to go back to
    EXPECT_FALSE(userById(worker).mustChangePassword);
    // The session holds its own copy of the user, so the flag must be cleared there as well as in
    // the stored row checked just before.
    EXPECT_FALSE(store().currentUser()->mustChangePassword);
    // Proves that the new password was really stored, not merely that the flag was cleared.
    EXPECT_TRUE(store().auth().authenticate(QStringLiteral("8008"), QStringLiteral("nueva-clave")).has_value());
}

// The same password step for a LEVEL_1 user, who must come out in AdminShell and not in the
// worker's shell. The labels tell a LEVEL_1 user from a section administrator, since only the
// former has MI INFORMACIÓN.
TEST_F(ShellTest, Level1UserReachesTheAdministratorShellAfterThePasswordChange)
{
    const QString role = makeRole(QStringLiteral("Coordinador"), QStringLiteral("LEVEL_1"));
    makeWorker(QStringLiteral("8009"), role, true);
    startApp();
    chooseCompanyAndBranch(m_companyId, m_branchId);
    signIn(QStringLiteral("8009"), QStringLiteral("8009"));
    auto *page = qobject_cast<ChangePasswordPage *>(top());
    ASSERT_NE(page, nullptr);
    page->findChild<QLineEdit *>(QStringLiteral("newPasswordField"))->setText(QStringLiteral("segura1"));
    page->findChild<QLineEdit *>(QStringLiteral("confirmPasswordField"))->setText(QStringLiteral("segura1"));
    // Calls save directly; the button and the Return key are covered by the test above.
    page->save();
    flush();
    auto *shell = qobject_cast<AdminShell *>(top());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->destinationLabels(), kLevel1Labels);
}

// Compares both arrangements at sizes around the switch and checks that each brings its own
// controls and leaves out those of the other.
TEST_F(ShellTest, AdministratorShellSwitchesBetweenDrawerAndSideNavigation)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    struct Case
    {
        QSize size;
        bool wide;
    };
    // Width alone does not decide here. At 700 pixels the shell is wide even when it is only 400
    // high. Below that, 690 by 650 is wide, while 699 by 400, the upright 650 by 690 and the
    // square 650 by 650 are narrow. The pairs on either side of each limit are what pin the rule
    // down.
    for (const Case &c : {Case{{699, 400}, false}, Case{{700, 400}, true}, Case{{690, 650}, true},
                          Case{{650, 690}, false}, Case{{650, 650}, false}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height()).toStdString());
        auto shell = showShell<AdminShell>(admin, c.size);
        EXPECT_EQ(shell->isWide(), c.wide);
        EXPECT_EQ(shell->findChild<NavigationRail *>(QStringLiteral("sideNavigation")) != nullptr, c.wide);
        EXPECT_EQ(shell->findChild<QToolButton *>(QStringLiteral("drawerButton")) != nullptr, !c.wide);
        EXPECT_EQ(shell->findChild<QToolButton *>(QStringLiteral("serverSettingsButton")) != nullptr, c.wide);
        QWidget *chatButton = shell->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
        // Existence and visibility are both asked for, so a hidden button left over in a wide
        // window passes, but a hidden one in a narrow window does not.
        EXPECT_EQ(chatButton != nullptr && chatButton->isVisible(), !c.wide);
        if (!c.wide) {
            shell->select(AdminShell::kChatIndex);
            flush();
            // On CHAT the button is removed and not just hidden, so the pointer found earlier must
            // not be used from here on; the button is looked up again after leaving CHAT.
            EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("chatQuickButton")), nullptr);
            shell->select(1);
            flush();
            QWidget *again = shell->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
            ASSERT_NE(again, nullptr);
            QTest::mouseClick(again, Qt::LeftButton); // the floating button opens CHAT
            flush();
            EXPECT_EQ(shell->selectedIndex(), AdminShell::kChatIndex);
        }
    }

    // Growing a narrow window brings the side navigation without a new shell.
    auto shell = showShell<AdminShell>(admin, QSize(600, 500));
    EXPECT_FALSE(shell->isWide());
    // Growing from 600 to 1000 at the same height crosses the width limit, so the same shell
    // object has to rearrange itself while shown.
    shell->resize(1000, 500);
    flush();
    EXPECT_TRUE(shell->isWide());
}

// Opens the drawer by its button and picks the fourth tile, which is PROGRAMACIÓN. The choice must
// close the drawer, move the selection and show that page.
TEST_F(ShellTest, DrawerChoosesADestinationAndCloses)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    auto shell = showShell<AdminShell>(admin, QSize(500, 800));
    QTest::mouseClick(shell->findChild<QToolButton *>(QStringLiteral("drawerButton")), Qt::LeftButton);
    ASSERT_TRUE(shell->drawer()->isOpen());
    // One tile for each entry of kSectionAdminLabels.
    EXPECT_EQ(shell->drawer()->count(), 12);
    QTest::mouseClick(shell->drawer()->tile(3), Qt::LeftButton);
    flush();
    EXPECT_FALSE(shell->drawer()->isOpen());
    EXPECT_EQ(shell->selectedIndex(), 3);
    auto *page = qobject_cast<AdminProgrammingPage *>(shell->currentPage());
    ASSERT_NE(page, nullptr);
    // The administrator's programming page opens on tomorrow, not on today, with the day held as
    // ISO text.
    EXPECT_EQ(page->selectedDay(), QDate::currentDate().addDays(1).toString(Qt::ISODate));
}

// Takes the badge through its limits: none at 0, the number itself at 99, and 99+ from 100 on,
// then back to none once nothing counts as unread any more.
TEST_F(ShellTest, ChatBadgeFollowsTheUnreadCount)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
    // Looks the rail up at each call, so it stays right even if the navigation was made again.
    // Without a rail it returns a marker text that matches no expected badge, and the test fails
    // cleanly instead of following a null pointer.
    auto badge = [&shell] {
        auto *rail = shell->findChild<NavigationRail *>(QStringLiteral("sideNavigation"));
        return rail ? rail->tile(AdminShell::kChatIndex)->badgeText() : QStringLiteral("<no rail>");
    };
    pollAndSettle(*shell);
    EXPECT_EQ(shell->lastUnreadCount(), 0);
    // Nothing unread gives an empty text, not a zero.
    EXPECT_EQ(badge(), QString());

    addUnreadMessages(admin.id, 99);
    pollAndSettle(*shell);
    EXPECT_EQ(shell->lastUnreadCount(), 99);
    EXPECT_EQ(badge(), QStringLiteral("99"));

    // One more message, in thread-2, makes 99 + 1 = 100, the first count that is shortened.
    addUnreadMessages(admin.id, 1);
    pollAndSettle(*shell);
    EXPECT_EQ(badge(), QStringLiteral("99+"));

    // Read or hidden messages, and messages of a thread the user left, do not count.
    sql().exec(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, read_at) "
                              "SELECT '") + admin.id + QStringLiteral("', id, 'x' FROM chat_messages "
                              "WHERE thread_id = 'thread-1'"));
    // The receipts above cover the 99 messages of thread-1; leaving thread-2 takes away the last
    // one, so the count falls from 100 to 0 without a message being deleted.
    sql().exec(QStringLiteral("UPDATE chat_members SET left_at = 'x' WHERE thread_id = 'thread-2'"));
    pollAndSettle(*shell);
    EXPECT_EQ(shell->lastUnreadCount(), 0);
    EXPECT_EQ(badge(), QString());
}

// An unread message arriving puts the store's new count on the CHAT entry of
// the navigation in place: the navigation, its CHAT entry and the page shown
// stay the same widgets.
TEST_F(ShellTest, AnUnreadMessageArrivingChangesTheChatBadgeInPlace)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    const QString role = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2A"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9009"), role));
    struct Case
    {
        const char *name;
        bool administrator;
        QSize size;
    };
    // Each kind of user runs once with a rail and once with a drawer. The cases share one
    // database, so messages added for the first administrator case are still unread in the second.
    for (const Case &c : {Case{"administrator, rail", true, {1280, 720}},
                          Case{"administrator, drawer", true, {500, 800}},
                          Case{"worker, rail", false, {1280, 720}},
                          Case{"worker, drawer", false, {600, 900}}}) {
        SCOPED_TRACE(c.name);
        const AppUser &user = c.administrator ? admin : worker;
        std::unique_ptr<ShellBase> shell;
        // Wraps pollAndSettle for the concrete shell type, which the ShellBase pointer no longer
        // tells. The lambda borrows the raw pointer while `shell` keeps the ownership.
        std::function<void()> settle;
        int chatIndex = 0;
        if (c.administrator) {
            // Ownership leaves the typed pointer and goes to the ShellBase pointer on the next
            // line, so both kinds of shell can be checked by the same code below.
            auto *adminShell = showShell<AdminShell>(user, c.size).release();
            shell.reset(adminShell);
            settle = [adminShell] { pollAndSettle(*adminShell); };
            chatIndex = AdminShell::kChatIndex;
        } else {
            auto *workerShell = showShell<WorkerShell>(user, c.size).release();
            shell.reset(workerShell);
            settle = [workerShell] { pollAndSettle(*workerShell); };
            // A worker's destinations depend on the user, so the position is looked up by key; for
            // a field worker it is 3. The administrator shell has a fixed constant instead.
            chatIndex = int(workerShell->destinationKeys().indexOf(QStringLiteral("chat")));
        }
        settle();
        auto *rail = shell->findChild<NavigationRail *>();
        // In the drawer cases this is null, and the later comparison with `rail` then checks that
        // no rail has appeared.
        ASSERT_EQ(rail != nullptr, c.size.width() >= 700);
        // A QPointer turns null when its widget is destroyed, so a tile that was replaced is
        // noticed even if a new one stands in the same place.
        QPointer<NavigationTile> tile = rail ? rail->tile(chatIndex) : shell->drawer()->tile(chatIndex);
        ASSERT_NE(tile, nullptr);
        QPointer<QWidget> page = shell->currentPage();
        // Read from the store and not assumed to be 0, because the second case for the same user
        // starts with the 3 messages of the first: it goes from 3 to 6.
        const int before = store().chat().unreadChatCount(user.id);
        EXPECT_EQ(tile->badgeText(), navigation::badgeText(before));

        addUnreadMessages(user.id, 3);
        settle();
        const int after = store().chat().unreadChatCount(user.id);
        EXPECT_EQ(after, before + 3);
        ASSERT_FALSE(tile.isNull()) << "the entry was made again";
        EXPECT_EQ(tile->badgeText(), navigation::badgeText(after));
        EXPECT_EQ(shell->findChild<NavigationRail *>(), rail);
        EXPECT_EQ(shell->currentPage(), page.data());
        EXPECT_FALSE(page.isNull());
    }
}

// Another destination of the administrator shell keeps its app bar and
// navigation and moves the selection; so does a change callback.
TEST_F(ShellTest, AdministratorShellKeepsItsAppBarAndNavigationAcrossDestinations)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
    QPointer<NavigationRail> rail = shell->findChild<NavigationRail *>(QStringLiteral("sideNavigation"));
    QPointer<QWidget> title = shell->findChild<QWidget *>(QStringLiteral("shellTitle"));
    ASSERT_TRUE(rail && title);
    // A middle destination, CHAT, the audit page and then home again: the rail and title must
    // outlive each step, including the one to CHAT.
    for (int index : {3, AdminShell::kChatIndex, 10, 0}) {
        SCOPED_TRACE(index);
        shell->select(index);
        flush();
        EXPECT_EQ(shell->findChild<NavigationRail *>(QStringLiteral("sideNavigation")), rail.data());
        EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("shellTitle")), title.data());
        // Read through the first rail pointer, so it is the old widget that must have moved its
        // selection.
        EXPECT_EQ(rail->selectedIndex(), index);
    }
    // A change callback with no change to the destinations must not rebuild the navigation either.
    shell->changed();
    flush();
    EXPECT_EQ(shell->findChild<NavigationRail *>(QStringLiteral("sideNavigation")), rail.data());

    // Narrow: the floating chat button stays until CHAT itself is shown.
    auto narrow = showShell<AdminShell>(admin, QSize(500, 800));
    QPointer<QWidget> quick = narrow->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
    ASSERT_NE(quick, nullptr);
    // Goes to PROGRAMACIÓN, a page other than CHAT, so the button found before must still be the
    // very same widget afterwards.
    narrow->select(3);
    flush();
    EXPECT_EQ(narrow->findChild<QWidget *>(QStringLiteral("chatQuickButton")), quick.data());
    EXPECT_EQ(narrow->drawer()->selectedIndex(), 3);
}

// Another destination of the worker shell keeps its app bar and navigation
// and moves the selection; a change of the destinations makes them again.
TEST_F(ShellTest, WorkerShellKeepsItsAppBarAndNavigationAcrossDestinations)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2A"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9009"), role));
    auto wide = showShell<WorkerShell>(worker, QSize(1280, 720));
    QPointer<WorkerSideNavigation> rail = wide->findChild<WorkerSideNavigation *>();
    QPointer<QWidget> title = wide->findChild<QWidget *>(QStringLiteral("shellTitle"));
    QPointer<QWidget> account = wide->findChild<QWidget *>(QStringLiteral("accountMenuButton"));
    ASSERT_TRUE(rail && title && account);
    // Keys and not indexes, since a worker's positions shift with the user's functions. The round
    // ends on home, which the check after the rebuild relies on.
    for (const char *key : {"profile", "program", "chat", "home"}) {
        SCOPED_TRACE(key);
        wide->selectKey(QString::fromLatin1(key));
        flush();
        EXPECT_EQ(wide->findChild<WorkerSideNavigation *>(), rail.data());
        EXPECT_EQ(wide->findChild<QWidget *>(QStringLiteral("shellTitle")), title.data());
        EXPECT_EQ(wide->findChild<QWidget *>(QStringLiteral("accountMenuButton")), account.data());
        EXPECT_EQ(rail->selectedIndex(), wide->shownIndex());
        // Closes the circle: the index shown must lead back to the key that was asked for, so the
        // rail, the page and the key list agree.
        EXPECT_EQ(wide->destinationKeys().at(wide->shownIndex()), QString::fromLatin1(key));
    }

    // A temporary function brings one more destination: a new rail shows it.
    giveTemporaryFunction(worker.id, QStringLiteral("INSPECTOR"));
    // Writing the rows does nothing to an open shell; this call makes it read the destinations
    // again. The list grows from four to five, so the old rail cannot be kept.
    wide->changed();
    flush();
    EXPECT_TRUE(rail.isNull());
    auto *again = wide->findChild<WorkerSideNavigation *>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->count(), 5);
    // Home was selected last and is still first in the longer list, so the new rail must begin
    // with that selection.
    EXPECT_EQ(again->selectedIndex(), 0);

    // Narrow: the drawer moves its selection; the floating chat button stays
    // until CHAT itself is shown.
    auto narrow = showShell<WorkerShell>(worker, QSize(600, 900));
    QPointer<QWidget> quick = narrow->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
    ASSERT_NE(quick, nullptr);
    narrow->selectKey(QStringLiteral("program"));
    flush();
    EXPECT_EQ(narrow->findChild<QWidget *>(QStringLiteral("chatQuickButton")), quick.data());
    EXPECT_EQ(narrow->drawer()->selectedIndex(), narrow->shownIndex());
    narrow->selectKey(QStringLiteral("chat"));
    flush();
    EXPECT_EQ(narrow->findChild<QWidget *>(QStringLiteral("chatQuickButton")), nullptr);
    EXPECT_EQ(narrow->drawer()->selectedIndex(), narrow->shownIndex());
    narrow->selectKey(QStringLiteral("home"));
    // Leaving CHAT makes the button again. The old QPointer is of no use for this, so it is looked
    // up by name.
    flush();
    QWidget *back = narrow->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
}

// The floating chat button of a narrow window lies over no page: every
// destination's page ends above it. Where no button shows (a wide window,
// or CHAT itself) the page reaches the window's bottom but for its margin.
TEST_F(ShellTest, PagesEndAboveTheFloatingChatButton)
{
    // Largest gap in pixels allowed between the page's last row and the window's bottom when no
    // button is shown.
    static constexpr int kMostInset = 16;
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    const QString role = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2A"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9009"), role));
    // Walks through all destinations of one shell. Choosing is left to the caller's function
    // because AdminShell selects by index and WorkerShell by key.
    const auto check = [](ShellBase *shell, int count, const std::function<void(int)> &select) {
        for (int index = 0; index < count; ++index) {
            select(index);
            // Looked up after selecting, because going to CHAT removes the button and leaving it
            // makes a new one.
            QWidget *quick = shell->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
            // Polled and not checked once, since the page may take its final place only after some
            // more events. The current page is read anew at each try, so a page exchanged in the
            // meantime is the one measured.
            const auto placed = [&] {
                QWidget *page = shell->currentPage();
                if (!page || !page->isVisible())
                    return false;
                const QRect area(page->mapTo(shell, QPoint(0, 0)), page->size());
                // QRect::bottom is the last row inside the rectangle, so a strict comparison with
                // the button's top row means that they share no row: a page ending at row 759
                // passes with a button that starts at 760.
                if (quick && quick->isVisible())
                    return area.bottom() < quick->mapTo(shell, QPoint(0, 0)).y();
                // With a height of 768 the last row is 767, so the page must reach at least row
                // 767 - 16 = 751.
                return area.bottom() >= shell->height() - 1 - kMostInset;
            };
            EXPECT_TRUE(waitUntil(placed, 3000)) << shell->width() << " px, destination " << index
                                                 << (quick ? " with" : " without") << " button";
        }
    };
    for (const QSize size : {QSize(520, 900), QSize(1366, 768), QSize(1920, 1080)}) {
        auto shell = showShell<AdminShell>(admin, size);
        // Of the three sizes only 520 by 900 is narrow, and the shell starts on home and not on
        // CHAT, so only there must the button exist.
        EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("chatQuickButton")) != nullptr,
                  size.width() == 520);
        check(shell.get(), shell->destinationLabels().size(), [&](int index) {
            shell->select(index);
            flush();
        });
        auto workerShell = showShell<WorkerShell>(worker, size);
        check(workerShell.get(), workerShell->destinationKeys().size(), [&](int index) {
            workerShell->selectKey(workerShell->destinationKeys().at(index));
            flush();
        });
    }
}

// Tells apart the pages that are built again after a change callback from those that are kept with
// their state, such as a choice or scroll position the user would lose.
TEST_F(ShellTest, ChangeCallbackRestartsKeyedPagesAndKeepsTheOthers)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
    struct Case
    {
        int index;
        bool restarts;
    };
    // CUADRILLA/PERSONAL and ALMACÉN keep their state; CHAT, PERSONAL and CARGOS start afresh.
    for (const Case &c : {Case{1, false}, Case{7, false}, Case{5, true}, Case{8, true}, Case{9, true}}) {
        shell->select(c.index);
        flush();
        QPointer<QWidget> before = shell->currentPage();
        shell->changed();
        flush();
        // Both tests are needed. A destroyed page may have its address used again by the new one,
        // which the null check catches; a page replaced but not yet deleted is caught by the
        // comparison.
        EXPECT_EQ(before.isNull() || before != shell->currentPage(), c.restarts) << c.index;
    }
    // The audit page stays and is told the new revision.
    shell->select(10);
    flush();
    QWidget *audit = shell->currentPage();
    shell->changed();
    flush();
    EXPECT_EQ(shell->currentPage(), audit);
    // Comparing with the shell's own revision instead of a number keeps this right however many
    // changed calls the loop above has made.
    EXPECT_EQ(qobject_cast<AuditPage *>(audit)->refreshToken(), shell->revision());
}

// A user who is not in the store has no branch to name, so the shell falls back to fixed texts:
// the general word for a branch in the wide subtitle and the product's name in the narrow title.
TEST_F(ShellTest, AdministratorTitleWithoutBranchName)
{
    AppUser user;
    user.id = QStringLiteral("not-stored");
    user.role = QStringLiteral("SECTION_ADMIN");
    user.fullName = QStringLiteral("SIN SECCIONAL");
    auto wide = showShell<AdminShell>(user, QSize(1280, 720));
    EXPECT_EQ(wide->findChild<ClampedText *>(QStringLiteral("shellSubtitle"))->text(),
              QStringLiteral("SUCURSAL · ADMINISTRADOR"));
    auto narrow = showShell<AdminShell>(user, QSize(500, 800));
    EXPECT_EQ(narrow->findChild<ClampedText *>(QStringLiteral("shellTitle"))->text(), QStringLiteral("VEKARO"));

    // The counterpart: a stored administrator in the same narrow size sees the branch's name in
    // that title.
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    auto named = showShell<AdminShell>(admin, QSize(500, 800));
    EXPECT_EQ(named->findChild<ClampedText *>(QStringLiteral("shellTitle"))->text(), QStringLiteral("NORTE"));
}

// Checks the home page first without orders, showing its empty notice and a count of 0, then with
// three orders of which two count as executing.
TEST_F(ShellTest, AdministratorHomeListsTheExecutingOrders)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    {
        // The first shell lives in its own block and is gone before the orders are written, so the
        // second one is built from the full data.
        auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
        auto *home = qobject_cast<AdminHome *>(shell->currentPage());
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("executingCountChip"))->text(),
                  QStringLiteral("0 EN CURSO"));
        EXPECT_NE(home->findChild<QFrame *>(QStringLiteral("noExecutingOrders")), nullptr);
        EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("adminHomeGreeting"))->text(),
                  QStringLiteral("HOLA, LAURA GÓMEZ"));
    }
    addWorkOrder(QStringLiteral("INT-1"), QStringLiteral("ASSIGNED"));
    addWorkOrder(QStringLiteral("INT-2"), QStringLiteral("IN_PROGRESS"), QStringLiteral("4500"), admin.id);
    addWorkOrder(QStringLiteral("INT-3"), QStringLiteral("FINALIZED"));
    auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
    auto *home = qobject_cast<AdminHome *>(shell->currentPage());
    ASSERT_NE(home, nullptr);
    // ASSIGNED and IN_PROGRESS count as executing and FINALIZED does not, so three orders give two
    // cards.
    EXPECT_EQ(home->orders().size(), 2);
    EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("executingCountChip"))->text(),
              QStringLiteral("2 EN CURSO"));
    QWidget *pending = home->findChild<QWidget *>(QStringLiteral("executingOrder_wo-INT-1"));
    ASSERT_NE(pending, nullptr);
    // Without an official number the card shows the internal code and says that the number is
    // pending; INT-2 has one and shows only that.
    EXPECT_EQ(pending->findChild<QLabel *>(QStringLiteral("orderNumber"))->text(),
              QStringLiteral("INT-1 · OT PENDIENTE"));
    // Only the beginning is compared, which holds the leader and the number of members; what
    // follows is left open.
    EXPECT_TRUE(pending->findChild<QLabel *>(QStringLiteral("orderDetails"))
                    ->text()
                    .startsWith(QStringLiteral("SIN JEFE/LÍDER · 0 INTEGRANTES · ")));
    QWidget *led = home->findChild<QWidget *>(QStringLiteral("executingOrder_wo-INT-2"));
    EXPECT_EQ(led->findChild<QLabel *>(QStringLiteral("orderNumber"))->text(), QStringLiteral("OT 4500"));
    EXPECT_TRUE(led->findChild<QLabel *>(QStringLiteral("orderDetails"))->text().startsWith(
        QStringLiteral("LAURA GÓMEZ · ")));
}

TEST_F(ShellTest, AdministratorHomeReadsAgainOnlyAfterACommit)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    addWorkOrder(QStringLiteral("INT-1"), QStringLiteral("ASSIGNED"));
    auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
    auto *home = qobject_cast<AdminHome *>(shell->currentPage());
    ASSERT_NE(home, nullptr);
    // Serves as the sign of a new read: if the cards are built again this pointer turns null,
    // while the page around them stays the same.
    QPointer<QWidget> card = home->findChild<QWidget *>(QStringLiteral("executingOrder_wo-INT-1"));
    ASSERT_NE(card, nullptr);

    // A narrow window rebuilds the shell around the same page: nothing was
    // written, so the cards shown stay.
    shell->resize(QSize(500, 800));
    flush();
    ASSERT_EQ(shell->currentPage(), home);
    EXPECT_FALSE(card.isNull());

    // After a commit the rebuild reads the orders again.
    addWorkOrder(QStringLiteral("INT-2"), QStringLiteral("IN_PROGRESS"));
    // The order was inserted without the shell knowing, so this call is what leads the home page
    // to look again. The page object stays and only its content grows to two orders.
    shell->changed();
    flush();
    ASSERT_EQ(shell->currentPage(), home);
    EXPECT_EQ(home->orders().size(), 2);
    EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("executingCountChip"))->text(),
              QStringLiteral("2 EN CURSO"));
}

// Back to INICIO from another destination: the page kept meanwhile shows
// again at once, INICIO selected, and reads off the window's thread what was
// committed while away. A commit that changes no order leaves its cards as
// they were; a new order and a reported progress show, as the store holds them.
TEST_F(ShellTest, AdministratorHomeShowsOnReturnWhatChangedWhileAway)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    addWorkOrder(QStringLiteral("INT-1"), QStringLiteral("ASSIGNED"));
    auto shell = showShell<AdminShell>(admin, QSize(1280, 720));
    QPointer<AdminHome> home = qobject_cast<AdminHome *>(shell->currentPage());
    ASSERT_NE(home, nullptr);
    QPointer<QWidget> card = home->findChild<QWidget *>(QStringLiteral("executingOrder_wo-INT-1"));
    ASSERT_NE(card, nullptr);
    auto *rail = shell->findChild<NavigationRail *>(QStringLiteral("sideNavigation"));
    ASSERT_NE(rail, nullptr);
    // Leaves for PROGRAMACIÓN, runs the given change while home is out of sight, returns and waits
    // for the read to end. An ASSERT inside a lambda returns only from the lambda, so after such a
    // failure the rest of the test still runs.
    const auto goAwayAndBack = [&](const std::function<void()> &meanwhile) {
        shell->select(3);
        flush();
        // Makes sure that the home page was really left; otherwise the change would not happen
        // while away.
        ASSERT_NE(shell->currentPage(), home.data());
        meanwhile();
        shell->select(0);
        flush();
        ASSERT_EQ(shell->currentPage(), home.data());
        EXPECT_TRUE(home->isVisible());
        EXPECT_EQ(rail->selectedIndex(), 0);
        // The page is shown before its read has ended, so anything that depends on fresh orders
        // must come after this wait.
        EXPECT_TRUE(waitUntil([&] { return !home->isReading(); }, 5000));
    };

    // A commit elsewhere: read again, nothing shown changes.
    const int reads = home->workerReads();
    goAwayAndBack([&] {
        // Changes a user's phone number: a commit that gives a reason to read again but alters
        // nothing the cards show.
        sql().execute(QStringLiteral("UPDATE users SET phone = '300' WHERE id = ?"), {admin.id});
    });
    // Exactly one more read: the return must look again after a commit, but must not do so twice.
    EXPECT_EQ(home->workerReads(), reads + 1);
    // The same card widget as before, so equal data was recognised and the cards were not rebuilt.
    EXPECT_EQ(home->findChild<QWidget *>(QStringLiteral("executingOrder_wo-INT-1")), card.data());

    // A new order and a progress report on the first.
    goAwayAndBack([&] {
        addWorkOrder(QStringLiteral("INT-2"), QStringLiteral("IN_PROGRESS"));
        sql().execute(QStringLiteral("UPDATE work_orders SET progress_percent = 40, updated_at = "
                                     "'2026-02-01T00:00:00.000000Z' WHERE id = 'wo-INT-1'"));
    });
    // Read directly from the store as the expected value, so the checks below hold the page
    // against the data and not against fixed texts.
    const QList<WorkOrder> stored = store().workOrders().getExecutingWorkOrders(m_branchId);
    ASSERT_EQ(stored.size(), 2);
    // The new cards show once the layout has shown them.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const WorkOrder &order : stored) {
                // A missing card and a hidden one both mean not ready yet. The lookup is repeated
                // at each try because cards can be replaced while the page updates.
                auto *shown = home->findChild<QWidget *>(QStringLiteral("executingOrder_") + order.id);
                if (!shown || !shown->isVisible())
                    return false;
            }
            return true;
        },
        5000));
    QStringList shownIds;
    for (const WorkOrder &order : home->orders())
        shownIds.append(order.id);
    QStringList storedIds;
    for (const WorkOrder &order : stored)
        storedIds.append(order.id);
    // Lists of ids are compared, so the order of the cards' data must match the store's as well as
    // its content.
    EXPECT_EQ(shownIds, storedIds);
    EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("executingCountChip"))->text(),
              QStringLiteral("2 EN CURSO"));
    for (const WorkOrder &order : stored) {
        SCOPED_TRACE(order.id.toStdString());
        QWidget *shown = home->findChild<QWidget *>(QStringLiteral("executingOrder_") + order.id);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->findChild<QLabel *>(QStringLiteral("orderPercent"))->text(),
                  QString::number(order.progressPercent) + QLatin1Char('%'));
    }
    // Makes sure that the reported progress really is among the compared values; without it the
    // loop would also pass if both sides still held the old percentage.
    EXPECT_EQ(stored.first().progressPercent, 40);
}

// Follows the function through its life: given, chosen, ended while shown, and given again. The
// chosen key outlives the time in which its destination is missing.
TEST_F(ShellTest, TemporaryFunctionComesThirdInTheFieldAndComesBackWhenRestored)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2A"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9009"), role));
    giveTemporaryFunction(worker.id, QStringLiteral("INSPECTOR"));
    auto shell = showShell<WorkerShell>(worker, QSize(1280, 720));
    EXPECT_EQ(shell->destinationLabels(),
              labels({"INICIO", "MI INFORMACIÓN", "INSPECCIÓN", "PROGRAMACIÓN", "CHAT"}));

    shell->selectKey(QStringLiteral("temporary-function"));
    EXPECT_EQ(shell->shownIndex(), 2);
    endTemporaryFunction();
    shell->changed();
    EXPECT_EQ(shell->shownIndex(), 0); // the first destination is shown and marked
    // The shell keeps the wish and shows the first destination only in its place. That is why
    // shownIndex and selectedKey differ here, and why code that needs the visible page must ask
    // for the former.
    EXPECT_EQ(shell->selectedKey(), QStringLiteral("temporary-function"));
    EXPECT_EQ(shell->findChild<NavigationRail *>()->selectedIndex(), 0);

    sql().exec(QStringLiteral("UPDATE personnel_activity_groups SET status = 'ACTIVE'"));
    shell->changed();
    // Nobody chose the destination again: the kept key finds its entry once more, and the page
    // returns to index 2.
    EXPECT_EQ(shell->shownIndex(), 2);
    EXPECT_NE(qobject_cast<WorkerTemporaryFunctionPage *>(shell->currentPage()), nullptr);
}

// Checks the label for two more activity types, straight on workerDestinations and without a
// shell. The user is an HSE technician, so the place of the entry outside the field list is
// checked as well.
TEST_F(ShellTest, TemporaryFunctionLabelsByActivityType)
{
    struct Case
    {
        const char *type;
        const char *label;
    };
    const QString role = makeRole(QStringLiteral("Técnico HSE"), QStringLiteral("LEVEL_1BB"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9010"), role));
    for (const Case &c : {Case{"RECORREDOR", "RECORRIDO"}, Case{"APOYO_CLIENTE", "APOYO"}}) {
        // Clears what the round before left, since giveTemporaryFunction uses fixed ids. Rows that
        // refer to others go first: entries before programmes, members before groups, and work
        // orders last because entries and groups point to them.
        sql().exec(QStringLiteral("DELETE FROM daily_program_entries"));
        sql().exec(QStringLiteral("DELETE FROM daily_programs"));
        sql().exec(QStringLiteral("DELETE FROM personnel_activity_members"));
        sql().exec(QStringLiteral("DELETE FROM personnel_activity_groups"));
        sql().exec(QStringLiteral("DELETE FROM work_orders"));
        giveTemporaryFunction(worker.id, QString::fromLatin1(c.type));
        const QList<WorkerDestination> list = workerDestinations(worker, 0);
        // The technician's seven destinations and the function.
        ASSERT_EQ(list.size(), 8);
        // Outside the field environment the function comes last.
        EXPECT_EQ(list.last().label, QString::fromUtf8(c.label));
        // The zero at the end matches the second argument given to workerDestinations above.
        EXPECT_EQ(list.last().identity, QStringLiteral("temporary-function-0"));
    }
}

TEST_F(ShellTest, HseDestinationsShowTheHsePagesAndFollowTheShellsRebuilds)
{
    const AppUser admin = userById(makeSectionAdmin(QStringLiteral("7007")));
    auto adminShell = showShell<AdminShell>(admin, QSize(1280, 720));
    // Position 6 in the administrator's list is HSE.
    adminShell->select(6);
    flush();
    auto *overview = qobject_cast<AdminHsePage *>(adminShell->currentPage());
    ASSERT_NE(overview, nullptr);
    // A rebuild of the shell reads the records again in the same page.
    adminShell->changed();
    flush();
    EXPECT_EQ(adminShell->currentPage(), overview);

    struct Case
    {
        const char *level;
        const char *key;
        const char *page;
    };
    int n = 0;
    for (const Case &c : {Case{"LEVEL_1B", "home", "HseHomePage"},
                          Case{"LEVEL_1BB", "evidence", "HseOtEvidencePage"}}) {
        const QString role = makeRole(QStringLiteral("Cargo ") + QString::number(n), QString::fromLatin1(c.level));
        // The counter rises only here, after the role's name has used it, so the rounds make Cargo
        // 0 with user 950 and Cargo 1 with user 951, and neither name nor username repeats.
        const AppUser worker = userById(makeWorker(QStringLiteral("95") + QString::number(n++), role));
        auto shell = showShell<WorkerShell>(worker, QSize(1280, 720));
        shell->selectKey(QString::fromLatin1(c.key));
        flush();
        ASSERT_NE(shell->currentPage(), nullptr) << c.level;
        EXPECT_EQ(QString::fromLatin1(shell->currentPage()->metaObject()->className()),
                  QString::fromLatin1(c.page));
        // Guards against a destination that has its label but still shows the placeholder.
        EXPECT_EQ(qobject_cast<PlaceholderPage *>(shell->currentPage()), nullptr);
    }
}

// Every records page of the HSE shells carries its title in its header and
// in the title of its creation dialog, accented titles included.
TEST_F(ShellTest, HseRecordsPagesShowTheirTitleInTheHeaderAndTheCreationDialog)
{
    struct Case
    {
        const char *level;
        const char *key;
        const char *title;
    };
    const Case cases[] = {
        {"LEVEL_1B", "ot_hse", "INFORMACIÓN HSE DE LAS OT"},
        {"LEVEL_1B", "requests", "SOLICITUDES DE INFORMACIÓN"},
        {"LEVEL_1B", "formats", "FORMATOS HSE"},
        {"LEVEL_1B", "talks", "CHARLAS HSE"},
        {"LEVEL_1B", "training", "CAPACITACIONES"},
        {"LEVEL_1B", "equipment", "CONDICIÓN Y REPORTES DE EQUIPOS"},
        {"LEVEL_1B", "returns", "DEVOLUCIÓN DE DOCUMENTOS HSE"},
        {"LEVEL_1BB", "talks", "CHARLAS HSE"},
        {"LEVEL_1BB", "exams", "EXÁMENES HSE"},
    };
    // One worker for each level, made once and shared by the cases, since a second worker with the
    // same username could not stand beside the first.
    QHash<QString, AppUser> users;
    int n = 0;
    for (const char *level : {"LEVEL_1B", "LEVEL_1BB"}) {
        const QString role = makeRole(QStringLiteral("Cargo HSE ") + QString::number(n), QString::fromLatin1(level));
        // The usernames come out as 960 for LEVEL_1B and 961 for LEVEL_1BB.
        users.insert(QString::fromLatin1(level), userById(makeWorker(QStringLiteral("96") + QString::number(n++), role)));
    }
    for (const Case &c : cases) {
        const QString title = QString::fromUtf8(c.title);
        SCOPED_TRACE(std::string(c.level) + " " + c.key);
        // A new shell for each case, so no page or dialog of the case before is left to be found
        // by name.
        auto shell = showShell<WorkerShell>(users.value(QString::fromLatin1(c.level)), QSize(1280, 720));
        shell->selectKey(QString::fromLatin1(c.key));
        flush();
        auto *page = qobject_cast<HseRecordsPage *>(shell->currentPage());
        ASSERT_NE(page, nullptr);
        auto *heading = page->findChild<QLabel *>(QStringLiteral("sectionHeaderTitle"));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text(), title);
        HseRecordDialog *opened = nullptr;
        // The page hands over its dialog through this callback, which writes to a local variable.
        // It must be set before the click and must not be called after this round, when the
        // variable is gone.
        page->onDialogOpened = [&opened](HseRecordDialog *dialog) { opened = dialog; };
        ASSERT_NE(page->createButton(), nullptr);
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        // Checked without a flush: the dialog has to be reported during the click itself.
        ASSERT_NE(opened, nullptr);
        auto *dialogTitle = opened->findChild<QLabel *>(QStringLiteral("dialogTitle"));
        ASSERT_NE(dialogTitle, nullptr);
        EXPECT_EQ(dialogTitle->text(), QStringLiteral("CREAR · ") + title);
        // Closes the dialog while its page still exists; the flush then lets the closing finish
        // before the shell is destroyed.
        opened->reject();
        flush();
    }
}

// Unlike the administrator's shell, only the width counts here: 699 by 1200 is narrow however tall
// it is, and 700 by 300 is wide though it is very low.
TEST_F(ShellTest, WorkerShellSwitchesAtSevenHundredPixelsWhateverTheHeight)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2A"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9009"), role));
    for (const QSize size : {QSize(699, 1200), QSize(700, 300), QSize(1280, 720)}) {
        SCOPED_TRACE(size.width());
        auto shell = showShell<WorkerShell>(worker, size);
        const bool wide = size.width() >= 700;
        EXPECT_EQ(shell->isWide(), wide);
        EXPECT_EQ(shell->findChild<WorkerSideNavigation *>() != nullptr, wide);
        EXPECT_EQ(shell->findChild<QFrame *>(QStringLiteral("navigationSeparator")) != nullptr, wide);
        QWidget *chatButton = shell->findChild<QWidget *>(QStringLiteral("chatQuickButton"));
        EXPECT_EQ(chatButton != nullptr, !wide);
        // The two arrangements keep the title under different object names, so the name to look
        // for depends on the width.
        auto *title = shell->findChild<ClampedText *>(wide ? QStringLiteral("shellTitleName")
                                                            : QStringLiteral("shellTitle"));
        ASSERT_NE(title, nullptr);
        // The job title is made Liniero and shown in capitals; only the wide title has room for
        // the product's name before it.
        EXPECT_EQ(title->text(), wide ? QStringLiteral("VEKARO · LINIERO") : QStringLiteral("LINIERO"));
        if (!wide) {
            shell->selectKey(QStringLiteral("chat"));
            EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("chatQuickButton")), nullptr);
        }
    }
}

// The worker's side of the restart rule: warehouse pages keep their state across a change, while
// programme, chat and profile are built anew.
TEST_F(ShellTest, WorkerPagesWithIdentityKeysStartAfreshAfterAChange)
{
    const QString role = makeRole(QStringLiteral("Almacenista"), QStringLiteral("LEVEL_1A"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9011"), role));
    auto shell = showShell<WorkerShell>(worker, QSize(1280, 720));
    struct Case
    {
        const char *key;
        bool restarts;
    };
    for (const Case &c : {Case{"orders", false}, Case{"materials", false}, Case{"program", true},
                          Case{"chat", true}, Case{"profile", true}}) {
        shell->selectKey(QString::fromLatin1(c.key));
        flush();
        QPointer<QWidget> before = shell->currentPage();
        shell->changed();
        flush();
        EXPECT_EQ(before.isNull() || before != shell->currentPage(), c.restarts) << c.key;
    }
    // Two catalog destinations show their own kind.
    shell->selectKey(QStringLiteral("tools"));
    // Both destinations use the same page class, so the cast alone would not notice a page carried
    // over from one to the other; the type held by the page does.
    auto *tools = qobject_cast<WarehouseCatalogManagerPage *>(shell->currentPage());
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->type(), QStringLiteral("TOOL"));
    shell->selectKey(QStringLiteral("vehicles"));
    auto *vehicles = qobject_cast<WarehouseCatalogManagerPage *>(shell->currentPage());
    ASSERT_NE(vehicles, nullptr);
    EXPECT_EQ(vehicles->type(), QStringLiteral("VEHICLE"));
}

// The cases fit a needed height of (88 × tiles + 32) × scale, with the scale held between 1 and 3,
// and the larger of that and the available height wins. Four tiles need 384; a scale of 4 counts
// as 3 and gives 1152, while 0.5 counts as 1 and stays at 384. Two tiles at scale 2 need 208 × 2 =
// 416. An available height of 0 or -1 simply loses.
TEST(WorkerSideNavigationHeight, LargerOfAvailableAndNeededWithClampedScale)
{
    struct Case
    {
        int count;
        int available;
        double scale;
        int height;
    };
    for (const Case &c : {Case{13, 0, 1.0, 1176}, Case{13, 600, 1.0, 1176}, Case{4, 900, 1.0, 900},
                          Case{4, -1, 1.0, 384}, Case{4, 0, 4.0, 1152}, Case{4, 0, 0.5, 384},
                          Case{2, 0, 2.0, 416}}) {
        EXPECT_EQ(WorkerSideNavigation::railHeight(c.count, c.available, c.scale), c.height)
            << c.count << " " << c.available << " " << c.scale;
    }
}

TEST_F(ShellTest, WorkerRailScrollsInsideAShortWindow)
{
    const QString role = makeRole(QStringLiteral("Coordinador HSE"), QStringLiteral("LEVEL_1B"));
    const AppUser worker = userById(makeWorker(QStringLiteral("9012"), role));
    auto shell = showShell<WorkerShell>(worker, QSize(1000, 600));
    auto *rail = shell->findChild<WorkerSideNavigation *>();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->count(), 13);
    // A lower bound and not an exact value, since a larger text scale makes the content higher
    // than the 1176 pixels that thirteen tiles need at scale 1. The rail itself stays below that,
    // so the rest must be scrolled to.
    EXPECT_GE(rail->contentHeight(), 1176);
    EXPECT_LT(rail->height(), 1176);
}

TEST_F(ShellTest, SuperAdministratorShellArrangementsAtTheThresholds)
{
    AppUser superAdmin;
    superAdmin.id = QStringLiteral("local-super-admin");
    superAdmin.role = QStringLiteral("SUPER_ADMIN");
    struct Case
    {
        int width;
        bool rail;
        bool fullTitle;
        bool serverButton;
        bool compactSync;
    };
    // Two limits act independently, each tested one pixel below and at the value. From 920 on, a
    // rail replaces the bottom bar and the sync button gets its full form. From 600 on, the full
    // title and the server settings button appear.
    for (const Case &c : {Case{919, false, true, true, true}, Case{920, true, true, true, false},
                          Case{599, false, false, false, true}, Case{600, false, true, true, true}}) {
        SCOPED_TRACE(c.width);
        auto shell = std::make_unique<SuperAdminShell>();
        shell->resize(c.width, 700);
        shell->show();
        flush();
        EXPECT_EQ(shell->findChild<NavigationRail *>() != nullptr, c.rail);
        EXPECT_EQ(shell->findChild<BottomNavigationBar *>() != nullptr, !c.rail);
        EXPECT_EQ(shell->findChild<ClampedText *>(QStringLiteral("shellSubtitle")) != nullptr, c.fullTitle);
        if (!c.fullTitle) {
            EXPECT_EQ(shell->findChild<QLabel *>(QStringLiteral("shellTitle"))->text(),
                      QStringLiteral("VEKARO"));
        }
        EXPECT_EQ(shell->findChild<QToolButton *>(QStringLiteral("serverSettingsButton")) != nullptr,
                  c.serverButton);
        QWidget *sync = shell->findChild<QWidget *>(QStringLiteral("syncStatusButton"));
        ASSERT_NE(sync, nullptr);
        // Both forms of the sync button share one object name, so this property is what tells them
        // apart.
        EXPECT_EQ(sync->property("compact").toBool(), c.compactSync);
        // The server settings stay reachable from the account menu.
        EXPECT_NE(shell->findChild<QAction *>(QStringLiteral("menuSyncSettings")), nullptr);
    }
}

// Shows that a data change reaches the audit page as a number: its token starts at 0 with the
// shell and goes to 1 after one dataChanged.
TEST_F(ShellTest, SuperAdministratorAuditShowsTheNewRevision)
{
    auto shell = std::make_unique<SuperAdminShell>();
    shell->resize(1280, 720);
    shell->show();
    flush();
    shell->select(1);
    auto *audit = qobject_cast<AuditPage *>(shell->currentPage());
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(audit->refreshToken(), 0);
    // A null branch, since this shell's audit is not tied to a single one.
    EXPECT_TRUE(audit->branchId().isNull());
    shell->dataChanged();
    // The page is asked for again and not taken from `audit`, so the check holds whether the shell
    // keeps the page or makes another.
    EXPECT_EQ(qobject_cast<AuditPage *>(shell->currentPage())->refreshToken(), 1);
    shell->select(0);
    EXPECT_NE(qobject_cast<CompaniesPage *>(shell->currentPage()), nullptr);
}

// Signs in with the device remembered and signs out again, for one user of each shell tried. The
// sign-out has to end the session and also forget the device.
TEST_F(ShellTest, EveryShellSignsOutToANewSignInPage)
{
    const QString role = makeRole(QStringLiteral("Liniero"), QStringLiteral("LEVEL_2A"));
    makeWorker(QStringLiteral("9009"), role);
    struct Case
    {
        QString username;
        QString password;
        const char *shell;
    };
    for (const Case &c : {Case{QStringLiteral("Qorvanel58"), kTestSuperAdminPassword, "SuperAdminShell"},
                          Case{QStringLiteral("9009"), QStringLiteral("9009"), "WorkerShell"}}) {
        SCOPED_TRACE(c.shell);
        // The earlier app goes before the next one starts, so top and depth speak of the new
        // window only.
        m_app.reset();
        flush();
        startApp();
        auto *remember = child<QCheckBox>(QStringLiteral("rememberDeviceCheck"));
        if (!remember->isChecked())
            remember->click(); // a sign-out clears the box for the next sign-in
        signIn(c.username, c.password);
        ASSERT_EQ(QString::fromLatin1(top()->metaObject()->className()), QString::fromLatin1(c.shell));
        // Confirms that the device was remembered, without which the checks after the sign-out
        // would prove nothing.
        EXPECT_EQ(stored(QStringLiteral("velq_remember_device")), QStringLiteral("1"));
        top()->findChild<QAction *>(QStringLiteral("menuLogout"))->trigger();
        ASSERT_TRUE(waitUntil([this] { return loginPage() != nullptr; }));
        EXPECT_EQ(depth(), 1);
        EXPECT_FALSE(store().currentUser().has_value());
        // The flag stays stored as 0, whereas the remembered user's id is removed altogether.
        EXPECT_EQ(stored(QStringLiteral("velq_remember_device")), QStringLiteral("0"));
        EXPECT_FALSE(stored(QStringLiteral("velq_remembered_user_id")).has_value());
    }
}

TEST_F(ShellTest, ServerSettingsOpenOnTopOfTheShellAndCloseBackToIt)
{
    startApp();
    signIn(QStringLiteral("Qorvanel58"), kTestSuperAdminPassword);
    QWidget *shell = top();
    shell->findChild<QAction *>(QStringLiteral("menuSyncSettings"))->trigger();
    // The settings lie on top of the shell and do not replace it, so the stack grows from one page
    // to two.
    EXPECT_EQ(depth(), 2);
    auto *settings = qobject_cast<PlaceholderPage *>(top());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->title(), QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"));
    flush();
    QTest::mouseClick(settings->findChild<QPushButton *>(QStringLiteral("placeholderBackButton")),
                      Qt::LeftButton);
    flush();
    // The same shell object, not a new one of its class, so its state outlived the visit to the
    // settings.
    EXPECT_EQ(top(), shell);
}

// Follows one successful and one failed exchange started from the sync button. Success raises the
// shell's revision, which the audit page takes over; failure must leave it alone.
TEST_F(ShellTest, ASuccessfulSyncFromTheButtonReloadsTheAuditAndKeepsTheButton)
{
    auto shell = std::make_unique<SuperAdminShell>();
    shell->resize(1280, 720);
    shell->show();
    flush();
    shell->select(1);
    QWidget *button = shell->findChild<QWidget *>(QStringLiteral("syncStatusButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // The result arrives after the click has returned, so the revision is waited for and not read
    // at once.
    ASSERT_TRUE(waitUntil([&shell] { return shell->revision() == 1; }));
    EXPECT_EQ(m_sync->syncNowCalls, 1);
    EXPECT_EQ(qobject_cast<AuditPage *>(shell->currentPage())->refreshToken(), 1);
    // The same control stays to tell the result; a narrower window gets the compact one.
    EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("syncStatusButton")), button);
    // At 900 pixels the width is under the 920 limit, so the shell changes its arrangement and the
    // earlier `button` pointer must no longer be used.
    shell->resize(900, 720);
    flush();
    QWidget *compact = shell->findChild<QWidget *>(QStringLiteral("syncStatusButton"));
    ASSERT_NE(compact, nullptr);
    EXPECT_TRUE(compact->property("compact").toBool());

    m_sync->syncNowResult = false; // a failed exchange changes nothing
    QTest::mouseClick(compact, Qt::LeftButton);
    // Waiting for the second call alone is not enough, as it shows only that the exchange was
    // started. The flush after it gives a wrongly raised revision the chance to appear before the
    // check.
    waitUntil([this] { return m_sync->syncNowCalls == 2; });
    flush();
    EXPECT_EQ(shell->revision(), 1);
}
