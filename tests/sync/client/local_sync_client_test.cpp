// The sync client's own behaviour: addresses, user messages, guards, and its
// answers to replies a real master never gives, against a scripted HTTPS
// server on 127.0.0.1.

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "support/run_task.h"
#include "support/scripted_https_server.h"
#include "support/test_store.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_client_failure.h"
#include "sync/files/file_archive.h"
#include "sync/master/sync_server_fixture.h"
#include "sync/merge/change_log.h"
#include "sync/sync_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <zlib.h>

#include <functional>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// The hyphen is U+2011, the non-breaking one. The expected messages are compared character for
// character, so an ordinary hyphen would fail them; the escape keeps the difference visible in the
// source.
const QString kWifi = QStringLiteral("Wi\u2011Fi");
// Expected for a 401 that says "Código de enlace incorrecto.", both when the failure is translated
// on its own and when it comes back through a connection test.
const QString kCodeMismatch =
    QStringLiteral("El código de enlace no coincide con el mostrado en la tablet servidor.");
// Shared by the translated time-out failures and by the exchanges with a server that stays silent.
// It is built from kWifi at start-up, so kWifi has to stay defined above it: objects of one source
// file are initialised in the order they are written.
const QString kTimeoutMessage =
    QStringLiteral(
        "No se pudo contactar la tablet servidor a tiempo. Revisa la IP, %1 y el puerto.")
        .arg(kWifi);
// One text answers for every missing capability: the tests leave out helmetIconProtocol,
// build77Protocol or build74Protocol in turn and expect these same words. Several tests also use
// it as a sign that an exchange got as far as the ping and stopped there.
const QString kBuild77 = QStringLiteral("Error de regla: ACTUALIZA PRIMERO EL SERVIDOR A BUILD 77 "
                                        "PARA SINCRONIZAR PREOPERACIONALES ABIERTOS, CIERRES Y "
                                        "EDICIONES.");

// Builds the ping answer of a master the client accepts. A name in `without` is left out
// altogether rather than set to 0, and flagsAsTrue writes each flag as JSON true instead of the
// number 1, a form the client refuses. The sequence announcements changeSequenceProtocol and
// chatChangesProtocol are not part of it; the tests that need them add them to the parsed result.
QByteArray pingBody(const QStringList &without = {}, bool flagsAsTrue = false)
{
    Json ping{
        {"ok", true}, {"deviceName", "MAESTRO"}, {"deviceId", "D1"}, {"protocol", "velq-lan-v1"}};
    // Tests that must get past the ping depend on this list being complete. When the client comes
    // to require another capability, its name has to be added here, or those tests will end with
    // kBuild77 instead of reaching what they check.
    for (const char *flag :
         {"purgeProtocol", "evidenceAssetProtocol", "workOrderOperationsProtocol",
          "build29Protocol", "build31Protocol", "build32Protocol", "build33Protocol",
          "build74Protocol", "build77Protocol", "build83Protocol",
          "vehiclePreoperationalExcelPdfProtocol", "helmetIconProtocol"}) {
        if (!without.contains(QString::fromLatin1(flag)))
            ping[flag] = flagsAsTrue ? Json(true) : Json(1);
    }
    return QByteArray::fromStdString(ping.dump());
}

// Runs a client operation to its end on a nested event loop, passing its
// failure on to the test.
template <typename T> T run(QCoro::Task<T> task)
{
    // A QCoro task can be moved but not copied, so it is handed over and the caller's object is
    // spent afterwards.
    return testSupport::runTask(std::move(task));
}

// Overload for tasks without a result. Being no template, it is preferred over the one above when
// a Task<void> is passed, and callers write run() in both cases.
void run(QCoro::Task<void> task)
{
    // Lives outside the coroutine, so the failure is still there once the coroutine has ended.
    std::exception_ptr failure;
    // The coroutine reaches `task` and `failure` through this closure, not through copies of its
    // own. The closure must therefore outlive the coroutine, which is why it is a named local and
    // not a temporary called on the spot.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (...) {
            // Caught inside the coroutine so that waitFor sees an ordinary end. The exception is
            // thrown again on the caller's stack below, where the tests' try blocks and
            // EXPECT_THROW can see it with its own type.
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(body());
    if (failure)
        std::rethrow_exception(failure);
}

// Joins a fresh store, a scripted HTTPS server and a client that trusts that server's certificate.
// The certificates are made once per suite and shared through static pointers; server and client
// are new for each test. A test usually calls link(), sets m_server.handler, runs a client
// operation and then reads m_server.requests and the store.
class SyncClientTest : public StoreTest
{
protected:
    // Both certificates are needed, so if either cannot be made neither is kept and the error text
    // is stored instead. SetUp takes a null s_certificate as the sign to skip. SyncClientFilesTest
    // inherits this function, so it runs again for that suite.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        QString error;
        auto made = makeTestCertificate(s_folder->path(), QStringLiteral("server"), false, &error);
        auto other = makeTestCertificate(s_folder->path(), QStringLiteral("other"), false, &error);
        if (made && other) {
            s_certificate = new TestCertificate(*made);
            s_other = new TestCertificate(*other);
        } else {
            s_error = new QString(error);
        }
    }
    // The pointers are set back to null because the derived files suite uses the same statics. A
    // pointer left to a deleted certificate would pass SetUp's check if that suite then failed to
    // make its own. Deleting the ones that were not set does nothing.
    static void TearDownTestSuite()
    {
        delete s_certificate;
        delete s_other;
        delete s_folder;
        delete s_error;
        s_certificate = s_other = nullptr;
        s_folder = nullptr;
        s_error = nullptr;
    }

    // The order matters: the store first, then the skip check, since starting the server
    // dereferences the certificate, and the client's trust last.
    void SetUp() override
    {
        StoreTest::SetUp();
        // Leaves SetUp at once, and GoogleTest then does not run the test body, so no test meets a
        // server that was not started.
        if (!s_certificate)
            GTEST_SKIP() << "Sin certificado de prueba: " << s_error->toStdString();
        ASSERT_TRUE(m_server.start(*s_certificate));
        // The client trusts this one certificate. A test that needs a refused one replaces the
        // list with s_other while the server goes on presenting this one.
        m_client.setTrustedCertificates({s_certificate->certificate});
    }

    // Links this node to the scripted server.
    void link(const QString &code = QStringLiteral("123456"))
    {
        // The server's default address already ends in /pilot-sync, as the request paths checked
        // below show. Linking signs nobody in; the chat, purge and crew tests do that themselves.
        store().nodeSettings().configureClientServer(m_server.address(), code);
    }

    // Reads the exchanges recorded on the client's side, oldest first. An empty list is how tests
    // show that an outcome left no trace, so rows with the direction SERVER are kept out of it.
    QList<Row> history()
    {
        return sql().query(QStringLiteral("SELECT direction, status, message FROM sync_history "
                                          "WHERE direction <> 'SERVER' ORDER BY created_at"));
    }

    // Pointers rather than objects, so that nothing is created before SetUpTestSuite runs.
    // `inline` lets them be defined here, without a second definition outside the class.
    static inline QTemporaryDir *s_folder = nullptr;
    static inline TestCertificate *s_certificate = nullptr;
    static inline TestCertificate *s_other = nullptr;
    static inline QString *s_error = nullptr;

    // Declared before the client and therefore destroyed after it: the client goes away while the
    // server it talks to still exists.
    ScriptedHttpsServer m_server;
    LocalSyncClient m_client;
};

// --- Addresses ---

struct UriCase
{
    // The address as a person may have typed it, with its spaces, trailing slash or missing
    // scheme.
    const char *host;
    const char *expected; // address, or the failure text
    // Decides how `expected` is read: false compares it with the built address, true with the text
    // of the failure that must be thrown.
    bool fails;
};

// Stands on StoreTest directly, without server or certificates, so the address rules are still
// checked where no test certificate can be made and the SyncClientTest cases are skipped.
class UriTest : public StoreTest, public ::testing::WithParamInterface<UriCase>
{
};

