#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "observables/behaviors.hpp"
#include "observables/observables.hpp"

namespace cti::observables {

// The host observables of one text and the behaviours derived from them.
struct ItemObservables {
  std::vector<Observable> observables;
  std::vector<Behavior> behaviors;
};

// What store_item_observables stores for `text`.
ItemObservables find_item_observables(std::string_view text);

// Inserts `found` for `item_id` into item_observables and item_behaviors, one statement per row
// and no transaction of its own: rows already there are left as they are, and rows written
// before a failure stay. Returns the number of observable rows added, or the first database
// error.
Result<std::size_t> insert_item_observables(db::Db& db, std::int64_t item_id, const ItemObservables& found);

// Finds the host observables and behaviours of `text` and inserts them for `item_id`.
Result<std::size_t> store_item_observables(db::Db& db, std::int64_t item_id, std::string_view text);

} // namespace cti::observables
