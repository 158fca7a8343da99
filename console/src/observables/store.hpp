#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/db.hpp"

namespace cti::observables {

// Finds the host observables and behaviours of `text` and inserts them for `item_id` into
// item_observables and item_behaviors, one statement per row and no transaction: rows already
// there are left as they are, and rows written before a failure stay. Returns the number of
// observable rows added, or the first database error.
Result<std::size_t> store_item_observables(db::Db& db, std::int64_t item_id, std::string_view text);

} // namespace cti::observables
