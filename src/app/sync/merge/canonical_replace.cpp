/*
 * Replaces this node's synced data with the master's whole copy. Both routes validate the snapshot
 * before anything is deleted, then empty the tables in a fixed order and merge the snapshot in as
 * canonical with change logging off. replaceWithCanonicalSnapshot does this in one transaction on
 * the live store. The stepwise route does it on a staged copy, forgets the master sequence,
 * applies the outcome to the live store and only at the end records the new sequence and
 * generation, so an interrupted run leads to another whole copy.
 */
#include "sync/merge/canonical_replace.h"

#include "sync/files/file_checks.h"
#include "sync/merge/change_log.h"

#include "data/local_database.h"
#include "sync/merge/merge_guard.h"
#include "sync/merge/merge_support.h"
#include "sync/merge/snapshot_merge.h"
#include "sync/merge/staged_write.h"

#include <QHash>

#include <unordered_set>

using namespace syncmerge;

namespace {
// For a snapshot whose overall shape is wrong; faults in a single row get a message that names the
// table.
const QString kIncomplete = QStringLiteral("LA COPIA DEL SERVIDOR ESTÁ INCOMPLETA.");

// Takes the third word: "DELETE FROM users WHERE id <> ..." gives "users". Each clearing statement
// must therefore keep the form DELETE FROM table, with single spaces.
QString tableOf(const QString &statement)
{
    return statement.section(QLatin1Char(' '), 2, 2);
}
} // namespace

CanonicalReplace::CanonicalReplace(LocalDatabase &db)
    : m_db(db)
{}

