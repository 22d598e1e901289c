/*
 * Exercises the base that the rest of the store stands on: text and time helpers, settings, audit
 * and queue rows, transactions, added columns, typed reading and the deletion of archive files.
 * The helper tests call static functions or an unopened store, while the fixture tests act through
 * store() and mostly look at the outcome with plain SQL through sql(). Both reach the same
 * database, so a row is checked as it was stored and not only as its writer reports it. Several
 * tests read a table without a WHERE clause and so depend on it holding only their own rows.
 */
#include "support/test_store.h"

#include "models/audit_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// One input with the answer expected from each of the three text helpers. A null QString and an
// empty one are different answers here.
struct TextCase
{
    QString input;
    QString upper;
    QString nullIfBlank; // null QString means NULL
    QString upperOrNull;
};

class StoreCoreTest : public StoreTest
{
};

TEST(StoreHelpers, TextHelpers)
{
    // Trimming takes tabs and line ends as well as spaces but keeps the space inside "josé peña",
    // and accented letters are raised too. For "   " nothing is left, so upper gives an empty text
    // while the other two give null.
    const QList<TextCase> cases = {
        {QStringLiteral(" ab "), QStringLiteral("AB"), QStringLiteral("ab"), QStringLiteral("AB")},
        {QStringLiteral("   "), QStringLiteral(""), QString(), QString()},
        {QStringLiteral(""), QStringLiteral(""), QString(), QString()},
        {QString(), QStringLiteral(""), QString(), QString()},
        {QStringLiteral(" a "), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("A")},
        {QStringLiteral("josé peña"), QStringLiteral("JOSÉ PEÑA"), QStringLiteral("josé peña"),
         QStringLiteral("JOSÉ PEÑA")},
        {QStringLiteral("\tñandú\n"), QStringLiteral("ÑANDÚ"), QStringLiteral("ñandú"),
         QStringLiteral("ÑANDÚ")},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(LocalDatabase::upper(c.input), c.upper);
        // Qt treats a null QString and an empty one as equal, so the comparison on the next line
        // would accept either. Nullness needs its own check.
        EXPECT_EQ(LocalDatabase::nullIfBlank(c.input).isNull(), c.nullIfBlank.isNull());
        EXPECT_EQ(LocalDatabase::nullIfBlank(c.input), c.nullIfBlank);
        EXPECT_EQ(LocalDatabase::upperOrNull(c.input).isNull(), c.upperOrNull.isNull());
        EXPECT_EQ(LocalDatabase::upperOrNull(c.input), c.upperOrNull);
    }
}

TEST(StoreHelpers, StoredTimeForm)
{
    // 2026-01-02T03:04:05.678Z plus the given microseconds
    const qint64 base = 1767323045678000;
    // Whole milliseconds are written with three decimals. Any microseconds beyond them bring six,
    // padded with zeros: 678 ms and 9 µs become .678009.
    EXPECT_EQ(LocalDatabase::formatTimestamp(base), QStringLiteral("2026-01-02T03:04:05.678Z"));
    EXPECT_EQ(LocalDatabase::formatTimestamp(base + 9), QStringLiteral("2026-01-02T03:04:05.678009Z"));
    EXPECT_EQ(LocalDatabase::formatTimestamp(base + 999), QStringLiteral("2026-01-02T03:04:05.678999Z"));
}

TEST(StoreHelpers, NowIsStrictlyIncreasingAsText)
{
    // Six decimals are required even on a whole millisecond, because mixed lengths do not sort by
    // time as text: ".678Z" comes after ".678009Z", since 'Z' is greater than '0'.
    const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z$"));
    QString previous = LocalDatabase::now();
    for (int i = 0; i < 5000; ++i) {
        const QString now = LocalDatabase::now();
        ASSERT_TRUE(form.match(now).hasMatch()) << now.toStdString();
        // Strictly greater, so two calls within the same microsecond must still give different
        // texts. The tight loop makes such calls likely.
        ASSERT_GT(now, previous);
        previous = now;
    }
    EXPECT_EQ(LocalDatabase::newId().size(), 36);
}

