#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The head of one request, complete, before any byte of its body is read.
struct HttpRequestHead
{
    QByteArray method;
    QString path;                          // percent-decoded, without the query
    QList<QPair<QString, QString>> query;  // percent-decoded, in order
    HttpHeaders headers;                   // in order, repeated names kept
    // The client's address: the connection's peer, or, for a request of the
    // TLS front (from 127.0.0.1 with the front's secret in X-Vekaro-Front, see
    // HttpService::setFrontSecret), the address the front passes in X-Real-IP
    // (else the last one of X-Forwarded-For) when it passes one.
    QByteArray clientAddress;

    // The first value of a query parameter; a null text when absent.
    QString queryValue(const QString &key) const;
    // Every value of a header (names compared without letter case).
    QList<QByteArray> headerValues(const QByteArray &name) const;
};

// One reply: status, headers in order, and either bytes or a file sent as a
// stream. The server adds the content length itself.
struct HttpReply
{
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Text sent after body, segment by segment, never copied into one buffer: views
    // into what `keep` holds (or into static text). Not sent by replies written
    // before a body was read whole (too large, refused heads).
    std::vector<std::string_view> tail;
    // Held until the reply has been sent (or the connection dropped), then
    // released on the connection's thread: what `tail` points into, and
    // anything that is better freed once the client has its answer.
    std::vector<std::shared_ptr<const void>> keep;
    QString filePath;     // when set, the file's first fileLength bytes are the body
    qint64 fileLength = 0;
    bool closeConnection = false;
    // For a reply to a head (given before any body byte is read): the
    // connection waits this long, suspended and costing nothing, before the
    // reply goes out and the connection is closed. A client that asks again
    // as soon as it is answered (a guesser) is slowed to one request per
    // hold. Past HttpServiceLimits::heldConnections held at once, the
    // connection is closed at once without a reply.
    int holdMs = 0;
};

// A request whose body is being received.
class HttpBodyReceiver
{
public:
    virtual ~HttpBodyReceiver() = default;
    // The largest body accepted; one byte more is answered tooLarge() and the
    // connection is closed without reading the rest.
    virtual qint64 bodyLimit() const = 0;
    virtual HttpReply tooLarge() = 0;
    // The next bytes of the body, in order. Must not throw: a failure is kept
    // and answered by finish().
    virtual void receive(const char *data, std::size_t size) = 0;
    // Asked after each receive(): a reply that ends the body before its end
    // (no room left to hold it), answered at once as tooLarge() is, the rest
    // never read. None (the default) reads on.
    virtual std::optional<HttpReply> cutShort() { return std::nullopt; }
    // The whole body has arrived: the reply. The receiver itself is released
    // only once the reply has been sent.
    virtual HttpReply finish() = 0;
};

// Where request bodies are held while they arrive and while they are
// answered, the same for every body of the process: in memory while all the
// bodies held there together stay within a budget of a few tens of
// megabytes; past it, in an unnamed temporary file of a spool folder (no
// name on disk: closing it, also by the end of the process, frees it),
// written as the bytes arrive. Past the spool's room too (a cap on the bytes
// spooled at once, and free space left on the folder's disk), a body is
// refused.
struct HttpBodyRoom
{
    qint64 memoryBytes = qint64(32) * 1024 * 1024;
    qint64 spoolBytes = qint64(4) * 1024 * 1024 * 1024;
    qint64 keepFreeBytes = qint64(512) * 1024 * 1024;
};

// One request body, held as HttpBodyRoom says.
class HttpHeldBody
{
public:
    // spoolFolder: where it goes past the memory budget (created when
    // missing; empty: memory only). announced: the Content-Length, or -1.
    HttpHeldBody(QString spoolFolder, qint64 announced);
    ~HttpHeldBody();
    HttpHeldBody(const HttpHeldBody &) = delete;
    HttpHeldBody &operator=(const HttpHeldBody &) = delete;

    // Appends the next bytes. False when there is no room for them, in
    // memory or spooled: what was held is dropped, and so is all that
    // follows.
    bool append(const char *data, std::size_t size);
    qint64 size() const { return m_size; }
    bool spooled() const { return m_fd >= 0; }
    // The whole body, read-only (a spooled one mapped from its file): valid
    // while this lives and nothing more is appended.
    QByteArray bytes();

    // The room of every body (set before bodies arrive; tests lower it).
    static void setRoom(const HttpBodyRoom &room);
    static HttpBodyRoom room();
    // Bytes held now by every body of the process: in memory (room taken,
    // not only bytes received), and spooled; and spool files open.
    static qint64 bytesInMemory();
    static qint64 bytesSpooled();
    static int spoolFiles();
    // The most bytesInMemory() has been since the last reset.
    static qint64 bytesInMemoryPeak();
    static void resetBytesInMemoryPeak();
    // Removes what an earlier process left in a spool folder (a named file
    // is only used where unnamed ones cannot be, and only for an instant).
    static void sweepSpool(const QString &spoolFolder);

private:
    bool spill();
    bool roomOnDisk(qint64 bytes) const;
    bool writeSpooled(const char *data, std::size_t size);
    void drop();

