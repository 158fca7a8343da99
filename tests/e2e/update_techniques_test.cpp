/*
 * Runs the update-techniques command against a seeded database and checks which techniques each
 * item gets. SetUp gives every test two items of text and a map in the working folder, and
 * techniques() reads back what a run stored, sorted by technique ID. The tests cover phrase
 * matches and misses, repeated runs that add nothing, falling back to the config/ map, items
 * without text, and a broken map that fails either one command or every command at start-up.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

// A map in the working folder; the program's config/ holds the shipped one.
const std::string k_fixture_map = R"(- technique_id: T1566
  technique_name: Phishing
  phrases: [spear-phishing]
- technique_id: T1105
  technique_name: Ingress Tool Transfer
  phrases: [loader]
- technique_id: T1059.001
  technique_name: PowerShell
  phrases: [powershell]
- {technique_id: T1027, technique_name: First, phrases: [not in the text]}
- {technique_id: T1027, technique_name: Second, phrases: [lure]}
- {technique_id: T1027, technique_name: Third, phrases: [lure]}
- {technique_id: T1486, technique_name: Data Encrypted for Impact, phrases: [spear-phishing]}
)";

class UpdateTechniques : public ::testing::Test {
protected:
  void SetUp() override {
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    ASSERT_TRUE(db::init_schema(db));
    for (const std::string content : {
             // A spear phishing lure with a downloader; PowerShell only inside a link.
             "Operators sent a Spear phishing lure with a downloader. Details: HTTPS://x.example/powershell.",
             // The text's own hyphen stays, so the phrase "spear-phishing" (read "spear phishing") misses it.
             "A spear-phishing e-mail was sent.",
         }) {
      // The counter gives each item its own item_url, and the tests refer to the two items by IDs
      // 1 and 2.
      ASSERT_TRUE(db.execute("INSERT INTO items (source, source_url, item_url, content) VALUES ('s', 's', ?1, ?2)",
                             "https://s/" + std::to_string(++items_), content));
    }
    // This map, not the one under config/, decides every run until a test removes or rewrites it.
    sandbox_.write_file("attack_map.yaml", k_fixture_map);
  }

  std::vector<std::string> techniques(int item) {
    std::vector<std::string> out;
    auto db = db::Db::open(sandbox_.db_path().string()).value();
    // Sorting by technique_id makes the comparisons independent of insertion order, and each row
    // joins ID and name with a space, as in "T1566 Phishing".
    auto stmt = db.prepare("SELECT technique_id || ' ' || technique_name FROM item_techniques WHERE item_id = ?1 "
                           "ORDER BY technique_id")
                    .value();
    EXPECT_TRUE(stmt.bind(1, item));
    while (stmt.step().value()) {
      out.push_back(stmt.get_text(0).value());
    }
    return out;
  }

  Sandbox sandbox_;
  int items_ = 0;
};

TEST_F(UpdateTechniques, MapsWithTheWorkingFolderMapAndAddsEachTechniqueOnce) {
  RunResult run = sandbox_.run({"update-techniques", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Four techniques match item 1: "Spear phishing" gives T1566 and T1486, "loader" inside
  // "downloader" gives T1105, and "lure" gives T1027. The word powershell, which appears only in
  // the link, gives nothing.
  EXPECT_EQ(run.out, "Inserted 4 techniques\n");
  // T1027 has three entries: First's phrase is absent, while Second and Third both match "lure".
  // The row carries Second's name, so the earliest matching entry names the technique, and the
  // technique is added only once.
  EXPECT_EQ(techniques(1), (std::vector<std::string>{"T1027 Second", "T1105 Ingress Tool Transfer",
                                                     "T1486 Data Encrypted for Impact", "T1566 Phishing"}));

  // A second run over item 1 finds every technique already stored, so it inserts none.
  EXPECT_EQ(sandbox_.run({"update-techniques", "1"}).out, "Inserted 0 techniques\n");
  // Item 2's hyphenated text misses the working map's phrase, so nothing is stored for it.
  EXPECT_EQ(sandbox_.run({"update-techniques", "2"}).out, "Inserted 0 techniques\n");
  // An ID that names no item still prints a count of zero.
  EXPECT_EQ(sandbox_.run({"update-techniques", "42"}).out, "Inserted 0 techniques\n");
  EXPECT_EQ(techniques(1).size(), 4u);
  EXPECT_TRUE(techniques(2).empty());

  // Without a map in the working folder the one under config/ maps the item.
  std::filesystem::remove(sandbox_.dir() / "attack_map.yaml");
  // The config/ map does match item 2's hyphenated text and gives exactly T1566.
  EXPECT_EQ(sandbox_.run({"update-techniques", "2"}).out, "Inserted 1 techniques\n");
  EXPECT_EQ(techniques(2), std::vector<std::string>{"T1566 Phishing"});
}

TEST_F(UpdateTechniques, AnItemOfARuleFileHasNoTextAndNoTechniques) {
  sandbox_.write_file("rules/r.yar", "rule powershell_loader { condition: true }\n");
  // The rule file becomes item 3. Its rule name holds powershell and loader, yet the item has no
  // text to match.
  ASSERT_EQ(sandbox_.run({"ingest-other", "--dir", "rules", "--kind", "yara"}).exit_code, 0);
  const RunResult run = sandbox_.run({"update-techniques", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Inserted 0 techniques\n");
  EXPECT_TRUE(techniques(3).empty());
}

TEST_F(UpdateTechniques, ABrokenWorkingFolderMapFailsTheCommandButNotTheStartUp) {
  struct Case {
    std::string map;
    std::string error;
  };
  // Each map is broken in a different way: an entry without phrases, a repeated key, a second YAML
  // document, a file with no entries, and a byte that is not valid UTF-8. The last fails when the
  // file is read, not when it is parsed.
  const std::vector<Case> cases{
      {"- {technique_id: T1, technique_name: N}\n", "failed to parse attack_map.yaml"},
      {"- {technique_id: T1, technique_id: T2, technique_name: N, phrases: []}\n", "failed to parse attack_map.yaml"},
      {"- {technique_id: T1, technique_name: N, phrases: []}\n---\n- {technique_id: T2, technique_name: N, phrases: "
       "[]}\n",
       "failed to parse attack_map.yaml"},
      {"# nothing but a comment\n", "failed to parse attack_map.yaml"},
      {"- {technique_id: T1, technique_name: \"caf\xE9\", phrases: []}\n",
       "failed to read attack map yaml at 'attack_map.yaml'"},
  };
  for (const Case& c : cases) {
    sandbox_.write_file("attack_map.yaml", c.map);
    const RunResult run = sandbox_.run({"update-techniques", "1"});
    EXPECT_EQ(run.exit_code, 1) << c.map;
    EXPECT_NE(run.err.find("Error: " + c.error + "\n"), std::string::npos) << c.map << run.err;
    // The start-up check reads config/attack_map.yaml, so other commands still run.
    EXPECT_EQ(sandbox_.run({"stats"}).exit_code, 0) << c.map;
  }
  // None of the failed runs stored anything for item 1.
  EXPECT_TRUE(techniques(1).empty());
}

TEST_F(UpdateTechniques, TheStartUpChecksTheConfigFolderMapForEveryCommand) {
  // A broken map under config/ stops the start-up check, so even stats fails.
  sandbox_.write_file("config/attack_map.yaml", "- {technique_id: T1, technique_name: N}\n");
  const RunResult run = sandbox_.run({"stats"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Error: failed to parse attack_map.yaml\n"), std::string::npos) << run.err;
}

} // namespace
} // namespace cti::test
