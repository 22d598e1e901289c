#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createBuild36Schema(LocalDatabase &) {}
void createBuild37Schema(LocalDatabase &) {}
void createBuild38Schema(LocalDatabase &) {}
void createBuild40Schema(LocalDatabase &) {}
int normalizeCoveredTaskCatalogCodes(LocalDatabase &, bool) { return 0; }

} // namespace schema
