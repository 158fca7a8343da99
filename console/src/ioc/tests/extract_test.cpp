#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "ioc/classify.hpp"
#include "ioc/extract.hpp"
#include "sandbox.hpp"
#include "text/regex.hpp"
#include "text/unicode.hpp"

namespace cti::ioc {

void PrintTo(const FoundIoc& ioc, std::ostream* os) { *os << "(" << ioc.type << ", " << ioc.value << ")"; }

namespace {

using Found = std::vector<FoundIoc>;

const std::string k_md5 = "9E107D9D372BB6826BD81D3542A419D6";
const std::string k_sha1 = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
const std::string k_sha256 = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";

TEST(RefangArticle, StepsRunOneAfterTheOther) {
  const std::pair<std::string, std::string> cases[] = {
      {"hxxps://a[.]b(.)c[dot]d/x", "https://a.b.c.d/x"},
      {"hxxp://a hxxps://b", "http://a https://b"},
      {"hxxhxxps://a", "hxxhttps://a"},
      {"([.])", "."},   // "[.]" first leaves "(.)", which a later step replaces
      {"[(.)]", "[.]"}, // "(.)" comes after the "[.]" step
      {"a[.]", "a."},
      {"[.", "[."},
      {"hxxp:/x [dot (.", "hxxp:/x [dot (."},
      {"HXXPS://a[DOT]b", "HXXPS://a[DOT]b"},
      // The other marks the sentence splitter reads as defanged; "[:]" before the schemes.
      {"hxxps[:]//login-microsoftonline{.}com/x(dot)y", "https://login-microsoftonline.com/x.y"},
      {"a{.}b(dot)c[:]d [/] (DOT) {dot}", "a.b.c:d [/] (DOT) {dot}"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(refang_article(text), expected) << text;
  }
}

TEST(FindArticleIocs, Table) {
  struct Case {
    std::string text;
    Found expected;
  };
  const Case cases[] = {
      {"C2 at 8.8.8.8, then 8.8.8.8 again.", {{"ip", "8.8.8.8"}, {"ip", "8.8.8.8"}}},
      {"10.1.2.3 127.0.0.1 172.20.0.1 192.168.1.1 169.254.1.1 100.64.0.1 192.0.2.10 198.51.100.7 203.0.113.9 "
       "198.19.0.1 224.0.0.1 240.0.0.1 255.255.255.255 0.1.2.3",
       {}},
      {"100.128.0.1 172.32.0.1 192.0.0.1", {{"ip", "100.128.0.1"}, {"ip", "172.32.0.1"}, {"ip", "192.0.0.1"}}},
      {"01.02.03.04 010.1.1.1 1.2.3.256", {}}, // leading zeros and out of range are no addresses
      {"beacon to 1[.]2[.]3[.]4", {{"ip", "1.2.3.4"}}},
      {"beacon to 1[DOT]2[DOT]3[DOT]4", {}},
      {"v1.2.3.4 and \u00E98.8.8.8 and 8.8.8.8x", {}}, // no word boundary before or after
      {"\u0661.1.2.3.4", {}}, // any decimal digit counts for the pattern, so "1.2.3.4" is inside a match
      {"\u0661 8.8.8.8", {{"ip", "8.8.8.8"}}},
      {"md5 " + k_md5 + ".", {{"md5", k_md5}}},
      {"sha1: " + k_sha1, {{"sha1", k_sha1}}},
      {"(" + k_sha256 + ")", {{"sha256", k_sha256}}},
      {k_sha256 + "ab", {}},                                            // 66 digits: no digest
      {k_sha256 + " " + k_md5, {{"md5", k_md5}, {"sha256", k_sha256}}}, // whole text; stored by kind
      // The digests of empty content, in any case: every empty file has them.
      {"d41d8cd98f00b204e9800998ecf8427e D41D8CD98F00B204E9800998ECF8427E da39a3ee5e6b4b0d3255bfef95601890afd80709 "
       "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852b855",
       {}},
      {"See https://evil-cdn.net/report).", {{"url", "https://evil-cdn.net/report"}}},
      {"(https://evil-cdn.net/a), [https://evil-cdn.net/b]",
       {{"url", "https://evil-cdn.net/a"}, {"url", "https://evil-cdn.net/b"}}},
      {"href=\"https://evil-cdn.net/q\" and 'https://evil-cdn.net/r'",
       {{"url", "https://evil-cdn.net/q"}, {"url", "https://evil-cdn.net/r"}}},
      {"<https://evil-cdn.net/s>", {{"url", "https://evil-cdn.net/s"}}},
      {"http://localhost/x https://www.googletagmanager.com/gtm.js?id=1 https://learn.microsoft.com/en-us/x "
       "https://schema.org/Article",
       {}},
      {"https://other-cdn.net/en-us/x", {{"url", "https://other-cdn.net/en-us/x"}}},
      {"https://site-cdn.net https://site-cdn.net/ https://site-cdn.net/report",
       {{"url", "https://site-cdn.net/report"}}},
      {"https://a-cdn.net/wp-content/x.html https://a-cdn.net/static/app https://a-cdn.net/logo.png?v=2 "
       "https://a-cdn.net/font.woff2 https://a-cdn.net/Images/x",
       {}},
      {"https://a-cdn.net/paper.pdf https://a-cdn.net/data.json",
       {{"url", "https://a-cdn.net/paper.pdf"}, {"url", "https://a-cdn.net/data.json"}}},
      {"http://300.1.1.1/x", {{"url", "http://300.1.1.1/x"}}}, // unparsable: stored as written
      {"hxxps://a[.]b/c", {{"url", "https://a.b/c"}}},
      {"HTTPS://EVIL.EXAMPLE/x", {}}, // case-sensitive patterns
      {"https://127.0.0.1/x http://0x7f.1/y", {}},
      // Hosts reserved for documentation and tests are no indicators.
      {"https://example.com/login https://www.example.net/a https://c2.test/x https://evil.example./y "
       "http://kit.invalid/z http://user@Kit.TEST:8080/x http://c2.test:99999/x https://evil-cdn.net/ok",
       {{"url", "https://evil-cdn.net/ok"}}},
      // Lines that read as a rule's keys, outside any rule, give their indicators.
      {"url: http://evil-b.com/x.php\nsource.ip: 45.33.2.11\nThe stage (reference: hxxp://evil-a[.]com/b.exe) ran.",
       {{"ip", "45.33.2.11"}, {"url", "http://evil-b.com/x.php"}, {"url", "http://evil-a.com/b.exe"}}},
      // A mark the refang does not read leaves the URL out: it is no address as written.
      {"https://login-microsoftonline{.}com/common/oauth2 and http://evil-d.com[/]x4 or https://evil[DOT]com/a "
       "https://a-cdn.net/x?u=hXXp://b",
       {{"url", "https://login-microsoftonline.com/common/oauth2"}}},
      {"hxxps[:]//cdn(dot)evil.com/a.bin", {{"url", "https://cdn.evil.com/a.bin"}}},
      // One digit repeated is a placeholder, in any case and at every length.
      {std::string(32, '0') + " " + std::string(40, '1') + " " + std::string(64, 'f') + " " + std::string(32, 'A') +
           " " + std::string(31, '0') + "1",
       {{"md5", std::string(31, '0') + "1"}}},
      {"payload at http://45.33.2.1/p.bin and https://vt-cdn.net/file/" + k_sha256,
       {{"ip", "45.33.2.1"},
        {"sha256", k_sha256},
        {"url", "http://45.33.2.1/p.bin"},
        {"url", "https://vt-cdn.net/file/" + k_sha256}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_article_iocs(c.text), c.expected) << c.text;
  }
}

// An article that publishes rules: the references of each rule, in every layout it writes them
// in, defanged or not, are no indicators; the rules' own indicators and the article's are.
TEST(FindRuleReferences, ARulesReferencesAreNoIndicatorsInAnyLayout) {
  const std::string article =
      "The loader fetches http://45.33.2.1/stage.bin and beacons to https://kestrel-gate.net/b.php.\n";
  const std::string sigma_detection = "logsource:\n    category: proxy\ndetection:\n    sel:\n"
                                      "        c-uri: 'https://kestrel-c2.net/gate'\n    condition: sel\n";
  struct Case {
    std::string rule;
    Found digests; // the rule's own, after the article's address
    Found urls;    // the rule's own, after the article's
  };
  const Case cases[] = {
      // YARA: a meta value that lists several, and the other keys that name sources.
      {"rule Kestrel {\n  meta:\n    references = \"https://vendor-blog.net/a, https://attack.mitre.org/T1071/\"\n"
       "    Reference2 = \"hxxps://vendor-blog[.]net/b https://vendor-blog.net/c\"\n    source = "
       "\"https://x.vendor.net/s\"\n"
       "    hash = \"" +
           k_sha256 + "\"\n  strings:\n    $c2 = \"https://kestrel-c2.net/gate\"\n  condition: any of them\n}\n",
       {{"sha256", k_sha256}},
       {{"url", "https://kestrel-c2.net/gate"}}},
      // Sigma: a block list (quoted, defanged, a paragraph per line), a flow list, one value.
      {"title: Kestrel proxy\nreferences:\n    - hxxps://vendor-blog[.]net/d\n    - 'https://vendor-blog.net/e'\n" +
           sigma_detection,
       {},
       {{"url", "https://kestrel-c2.net/gate"}}},
      {"title: Kestrel proxy\n\nreferences:\n\n- https://vendor-blog.net/d\n\n- https://vendor-blog.net/e\n\n" +
           sigma_detection,
       {},
       {{"url", "https://kestrel-c2.net/gate"}}},
      {"title: Kestrel proxy\nreferences: [https://vendor-blog.net/f, hxxps://vendor-blog[.]net/g]\n" + sigma_detection,
       {},
       {{"url", "https://kestrel-c2.net/gate"}}},
      {"title: Kestrel proxy\nreference: https://vendor-blog.net/h\nauthor: https://vendor-blog.net/me\n" +
           sigma_detection,
       {},
       {{"url", "https://kestrel-c2.net/gate"}}},
      // Snort: each reference option, on the rule's line or one of its own.
      {"alert http any any -> any any (msg:\"Kestrel\"; content:\"/gate\"; reference:url,https://vendor-blog.net/i; "
       "\\\n"
       "    reference:url,https://vendor-blog.net/j; sid:1;)\n",
       {},
       {}},
      // A script's variable named like a source is no rule's: its value is an indicator.
      {"$url = \"https://kestrel-c2.net/p.exe\"\nurl = \"https://kestrel-c2.net/q.exe\"\n",
       {},
       {{"url", "https://kestrel-c2.net/p.exe"}, {"url", "https://kestrel-c2.net/q.exe"}}},
  };
  for (const Case& c : cases) {
    Found expected = {{"ip", "45.33.2.1"}};
    expected.insert(expected.end(), c.digests.begin(), c.digests.end());
    expected.push_back({"url", "http://45.33.2.1/stage.bin"});
    expected.push_back({"url", "https://kestrel-gate.net/b.php"});
    expected.insert(expected.end(), c.urls.begin(), c.urls.end());
    const std::string text = article + c.rule + "Block the hosts above.";
    const RuleReferences references = find_rule_references(text, {{article.size(), article.size() + c.rule.size()}});
    EXPECT_EQ(find_article_iocs(text, references), expected) << c.rule;
  }
}

// `text` as a page's stored text gives it: lines shorter than a dozen characters dropped, the others
// trimmed and run together.
std::string as_stored(std::string_view text) {
  std::string stored;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text::trim(text.substr(begin, end - begin));
    if (line.size() >= 12) {
      stored.append(stored.empty() ? "" : " ").append(line);
    }
    begin = end + 1;
  }
  return stored;
}

// A page's stored text drops the short lines that tell a rule's references ("meta:",
// "references:") and runs the others together. Read from the page's text with every line, the
// references stay out of the stored text's indicators, in every layout, defanged or not; the
// rule's own indicators and the article's are kept, and so is a reference's value that the
// article gives outside any reference.
TEST(FindRuleReferences, ReferencesOfTheLinesAsDrawnStayOutOfTheStoredText) {
  const std::string article =
      "The loader fetches http://45.33.2.1/stage.bin, the vendor's post https://vendor-blog.net/shared tells more.\n";
  const std::string detection = "logsource:\n    category: proxy\ndetection:\n    sel:\n"
                                "        c-uri: 'https://kestrel-c2.net/gate'\n    condition: sel\n";
  const std::string rules[] = {
      "rule Kestrel {\n  meta:\n    references = \"https://vendor-blog.net/a, https://vendor-blog.net/shared\"\n"
      "    reference2 = \"hxxps://vendor-blog[.]net/b\"\n    source = \"http://45.33.2.200/\"\n  strings:\n"
      "    $c2 = \"https://kestrel-c2.net/gate\"\n  condition:\n    $c2\n}\n",
      "title: Kestrel proxy\nreferences:\n    - https://vendor-blog.net/a\n    - 'hxxps://vendor-blog[.]net/b'\n"
      "    - https://vendor-blog.net/shared\n    - http://45.33.2.200/\n" +
          detection,
      "title: Kestrel proxy\nreferences: [https://vendor-blog.net/a, 'hxxps://vendor-blog[.]net/b',\n"
      "    https://vendor-blog.net/shared, http://45.33.2.200/]\n" +
          detection,
      "alert http any any -> any any (msg:\"Kestrel\"; http.uri; content:\"https://kestrel-c2.net/gate\"; \\\n"
      "    reference:url,https://vendor-blog.net/a; reference:url,hxxps://vendor-blog[.]net/b; \\\n"
      "    reference:url,https://vendor-blog.net/shared; reference:url,http://45.33.2.200/; sid:1;)\n",
  };
  // As stored: each value once.
  const auto stored_iocs = [](Found found) {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  };
  const Found expected = {{"ip", "45.33.2.1"},
                          {"url", "http://45.33.2.1/stage.bin"},
                          {"url", "https://kestrel-c2.net/gate"},
                          {"url", "https://vendor-blog.net/shared"}};
  for (const std::string& rule : rules) {
    const std::string drawn = article + rule;
    const std::string stored = as_stored(drawn);
    const RuleReferences references = find_rule_references(drawn, {{article.size(), drawn.size()}});
    EXPECT_EQ(stored_iocs(find_article_iocs(stored, references)), expected) << stored;
  }
  // A page without rules, or whose rules name no reference, keeps out nothing.
  const std::string plain_rule = "rule K {\n  strings:\n    $a = \"x\"\n  condition:\n    $a\n}\n";
  EXPECT_EQ(find_article_iocs(as_stored(article), find_rule_references(article, {})),
            find_article_iocs(as_stored(article)));
  const std::string drawn = article + plain_rule;
  EXPECT_EQ(find_article_iocs(as_stored(drawn), find_rule_references(drawn, {{article.size(), drawn.size()}})),
            find_article_iocs(as_stored(drawn)));
}

// The indicators held are those a rule's reference gives and nothing else does, wherever the
// reference stands: on the rule's first or last line, beside another on its line, over lines of a
// block list; none when the references name no indicator or the text gives it elsewhere too, in
// its prose or in lines that read as a rule's keys outside the rules.
TEST(FindRuleReferences, HoldsWhatOnlyARulesReferenceGives) {
  const std::string sha256 = k_sha256;
  struct Case {
    std::string before;
    std::string rule;
    std::string after;
    Found held;
    Found not_held;
  };
  const std::string detection = "\ndetection:\n  sel:\n    c-uri: 'http://45.33.2.8/c'\n  condition: sel\n";
  const Case cases[] = {
      {"", "reference: https://vendor-blog.net/a", "", {{"url", "https://vendor-blog.net/a"}}, {}},
      {"Seen at http://45.33.2.1/x.\n",
       "reference: hxxps://vendor-blog[.]net/z",
       "",
       {{"url", "https://vendor-blog.net/z"}},
       {{"ip", "45.33.2.1"}, {"url", "http://45.33.2.1/x"}}},
      {"",
       "title: K\nreferences:\n  - http://45.33.2.9/r\n  - " + sha256 + detection,
       "",
       {{"ip", "45.33.2.9"}, {"url", "http://45.33.2.9/r"}, {"sha256", sha256}},
       {{"ip", "45.33.2.8"}, {"url", "http://45.33.2.8/c"}}},
      {"Prose.\n",
       "rule K { meta: reference = \"https://vendor-blog.net/a\" source = \"https://vendor-blog.net/b\" "
       "strings: $a = \"https://kestrel-c2.net/a\" condition: $a }",
       " More prose.",
       {{"url", "https://vendor-blog.net/a"}, {"url", "https://vendor-blog.net/b"}},
       {{"url", "https://kestrel-c2.net/a"}}},
      // References that name no indicator; one the article gives in its prose too.
      {"", "author: lab\nrelated: none\n", "Fetched from http://45.33.2.1/x", {}, {{"url", "http://45.33.2.1/x"}}},
      {"",
       "references:\n  - https://vendor-blog.net/a\n",
       "The post https://vendor-blog.net/a tells more.",
       {},
       {{"url", "https://vendor-blog.net/a"}}},
      // The keys of an article's own lines, or of a record it quotes, beside a rule: no rule's.
      {"url: http://evil-b.com/x.php\nThe stage (reference: hxxp://evil-a[.]com/b.exe) ran; reference: "
       "http://evil-c.com/c\n",
       "title: K\nreferences:\n  - https://vendor-blog.net/r" + detection,
       "source.ip: 45.33.2.11\nsource: the sample came from hxxp://evil[.]com/a.exe\nauthor: lab http://evil-d.com/t\n"
       "- http://evil-e.com/li\nreferences:\n  - http://evil-f.com/f\n",
       {{"url", "https://vendor-blog.net/r"}},
       {{"url", "http://evil-b.com/x.php"},
        {"url", "http://evil-a.com/b.exe"},
        {"url", "http://evil-c.com/c"},
        {"ip", "45.33.2.11"},
        {"url", "http://evil.com/a.exe"},
        {"url", "http://evil-d.com/t"},
        {"url", "http://evil-e.com/li"},
        {"url", "http://evil-f.com/f"}}},
  };
  for (const Case& c : cases) {
    const std::string text = c.before + c.rule + c.after;
    const RuleReferences references = find_rule_references(text, {{c.before.size(), c.before.size() + c.rule.size()}});
    for (const FoundIoc& ioc : c.held) {
      EXPECT_TRUE(references.hold(ioc)) << text << "\n" << ioc.value;
    }
    for (const FoundIoc& ioc : c.not_held) {
      EXPECT_FALSE(references.hold(ioc)) << text << "\n" << ioc.value;
    }
  }
}

// The digests as one pattern per length finds them, pass after pass: the meaning the one scan
// of find_article_iocs must keep, around every kind of neighbour a word boundary looks at.
Found digests_by_separate_patterns(const std::string& text) {
  Found found;
  const std::pair<std::string_view, int> kinds[] = {{"md5", 32}, {"sha1", 40}, {"sha256", 64}};
  for (const auto& [type, digits] : kinds) {
    const auto pattern = text::Regex::fixed(std::string(text::k_no_word_before) + "[a-fA-F0-9]{" +
                                            std::to_string(digits) + "}" + std::string(text::k_no_word_after));
    for (const auto& match : pattern.find_all(text)) {
      found.push_back({type, std::string(match.text)});
    }
  }
  return found;
}

TEST(FindArticleIocs, DigestsAsSeparatePatternsFindThem) {
  // clang-format off
  const std::vector<std::string> neighbours = {
      " ", "\n", "g", "_", "Z", "-", "/", "\u00E9" /* é */, "\u0301" /* combining mark */,
      "\u200D" /* join control */, "\u00A0" /* no-break space */, "\u0663" /* Arabic-Indic 3 */, "\u20AC" /* € */,
      "\u653B" /* CJK */, "\U0001F600" /* emoji */, "\xFF", "\x80", "\xE2\x82", "\xC3\xA9\x80", "a\x80",
  };
  // clang-format on
  std::mt19937 rng(7);
  const auto hex = [&rng](std::size_t digits) {
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) {
      out += "0123456789abcdefABCDEF"[rng() % 22];
    }
    return out;
  };
  const std::size_t lengths[] = {31, 32, 33, 40, 41, 64, 65, 96, 5};
  std::string text;
  for (int piece = 0; piece < 4000; ++piece) {
    text += neighbours[rng() % neighbours.size()];
    text += hex(lengths[rng() % std::size(lengths)]);
  }
  const Found expected = digests_by_separate_patterns(text);
  ASSERT_GT(expected.size(), 300u);
  EXPECT_EQ(find_article_iocs(text), expected);
}

TEST(IsPublicIpv4, NonPublicRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", false},         {"0.255.255.255", false}, {"10.255.0.1", false},     {"100.64.0.1", false},
      {"100.127.255.255", false}, {"100.128.0.1", true},    {"127.8.8.8", false},      {"169.254.1.1", false},
      {"172.15.255.255", true},   {"172.16.0.1", false},    {"172.31.255.255", false}, {"172.32.0.1", true},
      {"192.0.0.1", true},        {"192.0.2.10", false},    {"192.168.1.1", false},    {"198.18.0.1", false},
      {"198.19.255.255", false},  {"198.20.0.1", true},     {"198.51.100.7", false},   {"203.0.113.9", false},
      {"223.255.255.255", true},  {"224.0.0.1", false},     {"239.1.1.1", false},      {"240.0.0.1", false},
      {"255.255.255.255", false}, {"8.8.8.8", true},
  };
  for (const auto& [address, expected] : cases) {
    const auto parsed = parse_strict_ipv4(address);
    ASSERT_TRUE(parsed) << address;
    EXPECT_EQ(is_public_ipv4(*parsed), expected) << address;
  }
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "1..2.3", "1.2.3.4 ", "+1.2.3.4", ""}) {
    EXPECT_FALSE(parse_strict_ipv4(bad)) << bad;
  }
}

