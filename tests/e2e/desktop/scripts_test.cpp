#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "desktop_window.hpp"

namespace cti::test {
namespace {

// The lines of the scripts analysts read, one item title each.
constexpr const char* k_script_titles[] = {
    "日本語の脅威レポート：カタカナ",    // Japanese
    "資訊安全 網路 語言 國家 霾 鑫",     // traditional Chinese and rarer hanzi
    "한국어 보안 보고서: 랜섬웨어",      // Korean
    "Tiếng Việt: tấn công mạng ế ộ ấ",   // Vietnamese
    "ภาษาไทย: การโจมตีทางไซเบอร์",         // Thai
    "हिन्दी: साइबर हमला",                 // Hindi
    "שלום עולם: מתקפת כופרה",            // Hebrew
    "مرحبا بالعالم: هجوم فدية",          // Arabic
    "⚠\uFE0F Alert 🦠 🧬 e\u0301", // emoji with a variation selector, decomposed accent
};

// Titles drawn right to left.
constexpr const char* k_rtl_titles[] = {
    "שלום עולם: מתקפת כופרה",
    "مرحبا بالعالم: هجوم فدية",
    "APT29 (مرحبا) 2024 report",
};

// Which pixels of a rectangle of the screen hold link-coloured text.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<bool> on;
  bool at(int x, int y) const { return on[static_cast<std::size_t>(y * width + x)]; }
};

Mask link_text(const Capture& image, const Rect& table, int left, int top, int width, int height) {
  Mask mask{width, height, std::vector<bool>(static_cast<std::size_t>(width * height))};
  for (int y = 0; y < height; ++y) {
    const std::uint32_t background = image.at(table.left, top + y);
    for (int x = 0; x < width; ++x) {
      mask.on[static_cast<std::size_t>(y * width + x)] = tinted(image.at(left + x, top + y), background, k_link);
    }
  }
  return mask;
}

// The link text of `row`, from its left end.
Mask row_text(const Capture& image, const Rect& table, const Row& row) {
  return link_text(image, table, row.tinted->left, row.top, row.tinted->width(), row.bottom - row.top + 1);
}

// How closely `glyph` matches the best place in `text`: shared pixels over the pixels of either.
double best_match(const Mask& glyph, const Mask& text) {
  double best = 0;
  for (int dy = 0; dy + glyph.height <= text.height; ++dy) {
    for (int dx = 0; dx + glyph.width <= text.width; ++dx) {
      int both = 0;
      int either = 0;
      for (int y = 0; y < glyph.height; ++y) {
        for (int x = 0; x < glyph.width; ++x) {
          const bool a = glyph.at(x, y);
          const bool b = text.at(dx + x, dy + y);
          both += a && b ? 1 : 0;
          either += a || b ? 1 : 0;
        }
      }
      best = std::max(best, either == 0 ? 0.0 : static_cast<double>(both) / either);
    }
  }
  return best;
}

// The smallest mask around the pixels that are on.
Mask trimmed(const Mask& mask) {
  int left = mask.width;
  int right = -1;
  int top = mask.height;
  int bottom = -1;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.at(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  Mask out{std::max(0, right - left + 1), std::max(0, bottom - top + 1), {}};
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      out.on.push_back(mask.at(x, y));
    }
  }
  return out;
}

// The text in `colour` over `background` inside `area`, trimmed to its ink.
Mask ink(const Capture& image, const Rect& area, std::uint32_t background, std::uint32_t colour) {
  Mask mask{area.width(), area.height(), std::vector<bool>(static_cast<std::size_t>(area.width() * area.height()))};
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      mask.on[static_cast<std::size_t>(y * area.width() + x)] =
          tinted(image.at(area.left + x, area.top + y), background, colour);
    }
  }
  return trimmed(mask);
}

