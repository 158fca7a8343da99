#pragma once

namespace cti::gui {
struct TiApp;
struct Frame;
} // namespace cti::gui

namespace cti::ingest {

// The top bar's job buttons, each after a SameLine(): "↓ Ingest (yesterday)", "Enrich IOCs"
// and "⇩ Export STIX". None is ever disabled; a click on a job in flight starts nothing.
void draw_job_buttons(gui::TiApp& app, gui::Frame& frame);

} // namespace cti::ingest
