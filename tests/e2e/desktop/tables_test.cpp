#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop_window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

// Three items, newest first: a junk item whose address holds a blank, one with a Chinese
// title and a long source, one without a title. Four IOCs of listed types, newest first ip
// (25 hits), domain (20 hits), sha256, md5, and a url IOC that the IOC tab leaves out.
constexpr std::string_view k_tables_seed = R"sql(
  INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
  INSERT INTO items (source, source_url, item_url, title, published_at, is_junk)
    VALUES ('Feed A', 'https://news.example/', 'https://news.example/post one', 'Wave', '2024-05-03T10:00:00Z', 1);
  INSERT INTO items (source, source_url, item_url, title, published_at)
    VALUES ('源 Chinese Security Research Blog Network (Mainland Edition), translated', 'https://b.example/',
            'https://b.example/report/2', '勒索软件攻击报告', '2024-05-02T10:00:00Z');
  INSERT INTO items (source, source_url, item_url, published_at)
    VALUES ('Feed C', 'https://c.example/', 'https://c.example/3', '2024-05-01T10:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES
    (1, 'md5', 'd41d8cd98f00b204e9800998ecf8427e'),
    (1, 'url', 'http://dropper.example/a'),
    (3, 'sha256', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'),
    (2, 'domain', 'evil-domain.example'),
    (2, 'ip', '203.0.113.7');
  INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen) VALUES
    ('203.0.113.7', 'ip', 25, '2024-04-30'), ('evil-domain.example', 'domain', 20, NULL);
)sql";

// Terminal Green colours.

class DesktopTables : public DesktopWindow {
protected:
  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    create_db(k_tables_seed);
    start_program(k_panel);
  }
};

TEST_F(DesktopTables, ItemsTabShowsTheListLinksCopiesAndSearches) {
  const Capture first = capture_when([](const Capture& c) { return row_count(c) == 3; }, "items");
  const auto header = header_of(first);
  ASSERT_TRUE(header);

  // "Items" is the selected tab: the one accent block in the top bar.
  const auto tabs = runs(first, 8, 0, first.width - 1, equals(k_accent));
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_LT(tabs[0].left, 500);

  // Between the top bar and the table: "Show:" with 50 selected at the right end, then the
  // search field of 260 × 24.
  const auto field = find_block(first, k_field, 100, 30);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->width(), 260);
  EXPECT_EQ(field->height(), 24);
  std::vector<Span> limits;
  for (int y = 30; y < field->top && limits.empty(); ++y) {
    limits = runs(first, y, 0, first.width - 1, equals(k_accent));
  }
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_GT(limits[0].left, 1200);
  EXPECT_LT(limits[0].width(), 30); // two digits wide, not three

  // Nine columns: eight inner borders cross the header.
  EXPECT_EQ(runs(first, header->top + 1, header->left, header->right, equals(k_inner_border)).size(), 8u);

  // Three rows, each with "Copy", "View Summary", "MITRE Techniques" and "Attack Flow"; the
  // Chinese title drawn as its eight glyphs, wider than eight fallback marks; no link text
  // for the untitled item.
  const auto rows = button_rows(first, *header);
  ASSERT_EQ(rows.size(), 3u);
  for (const Row& row : rows) {
    EXPECT_EQ(row.buttons.size(), 4u);
  }
  ASSERT_TRUE(rows[0].tinted && rows[1].tinted);
  EXPECT_LT(rows[0].tinted->width(), 60);
  EXPECT_GE(rows[1].tinted->width(), 64);
  EXPECT_FALSE(rows[2].tinted);

  // The title opens the address through the opener, as one argument with its blank encoded.
  x11_.click(window_, rows[0].tinted->left + 4, (rows[0].top + rows[0].bottom) / 2);
  EXPECT_EQ(wait_for_opener(2), (std::vector<std::string>{"1", "https://news.example/post%20one"}));

  // "Copy" puts the address on the clipboard as it is stored.
  x11_.click(window_, (rows[0].buttons[0].left + rows[0].buttons[0].right) / 2, rows[0].top + 4);
  EXPECT_EQ(x11_.clipboard_text(5s), "https://news.example/post one");

  // Part of an IOC value of the second item, in other capitals: that item alone.
  type_into(*field, "EVIL-DOMAIN");
  x11_.press_keys(window_, {"Return"});
  park_pointer();
  Capture found = capture_when([](const Capture& c) { return row_count(c) == 1; }, "search-ioc");
  auto found_rows = button_rows(found, *header_of(found));
  ASSERT_EQ(found_rows.size(), 1u);
  ASSERT_TRUE(found_rows[0].tinted);
  EXPECT_GE(found_rows[0].tinted->width(), 64);

  // "_" matches any one character: "post_one" finds the address with "post one".
  type_into(*field, "post_one");
  x11_.press_keys(window_, {"Return"});
  park_pointer();
  found = capture_when(
      [](const Capture& c) {
        const auto h = header_of(c);
        const auto r = h ? button_rows(c, *h) : std::vector<Row>{};
        return r.size() == 1 && r[0].tinted && r[0].tinted->width() < 60;
      },
      "search-wildcard");

  // Nothing found: an empty table.
  type_into(*field, "zzz-none");
  x11_.press_keys(window_, {"Return"});
  park_pointer();
  capture_when([](const Capture& c) { return header_of(c) && row_count(c) == 0; }, "search-nothing");

  // "↻ Refresh", the first button of the top bar, brings back the first screen.
  const auto top_buttons = runs(first, 6, 0, first.width - 1, button_face, 20);
  ASSERT_FALSE(top_buttons.empty());
  x11_.click(window_, top_buttons[0].left + 4, 6);
  park_pointer();
  const int body_top = field->top - 40;
  capture_when(
      [&](const Capture& c) {
        for (int y = body_top; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x) {
            if (c.at(x, y) != first.at(x, y)) {
              return false;
            }
          }
        }
        return true;
      },
      "refresh");
}

