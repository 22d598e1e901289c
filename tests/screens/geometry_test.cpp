// Every destination of every shell, on a store filled with long realistic
// texts, laid out at four window sizes and walked widget by widget.

#include "geometry_check.h"
#include "screen_fixture.h"

#include "data/chat_store.h"
#include "data/crew_store.h"
#include "data/work_order_store.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/crews/crew_editor_page.h"
#include "screens/login/user_routing.h"
#include "screens/organization/company_management_page.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/worker/worker_work_order_page.h"
#include "screens/shell/admin_shell.h"
#include "screens/shell/super_admin_shell.h"
#include "screens/shell/worker_shell.h"
#include "support/realistic_store.h"
#include "widgets/theme.h"

#include <QDate>
#include <QFile>

namespace {

const QList<QSize> kSizes = {QSize(1280, 720), QSize(1920, 1080), QSize(1080, 1920), QSize(520, 900)};

// The users whose shells are walked: the super administrator, the section
// administrator, and one person of each access level.
const QStringList kShellUsers = {QStringLiteral("SUPER_ADMIN"), QStringLiteral("SECTION_ADMIN"),
                                 QStringLiteral("LEVEL_1"),     QStringLiteral("LEVEL_1A"),
                                 QStringLiteral("LEVEL_1AA"),   QStringLiteral("LEVEL_1B"),
                                 QStringLiteral("LEVEL_1BB"),   QStringLiteral("LEVEL_2A"),
                                 QStringLiteral("LEVEL_2AA")};

QTemporaryDir *seededFolder = nullptr;
RealisticStore seeded;

class GeometryTest : public ScreenTest
{
protected:
    static void SetUpTestSuite()
    {
        useTestInstallationConfig();
        seededFolder = new QTemporaryDir;
        seeded = RealisticStore::seedTemplate(seededFolder->path());
    }

    static void TearDownTestSuite()
    {
        delete seededFolder;
        seededFolder = nullptr;
    }

    void SetUp() override
    {
        ScreenTest::SetUp();
        RealisticStore::openCopy(seededFolder->path(), dataDir());
        store().nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        // The application's look, as the other page tests that judge it apply it.
        static bool themed = false;
        if (!themed) {
            theme::apply(*qApp);
            themed = true;
        }
    }

    void TearDown() override
    {
        delete m_stack;
        flush();
        ScreenTest::TearDown();
    }

    AppUser shellUser(const QString &who)
    {
        if (who == QLatin1String("SUPER_ADMIN")) {
            asSuperAdmin();
            return *store().currentUser();
        }
        const QString id = who == QLatin1String("SECTION_ADMIN") ? seeded.sectionAdminId
                                                                   : seeded.userOfLevel(who);
        AppUser user = userById(id);
        store().setCurrentUser(user);
        return user;
    }

    // The shell's destination labels and a way to select one by index.
    static QStringList labelsOf(QWidget *shell)
    {
        if (auto *admin = qobject_cast<AdminShell *>(shell))
            return admin->destinationLabels();
        if (auto *worker = qobject_cast<WorkerShell *>(shell))
            return worker->destinationLabels();
        if (auto *super = qobject_cast<SuperAdminShell *>(shell))
            return super->destinationLabels();
        return {};
    }

    static void select(QWidget *shell, int index)
    {
        QMetaObject::invokeMethod(shell, "select", Q_ARG(int, index));
    }

    static void settle()
    {
        testSupport::processEventsUntil([] { return false; }, 30);
    }

