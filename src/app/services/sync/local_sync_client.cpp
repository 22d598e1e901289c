#include "services/sync/local_sync_client.h"

#include "data/bounded_json.h"
#include "data/errors.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/thread_store.h"
#include "data/commit_count.h"
#include "services/sync/change_log.h"
#include "services/sync/chat_lane_store.h"
#include "services/sync/file_checks.h"
#include "services/sync/copy_digest.h"
#include "services/sync/file_archive.h"
#include "services/sync/gzip_segments.h"
#include "services/sync/local_edit_guard.h"
#include "services/sync/sync_exchange.h"
#include "services/sync/reply_wait.h"
#include "services/sync/snapshot_merge.h"
#include "services/sync/sync_client_backend.h"
#include "services/sync/sync_client_failure.h"
#include "services/sync/sync_tables.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrlQuery>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

using Json = nlohmann::ordered_json;
using Duration = std::chrono::milliseconds;
using namespace std::chrono_literals;

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kPingRoute = QStringLiteral("/api/v1/ping");
const QString kMergeRoute = QStringLiteral("/api/v1/merge");
const QString kChangesRoute = QStringLiteral("/api/v1/sync/changes");
const QString kDigestRoute = QStringLiteral("/api/v1/sync/digest");
// How long a whole copy's exchange (a first link, the fallback to whole
// snapshots) may go without a byte moving: the master reads, merges and
// encodes a large store before the first byte of its answer, for longer than
// an exchange of changes ever waits.
constexpr Duration kWholeCopyStall = std::chrono::seconds(120);
// The settings of the check of this copy against the master's.
const QString kCheckDue = QStringLiteral("sync_check_due");
const QString kCheckedAt = QStringLiteral("sync_checked_at");
constexpr qint64 kCheckEverySeconds = 24 * 60 * 60;
const QString kSnapshotRoute = QStringLiteral("/api/v1/snapshot");
const QString kChatRoute = QStringLiteral("/api/v1/chat/sync");
const QString kPurgeRoute = QStringLiteral("/api/v1/admin/purge");
const QString kCrewChangeRoute = QStringLiteral("/api/v1/crew-change/respond");
const QString kFileStatusRoute = QStringLiteral("/api/v1/files/status");
const QString kFileUploadRoute = QStringLiteral("/api/v1/files/upload");
const QString kFileDownloadRoute = QStringLiteral("/api/v1/files/download");
const QString kChatKind = QStringLiteral("chat_attachment");

// The path under which a master's sync service is published, and what an
// answer from elsewhere on its host suggests.
const QString kPublishedPath = QStringLiteral("/pilot-sync");
// One file pass fetches at most this many files, this many at once, and
// starts no more after this time; the rest wait for the next exchange.
constexpr int kFilesPerPass = 200;
constexpr size_t kFilesAtOnce = 4;
constexpr std::chrono::seconds kFilePassTime{8};
// A file the master did not have is asked for again after this long.
constexpr qint64 kMissingFileRetryMs = 10 * 60 * 1000;
// A body of changes goes gzip-encoded from this size on.
constexpr qsizetype kGzipRequestFromBytes = 64 * 1024;
const QString kMissingPathHint =
    QStringLiteral(" REVISA LA DIRECCIÓN: DEBE TERMINAR EN \"/pilot-sync\", POR EJEMPLO "
                   "https://servidor.empresa.com/pilot-sync.");
const QString kBusyMessage = QStringLiteral("YA HAY UNA SINCRONIZACIÓN EN CURSO.");
const QString kMasterMessage = QStringLiteral(
    "ESTA TABLET ES EL SERVIDOR MAESTRO. SUS DATOS Y ARCHIVOS YA ESTÁN CONFIRMADOS LOCALMENTE.");
const QString kUnlinkedMessage =
    QStringLiteral("PRIMERO VINCULA ESTE DISPOSITIVO CON EL SERVIDOR PILOTO EN LA NUBE.");
const QString kDroppedMessage =
    QStringLiteral("LA COPIA CAMBIÓ DURANTE LA LIMPIEZA. SE DESCARTÓ LA RESPUESTA ANTERIOR.");

// Capability flags a master must announce (as the number 1) for a full exchange.
constexpr std::array<const char *, 9> kRequiredFlags = {
    "evidenceAssetProtocol", "workOrderOperationsProtocol",
    "build29Protocol",       "build31Protocol",
    "build32Protocol",       "build33Protocol",
    "build74Protocol",       "build77Protocol",
    "helmetIconProtocol",
};

QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

bool isTrue(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool isNumberOne(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number() && found->get<double>() == 1.0;
}

// An integer member (a real cut to an integer), or none.
std::optional<qint64> integerMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer())
        return found->get<qint64>();
    if (found->is_number_float())
        return qint64(found->get<double>());
    return std::nullopt;
}

// Only an integer proper: "dataGeneration" of the chat reply.
std::optional<qint64> strictInteger(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<qint64>();
}

QStringList chatMessageIds(const Json &tables)
{
    QStringList ids;
    if (!tables.is_object())
        return ids;
    const auto messages = tables.find("chat_messages");
    if (messages == tables.end() || !messages->is_array())
        return ids;
    for (const Json &row : *messages) {
        if (row.is_object() && row.contains("id") && !row["id"].is_null())
            ids.append(jsonText(row["id"]));
    }
    return ids;
}

QString sslProblem(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::CertificateExpired:
        return QStringLiteral("el certificado del servidor está vencido");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("el certificado del servidor aún no es válido");
    case QSslError::HostNameMismatch:
        return QStringLiteral("el certificado no corresponde a la dirección del servidor");
    case QSslError::CertificateRevoked:
        return QStringLiteral("el certificado del servidor fue revocado");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("el certificado del servidor no es de confianza");
    default:
        return QStringLiteral("el certificado del servidor no es válido");
    }
}

// One request's own HTTP client, reply and waits; everything is let go when
// the request ends, whatever way it ends.
class HttpCall
{
public:
    explicit HttpCall(Duration timeout)
        : m_nam(new QNetworkAccessManager)
        , m_wait(new ReplyWait(timeout))
    {}
    ~HttpCall()
    {
        if (m_reply) {
            QObject::disconnect(m_reply, nullptr, m_wait, nullptr);
            if (!m_reply->isFinished())
                m_reply->abort();
        }
        m_wait->deleteLater();
        m_nam->deleteLater();
    }
    HttpCall(const HttpCall &) = delete;
    HttpCall &operator=(const HttpCall &) = delete;

    QNetworkAccessManager *nam() { return m_nam; }
    QNetworkReply *reply() { return m_reply; }
    ReplyWait *wait() { return m_wait; }

    void start(QNetworkReply *reply, const QUrl &address)
    {
        m_reply = reply;
        m_address = address;
        m_wait->watch(reply, &QNetworkReply::metaDataChanged);
        m_wait->watch(reply, &QNetworkReply::finished);
        m_wait->watch(reply, &QNetworkReply::readyRead);
        m_wait->watch(reply, &QNetworkReply::uploadProgress);
        // Bytes moving either way: the exchange is alive, however long it
        // takes as a whole (a large body on a slow network).
        QObject::connect(reply, &QNetworkReply::uploadProgress, m_wait, [this] { ++m_moved; });
        QObject::connect(reply, &QNetworkReply::downloadProgress, m_wait, [this] { ++m_moved; });
        QObject::connect(reply, &QNetworkReply::sslErrors, m_wait,
                         [this](const QList<QSslError> &errors) { m_sslErrors += errors; });
        if (m_collect)
            QObject::connect(reply, &QNetworkReply::readyRead, m_wait, [this] { drain(); });
    }

    // The body is taken chunk by chunk as it arrives (call before start()):
    // reading a large answer whole once it has finished copied every byte into
    // one fresh buffer on this thread.
    void collectBody() { m_collect = true; }

    // The chunks of the body received so far and whatever is still buffered;
    // bodySize() is their total.
    QList<QByteArray> takeBody()
    {
        drain();
        return std::exchange(m_body, {});
    }

    qint64 bodySize() const { return m_bodySize; }

