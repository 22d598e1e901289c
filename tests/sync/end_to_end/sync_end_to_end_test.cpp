// End to end: client nodes (this process, one store folder at a time) against
// a real master behind a real TLS front (see master_front_fixture.h).

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "master_front_fixture.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/client/sync_activity.h"
#include "sync/files/file_archive.h"
#include "sync/master/sync_server_fixture.h"
#include "sync/merge/change_log.h"
#include "sync/sync_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kCompleted = QStringLiteral("SINCRONIZACIÓN COMPLETADA. ARCHIVOS AL DÍA.");

template <typename T> T run(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

// Runs the event loop until the task has finished.
template <typename T> T finish(QCoro::Task<T> &task)
{
    return run(std::move(task));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SyncEndToEndTest : public MasterFrontTest
{
protected:
    void SetUp() override
    {
        MasterFrontTest::SetUp();
        if (!startedWell())
            return;
        openClient(QStringLiteral("a"));
    }

    // Every step of the sync's work shown from now on, in order, into `steps`.
    void recordActivity(QStringList &steps)
    {
        SyncActivity::instance().reset();
        QObject::connect(&SyncActivity::instance(), &SyncActivity::changed, &m_client, [&steps] {
            const SyncActivity &activity = SyncActivity::instance();
            if (activity.busy())
                steps.append(activity.current().text());
        });
    }

    // Where the master keeps a worker document's file.
    QString documentOnMaster(const QString &documentId)
    {
        return onMaster(QStringLiteral("SELECT file_path FROM worker_documents WHERE id = ?"),
                        {documentId})
            .toString();
    }

    // Company, branch and two workers created on this client by the super
    // administrator; returns {company, branch, worker 1, worker 2}.
    QStringList seedOrganization(const QString &name = QStringLiteral("ACME"))
    {
        signInSuperAdmin();
        const QString company = store().organization().createCompany(companyInput(name));
        BranchInput branch;
        branch.companyId = company;
        branch.name = QStringLiteral("NORTE");
        branch.city = QStringLiteral("BOGOTÁ");
        const QString branchId = store().organization().createBranch(branch);
        QuickWorkerInput first;
        first.fullName = QStringLiteral("ana pérez");
        first.identityNumber = QStringLiteral("1001");
        QuickWorkerInput second;
        second.fullName = QStringLiteral("luis gómez");
        second.identityNumber = QStringLiteral("1002");
        const QString w1 = store().workers().createQuickWorker(branchId, first);
        const QString w2 = store().workers().createQuickWorker(branchId, second);
        return {company, branchId, w1, w2};
    }

    // A PDF document of a worker, archived as the worker page does.
    QString addDocument(const QString &workerId, const QByteArray &bytes)
    {
        const QString picked = path(QStringLiteral("cedula.pdf"));
        QFile file(picked);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const QString archived = archivePdf(picked, QStringLiteral("worker_documents"));
        return store().workers().addWorkerDocument(workerId, QStringLiteral("CEDULA"), archived);
    }

    // A thread of the company with both workers as members.
    void seedThread(const QString &company, const QString &w1, const QString &w2)
    {
        syncfixture::put(QStringLiteral("chat_threads"), {{"id", "T1"},
                                                          {"company_id", company},
                                                          {"type", "PRIVATE"},
                                                          {"title", "ANA Y LUIS"},
                                                          {"created_at", LocalDatabase::now()},
                                                          {"created_by", w1}});
        for (const QString &user : {w1, w2})
            syncfixture::put(QStringLiteral("chat_members"), {{"thread_id", "T1"},
                                                              {"user_id", user},
                                                              {"joined_at", LocalDatabase::now()},
                                                              {"can_write", 1}});
    }

    // A message written on this client, waiting for the chat lane.
    void writeMessage(const QString &id, const QString &sender, const QString &body,
                      const QString &attachment = QString())
    {
        QVariantMap values{{"id", id},
                           {"thread_id", "T1"},
                           {"sender_user_id", sender},
                           {"sender_name", "ANA PÉREZ"},
                           {"body", body},
                           {"created_at", LocalDatabase::now()},
                           {"updated_at", LocalDatabase::now()},
                           {"delivery_status", "PENDING"},
                           {"sync_status", "PENDING"}};
        if (!attachment.isEmpty()) {
            values.insert(QStringLiteral("attachment_path"), attachment);
            values.insert(QStringLiteral("attachment_name"), QFileInfo(attachment).fileName());
            values.insert(QStringLiteral("attachment_type"), QStringLiteral("FILE"));
            values.insert(QStringLiteral("attachment_size"), QFileInfo(attachment).size());
        }
        syncfixture::put(QStringLiteral("chat_messages"), values);
    }

};

TEST_F(SyncEndToEndTest, ClientsShareEditsAndFilesThroughTheMaster)
{
    // Client A links to the empty master, creates data and a document, syncs.
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    EXPECT_EQ(linked.message,
              QStringLiteral("DISPOSITIVO VINCULADO CORRECTAMENTE, INCLUIDOS LOS ARCHIVOS."));
    EXPECT_EQ(store().nodeSettings().configuredServerHost(), m_front.address());
    EXPECT_TRUE(store().nodeSettings().offlineReady());

    const QStringList org = seedOrganization();
    const QByteArray pdf = "%PDF-1.4 cedula de ana";
    const QString document = addDocument(org[2], pdf);
    ASSERT_GT(store().nodeSettings().pendingSyncCount(), 0);
    const SyncResult first = sync();
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    EXPECT_EQ(first.message, kCompleted);
    EXPECT_GT(first.sent, 0);
    EXPECT_GT(first.applied, 0);
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME"));
    const QString masterFile = documentOnMaster(document);
    EXPECT_EQ(fileBytes(masterFile), pdf) << masterFile.toStdString();
    const QList<Row> okRows = sql().query(QStringLiteral(
        "SELECT message FROM sync_history WHERE direction = 'BIDIRECTIONAL' AND status = 'OK'"));
    ASSERT_EQ(okRows.size(), 1);
    EXPECT_TRUE(okRows[0]
                    .text(QStringLiteral("message"))
                    .contains(QStringLiteral("1 ARCHIVO(S) SUBIDO(S)")));

    // Client B links: it receives the master's copy and the document's file.
    openClient(QStringLiteral("b"));
    const SyncResult linkedB = link();
    ASSERT_TRUE(linkedB.ok) << linkedB.message.toStdString();
    EXPECT_GT(linkedB.received, 0);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              QStringLiteral("ACME"));
    const QString copy =
        sql()
            .scalar(QStringLiteral("SELECT file_path FROM worker_documents WHERE id = ?"),
                    {document})
            .toString();
    EXPECT_FALSE(isSyncFileMarker(copy));
    EXPECT_EQ(fileBytes(copy), pdf);
    EXPECT_TRUE(isInsideArchive(copy));

    // B renames the company; the edit reaches the master and then A.
    signInSuperAdmin();
    store().organization().updateCompany(org[0], companyInput(QStringLiteral("ACME RENOVADA")));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME RENOVADA"));

    openClient(QStringLiteral("a"));
    const SyncResult again = sync();
    ASSERT_TRUE(again.ok) << again.message.toStdString();
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              QStringLiteral("ACME RENOVADA"));
    // Nothing duplicated anywhere.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 1);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 1);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM worker_documents")).toLongLong(), 1);
}

