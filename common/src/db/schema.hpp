#pragma once

#include <string_view>

#include "db/db.hpp"

namespace cti::db {

// The main schema batch: three pragmas, then the fifteen tables and their indexes, each
// created only when missing. Run by both programs on their start-up connections.
extern const std::string_view k_main_schema;

// Runs the main schema batch on `db`; the first failing statement's error is returned.
Result<void> init_schema(Db& db);

} // namespace cti::db
