/*
 * Runs the program's feed commands (ingest, ingest-yesterday-only and auto-export) end to end
 * against a local HTTP server. It checks what they print and what lands in the sandbox database.
 * The Ingest fixture serves numbered articles, each naming one address derived from its number and
 * one fixed digest, and counts requests per path under a mutex. Tests add feed routes with
 * serve_feed, mostly after the server has started. count() and text() open the database afresh for
 * each query. AutoExport adds a webhook endpoint whose status and truncated reply the tests set
 * between runs, and it records what each push sent.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// An article of more than sixty words in an <article> container, naming the public address
// 45.77.<n / 250>.<n % 250 + 1> and one SHA-256 digest.
std::string article_page(int n) {
  // Seventy filler words keep every article above the sixty-word mark named above.
  std::string words;
  for (int i = 0; i < 70; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  // The <nav> sits outside <article>, giving the page text that is not part of the article.
  return "<html><head><title>Article " + std::to_string(n) + "</title></head><body><nav>Home</nav><article><p>" +
         words + "</p><p>The loader beaconed to 45.77." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) +
         " and dropped a file with SHA-256 "
         "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.</p></article></body></html>";
}

std::string ip_of(int n) { return "45.77." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1); }

// Floored to whole seconds because date::format would otherwise print a fraction after the
// seconds.
std::string rfc2822(SystemClock::time_point t) {
  return date::format("%a, %d %b %Y %H:%M:%S GMT", std::chrono::floor<std::chrono::seconds>(t));
}
std::string rfc3339(SystemClock::time_point t) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::seconds>(t));
}

// Each link serves as both title and link of its <item>, and all items share one publication time.
std::string rss(const std::string& title, const std::vector<std::string>& links, SystemClock::time_point when) {
  std::string items;
  for (const auto& link : links) {
    items +=
        "<item><title>" + link + "</title><link>" + link + "</link><pubDate>" + rfc2822(when) + "</pubDate></item>";
  }
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title>" + items +
         "</channel></rss>";
}

class Ingest : public ::testing::Test {
protected:
  // Only the article route is registered here; each test starts the server itself, after whatever
  // routes it needs up front.
  void SetUp() override {
    // Article n of any path ending in "/a/<n>".
    stub_.server().Get(R"(/a/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      count_request(req.path);
      res.set_content(article_page(std::stoi(req.matches[1])), "text/html");
    });
  }

  // Runs on server threads, so the map is only touched under mutex_.
  void count_request(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++requests_[path];
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

  // body and type are moved into the handler, which keeps them for as long as the route exists;
  // most tests add these routes after start().
  void serve_feed(const std::string& path, std::string body, std::string type = "application/rss+xml") {
    stub_.server().Get(path, [body = std::move(body), type = std::move(type)](
                                 const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
  }

  // Builds the YAML that --feeds reads: one quoted URL per line under feeds:.
  std::string feeds_file(const std::vector<std::string>& urls) {
    std::string text = "feeds:\n";
    for (const auto& url : urls) {
      text += "  - \"" + url + "\"\n";
    }
    return text;
  }

  // Returns -1 when the query yields no value, so a failed query shows up as a wrong count rather
  // than an exception.
  std::int64_t count(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string());
    return db->query_row(sql, [](db::Stmt& s) { return s.get_int(0); }).value_or(-1);
  }

  std::string text(const std::string& sql) {
    auto db = db::Db::open(sandbox_.db_path().string());
    return db->query_row(sql, [](db::Stmt& s) { return s.get_text(0); }).value_or("<none>");
  }

  Sandbox sandbox_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
  // Fixed once per fixture so every feed in a test carries the same publication time.
  SystemClock::time_point hour_ago_ = SystemClock::now() - 1h;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  HttpStub stub_;
};

TEST_F(Ingest, StoresEveryEntryOnceWithTheSourceOfTheFeedHost) {
  stub_.start();
  serve_feed("/rss.xml", rss("RSS Lab", {stub_.url("/a/1"), stub_.url("/a/2")}, hour_ago_));
  // One entry has a published date and the other only an updated date; one link is marked
  // alternate and the other unmarked. Both entries must still be ingested.
  serve_feed("/atom.xml",
             "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom Lab</title>"
             "<entry><title>A3</title><link rel=\"alternate\" href=\"" +
                 stub_.url("/a/3") + "\"/><published>" + rfc3339(hour_ago_) +
                 "</published></entry>"
                 "<entry><title>A4</title><link href=\"" +
                 stub_.url("/a/4") + "\"/><updated>" + rfc3339(hour_ago_) + "</updated></entry></feed>",
             "application/atom+xml");
  serve_feed("/feed.json",
             R"({"version":"https://jsonfeed.org/version/1.1","title":"JSON Lab","items":[)"
             R"({"id":"5","url":")" +
                 stub_.url("/a/5") + R"(","date_published":")" + rfc3339(hour_ago_) +
                 R"("},)"
                 R"({"id":"6","url":")" +
                 stub_.url("/a/6") + R"(","date_published":")" + rfc3339(hour_ago_) + R"("}]})",
             "application/feed+json");
  // Five listed URLs collapse to three. The second /rss.xml is an exact duplicate, and the one
  // with a query and fragment matches it on host and path.
  sandbox_.write_file("f.yaml", feeds_file({stub_.url("/rss.xml"), stub_.url("/atom.xml"), stub_.url("/rss.xml"),
                                            stub_.url("/feed.json"), stub_.url("/rss.xml?utm=1#top")}));
  // Metadata keyed by the feed's host; the confidence 'hi' is expected to be stored as 'High'.
  sandbox_.write_file("s.yaml", "meta:\n  127.0.0.1: {publisher: Stand-in Press, country: NL, confidence: hi}\n");

  const RunResult run = sandbox_.run({"ingest", "--feeds", "f.yaml", "--sources", "s.yaml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The de-duplication report goes to standard error and lists each dropped URL under its kind.
  EXPECT_TRUE(contains(run.err, "[feeds] loaded: 3 unique | dropped exact dupes: 1 | dropped host/path dupes: 1\n"
                                "[feeds] exact duplicates removed:\n  - " +
                                    stub_.url("/rss.xml") +
                                    "\n"
                                    "[feeds] host/path duplicates removed:\n  - " +
                                    stub_.url("/rss.xml?utm=1#top") + "\n"))
      << run.err;
  for (const std::string label : {"RSS Lab", "Atom Lab", "JSON Lab"}) {
    EXPECT_TRUE(contains(run.out, "[ingest-all] " + label + "\n")) << run.out;
  }
  EXPECT_TRUE(contains(run.out, " - Articles ingested: 6\n")) << run.out;

  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE source = 'Stand-in Press' AND country = 'NL'"
                  " AND confidence = 'High'"),
            6);
  // Every item stored by one run shares a single first_seen_at value.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT first_seen_at) FROM items"), 1);
  for (int n = 1; n <= 6; ++n) {
    // Each article's own address is tied to its own item through item_id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs JOIN items ON items.id = iocs.item_id WHERE item_url = '" +
                    stub_.url("/a/" + std::to_string(n)) + "' AND type = 'ip' AND value = '" + ip_of(n) + "'"),
              1)
        << n;
  }
  // The digest is the same in every article, yet it is stored once per item: six rows in all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'sha256'"), 6);
  EXPECT_EQ(requests("/a/1"), 1); // the repeated feed was fetched once

  // A second run finds every entry stored already.
  ASSERT_EQ(sandbox_.run({"ingest", "--feeds", "f.yaml", "--sources", "s.yaml"}).exit_code, 0);
  // Still six: the second run adds no rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 6);
}

TEST_F(Ingest, FailedFetchesAreReportedAndTheRunGoesOn) {
  stub_.server().Get("/a/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // The first request gets 429 with Retry-After 0 and the second gets the article, so the program
  // must retry once and requests() reaches 2.
  stub_.server().Get("/a/busy", [this](const httplib::Request& req, httplib::Response& res) {
    count_request(req.path);
    if (requests(req.path) == 1) {
      res.status = 429;
      res.set_header("Retry-After", "0");
      return;
    }
    res.set_content(article_page(7), "text/html");
  });
  stub_.server().Get("/a/cut", [](const httplib::Request&, httplib::Response& res) {
    // Promises 1000 bytes, writes six, then returns false to abort, so the client sees the body
    // cut short.
    res.set_content_provider(1000, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("<html>", 6);
      return false;
    });
  });
  stub_.start();
  serve_feed("/rss.xml",
             rss("RSS Lab", {stub_.url("/a/missing"), stub_.url("/a/busy"), stub_.url("/a/cut")}, hour_ago_));
  // An HTML page listed as a feed: its parse failure is reported on standard error and the run
  // goes on with the next feed.
  serve_feed("/page.html", "<!DOCTYPE html><html><body><p>Not a feed</p></body></html>", "text/html");
  sandbox_.write_file("f.yaml", feeds_file({stub_.url("/page.html"), stub_.url("/rss.xml")}));

  // none.yaml is never written, and the run still succeeds.
  const RunResult run = sandbox_.run({"ingest", "--feeds", "f.yaml", "--sources", "none.yaml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "[ingest-all] fetch_and_parse failed for " + stub_.url("/page.html") +
                                    ": parse failed: not a feed document: document element <html>\n"))
      << run.err;
  EXPECT_TRUE(contains(run.err, "[!] bad status: " + stub_.url("/a/missing") + " -> 404 Not Found\n")) << run.err;
  EXPECT_TRUE(contains(run.err, "[!] read body failed: " + stub_.url("/a/cut") +
                                    " -> error reading response body for url (" + stub_.url("/a/cut") + ")\n"))
      << run.err;
  // A feed that failed to parse gets no heading line on standard output.
  EXPECT_EQ(run.out.find("[ingest-all] " + stub_.url("/page.html")), std::string::npos) << run.out;
  EXPECT_TRUE(contains(run.out, "[ingest-all] RSS Lab\n")) << run.out;

  // Articles whose fetch failed are still stored, with empty content.
  EXPECT_EQ(text("SELECT content FROM items WHERE item_url = '" + stub_.url("/a/missing") + "'"), "");
  EXPECT_EQ(text("SELECT content FROM items WHERE item_url = '" + stub_.url("/a/cut") + "'"), "");
  // Two requests: the 429 and the retry.
  EXPECT_EQ(requests("/a/busy"), 2);
  EXPECT_TRUE(contains(text("SELECT content FROM items WHERE item_url = '" + stub_.url("/a/busy") + "'"), ip_of(7)));
  // Without a sources file every item has the defaults.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE source = 'RSS Lab' AND country = '' AND confidence = 'Medium'"), 3);
}

// Every feed task fetches its feed and then its one article, both slowly; the stand-in counts a
// task as running from its feed request to the end of its article request.
class IngestConcurrency : public Ingest, public ::testing::WithParamInterface<int> {};

// The feed handler raises running and the article handler lowers it, so running spans each task,
// and most keeps the peak seen.
TEST_P(IngestConcurrency, NeverMoreTasksAtOnceThanTheLimit) {
  const int limit = GetParam();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  stub_.server().Get(R"(/slow/(\d+)\.xml)", [&](const httplib::Request& req, httplib::Response& res) {
    // Pre-increment on an atomic returns the new value, so each handler sees its own count.
    const int now = ++running;
    // One atomic step from the read to the raise, so a peak between two handlers is never lost.
    int seen = most.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least now,
    // whichever handler raised it.
    while (seen < now && !most.compare_exchange_weak(seen, now)) {
    }
    // The 60 ms sleeps in both handlers make tasks overlap whenever the program allows it.
    std::this_thread::sleep_for(60ms);
    res.set_content(
        rss("Slow " + req.matches[1].str(), {stub_.url("/slow-article/" + req.matches[1].str())}, hour_ago_),
        "application/rss+xml");
  });
  stub_.server().Get(R"(/slow-article/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(60ms);
    res.set_content(article_page(std::stoi(req.matches[1])), "text/html");
    // Lowered only after the article is served, which ends the task's span.
    --running;
  });
  stub_.start();
  std::vector<std::string> feeds;
  for (int n = 0; n < 6; ++n) {
    feeds.push_back(stub_.url("/slow/" + std::to_string(n) + ".xml"));
  }
  sandbox_.write_file("f.yaml", feeds_file(feeds));

  const RunResult run = sandbox_.run({"ingest", "--feeds", "f.yaml", "--concurrency", std::to_string(limit)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 6);
  // Six feeds of about 120 ms each: a limit of 1 must peak at exactly 1, and a limit of 3 must
  // reach at least 2, showing tasks really do run together.
  EXPECT_LE(most.load(), limit);
  EXPECT_GE(most.load(), std::min(limit, 2));
}

// The test runs once with each limit, 1 and 3.
INSTANTIATE_TEST_SUITE_P(Limits, IngestConcurrency, ::testing::Values(1, 3));

TEST_F(Ingest, ConcurrentTasksLoseNoItem) {
  stub_.start();
  std::vector<std::string> feeds;
  // Eight feeds of fifty entries each; article numbers f*50+e run from 0 to 399 without overlap,
  // so each item has its own address: 400 items and 400 ip indicators.
  for (int f = 0; f < 8; ++f) {
    std::vector<std::string> links;
    for (int e = 0; e < 50; ++e) {
      links.push_back(stub_.url("/f" + std::to_string(f) + "/a/" + std::to_string(f * 50 + e)));
    }
    serve_feed("/feed" + std::to_string(f) + ".xml", rss("Feed " + std::to_string(f), links, hour_ago_));
    feeds.push_back(stub_.url("/feed" + std::to_string(f) + ".xml"));
  }
  // The single \d in the pattern covers feeds 0 to 7.
  stub_.server().Get(R"(/f\d/a/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(article_page(std::stoi(req.matches[1])), "text/html");
  });
  sandbox_.write_file("f.yaml", feeds_file(feeds));

  const RunResult run = sandbox_.run({"ingest", "--feeds", "f.yaml", "--concurrency", "8"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE type = 'ip'"), 400);
  // While eight tasks write at once, no lock, busy or upsert error may appear on standard error.
  EXPECT_FALSE(contains(run.err, "locked")) << run.err;
  EXPECT_FALSE(contains(run.err, "busy")) << run.err;
  EXPECT_FALSE(contains(run.err, "upsert failed")) << run.err;
}

TEST_F(Ingest, YesterdayOnlyKeepsTheFortyEightHoursBeforeToday) {
  stub_.start();
  // Midnight UTC of the current day; the window runs from 48 hours before it up to it.
  const auto today = std::chrono::floor<date::days>(SystemClock::now());
  const auto start = today - 48h;
  const auto entry = [&](int n, std::string dates) {
    return "<entry><title>E" + std::to_string(n) + "</title><link href=\"" + stub_.url("/a/" + std::to_string(n)) +
           "\"/>" + dates + "</entry>";
  };
  const auto published = [](SystemClock::time_point t) { return "<published>" + rfc3339(t) + "</published>"; };
  const auto updated = [](SystemClock::time_point t) { return "<updated>" + rfc3339(t) + "</updated>"; };
  // Entry 1 sits on the start and is kept, while entry 2 sits on today's midnight and is dropped,
  // so the start is inclusive and the end exclusive. Entry 4 has only an updated time inside the
  // window and is kept. Entry 5 has a published time 72 hours back and a recent updated time, and
  // is dropped, so published takes precedence. Entry 6 has no date and entry 7 is one second
  // early; both are dropped.
  serve_feed("/atom.xml",
             "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Window Lab</title>" + entry(1, published(start)) +
                 entry(2, published(today)) + entry(3, published(today - 1h)) + entry(4, updated(today - 2h)) +
                 entry(5, published(today - 72h) + updated(today - 1h)) + entry(6, "") +
                 entry(7, published(start - 1s)) + "</feed>",
             "application/atom+xml");
  // The command gets no --feeds here, so the feed list is written to config/feeds.yaml inside the
  // sandbox.
  sandbox_.write_file("config/feeds.yaml", feeds_file({stub_.url("/atom.xml")}));

  // --concurrency comes before the subcommand as a global option, and a value of 0 still lets the
  // run succeed.
  const RunResult run = sandbox_.run({"--concurrency", "0", "ingest-yesterday-only"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Both ends fall on a midnight, so each prints with 00:00:00.
  const auto day = [](auto t) { return date::format("%Y-%m-%d %H:%M:%S UTC", t); };
  EXPECT_TRUE(
      run.out.starts_with("[ingest] window UTC(yesterday) \u2192 UTC: " + day(start) + " to " + day(today) + "\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "[ingest] Window Lab\n")) << run.out;
  std::set<std::string> stored;
  auto db = db::Db::open(sandbox_.db_path().string());
  auto stmt = db->prepare("SELECT item_url FROM items");
  // The loop ends when step() yields false and also when it yields an error.
  while (stmt->step().value_or(false)) {
    stored.insert(stmt->get_text(0).value_or(""));
  }
  EXPECT_EQ(stored, (std::set<std::string>{stub_.url("/a/1"), stub_.url("/a/3"), stub_.url("/a/4")}));
}

// reset-db while a run writes: the run's next write finds the items reset, and the run ends with
// that, said once; reset-db leaves the item tables in place all along.
TEST_F(Ingest, AResetWhileTheRunWritesEndsTheRunSayingSo) {
  // The promise holds /held open: its handler waits on the shared future until the test releases
  // it after reset-db, for at most 60 s.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  stub_.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    (void)released.wait_for(60s);
    res.set_content(article_page(2), "text/html");
  });
  stub_.start();
  serve_feed("/rss.xml", rss("RSS Lab", {stub_.url("/a/1"), stub_.url("/held"), stub_.url("/a/3")}, hour_ago_));
  sandbox_.write_file("f.yaml", feeds_file({stub_.url("/rss.xml")}));
  const fs::path log = sandbox_.dir() / "ingest.log";
  // Started in the background with its output going to a log, so the test can act while the run is
  // held.
  const auto ingest = sandbox_.start({"ingest", "--feeds", "f.yaml"}, {}, sandbox_.dir(), log);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls until the first article is stored, which shows the run is writing and is now waiting on
  // /held.
  while (count("SELECT COUNT(*) FROM items") != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Prints the log if the wait timed out.
  ASSERT_EQ(count("SELECT COUNT(*) FROM items"), 1) << read_text(log);

  // reset-db runs to completion while ingest is blocked, and only then is /held released, so the
  // run's next write meets the reset database.
  const RunResult reset = sandbox_.run({"reset-db"});
  release.set_value();
  ASSERT_EQ(reset.exit_code, 0) << reset.err;
  // The held run must exit with 1.
  EXPECT_EQ(ingest->wait_exit(60s), 1);
  const std::string said = read_text(log);
  EXPECT_TRUE(contains(said, "Error: the items could not be stored in ")) << said;
  EXPECT_TRUE(said.ends_with("\n\nCaused by:\n    the database was reset while this run wrote to it\n")) << said;
  // The error must not be a missing table, since reset-db keeps the tables.
  EXPECT_FALSE(contains(said, "no such table")) << said;
  // The item stored before the reset is gone, and none of the later ones arrived.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
}

class AutoExport : public Ingest {
protected:
  // Calls Ingest::SetUp() first so the article route exists, then adds the webhook and starts the
  // server. Tests only set the hook fields before calling push().
  void SetUp() override {
    Ingest::SetUp();
    stub_.server().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      // Every field the tests read back is written under mutex_, the same lock they take before
      // reading.
      std::lock_guard lock(mutex_);
      hook_body_ = req.body;
      hook_auth_ = req.get_header_value("Authorization");
      hook_type_ = req.get_header_value("Content-Type");
      ++hook_calls_;
      res.status = hook_status_;
      // Any 3xx reply carries a Location pointing at /elsewhere and the body 'moved', which the
      // tests expect to find in the error message.
      if (hook_status_ / 100 == 3) {
        res.set_header("Location", "/elsewhere");
        res.set_content("moved", "text/plain");
        return;
      }
      if (hook_cut_) {
        // Promises 1000 bytes and sends four, cutting the reply short.
        res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("{\"te", 4);
          return false;
        });
        return;
      }
      // A 401 carries 'invalid token', which the error quotes; any other status carries a JSON
      // body.
      res.set_content(hook_status_ == 401 ? "invalid token" : "{\"text\":\"Success\"}", "text/plain");
    });
    // Where the redirects point: nothing may arrive there.
    const auto count = [this](const httplib::Request& req, httplib::Response&) { count_request(req.path); };
    stub_.server().Get("/elsewhere", count);
    stub_.server().Post("/elsewhere", count);
    stub_.start();
    serve_feed("/rss.xml", rss("RSS Lab", {stub_.url("/a/1"), stub_.url("/a/2")}, hour_ago_));
    // The same feed is listed twice, and auto-export does not de-duplicate it.
    sandbox_.write_file("f.yaml", feeds_file({stub_.url("/rss.xml"), stub_.url("/rss.xml")}));
    fs::create_directories(sandbox_.dir() / "out");
  }

  // Every push also passes a header with no colon, yet WritesBothFilesAndPushesTheIocs succeeds,
  // so such a header does not fail the run.
  RunResult push(const std::string& header) {
    return sandbox_.run({"auto-export", "--feeds", "f.yaml", "--out-dir", "out", "--webhook-url", stub_.url("/hook"),
                         "--webhook-header", header, "--webhook-header", "no colon here"});
  }

  // Read by the handler on a server thread; tests change it only between runs.
  int hook_status_ = 200;
  bool hook_cut_ = false; // the reply promises more than it sends
  int hook_calls_ = 0;
  std::string hook_body_, hook_auth_, hook_type_;
};

TEST_F(AutoExport, WritesBothFilesAndPushesTheIocs) {
  // The extra spaces around the value are expected to be trimmed and the colon inside the value
  // kept, so the header is split at its first colon.
  const RunResult run = push("Authorization:  Splunk a:b ");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(contains(run.out, " - Articles ingested: 2\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "[+] Wrote out/articles_14d.csv\n[+] Wrote out/iocs_14d.csv\n"
                                "[+] Webhook push ok -> " +
                                    stub_.url("/hook") + "\n"))
      << run.out;
  // auto-export prints no [feeds] de-duplication report.
  EXPECT_FALSE(contains(run.err, "[feeds]")) << run.err;
  EXPECT_EQ(requests("/a/1"), 2); // no de-duplication here: the feed is ingested twice
  EXPECT_TRUE(contains(read_text(sandbox_.dir() / "out/articles_14d.csv"), stub_.url("/a/2")));
  EXPECT_TRUE(contains(read_text(sandbox_.dir() / "out/iocs_14d.csv"), ip_of(1)));

  std::lock_guard lock(mutex_);
  EXPECT_EQ(hook_auth_, "Splunk a:b");
  EXPECT_EQ(hook_type_, "application/json");
  // Parses without exceptions; is_discarded() marks a failed parse.
  const auto document = nlohmann::json::parse(hook_body_, nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << hook_body_;
  // dump() writes compact output with keys in nlohmann's sorted order, so the bytes match only if
  // the body was compact and sorted.
  EXPECT_EQ(hook_body_, document.dump()); // compact, keys in order
  std::multiset<std::string> values;
  for (const auto& ioc : document.at("iocs")) {
    EXPECT_EQ(ioc.at("source"), "RSS Lab");
    values.insert(ioc.at("type").get<std::string>() + " " + ioc.at("value").get<std::string>());
  }
  // Two articles each give their own address plus the shared digest, so the digest appears twice.
  EXPECT_EQ(values,
            (std::multiset<std::string>{"ip " + ip_of(1), "ip " + ip_of(2),
                                        "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                        "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}));
}

TEST_F(AutoExport, ARefusedPushFailsAfterTheFilesAreWritten) {
  hook_status_ = 401;
  const RunResult run = push("Authorization: Splunk wrong");
  // Exit code 1 while both files exist shows the files are written before the push.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(contains(run.err, "Error: webhook POST failed: 401 Unauthorized invalid token\n")) << run.err;
  EXPECT_TRUE(fs::exists(sandbox_.dir() / "out/articles_14d.csv"));
  EXPECT_TRUE(fs::exists(sandbox_.dir() / "out/iocs_14d.csv"));
}

TEST_F(AutoExport, AReplyCutShortMattersOnlyWhenThePushFailed) {
  // A cut reply with a 2xx status still counts as success; with 401, the error ends with an empty
  // body after the status text.
  hook_cut_ = true;
  hook_status_ = 201;
  const RunResult ok = push("Authorization: Splunk a");
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_TRUE(contains(ok.out, "[+] Webhook push ok -> " + stub_.url("/hook") + "\n")) << ok.out;

  hook_status_ = 401;
  const RunResult refused = push("Authorization: Splunk a");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.ends_with("Error: webhook POST failed: 401 Unauthorized \n")) << refused.err;
}

TEST_F(AutoExport, ARedirectIsAFailedPushAndIsNotFollowed) {
  // 302 and 307 both fail, with the status text and the body 'moved' in the error.
  for (const auto& [status, text] : {std::pair{302, "302 Found"}, std::pair{307, "307 Temporary Redirect"}}) {
    hook_status_ = status;
    const RunResult run = push("Authorization: Splunk a");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(contains(run.out, "Webhook push ok")) << run.out;
    EXPECT_TRUE(run.err.ends_with(std::string("Error: webhook POST failed: ") + text + " moved\n")) << run.err;
  }
  // Nothing reached /elsewhere, and two hook calls, one per status, show each push was sent
  // exactly once.
  EXPECT_EQ(requests("/elsewhere"), 0);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(hook_calls_, 2);
}

TEST_F(AutoExport, ABadHeaderNeverReachesTheWire) {
  // A space in the header name, or a carriage return in the value, fails before any request is
  // sent: a builder error and no hook call.
  for (const std::string header : {"Bad Name: x", "X-Token: a\rInjected: 1"}) {
    const RunResult run = push(header);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "Error: builder error for url (" + stub_.url("/hook") + ")\n")) << run.err;
  }
  std::lock_guard lock(mutex_);
  EXPECT_EQ(hook_calls_, 0);
}

} // namespace
} // namespace cti::test
