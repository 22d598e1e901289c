// The tables, columns, keys and indexes that the store core's start-up steps
// create, their settings seeds and their data fixes.

#include "schema_test_support.h"
#include "support/test_store.h"

#include "base/errors.h"
#include "data/passwords.h"

#include <QDir>
#include <QRegularExpression>

using namespace schematest;

namespace {

// Expected shape of one table in a new file. A column line is
// "name TYPE[ NN][ =default][ PKn]", in stored order: the columns of the
// creating step, then those that later steps append (other features' steps
// included).
struct TableShape
{
    // The parts of a shape are compared one by one, so a failure tells whether columns, foreign
    // keys or unique keys differ.
    QString table;
    // NN stands for NOT NULL, the text after = is the default as SQL writes it, quotes included,
    // and PKn gives the column's place in the primary key. "sync_status TEXT NN ='PENDING'" is
    // thus a required text whose default is PENDING.
    QStringList columns;
    QStringList foreignKeys; // "column>table(column)", sorted
    // Primary keys are left out: role_permissions has a primary key of two columns, PK1 and PK2,
    // and an empty list here.
    QStringList uniques;     // "(a,b)", sorted
};

// Several tables hold these four columns side by side in this order, and the lists below splice
// them in at that place. A table that lacks one of them, such as work_order_deliverables without
// updated_by, spells its columns out.
const QStringList kStamps = {
    QStringLiteral("created_at TEXT NN"), QStringLiteral("created_by TEXT NN"),
    QStringLiteral("updated_at TEXT NN"), QStringLiteral("updated_by TEXT NN")};

// Joins column lists in the order written, which matters because shapes are compared in stored
// order. The left list is taken by value, so appending to it leaves the caller's list as it was.
QStringList operator+(QStringList a, const QStringList &b)
{
    a.append(b);
    return a;
}

// The shapes are written out by hand instead of being read from the steps, so a change to a step
// has to be repeated here before the test passes. A column added by a new step belongs at the end
// of its table's list, because that is where SQLite stores it.
QList<TableShape> expectedShapes()
{
    // The version notes between the entries group the tables by the step that creates them, not by
    // the step that last changed them. companies, for example, belongs to the first group although
    // its address, phone, email, logo_path and arl follow deleted_at as later additions. An empty
    // third or fourth part states that the table has no foreign keys or no unique keys; it doesn't
    // skip the check.
    return {
        {QStringLiteral("companies"),
         QStringList{"id TEXT PK1", "name TEXT NN", "nit TEXT", "is_active INTEGER NN =1"} +
             kStamps +
             QStringList{"version INTEGER NN =1", "sync_status TEXT NN ='PENDING'",
                         "deleted_at TEXT", "address TEXT", "phone TEXT", "email TEXT",
                         "logo_path TEXT", "arl TEXT"},
         {},
         {}},
        {QStringLiteral("branches"),
         QStringList{"id TEXT PK1", "company_id TEXT NN", "name TEXT NN", "city TEXT",
                     "primary_admin_user_id TEXT", "is_active INTEGER NN =1"} +
             kStamps +
             QStringList{"version INTEGER NN =1", "sync_status TEXT NN ='PENDING'",
                         "deleted_at TEXT", "address TEXT", "phone TEXT", "email TEXT"},
         {"company_id>companies(id)"},
         {}},
        {QStringLiteral("users"),
         QStringList{"id TEXT PK1", "company_id TEXT", "branch_id TEXT", "full_name TEXT NN",
                     "username TEXT NN", "role TEXT NN", "is_active INTEGER NN =1"} +
             kStamps +
             QStringList{"version INTEGER NN =1",
                         "sync_status TEXT NN ='PENDING'",
                         "deleted_at TEXT",
                         "identity_number TEXT",
                         "password_hash TEXT",
                         "password_salt TEXT",
                         "must_change_password INTEGER NN =1",
                         "email TEXT",
                         "phone TEXT",
                         "address TEXT",
                         "birth_date TEXT",
                         "sex TEXT",
                         "blood_type TEXT",
                         "hire_date TEXT",
                         "contract_type TEXT",
                         "eps TEXT",
                         "arl TEXT",
                         "emergency_name TEXT",
                         "emergency_phone TEXT",
                         "job_role_id TEXT",
                         "area_code TEXT",
                         "photo_path TEXT",
                         "employment_status TEXT NN ='ACTIVE'",
                         "manual_job_title TEXT",
                         "license_categories_json TEXT",
                         "height_roles_json TEXT",
                         "confined_roles_json TEXT"},
         {"branch_id>branches(id)", "company_id>companies(id)"},
         {"(username)"}},
        {QStringLiteral("audit_logs"),
         {"id TEXT PK1", "actor_user_id TEXT NN", "actor_name TEXT NN", "action TEXT NN",
          "entity_type TEXT NN", "entity_id TEXT NN", "description TEXT NN", "previous_value TEXT",
          "new_value TEXT", "created_at TEXT NN", "sync_status TEXT NN ='PENDING'"},
         {},
         {}},
        {QStringLiteral("sync_queue"),
         {"id TEXT PK1", "entity_type TEXT NN", "entity_id TEXT NN", "operation TEXT NN",
          "payload TEXT", "status TEXT NN ='PENDING'", "attempts INTEGER NN =0",
          "created_at TEXT NN", "last_attempt_at TEXT", "error_message TEXT"},
         {},
         {}},
        // V2
        {QStringLiteral("branch_admins"),
         {"id TEXT PK1", "branch_id TEXT NN", "user_id TEXT NN", "is_active INTEGER NN =1",
          "assigned_at TEXT NN", "assigned_by TEXT NN", "removed_at TEXT"},
         {"branch_id>branches(id)", "user_id>users(id)"},
         {"(branch_id,user_id)"}},
        {QStringLiteral("areas"),
         {"code TEXT PK1", "name TEXT NN", "is_active INTEGER NN =1"},
         {},
         {}},
        {QStringLiteral("job_categories"),
         QStringList{"id TEXT PK1", "branch_id TEXT NN", "name TEXT NN",
                     "is_active INTEGER NN =1"} +
             kStamps + QStringList{"deleted_at TEXT"},
         {"branch_id>branches(id)"},
         {"(branch_id,name)"}},
        {QStringLiteral("job_roles"),
         QStringList{"id TEXT PK1", "branch_id TEXT NN", "category_id TEXT NN", "area_code TEXT NN",
                     "name TEXT NN", "description TEXT", "helmet_background_hex TEXT",
                     "helmet_fill_hex TEXT NN ='#FFFFFF'", "is_active INTEGER NN =1"} +
             kStamps +
             QStringList{"deleted_at TEXT", "parent_role_id TEXT", "color_hex TEXT NN ='#4F86BA'",
                         "access_level TEXT NN ='LEVEL_2AA'", "needs_programming INTEGER NN =1"},
         {"area_code>areas(code)", "branch_id>branches(id)", "category_id>job_categories(id)"},
         {"(branch_id,name)"}},
        {QStringLiteral("permission_catalog"),
         {"id TEXT PK1", "area_code TEXT NN", "module_code TEXT NN", "module_name TEXT NN",
          "action_code TEXT NN", "action_name TEXT NN", "branch_id TEXT", "is_custom INTEGER NN =0",
          "created_by TEXT", "created_at TEXT"},
         {},
         {"(area_code,module_code,action_code)"}},
        {QStringLiteral("role_permissions"),
         {"job_role_id TEXT NN PK1", "permission_id TEXT NN PK2", "allowed INTEGER NN =0",
          "updated_at TEXT NN", "updated_by TEXT NN"},
         {"job_role_id>job_roles(id)", "permission_id>permission_catalog(id)"},
         {}},
        {QStringLiteral("individual_permissions"),
         {"user_id TEXT NN PK1", "permission_id TEXT NN PK2", "allowed INTEGER NN =1",
          "updated_at TEXT NN", "updated_by TEXT NN"},
         {"permission_id>permission_catalog(id)", "user_id>users(id)"},
         {}},
        {QStringLiteral("employment_links"),
         {"id TEXT PK1", "user_id TEXT NN", "company_id TEXT NN", "branch_id TEXT NN",
          "job_role_id TEXT", "start_date TEXT NN", "end_date TEXT", "status TEXT NN ='ACTIVE'",
          "reason TEXT", "created_at TEXT NN", "created_by TEXT NN"},
         {"branch_id>branches(id)", "company_id>companies(id)", "job_role_id>job_roles(id)",
          "user_id>users(id)"},
         {}},
        {QStringLiteral("worker_documents"),
         {"id TEXT PK1", "user_id TEXT NN", "document_type TEXT NN", "document_number TEXT",
          "issuer TEXT", "issue_date TEXT", "expiry_date TEXT", "file_path TEXT", "notes TEXT",
          "is_active INTEGER NN =1", "created_at TEXT NN", "created_by TEXT NN"},
         {"user_id>users(id)"},
         {}},
        // V3
        {QStringLiteral("work_orders"),
         QStringList{"id TEXT PK1", "branch_id TEXT NN", "internal_code TEXT NN",
                     "official_number TEXT", "type TEXT NN", "title TEXT NN", "description TEXT",
                     "location TEXT", "status TEXT NN ='PENDING_ASSIGNMENT'", "pdf_path TEXT",
                     "leader_user_id TEXT"} +
             kStamps +
             QStringList{"version INTEGER NN =1", "sync_status TEXT NN ='PENDING'",
                         "deleted_at TEXT", "start_date TEXT", "end_date TEXT", "start_time TEXT",
                         "end_time TEXT", "crew_id TEXT", "progress_percent INTEGER NN =0",
                         "started_at TEXT", "started_by TEXT", "progress_updated_at TEXT",
                         "progress_updated_by TEXT"},
         {"branch_id>branches(id)", "leader_user_id>users(id)"},
         {"(internal_code)"}},
        {QStringLiteral("work_order_members"),
         {"id TEXT PK1", "work_order_id TEXT NN", "user_id TEXT NN", "is_leader INTEGER NN =0",
          "is_active INTEGER NN =1", "assigned_at TEXT NN", "assigned_by TEXT NN",
          "removed_at TEXT"},
         {"user_id>users(id)", "work_order_id>work_orders(id)"},
         {"(work_order_id,user_id)"}},
        {QStringLiteral("warehouse_requests"),
         QStringList{"id TEXT PK1", "branch_id TEXT NN", "work_order_id TEXT",
                     "requested_by TEXT NN", "status TEXT NN ='REQUESTED'", "notes TEXT"} +
             kStamps +
             QStringList{"sync_status TEXT NN ='PENDING'", "deleted_at TEXT",
                         "edit_revision INTEGER NN =0", "activity_name TEXT", "request_date TEXT",
                         "request_time TEXT", "submitted_at TEXT", "dispatched_at TEXT",
                         "dispatched_by TEXT", "dispatched_by_name TEXT",
                         "dispatcher_signature_json TEXT", "delivery_evidence_path TEXT",
                         "closed_at TEXT", "closed_by TEXT", "requester_signature_json TEXT"},
         {"branch_id>branches(id)", "requested_by>users(id)", "work_order_id>work_orders(id)"},
         {}},
        {QStringLiteral("warehouse_request_items"),
         {"id TEXT PK1", "request_id TEXT NN", "item_type TEXT NN", "item_name TEXT NN",
          "quantity REAL NN", "notes TEXT", "catalog_item_id TEXT",
          "dispatched_quantity REAL NN =0", "returned_quantity REAL NN =0", "updated_at TEXT",
          "edit_revision INTEGER NN =0", "unit TEXT NN ='UND'", "deleted_at TEXT",
          "receipt_observation TEXT", "receipt_observation_at TEXT", "receipt_observation_by TEXT",
          "quantity_movements_json TEXT"},
         {"request_id>warehouse_requests(id)"},
         {}},
        // V4
        {QStringLiteral("app_settings"),
         {"key TEXT PK1", "value TEXT NN", "updated_at TEXT NN"},
         {},
         {}},
        {QStringLiteral("sync_history"),
         {"id TEXT PK1", "direction TEXT NN", "peer TEXT", "status TEXT NN",
          "records_sent INTEGER NN =0", "records_received INTEGER NN =0", "message TEXT",
          "created_at TEXT NN", "records_refused INTEGER NN =0"},
         {},
         {}},
        // V6
        {QStringLiteral("admin_reviews"),
         {"id TEXT PK1", "branch_id TEXT NN", "module_code TEXT NN", "entity_type TEXT NN",
          "entity_id TEXT NN", "status TEXT NN ='PENDING'", "latest_comment TEXT",
          "reviewed_by TEXT", "reviewed_at TEXT", "created_at TEXT NN", "updated_at TEXT NN"},
         {},
         {"(entity_type,entity_id)"}},
        {QStringLiteral("admin_review_comments"),
         {"id TEXT PK1", "review_id TEXT NN", "author_user_id TEXT NN", "author_name TEXT NN",
          "comment TEXT NN", "created_at TEXT NN"},
         {"review_id>admin_reviews(id)"},
         {}},
        {QStringLiteral("worker_observations"),
         {"id TEXT PK1", "user_id TEXT NN", "branch_id TEXT NN", "message TEXT NN",
          "status TEXT NN ='PENDING'", "response TEXT", "created_at TEXT NN", "attended_at TEXT",
          "attended_by TEXT"},
         {"branch_id>branches(id)", "user_id>users(id)"},
         {}},
        // V8
        {QStringLiteral("work_order_member_history"),
         {"id TEXT PK1", "work_order_id TEXT NN", "user_id TEXT NN", "crew_type TEXT NN ='PRIMARY'",
          "crew_name TEXT NN ='CUADRILLA PRINCIPAL'", "is_leader INTEGER NN =0",
          "valid_from TEXT NN", "valid_until TEXT", "changed_by TEXT NN", "created_at TEXT NN"},
         {"user_id>users(id)", "work_order_id>work_orders(id)"},
         {}},
        {QStringLiteral("work_order_support_crews"),
         QStringList{"id TEXT PK1", "work_order_id TEXT NN", "name TEXT NN", "leader_user_id TEXT",
                     "is_active INTEGER NN =1"} +
             kStamps + QStringList{"source_crew_id TEXT"},
         {"leader_user_id>users(id)", "work_order_id>work_orders(id)"},
         {}},
        {QStringLiteral("work_order_support_members"),
         {"id TEXT PK1", "support_crew_id TEXT NN", "user_id TEXT NN", "is_leader INTEGER NN =0",
          "is_active INTEGER NN =1", "assigned_at TEXT NN", "assigned_by TEXT NN",
          "removed_at TEXT"},
         {"support_crew_id>work_order_support_crews(id)", "user_id>users(id)"},
         {"(support_crew_id,user_id)"}},
        {QStringLiteral("announcements"),
         {"id TEXT PK1", "company_id TEXT NN", "branch_id TEXT NN", "title TEXT NN", "body TEXT NN",
          "audience_type TEXT NN ='BRANCH'", "audience_value TEXT", "attachment_path TEXT",
          "attachment_type TEXT", "published_at TEXT NN", "expires_at TEXT NN",
          "created_by TEXT NN", "created_by_name TEXT NN", "deleted_at TEXT"},
         {"branch_id>branches(id)", "company_id>companies(id)"},
         {}},
        {QStringLiteral("announcement_reads"),
         {"announcement_id TEXT NN PK1", "user_id TEXT NN PK2", "read_at TEXT NN"},
         {"announcement_id>announcements(id)", "user_id>users(id)"},
         {}},
        {QStringLiteral("daily_programs"),
         {"id TEXT PK1", "branch_id TEXT NN", "program_date TEXT NN", "status TEXT NN ='DRAFT'",
          "created_by TEXT NN", "created_by_name TEXT NN", "created_at TEXT NN",
          "submitted_at TEXT", "approved_by TEXT", "approved_by_name TEXT", "approved_at TEXT",
          "updated_at TEXT", "program_mode TEXT NN ='NORMAL'", "copied_from_program_id TEXT"},
         {"branch_id>branches(id)"},
         {"(branch_id,program_date)"}},
        {QStringLiteral("daily_program_entries"),
         {"id TEXT PK1", "program_id TEXT NN", "work_order_id TEXT NN", "user_id TEXT NN",
          "crew_type TEXT NN ='PRIMARY'", "crew_name TEXT NN ='CUADRILLA PRINCIPAL'",
          "created_at TEXT NN", "vehicle_item_id TEXT", "vehicle_driver_user_id TEXT",
          "extraordinary_group_id TEXT"},
         {"program_id>daily_programs(id)", "user_id>users(id)", "work_order_id>work_orders(id)"},
         {"(program_id,work_order_id,user_id,crew_name)"}},
        {QStringLiteral("daily_program_absences"),
         {"id TEXT PK1", "program_id TEXT NN", "user_id TEXT NN", "reason TEXT NN", "notes TEXT",
          "created_at TEXT NN", "created_by TEXT NN"},
         {"program_id>daily_programs(id)", "user_id>users(id)"},
         {"(program_id,user_id)"}},
        {QStringLiteral("chat_threads"),
         {"id TEXT PK1", "company_id TEXT NN", "type TEXT NN", "title TEXT NN", "private_key TEXT",
          "work_order_id TEXT", "created_at TEXT NN", "created_by TEXT NN"},
         {"company_id>companies(id)", "work_order_id>work_orders(id)"},
         {"(private_key)"}},
        {QStringLiteral("chat_members"),
         {"thread_id TEXT NN PK1", "user_id TEXT NN PK2", "joined_at TEXT NN", "left_at TEXT",
          "can_write INTEGER NN =1"},
         {"thread_id>chat_threads(id)", "user_id>users(id)"},
         {}},
        {QStringLiteral("chat_messages"),
         {"id TEXT PK1", "thread_id TEXT NN", "sender_user_id TEXT NN", "sender_name TEXT NN",
          "body TEXT NN", "created_at TEXT NN", "deleted_at TEXT",
          "delivery_status TEXT NN ='SENT'", "attachment_path TEXT", "attachment_type TEXT",
          "attachment_name TEXT", "attachment_size INTEGER", "received_at TEXT", "edited_at TEXT",
          "deleted_for_all_at TEXT", "updated_at TEXT", "sync_status TEXT NN ='CONFIRMED'"},
         {"sender_user_id>users(id)", "thread_id>chat_threads(id)"},
         {}},
        // V11
        {QStringLiteral("warehouse_catalog_items"),
         QStringList{"id TEXT PK1", "branch_id TEXT NN", "type TEXT NN", "name TEXT NN",
                     "code TEXT", "quantity REAL NN =0", "unit TEXT NN ='UND'",
                     "status TEXT NN ='AVAILABLE'", "notes TEXT"} +
             kStamps +
             QStringList{"sync_status TEXT NN ='PENDING'",
                         "deleted_at TEXT",
                         "description TEXT",
                         "technical_sheet_path TEXT",
                         "safety_sheet_path TEXT",
                         "brand TEXT",
                         "serial_number TEXT",
                         "supplier TEXT",
                         "power_type TEXT",
                         "assigned_to TEXT",
                         "photo_paths_json TEXT NN ='[]'",
                         "group_name TEXT",
                         "entry_observations TEXT",
                         "vehicle_service_type TEXT",
                         "vehicle_make TEXT",
                         "vehicle_model TEXT",
                         "soat_expiry_date TEXT",
                         "technical_inspection_expiry_date TEXT",
                         "vehicle_type_name TEXT",
                         "equipment_checklist_json TEXT NN ='[]'",
                         "safety_stock REAL NN =0"},
         {"branch_id>branches(id)"},
         {}},
        {QStringLiteral("warehouse_catalog_requests"),
         {"id TEXT PK1", "branch_id TEXT NN", "work_order_id TEXT NN", "requested_by TEXT NN",
          "item_name TEXT NN", "notes TEXT", "status TEXT NN ='PENDING'", "created_at TEXT NN",
          "created_by TEXT NN"},
         {"branch_id>branches(id)", "requested_by>users(id)", "work_order_id>work_orders(id)"},
         {}},
        {QStringLiteral("crew_change_requests"),
         {"id TEXT PK1", "work_order_id TEXT NN", "requested_by TEXT NN", "current_user_id TEXT",
          "proposed_user_id TEXT", "reason TEXT", "status TEXT NN ='PENDING'", "response TEXT",
          "created_at TEXT NN", "updated_at TEXT NN", "responded_at TEXT", "responded_by TEXT"},
         {"current_user_id>users(id)", "proposed_user_id>users(id)", "requested_by>users(id)",
          "work_order_id>work_orders(id)"},
         {}},
        {QStringLiteral("work_order_deliverables"),
         {"id TEXT PK1", "work_order_id TEXT NN", "day_date TEXT NN", "type TEXT NN",
          "title TEXT NN", "notes TEXT", "status TEXT NN ='DRAFT'", "created_at TEXT NN",
          "created_by TEXT NN", "updated_at TEXT NN"},
         {"created_by>users(id)", "work_order_id>work_orders(id)"},
         {}},
        {QStringLiteral("work_order_evidence"),
         {"id TEXT PK1",
          "work_order_id TEXT NN",
          "day_date TEXT NN",
          "phase TEXT NN",
          "file_path TEXT NN",
          "notes TEXT",
          "created_at TEXT NN",
          "created_by TEXT NN",
          "original_file_path TEXT",
          "asset_id TEXT",
          "original_asset_id TEXT",
          "captured_at TEXT",
          "latitude REAL",
          "longitude REAL",
          "location_accuracy REAL",
          "location_status TEXT NN ='UNAVAILABLE'",
          "location_recorded_at TEXT",
          "photo_order_label TEXT",
          "photo_activity TEXT",
          "photo_work_location TEXT",
          "quarter_turns INTEGER NN =0",
          "stamp_version INTEGER NN =0",
          "updated_at TEXT",
          "updated_by TEXT",
          "deleted_at TEXT"},
         {"created_by>users(id)", "work_order_id>work_orders(id)"},
         {}},
        // V16
        {QStringLiteral("chat_local_receipts"),
         {"user_id TEXT NN PK1", "message_id TEXT NN PK2", "read_at TEXT", "notified_at TEXT",
          "delivered_at TEXT", "server_confirmed_at TEXT", "hidden_at TEXT"},
         {},
         {}},
    };
}

struct IndexCase
{
    QString name;
    // Table name followed by the indexed columns in index order, with DESC where the order is
    // reversed, as in audit_logs(created_at DESC).
    QString shape;
};

// Column order is part of the expectation: an index on (branch_id,status) serves a search by
// branch alone, while the same columns the other way round would not serve it as well. For the
// last three names, WaitingRowsAreFoundThroughTheirOwnIndexes also checks that SQLite really picks
// them.
const QList<IndexCase> kIndexes = {
    {"idx_branches_company", "branches(company_id)"},
    {"idx_users_branch", "users(branch_id)"},
    {"idx_branch_admins_branch", "branch_admins(branch_id,is_active)"},
    {"idx_job_roles_branch", "job_roles(branch_id)"},
    {"idx_employment_user", "employment_links(user_id,status)"},
    {"idx_audit_created", "audit_logs(created_at DESC)"},
    {"idx_sync_status", "sync_queue(status)"},
    {"idx_work_orders_branch", "work_orders(branch_id,status)"},
    {"idx_work_order_members_user", "work_order_members(user_id,is_active)"},
    {"idx_warehouse_requests_branch", "warehouse_requests(branch_id,status)"},
    {"idx_sync_history_created", "sync_history(created_at DESC)"},
    {"idx_admin_reviews_branch", "admin_reviews(branch_id,module_code,status)"},
    {"idx_review_comments_review", "admin_review_comments(review_id,created_at)"},
    {"idx_worker_observations_branch", "worker_observations(branch_id,status,created_at)"},
    {"idx_announcement_branch", "announcements(branch_id,published_at,expires_at)"},
    {"idx_program_branch_date", "daily_programs(branch_id,program_date)"},
    {"idx_program_entry_user", "daily_program_entries(user_id)"},
    {"idx_chat_message_thread", "chat_messages(thread_id,created_at)"},
    {"idx_support_crew_work_order", "work_order_support_crews(work_order_id,is_active)"},
    {"idx_warehouse_catalog_branch", "warehouse_catalog_items(branch_id,type,name)"},
    {"idx_evidence_order_date", "work_order_evidence(work_order_id,deleted_at,captured_at)"},
    {"idx_evidence_asset", "work_order_evidence(asset_id)"},
    {"idx_evidence_original_asset", "work_order_evidence(original_asset_id)"},
    {"idx_audit_pending", "audit_logs(sync_status)"},
    {"idx_work_orders_pending", "work_orders(sync_status)"},
    {"idx_warehouse_requests_pending", "warehouse_requests(sync_status)"},
};

// The tests share one pattern: put settings or rows into a state a start may meet, call reopen()
// so that the start-up steps run over it, then read the result. The helpers shorten the reading
// and writing of settings.
class SchemaCoreTest : public StoreTest
{
protected:
    // A missing row reads as a null string and an empty value as an empty one. The seed test
    // depends on that difference.
    QString setting(const QString &key) { return store().readSetting(key); }
    void setSetting(const QString &key, const QString &value) { store().writeSetting(key, value); }
    // Removes the row itself. Writing an empty text is another state: the node mode test covers a
    // missing and an empty setting as separate cases.
    void deleteSetting(const QString &key)
    {
        sql().execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
    }
    // Returns one value, which is invalid when the column holds NULL.
    // EveryStartFixesFillMissingTimesAndAssetIds uses this to expect a NULL.
    QVariant value(const QString &sqlText, const QVariantList &args = {})
    {
        return sql().scalar(sqlText, args);
    }
};

// Looks just at the tables and indexes listed above. That the file holds no table beyond the known
// ones is checked by the table count in SchemaChainTest.
TEST_F(SchemaCoreTest, NewFileHasEveryCoreTableWithItsColumnsKeysAndIndexes)
{
    for (const TableShape &shape : expectedShapes()) {
        SCOPED_TRACE(shape.table.toStdString());
        // A missing table ends the test at once, since its columns and keys could not be read. The
        // trace set above names the table.
        ASSERT_TRUE(sql().tableExists(shape.table));
        // Order counts here: a column of the right type at another place is a failure. Inserts
        // without a column list, which these tests use too, depend on that order.
        EXPECT_EQ(columnLayout(sql(), shape.table), shape.columns);
        // Both sides are sorted, so the order in which a step declares its keys is of no interest.
        EXPECT_EQ(foreignKeys(sql(), shape.table), shape.foreignKeys);
        EXPECT_EQ(uniqueKeys(sql(), shape.table), shape.uniques);
    }
    // An index that is absent can't give the expected shape, so this comparison covers existence,
    // table and columns in one go.
    for (const IndexCase &index : kIndexes)
        EXPECT_EQ(indexShape(sql(), index.name), index.shape) << index.name.toStdString();
}

// Every exchange marks the waiting rows synced and looks for the ones written
// while it ran: those statements go through the small indexes of waiting rows,
// never through whole tables.
TEST_F(SchemaCoreTest, WaitingRowsAreFoundThroughTheirOwnIndexes)
{
    // The statements carry 'PENDING' as a literal, not as a bound value, so SQLite plans them with
    // the value in sight. Two of them are updates that change the very column the index is built
    // on.
    const struct
    {
        const char *statement;
        const char *index;
    } cases[] = {
        {"UPDATE audit_logs SET sync_status = 'SYNCED' WHERE sync_status = 'PENDING'",
         "idx_audit_pending"},
        {"SELECT id FROM work_orders WHERE sync_status = 'PENDING'", "idx_work_orders_pending"},
        {"UPDATE warehouse_requests SET sync_status = 'SYNCED' WHERE sync_status = 'PENDING'",
         "idx_warehouse_requests_pending"},
    };
    for (const auto &item : cases) {
        QStringList plan;
        // EXPLAIN QUERY PLAN describes how SQLite would run the statement without running it, so
        // the updates change no row. The detail column of the result names the index used, if
        // there is one.
        for (const Row &row : sql().query(
                 QStringLiteral("EXPLAIN QUERY PLAN %1").arg(QLatin1String(item.statement))))
            plan.append(row.text(QStringLiteral("detail")));
        // A plan may have several rows, so they are joined before the search. A plan that scans
        // the whole table doesn't name the index and fails, and the message then prints the
        // statement with its plan.
        EXPECT_TRUE(plan.join(QLatin1Char(' ')).contains(QLatin1String(item.index)))
            << item.statement << " -> " << plan.join(QLatin1String(" | ")).toStdString();
    }
}

// Checks three kinds of seed: fixed values, values generated for this file, which are checked by
// pattern, and the time stamps of the rows that are written together.
TEST_F(SchemaCoreTest, NewFileSeedsNodeIdentityAndLinkSettings)
{
    // A new file holds no companies, which makes it a CLIENT, and without a link it isn't ready
    // for offline work. Both one-shot flags already stand at 1, so the fixes for old data are
    // marked as done from the first start.
    const QList<QPair<QString, QString>> fixed = {
        {"device_name", "PC Windows"},
        {"server_port", "8765"},
        {"server_host", ""},
        {"client_pairing_code", ""},
        {"last_sync_at", ""},
        {"node_mode", "CLIENT"},
        {"offline_ready", "0"},
        {"offline_linked_at", ""},
        {"last_server_seen_at", ""},
        {"data_generation", "1"},
        {"warehouse_quantities_v16", "1"},
        {"chat_receipts_v16", "1"},
    };
    for (const auto &[key, expected] : fixed) {
        // Qt treats a null string and an empty one as equal, so for settings with an empty
        // default, such as server_host, the comparison below would pass even without the row. This
        // check tells the two apart.
        EXPECT_FALSE(setting(key).isNull()) << key.toStdString();
        EXPECT_EQ(setting(key), expected) << key.toStdString();
    }
    // The pattern is that of a random UUID in lower case without braces: the third group starts
    // with the version digit 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(setting(QStringLiteral("device_id")))
            .hasMatch());
    const QString code = setting(QStringLiteral("pairing_code"));
    // Six digits with no leading zero, so from 100000 to 999999. The code therefore keeps its six
    // digits even if it is handled as a number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{5}$")).match(code).hasMatch())
        << code.toStdString();

