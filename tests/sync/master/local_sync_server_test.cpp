/*
 * Exercises a running sync server over real HTTP requests and compares each exchange with the
 * state it leaves in SQLite and in the file archive. The fixture supplies the listening server,
 * the request helpers and direct access to the store, so a test usually seeds rows or files, sends
 * a request, then reads the reply and the tables. The file and purge tests extend that setup with
 * a seeded company, and it must exist before they insert rows naming c1 or b1. Server, store and
 * archive are shared within a test, so the order of its steps matters: a first request often
 * serves as the baseline pass for the second. Two groups need no server and check the address
 * sorting and the error texts directly.
 */
#include "sync_server_fixture.h"

#include "data/installation_config.h"
#include "data/node_settings_store.h"
#include "support/store_thread_work.h"
#include "sync/files/file_archive.h"
#include "sync/wire/sync_failure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// These headers are expected on refusals as well as on successful replies. A browser script on
// another origin can read X-VELQ-Filename only because the expose list names it, and can send the
// link code only because the allow list names it.
const QList<QPair<QByteArray, QByteArray>> kCommonHeaders = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Headers", "Content-Type, X-VELQ-Code, X-VELQ-Key"},
    {"Access-Control-Expose-Headers", "X-VELQ-Filename, Content-Length"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Cache-Control", "no-store"},
};

// Uses EXPECT rather than ASSERT, so one run reports every header that differs. The header name is
// appended to the message because the loop would otherwise give the same source location for all
// five.
void expectCommonHeaders(const HttpReply &reply)
{
    for (const auto &[name, value] : kCommonHeaders)
        EXPECT_EQ(reply.header(name), value) << name.constData();
}

// Flattens the history into one line per row, oldest first, with the fields joined by "|". Tests
// can then match the newest entry with endsWith and an entry at an unknown position with contains.
QString historyMessages(Connection &c)
{
    QStringList lines;
    // The four-string arg call fills %1 to %4 together. Each integer call after it fills the
    // lowest marker still left, so records_sent must come before records_received to land in %5
    // and %6.
    for (const Row &row : c.query(QStringLiteral(
             "SELECT direction, status, peer, message, records_sent, records_received "
             "FROM sync_history ORDER BY rowid")))
        lines.append(QStringLiteral("%1|%2|%3|%4|%5|%6")
                         .arg(row.text(QStringLiteral("direction")),
                              row.text(QStringLiteral("status")), row.text(QStringLiteral("peer")),
                              row.text(QStringLiteral("message")))
                         .arg(row.integer(QStringLiteral("records_sent")))
                         .arg(row.integer(QStringLiteral("records_received"))));
    return lines.join(QLatin1Char('\n'));
}

// Gives the digest as 64 lowercase hexadecimal characters, the form the status route takes in its
// sha256 parameter and returns in its reply.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// --- Protocol: order of checks, link code, headers ------------------------------

TEST_F(SyncServerTest, OptionsAnswers204WithTheCommonHeadersOnAnyPath)
{
    // The paths cover one that accepts only POST, one outside the route table and one that is open
    // to GET, so neither the route nor its method may influence the answer.
    for (const QString &path :
         {QStringLiteral("/api/v1/merge"), QStringLiteral("/nada"), QStringLiteral("/health")}) {
        // The right code, no code and a wrong code must give the same 204. A browser sends its
        // preflight without the custom header's value, so asking for the code here would block the
        // real request that follows.
        for (const QString &code : {kCode, QString(), QStringLiteral("000000")}) {
            const HttpReply reply = send("OPTIONS", path, QByteArray(), code);
            EXPECT_EQ(reply.status, 204) << path.toStdString();
            EXPECT_TRUE(reply.body.isEmpty());
            expectCommonHeaders(reply);
        }
    }
}

// Pins the order in which a request is judged: GET /health is answered first, then the link code
// is checked, and only then are path and method looked up. Swapping the last two would turn the
// 401 rows without a code into 404.
TEST_F(SyncServerTest, RequestsAreExaminedInTheFixedOrder)
{
    struct Case
    {
        QByteArray method;
        QString path;
        QString code;
        int status;
        // Left empty for the 200 rows, where the reply is expected to carry no error text.
        QString error;
    };
    const QString wrong = QStringLiteral("Código de enlace incorrecto.");
    const QString noRoute = QStringLiteral("RUTA NO ENCONTRADA.");
    // The pairs matter more than the single rows. POST /health gives 401 without the code and 404
    // with it, so the exemption belongs to GET alone. An unknown path gives the same two answers,
    // so a caller without the code cannot tell which paths exist. A trailing slash makes
    // /api/v1/ping/ a different, unknown path, and a known path with the wrong method also counts
    // as not found.
    const QList<Case> cases = {
        {"GET", QStringLiteral("/health"), QString(), 200, QString()},
        {"GET", QStringLiteral("/health?code=nada"), QStringLiteral("111111"), 200, QString()},
        {"POST", QStringLiteral("/health"), QString(), 401, wrong},
        {"POST", QStringLiteral("/health"), kCode, 404, noRoute},
        {"GET", QStringLiteral("/fuera/de/la/tabla"), QString(), 401, wrong},
        {"GET", QStringLiteral("/fuera/de/la/tabla"), kCode, 404, noRoute},
        {"POST", QStringLiteral("/api/v1/ping"), kCode, 404, noRoute},
        {"GET", QStringLiteral("/api/v1/merge"), kCode, 404, noRoute},
        {"GET", QStringLiteral("/api/v1/ping"), QStringLiteral("135790"), 401, wrong},
        {"GET", QStringLiteral("/api/v1/ping/"), kCode, 404, noRoute},
        {"DELETE", QStringLiteral("/api/v1/snapshot"), kCode, 404, noRoute},
    };
    for (const Case &c : cases) {
        const HttpReply reply = send(c.method, c.path, QByteArray(), c.code);
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << " " << c.path.toStdString();
        EXPECT_EQ(reply.error(), c.error) << c.path.toStdString();
        // Refusals are JSON too, so a client can parse the error field whatever the status is.
        EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
        expectCommonHeaders(reply);
    }
}

// The header decides whenever it carries a code, and the query is consulted when the header is
// absent. Both are trimmed before the comparison, which is then exact.
TEST_F(SyncServerTest, LinkCodeComesFromTheHeaderElseTheQueryTrimmed)
{
    struct Case
    {
        QString path;
        QString headerCode;
        int status;
    };
    // Rows three and four show the precedence: a right code in the query does not rescue a wrong
    // header (401), and a wrong query does not spoil a right header (200). In the second row
    // %20246810%20 decodes to the code between two spaces and is trimmed. The last row has one
    // digit too many, so a prefix match is not enough.
    const QList<Case> cases = {
        {QStringLiteral("/api/v1/ping"), QStringLiteral("  246810 "), 200},
        {QStringLiteral("/api/v1/ping?code=%20246810%20"), QString(), 200},
        {QStringLiteral("/api/v1/ping?code=246810"), QStringLiteral("999999"), 401},
        {QStringLiteral("/api/v1/ping?code=999999"), kCode, 200},
        {QStringLiteral("/api/v1/ping"), QString(), 401},
        {QStringLiteral("/api/v1/ping"), QStringLiteral(""), 401},
        {QStringLiteral("/api/v1/ping"), QStringLiteral("2468100"), 401},
    };
    for (const Case &c : cases) {
        const HttpReply reply = get(c.path, c.headerCode);
        EXPECT_EQ(reply.status, c.status)
            << c.path.toStdString() << " header " << c.headerCode.toStdString();
    }
}

// Separates two states of the setting that are easy to confuse: a blank pairing code closes the
// protected routes, while a missing row falls back to the installation's own code.
TEST_F(SyncServerTest, EmptyPairingCodeAuthorisesNothingAndAbsentUsesTheFallback)
{
    // Three spaces trim to an empty code. The requests below send an empty header, an empty query
    // value and a single space, which also trim to empty, so a plain comparison of both sides
    // would let them in.
    store().writeSetting(QStringLiteral("pairing_code"), QStringLiteral("   "));
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping"), QStringLiteral("")).status, 401);
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping?code="), QString()).status, 401);
    EXPECT_EQ(get(QStringLiteral("/api/v1/snapshot"), QStringLiteral(" ")).status, 401);

    // The row is deleted, not blanked, because only its absence selects the fallback. The server
    // is not restarted, so the next request has to see the new state of the setting.
    sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = 'pairing_code'"));
    const QString fallback = InstallationConfig::current().fallbackLinkCode;
    // Stops here if the configured fallback is blank, since by the rule above a blank code would
    // authorise nothing and the next check would fail for an unrelated reason.
    ASSERT_FALSE(fallback.trimmed().isEmpty());
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping"), fallback).status, 200);
    // The code that worked before the deletion is refused now: the fallback replaces it and is not
    // accepted alongside it.
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping"), kCode).status, 401);
}

