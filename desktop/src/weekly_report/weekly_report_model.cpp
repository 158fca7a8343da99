/*
 * Builds the weekly Markdown report from the database and exports it beside the database file.
 * query_weekly_figures runs a fixed list of statements, each limited to the seven days before
 * SQLite's 'now', into WeeklyFigures. format_weekly_report renders them under a title taken from a
 * separate clock, and build_weekly_report opens its own connection and chains both.
 * start_weekly_report runs the build on a job thread, and show_weekly_outcome stores the text or
 * the error in WeeklyState. write_weekly_report and export_weekly_report save that text as the
 * ISO-week file in a reports folder.
 */
#include "weekly_report/weekly_report_model.hpp"

#include <chrono>

#include <date/iso_week.h>
#include <fmt/format.h>

#include "gui/database.hpp"
#include "gui/files.hpp"
#include "gui/frame_model.hpp"
#include "gui/row_reads.hpp"
#include "gui/shell.hpp"
#include "text/unicode.hpp"
#include "util/file.hpp"
#include "util/process.hpp"

namespace cti::weekly_report {

namespace {

// The window of every statement is the database's own clock: the seven days before "now" as
// SQLite sees it when the statement runs.
constexpr std::string_view k_item_count = R"sql(
  SELECT COUNT(*) FROM items WHERE datetime(published_at) >= datetime('now','-7 day')
)sql";

// datetime() turns stored text in different formats into one form before comparing; a value it
// cannot read becomes NULL and falls outside the window.
constexpr std::string_view k_ioc_count = R"sql(
  SELECT COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= datetime('now','-7 day')
)sql";

// The unary plus keeps the planner from reading every IOC in type order to group them, which it
// prefers without statistics over reading the window through its time index.
constexpr std::string_view k_ioc_types = R"sql(
  SELECT type, COUNT(*) FROM iocs WHERE datetime(first_seen_at) >= datetime('now','-7 day')
  GROUP BY +type ORDER BY COUNT(*) DESC
)sql";

// Grouping is on the raw source, so every NULL source forms one "(unknown)" row.
constexpr std::string_view k_top_sources = R"sql(
  SELECT COALESCE(source,'(unknown)'), COUNT(*) AS n FROM items
  WHERE datetime(published_at) >= datetime('now','-7 day')
  GROUP BY source ORDER BY n DESC LIMIT 5
)sql";

// The day label is the first ten characters of the stored text, not of datetime(), and the days
// are listed in text order.
constexpr std::string_view k_items_per_day = R"sql(
  SELECT substr(published_at,1,10) AS day, COUNT(*) FROM items
  WHERE datetime(published_at) >= datetime('now','-7 day')
  GROUP BY day ORDER BY day
)sql";

constexpr std::string_view k_iocs_per_day = R"sql(
  SELECT substr(first_seen_at,1,10) AS day, COUNT(*) FROM iocs
  WHERE datetime(first_seen_at) >= datetime('now','-7 day')
  GROUP BY day ORDER BY day
)sql";

// The window's items come before their techniques (CROSS JOIN), whether or not the planner has
// statistics.
constexpr std::string_view k_top_techniques = R"sql(
  SELECT it.technique_id, COALESCE(it.technique_name,''), COUNT(*) AS n
  FROM items i CROSS JOIN item_techniques it ON i.id = it.item_id
  WHERE datetime(i.published_at) >= datetime('now','-7 day')
  GROUP BY it.technique_id, it.technique_name ORDER BY n DESC LIMIT 5
)sql";

// The CVE and malware lists leave junk out, fall back to the first-seen time of undated items,
// and compare the stored texts directly, so any time on the window's first day counts. In HAVING a
// bare "family" names the stored column, not the trimmed result, so the blank test trims itself.
constexpr std::string_view k_top_cves = R"sql(
  SELECT UPPER(ic.cve) AS cve, COUNT(*) AS n
  FROM item_cves ic
  JOIN items i ON i.id = ic.item_id
  WHERE ((i.published_at IS NOT NULL AND i.published_at >= datetime('now','-7 day'))
     OR (i.published_at IS NULL     AND i.first_seen_at >= datetime('now','-7 day')))
    AND IFNULL(i.is_junk,0)=0
  GROUP BY UPPER(ic.cve)
  ORDER BY n DESC, cve ASC
  LIMIT 5;
)sql";

// Ordering ties by name as well keeps the five rows the same from run to run.
constexpr std::string_view k_top_malware = R"sql(
  SELECT TRIM(im.family) AS family, COUNT(*) AS n
  FROM item_malware im
  JOIN items i ON i.id = im.item_id
  WHERE ((i.published_at IS NOT NULL AND i.published_at >= datetime('now','-7 day'))
     OR (i.published_at IS NULL     AND i.first_seen_at >= datetime('now','-7 day')))
    AND IFNULL(i.is_junk,0)=0
  GROUP BY TRIM(im.family)
  HAVING TRIM(im.family) <> ''
  ORDER BY n DESC, family ASC
  LIMIT 5;
)sql";

