/*
 * Tests the URLhaus provider at two levels. The first is the strict JSON readers for host, url and
 * payload answers and their to_result mapping. The second is the full lookup against a local HTTP
 * stub. The UrlhausLookup fixture registers one POST handler for every base path and endpoint; it
 * records the last request's path, body and headers under a mutex and counts requests. The handler
 * picks its reply from the posted form value. Each test builds a fresh provider with a chosen key,
 * base path and timeout, then checks the request that was sent and the outcome returned.
 */
#include <atomic>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "enrich/urlhaus.hpp"
#include "http_stub.hpp"

namespace cti::enrich {
namespace {

using namespace std::chrono_literals;

TEST(UrlhausAnswers, UrlCountIsANumberOrADecimalText) {
  struct Case {
    const char* url_count;
    std::optional<std::uint64_t> value; // none with `error` empty: null
    const char* error;
  };
  const Case cases[] = {
      {"12", 12, ""},
      {R"("12")", 12, ""},
      {R"("+12")", 12, ""},
      {"18446744073709551615", 18446744073709551615ULL, ""},
      {"null", std::nullopt, ""},
      {R"("12a")", std::nullopt, "invalid digit found in string at line 1"},
      {R"("")", std::nullopt, "cannot parse integer from empty string"},
      {R"("+")", std::nullopt, "invalid digit found in string"},
      {R"("18446744073709551616")", std::nullopt, "number too large to fit in target type"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u64"},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`"},
      {"1e1", std::nullopt, "invalid type: floating point"},
      {"true", std::nullopt, "invalid type: boolean"},
      {"[1]", std::nullopt, "invalid type: sequence"},
  };
  // Each case puts url_count into an otherwise minimal host answer.
  for (const Case& c : cases) {
    const auto answer = read_host_resp(std::string(R"({"query_status":"ok","url_count":)") + c.url_count + "}");
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(answer) << c.url_count << ": " << answer.error().message;
      EXPECT_EQ(answer->url_count, c.value) << c.url_count;
    } else {
      ASSERT_FALSE(answer) << c.url_count;
      // Messages are matched as substrings because they can carry extra text, such as the line
      // position.
      EXPECT_NE(answer.error().message.find(c.error), std::string::npos)
          << c.url_count << ": " << answer.error().message;
    }
  }
}

TEST(UrlhausAnswers, RecordsAreReadStrictly) {
  // The unknown nested "extra" field and the host field leave no trace in the result. Only status,
  // date, tags and reference map onto EnrichResult.
  const auto url = read_url_resp(R"({"query_status":"ok","url_status":"online","date_added":"2024-01-02 03:04:05 UTC",)"
                                 R"("host":"x.example","tags":["elf","mirai"],"urlhaus_reference":"https://r/1",)"
                                 R"("extra":{"deep":[1,{"a":null}]}})");
  ASSERT_TRUE(url) << url.error().message;
  EnrichResult expected;
  expected.urlhaus_status = "online";
  expected.urlhaus_first_seen = "2024-01-02 03:04:05 UTC";
  expected.tags = std::vector<std::string>{"elf", "mirai"};
  expected.urlhaus_reference = "https://r/1";
  EXPECT_EQ(to_result(*url), expected);

  // Null tags read as absent, so the result is empty.
  const auto bare_host = read_host_resp(R"({"query_status":"ok","tags":null})");
  ASSERT_TRUE(bare_host);
  EXPECT_EQ(to_result(*bare_host), EnrichResult{});

  // A payload answer sets status to "payload" and reads url_count from the decimal text. The
  // virustotal object does not reach the result.
  const auto payload = read_payload_resp(R"({"query_status":"ok","virustotal":{"result":"3 / 60"},"url_count":"4"})");
  ASSERT_TRUE(payload) << payload.error().message;
  EnrichResult payload_result;
  payload_result.urlhaus_status = "payload";
  payload_result.url_count = 4;
  EXPECT_EQ(to_result(*payload), payload_result);

  // Each refusal is a duplicate key, a wrong type, a missing query_status or a top-level array.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"query_status":"ok","tags":["a"],"tags":["b"]})", "duplicate field `tags`"},
      {R"({"query_status":"ok","query_status":"no_results"})", "duplicate field `query_status`"},
      {R"({"query_status":"ok","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"url_status":"online"})", "missing field `query_status`"},
      {R"({"query_status":null})", "invalid type: null, expected a string"},
      {R"({"query_status":"ok","date_added":5})", "invalid type: integer `5`"},
      {R"(["ok"])", "expected a map"},
  };
  for (const auto& [text, error] : refused) {
    const auto answer = read_url_resp(text);
    ASSERT_FALSE(answer) << text;
    EXPECT_NE(answer.error().message.find(error), std::string::npos) << text << ": " << answer.error().message;
  }
  // Duplicate keys are refused even for a field the result never uses.
  EXPECT_FALSE(read_payload_resp(R"({"query_status":"ok","virustotal":1,"virustotal":2})"));
}