    // Walks the destinations of the user's shell whose labels are in `only`
    // (every one when empty) at every size; the faults found.
    QStringList walkShell(const QString &who, const QStringList &only = {})
    {
        const AppUser user = shellUser(who);
        m_stack = new NavigationStack;
        m_stack->resize(kSizes.first());
        QWidget *shell = shellForUser(user);
        m_stack->push(shell);
        m_stack->show();
        settle();
        QStringList found;
        for (const QSize size : kSizes) {
            m_stack->resize(size);
            settle();
            const QStringList labels = labelsOf(shell);
            for (int i = 0; i < labels.size(); ++i) {
                if (!only.isEmpty() && !only.contains(labels.at(i)))
                    continue;
                select(shell, i);
                settle();
                found += geometryCheck::faultsOverTabs(m_stack, who + QLatin1Char('/') + labels.at(i), size);
            }
            select(shell, 0);
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }

    // Lays the page out on a stack at every size; the faults found.
    QStringList walkPage(const QString &name, const std::function<QWidget *()> &create)
    {
        m_stack = new NavigationStack;
        m_stack->resize(kSizes.first());
        m_stack->push(create());
        m_stack->show();
        settle();
        QStringList found;
        for (const QSize size : kSizes) {
            m_stack->resize(size);
            settle();
            found += geometryCheck::faultsOverTabs(m_stack, name, size);
        }
        delete m_stack;
        m_stack = nullptr;
        flush();
        return found;
    }

    // The pages a tap opens over the shells, each with the user it is opened for.
    struct Reached
    {
        QString name;
        QString who;
        std::function<QWidget *(const AppUser &)> create;
    };

    QList<Reached> reachedPages()
    {
        const QString order = seeded.workOrderIds.value(0);
        return {
            {QStringLiteral("chatConversation"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &user) {
                 const ChatThreadSummary thread =
                     LocalDatabase::instance().chat().getChatThreadsForUser(user.id).value(0);
                 return new ChatConversationPage(user, thread.id, thread.title);
             }},
            {QStringLiteral("workerWorkOrder"), QStringLiteral("LEVEL_2A"),
             [order](const AppUser &user) { return new WorkerWorkOrderPage(user, order); }},
            {QStringLiteral("adminWorkOrderDetail"), QStringLiteral("SECTION_ADMIN"),
             [order](const AppUser &user) {
                 return new AdminWorkOrderDetailPage(
                     user, *LocalDatabase::instance().workOrders().getWorkOrderById(order));
             }},
            {QStringLiteral("companyManagement"), QStringLiteral("SUPER_ADMIN"),
             [](const AppUser &) { return new CompanyManagementPage(seeded.companyId); }},
            {QStringLiteral("crewEditor"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) {
                 CrewStore crews = LocalDatabase::instance().crews();
                 return new CrewEditorPage(seeded.branchId, crews.getCrewTypes(seeded.branchId),
                                           crews.getCrewById(seeded.crewIds.value(0)));
             }},
        };
    }

    void expectWhole(const QString &who, const QStringList &destinations)
    {
        const QStringList found = walkShell(who, destinations);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }

    NavigationStack *m_stack = nullptr;
};

QStringList utf8(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

TEST_F(GeometryTest, TheSeededStoreHoldsLongTextsAndFullLists)
{
    for (const QString &who : kShellUsers)
        EXPECT_FALSE(shellUser(who).id.isEmpty()) << who.toStdString();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const auto count = [this](const QString &query, const QVariantList &args = {}) {
        return sql().scalar(query, args).toInt();
    };
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(DISTINCT e.work_order_id || e.crew_name) FROM "
                                   "daily_program_entries e JOIN daily_programs p ON p.id = e.program_id "
                                   "WHERE p.program_date = ? AND p.status = 'PUBLISHED'"),
                    {today}),
              9);
    for (const char *table : {"users", "work_orders", "warehouse_requests", "warehouse_catalog_items",
                              "hse_records", "audit_logs", "chat_messages", "work_order_evidence"})
        EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))), 30) << table;
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM users WHERE length(full_name) BETWEEN 80 AND 100")), 5);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM work_orders WHERE length(title) BETWEEN 80 AND 100")), 9);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE length(body) = 600")), 10);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM crews WHERE vehicle_item_id IS NOT NULL")), 9);
    EXPECT_GE(count(QStringLiteral("SELECT COUNT(*) FROM announcements WHERE length(body) = 600")), 7);
    EXPECT_EQ(seeded.longMessage.size(), 600);
}

