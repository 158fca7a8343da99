#pragma once

#include <filesystem>

#include "util/error.hpp"

namespace cti::gui {

// Creates the folder `dir` and any missing parents; an existing folder is fine. Fails with the
// system error text.
Result<void> create_folders(const std::filesystem::path& dir);

} // namespace cti::gui
