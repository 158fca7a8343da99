#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <thread>

#include "db/schema.hpp"
#include "gui/job_slot.hpp"
#include "gui/shell.hpp"
#include "sandbox.hpp"

namespace cti::gui {

// A shell on a database file of its own with the main schema and `seed`, as the program has one:
// the list reads and the search run off the frame loop on connections of their own to it.
struct ShellOnFile {
  explicit ShellOnFile(std::string_view seed = {}) : shell(open_shell(dir.path() / "ti.db", seed)) {}

  test::TempDir dir;
  Shell shell;

private:
  static Shell open_shell(const std::filesystem::path& path, std::string_view seed) {
    auto db = db::Db::open(path.string());
    EXPECT_TRUE(db && db::init_schema(*db));
    EXPECT_TRUE(seed.empty() || db->exec(seed)) << seed;
    return Shell(path, std::move(*db), legacy_dark());
  }
};

// Calls `poll` every few milliseconds until `done` holds, for up to ten seconds; true when it
// came to hold.
inline bool poll_until(const std::function<void()>& poll, const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Waits for the jobs of `slots` in flight and applies their outcomes, as the frames would.
inline void settle(std::initializer_list<AnyJobSlot*> slots) {
  EXPECT_TRUE(
      poll_until([&] { poll_jobs(slots); },
                 [&] { return std::none_of(slots.begin(), slots.end(), [](auto* s) { return s->running(); }); }));
}

} // namespace cti::gui
