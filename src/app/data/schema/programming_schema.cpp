#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createBuild62Schema(LocalDatabase &) {}

} // namespace schema
