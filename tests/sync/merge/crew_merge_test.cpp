// Crews, their types and their memberships between two nodes: slots travel
// with their type, memberships with their crew, and a crew that would arrive
// broken is refused alone while the rest of the copy is merged.

#include "sync/sync_fixture.h"

#include "data/crews/crew_store.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

#include <random>

using namespace syncfixture;

namespace {

const QString L = QStringLiteral("LEADER");
const QString W = QStringLiteral("WORKER");
const QString H = QStringLiteral("HSE");

class CrewNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        open(0);
        seedOrganization();
        for (int i = 5; i <= 12; ++i) {
            const QString id = QStringLiteral("U%1").arg(i);
            put(QStringLiteral("users"), {{"id", id},
                                          {"company_id", "C1"},
                                          {"branch_id", "B1"},
                                          {"full_name", QStringLiteral("PERSONA %1").arg(i)},
                                          {"username", QStringLiteral("10%1").arg(i)},
                                          {"role", "WORKER"},
                                          {"created_at", kT0},
                                          {"created_by", "local-super-admin"},
                                          {"updated_at", kT0},
                                          {"updated_by", "local-super-admin"}});
        }
        const Json first = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        SnapshotMerge(open(1)).mergeRemoteSnapshot(first, true);
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    LocalDatabase &open(int node) { return openAsSuperAdmin(m_dirs[node].path()); }

    // The client posts its copy to the master (plain merge), then takes the
    // master's copy back (canonical merge). Returns the crews the master refused.
    int exchange()
    {
        const Json upload = SnapshotExport(open(1)).exportSyncSnapshot();
        SnapshotMerge master(open(0));
        master.mergeRemoteSnapshot(upload);
        const int refused = master.refusedRows();
        const Json canonical = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        SnapshotMerge(open(1)).mergeRemoteSnapshot(canonical, true);
        return refused;
    }

    QMap<QString, QStringList> crewTables(int node)
    {
        open(node);
        QMap<QString, QStringList> all = contentsOf(LocalDatabase::instance(),
                                                    {QStringLiteral("sync_status")});
        QMap<QString, QStringList> crewsOnly;
        for (const char *table : {"crew_types", "crew_type_slots", "crews", "crew_memberships"})
            crewsOnly.insert(QString::fromLatin1(table), all.value(QString::fromLatin1(table)));
        return crewsOnly;
    }

    CrewStore crews() { return LocalDatabase::instance().crews(); }

    static CrewMemberDraft entry(const QString &user, const QString &kind)
    {
        return CrewMemberDraft{user, kind, QString()};
    }

    // Every ACTIVE crew of the open node has one leader and at least two people.
    void expectWholeCrews()
    {
        for (const CrewSummary &crew : crews().getCrews(QStringLiteral("B1"))) {
            int leaders = 0;
            for (const CrewMember &member : crew.members)
                leaders += member.roleKind == L;
            EXPECT_EQ(leaders, 1) << crew.name.toStdString();
            EXPECT_GE(crew.members.size(), 2) << crew.name.toStdString();
        }
    }

    QTemporaryDir m_dirs[2];
};

TEST_F(CrewNodes, TypeEditsTravelWithTheirSlots)
{
    open(0);
    const QString type = crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("básica"),
                                                {{L, 1, QString()}, {W, 2, QString()}});
    exchange();
    open(1);
    crews().updateCrewType(type, false, QStringLiteral("básica"),
                           {{L, 1, QString()}, {W, 1, QString()}, {H, 1, QString()}});
    exchange();
    EXPECT_EQ(crewTables(0), crewTables(1));
    EXPECT_EQ(count(QStringLiteral("crew_type_slots")), 3);

    open(0);
    crews().updateCrewType(type, true, QStringLiteral("básica"), {{L, 1, QString()}, {W, 3, QString()}});
    exchange();
    EXPECT_EQ(crewTables(0), crewTables(1));
    EXPECT_EQ(count(QStringLiteral("crew_type_slots")), 2);

    // The same name made on both nodes folds into one type with the newer slots.
    open(0);
    crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("doble"),
                           {{L, 1, QString()}, {W, 1, QString()}});
    open(1);
    crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("doble"),
                           {{L, 1, QString()}, {W, 4, QString()}, {H, 1, QString()}});
    exchange();
    EXPECT_EQ(crewTables(0), crewTables(1));
    EXPECT_EQ(count(QStringLiteral("crew_types")), 2);
    EXPECT_EQ(count(QStringLiteral("crew_type_slots")), 5);
    for (const CrewType &t : crews().getCrewTypes(QStringLiteral("B1"))) {
        if (t.name == QLatin1String("DOBLE"))
            EXPECT_EQ(t.expectedPeople(), 6);
    }
}

