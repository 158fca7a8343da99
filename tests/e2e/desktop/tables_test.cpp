#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop_sandbox.hpp"
#include "x11_window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

// Three items, newest first: a junk item whose address holds a blank, one with a Chinese
// title and a long source, one without a title. Four IOCs of listed types, newest first ip
// (25 hits), domain (20 hits), sha256, md5, and a url IOC that the IOC tab leaves out.
constexpr std::string_view k_seed = R"sql(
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

// Terminal Green colours, and the fixed colours of the tables.
constexpr std::uint32_t k_panel = 0x0C120C;
constexpr std::uint32_t k_accent = 0x5AFF8C; // selected tab and limit
constexpr std::uint32_t k_field = 0x141E14;  // text fields
constexpr std::uint32_t k_header = 0x303033; // table header row
constexpr std::uint32_t k_inner_border = 0x3B3B40;
constexpr std::uint32_t k_link = 0x5AAAFF;
constexpr std::uint32_t k_high_hits = 0xDC4242;

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// True when `pixel` is `background` blended at least halfway toward `colour`, as anti-aliased
// text of that colour is.
bool tinted(std::uint32_t pixel, std::uint32_t background, std::uint32_t colour) {
  int widest = 0;
  for (const int shift : {16, 8, 0}) {
    if (std::abs(channel(colour, shift) - channel(background, shift)) >
        std::abs(channel(colour, widest) - channel(background, widest))) {
      widest = shift;
    }
  }
  const int span = channel(colour, widest) - channel(background, widest);
  if (span == 0) {
    return false;
  }
  const double a = static_cast<double>(channel(pixel, widest) - channel(background, widest)) / span;
  if (a < 0.5 || a > 1.05) {
    return false;
  }
  for (const int shift : {16, 8, 0}) {
    const double expected = channel(background, shift) + a * (channel(colour, shift) - channel(background, shift));
    if (std::abs(channel(pixel, shift) - expected) > 14.0) {
      return false;
    }
  }
  return true;
}

// A button face: the toolkit's blue at 40 % over a dark row.
bool button_face(std::uint32_t pixel) {
  return channel(pixel, 0) > channel(pixel, 16) + 40 && channel(pixel, 0) > channel(pixel, 8) + 20;
}

struct Span {
  int left = 0;
  int right = 0;
  int width() const { return right - left + 1; }
};

// Runs of at least `min_width` pixels in row `y` between `x0` and `x1` that satisfy `match`.
std::vector<Span> runs(const Capture& image, int y, int x0, int x1, const std::function<bool(std::uint32_t)>& match,
                       int min_width = 1) {
  std::vector<Span> out;
  for (int x = x0; x <= x1;) {
    if (!match(image.at(x, y))) {
      ++x;
      continue;
    }
    Span run{x, x};
    while (x <= x1 && match(image.at(x, y))) {
      run.right = x++;
    }
    if (run.width() >= min_width) {
      out.push_back(run);
    }
  }
  return out;
}

std::function<bool(std::uint32_t)> equals(std::uint32_t colour) {
  return [colour](std::uint32_t p) { return p == colour; };
}

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

// The first solid block of `colour` at least `min_width` wide at or below `from_y`.
std::optional<Rect> find_block(const Capture& image, std::uint32_t colour, int min_width, int from_y) {
  for (int y = from_y; y < image.height; ++y) {
    const auto found = runs(image, y, 0, image.width - 1, equals(colour), min_width);
    if (found.empty()) {
      continue;
    }
    Rect r{found[0].left, y, found[0].right, y};
    while (r.bottom + 1 < image.height && image.at(r.left, r.bottom + 1) == colour) {
      ++r.bottom;
    }
    return r;
  }
  return std::nullopt;
}

// One table row as the screen shows it: its vertical extent and what it holds.
struct Row {
  int top = 0;
  int bottom = 0;
  std::vector<Span> buttons;  // left to right
  std::optional<Span> tinted; // the x extent of pixels of the colour asked for
};

// Widens `extent` to the pixels of row `y` tinted toward `colour`.
void add_tinted(const Capture& image, const Rect& table, int y, std::uint32_t colour, std::optional<Span>& extent) {
  const std::uint32_t background = image.at(table.left, y);
  for (const Span& r :
       runs(image, y, table.left, table.right, [&](std::uint32_t p) { return tinted(p, background, colour); })) {
    if (!extent) {
      extent = r;
    }
    extent->left = std::min(extent->left, r.left);
    extent->right = std::max(extent->right, r.right);
  }
}

// The rows of the Items table under `header`: one per row of buttons, with the extent of its
// link text.
std::vector<Row> button_rows(const Capture& image, const Rect& header) {
  std::vector<Row> rows;
  for (int y = header.bottom + 1; y < image.height; ++y) {
    auto buttons = runs(image, y, header.left, header.right, button_face, 20);
    if (buttons.empty()) {
      continue;
    }
    // The button's left padding is face colour from its top to its bottom.
    Row row{y, y, std::move(buttons), std::nullopt};
    while (row.bottom + 1 < image.height && button_face(image.at(row.buttons[0].left + 1, row.bottom + 1))) {
      ++row.bottom;
    }
    for (int line = row.top; line <= row.bottom; ++line) {
      add_tinted(image, header, line, k_link, row.tinted);
    }
    rows.push_back(std::move(row));
    y = row.bottom;
  }
  return rows;
}

