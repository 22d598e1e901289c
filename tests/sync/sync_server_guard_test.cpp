#include "sync_server_fixture.h"

#include "services/sync/sync_failure.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

// What the master does against bodies and guesses meant to wear it down: a
// large merge body shaped unlike any snapshot is refused before it is read
// into values, and wrong link codes keep their answer but are slowed (at most
// ten a second), while a right code is never kept waiting.
class SyncServerGuardTest : public SyncServerTest
{
protected:
    // One request on its own connection, from its own thread, timed.
    struct Timed
    {
        int status = 0;
        QByteArray body;
        qint64 ms = 0;
    };
    static Timed rawGet(quint16 port, const QByteArray &path, const QByteArray &code,
                        const QByteArray &extra = {})
    {
        Timed timed;
        QElapsedTimer clock;
        clock.start();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return timed;
        socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " + code +
                     "\r\nConnection: close\r\n" + extra + "\r\n");
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        answer += socket.readAll();
        timed.ms = clock.elapsed();
        timed.status = answer.mid(9, 3).toInt();
        timed.body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        return timed;
    }
};

TEST_F(SyncServerGuardTest, LargeMergeBodiesUnlikeASnapshotAreRefusedBeforeTheyAreRead)
{
    const QString before = storeFingerprint();
    const QString badPackage =
        syncfailure::kFormatPrefix + QStringLiteral("Paquete JSON inválido.");
    QByteArray numbers;
    for (int i = 0; i < 700000; ++i)
        numbers += "1,";
    numbers += "1";
    struct Case
    {
        const char *name;
        QByteArray body;
    };
    const QList<Case> cases = {
        {"a top-level array of numbers", "  [" + numbers + "]"},
        {"numbers as a table's rows",
         R"({"snapshot": {"schemaVersion": 34, "tables": {"companies": [)" + numbers + "]}}}"},
        {"nested arrays in a row",
         R"({"snapshot": {"schemaVersion": 34, "tables": {"companies": [{"id": [[)" + numbers +
             "]]}]}}}"},
        {"an array beside the snapshot",
         R"({"extra": [)" + numbers + R"(], "snapshot": {"schemaVersion": 34, "tables": {}}})"},
    };
    for (const Case &c : cases) {
        const HttpReply reply = send("POST", QStringLiteral("/api/v1/merge"), c.body);
        EXPECT_EQ(reply.status, 500) << c.name;
        EXPECT_EQ(reply.error(), badPackage) << c.name;
    }
    EXPECT_EQ(storeFingerprint(), before);

    // A large body shaped like a snapshot is read and merged as always.
    Json company = Json::object();
    company["id"] = "c9";
    company["name"] = std::string(1500 * 1024, 'N');
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    const HttpReply merged = post(QStringLiteral("/api/v1/merge"),
                                  Json{{"snapshot", snapshotWith(Json{{"companies", {company}}})}});
    ASSERT_EQ(merged.status, 200) << merged.body.left(300).constData();
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT length(name) FROM companies WHERE id = 'c9'"))
                  .toLongLong(),
              1500 * 1024);
}

TEST_F(SyncServerGuardTest, WrongCodesKeepTheirAnswerButAreSlowedWhileTheRightOneIsNot)
{
    const quint16 servicePort = port();
    // 25 wrong guesses at once, each on its own connection and from its own
    // address as the TLS front on 127.0.0.1 passes it.
    constexpr int kGuesses = 25;
    std::vector<Timed> guesses(kGuesses);
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kGuesses; ++i) {
        threads.emplace_back(QThread::create([&guesses, servicePort, i] {
            guesses[size_t(i)] =
                rawGet(servicePort, "/api/v1/ping", QByteArray::number(100000 + i),
                       "X-Real-IP: 198.51.100." + QByteArray::number(i + 1) + "\r\n");
        }));
        threads.back()->start();
    }
    // Meanwhile the right code, routes without a code and the guessers' own
    // addresses with the right code are answered at once.
    QThread::msleep(200);
    const Timed right = rawGet(servicePort, "/api/v1/ping", kCode.toUtf8());
    const Timed rightFromGuesser =
        rawGet(servicePort, "/api/v1/ping", kCode.toUtf8(), "X-Real-IP: 198.51.100.1\r\n");
    const Timed health = rawGet(servicePort, "/health", QByteArray());
    for (auto &thread : threads)
        thread->wait();
    const qint64 elapsed = clock.elapsed();

    for (const Timed &answer : {right, rightFromGuesser, health}) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_LT(answer.ms, 500);
    }
    for (const Timed &guess : guesses) {
        EXPECT_EQ(guess.status, 401);
        EXPECT_EQ(Json::parse(guess.body.toStdString())["error"].get<std::string>(),
                  "C\xc3\xb3"
                  "digo de enlace incorrecto.");
    }
    // At most ten wrong answers a second: 25 take more than two seconds.
    EXPECT_GE(elapsed, 2000);

    // An address that keeps failing waits longer with every failure.
    std::vector<qint64> waits;
    for (int i = 0; i < 12; ++i) {
        const Timed guess = rawGet(servicePort, "/api/v1/ping", "000000",
                                   "X-Real-IP: 203.0.113.7\r\n");
        EXPECT_EQ(guess.status, 401);
        waits.push_back(guess.ms);
    }
    EXPECT_LT(waits.front(), 300);
    EXPECT_GE(waits.back(), 350);
}
