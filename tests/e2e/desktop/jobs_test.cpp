#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "desktop_window.hpp"
#include "stand_in_cli.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

// Two items, 22 the newer, and one IOC of item 11.
constexpr std::string_view k_jobs_seed = R"sql(
  INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
  INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
    (11, 'Feed A', 'https://a.example/', 'https://a.example/1', 'First', '2024-05-02T10:00:00Z'),
    (22, 'Feed B', 'https://b.example/', 'https://b.example/2', 'Second', '2024-05-03T10:00:00Z');
  INSERT INTO iocs (item_id, type, value) VALUES (11, 'domain', 'evil.example');
)sql";

constexpr std::string_view k_new_item =
    "INSERT INTO items (source, source_url, item_url, title, published_at) "
    "VALUES ('Feed C', 'https://c.example/', 'https://c.example/3', 'Third', '2024-05-04T10:00:00Z');";

// Terminal Green colours.
constexpr std::uint32_t k_error = 0xDC5A5A;
constexpr std::uint32_t k_card = 0x181818;

// `rgb` under the busy overlay's black at alpha 160, `layers` times over.
std::uint32_t dimmed(std::uint32_t rgb, int layers) {
  std::uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    double c = channel(rgb, shift);
    for (int i = 0; i < layers; ++i) {
      c *= 1.0 - 160.0 / 255.0;
    }
    out |= static_cast<std::uint32_t>(std::lround(c)) << shift;
  }
  return out;
}

bool near(std::uint32_t pixel, std::uint32_t expected) {
  for (const int shift : {16, 8, 0}) {
    if (std::abs(channel(pixel, shift) - channel(expected, shift)) > 1) {
      return false;
    }
  }
  return true;
}

// The top bar's buttons left to right: "↻ Refresh", "↓ Ingest (yesterday)", "Enrich IOCs",
// "⇩ Export STIX", ...
constexpr std::size_t k_ingest = 1;
constexpr std::size_t k_enrich = 2;
constexpr std::size_t k_export = 3;

// Pixels of the Items tab's message line (between the top bar and the search row) drawn in
// `colour`.
int message_pixels(const Capture& image, std::uint32_t colour) {
  int count = 0;
  for (int y = 30; y < 90; ++y) {
    for (int x = 0; x < 1000; ++x) {
      count += tinted(image.at(x, y), k_panel, colour) ? 1 : 0;
    }
  }
  return count;
}

// The bounds of the pixels that differ between two captures of one size; none when none do.
std::optional<Rect> changed_area(const Capture& a, const Capture& b) {
  std::optional<Rect> area;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) {
        continue;
      }
      if (!area) {
        area = Rect{x, y, x, y};
      }
      area->left = std::min(area->left, x);
      area->right = std::max(area->right, x);
      area->top = std::min(area->top, y);
      area->bottom = std::max(area->bottom, y);
    }
  }
  return area;
}

class DesktopJobs : public DesktopWindow {
protected:
  DesktopJobs() : cli_(work_.path()) {}

  void SetUp() override { CTI_REQUIRE_DISPLAY(x11_); }

  // Starts the program with the stand-in named by CORVANE_TI_CLI (unless `with_variable` is
  // false), and `env` besides; returns its first screen once the Items table shows `rows`.
  Capture start(std::size_t rows, std::map<std::string, std::string> env = {}, bool with_variable = true) {
    if (with_variable) {
      env["CORVANE_TI_CLI"] = cli_.path().string();
    }
    start_program(k_panel, env);
    first_ = capture_when([&](const Capture& c) { return row_count(c) == rows; }, "first-screen");
    buttons_ = runs(first_, 6, 0, first_.width - 1, button_face, 20);
    EXPECT_GE(buttons_.size(), 4u);
    return first_;
  }

  void press(std::size_t button) {
    x11_.click(window_, buttons_.at(button).left + 6, 8);
    park_pointer();
  }

  // The panel and the table header under `layers` overlays, and the card at the centre.
  bool overlays_shown(const Capture& c, int layers) const {
    const auto header = header_of(first_);
    const int cx = c.width / 2;
    const int cy = c.height / 2;
    return header && near(c.at(700, 600), dimmed(k_panel, layers)) &&
           near(c.at(header->right - 60, header->top + 2), dimmed(k_header, layers)) && c.at(cx - 100, cy) == k_card;
  }

  std::string canonical(const fs::path& path) const { return fs::canonical(path).string(); }

