#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createBuild29Schema(LocalDatabase &) {}
void createBuild32Schema(LocalDatabase &) {}
void createBuild33Schema(LocalDatabase &) {}
void createBuild35Schema(LocalDatabase &) {}

} // namespace schema
