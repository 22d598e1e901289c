// Replies sent from segments held elsewhere, and what a reply keeps until it has
// gone out, over a real connection on 127.0.0.1.

#include "sync/master/http_service.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// Sets its flag when destroyed.
struct Released
{
    explicit Released(std::atomic<bool> &flag)
        : flag(flag)
    {}
    ~Released() { flag = true; }
    std::atomic<bool> &flag;
};

// A body taken whole and answered with its size.
class CountingBody : public HttpBodyReceiver
{
public:
    explicit CountingBody(std::atomic<bool> &released)
        : m_released(released)
    {}
    ~CountingBody() override { m_released = true; }
    qint64 bodyLimit() const override { return 1024 * 1024; }
    HttpReply tooLarge() override { return HttpReply{413}; }
    void receive(const char *, std::size_t size) override { m_size += qint64(size); }
    HttpReply finish() override
    {
        HttpReply reply;
        reply.body = QByteArray::number(m_size);
        reply.tail = {std::string_view(" bytes")};
        return reply;
    }

private:
    std::atomic<bool> &m_released;
    qint64 m_size = 0;
};

class ChunkHandler : public HttpRequestHandler
{
public:
    std::string big = std::string(300 * 1000, 'x') + "y";
    std::string huge = std::string(64 * 1024 * 1024, 'z');
    std::atomic<bool> bigReleased{false};
    std::atomic<bool> hugeReleased{false};
    std::atomic<bool> bodyReleased{false};
    std::mutex threadsLock;
    std::set<std::thread::id> threads; // the workers that answered /worker

    Start begin(const HttpRequestHead &head) override
    {
        HttpReply reply;
        if (head.path == QLatin1String("/worker")) {
            const std::lock_guard<std::mutex> hold(threadsLock);
            threads.insert(std::this_thread::get_id());
        } else if (head.path == QLatin1String("/segments")) {
            reply.body = "inicio|";
            reply.tail = {std::string_view(big), std::string_view(), std::string_view("|fin")};
            reply.keep.push_back(std::make_shared<Released>(bigReleased));
        } else if (head.path == QLatin1String("/only-tail")) {
            reply.tail = {std::string_view("solo"), std::string_view("-cola")};
        } else if (head.path == QLatin1String("/huge")) {
            reply.tail = {std::string_view(huge)};
            reply.keep.push_back(std::make_shared<Released>(hugeReleased));
        } else if (head.path == QLatin1String("/count")) {
            return std::make_unique<CountingBody>(bodyReleased);
        } else {
            reply.status = 404;
        }
        return reply;
    }
    HttpReply refused(int status) override { return HttpReply{status}; }
};

class HttpServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { m_service.start(QStringLiteral("127.0.0.1"), 0); }

    // The whole answer to one request on a fresh connection.
    QByteArray exchange(const QByteArray &request)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service.port());
        EXPECT_TRUE(socket.waitForConnected(10000));
        socket.write(request);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        answer += socket.readAll();
        return answer;
    }

    static QByteArray bodyOf(const QByteArray &answer)
    {
        const qsizetype end = answer.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : answer.mid(end + 4);
    }

    static bool eventually(const std::atomic<bool> &flag)
    {
        return QTest::qWaitFor([&] { return flag.load(); }, 10000);
    }

    ChunkHandler m_handler;
    HttpService m_service{m_handler};
};

TEST_F(HttpServiceTest, TheBodyAndItsChunksGoOutInOrderWithTheirWholeLength)
{
    const QByteArray answer =
        exchange("GET /segments HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const QByteArray expected =
        "inicio|" + QByteArray::fromStdString(m_handler.big) + QByteArrayLiteral("|fin");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(80).toStdString();
    EXPECT_TRUE(answer.contains("Content-Length: " + QByteArray::number(expected.size()) + "\r\n"));
    EXPECT_EQ(bodyOf(answer), expected);
    EXPECT_TRUE(eventually(m_handler.bigReleased));

    const QByteArray onlyTail =
        exchange("GET /only-tail HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bodyOf(onlyTail), "solo-cola");
}

TEST_F(HttpServiceTest, WhatAReplyKeepsLastsUntilItIsSentOrTheConnectionDrops)
{
    QTcpSocket socket;
    // The client stops reading once it holds 64 KiB, so the answer stays far
    // larger than what the connection's buffers can take in: it cannot finish
    // however fast the machine is.
    socket.setReadBufferSize(64 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, m_service.port());
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write("GET /huge HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(socket.waitForReadyRead(20000));
    QTest::qWait(100);
    EXPECT_FALSE(m_handler.hugeReleased.load());
    socket.abort();
    EXPECT_TRUE(eventually(m_handler.hugeReleased));

    // A request body's receiver goes with its answer.
    const QByteArray answer = exchange("POST /count HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
                                       "Connection: close\r\n\r\nhola!");
    EXPECT_EQ(bodyOf(answer), "5 bytes");
    EXPECT_TRUE(eventually(m_handler.bodyReleased));
}

} // namespace

TEST_F(HttpServiceTest, RequestsOneAfterAnotherKeepToTheWorkersAlreadyAnswering)
{
    // Of the sixteen workers, the one idle the shortest time is called: a
    // client asking one request at a time, each after the last worker is back
    // among the idle ones, is answered by the same worker every time.
    const auto allIdle = [&] {
        return QTest::qWaitFor([&] { return m_service.idleWorkers() == HttpServiceLimits{}.workers; },
                               10000);
    };
    ASSERT_TRUE(allIdle());
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(exchange("GET /worker HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                             "close\r\n\r\n")
                        .startsWith("HTTP/1.1 200"));
        ASSERT_TRUE(allIdle());
    }
    const std::lock_guard<std::mutex> hold(m_handler.threadsLock);
    EXPECT_EQ(m_handler.threads.size(), 1u);
}
