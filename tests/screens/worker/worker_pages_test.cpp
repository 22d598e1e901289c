/*
 * Checks three of the worker's pages: the temporary function, the daily programme and the personal
 * record. Rows are inserted with SQL through the fixture's helpers, or handed over as a map for
 * the temporary function, and the page built from them is read back as label texts, table cells,
 * object names and properties. The programme is read in the background, so its tests wait with
 * programmeShown() before looking at cards. The profile tests reuse the same fixture and add
 * helpers for record rows and snack bar messages.
 */
#include "screens/screen_fixture.h"

#include "screens/navigation_stack.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/worker/font_icons.h"
#include "screens/worker/worker_profile_page.h"
#include "screens/worker/worker_programming_page.h"
#include "screens/worker/worker_temporary_function_page.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "widgets/page_header.h"
#include "widgets/people_table.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QPlainTextEdit>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Supplies an organisation and one role, plus helpers that insert orders, programmes and programme
// entries. People are left to the tests, since names and roles matter to most of them.
class WorkerPagesTest : public ScreenTest
{
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        makeOrganisation();
        m_roleId = makeRole(QStringLiteral("Liniero"), QString());
    }

    // The id is "wo-" plus the code, so a code can be used once per test. Empty arguments are
    // stored as NULL, which is how a test asks for an order without official number, location,
    // leader or PDF. The order is IN_PROGRESS from the start.
    QString addWorkOrder(const QString &code, const QString &official, const QString &title,
                         const QString &leader = QString(), const QString &pdf = QString(),
                         const QString &location = QString())
    {
        const QString id = QStringLiteral("wo-") + code;
        const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, location, status, "
                                     "leader_user_id, pdf_path, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, ?, 'CORRECTIVO', ?, ?, "
                                     "'IN_PROGRESS', ?, ?, ?, 'x', ?, 'x')"),
                      {id, m_branchId, code, official.isEmpty() ? QVariant() : QVariant(official),
                       title, location.isEmpty() ? QVariant() : QVariant(location),
                       leader.isEmpty() ? QVariant() : QVariant(leader),
                       pdf.isEmpty() ? QVariant() : QVariant(pdf), stamp, stamp});
        return id;
    }

    // The id is made from the day, so a test can add one programme per day. The status is up to
    // the caller because unpublished programmes must stay out of the worker's view.
    QString addProgram(const QString &day, const QString &status)
    {
        const QString id = QStringLiteral("program-") + day;
        const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
        sql().execute(QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, status, "
                                     "created_by, created_by_name, created_at, updated_at) VALUES "
                                     "(?, ?, ?, ?, 'x', 'X', ?, ?)"),
                      {id, m_branchId, day, status, stamp, stamp});
        return id;
    }

    // The counter makes the entry ids unique within a test; a new fixture object starts it at 0
    // again. The entry gets neither hours nor a vehicle, and a test that needs a vehicle updates
    // the row afterwards.
    void addEntry(const QString &program, const QString &order, const QString &user,
                  const QString &crewType, const QString &crewName)
    {
        sql().execute(QStringLiteral("INSERT INTO daily_program_entries (id, program_id, work_order_id, "
                                     "user_id, crew_type, crew_name, created_at) VALUES "
                                     "(?, ?, ?, ?, ?, ?, '2026-01-01T00:00:00.000000Z')"),
                      {QStringLiteral("e-%1").arg(++m_entries), program, order, user, crewType,
                       crewName});
    }

    // The labels' texts and the cells of the people tables.
    static QStringList texts(const QWidget *root)
    {
        // Labels come first and table cells after them, so the list does not follow the order on
        // screen. It suits checks for the presence or number of a text, not for its position.
        QStringList list;
        for (const QLabel *label : root->findChildren<QLabel *>())
            list << label->text();
        for (const PeopleTable *table : root->findChildren<PeopleTable *>())
            list << table->texts();
        return list;
    }

    // The programme read on the store's worker and every card made.
    static bool programmeShown(WorkerProgrammingPage *page)
    {
        // Both conditions are needed: once the reading is over, cards may still be waiting to be
        // made, and a test that looked then would count too few.
        return waitUntil([page] { return !page->isReading() && page->pendingItems() == 0; });
    }

    // A frame without the property reads as false, so the other frames of the page drop out. The
    // order is that of the child widgets, which the tests take as the order of the crews.
    static QList<QFrame *> cards(const QWidget *root)
    {
        QList<QFrame *> list;
        for (QFrame *frame : root->findChildren<QFrame *>())
            if (frame->property("programCard").toBool())
                list << frame;
        return list;
    }

    QString m_roleId;
    int m_entries = 0;
};

