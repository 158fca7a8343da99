/*
 * End-to-end tests of the Twitter ingestion commands against an HTTP stub that answers in place of
 * the X API. Each test installs one handler with serve, runs ingest-twitter or
 * ingest-twitter-users in a sandbox whose TWITTER_API_BASE points at the stub, and then checks
 * three things: the command's output, the request targets and headers the stub recorded, and the
 * rows left in the SQLite database. The handler runs on the stub's own threads, so requests are
 * appended to seen under the mutex and read back through targets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;

// One request as the stub received it, kept so a test can compare its target and both headers
// after the command has exited.
struct SeenRequest {
  std::string target; // path and query as sent
  std::string authorization;
  std::string user_agent;
};

// A sandbox and a stand-in X API that answers every GET with `answer` and records it.
class TwitterCommands : public ::testing::Test {
protected:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  void serve(Answer answer) {
    stub.server().Get(".*", [this, answer](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({req.target, req.get_header_value("Authorization"), req.get_header_value("User-Agent")});
      }
      answer(req, res);
    });
    stub.start();
  }

  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                const std::optional<fs::path>& cwd = std::nullopt) {
    // emplace does not overwrite, so a caller that passes its own TWITTER_API_BASE keeps it;
    // otherwise every command talks to the stub.
    env.emplace("TWITTER_API_BASE", stub.url(""));
    return box.run(args, env, cwd);
  }

  // Copies under the lock because handler threads may still be appending.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const SeenRequest& request : seen) {
      out.push_back(request.target);
    }
    return out;
  }

  // Returns column 0 of each row as text; callers join the columns with || so a whole row compares
  // as one string.
  static std::vector<std::string> rows(const fs::path& db_path, const std::string& sql) {
    auto db = db::Db::open(db_path.string()).value();
    auto stmt = db.prepare(sql).value();
    std::vector<std::string> found;
    while (stmt.step().value()) {
      found.push_back(stmt.get_text(0).value());
    }
    return found;
  }

  // The "\n" prepended lets the first line match, and the line must end in "\n": for "a\nb\n",
  // "\na\n" is found in "\na\nb\n".
  static bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }

  Sandbox box;
  HttpStub stub;
  std::mutex mutex;
  std::vector<SeenRequest> seen;
};

// "%2C" is the encoded comma; expected targets append this after max_results.
constexpr std::string_view k_fields = "&tweet.fields=created_at%2Cauthor_id%2Clang";

TEST_F(TwitterCommands, SearchesStorePostsInTheRunDatabase) {
  // Answers by the query parameter; any query other than the two configured ones gets a 400.
  serve([](const httplib::Request& req, httplib::Response& res) {
    const std::string query = req.get_param_value("query");
    if (query == "#cti lang:en") {
      res.set_content(R"({"data":[
        {"id":"1","text":"Beacon to 8.8.8.8\nsecond line","author_id":"77","created_at":"2024-04-30T10:00:00.000Z"},
        {"id":"2","text":"\r\nafter a blank first line"},
        {"id":"3"},
        {"text":"no id"}]})",
                      "application/json");
    } else if (query == "from:acct lang:en") {
      res.set_content(R"({"data":[{"id":"1","text":"Beacon again"},{"id":"5","text":"from acct"}]})",
                      "application/json");
    } else {
      res.status = 400;
    }
  });
  TempDir work;
  TempDir data;
  // Only "cti" of the three hashtags produces a request, as targets shows; max_results 300 is sent
  // as 255, and the file's bearer wins over TWITTER_BEARER.
  std::ofstream(work.path() / "twitter.yaml") << "hashtags: [cti, 5, {a: b}]\naccounts: [acct]\n"
                                                 "max_results: 300\nbearer: yaml-token\n";
  const fs::path db_path = data.path() / "posts.db";

  // No --twitter is given, so the twitter.yaml read is the one in the working directory; the last
  // two checks show the database went only to CORVANE_TI_DB.
  const RunResult result = run({"ingest-twitter", "--concurrency", "1"},
                               {{"CORVANE_TI_DB", db_path.string()}, {"TWITTER_BEARER", "env-token"}}, work.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Posts without an id or a text, and one stored already, are not counted.
  EXPECT_EQ(result.out, "[+] Twitter twitter:#cti: 2 tweets stored\n[+] Twitter twitter:@acct: 1 tweets stored\n");

  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "/2/tweets/search/recent?query=%23cti+lang%3Aen&max_results=255" + std::string(k_fields),
                "/2/tweets/search/recent?query=from%3Aacct+lang%3Aen&max_results=255" + std::string(k_fields)}));
  for (const SeenRequest& request : seen) {
    EXPECT_EQ(request.authorization, "Bearer yaml-token");
    EXPECT_EQ(request.user_agent, "Corvane-TI/0.2 (TwitterIngest)");
  }
  // With ||, any NULL column would make the whole row NULL, so a matching row shows title, author,
  // date and country are empty strings; the title is the text's first line, empty for post 2
  // because its text starts with a line break.
  EXPECT_EQ(rows(db_path, "SELECT source || '|' || item_url || '|' || title || '|' || author || '|' || published_at "
                          "|| '|' || country || '|' || confidence || '|' || (content IS NULL) FROM items ORDER BY id"),
            (std::vector<std::string>{
                "twitter:#cti|https://x.com/i/web/status/1|Beacon to 8.8.8.8|77|2024-04-30T10:00:00.000Z||Medium|1",
                "twitter:#cti|https://x.com/i/web/status/2|||||Medium|1",
                "twitter:@acct|https://x.com/i/web/status/5|from acct||||Medium|1"}));
  // Only the IP in post 1's text yields an indicator.
  EXPECT_EQ(rows(db_path, "SELECT type || ' ' || value FROM iocs"), std::vector<std::string>{"ip 8.8.8.8"});
  EXPECT_FALSE(fs::exists(work.path() / "ti.db"));
  EXPECT_FALSE(fs::exists(box.db_path()));
}

TEST_F(TwitterCommands, BearerComesFromOptionFileOrEnvironmentAndMustFitAHeader) {
  serve([](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"data":[]})", "application/json"); });
  box.write_file("tag.yaml", "hashtags: [x]\nbearer: yaml-token\n");
  box.write_file("env.yaml", "hashtags: [x]\n");
  // The "|" block scalar gives "yaml-token" followed by a line feed, a value that cannot go into a
  // header, so that run exits 1.
  box.write_file("block.yaml", "hashtags: [x]\nbearer: |\n  yaml-token\n");
  box.write_file("empty.yaml", "");

  // --bearer beats both the file's bearer and TWITTER_BEARER; the environment is used when the
  // file has none.
  const RunResult cli =
      run({"ingest-twitter", "--twitter", "tag.yaml", "--bearer", "cli-token"}, {{"TWITTER_BEARER", "env-token"}});
  EXPECT_EQ(cli.exit_code, 0) << cli.err;
  const RunResult env = run({"ingest-twitter", "--twitter", "env.yaml"}, {{"TWITTER_BEARER", "env-token"}});
  EXPECT_EQ(env.exit_code, 0) << env.err;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer cli-token");
  EXPECT_EQ(seen[1].authorization, "Bearer env-token");

  const RunResult none = run({"ingest-twitter", "--twitter", "env.yaml"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(has_line(none.err, "Error: Twitter Bearer token not provided")) << none.err;
  const RunResult line_feed = run({"ingest-twitter-users", "--twitter", "block.yaml"});
  EXPECT_EQ(line_feed.exit_code, 1);
  // An empty config exits 0 with no output and no request: seen stays at 2.
  const RunResult empty = run({"ingest-twitter", "--twitter", "empty.yaml"}, {{"TWITTER_BEARER", "t"}});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err.find("witter"), std::string::npos) << empty.err;
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TwitterCommands, UserTimelinesResolveIdsAndFollowTheirCheckpoints) {
  // Counts alice's timeline calls: the first returns post 11 with newest_id 11, the second returns
  // no posts but newest_id 12, and that second value is still stored as the checkpoint.
  std::atomic<int> alice_run{0};
  serve([&](const httplib::Request& req, httplib::Response& res) {
    static const std::map<std::string, std::string> ids = {{"/2/users/by/username/alice", "100"},
                                                           {"/2/users/by/username/a/b", "1/2"},
                                                           {"/2/users/by/username/bob", "300"},
                                                           {"/2/users/by/username/carol", "400"},
                                                           {"/2/users/by/username/dave", "500"}};
    if (const auto id = ids.find(req.path); id != ids.end()) {
      res.set_content(R"({"data":{"id":")" + id->second + R"("}})", "application/json");
    } else if (req.path == "/2/users/100/tweets") {
      res.set_content(++alice_run == 1 ? R"({"data":[{"id":"11","text":"alice 1.1.1.1"}],"meta":{"newest_id":"11"}})"
                                       : R"({"meta":{"newest_id":"12","result_count":0}})",
                      "application/json");
    } else if (req.path == "/2/users/300/tweets") {
      res.set_content(R"({"data":[{"id":"31","text":"bob"}]})", "application/json");
    } else if (req.path == "/2/users/400/tweets") {
      res.status = 401;
      res.set_content("denied", "text/plain");
    } else if (req.path == "/2/users/500/tweets") {
      res.status = 403;
      res.set_content("plan", "text/plain");
    } else {
      res.status = 404;
    }
  });
  // Running stats creates the sandbox database so the rows below can be seeded into it.
  ASSERT_EQ(box.run({"stats"}).exit_code, 0);
  {
    auto db = db::Db::open(box.db_path().string()).value();
    // Carol's stored id '4/../9' is not used: carol is looked up again and requested as 400. Bob's
    // checkpoint '30x' is not sent as since_id and stays as it was.
    ASSERT_TRUE(db.exec("INSERT INTO twitter_users(username, user_id) VALUES ('carol', '4/../9');"
                        "INSERT INTO twitter_checkpoints(label, since_id) VALUES ('twitter:@bob', '30x')"));
  }
  // max_results 1 goes out as 5, and with exclude_replies false only retweets are excluded.
  box.write_file("twitter.yaml", "users: [alice, a/b, bob, carol, dave]\nmax_results: 1\nexclude_replies: false\n"
                                 "bearer: tok\n");

  const RunResult first = run({"ingest-twitter-users"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(has_line(first.out, "[+] Twitter @alice: 1 tweets stored")) << first.out;
  EXPECT_TRUE(has_line(first.out, "[+] Twitter @bob: 1 tweets stored")) << first.out;
  // a/b is looked up as a%2Fb; its answer "1/2" is reported as no id and no timeline is fetched
  // for it.
  EXPECT_TRUE(has_line(first.err, "[twitter] a/b: no id in response")) << first.err;
  EXPECT_TRUE(has_line(first.err, "[twitter] carol: Twitter 401 Unauthorized – token/app lacks access. denied"))
      << first.err;
  EXPECT_TRUE(has_line(first.err, "[twitter] dave: Twitter 403 Forbidden – plan/permissions block endpoint. plan"))
      << first.err;
  const std::string alice_first = "/2/users/100/tweets?max_results=5" + std::string(k_fields) + "&exclude=retweets";
  auto sent = targets();
  // Sorted because the lookups and timelines are not issued in a fixed order.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      alice_first, "/2/users/300/tweets?max_results=5" + std::string(k_fields) + "&exclude=retweets",
                      "/2/users/400/tweets?max_results=5" + std::string(k_fields) + "&exclude=retweets",
                      "/2/users/500/tweets?max_results=5" + std::string(k_fields) + "&exclude=retweets",
                      "/2/users/by/username/a%2Fb", "/2/users/by/username/alice", "/2/users/by/username/bob",
                      "/2/users/by/username/carol", "/2/users/by/username/dave"}));
  for (const SeenRequest& request : seen) {
    EXPECT_EQ(request.user_agent, "Corvane-TI/0.2 (TwitterUsers)");
  }

  seen.clear();
  const RunResult second = run({"ingest-twitter-users", "--twitter", "twitter.yaml"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(has_line(second.out, "[+] Twitter @alice: 0 tweets stored")) << second.out;
  sent = targets();
  // On the second run ids come from twitter_users, which also kept carol's and dave's ids despite
  // their 401 and 403; a/b still has no stored id and is the only user looked up again.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& t) { return t.starts_with("/2/users/by/"); }),
            1); // only a/b, whose id never resolved
  EXPECT_NE(std::find(sent.begin(), sent.end(), alice_first + "&since_id=11"), sent.end());

  EXPECT_EQ(rows(box.db_path(), "SELECT label || '=' || since_id FROM twitter_checkpoints ORDER BY label"),
            (std::vector<std::string>{"twitter:@alice=12", "twitter:@bob=30x"}));
  EXPECT_EQ(rows(box.db_path(), "SELECT username || '=' || user_id FROM twitter_users ORDER BY username"),
            (std::vector<std::string>{"alice=100", "bob=300", "carol=400", "dave=500"}));
  EXPECT_EQ(rows(box.db_path(), "SELECT source || ' ' || title FROM items ORDER BY source"),
            (std::vector<std::string>{"twitter:@alice alice 1.1.1.1", "twitter:@bob bob"}));
}

// The one test that waits for real: a reset time in the past means a pause of five seconds.
TEST_F(TwitterCommands, RateLimitWithAPastResetWaitsFiveSecondsAndRetries) {
  // The first timeline call gets a 429 with reset time 1, a moment long past; the retry then
  // succeeds.
  std::atomic<int> timeline_calls{0};
  serve([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/2/users/by/username/alice") {
      res.set_content(R"({"data":{"id":"100"}})", "application/json");
    } else if (++timeline_calls == 1) {
      res.status = 429;
      res.set_header("x-rate-limit-reset", "1");
    } else {
      res.set_content(R"({"data":[{"id":"11","text":"after the wait"}]})", "application/json");
    }
  });
  box.write_file("twitter.yaml", "users: [alice]\nbearer: tok\n");
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run({"ingest-twitter-users"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The past reset is turned into the fixed five-second pause asserted just above.
  EXPECT_TRUE(has_line(result.err, "[twitter] 429 — sleeping 5s")) << result.err;
  EXPECT_EQ(result.out, "[+] Twitter @alice: 1 tweets stored\n");
}

TEST_F(TwitterCommands, UserTasksRespectTheConcurrencyLimit) {
  // in_flight counts handlers running now; most keeps the highest count seen.
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  serve([&](const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight;
    // On failure compare_exchange_weak reloads seen_most, so the loop ends once most is at least
    // now.
    for (int seen_most = most; now > seen_most && !most.compare_exchange_weak(seen_most, now);) {
    }
    // Holding each request for 60 ms makes three concurrent tasks overlap, so a limit of 3 should
    // show a peak of exactly 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::string name = req.path.substr(req.path.rfind('/') + 1);
    if (req.path.starts_with("/2/users/by/username/")) {
      // The lookup answers with the username minus its "u", so "u7" gets id "7".
      res.set_content(R"({"data":{"id":")" + name.substr(1) + R"("}})", "application/json"); // u7 -> 7
    } else {
      // From "/2/users/7/tweets", substr(9) starts just past "/2/users/" and stops at "/tweets",
      // giving "7"; the post id becomes "97", distinct for each user.
      const std::string id = req.path.substr(9, req.path.find("/tweets") - 9);
      res.set_content(R"({"data":[{"id":"9)" + id + R"(","text":"post"}]})", "application/json");
    }
    --in_flight;
  });
  std::string users;
  for (int i = 0; i < 10; ++i) {
    users += (i ? ", u" : "u") + std::to_string(i);
  }
  box.write_file("twitter.yaml", "users: [" + users + "]\nbearer: tok\n");
  const RunResult result = run({"ingest-twitter-users", "--concurrency", "3"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(most.load(), 3);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(has_line(result.out, "[+] Twitter @u" + std::to_string(i) + ": 1 tweets stored")) << result.out;
  }
  // Ten users with one post each give ten items.
  EXPECT_EQ(rows(box.db_path(), "SELECT count(*) || '' FROM items"), std::vector<std::string>{"10"});
}

} // namespace
} // namespace cti::test
