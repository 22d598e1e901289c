/*
 * Checks that merging a snapshot leaves the earliest non-empty read time for an announcement and
 * user. Helpers seed a store, build an incoming snapshot and read back the surviving time. They
 * all work on whichever store LocalDatabase has open, so the order of opening, seeding, merging
 * and reading decides what is tested.
 */
#include "sync/sync_fixture.h"

#include "sync/merge/snapshot_merge.h"

#include <QTemporaryDir>

using namespace syncfixture;

namespace {

const QString kReads = QStringLiteral("announcement_reads");

// One announcement "A1" of branch B1 and, when given, U1's read of it.
void seedAnnouncement(const QString &readAt)
{
    seedOrganization();
    put(QStringLiteral("announcements"), {{"id", "A1"},
                                          {"company_id", "C1"},
                                          {"branch_id", "B1"},
                                          {"title", "AVISO"},
                                          {"body", "texto"},
                                          {"published_at", kT0}});
    // A null text means no read row at all, while an empty one inserts a row with an empty time.
    // The cases below rely on the difference.
    if (!readAt.isNull())
        LocalDatabase::instance().db().execute(
            QStringLiteral("INSERT INTO announcement_reads (announcement_id, user_id, read_at) "
                           "VALUES ('A1', 'U1', ?)"),
            {readAt});
}

QString readOfU1()
{
    return LocalDatabase::instance()
        .db()
        .scalar(QStringLiteral("SELECT read_at FROM announcement_reads "
                               "WHERE announcement_id = 'A1' AND user_id = 'U1'"))
        .toString();
}

// Carries the read without its announcement, so A1 must already be in the store that receives it.
Json readsSnapshot(const QString &readAt)
{
    return snapshotWith(
        {{"announcement_reads",
          Json::array({rowJson({{"announcement_id", "A1"}, {"user_id", "U1"}, {"read_at", readAt}})})}});
}

class AnnouncementReadMergeTest : public StoreTest
{};

TEST_F(AnnouncementReadMergeTest, TheEarlierReadSurvivesAMerge)
{
    struct Case
    {
        const char *name;
        QString local, incoming, kept;
    };
    // An empty text sorts before any time, so simply keeping the smaller value would let it win.
    // The fourth and fifth cases rule that out from either side.
    const QList<Case> cases = {
        {"earlier incoming replaces", kT1, kT0, kT0},
        {"later incoming is ignored", kT0, kT1, kT0},
        {"equal times keep the row", kT0, kT0, kT0},
        {"a time beats an empty local one", QStringLiteral(""), kT1, kT1},
        {"an empty incoming one never wins", kT1, QStringLiteral(""), kT1},
        {"a new read is taken", QString(), kT2, kT2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        LocalDatabase::openForTesting(dir.path());
        seedAnnouncement(c.local);
        SnapshotMerge(LocalDatabase::instance()).mergeRemoteSnapshot(readsSnapshot(c.incoming));
        EXPECT_EQ(readOfU1(), c.kept);
        // Closes the case's store before its temporary directory is deleted at the end of the
        // pass.
        LocalDatabase::resetForTesting();
    }
    LocalDatabase::openForTesting(dataDir());
}

TEST_F(AnnouncementReadMergeTest, TwoNodesThatReadAtDifferentTimesConvergeOnTheFirstRead)
{
    QTemporaryDir first, second;
    LocalDatabase &a = LocalDatabase::openForTesting(first.path());
    seedAnnouncement(kT0);
    const Json fromFirst = snapshotOf(a);
    LocalDatabase &b = LocalDatabase::openForTesting(second.path());
    seedAnnouncement(kT2);
    const Json fromSecond = snapshotOf(b);
    // The second store is open here: it holds kT2, receives kT0 and must change.
    SnapshotMerge(LocalDatabase::instance()).mergeRemoteSnapshot(fromFirst);
    EXPECT_EQ(readOfU1(), kT0);

    LocalDatabase::openForTesting(first.path());
    // This snapshot was taken before the second store merged, so it still carries kT2, and the
    // first store must keep its kT0.
    SnapshotMerge(LocalDatabase::instance()).mergeRemoteSnapshot(fromSecond);
    EXPECT_EQ(readOfU1(), kT0);
    LocalDatabase::resetForTesting();
    LocalDatabase::openForTesting(dataDir());
}

} // namespace
