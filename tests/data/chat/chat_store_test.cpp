#include "base/errors.h"
#include "data/chat/chat_store.h"
#include "data/commit_count.h"
#include "data/schema/schema_chain.h"
#include "support/chat_seed.h"
#include "support/test_store.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace chat_seed;

class ChatStoreTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Connection &c = sql();
        company(c, QStringLiteral("acme"));
        company(c, QStringLiteral("otra"));
        branch(c, QStringLiteral("norte"), QStringLiteral("acme"));
        branch(c, QStringLiteral("sur"), QStringLiteral("acme"));
        branch(c, QStringLiteral("lejos"), QStringLiteral("otra"));
        const QString coordRole = jobRole(c, QStringLiteral("r-coord"), QStringLiteral("norte"),
                                          QStringLiteral("Coordinador de obra"));
        const QString coordSur = jobRole(c, QStringLiteral("r-coord-sur"), QStringLiteral("sur"),
                                         QStringLiteral("coordinador"));
        const QString welder = jobRole(c, QStringLiteral("r-sold"), QStringLiteral("norte"),
                                       QStringLiteral("Soldador"));
        user(c, QStringLiteral("ana"), QStringLiteral("acme"), QStringLiteral("norte"),
             QStringLiteral(" Ana Pérez "), welder);
        user(c, QStringLiteral("beto"), QStringLiteral("acme"), QStringLiteral("norte"),
             QStringLiteral("Beto Ruiz"), welder);
        user(c, QStringLiteral("caro"), QStringLiteral("acme"), QStringLiteral("norte"),
             QStringLiteral("Caro Gil"), welder);
        user(c, QStringLiteral("coord"), QStringLiteral("acme"), QStringLiteral("norte"),
             QStringLiteral("Coordinadora Norte"), coordRole);
        user(c, QStringLiteral("coord-sur"), QStringLiteral("acme"), QStringLiteral("sur"),
             QStringLiteral("Coordinador Sur"), coordSur);
        user(c, QStringLiteral("coord-off"), QStringLiteral("acme"), QStringLiteral("norte"),
             QStringLiteral("Coordinador Inactivo"), coordRole, false);
        user(c, QStringLiteral("admin"), QStringLiteral("acme"), QString(),
             QStringLiteral("Admin Norte"), QString(), true, QStringLiteral("SECTION_ADMIN"));
        user(c, QStringLiteral("admin-off"), QStringLiteral("acme"), QString(),
             QStringLiteral("Admin Retirado"), QString(), true, QStringLiteral("SECTION_ADMIN"));
        user(c, QStringLiteral("extra"), QStringLiteral("otra"), QStringLiteral("lejos"),
             QStringLiteral("Externo"));
        branchAdmin(c, QStringLiteral("norte"), QStringLiteral("admin"));
        branchAdmin(c, QStringLiteral("norte"), QStringLiteral("admin-off"), false);
        workOrder(c, QStringLiteral("ot1"), QStringLiteral("norte"), QStringLiteral("INT-1"),
                  QStringLiteral("4500"), QStringLiteral(" cambio de válvula "));
        signIn(QStringLiteral("ana"));
    }

    ChatStore chat() { return store().chat(); }

    void signIn(const QString &id)
    {
        const Row row = sql().queryOne(QStringLiteral("SELECT full_name FROM users WHERE id = ?"), {id});
        AppUser user;
        user.id = id;
        user.fullName = row.text(QStringLiteral("full_name")).trimmed().toUpper();
        store().setCurrentUser(user);
    }

    void makeMaster() { store().writeSetting(QStringLiteral("node_mode"), QStringLiteral("SERVER")); }

    // A thread of ana, beto and caro (a published programme puts them on ot1).
    QString crewThread()
    {
        programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-01"),
                  QStringLiteral("PUBLISHED"), QStringLiteral("ot1"),
                  {QStringLiteral("ana"), QStringLiteral("beto"), QStringLiteral("caro")});
        return chat().ensureWorkOrderThread(QStringLiteral("ot1"));
    }

    QStringList activeMembers(const QString &threadId)
    {
        return store().stringColumn(QStringLiteral("SELECT user_id FROM chat_members WHERE "
                                                   "thread_id = ? AND left_at IS NULL ORDER BY user_id"),
                                    {threadId}, QStringLiteral("user_id"));
    }

    Row message(const QString &id)
    {
        return sql().queryOne(QStringLiteral("SELECT * FROM chat_messages WHERE id = ?"), {id});
    }

    QString send(const QString &threadId, const QString &body, const QString &as)
    {
        signIn(as);
        return chat().sendChatMessage(threadId, body);
    }

    static QString isoBefore(qint64 micros)
    {
        return LocalDatabase::formatTimestamp(currentEpochMicrosForTest() - micros);
    }
    static qint64 currentEpochMicrosForTest()
    {
        return QDateTime::currentMSecsSinceEpoch() * 1000;
    }

    template <typename F> QString ruleMessage(F &&f)
    {
        try {
            f();
        } catch (const RuleError &e) {
            return e.message();
        } catch (const std::invalid_argument &e) {
            return QStringLiteral("ARG:") + QString::fromUtf8(e.what());
        }
        return QString();
    }
};

TEST_F(ChatStoreTest, PrivateThreadIsOneForBothOrdersAndHoldsBothMembers)
{
    const QString id = chat().ensurePrivateThread(QStringLiteral("beto"), QStringLiteral("ana"));
    EXPECT_EQ(chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto")), id);
    const Row thread = sql().queryOne(QStringLiteral("SELECT * FROM chat_threads WHERE id = ?"), {id});
    EXPECT_EQ(thread.text(QStringLiteral("private_key")), QStringLiteral("PRIVATE:ana:beto"));
    EXPECT_EQ(thread.text(QStringLiteral("title")), QStringLiteral("BETO RUIZ")); // acting: ana
    EXPECT_EQ(thread.text(QStringLiteral("company_id")), QStringLiteral("acme"));
    EXPECT_EQ(activeMembers(id), (QStringList{QStringLiteral("ana"), QStringLiteral("beto")}));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toInt(), 0);
}

TEST_F(ChatStoreTest, PrivateThreadRefusals)
{
    struct Case
    {
        const char *a, *b, *message;
    } cases[] = {
        {"ana", "ana", "No se pudieron identificar ambos usuarios."},
        {"ana", "nadie", "No se pudieron identificar ambos usuarios."},
        {"ana", "extra", "El chat privado solo está disponible dentro de la misma empresa."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ruleMessage([&] {
                      chat().ensurePrivateThread(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
                  }),
                  QString::fromUtf8(c.message))
            << c.a << " " << c.b;
    }
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), 0);
}

TEST_F(ChatStoreTest, ExistingPrivateThreadIsReturnedAfterACompanyChange)
{
    const QString id = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    sql().execute(QStringLiteral("UPDATE users SET company_id = 'otra' WHERE id = 'beto'"));
    EXPECT_EQ(chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto")), id);
}

TEST_F(ChatStoreTest, PrivateThreadJoinsTheCallersTransaction)
{
    {
        Transaction tx(sql());
        chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
        tx.rollback();
    }
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), 0);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_members")).toInt(), 0);
}

