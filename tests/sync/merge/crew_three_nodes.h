#pragma once

// Three nodes sharing crews, for the crew merge tests: a master (node 0) and
// two laptops (1, 2) that exchange with it through either protocol, and what
// each holds of the crews.

#include "sync/sync_fixture.h"

#include "base/clock.h"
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
#include <optional>

namespace crewnodes {

using namespace syncfixture;

inline const QString L = QStringLiteral("LEADER");
inline const QString W = QStringLiteral("WORKER");
inline const QString kTransfer = QStringLiteral("TRASLADO CONFIRMADO");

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

inline std::ostream &operator<<(std::ostream &out, const CrewState &state)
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
            // Only a change that never stood (it gave way as it arrived)
            // ends where it began.
            EXPECT_EQ(LocalDatabase::instance()
                          .db()
                          .scalar(QStringLiteral(
                              "SELECT COUNT(*) FROM crew_memberships WHERE effective_until = "
                              "CASE WHEN COALESCE(effective_from, '') = '' THEN created_at ELSE "
                              "effective_from END AND COALESCE(change_reason, '') NOT IN "
                              "('TRASLADO RECHAZADO', 'CUADRILLA ELIMINADA', "
                              "'CAMBIO DE JEFE RECHAZADO')"))
                          .toLongLong(),
                      0)
                << "a membership ends where it began on node " << node;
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
    void TearDown() override
    {
        LocalDatabase::resetForTesting();
        app_clock::setDaysAheadForTesting(0);
    }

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
        inEachOrder(work, [&check](ThreeNodes &n, bool) { check(n); }, true);
    }

    // The same work exchanged in both orders and through both protocols: in
    // each order both protocols end in the same crews, on all three nodes
    // (in every run when `sameInBothOrders`); `check` looks at each outcome
    // with the order it came from.
    static void inEachOrder(const std::function<void(ThreeNodes &)> &work,
                            const std::function<void(ThreeNodes &, bool laptopTwoFirst)> &check,
                            bool sameInBothOrders = false)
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
            check(*nodes, laptopTwoFirst);
            results[run] = nodes->state(0);
            nodes.reset();
            LocalDatabase::resetForTesting();
            if (run > 0 && sameInBothOrders)
                EXPECT_EQ(results[run], results[0]);
            if (run >= 2)
                EXPECT_EQ(results[run], results[run - 2]);
        }
    }
};

} // namespace crewnodes
