#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/error.hpp"

namespace cti::gui {

// The system's message for `ec` followed by " (os error N)", the form every failure text of the
// desktop program uses for a file-system error.
std::string system_error_text(std::error_code ec);

// Creates the folder `dir` and any missing parents; an existing folder is fine. Fails with the
// system error text.
Result<void> create_folders(const std::filesystem::path& dir);

// Creates `path` or truncates an existing file and writes `content` to it byte for byte. Fails
// with the system error text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content);

} // namespace cti::gui
