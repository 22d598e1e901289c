/*
 * Runs a node's conversations with the master from coroutines: it sends HTTP requests, decodes the
 * answers and hands store writes to a worker pool with a single thread. JSON requests go through
 * requestEncoded(), which retries a dropped connection once, inflates and parses large or
 * compressed bodies off the calling thread, and turns failures into exceptions. The purge and the
 * crew-change answer both end by replacing or merging the local copy with the snapshot that came
 * back. Because the copy, the user or the object itself can change while a coroutine waits, an
 * epoch counter is raised when the copy is replaced or purged, and code resuming from a wait
 * compares it with the value it started from. File transfers are passed to a separate file lane,
 * with the host, code and limits filled in here.
 */
#include "sync/client/local_sync_client.h"

#include "base/bounded_json.h"
#include "base/errors.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/thread_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/reply_wait.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_client_backend.h"
#include "sync/client/sync_client_failure.h"
#include "sync/client/sync_client_support.h"
#include "sync/client/sync_http_call.h"
#include "sync/client/sync_outgoing.h"
#include "sync/client/sync_store_work.h"
#include "sync/files/file_archive.h"
#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"
#include "sync/merge/chat_lane_store.h"
#include "sync/merge/copy_digest.h"
#include "sync/merge/refused_rows.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/gzip_segments.h"
#include "sync/wire/sync_tables.h"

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

using syncclient::support::kChangesRoute;
using syncclient::support::kGet;
using syncclient::support::kMergeRoute;
using syncclient::support::kPingRoute;
using syncclient::support::kPost;
using syncclient::support::kSnapshotRoute;
using syncclient::encodeOutgoing;
using syncclient::mergeWork;
using syncclient::replaceWork;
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
// With passes of 60 seconds this bounds a run that keeps moving files to roughly 500 minutes, a
// little over eight hours.
constexpr int kFileContinuationPasses = 500;
// Once the master has answered the ping, it may work this long on an
// exchange without a byte moving before the exchange gives up: a busy master
// reads, merges and encodes before its first byte, and a short automatic
// time-out would end exchanges whose answer is on its way. The ping itself
// keeps the caller's time-out, so a master that is not there is found at once.
using syncclient::support::kMasterWorkSilence;
// Starts with a space because it is appended to a message that already ends in a full stop.
const QString kMissingPathHint =
    QStringLiteral(" REVISA LA DIRECCIÓN: DEBE TERMINAR EN \"/pilot-sync\", POR EJEMPLO "
                   "https://servidor.empresa.com/pilot-sync.");
// Thrown when the epoch moved during a wait, and when the master's snapshot has a lower data
// generation than the local copy.
const QString kDroppedMessage =
    QStringLiteral("LA COPIA CAMBIÓ DURANTE LA LIMPIEZA. SE DESCARTÓ LA RESPUESTA ANTERIOR.");

// The chunks of a body as one array.
QByteArray joinChunks(QList<QByteArray> chunks, qint64 size)
{
    // A body that came in one piece is moved out without copying; an empty list falls through and
    // gives an empty array.
    if (chunks.size() == 1)
        return std::move(chunks.front());
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    // Each chunk is let go as soon as it is copied, so a large body is not held twice until the
    // loop ends.
    for (QByteArray &chunk : chunks) {
        bytes.append(chunk);
        chunk = QByteArray();
    }
    return bytes;
}

// An answer body decoded: the object it holds (empty when the body is empty or
// not an object), or which check it failed.
struct DecodedReply
{
    // Also false for a content encoding this client does not know. tooLarge then stays false, so
    // the caller reports a damaged answer, not an oversized one.
    bool inflated = true; // a gzip-encoded body inflated whole
    bool tooLarge = false; // ... or it inflated past its bound
    // Turns false only together with json, so a reader must test utf8 first to report the more
    // exact failure.
    bool utf8 = true;
    bool json = true;
    Json object = Json::object();
    std::shared_ptr<LeftOutRows> leftOut; // with a sieve, the rows it left out
};

