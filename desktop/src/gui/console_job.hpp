#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/process.hpp"

namespace cti::gui {

// The console program the jobs start. CORVANE_TI_CLI, when set to valid UTF-8 and not empty:
// a single name without an extension (corvane-ti) is handed on unchecked for the program
// search; any other value must exist (relative to the working folder) and is made canonical.
// Without it, "corvane-ti" beside this program's executable. Fails with the text to show; a
// value that names nothing existing with `missing_prefix` and the value.
Result<std::filesystem::path> resolve_cli_path(std::string_view missing_prefix = "CORVANE_TI_CLI missing: ");

// The canonical database file of the summary and techniques jobs: CORVANE_TI_DB when set to
// valid UTF-8 and not empty (start-up always sets it), else "ti.db" beside this program's
// executable. Fails with the text to show.
Result<std::filesystem::path> resolve_db_path();

// The database of the ingest, enrichment and STIX export: CORVANE_TI_DB as given when set to
// valid UTF-8 and not empty, else `app_db_path`.
std::filesystem::path job_db_path(const std::filesystem::path& app_db_path);

// Makes `db_path` (the program's database, already opened) absolute and puts it into this
// process's own CORVANE_TI_DB, so every child and every job's own check work on that one file
// whatever their working folder. Call once at start-up, before any thread exists; returns the
// absolute path.
std::filesystem::path pin_job_database(const std::filesystem::path& db_path);

// The working folder of a child that works on `db`: the database's folder, "." when the path
// has none.
std::filesystem::path db_folder(const std::filesystem::path& db);

// True when something exists at `path` (a dangling link or an error counts as nothing).
bool exists_at(const std::filesystem::path& path);

// "exit code: " and the code in decimal (in lowercase hexadecimal after "0x" when bit 31 is
// set), or "signal: " and the number of the signal that ended the child.
std::string exit_status_text(const ChildOutput& child);

// Captured bytes as text: invalid UTF-8 replaced by U+FFFD, nothing trimmed.
std::string output_text(std::string_view bytes);

// Runs `program` with `args` in the database's folder, with CORVANE_TI_DB set to `db` on top of
// this program's environment, and waits for it. Fails with the system's text when it cannot
// be started.
Result<ChildOutput> run_console(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::filesystem::path& db);

} // namespace cti::gui
