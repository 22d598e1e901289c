/*
 * Checks which copy survives when a stored row meets a different incoming one, for warehouse
 * requests, daily programmes, crew members, report revisions, evidence, signatures and chat
 * messages. Most cases put a row in the store, turn it into JSON, alter that JSON into the other
 * node's copy and merge it back, then read the store. The canonical flag gives the direction:
 * false for a master taking a client's upload, true for a node taking the master's copy. The
 * evidence and signature rules are called directly, without a merge.
 */
#include "sync/sync_fixture.h"

#include "sync/merge/merge_rules.h"
#include "sync/merge/snapshot_merge.h"

#include <QDateTime>

using namespace syncfixture;

namespace {

class MergeRulesTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // The base class has to run first, because the seeding below writes to the store it
        // prepares.
        StoreTest::SetUp();
        seedOrganization();
        // W1 is the parent row that the programme, member and report tests refer to.
        put(QStringLiteral("work_orders"), {{"id", "W1"},
                                            {"branch_id", "B1"},
                                            {"internal_code", "OT-1"},
                                            {"type", "MANTENIMIENTO"},
                                            {"title", "PODA"}});
    }
    // Returns the number of rows applied, so a test can tell a row taken (1) from one passed over
    // (0).
    int merge(const Json &snapshot, bool canonical = false)
    {
        return SnapshotMerge(store()).mergeRemoteSnapshot(snapshot, canonical);
    }
    void request(const QString &id, const QString &status, int revision)
    {
        put(QStringLiteral("warehouse_requests"), {{"id", id},
                                                   {"branch_id", "B1"},
                                                   {"requested_by", "U1"},
                                                   {"status", status},
                                                   {"edit_revision", revision},
                                                   {"updated_at", kT0}});
    }
    // The line carries an edit revision of its own, apart from the one on its request. The tests
    // pass the same number to both unless a mismatch is the point.
    void line(const QString &id, const QString &requestId, int revision, double dispatched,
              double returned = 0, const QString &name = QStringLiteral("GUANTES"))
    {
        put(QStringLiteral("warehouse_request_items"), {{"id", id},
                                                        {"request_id", requestId},
                                                        {"item_type", "SUPPLY"},
                                                        {"item_name", name},
                                                        {"quantity", 5.0},
                                                        {"dispatched_quantity", dispatched},
                                                        {"returned_quantity", returned},
                                                        {"edit_revision", revision}});
    }
    // The local request and its lines as JSON, then removed: the "other copy".
    std::pair<Json, Json> takeOut(const QString &requestId)
    {
        // The header is read before anything is deleted, since the JSON is all that remains of the
        // request afterwards.
        Json header = rowJson(rowById(QStringLiteral("warehouse_requests"), requestId));
        Json lines = Json::array();
        for (const QString &id : store().stringColumn(
                 QStringLiteral("SELECT id FROM warehouse_request_items WHERE request_id = ?"),
                 {requestId}, QStringLiteral("id")))
            lines.push_back(rowJson(rowById(QStringLiteral("warehouse_request_items"), id)));
        // Lines go before their request, so that no line is left pointing at a missing parent.
        sql().execute(QStringLiteral("DELETE FROM warehouse_request_items WHERE request_id = ?"),
                      {requestId});
        sql().execute(QStringLiteral("DELETE FROM warehouse_requests WHERE id = ?"), {requestId});
        return {header, lines};
    }
    // The merge leaves its message to the user in a setting whose key ends in the request's id, so
    // notices of different requests do not mix.
    QString notice(const QString &requestId)
    {
        return store().readSetting(QStringLiteral("warehouse_edit_notice:") + requestId);
    }
    // The header is wrapped in an array here, while lines must already be one, as takeOut returns
    // it.
    Json warehouse(const Json &header, const Json &lines)
    {
        return snapshotWith(
            {{"warehouse_requests", Json::array({header})}, {"warehouse_request_items", lines}});
    }
};

} // namespace

