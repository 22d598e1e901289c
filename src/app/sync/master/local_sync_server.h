#pragma once

#include "data/file_limits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LocalDatabase;

// What the settings page shows of the master's sync service.
struct SyncServerStatus
{
    bool running = false;
    QStringList addresses; // the machine's IPv4 addresses, as localIpv4Addresses gives them
};

// The master's sync service: plain HTTP served from threads of its own (never
// the UI thread), with the routes by which client nodes link, exchange
// snapshots, move files, run the chat lane, have purges executed and
// crew-change decisions taken. Every route checks its input, calls the store
// and answers JSON ({"ok": false, "error": text} on failure).
//
// Each service thread works on a store of its own (LocalDatabase::
// openThreadStore over the same file); store writes of requests run one at a
// time. The link code is checked from a request's head before any byte of its
// body is read, and guesses of it are refused at once, never held waiting (an
// address past its allowance is answered 429 without its code being looked
// at; at most ten codes are compared a second). Bodies are counted as they
// arrive and refused past their route's limit; JSON bodies are held in
// memory within a budget all bodies share, else spooled to incoming_bodies
// in the data folder (see HttpHeldBody), and uploads are written straight to
// a temporary file of the archive. The master's snapshot and each user's chat snapshot are kept while
// no commit has changed a row or the schema since they were built.
class LocalSyncServer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kProtocol = "velq-lan-v1";
    static constexpr const char *kServiceName = "Vekaro LAN Server";
    static constexpr qint64 kAnnouncementMaxBytes = filelimits::kAnnouncementMaxBytes;
    static constexpr qint64 kChatAttachmentMaxBytes = filelimits::kChatAttachmentMaxBytes;
    static constexpr qint64 kDefaultMaxBytes = filelimits::kDefaultMaxBytes;
    // The largest JSON bodies: a merge or a purge's pending copy (a whole
    // snapshot), a chat lane request, any other route.
    static constexpr qint64 kSnapshotMaxBytes = 256 * 1024 * 1024;
    static constexpr qint64 kChatMaxBytes = 64 * 1024 * 1024;
    static constexpr qint64 kSmallJsonMaxBytes = 1024 * 1024;

    // Starts, stops and reports through db, the caller's connection; requests
    // are answered on the service's own threads over their own connections.
    explicit LocalSyncServer(LocalDatabase &db, QObject *parent = nullptr);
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
    // How many times the master's snapshot was read from the store and encoded
    // (every other answer reused the one before).
    quint64 snapshotBuildCount() const;
    // How many synced tables those builds read and encoded (a build encodes
    // only the tables a commit has changed since the one before).
    quint64 snapshotTableEncodeCount() const;
    // How many file references relinking read (a pass reads again only the
    // rows a commit has changed since the pass before read their table).
    quint64 relinkedReferenceCount() const;
    // How many chat messages the chat lane's answers encoded (an answer
    // encodes again only the messages a commit has changed since the one
    // before for the same threads).
    quint64 chatMessageEncodeCount() const;
    // How many synced tables the copy check's digests read (a check reads
    // again only the tables a commit has changed since the one before, and
    // of a large one only the rows changed), the rows those reads hashed, and
    // the bytes the rows' kept hashes take (as of the last check).
    quint64 digestTableReadCount() const;
    quint64 digestRowHashCount() const;
    quint64 digestBytesKept() const;
    // Digest answers built (not sent again as they were built).
    quint64 digestAnswerBuildCount() const;
    // Files /files/status hashed (a file hashed as it was uploaded, or once
    // before, even by an earlier run, is not hashed again while it stays).
    quint64 fileHashCount() const;
    // Link codes compared for addresses that had not presented the right one
    // lately (at most ten a second), and wrong codes answered 401.
    quint64 linkCodeChecks() const;
    quint64 wrongLinkCodes() const;
    // Requests answered 401 for a device key the register does not know.
    quint64 wrongDeviceKeys() const;
    // The clock by which guesses of the link code (and wrong device keys) are counted and waited
    // out (tests step it); an empty function is the steady clock. Forgets every address's failures.
    void setGuessClock(std::function<std::chrono::steady_clock::time_point()> now);
    // How long a refused guess of the link code (429) waits before it is
    // answered, its connection suspended (one second unless set).
    void setGuessRefusalHold(std::chrono::milliseconds hold);
    // Whether linking hands devices keys of their own (the default). Off,
    // the master answers as one of an older build: keys are neither offered
    // nor looked at, and every request needs the link code.
    void setDeviceKeysOffered(bool offered);
    // The same for an ability of a later build named by its /health flag
    // (deviceKeyProtocol, changeSequenceProtocol, gzipRequestProtocol,
    // chatChangesProtocol, changesIdentityProtocol): off, it is neither
    // announced nor served, as by a
    // master built before it. False for a flag that cannot be turned off.
    bool setAbilityOffered(const QString &flag, bool offered);
    // The LibreOffice program the vehicle PDF route converts with (tests give
    // a stand-in); empty: the one on the PATH.
    void setPdfConverter(const QString &program);
    // Whether start() reads the copy check's digests on a thread of its own
    // (the default), so that the first checks find them read.
    void setDigestsWarmedAtStart(bool warmed);
    // Called on the writer's thread as each store write of a request begins,
    // with the rows the request brings (tests hold a write there); set while
    // no request is under way.
    void setWriteBegunHook(std::function<void(qint64 rows)> hook);
    // Store writes of requests asked for and not begun yet.
    int waitingWrites() const;
    // The bound port while listening, else the configured port.
    int port();
    SyncServerStatus status();

    // The largest upload accepted for a file kind.
    static qint64 maxFileBytes(const QString &kind);
    // The machine's IPv4 addresses without loopback and link-local ones.
    static QStringList localIpv4Addresses();
    // 192.168.* first, then 10.*, then 172.*, then the rest; text order within.
    static QStringList sortIpv4Addresses(const QStringList &addresses);

    // The largest JSON body a route accepts.
    static qint64 maxJsonBytes(const QString &path);

protected:
    // Runs on a service thread once a request has arrived whole, just before it
    // is answered (test harnesses hold or end the process here).
    virtual void requestArrived(const QByteArray &method, const QString &path);

private:
    class Exchange;
    class JsonBody;
    class UploadBody;
    struct Private;
    LocalDatabase &m_db;
    std::unique_ptr<Private> d;
};
