#include "sync_server_fixture.h"

#include "data/installation_config.h"
#include "data/passwords.h"
#include "sync/files/file_archive.h"
#include "sync/master/sync_server_backend.h"
#include "sync/wire/sync_tables.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

// Returns the first match, ignoring case as HTTP header names require. A missing header and one
// with an empty value both look empty here; hasHeader tells them apart.
QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

bool HttpReply::hasHeader(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Json HttpReply::json() const
{
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
    // throw, and is_object() is false for it; error() relies on that.
    return Json::parse(body.toStdString(), nullptr, false);
}

QString HttpReply::error() const
{
    const Json value = json();
    // The checks run in this order because a const JSON value may only be indexed by a key it
    // holds. Any other body, a success included, gives an empty string.
    if (!value.is_object() || !value.contains("error") || !value["error"].is_string())
        return QString();
    return QString::fromStdString(value["error"].get<std::string>());
}

QByteArray gunzipped(const QByteArray &body)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper, so a bare zlib stream or
    // plain text fails in inflate and the result is empty.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    z.avail_in = uInt(body.size());
    int status = Z_OK;
    // Each pass adds room for 256 KiB and then cuts off what inflate left unused. A 300 KiB body
    // fills the first pass, writes 44 KiB in the second and is trimmed by 212 KiB. A truncated
    // body ends the loop too: with no input left, inflate reports an error rather than Z_OK.
    while (status == Z_OK) {
        const qsizetype used = out.size();
        out.resize(used + 256 * 1024);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        z.avail_out = 256 * 1024;
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - qsizetype(z.avail_out));
    }
    // Input left over after the end of the stream means bytes follow the gzip body, so it does not
    // count as whole.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : QByteArray();
}

void SyncServerTest::SetUp()
{
    StoreTest::SetUp();
    // The code and the warming choice are set before start, so the service never listens without
    // them. A test class that wants warmed digests must set m_warmDigestsAtStart before this SetUp
    // runs.
    store().writeSetting(QStringLiteral("pairing_code"), kCode);
    m_server = std::make_unique<LocalSyncServer>(LocalDatabase::instance());
    m_server->setDigestsWarmedAtStart(m_warmDigestsAtStart);
    m_server->start(QHostAddress::LocalHost, quint16(0));
    m_port = quint16(m_server->port());
    m_network = std::make_unique<QNetworkAccessManager>();
}

void SyncServerTest::TearDown()
{
    // Teardown goes in reverse order of use: the client first, then the service, and the store
    // last because the service was built on it. The null check covers a SetUp that ended before
    // the service was made.
    m_network.reset();
    if (m_server && m_server->isListening())
        m_server->stop();
    m_server.reset();
    StoreTest::TearDown();
}