// An accepted host must give the whole expected address. A refused one must throw, and its text is
// compared as failureText gives it, with the "Error de formato" or "Error de regla" prefix of its
// kind.
TEST_P(UriTest, BuildsHttpsAddressesAndRefusesOthers)
{
    LocalSyncClient client;
    const UriCase c = GetParam();
    if (!c.fails) {
        EXPECT_EQ(client.uri(QStringLiteral("/api/v1/ping"), QString::fromUtf8(c.host)).toString(),
                  QString::fromUtf8(c.expected));
        return;
    }
    try {
        client.uri(QStringLiteral("/api/v1/ping"), QString::fromUtf8(c.host));
        FAIL() << "expected a failure for " << c.host;
    } catch (const std::exception &failure) {
        EXPECT_EQ(syncclient::failureText(failure), QString::fromUtf8(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UriTest,
    ::testing::Values(UriCase{"https://nube.example/pilot-sync/",
                              "https://nube.example/pilot-sync/api/v1/ping", false},
                      UriCase{"  https://nube.example:8443/pilot-sync  ",
                              "https://nube.example:8443/pilot-sync/api/v1/ping", false},
                      UriCase{"https://127.0.0.1", "https://127.0.0.1/api/v1/ping", false},
                      UriCase{"192.168.1.20:8765",
                              "Error de formato: El piloto en la nube requiere HTTPS.", true},
                      UriCase{"http://192.168.1.20:8765",
                              "Error de formato: El piloto en la nube requiere HTTPS.", true},
                      UriCase{"HTTPS://nube.example",
                              "Error de formato: El piloto en la nube requiere HTTPS.", true},
                      UriCase{"https://nube.example/pilot-sync?x=1",
                              "Error de formato: Dirección de servidor inválida.", true},
                      UriCase{"https://user:pw@nube.example",
                              "Error de formato: Dirección de servidor inválida.", true},
                      UriCase{"https://nube.example/#frag",
                              "Error de formato: Dirección de servidor inválida.", true},
                      UriCase{"   ", "Error de regla: No hay servidor configurado.", true}));

// The parameters come in the fixed order kind, id, filename, size, sha256, and the comparison is
// made on the whole string, so a changed order fails as well as a changed value.
TEST_F(SyncClientTest, FileAddressesCarryTheirParametersEncodedInOrder)
{
    const QUrl url = m_client.fileUri(
        QStringLiteral("/api/v1/files/status"), QStringLiteral("a b/1"),
        QStringLiteral("https://nube.example/pilot-sync"), QStringLiteral("worker_document"),
        QStringLiteral("Hoja de vida.pdf"), 12, QStringLiteral("abc"));
    EXPECT_EQ(url.path(), QStringLiteral("/pilot-sync/api/v1/files/status"));
    // Asks for the encoded form, since the encoding is what is being checked. The id "a b/1" has
    // to arrive as a%20b%2F1: a bare slash would be legal in a query, so its encoding shows that
    // the client encodes each value itself.
    EXPECT_EQ(
        url.query(QUrl::FullyEncoded),
        QStringLiteral(
            "kind=worker_document&id=a%20b%2F1&filename=Hoja%20de%20vida.pdf&size=12&sha256=abc"));
    // File name, size and hash are not given here and must leave no empty parameters behind.
    const QUrl bare =
        m_client.fileUri(QStringLiteral("/api/v1/files/download"), QStringLiteral("7"),
                         QStringLiteral("https://nube.example"), QStringLiteral("announcement"));
    EXPECT_EQ(bare.query(), QStringLiteral("kind=announcement&id=7"));
}

// --- User messages ---

struct FriendlyCase
{
    // Throws the failure instead of holding it. Kept by value as std::exception it would be sliced
    // and lose the type and text that friendlyError works with.
    std::function<void()> raise;
    QString expected;
};

// Each case throws one failure, and the handler catches it as std::exception, so friendlyError has
// to find the kind for itself.
TEST(SyncClientMessages, FailuresBecomeTheUserMessages)
{
    const QUrl address(QStringLiteral("https://nube.example/pilot-sync/api/v1/merge"));
    const QString busy =
        QStringLiteral("La tablet servidor no está disponible. Verifica que Modo "
                       "Servidor esté activo y que ambos equipos estén en la misma "
                       "red %1.")
            .arg(kWifi);
    // SyncNetworkFailure carries nothing but its text, and three of its texts lead to three
    // different messages, so the words decide: a refused connection means the server is
    // unavailable, "timed out" gives the time-out message, and a failed host lookup means the
    // address was not found. Rewording those texts where they are made would change what the user
    // reads.
    const QList<FriendlyCase> cases = {
        {[] {
             throw SyncNetworkFailure(
                 QStringLiteral("el servidor rechazó la conexión (Connection refused)."));
         },
         busy},
        {[] {
             throw SyncNetworkFailure(QStringLiteral("la conexión tardó demasiado (timed out)."));
         },
         kTimeoutMessage},
        {[] { throw SyncTimeoutFailure(QStringLiteral("sin respuesta")); }, kTimeoutMessage},
        {[&] {
             throw SyncHttpFailure(QStringLiteral("Código de enlace incorrecto."), address, 401);
         },
         kCodeMismatch},
        {[] {
             throw SyncNetworkFailure(
                 QStringLiteral("no se encontró el servidor (Failed host lookup)."));
         },
         QStringLiteral("No se pudo encontrar la dirección del servidor.")},
        {[&] {
             // A uniqueness conflict on daily_program_entries has its own advice, even though it
             // arrives as a plain 500 from the master. The foreign key failure in the next case,
             // raised locally, gets the general message about data synchronization.
             throw SyncHttpFailure(
                 QStringLiteral(
                     "Error de base de datos: UNIQUE constraint failed: daily_program_entries.id"),
                 address, 500);
         },
         QStringLiteral("La programación cambió en otro dispositivo. Vuelve a sincronizar; Vekaro "
                        "conservará la asignación más reciente sin duplicarla.")},
        {[] { throw SqlError(19, QStringLiteral("FOREIGN KEY constraint failed")); },
         QStringLiteral("No se pudo completar la sincronización de datos. La aplicación seguirá "
                        "funcionando y puedes reintentar desde el botón de sincronización.")},
        {[&] { throw SyncHttpFailure(QStringLiteral("ERROR   HTTP\n502"), address, 502); },
         QStringLiteral("ERROR HTTP 502 [https://nube.example/pilot-sync/api/v1/merge]")},
        {[] { throw RuleError(QStringLiteral("ALGO FALLÓ.")); },
         QStringLiteral("Error de regla: ALGO FALLÓ.")},
        {[] { throw FormatError(QStringLiteral("EL SERVIDOR NO DEVOLVIÓ LA BASE CANÓNICA.")); },
         QStringLiteral("Error de formato: EL SERVIDOR NO DEVOLVIÓ LA BASE CANÓNICA.")},
    };
    for (const FriendlyCase &c : cases) {
        try {
            c.raise();
            FAIL();
        } catch (const std::exception &failure) {
            EXPECT_EQ(LocalSyncClient::friendlyError(failure), c.expected);
        }
    }
}

// The prefix "Error de regla: " has 16 characters, so 224 letters fill the 240 exactly and pass
// uncut. One letter more makes 241, which is cut to 237 characters plus three dots, 240 again.
TEST(SyncClientMessages, LongTextsAreCutAt240Characters)
{
    const QString exact = QString(240 - 16, QLatin1Char('A'));
    EXPECT_EQ(syncclient::compactFailureText(QStringLiteral("Error de regla: ") + exact).size(),
              240);
    const QString longer = syncclient::compactFailureText(QStringLiteral("Error de regla: ") +
                                                          exact + QLatin1Char('B'));
    EXPECT_EQ(longer.size(), 240);
    // The added B was the last character, so it falls within the cut part and the text ends in A's
    // and the dots.
    EXPECT_TRUE(longer.endsWith(QStringLiteral("AAA...")));
    // The prefix "Error HTTP: " is dropped, unlike "Error de regla: " above, whose 16 characters
    // count towards the limit. Tabs and line breaks become single spaces and the ends are trimmed.
    EXPECT_EQ(syncclient::compactFailureText(QStringLiteral("  Error HTTP: a \t b\n\nc  ")),
              QStringLiteral("a b c"));
}

// A total of 0 must give 0.0 and not a division by zero, and 1200 sent of 1000 must give 1.0 and
// not 1.2, so a progress bar stays between its ends. The extra parentheses keep the macro from
// splitting the braces at their commas.
TEST(SyncClientMessages, UploadFractionIsClamped)
{
    EXPECT_EQ((ChatUploadProgress{ChatUploadStage::Uploading, 10, 0}).fraction(), 0.0);
    EXPECT_EQ((ChatUploadProgress{ChatUploadStage::Uploading, 250, 1000}).fraction(), 0.25);
    EXPECT_EQ((ChatUploadProgress{ChatUploadStage::Uploaded, 1200, 1000}).fraction(), 1.0);
}

// --- Guards ---

TEST_F(SyncClientTest, MasterConfirmsLocallyAndSendsNothing)
{
    // The change is queued while the node is still a client, so that there is something pending to
    // confirm once it becomes the master.
    store().nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    store().queue(QStringLiteral("company"), QStringLiteral("C9"), QStringLiteral("CREATE"));
    // Written straight into the table, so none of setNodeMode's own work can touch the queued
    // change. The count of 1 checked next is what gives the later 0 its meaning.
    sql().execute(
        QStringLiteral("UPDATE app_settings SET value = 'SERVER' WHERE key = 'node_mode'"));
    ASSERT_EQ(store().nodeSettings().pendingSyncCount(), 1);

    // On the master there is nobody to send to: syncNow reports success and empties the queue by
    // itself, and the chat lane has an answer of its own. The scripted server is running all the
    // while and must see no request from either.
    const SyncResult result = run(m_client.syncNow());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("ESTA TABLET ES EL SERVIDOR MAESTRO. SUS DATOS Y "
                                             "ARCHIVOS YA ESTÁN CONFIRMADOS LOCALMENTE."));
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);
    EXPECT_EQ(run(m_client.syncChatNow()).message, QStringLiteral("CHAT EN SERVIDOR."));
    EXPECT_TRUE(m_server.requests.isEmpty());
}

TEST_F(SyncClientTest, UnlinkedNodeAsksForTheLinkWithoutAnyRequest)
{
    // In client mode but without a server, syncNow returns a failed result with advice instead of
    // throwing, so callers can show the message as it is.
    store().nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    const SyncResult result = run(m_client.syncNow());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(
        result.message,
        QStringLiteral("PRIMERO VINCULA ESTE DISPOSITIVO CON EL SERVIDOR PILOTO EN LA NUBE."));
    // Linked but nobody signed in and no background chat user.
    link();
    // The message speaks of a missing server although one is now linked; what is missing is a user
    // to exchange chats for. Neither this refusal nor the one before may send anything or leave a
    // line in the history.
    EXPECT_EQ(run(m_client.syncChatNow()).message,
              QStringLiteral("CHAT SIN SERVIDOR CONFIGURADO."));
    EXPECT_TRUE(m_server.requests.isEmpty());
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(SyncClientTest, PurgeNeedsTheSuperAdministratorBeforeAnyRequest)
{
    link();
    // The inner handler checks the message and throws the same exception on, so EXPECT_THROW can
    // still check the type. A call that does not throw at all fails here too, which a plain try
    // block would let through.
    EXPECT_THROW(
        {
            try {
                run(m_client.purgeOperationalData(kTestSuperAdminPassword));
            } catch (const RuleError &failure) {
                EXPECT_EQ(failure.message(),
                          QStringLiteral("LA LIMPIEZA REQUIERE AL SUPER ADMINISTRADOR."));
                throw;
            }
        },
        RuleError);
    // Makes the super administrator the signed-in user, so the next refusal is due to the wrong
    // password and no longer to the missing person.
    store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    EXPECT_THROW(run(m_client.purgeOperationalData(QStringLiteral("otra"))), RuleError);
    EXPECT_TRUE(m_server.requests.isEmpty());
    // A refusal must not leave the client marked as purging.
    EXPECT_FALSE(m_client.isPurging());
}

// --- Requests ---

TEST_F(SyncClientTest, ConnectionTestSendsTheCodeAndNamesTheMaster)
{
    // The answer has no deviceName, so the message below has to fall back on VEKARO.
    m_server.handler = [](const ScriptedRequest &) {
        return ScriptedResponse::json(R"({"ok": true})");
    };
    // Neither link() nor a signed-in user is needed, since the address and code come with the
    // call. The trailing slash and the spaces around the code are deliberate: the request must go
    // to a path without a double slash and carry the code as 654321.
    const SyncResult found = run(
        m_client.testConnection(m_server.address() + QLatin1Char('/'), QStringLiteral(" 654321 ")));
    EXPECT_TRUE(found.ok);
    EXPECT_EQ(found.message, QStringLiteral("SERVIDOR ENCONTRADO: VEKARO."));
    ASSERT_EQ(m_server.requests.size(), 1);
    EXPECT_EQ(m_server.requests[0].target, QByteArray("/pilot-sync/api/v1/ping"));
    EXPECT_EQ(m_server.requests[0].headers.value("x-velq-code"), QByteArray("654321"));
    EXPECT_EQ(m_server.requests[0].headers.value("content-type"),
              QByteArray("application/json; charset=utf-8"));

    // The refusal comes back as a result with the user's message. A connection test, found or
    // refused, leaves no line in the history.
    m_server.handler = [](const ScriptedRequest &) {
        return ScriptedResponse::json(R"({"ok": false, "error": "Código de enlace incorrecto."})",
                                      401);
    };
    const SyncResult refused =
        run(m_client.testConnection(m_server.address(), QStringLiteral("1")));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, kCodeMismatch);
    EXPECT_TRUE(history().isEmpty());
}

// The master deflates its large answers for clients that take gzip; a snapshot
// of rows alike can inflate far more than forty times past 10 MiB, which Qt
// would otherwise refuse as a decompression bomb.
TEST_F(SyncClientTest, AGzipAnswerThatInflatesFarIsReadWhole)
{
    // The filler stands before the closing quote and brace, so the JSON is valid only if all 12
    // MiB are inflated; an answer cut on the way could not be parsed.
    const QByteArray answer = R"({"ok":true,"deviceName":"MAESTRO COMPRIMIDO","relleno":")" +
                              QByteArray(12 * 1024 * 1024, 'x') + R"("})";
    // Room for about 126 KB, far more than 12 MiB of one repeated byte need. The whole text is
    // compressed in a single deflate call, and that call reports Z_STREAM_END only if the output
    // fits.
    QByteArray gzipped(answer.size() / 100 + 1024, '\0');
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own,
    // to match the Content-Encoding sent below.
    ASSERT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    // zlib's input pointer is not const, though deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(answer.constData()));
    z.avail_in = uInt(answer.size());
    z.next_out = reinterpret_cast<Bytef *>(gzipped.data());
    z.avail_out = uInt(gzipped.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    gzipped.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    // Guards the test itself: with a ratio of forty or less the answer would no longer be of the
    // kind described above, and a pass would prove nothing.
    ASSERT_GT(answer.size() / gzipped.size(), 40);

    m_server.handler = [&gzipped](const ScriptedRequest &) {
        return ScriptedResponse{200,
                                gzipped,
                                {{"Content-Type", "application/json; charset=utf-8"},
                                 {"Content-Encoding", "gzip"}},
                                false};
    };
    const SyncResult found = run(m_client.testConnection(m_server.address(), QStringLiteral("123456")));
    EXPECT_TRUE(found.ok) << found.message.toStdString();
    EXPECT_EQ(found.message, QStringLiteral("SERVIDOR ENCONTRADO: MAESTRO COMPRIMIDO."));
    ASSERT_EQ(m_server.requests.size(), 1);
    // The scripted answer is compressed whatever the request says, so this makes sure that the
    // client really offers gzip.
    EXPECT_TRUE(m_server.requests[0].headers.value("accept-encoding").contains("gzip"));
}

