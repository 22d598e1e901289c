// Each side's merge of an exchange and the exchange's history row commit
// together, and every row a merge refuses is counted in that row.

#include "sync/sync_fixture.h"

#include "data/crews/crew_store.h"
#include "data/node_settings_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/master/changes_answer.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

using namespace syncfixture;

namespace {

const QString L = QStringLiteral("LEADER");
const QString W = QStringLiteral("WORKER");

class ExchangeHistory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        open(0).nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        seedOrganization();
        const Json first = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        LocalDatabase &client = open(1);
        client.nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
        SnapshotMerge(client).mergeRemoteSnapshot(first, true);
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(int node) { return openAsSuperAdmin(m_dirs[node].path()); }

    // The client's copy merged on the master.
    SyncMergeOutcome postClientCopy()
    {
        const Json upload = SnapshotExport(open(1)).exportSyncSnapshot();
        return mergeClientSnapshot(open(0), upload, {}, QStringLiteral("CLIENTE 1"),
                                   SnapshotExport::snapshotRecordCount(upload));
    }

    // The master's copy taken by the client, as its exchange does.
    SyncMergeOutcome takeMasterCopy()
    {
        Json master = SnapshotExport(open(0)).exportSyncSnapshot();
        LocalDatabase &client = open(1);
        SyncClientBackend backend(client);
        LocalEditGuard guard(backend);
        guard.remember(SnapshotExport(client).exportSyncSnapshot());
        CanonicalAnswer answer;
        answer.peer = QStringLiteral("https://maestro");
        answer.accepted = 3;
        return mergeCanonicalAnswer(client, guard, master, nullptr, answer);
    }

    Row newestHistory()
    {
        return LocalDatabase::instance().db().queryOne(
            QStringLiteral("SELECT * FROM sync_history ORDER BY created_at DESC, rowid DESC LIMIT 1"));
    }

    // Makes every history insert of the open store fail, as a process killed
    // between the merge and its history row would leave it.
    void breakHistory()
    {
        LocalDatabase::instance().db().exec(QStringLiteral(
            "CREATE TRIGGER no_history BEFORE INSERT ON sync_history BEGIN "
            "SELECT RAISE(ABORT, 'historial no disponible'); END;"));
    }

    QTemporaryDir m_dirs[2];
};

TEST_F(ExchangeHistory, TheMastersMergeIsNotAppliedWithoutItsHistoryRow)
{
    open(1);
    change(QStringLiteral("companies"), QStringLiteral("C1"),
           {{"name", "NOMBRE DEL CLIENTE"}, {"updated_at", kT2}, {"version", 2}});
    open(0);
    breakHistory();
    EXPECT_ANY_THROW(postClientCopy());
    open(0);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "EMPRESA UNO");

    LocalDatabase::instance().db().exec(QStringLiteral("DROP TRIGGER no_history"));
    const SyncMergeOutcome merged = postClientCopy();
    EXPECT_GE(merged.applied, 1);
    open(0);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "NOMBRE DEL CLIENTE");
    const Row history = newestHistory();
    EXPECT_EQ(history.text(QStringLiteral("id")), merged.historyId);
    EXPECT_EQ(history.text(QStringLiteral("message")),
              QStringLiteral("%1 REGISTRO(S) INCORPORADO(S) AL NODO MAESTRO.").arg(merged.applied));
    EXPECT_EQ(history.text(QStringLiteral("peer")), QStringLiteral("CLIENTE 1"));
    // The rows the master's answer carries: its whole copy after the merge.
    EXPECT_EQ(history.integer(QStringLiteral("records_sent")),
              SnapshotExport(LocalDatabase::instance()).syncedRowCount());
}

