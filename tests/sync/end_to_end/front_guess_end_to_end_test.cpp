// Guesses of the link code against a real master (its own process, given the
// front's secret as a hosted master is) behind a real TLS front on 127.0.0.1:
// the front passes each client's own address with its secret, so guesses are
// counted per client, while a local process that goes straight to the
// master's port and names another address is counted under its own.

#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

const QString kCode = QStringLiteral("246810");

class FrontGuessEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (TlsFront::nginxProgram().isEmpty())
            GTEST_SKIP() << "nginx no está instalado (scripts/setup lo instala).";
        ASSERT_TRUE(m_root.isValid());
        useTestInstallationConfig();
        QString error;
        auto certificate = makeTestCertificate(m_root.filePath(QStringLiteral("tls")),
                                               QStringLiteral("front"), false, &error);
        ASSERT_TRUE(certificate) << error.toStdString();
        ASSERT_TRUE(m_master.start(m_root.filePath(QStringLiteral("master")), kCode, 0, &error))
            << error.toStdString();
        ASSERT_TRUE(m_front.start(m_root.filePath(QStringLiteral("front")), *certificate,
                                  {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error))
            << error.toStdString();
    }

    static int status(QAbstractSocket &socket, const QByteArray &code, const QByteArray &path,
                      const QByteArray &extra)
    {
        socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " + code +
                     "\r\nConnection: close\r\n" + extra + "\r\n");
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        answer += socket.readAll();
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

    // A ping through the front over TLS, from a loopback source address.
    int viaFront(const QString &source, const QByteArray &code)
    {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (!socket.bind(QHostAddress(source)))
            return -1;
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_front.port());
        if (!socket.waitForEncrypted(10000))
            return -2;
        return status(socket, code, "/pilot-sync/api/v1/ping", {});
    }

    // A ping straight to the master's port from a loopback source address.
    int direct(const QString &source, const QByteArray &code, const QByteArray &extra)
    {
        QTcpSocket socket;
        if (!socket.bind(QHostAddress(source)))
            return -1;
        socket.connectToHost(QHostAddress::LocalHost, m_master.port());
        if (!socket.waitForConnected(10000))
            return -2;
        return status(socket, code, "/api/v1/ping", extra);
    }

    QTemporaryDir m_root;
    TestMaster m_master;
    TlsFront m_front;
};

TEST_F(FrontGuessEndToEndTest, TheFrontsClientsAreCountedApartAndAForgedAddressIsNot)
{
    const QByteArray right = kCode.toUtf8();
    // Through the front: a client that used up its allowance waits, and
    // another client is served meanwhile.
    ASSERT_EQ(viaFront(QStringLiteral("127.0.0.5"), right), 200);
    QElapsedTimer lastFailure;
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(viaFront(QStringLiteral("127.0.0.5"), QByteArray::number(500000 + i)), 401) << i;
        lastFailure.start();
    }
    const int waiting = viaFront(QStringLiteral("127.0.0.5"), right);
    // The address waits a second after its eleventh failure.
    if (lastFailure.elapsed() < 900)
        EXPECT_EQ(waiting, 429);
    EXPECT_EQ(viaFront(QStringLiteral("127.0.0.6"), right), 200);

    // Straight to the master, naming other addresses without the secret: all
    // counted under the process's own address.
    ASSERT_EQ(direct(QStringLiteral("127.0.0.7"), right, {}), 200);
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(direct(QStringLiteral("127.0.0.7"), QByteArray::number(600000 + i),
                         "X-Real-IP: 10.9.9." + QByteArray::number(i + 1) + "\r\n"),
                  401)
            << i;
        lastFailure.start();
    }
    const int forged = direct(QStringLiteral("127.0.0.7"), right,
                              "X-Real-IP: 127.0.0.6\r\nX-Vekaro-Front: adivinado\r\n");
    if (lastFailure.elapsed() < 900)
        EXPECT_EQ(forged, 429);
    EXPECT_EQ(viaFront(QStringLiteral("127.0.0.8"), right), 200);
}

} // namespace