    bool headArrived() const
    {
        return m_reply->isFinished() ||
               m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    int status() const
    {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Waits until the predicate holds; the deadline restarts at every call
    // and whenever bytes have moved since: the time-out ends a request that
    // stands still, not one that takes long.
    template <typename Ready> QCoro::Task<void> until(Ready ready, QString what)
    {
        m_wait->restartDeadline();
        quint64 moved = m_moved;
        while (!ready()) {
            co_await m_wait->next();
            if (m_moved != moved) {
                moved = m_moved;
                m_wait->restartDeadline();
                continue;
            }
            if (!ready() && m_wait->timedOut()) {
                QObject::disconnect(m_reply, nullptr, m_wait, nullptr);
                m_reply->abort();
                throw SyncTimeoutFailure(
                    QStringLiteral("el servidor no respondió a tiempo (%1) [%2]")
                        .arg(what, m_address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
            }
        }
    }

    QCoro::Task<void> head()
    {
        return until([this] { return headArrived(); }, QStringLiteral("respuesta"));
    }
    QCoro::Task<void> finished()
    {
        return until([this] { return m_reply->isFinished(); }, QStringLiteral("contenido"));
    }

    // A failure of the network layer (no HTTP answer at all) becomes a
    // SyncNetworkFailure whose text the user messages recognise.
    void throwIfNetworkFailure() const
    {
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return;
        QString text;
        switch (m_reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            text = QStringLiteral("el servidor rechazó la conexión (Connection refused).");
            break;
        case QNetworkReply::HostNotFoundError:
            text = QStringLiteral("no se encontró el servidor (Failed host lookup).");
            break;
        case QNetworkReply::TimeoutError:
            text = QStringLiteral("la conexión tardó demasiado (timed out).");
            break;
        case QNetworkReply::SslHandshakeFailedError: {
            QStringList problems;
            for (const QSslError &error : m_sslErrors) {
                const QString problem = sslProblem(error);
                if (!problems.contains(problem))
                    problems.append(problem);
            }
            // An expired or mismatched certificate is also reported as not
            // trusted; the precise reason is the one worth showing.
            const QString untrusted =
                QStringLiteral("el certificado del servidor no es de confianza");
            if (problems.size() > 1)
                problems.removeAll(untrusted);
            text = QStringLiteral("no se pudo establecer un canal seguro con el servidor: %1.")
                       .arg(problems.isEmpty()
                                ? QStringLiteral("el servidor no aceptó la conexión segura")
                                : problems.join(QStringLiteral("; ")));
            break;
        }
        case QNetworkReply::RemoteHostClosedError:
            text = QStringLiteral("el servidor cerró la conexión antes de responder.");
            break;
        default:
            text = QStringLiteral("falló la conexión con el servidor (%1).")
                       .arg(m_reply->errorString());
            break;
        }
        throw SyncNetworkFailure(text);
    }

private:
    void drain()
    {
        if (!m_reply)
            return;
        while (m_reply->bytesAvailable() > 0) {
            // Asking for exactly what is buffered hands over a block received
            // whole without copying it (readAll() copies every time: for a
            // large answer megabytes per call on this thread).
            QByteArray chunk = m_reply->read(m_reply->bytesAvailable());
            if (chunk.isEmpty())
                break;
            m_bodySize += chunk.size();
            m_body.append(std::move(chunk));
        }
    }

    QNetworkAccessManager *m_nam;
    ReplyWait *m_wait;
    QPointer<QNetworkReply> m_reply;
    QUrl m_address;
    quint64 m_moved = 0; // progress reports of either direction so far
    QList<QSslError> m_sslErrors;
    bool m_collect = false;
    QList<QByteArray> m_body;
    qint64 m_bodySize = 0;
};

// The chunks of a body as one array.
QByteArray joinChunks(QList<QByteArray> chunks, qint64 size)
{
    if (chunks.size() == 1)
        return std::move(chunks.front());
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    for (QByteArray &chunk : chunks) {
        bytes.append(chunk);
        chunk = QByteArray();
    }
    return bytes;
}

// Resets a busy flag on every path out of an operation.
class FlagHold
{
public:
    explicit FlagHold(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagHold() { m_flag = false; }
    FlagHold(const FlagHold &) = delete;
    FlagHold &operator=(const FlagHold &) = delete;

private:
    bool &m_flag;
};

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1.")
                                     .arg(QFileInfo(path).fileName())
                                     .toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1.")
                                     .arg(QFileInfo(path).fileName())
                                     .toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

bool kindAllowed(const std::optional<QSet<QString>> &onlyKinds, const QString &kind)
{
    return !onlyKinds || onlyKinds->contains(kind);
}

// An answer body decoded: the object it holds (empty when the body is empty or
// not an object), or which check it failed.
struct DecodedReply
{
    bool utf8 = true;
    bool json = true;
    Json object = Json::object();
    std::shared_ptr<LeftOutRows> leftOut; // with a sieve, the rows it left out
};

std::shared_ptr<DecodedReply> decodeReply(const QByteArray &bytes, const RowSieve *sieve = nullptr)
{
    auto reply = std::make_shared<DecodedReply>();
    if (bytes.isEmpty())
        return reply;
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    Json decoded;
    if (sieve) {
        auto leftOut = std::make_shared<LeftOutRows>();
        decoded = parseBoundedJsonOrDiscarded(text, *sieve, leftOut->tables);
        if (!leftOut->tables.empty()) {
            leftOut->text = bytes; // shared: the rows left out lie in it
            reply->leftOut = std::move(leftOut);
        }
    } else {
        decoded = parseBoundedJsonOrDiscarded(text);
    }
    if (decoded.is_discarded()) {
        // The parser checks the UTF-8 of every string; only a body it refuses
        // can hold bad UTF-8, and then that is the failure reported.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(bytes);
        reply->utf8 = !decoder.hasError();
        reply->json = false;
        return reply;
    }
    if (decoded.is_object())
        reply->object = std::move(decoded);
    return reply;
}

// The master's record count as the history notes it: its "recordCount", or
// else its rows, counting those left out unbuilt.
qint64 receivedRecords(const Json &snapshot, const LeftOutRows *leftOut)
{
    const qint64 counted = SyncClientBackend::snapshotRecordCount(snapshot);
    if (!leftOut)
        return counted;
    // The count came from "recordCount" when one row more or less in the
    // tables does not change it.
    Json head = Json::object();
    if (const auto given = snapshot.find("recordCount"); given != snapshot.end())
        head["recordCount"] = *given;
    head["tables"] = Json::object({{"rows", Json::array()}});
    const qint64 withoutRows = SyncClientBackend::snapshotRecordCount(head);
    head["tables"]["rows"].push_back(nullptr);
    if (SyncClientBackend::snapshotRecordCount(head) == withoutRows)
        return counted;
    return counted + qint64(leftOut->count());
}

// Answers above this size are decoded on a worker thread.
constexpr qsizetype kDecodeOnWorkerBytes = 256 * 1024;
// The master's snapshot answers come gzip-encoded and may inflate more than
// forty times (rows alike but for their ids and times), which Qt takes for a
// decompression bomb past 10 MiB; its check starts only past this size.
constexpr qint64 kInflatedAnswerCheckBytes = 256 * 1024 * 1024;

// A read transaction over the steps of one worker store, ended when it goes.
class ReadSnapshot
{
public:
    explicit ReadSnapshot(Connection &connection)
        : m_connection(connection)
    {
        m_connection.exec(QStringLiteral("BEGIN;"));
    }
    ~ReadSnapshot()
    {
        try {
            m_connection.exec(QStringLiteral("COMMIT;"));
        } catch (...) {
        }
    }
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    Connection &m_connection;
};

// A copy of a text of tens of megabytes: in fresh memory a fault per 4 KiB
// page costs more than the copy itself, so on Linux the buffer is first
// offered to the kernel for large pages.
QByteArray largeCopy(const std::string &text)
{
    QByteArray copy(qsizetype(text.size()), Qt::Uninitialized);
#ifdef __linux__
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(copy.data());
    const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = (begin + std::uintptr_t(copy.size())) & ~(kLarge - 1);
    if (last > first + 4 * kLarge)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
    std::memcpy(copy.data(), text.data(), text.size());
    return copy;
}

// The guard's sieve once the guard has indexed the rows sent, which it does
// on a pool thread while the body travels; keeps the guard alive.
class IndexedSieve : public RowSieve
{
public:
    IndexedSieve(std::shared_ptr<LocalEditGuard> guard, QFuture<void> indexed)
        : m_guard(std::move(guard))
        , m_indexed(std::move(indexed))
    {}
    bool sifts(std::string_view table) const override
    {
        m_indexed.waitForFinished();
        return m_guard->sentRowSieve().sifts(table);
    }
    bool drops(const SnapshotRowText &row) const override
    {
        return m_guard->sentRowSieve().drops(row);
    }

private:
    std::shared_ptr<LocalEditGuard> m_guard;
    mutable QFuture<void> m_indexed;
};

// The local snapshot as it goes to the master, encoded on a worker.
struct OutgoingSnapshot
{
    QByteArray body;          // {"snapshot": ...} as JSON text
    qint64 sent = 0;          // its record count
    QStringList chatMessages; // ids of the chat messages it carries
    // The change log's last entry when it was read: a confirmed exchange
    // clears the entries up to it (the changes it carried).
    qint64 logMark = 0;
    bool gzipped = true; // the body is gzip-encoded (when asked for)
};

// Notes the ids of the chat messages a body carries as the encoder writes them.
class ChatIdsSeen
{
public:
    explicit ChatIdsSeen(QStringList &ids)
        : m_ids(ids)
    {}
    void see(const EncodedSnapshotRow &row)
    {
        if (row.tableIndex != m_table)
            return;
        if (m_idCell == -2) {
            m_idCell = -1;
            for (size_t i = 0; i < row.columns.size(); ++i) {
                if (row.columns[i] == "id")
                    m_idCell = int(i);
            }
        }
        if (m_idCell < 0)
            return;
        const std::string_view cell = row.cells[size_t(m_idCell)];
        if (cell == "null")
            return;
        m_ids.append(jsonText(Json::parse(cell)));
    }

private:
    QStringList &m_ids;
    const size_t m_table = size_t(syncTableIndex(QStringLiteral("chat_messages")));
    int m_idCell = -2;
};

// Encodes {"snapshot": <local snapshot>} (or, with a prefix, the prefix's
// members followed by "snapshot") and lets the edit guard remember every row
// and the change marks inside the same read transaction.
OutgoingSnapshot encodeOutgoing(LocalDatabase &db, LocalEditGuard *guard,
                                const std::string &prefix = "{")
{
    OutgoingSnapshot outgoing;
    std::optional<SyncClientBackend> backend;
    std::string text = prefix;
    text += "\"snapshot\":";
    {
        ReadSnapshot read(db.db());
        if (guard) {
            backend.emplace(db);
            guard->bind(*backend);
            guard->startRemembering(&text);
        }
        outgoing.logMark = changelog::lastEntry(db.db());
        ChatIdsSeen chat(outgoing.chatMessages);
        outgoing.sent = SnapshotExport(db).encodeSyncSnapshot(text, [&](const EncodedSnapshotRow &row) {
            if (guard)
                guard->rememberRow(row);
            chat.see(row);
        });
    }
    text += '}';
    outgoing.body = largeCopy(text);
    text = std::string();
    // The guard keeps the body as sent (shared, not copied) for its rows' text.
    if (guard)
        guard->keepSentText(outgoing.body);
    return outgoing;
}

// The rows changed here and not yet confirmed, as the body of an exchange of
// changes (see encodeClientChanges).
OutgoingSnapshot encodeChanges(LocalDatabase &db, LocalEditGuard &guard, qint64 since)
{
    OutgoingSnapshot outgoing;
    SyncClientBackend backend(db);
    guard.bind(backend);
    ChatIdsSeen chat(outgoing.chatMessages);
    OutgoingChanges changes = encodeClientChanges(
        db, guard, since, [&chat](const EncodedSnapshotRow &row) { chat.see(row); });
    outgoing.body = largeCopy(changes.body);
    changes.body = std::string();
    outgoing.sent = changes.sent;
    outgoing.logMark = changes.logMark;
    guard.keepSentText(outgoing.body);
    return outgoing;
}

// Hands a large value that a store work is done with to a thread of the
// global pool when it goes out of scope, so that freeing it holds up neither
// the store worker nor the exchange waiting for the work. Freeing touches no
// store, so it may still run after the store has closed.
class ReleasedElsewhere
{
public:
    explicit ReleasedElsewhere(std::shared_ptr<Json> &value)
        : m_value(value)
    {}
    ~ReleasedElsewhere()
    {
        if (!m_value)
            return;
        QThreadPool::globalInstance()->start(
            [doomed = std::move(m_value)]() mutable { doomed.reset(); });
    }
    ReleasedElsewhere(const ReleasedElsewhere &) = delete;
    ReleasedElsewhere &operator=(const ReleasedElsewhere &) = delete;

private:
    std::shared_ptr<Json> &m_value;
};

// Store work that takes the master's copy: a canonical replace, or a canonical
// merge. The copy is freed on another thread once the store is done with it.
auto replaceWork(std::shared_ptr<Json> snapshot, std::optional<qint64> sequence = std::nullopt)
{
    return [snapshot = std::move(snapshot), sequence](LocalDatabase &db) mutable {
        const ReleasedElsewhere freeing(snapshot);
        SyncClientBackend(db).replaceWithCanonicalSnapshot(*snapshot);
        // The master's sequence of the copy taken, when it keeps one.
        if (sequence)
            changelog::setMasterSequence(db, *sequence);
    };
}

// The rows from which an answer of changes goes in by short transactions too,
// as a whole copy does (a laptop back after weeks away).
constexpr qint64 kStagedAnswerRows = 5000;

// Hands a large value to a thread of the global pool to be freed there now.
void releaseElsewhere(std::shared_ptr<Json> &value)
{
    if (!value)
        return;
    QThreadPool::globalInstance()->start([doomed = std::move(value)]() mutable { doomed.reset(); });
}

// A first link's replace, in short transactions: the window's saves go
// through while the master's copy goes in (see StagedWrite). The copy is
// freed on another thread as soon as it has been judged.
auto replaceInStepsWork(std::shared_ptr<Json> snapshot, std::optional<qint64> sequence)
{
    return [snapshot = std::move(snapshot), sequence](LocalDatabase &db) mutable {
        const ReleasedElsewhere freeing(snapshot);
        SyncClientBackend(db).replaceWithCanonicalSnapshotInSteps(
            *snapshot, sequence, [&snapshot] { releaseElsewhere(snapshot); });
    };
}

auto mergeWork(std::shared_ptr<Json> snapshot)
{
    return [snapshot = std::move(snapshot)](LocalDatabase &db) mutable {
        const ReleasedElsewhere freeing(snapshot);
        SyncClientBackend(db).mergeRemoteSnapshot(*snapshot, true);
    };
}

// The file references the passes of the file lane have read.
std::atomic<quint64> g_fileReferencesRead{0};

// The references a pass reads: every one, or those the rows given name.
QList<SyncFileReference> passReferences(LocalDatabase &db, const std::optional<FilePassRows> &rows)
{
    SnapshotExport exporter(db);
    QList<SyncFileReference> references =
        rows ? exporter.getSyncFileReferences(rows->tables, rows->changedSince)
             : exporter.getSyncFileReferences();
    g_fileReferencesRead.fetch_add(quint64(references.size()), std::memory_order_relaxed);
    return references;
}

auto fileReferencesWork()
{
    return [](LocalDatabase &db) { return SnapshotExport(db).getSyncFileReferences(); };
}

// The change counts of the tables whose rows name files, read before the
// file lane reads them; false when this process does not keep them.
bool fileTableCounts(std::vector<quint64> &counts)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const QString &table : SnapshotExport::syncFileTables())
            list.push_back(table.toStdString());
        return list;
    }();
    static const std::vector<std::string_view> views(names.begin(), names.end());
    if (!tableChangesCounted())
        return false;
    // The rows they change from now on are kept, for a pass that reads only
    // the rows changed since an earlier one (cheap when already kept).
    for (const std::string &name : names)
        keepChangedRowIds(name.c_str());
    return settledTableChangeCounts(views, counts);
}

// Whether a reference names an entity's file of a kind the pass looks at.
bool passLooksAt(const SyncFileReference &reference, const std::optional<QSet<QString>> &onlyKinds)
{
    return !reference.kind.isEmpty() && !reference.id.isEmpty() && !reference.path.isEmpty() &&
           kindAllowed(onlyKinds, reference.kind);
}

// The local files to offer the master: files of this node that it has not
// confirmed as they stand now. Read on the worker, where looking at tens of
// thousands of files does not hold up the window.
auto uploadCandidatesWork(std::optional<QSet<QString>> onlyKinds,
                          std::optional<FilePassRows> rows)
{
    return [onlyKinds = std::move(onlyKinds), rows = std::move(rows)](LocalDatabase &db) {
        const QList<SyncFileReference> references = passReferences(db, rows);
        const QHash<QString, filechecks::Held> held = filechecks::all(db.db());
        QList<SyncFileReference> candidates;
        for (const SyncFileReference &reference : references) {
            if (!passLooksAt(reference, onlyKinds) || isSyncFileMarker(reference.path))
                continue;
            const auto known = held.constFind(reference.kind + QLatin1Char('/') + reference.id);
            if (known != held.constEnd() && filechecks::stillHeld(*known, reference.path))
                continue;
            if (!QFileInfo(reference.path).isFile())
                continue;
            candidates.append(reference);
        }
        return candidates;
    };
}

// The references a pass of downloads looks at: markers, and paths whose file
// is not here. Also read on the worker.
auto missingFilesWork(std::optional<QSet<QString>> onlyKinds, std::optional<FilePassRows> rows)
{
    return [onlyKinds = std::move(onlyKinds), rows = std::move(rows)](LocalDatabase &db) {
        QList<SyncFileReference> missing;
        for (const SyncFileReference &reference : passReferences(db, rows)) {
            if (!passLooksAt(reference, onlyKinds))
                continue;
            if (!isSyncFileMarker(reference.path) && QFileInfo(reference.path).isFile())
                continue;
            missing.append(reference);
        }
        return missing;
    };
}

// Starts store work on the client's worker, over a store of its own opened on
// the application store's file. Callers keep the future in a named value
// before awaiting it (see data/thread_store.h).
template <typename Work> auto startStoreWork(QThreadPool *worker, Work work)
{
    return runOnThreadStore(LocalDatabase::instance().origin(), std::move(work), worker);
}

} // namespace

// --- Object and state ---

LocalSyncClient &LocalSyncClient::instance()
{
    static LocalSyncClient *client = new LocalSyncClient;
    return *client;
}

LocalSyncClient::LocalSyncClient(QObject *parent)
    : QObject(parent)
{
    m_storeWorker.setMaxThreadCount(1);
    m_storeWorker.setExpiryTimeout(-1);
}

LocalDatabase &LocalSyncClient::store()
{
    return LocalDatabase::instance();
}

LocalSyncClient::~LocalSyncClient()
{
    m_storeWorker.waitForDone();
}

void LocalSyncClient::setTrustedCertificates(const QList<QSslCertificate> &certificates)
{
    m_trusted = certificates;
}

void LocalSyncClient::setChatUpload(const QString &messageId, const ChatUploadProgress &progress)
{
    QHash<QString, ChatUploadProgress> next = m_chatUploads;
    next.insert(messageId, progress);
    m_chatUploads = std::move(next);
    emit chatUploadsChanged();
}

QString LocalSyncClient::friendlyError(const std::exception &failure)
{
    return syncclient::friendlyError(failure);
}

// --- Request helpers ---

QUrl LocalSyncClient::uri(const QString &route, const QString &host)
{
    QString text =
        host.isEmpty() ? SyncClientBackend(store()).configuredServerHost() : host;
    text = text.trimmed();
    if (text.isEmpty())
        throw RuleError(QStringLiteral("No hay servidor configurado."));
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        text.prepend(QLatin1String("http://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(
            QStringLiteral("No se pudo leer la dirección del servidor: %1").arg(url.errorString()));
    if (url.scheme() != QLatin1String("https"))
        throw FormatError(QStringLiteral("El piloto en la nube requiere HTTPS."));
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw FormatError(QStringLiteral("Dirección de servidor inválida."));
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + route);
    return url;
}

QString LocalSyncClient::pairingCode(const QString &given)
{
    QString code = given;
    if (code.isEmpty())
        code = SyncClientBackend(store()).clientPairingCode();
    return code.trimmed();
}

void LocalSyncClient::authorize(QNetworkRequest &request, const QString &code)
{
    const QString value = pairingCode(code);
    if (!value.isEmpty())
        request.setRawHeader("x-velq-code", value.toUtf8());
}

void LocalSyncClient::prepare(QNetworkRequest &request, Duration timeout) const
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(timeout.count()));
    // A master that keeps a change sequence tells, with a snapshot, the
    // sequence it holds every change up to; others ignore the header.
    request.setRawHeader("x-velq-sequence", "1");
    if (!m_trusted.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(m_trusted);
        request.setSslConfiguration(configuration);
    }
}

