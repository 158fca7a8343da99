#include <gtest/gtest.h>

#include <fstream>

#include "MITRETech/attack_map.hpp"
#include "sandbox.hpp"

namespace cti::mitretech {
namespace {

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
  EXPECT_TRUE((*rules)[1].phrases.empty());
  EXPECT_EQ((*rules)[2].technique_name, "Phishing again");
  EXPECT_EQ((*rules)[2].phrases, std::vector<std::string>{""});
}

TEST(ParseAttackMap, RefusesWhatIsNotAListOfRules) {
  struct Case {
    std::string yaml;
    std::string error; // empty: an empty rule list
  };
  const std::string rule = "- {technique_id: T1, technique_name: N, phrases: [p]}\n";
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
      EXPECT_NE(rules.error().message.find(c.error), std::string::npos) << c.yaml << " -> " << rules.error().message;
    }
  }
}

TEST(LoadAttackMap, ReadAndParseFailuresCarryTheirContext) {
  test::TempDir dir;
  const std::string missing = (dir.path() / "attack_map.yaml").string();
  const auto absent = load_attack_map(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "failed to read attack map yaml at '" + missing + "'");
  EXPECT_EQ(absent.error().causes, std::vector<std::string>{"No such file or directory"});

  const std::string latin1 = (dir.path() / "latin1.yaml").string();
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

} // namespace
} // namespace cti::mitretech
