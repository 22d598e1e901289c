// Which commits move the count of commits that changed rows, on this thread's
// store and on stores of other threads over the same file.

#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "support/store_thread_work.h"
#include "support/test_store.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace {

class CommitCountTest : public StoreTest
{
protected:
    // The cases name a1 and a2 directly, so both rows must exist before a test reads its first
    // count.
    void SetUp() override
    {
        StoreTest::SetUp();
        insertAudit(QStringLiteral("a1"));
        insertAudit(QStringLiteral("a2"));
    }

    // A null connection means this thread's own. Work running on another thread passes that
    // thread's connection, so the insert is committed there and sql() is left alone.
    void insertAudit(const QString &id, Connection *on = nullptr)
    {
        insertAuditRow(on ? *on : sql(), id);
    }

    // Cases capture locals by reference and read the counts as soon as this returns, so they rely
    // on the work being finished by then.
    void onOtherThread(const std::function<void(LocalDatabase &)> &work)
    {
        onOtherStoreThread(store().origin(), work);
    }
};

TEST_F(CommitCountTest, OnlyCommitsThatChangedRowsOutsideTheHistoryAreCounted)
{
    struct Case
    {
        const char *name;
        std::function<void()> commit;
        // Whether committedRowChangeCount() is expected to move; committedWriteCount() may move
        // even when this is false.
        bool counted;
    };
    // Order matters here: the first whole-table delete finds rows and is counted, and the same
    // statement right after it finds none and is not.
    const std::vector<Case> cases = {
        {"an insert", [&] { insertAudit(QStringLiteral("a3")); }, true},
        {"an update of a row",
         [&] {
             sql().execute(QStringLiteral("UPDATE audit_logs SET action = 'DELETE' WHERE id = 'a1'"));
         },
         true},
        {"an update that matched no row",
         [&] {
             sql().execute(
                 QStringLiteral("UPDATE audit_logs SET sync_status = 'SYNCED' WHERE sync_status = "
                                "'PENDING'"));
         },
         false},
        {"the confirmation with nothing pending", [&] { store().nodeSettings().confirmLocalSync(); },
         false},
        {"a history row",
         [&] {
             store().nodeSettings().addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                                   QStringLiteral("OK"), QStringLiteral("PC"),
                                                   QStringLiteral("OK"), 5, 5);
         },
         false},
        {"a history row inside a transaction that also writes a synced row",
         [&] {
             // One synced row is enough to make the whole commit count. The history row written
             // first must not hide the audit row that shares its transaction.
             Transaction tx(sql());
             store().nodeSettings().addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                                   QStringLiteral("OK"), QStringLiteral("PC"),
                                                   QStringLiteral("OK"));
             insertAudit(QStringLiteral("a4"));
             tx.commit();
         },
         true},
        {"a setting", [&] { store().writeSetting(QStringLiteral("device_name"), QStringLiteral("OTRO")); },
         true},
        {"a delete of every row of a table",
         [&] { sql().execute(QStringLiteral("DELETE FROM audit_logs")); }, true},
        {"a delete of every row of a table already empty",
         [&] { sql().execute(QStringLiteral("DELETE FROM audit_logs")); }, false},
        {"a rolled-back insert, then a history row",
         [&] {
             {
                 // Leaving the braces without commit() rolls the insert back before the history
                 // row is written. The abandoned change must not be charged to the next commit,
                 // which here holds only history.
                 Transaction tx(sql());
                 insertAudit(QStringLiteral("a5"));
             }
             store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("OK"),
                                                   QStringLiteral("PC"), QStringLiteral("OK"));
         },
         false},
        {"an insert on another thread's store",
         [&] { onOtherThread([&](LocalDatabase &db) { insertAudit(QStringLiteral("a6"), &db.db()); }); },
         true},
        {"a delete of a whole table on another thread's store",
         [&] {
             onOtherThread([](LocalDatabase &db) {
                 // The row removed is a6 from the case before, as the table was emptied earlier.
                 // SQLite can clear a table without visiting its rows when DELETE has no WHERE, so
                 // this case checks that such a delete is still noticed on another connection.
                 db.db().execute(QStringLiteral("DELETE FROM audit_logs"));
             });
         },
         true},
        {"a history row on another thread's store",
         [&] {
             onOtherThread([](LocalDatabase &db) {
                 db.nodeSettings().addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("OK"),
                                                  QStringLiteral("LAN"), QStringLiteral("OK"));
             });
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are read again for each case, so a case is judged only by its own commit.
        const quint64 rows = committedRowChangeCount();
        const quint64 writes = committedWriteCount();
        c.commit();
        EXPECT_EQ(committedRowChangeCount() != rows, c.counted);
        // Every counted commit is a commit.
        EXPECT_GE(committedWriteCount() - writes, committedRowChangeCount() - rows);
    }
    // Four cases write a history row that stays: the lone one, the one beside a4, the one after
    // the rollback and the one from the other thread. This shows the uncounted cases really wrote
    // something.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history")).toLongLong(), 4);
}