  StandInCli cli_;
  Capture first_;
  std::vector<Span> buttons_;
};

TEST_F(DesktopJobs, IngestRunsOnceInTheDatabaseFolderWhileTheWindowIsDimmed) {
  create_db(k_jobs_seed);
  cli_.on("ingest-yesterday-only",
          StandInBehaviour().held().runs_sql(std::string(k_new_item)).prints("[ingest] 1 new item\n"));
  start(2);
  press(k_ingest);
  const auto seen = cli_.wait_for_runs(1, 10s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"ingest-yesterday-only"});
  EXPECT_EQ(seen[0].cwd, canonical(work_.path()));
  EXPECT_EQ(seen[0].db, canonical(db_path()));

  const Capture dimmed_screen = capture_when([&](const Capture& c) { return overlays_shown(c, 1); }, "ingest-overlay");
  // The spinner turns on its own, and nothing outside the card changes meanwhile.
  x11_.wait_for_animation(window_, 4, patient(2s));
  const auto changed = changed_area(dimmed_screen, x11_.capture(window_));
  ASSERT_TRUE(changed) << "the spinner stood still";
  EXPECT_LT(std::abs(changed->centre_x() - dimmed_screen.width / 2), 30);
  EXPECT_LT(changed->width(), 60);
  EXPECT_LT(changed->height(), 60);

  press(k_ingest); // a second click while it runs starts nothing
  let_frames_pass();
  EXPECT_EQ(cli_.runs().size(), 1u);

  // " ✔ Ingest completed" begins with a blank, not the check mark: the message line draws it
  // in the colour of every text that does not begin with one.
  cli_.release();
  capture_when(
      [](const Capture& c) {
        return c.at(700, 600) == k_panel && row_count(c) == 3 && message_pixels(c, k_error) > 20;
      },
      "ingest-done");
}

TEST_F(DesktopJobs, ARelativeDatabasePathAndBothJobsAtOnce) {
  const fs::path data = work_.path() / "data";
  fs::create_directories(data);
  {
    auto db = db::Db::open((data / "ti.db").string());
    ASSERT_TRUE(db && db::init_schema(*db) && db->exec(k_jobs_seed));
  }
  cli_.on("ingest-yesterday-only",
          StandInBehaviour().held().runs_sql(std::string(k_new_item)).complains("feeds.yaml: bad\n").exits(1));
  cli_.on("enrich-iocs",
          StandInBehaviour().held().runs_sql(
              "INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('evil.example', 'domain', 30);"));
  start(2, {{"CORVANE_TI_DB", "data/ti.db"}});
  press(k_ingest);
  press(k_enrich);
  const auto seen = cli_.wait_for_runs(2, 10s);
  ASSERT_EQ(seen.size(), 2u);
  std::set<std::string> subcommands;
  for (const auto& run : seen) {
    ASSERT_EQ(run.args.size(), 1u);
    subcommands.insert(run.args[0]);
    EXPECT_EQ(run.cwd, canonical(data));
    EXPECT_EQ(run.db, canonical(data / "ti.db"));
  }
  EXPECT_EQ(subcommands, (std::set<std::string>{"enrich-iocs", "ingest-yesterday-only"}));
  capture_when([&](const Capture& c) { return overlays_shown(c, 2); }, "both-overlays");

  // The failed ingest leaves the Items list as it was, though the child added an item.
  cli_.release();
  capture_when([](const Capture& c) { return c.at(700, 600) == k_panel && row_count(c) == 2; }, "both-done");

  // The enrichment's 30 hits show in the warning red on the IOCs tab.
  // "IOCs" is the label right of the selected "Items".
  const auto selected = runs(first_, 8, 0, first_.width - 1, equals(k_accent));
  ASSERT_EQ(selected.size(), 1u);
  x11_.click(window_, selected[0].right + 12, 12);
  park_pointer();
  capture_when(
      [](const Capture& c) {
        const auto header = header_of(c);
        if (!header) {
          return false;
        }
        const auto red = text_rows(c, *header, k_link, k_high_hits);
        return red.size() == 1 && red[0].tinted.has_value();
      },
      "enriched-iocs");
}

