// The order in which the master's store writes take their turn: a laptop's
// exchange of a few rows waits at most for the big one under way, never for a
// queue of big ones; a device holds one place among the big ones; and a big
// one is passed by a bounded number of small ones, never starved.

#include "sync_server_fixture.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

class SyncServerWriteTurnsTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        SyncServerTest::SetUp();
        // The first write (`held` rows) waits until released; every write
        // of rows is noted in the order it begins.
        m_server->setWriteBegunHook([this](qint64 rows) {
            if (rows == 0)
                return;
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                m_begun.push_back(rows);
            }
            if (rows == 1 && m_onSmall) {
                auto action = std::move(m_onSmall);
                m_onSmall = nullptr;
                action();
            }
            if (rows == kHeld) {
                while (!m_released.load())
                    QThread::msleep(2);
            }
        });
    }

    void TearDown() override
    {
        m_released = true;
        for (const auto &thread : m_senders)
            thread->wait(30000);
        m_senders.clear();
        SyncServerTest::TearDown();
    }

    static constexpr qint64 kHeld = 1500;

    QString linkDevice(const std::string &id)
    {
        const HttpReply reply = post(QStringLiteral("/api/v1/devices/link"),
                                     Json{{"deviceId", id}, {"deviceName", "PORTATIL " + id}});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("deviceKey", std::string()));
    }

    // An exchange of changes of `rows` new audit rows from the keyed device,
    // sent on a thread of its own; its answer's status line lands in `status`.
    void sendOnThread(const QString &key, qint64 rows, QByteArray *status)
    {
        const Json audit =
            auditRowsFrom(key.left(8).toStdString() + "-" + std::to_string(rows) + "-", rows);
        const QByteArray body = QByteArray::fromStdString(
            Json{{"since", 0}, {"snapshot", snapshotWith(Json{{"audit_logs", audit}})}}.dump());
        const QByteArray request = "POST /api/v1/sync/changes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Type: application/json\r\nx-velq-key: " +
                                   key.toUtf8() +
                                   "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        m_senders.emplace_back(QThread::create([this, request, status] {
            const QByteArray answer = sendRaw(request);
            *status = answer.left(answer.indexOf("\r\n"));
        }));
        m_senders.back()->start();
    }

    std::vector<qint64> begun()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_begun;
    }

    bool allAnswered()
    {
        for (const auto &thread : m_senders) {
            if (!thread->isFinished())
                return false;
        }
        return true;
    }

    std::mutex m_lock;
    std::vector<qint64> m_begun;
    std::atomic<bool> m_released{false};
    // Run on the writer's thread as the first one-row write begins.
    std::function<void()> m_onSmall;
    std::vector<std::unique_ptr<QThread>> m_senders;
};

TEST_F(SyncServerWriteTurnsTest, ASmallExchangeWaitsOnlyForTheBigOneUnderWay)
{
    const QString a = linkDevice("portatil-a");
    const QString b = linkDevice("portatil-b");
    const QString c = linkDevice("portatil-c");
    const qint64 before =
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong();
    std::vector<QByteArray> status(4);
    // Device a's big exchange is being merged ...
    sendOnThread(a, kHeld, &status[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !begun().empty(); }, 20000));
    // ... its next one waits for it, not in the queue; c's big one and b's
    // one-row exchange queue meanwhile.
    sendOnThread(a, 1600, &status[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->waitingWrites() == 1; }, 20000));
    sendOnThread(c, 1700, &status[2]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->waitingWrites() == 2; }, 20000));
    sendOnThread(b, 1, &status[3]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->waitingWrites() == 3; }, 20000));
    m_released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return allAnswered(); }, 30000));

    // The one row goes right after the merge under way; c's big one, queued
    // before a's next one took a place, goes before it.
    EXPECT_EQ(begun(), (std::vector<qint64>{kHeld, 1, 1700, 1600}));
    for (const QByteArray &line : status)
        EXPECT_EQ(line, "HTTP/1.1 200 OK");
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong(),
              before + kHeld + 1600 + 1700 + 1);
}

TEST_F(SyncServerWriteTurnsTest, ABigExchangeIsPassedByABoundedNumberOfSmallOnes)
{
    const QString a = linkDevice("portatil-a");
    const QString b = linkDevice("portatil-b");
    const QString c = linkDevice("portatil-c");
    // Fewer than the service's request threads, so that all of them queue.
    constexpr int kSmall = 10;
    std::vector<QByteArray> status(kSmall + 2);
    sendOnThread(a, kHeld, &status[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !begun().empty(); }, 20000));
    sendOnThread(c, 1700, &status[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->waitingWrites() == 1; }, 20000));
    for (int i = 0; i < kSmall; ++i)
        sendOnThread(i % 2 ? b : a, 2 + i, &status[size_t(i + 2)]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server->waitingWrites() == kSmall + 1; }, 20000));
    m_released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return allAnswered(); }, 30000));

    const std::vector<qint64> order = begun();
    ASSERT_EQ(order.size(), size_t(kSmall + 2));
    EXPECT_EQ(order[0], kHeld);
    // Eight small ones pass c's big one, then it has its turn.
    EXPECT_EQ(order[9], 1700);
    for (const QByteArray &line : status)
        EXPECT_EQ(line, "HTTP/1.1 200 OK");
}

} // namespace

TEST_F(SyncServerWriteTurnsTest, AnAnswerReadAfterItsMergeDoesNotWaitForTheNextBigOne)
{
    const QString a = linkDevice("portatil-a");
    const QString b = linkDevice("portatil-b");
    // More changes after sequence 0 than the merge's transaction reads: b's
    // answer is read once its merge has committed.
    insertAuditRows(sql(), QStringLiteral("semilla-"), 1100);
    std::vector<QByteArray> status(2);
    // As b's merge begins, a's big exchange queues behind it, and is held
    // once begun.
    m_onSmall = [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { sendOnThread(a, kHeld, &status[1]); }, Qt::QueuedConnection);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server->waitingWrites() == 0 && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(2);
    };
    sendOnThread(b, 1, &status[0]);
    // b is answered while a's merge is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_senders.front()->isFinished(); }, 20000));
    EXPECT_EQ(status[0], "HTTP/1.1 200 OK");
    EXPECT_EQ(begun(), (std::vector<qint64>{1, kHeld}));
    EXPECT_FALSE(m_senders.back()->isFinished());
    m_released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return allAnswered(); }, 30000));
    EXPECT_EQ(status[1], "HTTP/1.1 200 OK");
}
