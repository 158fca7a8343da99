#pragma once

#include <filesystem>
#include <ostream>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::ref_intel {

// The reference step of start-up: imports the actor, technique and malware packs of `dir` (as
// paths::reference_dir found it) in that order, in one transaction. A missing folder or a pack
// that fails is reported on `err` as one line and the next import still runs. Fails when the
// packs could not be stored (the disk or the file refused them, or the write lock was not had):
// then none of them is. Packs and a store as the last import left them are not imported again:
// its messages are printed again.
Result<void> load_reference_packs(db::Db& db, const Result<std::filesystem::path>& dir, std::ostream& err);

} // namespace cti::ref_intel
