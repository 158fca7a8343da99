#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "db/db.hpp"
#include "gui/job_slot.hpp"
#include "util/time.hpp"

namespace cti::gui {
struct Shell;
struct Frame;
} // namespace cti::gui

namespace cti::weekly_report {

// The "Weekly Report" window: the report and its build in flight (its failure text, and an
// export's, in `job.error`).
struct WeeklyState {
  bool open = false;
  std::string text;
  gui::JobSlot<gui::JobResult> job;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// A name and how often it occurs: an IOC type, a source, a day, a CVE, a malware family.
struct CountRow {
  std::string name;
  std::int64_t count = 0;
};

struct TechniqueCount {
  std::string id;
  std::string name; // empty when the mapping stored none
  std::int64_t count = 0;
};

struct NotableItem {
  std::int64_t id = 0;
  std::string title;
  std::string url;
  std::string source;
  std::string confidence;
};

// Everything the report says about the last seven days, in the order it is read.
struct WeeklyFigures {
  std::int64_t items = 0;
  std::int64_t iocs = 0;
  std::vector<CountRow> ioc_types;
  std::vector<CountRow> top_sources;
  std::vector<CountRow> items_per_day;
  std::vector<CountRow> iocs_per_day;
  std::vector<TechniqueCount> top_techniques;
  std::vector<CountRow> top_cves;
  std::vector<CountRow> top_malware;
  double summary_percent = 0.0;
  double ioc_percent = 0.0;
  std::vector<NotableItem> notables;
};

// Reads the figures of the seven days before the database's current time from `db`. The counts,
// IOC types, sources and per-day lists must read; a failed technique, CVE, malware, coverage or
// notable read (a table missing, say) leaves that figure empty or zero.
Result<WeeklyFigures> query_weekly_figures(db::Db& db);

// The Markdown report of `figures`, its title naming the UTC dates a week before `now` and of `now`.
std::string format_weekly_report(const WeeklyFigures& figures, time::TimePoint now);

// The weekly report of the database file at `db_path`, read on a connection of its own that
// writes nothing; the title's dates are taken from `clock` once the figures are read. The error's
// message is the whole text shown to the user ("DB not found at " and the path when the file is
// gone).
Result<std::string> build_weekly_report(const std::filesystem::path& db_path, time::TimePoint (*clock)() = time::now);

// "weekly-<ISO year>-W<two-digit ISO week>.md" for the ISO week that holds `day`.
std::string weekly_report_file_name(date::sys_days day);

// Writes `text` to the current ISO week's file (of `now`, UTC) in "reports" beside `db_path`,
// replacing an earlier export of the week, and returns its path. An empty `text` writes nothing and
// fails, so a report still being built or a failed build never replaces an earlier export.
Result<std::filesystem::path> write_weekly_report(const std::filesystem::path& db_path, std::string_view text,
                                                  time::TimePoint now);

// Builds the report of the shell's database on a job thread of its own unless one is being built;
// its outcome is applied by show_weekly_outcome.
void start_weekly_report(WeeklyState& weekly, const gui::Shell& shell);

// "📅 Weekly Report" and "Regenerate": empties the report and the error line, then starts a build
// unless one runs, whose report then fills the window.
void regenerate_weekly_report(WeeklyState& weekly, const gui::Shell& shell);

// The build's outcome: the report, or its failure text ("Weekly worker disconnected" for a job
// gone without one).
void show_weekly_outcome(WeeklyState& weekly, gui::Polled<gui::JobResult> outcome);

// "Export .md": writes `text` beside the shell's database and shows the "Export completed" toast,
// or puts the failure into `job.error`.
void export_weekly_report(WeeklyState& weekly, gui::Shell& shell, const gui::Frame& frame, time::TimePoint now);

} // namespace cti::weekly_report
