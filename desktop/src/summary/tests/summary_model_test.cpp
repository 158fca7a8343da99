/*
 * Tests the summary job end to end against a fixture console program that runs SQL on the test
 * database when called with `summarize-one`. It also tests how the window state handles stale and
 * failed results. SummaryJob seeds two items and collects diagnostics in a string stream.
 * SummaryWindow adds a SummaryState and a polling loop that drives the job slot as frames would.
 * The program and database are chosen through environment variables set on the fixture, which the
 * job reads when it runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "console_job_fixture.hpp"
#include "summary/summary_model.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::summary {
namespace {

class SummaryJob : public test::ConsoleJobFixture {
protected:
  SummaryJob() {
    // Items 1 and 2 give the window test two real ids to switch between.
    seed("INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),"
         " (2, 's', 'https://s/', 'https://s/2');");
  }

  // The stand-in stores `summary` (an SQL value) for every item when it runs.
  void summarizes_as(const std::string& summary) {
    // The argument is spliced into the SQL as written, so callers pass a quoted literal or NULL.
    cli_.on("summarize-one", test::StandInBehaviour().runs_sql("UPDATE items SET summary = " + summary + ";"));
  }

  gui::JobResult run(std::int64_t id) { return run_summary_job(id, diagnostics_); }

  std::ostringstream diagnostics_;
};

TEST_F(SummaryJob, RunsTheConsoleProgramThenReadsTheStoredSummary) {
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"'\n  First line.\n\n'", "\n  First line.\n\n"}, // as stored, untrimmed
      {"' \n\t \u3000'", "Summary not available."},     // blank
      {"''", "Summary not available."},
      {"NULL", "Summary not available."},
  };
  // Each case runs item 2: only blank results (NULL, '' and whitespace-only) become the
  // unavailable text, while the surrounding newlines and spaces of a real summary are kept.
  for (const auto& c : cases) {
    summarizes_as(c.stored);
    const auto result = run(2);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, c.shown);
  }
  // No such item: nothing stored, nothing read.
  EXPECT_EQ(run(-5).text, "Summary not available.");
  const auto runs = cli_.runs();
  // Five runs: the four cases plus the unknown id, since the program is still invoked for -5 and
  // only the read-back finds nothing.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"summarize-one", "2"}));
  EXPECT_EQ(runs[4].args, (std::vector<std::string>{"summarize-one", "-5"}));
  // The child runs in the database's folder and is given the database's canonical path.
  EXPECT_EQ(runs[0].cwd, fs::canonical(db_path().parent_path()).string());
  EXPECT_EQ(runs[0].db, fs::canonical(db_path()).string());
  // Every run here exited 0, so nothing was written to diagnostics.
  EXPECT_TRUE(diagnostics_.str().empty());
}

TEST_F(SummaryJob, AFailedChildGivesNoSummaryAndADiagnostic) {
  // Exits 1 with output on both streams; the byte on stdout that is not valid UTF-8 pins how
  // output_text renders such output in the diagnostic.
  cli_.on("summarize-one", test::StandInBehaviour().prints("out \xff").complains("Error: no item 9\n").exits(1));
  const auto result = run(9);
  // A failed child still gives ok, so its text goes to the summary area rather than the error
  // line.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "Summary not available");
  EXPECT_EQ(diagnostics_.str(),
            "summarize-one failed (status exit code: 1):\nstderr: Error: no item 9\n\nstdout: out \xEF\xBF\xBD\n");
}

TEST_F(SummaryJob, FailureTexts) {
  const fs::path folder_db = dir_.path() / "folder.db";
  fs::create_directories(folder_db);
  const fs::path empty_db = dir_.path() / "empty.db";
  // A directory named like a database cannot be opened, and an empty file opens but has no items
  // table: these reach the two read-back failures after a successful child.
  std::ofstream(empty_db).flush();
  const struct {
    std::string cli;
    std::string db;
    std::string text;
  } cases[] = {
      {cli_.path().string(), "/no/such.db", "DB not found at CORVANE_TI_DB=/no/such.db"},
      {"/no/cli", db_path().string(), "CORVANE_TI_CLI missing: /no/cli"},
      {"cti-no-such-cli", db_path().string(), "spawn failed: cti-no-such-cli (No such file or directory (os error 2))"},
      {cli_.path().string(), folder_db.string(),
       "Summarized, but failed to read summary from DB: open db '" + fs::canonical(folder_db).string() +
           "': unable to open database file"},
      {cli_.path().string(), empty_db.string(),
       "Summarized, but failed to read summary from DB: query summary: no such table: items"},
  };
  // Each case swaps the program or database through the environment: missing database, missing
  // program, a program name that cannot be spawned, then the two read-back failures; every one
  // gives ok false.
  for (const auto& c : cases) {
    env_.set("CORVANE_TI_CLI", c.cli);
    env_.set("CORVANE_TI_DB", c.db);
    const auto result = run(1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.text);
  }
}

class SummaryWindow : public SummaryJob {
protected:
  // Mirrors choosing an item in the UI: sets the id, opens the window, clears old text and error,
  // then starts a run.
  void view_summary(std::int64_t id) {
    summary_.item_id = id;
    summary_.show_window = true;
    summary_.text.clear();
    summary_.job.error.reset();
    start_summary_job(summary_);
  }

  // Polls once a frame until `done` holds, for up to ten seconds.
  void poll_until(const std::function<bool()>& done) {
    // 2000 polls 5 ms apart give about ten seconds before the assertion below fails.
    for (int i = 0; i < 2000 && !done(); ++i) {
      summary_.job.poll();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(done());
  }

  void finish() {
    poll_until([&] { return !summary_.job.running(); });
  }

  SummaryState summary_;
};

// A result that arrives for an item other than the one now shown is dropped, and the shown
// item's run starts at once.
TEST_F(SummaryWindow, ASummaryIsNeverShownUnderAnotherItem) {
  // held() keeps each run from finishing until release(), so item 1's run is still in flight when
  // item 2 is chosen.
  cli_.on("summarize-one", test::StandInBehaviour().held().runs_sql("UPDATE items SET summary = 'about ' || id;"));
  view_summary(1);
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  view_summary(2); // while the run for item 1 is in flight
  // Regenerate while a run is in flight clears the state but starts nothing, leaving item 1's run
  // the only one.
  regenerate_summary(summary_);
  EXPECT_TRUE(summary_.job.running());
  cli_.release();
  // A second run means item 1's result was polled, found stale and replaced by a run for item 2
  // without any text being shown.
  poll_until([&] { return cli_.runs().size() == 2; }); // item 1's result dropped, item 2's run started
  EXPECT_TRUE(summary_.text.empty());
  EXPECT_TRUE(summary_.job.running());
  finish();
  EXPECT_FALSE(summary_.job.running());
  EXPECT_EQ(summary_.text, "about 2");
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"summarize-one", "2"}));
}

TEST_F(SummaryWindow, FailuresAndDisconnectsGoToTheErrorLine) {
  // Set before the job starts: the job reads it on its own thread.
  env_.set("CORVANE_TI_DB", "/no/such.db");
  summary_.item_id = 1;
  start_summary_job(summary_);
  finish();
  EXPECT_TRUE(summary_.text.empty());
  // The missing database is a failure result, so it reaches the error line and the text stays
  // empty.
  EXPECT_TRUE(summary_.job.error);

  {
    // The sender is dropped at the end of this block without sending, so the next poll sees a
    // disconnect.
    auto [tx, rx] = gui::make_channel<SummaryResult>();
    summary_.job.watch(std::move(rx), [this](gui::Polled<SummaryResult> outcome) {
      show_summary_outcome(summary_, std::move(outcome));
    });
  }
  // poll returns true because it delivered an outcome, here the disconnect.
  EXPECT_TRUE(summary_.job.poll());
  EXPECT_EQ(summary_.job.error, "Summary worker disconnected");
  EXPECT_FALSE(summary_.job.running());

  // Without a chosen item nothing starts.
  summary_.item_id.reset();
  start_summary_job(summary_);
  EXPECT_FALSE(summary_.job.running());
}

} // namespace
} // namespace cti::summary