// --- Temporary function ------------------------------------------------------

TEST_F(WorkerPagesTest, TemporaryFunctionLinesByType)
{
    // The activity line appears only when the name adds something: it is left out when the name
    // repeats the type, as in the first row, and when it is empty, as in the last. A type without
    // a heading of its own gets ACTIVIDAD.
    const struct
    {
        const char *type;
        const char *name;
        const char *heading;
        bool activityLine;
    } cases[] = {
        {"INSPECTOR", "INSPECTOR", "INSPECCIÓN", false},
        {"INSPECTOR", "INSPECCIÓN NORTE", "INSPECCIÓN", true},
        {"APOYO_CLIENTE", "APOYO SUR", "APOYO", true},
        {"LIMPIEZA_DE_VIA", "", "ACTIVIDAD", false},
    };
    for (const auto &c : cases) {
        // The order number is two blanks, which counts as no number, so the OT line shows the
        // title PODA instead.
        const QVariantMap function{{QStringLiteral("activity_type"), QString::fromUtf8(c.type)},
                                   {QStringLiteral("activity_name"), QString::fromUtf8(c.name)},
                                   {QStringLiteral("work_order_number"), QStringLiteral("  ")},
                                   {QStringLiteral("work_order_title"), QStringLiteral("PODA")},
                                   {QStringLiteral("work_order_id"), QStringLiteral("wo-1")},
                                   {QStringLiteral("work_order_pdf_path"), QStringLiteral("a.pdf")},
                                   {QStringLiteral("program_date"), QStringLiteral("2026-03-02")}};
        WorkerTemporaryFunctionPage page(function);
        const QStringList shown = texts(&page);
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.heading))) << c.type;
        // The colon and space in the prefix keep the heading ACTIVIDAD, present in the last case,
        // from being taken for the activity line.
        const bool hasActivity = std::any_of(shown.cbegin(), shown.cend(), [](const QString &t) {
            return t.startsWith(QStringLiteral("ACTIVIDAD: "));
        });
        EXPECT_EQ(hasActivity, c.activityLine) << c.type << " " << c.name;
        EXPECT_TRUE(shown.contains(QStringLiteral("PROGRAMACIÓN: 2026-03-02")));
        EXPECT_TRUE(shown.contains(QStringLiteral("OT: PODA")));
        EXPECT_NE(page.findChild<QPushButton *>(QStringLiteral("functionPdfButton")), nullptr);
    }
    // The temporary unique_ptr lives until the end of the full expression, so the page exists
    // while texts() reads it. With no name, the function is shown as its type, the underscores
    // turned into blanks.
    EXPECT_TRUE(texts(&*std::make_unique<WorkerTemporaryFunctionPage>(QVariantMap{
                          {QStringLiteral("activity_type"), QStringLiteral("LIMPIEZA_DE_VIA")}}))
                    .contains(QStringLiteral("FUNCIÓN: LIMPIEZA DE VIA")));
}

TEST_F(WorkerPagesTest, TemporaryFunctionWithoutDayOrPdfLeavesThemOut)
{
    // The programme date and the PDF path are absent from the map, not empty. The page must leave
    // out their line and button rather than show a label with nothing after it.
    WorkerTemporaryFunctionPage page({{QStringLiteral("activity_type"), QStringLiteral("INSPECTOR")},
                                      {QStringLiteral("work_order_number"), QStringLiteral("OT-9")},
                                      {QStringLiteral("work_order_id"), QStringLiteral("wo-9")}});
    const QStringList shown = texts(&page);
    for (const QString &text : shown)
        EXPECT_FALSE(text.startsWith(QStringLiteral("PROGRAMACIÓN:"))) << text.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("OT: OT-9")));
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("functionPdfButton")), nullptr);
}

