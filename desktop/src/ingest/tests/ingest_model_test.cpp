/*
 * Tests the ingest and enrichment jobs against a scripted console program from the fixture, which
 * records each run's arguments, working folder and database. Direct calls of run_ingest_job and
 * run_enrich_job check the result texts and those records. The start_* tests poll the job slots
 * frame by frame until the jobs and the list reloads they start have ended. They then check the
 * shell's tab messages and the list rows.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include "console_job_fixture.hpp"
#include "gui/shell.hpp"
#include "ingest/ingest_model.hpp"
#include "panel/list_reads.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::ingest {
namespace {

using gui::JobResult;

// One item with one IOC: either seeded beforehand or inserted by the child, so a reload afterwards
// finds one row in each list.
constexpr std::string_view k_new_item = R"sql(
  INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s.example/new');
  INSERT INTO iocs (item_id, type, value) VALUES (last_insert_rowid(), 'domain', 'new.example');
)sql";

class IngestJobs : public test::ConsoleJobFixture {
protected:
  // The shell is opened on the fixture's database; its `db_path` is what the start functions pass
  // to the jobs.
  IngestJobs() : shell_(db_path(), db::Db::open(db_path().string()).value(), gui::legacy_dark()) {}

  // In canonical form to match the working folder each run records.
  fs::path data_dir() const { return fs::canonical(db_path().parent_path()); }

  // Calls `poll` once a frame until `done` holds, for up to ten seconds.
  static void run_frames(const std::function<void()>& poll, const std::function<bool()>& done) {
    // 2000 frames of 5 ms bound the wait at 10 s; the assert after the loop fails the test when
    // `done` never holds.
    for (int i = 0; i < 2000 && !done(); ++i) {
      poll();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(done());
  }

  // Applies the outcomes of the jobs in flight, as a frame does.
  void poll() {
    // The list reads are polled too: a successful ingest or enrichment starts them as jobs, and
    // their rows arrive only through these polls.
    gui::AnyJobSlot* const slots[] = {&state_.ingest, &state_.enrich, &lists_.items_read, &lists_.iocs_read};
    gui::poll_jobs(slots);
  }

  gui::Shell shell_;
  panel::Lists lists_;
  IngestState state_;
};

TEST_F(IngestJobs, EachJobRunsItsSubcommandInTheDatabaseFolder) {
  const struct {
    std::function<JobResult(fs::path)> job;
    std::string subcommand;
    std::string success;
  } jobs[] = {
      {run_ingest_job, "ingest-yesterday-only", " ✔ Ingest completed"},
      {run_enrich_job, "enrich-iocs", "Enrichment completed"},
  };
  for (const auto& j : jobs) {
    // The program's own database path is the one used when CORVANE_TI_DB is not set.
    env_.set("CORVANE_TI_DB", db_path().string());
    // "elsewhere.db" does not exist, so success shows that CORVANE_TI_DB took its place.
    const auto pinned = j.job("elsewhere.db");
    env_.unset("CORVANE_TI_DB");
    const auto given = j.job(db_path());
    EXPECT_TRUE(pinned.ok && given.ok);
    EXPECT_EQ(given.text, j.success);
  }
  // 1 byte for the space, 3 for the check mark and 17 for " Ingest completed".
  EXPECT_EQ(std::string_view(jobs[0].success).size(), 21u);
  const auto runs = cli_.runs();
  // Two jobs, each called twice, give four runs.
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // `i / 2` maps runs 0 and 1 to the ingest and runs 2 and 3 to the enrichment.
    EXPECT_EQ(runs[i].args, std::vector<std::string>{jobs[i / 2].subcommand});
    EXPECT_EQ(runs[i].cwd, data_dir().string());
    EXPECT_EQ(runs[i].db, db_path().string());
  }
}

TEST_F(IngestJobs, FailuresCarryTheExitStatusAndBothStreamsWhole) {
  // 2 << 20 is 2,097,152 bytes on each stream.
  const std::string big_out(2 << 20, 'o');
  const std::string big_err(2 << 20, 'e');
  const struct {
    test::StandInBehaviour behaviour;
    std::string ingest_text;
  } cases[] = {
      {test::StandInBehaviour().prints("  [ingest] partial\n").complains("bad \xff byte\n").exits(1),
       "Ingest failed (exit exit code: 1): stdout:   [ingest] partial\n\nstderr: bad \xEF\xBF\xBD byte\n"},
      {test::StandInBehaviour().complains("error: unexpected argument\n\nUsage: corvane-ti\n").exits(2),
       "Ingest failed (exit exit code: 2): stdout: \nstderr: error: unexpected argument\n\nUsage: corvane-ti\n"},
      {test::StandInBehaviour().killed_by(SIGKILL), "Ingest failed (exit signal: 9): stdout: \nstderr: "},
      // Megabytes on both streams: both pipes are read together, so the child never blocks.
      {test::StandInBehaviour().prints("", big_out.size()).complains("", big_err.size()).exits(1),
       "Ingest failed (exit exit code: 1): stdout: " + big_out + "\nstderr: " + big_err},
  };
  for (const auto& c : cases) {
    cli_.on("", c.behaviour);
    const auto ingest = run_ingest_job(db_path());
    EXPECT_FALSE(ingest.ok);
    // On a mismatch only the first 200 characters are printed, not megabytes.
    EXPECT_TRUE(ingest.text == c.ingest_text) << ingest.text.substr(0, 200);
    const auto enrich = run_enrich_job(db_path());
    EXPECT_FALSE(enrich.ok);
    // substr(6) drops the six letters of "Ingest", so the enrichment text is "Enrichment" plus the
    // rest of the same failure line.
    EXPECT_TRUE(enrich.text == "Enrichment" + c.ingest_text.substr(6)) << enrich.text.substr(0, 200);
  }
}

TEST_F(IngestJobs, FailuresBeforeAnyStart) {
  const std::string folder = db_path().parent_path().string();
  // A folder named like a database exists but can't be opened as one.
  fs::create_directories(dir_.path() / "dir.db");
  const struct {
    std::string cli;
    std::string db;
    std::string text;
  } cases[] = {
      {cli_.path().string(), folder + "/none.db", "CORVANE_TI_DB='" + folder + "/none.db' does not exist."},
      {cli_.path().string(), (dir_.path() / "dir.db").string(),
       "Failed to open DB '" + (dir_.path() / "dir.db").string() + "': unable to open database file"},
      {"/no/such/cli", db_path().string(), "CLI resolve error: CORVANE_TI_CLI missing: /no/such/cli"},
      // A program name is only looked for when the child starts.
      {"cti-no-such-cli", db_path().string(),
       "Spawn failed for 'cti-no-such-cli': No such file or directory (os error 2) (cwd: " + folder + ")"},
  };
  for (const auto& c : cases) {
    env_.set("CORVANE_TI_CLI", c.cli);
    env_.set("CORVANE_TI_DB", c.db);
    // The argument is ignored in every case, because CORVANE_TI_DB is set each time.
    EXPECT_EQ(run_ingest_job("unused.db").text, c.text);
  }
  // Every case ends before a child is recorded, including the one whose spawn fails.
  EXPECT_TRUE(cli_.runs().empty());
}

TEST_F(IngestJobs, IngestStartsOnceAndReloadsBothListsOnSuccess) {
  // A stale error, which the start must clear.
  state_.ingest.error = "old";
  // The child is held until release(), so the second click and the first poll happen while the run
  // is in flight.
  cli_.on("", test::StandInBehaviour().held().runs_sql(std::string(k_new_item)));
  start_ingest_job(state_, lists_, shell_);
  EXPECT_TRUE(state_.ingest.running());
  EXPECT_FALSE(state_.ingest.error);
  start_ingest_job(state_, lists_, shell_); // a second click while it runs
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  // With the child held, poll returns false and applies nothing.
  EXPECT_FALSE(state_.ingest.poll()); // still running: nothing applied
  EXPECT_TRUE(state_.ingest.running());

  cli_.release();
  run_frames([&] { poll(); },
             [&] { return !state_.ingest.running() && !lists_.items_read.running() && !lists_.iocs_read.running(); });
  EXPECT_EQ(cli_.runs().size(), 1u);
  EXPECT_FALSE(state_.ingest.error);
  EXPECT_EQ(shell_.status_text, " ✔ Ingest completed");
  EXPECT_EQ(lists_.item_rows.size(), 1u);
  EXPECT_EQ(lists_.item_total, 1);
  ASSERT_EQ(lists_.ioc_rows.size(), 1u);
  EXPECT_EQ(lists_.ioc_rows[0].value, "new.example");
  // Once everything has been applied, another poll finds nothing.
  EXPECT_FALSE(state_.ingest.poll());
}

TEST_F(IngestJobs, FailedIngestKeepsTheListsAndShowsWhy) {
  // The child inserts its rows and then exits 1: the rows are in the database, but a failure
  // reloads no list.
  cli_.on("", test::StandInBehaviour().runs_sql(std::string(k_new_item)).complains("feeds.yaml: bad\n").exits(1));
  start_ingest_job(state_, lists_, shell_);
  run_frames([&] { poll(); }, [&] { return !state_.ingest.running(); });
  const std::string failure = "Ingest failed (exit exit code: 1): stdout: \nstderr: feeds.yaml: bad\n";
  EXPECT_EQ(state_.ingest.error, failure);
  EXPECT_EQ(shell_.status_text, "Ingest failed: " + failure);
  EXPECT_TRUE(lists_.item_rows.empty() && lists_.ioc_rows.empty());
}

TEST_F(IngestJobs, EnrichmentStartsOnceAndReloadsTheIocList) {
  // The IOC exists before the enrichment adds its hit count.
  seed(k_new_item);
  cli_.on("enrich-iocs",
          test::StandInBehaviour().held().runs_sql(
              "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('new.example', 'domain', 30);"));
  start_enrich_job(state_, lists_, shell_);
  EXPECT_TRUE(state_.enrich.running());
  start_enrich_job(state_, lists_, shell_); // while in flight: it goes on running, nothing more starts
  EXPECT_TRUE(state_.enrich.running());
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  EXPECT_FALSE(state_.enrich.poll());

  cli_.release();
  run_frames([&] { poll(); }, [&] { return !state_.enrich.running() && !lists_.iocs_read.running(); });
  EXPECT_EQ(cli_.runs().size(), 1u);
  EXPECT_FALSE(state_.enrich.running());
  EXPECT_TRUE(state_.enrich_result && state_.enrich_result->ok);
  EXPECT_EQ(shell_.status_text, "Enrichment completed");
  EXPECT_TRUE(lists_.item_rows.empty()); // only the IOC list is reloaded
  ASSERT_EQ(lists_.ioc_rows.size(), 1u);
  EXPECT_EQ(lists_.ioc_rows[0].vt_hits, 30);

  // Once it has ended, a click starts a new one.
  start_enrich_job(state_, lists_, shell_);
  // A new start clears the kept outcome of the previous one.
  EXPECT_FALSE(state_.enrich_result);
  run_frames([&] { poll(); }, [&] { return !state_.enrich.running(); });
  EXPECT_EQ(cli_.runs().size(), 2u);
}

// The outcome shows on the tab the job was started on, whichever is shown when it comes; the IOC
// list's reload after it keeps it.
TEST_F(IngestJobs, AnOutcomeShowsOnTheTabItWasStartedOn) {
  seed(k_new_item);
  // Started on the IOC tab, then switched away before the outcome arrives.
  shell_.tab = gui::ViewTab::iocs;
  start_enrich_job(state_, lists_, shell_);
  shell_.tab = gui::ViewTab::items;
  run_frames([&] { poll(); }, [&] { return !state_.enrich.running() && !lists_.iocs_read.running(); });
  EXPECT_EQ(shell_.ioc_status, "Enrichment completed");
  // The Items tab's message, shown when the outcome came, stays unset.
  EXPECT_EQ(shell_.status_text, std::nullopt);
  EXPECT_EQ(lists_.ioc_rows.size(), 1u);

  cli_.on("", test::StandInBehaviour().exits(1));
  shell_.tab = gui::ViewTab::actors;
  start_ingest_job(state_, lists_, shell_);
  run_frames([&] { poll(); }, [&] { return !state_.ingest.running(); });
  // The applier's "Ingest failed: " prefix goes before a text that itself starts with "Ingest
  // failed".
  EXPECT_EQ(shell_.actors_status, "Ingest failed: Ingest failed (exit exit code: 1): stdout: \nstderr: ");
  EXPECT_EQ(shell_.status_text, std::nullopt);
  // The ingest outcome leaves the IOC tab's earlier message alone.
  EXPECT_EQ(shell_.ioc_status, "Enrichment completed");
}

// The appliers of a message, a failure and a disconnect, on hand-made channels.
TEST_F(IngestJobs, PollAppliesEachOutcome) {
  // Builds a channel by hand and watches it on `slot`. With no message, the sender is dropped when
  // deliver returns, so the next poll sees a disconnect.
  const auto deliver = [&](gui::JobSlot<JobResult>& slot, std::optional<JobResult> message) {
    auto [tx, receiver] = gui::make_channel<JobResult>();
    // The slot's address picks which applier the outcome goes to.
    const bool ingest = &slot == &state_.ingest;
    slot.watch(std::move(receiver), [this, ingest](gui::Polled<JobResult> outcome) {
      if (ingest) {
        show_ingest_outcome(state_, lists_, shell_, gui::ViewTab::items, std::move(outcome));
      } else {
        show_enrich_outcome(state_, lists_, shell_, gui::ViewTab::items, std::move(outcome));
      }
    });
    if (message) {
      tx.send(*message);
    }
  };

  deliver(state_.ingest, std::nullopt);
  EXPECT_TRUE(state_.ingest.poll());
  EXPECT_EQ(state_.ingest.error, "Ingest worker disconnected");
  EXPECT_EQ(shell_.status_text, "Ingest worker disconnected");
  EXPECT_FALSE(state_.ingest.running());

  deliver(state_.enrich, JobResult::failure("Enrichment failed (exit exit code: 1): stdout: \nstderr: "));
  EXPECT_TRUE(state_.enrich.poll());
  EXPECT_EQ(shell_.status_text, "Enrich failed: Enrichment failed (exit exit code: 1): stdout: \nstderr: ");
  EXPECT_FALSE(state_.enrich_result->ok);
  EXPECT_FALSE(state_.enrich.running());

  // A disconnect does not overwrite an outcome already taken.
  deliver(state_.enrich, std::nullopt);
  EXPECT_TRUE(state_.enrich.poll());
  EXPECT_EQ(state_.enrich_result->text, "Enrichment failed (exit exit code: 1): stdout: \nstderr: ");
  // With the kept outcome cleared, the next disconnect is recorded and shown.
  state_.enrich_result.reset();
  deliver(state_.enrich, std::nullopt);
  EXPECT_TRUE(state_.enrich.poll());
  EXPECT_EQ(state_.enrich_result->text, "Enrich worker disconnected");
  EXPECT_EQ(shell_.status_text, "Enrich worker disconnected");
}

} // namespace
} // namespace cti::ingest
