// The master's answer read with the edit guard's sieve (rows returned exactly
// as sent left out unbuilt) leads to the same protected snapshot, the same
// merged store and the same confirmation as the answer read whole.

#include "base/bounded_json.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "local_edit_guard_fixture.h"
#include "sync/client/local_edit_guard.h"
#include "sync/client/sync_client_backend.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/sync_fixture.h"
#include "sync/wire/snapshot_export.h"

#include <functional>

namespace {

using namespace syncfixture;

// The description holds no closing brace, which rowText() relies on to find the end of a row.
void putAudit(const QString &id, const QString &status)
{
    put(QStringLiteral("audit_logs"), {{"id", id},
                                       {"actor_user_id", "U1"},
                                       {"actor_name", "PERSONA"},
                                       {"action", "UPDATE"},
                                       {"entity_type", "WORK_ORDER"},
                                       {"entity_id", "W1"},
                                       {"description", "Cambio " + id},
                                       {"created_at", kT0},
                                       {"sync_status", status}});
}

// Puts one grant, in a table that must not be sifted, next to six synced audit rows, whose table
// may be sifted. The cases change the audit rows by id, so the effect of a case shows in which ids
// are left out.
class LocalEditGuardSieveTest : public EditGuardStoreTest
{
protected:
    void SetUp() override
    {
        EditGuardStoreTest::SetUp();
        sql().exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        put(QStringLiteral("role_permissions"), {{"job_role_id", "R1"},
                                                 {"permission_id", "P.ONE"},
                                                 {"allowed", 1},
                                                 {"updated_at", kT0},
                                                 {"updated_by", "X"}});
        for (int i = 1; i <= 6; ++i)
            putAudit(QStringLiteral("A%1").arg(i), QStringLiteral("SYNCED"));
    }

    // What one way of reading the answer led to.
    struct Outcome
    {
        // Dumped after the merge and the confirmation, so it shows the snapshot as those steps
        // left it.
        std::string protectedSnapshot;
        int kept = 0;
        QMap<QString, QStringList> store;
        // One "id=status" text per audit row in id order, such as "A1=SYNCED"; it shows which rows
        // the confirmation marked.
        QStringList auditStatuses;
    };

    // Protects, merges and confirms inside a transaction that is rolled
    // back, so both readings start from the same store.
    Outcome apply(LocalEditGuard &guard, SyncClientBackend &backend, Json master,
                  std::shared_ptr<const LeftOutRows> leftOut)
    {
        // The order matters: protect() finds the local changes first, the merge then asks
        // storedAsSent(), which depends on them, and the confirmation comes last. The master's
        // answer is taken by value, so the caller's copy stays as read. A null leftOut stands for
        // the answer read whole.
        Outcome outcome;
        sql().exec(QStringLiteral("BEGIN;"));
        guard.bind(backend);
        Json &snapshot = master["snapshot"];
        outcome.kept = guard.protect(snapshot, std::move(leftOut));
        SnapshotMerge merge(store());
        merge.setStoredAsIs(
            [&guard](const QString &table, const Json &row) { return guard.storedAsSent(table, row); });
        merge.mergeRemoteSnapshot(snapshot, true, true);
        guard.markSyncCompleted();
        // Everything the outcome needs is read before the ROLLBACK, which takes back the merge and
        // the confirmation.
        outcome.protectedSnapshot = snapshot.dump();
        outcome.store = contentsOf(store());
        for (const Row &row : sql().query(QStringLiteral(
                 "SELECT id || '=' || sync_status AS s FROM audit_logs ORDER BY id")))
            outcome.auditStatuses.append(row.text(QStringLiteral("s")));
        sql().exec(QStringLiteral("ROLLBACK;"));
        return outcome;
    }

