/*
 * Builds a request head, sends it with its body over a loopback socket and reads the reply into an
 * Answer that also holds the time taken. HttpConnection::request() opens the socket through
 * connectTo() when it has none, and exchange() sends, parses and decides whether the socket stays
 * open for the next call. The descriptor is shared between those calls without a lock, so one
 * object belongs to one thread at a time. Network failures come back as status 0 rather than as
 * exceptions. The seed and the JSON bodies agree on ids: chatBody() writes to thread t1 as user
 * u<client>, both of which seedStore() creates, so seed at least as many users as there are
 * clients.
 */
#pragma once

// A plain blocking HTTP/1.1 client for the sync service's load benchmarks: one
// thread per simulated device, each with its own socket (kept alive or a new
// one per request), so that hundreds of clients cost the benchmark little more
// than their sockets. Also the seeds and request bodies those benchmarks share.

#include "data/local_database.h"
#include "sync/wire/gzip_segments.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace sync_bench {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One answer as the client saw it. status 0: no answer (refused, reset, cut).
struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray retryAfter;
    double ms = 0;
    // Compares raw bytes: "ok" must be the first key and the JSON must have no spaces, or a good
    // answer counts as failed.
    bool ok() const { return status == 200 && body.startsWith("{\"ok\":true"); }
};

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
inline int connectTo(quint16 port, int timeoutSeconds = 30)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The limit holds for each single send or receive, not for the request as a whole. A receive
    // that runs out of time returns -1, which exchange() handles like a closed connection.
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Head and body leave in two sends. Without this a small body could wait for the head's
    // acknowledgement, and that wait would show up in the measured latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A send may take only part of the data, so it goes on from where the last one stopped. Size 0
// succeeds without a call, which is how an empty body passes.
inline bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole benchmark.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A client connection: reused while the service keeps it open when keepAlive,
// else a new one per request.
class HttpConnection
{
public:
    HttpConnection(quint16 port, bool keepAlive)
        : m_port(port)
        , m_keepAlive(keepAlive)
    {}
    ~HttpConnection() { drop(); }
    // The object owns its descriptor, and a copy would close it a second time.
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // A null code leaves the header out, while an empty one still sends it without a value. Pass a
    // body only with POST, since Content-Length is written for no other method.
    Answer request(const QByteArray &method, const QByteArray &target, const QByteArray &code,
                   const QByteArray &body = QByteArray())
    {
        // Taken before connecting, so ms includes opening the socket and a second attempt.
        const auto started = Clock::now();
        QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!code.isNull())
            head += "x-velq-code: " + code + "\r\n";
        head += extraHead;
        if (!m_keepAlive)
            head += "Connection: close\r\n";
        if (method == "POST")
            head += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n";
        head += "\r\n";
        // A kept-alive connection the service closed meanwhile is opened again
        // once, as any HTTP client does.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Must be read before connecting, as afterwards an old and a new socket look the same.
            const bool reused = m_fd >= 0;
            if (m_fd < 0)
                m_fd = connectTo(m_port);
            if (m_fd < 0)
                break;
            bool gotNothing = false;
            Answer answer = exchange(head, body, gotNothing);
            // Only a reused socket that yielded no byte earns a second attempt. If the service
            // closed an idle connection, the first round has reused and gotNothing both true and
            // goes on; the second starts with m_fd at -1, so reused is false and its answer is
            // returned whatever it is.
            if (answer.status != 0 || !(reused && gotNothing)) {
                answer.ms = msSince(started);
                return answer;
            }
            drop();
        }
        Answer failed;
        failed.ms = msSince(started);
        return failed;
    }

    // Header lines every request carries (each ending in CRLF), such as a device key.
    QByteArray extraHead;

    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Makes a second drop() harmless and tells request() to connect anew. A stale number could
        // by then belong to another thread's socket.
        m_fd = -1;
    }

