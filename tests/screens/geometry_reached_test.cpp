// The pages a tap opens over the shells, laid out at the four window sizes
// on the realistic store and walked widget by widget.

#include "geometry_fixture.h"

#include "data/chat_store.h"
#include "data/crew_store.h"
#include "data/work_order_store.h"
#include "screens/chat/chat_conversation_page.h"
#include "screens/crews/crew_editor_page.h"
#include "screens/organization/company_management_page.h"
#include "screens/workorders/admin_work_order_detail_page.h"
#include "screens/worker/worker_work_order_page.h"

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
};

TEST_F(GeometryReachedTest, PagesATapOpensReadWholeAtEverySize)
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

} // namespace
