// The copy check's digests on the master: each answer holds what a digest of
// the whole store read now holds, a table is read again only after a commit
// changed it, and a client that names its sequence is told which tables
// changed since (those are left out: they cannot be compared with its copy).

#include "sync_server_fixture.h"

#include "support/store_thread_work.h"
#include "sync/merge/change_log.h"
#include "sync/merge/copy_digest.h"
#include "sync/wire/sync_tables.h"

#include <QDir>

#include <sqlite3.h>

#include <functional>

namespace {

class SyncServerDigestTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    }

    Json digest(const QString &query = QString())
    {
        const HttpReply reply = get(QStringLiteral("/api/v1/sync/digest") + query);
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.json();
    }

    // The digests read from the store as it is now, with no cache.
    Json fresh() { return copydigest::toJson(copydigest::digestTables(sql())); }

    quint64 reads() const { return m_server->digestTableReadCount(); }
    quint64 built() const { return m_server->digestAnswerBuildCount(); }
};

TEST_F(SyncServerDigestTest, EveryAnswerHoldsTheStoreAsItIsAndReadsOnlyTheTablesChanged)
{
    EXPECT_EQ(digest()["tables"], fresh());
    EXPECT_EQ(reads(), kSyncTables.size());
    // Nothing written: nothing read again.
    EXPECT_EQ(digest()["tables"], fresh());
    EXPECT_EQ(reads(), kSyncTables.size());

    sqlite3 *outside = nullptr;
    ASSERT_EQ(sqlite3_open_v2(
                  QDir(dataDir()).filePath(QStringLiteral("vekaro.db")).toUtf8().constData(),
                  &outside, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(outside, 5000);
    struct Case
    {
        const char *name;
        std::function<void()> commit;
        // At most how many tables the next answer reads again.
        size_t mostRead;
    };
    const std::vector<Case> cases = {
        {"a row written on another thread's store",
         [&] {
             onOtherStoreThread(store().origin(), [](LocalDatabase &db) {
                 insertAuditRow(db.db(), QStringLiteral("a1"));
             });
         },
         1},
        {"a company renamed here",
         [&] {
             sql().execute(QStringLiteral("UPDATE companies SET name = 'OTRA' WHERE id = 'c1'"));
         },
         1},
        {"a whole table deleted", [&] { sql().exec(QStringLiteral("DELETE FROM audit_logs")); }, 1},
        {"a commit of another program",
         [&] {
             char *error = nullptr;
             EXPECT_EQ(sqlite3_exec(outside,
                                    "UPDATE branches SET name = 'DESDE AFUERA' WHERE id = 'b1'",
                                    nullptr, nullptr, &error),
                       SQLITE_OK);
             sqlite3_free(error);
         },
         kSyncTables.size()},
        {"a column added",
         [&] { sql().exec(QStringLiteral("ALTER TABLE companies ADD COLUMN nota TEXT")); },
         kSyncTables.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const quint64 before = reads();
        c.commit();
        EXPECT_EQ(digest()["tables"], fresh());
        EXPECT_GE(reads() - before, 1u);
        EXPECT_LE(reads() - before, c.mostRead);
        const quint64 settled = reads();
        EXPECT_EQ(digest()["tables"], fresh());
        EXPECT_EQ(reads(), settled);
    }
    sqlite3_close(outside);
}

TEST_F(SyncServerDigestTest, TablesChangedSinceTheClientsSequenceAreNamedAndLeftOut)
{
    const Json before = digest();
    const qint64 held = before["sequence"].get<qint64>();
    EXPECT_FALSE(before.contains("changed")); // asked as an older client asks
    EXPECT_EQ(digest(QStringLiteral("?since=%1").arg(held))["changed"], Json::array());

    sql().execute(QStringLiteral("UPDATE companies SET name = 'OTRA' WHERE id = 'c1'"));
    insertAuditRow(sql(), QStringLiteral("a1"));
    const quint64 read = reads();
    const Json after = digest(QStringLiteral("?since=%1").arg(held));
    EXPECT_GT(after["sequence"].get<qint64>(), held);
    EXPECT_EQ(after["changed"], Json::array({"audit_logs", "companies"}));
    EXPECT_FALSE(after["tables"].contains("companies"));
    EXPECT_FALSE(after["tables"].contains("audit_logs"));
    EXPECT_EQ(after["tables"].size(), kSyncTables.size() - 2);
    EXPECT_EQ(after["tables"]["branches"], before["tables"]["branches"]);
    EXPECT_EQ(reads(), read); // the changed tables are not read at all

    // A copy that holds the newer sequence compares them all.
    const Json now = digest(QStringLiteral("?since=%1").arg(after["sequence"].get<qint64>()));
    EXPECT_EQ(now["changed"], Json::array());
    EXPECT_EQ(now["tables"], fresh());
}

TEST_F(SyncServerDigestTest, ASequenceThatIsNotOneIsRefused)
{
    for (const char *given : {"?since=", "?since=-1", "?since=abc", "?since=1.5"}) {
        SCOPED_TRACE(given);
        const HttpReply reply =
            get(QStringLiteral("/api/v1/sync/digest") + QString::fromLatin1(given));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.error(), QStringLiteral("SECUENCIA DE CAMBIOS INVÁLIDA."));
    }
}

} // namespace

TEST_F(SyncServerDigestTest, AnAnswerIsBuiltOnceAndSentAgainUntilTheStoreChanges)
{
    const QString route = QStringLiteral("/api/v1/sync/digest");
    const HttpReply whole = get(route);
    ASSERT_EQ(whole.status, 200);
    const qint64 held = whole.json()["sequence"].get<qint64>();
    const QString since = route + QStringLiteral("?since=%1").arg(held);
    const HttpReply sinceHeld = get(since);
    ASSERT_EQ(sinceHeld.status, 200);
    const quint64 builds = built();
    // Each "since" asked again gets the bytes built for it, nothing rebuilt.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(get(route).body, whole.body);
        EXPECT_EQ(get(since).body, sinceHeld.body);
    }
    EXPECT_EQ(built(), builds);

    // A commit makes the next answer of each a new one, as the store now is.
    insertAuditRow(sql(), QStringLiteral("a1"));
    EXPECT_EQ(digest()["tables"], fresh());
    const Json after = digest(QStringLiteral("?since=%1").arg(held));
    EXPECT_EQ(after["changed"], Json::array({"audit_logs"}));
    EXPECT_EQ(built(), builds + 2);
    digest();
    EXPECT_EQ(built(), builds + 2);
}

