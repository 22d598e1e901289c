/*
 * Checks crew types, their slots, crew members and crew summaries as read from rows, and the
 * ordering of people within a crew. Child records are built first and handed to the parent's
 * fromRow as a list, so the expected head count and the leader are worked out from that list and
 * not from the parent's row. The last tests cover the name key that gives Spanish alphabetical
 * order, and orderCrew, which sorts by group, then leaders first, then name. orderCrew takes
 * accessor functions, so a small local struct is enough to exercise it.
 */
#include "model_rows.h"

#include "base/errors.h"
#include "models/crew_member.h"
#include "models/crew_order.h"
#include "models/crew_summary.h"
#include "models/crew_type.h"
#include "models/crew_type_slot.h"

#include <gtest/gtest.h>

namespace {

// Quantity is a QVariant parameter because tests pass it as an integer and as a floating point
// cell.
Row slotRow(const QVariant &quantity)
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("slot-1")},
                    {QStringLiteral("kind"), QStringLiteral("WORKER")},
                    {QStringLiteral("quantity"), quantity},
                    {QStringLiteral("job_role_id"), QStringLiteral("role-1")},
                    {QStringLiteral("job_role_name"), QStringLiteral("técnico electricista")}});
}

TEST(CrewTypeSlotRecord, ReadsRow)
{
    // A floating point 2.0 is accepted and read as the integer 2, though text "2" is refused in
    // the next test.
    const CrewTypeSlot slot = CrewTypeSlot::fromRow(slotRow(2.0));
    EXPECT_EQ(slot.kind, QStringLiteral("WORKER"));
    EXPECT_EQ(slot.quantity, 2);
    EXPECT_EQ(slot.jobRoleId, QStringLiteral("role-1"));
    EXPECT_EQ(slot.jobRoleName, QStringLiteral("TÉCNICO ELECTRICISTA"));
    Row anyRole = slotRow(integer(3));
    // The role id is a null cell and the role name column is removed altogether. Both end as null
    // strings, so a slot without a role loads either way and keeps its quantity.
    anyRole.set(QStringLiteral("job_role_id"), QVariant());
    anyRole = withoutColumn(anyRole, QStringLiteral("job_role_name"));
    const CrewTypeSlot any = CrewTypeSlot::fromRow(anyRole);
    EXPECT_TRUE(any.jobRoleId.isNull());
    EXPECT_TRUE(any.jobRoleName.isNull());
    EXPECT_EQ(any.quantity, 3);
}

