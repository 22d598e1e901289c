#include "sync/master/http_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QUrlQuery>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What a connection is doing, for the housekeeping thread: waiting for its
// first head, idle between requests (kept alive), receiving a head or a body,
// having its request answered, or sending a reply.
enum class Phase { Fresh, Idle, Head, Body, Working, Replying };

// One open connection. Created when the connection is accepted and deleted
// when it closes; its fields are guarded by the service's connection lock.
struct Peer
{
    MHD_socket fd = MHD_INVALID_SOCKET;
    QByteArray address; // the TCP peer
    bool loopback = false;
    bool overCap = false;
    bool closing = false;
    Phase phase = Phase::Fresh;
    Clock::time_point since = Clock::now();
    // Idle: bytes the socket had received when it went idle, and when more
    // were first seen (a head begun).
    uint64_t bytesMark = 0;
    std::optional<Clock::time_point> headBegan;
    // Body: bytes read of it so far; the count and the time the current rate
    // window began at, and when the count last changed.
    std::atomic<qint64> bodyBytes{0};
    qint64 windowBytes = 0;
    Clock::time_point windowBegan;
    qint64 lastBodyBytes = 0;
    Clock::time_point lastBodyByte;
    // The forwarded client address the current request is counted under.
    QByteArray counted;
};

// Where a request stands between the library's calls.
enum class Stage {
    New,       // head complete, not yet looked at
    Beginning, // on a worker (suspended)
    Begun,     // the worker's answer is ready
    Pending,   // a reply without a body, queued on the next call
    Receiving, // the body is being read
    Finishing, // the whole body is on a worker (suspended)
    Finished,  // the worker's reply is ready
    Held,      // a reply waits out its hold (suspended)
    Done,      // a reply is queued (or the connection ends)
};

// One request from its first line to its reply. Created when the request line
// arrives (with the raw target, which keeps "+" and escapes as the client sent
// them) and deleted when the request ends, also when the connection drops.
struct RequestState
{
    QByteArray target;
    Clock::time_point started = Clock::now();
    Stage stage = Stage::New;
    // Set for a connection resumed only to be closed (the service stops).
    bool abort = false;
    // Answered before its body was read whole: the connection is closed
    // after the reply, and what the client was still sending is drained
    // briefly first, so the reply is not lost to a reset.
    bool answeredEarly = false;
    bool bodyFollows = false;
    qint64 announced = -1;
    HttpRequestHead head;
    std::optional<HttpRequestHandler::Start> start;
    std::unique_ptr<HttpBodyReceiver> receiver;
    std::optional<HttpReply> reply;
    qint64 limit = 0;
    qint64 received = 0;
};

// A reply's bytes as the library asks for them: the body, then the tail's
// segments, read in place. Freed (with what the reply keeps) once the reply has
// been sent or the connection dropped.
struct ReplyBytes
{
    QByteArray body;
    std::vector<std::string_view> segments; // the body's bytes first, then the tail
    std::vector<std::shared_ptr<const void>> keep;
    uint64_t size = 0;
    // The segment the last read ended in and where it starts: reads come in order.
    size_t segment = 0;
    uint64_t segmentStart = 0;
};

ssize_t readBytes(void *cls, uint64_t position, char *buffer, size_t max)
{
    auto *bytes = static_cast<ReplyBytes *>(cls);
    if (position >= bytes->size)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (position < bytes->segmentStart) {
        bytes->segment = 0;
        bytes->segmentStart = 0;
    }
    size_t copied = 0;
    while (copied < max && bytes->segment < bytes->segments.size()) {
        const std::string_view segment = bytes->segments[bytes->segment];
        const uint64_t at = position + copied - bytes->segmentStart;
        if (at >= segment.size()) {
            bytes->segmentStart += segment.size();
            ++bytes->segment;
            continue;
        }
        const size_t count = std::min<size_t>(max - copied, size_t(segment.size() - at));
        std::memcpy(buffer + copied, segment.data() + at, count);
        copied += count;
    }
    return ssize_t(copied);
}

void freeBytes(void *cls)
{
    delete static_cast<ReplyBytes *>(cls);
}

