#pragma once

#include <filesystem>
#include <optional>

#include "attack_flow_ui/flow_state.hpp"
#include "db/db.hpp"
#include "gui/shell.hpp"
#include "ingest/ingest_model.hpp"
#include "ingest/stats_model.hpp"
#include "main/first_screen.hpp"
#include "main/keyboard_model.hpp"
#include "mitretech/techniques_model.hpp"
#include "panel/list_reads.hpp"
#include "panel/panel_model.hpp"
#include "ref_intel_ui/actor_model.hpp"
#include "rules/rule_export_model.hpp"
#include "search/search_model.hpp"
#include "summary/summary_model.hpp"
#include "update/update_model.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace cti::main {

// The application record, owned by the window's run and touched by the UI thread only: the shell
// that every part shares, the state of each feature, and what the frame loop keeps itself. A job
// in flight refers to the states it changes, so the record stays where it was made.
struct TiApp {
  // Puts the job slots of every feature into the shell's list, in the order a frame polls them.
  // A record without a connection (the file could not be opened) is made only to show its
  // `start_failure`.
  TiApp(std::filesystem::path path, std::optional<db::Db> connection, const gui::ThemePalette& theme);
  TiApp(const TiApp&) = delete;
  TiApp& operator=(const TiApp&) = delete;

  gui::Shell shell;
  panel::Lists lists;
  search::SearchState search;
  ingest::IngestState ingest;
  ingest::StatsState stats;
  summary::SummaryState summary;
  update::UpdateState update;
  ref_intel_ui::ActorsState actors;
  attack_flow_ui::FlowState flow;
  mitretech::TechniquesState techniques;
  weekly_report::WeeklyState weekly;
  rules::RuleExportState rule_export;
  bool first_frame_done = false;
  bool show_about = false;
  KeyboardState keyboard;
  // The read of the first screen, which the first frame starts, and why the program ends when
  // it failed.
  gui::JobSlot<Result<FirstScreen>> first_screen{"Loading…"};
  std::optional<Error> start_failure;

  // What the central panel shows and acts on.
  panel::Panel central_panel();
};

} // namespace cti::main