class DesktopScripts : public DesktopWindow {
protected:
  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    // Newest first: the box glyph alone, a title with a code point no font has, the scripts,
    // then the right-to-left titles.
    titles_ = {"\uFFFD", "box \u0378 here"};
    titles_.insert(titles_.end(), std::begin(k_script_titles), std::end(k_script_titles));
    titles_.insert(titles_.end(), std::begin(k_rtl_titles), std::end(k_rtl_titles));
    std::string seed = "INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');\n";
    for (std::size_t i = 0; i < titles_.size(); ++i) {
      seed += "INSERT INTO items (source, source_url, item_url, title, published_at) VALUES ('Feed', "
              "'https://a.example/', 'https://a.example/" +
              std::to_string(i) + "', '" + titles_[i] + "', '2024-05-01T10:" + std::to_string(10 + 40 - i) +
              ":00Z');\n";
    }
    create_db(seed);
    start_program(k_panel);
  }

  // The screen once the table lists every title, with the table's header row and its rows.
  struct Listed {
    Capture image;
    std::optional<Rect> header;
    std::vector<Row> rows;
  };
  Listed listed() {
    Listed list{capture_when([&](const Capture& c) { return row_count(c) == titles_.size(); }, "scripts"), {}, {}};
    list.header = header_of(list.image);
    if (list.header) {
      list.rows = button_rows(list.image, *list.header);
    }
    return list;
  }

  std::vector<std::string> titles_;
};

// Every script is drawn with its glyphs: the box the program draws for a code point it has no
// glyph for is found where it is drawn, and in no line of a script. (That right-to-left titles
// are drawn in ICU's order, glyph by glyph, is shown on the drawing itself, in text_view_test.)
TEST_F(DesktopScripts, EveryScriptIsDrawnWithoutBoxes) {
  const Listed list = listed();
  ASSERT_TRUE(list.header);
  ASSERT_EQ(list.rows.size(), titles_.size());
  const Capture& shown = list.image;
  const Rect& header = *list.header;
  const std::vector<Row>& rows = list.rows;
  for (const Row& row : rows) {
    ASSERT_TRUE(row.tinted) << row.top;
  }

  const Mask box = trimmed(row_text(shown, header, rows[0]));
  ASSERT_GT(box.width, 4);
  // (Drawn at another fraction of a pixel, the box matches itself at about 0.85; the densest
  // ideographs match it at about 0.5.)
  EXPECT_GT(best_match(box, row_text(shown, header, rows[1])), 0.8);
  for (std::size_t i = 0; i < std::size(k_script_titles); ++i) {
    const double match = best_match(box, row_text(shown, header, rows[2 + i]));
    EXPECT_LT(match, 0.7) << k_script_titles[i];
  }
}

// What is typed into the search box is stored as typed, and drawn as the titles are: in a
// preview beside the row while it is typed, in the field itself once it is not.
TEST_F(DesktopScripts, RightToLeftTextTypedIntoTheSearchBoxIsDrawnAsTheTitlesAre) {
  const Listed list = listed();
  ASSERT_TRUE(list.header);
  ASSERT_EQ(list.rows.size(), titles_.size());
  const Capture& shown = list.image;
  const Rect& header = *list.header;
  const std::vector<Row>& rows = list.rows;
  const auto field = find_block(shown, k_field, 200, 30);
  ASSERT_TRUE(field);
  // The "Search" button, along a line above its label.
  const auto button = runs(shown, field->top + 2, field->right + 1, shown.width - 1, button_face, 20);
  ASSERT_FALSE(button.empty());
  const Rect inside{field->left + 1, field->top + 1, field->right - 1, field->bottom - 1};
  const Rect beside{button[0].right + 1, field->top, shown.width - 40, field->bottom};

  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(k_rtl_titles[i]);
    const Mask reference = trimmed(row_text(shown, header, rows[2 + std::size(k_script_titles) + i]));
    ASSERT_GT(reference.width, 40);
    type_into(*field, k_rtl_titles[i]);
    const Capture typing = capture_when(
        [&](const Capture& c) { return ink(c, beside, k_panel, k_text).width == reference.width; }, "preview");
    EXPECT_TRUE(ink(typing, beside, k_panel, k_text).on == reference.on);
    // Clicking beside the row ends the editing and the preview with it.
    x11_.click(window_, shown.width - 20, field->centre_y());
    park_pointer();
    const Capture done = capture_when(
        [&](const Capture& c) {
          return ink(c, beside, k_panel, k_text).width == 0 && ink(c, inside, k_field, k_text).width == reference.width;
        },
        "field");
    EXPECT_TRUE(ink(done, inside, k_field, k_text).on == reference.on);
  }
}

