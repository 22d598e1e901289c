// The master's snapshot is built again after every commit that may change what
// it holds, and only then: the bookkeeping of an exchange (its history row, a
// confirmation with nothing pending) leaves the built copy in use.

#include "sync_server_fixture.h"

#include "data/node_settings_store.h"
#include "support/store_thread_work.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <QDir>
#include <QTcpSocket>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace {

// The tests watch the master from outside: they ask for a snapshot or send a merge, then compare
// the build counter with its value before. A count that stays still means the built copy was
// reused, and one that grows means it was built again.
class SyncServerCacheTest : public SyncServerTest
{
protected:
    // The base must have set up the store before rows can be seeded. The company and its branch
    // give each test a row whose name and sync_status can be followed from one answer to the next.
    void SetUp() override
    {
        SyncServerTest::SetUp();
        seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    }

    // Static and given its connection, so lambdas that capture nothing can call it on whichever
    // thread's store they were handed.
    static void insertAudit(Connection &c, const QString &id) { insertAuditRow(c, id); }

    // Runs the work on a store of its own, opened by another thread on the same origin as the
    // fixture's. Callers ask the master for the result straight after, so the work has to be
    // committed when this returns.
    void onOtherThread(const std::function<void(LocalDatabase &)> &work)
    {
        onOtherStoreThread(store().origin(), work);
    }

    // Uses EXPECT because GoogleTest's ASSERT macros return without a value, which a function
    // returning Json doesn't allow.
    Json snapshot()
    {
        const HttpReply reply = get(QStringLiteral("/api/v1/snapshot"));
        EXPECT_EQ(reply.status, 200);
        return reply.json()["snapshot"];
    }

    // Sends a snapshot with no tables, so nothing can be applied and what remains is the
    // exchange's own bookkeeping: its history row and the confirmation of pending rows.
    Json merge()
    {
        const HttpReply reply =
            post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", snapshotWith(Json::object())}});
        EXPECT_EQ(reply.status, 200);
        return reply.json();
    }

    // The count since the server started, so tests compare two readings and don't rely on its
    // absolute value.
    quint64 builds() const { return m_server->snapshotBuildCount(); }

    // A merge of company `id` with a branch, sent on a connection of its own
    // from any thread; the answer's JSON, or null when there was none.
    Json mergeFromAnyThread(const std::string &id)
    {
        Json company = Json::object();
        company["id"] = id;
        company["name"] = "EMPRESA " + id;
        company["created_at"] = "2026-01-01T00:00:00.000Z";
        company["created_by"] = "cliente";
        company["updated_at"] = "2026-01-01T00:00:00.000Z";
        company["updated_by"] = "cliente";
        // The branch belongs to the company sent with it, so a merge that works applies exactly
        // two rows.
        Json branch = Json::object();
        branch["id"] = "b-" + id;
        branch["company_id"] = id;
        branch["name"] = "SEDE " + id;
        branch["created_at"] = "2026-01-01T00:00:00.000Z";
        branch["created_by"] = "cliente";
        branch["updated_at"] = "2026-01-01T00:00:00.000Z";
        branch["updated_by"] = "cliente";
        const QByteArray body = QByteArray::fromStdString(
            Json{{"snapshot", snapshotWith(Json{{"companies", Json::array({company})},
                                                {"branches", Json::array({branch})}})}}
                .dump());
        // A Qt socket belongs to the thread that creates it, so each call makes its own and uses
        // only blocking waits. That is what lets plain std::thread workers call this function.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        if (!socket.waitForConnected(10000))
            return Json();
        socket.write("POST /api/v1/merge HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                     "x-velq-code: " +
                     kCode.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray answer;
        // The request asks for the connection to be closed, so the loop reads until then, or until
        // 20 seconds pass with no data; the read after it takes what came with the close.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
            answer += socket.readAll();
        answer += socket.readAll();
        const qsizetype start = answer.indexOf("\r\n\r\n");
        if (!answer.startsWith("HTTP/1.1 200") || start < 0)
            return Json();
        // With exceptions off, malformed text gives a discarded value, which the caller's
        // is_object() check rejects. A parse exception escaping a std::thread would end the whole
        // test program.
        return Json::parse(answer.mid(start + 4).toStdString(), nullptr, false);
    }
};

// The first merge may change rows, by confirming the pending ones, so the counter is read only
// after it. From then on nothing done here alters what the snapshot holds, and the count must not
// move.
TEST_F(SyncServerCacheTest, ExchangesThatChangeNothingReuseTheBuiltSnapshot)
{
    // The first merge confirms the seeded rows, which the answer shows.
    const Json first = merge();
    EXPECT_EQ(first["snapshot"]["tables"]["companies"][0]["sync_status"], "SYNCED");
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
    // Four rows: the first merge and the three of the loop. This shows that the exchanges did
    // write to the store while the built copy stayed in use.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE direction = "
                                          "'BIDIRECTIONAL'"))
                  .toLongLong(),
              4);

    // An UPDATE that matches nothing and history rows written here.
    sql().execute(QStringLiteral("UPDATE companies SET name = 'X' WHERE id = 'ninguna'"));
    store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("OK"),
                                          QStringLiteral("PC"), QStringLiteral("OK"));
    // The same kind of history row from another thread's store, since commits made through other
    // connections of the process have to be judged in the same way.
    onOtherThread([](LocalDatabase &db) {
        db.nodeSettings().addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("OK"),
                                         QStringLiteral("LAN"), QStringLiteral("OK"));
    });
    // Asks before the counter is read, so that a build made on demand would be counted.
    snapshot();
    EXPECT_EQ(builds(), built);
}