// A large table changed by exchanges and by the master's own writes is read
// again only in the rows changed: its kept digest is what a whole read gives.
TEST_F(SyncServerDigestTest, ALargeTableIsReadAgainOnlyInTheRowsChanged)
{
    insertAuditRows(sql(), QStringLiteral("semilla-"), 3000);
    qint64 since = changelog::sequence(sql());
    const auto exchange = [&](const Json &rows) {
        const HttpReply answer =
            post(QStringLiteral("/api/v1/sync/changes"),
                 Json{{"since", since}, {"snapshot", snapshotWith(Json{{"audit_logs", rows}})}});
        ASSERT_EQ(answer.status, 200) << answer.body.left(300).constData();
        since = answer.json()["sequence"].get<qint64>();
    };
    // The master confirms its pending rows after every exchange (their sync
    // state, which no digest counts): the seeded ones are confirmed first.
    exchange(auditRowsFrom("primera-", 1));
    EXPECT_EQ(digest()["tables"], fresh());
    EXPECT_GT(m_server->digestBytesKept(), 3000u * 16);
    EXPECT_LT(m_server->digestBytesKept(), 3000u * 16 * 2 + 64 * 1024);

    struct Case
    {
        const char *name;
        std::function<void()> write;
        // The rows the next answer hashes again.
        quint64 rowsHashed;
    };
    const std::vector<Case> cases = {
        {"an exchange adding one audit row", [&] { exchange(auditRowsFrom("c-", 1)); }, 1},
        {"an exchange adding two", [&] { exchange(auditRowsFrom("d-", 2)); }, 2},
        {"rows updated and deleted on the master",
         [&] {
             Transaction tx(sql());
             sql().execute(QStringLiteral(
                 "UPDATE audit_logs SET description = 'NUEVA' WHERE id IN ('semilla-7', "
                 "'semilla-2999')"));
             sql().execute(QStringLiteral("DELETE FROM audit_logs WHERE id = 'semilla-8'"));
             tx.commit();
         },
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        const quint64 hashed = m_server->digestRowHashCount();
        EXPECT_EQ(digest()["tables"], fresh());
        EXPECT_EQ(m_server->digestRowHashCount() - hashed, c.rowsHashed);
    }
}
