#include "sync/sync_fixture.h"

#include "sync/files/file_archive.h"
#include "sync/merge/merge_rules.h"
#include "sync/merge/snapshot_merge.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QDir>

#include <functional>

using namespace syncfixture;

namespace {

Row rowOf(const QVariantMap &values)
{
    Row row;
    for (auto it = values.begin(); it != values.end(); ++it)
        row.set(it.key(), it.value());
    return row;
}

class SnapshotMergeTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
    }
    int merge(const Json &snapshot, bool canonical = false)
    {
        SnapshotMerge merger(store());
        const int applied = merger.mergeRemoteSnapshot(snapshot, canonical);
        m_refused = merger.refusedRows();
        return applied;
    }
    int m_refused = 0;
};

} // namespace

TEST(NewerRowRule, DecidesByTheFixedOrderOfTests)
{
    struct Case
    {
        const char *table;
        QVariantMap incoming;
        QVariantMap local;
        bool newer;
    };
    const QString early = QStringLiteral("2026-01-01T00:00:00.000Z");
    const QString late = QStringLiteral("2026-01-02T00:00:00.000Z");
    const QList<Case> cases = {
        // version first, then the timestamp
        {"users",
         {{"version", 2}, {"updated_at", early}},
         {{"version", 1}, {"updated_at", late}},
         true},
        {"users",
         {{"version", 1}, {"updated_at", late}},
         {{"version", 2}, {"updated_at", early}},
         false},
        {"users",
         {{"version", 3}, {"updated_at", late}},
         {{"version", 3}, {"updated_at", early}},
         true},
        {"users",
         {{"version", 3}, {"updated_at", late}},
         {{"version", 3}, {"updated_at", late}},
         false},
        {"companies", {{"updated_at", ""}}, {{"updated_at", late}}, false},
        {"companies", {{"updated_at", early}}, {{"updated_at", QVariant()}}, true},
        // created_at tables
        {"crew_memberships", {{"created_at", late}}, {{"created_at", early}}, true},
        {"audit_logs", {{"created_at", early}}, {{"created_at", late}}, false},
        // removed_at, else assigned_at
        {"work_order_members", {{"removed_at", late}}, {{"assigned_at", early}}, true},
        {"work_order_members", {{"assigned_at", early}}, {{"removed_at", late}}, false},
        {"branch_admins", {{"assigned_at", late}}, {{"assigned_at", early}}, true},
        {"work_order_support_members", {{"assigned_at", late}}, {{"assigned_at", early}}, true},
        {"announcements", {{"published_at", late}}, {{"published_at", early}}, true},
        {"hse_record_assignments",
         {{"completed_at", QVariant()}},
         {{"completed_at", early}},
         false},
        // never newer, no column
        {"areas", {{"name", "X"}}, {{"name", "Y"}}, false},
        {"permission_catalog", {{"version", 9}}, {{"version", 1}}, false},
        {"daily_report_signatures", {{"signed_at", late}}, {{"signed_at", early}}, false},
        // request lines: revision, dispatched, returned, then the timestamp
        {"warehouse_request_items",
         {{"edit_revision", 2}, {"updated_at", early}},
         {{"edit_revision", 1}, {"updated_at", late}},
         true},
        {"warehouse_request_items",
         {{"edit_revision", 1}, {"updated_at", late}},
         {{"edit_revision", 2}},
         false},
        {"warehouse_request_items",
         {{"dispatched_quantity", 3.0}},
         {{"dispatched_quantity", 2.0}},
         true},
        {"warehouse_request_items",
         {{"returned_quantity", 1.0}},
         {{"returned_quantity", QVariant()}},
         true},
        {"warehouse_request_items", {{"updated_at", late}}, {{"updated_at", early}}, true},
        {"warehouse_request_items", {{"updated_at", late}}, {{"updated_at", late}}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SnapshotMerge::incomingIsNewer(QString::fromLatin1(c.table), rowOf(c.incoming),
                                                 rowOf(c.local)),
                  c.newer)
            << c.table << " " << QVariant(c.incoming).toString().toStdString();
    }
}

