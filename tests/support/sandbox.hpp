#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cti::test {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct SandboxOptions {
  bool with_config = true;      // copy the staged config/ beside the program
  bool with_reference = false;  // copy the staged assets/reference/ beside the program
};

// A temporary folder holding a copy of the built corvane-ti, as a user installs it: the
// program with config/ (and, on request, assets/reference/) beside it. Removed on destruction.
// Runs get a clean environment: PATH, LANG, HOME and XDG_CONFIG_HOME inside the sandbox, plus
// what the test passes.
class Sandbox {
public:
  explicit Sandbox(SandboxOptions options = {});
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path exe() const { return dir_ / "corvane-ti"; }
  std::filesystem::path db_path() const { return dir_ / "ti.db"; }

  // Runs the program with `args`; `env` adds or overrides variables; `cwd` defaults to the
  // sandbox folder.
  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::optional<std::filesystem::path>& cwd = std::nullopt) const;

  // Writes `content` to `relative` inside the sandbox, creating folders; returns the full path.
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& content) const;
  std::string read_file(const std::filesystem::path& relative) const;

private:
  std::filesystem::path dir_;
};

// A fresh temporary folder, removed on destruction.
class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);

} // namespace cti::test
