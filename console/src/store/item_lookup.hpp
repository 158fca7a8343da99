#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/db.hpp"

namespace cti::store {

// The id of the item stored under `url` (its item_url, byte for byte); none when no item is.
Result<std::optional<std::int64_t>> find_item_id(db::Db& db, std::string_view url);

} // namespace cti::store
