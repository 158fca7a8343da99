#pragma once

#include <string>
#include <string_view>

// Text tests shared by the rule finders. "Ignoring case" means ASCII letters compared without
// regard to case and every other byte equal.
namespace cti::rules {

// The position of the first `needle` in `text` at or after `from`, ignoring case, or npos.
std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from = 0);

inline bool contains_ascii_ci(std::string_view text, std::string_view needle) {
  return find_ascii_ci(text, needle) != std::string_view::npos;
}

// True when `text` begins with `prefix`, ignoring case.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// `text` with every "\r\n" and then every remaining "\r" replaced by "\n".
std::string unify_line_ends(std::string_view text);

} // namespace cti::rules
