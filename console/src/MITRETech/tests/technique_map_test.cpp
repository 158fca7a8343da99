/*
 * Tests the text side of technique mapping (looks_like_link, search_body, match_techniques) with
 * tables of cases, then map_item_techniques against a real database. The MapItem fixture gives
 * each test a fresh folder holding a database with the schema and a three-rule map file. Items are
 * added through its helper, and the rows it writes are counted in item_techniques. The database
 * tests cover both adding rows and rolling back on failure.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "MITRETech/technique_map.hpp"
#include "db/schema.hpp"
#include "sandbox.hpp"

namespace cti::mitretech {
namespace {

using Matches = std::vector<TechniqueMatch>;

// "s1. s2. ... sN." : N numbered sentences.
std::string numbered(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    // Appended piece by piece: GCC 12 takes `"s" + std::to_string(i)` for an overlapping copy.
    text += 's';
    text += std::to_string(i);
    text += ". ";
  }
  // numbered(3) is "s1. s2. s3. ", and search_body collapses the trailing blank.
  return text;
}

// The prefix must open the token, so a link inside "(" is kept. "http:/" is too short. U+0130 is
// not ASCII, so its bytes are not folded to "h".
TEST(TechniqueMap, LooksLikeLink) {
  EXPECT_TRUE(looks_like_link("HTTPS://x"));
  EXPECT_TRUE(looks_like_link("http://"));
  EXPECT_TRUE(looks_like_link("Www.example.com"));
  EXPECT_FALSE(looks_like_link("http:/"));
  EXPECT_FALSE(looks_like_link("(https://x)"));
  EXPECT_FALSE(looks_like_link("ftp://x"));
  EXPECT_FALSE(looks_like_link("\u0130ttps://x")); // only ASCII letters fold
}

TEST(TechniqueMap, SearchBodyPipeline) {
  struct Case {
    std::string content;
    std::optional<std::string> body;
  };
  // Links are dropped only as whole tokens. A "[[" span ends at the first "]]", so a nested "[["
  // is not counted, and an unclosed "[[z" stays. U+00A0 and U+2003 count as whitespace. Every "."
  // ends a sentence and gains a blank, so "1.5" becomes "1. 5". U+0130 lower-cases to "i" plus a
  // combining dot. With 10 sentences, skipping 5 and 5 leaves nothing, so all are kept. With 11,
  // only s6 is kept.
  const std::vector<Case> cases{
      {"See https://x.example/a and WWW.Example.com or HTTP://X, then (https://glued) stays",
       "see and or then (https://glued) stays"},
      {"[[a [[b]] c]] d", "c]] d"},
      {"x [[y]] [[z", "x [[z"},
      {"one\n\t two\u00a0\u2003three", "one two three"},
      {"Wait... what? Yes! 1.5 million", "wait. . . what? yes! 1. 5 million"},
      {"\u0130STANBUL", "i\u0307stanbul"},
      {numbered(10), "s1. s2. s3. s4. s5. s6. s7. s8. s9. s10."},
      {numbered(11), "s6."},
      {numbered(30), "s6. s7. s8. s9. s10. s11. s12. s13. s14. s15. s16. s17. s18. s19. s20. s21. s22. s23. s24. s25."},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"https://a.example www.b.example", std::nullopt},
      {"[[only markup]]", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search_body(c.content, {5, 5}), c.body) << c.content;
  }
  // From 3 sentences, skipping 1 and 1 leaves s2.
  EXPECT_EQ(search_body(numbered(3), {1, 1}), "s2.");
  EXPECT_EQ(search_body(numbered(3), {2, 1}), "s1. s2. s3."); // nothing left between: all kept
}

// "-" and "_" in a phrase read as blanks, but the body is not rewritten, so "spear-phishing" in
// the body misses. "loader" matches inside "downloader", and T1105 comes back once although two of
// its rules match. The results follow rule order.
TEST(TechniqueMap, PhrasesMatchAsLowerCaseSubstrings) {
  const std::vector<TechRule> rules{
      {"T1566.001", "Spearphishing Attachment", {"spear-phishing"}},
      {"T1566.002", "Spearphishing Link", {"Spear_Link"}},
      {"T1105", "Ingress Tool Transfer", {"nothing here", "loader"}},
      {"T1059.001", "PowerShell", {"PowerShell"}},
      {"T1105", "Tool Transfer, second name", {"loader"}},
      {"T1027", "Obfuscated Files or Information", {}},
  };
  EXPECT_EQ(match_techniques(rules, "a spear phishing downloader ran powershell"),
            (Matches{{"T1566.001", "Spearphishing Attachment"},
                     {"T1105", "Ingress Tool Transfer"},
                     {"T1059.001", "PowerShell"}}));
  EXPECT_EQ(match_techniques(rules, "a spear-phishing spear link"), (Matches{{"T1566.002", "Spearphishing Link"}}));

  // A repeated id takes the name of its first rule that matches.
  const std::vector<TechRule> repeated{{"T1", "First", {"absent"}}, {"T1", "Second", {"x"}}, {"T1", "Third", {"x"}}};
  // The name comes from the first rule with a matching phrase, not from the first rule with that
  // id.
  EXPECT_EQ(match_techniques(repeated, "x"), (Matches{{"T1", "Second"}}));

  // An empty phrase matches every body.
  EXPECT_EQ(match_techniques({{"T2", "Any", {""}}}, "s."), (Matches{{"T2", "Any"}}));

  // Letters beyond ASCII are lower-cased as the body is, after and before ASCII phrases.
  const std::vector<TechRule> mixed{
      {"T3", "Ascii", {"Long-Name Phrase Of Ascii"}}, {"T4", "Greek", {"ΚΛΕΙΔΙ_Καταγραφή"}}, {"T5", "Short", {"Ok"}}};
  EXPECT_EQ(match_techniques(mixed, "κλειδι καταγραφή long name phrase of ascii ok"),
            (Matches{{"T3", "Ascii"}, {"T4", "Greek"}, {"T5", "Short"}}));
}

// The phrases are looked up through an index of the body's byte pairs: it must answer exactly as
// a plain search does, at the body's ends, with overlaps, and for bytes above 0x7f.
TEST(TechniqueMap, MatchesWhereAPlainSearchFinds) {
  const std::string body = "aab ab\xC3\xA9t\xC3\xA9 x. abab zz";
  const std::vector<std::string> phrases{"",     "a",        "z",  "q",   "aa",       "aab",        "aab ab", "bab",
                                         "abab", "ababa",    "zz", "zzz", "\xC3\xA9", "t\xC3\xA9 ", "\xA9t",  "x. a",
                                         body,   body + " ", "ba", "b a", " zz",      "abx"};
  std::vector<TechRule> rules;
  Matches expected;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    std::string id(1, 'T');
    id += std::to_string(i);
    rules.push_back({id, phrases[i], {phrases[i]}});
    // The expected result is plain std::string::find. Bytes are matched, so "\xA9t", which starts
    // inside a UTF-8 letter, matches, while the body with a blank added is too long.
    if (body.find(phrases[i]) != std::string::npos) {
      expected.emplace_back(id, phrases[i]);
    }
  }
  EXPECT_EQ(match_techniques(rules, body), expected);
  // An empty body matches only the empty phrase, and "a" does not match "aa".
  EXPECT_EQ(match_techniques(rules, ""), (Matches{{"T0", ""}}));
  EXPECT_EQ(match_techniques(rules, "a"), (Matches{{"T0", ""}, {"T1", "a"}}));
}

class MapItem : public ::testing::Test {
protected:
  MapItem() : db(db::Db::open((dir.path() / "ti.db").string()).value()) {
    EXPECT_TRUE(db::init_schema(db));
    map_path = (dir.path() / "map.yaml").string();
    std::ofstream(map_path)
        << "- {technique_id: T1059.001, technique_name: PowerShell, phrases: [powershell]}\n"
           "- {technique_id: T1105, technique_name: Ingress Tool Transfer, phrases: [loader]}\n"
           "- {technique_id: T1486, technique_name: Data Encrypted for Impact, phrases: [ransom]}\n";
  }

  // Each item gets its own item_url from the counter. A missing `content` is stored as NULL.
  std::int64_t add_item(const std::optional<std::string>& content) {
    EXPECT_TRUE(db.execute("INSERT INTO items (source, source_url, item_url, content) VALUES ('s', 's', ?1, ?2)",
                           "https://s/" + std::to_string(++items), content));
    return db.last_insert_rowid();
  }

  // Counts rows for all items together.
  std::int64_t stored() {
    return db.query_row("SELECT count(*) FROM item_techniques", [](db::Stmt& s) { return s.get_int(0); }).value();
  }

  test::TempDir dir;
  db::Db db;
  std::string map_path;
  int items = 0;
};

TEST_F(MapItem, AddsEachTechniqueOnce) {
  const std::int64_t item = add_item("The loader started PowerShell.");
  EXPECT_EQ(map_item_techniques(db, item, {5, 5}, map_path), 2u);
  // The rows already exist, so a second run adds none. The stored name is the one from the rule.
  EXPECT_EQ(map_item_techniques(db, item, {5, 5}, map_path), 0u);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(db.query_row("SELECT technique_name FROM item_techniques WHERE technique_id = 'T1105'",
                         [](db::Stmt& s) { return s.get_text(0); }),
            "Ingress Tool Transfer");

  // An unknown item, blank text and NULL content each give 0 rather than an error.
  EXPECT_EQ(map_item_techniques(db, 999, {5, 5}, map_path), 0u);
  EXPECT_EQ(map_item_techniques(db, add_item("   "), {5, 5}, map_path), 0u);
  EXPECT_EQ(map_item_techniques(db, add_item(std::nullopt), {5, 5}, map_path), 0u); // stored without text
  EXPECT_EQ(stored(), 2);
}

TEST_F(MapItem, FailuresComeBackWithTheirCause) {
  // No item exists yet, but the map read fails first, so its error comes back instead of 0.
  const auto no_map = map_item_techniques(db, 1, {5, 5}, (dir.path() / "absent.yaml").string());
  ASSERT_FALSE(no_map);
  EXPECT_EQ(no_map.error().message,
            "failed to read attack map yaml at '" + (dir.path() / "absent.yaml").string() + "'");

  // The second insert fails: the first one goes back with it.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON item_techniques WHEN NEW.technique_id = 'T1486' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The text matches T1105 and then T1486. The trigger refuses T1486, and the T1105 row goes back
  // with it. Afterwards no transaction is left open, and the trigger's message is the cause.
  const auto refused = map_item_techniques(db, add_item("A loader, then ransom notes."), {5, 5}, map_path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to upsert item_techniques");
  EXPECT_EQ(refused.error().causes.at(0), "refused");
  EXPECT_EQ(stored(), 0);
  EXPECT_FALSE(db.in_transaction());
}

} // namespace
} // namespace cti::mitretech
