#include "stand_in_cli.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "patience.hpp"
#include "sandbox.hpp"

namespace fs = std::filesystem;

namespace cti::test {

namespace {

// The script. Each run first writes its record whole into runs/, named by its start time, so
// that a reader never sees half a record and sorts the runs by start.
// The state folder `S` is set in a line of its own before this text. A held run also ends its
// wait when the state folder is gone with the test's temporary folder. Like the program it
// stands in for, it waits up to five seconds for another writer's lock, so runs released
// together both write.
constexpr std::string_view k_script = R"sh(B="$S/on/$1"
[ -n "$1" ] && [ -d "$B" ] || B="$S/on/default"
{
  echo "$#"
  for a in "$@"; do printf '%s\n' "$a"; done
  pwd -P
  if [ -n "${CORVANE_TI_DB+set}" ]; then printf 'db=%s\n' "$CORVANE_TI_DB"; else echo 'db unset'; fi
} > "$S/runs/.$$"
mv "$S/runs/.$$" "$S/runs/$(date +%s%N)-$$"
if [ -f "$B/hold" ]; then
  n=0
  while [ ! -f "$S/release" ] && [ -d "$S" ] && [ "$n" -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
fi
if [ -s "$B/sql" ]; then
  sqlite3 -cmd '.timeout 5000' "$CORVANE_TI_DB" < "$B/sql" || exit 97
fi
[ -f "$B/out" ] && cat "$B/out"
[ -f "$B/out_bytes" ] && head -c "$(cat "$B/out_bytes")" /dev/zero | tr '\0' o
[ -f "$B/err" ] && cat "$B/err" >&2
[ -f "$B/err_bytes" ] && head -c "$(cat "$B/err_bytes")" /dev/zero | tr '\0' e >&2
[ -f "$B/signal" ] && kill -"$(cat "$B/signal")" $$
exit "$(cat "$B/exit")"
)sh";

void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Single quotes around `text` for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

StandInRun parse_run(const std::string& record) {
  std::istringstream in(record);
  StandInRun run;
  std::string line;
  std::getline(in, line);
  const int count = std::stoi(line);
  for (int i = 0; i < count && std::getline(in, line); ++i) {
    run.args.push_back(line);
  }
  std::getline(in, run.cwd);
  if (std::getline(in, line) && line.starts_with("db=")) {
    run.db = line.substr(3);
  }
  return run;
}

} // namespace

StandInCli::StandInCli(const fs::path& dir) : state_(dir / "stand-in"), script_(dir / "stand-in" / "cli") {
  fs::create_directories(state_ / "runs");
  write(script_, "#!/bin/sh\nS=" + quoted(state_.string()) + "\n" + std::string(k_script));
  fs::permissions(script_, fs::perms::owner_all);
  on("", StandInBehaviour{});
}

void StandInCli::on(std::string_view subcommand, const StandInBehaviour& behaviour) const {
  const fs::path dir = state_ / "on" / (subcommand.empty() ? std::string("default") : std::string(subcommand));
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (behaviour.hold) {
    write(dir / "hold", "");
    fs::remove(state_ / "release");
  }
  write(dir / "sql", behaviour.sql);
  const auto write_if = [&](const char* name, const std::string& text, bool wanted) {
    if (wanted) {
      write(dir / name, text);
    }
  };
  write_if("out", behaviour.out, !behaviour.out.empty());
  write_if("err", behaviour.err, !behaviour.err.empty());
  write_if("out_bytes", std::to_string(behaviour.out_bytes), behaviour.out_bytes > 0);
  write_if("err_bytes", std::to_string(behaviour.err_bytes), behaviour.err_bytes > 0);
  write_if("signal", behaviour.signal ? std::to_string(*behaviour.signal) : "", behaviour.signal.has_value());
  write(dir / "exit", std::to_string(behaviour.exit_code));
}

void StandInCli::release() const { write(state_ / "release", ""); }

std::vector<StandInRun> StandInCli::runs() const {
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(state_ / "runs")) {
    if (!entry.path().filename().string().starts_with(".")) {
      records.push_back(entry.path());
    }
  }
  std::sort(records.begin(), records.end());
  std::vector<StandInRun> out;
  for (const auto& record : records) {
    out.push_back(parse_run(read_text(record)));
  }
  return out;
}

std::vector<StandInRun> StandInCli::wait_for_runs(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + patient(limit);
  auto seen = runs();
  while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = runs();
  }
  return seen;
}

void StandInCli::install_as(const fs::path& target) const {
  fs::copy_file(script_, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all);
}

} // namespace cti::test