// A laptop's file lane rests while nothing naming a file changed, and a file
// added after quiet exchanges goes with the next one, also when the same
// client object has moved between two stores meanwhile.
TEST_F(SyncEndToEndTest, AFileAddedAfterQuietExchangesTravelsWithTheNext)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(sync().ok);
    const QByteArray pdf = "%PDF-1.4 cedula tardia";
    const QString document = addDocument(org[2], pdf);
    const SyncResult next = sync();
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    EXPECT_EQ(next.message, kCompleted);
    EXPECT_EQ(fileBytes(documentOnMaster(document)), pdf);

    // Another laptop's store, linked by the same client: its own quiet
    // exchanges rest its own lane; its file goes all the same.
    openClient(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    ASSERT_TRUE(sync().ok);
    signInSuperAdmin();
    const QByteArray other = "%PDF-1.4 otra cedula";
    const QString second = addDocument(org[2], other);
    openClient(QStringLiteral("a"));
    ASSERT_TRUE(sync().ok);
    openClient(QStringLiteral("b"));
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(fileBytes(documentOnMaster(second)), other);
}

// The files an exchange's pass leaves (here, a pass of two files for five)
// go on moving by themselves, without waiting for the next exchange, and the
// count of files waiting to go up follows them down to none.
TEST_F(SyncEndToEndTest, FilesAPassLeavesGoOnWithoutWaitingForTheNextExchange)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    QList<QPair<QString, QByteArray>> documents;
    for (int i = 0; i < 5; ++i) {
        const QByteArray pdf = "%PDF-1.4 cedula " + QByteArray::number(i);
        documents.append({addDocument(org[2], pdf), pdf});
    }
    QStringList steps;
    recordActivity(steps);
    m_client.setFilesPerPass(2);
    const SyncResult first = sync();
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    EXPECT_TRUE(first.message.contains(QStringLiteral("3 ARCHIVO(S) QUEDARÁN PENDIENTES")))
        << first.message.toStdString();

    auto allOnMaster = [&] {
        for (const auto &[document, pdf] : documents) {
            if (fileBytes(documentOnMaster(document)) != pdf)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(allOnMaster, 20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return !m_client.isMovingFiles() && SyncActivity::instance().filesWaitingUp() == 0 &&
                   !SyncActivity::instance().busy();
        },
        5000));
    EXPECT_TRUE(steps.contains(QStringLiteral("SUBIENDO ARCHIVOS · 2/2 ARCHIVOS")))
        << steps.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(steps.contains(QStringLiteral("SUBIENDO ARCHIVOS · 1/1 ARCHIVOS")))
        << steps.join(QStringLiteral(" | ")).toStdString();
    const SyncResult next = sync();
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    EXPECT_EQ(next.message, kCompleted);
}