TEST_F(CrewNodes, ABrokenIncomingCrewIsRefusedAloneAndTheRestMerges)
{
    open(0);
    const QString type = crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("par"),
                                                {{L, 1, QString()}, {W, 1, QString()}});
    const QString d = crews().createCrew(QStringLiteral("B1"), {}, type,
                                         {entry(QStringLiteral("U1"), L), entry(QStringLiteral("U2"), W)});
    exchange();

    // Offline, the client builds crew X of U3 and U4; the master then moves U4
    // into D. The master's membership of U4 is the newer one.
    open(1);
    const QString x = crews().createCrew(QStringLiteral("B1"), {}, type,
                                         {entry(QStringLiteral("U3"), L), entry(QStringLiteral("U4"), W)});
    const QString other = crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("otro"),
                                                 {{L, 1, QString()}, {W, 3, QString()}});
    open(0);
    CrewMemberChange add;
    add.action = QStringLiteral("ADD");
    add.crewId = d;
    add.proposedUserId = QStringLiteral("U4");
    add.roleKind = W;
    crews().changeCrewMember(add, true);

    EXPECT_GE(exchange(), 1);
    open(0);
    // X is kept as deleted, its memberships closed where they began, so that
    // the client learns from the master's copy that it gave way.
    const std::optional<CrewSummary> refused = crews().getCrewById(x);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->status, QStringLiteral("ACTIVE"));
    EXPECT_EQ(count(QStringLiteral("crew_memberships"),
                    QStringLiteral("crew_id = ? AND effective_until IS NULL"), {x}),
              0);
    EXPECT_EQ(crews().getCrewById(d)->members.size(), 3);
    EXPECT_EQ(count(QStringLiteral("crew_types"), QStringLiteral("id = ?"), {other}), 1);
    expectWholeCrews();

    // The next exchange goes through as well, and the crews agree: on the
    // client X is deleted too and U4 is in D.
    EXPECT_NO_THROW(exchange());
    open(1);
    EXPECT_EQ(crews().getCrewById(d)->members.size(), 3);
    EXPECT_NE(crews().getCrewById(x)->status, QStringLiteral("ACTIVE"));
    EXPECT_EQ(count(QStringLiteral("crew_memberships"),
                    QStringLiteral("crew_id = ? AND effective_until IS NULL"), {x}),
              0);
    EXPECT_EQ(crewTables(0).value(QStringLiteral("crew_types")),
              crewTables(1).value(QStringLiteral("crew_types")));
}

TEST_F(CrewNodes, AMembershipClosedByATransferArrivesIntact)
{
    open(0);
    const QString type = crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("trio"),
                                                {{L, 1, QString()}, {W, 2, QString()}});
    const QString source = crews().createCrew(
        QStringLiteral("B1"), {}, type,
        {entry(QStringLiteral("U1"), L), entry(QStringLiteral("U2"), W), entry(QStringLiteral("U3"), W)});
    exchange();

    open(1);
    const QString target = crews().createCrew(
        QStringLiteral("B1"), {{QStringLiteral("U3"), source}}, type,
        {entry(QStringLiteral("U5"), L), entry(QStringLiteral("U6"), W), entry(QStringLiteral("U3"), W)});
    const Row closed = LocalDatabase::instance().db().queryOne(
        QStringLiteral("SELECT effective_until, change_reason FROM crew_memberships WHERE "
                       "crew_id = ? AND user_id = 'U3'"),
        {source});
    exchange();

    open(0);
    const Row arrived = LocalDatabase::instance().db().queryOne(
        QStringLiteral("SELECT effective_until, change_reason FROM crew_memberships WHERE "
                       "crew_id = ? AND user_id = 'U3'"),
        {source});
    EXPECT_EQ(arrived.text(QStringLiteral("change_reason")), QStringLiteral("TRASLADO CONFIRMADO"));
    EXPECT_EQ(arrived.text(QStringLiteral("effective_until")),
              closed.text(QStringLiteral("effective_until")));
    EXPECT_EQ(crews().workerCrewAvailability(QStringLiteral("U3")).text(QStringLiteral("crew_id")),
              target);
    EXPECT_EQ(crewTables(0), crewTables(1));
}

