#pragma once

#include <filesystem>
#include <ostream>

#include "db/db.hpp"
#include "util/error.hpp"

namespace cti::ref_intel {

// The reference step of start-up: imports the actor, technique and malware packs of `dir` (as
// paths::reference_dir found it) in that order. Every failure, the folder's included, is
// reported on `err` as one line and the next import still runs; it never fails.
void load_reference_packs(db::Db& db, const Result<std::filesystem::path>& dir, std::ostream& err);

} // namespace cti::ref_intel
