// The work one request can make the master do is bounded: vehicle PDFs are
// converted two at a time (a few more wait, the rest are refused at once),
// an entity keeps one stored file whatever names its uploads carry, and the
// archive stays within its quota.

#include "sync_server_fixture.h"

#include "sync/files/file_archive.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {

// What rawPost read off its socket. It is a plain value, so each worker thread can fill its own
// element of a vector without using the fixture's client.
struct RawAnswer
{
    // Stays 0 when no connection was made or no status line arrived, so a failed request can never
    // pass for a 200 or a 503.
    int status = 0;
    QByteArray body;
};

// One POST on its own connection; blocks until the whole answer.
RawAnswer rawPost(quint16 port, const QByteArray &path, const QByteArray &code,
                  const QByteArray &body)
{
    RawAnswer answer;
    QTcpSocket socket;
    // The socket lives and dies on the calling thread, and the waitFor calls below block without
    // an event loop, so plain worker threads can run this function.
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return answer;
    // "Connection: close" makes the end of the connection the end of the answer: the loop below
    // doesn't look at the answer's Content-Length.
    socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-velq-code: " + code +
                 "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray bytes;
    // The 60 seconds are for each wait, not for the whole answer. They have to outlast the time a
    // request is held while the test keeps the conversions blocked.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60000))
        bytes += socket.readAll();
    // Bytes that came together with the close are still buffered when the loop's state check
    // fails, and this picks them up.
    bytes += socket.readAll();
    // In "HTTP/1.1 503 ..." the version takes bytes 0 to 7 and the space byte 8, so the code is
    // the three bytes from 9. An empty answer converts to 0.
    answer.status = bytes.mid(9, 3).toInt();
    answer.body = bytes.mid(bytes.indexOf("\r\n\r\n") + 4);
    return answer;
}

class SyncServerBoundsTest : public SyncServerTest
{
protected:
    // Stores what one vehicle PDF needs, parents first: company and branch, driver, work order,
    // vehicle, then the closed sheet that refers to them. The sheet is dated Tuesday 2026-03-03
    // and the test asks for Thursday 2026-03-05, another day of the same week.
    void seedVehicleWeek()
    {
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
        seedUser(QStringLiteral("driver"), QStringLiteral("c1"), QStringLiteral("b1"),
                 QStringLiteral("DARIO CONDUCTOR"));
        const QString now = LocalDatabase::now();
        seedWorkOrder(QStringLiteral("wo1"));
        sql().execute(QStringLiteral(
                          "INSERT INTO warehouse_catalog_items (id, branch_id, type, name, code, "
                          "quantity, unit, status, created_at, created_by, updated_at, updated_by) "
                          "VALUES ('v1', 'b1', 'VEHICLE', 'CAMIONETA', 'ABC123', 1, 'UND', "
                          "'AVAILABLE', ?, 'x', ?, 'x')"),
                      {now, now});
        // The three bound values are created_at, updated_at and closed_at. The row is written
        // straight as CLOSED, with its signature and an odometer equal to its final reading (150),
        // instead of going through the application's own steps.
        sql().execute(
            QStringLiteral(
                "INSERT INTO vehicle_preoperationals (id, work_order_id, vehicle_id, driver_id, "
                "day_date, vehicle_label, checks_json, odometer, notes, result, created_at, "
                "updated_at, template_code, odometer_initial, odometer_final, signature_json, "
                "findings_json, status, closed_at, closed_by) VALUES ('p1', 'wo1', 'v1', "
                "'driver', '2026-03-03', 'ABC123', '{\"1.1\":\"SI\"}', 150, NULL, "
                "'NO_FINDINGS', ?, ?, 'VEHICLE_WEEKLY_V1', 100, 150, "
                "'[[[0.1,0.5],[0.9,0.5]]]', '[]', 'CLOSED', ?, 'driver')"),
            {now, now, now});
    }

