#include "sync_fixture.h"

#include "services/sync/copy_digest.h"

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