TEST(StoreHelpers, UnopenedStoreRaisesSpanishMessage)
{
    // The instance is shared by the whole process, so it is put back to its unopened state in case
    // an earlier test opened it.
    LocalDatabase::resetForTesting();
    try {
        LocalDatabase::instance().db();
        FAIL() << "expected a rule error";
    } catch (const RuleError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("La base local no ha sido inicializada."));
    }
    EXPECT_THROW(LocalDatabase::instance().readSetting(QStringLiteral("x")), RuleError);
}

TEST_F(StoreCoreTest, OpensFileInDataFolderWithPragmas)
{
    EXPECT_TRUE(QFile::exists(QDir(dataDir()).filePath(QStringLiteral("vekaro.db"))));
    // SQLite keeps this setting per connection and not in the file, so it has to be turned on each
    // time the database is opened.
    EXPECT_EQ(sql().scalar(QStringLiteral("PRAGMA foreign_keys")).toLongLong(), 1);
    EXPECT_EQ(sql().scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    // SQLite reports its synchronous levels as numbers, and 1 is NORMAL.
    EXPECT_EQ(sql().scalar(QStringLiteral("PRAGMA synchronous")).toLongLong(), 1);
    EXPECT_EQ(sql().writeWaitMs(), 20000);
    // The number is written out here, so a change to the user_version the store sets must be made
    // in this test as well.
    EXPECT_EQ(sql().scalar(QStringLiteral("PRAGMA user_version")).toLongLong(), 32);
}

TEST_F(StoreCoreTest, SettingsRoundTrip)
{
    // A missing key reads as null and a stored empty text as an empty, non-null one, so callers
    // can tell "never set" from "set to nothing".
    EXPECT_TRUE(store().readSetting(QStringLiteral("missing_key")).isNull());
    store().writeSetting(QStringLiteral("empty_key"), QStringLiteral(""));
    EXPECT_FALSE(store().readSetting(QStringLiteral("empty_key")).isNull());
    EXPECT_EQ(store().readSetting(QStringLiteral("empty_key")), QStringLiteral(""));

    store().writeSetting(QStringLiteral("k"), QStringLiteral("uno"));
    const QString first = sql().scalar(QStringLiteral("SELECT updated_at FROM app_settings WHERE key='k'")).toString();
    // Writing an existing key replaces its value and its updated_at in the same row, which is why
    // the count stays at 1.
    store().writeSetting(QStringLiteral("k"), QStringLiteral("dos"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE key='k'")).toLongLong(), 1);
    EXPECT_EQ(store().readSetting(QStringLiteral("k")), QStringLiteral("dos"));
    const QString second = sql().scalar(QStringLiteral("SELECT updated_at FROM app_settings WHERE key='k'")).toString();
    // The times are compared as text, and the second must be later even though the two writes
    // follow each other at once.
    EXPECT_GT(second, first);
}

TEST_F(StoreCoreTest, AuditAndQueueFollowNodeMode)
{
    struct ModeCase
    {
        QString mode; // null: no setting row
        QString status;
        bool lastAttemptSet;
    };
    // Only SERVER marks the rows SYNCED and fills last_attempt_at. A missing setting behaves like
    // CLIENT.
    const QList<ModeCase> cases = {{QStringLiteral("SERVER"), QStringLiteral("SYNCED"), true},
                                   {QStringLiteral("CLIENT"), QStringLiteral("PENDING"), false},
                                   {QString(), QStringLiteral("PENDING"), false}};
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        // Leaves each turn with only its own rows, since the queries below take one row without a
        // filter.
        sql().exec(QStringLiteral("DELETE FROM audit_logs; DELETE FROM sync_queue;"));
        // The setting outlives a turn of the loop, so for the null case the row must be deleted.
        // Otherwise the CLIENT written just before would still be in force.
        if (c.mode.isNull())
            sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = 'node_mode'"));
        else
            store().writeSetting(QStringLiteral("node_mode"), c.mode);

        // The action and the entity type are passed in lower case on purpose: the checks below
        // expect CREATE and COMPANY.
        store().audit(QStringLiteral("create"), QStringLiteral("SE CREÓ ALGO"), QStringLiteral("e1"),
                      QStringLiteral("company"));
        store().queue(QStringLiteral("COMPANY"), QStringLiteral("e1"), QStringLiteral("CREATE"));

        const Row audit = sql().queryOne(QStringLiteral("SELECT * FROM audit_logs"));
        // No user has been set in this test, so the audit row falls back to the built-in
        // administrator.
        EXPECT_EQ(audit.text(QStringLiteral("actor_user_id")), QStringLiteral("local-super-admin"));
        EXPECT_EQ(audit.text(QStringLiteral("actor_name")), QStringLiteral("SUPER ADMINISTRADOR"));
        EXPECT_EQ(audit.text(QStringLiteral("action")), QStringLiteral("CREATE"));
        EXPECT_EQ(audit.text(QStringLiteral("entity_type")), QStringLiteral("COMPANY"));
        EXPECT_TRUE(audit.isNull(QStringLiteral("previous_value")));
        EXPECT_EQ(audit.text(QStringLiteral("sync_status")), c.status);

        const Row queued = sql().queryOne(QStringLiteral("SELECT * FROM sync_queue"));
        EXPECT_EQ(queued.text(QStringLiteral("status")), c.status);
        EXPECT_TRUE(queued.isNull(QStringLiteral("payload")));
        EXPECT_EQ(queued.integer(QStringLiteral("attempts")), 0);
        EXPECT_EQ(!queued.isNull(QStringLiteral("last_attempt_at")), c.lastAttemptSet);
    }
}

TEST_F(StoreCoreTest, AuditTakesSignedInUser)
{
    AppUser user;
    user.id = QStringLiteral("u-1");
    user.fullName = QStringLiteral("ANA PÉREZ");
    // The user must be set before the audit call, which takes the id and name of the actor from
    // it.
    store().setCurrentUser(user);
    store().audit(QStringLiteral("UPDATE"), QStringLiteral("X"), QStringLiteral("e"), QStringLiteral("USER"),
                  QStringLiteral("antes"), QStringLiteral("después"));
    const Row audit = sql().queryOne(QStringLiteral("SELECT * FROM audit_logs"));
    EXPECT_EQ(audit.text(QStringLiteral("actor_user_id")), QStringLiteral("u-1"));
    EXPECT_EQ(audit.text(QStringLiteral("actor_name")), QStringLiteral("ANA PÉREZ"));
    EXPECT_EQ(audit.text(QStringLiteral("new_value")), QStringLiteral("después"));
}

TEST_F(StoreCoreTest, AuditLogsNewestFirstCappedAndByBranch)
{
    sql().exec(QStringLiteral("DELETE FROM audit_logs;"));
    // A single transaction commits the 260 inserts once instead of one by one.
    Transaction tx(sql());
    // Ten rows more than the 250 that are returned. The milliseconds run from 000 to 259, padded
    // to three digits so that text order is time order, so the newest 250 are 259 down to 010.
    for (int i = 0; i < 260; ++i)
        sql().execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                                     "entity_type, entity_id, description, created_at) "
                                     "VALUES (?, 'local-super-admin', 'SA', 'A', 'E', 'x', 'D', ?)"),
                      {QStringLiteral("a%1").arg(i),
                       QStringLiteral("2026-01-01T00:00:00.%1Z").arg(i, 3, 10, QLatin1Char('0'))});
    tx.commit();
    const QList<AuditLog> all = store().getAuditLogs();
    ASSERT_EQ(all.size(), 250);
    EXPECT_EQ(all.first().createdAt, QStringLiteral("2026-01-01T00:00:00.259Z"));
    for (int i = 1; i < all.size(); ++i)
        EXPECT_GE(all[i - 1].createdAt, all[i].createdAt);
    // The rows were inserted without a branch, so filtering by one must return none of them.
    EXPECT_TRUE(store().getAuditLogs(QStringLiteral("some-branch")).isEmpty());
}

