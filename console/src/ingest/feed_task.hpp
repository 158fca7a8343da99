#pragma once

#include <string>
#include <thread>

#include "config/sources.hpp"
#include "core/semaphore.hpp"
#include "ingest/article_fetch.hpp"
#include "ingest/lines.hpp"
#include "ingest/storage_failure.hpp"
#include "ingest/write_turns.hpp"
#include "net/http_client.hpp"
#include "util/time.hpp"

// The task that turns one feed into stored items: fetch and parse the feed, open a connection
// of its own for its reads, then for each entry fetch the article page, extract its text, run
// the item analysers and write the item with its IOCs and what they found in its turn
// (WriteTurns). It reports only through console lines; nothing that fails inside it stops the
// run or another task, but a write that the disk or the file refused (StorageFailure).
namespace cti::ingest {

// What the tasks of one run share; it outlives every task.
struct RunShared {
  const net::HttpClient& client;
  Lines& lines;
  FetchWaits waits;
  WriteTurns& turns;
  StorageFailure& storage;
};

// What one task owns until it ends; the permit goes back to the run's semaphore then.
struct FeedTask {
  std::string feed_url;
  std::string db_path;
  core::Permit permit;
  config::SourceMap sources; // keyed by host, handed to the item upsert
  time::TimePoint run_start; // every item of the run is first seen at this time
};

// The entries an `ingest-yesterday-only` task keeps: published (else updated) at or after
// `start` and before `end`.
struct Window {
  time::TimePoint start;
  time::TimePoint end;
};

// Builds, on a thread of its own, what the analysers of a task build on first use (their patterns
// and matchers, the malware family names), while the tasks fetch their feeds: else every task's
// first entry waits for one task to build each. The thread ends (is joined) with the result,
// which is empty when no thread could be started.
std::jthread warm_up_feed_tasks();

// The task of `ingest` and `auto-export`; its own lines begin "[ingest-all] ".
void ingest_all_feed_task(FeedTask task, const RunShared& run);

// The task of `ingest-yesterday-only`; its own lines begin "[ingest] ". It keeps the entries of
// `window` only and trusts the selector text of the selector news site even when it is short.
void ingest_window_feed_task(FeedTask task, Window window, const RunShared& run);

} // namespace cti::ingest
