/*
 * Checks that a queued change reaches the master with nobody asking for an exchange. The client
 * links through the TLS front with the code the master was started with, one change is queued, and
 * the started service is left to empty the queue. Master and front outlive the client's objects,
 * so no exchange loses its server midway.
 */
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"

#include "data/node_settings_store.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_client_link.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A linked client sends its pending changes by itself to a master in its own
// process behind a real nginx TLS front on 127.0.0.1.
TEST(AutoSyncEndToEnd, ALinkedClientSendsItsChangesWithoutAnybodysHelp)
{
    if (TlsFront::nginxProgram().isEmpty())
        GTEST_SKIP() << "nginx is not installed";
    QTemporaryDir clientDir;
    QTemporaryDir masterDir;
    QTemporaryDir frontDir;
    useTestInstallationConfig();
    LocalDatabase &store = LocalDatabase::openForTesting(clientDir.path());
    QString error;
    auto certificate = makeTestCertificate(frontDir.path(), QStringLiteral("front"), false, &error);
    ASSERT_TRUE(certificate) << error.toStdString();
    TestMaster master;
    ASSERT_TRUE(master.start(masterDir.path(), QStringLiteral("135790"), 0, &error))
        << error.toStdString();
    TlsFront front;
    ASSERT_TRUE(front.start(frontDir.path(), *certificate,
                            {{QStringLiteral("/pilot-sync/"), master.port()}}, &error))
        << error.toStdString();

    {
        // Client, link and service are declared in this order because destruction runs backwards:
        // the service goes before the link it was given a pointer to.
        LocalSyncClient client;
        client.setTrustedCertificates({certificate->certificate});
        LocalSyncClientLink link(client);
        store.writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
        ASSERT_TRUE(
            QCoro::waitFor(client.initialDownload(front.address(), QStringLiteral("135790"))).ok);
        // Read after the initial download, so a different value at the end has to come from a
        // later exchange.
        const QString lastSync = store.nodeSettings().lastSyncAt();
        store.queue(QStringLiteral("COMPANY"), QStringLiteral("c1"), QStringLiteral("UPDATE"));
        ASSERT_EQ(store.nodeSettings().pendingSyncCount(), 1);

        AutoSyncTiming timing;
        timing.firstDelay = 50ms;
        // An hour is far longer than the 30 s waits below, so the test cannot pass on a repeated
        // round.
        timing.fullInterval = 1h;
        timing.chatInterval = 1h;
        AutoSyncService service(store, &link, timing);
        service.start();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return store.nodeSettings().pendingSyncCount() == 0; }, 30000))
            << store.nodeSettings().pendingSyncCount();
        // An empty queue does not show by itself that the exchange is over, so wait for the
        // service to go idle before reading the time and destroying it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isBusy(); }, 30000));
        EXPECT_NE(store.nodeSettings().lastSyncAt(), lastSync);
    }
    front.stop();
    master.kill();
    LocalDatabase::resetForTesting();
}

} // namespace
