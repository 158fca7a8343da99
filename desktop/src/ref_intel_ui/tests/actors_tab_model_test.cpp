/*
 * Checks the pure helpers of the Actors tab model on hand-built rows: filtering, list labels, fact
 * chips, technique ordering, cell text and grid column widths. Against a database file, it checks
 * how loading a detail sets the selection, the detail and the message. Most tests are tables that
 * pair each input with its exact expected output.
 */
#include <gtest/gtest.h>

#include "db/ref_schema.hpp"
#include "db/schema.hpp"
#include "ref_intel_ui/actors_tab_model.hpp"

namespace cti::ref_intel_ui {
namespace {

// Every row gets "rus" in its description and confidence, so any match through those fields would
// show up in the filter cases.
ActorRow actor(std::string name, std::optional<std::string> short_name = std::nullopt,
               std::optional<std::string> country = std::nullopt,
               std::optional<std::string> motivation = std::nullopt) {
  ActorRow row;
  row.canonical_name = std::move(name);
  row.short_name = std::move(short_name);
  row.origin_country = std::move(country);
  row.motivation = std::move(motivation);
  row.description = "rus in the description";
  row.confidence = "rus";
  return row;
}

std::vector<std::string> names(const std::vector<const ActorRow*>& rows) {
  std::vector<std::string> out;
  for (const ActorRow* row : rows) {
    out.push_back(row->canonical_name);
  }
  return out;
}

TEST(ActorsTab, FilterSearchesFourFieldsInLowerCase) {
  // The Greek row checks that case folding reaches beyond ASCII.
  const std::vector<ActorRow> rows{
      actor("APT28", "Fancy Bear", "Russia", "espionage"),
      actor("Kimsuky", std::nullopt, "North Korea", "financial"),
      actor("Rustock Crew"),
      actor("ΣΙΓΜΑ", "Ολυμπος", std::nullopt, "HACKTIVISM"),
  };
  const struct {
    std::string_view filter;
    std::vector<std::string> listed;
  } cases[] = {
      {"", {"APT28", "Kimsuky", "Rustock Crew", "ΣΙΓΜΑ"}},
      {"   ", {"APT28", "Kimsuky", "Rustock Crew", "ΣΙΓΜΑ"}},
      {"rus", {"APT28", "Rustock Crew"}},
      {"  RUS\t", {"APT28", "Rustock Crew"}},
      {"fancy", {"APT28"}},
      {"FINANCIAL", {"Kimsuky"}},
      {"hacktivism", {"ΣΙΓΜΑ"}},
      {"σιγμα", {"ΣΙΓΜΑ"}},
      {"ολυμπος", {"ΣΙΓΜΑ"}},
      {"description", {}}, // description, confidence and aliases are not searched
  };
  // "rus" matches APT28 through its origin country Russia and Rustock Crew through its name, but
  // not Kimsuky. Outer whitespace is dropped before matching, and a blank filter lists every row.
  for (const auto& c : cases) {
    EXPECT_EQ(names(matching_actors(rows, c.filter)), c.listed) << c.filter;
  }
  // The key trims outer whitespace and lowercases, keeping the inner space.
  EXPECT_EQ(actor_filter_key("  Cozy BEAR "), "cozy bear");
}

TEST(ActorsTab, ListLabelAndFactChips) {
  EXPECT_EQ(actor_list_label(actor("APT28", "Fancy Bear")), "APT28 (Fancy Bear)");
  // An empty short name still gets parentheses; only an absent one drops them.
  EXPECT_EQ(actor_list_label(actor("APT28", "")), "APT28 ()");
  EXPECT_EQ(actor_list_label(actor("APT28")), "APT28");

  ActorRow full = actor("APT28", std::nullopt, "  Russia ", "espionage");
  full.first_seen = "2004";
  full.last_seen = " \t";
  full.confidence = "High";
  // Each chip is padded with one space on each side, and its value is trimmed. A whitespace-only
  // last-seen value produces no chip.
  EXPECT_EQ(actor_fact_chips(full), (std::vector<std::string>{" Origin: Russia ", " Motivation: espionage ",
                                                              " First seen: 2004 ", " Confidence: High "}));
  ActorRow none;
  // A default row has no facts, so it gets no chips.
  EXPECT_TRUE(actor_fact_chips(none).empty());
}

TEST(ActorsTab, TechniquesSortedByPrevalenceDescendingAndStable) {
  const auto technique = [](std::string id, std::optional<std::string> prevalence) {
    ActorTechniqueRow t;
    t.technique_id = std::move(id);
    t.prevalence = std::move(prevalence);
    return t;
  };
  const std::vector<ActorTechniqueRow> stored{technique("T1003", "high"),       technique("T1027", std::nullopt),
                                              technique("T1059.001", "medium"), technique("T1105", "low"),
                                              technique("T1566", "medium"),     technique("T1570", "")};
  std::vector<std::string> ids;
  for (const auto& t : techniques_by_prevalence(stored)) {
    ids.push_back(t.technique_id);
  }
  // T1059.001 and T1566 share "medium" and keep their stored order. The result is a sorted copy,
  // as the unchanged stored[0] shows.
  EXPECT_EQ(ids, (std::vector<std::string>{"T1059.001", "T1566", "T1105", "T1003", "T1027", "T1570"}));
  EXPECT_EQ(stored[0].technique_id, "T1003");
}

TEST(ActorsTab, TechniqueCells) {
  // Only "high" in some ASCII case counts; padding, longer text, an accented letter, an empty
  // string and absence all fail.
  for (const char* high : {"high", "High", "HIGH", "hIgH"}) {
    EXPECT_TRUE(is_high_confidence(std::string(high))) << high;
  }
  for (const char* other : {"very high", "high ", " high", "", "hígh"}) {
    EXPECT_FALSE(is_high_confidence(std::string(other))) << other;
  }
  EXPECT_FALSE(is_high_confidence(std::nullopt));
  // A sub-technique's dot becomes a path separator in the ATT&CK address.
  EXPECT_EQ(technique_page_url("T1059.001"), "https://attack.mitre.org/techniques/T1059/001/");
  EXPECT_EQ(technique_page_url("T1566"), "https://attack.mitre.org/techniques/T1566/");
  // Absence shows as "-", while an empty string stays empty.
  EXPECT_EQ(cell_text(std::nullopt), "-");
  EXPECT_EQ(cell_text(std::string()), "");
  EXPECT_EQ(cell_text(std::string("execution")), "execution");
}

TEST(ActorsTab, TechniqueGridColumnsShareTheRoomAndKeepTheirHeaders) {
  // Headers and widest cells of ID, Technique, Tactic, Prevalence, Confidence.
  const TechniqueGridWidths header{10, 50, 30, 60, 65};
  // Each width is the larger of a column's header and its widest cell, except that Technique and
  // Tactic share whatever room is left after the other three.
  const struct {
    const char* name;
    float room;
    TechniqueGridWidths widest;
    TechniqueGridWidths widths;
  } cases[] = {
      {"room for every text", 700, {60, 300, 150, 20, 0}, {60, 300, 150, 60, 65}},
      {"Technique and Tactic share what is left", 485, {60, 300, 150, 20, 0}, {60, 200, 100, 60, 65}},
      {"a short tactic keeps its header", 270, {60, 300, 20, 20, 0}, {60, 55, 30, 60, 65}},
      {"no room: both headers whole", 150, {60, 300, 150, 20, 0}, {60, 50, 30, 60, 65}},
      {"a long prevalence takes its width first", 600, {60, 300, 150, 115, 0}, {60, 240, 120, 115, 65}},
  };
  // At 700, ID takes 60 and Prevalence and Confidence take their headers, 60 and 65, leaving 515:
  // enough for 300 and 150. At 485, 300 is left and splits 2:1 into 200 and 100. At 270, 85 is
  // left; Tactic holds its 30-point header and Technique gets 55. At 600 with Prevalence 115, 360
  // is left, which splits into 240 and 120.
  for (const auto& c : cases) {
    EXPECT_EQ(technique_grid_widths(c.room, header, c.widest), c.widths) << c.name;
  }
}

TEST(ActorsTab, LoadDetailKeepsTheSelectionInAllThreeOutcomes) {
  test::TempDir dir;
  // The load opens its own connection by path, so the test needs a file.
  const std::filesystem::path path = dir.path() / "ti.db";
  auto db = db::Db::open(path.string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::init_schema(*db));
  ASSERT_TRUE(db::init_ref_schema(*db));
  ASSERT_TRUE(db->exec("INSERT INTO ref_actors (id, canonical_name) VALUES (1, 'APT29'), (2, 'Lazarus')"));
  ActorsState actors;
  const auto load = [&](std::int64_t id) {
    load_actor_detail(actors, path, id);
    EXPECT_EQ(actors.selected_id, id); // at once, before the read
    gui::settle({&actors.detail_read});
  };

  // A stale message shows that a successful load clears it.
  actors.error = "older message";
  load(1);
  EXPECT_EQ(actors.selected_id, 1);
  ASSERT_TRUE(actors.detail);
  EXPECT_EQ(actors.detail->actor.canonical_name, "APT29");
  EXPECT_EQ(actors.error, std::nullopt);

  ASSERT_TRUE(db->exec("DELETE FROM ref_actors WHERE id = 2"));
  // A missing actor keeps the selection but clears the detail and reports "Actor not found".
  load(2);
  EXPECT_EQ(actors.selected_id, 2);
  EXPECT_EQ(actors.detail, std::nullopt);
  EXPECT_EQ(actors.error, "Actor not found");

  ASSERT_TRUE(db->exec("DROP TABLE ref_actor_aliases"));
  // A failing load also clears the detail, unlike a failing refresh, which keeps the old one.
  load(1);
  EXPECT_EQ(actors.selected_id, 1);
  EXPECT_EQ(actors.detail, std::nullopt);
  EXPECT_EQ(actors.error, "Failed to load actor detail: no such table: ref_actor_aliases");
}

} // namespace
} // namespace cti::ref_intel_ui
