/*
 * Exercises the per-table digests by which two copies of a store are compared without sending
 * their rows. The first tests take a digest as JSON, write to the store and check which tables are
 * then found apart. Two tests need no store: they check how a file path enters a row's hash, and
 * which tables of an answer may be compared at all. The later ones ask a keeper that carries
 * digests from one read to the next, and hold its result against a whole read, counting the tables
 * and rows it had to read again.
 */
#include "sync/sync_fixture.h"

#include "data/commit_count.h"
#include "data/sqlite.h"
#include "sync/merge/change_log.h"
#include "sync/merge/copy_digest.h"
#include "sync/wire/snapshot_export.h"
#include "sync/wire/sync_tables.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace syncfixture;

namespace {

class CopyDigestTest : public StoreTest
{
protected:
    // The tests change company C1 and delete user U4 without putting them in first, so they count
    // on the seeded rows.
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
    }
    // Reads every table afresh on each call and keeps nothing, which makes it the reference the
    // kept digests are held against.
    std::vector<copydigest::TableDigest> digest()
    {
        return copydigest::digestTables(store().db());
    }
};

} // namespace

TEST_F(CopyDigestTest, OnlyWhatThePeersShareTellsCopiesApart)
{
    // Taken once and left alone: each check below compares this snapshot with the store as it
    // stands by then.
    const nlohmann::ordered_json before = copydigest::toJson(digest());
    EXPECT_TRUE(copydigest::differing(before, digest()).isEmpty());

    // A row's sync state differs between copies by design.
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"sync_status", "PENDING"}});
    EXPECT_TRUE(copydigest::differing(before, digest()).isEmpty());

    // A value, a row more or a row less does not.
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "EMPRESA DOS"}});
    EXPECT_EQ(copydigest::differing(before, digest()), QStringList{QStringLiteral("companies")});
    // Putting the old name back makes the copies alike again, so the digest depends on what the
    // rows hold and not on how often they were written.
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "EMPRESA UNO"}});
    EXPECT_TRUE(copydigest::differing(before, digest()).isEmpty());
    store().db().execute(QStringLiteral("DELETE FROM users WHERE id = 'U4'"));
    EXPECT_EQ(copydigest::differing(before, digest()), QStringList{QStringLiteral("users")});

    // An answer that lacks a table, or holds something else, differs there.
    nlohmann::ordered_json broken = copydigest::toJson(digest());
    // This JSON is taken after the delete, so users agrees again and only the two tables spoiled
    // here can differ.
    broken.erase("areas");
    // A digest is a string in the JSON. A number in its place must count as a difference, not
    // throw or pass as equal.
    broken["branches"]["digest"] = 5;
    EXPECT_EQ(copydigest::differing(broken, digest()),
              (QStringList{QStringLiteral("areas"), QStringLiteral("branches")}));
}

// Each node names its own copy of a file: with the entity's mark on its name
// (a downloaded or uploaded copy) or without it (a photo as the evidence
// editor archived it). Both count alike; another file does not.
TEST(CopyDigestRowTest, AFileNamedWithOrWithoutItsMarkCountsAlike)
{
    // Only the file name varies. The id, the notes and the A1 folder in the path stay the same, so
    // a different hash can come only from the name.
    const auto row = [](const char *fileName) {
        return nlohmann::ordered_json{
            {"id", "E1"},
            {"file_path", std::string("velq-file://work_order_evidence/A1/") + fileName},
            {"notes", "FOTO"}};
    };
    const quint64 bare = copydigest::rowHash("work_order_evidence", row("o1_before.png"));
    // The mark is the path's own entity followed by two underscores: A1__ in the folder A1 is left
    // out of the hash.
    EXPECT_EQ(copydigest::rowHash("work_order_evidence", row("A1__o1_before.png")), bare);
    EXPECT_NE(copydigest::rowHash("work_order_evidence", row("o1_after.png")), bare);
    // B1 is not the entity in the path, so B1__ counts as part of the name and the hash differs.
    EXPECT_NE(copydigest::rowHash("work_order_evidence", row("B1__o1_before.png")), bare);
}

