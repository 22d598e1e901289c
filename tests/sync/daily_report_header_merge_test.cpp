// A daily report opened on two nodes offline has one id (its order and day):
// the client takes the master's header, so both copies agree.

#include "sync_fixture.h"

#include "services/sync/snapshot_export.h"
#include "services/sync/snapshot_merge.h"

using namespace syncfixture;

class DailyReportHeaderMerge : public StoreTest
{
};

TEST_F(DailyReportHeaderMerge, AClientTakesTheMastersHeaderOfTheSameReport)
{
    seedOrganization();
    put(QStringLiteral("work_orders"),
        {{"id", "W1"}, {"branch_id", "B1"}, {"internal_code", "OT-1"}, {"updated_at", kT0}});
    put(QStringLiteral("daily_work_reports"), {{"id", "R1"}, {"work_order_id", "W1"},
                                               {"day_date", "2026-01-02"}, {"created_at", kT1},
                                               {"created_by", "U1"}});
    Json master = snapshotOf(store());
    for (Json &row : master["tables"]["daily_work_reports"]) {
        row["created_at"] = kT0.toStdString();
        row["created_by"] = "U2";
    }
    // A plain merge keeps the local header; a canonical one takes the master's.
    SnapshotMerge(store()).mergeRemoteSnapshot(master);
    EXPECT_EQ(rowById(QStringLiteral("daily_work_reports"), QStringLiteral("R1")).value("created_by"),
              "U1");
    SnapshotMerge(store()).mergeRemoteSnapshot(master, true);
    const QVariantMap header = rowById(QStringLiteral("daily_work_reports"), QStringLiteral("R1"));
    EXPECT_EQ(header.value("created_at"), kT0);
    EXPECT_EQ(header.value("created_by"), "U2");
}