TEST_F(CommitCountTest, ATablesWriteCountMovesWithCommitsThatInsertedOrUpdatedItsRows)
{
    struct Case
    {
        const char *name;
        std::function<void()> commit;
        bool auditCounted;
        bool historyCounted;
    };
    // Deletes leave this count alone, unlike the row change count, so it cannot be used to notice
    // removed rows.
    const std::vector<Case> cases = {
        {"an insert", [&] { insertAudit(QStringLiteral("a3")); }, true, false},
        {"an update of a row",
         [&] {
             sql().execute(
                 QStringLiteral("UPDATE audit_logs SET action = 'DELETE' WHERE id = 'a1'"));
         },
         true, false},
        {"an update that matched no row",
         [&] {
             sql().execute(QStringLiteral("UPDATE audit_logs SET action = 'X' WHERE id = 'nadie'"));
         },
         false, false},
        {"a delete",
         [&] { sql().execute(QStringLiteral("DELETE FROM audit_logs WHERE id = 'a2'")); }, false,
         false},
        {"both tables in one transaction",
         [&] {
             // Two audit rows and one history row in one transaction move each table's count by
             // one: the unit is the commit, not the row.
             Transaction tx(sql());
             store().nodeSettings().addSyncHistory(QStringLiteral("BIDIRECTIONAL"),
                                                   QStringLiteral("OK"), QStringLiteral("PC"),
                                                   QStringLiteral("OK"));
             insertAudit(QStringLiteral("a4"));
             insertAudit(QStringLiteral("a5"));
             tx.commit();
         },
         true, true},
        {"a rolled-back insert, then a history row",
         [&] {
             {
                 Transaction tx(sql());
                 insertAudit(QStringLiteral("a6"));
             }
             // The audit count is expected to move here too, although a6 was rolled back: the
             // table stays marked until the next commit. A move therefore means the table may have
             // changed, while an unmoved count means no committed insert or update.
             store().nodeSettings().addSyncHistory(QStringLiteral("DOWNLOAD"), QStringLiteral("OK"),
                                                   QStringLiteral("PC"), QStringLiteral("OK"));
         },
         true, true},
        {"an insert on another thread's store",
         [&] {
             onOtherThread([&](LocalDatabase &db) { insertAudit(QStringLiteral("a7"), &db.db()); });
         },
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const quint64 audit = committedTableWriteCount("audit_logs");
        const quint64 history = committedTableWriteCount("sync_history");
        c.commit();
        // The exact step is checked, not just that the count moved, so a commit counted twice
        // would fail.
        EXPECT_EQ(committedTableWriteCount("audit_logs") - audit, c.auditCounted ? 1u : 0u);
        EXPECT_EQ(committedTableWriteCount("sync_history") - history, c.historyCounted ? 1u : 0u);
    }
}

TEST_F(CommitCountTest, TheRowIdsACommitChangedAreKeptFromWhenAskedFor)
{
    const auto rowIdOf = [this](const char *id) {
        return sql()
            .scalar(QStringLiteral("SELECT rowid FROM audit_logs WHERE id = ?"),
                    {QString::fromLatin1(id)})
            .toLongLong();
    };
    // Both ids are read up front because later cases delete a2 and give a1 another rowid, after
    // which they could not be looked up.
    const qint64 a1 = rowIdOf("a1");
    const qint64 a2 = rowIdOf("a2");
    // Reused by every call below. A successful call replaces the contents: the second case expects
    // only a1 and a2, without a3 from the first.
    std::vector<qint64> ids;
    EXPECT_FALSE(changedRowIdsSince("sync_history", 0, ids)); // never kept
    const quint64 unkept = committedTableChangeCount("audit_logs");
    keepChangedRowIds("audit_logs");
    // Asking again for a table already kept must be harmless.
    keepChangedRowIds("audit_logs");
    const quint64 kept = committedTableChangeCount("audit_logs");
    ASSERT_TRUE(changedRowIdsSince("audit_logs", kept, ids));
    EXPECT_TRUE(ids.empty());

    struct Case
    {
        const char *name;
        std::function<void()> commit;
        // A function instead of a value, because the rowid of a3 or a7 exists only once the commit
        // has run.
        std::function<std::set<qint64>()> changed; // read after the commit
    };
    const std::vector<Case> cases = {
        {"an insert", [&] { insertAudit(QStringLiteral("a3")); },
         [&] { return std::set<qint64>{rowIdOf("a3")}; }},
        {"an update and a delete in one transaction",
         [&] {
             Transaction tx(sql());
             sql().execute(QStringLiteral("UPDATE audit_logs SET action = 'X' WHERE id = 'a1'"));
             sql().execute(QStringLiteral("DELETE FROM audit_logs WHERE id = 'a2'"));
             tx.commit();
         },
         [&] {
             return std::set<qint64>{a1, a2};
         }},
        {"a row's id changed",
         [&] {
             // Moving a row to a new rowid touches two ids, the one that vanished and the one that
             // appeared, and both must be reported.
             sql().execute(QStringLiteral("UPDATE audit_logs SET rowid = 900 WHERE id = 'a1'"));
         },
         [&] {
             return std::set<qint64>{a1, 900};
         }},
        {"a rolled-back insert, then an insert on another thread's store",
         [&] {
             {
                 Transaction tx(sql());
                 insertAudit(QStringLiteral("a6"));
             }
             onOtherThread([&](LocalDatabase &db) { insertAudit(QStringLiteral("a7"), &db.db()); });
         },
         [&] { return std::set<qint64>{rowIdOf("a7")}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const quint64 before = committedTableChangeCount("audit_logs");
        c.commit();
        ASSERT_TRUE(changedRowIdsSince("audit_logs", before, ids));
        EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()), c.changed());
    }
    // Asking from the oldest kept point joins the ids of all four cases: a1, a2, 900, a3 and a7.
    ASSERT_TRUE(changedRowIdsSince("audit_logs", kept, ids));
    EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()),
              (std::set<qint64>{a1, a2, 900, rowIdOf("a3"), rowIdOf("a7")}));
    // Before the ids were kept, and past what one commit may leave.
    EXPECT_FALSE(changedRowIdsSince("audit_logs", unkept - 1, ids));
    const quint64 beforeLarge = committedTableChangeCount("audit_logs");
    // The recursive query yields 1 to 70000, so a single commit inserts rows m1 to m70000. That is
    // more ids than are kept for one commit, and the answer becomes false instead of a partial
    // list.
    sql().exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70000) "
        "INSERT INTO audit_logs (id, actor_user_id, actor_name, action, entity_type, entity_id, "
        "description, created_at, sync_status) SELECT 'm' || i, 'u1', 'ANA', 'UPDATE', 'x', "
        "'e1', 'CAMBIO', '2026-01-01T00:00:00.000Z', 'SYNCED' FROM n"));
    EXPECT_FALSE(changedRowIdsSince("audit_logs", beforeLarge, ids));
    const quint64 afterLarge = committedTableChangeCount("audit_logs");
    // An oversized commit only spoils questions reaching back across it. Asked from afterLarge,
    // the ids are complete again and hold just the new row.
    insertAudit(QStringLiteral("a8"));
    ASSERT_TRUE(changedRowIdsSince("audit_logs", afterLarge, ids));
    EXPECT_EQ(ids, std::vector<qint64>{rowIdOf("a8")});
}