MHD_Response *makeResponse(HttpReply &reply)
{
    if (!reply.filePath.isEmpty()) {
        const int fd = ::open(QFile::encodeName(reply.filePath).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        MHD_Response *response = MHD_create_response_from_fd64(uint64_t(reply.fileLength), fd);
        if (!response)
            ::close(fd);
        return response;
    }
    auto bytes = std::make_unique<ReplyBytes>();
    bytes->body = std::move(reply.body);
    bytes->keep = std::move(reply.keep);
    bytes->segments.reserve(reply.tail.size() + 1);
    for (const std::string_view segment : reply.tail) {
        if (!segment.empty())
            bytes->segments.push_back(segment);
    }
    if (!bytes->body.isEmpty())
        bytes->segments.insert(bytes->segments.begin(),
                             std::string_view(bytes->body.constData(), size_t(bytes->body.size())));
    for (const std::string_view segment : bytes->segments)
        bytes->size += segment.size();
    if (bytes->size == 0 && bytes->keep.empty())
        return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_Response *response = MHD_create_response_from_callback(bytes->size, 64 * 1024, &readBytes,
                                                               bytes.get(), &freeBytes);
    if (response)
        bytes.release();
    return response;
}

MHD_Result queueReply(MHD_Connection *connection, HttpReply reply)
{
    MHD_Response *response = makeResponse(reply);
    if (!response) {
        // The file vanished between its check and its sending: nothing
        // sensible can be answered, so the connection is dropped.
        return MHD_NO;
    }
    for (const auto &header : std::as_const(reply.headers)) {
        if (header.first.compare("content-length", Qt::CaseInsensitive) == 0)
            continue; // the server sets it from the body
        MHD_add_response_header(response, header.first.constData(), header.second.constData());
    }
    if (reply.closeConnection)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<HttpHeaders *>(cls)->append(
        {QByteArray(key ? key : ""), QByteArray(value ? value : "")});
    return MHD_YES;
}

// Keeps percent escapes and "+" as they arrived: the target is decoded once,
// from the raw request line.
size_t keepEscapes(void *, MHD_Connection *, char *text)
{
    return std::strlen(text);
}

void discardLog(void *, const char *, va_list) {}

QString portInUse(quint16 port)
{
    return QStringLiteral("EL PUERTO %1 YA ESTÁ EN USO: OTRO SERVIDOR MAESTRO YA ESTÁ ACTIVO EN "
                          "ESTE EQUIPO.")
        .arg(port);
}

// Whether the address and port can be bound now, as the library binds them
// (SO_REUSEADDR, so a port left in TIME_WAIT by an earlier run is free, but
// one another process listens on is not).
bool portIsFree(const sockaddr_in &address)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // the library's own bind tells
    const int one = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound =
        ::bind(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(probe);
    return bound || error != EADDRINUSE;
}

// Bytes the socket has received since it was opened (0 when unknown).
uint64_t bytesReceived(MHD_socket fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return info.tcpi_bytes_received;
}

// An address as the TLS front passes it: IPv4 or IPv6 text, nothing else.
bool plausibleAddress(const QByteArray &address)
{
    if (address.isEmpty() || address.size() > 45)
        return false;
    for (const char c : address) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                             (c >= 'A' && c <= 'F') || c == '.' || c == ':';
        if (!allowed)
            return false;
    }
    return true;
}

// Whether two texts are equal, in a time that does not tell where they differ.
bool sameSecret(const QByteArray &given, const QByteArray &expected)
{
    if (expected.isEmpty())
        return false;
    unsigned char differ = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i)
        differ |= uchar(expected.at(i)) ^ uchar(i < given.size() ? given.at(i) : 0);
    return differ == 0;
}

// Whether the request comes from the TLS front: a connection from 127.0.0.1
// carrying X-Vekaro-Front with the front's secret, once and exactly.
bool fromFront(const HttpRequestHead &head, bool loopback, const QByteArray &secret)
{
    if (!loopback || secret.isEmpty())
        return false;
    const QList<QByteArray> given = head.headerValues("x-vekaro-front");
    return given.size() == 1 && sameSecret(given.first().trimmed(), secret);
}

// The client's address as the TLS front on 127.0.0.1 passes it: X-Real-IP,
// else the last entry of X-Forwarded-For (the one the front itself added;
// earlier ones come from the client). Empty when it passes none.
QByteArray forwardedAddress(const HttpRequestHead &head)
{
    for (const QByteArray &value : head.headerValues("x-real-ip")) {
        const QByteArray address = value.trimmed();
        if (plausibleAddress(address))
            return address;
    }
    const QList<QByteArray> forwarded = head.headerValues("x-forwarded-for");
    if (!forwarded.isEmpty()) {
        const QByteArray address = forwarded.last().split(',').last().trimmed();
        if (plausibleAddress(address))
            return address;
    }
    return QByteArray();
}

// A connection being closed after an early answer: what the client still
// sends is read and dropped for a bounded time and number of bytes, so that
// the close does not reset the connection before the client has read the
// answer.
struct Drain
{
    int fd = -1;
    Clock::time_point until;
    qint64 drained = 0;
};

constexpr qint64 kDrainBytes = 128 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(10);
constexpr auto kSweepEvery = std::chrono::milliseconds(200);
// Held connections due this close together are let go at once (see releaseHeld).
constexpr auto kHeldTogether = std::chrono::milliseconds(20);

} // namespace