// The files a link's pass leaves go on coming by themselves; an exchange
// while the lane's first pass of its own is still under way (forty files)
// counts them from where the link's pass left them, so it never says the
// files are up to date while one is still to come.
TEST_F(SyncEndToEndTest, AnExchangeRightAfterALinkCountsTheFilesStillToCome)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    constexpr int kDocuments = 120;
    constexpr int kPerPass = 40;
    for (int i = 0; i < kDocuments; ++i)
        addDocument(org[2], "%PDF-1.4 cedula " + QByteArray::number(i));
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_client.isMovingFiles(); }, 30000));

    openClient(QStringLiteral("b"));
    m_client.setFilesPerPass(kPerPass);
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    EXPECT_TRUE(linked.message.contains(
        QStringLiteral("%1 ARCHIVO(S) QUEDARÁN PENDIENTES").arg(kDocuments - kPerPass)))
        << linked.message.toStdString();
    const SyncResult next = sync();
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    int missing = 0;
    for (const Row &row : sql().query(QStringLiteral("SELECT file_path FROM worker_documents")))
        missing += QFileInfo(row.value(QStringLiteral("file_path")).toString()).isFile() ? 0 : 1;
    EXPECT_GT(missing, 0) << "the lane's first pass is still under way";
    if (missing > 0) {
        EXPECT_FALSE(next.message.contains(QStringLiteral("AL DÍA"))) << next.message.toStdString();
        EXPECT_TRUE(next.message.contains(QStringLiteral("QUEDARÁN PENDIENTES")))
            << next.message.toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_client.isMovingFiles(); }, 30000));
    m_client.setFilesPerPass(200);
    const SyncResult settled = sync();
    ASSERT_TRUE(settled.ok) << settled.message.toStdString();
    EXPECT_EQ(settled.message, kCompleted);
}

// A first link says what it is doing: the download of the master's copy,
// how many records it stores, and the files it fetches of how many.
TEST_F(SyncEndToEndTest, AFirstLinkShowsItsStagesAndCounts)
{
    openClient(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    for (int i = 0; i < 3; ++i)
        addDocument(org[2], "%PDF-1.4 cedula " + QByteArray::number(i));
    ASSERT_TRUE(sync().ok);

    openClient(QStringLiteral("a"));
    QStringList steps;
    recordActivity(steps);
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    const QString all = steps.join(QStringLiteral(" | "));
    EXPECT_TRUE(steps.contains(QStringLiteral("DESCARGANDO LA BASE DEL SERVIDOR"))) << all.toStdString();
    const auto stored = std::find_if(steps.cbegin(), steps.cend(), [](const QString &step) {
        return step.startsWith(QStringLiteral("GUARDANDO LA BASE LOCAL · ")) &&
               step.endsWith(QStringLiteral(" REGISTROS RECIBIDOS"));
    });
    EXPECT_NE(stored, steps.cend()) << all.toStdString();
    EXPECT_TRUE(steps.contains(QStringLiteral("DESCARGANDO ARCHIVOS · 0/3 ARCHIVOS"))) << all.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return steps.contains(QStringLiteral("DESCARGANDO ARCHIVOS · 3/3 ARCHIVOS")); }, 5000))
        << all.toStdString();
}

// Once a pass of the file lane has left nothing to do, the next ones read
// only the rows changed since: a file added here goes, a file added on the
// master arrives, and the rows that did not change are not looked at again.
TEST_F(SyncEndToEndTest, AfterAQuietPassTheFileLaneReadsOnlyTheRowsThatChanged)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    constexpr int kDocuments = 20;
    for (int i = 0; i < kDocuments; ++i)
        addDocument(org[2], "%PDF-1.4 cedula " + QByteArray::number(i));
    ASSERT_TRUE(sync().ok);
    const SyncResult quiet = sync();
    ASSERT_TRUE(quiet.ok) << quiet.message.toStdString();
    EXPECT_EQ(quiet.message, kCompleted);
    ASSERT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM worker_documents")).toInt(),
              kDocuments);

    // A document added here: its row is read, not the twenty others.
    quint64 read = LocalSyncClient::fileReferencesRead();
    const QByteArray mine = "%PDF-1.4 cedula nueva";
    const QString document = addDocument(org[2], mine);
    const SyncResult sent = sync();
    ASSERT_TRUE(sent.ok) << sent.message.toStdString();
    EXPECT_EQ(sent.message, kCompleted);
    EXPECT_LT(LocalSyncClient::fileReferencesRead() - read, quint64(kDocuments));
    const QString onTheMaster = documentOnMaster(document);
    EXPECT_EQ(fileBytes(onTheMaster), mine);

    // A document the master gains (written there by another program) comes
    // down with the next exchange, its row read alone.
    QString error;
    ASSERT_TRUE(m_master.exec(
        QStringLiteral("INSERT INTO worker_documents (id, user_id, document_type, file_path, "
                       "is_active, created_at, created_by) SELECT 'doc-del-maestro', user_id, "
                       "document_type, file_path, 1, created_at, created_by FROM "
                       "worker_documents WHERE id = '%1'")
            .arg(document),
        &error))
        << error.toStdString();
    read = LocalSyncClient::fileReferencesRead();
    const SyncResult received = sync();
    ASSERT_TRUE(received.ok) << received.message.toStdString();
    EXPECT_EQ(received.message, kCompleted);
    EXPECT_LT(LocalSyncClient::fileReferencesRead() - read, quint64(kDocuments));
    const QString copy = sql()
                             .scalar(QStringLiteral("SELECT file_path FROM worker_documents "
                                                    "WHERE id = 'doc-del-maestro'"))
                             .toString();
    EXPECT_TRUE(isInsideArchive(copy)) << copy.toStdString();
    EXPECT_NE(copy, onTheMaster);
    EXPECT_EQ(fileBytes(copy), mine);

    // Pointing that row at its copy changed it once more: the next pass reads
    // it alone, and after that, with nothing changed, nothing is read.
    read = LocalSyncClient::fileReferencesRead();
    ASSERT_TRUE(sync().ok);
    EXPECT_LT(LocalSyncClient::fileReferencesRead() - read, quint64(kDocuments));
    read = LocalSyncClient::fileReferencesRead();
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(LocalSyncClient::fileReferencesRead(), read);
}