TEST(CrewTypeSlotRecord, WrongTypesBuildNothing)
{
    const struct
    {
        const char *column;
        QVariant value;
        // When true the column is taken out and value is ignored; when false the column stays and
        // its cell is replaced. Quantity appears with both settings because a missing column and a
        // null cell must each be rejected, unlike the role columns, which may be empty but not
        // hold an integer.
        bool remove;
    } cases[] = {
        {"id", QVariant(), true},
        {"kind", integer(1), false},
        {"quantity", QVariant(), true},
        {"quantity", QVariant(), false},
        {"quantity", QStringLiteral("2"), false},
        {"job_role_id", integer(4), false},
        {"job_role_name", integer(4), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        const QString column = QString::fromLatin1(c.column);
        const Row row = c.remove ? withoutColumn(slotRow(integer(1)), column)
                                 : withColumn(slotRow(integer(1)), column, c.value);
        EXPECT_THROW(CrewTypeSlot::fromRow(row), TypeError);
    }
}

TEST(CrewTypeRecord, ExpectedPeopleAndFlags)
{
    const Row row = makeRow({{QStringLiteral("id"), QStringLiteral("ct-1")},
                             {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                             {QStringLiteral("name"), QStringLiteral("línea viva")},
                             {QStringLiteral("includes_hse"), integer(1)},
                             {QStringLiteral("is_active"), integer(0)}});
    // The three slots share the same id, and their quantities are still added one by one: 1 + 3 +
    // 1 = 5. Duplicates are therefore not merged, and an empty slot list gives 0.
    const CrewType type = CrewType::fromRow(row, {CrewTypeSlot::fromRow(slotRow(integer(1))),
                                                  CrewTypeSlot::fromRow(slotRow(integer(3))),
                                                  CrewTypeSlot::fromRow(slotRow(integer(1)))});
    EXPECT_EQ(type.name, QStringLiteral("LÍNEA VIVA"));
    EXPECT_TRUE(type.includesHse);
    EXPECT_FALSE(type.isActive);
    EXPECT_EQ(type.expectedPeople(), 5);
    EXPECT_EQ(CrewType::fromRow(row, {}).expectedPeople(), 0);
    EXPECT_THROW(CrewType::fromRow(withoutColumn(row, QStringLiteral("name")), {}), TypeError);
}

// The user id is derived from the member id, so member "2" gets "u-2" and the two ids cannot be
// confused in a comparison.
Row memberRow(const QString &id, const QString &name, const QString &kind)
{
    return makeRow({{QStringLiteral("id"), id},
                    {QStringLiteral("user_id"), QStringLiteral("u-") + id},
                    {QStringLiteral("full_name"), name},
                    {QStringLiteral("role_kind"), kind},
                    {QStringLiteral("slot_job_role_id"), QVariant()},
                    {QStringLiteral("job_role_name"), QStringLiteral("liniero")}});
}

// The three active work order cells are null, and the row must still load, which covers a crew
// with no current order.
Row crewRow()
{
    return makeRow({{QStringLiteral("id"), QStringLiteral("crew-1")},
                    {QStringLiteral("branch_id"), QStringLiteral("br-1")},
                    {QStringLiteral("name"), QStringLiteral("cuadrilla peña")},
                    {QStringLiteral("crew_type_id"), QStringLiteral("ct-1")},
                    {QStringLiteral("crew_type_name"), QStringLiteral("básica")},
                    {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                    {QStringLiteral("active_work_order_id"), QVariant()},
                    {QStringLiteral("active_work_order_label"), QVariant()},
                    {QStringLiteral("active_work_order_status"), QVariant()}});
}

TEST(CrewSummaryRecord, LeaderIsTheFirstLeaderInMemberOrder)
{
    const CrewMember worker = CrewMember::fromRow(
        memberRow(QStringLiteral("1"), QStringLiteral("ana"), QStringLiteral("WORKER")));
    const CrewMember first = CrewMember::fromRow(
        memberRow(QStringLiteral("2"), QStringLiteral("beto"), QStringLiteral("LEADER")));
    const CrewMember second = CrewMember::fromRow(
        memberRow(QStringLiteral("3"), QStringLiteral("carla"), QStringLiteral("LEADER")));
    EXPECT_EQ(worker.fullName, QStringLiteral("ANA"));
    EXPECT_EQ(worker.jobRoleName, QStringLiteral("LINIERO"));
    EXPECT_TRUE(worker.slotJobRoleId.isNull());

    // Two leaders are passed after a worker, and the expected answer is id "2", the first leader
    // in list order. Reordering the members would change the result, so callers decide which
    // leader wins by the order they supply.
    const CrewSummary crew = CrewSummary::fromRow(crewRow(), {worker, first, second});
    EXPECT_EQ(crew.name, QStringLiteral("CUADRILLA PEÑA"));
    EXPECT_EQ(crew.crewTypeName, QStringLiteral("BÁSICA"));
    // ASSERT stops the test here if there is no leader, because the next line dereferences the
    // optional.
    ASSERT_TRUE(crew.leader().has_value());
    EXPECT_EQ(crew.leader()->id, QStringLiteral("2"));
    // A list without a leader and an empty list both give an empty optional and not an error.
    EXPECT_FALSE(CrewSummary::fromRow(crewRow(), {worker}).leader().has_value());
    EXPECT_FALSE(CrewSummary::fromRow(crewRow(), {}).leader().has_value());
    // Status must be non-null, unlike the active work order columns, which are null in this same
    // row.
    EXPECT_THROW(
        CrewSummary::fromRow(withColumn(crewRow(), QStringLiteral("status"), QVariant()), {}),
        TypeError);
    EXPECT_THROW(CrewMember::fromRow(withoutColumn(
                     memberRow(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("WORKER")),
                     QStringLiteral("role_kind"))),
                 TypeError);
}

TEST(CrewNameSortKey, Table)
{
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("  ñandú "), QStringLiteral("N~ANDU")},
        {QStringLiteral("ÁLVAREZ"), QStringLiteral("ALVAREZ")},
        {QStringLiteral("álvarez"), QStringLiteral("ALVAREZ")},
        {QStringLiteral("ALVAREZ"), QStringLiteral("ALVAREZ")},
        {QStringLiteral("güiza"), QStringLiteral("GUIZA")},
        {QStringLiteral("éíóú"), QStringLiteral("EIOU")},
        {QStringLiteral("àç"), QStringLiteral("ÀÇ")},
        {QString(), QStringLiteral("")},
    };
    for (const auto &[name, key] : cases)
        EXPECT_EQ(crewNameSortKey(name), key) << name.toStdString();
}

struct Person
{
    QString name;
    bool leader;
    // Used by the grouped ordering test; the ungrouped one leaves it empty and passes no group
    // accessor.
    QString group;
};

// Reduces a list to its names so that an order can be compared in one expectation, with readable
// output on failure. Names must differ within a test, or two swapped people would go unnoticed.
QStringList names(const QList<Person> &people)
{
    QStringList out;
    for (const Person &p : people)
        out.append(p.name);
    return out;
}

TEST(OrderCrew, LeadersFirstThenSpanishNameOrder)
{
    const QList<Person> people = {
        {QStringLiteral("OSPINA"), false, {}}, {QStringLiteral("ÑANDU"), false, {}},
        {QStringLiteral("NUÑEZ"), false, {}},  {QStringLiteral("álvarez"), false, {}},
        {QStringLiteral("ZAPATA"), true, {}},  {QStringLiteral("BETANCUR"), false, {}},
        {QStringLiteral("Ávila"), true, {}},   {QStringLiteral("NUNEZ"), false, {}},
    };
    const QList<Person> before = people;
    const QList<Person> ordered = orderCrew(
        people, [](const Person &p) { return p.leader; }, [](const Person &p) { return p.name; });
    // Leaders Ávila and ZAPATA come first, sorted between themselves. Among the others, NUNEZ
    // precedes NUÑEZ because their keys NUNEZ and NUN~EZ first differ at E against the tilde, and
    // ÑANDU (N~ANDU) follows both since the tilde also sorts after U. The names come back with
    // their original case and accents, so the key serves for comparison and does not replace the
    // text.
    EXPECT_EQ(names(ordered), QStringList({QStringLiteral("Ávila"), QStringLiteral("ZAPATA"),
                                           QStringLiteral("álvarez"), QStringLiteral("BETANCUR"),
                                           QStringLiteral("NUNEZ"), QStringLiteral("NUÑEZ"),
                                           QStringLiteral("ÑANDU"), QStringLiteral("OSPINA")}));
    EXPECT_EQ(names(people), names(before)); // the given list is not changed
}

TEST(OrderCrew, GroupsComeBeforeLeadership)
{
    const QList<Person> people = {
        {QStringLiteral("BRAVO"), true, QStringLiteral("B")},
        {QStringLiteral("ZULUAGA"), false, QStringLiteral("A")},
        {QStringLiteral("ARANGO"), false, QStringLiteral("B")},
        {QStringLiteral("YEPES"), true, QStringLiteral("A")},
        {QStringLiteral("CANO"), false, QStringLiteral("Ñ")},
        {QStringLiteral("DIAZ"), false, QStringLiteral("O")},
        {QStringLiteral("ECHEVERRI"), false, QStringLiteral("N")},
    };
    // The optional fourth argument supplies the group, which outranks leadership: ZULUAGA, a
    // non-leader in group A, comes before BRAVO, who leads group B. Inside B the leader BRAVO
    // still precedes ARANGO despite the alphabet.
    const QList<Person> ordered = orderCrew(
        people, [](const Person &p) { return p.leader; }, [](const Person &p) { return p.name; },
        [](const Person &p) { return p.group; });
    // Groups follow the Spanish alphabet too, giving N, Ñ, O and so ECHEVERRI, CANO, DIAZ. Plain
    // code point order would put Ñ after O and place CANO last.
    EXPECT_EQ(names(ordered), QStringList({QStringLiteral("YEPES"), QStringLiteral("ZULUAGA"),
                                           QStringLiteral("BRAVO"), QStringLiteral("ARANGO"),
                                           QStringLiteral("ECHEVERRI"), QStringLiteral("CANO"),
                                           QStringLiteral("DIAZ")}));
}

} // namespace
