/*
 * Tests building, naming, exporting and running the weekly report against a real database file in
 * a temporary folder. The WeeklyReport fixture gives each test a schema-initialised ti.db.
 * build_weekly_report gets title_clock, so the title is fixed while the statements' window follows
 * SQLite's own clock; this is why the seeded fixtures are made from time::now(). WeeklyJob runs
 * regenerate_weekly_report on its job thread and polls the slot until the outcome has been
 * applied.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "db/schema.hpp"
#include "gui/frame_model.hpp"
#include "gui/shell.hpp"
#include "sandbox.hpp"
#include "weekly_fixture.hpp"
#include "weekly_report/weekly_report_model.hpp"

namespace fs = std::filesystem;

namespace cti::weekly_report {
namespace {

// The report's title clock, fixed; the statements use the database's own clock.
time::TimePoint title_clock() { return *time::parse_rfc3339("2026-03-10T12:00:00Z"); }

class WeeklyReport : public ::testing::Test {
protected:
  fs::path db_path() const { return dir_.path() / "ti.db"; }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void. Callers that ignore the returned Db still leave the schema in the file.
  db::Db schema_db() {
    auto db = db::Db::open(db_path().string());
    EXPECT_TRUE(db && db::init_schema(*db));
    return std::move(*db);
  }

  test::TempDir dir_;
};

// With no rows, Notables is the only section left out. Both percentages read 0.0% because NULLIF
// makes the division NULL, which weekly_percent turns into 0.
TEST_F(WeeklyReport, EmptyWindowGivesZerosAndEveryHeadingButNotables) {
  schema_db();
  const auto report = build_weekly_report(db_path(), title_clock);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(*report, "# Weekly Report (UTC) \u2014 2026-03-03 \u2192 2026-03-10\n"
                     "\n## Overview\n"
                     "- Items ingested: 0\n"
                     "- IOCs added: 0\n"
                     "\n## Highlights\n"
                     "\n## Trends\n"
                     "\n## Coverage\n"
                     "- Items with summaries: 0.0%\n"
                     "- Items yielding IOCs: 0.0%\n");
}

// The seed rows are dated from the current time so that they fall in the window SQLite computes
// from 'now'.
TEST_F(WeeklyReport, FullWeekIsWrittenByteForByte) {
  const auto fixture = test::weekly_fixture(time::now());
  ASSERT_TRUE(schema_db().exec(fixture.seed_sql));
  const auto report = build_weekly_report(db_path(), title_clock);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(*report, test::weekly_title(title_clock()) + fixture.body);
}

TEST_F(WeeklyReport, MissingTagTablesOnlyDropTheirLines) {
  const auto fixture = test::weekly_fixture(time::now(), false);
  db::Db db = schema_db();
  ASSERT_TRUE(db.exec(fixture.seed_sql));
  // With these tables gone, the CVE and malware statements fail, and query_weekly_figures falls
  // back to empty lists, so the build still succeeds.
  ASSERT_TRUE(db.exec("DROP TABLE item_cves; DROP TABLE item_malware;"));
  const auto report = build_weekly_report(db_path(), title_clock);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(*report, test::weekly_title(title_clock()) + fixture.body);
}

// Only the first six statements end the build. Count failures carry the "count: " prefix, while
// the blob case comes through weekly_pairs, which adds no prefix.
TEST_F(WeeklyReport, FailuresOfTheMainTablesEndTheBuild) {
  const struct {
    const char* sql;
    std::string error;
  } cases[] = {
      {"DROP TABLE iocs", "count: no such table: iocs"},
      {"ALTER TABLE items RENAME COLUMN published_at TO published", "count: no such column: published_at"},
      // A value of another storage class than the reader takes is refused like a database error.
      {"DROP TABLE iocs; CREATE TABLE iocs (item_id, type, value, first_seen_at);"
       "INSERT INTO iocs VALUES (1, x'00', 'v', datetime('now'))",
       "Invalid column type Blob at index: 0, name: type"},
  };
  for (const auto& c : cases) {
    // Removing the file gives every case a fresh schema instead of the previous case's changes.
    fs::remove(db_path());
    ASSERT_TRUE(schema_db().exec(c.sql)) << c.sql;
    const auto report = build_weekly_report(db_path(), title_clock);
    ASSERT_FALSE(report) << c.sql;
    EXPECT_EQ(report.error().message, c.error) << c.sql;
  }
  // A missing file is refused by database_present before any connection is opened.
  const auto missing = build_weekly_report(dir_.path() / "none.db", title_clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "DB not found at " + (dir_.path() / "none.db").string());
}

// An ISO week belongs to the year of its Thursday, so days around the new year can fall in the
// neighbouring year's week.
TEST(WeeklyFileName, NamesTheIsoWeekOfTheDay) {
  using namespace date::literals;
  const struct {
    date::sys_days day;
    const char* name;
  } cases[] = {
      {2027_y / 1 / 1, "weekly-2026-W53.md"},   // a Friday: still the last week of 2026
      {2024_y / 12 / 31, "weekly-2025-W01.md"}, // a Tuesday: already the first week of 2025
      {2026_y / 3 / 10, "weekly-2026-W11.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(weekly_report_file_name(c.day), c.name);
  }
}

TEST(WeeklyExport, WritesTheWeekFileBesideTheDatabaseAndReplacesIt) {
  test::TempDir dir;
  const fs::path db = dir.path() / "data" / "ti.db";
  const fs::path expected = dir.path() / "data" / "reports" / "weekly-2026-W11.md";
  // Neither the data nor the reports folder exists beforehand, so the export creates both; the
  // second write replaces the first file.
  ASSERT_EQ(*write_weekly_report(db, "first", title_clock()), expected);
  ASSERT_TRUE(write_weekly_report(db, "# second\n", title_clock()));
  EXPECT_EQ(test::read_text(expected), "# second\n");

  // An empty report (still being built, or failed) leaves the earlier export alone.
  const auto empty = write_weekly_report(db, "", title_clock());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Nothing to export: the report is empty.");
  EXPECT_EQ(test::read_text(expected), "# second\n");
}

TEST(WeeklyExport, FailuresNameTheStep) {
  test::TempDir dir;
  // A plain file named reports blocks the folder step.
  std::ofstream(dir.path() / "reports") << "in the way";
  const auto blocked = write_weekly_report(dir.path() / "ti.db", "text", title_clock());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("mkdir reports: ")) << blocked.error().message;

  // A folder in place of the week file makes the write fail, with the OS text and its code.
  fs::create_directories(dir.path() / "b" / "reports" / "weekly-2026-W11.md");
  const auto unwritable = write_weekly_report(dir.path() / "b" / "ti.db", "text", title_clock());
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message, "write " + (dir.path() / "b" / "reports" / "weekly-2026-W11.md").string() +
                                            ": Is a directory (os error 21)");
}

TEST(WeeklyExport, SuccessShowsTheToastAndFailureTheError) {
  test::TempDir dir;
  // The shell's connection is in memory, but the export goes beside shell.db_path, which is the
  // file path.
  gui::Shell shell(dir.path() / "ti.db", db::Db::open(":memory:").value(), gui::legacy_dark());
  WeeklyState weekly;
  gui::Frame frame{gui::Clock::now()};
  // A failure left from earlier must survive a successful export, which only sets the toast.
  weekly.job.error = "an earlier failure";
  weekly.text = "# Report\n";
  export_weekly_report(weekly, shell, frame, title_clock());
  ASSERT_TRUE(shell.toast);
  EXPECT_EQ(shell.toast->text, "Export completed");
  EXPECT_EQ(weekly.job.error, "an earlier failure");

  shell.toast.reset();
  weekly.text.clear();
  export_weekly_report(weekly, shell, frame, title_clock());
  EXPECT_FALSE(shell.toast);
  EXPECT_EQ(weekly.job.error, "Nothing to export: the report is empty.");
}

} // namespace
} // namespace cti::weekly_report

namespace cti::weekly_report {
namespace {

class WeeklyJob : public ::testing::Test {
protected:
  // The schema goes into the file that shell_.db_path names, separate from the shell's in-memory
  // connection, because the job opens that file itself.
  WeeklyJob() : shell_(dir_.path() / "ti.db", db::Db::open(":memory:").value(), gui::legacy_dark()) {
    auto db = db::Db::open(shell_.db_path.string());
    EXPECT_TRUE(db && db::init_schema(*db));
  }

  // Polls once a frame until the job's message has been taken, for up to ten seconds.
  void finish() {
    // 2000 rounds of 5 ms make the ten seconds; poll is what hands a finished outcome to the
    // callback.
    for (int i = 0; i < 2000 && weekly_.job.running(); ++i) {
      weekly_.job.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(weekly_.job.running());
  }

  test::TempDir dir_;
  gui::Shell shell_;
  WeeklyState weekly_;
};

TEST_F(WeeklyJob, TheReportOrItsFailureComesBackFromTheJobThread) {
  regenerate_weekly_report(weekly_, shell_);
  EXPECT_TRUE(weekly_.job.running());
  // A second press while it runs only empties the window.
  weekly_.text = "stale";
  // regenerate clears the text and error first, but start_weekly_report returns early, so no
  // second job starts.
  regenerate_weekly_report(weekly_, shell_);
  EXPECT_TRUE(weekly_.text.empty());
  finish();
  EXPECT_FALSE(weekly_.job.running());
  EXPECT_TRUE(weekly_.text.starts_with("# Weekly Report (UTC) \u2014 ")) << weekly_.text;
  EXPECT_NE(weekly_.text.find("- Items ingested: 0\n"), std::string::npos);
  EXPECT_FALSE(weekly_.job.error);

  // Without iocs the IOC count fails, so the outcome arrives as job.error and the text stays
  // empty.
  ASSERT_TRUE(db::Db::open(shell_.db_path.string())->exec("DROP TABLE iocs"));
  regenerate_weekly_report(weekly_, shell_);
  finish();
  EXPECT_TRUE(weekly_.text.empty());
  EXPECT_EQ(weekly_.job.error, "count: no such table: iocs");

  {
    // tx is destroyed when the block ends, so the watched channel has no sender left, and the next
    // poll reports Disconnected.
    auto [tx, rx] = gui::make_channel<gui::JobResult>();
    weekly_.job.watch(std::move(rx), [this](gui::Polled<gui::JobResult> outcome) {
      show_weekly_outcome(weekly_, std::move(outcome));
    });
  }
  EXPECT_TRUE(weekly_.job.poll());
  EXPECT_EQ(weekly_.job.error, "Weekly worker disconnected");
  EXPECT_FALSE(weekly_.job.running());
}

} // namespace
} // namespace cti::weekly_report
