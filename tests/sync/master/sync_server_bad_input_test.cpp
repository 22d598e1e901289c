/*
 * Sends malformed, mistyped, deeply nested and path-climbing requests through the HTTP routes of
 * the sync server and checks the status, the error text and what is left in the store and on disk.
 * The tests that expect no change take one storeFingerprint() after setup and compare it again
 * after the requests, so their cases share one store and one baseline. The upload and
 * mistyped-cell tests do write, so they inspect the resulting files and rows instead.
 */
#include "sync_server_fixture.h"

#include "data/row_limits.h"
#include "sync/files/file_archive.h"
#include "sync/wire/sync_failure.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

// Bad input gets a clear answer and changes nothing: no row, setting, history
// row or archived file.
class SyncServerBadInputTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        // The base setup comes first because the seeding and the upload below already use its
        // store and server.
        SyncServerTest::SetUp();
        // Has to precede each test's baseline fingerprint, or the seeded rows would count as a
        // change. The ASSERT that follows is fatal, so if the upload fails GoogleTest skips the
        // test body.
        seedChatThread();
        // One stored file, so that a bad request could be seen touching it.
        ASSERT_EQ(
            send("POST",
                 QStringLiteral("/api/v1/files/upload?kind=announcement&id=a1&filename=x.pdf"),
                 QByteArray("PDF"))
                .status,
            200);
    }
};

