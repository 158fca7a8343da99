/*
 * Tests the VirusTotal provider at two levels. The first is the pure readers that turn an
 * attributes object into a verdict and a first-seen date. The second is the full lookup against a
 * local HTTP stub. The VtLookup fixture's GET handler records the last request's target, key and
 * agent under a mutex and replies according to the value segment. Each test builds a fresh
 * provider from a key and a timeout, then checks the request that was sent, the outcome and the
 * notes.
 */
#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "enrich/virustotal.hpp"
#include "http_stub.hpp"

namespace cti::enrich {
namespace {

using namespace std::chrono_literals;

TEST(VtVerdict, CountsMaliciousAndSuspiciousAtFivePointsEach) {
  struct Case {
    const char* attributes;
    std::optional<std::int32_t> hits;
    std::optional<std::int32_t> score;
  };
  // Hits are malicious plus suspicious, and the score is five per hit capped at 100: 21 hits give
  // 100 and 19 give 95. A count that is not an integer adds 0.
  const Case cases[] = {
      {R"({"last_analysis_stats":{"malicious":3,"suspicious":2,"harmless":60}})", 5, 25},
      {R"({"last_analysis_stats":{"malicious":20,"suspicious":1}})", 21, 100},
      {R"({"last_analysis_stats":{"malicious":19}})", 19, 95},
      {R"({"last_analysis_stats":{"malicious":"3","suspicious":2.5}})", 0, 0},
      {R"({"last_analysis_stats":{"malicious":4294967299,"suspicious":1}})", 4, 20}, // low 32 bits
      {R"({"last_analysis_stats":{}})", 0, 0},
      {R"({"last_analysis_stats":[1,2]})", std::nullopt, std::nullopt},
      {R"({"reputation":0})", std::nullopt, std::nullopt},
      {R"(null)", std::nullopt, std::nullopt},
  };
  // Stats that are missing, or that are not an object, give no verdict at all, while an empty
  // object gives 0.
  for (const Case& c : cases) {
    const VtVerdict verdict = vt_verdict(nlohmann::json::parse(c.attributes));
    EXPECT_EQ(verdict.hits, c.hits) << c.attributes;
    EXPECT_EQ(verdict.score, c.score) << c.attributes;
  }
}

TEST(VtFirstSeen, ReadsTheDateOfTheType) {
  struct Case {
    const char* type;
    const char* attributes;
    std::optional<std::string> date;
  };
  // An ip reads creation_date and ignores whois_date: 1700000000 seconds is 2023-11-14T22:13:20
  // UTC. In the domain cases shown, whois_date is used when creation_date is not an integer.
  // Hashes other than md5 read first_submission_date, and a negative value is allowed. A value too
  // large for a date, an md5 and a url all give nothing.
  const Case cases[] = {
      {"ip", R"({"creation_date":1700000000,"whois_date":5})", "2023-11-14T22:13:20+00:00"},
      {"domain", R"({"whois_date":0})", "1970-01-01T00:00:00+00:00"},
      {"domain", R"({"creation_date":"1700000000","whois_date":86400})", "1970-01-02T00:00:00+00:00"},
      {"domain", R"({"creation_date":1.5})", std::nullopt},
      {"sha256", R"({"first_submission_date":1600000000})", "2020-09-13T12:26:40+00:00"},
      {"md5", R"({"creation_date":1600000000,"whois_date":1600000000})", std::nullopt},
      {"sha1", R"({"first_submission_date":-1})", "1969-12-31T23:59:59+00:00"},
      {"sha1", R"({"first_submission_date":9223372036854775807})", std::nullopt},
      {"url", R"({"creation_date":1600000000})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vt_first_seen(nlohmann::json::parse(c.attributes), c.type), c.date) << c.type << " " << c.attributes;
  }
}

// A stand-in VirusTotal API answering by the last path segment.
class VtLookup : public ::testing::Test {
protected:
  void SetUp() override {
    // The first capture is the collection and the second is the value, taken as it appears in the
    // path.
    stub_.server().Get(R"(/api/v3/([a-z_]+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        target_ = req.target;
        key_ = req.get_header_value("x-apikey");
        agent_ = req.get_header_value("User-Agent");
        ++requests_;
      }
      const std::string value = req.matches[2];
      if (value == "8.8.8.8") {
        res.set_content(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":3,"suspicious":2},)"
                        R"("creation_date":1700000000}}})",
                        "application/json");
      } else if (value == "unknown") {
        res.status = 404;
      } else if (value == "busy") {
        res.status = 429;
      } else if (value == "broken") {
        res.set_content("{not json", "application/json");
      } else if (value == "slow") {
        std::this_thread::sleep_for(300ms);
        res.set_content("{}", "application/json");
      } else {
        res.status = 401;
      }
    });
    stub_.start();
  }

