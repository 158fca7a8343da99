#include "gui/frame_model.hpp"

#include <algorithm>

#include "gui/ti_app.hpp"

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
  return static_cast<std::uint8_t>(std::clamp(left / k_fade_seconds * k_toast_alpha, 0.0, 255.0));
}

void run_first_frame(TiApp& app, Frame& frame) {
  if (app.first_frame_done) {
    return;
  }
  app.first_frame_done = true;
  reload_items(app);
  frame.request_repaint();
}

std::optional<std::uint8_t> age_toast(TiApp& app, const Frame& frame) {
  if (!app.toast) {
    return std::nullopt;
  }
  const auto alpha = toast_alpha(frame.now - app.toast->set_at);
  if (!alpha) {
    app.toast.reset();
  }
  return alpha;
}

bool wants_timed_redraw(const TiApp& app) {
  return app.toast || app.ingest_rx || app.enrich_rx || app.stats_rx || app.summary_rx || app.update_rx ||
         app.techniques_rx || app.weekly_rx || app.items_rx || app.iocs_rx || app.search_rx || app.stix_export_rx ||
         app.rules_export_rx;
}

namespace {

template <class T> bool receiver_has_message(const std::optional<Receiver<T>>& rx) { return rx && rx->has_message(); }

} // namespace

bool message_waiting(const TiApp& app) {
  return receiver_has_message(app.ingest_rx) || receiver_has_message(app.enrich_rx) ||
         receiver_has_message(app.stats_rx) || receiver_has_message(app.summary_rx) ||
         receiver_has_message(app.update_rx) || receiver_has_message(app.techniques_rx) ||
         receiver_has_message(app.weekly_rx) || receiver_has_message(app.items_rx) ||
         receiver_has_message(app.iocs_rx) || receiver_has_message(app.search_rx) ||
         receiver_has_message(app.stix_export_rx) || receiver_has_message(app.rules_export_rx);
}

FrameKind frame_kind(const FrameNeeds& needs) {
  if (needs.frames_owed || needs.repaint_asked || needs.message_waiting) {
    return FrameKind::full;
  }
  if (needs.spinning) {
    return needs.backdrop_kept ? FrameKind::animation : FrameKind::full;
  }
  return FrameKind::none;
}

Clock::duration display_period(int refresh_hz) {
  const int hz = refresh_hz > 0 ? refresh_hz : k_default_refresh_hz;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
}

FramePacer::FramePacer(Clock::duration period)
    : display_period_(period), animation_period_(std::max(period, display_period(k_animation_fps))) {}

Clock::time_point FramePacer::next_frame(bool animation_only) const {
  if (!last_start_) {
    return Clock::time_point::min();
  }
  return *last_start_ + (animation_only ? animation_period_ : display_period_);
}

} // namespace cti::gui
