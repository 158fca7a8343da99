/*
 * Checks the client made by make_pdf_client against a local HTTP server: the User-Agent header it
 * sends, and how its speed and size limits treat three bodies. A body that trickles and one that
 * never ends must both fail with their own messages, while a slow body above the minimum speed
 * arrives whole. Gate lets the chunk providers block or stop on demand, and ReleaseOnExit opens it
 * when the test leaves its scope.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "http_stub.hpp"
#include "ingest/pdf_client.hpp"

namespace cti::ingest {
namespace {

using namespace std::chrono_literals;

// Holds a stand-in handler until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;

  void wait(std::chrono::milliseconds at_most) {
    std::unique_lock lock(mutex);
    // The predicate is checked again after each wakeup, so this returns as soon as the gate opens
    // or after at_most. Each chunk from /trickle.pdf therefore waits about 100 ms.
    cv.wait_for(lock, at_most, [&] { return open; });
  }
  bool is_open() {
    std::lock_guard lock(mutex);
    return open;
  }
  void release() {
    {
      // Setting open under the lock before notify_all means a waiter that checks the predicate
      // cannot miss the release.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Releases the gate before the stand-in stops, which waits for its handlers.
struct ReleaseOnExit {
  Gate& gate;
  ~ReleaseOnExit() { gate.release(); }
};

TEST(PdfClient, SendsItsUserAgent) {
  test::HttpStub stub;
  std::string agent;
  stub.server().Get("/r.pdf", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    res.set_content("%PDF", "application/pdf");
  });
  stub.start();
  auto client = make_pdf_client({.slow_time = 60s});
  ASSERT_TRUE(client);
  auto response = client->get(stub.url("/r.pdf"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "%PDF");
  EXPECT_EQ(agent, "Corvane-CTI/v1.4");
}

TEST(PdfClient, ATrickleOrAnEndlessBodyIsAbortedASlowLinkCompletes) {
  Gate gate;
  test::HttpStub stub;
  // Declared after the stub so it is destroyed first: the gate opens, the providers return false,
  // and the stub can then stop without blocking on its handlers.
  const ReleaseOnExit release{gate};
  stub.server().Get("/trickle.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [&](std::size_t, httplib::DataSink& sink) {
      gate.wait(100ms); // about 10 bytes per second, for ever
      return !gate.is_open() && sink.write("x", 1);
    });
  });
  stub.server().Get("/slow.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [&](std::size_t offset, httplib::DataSink& sink) {
      // About 1000 bytes per second, for longer than the time the speed is judged over.
      if (offset >= 1200) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      sink.write(std::string(100, 'x').data(), 100);
      return true;
    });
  });
  stub.server().Get("/endless.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [&](std::size_t, httplib::DataSink& sink) {
      return !gate.is_open() && sink.write(std::string(8192, '%').data(), 8192);
    });
  });
  stub.start();
  // 64 << 10 is 65536 bytes, the "64 KiB" in the expected message, which is eight of the 8192-byte
  // chunks /endless.pdf writes.
  auto client = make_pdf_client({.connect_timeout = 5s, .min_speed = 100, .slow_time = 1s, .max_body_bytes = 64 << 10});
  ASSERT_TRUE(client);

  const auto started = std::chrono::steady_clock::now();
  const auto trickle = client->get(stub.url("/trickle.pdf"));
  ASSERT_FALSE(trickle);
  // The 30 s bound is far above slow_time, so passing it shows the speed check ended the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s); // given up, not held until the gate opens
  EXPECT_EQ(trickle.error().message,
            "error reading response body for url (" + stub.url("/trickle.pdf") + "): operation timed out");

  const auto endless = client->get(stub.url("/endless.pdf"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "response body larger than 64 KiB for url (" + stub.url("/endless.pdf") + ")");

  const auto slow = client->get(stub.url("/slow.pdf"));
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_EQ(slow->body, std::string(1200, 'x'));
}

} // namespace
} // namespace cti::ingest
