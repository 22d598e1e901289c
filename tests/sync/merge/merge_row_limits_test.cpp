/*
 * Sends hand-built snapshots through SnapshotMerge as a master receiving a client's upload, then
 * compares refusedRows() with what the store holds afterwards. The fixture starts from an item
 * with a stock of 100, a pending request and a user whose password digest is known, and the cases
 * measure quantities, text sizes and digests against that state. A new SnapshotMerge counts its
 * own refusals, while the rows it wrote stay for later merges in the same test. The last test
 * needs no store: it puts digest texts straight to passwords::writtenByProgram.
 */
#include "sync/sync_fixture.h"

#include "data/passwords.h"
#include "data/row_limits.h"
#include "sync/merge/snapshot_merge.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace syncfixture;

namespace {

// The master merging rows that no installation of the program could have
// written: each is refused, counted as refused, and the store keeps its rows.
class MergeRowLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        // The fixture borrows the store through a pointer and does not own it. TearDown resets the
        // store while m_dir still exists, because members are destroyed after TearDown has run.
        m_db = &LocalDatabase::openForTesting(m_dir.path());
        seedOrganization();
        put(QStringLiteral("warehouse_catalog_items"), {{"id", "I1"},
                                                        {"branch_id", "B1"},
                                                        {"type", "SUPPLY"},
                                                        {"name", "GUANTES"},
                                                        {"quantity", 100.0},
                                                        {"updated_at", kT0}});
        put(QStringLiteral("warehouse_requests"), {{"id", "R1"},
                                                   {"branch_id", "B1"},
                                                   {"requested_by", "U1"},
                                                   {"status", "PENDING"},
                                                   {"created_at", kT0},
                                                   {"updated_at", kT0}});
        // U2 comes from seedOrganization, so this has to follow it. Salt and digest are written
        // together because the digest is derived from that salt.
        change(QStringLiteral("users"), QStringLiteral("U2"),
               {{"password_salt", m_salt}, {"password_hash", currentDigest()}});
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    // The same salt and password give the same digest, so a test can call this again and compare
    // the result with what SetUp stored.
    QString currentDigest() const { return passwords::hash(m_salt, QStringLiteral("clave")); }

    // Merges one row of one table as the master merges a client's upload;
    // returns the rows refused.
    int merge(const char *table, const QVariantMap &row)
    {
        // The number of rows applied, which mergeRemoteSnapshot returns, is dropped here. A result
        // of 0 says only that nothing was refused, so the tests read the store to see what was
        // written.
        SnapshotMerge merge(*m_db);
        merge.mergeRemoteSnapshot(snapshotWith({{table, Json::array({rowJson(row)})}}));
        return merge.refusedRows();
    }
    // Every entry built here belongs to item I1, so entries sent together draw on the same stock.
    // A positive quantity is a receipt and a negative one a removal.
    Json entry(const QString &id, double quantity)
    {
        return rowJson({{"id", id},
                        {"catalog_item_id", "I1"},
                        {"quantity", quantity},
                        {"created_at", kT1},
                        {"created_by", "U1"}});
    }
    // Reads the row again on each call, so it shows the state after the latest merge.
    double stock() { return rowById(QStringLiteral("warehouse_catalog_items"), "I1")["quantity"].toDouble(); }

    QTemporaryDir m_dir;
    LocalDatabase *m_db = nullptr;
    const QString m_salt = QStringLiteral("0123456789abcdef0123456789abcdef");
};

