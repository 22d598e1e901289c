/*
 * Erases the data of one company, or all operational data, from the local database, along with
 * files its rows refer to. Both purges take the same path: check for the super admin, read ids and
 * file paths through IdReader, delete inside one transaction, and touch files only after the
 * commit. Just before the commit they raise the data_generation setting and store a completion
 * record under the request id. The pending and completed settings let a purge be asked for again
 * under the same id and be recognised as done.
 */
#include "sync/merge/purge.h"

#include "base/bounded_json.h"

#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "sync/merge/canonical_replace.h"
#include "sync/merge/merge_support.h"

#include <nlohmann/json.hpp>

using namespace syncmerge;

namespace {

// The one account that outlives both purges: purgeCompany takes it out of its user list, and
// purgeAllOperationalData resets its row. The SQL texts there repeat this value as a literal, so
// the two must change together.
const QString kSuperAdminId = QStringLiteral("local-super-admin");
// Ids per statement, well below SQLite's limit on bound parameters.
constexpr int kChunk = 500;

// Keeps the first occurrence of each id in its original order and drops null ones; empty text
// counts as an id.
QStringList distinct(const QStringList &ids)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!id.isNull() && !seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    return unique;
}

// Reads and deletes rows by lists of ids. Table names, column names and conditions go into the SQL
// text as they are, so pass only names fixed in the code; the ids are bound as parameters. It
// holds references, so the database must outlive it.
class IdReader
{
public:
    explicit IdReader(LocalDatabase &db)
        : m_db(db)
        , m_sql(db.db())
    {}

    bool has(const QString &table) { return m_sql.tableExists(table); }

    // Values of `column` of the rows of `table` whose `where` is in `ids`.
    QStringList where(const QString &table, const QString &whereColumn, const QStringList &ids,
                      const QString &column = QStringLiteral("id"))
    {
        // An empty id list or an absent table gives an empty result, and that carries down: for a
        // company without branches every list found through branches is empty, and the deletions
        // that use those lists do nothing.
        QStringList values;
        if (ids.isEmpty() || !has(table))
            return values;
        // 1200 ids run as three statements with 500, 500 and 200 values. Each chunk gets its own
        // statement because the last one may need fewer placeholders.
        for (int i = 0; i < ids.size(); i += kChunk) {
            const QStringList chunk = ids.mid(i, kChunk);
            QVariantList args(chunk.begin(), chunk.end());
            Statement s(m_sql,
                        QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
                            .arg(column, table, whereColumn, placeholders(int(chunk.size()))));
            s.bindAll(args);
            while (s.step()) {
                const QVariant value = s.column(0);
                // NULL cells are left out, so the result can be shorter than the number of rows
                // and does not line up with the ids passed in.
                if (!isNullValue(value))
                    values.append(toText(value));
            }
        }
        return values;
    }

    // The condition is raw SQL without the word WHERE, and no values are bound to it.
    QStringList all(const QString &table, const QString &column,
                    const QString &condition = QString())
    {
        QStringList values;
        if (!has(table))
            return values;
        Statement s(m_sql, QStringLiteral("SELECT %1 FROM %2%3")
                               .arg(column, table,
                                    condition.isEmpty() ? QString()
                                                        : QStringLiteral(" WHERE ") + condition));
        while (s.step()) {
            const QVariant value = s.column(0);
            if (!isNullValue(value))
                values.append(toText(value));
        }
        return values;
    }

    // Opens no transaction of its own, so a long list is deleted in several statements. The caller
    // needs one around it for the chunks to succeed or fail together.
    void remove(const QString &table, const QString &column, const QStringList &ids)
    {
        if (ids.isEmpty() || !has(table))
            return;
        for (int i = 0; i < ids.size(); i += kChunk) {
            const QStringList chunk = ids.mid(i, kChunk);
            m_sql.execute(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)")
                              .arg(table, column, placeholders(int(chunk.size()))),
                          QVariantList(chunk.begin(), chunk.end()));
        }
    }