// The order matters: dependent rows go before the rows they belong to, such as
// hse_record_assignments before hse_records and work_order_members before work_orders. A table
// added here needs a place that keeps this, or its delete may break a foreign key where those are
// enforced.
const QStringList &CanonicalReplace::clearingStatements()
{
    static const QStringList statements = [] {
        QStringList list;
        for (const char *table : {"hse_record_assignments",
                                  "hse_records",
                                  "warehouse_equipment_receipts",
                                  "warehouse_equipment_types",
                                  "warehouse_stock_entries",
                                  "crew_delegations",
                                  "work_order_scope_items",
                                  "work_order_progress_updates",
                                  "system_notifications",
                                  "scheduled_crew_changes",
                                  "inspection_route_assignments",
                                  "inspection_routes",
                                  "work_order_required_tasks",
                                  "worker_covered_tasks",
                                  "covered_task_catalog",
                                  "personnel_activity_members",
                                  "personnel_activity_groups",
                                  "crew_memberships",
                                  "crews",
                                  "crew_type_slots",
                                  "crew_types",
                                  "admin_review_comments",
                                  "admin_reviews",
                                  "worker_observations",
                                  "chat_messages",
                                  "chat_members",
                                  "chat_threads",
                                  "daily_program_entries",
                                  "daily_program_absences",
                                  "extraordinary_program_groups",
                                  "daily_programs",
                                  "announcement_reads",
                                  "announcements",
                                  "work_order_evidence",
                                  "work_order_deliverables",
                                  "crew_change_requests",
                                  "warehouse_catalog_requests",
                                  "work_order_support_members",
                                  "work_order_support_crews",
                                  "work_order_member_history",
                                  "warehouse_request_items",
                                  "warehouse_requests",
                                  "asset_preoperational_assignments",
                                  "warehouse_catalog_items",
                                  "work_order_members",
                                  "work_orders",
                                  "worker_documents",
                                  "individual_permissions",
                                  "role_permissions"})
            list.append(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        // Only custom permissions go; the built-in entries of the catalog stay in place.
        list.append(QStringLiteral("DELETE FROM permission_catalog WHERE is_custom = 1"));
        list.append(QStringLiteral("DELETE FROM branch_admins"));
        list.append(QStringLiteral("DELETE FROM employment_links"));
        // The local super administrator's row survives the clearing, so the merge meets it still
        // there.
        list.append(QStringLiteral("DELETE FROM users WHERE id <> 'local-super-admin'"));
        for (const char *table :
             {"job_roles", "job_categories", "branch_work_schedules", "branches", "companies",
              "audit_logs", "sync_queue", "operation_local_receipts"})
            list.append(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
        return list;
    }();
    return statements;
}

// Runs the first steps statements of the list; a number past its end runs them all, and zero runs
// none. It opens no transaction, so undoing a partial clearing is up to the caller.
void CanonicalReplace::clearLocalCopy(LocalDatabase &db, int steps)
{
    Connection &sql = db.db();
    const QStringList &statements = clearingStatements();
    for (int i = 0; i < steps && i < statements.size(); ++i) {
        // A table this database doesn't have is skipped, since a DELETE on it would fail and stop
        // the whole replacement.
        if (sql.tableExists(tableOf(statements.at(i))))
            sql.exec(statements.at(i));
    }
}

// Only reads, and throws FormatError at the first fault. It must run before any clearing, because
// the local rows are deleted on the strength of this copy being whole.
void CanonicalReplace::validate(const Json &snapshot)
{
    if (!snapshot.is_object())
        throw FormatError(kIncomplete);
    const auto tables = snapshot.find("tables");
    const auto generation = snapshot.find("dataGeneration");
    // Integers of either sign type pass this test; a real such as 1.0 does not.
    if (tables == snapshot.end() || !tables->is_object() || generation == snapshot.end() ||
        !generation->is_number_integer())
        throw FormatError(kIncomplete);
    // Compared in the type it is stored in: a large unsigned value read as signed could turn
    // negative. 0 and below are refused, 1 is the lowest accepted.
    if (generation->is_number_unsigned() ? generation->get<std::uint64_t>() < 1
                                         : generation->get<std::int64_t>() < 1)
        throw FormatError(kIncomplete);
    // An empty array is fine, a missing table is not: its local rows would be cleared with nothing
    // to say that the master has none.
    for (const QString &table : syncTableOrder()) {
        const auto list = tables->find(table.toStdString());
        if (list == tables->end() || !list->is_array())
            throw FormatError(kIncomplete);
    }

    Connection &sql = m_db.db();
    for (const QString &table : syncTableOrder()) {
        const QStringList &keys = mergeKeyColumns(table);
        // Starts from the merge keys and adds what the local schema demands. If the table doesn't
        // exist here, the keys alone are required.
        QStringList required = keys;
        if (sql.tableExists(table)) {
            for (const ColumnInfo &column : tableColumns(sql, table)) {
                // Primary key columns are named apart from NOT NULL ones because SQLite can allow
                // null in a key column not declared NOT NULL. A NOT NULL column with a default is
                // not demanded.
                if ((column.primaryKey != 0 || (column.notNull && !column.hasDefault)) &&
                    !required.contains(column.name))
                    required.append(column.name);
            }
        }
        // Converted once per table, so that the loop over the rows needs no string conversion for
        // each lookup.
        std::vector<std::string> requiredNames;
        for (const QString &name : required)
            requiredNames.push_back(name.toStdString());
        std::vector<std::string> keyNames;
        for (const QString &key : keys)
            keyNames.push_back(key.toStdString());

        // Fresh for each table: the same key may appear in two tables, but not twice in one.
        std::unordered_set<std::string> seen;
        const QString invalid =
            QStringLiteral("LA COPIA DEL SERVIDOR CONTIENE UNA FILA INVÁLIDA EN %1.").arg(table);
        for (const Json &row : tables->at(table.toStdString())) {
            if (!row.is_object())
                throw FormatError(invalid);
            // The merge keys are among these names, so building the key below can't meet an absent
            // or null cell.
            for (const std::string &name : requiredNames) {
                const auto value = row.find(name);
                if (value == row.end() || value->is_null())
                    throw FormatError(invalid);
            }
            // Written as a JSON array so that cells stay apart: ("a,b", "c") and ("a", "b,c") give
            // different texts, as do the number 1 and the text "1".
            Json key = Json::array();
            for (const std::string &name : keyNames)
                key.push_back(row.at(name));
            if (!seen.insert(key.dump()).second)
                throw FormatError(
                    QStringLiteral("LA COPIA DEL SERVIDOR CONTIENE FILAS DUPLICADAS EN %1.")
                        .arg(table));
        }
    }
}

namespace {
// Expects a validated snapshot. An unsigned value too large for qint64 comes out negative, and
// both callers store the generation only when it is above 0.
qint64 generationOf(const nlohmann::ordered_json &snapshot)
{
    const nlohmann::ordered_json &generation = snapshot.at("dataGeneration");
    return generation.is_number_unsigned() ? qint64(generation.get<std::uint64_t>())
                                           : qint64(generation.get<std::int64_t>());
}

// Receipts are not among the cleared tables, so those of messages that came back are kept. Must
// run after the merge: while chat_messages is still empty, every receipt would count as an orphan.
void dropOrphanReceipts(Connection &sql)
{
    if (sql.tableExists(QStringLiteral("chat_local_receipts")))
        sql.exec(QStringLiteral("DELETE FROM chat_local_receipts WHERE message_id NOT IN "
                                "(SELECT id FROM chat_messages)"));
}
} // namespace

// Prepares the result on a staged copy first, so a failure in clearing or merging comes before the
// live rows are replaced. judged is called between the two phases, and an exception from it ends
// the call before anything is applied.
int CanonicalReplace::replaceWithCanonicalSnapshotInSteps(const Json &snapshot,
                                                          std::optional<qint64> masterSequence,
                                                          const std::function<void()> &judged)
{
    validate(snapshot);
    const qint64 generation = generationOf(snapshot);
    const bool carriesUsers = snapshot.at("tables").contains("users");
    StagedWrite staged(m_db);
    staged.stage();
    int applied = 0;
    staged.judge([&](LocalDatabase &copy) {
        Connection &sql = copy.db();
        // Without this the deletes and merged rows would be logged as changes made here and sent
        // back to the master.
        changelog::setLogging(sql, false);
        clearLocalCopy(copy, int(clearingStatements().size()));
        SnapshotMerge merge(copy);
        // Adoption of the master's super administrator is held back here and done on the live
        // store after the apply.
        merge.setAdoptsSuperAdmin(false);
        applied = merge.mergeRemoteSnapshot(snapshot, true, true);
        changelog::setLogging(sql, true);
    });
    // The callback is optional, and calling an empty std::function throws.
    if (judged)
        judged();
    {
        // Until the last transaction adopts the master's generation, a stop
        // half-way leaves rows of both copies here: the next exchange must
        // take the master's copy whole again, not the changes since.
        Transaction tx(m_db.db());
        // Committed on its own before the apply begins, so the mark is already in place whenever a
        // stop happens.
        changelog::forgetMasterSequence(m_db);
        tx.commit();
    }
    staged.apply([&](LocalDatabase &store, const StagedWrite::Outcome &steps) {
        Connection &sql = store.db();
        // The changes made here before the copy go with the local copy; those
        // the window made since are kept and travel next.
        sql.execute(QStringLiteral("DELETE FROM sync_change_log WHERE seq <= ?"),
                    {staged.stagedSequence()});
        // Without a sequence from the caller, or with an outcome that doesn't travel, none is kept
        // and the next exchange takes a whole copy.
        if (masterSequence && steps.travels())
            changelog::setMasterSequence(store, *masterSequence);
        else
            changelog::forgetMasterSequence(store);
        filechecks::forgetAll(sql);
        dropOrphanReceipts(sql);
        if (generation > 0)
            store.writeSetting(QStringLiteral("data_generation"), QString::number(generation));
    });
    // Comes after the apply, so that it works on the users the live store has ended up with.
    if (carriesUsers)
        adoptMasterSuperAdmin(m_db);
    return applied;
}

// All or nothing: an exception before the commit leaves the old local copy, its change log and its
// settings as they were.
int CanonicalReplace::replaceWithCanonicalSnapshot(const Json &snapshot)
{
    Connection &sql = m_db.db();
    validate(snapshot);

    Transaction tx(sql);
    // The copy taken is the master's: nothing of it is a change to send, and
    // changes not sent before are gone with the local copy. The sequence the
    // master's copy was read at is unknown here (the caller notes it when it
    // has one), so the next exchange takes whole copies again.
    changelog::setLogging(sql, false);
    clearLocalCopy(m_db, int(clearingStatements().size()));
    SnapshotMerge merge(m_db);
    const int applied = merge.mergeRemoteSnapshot(snapshot, true, true);
    // The whole log goes, where the stepwise route deletes only up to the staged sequence: within
    // one transaction there is no gap in which the window's changes could arrive and need keeping.
    changelog::clearAll(sql);
    changelog::forgetMasterSequence(m_db);
    // The files the old copy's master confirmed need not be this copy's.
    filechecks::forgetAll(sql);
    dropOrphanReceipts(sql);
    const qint64 value = generationOf(snapshot);
    if (value > 0)
        m_db.writeSetting(QStringLiteral("data_generation"), QString::number(value));
    tx.commit();
    return applied;
}
