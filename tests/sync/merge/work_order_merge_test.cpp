// Work orders edited on two nodes apart, brought together through the real
// snapshot merge: the master merges the client's copy (plain), the client
// takes the master's copy (canonical).

#include "sync/sync_fixture.h"

#include "data/auth_store.h"
#include "data/workorders/daily_report_store.h"
#include "data/workorders/work_order_store.h"
#include "sync/merge/snapshot_merge.h"

#include <QDate>
#include <QTemporaryDir>

using namespace syncfixture;

namespace {

// Two nodes live in one process, each as its own data folder, and opening a folder makes that node
// the process-wide store. The put, change and rowById helpers act on whichever node was opened
// last, so every test has to open the right node before it calls them. A reference to one node is
// not used again once the other has been opened.
class WorkOrderMergeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        // The master, then a client made from the master's copy.
        LocalDatabase &master = open(kMaster);
        master.writeSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER"));
        seedOrganization();
        // The copy is taken while the master is still the open store. The client merges it below,
        // so both nodes start with the same company C1, branch B1 and users U1 to U4.
        const Json copy = snapshotOf(master);
        LocalDatabase &client = open(kClient);
        client.writeSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
        SnapshotMerge(client).mergeRemoteSnapshot(copy, true);
    }
    // Runs before the fixture's members are destroyed, so the store is reset before the temporary
    // folders are removed.
    void TearDown() override { LocalDatabase::resetForTesting(); }

    // The values index m_dirs, and they are what a failed check prints through "<< node": 0 is the
    // master and 1 is the client.
    enum Node { kMaster = 0, kClient = 1 };
    LocalDatabase &open(Node node) { return LocalDatabase::openForTesting(m_dirs[node].path()); }

    // One exchange: the master merges the client's copy, then the client
    // takes the master's.
    void exchange()
    {
        // The order matters: the client's copy is read first, and the master's copy is taken only
        // after the merge, so it already holds what the client sent. One call therefore carries
        // changes both ways. The snapshots hold whole tables, not just the rows changed since the
        // last exchange.
        const Json fromClient = snapshotOf(open(kClient));
        LocalDatabase &master = open(kMaster);
        SnapshotMerge(master).mergeRemoteSnapshot(fromClient, false);
        const Json fromMaster = snapshotOf(master);
        SnapshotMerge(open(kClient)).mergeRemoteSnapshot(fromMaster, true);
    }

    // Returns the id, which stays the same on both nodes and is how the tests follow an order. The
    // number given here ends up in official_number, while internal_code is chosen by the store.
    // The node stays open afterwards.
    QString createOrder(Node node, const QString &number)
    {
        return open(node).workOrders().createWorkOrder(
            QStringLiteral("B1"), number, QStringLiteral("PREVENTIVE"), QStringLiteral("t"),
            QString(), QString(), QString(), QString(), QString(), QString(), QString());
    }

    QVariantMap order(Node node, const QString &id)
    {
        // Opened for its side effect: rowById reads the process-wide store.
        open(node);
        return rowById(QStringLiteral("work_orders"), id);
    }

    QTemporaryDir m_dirs[2];
};

