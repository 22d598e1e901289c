// Leader changes made apart, merged on one node from a copy written by hand:
// of two leaders of one crew, the one this node holds stands. A membership
// closed by a leader change ended its leader's place in that crew, never a
// move of his. When his later leadership of another crew gives way, or the
// crew he was replaced in changes its leader again, he is taken back nowhere, and an incoming closing by a leader change is taken whatever
// gave way here. Nor is a closing that gave way in a merge: it lost to a
// newer change, and is never where a move that gives way took its person from.

#include "sync/sync_fixture.h"

#include "data/crews/crew_store.h"
#include "sync/merge/snapshot_merge.h"

#include <QTemporaryDir>

using namespace syncfixture;

namespace {

const QString kChanged = QStringLiteral("CAMBIO DE JEFE DE CUADRILLA");
const QString kLeaderRefused = QStringLiteral("CAMBIO DE JEFE RECHAZADO");
const QString kTransfer = QStringLiteral("TRASLADO CONFIRMADO");

// Times a few milliseconds apart, as changes made one after the other.
QString at(int ms)
{
    return QStringLiteral("2026-01-02T08:00:00.%1Z").arg(ms, 3, 10, QLatin1Char('0'));
}

// One membership: id, crew (X, Y, K or Z), person, role, start, end ("" open), reason.
struct Member
{
    const char *id, *crew, *user, *role;
    QString from, until;
    QString reason;
};

// How a membership ends up: open, or closed at `until` for `reason`.
struct Outcome
{
    const char *id;
    QString until, reason;
};

struct LeaderCase
{
    const char *name;
    QList<Member> here, incoming;
    QList<Outcome> expected;
};

class LeaderChangesMerged : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        openAsSuperAdmin(m_dir.path());
        seedOrganization();
        for (int i = 5; i <= 12; ++i)
            put(QStringLiteral("users"), {{"id", QStringLiteral("U%1").arg(i)},
                                          {"company_id", "C1"},
                                          {"branch_id", "B1"},
                                          {"full_name", QStringLiteral("PERSONA %1").arg(i)},
                                          {"username", QStringLiteral("10%1").arg(i)},
                                          {"role", "WORKER"}});
        const QString type = LocalDatabase::instance().crews().createCrewType(
            QStringLiteral("B1"), false, QStringLiteral("línea"),
            {{QStringLiteral("LEADER"), 1, QString()}, {QStringLiteral("WORKER"), 2, QString()}});
        for (const char *crew : {"X", "Y", "K", "Z"})
            put(QStringLiteral("crews"), {{"id", crew},
                                          {"branch_id", "B1"},
                                          {"crew_type_id", type},
                                          {"name", QStringLiteral("CUADRILLA %1").arg(crew)},
                                          {"created_at", kT0},
                                          {"updated_at", kT0}});
    }
    void TearDown() override { LocalDatabase::resetForTesting(); }

    static QVariantMap values(const Member &m)
    {
        return {{"id", m.id},
                {"crew_id", m.crew},
                {"user_id", m.user},
                {"role_kind", m.role},
                {"effective_from", m.from},
                {"effective_until", m.until.isEmpty() ? QVariant() : QVariant(m.until)},
                {"changed_by", "local-super-admin"},
                {"change_reason", m.reason.isEmpty() ? QVariant() : QVariant(m.reason)},
                {"created_at", m.from}};
    }

    QTemporaryDir m_dir;
};

