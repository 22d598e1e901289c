#include "sync/sync_fixture.h"

#include "data/node_settings_store.h"
#include "data/workforce/covered_task_store.h"
#include "data/workforce/work_schedule_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/snapshot_merge.h"

#include <QTemporaryDir>

using namespace syncfixture;

namespace {

// Rows every node writes on its own when a page first opens (the base catalog
// of covered tasks, the default work week) must never beat an edit made
// elsewhere before the two nodes met.
class SeededRowsMergeTest : public ::testing::Test
{
protected:
    void SetUp() override { useTestInstallationConfig(); }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(QTemporaryDir &dir)
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        AppUser admin;
        admin.id = QStringLiteral("local-super-admin");
        admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        admin.role = QStringLiteral("SUPER_ADMIN");
        db.setCurrentUser(admin);
        return db;
    }

    static QString taskName(LocalDatabase &db, const QString &code)
    {
        return db.db()
            .scalar(QStringLiteral("SELECT name FROM covered_task_catalog WHERE branch_id = 'B1' "
                                   "AND code = ? AND deleted_at IS NULL"),
                    {code})
            .toString();
    }

    static QStringList taskIds(LocalDatabase &db)
    {
        return db.stringColumn(QStringLiteral("SELECT id FROM covered_task_catalog "
                                              "WHERE branch_id = 'B1' ORDER BY id"),
                               {}, QStringLiteral("id"));
    }

    static QString mondayStart(LocalDatabase &db)
    {
        return db.db()
            .scalar(QStringLiteral("SELECT start_time FROM branch_work_schedules "
                                   "WHERE branch_id = 'B1' AND weekday = 1"))
            .toString();
    }

    QTemporaryDir m_client;
    QTemporaryDir m_master;
};

TEST_F(SeededRowsMergeTest, AnOfflineEditSurvivesALaterSeedingElsewhere)
{
    // The client seeds its branch and edits task 0301 and Monday while offline.
    {
        LocalDatabase &client = open(m_client);
        seedOrganization();
        ASSERT_EQ(client.coveredTasks().ensureDefaultCoveredTaskCatalog(QStringLiteral("B1")), 92);
        const QString valve = client.coveredTasks()
                                  .taskIdsForCatalogCodes(QStringLiteral("B1"),
                                                          {QStringLiteral("0301")})
                                  .values()
                                  .value(0);
        client.coveredTasks().updateCoveredTaskCatalogItem(
            valve, QStringLiteral("0301"), QStringLiteral("Abrir y cerrar válvulas (editada)"),
            QStringLiteral("texto propio"), QString(), QString());
        client.workSchedule().saveBranchWorkDay(QStringLiteral("B1"), 1, true,
                                                QStringLiteral("06:00"), QStringLiteral("15:00"),
                                                QString(), QString());
    }
    const Json clientSnapshot = [&] {
        LocalDatabase &client = open(m_client);
        return snapshotOf(client);
    }();

    // Later, the master opens the same branch for the first time and seeds it.
    Json masterSnapshot;
    {
        LocalDatabase &master = open(m_master);
        seedOrganization();
        ASSERT_EQ(master.coveredTasks().ensureDefaultCoveredTaskCatalog(QStringLiteral("B1")), 92);
        master.workSchedule().ensureDefaultWorkSchedule(QStringLiteral("B1"));

        // The client's upload reaches the master.
        SnapshotMerge(master).mergeRemoteSnapshot(clientSnapshot);
        EXPECT_EQ(taskName(master, QStringLiteral("0301")),
                  QStringLiteral("ABRIR Y CERRAR VÁLVULAS (EDITADA)"));
        EXPECT_EQ(mondayStart(master), QStringLiteral("06:00"));
        EXPECT_EQ(count(QStringLiteral("covered_task_catalog"),
                        QStringLiteral("branch_id = 'B1' AND deleted_at IS NULL")),
                  92);
        masterSnapshot = snapshotOf(master);
    }

    // And the master's copy comes back to the client.
    LocalDatabase &client = open(m_client);
    SnapshotMerge(client).mergeRemoteSnapshot(masterSnapshot);
    EXPECT_EQ(taskName(client, QStringLiteral("0301")),
              QStringLiteral("ABRIR Y CERRAR VÁLVULAS (EDITADA)"));
    EXPECT_EQ(mondayStart(client), QStringLiteral("06:00"));
    EXPECT_EQ(count(QStringLiteral("covered_task_catalog"),
                    QStringLiteral("branch_id = 'B1' AND deleted_at IS NULL")),
              92);
}

// A page opened on the client while its exchange waits for the master seeds
// the base catalog under ids of its own; the master's answer holds the same
// tasks under the master's ids. The edit guard keeps the client's new rows in
// the answer, after the master's: the master's ids must stay, or the client
// would keep its own copies for good (the master refuses them as no newer
// and never sends its rows again).
TEST_F(SeededRowsMergeTest, BaseTasksSeededWhileTheExchangeWaitsTakeTheMastersIds)
{
    Json masterSnapshot;
    QStringList masterIds;
    {
        LocalDatabase &master = open(m_master);
        seedOrganization();
        ASSERT_EQ(master.coveredTasks().ensureDefaultCoveredTaskCatalog(QStringLiteral("B1")), 92);
        masterSnapshot = snapshotOf(master);
        masterIds = taskIds(master);
    }

    LocalDatabase &client = open(m_client);
    client.nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
    seedOrganization();
    SyncClientBackend backend(client);
    LocalEditGuard guard(backend);
    guard.remember(backend.exportSyncSnapshot());
    // While the master answers, the worker page seeds the branch here.
    ASSERT_EQ(client.coveredTasks().ensureDefaultCoveredTaskCatalog(QStringLiteral("B1")), 92);
    ASSERT_NE(taskIds(client), masterIds);
    // And task 0301 is corrected at once: that change is newer than the
    // master's row and must go on under the master's id.
    const QString valve = client.coveredTasks()
                              .taskIdsForCatalogCodes(QStringLiteral("B1"), {QStringLiteral("0301")})
                              .values()
                              .value(0);
    client.coveredTasks().updateCoveredTaskCatalogItem(
        valve, QStringLiteral("0301"), QStringLiteral("Abrir y cerrar válvulas (corregida)"),
        QStringLiteral("texto propio"), QString(), QString());

    mergeCanonicalAnswer(client, guard, masterSnapshot, nullptr, {});
    EXPECT_EQ(taskIds(client).join(QLatin1Char(' ')), masterIds.join(QLatin1Char(' ')));
    EXPECT_EQ(taskName(client, QStringLiteral("0301")),
              QStringLiteral("ABRIR Y CERRAR VÁLVULAS (CORREGIDA)"));
    const QString masterValve = client.coveredTasks()
                                    .taskIdsForCatalogCodes(QStringLiteral("B1"),
                                                            {QStringLiteral("0301")})
                                    .values()
                                    .value(0);
    EXPECT_TRUE(masterIds.contains(masterValve));
    // The correction waits in the change log for the next exchange; the
    // tasks that gave way have nothing left to send.
    EXPECT_EQ(client.stringColumn(QStringLiteral("SELECT row_key FROM sync_change_log "
                                                 "WHERE table_name = 'covered_task_catalog'"),
                                  {}, QStringLiteral("row_key"))
                  .join(QLatin1Char(' ')),
              masterValve);
}

} // namespace