// The master's large answers go gzip-encoded through the TLS front, and the
// sync client takes them as any other answer.
TEST_F(SyncEndToEndTest, GzipAnswersPassTheFrontAndTheClientExchangesThroughThem)
{
    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    QString error;
    ASSERT_TRUE(m_master.exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "1500) INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                       "entity_type, entity_id, description, created_at, sync_status) SELECT "
                       "'lg-' || i, 'u1', 'ANA', 'UPDATE', 'x', 'e1', 'CAMBIO', "
                       "'2026-01-01T00:00:00.000Z', 'SYNCED' FROM n"),
        &error))
        << error.toStdString();

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_front.address() + QStringLiteral("/api/v1/snapshot")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({m_certificate.certificate});
    request.setSslConfiguration(tls);
    request.setRawHeader("x-velq-code", kMasterLinkCode.toUtf8());
    request.setRawHeader("Accept-Encoding", "gzip");
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->rawHeader("Content-Encoding"), QByteArray("gzip"));
    const Json body = Json::parse(gunzipped(reply->readAll()).toStdString(), nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_GE(body["snapshot"]["tables"]["audit_logs"].size(), 1500u);

    const SyncResult synced = sync();
    ASSERT_TRUE(synced.ok) << synced.message.toStdString();
    EXPECT_EQ(syncfixture::count(QStringLiteral("audit_logs"), QStringLiteral("id LIKE 'lg-%'")),
              1500);
}

TEST_F(SyncEndToEndTest, ChatMessageTravelsWithDeliveredAndReadReceipts)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    seedThread(org[0], org[2], org[3]);
    ASSERT_TRUE(sync().ok);

    // Ana writes on client A.
    signIn(org[2]);
    writeMessage(QStringLiteral("M1"), org[2], QStringLiteral("HOLA LUIS"));
    const SyncResult sent = run(m_client.syncChatNow());
    ASSERT_TRUE(sent.ok) << sent.message.toStdString();
    EXPECT_EQ(sent.message, QStringLiteral("CHAT SINCRONIZADO."));
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT sync_status FROM chat_messages WHERE id = 'M1'"))
                  .toString(),
              QStringLiteral("CONFIRMED"));
    EXPECT_EQ(onMaster(QStringLiteral("SELECT body FROM chat_messages WHERE id = 'M1'")).toString(),
              QStringLiteral("HOLA LUIS"));

    // Luis on client B receives it; his delivery reaches the master.
    openClient(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    signIn(org[3]);
    ASSERT_TRUE(run(m_client.syncChatNow()).ok);
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT body FROM chat_messages WHERE id = 'M1'")).toString(),
        QStringLiteral("HOLA LUIS"));
    EXPECT_FALSE(sql()
                     .scalar(QStringLiteral("SELECT delivered_at FROM chat_local_receipts "
                                            "WHERE message_id = 'M1' AND user_id = ?"),
                             {org[3]})
                     .isNull());
    ASSERT_TRUE(run(m_client.syncChatNow()).ok);
    EXPECT_FALSE(onMaster(QStringLiteral("SELECT delivered_at FROM chat_local_receipts "
                                         "WHERE message_id = 'M1' AND user_id = ?"),
                          {org[3]})
                     .isNull());
    EXPECT_TRUE(onMaster(QStringLiteral("SELECT read_at FROM chat_local_receipts "
                                        "WHERE message_id = 'M1' AND user_id = ?"),
                         {org[3]})
                    .isNull());

    // Luis reads it (as the conversation page marks it) and the read travels.
    sql().execute(
        QStringLiteral("UPDATE chat_local_receipts SET read_at = ?, server_confirmed_at = NULL "
                       "WHERE message_id = 'M1' AND user_id = ?"),
        {LocalDatabase::now(), org[3]});
    ASSERT_TRUE(run(m_client.syncChatNow()).ok);
    EXPECT_FALSE(onMaster(QStringLiteral("SELECT read_at FROM chat_local_receipts "
                                         "WHERE message_id = 'M1' AND user_id = ?"),
                          {org[3]})
                     .isNull());
    EXPECT_FALSE(sql()
                     .scalar(QStringLiteral("SELECT server_confirmed_at FROM chat_local_receipts "
                                            "WHERE message_id = 'M1' AND user_id = ?"),
                             {org[3]})
                     .isNull());

    // Back on A, Ana sees both receipts of her message.
    openClient(QStringLiteral("a"));
    signIn(org[2]);
    ASSERT_TRUE(run(m_client.syncChatNow()).ok);
    const Row receipt =
        sql().queryOne(QStringLiteral("SELECT delivered_at, read_at FROM chat_local_receipts "
                                      "WHERE message_id = 'M1' AND user_id = ?"),
                       {org[3]});
    ASSERT_FALSE(receipt.isEmpty());
    EXPECT_FALSE(receipt.isNull(QStringLiteral("delivered_at")));
    EXPECT_FALSE(receipt.isNull(QStringLiteral("read_at")));
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_messages")).toLongLong(), 1);
}

