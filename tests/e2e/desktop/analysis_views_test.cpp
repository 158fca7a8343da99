#include <gtest/gtest.h>

#include "db/ref_schema.hpp"
#include "desktop_window.hpp"
#include "stand_in_cli.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace cti::test {
namespace {

// Two items, the newer with an attack flow of three steps; three actors (one inactive, one from
// Russia, one whose name holds "rus"), the first with four techniques of mixed prevalence.
constexpr std::string_view k_analysis_views_seed = R"sql(
  INSERT INTO app_settings (key, value) VALUES ('theme', 'Terminal Green');
  INSERT INTO items (id, source, source_url, item_url, title, published_at) VALUES
    (1, 'Feed A', 'https://a.example/', 'https://a.example/1', 'Flow report', '2024-05-03T10:00:00Z'),
    (2, 'Feed B', 'https://b.example/', 'https://b.example/2', 'No flow', '2024-05-02T10:00:00Z');
  INSERT INTO item_attack_flows (item_id, flow_json, generated_at) VALUES (1, '[
    {"order": 1, "label": "Initial Delivery", "title": "spear-phishing", "detail": "Observed: spear-phishing",
     "kind": "delivery", "confidence": 0.82, "matched_terms": ["phishing", "spear-phishing"],
     "evidence": [{"sentence": "The actors sent a spear-phishing email with an LNK file attached",
                   "matched_terms": ["spear-phishing"]}]},
    {"order": 2, "label": "Remote Access / C2", "title": "Cobalt Strike", "detail": "Observed: Cobalt Strike",
     "kind": "c2", "confidence": 1.5, "matched_terms": ["C2", "Cobalt Strike"], "evidence": []},
    {"order": 3, "label": "Impact", "title": "Impact", "detail": "Observed: wiper",
     "kind": "impact", "confidence": -0.2, "matched_terms": ["wiper"], "evidence": []}
  ]', '2024-05-03T10:00:00Z');
  INSERT INTO ref_actors (id, canonical_name, short_name, description, origin_country, motivation, first_seen,
                          active, confidence) VALUES
    (1, 'APT28', 'Fancy Bear', 'A state-sponsored group.', 'Russia', 'espionage', '2004', 1, 'high'),
    (2, 'Kimsuky', NULL, NULL, 'North Korea', NULL, NULL, 0, NULL),
    (3, 'Rustock Crew', NULL, NULL, NULL, 'financial', NULL, 1, 'low');
  INSERT INTO ref_actor_aliases (actor_id, alias, alias_norm) VALUES (1, 'Sofacy', 'sofacy'), (1, 'STRONTIUM', 'strontium');
  INSERT INTO ref_techniques (technique_id, technique_name, tactic) VALUES
    ('T1003', 'OS Credential Dumping', 'credential-access'), ('T1059.001', 'PowerShell', 'execution'),
    ('T1105', 'Ingress Tool Transfer', 'command-and-control'), ('T1566', 'Phishing', NULL);
  INSERT INTO ref_actor_techniques (actor_id, technique_id, prevalence, confidence, note) VALUES
    (1, 'T1003', 'high', 'High', NULL), (1, 'T1059.001', 'medium', 'medium', 'Used for staging'),
    (1, 'T1105', 'low', NULL, NULL), (1, 'T1566', NULL, 'high', NULL);
)sql";

// Terminal Green colours, and the toolkit's fixed progress-bar fill.
constexpr std::uint32_t k_border = 0x284628; // group frames
constexpr std::uint32_t k_bar_fill = 0xE6B300;
constexpr std::uint32_t k_title_bar = 0x294A7A; // the focused window's title bar

// The focused window's title bar: its row and right end, when a window is open.
std::optional<Span> title_bar(const Capture& image) {
  for (int y = 0; y < image.height; ++y) {
    const auto bar = runs(image, y, 0, image.width - 1, equals(k_title_bar), 300);
    if (!bar.empty()) {
      return Span{y, bar.back().right};
    }
  }
  return std::nullopt;
}

class AnalysisViews : public DesktopWindow {
protected:
  void SetUp() override {
    CTI_REQUIRE_DISPLAY(x11_);
    {
      auto db = db::Db::open(db_path().string());
      ASSERT_TRUE(db);
      ASSERT_TRUE(db::init_ref_schema(*db));
    }
    create_db(k_analysis_views_seed);
  }

  // Starts the program with the stand-in console program named by CORVANE_TI_CLI.
  void start() { start_program(k_panel, {{"CORVANE_TI_CLI", cli_.path().string()}}); }

  // The Items table's rows with their buttons: "Copy", "View Summary", "MITRE Techniques",
  // "Attack Flow".
  std::vector<Row> item_rows() {
    const Capture items = capture_when([](const Capture& c) { return row_count(c) == 2; }, "items");
    auto rows = button_rows(items, *header_of(items));
    EXPECT_EQ(rows.size(), 2u);
    for (const Row& row : rows) {
      EXPECT_EQ(row.buttons.size(), 4u);
    }
    return rows;
  }

