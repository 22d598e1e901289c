// End to end for chat threads and memberships: this process is a client node
// against a real master (its own process) behind a real TLS front on
// 127.0.0.1. Rows "made on the master" are written into the master's file.

#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "data/organization/organization_store.h"
#include "data/workforce/worker_store.h"
#include "master_front_fixture.h"
#include "support/chat_seed.h"
#include "support/run_task.h"
#include "support/test_master.h"
#include "support/test_store.h"
#include "support/tls_front.h"
#include "sync/client/local_sync_client.h"
#include "sync/merge/change_log.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {


// The task is taken by value and moved on because a QCoro task cannot be copied. Tests get a plain
// result and can assert on it at once, without being coroutines themselves.
template <typename T> T run(QCoro::Task<T> task)
{
    return testSupport::runTask(std::move(task));
}

// Every test starts with the same data on both nodes: one company and branch, three workers, order
// OT-1 and a published programme that puts the first two workers on it. Tests then change one
// side, run the chat lane or a full exchange, and compare the client's rows with the master's.
class ChatSyncEndToEndTest : public MasterFrontTest
{
protected:
    void SetUp() override
    {
        // An assertion that fails inside the base SetUp returns from that function only, so this
        // one has to ask whether the start went well before it uses the client.
        MasterFrontTest::SetUp();
        if (!startedWell())
            return;
        openClient(QStringLiteral("a"));
        ASSERT_TRUE(link().ok);

        // The organisation, made on the client and taken to the master.
        signInSuperAdmin();
        CompanyInput company;
        company.name = QStringLiteral("ACME");
        company.nit = QStringLiteral("900123456");
        company.arl = QStringLiteral("SURA");
        company.address = QStringLiteral("CALLE 1");
        company.phone = QStringLiteral("3001234567");
        company.email = QStringLiteral("a@acme.co");
        m_company = store().organization().createCompany(company);
        m_branch = store().organization().createBranch(
            BranchInput{m_company, QStringLiteral("NORTE"), QStringLiteral("CALI")});
        // The order of this list fixes the indexes the tests use: m_users[0] is Ana, m_users[1]
        // Luis and m_users[2] Eva.
        for (const auto &[name, identity] : {std::pair{"ana pérez", "1001"}, std::pair{"luis gómez", "1002"},
                                             std::pair{"eva díaz", "1003"}}) {
            QuickWorkerInput worker;
            worker.fullName = QString::fromUtf8(name);
            worker.identityNumber = QString::fromUtf8(identity);
            m_users.append(store().workers().createQuickWorker(m_branch, worker));
        }
        chat_seed::workOrder(sql(), QStringLiteral("OT-1"), m_branch, QStringLiteral("INT-1"),
                             QStringLiteral("4500"), QStringLiteral("BOMBA"));
        // Eva is left out on purpose. The order's thread takes its members from the programme, so
        // it starts with two, and Eva can serve as the outsider.
        m_programme = chat_seed::programme(sql(), m_branch, QStringLiteral("2026-03-01"),
                                           QStringLiteral("PUBLISHED"), QStringLiteral("OT-1"),
                                           {m_users[0], m_users[1]});
        // Without this full exchange the master would lack the users and the order that the rows
        // written straight into its file refer to.
        ASSERT_TRUE(sync().ok);
    }

    // Runs the chat lane alone, while sync() runs the full exchange. Tests use both because a
    // membership has to come out the same by either route.
    SyncResult syncChat() { return run(m_client.syncChatNow()); }

    QString m_company, m_branch, m_programme;
    QStringList m_users;
};