private:
    LocalDatabase &m_db;
    Connection &m_sql;
};

// Every text entry of the JSON lists of photo paths; unreadable values are skipped.
void appendPhotoPaths(QStringList &files, const QStringList &lists)
{
    for (const QString &text : lists) {
        // The parser receives only a pointer and a length, so the bytes need a named owner that
        // lives through the call.
        const QByteArray utf8 = text.toUtf8();
        const Json list = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
        if (!list.is_array())
            continue;
        // Entries of other types are passed over one by one: ["a.jpg", 5, "b.jpg"] adds two paths.
        for (const Json &element : list)
            if (element.is_string())
                files.append(QString::fromStdString(element.get<std::string>()));
    }
}

} // namespace

PurgeService::PurgeService(LocalDatabase &db)
    : m_db(db)
{}

// No result is looked at, so a refusal can stop the calling purge only by an exception. Both
// purges call this before they read or delete anything.
void PurgeService::requireSuperAdmin()
{
    m_db.db();
    m_db.organization().requireSuperAdmin();
}

// A missing or unreadable setting counts as generation 1, so the first purge on such a database
// writes 2.
qint64 PurgeService::dataGeneration()
{
    bool ok = false;
    const qint64 value =
        m_db.readSetting(QStringLiteral("data_generation")).trimmed().toLongLong(&ok);
    return ok ? value : 1;
}

// Reads the value and then writes it back plus one, so two overlapping calls could store the same
// number. The purges call it inside their transaction.
void PurgeService::bumpDataGeneration()
{
    m_db.writeSetting(QStringLiteral("data_generation"), QString::number(dataGeneration() + 1));
}

// Stores the generation current at the time of the call, so a purge must raise the counter first.
// A null companyId stands for a purge of all data and is written as JSON null, giving for example
// {"companyId":null,"generation":5}. Without a request id there is nothing to look up later, and
// nothing is written.
void PurgeService::recordPurgeCompletion(const QString &requestId, const QString &companyId)
{
    if (requestId.isNull())
        return;
    Json record = Json::object();
    record["companyId"] = companyId.isNull() ? Json(nullptr) : Json(companyId.toStdString());
    record["generation"] = dataGeneration();
    m_db.writeSetting(QStringLiteral("completed_purge:") + requestId,
                      QString::fromStdString(record.dump()));
}

// Tells three cases apart: no record gives none, a matching record gives the generation reached,
// and an unreadable record or one for another target throws. An exception thus never means that
// the purge has not run.
std::optional<qint64> PurgeService::completedPurgeGeneration(const QString &requestId,
                                                             const QString &companyId)
{
    const QString stored = m_db.readSetting(QStringLiteral("completed_purge:") + requestId);
    if (stored.isNull())
        return std::nullopt;
    const Json record = parseBoundedJsonOrDiscarded(stored.toStdString());
    if (!record.is_object())
        throw FormatError(QStringLiteral("Registro de limpieza ilegible."));
    // at() throws when the key is absent, so a record without companyId is not taken for a purge
    // of all data.
    const Json &target = record.at("companyId");
    const QString recorded =
        target.is_string() ? QString::fromStdString(target.get<std::string>()) : QString();
    // Null is compared first because it means all data: a record with a null target asked about
    // company c1 fails on the first test, and one for c2 asked about c1 fails on the second.
    if (recorded.isNull() != companyId.isNull() || (!recorded.isNull() && recorded != companyId))
        throw RuleError(QStringLiteral("LA SOLICITUD DE LIMPIEZA NO COINCIDE CON SU DESTINO."));
    return record.at("generation").get<qint64>();
}

