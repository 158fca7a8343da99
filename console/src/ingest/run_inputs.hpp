#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/sources.hpp"
#include "core/user_agent.hpp"
#include "ingest/lines.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"

// What `ingest` and `auto-export` read before their run: their own client, feed list and
// source map.
namespace cti::ingest {

// The client of `ingest` and `auto-export` (by default with the product token in its "www."
// form) and of the X commands: a total time-out of `timeout_seconds` per request, compressed
// bodies decoded.
Result<net::HttpClient> build_ingest_client(std::uint64_t timeout_seconds,
                                            std::string_view user_agent = core::k_ingest_user_agent);

// A feed list after both de-duplication passes, with what each pass dropped in file order.
struct DedupedFeeds {
  std::vector<std::string> urls;
  std::vector<std::string> exact_repeats;
  std::vector<std::string> host_path_repeats;
};

// Drops byte-identical repeats, then URLs whose lower-cased host and normalised path were seen
// before (scheme, user, port, query and fragment aside). A text that does not parse as an
// absolute URL takes no part in the second pass.
DedupedFeeds dedup_feeds(std::vector<std::string> urls);

// The "[feeds] " lines of `feeds` on standard error.
void report_dedup(const DedupedFeeds& feeds, Lines& lines);

// The `meta` map of `sources`, or `empty` when it could not be read; the failure is dropped.
config::SourceMap sources_or_empty(Result<config::Sources> sources, config::SourceMap empty);

// The source map of the sources file at `path`, used as written (keys and confidence words
// not normalised); empty when the file is missing, unreadable or does not parse.
config::SourceMap read_run_sources(const std::filesystem::path& path);

} // namespace cti::ingest
