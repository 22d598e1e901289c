// The merge writes a row of a table whose only triggers are the change log's
// (and the merge guard's) without SQLite's statement journal: a one-row write
// that fails there has changed nothing. What it leaves is what the journaled
// writes leave: a merge of new rows, newer and older copies, rows marked
// deleted, a natural-key collision, rows refused alone (an orphan, a missing
// value, an audit row rewritten) gives the same rows, the same change-log
// entries in the same order and the same counts, plain and canonical, as the
// same merge over tables that a trigger of another kind keeps on the
// journaled writes.

#include "sync/sync_fixture.h"

#include "sync/merge/snapshot_merge.h"
#include "sync/wire/sync_tables.h"

#include <map>
#include <string>

using namespace syncfixture;

namespace {

class MergeWriteClausesTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        seedOrganization();
        put(QStringLiteral("branches"), {{"id", "BX"},
                                         {"company_id", "C1"},
                                         {"name", "SECCIONAL QUE SE CIERRA"},
                                         {"updated_at", kT0}});
        put(QStringLiteral("crew_types"),
            {{"id", "LOCAL"}, {"branch_id", "B1"}, {"name", "LINIEROS"}, {"updated_at", kT0}});
        put(QStringLiteral("audit_logs"), {{"id", "A-HELD"},
                                           {"actor_user_id", "U1"},
                                           {"actor_name", "PERSONA 1"},
                                           {"action", "CREATE"},
                                           {"entity_type", "WORK_ORDER"},
                                           {"entity_id", "W1"},
                                           {"description", "CREÓ LA ORDEN."},
                                           {"created_at", kT0}});
    }

    static Json branch(const char *id, const char *company, const QString &updatedAt)
    {
        return rowJson({{"id", id},
                        {"company_id", company},
                        {"name", QStringLiteral("SECCIONAL %1").arg(QLatin1String(id))},
                        {"created_at", kT0},
                        {"created_by", "U1"},
                        {"updated_at", updatedAt},
                        {"updated_by", "U1"}});
    }

    static Json mixedSnapshot()
    {
        Json companies = Json::array();
        Json company = rowJson(rowById(QStringLiteral("companies"), QStringLiteral("C1")));
        company["name"] = "EMPRESA RENOMBRADA";
        company["updated_at"] = kT1.toStdString();
        companies.push_back(company);
        company["id"] = "C2";
        company["name"] = "EMPRESA NUEVA";
        companies.push_back(company);

        Json branches = Json::array(
            {branch("B1", "C1", kT0), branch("B2", "C2", kT1), branch("B9", "NO-EXISTE", kT1)});
        Json closed = rowJson(rowById(QStringLiteral("branches"), QStringLiteral("BX")));
        closed["deleted_at"] = kT2.toStdString();
        closed["updated_at"] = kT2.toStdString();
        branches.push_back(closed);

        Json user = rowJson(rowById(QStringLiteral("users"), QStringLiteral("U2")));
        user["full_name"] = "PERSONA DOS";
        user["updated_at"] = kT1.toStdString();

        Json crewType = rowJson(rowById(QStringLiteral("crew_types"), QStringLiteral("LOCAL")));
        crewType["id"] = "REMOTE";
        crewType["updated_at"] = kT1.toStdString();

        Json audit = Json::array();
        for (int i = 0; i < 300; ++i)
            audit.push_back(rowJson({{"id", QStringLiteral("A-%1").arg(i)},
                                     {"actor_user_id", "U1"},
                                     {"actor_name", "PERSONA 1"},
                                     {"action", "UPDATE"},
                                     {"entity_type", "WORK_ORDER"},
                                     {"entity_id", QStringLiteral("W%1").arg(i % 7)},
                                     {"description", QStringLiteral("CAMBIO %1.").arg(i)},
                                     {"created_at", kT1},
                                     {"sync_status", "SYNCED"}}));
        audit[150]["description"] = nullptr; // NOT NULL: refused alone
        Json rewritten = rowJson(rowById(QStringLiteral("audit_logs"), QStringLiteral("A-HELD")));
        rewritten["description"] = "OTRA COSA.";
        rewritten["sync_status"] = "SYNCED";
        audit.push_back(rewritten); // audit rows are never rewritten by a merge

        return snapshotWith({{"companies", companies},
                             {"branches", branches},
                             {"users", Json::array({user})},
                             {"crew_types", Json::array({crewType})},
                             {"audit_logs", audit}});
    }

    struct Outcome
    {
        int applied = 0;
        int refused = 0;
        std::map<std::string, std::string> contents; // table -> its rows, a line each
        std::string log;                             // the log's entries in order
    };

    static std::map<std::string, std::string> contentsText(LocalDatabase &db)
    {
        std::map<std::string, std::string> text;
        const QMap<QString, QStringList> contents = contentsOf(db);
        for (auto it = contents.cbegin(); it != contents.cend(); ++it)
            text[it.key().toStdString()] = it.value().join(QLatin1Char('\n')).toStdString();
        return text;
    }

    // The merge in a transaction that is rolled back once its outcome is read.
    Outcome mergeAndUndo(const Json &snapshot, bool canonical)
    {
        Outcome outcome;
        Transaction tx(sql());
        SnapshotMerge merge(store());
        outcome.applied = merge.mergeRemoteSnapshot(snapshot, canonical, true);
        outcome.refused = merge.refusedRows();
        outcome.contents = contentsText(store());
        Statement log(sql(), QStringLiteral("SELECT table_name, row_key, group_key FROM "
                                            "sync_change_log ORDER BY seq"));
        while (log.step())
            outcome.log += (log.columnText(0) + QLatin1Char('|') + log.columnText(1) +
                            QLatin1Char('|') + log.columnText(2) + QLatin1Char('\n'))
                               .toStdString();
        tx.rollback();
        return outcome;
    }
};

} // namespace

TEST_F(MergeWriteClausesTest, AMixedMergeLeavesWhatTheJournaledWritesLeave)
{
    const Json snapshot = mixedSnapshot();
    const std::map<std::string, std::string> before = contentsText(store());
    for (const bool canonical : {false, true}) {
        SCOPED_TRACE(canonical ? "canonical" : "plain");
        const Outcome unjournaled = mergeAndUndo(snapshot, canonical);
        ASSERT_EQ(contentsText(store()), before);
        EXPECT_GT(unjournaled.applied, 300);
        EXPECT_GE(unjournaled.refused, 2);
        EXPECT_EQ(count(QStringLiteral("audit_logs")), 1);

        // A trigger of another kind on every synced table keeps its writes
        // journaled.
        for (const QString &table : syncTableNames()) {
            if (sql().tableExists(table))
                sql().exec(QStringLiteral("CREATE TEMP TRIGGER \"journaled_%1\" AFTER INSERT ON "
                                          "main.\"%1\" BEGIN SELECT 1; END")
                               .arg(table));
        }
        const Outcome journaled = mergeAndUndo(snapshot, canonical);
        for (const QString &table : syncTableNames())
            sql().exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.\"journaled_%1\"").arg(table));

        EXPECT_EQ(unjournaled.applied, journaled.applied);
        EXPECT_EQ(unjournaled.refused, journaled.refused);
        EXPECT_EQ(unjournaled.contents, journaled.contents);
        EXPECT_EQ(unjournaled.log, journaled.log);
    }
}
