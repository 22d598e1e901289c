// A connection whose commits hand their checkpoints to someone else.

#include "data/sqlite.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

TEST(DeferredCheckpointTest, ACommitPastTheLimitCallsTheHandlerAndLeavesTheLogWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("deferred.db"));
    Connection writer;
    writer.open(path);
    writer.exec(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                               "v BLOB)"));
    int asked = 0;
    writer.deferCheckpoints([&asked] { ++asked; });

    // About 1,500 pages in one commit.
    writer.execute(QStringLiteral("INSERT INTO t (v) VALUES (zeroblob(6000000))"));
    EXPECT_GE(asked, 1);

    // Nothing was copied into the database file in place; another
    // connection's checkpoint copies the log there.
    EXPECT_LT(QFileInfo(path).size(), 1000000);
    Connection other;
    other.open(path);
    EXPECT_EQ(other.scalar(QStringLiteral("SELECT length(v) FROM t")).toLongLong(), 6000000);
    int frames = 0;
    int copied = 0;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(other.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                        &frames, &copied),
              SQLITE_OK);
    EXPECT_GE(frames, 1000);
    EXPECT_EQ(copied, frames);
    EXPECT_GT(QFileInfo(path).size(), 6000000);

    // Without a handler the commit checkpoints in place again.
    writer.deferCheckpoints({});
    asked = 0;
    writer.execute(QStringLiteral("INSERT INTO t (v) VALUES (zeroblob(6000000))"));
    EXPECT_EQ(asked, 0);
}

} // namespace
