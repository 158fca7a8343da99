/*
 * Tests the article fetch: the cut to a registrable domain, the per-host semaphores, Retry-After
 * parsing, and fetch_entry_page on plain and paced hosts against a local HTTP stub. Every wait
 * goes through RecordedWaits, which records the delay instead of sleeping, so the tests check
 * exact backoff sequences quickly. PlainFetch serves scripted statuses, one per request with the
 * last repeated; PacedFetch makes the same stub the http proxy so a request to the paced site's
 * real host name reaches 127.0.0.1. The stub is declared last so its handlers stop before the
 * members they use are destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "http_stub.hpp"
#include "ingest/article_fetch.hpp"
#include "scoped_env.hpp"
#include "sites/site_hosts.hpp"

namespace cti::ingest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The domain is the last two dot-separated labels taken as written: a trailing dot leaves an empty
// last label, so "host.example." gives "example.", and "a..b" keeps the empty label between its
// dots to give ".b".
TEST(RegistrableDomain, LastTwoLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {"www.bleepingcomputer.com", "bleepingcomputer.com"},
      {"a.b.c.d", "c.d"},
      {"example.com", "example.com"},
      {"localhost", "localhost"},
      {"", ""},
      {"host.example.", "example."},
      {"a..b", ".b"},
  };
  for (const auto& [host, domain] : cases) {
    EXPECT_EQ(registrable_domain(host), domain) << host;
  }
}

// The paced site has one permit and any other host two; a second call with the same domain yields
// the same pointer, so all tasks of the process share one table.
TEST(HostSemaphore, OnePermitForThePacedSiteAndOneTablePerProcess) {
  const auto paced = host_semaphore(sites::site_domain(sites::Site::paced_news));
  EXPECT_EQ(paced->available(), 1u);
  EXPECT_EQ(host_semaphore(sites::site_domain(sites::Site::paced_news)), paced);
  EXPECT_EQ(host_semaphore("example.com")->available(), 2u);
}

// Only digits with an optional leading plus count, up to UINT64_MAX; one past it gives none, as do
// dates, fractions, a minus, a lone plus, trailing non-digit bytes and a missing header.
TEST(RetryAfter, OnlyAWholeDecimalNumberOfSecondsCounts) {
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
      {"3", 3},
      {"+3", 3},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"3.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"3\x01", std::nullopt},
      {"3\xC3\xA9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    net::Response response;
    if (header) {
      response.headers.emplace_back("retry-after", *header);
    }
    EXPECT_EQ(retry_after_seconds(response), expected) << header.value_or("<none>");
  }
}

// Records the waits instead of sleeping.
struct RecordedWaits {
  std::mutex mutex;
  std::vector<milliseconds> waits;

  // The callback pushes under the mutex because paced tasks on several threads can wait at once.
  FetchWaits fetch_waits() {
    return FetchWaits{[this](milliseconds delay) {
      std::lock_guard lock(mutex);
      waits.push_back(delay);
    }};
  }
};

// The ten-second total time-out keeps a stuck stub from hanging a test.
net::HttpClient test_client() {
  net::ClientSettings settings;
  settings.timeout = seconds(10);
  return *net::HttpClient::create(settings);
}

class PlainFetch : public ::testing::Test {
protected:
  // Serves the answers of `statuses` in turn on /a, each 429 with `retry_after` when given.
  void serve(std::vector<int> statuses, std::optional<std::string> retry_after = std::nullopt) {
    stub_.server().Get("/a", [this, statuses, retry_after](const httplib::Request&, httplib::Response& res) {
      // `requests_` counts across all requests and an index past the end reuses the last status,
      // so {429, 200} answers 429 once and 200 from then on.
      const std::size_t n = requests_++;
      res.status = statuses.at(std::min(n, statuses.size() - 1));
      if (res.status == 429 && retry_after) {
        res.set_header("Retry-After", *retry_after);
      }
      // The body names the request index, so "page 1" shows that the body came from the second
      // request.
      res.set_content("page " + std::to_string(n), "text/html");
    });
    stub_.start();
  }

  // Serves the answers of `statuses` in turn on any path; a 200 promises 100 bytes of body
  // and ends the connection after 10.
  void serve_cut(std::vector<int> statuses) {
    stub_.server().Get(".*", [this, statuses](const httplib::Request&, httplib::Response& res) {
      const std::size_t n = requests_++;
      res.status = statuses.at(std::min(n, statuses.size() - 1));
      if (res.status != 200) {
        // Answers other than 200 get no body at all.
        return;
      }
      // The provider promises 100 bytes, writes 10 and returns false, which ends the connection
      // and leaves the client with a short body.
      res.set_content_provider(100, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;
      });
    });
    stub_.start();
  }

  std::optional<std::string> fetch(const std::string& link) {
    return fetch_entry_page(client_, net::ParsedUrl(link), lines_, recorded_.fetch_waits());
  }

  // Atomic because the handlers run on the stub's own threads.
  std::atomic<std::size_t> requests_{0};
  net::HttpClient client_ = test_client();
  std::ostringstream out_, err_;
  Lines lines_{out_, err_};
  RecordedWaits recorded_;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  test::HttpStub stub_;
};

TEST_F(PlainFetch, SuccessGivesTheBody) {
  serve({200});
  EXPECT_EQ(fetch(stub_.url("/a")), "page 0");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(recorded_.waits.empty());
}

// The Retry-After of 3 becomes the one 3 s wait before the second request, whose answer supplies
// the body.
TEST_F(PlainFetch, TooManyRequestsWaitsAndRetriesOnce) {
  serve({429, 200}, "3");
  EXPECT_EQ(fetch(stub_.url("/a")), "page 1");
  EXPECT_EQ(requests_, 2u);
  EXPECT_EQ(recorded_.waits, std::vector<milliseconds>{seconds(3)});
  EXPECT_EQ(err_.str(), "");
}

// A plain host retries a 429 once; the second refusal gives the empty page, not none, and one line
// naming the link twice.
TEST_F(PlainFetch, SecondRefusalIsABadStatusAfterRetry) {
  serve({429, 429});
  const std::string link = stub_.url("/a");
  EXPECT_EQ(fetch(link), "");
  EXPECT_EQ(requests_, 2u);
  EXPECT_EQ(err_.str(), "[!] bad status after retry: " + link +
                            " -> HTTP status client error (429 Too Many Requests) for url (" + link + ")\n");
}

// A Retry-After that is not a whole number of seconds falls back to 1200 ms and a parsed one is
// capped at 60 s; the 200 has no content, so each fetch gives the empty page.
TEST(PlainFetchWait, RetryAfterValuesGiveTheirWait) {
  const std::pair<std::string, milliseconds> cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", milliseconds(1200)},
      {"3.5", milliseconds(1200)},
      {"-1", milliseconds(1200)},
      {"+3", seconds(3)},
      {"0", seconds(0)},
      // A server cannot hold the task for longer than a minute.
      {"86400", seconds(60)},
  };
  for (const auto& [header, wait] : cases) {
    test::HttpStub stub;
    int requests = 0;
    // The init-capture gives the handler its own copy of this case's header.
    stub.server().Get("/a", [&, header = header](const httplib::Request&, httplib::Response& res) {
      res.status = requests++ == 0 ? 429 : 200;
      res.set_header("Retry-After", header);
    });
    stub.start();
    const auto client = test_client();
    std::ostringstream out, err;
    Lines lines(out, err);
    RecordedWaits recorded;
    EXPECT_EQ(fetch_entry_page(client, net::ParsedUrl(stub.url("/a")), lines, recorded.fetch_waits()), "");
    EXPECT_EQ(recorded.waits, std::vector<milliseconds>{wait}) << header;
    EXPECT_EQ(requests, 2);
  }
}

// On a plain host only 429 is retried: a 404 takes a single request and its line shows status and
// reason.
TEST_F(PlainFetch, OtherStatusesAreReportedWithoutRetry) {
  serve({404});
  const std::string link = stub_.url("/a");
  EXPECT_EQ(fetch(link), "");
  EXPECT_EQ(requests_, 1u);
  EXPECT_EQ(err_.str(), "[!] bad status: " + link + " -> 404 Not Found\n");
}

// The stub is never reached: the text fails in the client before any request and is reported as a
// fetch failure.
TEST_F(PlainFetch, AnUnsendableLinkIsReportedAndGivesTheEmptyPage) {
  serve({200});
  EXPECT_EQ(fetch("not a url"), "");
  EXPECT_EQ(err_.str(), "[!] fetch failed: not a url -> builder error for url (not a url)\n");
}

TEST_F(PlainFetch, ABodyCutShortIsReportedAndGivesTheEmptyPage) {
  serve_cut({200});
  const std::string link = stub_.url("/a");
  EXPECT_EQ(fetch(link), "");
  EXPECT_EQ(err_.str(), "[!] read body failed: " + link + " -> error reading response body for url (" + link + ")\n");
}

// The line tells apart a body cut on the first answer from one cut on the answer after the retry.
TEST_F(PlainFetch, ABodyCutShortAfterTheRetryHasItsOwnLine) {
  serve_cut({429, 200});
  const std::string link = stub_.url("/a");
  EXPECT_EQ(fetch(link), "");
  EXPECT_EQ(requests_, 2u);
  EXPECT_EQ(err_.str(),
            "[!] read body after retry failed: " + link + " -> error reading response body for url (" + link + ")\n");
}

// The handler sleeps in 10 ms steps for up to 10 s unless released, so the 100 ms client time-out
// fires first; `released` is set afterwards so the stub can stop promptly.
TEST(PlainFetchTimeOut, AFetchThatTimesOutSaysSo) {
  std::atomic<bool> released = false;
  test::HttpStub stub;
  stub.server().Get("/a", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1000 && !released; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    res.set_content("late", "text/html");
  });
  stub.start();
  net::ClientSettings settings;
  settings.timeout = milliseconds(100);
  const auto client = *net::HttpClient::create(settings);
  std::ostringstream out, err;
  Lines lines(out, err);
  RecordedWaits recorded;
  const std::string link = stub.url("/a");
  EXPECT_EQ(fetch_entry_page(client, net::ParsedUrl(link), lines, recorded.fetch_waits()), "");
  released = true;
  EXPECT_EQ(err.str(),
            "[!] fetch failed: " + link + " -> error sending request for url (" + link + "): operation timed out\n");
}

// The paced site's requests go through a stand-in proxy on 127.0.0.1, so the real host name is
// used and nothing leaves the machine.
class PacedFetch : public PlainFetch {
protected:
  void serve_proxy(std::vector<int> statuses, std::optional<std::string> retry_after = std::nullopt,
                   milliseconds hold = milliseconds(0)) {
    stub_.server().Get(".*", [this, statuses, retry_after, hold](const httplib::Request& req, httplib::Response& res) {
      // `in_flight_` counts the requests handled at once and `max_in_flight_` keeps its highest
      // value, which the one-at-a-time test checks.
      const int now = ++in_flight_;
      max_in_flight_ = std::max(max_in_flight_.load(), now);
      std::this_thread::sleep_for(hold);
      const std::size_t n = requests_++;
      res.status = statuses.at(std::min(n, statuses.size() - 1));
      // The header is sent on every answer, the 200 included.
      if (retry_after) {
        res.set_header("Retry-After", *retry_after);
      }
      // Echoing the Host header shows that the request named the site's real host while reaching
      // the stub.
      res.set_content("paced " + req.get_header_value("Host"), "text/html");
      --in_flight_;
    });
    stub_.start();
    use_stub_as_proxy();
  }
  void use_stub_as_proxy() {
    // A no_proxy list could send the request to the real site instead.
    env_.unset("no_proxy");
    env_.unset("NO_PROXY");
    // An empty path gives the stub's base URL as the proxy of plain http requests.
    env_.set("http_proxy", stub_.url(""));
  }

  test::ScopedEnv env_;

  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

// Even a first request on the paced site waits 10 s before it is sent.
TEST_F(PacedFetch, PausesThenGivesTheBody) {
  serve_proxy({200});
  EXPECT_EQ(fetch("http://www.bleepingcomputer.com/news/1"), "paced www.bleepingcomputer.com");
  EXPECT_EQ(recorded_.waits, std::vector<milliseconds>{seconds(10)});
}

// Five 429s give six waits: the 10 s pause, backoff doubling from 5 s to 40 s, then 80 s capped at
// 60 s; the entry is skipped with none rather than the empty page.
TEST_F(PacedFetch, BacksOffFiveTimesThenSkipsTheEntry) {
  serve_proxy({429});
  const std::string link = "http://www.bleepingcomputer.com/news/1";
  EXPECT_EQ(fetch(link), std::nullopt);
  EXPECT_EQ(requests_, 5u);
  EXPECT_EQ(recorded_.waits,
            (std::vector<milliseconds>{seconds(10), seconds(5), seconds(10), seconds(20), seconds(40), seconds(60)}));
  EXPECT_EQ(err_.str(), "[!] Fetch error (BC guard): " + link + " -> HTTP 429 Too Many Requests for " + link + "\n");
}

// Retry-After 100 becomes the backoff base and is capped at 60 s, so each 503 waits 60 s after the
// 10 s pause and the third request gets the 200; the bare domain is paced too.
TEST_F(PacedFetch, RetryAfterIsTheBaseAndSixtySecondsTheBound) {
  serve_proxy({503, 503, 200}, "100");
  EXPECT_EQ(fetch("http://bleepingcomputer.com/x"), "paced bleepingcomputer.com");
  EXPECT_EQ(recorded_.waits, (std::vector<milliseconds>{seconds(10), seconds(60), seconds(60)}));
}

// The paced road retries no 404: one request, and the entry is skipped.
TEST_F(PacedFetch, OtherStatusesFailAtOnce) {
  serve_proxy({404});
  const std::string link = "http://www.bleepingcomputer.com/gone";
  EXPECT_EQ(fetch(link), std::nullopt);
  EXPECT_EQ(requests_, 1u);
  EXPECT_EQ(err_.str(), "[!] Fetch error (BC guard): " + link + " -> HTTP 404 Not Found for " + link + "\n");
}

// Matching goes by registrable domain, so a host that only ends with the site's name gets one
// request with no pause or retry, though its failure takes the paced road's line.
TEST_F(PacedFetch, AHostThatOnlyEndsWithTheSiteNameIsOnePlainRequest) {
  serve_proxy({429});
  const std::string link = "http://notbleepingcomputer.com/x";
  EXPECT_EQ(fetch(link), std::nullopt);
  EXPECT_EQ(requests_, 1u);
  EXPECT_TRUE(recorded_.waits.empty());
  EXPECT_EQ(err_.str(), "[!] Fetch error (BC guard): " + link + " -> HTTP 429 Too Many Requests for " + link + "\n");
}

// serve_cut registers its own handler, so the proxy is set up separately; a cut body skips the
// entry with none.
TEST_F(PacedFetch, ABodyCutShortSkipsTheEntry) {
  serve_cut({200});
  use_stub_as_proxy();
  const std::string link = "http://www.bleepingcomputer.com/news/cut";
  EXPECT_EQ(fetch(link), std::nullopt);
  EXPECT_EQ(err_.str(),
            "[!] read body (BC) failed: " + link + " -> error reading response body for url (" + link + ")\n");
}

// fetch_throttled returns once the headers are in, and the permit is already back to one while the
// body is held back, so another task can send its request during a slow body read.
TEST_F(PacedFetch, ThePermitIsFreeWhileTheBodyIsRead) {
  std::atomic<bool> body_allowed{false};
  stub_.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&](std::size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 500 && !body_allowed; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
      }
      sink.write("late", 4);
      sink.done();
      return true;
    });
  });
  stub_.start();
  use_stub_as_proxy();
  auto pending =
      fetch_throttled(client_, net::ParsedUrl("http://www.bleepingcomputer.com/news/1"), recorded_.fetch_waits());
  ASSERT_TRUE(pending) << pending.error().message;
  EXPECT_EQ(host_semaphore(sites::site_domain(sites::Site::paced_news))->available(), 1u);
  body_allowed = true;
  const auto response = std::move(*pending).read_body();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "late");
}

// Four threads while the proxy holds each answer 50 ms; a peak of one request in flight shows the
// single permit serialises them, and the recorded waits keep the test short.
TEST_F(PacedFetch, TasksFetchThePacedSiteOneAtATime) {
  serve_proxy({200}, std::nullopt, milliseconds(50));
  std::vector<std::thread> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.emplace_back([this, i] { fetch("http://www.bleepingcomputer.com/n/" + std::to_string(i)); });
  }
  for (auto& task : tasks) {
    task.join();
  }
  EXPECT_EQ(requests_, 4u);
  EXPECT_EQ(max_in_flight_, 1);
}

} // namespace
} // namespace cti::ingest