TEST_F(WorkerPagesTest, RouteWalkerSeesOnlyTheGroupsRoutes)
{
    // The first order has an official number and a location. The second has neither, so its route
    // has to be named by the internal code.
    const QString withNumber = addWorkOrder(QStringLiteral("I-1"), QStringLiteral("4500"),
                                            QStringLiteral("RED NORTE"), QString(),
                                            QStringLiteral("files/ot.pdf"), QStringLiteral("KM 3"));
    const QString withCode = addWorkOrder(QStringLiteral("I-2"), QString(), QStringLiteral("RED SUR"),
                                          QString(), QStringLiteral("files/sur.pdf"));
    const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
    // The group itself belongs to the first order, while one of its routes belongs to the second.
    // Both are expected, which shows that routes are found through the group's assignments and not
    // through its order.
    sql().execute(QStringLiteral("INSERT INTO personnel_activity_groups (id, branch_id, activity_type, "
                                 "name, work_order_id, status, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('g1', ?, 'RECORREDOR', 'RUTA', ?, 'ACTIVE', ?, "
                                 "'x', ?, 'x')"),
                  {m_branchId, withNumber, stamp, stamp});
    int n = 0;
    for (const auto &[order, pipeline, frequency] :
         {std::tuple{withNumber, "GASODUCTO A", "WEEKLY"}, std::tuple{withCode, "GASODUCTO B", "HOURLY"}}) {
        const QString route = QStringLiteral("r%1").arg(++n);
        // The date is taken from the counter, 2026-01-01 for r1 and 2026-01-02 for r2, so the two
        // routes do not tie on creation time.
        const QString at = QStringLiteral("2026-01-0%1T00:00:00.000000Z").arg(n);
        sql().execute(QStringLiteral("INSERT INTO inspection_routes (id, branch_id, work_order_id, "
                                     "gas_pipeline, frequency, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, ?, ?, ?, 'x', ?, 'x')"),
                      {route, m_branchId, order, QString::fromLatin1(pipeline),
                       QString::fromLatin1(frequency), at, at});
        sql().execute(QStringLiteral("INSERT INTO inspection_route_assignments (id, route_id, "
                                     "personnel_group_id, assigned_at, assigned_by, updated_at, "
                                     "updated_by) VALUES (?, ?, 'g1', ?, 'x', ?, 'x')"),
                      {QStringLiteral("a%1").arg(n), route, at, at});
    }

    NavigationStack stack;
    auto *page = new WorkerTemporaryFunctionPage(
        {{QStringLiteral("activity_type"), QStringLiteral("RECORREDOR")},
         {QStringLiteral("activity_name"), QStringLiteral("RUTA")},
         {QStringLiteral("work_order_number"), QStringLiteral("4500")},
         {QStringLiteral("work_order_id"), withNumber},
         {QStringLiteral("work_order_pdf_path"), QStringLiteral("files/ot.pdf")},
         {QStringLiteral("group_id"), QStringLiteral("g1")}});
    stack.push(page);
    const QStringList shown = texts(page);
    EXPECT_TRUE(shown.contains(QStringLiteral("RECORRIDO")));
    EXPECT_TRUE(shown.contains(QStringLiteral("FUNCIÓN: RECORREDOR")));
    // The map carries an activity name and an order number, yet for a route walker neither line
    // may appear, because the orders are shown per route.
    for (const QString &text : shown) {
        EXPECT_FALSE(text.startsWith(QStringLiteral("ACTIVIDAD:"))) << text.toStdString();
        EXPECT_FALSE(text.startsWith(QStringLiteral("OT:"))) << text.toStdString();
    }
    // The page-wide PDF button is missing although a path was given; the routes have PDF buttons
    // of their own.
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("functionPdfButton")), nullptr);
    EXPECT_TRUE(shown.contains(QStringLiteral("OT 4500 · RED NORTE")));
    // WEEKLY is translated. HOURLY, checked below, has no translation and is shown as stored, so
    // an unexpected value remains readable.
    EXPECT_TRUE(shown.contains(QStringLiteral("FRECUENCIA: SEMANAL")));
    EXPECT_TRUE(shown.contains(QStringLiteral("UBICACIÓN: KM 3")));
    EXPECT_TRUE(shown.contains(QStringLiteral("I-2 · RED SUR")));
    EXPECT_TRUE(shown.contains(QStringLiteral("FRECUENCIA: HOURLY")));

    // Index 1 is the route of the second order, so the viewer's title must name I-2. This ties a
    // button to its own route rather than to the order in the page's map.
    const QList<QPushButton *> pdfs = page->findChildren<QPushButton *>(QStringLiteral("routePdfButton"));
    ASSERT_EQ(pdfs.size(), 2);
    QTest::mouseClick(pdfs.at(1), Qt::LeftButton);
    auto *viewer = qobject_cast<WorkOrderPdfViewerPage *>(stack.top());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), QStringLiteral("PDF · I-2"));
    // A path outside the file archive is not read: the viewer says so instead.
    EXPECT_TRUE(waitUntil([viewer] { return !viewer->isLoading(); }));
    EXPECT_FALSE(viewer->errorText().isEmpty());
}

