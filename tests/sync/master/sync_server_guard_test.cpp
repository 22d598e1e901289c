#include "sync_server_fixture.h"

#include "sync/wire/sync_failure.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

// What the master does against bodies and guesses meant to wear it down: a
// large merge body shaped unlike any snapshot is refused before it is read
// into values, and guesses of the link code are refused without their code
// looked at, the refusal held back a while with no worker waiting on it.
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
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.error(), badPackage) << c.name;
    }
    EXPECT_EQ(storeFingerprint(), before);

    // A large body shaped like a snapshot is read and merged as always (its
    // texts within the largest a form writes).
    Json companies = Json::array();
    for (const char *id : {"c9", "c10"}) {
        Json company = Json::object();
        company["id"] = id;
        company["name"] = std::string(800 * 1024, 'N');
        company["created_at"] = "2026-01-01T00:00:00.000Z";
        company["created_by"] = "cliente";
        company["updated_at"] = "2026-01-01T00:00:00.000Z";
        company["updated_by"] = "cliente";
        companies.push_back(company);
    }
    const HttpReply merged = post(QStringLiteral("/api/v1/merge"),
                                  Json{{"snapshot", snapshotWith(Json{{"companies", companies}})}});
    ASSERT_EQ(merged.status, 200) << merged.body.left(300).constData();
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT SUM(length(name)) FROM companies WHERE id IN "
                                          "('c9', 'c10')"))
                  .toLongLong(),
              2 * 800 * 1024);
}