// A compressed answer that cannot be read whole is a failure with its own
// words: cut short, in an encoding never asked for, or inflating past what any
// answer of the master holds.
TEST_F(SyncClientTest, ACompressedAnswerThatCannotBeReadWholeIsNamed)
{
    // Compresses `zeros` zero bytes and takes `cut` bytes off the end. The input is fed as one 1
    // MiB block again and again, so 257 MiB can be compressed without ever being held in memory.
    const auto gzipOf = [](qint64 zeros, int cut) {
        QByteArray out;
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        const QByteArray block(1024 * 1024, '\0');
        QByteArray buffer(64 * 1024, '\0');
        // With 4096 zeros the first pass is already the last and takes 4096 bytes; with 257 MiB
        // the last is pass 257, with a full block left. The test is >= 0 and not > 0 so that zero
        // bytes would still get the finishing pass and give a complete, empty stream.
        for (qint64 left = zeros; left >= 0; left -= block.size()) {
            const bool last = left <= block.size();
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
            z.avail_in = uInt(last ? left : block.size());
            // A buffer filled to the end may mean that deflate holds more output, so it is called
            // again until it leaves some room. Stopping earlier would lose compressed bytes, and
            // the next pass would replace input not yet taken.
            do {
                z.next_out = reinterpret_cast<Bytef *>(buffer.data());
                z.avail_out = uInt(buffer.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                // Appends just the part written in this call; avail_out counts the bytes left
                // unused.
                out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
            } while (z.avail_out == 0);
            if (last)
                break;
        }
        deflateEnd(&z);
        // A gzip stream ends in eight bytes of checksum and length. Cutting six leaves data that
        // inflates in full but an end that cannot be confirmed, which is the harder way to be cut
        // short: a reader that looks only at the data would take it as whole.
        out.chop(cut);
        return out;
    };
    // The "br" case has a body that is readable JSON, so the encoding named in the header must be
    // enough to refuse it. The last case is an intact gzip stream and must be refused for its
    // inflated size, with different words from the damaged ones.
    const struct
    {
        const char *name;
        QByteArray body;
        QByteArray encoding;
        QString message;
    } cases[] = {
        {"cut short", gzipOf(4096, 6), "gzip",
         QStringLiteral("LA RESPUESTA COMPRIMIDA DEL SERVIDOR ESTÁ DAÑADA (HTTP 200).")},
        {"not gzip", QByteArray(R"({"ok":true})"), "gzip",
         QStringLiteral("LA RESPUESTA COMPRIMIDA DEL SERVIDOR ESTÁ DAÑADA (HTTP 200).")},
        {"never asked for", QByteArray(R"({"ok":true})"), "br",
         QStringLiteral("LA RESPUESTA COMPRIMIDA DEL SERVIDOR ESTÁ DAÑADA (HTTP 200).")},
        {"past the bound", gzipOf(qint64(257) * 1024 * 1024, 0), "gzip",
         QStringLiteral("LA RESPUESTA DEL SERVIDOR ES DEMASIADO GRANDE AL DESCOMPRIMIRLA.")},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Refers to the table's entry instead of copying it; the table outlives the loop, and each
        // turn sets a new handler.
        m_server.handler = [&test](const ScriptedRequest &) {
            return ScriptedResponse{200,
                                    test.body,
                                    {{"Content-Type", "application/json; charset=utf-8"},
                                     {"Content-Encoding", test.encoding}},
                                    false};
        };
        const SyncResult found =
            run(m_client.testConnection(m_server.address(), QStringLiteral("123456")));
        EXPECT_FALSE(found.ok);
        EXPECT_TRUE(found.message.contains(test.message)) << found.message.toStdString();
    }
}

TEST_F(SyncClientTest, MasterWithoutEveryCapabilityIsRefusedBeforeAnythingIsSent)
{
    link();
    // The first turn leaves out one capability. The second names them all but gives them as JSON
    // true, which must count as missing too: the client wants the number.
    for (bool asTrue : {false, true}) {
        // Cleared so that the count of 1 below belongs to this turn alone and shows that the ping
        // was the only request sent.
        m_server.requests.clear();
        const QByteArray ping =
            asTrue ? pingBody({}, true) : pingBody({QStringLiteral("helmetIconProtocol")});
        m_server.handler = [ping](const ScriptedRequest &) { return ScriptedResponse::json(ping); };
        const SyncResult result = run(m_client.syncNow());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, kBuild77);
        EXPECT_EQ(m_server.requests.size(), 1);
    }
    // Both turns left a row, since syncNow records its failure unless it is told not to. Tests
    // passing false as the second argument rely on the opposite.
    const QList<Row> rows = history();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("status")), QStringLiteral("ERROR"));
    EXPECT_EQ(rows[0].text(QStringLiteral("message")), kBuild77);
    EXPECT_FALSE(m_client.isSyncing());
}

