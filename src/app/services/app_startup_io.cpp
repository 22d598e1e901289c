/*
 * Runs the platform steps around the opening of the store: it prepares the sync server, sets up
 * chat notifications, applies the listen address from the environment and starts the server. The
 * text of a failed server start is kept in one shared string, which serverStartFailure() reads
 * later.
 */
#include "services/app_startup_io.h"

#include "sync/master/persistent_server_service.h"
#include "sync/sync_entry_points.h"

#include <QDebug>
#include <QHostAddress>

#include <exception>
#include <optional>
#include <stdexcept>

namespace {

// Where the server listens when the environment says so.
void applyListenAddressFromEnvironment()
{
    const QString addressText = qEnvironmentVariable("VEKARO_SERVER_ADDRESS").trimmed();
    const QString portText = qEnvironmentVariable("VEKARO_SERVER_PORT").trimmed();
    if (addressText.isEmpty() && portText.isEmpty())
        return;
    // With only the port given, this default address is used; with only the address given, the
    // port stays unset and nullopt is passed on.
    QHostAddress address(QHostAddress::AnyIPv4);
    if (!addressText.isEmpty() && !address.setAddress(addressText))
        throw std::runtime_error(
            QStringLiteral("VEKARO_SERVER_ADDRESS no es una dirección IP: %1.")
                .arg(addressText)
                .toStdString());
    std::optional<quint16> port;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        // Zero is refused along with values above 65535, so the narrowing to quint16 below loses
        // nothing.
        if (!ok || value == 0 || value > 65535)
            throw std::runtime_error(
                QStringLiteral("VEKARO_SERVER_PORT no es un puerto: %1.").arg(portText).toStdString());
        port = quint16(value);
    }
    PersistentServerService::instance().setListenAddress(address, port);
}

QString &serverFailure()
{
    static QString failure;
    return failure;
}

} // namespace

QString serverStartFailure()
{
    return serverFailure();
}

QCoro::Task<> configurePlatformBeforeDatabase()
{
    co_return;
}

QCoro::Task<> configurePlatformAfterDatabase()
{
    SyncEntryPoints &sync = syncEntry::instance();
    // Outside both try blocks, so a failure here reaches the caller and ends the start.
    co_await sync.preparePersistentServer();
    try {
        co_await sync.initializeChatNotifications();
    } catch (const std::exception &error) {
        qWarning() << "Chat notifications not available:" << error.what();
    }
    // Cleared before the attempt, so that the text of an earlier run does not outlive a successful
    // start.
    serverFailure().clear();
    try {
        // Comes before the start because a bad value throws and thereby skips startIfConfigured().
        applyListenAddressFromEnvironment();
        co_await sync.startIfConfigured();
    } catch (const std::exception &error) {
        serverFailure() = QString::fromUtf8(error.what()).trimmed();
        // An empty text would read as success in serverStartFailure(), so an error without a
        // message gets a fallback.
        if (serverFailure().isEmpty())
            serverFailure() = QStringLiteral("error desconocido");
    }
}

void startPlatformBackgroundServices()
{
    syncEntry::instance().startAutoSync();
}
