/*
 * Speaks HTTP to the running service byte by byte over a TCP socket, so that a test controls what
 * is sent, when it is sent and where it stops. Requests go out through the nested connection
 * class, which gathers the received bytes in one growing buffer and counts whole replies in it.
 * Most tests take a fingerprint of the store first and compare it at the end, so a refusal that
 * still changed data fails. After the abuse they open a new connection to check that the service
 * still answers. Two tests also restart the service or write to the store behind its back, to see
 * leftovers removed and answers kept current.
 */
#include "sync_server_fixture.h"

#include "sync/files/file_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

// The service's HTTP layer under requests no client of this system sends: heads
// and bodies beyond their limits, bodies without a link code, conflicting
// lengths, upgrade requests, "Expect: 100-continue". The service runs on its
// own threads, so the test talks to it over a blocking socket.
class SyncServerHttpTest : public SyncServerTest
{
protected:
    // A raw connection to the service.
    class Connection
    {
    public:
        // Blocks for up to ten seconds. A failed connect is only recorded, since gtest's fatal
        // assertions cannot be used in a constructor; the test then goes on with an unconnected
        // socket and its later checks fail as well.
        explicit Connection(quint16 port)
        {
            m_socket.connectToHost(QHostAddress::LocalHost, port);
            EXPECT_TRUE(m_socket.waitForConnected(10000));
        }
        // Blocks until the socket's buffer is empty or a wait fails, and does not tell the caller
        // which. Where the service may close in the middle of the bytes, tryWrite reports it.
        void write(const QByteArray &bytes)
        {
            m_socket.write(bytes);
            while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(10000)) {
            }
        }
        // Writes as much as the service takes; false once it has closed.
        bool tryWrite(const QByteArray &bytes)
        {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return false;
            m_socket.write(bytes);
            while (m_socket.bytesToWrite() > 0) {
                if (!m_socket.waitForBytesWritten(10000))
                    return false;
            }
            // The state is looked at again because the service can close while the last bytes
            // drain: an empty buffer alone does not show that the connection is still open.
            return m_socket.state() == QAbstractSocket::ConnectedState;
        }
        // Reads until the answer holds `count` whole replies (heads with a
        // content length and their bodies), or the service closes.
        QByteArray readReplies(int count)
        {
            // Each turn takes in what has arrived and recounts the replies. Twenty seconds of
            // silence also end the wait, so a caller may get fewer replies than it asked for and
            // must check the content.
            while (completeReplies() < count && m_socket.state() == QAbstractSocket::ConnectedState)
                if (!m_socket.waitForReadyRead(20000))
                    break;
            // Picks up bytes that arrived between the last count and the close. The buffer is
            // returned whole, so a second call on the same connection also returns the earlier
            // replies, and its `count` must include them.
            m_answer += m_socket.readAll();
            return m_answer;
        }
        // Reads until the service closes the connection.
        QByteArray readToClose()
        {
            // The wait fails when the service closes, but also after twenty seconds of silence, so
            // returning from here does not by itself prove a close. The data stays in the socket's
            // own buffer until the single read below.
            while (m_socket.state() == QAbstractSocket::ConnectedState &&
                   m_socket.waitForReadyRead(20000)) {
            }
            m_answer += m_socket.readAll();
            return m_answer;
        }
        bool closed()
        {
            if (m_socket.state() == QAbstractSocket::ConnectedState)
                m_socket.waitForReadyRead(20000);
            m_answer += m_socket.readAll();
            return m_socket.state() != QAbstractSocket::ConnectedState;
        }
        // Drops the connection at once without flushing what is still unwritten, which is how a
        // test plays a client that vanishes in mid-upload.
        void abort() { m_socket.abort(); }

