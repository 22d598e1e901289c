#include "services/sync/http_service.h"

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// One request from its first line to its reply. Created when the request line
// arrives (with the raw target, which keeps "+" and escapes as the client sent
// them) and deleted when the request ends, also when the connection drops.
struct RequestState
{
    QByteArray target;
    Clock::time_point started = Clock::now();
    bool begun = false;
    bool answered = false;
    // Answered before its body was read whole: the connection is closed
    // after the reply, and what the client was still sending is drained
    // briefly first, so the reply is not lost to a reset.
    bool answeredEarly = false;
    std::unique_ptr<HttpBodyReceiver> receiver;
    // The reply to a request without a body, sent on the call after the head:
    // a reply queued while the head is being handled closes the connection.
    std::optional<HttpReply> pending;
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
    HttpRequestHandler &handler;
    HttpServiceLimits limits;
    MHD_Daemon *daemon = nullptr;
    std::atomic<quint16> port{0};

    static void *requestStarted(void *cls, const char *uri, MHD_Connection *)
    {
        Q_UNUSED(cls);
        auto *state = new RequestState;
        state->target = QByteArray(uri ? uri : "");
        return state;
    }

    static void requestEnded(void *, MHD_Connection *connection, void **context,
                             MHD_RequestTerminationCode code)
    {
        auto *state = static_cast<RequestState *>(*context);
        *context = nullptr;
        const bool drain = state && state->answeredEarly &&
                           code == MHD_REQUEST_TERMINATED_COMPLETED_OK;
        delete state;
        if (drain) {
            const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                lingeringClose(info->connect_fd);
        }
    }

    // Ends the sending side (the client sees the reply and its end), then
    // reads and drops what the client still sends, for a bounded time and
    // number of bytes. Closing with unread bytes would reset the connection,
    // and a reset can make the client drop a reply it has not read yet.
    static void lingeringClose(MHD_socket fd)
    {
        ::shutdown(fd, SHUT_WR);
        char buffer[64 * 1024];
        qint64 drained = 0;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (drained < kLingerBytes && Clock::now() < until) {
            pollfd poller{fd, POLLIN, 0};
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - Clock::now())
                                     .count());
            if (::poll(&poller, 1, std::max(left, 1)) <= 0)
                break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            drained += got;
        }
    }

    // Writes a whole reply with "Connection: close" on a socket the library
    // is about to close.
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
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (sent < bytes.size() && Clock::now() < until) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return;
            pollfd poller{fd, POLLOUT, 0};
            ::poll(&poller, 1, 100);
        }
    }

    static constexpr qint64 kLingerBytes = 128 * 1024 * 1024;

    static MHD_Result access(void *cls, MHD_Connection *connection, const char *, const char *method,
                             const char *, const char *uploadData, size_t *uploadSize,
                             void **context)
    {
        auto *self = static_cast<Private *>(cls);
        auto *state = static_cast<RequestState *>(*context);
        if (!state) // not expected: every request passes the start hook
            return MHD_NO;
        try {
            if (!state->begun) {
                state->begun = true;
                return self->begin(connection, *state, method);
            }
            if (*uploadSize > 0) {
                const size_t size = *uploadSize;
                *uploadSize = 0;
                if (state->answered)
                    return MHD_YES;
                if (Clock::now() - state->started >
                    std::chrono::seconds(self->limits.requestSeconds))
                    return MHD_NO;
                state->received += qint64(size);
                if (state->received > state->limit) {
                    // The library takes no reply in the middle of a body: it is
                    // written to the socket here, and the connection ends.
                    state->answered = true;
                    HttpReply reply = state->receiver->tooLarge();
                    state->receiver.reset();
                    const MHD_ConnectionInfo *info =
                        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
                    if (info) {
                        writeWholeReply(info->connect_fd, reply);
                        lingeringClose(info->connect_fd);
                    }
                    return MHD_NO;
                }
                state->receiver->receive(uploadData, size);
                return MHD_YES;
            }
            if (state->pending) {
                HttpReply reply = std::move(*state->pending);
                state->pending.reset();
                return queueReply(connection, std::move(reply));
            }
            if (state->answered)
                return MHD_YES;
            state->answered = true;
            HttpReply reply = state->receiver->finish();
            // The receiver (a request body of up to hundreds of megabytes) is
            // freed after the answer has gone out, not before.
            reply.keep.push_back(std::shared_ptr<HttpBodyReceiver>(std::move(state->receiver)));
            return queueReply(connection, std::move(reply));
        } catch (...) {
            // The handler answers its own failures; anything left ends the
            // connection rather than the process.
            return MHD_NO;
        }
    }

    MHD_Result begin(MHD_Connection *connection, RequestState &state, const char *method)
    {
        HttpRequestHead head;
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
        if (!head.headerValues(MHD_HTTP_HEADER_TRANSFER_ENCODING).isEmpty())
            announced = -1;

        const QUrl url(QString::fromUtf8(state.target), QUrl::TolerantMode);
        head.path = url.path(QUrl::FullyDecoded);
        const QUrlQuery query(url);
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            head.query.append(item);

        const bool bodyFollows =
            announced > 0 || !head.headerValues(MHD_HTTP_HEADER_TRANSFER_ENCODING).isEmpty();
        HttpRequestHandler::Start start = handler.begin(head);
        if (auto *reply = std::get_if<HttpReply>(&start)) {
            state.answered = true;
            if (!bodyFollows) {
                state.pending = std::move(*reply);
                return MHD_YES;
            }
            // Refused before its body: the body is never read.
            state.answeredEarly = true;
            reply->closeConnection = true;
            return queueReply(connection, std::move(*reply));
        }
        state.receiver = std::move(std::get<std::unique_ptr<HttpBodyReceiver>>(start));
        state.limit = state.receiver->bodyLimit();
        if (announced > state.limit) {
            state.answered = true;
            state.answeredEarly = true;
            HttpReply reply = state.receiver->tooLarge();
            reply.closeConnection = true;
            state.receiver.reset();
            return queueReply(connection, std::move(reply));
        }
        return MHD_YES;
    }

    MHD_Result refuse(MHD_Connection *connection, RequestState &state, int status)
    {
        state.answered = true;
        state.answeredEarly = true;
        HttpReply reply = handler.refused(status);
        reply.status = status;
        reply.closeConnection = true;
        return queueReply(connection, std::move(reply));
    }
};

HttpService::HttpService(HttpRequestHandler &handler, HttpServiceLimits limits)
    : d(new Private{handler, limits})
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
    const unsigned flags =
        MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    // Each connection's memory holds its head and read buffer: twice the head
    // limit leaves room for both, and a larger head is answered 431.
    d->daemon = MHD_start_daemon(
        flags, port, nullptr, nullptr, &Private::access, d.get(), MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(d->limits.connections),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(d->limits.idleSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(d->limits.headBytes * 2),
        MHD_OPTION_URI_LOG_CALLBACK, &Private::requestStarted, d.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &Private::requestEnded, d.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
        &discardLog, nullptr, MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_END);
    if (!d->daemon) {
        const int error = errno;
        throw std::runtime_error(QStringLiteral("No se pudo iniciar el servidor local en el puerto "
                                                "%1: %2")
                                     .arg(port)
                                     .arg(QString::fromLocal8Bit(std::strerror(error)))
                                     .toStdString());
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = info ? quint16(info->port) : port;
}

void HttpService::stop()
{
    if (!d->daemon)
        return;
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    d->port = 0;
}

bool HttpService::isRunning() const
{
    return d->daemon != nullptr;
}

quint16 HttpService::port() const
{
    return d->port;
}