    QString m_folder;
    qint64 m_announced = -1;
    QByteArray m_memory;
    qint64 m_reserved = 0; // of the memory budget
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_checkedAt = 0; // the size when the disk's room was last looked at
    bool m_failed = false;
    void *m_map = nullptr;
};

// What the server asks of the protocol it serves. begin() and a receiver's
// finish() run on the service's workers, several at once; a receiver's
// receive() runs on the thread that reads the connection and must be quick.
class HttpRequestHandler
{
public:
    using Start = std::variant<HttpReply, std::unique_ptr<HttpBodyReceiver>>;

    virtual ~HttpRequestHandler() = default;
    // The head is complete and no body byte has been read: answer now, or
    // take the body.
    virtual Start begin(const HttpRequestHead &head) = 0;
    // Asked first, on the thread that reads the connection, so it must be
    // quick: an answer settled from the head alone (a refusal held for a
    // while), which no worker is then called for; none (the default) goes on
    // to begin().
    virtual std::optional<HttpReply> screen(const HttpRequestHead &) { return std::nullopt; }
    // The reply to a request the server refuses before it is routed (431 head
    // too large, 400 conflicting lengths, 503 no room for more work); the
    // connection is then closed.
    virtual HttpReply refused(int status) = 0;
};

// Bounds of the service, per connection and overall.
struct HttpServiceLimits
{
    // Open at once. Past it, connections kept alive between requests are
    // closed first, oldest first; a request that still finds no room is
    // answered 503 with Retry-After (never a reset). Lowered to what the
    // process's file limit allows.
    int connections = 4096;
    int idleSeconds = 60;                // a connection silent this long is closed
    int requestSeconds = 30 * 60;        // the longest a request may take to arrive
    // Request line and headers. The front admits header lines of 8 KiB; a
    // connection's memory is twice this, and at 32 KiB or less the library
    // takes it from the heap instead of mapping (and unmapping, which stops
    // every thread of the process a moment) pages for each connection.
    std::size_t headBytes = 16 * 1024;
    // A head (the first of a new connection, or one begun on a kept-alive
    // connection) must arrive whole within this time.
    int headSeconds = 5;
    // A body still arriving after bodyGraceSeconds is cut when it came at a
    // lower rate than this over its last bodyWindowSeconds (a body that
    // arrived fast and then trickles is cut as one that always trickled), or
    // when no byte of it came for bodyIdleSeconds.
    int bodyGraceSeconds = 10;
    qint64 bodyBytesPerSecond = 2048;
    int bodyWindowSeconds = 10;
    int bodyIdleSeconds = 15;
    // Open connections (or, through the TLS front, requests) per client address.
    int perAddress = 256;
    int workers = 16;                    // threads answering requests
    int queuedRequests = 4096;           // waiting for a worker; more are answered 503
    int retryAfterSeconds = 5;
    // Connections waiting out a reply's hold (HttpReply::holdMs) at once.
    int heldConnections = 256;
};

// An HTTP/1.1 server on its own threads (libmicrohttpd): two threads read and
// write every connection (epoll), and a pool of workers answers the requests
// while their connections wait suspended. Heads are bounded and checked
// before the body; bodies, chunked or not, are counted as they are read;
// "Expect: 100-continue" is answered once the handler takes the body.
class HttpService
{
public:
    explicit HttpService(HttpRequestHandler &handler, HttpServiceLimits limits = {});
    ~HttpService();
    HttpService(const HttpService &) = delete;
    HttpService &operator=(const HttpService &) = delete;

    // Listens on an IPv4 address ("0.0.0.0" for every one) and port (0: any
    // free port). Raises std::runtime_error when the address cannot be bound;
    // a port another process (another master) listens on is never shared:
    // "EL PUERTO <port> YA ESTÁ EN USO: OTRO SERVIDOR MAESTRO YA ESTÁ ACTIVO EN
    // ESTE EQUIPO.".
    void start(const QString &ipv4Address, quint16 port);
    // Closes the listener and every connection, waiting for the threads.
    void stop();
    // The secret the TLS front sends in X-Vekaro-Front (set before start).
    // Forwarded client addresses are taken only from requests that carry it;
    // with none set, never (every request counts under its peer address).
    void setFrontSecret(const QByteArray &secret);
    // Connections open now (for tests and benchmarks).
    int openConnections() const;
    // Connections waiting out their reply's hold now.
    int heldConnections() const;
    // Workers waiting to be called now (for tests).
    int idleWorkers() const;
    bool isRunning() const;
    quint16 port() const;

private:
    void stopThreads();

    struct Private;
    std::unique_ptr<Private> d;
};
