/*
 * Tests ingest_rule_dir and rules_item_id on the EmptyStore fixture. The fixture writes files into
 * the fixture's temporary folder, builds the paths to import, and reads the stored artifacts back
 * as name and content pairs. The tests check that each regular file of a tree is stored once per
 * text, under its bare file name. Links inside the tree are skipped, while a link given as the
 * root is followed. Each call prints one count line, all calls share one rule-import item, and a
 * file that is not UTF-8 stops the import with an error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rules/rule_import.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::rules {
namespace {

namespace fs = std::filesystem;

class RuleImport : public store::testing::EmptyStore {
protected:
  void write(const fs::path& relative, const std::string& content) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    // Binary mode keeps the "\r\n" line ends byte for byte, so stored content can be compared
    // exactly.
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string root(const std::string& name = "rules") const { return (dir.path() / name).string(); }

  // A set makes the check independent of row order.
  std::set<std::pair<std::string, std::string>> stored() {
    auto stmt = db.prepare("SELECT name, content FROM artifacts").value();
    std::set<std::pair<std::string, std::string>> rows;
    while (stmt.step().value()) {
      rows.emplace(stmt.get_text(0).value(), stmt.get_text(1).value());
    }
    return rows;
  }
};

TEST_F(RuleImport, StoresEveryRegularFileOfTheTreeUnderItsBareName) {
  write("rules/a.yar", "rule a { condition: true }\r\n");
  write("rules/deep/er/b.yml", "title: b\n");
  write("rules/deep/same.txt", "rule a { condition: true }\r\n");
  // The check below shows this name, which is not valid UTF-8, is stored as rule.txt.
  write(std::string("rules/bad\xFF") + "name", "text");
  write("outside/c.yar", "outside");
  fs::create_symlink(dir.path() / "outside", dir.path() / "rules" / "link");
  fs::create_symlink(dir.path() / "outside" / "c.yar", dir.path() / "rules" / "file_link");

  // Four regular files, two of the same text, give 3 new rows; neither link adds c.yar.
  EXPECT_EQ(ingest_rule_dir(db, root(), "yara", out).value(), 3u);
  const auto rows = stored();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows.contains({"b.yml", "title: b\n"}));
  EXPECT_TRUE(rows.contains({"rule.txt", "text"}));
  // One row for the two files of the same text, under whichever name came first.
  EXPECT_TRUE(rows.contains({"a.yar", "rule a { condition: true }\r\n"}) ||
              rows.contains({"same.txt", "rule a { condition: true }\r\n"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE item_url = 'local://rules' AND source = 'local-rule-import' "
                  "AND source_url = 'file:///' AND title = 'Local Rule Imports' AND first_seen_at IS NOT NULL"),
            1);

  // Again, and under another kind; a path that names one file, or a link to the folder.
  EXPECT_EQ(ingest_rule_dir(db, root(), "yara", out).value(), 0u);
  EXPECT_EQ(ingest_rule_dir(db, root("outside/c.yar"), "sigma", out).value(), 1u);
  fs::create_symlink(dir.path() / "outside", dir.path() / "top_link");
  // c.yar is counted again under the kind "other", so an earlier import of the same text under
  // another kind does not block it.
  EXPECT_EQ(ingest_rule_dir(db, root("top_link"), "other", out).value(), 1u);
  // A root that does not exist yields 0 and a count line, not an error.
  EXPECT_EQ(ingest_rule_dir(db, root("missing"), "yara", out).value(), 0u);
  EXPECT_EQ(out.str(), "[+] Ingested 3 yara rules from " + root() + "\n[+] Ingested 0 yara rules from " + root() +
                           "\n[+] Ingested 1 sigma rules from " + root("outside/c.yar") +
                           "\n[+] Ingested 1 other rules from " + root("top_link") +
                           "\n[+] Ingested 0 yara rules from " + root("missing") + "\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(rules_item_id(db).value(), 1);
}

TEST_F(RuleImport, AFileThatIsNotUtf8EndsTheImport) {
  write("rules/bin.yar", "rule \xFF\xFE");
  const auto failed = ingest_rule_dir(db, root(), "yara", out);
  ASSERT_FALSE(failed);
  // The error names the full path of the offending file.
  EXPECT_EQ(failed.error().message, "stream did not contain valid UTF-8: " + root() + "/bin.yar");
  EXPECT_EQ(out.str(), "");
  // The item is created before any file is read, so it outlives the failure.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1); // the rule-import item stays
}

TEST_F(RuleImport, NoRuleImportItemBeforeTheFirstImport) {
  const auto missing = rules_item_id(db);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

} // namespace
} // namespace cti::rules
