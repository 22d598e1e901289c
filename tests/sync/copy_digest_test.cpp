#include "sync_fixture.h"

#include "services/sync/copy_digest.h"
#include "services/sync/snapshot_export.h"
#include "services/sync/sync_tables.h"

#include <optional>
#include <string>
#include <vector>

using namespace syncfixture;

namespace {

class CopyDigestTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
    }
    std::vector<copydigest::TableDigest> digest()
    {
        return copydigest::digestTables(store().db());
    }
};

} // namespace

TEST_F(CopyDigestTest, OnlyWhatThePeersShareTellsCopiesApart)
{
    const nlohmann::ordered_json before = copydigest::toJson(digest());
    EXPECT_TRUE(copydigest::differing(before, digest()).isEmpty());

    // A row's sync state differs between copies by design.
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"sync_status", "PENDING"}});
    EXPECT_TRUE(copydigest::differing(before, digest()).isEmpty());

    // A value, a row more or a row less does not.
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "EMPRESA DOS"}});
    EXPECT_EQ(copydigest::differing(before, digest()), QStringList{QStringLiteral("companies")});
    change(QStringLiteral("companies"), QStringLiteral("C1"), {{"name", "EMPRESA UNO"}});
    EXPECT_TRUE(copydigest::differing(before, digest()).isEmpty());
    store().db().execute(QStringLiteral("DELETE FROM users WHERE id = 'U4'"));
    EXPECT_EQ(copydigest::differing(before, digest()), QStringList{QStringLiteral("users")});

    // An answer that lacks a table, or holds something else, differs there.
    nlohmann::ordered_json broken = copydigest::toJson(digest());
    broken.erase("areas");
    broken["branches"]["digest"] = 5;
    EXPECT_EQ(copydigest::differing(broken, digest()),
              (QStringList{QStringLiteral("areas"), QStringLiteral("branches")}));
}

// Each node names its own copy of a file: with the entity's mark on its name
// (a downloaded or uploaded copy) or without it (a photo as the evidence
// editor archived it). Both count alike; another file does not.
TEST(CopyDigestRowTest, AFileNamedWithOrWithoutItsMarkCountsAlike)
{
    const auto row = [](const char *fileName) {
        return nlohmann::ordered_json{
            {"id", "E1"},
            {"file_path", std::string("velq-file://work_order_evidence/A1/") + fileName},
            {"notes", "FOTO"}};
    };
    const quint64 bare = copydigest::rowHash("work_order_evidence", row("o1_before.png"));
    EXPECT_EQ(copydigest::rowHash("work_order_evidence", row("A1__o1_before.png")), bare);
    EXPECT_NE(copydigest::rowHash("work_order_evidence", row("o1_after.png")), bare);
    EXPECT_NE(copydigest::rowHash("work_order_evidence", row("B1__o1_before.png")), bare);
}

// Which tables a copy holding every change up to sequence 10 compares with an
// answer: an older master's answer only at its own sequence, a newer one's
// every table it answered and did not name as changed since.
TEST(CopyDigestComparableTest, OnlyTablesThatHoldWhatTheCopyHoldsAreCompared)
{
    using Json = nlohmann::ordered_json;
    const std::vector<bool> all(kSyncTables.size(), true);
    std::vector<bool> someLeft(kSyncTables.size(), false);
    someLeft[0] = someLeft[1] = someLeft[2] = true;
    Json tables = Json::object();
    for (const std::string_view table : kSyncTables)
        tables[std::string(table)] = {{"rows", 0}, {"digest", "0"}};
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
        ASSERT_EQ(got.has_value(), c.compared.has_value());
        if (!got)
            continue;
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
    const std::vector<copydigest::TableDigest> some = copydigest::digestTables(store().db(), &compared);
    EXPECT_EQ(copydigest::differingAmong(before, some, compared),
              QStringList{QStringLiteral("companies")});
    EXPECT_EQ(copydigest::differing(before, digest()),
              (QStringList{QStringLiteral("companies"), QStringLiteral("users")}));
}
