#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace cti::gui {

struct TiApp;

using Clock = std::chrono::steady_clock;

// What one frame knows besides the application state: its time, and whether it asks the
// window for another frame without waiting for input.
struct Frame {
  Clock::time_point now;
  bool repaint = false;

  void request_repaint() { repaint = true; }
};

inline constexpr std::chrono::seconds k_toast_lifetime{3};

// The toast's fill alpha `elapsed` after it was set: 220, fading linearly to 0 over the last
// 0.4 s; none once three seconds have passed.
std::optional<std::uint8_t> toast_alpha(Clock::duration elapsed);

// The first frame's one reload of the Items list (count and rows with `items_limit`).
void run_first_frame(TiApp& app, Frame& frame);

// Drops a toast that is three seconds old; returns its alpha for this frame when it stays.
std::optional<std::uint8_t> age_toast(TiApp& app, const Frame& frame);

// True while something may change without input: a job or check in flight, or a toast fading.
// The window then keeps drawing at a short interval instead of waiting for input.
bool wants_timed_redraw(const TiApp& app);

} // namespace cti::gui