  void press(const Row& row, std::size_t button) {
    x11_.click(window_, row.buttons.at(button).left + 5, row.top + 4);
    park_pointer();
  }

  // Closes the focused window with the close control at the right end of its title bar.
  void close_window() {
    const auto title = title_bar(x11_.capture(window_));
    ASSERT_TRUE(title);
    x11_.click(window_, title->right - 8, title->left + 9);
    park_pointer();
    capture_when([](const Capture& c) { return !title_bar(c); }, "window-closed");
  }

  // Kept in the build folder for a look at what the views showed.
  static void save_shot(const Capture& shot, const std::string& name) {
    const fs::path dir = fs::path(CTI_E2E_OUTPUT_DIR) / "analysis_views";
    fs::create_directories(dir);
    shot.save_png((dir / name).string());
  }

  StandInCli cli_{work_.path() / "cli"};

  // Clicks the top bar's tab `steps` places right of the selected one.
  void choose_tab_right(int steps) {
    for (int i = 0; i < steps; ++i) {
      const Capture image = x11_.capture(window_);
      const auto selected = runs(image, 8, 0, image.width - 1, equals(k_accent));
      ASSERT_EQ(selected.size(), 1u);
      x11_.click(window_, selected[0].right + 12, 12);
      park_pointer();
      capture_when(
          [&](const Capture& c) {
            const auto now = runs(c, 8, 0, c.width - 1, equals(k_accent));
            return now.size() == 1 && now[0].left > selected[0].right;
          },
          "tab");
    }
  }
};

// The group frames crossed by the vertical line `x` from `top` down: each from its top edge to
// its bottom edge in the border colour.
std::vector<Span> frames_along(const Capture& image, int x, int top) {
  std::vector<Span> frames;
  int open = -1;
  for (int y = top; y < image.height; ++y) {
    if (image.at(x, y) != k_border || (y > top && image.at(x, y - 1) == k_border)) {
      continue;
    }
    if (open >= 0) {
      frames.push_back({open, y});
      open = -1;
    } else {
      open = y;
    }
  }
  return frames;
}

// True when a pixel between `left` and `right` on rows `top` to `bottom` is tinted toward `colour`.
bool has_tint(const Capture& image, int left, int right, int top, int bottom, std::uint32_t colour) {
  for (int y = top; y <= bottom; ++y) {
    if (!runs(image, y, left, right, [&](std::uint32_t p) { return tinted(p, k_panel, colour); }).empty()) {
      return true;
    }
  }
  return false;
}

// The progress bars: for each, its row, the trough's extent and the filled part's width.
struct Bar {
  int y = 0;
  Span trough;
  int filled = 0;
};

// The bars in the "Attack Flow" window, top to bottom; none while it is closed.
std::vector<Bar> bars(const Capture& image) {
  const auto title = title_bar(image);
  if (!title) {
    return {};
  }
  std::vector<Bar> found;
  int last = -100;
  for (int y = title->left; y < image.height; ++y) {
    const auto fill = runs(image, y, 0, image.width - 1, equals(k_bar_fill), 10);
    const auto rest = runs(image, y, 0, image.width - 1, equals(k_field), 10);
    // A bar's middle row: the fill and the trough after it make one 240-point run.
    std::optional<Bar> bar;
    if (!fill.empty()) {
      Span whole = fill[0];
      for (const Span& r : rest) {
        if (r.left == whole.right + 1) {
          whole.right = r.right;
        }
      }
      bar = Bar{y, whole, fill[0].width()};
    } else {
      for (const Span& r : rest) {
        if (r.width() == 240) {
          bar = Bar{y, r, 0};
        }
      }
    }
    if (!bar || bar->trough.width() != 240) {
      continue;
    }
    // The text on a bar breaks its middle rows; the rows above and below it are one bar.
    if (y > last + 16) {
      found.push_back(*bar);
    }
    last = y;
  }
  return found;
}

