/*
 * Implements the set-up shared by the sync page tests: a scripted client and a server service
 * bound to loopback but not yet started. On the way out, held answers are let go and a listening
 * server is stopped before its objects are destroyed.
 */
#include "sync_page_fixture.h"

#include "data/node_settings_store.h"
#include "widgets/theme.h"

#include <QApplication>

#include <QDir>

void SyncPageTest::SetUp()
{
    StoreTest::SetUp();
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        theme::apply(*application);
    fake = std::make_unique<FakeSyncClient>();
    server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
    serverService = std::make_unique<PersistentServerService>(store(), *server);
    serverService->setListenAddress(QHostAddress::LocalHost, 0);
}

void SyncPageTest::TearDown()
{
    // Cleared first, so that nothing set going by the release is held again.
    fake->hold = false;
    fake->release();
    if (server->isListening())
        server->stop();
    // The service was built on *server, so it goes first.
    serverService.reset();
    server.reset();
    StoreTest::TearDown();
}

void SyncPageTest::removeSetting(const QString &key)
{
    sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
}

void SyncPageTest::linkClient(const QString &host, const QString &code)
{
    NodeSettingsStore node = store().nodeSettings();
    node.configureClientServer(host, code);
    node.markSyncCompleted();
}

void SyncPageTest::saveShot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral("/tmp/vekaro-shots");
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    widget->grab().save(folder + QLatin1Char('/') + name);
}
