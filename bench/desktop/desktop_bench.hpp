#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "env/env.hpp"
#include "sandbox.hpp"

// What the benchmarks that start the desktop program on an X display share.
namespace cti::bench {

// A sandbox with the staged desktop program, or with the one of the stage folder named by the
// argument at `stage_arg`, to compare another build with this one.
inline test::Sandbox desktop_sandbox(int argc, char** argv, int stage_arg = 2) {
  test::SandboxOptions options{.program = "corvane-ti-ui", .with_config = false};
  if (argc > stage_arg) {
    options.program_dir = argv[stage_arg];
  }
  return test::Sandbox(options);
}

// The variables that let the program reach the display of DISPLAY.
inline std::map<std::string, std::string> display_env() {
  std::map<std::string, std::string> env{{"DISPLAY", env::raw("DISPLAY").value_or("")}};
  if (const auto auth = env::raw("XAUTHORITY")) {
    env["XAUTHORITY"] = *auth;
  }
  return env;
}

// display_env with CORVANE_TI_DB naming the store at `db_path` (made absolute).
inline std::map<std::string, std::string> store_env(const std::filesystem::path& db_path) {
  auto env = display_env();
  env["CORVANE_TI_DB"] = std::filesystem::absolute(db_path).string();
  return env;
}

} // namespace cti::bench
