#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace cti::paths {

// The path of the running executable, read from /proc/self/exe.
Result<std::filesystem::path> executable_path();

// The folder that holds the running executable.
Result<std::filesystem::path> executable_dir();

// `path` unchanged when absolute, else joined to the executable's folder (not canonicalised).
Result<std::filesystem::path> resolve_exe_relative(const std::filesystem::path& path);

// The canonical reference-pack folder: CORVANE_TI_REFERENCE_DIR when set, else
// assets/reference beside the executable. Errors are plain texts for the start-up to print.
Result<std::filesystem::path> reference_dir();

// `name` inside the config folder beside the executable, when that path exists.
std::optional<std::filesystem::path> config_dir(const std::filesystem::path& name);

// This program's folder in the user's folder named by `xdg_variable` (XDG_CONFIG_HOME,
// XDG_CACHE_HOME): "<that folder>/corvane-ti", with "$HOME/<home_relative>" (else the account's
// home folder) standing in when the variable is unset, empty or not absolute. None when no home
// folder is found either.
std::optional<std::filesystem::path> user_dir(const char* xdg_variable, std::string_view home_relative);

// The executable's folder, or "." when it cannot be determined.
std::filesystem::path base_dir_or_cwd();

// A path as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace cti::paths
