/*
 * Checks when the automatic sync service starts its full and chat exchanges, when it holds back,
 * and what it leaves in the history. Each test links the node in a test store, scripts a
 * FakeSyncClient with outcomes, a hold or a hook, and builds the service through make(). Exchanges
 * are then triggered by timers, by direct calls or by application state signals, and the fake's
 * recorded calls are counted. Unless hold is set, the tests expect an exchange to be over when the
 * triggering call returns; timer-driven ones need the event loop to run.
 */
#include "support/fake_sync_client.h"
#include "support/test_store.h"

#include "data/node_settings_store.h"
#include "sync/client/auto_sync_service.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The keys under which the fake records the two kinds of exchange and looks up their outcomes; a
// different spelling would count nothing.
const QString kFull = QStringLiteral("syncNow");
const QString kChat = QStringLiteral("syncChatNow");

class AutoSyncServiceTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        fake = std::make_unique<FakeSyncClient>();
    }
    // The service goes first because it works with a raw pointer to the fake. Then the hold is
    // lifted and held exchanges are let go, all before the base fixture takes its own things down.
    void TearDown() override
    {
        service.reset();
        fake->hold = false;
        fake->release();
        StoreTest::TearDown();
    }

    // A client node linked to a master and ready for offline work.
    void linkClient()
    {
        NodeSettingsStore node = store().nodeSettings();
        node.configureClientServer(QStringLiteral("https://127.0.0.1:9443/pilot-sync"),
                                   QStringLiteral("123456"));
        node.markSyncCompleted();
    }

    // The fixture keeps the service, and a second call replaces it. It is returned unstarted, so
    // without start() a test sees only the exchanges it asks for itself.
    AutoSyncService &make(AutoSyncService::Timing timing = quietTiming())
    {
        service = std::make_unique<AutoSyncService>(store(), fake.get(), timing);
        return *service;
    }

    // Timers that never fire during a test, so only explicit calls count.
    static AutoSyncService::Timing quietTiming()
    {
        // fullTimeout is not set here and keeps its default.
        AutoSyncService::Timing timing;
        timing.fullInterval = 1h;
        timing.chatInterval = 1h;
        timing.firstDelay = 1h;
        return timing;
    }

    std::unique_ptr<FakeSyncClient> fake;
    std::unique_ptr<AutoSyncService> service;
};

TEST_F(AutoSyncServiceTest, DeliveredTimingIsFifteenSecondsOneSecondAndFourSecondsFirst)
{
    // Default-constructed on purpose: these are the values a service gets when nothing is
    // overridden, so a changed default must be changed here too.
    const AutoSyncService::Timing timing;
    EXPECT_EQ(timing.fullInterval, 15s);
    EXPECT_EQ(timing.chatInterval, 1s);
    EXPECT_EQ(timing.firstDelay, 4s);
    EXPECT_EQ(timing.fullTimeout, 5s);
}

TEST_F(AutoSyncServiceTest, TimersRunFirstExchangeAfterTheDelayThenEveryIntervalAndChatOften)
{
    linkClient();
    AutoSyncService::Timing timing;
    // The delay and the interval lie far apart so that the clock can tell them apart. The first
    // full exchange is due near 30 ms and must be seen before 1100 ms; the second cannot come
    // before 1200 ms less 5 %, which is 1140 ms. By then the 40 ms chat timer could have fired
    // about 28 times, so asking for 5 leaves room for a slow machine.
    timing.firstDelay = 30ms;
    timing.fullInterval = 1200ms;
    timing.chatInterval = 40ms;
    timing.fullTimeout = 250ms;
    AutoSyncService &auto_ = make(timing);
    QElapsedTimer clock;
    clock.start();
    auto_.start();
    // The event loop has not run since start(), so a call counted here would have been made by
    // start() itself.
    EXPECT_EQ(fake->count(kFull), 0) << "the first exchange waits for its delay";

    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->count(kFull) == 1; }, 1000))
        << fake->count(kFull);
    EXPECT_LT(clock.elapsed(), 1100) << "the first exchange comes before the first interval";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake->count(kFull) >= 2; }, 5000));
    // A coarse timer (QTimer's default) may fire up to 5 % of its interval early.
    EXPECT_GE(clock.elapsed(), 1140) << "the second full exchange waits for the interval";
    EXPECT_GE(fake->count(kChat), 5) << "the chat lane runs on its own short interval";

    // The timeout has to be the one from the timing given to the service, not the default of 5 s.
    for (const FakeSyncClient::Call &call : fake->callsOf(kFull)) {
        EXPECT_EQ(call.timeout, 250ms);
        EXPECT_FALSE(call.recordFailure) << "automatic failures are not recorded";
    }
}