// A stand-in URLhaus API under a base path; the form value picks the answer.
class UrlhausLookup : public ::testing::Test {
protected:
  void SetUp() override {
    // The pattern accepts any word as the base segment, so a provider configured with a different
    // base path still reaches this handler.
    stub_.server().Post(
        R"(/(\w+)/v1/(url|host|payload)/)", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mutex_);
            path_ = req.path;
            body_ = req.body;
            key_ = req.get_header_value("Auth-Key");
            content_type_ = req.get_header_value("Content-Type");
            agent_ = req.get_header_value("User-Agent");
            ++requests_;
          }
          // The first form field's value picks the reply, and a request without one gets an empty
          // value. Any value not listed below is read as a number and sent back as the status
          // code, for example "503".
          const std::string value = req.params.empty() ? "" : req.params.begin()->second;
          if (value == "1.2.3.4") {
            res.set_content(R"({"query_status":"ok","firstseen":"2023-05-01 10:00:00 UTC","url_count":"7",)"
                            R"("tags":["elf","mirai"]})",
                            "application/json");
          } else if (value == "gone") {
            res.set_content(R"({"query_status":"no_results"})", "application/json");
          } else if (value == "html") {
            res.set_content("  \n<html><body>Maintenance</body></html>", "text/html");
          } else if (value == "empty") {
            res.set_content(" \r\n", "text/plain");
          } else if (value == "bad") {
            res.set_content(R"({"query_status":"ok","url_count":-1})", "application/json");
          } else if (value == "slow") {
            std::this_thread::sleep_for(300ms);
            res.set_content("{}", "application/json");
          } else {
            res.status = std::stoi(value);
          }
        });
    stub_.start();
  }

  UrlhausProvider provider(std::string key = "uh-key", std::string base_path = "/api",
                           std::chrono::milliseconds timeout = 30s) {
    // create returns a result, and .value() requires the settings to be accepted.
    return UrlhausProvider::create(UrlhausSettings{std::move(key), stub_.url(base_path), timeout}).value();
  }

  std::mutex mutex_;
  std::string path_, body_, key_, content_type_, agent_;
  std::atomic<int> requests_ = 0;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  test::HttpStub stub_;
};