    // The seeds of one step share one time.
    EXPECT_EQ(value(QStringLiteral(
                        "SELECT COUNT(DISTINCT updated_at) FROM app_settings WHERE key IN "
                        "('device_id','device_name','server_port','pairing_code','server_host',"
                        "'client_pairing_code','last_sync_at')"))
                  .toLongLong(),
              1);
    // The second group has a time of its own, so the two groups aren't compared with each other. A
    // distinct count of 1 would also hold with some rows missing, but the loop over the fixed
    // seeds has already shown that these four exist.
    EXPECT_EQ(
        value(QStringLiteral(
                  "SELECT COUNT(DISTINCT updated_at) FROM app_settings WHERE key IN "
                  "('offline_ready','offline_linked_at','last_server_seen_at','data_generation')"))
            .toLongLong(),
        1);
}

// Seeds fill gaps and don't overwrite. The two generated values must survive because a second
// start would otherwise give the device another identity and another code; the renamed device
// shows the same for a value that was edited.
TEST_F(SchemaCoreTest, SecondStartKeepsIdentityAndLinkCode)
{
    const QString deviceId = setting(QStringLiteral("device_id"));
    const QString code = setting(QStringLiteral("pairing_code"));
    // Differs from the seeded "PC Windows", so a seed that overwrote the row would be noticed.
    setSetting(QStringLiteral("device_name"), QStringLiteral("PORTÁTIL BODEGA"));
    reopen();
    EXPECT_EQ(setting(QStringLiteral("device_id")), deviceId);
    EXPECT_EQ(setting(QStringLiteral("pairing_code")), code);
    EXPECT_EQ(setting(QStringLiteral("device_name")), QStringLiteral("PORTÁTIL BODEGA"));

    // A missing seed comes back at the next start; the others stay.
    deleteSetting(QStringLiteral("pairing_code"));
    reopen();
    // The replacement is generated anew and can't be foretold, so just its length is checked.
    EXPECT_EQ(setting(QStringLiteral("pairing_code")).size(), 6);
    // Restoring one missing seed must not renew the rest of its group.
    EXPECT_EQ(setting(QStringLiteral("device_id")), deviceId);
}