// The cases run in order on one store and build on each other: the audit rows go from 0 to 2, then
// 3, then back to 0. Moving a case changes the numbers the later ones expect.
TEST_F(SyncServerCacheTest, EveryCommitThatChangesWhatItHoldsBuildsItAgain)
{
    const auto audits = [this] { return snapshot()["tables"]["audit_logs"].size(); };
    EXPECT_EQ(audits(), 0u);
    quint64 built = builds();
    struct Case
    {
        const char *name;
        std::function<void()> commit;
        std::function<void(const Json &)> check;
    };
    const std::vector<Case> cases = {
        {"rows written on another thread's store",
         [&] {
             // Two rows in one transaction: the commit is what makes them visible, so a single
             // request afterwards must show both.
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
             // A history row alone doesn't call for a new build, but here it shares its commit
             // with an audit row. The harmless write, which comes first, must not hide the other.
             Transaction tx(sql());
             store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("OK"),
                                                   QStringLiteral("PC"), QStringLiteral("OK"));
             insertAudit(sql(), QStringLiteral("a3"));
             tx.commit();
         },
         [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 3u); }},
        {"a whole table deleted on another thread's store",
         [&] {
             // A DELETE without WHERE lets SQLite empty a table without visiting its rows when no
             // trigger is on it, and its update hook is then not called for them. Noticing changes
             // row by row alone could miss this commit.
             onOtherThread(
                 [](LocalDatabase &db) { db.db().execute(QStringLiteral("DELETE FROM audit_logs")); });
         },
         [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 0u); }},
        {"the device's name",
         [&] { store().writeSetting(QStringLiteral("device_name"), QStringLiteral("MAESTRO 2")); },
         [](const Json &s) { EXPECT_EQ(s["sourceDeviceName"], "MAESTRO 2"); }},
        {"a pending row confirmed",
         [&] {
             // The company is made pending first so the confirmation has something to change; with
             // nothing pending, as in the test before, the built copy would be kept.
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
        // Each case has to satisfy two things: the first request after the commit shows the change
        // and raises the count, and the second, with nothing written in between, leaves it alone.
        // The new reading is then the base for the next case.
        c.commit();
        c.check(snapshot());
        EXPECT_GT(builds(), built);
        built = builds();
        snapshot();
        EXPECT_EQ(builds(), built);
    }
}