QString HttpRequestHead::queryValue(const QString &key) const
{
    for (const auto &item : query) {
        if (item.first == key)
            return item.second;
    }
    return QString();
}

QList<QByteArray> HttpRequestHead::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(header.second);
    }
    return values;
}

struct HttpService::Private
{
    Private(HttpRequestHandler &handler, HttpServiceLimits limits)
        : handler(handler)
        , limits(limits)
    {}

    HttpRequestHandler &handler;
    HttpServiceLimits limits;
    MHD_Daemon *daemon = nullptr;
    std::atomic<quint16> port{0};
    // Connections admitted before the busy answer (the library's own limit
    // is a little higher, so that the answer can still be given).
    int roomFor = 0;

    // --- Connections ---
    mutable std::mutex peersLock;
    std::unordered_set<Peer *> peers;
    int open = 0; // not being closed
    QHash<QByteArray, int> perAddress;

    // --- Workers ---
    struct Job
    {
        MHD_Connection *connection = nullptr;
        RequestState *state = nullptr;
    };
    // What the TLS front proves itself with (see setFrontSecret).
    QByteArray frontSecret;

    // A worker with nothing to do, waiting to be called.
    struct IdleWorker
    {
        std::condition_variable wake;
        bool called = false;
    };
    std::mutex workLock;
    // The idle workers, the one idle the shortest time last: a request goes
    // to it, so that a light load keeps to the few workers (and their
    // stores) that are already warm instead of going round all of them.
    std::vector<IdleWorker *> idle;
    std::deque<Job> jobs;
    bool stopping = false;
    std::atomic<bool> ending{false};
    std::vector<std::thread> workers;

    // --- Housekeeping: drained closes, slow connections ---
    mutable std::mutex houseLock;
    std::vector<Drain> drains;
    // Connections waiting out their reply's hold, in the order they are due.
    struct Held
    {
        MHD_Connection *connection = nullptr;
        RequestState *state = nullptr;
        Clock::time_point due;
    };
    std::deque<Held> held;
    bool houseStop = false;
    int wake = -1; // eventfd
    std::thread housekeeper;

    static Peer *peerOf(MHD_Connection *connection)
    {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Peer *>(info->socket_context) : nullptr;
    }

    void setPhase(Peer *peer, Phase phase)
    {
        if (!peer)
            return;
        const std::lock_guard<std::mutex> hold(peersLock);
        peer->phase = phase;
        peer->since = Clock::now();
        if (phase == Phase::Body) {
            peer->bodyBytes = 0;
            peer->windowBytes = 0;
            peer->windowBegan = peer->since;
            peer->lastBodyBytes = 0;
            peer->lastBodyByte = peer->since;
        }
    }

    // Closes a connection from outside the library's threads: its reads end,
    // and the library closes it. Under peersLock (the socket is closed only
    // after the connection's close notice, which takes that lock).
    void cut(Peer *peer)
    {
        if (peer->closing)
            return;
        ::shutdown(peer->fd, SHUT_RDWR);
        peer->closing = true;
        --open;
    }

    // Closes the connection kept alive longest without a request. Under peersLock.
    bool closeIdlest()
    {
        Peer *idlest = nullptr;
        for (Peer *peer : peers) {
            if (!peer->closing && peer->phase == Phase::Idle &&
                (!idlest || peer->since < idlest->since))
                idlest = peer;
        }
        if (!idlest)
            return false;
        cut(idlest);
        return true;
    }

    static void connectionEvent(void *cls, MHD_Connection *connection, void **context,
                                MHD_ConnectionNotificationCode code)
    {
        auto *self = static_cast<Private *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *peer = new Peer;
            if (const MHD_ConnectionInfo *info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                peer->fd = info->connect_fd;
            if (const MHD_ConnectionInfo *info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                if (info->client_addr && info->client_addr->sa_family == AF_INET) {
                    const auto *address = reinterpret_cast<const sockaddr_in *>(info->client_addr);
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
                    peer->address = QByteArray(text);
                    peer->loopback = (ntohl(address->sin_addr.s_addr) >> 24) == 127;
                }
            }
            const std::lock_guard<std::mutex> hold(self->peersLock);
            self->peers.insert(peer);
            ++self->open;
            if (!peer->loopback && ++self->perAddress[peer->address] > self->limits.perAddress)
                peer->overCap = true;
            if (self->open > self->roomFor)
                self->closeIdlest();
            *context = peer;
            return;
        }
        auto *peer = static_cast<Peer *>(*context);
        if (!peer)
            return;
        {
            const std::lock_guard<std::mutex> hold(self->peersLock);
            self->peers.erase(peer);
            if (!peer->closing)
                --self->open;
            if (!peer->loopback) {
                const auto found = self->perAddress.find(peer->address);
                if (found != self->perAddress.end() && --found.value() <= 0)
                    self->perAddress.erase(found);
            }
            self->uncount(peer);
        }
        delete peer;
        *context = nullptr;
    }

