// The bounds a server holds its connections to, with short times in place of the program's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "raw_client.hpp"
#include "sandbox.hpp"
#include "taxii/connection.hpp"
#include "taxii/tests/pulled_objects.hpp"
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

const std::string k_page_request = "GET /taxii2/api/collections/osint-taxii-iocs/objects/ HTTP/1.1\r\nHost: x\r\n\r\n";

// A server whose OSINT page is about 2.2 MB, far more than a socket's buffers hold.
class LargePage : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::write_pulled_objects(path(), std::vector<std::int64_t>(1000, 2200)));
  }

  std::string path() const { return (dir_.path() / "ti.db").string(); }
  std::shared_ptr<const TaxiiState> state() const {
    return std::make_shared<const TaxiiState>(TaxiiState{path(), std::nullopt, "http://127.0.0.1:8080"});
  }

  test::TempDir dir_;
};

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

TEST(Connection, AtTheCapTheIdleConnectionWaitingLongestMakesRoom) {
  ServerOptions options;
  options.max_connections = 2;
  // One loop thread: a connection waits again as soon as its answer is out, before any other
  // connection's next step.
  options.threads = 1;
  test::Serving serving(open_state(), options);

  test::RawClient first(serving.port());
  ASSERT_TRUE(answered(first));
  test::RawClient second(serving.port());
  ASSERT_TRUE(answered(second));

  test::RawClient newcomer(serving.port());
  EXPECT_TRUE(answered(newcomer));
  EXPECT_TRUE(first.closed_within(3s));
  EXPECT_TRUE(answered(second));

  // Now the newcomer has waited longest.
  test::RawClient last(serving.port());
  EXPECT_TRUE(answered(last));
  EXPECT_TRUE(newcomer.closed_within(3s));
  EXPECT_TRUE(answered(last));
}

