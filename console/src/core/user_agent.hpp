#pragma once

#include <string_view>

namespace cti::core {

// The product token of the start-up, ingest and auto-export HTTP clients; the leading hyphen
// is part of the value.
inline constexpr std::string_view k_user_agent = "-CorvaneCTI/v1.4 (+https://corvane.io)";

} // namespace cti::core
