// Request bodies held within the room the process gives them: bodies held at
// once never take more memory than the budget, the rest are spooled to the
// folder and read back whole, and a spooled body's file is gone once the body
// is answered, cut or refused. Over real connections on 127.0.0.1, with a
// budget of a few megabytes instead of tens.

#include "held_body_room.h"
#include "sync/master/http_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The bytes of body `seed`: different for every body and every offset.
QByteArray pattern(int seed, qint64 length)
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray digest(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ' ' +
           QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A body held as every request body is, answered with its size and digest;
// with no room for it, cut with 503.
class HeldBody : public HttpBodyReceiver
{
public:
    HeldBody(const QString &folder, qint64 announced)
        : m_body(folder, announced)
    {}
    qint64 bodyLimit() const override { return 64 * MiB; }
    HttpReply tooLarge() override { return HttpReply{413}; }
    void receive(const char *data, std::size_t size) override
    {
        if (!m_noRoom)
            m_noRoom = !m_body.append(data, size);
    }
    std::optional<HttpReply> cutShort() override
    {
        if (!m_noRoom)
            return std::nullopt;
        HttpReply reply{503};
        reply.body = "SIN ESPACIO";
        return reply;
    }
    HttpReply finish() override
    {
        HttpReply reply;
        reply.body = digest(m_body.bytes());
        return reply;
    }

private:
    HttpHeldBody m_body;
    bool m_noRoom = false;
};

class HeldBodyHandler : public HttpRequestHandler
{
public:
    explicit HeldBodyHandler(QString folder)
        : m_folder(std::move(folder))
    {}
    Start begin(const HttpRequestHead &head) override
    {
        const QList<QByteArray> lengths = head.headerValues("content-length");
        return std::make_unique<HeldBody>(m_folder,
                                          lengths.isEmpty() ? -1 : lengths.first().toLongLong());
    }
    HttpReply refused(int status) override { return HttpReply{status}; }

private:
    QString m_folder;
};

// One client on its own thread: sends its body (with a length, or chunked)
// in 64 KiB writes, or only `stopAfter` bytes of it and then waits, and reads
// the answer.
struct Poster
{
    QByteArray body;
    bool chunked = false;
    qint64 stopAfter = -1; // sends this much and holds the connection open
    QByteArray answer;

    void run(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return;
        socket.write("POST /cuerpo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     (chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                              : "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                     "\r\n");
        const qint64 length = stopAfter >= 0 ? stopAfter : body.size();
        for (qint64 at = 0; at < length && socket.state() == QAbstractSocket::ConnectedState;) {
            const qint64 size = std::min<qint64>(64 * 1024, length - at);
            if (chunked)
                socket.write(QByteArray::number(size, 16) + "\r\n");
            socket.write(body.constData() + at, size);
            if (chunked)
                socket.write("\r\n");
            at += size;
            while (socket.bytesToWrite() > 256 * 1024 && socket.waitForBytesWritten(10000)) {
            }
        }
        if (chunked && stopAfter < 0)
            socket.write("0\r\n\r\n");
        QElapsedTimer clock;
        clock.start();
        while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20000 &&
               !answer.endsWith(digest(body)) && !answer.contains("SIN ESPACIO")) {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
        }
        answer += socket.readAll();
    }
};

void runAll(quint16 port, std::vector<Poster> &posters)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (Poster &poster : posters)
        threads.emplace_back(QThread::create([&poster, port] { poster.run(port); }));
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        thread->wait();
}

bool allFreed()
{
    return HeldBodyRoom::bytesInMemory() == 0 && HeldBodyRoom::bytesSpooled() == 0 &&
           HeldBodyRoom::spoolFiles() == 0;
}

class HttpServiceBodyRoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(allFreed());
        HttpHeldBody::resetBytesInMemoryPeak();
    }
    void start(HttpServiceLimits limits = {})
    {
        m_service = std::make_unique<HttpService>(m_handler, limits);
        m_service->start(QStringLiteral("127.0.0.1"), 0);
    }
    // What the spool folder holds by name (nothing: spool files are unnamed).
    QStringList spoolNames() const
    {
        return QDir(spool()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QString spool() const { return m_dir.filePath(QStringLiteral("spool")); }

    QTemporaryDir m_dir;
    HeldBodyHandler m_handler{m_dir.filePath(QStringLiteral("spool"))};
    std::unique_ptr<HttpService> m_service;
};

} // namespace

TEST_F(HttpServiceBodyRoomTest, BodiesHeldAtOnceStayWithinTheBudgetAndSpooledOnesReadBackWhole)
{
    const HeldBodyRoom room(2 * MiB, 0);
    struct Case
    {
        const char *name;
        qint64 length;
        bool announced;
        bool spooled; // expected, held in the order below, all at once
    };
    const std::vector<Case> cases = {
        {"small, announced", 256 * 1024, true, false},
        {"larger than the room, announced", 3 * MiB, true, true},
        {"of unknown length, within the room", 512 * 1024, false, false},
        {"of unknown length, growing past what is left", 2 * MiB, false, true},
        {"announced, past what is left of the room", 3 * MiB / 2, true, true},
        {"empty", 0, true, false},
    };
    std::vector<std::unique_ptr<HttpHeldBody>> bodies;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        bodies.push_back(
            std::make_unique<HttpHeldBody>(spool(), c.announced ? c.length : qint64(-1)));
        const QByteArray bytes = pattern(int(i), c.length);
        for (qsizetype at = 0; at < bytes.size(); at += 10000)
            ASSERT_TRUE(bodies.back()->append(bytes.constData() + at,
                                              size_t(std::min<qsizetype>(10000, bytes.size() - at))));
        EXPECT_EQ(bodies.back()->spooled(), c.spooled);
        EXPECT_EQ(bodies.back()->bytes(), bytes);
        EXPECT_LE(HeldBodyRoom::bytesInMemory(), 2 * MiB);
    }
    EXPECT_LE(HttpHeldBody::bytesInMemoryPeak(), 2 * MiB);
    EXPECT_EQ(HeldBodyRoom::bytesSpooled(), 3 * MiB + 2 * MiB + 3 * MiB / 2);
    EXPECT_EQ(HeldBodyRoom::spoolFiles(), 3);
    EXPECT_TRUE(spoolNames().isEmpty()) << spoolNames().join(u' ').toStdString();
    bodies.clear();
    EXPECT_TRUE(allFreed());
}