// The snapshot member of an answer as the bytes sent, and a whole export of
// the store as it is now, both with generatedAt blanked.
std::string sentSnapshot(const QByteArray &body)
{
    // The marker starts with a comma and the last character is dropped, so this expects the
    // snapshot to be the final member of the answer and not the first:
    // {"applied":2,"snapshot":{...}} gives {...}.
    const QByteArray marker = QByteArrayLiteral(",\"snapshot\":");
    const qsizetype at = body.indexOf(marker);
    EXPECT_GE(at, 0);
    const std::string text = body.mid(at + marker.size()).chopped(1).toStdString();
    // The time differs between two exports of the same rows, so it is blanked on both sides before
    // the bytes are compared. Being static, the pattern is compiled once.
    static const std::regex time("\"generatedAt\":\"[^\"]*\"");
    return std::regex_replace(text, time, "\"generatedAt\":\"\"");
}

// An answer may reuse the encoded text of tables that didn't change. Each case therefore checks
// two things: how few tables were encoded again, and that the pieces put together equal, byte for
// byte, an export made from scratch.
TEST_F(SyncServerCacheTest, AnswersThatKeepUnchangedTablesAreTheBytesOfAWholeExport)
{
    for (int i = 0; i < 20; ++i)
        insertAudit(sql(), QStringLiteral("a%1").arg(i));
    merge(); // the seeded rows confirmed
    // Wraps the fresh export in the marker and closing brace of an answer, so both texts go
    // through the same cutting and blanking. It reads the store when called, so it must run after
    // the answer it is compared with and before any other write.
    const auto wholeExport = [this] {
        std::string text;
        SnapshotExport(store()).encodeSyncSnapshot(text);
        return sentSnapshot(QByteArrayLiteral(",\"snapshot\":") + QByteArray::fromStdString(text) +
                            '}');
    };
    Json company = Json::object();
    company["id"] = "c2";
    company["name"] = "EMPRESA C2";
    company["created_at"] = "2026-01-01T00:00:00.000Z";
    company["created_by"] = "cliente";
    company["updated_at"] = "2026-01-01T00:00:00.000Z";
    company["updated_by"] = "cliente";
    // Captures the company by reference, so a case that edits it changes what the next merge
    // sends. Once the master holds that version, sending it again applies nothing and the merge
    // serves only as a way to ask.
    const auto mergeCompany = [&] {
        return send("POST", QStringLiteral("/api/v1/merge"),
                    QByteArray::fromStdString(Json{
                        {"snapshot", snapshotWith(Json{{"companies", Json::array({company})}})}}
                                                  .dump()));
    };
    const auto askSnapshot = [this] { return get(QStringLiteral("/api/v1/snapshot")); };
    // The limit for a case in which every table may be encoded again.
    const size_t all = kSyncTables.size();
    struct Case
    {
        const char *name;
        std::function<void()> commit;
        std::function<HttpReply()> ask;
        size_t mostEncoded; // tables read again for the answer, at most
        std::function<void(const Json &)> check;
    };
    // The order matters here too: the later cases rely on the company already merged, on 20 - 2 =
    // 18 audit rows being left, and on the areas table as the sixth case rebuilds it.
    const std::vector<Case> cases = {
        {"a merge of one new company", [] {}, mergeCompany, 2,
         [](const Json &s) { EXPECT_EQ(s["tables"]["companies"].size(), 2u); }},
        {"a merge that changes the company again",
         [&] {
             company["name"] = "EMPRESA C2 NUEVA";
             company["updated_at"] = "2026-02-01T00:00:00.000Z";
         },
         mergeCompany, 2,
         [](const Json &s) { EXPECT_EQ(s["tables"]["companies"][1]["name"], "EMPRESA C2 NUEVA"); }},
        {"rows deleted",
         [&] { sql().execute(QStringLiteral("DELETE FROM audit_logs WHERE id IN ('a1', 'a2')")); },
         askSnapshot, 1, [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 18u); }},
        {"a row replaced on conflict",
         [&] {
             // REPLACE deletes the old row and inserts a new one, which gets a new row id and so
             // comes last in the answer. SQLite doesn't call its update hook for rows deleted by a
             // REPLACE conflict, so the old row's place must not survive in the kept text.
             sql().execute(QStringLiteral("INSERT OR REPLACE INTO audit_logs (id, actor_user_id, "
                                          "actor_name, action, entity_type, entity_id, "
                                          "description, created_at, sync_status) SELECT id, "
                                          "actor_user_id, actor_name, action, entity_type, "
                                          "entity_id, 'OTRA', created_at, sync_status FROM "
                                          "audit_logs WHERE id = 'a3'"));
         },
         mergeCompany, 1,
         [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].back()["description"], "OTRA"); }},
        {"a whole table deleted on another thread's store",
         [&] {
             onOtherThread([](LocalDatabase &db) {
                 db.db().execute(QStringLiteral("DELETE FROM audit_logs"));
             });
         },
         mergeCompany, 1, [](const Json &s) { EXPECT_EQ(s["tables"]["audit_logs"].size(), 0u); }},
        {"a table made one without row ids",
         [&] {
             sql().exec(QStringLiteral(
                 "PRAGMA foreign_keys = OFF; BEGIN; CREATE TABLE areas_by_code (code TEXT PRIMARY "
                 "KEY, name TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1) WITHOUT ROWID; "
                 "INSERT INTO areas_by_code SELECT code, name, is_active FROM areas; DROP TABLE "
                 "areas; ALTER TABLE areas_by_code RENAME TO areas; COMMIT; "
                 "PRAGMA foreign_keys = ON;"));
         },
         askSnapshot, all, [](const Json &) {}},
        {"a row added to it",
         [&] {
             // SQLite's update hook isn't called for WITHOUT ROWID tables, so a row added to one
             // has to be noticed in some other way, and still at the cost of one table. 'ZZ' is
             // expected at the end of the list.
             sql().execute(QStringLiteral("INSERT INTO areas (code, name) VALUES ('ZZ', 'NUEVA')"));
         },
         askSnapshot, 1,
         [](const Json &s) { EXPECT_EQ(s["tables"]["areas"].back()["code"], "ZZ"); }},
        {"the whole of it deleted on another thread's store",
         [&] {
             onOtherThread(
                 [](LocalDatabase &db) { db.db().execute(QStringLiteral("DELETE FROM areas")); });
         },
         askSnapshot, 1, [](const Json &s) { EXPECT_EQ(s["tables"]["areas"].size(), 0u); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.commit();
        // Read after the commit and before the request, so the difference covers only the tables
        // encoded for this answer.
        const quint64 encoded = m_server->snapshotTableEncodeCount();
        const HttpReply reply = c.ask();
        ASSERT_EQ(reply.status, 200);
        EXPECT_LE(m_server->snapshotTableEncodeCount() - encoded, c.mostEncoded);
        c.check(reply.json()["snapshot"]);
        // Made right after the answer, with no write in between. It catches a kept table that is
        // out of date even when the case's own check looks at another one.
        EXPECT_EQ(sentSnapshot(reply.body), wholeExport());
    }
}