HttpReply SyncServerTest::send(const QByteArray &method, const QString &pathAndQuery,
                               const QByteArray &body, const QString &code,
                               const HeaderList &headers)
{
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery)));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Null, not empty, is what means "no code" here, and likewise "no body" below.
    if (!code.isNull())
        request.setRawHeader("x-velq-code", code.toUtf8());
    if (!body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
    // Applied last, so a caller's header replaces one set above under the same name.
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = body.isNull() && method == "GET"
                               ? m_network->get(request)
                               : m_network->sendCustomRequest(request, method, body);
    // The nested loop makes the asynchronous request look synchronous: it returns when the reply
    // finishes or after 60 seconds, whichever comes first.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(60000);
    loop.exec();
    HttpReply answer;
    if (!reply->isFinished()) {
        reply->abort();
        answer.networkError = QStringLiteral("timeout");
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.append(pair);
    answer.body = reply->readAll();
    // Qt reports 4xx and 5xx answers as errors as well. Asking for status 0 keeps those out: a 413
    // has its status and body, and networkError stays empty.
    if (reply->error() != QNetworkReply::NoError && answer.status == 0)
        answer.networkError = reply->errorString();
    reply->deleteLater();
    return answer;
}

// Sends the bytes exactly as given, which lets a test send requests QNetworkAccessManager would
// not produce. It returns what has arrived when the answer is complete, the peer disconnects or 10
// seconds pass, so the result may be partial or empty.
QByteArray SyncServerTest::sendRaw(const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        answer += socket.readAll();
        // Headers and a body of the announced length are enough.
        const qsizetype end = answer.indexOf("\r\n\r\n");
        // The head can arrive in several pieces; until its blank line is in, wait for the next
        // readyRead.
        if (end < 0)
            return;
        const QByteArray head = answer.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        // Without a Content-Length the length stays 0 and the wait ends as soon as the head is
        // complete, with whatever part of a body came along.
        qint64 length = 0;
        if (at >= 0)
            length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 120 and a length of 30,
        // the loop stops once 154 bytes are in.
        if (answer.size() - end - 4 >= length)
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(10000);
    loop.exec();
    return answer;
}

void SyncServerTest::seedCompany(const QString &companyId, const QString &branchId)
{
    // The company goes in before the branch, whose row refers to it.
    const QString now = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, "
                                 "updated_at, updated_by) VALUES (?, ?, ?, 'test', ?, 'test')"),
                  {companyId, QStringLiteral("EMPRESA ") + companyId, now, now});
    sql().execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, "
                                 "created_by, updated_at, updated_by) "
                                 "VALUES (?, ?, ?, ?, 'test', ?, 'test')"),
                  {branchId, companyId, QStringLiteral("SEDE ") + branchId, now, now});
}

void SyncServerTest::seedUser(const QString &id, const QString &companyId, const QString &branchId,
                              const QString &fullName, const QString &role, bool active)
{
    const QString now = LocalDatabase::now();
    // An empty company or branch id is stored as NULL, not as empty text. The username is the id
    // itself.
    sql().execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, "
                                 "username, role, is_active, created_at, created_by, updated_at, "
                                 "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'test', ?, 'test')"),
                  {id, companyId.isEmpty() ? QVariant() : QVariant(companyId),
                   branchId.isEmpty() ? QVariant() : QVariant(branchId), fullName, id, role,
                   qint64(active ? 1 : 0), now, now});
}

void SyncServerTest::seedChatThread()
{
    // Brings its own company and branch, so a test using this does not seed c1 and b1 as well. The
    // user comes before the thread and the membership that name her.
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    seedUser(QStringLiteral("ana"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("ANA"));
    sql().execute(QStringLiteral(
        "INSERT INTO chat_threads (id, company_id, type, title, created_at, created_by) "
        "VALUES ('t1', 'c1', 'GROUP', 'G', '2026-01-01T00:00:00.000Z', 'ana')"));
    sql().execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                 "VALUES ('t1', 'ana', '2026-01-01T00:00:00.000Z')"));
}

void SyncServerTest::seedSuperAdmin()
{
    const InstallationConfig &config = InstallationConfig::current();
    const QString now = LocalDatabase::now();
    sql().execute(QStringLiteral("INSERT OR IGNORE INTO users (id, full_name, username, role, "
                                 "is_active, created_at, created_by, updated_at, updated_by) "
                                 "VALUES ('local-super-admin', 'SUPER ADMINISTRADOR', ?, "
                                 "'SUPER_ADMIN', 1, ?, 'system', ?, 'system')"),
                  {config.superAdminLogin, now, now});
    // The insert above is skipped when the row already exists, so the password, the active flag
    // and the cleared deletion are set here for both cases.
    sql().execute(QStringLiteral("UPDATE users SET password_salt = ?, password_hash = ?, "
                                 "is_active = 1, deleted_at = NULL WHERE id = 'local-super-admin'"),
                  {config.superAdminSalt, config.superAdminDigest});
}

