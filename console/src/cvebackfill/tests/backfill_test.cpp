/*
 * Tests the CVE and family backfill: the text and range of window_start, which items a window
 * selects, the spellings added beside existing rows, the command's output and refusals, and the
 * rollback of a failing call. The Backfill fixture seeds items on an empty store. It reads an
 * item's tags from both tag tables into one set.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include <date/date.h>

#include "cvebackfill/backfill.hpp"
#include "cvebackfill/commands.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::cvebackfill {
namespace {

using namespace std::chrono;

TEST(WindowStart, DaysBackAsDatabaseTextWithinTheCalendar) {
  // Noon on 2025-03-09 plus 500 microseconds. The fraction is floored away, so 0 days gives
  // 12:00:00 and 8 days gives 2025-03-01 12:00:00.
  const time::TimePoint now = date::sys_days(date::year{2025} / 3 / 9) + hours(12) + microseconds(500);
  EXPECT_EQ(window_start(now, 0).value(), "2025-03-09 12:00:00");
  EXPECT_EQ(window_start(now, 8).value(), "2025-03-01 12:00:00");
  EXPECT_EQ(window_start(now, 700000).value().substr(0, 4), "0108");
  const auto start_of_calendar = date::sys_days(date::year{1} / 1 / 1);
  // days_since counts the whole days from 0001-01-01 to that noon. From midnight of the same day
  // it reaches exactly the first second of the calendar. From noon, one day more falls 12 hours
  // short of it and is refused.
  const auto days_since =
      static_cast<std::uint64_t>(floor<date::days>(floor<seconds>(now) - start_of_calendar).count());
  EXPECT_EQ(window_start(date::sys_days(date::year{2025} / 3 / 9), days_since).value(), "0001-01-01 00:00:00");
  // 99999999999 passes the overflow bound of about 1.07e14 days but reaches before the calendar.
  // The two largest values fail the bound itself, before any multiplication.
  for (const std::uint64_t days : {days_since + 1, std::uint64_t{99999999999}, std::uint64_t{9223372036854775807},
                                   std::uint64_t{18446744073709551615u}}) {
    const auto refused = window_start(now, days);
    ASSERT_FALSE(refused) << days;
    EXPECT_EQ(refused.error().message, "DAYS out of range: " + std::to_string(days));
  }
}

class Backfill : public store::testing::EmptyStore {
protected:
  // Each call gets its own URL, counted by n_. The content and is_junk are then set directly; a
  // nullopt junk stores NULL, which the backfill's IFNULL treats as 0.
  std::int64_t item(std::optional<std::string> published, std::optional<std::string> first_seen, std::string content,
                    std::optional<int> junk = 0) {
    store::testing::ItemSeed seed;
    seed.source = "s";
    seed.url = "https://x.example/" + std::to_string(++n_);
    seed.title = "t";
    seed.published = std::move(published);
    seed.first_seen = std::move(first_seen);
    const std::int64_t id = add_item(seed);
    ok(db.execute("UPDATE items SET content = ?2, is_junk = ?3 WHERE id = ?1", id, content, junk).map([](int) {}));
    return id;
  }

  // UNION ALL reads both tag tables into one set, so a test checks CVEs and families at once.
  std::set<std::string> tags(std::int64_t id) {
    auto stmt = db.prepare("SELECT cve FROM item_cves WHERE item_id = ?1 UNION ALL "
                           "SELECT family FROM item_malware WHERE item_id = ?1")
                    .value();
    EXPECT_TRUE(stmt.bind(1, id));
    std::set<std::string> values;
    while (stmt.step().value()) {
      values.insert(stmt.get_text(0).value());
    }
    return values;
  }

  int n_ = 0;
};

TEST_F(Backfill, SelectsTheWindowByPublishedTimeElseFirstSeenAndNeverJunk) {
  // The first day of a three-day window. An item published at midnight of it has a "T" time, which
  // sorts after the window's blank-form start text.
  const std::string day_of_start = date::format("%Y-%m-%d", floor<date::days>(system_clock::now() - date::days(3)));
  const auto recent = item(ago(1), ago(20), "Emotet");
  const auto old_published = item(ago(10), ago(1), "Emotet");
  const auto first_seen_only = item(std::nullopt, ago(2), "Emotet");
  const auto no_times = item(std::nullopt, std::nullopt, "Emotet");
  const auto junk = item(ago(1), ago(1), "Emotet", 1);
  const auto null_junk = item(ago(1), ago(1), "Emotet", std::nullopt);
  const auto same_day = item(day_of_start + "T00:00:00+00:00", std::nullopt, "Emotet");

  // Four items are in the window: recent by publish time, first_seen_only by first-seen time,
  // null_junk as NULL junk, and same_day by the text order. old_published is left out, because a
  // publish time wins over a recent first-seen time.
  EXPECT_EQ(backfill_tags(db, 3).value(), 4u);
  for (const auto id : {recent, first_seen_only, null_junk, same_day}) {
    EXPECT_EQ(tags(id), std::set<std::string>{"Emotet"}) << id;
  }
  for (const auto id : {old_published, no_times, junk}) {
    EXPECT_EQ(tags(id), std::set<std::string>{}) << id;
  }
  // Without a window every item that is not junk is scanned.
  EXPECT_EQ(backfill_tags(db, std::nullopt).value(), 2u);
  // The unbounded pass added two rows: old_published and no_times. The rows of the first pass were
  // ignored, and junk stays untagged.
  EXPECT_EQ(tags(no_times), std::set<std::string>{"Emotet"});
  EXPECT_EQ(tags(junk), std::set<std::string>{});
}

TEST_F(Backfill, AddsItsOwnSpellingsAndKeepsEveryExistingRow) {
  // xworm and XWORM both come out as the list's Xworm, and Cyber-Loader matches through the hyphen
  // stem. DCRat has only a two-letter stem before RAT, so it is not tagged.
  const auto id = item(ago(1), ago(1),
                       "xworm, XWORM, Cyber-Loader and CVE-2024-1234 twice: CVE-2024-1234; "
                       "SnakeKeylogger, QUASAR, DCRat");
  ok(db.execute("INSERT INTO item_malware VALUES (?1, 'FromIngest')", id).map([](int) {}));
  ok(db.execute("INSERT INTO item_cves VALUES (?1, 'CVE-2024-1234')", id).map([](int) {}));

  // Four rows are added: Xworm, Cyber-Loader, Snakekeylogger and Quasar. The existing CVE row and
  // FromIngest stay, and the repeat of the CVE is ignored.
  EXPECT_EQ(backfill_tags(db, 8).value(), 4u);
  EXPECT_EQ(tags(id), (std::set<std::string>{"Xworm", "Cyber-Loader", "CVE-2024-1234", "Snakekeylogger", "Quasar",
                                             "FromIngest"}));
  EXPECT_EQ(backfill_tags(db, 8).value(), 0u);
}

TEST_F(Backfill, CommandReportsTheCountAndRefusesDaysOutOfRange) {
  item(ago(1), ago(1), "LockBit");
  // Dropping both tag tables shows that the command recreates them before it backfills.
  ok(db.exec("DROP TABLE item_cves; DROP TABLE item_malware"));
  ASSERT_TRUE(run_backfill_tags(ctx, {.days = 3}));
  // Without DAYS the command uses its 8-day default, not an unbounded pass. The LockBit row
  // already exists, so 0.
  ASSERT_TRUE(run_backfill_tags(ctx, {.days = std::nullopt}));
  EXPECT_EQ(out.str(), "Backfill complete. Inserted/ignored 1 rows.\nBackfill complete. Inserted/ignored 0 rows.\n");

  // -1 is refused by the command itself; the two large values are refused by window_start. None of
  // them leaves a transaction open.
  for (const std::int64_t days : {-1LL, 99999999999LL, 9223372036854775807LL}) {
    const auto refused = run_backfill_tags(ctx, {.days = days});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "DAYS out of range: " + std::to_string(days));
  }
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(Backfill, AFailedInsertKeepsNoneOfTheCallsRows) {
  const auto id = item(ago(1), ago(1), "Emotet CVE-2024-1234 Ryuk");
  // The CVE row is inserted before any family. Ryuk's aborted insert therefore shows that rows
  // already inserted in the call are rolled back too.
  ok(db.exec("CREATE TRIGGER no_ryuk BEFORE INSERT ON item_malware WHEN NEW.family = 'Ryuk' "
             "BEGIN SELECT RAISE(ABORT, 'no Ryuk'); END"));
  EXPECT_FALSE(backfill_tags(db, std::nullopt));
  EXPECT_EQ(tags(id), std::set<std::string>{});
  EXPECT_FALSE(db.in_transaction());
}

} // namespace
} // namespace cti::cvebackfill
