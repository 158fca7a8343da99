/*
 * Gathers the technique lines for one item. A worker runs the CLI's update-techniques command,
 * then reads the item's stored technique rows. If none are stored, it falls back to IDs parsed
 * from the command's output, then to the k_no_techniques line. show_techniques_outcome puts the
 * resulting lines or error message into the TechniquesState the UI reads.
 */
#include "mitretech/techniques_model.hpp"

#include <iostream>
#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "db/db.hpp"
#include "gui/console_job.hpp"
#include "gui/database.hpp"
#include "gui/row_reads.hpp"
#include "paths/paths.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace cti::mitretech {

namespace {

constexpr std::string_view k_item_techniques = R"sql(
SELECT technique_id, technique_name FROM item_techniques WHERE item_id = ?1 ORDER BY technique_id
)sql";

} // namespace

// A blank name yields the ID alone, so "T1059" with "" gives "T1059", and with "Command" gives
// "T1059 Command".
std::string technique_line(std::string_view id, std::string_view name) {
  if (text::is_blank(name)) {
    return std::string(id);
  }
  return fmt::format("{} {}", id, name);
}

std::vector<std::string> parse_technique_output(std::string_view output) {
  // Group 1 is a T with four digits and an optional dot plus three digits; group 2 is the rest of
  // the line. So "T1059.001 PowerShell" gives "T1059.001" and "PowerShell".
  static const text::Regex technique = text::Regex::fixed(R"((T\d{4}(?:\.\d{3})?)\b\s*(.*))");
  // Lines are split from output repaired to valid UTF-8, and blank lines and lines without an ID
  // are dropped.
  const std::string decoded = text::to_valid_utf8(output);
  std::vector<std::string> lines;
  for (const std::string_view raw : text::lines(decoded)) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
      continue;
    }
    const auto found = technique.captures(line);
    if (!found) {
      continue;
    }
    lines.push_back(technique_line(found->str(1), text::trim(found->str(2))));
  }
  return lines;
}

std::vector<std::string> read_item_techniques(const std::filesystem::path& db_path, std::int64_t item_id,
                                              std::ostream& err) {
  // Each failure below writes a line to err and returns no lines, which technique_lines treats
  // like an item with none stored.
  auto db = gui::open_database(db_path);
  if (!db) {
    err << fmt::format("mitre: could not open DB '{}': {}\n", db_path.string(), db.error().message);
    return {};
  }
  auto stmt = db->prepare(k_item_techniques);
  if (!stmt) {
    err << fmt::format("mitre: DB prepare failed: {}\n", stmt.error().message);
    return {};
  }
  const auto query_failed = [&](const Error& error) {
    err << fmt::format("mitre: DB query_map error: {}\n", error.message);
    return std::vector<std::string>{};
  };
  if (auto bound = stmt->bind(1, item_id); !bound) {
    return query_failed(bound.error());
  }
  std::vector<std::string> lines;
  // step yields an error, false once rows run out, or true for a row; an error discards any lines
  // already read.
  while (true) {
    const auto has_row = stmt->step();
    if (!has_row) {
      return query_failed(has_row.error());
    }
    if (!*has_row) {
      return lines;
    }
    const auto id = gui::utf8_text(*stmt, 0);
    const auto name = gui::utf8_text(*stmt, 1);
    if (id && name) {
      lines.push_back(technique_line(*id, *name));
    }
  }
}

// The result is never empty: stored lines win, then lines parsed from the printed output, then the
// single k_no_techniques line.
std::vector<std::string> technique_lines(std::vector<std::string> stored, std::string_view output) {
  if (!stored.empty()) {
    return stored;
  }
  auto printed = parse_technique_output(output);
  if (!printed.empty()) {
    return printed;
  }
  return {std::string(k_no_techniques)};
}

// Every failure returns a message string instead of lines, and the database is read only after the
// command has exited with 0.
TechniquesOutcome run_techniques_job(std::int64_t item_id, std::ostream& diagnostics) {
  auto program = gui::resolve_cli_path();
  if (!program) {
    return "Failed to resolve CLI path: " + program.error().message;
  }
  auto db_path = gui::resolve_db_path();
  if (!db_path) {
    return "Failed to resolve DB path: " + db_path.error().message;
  }
  auto child = gui::run_console(*program, {"update-techniques", std::to_string(item_id)}, *db_path);
  if (!child) {
    return fmt::format("Failed to spawn '{}': {}", paths::path_text(*program), child.error().message);
  }
  if (child->exit_code != 0) {
    return fmt::format("update-techniques failed (exit: {}).\n--- stdout ---\n{}\n--- stderr ---\n{}",
                       gui::exit_status_text(*child), gui::output_text(child->out), gui::output_text(child->err));
  }
  return technique_lines(read_item_techniques(*db_path, item_id, diagnostics), child->out);
}

// Clears the last lines and error and opens the window before starting. The callback holds
// techniques by reference, so the state must outlive the job.
void start_techniques_job(TechniquesState& techniques, std::int64_t item_id, const gui::ThreadStarter& start) {
  techniques.item = item_id;
  techniques.open = true;
  techniques.job.error.reset();
  techniques.lines.clear();
  techniques.job.start([item_id] { return run_techniques_job(item_id, std::cerr); },
                       [&techniques](gui::Polled<TechniquesOutcome> outcome) {
                         show_techniques_outcome(techniques, std::move(outcome));
                       },
                       start);
}

std::size_t technique_count(const std::vector<std::string>& lines) {
  // The k_no_techniques placeholder on its own counts as zero techniques.
  if (lines.size() == 1 && lines.front() == k_no_techniques) {
    return 0;
  }
  return lines.size();
}

void show_techniques_outcome(TechniquesState& techniques, gui::Polled<TechniquesOutcome> outcome) {
  techniques.lines.clear();
  techniques.job.error.reset();
  // A Polled value without an outcome counts as a disconnected worker; an outcome holds either
  // lines or an error string.
  if (auto* received = std::get_if<TechniquesOutcome>(&outcome)) {
    if (auto* lines = std::get_if<std::vector<std::string>>(received)) {
      techniques.lines = std::move(*lines);
    } else {
      techniques.job.error = std::move(std::get<std::string>(*received));
    }
  } else {
    techniques.job.error = "MITRE worker disconnected";
  }
}

} // namespace cti::mitretech
