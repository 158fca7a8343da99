#include <gtest/gtest.h>

#include "desktop_window.hpp"

using namespace std::chrono_literals;

namespace cti::test {
namespace {

constexpr std::string_view k_keyboard_seed = R"sql(
  INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
  INSERT INTO items (source, source_url, item_url, title, published_at) VALUES
    ('Feed A', 'https://a.example/', 'https://a.example/1', 'First', '2024-05-02T10:00:00Z'),
    ('Feed B', 'https://b.example/', 'https://b.example/2', 'Second', '2024-05-03T10:00:00Z');
)sql";

// The toolkit's frame around the focused control; the About window.
constexpr std::uint32_t k_focus_frame_colour = 0x4296FA;
constexpr std::uint32_t k_about_window_fill = 0x16161A;

// The bounds of the focus frame on screen; none when no control shows the focus.
std::optional<Rect> focus_frame(const Capture& image) {
  std::optional<Rect> frame;
  int pixels = 0;
  for (int y = 0; y < image.height; ++y) {
    for (const Span& run : runs(image, y, 0, image.width - 1, equals(k_focus_frame_colour))) {
      pixels += run.width();
      if (!frame) {
        frame = Rect{run.left, y, run.right, y};
      }
      frame->left = std::min(frame->left, run.left);
      frame->right = std::max(frame->right, run.right);
      frame->bottom = y;
    }
  }
  return pixels >= 20 ? frame : std::nullopt;
}

class DesktopKeyboard : public DesktopWindow {
protected:
  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    create_db(k_keyboard_seed);
    start_program(k_panel);
    first_ = capture_when([](const Capture& c) { return row_count(c) == 2; }, "first-screen");
  }

  // Presses Tab (with Shift when `back`) and returns where the focus shows once it has moved
  // from `from`.
  std::optional<Rect> tab(const std::optional<Rect>& from, bool back = false) {
    if (back) {
      x11_.press_keys(window_, {"Shift_L", "Tab"});
    } else {
      x11_.press_keys(window_, {"Tab"});
    }
    const Capture image = capture_when(
        [&](const Capture& c) {
          const auto now = focus_frame(c);
          return now && (!from || now->left != from->left || now->top != from->top);
        },
        "focus-moved");
    return focus_frame(image);
  }

  Capture first_;
};

TEST_F(DesktopKeyboard, TabWalksTheControlsInOrderEnterPressesEscapeCloses) {
  // From the start, Tab goes to the top bar's first control, "Items", the selected tab, and on
  // along the bar from left to right.
  const auto tabs = runs(first_, 8, 0, first_.width - 1, equals(0x5AFF8C));
  ASSERT_EQ(tabs.size(), 1u);
  std::optional<Rect> at = tab(std::nullopt);
  ASSERT_TRUE(at);
  EXPECT_LE(at->left, tabs[0].left);
  EXPECT_GE(at->right, tabs[0].right);
  const int bar_bottom = at->bottom;
  for (int i = 1; i < 12; ++i) {
    const auto next = tab(at);
    ASSERT_TRUE(next) << i;
    EXPECT_GT(next->left, at->right - 4) << "control " << i << " lies right of the one before";
    EXPECT_LE(next->bottom, bar_bottom + 2) << i;
    at = next;
  }
  // The last control of the bar, "?", is at its right end; then the central panel, below it.
  EXPECT_GT(at->right, first_.width - 40);
  const auto last_of_bar = at;
  at = tab(at);
  ASSERT_TRUE(at);
  EXPECT_GT(at->top, bar_bottom);
  at = tab(at, true);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->left, last_of_bar->left);

  // Enter presses "?": the About window opens; Escape closes it.
  x11_.press_keys(window_, {"Return"});
  // The About window stands 12 points from the right edge and 44 from the top.
  const auto about_shown = [](const Capture& c) { return c.at(c.width - 16, 74) == k_about_window_fill; };
  capture_when(about_shown, "about-open");
  x11_.press_keys(window_, {"Escape"});
  capture_when([&](const Capture& c) { return !about_shown(c); }, "about-closed");
}

TEST_F(DesktopKeyboard, CtrlFTakesTheKeyboardToTheSearchField) {
  // From the IOCs tab: "IOCs" is the label right of the selected "Items".
  const auto tabs = runs(first_, 8, 0, first_.width - 1, equals(0x5AFF8C));
  ASSERT_EQ(tabs.size(), 1u);
  x11_.click(window_, tabs[0].right + 20, 8);
  park_pointer();
  capture_when([](const Capture& c) { return !header_of(c) || row_count(c) != 2; }, "iocs-tab");

  x11_.press_keys(window_, {"Control_L", "f"});
  x11_.type_text(window_, "b.example/2");
  x11_.press_keys(window_, {"Return"});
  capture_when([](const Capture& c) { return row_count(c) == 1; }, "searched");
}

// Keys pressed and let go between two of the program's frames are each taken, in order with the
// text typed around them. (The same key tapped twice that fast is one press and a repeat to the
// window system.)
TEST_F(DesktopKeyboard, QuickTapsAreNotLost) {
  x11_.press_keys(window_, {"Control_L", "f"});
  x11_.type_text(window_, "b.example/2yx");
  x11_.tap_keys(window_, {"BackSpace", "Left", "Delete"});
  x11_.press_keys(window_, {"Return"});
  capture_when([](const Capture& c) { return row_count(c) == 1; }, "searched");
}

} // namespace
} // namespace cti::test