TEST_F(ChatStoreTest, WorkOrderThreadLabels)
{
    struct Case
    {
        const char *id, *code;
        QVariant official;
        const char *title, *label;
    } cases[] = {
        {"w1", "INT-A", QStringLiteral("4501"), " bomba ", "OT 4501 - BOMBA"},
        {"w2", "INT-B", QVariant(), "tablero", "OT INT-B - TABLERO"},
        {"w3", "INT-C", QStringLiteral("   "), "x", "OT INT-C - X"},
        {"w4", "INT-D", QStringLiteral("77"), "   ", "OT 77"},
    };
    for (const Case &c : cases) {
        workOrder(sql(), QString::fromUtf8(c.id), QStringLiteral("norte"), QString::fromUtf8(c.code),
                  c.official, QString::fromUtf8(c.title));
        const QString id = chat().ensureWorkOrderThread(QString::fromUtf8(c.id));
        EXPECT_EQ(sql().scalar(QStringLiteral("SELECT title FROM chat_threads WHERE id = ?"), {id})
                      .toString(),
                  QString::fromUtf8(c.label))
            << c.id;
    }
    EXPECT_EQ(ruleMessage([&] { chat().ensureWorkOrderThread(QStringLiteral("nada")); }),
              QStringLiteral("LA OT NO EXISTE."));
}

TEST_F(ChatStoreTest, WorkOrderThreadIsOnePerOrderAndItsTitleFollowsTheOrder)
{
    const QString id = chat().ensureWorkOrderThread(QStringLiteral("ot1"));
    sql().execute(QStringLiteral("UPDATE work_orders SET title = 'nuevo' WHERE id = 'ot1'"));
    EXPECT_EQ(chat().ensureWorkOrderThread(QStringLiteral("ot1")), id);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT title FROM chat_threads WHERE id = ?"), {id})
                  .toString(),
              QStringLiteral("OT 4500 - NUEVO"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), 1);
}

TEST_F(ChatStoreTest, WorkOrderMembersFollowProgrammesAdministratorsAndCoordinators)
{
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-01"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot1"), {QStringLiteral("ana")});
    const QString draft = programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-02"),
                                    QStringLiteral("DRAFT"), QStringLiteral("ot1"),
                                    {QStringLiteral("beto")});
    const QString id = chat().ensureWorkOrderThread(QStringLiteral("ot1"));
    // Not: the draft's worker, the other branch's coordinator, the inactive
    // coordinator, the inactive administrator, another company's user.
    EXPECT_EQ(activeMembers(id), (QStringList{QStringLiteral("admin"), QStringLiteral("ana"),
                                              QStringLiteral("coord")}));

    // Publishing the draft adds beto; moving ana off the order removes her.
    sql().execute(QStringLiteral("UPDATE daily_programs SET status = 'PUBLISHED' WHERE id = ?"), {draft});
    sql().execute(QStringLiteral("DELETE FROM daily_program_entries WHERE user_id = 'ana'"));
    chat().syncWorkOrderThreadMembers(QStringLiteral("ot1"));
    EXPECT_EQ(activeMembers(id), (QStringList{QStringLiteral("admin"), QStringLiteral("beto"),
                                              QStringLiteral("coord")}));
    EXPECT_FALSE(sql().queryOne(QStringLiteral("SELECT left_at FROM chat_members WHERE user_id = 'ana'"))
                     .isNull(QStringLiteral("left_at")));
}

// Orders made sure of together (as the chat page does, a batch at a time)
// get the members each gets alone, though each branch's administrators and
// coordinators are read once: orders of two branches, one gone meanwhile.
TEST_F(ChatStoreTest, OrdersEnsuredTogetherGetTheMembersOfTheirOwnBranchAndProgrammes)
{
    workOrder(sql(), QStringLiteral("ot2"), QStringLiteral("sur"), QStringLiteral("INT-2"),
              QStringLiteral("4501"), QStringLiteral("poda"));
    workOrder(sql(), QStringLiteral("ot3"), QStringLiteral("norte"), QStringLiteral("INT-3"),
              QStringLiteral("4502"), QStringLiteral("cruceta"));
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-01"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot1"), {QStringLiteral("ana")});
    programme(sql(), QStringLiteral("sur"), QStringLiteral("2026-03-01"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot2"), {QStringLiteral("beto")});
    const QStringList orders{QStringLiteral("ot1"), QStringLiteral("nada"), QStringLiteral("ot2"),
                             QStringLiteral("ot3")};
    chat().ensureWorkOrderThreads(orders);
    const auto threadOf = [&](const QString &order) {
        return sql().scalar(QStringLiteral("SELECT id FROM chat_threads WHERE work_order_id = ?"),
                            {order}).toString();
    };
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), 3);
    EXPECT_EQ(activeMembers(threadOf(QStringLiteral("ot1"))),
              (QStringList{QStringLiteral("admin"), QStringLiteral("ana"), QStringLiteral("coord")}));
    EXPECT_EQ(activeMembers(threadOf(QStringLiteral("ot2"))),
              (QStringList{QStringLiteral("beto"), QStringLiteral("coord-sur")}));
    EXPECT_EQ(activeMembers(threadOf(QStringLiteral("ot3"))),
              (QStringList{QStringLiteral("admin"), QStringLiteral("coord")}));

    // Again, with existing threads: ana moves from ot1 to ot3 and the
    // branch's coordinator leaves; the titles follow the orders.
    sql().execute(QStringLiteral("UPDATE daily_program_entries SET work_order_id = 'ot3' "
                                 "WHERE user_id = 'ana'"));
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'coord'"));
    sql().execute(QStringLiteral("UPDATE work_orders SET title = 'nueva' WHERE id = 'ot2'"));
    chat().ensureWorkOrderThreads(orders);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_threads")).toInt(), 3);
    EXPECT_EQ(activeMembers(threadOf(QStringLiteral("ot1"))), QStringList{QStringLiteral("admin")});
    EXPECT_EQ(activeMembers(threadOf(QStringLiteral("ot3"))),
              (QStringList{QStringLiteral("admin"), QStringLiteral("ana")}));
    EXPECT_EQ(activeMembers(threadOf(QStringLiteral("ot2"))),
              (QStringList{QStringLiteral("beto"), QStringLiteral("coord-sur")}));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT title FROM chat_threads WHERE id = ?"),
                           {threadOf(QStringLiteral("ot2"))}).toString(),
              QStringLiteral("OT 4501 - NUEVA"));
}

