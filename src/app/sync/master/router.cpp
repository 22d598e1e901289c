#include "sync/master/service_private.h"

// Maps a request's method and path to its route, holding JSON bodies up to
// each route's limit; every route answers through the write turn it needs.

bool LocalSyncServer::Exchange::addsRows() const
{
    return isPost() && (m_head.path == QLatin1String("/api/v1/merge") ||
                        m_head.path == QLatin1String("/api/v1/sync/changes") ||
                        m_head.path == QLatin1String("/api/v1/chat/sync"));
}

// The body of a JSON route, held as every request body is (in memory within
// the process's budget, else spooled to a file of the data folder) up to the
// route's limit. With no room left for it, it is cut with 503.
class LocalSyncServer::JsonBody : public HttpBodyReceiver
{
public:
    JsonBody(LocalSyncServer::Private &server, HttpRequestHead head, qint64 limit)
        : m_server(server)
        , m_head(std::move(head))
        , m_limit(limit)
        , m_body(std::in_place, server.bodySpool,
                 gzipEncoded(server, m_head) ? -1 : announcedLength(m_head, limit))
    {
        // A body sent gzip-encoded is inflated as it arrives: the limit counts
        // the bytes that arrive, the inflated text has a bound of its own.
        if (gzipEncoded(server, m_head))
            m_inflater = std::make_unique<gzip::Inflater>();
    }

    qint64 bodyLimit() const override { return m_limit; }
    HttpReply tooLarge() override { return failureReply(413, kBodyTooLarge); }
    void receive(const char *data, std::size_t size) override
    {
        if (m_noRoom || m_notJson)
            return;
        if (!m_inflater) {
            if (!lookAtStart(data, size))
                return;
            m_noRoom = !m_body->append(data, size);
            return;
        }
        m_compressed += qint64(size);
        // Inflated a few compressed bytes at a time, so that the text
        // between the inflater and the held body stays small.
        constexpr std::size_t kSlice = 4096;
        thread_local QByteArray inflated;
        for (std::size_t at = 0; at < size && !m_noRoom; at += kSlice) {
            inflated.resize(0);
            m_inflater->add(data + at, std::min(kSlice, size - at), inflated,
                            inflatedLimit() - m_body->size());
            if (!lookAtStart(inflated.constData(), std::size_t(inflated.size())))
                break;
            m_noRoom = !m_body->append(inflated.constData(), std::size_t(inflated.size()));
            if (m_inflater->state() != gzip::Inflater::State::More)
                break;
        }
        if (inflated.capacity() > 1024 * 1024)
            inflated = QByteArray();
    }
    std::optional<HttpReply> cutShort() override
    {
        if (m_notJson)
            return failureReply(400, syncfailure::textForm(FormatError(kNotJson.arg(m_start))));
        if (!m_noRoom)
            return std::nullopt;
        HttpReply refusal = failureReply(503, kNoRoomForBody);
        refusal.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("30")});
        return refusal;
    }
    HttpReply finish() override
    {
        if (m_inflater && m_inflater->state() == gzip::Inflater::State::TooLarge)
            return failureReply(413, kBodyTooLarge);
        if (m_inflater && m_inflater->state() != gzip::Inflater::State::Done)
            return failureReply(400, kBadGzipBody);
        m_server.owner.requestArrived(m_head.method, m_head.path);
        return Exchange::guarded([&] {
            Exchange exchange(m_server, m_head);
            QByteArray raw = m_body->bytes();
            exchange.m_dropBody = [&] {
                raw = QByteArray();
                m_body.reset();
            };
            return exchange.answerJson(raw);
        });
    }

