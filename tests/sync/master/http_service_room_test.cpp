// Room on the HTTP service for many connections at once, over real sockets on
// 127.0.0.1: more connections than the old limit of 64 are served, connections
// kept alive without a request give way to new clients, a head that trickles
// in is cut, and a request that finds no room is answered 503 with
// Retry-After and the handler's JSON, never with a reset.

#include "sync/master/http_service.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

class EchoHandler : public HttpRequestHandler
{
public:
    static constexpr int kHoldMs = 1500;

    Start begin(const HttpRequestHead &head) override
    {
        HttpReply reply;
        reply.body = "{\"ok\":true,\"path\":\"" + head.path.toUtf8() + "\",\"from\":\"" +
                     head.clientAddress + "\"}";
        if (head.path == QLatin1String("/retenido"))
            reply.holdMs = kHoldMs;
        return reply;
    }
    HttpReply refused(int status) override
    {
        HttpReply reply;
        reply.headers = {{"content-type", "application/json; charset=utf-8"}};
        reply.body = "{\"ok\":false,\"error\":\"OCUPADO " + QByteArray::number(status) + "\"}";
        return reply;
    }
};

// Settles the heads of one path itself, held before a refusal, and keeps a
// worker busy on another until let go.
class ScreeningHandler : public EchoHandler
{
public:
    static constexpr int kScreenHoldMs = 300;

    std::optional<HttpReply> screen(const HttpRequestHead &head) override
    {
        if (head.path != QLatin1String("/filtrado"))
            return std::nullopt;
        HttpReply reply;
        reply.status = 429;
        reply.body = "{\"ok\":false}";
        reply.holdMs = kScreenHoldMs;
        return reply;
    }
    Start begin(const HttpRequestHead &head) override
    {
        ++begun;
        if (head.path == QLatin1String("/lento")) {
            std::unique_lock<std::mutex> hold(lock);
            letGo.wait(hold, [&] { return free; });
        }
        return EchoHandler::begin(head);
    }
    void release()
    {
        const std::lock_guard<std::mutex> hold(lock);
        free = true;
        letGo.notify_all();
    }

    std::atomic<int> begun{0};

private:
    std::mutex lock;
    std::condition_variable letGo;
    bool free = false;
};

// One client connection on a blocking socket.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(10000);
    }
    bool connected() const { return m_connected; }
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(10000);
    }
    // Reads one whole reply (head and Content-Length body); empty when the
    // service closed first.
    QByteArray reply()
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = m_buffer.left(end).toLower();
                const qsizetype field = head.indexOf("content-length:");
                const qint64 length =
                    field < 0 ? 0 : head.mid(field + 15, head.indexOf('\r', field) - field - 15)
                                        .trimmed()
                                        .toLongLong();
                if (m_buffer.size() >= end + 4 + length) {
                    const QByteArray whole = m_buffer.left(end + 4 + length);
                    m_buffer.remove(0, end + 4 + length);
                    return whole;
                }
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState ||
                !m_socket.waitForReadyRead(10000)) {
                m_buffer += m_socket.readAll();
                if (m_buffer.indexOf("\r\n\r\n") < 0)
                    return QByteArray();
                continue;
            }
            m_buffer += m_socket.readAll();
        }
    }
    QByteArray get(const QByteArray &path, const QByteArray &extra = {})
    {
        write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
        return reply();
    }
    // Whether the service closed the connection within the time.
    bool closedWithin(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            m_socket.waitForReadyRead(50);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_connected = false;
};

class HttpServiceRoomTest : public ::testing::Test
{
protected:
    void start(HttpServiceLimits limits)
    {
        m_service = std::make_unique<HttpService>(m_handler, limits);
        m_service->start(QStringLiteral("127.0.0.1"), 0);
    }
    quint16 port() const { return m_service->port(); }

    EchoHandler m_handler;
    std::unique_ptr<HttpService> m_service;
};