// The orders' threads made sure of together are the rows each order's own
// ensure writes, on two copies of one store: threads made or retitled (an
// order without official number, a title with accents), members who leave,
// who come back, who could not write, who join; an order gone, an order
// twice. They are written in one commit, and a second run writes nothing.
TEST_F(ChatStoreTest, OrdersEnsuredTogetherWriteWhatEachOrderWritesAlone)
{
    Connection &c = sql();
    const QString ot1 = crewThread(); // ana, beto, caro, admin, coord
    workOrder(c, QStringLiteral("ot2"), QStringLiteral("sur"), QStringLiteral("INT-2"),
              QStringLiteral("4501"), QStringLiteral("poda"));
    workOrder(c, QStringLiteral("ot3"), QStringLiteral("norte"), QStringLiteral("INT-3"), QVariant(),
              QStringLiteral("señal en la vía"));
    programme(c, QStringLiteral("sur"), QStringLiteral("2026-03-02"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot2"), {QStringLiteral("beto")});
    programme(c, QStringLiteral("sur"), QStringLiteral("2026-03-03"), QStringLiteral("DRAFT"),
              QStringLiteral("ot2"), {QStringLiteral("caro")});
    const QString ot3 = chat().ensureWorkOrderThread(QStringLiteral("ot3"));
    // ot1: a new title, ana off the programme, caro gone earlier and back on
    // it, beto no longer allowed to write, an old member long gone.
    c.execute(QStringLiteral("UPDATE work_orders SET title = 'válvula nueva' WHERE id = 'ot1'"));
    c.execute(QStringLiteral("DELETE FROM daily_program_entries WHERE user_id = 'ana'"));
    c.execute(QStringLiteral("UPDATE chat_members SET left_at = '2026-01-01T00:00:00.000000Z' "
                             "WHERE thread_id = ? AND user_id = 'caro'"), {ot1});
    c.execute(QStringLiteral("UPDATE chat_members SET can_write = 0 WHERE thread_id = ? "
                             "AND user_id = 'beto'"), {ot1});
    c.execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, left_at, "
                             "can_write) VALUES (?, 'coord-off', '2025-01-01T00:00:00.000000Z', "
                             "'2025-02-01T00:00:00.000000Z', 1)"), {ot1});
    // ot3: the coordinator leaves the branch's followers; a stranger sits in.
    c.execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'coord'"));
    c.execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at, left_at, "
                             "can_write) VALUES (?, 'extra', '2025-01-01T00:00:00.000000Z', NULL, 1)"),
              {ot3});
    const QStringList orders{QStringLiteral("ot1"), QStringLiteral("nada"), QStringLiteral("ot2"),
                             QStringLiteral("ot3"), QStringLiteral("ot2")};

    const QString copyPath = QDir(dataDir()).filePath(QStringLiteral("alone.db"));
    c.execute(QStringLiteral("VACUUM INTO ?"), {copyPath});

    // Each row with its stamps told apart as written before the run or by it.
    const auto rows = [](Connection &on, const QString &since) {
        QStringList lines;
        const auto text = [](const Row &row) {
            QStringList values;
            for (const QVariant &value : row.values())
                values.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
            return values.join(QLatin1Char('|'));
        };
        Statement threads(on, QStringLiteral(
                                  "SELECT CASE WHEN created_at < :since THEN id ELSE 'new' END, "
                                  "company_id, type, title, work_order_id, private_key, created_by "
                                  "FROM chat_threads ORDER BY work_order_id, id"));
        threads.bindNamed(QStringLiteral(":since"), since);
        while (threads.step())
            lines.append(text(threads.row()));
        Statement members(on, QStringLiteral(
                                  "SELECT t.work_order_id, m.user_id, m.can_write, "
                                  "CASE WHEN m.joined_at < :since THEN m.joined_at ELSE 'now' END, "
                                  "CASE WHEN m.left_at IS NULL THEN '-' WHEN m.left_at < :since "
                                  "THEN m.left_at ELSE 'now' END "
                                  "FROM chat_members m JOIN chat_threads t ON t.id = m.thread_id "
                                  "ORDER BY t.work_order_id, m.user_id"));
        members.bindNamed(QStringLiteral(":since"), since);
        while (members.step())
            lines.append(text(members.row()));
        return lines;
    };

    const QString togetherSince = LocalDatabase::now();
    const quint64 commitsBefore = committedWriteCount(store());
    chat().ensureWorkOrderThreads(orders);
    EXPECT_EQ(committedWriteCount(store()), commitsBefore + 1);
    const QStringList together = rows(c, togetherSince);

    std::unique_ptr<LocalDatabase> alone =
        LocalDatabase::openThreadStore(StoreOrigin{copyPath, store().currentUser()});
    const QString aloneSince = LocalDatabase::now();
    ChatStore aloneChat(*alone);
    for (const QString &order : orders) {
        try {
            aloneChat.ensureWorkOrderThread(order);
        } catch (const RuleError &) {
        }
    }
    EXPECT_EQ(together, rows(alone->db(), aloneSince));

    // What changed, told plainly (the comparison above holds it to the
    // one-by-one ensure).
    const auto line = [&together](const QString &start) {
        for (const QString &row : together)
            if (row.startsWith(start))
                return row;
        return QString();
    };
    EXPECT_TRUE(line(QStringLiteral("ot1|ana|1|")).endsWith(QStringLiteral("|now")));
    EXPECT_TRUE(together.contains(QStringLiteral("ot1|caro|1|now|-")));
    EXPECT_TRUE(together.contains(QStringLiteral("ot1|beto|1|now|-")));
    EXPECT_TRUE(together.contains(QStringLiteral("ot3|extra|1|2025-01-01T00:00:00.000000Z|now")));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT title FROM chat_threads WHERE work_order_id = 'ot3'"))
                  .toString(),
              QStringLiteral("OT INT-3 - SEÑAL EN LA VÍA"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT title FROM chat_threads WHERE id = ?"), {ot1})
                  .toString(),
              QStringLiteral("OT 4500 - VÁLVULA NUEVA"));
    EXPECT_EQ(activeMembers(sql().scalar(QStringLiteral("SELECT id FROM chat_threads WHERE "
                                                        "work_order_id = 'ot2'")).toString()),
              (QStringList{QStringLiteral("beto"), QStringLiteral("coord-sur")}));

    // Nothing left to change: nothing written, nothing committed.
    const int changes = sql().scalar(QStringLiteral("SELECT total_changes()")).toInt();
    const quint64 commits = committedWriteCount(store());
    chat().ensureWorkOrderThreads(orders);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT total_changes()")).toInt(), changes);
    EXPECT_EQ(committedWriteCount(store()), commits);
    EXPECT_EQ(rows(c, togetherSince), together);
}

TEST_F(ChatStoreTest, MemberChangesStampTheirTimeAndUnchangedRowsStayUntouched)
{
    const QString id = crewThread();
    auto member = [&](const QString &user) {
        return sql().queryOne(QStringLiteral("SELECT joined_at, left_at FROM chat_members "
                                             "WHERE thread_id = ? AND user_id = ?"),
                              {id, user});
    };
    const QString anaJoined = member(QStringLiteral("ana")).text(QStringLiteral("joined_at"));
    const QString betoJoined = member(QStringLiteral("beto")).text(QStringLiteral("joined_at"));

    sql().execute(QStringLiteral("DELETE FROM daily_program_entries WHERE user_id = 'ana'"));
    chat().syncWorkOrderThreadMembers(QStringLiteral("ot1"));
    const QString left = member(QStringLiteral("ana")).text(QStringLiteral("left_at"));
    EXPECT_GT(left, anaJoined);
    EXPECT_EQ(member(QStringLiteral("beto")).text(QStringLiteral("joined_at")), betoJoined);

    // A second run with nothing changed rewrites nothing.
    const int before = sql().scalar(QStringLiteral("SELECT total_changes()")).toInt();
    chat().syncWorkOrderThreadMembers(QStringLiteral("ot1"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT total_changes()")).toInt(), before);
    EXPECT_EQ(member(QStringLiteral("ana")).text(QStringLiteral("left_at")), left);

    // Re-admission clears left_at and stamps joined_at after the removal.
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-05"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot1"), {QStringLiteral("ana")});
    chat().syncWorkOrderThreadMembers(QStringLiteral("ot1"));
    const Row back = member(QStringLiteral("ana"));
    EXPECT_TRUE(back.isNull(QStringLiteral("left_at")));
    EXPECT_GT(back.text(QStringLiteral("joined_at")), left);
}