TEST(ChatWindow, OpenForFifteenMinutes)
{
    const auto ago = [](int minutes) {
        return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(Qt::ISODateWithMs);
    };
    EXPECT_TRUE(SnapshotMerge::chatMutationWindowOpen(ago(10)));
    EXPECT_FALSE(SnapshotMerge::chatMutationWindowOpen(ago(16)));
    EXPECT_TRUE(SnapshotMerge::chatMutationWindowOpen(QVariant()));
    EXPECT_TRUE(SnapshotMerge::chatMutationWindowOpen(QStringLiteral("ayer")));
}

TEST_F(SnapshotMergeTest, RefusesASnapshotWithoutTables)
{
    for (const Json &snapshot : {Json::object(), Json::parse(R"({"tables": []})"), Json::array()}) {
        try {
            merge(snapshot);
            FAIL() << "accepted " << snapshot.dump();
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("El paquete de sincronización no contiene tablas válidas."));
        }
    }
}

TEST_F(SnapshotMergeTest, PlainMergeKeepsTiesAndCanonicalMergeOverwrites)
{
    Json user = rowJson(rowById(QStringLiteral("users"), QStringLiteral("U1")));
    user["full_name"] = "OTRO NOMBRE";
    const Json snapshot = snapshotWith({{"users", Json::array({user})}});
    EXPECT_EQ(merge(snapshot), 0);
    EXPECT_EQ(rowById(QStringLiteral("users"), QStringLiteral("U1")).value("full_name"),
              "PERSONA 1");
    EXPECT_EQ(merge(snapshot, true), 1);
    EXPECT_EQ(rowById(QStringLiteral("users"), QStringLiteral("U1")).value("full_name"),
              "OTRO NOMBRE");
}

// A plain merge of rows the store holds with the very same values writes
// nothing, whatever kinds the cells hold, and a cell that does not fit its
// column is still refused as before; a copy that differs goes the usual way.
TEST_F(SnapshotMergeTest, PlainMergeOfRowsAlreadyStoredAsTheyAre)
{
    put(QStringLiteral("companies"), {{"id", "C2"},
                                      {"name", "EMPRESA DOS"},
                                      {"nit", QVariant()},
                                      {"is_active", 0},
                                      {"created_at", kT0},
                                      {"created_by", "X"},
                                      {"updated_at", kT0},
                                      {"updated_by", "X"},
                                      {"version", 7}});
    // A stored cell that does not fit its column (text in an integer column).
    sql().exec(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    sql().execute(QStringLiteral("UPDATE companies SET is_active = 'SI' WHERE id = 'C1'"));
    const Json stored = snapshotOf(store());
    const Json before = stored["tables"]["companies"];

    struct Case
    {
        const char *name;
        std::function<void(Json &)> change; // on company C2
        int applied;
        int refused;
        const char *storedName;
    };
    const QList<Case> cases = {
        {"as stored", [](Json &) {}, 0, 1, "EMPRESA DOS"},
        {"same values, members in another order",
         [](Json &row) {
             Json moved = Json::object();
             for (auto it = row.rbegin(); it != row.rend(); ++it)
                 moved[it.key()] = it.value();
             row = moved;
         },
         0, 1, "EMPRESA DOS"},
        {"an integer as a real", [](Json &row) { row["version"] = 7.0; }, 0, 1, "EMPRESA DOS"},
        {"another name, not newer", [](Json &row) { row["name"] = "OTRA"; }, 0, 1, "EMPRESA DOS"},
        {"newer", [](Json &row) { row["name"] = "NUEVA"; row["version"] = 8; }, 1, 1, "NUEVA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json incoming = stored;
        for (Json &row : incoming["tables"]["companies"]) {
            if (row["id"] == "C2")
                c.change(row);
        }
        EXPECT_EQ(merge(incoming), c.applied);
        EXPECT_EQ(m_refused, c.refused);
        EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C2")).value("name"),
                  c.storedName);
    }
    EXPECT_EQ(snapshotOf(store())["tables"]["users"], stored["tables"]["users"]);
}

TEST_F(SnapshotMergeTest, WritesOnlyLocalTableAndColumnNames)
{
    Json user = rowJson(rowById(QStringLiteral("users"), QStringLiteral("U2")));
    user["id"] = "U9";
    user["username"] = "1009";
    user["updated_at"] = kT2.toStdString();
    user["full_name\" = 'X'; DROP TABLE companies; --"] = "x";
    user["no_such_column"] = 1;
    Json nullId = user;
    nullId["id"] = nullptr;
    Json tables = snapshotWith({{"users", Json::array({user, nullId})}});
    tables["tables"]["companies; DROP TABLE branches"] = Json::array({Json::object({{"id", "Z"}})});
    EXPECT_EQ(merge(tables), 1);
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("id = 'U9'")), 1);
    EXPECT_TRUE(sql().tableExists(QStringLiteral("companies")));
    EXPECT_TRUE(sql().tableExists(QStringLiteral("branches")));
    EXPECT_EQ(count(QStringLiteral("companies")), 1);
}

