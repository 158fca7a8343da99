/*
 * Finds the console program and the database file that the jobs use, either from two environment
 * variables or beside this program's executable, and runs the console program as a child on that
 * database. The resolvers return canonical paths or a failure text to show. pin_job_database
 * writes the database path back into this process's own environment, so children and later
 * resolves agree on one file. run_console puts the program first in the argument list and starts
 * it in the database's folder, with the database variable laid over the inherited environment.
 */
#include "gui/console_job.hpp"

#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "env/env.hpp"
#include "paths/paths.hpp"
#include "text/utf8.hpp"

namespace fs = std::filesystem;

namespace cti::gui {

namespace {

// Names of the environment variables for the console program and the database file.
constexpr const char* k_cli_variable = "CORVANE_TI_CLI";
constexpr const char* k_db_variable = "CORVANE_TI_DB";

std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// The failure text names the path and the system's message.
Result<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return fail("canonicalize(" + paths::path_text(path) + "): " + error_text(ec));
  }
  return canonical;
}

Result<fs::path> own_executable(std::string_view failure_prefix) {
  auto exe = paths::executable_path();
  if (!exe) {
    return fail(std::string(failure_prefix) + exe.error().message);
  }
  return exe;
}

// A value that names a file by path rather than a program to search for: more than one
// component, or a last component with an extension (a dot after its first character).
bool names_a_path(const fs::path& value) {
  // A value such as bin/corvane-ti has two components and so names a path.
  if (std::distance(value.begin(), value.end()) > 1) {
    return true;
  }
  const std::string name = value.filename().string();
  // Searching from index 1 skips a leading dot, so ".hidden" alone is a program name while
  // "tool.exe" is a path; ".." is excluded even though its second character is a dot.
  return name != ".." && name.find('.', 1) != std::string::npos;
}

} // namespace

Result<fs::path> resolve_cli_path(std::string_view missing_prefix) {
  if (const auto value = env::non_empty(k_cli_variable)) {
    const fs::path cli(*value);
    // A bare name is returned as given and left to the program search when the child starts.
    if (!names_a_path(cli)) {
      return cli;
    }
    if (!exists_at(cli)) {
      return fail(std::string(missing_prefix) + *value);
    }
    return canonical_of(cli);
  }
  TRY_ASSIGN(const fs::path exe, own_executable("current_exe failed: "));
  const fs::path candidate = exe.parent_path() / "corvane-ti";
  if (!exists_at(candidate)) {
    return fail("CLI not found next to app: " + paths::path_text(candidate) + " (or set CORVANE_TI_CLI to full path)");
  }
  return canonical_of(candidate);
}

Result<fs::path> resolve_db_path() {
  if (const auto value = env::non_empty(k_db_variable)) {
    if (!exists_at(*value)) {
      return fail("DB not found at CORVANE_TI_DB=" + *value);
    }
    return canonical_of(*value);
  }
  TRY_ASSIGN(const fs::path exe, own_executable("current_exe(): "));
  // When the executable path has no folder, the working folder is used.
  const fs::path candidate = (exe.has_parent_path() ? exe.parent_path() : fs::path(".")) / "ti.db";
  if (!exists_at(candidate)) {
    return fail("CORVANE_TI_DB not set and ti.db not found next to the executable (expected: " +
                paths::path_text(candidate) + ")");
  }
  return canonical_of(candidate);
}

fs::path job_db_path(const fs::path& app_db_path) {
  // Unlike resolve_db_path, the value is neither checked nor made canonical.
  if (const auto value = env::non_empty(k_db_variable)) {
    return fs::path(*value);
  }
  return app_db_path;
}

fs::path pin_job_database(const fs::path& db_path) {
  std::error_code ec;
  fs::path pinned = fs::canonical(db_path, ec);
  if (ec) {
    // When canonical fails, the absolute, normalised path is pinned instead, so the stored value
    // is still absolute.
    pinned = fs::absolute(db_path, ec).lexically_normal();
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called once at start-up, before any thread starts
  ::setenv(k_db_variable, pinned.c_str(), 1);
  return pinned;
}

fs::path db_folder(const fs::path& db) { return db.has_parent_path() ? db.parent_path() : fs::path("."); }

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string exit_status_text(const ChildOutput& child) {
  if (child.signal) {
    return "signal: " + std::to_string(*child.signal);
  }
  const auto code = static_cast<std::uint32_t>(child.exit_code);
  // Reading the code as unsigned catches bit 31: a code of 0x80000001 prints as "exit code:
  // 0x80000001" rather than as a negative decimal.
  if ((code & 0x80000000U) != 0) {
    return fmt::format("exit code: 0x{:x}", code);
  }
  return "exit code: " + std::to_string(child.exit_code);
}

std::string output_text(std::string_view bytes) { return text::to_valid_utf8(bytes); }

Result<ChildOutput> run_console(const fs::path& program, const std::vector<std::string>& args, const fs::path& db) {
  // The program path itself comes first, then the given arguments in order.
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, ChildEnv{EnvBase::inherited, {{k_db_variable, db.string()}}}, db_folder(db));
}

} // namespace cti::gui
