#pragma once

#include <string>
#include <string_view>

namespace cti::utf8 {

// True when `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

// `bytes` with every ill-formed sequence replaced by U+FFFD (maximal-subpart rule).
std::string lossy(std::string_view bytes);

} // namespace cti::utf8
