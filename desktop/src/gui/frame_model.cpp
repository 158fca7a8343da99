/*
 * Turns the shell's toast and job state into per-frame decisions: how opaque the toast is and when
 * it goes, which kind of frame to draw, and the earliest time the next one may start. age_toast
 * asks toast_alpha with the frame's time and resets the shell's toast once that returns none, so
 * it is called once per frame. FramePacer gives the earliest possible time until frame_started has
 * recorded a start.
 */
#include "gui/frame_model.hpp"

#include <algorithm>

#include "gui/shell.hpp"

namespace cti::gui {

namespace {

constexpr double k_fade_seconds = 0.4;
constexpr int k_default_refresh_hz = 60;
constexpr int k_animation_fps = 30;
constexpr double k_toast_alpha = 220.0;

} // namespace

std::optional<std::uint8_t> toast_alpha(Clock::duration elapsed) {
  if (elapsed >= k_toast_lifetime) {
    return std::nullopt;
  }
  const double left = std::chrono::duration<double>(k_toast_lifetime - elapsed).count();
  if (left >= k_fade_seconds) {
    return static_cast<std::uint8_t>(k_toast_alpha);
  }
  // In the last 0.4 s the alpha falls linearly: with 0.1 s left, 0.1 / 0.4 × 220 = 55.
  return static_cast<std::uint8_t>(std::clamp(left / k_fade_seconds * k_toast_alpha, 0.0, 255.0));
}

std::optional<std::uint8_t> age_toast(Shell& shell, const Frame& frame) {
  if (!shell.toast) {
    return std::nullopt;
  }
  const auto alpha = toast_alpha(frame.now - shell.toast->set_at);
  if (!alpha) {
    shell.toast.reset();
  }
  return alpha;
}

bool wants_timed_redraw(const Shell& shell) { return shell.toast || any_running(shell.jobs); }

bool message_waiting(const Shell& shell) { return any_waiting(shell.jobs); }

FrameKind frame_kind(const FrameNeeds& needs) {
  if (needs.frames_owed || needs.repaint_asked || needs.message_waiting) {
    return FrameKind::full;
  }
  // An animation frame draws only over the picture kept from the last full frame, so spinners with
  // no kept picture need a full frame.
  if (needs.spinning) {
    return needs.backdrop_kept ? FrameKind::animation : FrameKind::full;
  }
  return FrameKind::none;
}

Clock::duration display_period(int refresh_hz) {
  const int hz = refresh_hz > 0 ? refresh_hz : k_default_refresh_hz;
  // For example, 144 Hz gives about 6.9 ms; 0 or a negative rate gives 1/60 s.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

// The animation period is the longer of the display period and 1/30 s: about 33 ms at 60 Hz, but
// 50 ms at 20 Hz.
FramePacer::FramePacer(Clock::duration period)
    : display_period_(period), animation_period_(std::max(period, display_period(k_animation_fps))) {}

Clock::time_point FramePacer::next_frame(bool animation_only) const {
  if (!last_start_) {
    // Before any frame has started, the earliest possible time lets the first frame start at once.
    return Clock::time_point::min();
  }
  return *last_start_ + (animation_only ? animation_period_ : display_period_);
}

} // namespace cti::gui