TEST(Connection, AtTheCapNoRequestUnderWayIsCutAndANewcomerIsTurnedAway) {
  ServerOptions options;
  options.max_connections = 2;
  options.threads = 1;
  options.head_timeout = 60s;
  test::Serving serving(open_state(), options);

  // Both connections have a request under way, the head of each still coming.
  test::RawClient first(serving.port());
  ASSERT_TRUE(first.send("GET /taxii2/api/ HTTP/1.1\r\n"));
  test::RawClient second(serving.port());
  ASSERT_TRUE(second.send("GET /taxii2/api/ HTTP/1.1\r\n"));
  ASSERT_FALSE(first.closed_within(200ms)); // both taken up by the server

  // The newcomer is told at once to come back, its request unread, and the connection closes.
  test::RawClient newcomer(serving.port());
  ASSERT_TRUE(newcomer.send(k_api_root));
  const auto turned_away = newcomer.read_answer(false, 5s);
  ASSERT_TRUE(turned_away);
  EXPECT_EQ(*turned_away, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(newcomer.closed_within(3s));
  // Neither request under way was cut; once the first is answered and idle, it makes room.
  ASSERT_TRUE(answered(first, "Host: x\r\n\r\n"));
  ASSERT_TRUE(answered(second, "Host: x\r\n\r\n"));
  test::RawClient later(serving.port());
  EXPECT_TRUE(answered(later));
  EXPECT_TRUE(first.closed_within(3s));
  EXPECT_TRUE(answered(second));
}

// A client that asks for a large page and never reads it: the socket takes what its bounded
// queue holds, the rest waits for the client for the stall time, and then the connection is
// reset, which frees what the kernel still held. The count of connections stays right, so the
// cap still admits and closes as it should: run under ThreadSanitizer too, since the closes at
// the deadline race with admissions on the other loops.
TEST_F(LargePage, AClientThatDoesNotReadIsResetOnceItsAnswerStalls) {
  ServerOptions options;
  options.write_stall = 300ms;
  options.max_connections = 2;
  options.threads = 3;
  test::Serving serving(state(), options);
  for (int round = 0; round < 4; ++round) {
    test::RawClient unread(serving.port());
    ASSERT_TRUE(unread.send(k_page_request));
    const auto start = Clock::now();
    EXPECT_TRUE(unread.ended_unread_within(10s)) << round;
    EXPECT_GE(Clock::now() - start, 250ms) << round;

    // At the cap, one of the two idle connections makes room for the third.
    test::RawClient first(serving.port());
    EXPECT_TRUE(answered(first)) << round;
    test::RawClient second(serving.port());
    EXPECT_TRUE(answered(second)) << round;
    test::RawClient third(serving.port());
    EXPECT_TRUE(answered(third)) << round;
    bool one_closed = false;
    for (const auto give_up = Clock::now() + 5s; !one_closed && Clock::now() < give_up;) {
      one_closed = first.closed_within(20ms) || second.closed_within(20ms);
    }
    EXPECT_TRUE(one_closed) << round;
    // The next round starts once the server has let these go: until it has seen them end, they
    // hold the cap, and one just answered may not yet be quiet enough to close for a newcomer.
    for (test::RawClient* client : {&first, &second, &third}) {
      EXPECT_TRUE(client->ended_by_client_within(5s)) << round;
    }
  }
}

// Past the bound on answers held for clients, of those that read nothing the one that has held its
// answer longest goes.
TEST_F(LargePage, PastTheBoundOnHeldAnswersTheOldestStalledHolderIsReset) {
  ServerOptions options;
  options.max_held_answers = 1;
  options.write_stall = 60s;
  test::Serving serving(state(), options);
  // Each is sent the first of its page, and the server holds the rest.
  test::RawClient older(serving.port());
  ASSERT_TRUE(older.send(k_page_request));
  ASSERT_TRUE(older.readable_within(30s));
  test::RawClient newer(serving.port());
  ASSERT_TRUE(newer.send(k_page_request));
  ASSERT_TRUE(newer.readable_within(30s));
  EXPECT_TRUE(older.ended_unread_within(10s));
  EXPECT_FALSE(newer.ended_unread_within(500ms));
  // A client that reads takes its page whole meanwhile.
  test::RawClient reading(serving.port());
  ASSERT_TRUE(reading.send(k_page_request));
  const auto page = reading.read_answer(false, 10s);
  ASSERT_TRUE(page);
  EXPECT_GT(page->size(), 2'000'000U);
  EXPECT_TRUE(newer.ended_unread_within(10s));
}

// Drained, the server takes no new connection and closes the idle ones at once, lets a download
// under way finish, and ends once its client has taken it.
TEST_F(LargePage, ADrainedServerFinishesTheDownloadUnderWayAndEnds) {
  ServerOptions options;
  options.drain_time = 60s;
  test::Serving serving(state(), options);
  const int port = serving.port();
  test::RawClient idle(port);
  ASSERT_TRUE(answered(idle));
  // A receive buffer of its own, so that most of the page stays with the server.
  test::RawClient downloading(port, 32 * 1024);
  ASSERT_TRUE(downloading.send(k_page_request));
  ASSERT_TRUE(downloading.readable_within(30s));

  serving.drain();
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_FALSE(test::RawClient(port).connected());
  EXPECT_FALSE(serving.ended_within(100ms));
  const auto page = downloading.read_answer(false, 30s);
  ASSERT_TRUE(page);
  EXPECT_GT(page->size(), 2'000'000U);
  EXPECT_TRUE(page->ends_with(R"(}],"more":false})"));
  EXPECT_TRUE(downloading.ended_by_client_within(5s));
  EXPECT_TRUE(serving.ended_within(5s));
}

// An answer that has not stalled holds a drained server for the drain time at most; then the
// serving fails, naming what it cut.
TEST_F(LargePage, ADrainEndsAtItsTimeAndSaysWhatItCut) {
  ServerOptions options;
  options.drain_time = 300ms;
  options.write_stall = 60s;
  test::Serving serving(state(), options);
  test::RawClient unread(serving.port(), 32 * 1024);
  ASSERT_TRUE(unread.send(k_page_request));
  ASSERT_TRUE(unread.readable_within(30s));
  const auto start = Clock::now();
  serving.drain();
  EXPECT_TRUE(serving.ended_within(10s));
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_EQ(serving.failure(), "1 answer still moving was cut: once told to stop, the server waits at most 300 "
                               "milliseconds for the answers under way");
}

// A client that has stopped taking its answer does not hold a drained server: the answer is cut
// once its client has taken nothing of it for the drain's stall time, and the serving ends well.
TEST_F(LargePage, ADrainDoesNotWaitForAClientThatStoppedReading) {
  ServerOptions options;
  options.drain_time = 60s;
  options.write_stall = 60s;
  options.drain_stall = 300ms;
  test::Serving serving(state(), options);
  test::RawClient unread(serving.port(), 32 * 1024);
  ASSERT_TRUE(unread.send(k_page_request));
  ASSERT_TRUE(unread.readable_within(30s));
  serving.drain();
  EXPECT_TRUE(serving.ended_within(10s));
  EXPECT_EQ(serving.failure(), "");
  EXPECT_TRUE(unread.ended_unread_within(5s));
}

// An answer is cut for lack of progress, never for its length: a client that keeps reading gets
// its page whole over many stall times, alone and when the server is told to stop meanwhile,
// which then ends; one that reads under the least speed is cut, even while the server drains.
TEST_F(LargePage, AnAnswerIsCutForLackOfProgressNeverForItsLength) {
  struct Case {
    const char* name;
    bool drained;
    std::size_t piece;               // bytes the client reads at a time,
    std::chrono::milliseconds pause; // its pause after each,
    int receive_buffer;              // and what its socket holds unread
    bool whole;
  };
  // 2.2 MB at 48 KB every 25 ms takes about five stall times; 128 bytes every 50 ms is a sixth
  // of the least speed, with a buffer that holds less than a stall time's worth.
  const Case cases[] = {
      {"steady reader", false, 48 * 1024, 25ms, 64 * 1024, true},
      {"steady reader, the server told to stop", true, 48 * 1024, 25ms, 64 * 1024, true},
      {"reader under the least speed", false, 128, 50ms, 1024, false},
      {"reader under the least speed, the server told to stop", true, 128, 50ms, 1024, false},
  };
  ServerOptions options;
  options.write_stall = 250ms;
  options.least_write_speed = 16 * 1024;
  options.drain_time = 60s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    test::Serving serving(state(), options);
    test::RawClient reader(serving.port(), c.receive_buffer);
    ASSERT_TRUE(reader.send(k_page_request));
    ASSERT_TRUE(reader.readable_within(30s));
    if (c.drained) {
      serving.drain();
    }
    reader.pace(c.piece, c.pause);
    if (c.whole) {
      const auto page = reader.read_answer(false, 60s);
      ASSERT_TRUE(page);
      EXPECT_GT(page->size(), 2'000'000U);
      EXPECT_TRUE(page->ends_with(R"(}],"more":false})"));
    } else {
      // Read at its pace until the server ends the connection, without the bytes still queued.
      bool ended = false;
      for (std::size_t want = c.piece; !ended && Clock::now() < start + 30s; want += c.piece) {
        ended = reader.ended_unread_within(0ms) || !reader.receive_at_least(want, 10s);
      }
      EXPECT_TRUE(ended);
    }
    if (c.drained) {
      if (c.whole) {
        EXPECT_TRUE(reader.ended_by_client_within(5s));
      }
      EXPECT_TRUE(serving.ended_within(10s));
      EXPECT_EQ(serving.failure(), "");
    }
  }
}

