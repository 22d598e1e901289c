// A whole copy of the master's taken in short steps leaves the store exactly as
// one transaction leaves it: over a branch in use (tests/support's realistic
// store), for a first link, a replace by a copy that lacks rows everything
// else points at, and a whole exchange whose answer changes people,
// programmes and orders, in batches of a few rows each.

#include "data/local_database.h"
#include "support/realistic_store.h"
#include "sync/client/client_exchange.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/canonical_replace.h"
#include "sync/merge/change_log.h"
#include "sync/merge/staged_write.h"
#include "sync/sync_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <set>

namespace {

using namespace syncfixture;
using namespace syncmerge;
using namespace std::chrono_literals;

// Sorts after any present-day stamp, so the rows the exchange case alters carry a newer updated_at
// than the client's own copies of them.
const QString kLater = QStringLiteral("2099-01-01T00:00:00.000000Z");

// One column of a declared reference: child.column points at parent.parentColumn. A key made of
// several columns gives one entry for each column.
struct ForeignKey
{
    std::string child, column, parent, parentColumn;
};

// Read from the live schema, so a new reference between synced tables is followed without a change
// here. References held by tables outside syncTableOrder() are not listed.
std::vector<ForeignKey> foreignKeys(Connection &c)
{
    std::vector<ForeignKey> keys;
    for (const QString &table : syncTableOrder()) {
        if (!c.tableExists(table))
            continue;
        for (const Row &fk : c.query(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(table))) {
            const QString to = fk.text(QStringLiteral("to"));
            // SQLite leaves "to" empty when a REFERENCES clause names no column and so means the
            // parent's primary key; that is taken to be id here.
            keys.push_back({table.toStdString(), fk.text(QStringLiteral("from")).toStdString(),
                            fk.text(QStringLiteral("table")).toStdString(),
                            to.isEmpty() ? std::string("id") : to.toStdString()});
        }
    }
    return keys;
}

// Takes out of the copy a row and, one after another, every row that points
// at a row taken out.
void removeWithDependents(Json &copy, Connection &schema, const std::string &table,
                          const std::string &id)
{
    const std::vector<ForeignKey> keys = foreignKeys(schema);
    // The work list: each entry is a table, a column and a value that no longer exists there. The
    // row asked for starts it, and takeOut adds to it.
    std::vector<std::tuple<std::string, std::string, Json>> gone{{table, "id", Json(id)}};
    Json &tables = copy["tables"];
    // Rebuilds one table without the rows that hit. For each row dropped it records the value of
    // every column that some foreign key refers to, so that the loop below can look for the rows
    // left pointing at it.
    const auto takeOut = [&](const std::string &name,
                             const std::function<bool(const Json &)> &hit) {
        Json kept = Json::array();
        for (Json &row : tables[name]) {
            if (!hit(row)) {
                kept.push_back(std::move(row));
                continue;
            }
            for (const ForeignKey &fk : keys) {
                if (fk.parent == name && row.contains(fk.parentColumn))
                    gone.emplace_back(name, fk.parentColumn, row[fk.parentColumn]);
            }
        }
        tables[name] = std::move(kept);
    };
    takeOut(table, [&](const Json &row) { return row["id"] == id; });
    std::set<std::string> done;
    // Goes by index because takeOut appends to gone during the loop; a range-for would be left
    // with invalid iterators. It ends once a pass over the last entry drops nothing that is
    // referred to.
    for (size_t i = 0; i < gone.size(); ++i) {
        // A copy, not a reference: takeOut may make gone reallocate while these values are still
        // being compared.
        const auto [parent, column, value] = gone[i];
        // The same value is queued once for each key that refers to its column, so two child
        // tables pointing at id would queue it twice. The first entry already searches all the
        // children, and later ones are skipped.
        if (!done.insert(parent + '\x1f' + column + '\x1f' + value.dump()).second)
            continue;
        for (const ForeignKey &fk : keys) {
            if (fk.parent == parent && fk.parentColumn == column)
                takeOut(fk.child, [&](const Json &row) {
                    // The contains check has to come first, since operator[] on a const Json must
                    // not be given a key that is absent.
                    return row.contains(fk.column) && row[fk.column] == value;
                });
        }
    }
}

class StagedEquivalenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useTestInstallationConfig();
        // A fatal failure here keeps the test body from running, though TearDown still runs.
        ASSERT_TRUE(m_root.isValid());
        m_template = path(QStringLiteral("template"));
        QDir().mkpath(m_template);
        m_seeded = RealisticStore::seedTemplate(m_template);
        // Low limits split a take into many batches, which the batch count at the end of the test
        // relies on.
        StagedWrite::setLimitsForTesting(StagedWrite::Limits{5, 10s, 0ms});
    }
    void TearDown() override
    {
        // The limits are set through a static call and would otherwise outlast this fixture and
        // reach later tests in the same process.
        StagedWrite::setLimitsForTesting(std::nullopt);
        LocalDatabase::resetForTesting();
    }

    QString path(const QString &name) const { return QDir(m_root.path()).filePath(name); }

    // The folder's store: the template's copy, or a new one.
    LocalDatabase &open(const QString &folder, bool fromTemplate)
    {
        // Either way LocalDatabase::instance() is this folder's store afterwards, so a reference
        // from an earlier call should not be used past this point.
        QDir().mkpath(folder);
        if (fromTemplate) {
            RealisticStore::openCopy(m_template, folder);
            return LocalDatabase::instance();
        }
        LocalDatabase::resetForTesting();
        return LocalDatabase::openForTesting(folder);
    }

    // What is compared besides the synced tables: the change log, the
    // derived report lines, the queue and the settings a take writes.
    static QStringList bookkeeping(LocalDatabase &db)
    {
        // Each row becomes one string. In SQL a NULL makes the whole concatenation NULL, hence the
        // COALESCE: a change without a group reads table/key/-.
        QStringList lines;
        for (const QString &query :
             {QStringLiteral("SELECT table_name || '/' || row_key || '/' || "
                             "COALESCE(group_key, '-') FROM sync_change_log"),
              QStringLiteral("SELECT user_id || '/' || day_date || '/' || revision_id || '/' || "
                             "signed || '/' || order_branch_id FROM daily_report_lines"),
              QStringLiteral("SELECT entity_type || '/' || entity_id || '/' || status "
                             "FROM sync_queue"),
              QStringLiteral("SELECT key || '=' || COALESCE(value, '') FROM app_settings WHERE "
                             "key IN ('data_generation', 'sync_master_sequence')")}) {
            QStringList part;
            for (const Row &row : db.db().query(query))
                part.append(toText(row.values().value(0)));
            // Steps and a single transaction may write rows in a different order; only the rows
            // themselves are compared.
            part.sort();
            lines += part;
            // Marks where one query's rows end, so that a row cannot pass for one of the next
            // query's.
            lines.append(QStringLiteral("--"));
        }
        return lines;
    }

    QTemporaryDir m_root;
    QString m_template;
    RealisticStore m_seeded;
};

