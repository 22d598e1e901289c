/*
 * Extends the vehicle pre-operational records in three steps and links assets to the formats that
 * apply to them. vehicle_preoperationals is only altered here, so it must exist beforehand, as
 * must branches and warehouse_catalog_items. Builds 74 and 77 add columns and then fill in older
 * rows, in that order because the updates name the new columns; build 80 only adds columns.
 */
#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

// Association of pre-operational formats to assets, and the content, odometer
// and signature columns of vehicle pre-operationals. Rows written before these
// columns existed are marked LEGACY and take their creation time as last change.
void createBuild74Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    // The unique pair includes inactive rows, so bringing back a format for an asset means setting
    // is_active again on its row, not inserting a new one.
    c.exec(QStringLiteral(R"(CREATE TABLE IF NOT EXISTS asset_preoperational_assignments (
        id TEXT PRIMARY KEY,
        branch_id TEXT NOT NULL REFERENCES branches(id),
        asset_id TEXT NOT NULL REFERENCES warehouse_catalog_items(id),
        asset_type TEXT NOT NULL,
        preoperational_type TEXT NOT NULL,
        is_active INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL,
        created_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        updated_by TEXT NOT NULL,
        UNIQUE (asset_id, preoperational_type)
    );)"));
    c.exec(
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_preop_branch "
                       "ON asset_preoperational_assignments(branch_id, asset_type, is_active);"));
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_preop_asset "
                          "ON asset_preoperational_assignments(asset_id, is_active);"));

    const QString table = QStringLiteral("vehicle_preoperationals");
    // Added without a default, so older rows hold NULL, which the update below recognises and
    // turns into LEGACY.
    db.ensureColumn(table, QStringLiteral("template_code TEXT"));
    db.ensureColumn(table, QStringLiteral("location_snapshot TEXT"));
    db.ensureColumn(table, QStringLiteral("work_order_number_snapshot TEXT"));
    db.ensureColumn(table, QStringLiteral("odometer_initial REAL"));
    db.ensureColumn(table, QStringLiteral("odometer_final REAL"));
    db.ensureColumn(table, QStringLiteral("signature_json TEXT"));
    db.ensureColumn(table, QStringLiteral("findings_json TEXT NOT NULL DEFAULT '[]'"));
    db.ensureColumn(table, QStringLiteral("updated_at TEXT"));

    // COALESCE and TRIM treat NULL, empty and blank alike. Each CASE decides by itself: a row with
    // a template code but no updated_at receives only the date and keeps its code. The WHERE
    // clause leaves complete rows untouched.
    c.exec(QStringLiteral(
        "UPDATE vehicle_preoperationals SET "
        "updated_at = CASE WHEN TRIM(COALESCE(updated_at, '')) = '' THEN created_at "
        "ELSE updated_at END, "
        "template_code = CASE WHEN TRIM(COALESCE(template_code, '')) = '' THEN 'LEGACY' "
        "ELSE template_code END "
        "WHERE TRIM(COALESCE(updated_at, '')) = '' OR TRIM(COALESCE(template_code, '')) = '';"));
}

// Status, closing and soft-delete columns of vehicle pre-operationals; rows
// without a status count as closed.
void createBuild77Schema(LocalDatabase &db)
{
    Connection &c = db.db();
    const QString table = QStringLiteral("vehicle_preoperationals");
    // The default already gives existing rows CLOSED when the column is added. It also applies to
    // later inserts that omit the status, so an open record has to state its own.
    db.ensureColumn(table, QStringLiteral("status TEXT NOT NULL DEFAULT 'CLOSED'"));
    db.ensureColumn(table, QStringLiteral("closed_at TEXT"));
    db.ensureColumn(table, QStringLiteral("closed_by TEXT"));
    db.ensureColumn(table, QStringLiteral("deleted_at TEXT"));
    db.ensureColumn(table, QStringLiteral("deleted_by TEXT"));
    // Covers rows whose status is present but blank, which the column default does not change.
    c.exec(QStringLiteral("UPDATE vehicle_preoperationals SET status = 'CLOSED' "
                          "WHERE TRIM(COALESCE(status, '')) = '';"));
    // Must follow the column additions, since it includes status and deleted_at.
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vehicle_preops_status "
                          "ON vehicle_preoperationals(vehicle_id, day_date, status, deleted_at);"));
}

// HSE signature and observations of vehicle pre-operationals.
void createBuild80Schema(LocalDatabase &db)
{
    const QString table = QStringLiteral("vehicle_preoperationals");
    // The signature columns are nullable, so a record can exist before HSE signs it.
    db.ensureColumn(table, QStringLiteral("hse_signature_json TEXT"));
    db.ensureColumn(table, QStringLiteral("hse_signed_at TEXT"));
    db.ensureColumn(table, QStringLiteral("hse_signed_by TEXT"));
    db.ensureColumn(table, QStringLiteral("hse_signed_name TEXT"));
    db.ensureColumn(table, QStringLiteral("hse_signed_role TEXT"));
    // Defaults to an empty JSON array, so older rows read as having no observations.
    db.ensureColumn(table, QStringLiteral("hse_notes_json TEXT NOT NULL DEFAULT '[]'"));
}

} // namespace schema