// Covers a client that returns rows the master already holds: first unchanged, with three ways of
// stating how many there are, then with one row rewritten and one added among them.
TEST_F(SyncServerCacheTest, MergesOfRowsTheMasterHoldsAnswerAsMergesOfEveryRow)
{
    for (int i = 0; i < 50; ++i)
        insertAudit(sql(), QStringLiteral("a%1").arg(i));
    merge(); // the seeded rows confirmed
    // The client sends back what the master holds (the rows dumped as the
    // master encodes them), once with its own count and once without.
    const Json master = snapshot();
    // The real number of rows, summed over the tables, and so the expected count both when the
    // client states it correctly and when it states nothing.
    qint64 rows = 0;
    for (const auto &table : master["tables"].items())
        rows += qint64(table.value().size());
    // The newest exchange row by row id. It has to be read right after the merge in question,
    // because any later merge would take its place.
    const auto received = [this] {
        return sql()
            .scalar(QStringLiteral("SELECT records_received FROM sync_history WHERE direction = "
                                   "'BIDIRECTIONAL' ORDER BY rowid DESC LIMIT 1"))
            .toLongLong();
    };
    Json withoutCount = master;
    withoutCount.erase("recordCount");
    // The rows are the same and only the stated count is wrong, so a 7 in the history shows that
    // the client's number is recorded as sent.
    Json wrongCount = master;
    wrongCount["recordCount"] = 7;
    struct Case
    {
        const char *name;
        Json snapshot;
        qint64 received;
    };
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

    // Among the held rows, a rewritten audit row is refused (the trail is
    // append-only) and a new one is merged; the rest stay as they are.
    Json changed = master;
    Json added;
    for (Json &row : changed["tables"]["audit_logs"]) {
        // The copy is taken before the edit, so "added" keeps a7's original fields and becomes a
        // valid new row once its id and description are replaced.
        if (row["id"] == "a7") {
            added = row;
            row["description"] = "NUEVA";
            row["created_at"] = "2027-01-01T00:00:00.000Z";
        }
    }
    // The seeded ids run from a0 to a49, so a50 is free. It is appended last, which is also where
    // the answer is expected to list it.
    added["id"] = "a50";
    added["description"] = "AÑADIDA";
    changed["tables"]["audit_logs"].push_back(added);
    const HttpReply reply = post(QStringLiteral("/api/v1/merge"), Json{{"snapshot", changed}});
    ASSERT_EQ(reply.status, 200);
    // Only a50 counts as applied: the rewritten a7 is refused and the other 49 audit rows are
    // already held.
    EXPECT_EQ(reply.json()["applied"], 1);
    Json expected = master["tables"]["audit_logs"];
    expected.push_back(added);
    EXPECT_EQ(reply.json()["snapshot"]["tables"]["audit_logs"], expected);
    // All 50 seeded rows still have their original description. A rewritten a7 would make this 49,
    // and a50 isn't counted because its text differs.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE description = "
                                          "'CAMBIO'"))
                  .toLongLong(),
              50);
    EXPECT_EQ(store().nodeSettings().lastExchangeRefusedRows(), 1);
}