private:
    // Needs an open m_fd. The socket stays open only after a complete answer with a
    // Content-Length, with keep-alive on and no "Connection: close" from the service.
    Answer exchange(const QByteArray &head, const QByteArray &body, bool &gotNothing)
    {
        Answer answer;
        if (!sendAll(m_fd, head.constData(), size_t(head.size())) ||
            !sendAll(m_fd, body.constData(), size_t(body.size()))) {
            gotNothing = true;
            drop();
            return answer;
        }
        QByteArray bytes;
        char buffer[64 * 1024];
        // -1 until the blank line has arrived, then the index of the first body byte.
        qsizetype headEnd = -1;
        qint64 length = -1;
        bool closeAfter = !m_keepAlive;
        bool gzipped = false;
        for (;;) {
            if (headEnd < 0) {
                headEnd = bytes.indexOf("\r\n\r\n");
                if (headEnd >= 0) {
                    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
                    const QList<QByteArray> first = lines.value(0).split(' ');
                    // The second word of a line such as "HTTP/1.1 200 OK"; a missing or
                    // non-numeric word gives 0.
                    answer.status = first.value(1).toInt();
                    for (const QByteArray &line : lines.mid(1)) {
                        const qsizetype colon = line.indexOf(':');
                        const QByteArray name = line.left(colon).trimmed().toLower();
                        // Trimming also removes the '\r' that splitting at '\n' leaves at the end
                        // of each line.
                        const QByteArray value = line.mid(colon + 1).trimmed();
                        if (name == "content-length")
                            length = value.toLongLong();
                        else if (name == "retry-after")
                            answer.retryAfter = value;
                        else if (name == "connection" && value.toLower() == "close")
                            closeAfter = true;
                        else if (name == "content-encoding" && value.toLower() == "gzip")
                            gzipped = true;
                    }
                    // Steps over the blank line's four bytes: found at 100, the body starts at
                    // 104.
                    headEnd += 4;
                }
            }
            // With the body at 104 and a Content-Length of 20, reading ends at 124 bytes. Without
            // that header length stays -1 and only the closing of the connection ends the loop.
            if (headEnd >= 0 && length >= 0 && bytes.size() - headEnd >= length)
                break;
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                gotNothing = bytes.isEmpty();
                // With a known length, getting here means the body is short: 10 bytes of 20 is a
                // failure. Without one, the close is the regular end and the status stands.
                if (headEnd < 0 || length >= 0)
                    answer.status = 0; // cut before its end
                drop();
                if (answer.status != 0)
                    answer.body = bytes.mid(headEnd);
                return answer;
            }
            bytes.append(buffer, got);
        }
        answer.body = bytes.mid(headEnd, length);
        bytes = QByteArray();
        if (gzipped) {
            // A client that asked for gzip (Accept-Encoding in extraHead)
            // reads the text it stands for.
            QByteArray text;
            gzip::Inflater inflater;
            // Any state but Done fails the whole answer, even if the status line said 200.
            if (inflater.add(answer.body.constData(), size_t(answer.body.size()), text,
                             qint64(1) << 32) != gzip::Inflater::State::Done)
                answer.status = 0;
            answer.body = std::move(text);
        }
        if (closeAfter)
            drop();
        return answer;
    }

    quint16 m_port;
    bool m_keepAlive;
    int m_fd = -1;
};

// A latency list's percentile (p in 0..1).
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds down to an element of the list without interpolating: for 10 values and p = 0.95,
    // 0.95 * 9 = 8.55 picks index 8, the ninth smallest. A p outside 0..1 would index outside the
    // list.
    return values[size_t(p * double(values.size() - 1))];
}

