#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "db/ref_schema.hpp"
#include "desktop_window.hpp"

using namespace std::chrono_literals;

namespace cti::test {
namespace {

// The toolkit's scroll bar grab.
constexpr std::uint32_t k_scroll_grab = 0x4F4F4F;

struct WindowSize {
  int width;
  int height;
};

// The default size and the minimum one.
constexpr WindowSize k_sizes[] = {{1460, 670}, {1100, 650}};

// A title of 5,700 characters and an IOC value of 600 beside ordinary ones.
constexpr std::string_view k_long_seed = R"sql(
  INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
  INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
    (1, 'Feed A', 'https://a.example/', 'https://a.example/1', 'Long ' || printf('%.*c', 5695, 'x'),
     '2024-05-03T10:00:00Z'),
    (2, 'Feed B', 'https://b.example/', 'https://b.example/2', 'Short', '2024-05-02T10:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES (1, 'domain', printf('%.*c', 600, 'a') || '.example');
)sql";

class DesktopLayout : public DesktopWindow {
protected:
  void SetUp() override { CTI_REQUIRE_DISPLAY(x11_); }

  // Gives the window `size`, waiting until the program has drawn it.
  void resize_to(WindowSize size) {
    ASSERT_TRUE(x11_.resize(window_, size.width, size.height, 5s));
    capture_when([&](const Capture& c) { return c.width == size.width && c.at(c.width - 1, 2) == k_panel; }, "resized");
    park_pointer();
  }

