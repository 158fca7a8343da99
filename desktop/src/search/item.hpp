#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace cti::search {

// One item found by the search: what the Items table shows of it.
struct Item {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::string item_url;
  std::optional<std::string> confidence;
  std::string source;
  std::optional<std::string> published_at;
};

// What a search sends: the items found, or the failure of the search.
using SearchOutcome = Result<std::vector<Item>>;

} // namespace cti::search
