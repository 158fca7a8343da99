#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace cti::config {

// The metadata of one site in sources.yaml.
struct SourceMeta {
  std::optional<std::string> publisher;
  std::optional<std::string> country;
  std::optional<std::string> confidence;
};

// Host text to its metadata.
using SourceMap = std::unordered_map<std::string, SourceMeta>;

} // namespace cti::config