// Which tables a copy holding every change up to sequence 10 compares with an
// answer: an older master's answer only at its own sequence, a newer one's
// every table it answered and did not name as changed since.
TEST(CopyDigestComparableTest, OnlyTablesThatHoldWhatTheCopyHoldsAreCompared)
{
    using Json = nlohmann::ordered_json;
    const std::vector<bool> all(kSyncTables.size(), true);
    // Flags go by place in kSyncTables. Here only places 0, 1 and 2 are still wanted.
    std::vector<bool> someLeft(kSyncTables.size(), false);
    someLeft[0] = someLeft[1] = someLeft[2] = true;
    Json tables = Json::object();
    for (const std::string_view table : kSyncTables)
        tables[std::string(table)] = {{"rows", 0}, {"digest", "0"}};
    // A newer master leaves out a table it names as changed, as the one-table case below does with
    // the table at place 1.
    Json withoutSecond = tables;
    withoutSecond.erase(std::string(kSyncTables[1]));
    const std::string first(kSyncTables[0]);
    const std::string second(kSyncTables[1]);

    struct Case
    {
        const char *name;
        Json answer;
        std::vector<bool> wanted;
        // The places compared; none when the answer cannot be compared.
        std::optional<std::vector<size_t>> compared;
    };
    std::vector<size_t> everyPlace;
    for (size_t i = 0; i < kSyncTables.size(); ++i)
        everyPlace.push_back(i);
    std::vector<size_t> allBut1 = everyPlace;
    allBut1.erase(allBut1.begin() + 1);
    // With the copy at 10, an answer at 12 is usable only if it carries a valid changed list. For
    // the tables still left, places 0, 1 and 2 are wanted and 0 is named as changed, which leaves
    // 1 and 2. An answer at 9 is refused whole, as is one whose changed list is malformed: no
    // table of it is compared.
    const std::vector<Case> cases = {
        {"an older master at the copy's sequence", {{"sequence", 10}, {"tables", tables}}, all,
         everyPlace},
        {"an older master that moved on", {{"sequence", 11}, {"tables", tables}}, all,
         std::nullopt},
        {"a newer master that moved on in one table",
         {{"sequence", 12}, {"tables", withoutSecond}, {"changed", {second}}},
         all,
         allBut1},
        {"a newer master, the tables still left",
         {{"sequence", 12}, {"tables", tables}, {"changed", {first}}},
         someLeft,
         std::vector<size_t>{1, 2}},
        {"a newer master at the copy's sequence",
         {{"sequence", 10}, {"tables", tables}, {"changed", Json::array()}},
         all,
         everyPlace},
        {"a master behind the copy",
         {{"sequence", 9}, {"tables", tables}, {"changed", Json::array()}},
         all,
         std::nullopt},
        {"changed that is not a list", {{"sequence", 12}, {"tables", tables}, {"changed", 5}}, all,
         std::nullopt},
        {"changed naming something else",
         {{"sequence", 12}, {"tables", tables}, {"changed", {1}}},
         all,
         std::nullopt},
        {"no tables", {{"sequence", 10}}, all, std::nullopt},
        {"no sequence", {{"tables", tables}}, all, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::vector<bool>> got = copydigest::comparable(c.answer, 10, c.wanted);
        // Ends the test on a mismatch, so that past the next check both optionals are known to
        // hold a value.
        ASSERT_EQ(got.has_value(), c.compared.has_value());
        if (!got)
            continue;
        // Turns the flags into places, so a failure prints which tables were picked.
        std::vector<size_t> places;
        for (size_t i = 0; i < got->size(); ++i) {
            if ((*got)[i])
                places.push_back(i);
        }
        EXPECT_EQ(places, *c.compared);
    }
}

// Only the tables compared can be found apart.
TEST_F(CopyDigestTest, OnlyTheTablesComparedAreFoundApart)
{
    const nlohmann::ordered_json before = copydigest::toJson(digest());
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "EMPRESA DOS"}});
    store().db().execute(QStringLiteral("DELETE FROM users WHERE id = 'U4'"));
    std::vector<bool> compared(kSyncTables.size(), true);
    for (size_t i = 0; i < kSyncTables.size(); ++i) {
        if (kSyncTables[i] == "users")
            compared[i] = false;
    }
    // The same flags go to the read and to the comparison, so both leave users out.
    const std::vector<copydigest::TableDigest> some = copydigest::digestTables(store().db(), &compared);
    EXPECT_EQ(copydigest::differingAmong(before, some, compared),
              QStringList{QStringLiteral("companies")});
    // The whole comparison finds users too, which shows that the delete did happen and was left
    // out above only by the flags.
    EXPECT_EQ(copydigest::differing(before, digest()),
              (QStringList{QStringLiteral("companies"), QStringLiteral("users")}));
}

