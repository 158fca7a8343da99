#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop_sandbox.hpp"
#include "patience.hpp"
#include "x11_window.hpp"

// Screen analysis for the desktop program's black-box tests, and a fixture that starts the
// program on a display with a stand-in opener.
namespace cti::test {

// Fixed colours of the tables, whatever the theme.
constexpr std::uint32_t k_header = 0x303033; // table header row
constexpr std::uint32_t k_inner_border = 0x3B3B40;
constexpr std::uint32_t k_link = 0x5AAAFF;
constexpr std::uint32_t k_high_hits = 0xDC4242;

// The Terminal Green theme, which most tests seed.
constexpr std::uint32_t k_panel = 0x0C120C;
constexpr std::uint32_t k_accent = 0x5AFF8C; // selected tab and limit
constexpr std::uint32_t k_field = 0x141E14;  // text fields and progress-bar troughs
constexpr std::uint32_t k_text = 0xAAFFAA;

inline int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// True when `pixel` is `background` blended at least halfway toward `colour`, as anti-aliased
// text of that colour is.
inline bool tinted(std::uint32_t pixel, std::uint32_t background, std::uint32_t colour) {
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
inline bool button_face(std::uint32_t pixel) {
  return channel(pixel, 0) > channel(pixel, 16) + 40 && channel(pixel, 0) > channel(pixel, 8) + 20;
}

struct Span {
  int left = 0;
  int right = 0;
  int width() const { return right - left + 1; }
  int centre() const { return (left + right) / 2; }
};

// Runs of at least `min_width` pixels in row `y` between `x0` and `x1` that satisfy `match`.
inline std::vector<Span> runs(const Capture& image, int y, int x0, int x1,
                              const std::function<bool(std::uint32_t)>& match, int min_width = 1) {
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

inline std::function<bool(std::uint32_t)> equals(std::uint32_t colour) {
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
inline std::optional<Rect> find_block(const Capture& image, std::uint32_t colour, int min_width, int from_y) {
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
inline void add_tinted(const Capture& image, const Rect& table, int y, std::uint32_t colour,
                       std::optional<Span>& extent) {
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
inline std::vector<Row> button_rows(const Capture& image, const Rect& header) {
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
inline std::vector<Row> text_rows(const Capture& image, const Rect& header, std::uint32_t colour,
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
inline std::vector<std::string> opener_lines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The table's header row: the first rows below the top bar mostly in the header colour; the
// column borders and the labels cross it.
inline std::optional<Rect> header_of(const Capture& image) {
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
inline std::size_t row_count(const Capture& image, std::optional<std::uint32_t> colour = std::nullopt) {
  const auto header = header_of(image);
  if (!header) {
    return 0;
  }
  return colour ? text_rows(image, *header, *colour).size() : button_rows(image, *header).size();
}

// The desktop program started in the sandbox on the test's display, in the work folder, with a
// stand-in "xdg-open" first on PATH that records its arguments; asked to close at the end,
// when it must exit with status 0.
class DesktopWindow : public DesktopSandbox {
protected:
  // Starts the program with `env` added to the display's variables, and waits until its
  // window shows `panel` (the theme's panel colour) at (700, 600) and then draws no more.
  void start_program(std::uint32_t panel, const std::map<std::string, std::string>& env = {}) {
    // A stand-in for the desktop's opener that records its arguments.
    const std::filesystem::path bin = work_.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path opener = bin / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << opener_log().string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    auto all = display_env();
    all["PATH"] = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    for (const auto& [name, value] : env) {
      all[name] = value;
    }
    program_ = box_.start({}, all, work_.path(), log_path());
    const auto window = x11_.wait_for_window("Corvane CTI", std::chrono::seconds(20));
    ASSERT_TRUE(window) << read_text(log_path());
    window_ = *window;
    ASSERT_TRUE(x11_.wait_for_pixel(window_, 700, 600, panel, std::chrono::seconds(20)));
    // The window shows before the lists are read: its frames go on while they load, and until
    // the tables have taken the width of what they show.
    x11_.wait_for_frames(window_, 1000, std::chrono::seconds(20));
    park_pointer();
  }

  void TearDown() override {
    if (program_ && program_->running()) {
      x11_.request_close(window_);
      EXPECT_EQ(program_->wait_exit(std::chrono::seconds(10)), 0);
    }
  }

  std::filesystem::path opener_log() const { return work_.path() / "opener.log"; }
  std::filesystem::path log_path() const { return work_.path() / "ui.log"; }

  // Keeps the pointer over the title, where it hovers nothing that changes colour.
  void park_pointer() { x11_.move_pointer(window_, 20, 6); }

  // Captures after each frame until `ready` holds for the image, and still holds after the
  // program has drawn afresh, for up to five seconds (longer under a sanitizer); the last capture
  // otherwise (saved beside the log for a look at the failure).
  Capture capture_when(const std::function<bool(const Capture&)>& ready, const char* what) {
    Capture image;
    for (const auto deadline = std::chrono::steady_clock::now() + patient(std::chrono::seconds(5));
         std::chrono::steady_clock::now() < deadline;) {
      image = x11_.capture(window_);
      if (ready(image)) {
        // The frame caught may be one the program is still laying out: a table takes the width
        // of rows just loaded a frame after it shows them. Frames drawn afresh show where things
        // stay, so the caller clicks where they are.
        x11_.redraw(window_);
        Capture again = x11_.capture(window_);
        // The same picture needs no second look, which an instrumented build takes long over.
        if (again == image || ready(again)) {
          return again;
        }
        image = std::move(again);
        continue;
      }
      x11_.wait_for_frames(window_, 1, std::chrono::milliseconds(100));
    }
    const std::filesystem::path saved =
        std::filesystem::temp_directory_path() / (std::string("corvane-desktop-") + what + ".png");
    image.save_png(saved.string());
    ADD_FAILURE() << "timed out waiting for " << what << "; screenshot " << saved;
    return image;
  }

  // Lets the program draw `frames` frames (or go idle), so that what an input before would have
  // started has started: for checks that something did not happen.
  void let_frames_pass(int frames = 3) { x11_.wait_for_frames(window_, frames, std::chrono::seconds(2)); }

  std::vector<std::string> wait_for_opener(std::size_t lines) {
    for (int attempt = 0; attempt < 500 && opener_lines(opener_log()).size() < lines; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return opener_lines(opener_log());
  }

  void type_into(const Rect& field, std::string_view text) {
    x11_.click(window_, field.centre_x(), field.centre_y());
    x11_.press_keys(window_, {"Control_L", "a"});
    x11_.type_text(window_, text);
  }

  X11Session x11_;
  std::unique_ptr<Background> program_;
  unsigned long window_ = 0;
};

} // namespace cti::test
