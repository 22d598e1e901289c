// End to end, counted at the TLS front: each lane of the laptop keeps its
// connection for the session, so exchanges after the first open none (and
// make no TLS handshake), and an idle exchange with a master whose answers
// tell who it is is one request, with no ping before it. A front that
// closed the kept connections, and a master put back to an older build,
// still exchange.

#include "master_front_fixture.h"
#include "sync/client/sync_http_call.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kPing = QStringLiteral("/api/v1/ping");
const QString kChanges = QStringLiteral("/api/v1/sync/changes");

class KeptConnectionEndToEndTest : public MasterFrontTest
{
protected:
    void SetUp() override
    {
        MasterFrontTest::SetUp();
        if (!startedWell())
            return;
        openClient(QStringLiteral("portatil"));
        signInSuperAdmin();
        const SyncResult linked = link();
        ASSERT_TRUE(linked.ok) << linked.message.toStdString();
        // The first exchange, and the day's copy check after it.
        const SyncResult first = sync();
        ASSERT_TRUE(first.ok) << first.message.toStdString();
    }

    // The front's count once it has logged `requests` requests in all (it
    // logs each as it ends, maybe just after the client has the answer).
    TlsFront::Connections settledAt(int requests)
    {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return m_front.connections().requests >= requests; }, 5000))
            << m_front.connections().requests << " of " << requests;
        return m_front.connections();
    }
    int requests(const QString &route) { return m_front.connections(route).requests; }
};

} // namespace

TEST_F(KeptConnectionEndToEndTest, IdleExchangesOpenNoConnectionAndAreOneRequestEach)
{
    ASSERT_TRUE(startedWell());
    const TlsFront::Connections before = settledAt(m_front.connections().requests);
    const int pings = requests(kPing);
    const int exchanges = requests(kChanges);
    const quint64 handshakes = syncclient::HttpLane::handshakes();

    for (int exchange = 0; exchange < 3; ++exchange) {
        const SyncResult idle = sync();
        ASSERT_TRUE(idle.ok) << idle.message.toStdString();
    }
    const TlsFront::Connections after = settledAt(before.requests + 3);
    EXPECT_EQ(after.requests, before.requests + 3) << "one request an exchange";
    EXPECT_EQ(after.opened, before.opened) << "no connection opened";
    EXPECT_EQ(requests(kChanges), exchanges + 3);
    EXPECT_EQ(requests(kPing), pings) << "no ping before an exchange";
    EXPECT_EQ(syncclient::HttpLane::handshakes(), handshakes);

    // The chat lane keeps its own connection the same way.
    ASSERT_TRUE(testSupport::runTask(m_client.syncChatNow()).ok);
    const TlsFront::Connections chatOpened = settledAt(after.requests + 1);
    EXPECT_EQ(chatOpened.opened, after.opened + 1);
    for (int exchange = 0; exchange < 3; ++exchange)
        ASSERT_TRUE(testSupport::runTask(m_client.syncChatNow()).ok);
    EXPECT_EQ(settledAt(chatOpened.requests + 3).opened, chatOpened.opened);
}

// A front restarted between two exchanges has closed the kept connection:
// the next exchange opens one and goes on as if nothing had happened.
TEST_F(KeptConnectionEndToEndTest, AConnectionTheFrontClosedIsOpenedAgain)
{
    ASSERT_TRUE(startedWell());
    QString error;
    ASSERT_TRUE(m_front.restart(&error)) << error.toStdString();
    const TlsFront::Connections before = settledAt(m_front.connections().requests);
    const SyncResult next = sync();
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    const TlsFront::Connections after = settledAt(before.requests + 1);
    EXPECT_EQ(after.opened, before.opened + 1);
    EXPECT_EQ(after.requests, before.requests + 1) << "still one request, no ping";
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(settledAt(after.requests + 1).opened, after.opened);
}

// Each row: the abilities a master leaves out once the laptop knows it
// tells who it is with its answers (an older build put back in its place).
// The laptop's next exchange still goes through, and the one after it
// pings first again, as before an older master.
TEST_F(KeptConnectionEndToEndTest, AMasterPutBackToAnOlderBuildIsPingedAgain)
{
    ASSERT_TRUE(startedWell());
    struct Case
    {
        const char *name;
        QStringList withheld;
    };
    const Case cases[] = {
        {"sin identidad en la respuesta", {QStringLiteral("changesIdentityProtocol")}},
        {"sin cambios desde una secuencia",
         {QStringLiteral("changesIdentityProtocol"), QStringLiteral("changeSequenceProtocol")}},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_master.withhold({}));
        ASSERT_TRUE(sync().ok);
        const int pings = requests(kPing);
        ASSERT_TRUE(m_master.withhold(c.withheld));

        const QString name = QStringLiteral("EMPRESA %1").arg(++row);
        store().organization().createCompany(companyInput(name));
        const SyncResult next = sync();
        ASSERT_TRUE(next.ok) << next.message.toStdString();
        EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies WHERE name = ?"), {name})
                      .toInt(),
                  1);
        const int pingedThen = requests(kPing);
        EXPECT_LE(pingedThen, pings + 1);
        const SyncResult after = sync();
        ASSERT_TRUE(after.ok) << after.message.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests(kPing) == pingedThen + 1; }, 5000))
            << "pinged again: " << requests(kPing) - pingedThen;
    }
    ASSERT_TRUE(m_master.withhold({}));
}