    // A forwarded client's request ends. Under peersLock.
    void uncount(Peer *peer)
    {
        if (peer->counted.isEmpty())
            return;
        const QByteArray key = "front:" + peer->counted;
        const auto found = perAddress.find(key);
        if (found != perAddress.end() && --found.value() <= 0)
            perAddress.erase(found);
        peer->counted.clear();
    }

    // Whether a request whose head has arrived can be taken on.
    bool admit(Peer *peer, const HttpRequestHead &head)
    {
        {
            const std::lock_guard<std::mutex> hold(workLock);
            if (int(jobs.size()) >= limits.queuedRequests)
                return false;
        }
        if (!peer)
            return true;
        const std::lock_guard<std::mutex> hold(peersLock);
        if (peer->overCap)
            return false;
        if (open > roomFor && !closeIdlest())
            return false;
        if (peer->loopback && head.clientAddress != peer->address) {
            int &count = perAddress["front:" + head.clientAddress];
            if (count >= limits.perAddress)
                return false;
            ++count;
            peer->counted = head.clientAddress;
        }
        return true;
    }

    static void *requestStarted(void *cls, const char *uri, MHD_Connection *connection)
    {
        auto *self = static_cast<Private *>(cls);
        auto *state = new RequestState;
        state->target = QByteArray(uri ? uri : "");
        if (Peer *peer = peerOf(connection)) {
            const std::lock_guard<std::mutex> hold(self->peersLock);
            // A new connection's head counts from its opening; a kept-alive
            // one's from its first byte.
            if (peer->phase != Phase::Fresh) {
                peer->since = peer->headBegan.value_or(Clock::now());
                peer->phase = Phase::Head;
            }
        }
        return state;
    }

    static void requestEnded(void *cls, MHD_Connection *connection, void **context,
                             MHD_RequestTerminationCode code)
    {
        auto *self = static_cast<Private *>(cls);
        auto *state = static_cast<RequestState *>(*context);
        *context = nullptr;
        const bool drain = state && state->answeredEarly &&
                           code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
        delete state;
        Peer *peer = peerOf(connection);
        if (peer) {
            const uint64_t bytes = bytesReceived(peer->fd);
            const std::lock_guard<std::mutex> hold(self->peersLock);
            peer->phase = Phase::Idle;
            peer->since = Clock::now();
            peer->bytesMark = bytes;
            peer->headBegan.reset();
            self->uncount(peer);
        }
        if (drain && peer) {
            ::shutdown(peer->fd, SHUT_WR);
            self->drainAfterClose(peer->fd);
        }
    }

    // Keeps a copy of the socket open after the library closes it, reading
    // what the client still sends (see Drain).
    void drainAfterClose(MHD_socket fd)
    {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;
        {
            const std::lock_guard<std::mutex> hold(houseLock);
            drains.push_back(Drain{copy, Clock::now() + kDrainTime, 0});
        }
        wakeHousekeeper();
    }

