/*
 * Tests the reading of ATT&CK rule maps: parse_attack_map on YAML held in memory, load_attack_map
 * on files, encode_rules and decode_rules for the cache format, and load_attack_map_cached, which
 * joins them. The cache is keyed on check_note::note_for of the map text and falls back to a parse
 * whenever that key or the decoding fails. The tests that write files use their own test::TempDir,
 * so runs share no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MITRETech/attack_map.hpp"
#include "check_note/check_note.hpp"
#include "sandbox.hpp"
#include "text/text_file.hpp"

namespace cti::mitretech {
namespace {

// Rules keep file order. An unknown key ("notes") is ignored, block and flow forms may be mixed,
// and a repeated id (T1566) stays a separate rule instead of being merged.
TEST(ParseAttackMap, ReadsRulesInFileOrder) {
  const auto rules = parse_attack_map(R"(# rules
- technique_id: T1566
  technique_name: Phishing
  phrases: [spear-phishing, malicious attachment]
  notes: ignored
- technique_id: T1059.001
  technique_name: PowerShell
  phrases:
- {technique_id: T1566, technique_name: Phishing again, phrases: ['']}
)");
  ASSERT_TRUE(rules) << rules.error().message;
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].technique_id, "T1566");
  EXPECT_EQ((*rules)[0].phrases, (std::vector<std::string>{"spear-phishing", "malicious attachment"}));
  EXPECT_EQ((*rules)[1].technique_name, "PowerShell");
  // A "phrases:" key with no value reads as an empty list, but an explicit "~" is refused in the
  // cases below.
  EXPECT_TRUE((*rules)[1].phrases.empty());
  EXPECT_EQ((*rules)[2].technique_name, "Phishing again");
  // "['']" gives one empty phrase, and the parser keeps it.
  EXPECT_EQ((*rules)[2].phrases, std::vector<std::string>{""});
}

// Each case either parses to an empty rule list (empty `error`) or fails with a message containing
// `error`. The messages locate the fault by path, as "[0].phrases[0]".
TEST(ParseAttackMap, RefusesWhatIsNotAListOfRules) {
  struct Case {
    std::string yaml;
    std::string error; // empty: an empty rule list
  };
  const std::string rule = "- {technique_id: T1, technique_name: N, phrases: [p]}\n";
  // "---" and "[]" are empty lists. An empty text, or one with only a comment, has no value at all
  // and fails, as does a second document.
  const std::vector<Case> cases{
      {"---\n", ""},
      {"[]\n", ""},
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {rule + "---\n" + rule, "more than one document"},
      {"~\n", "invalid type: null, expected a sequence"},
      {"technique_id: T1\n", "invalid type: map, expected a sequence"},
      {"- text\n", "[0]: invalid type: string \"text\", expected struct TechRule"},
      {"-\n", "[0]: invalid type: null, expected struct TechRule"},
      {"- {technique_id: T1, technique_name: N}\n", "[0]: missing field `phrases`"},
      {"- {technique_name: N, phrases: []}\n", "missing field `technique_id`"},
      {"- {technique_id: T1, technique_id: T2, technique_name: N, phrases: []}\n", "duplicate field `technique_id`"},
      {"- {technique_id: [T1], technique_name: N, phrases: []}\n",
       "[0].technique_id: invalid type: sequence, expected a string"},
      {"- {technique_id: T1, technique_name: N, phrases: ~}\n", "[0].phrases: invalid type: null"},
      {"- {technique_id: T1, technique_name: N, phrases: ''}\n", "[0].phrases: invalid type: string"},
      {"- {technique_id: T1, technique_name: N, phrases: p}\n", "expected a sequence"},
      {"- {technique_id: T1, technique_name: N, phrases: [{a: b}]}\n", "[0].phrases[0]: invalid type: map"},
      {rule + "- {technique_id: T1\n", "end of map flow not found"},
  };
  for (const Case& c : cases) {
    const auto rules = parse_attack_map(c.yaml);
    if (c.error.empty()) {
      ASSERT_TRUE(rules) << c.yaml << " -> " << rules.error().message;
      EXPECT_TRUE(rules->empty()) << c.yaml;
    } else {
      ASSERT_FALSE(rules) << c.yaml;
      // Only a fragment is compared, so the test pins what names the fault and not the full
      // wording.
      EXPECT_NE(rules.error().message.find(c.error), std::string::npos) << c.yaml << " -> " << rules.error().message;
    }
  }
}

// A read failure names the path and carries the system cause. A parse failure has a fixed message
// whatever the file is called, with the parser's text as its only cause.
TEST(LoadAttackMap, ReadAndParseFailuresCarryTheirContext) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "attack_map.yaml").string();
  const auto absent = load_attack_map(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "failed to read attack map yaml at '" + missing + "'");
  EXPECT_EQ(absent.error().causes, std::vector<std::string>{"No such file or directory"});

  const std::string latin1 = (dir.path() / "latin1.yaml").string();
  // The lone 0xE9 byte is not valid UTF-8, so the file is refused while being read, with the same
  // message as a missing file.
  std::ofstream(latin1) << "- {technique_id: T1, technique_name: \"caf\xE9\", phrases: []}\n";
  const auto invalid = load_attack_map(latin1);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "failed to read attack map yaml at '" + latin1 + "'");

  const std::string broken = (dir.path() / "broken.yaml").string();
  std::ofstream(broken) << "- {technique_id: T1}\n";
  const auto unparsable = load_attack_map(broken);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().message, "failed to parse attack_map.yaml");
  ASSERT_EQ(unparsable.error().causes.size(), 1u);
  EXPECT_NE(unparsable.error().causes[0].find("missing field `technique_name`"), std::string::npos);

  const std::string good = (dir.path() / "good.yaml").string();
  std::ofstream(good) << "- {technique_id: T1, technique_name: N, phrases: [a]}\n";
  EXPECT_EQ(load_attack_map(good).map([](const auto& rules) { return rules.size(); }), 1u);
}

// The encoding keeps empty phrases, newlines, surrounding blanks, multibyte UTF-8, an empty name
// and an empty phrase list.
TEST(LoadAttackMap, RulesComeBackWholeFromTheirEncoding) {
  const std::vector<TechRule> rules{{"T1", "Name", {"a", "", "12\n34", " spaced ", "caf\xC3\xA9"}}, {"T2", "", {}}};
  const std::string encoded = encode_rules(rules);
  const auto decoded = decode_rules(encoded);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[0].technique_name, "Name");
  EXPECT_EQ((*decoded)[0].phrases, rules[0].phrases);
  EXPECT_EQ((*decoded)[1].technique_id, "T2");
  EXPECT_TRUE((*decoded)[1].phrases.empty());
  // A count of zero with nothing after it is a valid empty list.
  EXPECT_TRUE(decode_rules("0\n"));
  // These are refused: a truncated encoding, a trailing byte, a count of 9 with no rules after it,
  // an empty input and an oversized number.
  for (const std::string& damaged : {encoded.substr(0, encoded.size() - 1), encoded + "x", std::string("9\n"),
                                     std::string(""), std::string("1\n99999999999999999999\n")}) {
    EXPECT_FALSE(decode_rules(damaged)) << damaged;
  }
}

// The cache lies in a folder that does not exist yet, and the first load creates it.
TEST(LoadAttackMap, CachedRulesAreThoseOfTheMapAsItStands) {
  test::TempDir dir;
  const std::string map = (dir.path() / "attack_map.yaml").string();
  const std::filesystem::path cache = dir.path() / "cache" / "attack_map_rules";
  std::ofstream(map) << "- {technique_id: T1, technique_name: N, phrases: [a, b]}\n";
  const auto first = load_attack_map_cached(map, cache);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0].phrases, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(std::filesystem::exists(cache));

  // A run on the same content reads the rules from the cache: here one altered behind its back.
  const std::string tag = check_note::note_for(text::read_text_file(map).value()).value();
  // A cache file is the map's note followed by the encoded rules. Getting T9 back shows that the
  // second load read the cache and not the map.
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << tag << encode_rules({{"T9", "From the cache", {"z"}}});
  const auto again = load_attack_map_cached(map, cache);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].technique_id, "T9");

  // A damaged cache, or a map that changed, means a parse.
  std::ofstream(cache, std::ios::binary | std::ios::trunc) << tag << "1\n";
  // The note matches, but "1\n" does not decode, so the map is parsed again and gives T1.
  EXPECT_EQ(load_attack_map_cached(map, cache).map([](const auto& r) { return r[0].technique_id; }), "T1");
  std::ofstream(map) << "- {technique_id: T2, technique_name: N, phrases: [c]}\n";
  EXPECT_EQ(load_attack_map_cached(map, cache).map([](const auto& r) { return r[0].technique_id; }), "T2");
  // The new text matches no note, so it is parsed, and its parse error comes back instead of
  // cached rules.
  std::ofstream(map) << "- {technique_id: T3}\n";
  const auto broken = load_attack_map_cached(map, cache);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "failed to parse attack_map.yaml");
}

} // namespace
} // namespace cti::mitretech