// Follows one membership row through leaving and coming back. After each step both copies are
// read, since a change could reach the master and still be undone on the client by the answer to
// the same exchange.
TEST_F(ChatSyncEndToEndTest, RemovalAndReAdmissionMadeOnTheClientReachTheMaster)
{
    const QString thread = store().chat().ensureWorkOrderThread(QStringLiteral("OT-1"));
    signIn(m_users[0]);
    ASSERT_TRUE(syncChat().ok);
    // Used on both databases: a valid value means Luis has a departure stamped, an invalid one
    // that left_at is NULL.
    const QString luisLeft = QStringLiteral("SELECT left_at FROM chat_members WHERE thread_id = ? "
                                            "AND user_id = ?");
    // The starting point is two active members, Ana and Luis, so the departure seen later is the
    // work of this test.
    ASSERT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ? "
                                      "AND left_at IS NULL"),
                       {thread})
                  .toInt(),
              2);

    // Luis leaves the order's programme: removed here, then on the master.
    sql().execute(QStringLiteral("DELETE FROM daily_program_entries WHERE user_id = ?"), {m_users[1]});
    // Brings the thread's members in line with the programme rows just deleted. Luis's row is kept
    // and gets a left_at, so the departure is a changed row that can travel, not a missing one.
    store().chat().syncWorkOrderThreadMembers(QStringLiteral("OT-1"));
    ASSERT_TRUE(syncChat().ok);
    EXPECT_TRUE(onMaster(luisLeft, {thread, m_users[1]}).isValid());
    EXPECT_TRUE(sql().scalar(luisLeft, {thread, m_users[1]}).isValid()); // not reverted here

    // He is programmed again: re-admitted here, then on the master, and it stays.
    chat_seed::programme(sql(), m_branch, QStringLiteral("2026-03-02"), QStringLiteral("PUBLISHED"),
                         QStringLiteral("OT-1"), {m_users[1]});
    // The new programme is for another day but the same order, which is enough to make Luis a
    // member again: his left_at goes back to NULL.
    store().chat().syncWorkOrderThreadMembers(QStringLiteral("OT-1"));
    ASSERT_TRUE(syncChat().ok);
    EXPECT_FALSE(onMaster(luisLeft, {thread, m_users[1]}).isValid());
    EXPECT_FALSE(sql().scalar(luisLeft, {thread, m_users[1]}).isValid());

    // A full exchange agrees.
    ASSERT_TRUE(sync().ok);
    // The full exchange must not bring the older departure back on either side.
    EXPECT_FALSE(onMaster(luisLeft, {thread, m_users[1]}).isValid());
    EXPECT_FALSE(sql().scalar(luisLeft, {thread, m_users[1]}).isValid());
}