// Stored texts holding directional controls, each beside the text of what must be drawn for it:
// the right-to-left override that makes "invoice…exe.jpg" of a program's name, and isolates.
constexpr const char* k_controlled[][2] = {
    {"invoice\u202Egpj.exe.example", "invoice⟨RLO⟩gpj.exe.example"},
    {"\u2067APT29\u2069 report \u2066x\u2069", "⟨RLI⟩APT29⟨PDI⟩ report ⟨LRI⟩x⟨PDI⟩"},
};
constexpr std::string_view k_controlled_url = "https://a.example/invoice\u202Egpj.exe";

class DesktopControls : public DesktopWindow {
protected:
  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    // Newest first, each controlled text before its drawing, as a title and as an IOC value.
    std::string seed = "INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');\n";
    int n = 0;
    for (const auto& [stored, drawn] : k_controlled) {
      for (const char* text : {stored, drawn}) {
        const std::string url = n == 0 ? std::string(k_controlled_url) : "https://a.example/" + std::to_string(n);
        seed += "INSERT INTO items (source, source_url, item_url, title, published_at) VALUES ('Feed', "
                "'https://a.example/', '" +
                url + "', '" + text + "', '2024-05-01T10:" + std::to_string(50 - n) + ":00Z');\n";
        seed += "INSERT INTO iocs (id, item_id, type, value) VALUES (" + std::to_string(100 - n) + ", " +
                std::to_string(n + 1) + ", 'domain', '" + text + "');\n";
        ++n;
      }
    }
    create_db(seed);
    start_program(k_panel);
  }

  // The rows of a table in link colour, once there are `count`.
  std::pair<Capture, std::vector<Row>> link_rows(std::size_t count, bool with_buttons, const char* what) {
    const auto rows_of = [&](const Capture& c) {
      const auto header = header_of(c);
      if (!header) {
        return std::vector<Row>{};
      }
      return with_buttons ? button_rows(c, *header) : text_rows(c, *header, k_link);
    };
    Capture image = capture_when([&](const Capture& c) { return rows_of(c).size() == count; }, what);
    return {image, rows_of(image)};
  }

  // Each controlled text is drawn, pixel for pixel, as the text of its marks.
  static void expect_marks_drawn(const Capture& image, const std::vector<Row>& rows) {
    const auto header = header_of(image);
    ASSERT_TRUE(header);
    ASSERT_EQ(rows.size(), 2 * std::size(k_controlled));
    for (std::size_t i = 0; i < std::size(k_controlled); ++i) {
      SCOPED_TRACE(k_controlled[i][1]);
      ASSERT_TRUE(rows[2 * i].tinted && rows[2 * i + 1].tinted);
      const Mask stored = trimmed(row_text(image, *header, rows[2 * i]));
      const Mask drawn = trimmed(row_text(image, *header, rows[2 * i + 1]));
      EXPECT_EQ(stored.width, drawn.width);
      EXPECT_TRUE(stored.on == drawn.on);
    }
  }
};

// A title and an IOC value holding directional controls show each control as its mark, in the
// place it is stored, and obey none; a copy is the text as stored.
TEST_F(DesktopControls, TitlesAndValuesShowTheirDirectionalControlsAndCopyThemAsStored) {
  const auto [items, item_rows] = link_rows(4, true, "controls-items");
  expect_marks_drawn(items, item_rows);
  x11_.click(window_, (item_rows[0].buttons[0].left + item_rows[0].buttons[0].right) / 2, item_rows[0].top + 4);
  EXPECT_EQ(x11_.clipboard_text(std::chrono::seconds(5)), k_controlled_url);

  // The IOCs tab, right of the selected Items tab.
  const auto tabs = runs(items, 8, 0, items.width - 1, equals(k_accent));
  ASSERT_EQ(tabs.size(), 1u);
  x11_.click(window_, tabs[0].right + 12, 12);
  park_pointer();
  const auto [iocs, ioc_rows] = link_rows(4, false, "controls-iocs");
  expect_marks_drawn(iocs, ioc_rows);
}

} // namespace
} // namespace cti::test