TEST_F(HttpServiceBodyRoomTest, ManyLargeBodiesAtOnceNeverHoldMoreMemoryThanTheBudget)
{
    const qint64 budget = 4 * MiB;
    const HeldBodyRoom room(budget, 0);
    start();
    // Twelve bodies of 3 MiB (36 MiB in all, nine times the budget), half of
    // them chunked, sent at once.
    std::vector<Poster> posters(12);
    for (size_t i = 0; i < posters.size(); ++i) {
        posters[i].body = pattern(int(i) + 100, 3 * MiB + qint64(i) * 4099);
        posters[i].chunked = i % 2 == 1;
    }
    runAll(m_service->port(), posters);
    for (size_t i = 0; i < posters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(posters[i].answer.startsWith("HTTP/1.1 200"))
            << posters[i].answer.left(80).constData();
        EXPECT_TRUE(posters[i].answer.endsWith(digest(posters[i].body)));
    }
    EXPECT_LE(HttpHeldBody::bytesInMemoryPeak(), budget);
    EXPECT_GT(HttpHeldBody::bytesInMemoryPeak(), 0);
    EXPECT_TRUE(QTest::qWaitFor(allFreed, 5000));
    EXPECT_TRUE(spoolNames().isEmpty());
}

TEST_F(HttpServiceBodyRoomTest, ASpooledBodyIsFreedWhenItIsCutDroppedOrRefused)
{
    HttpServiceLimits limits;
    limits.bodyGraceSeconds = 1;
    limits.bodyWindowSeconds = 1;
    limits.bodyIdleSeconds = 2;
    start(limits);
    {
        // Cut by the service (a body that stops), and dropped by its client.
        const HeldBodyRoom room(1 * MiB, 0);
        std::vector<Poster> posters(1);
        posters[0].body = pattern(7, 8 * MiB);
        posters[0].stopAfter = 3 * MiB;
        QTcpSocket dropped;
        dropped.connectToHost(QHostAddress::LocalHost, m_service->port());
        ASSERT_TRUE(dropped.waitForConnected(10000));
        dropped.write("POST /cuerpo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8388608\r\n\r\n" +
                      pattern(8, 2 * MiB));
        while (dropped.bytesToWrite() > 0 && dropped.waitForBytesWritten(10000)) {
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return HeldBodyRoom::spoolFiles() == 1; }, 5000));
        dropped.abort();
        runAll(m_service->port(), posters);
        EXPECT_TRUE(posters[0].answer.isEmpty()) << posters[0].answer.left(80).constData();
        EXPECT_TRUE(QTest::qWaitFor(allFreed, 5000));
    }
    {
        // No room on the disk either: refused as soon as it passes the memory.
        const HeldBodyRoom room(1 * MiB, std::numeric_limits<qint64>::max() / 2);
        std::vector<Poster> posters(2);
        posters[0].body = pattern(9, 4 * MiB);
        posters[1].body = pattern(10, 4 * MiB);
        posters[1].chunked = true;
        QElapsedTimer clock;
        clock.start();
        runAll(m_service->port(), posters);
        for (const Poster &poster : posters) {
            EXPECT_TRUE(poster.answer.startsWith("HTTP/1.1 503"))
                << poster.answer.left(80).constData();
            EXPECT_TRUE(poster.answer.endsWith("SIN ESPACIO"));
        }
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_TRUE(QTest::qWaitFor(allFreed, 5000));
        // A body that fits the memory is still taken.
        std::vector<Poster> small(1);
        small[0].body = pattern(11, 256 * 1024);
        runAll(m_service->port(), small);
        EXPECT_TRUE(small[0].answer.endsWith(digest(small[0].body)));
    }
    EXPECT_TRUE(QTest::qWaitFor(allFreed, 5000));
    EXPECT_TRUE(spoolNames().isEmpty());
}

TEST_F(HttpServiceBodyRoomTest, ASweepRemovesNamedSpoolFilesOfProcessesThatAreGone)
{
    ASSERT_TRUE(QDir().mkpath(spool()));
    const auto make = [this](const QString &name) {
        QFile file(QDir(spool()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("resto");
    };
    // pid_max is at most 2^22: no process has the first number.
    make(QStringLiteral("body-99999999-abc123"));
    make(QStringLiteral("body-1-abc123"));  // a process that lives
    make(QStringLiteral("otro-archivo"));   // not a spool file
    HttpHeldBody::sweepSpool(spool());
    EXPECT_EQ(spoolNames(), (QStringList{QStringLiteral("body-1-abc123"),
                                         QStringLiteral("otro-archivo")}));
}
