#include "screen_fixture.h"

#include "app.h"

// Start-up: the store is open before the root view exists, the master's sync
// server is started before the sign-in page shows, and the automatic sync
// starts only once the event loop runs after the view was built.
class StartupTest : public ScreenTest
{
};

TEST_F(StartupTest, StartsTheServerBeforeTheViewAndTheAutomaticSyncAfterIt)
{
    for (const bool serverFails : {false, true}) {
        SCOPED_TRACE(serverFails);
        m_sync->serverStarts = 0;
        m_sync->autoSyncStarts = 0;
        m_sync->failServerStart = serverFails;

        std::unique_ptr<QWidget> root(vekaroAppMain({}, nullptr));
        ASSERT_NE(root, nullptr); // a failed server start still shows the sign-in page
        EXPECT_EQ(m_sync->serverStarts, 1);
        EXPECT_EQ(m_sync->autoSyncStarts, 0);
        auto *app = qobject_cast<VekaroApp *>(root.get());
        ASSERT_NE(app, nullptr);
        EXPECT_NE(qobject_cast<LoginPage *>(app->navigation()->top()), nullptr);
        EXPECT_EQ(app->navigation()->depth(), 1);

        root->show();
        flush();
        EXPECT_EQ(m_sync->autoSyncStarts, 1);
        root.reset();
        flush();
    }
}

TEST(NavigationStackTest, PushPopAndReplaceKeepTheRightPages)
{
    NavigationStack stack;
    auto *first = new QWidget;
    stack.push(first);
    EXPECT_TRUE(isMounted(first));
    int closed = 0;
    auto *second = new QWidget;
    stack.push(second, [&closed] { ++closed; });
    EXPECT_EQ(stack.top(), second);
    EXPECT_EQ(stack.depth(), 2);
    stack.pop();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(stack.top(), first);
    EXPECT_FALSE(stack.contains(second));
    stack.pop(); // never below the last page
    EXPECT_EQ(stack.top(), first);

    auto *third = new QWidget;
    stack.push(third, [&closed] { ++closed; });
    auto *home = new QWidget;
    stack.replaceAll(home);
    EXPECT_EQ(closed, 2); // the page pushed on top was closed too
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.top(), home);
    EXPECT_FALSE(isMounted(first));
    EXPECT_FALSE(isMounted(third));
    EXPECT_TRUE(isMounted(home));
}
