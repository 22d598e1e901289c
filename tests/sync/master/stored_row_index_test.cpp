// The master reading a client's snapshot against its own: rows it holds byte
// for byte are left out unbuilt, and the plain merge of what is left gives
// exactly what the merge of the whole snapshot gives.

#include "base/bounded_json.h"
#include "data/local_database.h"
#include "support/test_store.h"
#include "sync/master/stored_row_index.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/wire/snapshot_export.h"

#include <QSet>

#include <functional>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

class StoredRowIndexTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        sql().exec(QStringLiteral("ALTER TABLE audit_logs ADD COLUMN quantity INTEGER"));
        sql().exec(QStringLiteral("ALTER TABLE audit_logs ADD COLUMN amount REAL"));
        const QString now = QStringLiteral("2026-01-01T00:00:00.000Z");
        sql().execute(QStringLiteral("INSERT INTO companies (id, name, created_at, created_by, "
                                     "updated_at, updated_by) VALUES ('c1', 'EMPRESA', ?, 't', ?, "
                                     "'t')"),
                      {now, now});
        // id, previous_value, quantity, amount (SQL literals)
        const QStringList rows[] = {
            {"plain", "'CAMBIO'", "5", "2.5"},
            {"null-text", "NULL", "7", "0.0"},
            {"text-in-number", "'X'", "'abc'", "1.0"},
            {"null-number", "'X'", "NULL", "1.0"},
            {"infinite", "'X'", "1", "9e999"},
            {"bytes", "X'00ff'", "1", "1.0"},
            {"mended", "CAST(X'61ff62' AS TEXT)", "1", "1.0"},
            {"escaped \"quote\"", "'línea\nsegunda'", "-3", "-1e-07"},
        };
        for (const QStringList &row : rows)
            audit(row.at(0), row.at(1), row.at(2), row.at(3));

        m_text = std::make_shared<std::string>();
        auto index = std::make_shared<StoredRowIndex>(sql(), m_text);
        SnapshotExport(store()).encodeSyncSnapshot(
            *m_text, [&index](const EncodedSnapshotRow &row) { index->add(row); });
        index->seal();
        m_index = index;
    }

    void audit(const QString &id, const QString &previous, const QString &quantity,
               const QString &amount)
    {
        sql().execute(QStringLiteral("INSERT INTO audit_logs (id, actor_user_id, actor_name, action, "
                                     "entity_type, entity_id, description, previous_value, "
                                     "created_at, sync_status, quantity, amount) VALUES (?, 'u1', "
                                     "'ANA', 'UPDATE', 'x', 'e1', 'CAMBIO', %1, "
                                     "'2026-01-01T00:00:00.000Z', 'SYNCED', %2, %3)")
                          .arg(previous, quantity, amount),
                      {id});
    }

    // The master's own snapshot as a client's merge body, with text replaced.
    std::string body(const std::string &from = {}, const std::string &to = {}) const
    {
        std::string text = *m_text;
        if (!from.empty()) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos);
            text.replace(at, from.size(), to);
        }
        return "{\"snapshot\":" + text + "}";
    }

    // The ids of the rows of companies and audit_logs left out ("table/id").
    static QSet<QString> leftOutIds(const std::vector<SievedTable> &leftOut)
    {
        QSet<QString> ids;
        for (const SievedTable &table : leftOut) {
            if (table.table != "companies" && table.table != "audit_logs")
                continue;
            for (const auto &[index, text] : table.rows) {
                const Json row = Json::parse(text);
                ids.insert(QString::fromStdString(table.table + "/" + row["id"].get<std::string>()));
            }
        }
        return ids;
    }

    struct Outcome
    {
        int applied = 0;
        int refused = 0;
        QString tables;
    };

    // A plain merge of the body inside a transaction that is then rolled back;
    // held rows (with their check) when given.
    Outcome merge(const Json &snapshot, const std::vector<SievedTable> *held = nullptr,
                  std::function<bool()> unchanged = {})
    {
        Outcome outcome;
        Transaction tx(sql());
        SnapshotMerge merge(store());
        if (held)
            merge.setHeldRows({held, std::move(unchanged)});
        outcome.applied = merge.mergeRemoteSnapshot(snapshot, false, true);
        outcome.refused = merge.refusedRows();
        outcome.tables = tablesSnapshot({QStringLiteral("companies"), QStringLiteral("branches"),
                                         QStringLiteral("audit_logs")});
        tx.rollback();
        return outcome;
    }

    std::shared_ptr<std::string> m_text;
    std::shared_ptr<const StoredRowIndex> m_index;
};

TEST_F(StoredRowIndexTest, OnlyRowsThatReadBackAsStoredAreLeftOut)
{
    std::vector<SievedTable> leftOut;
    const std::string text = body("\"description\":\"CAMBIO\",\"previous_value\":\"X\",",
                                  "\"description\":\"OTRO\",\"previous_value\":\"X\",");
    const Json read = parseBoundedJson(text, kJsonDepthLimit, 4 * 1024 * 1024, *m_index, leftOut);
    // The first "X" row (text-in-number) was changed; the others that are not
    // left out hold bytes, text in a numeric column, a null that may stand
    // for an infinite real, or mended text.
    EXPECT_EQ(leftOutIds(leftOut),
              QSet<QString>({QStringLiteral("audit_logs/plain"), QStringLiteral("audit_logs/null-text"),
                             QStringLiteral("audit_logs/escaped \"quote\""),
                             QStringLiteral("companies/c1")}));
    // What was read is the rest, in order.
    QStringList kept;
    for (const Json &row : read["snapshot"]["tables"]["audit_logs"])
        kept.append(QString::fromStdString(row["id"].get<std::string>()));
    EXPECT_EQ(kept, QStringList({"text-in-number", "null-number", "infinite", "bytes", "mended"}));
}

TEST_F(StoredRowIndexTest, TheMergeOfWhatIsLeftGivesWhatTheWholeMergeGives)
{
    const std::string newer = "\"updated_at\":\"2027-01-01T00:00:00.000Z\"";
    struct Case
    {
        const char *name;
        std::string text;
        bool unchanged;
    };
    const std::vector<Case> cases = {
        {"the same snapshot", body(), true},
        {"the store changed since the rows were compared", body(), false},
        {"a newer company merged before the held rows",
         body("\"updated_at\":\"2026-01-01T00:00:00.000Z\"", newer), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = merge(parseBoundedJson(c.text)["snapshot"]);
        std::vector<SievedTable> held;
        const Json read = parseBoundedJson(c.text, kJsonDepthLimit, 4 * 1024 * 1024, *m_index, held);
        ASSERT_FALSE(held.empty());
        int asked = 0;
        const Outcome sieved = merge(
            read["snapshot"], &held,
            [&] {
                ++asked;
                return c.unchanged;
            });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(sieved.applied, whole.applied);
        EXPECT_EQ(sieved.refused, whole.refused);
        EXPECT_EQ(sieved.tables, whole.tables);
    }
}

} // namespace