    private:
        // Walks the buffer from its start on every call: finds the blank line that ends a head,
        // reads the body length from that head, and jumps over the body to the next one.
        int completeReplies()
        {
            m_answer += m_socket.readAll();
            int complete = 0;
            qsizetype at = 0;
            while (true) {
                const qsizetype end = m_answer.indexOf("\r\n\r\n", at);
                if (end < 0)
                    return complete;
                // Header names may come in any case, so the head is lowered before the search.
                // This is a copy; the buffer the tests compare keeps its case.
                const QByteArray head = m_answer.mid(at, end - at).toLower();
                qint64 length = 0;
                const qsizetype field = head.indexOf("content-length:");
                if (field >= 0) {
                    const qsizetype lineEnd = head.indexOf("\r\n", field);
                    // 15 is the length of "content-length:". The head was cut before its last line
                    // break, so when this field comes last there is no line end and -1 takes the
                    // rest: "content-length: 42" leaves " 42", trimmed to 42. Without the field
                    // the length stays 0 and the reply ends with its head.
                    length = head.mid(field + 15, lineEnd < 0 ? -1 : lineEnd - field - 15)
                                 .trimmed()
                                 .toLongLong();
                }
                // An interim reply has no body but still counts as one reply, so after "Expect:
                // 100-continue" the final answer is the second.
                if (head.startsWith("http/1.1 100"))
                    length = 0;
                // A body still on its way is not counted. With the head ending at 100 and a length
                // of 50, the reply is whole from 154 bytes on.
                if (m_answer.size() < end + 4 + length)
                    return complete;
                // Searching on from past the body keeps a blank line inside a body from being
                // taken for the end of a head.
                at = end + 4 + length;
                ++complete;
            }
        }

        QTcpSocket m_socket;
        // Everything received on this connection, never cleared. Both the reply count and the
        // status line count depend on that.
        QByteArray m_answer;
    };

    // Counts the text anywhere in the answer, interim replies included, so it holds only while no
    // body quotes a status line.
    static int statusLines(const QByteArray &answer)
    {
        return int(answer.count("HTTP/1.1 "));
    }

    // Uses a new connection, so the result does not depend on one that was just refused. It sends
    // no link code: /health has to answer without it.
    bool healthy()
    {
        Connection connection(port());
        connection.write("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return connection.readReplies(1).startsWith("HTTP/1.1 200");
    }

    // Looks through the whole archive tree, hidden files too, for the mark an unfinished upload
    // has in its name. The paths are returned rather than a count so that a failure can print
    // them.
    QStringList temporaryFiles()
    {
        QStringList found;
        QDirIterator files(LocalDatabase::archiveDirectory(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QLatin1String(".incoming_")))
                found.append(path);
        }
        return found;
    }
};

// Only the head is sent before the answer is read, so a service that waited for the body would
// leave the read to time out.
TEST_F(SyncServerHttpTest, RequestsWithoutTheCodeAreRefusedFromTheHeadBeforeAnyBodyByte)
{
    const QString before = storeFingerprint();
    struct Case
    {
        const char *name;
        QByteArray head;
    };
    const QList<Case> cases = {
        {"announced 256 MiB merge",
         "POST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 268435456\r\n\r\n"},
        {"chunked upload",
         "POST /api/v1/files/upload?kind=chat_attachment&id=m1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Transfer-Encoding: chunked\r\n\r\n"},
        {"wrong code, 100-continue",
         "POST /api/v1/chat/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 1\r\n"
         "Expect: 100-continue\r\nContent-Length: 1000000\r\n\r\n"},
    };
    for (const Case &c : cases) {
        Connection connection(port());
        connection.write(c.head);
        // An interim reply would count as the first one here, so a "100 Continue" sent before the
        // refusal fails the status check too.
        const QByteArray answer = connection.readReplies(1);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 401")) << c.name << answer.left(200).constData();
        EXPECT_FALSE(answer.contains("100 Continue")) << c.name;
        // The literal is split because a hex escape takes every hex digit that follows: unsplit,
        // the "d" of "digo" would become part of \xb3.
        EXPECT_TRUE(answer.contains("C\xc3\xb3" "digo de enlace incorrecto.")) << c.name;
        // The body is never read: the service ends the connection rather than
        // take the megabytes that would follow.
        const QByteArray chunk(1024 * 1024, 'x');
        bool open = true;
        // Up to 300 MiB, more than the 256 MiB announced. The first writes may succeed, since
        // system buffers take them before the close is noticed; what counts is that one fails
        // before the end.
        for (int i = 0; i < 300 && open; ++i)
            open = connection.tryWrite(chunk);
        EXPECT_FALSE(open) << c.name;
    }
    EXPECT_TRUE(healthy());
    EXPECT_EQ(storeFingerprint(), before);
}

