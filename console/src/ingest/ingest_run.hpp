#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/sources.hpp"
#include "core/context.hpp"
#include "core/semaphore.hpp"
#include "db/db.hpp"
#include "ingest/lines.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"

// The drivers of the multi-feed runs: one task per feed under a limit on how many run at once.
namespace cti::ingest {

// Starts `task(feed_url, permit)` on `runtime` for each of `feeds`, in order, each after taking
// one of `concurrency` permits (0 counts as 1), and waits until every task has ended. What a
// task throws is reported on `lines` with its feed ("[!] the task of <feed> failed: ..."), but
// std::bad_alloc, thrown on once every task has ended; so is a task that cannot be started.
void run_feed_tasks(core::Runtime& runtime, const std::vector<std::string>& feeds, std::uint64_t concurrency,
                    Lines& lines, const std::function<void(std::string feed_url, core::Permit permit)>& task);

// Writes the statistics of the last 14 days, read on `db`, to `out`.
Result<void> print_run_stats(db::Db& db, std::ostream& out);

// The run of `ingest` and `auto-export`: `ingest_all_feed_task` for each of `feeds` with
// `client` and a copy of `sources`, then the statistics. A write that the disk or the file
// refused fails it (stored_or_failed), and so can the statistics.
Result<void> ingest_all(core::Context& ctx, const std::vector<std::string>& feeds, std::uint64_t concurrency,
                        const net::HttpClient& client, const config::SourceMap& sources);

} // namespace cti::ingest
