/*
 * Locates the running executable through the /proc/self/exe link and derives folders from it:
 * relative paths, the reference-pack folder, optional config files and a fallback base folder.
 * reference_dir prefers an environment variable and canonicalises whichever folder it picks,
 * returning either a resolved path or an error text. config_dir and base_dir_or_cwd turn failures
 * into "none" or ".".
 */
#include "paths/paths.hpp"

#include <system_error>

#include "env/env.hpp"
#include "text/utf8.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;

namespace cti::paths {

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return fail(os_error_text(ec.value()));
  }
  return exe;
}

Result<fs::path> executable_dir() {
  TRY_ASSIGN(auto exe, executable_path());
  if (!exe.has_parent_path()) {
    return fail("Could not resolve executable directory");
  }
  return exe.parent_path();
}

Result<fs::path> resolve_exe_relative(const fs::path& path) {
  // Absolute paths are returned untouched, even when the executable's folder cannot be found.
  if (path.is_absolute()) {
    return path;
  }
  TRY_ASSIGN(auto dir, executable_dir());
  return dir / path;
}

namespace {

Result<fs::path> canonical_or_error(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return fail("canonicalize(" + path_text(path) + "): " + ec.message());
  }
  return canonical;
}

} // namespace

Result<fs::path> reference_dir() {
  // A variable that is set but empty is an error, not a fall-through to the folder beside the
  // executable.
  if (const std::optional<std::string> value = env::text("CORVANE_TI_REFERENCE_DIR")) {
    std::error_code ec;
    const fs::path dir(*value);
    // Only existence is checked, so a file passes as well as a folder, and an error while checking
    // counts as missing.
    if (value->empty() || !fs::exists(dir, ec) || ec) {
      return fail("CORVANE_TI_REFERENCE_DIR not found: " + *value);
    }
    return canonical_or_error(dir);
  }
  auto exe = executable_path();
  if (!exe) {
    return fail("current_exe failed: " + exe.error().message);
  }
  if (!exe->has_parent_path()) {
    return fail("Could not find CLI executable directory");
  }
  const fs::path dir = exe->parent_path() / "assets" / "reference";
  std::error_code ec;
  // An error from exists yields false, so it reports "not found" rather than the system error.
  if (!fs::exists(dir, ec)) {
    return fail("Reference directory not found: " + path_text(dir));
  }
  return canonical_or_error(dir);
}

// Any failure, whether no executable folder or a missing file, gives none, without an error text.
std::optional<fs::path> config_dir(const fs::path& name) {
  auto dir = executable_dir();
  if (!dir) {
    return std::nullopt;
  }
  fs::path candidate = *dir / "config" / name;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) {
    return std::nullopt;
  }
  return candidate;
}

fs::path base_dir_or_cwd() {
  auto dir = executable_dir();
  return dir ? *dir : fs::path(".");
}

std::string path_text(const fs::path& path) { return text::to_valid_utf8(path.native()); }

} // namespace cti::paths
