// Statements a connection keeps prepared for SQL run once per row.

#include "base/errors.h"
#include "data/kept_statements.h"
#include "data/sqlite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class KeptStatementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        c.open(path());
        c.exec(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t (id TEXT PRIMARY KEY, v INTEGER)"));
    }
    QString path() const { return QDir(m_dir.path()).filePath(QStringLiteral("kept.db")); }

    QTemporaryDir m_dir;
    Connection c;
};

TEST_F(KeptStatementTest, AnswersLikeAFreshStatementAndLeavesNoReadOpen)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(executeKept(c, QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"),
                                  {QStringLiteral("r%1").arg(i), i}),
                  1);
    for (int i = 0; i < 5; ++i) {
        const Row row = queryOneKept(c, QStringLiteral("SELECT * FROM t WHERE id = ?"),
                                         {QStringLiteral("r%1").arg(i)});
        EXPECT_EQ(row.integer(QStringLiteral("v")), i);
    }
    EXPECT_TRUE(queryOneKept(c, QStringLiteral("SELECT * FROM t WHERE id = ?"), {QStringLiteral("x")})
                    .isEmpty());

    // A column added later shows in the kept SELECT *.
    c.exec(QStringLiteral("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'n'"));
    const Row widened = queryOneKept(c, QStringLiteral("SELECT * FROM t WHERE id = ?"), {QStringLiteral("r1")});
    EXPECT_EQ(widened.text(QStringLiteral("w")), QStringLiteral("n"));

    // Nothing is left reading: another connection can write and checkpoint.
    Connection other;
    other.open(path());
    EXPECT_EQ(other.execute(QStringLiteral("UPDATE t SET v = 9 WHERE id = 'r2'")), 1);
    other.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_EQ(queryOneKept(c, QStringLiteral("SELECT * FROM t WHERE id = ?"), {QStringLiteral("r2")})
                  .integer(QStringLiteral("v")),
              9);
}

TEST_F(KeptStatementTest, AFailureLeavesTheStatementUsableAndCloseReleasesIt)
{
    executeKept(c, QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"), {QStringLiteral("a"), 1});
    EXPECT_THROW(executeKept(c, QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"), {QStringLiteral("a"), 2}),
                 SqlError);
    EXPECT_EQ(executeKept(c, QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"), {QStringLiteral("b"), 2}), 1);

    // More texts than are kept: the oldest go, every one still answers.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(queryOneKept(c, QStringLiteral("SELECT v + %1 AS n FROM t WHERE id = ?").arg(i),
                                   {QStringLiteral("b")})
                      .integer(QStringLiteral("n")),
                  2 + i);

    // Closing finalises the kept statements: the file can be opened afresh and removed.
    c.close();
    c.open(path());
    EXPECT_EQ(queryOneKept(c, QStringLiteral("SELECT COUNT(*) AS n FROM t"), {}).integer(QStringLiteral("n")), 2);
    c.close();
    EXPECT_TRUE(QFile::remove(path()));
}

} // namespace

namespace {

// A connection that keeps every statement prepared once its Statement ends.
class KeepingConnectionTest : public KeptStatementTest
{
protected:
    void SetUp() override
    {
        KeptStatementTest::SetUp();
        c.keepPreparedStatements(1024 * 1024);
    }
};

} // namespace

TEST_F(KeepingConnectionTest, AKeptStatementAnswersLikeAFreshOne)
{
    for (int i = 0; i < 3; ++i) {
        Statement insert(c, QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"));
        insert.bindAll({QStringLiteral("r%1").arg(i), i});
        EXPECT_EQ(insert.execute(), 1);
    }
    // Bindings do not carry over to the next Statement of the same text.
    {
        Statement bound(c, QStringLiteral("SELECT ? IS NULL"));
        bound.bind(1, 5);
        ASSERT_TRUE(bound.step());
        EXPECT_EQ(bound.columnInteger(0), 0);
    }
    {
        Statement unbound(c, QStringLiteral("SELECT ? IS NULL"));
        ASSERT_TRUE(unbound.step());
        EXPECT_EQ(unbound.columnInteger(0), 1);
    }
    // Two Statements of one text at once, the outer one read halfway.
    int pairs = 0;
    Statement outer(c, QStringLiteral("SELECT id FROM t ORDER BY id"));
    while (outer.step()) {
        Statement inner(c, QStringLiteral("SELECT id FROM t ORDER BY id"));
        while (inner.step())
            ++pairs;
    }
    EXPECT_EQ(pairs, 9);

    // A column added on the connection shows before the first step, as in
    // a statement prepared afresh.
    {
        Statement all(c, QStringLiteral("SELECT * FROM t"));
        EXPECT_EQ(all.columnCount(), 2);
    }
    c.exec(QStringLiteral("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'n'"));
    Statement widened(c, QStringLiteral("SELECT * FROM t"));
    EXPECT_EQ(widened.columnCount(), 3);
    ASSERT_TRUE(widened.step());
    EXPECT_EQ(widened.columnText(2), QStringLiteral("n"));
}

TEST_F(KeepingConnectionTest, KeptStatementsHoldNoReadAndGoWithTheConnection)
{
    c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES ('a', 1)"));
    {
        Statement read(c, QStringLiteral("SELECT v FROM t WHERE id = 'a'"));
        ASSERT_TRUE(read.step()); // left mid-read: reset as it is kept
    }
    // No reader left: another connection writes and truncates the log.
    Connection other;
    other.open(path());
    EXPECT_EQ(other.execute(QStringLiteral("UPDATE t SET v = 2 WHERE id = 'a'")), 1);
    other.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT v FROM t WHERE id = 'a'")).toLongLong(), 2);

    // A Statement that outlives its connection's close is finalised, not
    // kept; the file opens afresh and can be removed.
    auto late = std::make_unique<Statement>(c, QStringLiteral("SELECT v FROM t"));
    c.close();
    late.reset();
    other.close();
    c.open(path());
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT v FROM t WHERE id = 'a'")).toLongLong(), 2);
    c.close();
    EXPECT_TRUE(QFile::remove(path()));
}