// A row made on two nodes under two ids with one natural key never blocks the
// merge: it is matched by that key, and later merges keep working.
TEST_F(SnapshotMergeTest, NaturalKeyCollisionsAreResolvedByTheKey)
{
    struct Case
    {
        const char *table;
        QVariantMap common;
        const char *where;
    };
    const QList<Case> cases = {
        {"daily_programs",
         {{"branch_id", "B1"}, {"program_date", "2026-02-01"}, {"created_by_name", "X"}},
         "branch_id = 'B1' AND program_date = '2026-02-01'"},
        {"crew_types", {{"branch_id", "B1"}, {"name", "LINIEROS"}}, "name = 'LINIEROS'"},
        {"warehouse_equipment_types",
         {{"branch_id", "B1"}, {"name", "ESCALERA 9M"}},
         "name = 'ESCALERA 9M'"},
        {"admin_reviews",
         {{"branch_id", "B1"}, {"entity_type", "WAREHOUSE_REQUEST"}, {"entity_id", "R1"}},
         "entity_id = 'R1'"},
        {"covered_task_catalog",
         {{"branch_id", "B1"}, {"code", "0001"}, {"name", "ALTURAS"}},
         "code = '0001'"},
    };
    for (const bool canonical : {false, true}) {
        for (const Case &c : cases) {
            const QString table = QString::fromLatin1(c.table);
            sql().exec(QStringLiteral("DELETE FROM %1").arg(table));
            QVariantMap local = c.common;
            local.insert("id", "LOCAL");
            local.insert("updated_at", kT0);
            put(table, local);
            Json row = rowJson(rowById(table, QStringLiteral("LOCAL")));
            row["id"] = "REMOTE";
            row["updated_at"] = kT1.toStdString();
            // A plain insert would fail here: the natural key is taken.
            ASSERT_NO_THROW(merge(snapshotWith({{c.table, Json::array({row})}}), canonical))
                << c.table;
            EXPECT_EQ(count(table, QString::fromLatin1(c.where)), 1) << c.table;
            EXPECT_EQ(count(table), 1) << c.table;
            const QString keptId = canonical ? QStringLiteral("REMOTE") : QStringLiteral("LOCAL");
            EXPECT_EQ(count(table, QStringLiteral("id = ? AND updated_at = ?"), {keptId, kT1}), 1)
                << c.table << (canonical ? " canonical" : " plain");
            // A later merge of the same snapshot still succeeds.
            ASSERT_NO_THROW(merge(snapshotWith({{c.table, Json::array({row})}}), canonical))
                << c.table;
        }
    }
}

