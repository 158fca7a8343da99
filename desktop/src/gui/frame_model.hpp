#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace cti::gui {

struct Shell;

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

// Drops a toast that is three seconds old; returns its alpha for this frame when it stays.
std::optional<std::uint8_t> age_toast(Shell& shell, const Frame& frame);

// True while something may change without input: a job of the shell's slots in flight, or a
// toast fading. The window then wakes at a short interval to look for its outcome instead of
// waiting for input.
bool wants_timed_redraw(const Shell& shell);

// True when the outcome of a job of the shell's slots has come and waits to be taken.
bool message_waiting(const Shell& shell);

// What the window draws now. A full frame lays out and draws the whole window; an animation
// frame only turns the spinners over the picture that the last full frame left beneath them.
enum class FrameKind { none, full, animation };

// What decides the kind of the next frame.
struct FrameNeeds {
  bool frames_owed = false;     // input came, or the window woke for it: ImGui settles over a few frames
  bool repaint_asked = false;   // the last frame changed what the window shows
  bool message_waiting = false; // an outcome waits to be taken, which only a full frame does
  bool spinning = false;        // the last frame drew spinners
  bool backdrop_kept = false;   // the picture beneath its spinners is kept
};

// Full when input, a changed frame or a waiting outcome asks for one; else an animation frame
// while spinners turn over a kept picture (a full one when it is not kept); else none.
FrameKind frame_kind(const FrameNeeds& needs);

// The time between two refreshes of a display of `refresh_hz`; that of 60 Hz when the rate is
// not known (0 or less).
Clock::duration display_period(int refresh_hz);

// Spaces the frames: one drawn for input or a state change comes at least a display period after
// the one before, and one drawn only because something animates (a spinner, a fading toast) at
// least a thirtieth of a second after it, or a display period when the display is slower. So no
// loop outruns the display, and where no vertical sync paces the swaps an animation costs 30
// frames a second at most.
class FramePacer {
public:
  explicit FramePacer(Clock::duration period);

  // Records that a frame started at `at`.
  void frame_started(Clock::time_point at) { last_start_ = at; }

  // The earliest start of the next frame; `animation_only` when nothing but an animation asks
  // for it.
  Clock::time_point next_frame(bool animation_only) const;

private:
  Clock::duration display_period_;
  Clock::duration animation_period_;
  std::optional<Clock::time_point> last_start_;
};

} // namespace cti::gui