    void wakeHousekeeper()
    {
        const uint64_t one = 1;
        if (wake >= 0)
            [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }

    // Writes a whole (small) reply with "Connection: close" on a socket the
    // library is about to close, without waiting: the socket's buffer is
    // empty while a body is being read.
    static void writeWholeReply(MHD_socket fd, const HttpReply &reply)
    {
        const char *reason = MHD_get_reason_phrase_for(unsigned(reply.status));
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                           QByteArray(reason ? reason : "") + "\r\nConnection: close\r\n";
        for (const auto &header : reply.headers) {
            if (header.first.compare("content-length", Qt::CaseInsensitive) != 0)
                bytes += header.first + ": " + header.second + "\r\n";
        }
        bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        bytes += reply.body;
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    // --- The library's calls ---

    static MHD_Result access(void *cls, MHD_Connection *connection, const char *, const char *method,
                             const char *, const char *uploadData, size_t *uploadSize,
                             void **context)
    {
        auto *self = static_cast<Private *>(cls);
        auto *state = static_cast<RequestState *>(*context);
        if (!state || state->abort || self->ending)
            return MHD_NO;
        try {
            switch (state->stage) {
            case Stage::New:
                return self->headArrived(connection, *state, method);
            case Stage::Begun:
                return self->begun(connection, *state);
            case Stage::Receiving:
                if (*uploadSize > 0)
                    return self->bodyArrived(connection, *state, uploadData, uploadSize);
                self->setPhase(peerOf(connection), Phase::Working);
                return self->dispatch(connection, *state, Stage::Finishing);
            case Stage::Held: {
                // The hold is over: the reply goes out and the connection ends
                // (a body the client may have begun is never read).
                HttpReply reply = std::move(*state->reply);
                state->reply.reset();
                state->stage = Stage::Done;
                state->answeredEarly = state->bodyFollows;
                reply.closeConnection = true;
                self->setPhase(peerOf(connection), Phase::Replying);
                return queueReply(connection, std::move(reply));
            }
            case Stage::Pending:
            case Stage::Finished: {
                HttpReply reply = std::move(*state->reply);
                state->reply.reset();
                state->stage = Stage::Done;
                self->setPhase(peerOf(connection), Phase::Replying);
                return queueReply(connection, std::move(reply));
            }
            case Stage::Beginning:
            case Stage::Finishing:
            case Stage::Done:
                *uploadSize = 0;
                return MHD_YES;
            }
        } catch (...) {
            // The handler answers its own failures; anything left ends the
            // connection rather than the process.
        }
        return MHD_NO;
    }

    MHD_Result headArrived(MHD_Connection *connection, RequestState &state, const char *method)
    {
        Peer *peer = peerOf(connection);
        setPhase(peer, Phase::Working);
        HttpRequestHead &head = state.head;
        head.method = QByteArray(method ? method : "");
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &head.headers);

        std::size_t headSize = size_t(head.method.size() + state.target.size()) + 12;
        for (const auto &header : std::as_const(head.headers))
            headSize += size_t(header.first.size() + header.second.size()) + 4;
        if (headSize > limits.headBytes)
            return refuse(connection, state, 431);

        // Two different lengths leave the body's end open to interpretation
        // (one reading here, another in a proxy): refused.
        const QList<QByteArray> lengths = head.headerValues(MHD_HTTP_HEADER_CONTENT_LENGTH);
        qint64 announced = -1;
        for (const QByteArray &value : lengths) {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok);
            if (!ok || length < 0 || (announced >= 0 && length != announced))
                return refuse(connection, state, 400);
            announced = length;
        }
        const bool chunked = !head.headerValues(MHD_HTTP_HEADER_TRANSFER_ENCODING).isEmpty();
        state.announced = chunked ? -1 : announced;
        state.bodyFollows = state.announced > 0 || chunked;

        const QUrl url(QString::fromUtf8(state.target), QUrl::TolerantMode);
        head.path = url.path(QUrl::FullyDecoded);
        const QUrlQuery query(url);
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            head.query.append(item);

        head.clientAddress = peer ? peer->address : QByteArray();
        if (peer && fromFront(head, peer->loopback, frontSecret)) {
            const QByteArray forwarded = forwardedAddress(head);
            if (!forwarded.isEmpty())
                head.clientAddress = forwarded;
        }
        if (!admit(peer, head))
            return refuse(connection, state, 503);
        // An answer the head settles (a guess held before its refusal) costs
        // no worker, nor the wake-ups of handing the connection to one.
        if (std::optional<HttpReply> early = handler.screen(head)) {
            state.start = std::move(*early);
            return begun(connection, state);
        }
        return dispatch(connection, state, Stage::Beginning);
    }

    // Hands the request to a worker; the connection waits suspended.
    MHD_Result dispatch(MHD_Connection *connection, RequestState &state, Stage stage)
    {
        const std::lock_guard<std::mutex> hold(workLock);
        if (stopping)
            return MHD_NO;
        state.stage = stage;
        MHD_suspend_connection(connection);
        jobs.push_back(Job{connection, &state});
        callWorker();
        return MHD_YES;
    }

    // The worker's answer to the head, back on the connection's thread.
    MHD_Result begun(MHD_Connection *connection, RequestState &state)
    {
        Peer *peer = peerOf(connection);
        HttpRequestHandler::Start start = std::move(*state.start);
        state.start.reset();
        if (auto *reply = std::get_if<HttpReply>(&start)) {
            if (reply->holdMs > 0)
                return hold(connection, state, std::move(*reply));
            if (!state.bodyFollows) {
                // Queued on the next call: a reply queued while the head is
                // being handled closes the connection.
                state.reply = std::move(*reply);
                state.stage = Stage::Pending;
                return MHD_YES;
            }
            // Refused before its body: the body is never read.
            state.stage = Stage::Done;
            state.answeredEarly = true;
            reply->closeConnection = true;
            setPhase(peer, Phase::Replying);
            return queueReply(connection, std::move(*reply));
        }
        state.receiver = std::move(std::get<std::unique_ptr<HttpBodyReceiver>>(start));
        state.limit = state.receiver->bodyLimit();
        if (state.announced > state.limit) {
            state.stage = Stage::Done;
            state.answeredEarly = true;
            HttpReply reply = state.receiver->tooLarge();
            reply.closeConnection = true;
            state.receiver.reset();
            setPhase(peer, Phase::Replying);
            return queueReply(connection, std::move(reply));
        }
        state.stage = Stage::Receiving;
        setPhase(peer, Phase::Body);
        return MHD_YES;
    }

