// Bodies a code holder could send to pin the master: JSON with a huge number
// of members (on every JSON route, inside a row, gzip-encoded) and gzip bodies
// that inflate a thousandfold are refused quickly, while they are read, and
// change nothing; an honest request meanwhile is answered as ever. Bodies
// past the memory the process gives them are spooled to the data folder and
// merged as ever, and refused with 503 when the disk has no room either.

#include "held_body_room.h"
#include "sync_server_fixture.h"

#include "base/bounded_json.h"
#include "data/local_database.h"
#include "sync/wire/gzip_segments.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <zlib.h>

#include <limits>
#include <string>

namespace {

const QString kTooManyMembers =
    QStringLiteral("LA SOLICITUD TIENE DEMASIADOS CAMPOS (MÁS DE 10000 EN UN OBJETO O DE %1 EN "
                   "TOTAL).");
const QString kTooLarge =
    QStringLiteral("LA SOLICITUD SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN.");

// Members "k0" ... "k<count-1>" of one object, without its braces.
std::string members(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text;
}

// A gzip body whose text is `length` spaces after an opening brace.
QByteArray gzipBomb(qint64 length)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    const std::string chunk(1024 * 1024, ' ');
    char buffer[64 * 1024];
    const auto pump = [&](const char *data, uInt size, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = size;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    };
    pump("{", 1, Z_NO_FLUSH);
    for (qint64 done = 0; done < length; done += qint64(chunk.size()))
        pump(chunk.data(), uInt(std::min<qint64>(qint64(chunk.size()), length - done)), Z_NO_FLUSH);
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

const HeaderList kGzipBody = {{"Content-Encoding", "gzip"}};

// `text` gzip-encoded.
QByteArray gzipText(const QByteArray &text)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(text.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

class SyncServerHostileBodyTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    }
};

TEST_F(SyncServerHostileBodyTest, BodiesWithTooManyMembersAreRefusedQuicklyOnEveryRoute)
{
    const std::string huge = "{" + members(200000) + "}";
    const std::string row = "{\"id\":\"c9\"," + members(20000) + "}";
    // Objects of a hundred members, sixty thousand members in all: more than
    // a small route's body ever holds, each object well within its bound.
    std::string spread = "{\"items\":[";
    for (int i = 0; i < 600; ++i)
        spread += (i > 0 ? ",{" : "{") + members(100) + "}";
    spread += "]}";
    struct Case
    {
        const char *name;
        QString path;
        QByteArray body;
        HeaderList headers;
        qulonglong total; // the route's bound on all members
    };
    const std::vector<Case> cases = {
        {"one object on the changes route",
         QStringLiteral("/api/v1/sync/changes"),
         QByteArray::fromStdString(huge),
         {},
         32000000},
        {"one object on the chat lane",
         QStringLiteral("/api/v1/chat/sync"),
         QByteArray::fromStdString(huge),
         {},
         2000000},
        {"a row inside a copy",
         QStringLiteral("/api/v1/merge"),
         QByteArray::fromStdString("{\"snapshot\":{\"tables\":{\"companies\":[" + row + "]}}}"),
         {},
         32000000},
        // Inflated within the route's megabyte.
        {"gzip-encoded on a small route", QStringLiteral("/api/v1/crew-change/respond"),
         gzip::compress("{" + members(80000) + "}"), kGzipBody, 50000},
        {"many small objects on a small route",
         QStringLiteral("/api/v1/crew-change/respond"),
         QByteArray::fromStdString(spread),
         {},
         50000},
    };
    const QString before = storeFingerprint();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        const HttpReply refused = send("POST", c.path, c.body, kCode, c.headers);
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(refused.status, 413);
        EXPECT_EQ(refused.error(), kTooManyMembers.arg(c.total));
        // It took seventeen seconds of CPU to read half as many members.
        EXPECT_LT(elapsed, 3000);
        // An honest ping right after is answered as ever.
        EXPECT_EQ(get(QStringLiteral("/health")).status, 200);
    }
    EXPECT_EQ(storeFingerprint(), before);
}

// A body of some tens of kilobytes that inflates to 64 MB is refused once its
// text passes what the route may take, before it is held whole.
TEST_F(SyncServerHostileBodyTest, AGzipBombIsRefusedWhileItInflates)
{
    const QByteArray bomb = gzipBomb(qint64(64) * 1024 * 1024);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    const QString before = storeFingerprint();
    for (const QString path :
         {QStringLiteral("/api/v1/crew-change/respond"), QStringLiteral("/api/v1/chat/sync"),
          QStringLiteral("/api/v1/sync/changes"), QStringLiteral("/api/v1/merge")}) {
        SCOPED_TRACE(path.toStdString());
        QElapsedTimer clock;
        clock.start();
        const HttpReply refused = send("POST", path, bomb, kCode, kGzipBody);
        EXPECT_EQ(refused.status, 413);
        EXPECT_EQ(refused.error(), kTooLarge);
        EXPECT_LT(clock.elapsed(), 3000);
    }
    EXPECT_EQ(storeFingerprint(), before);
}