TEST_F(SyncEndToEndTest, PurgeOnTheMasterMakesTheClientTakeItsCopy)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);
    const qint64 epoch = m_client.epoch();

    ASSERT_EQ(m_master.command(QStringLiteral("purge-all")), QStringLiteral("OK"));
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 0);

    const SyncResult result = sync();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.message, QStringLiteral("EL SERVIDOR HABÍA SIDO REINICIADO O DEPURADO. SE "
                                             "REEMPLAZÓ LA COPIA LOCAL POR LA VERSIÓN MAESTRA. "
                                             "ARCHIVOS AL DÍA."));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 0);
    EXPECT_EQ(
        store().nodeSettings().dataGeneration(),
        onMaster(QStringLiteral("SELECT value FROM app_settings WHERE key = 'data_generation'"))
            .toString()
            .toLongLong());
    EXPECT_EQ(m_client.epoch(), epoch + 1);
    // The purged company does not come back with the next exchange.
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 0);
}

TEST_F(SyncEndToEndTest, EditMadeWhileTheMasterAnswersSurvivesAndTravelsNext)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);

    ASSERT_EQ(m_master.command(QStringLiteral("hold-merge")), QStringLiteral("OK"));
    QCoro::Task<SyncResult> exchange = m_client.syncNow(30s);
    ASSERT_TRUE(m_master.waitForHeldMerge());
    // The snapshot is on its way; the person renames the company meanwhile.
    store().organization().updateCompany(org[0], companyInput(QStringLiteral("ACME EN VUELO")));
    m_master.resume();
    const SyncResult result = finish(exchange);
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              QStringLiteral("ACME EN VUELO"));
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 1);
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT sync_status FROM companies WHERE id = ?"), {org[0]})
            .toString(),
        QStringLiteral("PENDING"));
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME"));

    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME EN VUELO"));
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);
}

TEST_F(SyncEndToEndTest, EditsMadeOnTheUiThreadAllThroughAnExchangeAreNeitherLostNorConfirmed)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);

    // The person keeps renaming the company while the exchange runs its steps
    // on the worker: before the export, during it, during the merge and after.
    int edits = 0;
    int failures = 0;
    QString lastName;
    QTimer editor;
    QObject::connect(&editor, &QTimer::timeout, [&] {
        try {
            const QString name = QStringLiteral("ACME %1").arg(edits + 1);
            store().organization().updateCompany(org[0], companyInput(name));
            lastName = name;
            ++edits;
        } catch (const std::exception &) {
            ++failures;
        }
    });
    editor.start(2);
    QCoro::Task<SyncResult> exchange = m_client.syncNow(30s);
    const SyncResult result = finish(exchange);
    editor.stop();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(failures, 0);
    ASSERT_GT(edits, 0);

    // The last edit is kept and still waits to be sent.
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              lastName);
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT sync_status FROM companies WHERE id = ?"), {org[0]})
            .toString(),
        QStringLiteral("PENDING"));
    EXPECT_GE(store().nodeSettings().pendingSyncCount(), 1);

    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        lastName);
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);
}

TEST_F(SyncEndToEndTest, StoreClosedDuringAnExchangeEndsItWithItsFailure)
{
    ASSERT_TRUE(link().ok);
    seedOrganization();
    ASSERT_EQ(m_master.command(QStringLiteral("hold-merge")), QStringLiteral("OK"));
    QCoro::Task<SyncResult> exchange = m_client.syncNow(30s);
    ASSERT_TRUE(m_master.waitForHeldMerge());
    LocalDatabase::resetForTesting();
    m_master.resume();
    const SyncResult result = finish(exchange);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, LocalSyncClient::friendlyError(
                                  RuleError(QStringLiteral("La base local no ha sido inicializada."))));
    EXPECT_FALSE(m_client.isSyncing());

    // The copy on disk is as the exchange left it before the answer, and the
    // next exchange on the reopened store goes through.
    openClient(QStringLiteral("a"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 1);
    const SyncResult next = sync();
    EXPECT_TRUE(next.ok) << next.message.toStdString();
}

TEST_F(SyncEndToEndTest, AnswerArrivingAfterTheCopyWasReplacedIsDropped)
{
    // A second master behind the same front.
    TestMaster other;
    QString error;
    ASSERT_TRUE(other.start(path(QStringLiteral("other")), kMasterLinkCode, 0, &error))
        << error.toStdString();
    ASSERT_TRUE(m_front.start(path(QStringLiteral("front")), m_certificate,
                              {{QStringLiteral("/pilot-sync/"), m_master.port()},
                               {QStringLiteral("/pilot-sync-b/"), other.port()}},
                              &error))
        << error.toStdString();

    ASSERT_TRUE(link().ok);
    seedOrganization();
    ASSERT_EQ(m_master.command(QStringLiteral("hold-merge")), QStringLiteral("OK"));
    QCoro::Task<SyncResult> exchange = m_client.syncNow(30s);
    ASSERT_TRUE(m_master.waitForHeldMerge());
    // While the answer is held, this device is linked to the other master.
    const SyncResult relinked =
        run(m_client.initialDownload(m_front.address(QStringLiteral("/pilot-sync-b")), kMasterLinkCode));
    ASSERT_TRUE(relinked.ok) << relinked.message.toStdString();
    m_master.resume();
    const SyncResult result = finish(exchange);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, SyncResult::dropped().message);
    // The other master's (empty) copy stays; the held answer changed nothing.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 0);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE direction = "
                                         "'BIDIRECTIONAL'"))
                  .toLongLong(),
              0);
    other.kill();
}

