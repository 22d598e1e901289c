// Statements a connection keeps prepared for SQL run once per row.

#include "data/errors.h"
#include "data/kept_statements.h"
#include "data/sqlite.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