// Clients that read nothing keep coming while one reads, though it has held its answer longest:
// they are closed in its place, and it takes its whole page.
TEST_F(LargePage, AClientThatKeepsReadingIsNeverClosedForOnesThatDoNot) {
  ServerOptions options;
  options.max_held_answers = 5'000'000; // two pages, not three
  options.write_stall = 60s;
  test::Serving serving(state(), options);
  test::RawClient reading(serving.port(), 32 * 1024);
  ASSERT_TRUE(reading.send(k_page_request));
  std::vector<std::unique_ptr<test::RawClient>> unread;
  for (std::size_t i = 1; i <= 6; ++i) {
    ASSERT_TRUE(reading.receive_at_least(i * 100'000, 30s)) << i;
    unread.push_back(std::make_unique<test::RawClient>(serving.port(), 32 * 1024));
    ASSERT_TRUE(unread.back()->send(k_page_request));
    ASSERT_TRUE(unread.back()->readable_within(30s));
  }
  const auto page = reading.read_answer(false, 30s);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->ends_with(R"(}],"more":false})"));
  // The bound holds two pages and the newest stays: all but one of the other five have gone.
  // Whether that one goes too depends on whether the reader's own answer is still held, or has
  // already been taken whole by its socket's buffer.
  std::size_t ended = 0;
  for (const auto give_up = Clock::now() + 10s; ended < 4 && Clock::now() < give_up;) {
    std::this_thread::sleep_for(20ms);
    ended = static_cast<std::size_t>(std::count_if(
        unread.begin(), unread.begin() + 5, [](const auto& client) { return client->ended_unread_within(0ms); }));
  }
  EXPECT_GE(ended, 4U);
}

// Pages wait for the one worker while the database is locked. Of four requests, one finds the
// queue full and is answered 503 at once; two clients that leave, closing their sockets, have
// their connections closed at once, and their places go to a new request; the pages still wanted
// are built once the database is free. A read under way whose client has gone does not hold a
// drained server.
TEST_F(LargePage, PagesWhoseClientsLeaveAreDroppedAndTheQueueIsBounded) {
  ServerOptions options;
  options.workers = 1;
  options.max_waiting_reads = 2;
  options.drain_time = 60s;
  test::Serving serving(state(), options);
  const int port = serving.port();
  std::optional<db::Db> lock = db::Db::open(path()).value();
  ASSERT_TRUE(lock->exec("BEGIN EXCLUSIVE"));

  std::vector<std::unique_ptr<test::RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<test::RawClient>(port));
    ASSERT_TRUE(clients.back()->send(k_page_request));
  }
  // One is read while the others wait: the last the server took is turned away.
  std::unique_ptr<test::RawClient> busy;
  for (const auto give_up = Clock::now() + 10s; !busy && Clock::now() < give_up;) {
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if ((*it)->readable_within(5ms)) {
        busy = std::move(*it);
        clients.erase(it);
        break;
      }
    }
  }
  ASSERT_TRUE(busy);
  const auto turned_away = busy->read_answer(false);
  ASSERT_TRUE(turned_away);
  EXPECT_TRUE(turned_away->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *turned_away;
  EXPECT_NE(turned_away->find(R"("title":"Server busy")"), std::string::npos) << *turned_away;

  clients.pop_back();
  clients.pop_back();
  // Once the server has seen them go, a new request waits for its page, not turned away.
  std::unique_ptr<test::RawClient> waiting;
  for (const auto give_up = Clock::now() + 5s; !waiting && Clock::now() < give_up;) {
    auto client = std::make_unique<test::RawClient>(port);
    ASSERT_TRUE(client->send(k_page_request));
    if (!client->readable_within(200ms)) {
      waiting = std::move(client);
    }
  }
  ASSERT_TRUE(waiting);
  clients.push_back(std::move(waiting));
  lock.reset();
  for (const auto& client : clients) {
    const auto page = client->read_answer(false, 30s);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(page->ends_with(R"(}],"more":false})"));
  }

  lock = db::Db::open(path()).value();
  ASSERT_TRUE(lock->exec("BEGIN EXCLUSIVE"));
  auto gone = std::make_unique<test::RawClient>(port);
  ASSERT_TRUE(gone->send(k_page_request));
  gone.reset();
  clients.clear();
  serving.drain();
  EXPECT_TRUE(serving.ended_within(5s));
  lock.reset();
  EXPECT_EQ(serving.failure(), "");
}

