#pragma once

#include <ostream>

#include "db/db.hpp"

namespace cti::ref_intel {

// The reference step of start-up: finds the pack folder (reference_dir) and imports the
// actor, technique and malware packs in that order. Every failure is reported on `err` as
// one line and the next import still runs; it never fails.
void load_reference_packs(db::Db& db, std::ostream& err);

} // namespace cti::ref_intel