namespace {

// Digests kept current between reads, every table's row hashes kept.
class KeptDigestsTest : public CopyDigestTest
{
protected:
    // Every table's kept digest, asked as the master's copy check asks: the
    // counts read before the read began, and settled once it began.
    std::vector<copydigest::TableDigest> kept()
    {
        Connection &c = store().db();
        std::vector<quint64> before;
        for (const std::string_view table : kSyncTables)
            before.push_back(committedTableChangeCount(std::string(table).c_str()));
        // SQLite fixes what a read transaction sees at its first read, not at its start. The
        // schema version is asked for at once, and its value dropped, so that the snapshot stands
        // before the settled counts are taken.
        ReadTransaction read(c);
        (void)c.schemaVersion();
        std::vector<quint64> settled;
        // When the counts cannot be settled, each table is asked with no settled count, and the
        // digest must still be right.
        const bool known = settledTableChangeCounts(kSyncTables, settled);
        std::vector<copydigest::TableDigest> digests;
        for (size_t i = 0; i < kSyncTables.size(); ++i)
            digests.push_back(m_kept.digest(c, i, before[i],
                                            known ? std::optional<quint64>(settled[i])
                                                  : std::nullopt));
        // Ended only after the last table, so all digests come from one snapshot.
        read.finish();
        return digests;
    }

    void audit(const QString &entity)
    {
        store().audit(QStringLiteral("UPDATE"), QStringLiteral("CAMBIO"), entity,
                      QStringLiteral("EMPRESA"));
    }

    // With a bound of 0 no table is too small to have its row hashes kept. The keeper lives as
    // long as the test and its counters run on, so the tests compare differences.
    copydigest::KeptDigests m_kept{0};
};

} // namespace

TEST_F(KeptDigestsTest, TheKeptDigestIsWhatAWholeReadGivesAfterEveryKindOfWrite)
{
    // Without counted table changes the limits on rows read again would mean nothing, so the test
    // stops here.
    ASSERT_TRUE(tableChangesCounted());
    // Sixty rows give the steps below their entities E3 to E9, and make a whole read of the table
    // cost well over the 30 rows allowed at the end.
    for (int i = 0; i < 60; ++i)
        audit(QStringLiteral("E%1").arg(i));
    EXPECT_EQ(kept(), digest());
    const quint64 whole = m_kept.rowsHashed();
    Connection &c = store().db();
    struct Case
    {
        const char *name;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"rows inserted in several tables",
         [&] {
             audit(QStringLiteral("E20"));
             put(QStringLiteral("companies"), {{"id", "C2"}, {"name", "EMPRESA DOS"}});
         }},
        {"rows updated",
         [&] {
             change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "OTRA"}});
             c.execute(QStringLiteral("UPDATE audit_logs SET description = 'OTRO' WHERE "
                                      "entity_id IN ('E3', 'E7')"));
         }},
        {"rows deleted",
         [&] {
             c.execute(QStringLiteral("DELETE FROM users WHERE id = 'U4'"));
             c.execute(QStringLiteral("DELETE FROM audit_logs WHERE entity_id = 'E5'"));
         }},
        {"the last row deleted and another one given its row id",
         [&] {
             const qint64 last =
                 c.scalar(QStringLiteral("SELECT MAX(rowid) FROM audit_logs")).toLongLong();
             // Both writes land in one commit, so the keeper finds the same row id holding another
             // row. SQLite gives a new row the highest row id plus one, which is the id just
             // freed; the check after the commit confirms it.
             Transaction tx(c);
             c.execute(QStringLiteral("DELETE FROM audit_logs WHERE rowid = ?"), {last});
             audit(QStringLiteral("E21"));
             tx.commit();
             EXPECT_EQ(c.scalar(QStringLiteral("SELECT MAX(rowid) FROM audit_logs")).toLongLong(),
                       last);
         }},
        {"a row's key changed",
         [&] { c.execute(QStringLiteral("UPDATE companies SET id = 'C3' WHERE id = 'C2'")); }},
        {"rows written with the change log paused, as a merge writes",
         [&] {
             // The change log has no trace of these writes, so the keeper must notice them without
             // it. Logging is back on before the commit, for the steps that follow.
             Transaction tx(c);
             changelog::setLogging(c, false);
             audit(QStringLiteral("E22"));
             c.execute(QStringLiteral("UPDATE audit_logs SET description = 'SIN REGISTRO' WHERE "
                                      "entity_id = 'E8'"));
             changelog::setLogging(c, true);
             tx.commit();
         }},
        {"a write rolled back", [&] {
             // The transaction goes out of scope without a commit, so the digest must stay as the
             // step before left it.
             Transaction tx(c);
             audit(QStringLiteral("E23"));
             c.execute(QStringLiteral("DELETE FROM audit_logs WHERE entity_id = 'E9'"));
         }},
    };
    // The steps share one store and one keeper and run in order: the key change needs the company
    // C2 that the first step inserted.
    for (const Case &step : cases) {
        SCOPED_TRACE(step.name);
        step.write();
        EXPECT_EQ(kept(), digest());
    }
    // None of them read the audit table whole again.
    EXPECT_LT(m_kept.rowsHashed() - whole, 30u);

    // Most of a table changed: read whole.
    c.exec(QStringLiteral("DELETE FROM audit_logs"));
    audit(QStringLiteral("E24"));
    EXPECT_EQ(kept(), digest());
}