TEST(IsJunkUrl, HostAndPathTests) {
  EXPECT_TRUE(is_junk_url("cdn.disqus.com", "/embed/comments"));
  EXPECT_TRUE(is_junk_url("DISQUS.COM", "/x"));
  EXPECT_FALSE(is_junk_url("notdisqus.com", "/x"));
  EXPECT_TRUE(is_junk_url("a.example", "/THEMES/x"));
  EXPECT_TRUE(is_junk_url("a.example", "/app.JS"));
  EXPECT_FALSE(is_junk_url("a.example", "/app.jsx"));
  EXPECT_TRUE(is_junk_url("a.example", ""));
}

class ExtractAndStore : public ::testing::Test {
protected:
  ExtractAndStore() : db(db::Db::open((dir.path() / "ti.db").string()).value()) {
    EXPECT_TRUE(db::init_schema(db));
    EXPECT_TRUE(
        db.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'https://s/', 'https://s/1')"));
    item = db.last_insert_rowid();
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto stmt = db.prepare("SELECT type || ' ' || value || ' ' || first_seen_at || ' ' || IFNULL(ingested_at, 'NULL') "
                           "FROM iocs ORDER BY id")
                    .value();
    while (stmt.step().value()) {
      out.push_back(stmt.get_text(0).value());
    }
    return out;
  }

