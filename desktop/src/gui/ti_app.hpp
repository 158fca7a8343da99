#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "gui/actor_rows.hpp"
#include "gui/item.hpp"
#include "gui/item_reads.hpp"
#include "gui/job_channel.hpp"
#include "gui/theme.hpp"

namespace cti::gui {

// What the central panel shows.
enum class ViewTab { items, iocs, actors };

// A short confirmation shown centred until it is three seconds old.
struct Toast {
  std::string text;
  std::chrono::steady_clock::time_point set_at;
};

// The application state: one record, owned and touched by the UI thread only. Job threads get
// copies of what they need and the sending end of a channel, never this record.
struct TiApp {
  TiApp(std::filesystem::path path, db::Db connection, const ThemePalette& theme)
      : db_path(std::move(path)), conn(std::move(connection)), palette(theme) {}

  // Start-up and frame loop.
  std::filesystem::path db_path;
  db::Db conn; // the UI thread's connection, with the main schema run on it
  ThemePalette palette;
  ViewTab tab = ViewTab::items;
  bool first_frame_done = false;
  std::optional<Toast> toast;
  bool show_about = false;

  // Items, IOCs and search.
  std::vector<ReportRow> item_rows;
  std::int64_t item_total = 0;
  std::int64_t items_limit = 50;
  std::vector<IocRow> ioc_rows;
  std::int64_t ioc_limit = 100; // every reload after start-up; the first load takes 50
  std::optional<std::string> status_text;
  std::optional<std::string> ioc_status;
  std::string ioc_filter;
  std::string search_text;
  std::vector<Item> search_results;
  bool search_active = false;
  bool search_focus_requested = false; // the search field takes the keyboard in the next frame
  // The list reads and the search in flight, off the frame loop. An Items read that reports its
  // outcome replaces only the status text shown when it began, never a newer message.
  std::optional<Receiver<ItemsRead>> items_rx;
  bool items_status_reported = false;
  std::optional<std::string> items_status_at_start;
  std::optional<Receiver<IocsRead>> iocs_rx;
  std::optional<Receiver<SearchOutcome>> search_rx;
  std::shared_ptr<std::atomic<bool>> search_cancel; // set to stop the search in flight

  // Console-program jobs.
  std::optional<Receiver<JobResult>> ingest_rx;
  bool ingest_running = false;
  bool ingest_busy = false;
  std::optional<std::string> ingest_error;
  std::optional<Receiver<JobResult>> enrich_rx;
  bool enrich_running = false;
  bool enrich_busy = false;
  std::optional<JobResult> enrich_result;
  std::optional<Receiver<JobResult>> stats_rx;
  std::string stats_output;
  std::optional<std::string> stats_error;
  std::uint32_t stats_days = 14;
  bool stats_include_junk = false;
  bool show_stats_window = false;
  bool stats_running = false;
  // The settings of the run in flight, and whether a press since its start asked for a run.
  std::uint32_t stats_run_days = 0;
  bool stats_run_include_junk = false;
  bool stats_refresh_queued = false;
  std::optional<Receiver<SummaryResult>> summary_rx;
  std::optional<std::int64_t> summary_item_id;
  bool show_summary_window = false;
  std::string summary_text;
  std::optional<std::string> summary_error;
  bool summary_running = false;
  // The STIX and rule exports in flight, one of each at a time; the label names the rule kind.
  std::optional<Receiver<ExportOutcome>> stix_export_rx;
  std::optional<Receiver<ExportOutcome>> rules_export_rx;
  std::string rules_export_label;

  // Update check.
  std::string release_base_url; // the release host this build asks, fixed at build time
  std::optional<Receiver<UpdateOutcome>> update_rx;
  bool update_checking = false;
  std::optional<std::string> update_message;
  std::optional<std::string> update_version;
  std::optional<std::string> update_download_url;
  bool show_update_available = false;
  bool show_up_to_date = false;
  bool show_update_failed = false;

  // Analysis views.
  std::vector<ActorRow> actor_rows;
  std::string actor_filter;
  std::optional<std::int64_t> selected_actor_id;
  std::optional<ActorDetail> actor_detail;
  std::optional<std::string> actor_error;
  std::optional<std::int64_t> flow_item;
  bool flow_open = false;
  std::optional<std::int64_t> techniques_item;
  std::optional<Receiver<TechniquesOutcome>> techniques_rx;
  std::vector<std::string> technique_lines;
  std::optional<std::string> techniques_error;
  bool techniques_running = false;
  bool techniques_open = false;
  std::optional<Receiver<JobResult>> weekly_rx;
  std::string weekly_text;
  std::optional<std::string> weekly_error;
  bool weekly_running = false;
  bool weekly_open = false;
};

} // namespace cti::gui