TEST_F(MergeRowLimitsTest, RefusesNumbersAndTextsNoStoreWrites)
{
    // One byte past the limit. The letter A takes one byte in UTF-8, so the number of characters
    // is also the number of bytes.
    const QString huge(int(row_limits::kMaxTextBytes) + 1, QLatin1Char('A'));
    struct Case
    {
        const char *name;
        const char *table;
        QVariantMap row;
    };
    // The rows carry ordinary values apart from the one named in the case, so that value is the
    // reason for the refusal. 1e308 is still a finite double, so a test for infinity would let it
    // through, yet two of them added together overflow. In L3 the columns themselves are in range
    // and the bad number sits inside the movements text. The I1 rows are dated kT2, later than the
    // stored kT0, so being old cannot explain why they are not taken.
    const QList<Case> cases = {
        {"stock entry of -1,000,000", "warehouse_stock_entries",
         {{"id", "E1"}, {"catalog_item_id", "I1"}, {"quantity", -1000000.0},
          {"created_at", kT1}, {"created_by", "U1"}}},
        {"stock entry of 1e308", "warehouse_stock_entries",
         {{"id", "E2"}, {"catalog_item_id", "I1"}, {"quantity", 1e308},
          {"created_at", kT1}, {"created_by", "U1"}}},
        {"request line of -50", "warehouse_request_items",
         {{"id", "L1"}, {"request_id", "R1"}, {"item_type", "SUPPLY"}, {"item_name", "GUANTES"},
          {"quantity", -50.0}, {"updated_at", kT1}}},
        {"dispatch beyond the limit", "warehouse_request_items",
         {{"id", "L2"}, {"request_id", "R1"}, {"item_type", "SUPPLY"}, {"item_name", "GUANTES"},
          {"quantity", 5.0}, {"dispatched_quantity", 2e9}, {"updated_at", kT1}}},
        {"dispatch of 1e308 among the line's movements", "warehouse_request_items",
         {{"id", "L3"}, {"request_id", "R1"}, {"item_type", "SUPPLY"}, {"item_name", "GUANTES"},
          {"quantity", 5.0}, {"dispatched_quantity", 1.0},
          {"quantity_movements_json",
           R"([{"id":"m1","kind":"DISPATCH","quantity":1},{"id":"m2","kind":"DISPATCH","quantity":1e308}])"},
          {"updated_at", kT1}}},
        {"catalog item of -5", "warehouse_catalog_items",
         {{"id", "I1"}, {"branch_id", "B1"}, {"type", "SUPPLY"}, {"name", "GUANTES"},
          {"quantity", -5.0}, {"updated_at", kT2}}},
        {"text cell beyond the largest a form writes", "warehouse_catalog_items",
         {{"id", "I1"}, {"branch_id", "B1"}, {"type", "SUPPLY"}, {"name", "GUANTES"},
          {"quantity", 100.0}, {"notes", huge}, {"updated_at", kT2}}},
    };
    // One copy taken before the loop serves all cases: a refused row leaves nothing behind, so the
    // next case starts from the same contents.
    const QMap<QString, QStringList> before = contentsOf(*m_db);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge(c.table, c.row), 1);
        EXPECT_EQ(contentsOf(*m_db), before);
    }
    EXPECT_EQ(stock(), 100.0);
}

// The limit is worked out over the entries of one upload. E1 takes 100 of 100 and leaves 0, so E2
// would reach -1 and is refused. In the second upload 140 is more than the 100 the item was seeded
// with, but the 50 received beside it makes 150, and both entries merge.
TEST_F(MergeRowLimitsTest, StockTakenOutNoFurtherThanTheItemEverHeld)
{
    // All the stock taken out (a removal on the laptop) merges; more does not.
    SnapshotMerge first(*m_db);
    first.mergeRemoteSnapshot(snapshotWith(
        {{"warehouse_stock_entries", Json::array({entry("E1", -100.0), entry("E2", -1.0)})}}));
    // Refusing one entry does not take its neighbour with it: the other row of the same array is
    // stored.
    EXPECT_EQ(first.refusedRows(), 1);
    EXPECT_EQ(count(QStringLiteral("warehouse_stock_entries")), 1);
    // Received and then taken out in the same upload: the receipt counts.
    SnapshotMerge second(*m_db);
    second.mergeRemoteSnapshot(snapshotWith(
        {{"warehouse_stock_entries", Json::array({entry("E3", 50.0), entry("E4", -140.0)})}}));
    EXPECT_EQ(second.refusedRows(), 0);
    // An item oversold on two nodes shows stock below zero no further than all
    // taken out of it: a laptop carrying that stock back merges.
    EXPECT_EQ(merge("warehouse_catalog_items", {{"id", "I1"}, {"branch_id", "B1"},
                                                {"type", "SUPPLY"}, {"name", "GUANTES"},
                                                {"quantity", -60.0}, {"updated_at", kT2}}),
              0);
    // The negative stock is stored as sent, not raised to zero. The -60 is within the 240 that E1
    // and E4 took out, whereas the -5 of the test above is refused with no removal on record.
    EXPECT_EQ(stock(), -60.0);
}

TEST_F(MergeRowLimitsTest, ARemovalMergesWithItsItemsRowWhateverTheOrder)
{
    // The laptop's copy of the item (all taken out) merges before its entry:
    // the stock the entry is held to is the master's before the merge.
    SnapshotMerge merge(*m_db);
    merge.mergeRemoteSnapshot(snapshotWith(
        {{"warehouse_catalog_items",
          Json::array({rowJson({{"id", "I1"}, {"branch_id", "B1"}, {"type", "SUPPLY"},
                                {"name", "GUANTES"}, {"quantity", 0.0}, {"updated_at", kT2}})})},
         {"warehouse_stock_entries", Json::array({entry("E1", -100.0)})}}));
    // Held to the item's merged quantity, the entry would make 0 - 100 and be refused. Held to the
    // stock before the merge it makes 100 - 100 = 0, which is allowed.
    EXPECT_EQ(merge.refusedRows(), 0);
    // The stock is the 0 the item's row brought. The entry is not subtracted from it a second
    // time, which would give -100.
    EXPECT_EQ(stock(), 0.0);
    EXPECT_EQ(count(QStringLiteral("warehouse_stock_entries")), 1);
}

