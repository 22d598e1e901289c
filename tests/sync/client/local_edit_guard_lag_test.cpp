// The edit guard's shortcut (nothing committed since the export, so nothing
// to compare) must not trust a commit count that lags a commit already
// visible: SQLite lets go of the write lock before the committing
// connection's WAL hook has counted the commit.

#include "base/bounded_json.h"
#include "local_edit_guard_fixture.h"

#include <sqlite3.h>

#include <QSemaphore>

#include <thread>

namespace {

using namespace syncfixture;

// A commit hook standing in for the counting one: it tells the test that the
// commit is done and holds its connection there until let go, uncounted.
struct HeldCommit
{
    QSemaphore committed;
    QSemaphore release;
};

int holdInWalHook(void *context, sqlite3 *, const char *, int)
{
    auto *held = static_cast<HeldCommit *>(context);
    held->committed.release();
    held->release.acquire();
    return SQLITE_OK;
}

} // namespace

TEST_F(EditGuardStoreTest, AnEditCommittedButNotYetCountedIsStillFoundChanged)
{
    SyncClientBackend backend(store());
    LocalEditGuard guard;
    const std::string body = encodeSent(guard, backend);
    Json canonical = parseBoundedJson(body).at("snapshot");

    // The window's thread renames the company on a connection of its own;
    // the commit lands, its count has not been taken yet.
    HeldCommit held;
    const StoreOrigin origin = store().origin();
    std::thread window([&] {
        std::unique_ptr<LocalDatabase> own = LocalDatabase::openThreadStore(origin);
        sqlite3_wal_hook(own->db().handle(), holdInWalHook, &held);
        own->db().execute(
            QStringLiteral("UPDATE companies SET name = 'EDITADA', updated_at = ? WHERE id = 'C1'"),
            {kT2});
    });
    held.committed.acquire();

    // The merge takes the write lock and asks the guard, as the exchange does.
    Transaction tx(sql());
    const int kept = guard.protect(canonical);
    tx.rollback();
    held.release.release();
    window.join();

    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(guard.changedLocally(QStringLiteral("companies"),
                                     LocalEditGuard::rowKey(QStringLiteral("companies"),
                                                            Json{{"id", "C1"}})));
    for (const Json &row : canonical["tables"]["companies"]) {
        if (row["id"] == "C1")
            EXPECT_EQ(row["name"], "EDITADA");
    }
}
