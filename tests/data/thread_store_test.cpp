// Store work on a pool thread over a store of its own on the same file.

#include "base/errors.h"
#include "data/local_database.h"
#include "data/thread_store.h"
#include "support/test_store.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <vector>

namespace {

// Runs the work on a pool thread, awaiting it from a coroutine on this thread's
// event loop, and gives its value (or raises its failure) here.
template <typename Work> auto runWork(StoreOrigin origin, Work work)
{
    auto pending = runOnThreadStore(std::move(origin), std::move(work));
    auto body = [&pending]() -> QCoro::Task<void> { co_await pending; };
    QCoro::waitFor(body());
    return pending.result().take();
}

AppUser signedIn()
{
    AppUser user;
    user.id = QStringLiteral("user-7");
    user.fullName = QStringLiteral("ANA PÉREZ");
    user.role = QStringLiteral("ADMIN");
    return user;
}

class ThreadStoreTest : public StoreTest
{};

TEST_F(ThreadStoreTest, WorkSeesTheSameFileOnItsOwnConnectionAndActsAsTheSignedInUser)
{
    store().writeSetting(QStringLiteral("probe"), QStringLiteral("DESDE LA INTERFAZ"));
    store().setCurrentUser(signedIn());
    QThread *const uiThread = QThread::currentThread();
    Connection *const uiConnection = &sql();

    struct Seen
    {
        QString setting;
        bool otherThread = false;
        bool otherConnection = false;
        int token = 0;
    };
    auto token = std::make_shared<int>(7); // shared with the work, given back whole
    const Seen seen = runWork(store().origin(), [=](LocalDatabase &db) {
        Seen result;
        result.token = *token;
        result.setting = db.readSetting(QStringLiteral("probe"));
        result.otherThread = QThread::currentThread() != uiThread;
        result.otherConnection = &db.db() != uiConnection;
        Transaction tx(db.db());
        db.audit(QStringLiteral("probe"), QStringLiteral("Escrito en otro hilo."),
                 QStringLiteral("e-1"), QStringLiteral("probe"));
        tx.commit();
        return result;
    });

    EXPECT_EQ(seen.setting, QStringLiteral("DESDE LA INTERFAZ"));
    EXPECT_EQ(seen.token, 7);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_TRUE(seen.otherThread);
    EXPECT_TRUE(seen.otherConnection);
    const Row audit = sql().queryOne(
        QStringLiteral("SELECT actor_user_id, actor_name FROM audit_logs WHERE entity_id = 'e-1'"));
    EXPECT_EQ(audit.text(QStringLiteral("actor_user_id")), QStringLiteral("user-7"));
    EXPECT_EQ(audit.text(QStringLiteral("actor_name")), QStringLiteral("ANA PÉREZ"));
}

TEST_F(ThreadStoreTest, TheWorksFailureIsRaisedAgainOnTheAwaitingThreadAndNothingIsWritten)
{
    auto work = [](LocalDatabase &db) -> int {
        Transaction tx(db.db());
        db.writeSetting(QStringLiteral("half"), QStringLiteral("1"));
        throw RuleError(QStringLiteral("REGLA INCUMPLIDA."));
    };
    try {
        runWork(store().origin(), work);
        FAIL() << "the work's failure was lost";
    } catch (const RuleError &failure) {
        EXPECT_EQ(QString::fromUtf8(failure.what()), QStringLiteral("REGLA INCUMPLIDA."));
    }
    EXPECT_TRUE(store().readSetting(QStringLiteral("half")).isNull());

    // void work completes with no value.
    runWork(store().origin(), [](LocalDatabase &db) {
        db.writeSetting(QStringLiteral("done"), QStringLiteral("1"));
    });
    EXPECT_EQ(store().readSetting(QStringLiteral("done")), QStringLiteral("1"));
}

// A thread keeps its store between works on the same file: a temporary
// table made by one work is seen by the next. The store is given up after a
// failed work, and when the file at the path is another one (the folder made
// again), whose rows the next work then reads.
TEST_F(ThreadStoreTest, AThreadKeepsItsStoreUntilAWorkFailsOrTheFileChanges)
{
    store().writeSetting(QStringLiteral("probe"), QStringLiteral("PRIMERA"));
    const StoreOrigin origin = store().origin();
    const auto kept = [](LocalDatabase &db) {
        const bool marked = db.db()
                                .scalar(QStringLiteral("SELECT 1 FROM temp.sqlite_master "
                                                       "WHERE name = 'kept_mark'"))
                                .isValid();
        db.db().exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kept_mark (x);"));
        return marked;
    };
    std::vector<bool> seen;
    QString probe;
    bool failed = false;
    // One thread for every work, as a pool thread runs them.
    QThread thread;
    thread.start();
    QObject anchor;
    anchor.moveToThread(&thread);
    const auto onThread = [&](auto body) {
        QMetaObject::invokeMethod(&anchor, body, Qt::BlockingQueuedConnection);
    };
    const auto run = [&](auto work) { return threadstore::runHere(origin, work, true); };

    onThread([&] {
        seen.push_back(run(kept).take());
        seen.push_back(run(kept).take());
        auto failing = [](LocalDatabase &) -> int { throw RuleError(QStringLiteral("NO.")); };
        failed = bool(run(failing).failure);
        seen.push_back(run(kept).take());
    });
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(failed);

    // The folder made again between two works.
    seen.clear();
    onThread([&] { seen.push_back(run(kept).take()); });
    LocalDatabase::resetForTesting();
    QDir(dataDir()).removeRecursively();
    QDir().mkpath(dataDir());
    reopen();
    store().writeSetting(QStringLiteral("probe"), QStringLiteral("SEGUNDA"));
    onThread([&] {
        seen.push_back(run(kept).take());
        seen.push_back(run(kept).take());
        probe = run([](LocalDatabase &db) { return db.readSetting(QStringLiteral("probe")); }).take();
    });
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(probe, QStringLiteral("SEGUNDA"));
    thread.quit();
    thread.wait();
}

// A thread's kept store is closed by the time the thread has been waited for
// (the program's statics it uses to close may be gone soon after, at exit):
// the last connection to the file then takes its write-ahead log away.
TEST_F(ThreadStoreTest, AThreadsStoreIsClosedOnceTheThreadHasBeenWaitedFor)
{
    const StoreOrigin origin = store().origin();
    const QString log = origin.databasePath + QStringLiteral("-wal");
    QThread thread;
    thread.start();
    QObject anchor;
    anchor.moveToThread(&thread);
    auto read = [](LocalDatabase &db) { return db.readSetting(QStringLiteral("probe")); };
    QMetaObject::invokeMethod(
        &anchor, [&] { threadstore::runHere(origin, read, true).take(); },
        Qt::BlockingQueuedConnection);
    LocalDatabase::resetForTesting();
    ASSERT_TRUE(QFile::exists(log)) << "the thread's store holds the file";
    thread.quit();
    thread.wait();
    EXPECT_FALSE(QFile::exists(log));
    reopen();
}

TEST_F(ThreadStoreTest, AClosedStoreHasNoOriginAndAMissingFileOpensNoStore)
{
    StoreOrigin origin = store().origin();
    LocalDatabase::resetForTesting();
    try {
        LocalDatabase::instance().origin();
        FAIL() << "a closed store gave an origin";
    } catch (const RuleError &failure) {
        EXPECT_EQ(QString::fromUtf8(failure.what()),
                  QStringLiteral("La base local no ha sido inicializada."));
    }
    origin.databasePath = dataDir() + QStringLiteral("/gone/vekaro.db");
    EXPECT_THROW(runWork(origin, [](LocalDatabase &) { return 1; }), RuleError);
    reopen();
}

} // namespace