// Hands out the same id for a target until confirmPurgeRequest clears it, so a repeated attempt
// runs under the id of the first. The key ends in the company id, or in * for all data.
QString PurgeService::pendingPurgeRequestId(const QString &companyId)
{
    const QString key =
        QStringLiteral("pending_purge:") + (companyId.isNull() ? QStringLiteral("*") : companyId);
    const QString stored = m_db.readSetting(key);
    if (!stored.isEmpty())
        return stored;
    const QString id = LocalDatabase::newId();
    m_db.writeSetting(key, id);
    return id;
}

// Clears the setting only if it still holds this id, so a late confirmation of an earlier request
// leaves a newer one pending. Clearing writes empty text, which pendingPurgeRequestId treats as no
// id.
void PurgeService::confirmPurgeRequest(const QString &requestId, const QString &companyId)
{
    const QString key =
        QStringLiteral("pending_purge:") + (companyId.isNull() ? QStringLiteral("*") : companyId);
    if (m_db.readSetting(key) == requestId)
        m_db.writeSetting(key, QStringLiteral(""));
}

void PurgeService::deleteFileIfOwned(const QString &path)
{
    if (path.trimmed().isEmpty() || path.trimmed().startsWith(QLatin1String("velq-file://")))
        return;
    deleteOwnedVekaroFile(path);
}