TEST_F(SyncServerHttpTest, BodiesPastTheirRouteLimitAreRefusedWhileReadAndTheConnectionClosed)
{
    const QString before = storeFingerprint();
    struct Case
    {
        const char *name;
        QByteArray head;
        QByteArray error;
    };
    const QByteArray fileTooLarge = "EL ARCHIVO SUPERA EL L\xc3\x8dMITE PERMITIDO";
    const QByteArray bodyTooLarge = "LA SOLICITUD SUPERA EL L\xc3\x8dMITE PERMITIDO";
    // The first two bodies give no length, so their limit can only be noticed while reading. The
    // third announces nine thousand million bytes, more than 32 bits hold, and is refused on that
    // number without a body byte being sent.
    const QList<Case> cases = {
        {"chunked upload",
         "POST /api/v1/files/upload?kind=announcement&id=a1&filename=x.pdf HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\nx-velq-code: 246810\r\nTransfer-Encoding: chunked\r\n\r\n",
         fileTooLarge},
        {"chunked crew change",
         "POST /api/v1/crew-change/respond HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "x-velq-code: 246810\r\nTransfer-Encoding: chunked\r\n\r\n",
         bodyTooLarge},
        {"announced merge",
         "POST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n"
         "Content-Length: 9000000000\r\n\r\n",
         bodyTooLarge},
    };
    for (const Case &c : cases) {
        Connection connection(port());
        connection.write(c.head);
        const bool chunked = c.head.contains("chunked");
        // Chunk sizes are in hexadecimal: 100000 is 1048576, the same 0x100000 bytes that follow.
        // The opening chunk is 7 bytes long and leaves a JSON string open, so each "z" after it
        // still reads as valid text.
        const QByteArray chunk = chunked ? QByteArray("100000\r\n") +
                                               QByteArray(0x100000, 'z') + "\r\n"
                                         : QByteArray();
        // The body opens as JSON text, so that it is read up to its limit.
        bool open = !chunked || connection.tryWrite("7\r\n{\"a\": \"\r\n");
        // Stops at the first failed write, which is expected as soon as the limit is passed; 64
        // MiB is the most it sends.
        for (int i = 0; chunked && i < 64 && open; ++i)
            open = connection.tryWrite(chunk);
        const QByteArray answer = connection.readToClose();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << c.name << answer.left(200).constData();
        EXPECT_TRUE(answer.contains(c.error)) << c.name;
        // Exactly one reply: body bytes left on the connection must not be read as another request
        // and answered.
        EXPECT_EQ(statusLines(answer), 1) << c.name;
    }
    EXPECT_TRUE(healthy());
    // A refused upload leaves no temporary file behind.
    EXPECT_TRUE(QTest::qWaitFor([this] { return temporaryFiles().isEmpty(); }, 10000))
        << temporaryFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(storeFingerprint(), before);
}

