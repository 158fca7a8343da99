#include <gtest/gtest.h>

#include "console_job_fixture.hpp"
#include "gui/tests/shell_on_file.hpp"
#include "ingest/ingest_model.hpp"
#include "ingest/stix_export_model.hpp"

namespace fs = std::filesystem;

namespace cti::ingest {
namespace {

class StixExport : public test::ConsoleJobFixture {
protected:
  StixExport() : shell_(db_path(), db::Db::open(":memory:").value(), gui::legacy_dark()) {
    shell_.open_folder = [this](const fs::path& folder) { opened_.push_back(folder); };
    shell_.jobs = {&state_.stix_export};
  }

  // Starts the export and applies its outcome once it has come.
  void run() {
    run_stix_export(state_, shell_);
    EXPECT_TRUE(gui::poll_until([&] { poll(); }, [&] { return !state_.stix_export.running(); }));
  }

  bool poll() { return state_.stix_export.poll(); }

  std::string folder() const { return db_path().parent_path().string(); }

  gui::Shell shell_;
  IngestState state_;
  std::vector<fs::path> opened_;
};

TEST_F(StixExport, SuccessOpensTheDatabaseFolder) {
  run();
  EXPECT_EQ(shell_.status_text, "✔ STIX export completed to " + folder());
  EXPECT_EQ(opened_, std::vector<fs::path>{folder()});
  const auto runs = cli_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"export-stix"});
  EXPECT_EQ(runs[0].cwd, fs::canonical(folder()).string());
  EXPECT_EQ(runs[0].db, db_path().string());
}

// The child runs off the frame loop: the window goes on drawing and says that an export runs,
// a second press starts nothing, and the outcome shows once the child has ended.
TEST_F(StixExport, RunsWhileFramesGoOnAndOnceAtATime) {
  cli_.on("export-stix", test::StandInBehaviour().held());
  shell_.status_text = "older message";
  run_stix_export(state_, shell_);
  ASSERT_EQ(cli_.wait_for_runs(1, std::chrono::seconds(10)).size(), 1u);
  run_stix_export(state_, shell_);
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_FALSE(poll());
  }
  EXPECT_EQ(gui::running_notes(shell_.jobs), std::vector<std::string>{"Exporting STIX…"});
  EXPECT_EQ(shell_.status_text, "older message");
  EXPECT_TRUE(opened_.empty());
  cli_.release();
  EXPECT_TRUE(gui::poll_until([&] { poll(); }, [&] { return !state_.stix_export.running(); }));
  EXPECT_EQ(shell_.status_text, "✔ STIX export completed to " + folder());
  EXPECT_EQ(opened_, std::vector<fs::path>{folder()});
  EXPECT_EQ(cli_.runs().size(), 1u);
  EXPECT_TRUE(gui::running_notes(shell_.jobs).empty());
}

// The program named as found, here a file in the working folder: it runs that file, and the
// failure shows standard error whole, not standard output.
TEST_F(StixExport, FailureShowsStandardErrorAndOpensNothing) {
  const fs::path before = fs::current_path();
  fs::current_path(cli_.path().parent_path());
  env_.set("CORVANE_TI_CLI", "cli");
  cli_.on("export-stix", test::StandInBehaviour().prints("not shown").complains(" no enriched IOCs \xff\n").exits(1));
  run();
  fs::current_path(before);
  EXPECT_EQ(shell_.status_text,
            "Export failed (status exit code: 1):  no enriched IOCs \xEF\xBF\xBD\n\n(cli: cli | cwd: " + folder() +
                ")");
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(cli_.runs().size(), 1u);
}

// The outcome shows on the tab the export was started on.
TEST_F(StixExport, TheOutcomeShowsOnTheTabItWasStartedOn) {
  shell_.tab = gui::ViewTab::actors;
  run_stix_export(state_, shell_);
  shell_.tab = gui::ViewTab::iocs;
  EXPECT_TRUE(gui::poll_until([&] { poll(); }, [&] { return !state_.stix_export.running(); }));
  EXPECT_EQ(shell_.actors_status, "✔ STIX export completed to " + folder());
  EXPECT_EQ(shell_.status_text, std::nullopt);
  EXPECT_EQ(shell_.ioc_status, std::nullopt);
}

TEST_F(StixExport, NothingStartsWithoutProgramOrDatabase) {
  env_.set("CORVANE_TI_CLI", (dir_.path() / "none").string());
  run();
  EXPECT_EQ(shell_.status_text, "Corvane TI CLI not found. Set CORVANE_TI_CLI or place ti next to the UI exe.");

  env_.set("CORVANE_TI_CLI", cli_.path().string());
  env_.set("CORVANE_TI_DB", folder() + "/none.db");
  run();
  EXPECT_EQ(shell_.status_text, "CORVANE_TI_DB='" + folder() + "/none.db' does not exist.");
  EXPECT_TRUE(cli_.runs().empty());
  EXPECT_TRUE(opened_.empty());
}

} // namespace
} // namespace cti::ingest