TEST_F(MergeRulesTest, ARequestClosedHereKeepsItsCopyInBothMerges)
{
    // The closed request is kept in both directions, so the same steps run with each value of the
    // flag.
    for (const bool canonical : {false, true}) {
        request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 1);
        line(QStringLiteral("L1"), QStringLiteral("R1"), 1, 0);
        auto [header, lines] = takeOut(QStringLiteral("R1"));
        // The incoming copy is made the later one, so its time speaks for it and the CLOSED status
        // is what holds it back.
        header["updated_at"] = kT2.toStdString();
        lines[0]["item_name"] = "OTRO";
        request(QStringLiteral("R1"), QStringLiteral("CLOSED"), 1);
        line(QStringLiteral("L1"), QStringLiteral("R1"), 1, 0);
        merge(warehouse(header, lines), canonical);
        EXPECT_EQ(
            rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R1")).value("status"),
            "CLOSED");
        EXPECT_EQ(rowById(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"))
                      .value("item_name"),
                  "GUANTES");
        // Used here for its deletions alone: the second pass begins with no R1 in the store.
        takeOut(QStringLiteral("R1"));
    }
}

TEST_F(MergeRulesTest, CanonicalMergeKeepsTheMastersDispatchOverAnOfflineEdit)
{
    // The master dispatched revision 2 while this node edited to revision 3.
    request(QStringLiteral("R1"), QStringLiteral("PARTIAL"), 2);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 2, 3);
    auto [header, lines] = takeOut(QStringLiteral("R1"));
    // The local copy is built after takeOut because both copies use the id R1. Its revision 3 is
    // higher than the incoming 2, but it has nothing dispatched, and the dispatch of 3 decides.
    request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 3);
    line(QStringLiteral("L9"), QStringLiteral("R1"), 3, 0);
    merge(warehouse(header, lines), true);
    EXPECT_EQ(notice(QStringLiteral("R1")),
              QStringLiteral("EL PEDIDO YA HABÍA SIDO DESPACHADO EN OTRO DISPOSITIVO. SE CONSERVÓ "
                             "EL DESPACHO Y NO SE "
                             "APLICÓ TU EDICIÓN."));
    // The request and its lines are replaced as a unit: L9 exists only in the local edit and goes
    // with it instead of being left beside L1.
    EXPECT_EQ(count(QStringLiteral("warehouse_request_items"), QStringLiteral("id = 'L9'")), 0);
    EXPECT_EQ(rowById(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"))
                  .value("dispatched_quantity"),
              3.0);
    // The stored revision goes back from 3 to 2. A local revision can therefore fall after a
    // merge, and code that reads it must not count on it growing.
    EXPECT_EQ(
        rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R1")).value("edit_revision"),
        2);
}

TEST_F(MergeRulesTest, CanonicalMergeKeepsALocalCopyThatIsAheadOrLater)
{
    // In the first case the revisions are equal and the local line has 5 dispatched against 4. In
    // the second the local revision is 3 against 2 and neither side has dispatched.
    struct Case
    {
        int localRevision, incomingRevision;
        double localDispatched, incomingDispatched;
    };
    // Equal revisions with a local line ahead; an older master revision with nothing dispatched.
    for (const Case &c : {Case{1, 1, 5, 4}, Case{3, 2, 0, 0}}) {
        request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), c.incomingRevision);
        // The name MASTER marks the incoming line. When the revisions are equal the revision check
        // below cannot tell the copies apart, and the item name can.
        line(QStringLiteral("L1"), QStringLiteral("R1"), c.incomingRevision, c.incomingDispatched,
             0, QStringLiteral("MASTER"));
        auto [header, lines] = takeOut(QStringLiteral("R1"));
        request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), c.localRevision);
        line(QStringLiteral("L1"), QStringLiteral("R1"), c.localRevision, c.localDispatched);
        merge(warehouse(header, lines), true);
        EXPECT_EQ(rowById(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"))
                      .value("item_name"),
                  "GUANTES");
        EXPECT_EQ(rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R1"))
                      .value("edit_revision"),
                  c.localRevision);
        takeOut(QStringLiteral("R1"));
    }
}

// The mirror of the canonical case: here the master holds the later edit, revision 3 with no
// dispatch, and the client's upload brings revision 2 with 2 dispatched. The dispatch wins again,
// but the notice has another text, because this time the edit dropped is the one held by the
// receiving side.
TEST_F(MergeRulesTest, TheMasterTakesAClientsOfflineDispatchOverItsLaterEdit)
{
    request(QStringLiteral("R1"), QStringLiteral("PARTIAL"), 2);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 2, 2);
    auto [header, lines] = takeOut(QStringLiteral("R1"));
    request(QStringLiteral("R1"), QStringLiteral("REQUESTED"), 3);
    line(QStringLiteral("L9"), QStringLiteral("R1"), 3, 0);
    merge(warehouse(header, lines));
    EXPECT_EQ(
        notice(QStringLiteral("R1")),
        QStringLiteral(
            "SE RECIBIÓ UN DESPACHO REGISTRADO SIN CONEXIÓN. SE CONSERVÓ EL PEDIDO DESPACHADO Y SE "
            "DESCARTÓ LA EDICIÓN POSTERIOR."));
    // Counts all lines of the request, so L9 must be gone as well as L1 present.
    EXPECT_EQ(count(QStringLiteral("warehouse_request_items"), QStringLiteral("request_id = 'R1'")),
              1);
    EXPECT_EQ(
        rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R1")).value("edit_revision"),
        2);
}