// Guesses of the link code through the front, with the front's secret, from
// addresses the test names, on a clock the test steps.
class SyncServerGuessTest : public SyncServerGuardTest
{
protected:
    void SetUp() override
    {
        qputenv("VEKARO_FRONT_SECRET", kSecret);
        SyncServerGuardTest::SetUp();
        m_server->setGuessClock([this] { return m_epoch + std::chrono::milliseconds(m_ms.load()); });
        // Which answer a guess gets is looked at apart from when it gets it.
        m_server->setGuessRefusalHold(std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        SyncServerGuardTest::TearDown();
        qunsetenv("VEKARO_FRONT_SECRET");
    }

    void advance(std::chrono::milliseconds step) { m_ms += step.count(); }

    // GET /api/v1/ping from an address as the front passes it.
    Timed ping(const QByteArray &address, const QByteArray &code)
    {
        return rawGet(port(), "/api/v1/ping", code,
                      "X-Vekaro-Front: " + kSecret + "\r\nX-Real-IP: " + address + "\r\n");
    }
    static QString error(const Timed &answer)
    {
        return QString::fromStdString(
            Json::parse(answer.body.toStdString())["error"].get<std::string>());
    }

    static inline const QByteArray kSecret = "frente-de-prueba-42";
    static inline const QString kWrong = QStringLiteral("Código de enlace incorrecto.");
    static inline const QString kWaiting = QStringLiteral(
        "DEMASIADOS INTENTOS CON UN CÓDIGO DE ENLACE INCORRECTO. INTENTA DE NUEVO MÁS TARDE.");
    static inline const QString kLocked =
        QStringLiteral("DEMASIADOS INTENTOS CON UN CÓDIGO DE ENLACE INCORRECTO. ESTE EQUIPO QUEDA "
                       "BLOQUEADO DURANTE 15 MINUTOS.");
    static inline const QString kBusy = QStringLiteral(
        "EL SERVIDOR RECIBE DEMASIADOS INTENTOS DE ENLACE. INTENTA DE NUEVO EN UNOS SEGUNDOS.");

    const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
    std::atomic<qint64> m_ms{0};
};

TEST_F(SyncServerGuessTest, AnAddressPastItsAllowanceIsRefusedAtOnceWithoutItsCodeLookedAt)
{
    const QByteArray right = kCode.toUtf8();
    // Ten wrong codes are answered 401 at once; the eleventh too, and then the
    // address must wait.
    for (int i = 0; i < 11; ++i) {
        const Timed guess = ping("198.51.100.7", QByteArray::number(100000 + i));
        EXPECT_EQ(guess.status, 401) << i;
        EXPECT_EQ(error(guess), kWrong);
        EXPECT_LT(guess.ms, 1000);
        advance(std::chrono::milliseconds(200));
    }
    // While it waits, even the right code is refused, at once, unrecognised.
    for (const QByteArray &code : {QByteArray("000000"), right}) {
        const Timed refused = ping("198.51.100.7", code);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(error(refused), kWaiting);
        EXPECT_LT(refused.ms, 1000);
    }
    // Other addresses, the peer itself and routes without a code go on.
    EXPECT_EQ(ping("198.51.100.8", right).status, 200);
    EXPECT_EQ(rawGet(port(), "/api/v1/ping", right).status, 200);
    EXPECT_EQ(rawGet(port(), "/health", QByteArray(),
                     "X-Vekaro-Front: " + kSecret + "\r\nX-Real-IP: 198.51.100.7\r\n")
                  .status,
              200);
    // The wait over, the right code is recognised and the failures forgotten.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(ping("198.51.100.7", right).status, 200);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ping("198.51.100.7", "999999").status, 401);
        advance(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(ping("198.51.100.7", right).status, 200);
}

TEST_F(SyncServerGuessTest, FiftyFailuresLockTheAddressOutForFifteenMinutes)
{
    const QByteArray right = kCode.toUtf8();
    // Each wait waited out, yet the failures add up.
    for (int i = 0; i < 50; ++i) {
        const Timed guess = ping("203.0.113.50", QByteArray::number(200000 + i));
        ASSERT_EQ(guess.status, 401) << i;
        advance(std::chrono::minutes(5) + std::chrono::seconds(1));
    }
    const Timed locked = ping("203.0.113.50", right);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(error(locked), kLocked);
    advance(std::chrono::minutes(9));
    EXPECT_EQ(ping("203.0.113.50", right).status, 429);
    EXPECT_EQ(ping("203.0.113.51", right).status, 200);
    advance(std::chrono::minutes(1));
    EXPECT_EQ(ping("203.0.113.50", right).status, 200);
}

TEST_F(SyncServerGuessTest, AtMostTenCodesAreComparedASecondButLinkedDevicesGoOn)
{
    const QByteArray right = kCode.toUtf8();
    // A linked device presented the right code lately.
    EXPECT_EQ(ping("192.0.2.1", right).status, 200);
    advance(std::chrono::seconds(1));
    const quint64 before = m_server->linkCodeChecks();
    // Within one second (the clock stands still) only ten codes from new
    // addresses are compared; the rest are refused at once, right or wrong.
    int compared = 0;
    int busy = 0;
    for (int i = 0; i < 16; ++i) {
        const Timed guess = ping("198.51.100." + QByteArray::number(100 + i),
                                 i == 15 ? right : QByteArray::number(300000 + i));
        if (guess.status == 401) {
            ++compared;
        } else {
            EXPECT_EQ(guess.status, 429) << i;
            EXPECT_EQ(error(guess), kBusy);
            ++busy;
        }
    }
    EXPECT_EQ(compared, 10);
    EXPECT_EQ(busy, 6);
    EXPECT_EQ(m_server->linkCodeChecks() - before, 10u);
    // The device is not held to that budget.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ping("192.0.2.1", right).status, 200);
    // A second later, the budget is back.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(ping("198.51.100.115", right).status, 200);
}

TEST_F(SyncServerGuessTest, AForgedAddressWithoutTheFrontsSecretCountsAsThePeer)
{
    const QByteArray right = kCode.toUtf8();
    // Eleven guesses, each claiming another address but without the secret:
    // all count against 127.0.0.1.
    for (int i = 0; i < 11; ++i) {
        const Timed guess = rawGet(port(), "/api/v1/ping", QByteArray::number(400000 + i),
                                   "X-Real-IP: 203.0.113." + QByteArray::number(i + 1) + "\r\n");
        EXPECT_EQ(guess.status, 401) << i;
        advance(std::chrono::milliseconds(200));
    }
    for (const QByteArray &forged :
         {QByteArray("X-Real-IP: 203.0.113.99\r\n"),
          QByteArray("X-Vekaro-Front: otro\r\nX-Real-IP: 203.0.113.99\r\n"), QByteArray()}) {
        const Timed refused = rawGet(port(), "/api/v1/ping", right, forged);
        EXPECT_EQ(refused.status, 429) << forged.constData();
    }
    // The front's own requests are counted under the client's address.
    EXPECT_EQ(ping("203.0.113.99", right).status, 200);
}

TEST_F(SyncServerGuessTest, RefusedGuessesAreAnsweredLateWhileAKeyedLaptopIsAnsweredAtOnce)
{
    constexpr qint64 kHoldMs = 2000;
    m_server->setGuessRefusalHold(std::chrono::milliseconds(kHoldMs));
    const HttpReply linked = post(QStringLiteral("/api/v1/devices/link"),
                                  Json{{"deviceId", "ID-1"}, {"deviceName", "PORTATIL"}});
    ASSERT_EQ(linked.status, 200) << linked.body.constData();
    const QByteArray key = QByteArray::fromStdString(linked.json().value("deviceKey", ""));
    ASSERT_FALSE(key.isEmpty());

    // Wrong codes within the allowance are answered as they come.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(ping("198.51.100.9", QByteArray::number(700000 + i)).status, 401) << i;
        advance(std::chrono::milliseconds(200));
    }

    // Past it, guesses made together are each held before their 429.
    constexpr int kGuesses = 6;
    std::vector<Timed> guesses(kGuesses);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kGuesses; ++i) {
        threads.emplace_back(QThread::create([this, &guesses, i] {
            guesses[size_t(i)] = ping("198.51.100.9", QByteArray::number(710000 + i));
        }));
        threads.back()->start();
    }
    QElapsedTimer clock;
    clock.start();
    // Meanwhile the keyed laptop, from the same address, is answered at once:
    // its answer is in before any held guess is.
    const HttpReply keyedPing =
        send("GET", QStringLiteral("/api/v1/ping"), QByteArray(), QString(),
             {{"x-velq-key", key}, {"X-Vekaro-Front", kSecret}, {"X-Real-IP", "198.51.100.9"}});
    const qint64 keyedMs = clock.elapsed();
    EXPECT_EQ(keyedPing.status, 200) << keyedPing.body.constData();
    for (auto &thread : threads)
        thread->wait();
    for (int i = 0; i < kGuesses; ++i) {
        EXPECT_EQ(guesses[size_t(i)].status, 429) << i;
        EXPECT_EQ(error(guesses[size_t(i)]), kWaiting) << i;
        EXPECT_GE(guesses[size_t(i)].ms, kHoldMs - 50) << i;
    }
    EXPECT_LT(keyedMs, kHoldMs - 50);
}
