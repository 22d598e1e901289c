// What the master pays for requests many clients can make at once, over real
// HTTP on 127.0.0.1: the digest of an uploaded file is taken as it arrives
// (also for a master started later), the copy check's digests are read when
// the master starts rather than by the first check, and a sender has only a
// couple of large bodies read at once.

#include "sync_server_fixture.h"

#include "sync/merge/copy_digest.h"
#include "sync/wire/sync_tables.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QString kTooManyLargeBodies = QStringLiteral(
    "EL SERVIDOR YA ESTÁ RECIBIENDO OTROS ENVÍOS GRANDES DE ESTE EQUIPO. INTENTA DE NUEVO EN UNOS "
    "MINUTOS.");

// An upload on a connection of its own, written in two steps: its head and
// the first bytes, then the rest.
class RawUpload
{
public:
    RawUpload(quint16 port, const QByteArray &id, qint64 size, const QByteArray &credential)
        : m_size(size)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(10000);
        m_socket.write("POST /api/v1/files/upload?kind=chat_attachment&filename=v.mp4&id=" + id +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + credential +
                       "\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
        sendBytes(1024 * 1024);
    }
    bool connected() const { return m_connected; }
    void sendRest() { sendBytes(m_size - m_sent); }
    // Whether an answer (or the connection's end) came within the time.
    bool answeredWithin(int ms)
    {
        if (!m_answer.isEmpty() || m_socket.state() != QAbstractSocket::ConnectedState)
            return true;
        if (m_socket.waitForReadyRead(ms))
            m_answer += m_socket.readAll();
        return !m_answer.isEmpty() || m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // The whole answer, once the service closes or its body is in.
    QByteArray answer()
    {
        while (!whole() && m_socket.state() == QAbstractSocket::ConnectedState &&
               m_socket.waitForReadyRead(30000))
            m_answer += m_socket.readAll();
        m_answer += m_socket.readAll();
        return m_answer;
    }
    int status() { return answer().mid(9, 3).toInt(); }
    QString error()
    {
        const QByteArray whole = answer();
        const Json body = Json::parse(whole.mid(whole.indexOf("\r\n\r\n") + 4).toStdString(),
                                      nullptr, false);
        return body.is_object() ? QString::fromStdString(body.value("error", std::string()))
                                : QString();
    }

private:
    bool whole() const
    {
        const qsizetype end = m_answer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = m_answer.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        return m_answer.size() - end - 4 >= length;
    }
    void sendBytes(qint64 count)
    {
        static const QByteArray block(256 * 1024, 'v');
        for (qint64 left = count; left > 0 && m_socket.state() == QAbstractSocket::ConnectedState;) {
            const qint64 size = std::min<qint64>(left, block.size());
            m_socket.write(block.constData(), size);
            left -= size;
            m_sent += size;
            while (m_socket.bytesToWrite() > 1024 * 1024 && m_socket.waitForBytesWritten(10000)) {
            }
        }
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(10000)) {
        }
    }

    QTcpSocket m_socket;
    qint64 m_size = 0;
    qint64 m_sent = 0;
    bool m_connected = false;
    QByteArray m_answer;
};

class SyncServerCheapAnswersTest : public SyncServerTest
{
protected:
    QByteArray codeHeader() const { return "x-velq-code: " + kCode.toUtf8(); }

    // A new master over the same store, as after a restart.
    void restart()
    {
        m_server->stop();
        m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
        m_server->setDigestsWarmedAtStart(false);
        m_server->start(QHostAddress::LocalHost, quint16(0));
        m_port = quint16(m_server->port());
    }
};