TEST_F(AutoSyncServiceTest, StartingTwiceMakesOneSetOfTimers)
{
    linkClient();
    AutoSyncService::Timing timing = quietTiming();
    timing.firstDelay = 20ms;
    AutoSyncService &auto_ = make(timing);
    auto_.start();
    auto_.start();
    EXPECT_TRUE(auto_.isStarted());
    // Long past the 20 ms delay, while the other timers wait an hour: a second set of timers would
    // show up as a count of 2.
    QTest::qWait(300);
    EXPECT_EQ(fake->count(kFull), 1);

    // One lifecycle observer: coming back to the foreground starts one of each.
    auto_.applicationStateChanged(Qt::ApplicationInactive);
    // Sent through the application's own signal, so it reaches every connected observer. The full
    // count goes from 1 to 2 and the chat count from 0 to 1; a second observer would make them 3
    // and 2.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(fake->count(kFull), 2);
    EXPECT_EQ(fake->count(kChat), 1);
}

TEST_F(AutoSyncServiceTest, ReturningToTheForegroundStartsBothExchangesAtOnce)
{
    linkClient();
    AutoSyncService &auto_ = make();
    // Built but not started: the signal must find no connection yet. The quiet timing rules out
    // timers as the source of calls throughout this test.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(fake->calls.size(), 0) << "nothing observes the lifecycle before start";

    auto_.start();
    for (Qt::ApplicationState other :
         {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended})
        emit qGuiApp->applicationStateChanged(other);
    EXPECT_EQ(fake->calls.size(), 0) << "only the return to the foreground counts";

    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(fake->count(kFull), 1);
    EXPECT_EQ(fake->count(kChat), 1);
}

TEST_F(AutoSyncServiceTest, SyncSoonWhileAnExchangeRunsStartsNothingMore)
{
    linkClient();
    AutoSyncService &auto_ = make();
    // Held exchanges stay open until release(), which keeps the busy flag up while the further
    // requests arrive.
    fake->hold = true;
    auto_.syncSoon();
    EXPECT_TRUE(auto_.isBusy());
    auto_.syncSoon();
    auto_.syncSoon();
    EXPECT_EQ(fake->count(kFull), 1);

    // The chat lane has its own flag: it runs while the full exchange waits.
    auto_.syncChatSoon();
    auto_.syncChatSoon();
    EXPECT_EQ(fake->count(kChat), 1);
    EXPECT_TRUE(auto_.isChatBusy());

    // The flags are awaited through the event loop and not read at once, as the held exchanges end
    // only after this.
    fake->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auto_.isBusy() && !auto_.isChatBusy(); }, 5000));
    fake->hold = false;
    auto_.syncSoon();
    auto_.syncChatSoon();
    // One call before the release and one after it. The requests refused in between are dropped
    // and not queued, or the count would be higher.
    EXPECT_EQ(fake->count(kFull), 2);
    EXPECT_EQ(fake->count(kChat), 2);
}