TEST_F(LeaderChangesMerged, AClosingByALeaderChangeIsNeverTheEndOfAMove)
{
    const QString t0 = kT0;
    const LeaderCase cases[] = {
        {"replaced in X on the sender and chosen there to lead Y, where this node holds "
         "another leader",
         // The sender's U6 takes X from U5 (at 100) and U5 leads Y from
         // 160; here U12 leads Y from 164. U12 stands, as this node holds
         // him: U5's leadership of Y gives way and takes him back nowhere,
         // X keeps U6 as its leader.
         {{"x5", "X", "U5", "LEADER", t0, {}, {}},
          {"x7", "X", "U7", "WORKER", t0, {}, {}},
          {"x8", "X", "U8", "WORKER", t0, {}, {}},
          {"y9", "Y", "U9", "LEADER", t0, at(164), kChanged},
          {"y12", "Y", "U12", "LEADER", at(164), {}, kChanged},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}},
          {"y11", "Y", "U11", "WORKER", t0, {}, {}}},
         {{"x5", "X", "U5", "LEADER", t0, at(100), kChanged},
          {"x6", "X", "U6", "LEADER", at(100), {}, kChanged},
          {"x7", "X", "U7", "WORKER", t0, {}, {}},
          {"x8", "X", "U8", "WORKER", t0, {}, {}},
          {"y9", "Y", "U9", "LEADER", t0, at(160), kChanged},
          {"y5", "Y", "U5", "LEADER", at(160), {}, kChanged},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}},
          {"y11", "Y", "U11", "WORKER", t0, {}, {}}},
         {{"x5", at(100), kChanged},
          {"x6", {}, {}},
          {"y5", at(160), kLeaderRefused},
          {"y12", {}, {}}}},
        {"chosen apart to lead a crew while this node holds him in another",
         // Here U5 works in Y (from 100) and U7 took K from U6 at 200. The
         // sender, which saw neither, made U5 K's leader at 300. His newer
         // leadership closes his place in Y, then gives way to U7, held
         // here: his place in Y stands as this node held it.
         {{"y9", "Y", "U9", "LEADER", t0, {}, {}},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}},
          {"y5", "Y", "U5", "WORKER", at(100), {}, {}},
          {"k6", "K", "U6", "LEADER", t0, at(200), kChanged},
          {"k7", "K", "U7", "LEADER", at(200), {}, kChanged},
          {"k8", "K", "U8", "WORKER", t0, {}, {}}},
         {{"y9", "Y", "U9", "LEADER", t0, {}, {}},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}},
          {"k6", "K", "U6", "LEADER", t0, at(300), kChanged},
          {"k5", "K", "U5", "LEADER", at(300), {}, kChanged},
          {"k8", "K", "U8", "WORKER", t0, {}, {}}},
         {{"y5", {}, {}}, {"k5", at(300), kLeaderRefused}, {"k6", at(200), kChanged}, {"k7", {}, {}}}},
        {"replaced by one who was replaced again on the sender",
         // Here U6 took K from U5 at 312; the sender made U6 its leader at
         // 258 and U5 again at 317. U6 stands, as this node holds him: U5's
         // leadership from 317 gives way and takes him back nowhere.
         {{"k5", "K", "U5", "LEADER", t0, at(312), kChanged},
          {"k6", "K", "U6", "LEADER", at(312), {}, kChanged},
          {"k7", "K", "U7", "WORKER", t0, {}, {}},
          {"k8", "K", "U8", "WORKER", t0, {}, {}}},
         {{"k5", "K", "U5", "LEADER", t0, at(258), kChanged},
          {"k6b", "K", "U6", "LEADER", at(258), at(317), kChanged},
          {"k5b", "K", "U5", "LEADER", at(317), {}, kChanged},
          {"k7", "K", "U7", "WORKER", t0, {}, {}},
          {"k8", "K", "U8", "WORKER", t0, {}, {}}},
         {{"k5", at(258), kChanged},
          {"k6", {}, {}},
          {"k6b", at(317), kChanged},
          {"k5b", at(317), kLeaderRefused}}},
        {"replaced in X on the sender, whose leadership of Y gave way here",
         // Here U5's leadership of Y (from 160) gave way before; the
         // sender's closing of his place in X at 100, by U6's leadership,
         // is taken as it was written.
         {{"x5", "X", "U5", "LEADER", t0, {}, {}},
          {"x7", "X", "U7", "WORKER", t0, {}, {}},
          {"x8", "X", "U8", "WORKER", t0, {}, {}},
          {"y5", "Y", "U5", "LEADER", at(160), at(160), kLeaderRefused},
          {"y9", "Y", "U9", "LEADER", t0, {}, {}},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}}},
         {{"x5", "X", "U5", "LEADER", t0, at(100), kChanged},
          {"x6", "X", "U6", "LEADER", at(100), {}, kChanged},
          {"x7", "X", "U7", "WORKER", t0, {}, {}},
          {"x8", "X", "U8", "WORKER", t0, {}, {}}},
         {{"x5", at(100), kChanged}, {"x6", {}, {}}, {"y5", at(160), kLeaderRefused}}},
        {"whose older leadership of another crew lost to the one that gives way",
         // Here U5 leads Y from 380 and U6 leads K from 200. The sender's
         // older U5 leadership of K (from 100) loses to U5's here, and its
         // U4 takes Y from 385, which gives way to U5, held here: U4 is
         // taken nowhere, U5's leadership of K stays closed as having given
         // way, K keeps U6 alone and is not refused, so the sender's
         // earlier end of U12's place in K is taken.
         {{"y9", "Y", "U9", "LEADER", t0, at(380), kChanged},
          {"y5", "Y", "U5", "LEADER", at(380), {}, kChanged},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}},
          {"y11", "Y", "U11", "WORKER", t0, {}, {}},
          {"k6", "K", "U6", "LEADER", at(200), {}, kChanged},
          {"k7", "K", "U7", "WORKER", t0, {}, {}},
          {"k8", "K", "U8", "WORKER", t0, {}, {}},
          {"k12", "K", "U12", "WORKER", t0, at(150), QStringLiteral("ROTACIÓN")}},
         {{"k5", "K", "U5", "LEADER", at(100), {}, kChanged},
          {"k12", "K", "U12", "WORKER", t0, at(140), QStringLiteral("ROTACIÓN")},
          {"y9", "Y", "U9", "LEADER", t0, at(385), kChanged},
          {"y4", "Y", "U4", "LEADER", at(385), {}, kChanged},
          {"y10", "Y", "U10", "WORKER", t0, {}, {}},
          {"y11", "Y", "U11", "WORKER", t0, {}, {}}},
         {{"y5", {}, {}},
          {"y4", at(385), kLeaderRefused},
          {"k5", at(380), QStringLiteral("TRASLADO RECHAZADO")},
          {"k6", {}, {}},
          {"k12", at(140), QStringLiteral("ROTACIÓN")}}},
        {"whose place in a refused crew was kept for an earlier attempt",
         // Here U3 moved from X into Z, a new crew U4 leads, at 100. The
         // sender, which saw neither, moved U2 from X into Y at 200 and made
         // U4 K's leader at 300, then U9 at 400. U4 leaves Z for his newer
         // (closed) leadership and U3 goes back to X, so Z is refused; U4
         // stays kept in it, with U3: Z is never left without its leader,
         // and U2's move gives way so that X keeps its second person.
         {{"x1", "X", "U1", "LEADER", t0, {}, {}},
          {"x2", "X", "U2", "WORKER", t0, {}, {}},
          {"x3", "X", "U3", "WORKER", t0, at(100), kTransfer},
          {"z4", "Z", "U4", "LEADER", at(100), {}, {}},
          {"z3", "Z", "U3", "WORKER", at(100), {}, {}},
          {"y5", "Y", "U5", "LEADER", t0, {}, {}},
          {"y6", "Y", "U6", "WORKER", t0, {}, {}},
          {"k7", "K", "U7", "LEADER", t0, {}, {}},
          {"k8", "K", "U8", "WORKER", t0, {}, {}}},
         {{"x1", "X", "U1", "LEADER", t0, {}, {}},
          {"x2", "X", "U2", "WORKER", t0, at(200), kTransfer},
          {"x3", "X", "U3", "WORKER", t0, {}, {}},
          {"y2", "Y", "U2", "WORKER", at(200), {}, {}},
          {"y5", "Y", "U5", "LEADER", t0, {}, {}},
          {"y6", "Y", "U6", "WORKER", t0, {}, {}},
          {"k7", "K", "U7", "LEADER", t0, at(300), kChanged},
          {"k4", "K", "U4", "LEADER", at(300), at(400), kChanged},
          {"k9", "K", "U9", "LEADER", at(400), {}, kChanged},
          {"k8", "K", "U8", "WORKER", t0, {}, {}}},
         {{"z4", {}, {}},
          {"z3", {}, {}},
          {"x2", {}, {}},
          {"x3", at(100), kTransfer},
          {"y2", at(200), QStringLiteral("TRASLADO RECHAZADO")},
          {"k4", at(400), kChanged},
          {"k9", {}, {}}}},
    };
    for (const LeaderCase &leaderCase : cases) {
        SCOPED_TRACE(leaderCase.name);
        Connection &sql = LocalDatabase::instance().db();
        sql.exec(QStringLiteral("DELETE FROM crew_memberships"));
        for (const Member &member : leaderCase.here)
            put(QStringLiteral("crew_memberships"), values(member));
        Json rows = Json::array();
        for (const Member &member : leaderCase.incoming)
            rows.push_back(rowJson(values(member)));
        SnapshotMerge merge(LocalDatabase::instance());
        ASSERT_NO_THROW(merge.mergeRemoteSnapshot(snapshotWith({{"crew_memberships", rows}})));

        for (const Outcome &outcome : leaderCase.expected) {
            const QVariantMap row = rowById(QStringLiteral("crew_memberships"),
                                            QString::fromLatin1(outcome.id));
            if (row.isEmpty()) {
                ADD_FAILURE() << outcome.id << " is missing";
                continue;
            }
            const QString until = row.value(QStringLiteral("effective_until")).toString();
            EXPECT_EQ(until.toStdString(), outcome.until.toStdString()) << outcome.id;
            if (!outcome.until.isEmpty())
                EXPECT_EQ(row.value(QStringLiteral("change_reason")).toString().toStdString(),
                          outcome.reason.toStdString())
                    << outcome.id;
        }
        // Every crew keeps one leader and a second person.
        Statement crews(sql, QStringLiteral(
                                 "SELECT c.id, COUNT(m.id), SUM(m.role_kind = 'LEADER') FROM crews "
                                 "c LEFT JOIN crew_memberships m ON m.crew_id = c.id AND "
                                 "m.effective_until IS NULL GROUP BY c.id HAVING COUNT(m.id) > 0"));
        while (crews.step()) {
            EXPECT_GE(crews.column(1).toLongLong(), 2) << crews.column(0).toString().toStdString();
            EXPECT_EQ(crews.column(2).toLongLong(), 1) << crews.column(0).toString().toStdString();
        }
    }
}

