// The pages a tap opens over the shells, laid out at the four window sizes
// on the realistic store and walked widget by widget.

#include "geometry_fixture.h"

#include "data/announcement_store.h"
#include "data/chat_store.h"
#include "data/crew_store.h"
#include "data/job_structure_store.h"
#include "data/work_order_store.h"
#include "data/worker_store.h"
#include "models/work_order_evidence.h"
#include "screens/announcements/announcement_form_page.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/crews/crew_editor_page.h"
#include "screens/login/change_password_page.h"
#include "screens/login/login_page.h"
#include "screens/organization/company_management_page.h"
#include "screens/organization/role_editor_page.h"
#include "screens/sync/sync_settings_page.h"
#include "screens/worker/worker_home_page.h"
#include "screens/worker/worker_programming_page.h"
#include "screens/worker/worker_work_order_page.h"
#include "screens/workforce/worker_form_page.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/workorders/daily_report_page.h"
#include "screens/workorders/evidence_editor_page.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "screens/workorders/work_order_form_page.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "services/sync/local_sync_server.h"
#include "services/sync/persistent_server_service.h"
#include "support/fake_sync_client.h"

namespace {

class GeometryReachedTest : public GeometryFixture
{
protected:
    // The pages a tap opens over the shells, each with the user it is opened for.
    struct Reached
    {
        QString name;
        QString who;
        std::function<QWidget *(const AppUser &)> create;
    };

    void TearDown() override
    {
        GeometryFixture::TearDown();
        if (m_server && m_server->isListening())
            m_server->stop();
        m_serverService.reset();
        m_server.reset();
    }

    QList<Reached> reachedPages()
    {
        const QString order = seeded.workOrderIds.value(0);
        const auto workOrder = [](const QString &id) {
            return *LocalDatabase::instance().workOrders().getWorkOrderById(id);
        };
        const auto evidence = [](const QString &orderId) {
            return WorkOrderEvidence::fromRow(LocalDatabase::instance().db().queryOne(
                QStringLiteral("SELECT * FROM work_order_evidence WHERE work_order_id = ? "
                               "ORDER BY length(notes) DESC LIMIT 1"),
                {orderId}));
        };
        // The worker with the longest name, as the form shows him.
        const auto longestNamed = [] {
            WorkerDetails longest;
            for (const WorkerDetails &worker :
                 LocalDatabase::instance().workers().getWorkers(seeded.branchId, false)) {
                if (worker.fullName.size() > longest.fullName.size())
                    longest = worker;
            }
            return longest;
        };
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
             [order, workOrder](const AppUser &user) {
                 return new AdminWorkOrderDetailPage(user, workOrder(order));
             }},
            {QStringLiteral("companyManagement"), QStringLiteral("SUPER_ADMIN"),
             [](const AppUser &) { return new CompanyManagementPage(seeded.companyId); }},
            {QStringLiteral("crewEditor"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) {
                 CrewStore crews = LocalDatabase::instance().crews();
                 return new CrewEditorPage(seeded.branchId, crews.getCrewTypes(seeded.branchId),
                                           crews.getCrewById(seeded.crewIds.value(0)));
             }},
            {QStringLiteral("newWorkerForm"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) { return new WorkerFormPage(seeded.branchId, std::nullopt); }},
            {QStringLiteral("workerForm"), QStringLiteral("SECTION_ADMIN"),
             [longestNamed](const AppUser &) {
                 return new WorkerFormPage(seeded.branchId, longestNamed());
             }},
            {QStringLiteral("roleEditor"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &) {
                 return new RoleEditorPage(seeded.branchId, LocalDatabase::instance()
                                                                .jobStructure()
                                                                .getJobRoles(seeded.branchId)
                                                                .value(0));
             }},
            {QStringLiteral("newWorkOrderForm"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &user) { return new WorkOrderFormPage(user, std::nullopt); }},
            {QStringLiteral("workOrderForm"), QStringLiteral("SECTION_ADMIN"),
             [order, workOrder](const AppUser &user) {
                 return new WorkOrderFormPage(user, workOrder(order));
             }},
            {QStringLiteral("workOrderPdf"), QStringLiteral("SECTION_ADMIN"),
             [order, workOrder](const AppUser &) {
                 return WorkOrderPdfViewerPage::forOrder(workOrder(order));
             }},
            {QStringLiteral("dailyReport"), QStringLiteral("LEVEL_2A"),
             [order, workOrder](const AppUser &user) {
                 return new DailyReportPage(workOrder(order), user);
             }},
            {QStringLiteral("evidenceViewer"), QStringLiteral("LEVEL_2A"),
             [order, workOrder, evidence](const AppUser &) {
                 return new EvidenceViewerPage(workOrder(order), evidence(order).id, true);
             }},
            {QStringLiteral("evidenceEditor"), QStringLiteral("LEVEL_2A"),
             [order, workOrder, evidence](const AppUser &) {
                 return new EvidenceEditorPage(workOrder(order), QStringLiteral("BEFORE"),
                                               evidence(order));
             }},
            {QStringLiteral("programmingManagement"), QStringLiteral("LEVEL_1A"),
             [](const AppUser &user) { return new ProgrammingManagementPage(user); }},
            {QStringLiteral("announcementHistory"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &user) {
                 return new AnnouncementHistoryPage(
                     user,
                     LocalDatabase::instance().announcements().getAnnouncementsForUser(user, true));
             }},
            {QStringLiteral("announcementForm"), QStringLiteral("SECTION_ADMIN"),
             [](const AppUser &user) { return new AnnouncementFormPage(user); }},
            {QStringLiteral("changePassword"), QStringLiteral("LEVEL_2AA"),
             [](const AppUser &user) { return new ChangePasswordPage(user); }},
            {QStringLiteral("login"), QStringLiteral("SUPER_ADMIN"),
             [](const AppUser &) { return new LoginPage; }},
            {QStringLiteral("syncSettings"), QStringLiteral("SUPER_ADMIN"),
             [this](const AppUser &) {
                 m_server = std::make_unique<LocalSyncServer>();
                 m_serverService = std::make_unique<PersistentServerService>(store(), *m_server);
                 m_serverService->setListenAddress(QHostAddress::LocalHost, 0);
                 return new SyncSettingsPage(store(), *m_serverService, m_syncClient);
             }},
        };
    }

    // The sync settings page's server and client, never started here.
    FakeSyncClient m_syncClient;
    std::unique_ptr<LocalSyncServer> m_server;
    std::unique_ptr<PersistentServerService> m_serverService;
};

TEST_F(GeometryReachedTest, PagesATapOpensReadWholeAtEverySize)
{
    for (const Reached &page : reachedPages()) {
        const AppUser user = shellUser(page.who);
        const QStringList found = walkPage(page.name, [&] { return page.create(user); });
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
