/*
 * Runs every start-up feed through the window feed task. It keeps entries between 00:00 UTC two
 * days before the run and 00:00 UTC of the run's day. It then finishes the queued writes, checks
 * the storage outcome and prints run statistics.
 */
#include <date/date.h>
#include <fmt/format.h>

#include "ingest/commands.hpp"
#include "ingest/feed_task.hpp"
#include "ingest/ingest_run.hpp"

namespace cti::ingest {

namespace {

// Two calendar days, not one: the window ends at today's 00:00 UTC.
constexpr std::chrono::seconds k_window_length{172800};

std::string window_time(time::TimePoint t) {
  return date::format("%Y-%m-%d %H:%M:%S UTC", std::chrono::floor<std::chrono::seconds>(t));
}

} // namespace

Result<void> run_ingest_yesterday_only(core::Context& ctx, const core::IngestYesterdayOnlyArgs&) {
  const time::TimePoint run_start = time::now();
  // A run at 09:30 UTC on day D gives a window from D−2 00:00 to D 00:00.
  const Window window{std::chrono::floor<date::days>(run_start) - k_window_length,
                      std::chrono::floor<date::days>(run_start)};
  Lines lines(ctx.out, ctx.err);
  lines.out(fmt::format("[ingest] window UTC(yesterday) \u2192 UTC: {} to {}", window_time(window.start),
                        window_time(window.end)));

  WriteTurns turns(ctx.db_path);
  StorageFailure storage;
  const std::jthread warm_up = warm_up_feed_tasks();
  const RunShared shared{*ctx.http, lines, {}, turns, storage};
  run_feed_tasks(*ctx.runtime, ctx.feeds, ctx.concurrency, lines, [&](std::string feed_url, core::Permit permit) {
    ingest_window_feed_task(FeedTask{std::move(feed_url), ctx.db_path, std::move(permit), ctx.sources, run_start},
                            window, shared);
  });
  // finish is called after run_feed_tasks returns and before the storage outcome is checked.
  turns.finish();
  TRY(stored_or_failed(storage, ctx.db_path));
  return print_run_stats(*ctx.db, ctx.out);
}

} // namespace cti::ingest