    // The branch is always 'b1', so seedCompany has to run first. The internal code is derived
    // from the id ("wo1" gives "OTP-wo1"), which keeps it distinct between orders, while the
    // official number is the same for all.
    void seedWorkOrder(const QString &id)
    {
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, "
                                     "official_number, type, title, status, created_at, "
                                     "created_by, updated_at, updated_by) VALUES (?, 'b1', ?, "
                                     "'4500', 'PREVENTIVE', 'T', 'IN_PROGRESS', ?, 'x', ?, 'x')"),
                      {id, QStringLiteral("OTP-") + id, now, now});
    }

    // The three values go into the query as they are, without percent-encoding, so callers must
    // pass text that is already valid in a URL. The body is the file's bytes alone, with no
    // multipart wrapping.
    HttpReply upload(const QString &kind, const QString &id, const QString &name,
                     const QByteArray &bytes)
    {
        return send("POST",
                    QStringLiteral("/api/v1/files/upload?kind=%1&id=%2&filename=%3")
                        .arg(kind, id, name),
                    bytes);
    }

    // The stored files of an entity in its kind folder.
    static QStringList storedFiles(const QString &kind, const QString &id)
    {
        // Hidden files are listed too, so a leftover whose name starts with the entity's prefix
        // shows up even if it is hidden. The names come without their folder, which lets the tests
        // compare them with plain literals.
        return QDir(syncFolderDirectory(kind))
            .entryList({entityPrefix(id) + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    }
};

// Conversions are held at a gate file while the counts are checked, then released. The order
// matters: the refusals and the two starts are observed while nothing can finish, and the log is
// replayed only after every thread has ended.
TEST_F(SyncServerBoundsTest, VehiclePdfsAreConvertedTwoAtATimeAndTheRestWaitOrAreRefused)
{
    seedVehicleWeek();
    // A stand-in for LibreOffice that logs its start and end and converts only
    // once the test lets it.
    QTemporaryDir tools;
    const QString log = tools.filePath(QStringLiteral("log"));
    const QString go = tools.filePath(QStringLiteral("go"));
    const QString program = tools.filePath(QStringLiteral("soffice"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script takes the folder from the argument after --outdir and the source from the
        // last one, and writes "<source base name>.pdf" there. printf turns "%%" into "%", so the
        // output starts with the "%PDF-" checked below. The log and gate paths are filled in by
        // arg(), which replaces both uses of %1.
        script.write(QStringLiteral(
                         "#!/bin/sh\n"
                         "out=''; prev=''; last=''\n"
                         "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; "
                         "last=\"$a\"; done\n"
                         "echo start >> '%1'\n"
                         "while [ ! -e '%2' ]; do sleep 0.02; done\n"
                         "name=$(basename \"$last\"); name=\"${name%.*}\"\n"
                         "printf '%%PDF-1.4 prueba' > \"$out/$name.pdf\"\n"
                         "echo end >> '%1'\n")
                         .arg(log, go)
                         .toUtf8());
        // Closing writes out the buffered text and has to come before the first run: Linux refuses
        // to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
    }
    m_server->setPdfConverter(program);

    // Eight is two running, four waiting and two too many, so each of the three outcomes occurs.
    constexpr int kRequests = 8;
    // Sized before any thread starts, so the elements never move and each thread writes only its
    // own without a lock.
    std::vector<RawAnswer> answers(kRequests);
    std::vector<std::unique_ptr<QThread>> threads;
    const quint16 servicePort = port();
    for (int i = 0; i < kRequests; ++i) {
        // The index and port are captured by value because the loop goes on while the threads run;
        // only the vector is shared by reference.
        threads.emplace_back(QThread::create([&answers, servicePort, i] {
            answers[size_t(i)] =
                rawPost(servicePort, "/api/v1/preoperationals/vehicle/pdf", kCode.toUtf8(),
                        R"({"vehicleId":"v1","dayDate":"2026-03-05"})");
        }));
        threads.back()->start();
    }
    // Two run and four wait: the last two are refused at once.
    const auto refused = [&] {
        // A finished thread counts as a refusal because no conversion can end before the gate file
        // exists. One that ended for another reason, such as a failed connection, is caught later
        // by its status.
        int count = 0;
        for (int i = 0; i < kRequests; ++i)
            count += threads[size_t(i)]->isFinished() ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused() == 2; }, 20000));
    // A log that doesn't exist yet reads as no lines, so polling can begin before the first script
    // has run. The empty piece after the last newline matches neither word.
    const auto lines = [&log] {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        return file.readAll().split('\n');
    };
    // The refusals can arrive before both scripts have written their line, so this waits for the
    // two starts instead of checking once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().count("start") == 2; }, 20000));
    // Meanwhile the master answers at once.
    EXPECT_EQ(get(QStringLiteral("/api/v1/ping")).status, 200);
    // Counted again after the ping: the four waiting requests have had time to start by now and
    // must not have.
    EXPECT_EQ(lines().count("start"), 2);

    // Creating the empty file is the signal, since the scripts only test that it exists. The
    // temporary QFile closes at the end of the statement.
    QFile(go).open(QIODevice::WriteOnly);
    // wait() blocks this thread without running its event loop, so the six held answers have to be
    // produced without its help.
    for (auto &thread : threads)
        thread->wait();
    int built = 0;
    for (const RawAnswer &answer : answers) {
        if (answer.status == 200) {
            EXPECT_TRUE(answer.body.startsWith("%PDF-"));
            ++built;
            continue;
        }
        EXPECT_EQ(answer.status, 503) << answer.body.constData();
        EXPECT_EQ(QString::fromStdString(Json::parse(answer.body.toStdString())["error"]),
                  QStringLiteral("EL SERVIDOR ESTÁ GENERANDO OTROS PDF. INTENTA DE NUEVO EN "
                                 "UNOS MINUTOS."));
    }
    EXPECT_EQ(built, 6);
    // Never more than two conversions at once.
    int running = 0;
    int most = 0;
    for (const QByteArray &line : lines()) {
        // Lines in the order start, start, end, start, end, end give 1, 2, 1, 2, 1, 0, a peak of
        // 2. A script logs its end before it exits, so a successor that starts after that exit is
        // never counted as overlapping it.
        running += line == "start" ? 1 : line == "end" ? -1 : 0;
        most = std::max(most, running);
    }
    // Equality also proves that two did run together; a master that converted one at a time would
    // fail here.
    EXPECT_EQ(most, 2);
    EXPECT_EQ(lines().count("end"), 6);
}

