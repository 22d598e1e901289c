// Edits made on this node while a full exchange waits for the master survive
// the master's canonical answer and stay pending for the next exchange.

#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "local_edit_guard_fixture.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/sync_fixture.h"
#include "sync/wire/snapshot_export.h"

namespace {

using namespace syncfixture;

Json *findRow(Json &snapshot, const char *table, const char *id)
{
    for (Json &row : snapshot["tables"][table]) {
        if (row["id"] == id)
            return &row;
    }
    return nullptr;
}

class LocalEditGuardTest : public EditGuardStoreTest
{
protected:

    // A grant of role R1, its foreign keys left unchecked (only the rows matter).
    void putGrant(const char *permission, const QString &updatedAt)
    {
        sql().exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        put(QStringLiteral("role_permissions"), {{"job_role_id", "R1"},
                                                 {"permission_id", permission},
                                                 {"allowed", 1},
                                                 {"updated_at", updatedAt},
                                                 {"updated_by", "X"}});
    }

    // The cases of a day programmed here and on the master under two ids:
    // the canonical merge in one transaction or in steps, the master's
    // programme older or newer than this node's.
    struct ProgrammeCase
    {
        const char *name;
        bool inSteps;
        bool masterNewer;
    };
    static constexpr ProgrammeCase kProgrammeCases[] = {{"one transaction", false, false},
                                                        {"in steps", true, false},
                                                        {"master newer", false, true},
                                                        {"master newer, in steps", true, true}};
    // Later than every edit of the cases: the master's newer programme.
    static inline const QString kT3 = QStringLiteral("2026-01-04T08:00:00.000Z");

    // No programme, part or pending change left by the case before.
    void clearProgrammes()
    {
        sql().exec(QStringLiteral("DELETE FROM daily_program_absences; "
                                  "DELETE FROM daily_program_entries; DELETE FROM daily_programs; "
                                  "DELETE FROM sync_change_log;"));
    }
    // This node's DRAFT programme P-HERE of 2026-01-05.
    void putProgrammeHere(const QString &createdAt, const QString &updatedAt)
    {
        put(QStringLiteral("daily_programs"), {{"id", "P-HERE"},
                                               {"branch_id", "B1"},
                                               {"program_date", "2026-01-05"},
                                               {"status", "DRAFT"},
                                               {"created_by", "U1"},
                                               {"created_by_name", "PERSONA 1"},
                                               {"created_at", createdAt},
                                               {"updated_at", updatedAt}});
    }
    SyncMergeOutcome mergeAnswer(const ProgrammeCase &c, LocalEditGuard &guard, Json &canonical)
    {
        return c.inSteps ? mergeCanonicalAnswerInSteps(store(), guard, canonical, nullptr, {})
                         : mergeCanonicalAnswer(store(), guard, canonical, nullptr, {});
    }
};

TEST_F(LocalEditGuardTest, RowsChangedAfterTheExportKeepTheirLocalVersion)
{
    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    Json sent = backend.exportSyncSnapshot();
    guard.remember(sent);

    // While the master answers: a company renamed and a work order changed.
    change(QStringLiteral("companies"), QStringLiteral("C1"),
           {{"name", "EMPRESA RENOMBRADA"}, {"updated_at", kT2}});
    change(QStringLiteral("work_orders"), QStringLiteral("W1"), {{"updated_at", kT2}});

    // The master's copy is the snapshot as sent, with its own change to W2.
    Json canonical = sent;
    (*findRow(canonical, "companies", "C1"))["name"] = "EMPRESA UNO";
    (*findRow(canonical, "work_orders", "W2"))["updated_at"] = kT1.toStdString();

    EXPECT_EQ(guard.protect(canonical), 2);
    EXPECT_EQ((*findRow(canonical, "companies", "C1"))["name"], "EMPRESA RENOMBRADA");
    // A table with file columns leaves the row out: the merge does not touch it.
    EXPECT_EQ(findRow(canonical, "work_orders", "W1"), nullptr);
    // The master's own changes to other rows still come in.
    EXPECT_EQ((*findRow(canonical, "work_orders", "W2"))["updated_at"], kT1.toStdString());
    EXPECT_NE(findRow(canonical, "companies", "C1"), nullptr);
}

TEST_F(LocalEditGuardTest, ConfirmationLeavesLaterChangesPending)
{
    SyncClientBackend backend(store());
    store().queue(QStringLiteral("company"), QStringLiteral("C1"), QStringLiteral("UPDATE"));
    sql().execute(QStringLiteral("UPDATE companies SET sync_status = 'PENDING'"));
    sql().execute(QStringLiteral("UPDATE work_orders SET sync_status = 'PENDING'"));
    store().audit(QStringLiteral("EDIT"), QStringLiteral("ANTES"), QStringLiteral("C1"),
                  QStringLiteral("company"));

    LocalEditGuard guard(backend);
    Json sent = backend.exportSyncSnapshot();
    guard.remember(sent);

    change(QStringLiteral("work_orders"), QStringLiteral("W1"), {{"updated_at", kT2}});
    store().queue(QStringLiteral("work_order"), QStringLiteral("W1"), QStringLiteral("UPDATE"));
    store().audit(QStringLiteral("EDIT"), QStringLiteral("DESPUÉS"), QStringLiteral("W1"),
                  QStringLiteral("work_order"));
    Json canonical = sent;
    guard.protect(canonical);
    guard.markSyncCompleted();

    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT status FROM sync_queue WHERE entity_id = 'C1'"))
                  .toString(),
              QStringLiteral("SYNCED"));
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT status FROM sync_queue WHERE entity_id = 'W1'"))
                  .toString(),
              QStringLiteral("PENDING"));
    EXPECT_EQ(store().nodeSettings().pendingSyncCount(), 1);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral(
                      "SELECT sync_status FROM audit_logs WHERE description = 'ANTES'"))
                  .toString(),
              QStringLiteral("SYNCED"));
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral(
                      "SELECT sync_status FROM audit_logs WHERE description = 'DESPUÉS'"))
                  .toString(),
              QStringLiteral("PENDING"));
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1"))
                  .value(QStringLiteral("sync_status"))
                  .toString(),
              QStringLiteral("SYNCED"));
    EXPECT_EQ(rowById(QStringLiteral("work_orders"), QStringLiteral("W1"))
                  .value(QStringLiteral("sync_status"))
                  .toString(),
              QStringLiteral("PENDING"));
    EXPECT_EQ(rowById(QStringLiteral("work_orders"), QStringLiteral("W2"))
                  .value(QStringLiteral("sync_status"))
                  .toString(),
              QStringLiteral("SYNCED"));
    EXPECT_FALSE(store().nodeSettings().lastSyncAt().isEmpty());
}

