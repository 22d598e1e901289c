// Crew moves made on two laptops apart, exchanged with the master in both
// orders and through both protocols (whole copies and the exchange of
// changes): every membership is merged as a row of its own, so a moved worker
// ends in his newest crew on every node, the end of his transfer stays as it
// was written, and a stale copy of a crew edited later never brings back its
// old list. Two moves out of one crew stand together when the crew stays
// whole; otherwise the one the master took first stands and the later one
// gives way, and the laptop that made it reads so in its history. A crew
// deleted on one laptop stays deleted with every membership closed, and of
// two leaders chosen apart the one the master took first stands.

#include "sync/merge/crew_three_nodes.h"

using namespace crewnodes;

namespace {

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

// Out of a crew of three only one can go: the move the master takes first
// stands, and the other, arriving later, gives way; its person stays in his
// crew, and the laptop that made it reads it in the history of that exchange.
// The move that stood keeps the end it was written with.
TEST_F(CrewMoves, OfTwoMovesThatCannotBothStandTheOneTakenFirstStays)
{
    inEachOrder(
        [](ThreeNodes &n) {
            n.open(1);
            n.move("U2", n.a, n.b);
            n.open(2);
            n.move("U3", n.a, n.c);
        },
        [](ThreeNodes &n, bool laptopTwoFirst) {
            const char *stood = laptopTwoFirst ? "U3" : "U2";
            const QString into = laptopTwoFirst ? QStringLiteral("C") : QStringLiteral("B");
            const char *gave = laptopTwoFirst ? "U2" : "U3";
            const QString refusedInto = laptopTwoFirst ? QStringLiteral("B") : QStringLiteral("C");
            const int refusedOn = laptopTwoFirst ? 1 : 2;
            for (int node = 0; node < 3; ++node) {
                const CrewState s = n.state(node);
                EXPECT_EQ(s.openCrewOf.value(QString::fromLatin1(stood)), into) << node << s;
                EXPECT_EQ(s.openCrewOf.value(QString::fromLatin1(gave)), QStringLiteral("A"))
                    << node << s;
                EXPECT_TRUE(s.closed.contains(QStringLiteral("A|%1|").arg(stood) + kTransfer))
                    << node << s;
                EXPECT_TRUE(s.closed.contains(
                    QStringLiteral("%1|%2|TRASLADO RECHAZADO").arg(refusedInto, gave)))
                    << node << s;
            }
            const QString refused = QStringLiteral("TRASLADO RECHAZADO: PERSONA %1 SIGUE EN %2; "
                                                   "SIN ÉL, LA CUADRILLA QUEDARÍA SIN JEFE O SIN "
                                                   "SU SEGUNDA PERSONA.")
                                        .arg(QString::fromLatin1(gave + 1), n.crewName(n.a));
            const QString history = n.history(refusedOn);
            EXPECT_TRUE(history.contains(refused)) << history.toStdString();
            EXPECT_FALSE(n.history(3 - refusedOn).contains(QStringLiteral("RECHAZADO")));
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

// What an office does apart that a merge must not lose, in each order of the
// exchanges and through both protocols: where each person stays open (an
// empty crew: in none), and what the laptop that made a change that gave way
// reads in its history.
struct ApartOutcome
{
    QMap<QString, QString> openIn; // person -> crew letter, "" for none
    int namingLaptop = 0;          // 0: neither laptop reads a refusal
    // The sentence that laptop reads, with %A, %B, %C for the crews' names as
    // the master has them.
    QString named;
};

struct ApartCase
{
    const char *name;
    std::function<void(ThreeNodes &)> work;
    ApartOutcome laptopOneFirst;
    // None: the same as when laptop 1 exchanges first.
    std::optional<ApartOutcome> laptopTwoFirst;
};

TEST_F(CrewMoves, ChangesMadeApartEndAsTheMasterTookThemInEveryOrder)
{
    const auto archive = [](ThreeNodes &n, const QString &crew) { n.crews().archiveCrew(crew); };
    // The move into C arrives after C's deletion: it gives way. Arriving
    // before, it stood, and the deletion frees its person with the others.
    const ApartOutcome moveIntoDeletedRefused{
        {{"U2", "A"}, {"U7", ""}, {"U8", ""}, {"U9", ""}},
        1,
        QStringLiteral("TRASLADO RECHAZADO: PERSONA 2 NO ENTRA EN %C, CUADRILLA ELIMINADA EN "
                       "OTRO EQUIPO; SIGUE EN %A.")};
    const ApartOutcome moveIntoDeletedStood{
        {{"U2", ""}, {"U3", "A"}, {"U7", ""}, {"U8", ""}, {"U9", ""}}, 0, {}};
    const QString leaderRefused = QStringLiteral(
        "CAMBIO DE JEFE RECHAZADO: PERSONA %1 NO QUEDA COMO JEFE DE %A, QUE YA TIENE OTRO JEFE; "
        "QUEDA SIN CUADRILLA.");
    const ApartCase cases[] = {
        {"a move into a crew another laptop deletes later",
         [&](ThreeNodes &n) {
             n.open(1);
             n.move("U2", n.a, n.c);
             n.open(2);
             archive(n, n.c);
         },
         moveIntoDeletedStood,
         moveIntoDeletedRefused},
        {"a move into a crew another laptop deleted before",
         [&](ThreeNodes &n) {
             n.open(2);
             archive(n, n.c);
             n.open(1);
             n.move("U2", n.a, n.c);
         },
         moveIntoDeletedStood,
         moveIntoDeletedRefused},
        {"a move out of a crew another laptop deleted before",
         [&](ThreeNodes &n) {
             n.open(2);
             archive(n, n.c);
             n.open(1);
             n.move("U8", n.c, n.a);
         },
         {{{"U8", "A"}, {"U7", ""}, {"U9", ""}, {"U2", "A"}}, 0, {}},
         std::nullopt},
        {"two leaders chosen apart",
         [](ThreeNodes &n) {
             n.open(1);
             n.crews().changeCrewLeader(n.a, QStringLiteral("U10"));
             n.open(2);
             n.crews().changeCrewLeader(n.a, QStringLiteral("U11"));
         },
         {{{"U10", "A"}, {"U11", ""}, {"U1", ""}, {"U2", "A"}}, 2, leaderRefused.arg(11)},
         ApartOutcome{{{"U11", "A"}, {"U10", ""}, {"U1", ""}, {"U2", "A"}},
                      1,
                      leaderRefused.arg(10)}},
        {"an older move of a person arriving after his newer one",
         [](ThreeNodes &n) {
             n.open(1);
             n.move("U2", n.a, n.b);
             n.open(2);
             n.move("U2", n.a, n.c);
         },
         {{{"U2", "C"}, {"U3", "A"}}, 1, QStringLiteral("TRASLADO RECHAZADO: PERSONA 2 SIGUE EN %C.")},
         std::nullopt},
    };
    for (const ApartCase &apart : cases) {
        SCOPED_TRACE(apart.name);
        inEachOrder(
            apart.work,
            [&apart](ThreeNodes &n, bool laptopTwoFirst) {
                const ApartOutcome &outcome = laptopTwoFirst && apart.laptopTwoFirst
                                                  ? *apart.laptopTwoFirst
                                                  : apart.laptopOneFirst;
                for (int node = 0; node < 3; ++node) {
                    const CrewState s = n.state(node);
                    for (auto it = outcome.openIn.begin(); it != outcome.openIn.end(); ++it)
                        EXPECT_EQ(s.openCrewOf.value(it.key()), it.value())
                            << "node " << node << " " << it.key().toStdString();
                }
                n.open(0);
                QString named = outcome.named;
                named.replace(QStringLiteral("%A"), n.crewName(n.a))
                    .replace(QStringLiteral("%B"), n.crewName(n.b))
                    .replace(QStringLiteral("%C"), n.crewName(n.c));
                for (int laptop : {1, 2}) {
                    const QString history = n.history(laptop);
                    if (laptop == outcome.namingLaptop)
                        EXPECT_TRUE(history.contains(named))
                            << "laptop " << laptop << ": " << history.toStdString();
                    else
                        EXPECT_FALSE(history.contains(QStringLiteral("RECHAZADO")))
                            << "laptop " << laptop << ": " << history.toStdString();
                }
            },
            !apart.laptopTwoFirst.has_value());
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
        QStringLiteral("TRASLADO RECHAZADO: PERSONA 6 SIGUE EN %1; SIN ÉL, LA CUADRILLA QUEDARÍA "
                       "SIN JEFE O SIN SU SEGUNDA PERSONA.")
            .arg(n.crewName(n.b));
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
