// Crew moves made on two laptops apart, exchanged with the master in both
// orders and through both protocols (whole copies and the exchange of
// changes): every membership is merged as a row of its own, so a moved worker
// ends in his newest crew on every node, the end of his transfer stays as it
// was written, and a stale copy of a crew edited later never brings back its
// old list. Two moves out of one crew stand together when the crew stays
// whole; otherwise the earlier one gives way, the same whatever the order, and
// the laptop that made it reads so in its history. A crew deleted on one
// laptop stays deleted with every membership closed, a move into it gives
// way, and of two leaders chosen apart the newer stands.

#include "sync/sync_fixture.h"

#include "data/crews/crew_store.h"
#include "data/node_settings_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/master/changes_answer.h"
#include "sync/merge/change_log.h"
#include "sync/wire/snapshot_export.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace syncfixture;

namespace {

const QString L = QStringLiteral("LEADER");
const QString W = QStringLiteral("WORKER");
const QString kTransfer = QStringLiteral("TRASLADO CONFIRMADO");

enum class Protocol { WholeCopies, Changes };

// What a node holds of the crews, without times or ids: who is open in which
// crew, and every closed membership with why it closed.
struct CrewState
{
    QMap<QString, QString> openCrewOf; // person -> crew
    QStringList closed;                // "crew|person|reason", sorted
    bool operator==(const CrewState &other) const
    {
        return openCrewOf == other.openCrewOf && closed == other.closed;
    }
};

std::ostream &operator<<(std::ostream &out, const CrewState &state)
{
    for (auto it = state.openCrewOf.begin(); it != state.openCrewOf.end(); ++it)
        out << it.key().toStdString() << "->" << it.value().toStdString() << " ";
    out << "| closed: " << state.closed.join(QStringLiteral(", ")).toStdString();
    return out;
}

// A master (node 0) and two laptops (1, 2) sharing crews A, B and C, each of
// a leader and two workers, and three free workers.
class ThreeNodes
{
public:
    explicit ThreeNodes(Protocol protocol = Protocol::WholeCopies)
        : m_protocol(protocol)
    {
        open(0).nodeSettings().setNodeMode(QStringLiteral("SERVER"));
        seedOrganization();
        // A leader's job role, for U10 and U11.
        const QString area = LocalDatabase::instance()
                                 .db()
                                 .scalar(QStringLiteral("SELECT code FROM areas ORDER BY code"))
                                 .toString();
        put(QStringLiteral("job_categories"),
            {{"id", "JC1"}, {"branch_id", "B1"}, {"name", "LÍNEA"}});
        put(QStringLiteral("job_roles"), {{"id", "JR2A"},
                                          {"branch_id", "B1"},
                                          {"category_id", "JC1"},
                                          {"area_code", area},
                                          {"name", "JEFE DE LÍNEA"},
                                          {"access_level", "LEVEL_2A"}});
        for (int i = 5; i <= 12; ++i) {
            const QString id = QStringLiteral("U%1").arg(i);
            put(QStringLiteral("users"),
                {{"id", id},
                 {"company_id", "C1"},
                 {"branch_id", "B1"},
                 {"full_name", QStringLiteral("PERSONA %1").arg(i)},
                 {"username", QStringLiteral("10%1").arg(i)},
                 {"role", "WORKER"},
                 {"job_role_id", i >= 10 && i <= 11 ? QVariant("JR2A") : QVariant()},
                 {"created_at", kT0},
                 {"created_by", "local-super-admin"},
                 {"updated_at", kT0},
                 {"updated_by", "local-super-admin"}});
        }
        const QString type =
            crews().createCrewType(QStringLiteral("B1"), false, QStringLiteral("línea"),
                                   {{L, 1, QString()}, {W, 2, QString()}});
        a = crews().createCrew(QStringLiteral("B1"), {}, type,
                               {entry("U1", L), entry("U2", W), entry("U3", W)});
        b = crews().createCrew(QStringLiteral("B1"), {}, type,
                               {entry("U4", L), entry("U5", W), entry("U6", W)});
        c = crews().createCrew(QStringLiteral("B1"), {}, type,
                               {entry("U7", L), entry("U8", W), entry("U9", W)});
        const Json first = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        const qint64 sequence = changelog::sequence(LocalDatabase::instance().db());
        for (int laptop : {1, 2}) {
            LocalDatabase &db = open(laptop);
            db.nodeSettings().setNodeMode(QStringLiteral("CLIENT"));
            SnapshotMerge(db).mergeRemoteSnapshot(first, true);
            if (protocol == Protocol::Changes)
                changelog::setMasterSequence(db, sequence);
        }
    }

