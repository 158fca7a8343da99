#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cti::test {

// What one run of the stand-in saw.
struct StandInRun {
  std::vector<std::string> args; // without the program's own name
  std::string cwd;               // the working folder, symbolic links resolved
  std::optional<std::string> db; // CORVANE_TI_DB, when set
};

// What the stand-in does when it runs, in this order: waits (when held), runs its SQL on the
// database named by CORVANE_TI_DB, writes its output, then exits with its code or ends itself
// with a signal. Built by chaining: StandInBehaviour().prints("x").exits(1).
struct StandInBehaviour {
  bool hold = false;         // waits until release() (a minute at most)
  std::string sql;           // run by the sqlite3 shell when not empty; a failure exits 97
  std::string out;           // written to standard output as given
  std::size_t out_bytes = 0; // then this many 'o' bytes
  std::string err;           // written to standard error as given
  std::size_t err_bytes = 0; // then this many 'e' bytes
  int exit_code = 0;
  std::optional<int> signal;

  StandInBehaviour held() const {
    return with([](auto& b) { b.hold = true; });
  }
  StandInBehaviour runs_sql(std::string text) const {
    return with([&](auto& b) { b.sql = std::move(text); });
  }
  StandInBehaviour prints(std::string text, std::size_t then_bytes = 0) const {
    return with([&](auto& b) {
      b.out = std::move(text);
      b.out_bytes = then_bytes;
    });
  }
  StandInBehaviour complains(std::string text, std::size_t then_bytes = 0) const {
    return with([&](auto& b) {
      b.err = std::move(text);
      b.err_bytes = then_bytes;
    });
  }
  StandInBehaviour exits(int code) const {
    return with([&](auto& b) { b.exit_code = code; });
  }
  StandInBehaviour killed_by(int number) const {
    return with([&](auto& b) { b.signal = number; });
  }

private:
  template <class Change> StandInBehaviour with(Change change) const {
    StandInBehaviour copy = *this;
    change(copy);
    return copy;
  }
};

// A stand-in for the console program corvane-ti: a shell script that records every run and
// behaves as the test says, per subcommand (its first argument). Tests name it through
// CORVANE_TI_CLI or copy it where a program looks for the console program.
class StandInCli {
public:
  // Writes the script and its state folder under `dir`.
  explicit StandInCli(const std::filesystem::path& dir);

  const std::filesystem::path& path() const { return script_; }

  // How runs whose first argument is `subcommand` behave; `behaviour` for any other run when
  // `subcommand` is empty. A behaviour that holds takes back an earlier release().
  void on(std::string_view subcommand, const StandInBehaviour& behaviour) const;

  // Lets every held run go on.
  void release() const;

  // Every run started so far, in the order they started.
  std::vector<StandInRun> runs() const;

  // Waits up to `limit` until at least `count` runs have started; the runs seen then.
  std::vector<StandInRun> wait_for_runs(std::size_t count, std::chrono::milliseconds limit) const;

  // Copies the script to `target`; the copy shares this stand-in's behaviour and records.
  void install_as(const std::filesystem::path& target) const;

private:
  std::filesystem::path state_;
  std::filesystem::path script_;
};

} // namespace cti::test
