// A big exchange of changes is merged all or nothing: one that passes its
// device's day at its last row is refused whole and leaves the store, its
// change log and its history as they were; one row that breaks a constraint
// of its own is refused alone, and the change log then holds every row
// stored and nothing of the one refused.

#include "sync_server_fixture.h"

#include "held_body_room.h"
#include "sync/merge/change_log.h"

#include <atomic>

namespace {

constexpr int kRows = 3000;

class SyncServerBigExchangeTest : public SyncServerTest
{
protected:
    HttpReply exchange(const Json &rows)
    {
        Json snapshot = snapshotWith(Json{{"audit_logs", rows}});
        snapshot["sourceDeviceId"] = "portatil-grande";
        const Json body{{"since", changelog::sequence(sql())}, {"snapshot", std::move(snapshot)}};
        return post(QStringLiteral("/api/v1/sync/changes"), body);
    }

    // The log's entries, one "<table>:<key>" a line in sequence order.
    std::string logText() { return logged().join(QLatin1Char('\n')).toStdString(); }
    QStringList logged()
    {
        QStringList keys;
        Statement log(sql(), QStringLiteral("SELECT table_name || ':' || row_key FROM "
                                            "sync_change_log ORDER BY seq"));
        while (log.step())
            keys.append(log.columnText(0));
        return keys;
    }
};

} // namespace

TEST_F(SyncServerBigExchangeTest, PassingTheDayAtItsLastRowLeavesTheStoreAsItWas)
{
    store().writeSetting(QStringLiteral("sync_daily_new_rows"), QString::number(kRows - 1));
    insertAuditRows(sql(), QStringLiteral("previa-"), 5);
    const std::string before = storeFingerprint().toStdString();
    const std::string logBefore = logText();

    const HttpReply reply = exchange(auditRowsFrom("grande-", kRows));
    EXPECT_EQ(reply.status, 413) << reply.body.left(300).constData();
    EXPECT_EQ(storeFingerprint().toStdString(), before);
    EXPECT_EQ(logText(), logBefore);
}

TEST_F(SyncServerBigExchangeTest, ARowBreakingItsOwnConstraintIsRefusedAloneAndTheRestIsLogged)
{
    Json rows = auditRowsFrom("grande-", kRows);
    rows[kRows / 2]["actor_name"] = nullptr; // NOT NULL
    const qint64 stored =
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong();

    const HttpReply reply = exchange(rows);
    ASSERT_EQ(reply.status, 200) << reply.body.left(300).constData();
    EXPECT_EQ(reply.json().value("applied", 0), kRows - 1);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs")).toLongLong(),
              stored + kRows - 1);
    const std::string refused = rows[kRows / 2]["id"].get<std::string>();
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM audit_logs WHERE id = ?"),
                          {QString::fromStdString(refused)})
                  .toLongLong(),
              0);
    QStringList expected;
    for (int i = 0; i < kRows; ++i) {
        if (i != kRows / 2)
            expected.append(QStringLiteral("audit_logs:grande-%1").arg(i));
    }
    QStringList logged = this->logged();
    logged.removeIf(
        [](const QString &key) { return !key.startsWith(QLatin1String("audit_logs:grande-")); });
    EXPECT_EQ(logged.join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
}

// Rows of the tables the merge reads one at a time stay in the body's text
// until their turn, so the text is kept through the merge (and the rows are
// never all built at once); a body whose rows are all built when it is read
// (a table the merge's preparations read whole) lets its text go before the
// merge. Either way every row is merged and the answer carries it.
TEST_F(SyncServerBigExchangeTest, TheBodysTextIsKeptForTheMergeOnlyWhileRowsWaitInIt)
{
    Json roles = Json::array();
    for (int i = 0; i < 20; ++i)
        roles.push_back({{"id", "cargo-suelto-" + std::to_string(i)},
                         {"branch_id", "sede-inexistente"},
                         {"category_id", "categoria-inexistente"},
                         {"area_code", "X"},
                         {"name", "CARGO " + std::to_string(i)},
                         {"created_at", "2026-03-01T10:00:00.000Z"},
                         {"created_by", "u1"},
                         {"updated_at", "2026-03-01T10:00:00.000Z"},
                         {"updated_by", "u1"}});
    struct Case
    {
        const char *name;
        const char *table;
        Json rows;
        bool textKept;
    };
    for (const Case &c : {Case{"audit rows, read at their turn", "audit_logs",
                               auditRowsFrom("suelta-", 200), true},
                          Case{"job roles, read before the merge", "job_roles", roles, false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<qint64> heldAtMerge{-1};
        m_server->setWriteBegunHook([&](qint64 rows) {
            if (rows > 0)
                heldAtMerge = HeldBodyRoom::bytesInMemory();
        });
        Json snapshot = snapshotWith(Json{{c.table, c.rows}});
        snapshot["sourceDeviceId"] = "portatil-grande";
        const Json body{{"since", changelog::sequence(sql())}, {"snapshot", std::move(snapshot)}};
        const HttpReply answer = post(QStringLiteral("/api/v1/sync/changes"), body);
        m_server->setWriteBegunHook({});
        ASSERT_EQ(answer.status, 200) << answer.body.left(300).constData();
        EXPECT_EQ(heldAtMerge.load() > 0, c.textKept) << heldAtMerge.load();
        // The answer carries the master's copy of every row sent (none, for
        // the roles the master refused).
        const Json sent = answer.json()["snapshot"]["tables"].value(c.table, Json::array());
        if (c.textKept) {
            EXPECT_EQ(sql().scalar(QStringLiteral(
                                       "SELECT COUNT(*) FROM audit_logs WHERE id LIKE 'suelta-%'"))
                          .toInt(),
                      200);
            EXPECT_EQ(sent.size(), 200u);
        }
    }
}
