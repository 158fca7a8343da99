#pragma once

#include <array>

namespace cti::gui {
struct TiApp;
struct Frame;
} // namespace cti::gui

namespace cti::ingest {

// The labels of the top bar's job buttons, left to right.
inline constexpr std::array<const char*, 3> k_job_buttons{"↓ Ingest (yesterday)", "Enrich IOCs", "⇩ Export STIX"};

// The top bar's job buttons on one line from the cursor on: "↓ Ingest (yesterday)", "Enrich
// IOCs" and "⇩ Export STIX". None is ever disabled; a click on a job in flight starts nothing.
void draw_job_buttons(gui::TiApp& app, gui::Frame& frame);

} // namespace cti::ingest