TEST_F(WorkOrderMergeTest, StartAndDeletionSurviveAnEditMadeElsewhere)
{
    const QString started = createOrder(kMaster, QStringLiteral("1"));
    const QString deleted = createOrder(kMaster, QStringLiteral("2"));
    // These helper writes reach the master because createOrder opened it last. Together they make
    // U1 the active leader of the assigned order, with an entry in a published program for today.
    change(QStringLiteral("work_orders"), started, {{"status", "ASSIGNED"}});
    put(QStringLiteral("work_order_members"),
        {{"id", "M1"}, {"work_order_id", started}, {"user_id", "U1"}, {"is_leader", 1},
         {"is_active", 1}, {"assigned_at", kT0}, {"assigned_by", "x"}});
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    put(QStringLiteral("daily_programs"), {{"id", "P1"}, {"branch_id", "B1"},
                                           {"program_date", today}, {"status", "PUBLISHED"}});
    put(QStringLiteral("daily_program_entries"),
        {{"id", "E1"}, {"program_id", "P1"}, {"work_order_id", started}, {"user_id", "U1"}});
    // Gives the client both orders, so the edits below start from rows the two nodes share.
    exchange();

    // The client edits both orders; meanwhile the master starts one and deletes the other.
    LocalDatabase &client = open(kClient);
    // Only the title is edited, so in the client's copy the first order is still ASSIGNED and the
    // second is not deleted. A merge that took the client's whole row would undo what the master
    // does next.
    for (const QString &id : {started, deleted})
        client.workOrders().writeWorkOrderRow(id, {{QStringLiteral("title"),
                                                    QStringLiteral("EDITADA")}});
    LocalDatabase &master = open(kMaster);
    AppUser leader;
    leader.id = QStringLiteral("U1");
    leader.fullName = QStringLiteral("PERSONA 1");
    leader.role = QStringLiteral("WORKER");
    leader.branchId = QStringLiteral("B1");
    // The order is started as U1, the leader set up above. The user is cleared again before the
    // deletion, which runs with no current user.
    master.setCurrentUser(leader);
    master.workOrders().startWorkOrder(started);
    master.setCurrentUser(std::nullopt);
    master.workOrders().deleteWorkOrder(deleted);

    exchange();
    for (Node node : {kMaster, kClient}) {
        EXPECT_EQ(order(node, started).value("status").toString(), QStringLiteral("IN_PROGRESS"))
            << node;
        // A deletion is a mark in deleted_at and the row stays. A row that had vanished would give
        // a null value and fail here too.
        EXPECT_FALSE(order(node, deleted).value("deleted_at").isNull()) << node;
    }
}

TEST_F(WorkOrderMergeTest, OrdersCodedAlikeOfflineBothSurviveWithDistinctCodes)
{
    const QString onMaster = createOrder(kMaster, QStringLiteral("100"));
    const QString onClient = createOrder(kClient, QStringLiteral("200"));
    // The test needs this clash: both nodes coded an order from the same starting state without
    // seeing each other. If the codes differed, the checks below would pass without any conflict
    // having been settled.
    ASSERT_EQ(order(kMaster, onMaster).value("internal_code"),
              order(kClient, onClient).value("internal_code"));
    const QString code = order(kMaster, onMaster).value("internal_code").toString();

    // The first exchange brings the two orders together, and the second shows that the codes
    // settled on hold when the copies meet again.
    exchange();
    exchange();
    for (Node node : {kMaster, kClient}) {
        const QVariantMap a = order(node, onMaster);
        const QVariantMap b = order(node, onClient);
        // Stops here if either order was lost, since a missing row would otherwise look like an
        // order with an empty code.
        ASSERT_FALSE(a.isEmpty()) << node;
        ASSERT_FALSE(b.isEmpty()) << node;
        EXPECT_EQ(a.value("internal_code").toString(), code) << node;
        EXPECT_NE(b.value("internal_code").toString(), code) << node;
        // The new code keeps the first nine characters of the shared one, so only what follows
        // them may change.
        EXPECT_TRUE(b.value("internal_code").toString().startsWith(code.left(9))) << node;
        // The official numbers show that each id kept its own order: 100 was made on the master
        // and 200 on the client.
        EXPECT_EQ(a.value("official_number").toString(), QStringLiteral("100"));
        EXPECT_EQ(b.value("official_number").toString(), QStringLiteral("200"));
    }
    // The loop only shows that the client's order left the shared code on each node. This shows
    // that both nodes gave it the same new one.
    EXPECT_EQ(order(kMaster, onClient).value("internal_code"),
              order(kClient, onClient).value("internal_code"));
}

TEST_F(WorkOrderMergeTest, ANoticeReadOnOneNodeStaysReadEverywhere)
{
    open(kMaster).workOrders().notifyUser(QStringLiteral("U2"), QStringLiteral("X"),
                                          QStringLiteral("t"), QStringLiteral("b"));
    exchange();
    WorkOrderStore client = open(kClient).workOrders();
    const QList<QVariantMap> notices = client.getSystemNotifications(QStringLiteral("U2"));
    // The read_at queries below name no id, so they count on this notice being the one row in the
    // table.
    ASSERT_EQ(notices.size(), 1);
    AppUser reader;
    reader.id = QStringLiteral("U2");
    // The notice is marked as U2, the user it was sent to, and the user is cleared straight after.
    LocalDatabase::instance().setCurrentUser(reader);
    client.markSystemNotificationRead(notices.first().value("id").toString());
    LocalDatabase::instance().setCurrentUser(std::nullopt);
    // Kept as text so the later checks compare the exact moment of reading, not just that some
    // moment is set.
    const QString readAt =
        open(kClient).db().scalar(QStringLiteral("SELECT read_at FROM system_notifications")).toString();
    ASSERT_FALSE(readAt.isEmpty());

    exchange();
    exchange();
    for (Node node : {kMaster, kClient}) {
        EXPECT_EQ(open(node).db().scalar(QStringLiteral("SELECT read_at FROM system_notifications"))
                      .toString(),
                  readAt)
            << node;
        // The list held the notice before it was read and must now be empty, so it leaves out what
        // has been read.
        EXPECT_TRUE(open(node).workOrders().getSystemNotifications(QStringLiteral("U2")).isEmpty());
    }
}