TEST_F(SyncClientTest, AnswersThatAreNotJsonFailWhateverTheirStatus)
{
    link();
    m_server.handler = [](const ScriptedRequest &) {
        // A 502 with a web page instead of JSON must end as a format failure; the status does not
        // spare the client from reading the body.
        return ScriptedResponse{
            502, "<html>Bad Gateway</html>", {{"Content-Type", "text/html"}}, false};
    };
    const SyncResult result = run(m_client.syncNow(40s, false));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Error de formato: ")));
    EXPECT_TRUE(history().isEmpty()); // recordFailure false
}

TEST_F(SyncClientTest, AWebPageInPlaceOfTheServiceHintsAtTheMissingPath)
{
    // The host's web server answers where the address lacks the service's path.
    m_server.handler = [](const ScriptedRequest &) {
        return ScriptedResponse{403, "<html>Forbidden</html>", {{"Content-Type", "text/html"}},
                                false};
    };
    // An empty path gives the bare host address, as a user would enter it who left out
    // /pilot-sync.
    const SyncResult bare =
        run(m_client.testConnection(m_server.address(QString()), QStringLiteral("123456")));
    EXPECT_FALSE(bare.ok);
    // Any HTTP answer means the address was reached, even a 403 from something else than the
    // service, so the result must not count as unreachable.
    EXPECT_FALSE(bare.unreachable) << "a server answered";
    EXPECT_EQ(bare.message,
              QStringLiteral("Error de formato: LA RESPUESTA DEL SERVIDOR NO ES JSON VÁLIDO "
                             "(HTTP 403). REVISA LA DIRECCIÓN: DEBE TERMINAR EN \"/pilot-sync\", "
                             "POR EJEMPLO https://servidor.empresa.com/pilot-sync."));
    // With the path, the same answer gets no such hint.
    const SyncResult published =
        run(m_client.testConnection(m_server.address(), QStringLiteral("123456")));
    // The advice depends on the address and not just on the answer: with the path in place the
    // same page must not send the user to look for a mistake in it.
    EXPECT_FALSE(published.message.contains(QStringLiteral("REVISA LA DIRECCIÓN")))
        << published.message.toStdString();
}

TEST_F(SyncClientTest, OutcomesSayWhetherTheMasterWasReached)
{
    link();
    // The last field set to true makes the server take the request and not answer, so the client
    // runs into its 300 ms time-out. That counts as unreachable, not as skipped.
    m_server.handler = [](const ScriptedRequest &) { return ScriptedResponse{200, {}, {}, true}; };
    const SyncResult silent = run(m_client.syncNow(300ms, false));
    EXPECT_TRUE(silent.unreachable);
    EXPECT_FALSE(silent.skipped);

    m_server.handler = [](const ScriptedRequest &) {
        // The literal is split after \xb3 because a hexadecimal escape takes every hex digit that
        // follows, and the "d" of "digo" is one. The second word needs no split, as "l" is not a
        // hex digit.
        return ScriptedResponse::json("{\"ok\":false,\"error\":\"C\xc3\xb3" "digo de enlace "
                                      "inv\xc3\xa1lido.\"}",
                                      401);
    };
    const SyncResult refused = run(m_client.syncNow(5s, false));
    EXPECT_FALSE(refused.ok);
    // The master refused the code, but it did answer, so the user has to look at the code and not
    // at the network.
    EXPECT_FALSE(refused.unreachable) << refused.message.toStdString();

    // Nothing listens at a port that was just freed.
    quint16 freed = 0;
    {
        // Port 0 lets the system choose a free port. The socket closes at the end of the block,
        // and the number is then used as an address where a connection is refused at once.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        freed = probe.serverPort();
    }
    const SyncResult closed = run(m_client.testConnection(
        QStringLiteral("https://127.0.0.1:%1/pilot-sync").arg(freed), QStringLiteral("123456")));
    EXPECT_TRUE(closed.unreachable) << closed.message.toStdString();

    // An address with an empty code does not link the node. The exchange is then reported as
    // skipped, which tells it from one that was tried and failed.
    store().nodeSettings().configureClientServer(QStringLiteral("https://127.0.0.1:9/x"),
                                                 QString());
    const SyncResult unlinked = run(m_client.syncNow(5s, false));
    EXPECT_TRUE(unlinked.skipped);
}

TEST_F(SyncClientTest, ABusyMasterIsShownAsBusyAndAskedAgainAtTheNextTurn)
{
    link();
    // Counts the requests over both turns, and also picks the answer: the first gets the JSON
    // refusal, later ones the web page.
    int asked = 0;
    // The master's own refusal, then a front's page without the protocol's JSON.
    m_server.handler = [&asked](const ScriptedRequest &) {
        ++asked;
        if (asked == 1)
            return ScriptedResponse{503,
                                    "{\"ok\":false,\"error\":\"EL SERVIDOR EST\xc3\x81 OCUPADO.\"}",
                                    {{"Content-Type", "application/json; charset=utf-8"},
                                     {"Retry-After", "5"}},
                                    false};
        return ScriptedResponse{503, "<html>Busy</html>", {{"Content-Type", "text/html"}}, false};
    };
    // Both forms of 503 must give the same busy message. The page is not reported as a format
    // failure, unlike the 502 page in the test above.
    for (int turn = 1; turn <= 2; ++turn) {
        const SyncResult result = run(m_client.syncNow(40s, false));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, syncclient::serverBusyMessage()) << turn;
        EXPECT_FALSE(m_client.isSyncing());
        // One request per turn: despite the Retry-After header the client does not ask again
        // within the exchange, but leaves that to the next one.
        EXPECT_EQ(asked, turn);
    }
}

TEST_F(SyncClientTest, AnswersNestedBeyondTheLimitFailWithoutHarm)
{
    // Two hundred thousand levels: far beyond what a value may hold, small on the wire.
    const int levels = 200000;
    // 200,000 opening and as many closing brackets make about 400 KB. They are placed in "error",
    // the field a refusal's text is read from, so the failure path meets them as well. Code that
    // walked such a value recursively could use up the stack.
    const QByteArray deep = QByteArray("{\"error\":") + QByteArray(levels, '[') +
                            QByteArray(levels, ']') + QByteArray("}");
    link();
    // With 200 the body should have been an answer, so it fails as a format error. With 500 the
    // request has already failed, and the message must still name the status although no text can
    // be read from the body.
    for (const int status : {200, 500}) {
        m_server.handler = [&](const ScriptedRequest &) {
            return ScriptedResponse{status, deep, {{"Content-Type", "application/json"}}, false};
        };
        const SyncResult result = run(m_client.syncNow(40s, false));
        EXPECT_FALSE(result.ok);
        if (status == 200)
            EXPECT_TRUE(result.message.startsWith(QStringLiteral("Error de formato: ")))
                << result.message.toStdString();
        else
            EXPECT_TRUE(result.message.contains(QStringLiteral("500")))
                << result.message.toStdString();
    }
}

TEST_F(SyncClientTest, SilentMasterRunsOutOfTime)
{
    link();
    m_server.handler = [](const ScriptedRequest &) { return ScriptedResponse{200, {}, {}, true}; };
    QElapsedTimer timer;
    timer.start();
    // Passes no second argument, so this is an ordinary exchange with its failure recorded,
    // shortened to 400 ms.
    const SyncResult result = run(m_client.syncNow(400ms));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kTimeoutMessage);
    // A wide bound on purpose: it shows that the 400 ms were respected and not some longer
    // default, without failing on a slow machine.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(m_client.isSyncing());
}