QCoro::Task<Json> LocalSyncClient::requestJson(QString method, QUrl address,
                                               std::optional<Json> body, QString code,
                                               Duration timeout)
{
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    co_return co_await requestEncoded(std::move(method), std::move(address), payload,
                                      std::move(code), timeout);
}

namespace {
std::atomic<quint64> g_bytesSent{0};
std::atomic<quint64> g_bytesReceived{0};
} // namespace

quint64 LocalSyncClient::bytesSent()
{
    return g_bytesSent.load(std::memory_order_relaxed);
}

quint64 LocalSyncClient::bytesReceived()
{
    return g_bytesReceived.load(std::memory_order_relaxed);
}

QCoro::Task<Json> LocalSyncClient::requestEncoded(QString method, QUrl address, QByteArray payload,
                                                  QString code, Duration timeout,
                                                  std::shared_ptr<const RowSieve> sieve,
                                                  std::shared_ptr<LeftOutRows> *leftOut,
                                                  bool gzipped)
{
    HttpCall call(timeout);
    QNetworkRequest request(address);
    prepare(request, timeout);
    authorize(request, code);
    request.setRawHeader("content-type", "application/json; charset=utf-8");
    if (gzipped)
        request.setRawHeader("content-encoding", "gzip");
    request.setDecompressedSafetyCheckThreshold(kInflatedAnswerCheckBytes);
    g_bytesSent.fetch_add(quint64(payload.size()), std::memory_order_relaxed);
    QNetworkReply *reply = method == QLatin1String("POST") ? call.nam()->post(request, payload)
                                                           : call.nam()->get(request);
    payload = QByteArray();
    call.collectBody();
    call.start(reply, address);
    co_await call.head();
    co_await call.finished();
    call.throwIfNetworkFailure();
    const int status = call.status();
    // A busy master (or its front) may answer 503 without the protocol's JSON.
    if (status == 503)
        throw SyncHttpFailure(syncclient::serverBusyMessage(), address, status);
    QList<QByteArray> chunks = call.takeBody();
    const qint64 size = call.bodySize();
    // What arrived, before inflating: the reply's own count of bytes read
    // when the network layer inflated a gzip answer.
    g_bytesReceived.fetch_add(quint64(std::max<qint64>(size, call.reply()->attribute(
        QNetworkRequest::OriginalContentLengthAttribute).toLongLong())), std::memory_order_relaxed);

    std::shared_ptr<DecodedReply> decoded;
    if (size > kDecodeOnWorkerBytes)
    {
        auto pending = QtConcurrent::run([chunks = std::move(chunks), size, sieve]() mutable {
            QByteArray bytes = joinChunks(std::move(chunks), size);
            auto result = decodeReply(bytes, sieve.get());
            bytes = QByteArray();
            return result;
        });
        decoded = co_await pending;
    }
    else
        decoded = decodeReply(joinChunks(std::move(chunks), size), sieve.get());
    if (leftOut)
        *leftOut = decoded->leftOut;
    if (!decoded->utf8)
        throw FormatError(QStringLiteral("LA RESPUESTA DEL SERVIDOR NO ES TEXTO UTF-8 VÁLIDO."));
    if (!decoded->json) {
        QString message =
            QStringLiteral("LA RESPUESTA DEL SERVIDOR NO ES JSON VÁLIDO (HTTP %1).").arg(status);
        // A web server answered in place of the sync service: most often the
        // address lacks the path under which the service is published.
        if (!address.path().contains(kPublishedPath))
            message += kMissingPathHint;
        throw FormatError(message);
    }
    Json object = std::move(decoded->object);
    if (status >= 200 && status <= 299)
        co_return object;
    const auto error = object.find("error");
    const QString message = error != object.end() && !error->is_null()
                                ? jsonText(*error)
                                : QStringLiteral("ERROR HTTP %1").arg(status);
    throw SyncHttpFailure(message, address, status);
}

