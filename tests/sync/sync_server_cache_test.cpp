// The master's snapshot is built again after every commit that may change what
// it holds, and only then: the bookkeeping of an exchange (its history row, a
// confirmation with nothing pending) leaves the built copy in use.

#include "sync_server_fixture.h"

#include "data/node_settings_store.h"
#include "support/store_thread_work.h"

#include <functional>
#include <thread>

namespace {

// Drives the master over HTTP and judges its snapshot cache by the build counter, read before and
// after a request. Each test starts from one seeded company, changes the store through its own
// connection, a setting or another thread's store, then reads the result back with snapshot() or
// merge(). The counter only accumulates, so tests compare it with an earlier reading, and they
// request a snapshot after a commit before reading it again.
class SyncServerCacheTest : public SyncServerTest
{
protected:
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    }

    static void insertAudit(Connection &c, const QString &id) { insertAuditRow(c, id); }

    // The work must use the LocalDatabase it is handed, not sql() or store(), which belong to the
    // test's own thread.
    void onOtherThread(const std::function<void(LocalDatabase &)> &work)
    {
        onOtherStoreThread(store().origin(), work);
    }

    // EXPECT is used because gtest's ASSERT macros need a function returning void; a bad status is
    // recorded and the body is still parsed.
    Json snapshot()
    {
        const HttpReply reply = get(QStringLiteral("/api/v1/snapshot"));
        EXPECT_EQ(reply.status, 200);
        return reply.json()["snapshot"];
    }

    // Sends a snapshot without tables, so there is nothing to apply, yet the master still runs a
    // whole exchange: it confirms pending rows, writes a history row and answers with its own
    // snapshot.
    Json merge()
    {
        const HttpReply reply =
            post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(Json::object())}});
        EXPECT_EQ(reply.status, 200);
        return reply.json();
    }

    quint64 builds() const { return m_server->snapshotBuildCount(); }
};

TEST_F(SyncServerCacheTest, ExchangesThatChangeNothingReuseTheBuiltSnapshot)
{
    // The first merge confirms the seeded rows, which the answer shows.
    const Json first = merge();
    EXPECT_EQ(first["snapshot"]["tables"]["companies"][0]["sync_status"], "SYNCED");
    // Read after the first merge, so that the rebuild caused by confirming the seeded rows is
    // already part of the baseline.
    const quint64 built = builds();
    EXPECT_GE(built, 1u);

    // Steady state: each exchange writes its history row and confirms nothing.
    for (int i = 0; i < 3; ++i) {
        const Json again = merge();
        EXPECT_EQ(again["applied"], 0);
        EXPECT_EQ(again["snapshot"]["tables"], first["snapshot"]["tables"]);
    }
    EXPECT_EQ(snapshot()["tables"], first["snapshot"]["tables"]);
    EXPECT_EQ(builds(), built);
    // One first merge plus three repeats make 4; the plain GET of the snapshot adds no
    // BIDIRECTIONAL row.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE direction = "
                                          "'BIDIRECTIONAL'"))
                  .toLongLong(),
              4);

    // An UPDATE that matches nothing and history rows written here.
    sql().execute(QStringLiteral("UPDATE companies SET name = 'X' WHERE id = 'ninguna'"));
    store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("OK"),
                                          QStringLiteral("PC"), QStringLiteral("OK"));
    onOtherThread([](LocalDatabase &db) {
        db.nodeSettings().addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("OK"),
                                         QStringLiteral("LAN"), QStringLiteral("OK"));
    });
    // The count is read only after a new request, so a copy wrongly marked stale by the writes
    // above would show up as a build.
    snapshot();
    EXPECT_EQ(builds(), built);
}