// The 100.0 makes the division real, and NULLIF makes an empty window give NULL rather than
// dividing by zero. For example, 3 summarised items out of 4 give 75.0.
constexpr std::string_view k_summary_percent = R"sql(
  SELECT 100.0 * SUM(CASE WHEN summary IS NOT NULL AND length(trim(summary))>0 THEN 1 ELSE 0 END)
         / NULLIF(COUNT(*),0)
  FROM items WHERE datetime(published_at) >= datetime('now','-7 day')
)sql";

// COUNT(DISTINCT) counts an item once however many IOCs it has: 2 such items among 8 in the window
// give 25.0.
constexpr std::string_view k_ioc_percent = R"sql(
  SELECT 100.0 * COUNT(DISTINCT i.id)
         / NULLIF((SELECT COUNT(*) FROM items WHERE datetime(published_at) >= datetime('now','-7 day')),0)
  FROM items i JOIN iocs x ON x.item_id = i.id
  WHERE datetime(i.published_at) >= datetime('now','-7 day')
)sql";

// Rank High, Medium, Low, then anything else, newest first within a rank, and keep three.
constexpr std::string_view k_notables = R"sql(
  SELECT id, COALESCE(title,''), COALESCE(item_url,''), COALESCE(source,''), COALESCE(confidence,'')
  FROM items WHERE datetime(published_at) >= datetime('now','-7 day')
  ORDER BY CASE confidence WHEN 'High' THEN 3 WHEN 'Medium' THEN 2 WHEN 'Low' THEN 1 ELSE 0 END DESC,
           published_at DESC
  LIMIT 3
)sql";

// 604800 s is 7 × 24 × 3600; it is used only for the title's start date.
constexpr auto k_week = std::chrono::seconds(604800);

// The one row of a statement, read by `read`; no row is an error like any other.
template <class Read>
auto first_row(db::Db& db, std::string_view sql, Read&& read) -> decltype(read(std::declval<db::Stmt&>())) {
  TRY_ASSIGN(auto stmt, db.prepare(sql));
  TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) {
    return fail(std::string(db::k_no_rows));
  }
  return read(stmt);
}

template <class Read> auto all_rows(db::Db& db, std::string_view sql, Read&& read) {
  // A failed prepare passes through and_then unchanged, and otherwise collect_rows applies read to
  // each row.
  return db.prepare(sql).and_then([&](db::Stmt stmt) { return gui::collect_rows(stmt, read); });
}

// The "count: " prefix is part of the error texts that callers see, such as "count: no such table:
// iocs".
Result<std::int64_t> weekly_count(db::Db& db, std::string_view sql) {
  return first_row(db, sql, [](db::Stmt& s) { return s.get_int(0); }).map_error([](const Error& e) {
    return Error{"count: " + e.message, {}};
  });
}

Result<std::vector<CountRow>> weekly_pairs(db::Db& db, std::string_view sql) {
  return all_rows(db, sql, [](db::Stmt& s) -> Result<CountRow> {
    TRY_ASSIGN(std::string name, gui::utf8_text(s, 0));
    TRY_ASSIGN(const std::int64_t count, s.get_int(1));
    return CountRow{std::move(name), count};
  });
}

Result<std::vector<TechniqueCount>> weekly_techniques(db::Db& db, std::string_view sql) {
  return all_rows(db, sql, [](db::Stmt& s) -> Result<TechniqueCount> {
    TRY_ASSIGN(std::string id, gui::utf8_text(s, 0));
    TRY_ASSIGN(std::string name, gui::utf8_text(s, 1));
    TRY_ASSIGN(const std::int64_t count, s.get_int(2));
    return TechniqueCount{std::move(id), std::move(name), count};
  });
}

// A NULL result, which is what NULLIF gives for an empty window, becomes 0.0; errors get the
// "float: " prefix.
Result<double> weekly_percent(db::Db& db, std::string_view sql) {
  return first_row(db, sql, [](db::Stmt& s) { return s.get_opt_double(0); })
      .map([](std::optional<double> value) { return value.value_or(0.0); })
      .map_error([](const Error& e) {
        return Error{"float: " + e.message, {}};
      });
}

Result<std::vector<NotableItem>> weekly_notables(db::Db& db, std::string_view sql) {
  return all_rows(db, sql, [](db::Stmt& s) -> Result<NotableItem> {
    NotableItem item;
    TRY_ASSIGN(item.id, s.get_int(0));
    TRY_ASSIGN(item.title, gui::utf8_text(s, 1));
    TRY_ASSIGN(item.url, gui::utf8_text(s, 2));
    TRY_ASSIGN(item.source, gui::utf8_text(s, 3));
    TRY_ASSIGN(item.confidence, gui::utf8_text(s, 4));
    return item;
  });
}