TEST_F(ChatStoreTest, MemberSyncWithoutThreadChangesNothingAndRollsBackWithItsCaller)
{
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-01"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot1"), {QStringLiteral("ana")});
    chat().syncWorkOrderThreadMembers(QStringLiteral("ot1"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_members")).toInt(), 0);

    const QString id = chat().ensureWorkOrderThread(QStringLiteral("ot1"));
    programme(sql(), QStringLiteral("norte"), QStringLiteral("2026-03-02"), QStringLiteral("PUBLISHED"),
              QStringLiteral("ot1"), {QStringLiteral("beto")});
    {
        Transaction tx(sql());
        chat().syncWorkOrderThreadMembers(QStringLiteral("ot1"));
        EXPECT_TRUE(sql().inTransaction());
        EXPECT_TRUE(activeMembers(id).contains(QStringLiteral("beto")));
        tx.rollback();
    }
    EXPECT_FALSE(activeMembers(id).contains(QStringLiteral("beto")));
}

TEST_F(ChatStoreTest, SendingStoresTheActingUsersMessageByNodeMode)
{
    const QString thread = crewThread();
    const QString onClient = chat().sendChatMessage(thread, QStringLiteral("  hola  "));
    Row row = message(onClient);
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("hola"));
    EXPECT_EQ(row.text(QStringLiteral("sender_user_id")), QStringLiteral("ana"));
    EXPECT_EQ(row.text(QStringLiteral("sender_name")), QStringLiteral("ANA PÉREZ"));
    EXPECT_EQ(row.text(QStringLiteral("delivery_status")), QStringLiteral("PENDING"));
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));
    EXPECT_EQ(row.text(QStringLiteral("updated_at")), row.text(QStringLiteral("created_at")));
    EXPECT_TRUE(row.isNull(QStringLiteral("received_at")));

    makeMaster();
    ChatAttachmentInput file{QStringLiteral(" /a/foto.jpg "), QStringLiteral(" image "),
                             QStringLiteral(" foto.jpg "), 10};
    row = message(chat().sendChatMessage(thread, QStringLiteral("   "), file));
    EXPECT_EQ(row.text(QStringLiteral("body")), QString(""));
    EXPECT_EQ(row.text(QStringLiteral("delivery_status")), QStringLiteral("SENT"));
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("CONFIRMED"));
    EXPECT_EQ(row.text(QStringLiteral("attachment_path")), QStringLiteral("/a/foto.jpg"));
    EXPECT_EQ(row.text(QStringLiteral("attachment_type")), QStringLiteral("IMAGE"));
    EXPECT_EQ(row.text(QStringLiteral("attachment_name")), QStringLiteral("foto.jpg"));
    EXPECT_EQ(row.integer(QStringLiteral("attachment_size")), 10);
}

TEST_F(ChatStoreTest, SendingRules)
{
    const QString thread = crewThread();
    sql().execute(QStringLiteral("UPDATE chat_members SET can_write = 0 WHERE user_id = 'beto'"));
    sql().execute(QStringLiteral("UPDATE chat_members SET left_at = '2026-01-01' WHERE user_id = 'caro'"));
    struct Case
    {
        const char *as;
        QString body;
        std::optional<qint64> size;
        const char *message; // null: stored
    } cases[] = {
        {"ana", QStringLiteral("   "), std::nullopt, ""},
        {"ana", QStringLiteral("x"), kChatAttachmentMaxBytes, nullptr},
        {"ana", QStringLiteral("x"), kChatAttachmentMaxBytes + 1, "EL ARCHIVO SUPERA EL LÍMITE DE 100 MB."},
        // The size is refused before the membership test.
        {"extra", QStringLiteral("x"), kChatAttachmentMaxBytes + 1, "EL ARCHIVO SUPERA EL LÍMITE DE 100 MB."},
        {"extra", QStringLiteral("x"), 5, "NO TIENES PERMISO PARA ESCRIBIR EN ESTE CHAT."},
        {"beto", QStringLiteral("x"), std::nullopt, "NO TIENES PERMISO PARA ESCRIBIR EN ESTE CHAT."},
        {"caro", QStringLiteral("x"), std::nullopt, "NO TIENES PERMISO PARA ESCRIBIR EN ESTE CHAT."},
    };
    for (const Case &c : cases) {
        signIn(QString::fromUtf8(c.as));
        const int before = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages")).toInt();
        QString id;
        const QString refusal = ruleMessage([&] {
            ChatAttachmentInput file;
            if (c.size) {
                file.path = QStringLiteral("/a/doc.pdf");
                file.type = QStringLiteral("DOCUMENT");
                file.size = c.size;
            }
            id = chat().sendChatMessage(thread, c.body, file);
        });
        const int after = sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_messages")).toInt();
        if (c.message == nullptr) {
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
            EXPECT_EQ(after, before + 1);
        } else {
            EXPECT_EQ(refusal, QString::fromUtf8(c.message)) << c.as;
            EXPECT_EQ(after, before) << c.as;
            EXPECT_TRUE(id.isNull());
        }
    }
}

TEST_F(ChatStoreTest, FifteenMinuteWindowForEditsAndDeletions)
{
    constexpr qint64 window = ChatMessage::kChangeWindowMicros;
    const qint64 now = 1'800'000'000'000'000;
    struct Case
    {
        QString receivedAt;
        bool open;
    } cases[] = {
        {QString(), true},
        {QStringLiteral(""), true},
        {QStringLiteral("no es fecha"), true},
        {LocalDatabase::formatTimestamp(now - window), true},
        {LocalDatabase::formatTimestamp(now - window - 1), false},
        {LocalDatabase::formatTimestamp(now - 1000), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChatStore::changeWindowOpen(c.receivedAt, now), c.open) << c.receivedAt.toStdString();

    // The store applies it: received 20 minutes ago refuses both changes.
    const QString thread = crewThread();
    const QString id = chat().sendChatMessage(thread, QStringLiteral("hola"));
    sql().execute(QStringLiteral("UPDATE chat_messages SET received_at = ? WHERE id = ?"),
                  {isoBefore(20LL * 60 * 1'000'000), id});
    EXPECT_EQ(ruleMessage([&] { chat().editChatMessage(id, QStringLiteral("otro")); }),
              QStringLiteral("EL PLAZO DE 15 MINUTOS PARA EDITAR YA TERMINÓ."));
    EXPECT_EQ(ruleMessage([&] { chat().deleteChatMessageForAll(id); }),
              QStringLiteral("EL PLAZO DE 15 MINUTOS PARA ELIMINAR PARA TODOS YA TERMINÓ."));
    sql().execute(QStringLiteral("UPDATE chat_messages SET received_at = ? WHERE id = ?"),
                  {isoBefore(10LL * 60 * 1'000'000), id});
    chat().editChatMessage(id, QStringLiteral(" otro "));
    EXPECT_EQ(message(id).text(QStringLiteral("body")), QStringLiteral("otro"));
}

TEST_F(ChatStoreTest, EditAndDeleteRefusalsInTheirOrder)
{
    const QString thread = crewThread();
    const QString mine = chat().sendChatMessage(thread, QStringLiteral("mío"));
    const QString others = send(thread, QStringLiteral("de beto"), QStringLiteral("beto"));
    signIn(QStringLiteral("ana"));
    const QString gone = chat().sendChatMessage(thread, QStringLiteral("borrado"));
    chat().deleteChatMessageForAll(gone);

    struct Case
    {
        QString id, body;
        const char *edit, *deleteAll;
    } cases[] = {
        {mine, QStringLiteral("  "), "ARG:EL MENSAJE NO PUEDE QUEDAR VACÍO.", ""},
        {QStringLiteral("nada"), QStringLiteral("x"), "EL MENSAJE YA NO ESTÁ DISPONIBLE.",
         "EL MENSAJE YA NO ESTÁ DISPONIBLE."},
        {others, QStringLiteral("x"), "SOLO PUEDES EDITAR TUS MENSAJES.",
         "SOLO PUEDES ELIMINAR PARA TODOS TUS MENSAJES."},
        {gone, QStringLiteral("x"), "EL MENSAJE FUE ELIMINADO.", ""}, // a second deletion is a no-op
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ruleMessage([&] { chat().editChatMessage(c.id, c.body); }),
                  QString::fromUtf8(c.edit))
            << c.id.toStdString();
        if (c.id != mine)
            EXPECT_EQ(ruleMessage([&] { chat().deleteChatMessageForAll(c.id); }),
                      QString::fromUtf8(c.deleteAll))
                << c.id.toStdString();
    }
    // A member who left no longer finds the message.
    sql().execute(QStringLiteral("UPDATE chat_members SET left_at = '2026-01-01' WHERE user_id = 'ana'"));
    EXPECT_EQ(ruleMessage([&] { chat().editChatMessage(mine, QStringLiteral("x")); }),
              QStringLiteral("EL MENSAJE YA NO ESTÁ DISPONIBLE."));
}