TEST_F(SyncServerCacheTest, EveryCommitThatChangesWhatItHoldsBuildsItAgain)
{
    // Calling this also makes the master build its snapshot, so the count read below starts from a
    // copy in use.
    const auto audits = [this] { return snapshot()["tables"]["audit_logs"].size(); };
    EXPECT_EQ(audits(), 0u);
    quint64 built = builds();
    struct Case
    {
        const char *name;
        std::function<void()> commit;
        std::function<void(const Json &)> check;
    };
    // The cases share one store and their order matters: two audit rows, then a third makes 3,
    // then the delete leaves 0.
    const std::vector<Case> cases = {
        {"rows written on another thread's store",
         [&] {
             onOtherThread([](LocalDatabase &db) {
                 Transaction tx(db.db());
                 insertAudit(db.db(), QStringLiteral("a1"));
                 insertAudit(db.db(), QStringLiteral("a2"));
                 tx.commit();
             });
         },
         [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 2u); }},
        {"a history row written in the same transaction as a row",
         [&] {
             Transaction tx(sql());
             // A history row alone keeps the built copy; here it comes first in the transaction
             // and must not hide the audit row that follows.
             store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("OK"),
                                                   QStringLiteral("PC"), QStringLiteral("OK"));
             insertAudit(sql(), QStringLiteral("a3"));
             tx.commit();
         },
         [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 3u); }},
        {"a whole table deleted on another thread's store",
         [&] {
             // SQLite can empty a table without visiting its rows when DELETE has no WHERE, so
             // this change may go unreported row by row.
             onOtherThread(
                 [](LocalDatabase &db) { db.db().execute(QStringLiteral("DELETE FROM audit_logs")); });
         },
         [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 0u); }},
        {"the device's name",
         [&] { store().writeSetting(QStringLiteral("device_name"), QStringLiteral("MAESTRO 2")); },
         [](const Json &s) { EXPECT_EQ(s["sourceDeviceName"], "MAESTRO 2"); }},
        {"a pending row confirmed",
         [&] {
             // Two commits happen before the next request, so the check sees only the confirmed
             // state.
             sql().execute(QStringLiteral("UPDATE companies SET sync_status = 'PENDING'"));
             store().nodeSettings().confirmLocalSync();
         },
         [](const Json &s) { EXPECT_EQ(s["tables"]["companies"][0]["sync_status"], "SYNCED"); }},
        {"a column added",
         [&] { sql().exec(QStringLiteral("ALTER TABLE companies ADD COLUMN nota TEXT")); },
         [](const Json &s) { EXPECT_TRUE(s["tables"]["companies"][0].contains("nota")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.commit();
        c.check(snapshot());
        // Only growth is required, not exactly one build; the second request below then proves
        // that the new copy is reused.
        EXPECT_GT(builds(), built);
        built = builds();
        snapshot();
        EXPECT_EQ(builds(), built);
    }
}

TEST_F(SyncServerCacheTest, MergesOfRowsTheMasterHoldsAnswerAsMergesOfEveryRow)
{
    for (int i = 0; i < 50; ++i)
        insertAudit(sql(), QStringLiteral("a%1").arg(i));
    merge(); // the seeded rows confirmed
    // The client sends back what the master holds (the rows dumped as the
    // master encodes them), once with its own count and once without.
    const Json master = snapshot();
    qint64 rows = 0;
    for (const auto &table : master["tables"].items())
        rows += qint64(table.value().size());
    // The highest rowid is the newest exchange, so this must be read right after the post it
    // belongs to.
    const auto received = [this] {
        return sql()
            .scalar(QStringLiteral("SELECT records_received FROM sync_history WHERE direction = "
                                   "'BIDIRECTIONAL' ORDER BY rowid DESC LIMIT 1"))
            .toLongLong();
    };
    Json withoutCount = master;
    withoutCount.erase("recordCount");
    Json wrongCount = master;
    wrongCount["recordCount"] = 7;
    struct Case
    {
        const char *name;
        Json snapshot;
        qint64 received;
    };
    // A count sent by the client is stored as given, even 7 for 50-odd rows; without one, the rows
    // of all tables are added up.
    for (const Case &c : {Case{"rows counted by the client", master, rows},
                          Case{"rows counted by their tables", withoutCount, rows},
                          Case{"the client's own count, whatever it says", wrongCount, 7}}) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", c.snapshot}});
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json()["applied"], 0);
        EXPECT_EQ(reply.json()["snapshot"]["tables"], master["tables"]);
        EXPECT_EQ(received(), c.received);
    }

    // One newer row among the held ones is merged; the rest stay as they are.
    Json changed = master;
    // Both fields change: the 2027 time makes a7 the newer row, and the description shows that its
    // content was taken.
    for (Json &row : changed["tables"]["audit_logs"]) {
        if (row["id"] == "a7") {
            row["description"] = "NUEVA";
            row["created_at"] = "2027-01-01T00:00:00.000Z";
        }
    }
    const HttpReply reply = post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", changed}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["applied"], 1);
    // JSON arrays compare element by element, so the rows must also come back in the order they
    // were sent.
    EXPECT_EQ(reply.json()["snapshot"]["tables"]["audit_logs"], changed["tables"]["audit_logs"]);
    // Of the 50 rows inserted, only a7 lost its first description, which leaves 49.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE description = "
                                          "'CAMBIO'"))
                  .toLongLong(),
              49);
}

} // namespace