// Runs one table of bodies against four routes. The rows cover three stages: text that can't be
// decoded or parsed, JSON of the wrong shape, and well-formed requests that are refused by a rule
// or answered with nothing written.
TEST_F(SyncServerBadInputTest, MalformedBodiesAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char *path;
        QByteArray body;
        // Not always the status expected on the wire: the loop turns 500 into 400 when the error
        // starts with kFormatPrefix. So "[]" on merge, listed as 500 with badPackage, must answer
        // 400, while a schemaVersion of -34, listed as 500 with a kRulePrefix error, must stay
        // 500. 200 and 422 are compared as written.
        int status;
        QString error; // exact, or a prefix when it ends with "…"
    };
    // The trailing "…" makes this a prefix match, leaving room for detail that varies with the
    // body. It also covers dataGeneration 1e400, which is valid JSON grammar but beyond the range
    // of a double.
    const QString notJson =
        syncfailure::kFormatPrefix + QStringLiteral("El cuerpo de la solicitud no es JSON válido…");
    // Kept apart from notJson: these bodies hold bytes that UTF-8 forbids, such as 0xC3 followed
    // by 0x28, which is not a continuation byte, or the overlong pair 0xC0 0xAF.
    const QString notUtf8 = syncfailure::kFormatPrefix +
                            QStringLiteral("El cuerpo de la solicitud no es texto UTF-8 válido.");
    // For bodies that parse but whose root is not an object: array, string, number or null.
    const QString badPackage =
        syncfailure::kFormatPrefix + QStringLiteral("Paquete JSON inválido.");
    const QString noSnapshot = syncfailure::kFormatPrefix + QStringLiteral("Falta snapshot.");
    // A schemaVersion that is text, negative or fractional gets the same answer as an outdated
    // one. The number 34 passes this check, which is why the cases with 34 and no usable tables
    // get the error about tables instead.
    const QString oldSchema =
        syncfailure::kRulePrefix + QStringLiteral("ACTUALIZA ESTE DISPOSITIVO A BUILD 33 ANTES DE "
                                                  "SINCRONIZAR CUADRILLA/PERSONAL Y PROGRAMACIÓN.");
    // Covers a wrong root, tables that are absent or not an object, and a userId that is absent or
    // not a string. A userId that is a string but names nobody, including the empty one, goes
    // further and gets 422.
    const QString badChat =
        syncfailure::kFormatPrefix + QStringLiteral("Paquete de chat inválido.");
    // approve has to be a real boolean: the number 1 is refused, not read as true.
    const QString badCrew =
        syncfailure::kFormatPrefix + QStringLiteral("SOLICITUD DE APROBACIÓN NO VÁLIDA.");
    const QString badPdf =
        syncfailure::kFormatPrefix + QStringLiteral("SOLICITUD DE PREOPERACIONAL INVÁLIDA.");
    const char *merge = "/api/v1/merge";
    const char *chat = "/api/v1/chat/sync";
    // Rows with a null QString() as error check only the status and the fingerprint. They are the
    // 200 answers, where unusable messages or receipts are skipped and the request as a whole
    // still succeeds.
    const QList<Case> cases = {
        // merge
        {merge, R"({"snapshot": {"schemaVersion": 34, "tables": {)", 500, notJson},
        {merge, R"({"snapshot": {"schemaVersion": 34, "tables": {}})", 500, notJson},
        {merge, "", 500, notJson},
        {merge, "{\"snapshot\": \"\xc3\x28\"}", 500, notUtf8},
        {merge, "{\"snapshot\": {\"sourceDeviceName\": \"\xc0\xaf\"}}", 500, notUtf8},
        {merge, "\xff\xfe{}", 500, notUtf8},
        {merge, "[]", 500, badPackage},
        {merge, "\"snapshot\"", 500, badPackage},
        {merge, "42", 500, badPackage},
        {merge, "null", 500, badPackage},
        {merge, "{}", 500, noSnapshot},
        {merge, R"({"snapshot": []})", 500, noSnapshot},
        {merge, R"({"snapshot": "x"})", 500, noSnapshot},
        {merge, R"({"snapshot": null})", 500, noSnapshot},
        {merge, R"({"snapshot": {"schemaVersion": "34", "tables": {}}})", 500, oldSchema},
        {merge, R"({"snapshot": {"schemaVersion": -34, "tables": {}}})", 500, oldSchema},
        {merge, R"({"snapshot": {"schemaVersion": -9223372036854775808, "tables": {}}})", 500,
         oldSchema},
        {merge, R"({"snapshot": {"schemaVersion": 18.9, "tables": {}}})", 500, oldSchema},
        {merge, R"({"snapshot": {"schemaVersion": 34, "tables": []}})", 500,
         syncfailure::kFormatPrefix +
             QStringLiteral("El paquete de sincronización no contiene tablas válidas.")},
        {merge, R"({"snapshot": {"schemaVersion": 34}})", 500,
         syncfailure::kFormatPrefix +
             QStringLiteral("El paquete de sincronización no contiene tablas válidas.")},
        // chat
        {chat, R"({"userId": "ana", "tables": )", 500, notJson},
        {chat, "{\"userId\": \"an\xe1\", \"dataGeneration\": 1, \"tables\": {}}", 500, notUtf8},
        {chat, "[]", 500, badChat},
        {chat, R"({"userId": "ana", "dataGeneration": 1})", 500, badChat},
        {chat, R"({"userId": "ana", "dataGeneration": 1, "tables": []})", 500, badChat},
        {chat, R"({"userId": "ana", "dataGeneration": 1, "tables": "x"})", 500, badChat},
        {chat, R"({"userId": 7, "dataGeneration": 1, "tables": {}})", 500, badChat},
        {chat, R"({"userId": null, "dataGeneration": 1, "tables": {}})", 500, badChat},
        {chat, R"({"dataGeneration": 1, "tables": {}})", 500, badChat},
        {chat, R"({"userId": "nadie", "dataGeneration": 1, "tables": {}})", 422,
         syncfailure::kRulePrefix + QStringLiteral("USUARIO DE CHAT NO VÁLIDO.")},
        {chat, R"({"userId": "", "dataGeneration": 1, "tables": {}})", 422,
         syncfailure::kRulePrefix + QStringLiteral("USUARIO DE CHAT NO VÁLIDO.")},
        // well formed but empty or skipped parts: answered, nothing written
        {chat,
         R"({"userId": "ana", "dataGeneration": 1, "tables": {"chat_messages": {"id": "m"}}, "receipts": "x"})",
         200, QString()},
        {chat,
         R"({"userId": "ana", "dataGeneration": 1, "tables": {"chat_messages": [1, "m", null, []]}, "receipts": [1, {"messageId": 2}]})",
         200, QString()},
        {chat,
         R"({"userId": "ana", "dataGeneration": 1, "tables": {"chat_messages": [{"id": null, "thread_id": "t1", "sender_user_id": "ana", "body": "x", "created_at": "2026-01-01T00:00:00.000Z"}]}})",
         200, QString()},
        {chat,
         R"({"userId": "ana", "dataGeneration": -1, "tables": {"chat_messages": [{"id": "m1"}]}})",
         200, QString()},
        {chat, R"({"userId": "ana", "dataGeneration": 1e400, "tables": {}})", 500, notJson},
        // crew change and vehicle PDF
        {"/api/v1/crew-change/respond", R"({"userId": "ana", "requestId": "r1", "approve": tru)",
         500, notJson},
        {"/api/v1/crew-change/respond", "{\"userId\": \"\xed\xa0\x80\"}", 500, notUtf8},
        {"/api/v1/crew-change/respond",
         R"({"userId": ["ana"], "requestId": "r1", "approve": true})", 500, badCrew},
        {"/api/v1/crew-change/respond", R"({"userId": "ana", "requestId": "r1", "approve": 1})",
         500, badCrew},
        {"/api/v1/preoperationals/vehicle/pdf", R"({"vehicleId": "v1", "dayDate": )", 500, notJson},
        {"/api/v1/preoperationals/vehicle/pdf", R"({"vehicleId": "v1", "dayDate": 20260302})", 500,
         badPdf},
        {"/api/v1/preoperationals/vehicle/pdf", "null", 500, badPdf},
    };
    // Taken once for the whole table, so a case that writes also fails the cases after it; the
    // first fingerprint failure is the one to look at.
    const QString before = storeFingerprint();
    for (const Case &c : cases) {
        const HttpReply reply = send("POST", QString::fromLatin1(c.path), c.body);
        // A body that cannot be read is malformed input: 400.
        const int status =
            c.status == 500 && c.error.startsWith(syncfailure::kFormatPrefix) ? 400 : c.status;
        EXPECT_EQ(reply.status, status) << c.path << " " << c.body.constData();
        // chopped(1) drops the "…" marker before the prefix comparison.
        if (c.error.endsWith(QStringLiteral("…")))
            EXPECT_TRUE(reply.error().startsWith(c.error.chopped(1)))
                << c.body.constData() << " -> " << reply.error().toStdString();
        else if (!c.error.isNull())
            EXPECT_EQ(reply.error(), c.error) << c.body.constData();
        // Compared after the 200 answers too, which shows that skipped parts left no row behind.
        EXPECT_EQ(storeFingerprint(), before) << c.path << " " << c.body.constData();
    }
}

