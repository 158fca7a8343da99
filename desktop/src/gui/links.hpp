#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::gui {

// The address handed to the opener: `text` trimmed of Unicode white space, "https://" put in
// front unless it begins with "http://" or "https://" (case-sensitive), each blank as "%20".
// Fails with "empty URL" when nothing is left after trimming.
Result<std::string> browser_address(std::string_view text);

// Opens `text` in the default browser through xdg-open, as its single argument; returns once
// the opener has started. Fails with "empty URL" or "xdg-open failed: " and the system's text.
Result<void> open_url(std::string_view text);

// Opens the folder `dir` (made absolute) in the file manager through xdg-open.
Result<void> open_path(const std::filesystem::path& dir);

} // namespace cti::gui
