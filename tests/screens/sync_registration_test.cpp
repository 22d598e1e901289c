/*
 * Checks that a single registration call gives the shells the sync page, the status button and the
 * entry-point service, and that a sync side registered earlier is kept. These registrations are
 * process-wide, so the fixture installs a link to the scripted client before each test and clears
 * everything afterwards. The tests build the widgets through the shells' factories, or call the
 * entry points and read which calls reached the client.
 */
#include "sync_page_fixture.h"

#include "data/node_settings_store.h"
#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
#include "screens/sync/sync_registration.h"
#include "screens/sync/sync_settings_page.h"
#include "screens/sync/sync_status_button.h"
#include "sync/sync_entry_points_service.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

class SyncRegistrationTest : public SyncPageTest
{
protected:
    void SetUp() override
    {
        SyncPageTest::SetUp();
        // registerLink takes ownership, while the fixture keeps owning fake. A forwarding object
        // is therefore handed over instead of the client itself.
        syncClient::registerLink(std::make_unique<ForwardingLink>(fake.get()));
    }
    void TearDown() override
    {
        // Everything is cleared while fake still exists, because the registered link holds a plain
        // pointer to it.
        shellCommon::registerSyncSettingsPage({});
        shellCommon::registerSyncStatusButton({});
        syncEntry::registerEntryPoints(nullptr);
        syncClient::registerLink(nullptr);
        SyncPageTest::TearDown();
    }

    // Lets the process-wide link answer through the test's scripted client.
    class ForwardingLink : public SyncClientLink
    {
    public:
        explicit ForwardingLink(FakeSyncClient *fake)
            : m_fake(fake)
        {}
        QCoro::Task<SyncResult> syncNow(std::chrono::milliseconds timeout,
                                        bool recordFailure) override
        {
            return m_fake->syncNow(timeout, recordFailure);
        }
        QCoro::Task<SyncResult> syncChatNow() override { return m_fake->syncChatNow(); }
        QCoro::Task<SyncResult> testConnection(const QString &host, const QString &code,
                                               std::chrono::milliseconds timeout) override
        {
            return m_fake->testConnection(host, code, timeout);
        }
        QCoro::Task<SyncResult> initialDownload(const QString &host, const QString &code) override
        {
            return m_fake->initialDownload(host, code);
        }
        QCoro::Task<SyncResult> purgeOperationalData(const QString &password,
                                                     const QString &companyId) override
        {
            return m_fake->purgeOperationalData(password, companyId);
        }
        bool isPurging() const override { return m_fake->isPurging(); }

    private:
        // Not owned; it must outlive this link.
        FakeSyncClient *m_fake;
    };
};

TEST_F(SyncRegistrationTest, TheShellsAndTheSignInPageGetThePageTheButtonAndTheServices)
{
    registerSyncScreensAndServices();
    // The page has no parent, so the unique_ptr deletes it.
    std::unique_ptr<QWidget> page(shellCommon::createSyncSettingsPage());
    EXPECT_NE(qobject_cast<SyncSettingsPage *>(page.get()), nullptr);
    std::unique_ptr<QWidget> button(shellCommon::createSyncStatusButton({}, true, nullptr));
    EXPECT_NE(qobject_cast<SyncStatusButton *>(button.get()), nullptr);
    EXPECT_NE(dynamic_cast<SyncEntryPointsService *>(&syncEntry::instance()), nullptr);
}

TEST_F(SyncRegistrationTest, ThePagePushedByTheSignInPageGoesBackWithItsBackButton)
{
    registerSyncScreensAndServices();
    NavigationStack stack;
    auto *home = new QWidget;
    stack.push(home);
    stack.show();
    // The page is opened from home and lands above it, so the depth goes from 1 to 2; the back
    // button must bring it to 1 with the same home on top.
    shellCommon::openSyncSettings(home);
    ASSERT_EQ(stack.depth(), 2);
    QWidget *page = stack.top();
    ASSERT_NE(qobject_cast<SyncSettingsPage *>(page), nullptr);
    QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("backButton")), Qt::LeftButton);
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.top(), home);
}

TEST_F(SyncRegistrationTest, ASyncSideRegisteredBeforeIsKept)
{
    // Overrides nothing: only its type matters, to tell it from SyncEntryPointsService.
    class Scripted : public SyncEntryPoints
    {
    };
    syncEntry::registerEntryPoints(std::make_unique<Scripted>());
    registerSyncScreensAndServices();
    // Casting the address gives null for another type, where casting the reference would throw.
    EXPECT_EQ(dynamic_cast<SyncEntryPointsService *>(&syncEntry::instance()), nullptr);
    std::unique_ptr<QWidget> button(shellCommon::createSyncStatusButton({}, true, nullptr));
    EXPECT_EQ(qobject_cast<SyncStatusButton *>(button.get()), nullptr);
}

TEST_F(SyncRegistrationTest, EntryPointsReachTheClientWithTheConfiguredLink)
{
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    linkClient(QStringLiteral("https://127.0.0.1:9443/pilot-sync"), QStringLiteral("864201"));
    SyncEntryPointsService entry;

    // The plain number 6000 must arrive as milliseconds and false as recordFailure.
    EXPECT_TRUE(QCoro::waitFor(entry.syncNow(6000, false)));
    const FakeSyncClient::Call sync = fake->callsOf(QStringLiteral("syncNow")).first();
    EXPECT_EQ(sync.timeout, std::chrono::milliseconds(6000));
    EXPECT_FALSE(sync.recordFailure);

    // The scripted result has ok false, and the entry point reports just that as a bool.
    fake->outcomes[QStringLiteral("testConnection")] = {false, QStringLiteral("NO")};
    EXPECT_FALSE(QCoro::waitFor(entry.testConnection(3000)));
    const FakeSyncClient::Call test = fake->callsOf(QStringLiteral("testConnection")).first();
    // The caller passed only a timeout; the address and the code come from the settings written by
    // linkClient.
    EXPECT_EQ(test.host, QStringLiteral("https://127.0.0.1:9443/pilot-sync"));
    EXPECT_EQ(test.pairingCode, QStringLiteral("864201"));
    EXPECT_EQ(test.timeout, std::chrono::milliseconds(3000));
}

} // namespace