TEST_F(ChatStoreTest, EditAndDeleteForAllWriteTheirColumns)
{
    const QString thread = crewThread();
    const QString id = chat().sendChatMessage(
        thread, QStringLiteral("hola"),
        {QStringLiteral("/a/f.jpg"), QStringLiteral("IMAGE"), QStringLiteral("f.jpg"), 3});
    sql().execute(QStringLiteral("UPDATE chat_messages SET delivery_status = 'SENT', "
                                 "sync_status = 'CONFIRMED' WHERE id = ?"),
                  {id});
    chat().editChatMessage(id, QStringLiteral(" editado "));
    Row row = message(id);
    EXPECT_EQ(row.text(QStringLiteral("body")), QStringLiteral("editado"));
    EXPECT_EQ(row.text(QStringLiteral("edited_at")), row.text(QStringLiteral("updated_at")));
    EXPECT_EQ(row.text(QStringLiteral("sync_status")), QStringLiteral("PENDING"));
    EXPECT_EQ(row.text(QStringLiteral("delivery_status")), QStringLiteral("SENT"));
    EXPECT_EQ(row.text(QStringLiteral("attachment_path")), QStringLiteral("/a/f.jpg"));

    chat().deleteChatMessageForAll(id);
    row = message(id);
    EXPECT_EQ(row.text(QStringLiteral("body")), QString(""));
    EXPECT_EQ(row.text(QStringLiteral("deleted_for_all_at")), row.text(QStringLiteral("updated_at")));
    for (const char *column : {"attachment_path", "attachment_type", "attachment_name", "attachment_size"})
        EXPECT_TRUE(row.isNull(QString::fromUtf8(column))) << column;
    const QString deletedAt = row.text(QStringLiteral("deleted_for_all_at"));
    chat().deleteChatMessageForAll(id);
    EXPECT_EQ(message(id).text(QStringLiteral("deleted_for_all_at")), deletedAt);
}

TEST_F(ChatStoreTest, MessagesPageIsTheNewestOldestFirstWithReceiptCounts)
{
    const QString thread = crewThread();
    makeMaster();
    QStringList ids;
    for (int i = 0; i < 250; ++i)
        ids.append(chat().sendChatMessage(thread, QString::number(i)));
    const QList<ChatMessage> page = chat().getChatMessages(thread, 200, QStringLiteral("ana"));
    ASSERT_EQ(page.size(), 200);
    EXPECT_EQ(page.first().body, QStringLiteral("50"));
    EXPECT_EQ(page.last().body, QStringLiteral("249"));

    // Beto received the last one, caro read it; a former member's mark does not count.
    Connection &c = sql();
    c.execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, delivered_at) "
                             "VALUES ('beto', ?, '2026-01-01')"),
              {ids.last()});
    c.execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, read_at) "
                             "VALUES ('caro', ?, '2026-01-01')"),
              {ids.last()});
    ChatMessage last = chat().getChatMessages(thread, 1, QStringLiteral("ana")).first();
    EXPECT_EQ(last.recipientCount, 4); // beto, caro, admin, coord
    EXPECT_EQ(last.deliveredCount, 2);
    EXPECT_EQ(last.readCount, 1);
    c.execute(QStringLiteral("UPDATE chat_members SET left_at = '2026-01-02' WHERE user_id = 'caro'"));
    last = chat().getChatMessages(thread, 1, QStringLiteral("ana")).first();
    EXPECT_EQ(last.recipientCount, 3);
    EXPECT_EQ(last.deliveredCount, 1);
    EXPECT_EQ(last.readCount, 0);

    // A message deleted for all stays with an empty body; one hidden for ana disappears for her only.
    chat().deleteChatMessageForAll(ids[249]);
    chat().deleteChatMessageForMe(ids[248], QStringLiteral("ana"));
    const QList<ChatMessage> after = chat().getChatMessages(thread, 2, QStringLiteral("ana"));
    EXPECT_EQ(after[0].body, QStringLiteral("247"));
    EXPECT_FALSE(after[1].deletedForAllAt.isNull());
    EXPECT_EQ(chat().getChatMessages(thread, 2, QStringLiteral("beto"))[0].body, QStringLiteral("248"));
    EXPECT_TRUE(chat().getChatMessages(thread, 10, QStringLiteral("caro")).isEmpty());
}

TEST_F(ChatStoreTest, DeleteForMeNeedsAnActiveMembership)
{
    const QString thread = crewThread();
    const QString id = chat().sendChatMessage(thread, QStringLiteral("hola"));
    // Hiding a message is the reader's own act, never done in another's name.
    EXPECT_EQ(ruleMessage([&] { chat().deleteChatMessageForMe(id, QStringLiteral("beto")); }),
              QStringLiteral("SOLO PUEDES HACER ESTO EN TU PROPIO NOMBRE."));
    signIn(QStringLiteral("extra"));
    EXPECT_EQ(ruleMessage([&] { chat().deleteChatMessageForMe(id, QStringLiteral("extra")); }),
              QStringLiteral("EL MENSAJE NO PERTENECE A ESTE CHAT."));
    signIn(QStringLiteral("beto"));
    chat().deleteChatMessageForMe(id, QStringLiteral("beto"));
    chat().deleteChatMessageForMe(id, QStringLiteral("beto"));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_local_receipts WHERE "
                                          "user_id = 'beto' AND hidden_at IS NOT NULL"))
                  .toInt(),
              1);
}

TEST_F(ChatStoreTest, ReadMarksCoverDisplayedUnreadMessagesOnly)
{
    const QString thread = crewThread();
    const QString a = send(thread, QStringLiteral("a"), QStringLiteral("beto"));
    const QString b = send(thread, QStringLiteral("b"), QStringLiteral("beto"));
    const QString own = send(thread, QStringLiteral("c"), QStringLiteral("ana"));
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 2);

    chat().markChatThreadRead(thread, QStringLiteral("ana"), {a, own});
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 1); // b arrived after the display
    Row receipt = sql().queryOne(QStringLiteral("SELECT * FROM chat_local_receipts WHERE "
                                                "user_id = 'ana' AND message_id = ?"),
                                 {a});
    EXPECT_FALSE(receipt.isNull(QStringLiteral("read_at")));
    EXPECT_EQ(receipt.text(QStringLiteral("delivered_at")), receipt.text(QStringLiteral("read_at")));
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM chat_local_receipts WHERE "
                                          "message_id = ?"),
                           {own})
                  .toInt(),
              0);

    // A mark already given and confirmed stays confirmed.
    sql().execute(QStringLiteral("UPDATE chat_local_receipts SET server_confirmed_at = 'ok'"));
    chat().markChatThreadRead(thread, QStringLiteral("ana"), {a});
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT server_confirmed_at FROM chat_local_receipts "
                                          "WHERE message_id = ?"),
                           {a})
                  .toString(),
              QStringLiteral("ok"));

    // An earlier delivery mark is kept; the read mark asks the lane again.
    sql().execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, delivered_at, "
                                 "server_confirmed_at) VALUES ('ana', ?, '2026-01-01', 'ok')"),
                  {b});
    chat().markChatThreadRead(thread, QStringLiteral("ana"), {b});
    receipt = sql().queryOne(QStringLiteral("SELECT * FROM chat_local_receipts WHERE "
                                            "user_id = 'ana' AND message_id = ?"),
                             {b});
    EXPECT_EQ(receipt.text(QStringLiteral("delivered_at")), QStringLiteral("2026-01-01"));
    EXPECT_FALSE(receipt.isNull(QStringLiteral("read_at")));
    EXPECT_TRUE(receipt.isNull(QStringLiteral("server_confirmed_at")));
}

