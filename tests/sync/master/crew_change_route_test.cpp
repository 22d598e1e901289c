// A crew-change decision posted to a real master on 127.0.0.1.

#include "sync_server_fixture.h"

#include "base/errors.h"
#include "sync/wire/sync_failure.h"

namespace {

using CrewChangeRouteTest = SyncServerTest;

// One approval is posted twice with the same body. The first post must swap the crew, close the
// request and answer with a snapshot; the second must be turned away because the request is no
// longer pending.
TEST_F(CrewChangeRouteTest, TheMasterDecidesOnceAndAnswersWithItsSnapshot)
{
    seedCompany(QStringLiteral("c1"), QStringLiteral("b1"));
    seedUser(QStringLiteral("jefe"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("JEFE"));
    seedUser(QStringLiteral("ana"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("ANA"));
    seedUser(QStringLiteral("beto"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("BETO"));
    // Only this user is seeded with an explicit last argument, SECTION_ADMIN; the other three take
    // the fixture's default. The decision below is posted in this user's name.
    seedUser(QStringLiteral("admin"), QStringLiteral("c1"), QStringLiteral("b1"),
             QStringLiteral("ADMIN"), QStringLiteral("SECTION_ADMIN"));
    Connection &c = store().db();
    const QString now = LocalDatabase::now();
    c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, "
                             "status, created_at, created_by, updated_at, updated_by) VALUES "
                             "('wo1', 'b1', 'OTP-2026-000001', 'PREVENTIVE', 'T', 'IN_PROGRESS', "
                             "?, 'x', ?, 'x')"),
              {now, now});
    // Only jefe, as leader, and ana get a membership row. Beto gets none, so the active row read
    // for beto after the post has to come from the decision itself.
    for (const auto &[user, leader] : {std::pair{"jefe", 1}, std::pair{"ana", 0}})
        c.execute(QStringLiteral("INSERT INTO work_order_members (id, work_order_id, user_id, "
                                 "is_leader, is_active, assigned_at, assigned_by) "
                                 "VALUES (?, 'wo1', ?, ?, 1, ?, 'x')"),
                  {LocalDatabase::newId(), QString::fromLatin1(user), leader, now});
    // PENDING is the state the first post needs: r1 asks for ana to give way to beto on wo1.
    c.execute(QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, requested_by, "
                             "current_user_id, proposed_user_id, reason, status, created_at, "
                             "updated_at) VALUES ('r1', 'wo1', 'jefe', 'ana', 'beto', 'MOTIVO', "
                             "'PENDING', ?, ?)"),
              {now, now});

    const QByteArray body = R"({"userId":"admin","requestId":"r1","approve":true,"response":null})";
    const HttpReply reply = send("POST", QStringLiteral("/api/v1/crew-change/respond"), body);
    // Stops here on any other status, printing the reply body, since the checks below read what an
    // accepted decision wrote.
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_TRUE(reply.json().contains("snapshot"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT is_active FROM work_order_members "
                                      "WHERE work_order_id = 'wo1' AND user_id = 'beto'"))
                  .toInt(),
              1);
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT is_active FROM work_order_members "
                                      "WHERE work_order_id = 'wo1' AND user_id = 'ana'"))
                  .toInt(),
              0);
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT status FROM crew_change_requests")).toString(),
              QStringLiteral("APPROVED"));
    // The deciding user came in the body's userId; answering the request must not leave anyone
    // signed in on the master's own store.
    EXPECT_FALSE(store().currentUser().has_value());

    // By now r1 is APPROVED, so the identical body breaks a rule: the reply is a 500 whose error
    // carries kRulePrefix before the message.
    const HttpReply again = send("POST", QStringLiteral("/api/v1/crew-change/respond"), body);
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(again.error(),
              syncfailure::kRulePrefix + QStringLiteral("ESTA SOLICITUD YA FUE ATENDIDA."));
}

} // namespace