    // Cuts a row out of the text from its opening brace to the first closing one. It needs compact
    // text, id as the first member, and no brace in a value or nested object. An id that is not
    // there makes substr() throw.
    static std::string rowText(const std::string &body, const char *id)
    {
        const std::string start = std::string("{\"id\":\"") + id + "\"";
        const std::size_t at = body.find(start);
        return body.substr(at, body.find('}', at) + 1 - at);
    }
};

// One change of the answer or of the local store per case.
struct SieveCase
{
    // The change runs after the export and before the answer is read, so the guard already holds
    // the rows as sent. The ids are compared as an ordered list, in the order the rows were left
    // out.
    const char *what;
    // Edits the answer's text and the local store after the export.
    std::function<void(std::string &answer)> change;
    QStringList leftOutIds; // audit rows expected to be left out
};

// Both readings of a case use one guard and start from one store. Only the work of apply() is
// rolled back: local edits made by a case stay for the cases after it, so their order matters.
TEST_F(LocalEditGuardSieveTest, AnswersReadWithTheSieveMergeAndConfirmAsReadWhole)
{
    const QStringList all = {"A1", "A2", "A3", "A4", "A5", "A6"};
    // Splices the text instead of dumping the whole answer again, so the bytes of the other rows
    // stay exactly as sent.
    const auto replaceRow = [](std::string &answer, const char *id, const std::string &with) {
        const std::string row = rowText(answer, id);
        answer.replace(answer.find(row), row.size(), with);
    };
    const std::vector<SieveCase> cases = {
        {"rows as sent", [](std::string &) {}, all},
        {"a value changed on the master",
         [&](std::string &answer) {
             Json row = Json::parse(rowText(answer, "A2"));
             row["description"] = "Cambio del maestro";
             replaceRow(answer, "A2", row.dump());
         },
         {"A1", "A3", "A4", "A5", "A6"}},
        {"members in another order",
         [&](std::string &answer) {
             // Inserting each name at the front reverses the members. The values are all equal, so
             // only a comparison of the text can tell this row from the one sent.
             const Json row = Json::parse(rowText(answer, "A3"));
             Json backwards = Json::object();
             std::vector<std::string> names;
             for (auto it = row.items().begin(); it != row.items().end(); ++it)
                 names.insert(names.begin(), it.key());
             for (const std::string &name : names)
                 backwards[name] = row[name];
             replaceRow(answer, "A3", backwards.dump());
         },
         {"A1", "A2", "A4", "A5", "A6"}},
        {"whitespace inside a row",
         [&](std::string &answer) {
             // The row now starts with a brace and a space before "id". It parses to the same
             // value, but it is no longer the bytes sent, so it has to be built.
             std::string row = rowText(answer, "A4");
             row.insert(1, " ");
             replaceRow(answer, "A4", row);
         },
         {"A1", "A2", "A3", "A5", "A6"}},
        {"a key changed locally and one removed locally",
         [](std::string &) {
             // A5 and A6 are still left out: the sieve compares the answer with what was sent, not
             // with the store as it is now. The local edit and the removal are left for protect(),
             // which gets the left-out rows for that.
             change(QStringLiteral("audit_logs"), QStringLiteral("A5"),
                    {{"description", "Cambio local"}, {"sync_status", "PENDING"}});
             LocalDatabase::instance().db().execute(QStringLiteral("DELETE FROM audit_logs WHERE id = 'A6'"));
         },
         all},
        {"a later local row and a new row of the master",
         [&](std::string &answer) {
             // A7 is stored after the export, so the answer does not hold it. A8 is a copy of A1
             // under a key that was not sent, put in front of A1, whose own bytes stay as sent; A8
             // is built and A1 left out.
             putAudit(QStringLiteral("A7"), QStringLiteral("PENDING"));
             Json row = Json::parse(rowText(answer, "A1"));
             row["id"] = "A8";
             const std::string first = rowText(answer, "A1");
             answer.insert(answer.find(first), row.dump() + ",");
         },
         {"A1", "A2", "A3", "A4", "A5"}}, // A6 is gone since the case before
    };

    // A new guard and a new export per case, so the text sent matches the store as the case before
    // left it; the last case, for example, sends A5 with its local description.
    for (const SieveCase &c : cases) {
        SCOPED_TRACE(c.what);
        SyncClientBackend backend(store());
        LocalEditGuard guard(backend);
        std::string answer = encodeSent(guard, backend);
        c.change(answer);

        const Json whole = parseBoundedJson(answer);
        auto leftOut = std::make_shared<LeftOutRows>();
        const Json sifted = parseBoundedJsonOrDiscarded(answer, guard.sentRowSieve(), leftOut->tables);
        // This QByteArray constructor copies the bytes, so leftOut has a text of its own to hand
        // on to protect().
        leftOut->text = QByteArray(answer.data(), qsizetype(answer.size()));

        // Only rows of tables a canonical merge passes over are left out, and
        // of those only the ones sent exactly so.
        QStringList leftOutIds;
        std::size_t rowsLeftOut = 0;
        for (const SievedTable &table : leftOut->tables) {
            EXPECT_TRUE(SnapshotMerge::canLeaveOutStoredRows(QString::fromStdString(table.table)))
                << table.table;
            rowsLeftOut += table.rows.size();
            // Rows of other tables may be left out too. They count in rowsLeftOut, but the ids
            // listed by a case are those of audit rows.
            if (table.table != "audit_logs")
                continue;
            for (const auto &row : table.rows)
                leftOutIds.append(
                    QString::fromStdString(Json::parse(row.second)["id"].get<std::string>()));
        }
        EXPECT_EQ(leftOutIds, c.leftOutIds);
        EXPECT_EQ(leftOut->count(), rowsLeftOut);
        std::size_t wholeRows = 0, siftedRows = 0;
        for (const auto &[name, rows] : whole["snapshot"]["tables"].items())
            wholeRows += rows.size();
        for (const auto &[name, rows] : sifted["snapshot"]["tables"].items())
            siftedRows += rows.size();
        // A row of the answer is either built or left out: with all six audit rows left out, the
        // sifted answer is short by those six and by any rows left out of other tables.
        EXPECT_EQ(wholeRows, siftedRows + rowsLeftOut);

        // Put back whole (as a canonical replace takes it), the answer is the
        // one read whole.
        Json restored = sifted;
        // Works on a copy, because the sifted form is still needed for apply(). Comparing dumps
        // also checks order, so restore() has to put the rows back in their places, not just
        // append them.
        leftOut->restore(restored["snapshot"]);
        EXPECT_EQ(restored.dump(), whole.dump());

        const Outcome expected = apply(guard, backend, whole, nullptr);
        const Outcome got = apply(guard, backend, sifted, leftOut);
        EXPECT_EQ(got.kept, expected.kept);
        EXPECT_EQ(got.store, expected.store);
        EXPECT_EQ(got.auditStatuses, expected.auditStatuses);
        // The snapshot merged differs only by the rows left out still.
        Json gotSnapshot = Json::parse(got.protectedSnapshot);
        Json expectedSnapshot = Json::parse(expected.protectedSnapshot);
        // Takes the left-out rows away from the snapshot read whole, which should then equal the
        // sifted one. A left-out row that protect() replaced with a local version finds no equal
        // here and erases nothing, so the sifted snapshot must hold that version as well.
        for (const SievedTable &table : leftOut->tables) {
            Json &rows = expectedSnapshot["tables"][table.table];
            for (const auto &row : table.rows) {
                const Json leftRow = Json::parse(row.second);
                for (auto it = rows.begin(); it != rows.end(); ++it) {
                    if (*it == leftRow) {
                        // Erasing invalidates the iterator, so the search stops here; one left-out
                        // row takes away one row at most.
                        rows.erase(it);
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(gotSnapshot.dump(), expectedSnapshot.dump());
    }
}

// The export is made for what the guard remembers and its text is dropped. The SetUp() grant was
// sent, yet role_permissions must be refused: having sent rows is not enough for a table to be
// sifted. A name the sieve does not know has to be refused as well.
TEST_F(LocalEditGuardSieveTest, TablesTheCanonicalMergeReadsOrRebuildsAreNeverSifted)
{
    SyncClientBackend backend(store());
    LocalEditGuard guard(backend);
    encodeSent(guard, backend);
    const RowSieve &sieve = guard.sentRowSieve();
    EXPECT_TRUE(sieve.sifts("audit_logs"));
    EXPECT_TRUE(sieve.sifts("companies"));
    for (const char *table : {"role_permissions", "work_orders", "crews", "crew_memberships",
                              "crew_types", "crew_type_slots", "warehouse_requests",
                              "warehouse_request_items", "daily_program_entries", "no_such_table"})
        EXPECT_FALSE(sieve.sifts(table)) << table;
}

} // namespace
