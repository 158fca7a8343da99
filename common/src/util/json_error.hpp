#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cti::json {

// The message of an nlohmann::json error without its "[json.exception.<kind>.<n>] " tag.
inline std::string error_text(const nlohmann::json::exception& error) {
  std::string_view message = error.what();
  if (const auto tag_end = message.find("] "); message.starts_with("[json.exception.") && tag_end != message.npos) {
    message.remove_prefix(tag_end + 2);
  }
  return std::string(message);
}

} // namespace cti::json
