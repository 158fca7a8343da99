#pragma once

#include <string_view>

namespace cti::core {

// The product token of the start-up client; the leading hyphen is part of the value.
inline constexpr std::string_view k_user_agent = "-CorvaneCTI/v1.4 (+https://corvane.io)";

// The product token of the `ingest` and `auto-export` clients: the maker's address in its
// "www." form.
inline constexpr std::string_view k_ingest_user_agent = "-CorvaneCTI/v1.4 (+https://www.corvane.io)";

} // namespace cti::core
