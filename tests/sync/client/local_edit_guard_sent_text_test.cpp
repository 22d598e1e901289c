// The edit guard remembers the rows sent as their exact text, shared with the
// body that went to the master, and tells a master's row stored as sent by
// byte equality with it.

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "local_edit_guard_fixture.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/sync_fixture.h"
#include "sync/wire/snapshot_export.h"

namespace {

using namespace syncfixture;

// Adds two grants of role R1, rows keyed by two columns, to the base store: P.ONE stays untouched,
// while P.TWO is edited after the export.
class LocalEditGuardSentTextTest : public EditGuardStoreTest
{
protected:
    void SetUp() override
    {
        EditGuardStoreTest::SetUp();
        sql().exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        for (const char *permission : {"P.ONE", "P.TWO"})
            put(QStringLiteral("role_permissions"), {{"job_role_id", "R1"},
                                                     {"permission_id", permission},
                                                     {"allowed", 1},
                                                     {"updated_at", kT0},
                                                     {"updated_by", "X"}});
    }

    // Returns a copy of the first match, which keeps the text's version even after protect()
    // rewrites the snapshot; a null Json means no match.
    static Json row(const Json &snapshot, const char *table, const char *column, const char *value)
    {
        for (const Json &candidate : snapshot["tables"][table]) {
            if (candidate[column] == value)
                return candidate;
        }
        return Json();
    }
};

TEST_F(LocalEditGuardSentTextTest, StoredAsSentIsByteEqualityWithTheRowSentUnderAnUnchangedKey)
{
    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    Json canonical = Json::parse(encodeSent(guard, backend))["snapshot"];
    const Json company = row(canonical, "companies", "id", "C1");
    const Json grant = row(canonical, "role_permissions", "permission_id", "P.ONE");
    const Json grantChanged = row(canonical, "role_permissions", "permission_id", "P.TWO");
    ASSERT_FALSE(company.is_null());
    ASSERT_FALSE(grant.is_null());

    // A local change to the other grant after the export, found by protect().
    sql().execute(QStringLiteral("UPDATE role_permissions SET allowed = 0 "
                                 "WHERE permission_id = 'P.TWO'"));
    // The UPDATE sets allowed and not updated_at, so the guard has to find the change by content,
    // not by a newer time stamp.
    EXPECT_EQ(guard.protect(canonical), 1);

    // Same members and values with id moved to the end. This differs from the sent row only while
    // Json keeps insertion order.
    Json reordered = Json::object();
    for (auto it = company.items().begin(); it != company.items().end(); ++it) {
        if (it.key() != "id")
            reordered[it.key()] = it.value();
    }
    reordered["id"] = company["id"];
    Json renamed = company;
    renamed["name"] = "OTRO NOMBRE";
    // The id stays, so the key is still found; the time stamp turns from text into a number and
    // the bytes differ.
    Json realId = company;
    realId["updated_at"] = 2.0;
    Json otherKey = company;
    otherKey["id"] = "C9";

    struct Case
    {
        const char *what;
        QString table;
        Json row;
        bool stored;
    };
    // The expectations hold after protect(): grantChanged is P.TWO exactly as sent, yet it must be
    // refused because its key was found changed locally.
    const Case cases[] = {
        {"row as sent", QStringLiteral("companies"), company, true},
        {"a row of a composite key as sent", QStringLiteral("role_permissions"), grant, true},
        {"a value changed on the master", QStringLiteral("companies"), renamed, false},
        {"a value of another kind", QStringLiteral("companies"), realId, false},
        {"members in another order", QStringLiteral("companies"), reordered, false},
        {"a key never sent", QStringLiteral("companies"), otherKey, false},
        {"a key changed locally since", QStringLiteral("role_permissions"), grantChanged, false},
        {"a table not synced", QStringLiteral("settings"), company, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(guard.storedAsSent(c.table, c.row), c.stored);
    }
}

} // namespace
