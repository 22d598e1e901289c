/*
 * Drives the sync page and the status button against a real master process over HTTPS, so the
 * widgets, the client, the TLS front and the automatic service run together. The fixture starts
 * the master, then the front that forwards to it, then the client that trusts the front; a test
 * then clicks or queues changes and waits until the widget is no longer busy. Results are read
 * from the widgets and also from the local store's settings, queue and history. The set-up order
 * matters: the front needs the master's port and the widgets need the link built on the client.
 */
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"

#include "data/node_settings_store.h"
#include "screens/store_commit_watch.h"
#include "screens/sync/sync_settings_page.h"
#include "screens/sync/sync_status_button.h"
#include "sync/client/auto_sync_service.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_client_link.h"
#include "sync/client/sync_contact.h"
#include "sync/master/local_sync_server.h"
#include "sync/master/persistent_server_service.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"

#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The master is started with this code, so any other one, such as the 000000 typed in the first
// test, is refused.
const QString kCode = QStringLiteral("246810");

// A master in its own process behind a real nginx TLS front on 127.0.0.1, and
// this test's store as a client that trusts only the front's certificate.
class SyncPageEndToEndTest : public StoreTest
{
protected:
    // A failed ASSERT or a skip ends this method early and the test body does not run, but
    // TearDown still does. It must therefore cope with pointers that were never filled.
    void SetUp() override
    {
        StoreTest::SetUp();
        // The cast gives null when the running application is not a QApplication, and then there
        // is no widget theme to apply.
        if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
            theme::apply(*application);
        if (TlsFront::nginxProgram().isEmpty())
            GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(m_masterDir.isValid());
        ASSERT_TRUE(m_frontDir.isValid());
        QString error;
        auto certificate =
            makeTestCertificate(m_frontDir.path(), QStringLiteral("front"), false, &error);
        ASSERT_TRUE(certificate) << error.toStdString();
        // The master starts before the front because the front is handed master.port() as its
        // target.
        ASSERT_TRUE(master.start(m_masterDir.path(), kCode, 0, &error)) << error.toStdString();
        ASSERT_TRUE(front.start(m_frontDir.path(), *certificate,
                                {{QStringLiteral("/pilot-sync/"), master.port()}}, &error))
            << error.toStdString();
        const QString now = LocalDatabase::now();
        // This company is planted in the master only. Finding it in the local store later proves
        // that the download brought it. Both %1 marks take the same time, since arg() replaces
        // each occurrence.
        ASSERT_TRUE(master.exec(QStringLiteral("INSERT INTO companies (id, name, created_at, "
                                               "created_by, updated_at, updated_by, sync_status) "
                                               "VALUES ('c-norte', 'OBRAS DEL NORTE', '%1', 'u', "
                                               "'%1', 'u', 'SYNCED')")
                                    .arg(now),
                                &error))
            << error.toStdString();

        client = std::make_unique<LocalSyncClient>();
        client->setTrustedCertificates({certificate->certificate});
        // The link is built on *client and the service on *server, so the client and the server
        // must outlive them; TearDown destroys them in the opposite order.
        link = std::make_unique<LocalSyncClientLink>(*client);
        server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
        serverService = std::make_unique<PersistentServerService>(store(), *server);
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        serverService->setListenAddress(QHostAddress::LocalHost, 0);
        store().writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    }

    void TearDown() override
    {
        // The widgets go first: the status button, a child of the window, and the page were both
        // given *link, and the page *serverService as well.
        window.reset();
        page.reset();
        serverService.reset();
        server.reset();
        link.reset();
        client.reset();
        front.stop();
        master.kill();
        StoreTest::TearDown();
    }

    // Asks the local store, not the master, so it tells what has arrived on this side.
    qint64 companyCount(const QString &id)
    {
        return sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {id})
            .toLongLong();
    }

    QTemporaryDir m_masterDir;
    QTemporaryDir m_frontDir;
    TestMaster master;
    TlsFront front;
    std::unique_ptr<LocalSyncClient> client;
    std::unique_ptr<LocalSyncClientLink> link;
    std::unique_ptr<LocalSyncServer> server;
    std::unique_ptr<PersistentServerService> serverService;
    std::unique_ptr<SyncSettingsPage> page;
    std::unique_ptr<QWidget> window;
};