// Parses a plain body, with or without a sieve. Failures are returned as flags and not thrown, so
// the same code serves the worker thread and the calling one, and requestEncoded() chooses the
// message.
std::shared_ptr<DecodedReply> decodeReply(const QByteArray &bytes, const RowSieve *sieve = nullptr)
{
    auto reply = std::make_shared<DecodedReply>();
    // An empty body passes the checks with an empty object, so an error status without a body
    // still reaches the status test in requestEncoded().
    if (bytes.isEmpty())
        return reply;
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    Json decoded;
    if (sieve) {
        auto leftOut = std::make_shared<LeftOutRows>();
        decoded = parseBoundedJsonOrDiscarded(text, *sieve, leftOut->tables);
        if (!leftOut->tables.empty()) {
            // decodeAnswer() drops its own reference to the text before returning; this shared one
            // keeps the bytes alive for as long as the left-out rows are held.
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
    // Valid JSON that is not an object, such as an array or null, leaves the empty object in
    // place, so callers can look up members without checking the type.
    if (decoded.is_object())
        reply->object = std::move(decoded);
    return reply;
}


// Answers above this size are decoded on a worker thread.
constexpr qsizetype kDecodeOnWorkerBytes = 256 * 1024;
// The master's snapshot answers come gzip-encoded and may inflate more than
// forty times (rows alike but for their ids and times). An answer may inflate
// to this size, or to kInflatedAnswerRatio times what arrived if that is more.
constexpr qint64 kInflatedAnswerCheckBytes = 256 * 1024 * 1024;
constexpr qint64 kInflatedAnswerRatio = 40;

// Unknown is kept apart from Plain so that a body in another encoding is refused and not handed to
// the JSON parser.
enum class AnswerEncoding { Plain, Gzip, Unknown };

AnswerEncoding answerEncoding(const QNetworkReply *reply)
{
    // The comparison ignores case and outer blanks, so " GZIP" counts as gzip. A list of several
    // encodings matches neither name and gives Unknown.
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
    // The fixed bound rules until 6.4 MiB have arrived, since 6.4 times 40 is 256. A body of 10
    // MiB may inflate to 400 MiB, while one of 1 MiB still has the full 256 MiB.
    const qint64 limit = std::max(kInflatedAnswerCheckBytes, size * kInflatedAnswerRatio);
    // A first guess at eight times the size received, to save regrowing the buffer: 1 MiB reserves
    // 8 MiB and 1 KiB. It is not a limit, and it never asks for more than the bound.
    out.reserve(qsizetype(std::min(limit, size * 8 + 1024)));
    gzip::Inflater inflater;
    // The compressed chunks are freed one by one as they are consumed. The loop stops as soon as
    // the inflater is finished or has failed, so later chunks are then not read.
    for (QByteArray &chunk : chunks) {
        inflater.add(chunk.constData(), size_t(chunk.size()), out, limit);
        chunk = QByteArray();
        if (inflater.state() != gzip::Inflater::State::More)
            break;
    }
    // A partial text is thrown away, so the caller cannot mistake the beginning of a broken answer
    // for the whole.
    if (inflater.state() != gzip::Inflater::State::Done)
        out = QByteArray();
    // An inflater still asking for input after the last chunk means the stream was cut short. That
    // is reported as Broken, so More never leaves this function.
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
            // Keeps the two failures apart for the message: past the bound, or damaged.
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

} // namespace

// --- Object and state ---

LocalSyncClient &LocalSyncClient::instance()
{
    // Allocated once and never deleted, so the destructor, which waits for the store worker, does
    // not run while the process tears down its statics.
    static LocalSyncClient *client = new LocalSyncClient;
    return *client;
}

LocalSyncClient::LocalSyncClient(QObject *parent)
    : QObject(parent)
{
    // One thread makes the jobs given to this pool run one after another, so two store jobs
    // started here never overlap. The negative expiry below keeps that thread from being ended
    // when idle.
    m_storeWorker.setMaxThreadCount(1);
    m_storeWorker.setExpiryTimeout(-1);
    // Chat requests get a lane of their own, apart from the one that carries the long exchanges;
    // requestEncoded() picks between them by its lane argument.
    m_dataHttp = std::make_unique<syncclient::HttpLane>();
    m_chatHttp = std::make_unique<syncclient::HttpLane>();
    // The lane ends (in the destructor) before this object does.
    m_files = std::make_unique<SyncFileLane>(
        [this](const QString &id, const ChatUploadProgress &progress) {
            // The queued call makes setChatUpload() run on the thread this object lives in,
            // whichever thread reports the progress. The id and the progress are copied into the
            // call because it runs later.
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
    // The lane goes first because its progress callback holds this object's pointer. The wait
    // after it lets store jobs already queued finish before the pool's other members disappear.
    m_files.reset();
    m_storeWorker.waitForDone();
}

void LocalSyncClient::setTrustedCertificates(const QList<QSslCertificate> &certificates)
{
    // Read when a request is prepared and when laneCall() describes a file transfer, so a new list
    // applies from the next one on.
    m_trusted = certificates;
}

void LocalSyncClient::setChatUpload(const QString &messageId, const ChatUploadProgress &progress)
{
    // The new map is completed and put in place before the signal, so a slot that reads the
    // progress finds the entry it was told about. Entries are added or replaced here, not removed.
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

// An empty code means the one stored on this node. Blanks around the code are removed in both
// cases, so a pasted code works as well as a stored one.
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
                                               Duration timeout, Lane lane)
{
    // Without a body the payload is empty. The null sieve and null leftOut passed on mean that the
    // answer is read whole.
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    co_return co_await requestEncoded(std::move(method), std::move(address), payload,
                                      std::move(code), timeout, nullptr, nullptr, false, lane);
}

namespace {
// Counted for the whole process and read from any thread. Relaxed order is enough because nothing
// else is synchronised through these totals.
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

// Sends one request and returns the JSON object of a 2xx answer. Failures are thrown in a fixed
// order: network, status 503, inflation, UTF-8, JSON, and last the other statuses, whose message
// may come from the body. A 2xx answer may still say that the operation failed; callers test
// members such as "ok" themselves.
QCoro::Task<Json> LocalSyncClient::requestEncoded(QString method, QUrl address, QByteArray payload,
                                                  QString code, Duration timeout,
                                                  std::shared_ptr<const RowSieve> sieve,
                                                  std::shared_ptr<LeftOutRows> *leftOut,
                                                  bool gzipped, Lane lane,
                                                  std::optional<Duration> untilSent)
{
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
    syncclient::HttpLane &http = lane == Lane::Chat ? *m_chatHttp : *m_dataHttp;
    // Any method other than POST is sent as a GET, and its payload is not transmitted.
    const bool post = method == QLatin1String("POST");
    std::optional<HttpCall> sent;
    // A kept connection found closed before any answer is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt needs a fresh call object; emplace() destroys the previous one together
        // with its state. With untilSent, that limit covers the sending and timeout is handed over
        // for the wait that follows; otherwise timeout is the one limit.
        sent.emplace(http.client(m_trusted), untilSent.value_or(timeout));
        HttpCall &call = *sent;
        if (untilSent)
            call.afterSent(timeout);
        // Counts the payload as given, compressed if it was, without headers. It stands inside the
        // loop, so a repeated attempt counts its bytes again.
        g_bytesSent.fetch_add(quint64(payload.size()), std::memory_order_relaxed);
        QNetworkReply *reply = post ? call.nam()->post(request, payload) : call.nam()->get(request);
        call.collectBody();
        call.start(reply, address);
        const QString routePath = address.path();
        if (m_transferStage &&
            (routePath.endsWith(kMergeRoute) || routePath.endsWith(kChangesRoute) ||
             routePath.endsWith(kSnapshotRoute))) {
            // A long answer shows the megabytes that arrived.
            const auto [owner, stage] = *m_transferStage;
            // The owner and stage are captured by value, so the transfer keeps reporting under
            // them even if m_transferStage changes meanwhile. The connection ends when the call's
            // wait object does.
            QObject::connect(reply, &QNetworkReply::downloadProgress, call.wait(),
                             [owner, stage](qint64 received, qint64 total) {
                                 constexpr qint64 mb = 1024 * 1024;
                                 // Megabytes received round down and the total rounds up, so a
                                 // transfer does not look complete early: 2.5 MiB of 5.2 MiB shows
                                 // as 2 of 6. An unknown total is reported as -1.
                                 SyncActivity::report(owner,
                                                      {stage, received / mb,
                                                       total > 0 ? (total + mb - 1) / mb : -1,
                                                       QStringLiteral("MB")});
                             });
        }
        co_await call.head();
        co_await call.finished();
        // Only a connection closed before the answer leads to a second attempt. If that one closes
        // too, the loop ends by its count and throwIfNetworkFailure() below reports it.
        if (!call.closedBeforeAnswer())
            break;
    }
    // No further attempt can follow, so the body sent is released before the answer, which may be
    // large, is decoded.
    payload = QByteArray();
    HttpCall &call = *sent;
    call.throwIfNetworkFailure();
    const int status = call.status();
    // A busy master (or its front) may answer 503 without the protocol's JSON.
    if (status == 503)
        throw SyncHttpFailure(syncclient::serverBusyMessage(), address, status);
    // From here on the body belongs to this coroutine, and it can be moved to the worker without
    // the network objects.
    QList<QByteArray> chunks = call.takeBody();
    const qint64 size = call.bodySize();
    g_bytesReceived.fetch_add(quint64(size), std::memory_order_relaxed);
    const AnswerEncoding encoding = answerEncoding(call.reply());

    std::shared_ptr<DecodedReply> decoded;
    // A gzip body goes to a worker whatever its size, because a small one can inflate to a very
    // large text. A plain body goes there only above 256 KiB, and smaller ones are decoded in
    // place.
    if (size > kDecodeOnWorkerBytes || encoding == AnswerEncoding::Gzip) {
        // The chunks are moved into the job, and the sieve's shared pointer is copied into it, so
        // the sieve stays alive until the worker is done with it. The lambda is mutable because it
        // moves the chunks out again.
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
    // Written whenever the caller asked for it, also as null when nothing was left out, so a value
    // from an earlier request does not linger.
    if (leftOut)
        *leftOut = decoded->leftOut;
    if (!decoded->utf8)
        throw FormatError(QStringLiteral("LA RESPUESTA DEL SERVIDOR NO ES TEXTO UTF-8 VÁLIDO."));
    if (!decoded->json) {
        // This comes before the status test, so an HTML error page is reported as invalid JSON
        // with its HTTP number, not as a plain HTTP error.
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
    // The body's "error" member is preferred as the message. When it is absent or null, as with a
    // 404 that carries an empty object, the text is "ERROR HTTP 404".
    const auto error = object.find("error");
    const QString message = error != object.end() && !error->is_null()
                                ? jsonText(*error)
                                : QStringLiteral("ERROR HTTP %1").arg(status);
    throw SyncHttpFailure(message, address, status);
}

QCoro::Task<SyncResult> LocalSyncClient::testConnection(QString host, QString code,
                                                        Duration timeout)
{
    // Building the address is inside the try as well, so a bad host comes back as a failed result
    // like a network error does, and the caller needs no handler of its own.
    try {
        const Json reply =
            co_await requestJson(kGet, uri(kPingRoute, host), std::nullopt, code, timeout);
        const bool ok = isTrue(reply, "ok");
        if (!ok)
            co_return SyncResult{false, QStringLiteral("EL SERVIDOR NO RESPONDIÓ CORRECTAMENTE.")};
        // A master that sends no name, or a null one, is still found; a fixed name is shown
        // instead.
        const auto name = reply.find("deviceName");
        const QString deviceName =
            name != reply.end() && !name->is_null() ? jsonText(*name) : QStringLiteral("VEKARO");
        co_return SyncResult{true, QStringLiteral("SERVIDOR ENCONTRADO: %1.").arg(deviceName)};
    } catch (const std::exception &failure) {
        co_return syncclient::failedResult(failure);
    }
}

// Carries on with the files an exchange left behind, alternating an upload and a download pass
// until nothing is left, nothing moves, or the conditions it started under change. It reports no
// errors: whatever stops it leaves the rest to the next exchange.
QCoro::Task<void> LocalSyncClient::continueFiles(QString host, QString code, Duration timeout,
                                                 int left)
{
    // One run at a time. The flag is tested and set with no wait in between, so two calls on the
    // same thread cannot both get through.
    if (m_filesContinuing)
        co_return;
    // The object may be destroyed during a wait. After each co_await this pointer is tested before
    // a member is touched.
    QPointer<LocalSyncClient> self(this);
    m_filesContinuing = true;
    // An exchange while the first pass runs reports what the last one left.
    m_filesLeft = left;
    const qint64 startEpoch = m_epoch;
    const QString storePath = LocalDatabase::databasePath();
    // A user that cannot be read gives the same empty id as nobody signed in. If someone was
    // signed in at the start, a failed read therefore ends the run.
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
            // Compared before every pass because the link settings can be edited between passes;
            // files must not go on travelling to a master this node no longer uses.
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
            // Deferred downloads do not keep the loop going but still count as left over. With 3
            // uploads pending, 5 downloads pending and 2 of these deferred, left is 6 while
            // m_filesLeft is 8.
            const int left = up.pending + down.pending - down.deferred;
            m_filesLeft = up.pending + down.pending;
            // Files confirmed or relinked without a transfer count as progress too, so a pass that
            // only settles such files does not end the run.
            const int moved = up.uploaded + up.confirmed + down.downloaded + down.relinked;
            // Done, or a pass that moved nothing: the link dropped or the
            // master refuses; the next exchange tries again.
            if (left <= 0 || moved == 0)
                break;
        } catch (const std::exception &) {
            break;
        }
    }
    // When the object is gone, even resetting the flags would touch freed memory. In the other
    // cases every way out of the loop reaches the resets below, so a later exchange can start a
    // new run.
    if (!self)
        co_return;
    m_filesContinuing = false;
    m_filesLeft = 0;
    // The next exchange's pass reads every row again.
    m_filesSettledAt.clear();
}

// --- Remote operations ---

QCoro::Task<SyncResult> LocalSyncClient::purgeOperationalData(QString password, QString companyId)
{
    // Checked before the first wait, and m_purging is set before it as well, so a second purge
    // requested while one waits is refused at once.
    if (m_purging)
        throw RuleError(QStringLiteral("YA HAY UNA LIMPIEZA EN CURSO."));
    SyncClientBackend backend(store());
    const std::optional<AppUser> user = backend.currentUser();
    // Both the role and the password are checked on this node before anything is stopped, sent or
    // deleted. The password is verified only for a user who has the role.
    if (!user || user->role != QLatin1String("SUPER_ADMIN") ||
        !backend.verifySuperAdminPassword(password))
        throw RuleError(QStringLiteral("LA LIMPIEZA REQUIERE AL SUPER ADMINISTRADOR."));
    // Only a null id means everything. An empty id that is not null still takes the company path.
    const bool all = companyId.isNull();

    if (backend.isServerNode()) {
        FlagHold hold(m_purging);
        // Raising the epoch makes exchanges and file runs already under way see themselves as
        // stale when they resume, so they do not bring back data this purge removes.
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
    // A master that does not announce purge protocol 1 is refused here, before the purge request
    // is sent.
    if (!isNumberOne(ping, "purgeProtocol"))
        throw RuleError(
            QStringLiteral("ACTUALIZA EL SERVIDOR PARA HABILITAR LA LIMPIEZA SINCRONIZADA."));
    // A company purge sends this node's files, and further down its snapshot, before the master
    // deletes anything; a full purge sends neither. No pending counter is passed, so this pass is
    // not marked as bounded.
    if (!all)
        co_await uploadLocalFiles(host, code, 60s);

    // The id is confirmed only after the master's snapshot has been stored. A failure before that
    // leaves the request unconfirmed, and the answer's "alreadyApplied" member covers a purge the
    // master had already carried out.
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
        // Replaces the closing brace with a comma so the encoder can continue the same object:
        // {"a":1} becomes {"a":1, and the snapshot follows. This is valid only because the body
        // always has members.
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
    // The id must be known to be a string before get() is called, which throws on another type.
    // Requiring the same id ensures that the answer belongs to this request. If a test fails, the
    // local store has not been touched.
    if (!isTrue(reply, "ok") || answeredId == reply.end() || !answeredId->is_string() ||
        QString::fromStdString(answeredId->get<std::string>()) != requestId ||
        snapshot == reply.end() || !snapshot->is_object())
        throw FormatError(QStringLiteral("EL SERVIDOR NO CONFIRMÓ LA LIMPIEZA."));

    // The local copy is replaced, not merged, because a merge could keep rows that the master has
    // just deleted.
    auto replacing =
        startStoreWork(&m_storeWorker, replaceWork(std::make_shared<Json>(std::move(*snapshot))));
    auto replaced = co_await replacing;
    replaced.take();
    // The user's row was replaced along with the rest, so the session is set again from the new
    // copy by id. These steps must follow the replacement; confirming the request earlier would
    // lose track of it if the store write failed.
    backend.setCurrentUser(backend.getActiveUserById(user->id));
    backend.confirmPurgeRequest(requestId, companyId);
    backend.markDeviceLinkedForOffline();
    backend.markSyncCompleted();

    QString message;
    // Tested before the scope, so a repeated request gets this message for both kinds of purge.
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

// Has the master decide a crew-change request and takes over the snapshot it returns. On the
// server node the answer is applied directly, without an exchange.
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

    // An exchange must succeed first, so the master has this node's pending changes before it
    // judges the answer. If it fails, nothing is sent and its message is added to the error.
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
    // The master has already answered by now; what is dropped is its snapshot, which must not be
    // written over a copy that changed during the wait.
    if (stale(startEpoch))
        throw RuleError(kDroppedMessage);
    const auto snapshot = reply.find("snapshot");
    // An answer without a snapshot is accepted as success, and the local copy stays as it is until
    // a later exchange.
    if (snapshot == reply.end() || !snapshot->is_object())
        co_return;
    const std::optional<qint64> generation = strictInteger(*snapshot, "dataGeneration");
    const qint64 localGeneration = backend.dataGeneration();
    // With a local generation of 4, a snapshot of generation 3 is refused here, one of 5 replaces
    // the local copy below, and one of 4, or one without a readable generation, is merged.
    if (generation && *generation < localGeneration)
        throw RuleError(kDroppedMessage);
    auto master = std::make_shared<Json>(std::move(*snapshot));
    if (generation && *generation != localGeneration) {
        auto replacing = startStoreWork(&m_storeWorker, replaceWork(std::move(master)));
        auto replaced = co_await replacing;
        replaced.take();
        // Work begun on the previous copy must not resume on the new one, so the epoch is raised
        // and file transfers stop, as in a purge.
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

// Gathers what a transfer needs into one value at the start. An empty host or code is filled in
// from this node's settings now, so a later change of settings does not alter a pass under way.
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
    // The pending pointer doubles as a switch: a caller that asks how many files remain gets a
    // bounded pass, and one that passes null does not.
    bounds.bounded = pending != nullptr;
    bounds.files = m_filesPerPass;
    bounds.time = kFilePassTime;
    QCoro::Task<FileUploadStats> passing = m_files->uploadLocalFiles(
        laneCall(host, code, timeout), bounds, std::move(onlyKinds), std::move(rows));
    const FileUploadStats stats = co_await passing;
    // Added to the caller's number, not assigned, so several passes can share one counter; the
    // caller must start it at a known value.
    if (pending)
        *pending += stats.pending;
    // Counts files actually sent. Those the master merely confirmed are in the statistics but not
    // in this result.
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
    // Unlike the upload, this sets no bounded flag and returns the full statistics, so callers
    // read pending and deferred files from the result.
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
