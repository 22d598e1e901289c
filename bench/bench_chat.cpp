// The chat's every-second reads over a large store: 200 threads holding
// 100,000 messages, with the reader a member of every thread and most of
// them read; and the chat page's first build for an administrator whose
// branch has 2,000 orders whose threads already exist.

#include "bench_support.h"

#include "data/chat/chat_store.h"
#include "data/local_database.h"

#include <QTemporaryDir>

namespace {

// Builds one chat store around u0, the reader in every benchmark, and times the chat's reads on
// it. The constructor writes users, orders, private threads, messages and receipts by SQL in one
// transaction, then has ChatStore create the order threads. The object is a static inside data(),
// so the four benchmarks share it. Its lists of thread and order ids are kept as members for the
// benchmarks that have to pass such ids on.
constexpr int kThreads = 200;
constexpr int kMessages = 100'000;
constexpr int kOrders = 2'000;

struct ChatStore100k
{
    QTemporaryDir dir;
    QStringList threads;
    QStringList orders;

    ChatStore100k()
    {
        LocalDatabase &db = LocalDatabase::openForTesting(dir.path());
        Connection &c = db.db();
        Transaction tx(c);
        const QString now = LocalDatabase::now();
        c.execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                                 "updated_by) VALUES ('acme', 'ACME', ?, 'b', ?, 'b')"),
                  {now, now});
        c.execute(QStringLiteral("INSERT INTO branches (id, company_id, name, created_at, created_by, "
                                 "updated_at, updated_by) VALUES ('norte', 'acme', 'NORTE', ?, 'b', ?, 'b')"),
                  {now, now});
        for (int u = 0; u < 40; ++u)
            c.execute(QStringLiteral("INSERT INTO users (id, company_id, branch_id, full_name, username, "
                                     "role, created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, 'acme', 'norte', ?, ?, 'WORKER', ?, 'b', ?, 'b')"),
                      {QStringLiteral("u%1").arg(u), QStringLiteral("USUARIO %1").arg(u),
                       QStringLiteral("user%1").arg(u), now, now});
        // The users row of u0 says WORKER like all the others; this row is what makes u0 an
        // administrator of norte.
        c.execute(QStringLiteral("INSERT INTO branch_admins (id, branch_id, user_id, is_active, "
                                 "assigned_at, assigned_by) VALUES ('ba', 'norte', 'u0', 1, ?, 'b')"),
                  {now});
        for (int o = 0; o < kOrders; ++o) {
            const QString id = QStringLiteral("ot%1").arg(o);
            c.execute(QStringLiteral("INSERT INTO work_orders (id, branch_id, internal_code, type, title, "
                                     "created_at, created_by, updated_at, updated_by) "
                                     "VALUES (?, 'norte', ?, 'MANTENIMIENTO', 'ORDEN', ?, 'b', ?, 'b')"),
                      {id, QStringLiteral("INT-%1").arg(o), now, now});
            orders.append(id);
        }
        for (int t = 0; t < kThreads; ++t) {
            const QString id = QStringLiteral("t%1").arg(t, 3, 10, QLatin1Char('0'));
            threads.append(id);
            c.execute(QStringLiteral("INSERT INTO chat_threads (id, company_id, type, title, created_at, "
                                     "created_by) VALUES (?, 'acme', 'PRIVATE', 'HILO', ?, 'u0')"),
                      {id, now});
            // Member 0 is u0 in every thread. The other four come from (t + u) % 39 + 1, which
            // stays within u1 to u39 and so cannot give u0 again: t000 gets u2 to u5, t038 gets u1
            // to u4. Four consecutive numbers never collide modulo 39, so no thread has the same
            // member twice.
            for (int u = 0; u < 5; ++u)
                c.execute(QStringLiteral("INSERT INTO chat_members (thread_id, user_id, joined_at) "
                                         "VALUES (?, ?, ?)"),
                          {id, QStringLiteral("u%1").arg(u == 0 ? 0 : (t + u) % 39 + 1), now});
        }
        Statement message(c, QStringLiteral(
                                 "INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, "
                                 "body, created_at, updated_at, delivery_status, sync_status) "
                                 "VALUES (?, ?, ?, 'USUARIO', 'mensaje de prueba', ?, ?, 'SENT', 'CONFIRMED')"));
        Statement receipt(c, QStringLiteral("INSERT INTO chat_local_receipts (user_id, message_id, "
                                            "delivered_at, read_at) VALUES ('u0', ?, ?, ?)"));
        for (int m = 0; m < kMessages; ++m) {
            const QString id = QStringLiteral("m%1").arg(m, 6, 10, QLatin1Char('0'));
            // Messages go round the threads in turn, so each thread holds 500 of them spread over
            // the whole period: t000 has m000000, m000200 and so on up to m099800.
            const QString thread = threads[m % kThreads];
            const QString at = LocalDatabase::formatTimestamp(1'760'000'000'000'000LL + qint64(m) * 1000);
            // Every seventh message is u0's own and the rest come from u1 to u39: m000001 is from
            // u2, m000007 from u0.
            message.bindAll({id, thread, QStringLiteral("u%1").arg(m % 7 == 0 ? 0 : m % 39 + 1), at, at});
            message.execute();
            message.reset();
            // The 1,000 messages without a receipt fall evenly on the threads, five in each, and
            // 143 of them were sent by u0.
            if (m < kMessages - 1000) { // the reader has read all but the newest thousand
                receipt.bindAll({id, at, at});
                receipt.execute();
                receipt.reset();
            }
        }
        tx.commit();
        // The order threads are made by the store's own method, and only after the commit, when
        // the seeded orders are in place. The administrator benchmark depends on this step: it is
        // meant to measure a call that finds every thread already there.
        ChatStore chat = db.chat();
        chat.ensureWorkOrderThreads(orders);
    }
};