// The same line signed on the master and on a client while apart: two
// signatures under one token. The master keeps its own, and the client takes
// the master's in place of its own, so both copies end alike.
TEST_F(WorkOrderMergeTest, ALineSignedOnTwoNodesEndsWithTheMasterSignatureEverywhere)
{
    // This local id hides the fixture's order() for the rest of the test.
    const QString order = createOrder(kMaster, QStringLiteral("1"));
    put(QStringLiteral("daily_work_reports"),
        {{"id", "R1"}, {"work_order_id", order}, {"day_date", "2026-02-01"}});
    // The token TK2 ties this line to the signature: sign() passes the same token, and
    // signatureOn() looks the row up by it.
    const Json line = {{"user_id", "U2"},     {"name", "PERSONA 2"}, {"identity", "1002"},
                       {"role", "LINIERO"},   {"start", "07:00"},    {"end", "17:00"},
                       {"break_minutes", 60}, {"is_leader", false},  {"crew", "CUADRILLA PRINCIPAL"},
                       {"token", "TK2"}};
    const Json content = {{"order_label", "OT 1"}, {"activity", "PODA"}, {"location", ""},
                          {"notes", ""},           {"people", Json::array({line})}};
    put(QStringLiteral("daily_report_revisions"),
        {{"id", "RV1"},
         {"report_id", "R1"},
         {"revision", 1},
         {"content_json", QString::fromStdString(content.dump())},
         {"released_at", kT1}});
    // Both nodes must hold the same released revision before they part, or the client would have
    // no RV1 to sign.
    exchange();

    // Signs the same line on the given node with a stroke of three points. The height makes the
    // drawings differ: 0.2 gives heights of 0.2, 0.5 and 0.2, while 0.5 gives 0.5, 0.8 and 0.5.
    const auto sign = [&](Node node, double height) {
        LocalDatabase &db = open(node);
        // A failed ASSERT leaves only this lambda, not the test, and it compiles only because the
        // lambda returns nothing.
        ASSERT_TRUE(db.auth().getActiveUserById(QStringLiteral("U2"), true));
        const Json strokes = Json::array({Json::array(
            {Json::array({0.1, height}), Json::array({0.4, height + 0.3}),
             Json::array({0.7, height})})});
        db.dailyReports().signDailyReport(QStringLiteral("R1"), QStringLiteral("RV1"), strokes,
                                          QStringLiteral("TK2"), QStringLiteral("U2"));
        db.setCurrentUser(std::nullopt);
    };
    sign(kMaster, 0.2);
    sign(kClient, 0.5);
    // The signature row as text, every column in order.
    const auto signatureOn = [&](Node node) {
        open(node);
        const QVariantMap row =
            rowById(QStringLiteral("daily_report_signatures"), QStringLiteral("TK2"));
        QStringList cells;
        // A QVariantMap runs in key order, so equal rows give equal text and one comparison covers
        // every column.
        for (auto it = row.begin(); it != row.end(); ++it)
            cells.append(it.key() + QLatin1Char('=') + it.value().toString());
        return cells.join(QLatin1Char('|')).toStdString();
    };
    const std::string signedOnMaster = signatureOn(kMaster);
    // Makes sure the two signatures really differ, since equal ones could not show which node's
    // was kept.
    ASSERT_NE(signedOnMaster, signatureOn(kClient));

    exchange();
    exchange();
    EXPECT_EQ(signatureOn(kMaster), signedOnMaster);
    EXPECT_EQ(signatureOn(kClient), signedOnMaster);
}

} // namespace