TEST_F(LocalEditGuardTest, TablesTheMergeRebuildsKeepLocalAdditionsAndRemovals)
{
    putGrant("P.OLD", kT0);
    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    Json sent = backend.exportSyncSnapshot();
    guard.remember(sent);

    // While the master answers: one grant added, one removed.
    putGrant("P.NEW", kT2);
    sql().execute(QStringLiteral("DELETE FROM role_permissions WHERE permission_id = 'P.OLD'"));

    Json canonical = sent;
    EXPECT_EQ(guard.protect(canonical), 2);
    QStringList grants;
    for (const Json &row : canonical["tables"]["role_permissions"])
        grants.append(QString::fromStdString(row["permission_id"].get<std::string>()));
    EXPECT_EQ(grants, QStringList{QStringLiteral("P.NEW")});
}

// A programme changed here while the master answers (approved, say) keeps
// its row and also the absences and entries held here: the canonical merge
// empties and refills those tables, and the master's older copy of the
// programme, without the absences, must not take them away from it. Another
// programme's parts come from the master as always.
TEST_F(LocalEditGuardTest, AProgrammeChangedWhileWaitingKeepsItsOwnAbsencesAndEntries)
{
    for (const char *program : {"P1", "P2"})
        put(QStringLiteral("daily_programs"), {{"id", program},
                                               {"branch_id", "B1"},
                                               {"program_date", program == QLatin1String("P1")
                                                                    ? "2026-01-02"
                                                                    : "2026-01-03"},
                                               {"status", "PENDING_APPROVAL"},
                                               {"created_by", "U1"},
                                               {"created_by_name", "PERSONA 1"},
                                               {"created_at", kT0},
                                               {"updated_at", kT1}});
    for (const char *user : {"U2", "U3"})
        put(QStringLiteral("daily_program_absences"),
            {{"id", QStringLiteral("A-%1").arg(QLatin1String(user))},
             {"program_id", "P1"},
             {"user_id", user},
             {"reason", "DESCANSO"},
             {"created_at", kT1},
             {"created_by", "U1"}});
    put(QStringLiteral("daily_program_entries"), {{"id", "E1"},
                                                  {"program_id", "P1"},
                                                  {"work_order_id", "W1"},
                                                  {"user_id", "U4"},
                                                  {"created_at", kT1}});
    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    Json sent = backend.exportSyncSnapshot();
    guard.remember(sent);

    // While the master answers: P1 approved here.
    change(QStringLiteral("daily_programs"), QStringLiteral("P1"),
           {{"status", "PUBLISHED"}, {"updated_at", kT2}});

    // The master holds an older copy of P1 without its absences or entry,
    // and gives P2 an absence of its own.
    Json canonical = sent;
    for (Json &program : canonical["tables"]["daily_programs"])
        program["updated_at"] = kT0.toStdString();
    canonical["tables"]["daily_program_entries"] = Json::array();
    canonical["tables"]["daily_program_absences"] =
        Json::array({Json{{"id", "A-M"},
                          {"program_id", "P2"},
                          {"user_id", "U4"},
                          {"reason", "DESCANSO"},
                          {"created_at", kT1.toStdString()},
                          {"created_by", "U1"}}});
    mergeCanonicalAnswer(store(), guard, canonical, nullptr, {});

    EXPECT_EQ(rowById(QStringLiteral("daily_programs"), QStringLiteral("P1"))
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("PUBLISHED"));
    EXPECT_EQ(store().stringColumn(QStringLiteral("SELECT id FROM daily_program_absences ORDER BY id"),
                                   {}, QStringLiteral("id")),
              (QStringList{QStringLiteral("A-M"), QStringLiteral("A-U2"), QStringLiteral("A-U3")}));
    EXPECT_FALSE(rowById(QStringLiteral("daily_program_entries"), QStringLiteral("E1")).isEmpty());
}