QCoro::Task<SyncResult> LocalSyncClient::testConnection(QString host, QString code,
                                                        Duration timeout)
{
    try {
        const Json reply =
            co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code, timeout);
        const bool ok = isTrue(reply, "ok");
        if (!ok)
            co_return SyncResult{false, QStringLiteral("EL SERVIDOR NO RESPONDIÓ CORRECTAMENTE.")};
        const auto name = reply.find("deviceName");
        const QString deviceName =
            name != reply.end() && !name->is_null() ? jsonText(*name) : QStringLiteral("VEKARO");
        co_return SyncResult{true, QStringLiteral("SERVIDOR ENCONTRADO: %1.").arg(deviceName)};
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
}

// --- Full exchange ---

QCoro::Task<SyncResult> LocalSyncClient::syncNow(Duration timeout, bool recordFailure)
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    if (m_syncing)
        co_return SyncResult::skippedWith(kBusyMessage);

    SyncClientBackend backend(store());
    QString host;
    QString code;
    try {
        if (backend.isServerNode()) {
            backend.confirmLocalSync();
            co_return SyncResult{true, kMasterMessage};
        }
        host = backend.configuredServerHost();
        code = backend.clientPairingCode();
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
    if (host.isEmpty() || code.isEmpty())
        co_return SyncResult::skippedWith(kUnlinkedMessage);

    FlagHold hold(m_syncing);
    try {
        const Json ping =
            co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code, timeout);
        for (const char *flag : kRequiredFlags) {
            if (!isNumberOne(ping, flag))
                throw RuleError(QStringLiteral("ACTUALIZA PRIMERO EL SERVIDOR A BUILD 77 PARA "
                                               "SINCRONIZAR PREOPERACIONALES ABIERTOS, CIERRES Y "
                                               "EDICIONES."));
        }

        // A master that keeps a change sequence exchanges only what changed
        // since this node last merged its copy; whole snapshots otherwise, and
        // whenever it asks for them.
        std::optional<qint64> since;
        if (isNumberOne(ping, "changeSequenceProtocol"))
            since = changelog::masterSequence(store());
        // The chat lane learns here whether this master answers its changes.
        if (isNumberOne(ping, "chatChangesProtocol"))
            m_chatChangesHost = host;
        else if (m_chatChangesHost == host)
            m_chatChangesHost.clear();

        std::shared_ptr<LocalEditGuard> edits;
        OutgoingSnapshot local;
        std::shared_ptr<Json> canonical;
        std::shared_ptr<LeftOutRows> leftOut;
        Json reply;
        for (;;) {
            edits = std::make_shared<LocalEditGuard>();
            if (since) {
                // Changes of a laptop away for long go gzip-encoded too.
                const bool gzipped = isNumberOne(ping, "gzipRequestProtocol");
                auto encode = [edits, from = *since, gzipped](LocalDatabase &db) {
                    OutgoingSnapshot outgoing = encodeChanges(db, *edits, from);
                    if (gzipped && outgoing.body.size() >= kGzipRequestFromBytes)
                        outgoing.body = gzip::compress(std::string_view(
                            outgoing.body.constData(), size_t(outgoing.body.size())));
                    else
                        outgoing.gzipped = false;
                    return outgoing;
                };
                auto encoding = startStoreWork(&m_storeWorker, std::move(encode));
                auto encoded = co_await encoding;
                local = encoded.take();
                QFuture<void> indexed = QtConcurrent::run([edits] { edits->indexSent(); });
                reply = co_await requestEncoded(kPost, uri(kChangesRoute, host),
                                                std::move(local.body), code, timeout, nullptr,
                                                nullptr, local.gzipped);
                co_await indexed;
                if (stale(startEpoch))
                    co_return SyncResult::dropped();
                // The master cannot answer changes since that sequence (its
                // copy was reset or restored): whole snapshots this time.
                if (isTrue(reply, "resetRequired") || isTrue(reply, "fullRequired")) {
                    since.reset();
                    auto releasing = startStoreWork(&m_storeWorker, [edits](LocalDatabase &db) {
                        edits->release();
                        // A master whose copy went back may lack files it
                        // confirmed: they are offered again.
                        filechecks::forgetAll(db.db());
                    });
                    auto released = co_await releasing;
                    released.take();
                    m_filesSettledAt.clear();
                    continue;
                }
                leftOut.reset();
            } else {
                // Export and encode on the worker; the edit guard remembers what was sent.
                // A whole copy goes gzip-encoded to a master that takes it so.
                const bool gzipped = isNumberOne(ping, "gzipRequestProtocol");
                auto encode = [edits, gzipped](LocalDatabase &db) {
                    OutgoingSnapshot outgoing = encodeOutgoing(db, edits.get());
                    if (gzipped)
                        outgoing.body = gzip::compress(std::string_view(
                            outgoing.body.constData(), size_t(outgoing.body.size())));
                    return outgoing;
                };
                auto encoding = startStoreWork(&m_storeWorker, std::move(encode));
                auto encoded = co_await encoding;
                local = encoded.take();

                // Rows the master returns exactly as they were sent, in tables whose
                // stored rows the canonical merge passes over, are left out unbuilt.
                QFuture<void> indexed = QtConcurrent::run([edits] { edits->indexSent(); });
                auto sieve = std::make_shared<IndexedSieve>(edits, indexed);
                reply = co_await requestEncoded(kPost, uri(kMergeRoute, host),
                                                std::move(local.body), code,
                                                std::max<Duration>(timeout, kWholeCopyStall),
                                                sieve, &leftOut, gzipped);
                co_await indexed;
                if (stale(startEpoch))
                    co_return SyncResult::dropped();
            }
            break;
        }
        const qint64 sent = local.sent;
        const QStringList sentChatMessages = local.chatMessages;
        const qint64 logMark = local.logMark;

        const auto snapshot = reply.find("snapshot");
        if (snapshot == reply.end() || !snapshot->is_object())
            throw FormatError(QStringLiteral("EL SERVIDOR NO DEVOLVIÓ LA BASE CANÓNICA."));
        // The master's copy moves to the worker that merges it.
        canonical = std::make_shared<Json>(std::move(*snapshot));
        reply.erase(snapshot);
        const qint64 received = receivedRecords(*canonical, leftOut.get());
        const bool reset = isTrue(reply, "resetRequired");
        const std::optional<qint64> generation = integerMember(*canonical, "dataGeneration");
        const qint64 localGeneration = backend.dataGeneration();
        if (generation && *generation < localGeneration) {
            auto freeing = QtConcurrent::run(
                [doomed = std::move(canonical), left = std::move(leftOut)]() mutable {
                    doomed.reset();
                    left.reset();
                });
            co_await freeing;
            co_return SyncResult::dropped();
        }

        const bool replace = !since && (reset || (generation && *generation != localGeneration));
        CanonicalAnswer answer;
        answer.peer = host;
        answer.sent = sent;
        answer.received = received;
        answer.accepted = integerMember(reply, "applied").value_or(0);
        answer.masterSequence = integerMember(reply, "sequence");
        // A whole copy (or a large answer of changes) goes in by short
        // transactions, so the window's saves go through meanwhile; a small
        // answer in one.
        const bool inSteps = !since || received >= kStagedAnswerRows;
        auto apply = [edits, replace, inSteps, answer, canonical = std::move(canonical),
                      leftOut = std::move(leftOut)](LocalDatabase &db) mutable {
                // Freed on another thread once the store is done with it.
                const ReleasedElsewhere freeing(canonical);
                Json &master = *canonical;
                const auto judged = [&canonical, &leftOut] {
                    releaseElsewhere(canonical);
                    leftOut.reset();
                };
                if (replace) {
                    // A replace takes the master's copy whole.
                    if (leftOut)
                        leftOut->restore(master);
                    SyncClientBackend(db).replaceWithCanonicalSnapshotInSteps(
                        master, answer.masterSequence, judged);
                    return SyncMergeOutcome{};
                }
                SyncClientBackend backend(db);
                edits->bind(backend);
                if (inSteps)
                    return mergeCanonicalAnswerInSteps(db, *edits, master, std::move(leftOut),
                                                       answer, judged);
                // The merge and the exchange's history row in one transaction.
                return mergeCanonicalAnswer(db, *edits, master, std::move(leftOut), answer);
        };
        auto applying = startStoreWork(&m_storeWorker, std::move(apply));
        auto applied_ = co_await applying;
        const SyncMergeOutcome merged = applied_.take();
        if (replace)
            ++m_epoch;

        QString chatUser;
        if (const auto user = backend.currentUser())
            chatUser = user->id;
        else
            chatUser = backend.backgroundChatUserId();
        auto confirm = [edits, sentChatMessages, chatUser, logMark, replace](LocalDatabase &db) {
                SyncClientBackend backend(db);
                edits->bind(backend);
                // The changes sent are confirmed: their entries go, and the
                // bookkeeping of the confirmation is not a change to send.
                // Entries written since the export stay for the next exchange.
                confirmClientExchange(db, *edits,
                                      replace ? std::nullopt : std::optional<qint64>(logMark));
                QStringList confirmed;
                const QString table = QStringLiteral("chat_messages");
                for (const QString &id : sentChatMessages) {
                    if (!edits->changedLocally(
                            table, LocalEditGuard::rowKey(table, Json{{"id", id.toStdString()}})))
                        confirmed.append(id);
                }
                backend.markPendingChatMessagesSent(confirmed, chatUser);
                edits->release();
        };
        auto confirming = startStoreWork(&m_storeWorker, std::move(confirm));
        auto confirmed = co_await confirming;
        confirmed.take();

        // The data is confirmed before any file moves: a pass of files is
        // bounded, and what it leaves goes in the next exchange's pass.
        // A pass that left nothing to do is not repeated while no row naming
        // a file changed here; after one, a pass reads only the rows changed
        // since (a year holds tens of thousands of photographs, each looked
        // at on disk), until files the master lacked are due again and every
        // row is read once more.
        int uploaded = 0;
        FileSyncStats files;
        std::vector<quint64> fileCounts;
        const bool counted = fileTableCounts(fileCounts);
        const qint64 lanesAt = QDateTime::currentMSecsSinceEpoch();
        const QString storePath = LocalDatabase::databasePath();
        const bool settled = counted && !m_filesSettledAt.empty() &&
                             storePath == m_filesSettledStore && m_epoch == m_filesSettledEpoch &&
                             lanesAt - m_filesSettledMs < kMissingFileRetryMs;
        if (settled && fileCounts == m_filesSettledAt) {
            files.pending = files.deferred = m_filesSettledDeferred;
        } else {
            std::optional<FilePassRows> rows;
            if (settled) {
                rows.emplace();
                const QStringList tables = SnapshotExport::syncFileTables();
                for (qsizetype i = 0; i < tables.size(); ++i) {
                    if (fileCounts[size_t(i)] == m_filesSettledAt[size_t(i)])
                        continue;
                    rows->tables.append(tables[i]);
                    rows->changedSince.insert(tables[i], m_filesSettledAt[size_t(i)]);
                }
            }
            // A purge or a replace while the pass runs leaves it unsettled.
            const qint64 passEpoch = m_epoch;
            int uploadsLeft = 0;
            uploaded = co_await uploadLocalFiles(host, code, timeout, std::nullopt, &uploadsLeft,
                                                 rows);
            files = co_await relinkAndDownloadFiles(host, code, timeout, std::nullopt, rows);
            files.pending += uploadsLeft;
            const bool leftNothing = files.pending == files.deferred;
            if (rows) {
                // The files the last whole pass left waiting on the master
                // are still waiting, whether or not this pass read their rows.
                const int waiting = std::max(m_filesSettledDeferred, files.deferred);
                files.pending += waiting - files.deferred;
                files.deferred = waiting;
            }
            if (counted && leftNothing && m_epoch == passEpoch) {
                m_filesSettledAt = std::move(fileCounts);
                if (!rows) {
                    m_filesSettledStore = storePath;
                    m_filesSettledEpoch = m_epoch;
                    m_filesSettledMs = lanesAt;
                    m_filesSettledDeferred = files.deferred;
                }
            } else {
                m_filesSettledAt.clear();
            }
        }
        answer.uploaded = uploaded;

        const qint64 applied = answer.accepted;
        if (merged.historyId.isEmpty()) {
            // A replace writes its row once the files are through.
            backend.addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                   QStringLiteral("%1 CAMBIO(S) ACEPTADO(S); %2 ARCHIVO(S) "
                                                  "SUBIDO(S), %3 DESCARGADO(S), %4 PENDIENTE(S).")
                                       .arg(applied)
                                       .arg(uploaded)
                                       .arg(files.downloaded)
                                       .arg(files.pending),
                                   host, QStringLiteral("OK"), sent, received);
        } else {
            completeExchangeHistory(store(), merged, answer, files.downloaded, files.pending);
        }
        if (since)
            co_await checkCopy(host, code, timeout, merged.refused > 0);
        QString message = reset ? QStringLiteral("EL SERVIDOR HABÍA SIDO REINICIADO O DEPURADO. SE "
                                                 "REEMPLAZÓ LA COPIA LOCAL POR LA VERSIÓN MAESTRA.")
                                : QStringLiteral("SINCRONIZACIÓN COMPLETADA.");
        if (files.pending > 0)
            message += QStringLiteral(" %1 ARCHIVO(S) QUEDARÁN PENDIENTES PARA EL PRÓXIMO INTENTO.")
                           .arg(files.pending);
        else
            message += QStringLiteral(" ARCHIVOS AL DÍA.");
        message += refusedRowsText(merged.refused);
        for (const QString &move : merged.refusedMoves)
            message += QLatin1Char(' ') + move;
        co_return SyncResult{true, message, sent, received, applied};
    } catch (const std::exception &failure) {
        // An exchange that ended half-way may have left the copies apart: the
        // next one that completes checks them.
        try {
            if (store().isOpen())
                store().writeSetting(kCheckDue, QStringLiteral("1"));
        } catch (const std::exception &) {
        }
        // A store closed during the exchange cannot take the history row; the
        // result still says why the exchange ended.
        if (recordFailure && store().isOpen())
            backend.addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                   syncclient::failureText(failure), host, QStringLiteral("ERROR"));
        co_return syncclient::failedResult(failure);
    }
}

