/*
 * Builds X API v2 URLs and sends GETs with a bearer header through a retry loop. Transport
 * failures are retried with doubling waits until the fifth send. 429 answers are retried up to
 * eight times, waiting until the announced rate-limit reset plus a margin, else a doubling backoff
 * capped at 64 s. Any other failure status becomes an error message that carries the body. Every
 * wait goes through `RetryWaits`, whose sleep and clock the caller supplies.
 */
#include "twitter/x_api.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ingest/article_fetch.hpp"
#include "net/url.hpp"

namespace cti::twitter {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view k_tweet_fields = "created_at,author_id,lang";
constexpr unsigned k_transport_sends = 5; // sends that may end in a transport failure
constexpr unsigned k_rate_limit_retries = 8;
// 2^6 = 64 s is the longest doubling backoff.
constexpr unsigned k_max_backoff_exponent = 6;
constexpr std::int64_t k_reset_margin_seconds = 2;
constexpr std::chrono::seconds k_past_reset_wait{5};
// The longest distance to a reset that can still have the margin added without passing the int64
// range of the seconds type.
constexpr std::uint64_t k_longest_wait = std::numeric_limits<std::int64_t>::max() - k_reset_margin_seconds;

} // namespace

std::string api_base(const std::optional<std::string>& configured) {
  std::string base = configured && !configured->empty() ? *configured : std::string(k_default_api_base);
  while (base.ends_with('/')) {
    base.pop_back();
  }
  return base;
}

bool is_digits(std::string_view text) {
  // ASCII digits only, and true for an empty text.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_user_id(std::string_view text) { return !text.empty() && is_digits(text); }

std::string search_url(std::string_view api_base, std::string_view query, std::uint8_t max_results) {
  return fmt::format("{}/2/tweets/search/recent?{}", api_base,
                     net::form_urlencode({{"query", std::string(query)},
                                          {"max_results", std::to_string(max_results)},
                                          {"tweet.fields", std::string(k_tweet_fields)}}));
}

std::string user_lookup_url(std::string_view api_base, std::string_view user) {
  return fmt::format("{}/2/users/by/username/{}", api_base, net::encode_path_segment(user));
}

std::string timeline_url(std::string_view api_base, const TimelineQuery& query) {
  // The timeline count is clamped to 5..100, so 1 becomes 5 and 255 becomes 100; the search URL
  // sends its count as given.
  Pairs pairs{{"max_results", std::to_string(std::clamp<unsigned>(query.max_results, 5, 100))},
              {"tweet.fields", std::string(k_tweet_fields)}};
  if (query.exclude_retweets || query.exclude_replies) {
    // Gives "retweets,replies", "retweets" or "replies", so no empty parameter is sent when only
    // one is excluded.
    std::string exclude = query.exclude_retweets ? "retweets" : "";
    exclude += query.exclude_retweets && query.exclude_replies ? "," : "";
    exclude += query.exclude_replies ? "replies" : "";
    pairs.emplace_back("exclude", std::move(exclude));
  }
  // A checkpoint that is not all digits is not sent; an empty one passes `is_digits` and is sent
  // empty.
  if (query.since_id && is_digits(*query.since_id)) {
    pairs.emplace_back("since_id", *query.since_id);
  }
  return fmt::format("{}/2/users/{}/tweets?{}", api_base, query.user_id, net::form_urlencode(pairs));
}

Result<net::Response> get_with_bearer(const net::HttpClient& client, const std::string& url, std::string_view bearer) {
  return client.get(url, {{"Authorization", fmt::format("Bearer {}", bearer)}});
}

RateLimitWait rate_limit_wait(const net::Response& response, unsigned attempt, std::int64_t now) {
  // Without a reset header that reads as an unsigned number, the wait falls back to doubling.
  if (const auto reset = ingest::unsigned_header(response, "x-rate-limit-reset")) {
    // A negative clock reads as 0, so the unsigned compare below cannot wrap.
    const auto now_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    if (*reset <= now_seconds) {
      return {k_past_reset_wait, true};
    }
    // Capped only so that the sum fits the duration type.
    const std::uint64_t ahead = std::min<std::uint64_t>(*reset - now_seconds, k_longest_wait);
    // A reset 10 s ahead waits 10 + 2 = 12 s.
    return {std::chrono::seconds(static_cast<std::int64_t>(ahead) + k_reset_margin_seconds), true};
  }
  // Attempt 1 waits 2 s, attempt 3 waits 8 s, and attempt 6 or any later one waits 64 s.
  return {std::chrono::seconds(std::int64_t{1} << std::min(attempt, k_max_backoff_exponent)), false};
}

Result<net::Response> get_with_retry(const net::HttpClient& client, const std::string& url, std::string_view bearer,
                                     ingest::Lines& lines, const RetryWaits& waits) {
  // `attempt` counts every send, failed transport and 429 alike, and sets both backoff exponents;
  // `rate_limited` counts only 429s.
  unsigned attempt = 0;
  unsigned rate_limited = 0;
  while (true) {
    ++attempt;
    auto response = get_with_bearer(client, url, bearer);
    if (!response) {
      // Because every send counts, a transport failure on the fifth or any later send returns at
      // once. From a clean start the waits are 2, 4, 8 and 16 s.
      if (attempt >= k_transport_sends) {
        return response;
      }
      const std::chrono::seconds wait(std::int64_t{1} << attempt);
      lines.err(fmt::format("[twitter] error: {} — retry {}s", response.error().message, wait.count()));
      waits.sleep(wait);
      continue;
    }
    const long status = response->status;
    if (response->is_success()) {
      return response;
    }
    // The ninth 429 is not retried and falls through to the generic status message below.
    if (status == 429 && ++rate_limited <= k_rate_limit_retries) {
      const RateLimitWait wait = rate_limit_wait(*response, attempt, waits.now());
      lines.err(fmt::format("[twitter] 429 — {} {}s", wait.from_reset ? "sleeping" : "backoff", wait.wait.count()));
      waits.sleep(wait.wait);
      continue;
    }
    if (status == 401) {
      return fail("Twitter 401 Unauthorized – token/app lacks access. " + response->text());
    }
    if (status == 403) {
      return fail("Twitter 403 Forbidden – plan/permissions block endpoint. " + response->text());
    }
    // Any other status, including 429 once its retries are spent, gives "Twitter HTTP <status and
    // reason>: <body>".
    return fail(fmt::format("Twitter HTTP {}: {}", net::status_text(status), response->text()));
  }
}

} // namespace cti::twitter
