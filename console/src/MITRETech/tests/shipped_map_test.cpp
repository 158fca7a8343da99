#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "MITRETech/attack_map.hpp"
#include "MITRETech/technique_map.hpp"

namespace cti::mitretech {
namespace {

// Loaded once: the map is large, and every test reads the same file.
const std::vector<TechRule>& shipped_rules() {
  static const std::vector<TechRule> rules = [] {
    auto loaded = load_attack_map(CTI_SOURCE_DIR "/config/attack_map.yaml");
    EXPECT_TRUE(loaded) << loaded.error().message
                        << (loaded.error().causes.empty() ? "" : ": " + loaded.error().causes[0]);
    return loaded.value_or(std::vector<TechRule>{});
  }();
  return rules;
}

// True when `found` is `expected`, its parent technique or one of its sub-techniques.
bool same_family(const std::string& expected, const std::string& found) {
  const std::string parent = expected.substr(0, expected.find('.'));
  return found == expected || found == parent || (expected == parent && found.starts_with(parent + "."));
}

// The shipped technique pack lists the current (neither revoked nor deprecated) techniques of the
// ATT&CK release it was built from, with sub-techniques named "Technique: Sub".
std::map<std::string, std::string> current_techniques() {
  std::ifstream in(CTI_SOURCE_DIR "/assets/reference/mitre_tech_baseline.json");
  EXPECT_TRUE(in);
  std::map<std::string, std::string> current;
  if (!in) {
    return current;
  }
  const nlohmann::json pack = nlohmann::json::parse(in);
  for (const auto& technique : pack.at("techniques")) {
    current[technique.at("technique_id")] = technique.at("technique_name");
  }
  return current;
}

// How the matcher reads a phrase: lower-cased, "-" and "_" as blanks.
std::string phrase_key(const std::string& phrase) {
  std::string key = phrase;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return c == '-' || c == '_' ? ' ' : static_cast<char>(std::tolower(c)); });
  return key;
}

std::string parent_of(const std::string& id) { return id.substr(0, id.find('.')); }

TEST(ShippedAttackMap, OneWellFormedRulePerCurrentTechnique) {
  const std::vector<TechRule>& rules = shipped_rules();
  const std::map<std::string, std::string> current = current_techniques();
  std::set<std::string> ids;
  for (const TechRule& rule : rules) {
    const auto known = current.find(rule.technique_id);
    ASSERT_NE(known, current.end()) << rule.technique_id << " is not a current technique";
    EXPECT_EQ(rule.technique_name, known->second) << rule.technique_id;
    EXPECT_TRUE(ids.insert(rule.technique_id).second) << "repeated " << rule.technique_id;
    for (const std::string& phrase : rule.phrases) {
      // A "-" or "_" in a phrase reads as a blank, so it could never match the text as written.
      EXPECT_TRUE(!phrase.empty() && phrase.find_first_of("-_") == std::string::npos)
          << rule.technique_id << ": '" << phrase << "'";
    }
  }
  for (const auto& [id, name] : current) {
    EXPECT_TRUE(ids.contains(id)) << id << " (" << name << ") has no rule";
  }
}

// A report's own table names ids ("T1059.001"); the sentence cut reads them "t1059. 001".
TEST(ShippedAttackMap, EveryRuleHoldsItsIdAsTheTextReadsIt) {
  for (const TechRule& rule : shipped_rules()) {
    const std::string id_text = search_body(rule.technique_id, {0, 0}).value_or("");
    EXPECT_NE(std::find(rule.phrases.begin(), rule.phrases.end(), id_text), rule.phrases.end())
        << rule.technique_id << " lacks '" << id_text << "'";
  }
}

// The generic wording of a technique names the parent; a parent phrase that contains a phrase of
// one of its sub-techniques would name the parent for the sub-technique's own wording.
TEST(ShippedAttackMap, NoParentRuleHoldsAPhraseOfItsSubTechniques) {
  const std::vector<TechRule>& rules = shipped_rules();
  std::map<std::string, std::vector<std::string>> sub_phrases; // parent id -> its subs' phrase keys
  for (const TechRule& rule : rules) {
    if (rule.technique_id.find('.') != std::string::npos) {
      for (const std::string& phrase : rule.phrases) {
        sub_phrases[parent_of(rule.technique_id)].push_back(phrase_key(phrase));
      }
    }
  }
  for (const TechRule& rule : rules) {
    if (rule.technique_id.find('.') != std::string::npos) {
      continue;
    }
    for (const std::string& phrase : rule.phrases) {
      const std::string key = phrase_key(phrase);
      for (const std::string& sub : sub_phrases[rule.technique_id]) {
        EXPECT_EQ(key.find(sub), std::string::npos)
            << rule.technique_id << ": '" << phrase << "' holds '" << sub << "'";
      }
    }
  }
}