// Both copies stand at revision 1, so the line is merged column by column. The name stays the
// local GUANTES, while the quantities become the larger of each pair: 3 of 2 and 3 dispatched, 1
// of 0 and 1 returned.
TEST_F(MergeRulesTest, ADispatchedLineKeepsItsItemAndTheLargerQuantities)
{
    request(QStringLiteral("R1"), QStringLiteral("PARTIAL"), 1);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 1, 3, 1, QStringLiteral("OTRO NOMBRE"));
    auto [header, lines] = takeOut(QStringLiteral("R1"));
    request(QStringLiteral("R1"), QStringLiteral("PARTIAL"), 1);
    line(QStringLiteral("L1"), QStringLiteral("R1"), 1, 2, 0);
    // L2 claims revision 7 while its request arrives at revision 1. A line that does not match its
    // request's revision is not added.
    Json otherRevision = lines[0];
    otherRevision["id"] = "L2";
    otherRevision["edit_revision"] = 7;
    lines.push_back(otherRevision);
    merge(warehouse(header, lines));
    const QVariantMap merged =
        rowById(QStringLiteral("warehouse_request_items"), QStringLiteral("L1"));
    EXPECT_EQ(merged.value("item_name"), "GUANTES");
    EXPECT_EQ(merged.value("dispatched_quantity"), 3.0);
    EXPECT_EQ(merged.value("returned_quantity"), 1.0);
    EXPECT_EQ(count(QStringLiteral("warehouse_request_items"), QStringLiteral("id = 'L2'")), 0);
}

// The programme's own time decides for its lines too: the stored copy is dated kT1, and the
// incoming one is sent first as kT0 and then as kT2.
TEST_F(MergeRulesTest, AProgrammeTravelsWithItsLinesAsOneUnit)
{
    put(QStringLiteral("daily_programs"),
        {{"id", "P1"}, {"branch_id", "B1"}, {"program_date", "2026-02-01"}, {"updated_at", kT1}});
    put(QStringLiteral("daily_program_entries"),
        {{"id", "E1"}, {"program_id", "P1"}, {"work_order_id", "W1"}, {"user_id", "U1"}});
    Json program = rowJson(rowById(QStringLiteral("daily_programs"), QStringLiteral("P1")));
    Json entry = rowJson(rowById(QStringLiteral("daily_program_entries"), QStringLiteral("E1")));
    // The incoming line has another id and user but still belongs to P1, so both lines would fit
    // in the programme if the merge simply added rows.
    entry["id"] = "E2";
    entry["user_id"] = "U2";
    // An older copy of the programme brings none of its lines.
    program["updated_at"] = kT0.toStdString();
    merge(snapshotWith({{"daily_programs", Json::array({program})},
                        {"daily_program_entries", Json::array({entry})}}));
    EXPECT_EQ(count(QStringLiteral("daily_program_entries")), 1);
    // The total is 1 after both merges, so the id is what shows which line is stored.
    EXPECT_EQ(count(QStringLiteral("daily_program_entries"), QStringLiteral("id = 'E1'")), 1);
    // A newer copy replaces every line.
    program["updated_at"] = kT2.toStdString();
    merge(snapshotWith({{"daily_programs", Json::array({program})},
                        {"daily_program_entries", Json::array({entry})}}));
    EXPECT_EQ(count(QStringLiteral("daily_program_entries")), 1);
    EXPECT_EQ(count(QStringLiteral("daily_program_entries"), QStringLiteral("id = 'E2'")), 1);
}