// A master that has answered the ping may work longer than an automatic
// exchange's short time-out before its first byte: the exchange waits for its
// answer. Only the ping keeps the short time-out, so a master that is not
// there is still found at once (SilentMasterRunsOutOfTime).
TEST_F(SyncClientTest, ABusyMastersLateAnswerStillLandsInAnAutomaticExchange)
{
    link();
    // The client already holds sequence 5, and the scripted ping announces changeSequenceProtocol.
    // Together they lead the exchange to /sync/changes, the one route besides the ping that this
    // server answers with success.
    changelog::setMasterSequence(store(), 5);
    m_server.handler = [](const ScriptedRequest &request) {
        if (request.path().endsWith("/ping")) {
            Json ping = Json::parse(pingBody().toStdString());
            ping["changeSequenceProtocol"] = 1;
            return ScriptedResponse::json(QByteArray::fromStdString(ping.dump()));
        }
        if (request.path().endsWith("/sync/changes")) {
            // The sequence equals the one held and the tables are empty, so nothing has to be
            // merged and the test is about waiting alone.
            ScriptedResponse late = ScriptedResponse::json(
                R"({"ok": true, "applied": 0, "sequence": 5, "snapshot": {"tables": {}}})");
            // Four times the 300 ms given to the exchange, so it could not succeed if that
            // time-out also applied after the ping.
            late.answerAfterMs = 1200;
            return late;
        }
        return ScriptedResponse::json(R"({"ok": false})", 404);
    };
    const SyncResult result = run(m_client.syncNow(300ms, false));
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_FALSE(m_client.isSyncing());
}

TEST_F(SyncClientTest, SecondExchangeWhileOneWaitsIsBusy)
{
    link();
    m_server.handler = [](const ScriptedRequest &) { return ScriptedResponse{200, {}, {}, true}; };
    // The task runs up to its first wait as soon as it is created, so isSyncing() is already true
    // on the next line although nobody has awaited it yet.
    QCoro::Task<SyncResult> first = m_client.syncNow(600ms);
    ASSERT_TRUE(m_client.isSyncing());
    // Running this one turns the event loop while the first still waits. It must come back as busy
    // without starting a request or disturbing the first.
    const SyncResult second = run(m_client.syncNow());
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message, QStringLiteral("YA HAY UNA SINCRONIZACIÓN EN CURSO."));
    // The first exchange is run to its end before the test leaves, since its coroutine works on
    // the client. It still ends with its own time-out, untouched by the refused second one.
    EXPECT_EQ(run(std::move(first)).message, kTimeoutMessage);
}

TEST_F(SyncClientTest, CanonicalAnswerOfAnOlderGenerationIsDropped)
{
    link();
    // This node is at generation 3 and the master's snapshot says 2, so the answer describes data
    // from before a reset this node already knows of.
    store().writeSetting(QStringLiteral("data_generation"), QStringLiteral("3"));
    syncfixture::seedOrganization();
    // Taken after the seeding, so that the comparison below covers real rows. The answer's empty
    // tables would show as a difference if they were merged as the canonical copy.
    const QString before = QString::fromStdString(syncfixture::snapshotOf(store()).dump());
    m_server.handler = [](const ScriptedRequest &request) {
        if (request.path().endsWith("/ping"))
            return ScriptedResponse::json(pingBody());
        return ScriptedResponse::json(
            R"({"ok": true, "applied": 4, "resetRequired": false,
                "snapshot": {"dataGeneration": 2, "tables": {}}})");
    };
    const SyncResult result = run(m_client.syncNow());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, SyncResult::dropped().message);
    EXPECT_EQ(QString::fromStdString(syncfixture::snapshotOf(store()).dump()), before);
    // A dropped answer is reported to the caller, but it counts neither as a recorded failure nor
    // as a synchronization: no history row and no last sync time.
    EXPECT_TRUE(history().isEmpty());
    EXPECT_EQ(store().nodeSettings().lastSyncAt(), QString());
}

TEST_F(SyncClientTest, CertificateOutsideTheTrustedOnesIsRefusedInSpanish)
{
    link();
    // Replaces the trust set in SetUp. The server keeps its own certificate, so the TLS handshake
    // is what fails.
    m_client.setTrustedCertificates({s_other->certificate});
    m_server.handler = [](const ScriptedRequest &) { return ScriptedResponse::json(pingBody()); };
    const SyncResult result = run(m_client.syncNow());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              QStringLiteral("Error de conexión: no se pudo establecer un canal seguro con el "
                             "servidor: el certificado del servidor no es de confianza."));
    // No exchange with the master took place, so it counts as unreachable; the certificate field
    // tells this case from a network that is down. As the handshake comes before HTTP, the server
    // has seen no request and the link code was not sent.
    EXPECT_TRUE(result.unreachable);
    EXPECT_EQ(result.certificate, SyncCertificateProblem::Untrusted);
    EXPECT_TRUE(m_server.requests.isEmpty());
}

TEST_F(SyncClientTest, ChatLaneFallsBackToAFullExchangeWhenTheMasterLacksTheRoute)
{
    link();
    syncfixture::seedOrganization();
    store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    const QByteArray missing = R"({"ok": false, "error": "RUTA NO ENCONTRADA."})";
    // The 404 for the chat route sets off the fallback. The ping then lacks build77Protocol, so
    // the full exchange stops at once and no data routes have to be scripted: two requests prove
    // the whole path.
    m_server.handler = [missing](const ScriptedRequest &request) {
        if (request.path().endsWith("/chat/sync"))
            return ScriptedResponse::json(missing, 404);
        return ScriptedResponse::json(pingBody({QStringLiteral("build77Protocol")}));
    };
    const SyncResult result = run(m_client.syncChatNow());
    // The full exchange ran (its ping refused the master) and its answer is the lane's.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kBuild77);
    ASSERT_EQ(m_server.requests.size(), 2);
    EXPECT_EQ(m_server.requests[0].path(), QByteArray("/pilot-sync/api/v1/chat/sync"));
    EXPECT_EQ(m_server.requests[1].path(), QByteArray("/pilot-sync/api/v1/ping"));
    EXPECT_TRUE(history().isEmpty()); // the fallback records no failure
    EXPECT_FALSE(m_client.isChatSyncing());

    // Any other refusal is the lane's own failure.
    m_server.requests.clear();
    // The route exists this time and refuses with a 500. That must not lead to a full exchange, so
    // the count stays at one request.
    m_server.handler = [](const ScriptedRequest &) {
        return ScriptedResponse::json(
            R"({"ok": false, "error": "Error de regla: SIN PERMISO PARA ESCRIBIR EN EL CHAT."})",
            500);
    };
    const SyncResult refused = run(m_client.syncChatNow());
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.startsWith(
        QStringLiteral("Error de regla: SIN PERMISO PARA ESCRIBIR EN EL CHAT.")));
    EXPECT_EQ(m_server.requests.size(), 1);
}

TEST_F(SyncClientTest, ChatReplyForAnotherSessionIsNotApplied)
{
    link();
    syncfixture::seedOrganization();
    store().auth().getActiveUserById(QStringLiteral("U1"), true);
    // Runs after the request has arrived and before its answer goes out, so the session changes
    // while the client is waiting.
    m_server.handler = [this](const ScriptedRequest &) {
        // The person signs out while the master answers.
        store().setCurrentUser(std::nullopt);
        return ScriptedResponse::json(
            R"({"ok": true, "resetRequired": false, "dataGeneration": 1,
                "tables": {"chat_threads": [{"id": "T9", "company_id": "C1", "type": "PRIVATE",
                            "title": "X", "created_at": "2026-01-01T08:00:00.000Z",
                            "created_by": "U1"}]},
                "acknowledgedReceipts": [], "receipts": []})");
    };
    const SyncResult result = run(m_client.syncChatNow());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("LA SESIÓN CAMBIÓ."));
    // The thread in the reply fits the seeded company and user, and the generation matches, so the
    // changed session is what keeps it out of the store.
    EXPECT_EQ(syncfixture::count(QStringLiteral("chat_threads")), 0);
    ASSERT_EQ(m_server.requests.size(), 1);
    // The request was put together before the sign-out and so still names U1, with generation 1
    // for a node where none was set.
    const Json body = Json::parse(m_server.requests[0].body.toStdString());
    EXPECT_EQ(body["userId"], "U1");
    EXPECT_EQ(body["dataGeneration"], 1);
    EXPECT_TRUE(body["receipts"].is_array());
}

