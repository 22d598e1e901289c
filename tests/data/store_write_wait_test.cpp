#include "support/test_store.h"

#include "base/errors.h"
#include "data/node_settings_store.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// A person's save made on the window's connection while another connection of
// the same file (the sync's worker, the master's requests) holds the write
// lock: it waits that write out, and a save that still cannot be written says
// so in Spanish instead of SQLite's English text.

namespace {

using namespace std::chrono_literals;

// A connection of its own on a thread of its own, as the sync's worker opens
// one: it takes the write lock, writes a row, and commits once let go.
class WriteHolder
{
public:
    explicit WriteHolder(const StoreOrigin &origin)
        : m_thread([this, origin] {
            try {
                const std::unique_ptr<LocalDatabase> db = LocalDatabase::openThreadStore(origin);
                Transaction tx(db->db());
                db->writeSetting(QStringLiteral("held_by_worker"), QStringLiteral("1"));
                m_holding = true;
                while (!m_release)
                    std::this_thread::sleep_for(1ms);
                if (m_holdAfterRelease.count() > 0)
                    std::this_thread::sleep_for(m_holdAfterRelease);
                tx.commit();
                m_committed = true;
            } catch (const std::exception &) {
                m_failed = true;
            }
        })
    {}
    ~WriteHolder()
    {
        m_release = true;
        m_thread.join();
    }
    bool holding() const { return m_holding || m_failed; }
    bool failed() const { return m_failed; }
    bool committed() const { return m_committed; }
    // Commits at once, or after hold once told to go.
    void release(std::chrono::milliseconds hold = 0ms)
    {
        m_holdAfterRelease = hold;
        m_release = true;
    }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_committed{false};
    std::atomic<bool> m_failed{false};
    std::chrono::milliseconds m_holdAfterRelease{0};
    std::thread m_thread;
};

// The writes a window makes, each a way a save reaches the store.
struct WindowWrite
{
    const char *name;
    std::function<void(LocalDatabase &)> write;
    // Whether the write left its mark (the save as a whole).
    std::function<bool(LocalDatabase &)> written;
};

QList<WindowWrite> windowWrites()
{
    return {
        {"a row and its audit row in one transaction",
         [](LocalDatabase &db) {
             Transaction tx(db.db());
             db.writeSetting(QStringLiteral("report"), QStringLiteral("AVANCE 40%"));
             db.audit(QStringLiteral("UPDATE"), QStringLiteral("AVANCE 40%"),
                      QStringLiteral("orden-1"), QStringLiteral("work_order"));
             tx.commit();
         },
         [](LocalDatabase &db) {
             return db.readSetting(QStringLiteral("report")) == QLatin1String("AVANCE 40%") &&
                    db.db()
                            .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs "
                                                   "WHERE entity_id = 'orden-1'"))
                            .toLongLong() == 1;
         }},
        {"one statement outside a transaction",
         [](LocalDatabase &db) {
             db.writeSetting(QStringLiteral("report"), QStringLiteral("AVANCE 50%"));
         },
         [](LocalDatabase &db) {
             return db.readSetting(QStringLiteral("report")) == QLatin1String("AVANCE 50%");
         }},
    };
}

class StoreWriteWaitTest : public StoreTest
{
};

// The window's save starts while the worker holds the lock, and the worker
// lets go only six seconds later: more than a worker's connection waits, so
// a window that waited no longer than the sync would lose the save.
TEST_F(StoreWriteWaitTest, WindowSaveOutwaitsAWorkerWriteLongerThanTheWorkersWait)
{
    const std::unique_ptr<LocalDatabase> probe = LocalDatabase::openThreadStore(store().origin());
    const qint64 workerWait = probe->db().writeWaitMs();
    const qint64 windowWait = sql().writeWaitMs();
    EXPECT_GT(windowWait, workerWait);

    const WindowWrite save = windowWrites().first();
    WriteHolder worker(store().origin());
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.holding(); }, 10000));
    ASSERT_FALSE(worker.failed());
    // Measured from the moment the save begins to wait.
    worker.release(std::chrono::milliseconds(workerWait + 1000));
    ASSERT_NO_THROW(save.write(store()));
    EXPECT_TRUE(worker.committed());
    EXPECT_TRUE(save.written(store()));
    EXPECT_EQ(store().readSetting(QStringLiteral("held_by_worker")), QStringLiteral("1"));
}

// A save that still cannot be written (here: a window that does not wait at
// all) fails whole, with the Spanish text and SQLite's code kept; once the
// worker is done, the same save goes through.
TEST_F(StoreWriteWaitTest, SaveThatCannotWaitItOutFailsWithSpanishTextAndWritesNothing)
{
    for (const WindowWrite &save : windowWrites()) {
        SCOPED_TRACE(save.name);
        sql().exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
        {
            WriteHolder worker(store().origin());
            ASSERT_TRUE(QTest::qWaitFor([&] { return worker.holding(); }, 10000));
            ASSERT_FALSE(worker.failed());
            try {
                save.write(store());
                ADD_FAILURE() << "expected the save to be refused";
            } catch (const SqlError &error) {
                EXPECT_EQ(error.code() & 0xff, 5); // SQLITE_BUSY
                EXPECT_EQ(errorMessage(error), kStoreBusyMessage);
                EXPECT_EQ(QString::fromUtf8(error.what()), kStoreBusyMessage);
            }
            EXPECT_FALSE(sql().inTransaction());
            worker.release();
        }
        EXPECT_FALSE(save.written(store()));
        save.write(store());
        EXPECT_TRUE(save.written(store()));
        sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = 'report'"));
        sql().execute(QStringLiteral("DELETE FROM audit_logs WHERE entity_id = 'orden-1'"));
    }
}

// SQLite's other lock failure (a table this connection is still reading)
// reads the same; any other failure keeps SQLite's own text.
TEST_F(StoreWriteWaitTest, OnlyLockFailuresReadAsTheBusyText)
{
    sql().exec(QStringLiteral("CREATE TABLE scratch (n INTEGER); INSERT INTO scratch VALUES (1);"));
    {
        Statement reading(sql(), QStringLiteral("SELECT n FROM scratch"));
        ASSERT_TRUE(reading.step());
        try {
            sql().exec(QStringLiteral("DROP TABLE scratch;"));
            ADD_FAILURE() << "expected the table to be locked";
        } catch (const SqlError &error) {
            EXPECT_EQ(error.code() & 0xff, 6); // SQLITE_LOCKED
            EXPECT_EQ(errorMessage(error), kStoreBusyMessage);
        }
    }
    try {
        sql().exec(QStringLiteral("INSERT INTO no_such_table VALUES (1);"));
        ADD_FAILURE() << "expected an unknown table";
    } catch (const SqlError &error) {
        EXPECT_EQ(errorMessage(error), QStringLiteral("no such table: no_such_table"));
    }
}

} // namespace
