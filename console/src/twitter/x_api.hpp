#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ingest/lines.hpp"
#include "net/http_client.hpp"
#include "util/error.hpp"

// Requests to the X API v2: the three endpoints the X commands read, the bearer header, and the
// retry loop of the timeline request.
namespace cti::twitter {

// The API root used when TWITTER_API_BASE is unset or empty.
inline constexpr std::string_view k_default_api_base = "https://api.x.com";
// The public web root, written into the items of posts.
inline constexpr std::string_view k_web_root = "https://x.com";

// The API root: `configured` (TWITTER_API_BASE) when given and not empty, else the default; no
// trailing "/".
std::string api_base(const std::optional<std::string>& configured);

// True when `text` is made of the ASCII digits 0-9 only (the empty text included).
bool is_digits(std::string_view text);

// True when `text` can be an X user id: one or more ASCII digits.
bool is_user_id(std::string_view text);

// GET /2/tweets/search/recent with `query`, `max_results` as given and the post fields.
std::string search_url(std::string_view api_base, std::string_view query, std::uint8_t max_results);

// GET /2/users/by/username/<user>, the name as one encoded path segment.
std::string user_lookup_url(std::string_view api_base, std::string_view user);

// The timeline request of one user.
struct TimelineQuery {
  std::string user_id;          // passes is_user_id
  std::uint8_t max_results = 5; // sent clamped to 5..100
  bool exclude_retweets = true;
  bool exclude_replies = true;
  std::optional<std::string> since_id; // sent only when it is digits only
};

// GET /2/users/<id>/tweets with the query pairs of `query`.
std::string timeline_url(std::string_view api_base, const TimelineQuery& query);

// One GET of `url` with the bearer token.
Result<net::Response> get_with_bearer(const net::HttpClient& client, const std::string& url, std::string_view bearer);

// How the retry loop waits and reads the clock. Tests replace both so that none waits for real.
struct RetryWaits {
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds wait) {
    std::this_thread::sleep_for(wait);
  };
  // Whole seconds since the Unix epoch.
  std::function<std::int64_t()> now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
};

// The wait after a 429 answer on attempt number `attempt` (from 1), and whether it came from
// the answer's reset time: the x-rate-limit-reset time plus 2 seconds, or 5 seconds for a reset
// not after `now`; without a usable header 2^min(attempt, 6) seconds.
struct RateLimitWait {
  std::chrono::seconds wait;
  bool from_reset;
};
RateLimitWait rate_limit_wait(const net::Response& response, unsigned attempt, std::int64_t now);

// GET `url` until an answer other than 429 or a transport failure comes back. A transport
// failure is retried while fewer than five requests have been sent, after 2^n seconds for the
// n-th request; a 429 answer up to 8 times per call, after `rate_limit_wait`. 2xx answers are
// returned; 401, 403 and other statuses (the ninth 429 included) fail with their texts. Each
// wait is reported on `lines`.
Result<net::Response> get_with_retry(const net::HttpClient& client, const std::string& url, std::string_view bearer,
                                     ingest::Lines& lines, const RetryWaits& waits);

} // namespace cti::twitter