TEST_F(WorkerPagesTest, RouteWalkerWithoutRoutes)
{
    // An empty group id and an id that matches no assignment end the same way, with a message in
    // place of an empty page.
    for (const char *group : {"", "nobody"}) {
        WorkerTemporaryFunctionPage page({{QStringLiteral("activity_type"), QStringLiteral("RECORREDOR")},
                                          {QStringLiteral("group_id"), QString::fromLatin1(group)}});
        EXPECT_TRUE(texts(&page).contains(QStringLiteral("NO HAY RECORRIDOS ASIGNADOS."))) << group;
    }
}

// --- Programme -----------------------------------------------------------------

TEST(WorkerProgrammingDays, TomorrowIsTheNextCalendarDay)
{
    // 2026-04-04 in Santiago de Chile lasts 25 hours and 2026-09-05 23 hours;
    // late on the short day "24 hours from now" is already the day after tomorrow.
    EXPECT_EQ(WorkerProgrammingPage::programDays(QDate(2026, 9, 5)),
              QStringList({QStringLiteral("2026-09-05"), QStringLiteral("2026-09-06")}));
    // The step to the next day carries over the end of both month and year.
    EXPECT_EQ(WorkerProgrammingPage::programDays(QDate(2026, 12, 31)),
              QStringList({QStringLiteral("2026-12-31"), QStringLiteral("2027-01-01")}));
}

