#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "attack_flow_ui/flow_state.hpp"
#include "db/schema.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "sandbox.hpp"

namespace cti::attack_flow_ui {
namespace {

// The window's flow in a database file of its own, read as the window reads it.
class FlowReads : public ::testing::Test {
protected:
  static db::Db seeded(const std::filesystem::path& path) {
    auto db = db::Db::open(path.string());
    EXPECT_TRUE(db && db::init_schema(*db));
    EXPECT_TRUE(db->exec(R"sql(
      INSERT INTO items (id, source, source_url, item_url) VALUES
        (1, 's', 'https://a/', 'https://a/1'), (2, 's', 'https://a/', 'https://a/2'), (3, 's', 'https://a/', 'https://a/3');
      INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES
        (1, '[{"label":"Execution"},{"label":"Impact"}]', '2024-05-01T00:00:00Z'), (2, '[]', '2024-05-01T00:00:00Z'),
        (3, '{"label":"Execution"}', '2024-05-01T00:00:00Z');
    )sql"));
    return std::move(*db);
  }

  std::filesystem::path db_path() const { return dir_.path() / "ti.db"; }

  // Opens the window on `item` and takes the read's outcome as a frame takes it.
  FlowWindowContent opened_on(std::int64_t item) {
    open_attack_flow(flow_, db_path(), item);
    gui::settle({&flow_.read});
    return flow_window_content(flow_);
  }

  test::TempDir dir_;
  db::Db db_{seeded(db_path())};
  FlowState flow_;
};

TEST_F(FlowReads, TheWindowShowsTheStepsOrWhyThereAreNone) {
  EXPECT_EQ(flow_window_content(flow_).message, "No report selected.");

  // While the read runs the window says it is loading; nothing was read yet.
  std::vector<std::function<void()>> held;
  open_attack_flow(flow_, db_path(), 1, [&](std::function<void()> body) {
    held.push_back(std::move(body));
    return true;
  });
  EXPECT_TRUE(flow_.open);
  EXPECT_EQ(flow_.item, 1);
  EXPECT_TRUE(flow_window_content(flow_).loading);
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  gui::settle({&flow_.read});
  const FlowWindowContent read = flow_window_content(flow_);
  ASSERT_NE(read.steps, nullptr);
  EXPECT_EQ(read.steps->size(), 2u);
  EXPECT_FALSE(read.loading || read.failed);

  for (const std::int64_t id : {2, 3, 4}) {
    const FlowWindowContent content = opened_on(id);
    EXPECT_EQ(content.message, "No attack flow identified for this report.") << id;
    EXPECT_FALSE(content.failed) << id;
    EXPECT_EQ(content.steps, nullptr) << id;
  }
}

// A read that fails says so, in place of claiming the item has no flow.
TEST_F(FlowReads, AFailedReadShowsItsError) {
  ASSERT_TRUE(db_.exec("DROP TABLE item_attack_flows"));
  FlowWindowContent content = opened_on(1);
  EXPECT_TRUE(content.failed);
  EXPECT_EQ(content.message, "Failed to load attack flow: no such table: item_attack_flows");

  ASSERT_TRUE(std::filesystem::remove(db_path()));
  content = opened_on(1);
  EXPECT_TRUE(content.failed);
  EXPECT_EQ(content.message, "Failed to load attack flow: DB not found at " + db_path().string());
}

} // namespace
} // namespace cti::attack_flow_ui
