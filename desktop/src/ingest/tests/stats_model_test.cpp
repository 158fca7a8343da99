#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "console_job_fixture.hpp"
#include "ingest/stats_model.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::ingest {
namespace {

class StatsJob : public test::ConsoleJobFixture {
protected:
  // Every call writes its diagnostics into the same stream, so a test that runs twice sees two
  // lines, in order.
  gui::JobResult run(StatsSettings settings) { return run_stats_job(settings, diagnostics_); }

  std::ostringstream diagnostics_;
};

TEST_F(StatsJob, RunsStatsInTheDatabaseFolderAndShowsItsOutputWhole) {
  // Standard output ends in an invalid byte and has blank lines around it, and standard error is
  // ignored on success. The expected text therefore keeps the whitespace, replaces the byte with
  // U+FFFD and leaves out "ignored".
  cli_.on("stats", test::StandInBehaviour().prints("\n  Items: 3 \xff\n\n").complains("ignored"));
  const struct {
    StatsSettings settings;
    std::vector<std::string> args;
  } cases[] = {
      {{1, false}, {"stats", "--days", "1"}},
      {{90, true}, {"stats", "--days", "90", "--include-junk"}},
  };
  // The cases run in order, so runs[i] below belongs to cases[i].
  for (const auto& c : cases) {
    const auto result = run(c.settings);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, "\n  Items: 3 \uFFFD\n\n");
  }
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 2u);
  // Each run is expected in the folder of the canonical database path, with that canonical path
  // passed as its database.
  const std::string db = fs::canonical(db_path()).string();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].args, cases[i].args);
    EXPECT_EQ(runs[i].cwd, fs::path(db).parent_path().string());
    EXPECT_EQ(runs[i].db, db);
  }
  const std::string cli = fs::canonical(cli_.path()).string();
  const std::string cwd = fs::path(db).parent_path().string();
  // One diagnostics line per run, in run order, repeating the settings given: days=1
  // include_junk=false, then days=90 include_junk=true.
  EXPECT_EQ(diagnostics_.str(), "[stats] exe=" + cli + " cwd=" + cwd + " db=" + db + " days=1 include_junk=false\n" +
                                    "[stats] exe=" + cli + " cwd=" + cwd + " db=" + db +
                                    " days=90 include_junk=true\n");
}

TEST_F(StatsJob, FailureTexts) {
  cli_.on("stats", test::StandInBehaviour().prints("partial\n").complains("Error: bad\n").exits(2));
  // Failure text is "Stats failed (exit <status>): <stderr>\nstdout: <stdout>". Here stderr
  // "Error: bad\n" is followed by a blank line before "stdout: partial\n". A run killed by signal
  // 9 prints nothing, so both streams come out empty.
  EXPECT_EQ(run({}).text, "Stats failed (exit exit code: 2): Error: bad\n\nstdout: partial\n");
  cli_.on("stats", test::StandInBehaviour().killed_by(9));
  EXPECT_EQ(run({}).text, "Stats failed (exit signal: 9): \nstdout: ");

  const struct {
    std::string cli;
    std::string db;
    std::string text;
  } cases[] = {
      {"/no/cli", db_path().string(), "CORVANE_TI_CLI points to missing file: /no/cli"},
      {cli_.path().string(), "/no/such.db", "DB not found at CORVANE_TI_DB=/no/such.db"},
      {"cti-no-such-cli", db_path().string(), "spawn failed: cti-no-such-cli (No such file or directory (os error 2))"},
  };
  // Each case sets both variables, so no case inherits the previous case's program or database.
  for (const auto& c : cases) {
    env_.set("CORVANE_TI_CLI", c.cli);
    env_.set("CORVANE_TI_DB", c.db);
    const auto result = run({});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.text);
  }
}

class StatsWindow : public StatsJob {
protected:
  // Polls once a frame until `done` holds, for up to ten seconds.
  void poll_until(const std::function<bool()>& done) {
    // 2000 polls 5 ms apart give the ten seconds.
    for (int i = 0; i < 2000 && !done(); ++i) {
      stats_.job.poll();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(done());
  }

  void finish() {
    poll_until([&] { return !stats_.job.running(); });
  }

  StatsState stats_;
};

TEST_F(StatsWindow, APressWhileARunIsInFlightQueuesOneRunForTheSettingsShown) {
  cli_.on("stats", test::StandInBehaviour().held().prints("report"));
  request_stats(stats_);
  // Waiting until the held run has started ensures the next press finds a run in flight.
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);

  // The same settings again: the run in flight serves them.
  request_stats(stats_);
  cli_.release();
  finish();
  EXPECT_EQ(stats_.output, "report");
  EXPECT_EQ(cli_.runs().size(), 1u);

  // Other settings, pressed twice while the run is held: its report is dropped and exactly one
  // run for the new settings follows.
  cli_.on("stats", test::StandInBehaviour().held().prints("report"));
  request_stats(stats_);
  ASSERT_EQ(cli_.wait_for_runs(2, 10s).size(), 2u);
  // days is still the default, which the arguments checked below show to be 14.
  stats_.include_junk = true;
  request_stats(stats_);
  request_stats(stats_);
  // The held run has not finished, and its settings no longer match, so nothing shows.
  EXPECT_TRUE(stats_.output.empty());
  cli_.on("stats", test::StandInBehaviour().prints("with junk"));
  cli_.release();
  // Releasing ends the held run, whose report is dropped, and the queued run starts; the output
  // stays empty until that run ends too.
  poll_until([&] { return cli_.runs().size() == 3; });
  EXPECT_TRUE(stats_.output.empty());
  finish();
  EXPECT_EQ(stats_.output, "with junk");
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].args, (std::vector<std::string>{"stats", "--days", "14", "--include-junk"}));

  // Controls changed without a press: the report of the run comes in as it is.
  cli_.on("stats", test::StandInBehaviour().held().prints("fourteen days"));
  request_stats(stats_);
  ASSERT_EQ(cli_.wait_for_runs(4, 10s).size(), 4u);
  // Changing the controls without a press does not make the in-flight report stale.
  stats_.days = 30;
  cli_.release();
  finish();
  EXPECT_EQ(stats_.output, "fourteen days");
  EXPECT_EQ(cli_.runs().size(), 4u);
}

TEST_F(StatsWindow, FailuresAndDisconnectsGoToTheErrorLine) {
  env_.set("CORVANE_TI_DB", "/no/such.db");
  request_stats(stats_);
  finish();
  EXPECT_FALSE(stats_.job.running());
  EXPECT_EQ(stats_.job.error, "DB not found at CORVANE_TI_DB=/no/such.db");
  EXPECT_TRUE(stats_.output.empty());

  {
    // tx goes out of scope at the closing brace, so the watched receiver is already disconnected
    // when polled.
    auto [tx, rx] = gui::make_channel<gui::JobResult>();
    stats_.job.watch(std::move(rx),
                     [this](gui::Polled<gui::JobResult> outcome) { show_stats_outcome(stats_, std::move(outcome)); });
  }
  // poll reports true because an outcome, the disconnect, was handled.
  EXPECT_TRUE(stats_.job.poll());
  EXPECT_EQ(stats_.job.error, "Stats worker disconnected");
  EXPECT_FALSE(stats_.job.running());
}

} // namespace
} // namespace cti::ingest