TEST_F(ExchangeHistory, TheClientsMergeIsNotAppliedWithoutItsHistoryRow)
{
    open(0);
    change(QStringLiteral("companies"), QStringLiteral("C1"),
           {{"name", "NOMBRE DEL MAESTRO"}, {"updated_at", kT2}, {"version", 2}});
    open(1);
    breakHistory();
    EXPECT_ANY_THROW(takeMasterCopy());
    open(1);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "EMPRESA UNO");

    LocalDatabase::instance().db().exec(QStringLiteral("DROP TRIGGER no_history"));
    const SyncMergeOutcome merged = takeMasterCopy();
    open(1);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name"),
              "NOMBRE DEL MAESTRO");
    EXPECT_EQ(newestHistory().text(QStringLiteral("message")),
              QStringLiteral("3 CAMBIO(S) ACEPTADO(S); 0 ARCHIVO(S) SUBIDO(S)."));

    // Once the files are through, the same row tells their counts.
    CanonicalAnswer answer;
    answer.accepted = 3;
    answer.uploaded = 1;
    completeExchangeHistory(LocalDatabase::instance(), merged, answer, 2, 1);
    EXPECT_EQ(count(QStringLiteral("sync_history")), 1);
    EXPECT_EQ(newestHistory().text(QStringLiteral("message")),
              QStringLiteral("3 CAMBIO(S) ACEPTADO(S); 1 ARCHIVO(S) SUBIDO(S), 2 DESCARGADO(S), "
                             "1 PENDIENTE(S)."));
}

// A crew the master's merge refuses (it would be left without its second
// person) is counted in the master's history row and named in its message.
TEST_F(ExchangeHistory, ACrewTheMasterRefusesIsCountedInItsHistoryRow)
{
    open(0);
    CrewStore masterCrews = LocalDatabase::instance().crews();
    const QString type = masterCrews.createCrewType(QStringLiteral("B1"), false,
                                                    QStringLiteral("par"),
                                                    {{L, 1, QString()}, {W, 1, QString()}});
    const QString d = masterCrews.createCrew(
        QStringLiteral("B1"), {}, type,
        {CrewMemberDraft{QStringLiteral("U1"), L, QString()},
         CrewMemberDraft{QStringLiteral("U2"), W, QString()}});
    postClientCopy();
    takeMasterCopy();

    // Offline the client builds crew X of U3 and U4; the master moves U4 into D.
    open(1);
    LocalDatabase::instance().crews().createCrew(
        QStringLiteral("B1"), {}, type,
        {CrewMemberDraft{QStringLiteral("U3"), L, QString()},
         CrewMemberDraft{QStringLiteral("U4"), W, QString()}});
    open(0);
    CrewMemberChange add;
    add.action = QStringLiteral("ADD");
    add.crewId = d;
    add.proposedUserId = QStringLiteral("U4");
    add.roleKind = W;
    LocalDatabase::instance().crews().changeCrewMember(add, true);

    const SyncMergeOutcome merged = postClientCopy();
    ASSERT_GE(merged.refused, 1);
    open(0);
    const Row history = newestHistory();
    EXPECT_EQ(history.integer(QStringLiteral("records_refused")), merged.refused);
    // The count, then the people of the refused crew, which the master keeps
    // as deleted.
    EXPECT_TRUE(history.text(QStringLiteral("message"))
                    .contains(QStringLiteral(" %1 FILA(S) RECHAZADA(S). TRASLADO RECHAZADO: ")
                                  .arg(merged.refused)))
        << history.text(QStringLiteral("message")).toStdString();
    EXPECT_EQ(LocalDatabase::instance().nodeSettings().lastExchangeRefusedRows(), merged.refused);
}

// A crew of the master's copy that would arrive broken on the client is
// refused there and counted in the client's history row.
TEST_F(ExchangeHistory, ACrewTheClientRefusesIsCountedInItsHistoryRow)
{
    open(0);
    put(QStringLiteral("crew_types"), {{"id", "T1"}, {"branch_id", "B1"}, {"name", "SOLO"},
                                       {"updated_at", kT1}});
    put(QStringLiteral("crews"), {{"id", "K1"}, {"branch_id", "B1"}, {"crew_type_id", "T1"},
                                  {"name", "SOLO"}, {"status", "ACTIVE"}, {"updated_at", kT1}});
    put(QStringLiteral("crew_memberships"), {{"id", "M1"}, {"crew_id", "K1"}, {"user_id", "U1"},
                                             {"role_kind", "LEADER"}, {"effective_from", kT1},
                                             {"created_at", kT1}});
    const SyncMergeOutcome taken = takeMasterCopy();
    EXPECT_EQ(taken.refused, 1);
    open(1);
    EXPECT_EQ(newestHistory().integer(QStringLiteral("records_refused")), 1);
    EXPECT_TRUE(newestHistory().text(QStringLiteral("message")).endsWith(
        QStringLiteral(" 1 FILA(S) RECHAZADA(S).")));
}

} // namespace
