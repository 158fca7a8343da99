/*
 * Prepares what an ingest run reads first: the HTTP client with its per-request time-out, the feed
 * list cut down by two de-duplication passes and reported on standard error, and the source map
 * read from its file. Every failure of the sources file gives the empty map instead of an error,
 * so a run goes on without source metadata.
 */
#include "ingest/run_inputs.hpp"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "config/feeds.hpp"
#include "net/url.hpp"
#include "text/utf8.hpp"
#include "util/file.hpp"

namespace cti::ingest {

Result<net::HttpClient> build_ingest_client(std::uint64_t timeout_seconds, std::string_view user_agent) {
  // Beyond this many seconds the milliseconds would not fit; such a limit never ends a request.
  constexpr std::uint64_t k_max_seconds = std::numeric_limits<std::int64_t>::max() / 1000;
  net::ClientSettings settings;
  settings.user_agent = std::string(user_agent);
  // The bound keeps the multiplication below within int64; for example 30 gives 30000 ms, while a
  // value above k_max_seconds leaves settings.timeout at its default.
  if (timeout_seconds <= k_max_seconds) {
    settings.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_seconds) * 1000);
  }
  settings.decompress = true;
  return net::HttpClient::create(std::move(settings));
}

DedupedFeeds dedup_feeds(std::vector<std::string> urls) {
  config::ExactDedup exact = config::split_exact_repeats(std::move(urls));
  DedupedFeeds out;
  out.exact_repeats = std::move(exact.repeats);
  std::unordered_set<std::string> seen;
  for (std::string& url : exact.kept) {
    const auto parsed = net::parse_url(url);
    // A URL that does not parse always goes to `urls`; for one that does, insert's second member
    // is false when the key was already there, so the first URL with a given host and path is kept
    // and each later one is listed as a repeat.
    if (parsed && !seen.insert(parsed->host + parsed->path).second) {
      out.host_path_repeats.push_back(std::move(url));
    } else {
      out.urls.push_back(std::move(url));
    }
  }
  return out;
}

void report_dedup(const DedupedFeeds& feeds, Lines& lines) {
  // The summary line is written even when nothing was dropped; each list follows only when it is
  // not empty, its entries joined into one text that goes out in a single err call.
  lines.err(fmt::format("[feeds] loaded: {} unique | dropped exact dupes: {} | dropped host/path dupes: {}",
                        feeds.urls.size(), feeds.exact_repeats.size(), feeds.host_path_repeats.size()));
  if (!feeds.exact_repeats.empty()) {
    lines.err(fmt::format("[feeds] exact duplicates removed:\n  - {}", fmt::join(feeds.exact_repeats, "\n  - ")));
  }
  if (!feeds.host_path_repeats.empty()) {
    lines.err(
        fmt::format("[feeds] host/path duplicates removed:\n  - {}", fmt::join(feeds.host_path_repeats, "\n  - ")));
  }
}

config::SourceMap sources_or_empty(Result<config::Sources> sources, config::SourceMap empty) {
  return sources ? std::move(sources->meta) : std::move(empty);
}

config::SourceMap read_run_sources(const std::filesystem::path& path) {
  // A file that cannot be read counts as an empty document, which does not parse either.
  const std::string text = file::read_input(path, file::k_max_text_file).value_or(std::string());
  // Any parse failure of the text ends in the empty map passed here, as a read failure does
  // through the empty text above.
  return sources_or_empty(config::parse_sources(text::without_bom(text)), {});
}

} // namespace cti::ingest
