#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cti::test {

// A captured window image: 8-bit red, green, blue per pixel, row by row from the top.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // The colour at (`x`, `y`) as 0xRRGGBB.
  std::uint32_t at(int x, int y) const;
  // Writes the image as PNG, for looking at a failure.
  bool save_png(const std::string& path) const;

  bool operator==(const Capture&) const = default;
};

// What the window system knows of a top-level window.
struct WindowFacts {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0; // from the size hints, 0 when none
  int min_height = 0;
  int icon_width = 0; // the first icon image of _NET_WM_ICON, 0 when none
  int icon_height = 0;
};

class SharedImage;

// A connection to the X display named by DISPLAY, for black-box tests of the desktop program.
class X11Session {
public:
  X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;
  ~X11Session();

  bool connected() const { return display_ != nullptr; }

  // The mapped top-level window titled `title`, waiting up to `limit` for it to appear.
  std::optional<unsigned long> wait_for_window(const std::string& title, std::chrono::milliseconds limit);
  WindowFacts facts(unsigned long window);
  Capture capture(unsigned long window);
  // Waits up to `limit` until the pixel at (`x`, `y`) of `window` is `rgb`.
  bool wait_for_pixel(unsigned long window, int x, int y, std::uint32_t rgb, std::chrono::milliseconds limit);
  // Moves the pointer to (`x`, `y`) in `window` and clicks the left button: the button is let go
  // once the program has read the press (or after `hold`, for a test of a held click), and the
  // call returns once it has read the release.
  void click(unsigned long window, int x, int y, std::optional<std::chrono::milliseconds> hold = std::nullopt);
  // Moves the pointer to (`x`, `y`) in `window` without clicking, returning once the program has
  // read the move.
  void move_pointer(unsigned long window, int x, int y);
  // Types the UTF-8 `text` on the keyboard, with Shift where an ASCII character needs it and any
  // other character on a spare key for the while, returning once the program owning `window` has
  // read it.
  void type_text(unsigned long window, std::string_view text);
  // Presses the keys named by X keysym names (e.g. "Control_L", "a") together and lets go, returning
  // once the program owning `window` has read the presses (it reads the releases a frame later).
  void press_keys(unsigned long window, std::initializer_list<std::string_view> keysyms);
  // Presses and lets go of each key named in turn, back to back as a key sender does, without
  // waiting for the program between them; returns once the program owning `window` has read them.
  void tap_keys(unsigned long window, std::initializer_list<std::string_view> keysyms);
  // The text of the CLIPBOARD selection as UTF-8, asking its owner for up to `limit`.
  std::optional<std::string> clipboard_text(std::chrono::milliseconds limit);
  // Resizes `window` to `width` × `height` (no window manager holds it to its size hints) and
  // waits up to `limit` until it has that size.
  bool resize(unsigned long window, int width, int height, std::chrono::milliseconds limit);
  // Asks the window to close, as a window manager's close button does.
  void request_close(unsigned long window);
  // Waits until the program has drawn `count` frames into `window` since the call, or has drawn
  // none for a moment (it waits for input then: there is nothing more to see), or `limit` has
  // passed. Frames are seen through the X damage their drawing leaves; without the DAMAGE
  // extension this waits the moment.
  void wait_for_frames(unsigned long window, int count, std::chrono::milliseconds limit);
  // Waits until the program has drawn `count` frames into `window` since the call, or `limit` has
  // passed, however long it pauses between them: for drawing that goes on by itself (an
  // animation), where a pause is a busy machine.
  void wait_for_animation(unsigned long window, int count, std::chrono::milliseconds limit);
  // Has the program owning `window` draw afresh, as after input, and returns once it has drawn
  // three frames: an exposure of one pixel, which changes nothing it shows and wakes it like input.
  void redraw(unsigned long window);
  // The frames drawn into `window` so far (from the first call on), reading what the server has
  // reported.
  long frames_drawn(unsigned long window);

private:
  // Returns once the program owning `window` has read the press or key sent before: two frames
  // drawn since.
  void let_input_land(unsigned long window);
  // wait_for_frames, which stops early on a pause in the drawing only when `stop_when_idle`.
  void await_frames(unsigned long window, int count, std::chrono::milliseconds limit, bool stop_when_idle);

  void* display_ = nullptr;
  int damage_event_base_ = -1; // -1: the server has no DAMAGE extension
  // Per window: its damage object and the frames counted.
  std::map<unsigned long, std::pair<unsigned long, long>> damage_;
  // Where captures are read, kept while they have the same size.
  std::unique_ptr<SharedImage> shared_;
};

} // namespace cti::test