TEST_F(HttpServiceRoomTest, TwoHundredOpenConnectionsAreAllServed)
{
    start({});
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<Client>(port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    // All open at once, each then asks twice on its own connection.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < clients.size(); ++i) {
            const QByteArray reply = clients[i]->get("/uno");
            ASSERT_TRUE(reply.startsWith("HTTP/1.1 200")) << i << reply.left(120).constData();
        }
    }
    EXPECT_EQ(m_service->openConnections(), 200);
}

TEST_F(HttpServiceRoomTest, IdleKeptAliveConnectionsGiveWayToNewClients)
{
    HttpServiceLimits limits;
    limits.connections = 16;
    start(limits);
    // Sixteen clients ask once and keep their connections open, idle.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<Client>(port()));
        ASSERT_TRUE(idle.back()->get("/primera").startsWith("HTTP/1.1 200"));
    }
    // New clients are still served: the longest idle connections are closed.
    for (int i = 0; i < 8; ++i) {
        Client fresh(port());
        const QByteArray reply = fresh.get("/nueva", "Connection: close\r\n");
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << i << reply.left(120).constData();
    }
    EXPECT_TRUE(idle.front()->closedWithin(2000));
}

TEST_F(HttpServiceRoomTest, AHeadThatTricklesInIsCut)
{
    HttpServiceLimits limits;
    limits.headSeconds = 1;
    start(limits);
    Client trickling(port());
    const QByteArray head = "GET /lento HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Relleno: " +
                            QByteArray(200, 'a') + "\r\n\r\n";
    QElapsedTimer clock;
    clock.start();
    bool closed = false;
    for (qsizetype i = 0; i < head.size() && !closed; ++i) {
        trickling.write(head.mid(i, 1));
        closed = trickling.closedWithin(100);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(clock.elapsed(), 4000);
    // A connection that sends nothing at all is cut the same way; a prompt
    // client is served meanwhile.
    Client silent(port());
    Client prompt(port());
    EXPECT_TRUE(prompt.get("/pronto").startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(silent.closedWithin(4000));
}

TEST_F(HttpServiceRoomTest, NoRoomIsAnswered503WithRetryAfterAndTheHandlersJson)
{
    HttpServiceLimits limits;
    limits.connections = 16;
    limits.retryAfterSeconds = 7;
    start(limits);
    // Sixteen connections that have not sent their head yet take the room
    // (none is idle between requests, so none gives way).
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 16; ++i)
        waiting.push_back(std::make_unique<Client>(port()));
    QTest::qWait(200);
    Client late(port());
    const QByteArray reply = late.get("/tarde");
    ASSERT_TRUE(reply.startsWith("HTTP/1.1 503")) << reply.constData();
    EXPECT_TRUE(reply.contains("Retry-After: 7\r\n")) << reply.constData();
    EXPECT_TRUE(reply.endsWith("{\"ok\":false,\"error\":\"OCUPADO 503\"}")) << reply.constData();
    // Once the waiting ones have gone, requests are served again.
    waiting.clear();
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_service->openConnections() <= 1; }, 5000));
    Client again(port());
    EXPECT_TRUE(again.get("/otra").startsWith("HTTP/1.1 200"));
}