std::string utc_date(time::TimePoint t) { return date::format("%Y-%m-%d", date::floor<date::days>(t)); }

// "name (count)" of every row, joined with ", ".
std::string joined_counts(const std::vector<CountRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) {
      out += ", ";
    }
    out += fmt::format("{} ({})", row.name, row.count);
  }
  return out;
}

} // namespace

// The first six use TRY_ASSIGN, so any failure among them ends the build with that error. Each
// statement reads its own 'now', so the window's lower bound can shift slightly from one to the
// next.
Result<WeeklyFigures> query_weekly_figures(db::Db& db) {
  WeeklyFigures f;
  TRY_ASSIGN(f.items, weekly_count(db, k_item_count));
  TRY_ASSIGN(f.iocs, weekly_count(db, k_ioc_count));
  TRY_ASSIGN(f.ioc_types, weekly_pairs(db, k_ioc_types));
  TRY_ASSIGN(f.top_sources, weekly_pairs(db, k_top_sources));
  TRY_ASSIGN(f.items_per_day, weekly_pairs(db, k_items_per_day));
  TRY_ASSIGN(f.iocs_per_day, weekly_pairs(db, k_iocs_per_day));
  // Tables the console program adds later, or that may differ, only thin the report out.
  f.top_techniques = weekly_techniques(db, k_top_techniques).value_or(std::vector<TechniqueCount>{});
  f.top_cves = weekly_pairs(db, k_top_cves).value_or(std::vector<CountRow>{});
  f.top_malware = weekly_pairs(db, k_top_malware).value_or(std::vector<CountRow>{});
  f.summary_percent = weekly_percent(db, k_summary_percent).value_or(0.0);
  f.ioc_percent = weekly_percent(db, k_ioc_percent).value_or(0.0);
  f.notables = weekly_notables(db, k_notables).value_or(std::vector<NotableItem>{});
  return f;
}

// The title comes from `now`, not from the statements' clock, so it can differ from the window
// that was actually read.
std::string format_weekly_report(const WeeklyFigures& f, time::TimePoint now) {
  std::string out = fmt::format("# Weekly Report (UTC) \u2014 {} \u2192 {}\n", utc_date(now - k_week), utc_date(now));

  out += "\n## Overview\n";
  out += fmt::format("- Items ingested: {}\n", f.items);
  // With types it reads, for example, "- IOCs added: 5 (ip: 3, domain: 2)".
  if (f.ioc_types.empty()) {
    out += fmt::format("- IOCs added: {}\n", f.iocs);
  } else {
    std::string types;
    for (const auto& row : f.ioc_types) {
      types += fmt::format("{}{}: {}", types.empty() ? "" : ", ", row.name, row.count);
    }
    out += fmt::format("- IOCs added: {} ({})\n", f.iocs, types);
  }
  if (!f.top_sources.empty()) {
    out += "- Top sources:\n";
    for (const auto& row : f.top_sources) {
      // SQL has already replaced NULL; this also shows an empty or blank source as "(unknown)".
      out += fmt::format("  - {} ({})\n", text::is_blank(row.name) ? "(unknown)" : row.name, row.count);
    }
  }

  out += "\n## Highlights\n";
  if (!f.top_techniques.empty()) {
    out += "- Top MITRE techniques:\n";
    for (const auto& t : f.top_techniques) {
      // A NULL name reaches here as "" through COALESCE, and the line then shows only the id.
      if (t.name.empty()) {
        out += fmt::format("  - {} ({})\n", t.id, t.count);
      } else {
        out += fmt::format("  - {} \u2013 {} ({})\n", t.id, t.name, t.count);
      }
    }
  }
  if (!f.top_cves.empty()) {
    out += "\n- Top CVEs: " + joined_counts(f.top_cves) + "\n";
  }
  if (!f.top_malware.empty()) {
    out += "\n- Top malware: " + joined_counts(f.top_malware) + "\n";
  }

  out += "\n## Trends\n";
  if (!f.items_per_day.empty()) {
    // The trailing blank line, with the "\n" before the next heading, leaves two empty lines
    // before Coverage.
    out += "- Items/day: " + joined_counts(f.items_per_day) + "\n\n";
  }
  if (!f.iocs_per_day.empty()) {
    out += "- IOCs/day: " + joined_counts(f.iocs_per_day) + "\n\n";
  }

  out += "\n## Coverage\n";
  // The percentages are always written, with one decimal.
  out += fmt::format("- Items with summaries: {:.1f}%\n", f.summary_percent);
  out += fmt::format("- Items yielding IOCs: {:.1f}%\n", f.ioc_percent);

  // Notables is the only section dropped when it has no rows.
  if (!f.notables.empty()) {
    out += "\n## Notables\n";
    for (const auto& n : f.notables) {
      // Without an address the title is plain text; with one it becomes a Markdown link.
      if (n.url.empty()) {
        out += fmt::format("- {} \u2014 {} (conf: {}) [id:{}]\n", n.title, n.source, n.confidence, n.id);
      } else {
        out += fmt::format("- [{}]({}) \u2014 {} (conf: {}) [id:{}]\n", n.title, n.url, n.source, n.confidence, n.id);
      }
    }
  }
  return out;
}