// Turns n seconds into a time in March 2026: 90061 gives 2026-03-02T01:01:01.000Z. The day wraps
// after 28, so 2419200 gives the same stamp as 0.
inline QString stamp(qint64 n)
{
    return QStringLiteral("2026-03-%1T%2:%3:%4.000Z")
        .arg(1 + (n / 86400) % 28, 2, 10, QLatin1Char('0'))
        .arg((n / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((n / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(n % 60, 2, 10, QLatin1Char('0'));
}

// A company, its branch, a chat thread and `users` workers u0.. in it, with
// `messages` earlier messages.
inline void seedStore(Connection &c, int users, int messages)
{
    Transaction tx(c);
    const QString now = LocalDatabase::now();
    c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                             "updated_by) VALUES ('c1', 'EMPRESA', ?, 't', ?, 't')"),
              {now, now});
    c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                             "updated_at, updated_by) VALUES ('b1', 'c1', 'SEDE', ?, 't', ?, 't')"),
              {now, now});
    c.execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, created_at, "
                             "created_by) VALUES ('t1', 'c1', 'GROUP', 'CUADRILLA', ?, 'u0')"),
              {now});
    for (int i = 0; i < users; ++i) {
        const QString id = QStringLiteral("u%1").arg(i);
        c.execute(
            QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                           "role, created_at, created_by, updated_at, updated_by) "
                           "VALUES (?, 'c1', 'b1', ?, ?, 'WORKER', ?, 't', ?, 't')"),
            {id, QStringLiteral("TRABAJADOR %1").arg(i), id, now, now});
        c.execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                 "VALUES ('t1', ?, ?)"),
                  {id, now});
    }
    Statement message(c, QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                        "sender_name, body, created_at, updated_at) "
                                        "VALUES (?, 't1', ?, 'X', 'mensaje anterior', ?, ?)"));
    for (int i = 0; i < messages; ++i) {
        // Senders take turns: with 3 users, message 4 comes from u1. The remainder needs users
        // above 0 whenever messages is.
        message.bindAll({QStringLiteral("old-%1").arg(i), QStringLiteral("u%1").arg(i % users),
                         stamp(i), stamp(i)});
        message.execute();
        message.reset();
    }
    tx.commit();
}

// A merge carrying a new company of client `client` and its branch.
inline QByteArray mergeBody(int client, int sequence)
{
    const std::string user = "u" + std::to_string(client);
    // The dash keeps pairs apart: client 1 with sequence 12 and client 11 with sequence 2 would
    // both give 112 without it. Repeating a pair repeats the ids, so a caller that wants new rows
    // must advance sequence.
    const std::string suffix = std::to_string(client) + "-" + std::to_string(sequence);
    const std::string now = LocalDatabase::now().toStdString();
    Json company = Json::object();
    company["id"] = "cc-" + suffix;
    company["name"] = "EMPRESA " + suffix;
    company["created_at"] = now;
    company["created_by"] = user;
    company["updated_at"] = now;
    company["updated_by"] = user;
    Json branch = Json::object();
    branch["id"] = "cb-" + suffix;
    branch["company_id"] = "cc-" + suffix;
    branch["name"] = "SEDE " + suffix;
    branch["created_at"] = now;
    branch["created_by"] = user;
    branch["updated_at"] = now;
    branch["updated_by"] = user;
    Json snapshot = Json::object();
    snapshot["schemaVersion"] = 34;
    snapshot["dataGeneration"] = 1;
    snapshot["sourceDeviceName"] = user;
    snapshot["tables"] =
        Json{{"companies", Json::array({company})}, {"branches", Json::array({branch})}};
    // A braced list of key and value pairs becomes a JSON object, here one with the single key
    // "snapshot".
    return QByteArray::fromStdString(Json{{"snapshot", std::move(snapshot)}}.dump());
}

// A chat exchange of client `client`: one new message when `sequence` >= 0,
// else nothing new.
inline QByteArray chatBody(int client, int sequence)
{
    const std::string user = "u" + std::to_string(client);
    Json messages = Json::array();
    // A negative sequence leaves the array empty, yet chat_messages is still sent as a key.
    if (sequence >= 0) {
        Json message = Json::object();
        message["id"] = "m-" + std::to_string(client) + "-" + std::to_string(sequence);
        message["thread_id"] = "t1";
        message["sender_user_id"] = user;
        message["sender_name"] = user;
        message["body"] = "hola desde la prueba de carga";
        message["created_at"] = LocalDatabase::now().toStdString();
        message["sync_status"] = "PENDING";
        messages.push_back(std::move(message));
    }
    Json body = Json::object();
    body["userId"] = user;
    body["dataGeneration"] = 1;
    body["tables"] = Json{{"chat_threads", Json::array()},
                          {"chat_members", Json::array()},
                          {"chat_messages", std::move(messages)}};
    body["receipts"] = Json::array();
    return QByteArray::fromStdString(body.dump());
}

} // namespace sync_bench
