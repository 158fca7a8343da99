#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/semaphore.hpp"
#include "ingest/lines.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "util/error.hpp"

// The article fetch of the feed tasks. Every site but one gets one GET and, after a 429, one
// retry; the paced news site is fetched one request at a time across the process, after a
// pause, with back-off on 429 and 503.
namespace cti::ingest {

// How the fetch waits. Tests replace `sleep` so that no test waits for real.
struct FetchWaits {
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
  };
};

// The article page of `link`: its body text, possibly empty, or none when the entry is to be
// skipped (only on the paced path). Failures are reported on `lines` as "[!] " lines; on the
// plain path each yields the empty page.
std::optional<std::string> fetch_entry_page(const net::HttpClient& client, const net::ParsedUrl& link, Lines& lines,
                                            const FetchWaits& waits = {});

// One GET of `url` that succeeds only with a 2xx response head; the body is left to the
// caller. For the paced site it holds that site's process-wide permit across a 10-second pause
// and up to 5 attempts, retrying 429 and 503 with a doubling back-off of at most 60 seconds,
// and gives it back once a response head has arrived. Fails at once for a URL that does not
// parse. Prints nothing.
Result<net::PendingResponse> fetch_throttled(const net::HttpClient& client, const net::ParsedUrl& url,
                                             const FetchWaits& waits = {});

// The last two dot-separated labels of `host` ("a.b.c" gives "b.c"); `host` itself when it has
// no dot. Empty labels count, so "a.b." gives "b.".
std::string registrable_domain(std::string_view host);

// The process-wide semaphore of `domain`, created on first use with 1 permit for the paced
// site and 2 for any other domain.
std::shared_ptr<core::Semaphore> host_semaphore(std::string_view domain);

// The "retry-after" header of `response` as whole seconds, read by `unsigned_header`.
std::optional<std::uint64_t> retry_after_seconds(const net::Response& response);

// The first header `name` of `response` as an unsigned number: visible ASCII only, an optional
// "+" and decimal digits that fit 64 bits; none otherwise.
std::optional<std::uint64_t> unsigned_header(const net::Response& response, std::string_view name);

} // namespace cti::ingest