TEST_F(SyncClientTest, TheChatLaneFollowsChangesOnlyWithAMasterThatAnnouncesIt)
{
    link();
    syncfixture::seedOrganization();
    store().auth().getActiveUserById(QStringLiteral("U1"), true);
    // The handler reads these four variables at each request, so the steps below change the
    // master's behaviour without replacing it: whether the ping announces chat changes, whether a
    // chat answer has a sequence, its receipts digest, and whether it includes a receipt for a
    // message this node lacks.
    bool offers = false;
    bool answersSequence = false;
    std::string receiptsDigest;
    bool passedOverReceipt = false;
    m_server.handler = [&](const ScriptedRequest &request) {
        if (request.path().endsWith("/chat/sync")) {
            // Each answer brings the same thread and membership. Merging it over and over must
            // leave one thread, and it gives the client a row that came from the master, against
            // which the bodies it sends can be checked.
            Json answer = Json::parse(R"({"ok": true, "resetRequired": false, "dataGeneration": 1,
                "tables": {"chat_threads": [{"id": "T9", "company_id": "C1", "type": "GROUP",
                            "title": "X", "created_at": "2026-01-01T08:00:00.000Z",
                            "created_by": "U1"}],
                           "chat_members": [{"thread_id": "T9", "user_id": "U1",
                            "joined_at": "2026-01-01T08:00:00.000Z", "left_at": null,
                            "can_write": 1}],
                           "chat_messages": []},
                "acknowledgedReceipts": [], "receipts": []})");
            if (answersSequence)
                answer["sequence"] = 42;
            if (!receiptsDigest.empty())
                answer["receiptsDigest"] = receiptsDigest;
            if (passedOverReceipt)
                answer["receipts"] = Json::parse(R"([{"userId": "U2", "messageId": "NO-AQUI",
                    "deliveredAt": "2026-01-01T09:00:00.000Z", "readAt": null}])");
            return ScriptedResponse::json(QByteArray::fromStdString(answer.dump()));
        }
        if (request.path().endsWith("/ping")) {
            Json ping = Json::parse(pingBody().toStdString());
            if (offers)
                ping["chatChangesProtocol"] = 1;
            return ScriptedResponse::json(QByteArray::fromStdString(ping.dump()));
        }
        // The data exchange itself is not what this test is about.
        return ScriptedResponse::json(R"({"ok": false, "error": "NO."})", 500);
    };
    // Looks from the newest request backwards, since pings and failed data requests lie between
    // the chat ones. Returns a null value if no chat request was made.
    const auto lastChatBody = [this] {
        for (qsizetype i = m_server.requests.size() - 1; i >= 0; --i) {
            if (m_server.requests[i].path().endsWith("/chat/sync"))
                return Json::parse(m_server.requests[i].body.toStdString());
        }
        return Json();
    };
    // Every chat exchange of this test must succeed, whatever the master's form, so the check is
    // kept here.
    const auto chat = [this] {
        const SyncResult result = run(m_client.syncChatNow());
        EXPECT_TRUE(result.ok) << result.message.toStdString();
    };

    // An older master: the body it always had, a whole answer, no sequence.
    chat();
    // The second call is needed: the first brings T9 into the store, and only after that can a
    // request body list it.
    chat();
    Json body = lastChatBody();
    EXPECT_FALSE(body.contains("since"));
    EXPECT_EQ(body["tables"]["chat_threads"].size(), 1u); // every thread of the user
    EXPECT_EQ(body["tables"]["chat_members"].size(), 1u);
    EXPECT_EQ(syncfixture::count(QStringLiteral("chat_threads")), 1);
    EXPECT_FALSE(changelog::chatSequence(store(), QStringLiteral("U1")));

    // A master whose ping announces it: the lane asks for changes and sends
    // only rows changed here.
    offers = answersSequence = true;
    // The result is ignored, because the data route answers 500 and the exchange fails. What
    // counts is its ping, from which the chat lane learns what this master offers even though the
    // rest did not succeed.
    run(m_client.syncNow(5s, false));
    chat();
    body = lastChatBody();
    // Presence is checked before the value, because reading a missing key with [] would give null
    // as well. A null `since` asks for changes while no sequence is known yet; a missing one is
    // the old form of the request.
    ASSERT_TRUE(body.contains("since"));
    EXPECT_TRUE(body["since"].is_null());
    // T9 came from the master and was not changed here, so it is not sent back. In the older form
    // above the same thread was sent each time.
    EXPECT_EQ(body["tables"]["chat_threads"].size(), 0u);
    EXPECT_EQ(body["tables"]["chat_members"].size(), 0u);
    EXPECT_EQ(changelog::chatSequence(store(), QStringLiteral("U1")), 42);
    chat();
    // The sequence 42 from the last answer is now the starting point, so the master can leave out
    // what came before it.
    EXPECT_EQ(lastChatBody()["since"], 42);

    // An answer without a sequence (an older master put in its place) is
    // merged whole and the sequence forgotten.
    answersSequence = false;
    chat();
    EXPECT_FALSE(changelog::chatSequence(store(), QStringLiteral("U1")));
    answersSequence = true;
    // This exchange starts again without a sequence and takes up 42 from its answer, which shows
    // that forgetting it is no lasting state.
    chat();
    EXPECT_EQ(changelog::chatSequence(store(), QStringLiteral("U1")), 42);

    // A receipts digest answered is sent back while the sequence holds.
    EXPECT_TRUE(lastChatBody()["receiptsDigest"].is_null());
    receiptsDigest = "d1";
    // Two calls again: the first receives the digest and the second is the one that can send it
    // back.
    chat();
    chat();
    EXPECT_EQ(lastChatBody()["receiptsDigest"], "d1");
    EXPECT_EQ(changelog::chatReceiptsDigest(store(), QStringLiteral("U1")), QStringLiteral("d1"));
    // A receipt of a message not held here is passed over: the digest is
    // not kept, so the receipts come again.
    passedOverReceipt = true;
    receiptsDigest = "d2";
    chat();
    // Neither d2 nor the earlier d1 may remain. With a digest kept, the master could take the
    // receipts as known, and the one passed over would be lost once its message arrives.
    EXPECT_TRUE(changelog::chatReceiptsDigest(store(), QStringLiteral("U1")).isEmpty());
    passedOverReceipt = false;

    // Its next ping no longer announces it: the old body again.
    offers = false;
    // This failing exchange matters for its ping too, which now lacks the announcement.
    run(m_client.syncNow(5s, false));
    chat();
    body = lastChatBody();
    EXPECT_FALSE(body.contains("since"));
    EXPECT_FALSE(body.contains("receiptsDigest"));
    EXPECT_EQ(body["tables"]["chat_threads"].size(), 1u);
    // The chat answers still carry sequence 42 and digest d2 here, yet neither is kept: what the
    // master announces decides, and not what happens to be in its answer.
    EXPECT_FALSE(changelog::chatSequence(store(), QStringLiteral("U1")));
    EXPECT_TRUE(changelog::chatReceiptsDigest(store(), QStringLiteral("U1")).isEmpty());
}

TEST_F(SyncClientTest, ChatReplyOfAnotherGenerationHandsOverToAFullExchange)
{
    link();
    syncfixture::seedOrganization();
    store().auth().getActiveUserById(QStringLiteral("U1"), true);
    m_server.handler = [](const ScriptedRequest &request) {
        // The node is at generation 1 and the chat answer says 2. The lane does not merge chats
        // across generations; it hands over to the full exchange, which can deal with the change.
        // Its ping lacks build74Protocol, so it stops there.
        if (request.path().endsWith("/chat/sync"))
            return ScriptedResponse::json(
                R"({"ok": true, "resetRequired": false, "dataGeneration": 2, "tables": {},
                    "acknowledgedReceipts": [], "receipts": []})");
        return ScriptedResponse::json(pingBody({QStringLiteral("build74Protocol")}));
    };
    const SyncResult result = run(m_client.syncChatNow());
    EXPECT_EQ(result.message, kBuild77);
    ASSERT_EQ(m_server.requests.size(), 2);
    EXPECT_EQ(m_server.requests[1].path(), QByteArray("/pilot-sync/api/v1/ping"));
}

TEST_F(SyncClientTest, CrewChangeDecisionNeedsTheMasterAndDropsAnOlderCopy)
{
    syncfixture::seedOrganization();
    store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);

    // Unreachable master: the decision is not sent.
    store().nodeSettings().configureClientServer(
        QStringLiteral("https://127.0.0.1:%1/pilot-sync").arg(freeLocalPort()),
        QStringLiteral("123456"));
    try {
        // The decision needs an answer from the master, so it fails instead of being queued. The
        // message is the request to connect followed by the ordinary text for an unavailable
        // server.
        run(m_client.respondCrewChange(true, QStringLiteral("R1"), QString()));
        FAIL();
    } catch (const RuleError &failure) {
        EXPECT_EQ(
            failure.message(),
            QStringLiteral("CONECTA CON EL SERVIDOR PARA APROBAR O RECHAZAR. La tablet servidor "
                           "no está disponible. Verifica que Modo Servidor esté activo y que "
                           "ambos equipos estén en la misma red %1.")
                .arg(kWifi));
    }

    // The master decides but answers with a copy of an older generation.
    link();
    // Set to the generation of the merge answer below, so that the exchange made before the
    // decision goes through. Only the answer to the decision itself, at generation 1, is older
    // than the node.
    store().writeSetting(QStringLiteral("data_generation"), QStringLiteral("2"));
    m_server.handler = [](const ScriptedRequest &request) {
        if (request.path().endsWith("/ping"))
            return ScriptedResponse::json(pingBody());
        if (request.path().endsWith("/merge"))
            return ScriptedResponse::json(
                R"({"ok": true, "applied": 0, "resetRequired": false,
                    "snapshot": {"dataGeneration": 2, "tables": {}}})");
        return ScriptedResponse::json(
            R"({"ok": true, "snapshot": {"dataGeneration": 1, "tables": {}}})");
    };
    try {
        run(m_client.respondCrewChange(false, QStringLiteral("R1"), QStringLiteral("NO")));
        FAIL();
    } catch (const RuleError &failure) {
        EXPECT_EQ(failure.message(), SyncResult::dropped().message);
    }
    // Ping, merge and then the decision: the node exchanges its data first, so the master decides
    // on a current state.
    ASSERT_EQ(m_server.requests.size(), 3);
    EXPECT_EQ(m_server.requests[2].path(), QByteArray("/pilot-sync/api/v1/crew-change/respond"));
    const Json body = Json::parse(m_server.requests[2].body.toStdString());
    // Compares the whole object, so an extra or missing field fails too; the order of the keys
    // does not matter. The outer parentheses keep the macro from splitting at the commas.
    EXPECT_EQ(body, (Json{{"userId", "local-super-admin"},
                          {"requestId", "R1"},
                          {"approve", false},
                          {"response", "NO"}}));
    // The seeded company is still there, so the dropped copy with its empty tables has not
    // replaced the local data.
    EXPECT_EQ(syncfixture::count(QStringLiteral("companies")), 1);
}