TEST_F(SyncServerCacheTest, MergesSentAtOnceAreEachAnsweredWithEveryRowCommittedBeforeTheirAnswer)
{
    // Merges that commit while an answer's snapshot is being built share the
    // next one: each answer must still hold its own rows and those of every
    // merge answered before it was sent, and each history row counts the rows
    // held once its own merge committed.
    merge(); // the seeded rows confirmed
    // Read once the first merge has confirmed the seeded rows and before any client starts; the
    // expected counts at the end are built up from it.
    const qint64 rowsBefore = snapshot()["recordCount"].get<qint64>();
    constexpr int kClients = 6;
    constexpr int kRounds = 3;
    // Guards "answered", which all the clients read and extend; the failure count is atomic and
    // needs no lock.
    std::mutex lock;
    std::set<std::string> answered;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string id = "c" + std::to_string(client) + "-" + std::to_string(round);
                std::set<std::string> before;
                {
                    // The copy has to be taken before the request is sent. Everything answered by
                    // then must be in the reply, while a merge answered later may or may not be,
                    // so reading the set afterwards would demand too much.
                    const std::lock_guard<std::mutex> hold(lock);
                    before = answered;
                }
                before.insert(id);
                const Json answer = mergeFromAnyThread(id);
                std::set<std::string> held;
                if (answer.is_object() && answer.contains("snapshot")) {
                    for (const Json &row : answer["snapshot"]["tables"]["companies"])
                        held.insert(row["id"].get<std::string>());
                }
                // Two applied rows are the company and its branch. An answer that is null,
                // unparsable or lacks the member fails here, and the loop after it needs each
                // earlier company to be present.
                bool whole = answer.is_object() && answer.value("applied", -1) == 2;
                for (const std::string &expected : before)
                    whole = whole && held.count(expected) == 1;
                if (!whole)
                    ++failures;
                // The id is published only once its answer has been received. Done any sooner,
                // another client could expect a company whose merge hasn't been answered yet.
                const std::lock_guard<std::mutex> hold(lock);
                answered.insert(id);
            }
        });
    }
    // The threads use this function's locals by reference, so all of them must end before the
    // results are read or the function returns.
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(failures.load(), 0);

    // One history row per merge; each merge added a company and a branch.
    std::set<qint64> counted;
    // The limit of 6 * 3 = 18 newest rows leaves out the history row of the first merge, which has
    // the same direction but another count.
    const QList<Row> history = sql().query(
        QStringLiteral("SELECT message, records_sent FROM sync_history WHERE direction = "
                       "'BIDIRECTIONAL' ORDER BY rowid DESC LIMIT ?"),
        {qint64(kClients * kRounds)});
    ASSERT_EQ(history.size(), kClients * kRounds);
    for (const Row &row : history) {
        EXPECT_EQ(row.text(QStringLiteral("message")),
                  QStringLiteral("2 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO."));
        counted.insert(row.integer(QStringLiteral("records_sent")));
    }
    // Merges commit one after another and add two rows each, so the counts must be the base plus
    // 2, 4 and so on up to 36. The sets ignore the order of the history rows, but a count recorded
    // twice would leave one missing and fail.
    std::set<qint64> expected;
    for (int merged = 1; merged <= kClients * kRounds; ++merged)
        expected.insert(rowsBefore + 2 * merged);
    EXPECT_EQ(counted, expected);
}