TEST_F(WorkerPagesTest, ProgrammeCardsFramesAndPeople)
{
    // The names are chosen for sorting: Zoe leads the crew despite the late letter, and Ñeco and
    // Nico differ in whether Ñ counts as a letter of its own.
    const QString me = makeWorker(QStringLiteral("100"), m_roleId, false, QStringLiteral("Nora Díaz"));
    const QString zoe = makeWorker(QStringLiteral("101"), m_roleId, false, QStringLiteral("Zoe Ruiz"));
    const QString nube = makeWorker(QStringLiteral("102"), m_roleId, false, QStringLiteral("Ñeco Paz"));
    const QString nico = makeWorker(QStringLiteral("103"), m_roleId, false, QStringLiteral("Nico Gil"));
    const QString order = addWorkOrder(QStringLiteral("C-1"), QStringLiteral("700"),
                                       QStringLiteral("PODA"), zoe);
    // The day is passed to the page, so the outcome does not depend on the date of the run.
    const QDate today(2026, 3, 10);
    const QString program = addProgram(QStringLiteral("2026-03-10"), QStringLiteral("PUBLISHED"));
    // The entries go in as Ñeco, Zoe, Nico, which is not the expected order, so a page that merely
    // kept the order of insertion would fail below.
    addEntry(program, order, nube, QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"));
    addEntry(program, order, zoe, QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"));
    addEntry(program, order, nico, QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"));
    addEntry(program, order, me, QStringLiteral("SUPPORT"), QStringLiteral("APOYO 1"));
    // Tomorrow's programme exists but is not published.
    addProgram(QStringLiteral("2026-03-11"), QStringLiteral("DRAFT"));

    WorkerProgrammingPage page(userById(me), today);
    ASSERT_TRUE(programmeShown(&page));
    EXPECT_FALSE(page.canManage());
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("manageProgramButton")), nullptr);
    // One order gives two cards, because its people belong to two crews.
    const QList<QFrame *> shown = cards(&page);
    ASSERT_EQ(shown.size(), 2);
    // The primary crew: thin frame; the support crew holds the user.
    EXPECT_FALSE(shown.at(0)->property("ownCrew").toBool());
    EXPECT_TRUE(shown.at(1)->property("ownCrew").toBool());
    EXPECT_TRUE(texts(shown.at(1)).contains(QStringLiteral("MI CUADRILLA")));
    EXPECT_FALSE(texts(shown.at(0)).contains(QStringLiteral("MI CUADRILLA")));
    // The entries have no hours, so both ends of the range are shown as dashes in front of the
    // crew's name.
    EXPECT_TRUE(texts(shown.at(0)).contains(QStringLiteral("--:--–--:-- · CUADRILLA PRINCIPAL")));
    EXPECT_TRUE(texts(shown.at(1)).contains(QStringLiteral("--:--–--:-- · APOYO 1")));
    EXPECT_TRUE(texts(shown.at(0)).contains(QStringLiteral("SIN UBICACIÓN")));

    // Leader first even with a later letter; Ñ after N.
    QStringList names;
    QList<bool> marked;
    // Both lists are filled from the same rows, so position n in one describes position n in the
    // other; a marked row is the leader's.
    for (const PeopleTableRow &row : shown.at(0)->findChild<PeopleTable *>()->rows()) {
        names << row.name;
        marked << row.marked;
    }
    EXPECT_EQ(marked, QList<bool>({true, false, false}));
    // If Ñ were sorted as an accented N, ÑECO would come before NICO, since E precedes I. As a
    // separate letter after N, it comes last.
    EXPECT_EQ(names, QStringList({QStringLiteral("ZOE RUIZ"), QStringLiteral("NICO GIL"),
                                  QStringLiteral("ÑECO PAZ")}));
    EXPECT_TRUE(texts(shown.at(0)).contains(QStringLiteral("LINIERO · JEFE/LÍDER")));

    const QStringList all = texts(&page);
    // A count of 1 covers both days: today has a published programme and no message, while
    // tomorrow's draft is treated as if there were no programme.
    EXPECT_EQ(all.count(QStringLiteral("AÚN NO HAY PROGRAMACIÓN PUBLICADA PARA ESTE DÍA.")), 1);
    EXPECT_TRUE(all.contains(QStringLiteral("11/03/2026")));
}

TEST_F(WorkerPagesTest, ProgrammeManageButtonByPermission)
{
    // Either permission is enough by itself to show the button, and a role with neither does not
    // get it.
    const struct
    {
        QStringList permissions;
        bool manage;
    } cases[] = {
        {{QStringLiteral("MANTENIMIENTO.PROGRAMACION.EDIT")}, true},
        {{QStringLiteral("MANTENIMIENTO.PROGRAMACION.CREATE")}, true},
        {{}, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The three rounds share one database, so the counter keeps role names and worker numbers
        // apart.
        const QString role = makeRole(QStringLiteral("Programador %1").arg(++n), QString(), c.permissions);
        const QString user = makeWorker(QStringLiteral("20%1").arg(n), role);
        NavigationStack stack;
        auto *page = new WorkerProgrammingPage(userById(user), QDate(2026, 3, 10));
        stack.push(page);
        auto *button = page->findChild<QPushButton *>(QStringLiteral("manageProgramButton"));
        EXPECT_EQ(button != nullptr, c.manage) << n;
        // The third case has no button and ends here; in the other two, clicking must push the
        // management page with the programming page inside it.
        if (button) {
            QTest::mouseClick(button, Qt::LeftButton);
            auto *next = qobject_cast<ProgrammingManagementPage *>(stack.top());
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->findChild<QLabel *>(QStringLiteral("pageTitle"))->text(),
                      QStringLiteral("GESTIONAR PROGRAMACIÓN"));
            EXPECT_NE(next->findChild<AdminProgrammingPage *>(), nullptr);
        }
    }
}

// GESTIONAR, the vehicle line, HACER OBSERVACIÓN, the function's badge and its
// PDF button draw glyphs of the icon font; the own crew's frame is the
// theme's primary colour.
TEST_F(WorkerPagesTest, IconsAreGlyphsOfTheIconFontAndTheOwnCrewIsPrimary)
{
    // The role may edit the programme, because otherwise the GESTIONAR button and its icon would
    // not exist. The same person leads the order and is in its crew, which makes the card the
    // user's own.
    const QString role = makeRole(QStringLiteral("Programador"), QString(),
                                  {QStringLiteral("MANTENIMIENTO.PROGRAMACION.EDIT")});
    const QString me = makeWorker(QStringLiteral("110"), role, false, QStringLiteral("Nora Díaz"));
    const QString order = addWorkOrder(QStringLiteral("C-1"), QStringLiteral("700"),
                                       QStringLiteral("PODA"), me);
    const QString program = addProgram(QStringLiteral("2026-03-10"), QStringLiteral("PUBLISHED"));
    addEntry(program, order, me, QStringLiteral("PRIMARY"), QStringLiteral("CUADRILLA PRINCIPAL"));
    const QString stamp = QStringLiteral("2026-01-01T00:00:00.000000Z");
    sql().execute(QStringLiteral("INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                                 "status, created_at, created_by, updated_at, updated_by) VALUES "
                                 "('truck', ?, 'VEHICLE', 'CAMIONETA', 'ABC123', 'AVAILABLE', ?, "
                                 "'x', ?, 'x')"),
                  {m_branchId, stamp, stamp});
    // Without a WHERE this touches every entry, which is right here because the test has added
    // just one.
    sql().execute(QStringLiteral("UPDATE daily_program_entries SET vehicle_item_id = 'truck'"));
    // The theme is applied before the page is made, since the frame's colour is compared with the
    // theme's primary further down.
    theme::apply(*qApp);

    QWidget window;
    window.resize(900, 900);
    // The page sits in a visible window of fixed size, so that its card gets a real layout before
    // it is grabbed as an image.
    auto *page = new WorkerProgrammingPage(userById(me), QDate(2026, 3, 10), &window);
    auto *fill = new QVBoxLayout(&window);
    fill->addWidget(page);
    window.show();
    ASSERT_TRUE(programmeShown(page));
    QCoreApplication::processEvents();
    // Two icons: the GESTIONAR button's and the truck on the vehicle line.
    EXPECT_EQ(expectFontIconsOnly(page), 2);
    EXPECT_EQ(page->findChild<QPushButton *>(QStringLiteral("manageProgramButton"))->icon().name(),
              QStringLiteral("edit_calendar"));
    const QList<QFrame *> shown = cards(page);
    ASSERT_EQ(shown.size(), 1);
    ASSERT_TRUE(shown.first()->property("ownCrew").toBool());
    QStringList glyphs;
    for (const QLabel *label : shown.first()->findChildren<QLabel *>())
        if (!label->property("iconName").toString().isEmpty())
            glyphs << label->property("iconName").toString();
    EXPECT_EQ(glyphs, QStringList{"local_shipping"});
    const QImage frame = shown.first()->grab().toImage();
    // The two leftmost pixels are sampled, so the frame must be at least two pixels thick. Half
    // way down the edge, the sample stays clear of the corners.
    EXPECT_EQ(frame.pixelColor(0, frame.height() / 2).rgb(), theme::primary.rgb());
    EXPECT_EQ(frame.pixelColor(1, frame.height() / 2).rgb(), theme::primary.rgb());

    WorkerProfilePage profile(userById(me));
    EXPECT_EQ(expectFontIconsOnly(&profile), 1);
    EXPECT_EQ(profile.findChild<QPushButton *>(QStringLiteral("observeButton"))->icon().name(),
              QStringLiteral("rate_review"));

    // With no activity name or programme date, the page still has its badge and, thanks to the
    // order id and the path, its PDF button.
    WorkerTemporaryFunctionPage function({{QStringLiteral("activity_type"), QStringLiteral("INSPECTOR")},
                                          {QStringLiteral("work_order_id"), order},
                                          {QStringLiteral("work_order_pdf_path"), QStringLiteral("a.pdf")}});
    EXPECT_EQ(expectFontIconsOnly(&function), 2);
    EXPECT_EQ(function.findChild<QPushButton *>(QStringLiteral("functionPdfButton"))->icon().name(),
              QStringLiteral("visibility"));
}