    LocalDatabase &open(int node) { return openAsSuperAdmin(m_dirs[node].path()); }
    CrewStore crews() { return LocalDatabase::instance().crews(); }

    static CrewMemberDraft entry(const char *user, const QString &kind)
    {
        return CrewMemberDraft{QString::fromLatin1(user), kind, QString()};
    }

    SyncMergeOutcome exchange(int laptop)
    {
        if (m_protocol == Protocol::Changes) {
            if (const std::optional<qint64> since = changelog::masterSequence(open(laptop)))
                return exchangeChanges(laptop, *since);
        }
        return exchangeWhole(laptop);
    }

    // The laptop sends the rows it changed since the master last confirmed
    // it, the master merges them and answers with what changed since the
    // laptop's sequence, which the laptop takes and confirms. `meanwhile`
    // runs on the laptop while the answer travels.
    SyncMergeOutcome exchangeChanges(int laptop, qint64 since,
                                     const std::function<void()> &meanwhile = {})
    {
        LocalEditGuard guard;
        OutgoingChanges outgoing;
        {
            LocalDatabase &client = open(laptop);
            SyncClientBackend sending(client);
            guard.bind(sending);
            outgoing = encodeClientChanges(client, guard, since);
            guard.keepSentText(QByteArray(outgoing.body.data(), qsizetype(outgoing.body.size())));
            guard.indexSent();
        }
        const Json request = Json::parse(outgoing.body);
        const Json &incoming = request.at("snapshot");
        const ChangesAnswer changes =
            mergeClientChanges(open(0), incoming, since, QStringLiteral("PORTÁTIL %1").arg(laptop),
                               SnapshotExport::snapshotRecordCount(incoming));
        EXPECT_FALSE(changes.whole);
        Json reply = Json::parse(changesAnswerBody(changes));
        Json master = std::move(reply.at("snapshot"));
        open(laptop);
        if (meanwhile)
            meanwhile();
        LocalDatabase &client = open(laptop);
        SyncClientBackend backend(client);
        guard.bind(backend);
        CanonicalAnswer answer;
        answer.peer = QStringLiteral("https://maestro");
        answer.masterSequence = changes.sequence;
        const SyncMergeOutcome taken = mergeCanonicalAnswer(client, guard, master, nullptr, answer);
        guard.bind(backend);
        confirmClientExchange(client, guard, outgoing.logMark);
        guard.release();
        return taken;
    }

    // The laptop sends its copy, the master merges it and answers with its
    // own, which the laptop takes as its exchange does.
    SyncMergeOutcome exchangeWhole(int laptop)
    {
        const Json upload = SnapshotExport(open(laptop)).exportSyncSnapshot();
        mergeClientSnapshot(open(0), upload, {}, QStringLiteral("PORTÁTIL %1").arg(laptop),
                            SnapshotExport::snapshotRecordCount(upload));
        Json master = SnapshotExport(LocalDatabase::instance()).exportSyncSnapshot();
        LocalDatabase &client = open(laptop);
        SyncClientBackend backend(client);
        LocalEditGuard guard(backend);
        guard.remember(upload);
        CanonicalAnswer answer;
        answer.peer = QStringLiteral("https://maestro");
        return mergeCanonicalAnswer(client, guard, master, nullptr, answer);
    }

    // Moves a worker into another crew, confirming the crew he leaves.
    void move(const char *user, const QString &from, const QString &to)
    {
        CrewMemberChange add;
        add.action = QStringLiteral("ADD");
        add.crewId = to;
        add.proposedUserId = QString::fromLatin1(user);
        add.expectedSourceCrewId = from;
        add.roleKind = W;
        crews().changeCrewMember(add, true);
    }

    // Replaces a worker of a crew by a free one.
    void replace(const QString &crew, const char *leaving, const char *joining)
    {
        CrewMemberChange change;
        change.action = QStringLiteral("REPLACE");
        change.crewId = crew;
        change.currentUserId = QString::fromLatin1(leaving);
        change.proposedUserId = QString::fromLatin1(joining);
        change.roleKind = W;
        crews().changeCrewMember(change, true);
    }

