/*
 * Runs the master node's sync service against a test store and a real local HTTP server, checking
 * what each call changes in three places: the listening port, the node settings and the sync
 * history. Expected results are read back through the store and through real requests to /health.
 * The tests cover start, stop and restart, a port that is already taken, the status report, and
 * the conditional start that depends on saved settings. Service and server share one database, so
 * the base store must be set up before them and torn down after them.
 */
#include "support/test_store.h"

#include "data/node_settings_store.h"
#include "platform/background_sync_platform.h"
#include "sync/master/persistent_server_service.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <memory>
#include <stdexcept>

namespace {

// Holds one server and the service that drives it, rebuilt for each test. A test acts through the
// service and reads the server directly only for its port or listening state.
class PersistentServerServiceTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
        service = std::make_unique<PersistentServerService>(store(), *server);
        // Port 0 lets the system pick a free port, so tests don't collide with each other or with
        // a real server. The number actually chosen is known only after start, through
        // server->port().
        service->setListenAddress(QHostAddress::LocalHost, 0);
    }
    void TearDown() override
    {
        // A test may end with the server running or already stopped, so this stops it only when
        // needed. The service was built on *server and goes first; the base store goes last
        // because both were created on top of it.
        if (server->isListening())
            server->stop();
        service.reset();
        server.reset();
        StoreTest::TearDown();
    }

    // Status of GET /health on the service, 0 when nothing answers.
    int health(int port)
    {
        // A fresh manager per call means no connection is reused from an earlier one, so each
        // result reflects who is listening now. waitFor runs the event loop until the reply
        // finishes, and the transfer timeout of 3000 ms bounds a stalled request. With no HTTP
        // answer the status attribute is unset and toInt() gives 0.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port)));
        request.setTransferTimeout(3000);
        QNetworkReply *reply = manager.get(request);
        QCoro::waitFor(qCoro(reply).waitForFinished());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    QList<Row> history() { return store().nodeSettings().getSyncHistory(); }
    QList<Row> historyOf(const QString &status)
    {
        // Reads the history anew on each call, so a count taken after an action includes the rows
        // that action added.
        QList<Row> rows;
        for (const Row &row : history()) {
            if (row.text(QStringLiteral("status")) == status)
                rows.append(row);
        }
        return rows;
    }

    std::unique_ptr<LocalSyncServer> server;
    std::unique_ptr<PersistentServerService> service;
};

TEST_F(PersistentServerServiceTest, StartMakesTheNodeTheMasterServesAndLogsThenStopLogs)
{
    // Begins as a client with one queued change, so the later checks prove that start() itself
    // switched the mode and cleared the queue.
    store().writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    store().queue(QStringLiteral("COMPANY"), QStringLiteral("c1"), QStringLiteral("CREATE"));
    ASSERT_EQ(store().nodeSettings().pendingSyncCount(), 1);

    service->start();
    ASSERT_TRUE(service->isRunning());
    EXPECT_TRUE(store().nodeSettings().isServerNode());
    EXPECT_EQ(store().readSetting(QStringLiteral("offline_ready")), QStringLiteral("1"));
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0)
        << "the master's changes count as synced";
    // Kept in a variable because the same number is needed after the stop, to show that nothing
    // answers there any more.
    const int port = server->port();
    EXPECT_EQ(health(port), 200);

    const QList<Row> started = historyOf(QStringLiteral("STARTED"));
    // ASSERT rather than EXPECT: the test ends here if the row is missing, before started[0] would
    // index an empty list.
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].text(QStringLiteral("direction")), QStringLiteral("SERVER"));
    EXPECT_EQ(started[0].text(QStringLiteral("message")),
              QStringLiteral("SERVIDOR LOCAL INICIADO."));
    EXPECT_EQ(started[0].text(QStringLiteral("peer")), QStringLiteral("LAN:%1").arg(port));

    service->start(); // already listening: nothing more
    EXPECT_EQ(historyOf(QStringLiteral("STARTED")).size(), 1);

    service->stop();
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(health(port), 0) << "nothing listens after a stop";
    EXPECT_TRUE(store().nodeSettings().isServerNode()) << "stopping leaves the node mode";
    const QList<Row> stopped = historyOf(QStringLiteral("STOPPED"));
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0].text(QStringLiteral("message")),
              QStringLiteral("SERVIDOR LOCAL DETENIDO."));
    EXPECT_EQ(stopped[0].text(QStringLiteral("peer")), QStringLiteral("LAN"));

    service->start(); // it can start again after a stop
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(historyOf(QStringLiteral("STARTED")).size(), 2);
}

TEST_F(PersistentServerServiceTest, APortInUseReachesTheCallerAndLeavesTheServiceStopped)
{
    // Takes a free port and holds it until the test ends, so the service is pointed at a port that
    // is certain to be busy.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    service->setListenAddress(QHostAddress::LocalHost, occupant.serverPort());
    store().writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));

    try {
        service->start();
        FAIL() << "a port in use must be reported";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("EL PUERTO %1 YA ESTÁ EN USO: OTRO SERVIDOR MAESTRO YA ESTÁ "
                                 "ACTIVO EN ESTE EQUIPO.")
                      .arg(occupant.serverPort()));
    }
    EXPECT_FALSE(service->isRunning());
    // The switch from CLIENT to master outlives the failed start, while the history gets no
    // STARTED row.
    EXPECT_TRUE(store().nodeSettings().isServerNode()) << "the node stays the master";
    EXPECT_TRUE(historyOf(QStringLiteral("STARTED")).isEmpty());
}