TEST_F(WorkerPagesTest, HeaderStacksUnder560Pixels)
{
    auto *action = new QPushButton(QStringLiteral("GESTIONAR"));
    PageHeader header(QStringLiteral("PROGRAMACIÓN"), action);
    // These are the two sides of the limit: 559 stacks and 560 itself does not. Going from narrow
    // to wide on one header also shows that stacking is undone.
    header.resize(559, 80);
    header.show();
    // Lets the pending show, resize and layout events run before the state is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(header.isStacked());
    header.resize(560, 80);
    QCoreApplication::processEvents();
    EXPECT_FALSE(header.isStacked());
}

} // namespace

// --- Profile -----------------------------------------------------------------

namespace {

QString recordValue(const QWidget *page, const QString &label)
{
    for (const QLabel *value : page->findChildren<QLabel *>(QStringLiteral("recordValue")))
        if (value->property("recordLabel").toString() == label)
            return value->text();
    return QStringLiteral("<none>");
}

// Looks through the top-level windows, because the test holds no pointer to the bar. A bar that
// exists but is hidden does not count, so an empty string means that nothing is being shown.
QString snackText()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *bar = widget->findChild<SnackBar *>(); bar && bar->isVisible())
            return bar->message();
    return QString();
}

// Adds nothing to the fixture; it groups the profile tests under a name of their own with the same
// set-up and helpers.
class WorkerProfileTest : public WorkerPagesTest
{
};