// --- File transfer ---

class SyncClientFilesTest : public SyncClientTest
{
protected:
    // A worker document whose file lies in the archive.
    QString document(const QString &id, const QByteArray &bytes)
    {
        // Files in the archive are named by the row's id, two underscores and the file name, as in
        // D1__doc.pdf.
        const QString path = QDir(syncFolderDirectory(QStringLiteral("worker_document")))
                                 .filePath(id + QStringLiteral("__doc.pdf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the row is written, so the bytes are on disk by the time an upload reads
        // the file.
        file.close();
        // The row belongs to U1, so a test has to call seedOrganization() before this.
        syncfixture::put(QStringLiteral("worker_documents"), {{"id", id},
                                                              {"user_id", "U1"},
                                                              {"document_type", "CEDULA"},
                                                              {"file_path", path},
                                                              {"created_at", syncfixture::kT0},
                                                              {"created_by", "local-super-admin"}});
        return path;
    }
};

// What each request of a scripted file lane asked for: "GET files/status D1".
QStringList fileRequests(const QList<ScriptedRequest> &requests)
{
    QStringList seen;
    // The prefix "/pilot-sync/api/v1/" has 19 characters, so mid(19) leaves "files/status" or
    // "files/upload". The id is read from the part of the target after the question mark.
    for (const ScriptedRequest &request : requests)
        seen.append(QString::fromUtf8(
            request.method + ' ' + request.path().mid(19) + ' ' +
            QUrlQuery(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)))
                .queryItemValue(QStringLiteral("id"))
                .toUtf8()));
    return seen;
}

TEST_F(SyncClientFilesTest, UploadStopsAtTheFirstRefusedFile)
{
    link();
    syncfixture::seedOrganization();
    document(QStringLiteral("D1"), "uno");
    document(QStringLiteral("D2"), "dos");
    document(QStringLiteral("D3"), "tres");
    // Says for each file that the master lacks its content, then refuses the upload of D2 alone
    // with a 413.
    m_server.handler = [](const ScriptedRequest &request) {
        const QUrlQuery query(
            QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        if (request.path().endsWith("/files/status"))
            return ScriptedResponse::json(R"({"ok": true, "sameHash": false})");
        if (query.queryItemValue(QStringLiteral("id")) == QLatin1String("D2"))
            return ScriptedResponse::json(
                R"({"ok": false, "error": "EL ARCHIVO SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN."})",
                413);
        return ScriptedResponse::json(R"({"ok": true})");
    };
    try {
        // Called without a place to count pending files, so a refused file ends the pass and its
        // HTTP failure reaches the caller. D1 is already uploaded by then and D3 is not even asked
        // about.
        run(m_client.uploadLocalFiles(m_server.address(), QStringLiteral("123456"), 5s));
        FAIL() << "expected the upload pass to fail";
    } catch (const SyncHttpFailure &failure) {
        EXPECT_EQ(failure.status(), 413);
    }
    // Each file is asked about and sent before the next is looked at; the status requests are not
    // gathered at the start.
    EXPECT_EQ(fileRequests(m_server.requests),
              (QStringList{QStringLiteral("GET files/status D1"),
                           QStringLiteral("POST files/upload D1"),
                           QStringLiteral("GET files/status D2"),
                           QStringLiteral("POST files/upload D2")}));
    EXPECT_EQ(m_server.requests[1].body, QByteArray("uno"));
    EXPECT_EQ(m_server.requests[1].headers.value("content-type"),
              QByteArray("application/octet-stream"));
}

TEST_F(SyncClientFilesTest, AFileTheMasterHoldsIsOfferedAgainOnlyOnceItChanges)
{
    link();
    syncfixture::seedOrganization();
    document(QStringLiteral("D1"), "uno");
    const QString second = document(QStringLiteral("D2"), "dos");
    document(QStringLiteral("D3"), "tres");
    m_server.handler = [](const ScriptedRequest &request) {
        // The master holds D3 already; the others it takes.
        if (request.path().endsWith("/files/status"))
            return ScriptedResponse::json(request.target.contains("id=D3")
                                              ? R"({"ok": true, "sameHash": true})"
                                              : R"({"ok": true, "sameHash": false})");
        return ScriptedResponse::json(R"({"ok": true})");
    };
    const QString host = m_server.address();
    const QString code = QStringLiteral("123456");
    // Returns the number of files sent, not of files the master now holds: D1 and D2 count, D3
    // does not. The five requests are three status questions and two uploads.
    EXPECT_EQ(run(m_client.uploadLocalFiles(host, code, 5s)), 2);
    EXPECT_EQ(m_server.requests.size(), 5);

    // Nothing new: no file is hashed or asked about again.
    m_server.requests.clear();
    // D3 was not sent but only confirmed by its hash, and it too must now be remembered as held.
    EXPECT_EQ(run(m_client.uploadLocalFiles(host, code, 5s)), 0);
    EXPECT_TRUE(m_server.requests.empty()) << fileRequests(m_server.requests).join(", ").toStdString();

    // A file changed in place is offered again, and only it.
    QFile file(second);
    // The path and the row stay the same while the content grows from 3 to 13 bytes, so the client
    // has to notice the change from the file itself.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("dos, otra vez");
    file.close();
    EXPECT_EQ(run(m_client.uploadLocalFiles(host, code, 5s)), 1);
    EXPECT_EQ(fileRequests(m_server.requests),
              (QStringList{QStringLiteral("GET files/status D2"), QStringLiteral("POST files/upload D2")}));
}

TEST_F(SyncClientFilesTest, AnExchangesPassLeavesARefusedFileForTheNextAndSendsTheRest)
{
    link();
    syncfixture::seedOrganization();
    document(QStringLiteral("D1"), "uno");
    document(QStringLiteral("D2"), "dos");
    document(QStringLiteral("D3"), "tres");
    // Read by the handler at each request, so the second pass below meets a master that has
    // changed its mind.
    bool refuse = true;
    m_server.handler = [&refuse](const ScriptedRequest &request) {
        if (request.path().endsWith("/files/status"))
            return ScriptedResponse::json(R"({"ok": true, "sameHash": false})");
        if (refuse && request.target.contains("id=D2"))
            return ScriptedResponse::json(
                R"({"ok": false, "error": "EL ARCHIVO SUPERA EL LÍMITE PERMITIDO PARA SINCRONIZACIÓN."})",
                413);
        return ScriptedResponse::json(R"({"ok": true})");
    };
    const QString host = m_server.address();
    const QString code = QStringLiteral("123456");
    int pending = 0;
    // With a counter given, a refused file is counted there and the pass goes on, in contrast to
    // UploadStopsAtTheFirstRefusedFile: D1 and D3 are sent, and D2 is left. The empty fourth
    // argument sets no limit on the kinds of file.
    EXPECT_EQ(run(m_client.uploadLocalFiles(host, code, 5s, std::nullopt, &pending)), 2);
    EXPECT_EQ(pending, 1);

    refuse = false;
    m_server.requests.clear();
    pending = 0;
    // Only D2 is taken up again; the two sent in the first pass were remembered although that pass
    // was not complete.
    EXPECT_EQ(run(m_client.uploadLocalFiles(host, code, 5s, std::nullopt, &pending)), 1);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(fileRequests(m_server.requests),
              (QStringList{QStringLiteral("GET files/status D2"), QStringLiteral("POST files/upload D2")}));
}

TEST_F(SyncClientFilesTest, DownloadsCountPendingFilesAndKeepTheirMarkers)
{
    syncfixture::seedOrganization();
    // The path is a marker and not a local file: kind, id and file name of something still to be
    // fetched from the master.
    syncfixture::put(QStringLiteral("worker_documents"),
                     {{"id", "D1"},
                      {"user_id", "U1"},
                      {"document_type", "CEDULA"},
                      {"file_path", "velq-file://worker_document/D1/cedula.pdf"},
                      {"created_at", syncfixture::kT0},
                      {"created_by", "local-super-admin"}});
    syncfixture::put(QStringLiteral("worker_documents"),
                     {{"id", "D2"},
                      {"user_id", "U1"},
                      {"document_type", "CEDULA"},
                      {"file_path", "velq-file://worker_document/D2/otro.pdf"},
                      {"created_at", syncfixture::kT0},
                      {"created_by", "local-super-admin"}});
    // D1 is served with a blank x-velq-filename header, so the name has to come from the marker:
    // cedula.pdf, stored as D1__cedula.pdf. D2 is not there yet and answers 404.
    m_server.handler = [](const ScriptedRequest &request) {
        if (request.target.contains("id=D1"))
            return ScriptedResponse{200, "PDF-BYTES", {{"x-velq-filename", "  "}}, false};
        return ScriptedResponse::json(
            R"({"ok": false, "error": "El archivo aún no está disponible en el servidor."})", 404);
    };
    const FileSyncStats stats =
        run(m_client.relinkAndDownloadFiles(m_server.address(), QStringLiteral("123456"), 5s));
    EXPECT_EQ(stats.downloaded, 1);
    EXPECT_EQ(stats.pending, 1);
    const QString stored =
        syncfixture::rowById(QStringLiteral("worker_documents"), QStringLiteral("D1"))
            .value(QStringLiteral("file_path"))
            .toString();
    EXPECT_TRUE(stored.endsWith(QStringLiteral("D1__cedula.pdf"))) << stored.toStdString();
    QFile file(stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("PDF-BYTES"));
    // The marker of the missing file must survive, since it is what a later pass needs to find and
    // fetch it.
    EXPECT_EQ(syncfixture::rowById(QStringLiteral("worker_documents"), QStringLiteral("D2"))
                  .value(QStringLiteral("file_path"))
                  .toString(),
              QStringLiteral("velq-file://worker_document/D2/otro.pdf"));
}

// Qt's warnings that a reply reported its failure a second time.
class RepeatedReplyFailures
{
public:
    RepeatedReplyFailures()
    {
        // Set to zero before the handler is installed, so no message can be counted and then
        // erased.
        s_seen = 0;
        s_previous = qInstallMessageHandler(&RepeatedReplyFailures::handle);
    }
    ~RepeatedReplyFailures() { qInstallMessageHandler(s_previous); }
    // A copy would restore the handler a second time when destroyed, so copying is ruled out.
    RepeatedReplyFailures(const RepeatedReplyFailures &) = delete;
    RepeatedReplyFailures &operator=(const RepeatedReplyFailures &) = delete;

    int seen() const { return s_seen; }

private:
    // Passes every message on, counted or not, so the test's output stays complete.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(QLatin1String("must only be called once")))
            ++s_seen;
        if (s_previous)
            s_previous(type, context, text);
    }

    // Static because Qt takes a plain function pointer, which cannot carry an object. For that
    // reason only one object may exist at a time: a second would store this class's own handler as
    // the previous one, and it would then call itself without end.
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_seen = 0;
};