    QString crewName(const QString &id)
    {
        return LocalDatabase::instance()
            .db()
            .scalar(QStringLiteral("SELECT name FROM crews WHERE id = ?"), {id})
            .toString();
    }

    CrewState state(int node)
    {
        open(node);
        CrewState state;
        const auto letter = [this](const QString &crew) {
            return crew == a   ? QStringLiteral("A")
                   : crew == b ? QStringLiteral("B")
                   : crew == c ? QStringLiteral("C")
                               : crew;
        };
        for (const Row &row : LocalDatabase::instance().db().query(
                 QStringLiteral("SELECT crew_id, user_id, effective_until, change_reason "
                                "FROM crew_memberships"))) {
            const QString crew = letter(row.text(QStringLiteral("crew_id")));
            const QString user = row.text(QStringLiteral("user_id"));
            if (row.text(QStringLiteral("effective_until")).isEmpty()) {
                EXPECT_FALSE(state.openCrewOf.contains(user)) << user.toStdString();
                state.openCrewOf.insert(user, crew);
            } else {
                state.closed.append(crew + QLatin1Char('|') + user + QLatin1Char('|') +
                                    row.text(QStringLiteral("change_reason")));
            }
        }
        state.closed.sort();
        return state;
    }

    // The end and reason of a person's membership in a crew, as "end|reason".
    QString endOf(int node, const char *user, const QString &crew)
    {
        open(node);
        const Row row = LocalDatabase::instance().db().queryOne(
            QStringLiteral("SELECT effective_until, change_reason FROM crew_memberships WHERE "
                           "user_id = ? AND crew_id = ? AND effective_until IS NOT NULL"),
            {QString::fromLatin1(user), crew});
        return row.text(QStringLiteral("effective_until")) + QLatin1Char('|') +
               row.text(QStringLiteral("change_reason"));
    }

    // Every history message of the node, oldest first.
    QString history(int node)
    {
        open(node);
        return LocalDatabase::instance()
            .db()
            .scalar(QStringLiteral("SELECT group_concat(message, ' ') FROM (SELECT message FROM "
                                   "sync_history ORDER BY created_at, rowid)"))
            .toString();
    }

    QString newestHistory(int node)
    {
        open(node);
        return LocalDatabase::instance()
            .db()
            .queryOne(QStringLiteral("SELECT message FROM sync_history ORDER BY created_at DESC, "
                                     "rowid DESC LIMIT 1"))
            .text(QStringLiteral("message"));
    }

    // Every ACTIVE crew of the node has one leader and a second person, and
    // the crew tables are the same on the three nodes.
    void expectWholeAndAlike()
    {
        QMap<QString, QStringList> first;
        for (int node = 0; node < 3; ++node) {
            open(node);
            for (const CrewSummary &crew : crews().getCrews(QStringLiteral("B1"))) {
                int leaders = 0;
                for (const CrewMember &member : crew.members)
                    leaders += member.roleKind == L;
                EXPECT_EQ(leaders, 1) << "node " << node << " " << crew.name.toStdString();
                EXPECT_GE(crew.members.size(), 2)
                    << "node " << node << " " << crew.name.toStdString();
            }
            EXPECT_EQ(LocalDatabase::instance()
                          .db()
                          .scalar(QStringLiteral(
                              "SELECT COUNT(*) FROM crew_memberships m JOIN crews c ON c.id = "
                              "m.crew_id WHERE m.effective_until IS NULL AND c.status <> 'ACTIVE'"))
                          .toLongLong(),
                      0)
                << "open in a deleted crew on node " << node;
            const auto all = contentsOf(LocalDatabase::instance(), {QStringLiteral("sync_status")});
            QMap<QString, QStringList> crewTables;
            for (const char *table : {"crews", "crew_memberships"})
                crewTables.insert(QString::fromLatin1(table),
                                  all.value(QString::fromLatin1(table)));
            if (node == 0)
                first = crewTables;
            else
                EXPECT_EQ(crewTables, first) << "node " << node;
        }
    }

