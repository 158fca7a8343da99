#pragma once

#include <cstdint>
#include <ostream>

#include "db/db.hpp"

namespace cti::store {

// Writes the summary of the last `days` days by ingestion time (first_seen_at) to `out`: items,
// IOCs per type, YARA, Sigma and Snort artifacts. Junk items are left out unless
// `include_junk`. Nothing is written unless every query succeeded.
Result<void> show_stats(db::Db& db, std::ostream& out, std::int64_t days, bool include_junk);

} // namespace cti::store