// The rows of a table under `header` that hold text tinted toward `colour`, each with the
// extent of its text in `extent_colour` (by default the same colour).
std::vector<Row> text_rows(const Capture& image, const Rect& header, std::uint32_t colour,
                           std::optional<std::uint32_t> extent_colour = std::nullopt) {
  std::vector<Row> rows;
  bool open = false;
  for (int y = header.bottom + 1; y < image.height; ++y) {
    std::optional<Span> line;
    add_tinted(image, header, y, colour, line);
    if (!line) {
      open = false;
      continue;
    }
    if (!open) {
      rows.push_back(Row{y, y, {}, std::nullopt});
      open = true;
    }
    rows.back().bottom = y;
  }
  for (Row& row : rows) {
    for (int y = row.top; y <= row.bottom; ++y) {
      add_tinted(image, header, y, extent_colour.value_or(colour), row.tinted);
    }
  }
  return rows;
}

// Every line the stand-in opener wrote: its argument count, then each argument.
std::vector<std::string> opener_lines(const fs::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

class DesktopTables : public DesktopSandbox {
protected:
  void SetUp() override {
    if (!x11_.connected()) {
      GTEST_SKIP() << "no X display";
    }
    create_db(k_seed);
    // A stand-in for the desktop's opener that records its arguments.
    const fs::path bin = work_.path() / "bin";
    fs::create_directories(bin);
    const fs::path opener = bin / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << opener_log().string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    auto env = display_env();
    env["PATH"] = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    program_ = box_.start({}, env, work_.path(), work_.path() / "ui.log");
    const auto window = x11_.wait_for_window("Corvane CTI", 20s);
    ASSERT_TRUE(window) << read_text(work_.path() / "ui.log");
    window_ = *window;
    ASSERT_TRUE(x11_.wait_for_pixel(window_, 700, 600, k_panel, 20s));
    park_pointer();
  }

  void TearDown() override {
    if (program_) {
      x11_.request_close(window_);
      EXPECT_EQ(program_->wait_exit(10s), 0);
    }
  }

  fs::path opener_log() const { return work_.path() / "opener.log"; }

  // Keeps the pointer over the title, where it hovers nothing that changes colour.
  void park_pointer() { x11_.move_pointer(window_, 20, 6); }

  // Captures until `ready` holds for the image, for up to five seconds; the last capture
  // otherwise (saved beside the log for a look at the failure).
  Capture capture_when(const std::function<bool(const Capture&)>& ready, const char* what) {
    Capture image;
    for (int attempt = 0; attempt < 50; ++attempt) {
      image = x11_.capture(window_);
      if (ready(image)) {
        return image;
      }
      std::this_thread::sleep_for(100ms);
    }
    const fs::path saved = fs::temp_directory_path() / (std::string("corvane-desktop-") + what + ".png");
    image.save_png(saved.string());
    ADD_FAILURE() << "timed out waiting for " << what << "; screenshot " << saved;
    return image;
  }

  std::vector<std::string> wait_for_opener(std::size_t lines) {
    for (int attempt = 0; attempt < 50 && opener_lines(opener_log()).size() < lines; ++attempt) {
      std::this_thread::sleep_for(100ms);
    }
    return opener_lines(opener_log());
  }

  void type_into(const Rect& field, std::string_view text) {
    x11_.click(window_, field.centre_x(), field.centre_y());
    x11_.press_keys({"Control_L", "a"});
    x11_.type_text(text);
  }

  X11Session x11_;
  std::unique_ptr<Background> program_;
  unsigned long window_ = 0;
};

// The table's header row: the first rows below the top bar mostly in the header colour; the
// column borders and the labels cross it.
std::optional<Rect> header_of(const Capture& image) {
  const auto header_pixels = [&](int y) { return runs(image, y, 0, image.width - 1, equals(k_header)); };
  for (int y = 30; y < image.height; ++y) {
    auto spans = header_pixels(y);
    if (spans.size() < 2 || spans.back().right - spans.front().left < 400) {
      continue;
    }
    Rect r{spans.front().left, y, spans.back().right, y};
    while (r.bottom + 1 < image.height && image.at(r.left, r.bottom + 1) == k_header) {
      ++r.bottom;
    }
    return r;
  }
  return std::nullopt;
}

// The number of Items rows (with buttons), or of rows with text in `colour`.
std::size_t row_count(const Capture& image, std::optional<std::uint32_t> colour = std::nullopt) {
  const auto header = header_of(image);
  if (!header) {
    return 0;
  }
  return colour ? text_rows(image, *header, *colour).size() : button_rows(image, *header).size();
}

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
  x11_.press_keys({"Return"});
  park_pointer();
  Capture found = capture_when([](const Capture& c) { return row_count(c) == 1; }, "search-ioc");
  auto found_rows = button_rows(found, *header_of(found));
  ASSERT_EQ(found_rows.size(), 1u);
  ASSERT_TRUE(found_rows[0].tinted);
  EXPECT_GE(found_rows[0].tinted->width(), 64);

  // "_" matches any one character: "post_one" finds the address with "post one".
  type_into(*field, "post_one");
  x11_.press_keys({"Return"});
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
  x11_.press_keys({"Return"});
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
