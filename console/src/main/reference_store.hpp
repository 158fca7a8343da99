#pragma once

#include <ostream>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::main {

// Creates the reference schema on the first start-up connection and imports the three packs
// from the reference folder. A missing folder or a failed pack is reported on `err` and the
// start-up goes on; only a schema failure ends the run.
Result<void> prepare_reference_store(db::Db& db, std::ostream& err);

} // namespace cti::main