// Tries the connection with a wrong code first, then links with the right one. The same page
// object is used for both, so the success message also has to replace the earlier refusal.
TEST_F(SyncPageEndToEndTest, TheLinkButtonLinksThisClientToTheMasterOverHttps)
{
    page = std::make_unique<SyncSettingsPage>(store(), *serverService, *link);
    page->resize(760, 1100);
    page->show();
    auto *host = page->findChild<QLineEdit *>(QStringLiteral("hostField"));
    auto *code = page->findChild<QLineEdit *>(QStringLiteral("codeField"));
    // Both fields are used through their pointers below, so the test stops here when one is
    // missing.
    ASSERT_TRUE(host && code);

    // A wrong code is refused by the master and said in Spanish.
    host->setText(front.address());
    code->setText(QStringLiteral("000000"));
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("testConnectionButton")),
                      Qt::LeftButton);
    // The exchange is asynchronous: qWaitFor keeps the event loop running until the page is idle
    // or 20 seconds have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 20000));
    EXPECT_EQ(
        page->message(),
        QStringLiteral("El código de enlace no coincide con el mostrado en la tablet servidor."));
    EXPECT_EQ(page->messageOutcome(), SyncSettingsPage::Outcome::Failure);

    code->setText(kCode);
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("linkButton")), Qt::LeftButton);
    // Read straight after the click, before any waiting. The message already has two lines: the
    // page's own text and the first stage of the download.
    EXPECT_EQ(page->message(), QStringLiteral("Descargando la base del servidor en la nube…\n"
                                              "DESCARGANDO LA BASE DEL SERVIDOR"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBusy(); }, 60000));
    // An ASSERT, because the checks on the store below say nothing useful after a failed link. The
    // page's message is printed to show the reason.
    ASSERT_EQ(page->messageOutcome(), SyncSettingsPage::Outcome::Success)
        << page->message().toStdString();
    EXPECT_TRUE(page->message().endsWith(QStringLiteral(" registro(s) recibidos.")))
        << page->message().toStdString();

    NodeSettingsStore node = store().nodeSettings();
    EXPECT_EQ(node.configuredServerHost(), front.address());
    EXPECT_EQ(node.configuredServerPairingCode(), kCode);
    EXPECT_TRUE(node.offlineReady());
    EXPECT_FALSE(node.lastSyncAt().isNull());
    EXPECT_EQ(companyCount(QStringLiteral("c-norte")), 1) << "the master's data arrived";
    // The history comes newest first, so first() is the row the link has just written.
    const QList<Row> history = node.getSyncHistory();
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.first().text(QStringLiteral("direction")), QStringLiteral("DOWNLOAD"));
    EXPECT_EQ(history.first().text(QStringLiteral("status")), QStringLiteral("OK"));
    EXPECT_TRUE(page->findChild<QPushButton *>(QStringLiteral("saveCodeButton"))->isVisible());
    // Lets pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    page->grab().save(QStringLiteral("/tmp/vekaro-shots/sync_page_client_linked.png"));
}

// Links the client directly, without the page, then queues local changes and sends them with one
// click on the button.
TEST_F(SyncPageEndToEndTest, TheStatusButtonSendsThePendingChangesAndItsCountDropsToZero)
{
    NodeSettingsStore node = store().nodeSettings();
    // waitFor runs an event loop until the coroutine ends, so the client is linked before the
    // changes are queued.
    ASSERT_TRUE(QCoro::waitFor(client->initialDownload(front.address(), kCode)).ok);
    // The same company is queued twice on purpose: the entries are not merged, so the count is 2.
    store().queue(QStringLiteral("COMPANY"), QStringLiteral("c-norte"), QStringLiteral("UPDATE"));
    store().queue(QStringLiteral("COMPANY"), QStringLiteral("c-norte"), QStringLiteral("UPDATE"));
    ASSERT_EQ(node.pendingSyncCount(), 2);

    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    int synced = 0;
    // The window is the button's parent and deletes it, so the test keeps a plain pointer.
    auto *button = new SyncStatusButton(
        store(), *link, [&synced] { ++synced; }, true, window.get());
    window->show();
    EXPECT_EQ(button->badge()->text(), QStringLiteral("2"));
    // isVisible() is true only when the parents are shown too, hence the window's show() before
    // this check.
    EXPECT_TRUE(button->badge()->isVisible());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->isBusy(); }, 60000));
    auto *bar = window->findChild<SnackBar *>();
    ASSERT_NE(bar, nullptr);
    // The callback must run exactly once for one click; the snack bar's message explains a
    // failure.
    EXPECT_EQ(synced, 1) << bar->message().toStdString();
    EXPECT_EQ(node.pendingSyncCount(), 0);
    EXPECT_EQ(button->pendingCount(), 0);
    EXPECT_FALSE(button->badge()->isVisible());
    EXPECT_FALSE(bar->message().isEmpty());
    const QList<Row> history = node.getSyncHistory();
    ASSERT_FALSE(history.isEmpty());
    // An ordinary sync is recorded as BIDIRECTIONAL, which tells this row from the DOWNLOAD row of
    // the initial link.
    EXPECT_EQ(history.first().text(QStringLiteral("direction")), QStringLiteral("BIDIRECTIONAL"));
    EXPECT_EQ(history.first().text(QStringLiteral("status")), QStringLiteral("OK"));
}