// Each shell's destinations (every one when the list is empty) read whole at
// every size.
TEST_F(GeometryTest, SuperAdministratorPages)
{
    expectWhole(QStringLiteral("SUPER_ADMIN"), {});
}

TEST_F(GeometryTest, SectionAdministratorPages)
{
    expectWhole(QStringLiteral("SECTION_ADMIN"),
                utf8({"INICIO", "CUADRILLA/PERSONAL", "MANTENIMIENTO", "COMUNICADOS", "CHAT", "HSE",
                      "ALMACÉN", "PERSONAL", "CARGOS", "TRAZABILIDAD", "CONFIGURACIÓN"}));
}

TEST_F(GeometryTest, CoordinatorPages)
{
    expectWhole(QStringLiteral("LEVEL_1"),
                utf8({"CUADRILLA/PERSONAL", "MANTENIMIENTO", "COMUNICADOS", "CHAT", "HSE", "ALMACÉN",
                      "PERSONAL", "CARGOS", "TRAZABILIDAD", "MI INFORMACIÓN", "CONFIGURACIÓN"}));
}

TEST_F(GeometryTest, LogisticsCoordinatorPages)
{
    expectWhole(QStringLiteral("LEVEL_1A"),
                utf8({"INICIO", "MATERIALES", "EQUIPOS", "HERRAMIENTAS", "VEHÍCULOS", "INVENTARIO",
                      "PROGRAMACIÓN", "CHAT", "MI INFORMACIÓN"}));
}

TEST_F(GeometryTest, StorekeeperPages)
{
    expectWhole(QStringLiteral("LEVEL_1AA"),
                utf8({"INICIO", "MATERIALES", "EQUIPOS", "HERRAMIENTAS", "VEHÍCULOS", "INVENTARIO",
                      "PROGRAMACIÓN", "CHAT", "MI INFORMACIÓN"}));
}

TEST_F(GeometryTest, HseCoordinatorPages)
{
    expectWhole(QStringLiteral("LEVEL_1B"),
                utf8({"INICIO", "HSE DE OT", "SOLICITUDES", "FORMATOS", "CHARLAS", "CAPACITACIONES",
                      "CONDICIÓN DE EQUIPOS", "DEVOLUCIONES", "COMUNICADOS", "PROGRAMACIÓN", "CHAT",
                      "MI INFORMACIÓN"}));
}

TEST_F(GeometryTest, HseTechnicianPages)
{
    expectWhole(QStringLiteral("LEVEL_1BB"),
                utf8({"INICIO / MIS OT", "EVIDENCIAS HSE", "PROGRAMACIÓN", "CHAT", "MI INFORMACIÓN"}));
}

TEST_F(GeometryTest, CrewLeaderPages)
{
    expectWhole(QStringLiteral("LEVEL_2A"), {});
}

TEST_F(GeometryTest, FieldWorkerPages)
{
    expectWhole(QStringLiteral("LEVEL_2AA"), {});
}

TEST_F(GeometryTest, PagesATapOpensReadWholeAtEverySize)
{
    const QStringList covered = {QStringLiteral("chatConversation"), QStringLiteral("companyManagement"),
                                 QStringLiteral("crewEditor")};
    for (const Reached &page : reachedPages()) {
        if (!covered.contains(page.name))
            continue;
        const AppUser user = shellUser(page.who);
        const QStringList found = walkPage(page.name, [&] { return page.create(user); });
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

// Every destination of every shell, faults written to the file named by
// VEKARO_GEOMETRY_FINDINGS (run with --gtest_also_run_disabled_tests).
TEST_F(GeometryTest, DISABLED_SurveyEveryDestination)
{
    QStringList found;
    for (const QString &who : kShellUsers)
        found += walkShell(who);
    for (const Reached &page : reachedPages()) {
        const AppUser user = shellUser(page.who);
        found += walkPage(page.name, [&] { return page.create(user); });
    }
    const QString path = qEnvironmentVariable("VEKARO_GEOMETRY_FINDINGS");
    if (!path.isEmpty()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(found.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    std::printf("%lld faults\n", static_cast<long long>(found.size()));
}

} // namespace