// Repeated headers are judged as a set. The two mixed requests put the right code last and then
// first, so taking either the first or the last value would wrongly accept one of them.
TEST_F(SyncServerTest, RepeatedLinkCodeHeaderAuthorisesOnlyWhenEveryValueIsTheCode)
{
    // Builds the request by hand because the test needs exact header lines, including repeats.
    // Each line passed in must end with CRLF, as the text is placed directly before the Connection
    // line. The empty line after that ends the head.
    const auto ask = [this](const QByteArray &codeLines) {
        return sendRaw("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + codeLines +
                       "Connection: close\r\n\r\n");
    };
    EXPECT_TRUE(ask("x-velq-code: 246810\r\n").startsWith("HTTP/1.1 200"));
    // Header names are case-insensitive in HTTP, so the upper-case spelling has to reach the same
    // check.
    EXPECT_TRUE(ask("X-VELQ-CODE: 246810\r\n").startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(ask("x-velq-code: 111111\r\nx-velq-code: 246810\r\n").startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(ask("x-velq-code: 246810\r\nx-velq-code: 111111\r\n").startsWith("HTTP/1.1 401"));
}

// Compares the key lists in order as well as in content. The expected order is not alphabetical,
// so the reply has to keep the order in which its fields were written.
TEST_F(SyncServerTest, HealthAndPingAnswerTheIdentityAndTheCapabilityFlags)
{
    store().writeSetting(QStringLiteral("device_name"), QStringLiteral("SERVIDOR OFICINA"));
    store().writeSetting(QStringLiteral("device_id"), QStringLiteral("device-master"));
    // The order of this list is part of the expectation, because it is spliced into the middle of
    // the health keys and onto the end of the ping keys.
    const QStringList flags = {"purgeProtocol",
                               "evidenceAssetProtocol",
                               "workOrderOperationsProtocol",
                               "build29Protocol",
                               "build31Protocol",
                               "build32Protocol",
                               "build33Protocol",
                               "build74Protocol",
                               "build77Protocol",
                               "build83Protocol",
                               "vehiclePreoperationalExcelPdfProtocol",
                               "helmetIconProtocol",
                               "changeSequenceProtocol",
                               "gzipRequestProtocol",
                               "chatChangesProtocol",
                               "changesIdentityProtocol",
                               "deviceKeyProtocol"};

    // Sent without a link code, so a device can identify the server before it has been paired.
    const HttpReply health = get(QStringLiteral("/health"), QString());
    ASSERT_EQ(health.status, 200);
    const Json h = health.json();
    QStringList keys;
    for (const auto &item : h.items())
        keys.append(QString::fromStdString(item.key()));
    EXPECT_EQ(keys, QStringList({"ok", "service", "protocol"}) + flags +
                        QStringList({"deviceName", "deviceId", "port"}));
    EXPECT_EQ(h["ok"], true);
    EXPECT_EQ(h["service"], "Vekaro LAN Server");
    EXPECT_EQ(h["protocol"], "velq-lan-v1");
    EXPECT_EQ(h["deviceName"], "SERVIDOR OFICINA");
    EXPECT_EQ(h["deviceId"], "device-master");
    // The real listening port is expected, not the 0 that was asked for when the server started.
    EXPECT_EQ(h["port"], int(port()));
    for (const QString &flag : flags) {
        // The type is checked separately because the JSON library compares 1 and 1.0 as equal.
        // Without this line a flag sent as a floating-point number would pass.
        EXPECT_TRUE(h[flag.toStdString()].is_number_integer());
        EXPECT_EQ(h[flag.toStdString()], 1);
    }

    const HttpReply ping = get(QStringLiteral("/api/v1/ping"));
    ASSERT_EQ(ping.status, 200);
    keys.clear();
    const Json p = ping.json();
    for (const auto &item : p.items())
        keys.append(QString::fromStdString(item.key()));
    // Ping has no service or port field and places the device names before protocol, so the two
    // replies cannot share one key list.
    EXPECT_EQ(keys, QStringList({"ok", "deviceName", "deviceId", "protocol"}) + flags);
    expectCommonHeaders(ping);

    // With both settings gone the name falls back to the machine's own name, while the id becomes
    // an empty string and not null. The key is still present, so clients can read it without
    // testing for it.
    sql().execute(
        QStringLiteral("DELETE FROM app_settings WHERE key IN ('device_name', 'device_id')"));
    const Json bare = get(QStringLiteral("/api/v1/ping")).json();
    EXPECT_EQ(QString::fromStdString(bare["deviceName"].get<std::string>()),
              NodeSettingsStore::machineDeviceName());
    EXPECT_EQ(bare["deviceId"], "");
}

// --- Service lifecycle --------------------------------------------------------

TEST_F(SyncServerTest, StartMakesTheNodeMasterAndStartAndStopAreLogged)
{
    // SetUp started the service on a CLIENT node.
    EXPECT_EQ(store().readSetting(QStringLiteral("node_mode")), QStringLiteral("SERVER"));
    // The server was started by the fixture, so this test begins in the middle of the lifecycle
    // and its history already holds one row.
    EXPECT_TRUE(m_server->isListening());
    EXPECT_EQ(m_server->port(), int(port()));
    m_server->start(QHostAddress::LocalHost, quint16(0)); // already listening: nothing
    EXPECT_EQ(m_server->port(), int(port()));

    m_server->stop();
    EXPECT_FALSE(m_server->isListening());
    // A stopped server reports 8765 instead of 0 or the temporary port it last used.
    EXPECT_EQ(m_server->port(), 8765);
    EXPECT_FALSE(m_server->status().running);
    m_server->stop(); // not running: still logged
    m_server->start(QHostAddress::LocalHost, quint16(0));
    EXPECT_TRUE(m_server->status().running);
    // m_port still holds the first port, on which nothing listens any more, so the helper reports
    // status 0 for a request that got no reply.
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 0); // old port closed
    // The system picked a new port for the second start. The request helpers use m_port, so it has
    // to be updated before further requests can reach the server.
    m_port = quint16(m_server->port());
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200);

    // Expected rows in order: the start from SetUp, the stop, the stop while already stopped, and
    // the second start. The start() call made while listening adds none, which is why the count is
    // 4 and not 5.
    const QList<Row> rows = sql().query(
        QStringLiteral("SELECT direction, message, peer, status FROM sync_history ORDER BY rowid"));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].text(QStringLiteral("message")), QStringLiteral("SERVIDOR LOCAL INICIADO."));
    EXPECT_TRUE(rows[0].text(QStringLiteral("peer")).startsWith(QStringLiteral("LAN:")));
    EXPECT_EQ(rows[0].text(QStringLiteral("status")), QStringLiteral("STARTED"));
    // Both stops must read the same, including the one that found nothing running. Their peer is
    // plain LAN because no port is in use.
    for (int i : {1, 2}) {
        EXPECT_EQ(rows[i].text(QStringLiteral("direction")), QStringLiteral("SERVER"));
        EXPECT_EQ(rows[i].text(QStringLiteral("message")),
                  QStringLiteral("SERVIDOR LOCAL DETENIDO."));
        EXPECT_EQ(rows[i].text(QStringLiteral("peer")), QStringLiteral("LAN"));
        EXPECT_EQ(rows[i].text(QStringLiteral("status")), QStringLiteral("STOPPED"));
    }
    // The logged port is the one really bound. Logging the requested value would give LAN:0.
    EXPECT_EQ(rows[3].text(QStringLiteral("peer")), QStringLiteral("LAN:%1").arg(port()));
}

// A change queued while the node was a client must not stay pending once the node becomes the
// master, so start() has to clear the queue's PENDING state as part of the switch.
TEST_F(SyncServerTest, StartConfirmsTheMastersPendingChanges)
{
    // SetUp has already started the server and start() does nothing while it listens, so without
    // this stop the later start would not run its promotion work.
    m_server->stop();
    store().writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    store().queue(QStringLiteral("USER"), QStringLiteral("u1"), QStringLiteral("UPDATE"));
    // Guards the final check: if queueing left no pending row, the count of 0 at the end would
    // prove nothing.
    ASSERT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE status = 'PENDING'"))
            .toInt(),
        1);
    m_server->start(QHostAddress::LocalHost, quint16(0));
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE status = 'PENDING'"))
            .toInt(),
        0);
}

TEST_F(SyncServerTest, BindFailureIsRaisedAndTheServiceStaysStopped)
{
    // Holds a port the system chose, which makes the clash certain without relying on a fixed port
    // number. It must stay alive until the second server has tried to bind.
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost, 0));
    LocalSyncServer second(LocalDatabase::instance());
    EXPECT_THROW(second.start(QHostAddress::LocalHost, occupier.serverPort()), std::runtime_error);
    EXPECT_FALSE(second.isListening());
    // The one STARTED row belongs to the fixture's server. A second would mean the start was
    // logged before the bind succeeded.
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE status = 'STARTED'"))
            .toInt(),
        1);
}

// Groups come in the order 192.168, then 10, then 172.16, then other addresses. Within a group the
// order is that of the text, not of the numbers.
TEST(LocalSyncServerAddresses, PrivateRangesComeFirstInTheirGroupOrder)
{
    EXPECT_EQ(LocalSyncServer::sortIpv4Addresses({"172.16.0.5", "10.0.0.7", "192.168.1.20"}),
              QStringList({"192.168.1.20", "10.0.0.7", "172.16.0.5"}));
    EXPECT_EQ(LocalSyncServer::sortIpv4Addresses(
                  {"8.8.8.8", "10.1.0.2", "192.168.0.9", "10.0.0.1", "192.168.0.10"}),
              QStringList({"192.168.0.10", "192.168.0.9", "10.0.0.1", "10.1.0.2", "8.8.8.8"}));
    // The result depends on the machine running the test, so only exclusions are checked: no
    // loopback and no link-local addresses. On a machine without a network the list may be empty
    // and the loop checks nothing.
    for (const QString &address : LocalSyncServer::localIpv4Addresses()) {
        EXPECT_FALSE(address.startsWith(QLatin1String("127.")));
        EXPECT_FALSE(address.startsWith(QLatin1String("169.254.")));
    }
}

// --- Files ---------------------------------------------------------------------

