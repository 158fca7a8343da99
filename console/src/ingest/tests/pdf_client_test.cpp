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
    cv.wait_for(lock, at_most, [&] { return open; });
  }
  void release() {
    {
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
  auto client = make_pdf_client();
  ASSERT_TRUE(client);
  auto response = client->get(stub.url("/r.pdf"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "%PDF");
  EXPECT_EQ(agent, "Corvane-CTI/v1.4");
}

TEST(PdfClient, AStalledDownloadIsAbortedASlowOneCompletes) {
  Gate gate;
  test::HttpStub stub;
  const ReleaseOnExit release{gate};
  stub.server().Get("/stalled.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [&](std::size_t, httplib::DataSink& sink) {
      gate.wait(10s);  // the headers went out; the body never comes
      sink.done();
      return true;
    });
  });
  stub.server().Get("/slow.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/pdf", [&](std::size_t offset, httplib::DataSink& sink) {
      // 10 bytes per second from the start, for longer than the stall time.
      if (offset >= 13) {
        sink.done();
        return true;
      }
      if (offset > 0) {
        std::this_thread::sleep_for(100ms);
      }
      sink.write("x", 1);
      return true;
    });
  });
  stub.start();
  auto client = make_pdf_client({.connect_timeout = 5s, .stall_time = 1s});
  ASSERT_TRUE(client);

  const auto started = std::chrono::steady_clock::now();
  const auto stalled = client->get(stub.url("/stalled.pdf"));
  ASSERT_FALSE(stalled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_NE(stalled.error().message.find("error reading response body"), std::string::npos) << stalled.error().message;

  const auto slow = client->get(stub.url("/slow.pdf"));
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_EQ(slow->body, std::string(13, 'x'));
}

} // namespace
} // namespace cti::ingest