TEST_F(AutoSyncServiceTest, FailedExchangesClearTheBusyFlagsAndWriteOneHistoryRow)
{
    linkClient();
    fake->outcomes[kFull] = {false, QStringLiteral("SIN CONEXIÓN")};
    fake->outcomes[kChat] = {false, QStringLiteral("SIN CONEXIÓN")};
    AutoSyncService &auto_ = make();
    auto_.syncSoon();
    auto_.syncChatSoon();
    EXPECT_FALSE(auto_.isBusy());
    EXPECT_FALSE(auto_.isChatBusy());
    auto_.syncSoon();
    // Proves that the second failure did reach the client, so the single history row below comes
    // from leaving out the repeat and not from a skipped exchange.
    EXPECT_EQ(fake->count(kFull), 2);
    // Two failures of one kind, one row; the chat lane's failure writes none.
    const QList<Row> history = store().nodeSettings().getSyncHistory();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().text(QStringLiteral("status")), QStringLiteral("ERROR"));
    EXPECT_EQ(history.first().text(QStringLiteral("message")), QStringLiteral("SIN CONEXIÓN"));
}

// An automatic exchange that fails leaves a history row per kind of failure
// (its text) until an exchange goes through; then the same failure is written
// again. Outcomes that say nothing of the master write nothing.
TEST_F(AutoSyncServiceTest, FailuresLeaveOneHistoryRowPerKindUntilAnExchangeGoesThrough)
{
    linkClient();
    const QString host = QStringLiteral("https://127.0.0.1:9443/pilot-sync");
    SyncResult away{false, QStringLiteral("La tablet servidor no está disponible.")};
    away.unreachable = true;
    SyncResult untrusted{false, QStringLiteral("Error de conexión: canal seguro.")};
    untrusted.unreachable = true;
    untrusted.certificate = SyncCertificateProblem::Untrusted;
    // A certificate problem is recorded with this prefix, although the result is also marked
    // unreachable like the plain connection failure. The other failures are recorded with their
    // message alone.
    const QString untrustedText = QStringLiteral("CERTIFICADO NO CONFIABLE · ") + untrusted.message;
    const SyncResult refused{false, QStringLiteral("El código de enlace no coincide.")};
    const SyncResult skipped = SyncResult::skippedWith(QStringLiteral("YA SE ESTÁ SINCRONIZANDO."));
    const SyncResult went{true, QStringLiteral("SINCRONIZACIÓN COMPLETADA.")};

    struct Step
    {
        const char *what;
        SyncResult outcome;
        QStringList history; // ERROR rows' texts, newest first, after the step
    };
    // The steps build on each other, so their order matters. The fourth shows that all kinds since
    // the last success are remembered, not just the latest: the first kind returns after a
    // certificate problem and adds no row. The skipped step adds nothing either. The success
    // clears the memory without removing rows, so the last step writes the first kind again and
    // its text appears twice.
    const QList<Step> steps{
        {"first failure", away, {away.message}},
        {"same again", away, {away.message}},
        {"a certificate problem, said with its words", untrusted, {untrustedText, away.message}},
        {"the first kind again", away, {untrustedText, away.message}},
        {"a refusal", refused, {refused.message, untrustedText, away.message}},
        {"nothing asked of the master", skipped, {refused.message, untrustedText, away.message}},
        {"an exchange that went through", went, {refused.message, untrustedText, away.message}},
        {"the first kind after it",
         away,
         {away.message, refused.message, untrustedText, away.message}},
    };
    // The hook captures locals by reference, so no exchange may finish after the test body ends.
    fake->onFinished = [&](const QString &) {
        // The client writes the row of an exchange that went through.
        if (fake->outcomes.value(kFull).ok)
            store().nodeSettings().addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                                  QStringLiteral("OK"), host, QStringLiteral("OK"));
    };
    AutoSyncService &auto_ = make();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        fake->outcomes[kFull] = step.outcome;
        auto_.syncSoon();
        ASSERT_FALSE(auto_.isBusy());
        QStringList errors;
        for (const Row &row : store().nodeSettings().getSyncHistory()) {
            // The OK row written by the hook is in the same history and is passed over, as the
            // steps list failures only.
            if (row.text(QStringLiteral("status")) != QLatin1String("ERROR"))
                continue;
            errors.append(row.text(QStringLiteral("message")));
            EXPECT_EQ(row.text(QStringLiteral("peer")), host);
            EXPECT_EQ(row.text(QStringLiteral("direction")), QStringLiteral("BIDIRECTIONAL"));
        }
        EXPECT_EQ(errors, step.history);
    }
}