TEST_F(ChatStoreTest, UnreadCountsSkipOwnDeletedHiddenAndFormerThreads)
{
    const QString crew = crewThread();
    const QString priv = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    for (int i = 0; i < 3; ++i)
        send(crew, QStringLiteral("c"), QStringLiteral("beto"));
    const QString hidden = send(crew, QStringLiteral("h"), QStringLiteral("beto"));
    const QString removed = send(crew, QStringLiteral("r"), QStringLiteral("beto"));
    const QString forAll = send(priv, QStringLiteral("p"), QStringLiteral("beto"));
    send(priv, QStringLiteral("q"), QStringLiteral("beto"));
    send(priv, QStringLiteral("mine"), QStringLiteral("ana"));
    chat().deleteChatMessageForMe(hidden, QStringLiteral("ana"));
    sql().execute(QStringLiteral("UPDATE chat_messages SET deleted_at = 'x' WHERE id = ?"), {removed});
    signIn(QStringLiteral("beto"));
    chat().deleteChatMessageForAll(forAll);

    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 4);
    EXPECT_EQ(chat().unreadChatCountForThread(crew, QStringLiteral("ana")), 3);
    EXPECT_EQ(chat().unreadChatCountForThread(priv, QStringLiteral("ana")), 1);
    const QHash<QString, int> grouped = chat().unreadChatCountsByThread(QStringLiteral("ana"));
    EXPECT_EQ(grouped.value(crew), 3);
    EXPECT_EQ(grouped.value(priv), 1);
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("nadie")), 0);

    sql().execute(QStringLiteral("UPDATE chat_members SET left_at = 'x' WHERE user_id = 'ana' "
                                 "AND thread_id = ?"),
                  {crew});
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 1);
    EXPECT_EQ(chat().unreadChatCountForThread(crew, QStringLiteral("ana")), 0);
    EXPECT_FALSE(chat().unreadChatCountsByThread(QStringLiteral("ana")).contains(crew));
}

// The counts worked out from the messages, the memberships and the marks,
// as "user thread=count" lines: what chat_unread_counts must hold.
QStringList countedUnread(Connection &c)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral(
             "SELECT me.user_id, me.thread_id, COUNT(*) AS n FROM chat_members me "
             "JOIN chat_messages m ON m.thread_id = me.thread_id "
             "WHERE me.left_at IS NULL AND m.sender_user_id <> me.user_id "
             "AND m.deleted_at IS NULL AND m.deleted_for_all_at IS NULL "
             "AND NOT EXISTS (SELECT 1 FROM chat_local_receipts r WHERE r.user_id = me.user_id "
             "AND r.message_id = m.id AND (r.read_at IS NOT NULL OR r.hidden_at IS NOT NULL)) "
             "GROUP BY me.user_id, me.thread_id ORDER BY me.user_id, me.thread_id")))
        lines.append(row.text(QStringLiteral("user_id")) + QLatin1Char(' ')
                     + row.text(QStringLiteral("thread_id")) + QLatin1Char('=')
                     + QString::number(row.integer(QStringLiteral("n"), -1)));
    return lines;
}

QStringList keptUnread(Connection &c)
{
    QStringList lines;
    for (const Row &row : c.query(QStringLiteral("SELECT user_id, thread_id, unread FROM "
                                                 "chat_unread_counts ORDER BY user_id, thread_id")))
        lines.append(row.text(QStringLiteral("user_id")) + QLatin1Char(' ')
                     + row.text(QStringLiteral("thread_id")) + QLatin1Char('=')
                     + QString::number(row.integer(QStringLiteral("unread"), -1)));
    return lines;
}

// The unread counts kept per user and thread follow every write that moves
// them, whoever makes it: messages sent, arriving as the chat lane and the
// merges write them (a read mark even before its message), read, hidden,
// edited, deleted for all, removed from the node, moved; marks taken back;
// members leaving, coming back, moved or removed. Made on a store of an
// earlier release, the table is filled from the rows present.
TEST_F(ChatStoreTest, UnreadCountsFollowEveryWriteOfMessagesMarksAndMembers)
{
    const QString crew = crewThread();
    const QString priv = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    const QString a = send(crew, QStringLiteral("a"), QStringLiteral("beto"));
    const QString b = send(crew, QStringLiteral("b"), QStringLiteral("beto"));
    const QString c = send(crew, QStringLiteral("c"), QStringLiteral("caro"));
    const QString p = send(priv, QStringLiteral("p"), QStringLiteral("beto"));
    EXPECT_EQ(keptUnread(sql()), countedUnread(sql()));
    EXPECT_EQ(chat().unreadChatCountForThread(crew, QStringLiteral("ana")), 3);
    EXPECT_EQ(chat().unreadChatCountForThread(crew, QStringLiteral("beto")), 1);

    const auto arrive = [this](const QString &id, const QString &thread, const char *sender) {
        sql().execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                     "sender_name, body, created_at) VALUES (?, ?, ?, 'X', 'y', ?)"),
                      {id, thread, QString::fromLatin1(sender), LocalDatabase::now()});
    };
    struct Case
    {
        const char *what;
        std::function<void()> write;
        int anaCrew; // ana's count in the crew's thread afterwards
    };
    const QList<Case> cases = {
        {"a message merged", [&] { arrive(QStringLiteral("m1"), crew, "caro"); }, 4},
        {"a read mark before its message",
         [&] {
             sql().execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, "
                                          "read_at) VALUES ('ana', 'm2', 'x')"));
             arrive(QStringLiteral("m2"), crew, "beto");
         },
         4},
        {"read", [&] { signIn(QStringLiteral("ana")); chat().markChatThreadRead(crew, QStringLiteral("ana"), {a}); }, 3},
        {"a delivery mark alone", [&] {
             sql().execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, "
                                          "delivered_at) VALUES ('ana', ?, 'x')"), {b});
         }, 3},
        {"hidden", [&] { chat().deleteChatMessageForMe(b, QStringLiteral("ana")); }, 2},
        {"edited", [&] { signIn(QStringLiteral("caro")); chat().editChatMessage(c, QStringLiteral("cc")); }, 2},
        {"deleted for all", [&] { chat().deleteChatMessageForAll(c); }, 1},
        {"removed from the node",
         [&] { sql().execute(QStringLiteral("UPDATE chat_messages SET deleted_at = 'x' WHERE id = 'm1'")); }, 0},
        {"a mark taken back", [&] {
             sql().execute(QStringLiteral("UPDATE chat_local_receipts SET hidden_at = NULL WHERE message_id = ?"), {b});
         }, 1},
        {"a mark removed", [&] {
             sql().execute(QStringLiteral("DELETE FROM chat_local_receipts WHERE message_id = ?"), {a});
         }, 2},
        {"a mark given to another message", [&] {
             sql().execute(QStringLiteral("UPDATE chat_local_receipts SET message_id = ? "
                                          "WHERE user_id = 'ana' AND message_id = 'm2'"), {a});
         }, 2},
        {"moved to another thread", [&] {
             sql().execute(QStringLiteral("UPDATE chat_messages SET thread_id = ? WHERE id = ?"), {priv, b});
         }, 1},
        {"the member leaves", [&] {
             sql().execute(QStringLiteral("UPDATE chat_members SET left_at = 'x' WHERE user_id = 'ana' "
                                          "AND thread_id = ?"), {crew});
         }, 0},
        {"the member comes back", [&] {
             sql().execute(QStringLiteral("UPDATE chat_members SET left_at = NULL WHERE user_id = 'ana' "
                                          "AND thread_id = ?"), {crew});
         }, 1},
        {"a member moved to another thread", [&] {
             sql().execute(QStringLiteral("UPDATE chat_members SET thread_id = ? WHERE user_id = 'caro' "
                                          "AND thread_id = ?"), {priv, crew});
         }, 1},
        {"a member removed", [&] {
             sql().execute(QStringLiteral("DELETE FROM chat_members WHERE user_id = 'ana' AND thread_id = ?"), {crew});
         }, 0},
        {"a message deleted", [&] {
             sql().execute(QStringLiteral("DELETE FROM chat_messages WHERE id = 'm2'"));
         }, 0},
    };
    for (const Case &step : cases) {
        SCOPED_TRACE(step.what);
        step.write();
        EXPECT_EQ(keptUnread(sql()), countedUnread(sql()));
        EXPECT_EQ(chat().unreadChatCountForThread(crew, QStringLiteral("ana")), step.anaCrew);
    }
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")),
              chat().unreadChatCountForThread(priv, QStringLiteral("ana")));
    Q_UNUSED(p);

    // A store of an earlier release: written to without the triggers, then
    // brought up to date.
    for (const char *trigger :
         {"message_insert", "message_update", "message_delete", "mark_insert", "mark_update",
          "mark_delete", "member_insert", "member_update", "member_delete"})
        sql().exec(QStringLiteral("DROP TRIGGER chat_unread_%1;").arg(QLatin1String(trigger)));
    sql().exec(QStringLiteral("DROP TABLE chat_unread_counts;"));
    arrive(QStringLiteral("m3"), priv, "beto");
    sql().execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                 "VALUES (?, 'ana', 'x')"),
                  {crew});
    schema::createChatUnreadCountsSchema(store());
    EXPECT_FALSE(countedUnread(sql()).isEmpty());
    EXPECT_EQ(keptUnread(sql()), countedUnread(sql()));
    arrive(QStringLiteral("m4"), crew, "beto");
    EXPECT_EQ(keptUnread(sql()), countedUnread(sql()));
}

