// A device holding the link code, through the real TLS front to a real master
// (its own process): rows no installation of the program writes are refused
// and counted, with the master's store as it was, an exchange past the growth
// bound is refused whole, unreadable bodies are 400 and wrong purge passwords
// are refused at once past their allowance. An honest laptop's exchanges, with
// the same checks on, refuse nothing.

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "data/passwords.h"
#include "data/row_limits.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/workforce/worker_store.h"
#include "master_front_fixture.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/sync_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <memory>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {


// What one HTTP call gave back. The status stays 0 when no HTTP status arrived, for example after
// a failed connection or a timeout, so a comparison with a real code then fails instead of passing
// by chance.
struct Answer
{
    int status = 0;
    Json body;
    qint64 elapsedMs = 0;
    // Gives an empty string when the body is not an object, has no "error" or holds something
    // other than text there. The checks run in this order because indexing a const object by a
    // missing key is undefined in nlohmann::json.
    QString error() const
    {
        return body.is_object() && body.contains("error") && body["error"].is_string()
                   ? QString::fromStdString(body["error"].get<std::string>())
                   : QString();
    }
};

class MergeLimitsEndToEndTest : public MasterFrontTest
{
protected:
    void SetUp() override
    {
        MasterFrontTest::SetUp();
        // A skip or a failed assertion in the base SetUp() returns from that function only, so
        // without this check the code below would go on with no master or front running.
        if (!startedWell())
            return;
        // The store is opened but not linked: the test body does the linking, as the first step of
        // its honest laptop.
        openClient(QStringLiteral("laptop"));
    }

    // One request through the front, as any device with the code sends it.
    Answer call(const QByteArray &method, const QString &route, const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(m_front.address() + route));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities for the request, so the front is accepted through
        // the test's own certificate and not through those of the system.
        tls.setCaCertificates({m_certificate.certificate});
        request.setSslConfiguration(tls);
        request.setRawHeader("x-velq-code", kMasterLinkCode.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QElapsedTimer timer;
        timer.start();
        // Any method other than "POST" goes out as a GET, and its body is then dropped. The
        // pointer owns the reply, which must outlive the loop and the reads below.
        std::unique_ptr<QNetworkReply> reply(
            method == "POST" ? m_network.post(request, body) : m_network.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 120 seconds if the reply never finishes. The loop is the timer's
        // context, so a timer still pending when this function returns is dropped with it and
        // cannot call a dead loop.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        answer.elapsedMs = timer.elapsed();
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // With exceptions turned off, a body that is not JSON becomes a discarded value rather
        // than a throw. It is not an object, so error() reads it as empty, and tests of the status
        // alone still work.
        answer.body = Json::parse(reply->readAll().toStdString(), nullptr, false);
        return answer;
    }
    // Posts hand-built rows as a device other than the laptop. `tables` maps a table name to an
    // array of rows. The generation and schema version come from the members, so the test first
    // copies them from the master's snapshot; that way a refusal is about the rows and not about
    // the envelope.
    Answer merge(const Json &tables)
    {
        Json snapshot = Json::object();
        snapshot["protocol"] = "velq-lan-v1";
        snapshot["schemaVersion"] = m_schemaVersion;
        snapshot["dataGeneration"] = m_generation;
        snapshot["sourceDeviceId"] = "device-robado";
        snapshot["sourceDeviceName"] = "EQUIPO ROBADO";
        snapshot["tables"] = tables;
        Json body = Json::object();
        body["snapshot"] = snapshot;
        return call("POST", QStringLiteral("/api/v1/merge"), QByteArray::fromStdString(body.dump()));
    }

    // The master's store, read from its file.
    Connection &master()
    {
        // Opened at first use, when the master has already created its file, and kept for the rest
        // of the test. The busy timeout lets a read wait up to 5 seconds for a lock held by the
        // master's process.
        if (!m_masterStore) {
            m_masterStore = std::make_unique<Connection>();
            m_masterStore->open(m_master.databasePath());
            m_masterStore->exec(QStringLiteral("PRAGMA busy_timeout = 5000;"));
        }
        return *m_masterStore;
    }
    // Flattens six tables into one text, so that two calls can be compared to show that no cell
    // changed and no row came or went. Ordering by rowid keeps equal contents equal as text, and
    // "<null>" keeps a null apart from an empty string. The sync_history table is left out, so a
    // refusal noted there does not count as a change.
    QString masterRows()
    {
        QString text;
        for (const char *table : {"warehouse_catalog_items", "warehouse_stock_entries",
                                  "warehouse_requests", "warehouse_request_items", "users",
                                  "audit_logs"}) {
            for (const Row &row : master().query(
                     QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)))) {
                text += QLatin1String(table);
                for (const QVariant &value : row.values())
                    text += QLatin1Char('|') + (value.isNull() ? QStringLiteral("<null>") : value.toString());
                text += QLatin1Char('\n');
            }
        }
        return text;
    }
    // Reads the newest history row, with rowid settling equal timestamps. It must be called
    // straight after the exchange it is about, before another one adds its own row. With no
    // history at all it gives 0.
    qint64 lastRefused()
    {
        return master()
            .scalar(QStringLiteral("SELECT records_refused FROM sync_history "
                                   "ORDER BY created_at DESC, rowid DESC LIMIT 1"))
            .toLongLong();
    }
    // Finds a row by id in a snapshot answer. When there is none it returns a null value, so
    // callers check is_object() before they use the row.
    Json masterRow(const Json &snapshot, const char *table, const QString &id)
    {
        for (const Json &row : snapshot["tables"][table])
            if (row.value("id", std::string()) == id.toStdString())
                return row;
        return Json();
    }

    QNetworkAccessManager m_network;
    std::unique_ptr<Connection> m_masterStore;
    // These starting values serve until the test reads the snapshot and overwrites both. They are
    // kept as Json so that what the master sent goes back to it unchanged, whatever its type.
    Json m_generation = 1;
    Json m_schemaVersion = 34;
};

