#pragma once

#include "sync/client/chat_upload_progress.h"
#include "sync/client/sync_file_lane.h"
#include "sync/client/sync_result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QNetworkRequest;
class RowSieve;
namespace syncclient {
class HttpLane;
}
struct LeftOutRows;
class SyncClientBackend;
class LocalDatabase;
struct SyncFileReference;

// The client side of the sync: full exchanges with the master, the first link
// of a device, the file transfer, the chat lane, remote purges and crew-change
// decisions, all over HTTPS. One process-wide instance on the application's
// event loop.
//
// The network waits run on the application's event loop; the heavy store work
// (export and encoding, merge, canonical replace, purge, file-reference scans,
// the confirmation) and the decoding of large answers run on a worker thread,
// each step over a store of its own on the same file (data/thread_store.h).
// The client's store steps run one after another on one worker, so two of them
// never overlap; the UI thread only waits for their results.
//
// The exchanges return a SyncResult and never raise; the purge and the
// crew-change decision raise RuleError (and the request failures) for the page
// to show. Every operation that waits on the network remembers `epoch` first
// and drops the master's answer when a purge started or the local copy was
// replaced wholesale in the meantime.
class LocalSyncClient : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using Duration = std::chrono::milliseconds;

    static LocalSyncClient &instance();
    explicit LocalSyncClient(QObject *parent = nullptr);
    ~LocalSyncClient() override;

    // --- Operations ---

    // One full exchange with the configured master.
    QCoro::Task<SyncResult> syncNow(Duration timeout = std::chrono::seconds(40),
                                    bool recordFailure = true);
    // Links this device to the master at host with the code, replacing the
    // local copy by the master's.
    QCoro::Task<SyncResult> initialDownload(QString host, QString pairingCode);
    // Pings a master (the configured one when host or code are empty).
    QCoro::Task<SyncResult> testConnection(QString host = QString(),
                                           QString pairingCode = QString(),
                                           Duration timeout = std::chrono::seconds(4));
    // One chat-lane exchange for the signed-in (else background) chat user.
    QCoro::Task<SyncResult> syncChatNow();
    // Purges one company (or everything with a null companyId) on the master and
    // adopts the master's copy. Raises on failure.
    QCoro::Task<SyncResult> purgeOperationalData(QString password, QString companyId = QString());
    // Approves or returns a crew-change request on the master. Raises on failure.
    QCoro::Task<void> respondCrewChange(bool approve, QString requestId, QString response);

    // --- State ---
    bool isSyncing() const { return m_syncing; }
    bool isChatSyncing() const { return m_chatSyncing; }
    bool isPurging() const { return m_purging; }
    // Whether the file lane is going on by itself with files a pass left.
    bool isMovingFiles() const { return m_filesContinuing; }
    qint64 epoch() const { return m_epoch; }
    QHash<QString, ChatUploadProgress> chatUploads() const { return m_chatUploads; }

    // Certificates trusted for the master's secure channel in place of the
    // system's (tests trust their own self-signed certificate, and nothing else).
    void setTrustedCertificates(const QList<QSslCertificate> &certificates);
    // Abilities the master announces that this client leaves unused, by their
    // /health flag (deviceKeyProtocol, changeSequenceProtocol,
    // gzipRequestProtocol, chatChangesProtocol): tests stand in for a laptop
    // of an older build with it. None by default.
    void setAbilitiesIgnored(const QSet<QString> &flags) { m_abilitiesIgnored = flags; }

    // --- Request helpers ---

    // The lane whose kept HTTP client a request goes over: the data lane's
    // (exchanges, links, purges, every request but the chat's) or the chat
    // lane's, which runs beside it.
    enum class Lane { Data, Chat };

    // The address of a route at host (else at the configured master). RuleError
    // "No hay servidor configurado." for no address; FormatError "El piloto en
    // la nube requiere HTTPS." for any scheme but https; FormatError
    // "Dirección de servidor inválida." for no host, user information, query or
    // fragment.
    QUrl uri(const QString &route, const QString &host = QString());
    // One request with a JSON answer: "POST" posts, anything else gets.
    QCoro::Task<Json> requestJson(QString method, QUrl address, std::optional<Json> body = {},
                                  QString pairingCode = QString(),
                                  Duration timeout = std::chrono::seconds(12),
                                  Lane lane = Lane::Data);
    // The same with a body already encoded as JSON text (empty: none). A large
    // answer is decoded on a worker thread. With a sieve, the snapshot rows it
    // drops are left out of the answer and listed in *leftOut.
    // gzipped: the body is gzip-encoded (sent with Content-Encoding: gzip).
    // untilSent: the time-out until the body has gone whole (connecting
    // included), `timeout` only once the master has it.
    QCoro::Task<Json> requestEncoded(QString method, QUrl address, QByteArray body,
                                     QString pairingCode, Duration timeout,
                                     std::shared_ptr<const RowSieve> sieve = nullptr,
                                     std::shared_ptr<LeftOutRows> *leftOut = nullptr,
                                     bool gzipped = false, Lane lane = Lane::Data,
                                     std::optional<Duration> untilSent = std::nullopt);
    // The credential to send: the given one, else the stored one (the
    // device key when this node has one, else the link code), trimmed.
    QString pairingCode(const QString &given = QString());
    // Linking: a master that hands out device keys trades the link code for
    // one (the node's earlier key retired with it); for any other master,
    // the code itself.
    QCoro::Task<QString> linkedCredential(QString host, QString code);
    void authorize(QNetworkRequest &request, const QString &pairingCode);
    static QString friendlyError(const std::exception &failure);

    // Bytes of request bodies sent and of answer bodies received (as they
    // came, encoded) by this process's exchanges so far, for measurements.
    static quint64 bytesSent();
    static quint64 bytesReceived();
    void setChatUpload(const QString &messageId, const ChatUploadProgress &progress);

    // --- File transfer ---

    QUrl fileUri(const QString &route, const QString &id, const QString &host, const QString &kind,
                 const QString &filename = QString(), std::optional<qint64> size = std::nullopt,
                 const QString &hash = QString());
    // Uploads the referenced local files the master lacks; returns how many.
    // Files the master confirmed before, unchanged since, are passed over.
    // With `pending`, one bounded pass of an exchange's file lane: at most a
    // set number of files, none started after a set time, a failed file left
    // for the next pass; what is left is added to *pending. Without it every
    // file goes and the first failure raises.
    // With `rows`, only the files those rows name are looked at.
    QCoro::Task<int> uploadLocalFiles(QString host, QString pairingCode, Duration timeout,
                                      std::optional<QSet<QString>> onlyKinds = std::nullopt,
                                      int *pending = nullptr,
                                      std::optional<FilePassRows> rows = std::nullopt);
    // Offers one local file: uploaded unless the master holds the same bytes
    // (true when it went). Raises on failure.
    QCoro::Task<bool> uploadLocalFile(SyncFileReference reference, QString host,
                                      QString pairingCode, Duration timeout);
    QCoro::Task<void> uploadBinary(QString id, QString file, QString host, QString kind,
                                   QString pairingCode, Duration timeout);
    // Points every referenced file at a stored copy or downloads it; never
    // raises for a single file. With `rows`, only the files those rows name.
    QCoro::Task<FileSyncStats>
    relinkAndDownloadFiles(QString host, QString pairingCode, Duration timeout,
                           std::optional<QSet<QString>> onlyKinds = std::nullopt,
                           std::optional<FilePassRows> rows = std::nullopt);
    // How many file references the passes of the file lane have read, in
    // this process.
    static quint64 fileReferencesRead();
    // The stored path, or none when the master has no file yet or sent an empty one.
    QCoro::Task<std::optional<QString>> downloadBinary(QString id, QString host, QString kind,
                                                       QString path, QString pairingCode,
                                                       Duration timeout);
    static qint64 downloadLimit(const QString &kind);
    // How many files one pass of the file lane moves at most (each way); a
    // smaller number lets tests and benchmarks see passes follow each other.
    void setFilesPerPass(int files) { m_filesPerPass = std::max(1, files); }