// A file the master does not hold answers 404; the client reads that answer to
// its end and leaves the file pending. Cutting the reply once its head had
// come made Qt report the reply's failure twice ("... must only be called
// once") whenever the 404 itself was already on its way; here the body
// follows the head later, so a client that cuts is seen cutting.
TEST_F(SyncClientFilesTest, AFileTheMasterLacksIsLeftPendingWithoutCuttingItsAnswer)
{
    syncfixture::seedOrganization();
    syncfixture::put(QStringLiteral("worker_documents"),
                     {{"id", "D1"},
                      {"user_id", "U1"},
                      {"document_type", "CEDULA"},
                      {"file_path", "velq-file://worker_document/D1/cedula.pdf"},
                      {"created_at", syncfixture::kT0},
                      {"created_by", "local-super-admin"}});
    m_server.handler = [](const ScriptedRequest &) {
        ScriptedResponse missing = ScriptedResponse::json(
            R"({"ok": false, "error": "El archivo aún no está disponible en el servidor."})", 404);
        // Leaves 150 ms between head and body, a gap wide enough for a client that gives up at the
        // 404 to be seen closing the connection.
        missing.bodyAfterMs = 150;
        return missing;
    };
    // Must exist before the request starts and until the last check, so that a warning given late
    // in the exchange is counted as well.
    RepeatedReplyFailures failures;
    const FileSyncStats stats =
        run(m_client.relinkAndDownloadFiles(m_server.address(), QStringLiteral("123456"), 5s));
    EXPECT_EQ(stats.downloaded, 0);
    EXPECT_EQ(stats.pending, 1);
    ASSERT_EQ(m_server.requests.size(), 1);
    // Keeps the event loop turning until the server has seen the connection close. Whether an
    // answer was cut is settled only then; checking cutAnswers earlier could pass too soon.
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_server.closedConnections == 1; }, 5000));
    EXPECT_EQ(m_server.cutAnswers, 0);
    EXPECT_EQ(failures.seen(), 0);
    EXPECT_EQ(syncfixture::rowById(QStringLiteral("worker_documents"), QStringLiteral("D1"))
                  .value(QStringLiteral("file_path"))
                  .toString(),
              QStringLiteral("velq-file://worker_document/D1/cedula.pdf"));
    // The text of the 404 must not have ended up in the archive as if it were the document.
    EXPECT_FALSE(findStoredSyncFile(QStringLiteral("D1"), QStringLiteral("worker_document"))
                     .has_value());
}

TEST_F(SyncClientFilesTest, AnnouncedLengthAboveTheLimitIsRefusedBeforeStoring)
{
    m_server.handler = [](const ScriptedRequest &) {
        // One byte more than 10 MiB, so the refusal is checked right past that size.
        return ScriptedResponse{200, QByteArray(10 * 1024 * 1024 + 1, 'x'), {}, false};
    };
    try {
        // Called directly for one file, so the failure is thrown to the caller and not counted as
        // pending.
        run(m_client.downloadBinary(
            QStringLiteral("A1"), m_server.address(), QStringLiteral("announcement"),
            QStringLiteral("velq-file://announcement/A1/aviso.pdf"), QStringLiteral("123456"), 5s));
        FAIL();
    } catch (const RuleError &failure) {
        EXPECT_EQ(failure.message(),
                  QStringLiteral("EL ARCHIVO REMOTO SUPERA EL LÍMITE DE SINCRONIZACIÓN."));
    }
    // A refused download leaves nothing in the archive that a later look-up could mistake for the
    // file.
    EXPECT_FALSE(
        findStoredSyncFile(QStringLiteral("A1"), QStringLiteral("announcement")).has_value());
}

TEST_F(SyncClientFilesTest, ChatAttachmentTheMasterHoldsGoesFromCheckingToUploaded)
{
    syncfixture::seedOrganization();
    syncfixture::put(QStringLiteral("chat_threads"), {{"id", "T1"},
                                                      {"company_id", "C1"},
                                                      {"type", "PRIVATE"},
                                                      {"title", "T"},
                                                      {"created_at", syncfixture::kT0},
                                                      {"created_by", "U1"}});
    const QString path = QDir(syncFolderDirectory(QStringLiteral("chat_attachment")))
                             .filePath(QStringLiteral("M1__foto.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'f'));
    file.close();
    // The thread has to be stored before the message that refers to it, and the attachment path
    // names the file just written.
    syncfixture::put(QStringLiteral("chat_messages"), {{"id", "M1"},
                                                       {"thread_id", "T1"},
                                                       {"sender_user_id", "U1"},
                                                       {"sender_name", "A"},
                                                       {"body", "FOTO"},
                                                       {"created_at", syncfixture::kT0},
                                                       {"attachment_path", path},
                                                       {"sync_status", "PENDING"}});
    QList<ChatUploadProgress> seen;
    // The signal is used here without arguments, so each call reads the state of M1 at that moment
    // from chatUploads(). Collecting them gives the order of the stages and not just the last one.
    QObject::connect(&m_client, &LocalSyncClient::chatUploadsChanged, &m_client,
                     [&] { seen.append(m_client.chatUploads().value(QStringLiteral("M1"))); });
    m_server.handler = [](const ScriptedRequest &) {
        return ScriptedResponse::json(
            R"({"ok": true, "exists": true, "sameSize": true, "sameHash": true})");
    };
    // Limited to the kind chat_attachment, so documents or other files would not take part in this
    // pass.
    const int uploaded =
        run(m_client.uploadLocalFiles(m_server.address(), QStringLiteral("123456"), 5s,
                                      QSet<QString>{QStringLiteral("chat_attachment")}));
    // Nothing was sent, so the count is 0 although the attachment ends as uploaded; the single
    // request is the status question.
    EXPECT_EQ(uploaded, 0);
    ASSERT_EQ(m_server.requests.size(), 1);
    const QUrlQuery query(QString::fromUtf8(
        m_server.requests[0].target.mid(m_server.requests[0].target.indexOf('?') + 1)));
    // Size and hash go with the question, which is what lets the master say that it holds the same
    // content without receiving it.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("size")), QStringLiteral("1000"));
    EXPECT_EQ(
        query.queryItemValue(QStringLiteral("sha256")),
        QString::fromLatin1(
            QCryptographicHash::hash(QByteArray(1000, 'f'), QCryptographicHash::Sha256).toHex()));
    // Exactly two states: with the content already on the master there is no Uploading in between.
    // The second gives 1000 of 1000 bytes, so the fraction is complete even though none were
    // transferred.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], (ChatUploadProgress{ChatUploadStage::Checking, 0, 1000}));
    EXPECT_EQ(seen[1], (ChatUploadProgress{ChatUploadStage::Uploaded, 1000, 1000}));
    EXPECT_EQ(seen[1].fraction(), 1.0);
}

} // namespace
