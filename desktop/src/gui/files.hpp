#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace cti::gui {

// Creates the folder `dir` and any missing parents; an existing folder is fine. Fails with the
// system error text.
Result<void> create_folders(const std::filesystem::path& dir);

// Creates `path` or truncates an existing file and writes `content` to it byte for byte. Fails
// with the system error text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content);

} // namespace cti::gui