// The same day programmed here and on another node under two ids: the
// master's copy holds the day under its own id. An absence recorded here
// while the master answers goes on with the programme under the master's id
// (and waits in the change log, under that programme, for the next
// exchange), unless the master's programme is newer: then the programme and
// its parts are the master's, as the master would decide.
TEST_F(LocalEditGuardTest, AnAbsenceRecordedWhileWaitingFollowsItsProgrammeToTheMastersId)
{
    for (const ProgrammeCase &c : kProgrammeCases) {
        SCOPED_TRACE(c.name);
        clearProgrammes();
        putProgrammeHere(kT0, kT1);
        put(QStringLiteral("daily_program_entries"), {{"id", "E1"},
                                                      {"program_id", "P-HERE"},
                                                      {"work_order_id", "W1"},
                                                      {"user_id", "U4"},
                                                      {"created_at", kT1}});
        SyncClientBackend backend(store());
        LocalEditGuard guard(backend);
        Json sent = backend.exportSyncSnapshot();
        guard.remember(sent);

        // While the master answers: an absence recorded here.
        put(QStringLiteral("daily_program_absences"), {{"id", "A1"},
                                                       {"program_id", "P-HERE"},
                                                       {"user_id", "U2"},
                                                       {"reason", "CITA MÉDICA"},
                                                       {"created_at", kT2},
                                                       {"created_by", "U1"}});
        change(QStringLiteral("daily_programs"), QStringLiteral("P-HERE"), {{"updated_at", kT2}});

        // The master holds the day under its own id, the entry moved to it.
        Json canonical = sent;
        Json &program = *findRow(canonical, "daily_programs", "P-HERE");
        program["id"] = "P-MASTER";
        program["updated_at"] = (c.masterNewer ? kT3 : kT1).toStdString();
        (*findRow(canonical, "daily_program_entries", "E1"))["program_id"] = "P-MASTER";
        const SyncMergeOutcome merged = mergeAnswer(c, guard, canonical);

        EXPECT_EQ(count(QStringLiteral("daily_programs")), 1);
        const QVariantMap day =
            rowById(QStringLiteral("daily_programs"), QStringLiteral("P-MASTER"));
        EXPECT_EQ(day.value(QStringLiteral("updated_at")).toString(), c.masterNewer ? kT3 : kT2);
        EXPECT_EQ(rowById(QStringLiteral("daily_program_entries"), QStringLiteral("E1"))
                      .value(QStringLiteral("program_id"))
                      .toString(),
                  QStringLiteral("P-MASTER"));
        const QVariantMap absence =
            rowById(QStringLiteral("daily_program_absences"), QStringLiteral("A1"));
        if (c.masterNewer) {
            EXPECT_TRUE(absence.isEmpty());
            continue;
        }
        EXPECT_EQ(absence.value(QStringLiteral("program_id")).toString(),
                  QStringLiteral("P-MASTER"));
        EXPECT_EQ(merged.refused, 0);
        // Pending for the next exchange, in the master's programme's group.
        EXPECT_EQ(sql()
                      .scalar(QStringLiteral("SELECT group_key FROM sync_change_log WHERE "
                                             "table_name = 'daily_program_absences' AND "
                                             "row_key = 'A1'"))
                      .toString(),
                  QStringLiteral("P-MASTER"));
        EXPECT_EQ(count(QStringLiteral("sync_change_log"),
                        QStringLiteral("table_name = 'daily_programs' AND row_key = 'P-MASTER'")),
                  1);
    }
}