TEST_F(AnalysisViews, ActorsTabListsFiltersAndShowsTheDetail) {
  start();
  choose_tab_right(2);
  const Capture list = capture_when([](const Capture& c) { return frames_along(c, 100, 90).size() == 3; }, "actors");
  const auto frames = frames_along(list, 100, 90);
  ASSERT_EQ(frames.size(), 3u);
  // "ACTIVE" in the accent colour on the two active rows (APT28, Rustock Crew), not on Kimsuky.
  EXPECT_TRUE(has_tint(list, 10, 60, frames[0].left, frames[0].right, k_accent));
  EXPECT_FALSE(has_tint(list, 10, 60, frames[1].left, frames[1].right, k_accent));
  EXPECT_TRUE(has_tint(list, 10, 60, frames[2].left, frames[2].right, k_accent));

  // "rus" leaves the actor from Russia and the one whose name holds it.
  const auto filter = find_block(list, k_field, 100, 90);
  ASSERT_TRUE(filter);
  type_into(*filter, "rus");
  park_pointer();
  capture_when([](const Capture& c) { return frames_along(c, 100, 90).size() == 2; }, "actors-filtered");

  // The first actor's detail: its techniques start with T1059.001 (prevalence "medium", then
  // "low", "high" and none), whose id opens its ATT&CK page.
  x11_.click(window_, 40, frames[0].left + 10);
  park_pointer();
  const int detail_left = list.width / 2 + 12;
  const auto technique_rows = [&](const Capture& c) {
    std::vector<int> tops;
    for (int y = frames[0].left; y < c.height; ++y) {
      if (has_tint(c, detail_left, detail_left + 40, y, y, k_accent) &&
          !has_tint(c, detail_left, detail_left + 40, y - 1, y - 1, k_accent)) {
        tops.push_back(y);
      }
    }
    return tops;
  };
  const Capture detail = capture_when([&](const Capture& c) { return technique_rows(c).size() == 4; }, "actor-detail");
  save_shot(detail, "actors.png");
  const auto rows = technique_rows(detail);
  ASSERT_EQ(rows.size(), 4u);
  x11_.click(window_, detail_left + 10, rows[0] + 4);
  EXPECT_EQ(wait_for_opener(2), (std::vector<std::string>{"1", "https://attack.mitre.org/techniques/T1059/001/"}));
}

TEST_F(AnalysisViews, AttackFlowWindowDrawsOneCardPerStep) {
  start();
  const auto rows = item_rows();
  ASSERT_EQ(rows.size(), 2u);

  // Three cards: the bar of 0.82 filled to about 82 %, that of 1.5 to the end, that of -0.2
  // an empty trough.
  press(rows[0], 3);
  const Capture flow = capture_when([](const Capture& c) { return bars(c).size() == 3; }, "attack-flow");
  save_shot(flow, "attack_flow.png");
  const auto found = bars(flow);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NEAR(found[0].filled, 197, 3);
  EXPECT_EQ(found[1].filled, 240);
  EXPECT_EQ(found[2].filled, 0);
  EXPECT_EQ(found[0].trough.left, found[2].trough.left);

  // An item without a document: no card, no bar. The window covers the table, so it is
  // closed first.
  close_window();
  press(rows[1], 3);
  capture_when([](const Capture& c) { return title_bar(c) && bars(c).empty(); }, "attack-flow-none");
  EXPECT_EQ(frames_along(x11_.capture(window_), 100, 90).size(), 0u);
}

// A flow or an actor list that cannot be read says so in the error colour, where the flow window
// used to say that the item has no flow.
TEST_F(AnalysisViews, FailedFlowAndActorReadsShowTheirErrors) {
  start();
  const auto rows = item_rows();
  ASSERT_EQ(rows.size(), 2u);
  {
    auto db = db::Db::open(db_path().string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DROP TABLE item_attack_flows; PRAGMA foreign_keys = OFF; DROP TABLE ref_actors;"));
  }
  constexpr std::uint32_t k_error = 0xDC4242;
  const auto error_below = [](int top) {
    return [top](const Capture& c) { return has_tint(c, 0, c.width - 1, top, c.height - 1, k_error); };
  };
  press(rows[0], 3);
  const Capture flow = capture_when(
      [&](const Capture& c) {
        const auto title = title_bar(c);
        return title && error_below(title->left)(c);
      },
      "attack-flow-failed");
  save_shot(flow, "attack_flow_failed.png");
  EXPECT_TRUE(bars(flow).empty());
  close_window();

  choose_tab_right(2);
  const Capture before = x11_.capture(window_);
  ASSERT_FALSE(error_below(40)(before));
  const auto top_buttons = runs(before, 6, 0, before.width - 1, button_face, 20);
  ASSERT_FALSE(top_buttons.empty());
  x11_.click(window_, top_buttons[0].left + 4, 6); // "↻ Refresh"
  park_pointer();
  capture_when(error_below(40), "actors-failed");
}

TEST_F(AnalysisViews, MitreTechniquesStartsAJobForEveryRequest) {
  cli_.on("update-techniques", StandInBehaviour().held());
  start();
  const auto rows = item_rows();
  ASSERT_EQ(rows.size(), 2u);
  press(rows[0], 2);
  auto seen = cli_.wait_for_runs(1, 10s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"update-techniques", "1"}));
  EXPECT_EQ(seen[0].cwd, fs::canonical(work_.path()).string());
  EXPECT_EQ(seen[0].db, fs::canonical(db_path()).string());
  capture_when([](const Capture& c) { return title_bar(c).has_value(); }, "techniques-window");

  // The same button on the other row while the first child still runs starts a second one.
  close_window();
  press(rows[1], 2);
  seen = cli_.wait_for_runs(2, 10s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"update-techniques", "2"}));
  cli_.release();
}

} // namespace
} // namespace cti::test
