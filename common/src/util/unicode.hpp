#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cti::unicode {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);

// The pieces of `text` between runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` under the full Unicode default lower-case mapping (root locale, so context rules
// such as the final sigma apply but no language-specific ones). Ill-formed input is
// treated as U+FFFD.
std::string to_lower(std::string_view text);

} // namespace cti::unicode