// A day's programme made here while the master answers, which the master's
// copy already holds under its own id with parts of its own: the newer of
// the two programmes goes on under the master's id with its own entries and
// absences only, as the master decides when it merges a programme.
TEST_F(LocalEditGuardTest, AProgrammeMadeHereWhileWaitingKeepsItsOwnPartsUnderTheMastersId)
{
    for (const ProgrammeCase &c : kProgrammeCases) {
        SCOPED_TRACE(c.name);
        clearProgrammes();
        SyncClientBackend backend(store());
        LocalEditGuard guard(backend);
        Json sent = backend.exportSyncSnapshot();
        guard.remember(sent);

        // While the master answers: the day made here, with one absence.
        putProgrammeHere(kT2, kT2);
        put(QStringLiteral("daily_program_absences"), {{"id", "A-HERE"},
                                                       {"program_id", "P-HERE"},
                                                       {"user_id", "U2"},
                                                       {"reason", "CITA MÉDICA"},
                                                       {"created_at", kT2},
                                                       {"created_by", "U1"}});

        // The master made the same day under its own id, with an entry and
        // an absence of its own.
        Json canonical = sent;
        canonical["tables"]["daily_programs"].push_back(
            {{"id", "P-MASTER"},
             {"branch_id", "B1"},
             {"program_date", "2026-01-05"},
             {"status", "PENDING_APPROVAL"},
             {"created_by", "U1"},
             {"created_by_name", "PERSONA 1"},
             {"created_at", kT1.toStdString()},
             {"updated_at", (c.masterNewer ? kT3 : kT1).toStdString()}});
        canonical["tables"]["daily_program_entries"].push_back({{"id", "E-MASTER"},
                                                                {"program_id", "P-MASTER"},
                                                                {"work_order_id", "W1"},
                                                                {"user_id", "U4"},
                                                                {"created_at", kT1.toStdString()}});
        canonical["tables"]["daily_program_absences"].push_back({{"id", "A-MASTER"},
                                                                 {"program_id", "P-MASTER"},
                                                                 {"user_id", "U3"},
                                                                 {"reason", "DESCANSO"},
                                                                 {"created_at", kT1.toStdString()},
                                                                 {"created_by", "U1"}});
        const SyncMergeOutcome merged = mergeAnswer(c, guard, canonical);

        EXPECT_EQ(count(QStringLiteral("daily_programs")), 1);
        const QVariantMap day =
            rowById(QStringLiteral("daily_programs"), QStringLiteral("P-MASTER"));
        EXPECT_EQ(day.value(QStringLiteral("status")).toString(),
                  c.masterNewer ? QStringLiteral("PENDING_APPROVAL") : QStringLiteral("DRAFT"));
        // Each part as id:programme.
        const auto parts = [&](const char *table) {
            return store()
                .stringColumn(QStringLiteral("SELECT id || ':' || program_id AS part FROM %1 "
                                             "ORDER BY id")
                                  .arg(QLatin1String(table)),
                              {}, QStringLiteral("part"))
                .join(QLatin1Char(' '))
                .toStdString();
        };
        if (c.masterNewer) {
            EXPECT_EQ(parts("daily_program_absences"), "A-MASTER:P-MASTER");
            EXPECT_EQ(parts("daily_program_entries"), "E-MASTER:P-MASTER");
            continue;
        }
        EXPECT_EQ(merged.refused, 0);
        EXPECT_EQ(parts("daily_program_absences"), "A-HERE:P-MASTER");
        EXPECT_EQ(parts("daily_program_entries"), "");
        // The master's parts gave way to the newer programme: none is kept
        // apart as a row of the master's refused here.
        EXPECT_EQ(count(QStringLiteral("sync_refused_rows")), 0);
        // The day as made here waits for the next exchange, its absence in
        // its group.
        EXPECT_EQ(count(QStringLiteral("sync_change_log"),
                        QStringLiteral("table_name = 'daily_programs' AND row_key = 'P-MASTER'")),
                  1);
        EXPECT_EQ(count(QStringLiteral("sync_change_log"),
                        QStringLiteral("table_name = 'daily_program_absences' AND "
                                       "row_key = 'A-HERE' AND group_key = 'P-MASTER'")),
                  1);
    }
}

} // namespace