class SyncServerFileTest : public SyncServerTest
{
protected:
    // The base setup has to run first because it prepares the store that seedCompany writes to.
    // The company and branch are needed by the announcements and work orders that the tests
    // insert.
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    }

    // Writes the row straight into the table, bypassing the server, so the path can be put in
    // states an upload would not produce: a marker, a file that is gone or a path outside the
    // archive.
    void seedAnnouncement(const QString &id, const QVariant &attachmentPath)
    {
        const QString now = LocalDatabase::now();
        sql().execute(
            QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, "
                           "body, attachment_path, published_at, expires_at, "
                           "created_by, created_by_name) "
                           "VALUES (?, 'c1', 'b1', 'AVISO', 'CUERPO', ?, ?, ?, 'u', 'U')"),
            {id, attachmentPath, now, now});
    }
    // Reads the column directly, so a test sees what the server really stored for the row and not
    // what a reply claimed.
    QString announcementPath(const QString &id)
    {
        return sql()
            .scalar(QStringLiteral("SELECT attachment_path FROM announcements WHERE id = ?"), {id})
            .toString();
    }
};

// Tries sizes at the limit and one byte above it. A refusal must also leave nothing in the
// archive, not just answer with an error.
TEST_F(SyncServerFileTest, UploadLimitsHoldAtTheExactByte)
{
    struct Case
    {
        QString kind;
        qint64 size;
        int status;
        QString error;
    };
    const QString tooLarge =
        QStringLiteral("EL ARCHIVO SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN.");
    // The limits are powers of two: 10 × 1024 × 1024 = 10485760 for announcements, 20971520 for
    // documents and HSE attachments, and 104857600 for chat. The exact size is accepted and one
    // byte more gives 413. An empty body is a different fault with its own status, 400, and its
    // own text.
    const QList<Case> cases = {
        {QStringLiteral("announcement"), 10485760, 200, QString()},
        {QStringLiteral("announcement"), 10485761, 413, tooLarge},
        {QStringLiteral("worker_document"), 20971520, 200, QString()},
        {QStringLiteral("hse_attachment"), 20971521, 413, tooLarge},
        {QStringLiteral("chat_attachment"), 104857600, 200, QString()},
        {QStringLiteral("chat_attachment"), 104857601, 413, tooLarge},
        {QStringLiteral("work_order"), 0, 400, QStringLiteral("EL ARCHIVO ESTÁ VACÍO.")},
    };
    int entity = 0;
    for (const Case &c : cases) {
        // A fresh id per case keeps an accepted file from an earlier case from being found when a
        // later one is refused, since several cases share a kind.
        const QString id = QStringLiteral("e%1").arg(++entity);
        const QByteArray body(c.size, 'x');
        const HttpReply reply = send(
            "POST",
            QStringLiteral("/api/v1/files/upload?kind=%1&id=%2&filename=f.bin").arg(c.kind, id),
            c.size == 0 ? QByteArray("") : body);
        EXPECT_EQ(reply.status, c.status) << c.kind.toStdString() << " " << c.size;
        EXPECT_EQ(reply.error(), c.error);
        // Looks in the archive itself and not at a row: these ids have no rows, and an upload is
        // accepted without one.
        const std::optional<QString> stored = findStoredSyncFile(id, c.kind);
        EXPECT_EQ(stored.has_value(), c.status == 200);
        if (c.status == 200) {
            EXPECT_EQ(reply.json()["size"], c.size);
            // The stored name is the id, two underscores and the client's name, so the first case
            // gives e1__f.bin. The id in front keeps equal file names of different rows apart.
            EXPECT_EQ(reply.json()["filename"], (id + QStringLiteral("__f.bin")).toStdString());
            EXPECT_EQ(QFileInfo(*stored).size(), c.size);
        }
        // No temporary file is left behind either way.
        const QStringList left = QDir(syncFolderDirectory(c.kind)).entryList(QDir::Files);
        for (const QString &name : left)
            EXPECT_FALSE(name.contains(QLatin1String(".incoming_"))) << name.toStdString();
    }
}

// Follows a file from upload to comparison: the upload replaces the row's marker by the archive
// path, and the status route then compares that file with the size and hash a client asks about.
TEST_F(SyncServerFileTest, UploadPointsTheRowAtTheStoredFileAndStatusComparesIt)
{
    seedAnnouncement(QStringLiteral("a1"), QStringLiteral("velq-file://announcement/a1/plan.pdf"));
    const QByteArray bytes = QByteArray("contenido del plan ") + QByteArray(5000, 'p');
    const HttpReply upload = send(
        "POST", QStringLiteral("/api/v1/files/upload?kind=announcement&id=a1&filename=plan.pdf"),
        bytes);
    ASSERT_EQ(upload.status, 200) << upload.body.constData();
    EXPECT_EQ(upload.json()["filename"], "a1__plan.pdf");
    const QString stored = announcementPath(QStringLiteral("a1"));
    EXPECT_EQ(QFileInfo(stored).fileName(), QStringLiteral("a1__plan.pdf"));
    EXPECT_TRUE(isInsideArchive(stored));

    struct Case
    {
        QString query;
        bool sameSize;
        bool sameHash;
        // The hash expected in the reply, which is empty unless the size matched and a hash was
        // asked for.
        QString sha;
    };
    const QString hash = sha256(bytes);
    const QString size = QString::number(bytes.size());
    // The body has 19 + 5000 = 5019 bytes. Asking with 5019 and the right hash matches both. A
    // wrong hash still gets the real one back, so the client can see the difference. With 5020 the
    // size already differs, so sameHash is false and no hash is returned even though the one sent
    // was right. A missing, non-numeric or negative size counts as no match in the same way.
    const QList<Case> cases = {
        {QStringLiteral("&size=%1&sha256=%2").arg(size, hash), true, true, hash},
        {QStringLiteral("&size=%1&sha256=%2").arg(size, QString(64, QLatin1Char('0'))), true, false,
         hash},
        {QStringLiteral("&size=%1&sha256=%2").arg(bytes.size() + 1).arg(hash), false, false,
         QString()},
        {QStringLiteral("&size=%1").arg(size), true, false, QString()},
        {QStringLiteral("&sha256=%1").arg(hash), false, false, QString()},
        {QStringLiteral("&size=abc&sha256=%1").arg(hash), false, false, QString()},
        {QStringLiteral("&size=-5&sha256=%1").arg(hash), false, false, QString()},
    };
    for (const Case &c : cases) {
        const HttpReply reply =
            get(QStringLiteral("/api/v1/files/status?kind=announcement&id=a1") + c.query);
        ASSERT_EQ(reply.status, 200);
        const Json body = reply.json();
        EXPECT_EQ(body["exists"], true);
        EXPECT_EQ(body["sameSize"], c.sameSize) << c.query.toStdString();
        EXPECT_EQ(body["sameHash"], c.sameHash) << c.query.toStdString();
        // The stored size is reported whatever the client asked, so it stays 5019 in the rows
        // whose query names another size or none.
        EXPECT_EQ(body["size"], bytes.size());
        EXPECT_EQ(body["sha256"], c.sha.toStdString()) << c.query.toStdString();
        EXPECT_EQ(body["filename"], "a1__plan.pdf");
    }

    // Asks with size=0 on purpose: the reply also says size 0, yet sameSize must be false because
    // there is no file to compare. The filename is null here, not an empty string.
    const Json none =
        get(QStringLiteral("/api/v1/files/status?kind=announcement&id=otro&size=0")).json();
    EXPECT_EQ(
        none,
        Json::parse(
            R"({"ok":true,"exists":false,"sameSize":false,"sameHash":false,"size":0,"sha256":"","filename":null})"));
}

// Uploads and fetches back one file per name, checking that the type follows the extension and
// that the bytes return unchanged.
TEST_F(SyncServerFileTest, DownloadSendsTheBytesWithTypeNameAndLength)
{
    struct Case
    {
        QString name;
        QByteArray type;
    };
    // Extensions are matched without regard to case, so FOTO.JPEG and foto.jpg share a type. An
    // unlisted extension and a name with none both fall back to application/octet-stream.
    const QList<Case> cases = {
        {QStringLiteral("FOTO.JPEG"), "image/jpeg"},
        {QStringLiteral("foto.jpg"), "image/jpeg"},
        {QStringLiteral("Acta.PDF"), "application/pdf"},
        {QStringLiteral("firma.png"), "image/png"},
        {QStringLiteral("plano.dwg"), "application/octet-stream"},
        {QStringLiteral("sin_extension"), "application/octet-stream"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("d%1").arg(++n);
        // Size and fill byte differ per case: the first is 300001 bytes of "b", the second 300002
        // of "c". A reply taken from another case's file would fail on both length and content.
        const QByteArray bytes = QByteArray(300000 + n, char('a' + n));
        ASSERT_EQ(send("POST",
                       QStringLiteral("/api/v1/files/upload?kind=hse_attachment&id=%1&filename=%2")
                           .arg(id, c.name),
                       bytes)
                      .status,
                  200);
        const HttpReply reply =
            get(QStringLiteral("/api/v1/files/download?kind=hse_attachment&id=%1").arg(id));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), c.type) << c.name.toStdString();
        EXPECT_EQ(reply.header("x-velq-filename"), (id + QStringLiteral("__") + c.name).toUtf8());
        EXPECT_EQ(reply.header("content-length"), QByteArray::number(bytes.size()));
        EXPECT_EQ(reply.body, bytes);
        expectCommonHeaders(reply);
    }
    // No row and no file exist for this id. The message says the file is not available yet,
    // because an upload may still arrive later.
    const HttpReply missing =
        get(QStringLiteral("/api/v1/files/download?kind=hse_attachment&id=nadie"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error(), QStringLiteral("El archivo aún no está disponible en el servidor."));
}

