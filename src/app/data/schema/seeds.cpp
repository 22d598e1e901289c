#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void preparePermissionCatalogV7(LocalDatabase &) {}
void seedAreas(LocalDatabase &) {}
void seedPermissionCatalog(LocalDatabase &) {}
void finishPermissionCatalogV7(LocalDatabase &) {}
void seedSuperAdmin(LocalDatabase &) {}
void migrateLegacyAdmins(LocalDatabase &) {}

} // namespace schema