TEST_F(DesktopTables, IocsTabShowsEnrichmentLinksAndFilters) {
  const Capture first = capture_when([](const Capture& c) { return row_count(c) == 3; }, "items-before-iocs");
  const auto tabs = runs(first, 8, 0, first.width - 1, equals(k_accent));
  ASSERT_EQ(tabs.size(), 1u);
  // "IOCs" is the label right of the selected "Items".
  x11_.click(window_, tabs[0].right + 12, 12);
  park_pointer();

  // Four rows: the url IOC is left out; every listed type is a link.
  const Capture iocs = capture_when([](const Capture& c) { return row_count(c, k_link) == 4; }, "iocs");
  const auto header = header_of(iocs);
  ASSERT_TRUE(header);
  const auto selected = runs(iocs, 8, 0, iocs.width - 1, equals(k_accent));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_GT(selected[0].left, tabs[0].right);

  // 25 hits in the warning red (ip, the newest), 20 in the text colour (domain).
  const auto red = text_rows(iocs, *header, k_link, k_high_hits);
  ASSERT_EQ(red.size(), 4u);
  EXPECT_TRUE(red[0].tinted);
  EXPECT_FALSE(red[1].tinted);
  EXPECT_FALSE(red[2].tinted);
  EXPECT_FALSE(red[3].tinted);

  // A click on the ip value opens its VirusTotal page.
  const auto links = text_rows(iocs, *header, k_link);
  ASSERT_TRUE(links[0].tinted);
  x11_.click(window_, links[0].tinted->left + 4, (links[0].top + links[0].bottom) / 2);
  EXPECT_EQ(wait_for_opener(2),
            (std::vector<std::string>{"1", "https://www.virustotal.com/gui/ip-address/203.0.113.7"}));

  // "MD5 " (capitals, a trailing blank) leaves the md5 row, the longest value.
  const auto filter = find_block(iocs, k_field, 100, 30);
  ASSERT_TRUE(filter);
  type_into(*filter, "MD5 ");
  park_pointer();
  const Capture filtered = capture_when([](const Capture& c) { return row_count(c, k_link) == 1; }, "ioc-filter");
  const auto left = text_rows(filtered, *header_of(filtered), k_link);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_GT(left[0].tinted->width(), 150);
}

} // namespace
} // namespace cti::test