// A connection outside this process's counts (as another program's would be)
// writes the store: the next answer has its rows, and the one after reuses
// the build again.
TEST_F(SyncServerCacheTest, CommitsMadeByAnotherProcessAreInTheNextAnswer)
{
    // Asking first makes sure there is a built copy that the outside writes can make out of date.
    EXPECT_EQ(snapshot()["tables"]["companies"][0]["name"], "EMPRESA c1");
    const quint64 built = builds();

    sqlite3 *outside = nullptr;
    // Opened through SQLite's own API, so the store's classes know nothing of its commits. Without
    // the CREATE flag a wrong path fails here instead of making an empty database.
    ASSERT_EQ(sqlite3_open_v2(QDir(dataDir()).filePath(QStringLiteral("vekaro.db")).toUtf8().constData(),
                              &outside, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // Reports a failed statement with SQLite's message and goes on. The message is allocated by
    // SQLite and must be released with sqlite3_free, which accepts the null left after a success.
    const auto run = [outside](const char *statement) {
        char *error = nullptr;
        const int rc = sqlite3_exec(outside, statement, nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    };
    // The server's connections may be holding the write lock; this makes a statement wait up to
    // five seconds for it instead of failing at once as busy.
    sqlite3_busy_timeout(outside, 5000);
    run("UPDATE companies SET name = 'DESDE OTRO PROGRAMA' WHERE id = 'c1'");
    run("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, entity_id, "
        "description, created_at, sync_status) VALUES ('afuera', 'u1', 'ANA', 'UPDATE', 'x', "
        "'e1', 'CAMBIO', '2026-01-01T00:00:00.000Z', 'SYNCED')");

    const Json after = snapshot();
    EXPECT_EQ(after["tables"]["companies"][0]["name"], "DESDE OTRO PROGRAMA");
    ASSERT_EQ(after["tables"]["audit_logs"].size(), 1u);
    EXPECT_EQ(after["tables"]["audit_logs"][0]["id"], "afuera");
    EXPECT_GT(builds(), built);
    // A merge answers with them too, and nothing more is rebuilt while no one writes.
    EXPECT_EQ(merge()["snapshot"]["tables"]["companies"][0]["name"], "DESDE OTRO PROGRAMA");
    // Read after the merge, which may itself have confirmed pending rows and so caused a build;
    // only what happens from here on has to leave the count alone.
    const quint64 settled = builds();
    snapshot();
    EXPECT_EQ(builds(), settled);

    // Again with a commit of this process right after the outside one: its own
    // commits never hide one from outside.
    run("DELETE FROM audit_logs WHERE id = 'afuera'");
    sql().execute(QStringLiteral("UPDATE companies SET name = 'AQUI' WHERE id = 'c1'"));
    // No request was made between the two commits, so this single answer has to reflect both: the
    // outside deletion and the new name written here.
    const Json last = snapshot();
    EXPECT_EQ(last["tables"]["companies"][0]["name"], "AQUI");
    EXPECT_EQ(last["tables"]["audit_logs"].size(), 0u);
    sqlite3_close(outside);
}

} // namespace
