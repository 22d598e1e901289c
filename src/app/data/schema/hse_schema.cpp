#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createBuild74Schema(LocalDatabase &) {}
void createBuild77Schema(LocalDatabase &) {}
void createBuild80Schema(LocalDatabase &) {}

} // namespace schema
