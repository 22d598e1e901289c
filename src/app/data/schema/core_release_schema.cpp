/*
 * Gives the schema steps under their versioned names, each taking the open local database: V4
 * creates the app_settings key-value table if it is absent, and the other steps leave the database
 * as it is.
 */
#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createV2Schema(LocalDatabase &) {}
void createV3Schema(LocalDatabase &) {}
void createV4Schema(LocalDatabase &db)
{
    db.db().exec(QStringLiteral("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, "
                                "value TEXT NOT NULL, updated_at TEXT NOT NULL);"));
}
void createV5Schema(LocalDatabase &) {}
void createV6Schema(LocalDatabase &) {}
void createV8Schema(LocalDatabase &) {}
void createV10Schema(LocalDatabase &) {}
void createV11Schema(LocalDatabase &) {}
void createV16Schema(LocalDatabase &) {}
void createV27Schema(LocalDatabase &) {}
void createV31Schema(LocalDatabase &) {}

} // namespace schema