// Another order, wo2, gets its file first, so the replacements made for wo1 can be seen to touch
// only files of their own entity.
TEST_F(SyncServerBoundsTest, AnEntityKeepsOneStoredFileWhateverNamesItsUploadsCarry)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    seedWorkOrder(QStringLiteral("wo1"));
    seedWorkOrder(QStringLiteral("wo2"));
    ASSERT_EQ(upload(QStringLiteral("work_order"), QStringLiteral("wo2"), QStringLiteral("otra.pdf"),
                     "%PDF-otra")
                  .status,
              200);
    // "b.pdf" comes twice, the second time after "c.pdf" has replaced it, so going back to an
    // earlier name is covered as well as moving to a new one.
    for (const QString &name : {QStringLiteral("a.pdf"), QStringLiteral("b.pdf"),
                                QStringLiteral("c.pdf"), QStringLiteral("b.pdf")}) {
        // The content repeats the name, so the download at the end shows which upload's bytes were
        // kept and not only which name.
        const HttpReply stored = upload(QStringLiteral("work_order"), QStringLiteral("wo1"), name,
                                        "%PDF-" + name.toUtf8());
        ASSERT_EQ(stored.status, 200) << stored.body.constData();
        EXPECT_EQ(stored.json()["filename"], ("wo1__" + name).toStdString());
        EXPECT_EQ(storedFiles(QStringLiteral("work_order"), QStringLiteral("wo1")),
                  QStringList{QStringLiteral("wo1__") + name});
    }
    EXPECT_TRUE(sql().scalar(QStringLiteral("SELECT pdf_path FROM work_orders WHERE id = 'wo1'"))
                    .toString()
                    .endsWith(QStringLiteral("wo1__b.pdf")));
    // The other entity's file is left alone.
    EXPECT_EQ(storedFiles(QStringLiteral("work_order"), QStringLiteral("wo2")),
              QStringList{QStringLiteral("wo2__otra.pdf")});
    // The request gives no file name: the master has to find the file from the entity alone, and
    // must serve the last upload.
    const HttpReply download =
        get(QStringLiteral("/api/v1/files/download?kind=work_order&id=wo1"));
    EXPECT_EQ(download.body, "%PDF-b.pdf");
}