// Nine targets on three routes make 27 requests, and each must get 400 with the same message,
// whether the kind or the id is at fault. Kinds match exactly: "announcement" works in SetUp, but
// its upper-case and plural forms are refused here.
TEST_F(SyncServerBadInputTest, FileRoutesRefuseUnknownKindsAndEmptyIds)
{
    const QString unsupported = QStringLiteral("Archivo o entidad no soportada.");
    const QStringList targets = {
        QStringLiteral("kind=../announcements&id=a1"),
        QStringLiteral("kind=announcement/../worker_documents&id=a1"),
        QStringLiteral("kind=announcement%2F..%2F..&id=a1"),
        QStringLiteral("kind=ANNOUNCEMENT&id=a1"),
        QStringLiteral("kind=announcements&id=a1"),
        QStringLiteral("kind=&id=a1"),
        QStringLiteral("id=a1"),
        QStringLiteral("kind=announcement&id="),
        QStringLiteral("kind=announcement"),
    };
    const QString before = storeFingerprint();
    for (const QString &target : targets) {
        for (const auto &[method, route] : QList<QPair<QByteArray, QString>>{
                 {"GET", QStringLiteral("/api/v1/files/status?")},
                 {"POST", QStringLiteral("/api/v1/files/upload?")},
                 {"GET", QStringLiteral("/api/v1/files/download?")}}) {
            const HttpReply reply =
                send(method, route + target, method == "POST" ? QByteArray("BYTES") : QByteArray());
            EXPECT_EQ(reply.status, 400) << route.toStdString() << target.toStdString();
            EXPECT_EQ(reply.error(), unsupported);
        }
    }
    // One comparison for all 27 requests: it shows that something was written, but not by which
    // one.
    EXPECT_EQ(storeFingerprint(), before);

    // Odd sizes in a status request are only "no size claimed".
    for (const QString &size : {QStringLiteral("-1"), QStringLiteral("99999999999999999999999"),
                                QStringLiteral("3.0"), QStringLiteral("")}) {
        // The stored a1 holds the 3 bytes "PDF", so "3.0" equals its size as a number and still
        // must not count as a match. The long run of nines does not fit in 64 bits.
        const HttpReply reply = get(
            QStringLiteral("/api/v1/files/status?kind=announcement&id=a1&sha256=x&size=") + size);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json()["sameSize"], false) << size.toStdString();
        // With no usable size the reply carries an empty hash, even though a1 is stored.
        EXPECT_EQ(reply.json()["sha256"], "");
    }
    // A download of a path outside the archive finds nothing.
    for (const QString &id :
         {QStringLiteral("../../vekaro.db"), QStringLiteral("..%2F..%2Fvekaro.db"),
          QStringLiteral("/etc/passwd")}) {
        // The kind is valid here, so the request passes the check that gives 400 above; the odd id
        // simply matches no file and ends in 404.
        const HttpReply reply =
            get(QStringLiteral("/api/v1/files/download?kind=announcement&id=") + id);
        EXPECT_EQ(reply.status, 404) << id.toStdString();
        EXPECT_EQ(reply.error(),
                  QStringLiteral("El archivo aún no está disponible en el servidor."));
    }
    EXPECT_EQ(storeFingerprint(), before);
}