// A member is matched by work order and user, not by id, because two nodes can assign the same
// person separately and give the rows different ids.
TEST_F(MergeRulesTest, ALaterRemovalUpdatesTheLocalMemberUnderItsOwnId)
{
    put(QStringLiteral("work_order_members"), {{"id", "WM-LOCAL"},
                                               {"work_order_id", "W1"},
                                               {"user_id", "U1"},
                                               {"assigned_at", kT0},
                                               {"assigned_by", "U1"}});
    Json member =
        rowJson(rowById(QStringLiteral("work_order_members"), QStringLiteral("WM-LOCAL")));
    member["id"] = "WM-REMOTE";
    member["removed_at"] = kT1.toStdString();
    member["is_active"] = 0;
    // One row applied and still one row stored: the removal was written onto WM-LOCAL, and
    // WM-REMOTE was not inserted.
    EXPECT_EQ(merge(snapshotWith({{"work_order_members", Json::array({member})}})), 1);
    EXPECT_EQ(count(QStringLiteral("work_order_members")), 1);
    EXPECT_EQ(rowById(QStringLiteral("work_order_members"), QStringLiteral("WM-LOCAL"))
                  .value("removed_at"),
              kT1);
    // An unreadable incoming time is refused.
    member["removed_at"] = "mañana";
    EXPECT_EQ(merge(snapshotWith({{"work_order_members", Json::array({member})}})), 0);
}

TEST_F(MergeRulesTest, ADraftRevisionOnlyGainsAReleaseOfTheSameContent)
{
    put(QStringLiteral("daily_work_reports"),
        {{"id", "R1"}, {"work_order_id", "W1"}, {"day_date", "2026-02-01"}});
    put(QStringLiteral("daily_report_revisions"),
        {{"id", "RV1"}, {"report_id", "R1"}, {"revision", 1}, {"content_json", "{\"a\":1}"}});
    Json released =
        rowJson(rowById(QStringLiteral("daily_report_revisions"), QStringLiteral("RV1")));
    released["released_at"] = kT1.toStdString();
    // Copied after the release time is set, so this version differs from the accepted one below in
    // its content alone.
    Json changed = released;
    changed["content_json"] = "{\"a\":2}";
    // Even the master's copy cannot bring in other content. The row is passed over whole, so its
    // release time is not taken either.
    EXPECT_EQ(merge(snapshotWith({{"daily_report_revisions", Json::array({changed})}}), true), 0);
    EXPECT_TRUE(rowById(QStringLiteral("daily_report_revisions"), QStringLiteral("RV1"))
                    .value("released_at")
                    .isNull());
    EXPECT_EQ(merge(snapshotWith({{"daily_report_revisions", Json::array({released})}})), 1);
    EXPECT_EQ(rowById(QStringLiteral("daily_report_revisions"), QStringLiteral("RV1"))
                  .value("released_at"),
              kT1);
    // Once released, the revision is settled: a later release time does not replace kT1, even in a
    // canonical merge.
    released["released_at"] = kT2.toStdString();
    EXPECT_EQ(merge(snapshotWith({{"daily_report_revisions", Json::array({released})}}), true), 0);
    // Reports are never changed by a merge.
    Json report = rowJson(rowById(QStringLiteral("daily_work_reports"), QStringLiteral("R1")));
    report["created_by"] = "OTRO";
    EXPECT_EQ(merge(snapshotWith({{"daily_work_reports", Json::array({report})}}), true), 0);
}

// Runs the rule on bare rows, with no merge and nothing stored, so each case shows just the fields
// that decide it.
TEST_F(MergeRulesTest, EvidenceRule)
{
    struct Case
    {
        QVariantMap incoming, local;
        bool canonical, expected;
    };
    // A deletion wins although it is older, and a newer live copy does not undo one, even in a
    // canonical merge. Equal times go to the incoming copy only when canonical. Times are compared
    // as instants: 10:00 at +02:00 is 08:00 UTC, earlier than 09:00, though as text it would sort
    // later. An unreadable time loses even when canonical. Without updated_at, created_at takes
    // its place, so kT2 beats kT1.
    const QList<Case> cases = {
        {{{"deleted_at", kT0}, {"updated_at", kT0}}, {{"updated_at", kT2}}, false, true},
        {{{"updated_at", kT2}}, {{"deleted_at", kT0}, {"updated_at", kT0}}, true, false},
        {{{"updated_at", kT1}}, {{"updated_at", kT1}}, false, false},
        {{{"updated_at", kT1}}, {{"updated_at", kT1}}, true, true},
        {{{"updated_at", "2026-01-02T10:00:00.000+02:00"}},
         {{"updated_at", "2026-01-02T09:00:00.000Z"}},
         false,
         false},
        {{{"updated_at", "ayer"}}, {{"updated_at", kT0}}, true, false},
        {{{"created_at", kT2}}, {{"updated_at", kT1}}, false, true},
    };
    for (const Case &c : cases) {
        // Fields a case leaves out are never set on its row, which is how the missing deleted_at
        // and updated_at are tried.
        Row incoming, local;
        for (auto it = c.incoming.begin(); it != c.incoming.end(); ++it)
            incoming.set(it.key(), it.value());
        for (auto it = c.local.begin(); it != c.local.end(); ++it)
            local.set(it.key(), it.value());
        EXPECT_EQ(syncmerge::shouldMergeEvidence(incoming, local, c.canonical), c.expected)
            << QVariant(c.incoming).toString().toStdString();
    }
}