// The sums follow from a quota of 20000 bytes with 12000 already stored. Refusals are tried first,
// each compared with the same fingerprint, and only then the uploads that fit, because those
// change the store.
TEST_F(SyncServerBoundsTest, TheArchiveQuotaRefusesWhatDoesNotFitAndKeepsTheStoreAsItWas)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    seedWorkOrder(QStringLiteral("wo1"));
    store().writeSetting(QStringLiteral("archive_quota_bytes"), QStringLiteral("20000"));
    // Both limits answer 507, so only the exact text tells which of the two refused the upload.
    const QString full = QStringLiteral("EL ARCHIVO DEL SERVIDOR ALCANZÓ SU LÍMITE DE ESPACIO. "
                                        "LIBERA ESPACIO EN EL SERVIDOR O AUMENTA SU LÍMITE ANTES "
                                        "DE ENVIAR MÁS ARCHIVOS.");
    const QString awaiting = QStringLiteral("DEMASIADOS ARCHIVOS ESPERAN SU REGISTRO EN EL "
                                            "SERVIDOR. SINCRONIZA Y VUELVE A INTENTAR.");
    ASSERT_EQ(upload(QStringLiteral("work_order"), QStringLiteral("wo1"), QStringLiteral("a.pdf"),
                     QByteArray(12000, 'a'))
                  .status,
              200);
    const QString before = storeFingerprint();

    struct Case
    {
        const char *name;
        QString kind;
        QString id;
        int size;
        int status;
        QString error;
    };
    // 12000 + 9000 = 21000 passes the quota, although the new file would replace the old one: the
    // stored file still counts while its successor arrives. In the second case 12000 + 6000 =
    // 18000 fits the quota, but 6000 passes the quarter of 5000.
    const std::vector<Case> cases = {
        // Past the quota, for a held entity.
        {"a file past the quota", QStringLiteral("work_order"), QStringLiteral("wo1"), 9000, 507,
         full},
        // Files for entities not held yet: at most a quarter of the quota.
        {"a file awaiting its row past its room", QStringLiteral("chat_attachment"),
         QStringLiteral("m-nuevo"), 6000, 507, awaiting},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply refused = upload(c.kind, c.id, QStringLiteral("x.bin"), QByteArray(c.size, 'x'));
        EXPECT_EQ(refused.status, c.status);
        EXPECT_EQ(refused.error(), c.error);
        EXPECT_EQ(storeFingerprint(), before);
    }
    // A chunked body (no length announced) is counted as it is stored.
    {
        // The chunk size is hexadecimal: 2328 is 9000 bytes, the same size as the first refused
        // case, and the chunk of size 0 ends the body. With no Content-Length the master can't
        // refuse it from the headers alone.
        const QByteArray chunked =
            sendRaw("POST /api/v1/files/upload?kind=work_order&id=wo1&filename=b.pdf HTTP/1.1\r\n"
                    "Host: 127.0.0.1\r\nx-velq-code: " +
                    kCode.toUtf8() +
                    "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "2328\r\n" +
                    QByteArray(9000, 'b') + "\r\n0\r\n\r\n");
        EXPECT_TRUE(chunked.startsWith("HTTP/1.1 507")) << chunked.left(200).constData();
        EXPECT_EQ(storeFingerprint(), before);
    }
    // What fits is taken: a file awaiting its row within its room, and a
    // replacement of a held entity's file.
    EXPECT_EQ(upload(QStringLiteral("chat_attachment"), QStringLiteral("m-nuevo"),
                     QStringLiteral("foto.jpg"), QByteArray(4000, 'f'))
                  .status,
              200);
    // 4000 + 2000 = 6000 passes the 5000 bytes that files awaiting their rows share, though the
    // total of 18000 is within the quota. The room is shared by entities, not given to each.
    EXPECT_EQ(upload(QStringLiteral("chat_attachment"), QStringLiteral("m-otro"),
                     QStringLiteral("foto.jpg"), QByteArray(2000, 'f'))
                  .error(),
              awaiting);
    // 12000 + 4000 + 3000 = 19000, so the replacement fits even while the old file is still
    // counted.
    EXPECT_EQ(upload(QStringLiteral("work_order"), QStringLiteral("wo1"), QStringLiteral("b.pdf"),
                     QByteArray(3000, 'b'))
                  .status,
              200);
    EXPECT_EQ(storedFiles(QStringLiteral("work_order"), QStringLiteral("wo1")),
              QStringList{QStringLiteral("wo1__b.pdf")});
    // No temporary file is left behind.
    EXPECT_EQ(removeStaleIncomingFiles(), 0);
}

} // namespace
