// A whole copy of the master's goes into the store in short transactions: the
// write lock is free between two, a save of the window made meanwhile is kept
// and travels with the next exchange, the groups the merge judges whole go in
// whole, and a failure half-way leaves whole batches that the next exchange
// completes.

#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/local_edit_guard_fixture.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/canonical_replace.h"
#include "sync/merge/change_log.h"
#include "sync/merge/staged_write.h"
#include "sync/sync_fixture.h"
#include "sync/wire/snapshot_export.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

using namespace syncfixture;
using namespace std::chrono_literals;

const QString L = QStringLiteral("LEADER");
const QString W = QStringLiteral("WORKER");

Json *findRow(Json &snapshot, const char *table, const QString &id)
{
    for (Json &row : snapshot["tables"][table]) {
        if (row["id"] == id.toStdString())
            return &row;
    }
    return nullptr;
}

class StagedWriteTest : public EditGuardStoreTest
{
protected:
    void SetUp() override
    {
        EditGuardStoreTest::SetUp();
        // The rows seeded were sent and confirmed before.
        changelog::clearAll(sql());
        // One unit a batch and no pause: every unit is a batch of its own.
        StagedWrite::setLimitsForTesting(StagedWrite::Limits{1, 10s, 0ms});
    }
    void TearDown() override
    {
        StagedWrite::setLimitsForTesting(std::nullopt);
        StagedWrite::setBetweenBatchesForTesting({});
        m_worker.reset();
        EditGuardStoreTest::TearDown();
    }

    // The sync's own store over the same file, as the client's store worker
    // opens it; the window's is store().
    LocalDatabase &worker()
    {
        if (!m_worker)
            m_worker = LocalDatabase::openThreadStore(store().origin());
        return *m_worker;
    }

    // The master's answer to a whole exchange: the copy sent, as the master
    // changed it. The guard remembers what was sent.
    Json exchange(LocalEditGuard &guard)
    {
        SyncClientBackend backend(worker());
        guard.bind(backend);
        const Json sent = backend.exportSyncSnapshot();
        guard.remember(sent);
        return sent;
    }

    // A save of the window made while the lock must be free: the window's
    // connection does not wait at all for it.
    void saveWithoutWaiting(const std::function<void()> &save)
    {
        sql().exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
        try {
            save();
        } catch (...) {
            sql().exec(QStringLiteral("PRAGMA busy_timeout = 20000;"));
            throw;
        }
        sql().exec(QStringLiteral("PRAGMA busy_timeout = 20000;"));
    }

    qint64 historyRows()
    {
        return sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_history WHERE direction = "
                                   "'BIDIRECTIONAL'"))
            .toLongLong();
    }

    // A crew type of a leader and a worker, crews P (U1, U2) and Q (U3, U4).
    void seedCrews()
    {
        AppUser admin;
        admin.id = QStringLiteral("local-super-admin");
        admin.fullName = QStringLiteral("SUPER ADMINISTRADOR");
        admin.role = QStringLiteral("SUPER_ADMIN");
        store().setCurrentUser(admin);
        CrewStore crews = store().crews();
        const QString type =
            crews.createCrewType(QStringLiteral("B1"), false, QStringLiteral("PAR"),
                                 {{L, 1, QString()}, {W, 1, QString()}});
        m_p = crews.createCrew(
            QStringLiteral("B1"), {}, type,
            {{QStringLiteral("U1"), L, QString()}, {QStringLiteral("U2"), W, QString()}});
        m_q = crews.createCrew(
            QStringLiteral("B1"), {}, type,
            {{QStringLiteral("U3"), L, QString()}, {QStringLiteral("U4"), W, QString()}});
    }

    // The people of a crew's open memberships, as the window reads them.
    QStringList openMembers(const QString &crew)
    {
        return store().stringColumn(
            QStringLiteral("SELECT user_id FROM crew_memberships WHERE crew_id = ? AND "
                           "effective_until IS NULL ORDER BY user_id"),
            {crew}, QStringLiteral("user_id"));
    }

    // In the master's copy, U2 and U4 change crews: their memberships close
    // and open again in the other crew, and both crews are newer.
    void swapWorkers(Json &master)
    {
        for (Json &row : master["tables"]["crew_memberships"]) {
            const std::string user = row["user_id"].get<std::string>();
            if (user == "U2" || user == "U4")
                row["effective_until"] = kT1.toStdString();
        }
        const auto open = [&](const char *id, const QString &crew, const char *user) {
            Json row = master["tables"]["crew_memberships"].front();
            row["id"] = id;
            row["crew_id"] = crew.toStdString();
            row["user_id"] = user;
            row["role_kind"] = W.toStdString();
            row["effective_from"] = kT1.toStdString();
            row["effective_until"] = nullptr;
            row["created_at"] = kT1.toStdString();
            master["tables"]["crew_memberships"].push_back(row);
        };
        open("M-U4-P", m_p, "U4");
        open("M-U2-Q", m_q, "U2");
        for (const QString &crew : {m_p, m_q})
            (*findRow(master, "crews", crew))["updated_at"] = kT2.toStdString();
    }

    std::unique_ptr<LocalDatabase> m_worker;
    QString m_p, m_q;
};

