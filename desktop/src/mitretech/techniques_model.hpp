#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "gui/job_channel.hpp"

namespace cti::gui {
struct TiApp;
}

namespace cti::mitretech {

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
gui::TechniquesOutcome run_techniques_job(std::int64_t item_id, std::ostream& diagnostics);

// Opens the "MITRE Techniques" window on item `item_id` with its old content cleared and starts
// a job for it. Every request starts one, also while another runs: only the newest job's
// result is taken.
void start_techniques_job(gui::TiApp& app, std::int64_t item_id);

// Takes the techniques job's message, when one has arrived, into `app`; true when it handled
// one (a list, a failure, or the job's end without a message: "MITRE worker disconnected").
bool poll_techniques(gui::TiApp& app);

} // namespace cti::mitretech