TEST_F(ChatStoreTest, ThreadListPreviewsTitlesAndOrder)
{
    const QString crew = crewThread();
    const QString withBeto = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    const QString withCaro = chat().ensurePrivateThread(QStringLiteral("caro"), QStringLiteral("ana"));
    sql().execute(QStringLiteral("UPDATE users SET full_name = 'Beto Ruiz Nuevo' WHERE id = 'beto'"));

    send(crew, QStringLiteral("primero"), QStringLiteral("beto"));
    const QString del = send(withBeto, QStringLiteral("borrar"), QStringLiteral("ana"));
    chat().deleteChatMessageForAll(del);

    struct Case
    {
        ChatAttachmentInput file;
        const char *preview;
    } previews[] = {
        {{QStringLiteral("/f.jpg"), QStringLiteral("IMAGE"), {}, {}}, "FOTO"},
        {{QStringLiteral("/f.pdf"), QStringLiteral("DOCUMENT"), {}, {}}, "DOCUMENTO ADJUNTO"},
    };
    for (const Case &c : previews) {
        signIn(QStringLiteral("ana"));
        chat().sendChatMessage(crew, QString(), c.file);
        const QList<ChatThreadSummary> list = chat().getChatThreadsForUser(QStringLiteral("ana"));
        EXPECT_EQ(list.first().id, crew);
        EXPECT_EQ(list.first().lastMessage, QString::fromUtf8(c.preview));
    }

    const QList<ChatThreadSummary> list = chat().getChatThreadsForUser(QStringLiteral("ana"));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].id, withBeto);
    EXPECT_EQ(list[1].lastMessage, QStringLiteral("MENSAJE ELIMINADO"));
    EXPECT_EQ(list[1].title, QStringLiteral("BETO RUIZ NUEVO"));
    EXPECT_EQ(list[2].id, withCaro); // no message: sorted by its creation
    EXPECT_TRUE(list[2].lastMessage.isNull());
    EXPECT_EQ(list[2].title, QStringLiteral("CARO GIL"));
    EXPECT_EQ(list[0].title, QStringLiteral("OT 4500 - CAMBIO DE VÁLVULA"));

    // Beto sees ana's name on the same private thread; a former member no longer sees it.
    const QList<ChatThreadSummary> betos = chat().getChatThreadsForUser(QStringLiteral("beto"));
    ASSERT_EQ(betos.size(), 2);
    EXPECT_EQ(betos[1].title, QStringLiteral("ANA PÉREZ"));
    sql().execute(QStringLiteral("UPDATE chat_members SET left_at = 'x' WHERE user_id = 'beto' "
                                 "AND thread_id = ?"),
                  {crew});
    EXPECT_EQ(chat().getChatThreadsForUser(QStringLiteral("beto")).size(), 1);
}

