/*
 * Tests run_techniques_job and start_techniques_job through ConsoleJobFixture, whose cli_ records
 * each run of the console program and answers with the configured behaviour, and whose env_ sets
 * the variables the job reads. The tests check the outcome, each run's arguments, working folder
 * and database variable, and what reached the diagnostics stream.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "console_job_fixture.hpp"
#include "mitretech/techniques_model.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::mitretech {
namespace {

using Lines = std::vector<std::string>;

class TechniquesJob : public test::ConsoleJobFixture {
protected:
  TechniquesJob() {
    // Two items exist so that rows of another item are present, and the read-back must leave them
    // out.
    seed(R"sql(
      INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),
                                                                  (2, 's', 'https://s/', 'https://s/2');
    )sql");
  }

  TechniquesOutcome run(std::int64_t id) { return run_techniques_job(id, diagnostics_); }

  std::ostringstream diagnostics_;
};

TEST_F(TechniquesJob, MapsTheItemThenReadsItsRowsBack) {
  cli_.on("update-techniques",
          test::StandInBehaviour()
              .runs_sql("INSERT INTO item_techniques (item_id, technique_id, technique_name) VALUES "
                        "(1, 'T1566', ''), (1, 'T1059.001', 'PowerShell'), (2, 'T1003', 'OS Credential Dumping');")
              .prints("Inserted 3 techniques\n"));
  // Rows come back in identifier order, T1059.001 before T1566, with the name after one blank and
  // a blank name dropped. Item 2's row is left out, and the printed line is not used because
  // stored rows win.
  EXPECT_EQ(std::get<Lines>(run(1)), (Lines{"T1059.001 PowerShell", "T1566"}));
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"update-techniques", "1"}));
  // The child runs in the database's folder with the database variable set, both given as
  // canonical paths.
  EXPECT_EQ(runs[0].cwd, fs::canonical(db_path().parent_path()).string());
  EXPECT_EQ(runs[0].db, fs::canonical(db_path()).string());
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(TechniquesJob, WithoutRowsTheOutputIsRead) {
  cli_.on("update-techniques", test::StandInBehaviour().prints("Inserted 0 techniques\n"));
  // With no stored rows and no identifier in the output, the single "No techniques found" line is
  // given.
  EXPECT_EQ(std::get<Lines>(run(1)), Lines{"No techniques found"});
  cli_.on("update-techniques", test::StandInBehaviour().prints("  T1003 OS Credential Dumping \nsummary\nT1003\n"));
  // Printed lines are trimmed and kept in order; "summary" holds no identifier and is dropped.
  EXPECT_EQ(std::get<Lines>(run(1)), (Lines{"T1003 OS Credential Dumping", "T1003"}));

  // A read-back that fails is reported on standard error only.
  cli_.on("update-techniques", test::StandInBehaviour().runs_sql("DROP TABLE item_techniques;").prints("T1105\n"));
  EXPECT_EQ(std::get<Lines>(run(1)), Lines{"T1105"});
  EXPECT_EQ(diagnostics_.str(), "mitre: DB prepare failed: no such table: item_techniques\n");
}

// The console program itself, on items stored without text (as rule files are): no techniques,
// where its failure would be shown.
TEST_F(TechniquesJob, AnItemWithoutTextHasNoTechniquesWithTheConsoleProgram) {
  // A sandboxed console program whose home, config and cache folders are all pointed inside the
  // sandbox.
  const test::Sandbox console;
  env_.set("CORVANE_TI_CLI", console.exe().string());
  for (const auto& [name, folder] :
       {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_CACHE_HOME", ".cache"}}) {
    env_.set(name, (console.dir() / "home" / folder).string());
  }
  const TechniquesOutcome outcome = run(1);
  ASSERT_TRUE(std::holds_alternative<Lines>(outcome)) << std::get<std::string>(outcome);
  EXPECT_EQ(std::get<Lines>(outcome), Lines{"No techniques found"});
}

TEST_F(TechniquesJob, FailureTexts) {
  // A failing child gives a text with its exit status, its standard output with the invalid byte
  // replaced by U+FFFD, and its standard error.
  cli_.on("update-techniques", test::StandInBehaviour().prints("out \xff\n").complains("Error: boom\n").exits(2));
  EXPECT_EQ(
      std::get<std::string>(run(1)),
      "update-techniques failed (exit: exit code: 2).\n--- stdout ---\nout \uFFFD\n\n--- stderr ---\nError: boom\n");

  // A database variable naming no file fails while the path is resolved.
  env_.set("CORVANE_TI_DB", (dir_.path() / "missing.db").string());
  EXPECT_EQ(std::get<std::string>(run(1)),
            "Failed to resolve DB path: DB not found at CORVANE_TI_DB=" + (dir_.path() / "missing.db").string());

  env_.set("CORVANE_TI_DB", db_path().string());
  env_.set("CORVANE_TI_CLI", "corvane-ti-not-installed-anywhere");
  const auto spawn = std::get<std::string>(run(1));
  // Only the prefix is checked; the rest is the system's error text.
  EXPECT_EQ(spawn.rfind("Failed to spawn 'corvane-ti-not-installed-anywhere': ", 0), 0u) << spawn;

  // A program path naming a missing file fails at resolving rather than at spawning.
  env_.set("CORVANE_TI_CLI", (dir_.path() / "missing" / "corvane-ti").string());
  EXPECT_EQ(std::get<std::string>(run(1)),
            "Failed to resolve CLI path: CORVANE_TI_CLI missing: " + (dir_.path() / "missing" / "corvane-ti").string());
}

// Polls until the techniques job has ended, for up to ten seconds.
void wait_until_done(TechniquesState& techniques) {
  // At most 1000 polls; it sleeps 10 ms only when a poll took no message.
  for (int i = 0; i < 1000 && techniques.job.running(); ++i) {
    if (!techniques.job.poll()) {
      std::this_thread::sleep_for(10ms);
    }
  }
}

TEST_F(TechniquesJob, ASecondRequestDiscardsTheFirstJobsResult) {
  seed(
      "INSERT INTO item_techniques (item_id, technique_id, technique_name) VALUES (1, 'T1003', ''), (2, 'T1566', '');");
  TechniquesState techniques;
  // The jobs' threads are the test's, so it sees the first one end before the next test changes
  // the environment that thread read.
  std::vector<std::thread> threads;
  const gui::ThreadStarter start = [&](std::function<void()> body) {
    threads.emplace_back(std::move(body));
    return true;
  };

  // The first run is held, so it is still in flight when the second request comes.
  cli_.on("update-techniques", test::StandInBehaviour().held());
  start_techniques_job(techniques, 1, start);
  EXPECT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  EXPECT_TRUE(techniques.open && techniques.job.running());
  EXPECT_FALSE(techniques.job.poll());

  cli_.on("update-techniques", test::StandInBehaviour());
  start_techniques_job(techniques, 2, start);
  wait_until_done(techniques);
  // The window moved to item 2 and shows only that item's row.
  EXPECT_EQ(techniques.item, 2);
  EXPECT_EQ(techniques.lines, Lines{"T1566"});

  // The first job, still held, ends later; its receiver is gone, so nothing takes its result.
  cli_.release();
  for (std::thread& thread : threads) {
    thread.join();
  }
  // After the release and join, the first job's result has no receiver, so nothing runs or waits
  // to be polled, and item 2's lines stay.
  EXPECT_FALSE(techniques.job.running() || techniques.job.poll());
  EXPECT_EQ(techniques.lines, Lines{"T1566"});
}

} // namespace
} // namespace cti::mitretech
