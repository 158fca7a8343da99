#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace cti::gui {

// One whole `items` row, as the item search returns it.
struct Item {
  std::int64_t id = 0;
  std::string source;
  std::string source_url;
  std::string item_url;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> ingested_at;
  std::optional<std::string> published_at;
  std::optional<std::string> first_seen_at;
  std::int64_t is_junk = 0;
  std::optional<std::string> country;
  std::optional<std::string> confidence;
  std::optional<std::string> content;
  std::optional<std::string> summary;
};

// What a search sends: the items found, or the failure of the search.
using SearchOutcome = Result<std::vector<Item>>;

} // namespace cti::gui
