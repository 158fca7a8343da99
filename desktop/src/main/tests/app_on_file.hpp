#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "db/schema.hpp"
#include "main/ti_app.hpp"
#include "sandbox.hpp"

namespace cti::main {

// The application on a database file of its own with the main schema and `seed`, as the program
// has one: the list reads and the search run off the frame loop on connections of their own to
// it.
struct AppOnFile {
  explicit AppOnFile(std::string_view seed = {})
      : app(dir.path() / "ti.db", open(dir.path() / "ti.db", seed), gui::legacy_dark()) {}

  test::TempDir dir;
  TiApp app;

private:
  static db::Db open(const std::filesystem::path& path, std::string_view seed) {
    auto db = db::Db::open(path.string());
    EXPECT_TRUE(db && db::init_schema(*db));
    EXPECT_TRUE(seed.empty() || db->exec(seed)) << seed;
    return std::move(*db);
  }
};

} // namespace cti::main