// The stored mode wins whenever there is one. Without it, a company that isn't deleted makes the
// node a SERVER, and its absence makes it a CLIENT.
TEST_F(SchemaCoreTest, NodeModeIsDecidedOnceByTheCompanyCount)
{
    struct Case
    {
        const char *name;
        // An empty text here is stored as a row with an empty value, which differs from null.
        QString stored; // null: no row
        int liveCompanies;
        int deletedCompanies;
        QString expected;
    };
    // Two deleted companies count as none, so that case gives CLIENT. An empty mode is treated
    // like a missing one, so with two companies it gives SERVER. In the last two cases the stored
    // mode contradicts the company count and stays, which shows that the decision isn't taken
    // again.
    const QList<Case> cases = {
        {"absent, no companies", QString(), 0, 0, "CLIENT"},
        {"absent, a company", QString(), 1, 0, "SERVER"},
        {"absent, only deleted companies", QString(), 0, 2, "CLIENT"},
        {"empty, a company", QStringLiteral(""), 2, 0, "SERVER"},
        {"client stays with companies", QStringLiteral("CLIENT"), 3, 0, "CLIENT"},
        {"server stays without companies", QStringLiteral("SERVER"), 0, 0, "SERVER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left behind. Branches go first because they refer to
        // companies, and the foreign key would refuse the other order.
        sql().exec(QStringLiteral("DELETE FROM branches; DELETE FROM companies;"));
        const QString at = LocalDatabase::now();
        // The first liveCompanies rows get a NULL deleted_at and the others a time. With 0 live
        // and 2 deleted, the test i < 0 fails for both rows, so both are marked as deleted.
        for (int i = 0; i < c.liveCompanies + c.deletedCompanies; ++i)
            sql().execute(
                QStringLiteral(
                    "INSERT INTO companies (id, name, created_at, created_by, updated_at, "
                    "updated_by, deleted_at) VALUES (?, 'E', ?, 't', ?, 't', ?)"),
                {LocalDatabase::newId(), at, at, i < c.liveCompanies ? QVariant() : QVariant(at)});
        // isNull() rather than isEmpty(): the case with an empty mode must reach the else branch
        // and store its empty text.
        if (c.stored.isNull())
            deleteSetting(QStringLiteral("node_mode"));
        else
            setSetting(QStringLiteral("node_mode"), c.stored);
        // The mode is decided by a start-up step, so the expected value can't be read before this
        // restart.
        reopen();
        EXPECT_EQ(setting(QStringLiteral("node_mode")), c.expected);
    }
}

// Readiness follows from the mode, the link settings and the last sync. The link times are filled
// once from last_sync_at and then kept, which the second case shows with times older than the
// sync.
TEST_F(SchemaCoreTest, OfflineReadinessIsRenewedAtEveryStart)
{
    struct Case
    {
        const char *name;
        // The state before the start. Each case gives all six values, so nothing carries over from
        // the case before it.
        QString mode, host, code, lastSync, linkedAt, seenAt;
        // The same settings after the start; an empty text means that the time must stay empty.
        QString expectReady, expectLinkedAt, expectSeenAt;
    };
    const QString sync = QStringLiteral("2026-03-01T10:00:00.000Z");
    // Earlier than the sync time, so a result tells whether a link time was kept or taken again
    // from last_sync_at.
    const QString earlier = QStringLiteral("2026-01-15T08:00:00.000Z");
    // In the first case both link times are empty and take the sync time; in the second they hold
    // the January time and keep it although the sync is from March. Lacking either a completed
    // sync or a pairing code leaves a client at 0 with empty times. The master is ready with no
    // link at all, and its times stay empty because there is no sync to take them from.
    const QList<Case> cases = {
        {"linked client after a sync", "CLIENT", "https://m.example", "123456", sync, "", "", "1",
         sync, sync},
        {"linked client keeps its link times", "CLIENT", "https://m.example", "123456", sync,
         earlier, earlier, "1", earlier, earlier},
        {"client without a completed sync", "CLIENT", "https://m.example", "123456", "", "", "",
         "0", "", ""},
        {"client without a code", "CLIENT", "https://m.example", "", sync, "", "", "0", "", ""},
        {"master", "SERVER", "", "", "", "", "", "1", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(QStringLiteral("node_mode"), c.mode);
        setSetting(QStringLiteral("server_host"), c.host);
        setSetting(QStringLiteral("client_pairing_code"), c.code);
        setSetting(QStringLiteral("last_sync_at"), c.lastSync);
        // Set back to 0 before the restart, because a client that is already at 1 stays ready, as
        // the end of this test shows. Without this line the third and fourth cases would inherit
        // the 1 of the second and fail.
        setSetting(QStringLiteral("offline_ready"), QStringLiteral("0"));
        setSetting(QStringLiteral("offline_linked_at"), c.linkedAt);
        setSetting(QStringLiteral("last_server_seen_at"), c.seenAt);
        reopen();
        EXPECT_EQ(setting(QStringLiteral("offline_ready")), c.expectReady);
        EXPECT_EQ(setting(QStringLiteral("offline_linked_at")), c.expectLinkedAt);
        EXPECT_EQ(setting(QStringLiteral("last_server_seen_at")), c.expectSeenAt);
    }

    // A client that was offline-ready stays so even without a completed sync.
    setSetting(QStringLiteral("node_mode"), QStringLiteral("CLIENT"));
    // The master case, last in the loop, left host and pairing code empty too. With the last sync
    // cleared, nothing but the stored 1 can make this client ready.
    setSetting(QStringLiteral("last_sync_at"), QString());
    setSetting(QStringLiteral("offline_ready"), QStringLiteral("1"));
    reopen();
    EXPECT_EQ(setting(QStringLiteral("offline_ready")), QStringLiteral("1"));
}

// Each case inserts one row that must be accepted and then a second one that meets or misses the
// key under test. The rows stay in the file, so later cases build on earlier ones and their order
// can't be changed freely.
TEST_F(SchemaCoreTest, KeysRefuseDuplicatesWhereTheDataModelSaysSo)
{
    const Org org = insertOrganization(sql());
    const QString at = LocalDatabase::now();
    // OR IGNORE because a start may already have put the area there; the role below just needs the
    // row to exist.
    sql().exec(QStringLiteral(
        "INSERT OR IGNORE INTO areas (code, name) VALUES ('MANTENIMIENTO', 'MANTENIMIENTO')"));
    // Nine values for the nine columns of job_categories, ending with a NULL deleted_at. A column
    // added to the table breaks this insert.
    sql().exec(QStringLiteral(
        "INSERT INTO job_categories VALUES ('cat', 'branch-1', 'TÉCNICOS', 1, 'a', 'b', "
        "'c', 'd', NULL)"));
    // Needs the branch, the category and the area from above, all three of which it refers to. The
    // role is in turn the parent of the role permission in the first case.
    sql().execute(
        QStringLiteral(
            "INSERT INTO job_roles (id, branch_id, category_id, area_code, name, created_at, "
            "created_by, updated_at, updated_by) VALUES ('role', ?, 'cat', 'MANTENIMIENTO', "
            "'TÉCNICO', ?, 't', ?, 't')"),
        {org.branchId, at, at});
    // Leaves is_custom out, so the last check of the test can read the column's default from this
    // row.
    sql().exec(QStringLiteral(
        "INSERT OR IGNORE INTO permission_catalog (id, area_code, module_code, module_name, "
        "action_code, action_name) VALUES ('P.M.A', 'P', 'M', 'MÓDULO', 'A', 'ACCIÓN')"));

    struct Case
    {
        const char *name;
        QString first;  // must succeed
        QString second; // must fail (empty: must succeed too)
        // Decides how the second statement is judged: true expects an SqlError, false expects it
        // to succeed.
        bool secondFails;
    };
    // Just the id varies, so when p2 is refused the cause must be the pair of branch and date, not
    // the primary key.
    const QString programRow =
        QStringLiteral("INSERT INTO daily_programs (id, branch_id, program_date, created_by, "
                       "created_by_name, created_at) "
                       "VALUES ('%1', 'branch-1', '2026-05-04', 'u', 'U', 'x')");
    // Where rows have an id, the second gets a new one, so a refusal comes from the key under
    // test. Programme p1 from the third case is the parent of the entries e1 to e4. Two threads
    // with a NULL private key are accepted because SQLite treats NULLs in a unique key as
    // different. A person may be on an order under 'CUADRILLA PRINCIPAL' and 'APOYO 1', since the
    // crew name is part of the key, but not twice under 'APOYO 2'.
    const QList<Case> cases = {
        {"role permission per role and permission",
         "INSERT INTO role_permissions VALUES ('role', 'P.M.A', 1, 'x', 'y')",
         "INSERT INTO role_permissions VALUES ('role', 'P.M.A', 0, 'x', 'y')", true},
        {"branch administrator per branch and user",
         "INSERT INTO branch_admins (id, branch_id, user_id, assigned_at, assigned_by) VALUES "
         "('a1', 'branch-1', "
         "'user-1', 'x', 'y')",
         "INSERT INTO branch_admins (id, branch_id, user_id, assigned_at, assigned_by) VALUES "
         "('a2', 'branch-1', "
         "'user-1', 'x', 'y')",
         true},
        {"one programme per branch and day", programRow.arg("p1"), programRow.arg("p2"), true},
        {"private thread key is unique",
         "INSERT INTO chat_threads VALUES ('t1', 'company-1', 'PRIVATE', 'A', 'k', NULL, 'x', 'y')",
         "INSERT INTO chat_threads VALUES ('t2', 'company-1', 'PRIVATE', 'B', 'k', NULL, 'x', 'y')",
         true},
        {"threads without a private key are many",
         "INSERT INTO chat_threads VALUES ('t3', 'company-1', 'WORK_ORDER', 'C', NULL, NULL, 'x', "
         "'y')",
         "INSERT INTO chat_threads VALUES ('t4', 'company-1', 'WORK_ORDER', 'D', NULL, NULL, 'x', "
         "'y')",
         false},
        {"a person on one order once per crew name",
         "INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, crew_name, "
         "created_at) "
         "VALUES ('e1', 'p1', 'order-1', 'user-1', 'CUADRILLA PRINCIPAL', 'x')",
         "INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, crew_name, "
         "created_at) "
         "VALUES ('e2', 'p1', 'order-1', 'user-1', 'APOYO 1', 'x')",
         false},
        {"the same person, order and crew name twice",
         "INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, crew_name, "
         "created_at) "
         "VALUES ('e3', 'p1', 'order-1', 'user-1', 'APOYO 2', 'x')",
         "INSERT INTO daily_program_entries (id, program_id, work_order_id, user_id, crew_name, "
         "created_at) "
         "VALUES ('e4', 'p1', 'order-1', 'user-1', 'APOYO 2', 'x')",
         true},
        {"a work order's internal code is unique",
         "INSERT INTO work_orders (id, branch_id, internal_code, type, title, created_at, "
         "created_by, updated_at, "
         "updated_by) VALUES ('o2', 'branch-1', 'OT-9', 'T', 'A', 'x', 'y', 'x', 'y')",
         "INSERT INTO work_orders (id, branch_id, internal_code, type, title, created_at, "
         "created_by, updated_at, "
         "updated_by) VALUES ('o3', 'branch-1', 'OT-9', 'T', 'B', 'x', 'y', 'x', 'y')",
         true},
        {"foreign keys are enforced", "SELECT 1",
         "INSERT INTO worker_observations (id, user_id, branch_id, message, created_at) VALUES "
         "('w1', 'nobody', "
         "'branch-1', 'M', 'x')",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // If the first row isn't accepted, the second proves nothing, so the test stops here.
        ASSERT_NO_THROW(sql().exec(c.first));
        // SqlError is named so that a failure of another kind doesn't pass for a refused row.
        if (c.secondFails)
            EXPECT_THROW(sql().exec(c.second), SqlError);
        else
            EXPECT_NO_THROW(sql().exec(c.second));
    }
    // The permission was inserted without is_custom, so it must count as a built-in one.
    EXPECT_EQ(value(QStringLiteral("SELECT is_custom FROM permission_catalog WHERE id = 'P.M.A'"))
                  .toLongLong(),
              0);
}

// These fixes have no flag and look at the rows on each start. One batch of rows is written with
// gaps, a single restart follows, and the results are read afterwards. The stored texts are short
// marks: C for created, S for submitted, A for approved, R for responded or received, U for
// updated, K for captured.
TEST_F(SchemaCoreTest, EveryStartFixesFillMissingTimesAndAssetIds)
{
    // Supplies the branch, order and user that the rows below refer to.
    const Org org = insertOrganization(sql());
    Connection &c = sql();
    // Programmes: an empty updated_at takes approved_at, else submitted_at, else created_at.
    const QString program = QStringLiteral(
        "INSERT INTO daily_programs (id, branch_id, program_date, created_by, created_by_name, "
        "created_at, "
        "submitted_at, approved_at, updated_at) VALUES (?, ?, ?, 'u', 'U', ?, ?, ?, ?)");
    // The last four values are created, submitted, approved and updated. All three sources are
    // present, so the approval time A1 must win. Each programme has its own date, because a branch
    // can have just one programme a day.
    c.execute(program, {"p-approved", org.branchId, "2026-05-01", "C1", "S1", "A1", ""});
    // Here updated_at is NULL, while p-approved and p-created have an empty text. Both count as
    // missing.
    c.execute(program,
              {"p-submitted", org.branchId, "2026-05-02", "C2", "S2", QVariant(), QVariant()});
    c.execute(program, {"p-created", org.branchId, "2026-05-03", "C3", QVariant(), QVariant(), ""});
    // All times are filled, so U4 must stay although A4 would be the first choice for a gap.
    c.execute(program, {"p-kept", org.branchId, "2026-05-04", "C4", "S4", "A4", "U4"});
    // Crew-change requests: an empty updated_at takes responded_at, else created_at.
    const QString change = QStringLiteral("INSERT INTO crew_change_requests (id, work_order_id, "
                                          "requested_by, created_at, updated_at, responded_at) "
                                          "VALUES (?, ?, ?, ?, ?, ?)");
    // The last three values are created, updated and responded. updated_at can't be NULL in this
    // table, so a gap takes the form of an empty text. The response time R1 comes before the
    // creation time C1.
    c.execute(change, {"r-responded", org.workOrderId, org.userId, "C1", "", "R1"});
    c.execute(change, {"r-created", org.workOrderId, org.userId, "C2", "", QVariant()});
    // Evidence: missing asset id, capture and update times.
    const QString evidence = QStringLiteral("INSERT INTO work_order_evidence (id, work_order_id, "
                                            "day_date, phase, file_path, created_at, created_by, "
                                            "asset_id, captured_at, updated_at) VALUES (?, ?, "
                                            "'2026-05-01', 'ANTES', 'f.png', ?, ?, ?, ?, ?)");
    // The last three values are asset id, capture time and update time, all missing. The row's own
    // id becomes the asset id, and C1 fills both times.
    c.execute(evidence,
              {"ev-bare", org.workOrderId, "C1", org.userId, QVariant(), QVariant(), QVariant()});
    // Nothing is missing, so no part may be replaced by the id or by C2.
    c.execute(evidence, {"ev-full", org.workOrderId, "C2", org.userId, "asset-x", "K2", "U2"});
    // Chat messages with empty sync state.
    c.exec(QStringLiteral("INSERT INTO chat_threads VALUES ('t', 'company-1', 'WORK_ORDER', 'T', "
                          "NULL, NULL, 'x', 'y')"));
    // After the id and the sender, the values are the creation time, delivery status, received
    // time, update time and sync status.
    const QString message = QStringLiteral(
        "INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, body, created_at, "
        "delivery_status, received_at, updated_at, sync_status) VALUES (?, 't', ?, 'W', 'HOLA', ?, "
        "?, ?, ?, ?)");
    // All that can be missing is missing on a sent message: C1 fills the received and update
    // times, and the sync status becomes CONFIRMED.
    c.execute(message, {"m-sent", org.userId, "C1", "SENT", QVariant(), "", ""});
    // Not yet sent, so its received time must stay NULL while the update time and the sync status
    // are filled.
    c.execute(message, {"m-pending", org.userId, "C2", "PENDING", QVariant(), QVariant(), ""});
    // Has a received time and a sync status already. Just the empty update time is filled with C3,
    // and R3 and PENDING stay.
    c.execute(message, {"m-received", org.userId, "C3", "SENT", "R3", "", "PENDING"});
    // Update time and sync status are both present, so the row is left alone, even though it was
    // sent and has no received time. A missing received time by itself doesn't lead to a repair.
    c.execute(message, {"m-untouched", org.userId, "C4", "SENT", QVariant(), "U4", "PENDING"});

    // The rows were written while the store was running, so it takes a new start to put them
    // right.
    reopen();

    struct Expect
    {
        QString sqlText;
        QVariant expected; // invalid: NULL
    };
    // Joining with || gives NULL as soon as one part is NULL, so a gap that wasn't filled can't
    // slip through unnoticed. For m-untouched, where a NULL is expected, coalesce turns it into a
    // readable word; for m-pending the column is read by itself.
    const QList<Expect> expectations = {
        {"SELECT updated_at FROM daily_programs WHERE id = 'p-approved'", "A1"},
        {"SELECT updated_at FROM daily_programs WHERE id = 'p-submitted'", "S2"},
        {"SELECT updated_at FROM daily_programs WHERE id = 'p-created'", "C3"},
        {"SELECT updated_at FROM daily_programs WHERE id = 'p-kept'", "U4"},
        {"SELECT updated_at FROM crew_change_requests WHERE id = 'r-responded'", "R1"},
        {"SELECT updated_at FROM crew_change_requests WHERE id = 'r-created'", "C2"},
        {"SELECT asset_id || '|' || captured_at || '|' || updated_at FROM work_order_evidence "
         "WHERE id = 'ev-bare'",
         "ev-bare|C1|C1"},
        {"SELECT asset_id || '|' || captured_at || '|' || updated_at FROM work_order_evidence "
         "WHERE id = 'ev-full'",
         "asset-x|K2|U2"},
        {"SELECT updated_at || '|' || received_at || '|' || sync_status FROM chat_messages WHERE "
         "id = 'm-sent'",
         "C1|C1|CONFIRMED"},
        {"SELECT received_at FROM chat_messages WHERE id = 'm-pending'", QVariant()},
        {"SELECT updated_at || '|' || sync_status FROM chat_messages WHERE id = 'm-pending'",
         "C2|CONFIRMED"},
        {"SELECT updated_at || '|' || received_at || '|' || sync_status FROM chat_messages WHERE "
         "id = 'm-received'",
         "C3|R3|PENDING"},
        {"SELECT coalesce(received_at, 'NULL') || '|' || updated_at || '|' || sync_status FROM "
         "chat_messages "
         "WHERE id = 'm-untouched'",
         "NULL|U4|PENDING"},
    };
    for (const Expect &e : expectations) {
        SCOPED_TRACE(e.sqlText.toStdString());
        const QVariant actual = value(e.sqlText);
        // Compares NULL with NULL first. An unexpected NULL would otherwise look like an empty
        // text in the comparison below.
        EXPECT_EQ(actual.isValid(), e.expected.isValid());
        if (e.expected.isValid())
            EXPECT_EQ(actual.toString(), e.expected.toString());
    }
}

// The first half shows that the flags hold the two fixes back, the second that the same rows are
// changed once the flags are gone. The second half therefore also proves that the rows qualify for
// the fixes.
TEST_F(SchemaCoreTest, OneShotFixesDoNotRunAgainOnACurrentFile)
{
    // With both flags set, completed requests keep whatever quantities they have
    // and old read marks produce no receipts.
    const Org org = insertOrganization(sql());
    Connection &c = sql();
    c.execute(
        QStringLiteral(
            "INSERT INTO warehouse_requests (id, branch_id, requested_by, status, created_at, "
            "created_by, updated_at, updated_by) VALUES ('req', ?, ?, 'COMPLETED', 'x', 'y', 'x', "
            "'y')"),
        {org.branchId, org.userId});
    // Dispatched 4 differs from quantity 10, so the result tells whether the fix ran: it would
    // make the two equal.
    c.exec(QStringLiteral(
        "INSERT INTO warehouse_request_items (id, request_id, item_type, item_name, quantity, "
        "dispatched_quantity) VALUES ('line', 'req', 'SUPPLY', 'CABLE', 10, 4)"));
    // The message is from user-1, because a reader's own messages get no receipt. The thread must
    // be inserted before the message that refers to it.
    c.exec(QStringLiteral(
        "INSERT INTO chat_threads VALUES ('t', 'company-1', 'WORK_ORDER', 'T', NULL, NULL, 'x', "
        "'y');"
        "INSERT INTO chat_messages (id, thread_id, sender_user_id, sender_name, body, created_at) "
        "VALUES ('m', 't', 'user-1', 'W', 'HOLA', '2026-01-01T00:00:00.000Z');"));
    // Brings user-2, the reader. The member row below refers to this user and would be refused
    // without it.
    insertOrganization(c, QStringLiteral("2"));
    c.exec(QStringLiteral(
        "INSERT INTO chat_members (thread_id, user_id, joined_at) VALUES ('t', 'user-2', 'x')"));
    // The mark is from February and the message from January, so the message counts as read and
    // would get a receipt if the marks were converted.
    setSetting(QStringLiteral("chat_read:user-2:t"), QStringLiteral("2026-02-01T00:00:00.000Z"));

    reopen();
    EXPECT_EQ(
        value(QStringLiteral(
                  "SELECT dispatched_quantity FROM warehouse_request_items WHERE id = 'line'"))
            .toDouble(),
        4.0);
    // The mark alone isn't enough: with chat_receipts_v16 at 1, the settings aren't searched for
    // old marks.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM chat_local_receipts")).toLongLong(), 0);

    // A flag that holds anything but "1" lets its fix run at the next start.
    setSetting(QStringLiteral("warehouse_quantities_v16"), QStringLiteral("0"));
    // One flag is set to 0 and the other removed, so both ways of not being "1" are covered.
    deleteSetting(QStringLiteral("chat_receipts_v16"));
    reopen();
    // The fix copies the quantity 10 over the 4, which is why it may not run on a file whose
    // quantities are already kept by hand.
    EXPECT_EQ(
        value(QStringLiteral(
                  "SELECT dispatched_quantity FROM warehouse_request_items WHERE id = 'line'"))
            .toDouble(),
        10.0);
    // The receipt takes the time of the mark, 1 February, not the time of the message.
    EXPECT_EQ(
        value(QStringLiteral("SELECT read_at FROM chat_local_receipts WHERE user_id = 'user-2' AND "
                             "message_id = 'm'"))
            .toString(),
        QStringLiteral("2026-02-01T00:00:00.000Z"));
    // Each fix sets its flag back to 1 when it has run, so the next start leaves the data alone
    // again.
    EXPECT_EQ(setting(QStringLiteral("warehouse_quantities_v16")), QStringLiteral("1"));
    EXPECT_EQ(setting(QStringLiteral("chat_receipts_v16")), QStringLiteral("1"));
}

// Identity number and password are judged separately. A user who lacks just the one gets just that
// one, which the cases show by giving each user a gap in one of the two.
TEST_F(SchemaCoreTest, LegacyMigrationOnlyTouchesUsersThatStillNeedIt)
{
    insertOrganization(sql());
    // A known salt of 32 hexadecimal characters, stored for all the users, so that a replaced salt
    // can be told from a kept one.
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
    // A digest of a password that is none of the user names, so a digest made anew can't be
    // mistaken for this one.
    const QString digest = passwords::legacyDigest(salt, QStringLiteral("clave-actual"));
    struct Case
    {
        QString id;
        QString username;
        QVariant identity;     // as stored before the start
        QVariant passwordHash; // as stored before the start
        QString expectIdentity;
        bool expectNewPassword; // a new digest of the user name
    };
    // Spaces count as blank, and so do a tab and a no-break space, so these users get their user
    // name as identity number. A dash is a value and stays, as does "CC 77" with its inner space.
    // An empty digest and a NULL one are treated alike: both users get a new password made from
    // the user name, while their identity numbers 99 and 98 stay.
    const QList<Case> cases = {
        {"blank-identity", "blank", "   ", digest, "blank", false},
        {"tab-identity", "tab", QStringLiteral("\t\u00A0"), digest, "tab", false},
        {"dash-identity", "dash", QStringLiteral("\u2014"), digest, QStringLiteral("\u2014"),
         false},
        {"kept-identity", "kept", "CC 77", digest, "CC 77", false},
        {"empty-digest", "nodigest", "99", "", "99", true},
        {"null-digest", "nulldigest", "98", QVariant(), "98", true},
    };
    // must_change_password is stored as 0, so a 1 after the start can come just from the
    // migration. Company and branch are left out, as the table allows NULL for both.
    for (const Case &c : cases)
        sql().execute(
            QStringLiteral(
                "INSERT INTO users (id, full_name, username, role, created_at, created_by, "
                "updated_at, updated_by, identity_number, password_hash, password_salt, "
                "must_change_password) VALUES (?, 'U', ?, 'WORKER', 'a', 'b', 'c', 'd', ?, ?, ?, "
                "0)"),
            {c.id, c.username, c.identity, c.passwordHash, salt});
    // All six users go through the same start, so a fix for one that touched the others would
    // show.
    reopen();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const Row row =
            sql().queryOne(QStringLiteral("SELECT identity_number, password_salt, password_hash, "
                                          "must_change_password FROM users WHERE id = ?"),
                           {c.id});
        EXPECT_EQ(row.text(QStringLiteral("identity_number")), c.expectIdentity);
        if (c.expectNewPassword) {
            // The salt stored beside a missing digest is not used again; a new one is made
            // together with the digest.
            EXPECT_NE(row.text(QStringLiteral("password_salt")), salt);
            // The new password is the user name, not the identity number: for the user "nodigest"
            // it is "nodigest" and not "99".
            EXPECT_TRUE(passwords::matches(row.text(QStringLiteral("password_salt")), c.username,
                                           row.text(QStringLiteral("password_hash"))));
            // The temporary password can be guessed from the user name, so the user has to change
            // it.
            EXPECT_EQ(row.integer(QStringLiteral("must_change_password")), 1);
        } else {
            // These users may have had their identity number filled in, yet their digest is byte
            // for byte the old one and they can go on using their password.
            EXPECT_EQ(row.text(QStringLiteral("password_hash")), digest);
            // Filling in the identity number must not force a password change.
            EXPECT_EQ(row.integer(QStringLiteral("must_change_password")), 0);
        }
    }
}

} // namespace
