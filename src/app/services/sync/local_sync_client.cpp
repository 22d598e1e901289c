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
#include "services/sync/refused_rows.h"
#include "services/sync/local_edit_guard.h"
#include "services/sync/sync_exchange.h"
#include "services/sync/reply_wait.h"
#include "services/sync/snapshot_merge.h"
#include "services/sync/sync_client_backend.h"
#include "services/sync/sync_activity.h"
#include "services/sync/sync_client_failure.h"
#include "services/sync/sync_client_support.h"
#include "services/sync/sync_http_call.h"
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
using syncclient::HttpCall;
using syncclient::support::chatMessageIds;
using syncclient::support::FlagHold;
using syncclient::support::integerMember;
using syncclient::support::isNumberOne;
using syncclient::support::isTrue;
using syncclient::support::jsonText;
using syncclient::support::startStoreWork;
using syncclient::support::strictInteger;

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
const QString kDeviceLinkRoute = QStringLiteral("/api/v1/devices/link");
const QString kPurgeRoute = QStringLiteral("/api/v1/admin/purge");
const QString kCrewChangeRoute = QStringLiteral("/api/v1/crew-change/respond");
const QString kFileStatusRoute = QStringLiteral("/api/v1/files/status");
const QString kFileUploadRoute = QStringLiteral("/api/v1/files/upload");
const QString kFileDownloadRoute = QStringLiteral("/api/v1/files/download");

// The path under which a master's sync service is published, and what an
// answer from elsewhere on its host suggests.
const QString kPublishedPath = QStringLiteral("/pilot-sync");
// One file pass fetches at most this many files, this many at once, and
// starts no more after this time; the rest wait for the next exchange.
constexpr std::chrono::seconds kFilePassTime{8};
// While files remain after an exchange's pass, the lane goes on by itself in
// passes of this length, at most this many in a row; the next exchange
// resumes whatever is left.
constexpr std::chrono::seconds kFileContinuationTime{60};
constexpr int kFileContinuationPasses = 500;
// Once the master has answered the ping, it may work this long on an
// exchange without a byte moving before the exchange gives up: a busy master
// reads, merges and encodes before its first byte, and a short automatic
// time-out would end exchanges whose answer is on its way. The ping itself
// keeps the caller's time-out, so a master that is not there is found at once.
using syncclient::support::kMasterWorkSilence;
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


// Reports the work of one owner to SyncActivity while it lasts, and says it
// ended on every path out.
class ActivityHold
{
public:
    explicit ActivityHold(QString owner)
        : m_owner(std::move(owner))
    {}
    ~ActivityHold() { SyncActivity::end(m_owner); }
    ActivityHold(const ActivityHold &) = delete;
    ActivityHold &operator=(const ActivityHold &) = delete;

    void report(const QString &stage, qint64 done = -1, qint64 total = -1,
                const QString &unit = QString()) const
    {
        SyncActivity::report(m_owner, {stage, done, total, unit});
    }
    const QString &owner() const { return m_owner; }

private:
    QString m_owner;
};

// Names the stage a long transfer reports (with the megabytes that moved) for
// as long as it is held.
class TransferStage
{
public:
    TransferStage(std::optional<std::pair<QString, QString>> &slot, const QString &owner,
                  const QString &stage)
        : m_slot(slot)
    {
        m_slot = std::make_pair(owner, stage);
    }
    ~TransferStage() { m_slot.reset(); }
    TransferStage(const TransferStage &) = delete;
    TransferStage &operator=(const TransferStage &) = delete;

private:
    std::optional<std::pair<QString, QString>> &m_slot;
};

