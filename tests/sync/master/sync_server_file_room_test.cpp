// The archive's room for uploads over real HTTP on 127.0.0.1: files no row
// claims yet are bounded in number as well as in bytes, and a catalog photo
// under an index no row may name is refused before it is stored.

#include "sync_server_fixture.h"

#include "sync/files/file_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kAwaiting = QStringLiteral("DEMASIADOS ARCHIVOS ESPERAN SU REGISTRO EN EL "
                                         "SERVIDOR. SINCRONIZA Y VUELVE A INTENTAR.");

class SyncServerFileRoomTest : public SyncServerTest
{
protected:
    void restartServer()
    {
        m_server->stop();
        m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
        m_server->start(QHostAddress::LocalHost, quint16(0));
        m_port = quint16(m_server->port());
    }
    HttpReply upload(const QString &kind, const QString &id, int size = 1,
                     const QString &name = QStringLiteral("a.pdf"))
    {
        return send(
            "POST",
            QStringLiteral("/api/v1/files/upload?kind=%1&id=%2&filename=%3").arg(kind, id, name),
            QByteArray(size, 'x'));
    }
};

TEST_F(SyncServerFileRoomTest, FilesAwaitingTheirRowsAreBoundedInNumber)
{
    // The archive already holds as many one-byte files awaiting their rows as
    // the room admits (as a flood of uploads would have left them).
    const QDir folder(syncFolderDirectory(QStringLiteral("announcement")));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    for (int i = 0; i < 2000; ++i) {
        QFile file(folder.filePath(QStringLiteral("an-%1__a.pdf").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    restartServer();
    // Far within the bytes, yet one file more is refused, and not stored.
    const HttpReply refused = upload(QStringLiteral("announcement"), QStringLiteral("an-nuevo"));
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(refused.error(), kAwaiting);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("an-nuevo__a.pdf"))));
    // A file of one of them again replaces its own, and a held entity's file
    // is never counted against the room.
    EXPECT_EQ(upload(QStringLiteral("announcement"), QStringLiteral("an-7"), 2).status, 200);
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    const QString now = LocalDatabase::now();
    store().db().execute(
        QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, official_number, "
                       "type, title, status, created_at, created_by, updated_at, updated_by) "
                       "VALUES ('wo1', 'b1', 'OTP-1', '4500', 'PREVENTIVE', 'T', 'IN_PROGRESS', ?, "
                       "'x', ?, 'x')"),
        {now, now});
    EXPECT_EQ(upload(QStringLiteral("work_order"), QStringLiteral("wo1")).status, 200);
}

TEST_F(SyncServerFileRoomTest, AnUploadUnderAnotherNameReplacesTheEntitysFileWhereverItCameFrom)
{
    const QDir folder(syncFolderDirectory(QStringLiteral("announcement")));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    // Stored before this start, then uploaded again under another name.
    QFile earlier(folder.filePath(QStringLiteral("an-1__viejo.pdf")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("x");
    earlier.close();
    restartServer();
    const auto names = [&] { return folder.entryList(QDir::Files); };
    ASSERT_EQ(upload(QStringLiteral("announcement"), QStringLiteral("an-2")).status, 200);
    ASSERT_EQ(
        upload(QStringLiteral("announcement"), QStringLiteral("an-1"), 1, QStringLiteral("b.pdf"))
            .status,
        200);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("an-1__b.pdf"), QStringLiteral("an-2__a.pdf")}));
    // Uploaded during this start, then under a third name; the same name
    // again replaces in place.
    ASSERT_EQ(
        upload(QStringLiteral("announcement"), QStringLiteral("an-1"), 1, QStringLiteral("c.pdf"))
            .status,
        200);
    ASSERT_EQ(
        upload(QStringLiteral("announcement"), QStringLiteral("an-1"), 3, QStringLiteral("c.pdf"))
            .status,
        200);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("an-1__c.pdf"), QStringLiteral("an-2__a.pdf")}));
    EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("an-1__c.pdf"))).size(), 3);
}

TEST_F(SyncServerFileRoomTest, APhotoPastTheTenARowMayNameIsRefusedBeforeItIsStored)
{
    struct Case
    {
        const char *id;
        int status;
    };
    const QList<Case> cases = {
        {"item-1:0", 200},  {"item-1:9", 200}, {"item-1:10", 400}, {"item-1:999", 400},
        {"item-1:-1", 400}, {"item-1", 400},   {":3", 400},        {"item-1:x", 400},
    };
    const QString folder = syncFolderDirectory(QStringLiteral("warehouse_photo"));
    for (const Case &c : cases) {
        const HttpReply reply =
            upload(QStringLiteral("warehouse_photo"), QString::fromLatin1(c.id));
        EXPECT_EQ(reply.status, c.status) << c.id << ": " << reply.body.toStdString();
        if (c.status == 400)
            EXPECT_EQ(reply.error(), QStringLiteral("LA FOTO NO CORRESPONDE A NINGUNA DE LAS 10 "
                                                    "QUE ADMITE UN ARTÍCULO DEL CATÁLOGO."))
                << c.id;
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2) << "the two within the ten alone";
}

} // namespace
