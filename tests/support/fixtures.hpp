#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sandbox.hpp"

namespace cti::test {

// The text of tests/fixtures/`name` without the line feed that ends the file, for fixtures that
// hold one exact text.
inline std::string fixture_text(std::string_view name) {
  std::string text = read_text(std::filesystem::path(CTI_SOURCE_DIR) / "tests" / "fixtures" / name);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

} // namespace cti::test
