#include <gtest/gtest.h>

#include "desktop_window.hpp"

namespace cti::test {
namespace {

// Two items, the newer one with a title that another program stored as bytes that are not
// UTF-8 (a lone 0xFF and a cut sequence), and an IOC value of the same kind.
constexpr std::string_view k_invalid_text_seed = R"sql(
  INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
  INSERT INTO items (source, source_url, item_url, title, published_at)
    VALUES ('Feed A', 'https://a.example/', 'https://a.example/1', 'Plain title', '2024-05-01T10:00:00Z');
  INSERT INTO items (source, source_url, item_url, title, published_at)
    VALUES ('Feed B', 'https://b.example/', 'https://b.example/2', CAST(x'426164ff207469746c65e282' AS TEXT),
            '2024-05-02T10:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES (2, 'domain', CAST(x'6576696cff2e6578616d706c65' AS TEXT));
)sql";

class DesktopInvalidText : public DesktopWindow {};

TEST_F(DesktopInvalidText, StartsAndShowsTheRowWithoutChangingIt) {
  CTI_REQUIRE_DISPLAY(x11_);
  create_db(k_invalid_text_seed);
  start_program(k_panel);

  // Both rows, each with its title drawn as a link.
  const Capture shown = capture_when([](const Capture& c) { return row_count(c) == 2; }, "invalid-text");
  const auto header = header_of(shown);
  ASSERT_TRUE(header);
  const auto rows = button_rows(shown, *header);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].tinted);
  EXPECT_TRUE(rows[1].tinted);
  ASSERT_TRUE(program_->running()) << read_text(log_path());

  // The stored bytes are as they were.
  auto db = db::Db::open(db_path().string()).value();
  const auto title =
      db.query_row("SELECT hex(title) FROM items WHERE id = 2", [](db::Stmt& row) { return row.get_text(0); });
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "426164FF207469746C65E282");
}

} // namespace
} // namespace cti::test
