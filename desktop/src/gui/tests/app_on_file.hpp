#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "db/schema.hpp"
#include "gui/item_reads.hpp"
#include "gui/tests/load_lists_here.hpp"
#include "gui/ti_app.hpp"
#include "sandbox.hpp"

namespace cti::gui {

// A TiApp on a database file of its own with the main schema and `seed`, as the program has
// one: the list reads and the search run off the frame loop on connections of their own to it.
struct AppOnFile {
  explicit AppOnFile(std::string_view seed = {}) : app(open_app(dir.path() / "ti.db", seed)) {}

  test::TempDir dir;
  TiApp app;

private:
  static TiApp open_app(const std::filesystem::path& path, std::string_view seed) {
    auto db = db::Db::open(path.string());
    EXPECT_TRUE(db && db::init_schema(*db));
    EXPECT_TRUE(seed.empty() || db->exec(seed)) << seed;
    return TiApp(path, std::move(*db), legacy_dark());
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

// Waits for the list reads in flight and applies their outcomes.
inline void settle_list_reads(TiApp& app) {
  EXPECT_TRUE(poll_until([&] { poll_list_reads(app); }, [&] { return !app.items_rx && !app.iocs_rx; }));
}

} // namespace cti::gui