TEST_F(SyncServerCheapAnswersTest, AnUploadedFilesStatusIsAnsweredWithoutHashingIt)
{
    const QByteArray bytes(3 * 1024 * 1024 + 17, 'f');
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString target = QStringLiteral("?kind=chat_attachment&id=adjunto-1");
    const HttpReply uploaded = send("POST", QStringLiteral("/api/v1/files/upload") + target +
                                                QStringLiteral("&filename=foto.jpg"),
                                    bytes);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body.constData();

    const QString status = QStringLiteral("/api/v1/files/status") + target +
                           QStringLiteral("&size=%1&sha256=%2").arg(bytes.size()).arg(digest);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the master that received it" : "a master started later");
        for (int i = 0; i < 3; ++i) {
            const HttpReply asked = get(status);
            ASSERT_EQ(asked.status, 200) << asked.body.constData();
            EXPECT_TRUE(asked.json()["sameHash"].get<bool>());
            EXPECT_EQ(QString::fromStdString(asked.json()["sha256"].get<std::string>()), digest);
        }
        EXPECT_EQ(m_server->fileHashCount(), 0u);
        restart();
    }

    // The file changed by other means is hashed again, once.
    QFile file(storedFile(QStringLiteral("chat_attachment"), QStringLiteral("adjunto-1"),
                          QStringLiteral("foto.jpg")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(5);
    file.write("otro");
    file.close();
    age(file.fileName(), std::chrono::hours(1));
    for (int i = 0; i < 2; ++i) {
        const HttpReply asked = get(status);
        ASSERT_EQ(asked.status, 200) << asked.body.constData();
        EXPECT_FALSE(asked.json()["sameHash"].get<bool>());
    }
    EXPECT_EQ(m_server->fileHashCount(), 1u);
}

class SyncServerWarmDigestTest : public SyncServerCheapAnswersTest
{
protected:
    SyncServerWarmDigestTest() { m_warmDigestsAtStart = true; }
};

TEST_F(SyncServerWarmDigestTest, TheCopyDigestIsReadAtStartAndChecksOnlyAnswerIt)
{
    // Read by the master on its own, before anyone asks.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return m_server->digestTableReadCount() >= kSyncTables.size(); }, 30000));
    const quint64 warm = m_server->digestTableReadCount();
    EXPECT_EQ(warm, kSyncTables.size());
    for (int i = 0; i < 3; ++i) {
        const HttpReply reply = get(QStringLiteral("/api/v1/sync/digest"));
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_EQ(reply.json()["tables"], copydigest::toJson(copydigest::digestTables(sql())));
    }
    EXPECT_EQ(m_server->digestTableReadCount(), warm);
}

TEST_F(SyncServerCheapAnswersTest, ASenderHasOnlyTwoLargeBodiesReadAtOnce)
{
    const HttpReply linked = post(QStringLiteral("/api/v1/devices/link"),
                                  Json{{"deviceId", "ID-1"}, {"deviceName", "PORTATIL"}});
    ASSERT_EQ(linked.status, 200) << linked.body.constData();
    const QByteArray key = QByteArray::fromStdString(linked.json().value("deviceKey", ""));

    const qint64 large = 9 * 1024 * 1024;
    std::vector<std::unique_ptr<RawUpload>> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(
            std::make_unique<RawUpload>(port(), "grande-" + QByteArray::number(i), large,
                                        codeHeader()));
        ASSERT_TRUE(uploads.back()->connected());
    }
    // One of the three is refused before its body is read; the other two are
    // being read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int answered = 0;
            for (auto &upload : uploads)
                answered += upload->answeredWithin(10) ? 1 : 0;
            return answered > 0;
        },
        30000));
    std::unique_ptr<RawUpload> refused;
    for (auto it = uploads.begin(); it != uploads.end(); ++it) {
        if ((*it)->answeredWithin(0)) {
            refused = std::move(*it);
            uploads.erase(it);
            break;
        }
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 429);
    EXPECT_EQ(refused->error(), kTooManyLargeBodies);

    // A linked device is counted apart from the address it comes from.
    RawUpload keyed(port(), "grande-del-portatil", large, "x-velq-key: " + key);
    keyed.sendRest();
    EXPECT_EQ(keyed.status(), 200) << keyed.answer().constData();

    for (auto &upload : uploads) {
        upload->sendRest();
        EXPECT_EQ(upload->status(), 200) << upload->answer().constData();
    }
    // Their places are free again; a small body never takes one.
    uploads.clear();
    RawUpload again(port(), "grande-3", large, codeHeader());
    again.sendRest();
    EXPECT_EQ(again.status(), 200) << again.answer().constData();
    RawUpload small(port(), "pequeno", 2 * 1024 * 1024, codeHeader());
    small.sendRest();
    EXPECT_EQ(small.status(), 200) << small.answer().constData();
}

} // namespace
