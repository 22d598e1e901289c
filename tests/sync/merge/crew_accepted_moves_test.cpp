// What the master has accepted stands: a move it held for days is never
// undone by a move another laptop, whose copy is older, makes later out of
// the same crew; that later move gives way, its person stays where the master
// has him, and the laptop that made it reads so in the history of that same
// exchange. A crew deleted on a laptop that never saw a move into it ends the
// membership the master held when the deletion reaches the master, keeping
// the days it was held. Both protocols; the three nodes end alike.

#include "sync/merge/crew_three_nodes.h"

using namespace crewnodes;

namespace {

// A membership's start and end, as "start|end|reason".
QString spanOf(ThreeNodes &n, int node, const char *user, const QString &crew)
{
    n.open(node);
    const Row row = LocalDatabase::instance().db().queryOne(
        QStringLiteral("SELECT CASE WHEN COALESCE(effective_from, '') = '' THEN created_at ELSE "
                       "effective_from END AS start, COALESCE(effective_until, '') AS until, "
                       "COALESCE(change_reason, '') AS reason FROM crew_memberships WHERE "
                       "user_id = ? AND crew_id = ? ORDER BY created_at DESC LIMIT 1"),
        {QString::fromLatin1(user), crew});
    return row.text(QStringLiteral("start")) + QLatin1Char('|') +
           row.text(QStringLiteral("until")) + QLatin1Char('|') +
           row.text(QStringLiteral("reason"));
}

const char *protocolName(Protocol protocol)
{
    return protocol == Protocol::Changes ? "changes" : "whole copies";
}

// Laptop 1 moves PERSONA 2 from A to B on day 1 and exchanges; the master
// holds it, and laptop 1 works with it for days. Laptop 2, away since day 0,
// moves PERSONA 3 out of A on day 4 (its copy still shows PERSONA 2 in A, so
// A keeps two there). At laptop 2's exchange its move gives way: PERSONA 3
// stays in A, the laptop reads it in that exchange, and PERSONA 2's days in
// B stay as the master held them.
TEST_F(CrewMoves, AStaleLaptopsLaterMoveGivesWayToAMoveTheMasterHeldForDays)
{
    for (const Protocol protocol : {Protocol::WholeCopies, Protocol::Changes}) {
        SCOPED_TRACE(protocolName(protocol));
        app_clock::setDaysAheadForTesting(1);
        auto nodes = std::make_unique<ThreeNodes>(protocol);
        ThreeNodes &n = *nodes;
        n.open(1);
        n.move("U2", n.a, n.b);
        ASSERT_NO_THROW(n.exchange(1));
        const QString leftA = spanOf(n, 0, "U2", n.a);
        const QString inB = spanOf(n, 0, "U2", n.b);
        ASSERT_TRUE(leftA.endsWith(kTransfer)) << leftA.toStdString();
        for (int day = 2; day <= 3; ++day) {
            app_clock::setDaysAheadForTesting(day);
            n.open(1);
            n.replace(n.c, day == 2 ? "U8" : "U10", day == 2 ? "U10" : "U11");
            ASSERT_NO_THROW(n.exchange(1));
        }
        app_clock::setDaysAheadForTesting(4);
        n.open(2);
        n.move("U3", n.a, n.c);
        const SyncMergeOutcome taken = n.exchange(2);
        const QString sentence = QStringLiteral("TRASLADO RECHAZADO: PERSONA 3 SIGUE EN %1; SIN "
                                                "ÉL, LA CUADRILLA QUEDARÍA SIN JEFE O SIN SU "
                                                "SEGUNDA PERSONA.")
                                     .arg(n.crewName(n.a));
        EXPECT_TRUE(taken.refusedMoves.contains(sentence))
            << taken.refusedMoves.join(' ').toStdString();
        EXPECT_TRUE(n.newestHistory(2).contains(sentence)) << n.newestHistory(2).toStdString();
        ASSERT_NO_THROW(n.exchange(1));
        ASSERT_NO_THROW(n.exchange(2));
        n.expectWholeAndAlike();
        for (int node = 0; node < 3; ++node) {
            const CrewState s = n.state(node);
            EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U2")), QStringLiteral("B")) << node << s;
            EXPECT_EQ(s.openCrewOf.value(QStringLiteral("U3")), QStringLiteral("A")) << node << s;
            EXPECT_EQ(s.openCrewOf.keys(QStringLiteral("A")).size(), 2) << node << s;
            // What the master held is as it held it.
            EXPECT_EQ(spanOf(n, node, "U2", n.a), leftA) << node;
            EXPECT_EQ(spanOf(n, node, "U2", n.b), inB) << node;
            // The move that gave way never stood: it ends where it began.
            const QStringList refused = spanOf(n, node, "U3", n.c).split(QLatin1Char('|'));
            EXPECT_EQ(refused.value(1), refused.value(0)) << node;
            EXPECT_EQ(refused.value(2), QStringLiteral("TRASLADO RECHAZADO")) << node;
        }
        EXPECT_FALSE(n.history(1).contains(QStringLiteral("RECHAZADO")))
            << n.history(1).toStdString();
        nodes.reset();
        LocalDatabase::resetForTesting();
    }
}

// Laptop 1 moves PERSONA 2 into C and exchanges; the master holds it for two
// days. Laptop 2, which never saw the move, deletes C. When the deletion
// reaches the master, PERSONA 2's membership in C ends then, keeping the days
// he worked there, and he is free like C's other members; nobody reads that a
// move was refused.
TEST_F(CrewMoves, ACrewDeletedApartEndsTheMembershipTheMasterHeldKeepingItsDays)
{
    for (const Protocol protocol : {Protocol::WholeCopies, Protocol::Changes}) {
        SCOPED_TRACE(protocolName(protocol));
        app_clock::setDaysAheadForTesting(1);
        auto nodes = std::make_unique<ThreeNodes>(protocol);
        ThreeNodes &n = *nodes;
        n.open(1);
        n.move("U2", n.a, n.c);
        ASSERT_NO_THROW(n.exchange(1));
        const QString start = spanOf(n, 0, "U2", n.c).section(QLatin1Char('|'), 0, 0);
        app_clock::setDaysAheadForTesting(3);
        n.open(2);
        n.crews().archiveCrew(n.c);
        const QString arriving = LocalDatabase::now();
        ASSERT_NO_THROW(n.exchange(2));
        ASSERT_NO_THROW(n.exchange(1));
        ASSERT_NO_THROW(n.exchange(2));
        n.expectWholeAndAlike();
        for (int node = 0; node < 3; ++node) {
            const CrewState s = n.state(node);
            for (const char *user : {"U2", "U7", "U8", "U9"})
                EXPECT_FALSE(s.openCrewOf.contains(QString::fromLatin1(user)))
                    << node << " " << user << " " << s;
            EXPECT_EQ(s.openCrewOf.keys(QStringLiteral("A")).size(), 2) << node << s;
            const QStringList span = spanOf(n, node, "U2", n.c).split(QLatin1Char('|'));
            EXPECT_EQ(span.value(0), start) << node;
            EXPECT_GT(span.value(1), arriving) << node;
            EXPECT_EQ(span.value(2), QString()) << node;
        }
        for (int laptop : {1, 2})
            EXPECT_FALSE(n.history(laptop).contains(QStringLiteral("RECHAZADO")))
                << laptop << ": " << n.history(laptop).toStdString();
        nodes.reset();
        LocalDatabase::resetForTesting();
    }
}

} // namespace