// With no memory left for bodies, merges (plain and gzip-encoded) are spooled
// to the data folder and merged as ever; with no room on the disk either,
// they are refused with 503 and the message, and nothing is stored. Spool
// files left by a process that ended are removed when the service starts.
TEST_F(SyncServerHostileBodyTest, BodiesPastTheMemoryAreSpooledAndRefusedWhenTheDiskIsFull)
{
    const auto company = [](const char *id) {
        return QByteArray::fromStdString(Json{
            {"snapshot", snapshotWith(Json{{"companies", Json::array({clientCompanyRow(id)})}})}}
                                             .dump());
    };
    const auto held = [this](const char *id) {
        return sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"),
                    {QString::fromLatin1(id)})
            .toInt();
    };
    const QString spool =
        QDir(LocalDatabase::dataDirectory()).filePath(QStringLiteral("incoming_bodies"));
    {
        const HeldBodyRoom room(0, 0);
        const HttpReply plain = send("POST", QStringLiteral("/api/v1/merge"), company("c7"));
        ASSERT_EQ(plain.status, 200) << plain.body.constData();
        const HttpReply packed =
            send("POST", QStringLiteral("/api/v1/merge"),
                 gzip::compress(company("c8").toStdString()), kCode, kGzipBody);
        ASSERT_EQ(packed.status, 200) << packed.body.constData();
        EXPECT_EQ(held("c7"), 1);
        EXPECT_EQ(held("c8"), 1);
        EXPECT_TRUE(QDir(spool).exists());
    }
    {
        const HeldBodyRoom room(0, std::numeric_limits<qint64>::max() / 2);
        const QString before = storeFingerprint();
        for (const HeaderList &headers : {HeaderList{}, kGzipBody}) {
            const QByteArray body = company("c9");
            const HttpReply refused =
                send("POST", QStringLiteral("/api/v1/merge"),
                     headers.isEmpty() ? body : gzip::compress(body.toStdString()), kCode, headers);
            EXPECT_EQ(refused.status, 503);
            EXPECT_EQ(
                refused.error(),
                QStringLiteral("EL SERVIDOR NO TIENE ESPACIO PARA RECIBIR LA SOLICITUD EN ESTE "
                               "MOMENTO. INTENTA DE NUEVO EN UNOS MINUTOS."));
            EXPECT_EQ(refused.header("Retry-After"), "30");
        }
        EXPECT_EQ(storeFingerprint(), before);
        EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return HeldBodyRoom::spoolFiles() == 0 && HeldBodyRoom::bytesSpooled() == 0; }, 5000));
    EXPECT_TRUE(QDir(spool).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

    QFile left(QDir(spool).filePath(QStringLiteral("body-99999999-x1y2z3")));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("cuerpo de una ejecución que terminó");
    left.close();
    m_server->stop();
    m_server->start(QHostAddress::LocalHost, quint16(0));
    m_port = quint16(m_server->port());
    EXPECT_FALSE(left.exists());
}

TEST_F(SyncServerHostileBodyTest, ABodyThatCannotBeginJsonIsRefusedAtItsFirstBytes)
{
    // Each body announces 200 MiB and sends its first megabyte: the answer
    // comes after those bytes, the rest never wanted.
    const QByteArray letters(1024 * 1024, 'x');
    struct Case
    {
        const char *name;
        QByteArray extraHead;
        QByteArray first;
        int byte; // where the text stops being JSON
    };
    const QList<Case> cases = {
        {"letters", {}, letters, 1},
        {"letters after blanks", {}, "  \r\n" + letters, 5},
        {"letters gzip-encoded", "Content-Encoding: gzip\r\n", gzipText(letters), 1},
    };
    const QString before = storeFingerprint();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(socket.waitForConnected(10000));
        socket.write("POST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " +
                     kCode.toUtf8() + "\r\n" + c.extraHead +
                     "Content-Length: 209715200\r\n\r\n" + c.first);
        QByteArray answer;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                socket.waitForReadyRead(100);
                answer += socket.readAll();
                return answer.contains("\r\n\r\n{") && answer.endsWith('}');
            },
            20000))
            << answer.left(200).constData();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 400")) << answer.left(200).constData();
        EXPECT_TRUE(QString::fromUtf8(answer).contains(
            QStringLiteral("El cuerpo de la solicitud no es JSON válido (error en el byte %1).")
                .arg(c.byte)))
            << answer.left(300).constData();
    }
    EXPECT_EQ(storeFingerprint(), before);

    // A body that begins as JSON is read whole as ever.
    const HttpReply merged = post(QStringLiteral("/api/v1/merge"),
                                  Json{{"snapshot", snapshotWith(Json::object())}});
    EXPECT_EQ(merged.status, 200) << merged.body.left(300).constData();
}