// Both nodes edit types, build crews and change members between exchanges;
// afterwards both copies hold the same crew rows, slot counts match the
// types, and every active crew is whole.
TEST_F(CrewNodes, CrewEditsOnBothNodesConverge)
{
    open(0);
    const QString type = crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("par"),
                                                {{L, 1, QString()}, {W, 1, QString()}});
    exchange();
    std::mt19937 random(11);
    // Each node moves its own people, so no person is put in two crews at once
    // (that case is the refused crew above); crews themselves are shared.
    const QStringList peopleOf[2] = {
        {QStringLiteral("U1"), QStringLiteral("U2"), QStringLiteral("U3"), QStringLiteral("U4"),
         QStringLiteral("U5"), QStringLiteral("U6")},
        {QStringLiteral("U7"), QStringLiteral("U8"), QStringLiteral("U9"), QStringLiteral("U10"),
         QStringLiteral("U11"), QStringLiteral("U12")}};
    for (int round = 0; round < 6; ++round) {
        for (int node = 0; node < 2; ++node) {
            open(node);
            const QStringList &people = peopleOf[node];
            for (int step = 0; step < 3; ++step) {
                const QString a = people.at(int(random() % people.size()));
                const QString b = people.at(int(random() % people.size()));
                const QList<CrewSummary> existing = crews().getCrews(QStringLiteral("B1"));
                try {
                    switch (random() % 4) {
                    case 0:
                        crews().createCrew(QStringLiteral("B1"), {}, type, {entry(a, L), entry(b, W)});
                        break;
                    case 1:
                        if (!existing.isEmpty()) {
                            CrewMemberChange add;
                            add.action = QStringLiteral("ADD");
                            add.crewId = existing.at(int(random() % existing.size())).id;
                            add.proposedUserId = a;
                            crews().changeCrewMember(add, true);
                        }
                        break;
                    case 2:
                        crews().updateCrewType(type, false, QStringLiteral("par"),
                                               {{L, 1, QString()}, {W, qint64(1 + random() % 3), QString()}});
                        break;
                    default:
                        if (!existing.isEmpty()) {
                            const CrewSummary &crew = existing.at(int(random() % existing.size()));
                            CrewMemberChange remove;
                            remove.action = QStringLiteral("REMOVE");
                            remove.crewId = crew.id;
                            remove.currentUserId = crew.members.last().userId;
                            crews().changeCrewMember(remove, true);
                        }
                    }
                } catch (const std::exception &) {
                    // A refused edit changes nothing; the next one goes on.
                }
            }
        }
        ASSERT_NO_THROW(exchange()) << "round " << round;
    }
    ASSERT_NO_THROW(exchange());
    EXPECT_EQ(crewTables(0), crewTables(1));
    for (int node = 0; node < 2; ++node) {
        open(node);
        for (const CrewType &t : crews().getCrewTypes(QStringLiteral("B1")))
            EXPECT_EQ(count(QStringLiteral("crew_type_slots"), QStringLiteral("crew_type_id = ?"), {t.id}),
                      t.typeSlots.size());
        EXPECT_EQ(count(QStringLiteral("crew_type_slots")), 2);
        expectWholeCrews();
    }
}

} // namespace