  // Clicks the top bar's tab right (`step` 1) or left (-1) of the selected one, and waits until
  // that one shows as selected.
  void switch_tab(int step) {
    const auto selected_tabs = [](const Capture& c) { return runs(c, 8, 0, c.width - 1, equals(k_accent)); };
    const auto selected =
        selected_tabs(capture_when([&](const Capture& c) { return selected_tabs(c).size() == 1; }, "tab"));
    ASSERT_EQ(selected.size(), 1u);
    x11_.click(window_, step > 0 ? selected[0].right + 12 : selected[0].left - 12, 12);
    park_pointer();
    capture_when(
        [&](const Capture& c) {
          const auto now = selected_tabs(c);
          return now.size() == 1 && (step > 0 ? now[0].left > selected[0].right : now[0].right < selected[0].left);
        },
        "tab-switched");
  }
};

// The colour most pixels of line `y` have between `left` and `right`.
std::uint32_t line_background(const Capture& image, int y, int left, int right) {
  std::map<std::uint32_t, int> counts;
  for (int x = left; x <= right; ++x) {
    ++counts[image.at(x, y)];
  }
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

// The pieces of text in `colour` on lines `top` to `bottom` between `left` and `right`, each a
// run of columns with ink, two pieces parted by more than `gap` columns without.
std::vector<Span> text_pieces(const Capture& image, int top, int bottom, int left, int right, std::uint32_t colour,
                              int gap) {
  std::vector<bool> inked(static_cast<std::size_t>(image.width), false);
  for (int y = top; y <= bottom; ++y) {
    const std::uint32_t background = line_background(image, y, left, right);
    for (const Span& r : runs(image, y, left, right, [&](std::uint32_t p) { return tinted(p, background, colour); })) {
      std::fill(inked.begin() + r.left, inked.begin() + r.right + 1, true);
    }
  }
  std::vector<Span> pieces;
  for (int x = left; x <= right; ++x) {
    if (!inked[static_cast<std::size_t>(x)]) {
      continue;
    }
    if (!pieces.empty() && x - pieces.back().right <= gap) {
      pieces.back().right = x;
    } else {
      pieces.push_back(Span{x, x});
    }
  }
  return pieces;
}

// True when the bottom of the window shows the grab of a horizontal scroll bar.
bool has_horizontal_scroll_bar(const Capture& image) {
  return !runs(image, image.height - 7, 0, image.width - 1, equals(k_scroll_grab), 8).empty();
}

TEST_F(DesktopLayout, LongTitlesAndValuesScrollInsteadOfSqueezingTheTables) {
  create_db(k_long_seed);
  start_program(k_panel);
  for (const WindowSize size : k_sizes) {
    SCOPED_TRACE(size.width);
    resize_to(size);
    // The title runs past the window's right edge: the panel scrolls sideways.
    EXPECT_TRUE(has_horizontal_scroll_bar(capture_when(has_horizontal_scroll_bar, "items-scroll-bar")));

    // At the right end every row shows "Copy" and the three row buttons at their full width,
    // and the publication time after them.
    x11_.click(window_, size.width - 10, size.height - 7);
    park_pointer();
    const Capture right = capture_when([](const Capture& c) { return row_count(c) == 2; }, "items-right-end");
    const auto rows = button_rows(right, *header_of(right));
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& row : rows) {
      ASSERT_EQ(row.buttons.size(), 4u);
      for (std::size_t b = 1; b < 4; ++b) {
        EXPECT_EQ(row.buttons[b].width(), rows[1].buttons[b].width()) << "button " << b;
        EXPECT_GT(row.buttons[b].width(), 60) << "button " << b;
      }
      const auto published =
          text_pieces(right, row.top, row.bottom, row.buttons.back().right + 1, right.width - 1, k_text, 6);
      ASSERT_EQ(published.size(), 1u);
      EXPECT_GT(published[0].width(), 100); // "2024-05-03T10:00:00Z"
    }

    // The IOC tab: the long value is one link, and at the right end its last column shows
    // "Not enriched" whole.
    switch_tab(1);
    const Capture iocs = capture_when([](const Capture& c) { return row_count(c, k_link) == 1; }, "iocs");
    EXPECT_TRUE(has_horizontal_scroll_bar(iocs));
    x11_.click(window_, size.width - 10, size.height - 7);
    park_pointer();
    const auto last_cell = [](const Capture& c) -> std::optional<Span> {
      const auto h = header_of(c);
      const auto links = h ? text_rows(c, *h, k_link) : std::vector<Row>{};
      if (links.size() != 1 || !links[0].tinted) {
        return std::nullopt;
      }
      const auto cells =
          text_pieces(c, links[0].top, links[0].bottom, links[0].tinted->right + 1, c.width - 1, k_text, 6);
      return cells.empty() ? std::nullopt : std::optional<Span>(cells.back());
    };
    const Capture iocs_right = capture_when(
        [&](const Capture& c) { return last_cell(c) && last_cell(c)->right > c.width - 120; }, "iocs-right-end");
    EXPECT_GT(last_cell(iocs_right)->width(), 60);
    // Back to the Items tab for the next size.
    switch_tab(-1);
  }
}

TEST_F(DesktopLayout, AtTheMinimumSizeNoTwoTopBarButtonsOverlap) {
  create_db("INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green')");
  start_program(k_panel);
  resize_to(k_sizes[1]);
  // First row: "↻ Refresh", the three job buttons, "⚙" and "?"; the report buttons below. The
  // window may still show a frame laid out for its former width: the first frame with this
  // layout is the one to check.
  const Capture bar = capture_when(
      [](const Capture& c) { return runs(c, 6, 0, c.width - 1, button_face, 10).size() == 6; }, "minimum-size bar");
  const auto first = runs(bar, 6, 0, bar.width - 1, button_face, 10);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_GT(first.back().right, bar.width - 12);
  std::vector<Span> second;
  for (int y = 26; y < 46 && second.empty(); ++y) {
    second = runs(bar, y, 0, bar.width - 1, button_face, 10);
  }
  ASSERT_EQ(second.size(), 3u);
  for (const auto& row : {first, second}) {
    for (std::size_t i = 1; i < row.size(); ++i) {
      EXPECT_GT(row[i].left, row[i - 1].right + 2) << i;
    }
  }
  for (const Span& button : second) {
    EXPECT_GT(button.width(), 60);
  }
}

TEST_F(DesktopLayout, EveryTechniqueGridHeaderIsReadableWhole) {
  {
    auto db = db::Db::open(db_path().string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db::init_ref_schema(*db));
  }
  create_db(R"sql(
    INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
    INSERT INTO ref_actors (id, canonical_name, origin_country, active) VALUES (9, 'APT28', 'Russia', 0);
    INSERT INTO ref_techniques (technique_id, technique_name, tactic) VALUES
      ('T1048.002', 'Exfiltration Over Alternative Protocol: Exfiltration Over Asymmetric Encrypted Non-C2 Protocol',
       'Exfiltration'),
      ('T1078', 'Valid Accounts', 'Defense Evasion, Persistence, Privilege Escalation, Initial Access'),
      ('T1003.001', 'OS Credential Dumping: LSASS Memory', 'Credential Access');
    INSERT INTO ref_actor_techniques (actor_id, technique_id) VALUES (9, 'T1048.002'), (9, 'T1078'), (9, 'T1003.001');
  )sql");
  start_program(k_panel);
  switch_tab(1);
  switch_tab(1);
  for (const WindowSize size : k_sizes) {
    SCOPED_TRACE(size.width);
    resize_to(size);
    // The actor's row in the list, then its detail at the right.
    const int list_top = size.width == 1460 ? 130 : 156;
    x11_.click(window_, 40, list_top + 16);
    park_pointer();
    const int detail_left = size.width / 2;
    // The technique ids in the accent colour (an inactive actor shows no other accent there); the
    // grid's header is the line of text above the first.
    const auto first_id = [&](const Capture& c) -> std::optional<int> {
      for (int y = list_top; y < c.height; ++y) {
        if (!runs(c, y, detail_left, c.width - 20, [&](std::uint32_t p) {
               return tinted(p, k_panel, k_accent);
             }).empty()) {
          return y;
        }
      }
      return std::nullopt;
    };
    const Capture detail = capture_when([&](const Capture& c) { return first_id(c).has_value(); }, "technique-grid");
    const auto id_top = first_id(detail);
    ASSERT_TRUE(id_top);
    const auto headers = text_pieces(detail, *id_top - 20, *id_top - 4, detail_left, detail.width - 20, k_text, 6);
    // "ID", "Technique", "Tactic", "Prevalence", "Confidence", each whole.
    ASSERT_EQ(headers.size(), 5u);
    const int widest_letters[] = {8, 50, 28, 55, 55};
    for (std::size_t i = 0; i < headers.size(); ++i) {
      EXPECT_GT(headers[i].width(), widest_letters[i]) << "header " << i;
    }
  }
}

// The link-coloured pixels of a title, from its left end and the row's top.
std::vector<std::vector<bool>> title_mask(const Capture& image, const Rect& header, const Row& row) {
  std::vector<std::vector<bool>> mask;
  if (!row.tinted) {
    return mask;
  }
  for (int y = row.top; y <= row.bottom; ++y) {
    const std::uint32_t background = image.at(header.left, y);
    std::vector<bool> line;
    for (int x = row.tinted->left; x <= row.tinted->right; ++x) {
      line.push_back(tinted(image.at(x, y), background, k_link));
    }
    mask.push_back(std::move(line));
  }
  return mask;
}

TEST_F(DesktopLayout, HebrewArabicAndEmojiTitlesDrawTheirGlyphs) {
  // Each title beside a title of as many replacement characters, which is what a missing glyph
  // is drawn as.
  create_db(R"sql(
    INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
    INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
      (1, 'F', 'https://a/', 'https://a/1', 'שלום', '2024-05-06T00:00:00Z'),
      (2, 'F', 'https://a/', 'https://a/2', '����', '2024-05-05T00:00:00Z'),
      (3, 'F', 'https://a/', 'https://a/3', 'مرحبا', '2024-05-04T00:00:00Z'),
      (4, 'F', 'https://a/', 'https://a/4', '�����', '2024-05-03T00:00:00Z'),
      (5, 'F', 'https://a/', 'https://a/5', '😀😀😀', '2024-05-02T00:00:00Z'),
      (6, 'F', 'https://a/', 'https://a/6', '���', '2024-05-01T00:00:00Z');
  )sql");
  start_program(k_panel);
  const Capture image = capture_when([](const Capture& c) { return row_count(c) == 6; }, "script-titles");
  const auto header = header_of(image);
  ASSERT_TRUE(header);
  const auto rows = button_rows(image, *header);
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); i += 2) {
    const auto title = title_mask(image, *header, rows[i]);
    const auto stand_in = title_mask(image, *header, rows[i + 1]);
    ASSERT_FALSE(title.empty()) << "title " << i;
    ASSERT_FALSE(stand_in.empty()) << "title " << i + 1;
    EXPECT_NE(title, stand_in) << "title " << i << " is drawn as replacement characters";
  }
}

} // namespace
} // namespace cti::test
