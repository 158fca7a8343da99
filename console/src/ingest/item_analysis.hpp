#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/db.hpp"

namespace cti::ingest {

// Runs the item analysers over the stored item `item_id` and its `text`, in order: actor
// tagging, host observables and behaviours, the attack flow, detection rules. Failures of the
// first three are dropped; a failure of the rule extraction is returned. Gives the number of
// detection rules added.
Result<std::size_t> analyse_item(db::Db& db, std::int64_t item_id, std::string_view text);

} // namespace cti::ingest
