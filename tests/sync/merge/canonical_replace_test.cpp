/*
 * Replaces a client's local store with a snapshot of the master's and checks the three possible
 * ends: a malformed snapshot is refused before anything changes, a good one takes the place of the
 * local rows, and an error part way is rolled back. Snapshots are made by exporting the test store
 * itself and then editing the JSON, so a test decides by the moment of its export which local
 * edits the "master" knows. One audit log and one queued change are seeded beforehand. An accepted
 * snapshot leaves the queue at 0, while a refusal or a rollback leaves it at 1.
 */
#include "sync/sync_fixture.h"

#include "sync/merge/canonical_replace.h"
#include "sync/wire/snapshot_export.h"

using namespace syncfixture;

namespace {

class CanonicalReplaceTest : public StoreTest
{
protected:
    // The base set-up has to come first, because the seeding calls write into the store it
    // prepares. The audit log gives a replace a plain row to remove.
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
        put(QStringLiteral("audit_logs"), {{"id", "A1"},
                                           {"actor_user_id", "U1"},
                                           {"actor_name", "X"},
                                           {"action", "CREATE"},
                                           {"entity_type", "USER"},
                                           {"entity_id", "U1"},
                                           {"description", "X"}});
        // This single queued change is what the tests count later, so a test that queues another
        // one would break the count in expectRefused().
        store().queue(QStringLiteral("USER"), QStringLiteral("U1"), QStringLiteral("UPDATE"));
    }

    // Contents and generation are read before the attempt and compared after it. FAIL() returns
    // from this function at once, so an accepted snapshot is reported without the later
    // comparisons. An exception other than FormatError is not caught here and fails the test.
    void expectRefused(const Json &snapshot, const QString &message)
    {
        const auto before = contentsOf(store());
        const QString generation = store().readSetting(QStringLiteral("data_generation"));
        try {
            CanonicalReplace(store()).replaceWithCanonicalSnapshot(snapshot);
            FAIL() << "accepted: " << message.toStdString();
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), message);
        }
        EXPECT_EQ(contentsOf(store()), before);
        EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), generation);
        EXPECT_EQ(count(QStringLiteral("sync_queue")), 1);
    }

    // Starting from a real export keeps each table's key and the other top-level fields in place,
    // so a case can spoil one thing and be refused for that alone. Generation 3 is an acceptable
    // default; 0 and -2 are passed to be refused.
    Json emptySnapshot(qint64 generation = 3)
    {
        Json snapshot = SnapshotExport(store()).exportSyncSnapshot();
        for (auto &[name, rows] : snapshot["tables"].items())
            rows = Json::array();
        snapshot["dataGeneration"] = generation;
        return snapshot;
    }
};

} // namespace

// Faults in the snapshot's shape share one message, while faults in a row name the table. The
// cases build on one another, so their order matters.
TEST_F(CanonicalReplaceTest, AnIncompleteOrInvalidSnapshotLeavesTheStoreUntouched)
{
    const QString incomplete = QStringLiteral("LA COPIA DEL SERVIDOR ESTÁ INCOMPLETA.");
    Json missingTable = emptySnapshot();
    missingTable["tables"].erase("audit_logs");
    Json notAList = emptySnapshot();
    notAList["tables"]["crews"] = Json::object();
    Json noGeneration = emptySnapshot();
    noGeneration.erase("dataGeneration");
    Json zero = emptySnapshot(0);
    Json negative = emptySnapshot(-2);
    Json real = emptySnapshot();
    // The value equals 2 but is stored as a JSON real, and the generation has to be an integer.
    real["dataGeneration"] = 2.0;
    for (const Json &snapshot : {missingTable, notAList, noGeneration, zero, negative, real})
        expectRefused(snapshot, incomplete);

    Json user = rowJson(rowById(QStringLiteral("users"), QStringLiteral("U1")));
    Json nullId = emptySnapshot();
    user["id"] = nullptr;
    nullId["tables"]["users"] = Json::array({user});
    expectRefused(nullId,
                  QStringLiteral("LA COPIA DEL SERVIDOR CONTIENE UNA FILA INVÁLIDA EN users."));

    Json nullName = emptySnapshot();
    // The id is filled in again so that the null name is the one fault left. The earlier snapshot
    // holds its own copy of the row and does not change.
    user["id"] = "U7";
    user["full_name"] = nullptr;
    nullName["tables"]["users"] = Json::array({user});
    expectRefused(nullName,
                  QStringLiteral("LA COPIA DEL SERVIDOR CONTIENE UNA FILA INVÁLIDA EN users."));

    Json notObject = emptySnapshot();
    notObject["tables"]["companies"] = Json::array({"C1"});
    expectRefused(notObject,
                  QStringLiteral("LA COPIA DEL SERVIDOR CONTIENE UNA FILA INVÁLIDA EN companies."));

    Json duplicate = emptySnapshot();
    const Json permission = Json::object({{"job_role_id", "J1"},
                                          {"permission_id", "P1"},
                                          {"allowed", 1},
                                          {"updated_at", kT0.toStdString()},
                                          {"updated_by", "X"}});
    duplicate["tables"]["role_permissions"] = Json::array({permission, permission});
    expectRefused(
        duplicate,
        QStringLiteral("LA COPIA DEL SERVIDOR CONTIENE FILAS DUPLICADAS EN role_permissions."));
}

