#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/job_slot.hpp"

namespace cti::mitretech {

// What the techniques job sends: the technique lines, or a failure text.
using TechniquesOutcome = std::variant<std::vector<std::string>, std::string>;

// The "MITRE Techniques" window: its item, the lines shown and the job in flight (its failure
// text in `job.error`).
struct TechniquesState {
  std::optional<std::int64_t> item;
  bool open = false;
  std::vector<std::string> lines;
  gui::JobSlot<TechniquesOutcome> job;

  std::array<gui::AnyJobSlot*, 1> jobs() { return {&job}; }
};

// The one line of a techniques list in which nothing was found.
inline constexpr std::string_view k_no_techniques = "No techniques found";

// The line of one technique: the identifier alone when `name` is blank, else the identifier,
// one blank and `name` as stored.
std::string technique_line(std::string_view id, std::string_view name);

// The technique lines printed in `output` (a child's standard output, decoded as UTF-8 with
// invalid bytes replaced): for each line that holds an identifier ("T" and four digits,
// optionally "." and three more, ending at a word boundary), the identifier and the rest of
// the line after it, trimmed. Lines are neither sorted nor de-duplicated.
std::vector<std::string> parse_technique_output(std::string_view output);

// The lines of item `item_id` in `item_techniques` of the database at `db_path`, in identifier
// order, read on a connection of its own; rows that cannot be read as text are skipped. A
// failure to open or query is written to `err` and gives no line.
std::vector<std::string> read_item_techniques(const std::filesystem::path& db_path, std::int64_t item_id,
                                              std::ostream& err);

// The lines shown for a successful child: those stored for the item, else those printed on
// its standard output, else the one line "No techniques found".
std::vector<std::string> technique_lines(std::vector<std::string> stored, std::string_view output);

// The number of techniques in `lines`; the list "No techniques found" counts none.
std::size_t technique_count(const std::vector<std::string>& lines);

// Has the console program map item `item_id` (`update-techniques` and the id, in the
// database's folder with CORVANE_TI_DB set), then reads the item's techniques back: the lines,
// or the failure text when the program cannot be found or started or ends with an error.
// Failures of the read-back go to `diagnostics`, and the lines come from the program's output.
TechniquesOutcome run_techniques_job(std::int64_t item_id, std::ostream& diagnostics);

// Opens the "MITRE Techniques" window on item `item_id` with its old content cleared and starts
// a job for it. Every request starts one, also while another runs: only the newest job's
// result is taken (show_techniques_outcome). The job's thread is started through `start`.
void start_techniques_job(TechniquesState& techniques, std::int64_t item_id,
                          const gui::ThreadStarter& start = gui::start_detached_thread);

// The job's outcome in `techniques`: its lines, or its failure text, or "MITRE worker
// disconnected" for a job gone without one.
void show_techniques_outcome(TechniquesState& techniques, gui::Polled<TechniquesOutcome> outcome);

} // namespace cti::mitretech