    // Suspends the connection until its reply's hold is over (the
    // housekeeper resumes it); past the bound of held connections it is
    // closed at once, unanswered.
    MHD_Result hold(MHD_Connection *connection, RequestState &state, HttpReply reply)
    {
        const auto due = Clock::now() + std::chrono::milliseconds(reply.holdMs);
        reply.holdMs = 0;
        bool first = false;
        {
            const std::lock_guard<std::mutex> holding(houseLock);
            if (houseStop || int(held.size()) >= limits.heldConnections)
                return MHD_NO;
            state.reply = std::move(reply);
            state.stage = Stage::Held;
            MHD_suspend_connection(connection);
            // Holds are alike in length: a later one is almost always due later.
            auto at = held.end();
            while (at != held.begin() && std::prev(at)->due > due)
                --at;
            // The housekeeper already waits for the first one due: it is
            // woken only for a connection due before every other.
            first = at == held.begin();
            held.insert(at, Held{connection, &state, due});
        }
        if (first)
            wakeHousekeeper();
        return MHD_YES;
    }

    // Resumes the held connections whose hold is over (all of them when the
    // service stops, to be closed); the time until the next is due. Those
    // due within kHeldTogether go together, a little early: the housekeeper
    // and the connections' thread wake once for them all, however many
    // connections a second are held.
    std::optional<Clock::duration> releaseHeld(Clock::time_point now, bool all)
    {
        std::vector<Held> due;
        std::optional<Clock::duration> next;
        {
            const std::lock_guard<std::mutex> holding(houseLock);
            while (!held.empty() && (all || held.front().due <= now + kHeldTogether)) {
                due.push_back(held.front());
                held.pop_front();
            }
            if (!held.empty())
                next = held.front().due - kHeldTogether - now;
        }
        for (const Held &one : due) {
            if (all)
                one.state->abort = true;
            MHD_resume_connection(one.connection);
        }
        return next;
    }

    MHD_Result bodyArrived(MHD_Connection *connection, RequestState &state, const char *data,
                           size_t *uploadSize)
    {
        const size_t size = *uploadSize;
        *uploadSize = 0;
        if (Clock::now() - state.started > std::chrono::seconds(limits.requestSeconds))
            return MHD_NO;
        state.received += qint64(size);
        Peer *peer = peerOf(connection);
        if (peer)
            peer->bodyBytes += qint64(size);
        if (state.received > state.limit)
            return endBody(peer, state, state.receiver->tooLarge());
        state.receiver->receive(data, size);
        if (std::optional<HttpReply> early = state.receiver->cutShort())
            return endBody(peer, state, std::move(*early));
        return MHD_YES;
    }

    // Answers a request in the middle of its body. The library takes no
    // reply there: it is written to the socket here, and the connection ends.
    MHD_Result endBody(Peer *peer, RequestState &state, const HttpReply &reply)
    {
        state.stage = Stage::Done;
        state.receiver.reset();
        if (peer) {
            writeWholeReply(peer->fd, reply);
            ::shutdown(peer->fd, SHUT_WR);
            drainAfterClose(peer->fd);
        }
        return MHD_NO;
    }

    MHD_Result refuse(MHD_Connection *connection, RequestState &state, int status)
    {
        state.stage = Stage::Done;
        state.answeredEarly = true;
        HttpReply reply = handler.refused(status);
        reply.status = status;
        reply.closeConnection = true;
        if (status == 503)
            reply.headers.append({QByteArrayLiteral("Retry-After"),
                                  QByteArray::number(limits.retryAfterSeconds)});
        setPhase(peerOf(connection), Phase::Replying);
        return queueReply(connection, std::move(reply));
    }

    // --- Workers ---

    // Calls the worker idle the shortest time, if any (a busy one takes the
    // next job when it is done). Under workLock.
    void callWorker()
    {
        if (idle.empty())
            return;
        IdleWorker *worker = idle.back();
        idle.pop_back();
        worker->called = true;
        worker->wake.notify_one();
    }