// Two closings of one membership at the same end, one telling why and one
// not: the one that tells why stays, whichever of the two this node held, so
// every node keeps the same.
TEST_F(LeaderChangesMerged, AClosingTieKeepsItsReasonInBothOrders)
{
    const QString t0 = kT0;
    for (const bool reasonHere : {true, false}) {
        SCOPED_TRACE(reasonHere ? "the reason held here" : "the reason arriving");
        Connection &sql = LocalDatabase::instance().db();
        sql.exec(QStringLiteral("DELETE FROM crew_memberships"));
        const auto x5 = [&](bool withReason) {
            return Member{"x5", "X", "U5", "LEADER", t0, at(100), withReason ? kChanged : QString()};
        };
        const QList<Member> crew{{"x6", "X", "U6", "LEADER", at(100), {}, kChanged},
                                 {"x7", "X", "U7", "WORKER", t0, {}, {}}};
        for (const Member &member : crew + QList<Member>{x5(reasonHere)})
            put(QStringLiteral("crew_memberships"), values(member));
        Json rows = Json::array();
        for (const Member &member : crew + QList<Member>{x5(!reasonHere)})
            rows.push_back(rowJson(values(member)));
        SnapshotMerge merge(LocalDatabase::instance());
        ASSERT_NO_THROW(merge.mergeRemoteSnapshot(snapshotWith({{"crew_memberships", rows}})));
        const QVariantMap row = rowById(QStringLiteral("crew_memberships"), QStringLiteral("x5"));
        EXPECT_EQ(row.value(QStringLiteral("effective_until")).toString(), at(100));
        EXPECT_EQ(row.value(QStringLiteral("change_reason")).toString(), kChanged);
    }
}

} // namespace