  test::TempDir dir;
  db::Db db;
  std::int64_t item = 0;
  std::ostringstream err;
};

TEST_F(ExtractAndStore, CountsAttemptsAndStoresEachValueOnce) {
  const std::string text = "8.8.8.8 and 8.8.8.8, " + k_md5 + " https://evil-cdn.net/a";
  EXPECT_EQ(extract_and_store_iocs(db, item, text, "2024-05-01T08:00:00+00:00", err), 4u);
  EXPECT_EQ(extract_and_store_iocs(db, item, text, "2024-06-01T08:00:00+00:00", err), 4u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"ip 8.8.8.8 2024-05-01T08:00:00+00:00 NULL",
                                              "md5 " + k_md5 + " 2024-05-01T08:00:00+00:00 NULL",
                                              "url https://evil-cdn.net/a 2024-05-01T08:00:00+00:00 NULL"}));
  EXPECT_EQ(extract_and_store_iocs(db, item, "nothing here", "t", err), 0u);
  EXPECT_EQ(err.str(), "");
}

TEST_F(ExtractAndStore, RunsInsideTheCallersTransaction) {
  {
    auto tx = db::Tx::begin_deferred(db).value();
    EXPECT_EQ(extract_and_store_iocs(tx.db(), item, "8.8.4.4", "t", err), 1u);
  } // rolled back
  EXPECT_TRUE(rows().empty());
  auto tx = db::Tx::begin_deferred(db).value();
  EXPECT_EQ(extract_and_store_iocs(tx.db(), item, "8.8.4.4", "t", err), 1u);
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ExtractAndStore, FailedInsertsAreCountedAndReportedOnce) {
  EXPECT_EQ(extract_and_store_iocs(db, item + 1, "8.8.8.8 9.9.9.9", "t", err), 2u);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(err.str(), "[!] 2 of 2 IOC insert(s) failed for item_id=" + std::to_string(item + 1) +
                           ": FOREIGN KEY constraint failed\n");
}

TEST(HostileInput, FinishesWithoutCrashing) {
  std::string invalid;
  for (int i = 0; i < 100'000; ++i) {
    invalid += "\xFF\xC3(8.8.8.8\xE2\x82 https://e-cdn.net/x\xF0\x9F" + k_md5.substr(0, 20) + "\xC0\xAF";
  }
  std::string dots;
  for (int i = 0; i < 1'000'000; ++i) {
    dots += "a.";
  }
  const std::vector<std::string> inputs = {
      "<p>" + std::string(20'000'000, 'x'),     dots, invalid, std::string(1'000'000, '1'), std::string(1'000'000, 'a'),
      "https://" + std::string(1'000'000, 'x'),
  };
  for (const auto& input : inputs) {
    const auto found = find_article_iocs(input);
    const auto parsed = parse_ioc_lines(input);
    EXPECT_LE(parsed.size(), 1u);
    if (&input == &inputs[2]) {
      EXPECT_EQ(found.size(), 200'000u); // the address and the URL of every repeat
    }
  }
}

} // namespace
} // namespace cti::ioc
