// Bodies that hold a connection without sending what a client sends, over real
// connections on 127.0.0.1: one that arrives fast and then trickles, one that
// trickles from the start a little above the old mean rate, and one that stops
// are cut within a few windows; an honest body sent at a modest pace meanwhile
// is answered. (Scaled down: windows of one second instead of ten.)

#include "sync/master/http_service.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A body taken whole and answered with its size.
class SizeBody : public HttpBodyReceiver
{
public:
    qint64 bodyLimit() const override { return 256LL * 1024 * 1024; }
    HttpReply tooLarge() override { return HttpReply{413}; }
    void receive(const char *, std::size_t size) override { m_size += qint64(size); }
    HttpReply finish() override
    {
        HttpReply reply;
        reply.body = QByteArray::number(m_size);
        return reply;
    }

private:
    qint64 m_size = 0;
};

class BodyHandler : public HttpRequestHandler
{
public:
    Start begin(const HttpRequestHead &) override { return std::make_unique<SizeBody>(); }
    HttpReply refused(int status) override { return HttpReply{status}; }
};

// One client sending a body of `length` bytes: `burst` at once, then `step`
// bytes every `everyMs` (none when step is 0).
struct Sender
{
    const char *name;
    qint64 length;
    qint64 burst;
    qint64 step;
    int everyMs;
    bool cut; // expected

    std::unique_ptr<QTcpSocket> socket;
    qint64 sent = 0;
    qint64 nextAt = 0;
    QByteArray answer;

    void open(quint16 port)
    {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(10000));
        socket->write("POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      QByteArray::number(length) + "\r\n\r\n");
        write(burst);
    }
    void write(qint64 bytes)
    {
        bytes = std::min(bytes, length - sent);
        if (bytes > 0 && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(QByteArray(qsizetype(bytes), 'x'));
            sent += bytes;
        }
    }
    // Sends what is due at `ms` and gathers the answer; true once the
    // connection ended or the answer is whole.
    bool tick(qint64 ms)
    {
        if (step > 0 && ms >= nextAt) {
            write(step);
            nextAt = ms + everyMs;
        }
        answer += socket->readAll();
        return socket->state() != QAbstractSocket::ConnectedState ||
               answer.endsWith("\r\n\r\n" + QByteArray::number(length));
    }
    bool answered() const { return answer.startsWith("HTTP/1.1 200"); }
};

} // namespace

TEST(HttpServiceSlowBodyTest, BodiesThatTrickleOrStopAreCutAndAPacedOneIsAnswered)
{
    HttpServiceLimits limits;
    limits.bodyGraceSeconds = 1;
    limits.bodyWindowSeconds = 1;
    limits.bodyIdleSeconds = 2;
    limits.bodyBytesPerSecond = 2048;
    BodyHandler handler;
    HttpService service(handler, limits);
    service.start(QStringLiteral("127.0.0.1"), 0);

    std::vector<Sender> senders;
    // Eight megabytes at once keep the mean rate high for an hour.
    senders.push_back(
        {"fast, then a byte at a time", 64LL * 1024 * 1024, 8LL * 1024 * 1024, 1, 250, true});
    senders.push_back({"a steady trickle of 1,200 bytes a second", 1024 * 1024, 0, 300, 250, true});
    senders.push_back({"a start, then silence", 1024 * 1024, 64 * 1024, 0, 0, true});
    senders.push_back({"paced at 32 KiB a second", 96 * 1024, 4096, 4096, 125, false});
    for (Sender &sender : senders)
        sender.open(service.port());

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> endedAt(senders.size(), -1);
    while (clock.elapsed() < 15000) {
        bool all = true;
        for (size_t i = 0; i < senders.size(); ++i) {
            if (endedAt[i] < 0 && senders[i].tick(clock.elapsed()))
                endedAt[i] = clock.elapsed();
            all = all && endedAt[i] >= 0;
        }
        if (all)
            break;
        QTest::qWait(20);
    }
    for (size_t i = 0; i < senders.size(); ++i) {
        const Sender &sender = senders[i];
        SCOPED_TRACE(sender.name);
        ASSERT_GE(endedAt[i], 0);
        EXPECT_EQ(sender.answered(), !sender.cut) << sender.answer.left(80).constData();
        if (sender.cut)
            EXPECT_LT(endedAt[i], 6000);
    }
}
