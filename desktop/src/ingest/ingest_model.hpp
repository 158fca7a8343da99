#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "gui/job_slot.hpp"

namespace cti::gui {
struct Shell;
enum class ViewTab;
} // namespace cti::gui

namespace cti::panel {
struct Lists;
}

namespace cti::ingest {

// The top bar's jobs: the ingest (its failure text in `ingest.error`), the enrichment with its
// last outcome, and the STIX export.
struct IngestState {
  gui::JobSlot<gui::JobResult> ingest;
  gui::JobSlot<gui::JobResult> enrich;
  std::optional<gui::JobResult> enrich_result;
  gui::JobSlot<gui::JobResult> stix_export{"Exporting STIX…"};

  std::array<gui::AnyJobSlot*, 3> jobs() { return {&stix_export, &ingest, &enrich}; }
};

// Runs the console program's `ingest-yesterday-only` on `db_path` (CORVANE_TI_DB when set
// instead) in the database's folder and waits for it: " ✔ Ingest completed" on exit code 0,
// else a failure text with the exit status and both output streams whole.
gui::JobResult run_ingest_job(const std::filesystem::path& db_path);

// The same for `enrich-iocs`: "Enrichment completed", or its failure text.
gui::JobResult run_enrich_job(const std::filesystem::path& db_path);

// "↓ Ingest (yesterday)": unless an ingest is in flight, clears the last error and starts the job
// on a copy of the shell's database path; its outcome is applied by show_ingest_outcome, on the
// tab shown now.
void start_ingest_job(IngestState& state, panel::Lists& lists, gui::Shell& shell);

// The outcome of the ingest started on `tab`: a success reloads the Items then the IOC list and
// shows its text as that tab's message; a failure shows "Ingest failed: " and the text, a job gone
// without one "Ingest worker disconnected".
void show_ingest_outcome(IngestState& state, panel::Lists& lists, gui::Shell& shell, gui::ViewTab tab,
                         gui::Polled<gui::JobResult> outcome);

// "Enrich IOCs": unless an enrichment is in flight, clears the last outcome and starts the job;
// its outcome is applied by show_enrich_outcome, on the tab shown now.
void start_enrich_job(IngestState& state, panel::Lists& lists, gui::Shell& shell);

// The outcome of the enrichment started on `tab`, kept in `enrich_result`: a success reloads the
// IOC list and shows its text as that tab's message, a failure "Enrich failed: " and the text. A
// job gone without one says "Enrich worker disconnected", unless an outcome is kept already.
void show_enrich_outcome(IngestState& state, panel::Lists& lists, gui::Shell& shell, gui::ViewTab tab,
                         gui::Polled<gui::JobResult> outcome);

} // namespace cti::ingest