TEST_F(AutoSyncServiceTest, BusyFlagsAreClearedWhenTheClientRaises)
{
    linkClient();
    // The exception leaves the client's side in both lanes. A flag left up would block its lane
    // for good, since a busy lane ignores further requests.
    fake->onFinished = [](const QString &) { throw std::runtime_error("roto"); };
    AutoSyncService &auto_ = make();
    auto_.syncSoon();
    auto_.syncChatSoon();
    EXPECT_FALSE(auto_.isBusy());
    EXPECT_FALSE(auto_.isChatBusy());
}

// One node setup with the exchanges it allows. An expected 0 means none at all, while any other
// number is a minimum, because timers may add more.
struct GuardCase
{
    const char *name;
    const char *nodeMode;
    const char *offlineReady;
    const char *host;
    const char *code;
    int fullExpected;
    int chatExpected;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in messages
// instead of the struct's raw bytes.
void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

class AutoSyncGuardTest : public AutoSyncServiceTest,
                          public ::testing::WithParamInterface<GuardCase>
{
};

TEST_P(AutoSyncGuardTest, OnlyALinkedOfflineReadyClientExchanges)
{
    const GuardCase &c = GetParam();
    // The settings are written one by one, not through linkClient(), so that each case can spoil a
    // single condition and keep the others good.
    store().writeSetting(QStringLiteral("node_mode"), QString::fromUtf8(c.nodeMode));
    store().writeSetting(QStringLiteral("offline_ready"), QString::fromUtf8(c.offlineReady));
    store().writeSetting(QStringLiteral("server_host"), QString::fromUtf8(c.host));
    store().writeSetting(QStringLiteral("client_pairing_code"), QString::fromUtf8(c.code));

    AutoSyncService::Timing timing;
    // Short enough for all timers to fire within the 200 ms wait. A linked node reaches 3 full
    // exchanges from the direct call, the return to the foreground and the first delay, with the
    // 60 ms interval on top; the chat gets two from the direct call and the foreground and the
    // rest from its 20 ms timer.
    timing.firstDelay = 10ms;
    timing.fullInterval = 60ms;
    timing.chatInterval = 20ms;
    AutoSyncService &auto_ = make(timing);
    auto_.start();
    auto_.syncSoon();
    auto_.syncChatSoon();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(200);

    if (c.fullExpected == 0)
        EXPECT_EQ(fake->count(kFull), 0);
    else
        EXPECT_GE(fake->count(kFull), c.fullExpected);
    if (c.chatExpected == 0)
        EXPECT_EQ(fake->count(kChat), 0);
    else
        EXPECT_GE(fake->count(kChat), c.chatExpected);
}

// The case without a link code sets the lanes apart: the full exchange needs the code, the chat
// runs without it. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Nodes, AutoSyncGuardTest,
    ::testing::Values(GuardCase{"master", "SERVER", "1", "https://127.0.0.1:9443", "123456", 0, 0},
                      GuardCase{"linkedButNotDownloaded", "CLIENT", "0", "https://127.0.0.1:9443",
                                "123456", 0, 0},
                      GuardCase{"unlinkedNoAddress", "CLIENT", "1", "", "123456", 0, 0},
                      GuardCase{"noLinkCode", "CLIENT", "1", "https://127.0.0.1:9443", "", 0, 3},
                      GuardCase{"linked", "CLIENT", "1", "https://127.0.0.1:9443", "123456", 3, 3}),
    [](const ::testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

TEST_F(AutoSyncServiceTest, NothingHappensWithoutAnOpenStore)
{
    linkClient();
    AutoSyncService &auto_ = make();
    // The service already exists when the store goes away, so the check for an open store has to
    // happen at each request and not just at construction.
    LocalDatabase::resetForTesting();
    auto_.syncSoon();
    auto_.syncChatSoon();
    EXPECT_TRUE(fake->calls.isEmpty());
    // Opened again on the same folder so that the fixture's teardown finds a store as after any
    // other test.
    LocalDatabase::openForTesting(dataDir());
}

} // namespace