    QTemporaryDir m_dirs[3];
    Protocol m_protocol;
    QString a, b, c;
};

class CrewMoves : public ::testing::Test
{
protected:
    void SetUp() override { useTestInstallationConfig(); }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    // Runs the laptops' work, then exchanges laptop 1 first (or laptop 2
    // first when asked), and once more each so that all copies agree.
    static void exchangeBoth(ThreeNodes &nodes, bool laptopTwoFirst)
    {
        const int first = laptopTwoFirst ? 2 : 1;
        const int second = laptopTwoFirst ? 1 : 2;
        ASSERT_NO_THROW(nodes.exchange(first));
        ASSERT_NO_THROW(nodes.exchange(second));
        ASSERT_NO_THROW(nodes.exchange(first));
        ASSERT_NO_THROW(nodes.exchange(second));
    }

    // The same work exchanged in both orders and through both protocols ends
    // in the same crews, on all three nodes; `check` looks at each outcome.
    static void inBothOrders(const std::function<void(ThreeNodes &)> &work,
                             const std::function<void(ThreeNodes &)> &check)
    {
        CrewState results[4];
        for (int run = 0; run < 4; ++run) {
            const bool laptopTwoFirst = run % 2 == 1;
            const Protocol protocol = run < 2 ? Protocol::WholeCopies : Protocol::Changes;
            SCOPED_TRACE(std::string(laptopTwoFirst ? "laptop 2 first" : "laptop 1 first") +
                         (protocol == Protocol::Changes ? ", changes" : ", whole copies"));
            auto nodes = std::make_unique<ThreeNodes>(protocol);
            work(*nodes);
            exchangeBoth(*nodes, laptopTwoFirst);
            nodes->expectWholeAndAlike();
            check(*nodes);
            results[run] = nodes->state(0);
            nodes.reset();
            LocalDatabase::resetForTesting();
            if (run > 0)
                EXPECT_EQ(results[run], results[0]);
        }
    }
};

TEST_F(CrewMoves, AWorkerMovedStaysMovedWhenAnotherLaptopEditsHisNewCrewLater)
{
    QString end;
    inBothOrders(
        [&end](ThreeNodes &n) {
            n.open(1);
            n.move("U2", n.a, n.b);
            end = n.endOf(1, "U2", n.a);
            n.open(2);
            n.replace(n.b, "U5", "U10");
        },
        [&end](ThreeNodes &n) {
            for (int node = 0; node < 3; ++node) {
                const CrewState s = n.state(node);
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("B")) << node;
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U10")), QStringLiteral("B")) << node;
                EXPECT_FALSE(s.openCrewOf.contains(QStringLiteral("U5"))) << node;
                // The transfer's end is the one written when it was made.
                EXPECT_EQ(n.endOf(node, "U2", n.a), end) << node;
            }
        });
    EXPECT_TRUE(end.endsWith(kTransfer)) << end.toStdString();
}

TEST_F(CrewMoves, AWorkerMovedIsNotTakenBackWhenAnotherLaptopEditsBothCrews)
{
    QString end;
    inBothOrders(
        [&end](ThreeNodes &n) {
            n.open(1);
            n.move("U2", n.a, n.b);
            end = n.endOf(1, "U2", n.a);
            n.open(2);
            n.replace(n.b, "U5", "U10");
            n.replace(n.a, "U3", "U11");
        },
        [&end](ThreeNodes &n) {
            for (int node = 0; node < 3; ++node) {
                const CrewState s = n.state(node);
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("B")) << node;
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U11")), QStringLiteral("A")) << node;
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U10")), QStringLiteral("B")) << node;
                EXPECT_EQ(n.endOf(node, "U2", n.a), end) << node;
                EXPECT_EQ(s.closed.count(QStringLiteral("A|U2|") + kTransfer), 1) << node;
            }
        });
}

// Both moves out of a crew of four stand together, whatever the order.
TEST_F(CrewMoves, TwoMovesOutOfOneCrewBothStandWhenTheCrewStaysWhole)
{
    inBothOrders(
        [](ThreeNodes &n) {
            n.open(0);
            CrewMemberChange add;
            add.action = QStringLiteral("ADD");
            add.crewId = n.a;
            add.proposedUserId = QStringLiteral("U12");
            add.roleKind = W;
            n.crews().changeCrewMember(add, true);
            n.exchange(1);
            n.exchange(2);
            n.open(1);
            n.move("U2", n.a, n.b);
            n.open(2);
            n.move("U3", n.a, n.c);
        },
        [](ThreeNodes &n) {
            for (int node = 0; node < 3; ++node) {
                const CrewState s = n.state(node);
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("B")) << node;
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U3")), QStringLiteral("C")) << node;
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U12")), QStringLiteral("A")) << node;
                EXPECT_TRUE(s.closed.contains(QStringLiteral("A|U2|") + kTransfer)) << node;
                EXPECT_TRUE(s.closed.contains(QStringLiteral("A|U3|") + kTransfer)) << node;
            }
            EXPECT_FALSE(n.newestHistory(1).contains(QStringLiteral("TRASLADO RECHAZADO")));
            EXPECT_FALSE(n.newestHistory(2).contains(QStringLiteral("TRASLADO RECHAZADO")));
        });
}