TEST_F(SyncServerFileTest, ARowPointingAtAMissingFileIsRepairedFromTheStoredCopy)
{
    // Places the copy in the archive without going through the server, so no upload has had the
    // chance to update the row.
    const QString copy =
        storeSyncedFileStream(QStringLiteral("a2"), QStringLiteral("announcement"), 1000,
                              QStringLiteral("aviso.pdf"), QByteArray("PDF"));
    // The row names a path inside the archive folder where no file exists. The server has to fall
    // back to looking up the copy by kind and id.
    seedAnnouncement(QStringLiteral("a2"), LocalDatabase::archiveDirectory() +
                                               QStringLiteral("/announcements/borrado.pdf"));
    const HttpReply status = get(QStringLiteral("/api/v1/files/status?kind=announcement&id=a2"));
    EXPECT_EQ(status.json()["exists"], true);
    EXPECT_EQ(status.json()["filename"], "a2__aviso.pdf");
    // A status request is enough to repair the row: it now holds the path of the copy and not just
    // a reply built from it.
    EXPECT_EQ(announcementPath(QStringLiteral("a2")), copy);

    // Puts the row back into marker form so that the download route has to do the same repair by
    // itself. No WHERE clause is needed, as a2 is the only announcement in this test.
    sql().execute(QStringLiteral(
        "UPDATE announcements SET attachment_path = 'velq-file://announcement/a2/aviso.pdf'"));
    const HttpReply download =
        get(QStringLiteral("/api/v1/files/download?kind=announcement&id=a2"));
    EXPECT_EQ(download.body, QByteArray("PDF"));
    EXPECT_EQ(announcementPath(QStringLiteral("a2")), copy);
}

// The master keeps an original it made itself under the name it was given,
// which need not begin with the original's asset id. A row that names it by
// its marker (a store written before merges kept the master's own path) still
// has it served, whether the marker carries that name or the name a client's
// copy has, with the asset id in front, and the row is pointed at it again.
TEST_F(SyncServerFileTest, AnOriginalMadeHereIsServedWhenItsRowNamesItByMarker)
{
    // The work order and the evidence below name u1 as their creator, so the user is seeded before
    // them.
    seedUser(QStringLiteral("u1"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("LIDER"), QStringLiteral("LEADER"));
    const QString now = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, "
                                 "title, created_at, created_by, updated_at, updated_by) VALUES "
                                 "('w1', 'b1', 'OT-1', 'MANTENIMIENTO', 'OT', ?, 'u1', ?, 'u1')"),
                  {now, now});
    const QString kind = QStringLiteral("work_order_evidence_original");
    struct Case
    {
        QString evidence;
        QString asset;
        // The id the file is stored under. It differs from the asset id, so a lookup by asset id
        // alone does not match the name on disk.
        QString madeUnder;
        QString markedName;
    };
    // In the first case the marker for asset y1 carries the real name, x1__original.jpg. In the
    // second it carries y2__x2__original.jpg, and dropping the leading y2__ leaves
    // x2__original.jpg, the name on disk. Both must lead to the file made here.
    const QList<Case> cases = {
        {QStringLiteral("e1"), QStringLiteral("y1"), QStringLiteral("x1"),
         QStringLiteral("x1__original.jpg")},
        {QStringLiteral("e2"), QStringLiteral("y2"), QStringLiteral("x2"),
         QStringLiteral("y2__x2__original.jpg")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.markedName.toStdString());
        // The evidence id is part of the content, so the two files have different hashes and
        // serving the wrong one would show.
        const QByteArray bytes = "ORIGINAL " + c.evidence.toUtf8();
        const QString made = storeSyncedFileStream(c.madeUnder, kind, 1000,
                                                   QStringLiteral("original.jpg"), bytes);
        // The evidence id doubles as the asset id of the processed photo, while c.asset goes into
        // original_asset_id. Only the original has a file here; file_path is a marker with nothing
        // behind it.
        sql().execute(
            QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, day_date, phase, "
                           "file_path, created_at, created_by, original_file_path, asset_id, "
                           "original_asset_id, updated_at) VALUES (?, 'w1', '2026-01-05', "
                           "'BEFORE', ?, ?, 'u1', ?, ?, ?, ?)"),
            {c.evidence, QStringLiteral("velq-file://work_order_evidence/a/foto.png"), now,
             formatSyncFileMarker(kind, c.asset, c.markedName), c.evidence, c.asset, now});

        // Leaves %1 open for the action, so the same string serves for status and download.
        const QString route = QStringLiteral("/api/v1/files/%1?kind=") + kind +
                              QStringLiteral("&id=") + c.asset;
        // The size and hash are filled into their own string before it is joined to the route, so
        // their %1 and %2 do not mix with the route's %1.
        const HttpReply status =
            get(route.arg(QStringLiteral("status")) + QStringLiteral("&size=%1&sha256=%2")
                                                          .arg(bytes.size())
                                                          .arg(sha256(bytes)));
        ASSERT_EQ(status.status, 200);
        EXPECT_EQ(status.json()["exists"], true);
        EXPECT_EQ(status.json()["sameHash"], true);
        const HttpReply download = get(route.arg(QStringLiteral("download")));
        ASSERT_EQ(download.status, 200);
        EXPECT_EQ(download.body, bytes);
        // The marker has been replaced by the real path, so later requests need not work out the
        // name again.
        EXPECT_EQ(sql()
                      .scalar(QStringLiteral("SELECT original_file_path FROM work_order_evidence "
                                             "WHERE id = ?"),
                              {c.evidence})
                      .toString(),
                  made);
    }
}

// A row's path is data that could name any file on the machine. Unless it lies inside the archive
// the server must act as if there were no file at all.
TEST_F(SyncServerFileTest, ARowPathOutsideTheArchiveIsNeverServed)
{
    QTemporaryFile outside;
    ASSERT_TRUE(outside.open());
    outside.write("SECRETO");
    // Closing flushes the bytes to disk. The file itself remains until the QTemporaryFile is
    // destroyed, so it exists and is readable during both requests.
    outside.close();
    seedAnnouncement(QStringLiteral("a3"), outside.fileName());
    const HttpReply download =
        get(QStringLiteral("/api/v1/files/download?kind=announcement&id=a3"));
    EXPECT_EQ(download.status, 404);
    EXPECT_FALSE(download.body.contains("SECRETO"));
    // The query gives the file's true size, the 7 bytes of SECRETO. The answer must still be that
    // nothing exists, without revealing a match or a name.
    const Json status =
        get(QStringLiteral("/api/v1/files/status?kind=announcement&id=a3&size=7")).json();
    EXPECT_EQ(status["exists"], false);
    EXPECT_EQ(status["filename"], nullptr);
}

// Files and rows travel in separate requests and can arrive in either order. Here the file comes
// first and has to wait in the archive until a merge brings the row that names it.
TEST_F(SyncServerFileTest, AnUploadAheadOfItsRowIsLinkedWhenTheRowArrives)
{
    ASSERT_EQ(
        send("POST",
             QStringLiteral("/api/v1/files/upload?kind=announcement&id=a4&filename=circular.pdf"),
             QByteArray("CIRCULAR"))
            .status,
        200);
    // The upload must not invent a row. This also makes sure that the merge below inserts one
    // instead of updating it.
    EXPECT_TRUE(
        sql().queryOne(QStringLiteral("SELECT id FROM announcements WHERE id = 'a4'")).isEmpty());

    Json row = Json::object();
    row["id"] = "a4";
    row["company_id"] = "c1";
    row["branch_id"] = "b1";
    row["title"] = "CIRCULAR";
    row["body"] = "TEXTO";
    // The client sends a marker, since a path on its own disk would mean nothing on the master.
    row["attachment_path"] = "velq-file://announcement/a4/circular.pdf";
    row["published_at"] = "2026-01-01T00:00:00.000Z";
    row["expires_at"] = "2026-12-31T00:00:00.000Z";
    row["created_by"] = "u";
    row["created_by_name"] = "U";
    Json tables = Json::object();
    tables["announcements"] = Json::array({row});
    // Linking happens within the merge request: when the reply arrives the row already points at
    // the stored file, with no further exchange.
    const HttpReply merge =
        post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(tables)}});
    ASSERT_EQ(merge.status, 200) << merge.body.constData();
    EXPECT_EQ(merge.json()["applied"], 1);
    const QString linked = announcementPath(QStringLiteral("a4"));
    EXPECT_EQ(QFileInfo(linked).fileName(), QStringLiteral("a4__circular.pdf"));
    EXPECT_TRUE(isInsideArchive(linked));
}