TEST_F(CommitCountTest, SchemaChangesMoveTheSchemaVersion)
{
    const qint64 before = sql().schemaVersion();
    const quint64 rows = committedRowChangeCount();
    sql().exec(QStringLiteral("ALTER TABLE audit_logs ADD COLUMN extra TEXT"));
    const qint64 altered = sql().schemaVersion();
    EXPECT_NE(altered, before);
    // The table is dropped through another connection, so this one must see a schema change it did
    // not make itself.
    onOtherThread([](LocalDatabase &db) { db.db().exec(QStringLiteral("DROP TABLE sync_history")); });
    EXPECT_NE(sql().schemaVersion(), altered);
    EXPECT_EQ(committedRowChangeCount(), rows);
}

TEST_F(CommitCountTest, TheHistoryMarkEndsWithItsScopeAndNestsHarmlessly)
{
    {
        BookkeepingWrite outer(sql());
        {
            BookkeepingWrite inner(sql());
        }
        // The inner scope ending leaves the outer one in force.
        const quint64 rows = committedRowChangeCount();
        sql().execute(QStringLiteral("DELETE FROM sync_history"));
        // Besides being uncounted itself, this row gives the delete after the scope something to
        // remove; a delete that matches nothing would not count.
        store().nodeSettings().addSyncHistory(QStringLiteral("SERVER"), QStringLiteral("OK"),
                                              QStringLiteral("LAN"), QStringLiteral("OK"));
        EXPECT_EQ(committedRowChangeCount(), rows);
    }
    const quint64 rows = committedRowChangeCount();
    // The same statement as inside the scope now counts, so the exemption comes from the mark and
    // not from the table's name.
    sql().execute(QStringLiteral("DELETE FROM sync_history"));
    EXPECT_EQ(committedRowChangeCount(), rows + 1);
}

