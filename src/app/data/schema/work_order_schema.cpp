#include "data/local_database.h"
#include "data/schema/schema_chain.h"

namespace schema {

void createWorkOrderOperationsSchema(LocalDatabase &) {}
void createBuild67Schema(LocalDatabase &) {}

} // namespace schema