// Relinking reads again only the tables written since its last pass: rows
// written after the first exchange, by a merge or by the master's own store,
// are still linked at the next one.
TEST_F(SyncServerFileTest, FileReferencesWrittenAfterAnExchangeAreLinkedAtTheNext)
{
    // Stored and referenced by its real path, so the first pass finds nothing to change for a5.
    // That lets the later steps show that the row is looked at again once it is written.
    const QString present =
        storeSyncedFileStream(QStringLiteral("a5"), QStringLiteral("announcement"), 1000,
                              QStringLiteral("uno.pdf"), QByteArray("UNO"));
    seedAnnouncement(QStringLiteral("a5"), present);
    // This snapshot is the first relinking pass and sets the point from which later writes are
    // counted.
    ASSERT_EQ(get(QStringLiteral("/api/v1/snapshot")).status, 200);
    EXPECT_EQ(announcementPath(QStringLiteral("a5")), present);

    // A row arriving with a merge, its file uploaded ahead of it.
    ASSERT_EQ(send("POST",
                   QStringLiteral("/api/v1/files/upload?kind=announcement&id=a6&filename=dos.pdf"),
                   QByteArray("DOS"))
                  .status,
              200);
    Json row = Json::object();
    row["id"] = "a6";
    row["company_id"] = "c1";
    row["branch_id"] = "b1";
    row["title"] = "DOS";
    row["body"] = "TEXTO";
    row["attachment_path"] = "velq-file://announcement/a6/dos.pdf";
    row["published_at"] = "2026-01-01T00:00:00.000Z";
    row["expires_at"] = "2026-12-31T00:00:00.000Z";
    row["created_by"] = "u";
    row["created_by_name"] = "U";
    Json tables = Json::object();
    tables["announcements"] = Json::array({row});
    const HttpReply merge =
        post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(tables)}});
    ASSERT_EQ(merge.status, 200) << merge.body.constData();
    EXPECT_EQ(QFileInfo(announcementPath(QStringLiteral("a6"))).fileName(),
              QStringLiteral("a6__dos.pdf"));
    EXPECT_TRUE(isInsideArchive(announcementPath(QStringLiteral("a6"))));

    // A row already read, pointed by the master's own store at a marker whose
    // copy is in the archive: linked at the next exchange of any kind.
    const QString replaced =
        storeSyncedFileStream(QStringLiteral("a5"), QStringLiteral("announcement"), 1000,
                              QStringLiteral("vuelta.pdf"), QByteArray("VUELTA"));
    // Written directly to the database, as the master's own code would do, with no request to tell
    // the server about it. The next exchange has to notice the write.
    sql().execute(QStringLiteral("UPDATE announcements SET attachment_path = "
                                 "'velq-file://announcement/a5/vuelta.pdf' WHERE id = 'a5'"));
    ASSERT_EQ(get(QStringLiteral("/api/v1/snapshot")).status, 200);
    EXPECT_EQ(announcementPath(QStringLiteral("a5")), replaced);
    // a6 was linked during the merge and must come through this pass unchanged.
    EXPECT_EQ(announcementPath(QStringLiteral("a6")).section(QLatin1Char('/'), -1),
              QStringLiteral("a6__dos.pdf"));
}

// A folder holding many of the files to look at is read once: what relinking
// finds there is what looking at each file finds, for present files, files
// reached through a link, files gone with or without a stored copy and markers.
TEST_F(SyncServerFileTest, RelinkingAFolderOfManyFilesFindsWhatLookingAtEachFinds)
{
    QStringList present;
    // Forty rows in one folder give relinking a reason to list the folder once instead of testing
    // file by file. The special rows added below sit in the same folder, so they go through the
    // same path.
    for (int i = 0; i < 40; ++i) {
        const QString id = QStringLiteral("p%1").arg(i);
        present.append(storeSyncedFileStream(id, QStringLiteral("announcement"), 1000,
                                             QStringLiteral("aviso.pdf"), QByteArray("PDF")));
        seedAnnouncement(id, present.back());
    }
    // Taken from a stored file, so the links and the missing names are placed exactly where the
    // archive keeps announcements.
    const QString folder = QFileInfo(present.front()).absolutePath();
    // A link in the folder to one of its files, and a link to nothing.
    const QString linked = QDir(folder).filePath(QStringLiteral("enlace__aviso.pdf"));
    ASSERT_TRUE(QFile::link(present.front(), linked));
    seedAnnouncement(QStringLiteral("enlace"), linked);
    const QString broken = QDir(folder).filePath(QStringLiteral("roto__aviso.pdf"));
    // The target does not exist, so the link appears in a folder listing although opening it would
    // fail. A listing alone cannot tell it from a present file.
    ASSERT_TRUE(QFile::link(QDir(folder).filePath(QStringLiteral("nada.pdf")), broken));
    seedAnnouncement(QStringLiteral("roto"), broken);
    // Gone, but uploaded again under another name: pointed at the copy.
    const QString copy =
        storeSyncedFileStream(QStringLiteral("g1"), QStringLiteral("announcement"), 1000,
                              QStringLiteral("nuevo.pdf"), QByteArray("NUEVO"));
    seedAnnouncement(QStringLiteral("g1"), QDir(folder).filePath(QStringLiteral("g1__viejo.pdf")));
    // Gone without a copy: left as it is.
    const QString lost = QDir(folder).filePath(QStringLiteral("g2__perdido.pdf"));
    seedAnnouncement(QStringLiteral("g2"), lost);
    // A marker whose file is in the archive.
    const QString marked =
        storeSyncedFileStream(QStringLiteral("m1"), QStringLiteral("announcement"), 1000,
                              QStringLiteral("marca.pdf"), QByteArray("MARCA"));
    seedAnnouncement(QStringLiteral("m1"), QStringLiteral("velq-file://announcement/m1/marca.pdf"));

    // A single snapshot relinks all the rows above in one pass. The checks that follow only read
    // the table.
    ASSERT_EQ(get(QStringLiteral("/api/v1/snapshot")).status, 200);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(announcementPath(QStringLiteral("p%1").arg(i)), present[i]);
    // The path of the link itself is kept. Replacing it by the path of its target would be a
    // change to a row that was already usable.
    EXPECT_EQ(announcementPath(QStringLiteral("enlace")), linked);
    // The dangling link is treated like a lost file without a copy: the row keeps its path, and
    // the link is not taken for a stored copy.
    EXPECT_EQ(announcementPath(QStringLiteral("roto")), broken);
    EXPECT_EQ(announcementPath(QStringLiteral("g1")), copy);
    EXPECT_EQ(announcementPath(QStringLiteral("g2")), lost);
    EXPECT_EQ(announcementPath(QStringLiteral("m1")), marked);
}

// After a first pass, relinking reads only the rows written since: a row
// changed, one added and one written on another thread's store are linked,
// deleted rows are passed over, and the rest are not read again.
TEST_F(SyncServerFileTest, RelinkingReadsAgainOnlyTheRowsWrittenSinceItsLastPass)
{
    for (int i = 0; i < 60; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        seedAnnouncement(id, storeSyncedFileStream(id, QStringLiteral("announcement"), 1000,
                                                   QStringLiteral("aviso.pdf"), QByteArray("PDF")));
    }
    ASSERT_EQ(get(QStringLiteral("/api/v1/snapshot")).status, 200);
    // The counter is cumulative over the life of the server, so the checks below work with
    // differences and not with its absolute value.
    const quint64 afterFirst = m_server->relinkedReferenceCount();
    // At least 60, not exactly 60, because the pass may count references beyond these rows.
    EXPECT_GE(afterFirst, 60u);

    // Copies whose rows arrive, or change, later: each row points at a marker.
    const auto copyOf = [](const QString &id) {
        // Adds a second file for an id without touching its row. The row has to be written
        // separately, and that write is what should trigger the relinking.
        return storeSyncedFileStream(id, QStringLiteral("announcement"), 1000,
                                     QStringLiteral("nuevo.pdf"), QByteArray("NUEVO"));
    };
    const auto marker = [](const QString &id) {
        return QStringLiteral("velq-file://announcement/%1/nuevo.pdf").arg(id);
    };
    const QString changed = copyOf(QStringLiteral("r7"));
    sql().execute(QStringLiteral("UPDATE announcements SET attachment_path = ? WHERE id = 'r7'"),
                  {marker(QStringLiteral("r7"))});
    const QString added = copyOf(QStringLiteral("n1"));
    seedAnnouncement(QStringLiteral("n1"), marker(QStringLiteral("n1")));
    const QString elsewhere = copyOf(QStringLiteral("n2"));
    // Writes through another thread's own store, so the change does not pass through the
    // connection the test uses. Tracking writes on one connection only would miss n2.
    onOtherStoreThread(store().origin(), [&](LocalDatabase &db) {
        db.db().execute(
            QStringLiteral("INSERT INTO announcements (id, company_id, branch_id, title, body, "
                           "attachment_path, published_at, expires_at, created_by, "
                           "created_by_name) VALUES ('n2', 'c1', 'b1', 'AVISO', 'CUERPO', ?, "
                           "'2026-01-01T00:00:00.000Z', '2026-12-31T00:00:00.000Z', 'u', 'U')"),
            {marker(QStringLiteral("n2"))});
    });
    // r1 and r2 were linked in the first pass. Their deletion is also a write since then, and the
    // pass has to cope with rows that can no longer be read.
    sql().execute(QStringLiteral("DELETE FROM announcements WHERE id IN ('r1', 'r2')"));

    ASSERT_EQ(get(QStringLiteral("/api/v1/snapshot")).status, 200);
    EXPECT_EQ(announcementPath(QStringLiteral("r7")), changed);
    EXPECT_EQ(announcementPath(QStringLiteral("n1")), added);
    EXPECT_EQ(announcementPath(QStringLiteral("n2")), elsewhere);
    // The three rows written (read again after being pointed at their copies
    // at most), not the sixty.
    EXPECT_LE(m_server->relinkedReferenceCount() - afterFirst, 6u);

    // A change of schema reads every row again.
    sql().exec(QStringLiteral("ALTER TABLE announcements ADD COLUMN nota TEXT"));
    // Taken after the ALTER and before the request. Of the sixty rows two were deleted, and n1 and
    // n2 were added, so 60 - 2 + 2 = 60 remain and the difference must reach 60 again.
    const quint64 beforeSchema = m_server->relinkedReferenceCount();
    ASSERT_EQ(get(QStringLiteral("/api/v1/snapshot")).status, 200);
    EXPECT_GE(m_server->relinkedReferenceCount() - beforeSchema, 60u);
}

