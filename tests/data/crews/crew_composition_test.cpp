/*
 * Tests the rules that decide which kind of crew member a person counts as and how people are
 * matched to the places a crew type asks for. Small builders make slots, members and types in
 * memory, and a fixed table of job roles supplies the facts the rules look up, so no database is
 * involved. The tests contrast the exact arrangement, which succeeds for the whole crew or gives
 * nothing, with the one for the editor, which places people even where they do not match.
 */
#include "data/crews/crew_composition.h"

#include <gtest/gtest.h>

namespace {

using namespace crew_composition;

CrewTypeSlot slot(const QString &id, const QString &kind, qint64 quantity,
                  const QString &jobRoleId = QString())
{
    CrewTypeSlot s;
    s.id = id;
    s.kind = kind;
    s.quantity = quantity;
    s.jobRoleId = jobRoleId;
    return s;
}

// Leaves the job role's name empty unless it is given, so by default a member's role is known only
// through its id in kRoles.
CrewMember member(const QString &userId, const QString &kind, const QString &jobRoleId,
                  const QString &jobRoleName = QString())
{
    CrewMember m;
    m.id = QStringLiteral("m-") + userId;
    m.userId = userId;
    m.fullName = userId.toUpper();
    m.roleKind = kind;
    m.slotJobRoleId = jobRoleId;
    m.jobRoleName = jobRoleName;
    return m;
}

CrewType typeOf(const QList<CrewTypeSlot> &slotList)
{
    CrewType type;
    type.id = QStringLiteral("t");
    type.typeSlots = slotList;
    return type;
}

// H1 and H2 each carry HSE in one place only, H1 in the second value and H2 in the name, so the
// tests can show that either is enough. The other three have it in neither.
const JobRoleFactsById kRoles = {
    {QStringLiteral("J1"), {QStringLiteral("JEFE"), QStringLiteral("MANTENIMIENTO")}},
    {QStringLiteral("J2"), {QStringLiteral("LINIERO"), QStringLiteral("MANTENIMIENTO")}},
    {QStringLiteral("J3"), {QStringLiteral("AYUDANTE"), QStringLiteral("MANTENIMIENTO")}},
    {QStringLiteral("H1"), {QStringLiteral("INSPECTOR"), QStringLiteral("HSE")}},
    {QStringLiteral("H2"), {QStringLiteral("TÉCNICO HSE"), QStringLiteral("MANTENIMIENTO")}},
};

TEST(CrewComposition, RealKindFollowsTheJobRole)
{
    struct Case
    {
        CrewMember member;
        const char *kind;
    };
    // A leader stays LEADER even with an HSE role (a). For the others an HSE role wins over the
    // stored kind (b, c), and without a role id the name decides, whatever its case (d). A stored
    // HSE is kept if nothing is known about the role (e), but becomes WORKER when the role is a
    // different one (f).
    const QList<Case> cases = {
        {member(QStringLiteral("a"), QStringLiteral("LEADER"), QStringLiteral("H1")), "LEADER"},
        {member(QStringLiteral("b"), QStringLiteral("WORKER"), QStringLiteral("H1")), "HSE"},
        {member(QStringLiteral("c"), QStringLiteral("WORKER"), QStringLiteral("H2")), "HSE"},
        {member(QStringLiteral("d"), QStringLiteral("SUPPORT"), QString(),
                QStringLiteral("Coordinadora hse")),
         "HSE"},
        {member(QStringLiteral("e"), QStringLiteral("HSE"), QString()), "HSE"},
        {member(QStringLiteral("f"), QStringLiteral("HSE"), QStringLiteral("J2")), "WORKER"},
        {member(QStringLiteral("g"), QStringLiteral("SUPPORT"), QStringLiteral("J3")), "SUPPORT"},
        {member(QStringLiteral("h"), QStringLiteral("WORKER"), QStringLiteral("J2")), "WORKER"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(realCrewMemberKind(c.member, kRoles), QString::fromLatin1(c.kind))
            << c.member.userId.toStdString();
}

TEST(CrewComposition, ExactArrangementPlacesEveryoneOrNothing)
{
    // The type has three units, one for the leader and two for workers. A unit's key is the slot
    // id and a position counted from zero, so the worker slot gives W:0 and W:1.
    const CrewType type = typeOf({slot(QStringLiteral("L"), QStringLiteral("LEADER"), 1,
                                       QStringLiteral("J1")),
                                  slot(QStringLiteral("W"), QStringLiteral("WORKER"), 2)});
    const QList<CrewMember> crew = {
        member(QStringLiteral("l"), QStringLiteral("LEADER"), QStringLiteral("J1")),
        member(QStringLiteral("w"), QStringLiteral("WORKER"), QStringLiteral("J2")),
        member(QStringLiteral("s"), QStringLiteral("SUPPORT"), QStringLiteral("J3"))};
    const std::optional<CrewPlacement> placement = exactCrewArrangement(type, crew, kRoles);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->value(QStringLiteral("L:0")).userId, QStringLiteral("l"));
    EXPECT_EQ(placement->value(QStringLiteral("W:0")).userId, QStringLiteral("w"));
    // The support member fills the second worker unit, since this slot does not ask for a job
    // role.
    EXPECT_EQ(placement->value(QStringLiteral("W:1")).userId, QStringLiteral("s"));

    QList<CrewMember> tooMany = crew;
    // A fourth person finds no unit among the three, so the result is empty instead of a placement
    // that leaves somebody out.
    tooMany.append(member(QStringLiteral("x"), QStringLiteral("WORKER"), QStringLiteral("J2")));
    EXPECT_FALSE(exactCrewArrangement(type, tooMany, kRoles));

    const CrewType hseType = typeOf({slot(QStringLiteral("L"), QStringLiteral("LEADER"), 1),
                                     slot(QStringLiteral("H"), QStringLiteral("HSE"), 1)});
    // Here the numbers agree, two people for two units, but nobody counts as HSE, so the exact
    // arrangement fails.
    EXPECT_FALSE(exactCrewArrangement(
        hseType,
        {member(QStringLiteral("l"), QStringLiteral("LEADER"), QStringLiteral("J1")),
         member(QStringLiteral("w"), QStringLiteral("WORKER"), QStringLiteral("J2"))},
        kRoles));
}

TEST(CrewComposition, UnitsThatNeedAJobRoleAreFilledFirst)
{
    // The unrestricted slot is listed first, yet W2 goes to the J2 unit.
    const CrewType type =
        typeOf({slot(QStringLiteral("L"), QStringLiteral("LEADER"), 1),
                slot(QStringLiteral("A"), QStringLiteral("WORKER"), 1),
                slot(QStringLiteral("B"), QStringLiteral("WORKER"), 1, QStringLiteral("J2"))});
    // w2 comes first in the list and would also fit unit A. If A took w2, only w3 with role J3
    // would be left for B, which asks for J2, and the crew could not be placed.
    const std::optional<CrewPlacement> placement = exactCrewArrangement(
        type,
        {member(QStringLiteral("l"), QStringLiteral("LEADER"), QStringLiteral("J1")),
         member(QStringLiteral("w2"), QStringLiteral("WORKER"), QStringLiteral("J2")),
         member(QStringLiteral("w3"), QStringLiteral("WORKER"), QStringLiteral("J3"))},
        kRoles);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->value(QStringLiteral("B:0")).userId, QStringLiteral("w2"));
    EXPECT_EQ(placement->value(QStringLiteral("A:0")).userId, QStringLiteral("w3"));
}

TEST(CrewComposition, EditorPlacementNeverPutsANonLeaderInTheLeaderUnit)
{
    const CrewType type =
        typeOf({slot(QStringLiteral("L"), QStringLiteral("LEADER"), 1, QStringLiteral("J1")),
                slot(QStringLiteral("W"), QStringLiteral("WORKER"), 2, QStringLiteral("J2")),
                slot(QStringLiteral("H"), QStringLiteral("HSE"), 1)});
    // The result is a plain placement and not an optional one. Nobody here is a leader, so L:0
    // stays free. b fits W:0 by kind and role, while h and a go to W:1 and H:0 although neither
    // matches the kind of that unit.
    const CrewPlacement placement = arrangeCrewMembers(
        type, {member(QStringLiteral("h"), QStringLiteral("HSE"), QStringLiteral("H1")),
               member(QStringLiteral("a"), QStringLiteral("SUPPORT"), QStringLiteral("J3")),
               member(QStringLiteral("b"), QStringLiteral("WORKER"), QStringLiteral("J2"))});
    EXPECT_FALSE(placement.contains(QStringLiteral("L:0")));
    EXPECT_EQ(placement.value(QStringLiteral("W:0")).userId, QStringLiteral("b"));
    EXPECT_EQ(placement.value(QStringLiteral("W:1")).userId, QStringLiteral("h"));
    EXPECT_EQ(placement.value(QStringLiteral("H:0")).userId, QStringLiteral("a"));
    // All three people are placed, so the empty leader unit is the only gap.
    EXPECT_EQ(placement.size(), 3);
    EXPECT_EQ(slotUnitKey(QStringLiteral("abc"), 2), QStringLiteral("abc:2"));
}

} // namespace