TEST_F(SnapshotMergeTest, PlainMergeMovesChildrenOfACollidingRowToTheLocalOne)
{
    put(QStringLiteral("covered_task_catalog"), {{"id", "T-M"},
                                                 {"branch_id", "B1"},
                                                 {"code", "0001"},
                                                 {"name", "ALTURAS"},
                                                 {"updated_at", kT0}});
    Json task = rowJson(rowById(QStringLiteral("covered_task_catalog"), QStringLiteral("T-M")));
    task["id"] = "T-C";
    task["updated_at"] = kT1.toStdString();
    put(QStringLiteral("worker_covered_tasks"),
        {{"id", "L1"}, {"branch_id", "B1"}, {"user_id", "U1"}, {"task_id", "T-M"}});
    Json link = rowJson(rowById(QStringLiteral("worker_covered_tasks"), QStringLiteral("L1")));
    sql().exec(QStringLiteral("DELETE FROM worker_covered_tasks"));
    link["id"] = "L-C";
    link["user_id"] = "U2";
    link["task_id"] = "T-C";
    EXPECT_EQ(merge(snapshotWith({{"covered_task_catalog", Json::array({task})},
                                  {"worker_covered_tasks", Json::array({link})}})),
              2);
    EXPECT_EQ(
        rowById(QStringLiteral("worker_covered_tasks"), QStringLiteral("L-C")).value("task_id"),
        "T-M");
    EXPECT_EQ(
        rowById(QStringLiteral("covered_task_catalog"), QStringLiteral("T-M")).value("updated_at"),
        kT1);
}

TEST_F(SnapshotMergeTest, CanonicalMergeGivesTheLocalRowAndItsChildrenTheMasterId)
{
    put(QStringLiteral("crew_types"),
        {{"id", "CT-LOCAL"}, {"branch_id", "B1"}, {"name", "LINIEROS"}});
    put(QStringLiteral("crews"), {{"id", "CR1"},
                                  {"branch_id", "B1"},
                                  {"crew_type_id", "CT-LOCAL"},
                                  {"name", "PERSONA 1"},
                                  {"status", "ARCHIVED"}});
    Json type = rowJson(rowById(QStringLiteral("crew_types"), QStringLiteral("CT-LOCAL")));
    type["id"] = "CT-MASTER";
    type["updated_at"] = kT1.toStdString();
    merge(snapshotWith({{"crew_types", Json::array({type})}}), true);
    EXPECT_EQ(count(QStringLiteral("crew_types")), 1);
    EXPECT_EQ(rowById(QStringLiteral("crews"), QStringLiteral("CR1")).value("crew_type_id"),
              "CT-MASTER");
    EXPECT_EQ(sql().query(QStringLiteral("PRAGMA foreign_key_check")).size(), 0);
}