// The master keeps a read of a folder only while the folder is as it was:
// a copy stored after a read is found at the next request, also when the
// folder's time did not move (a change in the same tick of the file system's
// clock as the read).
TEST_F(SyncServerFileTest, AStoredCopyIsFoundAfterTheFolderWasReadWithoutIt)
{
    const QString folder = syncFolderDirectory(QStringLiteral("announcement"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Sets the folder's access and modification times to a moment in milliseconds. The whole
    // seconds go into the first field and the rest is turned into nanoseconds: 1500 ms becomes 1 s
    // and 500000000 ns. Returns false if the system call fails.
    const auto setChanged = [&folder](qint64 msecs) {
        const timespec time{time_t(msecs / 1000), long(msecs % 1000) * 1000000};
        const timespec times[2] = {time, time};
        return ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0) == 0;
    };
    struct Case
    {
        const char *name;
        qint64 changedAgoMs; // the folder's time before the first request
        bool timeStaysStill; // the copy leaves the folder's time as it was
    };
    // In the first case storing the copy moves the folder's time, so comparing times is enough to
    // notice it. In the second the time is put back afterwards, so an equal time must not be taken
    // as proof that a recent read is still valid.
    const std::vector<Case> cases = {
        {"a folder quiet for a while", 60 * 1000, false},
        {"a folder changed just before the read, in the same tick as the copy", 0, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own id, so the copy stored in the first cannot answer for the second,
        // which uses the same folder.
        const QString id = QStringLiteral("k%1").arg(++n);
        seedAnnouncement(id, QStringLiteral("velq-file://announcement/%1/aviso.pdf").arg(id));
        const qint64 changed = QDateTime::currentMSecsSinceEpoch() - c.changedAgoMs;
        ASSERT_TRUE(setChanged(changed));
        const QString status = QStringLiteral("/api/v1/files/status?kind=announcement&id=") + id;
        // This request makes the server read the folder while the copy is absent. Without it there
        // would be no earlier read that could go stale.
        EXPECT_EQ(get(status).json()["exists"], false);
        const QString copy = storeSyncedFileStream(id, QStringLiteral("announcement"), 1000,
                                                   QStringLiteral("aviso.pdf"), QByteArray("PDF"));
        // Storing the copy moved the folder's time. Restoring it imitates a write that fell in the
        // same clock tick as the read.
        if (c.timeStaysStill)
            ASSERT_TRUE(setChanged(changed));
        EXPECT_EQ(get(status).json()["exists"], true);
        EXPECT_EQ(announcementPath(id), copy);
    }
}

// --- Snapshots -------------------------------------------------------------------

TEST_F(SyncServerTest, SnapshotRouteAnswersTheWholeCopyAndWritesNoHistory)
{
    // The count is not zero even in a new store, because starting the server logs a row. The test
    // therefore compares before and after.
    const int before = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history")).toInt();
    const HttpReply reply = get(QStringLiteral("/api/v1/snapshot"));
    ASSERT_EQ(reply.status, 200);
    const Json body = reply.json();
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["snapshot"]["tables"].size(), 64u);
    EXPECT_EQ(body["snapshot"]["protocol"], "velq-lan-v1");
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history")).toInt(), before);
}

// Sends one new company and checks the three results of a merge: the reply, the row in the
// master's table and the line in the history.
TEST_F(SyncServerTest, MergeAppliesTheClientsRowsAndLogsTheExchange)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    Json company = Json::object();
    company["id"] = "c2";
    company["name"] = "NUEVA";
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    Json tables = Json::object();
    tables["companies"] = Json::array({company});
    const HttpReply reply =
        post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(tables)}});
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    const Json body = reply.json();
    QStringList keys;
    for (const auto &item : body.items())
        keys.append(QString::fromStdString(item.key()));
    EXPECT_EQ(keys, QStringList({"ok", "applied", "refused", "resetRequired", "snapshot"}));
    EXPECT_EQ(body["refused"], 0);
    EXPECT_EQ(body["applied"], 1);
    EXPECT_EQ(body["resetRequired"], false);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT name FROM companies WHERE id = 'c2'")).toString(),
              QStringLiteral("NUEVA"));
    // Taken from the reply because the number of rows in the copy depends on what the store was
    // seeded with.
    const qint64 masterCount = body["snapshot"]["recordCount"].get<qint64>();
    // The two numbers at the end are records sent and received: the master sends its whole copy
    // and receives the one company. If the copy held 5 records the line would end in |5|1. Being
    // last in the log shows that it was written for this merge.
    EXPECT_TRUE(historyMessages(sql()).endsWith(
        QStringLiteral(
            "BIDIRECTIONAL|OK|TABLET CAMPO|1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.|%1|1")
            .arg(masterCount)));
}

// A client from another data generation may hold rows that a purge removed, so nothing it sends is
// taken in. It still gets the full copy, which is what it needs to start again.
TEST_F(SyncServerTest, MergeWithAnotherDataGenerationMergesNothingButAnswersTheCopy)
{
    Json company = Json::object();
    company["id"] = "c9";
    company["name"] = "VIEJA";
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    Json tables = Json::object();
    tables["companies"] = Json::array({company});
    // The client claims generation 7 while the master is still on 1.
    Json snapshot = snapshotWith(tables, 7);
    // Without a device name the history falls back to the device id, seen below as device-client.
    snapshot.erase("sourceDeviceName");
    const HttpReply reply = post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshot}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["applied"], 0);
    EXPECT_EQ(reply.json()["resetRequired"], true);
    EXPECT_EQ(reply.json()["snapshot"]["tables"].size(), 64u);
    EXPECT_TRUE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c9'")).isEmpty());
    EXPECT_TRUE(historyMessages(sql()).contains(QStringLiteral("|device-client|0 REGISTRO(S)")));

    // Without dataGeneration the client counts as generation 1.
    snapshot.erase("dataGeneration");
    // With neither name nor id the history uses the word CLIENTE. The same company is sent again
    // and is now applied, which shows that the generation alone had held it back.
    snapshot.erase("sourceDeviceId");
    const HttpReply merged = post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshot}});
    EXPECT_EQ(merged.json()["resetRequired"], false);
    EXPECT_EQ(merged.json()["applied"], 1);
    EXPECT_TRUE(historyMessages(sql()).contains(QStringLiteral("|CLIENTE|1 REGISTRO(S)")));
}

// The version check comes before any merging or logging. A version sent as text is refused even if
// its digits would be high enough, and a missing one is not taken as current.
TEST_F(SyncServerTest, MergeOfAnOldOrUnversionedSnapshotIsRefused)
{
    for (const Json &version : {Json(18), Json(nullptr), Json("34")}) {
        Json snapshot = snapshotWith(Json::object());
        // Null stands for a snapshot without the field, so the key is removed instead of being
        // sent as null.
        if (version.is_null())
            snapshot.erase("schemaVersion");
        else
            snapshot["schemaVersion"] = version;
        const HttpReply reply = post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshot}});
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.error(),
                  syncfailure::kRulePrefix +
                      QStringLiteral("ACTUALIZA ESTE DISPOSITIVO A BUILD 33 ANTES DE SINCRONIZAR "
                                     "CUADRILLA/PERSONAL Y PROGRAMACIÓN."));
    }
    // A refused exchange leaves no BIDIRECTIONAL row, so the history does not show it as a
    // completed merge.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral(
                      "SELECT COUNT(*) FROM sync_history WHERE direction = 'BIDIRECTIONAL'"))
                  .toInt(),
              0);
}

// --- Purge -----------------------------------------------------------------------

class SyncServerPurgeTest : public SyncServerTest
{
protected:
    // The base setup runs first because it prepares the store. The purge then needs three things:
    // an administrator who may ask for it, a company to remove and an ordinary user who must be
    // refused.
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedSuperAdmin();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
        seedUser(QStringLiteral("w1"), QStringLiteral("c1"), QStringLiteral("b1"),
                 QStringLiteral("OBRERO"));
    }
    // Builds a request that would succeed on a new store, so a test changes only the part it is
    // about. The request id is always the same, which the tests of repeated requests depend on.
    // The company is added only for the COMPANY scope, because ALL must not name one.
    Json request(const QString &scope = QStringLiteral("COMPANY"))
    {
        Json body = Json::object();
        body["requestId"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
        body["userId"] = "local-super-admin";
        body["password"] = kTestSuperAdminPassword.toStdString();
        body["dataGeneration"] = 1;
        body["scope"] = scope.toStdString();
        if (scope == QLatin1String("COMPANY"))
            body["companyId"] = "c1";
        return body;
    }
};

TEST_F(SyncServerPurgeTest, InvalidRequestsAreRefusedWith400)
{
    // Copies the valid request and changes a single key, so that a refusal can only come from that
    // key. A discarded JSON value serves as the signal to remove the key, because null is itself a
    // value to be tested.
    const auto with = [this](const char *key, const Json &value) {
        Json body = request();
        if (value.is_discarded())
            body.erase(key);
        else
            body[key] = value;
        return body;
    };
    const Json removed = Json(Json::value_t::discarded);
    Json allWithCompany = request(QStringLiteral("ALL"));
    allWithCompany["companyId"] = "c1";
    Json allWithNullCompany = request(QStringLiteral("ALL"));
    allWithNullCompany["companyId"] = nullptr;
    // The id is refused at 15 and at 81 characters, with an underscore, and as a number even
    // though it has 17 digits. The generation must be an integer in JSON, so 1.0 and "1" both
    // fail. COMPANY needs a company id that is a non-empty string, while ALL with a company is
    // contradictory and refused.
    const QList<Json> invalid = {
        Json::array(),
        with("requestId", "0f8fad5b-d9cb-4"),         // 15 characters
        with("requestId", "0f8fad5b_d9cb_469f_a165"), // "_"
        with("requestId", std::string(81, 'a')),
        with("requestId", 12345678901234567),
        with("requestId", removed),
        with("userId", 7),
        with("password", nullptr),
        with("dataGeneration", 1.0),
        with("dataGeneration", "1"),
        with("scope", "TODO"),
        with("companyId", ""),
        with("companyId", removed),
        with("companyId", 3),
        allWithCompany,
    };
    // Covers the store as a whole, so a refused request that left a trace in an unexpected table
    // would also be caught.
    const QString before = storeFingerprint();
    for (const Json &body : invalid) {
        const HttpReply reply = post(QStringLiteral("/api/v1/admin/purge"), body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.error(), QStringLiteral("SOLICITUD DE LIMPIEZA INVÁLIDA."));
    }
    // One body is cut off in the middle and the other is not valid UTF-8. Both fail in parsing,
    // before there are fields to check.
    for (const QByteArray &raw : {QByteArray("{\"requestId\":"), QByteArray("\xff\xfe")}) {
        const HttpReply reply = send("POST", QStringLiteral("/api/v1/admin/purge"), raw);
        EXPECT_EQ(reply.status, 400);
    }
    EXPECT_EQ(storeFingerprint(), before);
    // ALL with a null company is valid and goes on to the password check.
    allWithNullCompany["password"] = "otra";
    // The wrong password is deliberate. A 403 shows that the body was accepted as valid, and
    // nothing is purged.
    EXPECT_EQ(post(QStringLiteral("/api/v1/admin/purge"), allWithNullCompany).status, 403);
}