Result<std::string> build_weekly_report(const std::filesystem::path& db_path, time::TimePoint (*clock)()) {
  // canonical also fails on a path that does not resolve, so the presence check gives the clearer
  // message first.
  TRY(gui::database_present(db_path));
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(db_path, ec);
  if (ec) {
    return fail(fmt::format("canonicalize({}): {}", db_path.string(), os_error_text(ec.value())));
  }
  // A connection of its own, without the schema: the report only reads.
  auto db = gui::open_database(canonical);
  if (!db) {
    return fail(fmt::format("open db '{}': {}", canonical.string(), db.error().message));
  }
  // Errors from the figures are returned unchanged, so texts such as "count: …" reach the caller
  // as they are.
  TRY_ASSIGN(const WeeklyFigures figures, query_weekly_figures(*db));
  // The clock is read only after every statement has run.
  return format_weekly_report(figures, clock());
}

std::string weekly_report_file_name(date::sys_days day) {
  const iso_week::year_weeknum_weekday week(day);
  // week.year() is the ISO year, which can differ from the calendar year, and the week is padded
  // to two digits: week 3 gives "W03".
  return fmt::format("weekly-{}-W{:02}.md", static_cast<int>(week.year()), static_cast<unsigned>(week.weeknum()));
}

Result<std::filesystem::path> write_weekly_report(const std::filesystem::path& db_path, std::string_view text,
                                                  time::TimePoint now) {
  // This test comes before any folder is made, so an empty report leaves an earlier export
  // untouched.
  if (text.empty()) {
    return fail("Nothing to export: the report is empty.");
  }
  const std::filesystem::path folder = db_path.parent_path() / "reports";
  if (auto made = gui::create_folders(folder); !made) {
    return fail("mkdir reports: " + made.error().message);
  }
  // The week is that of `now` cut to its UTC day.
  const std::filesystem::path file = folder / weekly_report_file_name(date::floor<date::days>(now));
  // with_code adds the OS error number to the text, as in "Is a directory (os error 21)".
  if (auto written = file::write_file_atomic(file, text, std::nullopt, file::OsErrorText::with_code); !written) {
    return fail(fmt::format("write {}: {}", file.string(), written.error().message));
  }
  return file;
}

void start_weekly_report(WeeklyState& weekly, const gui::Shell& shell) {
  // A press while a build runs starts nothing.
  if (weekly.job.running()) {
    return;
  }
  weekly.job.start(
      [db_path = shell.db_path] {
        // No clock is passed, so the declaration's default sets the title time.
        auto report = build_weekly_report(db_path);
        return report ? gui::JobResult::success(std::move(*report)) : gui::JobResult::failure(report.error().message);
      },
      [&weekly](gui::Polled<gui::JobResult> outcome) { show_weekly_outcome(weekly, std::move(outcome)); });
}

void regenerate_weekly_report(WeeklyState& weekly, const gui::Shell& shell) {
  // These are cleared even when the job is already running and start_weekly_report returns early.
  weekly.text.clear();
  weekly.job.error.reset();
  start_weekly_report(weekly, shell);
}

void show_weekly_outcome(WeeklyState& weekly, gui::Polled<gui::JobResult> outcome) {
  if (const auto* done = std::get_if<gui::JobResult>(&outcome)) {
    // Success leaves job.error alone; regenerate_weekly_report has already reset it.
    if (done->ok) {
      weekly.text = done->text;
    } else {
      weekly.job.error = done->text;
    }
  } else {
    weekly.job.error = "Weekly worker disconnected";
  }
}

void export_weekly_report(WeeklyState& weekly, gui::Shell& shell, const gui::Frame& frame, time::TimePoint now) {
  // Whatever text is current is written, and an empty text fails here. A failure goes to job.error
  // without a toast, and success leaves job.error as it was.
  auto written = write_weekly_report(shell.db_path, weekly.text, now);
  if (!written) {
    weekly.job.error = written.error().message;
    return;
  }
  shell.toast = gui::Toast{"Export completed", frame.now};
}

} // namespace cti::weekly_report
