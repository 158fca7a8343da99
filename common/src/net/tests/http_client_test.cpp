/*
 * Exercises HttpClient end to end against a local stub server. Each route registered in SetUp
 * gives one kind of reply: compressed, redirected, by status, in a charset, cut short, slow, paced
 * or held. Each test sends requests through a client built from its own ClientSettings. A
 * condition variable serves as a gate that keeps the held and stopped bodies from finishing until
 * the test opens it, and TearDown always opens it. Timing tests compare elapsed time with 20 s,
 * far below the gate's 60 s wait, to show that a limit ended the request.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include "http_stub.hpp"
#include "net/http_client.hpp"
#include "util/handle.hpp"

namespace cti::net {
namespace {

using namespace std::chrono_literals;

// window_bits 15 + 16 gives gzip framing, 15 gives zlib ("deflate" on the wire).
std::string zlib_compress(const std::string& data, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus slack leaves room for the whole stream, so a single deflate call with
  // Z_FINISH must reach Z_STREAM_END.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  // zlib declares next_in without const, hence the cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out counts the compressed bytes written, so the buffer shrinks to exactly the stream.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotli_compress(const std::string& data) {
  // BrotliEncoderMaxCompressedSize covers the worst case, so the one-shot encoder fits; on return
  // `size` holds the bytes actually written.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Registers every route on a fresh stub before each test, then starts it. The gate fields are
// shared between the test's thread and the stub's handler threads and are touched only under
// gate_mutex_.
class HttpClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    s.Get("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    // The captured group names both the Content-Encoding header and the framing, so one route
    // serves all three decoders with the same text.
    s.Get(R"(/encoded/(gzip|deflate|br))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string encoding = req.matches[1];
      const std::string body = k_long_text;
      const std::string wire = encoding == "gzip"      ? zlib_compress(body, 15 + 16)
                               : encoding == "deflate" ? zlib_compress(body, 15)
                                                       : brotli_compress(body);
      res.set_header("Content-Encoding", encoding);
      res.set_content(wire, "text/plain");
    });
    // Each hop redirects to the one below until hop 0 answers "arrived". /hop/3 thus takes three
    // redirects, which fits max_redirects = 3, while /hop/4 needs a fourth.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    // Points a redirect at a file URL, which the client must refuse to follow.
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    // The charset routes send raw bytes labelled with a charset, a quoted charset, none, a
    // byte-order mark, or an unknown name. text() is checked against the UTF-8 each should yield.
    s.Get("/charset/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xe9 \x93quoted\x94", "text/plain; charset=ISO-8859-1");
    });
    s.Get("/charset/koi8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("\xf0\xd2\xc9\xd7\xc5\xd4", "text/html; charset=\"KOI8-R\"");
    });
    s.Get("/charset/none", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("a\xff"
                      "b\xc3\xa9",
                      "text/plain");
    });
    s.Get("/charset/bom",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("\xEF\xBB\xBFtext", "text/plain"); });
    s.Get("/charset/unknown", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok\xff", "text/plain; charset=x-no-such-charset");
    });
    // Joins three request headers with "|", so one body shows the user agent, a default header and
    // a per-request header.
    s.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("X-Default") + "|" +
                          req.get_header_value("X-Request"),
                      "text/plain");
    });
    s.Post("/echo-body", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
    });
    s.Put("/echo-body", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("PUT " + req.body, "text/plain");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Promises 100 bytes, sends 10, then drops the connection.
      res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        // Returning false after the first write stops the provider, so fewer bytes arrive than the
        // promised length.
        return false;
      });
    });
    s.Get("/bad-gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content("this is not a gzip stream", "text/plain");
    });
    // k_bomb_size zero bytes gzip-compressed: small on the wire, but exactly k_bomb_size once
    // decoded, which the body-limit test straddles.
    s.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(zlib_compress(std::string(k_bomb_size, '\0'), 15 + 16), "text/plain");
    });
    // The head goes out at once with chunked encoding. Its only chunk waits on the gate for up to
    // 60 s, so the head arrives long before the body.
    s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(gate_mutex_);
        gate_.wait_for(lock, 60s, [this] { return gate_open_; }); // the test opens it when done
        sink.write("late body", 9);
        sink.done();
        return true;
      });
    });
    // Answers a POST with the status from the path and a Location back to /echo-body. A client
    // that does not follow redirects gets this reply, and the body is never posted again.
    s.Post(R"(/moved/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/echo-body");
      res.set_content("moved", "text/plain");
    });
    // Holds the head 200 ms, longer than the 50 ms limits used against it.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(200ms);
      res.set_content("late", "text/plain");
    });
    // /late and /late-body wait 1.5 s before the head or before the only chunk. That is past the 1
    // s low-speed window but within a 5 s first_byte_timeout.
    s.Get("/late", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/late-body", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(1500ms);
        sink.write("late body", 9);
        sink.done();
        return true;
      });
    });
    // Sends five bytes at once, then waits on the gate without sending more. The body has begun
    // and then stalls, so only the low-speed rule can end it.
    s.Get("/stopped", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("begun", 5);
          return true;
        }
        std::unique_lock lock(gate_mutex_);
        gate_.wait_for(lock, 60s, [this] { return gate_open_; }); // the test opens it when done
        sink.done();
        return true;
      });
    });
    // Waits 600 ms before the head and 600 ms more before its chunk, 1.2 s in all.
    s.Get("/paced", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(600ms);
        sink.write("paced", 5);
        sink.done();
        return true;
      });
    });
    stub_.start();
  }

  // create's result is dereferenced unchecked, so every settings value passed here must build a
  // client.
  static HttpClient client(ClientSettings settings = {}) { return *HttpClient::create(std::move(settings)); }

  // Setting the flag under the mutex before notify_all means a handler between its predicate check
  // and its wait cannot miss the wake-up.
  void open_gate() {
    {
      std::lock_guard lock(gate_mutex_);
      gate_open_ = true;
    }
    gate_.notify_all();
  }
  // Releases handlers still waiting, as when a test ended early or a limit cut the body, so they
  // do not sit out the 60 s.
  void TearDown() override { open_gate(); }

  // One MiB. Under size_text, k_bomb_size - 1 (1048575, not a multiple of 1024) shows in bytes,
  // and 64 << 10 (65536 = 64 × 1024) shows as "64 KiB".
  static constexpr std::size_t k_bomb_size = std::size_t{1} << 20;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool gate_open_ = false;

  static constexpr const char* k_long_text =
      "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy dog. "
      "Pack my box with five dozen liquor jugs. Sphinx of black quartz, judge my vow.";

  test::HttpStub stub_;
};

TEST_F(HttpClientTest, DecodesGzipDeflateAndBrotli) {
  const auto c = client();
  for (const std::string encoding : {"gzip", "deflate", "br"}) {
    SCOPED_TRACE(encoding);
    const auto response = c.get(stub_.url("/encoded/" + encoding));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, k_long_text);
  }
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTheLimit) {
  ClientSettings settings;
  settings.max_redirects = 3;
  const auto c = client(settings);
  const auto within = c.get(stub_.url("/hop/3"));
  ASSERT_TRUE(within) << within.error().message;
  EXPECT_EQ(within->body, "arrived");
  // The final URL is the last hop's, not the one first requested.
  EXPECT_EQ(within->url, stub_.url("/hop/0"));

  const auto beyond = c.get(stub_.url("/hop/4"));
  ASSERT_FALSE(beyond);
  // A fourth redirect past the limit fails as a redirect error naming the URL first requested.
  EXPECT_EQ(beyond.error().message, "error following redirect for url (" + stub_.url("/hop/4") + ")");
}

TEST_F(HttpClientTest, LeavesRedirectsToTheCallerWhenAsked) {
  ClientSettings settings;
  settings.follow_redirects = false;
  const auto c = client(settings);
  const auto response = c.get(stub_.url("/hop/2"));
  ASSERT_TRUE(response) << response.error().message;
  // With follow_redirects off, the 302 itself comes back; redirect_url resolves the relative
  // Location against the response URL.
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "/hop/1");
  EXPECT_EQ(response->redirect_url(), stub_.url("/hop/1"));

  const auto followed = client().get(stub_.url("/hop/2"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "arrived");
  // The followed request ends on a 200 without Location, so redirect_url is empty.
  EXPECT_FALSE(followed->redirect_url());

  // A refused 307 does not send the body on to where it points.
  for (const int status : {302, 307}) {
    // `c` does not follow redirects, so both statuses return the "moved" body rather than an echo
    // of "secret".
    const auto post = c.post(stub_.url("/moved/" + std::to_string(status)), "secret");
    ASSERT_TRUE(post) << post.error().message;
    EXPECT_EQ(post->status, status);
    EXPECT_EQ(post->body, "moved");
  }
}

TEST_F(HttpClientTest, TheHeadArrivesBeforeTheBodyIsRead) {
  const auto started = std::chrono::steady_clock::now();
  auto pending = client().open_get(stub_.url("/held"));
  ASSERT_TRUE(pending) << pending.error().message;
  // Passing this bound shows open returned at the head, not after the gate's 60 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s); // not held until the gate opens
  EXPECT_EQ(pending->head().status, 200);
  EXPECT_EQ(pending->head().header("content-type"), "text/plain");
  // The chunk can only go out now, so read_body has to wait for it after open has returned.
  open_gate();
  const auto response = std::move(*pending).read_body();
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "late body");
}

TEST_F(HttpClientTest, BodyFailuresComeAfterTheHead) {
  const struct {
    std::string path;
    std::string message; // before " for url (<url>)"
  } cases[] = {
      {"/cut", "error reading response body"},
      {"/bad-gzip", "error decoding response body"},
  };
  const auto c = client();
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    const std::string url = stub_.url(path);
    auto pending = c.open_get(url);
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_EQ(pending->head().status, 200);
    const auto body = std::move(*pending).read_body();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, message + " for url (" + url + ")");
    // Each body failure carries exactly one cause, and get reports the same message as open
    // followed by read_body.
    EXPECT_EQ(body.error().causes.size(), 1U);
    const auto whole = c.get(url);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message, body.error().message);
  }
}

TEST_F(HttpClientTest, TheBodyLimitCountsDecodedBytes) {
  const std::string url = stub_.url("/bomb");
  // Limits at, one below, and far below the decoded size. Only the first succeeds, because the
  // limit counts decoded bytes, not the small compressed wire.
  for (const std::size_t limit : {k_bomb_size, k_bomb_size - 1, std::size_t{64} << 10}) {
    SCOPED_TRACE(limit);
    ClientSettings settings;
    settings.max_body_bytes = limit;
    const auto response = client(settings).get(url);
    if (limit >= k_bomb_size) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body.size(), k_bomb_size);
      continue;
    }
    ASSERT_FALSE(response);
    const std::string shown = limit == k_bomb_size - 1 ? "1048575 bytes" : "64 KiB";
    EXPECT_EQ(response.error().message, "response body larger than " + shown + " for url (" + url + ")");
  }
}

TEST_F(HttpClientTest, RefusesEverySchemeButHttpAndHttps) {
  const auto c = client();
  // Covers scheme case, other schemes, text that is not a URL, a relative path and an empty
  // string. Each fails before connecting, as a builder error naming the input as given.
  for (const std::string url : {"file:///etc/passwd", "FILE:///etc/passwd", "scp://127.0.0.1/etc/passwd",
                                "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/", "ldap://127.0.0.1/",
                                "smb://127.0.0.1/share", "telnet://127.0.0.1/", "not a url", "/relative/path", ""}) {
    SCOPED_TRACE(url);
    const auto response = c.get(url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "builder error for url (" + url + ")");
    // A URL parsed already is refused by the scheme of its parts, or as the text when it has none.
    const auto parsed = c.open_get(ParsedUrl(url));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "builder error for url (" + url + ")");
  }
  auto pending = c.open_get(ParsedUrl(stub_.url("/plain")));
  ASSERT_TRUE(pending) << pending.error().message;
  EXPECT_EQ(std::move(*pending).read_body()->body, "hello");
}

TEST_F(HttpClientTest, RefusesARedirectToAnotherScheme) {
  // The scheme rule holds for Location targets too, so the redirect to a file URL fails as a
  // redirect error.
  const auto response = client().get(stub_.url("/to-file"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "error following redirect for url (" + stub_.url("/to-file") + ")");
}

TEST_F(HttpClientTest, TheHeadAndTheBodyHaveTimeLimitsOfTheirOwn) {
  ClientSettings settings;
  settings.head_timeout = 1s;
  settings.body_timeout = 1s;
  // 600 ms to the head and 600 more for the body: each within its own limit, with room for a
  // loaded machine's late wake-ups, though not both within one.
  const auto paced = client(settings).get(stub_.url("/paced"));
  ASSERT_TRUE(paced) << paced.error().message;
  EXPECT_EQ(paced->body, "paced");

  // /slow's 200 ms wait exceeds 50 ms for the head. The cause names the limit in milliseconds.
  settings.head_timeout = 50ms;
  const auto slow_head = client(settings).get(stub_.url("/slow"));
  ASSERT_FALSE(slow_head);
  EXPECT_EQ(slow_head.error().message,
            "error sending request for url (" + stub_.url("/slow") + "): operation timed out");
  EXPECT_EQ(slow_head.error().causes, std::vector<std::string>{"response head not complete after 50 milliseconds"});

  // The gate stays shut: the head arrives, the body never does.
  settings.head_timeout = 1s;
  // /held's head arrives within 1 s, then the body's 100 ms allowance runs out while the gate is
  // shut.
  settings.body_timeout = 100ms;
  const auto started = std::chrono::steady_clock::now();
  auto held = client(settings).open_get(stub_.url("/held"));
  ASSERT_TRUE(held) << held.error().message;
  const auto body = std::move(*held).read_body();
  ASSERT_FALSE(body);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s); // not held until the gate opens
  EXPECT_EQ(body.error().message,
            "error reading response body for url (" + stub_.url("/held") + "): operation timed out");
  EXPECT_EQ(body.error().causes, std::vector<std::string>{"response body not complete after 100 milliseconds"});
}

// The body's least speed counts from its first byte: a server may take longer than the speed's
// time to start answering, before its head or after it, for as long as the first byte's wait;
// a body that stops coming is cut.
TEST_F(HttpClientTest, TheBodysLeastSpeedCountsFromItsFirstByte) {
  ClientSettings settings;
  settings.body_low_speed = std::pair<long, std::chrono::seconds>{1024, 1s};
  settings.first_byte_timeout = 5s;
  // Both paths wait 1.5 s before any body byte, longer than the 1 s speed window, yet succeed
  // because the speed count had not begun.
  for (const char* path : {"/late", "/late-body"}) {
    SCOPED_TRACE(path);
    const auto late = client(settings).get(stub_.url(path));
    ASSERT_TRUE(late) << late.error().message;
    EXPECT_EQ(late->body, path == std::string("/late") ? "late" : "late body");
  }

  // /slow has no head within 50 ms, so it fails in open as a send error. /held has its head but no
  // body byte within 300 ms, so it fails as a read error. /stopped passes its first byte, then the
  // low-speed rule cuts it with libcurl's own message.
  const struct {
    const char* path;
    std::chrono::milliseconds first_byte;
    std::string message;
    std::string cause;
  } cut[] = {
      {"/slow", 50ms, "error sending request for url", "no byte of the response body after 50 milliseconds"},
      {"/held", 300ms, "error reading response body for url", "no byte of the response body after 300 milliseconds"},
      {"/stopped", 5s, "error reading response body for url",
       "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds"},
  };
  for (const auto& c : cut) {
    SCOPED_TRACE(c.path);
    // Only first_byte_timeout changes between cases; body_low_speed stays at 1024 bytes per 1 s.
    settings.first_byte_timeout = c.first_byte;
    const auto started = std::chrono::steady_clock::now();
    const auto response = client(settings).get(stub_.url(c.path));
    ASSERT_FALSE(response);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s); // not held until the gate opens
    EXPECT_EQ(response.error().message, c.message + " (" + stub_.url(c.path) + "): operation timed out");
    EXPECT_EQ(response.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST_F(HttpClientTest, StatusErrorNamesStatusReasonAndUrl) {
  const auto c = client();
  struct Case {
    int status;
    std::string expected; // empty: no error
  };
  // 399 lies outside 400-599 and passes. 4xx reads "client error" and 5xx "server error". 599 has
  // no standard phrase, so reason_phrase gives "<unknown status code>".
  const Case cases[] = {
      {200, ""},
      {204, ""},
      {399, ""},
      {404, "HTTP status client error (404 Not Found) for url (" + stub_.url("/status/404") + ")"},
      {429, "HTTP status client error (429 Too Many Requests) for url (" + stub_.url("/status/429") + ")"},
      {500, "HTTP status server error (500 Internal Server Error) for url (" + stub_.url("/status/500") + ")"},
      {599, "HTTP status server error (599 <unknown status code>) for url (" + stub_.url("/status/599") + ")"},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    const auto response = c.get(stub_.url("/status/" + std::to_string(status)));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, status);
    const auto checked = response->error_for_status();
    if (expected.empty()) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, expected);
    }
  }
}

TEST_F(HttpClientTest, TextIsDecodedByTheResponseCharset) {
  const auto c = client();
  const struct {
    const char* path;
    std::string text;
  } cases[] = {
      {"/charset/latin1", "caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d"}, // windows-1252 quotes, as browsers read it
      {"/charset/koi8", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"/charset/none", "a\xef\xbf\xbd"
                        "b\xc3\xa9"},
      {"/charset/bom", "text"},
      {"/charset/unknown", "ok\xef\xbf\xbd"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    const auto response = c.get(stub_.url(path));
    ASSERT_TRUE(response) << response.error().message;
    // Invalid bytes become U+FFFD while valid UTF-8 stays, the byte-order mark is dropped, and an
    // unknown charset counts as none, so its body is read as UTF-8.
    EXPECT_EQ(response->text(), text);
  }
}

TEST_F(HttpClientTest, SendsUserAgentAndHeadersAndReadsResponseHeaders) {
  ClientSettings settings;
  settings.user_agent = "TestAgent/1.0";
  settings.default_headers = {{"X-Default", "d"}};
  // The user agent and default header come from the settings, X-Request from the call, and all
  // three are sent together.
  const auto response = client(settings).get(stub_.url("/echo-headers"), {{"X-Request", "r"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "TestAgent/1.0|d|r");
  EXPECT_EQ(response->header("x-answer"), "42");
  // header() compares names without case and gives nullopt for an absent name.
  EXPECT_EQ(response->header("X-ANSWER"), "42");
  EXPECT_EQ(response->header("x-missing"), std::nullopt);
}

TEST_F(HttpClientTest, SendsBodiesWithPostAndPutAndNoneWithHead) {
  const auto response = client().post(stub_.url("/echo-body"), R"({"a":1})", {{"Content-Type", "application/json"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, R"({"a":1}|application/json)");
  const auto put = client().send(Request{"PUT", stub_.url("/echo-body"), {}, std::string("data")});
  ASSERT_TRUE(put) << put.error().message;
  EXPECT_EQ(put->body, "PUT data");
  const auto head = client().send(Request{"HEAD", stub_.url("/plain"), {}, std::nullopt});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // A HEAD reply has no body even though /plain has content for GET.
  EXPECT_EQ(head->body, "");
}

TEST_F(HttpClientTest, RejectsHeaderInjection) {
  // A CR LF inside a value would start a new header line, so the request is refused.
  const auto response = client().get(stub_.url("/plain"), {{"X-Evil", "a\r\nHost: other"}});
  ASSERT_FALSE(response);
  const Headers bad[] = {
      {{"X Space", "v"}}, {{"X(paren)", "v"}}, {{"", "v"}}, {{"X-Nul", std::string("a\0b", 3)}}, {{"X-Lf", "a\nb"}}};
  for (const auto& headers : bad) {
    const auto refused = client().get(stub_.url("/plain"), headers);
    ASSERT_FALSE(refused) << headers[0].first;
    EXPECT_EQ(refused.error().message, "builder error for url (" + stub_.url("/plain") + ")");
  }
  // Names made only of token characters pass, as does a value holding a colon and a tab.
  EXPECT_TRUE(client().get(stub_.url("/plain"), {{"X-Ok_1.2~!#$%&'*+^`|", "a: b\tc"}}));
  ClientSettings settings;
  settings.default_headers = {{"Bad:Name", "v"}};
  // Bad default headers are caught when the client is created, not on each request.
  EXPECT_FALSE(HttpClient::create(settings));
}

TEST_F(HttpClientTest, TimeOutEndsTheRequestWithTheCause) {
  ClientSettings settings;
  settings.timeout = 50ms;
  const auto response = client(settings).get(stub_.url("/slow"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "error sending request for url (" + stub_.url("/slow") + "): operation timed out");
  ASSERT_EQ(response.error().causes.size(), 1U);
  // "imed out" matches both "Timed out" and "timed out", whichever case the cause's wording starts
  // with.
  EXPECT_NE(response.error().causes[0].find("imed out"), std::string::npos) << response.error().causes[0];
}

TEST_F(HttpClientTest, ConnectionRefusedIsASendError) {
  // A port held by a socket that does not listen: every connection is refused, and no other
  // program can take the port meanwhile.
  const Fd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // Binding to port 0 takes a free port chosen by the kernel, read back with getsockname; the
  // socket never listens.
  ASSERT_TRUE(held && ::bind(held.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
              ::getsockname(held.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  const auto response = client().get(url);
  ASSERT_FALSE(response);
  // A refused connection gets no head, so it fails in open as a send error without a cause text in
  // the message.
  EXPECT_EQ(response.error().message, "error sending request for url (" + url + ")");
}

TEST(NormalizeUrl, AddsTheRootPathAndKeepsWhatDoesNotParse) {
  // The host is lower-cased and the root path added.
  EXPECT_EQ(normalize_url("http://Example.com"), "http://example.com/");
  EXPECT_EQ(normalize_url("not a url"), "not a url");
}

} // namespace
} // namespace cti::net