TEST_F(SnapshotMergeTest, TwoOpenMembershipsOfOnePersonKeepTheNewerOpen)
{
    // Two whole active crews: U1 works in CR1 here, and another node moved
    // him into CR2 later. Both crews stay whole either way.
    for (int i = 5; i <= 6; ++i)
        put(QStringLiteral("users"), {{"id", QStringLiteral("U%1").arg(i)},
                                      {"company_id", "C1"},
                                      {"branch_id", "B1"},
                                      {"full_name", QStringLiteral("PERSONA %1").arg(i)},
                                      {"username", QStringLiteral("100%1").arg(i)},
                                      {"identity_number", QStringLiteral("100%1").arg(i)},
                                      {"role", "WORKER"}});
    put(QStringLiteral("crew_types"), {{"id", "CT"}, {"branch_id", "B1"}, {"name", "LINIEROS"}});
    for (const char *crew : {"CR1", "CR2"})
        put(QStringLiteral("crews"), {{"id", crew},
                                      {"branch_id", "B1"},
                                      {"crew_type_id", "CT"},
                                      {"name", crew},
                                      {"updated_at", kT0},
                                      {"status", "ACTIVE"}});
    const struct
    {
        const char *id, *crew, *user, *role;
    } members[] = {{"M-LOCAL", "CR1", "U1", "WORKER"}, {"M-L1", "CR1", "U5", "LEADER"},
                   {"M-W1", "CR1", "U6", "WORKER"},    {"M-L2", "CR2", "U3", "LEADER"},
                   {"M-W2", "CR2", "U4", "WORKER"}};
    for (const auto &member : members)
        put(QStringLiteral("crew_memberships"), {{"id", member.id},
                                                 {"crew_id", member.crew},
                                                 {"user_id", member.user},
                                                 {"role_kind", member.role},
                                                 {"effective_from", kT0},
                                                 {"created_at", kT0}});
    Json membership =
        rowJson(rowById(QStringLiteral("crew_memberships"), QStringLiteral("M-LOCAL")));
    membership["id"] = "M-REMOTE";
    membership["crew_id"] = "CR2";
    membership["effective_from"] = kT1.toStdString();
    membership["created_at"] = kT1.toStdString();
    EXPECT_EQ(merge(snapshotWith({{"crew_memberships", Json::array({membership})}})), 1);
    EXPECT_EQ(count(QStringLiteral("crew_memberships"),
                    QStringLiteral("user_id = 'U1' AND effective_until IS NULL")),
              1);
    EXPECT_EQ(rowById(QStringLiteral("crew_memberships"), QStringLiteral("M-REMOTE"))
                  .value("effective_until"),
              QVariant());
    // The older one ends when the newer one begins.
    EXPECT_EQ(rowById(QStringLiteral("crew_memberships"), QStringLiteral("M-LOCAL"))
                  .value("effective_until"),
              kT1);
}

TEST_F(SnapshotMergeTest, AnActiveCrewLeftWithoutAWorkerIsRefusedAloneAndTheRestMerges)
{
    put(QStringLiteral("crew_types"), {{"id", "CT"}, {"branch_id", "B1"}, {"name", "LINIEROS"}});
    put(QStringLiteral("crews"), {{"id", "CR1"},
                                  {"branch_id", "B1"},
                                  {"crew_type_id", "CT"},
                                  {"name", "A"},
                                  {"updated_at", kT0}});
    Json crew = rowJson(rowById(QStringLiteral("crews"), QStringLiteral("CR1")));
    crew["updated_at"] = kT1.toStdString();
    Json one = Json::object({{"id", "M1"},
                             {"crew_id", "CR1"},
                             {"user_id", "U1"},
                             {"role_kind", "LEADER"},
                             {"effective_from", "2026-01-01"},
                             {"changed_by", "U1"},
                             {"created_at", kT1.toStdString()}});
    Json company = rowJson(rowById(QStringLiteral("companies"), QStringLiteral("C1")));
    company["name"] = "CAMBIADA";
    company["version"] = 5;
    // The crew would keep its leader alone: it stays as this node has it,
    // while the rest of the snapshot is merged.
    merge(snapshotWith({{"companies", Json::array({company})},
                        {"crews", Json::array({crew})},
                        {"crew_memberships", Json::array({one})}}));
    EXPECT_GE(m_refused, 1);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "CAMBIADA");
    EXPECT_EQ(rowById(QStringLiteral("crews"), QStringLiteral("CR1")).value("updated_at"), kT0);
    EXPECT_EQ(count(QStringLiteral("crew_memberships")), 0);
}