// The steps share one master and build on each other: the item, the request and the user made or
// found early on are what the later bad rows point at, so their order matters.
TEST_F(MergeLimitsEndToEndTest, WhatNoProgramWritesIsRefusedWithTheMastersStoreAsItWas)
{
    // An honest laptop links, works through its stores and syncs.
    SyncResult result = link();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    store().auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
    CompanyInput company;
    company.name = QStringLiteral("ACME");
    company.nit = QStringLiteral("900123456");
    company.arl = QStringLiteral("SURA");
    company.address = QStringLiteral("CALLE 1 # 2-3");
    company.phone = QStringLiteral("3001234567");
    company.email = QStringLiteral("contacto@acme.co");
    BranchInput branch;
    branch.companyId = store().organization().createCompany(company);
    branch.name = QStringLiteral("NORTE");
    branch.city = QStringLiteral("BOGOTÁ");
    const QString branchId = store().organization().createBranch(branch);
    QuickWorkerInput worker;
    worker.fullName = QStringLiteral("ana pérez");
    worker.identityNumber = QStringLiteral("1001");
    const QString workerId = store().workers().createQuickWorker(branchId, worker);
    // An item of 100 with 30 taken out and 5 received, as the warehouse keeper's
    // store leaves it.
    const QString item = QStringLiteral("it-1");
    const QString at = LocalDatabase::now();
    // The item holds the resulting stock and the entries hold the movements, so the two must
    // agree: 100 - 30 + 5 = 75.
    syncfixture::put(QStringLiteral("warehouse_catalog_items"),
                     {{"id", item}, {"branch_id", branchId}, {"type", "SUPPLY"},
                      {"name", "GUANTES"}, {"quantity", 75.0}, {"unit", "UND"},
                      {"created_at", at}, {"updated_at", at}});
    syncfixture::put(QStringLiteral("warehouse_stock_entries"),
                     {{"id", "st-1"}, {"catalog_item_id", item}, {"quantity", -30.0},
                      {"created_at", at}});
    syncfixture::put(QStringLiteral("warehouse_stock_entries"),
                     {{"id", "st-2"}, {"catalog_item_id", item}, {"quantity", 5.0},
                      {"created_at", at}});
    result = sync();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // The baseline for the refusals below: the same checks let the laptop's ordinary rows through.
    EXPECT_EQ(lastRefused(), 0);
    EXPECT_EQ(master().scalar(QStringLiteral("SELECT quantity FROM warehouse_catalog_items WHERE id = ?"),
                              {item}).toDouble(),
              75.0);

    // The master's copy, as a device with the code reads it.
    const Answer copy = call("GET", QStringLiteral("/api/v1/snapshot"));
    ASSERT_EQ(copy.status, 200);
    // This is a reference into copy.body, so `copy` has to stay alive while it is used. The status
    // check above comes first because the lookups below expect the snapshot to be there.
    const Json &snapshot = copy.body["snapshot"];
    m_generation = snapshot["dataGeneration"];
    m_schemaVersion = snapshot["schemaVersion"];
    const Json itemRow = masterRow(snapshot, "warehouse_catalog_items", item);
    ASSERT_TRUE(itemRow.is_object());
    QString userId;
    Json userRow;
    // Keeps the last user who is not a super administrator. The digest step edits this row, and
    // the request and the stock entries name this user as their author.
    for (const Json &row : snapshot["tables"]["users"])
        if (row.value("role", std::string()) != "SUPER_ADMIN")
            userRow = row;
    ASSERT_TRUE(userRow.is_object());
    userId = QString::fromStdString(userRow["id"].get<std::string>());
    // A request of the branch, as a laptop sends it: merged.
    const Json request = {{"id", "rq-1"}, {"branch_id", branchId.toStdString()},
                          {"requested_by", userId.toStdString()}, {"status", "REQUESTED"},
                          {"created_at", "2026-01-01T08:00:00.000Z"}, {"created_by", "x"},
                          {"updated_at", "2026-01-01T08:00:00.000Z"}, {"updated_by", "x"}};
    // This has to be merged before the cases run: the line of -50 names rq-1, so its refusal
    // cannot be blamed on a missing request. It also shows that merge() builds an envelope the
    // master accepts.
    ASSERT_EQ(merge({{"warehouse_requests", Json::array({request})}}).status, 200);
    ASSERT_EQ(lastRefused(), 0);

    // One new movement on the real item by a real user, so that the quantity is the only odd thing
    // about it. Each case passes its own id.
    const auto entry = [&](const char *id, double quantity) {
        return Json{{"warehouse_stock_entries",
                     Json::array({{{"id", id}, {"catalog_item_id", item.toStdString()},
                                   {"quantity", quantity}, {"created_at", "2026-06-01T08:00:00.000Z"},
                                   {"created_by", userId.toStdString()}}})}};
    };
    // Starts from the master's own row and changes one column, so the rest of the row is known to
    // be acceptable. The 2030 date is later than the synced row's, so an unchanged store cannot be
    // explained by the edit being the older one.
    const auto edited = [&](const char *column, const Json &value) {
        Json row = itemRow;
        row[column] = value;
        row["updated_at"] = "2030-01-01T08:00:00.000000Z";
        return Json{{"warehouse_catalog_items", Json::array({row})}};
    };
    const Json line = {{"id", "ln-1"}, {"request_id", "rq-1"}, {"item_type", "SUPPLY"},
                       {"item_name", "GUANTES"}, {"catalog_item_id", item.toStdString()},
                       {"quantity", -50.0}, {"updated_at", "2026-06-01T08:00:00.000Z"}};
    struct Case
    {
        const char *name;
        Json tables;
    };
    // Each case sends one bad row. 1e308 is still a finite double, so it travels as an ordinary
    // JSON number. The photo list is ten copies of `"",` and a final `""`, which makes eleven
    // entries. The long text is one byte over kMaxTextBytes, since 'A' takes one byte.
    const QList<Case> cases = {
        {"stock entry of -1,000,000", entry("en-1", -1000000.0)},
        {"stock entry of 1e308", entry("en-2", 1e308)},
        {"request line of -50", {{"warehouse_request_items", Json::array({line})}}},
        {"catalog item of -5", edited("quantity", -5.0)},
        {"catalog item naming eleven photos",
         edited("photo_paths_json", Json(QStringLiteral("[%1\"\"]")
                                             .arg(QStringLiteral("\"\",").repeated(10))
                                             .toStdString()))},
        {"text cell past the largest a form writes",
         edited("notes", std::string(size_t(row_limits::kMaxTextBytes) + 1, 'A'))},
    };
    // Taken once, before the loop, so each case is compared with the same starting state and a
    // small change left by an earlier case would still show.
    const QString before = masterRows();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = merge(c.tables);
        // A refused row does not fail the exchange: the answer is still 200, and the refusal shows
        // in the history count.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(lastRefused(), 1);
        EXPECT_EQ(masterRows(), before);
    }

    // Digests no program writes: the master keeps its own, the rest merges.
    const QString heldDigest = master()
                                   .scalar(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"),
                                           {userId})
                                   .toString();
    // One digest in the legacy form, then two in the pbkdf2-sha256 form whose middle fields are 1
    // and 5000000.
    const QStringList foreign = {
        passwords::legacyDigest(QStringLiteral("sal"), QStringLiteral("clave")),
        QStringLiteral("pbkdf2-sha256$1$") + QString(64, QLatin1Char('a')),
        QStringLiteral("pbkdf2-sha256$5000000$") + QString(64, QLatin1Char('b')),
    };
    int step = 0;
    for (const QString &digest : foreign) {
        SCOPED_TRACE(digest.toStdString());
        Json row = userRow;
        row["password_hash"] = digest.toStdString();
        row["password_salt"] = "sal";
        // The name changes along with the digest, so finding the new name stored proves that the
        // rest of the row was merged. The dates run from 2030-02-01 to 2030-02-03, which makes
        // each row newer than the one the previous step left.
        row["full_name"] = "NOMBRE " + std::to_string(++step);
        row["updated_at"] = "2030-02-0" + std::to_string(step) + "T08:00:00.000000Z";
        const Answer answer = merge({{"users", Json::array({row})}});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(lastRefused(), 1);
        // The answer says the digest was not taken, not only that a row was.
        EXPECT_EQ(answer.body.value("refused", -1), 1);
        // The default of -1 makes a missing key fail the check, where a default of 0 could look
        // like a real count.
        EXPECT_EQ(answer.body.value("keptDigests", -1), 1);
        EXPECT_EQ(answer.body.value("notice", std::string()),
                  "LA CONTRASEÑA DE 1 USUARIO(S) NO SE APLICÓ: SU FORMA NO ES LA QUE ESCRIBE EL "
                  "PROGRAMA. EL SERVIDOR CONSERVA LA SUYA.");
        const Row stored = master().queryOne(
            QStringLiteral("SELECT password_hash, full_name FROM users WHERE id = ?"), {userId});
        // Both halves matter: the digest is still the one read before the loop, while the name is
        // the one sent in this step.
        EXPECT_EQ(stored.text(QStringLiteral("password_hash")), heldDigest);
        EXPECT_EQ(stored.text(QStringLiteral("full_name")),
                  QStringLiteral("NOMBRE %1").arg(step));
    }

    // Growth past the bound of one exchange: refused whole, with a message.
    const QString rowsBefore = masterRows();
    // 50,001 audit rows with different ids, lg-0 to lg-50000, so each would be a new row. They are
    // compared with a fresh copy of the tables because the digest steps renamed a user and made
    // `before` out of date.
    Json audit = Json::array();
    for (int i = 0; i < 50001; ++i)
        audit.push_back({{"id", "lg-" + std::to_string(i)}, {"actor_user_id", "u1"},
                         {"actor_name", "ANA"}, {"action", "UPDATE"}, {"entity_type", "x"},
                         {"entity_id", "e1"}, {"description", "CAMBIO"},
                         {"created_at", "2026-01-01T00:00:00.000Z"}});
    const Answer grown = merge({{"audit_logs", audit}});
    // Here the whole exchange fails, unlike the single bad rows above, which got a 200. As
    // audit_logs is among the tables compared, even one row stored before the refusal would show.
    EXPECT_EQ(grown.status, 413);
    EXPECT_TRUE(grown.error().startsWith(QStringLiteral("ESTE EQUIPO ENVIÓ MÁS DATOS"))) << grown.error().toStdString();
    EXPECT_EQ(masterRows(), rowsBefore);

    // A body nested 300 levels is malformed, not a failure of the master.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/merge"),
                   QByteArray(300, '[') + QByteArray(300, ']'))
                  .status,
              400);

    // Wrong purge passwords: past the allowance refused at once, unread.
    QList<int> statuses;
    qint64 slowestRefusal = 0;
    for (int i = 0; i < 6; ++i) {
        // The six attempts differ in the password alone, from mala0 to mala5. The generation is
        // the master's current one, so the password is what is wrong with the request.
        const Json body = {{"requestId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                           {"userId", "local-super-admin"},
                           {"password", "mala" + std::to_string(i)},
                           {"dataGeneration", m_generation},
                           {"scope", "ALL"}};
        const Answer answer =
            call("POST", QStringLiteral("/api/v1/admin/purge"), QByteArray::fromStdString(body.dump()));
        statuses.append(answer.status);
        // Only the 429 answers are timed; a 403 may take longer, as there the password was looked
        // at.
        if (answer.status == 429)
            slowestRefusal = std::max(slowestRefusal, answer.elapsedMs);
    }
    EXPECT_EQ(statuses.first(), 403);
    // The exact attempt at which refusals begin is left open. This check also gives the next one
    // its meaning: with no 429 at all, slowestRefusal would stay 0 and pass.
    EXPECT_TRUE(statuses.contains(429)) << statuses.size();
    EXPECT_LT(slowestRefusal, 1000);
    EXPECT_EQ(masterRows(), rowsBefore);

    // The honest laptop goes on syncing, nothing of it refused.
    const QString later = LocalDatabase::now();
    // Takes out all that is left, 75 - 75 = 0, and the item below is set to match. Zero is the
    // edge of what is allowed: it must merge, while the -5 sent earlier was refused.
    syncfixture::put(QStringLiteral("warehouse_stock_entries"),
                     {{"id", "st-3"}, {"catalog_item_id", item}, {"quantity", -75.0},
                      {"created_at", later}});
    syncfixture::change(QStringLiteral("warehouse_catalog_items"), item,
                        {{"quantity", 0.0}, {"updated_at", later}});
    result = sync();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // Shows that the refusals met by the other device did not carry over to the laptop, which is
    // linked to the same master with the same code.
    EXPECT_EQ(lastRefused(), 0);
    EXPECT_EQ(master().scalar(QStringLiteral("SELECT quantity FROM warehouse_catalog_items WHERE id = ?"),
                              {item}).toDouble(),
              0.0);
}

} // namespace
