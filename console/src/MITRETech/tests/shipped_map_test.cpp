#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MITRETech/attack_map.hpp"
#include "MITRETech/technique_map.hpp"
#include "text/regex.hpp"

namespace cti::mitretech {
namespace {

std::vector<TechRule> shipped_rules() {
  auto rules = load_attack_map(CTI_SOURCE_DIR "/config/attack_map.yaml");
  EXPECT_TRUE(rules) << rules.error().message << (rules.error().causes.empty() ? "" : ": " + rules.error().causes[0]);
  return rules.value_or(std::vector<TechRule>{});
}

// True when `found` is `expected`, its parent technique or one of its sub-techniques.
bool same_family(const std::string& expected, const std::string& found) {
  const std::string parent = expected.substr(0, expected.find('.'));
  return found == expected || found == parent || (expected == parent && found.starts_with(parent + "."));
}

TEST(ShippedAttackMap, OneWellFormedRulePerTechnique) {
  const std::vector<TechRule> rules = shipped_rules();
  EXPECT_GE(rules.size(), 50u);
  EXPECT_LE(rules.size(), 250u);
  const text::Regex technique_id = text::Regex::fixed(R"(^T\d{4}(\.\d{3})?$)");
  std::set<std::string> ids;
  for (const TechRule& rule : rules) {
    EXPECT_TRUE(technique_id.is_match(rule.technique_id)) << rule.technique_id;
    EXPECT_TRUE(ids.insert(rule.technique_id).second) << "repeated " << rule.technique_id;
    EXPECT_FALSE(rule.technique_name.empty()) << rule.technique_id;
    EXPECT_FALSE(rule.phrases.empty()) << rule.technique_id;
    for (const std::string& phrase : rule.phrases) {
      // A "-" or "_" in a phrase reads as a blank, so it could never match the text as written.
      EXPECT_TRUE(!phrase.empty() && phrase.find_first_of("-_") == std::string::npos)
          << rule.technique_id << ": '" << phrase << "'";
    }
  }
}

TEST(ShippedAttackMap, FindsTheTechniquesOfReportPassagesAndNothingInEverydayProse) {
  const std::vector<TechRule> rules = shipped_rules();
  std::ifstream in(CTI_TEST_DATA_DIR "/MITRETech/tests/data/map_passages.tsv");
  ASSERT_TRUE(in);
  std::size_t passages = 0;
  std::size_t recognised = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) {
      continue;
    }
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string expected = line.substr(0, tab);
    const std::string passage = line.substr(tab + 1);
    const std::vector<TechniqueMatch> found = match_techniques(rules, search_body(passage, {5, 5}).value_or(""));
    if (expected == "-") {
      EXPECT_TRUE(found.empty()) << "found " << found.front().first << " in: " << passage;
      continue;
    }
    ++passages;
    if (std::any_of(found.begin(), found.end(),
                    [&](const TechniqueMatch& m) { return same_family(expected, m.first); })) {
      ++recognised;
    }
  }
  ASSERT_GT(passages, 100u);
  // Four passages of five at least; a miss is a report form the phrases do not cover.
  EXPECT_GE(recognised * 5, passages * 4) << recognised << " of " << passages;
}

// Paragraphs of news, recipes, letters, sport and commerce: any technique found there is a phrase
// that also reads as everyday language.
TEST(ShippedAttackMap, FindsNothingInEverydayProse) {
  const std::vector<TechRule> rules = shipped_rules();
  std::ifstream in(CTI_TEST_DATA_DIR "/MITRETech/tests/data/everyday_prose.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> paragraphs{""};
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with('#')) {
      continue;
    }
    if (line.empty()) {
      if (!paragraphs.back().empty()) {
        paragraphs.emplace_back();
      }
      continue;
    }
    paragraphs.back() += line + " ";
  }
  ASSERT_GE(paragraphs.size(), 100u);
  for (const std::string& paragraph : paragraphs) {
    const std::vector<TechniqueMatch> found = match_techniques(rules, search_body(paragraph, {5, 5}).value_or(""));
    EXPECT_TRUE(found.empty()) << "found " << found.front().first << " in: " << paragraph;
  }
}

// The shipped technique pack lists the current (neither revoked nor deprecated) techniques of the
// ATT&CK release it was built from, with sub-techniques named "Technique: Sub".
TEST(ShippedAttackMap, NamesCurrentTechniquesByTheirCurrentNames) {
  std::ifstream in(CTI_SOURCE_DIR "/assets/reference/mitre_tech_baseline.json");
  ASSERT_TRUE(in);
  const nlohmann::json pack = nlohmann::json::parse(in);
  std::map<std::string, std::string> current;
  for (const auto& technique : pack.at("techniques")) {
    current[technique.at("technique_id")] = technique.at("technique_name");
  }
  for (const TechRule& rule : shipped_rules()) {
    const auto known = current.find(rule.technique_id);
    ASSERT_NE(known, current.end()) << rule.technique_id << " is not a current technique";
    EXPECT_EQ(rule.technique_name, known->second) << rule.technique_id;
  }
}

} // namespace
} // namespace cti::mitretech
