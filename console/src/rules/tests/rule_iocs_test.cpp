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

const ioc::PublicSuffixList& suffixes() { return *ioc::PublicSuffixList::system().value(); }

Iocs extract(std::string_view rule) { return extract_rule_iocs(rule, suffixes()); }

struct IocCase {
  std::string text;
  Iocs expected;
};

TEST(ExtractRuleIocs, EachTypeByItsOwnPatternSortedAndWithoutRepeats) {
  const std::vector<IocCase> cases = {
      {"", {}},
      {"condition: any of them", {}},
      // A URL gives its host as a domain too; values keep their own case.
      {"get 'https://Evil.com/a?b=1', then", {{"domain", "Evil.com"}, {"url", "https://Evil.com/a?b=1"}}},
      {"evil[.]com hxxp://bad.com", {{"domain", "bad.com"}}},
      {"dst 8.8.8.8 and 1.2.3.4.5", {{"ip", "1.2.3.4"}, {"ip", "8.8.8.8"}}},
      {"9e107d9d372bb6826bd81d3542a419d6 9E107D9D372BB6826BD81D3542A419D6",
       {{"md5", "9e107d9d372bb6826bd81d3542a419d6"}, {"md5", "9E107D9D372BB6826BD81D3542A419D6"}}},
      {"hash: 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", {{"sha1", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"}}},
      {k_sha256 + "x " + k_sha256, {{"sha256", k_sha256}}},
      {"From: Admin@Evil.COM and admin@evil.com",
       {{"domain", "Evil.COM"}, {"domain", "evil.com"}, {"email", "admin@evil.com"}}},
      {"cve-2021-44228, CVE-2024-123 and CVE-2024-12345678", {{"cve", "CVE-2021-44228"}, {"cve", "CVE-2024-123"}}},
      {"b.com a.com B.com", {{"domain", "a.com"}, {"domain", "b.com"}, {"domain", "B.com"}}},
      {std::string(250, 'a') + ".com", {}}, // longer than a domain name can be
  };
  for (const IocCase& c : cases) {
    EXPECT_EQ(extract(c.text), c.expected) << c.text;
  }
}

// What rules hold that only looks like an indicator: program and library names, fields, a
// script of a URL's path, documentation names and addresses, numbers that are no address, and
// the digests every empty file has.
TEST(ExtractRuleIocs, LookAlikesAreLeftOut) {
  const std::vector<IocCase> cases = {
      {"title: Shadow copies deleted\n"
       "detection:\n"
       "  selection:\n"
       "    ParentImage|endswith: '\\cmd.exe'\n"
       "    Image|endswith:\n"
       "      - '\\rundll32.exe'\n"
       "      - '\\vssadmin.exe'\n"
       "    ImageLoaded|endswith: '\\vcruntime140.dll'\n"
       "  network:\n"
       "    dns.query|endswith: '.evil-cdn.net'\n"
       "    DestinationIp: 999.1.1.1\n"
       "  condition: selection or network\n",
       {{"domain", "evil-cdn.net"}}},
      {R"(rule Loader { strings: $a = "http://update.evil-cdn.net/panel/gate.php" $b = "\drivers\evil.sys" )"
       R"($c = "run.bat" $d = "Invoke-Stage.ps1" condition: pe.imports("kernel32.dll") and any of them })",
       {{"domain", "update.evil-cdn.net"}, {"url", "http://update.evil-cdn.net/panel/gate.php"}}},
      {"beacon.test a.invalid app.localhost co.uk blogspot.com", {}},
      {"999.1.1.1 300.1.2.3 01.2.3.4 10.0.0.1 127.0.0.1 192.0.2.1 198.51.100.7 203.0.113.9 \u0661.2.3.4 45.33.2.1",
       {{"ip", "45.33.2.1"}}},
      {"d41d8cd98f00b204e9800998ecf8427e DA39A3EE5E6B4B0D3255BFEF95601890AFD80709 "
       "E3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852B855",
       {}},
  };
  for (const IocCase& c : cases) {
    EXPECT_EQ(extract(c.text), c.expected) << c.text;
  }
}

const std::string k_md5 = "9e107d9d372bb6826bd81d3542a419d6";

// What a rule writes beside the indicators it detects: its own sources, authors and references,
// names kept for documentation, an address's local part, placeholder digests and defanged
// values. None is an indicator; the indicators beside them stay.
TEST(ExtractRuleIocs, OnlyIndicatorsAreTaken) {
  // clang-format off
  const std::vector<IocCase> cases = {
      // YARA: meta entries that name the rule's sources, authors and references, whatever their
      // spelling; a sample's digest and the description are no such entries.
      {"rule Kestrel_C2 {\n"
       "  meta:\n"
       "    author = \"Jane Roe <jane@vendor-research.com>\"\n"
       "    reference = \"https://attack.mitre.org/techniques/T1071/\" // the technique\n"
       "    Reference2 = \"https://www.vendor-research.com/blog/kestrel\"\n"
       "    url = \"https://github.com/vendor/rules\" source = \"vendor-research.com\"\n"
       "    yarahub_reference_link = \"https://yaraify.abuse.ch/\" yarahub_author_twitter = \"@jroe\"\n"
       "    license = \"https://creativecommons.org/licenses/by/4.0/\"\n"
       "    yarahub_reference_md5 = \"" + k_md5 + "\"\n"
       "    hash1 = \"" + k_sha256 + "\"\n"
       "    score = 80\n"
       "    description = \"Beacons to cdn-update-check.top\"\n"
       "  strings:\n"
       "    $c2 = \"reference = \\\"github.com\\\"\"\n"
       "  condition: $c2\n"
       "}",
       {{"domain", "cdn-update-check.top"}, {"domain", "github.com"}, {"md5", k_md5}, {"sha256", k_sha256}}},
      // Sigma: the top-level references, author, related and license, lists at either indent.
      {"title: Kestrel DNS lookups\n"
       "related:\n"
       "    - id: 0d3a4b1c-9f2e-4c1a-8d1f-2b3c4d5e6f70\n"
       "      type: derived\n"
       "description: Lookups of evil-dns.net\n"
       "references:\n"
       "- https://attack.mitre.org/techniques/T1071/004/\n"
       "  # and the vendor's post\n"
       "- https://vendor-research.com/kestrel\n"
       "author: Jane Roe (@jroe), vendor-research.com\n"
       "license: https://github.com/SigmaHQ/Detection-Rule-License\n"
       "logsource:\n"
       "    category: dns\n"
       "detection:\n"
       "    selection:\n"
       "        query|endswith: '.evil-dns.net'\n"
       "        author: kestrel-ops.net\n"
       "    condition: selection\n",
       {{"domain", "evil-dns.net"}, {"domain", "kestrel-ops.net"}}},
      // A rule written in YAML of another kind, without a detection, names its references so too.
      {"name: Kestrel lookups\nreferences:\n  - https://vendor-research.com/kestrel\n"
       "search: '| tstats count where query=\"*.evil-dns.net\"'\n",
       {{"domain", "evil-dns.net"}}},
      // Snort and Suricata: the reference options.
      {"alert dns any any -> any any (msg:\"Kestrel\"; dns.query; content:\"evil-c2.com\"; "
       "reference:url,attack.mitre.org/techniques/T1071; reference: url, https://vendor-research.com/k; sid:1;)",
       {{"domain", "evil-c2.com"}}},
      // Their options without a value are keywords, though ".host" is a top-level name.
      {"alert http any any -> any any (http.host; content:\"kestrel-relay.net\"; sid:2;)\n"
       "alert tls any any -> any any ( tls.sni ; content:\"cdn.kestrel-relay.net\"; sid:3;)",
       {{"domain", "cdn.kestrel-relay.net"}, {"domain", "kestrel-relay.net"}}},
      // Documentation names, their URLs and addresses; URLs to names or addresses of no one.
      {"example.com security@example.com https://example.com/x http://www.example.net/a sub.example.org "
       "https://c2.test/x http://c2.example/x admin@corp.local http://10.0.0.1/x http://intranet/x "
       "https://45.33.2.1:8443/gate",
       {{"ip", "45.33.2.1"}, {"url", "https://45.33.2.1:8443/gate"}}},
      // A name right before an "@", written plainly or defanged, is a local part; the address's
      // domain stays a domain.
      {"billing.support[@]fakebank[.]com billing.support [at] fakebank.com billing.support@fake-bank.com "
       "first.name(AT)kestrel-mail.ru",
       {{"domain", "fake-bank.com"}, {"domain", "fakebank.com"}, {"domain", "kestrel-mail.ru"},
        {"email", "billing.support@fake-bank.com"}}},
      // Placeholders: one digit repeated, at every length and in any case.
      {std::string(32, '0') + " " + std::string(40, '1') + " " + std::string(64, 'a') + " " + std::string(32, 'F'), {}},
      // Defanged values: no URL holding a mark, no piece of a defanged name or address.
      {"http://evil[.]com/x https://cdn.google[.]com/a evil[.]cdn.com cdn.google(dot)com "
       "http://evil-d.com[/]x4 https://evil-e.com/a{.}b ops@mail.google[.]ru https://evil-f.com/?u=hXXp://x",
       {{"domain", "evil-d.com"}, {"domain", "evil-e.com"}, {"domain", "evil-f.com"}}},
  };
  // clang-format on
  for (const IocCase& c : cases) {
    EXPECT_EQ(extract(c.text), c.expected) << c.text;
  }
}

// Runs of domain and address characters that once made each start rescan the run: the values
// around them are found, and no search stops at its work limit.
TEST(ExtractRuleIocs, LongRunsAreScannedOnceAndTheValuesAroundThemFound) {
  std::string dotted;
  for (int i = 0; i < 40'000; ++i) {
    dotted += "a.";
  }
  const std::string text = "first.com " + dotted + "1 " + dotted + " last@evil.com";
  testing::internal::CaptureStderr();
  const Iocs found = extract(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(found, (Iocs{{"domain", "evil.com"}, {"domain", "first.com"}, {"email", "last@evil.com"}}));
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
    add_artifact(first, kind, kind, std::string("ip 45.0.0.") + std::to_string(std::string_view(kind).size()));
  }
  add_artifact(first, "custom", "c", "ip 45.9.9.9");
  add_artifact(first, "YARA", "upper", "ip 45.8.8.8");
  add_artifact(second, "yara", "r", "CVE-2024-1234 " + k_sha256);

  EXPECT_EQ(extract_iocs_from_rules(db, out).value(), 7u);
  EXPECT_EQ(extract_iocs_from_rules(db, out).value(), 0u);
  EXPECT_EQ(out.str(), "[+] Extracted 7 IOCs from rules\n[+] Extracted 0 IOCs from rules\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id = 1 AND type = 'ip'"), 5); // one per kind-name length
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id = 2"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value IN ('45.9.9.9', '45.8.8.8')"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE first_seen_at = datetime(first_seen_at) AND ingested_at IS NULL"),
            7);
}

TEST_F(RuleIocsStore, ANullNameEndsTheRunAndKeepsEarlierRows) {
  store::testing::ItemSeed seed;
  seed.source = "s";
  seed.url = "https://x.example/1";
  const std::int64_t id = add_item(seed);
  add_artifact(id, "yara", "named", "ip 45.0.0.1");
  ok(db.execute("INSERT INTO artifacts(item_id, kind, name, content) VALUES (?1, 'yara', NULL, 'ip 45.0.0.2')", id)
         .map([](int) {}));
  EXPECT_FALSE(extract_iocs_from_rules(db, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 1);
}

} // namespace
} // namespace cti::rules