TEST_F(WorkerProfileTest, RecordRowsWithDashesAndFallbacks)
{
    // Most fields stay empty on purpose, and recordRows is called without a page, so what is
    // tested is how the rows fill gaps.
    AppUser person;
    person.fullName = QStringLiteral("ANA PÉREZ");
    person.username = QStringLiteral("aperez");
    person.areaCode = QStringLiteral("MANT");
    const auto rows = WorkerProfilePage::recordRows(person);
    ASSERT_EQ(rows.size(), 17);
    // The lambda is called on the spot so that the map can be const. A label that occurred twice
    // would keep its last value.
    const QHash<QString, QString> byLabel = [&rows] {
        QHash<QString, QString> map;
        for (const auto &[label, value] : rows)
            map.insert(label, value);
        return map;
    }();
    EXPECT_EQ(byLabel.value(QStringLiteral("CÉDULA / USUARIO")), QStringLiteral("aperez"));
    // With neither a role name nor a manual title there is a text for the gap; once a manual title
    // is set, further down, it takes that place. The area likewise shows its code when it has no
    // name.
    EXPECT_EQ(byLabel.value(QStringLiteral("CARGO")), QStringLiteral("SIN CARGO"));
    EXPECT_EQ(byLabel.value(QStringLiteral("ÁREA")), QStringLiteral("MANT"));
    for (const char *label : {"TELÉFONO", "CORREO", "DIRECCIÓN"})
        EXPECT_EQ(byLabel.value(QString::fromUtf8(label)), QStringLiteral("—")) << label;
    // Name and phone have separate dashes, so one of them can be filled while the other is
    // missing, as "LUIS · —" shows below.
    EXPECT_EQ(byLabel.value(QStringLiteral("CONTACTO DE EMERGENCIA")), QStringLiteral("— · —"));
    person.manualJobTitle = QStringLiteral("AUXILIAR");
    person.emergencyName = QStringLiteral("LUIS");
    // Index 2 is the job title and 16, the last of the 17 rows, the emergency contact. These two
    // checks also fix the position of those rows.
    EXPECT_EQ(WorkerProfilePage::recordRows(person).at(2).second, QStringLiteral("AUXILIAR"));
    EXPECT_EQ(WorkerProfilePage::recordRows(person).at(16).second, QStringLiteral("LUIS · —"));
}