// Unlike the routes above, these uploads succeed: the server picks a harmless file name and
// reports it, and the test follows that name to disk.
TEST_F(SyncServerBadInputTest, UploadNamesThatClimbOutStayInsideTheKindFolder)
{
    // Canonical, with links resolved, so that it can be compared as a prefix with the canonical
    // paths at the end. Qt returns an empty string for a path that does not exist, so the folder
    // must already be there.
    const QString folder =
        QFileInfo(syncFolderDirectory(QStringLiteral("worker_document"))).canonicalFilePath();
    // Lists only the top level of the data directory, before the first upload.
    const QStringList outsideBefore =
        QDir(dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    struct Case
    {
        // Both fields are already percent-encoded, since they are pasted straight into the query:
        // %2F is a slash, %5C a backslash and %3A a colon.
        QString id;
        QString fileName;
    };
    const QList<Case> cases = {
        {QStringLiteral("..%2F..%2F..%2Fescape"), QStringLiteral("..%2F..%2Fevil.sh")},
        {QStringLiteral(".."), QStringLiteral("..")},
        {QStringLiteral("a%5C..%5C..%5Cb"), QStringLiteral("C%3A%5CWindows%5Cx.dll")},
        {QStringLiteral("ok"), QStringLiteral("%2Fetc%2Fcron.d%2Fjob")},
    };
    for (const Case &c : cases) {
        // The two-argument arg() fills both markers in one pass. Chained calls would break the
        // URL: the "%2" of a "%2F" inserted with the id would be taken for the second marker.
        const HttpReply reply =
            send("POST",
                 QStringLiteral("/api/v1/files/upload?kind=worker_document&id=%1&filename=%2")
                     .arg(c.id, c.fileName),
                 QByteArray("DATA"));
        // Fatal, because the next line reads a field that only a successful reply is sure to have.
        ASSERT_EQ(reply.status, 200) << c.id.toStdString();
        const QString name = QString::fromStdString(reply.json()["filename"].get<std::string>());
        // Both separators are checked, so the name is a single path component on Windows as well.
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
            << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    }
    EXPECT_EQ(QDir(dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
    // Walks the whole archive, not just the kind's folder. The announcement stored by SetUp is in
    // there too, hence the second alternative in the check below.
    QDirIterator all(LocalDatabase::archiveDirectory(), QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString path = QFileInfo(all.next()).canonicalFilePath();
        EXPECT_TRUE(path.startsWith(folder) || path.contains(QLatin1String("/announcements/")))
            << path.toStdString();
    }
}

// Nesting far past the 256-level limit must be refused by each route with a normal answer, and the
// server must keep running afterwards.
TEST_F(SyncServerBadInputTest, DeeplyNestedBodiesAreRefusedOnEveryJsonRoute)
{
    const QString tooDeep =
        syncfailure::kFormatPrefix + QStringLiteral("El cuerpo de la solicitud no es JSON válido "
                                                    "(anidamiento de más de 256 niveles).");
    // Balanced brackets, so depth is the only reason to refuse the body.
    const QByteArray arrays = QByteArray(100000, '[') + QByteArray(100000, ']');
    QByteArray objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    // Closes the 100000 opened objects around an innermost {}, giving 100001 levels of otherwise
    // valid JSON.
    objects += "{}" + QByteArray(100000, '}');
    struct Case
    {
        const char *path;
        // The status on the wire, with no 500 to 400 conversion as in the malformed-bodies test.
        int status;
        QString error;
    };
    // The purge route answers with its own message instead of the shared one about depth.
    const QList<Case> cases = {
        {"/api/v1/merge", 400, tooDeep},
        {"/api/v1/chat/sync", 400, tooDeep},
        {"/api/v1/crew-change/respond", 400, tooDeep},
        {"/api/v1/preoperationals/vehicle/pdf", 400, tooDeep},
        {"/api/v1/admin/purge", 400, QStringLiteral("SOLICITUD DE LIMPIEZA INVÁLIDA.")},
    };
    const QString before = storeFingerprint();
    for (const Case &c : cases) {
        for (const QByteArray &body : {arrays, objects}) {
            const HttpReply reply = send("POST", QString::fromLatin1(c.path), body);
            EXPECT_EQ(reply.status, c.status) << c.path;
            EXPECT_EQ(reply.error(), c.error) << c.path;
            // Asked after each deep body, so a server brought down by one is noticed at the route
            // that did it.
            EXPECT_EQ(get(QStringLiteral("/health"), QString()).status, 200) << c.path;
        }
        // A value nested inside an otherwise valid body counts the same.
        const QByteArray inside = "{\"userId\": \"ana\", \"dataGeneration\": 1, \"tables\": {}, "
                                  "\"receipts\": " +
                                  arrays + "}";
        // Only the status is compared for this variant, not the message.
        EXPECT_EQ(send("POST", QString::fromLatin1(c.path), inside).status, c.status) << c.path;
    }
    EXPECT_EQ(storeFingerprint(), before);
}

// Six companies go in one snapshot: ok1, ok2 and ok3 must merge, while bytes, word and huge are
// dropped without failing the request.
TEST_F(SyncServerBadInputTest, MistypedOrOversizedCellsRefuseOnlyTheirRow)
{
    // Builds a row that merges as it stands; the cases below then change only the cells under
    // test.
    const auto company = clientCompanyRow;
    Json rows = Json::array();
    rows.push_back(company("ok1"));
    Json bytesAsName = company("bytes");
    bytesAsName["name"] = Json::array({69, 77, 80});
    rows.push_back(bytesAsName);
    Json textAsVersion = company("word");
    // Text that is no number refuses the row, whereas the "7" in ok2 is converted and stored as an
    // integer.
    textAsVersion["version"] = "dos";
    rows.push_back(textAsVersion);
    Json huge = company("huge");
    // 4194305 bytes, one more than 4 MiB.
    huge["name"] = std::string(4 * 1024 * 1024 + 1, 'A');
    rows.push_back(huge);
    Json numberText = company("ok2");
    numberText["version"] = "7";
    numberText["nit"] = 900123; // a number in a text column is kept as its text
    rows.push_back(numberText);
    Json limit = company("ok3");
    // The largest text a form writes merges (a larger one is refused by the
    // master's row limits, see merge_row_limits_test).
    limit["name"] = std::string(size_t(row_limits::kMaxTextBytes), 'B');
    rows.push_back(limit);

    const HttpReply reply = post(QStringLiteral("/api/v1/merge"),
                                 Json{{"snapshot", snapshotWith(Json{{"companies", rows}})}});
    ASSERT_EQ(reply.status, 200) << reply.body.left(300).constData();
    // Six rows sent less three refused.
    EXPECT_EQ(reply.json()["applied"], 3);
    // Looks up all six ids, so a refused row that was stored anyway would raise the count even if
    // applied were right.
    EXPECT_EQ(sql()
                  .query(QStringLiteral("SELECT id FROM companies WHERE id IN "
                                        "('ok1', 'bytes', 'word', 'huge', 'ok2', 'ok3')"))
                  .size(),
              3);
    // SQLite's typeof() gives the storage class of the value itself, not the declared column type,
    // so it shows whether the conversion took place before storing.
    const Row kept = sql().queryOne(
        QStringLiteral("SELECT typeof(version) AS v, typeof(nit) AS n FROM companies "
                       "WHERE id = 'ok2'"));
    EXPECT_EQ(kept.text(QStringLiteral("v")), QStringLiteral("integer"));
    EXPECT_EQ(kept.text(QStringLiteral("n")), QStringLiteral("text"));
    // Every stored name still reads as text.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM companies "
                                         "WHERE typeof(name) <> 'text'"))
                  .toLongLong(),
              0);
}