TEST_F(StagedEquivalenceTest, StepsLeaveTheStoreAsOneTransactionDoes)
{
    struct Case
    {
        // Also names the folders of the two stores, so it must differ from case to case.
        const char *name;
        bool fromTemplate; // the client holds the branch (else a new store)
        // True takes the copy through CanonicalReplace, false merges it as the answer of an
        // exchange.
        bool replace;
        std::function<void(Json &master, Connection &schema)> change;
    };
    const std::vector<Case> cases = {
        {"first link", false, true, {}},
        {"replace by a copy without an order and what points at it", true, true,
         [this](Json &master, Connection &schema) {
             // The client's store still holds these rows, so the replace has to delete as well as
             // write.
             removeWithDependents(master, schema, "work_orders",
                                  m_seeded.workOrderIds.front().toStdString());
             removeWithDependents(master, schema, "crews", m_seeded.crewIds.back().toStdString());
             master["tables"]["companies"][0]["name"] = "EMPRESA DEL MAESTRO";
         }},
        {"whole exchange", true, false,
         [this](Json &master, Connection &) {
             Json &tables = master["tables"];
             for (Json &user : tables["users"]) {
                 if (user["role"] == "SUPER_ADMIN")
                     continue;
                 user["full_name"] = user["full_name"].get<std::string>() + " DEL MAESTRO";
                 user["updated_at"] = kLater.toStdString();
             }
             // A programme loses half its entries; an order comes new.
             Json &programs = tables["daily_programs"];
             if (!programs.empty()) {
                 const Json program = programs.front()["id"];
                 programs.front()["updated_at"] = kLater.toStdString();
                 Json kept = Json::array();
                 int n = 0;
                 for (Json &entry : tables["daily_program_entries"]) {
                     // n counts only this programme's entries, and the even ones go: of five,
                     // numbers 0, 2 and 4 are dropped and two stay.
                     if (entry["program_id"] == program && n++ % 2 == 0)
                         continue;
                     kept.push_back(std::move(entry));
                 }
                 tables["daily_program_entries"] = std::move(kept);
             }
             // A copy of the first order, with only its id, code and stamp changed, so its other
             // columns keep values already in use.
             Json order = tables["work_orders"].front();
             order["id"] = "OT-DEL-MAESTRO";
             order["internal_code"] = "OTP-2099-9999";
             order["updated_at"] = kLater.toStdString();
             tables["work_orders"].push_back(order);
             (void)m_seeded;
         }},
    };

    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Json master;
        {
            // Only the Json outlives this block; the next open() moves the shared instance to
            // another folder.
            LocalDatabase &source = open(path(QStringLiteral("source")), true);
            master = snapshotOf(source, true);
            if (test.change)
                test.change(master, source.db());
        }
        const auto take = [&](const QString &folder, bool inSteps) {
            LocalDatabase &window = open(folder, test.fromTemplate);
            auto worker = LocalDatabase::openThreadStore(window.origin());
            // Each take gets its own copy, so both start from the same master.
            Json copy = master;
            if (test.replace) {
                if (inSteps)
                    CanonicalReplace(*worker).replaceWithCanonicalSnapshotInSteps(copy, 7);
                else {
                    CanonicalReplace(*worker).replaceWithCanonicalSnapshot(copy);
                    // The stepped call is given the sequence as an argument; here it is set
                    // separately, to the same 7, because the bookkeeping compares it.
                    changelog::setMasterSequence(*worker, 7);
                }
                return;
            }
            SyncClientBackend backend(*worker);
            LocalEditGuard guard(backend);
            // Has to come before the merge. Nothing is edited in between, so no row should be
            // refused.
            guard.remember(backend.exportSyncSnapshot());
            CanonicalAnswer answer;
            answer.masterSequence = 7;
            const SyncMergeOutcome merged =
                inSteps ? mergeCanonicalAnswerInSteps(*worker, guard, copy, nullptr, answer)
                        : mergeCanonicalAnswer(*worker, guard, copy, nullptr, answer);
            EXPECT_EQ(merged.refused, 0);
        };
        int batches = 0;
        StagedWrite::setBetweenBatchesForTesting([&](int) { ++batches; });
        take(path(QStringLiteral("%1-steps").arg(test.name)), true);
        // The hook refers to the local counter, so it is cleared before that goes out of scope;
        // the single transaction is not counted either.
        StagedWrite::setBetweenBatchesForTesting({});
        // Read now, because the next take points instance() at the other store.
        const auto steps = contentsOf(LocalDatabase::instance());
        const QStringList stepsBookkeeping = bookkeeping(LocalDatabase::instance());
        take(path(QStringLiteral("%1-once").arg(test.name)), false);
        const auto once = contentsOf(LocalDatabase::instance());
        // Without this the test could pass with the stepped take done in one go, proving nothing.
        EXPECT_GT(batches, 10);
        // Compared table by table so that a failure names the table.
        for (auto table = once.cbegin(); table != once.cend(); ++table)
            EXPECT_EQ(steps.value(table.key()), table.value()) << table.key().toStdString();
        EXPECT_EQ(stepsBookkeeping, bookkeeping(LocalDatabase::instance()));
    }
}

} // namespace
