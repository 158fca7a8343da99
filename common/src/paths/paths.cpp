#include "paths/paths.hpp"

#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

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

std::optional<fs::path> absolute_env_path(const char* name) {
  const std::optional<std::string> value = env::raw(name);
  if (!value || !value->starts_with('/')) {
    return std::nullopt;
  }
  return fs::path(*value);
}

std::optional<fs::path> account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

} // namespace

std::optional<fs::path> user_dir(const char* xdg_variable, std::string_view home_relative) {
  std::optional<fs::path> folder = absolute_env_path(xdg_variable);
  if (!folder) {
    std::optional<fs::path> home = absolute_env_path("HOME");
    if (!home) {
      home = account_home();
    }
    if (!home) {
      return std::nullopt;
    }
    folder = *home / home_relative;
  }
  return *folder / "corvane-ti";
}

Result<fs::path> reference_dir() {
  if (const std::optional<std::string> value = env::text("CORVANE_TI_REFERENCE_DIR")) {
    std::error_code ec;
    const fs::path dir(*value);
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
  if (!fs::exists(dir, ec)) {
    return fail("Reference directory not found: " + path_text(dir));
  }
  return canonical_or_error(dir);
}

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
