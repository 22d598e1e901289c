// What a linked device can make the master do past what the program itself
// does: purge passwords are throttled as link codes are, unreadable bodies are
// 400, one exchange adds a bounded number of rows, and files no row claims are
// counted from the archive and expire.

#include "sync_server_fixture.h"

#include "sync/files/file_archive.h"
#include "sync/merge/merge_row_limits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Adds to the server fixture what these tests share: swapping the running server for a new one, a
// purge request in which only the password varies, and uploads whose content is filler of a chosen
// size.
class SyncServerRowLimitsTest : public SyncServerTest
{
protected:
    // Puts a new server object over the same LocalDatabase, so what the old one held only in
    // memory is lost and what is stored stays. Port 0 lets the system pick a free port, so m_port
    // has to be read again after the start.
    void restartServer()
    {
        m_server->stop();
        m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
        m_server->start(QHostAddress::LocalHost, quint16(0));
        m_port = quint16(m_server->port());
    }

    // The fields other than the password stay fixed, so a different answer comes from the password
    // or from the throttle's state, not from the request's shape.
    Json purgeRequest(const QString &password)
    {
        Json body = Json::object();
        body["requestId"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
        body["userId"] = "local-super-admin";
        body["password"] = password.toStdString();
        body["dataGeneration"] = 1;
        body["scope"] = "COMPANY";
        body["companyId"] = "c1";
        return body;
    }

    // The three texts go into the query string unescaped, so callers must pass characters that are
    // valid in a URL. The body is exactly `size` bytes, which lets a test add up what the archive
    // holds.
    HttpReply upload(const QString &kind, const QString &id, const QString &name, int size)
    {
        return send("POST",
                    QStringLiteral("/api/v1/files/upload?kind=%1&id=%2&filename=%3")
                        .arg(kind, id, name),
                    QByteArray(size, 'x'));
    }
};

TEST_F(SyncServerRowLimitsTest, PurgePasswordsAreThrottledAndRefusedAtOnceOverTheAllowance)
{
    seedSuperAdmin();
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    // The server's clock moves only when the test adds to it, so a slow run cannot refill the
    // allowance by itself. The lambda keeps its own share of the pointer, so the time stays valid
    // after the test body returns.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(
        std::chrono::steady_clock::now());
    m_server->setGuessClock([now] { return *now; });
    const QString busy = QStringLiteral("DEMASIADOS INTENTOS CON UNA CONTRASEÑA INCORRECTA DEL "
                                        "SUPER ADMINISTRADOR. INTENTA DE NUEVO MÁS TARDE.");
    const QString before = storeFingerprint();
    // Two compared a second across all addresses: the rest are refused unread.
    QList<int> statuses;
    // The clock stands still during the loop: mala0 and mala1 use up this second's two
    // comparisons, and mala2 and mala3 get 429.
    for (int i = 0; i < 4; ++i)
        statuses.append(post(QStringLiteral("/api/v1/admin/purge"),
                             purgeRequest(QStringLiteral("mala%1").arg(i)))
                            .status);
    EXPECT_EQ(statuses, (QList<int>{403, 403, 429, 429}));
    const HttpReply refused =
        post(QStringLiteral("/api/v1/admin/purge"), purgeRequest(QStringLiteral("otra")));
    EXPECT_EQ(refused.error(), busy);
    EXPECT_EQ(refused.header("Retry-After"), QByteArray("1"));
    // Past its free failures an address waits, even with the right password.
    *now += 1s;
    EXPECT_EQ(post(QStringLiteral("/api/v1/admin/purge"), purgeRequest(QStringLiteral("mala")))
                  .status,
              403);
    *now += 1s;
    EXPECT_EQ(post(QStringLiteral("/api/v1/admin/purge"), purgeRequest(QStringLiteral("mala")))
                  .status,
              403);
    // This is the only attempt after the fourth compared failure in the same instant, so the limit
    // of two a second still has room. The 429 therefore comes from the address's own wait.
    EXPECT_EQ(post(QStringLiteral("/api/v1/admin/purge"), purgeRequest(kTestSuperAdminPassword))
                  .status,
              429);
    // Has to be compared before the purge that is accepted below, since that one may change the
    // store.
    EXPECT_EQ(storeFingerprint(), before);
    // Link codes are throttled apart: the device still reaches the master.
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200);
    *now += 3s;
    const HttpReply allowed =
        post(QStringLiteral("/api/v1/admin/purge"), purgeRequest(kTestSuperAdminPassword));
    // The same body was refused three seconds earlier, so the 200 shows that the wait ends and
    // that the earlier refusals were not caused by the other fields.
    EXPECT_EQ(allowed.status, 200) << allowed.body.constData();
}

TEST_F(SyncServerRowLimitsTest, BodiesNestedTooDeepAreRefusedWith400)
{
    // The brackets are balanced and the JSON well formed, so depth is what makes it unreadable.
    // The second body hides the same nesting under a key, for routes that expect an object at the
    // top.
    const QByteArray array = QByteArray(300, '[') + QByteArray(300, ']');
    const QByteArray inObject = "{\"snapshot\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}";
    for (const char *route : {"/api/v1/merge", "/api/v1/chat/sync", "/api/v1/crew-change/respond",
                              "/api/v1/admin/purge", "/api/v1/preoperationals/vehicle/pdf"}) {
        for (const QByteArray &body : {array, inObject}) {
            const HttpReply reply = send("POST", QString::fromLatin1(route), body);
            EXPECT_EQ(reply.status, 400) << route << " " << reply.body.left(200).constData();
        }
    }
}