    void work()
    {
        IdleWorker self;
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(workLock);
                while (!stopping && jobs.empty()) {
                    self.called = false;
                    idle.push_back(&self);
                    self.wake.wait(hold, [&] { return self.called || stopping; });
                    if (!self.called)
                        idle.erase(std::find(idle.begin(), idle.end(), &self));
                }
                if (jobs.empty())
                    return;
                job = jobs.front();
                jobs.pop_front();
            }
            if (ending) {
                job.state->abort = true;
                MHD_resume_connection(job.connection);
                continue;
            }
            run(job);
        }
    }

    void run(const Job &job)
    {
        RequestState &state = *job.state;
        try {
            if (state.stage == Stage::Beginning) {
                state.start = handler.begin(state.head);
                state.stage = Stage::Begun;
            } else {
                HttpReply finished = state.receiver->finish();
                // The receiver (a request body of up to hundreds of
                // megabytes) is freed after the answer has gone out, not
                // before.
                finished.keep.push_back(
                    std::shared_ptr<HttpBodyReceiver>(std::move(state.receiver)));
                state.reply = std::move(finished);
                state.stage = Stage::Finished;
            }
        } catch (...) {
            state.abort = true;
        }
        MHD_resume_connection(job.connection);
    }

    // --- Housekeeping ---

    void housekeep()
    {
        auto nextSweep = Clock::now();
        std::vector<Drain> draining;
        for (;;) {
            auto wait = std::chrono::milliseconds(100);
            if (const auto next = releaseHeld(Clock::now(), false))
                wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*next),
                                  std::chrono::milliseconds(1), wait);
            {
                const std::lock_guard<std::mutex> hold(houseLock);
                if (houseStop)
                    break;
                draining.insert(draining.end(), drains.begin(), drains.end());
                drains.clear();
            }

            std::vector<pollfd> polled;
            polled.push_back({wake, POLLIN, 0});
            for (const Drain &drain : draining)
                polled.push_back({drain.fd, POLLIN, 0});
            ::poll(polled.data(), polled.size(), int(std::max<qint64>(wait.count(), 1)));
            if (polled[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
            }
            const auto now = Clock::now();
            std::vector<Drain> kept;
            for (size_t i = 0; i < draining.size(); ++i) {
                Drain drain = draining[i];
                bool done = now >= drain.until;
                if (!done && (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buffer[64 * 1024];
                    for (;;) {
                        const ssize_t got = ::recv(drain.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                        if (got > 0) {
                            drain.drained += got;
                            if (drain.drained >= kDrainBytes) {
                                done = true;
                                break;
                            }
                            continue;
                        }
                        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                            done = true;
                        break;
                    }
                }
                if (done)
                    ::close(drain.fd);
                else
                    kept.push_back(drain);
            }
            draining = std::move(kept);
            if (now >= nextSweep) {
                sweep(now);
                nextSweep = now + kSweepEvery;
            }
        }
        for (const Drain &drain : draining)
            ::close(drain.fd);
    }

    // Whether a body arrives far slower than any client sends: silent for
    // the idle limit, or, past the grace, below the rate over a whole window
    // (the windows follow one another, so a trickle after a fast start is
    // seen within two of them).
    bool bodyTooSlow(Peer *peer, Clock::time_point now) const
    {
        using std::chrono::milliseconds;
        const qint64 bytes = peer->bodyBytes.load();
        if (bytes != peer->lastBodyBytes) {
            peer->lastBodyBytes = bytes;
            peer->lastBodyByte = now;
        } else if (now - peer->lastBodyByte > std::chrono::seconds(limits.bodyIdleSeconds)) {
            return true;
        }
        if (now - peer->since <= std::chrono::seconds(limits.bodyGraceSeconds))
            return false;
        const qint64 ms = std::chrono::duration_cast<milliseconds>(now - peer->windowBegan).count();
        if (ms < qint64(limits.bodyWindowSeconds) * 1000)
            return false;
        if ((bytes - peer->windowBytes) * 1000 < limits.bodyBytesPerSecond * ms)
            return true;
        peer->windowBytes = bytes;
        peer->windowBegan = now;
        return false;
    }

    // Closes connections that hold a slot without sending what a client
    // sends: a head not whole in time, a body far slower than any client.
    void sweep(Clock::time_point now)
    {
        const auto headTime = std::chrono::seconds(limits.headSeconds);
        const std::lock_guard<std::mutex> hold(peersLock);
        for (Peer *peer : peers) {
            if (peer->closing)
                continue;
            switch (peer->phase) {
            case Phase::Fresh:
            case Phase::Head: {
                const auto allowed = peer->overCap ? std::chrono::seconds(1) : headTime;
                if (now - peer->since > allowed)
                    cut(peer);
                break;
            }
            case Phase::Idle: {
                if (bytesReceived(peer->fd) <= peer->bytesMark)
                    break;
                if (!peer->headBegan)
                    peer->headBegan = now;
                else if (now - *peer->headBegan > headTime)
                    cut(peer);
                break;
            }
            case Phase::Body:
                if (bodyTooSlow(peer, now))
                    cut(peer);
                break;
            case Phase::Working:
            case Phase::Replying:
                break;
            }
        }
    }
};

