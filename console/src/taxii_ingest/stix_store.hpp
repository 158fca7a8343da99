#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "util/error.hpp"

// The rows of `stix_objects` (db/schema.hpp): pulled STIX objects kept whole, one row per id.
namespace cti::taxii_ingest {

// Stores `objects` in one deferred transaction, each replacing the row of its `id` (the empty
// text when it has no text `id`), with its `type` and itself as compact JSON, keys in order.
// The first failure rolls every row of the call back.
Result<void> store_objects(db::Db& db, const std::vector<nlohmann::json>& objects);

} // namespace cti::taxii_ingest
