#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"
#include "twitter/commands.hpp"

namespace cti::twitter {
namespace {

// A whole ingest-twitter-users run in-process, its waits recorded instead of slept.
TEST(IngestTwitterUsers, NineRateLimitsInARowEndTheUserAfterEightRetries) {
  test::HttpStub stub;
  std::atomic<int> timeline_calls{0};
  stub.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/2/users/by/username/alice") {
      res.set_content(R"({"data":{"id":"100"}})", "application/json");
      return;
    }
    ++timeline_calls;
    res.status = 429;
    res.set_content("{\"title\":\"Too Many Requests\"}", "application/json");
  });
  stub.start();
  setenv("TWITTER_API_BASE", stub.url("").c_str(), 1);

  test::TempDir dir;
  std::ofstream(dir.path() / "twitter.yaml") << "users: [alice]\nbearer: tok\n";
  auto runtime = core::Runtime::create().value();
  std::ostringstream out;
  std::ostringstream err;
  core::Context ctx{.out = out,
                    .err = err,
                    .db_path = (dir.path() / "ti.db").string(),
                    .db = nullptr,
                    .http = nullptr,
                    .feeds = {},
                    .sources = {},
                    .concurrency = 6,
                    .runtime = runtime.get()};
  std::vector<std::int64_t> slept;
  const RetryWaits waits{[&](std::chrono::seconds wait) { slept.push_back(wait.count()); }, [] { return 0; }};
  core::IngestTwitterUsersArgs args;
  args.twitter = (dir.path() / "twitter.yaml").string();

  const auto result = run_ingest_twitter_users(ctx, args, waits);
  unsetenv("TWITTER_API_BASE");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(timeline_calls.load(), 9);
  EXPECT_EQ(slept, (std::vector<std::int64_t>{2, 4, 8, 16, 32, 64, 64, 64}));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().ends_with(
      "[twitter] alice: Twitter HTTP 429 Too Many Requests: {\"title\":\"Too Many Requests\"}\n"))
      << err.str();
}

} // namespace
} // namespace cti::twitter
