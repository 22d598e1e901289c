#include "services/app_startup_io.h"

#include "services/sync_entry_points.h"

#include <QDebug>

#include <exception>

QCoro::Task<> configurePlatformBeforeDatabase()
{
    co_return;
}

QCoro::Task<> configurePlatformAfterDatabase()
{
    SyncEntryPoints &sync = syncEntry::instance();
    co_await sync.preparePersistentServer();
    try {
        co_await sync.initializeChatNotifications();
    } catch (const std::exception &error) {
        qWarning() << "Chat notifications not available:" << error.what();
    }
    try {
        co_await sync.startIfConfigured();
    } catch (const std::exception &error) {
        qWarning() << "The sync server did not start:" << error.what();
    }
}

void startPlatformBackgroundServices()
{
    syncEntry::instance().startAutoSync();
}