QCoro::Task<void> LocalSyncClient::checkCopy(QString host, QString code, Duration timeout,
                                             bool refused)
{
    // Once a day, and after an exchange that refused rows or ended half-way,
    // the copy is compared with the master's, table by table; where they
    // differ, the next exchange takes whole snapshots again. Only a copy that
    // holds every change up to the master's sequence, with nothing of its own
    // left to send, can be compared. A master that moved on meanwhile leaves
    // out the tables changed since; they are compared at a later exchange.
    try {
        LocalDatabase &db = store();
        const QDateTime last =
            QDateTime::fromString(db.readSetting(kCheckedAt), Qt::ISODateWithMs);
        const bool due = refused || db.readSetting(kCheckDue) == QLatin1String("1") ||
                         !last.isValid() ||
                         last.secsTo(QDateTime::currentDateTimeUtc()) >= kCheckEverySeconds;
        if (!due || changelog::lastEntry(db.db()) > 0)
            co_return;
        const std::optional<qint64> held = changelog::masterSequence(db);
        if (!held)
            co_return;
        const QString storePath = LocalDatabase::databasePath();
        if (refused || m_checkLeft.empty() || m_checkStore != storePath) {
            m_checkLeft.assign(kSyncTables.size(), true);
            m_checkStore = storePath;
        }
        QUrl address = uri(kDigestRoute, host);
        QUrlQuery query(address);
        query.addQueryItem(QStringLiteral("since"), QString::number(*held));
        address.setQuery(query);
        const Json reply = co_await requestJson(kGet, address, std::nullopt, code, timeout);
        const std::optional<std::vector<bool>> compared =
            copydigest::comparable(reply, *held, m_checkLeft);
        if (!compared)
            co_return; // the master moved on meanwhile: the next exchange tries again
        auto digesting = startStoreWork(&m_storeWorker, [only = *compared](LocalDatabase &worker) {
            return copydigest::digestTables(worker.db(), &only);
        });
        auto digested = co_await digesting;
        const QStringList apart =
            copydigest::differingAmong(reply.at("tables"), digested.take(), *compared);
        if (changelog::lastEntry(db.db()) > 0 || m_checkStore != LocalDatabase::databasePath())
            co_return; // changed here meanwhile: compared next time
        if (!apart.isEmpty()) {
            m_checkLeft.clear();
            changelog::forgetMasterSequence(db);
            db.nodeSettings().addSyncHistory(
                QStringLiteral("BIDIRECTIONAL"),
                QStringLiteral("LA COPIA LOCAL DIFIERE DEL SERVIDOR EN %1. EL PRÓXIMO INTERCAMBIO "
                               "LA COMPARARÁ COMPLETA.")
                    .arg(apart.join(QStringLiteral(", ")).toUpper()),
                host, QStringLiteral("OK"));
        } else {
            for (size_t i = 0; i < m_checkLeft.size() && i < compared->size(); ++i)
                m_checkLeft[i] = m_checkLeft[i] && !(*compared)[i];
            if (std::find(m_checkLeft.begin(), m_checkLeft.end(), true) != m_checkLeft.end()) {
                // Tables changed on the master since: the check goes on.
                db.writeSetting(kCheckDue, QStringLiteral("1"));
                co_return;
            }
            m_checkLeft.clear();
        }
        db.writeSetting(kCheckDue, QStringLiteral("0"));
        db.writeSetting(kCheckedAt,
                        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    } catch (const std::exception &) {
        // The check is tried again after the next exchange.
    }
}

QCoro::Task<SyncResult> LocalSyncClient::initialDownload(QString host, QString code)
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    SyncClientBackend backend(store());
    try {
        Json reply =
            co_await requestJson(kGet, uri(kSnapshotRoute, host), std::nullopt, code,
                                 kWholeCopyStall);
        if (stale(startEpoch))
            co_return SyncResult::dropped();
        const auto snapshot = reply.find("snapshot");
        if (snapshot == reply.end() || !snapshot->is_object())
            throw FormatError(QStringLiteral("EL SERVIDOR NO ENTREGÓ UNA BASE VÁLIDA."));
        const qint64 received = SyncClientBackend::snapshotRecordCount(*snapshot);
        auto replacing = startStoreWork(
            &m_storeWorker, replaceInStepsWork(std::make_shared<Json>(std::move(*snapshot)),
                                               integerMember(reply, "sequence")));
        auto replaced = co_await replacing;
        replaced.take();
        ++m_epoch;
        backend.configureClientServer(host, code);
        const FileSyncStats files = co_await relinkAndDownloadFiles(host, code, 30s);
        backend.markDeviceLinkedForOffline();
        backend.markSyncCompleted();
        backend.addSyncHistory(QStringLiteral("DOWNLOAD"),
                               QStringLiteral("VINCULACIÓN INICIAL COMPLETADA. %1 ARCHIVO(S) "
                                              "DESCARGADO(S); %2 PENDIENTE(S).")
                                   .arg(files.downloaded)
                                   .arg(files.pending),
                               host, QStringLiteral("OK"), 0, received);
        const QString message =
            files.pending > 0
                ? QStringLiteral("DISPOSITIVO VINCULADO. %1 ARCHIVO(S) QUEDARÁN PENDIENTES PARA LA "
                                 "PRÓXIMA SINCRONIZACIÓN.")
                      .arg(files.pending)
                : QStringLiteral("DISPOSITIVO VINCULADO CORRECTAMENTE, INCLUIDOS LOS ARCHIVOS.");
        co_return SyncResult{true, message, 0, received, 0};
    } catch (const std::exception &failure) {
        try {
            if (store().isOpen())
                backend.addSyncHistory(QStringLiteral("DOWNLOAD"),
                                       syncclient::failureText(failure), host,
                                       QStringLiteral("ERROR"));
        } catch (const std::exception &) {
            // The result below still tells the person what failed.
        }
        co_return syncclient::failedResult(failure);
    }
}

