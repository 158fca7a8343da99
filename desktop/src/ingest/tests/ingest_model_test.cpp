#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include "console_job_fixture.hpp"
#include "gui/theme.hpp"
#include "gui/ti_app.hpp"
#include "ingest/ingest_model.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::ingest {
namespace {

using gui::JobResult;

constexpr std::string_view k_new_item = R"sql(
  INSERT INTO items (source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s.example/new');
  INSERT INTO iocs (item_id, type, value) VALUES (last_insert_rowid(), 'domain', 'new.example');
)sql";

class IngestJobs : public test::ConsoleJobFixture {
protected:
  gui::TiApp make_app() { return gui::TiApp(db_path(), db::Db::open(db_path().string()).value(), gui::legacy_dark()); }

  fs::path data_dir() const { return fs::canonical(db_path().parent_path()); }

  // Calls `poll` once a frame until `done` holds, for up to ten seconds.
  static void run_frames(const std::function<void()>& poll, const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      poll();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(done());
  }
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
    const auto pinned = j.job("elsewhere.db");
    env_.unset("CORVANE_TI_DB");
    const auto given = j.job(db_path());
    EXPECT_TRUE(pinned.ok && given.ok);
    EXPECT_EQ(given.text, j.success);
  }
  EXPECT_EQ(std::string_view(jobs[0].success).size(), 21u);
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].args, std::vector<std::string>{jobs[i / 2].subcommand});
    EXPECT_EQ(runs[i].cwd, data_dir().string());
    EXPECT_EQ(runs[i].db, db_path().string());
  }
}

TEST_F(IngestJobs, FailuresCarryTheExitStatusAndBothStreamsWhole) {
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
    EXPECT_TRUE(ingest.text == c.ingest_text) << ingest.text.substr(0, 200);
    const auto enrich = run_enrich_job(db_path());
    EXPECT_FALSE(enrich.ok);
    EXPECT_TRUE(enrich.text == "Enrichment" + c.ingest_text.substr(6)) << enrich.text.substr(0, 200);
  }
}

TEST_F(IngestJobs, FailuresBeforeAnyStart) {
  const std::string folder = db_path().parent_path().string();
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
    EXPECT_EQ(run_ingest_job("unused.db").text, c.text);
  }
  EXPECT_TRUE(cli_.runs().empty());
}

TEST_F(IngestJobs, IngestStartsOnceAndReloadsBothListsOnSuccess) {
  gui::TiApp app = make_app();
  app.ingest_error = "old";
  cli_.on("", test::StandInBehaviour().held().runs_sql(std::string(k_new_item)));
  start_ingest_job(app);
  EXPECT_TRUE(app.ingest_running && app.ingest_busy && app.ingest_rx);
  EXPECT_FALSE(app.ingest_error);
  start_ingest_job(app); // a second click while it runs
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  EXPECT_FALSE(poll_ingest(app)); // still running: nothing applied
  EXPECT_TRUE(app.ingest_running);

  cli_.release();
  run_frames(
      [&] {
        poll_ingest(app);
        gui::poll_list_reads(app);
      },
      [&] { return !app.ingest_running && !app.items_rx && !app.iocs_rx; });
  EXPECT_EQ(cli_.runs().size(), 1u);
  EXPECT_FALSE(app.ingest_busy || app.ingest_rx || app.ingest_error);
  EXPECT_EQ(app.status_text, " ✔ Ingest completed");
  EXPECT_EQ(app.item_rows.size(), 1u);
  EXPECT_EQ(app.item_total, 1);
  ASSERT_EQ(app.ioc_rows.size(), 1u);
  EXPECT_EQ(app.ioc_rows[0].value, "new.example");
  EXPECT_FALSE(poll_ingest(app));
}