namespace {

// The snapshot as the exchange sends it: encoded, with the guard remembering
// every row inside the encoder's read.
Json encodeRemembering(LocalDatabase &db, SyncClientBackend &backend, LocalEditGuard &guard)
{
    std::string text;
    db.db().exec(QStringLiteral("BEGIN;"));
    guard.bind(backend);
    guard.startRemembering();
    SnapshotExport(db).encodeSyncSnapshot(
        text, [&](const EncodedSnapshotRow &row) { guard.rememberRow(row); });
    db.db().exec(QStringLiteral("COMMIT;"));
    return Json::parse(text);
}

TEST_F(LocalEditGuardTest, RowsStoredAsSentAreTheUntouchedOnesTheMasterKeptAsTheyWere)
{
    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    Json canonical = encodeRemembering(store(), backend, guard);

    // Nothing written since the export: nothing to keep, and every row the
    // master returns as it was sent is already stored as it is.
    EXPECT_EQ(guard.protect(canonical), 0);
    EXPECT_TRUE(
        guard.storedAsSent(QStringLiteral("companies"), *findRow(canonical, "companies", "C1")));
    Json renamed = *findRow(canonical, "companies", "C1");
    renamed["name"] = "OTRO NOMBRE";
    EXPECT_FALSE(guard.storedAsSent(QStringLiteral("companies"), renamed));
    Json unknown = renamed;
    unknown["id"] = "C9";
    EXPECT_FALSE(guard.storedAsSent(QStringLiteral("companies"), unknown));

    // A write after the export: the local rows are compared again, and the
    // changed row is no longer stored as sent, while the others still are.
    Json again = encodeRemembering(store(), backend, guard);
    const Json sentCompany = *findRow(again, "companies", "C1");
    change(QStringLiteral("companies"), QStringLiteral("C1"),
           {{"name", "EMPRESA RENOMBRADA"}, {"updated_at", kT2}});
    EXPECT_EQ(guard.protect(again), 1);
    EXPECT_FALSE(guard.storedAsSent(QStringLiteral("companies"), sentCompany));
    EXPECT_TRUE(
        guard.storedAsSent(QStringLiteral("work_orders"), *findRow(again, "work_orders", "W2")));
}

TEST_F(LocalEditGuardTest, ACanonicalMergePassesOverStoredRowsButStillRebuildsItsTables)
{
    putGrant("P.ONE", kT0);
    SyncClientBackend backend(store());
    Json canonical = backend.exportSyncSnapshot();
    (*findRow(canonical, "companies", "C1"))["name"] = "NOMBRE DEL MAESTRO";

    // Every row claimed as stored: plain tables are passed over, the tables the
    // merge empties first get their rows back.
    SnapshotMerge merge(store());
    merge.setStoredAsIs([](const QString &, const Json &) { return true; });
    merge.mergeRemoteSnapshot(canonical, true);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1"))
                  .value(QStringLiteral("name"))
                  .toString(),
              QStringLiteral("EMPRESA UNO"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM role_permissions")).toInt(), 1);

    // Without the claim the master's copy is written.
    SnapshotMerge(store()).mergeRemoteSnapshot(canonical, true);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1"))
                  .value(QStringLiteral("name"))
                  .toString(),
              QStringLiteral("NOMBRE DEL MAESTRO"));
}

} // namespace