// Out of a crew of three only one can go: the newer move stands and the
// earlier one gives way in both orders, also when the master had already
// taken it and sent it back; its person stays in his crew, and the laptop
// that made it reads it in its history.
TEST_F(CrewMoves, OfTwoMovesThatCannotBothStandTheEarlierGivesWayInEitherOrder)
{
    inBothOrders(
        [](ThreeNodes &n) {
            n.open(1);
            n.move("U2", n.a, n.b);
            n.open(2);
            n.move("U3", n.a, n.c);
        },
        [](ThreeNodes &n) {
            for (int node = 0; node < 3; ++node) {
                const CrewState s = n.state(node);
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("A")) << node;
                EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U3")), QStringLiteral("C")) << node;
                EXPECT_TRUE(s.closed.contains(QStringLiteral("B|U2|TRASLADO RECHAZADO"))) << node;
            }
            const QString refused =
                QStringLiteral("TRASLADO RECHAZADO: PERSONA 2 SIGUE EN %1.").arg(n.crewName(n.a));
            const QString history = n.history(1);
            EXPECT_TRUE(history.contains(refused)) << history.toStdString();
            EXPECT_FALSE(n.history(2).contains(QStringLiteral("RECHAZADO")));
        });
}

// A crew left without its leader takes back only the leader who left it: he
// is its second person too, so a worker's newer move out of it, which the
// sender had not seen, still stands. Laptop 1 moves PERSONA 2 from A to B; the
// master then makes PERSONA 10 A's leader; laptop 2, which saw neither, makes
// a new crew led by PERSONA 10. His move into it would leave A with PERSONA 3
// alone, so it gives way (and the new crew, leaderless, with it), while
// PERSONA 2 stays in B.
TEST_F(CrewMoves, ACrewWithoutItsLeaderTakesBackOnlyTheLeader)
{
    // Whole copies: laptop 2's copy carries A's memberships as it last saw
    // them, PERSONA 2 still open there.
    ThreeNodes n(Protocol::WholeCopies);
    n.open(1);
    n.move("U2", n.a, n.b);
    ASSERT_NO_THROW(n.exchange(1));
    n.open(0);
    n.crews().changeCrewLeader(n.a, QStringLiteral("U10"));
    n.open(2);
    const QString type = n.crews().getCrewTypes(QStringLiteral("B1")).constFirst().id;
    n.crews().createCrew(QStringLiteral("B1"), {}, type,
                         {ThreeNodes::entry("U10", L), ThreeNodes::entry("U11", W),
                          ThreeNodes::entry("U12", W)});
    for (int laptop : {2, 1, 2})
        ASSERT_NO_THROW(n.exchange(laptop));
    n.expectWholeAndAlike();
    for (int node = 0; node < 3; ++node) {
        const CrewState s = n.state(node);
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("B")) << node;
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U10")), QStringLiteral("A")) << node;
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U3")), QStringLiteral("A")) << node;
        EXPECT_FALSE(s.openCrewOf.contains(QStringLiteral("U1"))) << node;
        EXPECT_FALSE(s.openCrewOf.contains(QStringLiteral("U11"))) << node;
    }
    EXPECT_TRUE(n.history(2).contains(QStringLiteral("TRASLADO RECHAZADO: PERSONA 10")))
        << n.history(2).toStdString();
    EXPECT_FALSE(n.history(1).contains(QStringLiteral("RECHAZADO"))) << n.history(1).toStdString();
}