// --- Chat lane ---

QCoro::Task<SyncResult> LocalSyncClient::syncChatNow()
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    if (m_chatSyncing)
    {
        SyncResult running{true, QStringLiteral("CHAT SINCRONIZANDO.")};
        running.skipped = true;
        co_return running;
    }

    SyncClientBackend backend(store());
    auto chatUserNow = [&backend]() -> QString {
        if (const auto user = backend.currentUser())
            return user->id;
        return backend.backgroundChatUserId();
    };
    QString chatUser;
    QString host;
    QString code;
    try {
        chatUser = chatUserNow();
        if (backend.isServerNode())
            co_return SyncResult{true, QStringLiteral("CHAT EN SERVIDOR.")};
        host = backend.configuredServerHost();
        code = backend.clientPairingCode();
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
    if (chatUser.isEmpty() || host.isEmpty() || code.isEmpty())
        co_return SyncResult::skippedWith(QStringLiteral("CHAT SIN SERVIDOR CONFIGURADO."));

    FlagHold hold(m_chatSyncing);
    const std::optional<QSet<QString>> chatKinds = QSet<QString>{kChatKind};
    bool fallBack = false;
    bool needsFullExchange = false;
    SyncResult outcome;
    try {
        if (backend.hasPendingChatAttachments(chatUser))
            co_await uploadLocalFiles(host, code, 120s, chatKinds);
        if (stale(startEpoch))
            co_return SyncResult::dropped();

        // A master that answers changes gets only what this node has to
        // merge (an idle lane sends no rows and costs it no write) and sends
        // back only what changed since the sequence this user last merged.
        const bool followsChanges = !m_chatChangesHost.isEmpty() && m_chatChangesHost == host;
        std::optional<qint64> since;
        if (followsChanges)
            since = changelog::chatSequence(store(), chatUser);
        const Json tables = followsChanges ? store().chatLane().exportPendingChatChanges(chatUser)
                                           : backend.exportChatSnapshot(chatUser, true);
        const Json receipts = backend.pendingChatReceipts(chatUser);
        const QStringList ids = chatMessageIds(tables);
        Json body{{"userId", chatUser.toStdString()},
                  {"dataGeneration", backend.dataGeneration()},
                  {"tables", tables},
                  {"receipts", receipts}};
        if (followsChanges) {
            body["since"] = since ? Json(*since) : Json(nullptr);
            // The receipts of the user's messages as last merged whole: the
            // master sends none while they are still the same.
            const QString digest = changelog::chatReceiptsDigest(store(), chatUser);
            body["receiptsDigest"] = digest.isEmpty() ? Json(nullptr) : Json(digest.toStdString());
        }
        Json reply = co_await requestJson(kPost, uri(kChatRoute, host), body, code, 4s);
        if (stale(startEpoch))
            co_return SyncResult::dropped();

        const std::optional<qint64> generation = strictInteger(reply, "dataGeneration");
        if (isTrue(reply, "resetRequired") ||
            (generation && *generation != backend.dataGeneration())) {
            needsFullExchange = true;
            try {
                changelog::forgetChatSequence(store(), chatUser);
            } catch (const std::exception &) {
            }
        } else {
            const auto replyTables = reply.find("tables");
            if (replyTables == reply.end() || !replyTables->is_object())
                throw FormatError(QStringLiteral("RESPUESTA DE CHAT INVÁLIDA."));
            if (chatUserNow() != chatUser)
                co_return SyncResult{false, QStringLiteral("LA SESIÓN CAMBIÓ.")};
            qint64 rows = 0;
            for (const auto &list : replyTables->items()) {
                if (list.value().is_array())
                    rows += qint64(list.value().size());
            }
            const std::optional<qint64> answered =
                followsChanges ? strictInteger(reply, "sequence") : std::nullopt;
            QString answeredDigest;
            if (const auto digest = reply.find("receiptsDigest");
                followsChanges && digest != reply.end() && digest->is_string())
                answeredDigest = QString::fromStdString(digest->get<std::string>());
            // The writes run on the store worker: while a full exchange holds
            // the write lock, waiting for it must not stop the window.
            auto answer = std::make_shared<Json>(std::move(reply));
            auto apply = [answer, ids, chatUser, followsChanges, since, answered,
                          answeredDigest](LocalDatabase &db) {
                SyncClientBackend worker(db);
                const Json none = Json::array();
                const Json &tables = answer->at("tables");
                worker.mergeChatSnapshot(tables, true);
                if (followsChanges) {
                    // The answer holds every change of the user's chat up to
                    // its sequence on top of what he held at `since`; unless
                    // the copy was replaced meanwhile (which forgets it).
                    Transaction tx(db.db());
                    if (!answered)
                        changelog::forgetChatSequence(db, chatUser);
                    else if (changelog::chatSequence(db, chatUser) == since)
                        changelog::setChatSequence(db, chatUser, *answered);
                    tx.commit();
                } else {
                    // A master that does not follow changes (an older one in
                    // its place) answers whole: what was merged from the one
                    // before is not known to hold up.
                    changelog::forgetChatSequence(db, chatUser);
                }
                worker.markPendingChatMessagesSent(ids, chatUser);
                const auto acknowledged = answer->find("acknowledgedReceipts");
                const auto senderReceipts = answer->find("receipts");
                worker.confirmChatReceipts(chatUser,
                                           acknowledged != answer->end() ? *acknowledged : none);
                const int passedOver = worker.mergeChatReceiptsForSender(
                    chatUser, senderReceipts != answer->end() ? *senderReceipts : none);
                if (followsChanges) {
                    // Kept only when every receipt was taken, and on the copy
                    // the sequence was kept for: a receipt passed over (its
                    // message not here yet) must come again.
                    Transaction tx(db.db());
                    const bool whole = passedOver == 0 && !answeredDigest.isEmpty() && answered &&
                                       changelog::chatSequence(db, chatUser) == answered;
                    changelog::setChatReceiptsDigest(db, chatUser,
                                                     whole ? answeredDigest : QString());
                    tx.commit();
                }
                worker.markChatMessagesDelivered(chatUser);
                return worker.hasPendingChatFileDownloads();
            };
            auto applying = startStoreWork(&m_storeWorker, std::move(apply));
            auto applied = co_await applying;
            if (applied.take())
                co_await relinkAndDownloadFiles(host, code, 30s, chatKinds);
            outcome = SyncResult{true, QStringLiteral("CHAT SINCRONIZADO.")};
            outcome.sent = qint64(ids.size());
            outcome.received = rows;
        }
    } catch (const SyncHttpFailure &failure) {
        // A master without the chat route answers that it does not know it; the
        // full exchange carries the chat instead. Its text is compared without
        // regard to case ("RUTA NO ENCONTRADA." is what the master says).
        if (failure.message().contains(QStringLiteral("Ruta no encontrada"), Qt::CaseInsensitive))
            fallBack = true;
        else
            co_return syncclient::failedResult(failure);
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
    if (fallBack || needsFullExchange)
        co_return co_await syncNow(4s, false);
    co_return outcome;
}

// --- Remote operations ---

QCoro::Task<SyncResult> LocalSyncClient::purgeOperationalData(QString password, QString companyId)
{
    if (m_purging)
        throw RuleError(QStringLiteral("YA HAY UNA LIMPIEZA EN CURSO."));
    SyncClientBackend backend(store());
    const std::optional<AppUser> user = backend.currentUser();
    if (!user || user->role != QLatin1String("SUPER_ADMIN") ||
        !backend.verifySuperAdminPassword(password))
        throw RuleError(QStringLiteral("LA LIMPIEZA REQUIERE AL SUPER ADMINISTRADOR."));
    const bool all = companyId.isNull();

    if (backend.isServerNode()) {
        FlagHold hold(m_purging);
        ++m_epoch;
        auto purge = [all, companyId](LocalDatabase &db) {
            SyncClientBackend worker(db);
            if (all)
                worker.purgeAllOperationalData();
            else
                worker.purgeCompany(companyId);
        };
        auto purging = startStoreWork(&m_storeWorker, std::move(purge));
        auto purged = co_await purging;
        purged.take();
        co_return SyncResult{true, QStringLiteral("LIMPIEZA COMPLETADA EN EL SERVIDOR.")};
    }

    const QString host = backend.configuredServerHost();
    const QString code = backend.clientPairingCode();
    if (host.isEmpty() || code.isEmpty())
        throw RuleError(QStringLiteral("VINCULA EL DISPOSITIVO CON EL SERVIDOR ANTES DE LIMPIAR."));

    FlagHold hold(m_purging);
    ++m_epoch;
    const Json ping = co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code);
    if (!isNumberOne(ping, "purgeProtocol"))
        throw RuleError(
            QStringLiteral("ACTUALIZA EL SERVIDOR PARA HABILITAR LA LIMPIEZA SINCRONIZADA."));
    if (!all)
        co_await uploadLocalFiles(host, code, 60s);

    const QString requestId = backend.pendingPurgeRequestId(companyId);
    const Json body{{"requestId", requestId.toStdString()},
                    {"scope", all ? "ALL" : "COMPANY"},
                    {"companyId", all ? Json() : Json(companyId.toStdString())},
                    {"userId", user->id.toStdString()},
                    {"password", password.toStdString()},
                    {"dataGeneration", backend.dataGeneration()}};
    QByteArray encoded;
    if (all) {
        encoded = QByteArray::fromStdString(body.dump());
    } else {
        // The company purge carries the local snapshot last, encoded on the worker.
        std::string prefix = body.dump();
        prefix.back() = ',';
        auto encode = [prefix](LocalDatabase &db) { return encodeOutgoing(db, nullptr, prefix); };
        auto encoding = startStoreWork(&m_storeWorker, std::move(encode));
        auto outgoing = co_await encoding;
        encoded = outgoing.take().body;
    }
    Json reply = co_await requestEncoded(kPost, uri(kPurgeRoute, host), std::move(encoded), code,
                                         60s);
    const auto snapshot = reply.find("snapshot");
    const auto answeredId = reply.find("requestId");
    if (!isTrue(reply, "ok") || answeredId == reply.end() || !answeredId->is_string() ||
        QString::fromStdString(answeredId->get<std::string>()) != requestId ||
        snapshot == reply.end() || !snapshot->is_object())
        throw FormatError(QStringLiteral("EL SERVIDOR NO CONFIRMÓ LA LIMPIEZA."));

    auto replacing =
        startStoreWork(&m_storeWorker, replaceWork(std::make_shared<Json>(std::move(*snapshot))));
    auto replaced = co_await replacing;
    replaced.take();
    backend.setCurrentUser(backend.getActiveUserById(user->id));
    backend.confirmPurgeRequest(requestId, companyId);
    backend.markDeviceLinkedForOffline();
    backend.markSyncCompleted();

    QString message;
    if (isTrue(reply, "alreadyApplied"))
        message = QStringLiteral(
            "LA LIMPIEZA YA HABÍA SIDO APLICADA. SE RECUPERARON LOS DATOS ACTUALES DEL SERVIDOR.");
    else if (all)
        message = QStringLiteral(
            "LIMPIEZA CONFIRMADA EN EL SERVIDOR. NO QUEDAN EMPRESAS NI REGISTROS OPERATIVOS.");
    else
        message = QStringLiteral("EMPRESA Y DATOS ASOCIADOS ELIMINADOS DEL SERVIDOR.");
    co_return SyncResult{true, message};
}