HttpService::HttpService(HttpRequestHandler &handler, HttpServiceLimits limits)
    : d(new Private(handler, limits))
{}

HttpService::~HttpService()
{
    stop();
}

void HttpService::start(const QString &ipv4Address, quint16 port)
{
    if (d->daemon)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4Address.toLatin1().constData(), &address.sin_addr) != 1)
        throw std::runtime_error(
            QStringLiteral("Dirección IPv4 no válida: %1").arg(ipv4Address).toStdString());

    // Every connection is a descriptor: the process's limit is raised as far
    // as it may be, and the connections kept within it.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
    }
    // A port another service listens on is refused here, with its own message
    // (the library would only say that it failed).
    if (port != 0 && !portIsFree(address))
        throw std::runtime_error(portInUse(port).toStdString());

    constexpr int kAnswerBusy = 128; // connections past the room, still answered 503
    const int descriptors =
        files.rlim_cur == RLIM_INFINITY ? 1 << 20 : int(std::min<rlim_t>(files.rlim_cur, 1 << 20));
    const int libraryLimit =
        std::max(32, std::min(d->limits.connections + kAnswerBusy, descriptors - 256));
    d->roomFor = std::max(16, libraryLimit - kAnswerBusy);

    d->ending = false;
    d->stopping = false;
    d->houseStop = false;
    d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int i = 0; i < std::max(1, d->limits.workers); ++i)
        d->workers.emplace_back([this] { d->work(); });
    d->housekeeper = std::thread([this] { d->housekeep(); });

    // poll(), not epoll: with epoll this version of the library can miss a
    // reset of a connection idle in the middle of a body.
    const unsigned flags =
        MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    // Each connection's memory holds its head and read buffer: twice the head
    // limit leaves room for both, and a larger head is answered 431.
    d->daemon = MHD_start_daemon(
        flags, port, nullptr, nullptr, &Private::access, d.get(), MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_THREAD_POOL_SIZE, 2u, MHD_OPTION_CONNECTION_LIMIT, unsigned(libraryLimit),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(d->limits.idleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        size_t(d->limits.headBytes * 2), MHD_OPTION_NOTIFY_CONNECTION, &Private::connectionEvent,
        d.get(), MHD_OPTION_URI_LOG_CALLBACK, &Private::requestStarted, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Private::requestEnded, d.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
        &discardLog, nullptr, MHD_OPTION_END);
    if (!d->daemon) {
        const int error = errno;
        stopThreads();
        if (error == EADDRINUSE)
            throw std::runtime_error(portInUse(port).toStdString());
        throw std::runtime_error(QStringLiteral("No se pudo iniciar el servidor local en el puerto "
                                                "%1: %2")
                                     .arg(port)
                                     .arg(QString::fromLocal8Bit(std::strerror(error)))
                                     .toStdString());
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = info ? quint16(info->port) : port;
}

void HttpService::stopThreads()
{
    // No request is taken on from here; those waiting for a worker are
    // resumed only to be closed, those being answered finish.
    {
        const std::lock_guard<std::mutex> hold(d->workLock);
        d->stopping = true;
        d->ending = true;
        for (Private::IdleWorker *worker : d->idle)
            worker->wake.notify_one();
    }
    for (std::thread &worker : d->workers)
        worker.join();
    d->workers.clear();
    {
        const std::lock_guard<std::mutex> hold(d->houseLock);
        d->houseStop = true;
    }
    d->wakeHousekeeper();
    if (d->housekeeper.joinable())
        d->housekeeper.join();
    // Held connections are resumed only to be closed.
    d->releaseHeld(Clock::now(), true);
    for (const Drain &drain : d->drains)
        ::close(drain.fd);
    d->drains.clear();
    if (d->wake >= 0)
        ::close(d->wake);
    d->wake = -1;
}

void HttpService::stop()
{
    if (!d->daemon)
        return;
    stopThreads();
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    d->port = 0;
}

void HttpService::setFrontSecret(const QByteArray &secret)
{
    d->frontSecret = secret;
}

bool HttpService::isRunning() const
{
    return d->daemon != nullptr;
}

quint16 HttpService::port() const
{
    return d->port;
}

int HttpService::openConnections() const
{
    const std::lock_guard<std::mutex> hold(d->peersLock);
    return d->open;
}

int HttpService::idleWorkers() const
{
    const std::lock_guard<std::mutex> hold(d->workLock);
    return int(d->idle.size());
}

int HttpService::heldConnections() const
{
    const std::lock_guard<std::mutex> hold(d->houseLock);
    return int(d->held.size());
}
