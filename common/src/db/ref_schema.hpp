#pragma once

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::db {

// Creates the ten reference tables (actors, their aliases, techniques, procedures, malware,
// sectors and the links between them, and `ref_metadata`) and their indexes when missing, then
// seeds the four `ref_metadata` keys that are absent. Stops at the first failing statement.
Result<void> init_ref_schema(Db& db);

} // namespace cti::db