// Collects every id and path it needs first, because a child row can be found only through its
// parents: support members through support crews, these through work orders, these through
// branches. Once the parents are deleted, that chain is gone.
void PurgeService::purgeCompany(const QString &companyId, const QString &requestId)
{
    requireSuperAdmin();
    Connection &sql = m_db.db();
    const Row company = sql.queryOne(
        QStringLiteral("SELECT id, name, logo_path FROM companies WHERE id = ?"), {companyId});
    // A company that is already gone counts as purged: the request is recorded as completed with
    // the current generation, and the counter is not raised. Repeating a request therefore does
    // not fail.
    if (company.isEmpty()) {
        recordPurgeCompletion(requestId, companyId);
        return;
    }

    IdReader ids(m_db);
    const QStringList c{companyId};
    const QStringList b = ids.where(QStringLiteral("branches"), QStringLiteral("company_id"), c);
    QStringList u = ids.where(QStringLiteral("users"), QStringLiteral("company_id"), c);
    // Taken out before the list is used, so every later step by user id, including the deletion of
    // the user rows and the photo paths, passes over this account.
    u.removeAll(kSuperAdminId);
    const QStringList j = ids.where(QStringLiteral("job_roles"), QStringLiteral("branch_id"), b);
    const QStringList k =
        ids.where(QStringLiteral("job_categories"), QStringLiteral("branch_id"), b);
    const QStringList w = ids.where(QStringLiteral("work_orders"), QStringLiteral("branch_id"), b);
    const QStringList r =
        ids.where(QStringLiteral("warehouse_requests"), QStringLiteral("branch_id"), b);
    const QStringList a =
        ids.where(QStringLiteral("admin_reviews"), QStringLiteral("branch_id"), b);
    const QStringList p =
        ids.where(QStringLiteral("permission_catalog"), QStringLiteral("branch_id"), b);
    const QStringList routes =
        ids.where(QStringLiteral("inspection_routes"), QStringLiteral("branch_id"), b);
    const QStringList threads =
        ids.where(QStringLiteral("chat_threads"), QStringLiteral("company_id"), c);
    const QStringList supportCrews =
        ids.where(QStringLiteral("work_order_support_crews"), QStringLiteral("work_order_id"), w);

    // Ids of the entities being removed, gathered across tables for one purpose: clearing
    // audit_logs and sync_queue at the end, which refer to them by entity_id.
    QStringList e = c + b + u + j + k + w + r + a + p;
    e += ids.where(QStringLiteral("worker_documents"), QStringLiteral("user_id"), u);
    for (const char *table :
         {"worker_observations", "announcements", "daily_programs", "personnel_activity_groups",
          "inspection_routes", "covered_task_catalog", "work_order_required_tasks",
          "worker_covered_tasks"})
        e += ids.where(QString::fromLatin1(table), QStringLiteral("branch_id"), b);
    e += threads + supportCrews;
    e += ids.where(QStringLiteral("inspection_route_assignments"), QStringLiteral("route_id"),
                   routes);
    e = distinct(e);

    // Files of the rows about to go, collected before anything is deleted.
    QStringList files;
    // Read from the row fetched at the start, since the company is a single row; the other paths
    // come through IdReader, which skips NULL by itself.
    if (!company.isNull(QStringLiteral("logo_path")))
        files.append(company.text(QStringLiteral("logo_path")));
    files +=
        ids.where(QStringLiteral("users"), QStringLiteral("id"), u, QStringLiteral("photo_path"));
    files += ids.where(QStringLiteral("worker_documents"), QStringLiteral("user_id"), u,
                       QStringLiteral("file_path"));
    files += ids.where(QStringLiteral("work_orders"), QStringLiteral("id"), w,
                       QStringLiteral("pdf_path"));
    files += ids.where(QStringLiteral("work_order_evidence"), QStringLiteral("work_order_id"), w,
                       QStringLiteral("file_path"));
    files += ids.where(QStringLiteral("work_order_evidence"), QStringLiteral("work_order_id"), w,
                       QStringLiteral("original_file_path"));
    files += ids.where(QStringLiteral("announcements"), QStringLiteral("branch_id"), b,
                       QStringLiteral("attachment_path"));
    files += ids.where(QStringLiteral("hse_records"), QStringLiteral("branch_id"), b,
                       QStringLiteral("attachment_path"));
    files += ids.where(QStringLiteral("warehouse_catalog_items"), QStringLiteral("branch_id"), b,
                       QStringLiteral("technical_sheet_path"));
    files += ids.where(QStringLiteral("warehouse_catalog_items"), QStringLiteral("branch_id"), b,
                       QStringLiteral("safety_sheet_path"));
    files += ids.where(QStringLiteral("warehouse_requests"), QStringLiteral("branch_id"), b,
                       QStringLiteral("delivery_evidence_path"));
    // Each cell holds a JSON list of paths, so it is unpacked here instead of being added as one
    // path.
    appendPhotoPaths(files,
                     ids.where(QStringLiteral("warehouse_catalog_items"),
                               QStringLiteral("branch_id"), b, QStringLiteral("photo_paths_json")));
    // Stock entries are reached through their catalog item, so this list serves both the invoice
    // photos here and the deletion of the entries below.
    const QStringList catalogItems =
        ids.where(QStringLiteral("warehouse_catalog_items"), QStringLiteral("branch_id"), b);
    files += ids.where(QStringLiteral("warehouse_stock_entries"), QStringLiteral("catalog_item_id"),
                       catalogItems, QStringLiteral("invoice_photo_path"));

    // Parents of tables that are deleted by a parent's id, such as crew_memberships by crew_id or
    // announcement_reads by announcement_id. The lists must exist before the first deletion.
    const QStringList hse =
        ids.where(QStringLiteral("hse_records"), QStringLiteral("branch_id"), b);
    const QStringList groups =
        ids.where(QStringLiteral("personnel_activity_groups"), QStringLiteral("branch_id"), b);
    const QStringList crewTypes =
        ids.where(QStringLiteral("crew_types"), QStringLiteral("branch_id"), b);
    const QStringList crews = ids.where(QStringLiteral("crews"), QStringLiteral("branch_id"), b);
    const QStringList announcements =
        ids.where(QStringLiteral("announcements"), QStringLiteral("branch_id"), b);
    const QStringList programs =
        ids.where(QStringLiteral("daily_programs"), QStringLiteral("branch_id"), b);
    const QStringList messages =
        ids.where(QStringLiteral("chat_messages"), QStringLiteral("thread_id"), threads);

    // From here to tx.commit() everything belongs to one transaction. Dependent rows go before the
    // rows they hang on, down to users, branches and at last the company; where the schema
    // enforces foreign keys, the reverse order would fail. A new table belongs ahead of its
    // parent.
    Transaction tx(sql);
    const QString bid = QStringLiteral("branch_id");
    const QString wid = QStringLiteral("work_order_id");
    ids.remove(QStringLiteral("hse_record_assignments"), QStringLiteral("record_id"), hse);
    ids.remove(QStringLiteral("hse_records"), bid, b);
    ids.remove(QStringLiteral("warehouse_equipment_receipts"), QStringLiteral("request_id"), r);
    ids.remove(QStringLiteral("warehouse_equipment_types"), bid, b);
    ids.remove(QStringLiteral("warehouse_stock_entries"), QStringLiteral("catalog_item_id"),
               catalogItems);
    ids.remove(QStringLiteral("inspection_route_assignments"), QStringLiteral("route_id"), routes);
    ids.remove(QStringLiteral("inspection_routes"), bid, b);
    ids.remove(QStringLiteral("work_order_required_tasks"), bid, b);
    ids.remove(QStringLiteral("worker_covered_tasks"), bid, b);
    ids.remove(QStringLiteral("covered_task_catalog"), bid, b);
    ids.remove(QStringLiteral("personnel_activity_members"), QStringLiteral("group_id"), groups);
    ids.remove(QStringLiteral("personnel_activity_groups"), bid, b);
    ids.remove(QStringLiteral("crew_type_slots"), QStringLiteral("crew_type_id"), crewTypes);
    ids.remove(QStringLiteral("scheduled_crew_changes"), QStringLiteral("crew_id"), crews);
    ids.remove(QStringLiteral("crew_memberships"), QStringLiteral("crew_id"), crews);
    ids.remove(QStringLiteral("crews"), bid, b);
    ids.remove(QStringLiteral("crew_types"), bid, b);
    for (const char *table :
         {"crew_delegations", "work_order_scope_items", "work_order_progress_updates"})
        ids.remove(QString::fromLatin1(table), wid, w);
    // The removal by record_id above covers only the records of this company's branches. This one
    // takes the assignments of its users to any other record.
    ids.remove(QStringLiteral("hse_record_assignments"), QStringLiteral("user_id"), u);
    ids.remove(QStringLiteral("system_notifications"), QStringLiteral("user_id"), u);
    for (const char *table : {"work_order_evidence", "work_order_deliverables",
                              "crew_change_requests", "warehouse_catalog_requests"})
        ids.remove(QString::fromLatin1(table), wid, w);
    ids.remove(QStringLiteral("work_order_support_members"), QStringLiteral("support_crew_id"),
               supportCrews);
    ids.remove(QStringLiteral("work_order_support_crews"), wid, w);
    ids.remove(QStringLiteral("work_order_member_history"), wid, w);
    ids.remove(QStringLiteral("announcement_reads"), QStringLiteral("announcement_id"),
               announcements);
    ids.remove(QStringLiteral("announcements"), bid, b);
    for (const char *table :
         {"daily_program_entries", "daily_program_absences", "extraordinary_program_groups"})
        ids.remove(QString::fromLatin1(table), QStringLiteral("program_id"), programs);
    ids.remove(QStringLiteral("daily_programs"), bid, b);
    ids.remove(QStringLiteral("branch_work_schedules"), bid, b);
    // Receipts and messages go by the ids collected earlier, and before the threads that tie them
    // to the company.
    ids.remove(QStringLiteral("chat_local_receipts"), QStringLiteral("message_id"), messages);
    ids.remove(QStringLiteral("chat_messages"), QStringLiteral("thread_id"), threads);
    ids.remove(QStringLiteral("chat_members"), QStringLiteral("thread_id"), threads);
    ids.remove(QStringLiteral("chat_threads"), QStringLiteral("company_id"), c);
    ids.remove(QStringLiteral("admin_review_comments"), QStringLiteral("review_id"), a);
    ids.remove(QStringLiteral("admin_reviews"), bid, b);
    ids.remove(QStringLiteral("worker_observations"), bid, b);
    ids.remove(QStringLiteral("warehouse_request_items"), QStringLiteral("request_id"), r);
    ids.remove(QStringLiteral("warehouse_requests"), bid, b);
    ids.remove(QStringLiteral("asset_preoperational_assignments"), bid, b);
    ids.remove(QStringLiteral("warehouse_catalog_items"), bid, b);
    ids.remove(QStringLiteral("work_order_members"), wid, w);
    ids.remove(QStringLiteral("work_orders"), bid, b);
    // Second pass over this table: the one above went by branch, this one takes rows of the
    // company's users that are filed under any other branch.
    ids.remove(QStringLiteral("worker_covered_tasks"), QStringLiteral("user_id"), u);
    ids.remove(QStringLiteral("worker_documents"), QStringLiteral("user_id"), u);
    ids.remove(QStringLiteral("individual_permissions"), QStringLiteral("user_id"), u);
    ids.remove(QStringLiteral("role_permissions"), QStringLiteral("job_role_id"), j);
    ids.remove(QStringLiteral("permission_catalog"), QStringLiteral("id"), p);
    // Both directions are needed: the first removes the company's users as admins of any branch,
    // the second removes anyone else who is an admin of its branches.
    ids.remove(QStringLiteral("branch_admins"), QStringLiteral("user_id"), u);
    ids.remove(QStringLiteral("branch_admins"), bid, b);
    ids.remove(QStringLiteral("employment_links"), QStringLiteral("company_id"), c);
    ids.remove(QStringLiteral("users"), QStringLiteral("id"), u);
    ids.remove(QStringLiteral("job_roles"), QStringLiteral("id"), j);
    ids.remove(QStringLiteral("job_categories"), QStringLiteral("id"), k);
    ids.remove(QStringLiteral("branches"), QStringLiteral("company_id"), c);
    ids.remove(QStringLiteral("companies"), QStringLiteral("id"), c);
    // Log entries go by actor and then by entity, so that entries written by someone outside the
    // company about a removed entity go too. Both work after the users are deleted because the ids
    // were collected beforehand.
    ids.remove(QStringLiteral("audit_logs"), QStringLiteral("actor_user_id"), u);
    ids.remove(QStringLiteral("audit_logs"), QStringLiteral("entity_id"), e);
    // Queued changes for rows that no longer exist would otherwise stay in the queue.
    ids.remove(QStringLiteral("sync_queue"), QStringLiteral("entity_id"), e);
    // The counter is raised before the record is written, so the record holds the new value: from
    // generation 4, both end at 5. Both steps come before the commit and so belong to the same
    // transaction as the deletions.
    bumpDataGeneration();
    recordPurgeCompletion(requestId, companyId);
    tx.commit();

    // Deleting a file cannot be rolled back, so it waits for the commit. If an earlier step
    // throws, this loop is not reached and the rows still find their files.
    for (const QString &file : std::as_const(files))
        deleteFileIfOwned(file);
}

