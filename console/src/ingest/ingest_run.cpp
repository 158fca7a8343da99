#include "ingest/ingest_run.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "db/db.hpp"
#include "ingest/feed_task.hpp"
#include "store/stats.hpp"
#include "util/time.hpp"

namespace cti::ingest {

namespace {

constexpr std::int64_t k_stats_days = 14;

} // namespace

void run_feed_tasks(core::Runtime& runtime, const std::vector<std::string>& feeds, std::uint64_t concurrency,
                    Lines& lines, const std::function<void(std::string feed_url, core::Permit permit)>& task) {
  // No permit at all would leave the first feed waiting for ever.
  const auto semaphore = core::Semaphore::create(std::max<std::uint64_t>(concurrency, 1));
  std::vector<std::future<void>> running;
  running.reserve(feeds.size());
  std::vector<const std::string*> started;
  started.reserve(feeds.size());
  for (const std::string& feed_url : feeds) {
    // The permit is taken before the task exists, so at most `concurrency` tasks ever do.
    core::Permit permit = semaphore->acquire();
    try {
      running.push_back(runtime.spawn(
          [&task, url = feed_url, permit = std::move(permit)]() mutable { task(std::move(url), std::move(permit)); }));
      started.push_back(&feed_url);
    } catch (const std::system_error& e) {
      lines.err(fmt::format("[!] could not start the task of {}: {}", feed_url, e.what()));
    }
  }
  for (auto& done : running) {
    done.wait();
  }
  // Every task has ended now: one that ran out of memory ends the command as an allocation
  // failure of its own would. Any other fault ended its own task only, and is reported.
  std::exception_ptr out_of_memory;
  for (std::size_t i = 0; i < running.size(); ++i) {
    // The task's state, and with it its fault, is let go only once the fault is reported. The
    // task's thread may let go of the state last and free the fault then; the release of the
    // state orders that after the report. (The fault's own reference count lives in the C++
    // runtime, where ThreadSanitizer cannot see it.)
    const std::shared_future<void> ended = running[i].share();
    try {
      ended.get();
    } catch (const std::bad_alloc&) {
      out_of_memory = std::current_exception();
    } catch (const std::exception& e) {
      lines.err(fmt::format("[!] the task of {} failed: {}", *started[i], e.what()));
    } catch (...) {
      lines.err(fmt::format("[!] the task of {} failed", *started[i]));
    }
  }
  if (out_of_memory) {
    std::rethrow_exception(out_of_memory);
  }
}

Result<void> print_run_stats(db::Db& db, std::ostream& out) { return store::show_stats(db, out, k_stats_days, false); }

Result<void> ingest_all(core::Context& ctx, const std::vector<std::string>& feeds, std::uint64_t concurrency,
                        const net::HttpClient& client, const config::SourceMap& sources) {
  const time::TimePoint run_start = time::now();
  Lines lines(ctx.out, ctx.err);
  WriteTurns turns(ctx.db_path);
  StorageFailure storage;
  const std::jthread warm_up = warm_up_feed_tasks();
  const RunShared shared{client, lines, {}, turns, storage};
  run_feed_tasks(*ctx.runtime, feeds, concurrency, lines, [&](std::string feed_url, core::Permit permit) {
    ingest_all_feed_task(FeedTask{std::move(feed_url), ctx.db_path, std::move(permit), sources, run_start}, shared);
  });
  turns.finish();
  TRY(stored_or_failed(storage, ctx.db_path));
  return print_run_stats(*ctx.db, ctx.out);
}

} // namespace cti::ingest
