#include "sandbox.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/process.hpp"

namespace fs = std::filesystem;

namespace cti::test {

namespace {

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "cti-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return fs::path(pattern);
}

} // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Sandbox::Sandbox(SandboxOptions options) : dir_(make_temp_dir()) {
  const fs::path stage(CTI_STAGE_DIR);
  fs::copy_file(stage / "corvane-ti", exe());
  if (options.with_config) {
    fs::copy(stage / "config", dir_ / "config", fs::copy_options::recursive);
  }
  if (options.with_reference) {
    fs::create_directories(dir_ / "assets");
    fs::copy(stage / "assets" / "reference", dir_ / "assets" / "reference", fs::copy_options::recursive);
  }
  fs::create_directories(dir_ / "home");
}

Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::optional<fs::path>& cwd) const {
  std::map<std::string, std::string> vars{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_CONFIG_HOME", (dir_ / "home" / ".config").string()},
  };
  for (const auto& [name, value] : env) {
    vars[name] = value;
  }
  std::vector<std::string> env_items;
  for (const auto& [name, value] : vars) {
    env_items.push_back(name + "=" + value);
  }
  std::vector<std::string> argv{exe().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto output = run_child(argv, env_items, cwd ? *cwd : dir_);
  if (!output) {
    throw std::runtime_error(output.error().message);
  }
  return RunResult{output->exit_code, std::move(output->out), std::move(output->err)};
}

fs::path Sandbox::write_file(const fs::path& relative, const std::string& content) const {
  const fs::path path = dir_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return path;
}

std::string Sandbox::read_file(const fs::path& relative) const { return read_text(dir_ / relative); }

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

} // namespace cti::test