// A move gives way only when the merge's result needs it: laptop 2, which
// saw nothing of the master's work, takes PERSONA 2 out of A into a new crew
// led by PERSONA 10, while the master had moved PERSONA 3 out of A into B and
// made PERSONA 10 B's leader. B cannot lose its leader, so the new crew,
// leaderless, is refused and PERSONA 2 stays in A; A is then whole again and
// PERSONA 3's earlier move, which A would otherwise have taken back, stands.
TEST_F(CrewMoves, AMoveGivesWayOnlyWhenTheCrewStillNeedsItOnceOtherCrewsAreRefused)
{
    ThreeNodes n(Protocol::WholeCopies);
    n.open(0);
    n.move("U3", n.a, n.b);
    n.crews().changeCrewLeader(n.b, QStringLiteral("U10"));
    n.open(2);
    const QString type = n.crews().getCrewTypes(QStringLiteral("B1")).constFirst().id;
    n.crews().createCrew(QStringLiteral("B1"), {{QStringLiteral("U2"), n.a}}, type,
                         {ThreeNodes::entry("U10", L), ThreeNodes::entry("U2", W),
                          ThreeNodes::entry("U11", W)});
    for (int laptop : {2, 1, 2})
        ASSERT_NO_THROW(n.exchange(laptop));
    n.expectWholeAndAlike();
    for (int node = 0; node < 3; ++node) {
        const CrewState s = n.state(node);
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U3")), QStringLiteral("B")) << node;
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U10")), QStringLiteral("B")) << node;
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("A")) << node;
        EXPECT_FALSE(s.openCrewOf.contains(QStringLiteral("U11"))) << node;
        EXPECT_TRUE(s.closed.contains(QStringLiteral("A|U3|") + kTransfer)) << node;
    }
    EXPECT_TRUE(n.history(2).contains(QStringLiteral("TRASLADO RECHAZADO: PERSONA 2")))
        << n.history(2).toStdString();
}

// What an office does apart that a merge must not lose, each ending the same
// whatever the order and the protocol: where each person stays open (an
// empty crew: in none), and what the laptop that made a change that gave way
// reads in its history.
struct ApartCase
{
    const char *name;
    std::function<void(ThreeNodes &)> work;
    QMap<QString, QString> openIn; // person -> crew letter, "" for none
    int namingLaptop = 0;          // 0: neither laptop reads a refusal
    // The sentence that laptop reads, with %A, %B, %C for the crews' names as
    // the master has them.
    QString named;
};

TEST_F(CrewMoves, ChangesMadeApartEndAsTheNewerOnesSayInEveryOrder)
{
    const auto archive = [](ThreeNodes &n, const QString &crew) { n.crews().archiveCrew(crew); };
    const QString intoDeleted = QStringLiteral(
        "TRASLADO RECHAZADO: PERSONA 2 NO ENTRA EN %C, CUADRILLA ELIMINADA EN OTRO EQUIPO; "
        "SIGUE EN %A.");
    const ApartCase cases[] = {
        {"a move into a crew another laptop deletes later",
         [&](ThreeNodes &n) {
             n.open(1);
             n.move("U2", n.a, n.c);
             n.open(2);
             archive(n, n.c);
         },
         {{"U2", "A"}, {"U7", ""}, {"U8", ""}, {"U9", ""}},
         1,
         intoDeleted},
        {"a move into a crew another laptop deleted before",
         [&](ThreeNodes &n) {
             n.open(2);
             archive(n, n.c);
             n.open(1);
             n.move("U2", n.a, n.c);
         },
         {{"U2", "A"}, {"U7", ""}, {"U8", ""}, {"U9", ""}},
         1,
         intoDeleted},
        {"a move out of a crew another laptop deleted before",
         [&](ThreeNodes &n) {
             n.open(2);
             archive(n, n.c);
             n.open(1);
             n.move("U8", n.c, n.a);
         },
         {{"U8", "A"}, {"U7", ""}, {"U9", ""}, {"U2", "A"}},
         0,
         {}},
        {"two leaders chosen apart",
         [](ThreeNodes &n) {
             n.open(1);
             n.crews().changeCrewLeader(n.a, QStringLiteral("U10"));
             n.open(2);
             n.crews().changeCrewLeader(n.a, QStringLiteral("U11"));
         },
         {{"U11", "A"}, {"U10", ""}, {"U1", ""}, {"U2", "A"}},
         1,
         QStringLiteral("CAMBIO DE JEFE RECHAZADO: PERSONA 10 NO QUEDA COMO JEFE DE %A, QUE TIENE "
                        "UN CAMBIO DE JEFE MÁS RECIENTE; QUEDA SIN CUADRILLA.")},
        {"an older move of a person arriving after his newer one",
         [](ThreeNodes &n) {
             n.open(1);
             n.move("U2", n.a, n.b);
             n.open(2);
             n.move("U2", n.a, n.c);
         },
         {{"U2", "C"}, {"U3", "A"}},
         1,
         QStringLiteral("TRASLADO RECHAZADO: PERSONA 2 SIGUE EN %C.")},
    };
    for (const ApartCase &apart : cases) {
        SCOPED_TRACE(apart.name);
        inBothOrders(apart.work, [&apart](ThreeNodes &n) {
            for (int node = 0; node < 3; ++node) {
                const CrewState s = n.state(node);
                for (auto it = apart.openIn.begin(); it != apart.openIn.end(); ++it)
                    EXPECT_EQ(s.openCrewOf.value(it.key()), it.value())
                        << "node " << node << " " << it.key().toStdString();
            }
            n.open(0);
            QString named = apart.named;
            named.replace(QStringLiteral("%A"), n.crewName(n.a))
                .replace(QStringLiteral("%B"), n.crewName(n.b))
                .replace(QStringLiteral("%C"), n.crewName(n.c));
            for (int laptop : {1, 2}) {
                const QString history = n.history(laptop);
                if (laptop == apart.namingLaptop)
                    EXPECT_TRUE(history.contains(named))
                        << "laptop " << laptop << ": " << history.toStdString();
                else
                    EXPECT_FALSE(history.contains(QStringLiteral("RECHAZADO")))
                        << "laptop " << laptop << ": " << history.toStdString();
            }
        });
    }
}

} // namespace

