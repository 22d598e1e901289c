#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

// Protocol tag and schema version written into every snapshot.
inline constexpr std::string_view kSyncProtocol = "velq-lan-v1";
inline constexpr int kSyncSchemaVersion = 34;

// The synchronised tables, in the one order that the export, the merge and the
// checks of the canonical replace share. Tables outside this list (settings,
// sync_queue, sync_history, local receipts) never travel.
inline constexpr std::array<std::string_view, 64> kSyncTables = {
    "areas",
    "permission_catalog",
    "companies",
    "branches",
    "branch_work_schedules",
    "job_categories",
    "job_roles",
    "users",
    "crew_types",
    "crew_type_slots",
    "crews",
    "crew_memberships",
    "scheduled_crew_changes",
    "system_notifications",
    "branch_admins",
    "role_permissions",
    "individual_permissions",
    "employment_links",
    "worker_documents",
    "worker_observations",
    "work_orders",
    "personnel_activity_groups",
    "personnel_activity_members",
    "inspection_routes",
    "inspection_route_assignments",
    "covered_task_catalog",
    "worker_covered_tasks",
    "work_order_required_tasks",
    "work_order_progress_updates",
    "work_order_scope_items",
    "crew_delegations",
    "work_order_members",
    "work_order_member_history",
    "work_order_support_crews",
    "work_order_support_members",
    "crew_change_requests",
    "work_order_deliverables",
    "work_order_evidence",
    "daily_work_reports",
    "daily_report_revisions",
    "daily_report_signatures",
    "vehicle_preoperationals",
    "announcements",
    "announcement_reads",
    "warehouse_catalog_items",
    "asset_preoperational_assignments",
    "warehouse_stock_entries",
    "hse_records",
    "hse_record_assignments",
    "daily_programs",
    "extraordinary_program_groups",
    "daily_program_entries",
    "daily_program_absences",
    "chat_threads",
    "chat_members",
    "chat_messages",
    "warehouse_catalog_requests",
    "warehouse_requests",
    "warehouse_request_items",
    "warehouse_equipment_types",
    "warehouse_equipment_receipts",
    "admin_reviews",
    "admin_review_comments",
    "audit_logs",
};

// The same list as Qt text.
const QStringList &syncTableNames();
// True for one of the 64 synchronised tables (exact, case-sensitive).
bool isSyncTable(const QString &table);
// Position of a table in the order, or -1.
int syncTableIndex(const QString &table);

// Stored value <-> snapshot value. A snapshot cell holds what SQLite holds:
// NULL -> null, INTEGER -> integer, REAL -> real (2.0 stays a real), TEXT ->
// string (text that looks like a number stays a string), BLOB -> an array of
// its byte values 0..255.
nlohmann::ordered_json syncValueToJson(const QVariant &value);
// The inverse, ready to bind: null -> invalid QVariant, integer -> qint64,
// unsigned above the qint64 range -> double, real -> double, string ->
// QString, bool -> qint64 1/0, an array of byte values -> QByteArray. Any
// other array or object is bound as its JSON text.
QVariant syncJsonToValue(const nlohmann::ordered_json &value);