TEST_F(HttpServiceRoomTest, AForwardedAddressIsTakenOnlyFromTheFrontWithItsSecret)
{
    struct Case
    {
        const char *name;
        QByteArray secret; // the service's
        QByteArray headers;
        QByteArray from;
    };
    const QByteArray front = "X-Vekaro-Front: s3creto-del-frente\r\n";
    const std::vector<Case> cases = {
        {"the front's request", "s3creto-del-frente", front + "X-Real-IP: 203.0.113.9\r\n",
         "203.0.113.9"},
        {"the front's last forwarded address", "s3creto-del-frente",
         front + "X-Forwarded-For: 10.0.0.1, 198.51.100.4\r\n", "198.51.100.4"},
        {"a forwarded text that is no address", "s3creto-del-frente",
         front + "X-Real-IP: no es una direccion\r\n", "127.0.0.1"},
        {"the front passing no address", "s3creto-del-frente", front, "127.0.0.1"},
        {"a local process forging the address", "s3creto-del-frente",
         "X-Real-IP: 203.0.113.9\r\n", "127.0.0.1"},
        {"a wrong secret", "s3creto-del-frente",
         "X-Vekaro-Front: s3creto-del-frentf\r\nX-Real-IP: 203.0.113.9\r\n", "127.0.0.1"},
        {"a prefix of the secret", "s3creto-del-frente",
         "X-Vekaro-Front: s3creto\r\nX-Real-IP: 203.0.113.9\r\n", "127.0.0.1"},
        {"the secret sent twice", "s3creto-del-frente",
         front + front + "X-Real-IP: 203.0.113.9\r\n", "127.0.0.1"},
        {"no secret configured", "", "X-Vekaro-Front: \r\nX-Real-IP: 203.0.113.9\r\n",
         "127.0.0.1"},
        {"no secret configured, any header", "", front + "X-Real-IP: 203.0.113.9\r\n",
         "127.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_service = std::make_unique<HttpService>(m_handler, HttpServiceLimits{});
        m_service->setFrontSecret(c.secret);
        m_service->start(QStringLiteral("127.0.0.1"), 0);
        Client client(port());
        const QByteArray reply = client.get("/a", c.headers);
        EXPECT_TRUE(reply.contains("\"from\":\"" + c.from + "\"")) << reply.constData();
        m_service.reset();
    }
}

} // namespace

TEST_F(HttpServiceRoomTest, HeldRepliesWaitTheirHoldAndPastTheBoundAreClosedAtOnce)
{
    HttpServiceLimits limits;
    limits.heldConnections = 2;
    start(limits);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>(port()));
        ASSERT_TRUE(held.back()->connected());
        held.back()->write("GET /retenido HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // A request without a hold is answered as they wait.
    Client plain(port());
    EXPECT_TRUE(plain.get("/uno").startsWith("HTTP/1.1 200"));
    // Both held: a third is closed without an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->heldConnections() == 2; }, 10000));
    Client third(port());
    ASSERT_TRUE(third.connected());
    third.write("GET /retenido HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(third.reply().isEmpty());
    for (auto &client : held) {
        const QByteArray reply = client->reply();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.constData();
        EXPECT_TRUE(reply.toLower().contains("connection: close")) << reply.constData();
        EXPECT_GE(clock.elapsed(), EchoHandler::kHoldMs - 50);
        EXPECT_TRUE(client->closedWithin(5000));
    }

    // A connection held when the service stops is closed, and the stop does
    // not wait out the hold.
    Client last(port());
    last.write("GET /retenido HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->heldConnections() == 1; }, 10000));
    m_service->stop();
    EXPECT_TRUE(last.reply().isEmpty());
}

// A head the handler settles itself is held and answered on the connection's
// thread: no worker is called for it, so it is answered while every worker
// is busy.
TEST(HttpServiceScreenTest, AHeadSettledByTheHandlerNeedsNoWorker)
{
    ScreeningHandler handler;
    HttpServiceLimits limits;
    limits.workers = 1;
    HttpService service(handler, limits);
    service.start(QStringLiteral("127.0.0.1"), 0);
    struct LetGo
    {
        ScreeningHandler &handler;
        ~LetGo() { handler.release(); }
    } letGo{handler};

    Client slow(service.port());
    slow.write("GET /lento HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return handler.begun == 1; }, 10000));

    QElapsedTimer clock;
    clock.start();
    Client screened(service.port());
    const QByteArray refusal = screened.get("/filtrado");
    EXPECT_TRUE(refusal.startsWith("HTTP/1.1 429")) << refusal.constData();
    EXPECT_TRUE(refusal.toLower().contains("connection: close")) << refusal.constData();
    EXPECT_GE(clock.elapsed(), ScreeningHandler::kScreenHoldMs - 50);
    EXPECT_EQ(handler.begun, 1);

    handler.release();
    EXPECT_TRUE(slow.reply().startsWith("HTTP/1.1 200"));
    EXPECT_EQ(handler.begun, 1);
}
