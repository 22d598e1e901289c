// A day's programme between two nodes: prepared on one and approved on the
// other, it travels both ways as one unit with its lines, absences and groups,
// and a newer version replaces the children of the older one.

#include "sync/sync_fixture.h"

#include "data/programming/programming_store.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

using namespace syncfixture;

namespace {

const QString kDay = QStringLiteral("2031-03-11");
// The header table and its three child tables, compared together as the unit that travels.
const QStringList kProgrammeTables = {QStringLiteral("daily_programs"),
                                      QStringLiteral("daily_program_entries"),
                                      QStringLiteral("daily_program_absences"),
                                      QStringLiteral("extraordinary_program_groups")};

// Node 0 plays the master and node 1 the client. SetUp() seeds node 0 alone and copies it to node
// 1, so both start from the same order and people and any programme found later was made by the
// test.
class ProgrammeNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        open(0);
        seedOrganization();
        // The test never inserts programme lines itself: prepareDailyProgram() has to produce them
        // from what is seeded here.
        put(QStringLiteral("work_orders"), {{"id", "W1"},
                                            {"branch_id", "B1"},
                                            {"internal_code", "INT-1"},
                                            {"official_number", "900"},
                                            {"type", "PREVENTIVE"},
                                            {"title", "TRABAJO"},
                                            {"status", "ASSIGNED"},
                                            {"leader_user_id", "U1"},
                                            {"created_at", kT0},
                                            {"created_by", "local-super-admin"},
                                            {"updated_at", kT0},
                                            {"updated_by", "local-super-admin"}});
        // Gives W1 two members, M-U1 as leader (is_leader 1) and M-U2 as an ordinary member
        // (is_leader 0).
        for (const char *user : {"U1", "U2"})
            put(QStringLiteral("work_order_members"),
                {{"id", QStringLiteral("M-") + QLatin1String(user)},
                 {"work_order_id", "W1"},
                 {"user_id", QLatin1String(user)},
                 {"is_leader", QLatin1String(user) == QLatin1String("U1") ? 1 : 0},
                 {"is_active", 1},
                 {"assigned_at", kT0},
                 {"assigned_by", "x"}});
        // instance() is still node 0, opened at the top of SetUp(); the next line switches to node
        // 1, so the export has to come first.
        const Json first = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        SnapshotMerge(open(1)).mergeRemoteSnapshot(first, true);
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(int node) { return openAsSuperAdmin(m_dirs[node].path()); }

    // The client posts its copy to the master, then takes the master's back.
    void exchange()
    {
        // The order matters: the master merges the upload before its own export is taken, so what
        // comes back to the client already holds the outcome of both copies.
        const Json upload = SnapshotExport(open(1)).exportSyncSnapshot();
        SnapshotMerge(open(0)).mergeRemoteSnapshot(upload);
        const Json canonical = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        SnapshotMerge(open(1)).mergeRemoteSnapshot(canonical, true);
    }

    // Narrows a node's contents to the programme tables, so differences elsewhere do not count. A
    // table missing from the contents becomes an empty list, which keeps the same four keys for
    // both nodes.
    QMap<QString, QStringList> programmeOf(int node)
    {
        const QMap<QString, QStringList> all =
            contentsOf(open(node), {QStringLiteral("sync_status")});
        QMap<QString, QStringList> only;
        for (const QString &table : kProgrammeTables)
            only.insert(table, all.value(table));
        return only;
    }

    QTemporaryDir m_dirs[2];
};

TEST_F(ProgrammeNodes, PreparedOnOneApprovedOnTheOtherTravelsAsOneUnit)
{
    // The client prepares the day, notes two absences and adds a group.
    QString program;
    {
        // The block ends the store's life before exchange() opens the other node's database.
        ProgrammingStore programs = open(1).programming();
        program = programs.prepareDailyProgram(QStringLiteral("B1"), kDay);
        programs.registerProgramAbsence(program, QStringLiteral("U3"), QStringLiteral("PERMISO"),
                                        QString());
        ExtraordinaryProgramDraft draft;
        draft.workOrderId = QStringLiteral("W1");
        draft.reason = QStringLiteral("APOYO");
        draft.leaderUserId = QStringLiteral("U4");
        draft.memberUserIds = {QStringLiteral("U4")};
        programs.createExtraordinaryProgramGroup(QStringLiteral("B1"), kDay, draft);
        programs.submitDailyProgram(program);
    }
    exchange();
    EXPECT_EQ(programmeOf(0), programmeOf(1));
    // Three matches W1's two members plus U4 from the extraordinary group. count() names no node,
    // but either one will do here, as the line above has just compared them.
    EXPECT_EQ(count(QStringLiteral("daily_program_entries")), 3);

    // The master approves it; the client takes the publication back.
    open(0).programming().approveDailyProgram(program);
    // The client's upload still holds the programme as submitted, so the master must keep its own
    // newer approval against it before sending it back.
    exchange();
    EXPECT_EQ(programmeOf(0), programmeOf(1));
    // The two programmeOf() calls above are function arguments, whose order of evaluation C++
    // leaves open. Either node may be the open one afterwards, so the client is opened explicitly
    // before reading.
    open(1);
    EXPECT_EQ(rowById(QStringLiteral("daily_programs"), program).value(QStringLiteral("status")),
              QStringLiteral("PUBLISHED"));
    EXPECT_EQ(count(QStringLiteral("daily_program_entries")), 3);
    EXPECT_EQ(count(QStringLiteral("daily_program_absences")), 1);
    EXPECT_EQ(count(QStringLiteral("extraordinary_program_groups")), 1);
    // Asks through the store as well as the raw tables, so the merged lines must also be found by
    // branch and day.
    EXPECT_EQ(open(1).programming().getProgramEntries(QStringLiteral("B1"), kDay).size(), 3);

    // A later change on the client (a new preparation gives the lines new ids,
    // an absence goes) replaces the master's children, nothing left twice.
    {
        // The id returned by this second preparation is not needed: the same branch and day keep
        // the programme's id, which is why the old variable still serves for the absence and for
        // the lookup below.
        ProgrammingStore programs = open(1).programming();
        programs.prepareDailyProgram(QStringLiteral("B1"), kDay);
        programs.registerProgramAbsence(program, QStringLiteral("U3"), QStringLiteral("DESCANSO"),
                                        QString());
    }
    exchange();
    EXPECT_EQ(programmeOf(0), programmeOf(1));
    open(0);
    // Preparing again takes the published programme back to draft, and that newer state must
    // replace the master's PUBLISHED.
    EXPECT_EQ(rowById(QStringLiteral("daily_programs"), program).value(QStringLiteral("status")),
              QStringLiteral("DRAFT"));
    // Still three and not six: the new lines have new ids, so a merge that only matched lines by
    // id would leave the old three beside them.
    EXPECT_EQ(count(QStringLiteral("daily_program_entries")), 3);
    // U3's absence was PERMISO in the first round; finding DESCANSO on the master shows that the
    // replacement arrived.
    EXPECT_EQ(count(QStringLiteral("daily_program_absences"), QStringLiteral("reason = ?"),
                    {QStringLiteral("DESCANSO")}),
              1);
}

} // namespace