// The three refusals share one text, so the reply does not say whether the password, the role or
// the user id was at fault.
TEST_F(SyncServerPurgeTest, OnlyAnActiveSuperAdminWithTheCurrentPasswordMayPurge)
{
    const QString forbidden =
        QStringLiteral("LA LIMPIEZA REQUIERE LA CONTRASEÑA VIGENTE DEL SUPER ADMINISTRADOR.");
    Json wrongPassword = request();
    wrongPassword["password"] = "Prueba#2025";
    // Keeps the administrator's password but names an ordinary user, while the unknown id belongs
    // to nobody. Knowing the password does not help under another user's name.
    Json worker = request();
    worker["userId"] = "w1";
    Json unknown = request();
    unknown["userId"] = "nadie";
    for (const Json &body : {wrongPassword, worker, unknown}) {
        const HttpReply reply = post(QStringLiteral("/api/v1/admin/purge"), body);
        EXPECT_EQ(reply.status, 403) << body.dump();
        EXPECT_EQ(reply.error(), forbidden);
    }
    // The request is unchanged and valid; only the account's active flag has been cleared.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'local-super-admin'"));
    EXPECT_EQ(post(QStringLiteral("/api/v1/admin/purge"), request()).status, 403);
}

TEST_F(SyncServerPurgeTest, ANewRequestOnAStaleGenerationIsRefusedWith409)
{
    // The master is on 3 and the request says 1. Credentials and body are valid, so what is
    // refused is a confirmation given while looking at older data.
    store().writeSetting(QStringLiteral("data_generation"), QStringLiteral("3"));
    const HttpReply reply = post(QStringLiteral("/api/v1/admin/purge"), request());
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(
        reply.error(),
        QStringLiteral(
            "LOS DATOS CAMBIARON. SINCRONIZA EL DISPOSITIVO Y CONFIRMA DE NUEVO LA LIMPIEZA."));
}

TEST_F(SyncServerPurgeTest, ARepeatedRequestIsAnsweredWithoutPurgingAgain)
{
    store().writeSetting(QStringLiteral("data_generation"), QStringLiteral("5"));
    // Records a finished purge by hand: the key carries the request id and the value its target
    // and the generation it led to. This recreates the situation after a lost reply without
    // running a purge first.
    store().writeSetting(QStringLiteral("completed_purge:0f8fad5b-d9cb-469f-a165-70867728950e"),
                         QStringLiteral("{\"companyId\":\"c1\",\"generation\":5}"));
    const HttpReply reply =
        post(QStringLiteral("/api/v1/admin/purge"), request()); // stale generation 1
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    const Json body = reply.json();
    EXPECT_EQ(body["requestId"], "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(body["alreadyApplied"], true);
    EXPECT_EQ(body["snapshot"]["dataGeneration"], 5);
    // The company is still there, although the request names it and the credentials are valid. The
    // record stopped a second deletion.
    EXPECT_FALSE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c1'")).isEmpty());

    // Same request id but scope ALL, while the record names company c1. Answering "already
    // applied" would tell the client that everything was purged, so the mismatch is an error.
    const HttpReply other =
        post(QStringLiteral("/api/v1/admin/purge"), request(QStringLiteral("ALL")));
    EXPECT_EQ(other.status, 500);
    EXPECT_EQ(other.error(),
              syncfailure::kRulePrefix +
                  QStringLiteral("LA SOLICITUD DE LIMPIEZA NO COINCIDE CON SU DESTINO."));
}

TEST_F(SyncServerPurgeTest, AnInvalidPendingCopyFailsAndRestoresTheSignedInUser)
{
    // The first copy is of generation 2 while the request says 1. The second has the right
    // generation but an old schema version, 18. Either must stop the purge before it deletes
    // anything.
    for (const Json &copy :
         {snapshotWith(Json::object(), 2), snapshotWith(Json::object(), 1, 18)}) {
        Json body = request();
        body["snapshot"] = copy;
        const HttpReply reply = post(QStringLiteral("/api/v1/admin/purge"), body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.error(), syncfailure::kFormatPrefix +
                                     QStringLiteral("COPIA PENDIENTE DE LIMPIEZA INVÁLIDA."));
        // Nobody may remain signed in on the master after a failed request, or later work there
        // would run under the administrator's name.
        EXPECT_FALSE(store().currentUser().has_value());
    }
    EXPECT_FALSE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c1'")).isEmpty());
}

// --- Decisions taken on the master -------------------------------------------------

TEST_F(SyncServerTest, CrewChangeChecksItsBodyAndTheUserBeforeDeciding)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    seedUser(QStringLiteral("jefe"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("JEFE"));
    // The last argument makes the user inactive, so the id exists but must be refused just like an
    // unknown one.
    seedUser(QStringLiteral("retirado"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("R"), QStringLiteral("WORKER"), false);
    const QString invalid =
        syncfailure::kFormatPrefix + QStringLiteral("SOLICITUD DE APROBACIÓN NO VÁLIDA.");
    struct Case
    {
        QByteArray body;
        QString error;
    };
    // The first five bodies fail on their shape: not an object, a missing user, an id that is a
    // number, a yes given as text, and a response that is not text. The last two are well formed
    // and fail on the user, which shows that the shape is checked first.
    const QList<Case> cases = {
        {"[]", invalid},
        {R"({"requestId":"r1","approve":true})", invalid},
        {R"({"userId":"jefe","requestId":5,"approve":true})", invalid},
        {R"({"userId":"jefe","requestId":"r1","approve":"true"})", invalid},
        {R"({"userId":"jefe","requestId":"r1","approve":true,"response":7})", invalid},
        {R"({"userId":"retirado","requestId":"r1","approve":true})",
         syncfailure::kRulePrefix + QStringLiteral("EL USUARIO NO ESTÁ ACTIVO.")},
        {R"({"userId":"nadie","requestId":"r1","approve":false})",
         syncfailure::kRulePrefix + QStringLiteral("EL USUARIO NO ESTÁ ACTIVO.")},
    };
    for (const Case &c : cases) {
        const HttpReply reply = send("POST", QStringLiteral("/api/v1/crew-change/respond"), c.body);
        // The status follows from the kind of error: a malformed body is 400, while a broken rule
        // is 500. The prefix of the text tells which of the two it was.
        EXPECT_EQ(reply.status, c.error.startsWith(syncfailure::kFormatPrefix) ? 400 : 500)
            << c.body.constData();
        EXPECT_EQ(reply.error(), c.error) << c.body.constData();
    }
    // A valid request reaches the decision; the signed-in user is restored.
    const HttpReply reply =
        send("POST", QStringLiteral("/api/v1/crew-change/respond"),
             R"({"userId":"jefe","requestId":"r1","approve":true,"response":null})");
    // No request r1 was seeded, so the decision itself fails with a rule error. Getting that far
    // shows that the user was accepted and that a null response is allowed.
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.error().startsWith(syncfailure::kRulePrefix));
    EXPECT_FALSE(store().currentUser().has_value());
}

TEST_F(SyncServerTest, VehiclePdfChecksItsBody)
{
    const QString invalid =
        syncfailure::kFormatPrefix + QStringLiteral("SOLICITUD DE PREOPERACIONAL INVÁLIDA.");
    // A JSON value that is not an object, a vehicle id given as a number, and a body without its
    // date. All three get the same text.
    for (const QByteArray &body :
         {QByteArray("\"x\""), QByteArray(R"({"vehicleId":1,"dayDate":"2026-03-02"})"),
          QByteArray(R"({"vehicleId":"v1"})")}) {
        const HttpReply reply =
            send("POST", QStringLiteral("/api/v1/preoperationals/vehicle/pdf"), body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.error(), invalid) << body.constData();
    }
    // This body has the right shape, but vehicle v1 was not seeded. The error is therefore a rule
    // error with 500, raised after the body check.
    const HttpReply reply = send("POST", QStringLiteral("/api/v1/preoperationals/vehicle/pdf"),
                                 R"({"vehicleId":"v1","dayDate":"2026-03-02"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.error().startsWith(syncfailure::kRulePrefix));
}

// --- Failures ----------------------------------------------------------------------

TEST_F(SyncServerTest, AFileSystemFailureIsAnswered500WithoutItsPath)
{
    // A plain file where the kind's folder should be: the archive cannot store.
    QDir().mkpath(LocalDatabase::archiveDirectory());
    // Takes the name of the folder that announcements are stored in. The parent is created first,
    // because opening a file for writing does not create folders.
    QFile blocker(LocalDatabase::archiveDirectory() + QStringLiteral("/announcements"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const HttpReply reply = send(
        "POST", QStringLiteral("/api/v1/files/upload?kind=announcement&id=a1"), QByteArray("x"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_FALSE(reply.error().isEmpty());
    // File system errors usually quote the path. The text sent to a client must keep neither the
    // data folder nor the part below it, yet must not be empty either.
    EXPECT_FALSE(reply.error().contains(dataDir())) << reply.error().toStdString();
    EXPECT_FALSE(reply.error().contains(QStringLiteral("/announcements")))
        << reply.error().toStdString();
}

TEST(SyncFailureText, EveryKindHasItsPrefixAndPathsAreHidden)
{
    EXPECT_EQ(syncfailure::textForm(RuleError(QStringLiteral("NO."))),
              QStringLiteral("Error de regla: NO."));
    EXPECT_EQ(syncfailure::textForm(FormatError(QStringLiteral("Mal."))),
              QStringLiteral("Error de formato: Mal."));
    // The SQLite code 19 is passed in but does not appear in the text; the message follows the
    // prefix unchanged.
    EXPECT_EQ(syncfailure::textForm(SqlError(
                  19, QStringLiteral("UNIQUE constraint failed: daily_program_entries.id"))),
              QStringLiteral(
                  "Error de base de datos: UNIQUE constraint failed: daily_program_entries.id"));
    // The path ends before the colon, so the reason after it survives and the message is still
    // useful.
    EXPECT_EQ(syncfailure::withoutPaths(QStringLiteral(
                  "No se pudo leer el archivo /home/ana/Vekaro/files/x.pdf: permiso")),
              QStringLiteral("No se pudo leer el archivo [ruta]: permiso"));
    EXPECT_EQ(
        syncfailure::withoutPaths(QStringLiteral("No se pudo crear C:\\Users\\ana\\Vekaro\\files")),
        QStringLiteral("No se pudo crear [ruta]"));
    // A slash between two words is not a path. This text is part of the message for outdated
    // clients, which would be garbled if each slash were taken as the start of one.
    EXPECT_EQ(
        syncfailure::withoutPaths(QStringLiteral("SINCRONIZAR CUADRILLA/PERSONAL Y PROGRAMACIÓN.")),
        QStringLiteral("SINCRONIZAR CUADRILLA/PERSONAL Y PROGRAMACIÓN."));
}

// The client sends its unsynchronised rows along with the purge. They must be merged before the
// company is removed, or work for other companies would be lost when the client replaces its data
// with the reply.
TEST_F(SyncServerPurgeTest, ACompanyPurgeMergesThePendingCopyFirstAndIsNotRepeated)
{
    // A second company already on the master, there to show that the purge is limited to its
    // target.
    seedCompany(QStringLiteral("c2"), QStringLiteral("b2"));
    Json company = Json::object();
    company["id"] = "c3";
    company["name"] = "PENDIENTE DEL CLIENTE";
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    Json body = request();
    body["snapshot"] = snapshotWith(Json{{"companies", Json::array({company})}});
    const HttpReply reply = post(QStringLiteral("/api/v1/admin/purge"), body);
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    const Json answer = reply.json();
    QStringList keys;
    for (const auto &item : answer.items())
        keys.append(QString::fromStdString(item.key()));
    EXPECT_EQ(keys, QStringList({"ok", "requestId", "alreadyApplied", "snapshot"}));
    EXPECT_EQ(answer["alreadyApplied"], false);
    // The purge moves the data generation from 1 to 2. That is how other clients learn that their
    // copies are out of date.
    EXPECT_EQ(answer["snapshot"]["dataGeneration"], 2);
    EXPECT_TRUE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c1'")).isEmpty());
    EXPECT_FALSE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c2'")).isEmpty());
    EXPECT_FALSE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c3'")).isEmpty());
    EXPECT_FALSE(store().currentUser().has_value());

    // The same request again, now on a stale generation: answered, not repeated.
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    // c1 has been created again, so a second purge would be visible. The request still says
    // generation 1 while the master is on 2, so the repeat has to be recognised before the
    // generation is compared, or the answer would be 409.
    const HttpReply again = post(QStringLiteral("/api/v1/admin/purge"), request());
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["alreadyApplied"], true);
    EXPECT_EQ(again.json()["snapshot"]["dataGeneration"], 2);
    EXPECT_FALSE(
        sql().queryOne(QStringLiteral("SELECT id FROM companies WHERE id = 'c1'")).isEmpty());
}

TEST_F(SyncServerPurgeTest, APurgeOfEverythingLeavesOnlyTheBuiltInData)
{
    const HttpReply reply =
        post(QStringLiteral("/api/v1/admin/purge"), request(QStringLiteral("ALL")));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_EQ(reply.json()["alreadyApplied"], false);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toInt(), 0);
    // The built-in administrator is excluded from the count because it must survive; otherwise
    // nobody could sign in to the emptied node.
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE id <> 'local-super-admin'"))
            .toInt(),
        0);
    EXPECT_EQ(store().nodeSettings().dataGeneration(), 2);
    EXPECT_FALSE(store().currentUser().has_value());
    // A client still on generation 1 is now told to reset.
    const HttpReply merge =
        post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(Json::object())}});
    EXPECT_EQ(merge.json()["resetRequired"], true);
}

