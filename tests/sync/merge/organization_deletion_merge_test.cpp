/*
 * Two database folders stand for an origin and a peer that share an organisation, drift apart and
 * then swap snapshots. Each helper opens the folder of the node it is given before it reads,
 * exports or merges, so the calls can switch between nodes freely. The one test runs for a branch
 * and for an administrator: seed, copy across, edit on the peer, delete on the origin, merge
 * crosswise, then read both tables.
 */
#include "sync/sync_fixture.h"

#include "data/organization/organization_store.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QDir>
#include <QTemporaryDir>

using namespace syncfixture;

namespace {

// Two copies of one organisation on their own folders, opened one at a time.
class OrganizationDeletionMergeTest : public ::testing::Test
{
protected:
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(int node) { return openAsSuperAdmin(m_dirs[node].path()); }

    Json exportFrom(int node) { return SnapshotExport(open(node)).exportSyncSnapshot(); }
    void mergeInto(int node, const Json &snapshot) { SnapshotMerge(open(node)).mergeRemoteSnapshot(snapshot); }

    // Table and column names are pasted into the text because SQL cannot bind identifiers; only
    // the id goes in as a bound value.
    QVariant column(int node, const QString &table, const QString &id, const QString &name)
    {
        return open(node).db().scalar(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(name, table), {id});
    }

    QTemporaryDir m_dirs[2];
};

// The origin deletes after the peer's last edit of the same rows: the deletion
// must win on both copies, whichever way the snapshots travel.
TEST_F(OrganizationDeletionMergeTest, ADeletionAfterThePeersLastEditSurvivesBothWays)
{
    useTestInstallationConfig();
    struct Case
    {
        const char *name;
        bool deleteBranch; // else the administrator
    };
    for (const Case &c : {Case{"branch", true}, Case{"administrator", false}}) {
        SCOPED_TRACE(c.name);
        // The folders outlive one pass of the loop, so the second case would otherwise start on
        // the first one's rows. removeRecursively() also deletes the folder itself, hence the
        // mkpath().
        for (QTemporaryDir &dir : m_dirs)
            QDir(dir.path()).removeRecursively(), QDir().mkpath(dir.path());
        LocalDatabase &origin = open(0);
        OrganizationStore organization = origin.organization();
        const QString company = organization.createCompany(
            CompanyInput{QStringLiteral("Acme"), QStringLiteral("9"), QStringLiteral("Sura"),
                         QStringLiteral("Calle"), QStringLiteral("1"), QStringLiteral("a@b.co")});
        const QString branch = organization.createBranch(BranchInput{company, QStringLiteral("Norte")});
        const QString admin = organization.createSectionAdminForBranches(
            NewSectionAdmin{{branch}, company, QStringLiteral("Luis"), QStringLiteral("100"), {}, {}});
        const Json first = exportFrom(0);
        // Gives the peer the same branch and administrator ids; without this copy its edits below
        // would have no rows to change.
        SnapshotMerge(open(1)).mergeRemoteSnapshot(first, true);

        // The peer edits once, offline.
        open(1).organization().updateBranch(branch, BranchInput{company, QStringLiteral("Norte 2")});
        open(1).organization().updateSectionAdmin(
            SectionAdminChanges{admin, QStringLiteral("Luis 2"), QStringLiteral("100"), {}, {}, true});
        // Later, the origin deletes.
        if (c.deleteBranch)
            open(0).organization().deleteBranch(branch);
        else
            open(0).organization().deleteSectionAdmin(admin);

        // Both snapshots are taken before either merge. Merging first would make the second export
        // carry an already reconciled state, and only one direction would really be tested.
        const Json fromPeer = exportFrom(1);
        const Json fromOrigin = exportFrom(0);
        mergeInto(0, fromPeer);
        mergeInto(1, fromOrigin);
        for (int node : {0, 1}) {
            SCOPED_TRACE(node);
            if (c.deleteBranch) {
                EXPECT_FALSE(column(node, QStringLiteral("branches"), branch, QStringLiteral("deleted_at")).isNull());
                EXPECT_EQ(column(node, QStringLiteral("branches"), branch, QStringLiteral("is_active")).toInt(), 0);
            } else {
                EXPECT_FALSE(column(node, QStringLiteral("users"), admin, QStringLiteral("deleted_at")).isNull());
            }
            // Either way the administrator ends switched off.
            EXPECT_EQ(column(node, QStringLiteral("users"), admin, QStringLiteral("is_active")).toInt(), 0);
        }
        // Repeated here besides TearDown() because the next pass deletes the folder of the node
        // opened last.
        LocalDatabase::resetForTesting();
    }
}

} // namespace