TEST_F(WorkerProfileTest, ShowsTheStoredRecordOrTheBuiltOneWhenInactive)
{
    const QString id = makeWorker(QStringLiteral("300"), m_roleId, false, QStringLiteral("Rosa Lima"));
    // The phone in this object and the one in the table are made to differ, 999 against 311, so
    // the number on the page tells which source it used.
    AppUser built = userById(id);
    built.phone = QStringLiteral("999");
    sql().execute(QStringLiteral("UPDATE users SET phone = '311' WHERE id = ?"), {id});
    {
        WorkerProfilePage page(built);
        EXPECT_EQ(recordValue(&page, QStringLiteral("TELÉFONO")), QStringLiteral("311"));
        EXPECT_EQ(recordValue(&page, QStringLiteral("CARGO")), QStringLiteral("LINIERO"));
    }
    // Once the user is inactive, the stored record is no longer used and the page shows the person
    // it was built with.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = ?"), {id});
    WorkerProfilePage page(built);
    EXPECT_EQ(recordValue(&page, QStringLiteral("TELÉFONO")), QStringLiteral("999"));
}

TEST_F(WorkerProfileTest, ObservationIsStoredUpperCaseOrRefused)
{
    const QString id = makeWorker(QStringLiteral("301"), m_roleId);
    store().setCurrentUser(userById(id));
    QWidget window;
    window.resize(900, 700);
    auto *page = new WorkerProfilePage(userById(id), &window);
    window.show();
    // Queries the table on each call, so the same lambda serves before and after sending.
    const auto count = [this, &id] {
        return sql()
            .queryOne(QStringLiteral("SELECT COUNT(*) AS n FROM worker_observations WHERE user_id = ?"),
                      {id})
            .integer(QStringLiteral("n"));
    };

    // Blank text never reaches the store; cancelling stores nothing.
    page->observe();
    ASSERT_NE(page->observationDialog(), nullptr);
    page->observationDialog()->textInput()->setPlainText(QStringLiteral("   "));
    // A refused text keeps the dialog open with its error, which is why the test closes it itself
    // with reject().
    page->observationDialog()->send();
    EXPECT_EQ(page->observationDialog()->errorText(), QStringLiteral("ESCRIBE LA OBSERVACIÓN."));
    page->observationDialog()->reject();
    flush();
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(snackText().isEmpty());

    page->observe();
    // Typed in lower case with blanks around it, the text must be stored trimmed and in upper
    // case.
    QTest::keyClicks(page->observationDialog()->textInput(), QStringLiteral("  telefono errado "));
    page->observationDialog()->send();
    flush();
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(sql()
                  .queryOne(QStringLiteral("SELECT message FROM worker_observations WHERE user_id = ?"),
                            {id})
                  .text(QStringLiteral("message")),
              QStringLiteral("TELEFONO ERRADO"));
    EXPECT_EQ(snackText(), QStringLiteral("OBSERVACIÓN ENVIADA."));

    // A person without an active branch: the store's refusal is shown.
    sql().execute(QStringLiteral("UPDATE users SET branch_id = NULL WHERE id = ?"), {id});
    // The same page is used again, although its user has since lost the branch, so the refusal
    // comes on sending and not on opening the dialog.
    page->observe();
    page->observationDialog()->textInput()->setPlainText(QStringLiteral("OTRA"));
    page->observationDialog()->send();
    flush();
    // The count is still 1, the observation sent before, so the refused one left no row behind.
    EXPECT_EQ(count(), 1);
    // The message reaches the snack bar in mixed case, unlike the page's own upper-case texts, so
    // it must not be converted on the way.
    EXPECT_EQ(snackText(), QStringLiteral("El trabajador no tiene una sucursal activa."));
}

} // namespace
