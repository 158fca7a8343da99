#include <fstream>

#include <nlohmann/json.hpp>

#include "store/commands.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::store::testing {
namespace {

// Helpers that build requests for item c and inspect what they stored.
class Artifacts : public SeededStore {
protected:
  // Every request targets item c. file is left empty unless given, so content is the only source
  // by default.
  core::AddArtifactArgs add(std::string kind, std::string name, std::optional<std::string> content,
                            std::optional<std::string> file = {}) {
    return {.item_url = "https://c.example/3",
            .kind = std::move(kind),
            .name = std::move(name),
            .file = std::move(file),
            .content = std::move(content)};
  }

  // Joining name and content with '|' lets one string comparison check both. query_row reads the
  // artifact of item c under `kind`.
  std::string stored(std::string_view kind) {
    return db
        .query_row(
            "SELECT name || '|' || content FROM artifacts WHERE item_id = ?1 AND kind = ?2",
            [](db::Stmt& stmt) { return stmt.get_text(0); }, c, kind)
        .value();
  }

  // Writes in binary mode so the exact bytes reach the file with no newline translation. The file
  // goes in the fixture's temporary folder.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// The file wins over the given content ("ignored"). An empty name becomes the kind. Content is
// stored with its spaces untouched.
TEST_F(Artifacts, AddStoresContentAsGivenAndTheKindAsDefaultName) {
  const auto file = write("rule.yar", "rule from_file {}\n");
  ASSERT_TRUE(run_add_artifact(ctx, add("yara", "r1", "ignored", file.string())));
  ASSERT_TRUE(run_add_artifact(ctx, add("sigma", "", " padded ")));
  // The same content under the same kind is stored once; under another kind it is new.
  ASSERT_TRUE(run_add_artifact(ctx, add("sigma", "again", " padded ")));
  // kql has no special handling: any kind string is accepted.
  ASSERT_TRUE(run_add_artifact(ctx, add("kql", "", " padded ")));

  EXPECT_EQ(stored("yara"), "r1|rule from_file {}\n");
  // The name stays "sigma", not "again", because the second sigma add stored nothing new. The
  // count of 3 confirms this: one row each for yara, sigma and kql.
  EXPECT_EQ(stored("sigma"), "sigma| padded ");
  EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts WHERE item_id = " + std::to_string(c)), 3);
  EXPECT_EQ(out.str(), ""); // the dispatcher prints the confirmation
}

// Each refusal must give its exact message and list of causes, and no artifact may be left behind.
TEST_F(Artifacts, AddRefusesBadInputAndWritesNothing) {
  struct Case {
    core::AddArtifactArgs args;
    std::string message;
    std::vector<std::string> causes;
  };
  const auto missing = (dir.path() / "missing.yar").string();
  // A lone byte 0xE9 cannot start a valid UTF-8 sequence.
  const auto latin1 = write("latin1.yar", "caf\xe9").string();
  // A UTF-16 little-endian byte-order mark followed by "ru" in UTF-16. The length 6 is given
  // because the text holds NUL bytes, which would otherwise end the string.
  const auto utf16 = write("utf16.yar", std::string("\xff\xfer\0u\0", 6)).string();
  // Content made only of whitespace counts as empty, including the ideographic space U+3000.
  Case cases[] = {
      {add("yara", "", " \n\t\u3000\n"), "artifact content is empty; provide --file or --content", {}},
      {add("yara", "", std::nullopt), "artifact content is empty; provide --file or --content", {}},
      {add("yara", "", std::nullopt, missing), "reading file " + missing, {"No such file or directory"}},
      {add("yara", "", std::nullopt, latin1), "reading file " + latin1, {"stream did not contain valid UTF-8"}},
      {add("yara", "", std::nullopt, utf16), "reading file " + utf16, {"stream did not contain valid UTF-8"}},
  };
  // An unknown item is refused before the file is read.
  auto unknown = add("yara", "", std::nullopt, missing);
  // The file here is also missing, so the item-lookup error proves the lookup runs before any file
  // read.
  unknown.item_url = "https://nowhere.example";

  for (const auto& one : cases) {
    const auto result = run_add_artifact(ctx, one.args);
    ASSERT_FALSE(result) << one.message;
    EXPECT_EQ(result.error().message, one.message);
    EXPECT_EQ(result.error().causes, one.causes) << one.message;
  }
  const auto result = run_add_artifact(ctx, unknown);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Query returned no rows: no item with item_url=" + unknown.item_url);
  // None of the refused requests wrote a row for item c.
  EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts WHERE item_id = " + std::to_string(c)), 0);
}

// Sizes count UTF-8 bytes: "ruleé" is 6 (é takes two) and "日本" is 6 (three each). Rows sort by
// kind, then name, though b was added before a. An unknown URL prints its heading and no rows, and
// is not an error.
TEST_F(Artifacts, ListReportsByteSizesSortedByKindAndName) {
  ASSERT_TRUE(run_add_artifact(ctx, add("yara", "b", "ruleé")));
  ASSERT_TRUE(run_add_artifact(ctx, add("yara", "a", "rule")));
  ASSERT_TRUE(run_add_artifact(ctx, add("sigma", "z", "日本")));
  ASSERT_TRUE(run_list_artifacts(ctx, {.item_url = "https://c.example/3"}));
  ASSERT_TRUE(run_list_artifacts(ctx, {.item_url = "https://nowhere.example"}));
  EXPECT_EQ(out.str(), "Artifacts for https://c.example/3\n"
                       " - sigma: z (6 bytes)\n"
                       " - yara: a (4 bytes)\n"
                       " - yara: b (6 bytes)\n"
                       "Artifacts for https://nowhere.example\n");
}

// Each exported line is one compact JSON object whose keys come in alphabetical order. Item c's
// missing published time is written as "".
TEST_F(Artifacts, ExportWritesOneCompactSortedObjectPerLine) {
  // Holds a newline, escaped quotes, doubled backslashes and a non-ASCII é. The expected text
  // shows é written raw, while the newline and quotes are escaped.
  const std::string tricky = "rule q {\n  strings: $a = \"C:\\\\x\" \u00e9\n}";
  ASSERT_TRUE(run_add_artifact(ctx, add("yara", "tricky", tricky)));
  const auto path = dir.path() / "out.ndjson";
  ASSERT_TRUE(run_export_artifacts(
      ctx, {.kind = "yara", .out = path.string(), .days = 0, .include_junk = false, .limit = 100000}));
  EXPECT_EQ(out.str(), ""); // the dispatcher prints the confirmation

  // Newest item first: a (1 day), then c (3 days). "YARA" and the junk item's rule stay out.
  const std::string text = test::read_text(path);
  EXPECT_EQ(
      text,
      R"({"content":"rule a { condition: true }","item_url":"https://a.example/1","kind":"yara","name":"rule_a",)"
      R"("published_at":")" +
          ago(1, 2) +
          R"(","source":"Vendor A","title":"Alpha report"})"
          "\n"
          R"({"content":"rule q {\n  strings: $a = \"C:\\\\x\" é\n}","item_url":"https://c.example/3","kind":"yara",)"
          R"("name":"tricky","published_at":"","source":"Blog C","title":"Beta, with comma"})"
          "\n");
  // Parsing the second line back must give the original content exactly.
  const auto second = nlohmann::json::parse(text.substr(text.find('\n') + 1));
  EXPECT_EQ(second["content"], tricky);
}

// With a one-day window and junk allowed, only the junk item's rule is exported. With a kind that
// matches nothing, the file is still rewritten, and is now empty.
TEST_F(Artifacts, ExportWindowJunkAndNoMatch) {
  const auto path = dir.path() / "out.ndjson";
  ASSERT_TRUE(run_export_artifacts(
      ctx, {.kind = "yara", .out = path.string(), .days = 1, .include_junk = true, .limit = 100000}));
  const std::string text = test::read_text(path);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["name"], "junk_rule");

  ASSERT_TRUE(run_export_artifacts(
      ctx, {.kind = "none", .out = path.string(), .days = 0, .include_junk = false, .limit = 100000}));
  EXPECT_EQ(test::read_text(path), "");
}

} // namespace
} // namespace cti::store::testing