// Both nodes open the same two chats without knowing of each other, so each chat exists twice
// under different ids. After one exchange the master's ids are the ones left on both sides, and
// the client's messages have moved under them.
TEST_F(ChatSyncEndToEndTest, ThreadsMadeOnBothNodesBecomeOneWithBothMessages)
{
    // The master opened the order's chat and a private chat of Ana and Luis first.
    const QString now = LocalDatabase::now();
    // The smaller id goes first, so the key does not depend on who opens the chat: users b and a
    // give PRIVATE:a:b, just as a and b do.
    const QString key = QStringLiteral("PRIVATE:%1:%2")
                            .arg(std::min(m_users[0], m_users[1]), std::max(m_users[0], m_users[1]));
    // The order's thread carries a work_order_id and no private key, the private one the reverse.
    // The numbered parameters let both rows share the company and the time, so three values fill
    // the whole statement.
    writeOnMaster(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, private_key, "
                                 "work_order_id, created_at, created_by) VALUES "
                                 "('OT-MASTER', ?1, 'WORK_ORDER', 'OT 4500 - BOMBA', NULL, 'OT-1', ?2, 'x'), "
                                 "('PV-MASTER', ?1, 'PRIVATE', 'LUIS GÓMEZ', ?3, NULL, ?2, 'x')"),
                  {m_company, now, key});
    for (const QString &thread : {QStringLiteral("OT-MASTER"), QStringLiteral("PV-MASTER")}) {
        writeOnMaster(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                     "VALUES (?1, ?2, ?4), (?1, ?3, ?4)"),
                      {thread, m_users[0], m_users[1], now});
        // The message id is built from the thread's, giving M-OT-MASTER and M-PV-MASTER, so the
        // two passes of the loop do not collide.
        writeOnMaster(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                     "sender_name, body, created_at, updated_at, delivery_status, "
                                     "sync_status) VALUES (?, ?, ?, 'LUIS GÓMEZ', 'DESDE EL MAESTRO', "
                                     "?, ?, 'SENT', 'CONFIRMED')"),
                      {QStringLiteral("M-") + thread, thread, m_users[1], now, now});
    }

    // The client, not knowing, makes its own and writes in both.
    const QString otHere = store().chat().ensureWorkOrderThread(QStringLiteral("OT-1"));
    signIn(m_users[0]); // a private chat is opened by one of its two people
    const QString pvHere = store().chat().ensurePrivateThread(m_users[0], m_users[1]);
    // Guards the premise: if the client already had the master's thread, there would be nothing to
    // join and the checks below would prove little.
    ASSERT_NE(otHere, QStringLiteral("OT-MASTER"));
    signIn(m_users[0]);
    store().chat().sendChatMessage(otHere, QStringLiteral("DESDE EL CLIENTE"));
    store().chat().sendChatMessage(pvHere, QStringLiteral("PRIVADO DESDE EL CLIENTE"));

    // A single exchange has to do both jobs: join the threads and carry the messages each way.
    const SyncResult exchanged = syncChat();
    ASSERT_TRUE(exchanged.ok) << exchanged.message.toStdString();

    // For each kind of chat the sums are the same on both nodes: one thread where there were two,
    // and two messages, one written on each side. Members stay at two, because the same pair in
    // both threads must not be counted as four.
    for (const auto &[masterId, typeClause] :
         {std::pair{QStringLiteral("OT-MASTER"), QStringLiteral("type = 'WORK_ORDER'")},
          std::pair{QStringLiteral("PV-MASTER"), QStringLiteral("type = 'PRIVATE'")}}) {
        const QString threads = QStringLiteral("SELECT COUNT(*) FROM chat_threads WHERE ") + typeClause;
        EXPECT_EQ(onMaster(threads).toInt(), 1);
        EXPECT_EQ(sql().scalar(threads).toInt(), 1);
        const QString messages = QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE thread_id = ?");
        EXPECT_EQ(onMaster(messages, {masterId}).toInt(), 2) << masterId.toStdString();
        EXPECT_EQ(sql().scalar(messages, {masterId}).toInt(), 2) << masterId.toStdString();
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ?"),
                               {masterId})
                      .toInt(),
                  2);
    }
    // The message was written under a thread id that no longer exists here, and it must still end
    // up confirmed rather than waiting to be sent.
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT sync_status FROM chat_messages WHERE body = "
                                          "'DESDE EL CLIENTE'"))
                  .toString(),
              QStringLiteral("CONFIRMED"));

    // The lane keeps working on the joined threads.
    store().chat().sendChatMessage(QStringLiteral("OT-MASTER"), QStringLiteral("OTRO MÁS"));
    // The client now writes straight to the master's thread id, which makes three messages there:
    // the two joined above and this one.
    ASSERT_TRUE(syncChat().ok);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE thread_id = 'OT-MASTER'")).toInt(), 3);
}

// A client's own database can hold any membership rows, so the master has to judge what it is
// sent. The test plants two false changes on the client and expects the master's rows to stay as
// they were.
TEST_F(ChatSyncEndToEndTest, AForgedPrivateMembershipIsRefused)
{
    signIn(m_users[0]);
    const QString thread = store().chat().ensurePrivateThread(m_users[0], m_users[1]);
    store().chat().sendChatMessage(thread, QStringLiteral("SOLO PARA LUIS"));
    ASSERT_TRUE(syncChat().ok);
    ASSERT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ?"), {thread}).toInt(), 2);

    // Eva writes herself into their chat on her node and tries to push Luis out.
    sql().execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, can_write) "
                                 "VALUES (?, ?, ?, 1)"),
                  {thread, m_users[2], LocalDatabase::now()});
    // Written with plain SQL, past the chat store, so the false rows are in place locally whatever
    // the store itself would allow.
    sql().execute(QStringLiteral("UPDATE chat_members SET left_at = ? WHERE thread_id = ? AND user_id = ?"),
                  {LocalDatabase::now(), thread, m_users[1]});
    signIn(m_users[2]);
    // The result is not checked, because the test fixes only what the master holds afterwards and
    // not how the exchange reports it.
    syncChat();
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ? AND user_id = ?"),
                       {thread, m_users[2]})
                  .toInt(),
              0);
    // Two members without left_at means that Luis was not pushed out; the check above shows that
    // Eva has no row at all.
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ? AND left_at IS NULL"),
                       {thread})
                  .toInt(),
              2);
    // A full exchange does not let her in either.
    signInSuperAdmin();
    // The full exchange is a second way for the same rows to reach the master, here with the super
    // administrator signed in, so both checks are repeated after it.
    sync();
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ? AND user_id = ?"),
                       {thread, m_users[2]})
                  .toInt(),
              0);
    EXPECT_EQ(onMaster(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = ? AND left_at IS NULL"),
                       {thread})
                  .toInt(),
              2);
}