TEST_F(StagedWriteTest, AWindowSaveBetweenBatchesIsKeptAndTravelsWithTheNextExchange)
{
    LocalEditGuard guard;
    Json master = exchange(guard);
    (*findRow(master, "companies", QStringLiteral("C1")))["name"] = "EMPRESA DEL MAESTRO";
    (*findRow(master, "companies", QStringLiteral("C1")))["updated_at"] = kT1.toStdString();
    for (const char *order : {"W1", "W2"}) {
        (*findRow(master, "work_orders", QString::fromLatin1(order)))["title"] = "DEL MAESTRO";
        (*findRow(master, "work_orders", QString::fromLatin1(order)))["updated_at"] =
            kT1.toStdString();
    }

    // The units go company, W1, W2: after the first batch the window saves W2.
    int batches = 0;
    StagedWrite::setBetweenBatchesForTesting([&](int batch) {
        ++batches;
        saveWithoutWaiting([&] {
            if (batch == 1)
                change(QStringLiteral("work_orders"), QStringLiteral("W2"),
                       {{"title", "DE LA VENTANA"}, {"updated_at", kT2}});
            else
                store().writeSetting(QStringLiteral("window_probe"), QString::number(batch));
        });
    });
    CanonicalAnswer answer;
    answer.masterSequence = 42;
    const SyncMergeOutcome merged =
        mergeCanonicalAnswerInSteps(worker(), guard, master, nullptr, answer);

    EXPECT_EQ(batches, 3);
    EXPECT_EQ(merged.refused, 0);
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name").toString(),
              QStringLiteral("EMPRESA DEL MAESTRO"));
    EXPECT_EQ(
        rowById(QStringLiteral("work_orders"), QStringLiteral("W1")).value("title").toString(),
        QStringLiteral("DEL MAESTRO"));
    EXPECT_EQ(
        rowById(QStringLiteral("work_orders"), QStringLiteral("W2")).value("title").toString(),
        QStringLiteral("DE LA VENTANA"));
    EXPECT_EQ(historyRows(), 1);
    // The save travels with the next exchange of changes, and the
    // confirmation leaves it pending.
    EXPECT_EQ(changelog::masterSequence(store()), 42);
    EXPECT_TRUE(guard.changedLocally(
        QStringLiteral("work_orders"),
        LocalEditGuard::rowKey(QStringLiteral("work_orders"), Json{{"id", "W2"}})));
    SyncClientBackend backend(store());
    LocalEditGuard next(backend);
    const OutgoingChanges outgoing = encodeClientChanges(store(), next, 42);
    EXPECT_EQ(outgoing.sent, 1);
    EXPECT_NE(outgoing.body.find("DE LA VENTANA"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(StagedWrite::sideFile(LocalDatabase::databasePath())));
}

TEST_F(StagedWriteTest, TheCrewsOfAMoveGoInTogetherBetweenTwoWindowReads)
{
    seedCrews();
    LocalEditGuard guard;
    Json master = exchange(guard);
    swapWorkers(master);
    (*findRow(master, "companies", QStringLiteral("C1")))["name"] = "EMPRESA DEL MAESTRO";
    (*findRow(master, "companies", QStringLiteral("C1")))["updated_at"] = kT1.toStdString();

    // Between two batches the window sees both crews as they were, or both
    // as the master has them: never one person in two crews, nor a crew
    // short of its worker.
    const QStringList before[] = {{"U1", "U2"}, {"U3", "U4"}};
    const QStringList after[] = {{"U1", "U4"}, {"U2", "U3"}};
    QList<int> seen;
    StagedWrite::setBetweenBatchesForTesting([&](int) {
        const QStringList p = openMembers(m_p), q = openMembers(m_q);
        if (p == before[0] && q == before[1])
            seen.append(0);
        else if (p == after[0] && q == after[1])
            seen.append(1);
        else
            ADD_FAILURE() << "P " << p.join(',').toStdString() << " Q "
                          << q.join(',').toStdString();
    });
    CanonicalAnswer answer;
    const SyncMergeOutcome merged =
        mergeCanonicalAnswerInSteps(worker(), guard, master, nullptr, answer);
    EXPECT_EQ(merged.refused, 0);
    // The company went in a batch of its own, the two crews in one after it.
    EXPECT_EQ(seen, (QList<int>{0, 1}));
    EXPECT_EQ(openMembers(m_p), after[0]);
    EXPECT_EQ(openMembers(m_q), after[1]);
}