TEST_F(CommitCountTest, AConnectionInsideAStatementIsNotAtRest)
{
    EXPECT_TRUE(sql().othersAtRest());
    // Taken before the thread starts, so the thread opens its own store without touching this one.
    const StoreOrigin origin = store().origin();
    std::atomic<bool> written{false};
    // Opened before the thread exists; otherwise its insert could finish without ever having to
    // wait.
    Transaction tx(sql());
    // The other connection waits for this one's write lock inside its call.
    std::thread thread([&] {
        const std::unique_ptr<LocalDatabase> db = LocalDatabase::openThreadStore(origin);
        insertAudit(QStringLiteral("waiting"), &db->db());
        written = true;
    });
    const auto busy = [this] { return !sql().othersAtRest(); };
    bool seenBusy = false;
    // Polls up to 400 times with 5 ms sleeps, about two seconds, and stops at the first busy
    // sighting.
    for (int i = 0; i < 400 && !seenBusy; ++i) {
        seenBusy = busy();
        if (!seenBusy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the program.
    EXPECT_TRUE(seenBusy);
    // The commit must come before the join, because the thread's insert needs the write lock held
    // by this transaction.
    tx.commit();
    thread.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(sql().othersAtRest());
}

// A handle opened straight on the file, past this program's connections, is
// what another process is: its commits pass no hook here, and only the count
// taken through a connection sees them.
TEST_F(CommitCountTest, ACommitOfAnotherProcessMovesTheCountOfAConnection)
{
    sqlite3 *other = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of quietly creating a new empty
    // database.
    ASSERT_EQ(sqlite3_open_v2(sql().path().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE,
                              nullptr),
              SQLITE_OK);
    const quint64 hooked = committedWriteCount();
    // This overload asks through the store's connection, while the one without arguments sees only
    // commits made through this program's connections. Reading it twice with no write between must
    // give the same value.
    const quint64 before = committedWriteCount(store());
    EXPECT_EQ(committedWriteCount(store()), before) << "nothing was written";

    ASSERT_EQ(sqlite3_exec(other,
                           "INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                           "entity_type, entity_id, description, created_at) VALUES ('a9', 'u', "
                           "'U', 'CREATE', 'AUDIT', 'e', 'd', 't')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(committedWriteCount(), hooked);
    const quint64 after = committedWriteCount(store());
    EXPECT_NE(after, before);

    // The count taken through a connection must cover this program's own commits as well. Only
    // inequality is checked, so callers should not read the size of the step as a number of
    // commits.
    insertAudit(QStringLiteral("a10"));
    EXPECT_NE(committedWriteCount(store()), after) << "a commit of this program";
}

} // namespace
