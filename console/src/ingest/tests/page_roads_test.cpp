#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/article_body.hpp"
#include "extractor/html_document.hpp"
#include "ingest/item_analysis.hpp"
#include "ioc/extract.hpp"
#include "rules/rules_in_text.hpp"
#include "sandbox.hpp"
#include "sites/article_text.hpp"
#include "text/regex.hpp"
#include "text/utf8.hpp"

namespace cti::ingest {
namespace {

namespace fs = std::filesystem;

using Rules = std::vector<std::tuple<rules::RuleKind, std::string, std::string>>;

Rules rules_in(std::string_view rule_text) {
  Rules found;
  for (rules::FoundRule& rule : rules::find_rules(rule_text)) {
    found.emplace_back(rule.kind, std::move(rule.name), std::move(rule.content));
  }
  return found;
}

// The rules the finders take from the rule text of `page` as every page road reads it, and from
// its rule text read whatever the page test (extractor::may_hold_rules) says.
struct PageRules {
  Rules tested;
  Rules read_whole;
};

PageRules page_rules(const std::string& page) {
  const extractor::HtmlDocument doc(page);
  return {rules_in(extractor::extract_rule_text(doc, page)), rules_in(extractor::read_rule_text(doc, page))};
}

// The page test turns no page of the tree away that gives a rule: every HTML page the tests and
// benchmarks hold gives the same rules with it and without it.
TEST(PageRoads, EveryPageOfTheTreeGivesTheSameRulesWithThePageTest) {
  std::size_t pages = 0;
  for (const char* folder : {"tests", "bench", "console", "common", "desktop"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(CTI_SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".html" && extension != ".htm")) {
        continue;
      }
      const PageRules found = page_rules(test::read_text(entry.path()));
      EXPECT_EQ(found.tested, found.read_whole) << entry.path();
      ++pages;
    }
  }
  EXPECT_GE(pages, 14U);
}

// A rule whose only words a page writes with character references, with blanks other than the
// space, or split by elements: the finders take it from the rule text, and the page test lets it
// through.
TEST(PageRoads, RulesSpelledEveryWayPassThePageTest) {
  const auto snort = [](const std::string& action, const std::string& blank, const std::string& protocol) {
    return "<p>" + action + blank + protocol + " any any -&gt; any any (msg:&quot;Spelled&quot;; sid:1;)</p>";
  };
  // Neither "$s", "$1", "sha256" nor a colon written plainly: the colons alone tell the rule.
  const auto yara = [](const std::string& rule, const std::string& colon) {
    return "<pre>" + rule + " Spelled\n{\n    strings" + colon + "\n        $a = \"kestrel\"\n    condition" + colon +
           "\n        $a\n}</pre>";
  };
  const auto sigma = [](const std::string& colon) {
    return "<pre>title: Spelled\nlogsource:\n    product: windows\ndetection" + colon +
           "\n    selection:\n        Image: kestrel.exe\n    condition: selection</pre>";
  };
  const std::vector<std::string> bodies = {
      // Blanks between a Snort rule's action and protocol.
      snort("alert", "&#32;", "tcp"),
      snort("alert", "&#x20;", "tcp"),
      snort("alert", "&#0000032;", "udp"),
      snort("alert", "&#X0020;", "tcp"),
      snort("alert", "&#9;", "tcp"),
      snort("alert", "&Tab;", "tcp"),
      snort("drop", "&nbsp;", "tcp"),
      snort("alert", "&#xA0;", "http"),
      snort("alert", "&ensp;", "tcp"),
      snort("alert", "&emsp;", "dns"),
      snort("alert", "&thinsp;", "tcp"),
      snort("alert", "&ThinSpace;", "tcp"),
      snort("alert", "&hairsp;", "tls"),
      snort("alert", "&MediumSpace;", "tcp"),
      snort("alert", "&numsp;", "tcp"),
      snort("alert", "\u202F", "tcp"),
      snort("alert", "\u2009", "ssh"),
      snort("alert", "\u3000", "tcp"),
      snort("reject", "\u1680", "tcp"),
      snort("alert", " \u2002 ", "tcp"),
      snort("alert", "\u180E", "tcp"),
      "<pre>alert\u180Etcp any any -&gt; any 25 (msg:&quot;mvs&quot;; sid:14;)</pre>",
      snort("alert", "<span> </span>", "tcp"),
      // The words themselves as references, or split by elements that draw nothing.
      snort("&#97;lert", " ", "tcp"),
      snort("&#x41;LERT", "&#x20;", "&#x54;&#x43;&#x50;"),
      snort("a&#x006c;ert", "&#9;", "&#116;cp"),
      snort("al<b>ert</b>", " ", "t<i>c</i>p"),
      snort("alert", " ", "\u017Fmtp"),
      snort("alert", " ", "dn\u017F"),
      // Colons of a YARA rule's sections, and its header's letters.
      yara("rule", "&#58;"),
      yara("rule", "&#058;"),
      yara("rule", "&#0000058;"),
      yara("rule", "&#x3a;"),
      yara("rule", "&#x003A;"),
      yara("rule", "&colon;"),
      yara("&#114;ule", "&#x3A;"),
      yara("r<span>ule</span>", "<b>:</b>"),
      // The colon of a Sigma rule's detection.
      sigma("&#58;"),
      sigma("&#x003A;"),
      sigma("&colon;"),
      sigma("<span>:</span>"),
  };
  for (const std::string& body : bodies) {
    const std::string page =
        "<html><head><title>Signatures</title></head><body><article><h2>Detection</h2><p>The analysts publish "
        "this signature for the loader.</p>" +
        body + "</article></body></html>";
    const PageRules found = page_rules(page);
    EXPECT_EQ(found.read_whole.size(), 1U) << body;
    EXPECT_EQ(found.tested, found.read_whole) << body;
  }
}

// A Snort rule with each character that the finders' "\s" matches between its action and protocol,
// and one with each character that their case-insensitive matches take for a letter of its words:
// the page test passes every such rule, which the finders take but for a line break.
TEST(PageRoads, EveryBlankAndLetterOfTheFindersPassesThePageTest) {
  struct Spelling {
    std::string body;
    bool breaks_line = false;
  };
  const auto rule = [](std::string_view action, std::string_view blank, std::string_view protocol) {
    return "<pre>" + std::string(action) + std::string(blank) + std::string(protocol) +
           " any any -&gt; any 25 (msg:&quot;Spelled&quot;; sid:14;)</pre>";
  };
  std::vector<Spelling> spellings;
  for (const text::CodeRange& blanks : text::space_ranges()) {
    for (char32_t c = blanks.first; c <= blanks.last; ++c) {
      std::string blank;
      text::append_utf8(blank, c);
      spellings.push_back({rule("alert", blank, "tcp"), c == '\n' || c == '\r'});
    }
  }
  // Each word with a letter written as its twin, one occurrence at a time.
  const auto twinned = [](std::string_view word, const text::CaseTwin& twin) {
    std::string twin_bytes;
    text::append_utf8(twin_bytes, twin.twin);
    std::vector<std::string> words;
    for (std::size_t at = word.find(twin.letter); at != std::string_view::npos; at = word.find(twin.letter, at + 1)) {
      words.push_back(std::string(word.substr(0, at)) + twin_bytes + std::string(word.substr(at + 1)));
    }
    return words;
  };
  for (const text::CaseTwin& twin : text::ascii_case_twins()) {
    for (const std::string_view action : {"alert", "drop", "reject", "pass", "log", "sdrop"}) {
      for (const std::string& word : twinned(action, twin)) {
        spellings.push_back({rule(word, " ", "tcp")});
      }
    }
    for (const std::string_view protocol : {"tcp", "udp", "icmp", "ip", "http", "tls", "dns", "ftp", "smtp", "ssh",
                                            "dcerpc", "modbus", "enip", "sip", "dhcp", "imap", "pop3"}) {
      for (const std::string& word : twinned(protocol, twin)) {
        spellings.push_back({rule("alert", " ", word)});
      }
    }
  }
  for (const Spelling& spelling : spellings) {
    const PageRules found = page_rules("<html><body><article>" + spelling.body + "</article></body></html>");
    EXPECT_EQ(found.read_whole.size(), spelling.breaks_line ? 0U : 1U) << spelling.body;
    EXPECT_EQ(found.tested, found.read_whole) << spelling.body;
  }
}

// A <wbr>, soft hyphens and zero-width spaces inside a digest, a URL and a YARA rule's string draw
// nothing: on every page road the article text gives the indicators and the rule text the rule as
// the page shows them.
TEST(PageRoads, WrapHintsDrawNothingInIndicatorsOrRules) {
  const std::string digest = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
  const std::string url = "https://kestrel-cdn.top/stage/two.bin";
  const std::string hinted_digest = digest.substr(0, 20) + "<wbr>" + digest.substr(20, 20) + "&shy;" +
                                    digest.substr(40, 12) + "&#8203;" + digest.substr(52);
  const std::string hinted_url = "https://kestrel-<wbr>cdn.top/st\u200Bage/<wbr>t&shy;wo.bin";
  const std::string rule = "rule Hinted\n{\n    strings:\n        $a = \"evil.dll\"\n    condition:\n        $a\n}";
  const std::string hinted_rule = "rule Hinted\n{\n    strings:\n        $a = &quot;ev&shy;il<wbr>.d&#x200B;ll&quot;"
                                  "\n    condition:\n        $a\n}";
  std::string words;
  for (int i = 0; i < 70; ++i) {
    words += " word" + std::to_string(i);
  }
  const std::string indicators = "<p>The stage has the SHA-256 " + hinted_digest + " and comes from " + hinted_url +
                                 " on the loader's first run.</p>";
  const std::string code = "<pre><code>" + hinted_rule + "</code></pre>";
  // A long article, whose selector text the feed roads store, and a short one, whose body text
  // every road stores.
  const std::string long_page = "<html><body><article><p>The campaign ran for months" + words + ".</p>" + indicators +
                                code + "</article></body></html>";
  const std::string short_page = "<html><body><article>" + indicators + code + "</article></body></html>";
  const extractor::PageFetcher no_fetch = [](const std::string& address) -> Result<net::Response> {
    return net::Response{404, address, {}, ""};
  };
  const net::ParsedUrl address("https://blog.example/post");
  for (const std::string& page : {long_page, short_page}) {
    const extractor::ArticleBody roads[] = {
        sites::feed_page_texts(page, address, no_fetch, sites::ArticleTextMode::feed),
        sites::feed_page_texts(page, address, no_fetch, sites::ArticleTextMode::feed_window),
        sites::single_page_texts(page, address.text, no_fetch),
    };
    for (const extractor::ArticleBody& texts : roads) {
      const std::vector<ioc::FoundIoc> iocs = ioc::find_article_iocs(texts.text);
      EXPECT_NE(std::find(iocs.begin(), iocs.end(), ioc::FoundIoc{"sha256", digest}), iocs.end()) << texts.text;
      EXPECT_NE(std::find(iocs.begin(), iocs.end(), ioc::FoundIoc{"url", url}), iocs.end()) << texts.text;
      EXPECT_EQ(rules_in(texts.rule_text), (Rules{{rules::RuleKind::yara, "Hinted", rule}})) << texts.rule_text;
    }
  }
}

// The indicators of a page's text that the feed roads store (and a report's, whose text is its
// rule text): the references of the rules found are left out, each "key: value" line, option and
// cell outside them keeps its indicators, as a rule's references written outside any rule do.
TEST(PageRoads, OnlyTheReferencesOfRulesFoundAreLeftOutOfTheIndicators) {
  std::string words;
  for (int i = 0; i < 70; ++i) {
    words += " word" + std::to_string(i);
  }
  const std::string keys =
      "<p>The second stage (reference: hxxp://evil-a[.]com/b.exe) was served from the same host as before.</p>"
      "<p>url: http://evil-b.com/x.php</p><pre>source.ip: 45.33.2.11\ndestination.ip: 45.33.2.12</pre>"
      "<p>source: the sample was fetched from hxxp://evil-c[.]com/a.exe by the loader before it ran.</p>"
      "<p>The loader drops its payload; see the following; reference:http://evil-d.com/c.exe is the drop site.</p>"
      "<pre>source_url: http://evil-e.com/a\ndownload_source: http://evil-f.com/b\nreport: http://evil-g.com/r\n"
      "source: hxxp://evil-h[.]com/d.exe\n  also at hxxp://evil-i[.]com/e.exe</pre>"
      "<ul><li>url: http://evil-j.com/li.php</li><li>related: http://evil-k.com/rel</li></ul>"
      "<table><tr><th>Seen by</th><th>Indicator</th></tr><tr><td>author: lab</td><td>http://evil-l.com/t</td></tr>"
      "</table><p>link: http://vendor-blog.net/shared is where the lab tells more.</p>";
  const std::vector<std::string> kept = {"http://evil-a.com/b.exe",
                                         "http://evil-b.com/x.php",
                                         "45.33.2.11",
                                         "45.33.2.12",
                                         "http://evil-c.com/a.exe",
                                         "http://evil-d.com/c.exe",
                                         "http://evil-e.com/a",
                                         "http://evil-f.com/b",
                                         "http://evil-g.com/r",
                                         "http://evil-h.com/d.exe",
                                         "http://evil-i.com/e.exe",
                                         "http://evil-j.com/li.php",
                                         "http://evil-k.com/rel",
                                         "http://evil-l.com/t",
                                         "http://vendor-blog.net/shared",
                                         "https://kestrel-c2.net/y",
                                         "https://kestrel-c2.net/s",
                                         "http://45.33.2.9/k.ps1"};
  const std::string yara = "rule Ref_Yara\n{\n    meta:\n        reference = \"https://vendor-blog.net/y1\"\n"
                           "        source = \"http://vendor-blog.net/shared\"\n    strings:\n"
                           "        $c2 = \"https://kestrel-c2.net/y\"\n    condition:\n        $c2\n}";
  const std::string sigma = "title: Ref Sigma\nreferences:\n    - hxxps://vendor-blog[.]net/s1\n"
                            "author: https://vendor-blog.net/team\nlogsource:\n    category: proxy\ndetection:\n"
                            "    selection:\n        c-uri|contains: 'https://kestrel-c2.net/s'\n"
                            "    condition: selection";
  const std::string snort = "alert http any any -> any any (msg:\"Ref gate\"; content:\"/k.ps1\"; "
                            "reference:url,http://45.33.2.9/k.ps1; reference:url,https://vendor-blog.net/n1; sid:1;)";
  const std::vector<std::string> left_out = {"https://vendor-blog.net/y1", "https://vendor-blog.net/s1",
                                             "https://vendor-blog.net/team", "https://vendor-blog.net/n1"};
  const auto holds = [](const std::vector<ioc::FoundIoc>& iocs, const std::string& value) {
    return std::any_of(iocs.begin(), iocs.end(), [&](const ioc::FoundIoc& ioc) { return ioc.value == value; });
  };
  const std::string page = "<html><body><article><p>The campaign ran for months" + words + ".</p>" + keys + "<pre>" +
                           yara + "</pre><pre>" + sigma + "</pre><p>alert http any any -&gt; any any" +
                           snort.substr(snort.find(" (")) +
                           "</p><p>Its payload http://45.33.2.9/k.ps1 runs first.</p></article></body></html>";
  const extractor::PageFetcher no_fetch = [](const std::string& address) -> Result<net::Response> {
    return net::Response{404, address, {}, ""};
  };
  const net::ParsedUrl address("https://blog.example/post");
  for (const auto mode : {sites::ArticleTextMode::feed, sites::ArticleTextMode::feed_window}) {
    const extractor::ArticleBody texts = sites::feed_page_texts(page, address, no_fetch, mode);
    const ItemAnalysis analysis = analyse_text(texts.text, texts.rule_text);
    ASSERT_EQ(analysis.rules.size(), 3U) << texts.rule_text;
    const std::vector<ioc::FoundIoc> iocs = ioc::find_article_iocs(texts.text, analysis.references);
    for (const std::string& value : kept) {
      EXPECT_TRUE(holds(iocs, value)) << value << "\n" << texts.text;
    }
    for (const std::string& value : left_out) {
      EXPECT_FALSE(holds(iocs, value)) << value << "\n" << texts.text;
    }
  }
  // A report's text, whose lines are kept: its rule text.
  const std::string report = "The second stage (reference: hxxp://evil-a[.]com/b.exe) was served again.\n"
                             "url: http://evil-b.com/x.php\nsource: http://evil-c.com/a.exe\n"
                             "c2: http://evil-m.com/c\n\n" +
                             yara + "\n\n" + sigma + "\n";
  const ItemAnalysis analysis = analyse_text(report, report, Observables::skip, rules::ProseLines::kept);
  const std::vector<ioc::FoundIoc> iocs = ioc::find_article_iocs(report, analysis.references);
  for (const std::string value : {"http://evil-a.com/b.exe", "http://evil-b.com/x.php", "http://evil-c.com/a.exe",
                                  "http://evil-m.com/c", "https://kestrel-c2.net/y", "https://kestrel-c2.net/s"}) {
    EXPECT_TRUE(holds(iocs, value)) << value;
  }
  for (const std::string value : {"https://vendor-blog.net/y1", "https://vendor-blog.net/s1",
                                  "https://vendor-blog.net/team", "http://vendor-blog.net/shared"}) {
    EXPECT_FALSE(holds(iocs, value)) << value;
  }
}

} // namespace
} // namespace cti::ingest