TEST_F(SyncEndToEndTest, SuperAdministratorPurgesACompanyThroughTheMaster)
{
    ASSERT_TRUE(link().ok);
    const QStringList purged = seedOrganization(QStringLiteral("ACME"));
    const QString kept = store().organization().createCompany(companyInput(QStringLiteral("OTRA")));
    ASSERT_TRUE(sync().ok);
    // A change still pending travels with the purge request.
    store().organization().updateCompany(kept, companyInput(QStringLiteral("OTRA RENOVADA")));

    signInSuperAdmin();
    const SyncResult result =
        run(m_client.purgeOperationalData(kTestSuperAdminPassword, purged[0]));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("EMPRESA Y DATOS ASOCIADOS ELIMINADOS DEL SERVIDOR."));
    EXPECT_FALSE(m_client.isPurging());

    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {purged[0]})
                  .toLongLong(),
              0);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {kept}).toString(),
        QStringLiteral("OTRA RENOVADA"));
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {purged[0]})
            .toLongLong(),
        0);
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {kept}).toString(),
        QStringLiteral("OTRA RENOVADA"));
    EXPECT_EQ(
        store().nodeSettings().dataGeneration(),
        onMaster(QStringLiteral("SELECT value FROM app_settings WHERE key = 'data_generation'"))
            .toString()
            .toLongLong());
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE key LIKE "
                                         "'pending_purge:%' AND value <> ''"))
                  .toLongLong(),
              0);
    EXPECT_TRUE(store().currentUser().has_value());
    // The next exchange finds both copies in step.
    const SyncResult next = sync();
    ASSERT_TRUE(next.ok) << next.message.toStdString();
    EXPECT_EQ(next.message, kCompleted);
}

// --- Faults: each gives its message, and a later exchange completes with
// nothing lost and nothing duplicated. ---

TEST_F(SyncEndToEndTest, WrongLinkCodeIsRefusedAndTheRightOneLinks)
{
    const SyncResult refused =
        run(m_client.initialDownload(m_front.address(), QStringLiteral("000000")));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(
        refused.message,
        QStringLiteral("El código de enlace no coincide con el mostrado en la tablet servidor."));
    EXPECT_TRUE(store().nodeSettings().configuredServerHost().isEmpty());
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT status FROM sync_history WHERE direction = 'DOWNLOAD'"))
            .toString(),
        QStringLiteral("ERROR"));
    EXPECT_TRUE(link().ok);
}

TEST_F(SyncEndToEndTest, ExpiredCertificateIsRefusedAndAValidOneWorks)
{
    QString error;
    auto expired =
        makeTestCertificate(path(QStringLiteral("tls")), QStringLiteral("expired"), true, &error);
    ASSERT_TRUE(expired) << error.toStdString();
    TlsFront stale;
    ASSERT_TRUE(stale.start(path(QStringLiteral("stale-front")), *expired,
                            {{QStringLiteral("/pilot-sync/"), m_master.port()}}, &error))
        << error.toStdString();
    m_client.setTrustedCertificates({expired->certificate, m_certificate.certificate});

    const SyncResult refused = run(m_client.initialDownload(stale.address(), kMasterLinkCode));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, QStringLiteral("Error de conexión: no se pudo establecer un canal "
                                              "seguro con el servidor: el certificado del servidor "
                                              "está vencido."))
        << refused.message.toStdString();
    EXPECT_EQ(refused.certificate, SyncCertificateProblem::Invalid);
    EXPECT_TRUE(store().nodeSettings().configuredServerHost().isEmpty());
    stale.stop();
    EXPECT_TRUE(link().ok);
}

TEST_F(SyncEndToEndTest, MasterStoppedDuringTheExchangeThenCompletesWithoutDuplicates)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_EQ(m_master.command(QStringLiteral("die-on-merge")), QStringLiteral("OK"));
    const SyncResult failed = sync();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message,
              QStringLiteral(
                  "Error de formato: LA RESPUESTA DEL SERVIDOR NO ES JSON VÁLIDO (HTTP 502)."));
    EXPECT_GT(store().nodeSettings().pendingSyncCount(), 0);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral(
                      "SELECT status FROM sync_history WHERE direction = 'BIDIRECTIONAL'"))
                  .toString(),
              QStringLiteral("ERROR"));

    QString error;
    ASSERT_TRUE(m_master.restart(&error)) << error.toStdString();
    const SyncResult result = sync();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 1);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT COUNT(*) FROM users WHERE id IN (?, ?)"), {org[2], org[3]})
            .toLongLong(),
        2);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong(), 1);
}