QCoro::Task<void> LocalSyncClient::respondCrewChange(bool approve, QString requestId,
                                                     QString response)
{
    if (m_purging)
        throw RuleError(QStringLiteral("ESPERA A QUE TERMINE LA LIMPIEZA."));
    const qint64 startEpoch = m_epoch;
    SyncClientBackend backend(store());
    const std::optional<AppUser> user = backend.currentUser();
    if (!user)
        throw RuleError(QStringLiteral("INICIA SESIÓN PARA ATENDER LA SOLICITUD."));
    if (backend.isServerNode()) {
        backend.respondValidatedCrewChange(approve, requestId, response);
        co_return;
    }

    const SyncResult exchange = co_await syncNow(12s, false);
    if (!exchange.ok)
        throw RuleError(QStringLiteral("CONECTA CON EL SERVIDOR PARA APROBAR O RECHAZAR. ") +
                        exchange.message);
    if (stale(startEpoch))
        throw RuleError(kDroppedMessage);

    const Json body{{"userId", user->id.toStdString()},
                    {"requestId", requestId.toStdString()},
                    {"approve", approve},
                    {"response", response.toStdString()}};
    Json reply = co_await requestJson(kPost, uri(kCrewChangeRoute), body, QString(), 12s);
    if (stale(startEpoch))
        throw RuleError(kDroppedMessage);
    const auto snapshot = reply.find("snapshot");
    if (snapshot == reply.end() || !snapshot->is_object())
        co_return;
    const std::optional<qint64> generation = strictInteger(*snapshot, "dataGeneration");
    const qint64 localGeneration = backend.dataGeneration();
    if (generation && *generation < localGeneration)
        throw RuleError(kDroppedMessage);
    auto master = std::make_shared<Json>(std::move(*snapshot));
    if (generation && *generation != localGeneration) {
        auto replacing = startStoreWork(&m_storeWorker, replaceWork(std::move(master)));
        auto replaced = co_await replacing;
        replaced.take();
        ++m_epoch;
    } else {
        auto merging = startStoreWork(&m_storeWorker, mergeWork(std::move(master)));
        auto merged = co_await merging;
        merged.take();
    }
}

// --- File transfer ---

qint64 LocalSyncClient::downloadLimit(const QString &kind)
{
    if (kind == QLatin1String("announcement"))
        return 10 * 1024 * 1024;
    if (kind == kChatKind)
        return 100 * 1024 * 1024;
    return 20 * 1024 * 1024;
}

