// What the master pays for requests many clients can make at once, over real
// HTTP on 127.0.0.1: the digest of an uploaded file is taken as it arrives
// (also for a master started later), and the copy check's digests are read
// when the master starts rather than by the first check.

#include "sync_server_fixture.h"

#include "services/sync/copy_digest.h"
#include "services/sync/sync_tables.h"

#include <QCryptographicHash>
#include <QTest>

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

} // namespace
