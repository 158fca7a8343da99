#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/rule_iocs.hpp"
#include "store/tests/store_fixture.hpp"

namespace cti::rules {
namespace {

using Iocs = std::vector<RuleIoc>;

} // namespace

void PrintTo(const RuleIoc& ioc, std::ostream* os) { *os << ioc.type << ":" << ioc.value; }

namespace {

const std::string k_sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(ExtractRuleIocs, EachTypeByItsOwnPatternSortedAndWithoutRepeats) {
  struct Case {
    std::string text;
    Iocs expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"condition: any of them", {}},
      // A URL gives its host as a domain too; values keep their own case.
      {"url: 'https://Evil.example/a?b=1', then", {{"domain", "Evil.example"}, {"url", "https://Evil.example/a?b=1"}}},
      {"Image|endswith: '\\cmd.exe'", {{"domain", "cmd.exe"}}},
      {"evil[.]example hxxp://bad.example", {{"domain", "bad.example"}}},
      {"dst 300.1.2.3 and 10.0.0.1 and 1.2.3.4.5", {{"ip", "1.2.3.4"}, {"ip", "10.0.0.1"}, {"ip", "300.1.2.3"}}},
      {"d41d8cd98f00b204e9800998ecf8427e D41D8CD98F00B204E9800998ECF8427E",
       {{"md5", "d41d8cd98f00b204e9800998ecf8427e"}, {"md5", "D41D8CD98F00B204E9800998ECF8427E"}}},
      {"hash: da39a3ee5e6b4b0d3255bfef95601890afd80709", {{"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}}},
      {k_sha256 + "x " + k_sha256, {{"sha256", k_sha256}}},
      {"From: Admin@Evil.EXAMPLE and admin@evil.example",
       {{"domain", "Evil.EXAMPLE"}, {"domain", "evil.example"}, {"email", "admin@evil.example"}}},
      {"cve-2021-44228, CVE-2024-123 and CVE-2024-12345678", {{"cve", "CVE-2021-44228"}, {"cve", "CVE-2024-123"}}},
      {"b.example a.example B.example", {{"domain", "a.example"}, {"domain", "b.example"}, {"domain", "B.example"}}},
      {std::string(250, 'a') + ".example", {}}, // longer than a domain name can be
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_rule_iocs(c.text), c.expected) << c.text;
  }
}

// Runs of domain and address characters that once made each start rescan the run: the values
// around them are found, and no search stops at its work limit.
TEST(ExtractRuleIocs, LongRunsAreScannedOnceAndTheValuesAroundThemFound) {
  std::string dotted;
  for (int i = 0; i < 40'000; ++i) {
    dotted += "a.";
  }
  const std::string text = "first.example " + dotted + "1 " + dotted + " last@evil.example";
  testing::internal::CaptureStderr();
  const Iocs found = extract_rule_iocs(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(found, (Iocs{{"domain", "evil.example"}, {"domain", "first.example"}, {"email", "last@evil.example"}}));
}

class RuleIocsStore : public store::testing::EmptyStore {};

TEST_F(RuleIocsStore, StoresTheIocsOfTheSevenRuleKindsOnce) {
  store::testing::ItemSeed seed;
  seed.source = "s";
  seed.url = "https://x.example/1";
  const std::int64_t first = add_item(seed);
  seed.url = "https://x.example/2";
  const std::int64_t second = add_item(seed);
  for (const char* kind : {"sigma", "yara", "snort", "suricata", "kql", "splunk", "other"}) {
    add_artifact(first, kind, kind, std::string("ip 10.0.0.") + std::to_string(std::string_view(kind).size()));
  }
  add_artifact(first, "custom", "c", "ip 10.9.9.9");
  add_artifact(first, "YARA", "upper", "ip 10.8.8.8");
  add_artifact(second, "yara", "r", "CVE-2024-1234 " + k_sha256);

  EXPECT_EQ(extract_iocs_from_rules(db, out).value(), 7u);
  EXPECT_EQ(extract_iocs_from_rules(db, out).value(), 0u);
  EXPECT_EQ(out.str(), "[+] Extracted 7 IOCs from rules\n[+] Extracted 0 IOCs from rules\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id = 1 AND type = 'ip'"), 5); // one per kind-name length
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id = 2"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value IN ('10.9.9.9', '10.8.8.8')"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE first_seen_at = datetime(first_seen_at) AND ingested_at IS NULL"),
            7);
}

TEST_F(RuleIocsStore, ANullNameEndsTheRunAndKeepsEarlierRows) {
  store::testing::ItemSeed seed;
  seed.source = "s";
  seed.url = "https://x.example/1";
  const std::int64_t id = add_item(seed);
  add_artifact(id, "yara", "named", "ip 10.0.0.1");
  ok(db.execute("INSERT INTO artifacts(item_id, kind, name, content) VALUES (?1, 'yara', NULL, 'ip 10.0.0.2')", id)
         .map([](int) {}));
  EXPECT_FALSE(extract_iocs_from_rules(db, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 1);
}

} // namespace
} // namespace cti::rules