TEST_F(IngestJobs, FailedIngestKeepsTheListsAndShowsWhy) {
  gui::TiApp app = make_app();
  cli_.on("", test::StandInBehaviour().runs_sql(std::string(k_new_item)).complains("feeds.yaml: bad\n").exits(1));
  start_ingest_job(app);
  run_frames([&] { poll_ingest(app); }, [&] { return !app.ingest_running; });
  const std::string failure = "Ingest failed (exit exit code: 1): stdout: \nstderr: feeds.yaml: bad\n";
  EXPECT_EQ(app.ingest_error, failure);
  EXPECT_EQ(app.status_text, "Ingest failed: " + failure);
  EXPECT_TRUE(app.item_rows.empty() && app.ioc_rows.empty());
}

TEST_F(IngestJobs, EnrichmentStartsOnceAndReloadsTheIocList) {
  gui::TiApp app = make_app();
  seed(k_new_item);
  cli_.on("enrich-iocs",
          test::StandInBehaviour().held().runs_sql(
              "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('new.example', 'domain', 30);"));
  start_enrich_job(app);
  EXPECT_TRUE(app.enrich_running && app.enrich_busy && app.enrich_rx);
  app.enrich_running = false;
  start_enrich_job(app); // while in flight: only marks it running again
  EXPECT_TRUE(app.enrich_running);
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  EXPECT_FALSE(poll_enrich(app));

  cli_.release();
  run_frames(
      [&] {
        poll_enrich(app);
        gui::poll_list_reads(app);
      },
      [&] { return !app.enrich_rx && !app.iocs_rx; });
  EXPECT_EQ(cli_.runs().size(), 1u);
  EXPECT_FALSE(app.enrich_running || app.enrich_busy);
  EXPECT_TRUE(app.enrich_result && app.enrich_result->ok);
  EXPECT_EQ(app.status_text, "Enrichment completed");
  EXPECT_TRUE(app.item_rows.empty()); // only the IOC list is reloaded
  ASSERT_EQ(app.ioc_rows.size(), 1u);
  EXPECT_EQ(app.ioc_rows[0].vt_hits, 30);

  // Once it has ended, a click starts a new one.
  start_enrich_job(app);
  EXPECT_FALSE(app.enrich_result);
  run_frames([&] { poll_enrich(app); }, [&] { return !app.enrich_rx; });
  EXPECT_EQ(cli_.runs().size(), 2u);
}

// The appliers of a message, a failure and a disconnect, on hand-made channels.
TEST_F(IngestJobs, PollAppliesEachOutcome) {
  gui::TiApp app = make_app();
  const auto deliver = [](std::optional<gui::Receiver<JobResult>>& rx, std::optional<JobResult> message) {
    auto [tx, receiver] = gui::make_channel<JobResult>();
    rx.emplace(std::move(receiver));
    if (message) {
      tx.send(*message);
    }
  };

  app.ingest_running = app.ingest_busy = true;
  deliver(app.ingest_rx, std::nullopt);
  EXPECT_TRUE(poll_ingest(app));
  EXPECT_EQ(app.ingest_error, "Ingest worker disconnected");
  EXPECT_EQ(app.status_text, "Ingest worker disconnected");
  EXPECT_FALSE(app.ingest_running || app.ingest_busy || app.ingest_rx);

  app.enrich_running = app.enrich_busy = true;
  deliver(app.enrich_rx, JobResult::failure("Enrichment failed (exit exit code: 1): stdout: \nstderr: "));
  EXPECT_TRUE(poll_enrich(app));
  EXPECT_EQ(app.status_text, "Enrich failed: Enrichment failed (exit exit code: 1): stdout: \nstderr: ");
  EXPECT_FALSE(app.enrich_result->ok);
  EXPECT_FALSE(app.enrich_running || app.enrich_busy || app.enrich_rx);

  // A disconnect does not overwrite an outcome already taken.
  deliver(app.enrich_rx, std::nullopt);
  EXPECT_TRUE(poll_enrich(app));
  EXPECT_EQ(app.enrich_result->text, "Enrichment failed (exit exit code: 1): stdout: \nstderr: ");
  app.enrich_result.reset();
  deliver(app.enrich_rx, std::nullopt);
  EXPECT_TRUE(poll_enrich(app));
  EXPECT_EQ(app.enrich_result->text, "Enrich worker disconnected");
  EXPECT_EQ(app.status_text, "Enrich worker disconnected");
}

} // namespace
} // namespace cti::ingest
