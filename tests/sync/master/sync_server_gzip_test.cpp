// Answers carrying the master's snapshot go gzip-encoded to clients that ask
// for it: inflated they are the plain answer byte for byte, whatever commits
// came between, and clients that do not ask get the plain answer.

#include "sync_server_fixture.h"

#include "support/store_thread_work.h"
#include "sync/merge/change_log.h"
#include "sync/wire/gzip_segments.h"

#include <functional>
#include <regex>

namespace {

// The answer's text with its generatedAt blanked (each answer has its own).
std::string timeless(const QByteArray &body)
{
    static const std::regex time("\"generatedAt\":\"[^\"]*\"");
    return std::regex_replace(body.toStdString(), time, "\"generatedAt\":\"\"");
}

const HeaderList kGzip = {{"Accept-Encoding", "gzip"}};
const HeaderList kPlain = {{"Accept-Encoding", "identity"}};

class SyncServerGzipTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
        // Enough rows that the snapshot is well past the size answered gzip-encoded.
        Transaction tx(sql());
        for (int i = 0; i < 600; ++i)
            insertAuditRow(sql(), QStringLiteral("a%1").arg(i));
        tx.commit();
    }

    HttpReply snapshot(const HeaderList &headers)
    {
        return send("GET", QStringLiteral("/api/v1/snapshot"), QByteArray(), kCode, headers);
    }

    HttpReply mergeCompany(const QString &id, const HeaderList &headers)
    {
        Json company = Json::object();
        company["id"] = id.toStdString();
        company["name"] = "EMPRESA " + id.toStdString();
        company["created_at"] = "2026-01-01T00:00:00.000Z";
        company["created_by"] = "cliente";
        company["updated_at"] = "2026-01-01T00:00:00.000Z";
        company["updated_by"] = "cliente";
        const Json body{{"snapshot", snapshotWith(Json{{"companies", Json::array({company})}})}};
        return send("POST", QStringLiteral("/api/v1/merge"), QByteArray::fromStdString(body.dump()),
                    kCode, headers);
    }
};

TEST_F(SyncServerGzipTest, AGzipAnswerInflatesToThePlainAnswerAfterEveryKindOfCommit)
{
    struct Case
    {
        const char *name;
        std::function<void()> commit;
    };
    const std::vector<Case> cases = {
        {"the store as seeded", [] {}},
        {"one table written",
         [&] { ASSERT_EQ(mergeCompany(QStringLiteral("c2"), kPlain).status, 200); }},
        {"rows deleted",
         [&] { sql().execute(QStringLiteral("DELETE FROM audit_logs WHERE id LIKE 'a1%'")); }},
        {"a row changed in place",
         [&] {
             sql().execute(
                 QStringLiteral("UPDATE audit_logs SET description = 'OTRO' WHERE id = 'a5'"));
         }},
        {"a column added",
         [&] { sql().exec(QStringLiteral("ALTER TABLE companies ADD COLUMN nota TEXT")); }},
        {"a whole table emptied", [&] { sql().execute(QStringLiteral("DELETE FROM audit_logs")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.commit();
        // Twice: the second answer is made of the segments the first one deflated.
        for (int round = 0; round < 2; ++round) {
            const HttpReply gzipped = snapshot(kGzip);
            const HttpReply plain = snapshot(kPlain);
            ASSERT_EQ(gzipped.status, 200);
            ASSERT_EQ(plain.status, 200);
            EXPECT_FALSE(plain.hasHeader("content-encoding"));
            EXPECT_FALSE(plain.hasHeader("vary"));
            ASSERT_TRUE(plain.json().is_object());
            if (plain.body.size() < 64 * 1024) {
                // Too small to be worth deflating (the emptied table).
                EXPECT_FALSE(gzipped.hasHeader("content-encoding"));
                EXPECT_EQ(timeless(gzipped.body), timeless(plain.body));
                continue;
            }
            EXPECT_EQ(gzipped.header("content-encoding"), "gzip");
            EXPECT_EQ(gzipped.header("vary"), "Accept-Encoding");
            EXPECT_EQ(gzipped.header("content-length"), QByteArray::number(gzipped.body.size()));
            EXPECT_LT(gzipped.body.size() * 5, plain.body.size());
            const QByteArray inflated = gunzipped(gzipped.body);
            ASSERT_FALSE(inflated.isEmpty());
            EXPECT_EQ(timeless(inflated), timeless(plain.body));
        }
    }
}

TEST_F(SyncServerGzipTest, AMergeAnswerAskedWithGzipCarriesTheMastersSnapshot)
{
    const HttpReply merged = mergeCompany(QStringLiteral("c3"), kGzip);
    ASSERT_EQ(merged.status, 200);
    EXPECT_EQ(merged.header("content-encoding"), "gzip");
    const QByteArray inflated = gunzipped(merged.body);
    const Json body = Json::parse(inflated.toStdString(), nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["applied"], 1);
    EXPECT_EQ(body["resetRequired"], false);
    // The same snapshot a plain request reads right after (nothing committed since).
    const HttpReply plain = snapshot(kPlain);
    const qsizetype at = inflated.indexOf(",\"snapshot\":");
    ASSERT_GT(at, 0);
    EXPECT_EQ(
        timeless(inflated.mid(at)),
        timeless(",\"snapshot\":" + plain.body.mid(plain.body.indexOf(",\"snapshot\":") + 12)));
}

TEST_F(SyncServerGzipTest, OnlyClientsThatTakeGzipGetIt)
{
    struct Case
    {
        QByteArray acceptEncoding;
        bool gzip;
    };
    const std::vector<Case> cases = {
        {"gzip", true},
        {"GZip", true},
        {"deflate, gzip;q=0.5", true},
        {"br , gzip ; q=1.0", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"identity", false},
        {"deflate, br", false},
        {"x-gzip-no", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acceptEncoding.constData());
        const HttpReply reply = snapshot({{"Accept-Encoding", c.acceptEncoding}});
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.hasHeader("content-encoding"), c.gzip);
        EXPECT_EQ(reply.body.startsWith("{\"ok\":true"), !c.gzip);
    }

    // A request without the header at all, as a plain HTTP client sends it.
    const QByteArray raw = sendRaw("GET /api/v1/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "x-velq-code: " +
                                   kCode.toUtf8() + "\r\nConnection: close\r\n\r\n");
    const qsizetype end = raw.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0);
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 200"));
    EXPECT_FALSE(raw.left(end).toLower().contains("content-encoding"));
    EXPECT_TRUE(raw.mid(end + 4).startsWith("{\"ok\":true"));
}

} // namespace