// An answer body decoded: the object it holds (empty when the body is empty or
// not an object), or which check it failed.
struct DecodedReply
{
    bool inflated = true; // a gzip-encoded body inflated whole
    bool tooLarge = false; // ... or it inflated past its bound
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
// forty times (rows alike but for their ids and times). An answer may inflate
// to this size, or to kInflatedAnswerRatio times what arrived if that is more.
constexpr qint64 kInflatedAnswerCheckBytes = 256 * 1024 * 1024;
constexpr qint64 kInflatedAnswerRatio = 40;

enum class AnswerEncoding { Plain, Gzip, Unknown };

AnswerEncoding answerEncoding(const QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return AnswerEncoding::Plain;
    if (encoding == "gzip" || encoding == "x-gzip")
        return AnswerEncoding::Gzip;
    return AnswerEncoding::Unknown;
}

// The body of a gzip-encoded answer, inflated within its bound; empty with
// the state when it is broken or inflates past the bound.
gzip::Inflater::State inflateAnswer(QList<QByteArray> chunks, qint64 size, QByteArray &out)
{
    const qint64 limit = std::max(kInflatedAnswerCheckBytes, size * kInflatedAnswerRatio);
    out.reserve(qsizetype(std::min(limit, size * 8 + 1024)));
    gzip::Inflater inflater;
    for (QByteArray &chunk : chunks) {
        inflater.add(chunk.constData(), size_t(chunk.size()), out, limit);
        chunk = QByteArray();
        if (inflater.state() != gzip::Inflater::State::More)
            break;
    }
    if (inflater.state() != gzip::Inflater::State::Done)
        out = QByteArray();
    return inflater.state() == gzip::Inflater::State::More ? gzip::Inflater::State::Broken
                                                            : inflater.state();
}

// The body as one text: inflated on this thread when it came gzip-encoded.
std::shared_ptr<DecodedReply> decodeAnswer(QList<QByteArray> chunks, qint64 size,
                                           AnswerEncoding encoding, const RowSieve *sieve)
{
    QByteArray bytes;
    if (encoding == AnswerEncoding::Gzip) {
        const gzip::Inflater::State state = inflateAnswer(std::move(chunks), size, bytes);
        if (state != gzip::Inflater::State::Done) {
            auto failed = std::make_shared<DecodedReply>();
            failed->inflated = false;
            failed->tooLarge = state == gzip::Inflater::State::TooLarge;
            return failed;
        }
    } else if (encoding == AnswerEncoding::Unknown) {
        auto failed = std::make_shared<DecodedReply>();
        failed->inflated = false;
        return failed;
    } else {
        bytes = joinChunks(std::move(chunks), size);
    }
    auto result = decodeReply(bytes, sieve);
    bytes = QByteArray();
    return result;
}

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
    // The lane ends (in the destructor) before this object does.
    m_files = std::make_unique<SyncFileLane>(
        [this](const QString &id, const ChatUploadProgress &progress) {
            QMetaObject::invokeMethod(
                this, [this, id, progress] { setChatUpload(id, progress); },
                Qt::QueuedConnection);
        });
}

LocalDatabase &LocalSyncClient::store()
{
    return LocalDatabase::instance();
}

LocalSyncClient::~LocalSyncClient()
{
    m_files.reset();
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
    return syncclient::routeAddress(
        route, host.isEmpty() ? SyncClientBackend(store()).configuredServerHost() : host);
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
    syncclient::setCredential(request, pairingCode(code));
}

