/*
 * Reads environment variables in three layers, each built on the one before: any bytes, then only
 * valid UTF-8, then only non-empty. A value a layer rejects reads as unset.
 */
#include "env/env.hpp"

#include <cstdlib>

#include "text/utf8.hpp"

namespace cti::env {

std::optional<std::string> raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> text(const char* name) {
  std::optional<std::string> value = raw(name);
  if (value && !text::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> non_empty(const char* name) {
  std::optional<std::string> value = text(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

} // namespace cti::env