// A phrase that holds a shorter phrase of its own rule decides nothing, as the shorter one matches
// wherever it does; nor does a phrase written twice. Either only hides what the rule matches.
TEST(ShippedAttackMap, NoPhraseIsShadowedByAnotherOfItsRule) {
  for (const TechRule& rule : shipped_rules()) {
    std::vector<std::string> keys;
    for (const std::string& phrase : rule.phrases) {
      keys.push_back(phrase_key(phrase));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (std::size_t j = 0; j < keys.size(); ++j) {
        if (i == j) {
          continue;
        }
        if (keys[i] == keys[j]) {
          EXPECT_GT(i, j) << rule.technique_id << ": '" << rule.phrases[i] << "' is written twice";
        } else {
          EXPECT_EQ(keys[i].find(keys[j]), std::string::npos)
              << rule.technique_id << ": '" << rule.phrases[i] << "' holds '" << rule.phrases[j] << "'";
        }
      }
    }
  }
}

// Words that also name objects every report mentions without the behaviour; a phrase carries the
// action along with them ("enumerated network interfaces"). An article or a plural does not make
// one of them specific ("the script", " scripts" read as "script").
TEST(ShippedAttackMap, NoPhraseIsABareNoun) {
  // clang-format off
  static const std::set<std::string> bare{
      "network interface", "network interfaces", "host name", "hostname", "user agent", ". onion",
      "file extension", "file extensions", "downloader", "stage payload", "second stage payload", "payload",
      "malware", "ransomware", "backdoor", "loader", "dropper", "stealer", "infostealer", "keylogger",
      "trojan", "rat", "rootkit", "miner", "wiper", "botnet", "implant", "exploit", "vulnerability", "proxy",
      "script", "macro", "command", "commands", "registry", "registry key", "credentials", "password",
      "username", "ip address", "mac address", "computer name", "domain", "email", "attachment", "link",
      "url", "screenshot", "clipboard", "webcam", "microphone", "cookies", "dns", "http", "smtp", "tor",
      "vpn", "rdp", "ssh", "database", "service", "process", "file", "document", "token", "certificate",
      "firewall", "antivirus", "mutex", "sandbox", "debugger", "persistence", "lateral movement",
      "exfiltration", "encryption", "spam", "web service", "cloud services", "system information",
      "network configuration", "installed software", "running processes", "data encrypted",
      "local account", "domain account", "cloud account", "local user account"};
  // clang-format on
  for (const TechRule& rule : shipped_rules()) {
    for (const std::string& phrase : rule.phrases) {
      std::string key = phrase_key(phrase);
      key.erase(0, key.find_first_not_of(' '));
      key.erase(key.find_last_not_of(' ') + 1);
      for (const std::string_view article : {"a ", "an ", "the "}) {
        if (key.starts_with(article)) {
          key.erase(0, article.size());
        }
      }
      const bool plural_of_bare = (key.ends_with('s') && bare.contains(key.substr(0, key.size() - 1))) ||
                                  (key.ends_with("es") && bare.contains(key.substr(0, key.size() - 2)));
      EXPECT_FALSE(bare.contains(key) || plural_of_bare) << rule.technique_id << ": '" << phrase << "'";
    }
  }
}

// Ids written in the text name their technique, those of revoked ids the technique that replaced
// them; general wording names the parent without a sub-technique.
TEST(ShippedAttackMap, FindsIdsRevokedIdsAndParentsOfGeneralWording) {
  struct Case {
    std::string text;
    std::string expected;
    bool sub_technique_expected;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"| T1059.001 | Command and Scripting Interpreter: PowerShell |", "T1059.001", true},
      {"The table lists T1055.012 for the loader.",                    "T1055.012", true},
      {"See techniques/T1547/001/ for details.",                       "T1547.001", true},
      {"The 2019 report still lists T1086 for this step.",             "T1059.001", true},
      {"Old mappings use T1193 for the lure.",                         "T1566.001", true},
      {"T1073 was the id of DLL side-loading.",                        "T1574.001", true},
      {"T1064 Scripting is deprecated.",                               "T1059",     false},
      {"The operators relied on masquerading to avoid detection.",     "T1036",     false},
      {"The group ran a phishing campaign against hotel staff.",       "T1566",     false},
      {"The implant executes commands received from its C2 server.",   "T1059",     false},
      {"Strings in the loader are obfuscated.",                        "T1027",     false},
      {"The loader keeps its strings encrypted with a rolling key.",   "T1027",     false},
      {"The lure tricks users into executing the next stage.",         "T1204",     false},
      {"Readers were hit by a cross-site scripting attack.",           "T1189",     false},
      {"The plug-in can inject code into the browser.",                "T1055",     false},
      {"Before leaving, the intruders cleaned up their tools.",        "T1070",     false},
  };
  // clang-format on
  const std::vector<TechRule>& rules = shipped_rules();
  for (const Case& c : cases) {
    const std::vector<TechniqueMatch> found = match_techniques(rules, search_body(c.text, {0, 0}).value_or(""));
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const TechniqueMatch& m) { return m.first == c.expected; }))
        << c.expected << " not found in: " << c.text;
    if (!c.sub_technique_expected) {
      for (const TechniqueMatch& m : found) {
        EXPECT_FALSE(m.first.starts_with(c.expected + ".")) << m.first << " found in: " << c.text;
      }
    }
  }
}

TEST(ShippedAttackMap, FindsTheTechniquesOfReportPassagesAndNothingInEverydayProse) {
  const std::vector<TechRule>& rules = shipped_rules();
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
  const std::vector<TechRule>& rules = shipped_rules();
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

} // namespace
} // namespace cti::mitretech