TEST_F(KeptDigestsTest, ARowMoreIsTheOnlyRowHashedAgain)
{
    for (int i = 0; i < 50; ++i)
        audit(QStringLiteral("E%1").arg(i));
    const std::vector<copydigest::TableDigest> first = kept();
    // The first call had to read everything; the counters are noted after it, so only later work
    // is measured.
    const quint64 tables = m_kept.tablesRead();
    const quint64 rows = m_kept.rowsHashed();
    // Asked again with nothing written, nothing is read.
    EXPECT_EQ(kept(), first);
    EXPECT_EQ(m_kept.tablesRead(), tables);
    EXPECT_EQ(m_kept.rowsHashed(), rows);

    audit(QStringLiteral("E50"));
    EXPECT_EQ(kept(), digest());
    EXPECT_EQ(m_kept.tablesRead(), tables + 1);
    // Fifty audit rows are already hashed, so the fifty-first costs one table read and one row
    // hash.
    EXPECT_EQ(m_kept.rowsHashed(), rows + 1);
    // 16 bytes a row kept.
    EXPECT_GE(m_kept.hashesKept(), 51u);
    // Allows 32 bytes a hash, twice its size, and 64 KiB besides: with 51 hashes the limit is
    // 65536 + 1632 = 67168 bytes.
    EXPECT_LT(m_kept.bytesKept(), 64 * 1024u + m_kept.hashesKept() * 32);
}

// A table smaller than the keeper's bound keeps no row hashes: a change reads
// it whole.
TEST_F(CopyDigestTest, ASmallTableIsReadWholeAgain)
{
    // The companies table has far fewer rows than this bound.
    copydigest::KeptDigests kept(1000);
    Connection &c = store().db();
    size_t companies = 0;
    // Finds the place the keeper knows the table by. The loop has no other end, so companies must
    // be in kSyncTables.
    while (kSyncTables[companies] != "companies")
        ++companies;
    // Asks for one table in the same order as kept(): count, begin, first read, settled count,
    // digest.
    const auto ask = [&] {
        const quint64 before = committedTableChangeCount("companies");
        ReadTransaction read(c);
        (void)c.schemaVersion();
        std::vector<quint64> settled;
        // The span holds one table, so its count is at index 0, while the keeper is still given
        // the place in the full list.
        EXPECT_TRUE(settledTableChangeCounts(std::span(&kSyncTables[companies], 1), settled));
        const copydigest::TableDigest digest = kept.digest(c, companies, before, settled.at(0));
        read.finish();
        return digest;
    };
    ask();
    put(QStringLiteral("companies"), {{"id", "C2"}, {"name", "EMPRESA DOS"}});
    const quint64 rows = kept.rowsHashed();
    EXPECT_EQ(ask(), digest()[companies]);
    // C1 and the new C2 are both hashed; with row hashes kept it would have been C2 alone.
    EXPECT_EQ(kept.rowsHashed() - rows, 2u);
    EXPECT_EQ(kept.hashesKept(), 0u);
}
