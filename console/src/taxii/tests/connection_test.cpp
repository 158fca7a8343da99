// The bounds a server holds its connections to, with short times in place of the program's.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "taxii/tests/raw_client.hpp"
#include "taxii/tests/serving.hpp"

namespace cti::taxii {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string k_api_root = "GET /taxii2/api/ HTTP/1.1\r\nHost: x\r\n\r\n";

std::shared_ptr<const TaxiiState> open_state() {
  return std::make_shared<const TaxiiState>(TaxiiState{"unused.db", std::nullopt, "http://127.0.0.1:8080"});
}

// True when `client` gets an answer with status 200 to `request`.
bool answered(test::RawClient& client, const std::string& request = k_api_root) {
  const auto answer = client.send(request) ? client.read_answer(false, 5s) : std::nullopt;
  return answer && answer->starts_with("HTTP/1.1 200 OK\r\n");
}

TEST(Connection, AHeadTrickledInIsCutOffAtItsDeadline) {
  ServerOptions options;
  options.head_timeout = 300ms;
  options.idle_timeout = 60s;
  test::Serving serving(open_state(), options);
  test::RawClient client(serving.port());
  ASSERT_TRUE(client.send("GET /taxii2/api/ HTTP/1.1\r\n"));
  // One byte of a field every 50 ms: each read is quick, the whole head never comes.
  const auto start = Clock::now();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !client.send("a") || client.closed_within(50ms);
  }
  const auto took = Clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);

  // Another client is served meanwhile and after.
  test::RawClient other(serving.port());
  EXPECT_TRUE(answered(other));
}

TEST(Connection, AnIdleConnectionIsClosedAndSaysWhen) {
  ServerOptions options;
  options.idle_timeout = 200ms;
  test::Serving serving(open_state(), options);

  test::RawClient silent(serving.port());
  EXPECT_TRUE(silent.closed_within(3s));

  test::RawClient kept(serving.port());
  ASSERT_TRUE(kept.send(k_api_root));
  const auto answer = kept.read_answer(false);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("\r\nKeep-Alive: timeout=1, max=1000\r\n"), std::string::npos) << *answer;
  EXPECT_TRUE(kept.closed_within(3s));
}

TEST(Connection, AtTheCapTheConnectionWaitingLongestMakesRoom) {
  ServerOptions options;
  options.max_connections = 2;
  // One loop thread: a connection waits again as soon as its answer is out, before any other
  // connection's next step.
  options.threads = 1;
  test::Serving serving(open_state(), options);

  // The first waits for the rest of its head, the second for its next request.
  test::RawClient trickling(serving.port());
  ASSERT_TRUE(trickling.send("GET /taxii2/api/ HTTP/1.1\r\n"));
  test::RawClient kept(serving.port());
  ASSERT_TRUE(answered(kept));

  test::RawClient newcomer(serving.port());
  EXPECT_TRUE(answered(newcomer));
  EXPECT_TRUE(trickling.closed_within(3s));
  EXPECT_TRUE(answered(kept));

  // Now the newcomer has waited longest.
  test::RawClient last(serving.port());
  EXPECT_TRUE(answered(last));
  EXPECT_TRUE(newcomer.closed_within(3s));
  EXPECT_TRUE(answered(last));
}

TEST(Connection, ManyClientsAtOnceAreAllServed) {
  ServerOptions options;
  options.threads = 3;
  test::Serving serving(open_state(), options);
  std::vector<std::thread> clients;
  std::atomic<int> served = 0;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      test::RawClient client(serving.port());
      for (int i = 0; i < 50; ++i) {
        if (answered(client)) {
          ++served;
        }
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(served, 16 * 50);
}

TEST(Connection, TheCapLeavesRoomForTheServersOwnFiles) {
  ServerOptions options;
  options.workers = 8;
  EXPECT_EQ(connection_cap(20000, options), 20000U - 96U);
  EXPECT_EQ(connection_cap(1024, options), 1024U - 96U);
  EXPECT_EQ(connection_cap(100, options), 50U);
}

} // namespace
} // namespace cti::taxii
