/*
 * Tests the URL builders, the id checks, the rate-limit wait and the GET retry loop of the X API
 * helpers. The retry tests run against a local HTTP stub whose handler records each request's
 * Authorization header. Sleeps go into `slept` instead of happening, and the clock always reads 0.
 * Each case checks the returned result, the number of sends and the wait series together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "http_stub.hpp"
#include "twitter/x_api.hpp"

namespace cti::twitter {
namespace {

using std::chrono::seconds;

TEST(XApiUrls, EncodeQueriesAndPathsSoNothingLeavesItsPlace) {
  // Query values are form-encoded ('#' as %23, ':' as %3A, space as '+', ',' as %2C), so nothing
  // in them can end the parameter or start another.
  EXPECT_EQ(search_url("https://api", "#cti lang:en", 255),
            "https://api/2/tweets/search/recent?query=%23cti+lang%3Aen&max_results=255"
            "&tweet.fields=created_at%2Cauthor_id%2Clang");
  EXPECT_EQ(search_url("https://api", "from:acct lang:en", 1),
            "https://api/2/tweets/search/recent?query=from%3Aacct+lang%3Aen&max_results=1"
            "&tweet.fields=created_at%2Cauthor_id%2Clang");
  EXPECT_EQ(user_lookup_url("https://api", "alice_1"), "https://api/2/users/by/username/alice_1");
  // The user name is one path segment: '/', '?' and '#' are escaped, and even ".." becomes %2E%2E
  // so it cannot climb the path.
  EXPECT_EQ(user_lookup_url("https://api", "alice/../../x?y#z"),
            "https://api/2/users/by/username/alice%2F..%2F..%2Fx%3Fy%23z");
  EXPECT_EQ(user_lookup_url("https://api", ".."), "https://api/2/users/by/username/%2E%2E");
}

TEST(XApiUrls, TimelineClampsItsCountAndSendsOnlyNumericCheckpoints) {
  const std::string fields = "&tweet.fields=created_at%2Cauthor_id%2Clang";
  const struct {
    TimelineQuery query;
    std::string expected_query;
  } cases[] = {
      {{"42", 5, true, true, std::nullopt}, "max_results=5" + fields + "&exclude=retweets%2Creplies"},
      {{"42", 1, true, false, "100"}, "max_results=5" + fields + "&exclude=retweets&since_id=100"},
      {{"42", 255, false, true, "1x"}, "max_results=100" + fields + "&exclude=replies"},
      {{"42", 44, false, false, ""}, "max_results=44" + fields + "&since_id="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeline_url("http://h", c.query), "http://h/2/users/42/tweets?" + c.expected_query);
  }
}

TEST(XApiIds, DigitsRule) {
  EXPECT_TRUE(is_digits("0123"));
  // An empty text counts as all digits, but a user id needs at least one digit.
  EXPECT_TRUE(is_digits(""));
  EXPECT_FALSE(is_digits("12/3"));
  EXPECT_FALSE(is_digits("١٢")); // Arabic-Indic digits are no ASCII digits
  EXPECT_TRUE(is_user_id("7"));
  EXPECT_FALSE(is_user_id(""));
  EXPECT_FALSE(is_user_id("7?x=1"));
}

// A 429 answer with an `x-rate-limit-reset` header only when `reset` is given.
net::Response with_reset(std::optional<std::string> reset) {
  net::Response response;
  response.status = 429;
  if (reset) {
    response.headers.emplace_back("x-rate-limit-reset", *reset);
  }
  return response;
}

TEST(RateLimitWait, UsesTheResetTimeElseDoublesUpToSixtyFourSeconds) {
  // With now at 1'700'000'000, a reset 10 s ahead waits 12 s because of a 2 s margin, and a
  // leading '+' is accepted. A reset at or before now waits 5 s. Text that is not a number, is
  // negative or exceeds 64 bits falls back to doubling: attempt 3 gives 2^3 = 8, and attempt 40
  // gives the cap of 64.
  const std::int64_t now = 1'700'000'000;
  const struct {
    std::optional<std::string> reset;
    unsigned attempt;
    std::int64_t wait;
    bool from_reset;
  } cases[] = {
      {std::nullopt, 1, 2, false},
      {std::nullopt, 2, 4, false},
      {std::nullopt, 3, 8, false},
      {std::nullopt, 4, 16, false},
      {std::nullopt, 6, 64, false},
      {std::nullopt, 40, 64, false},
      {"1700000010", 1, 12, true},
      {"+1700000010", 9, 12, true},
      {"1700000000", 1, 5, true},
      {"1", 1, 5, true},
      {"soon", 3, 8, false},
      {"-5", 1, 2, false},
      {"99999999999999999999", 1, 2, false},
  };
  for (const auto& c : cases) {
    const RateLimitWait wait = rate_limit_wait(with_reset(c.reset), c.attempt, now);
    EXPECT_EQ(wait.wait.count(), c.wait) << c.reset.value_or("<none>") << " " << c.attempt;
    EXPECT_EQ(wait.from_reset, c.from_reset) << c.reset.value_or("<none>");
  }
}

// The retry loop against a stand-in that answers with the statuses of `script` in turn, the
// last one for ever; sleeps are recorded, not slept.
class RetryLoop : public ::testing::Test {
protected:
  void serve(std::vector<int> script, std::string body = "slow down") {
    stub.server().Get("/t", [this, script, body](const httplib::Request& req, httplib::Response& res) {
      auth.push_back(req.get_header_value("Authorization"));
      // `served` counts every request, and its post-increment picks the script entry, so once the
      // script runs out its last status repeats.
      res.status = script[std::min(served++, script.size() - 1)];
      res.set_content(body, "text/plain");
    });
    stub.start();
  }

  Result<net::Response> get(const std::string& url) {
    // A fresh client is created for each call, with default options.
    const auto client = net::HttpClient::create({}).value();
    return get_with_retry(client, url, "tok", lines, waits);
  }

  test::HttpStub stub;
  std::size_t served = 0;
  std::vector<std::string> auth;
  std::vector<std::int64_t> slept;
  RetryWaits waits{[this](seconds wait) { slept.push_back(wait.count()); }, [] { return std::int64_t{0}; }};
  std::ostringstream out;
  std::ostringstream err;
  ingest::Lines lines{out, err};
};

// Nine sends are one send plus eight retries, each carrying "Bearer tok". With no reset header,
// every line says "backoff".
TEST_F(RetryLoop, RetriesRateLimitsEightTimesThenFailsWithTheStatus) {
  serve({429});
  const auto result = get(stub.url("/t"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Twitter HTTP 429 Too Many Requests: slow down");
  EXPECT_EQ(served, 9u);
  EXPECT_EQ(slept, (std::vector<std::int64_t>{2, 4, 8, 16, 32, 64, 64, 64}));
  EXPECT_EQ(auth, std::vector<std::string>(9, "Bearer tok"));
  // The ninth 429 is no longer retried and becomes the generic status message with the body.
  EXPECT_TRUE(err.str().starts_with("[twitter] 429 — backoff 2s\n[twitter] 429 — backoff 4s\n")) << err.str();
}

TEST_F(RetryLoop, EndsAtTheFirstOtherAnswer) {
  const struct {
    int status;
    std::string error; // empty: success
  } cases[] = {
      {200, ""},
      {401, "Twitter 401 Unauthorized – token/app lacks access. nope"},
      {403, "Twitter 403 Forbidden – plan/permissions block endpoint. nope"},
      {404, "Twitter HTTP 404 Not Found: nope"},
      {599, "Twitter HTTP 599 <unknown status code>: nope"},
  };
  std::size_t index = 0;
  stub.server().Get("/t", [&](const httplib::Request&, httplib::Response& res) {
    // One 429 first, so each case also shows the retry in front of its answer.
    res.status = served++ % 2 == 0 ? 429 : cases[index].status;
    res.set_content("nope", "text/plain");
  });
  stub.start();
  for (; index < std::size(cases); ++index) {
    const auto result = get(stub.url("/t"));
    if (cases[index].error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->body, "nope");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, cases[index].error);
    }
  }
  // Each case waits only once, 2^1 = 2 s on its first attempt.
  EXPECT_EQ(slept, std::vector<std::int64_t>(std::size(cases), 2));
}

// Five sends end in transport failure with four waits between them. The last retry line carries
// the same message as the error that is returned.
TEST_F(RetryLoop, RetriesTransportFailuresFourTimes) {
  stub.start();
  const std::string url = stub.url("/t");
  stub.server().stop(); // nothing listens on the port any more
  const auto result = get(url);
  ASSERT_FALSE(result);
  EXPECT_EQ(slept, (std::vector<std::int64_t>{2, 4, 8, 16}));
  EXPECT_NE(err.str().find("[twitter] error: " + result.error().message + " — retry 16s\n"), std::string::npos)
      << err.str();
}

} // namespace
} // namespace cti::twitter
