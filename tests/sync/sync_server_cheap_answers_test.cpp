// What the master pays for requests many clients can make at once, over real
// HTTP on 127.0.0.1: the digest of an uploaded file is taken as it arrives
// (also for a master started later).

#include "sync_server_fixture.h"

#include <QCryptographicHash>

#include <memory>

namespace {

class SyncServerCheapAnswersTest : public SyncServerTest
{
protected:
    // A new master over the same store, as after a restart.
    void restart()
    {
        m_server->stop();
        m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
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

} // namespace