// A user row can be counted as refused and still be merged in part: the digest and its salt are
// left out and the other columns are written.
TEST_F(MergeRowLimitsTest, KeepsTheHeldDigestAndMergesTheRestOfTheEdit)
{
    const QString held = currentDigest();
    // The first is made from the right salt and the right password, so it is refused for its form.
    // The next two have the program's layout with iteration counts of 1 and 5000000, and the last
    // is no digest at all.
    const QStringList foreign = {
        passwords::legacyDigest(m_salt, QStringLiteral("clave")),
        QStringLiteral("pbkdf2-sha256$1$") + QString(64, QLatin1Char('a')),
        QStringLiteral("pbkdf2-sha256$5000000$") + QString(64, QLatin1Char('b')),
        QStringLiteral("texto cualquiera"),
    };
    // Gives each pass its own name and a later date, from 2026-02-01 to 2026-02-04, so no edit is
    // older than the one before it. The date pattern has room for one digit, so the list can grow
    // to nine digests.
    int step = 0;
    for (const QString &digest : foreign) {
        SCOPED_TRACE(digest.toStdString());
        const QString name = QStringLiteral("NOMBRE %1").arg(++step);
        const QString at = QStringLiteral("2026-02-0%1T08:00:00.000Z").arg(step);
        EXPECT_EQ(merge("users", {{"id", "U2"}, {"company_id", "C1"}, {"branch_id", "B1"},
                                  {"full_name", name}, {"username", "1002"},
                                  {"identity_number", "1002"}, {"role", "WORKER"},
                                  {"password_salt", "ffff"}, {"password_hash", digest},
                                  {"updated_at", at}}),
                  1);
        const QVariantMap user = rowById(QStringLiteral("users"), QStringLiteral("U2"));
        EXPECT_EQ(user["password_hash"].toString(), held);
        // The salt has to stay with the held digest: the incoming "ffff" beside it would stop the
        // user's password from matching.
        EXPECT_EQ(user["password_salt"].toString(), m_salt);
        EXPECT_EQ(user["full_name"].toString(), name);
    }
    // A new user arriving with such a digest has none to keep: refused whole.
    EXPECT_EQ(merge("users", {{"id", "U9"}, {"company_id", "C1"}, {"branch_id", "B1"},
                              {"full_name", "NUEVO"}, {"username", "1009"},
                              {"identity_number", "1009"}, {"role", "WORKER"},
                              {"password_salt", "ffff"}, {"password_hash", foreign.first()},
                              {"updated_at", kT2}}),
              1);
    EXPECT_TRUE(rowById(QStringLiteral("users"), QStringLiteral("U9")).isEmpty());
    // A password changed on a laptop, at either cost, merges.
    for (const passwords::Cost cost : {passwords::Cost::Chosen, passwords::Cost::Initial}) {
        const QString changed = passwords::hash(QStringLiteral("abcd"), QStringLiteral("otra"), cost);
        EXPECT_EQ(merge("users", {{"id", "U2"}, {"password_salt", "abcd"},
                                  {"password_hash", changed},
                                  {"updated_at", cost == passwords::Cost::Chosen
                                                     ? "2026-03-01T08:00:00.000Z"
                                                     : "2026-03-02T08:00:00.000Z"}}),
                  0);
        EXPECT_EQ(rowById(QStringLiteral("users"), QStringLiteral("U2"))["password_hash"].toString(),
                  changed);
    }
}

// The digest part is 64 fixed characters that belong to no password, so the answers depend on the
// layout and the iteration count.
TEST(PeerDigestTest, TheProgramsFormAtEitherCostWithRoomForTheNextRaise)
{
    const int chosen = passwords::iterations(passwords::Cost::Chosen);
    const int initial = passwords::iterations(passwords::Cost::Initial);
    auto form = [](qint64 count) {
        return QStringLiteral("pbkdf2-sha256$%1$").arg(count) + QString(64, QLatin1Char('c'));
    };
    EXPECT_TRUE(passwords::writtenByProgram(form(chosen)));
    EXPECT_TRUE(passwords::writtenByProgram(form(initial)));
    EXPECT_TRUE(passwords::writtenByProgram(form(60000)));
    // The upper bound is inclusive: 60000 times the margin passes and one more iteration fails.
    EXPECT_TRUE(passwords::writtenByProgram(form(60000 * passwords::kPeerCostMargin)));
    EXPECT_FALSE(passwords::writtenByProgram(form(60000 * passwords::kPeerCostMargin + 1)));
    EXPECT_FALSE(passwords::writtenByProgram(form(1)));
    EXPECT_FALSE(passwords::writtenByProgram(form(5000000)));
    EXPECT_FALSE(passwords::writtenByProgram(QString()));
}

} // namespace