TEST_F(StagedWriteTest, AFailureHalfWayLeavesWholeBatchesThatTheNextExchangeCompletes)
{
    seedCrews();
    // What one transaction makes of the same answer, over a copy of the store.
    const QString reference = QDir(dataDir()).filePath(QStringLiteral("reference.db"));
    sql().execute(QStringLiteral("VACUUM INTO ?"), {reference});
    const auto answerOf = [this](Json &master) {
        swapWorkers(master);
        (*findRow(master, "companies", QStringLiteral("C1")))["name"] = "EMPRESA DEL MAESTRO";
        (*findRow(master, "companies", QStringLiteral("C1")))["updated_at"] = kT1.toStdString();
        (*findRow(master, "work_orders", QStringLiteral("W2")))["title"] = "DEL MAESTRO";
        (*findRow(master, "work_orders", QStringLiteral("W2")))["updated_at"] = kT1.toStdString();
    };
    CanonicalAnswer answer;
    answer.masterSequence = 42;

    const QString title =
        rowById(QStringLiteral("work_orders"), QStringLiteral("W2")).value("title").toString();
    LocalEditGuard guard;
    Json master = exchange(guard);
    answerOf(master);
    StagedWrite::setBetweenBatchesForTesting([](int batch) {
        if (batch == 2)
            throw std::runtime_error("the laptop went to sleep");
    });
    EXPECT_THROW(mergeCanonicalAnswerInSteps(worker(), guard, master, nullptr, answer),
                 std::runtime_error);
    // The company and the crews went in whole; the order did not, nor the
    // history row or the master's sequence: the next exchange asks again.
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name").toString(),
              QStringLiteral("EMPRESA DEL MAESTRO"));
    EXPECT_EQ(openMembers(m_p), (QStringList{"U1", "U4"}));
    EXPECT_EQ(openMembers(m_q), (QStringList{"U2", "U3"}));
    EXPECT_EQ(
        rowById(QStringLiteral("work_orders"), QStringLiteral("W2")).value("title").toString(),
        title);
    EXPECT_EQ(historyRows(), 0);
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());
    EXPECT_FALSE(QFileInfo::exists(StagedWrite::sideFile(LocalDatabase::databasePath())));

    // The next exchange (the same answer again) completes it.
    StagedWrite::setBetweenBatchesForTesting({});
    LocalEditGuard retry;
    Json again = exchange(retry);
    answerOf(again);
    mergeCanonicalAnswerInSteps(worker(), retry, again, nullptr, answer);

    auto whole = LocalDatabase::openThreadStore(StoreOrigin{reference, store().currentUser()});
    {
        SyncClientBackend backend(*whole);
        LocalEditGuard once(backend);
        Json copy = backend.exportSyncSnapshot();
        once.remember(copy);
        answerOf(copy);
        mergeCanonicalAnswer(*whole, once, copy, nullptr, answer);
    }
    const QStringList ignored = {QStringLiteral("sync_status")};
    EXPECT_EQ(contentsOf(store(), ignored), contentsOf(*whole, ignored));
    EXPECT_EQ(changelog::masterSequence(store()), 42);
    EXPECT_EQ(historyRows(), 1);
}

TEST_F(StagedWriteTest, APersonsClosedMembershipsKeepTheirCrewsApart)
{
    // U2 belonged to Q once and is in P now: only the open membership holds
    // the one-open-membership-per-person value, so the two crews are units
    // of their own when a first link takes them.
    seedCrews();
    put(QStringLiteral("crew_memberships"),
        {{"id", "M-U2-Q-BEFORE"}, {"crew_id", m_q}, {"user_id", "U2"}, {"role_kind", W},
         {"effective_from", kT0}, {"effective_until", kT0}, {"changed_by", "X"},
         {"created_at", kT0}});
    const Json master = snapshotOf(store(), true);
    m_worker.reset();
    const QString laptop = QDir(dataDir()).filePath(QStringLiteral("laptop"));
    QDir().mkpath(laptop);
    LocalDatabase::openForTesting(laptop);

    QList<qint64> crews;
    StagedWrite::setBetweenBatchesForTesting(
        [&](int) { crews.append(count(QStringLiteral("crews"))); });
    CanonicalReplace(worker()).replaceWithCanonicalSnapshotInSteps(master, 7);
    EXPECT_EQ(crews.count(1), 1) << "the crews went in one batch";
    EXPECT_EQ(crews.last(), 2);
    EXPECT_EQ(openMembers(m_q), (QStringList{"U3", "U4"}));
}