TEST_F(SyncEndToEndTest, ConnectionCutDuringAnUploadThenCompletes)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    seedThread(org[0], org[2], org[3]);
    ASSERT_TRUE(sync().ok);

    // A large attachment, so the upload is under way when the front goes down.
    const QString attachment = QDir(syncFolderDirectory(QStringLiteral("chat_attachment")))
                                   .filePath(QStringLiteral("M9__plano.bin"));
    {
        QFile file(attachment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'p');
        for (int i = 0; i < 40; ++i)
            file.write(block);
    }
    const qint64 total = QFileInfo(attachment).size();
    signIn(org[2]);
    writeMessage(QStringLiteral("M9"), org[2], QStringLiteral("VA EL PLANO"), attachment);

    bool cut = false;
    QObject::connect(&m_client, &LocalSyncClient::chatUploadsChanged, &m_client, [&] {
        const ChatUploadProgress progress = m_client.chatUploads().value(QStringLiteral("M9"));
        if (!cut && progress.stage == ChatUploadStage::Uploading && progress.sentBytes > 0 &&
            progress.sentBytes < total) {
            cut = true;
            m_front.stop();
        }
    });
    const SyncResult failed = run(m_client.syncChatNow());
    ASSERT_TRUE(cut);
    EXPECT_FALSE(failed.ok);
    const ChatUploadProgress shown = m_client.chatUploads().value(QStringLiteral("M9"));
    EXPECT_EQ(shown.stage, ChatUploadStage::Failed);
    EXPECT_EQ(shown.fraction(), 0.0);
    EXPECT_EQ(shown.error, failed.message);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT sync_status FROM chat_messages WHERE id = 'M9'"))
                  .toString(),
              QStringLiteral("PENDING"));

    QString error;
    ASSERT_TRUE(m_front.restart(&error)) << error.toStdString();
    const SyncResult result = run(m_client.syncChatNow());
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(m_client.chatUploads().value(QStringLiteral("M9")).stage, ChatUploadStage::Uploaded);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE id = 'M9'")).toLongLong(),
        1);
    const QString onMasterPath =
        onMaster(QStringLiteral("SELECT attachment_path FROM chat_messages WHERE id = 'M9'"))
            .toString();
    EXPECT_EQ(QFileInfo(onMasterPath).size(), total);
    // One stored file for the message on the master, no half copies left.
    const QStringList stored = QDir(QFileInfo(onMasterPath).absolutePath())
                                   .entryList({QStringLiteral("M9__*")}, QDir::Files);
    EXPECT_EQ(stored.size(), 1) << stored.join(QLatin1Char(',')).toStdString();
}


// One super administrator for the network, the master's: a client takes its
// credentials when it links, and restarting either node changes no password
// anywhere.
TEST_F(SyncEndToEndTest, RestartingALinkedClientOrTheMasterChangesNoPassword)
{
    LocalDatabase::resetForTesting();
    const QString configPath = path(QStringLiteral("client-b/installation.ini"));
    QString ownPassword;
    const InstallationConfig own =
        InstallationConfig::withNewPassword(InstallationConfig::current(), &ownPassword);
    own.save(configPath);
    const auto startClient = [&] {
        LocalDatabase::resetForTesting();
        InstallationConfig::setCurrent(InstallationConfig::load(configPath), configPath);
        openClient(QStringLiteral("b"));
    };
    startClient();
    const QString login = own.superAdminLogin;
    ASSERT_TRUE(store().auth().authenticate(login, ownPassword).has_value());

    const SyncResult linked = link();
    ASSERT_TRUE(linked.ok) << linked.message.toStdString();
    const QString masterSalt =
        onMaster(QStringLiteral("SELECT password_salt FROM users WHERE id = 'local-super-admin'"))
            .toString();
    const QString masterStamp =
        onMaster(QStringLiteral("SELECT updated_at FROM users WHERE id = 'local-super-admin'"))
            .toString();
    EXPECT_EQ(InstallationConfig::load(configPath).superAdminSalt, masterSalt);
    EXPECT_TRUE(store().auth().authenticate(login, kTestSuperAdminPassword).has_value());
    EXPECT_FALSE(store().auth().authenticate(login, ownPassword).has_value());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "client restarted" : "master restarted");
        if (round == 0) {
            startClient();
        } else {
            QString error;
            ASSERT_TRUE(m_master.restart(&error)) << error.toStdString();
        }
        const SyncResult exchanged = sync();
        ASSERT_TRUE(exchanged.ok) << exchanged.message.toStdString();
        EXPECT_EQ(onMaster(QStringLiteral(
                               "SELECT password_salt FROM users WHERE id = 'local-super-admin'"))
                      .toString(),
                  masterSalt);
        EXPECT_EQ(onMaster(QStringLiteral(
                               "SELECT updated_at FROM users WHERE id = 'local-super-admin'"))
                      .toString(),
                  masterStamp);
        EXPECT_EQ(sql().scalar(QStringLiteral(
                                   "SELECT password_salt FROM users WHERE id = 'local-super-admin'"))
                      .toString(),
                  masterSalt);
        EXPECT_TRUE(store().auth().authenticate(login, kTestSuperAdminPassword).has_value());
        EXPECT_FALSE(store().auth().authenticate(login, ownPassword).has_value());
    }
}

} // namespace

// A client and a master that both keep a change sequence exchange only what
// changed: nothing at all when nothing did, and then a single edit alone.
TEST_F(SyncEndToEndTest, AnExchangeCarriesOnlyWhatChangedSinceTheLastOne)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    const SyncResult first = sync();
    ASSERT_TRUE(first.ok) << first.message.toStdString();
    EXPECT_GT(first.sent, 0);
    const qint64 masterRows =
        onMaster(QStringLiteral("SELECT COUNT(*) FROM users")).toLongLong();
    ASSERT_GT(masterRows, 2);

    const SyncResult idle = sync();
    ASSERT_TRUE(idle.ok) << idle.message.toStdString();
    EXPECT_EQ(idle.message, kCompleted);
    EXPECT_EQ(idle.sent, 0);
    EXPECT_EQ(idle.received, 0);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT records_sent FROM sync_history ORDER BY created_at "
                                      "DESC, rowid DESC LIMIT 1"))
                  .toLongLong(),
              0);

    // One rename: the company row (and its audit row) go, and come back as
    // the master took them; the other client's copy takes it from there.
    store().organization().updateCompany(org[0], companyInput(QStringLiteral("ACME SUR")));
    const SyncResult renamed = sync();
    ASSERT_TRUE(renamed.ok) << renamed.message.toStdString();
    EXPECT_GE(renamed.sent, 1);
    EXPECT_LE(renamed.sent, 3);
    EXPECT_LE(renamed.received, 3);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME SUR"));
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 0);

    openClient(QStringLiteral("b"));
    ASSERT_TRUE(link().ok);
    ASSERT_TRUE(sync().ok);
    openClient(QStringLiteral("a"));
    signInSuperAdmin();
    store().organization().updateCompany(org[0], companyInput(QStringLiteral("ACME OESTE")));
    ASSERT_TRUE(sync().ok);
    openClient(QStringLiteral("b"));
    const SyncResult taken = sync();
    ASSERT_TRUE(taken.ok) << taken.message.toStdString();
    EXPECT_LE(taken.received, 3);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              QStringLiteral("ACME OESTE"));
}