// The badge follows the automatic sync: it clears once the master confirmed
// the change and shows a new one at once; a master that stops answering is
// shown as such, with the time of the last exchange that went through.
TEST_F(SyncPageEndToEndTest, TheBadgeFollowsTheAutomaticSyncAndAStoppedMasterShowsUnreachable)
{
    using namespace std::chrono_literals;
    // This object is shared by the whole process, so what an earlier test learnt of its master is
    // cleared first.
    SyncContact::instance().reset();
    NodeSettingsStore node = store().nodeSettings();
    ASSERT_TRUE(QCoro::waitFor(client->initialDownload(front.address(), kCode)).ok);

    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    auto *button = new SyncStatusButton(store(), *link, {}, false, window.get());
    window->show();
    store().queue(QStringLiteral("COMPANY"), QStringLiteral("c-norte"), QStringLiteral("UPDATE"));
    // The count must be right immediately after this call: no event loop runs between the check
    // and the comparison.
    StoreCommitWatch::instance().check();
    EXPECT_EQ(button->text(), QStringLiteral("1 PENDIENTE(S)"));

    // The full exchange runs after 10 ms and then every 200 ms, so the test need not wait long.
    // The chat interval of one hour keeps that exchange out of the way, and three seconds limit an
    // attempt that gets no answer.
    AutoSyncTiming timing;
    timing.firstDelay = 10ms;
    timing.fullInterval = 200ms;
    timing.chatInterval = 1h;
    timing.fullTimeout = 3s;
    {
        // The inner scope destroys the service before the history is read, so no further attempt
        // can add a row meanwhile.
        AutoSyncService service(store(), link.get(), timing);
        service.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return button->text() == QStringLiteral("0 PENDIENTE(S)"); }, 30000))
            << button->text().toStdString();
        EXPECT_EQ(node.pendingSyncCount(), 0);

        store().queue(QStringLiteral("COMPANY"), QStringLiteral("c-norte"),
                      QStringLiteral("UPDATE"));
        // The service is still running and would soon send this change. The 1 can be seen reliably
        // because no events are processed before the next line.
        StoreCommitWatch::instance().check();
        EXPECT_EQ(button->text(), QStringLiteral("1 PENDIENTE(S)")) << "a new change shows at once";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return button->text() == QStringLiteral("0 PENDIENTE(S)"); }, 30000))
            << button->text().toStdString();
        // Waits for a quiet moment, so that stopping the front does not cut an exchange that is
        // still confirming the change.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isBusy(); }, 30000));

        // Only the front stops. The master process lives on, but the client was linked through the
        // front's address.
        front.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->showsUnreachable(); }, 30000));
        EXPECT_EQ(button->text(), QStringLiteral("SIN CONEXIÓN · 0 PENDIENTE(S)"));
        // The empty argument is the fallback for a run without any contact, so a text here comes
        // from an exchange of this run.
        const QString lastSeen = SyncContact::instance().lastReachedText(QString());
        ASSERT_FALSE(lastSeen.isEmpty());
        EXPECT_TRUE(button->toolTip().contains(QStringLiteral("ÚLTIMO INTERCAMBIO EXITOSO: ")
                                               + lastSeen))
            << button->toolTip().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isBusy(); }, 30000));
    }
    // The failed automatic exchanges wrote one history row between them, with
    // the reason the status controls give.
    const QList<Row> history = node.getSyncHistory();
    // The newest row is the failure and the one below it the last success. If each failed attempt
    // wrote its own row, history[1] could be an ERROR too.
    ASSERT_GE(history.size(), 2);
    EXPECT_EQ(history[0].text(QStringLiteral("status")), QStringLiteral("ERROR"));
    EXPECT_EQ(history[0].text(QStringLiteral("message")), SyncContact::instance().lastFailure());
    EXPECT_EQ(history[1].text(QStringLiteral("status")), QStringLiteral("OK"));
    // Keeps the unreachable state from reaching the next test in this process.
    SyncContact::instance().reset();
}

} // namespace