// A duplicate check that compared keys as bare text would take the number 1 and the text "1" for
// the same row and refuse the snapshot.
TEST_F(CanonicalReplaceTest, IdsOneAndTextOneAreDifferentKeys)
{
    Json snapshot = emptySnapshot();
    const Json a = Json::object({{"id", 1},
                                 {"actor_user_id", "X"},
                                 {"actor_name", "X"},
                                 {"action", "X"},
                                 {"entity_type", "X"},
                                 {"entity_id", "X"},
                                 {"description", "X"},
                                 {"created_at", kT0.toStdString()}});
    Json b = a;
    b["id"] = "1";
    snapshot["tables"]["audit_logs"] = Json::array({a, b});
    EXPECT_NO_THROW(CanonicalReplace(store()).replaceWithCanonicalSnapshot(snapshot));
}

TEST_F(CanonicalReplaceTest, AnEmptySnapshotKeepsOnlyTheBuiltInCore)
{
    // Both counts are taken before the replace, since the built-in rows must survive although the
    // snapshot lists none of them.
    const qint64 areas = count(QStringLiteral("areas"));
    const qint64 permissions =
        count(QStringLiteral("permission_catalog"), QStringLiteral("is_custom <> 1"));
    // The receipt points to a message the store does not hold, and the replace must clear it as
    // well.
    put(QStringLiteral("chat_local_receipts"), {{"user_id", "U1"}, {"message_id", "M-GONE"}});
    CanonicalReplace(store()).replaceWithCanonicalSnapshot(emptySnapshot(7));
    EXPECT_EQ(count(QStringLiteral("areas")), areas);
    EXPECT_EQ(count(QStringLiteral("permission_catalog")), permissions);
    EXPECT_EQ(count(QStringLiteral("users")), 1);
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("id = 'local-super-admin'")), 1);
    EXPECT_EQ(count(QStringLiteral("companies")), 0);
    EXPECT_EQ(count(QStringLiteral("audit_logs")), 0);
    EXPECT_EQ(count(QStringLiteral("sync_queue")), 0);
    EXPECT_EQ(count(QStringLiteral("chat_local_receipts")), 0);
    EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), QStringLiteral("7"));
}

TEST_F(CanonicalReplaceTest, TakesTheMastersCopyWhole)
{
    // The export has to precede the local edits below, or they would be part of the master's copy
    // and survive.
    Json master = SnapshotExport(store()).exportSyncSnapshot();
    master["dataGeneration"] = 2;
    // Local changes the master never saw disappear with the replace.
    put(QStringLiteral("users"), {{"id", "U8"},
                                  {"company_id", "C1"},
                                  {"full_name", "SOLO LOCAL"},
                                  {"username", "1008"},
                                  {"role", "WORKER"}});
    // The raised version shows that the replace does not weigh versions: the master's name comes
    // back all the same.
    change(QStringLiteral("companies"), QStringLiteral("C1"),
           {{"name", "CAMBIO LOCAL"}, {"version", 9}});
    EXPECT_GT(CanonicalReplace(store()).replaceWithCanonicalSnapshot(master), 0);
    EXPECT_EQ(count(QStringLiteral("users"), QStringLiteral("id = 'U8'")), 0);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "EMPRESA UNO");
    EXPECT_EQ(count(QStringLiteral("sync_queue")), 0);
    EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), QStringLiteral("2"));
}

TEST_F(CanonicalReplaceTest, AFailureInsideTheMergeRollsEverythingBack)
{
    put(QStringLiteral("crew_types"), {{"id", "CT"}, {"branch_id", "B1"}, {"name", "LINIEROS"}});
    // The crew must exist before the export and before the trigger, which would otherwise refuse
    // this very insert.
    put(QStringLiteral("crews"),
        {{"id", "CR1"}, {"branch_id", "B1"}, {"crew_type_id", "CT"}, {"name", "A"}});
    Json master = SnapshotExport(store()).exportSyncSnapshot();
    master["dataGeneration"] = 5;
    // A crew row that cannot be written fails the merge after the local rows
    // were deleted.
    sql().exec(QStringLiteral("CREATE TRIGGER refuse_crews BEFORE INSERT ON crews BEGIN "
                              "SELECT json('no es json'); END;"));
    const auto before = contentsOf(store());
    // The error comes from SQLite's json() rejecting the text inside the trigger, not from the
    // snapshot checks, so no exception type is demanded.
    EXPECT_ANY_THROW(CanonicalReplace(store()).replaceWithCanonicalSnapshot(master));
    EXPECT_EQ(contentsOf(store()), before);
    EXPECT_EQ(count(QStringLiteral("sync_queue")), 1);
    EXPECT_NE(store().readSetting(QStringLiteral("data_generation")), QStringLiteral("5"));
}