TEST_F(SyncServerRowLimitsTest, OneExchangeAddsAtMostItsBoundOfRowsAndIsRefusedWhole)
{
    const auto audit = [](qint64 count) {
        Json rows = Json::array();
        for (qint64 i = 0; i < count; ++i)
            rows.push_back({{"id", "lg-" + std::to_string(i)},
                            {"actor_user_id", "u1"},
                            {"actor_name", "ANA"},
                            {"action", "UPDATE"},
                            {"entity_type", "x"},
                            {"entity_id", "e1"},
                            {"description", "CAMBIO"},
                            {"created_at", "2026-01-01T00:00:00.000Z"}});
        Json body = Json::object();
        body["snapshot"] = snapshotWith(Json{{"audit_logs", rows}});
        return body;
    };
    const qint64 before = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong();
    // One row over the bound is the smallest batch that passes it. Reaching 64 MB with 50,000 rows
    // would take about 1,300 bytes a row, and these are far shorter, so the row count is what is
    // tested.
    const HttpReply refused =
        post(QStringLiteral("/api/v1/merge"), audit(MergeRowLimits::kMaxNewRows + 1));
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.error(),
              QStringLiteral("ESTE EQUIPO ENVIÓ MÁS DATOS DE LOS QUE UNA SINCRONIZACIÓN PUEDE "
                             "AGREGAR AL SERVIDOR (50.000 FILAS NUEVAS O 64 MB). NO SE INCORPORÓ "
                             "NADA; CONSULTA CON EL ADMINISTRADOR DEL SERVIDOR."));
    // Checked before the next batch, which reuses the ids lg-0 to lg-1999: rows left behind by the
    // refused one could otherwise be taken for its own.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong(), before);
    const HttpReply taken = post(QStringLiteral("/api/v1/merge"), audit(2000));
    EXPECT_EQ(taken.status, 200) << taken.body.left(300).constData();
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong(),
              before + 2000);
}

TEST(MergeGrowthTest, BytesWrittenPastTheBoundRaise)
{
    Connection unused;
    MergeRowLimits limits(unused, nullptr);
    // At one byte a character, 63 writes come to just over 63 MB and pass. The 64th brings the
    // total to 64 MB of notes plus 64 one-letter ids, just past the bound.
    const Row cell({QStringLiteral("id"), QStringLiteral("notes")},
                   {QStringLiteral("a"), QString(1024 * 1024, QLatin1Char('n'))});
    for (int i = 0; i < 63; ++i)
        limits.wrote(cell, false);
    EXPECT_THROW(limits.wrote(cell, false), SyncGrowthExceeded);
}

TEST_F(SyncServerRowLimitsTest, FilesNoRowClaimsAreCountedFromTheArchiveAndExpireAfterADay)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    const QString now = LocalDatabase::now();
    // wo1 has its row before its file arrives, while no announcement row is inserted in this test.
    // That difference decides which file counts as awaiting and which one expires.
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                 "official_number, type, title, status, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('wo1', 'b1', 'OTP-1', '4500', "
                                 "'PREVENTIVE', 'T', 'IN_PROGRESS', ?, 'x', ?, 'x')"),
                  {now, now});
    // A quarter of the quota (1,000 bytes) is the room for files awaiting rows.
    store().writeSetting(QStringLiteral("archive_quota_bytes"), QStringLiteral("4000"));
    const QString awaiting = QStringLiteral("DEMASIADOS ARCHIVOS ESPERAN SU REGISTRO EN EL "
                                            "SERVIDOR. SINCRONIZA Y VUELVE A INTENTAR.");
    ASSERT_EQ(upload(QStringLiteral("work_order"), QStringLiteral("wo1"), QStringLiteral("a.pdf"), 500)
                  .status,
              200);
    // Only these 800 bytes count against the room of 1,000. If the 500 of wo1 counted too, the
    // total would be 1,300 and this upload would be refused.
    ASSERT_EQ(upload(QStringLiteral("announcement"), QStringLiteral("an-1"), QStringLiteral("a.pdf"), 800)
                  .status,
              200);
    // A restart forgets nothing: the room is counted from the archive.
    restartServer();
    // 800 bytes already await a row and 800 more would make 1,600, over the 1,000. A count kept
    // only in memory would have restarted at zero and let this through.
    EXPECT_EQ(upload(QStringLiteral("announcement"), QStringLiteral("an-2"), QStringLiteral("b.pdf"), 800)
                  .error(),
              awaiting);
    // A day later, the file no row claimed is gone, and the held entity's stays.
    age(storedFile(QStringLiteral("announcement"), QStringLiteral("an-1"), QStringLiteral("a.pdf")), 25h);
    // Both files are made equally old, so age alone cannot explain why one goes and the other
    // stays.
    age(storedFile(QStringLiteral("work_order"), QStringLiteral("wo1"), QStringLiteral("a.pdf")), 25h);
    restartServer();
    // The same upload that was refused before now fits, which is possible only if the 800 bytes of
    // an-1 have left the count.
    EXPECT_EQ(upload(QStringLiteral("announcement"), QStringLiteral("an-2"), QStringLiteral("b.pdf"), 800)
                  .status,
              200);
    // The 200 above shows that room was freed, not that the file was removed, so the archive's
    // paths are looked at directly.
    EXPECT_FALSE(QFile::exists(
        storedFile(QStringLiteral("announcement"), QStringLiteral("an-1"), QStringLiteral("a.pdf"))));
    EXPECT_TRUE(QFile::exists(
        storedFile(QStringLiteral("work_order"), QStringLiteral("wo1"), QStringLiteral("a.pdf"))));
    EXPECT_TRUE(QFile::exists(
        storedFile(QStringLiteral("announcement"), QStringLiteral("an-2"), QStringLiteral("b.pdf"))));
}

} // namespace