// A client that ends its side once it has asked, as `nc -N` does, still reads its page, however
// long it waits; one that closes its socket answers what the server sends with a reset, and its
// page is dropped, which frees its place at the cap at once.
TEST_F(LargePage, AClientThatEndsItsSideGetsItsPageAndOneThatClosesIsDropped) {
  ServerOptions options;
  options.max_connections = 2;
  for (const int limit : {1, 15}) {
    SCOPED_TRACE(limit);
    test::Serving serving(state(), options);
    const std::string request = "GET /taxii2/api/collections/osint-taxii-iocs/objects/?limit=" + std::to_string(limit) +
                                " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::optional<db::Db> lock = db::Db::open(path()).value();
    ASSERT_TRUE(lock->exec("BEGIN EXCLUSIVE"));
    test::RawClient ending(serving.port());
    ASSERT_TRUE(ending.send(request));
    ending.end_sending();
    auto leaving = std::make_unique<test::RawClient>(serving.port());
    ASSERT_TRUE(leaving->send(request));
    // Its page waits for the database: the end of its side is seen meanwhile.
    ASSERT_TRUE(ending.readable_within(5s));
    leaving.reset();
    bool admitted = false;
    for (const auto give_up = Clock::now() + 5s; !admitted && Clock::now() < give_up;) {
      test::RawClient newcomer(serving.port());
      admitted = answered(newcomer);
    }
    EXPECT_TRUE(admitted);
    lock.reset();
    const auto page = ending.read_answer(false, 10s);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n")) << page->substr(0, 100);
    EXPECT_TRUE(page->ends_with(R"(}],"more":true,"next":"o)" + std::to_string(limit) + R"("})"));
    std::size_t objects = 0;
    for (auto at = page->find(R"("type":"indicator")"); at != std::string::npos;
         at = page->find(R"("type":"indicator")", at + 1)) {
      ++objects;
    }
    EXPECT_EQ(objects, static_cast<std::size_t>(limit));
    EXPECT_TRUE(ending.closed_within(5s));
  }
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

// Pages count against the bound with what they hold as they grow: a page grows into the room
// left, and past it only while no other page is being built. A page whose first object needs
// more than there is gives back its claim and waits for room, before any page not yet begun,
// until it gets it or its client goes.
TEST(HeldAnswers, APageGrowsIntoTheRoomLeftAndPastItOnlyAlone) {
  HeldAnswers budget(100);
  budget.when_room([] {});
  ASSERT_TRUE(budget.claim(40));
  ASSERT_TRUE(budget.claim(40));
  EXPECT_FALSE(budget.claim(40));
  EXPECT_TRUE(budget.grow(40, 20));
  EXPECT_FALSE(budget.grow(60, 1));
  budget.unclaim(40);
  EXPECT_TRUE(budget.grow(60, 500)); // alone
  EXPECT_FALSE(budget.claim(1));
  budget.unclaim(560);

  ASSERT_TRUE(budget.claim(40));
  ASSERT_TRUE(budget.claim(40));
  std::atomic<bool> granted = false;
  std::jthread waiting([&] { granted = budget.wait(40, 90, std::stop_token()); });
  // Once it waits, no new page begins, though there would be room for one.
  for (const auto give_up = Clock::now() + 5s; budget.claim(10) && Clock::now() < give_up;) {
    budget.unclaim(10);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(budget.claim(10));
  EXPECT_FALSE(granted);
  budget.unclaim(40); // the other page is done: it is alone now
  waiting.join();
  EXPECT_TRUE(granted);
  budget.unclaim(90);

  ASSERT_TRUE(budget.claim(60));
  std::stop_source client;
  std::atomic<bool> given = true;
  std::jthread leaving([&] { given = budget.wait(0, 90, client.get_token()); });
  for (const auto give_up = Clock::now() + 5s; budget.claim(10) && Clock::now() < give_up;) {
    budget.unclaim(10);
    std::this_thread::sleep_for(1ms);
  }
  client.request_stop();
  leaving.join();
  EXPECT_FALSE(given);
  EXPECT_TRUE(budget.claim(40)); // it took nothing, and no longer waits
}

// Objects far over the page bound, asked for by clients at once, on a server whose bound holds the
// building of one such page and not two: the pages wait for room in turn, and every client gets
// its page whole.
TEST(Connection, PagesOfObjectsOverThePageBoundWaitForRoomInTurn) {
  test::TempDir dir;
  const std::string path = (dir.path() / "ti.db").string();
  ASSERT_NO_FATAL_FAILURE(test::write_pulled_objects(path, std::vector<std::int64_t>(8, 300'000)));
  ServerOptions options;
  options.page_bytes = 16 * 1024;
  options.max_held_answers = 1'500'000;
  options.workers = 4;
  test::Serving serving(std::make_shared<const TaxiiState>(TaxiiState{path, std::nullopt, "http://127.0.0.1:8080"}),
                        options);
  std::vector<std::optional<std::string>> pages(8);
  std::vector<std::jthread> clients;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    clients.emplace_back([&, i] {
      test::RawClient client(serving.port());
      if (client.send("GET /taxii2/api/collections/osint-taxii-iocs/objects/?limit=3&next=o" + std::to_string(i) +
                      " HTTP/1.1\r\nHost: x\r\n\r\n")) {
        pages[i] = client.read_answer(false, 30s);
      }
    });
  }
  clients.clear();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(pages[i]);
    EXPECT_TRUE(pages[i]->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_GT(pages[i]->size(), 300'000U);
    EXPECT_NE(pages[i]->find(R"({"objects":[{"id":"indicator--)" + std::to_string(i + 1) + R"(","pattern")"),
              std::string::npos);
    EXPECT_EQ(pages[i]->find(R"(},{"id")"), std::string::npos); // the page bound holds one such object
  }
  EXPECT_EQ(serving.err(), "");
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