// Does not go company by company: paths are read from whole tables, and the super admin's row is
// reset in place so that an account is left to work with.
void PurgeService::purgeAllOperationalData(const QString &requestId)
{
    requireSuperAdmin();
    Connection &sql = m_db.db();
    IdReader ids(m_db);
    QStringList files;
    files += ids.all(QStringLiteral("worker_documents"), QStringLiteral("file_path"));
    files += ids.all(QStringLiteral("work_orders"), QStringLiteral("pdf_path"));
    files += ids.all(QStringLiteral("work_order_evidence"), QStringLiteral("file_path"));
    files += ids.all(QStringLiteral("work_order_evidence"), QStringLiteral("original_file_path"));
    files += ids.all(QStringLiteral("announcements"), QStringLiteral("attachment_path"));
    files += ids.all(QStringLiteral("hse_records"), QStringLiteral("attachment_path"));
    files +=
        ids.all(QStringLiteral("warehouse_catalog_items"), QStringLiteral("technical_sheet_path"));
    files +=
        ids.all(QStringLiteral("warehouse_catalog_items"), QStringLiteral("safety_sheet_path"));
    files +=
        ids.all(QStringLiteral("warehouse_stock_entries"), QStringLiteral("invoice_photo_path"));
    files +=
        ids.all(QStringLiteral("warehouse_requests"), QStringLiteral("delivery_evidence_path"));
    appendPhotoPaths(files, ids.all(QStringLiteral("warehouse_catalog_items"),
                                    QStringLiteral("photo_paths_json")));
    // The super admin's row stays, so its photo is kept out of the list of files to delete.
    files += ids.all(QStringLiteral("users"), QStringLiteral("photo_path"),
                     QStringLiteral("id <> 'local-super-admin'"));
    const QString now = LocalDatabase::now();

    Transaction tx(sql);
    CanonicalReplace::clearLocalCopy(m_db, 60);
    // These three are emptied in addition to the call above. The check is needed because a DELETE
    // on a table that does not exist is an error in SQLite.
    for (const char *table : {"sync_history", "chat_local_receipts", "operation_local_receipts"})
        if (ids.has(QString::fromLatin1(table)))
            sql.exec(QStringLiteral("DELETE FROM %1").arg(QString::fromLatin1(table)));
    // Removes only the chat entries named here; other keys, such as completed_purge: records, are
    // not touched by this statement.
    sql.execute(
        QStringLiteral("DELETE FROM app_settings WHERE key LIKE 'chat_notifications_registered:%' "
                       "OR key LIKE 'chat_read:%' OR key = 'background_chat_user_id'"));
    const QString login = InstallationConfig::current().superAdminLogin;
    // Resets the existing row and detaches it from any company and branch; with no such row the
    // statement changes nothing. The login fills both username and identity_number, so it is bound
    // twice. Raising version, say from 4 to 5, makes this row win in incomingIsNewer against a
    // copy that still holds 4.
    sql.execute(
        QStringLiteral(
            "UPDATE users SET company_id = NULL, branch_id = NULL, full_name = 'SUPER "
            "ADMINISTRADOR', "
            "username = ?, identity_number = ?, role = 'SUPER_ADMIN', must_change_password = 0, "
            "is_active = 1, employment_status = 'ACTIVE', deleted_at = NULL, updated_at = ?, "
            "updated_by = 'local-super-admin', version = version + 1, sync_status = 'SYNCED' "
            "WHERE id = 'local-super-admin'"),
        {login, login, now});
    // Blanks the values that tie this installation to a server. The keys stay, holding empty text.
    for (const char *key :
         {"last_sync_at", "client_pairing_code", "client_device_key", "server_host",
          "last_server_seen_at"})
        m_db.writeSetting(QString::fromLatin1(key), QStringLiteral(""));
    // Only an installation that is not the master node has its offline_ready flag set back.
    if (!m_db.isMasterNode())
        m_db.writeSetting(QStringLiteral("offline_ready"), QStringLiteral("0"));
    bumpDataGeneration();
    // The null company marks the record as a purge of all data, so completedPurgeGeneration
    // accepts it only when it is asked with a null company as well.
    recordPurgeCompletion(requestId, QString());
    tx.commit();

    // Loaded after the commit, so the current user reflects the row just reset and not the values
    // from before the purge.
    m_db.setCurrentUser(m_db.auth().getActiveUserById(kSuperAdminId));
    // As in purgeCompany, files go last, when the rows that named them are certain to be gone.
    for (const QString &file : std::as_const(files))
        deleteFileIfOwned(file);
}