TEST_F(DesktopJobs, StixExportOpensTheDatabaseFolderOrShowsTheError) {
  create_db(k_jobs_seed);
  cli_.on("export-stix", StandInBehaviour().prints("[+] Exported STIX 2.1 bundle: exports/iocs_stix.json\n"));
  start(2);
  press(k_export);
  EXPECT_EQ(wait_for_opener(2), (std::vector<std::string>{"1", canonical(work_.path())}));
  capture_when([](const Capture& c) { return message_pixels(c, k_accent) > 20; }, "export-done");
  const auto seen = cli_.runs();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"export-stix"});
  EXPECT_EQ(seen[0].cwd, canonical(work_.path()));
  EXPECT_EQ(seen[0].db, canonical(db_path()));

  cli_.on("export-stix", StandInBehaviour().complains("Error: query failed\n").exits(1));
  press(k_export);
  capture_when([](const Capture& c) { return message_pixels(c, k_error) > 20 && message_pixels(c, k_accent) == 0; },
               "export-failed");
  EXPECT_EQ(cli_.runs().size(), 2u);
  EXPECT_EQ(opener_lines(opener_log()).size(), 2u);
}

// Without CORVANE_TI_CLI the jobs start "corvane-ti" beside the program, while the export
// looks for "ti" there.
TEST_F(DesktopJobs, WithoutTheVariableTheProgramsBesideTheWindowAreUsed) {
  create_db(k_jobs_seed);
  cli_.install_as(box_.dir() / "corvane-ti");
  start(2, {}, false);
  press(k_export);
  capture_when([](const Capture& c) { return message_pixels(c, k_error) > 20; }, "export-not-found");
  EXPECT_TRUE(cli_.runs().empty());

  press(k_ingest);
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  capture_when([](const Capture& c) { return row_count(c) == 2 && c.at(700, 600) == k_panel; }, "ingest-beside");

  cli_.install_as(box_.dir() / "ti");
  press(k_export);
  const auto seen = cli_.wait_for_runs(2, 10s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, std::vector<std::string>{"export-stix"});
  EXPECT_EQ(wait_for_opener(2), (std::vector<std::string>{"1", canonical(work_.path())}));
}

// "View Summary" on another row while a run is in flight: that row's run follows.
TEST_F(DesktopJobs, SummaryRunsForTheLastViewedRow) {
  // Twenty items, 120 the newest: the last rows lie below the summary window.
  create_db("INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');"
            "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20) "
            "INSERT INTO items (id, source, source_url, item_url, title, published_at) "
            "SELECT 100 + k, 'Feed', 'https://f/', 'https://f/' || k, 'Item ' || k, printf('2024-05-%02dT00:00:00Z', "
            "k) FROM n;");
  cli_.on("summarize-one", StandInBehaviour().held().runs_sql("UPDATE items SET summary = 'Stored summary';"));
  start(20);
  const auto rows = button_rows(first_, *header_of(first_));
  ASSERT_EQ(rows.size(), 20u);
  const auto view_summary = [&](const Row& row) {
    x11_.click(window_, (row.buttons[1].left + row.buttons[1].right) / 2, (row.top + row.bottom) / 2);
    park_pointer();
  };
  view_summary(rows[0]);
  ASSERT_EQ(cli_.wait_for_runs(1, 10s).size(), 1u);
  // The window opens over the upper rows.
  const Capture open =
      capture_when([&](const Capture& c) { return c.at(400, 300) != first_.at(400, 300); }, "summary-window");
  ASSERT_TRUE(button_face(open.at(rows[19].buttons[1].left + 1, rows[19].top + 2)));
  view_summary(rows[19]);
  let_frames_pass();
  EXPECT_EQ(cli_.runs().size(), 1u);

  cli_.release();
  const auto seen = cli_.wait_for_runs(2, 10s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"summarize-one", "120"}));
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"summarize-one", "101"}));
  EXPECT_EQ(seen[1].db, canonical(db_path()));
}

TEST_F(DesktopJobs, LargeOutputsEndTheJobAndClosingDoesNotWaitForAChild) {
  create_db(k_jobs_seed);
  cli_.on("ingest-yesterday-only", StandInBehaviour().prints("", 1 << 20).complains("", 1 << 20).exits(1));
  start(2);
  press(k_ingest);
  capture_when([](const Capture& c) { return c.at(700, 600) == k_panel && message_pixels(c, k_error) > 20; },
               "large-output");

  cli_.on("ingest-yesterday-only", StandInBehaviour().held());
  press(k_ingest);
  ASSERT_EQ(cli_.wait_for_runs(2, 10s).size(), 2u);
  // The held child would keep a program that waited for it for a minute.
  x11_.request_close(window_);
  EXPECT_EQ(program_->wait_exit(patient(10s)), 0);
  cli_.release();
}

} // namespace
} // namespace cti::test