TEST_F(PersistentServerServiceTest, ASecondMasterOnThePortOfARunningOneFailsAndTheFirstKeepsIt)
{
    service->start();
    ASSERT_TRUE(service->isRunning());
    const int port = server->port();

    // Has its own server but the same store and database as the first, so the history is common to
    // both: the single STARTED row expected below belongs to the first master. Declared before the
    // service that uses it, so it is destroyed after it.
    LocalSyncServer second(LocalDatabase::instance());
    PersistentServerService other(store(), second);
    other.setListenAddress(QHostAddress::LocalHost, quint16(port));
    try {
        other.start();
        FAIL() << "two masters must never share a port";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("EL PUERTO %1 YA ESTÁ EN USO: OTRO SERVIDOR MAESTRO YA ESTÁ "
                                 "ACTIVO EN ESTE EQUIPO.")
                      .arg(port));
    }
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(historyOf(QStringLiteral("STARTED")).size(), 1);
    // Every request still reaches the first one.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(health(port), 200);

    // Once the first has stopped, the port is free for a master again.
    service->stop();
    other.start();
    EXPECT_TRUE(other.isRunning());
    EXPECT_EQ(health(port), 200);
    // The fixture's TearDown knows only its own server, so this one is stopped by hand.
    second.stop();
}

TEST_F(PersistentServerServiceTest, StatusTellsRunningAndTheMachineAddresses)
{
    store().writeSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
    SyncServerStatus before = service->status();
    EXPECT_FALSE(before.running);
    EXPECT_EQ(before.addresses, LocalSyncServer::localIpv4Addresses());
    for (const QString &address : before.addresses)
        EXPECT_FALSE(address.startsWith(QStringLiteral("127."))) << "no loopback address";

    service->start();
    EXPECT_TRUE(service->status().running);
}

// Records what the platform's background service is asked to do.
class RecordingPlatform : public BackgroundSyncPlatform
{
public:
    // The count lives in the test body and is only pointed to here, because ownership of the
    // recorder passes to the registry and the test keeps no handle to it.
    explicit RecordingPlatform(int *monitors)
        : m_monitors(monitors)
    {}
    void startClientMonitor() override { ++*m_monitors; }

private:
    int *m_monitors;
};

// One row of the table: the settings to write, then the expected outcome. A null pointer means the
// setting is absent, which differs from a blank text that is written as it stands.
struct AutoStartCase
{
    const char *name;
    const char *nodeMode;
    const char *autoStart; // nullptr: no setting row
    const char *chatUser;  // nullptr: no setting row
    bool running;
    int clientMonitors;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const AutoStartCase &c, std::ostream *os)
{
    *os << c.name;
}

class AutoStartTest : public PersistentServerServiceTest,
                      public ::testing::WithParamInterface<AutoStartCase>
{
protected:
    void TearDown() override
    {
        // The platform registration is global and the recorder points at a local of the finished
        // test body, so it must be dropped before another test can trigger it.
        backgroundSync::registerPlatform(nullptr);
        PersistentServerServiceTest::TearDown();
    }
};

TEST_P(AutoStartTest, StartIfConfiguredFollowsTheModeAndTheAutoStartSetting)
{
    const AutoStartCase &c = GetParam();
    int monitors = 0;
    backgroundSync::registerPlatform(std::make_unique<RecordingPlatform>(&monitors));
    store().writeSetting(QStringLiteral("node_mode"), QString::fromUtf8(c.nodeMode));
    // Removes any rows already present, so that a nullptr case really runs without the setting.
    sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key IN ('server_auto_start', "
                                 "'background_chat_user_id')"));
    // Tests the pointer, not the text: "0" and "  " are both written.
    if (c.autoStart)
        store().writeSetting(QStringLiteral("server_auto_start"), QString::fromUtf8(c.autoStart));
    if (c.chatUser)
        store().writeSetting(QStringLiteral("background_chat_user_id"),
                             QString::fromUtf8(c.chatUser));

    service->startIfConfigured();
    EXPECT_EQ(service->isRunning(), c.running);
    EXPECT_EQ(historyOf(QStringLiteral("STARTED")).size(), c.running ? 1 : 0);
    EXPECT_EQ(monitors, c.clientMonitors);
    // Unlike start(), the conditional start leaves the mode alone: a CLIENT node stays a client
    // even with auto start set to "1".
    EXPECT_EQ(store().nodeSettings().nodeMode(), QString::fromUtf8(c.nodeMode));

    service->startIfConfigured(); // a second call never starts twice
    EXPECT_EQ(historyOf(QStringLiteral("STARTED")).size(), c.running ? 1 : 0);
}

// For a master only the text "0" prevents the start; a missing row or "no" still starts it. A
// client never runs the server: it asks for the monitor once when a chat user is set, as with
// "u-7", and a user made only of spaces counts as none.
INSTANTIATE_TEST_SUITE_P(
    Settings, AutoStartTest,
    ::testing::Values(AutoStartCase{"masterWithoutSetting", "SERVER", nullptr, nullptr, true, 0},
                      AutoStartCase{"masterAutoStartOn", "SERVER", "1", nullptr, true, 0},
                      AutoStartCase{"masterAutoStartOff", "SERVER", "0", nullptr, false, 0},
                      AutoStartCase{"masterOtherText", "SERVER", "no", nullptr, true, 0},
                      AutoStartCase{"clientWithoutChatUser", "CLIENT", "1", nullptr, false, 0},
                      AutoStartCase{"clientBlankChatUser", "CLIENT", "1", "  ", false, 0},
                      AutoStartCase{"clientWithChatUser", "CLIENT", "1", "u-7", false, 1}),
    [](const ::testing::TestParamInfo<AutoStartCase> &info) {
        // Becomes the last part of the test name, so each case name must be unique and hold only
        // letters, digits or underscores.
        return std::string(info.param.name);
    });

} // namespace
