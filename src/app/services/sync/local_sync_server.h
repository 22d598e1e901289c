#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QTcpServer;

// What the settings page shows of the master's sync service.
struct SyncServerStatus
{
    bool running = false;
    QStringList addresses; // the machine's IPv4 addresses, as localIpv4Addresses gives them
};

// The master's sync service: plain HTTP on the application's event loop,
// serving the routes by which client nodes link, exchange snapshots, move
// files, run the chat lane, have purges executed and crew-change decisions
// taken. Every route checks its input, calls the store and answers JSON
// ({"ok": false, "error": text} on failure).
class LocalSyncServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr const char *kProtocol = "velq-lan-v1";
    static constexpr const char *kServiceName = "Vekaro LAN Server";
    static constexpr qint64 kAnnouncementMaxBytes = 10 * 1024 * 1024;
    static constexpr qint64 kChatAttachmentMaxBytes = 100 * 1024 * 1024;
    static constexpr qint64 kDefaultMaxBytes = 20 * 1024 * 1024;

    // The process-wide service, created on first use.
    static LocalSyncServer &instance();

    explicit LocalSyncServer(QObject *parent = nullptr);
    ~LocalSyncServer() override;

    // Makes the node the master when it is not, binds every IPv4 address at the
    // configured port (or the given address and port: tests bind 127.0.0.1 on
    // port 0) and serves. Nothing when already listening. A bind failure raises
    // std::runtime_error and leaves the service stopped.
    void start(const QHostAddress &address = QHostAddress::AnyIPv4,
               std::optional<quint16> port = std::nullopt);
    // Stops serving and drops open connections; the history row is written
    // also when the service was not running.
    void stop();

    bool isListening() const;
    // The bound port while listening, else the configured port.
    int port();
    SyncServerStatus status();

    // The largest upload accepted for a file kind.
    static qint64 maxFileBytes(const QString &kind);
    // The machine's IPv4 addresses without loopback and link-local ones.
    static QStringList localIpv4Addresses();
    // 192.168.* first, then 10.*, then 172.*, then the rest; text order within.
    static QStringList sortIpv4Addresses(const QStringList &addresses);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    class Exchange;

    QPointer<QTcpServer> m_listener;
    // Archive files seen present by relinking, with when they were seen.
    QHash<QString, qint64> m_presentFiles;
};