// One malformed signature is refused alone; the rest of the snapshot lands.
TEST_F(SnapshotMergeTest, AMalformedSignatureIsRefusedAlone)
{
    put(QStringLiteral("work_orders"), {{"id", "W1"},
                                        {"branch_id", "B1"},
                                        {"internal_code", "OT-1"},
                                        {"type", "MANTENIMIENTO"},
                                        {"title", "PODA"},
                                        {"leader_user_id", "U1"}});
    put(QStringLiteral("daily_work_reports"),
        {{"id", "R1"}, {"work_order_id", "W1"}, {"day_date", "2026-02-01"}});
    const auto person = [](const char *user, const char *token) {
        return Json::object({{"user_id", user},
                             {"name", "P"},
                             {"identity", "1"},
                             {"role", "LINIERO"},
                             {"start", "07:00"},
                             {"end", "17:00"},
                             {"break_minutes", 60},
                             {"is_leader", false},
                             {"crew", "CUADRILLA PRINCIPAL"},
                             {"token", token}});
    };
    const Json content =
        Json::object({{"order_label", "OT 1"},
                      {"activity", "PODA"},
                      {"location", ""},
                      {"notes", ""},
                      {"people", Json::array({person("U2", "TK2"), person("U3", "TK3")})}});
    put(QStringLiteral("daily_report_revisions"),
        {{"id", "RV1"},
         {"report_id", "R1"},
         {"revision", 1},
         {"content_json", QString::fromStdString(content.dump())},
         {"released_at", kT1}});
    const auto hashOf = [&](const Json &p) {
        Json signedPart = p;
        signedPart.erase("token");
        const Json input = Json::array({"R1", "OT 1", "PODA", "", "", signedPart});
        return QCryptographicHash::hash(QByteArray::fromStdString(input.dump()),
                                        QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    };
    const Json strokes = Json::array(
        {Json::array({Json::array({0.1, 0.1}), Json::array({0.5, 0.5}), Json::array({0.9, 0.2})})});
    const auto signature = [&](const char *token, const char *user, const std::string &drawn) {
        return Json::object({{"id", token},
                             {"report_id", "R1"},
                             {"revision_id", "RV1"},
                             {"worker_id", user},
                             {"row_hash", hashOf(person(user, token))},
                             {"signature_json", drawn},
                             {"signed_at", kT1.toStdString()},
                             {"collected_by", user},
                             {"source", "OWN_DEVICE"}});
    };
    Json company = rowJson(rowById(QStringLiteral("companies"), QStringLiteral("C1")));
    company["version"] = 2;
    company["name"] = "NUEVO NOMBRE";
    const Json snapshot = snapshotWith(
        {{"companies", Json::array({company})},
         {"daily_report_signatures", Json::array({signature("TK2", "U2", "{no es json"),
                                                  signature("TK3", "U3", strokes.dump())})}});
    EXPECT_EQ(merge(snapshot), 2);
    EXPECT_EQ(count(QStringLiteral("daily_report_signatures"), QStringLiteral("id = 'TK3'")), 1);
    EXPECT_EQ(count(QStringLiteral("daily_report_signatures"), QStringLiteral("id = 'TK2'")), 0);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "NUEVO NOMBRE");
}

TEST_F(SnapshotMergeTest, ARowBreakingItsOwnConstraintIsRefusedAlone)
{
    Json orphan = Json::object({{"id", "B9"},
                                {"company_id", "NO-EXISTE"},
                                {"name", "X"},
                                {"created_at", kT0.toStdString()},
                                {"created_by", "X"},
                                {"updated_at", kT0.toStdString()},
                                {"updated_by", "X"}});
    Json good = orphan;
    good["id"] = "B8";
    good["company_id"] = "C1";
    EXPECT_EQ(merge(snapshotWith({{"branches", Json::array({orphan, good})}})), 1);
    EXPECT_EQ(m_refused, 1);
    EXPECT_EQ(count(QStringLiteral("branches")), 2);
}

