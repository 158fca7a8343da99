#pragma once

#include <array>

namespace cti::gui {
struct Shell;
struct Frame;
} // namespace cti::gui

namespace cti::panel {
struct Lists;
}

namespace cti::ingest {

struct IngestState;

// The labels of the top bar's job buttons, left to right.
inline constexpr std::array<const char*, 3> k_job_buttons{"↓ Ingest (yesterday)", "Enrich IOCs", "⇩ Export STIX"};

// The top bar's job buttons on one line from the cursor on: "↓ Ingest (yesterday)", "Enrich
// IOCs" and "⇩ Export STIX". None is ever disabled; a click on a job in flight starts nothing.
void draw_job_buttons(IngestState& state, panel::Lists& lists, gui::Shell& shell, gui::Frame& frame);

} // namespace cti::ingest
