#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/schema.hpp"
#include "ingest/item_analysis.hpp"
#include "ingest/item_writer.hpp"
#include "ingest/tests/shared_writes.hpp"
#include "ingest/write_turns.hpp"
#include "observables/tests/report_fixture.hpp"
#include "sandbox.hpp"

namespace cti::ingest {
namespace {

// Adds `items` items to the store at `db` as a long run of ingests leaves them, each with 60
// indicators and 12 observables of values of its own (the same on every call), so that the
// indexes by value spread over many more pages than the run's writer keeps in its cache.
void fill(db::Db& db, int items) {
  ASSERT_TRUE(db.exec(fmt::format(R"sql(
PRAGMA cache_size = -131072;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, content)
SELECT 'Old news', 'https://old.example/feed', 'https://old.example/story/' || i, 'Story ' || i,
       '2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00', 'An old story.' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * 60 - 1)
INSERT INTO iocs(item_id, type, value, first_seen_at)
SELECT i / 60 + 1, CASE i % 4 WHEN 0 THEN 'ip' WHEN 1 THEN 'domain' WHEN 2 THEN 'sha256' ELSE 'url' END,
       printf('%08x%08x', (i * 2654435761) % 4294967296, (i * 40503) % 4294967291), '2024-01-02T00:00:00+00:00'
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * 12 - 1)
INSERT INTO item_observables(item_id, kind, value, evidence)
SELECT i / 12 + 1, 'file_path', printf('C:\Users\%08x\a.exe', (i * 2246822519) % 4294967296), 'seen' FROM n;
COMMIT;
)sql",
                                  items)));
}

// An article naming the incident report's observables and behaviours and 100 indicators of its
// own, as a threat report's appendix does.
std::string article(std::mt19937& random) {
  const auto hex = [&random](int digits) {
    std::string out;
    for (int i = 0; i < digits; ++i) {
      out += "0123456789abcdef"[random() % 16];
    }
    return out;
  };
  std::string text = observables::incident_report();
  for (int i = 0; i < 25; ++i) {
    text += fmt::format("\nThe implant contacted 185.{}.{}.{} and hxxp://update-{}[.]com/gate.php; the dropper has "
                        "SHA-256 {}.",
                        random() % 200 + 20, random() % 250, random() % 250 + 1, hex(8), hex(64));
  }
  return text;
}

// What the run's writer did for a turn of new items.
struct TurnPages {
  double written_per_item = 0; // pages written to the log
  int spilled = 0;             // pages written out before the commit, to make room in the cache
};

int db_status(db::Db& db, int what) {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db.raw(), what, &current, &highest, 0);
  return current;
}

// Writes `items` new items on the database at `path` through the write turns of a run, all in
// one turn, as the tasks of a busy run hand theirs over while the turn before is written.
TurnPages write_one_turn(const std::string& path, int items) {
  std::mt19937 random(7);
  std::ostringstream out, err;
  Lines lines(out, err);
  db::Db own = *db::Db::open(path);
  WriteTurns turns(path);

  // The first turn holds the writer until every item waits for the next one.
  std::atomic<bool> all_handed = false;
  int written_before = 0;
  int spilled_before = 0;
  FunctionWrite hold([&](db::Db& writer) {
    while (!all_handed) {
      std::this_thread::yield();
    }
    written_before = db_status(writer, SQLITE_DBSTATUS_CACHE_WRITE);
    spilled_before = db_status(writer, SQLITE_DBSTATUS_CACHE_SPILL);
    return true;
  });
  WriteTurns::Handed first;
  turns.hand(first, own, hold);

  // What the analysers find is the incident report's in every item; the indicators differ.
  const std::string report = observables::incident_report();
  const ItemAnalysis analysis = analyse_text(report, report);
  std::vector<std::unique_ptr<HandedItem>> writers;
  for (int i = 0; i < items; ++i) {
    const std::string text = article(random);
    FeedItem item{.url = fmt::format("https://news.example/2024/{}", i),
                  .source = "News",
                  .source_url = "https://news.example/feed",
                  .title = fmt::format("Campaign {}", i),
                  .author = std::nullopt,
                  .published = "2024-06-01T00:00:00+00:00",
                  .first_seen = "2024-06-02T00:00:00+00:00",
                  .country = "",
                  .confidence = "Medium",
                  .content = text,
                  .ioc_text = text,
                  .references = {},
                  .iocs = ioc::find_article_iocs(text)};
    auto tags = tagging::scan_item_text(item.title + "\n\n" + text);
    auto handed = std::make_unique<HandedItem>(
        ItemWrite{item.url, std::move(item), RowFailure::ends_write, std::move(tags), std::nullopt}, analysis, lines);
    turns.hand(handed->turn, own, handed->writer);
    writers.push_back(std::move(handed));
  }
  all_handed = true;
  EXPECT_TRUE(turns.wait(first));
  for (const auto& handed : writers) {
    const auto written = handed->writer.outcome(turns.wait(handed->turn));
    EXPECT_TRUE(written && written->item_id) << (written ? "no item" : written.error().message);
  }
  TurnPages pages;
  EXPECT_TRUE(take(turns, own, [&](db::Db& writer) {
    pages.written_per_item =
        static_cast<double>(db_status(writer, SQLITE_DBSTATUS_CACHE_WRITE) - written_before) / items;
    pages.spilled = db_status(writer, SQLITE_DBSTATUS_CACHE_SPILL) - spilled_before;
    return true;
  }));
  EXPECT_EQ(err.str(), "");
  return pages;
}

// In a store of many earlier items, the indicators of a new item go to index pages of their own
// instead of the few that the indicators of a young store share: each page is still written once
// by the turn's commit, and none before it, which would write the page twice and end the
// gathering of the log writes.
TEST(FilledStore, ATurnOfNewItemsWritesEachPageOnceAndFewMoreThanInAnEmptyStore) {
  test::TempDir dir;
  const std::string empty_path = (dir.path() / "empty.db").string();
  const std::string filled_path = (dir.path() / "filled.db").string();
  for (const std::string& path : {empty_path, filled_path}) {
    db::Db db = *db::Db::open(path);
    ASSERT_TRUE(db::init_schema(db));
    if (path == filled_path) {
      fill(db, 5000);
    }
  }
  constexpr int k_items = 128;
  const TurnPages empty = write_one_turn(empty_path, k_items);
  const TurnPages filled = write_one_turn(filled_path, k_items);
  EXPECT_EQ(empty.spilled, 0);
  EXPECT_EQ(filled.spilled, 0);
  EXPECT_GT(empty.written_per_item, 0);
  EXPECT_LT(filled.written_per_item, 4 * empty.written_per_item)
      << "empty " << empty.written_per_item << ", filled " << filled.written_per_item;
}

} // namespace
} // namespace cti::ingest
