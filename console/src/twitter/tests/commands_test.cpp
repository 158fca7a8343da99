/*
 * Runs the ingest-twitter-users command end to end, in-process, against a local HTTP stub. Each
 * wait the retry loop asks for goes into `slept_` instead of being slept. One test makes every
 * timeline request answer 429 and checks the backoff series and the final error line. The other
 * breaks the schema before the run and checks that the schema error is reported while the post is
 * still stored. The fixture writes the settings file, builds the context and the waits, and runs
 * the command on each call to `run`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"
#include "twitter/commands.hpp"

namespace cti::twitter {
namespace {

// Whole ingest-twitter-users runs in-process against a stand-in API, their waits recorded
// instead of slept.
class IngestTwitterUsers : public ::testing::Test {
protected:
  // Starts the stand-in with `handler` and runs the command for the users `users`.
  Result<void> run(std::function<void(const httplib::Request&, httplib::Response&)> handler, const std::string& users) {
    // The catch-all pattern sends every request, user lookup and timeline alike, to one handler,
    // so each handler must tell them apart by `req.path`.
    stub_.server().Get(".*", std::move(handler));
    stub_.start();
    // The file gives the bearer "tok", and the file's token comes before the environment's, so the
    // run never needs TWITTER_BEARER.
    std::ofstream(dir_.path() / "twitter.yaml") << "users: [" << users << "]\nbearer: tok\n";
    // The API base is the stub's root URL, so every request the command builds lands on the
    // handler.
    core::Context ctx{.out = out_,
                      .err = err_,
                      .db_path = db_path(),
                      .db = nullptr,
                      .http = nullptr,
                      .feeds = {},
                      .sources = {},
                      .concurrency = 6,
                      .runtime = runtime_.get(),
                      .env = {.twitter_api_base = stub_.url("")}};
    // The sleep records each wait in whole seconds and the clock always reads 0, so no reset
    // header could give a wait from the clock.
    const RetryWaits waits{[&](std::chrono::seconds wait) { slept_.push_back(wait.count()); }, [] { return 0; }};
    core::IngestTwitterUsersArgs args;
    args.twitter = (dir_.path() / "twitter.yaml").string();
    return run_ingest_twitter_users(ctx, args, waits);
  }

  std::string db_path() const { return (dir_.path() / "ti.db").string(); }

  test::HttpStub stub_;
  test::TempDir dir_;
  std::unique_ptr<core::Runtime> runtime_ = core::Runtime::create().value();
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::int64_t> slept_;
};

// Nine timeline calls are the first send plus eight 429 retries. The waits double from 2 s (2^1 on
// the first attempt) and stop growing at 2^6 = 64 s from the sixth attempt on.
TEST_F(IngestTwitterUsers, NineRateLimitsInARowEndTheUserAfterEightRetries) {
  std::atomic<int> timeline_calls{0};
  const auto result = run(
      [&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/2/users/by/username/alice") {
          res.set_content(R"({"data":{"id":"100"}})", "application/json");
          return;
        }
        ++timeline_calls;
        res.status = 429;
        res.set_content("{\"title\":\"Too Many Requests\"}", "application/json");
      },
      "alice");
  // A user that fails only writes an error line: the command still succeeds and prints nothing on
  // `out_`.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(timeline_calls.load(), 9);
  EXPECT_EQ(slept_, (std::vector<std::int64_t>{2, 4, 8, 16, 32, 64, 64, 64}));
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(
      err_.str().ends_with("[twitter] alice: Twitter HTTP 429 Too Many Requests: {\"title\":\"Too Many Requests\"}\n"))
      << err_.str();
}

TEST_F(IngestTwitterUsers, ASchemaFailureIsReportedAndThePostsAreStillStored) {
  {
    // Every table is there, but one index of the schema can no longer be made.
    auto db = db::Db::open(db_path()).value();
    ASSERT_TRUE(db::init_schema(db));
    // A view now holds the name `item_behaviors`, so the schema's index on that table cannot be
    // created, while every other table is in place.
    ASSERT_TRUE(db.exec("DROP TABLE item_behaviors; CREATE VIEW item_behaviors AS SELECT 1 AS behavior_type"));
  }
  const auto result = run(
      [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.path == "/2/users/by/username/alice" ? R"({"data":{"id":"100"}})"
                                                                 : R"({"data":[{"id":"11","text":"alice 1.1.1.1"}]})",
                        "application/json");
      },
      "alice");
  ASSERT_TRUE(result) << result.error().message;
  // The schema error names the database path and comes first on err; the run then goes on to the
  // user.
  EXPECT_TRUE(err_.str().starts_with("[twitter] schema setup failed for " + db_path() + ": ")) << err_.str();
  EXPECT_EQ(out_.str(), "[+] Twitter @alice: 1 tweets stored\n");
  auto db = db::Db::open(db_path()).value();
  // The one post of the answer reached `items` even though schema setup failed.
  EXPECT_EQ(db::query_single_int(db, "SELECT count(*) FROM items").value(), std::optional<std::int64_t>(1));
}

} // namespace
} // namespace cti::twitter