TEST_F(SyncServerFileTest, ALargeDownloadIsStreamedWhole)
{
    // 18 × 1048576 + 7 = 18874375 bytes. The extra 7 make the last piece shorter than a round
    // block, so a stream that handles only full blocks would lose the end.
    QByteArray bytes(18 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) % 251);
    ASSERT_EQ(send("POST",
                   QStringLiteral("/api/v1/files/upload?kind=work_order&id=w1&filename=orden.pdf"),
                   bytes)
                  .status,
              200);
    const HttpReply reply = get(QStringLiteral("/api/v1/files/download?kind=work_order&id=w1"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/pdf");
    EXPECT_EQ(reply.body.size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both bodies of 18 MB.
    EXPECT_TRUE(reply.body == bytes);
    // The connection stays usable after the stream.
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200);
}

// The announced length alone is enough to refuse the request: the server must answer 413 and close
// without waiting for bytes that would not arrive. This has to hold however the head is split and
// also after other requests on the connection.
TEST_F(SyncServerTest, ABodyAnnouncedBeyondEveryLimitIsRefusedFromItsHead)
{
    // Sends the pieces one at a time and collects whatever comes back until the server closes the
    // connection or 5 seconds pass. It works on a plain socket because the pieces and their timing
    // matter here.
    const auto answerTo = [this](const QList<QByteArray> &chunks) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(socket.waitForConnected(5000));
        QByteArray answer;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        for (const QByteArray &chunk : chunks) {
            socket.write(chunk);
            socket.flush();
            QElapsedTimer wait;
            wait.start();
            // Runs the event loop for 100 ms so that this piece is sent and handled before the
            // next one follows. Writing them back to back could merge them into a single read and
            // hide the split.
            while (wait.elapsed() < 100)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QElapsedTimer wait;
        wait.start();
        while (socket.state() == QAbstractSocket::ConnectedState && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return answer;
    };
    // 5000000000 is above the 104857600 allowed for chat files and also above 4294967295, so a
    // length kept in 32 bits would wrap around to a smaller number. The link code is right, which
    // leaves the size as the reason for the refusal.
    const QByteArray huge = "POST /api/v1/files/upload?kind=chat_attachment&id=m1 HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\nx-velq-code: 246810\r\n"
                            "Content-Length: 5000000000\r\n\r\n";
    // The head alone, then split in two, then after a small request on the
    // same connection.
    const QByteArray small =
        "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n\r\n";
    // Its length of 4 matches ABCD exactly, so the next request on the same connection begins
    // right after the D.
    const QByteArray upload =
        "POST /api/v1/files/upload?kind=announcement&id=a9&filename=x.txt HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\nx-velq-code: 246810\r\nContent-Length: 4\r\n\r\nABCD";
    // The first entry sends a few body bytes along with the head. The second cuts the head after
    // 40 bytes, inside the kind value, so nothing can be judged until the rest arrives. The third
    // puts two complete requests before the oversized one.
    for (const QList<QByteArray> &chunks :
         {QList<QByteArray>{huge + "xxxx"}, QList<QByteArray>{huge.left(40), huge.mid(40)},
          QList<QByteArray>{small, upload, huge}}) {
        const QByteArray answer = answerTo(chunks);
        EXPECT_TRUE(answer.contains("HTTP/1.1 413")) << answer.left(300).constData();
        // The raw reply is UTF-8, so Í and Ó are written as their two-byte sequences.
        EXPECT_TRUE(answer.contains(
            "EL ARCHIVO SUPERA EL L\xc3\x8dMITE PERMITIDO PARA SINCRONIZACI\xc3\x93N."));
        EXPECT_TRUE(answer.contains("Access-Control-Allow-Origin: *"));
        // Only the list of three has earlier requests. Both must have been answered with 200, and
        // those replies must come before the 413.
        if (chunks.size() == 3) {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(300).constData();
            EXPECT_EQ(answer.count("HTTP/1.1 200"), 2);
        }
    }
    // The refused file left nothing behind, while the small upload sent before it on the same
    // connection was stored and is not undone by the refusal.
    EXPECT_FALSE(
        findStoredSyncFile(QStringLiteral("m1"), QStringLiteral("chat_attachment")).has_value());
    EXPECT_TRUE(
        findStoredSyncFile(QStringLiteral("a9"), QStringLiteral("announcement")).has_value());
}
