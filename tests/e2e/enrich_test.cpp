/*
 * Runs the enrich-iocs command against two local HTTP servers, one answering as VirusTotal and one
 * as URLhaus, and checks the database rows, log lines and requests that result. SetUp registers
 * each server's canned replies, keyed by the looked-up value, and then starts both; every request
 * is recorded under one mutex, because the handlers run on server threads while the test reads the
 * lists. Each test seeds the database through the program's own schema, runs the command with base
 * URLs and keys in the environment, and then compares rows(), the log and the recorded requests.
 * The timing tests compare elapsed time against the quick:: pause and limit values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "http_stub.hpp"
#include "quick_waits.hpp"
#include "sandbox.hpp"
#include "silent_server.hpp"

namespace cti::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One request a stand-in received.
struct Seen {
  // The raw request target, path plus any query, so that tests can check how a value was
  // percent-encoded in the path.
  std::string target;
  std::string body;
  std::string key; // x-apikey or Auth-Key
  std::string agent;
};

// A reply nested 50,000 deep, as a hostile service may send.
const std::string k_deep_reply = R"({"data":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}";

// Stand-ins for both services. VirusTotal answers by the value (the last path segment),
// URLhaus by the posted form value; both remember every request. The runs pause and give up on
// a service after the short waits of corvane-ti-quick.
class Enrich : public ::testing::Test {
protected:
  // Routes must be registered before start() below, or early requests could miss a handler.
  void SetUp() override {
    // The first segment is the lookup kind, such as ip_addresses or files; capture group 1 is the
    // looked-up value.
    vt_.server().Get(R"(/api/v3/[a-z_]+/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      remember(vt_seen_, req, req.get_header_value("x-apikey"));
      const std::string value = req.matches[1];
      if (value == "9.9.9.9") {
        res.set_content(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":3,"suspicious":2},)"
                        R"("creation_date":1700000000}}})",
                        "application/json");
      } else if (value == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") {
        res.set_content(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":20,"suspicious":1},)"
                        R"("first_submission_date":1600000000}}})",
                        "application/json");
      } else if (value == "1.1.1.1") {
        // A 401 is the only VirusTotal status here that the run reports as a failure; the 404 and
        // 429 below produce no "Enrich failed" line.
        res.status = 401;
      } else if (value == "6.6.6.6") {
        res.set_content(k_deep_reply, "application/json");
      } else if (value == "d41d8cd98f00b204e9800998ecf8427e") {
        res.status = 429;
      } else {
        res.status = 404;
      }
    });
    // The free prefix before v1 lets both "//v1/" (a base with a trailing slash) and "/401/v1/"
    // (the base used in FailuresAreReportedAndLeaveNoRow) reach this handler.
    urlhaus_.server().Post(
        R"(/(.*)v1/(url|host|payload)/)", [this](const httplib::Request& req, httplib::Response& res) {
          remember(urlhaus_seen_, req, req.get_header_value("Auth-Key"));
          // Takes the first form field's value, whatever its name; a body with no fields gives ""
          // and so the no_results reply.
          const std::string value = req.params.empty() ? "" : req.params.begin()->second;
          if (value == "9.9.9.9") {
            res.set_content(R"({"query_status":"ok","firstseen":"2019-03-04 05:06:07 UTC","url_count":"3",)"
                            R"("tags":["elf","mirai"]})",
                            "application/json");
          } else if (value == "http://bad.example/x.sh") {
            res.set_content(R"({"query_status":"ok","url_status":"online","date_added":"2024-02-03 04:05:06 UTC",)"
                            R"("tags":[],"urlhaus_reference":"https://urlhaus.example/url/1/"})",
                            "application/json");
          } else if (value == "1.1.1.1") {
            res.status = 403;
          } else if (value == "6.6.6.6") {
            res.set_content(k_deep_reply, "application/json");
          } else if (value == "../../files/x?y") {
            // This odd value gets a 401 from URLhaus, which lets one test check both the encoding
            // of the value and the wording of the auth failure.
            res.status = 401;
          } else if (value == "d41d8cd98f00b204e9800998ecf8427e") {
            res.status = 404;
          } else {
            res.set_content(R"({"query_status":"no_results"})", "application/json");
          }
        });
    vt_.start();
    urlhaus_.start();
  }

  // Takes the key by value and moves it in, so a single header read serves both the record and the
  // lock-free caller.
  void remember(std::vector<Seen>& seen, const httplib::Request& req, std::string key) {
    std::lock_guard lock(mutex_);
    seen.push_back({req.target, req.body, std::move(key), req.get_header_value("User-Agent")});
  }

  // Returns a copy made under the lock, so callers can iterate while handlers keep appending.
  std::vector<Seen> vt_seen() {
    std::lock_guard lock(mutex_);
    return vt_seen_;
  }
  std::vector<Seen> urlhaus_seen() {
    std::lock_guard lock(mutex_);
    return urlhaus_seen_;
  }

  // The database as the program makes it, with `sql` run on it.
  void seed(const std::string& sql) {
    // init_schema first gives the same tables the program creates, so the seed SQL can insert into
    // them.
    auto db = db::Db::open(box_.db_path().string()).value();
    ASSERT_TRUE(db::init_schema(db));
    ASSERT_TRUE(db.exec(sql)) << sql;
  }

  std::string rows() {
    auto db = db::Db::open(box_.db_path().string()).value();
    return db
        .query_row(
            "SELECT IFNULL(group_concat(row, ';'), '') FROM (SELECT ioc_type || ' ' || ioc || ' | ' || "
            "IFNULL(vt_score, '-') || ' ' || IFNULL(vt_hits, '-') || ' | ' || IFNULL(first_seen, '-') || ' | ' || "
            "IFNULL(urlhaus_hit, '-') || ' ' || IFNULL('[' || urlhaus_tags || ']', '-') || ' | ' || "
            "(enriched_at IS NOT NULL) AS row FROM ioc_enrichment ORDER BY ioc_type, ioc)",
            [](db::Stmt& stmt) { return stmt.get_text(0); })
        .value();
  }

  // Adds only the two base URLs; keys come from the caller's env or from those already stored by
  // an earlier run.
  std::map<std::string, std::string> services(std::map<std::string, std::string> env = {}) {
    env["VT_BASE"] = vt_.url("");
    env["URLHAUS_BASE"] = urlhaus_.url("/"); // a trailing "/" gives "//v1/"
    return env;
  }

  // Prepending "\n" lets the first line match, and the trailing "\n" keeps a longer line that
  // merely starts with `line` from counting.
  static bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }

  static double seconds_since(Clock::time_point start) { return seconds(Clock::now() - start); }
  template <class Duration> static double seconds(Duration duration) {
    return std::chrono::duration<double>(duration).count();
  }

  Sandbox box_{quick_console()};
  // Guards both request lists, which are written from server threads.
  std::mutex mutex_;
  std::vector<Seen> vt_seen_;
  std::vector<Seen> urlhaus_seen_;
  // Last, so they are destroyed first: their handlers use the members above until they have stopped.
  HttpStub vt_;
  HttpStub urlhaus_;
};

// The exact and only standard output of a run that finds no usable key.
constexpr const char* k_gate_line = "No VT or URLHaus API keys configured; skipping IOC enrichment.\n";

// Neither env has a usable key: URLHAUS_API_KEY is not the name the other tests use
// (URLHAUS_AUTH_KEY), and a VT key of spaces counts as none.
TEST_F(Enrich, WithoutKeysTheGateEndsTheRun) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '9.9.9.9');");
  for (const auto& env : {services(), services({{"URLHAUS_API_KEY", "old-name"}, {"VT_API_KEY", "  "}})}) {
    const RunResult run = box_.run({"enrich-iocs"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, k_gate_line);
  }
  EXPECT_TRUE(vt_seen().empty());
  EXPECT_TRUE(urlhaus_seen().empty());
  EXPECT_EQ(rows(), "");
}

// The second and third runs pass no key variables, yet requests carry vt-key and uh-key, which
// shows the first run stored them.
TEST_F(Enrich, OneRunWritesTheMergedRowsWithStoredKeys) {
  // A run with the variables stores the keys; the database has nothing to look up yet.
  const RunResult storing =
      box_.run({"enrich-iocs"}, services({{"VT_API_KEY", "vt-key"}, {"URLHAUS_AUTH_KEY", "uh-key"}}));
  ASSERT_EQ(storing.exit_code, 0) << storing.err;
  EXPECT_EQ(storing.out, "");
  ASSERT_TRUE(vt_seen().empty());

  const std::string sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  seed("INSERT INTO items (id, source, source_url, item_url, is_junk) VALUES (1, 's', 'https://s/', 'https://s/1', 0),"
       "  (2, 's', 'https://s/', 'https://s/2', 1), (3, 's', 'https://s/', 'https://s/3', 0);"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'sha1', '" +
       sha1 +
       "'), (1, 'domain', 'evil.example'),"
       "  (2, 'ip', '6.6.6.6'), (1, 'md5', 'aaaabbbbccccddddeeeeffff00001111'), (1, 'url', 'http://bad.example/x.sh'),"
       "  (1, 'sha256', '" +
       sha256 + "'), (3, 'sha256', '" + sha256 +
       "'), (1, 'ip', '9.9.9.9');"
       "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, enriched_at) "
       "  VALUES ('aaaabbbbccccddddeeeeffff00001111', 'md5', 1, '2024-01-01 00:00:00');");

  // Four indicators are looked up (ip, sha1, sha256, url), hence the four pauses checked below.
  const auto start = Clock::now();
  const RunResult run = box_.run({"enrich-iocs"}, services());
  const double took = seconds_since(start);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_GE(took, 4 * seconds(quick::enrich_pause)); // a pause after every indicator, the last one included

  // vt_hits is malicious plus suspicious from the replies: 3+2=5 and 20+1=21. The sha1 still gets
  // a row despite VT's 404, and the domain gets none.
  EXPECT_EQ(rows(), "ip 9.9.9.9 | 25 5 | 2019-03-04 05:06:07 UTC | 1 [elf,mirai] | 1;"
                    "md5 aaaabbbbccccddddeeeeffff00001111 | - 1 | - | - - | 1;" // as it was
                    "sha1 " +
                        sha1 +
                        " | - - | - | - - | 1;"
                        "sha256 " +
                        sha256 +
                        " | 100 21 | 2020-09-13T12:26:40+00:00 | - - | 1;"
                        "url http://bad.example/x.sh | - - | 2024-02-03 04:05:06 UTC | 1 [] | 1");

  // VirusTotal: newest first, each value once, no url, no domain, no junk, nothing enriched.
  std::vector<std::string> vt_targets;
  for (const Seen& seen : vt_seen()) {
    vt_targets.push_back(seen.target);
    EXPECT_EQ(seen.key, "vt-key");
    EXPECT_EQ(seen.agent, "Corvane-TI/0.1");
  }
  const std::vector<std::string> expected_vt{"/api/v3/ip_addresses/9.9.9.9", "/api/v3/files/" + sha256,
                                             "/api/v3/files/" + sha1};
  EXPECT_EQ(vt_targets, expected_vt);

  // URLhaus: no request for the sha1, which it does not serve.
  std::vector<std::string> urlhaus_requests;
  for (const Seen& seen : urlhaus_seen()) {
    urlhaus_requests.push_back(seen.target + " " + seen.body);
    EXPECT_EQ(seen.key, "uh-key");
  }
  // Form values are percent-encoded in the body, so the URL's ':' and '/' become %3A and %2F.
  const std::vector<std::string> expected_urlhaus{"//v1/host/ host=9.9.9.9",
                                                  "//v1/url/ url=http%3A%2F%2Fbad.example%2Fx.sh",
                                                  "//v1/payload/ sha256_hash=" + sha256};
  // Only count and membership are checked for URLhaus, not order as for VirusTotal.
  EXPECT_EQ(urlhaus_requests.size(), 3U);
  for (const std::string& request : expected_urlhaus) {
    EXPECT_EQ(std::count(urlhaus_requests.begin(), urlhaus_requests.end(), request), 1) << request;
  }

  // The sha1's 404 appears as a status line, not as an "Enrich failed" report.
  for (const std::string& line : std::vector<std::string>{
           "[vt] ip 9.9.9.9 -> http_status=200 OK", "[vt] ip 9.9.9.9 -> vt_score=Some(25) vt_hits=Some(5)",
           "[vt] sha1 " + sha1 + " -> http_status=404 Not Found", "[urlhaus] ip 9.9.9.9 -> query_status=ok",
           "[urlhaus] sha256 " + sha256 + " -> query_status=no_results"}) {
    EXPECT_TRUE(has_line(run.err, line)) << line << "\n" << run.err;
  }
  EXPECT_EQ(run.err.find("Enrich failed"), std::string::npos) << run.err;

  // Every candidate is enriched now: the next run asks nothing.
  const RunResult again = box_.run({"enrich-iocs"}, services());
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(vt_seen().size(), 3U);
  EXPECT_EQ(urlhaus_seen().size(), 3U);
}

TEST_F(Enrich, FailuresAreReportedAndLeaveNoRow) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'md5', 'd41d8cd98f00b204e9800998ecf8427e'),"
       "  (1, 'ip', '../../files/x?y'), (1, 'ip', '1.1.1.1');");
  // The expected base in the 404 message has a trailing slash, although the env value below lacks
  // one, so the run adds it.
  const std::string base_with_401 = urlhaus_.url("/401/");
  auto env = services({{"VT_API_KEY", "vt-key"}, {"URLHAUS_AUTH_KEY", "uh-key"}});
  env["URLHAUS_BASE"] = urlhaus_.url("/401");
  const RunResult run = box_.run({"enrich-iocs"}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // VirusTotal failures are tagged src#0 and URLhaus ones src#1; only the URLhaus 401 carries the
  // hint about the key variable.
  EXPECT_TRUE(has_line(run.err, "Enrich failed for (ip 1.1.1.1), src#0: http error: VT 401 Unauthorized " +
                                    vt_.url("/api/v3/ip_addresses/1.1.1.1")))
      << run.err;
  EXPECT_TRUE(has_line(run.err, "Enrich failed for (ip ../../files/x?y), src#1: bad http status: 401 Unauthorized "
                                "(check URLHAUS_AUTH_KEY)"))
      << run.err;
  EXPECT_TRUE(has_line(run.err, "Enrich failed for (md5 d41d8cd98f00b204e9800998ecf8427e), src#1: bad http status: "
                                "HTTP status client error (404 Not Found) for url (" +
                                    base_with_401 + "v1/payload/)"))
      << run.err;
  // URLhaus's 403 and VirusTotal's 404 and 429 are silent.
  std::size_t failures = 0;
  // Starts each search one past the last hit, so every occurrence is counted once.
  for (auto at = run.err.find("Enrich failed"); at != std::string::npos; at = run.err.find("Enrich failed", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 3U) << run.err;
  EXPECT_EQ(rows(), "");

  // The odd value is one path segment at VirusTotal and one form field at URLhaus.
  bool vt_segment = false;
  // '/' and '?' encoded as %2F and %3F keep the value inside one path segment instead of changing
  // the path or adding a query.
  for (const Seen& seen : vt_seen()) {
    vt_segment = vt_segment || seen.target == "/api/v3/ip_addresses/..%2F..%2Ffiles%2Fx%3Fy";
  }
  EXPECT_TRUE(vt_segment);
  bool urlhaus_field = false;
  for (const Seen& seen : urlhaus_seen()) {
    urlhaus_field = urlhaus_field || seen.body == "host=..%2F..%2Ffiles%2Fx%3Fy";
  }
  EXPECT_TRUE(urlhaus_field);
}

TEST_F(Enrich, RepliesNestedTooDeepAreReportedAndLeaveNoRow) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '6.6.6.6'), (1, 'ip', '9.9.9.9');");
  const RunResult run = box_.run({"enrich-iocs"}, services({{"VT_API_KEY", "vt-key"}, {"URLHAUS_AUTH_KEY", "uh-key"}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(has_line(run.err, "Enrich failed for (ip 6.6.6.6), src#0: json decode error: error decoding response "
                                "body: JSON nested deeper than 512 levels"))
      << run.err;
  EXPECT_TRUE(has_line(run.err, "Enrich failed for (ip 6.6.6.6), src#1: json decode error: JSON nested deeper than "
                                "512 levels at line 1 column 520"))
      << run.err;
  // The other indicator is enriched as ever.
  EXPECT_EQ(rows().find("ip 6.6.6.6"), std::string::npos) << rows();
  EXPECT_NE(rows().find("ip 9.9.9.9"), std::string::npos) << rows();
}

// A key containing CR LF is refused before any connection, once for each source, and neither
// server records a request.
TEST_F(Enrich, AKeyThatIsNoHeaderValueIsNeverSent) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '9.9.9.9');");
  const RunResult run = box_.run(
      {"enrich-iocs"}, services({{"VT_API_KEY", "vt\r\nX-Injected: 1"}, {"URLHAUS_AUTH_KEY", "uh\r\nX-Injected: 1"}}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(
      has_line(run.err, "Enrich failed for (ip 9.9.9.9), src#0: http error: API key is not a valid header value"))
      << run.err;
  EXPECT_TRUE(
      has_line(run.err, "Enrich failed for (ip 9.9.9.9), src#1: http error: API key is not a valid header value"))
      << run.err;
  // The refused key's text does not leak into the log either.
  EXPECT_EQ(run.err.find("X-Injected"), std::string::npos);
  EXPECT_TRUE(vt_seen().empty());
  EXPECT_TRUE(urlhaus_seen().empty());
  EXPECT_EQ(rows(), "");
}

// SilentServer accepts connections and never replies; accept_times gives when each connection
// arrived.
TEST_F(Enrich, ServicesThatNeverAnswerAreLeftAfterTheirTimeLimits) {
  seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');"
       "INSERT INTO iocs (item_id, type, value) VALUES (1, 'ip', '9.9.9.9');");
  SilentServer silent_vt;
  SilentServer silent_urlhaus;
  const auto start = Clock::now();
  const RunResult run = box_.run({"enrich-iocs"}, {{"VT_API_KEY", "vt-key"},
                                                   {"URLHAUS_AUTH_KEY", "uh-key"},
                                                   {"VT_BASE", silent_vt.url("")},
                                                   {"URLHAUS_BASE", silent_urlhaus.url("")}});
  const double took = seconds_since(start);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Both lookups run at once: URLhaus is asked before VirusTotal's limit is out, and the run
  // lasts the longer limit and the pause.
  ASSERT_EQ(silent_vt.accept_times().size(), 1U);
  ASSERT_EQ(silent_urlhaus.accept_times().size(), 1U);
  const auto apart = silent_urlhaus.accept_times()[0] - silent_vt.accept_times()[0];
  // The absolute gap between the two accepts, under VirusTotal's limit, shows that URLhaus was
  // asked before the VirusTotal lookup timed out.
  EXPECT_LT(seconds(apart < Clock::duration::zero() ? -apart : apart), seconds(quick::virustotal_limit));
  // A lower bound only: the longer URLhaus limit plus one pause.
  EXPECT_GE(took, seconds(quick::urlhaus_limit + quick::enrich_pause));
  EXPECT_NE(run.err.find("Enrich failed for (ip 9.9.9.9), src#0: http error: error sending request for url (" +
                         silent_vt.url("/api/v3/ip_addresses/9.9.9.9") +
                         "): operation timed out: Operation timed out after "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Enrich failed for (ip 9.9.9.9), src#1: http error: error sending request for url (" +
                         silent_urlhaus.url("/v1/host/") + "): operation timed out: Operation timed out after "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(rows(), "");
}

} // namespace
} // namespace cti::test