// A signature is an array of strokes, a stroke an array of points and a point a pair of
// coordinates. The first text is accepted, and the others each break one thing.
TEST_F(MergeRulesTest, SignatureAcceptance)
{
    const auto parse = [](const char *text) { return Json::parse(text); };
    EXPECT_TRUE(syncmerge::validSignature(parse("[[[0.1,0.1],[0.5,0.5],[0.9,0.2]]]")));
    EXPECT_FALSE(syncmerge::validSignature(parse("[]")));
    EXPECT_FALSE(syncmerge::validSignature(parse("[[[0.1,0.1],[0.1,0.11]]]"))); // too few points
    EXPECT_FALSE(
        syncmerge::validSignature(parse("[[[0.1,0.1],[0.1,0.11],[0.1,0.12]]]"))); // too short
    // The same three points as the accepted signature except for one coordinate of 1.5: a single
    // bad point refuses the whole signature.
    EXPECT_FALSE(syncmerge::validSignature(parse("[[[0.1,1.5],[0.5,0.5],[0.9,0.2]]]")));
    // The first point has one coordinate instead of two.
    EXPECT_FALSE(syncmerge::validSignature(parse("[[[0.1],[0.5,0.5],[0.9,0.2]]]")));
    EXPECT_FALSE(syncmerge::validSignature(parse("{\"a\":1}")));
}

TEST_F(MergeRulesTest, ANewChatMessageIsStoredAsConfirmedWithoutAReceiptTime)
{
    // The message names TH1 as its thread, so the thread has to be stored first.
    put(QStringLiteral("chat_threads"),
        {{"id", "TH1"}, {"company_id", "C1"}, {"type", "PRIVATE"}, {"title", "X"}});
    // Sent as a client would hold it, still PENDING and with a receipt time of its own. It has no
    // updated_at, so the merge has to find one.
    const Json message = Json::object({{"id", "MSG1"},
                                       {"thread_id", "TH1"},
                                       {"sender_user_id", "U1"},
                                       {"sender_name", "P"},
                                       {"body", "HOLA"},
                                       {"created_at", kT1.toStdString()},
                                       {"received_at", kT1.toStdString()},
                                       {"delivery_status", "PENDING"},
                                       {"sync_status", "PENDING"}});
    EXPECT_EQ(merge(snapshotWith({{"chat_messages", Json::array({message})}})), 1);
    const QVariantMap stored = rowById(QStringLiteral("chat_messages"), QStringLiteral("MSG1"));
    // The sender's receipt time is not kept, since the edit window below is counted from this
    // column.
    EXPECT_TRUE(stored.value("received_at").isNull());
    // With no updated_at in the message, its creation time kT1 is used.
    EXPECT_EQ(stored.value("updated_at"), kT1);
    EXPECT_EQ(stored.value("delivery_status"), "SENT");
    EXPECT_EQ(stored.value("sync_status"), "CONFIRMED");

    // An edit within 15 minutes of reception is taken; a later one is dropped.
    const auto ago = [](int minutes) {
        return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(Qt::ISODateWithMs);
    };
    Json edit = message;
    edit["body"] = "EDITADO";
    // Later than the stored kT1, so the edit is not dropped for being old.
    edit["updated_at"] = kT2.toStdString();
    change(QStringLiteral("chat_messages"), QStringLiteral("MSG1"), {{"received_at", ago(16)}});
    EXPECT_EQ(merge(snapshotWith({{"chat_messages", Json::array({edit})}})), 0);
    // The same edit is sent again and just the receipt time has moved, from 16 to 10 minutes ago,
    // so the window alone accounts for the different result.
    change(QStringLiteral("chat_messages"), QStringLiteral("MSG1"), {{"received_at", ago(10)}});
    EXPECT_EQ(merge(snapshotWith({{"chat_messages", Json::array({edit})}})), 1);
    EXPECT_EQ(rowById(QStringLiteral("chat_messages"), QStringLiteral("MSG1")).value("body"),
              "EDITADO");
}