// A crew the laptop keeps as it holds it (the master's copy, with what was
// changed here meanwhile, would leave it without its second person) may hold
// a person the master's copy has moved into another crew: his membership here
// gives way to the master's, and the laptop's history names him.
TEST_F(CrewMoves, AMembershipThatGivesWayToTheMastersCopyIsNamedWhenItsCrewIsKept)
{
    ThreeNodes n(Protocol::Changes);
    n.open(0);
    n.move("U5", n.b, n.c);
    const std::optional<qint64> since = changelog::masterSequence(n.open(1));
    ASSERT_TRUE(since);
    const SyncMergeOutcome taken = n.exchangeChanges(1, *since, [&n] { n.move("U6", n.b, n.a); });
    const CrewState laptop = n.state(1);
    EXPECT_EQ(laptop.openCrewOf.value(QStringLiteral("U5")), QStringLiteral("C")) << laptop;
    EXPECT_EQ(laptop.openCrewOf.value(QStringLiteral("U6")), QStringLiteral("A")) << laptop;
    EXPECT_GE(taken.refused, 1);
    const QString sentence =
        QStringLiteral("TRASLADO RECHAZADO: PERSONA 5 SIGUE EN %1.").arg(n.crewName(n.c));
    EXPECT_TRUE(taken.refusedMoves.contains(sentence)) << taken.refusedMoves.join(' ').toStdString();
    EXPECT_TRUE(n.newestHistory(1).contains(sentence)) << n.newestHistory(1).toStdString();
}

// The crew the laptop changed while the answer travelled, left by the master's
// move without its second person, is judged by the master at the laptop's next
// exchange: the laptop's move out of it gives way, its worker is back in it on
// both nodes, and the laptop's history says so.
TEST_F(CrewMoves, ACrewLeftShortByAnEditWhileWaitingIsWholeAfterTheNextExchange)
{
    ThreeNodes n(Protocol::Changes);
    n.open(0);
    n.move("U5", n.b, n.c);
    const std::optional<qint64> since = changelog::masterSequence(n.open(1));
    ASSERT_TRUE(since);
    n.exchangeChanges(1, *since, [&n] { n.move("U6", n.b, n.a); });
    // Until then the laptop holds B with its leader alone.
    ASSERT_EQ(n.state(1).openCrewOf.keys(QStringLiteral("B")), QList<QString>{QStringLiteral("U4")});
    ASSERT_NO_THROW(n.exchange(1));
    for (int node : {0, 1}) {
        const CrewState s = n.state(node);
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U5")), QStringLiteral("C")) << node << s;
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U6")), QStringLiteral("B")) << node << s;
        EXPECT_EQ(s.openCrewOf.keys(QStringLiteral("B")).size(), 2) << node << s;
    }
    const QString sentence =
        QStringLiteral("TRASLADO RECHAZADO: PERSONA 6 SIGUE EN %1.").arg(n.crewName(n.b));
    EXPECT_TRUE(n.history(1).contains(sentence)) << n.history(1).toStdString();
}