private:
    LocalSyncServer::Private &m_server;
    HttpRequestHead m_head;
    qint64 m_limit;
    // Let go once a route has parsed it (see Exchange::m_dropBody).
    std::optional<HttpHeldBody> m_body;
    std::unique_ptr<gzip::Inflater> m_inflater;
    qint64 m_compressed = 0;
    bool m_noRoom = false;
    // Whether the text's first byte past blanks was seen, and whether it
    // cannot begin any JSON value (the body is then refused at once, unread).
    bool m_begun = false;
    bool m_notJson = false;
    qulonglong m_start = 0; // the first byte past blanks, counted from 1

    // Looks at the text's first bytes: false once they cannot begin JSON.
    bool lookAtStart(const char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size && !m_begun; ++i) {
            const char c = data[i];
            ++m_start;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            m_begun = true;
            // An ASCII byte that begins no JSON value (each route tells which
            // values it takes); any other is left to the parse, which tells
            // text that is not UTF-8 apart.
            m_notJson = uchar(c) < 0x80 && (c == 0 || !std::strchr("{[\"-0123456789tfn", c));
        }
        return !m_notJson;
    }

    static bool gzipEncoded(const LocalSyncServer::Private &server, const HttpRequestHead &head)
    {
        if (!server.gzipBodies)
            return false;
        for (const QByteArray &encoding : head.headerValues("content-encoding")) {
            if (encoding.trimmed().compare("gzip", Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // The Content-Length when it fits the limit, else -1.
    static qint64 announcedLength(const HttpRequestHead &head, qint64 limit)
    {
        const QList<QByteArray> lengths = head.headerValues("content-length");
        bool ok = false;
        const qint64 announced = lengths.isEmpty() ? -1 : lengths.first().trimmed().toLongLong(&ok);
        return ok && announced > 0 && announced <= limit ? announced : -1;
    }

    // How far the text inflated so far may grow (see kInflatedJsonMaxBytes):
    // a small body that inflates a thousandfold is refused at once, counted
    // while it inflates, before it takes the memory.
    qint64 inflatedLimit() const
    {
        const qint64 cap =
            m_limit < LocalSyncServer::kSnapshotMaxBytes ? m_limit : kInflatedJsonMaxBytes;
        return std::min(cap,
                        std::max(kInflatedJsonFreeBytes, m_compressed * kInflatedJsonMaxRatio));
    }
};

HttpRequestHandler::Start LocalSyncServer::Exchange::begin()
{
    const QString &path = m_head.path;
    const bool withBody = m_server.carriesBody(m_head);
    if (!withBody)
        m_server.owner.requestArrived(m_head.method, path);
    try {
        if (isGet() && path == QLatin1String("/health"))
            return health();
        // A device key admits every route but the one that hands keys out,
        // which takes the link code alone.
        if (keyed() && path != kLinkRoute) {
            if (std::optional<HttpReply> refusal = keyRefusal())
                return std::move(*refusal);
            return admittedRoute(withBody);
        }
        if (!authorized()) {
            m_server.guesses.failed(m_head.clientAddress);
            return failureReply(401, kWrongCode);
        }
        m_server.guesses.succeeded(m_head.clientAddress);
        return admittedRoute(withBody);
    } catch (const ReplyFailure &failure) {
        return failureReply(failure.status, failure.message);
    } catch (const std::exception &failure) {
        return failureReply(500, syncfailure::textForm(failure));
    }
}

HttpRequestHandler::Start LocalSyncServer::Exchange::admittedRoute(bool withBody)
{
    if (!withBody)
        return routeFor(false);
    // A large body takes one of its sender's places (the device, by its key;
    // else the client's address) before a byte of it is read.
    bool sized = false;
    const QList<QByteArray> lengths = m_head.headerValues("content-length");
    const qint64 announced = lengths.isEmpty() ? -1 : lengths.first().trimmed().toLongLong(&sized);
    const bool chunked = !m_head.headerValues("transfer-encoding").isEmpty();
    if (!chunked && sized && announced <= LargeBodies::kLargeBytes)
        return routeFor(true);
    const QByteArray sender =
        m_device ? "key:" + QByteArray::number(m_device->id) : "address:" + m_head.clientAddress;
    std::shared_ptr<const void> place = m_server.largeBodies.take(sender);
    if (!place) {
        HttpReply refusal = failureReply(429, kTooManyLargeBodies);
        refusal.headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("60")});
        return refusal;
    }
    HttpRequestHandler::Start start = routeFor(true);
    if (auto *body = std::get_if<std::unique_ptr<HttpBodyReceiver>>(&start))
        return std::make_unique<PlacedBody>(std::move(*body), std::move(place));
    return start;
}

HttpRequestHandler::Start LocalSyncServer::Exchange::routeFor(bool withBody)
{
    const QString &path = m_head.path;
    try {
        if (isGet() && path == QLatin1String("/api/v1/ping"))
            return ping();
        if (isGet() && path == QLatin1String("/api/v1/files/status"))
            return fileStatus();
        if (isPost() && path == QLatin1String("/api/v1/files/upload"))
            return fileUpload();
        if (isGet() && path == QLatin1String("/api/v1/files/download"))
            return fileDownload();
        if (withBody) {
            // A sender stopped for the day is refused before its body is read.
            if (addsRows() && devicegrowth::stoppedToday(m_db.db(), headGrowthKeys()))
                return failureReply(413, SyncGrowthExceeded().message());
            return std::make_unique<JsonBody>(m_server, m_head, maxJsonBytes(path));
        }
        if (isGet() && path == QLatin1String("/api/v1/snapshot"))
            return snapshot();
        if (isGet() && path == QLatin1String("/api/v1/sync/digest") && m_server.changeSequences)
            return digest();
        throw ReplyFailure{404, kNoRoute};
    } catch (const ReplyFailure &failure) {
        return failureReply(failure.status, failure.message);
    } catch (const std::exception &failure) {
        return failureReply(500, syncfailure::textForm(failure));
    }
}

HttpReply LocalSyncServer::Exchange::answerJson(const QByteArray &body)
{
    const QString &path = m_head.path;
    if (path == kLinkRoute)
        return linkDevice(body);
    // The key is looked at again once the body is in: a device revoked
    // meanwhile has nothing of it stored.
    if (keyed()) {
        if (std::optional<HttpReply> refusal = keyRefusal())
            return std::move(*refusal);
    }
    if (path == QLatin1String("/api/v1/preoperationals/vehicle/pdf"))
        return vehiclePdf(body);
    if (path == QLatin1String("/api/v1/chat/sync")) {
        // A rule the lane's rows break is the sender's to fix: 422 with
        // its text, not a failure of the master's.
        try {
            return chatSync(body);
        } catch (const RuleError &failure) {
            throw ReplyFailure{422, syncfailure::textForm(failure)};
        }
    }
    if (path == QLatin1String("/api/v1/crew-change/respond"))
        return crewChange(body);
    if (path == QLatin1String("/api/v1/admin/purge"))
        return purge(body);
    if (path == QLatin1String("/api/v1/sync/changes"))
        return changes(body);
    return merge(body);
}

void LocalSyncServer::Private::write(const HttpRequestHead &head, const WriteTurn &turn,
                                     const std::function<void(Exchange &)> &work)
{
    writer.run(
        [this, &head, &work, rows = turn.rows] {
            if (writeBegun)
                writeBegun(rows);
            const std::lock_guard<std::mutex> writing(writes);
            Exchange exchange(*this, head);
            // A big merge's changed pages stay in the cache until it commits,
            // instead of being written to the log and written again as the
            // merge changes them further.
            std::optional<BigWriteCache> cache;
            if (rows >= StoreWriter::kBigWriteRows)
                cache.emplace(threadStore().db());
            work(exchange);
        },
        turn);
}

// A request the link code admits (every one without a device key, and the
// link itself) passes the guess guard first, on the thread that reads its
// connection. One refused by it costs no store, nor a worker: a guesser's
// connections, spread over every worker, would otherwise have each worker
// open its store for them, and each handed to a worker and back costs
// wake-ups a quiet machine pays dearly for.
std::optional<HttpReply> LocalSyncServer::Private::screen(const HttpRequestHead &head)
{
    if (head.method == "OPTIONS")
        return std::nullopt;
    if (head.path == QLatin1String("/health"))
        return std::nullopt;
    // A keyed request waits only when its address sent wrong keys lately.
    const bool byKey = keyed(head) && head.path != kLinkRoute;
    const GuessGuard::Decision admitted =
        byKey ? keyGuesses.held(head.clientAddress) : guesses.admit(head.clientAddress);
    if (admitted.verdict == GuessGuard::Verdict::Check)
        return std::nullopt;
    if (!carriesBody(head))
        owner.requestArrived(head.method, head.path);
    const QString message = byKey ? kTooManyKeyGuesses
                            : admitted.verdict == GuessGuard::Verdict::LockedOut ? kLockedOut
                            : admitted.verdict == GuessGuard::Verdict::Waiting   ? kTooManyGuesses
                                                                                 : kGuessesBusy;
    HttpReply refusal = failureReply(429, message);
    refusal.headers.append(
        {QByteArrayLiteral("Retry-After"), QByteArray::number(admitted.retryAfterSeconds)});
    // Answered late: a guesser that asks again as soon as it is answered
    // makes one guess per hold, and costs the master next to nothing
    // meanwhile.
    refusal.holdMs = guessHoldMs.load();
    return refusal;
}

HttpRequestHandler::Start LocalSyncServer::Private::begin(const HttpRequestHead &head)
{
    if (head.method == "OPTIONS")
        return reply(204, kJsonType, QByteArray());
    try {
        Exchange exchange(*this, head);
        return exchange.begin();
    } catch (const std::exception &failure) {
        // The thread's store could not be opened.
        return failureReply(500, syncfailure::textForm(failure));
    }
}
