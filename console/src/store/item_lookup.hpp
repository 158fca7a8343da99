#pragma once

#include <cstdint>
#include <string_view>

#include "db/db.hpp"

namespace cti::store {

// The id of the item whose item_url is `url`; an unknown URL fails with "Query returned no rows".
Result<std::int64_t> require_item_id(db::Db& db, std::string_view url);

} // namespace cti::store