// A client may send its body gzip-encoded: the service inflates it as it
// arrives; a body cut short or damaged is refused with a plain message and
// nothing is merged.
TEST_F(SyncServerGzipTest, AGzipEncodedBodyIsMergedAndADamagedOneRefused)
{
    Json company = Json::object();
    company["id"] = "c9";
    company["name"] = "EMPRESA COMPRIMIDA";
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    const std::string text =
        Json{{"snapshot", snapshotWith(Json{{"companies", Json::array({company})}})}}.dump();
    const QByteArray packed = gzip::compress(text);
    const HeaderList encoded = {{"Content-Encoding", "gzip"}};

    QByteArray damaged = packed;
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5a);
    for (const QByteArray &bad : {packed.left(packed.size() - 6), damaged, QByteArray("{}")}) {
        const HttpReply refused =
            send("POST", QStringLiteral("/api/v1/merge"), bad, kCode, encoded);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.error(),
                  QStringLiteral("EL CUERPO COMPRIMIDO DE LA SOLICITUD ESTÁ INCOMPLETO O DAÑADO."));
    }
    const auto held = [&] {
        return sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = 'c9'")).toInt();
    };
    EXPECT_EQ(held(), 0);

    const HttpReply merged =
        send("POST", QStringLiteral("/api/v1/merge"), packed, kCode, encoded);
    ASSERT_EQ(merged.status, 200);
    EXPECT_EQ(held(), 1);
}

// An exchange of changes far behind has its rows read once the merge has
// committed; to a client that takes gzip they go deflated a run at a time as
// they are read, with the members that count them deflated apart and sent
// first. Inflated, that answer is the plain one byte for byte, table by table,
// and a client that does not take gzip (an older peer) gets the plain one.
TEST_F(SyncServerGzipTest, AnExchangeFarBehindInflatesToThePlainAnswerTableByTable)
{
    const qint64 since = changelog::sequence(sql());
    // Text a few times the run deflated at once (a quarter of a MiB).
    insertAuditRows(sql(), QStringLiteral("lejos-"), 4000);
    const auto exchange = [&](const HeaderList &headers) {
        const Json body{{"since", since},
                        {"snapshot", snapshotWith(Json{{"companies",
                                                        Json::array({clientCompanyRow("c7")})}})}};
        return send("POST", QStringLiteral("/api/v1/sync/changes"),
                    QByteArray::fromStdString(body.dump()), kCode, headers);
    };
    // The first exchange confirms the seeded rows: the next ones read the same store.
    ASSERT_EQ(exchange(kPlain).status, 200);
    const HttpReply plain = exchange(kPlain);
    const HttpReply gzipped = exchange(kGzip);
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(gzipped.status, 200);
    EXPECT_FALSE(plain.hasHeader("content-encoding"));
    EXPECT_EQ(gzipped.header("content-encoding"), "gzip");
    EXPECT_EQ(gzipped.header("vary"), "Accept-Encoding");
    EXPECT_GT(plain.body.size(), 3 * 256 * 1024);
    EXPECT_LT(gzipped.body.size() * 5, plain.body.size());

    const QByteArray inflated = gunzipped(gzipped.body);
    ASSERT_FALSE(inflated.isEmpty());
    EXPECT_EQ(timeless(inflated), timeless(plain.body));
    Json fromGzip = Json::parse(inflated.toStdString(), nullptr, false);
    Json fromPlain = plain.json();
    ASSERT_TRUE(fromGzip.is_object());
    ASSERT_TRUE(fromPlain.is_object());
    EXPECT_EQ(fromGzip["sequence"], fromPlain["sequence"]);
    Json &tables = fromPlain["snapshot"]["tables"];
    EXPECT_EQ(fromGzip["snapshot"]["tables"].size(), tables.size());
    qint64 rows = 0;
    for (const auto &[name, list] : tables.items()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fromGzip["snapshot"]["tables"][name], list);
        rows += qint64(list.size());
    }
    EXPECT_EQ(fromGzip["snapshot"]["recordCount"], rows);
    // Every audit row the log holds after the sequence asked, and the company sent.
    const qint64 logged =
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_change_log "
                                   "WHERE table_name = 'audit_logs' AND seq > ?"),
                    {since})
            .toLongLong();
    EXPECT_GE(logged, 4000);
    EXPECT_EQ(qint64(tables["audit_logs"].size()), logged);
    bool sentCompany = false;
    for (const Json &company : tables["companies"])
        sentCompany = sentCompany || company["id"] == "c7";
    EXPECT_TRUE(sentCompany);
}