// A row the master refuses (its own copy is newer) comes back as the master
// holds it, even though the master's copy did not change since the client's
// last exchange.
TEST_F(SyncEndToEndTest, ARowTheMasterRefusesComesBackAsTheMasterHoldsIt)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(sync().ok);
    // A clock set back: the edit is older than the master's copy.
    syncfixture::change(QStringLiteral("companies"), org[0],
                        {{"name", "ACME ATRASADA"}, {"updated_at", "2020-01-01T00:00:00.000Z"}});
    const SyncResult result = sync();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME"));
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              QStringLiteral("ACME"));
}

// A master whose store went back to an older copy no longer knows the
// sequence a client asks from: the client exchanges whole snapshots once and
// then changes again.
TEST_F(SyncEndToEndTest, AClientAheadOfTheMastersSequenceTakesWholeSnapshotsOnce)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);
    store().writeSetting(QStringLiteral("sync_master_sequence"), QStringLiteral("999999999"));
    store().organization().updateCompany(org[0], companyInput(QStringLiteral("ACME NORTE")));
    const SyncResult whole = sync();
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_GT(whole.sent, 5); // the whole copy
    EXPECT_EQ(
        onMaster(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]}).toString(),
        QStringLiteral("ACME NORTE"));
    const qint64 sequence =
        store().readSetting(QStringLiteral("sync_master_sequence")).toLongLong();
    EXPECT_GT(sequence, 0);
    EXPECT_LT(sequence, 999999999);
    const SyncResult idle = sync();
    ASSERT_TRUE(idle.ok) << idle.message.toStdString();
    EXPECT_EQ(idle.sent, 0);
    EXPECT_EQ(idle.received, 0);
}

// A master whose copy went back (restored from an older backup, its files
// with it) cannot answer changes since this client's sequence: the exchange
// takes whole snapshots, and the files it had confirmed are offered again
// at once, even though no row naming them changed here.
TEST_F(SyncEndToEndTest, FilesAreOfferedAgainToAMasterWhoseCopyWentBack)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    const QByteArray pdf = "%PDF-1.4 cedula confirmada";
    const QString document = addDocument(org[2], pdf);
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(sync().ok);
    const QString onTheMaster = documentOnMaster(document);
    ASSERT_EQ(fileBytes(onTheMaster), pdf);

    ASSERT_TRUE(QFile::remove(onTheMaster));
    store().writeSetting(QStringLiteral("sync_master_sequence"), QStringLiteral("999999999"));
    const SyncResult whole = sync();
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_EQ(whole.message, kCompleted);
    EXPECT_EQ(fileBytes(documentOnMaster(document)), pdf);
}

// A copy that went apart with nothing of its own to send (a row written with
// the change log paused) is found by the check an exchange makes once one is
// due, and the next exchange takes whole snapshots and mends it. A check that
// finds the copies alike is not made again at every exchange.
TEST_F(SyncEndToEndTest, ACopyApartIsFoundByTheCheckAndMendedByTheNextExchange)
{
    ASSERT_TRUE(link().ok);
    const QStringList org = seedOrganization();
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(sync().ok);
    const QString due = QStringLiteral("sync_check_due");
    const QString checkedAt = QStringLiteral("sync_checked_at");
    EXPECT_EQ(store().readSetting(due), QStringLiteral("0"));
    const QString checked = store().readSetting(checkedAt);
    EXPECT_FALSE(checked.isEmpty());
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(store().readSetting(checkedAt), checked);

    changelog::setLogging(sql(), false);
    sql().execute(QStringLiteral("UPDATE companies SET name = 'ACME PERDIDA' WHERE id = ?"),
                  {org[0]});
    changelog::setLogging(sql(), true);
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(store().readSetting(checkedAt), checked); // not due yet: nothing seen

    store().writeSetting(due, QStringLiteral("1"));
    const SyncResult checking = sync();
    ASSERT_TRUE(checking.ok) << checking.message.toStdString();
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT message FROM sync_history ORDER BY created_at "
                                         "DESC, rowid DESC LIMIT 1"))
                  .toString(),
              QStringLiteral("LA COPIA LOCAL DIFIERE DEL SERVIDOR EN COMPANIES. EL PRÓXIMO "
                             "INTERCAMBIO LA COMPARARÁ COMPLETA."));

    const SyncResult whole = sync();
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {org[0]})
                  .toString(),
              QStringLiteral("ACME"));
    EXPECT_TRUE(changelog::masterSequence(store()).has_value());
}