TEST_F(SyncServerHttpTest, HeadsAreBoundedAndConflictingLengthsRefused)
{
    const QByteArray mediumLine = "X-Relleno: " + QByteArray(20 * 1024, 'a') + "\r\n";
    const QByteArray longLine = "X-Relleno: " + QByteArray(70 * 1024, 'a') + "\r\n";
    const QByteArray hugeLine = "X-Relleno: " + QByteArray(4 * 1024 * 1024, 'a') + "\r\n";
    struct Case
    {
        const char *name;
        QByteArray request;
        QByteArray status;
        // The HTTP library itself refuses a head larger than a connection's
        // memory and closes at once: the client, still writing, may lose the
        // reply to the reset. The connection ends all the same.
        bool mayBeCut = false;
        QByteArray says; // what the answer's body says, when given
    };
    const QList<Case> cases = {
        // Past the service's bound, within the connection's memory: its own
        // refusal, in Spanish.
        {"20 KiB header", "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + mediumLine + "\r\n",
         "HTTP/1.1 431", false, "LOS ENCABEZADOS DE LA SOLICITUD SUPERAN EL LÍMITE PERMITIDO."},
        {"70 KiB header", "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + longLine + "\r\n",
         "HTTP/1.1 431"},
        {"4 MiB header without code",
         "POST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\n" + hugeLine + "\r\n",
         "HTTP/1.1 431", true},
        {"two lengths",
         "POST /api/v1/files/upload?kind=announcement&id=a1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "x-velq-code: 246810\r\nContent-Length: 3\r\nContent-Length: 40\r\n\r\nabc",
         "HTTP/1.1 400"},
    };
    const QString before = storeFingerprint();
    for (const Case &c : cases) {
        Connection connection(port());
        // The result is ignored on purpose: the service may refuse and close while the long head
        // is still being written.
        connection.tryWrite(c.request);
        const QByteArray answer = connection.readToClose();
        if (c.mayBeCut && answer.isEmpty())
            continue;
        EXPECT_TRUE(answer.startsWith(c.status)) << c.name << answer.left(200).constData();
        EXPECT_EQ(statusLines(answer), 1) << c.name;
        if (!c.says.isEmpty())
            EXPECT_TRUE(answer.contains(c.says)) << c.name << answer.left(400).constData();
    }
    // A long head on a kept-alive connection after a good request is refused the
    // same way, and no later body on that connection escapes its checks.
    {
        Connection connection(port());
        connection.write("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n\r\n");
        EXPECT_TRUE(connection.readReplies(1).startsWith("HTTP/1.1 200"));
        connection.tryWrite("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + longLine +
                            "\r\nPOST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Length: 268435456\r\n\r\n");
        const QByteArray answer = connection.readToClose();
        // The buffer still holds the first reply, so two status lines are the 200 and the 431. A
        // third would mean that the merge sent behind the long head was answered.
        EXPECT_EQ(statusLines(answer), 2) << answer.left(400).constData();
        EXPECT_TRUE(answer.contains("HTTP/1.1 431"));
    }
    // Equal repeated lengths are one length.
    {
        Connection connection(port());
        connection.write("POST /api/v1/files/upload?kind=announcement&id=a2&filename=y.pdf "
                         "HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n"
                         "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
        EXPECT_TRUE(connection.readReplies(1).startsWith("HTTP/1.1 200"));
    }
    EXPECT_TRUE(healthy());
    const QString after = storeFingerprint();
    EXPECT_EQ(after.count(QStringLiteral("a2__y.pdf")), 1);
    // Removes the whole lines that name the uploaded file from both fingerprints; the last line
    // may lack its line break, hence the optional one. What remains must be equal, which shows
    // that none of the refused requests stored anything.
    EXPECT_EQ(QString(after).remove(QRegularExpression(QStringLiteral("[^\n]*a2__y\\.pdf[^\n]*\n?"))),
              QString(before).remove(QRegularExpression(QStringLiteral("[^\n]*a2__y\\.pdf[^\n]*\n?"))))
        << "only the upload of a2 changed the store";
}

TEST_F(SyncServerHttpTest, ExpectContinueIsAnsweredAndAnUpgradeGetsOneReply)
{
    {
        Connection connection(port());
        connection.write("POST /api/v1/files/upload?kind=announcement&id=a3&filename=z.pdf "
                         "HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n"
                         "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        EXPECT_TRUE(connection.readReplies(1).startsWith("HTTP/1.1 100"));
        connection.write("HOLA!");
        // Asks for two because the interim reply is already in the buffer as the first; asking for
        // one would return at once, without the final answer.
        const QByteArray answer = connection.readReplies(2);
        EXPECT_TRUE(answer.contains("HTTP/1.1 200")) << answer.constData();
    }
    EXPECT_TRUE(findStoredSyncFile(QStringLiteral("a3"), QStringLiteral("announcement")));

    // An upgrade request, then an ordinary one that closes: exactly two replies.
    for (const QByteArray &path : {QByteArray("/api/v1/ping"), QByteArray("/nada")}) {
        Connection connection(port());
        connection.write("GET " + path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n"
                         "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n"
                         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray answer = connection.readToClose();
        // One reply to the upgrade request and at most one to the /health request sent right
        // behind it. More would mean that some bytes were answered twice.
        EXPECT_LE(statusLines(answer), 2) << answer.constData();
        EXPECT_FALSE(answer.contains("HTTP/1.1 101")) << answer.constData();
        // The upgrade headers change nothing in the routing: a known path gives its usual 200 and
        // an unknown one its 404.
        EXPECT_TRUE(answer.startsWith(path == "/nada" ? "HTTP/1.1 404" : "HTTP/1.1 200"))
            << answer.constData();
    }
    EXPECT_TRUE(healthy());
}

TEST_F(SyncServerHttpTest, CutUploadsLeaveNoTemporaryFileAndStaleOnesGoAtStart)
{
    {
        Connection connection(port());
        // Announces 10000000 bytes but sends 3145728, so the upload stays open, waiting for the
        // rest, until the abort.
        connection.write("POST /api/v1/files/upload?kind=chat_attachment&id=m7&filename=v.mp4 "
                         "HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: 246810\r\n"
                         "Content-Length: 10000000\r\n\r\n" +
                         QByteArray(3 * 1024 * 1024, 'v'));
        // The bytes reach the temporary file while the upload is open.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !temporaryFiles().isEmpty(); }, 10000));
        connection.abort();
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return temporaryFiles().isEmpty(); }, 10000))
        << temporaryFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(findStoredSyncFile(QStringLiteral("m7"), QStringLiteral("chat_attachment")));

    // What an earlier process left behind is removed when the service starts.
    m_server->stop();
    const QString folder = syncFolderDirectory(QStringLiteral("chat_attachment"));
    // The two names differ only in the ending, so a cleanup that matched the id or the folder
    // would also take the finished file, which has to survive.
    const QString stale = folder + QStringLiteral("/m8__v.mp4.incoming_1765700000000000");
    const QString kept = folder + QStringLiteral("/m8__v.mp4");
    for (const QString &path : {stale, kept}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("datos");
    }
    m_server->start(QHostAddress::LocalHost, quint16(0));
    // Port 0 lets the system choose a free port, so it has to be read again after the restart;
    // otherwise the health check would connect to the old one.
    m_port = quint16(m_server->port());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(healthy());
}

TEST_F(SyncServerHttpTest, CachedAnswersFollowEveryWrite)
{
    seedChatThread();
    const auto companies = [this] {
        const HttpReply reply = get(QStringLiteral("/api/v1/snapshot"));
        EXPECT_EQ(reply.status, 200);
        return reply.json()["snapshot"]["tables"]["companies"].size();
    };
    // The same body is sent every time and carries no rows or receipts, so a different count of
    // messages can only come from the store.
    const Json chatBody = {{"userId", "ana"},
                           {"dataGeneration", 1},
                           {"tables", Json::object()},
                           {"receipts", Json::array()}};
    const auto messages = [&] {
        const HttpReply reply = post(QStringLiteral("/api/v1/chat/sync"), chatBody);
        EXPECT_EQ(reply.status, 200);
        return reply.json()["tables"]["chat_messages"].size();
    };
    // Each count is asked twice before anything is written, so a kept answer has had its chance to
    // be reused by the time the store changes.
    EXPECT_EQ(companies(), 1u);
    EXPECT_EQ(companies(), 1u);
    EXPECT_EQ(messages(), 0u);
    EXPECT_EQ(messages(), 0u);

    // Writes made on this thread's own store, outside the service.
    seedCompany(QStringLiteral("c2"), QStringLiteral("b2"));
    // Goes straight into the store without any request, so the service can learn of the new row
    // only from the store itself.
    sql().execute(QStringLiteral(
        "INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, body, "
        "created_at, updated_at) VALUES ('m1', 't1', 'ana', 'ANA', 'hola', "
        "'2026-01-01T00:00:01.000Z', '2026-01-01T00:00:01.000Z')"));
    EXPECT_EQ(companies(), 2u);
    EXPECT_EQ(messages(), 1u);

    // And through the service itself.
    Json company = Json::object();
    company["id"] = "c3";
    company["name"] = "TERCERA";
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    // The inner braces around the company make an array of one row. The merge's own answer must
    // already count it: two companies before, three now.
    const HttpReply merged = post(QStringLiteral("/api/v1/merge"),
                                  Json{{"snapshot", snapshotWith(Json{{"companies", {company}}})}});
    ASSERT_EQ(merged.status, 200);
    EXPECT_EQ(merged.json()["snapshot"]["tables"]["companies"].size(), 3u);
    EXPECT_EQ(companies(), 3u);
    // The answer keeps the snapshot's members in their order, with a fresh time.
    const Json snapshot = get(QStringLiteral("/api/v1/snapshot")).json()["snapshot"];
    QStringList keys;
    for (const auto &item : snapshot.items())
        keys.append(QString::fromStdString(item.key()));
    // The order is compared as well as the names, which works because the parsed object keeps its
    // members in the order received.
    EXPECT_EQ(keys, QStringList({"protocol", "schemaVersion", "dataGeneration", "generatedAt",
                                 "sourceDeviceId", "sourceDeviceName", "recordCount", "tables"}));
    // Nothing was written between the two answers, yet the later one must carry a later time, so a
    // reused snapshot cannot bring its old stamp along. The stamps are compared as text, which
    // needs a format whose text order is its time order.
    EXPECT_GT(snapshot["generatedAt"].get<std::string>(),
              merged.json()["snapshot"]["generatedAt"].get<std::string>());
}
