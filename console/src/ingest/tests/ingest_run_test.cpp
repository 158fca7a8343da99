#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/runtime.hpp"
#include "db/schema.hpp"
#include "http_stub.hpp"
#include "ingest/feed_task.hpp"
#include "ingest/ingest_run.hpp"
#include "sandbox.hpp"

namespace cti::ingest {
namespace {

TEST(RunFeedTasks, ATaskOutOfMemoryEndsTheRunOnceEveryTaskHasEndedAndTheirFaultsAreReported) {
  auto runtime = core::Runtime::create().value();
  std::ostringstream out;
  std::ostringstream err;
  Lines lines(out, err);
  std::atomic<int> finished = 0;
  const auto task = [&](const std::string& feed, core::Permit) {
    if (feed == "fails") {
      throw std::runtime_error("one task's own fault");
    }
    if (feed == "out of memory") {
      throw std::bad_alloc();
    }
    ++finished;
  };
  EXPECT_NO_THROW(run_feed_tasks(*runtime, {"a", "fails", "b"}, 2, lines, task));
  EXPECT_EQ(finished, 2);
  EXPECT_THROW(run_feed_tasks(*runtime, {"out of memory", "a", "fails", "b"}, 1, lines, task), std::bad_alloc);
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(err.str(), "[!] the task of fails failed: one task's own fault\n"
                       "[!] the task of fails failed: one task's own fault\n");
}

// Feed tasks running together, each handing its entries' writes over while it fetches and reads
// the next ones: every entry is stored once with its indicator, a link that a feed lists twice
// too, and each feed's entries are written in the feed's order.
TEST(RunFeedTasks, TasksStoreEveryEntryOnceInTheirFeedsOrder) {
  constexpr int k_feeds = 3;
  constexpr int k_entries = 7;
  test::HttpStub stub;
  // One thread answers every request in turn, so that the tasks' concurrency is all there is:
  // the sanitizer cannot see the locks of the library's own pool, which it would report as races.
  stub.server().new_task_queue = [] { return new httplib::ThreadPool(1); };
  stub.server().Get(R"(/feed/(\d+))", [&stub](const httplib::Request& req, httplib::Response& res) {
    const std::string feed = req.matches[1];
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " + feed + "</title>";
    for (int e = 0; e <= k_entries; ++e) {
      const int entry = e == k_entries ? 0 : e; // the first entry once more at the end
      body += "<item><title>Story</title><link>" + stub.url("/article/" + feed + "/" + std::to_string(entry)) +
              "</link></item>";
    }
    res.set_content(body + "</channel></rss>", "application/rss+xml");
  });
  stub.server().Get(R"(/article/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::string address = "45.33." + std::string(req.matches[1]) + "." + std::string(req.matches[2]);
    std::string paragraph = "The intruders reached the staging server at " + address + " before dawn.";
    while (paragraph.size() < 600) {
      paragraph += " The operators moved laterally through the network and collected credentials.";
    }
    res.set_content("<html><body><article><h1>Story</h1><p>" + paragraph + "</p></article></body></html>", "text/html");
  });
  stub.start();

  test::TempDir dir;
  const std::string path = (dir.path() / "ti.db").string();
  {
    auto db = db::Db::open(path);
    ASSERT_TRUE(db && db::init_schema(*db));
  }
  auto runtime = core::Runtime::create().value();
  net::ClientSettings settings;
  settings.timeout = std::chrono::seconds(10);
  const net::HttpClient client = *net::HttpClient::create(settings);
  std::ostringstream out;
  std::ostringstream err;
  Lines lines(out, err);
  WriteTurns turns(path);
  StorageFailure storage;
  const RunShared shared{client, lines, {}, turns, storage};
  std::vector<std::string> feeds;
  feeds.reserve(k_feeds);
  for (int f = 0; f < k_feeds; ++f) {
    feeds.push_back(stub.url("/feed/" + std::to_string(f)));
  }
  const auto start = time::now();
  run_feed_tasks(*runtime, feeds, k_feeds, lines, [&](std::string feed, core::Permit permit) {
    ingest_all_feed_task(FeedTask{std::move(feed), path, std::move(permit), {}, start}, shared);
  });

  EXPECT_EQ(err.str(), "");
  for (int f = 0; f < k_feeds; ++f) {
    EXPECT_NE(out.str().find("[ingest-all] Feed " + std::to_string(f) + "\n"), std::string::npos) << out.str();
  }
  auto db = db::Db::open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db::query_single_int(*db, "SELECT count(*) FROM items")->value_or(-1), k_feeds * k_entries);
  // One indicator an item, the item's own; and within a feed, ids rise with the entries.
  EXPECT_EQ(db::query_single_int(*db, "SELECT count(*) FROM iocs i JOIN items it ON it.id = i.item_id "
                                      "WHERE it.item_url LIKE '%/article/' || replace(substr(i.value, 7), '.', '/')")
                ->value_or(-1),
            k_feeds * k_entries);
  for (int f = 0; f < k_feeds; ++f) {
    const auto urls = *db->query_row(
        "SELECT group_concat(item_url, ' ') FROM (SELECT item_url FROM items WHERE item_url LIKE ?1 ORDER BY id)",
        [](db::Stmt& row) { return row.get_text(0); }, "%/article/" + std::to_string(f) + "/%");
    std::string expected;
    for (int e = 0; e < k_entries; ++e) {
      expected += (e == 0 ? "" : " ") + stub.url("/article/" + std::to_string(f) + "/" + std::to_string(e));
    }
    EXPECT_EQ(urls, expected);
  }
}

} // namespace
} // namespace cti::ingest