TEST_F(UrlhausLookup, PostsTheValueAsOneFormField) {
  Notes notes;
  const auto outcome = provider().lookup("1.2.3.4", "ip", notes);
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->urlhaus_first_seen, "2023-05-01 10:00:00 UTC");
  EXPECT_EQ(outcome->url_count, 7U);
  // An ip is posted to the host endpoint under the configured base, in a form field named host.
  EXPECT_EQ(path_, "/api/v1/host/");
  EXPECT_EQ(body_, "host=1.2.3.4");
  EXPECT_EQ(key_, "uh-key");
  EXPECT_EQ(content_type_, "application/x-www-form-urlencoded");
  // The header is missing from the request, so it reads empty.
  EXPECT_EQ(agent_, "");
  EXPECT_EQ(notes, Notes{"[urlhaus] ip 1.2.3.4 -> query_status=ok"});

  (void)provider().lookup("http://x.example/a?b=1&c=d", "url", notes);
  EXPECT_EQ(path_, "/api/v1/url/");
  // The url is form-encoded, so ':', '/', '?', '=' and '&' all become percent escapes and the
  // value stays one field.
  EXPECT_EQ(body_, "url=http%3A%2F%2Fx.example%2Fa%3Fb%3D1%26c%3Dd");
  (void)provider().lookup("abc", "sha256", notes);
  // Hashes use the field names sha256_hash and md5_hash.
  EXPECT_EQ(body_, "sha256_hash=abc");
  (void)provider().lookup("def", "md5", notes);
  EXPECT_EQ(body_, "md5_hash=def");
}

TEST_F(UrlhausLookup, AnswersGiveTheirOutcomes) {
  struct Case {
    std::string value;
    std::string base_path;
    EnrichOutcome outcome;
  };
  const std::string url_404 = stub_.url("/x401/v1/host/");
  const Case cases[] = {
      {"gone", "/api", EnrichResult{}},
      {"401", "/api", tl::unexpected(EnrichError::bad_status("401 Unauthorized (check URLHAUS_AUTH_KEY)"))},
      {"403", "/api", tl::unexpected(EnrichError::skipped(SkipReason::refused))},
      // The base holds "401"; the 404 is still a 404.
      {"404", "/x401",
       tl::unexpected(EnrichError::bad_status("HTTP status client error (404 Not Found) for url (" + url_404 + ")"))},
      {"503", "/api",
       tl::unexpected(EnrichError::bad_status("HTTP status server error (503 Service Unavailable) for url (" +
                                              stub_.url("/api/v1/host/") + ")"))},
      {"html", "/api", tl::unexpected(EnrichError::skipped(SkipReason::empty_answer))},
      {"empty", "/api", tl::unexpected(EnrichError::skipped(SkipReason::empty_answer))},
  };
  for (const Case& c : cases) {
    Notes notes;
    // A domain is posted to the host endpoint, as the 503 message's URL shows.
    EXPECT_EQ(provider("uh-key", c.base_path).lookup(c.value, "domain", notes), c.outcome) << c.value;
  }
  Notes notes;
  // url_count -1 fails as JSON, and notes stays empty, so the query_status note is added only
  // after the answer parses.
  const auto bad = provider().lookup("bad", "ip", notes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EnrichError::Kind::json);
  EXPECT_TRUE(notes.empty());
}

TEST_F(UrlhausLookup, SendsNothingWithoutAUsableKeyOrForOtherTypes) {
  Notes notes;
  // An empty key gives no_key, and a key holding CR LF is refused as a header value.
  EXPECT_EQ(provider("").lookup("1.2.3.4", "ip", notes),
            EnrichOutcome(tl::unexpected(EnrichError::skipped(SkipReason::no_key))));
  EXPECT_EQ(provider("a\r\nb").lookup("1.2.3.4", "ip", notes),
            EnrichOutcome(tl::unexpected(EnrichError::http("API key is not a valid header value"))));
  // sha1 is not looked up, and the result is empty rather than a skip.
  EXPECT_EQ(provider().lookup("da39a3ee5e6b4b0d3255bfef95601890afd80709", "sha1", notes),
            EnrichOutcome(EnrichResult{}));
  // None of the three calls reached the stub.
  EXPECT_EQ(requests_, 0);
}

TEST_F(UrlhausLookup, TheWholeRequestHasATimeLimit) {
  Notes notes;
  // The 50 ms limit runs out while the handler sleeps for 300 ms.
  const auto outcome = provider("uh-key", "/api", 50ms).lookup("slow", "ip", notes);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, EnrichError::Kind::http);
  EXPECT_NE(outcome.error().text.find("timed out"), std::string::npos) << outcome.error().text;
}

} // namespace
} // namespace cti::enrich