void LocalSyncClient::prepare(QNetworkRequest &request, Duration timeout) const
{
    // The link code goes apart (authorize), from the setting when none is given.
    syncclient::prepareRequest(request, timeout, m_trusted, QString());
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
    // Asked for by name, a gzip answer reaches this code as it came: it is
    // inflated with the decoding, off this thread (the network layer would
    // inflate it on this thread as it arrives).
    request.setRawHeader("accept-encoding", "gzip");
    g_bytesSent.fetch_add(quint64(payload.size()), std::memory_order_relaxed);
    QNetworkReply *reply = method == QLatin1String("POST") ? call.nam()->post(request, payload)
                                                           : call.nam()->get(request);
    payload = QByteArray();
    call.collectBody();
    call.start(reply, address);
    const QString routePath = address.path();
    if (m_transferStage &&
        (routePath.endsWith(kMergeRoute) || routePath.endsWith(kChangesRoute) ||
         routePath.endsWith(kSnapshotRoute))) {
        // A long answer shows the megabytes that arrived.
        const auto [owner, stage] = *m_transferStage;
        QObject::connect(reply, &QNetworkReply::downloadProgress, call.wait(),
                         [owner, stage](qint64 received, qint64 total) {
                             constexpr qint64 mb = 1024 * 1024;
                             SyncActivity::report(owner, {stage, received / mb,
                                                          total > 0 ? (total + mb - 1) / mb : -1,
                                                          QStringLiteral("MB")});
                         });
    }
    co_await call.head();
    co_await call.finished();
    call.throwIfNetworkFailure();
    const int status = call.status();
    // A busy master (or its front) may answer 503 without the protocol's JSON.
    if (status == 503)
        throw SyncHttpFailure(syncclient::serverBusyMessage(), address, status);
    QList<QByteArray> chunks = call.takeBody();
    const qint64 size = call.bodySize();
    g_bytesReceived.fetch_add(quint64(size), std::memory_order_relaxed);
    const AnswerEncoding encoding = answerEncoding(call.reply());

    std::shared_ptr<DecodedReply> decoded;
    if (size > kDecodeOnWorkerBytes || encoding == AnswerEncoding::Gzip) {
        auto pending = QtConcurrent::run([chunks = std::move(chunks), size, encoding, sieve]() mutable {
            return decodeAnswer(std::move(chunks), size, encoding, sieve.get());
        });
        decoded = co_await pending;
    } else {
        decoded = decodeAnswer(std::move(chunks), size, encoding, sieve.get());
    }
    if (!decoded->inflated)
        throw FormatError(decoded->tooLarge
                              ? QStringLiteral("LA RESPUESTA DEL SERVIDOR ES DEMASIADO GRANDE "
                                               "AL DESCOMPRIMIRLA.")
                              : QStringLiteral("LA RESPUESTA COMPRIMIDA DEL SERVIDOR ESTÁ "
                                               "DAÑADA (HTTP %1).")
                                    .arg(status));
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
        co_return std::move(object);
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
    ActivityHold activity(QStringLiteral("data"));
    try {
        activity.report(QStringLiteral("CONECTANDO CON EL SERVIDOR"));
        const Json ping =
            co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code, timeout);
        // The master is there: from now on only its silence ends the exchange.
        timeout = std::max(timeout, kMasterWorkSilence);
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
                activity.report(QStringLiteral("INTERCAMBIANDO CAMBIOS"));
                TransferStage receiving(m_transferStage, activity.owner(),
                                        QStringLiteral("RECIBIENDO CAMBIOS"));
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
                activity.report(QStringLiteral("INTERCAMBIANDO LA COPIA COMPLETA"));
                TransferStage receiving(m_transferStage, activity.owner(),
                                        QStringLiteral("RECIBIENDO LA COPIA DEL SERVIDOR"));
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
        activity.report(QStringLiteral("GUARDANDO DATOS"), received, -1,
                        QStringLiteral("REGISTROS"));
        auto applying = startStoreWork(&m_storeWorker, std::move(apply));
        auto applied_ = co_await applying;
        const SyncMergeOutcome merged = applied_.take();
        if (replace)
            ++m_epoch;
            m_files->stop();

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
        if (m_filesContinuing) {
            // The lane is still at the files an earlier pass left: it goes on.
            files.pending = m_filesLeft;
        } else if (settled && fileCounts == m_filesSettledAt) {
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
            // Files left over (not ones the master lacks) go on moving now,
            // not at the next exchange.
            if (files.pending > files.deferred && m_epoch == passEpoch)
                continueFiles(host, code, timeout);
        }
        answer.uploaded = uploaded;

        const qint64 applied = answer.accepted;
        // The history row is written on the worker: the file lane may be
        // writing, and the window's thread never waits for the write lock.
        auto noteExchange = [merged, answer, files, host, sent, received](LocalDatabase &db) {
            if (merged.historyId.isEmpty()) {
                // A replace writes its row once the files are through.
                SyncClientBackend(db).addSyncHistory(
                    QStringLiteral("BIDIRECTIONAL"),
                    QStringLiteral("%1 CAMBIO(S) ACEPTADO(S); %2 ARCHIVO(S) "
                                   "SUBIDO(S), %3 DESCARGADO(S), %4 PENDIENTE(S).")
                        .arg(answer.accepted)
                        .arg(answer.uploaded)
                        .arg(files.downloaded)
                        .arg(files.pending),
                    host, QStringLiteral("OK"), sent, received);
            } else {
                completeExchangeHistory(db, merged, answer, files.downloaded, files.pending);
            }
        };
        auto noting = startStoreWork(&m_storeWorker, std::move(noteExchange));
        auto noted = co_await noting;
        noted.take();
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

QCoro::Task<void> LocalSyncClient::continueFiles(QString host, QString code, Duration timeout)
{
    if (m_filesContinuing)
        co_return;
    QPointer<LocalSyncClient> self(this);
    m_filesContinuing = true;
    const qint64 startEpoch = m_epoch;
    const QString storePath = LocalDatabase::databasePath();
    auto signedIn = [this]() -> QString {
        try {
            if (const auto user = SyncClientBackend(store()).currentUser())
                return user->id;
        } catch (const std::exception &) {
        }
        return QString();
    };
    const QString user = signedIn();
    for (int pass = 0; pass < kFileContinuationPasses; ++pass) {
        // Ends with a sign-out or a change of user, a new copy, another
        // store, or a master or code other than the pass's.
        if (!self || stale(startEpoch) || !store().isOpen() ||
            LocalDatabase::databasePath() != storePath || signedIn() != user)
            break;
        try {
            SyncClientBackend backend(store());
            if (backend.configuredServerHost() != host || backend.clientPairingCode() != code)
                break;
            FilePassBounds bounds;
            bounds.files = m_filesPerPass;
            bounds.time = kFileContinuationTime;
            QCoro::Task<FileUploadStats> uploading =
                m_files->uploadLocalFiles(laneCall(host, code, timeout), bounds, std::nullopt,
                                          std::nullopt);
            const FileUploadStats up = co_await uploading;
            if (!self || stale(startEpoch))
                break;
            QCoro::Task<FileSyncStats> downloading =
                m_files->relinkAndDownloadFiles(laneCall(host, code, timeout), bounds,
                                                std::nullopt, std::nullopt);
            const FileSyncStats down = co_await downloading;
            if (!self)
                co_return;
            const int left = up.pending + down.pending - down.deferred;
            m_filesLeft = up.pending + down.pending;
            const int moved = up.uploaded + up.confirmed + down.downloaded + down.relinked;
            // Done, or a pass that moved nothing: the link dropped or the
            // master refuses; the next exchange tries again.
            if (left <= 0 || moved == 0)
                break;
        } catch (const std::exception &) {
            break;
        }
    }
    if (!self)
        co_return;
    m_filesContinuing = false;
    m_filesLeft = 0;
    // The next exchange's pass reads every row again.
    m_filesSettledAt.clear();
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
    // Rows of the master's that this node refuses are named once in the
    // history and compared as the master holds them (see refused_rows.h).
    try {
        LocalDatabase &db = store();
        refusedrows::nameInHistory(db, host);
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
            return refusedrows::digestTables(worker.db(), only);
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

QCoro::Task<QString> LocalSyncClient::linkedCredential(QString host, QString code)
{
    if (linkeddevices::looksLikeKey(code.trimmed()))
        co_return code;
    const Json ping = co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code);
    if (!isNumberOne(ping, "deviceKeyProtocol"))
        co_return code;
    SyncClientBackend backend(store());
    Json body = Json::object();
    body["deviceId"] = backend.deviceId().toStdString();
    body["deviceName"] = backend.deviceName().toStdString();
    const QString previous = backend.clientDeviceKey();
    if (!previous.isEmpty() && backend.configuredServerHost() == host)
        body["previousKey"] = previous.toStdString();
    const Json reply = co_await requestJson(kPost, uri(kDeviceLinkRoute, host), body, code);
    const auto key = reply.find("deviceKey");
    if (key == reply.end() || !key->is_string() || !linkeddevices::looksLikeKey(jsonText(*key)))
        throw FormatError(QStringLiteral("EL SERVIDOR NO ENTREGÓ UNA LLAVE VÁLIDA PARA ESTE EQUIPO."));
    co_return jsonText(*key);
}

QCoro::Task<SyncResult> LocalSyncClient::initialDownload(QString host, QString code)
{
    if (m_purging)
        co_return SyncResult::dropped();
    const qint64 startEpoch = m_epoch;
    SyncClientBackend backend(store());
    ActivityHold activity(QStringLiteral("link"));
    try {
        activity.report(QStringLiteral("DESCARGANDO LA BASE DEL SERVIDOR"));
        // From here on the link's requests carry the device's key when the
        // master handed it one; the code served only to link.
        const QString credential = co_await linkedCredential(host, code);
        if (stale(startEpoch))
            co_return SyncResult::dropped();
        std::optional<TransferStage> receiving;
        receiving.emplace(m_transferStage, activity.owner(),
                          QStringLiteral("DESCARGANDO LA BASE DEL SERVIDOR"));
        Json reply =
            co_await requestJson(kGet, uri(kSnapshotRoute, host), std::nullopt, credential,
                                 kWholeCopyStall);
        receiving.reset();
        if (stale(startEpoch))
            co_return SyncResult::dropped();
        const auto snapshot = reply.find("snapshot");
        if (snapshot == reply.end() || !snapshot->is_object())
            throw FormatError(QStringLiteral("EL SERVIDOR NO ENTREGÓ UNA BASE VÁLIDA."));
        const qint64 received = SyncClientBackend::snapshotRecordCount(*snapshot);
        activity.report(QStringLiteral("GUARDANDO LA BASE LOCAL"), received, -1,
                        QStringLiteral("REGISTROS RECIBIDOS"));
        auto replacing = startStoreWork(
            &m_storeWorker, replaceInStepsWork(std::make_shared<Json>(std::move(*snapshot)),
                                               integerMember(reply, "sequence")));
        auto replaced = co_await replacing;
        replaced.take();
        ++m_epoch;
        m_files->stop();
        backend.configureClientServer(host, code);
        backend.setClientDeviceKey(credential == code ? QString() : credential);
        activity.report(QStringLiteral("DESCARGANDO ARCHIVOS"));
        const FileSyncStats files = co_await relinkAndDownloadFiles(host, credential, 30s);
        // Written on the worker: the file lane may still be writing.
        auto noteLink = [files, host, received](LocalDatabase &db) {
            SyncClientBackend linked(db);
            linked.markDeviceLinkedForOffline();
            linked.markSyncCompleted();
            linked.addSyncHistory(QStringLiteral("DOWNLOAD"),
                                  QStringLiteral("VINCULACIÓN INICIAL COMPLETADA. %1 ARCHIVO(S) "
                                                 "DESCARGADO(S); %2 PENDIENTE(S).")
                                      .arg(files.downloaded)
                                      .arg(files.pending),
                                  host, QStringLiteral("OK"), 0, received);
        };
        auto noting = startStoreWork(&m_storeWorker, std::move(noteLink));
        auto noted = co_await noting;
        noted.take();
        const QString message =
            files.pending > 0
                ? QStringLiteral("DISPOSITIVO VINCULADO. %1 ARCHIVO(S) QUEDARÁN PENDIENTES PARA LA "
                                 "PRÓXIMA SINCRONIZACIÓN.")
                      .arg(files.pending)
                : QStringLiteral("DISPOSITIVO VINCULADO CORRECTAMENTE, INCLUIDOS LOS ARCHIVOS.");
        // The files the link's pass left go on coming now.
        if (files.pending > files.deferred)
            continueFiles(host, credential, 30s);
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
        m_files->stop();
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
    m_files->stop();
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
        m_files->stop();
    } else {
        auto merging = startStoreWork(&m_storeWorker, mergeWork(std::move(master)));
        auto merged = co_await merging;
        merged.take();
    }
}

// --- File transfer ---

qint64 LocalSyncClient::downloadLimit(const QString &kind)
{
    return SyncFileLane::downloadLimit(kind);
}

QUrl LocalSyncClient::fileUri(const QString &route, const QString &id, const QString &host,
                              const QString &kind, const QString &filename,
                              std::optional<qint64> size, const QString &hash)
{
    return SyncFileLane::fileUri(uri(route, host), id, kind, filename, size, hash);
}

FileLaneCall LocalSyncClient::laneCall(const QString &host, const QString &code, Duration timeout)
{
    FileLaneCall call;
    call.origin = store().origin();
    call.host = host.isEmpty() ? SyncClientBackend(store()).configuredServerHost() : host;
    call.code = pairingCode(code);
    call.timeout = timeout;
    call.trusted = m_trusted;
    return call;
}

QCoro::Task<int> LocalSyncClient::uploadLocalFiles(QString host, QString code, Duration timeout,
                                                   std::optional<QSet<QString>> onlyKinds,
                                                   int *pending, std::optional<FilePassRows> rows)
{
    FilePassBounds bounds;
    bounds.bounded = pending != nullptr;
    bounds.files = m_filesPerPass;
    bounds.time = kFilePassTime;
    QCoro::Task<FileUploadStats> passing = m_files->uploadLocalFiles(
        laneCall(host, code, timeout), bounds, std::move(onlyKinds), std::move(rows));
    const FileUploadStats stats = co_await passing;
    if (pending)
        *pending += stats.pending;
    co_return stats.uploaded;
}

QCoro::Task<bool> LocalSyncClient::uploadLocalFile(SyncFileReference reference, QString host,
                                                   QString code, Duration timeout)
{
    QCoro::Task<bool> offering = m_files->uploadLocalFile(laneCall(host, code, timeout), reference);
    co_return co_await offering;
}

QCoro::Task<void> LocalSyncClient::uploadBinary(QString id, QString path, QString host,
                                                QString kind, QString code, Duration timeout)
{
    QCoro::Task<void> sending =
        m_files->uploadBinary(laneCall(host, code, timeout), id, path, kind);
    co_await sending;
}

QCoro::Task<FileSyncStats>
LocalSyncClient::relinkAndDownloadFiles(QString host, QString code, Duration timeout,
                                        std::optional<QSet<QString>> onlyKinds,
                                        std::optional<FilePassRows> rows)
{
    FilePassBounds bounds;
    bounds.files = m_filesPerPass;
    bounds.time = kFilePassTime;
    QCoro::Task<FileSyncStats> passing = m_files->relinkAndDownloadFiles(
        laneCall(host, code, timeout), bounds, std::move(onlyKinds), std::move(rows));
    co_return co_await passing;
}

quint64 LocalSyncClient::fileReferencesRead()
{
    return SyncFileLane::fileReferencesRead();
}

QCoro::Task<std::optional<QString>> LocalSyncClient::downloadBinary(QString id, QString host,
                                                                    QString kind, QString path,
                                                                    QString code, Duration timeout)
{
    QCoro::Task<std::optional<QString>> fetching =
        m_files->downloadBinary(laneCall(host, code, timeout), id, kind, path);
    co_return co_await fetching;
}