// --- A lane that follows what changed ------------------------------------------

TEST_F(ChatSyncEndToEndTest, TheLaneBringsWhatChangedOnTheMasterAndNothingWhenIdle)
{
    // Ana's stored sequence lets the lane ask only for later changes. The test first brings it to
    // rest, then makes one change at a time on the master and counts what arrives.
    const QString thread = store().chat().ensureWorkOrderThread(QStringLiteral("OT-1"));
    signIn(m_users[0]);
    store().chat().sendChatMessage(thread, QStringLiteral("PRIMERO"));
    ASSERT_TRUE(syncChat().ok);
    ASSERT_TRUE(sync().ok); // the thread and its members confirmed by a full exchange
    ASSERT_TRUE(changelog::chatSequence(store(), m_users[0]).has_value());

    // Receipts and their stamps settle within a few exchanges; then an idle
    // exchange sends and answers no rows.
    SyncResult idle;
    // Stops at the first exchange that succeeds with nothing sent or received, and after four
    // rounds at the latest. The checks below look at the last round, so a lane that never settles
    // fails there instead of looping on.
    for (int round = 0; round < 4 && !(idle.ok && idle.sent == 0 && idle.received == 0); ++round)
        idle = syncChat();
    ASSERT_TRUE(idle.ok) << idle.message.toStdString();
    EXPECT_EQ(idle.sent, 0);
    EXPECT_EQ(idle.received, 0);
    // A second quiet exchange shows that the lane stays at rest and that an idle round does not
    // itself create something to fetch.
    const SyncResult again = syncChat();
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.received, 0);

    // A message written on the master arrives, and then its deletion for all.
    const QString now = LocalDatabase::now();
    writeOnMaster(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                 "sender_name, body, created_at, updated_at, delivery_status, "
                                 "sync_status) VALUES ('M-LUIS', ?, ?, 'LUIS GÓMEZ', 'HOLA ANA', "
                                 "?, ?, 'SENT', 'CONFIRMED')"),
                  {thread, m_users[1], now, now});
    const SyncResult arrived = syncChat();
    ASSERT_TRUE(arrived.ok) << arrived.message.toStdString();
    // Exactly one row: the new message comes alone, without the thread, its members or the earlier
    // message.
    EXPECT_EQ(arrived.received, 1);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT body FROM chat_messages WHERE id = 'M-LUIS'"))
                  .toString(),
              QStringLiteral("HOLA ANA"));
    // Deleting for all is an update that empties the body and stamps the row. The row stays, so
    // the deletion reaches the client as one more change.
    writeOnMaster(QStringLiteral("UPDATE chat_messages SET body = '', deleted_for_all_at = ?, "
                                 "updated_at = ? WHERE id = 'M-LUIS'"),
                  {LocalDatabase::now(), LocalDatabase::now()});
    ASSERT_TRUE(syncChat().ok);
    EXPECT_TRUE(sql()
                    .scalar(QStringLiteral("SELECT deleted_for_all_at FROM chat_messages WHERE "
                                           "id = 'M-LUIS'"))
                    .isValid());
}

