/*
 * Runs one summary pass for an item by spawning the console program with `summarize-one` and the
 * id, then opening the same database to read the stored summary back, and applies the result to
 * the window's state. start_summary_job hands run_summary_job to the state's job slot, capturing
 * only the id, and routes the slot's completion to show_summary_outcome. That handler either
 * applies the text or error, or starts a new run when the chosen item changed meanwhile. A failed
 * child comes back as a success carrying k_summary_failed, so it lands in the text, while setup,
 * spawn and read-back failures land in the error line.
 */
#include "summary/summary_model.hpp"

#include <iostream>
#include <ostream>

#include "gui/console_job.hpp"
#include "gui/database.hpp"
#include "gui/row_reads.hpp"
#include "paths/paths.hpp"
#include "text/unicode.hpp"

namespace fs = std::filesystem;

namespace cti::summary {

namespace {

// COALESCE turns a NULL summary into '', so NULL, empty and blank stored values all reach the
// blank check in run_summary_job as text.
constexpr std::string_view k_select_summary = R"sql(SELECT COALESCE(summary, '') FROM items WHERE id = ?1)sql";

constexpr std::string_view k_read_failed = "Summarized, but failed to read summary from DB: ";

} // namespace

Result<std::string> read_item_summary(db::Db& db, std::int64_t item_id) {
  TRY_ASSIGN(auto stmt, db.prepare(k_select_summary));
  TRY(stmt.bind(1, item_id));
  TRY_ASSIGN(const bool has_row, stmt.step());
  // No row means no such item; returning "" rather than an error makes an unknown id show the
  // unavailable text, as the test's run(-5) expects.
  if (!has_row) {
    return std::string();
  }
  return gui::utf8_text(stmt, 0);
}

gui::JobResult run_summary_job(std::int64_t item_id, std::ostream& diagnostics) {
  using gui::JobResult;
  auto program = gui::resolve_cli_path();
  if (!program) {
    return JobResult::failure(program.error().message);
  }
  auto db_path = gui::resolve_db_path();
  if (!db_path) {
    return JobResult::failure(db_path.error().message);
  }
  // The child is handed the resolved database path, so it writes to the same file that is opened
  // below to read the summary back.
  auto child = gui::run_console(*program, {"summarize-one", std::to_string(item_id)}, *db_path);
  if (!child) {
    return JobResult::failure("spawn failed: " + paths::path_text(*program) + " (" + child.error().message + ")");
  }
  // A nonzero exit is logged with both output streams and returned as ok, so show_summary_outcome
  // puts k_summary_failed in the text area rather than the error line.
  if (child->exit_code != 0) {
    diagnostics << "summarize-one failed (status " << gui::exit_status_text(*child)
                << "):\nstderr: " << gui::output_text(child->err) << "\nstdout: " << gui::output_text(child->out)
                << '\n';
    return JobResult::success(std::string(k_summary_failed));
  }
  auto db = gui::open_database(*db_path);
  if (!db) {
    return JobResult::failure(std::string(k_read_failed) + "open db '" + paths::path_text(*db_path) +
                              "': " + db.error().message);
  }
  auto summary = read_item_summary(*db, item_id);
  if (!summary) {
    return JobResult::failure(std::string(k_read_failed) + "query summary: " + summary.error().message);
  }
  if (text::is_blank(*summary)) {
    return JobResult::success(std::string(k_summary_unavailable));
  }
  return JobResult::success(std::move(*summary));
}

void start_summary_job(SummaryState& summary) {
  if (summary.job.running() || !summary.item_id) {
    return;
  }
  // The completion callback holds `summary` by reference, so the state that owns this job slot
  // must stay alive while the slot is polled.
  summary.job.start(
      [item_id = *summary.item_id] {
        return SummaryResult{item_id, run_summary_job(item_id, std::cerr)};
      },
      [&summary](gui::Polled<SummaryResult> outcome) { show_summary_outcome(summary, std::move(outcome)); });
}

void regenerate_summary(SummaryState& summary) {
  // Clearing first means a run already in flight still ends with an empty window until its result
  // arrives; start_summary_job starts nothing while that run is going.
  summary.text.clear();
  summary.job.error.reset();
  start_summary_job(summary);
}

void show_summary_outcome(SummaryState& summary, gui::Polled<SummaryResult> outcome) {
  const auto* done = std::get_if<SummaryResult>(&outcome);
  if (done == nullptr) {
    summary.job.error = "Summary worker disconnected";
    return;
  }
  // Compares against the id chosen now: a result for an item the user left is dropped and a run
  // for the current item starts, while a reset item_id makes start_summary_job do nothing.
  if (done->item_id != summary.item_id) {
    start_summary_job(summary);
    return;
  }
  if (done->result.ok) {
    summary.text = done->result.text;
  } else {
    summary.job.error = done->result.text;
  }
}

} // namespace cti::summary