QString SyncServerTest::storeFingerprint()
{
    QString text;
    for (const QString &table : syncTableNames()) {
        // Ordering by rowid gives two calls the same text when nothing changed, so tests can
        // compare the strings directly. NULL and empty text read alike in it.
        for (const Row &row :
             sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
            text += table + QLatin1Char(':');
            for (const QVariant &value : row.values())
                text += value.toString() + QLatin1Char('|');
            text += QLatin1Char('\n');
        }
    }
    for (const QString &table :
         {QStringLiteral("app_settings"), QStringLiteral("chat_local_receipts"),
          QStringLiteral("sync_history")}) {
        for (const Row &row :
             sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
            text += table + QLatin1Char(':');
            for (const QVariant &value : row.values())
                text += value.toString() + QLatin1Char('|');
            text += QLatin1Char('\n');
        }
    }
    QDirIterator files(LocalDatabase::archiveDirectory(), QDir::Files,
                       QDirIterator::Subdirectories);
    QStringList names;
    while (files.hasNext())
        names.append(files.next());
    // QDirIterator promises no order, hence the sort. Files enter by path alone, not by content.
    names.sort();
    return text + names.join(QLatin1Char('\n'));
}

QString SyncServerTest::storedFile(const QString &kind, const QString &id, const QString &name)
{
    // Only builds the path; whether a file is there is for the caller to check.
    return QDir(syncFolderDirectory(kind)).filePath(entityPrefix(id) + name);
}

void SyncServerTest::age(const QString &path, std::chrono::hours by)
{
    QFile file(path);
    // The file must already exist, since ReadWrite would create an empty one. A failed ASSERT
    // leaves only this function, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // For example, 25h sets the time 90,000 seconds back.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-qint64(by.count()) * 3600),
                                 QFileDevice::FileModificationTime));
}

Json clientCompanyRow(const char *id)
{
    Json row = Json::object();
    row["id"] = id;
    row["name"] = std::string("EMPRESA ") + id;
    row["created_at"] = "2026-01-01T00:00:00.000Z";
    row["created_by"] = "cliente";
    row["updated_at"] = "2026-01-01T00:00:00.000Z";
    row["updated_by"] = "cliente";
    return row;
}

Json auditRowsFrom(const std::string &prefix, qint64 count, const std::string &text)
{
    // Starts as an array so that a count of 0 gives [] rather than null. Repeating a prefix
    // repeats the ids from 0, so rows meant to be new need a new prefix.
    Json rows = Json::array();
    for (qint64 i = 0; i < count; ++i)
        rows.push_back({{"id", prefix + std::to_string(i)},
                        {"actor_user_id", "u1"},
                        {"actor_name", "ANA"},
                        {"action", "UPDATE"},
                        {"entity_type", "x"},
                        {"entity_id", "e1"},
                        {"description", text},
                        {"created_at", "2026-01-01T00:00:00.000Z"}});
    return rows;
}

void insertAuditRows(Connection &connection, const QString &prefix, int count)
{
    Transaction tx(connection);
    for (int i = 0; i < count; ++i)
        connection.execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, "
                                          "action, entity_type, entity_id, description, "
                                          "created_at) VALUES (?, 'u1', 'ANA', 'UPDATE', 'x', "
                                          "'e1', 'SEMILLA', '2026-01-01T00:00:00.000Z')"),
                           {prefix + QString::number(i)});
    tx.commit();
}

Json snapshotWith(const Json &tables, qint64 generation, int schemaVersion)
{
    Json snapshot = Json::object();
    snapshot["protocol"] = "velq-lan-v1";
    snapshot["schemaVersion"] = schemaVersion;
    snapshot["dataGeneration"] = generation;
    snapshot["generatedAt"] = "2026-01-01T00:00:00.000Z";
    snapshot["sourceDeviceId"] = "device-client";
    snapshot["sourceDeviceName"] = "TABLET CAMPO";
    // Tables are taken as given, with no check. The device id above is the same for every caller;
    // a test that plays several devices overwrites it in the result.
    snapshot["tables"] = tables;
    return snapshot;
}