// Covers rows that are older than the reader's sequence but only become visible to her later.
// Asking for changes since that sequence would bring Eva's new membership and miss the messages
// written before it.
TEST_F(ChatSyncEndToEndTest, AMemberAddedToAnOldThreadGetsItsEarlierMessages)
{
    // Luis's group on the master, with messages from before Eva joins.
    writeOnMaster(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, "
                                 "created_at, created_by) VALUES ('VIEJO', ?, 'GROUP', 'GRUPO', "
                                 "'2026-01-01T08:00:00.000Z', ?)"),
                  {m_company, m_users[1]});
    writeOnMaster(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                 "VALUES ('VIEJO', ?, '2026-01-01T08:00:00.000Z')"),
                  {m_users[1]});
    // The three passes give V-0, V-1 and V-2, dated 2 to 4 January 2026, all earlier than the time
    // at which Eva joins.
    for (int i = 0; i < 3; ++i)
        writeOnMaster(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                     "sender_name, body, created_at, updated_at, "
                                     "delivery_status, sync_status) VALUES (?, 'VIEJO', ?, "
                                     "'LUIS GÓMEZ', 'ANTES', ?, ?, 'SENT', 'CONFIRMED')"),
                      {QStringLiteral("V-%1").arg(i), m_users[1],
                       QStringLiteral("2026-01-0%1T09:00:00.000Z").arg(i + 2),
                       QStringLiteral("2026-01-0%1T09:00:00.000Z").arg(i + 2)});
    signIn(m_users[2]);
    ASSERT_TRUE(syncChat().ok);
    // Eva now has a sequence although she sees nothing of the group, so its messages already lie
    // behind the point from which her next exchange asks.
    ASSERT_TRUE(changelog::chatSequence(store(), m_users[2]).has_value());
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE thread_id = "
                                          "'VIEJO'"))
                  .toInt(),
              0);

    writeOnMaster(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                 "VALUES ('VIEJO', ?, ?)"),
                  {m_users[2], LocalDatabase::now()});
    const SyncResult joined = syncChat();
    ASSERT_TRUE(joined.ok) << joined.message.toStdString();
    // The thread, both members and the three earlier messages.
    EXPECT_EQ(joined.received, 6);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages WHERE thread_id = "
                                          "'VIEJO'"))
                  .toInt(),
              3);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_members WHERE thread_id = "
                                          "'VIEJO'"))
                  .toInt(),
              2);
}

// A stored sequence only has meaning within one generation of the master's data. The test follows
// it from recorded, to dropped when the generation changes, to recorded again after the copy has
// been replaced.
TEST_F(ChatSyncEndToEndTest, AResetForgetsTheChatSequence)
{
    const QString thread = store().chat().ensureWorkOrderThread(QStringLiteral("OT-1"));
    signIn(m_users[0]);
    store().chat().sendChatMessage(thread, QStringLiteral("ANTES DEL REINICIO"));
    ASSERT_TRUE(syncChat().ok);
    ASSERT_TRUE(changelog::chatSequence(store(), m_users[0]).has_value());

    // The master's data starts a new generation: the lane hands over to a
    // full exchange and forgets what it had merged.
    writeOnMaster(QStringLiteral("UPDATE app_settings SET value = CAST(value AS INTEGER) + 1 "
                                 "WHERE key = 'data_generation'"));
    // The generation was raised on the master alone, so the two nodes now disagree. The outcome of
    // this call is not checked; what matters is that the sequence is gone after it.
    syncChat();
    EXPECT_FALSE(changelog::chatSequence(store(), m_users[0]).has_value());
    // Once the copy is the master's again, the lane starts from a whole answer.
    const SyncResult replaced = sync();
    ASSERT_TRUE(replaced.ok) << replaced.message.toStdString();
    // Equal generations show that the full exchange really took over the master's data, which the
    // lane needs before it can start again.
    ASSERT_EQ(store().nodeSettings().dataGeneration(),
              onMaster(QStringLiteral("SELECT value FROM app_settings WHERE key = "
                                      "'data_generation'"))
                  .toString()
                  .toLongLong());
    signIn(m_users[0]);
    // With no sequence stored there is no point to count changes from, so rows that were exchanged
    // before the reset come again.
    const SyncResult whole = syncChat();
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    EXPECT_GE(whole.received, 3); // the thread, its two members, the message
    EXPECT_TRUE(changelog::chatSequence(store(), m_users[0]).has_value());
}

} // namespace