TEST_F(StagedWriteTest, AReplaceStoppedHalfWayIsTakenWholeAgainByTheNextExchange)
{
    const QString reference = QDir(dataDir()).filePath(QStringLiteral("reference.db"));
    sql().execute(QStringLiteral("VACUUM INTO ?"), {reference});
    const QString generation = store().readSetting(QStringLiteral("data_generation"));
    // The master's copy of another generation: the company renamed, W2 gone,
    // W3 new.
    Json master = snapshotOf(store(), true);
    master["dataGeneration"] = 5;
    (*findRow(master, "companies", QStringLiteral("C1")))["name"] = "EMPRESA DEL MAESTRO";
    Json orders = Json::array();
    for (Json &order : master["tables"]["work_orders"]) {
        if (order["id"] == "W2")
            continue;
        orders.push_back(order);
        if (order["id"] == "W1") {
            Json fresh = order;
            fresh["id"] = "W3";
            fresh["internal_code"] = "OT-3";
            orders.push_back(fresh);
        }
    }
    master["tables"]["work_orders"] = orders;
    changelog::setMasterSequence(store(), 42);

    StagedWrite::setBetweenBatchesForTesting([](int batch) {
        if (batch == 2)
            throw std::runtime_error("the laptop went to sleep");
    });
    EXPECT_THROW(CanonicalReplace(worker()).replaceWithCanonicalSnapshotInSteps(master, 77),
                 std::runtime_error);
    // Until the replace completes, the next exchange takes the copy whole.
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());
    EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), generation);
    EXPECT_FALSE(QFileInfo::exists(StagedWrite::sideFile(LocalDatabase::databasePath())));

    StagedWrite::setBetweenBatchesForTesting({});
    CanonicalReplace(worker()).replaceWithCanonicalSnapshotInSteps(master, 77);
    auto once = LocalDatabase::openThreadStore(StoreOrigin{reference, store().currentUser()});
    CanonicalReplace(*once).replaceWithCanonicalSnapshot(master);
    EXPECT_EQ(contentsOf(store()), contentsOf(*once));
    EXPECT_EQ(store().readSetting(QStringLiteral("data_generation")), QStringLiteral("5"));
    EXPECT_EQ(changelog::masterSequence(store()), 77);
}

TEST_F(StagedWriteTest, AWindowSaveInAGroupKeepsTheWholeGroupForTheNextExchange)
{
    seedCrews();
    LocalEditGuard guard;
    Json master = exchange(guard);
    swapWorkers(master);
    (*findRow(master, "companies", QStringLiteral("C1")))["name"] = "EMPRESA DEL MAESTRO";
    (*findRow(master, "companies", QStringLiteral("C1")))["updated_at"] = kT1.toStdString();

    // After the company's batch the window notes a reason on the leader's
    // membership of crew P, a row the master's copy does not change: both
    // crews (one unit with the move) stay as the window has them.
    const QString leader = store()
                               .db()
                               .scalar(QStringLiteral("SELECT id FROM crew_memberships WHERE "
                                                      "crew_id = ? AND user_id = 'U1'"),
                                       {m_p})
                               .toString();
    StagedWrite::setBetweenBatchesForTesting([&](int batch) {
        if (batch == 1)
            saveWithoutWaiting([&] {
                change(QStringLiteral("crew_memberships"), leader,
                       {{"change_reason", "DESDE LA VENTANA"}});
            });
    });
    CanonicalAnswer answer;
    answer.masterSequence = 42;
    mergeCanonicalAnswerInSteps(worker(), guard, master, nullptr, answer);
    EXPECT_EQ(openMembers(m_p), (QStringList{"U1", "U2"}));
    EXPECT_EQ(openMembers(m_q), (QStringList{"U3", "U4"}));
    EXPECT_EQ(rowById(QStringLiteral("companies"), QStringLiteral("C1")).value("name").toString(),
              QStringLiteral("EMPRESA DEL MAESTRO"));
    // Crew Q was left out without an entry of its own: the next exchange is
    // a whole one, which brings the master's crews back.
    EXPECT_FALSE(changelog::masterSequence(store()).has_value());
}

// Every table whose rows a staged write records has a primary key: SQLite's
// session extension passes over the others without a word.
TEST_F(StagedWriteTest, EveryRecordedTableHasAPrimaryKey)
{
    const QStringList tables = store().stringColumn(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'sqlite_%' AND name NOT IN ('sync_change_log', 'sync_change_state', "
                       "'daily_report_lines')"),
        {}, QStringLiteral("name"));
    ASSERT_GT(tables.size(), 60);
    for (const QString &table : tables) {
        const qint64 keys =
            sql()
                .scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE pk > 0"),
                        {table})
                .toLongLong();
        EXPECT_GT(keys, 0) << table.toStdString();
    }
}

} // namespace
