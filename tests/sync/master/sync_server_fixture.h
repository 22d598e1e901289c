#pragma once

#include "support/test_store.h"
#include "sync/master/local_sync_server.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using Json = nlohmann::ordered_json;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One answer of the service as a client sees it.
struct HttpReply
{
    int status = 0;
    HeaderList headers;
    QByteArray body;
    QString networkError;

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    Json json() const;
    // The "error" member of a JSON failure body.
    QString error() const;
};

// A store in a temporary folder and a sync service on 127.0.0.1 at a free
// port, driven with a real HTTP client.
class SyncServerTest : public StoreTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The link code the service expects (set to a known value by SetUp).
    static inline const QString kCode = QStringLiteral("246810");

    // Where the archive keeps a file of an entity under its name.
    static QString storedFile(const QString &kind, const QString &id, const QString &name);
    // Moves a file's modification time back by the given hours.
    static void age(const QString &path, std::chrono::hours by);

    // A request to the service; `code` null sends no link code.
    HttpReply send(const QByteArray &method, const QString &pathAndQuery,
                   const QByteArray &body = QByteArray(), const QString &code = kCode,
                   const HeaderList &headers = {});
    HttpReply get(const QString &pathAndQuery, const QString &code = kCode)
    {
        return send("GET", pathAndQuery, QByteArray(), code);
    }
    HttpReply post(const QString &pathAndQuery, const Json &body, const QString &code = kCode)
    {
        return send("POST", pathAndQuery, QByteArray::fromStdString(body.dump()), code);
    }
    // Writes raw bytes on a fresh connection and reads the whole answer.
    QByteArray sendRaw(const QByteArray &request);

    quint16 port() const { return m_port; }

    // --- Seeds ---
    void seedCompany(const QString &companyId, const QString &branchId);
    void seedUser(const QString &id, const QString &companyId, const QString &branchId,
                  const QString &fullName, const QString &role = QStringLiteral("WORKER"),
                  bool active = true);
    // The built-in super administrator with the test password.
    void seedSuperAdmin();
    // Company c1, branch b1, user ana and a group thread t1 she belongs to.
    void seedChatThread();

    // Everything a request could change: every synced table, settings, local
    // receipts, history and the archive's file list.
    QString storeFingerprint();

    // Whether the master reads its copy digests when it starts (off: tests
    // that count the reads see only those their requests make).
    bool m_warmDigestsAtStart = false;
    std::unique_ptr<LocalSyncServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    quint16 m_port = 0;
};

// A whole gzip body inflated; empty when it is not one (or bytes follow it).
QByteArray gunzipped(const QByteArray &body);

// A company row as a client sends it, named after its id.
Json clientCompanyRow(const char *id);

// `count` audit rows as a client sends them, with ids prefix0, prefix1, ...
Json auditRowsFrom(const std::string &prefix, qint64 count, const std::string &text = "CAMBIO");
// `count` audit rows written straight into the store (ids prefix0, ...), in
// one transaction: changes the master's log holds before an exchange.
void insertAuditRows(Connection &connection, const QString &prefix, int count);
// A minimal valid snapshot of the given tables.
Json snapshotWith(const Json &tables, qint64 generation = 1, int schemaVersion = 34);