  // The default key has a tab inside it, which passes as a header value.
  VtProvider provider(std::string key = "k\tey", std::chrono::milliseconds timeout = 12s) {
    return VtProvider(VtSettings{std::move(key), stub_.url(""), timeout});
  }

  std::mutex mutex_;
  std::string target_, key_, agent_;
  std::atomic<int> requests_ = 0;
  // Last, so it is destroyed first: its handlers write the fields above until it has stopped.
  test::HttpStub stub_;
};

TEST_F(VtLookup, SendsTheKeyAndReadsTheAnswer) {
  Notes notes;
  const auto outcome = provider().lookup("8.8.8.8", "ip", notes);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EnrichResult expected;
  expected.vt_score = 25;
  expected.vt_hits = 5;
  expected.first_seen = "2023-11-14T22:13:20+00:00";
  EXPECT_EQ(*outcome, expected);
  // An ip goes to the ip_addresses collection.
  EXPECT_EQ(target_, "/api/v3/ip_addresses/8.8.8.8");
  EXPECT_EQ(key_, "k\tey");
  EXPECT_EQ(agent_, "Corvane-TI/0.1");
  // A status note comes first, then the verdict note.
  EXPECT_EQ(notes,
            (Notes{"[vt] ip 8.8.8.8 -> http_status=200 OK", "[vt] ip 8.8.8.8 -> vt_score=Some(25) vt_hits=Some(5)"}));
}

TEST_F(VtLookup, StatusesAndAnswersGiveTheirOutcomes) {
  struct Case {
    std::string value;
    std::string type;
    EnrichError error;
    std::size_t notes;
  };
  const std::string base = stub_.url("");
  // 404 is not_found and 429 is rate_limited. 401 is an HTTP error that names the full URL. The
  // url type and upper-case "IP" are not served and leave no note.
  const Case cases[] = {
      {"unknown", "sha1", EnrichError::skipped(SkipReason::not_found), 1},
      {"busy", "md5", EnrichError::skipped(SkipReason::rate_limited), 1},
      {"1.1.1.1", "ip", EnrichError::http("VT 401 Unauthorized " + base + "/api/v3/ip_addresses/1.1.1.1"), 1},
      {"http://x.example/", "url", EnrichError::skipped(SkipReason::type_not_served), 0},
      {"x", "IP", EnrichError::skipped(SkipReason::type_not_served), 0},
  };
  for (const Case& c : cases) {
    Notes notes;
    const auto outcome = provider().lookup(c.value, c.type, notes);
    ASSERT_FALSE(outcome) << c.value;
    EXPECT_EQ(outcome.error(), c.error) << c.value << ": " << outcome.error().display();
    EXPECT_EQ(notes.size(), c.notes) << c.value;
  }
  Notes notes;
  const auto broken = provider().lookup("broken", "domain", notes);
  ASSERT_FALSE(broken);
  // Malformed JSON is a json error, and its display starts with a fixed prefix.
  EXPECT_EQ(broken.error().kind, EnrichError::Kind::json);
  EXPECT_TRUE(broken.error().display().starts_with("json decode error: ")) << broken.error().display();
}

TEST_F(VtLookup, SendsNothingWithoutAUsableKey) {
  Notes notes;
  // A whitespace-only key counts as no key, while a tab inside a real key is accepted.
  EXPECT_EQ(provider(" \t").lookup("8.8.8.8", "ip", notes).error(), EnrichError::skipped(SkipReason::no_key));
  // CR LF, NUL and a bare LF each make the key an invalid header value.
  for (const std::string& key : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
    EXPECT_EQ(provider(key).lookup("8.8.8.8", "ip", notes).error(),
              EnrichError::http("API key is not a valid header value"));
  }
  // Neither check sent a request or wrote a note.
  EXPECT_EQ(requests_, 0);
  EXPECT_TRUE(notes.empty());
}

TEST_F(VtLookup, AValueIsOnePathSegment) {
  Notes notes;
  (void)provider().lookup("../../files/x?y", "ip", notes);
  // '/' and '?' are percent-encoded, so the value cannot add path segments or a query.
  EXPECT_EQ(target_, "/api/v3/ip_addresses/..%2F..%2Ffiles%2Fx%3Fy");
  (void)provider().lookup("..", "sha256", notes);
  // ".." is encoded as %2E%2E, so it is not read as a dot segment; sha256 goes to the files
  // collection.
  EXPECT_EQ(target_, "/api/v3/files/%2E%2E");
}

TEST_F(VtLookup, TheWholeRequestHasATimeLimit) {
  Notes notes;
  const auto outcome = provider("key", 50ms).lookup("slow", "ip", notes);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, EnrichError::Kind::http);
  EXPECT_NE(outcome.error().text.find("timed out"), std::string::npos) << outcome.error().text;
  // The timeout leaves no note, since the status note needs a response.
  EXPECT_TRUE(notes.empty());
}

} // namespace
} // namespace cti::enrich