// Each thread's newest message time follows every way a message is written:
// a sent one, a row written straight into the table (as the chat lane and the
// merges write), a message moved to another thread or given another time,
// one removed from the node or deleted. Made on a store that holds messages,
// the table is filled from them.
TEST_F(ChatStoreTest, ThreadActivityFollowsTheMessagesWhoeverWritesThem)
{
    const QString crew = crewThread();
    const QString beto = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    const auto activity = [this] {
        QStringList rows;
        for (const Row &row : sql().query(QStringLiteral(
                 "SELECT thread_id, last_message_at FROM chat_thread_activity ORDER BY thread_id")))
            rows.append(row.text(QStringLiteral("thread_id")) + QLatin1Char('=')
                        + row.text(QStringLiteral("last_message_at")));
        return rows;
    };
    const auto put = [this](const QString &id, const QString &thread, const char *at) {
        sql().execute(QStringLiteral("INSERT INTO chat_messages (id, thread_id, sender_user_id, "
                                     "sender_name, body, created_at) VALUES (?, ?, 'beto', 'BETO', "
                                     "'x', ?)"),
                      {id, thread, QString::fromLatin1(at)});
    };
    const auto sorted = [](QStringList rows) {
        rows.sort();
        return rows;
    };
    EXPECT_TRUE(activity().isEmpty());

    const QString sent = send(crew, QStringLiteral("hola"), QStringLiteral("ana"));
    const QString sentAt = message(sent).text(QStringLiteral("created_at"));
    EXPECT_EQ(activity(), QStringList{crew + QLatin1Char('=') + sentAt});

    put(QStringLiteral("m1"), beto, "2026-01-02T00:00:00.000000Z");
    put(QStringLiteral("m2"), beto, "2026-01-01T00:00:00.000000Z"); // older: the time stays
    EXPECT_EQ(activity(), sorted({beto + QStringLiteral("=2026-01-02T00:00:00.000000Z"),
                                  crew + QLatin1Char('=') + sentAt}));

    struct Case
    {
        const char *change;
        const char *betoAt; // null: beto's thread holds no message left
    } cases[] = {
        {"UPDATE chat_messages SET created_at = '2026-01-03T00:00:00.000000Z' WHERE id = 'm2'",
         "2026-01-03T00:00:00.000000Z"},
        {"UPDATE chat_messages SET deleted_at = 'x' WHERE id = 'm2'", "2026-01-02T00:00:00.000000Z"},
        {"UPDATE chat_messages SET body = '' WHERE id = 'm1'", "2026-01-02T00:00:00.000000Z"},
        {"DELETE FROM chat_messages WHERE id = 'm2'", "2026-01-02T00:00:00.000000Z"},
        {"UPDATE chat_messages SET thread_id = :crew WHERE id = 'm1'", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        sql().execute(QString::fromLatin1(c.change).replace(QStringLiteral(":crew"),
                                                            QLatin1Char('\'') + crew + QLatin1Char('\'')));
        QStringList expected;
        if (c.betoAt)
            expected.append(beto + QLatin1Char('=') + QString::fromLatin1(c.betoAt));
        expected.append(crew + QLatin1Char('=') + sentAt);
        EXPECT_EQ(activity(), sorted(expected));
    }

    // Made afresh over the messages present (m1 now in the crew's thread is
    // older than the one sent; a message removed from the node counts not).
    put(QStringLiteral("m3"), beto, "2026-01-05T00:00:00.000000Z");
    put(QStringLiteral("m4"), beto, "2026-01-06T00:00:00.000000Z");
    sql().execute(QStringLiteral("UPDATE chat_messages SET deleted_at = 'x' WHERE id = 'm4'"));
    const QStringList kept = activity();
    sql().exec(QStringLiteral("DROP TABLE chat_thread_activity;"));
    schema::createChatThreadActivitySchema(store());
    EXPECT_EQ(activity(), kept);
    EXPECT_TRUE(kept.contains(beto + QStringLiteral("=2026-01-05T00:00:00.000000Z")));
}

TEST_F(ChatStoreTest, ListHeadIsTheStartOfEachTypeWithTheTotalsOfTheWholeList)
{
    const QString crew = crewThread();
    const QString beto = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    const QString caro = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("caro"));
    const QString coord = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("coord"));
    const QString admin = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("admin"));
    // Caro's thread has the newest message, beto's an older one; of the two
    // without a message the admin's was made last.
    const auto at = [this](const QString &table, const QString &id, const char *time) {
        sql().execute(QStringLiteral("UPDATE %1 SET created_at = ? WHERE id = ?").arg(table),
                      {QString::fromLatin1(time), id});
    };
    at(QStringLiteral("chat_threads"), coord, "2026-01-01T08:00:00.000000Z");
    at(QStringLiteral("chat_threads"), admin, "2026-01-02T08:00:00.000000Z");
    at(QStringLiteral("chat_messages"), send(beto, QStringLiteral("a"), QStringLiteral("beto")),
       "2026-01-03T08:00:00.000000Z");
    at(QStringLiteral("chat_messages"), send(caro, QStringLiteral("b"), QStringLiteral("caro")),
       "2026-01-04T08:00:00.000000Z");
    at(QStringLiteral("chat_messages"), send(caro, QStringLiteral("c"), QStringLiteral("ana")),
       "2026-01-04T09:00:00.000000Z");
    for (int i = 0; i < 3; ++i)
        send(crew, QStringLiteral("d"), QStringLiteral("beto"));
    const QString hidden = send(crew, QStringLiteral("e"), QStringLiteral("caro"));
    signIn(QStringLiteral("ana"));
    chat().deleteChatMessageForMe(hidden, QStringLiteral("ana"));

    const ChatThreadListHead head = chat().getChatThreadListHead(QStringLiteral("ana"), 3);
    QStringList ids;
    for (const ChatThreadSummary &t : head.threads)
        ids.append(t.id);
    EXPECT_EQ(ids, (QStringList{caro, beto, admin, crew}));
    EXPECT_EQ(head.threads.at(0).lastMessage, QStringLiteral("c"));
    EXPECT_EQ(head.threads.at(0).title, QStringLiteral("CARO GIL"));
    EXPECT_EQ(head.threadCount, 5);
    // The counts agree with the ones the whole list is shown with.
    const QHash<QString, int> unread = chat().unreadChatCountsByThread(QStringLiteral("ana"));
    EXPECT_EQ(head.unread, unread);
    EXPECT_EQ(head.unreadOfType.value(QStringLiteral("PRIVATE")), 2);
    EXPECT_EQ(head.unreadOfType.value(QStringLiteral("WORK_ORDER")), 3);

    // The head of each type is the start of the whole list as the page
    // arranges it: threads with a message first.
    QList<ChatThreadSummary> privates;
    for (const ChatThreadSummary &t : chat().getChatThreadsForUser(QStringLiteral("ana")))
        if (t.type == QLatin1String("PRIVATE"))
            privates.append(t);
    std::stable_partition(privates.begin(), privates.end(),
                          [](const ChatThreadSummary &t) { return !t.lastMessage.isNull(); });
    ASSERT_EQ(privates.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(privates.at(i).id, ids.at(i));

    // Someone without threads has an empty head.
    const ChatThreadListHead none = chat().getChatThreadListHead(QStringLiteral("nadie"), 3);
    EXPECT_TRUE(none.threads.isEmpty());
    EXPECT_EQ(none.threadCount, 0);
}

TEST_F(ChatStoreTest, NotificationsAndAttachmentDownloads)
{
    const QString thread = crewThread();
    const QString photo = [&] {
        signIn(QStringLiteral("beto"));
        return chat().sendChatMessage(thread, QString(),
                                      {QStringLiteral("velq-file://chat_attachment/x/f.jpg"),
                                       QStringLiteral("IMAGE"), QStringLiteral("f.jpg"), 4});
    }();
    const QString text = send(thread, QStringLiteral("hola"), QStringLiteral("beto"));
    const QString notified = send(thread, QStringLiteral("ya"), QStringLiteral("beto"));
    sql().execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, notified_at) "
                                 "VALUES ('ana', ?, 'x')"),
                  {notified});
    const QList<QVariantMap> notes = chat().getNewIncomingChatNotifications(QStringLiteral("ana"));
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].value(QStringLiteral("id")).toString(), photo);
    EXPECT_EQ(notes[0].value(QStringLiteral("body")).toString(), QStringLiteral("FOTO"));
    EXPECT_EQ(notes[1].value(QStringLiteral("id")).toString(), text);
    EXPECT_EQ(notes[1].value(QStringLiteral("title")).toString(), QStringLiteral("OT 4500 - CAMBIO DE VÁLVULA"));
    EXPECT_EQ(notes[1].value(QStringLiteral("type")).toString(), QStringLiteral("WORK_ORDER"));
    EXPECT_EQ(notes[1].value(QStringLiteral("sender_name")).toString(), QStringLiteral("BETO RUIZ"));

    const QVariantMap file = chat().getChatAttachmentForDownload(photo, QStringLiteral("ana"));
    EXPECT_EQ(file.value(QStringLiteral("attachment_name")).toString(), QStringLiteral("f.jpg"));
    EXPECT_EQ(file.value(QStringLiteral("attachment_path")).toString(),
              QStringLiteral("velq-file://chat_attachment/x/f.jpg"));
    for (const QString &refused : {text, photo}) {
        const QString user = refused == text ? QStringLiteral("ana") : QStringLiteral("extra");
        EXPECT_EQ(ruleMessage([&] { chat().getChatAttachmentForDownload(refused, user); }),
                  QStringLiteral("EL ARCHIVO YA NO ESTÁ DISPONIBLE EN ESTE CHAT."));
    }
}

} // namespace

namespace {

TEST_F(ChatStoreTest, UnreadCountsFollowWritesOfOtherConnectionsAndReopenedStores)
{
    const QString thread = chat().ensurePrivateThread(QStringLiteral("ana"), QStringLiteral("beto"));
    const QString first = send(thread, QStringLiteral("uno"), QStringLiteral("beto"));
    send(thread, QStringLiteral("dos"), QStringLiteral("beto"));
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 2);
    EXPECT_EQ(chat().unreadChatCountsByThread(QStringLiteral("ana")).value(thread), 2);

    // A read mark written by another connection on the same file (a sync worker).
    {
        Connection other;
        other.open(LocalDatabase::databasePath());
        other.execute(QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, read_at) "
                                     "VALUES ('ana', ?, 'x')"),
                      {first});
    }
    EXPECT_EQ(chat().unreadChatCount(QStringLiteral("ana")), 1);
    EXPECT_EQ(chat().unreadChatCountsByThread(QStringLiteral("ana")).value(thread), 1);

    // The same folder opened again, changed while closed, counts afresh.
    LocalDatabase::resetForTesting();
    {
        Connection raw;
        raw.open(QDir(dataDir()).filePath(QStringLiteral("vekaro.db")));
        raw.execute(QStringLiteral("DELETE FROM chat_local_receipts"));
    }
    reopen();
    EXPECT_EQ(store().chat().unreadChatCount(QStringLiteral("ana")), 2);
}

} // namespace