signals:
    // chatUploads() holds a new map.
    void chatUploadsChanged();

private:
    bool stale(qint64 startEpoch) const { return m_purging || m_epoch != startEpoch; }
    // After an exchange of changes: compares this copy with the master's when
    // a check is due (see the definition).
    QCoro::Task<void> checkCopy(QString host, QString code, Duration timeout, bool refused);
    // Goes on with the files an exchange's pass left, pass after pass, until
    // none is left, a pass moves none, or the link, the user or the copy
    // changes (see the definition). Runs beside the exchanges. `left`: the
    // files the pass that starts it left, which the exchanges report until
    // its own first pass tells how many remain.
    QCoro::Task<void> continueFiles(QString host, QString code, Duration timeout, int left);
    // The application's store, whose file the worker steps open.
    static LocalDatabase &store();
    void prepare(QNetworkRequest &request, Duration timeout) const;
    // What the file lane needs of this client for one operation.
    FileLaneCall laneCall(const QString &host, const QString &code, Duration timeout);

    bool m_syncing = false;
    // While set, requestEncoded reports the megabytes of its answer as this
    // (owner, stage) of SyncActivity.
    std::optional<std::pair<QString, QString>> m_transferStage;
    // The file lane is going on by itself with what a pass left, and how
    // many files its last pass left.
    bool m_filesContinuing = false;
    int m_filesPerPass = 200;
    int m_filesLeft = 0;
    // The change counts of the tables that name files when a pass of the
    // file lane last left nothing to do (empty: none did since), the store
    // it passed over and the copy (by epoch: a replace forgets which files
    // the master confirmed), when the last such pass read every row, and the
    // files that pass left waiting on the master. Until a whole pass is due
    // again, the next pass reads only the rows changed since.
    std::vector<quint64> m_filesSettledAt;
    QString m_filesSettledStore;
    qint64 m_filesSettledEpoch = -1;
    qint64 m_filesSettledMs = 0;
    int m_filesSettledDeferred = 0;
    // The tables a copy check under way has yet to compare (in the synced
    // tables' order), and the store it compares; empty while none is.
    std::vector<bool> m_checkLeft;
    QString m_checkStore;
    bool m_chatSyncing = false;
    // The master (by address) whose last ping announced that its chat lane
    // answers the changes since a sequence; empty while none did.
    QString m_chatChangesHost;
    // What the master at m_knownHost last told of itself (its ping, or the
    // "master" its last answer of changes carried) while it tells it with
    // every answer of changes: its next exchange sends no ping. Forgotten
    // when an exchange fails or an answer does not tell it.
    QString m_knownHost;
    Json m_knownMaster;
    QSet<QString> m_abilitiesIgnored;
    // Whether the master's ping announces the ability and this client uses it.
    bool uses(const Json &ping, const char *flag) const;
    bool m_purging = false;
    qint64 m_epoch = 0;
    QHash<QString, ChatUploadProgress> m_chatUploads;
    QList<QSslCertificate> m_trusted;
    QThreadPool m_storeWorker; // one thread: the client's store steps, in order
    std::unique_ptr<SyncFileLane> m_files; // the file lane, on its own thread
    // The HTTP clients the data and chat lanes keep (on this object's thread).
    std::unique_ptr<syncclient::HttpLane> m_dataHttp;
    std::unique_ptr<syncclient::HttpLane> m_chatHttp;
};
