// The master's merge never leaves one of its own crews broken: an incoming
// crew that would take a person from a whole crew of the master and leave it
// without its second person is refused, counted, and the copies still agree
// after the client takes the master's copy back.

#include "sync/sync_fixture.h"

#include "data/crews/crew_store.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

using namespace syncfixture;

namespace {

const QString L = QStringLiteral("LEADER");
const QString W = QStringLiteral("WORKER");

class WholeCrews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        open(0);
        seedOrganization();
        CrewStore crews = LocalDatabase::instance().crews();
        const QString type = crews.createCrewType(QStringLiteral("B1"), false, QStringLiteral("par"),
                                                  {{L, 1, QString()}, {W, 1, QString()}});
        p = crews.createCrew(QStringLiteral("B1"), {}, type,
                             {{QStringLiteral("U1"), L, QString()}, {QStringLiteral("U2"), W, QString()}});
        q = crews.createCrew(QStringLiteral("B1"), {}, type,
                             {{QStringLiteral("U3"), L, QString()}, {QStringLiteral("U4"), W, QString()}});
        const Json first = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        SnapshotMerge(open(1)).mergeRemoteSnapshot(first, true);
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(int node) { return openAsSuperAdmin(m_dirs[node].path()); }

    QStringList openMembers(const QString &crew)
    {
        QStringList users = LocalDatabase::instance().stringColumn(
            QStringLiteral("SELECT user_id FROM crew_memberships WHERE crew_id = ? AND "
                           "effective_until IS NULL ORDER BY user_id"),
            {crew}, QStringLiteral("user_id"));
        return users;
    }

    QTemporaryDir m_dirs[2];
    QString p, q;
};

TEST_F(WholeCrews, AnIncomingCrewThatWouldBreakALocalCrewIsRefused)
{
    // Offline, the client's copy moves U2 into Q (written as it arrives from
    // a node whose P still had a third person): Q is newer, P is not.
    open(1);
    Connection &client = LocalDatabase::instance().db();
    const QString kLater = QStringLiteral("2099-01-01T00:00:00.000Z");
    client.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ? WHERE "
                                  "crew_id = ? AND user_id = 'U2'"),
                   {kLater, p});
    put(QStringLiteral("crew_memberships"), {{"id", "M-U2-Q"}, {"crew_id", q}, {"user_id", "U2"},
                                             {"role_kind", "WORKER"}, {"effective_from", kLater},
                                             {"changed_by", "X"}, {"created_at", kLater}});
    client.execute(QStringLiteral("UPDATE crews SET updated_at = ? WHERE id = ?"), {kLater, q});

    const Json upload = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
    SnapshotMerge merge(open(0));
    merge.mergeRemoteSnapshot(upload);
    EXPECT_EQ(merge.refusedRows(), 1);
    // P keeps both its people; Q stays as the master had it.
    EXPECT_EQ(openMembers(p), (QStringList{QStringLiteral("U1"), QStringLiteral("U2")}));
    EXPECT_EQ(openMembers(q), (QStringList{QStringLiteral("U3"), QStringLiteral("U4")}));

    // The client takes the master's copy back and both agree on the crews.
    const Json master = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
    const QStringList ignored = {QStringLiteral("sync_status")};
    const auto expected = contentsOf(LocalDatabase::instance(), ignored);
    SnapshotMerge(open(1)).mergeRemoteSnapshot(master, true);
    const auto actual = contentsOf(LocalDatabase::instance(), ignored);
    for (const char *table : {"crews", "crew_memberships"})
        EXPECT_EQ(actual.value(QString::fromLatin1(table)), expected.value(QString::fromLatin1(table)))
            << table;
}

} // namespace
