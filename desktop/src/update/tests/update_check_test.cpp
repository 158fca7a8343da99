/*
 * Tests fetch_update and start_update_check against a local HTTP stub. The stub serves a release
 * document, arbitrary status codes, redirect chains, a configurable body and a truncated response.
 * Handlers record requests under a mutex because the stub serves them on its own threads while the
 * test reads them afterwards. Each failure case pins the exact text the user sees, under either
 * the network prefix or the invalid-response prefix.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "http_stub.hpp"
#include "update/update_check.hpp"
#include "update/update_model.hpp"

namespace cti::update {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_document = R"({"version":"1.5.0","download_url":"https://downloads.example/x.msi"})";

class UpdateCheck : public ::testing::Test {
protected:
  void SetUp() override {
    auto& s = stub_.server();
    s.Get("/releases/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      // Declared as text/html, yet the check in the first test still succeeds, so the reader goes
      // by the body rather than the content type.
      res.set_content(k_document, "text/html");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The status comes from the path while the body is always the valid document, so these cases
      // fail on status alone; a 302 here carries no redirect target.
      res.status = std::stoi(req.matches[1]);
      res.set_content(k_document, "application/json");
    });
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // /hop/N redirects N times before serving the document: /hop/10 succeeds and /hop/11 fails,
      // so ten redirects are followed and an eleventh is refused.
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content(k_document, "application/json");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    s.Get("/body",
          [this](const httplib::Request&, httplib::Response& res) { res.set_content(body_, "application/json"); });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Promises the whole document, sends its first ten bytes and drops the connection.
      res.set_content_provider(std::strlen(k_document), "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(k_document, 10);
                                 // Returning false after ten bytes ends the response short of its
                                 // declared length, so the client receives a cut body.
                                 return false;
                               });
    });
    // A redirect to a file: address must end as a redirect error rather than be followed.
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    stub_.start();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(stub_.port()); }

  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  std::string body_;
  // Last, so it is destroyed first: its handlers use the members above until it has stopped.
  test::HttpStub stub_;
};

TEST_F(UpdateCheck, SendsOneGetWithTheProgramsHeaders) {
  // release_endpoint appends the fixed path to the base, keeping its port.
  EXPECT_EQ(release_endpoint("https://releases.example:8443"), "https://releases.example:8443/releases/latest.json");
  const auto outcome = fetch_update(release_endpoint(base()));
  const auto* info = std::get_if<UpdateInfo>(&outcome);
  ASSERT_TRUE(info) << std::get<std::string>(outcome);
  EXPECT_EQ(info->version, "1.5.0");
  EXPECT_EQ(info->download_url, "https://downloads.example/x.msi");
  // Exactly one request reaches the server per check.
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, "GET");
  EXPECT_EQ(requests_[0].target, "/releases/latest.json");
  EXPECT_EQ(requests_[0].get_header_value("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) CorvaneCTI/1.4");
  EXPECT_EQ(requests_[0].get_header_value("Accept"), "application/json,text/plain,*/*");
}

TEST_F(UpdateCheck, FailuresGiveTheUsersText) {
  test::HttpStub closed;
  const int closed_port = closed.start();
  // Starting and then stopping a stub leaves a port with nothing listening, for the
  // connection-refused case.
  closed.server().stop();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/releases/latest.json";
  const struct {
    std::string endpoint;
    std::string body;
    std::string text;
  } cases[] = {
      {base() + "/status/404", "", "Update check failed: HTTP 404 Not Found"},
      {base() + "/status/500", "", "Update check failed: HTTP 500 Internal Server Error"},
      {base() + "/status/599", "", "Update check failed: HTTP 599 <unknown status code>"},
      {base() + "/status/302", "", "Update check failed: HTTP 302 Found"},
      {base() + "/status/304", "", "Update check failed: HTTP 304 Not Modified"},
      {base() + "/hop/11", "", "Update check failed: error following redirect for url (" + base() + "/hop/11)"},
      {base() + "/to-file", "", "Update check failed: error following redirect for url (" + base() + "/to-file)"},
      {refused, "", "Update check failed: error sending request for url (" + refused + ")"},
      {"ftp://127.0.0.1/releases/latest.json", "",
       "Update check failed: builder error for url (ftp://127.0.0.1/releases/latest.json)"},
      {base() + "/body", "", "Invalid update response: error decoding response body"},
      {base() + "/body", "\xEF\xBB\xBF{}", "Invalid update response: error decoding response body"},
      {base() + "/body", R"({"version":"1.5.0"})", "Invalid update response: error decoding response body"},
      {base() + "/body", std::string(k_document) + std::string((std::size_t{1} << 20) + 1, ' '),
       "Invalid update response: error decoding response body"},
      {base() + "/cut", "", "Invalid update response: error decoding response body"},
  };
  // body_ is read by the /body handler, so it is set before each fetch; an empty body, stray
  // leading bytes, a missing download_url, a document followed by over 1 MiB of spaces, and the
  // cut body all give the decoding error.
  for (const auto& c : cases) {
    body_ = c.body;
    const auto outcome = fetch_update(c.endpoint);
    const auto* text = std::get_if<std::string>(&outcome);
    ASSERT_TRUE(text) << c.endpoint;
    EXPECT_EQ(*text, c.text) << c.endpoint;
  }
  // Ten hops still succeed, pinning the redirect limit from both sides together with /hop/11.
  const auto ten_hops = fetch_update(base() + "/hop/10");
  EXPECT_TRUE(std::holds_alternative<UpdateInfo>(ten_hops));
}

TEST_F(UpdateCheck, AStartedCheckEndsInItsWindow) {
  UpdateState update;
  update.release_base_url = base();
  start_update_check(update);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls as frames would until the worker ends or ten seconds pass; outcomes are applied only by
  // poll, so without it the flags would never change.
  while (update.job.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    update.job.poll();
  }
  // 1.5.0 is newer than the program's own version, so the available window opens.
  EXPECT_TRUE(update.show_available);
  EXPECT_EQ(update.version, "1.5.0");
  EXPECT_EQ(requests_.size(), 1u);
}

} // namespace
} // namespace cti::update