TEST_F(StoreCoreTest, FailedTransactionLeavesNothing)
{
    store().writeSetting(QStringLiteral("keep"), QStringLiteral("1"));
    try {
        // The transaction lives inside the try block, so when the bad insert throws, its
        // destructor runs without a commit and undoes the work before the checks below.
        Transaction tx(sql());
        store().writeSetting(QStringLiteral("keep"), QStringLiteral("2"));
        store().audit(QStringLiteral("X"), QStringLiteral("D"), QStringLiteral("e"), QStringLiteral("E"));
        sql().execute(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
        tx.commit();
        FAIL();
    } catch (const SqlError &) {
    }
    EXPECT_FALSE(sql().inTransaction());
    // The value is back to "1" although "2" had been written inside the transaction, and the audit
    // row is gone with it.
    EXPECT_EQ(store().readSetting(QStringLiteral("keep")), QStringLiteral("1"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong(), 0);
}

TEST_F(StoreCoreTest, EnsureColumnAddsOnceAtTheEnd)
{
    sql().exec(QStringLiteral("CREATE TABLE t (id TEXT PRIMARY KEY);"));
    // The leading spaces test that the column name is still found in the definition. The second
    // call names the same column and must change nothing. SQLite adds a NOT NULL column only if it
    // has a default other than NULL.
    store().ensureColumn(QStringLiteral("t"), QStringLiteral("  extra INTEGER NOT NULL DEFAULT 1"));
    store().ensureColumn(QStringLiteral("t"), QStringLiteral("extra INTEGER NOT NULL DEFAULT 1"));
    EXPECT_EQ(sql().columnNames(QStringLiteral("t")), (QStringList{QStringLiteral("id"), QStringLiteral("extra")}));
    EXPECT_THROW(store().ensureColumn(QStringLiteral("missing"), QStringLiteral("c TEXT")), SqlError);
}

TEST_F(StoreCoreTest, StringColumnKeepsOnlyText)
{
    // The NULL and the number 3 are dropped, not turned into text, so only 'a' and 'b' remain.
    const QStringList values = store().stringColumn(
        QStringLiteral("SELECT 'a' AS v UNION ALL SELECT NULL UNION ALL SELECT 3 UNION ALL SELECT 'b'"), {},
        QStringLiteral("v"));
    EXPECT_EQ(values, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(StoreCoreTest, ValuesKeepTheirSqliteTypes)
{
    // Each SQLite type keeps its own QVariant type: 2.0 stays a double and '3' stays text. NULL
    // becomes an invalid QVariant, while '' is a text that is empty but not null.
    const Row row = sql().queryOne(QStringLiteral("SELECT 1 AS i, 2.0 AS r, '3' AS t, x'00ff' AS b, NULL AS n, '' AS e"));
    EXPECT_EQ(row.value(QStringLiteral("i")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(row.value(QStringLiteral("r")).typeId(), QMetaType::Double);
    EXPECT_EQ(row.value(QStringLiteral("t")).typeId(), QMetaType::QString);
    EXPECT_EQ(row.value(QStringLiteral("b")).typeId(), QMetaType::QByteArray);
    EXPECT_FALSE(row.value(QStringLiteral("n")).isValid());
    EXPECT_FALSE(row.text(QStringLiteral("e")).isNull());
    EXPECT_EQ(row.columns(), (QStringList{"i", "r", "t", "b", "n", "e"}));
}

TEST_F(StoreCoreTest, ContainsTextFindsExactBytes)
{
    struct Case
    {
        QVariant haystack;
        QVariant needle;
        QVariant expected; // invalid: NULL
    };
    // The needle in the first two cases includes the closing quote, which is what keeps us-1 from
    // matching inside us-10.
    const QList<Case> cases = {
        {QStringLiteral("{\"user_id\":\"us-1\"}"), QStringLiteral("\"user_id\":\"us-1\""), 1},
        {QStringLiteral("{\"user_id\":\"us-10\"}"), QStringLiteral("\"user_id\":\"us-1\""), 0},
        {QStringLiteral("ÁREA ÑANDÚ"), QStringLiteral("ÑANDÚ"), 1},
        {QStringLiteral("área"), QStringLiteral("ÁREA"), 0}, // no case folding
        {QStringLiteral("abc"), QStringLiteral(""), 1},
        {QStringLiteral(""), QStringLiteral("a"), 0},
        {QStringLiteral("a%b_c"), QStringLiteral("%b_"), 1}, // no pattern characters
        {QVariant(), QStringLiteral("a"), QVariant()},
        {QStringLiteral("a"), QVariant(), QVariant()},
        {12345, QStringLiteral("234"), 1}, // numbers are read as their text
    };
    for (const Case &test : cases) {
        // contains_text is not one of SQLite's own functions, so it has to be registered on the
        // connection before this query can be prepared.
        const QVariant got = sql().queryOne(QStringLiteral("SELECT contains_text(?, ?) AS hit"),
                                            {test.haystack, test.needle})
                                 .value(QStringLiteral("hit"));
        SCOPED_TRACE(test.haystack.toString().toStdString() + " / " +
                     test.needle.toString().toStdString());
        // An invalid QVariant gives 0 from toInt, so a NULL result would pass for "not found" if
        // it were not checked apart.
        if (!test.expected.isValid())
            EXPECT_FALSE(got.isValid());
        else
            EXPECT_EQ(got.toInt(), test.expected.toInt());
    }
}

TEST_F(StoreCoreTest, DeleteOwnedFileStaysInsideArchive)
{
    const QString archive = LocalDatabase::archiveDirectory();
    ASSERT_TRUE(QDir().mkpath(archive + QStringLiteral("/photos")));
    auto touch = [](const QString &path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    const QString inside = archive + QStringLiteral("/photos/a__b.png");
    const QString outside = dataDir() + QStringLiteral("/victim.txt");
    const QString sibling = dataDir() + QStringLiteral("/files-other/x.txt");
    QDir().mkpath(dataDir() + QStringLiteral("/files-other"));
    touch(inside);
    touch(outside);
    touch(sibling);

    // Paths that must delete nothing: files outside the archive, named directly, through ".." or
    // with backslashes, a neighbouring folder, an address instead of a path, a blank text, and the
    // archive folder itself.
    const QStringList refused = {
        outside,
        archive + QStringLiteral("/../victim.txt"),
        archive + QStringLiteral("/photos/../../victim.txt"),
        QString(archive + QStringLiteral("/../victim.txt")).replace(QLatin1Char('/'), QLatin1Char('\\')),
        sibling,
        QStringLiteral("velq-file://photos/a/b.png"),
        QStringLiteral("   "),
        archive,
    };
    // All three files are checked after every path, so a call that removes a different file than
    // the one named is caught too.
    for (const QString &path : refused) {
        SCOPED_TRACE(path.toStdString());
        deleteOwnedVekaroFile(path);
        EXPECT_TRUE(QFile::exists(outside));
        EXPECT_TRUE(QFile::exists(sibling));
        EXPECT_TRUE(QFile::exists(inside));
    }
#ifndef Q_OS_WIN
    // By its name the link lies in the archive, but it points outside. Only the target is checked:
    // it must survive, whatever happens to the link. Windows is left out because QFile::link makes
    // a shortcut file there.
    const QString link = archive + QStringLiteral("/photos/link.txt");
    ASSERT_TRUE(QFile::link(outside, link));
    deleteOwnedVekaroFile(link);
    EXPECT_TRUE(QFile::exists(outside));
#endif
    // A file that is already gone must be accepted quietly, since an exception here would fail the
    // test.
    deleteOwnedVekaroFile(archive + QStringLiteral("/photos/missing.png"));
    // The permitted deletion comes last because the loop above needs this file to exist.
    deleteOwnedVekaroFile(inside);
    EXPECT_FALSE(QFile::exists(inside));
}

} // namespace