// The benchmark library may call a benchmark function several times to settle on an iteration
// count; the static keeps those calls from seeding again. It is destroyed after main returns, and
// its QTemporaryDir then removes the folder.
ChatStore100k &data()
{
    static ChatStore100k store;
    return store;
}

void BM_UnreadCount(benchmark::State &state)
{
    ChatStore chat = LocalDatabase::instance().chat();
    data();
    for (auto _ : state)
        benchmark::DoNotOptimize(chat.unreadChatCount(QStringLiteral("u0")));
}
BENCHMARK(BM_UnreadCount)->Unit(benchmark::kMillisecond);

void BM_ThreadListWithCounts(benchmark::State &state)
{
    data();
    ChatStore chat = LocalDatabase::instance().chat();
    for (auto _ : state) {
        // Both reads belong to one iteration, so the reported time is their sum.
        benchmark::DoNotOptimize(chat.getChatThreadsForUser(QStringLiteral("u0")));
        benchmark::DoNotOptimize(chat.unreadChatCountsByThread(QStringLiteral("u0")));
    }
}
BENCHMARK(BM_ThreadListWithCounts)->Unit(benchmark::kMillisecond);

void BM_MessagePage(benchmark::State &state)
{
    // The first thread, t000, holds 500 messages, more than the 200 passed below.
    const QString thread = data().threads.first();
    ChatStore chat = LocalDatabase::instance().chat();
    for (auto _ : state)
        benchmark::DoNotOptimize(chat.getChatMessages(thread, 200, QStringLiteral("u0")));
}
BENCHMARK(BM_MessagePage)->Unit(benchmark::kMillisecond);

// The administrator's page build: every order's thread ensured (nothing to
// change), then the thread list and its counts.
void BM_AdministratorPageOver2000Orders(benchmark::State &state)
{
    const QStringList orders = data().orders;
    ChatStore chat = LocalDatabase::instance().chat();
    for (auto _ : state) {
        chat.ensureWorkOrderThreads(orders);
        benchmark::DoNotOptimize(chat.getChatThreadsForUser(QStringLiteral("u0")));
        benchmark::DoNotOptimize(chat.unreadChatCountsByThread(QStringLiteral("u0")));
    }
}
BENCHMARK(BM_AdministratorPageOver2000Orders)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench_support::runBenchmarks(argc, argv, bench_support::AtExit::CloseStore);
}
