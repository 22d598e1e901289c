#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createBuild58Schema(LocalDatabase &) {}
void createBuild60Schema(LocalDatabase &) {}
void createBuild61Schema(LocalDatabase &) {}
void createBuild69Schema(LocalDatabase &) {}
void createBuild79Schema(LocalDatabase &) {}

} // namespace schema