QUrl LocalSyncClient::fileUri(const QString &route, const QString &id, const QString &host,
                              const QString &kind, const QString &filename,
                              std::optional<qint64> size, const QString &hash)
{
    QUrl url = uri(route, host);
    QStringList parts;
    auto add = [&parts](const char *key, const QString &value) {
        parts.append(QString::fromLatin1(key) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("kind", kind);
    add("id", id);
    if (!filename.isEmpty())
        add("filename", filename);
    if (size)
        add("size", QString::number(*size));
    if (!hash.isEmpty())
        add("sha256", hash);
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QCoro::Task<int> LocalSyncClient::uploadLocalFiles(QString host, QString code, Duration timeout,
                                                   std::optional<QSet<QString>> onlyKinds,
                                                   int *pending, std::optional<FilePassRows> rows)
{
    auto scanning = startStoreWork(&m_storeWorker,
                                   uploadCandidatesWork(std::move(onlyKinds), std::move(rows)));
    auto scanned = co_await scanning;
    const QList<SyncFileReference> candidates = scanned.take();
    const bool bounded = pending != nullptr;
    const auto started = std::chrono::steady_clock::now();
    int uploaded = 0;
    qsizetype next = 0;
    for (; next < candidates.size(); ++next) {
        if (bounded && (next >= kFilesPerPass ||
                        std::chrono::steady_clock::now() - started > kFilePassTime))
            break;
        bool failed = false;
        try {
            if (co_await uploadLocalFile(candidates[next], host, code, timeout))
                ++uploaded;
        } catch (const std::exception &) {
            if (!bounded)
                throw;
            failed = true;
        }
        // A file the master refused or a connection that failed waits for the
        // next pass; the others of this one still go while there is time.
        if (failed)
            ++*pending;
    }
    if (bounded)
        *pending += int(candidates.size() - next);
    co_return uploaded;
}

QCoro::Task<bool> LocalSyncClient::uploadLocalFile(SyncFileReference reference, QString host,
                                                   QString code, Duration timeout)
{
    SyncClientBackend backend(store());
    const QString normalized = normalizeLocalSyncFile(reference.path, reference.id, reference.kind);
    // Only files of the archive leave this device.
    const QString archived = archivedFilePath(normalized);
    if (archived.isEmpty())
        co_return false;
    if (normalized != reference.path)
        backend.setSyncFilePath(reference.kind, reference.id, normalized);

    const bool chat = reference.kind == kChatKind;
    const qint64 total = QFileInfo(archived).size();
    if (chat)
        setChatUpload(reference.id, {ChatUploadStage::Checking, 0, total});
    try {
        const QString hash = sha256OfFile(archived);
        const Json status = co_await requestJson(
            kGet, fileUri(kFileStatusRoute, reference.id, host, reference.kind, QString(), total, hash),
            std::nullopt, code, timeout);
        if (isTrue(status, "sameHash")) {
            filechecks::note(store().db(), reference.kind, reference.id, normalized);
            if (chat)
                setChatUpload(reference.id, {ChatUploadStage::Uploaded, total, total});
            co_return false;
        }
    } catch (const std::exception &failure) {
        if (chat)
            setChatUpload(reference.id, {ChatUploadStage::Failed, 0, total, friendlyError(failure)});
        throw;
    }
    co_await uploadBinary(reference.id, archived, host, reference.kind, code, timeout);
    filechecks::note(store().db(), reference.kind, reference.id, normalized);
    co_return true;
}

QCoro::Task<void> LocalSyncClient::uploadBinary(QString id, QString path, QString host,
                                                QString kind, QString code, Duration timeout)
{
    const bool chat = kind == kChatKind;
    const qint64 total = QFileInfo(path).size();
    try {
        HttpCall call(timeout);
        const QUrl address = fileUri(kFileUploadRoute, id, host, kind, fileNameFromPath(path));
        QNetworkRequest request(address);
        prepare(request, timeout);
        authorize(request, code);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/octet-stream"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, total);
        auto *file = new QFile(path, call.nam());
        if (!file->open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("No se pudo leer el archivo %1.")
                                         .arg(fileNameFromPath(path))
                                         .toStdString());
        if (chat)
            setChatUpload(id, {ChatUploadStage::Uploading, 0, total});
        QNetworkReply *reply = call.nam()->post(request, file);
        auto progress = std::make_shared<qint64>(0);
        QObject::connect(reply, &QNetworkReply::uploadProgress, call.wait(),
                         [this, progress, chat, id, total](qint64 bytes, qint64) {
                             if (bytes <= *progress || bytes > total)
                                 return;
                             *progress = bytes;
                             if (chat)
                                 setChatUpload(id, {bytes < total ? ChatUploadStage::Uploading
                                                                  : ChatUploadStage::Confirming,
                                                    bytes, total});
                         });
        call.start(reply, address);
        // The body goes out while the master reads it: the wait runs out only
        // when nothing has moved for `timeout` (no byte sent, then no answer).
        qint64 seen = -1;
        while (!call.headArrived()) {
            if (*progress != seen) {
                seen = *progress;
                call.wait()->restartDeadline();
            }
            co_await call.wait()->next();
            if (call.headArrived())
                break;
            if (call.wait()->timedOut() && *progress == seen) {
                QObject::disconnect(reply, nullptr, call.wait(), nullptr);
                reply->abort();
                throw SyncTimeoutFailure(
                    QStringLiteral("el servidor no recibió el archivo a tiempo [%1]")
                        .arg(address.toString(QUrl::RemoveQuery)));
            }
        }
        co_await call.finished();
        call.throwIfNetworkFailure();
        const int status = call.status();
        const QByteArray bytes = reply->readAll();
        if (status < 200 || status > 299) {
            const Json decoded =
                parseBoundedJsonOrDiscarded({bytes.constData(), size_t(bytes.size())});
            QString message = QStringLiteral("ERROR HTTP %1").arg(status);
            if (decoded.is_object()) {
                const auto error = decoded.find("error");
                if (error != decoded.end() && !error->is_null())
                    message = jsonText(*error);
            }
            throw SyncHttpFailure(message, address, status);
        }
        if (chat)
            setChatUpload(id, {ChatUploadStage::Uploaded, total, total});
    } catch (const std::exception &failure) {
        if (chat)
            setChatUpload(id, {ChatUploadStage::Failed, 0, total, friendlyError(failure)});
        throw;
    }
}

QCoro::Task<FileSyncStats>
LocalSyncClient::relinkAndDownloadFiles(QString host, QString code, Duration timeout,
                                        std::optional<QSet<QString>> onlyKinds,
                                        std::optional<FilePassRows> rows)
{
    SyncClientBackend backend(store());
    auto scanning = startStoreWork(&m_storeWorker, missingFilesWork(onlyKinds, std::move(rows)));
    auto scanned = co_await scanning;
    const QList<SyncFileReference> references = scanned.take();
    FileSyncStats stats;
    // Where a file lies on this node is its own bookkeeping, not a change
    // of the row to send to the master.
    const auto pointAt = [this, &backend](const SyncFileReference &reference, const QString &path) {
        Connection &c = store().db();
        Transaction tx(c, !c.inTransaction());
        changelog::setLogging(c, false);
        backend.setSyncFilePath(reference.kind, reference.id, path);
        changelog::setLogging(c, true);
        tx.commit();
    };
    // The files to fetch this pass: a laptop missing tens of thousands of
    // files takes them over many exchanges, a bounded number each time and a
    // few at once, so that its data goes on being exchanged meanwhile. A file
    // the master did not have is asked for again only after a while.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto started = std::chrono::steady_clock::now();
    std::vector<SyncFileReference> wanted;
    for (const SyncFileReference &reference : references) {
        const QString expected = reference.kind.startsWith(QLatin1String("work_order_evidence"))
                                     ? fileNameFromSyncMarker(reference.path)
                                     : QString();
        const std::optional<QString> stored =
            findStoredSyncFile(reference.id, reference.kind, expected);
        if (stored && QFileInfo(*stored).isFile()) {
            pointAt(reference, *stored);
            continue;
        }
        const auto missing = m_missingUntil.constFind(reference.kind + QLatin1Char('/') + reference.id);
        if (missing != m_missingUntil.constEnd() && missing.value() > now) {
            ++stats.pending;
            ++stats.deferred;
            continue;
        }
        if (int(wanted.size()) >= kFilesPerPass) {
            ++stats.pending;
            continue;
        }
        wanted.push_back(reference);
    }
    for (size_t next = 0; next < wanted.size();) {
        if (std::chrono::steady_clock::now() - started > kFilePassTime) {
            stats.pending += int(wanted.size() - next);
            break;
        }
        const size_t end = std::min(wanted.size(), next + kFilesAtOnce);
        // Started together (a task runs until its first wait), awaited in turn.
        std::vector<QCoro::Task<std::optional<QString>>> fetching;
        for (size_t i = next; i < end; ++i)
            fetching.push_back(downloadBinary(wanted[i].id, host, wanted[i].kind, wanted[i].path,
                                              code, timeout));
        for (size_t i = next; i < end; ++i) {
            const SyncFileReference &reference = wanted[i];
            const QString key = reference.kind + QLatin1Char('/') + reference.id;
            bool fetched = false;
            try {
                const std::optional<QString> path = co_await fetching[i - next];
                if (path) {
                    pointAt(reference, *path);
                    // Fetched from the master: it holds this file.
                    filechecks::note(store().db(), reference.kind, reference.id, *path);
                    fetched = true;
                    m_missingUntil.remove(key);
                } else {
                    m_missingUntil.insert(key, QDateTime::currentMSecsSinceEpoch() +
                                                   kMissingFileRetryMs);
                }
            } catch (const std::exception &) {
                fetched = false;
            }
            if (fetched)
                ++stats.downloaded;
            else
                ++stats.pending;
        }
        next = end;
    }
    co_return stats;
}

quint64 LocalSyncClient::fileReferencesRead()
{
    return g_fileReferencesRead.load(std::memory_order_relaxed);
}

QCoro::Task<std::optional<QString>> LocalSyncClient::downloadBinary(QString id, QString host,
                                                                    QString kind, QString path,
                                                                    QString code, Duration timeout)
{
    const QString tooLarge =
        QStringLiteral("EL ARCHIVO REMOTO SUPERA EL LÍMITE DE SINCRONIZACIÓN.");
    HttpCall call(timeout);
    const QUrl address = fileUri(kFileDownloadRoute, id, host, kind);
    QNetworkRequest request(address);
    prepare(request, timeout);
    authorize(request, code);
    QNetworkReply *reply = call.nam()->get(request);
    call.start(reply, address);
    co_await call.head();
    call.throwIfNetworkFailure();
    const int status = call.status();
    if (status == 404) {
        // The master does not hold the file (yet). Its short answer is read to
        // the end rather than cut: Qt may already have the failure it reports
        // for a 404 on its way, and aborting the reply then made it report a
        // second one.
        co_await call.finished();
        co_return std::nullopt;
    }
    if (status < 200 || status > 299) {
        co_await call.finished();
        const QString text = QString::fromUtf8(reply->readAll()).trimmed();
        throw SyncHttpFailure(text.isEmpty() ? QStringLiteral("ERROR HTTP %1").arg(status) : text,
                              address, status);
    }
    const qint64 limit = downloadLimit(kind);
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > limit) {
        reply->abort();
        throw RuleError(tooLarge);
    }
    QString name = QString::fromUtf8(reply->rawHeader("x-velq-filename"));
    if (name.trimmed().isEmpty())
        name = isSyncFileMarker(path) ? fileNameFromSyncMarker(path) : fileNameFromPath(path);

    IncomingSyncFile incoming(id, kind, limit, name);
    try {
        // The body streams into the archive; the wait runs out only when no byte
        // arrives for `timeout`.
        while (true) {
            incoming.write(reply->readAll());
            if (reply->isFinished())
                break;
            call.wait()->restartDeadline();
            co_await call.wait()->next();
            if (call.wait()->timedOut() && reply->bytesAvailable() == 0 && !reply->isFinished()) {
                reply->abort();
                throw SyncTimeoutFailure(QStringLiteral("el archivo dejó de llegar [%1]")
                                             .arg(address.toString(QUrl::RemoveQuery)));
            }
        }
        incoming.write(reply->readAll());
        if (reply->error() != QNetworkReply::NoError)
            throw SyncNetworkFailure(
                QStringLiteral("la descarga se interrumpió (%1).").arg(reply->errorString()));
        co_return incoming.finish();
    } catch (const SyncFileTooLargeException &) {
        reply->abort();
        throw RuleError(tooLarge);
    } catch (const SyncFileEmptyException &) {
        co_return std::nullopt;
    }
}