// A peer's plain path is stored as the marker of that file, never as a path.
TEST_F(SnapshotMergeTest, IncomingPlainPathsBecomeMarkers)
{
    put(QStringLiteral("work_orders"), {{"id", "W1"},
                                        {"branch_id", "B1"},
                                        {"internal_code", "OT-1"},
                                        {"type", "MANTENIMIENTO"},
                                        {"title", "PODA"}});
    Json order = rowJson(rowById(QStringLiteral("work_orders"), QStringLiteral("W1")));
    order["id"] = "W 2";
    order["internal_code"] = "OT-2";
    order["pdf_path"] = "/etc/passwd";
    Json marked = order;
    marked["id"] = "W3";
    marked["internal_code"] = "OT-3";
    marked["pdf_path"] = "velq-file://work_order/W3/orden.pdf";
    Json windows = order;
    windows["id"] = "W4";
    windows["internal_code"] = "OT-4";
    windows["pdf_path"] = "C:\\Users\\x\\..\\secreto orden.pdf";
    merge(snapshotWith({{"work_orders", Json::array({order, marked, windows})}}));
    EXPECT_EQ(rowById(QStringLiteral("work_orders"), QStringLiteral("W 2")).value("pdf_path"),
              "velq-file://work_order/W%202/passwd");
    EXPECT_EQ(rowById(QStringLiteral("work_orders"), QStringLiteral("W3")).value("pdf_path"),
              "velq-file://work_order/W3/orden.pdf");
    EXPECT_EQ(rowById(QStringLiteral("work_orders"), QStringLiteral("W4")).value("pdf_path"),
              "velq-file://work_order/W4/secreto%20orden.pdf");

    Json item =
        Json::object({{"id", "I1"},
                      {"branch_id", "B1"},
                      {"name", "CASCO"},
                      {"photo_paths_json",
                       R"(["/etc/shadow", null, "velq-file://warehouse_photo/I1%3A2/a.png"])"},
                      {"updated_at", kT1.toStdString()}});
    put(QStringLiteral("warehouse_catalog_items"),
        {{"id", "I0"}, {"branch_id", "B1"}, {"name", "BASE"}});
    Json full = rowJson(rowById(QStringLiteral("warehouse_catalog_items"), QStringLiteral("I0")));
    for (auto it = item.begin(); it != item.end(); ++it)
        full[it.key()] = it.value();
    full.erase("internal_code");
    merge(snapshotWith({{"warehouse_catalog_items", Json::array({full})}}));
    EXPECT_EQ(
        rowById(QStringLiteral("warehouse_catalog_items"), QStringLiteral("I1"))
            .value("photo_paths_json"),
        R"(["velq-file://warehouse_photo/I1%3A0/shadow",null,"velq-file://warehouse_photo/I1%3A2/a.png"])");
}

// A peer's newer edit of a row whose file this node holds brings the file's
// marker: the row keeps pointing at the held file, whatever its name, unless
// the marker names another file or the held one is gone.
TEST_F(SnapshotMergeTest, AMarkerOfTheHeldFileKeepsItsPath)
{
    const QString folder = syncFolderDirectory(QStringLiteral("work_order"));
    auto heldFile = [&folder](const QString &name) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
        return path;
    };
    struct Case
    {
        const char *id;
        QString held;        // the path this node holds
        const char *marker;  // the peer's copy of it
        bool keeps;
    };
    const QList<Case> cases = {
        // The master's own file, not named after the order.
        {"W1", heldFile(QStringLiteral("orden_1.pdf")), "velq-file://work_order/W1/orden_1.pdf", true},
        // A node that downloaded the file names it with the order's mark.
        {"W2", heldFile(QStringLiteral("orden_2.pdf")), "velq-file://work_order/W2/W2__orden_2.pdf",
         true},
        {"W3", heldFile(QStringLiteral("W3__orden_3.pdf")), "velq-file://work_order/W3/orden_3.pdf",
         true},
        // Another file, another order's file, a file no longer here.
        {"W4", heldFile(QStringLiteral("orden_4.pdf")), "velq-file://work_order/W4/otra.pdf", false},
        {"W5", heldFile(QStringLiteral("orden_5.pdf")), "velq-file://work_order/W1/orden_5.pdf",
         false},
        {"W6", QDir(folder).filePath(QStringLiteral("orden_6.pdf")),
         "velq-file://work_order/W6/orden_6.pdf", false},
    };
    Json rows = Json::array();
    for (const Case &c : cases) {
        const QString id = QString::fromLatin1(c.id);
        put(QStringLiteral("work_orders"), {{"id", id},
                                            {"branch_id", "B1"},
                                            {"internal_code", QStringLiteral("OT-") + id},
                                            {"type", "MANTENIMIENTO"},
                                            {"title", "PODA"},
                                            {"pdf_path", c.held},
                                            {"updated_at", kT0}});
        Json row = rowJson(rowById(QStringLiteral("work_orders"), id));
        row["pdf_path"] = c.marker;
        row["title"] = "PODA DE RAMAS";
        row["updated_at"] = kT1.toStdString();
        rows.push_back(row);
    }
    merge(snapshotWith({{"work_orders", rows}}));
    for (const Case &c : cases) {
        const QVariantMap row = rowById(QStringLiteral("work_orders"), QString::fromLatin1(c.id));
        EXPECT_EQ(row.value("title"), "PODA DE RAMAS") << c.id;
        EXPECT_EQ(row.value("pdf_path"), c.keeps ? c.held : QString::fromLatin1(c.marker)) << c.id;
    }
}

TEST_F(SnapshotMergeTest, RequestStatusFollowsDispatchButKeepsAPendingTotalReturn)
{
    for (const char *id : {"R1", "R2", "R3"})
        put(QStringLiteral("warehouse_requests"),
            {{"id", id}, {"branch_id", "B1"}, {"requested_by", "U1"}, {"status", "REQUESTED"}});
    change(QStringLiteral("warehouse_requests"), QStringLiteral("R3"),
           {{"status", "RETURN_DELETE_PENDING"}});
    put(QStringLiteral("warehouse_request_items"),
        {{"id", "L1"}, {"request_id", "R1"}, {"quantity", 2.0}, {"dispatched_quantity", 2.0}});
    put(QStringLiteral("warehouse_request_items"),
        {{"id", "L2"}, {"request_id", "R2"}, {"quantity", 2.0}, {"dispatched_quantity", 1.0}});
    put(QStringLiteral("warehouse_request_items"),
        {{"id", "L3"}, {"request_id", "R3"}, {"quantity", 2.0}, {"dispatched_quantity", 2.0}});
    merge(snapshotWith({{"users", Json::array()}}));
    EXPECT_EQ(rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R1")).value("status"),
              "COMPLETED");
    EXPECT_EQ(rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R2")).value("status"),
              "PARTIAL");
    EXPECT_EQ(rowById(QStringLiteral("warehouse_requests"), QStringLiteral("R3")).value("status"),
              "RETURN_DELETE_PENDING");
}

TEST_F(SnapshotMergeTest, PlainMergeNeverTakesADecidedCrewChangeRequest)
{
    put(QStringLiteral("work_orders"), {{"id", "W1"},
                                        {"branch_id", "B1"},
                                        {"internal_code", "OT-1"},
                                        {"type", "MANTENIMIENTO"},
                                        {"title", "PODA"}});
    put(QStringLiteral("crew_change_requests"), {{"id", "Q1"},
                                                 {"work_order_id", "W1"},
                                                 {"requested_by", "U1"},
                                                 {"status", "PENDING"},
                                                 {"updated_at", kT0}});
    Json decided = rowJson(rowById(QStringLiteral("crew_change_requests"), QStringLiteral("Q1")));
    decided["status"] = "APPROVED";
    decided["updated_at"] = kT2.toStdString();
    EXPECT_EQ(merge(snapshotWith({{"crew_change_requests", Json::array({decided})}})), 0);
    EXPECT_EQ(merge(snapshotWith({{"crew_change_requests", Json::array({decided})}}), true), 1);
    Json pending = decided;
    pending["status"] = "PENDING";
    EXPECT_EQ(merge(snapshotWith({{"crew_change_requests", Json::array({pending})}})), 0);
}