// The master puts a free worker into crew C while the laptop, waiting for the
// master's answer of changes, puts the same worker into A in another's place
// (A of four, which the change leaves as it is but for those two). The answer
// rebuilds C but does not carry A: A keeps its other members, the laptop's
// newer move stands, and the master takes it over its own at the next
// exchange: the worker ends in A on both nodes, C whole without him, and the
// laptop never reads that its move was refused.
TEST_F(CrewMoves, AMoveMadeWhileWaitingStandsOverTheMastersOlderOneIntoAnotherCrew)
{
    ThreeNodes n(Protocol::Changes);
    n.open(0);
    n.move("U5", n.b, n.a);
    ASSERT_NO_THROW(n.exchange(1));
    n.open(0);
    CrewMemberChange add;
    add.action = QStringLiteral("ADD");
    add.crewId = n.c;
    add.proposedUserId = QStringLiteral("U12");
    add.roleKind = W;
    n.crews().changeCrewMember(add, true);
    const std::optional<qint64> since = changelog::masterSequence(n.open(1));
    ASSERT_TRUE(since);
    const SyncMergeOutcome taken =
        n.exchangeChanges(1, *since, [&n] { n.replace(n.a, "U2", "U12"); });
    const CrewState laptop = n.state(1);
    EXPECT_EQ(laptop.openCrewOf.value(QStringLiteral("U12")), QStringLiteral("A")) << laptop;
    EXPECT_EQ(laptop.openCrewOf.keys(QStringLiteral("A")).size(), 4) << laptop;
    EXPECT_EQ(laptop.openCrewOf.keys(QStringLiteral("C")).size(), 3) << laptop;
    EXPECT_EQ(taken.refused, 0);
    EXPECT_TRUE(taken.refusedMoves.isEmpty()) << taken.refusedMoves.join(' ').toStdString();
    ASSERT_NO_THROW(n.exchange(1));
    for (int node : {0, 1}) {
        const CrewState s = n.state(node);
        EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U12")), QStringLiteral("A")) << node << s;
        EXPECT_FALSE(s.openCrewOf.contains(QStringLiteral("U2"))) << node << s;
        EXPECT_EQ(s.openCrewOf.keys(QStringLiteral("A")).size(), 4) << node << s;
        EXPECT_EQ(s.openCrewOf.keys(QStringLiteral("C")).size(), 3) << node << s;
        EXPECT_TRUE(s.closed.contains(QStringLiteral("C|U12|TRASLADO RECHAZADO"))) << node << s;
    }
    EXPECT_FALSE(n.history(1).contains(QStringLiteral("RECHAZADO"))) << n.history(1).toStdString();
}

// A slot role filled on a laptop where it was blank (a program's start fills
// it from the person's job role) reaches the master, which never fills it
// itself, and stays on both: the copies end alike.
TEST_F(CrewMoves, ABlankSlotRoleFilledOnALaptopReachesTheMaster)
{
    ThreeNodes n(Protocol::Changes);
    const QString blank = QStringLiteral("UPDATE crew_memberships SET slot_job_role_id = %1 WHERE "
                                         "user_id = 'U5' AND effective_until IS NULL");
    n.open(0).db().execute(blank.arg(QStringLiteral("NULL")));
    ASSERT_NO_THROW(n.exchange(1));
    const QString slot = QStringLiteral("SELECT COALESCE(slot_job_role_id, '') FROM "
                                        "crew_memberships WHERE user_id = 'U5' AND "
                                        "effective_until IS NULL");
    ASSERT_EQ(n.open(1).db().scalar(slot).toString(), QString());
    n.open(1).db().execute(blank.arg(QStringLiteral("'JR2A'")));
    ASSERT_NO_THROW(n.exchange(1));
    EXPECT_EQ(n.open(0).db().scalar(slot).toString(), QStringLiteral("JR2A"));
    EXPECT_EQ(n.open(1).db().scalar(slot).toString(), QStringLiteral("JR2A"));
    // A copy with the slot still blank does not blank it again.
    ASSERT_NO_THROW(n.exchangeWhole(2));
    EXPECT_EQ(n.open(0).db().scalar(slot).toString(), QStringLiteral("JR2A"));
    EXPECT_EQ(n.open(2).db().scalar(slot).toString(), QStringLiteral("JR2A"));
}
