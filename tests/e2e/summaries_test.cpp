/*
 * Runs summarize-batch and summarize-one as the real program. SetUp creates the schema, add_item
 * inserts rows with bound parameters, and summary_of reads the stored summary back. Each helper
 * opens and drops its own connection, so none is held while the program writes. The batch tests
 * pin which rows get a summary and the counted output line. The site cases pin the cleaning each
 * URL host gets, down to the exact stored text.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/schema.hpp"
#include "repeat.hpp"
#include "sandbox.hpp"
#include "text/utf8.hpp"

namespace cti::test {
namespace {

// Three paragraphs of two sentences each. The expected summary takes each paragraph's first
// sentence plus Alpha two, out of text order, so any change in which sentences are picked or how
// they are ordered shows as a mismatch.
constexpr std::string_view k_three_paragraphs = "Alpha one starts here. Alpha two follows.\n\n"
                                                "Bravo one starts here. Bravo two follows.\n\n"
                                                "Charlie one starts here. Charlie two follows.";
constexpr std::string_view k_three_paragraphs_summary =
    "Bravo one starts here. Charlie one starts here. Alpha one starts here. Alpha two follows.";

class Summaries : public ::testing::Test {
protected:
  // A failing ASSERT here stops the test before its body, so add_item and the commands always meet
  // the schema.
  void SetUp() override {
    auto opened = db::Db::open(box.db_path().string());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(db::init_schema(*opened));
  }

  // Binds id, URL, title, content and summary to ?1 through ?5, with source and source_url fixed
  // at 's'. Callers pass std::nullopt to leave content or summary unset.
  void add_item(std::int64_t id, std::string_view url, std::string_view title,
                const std::optional<std::string>& content, const std::optional<std::string>& summary = std::nullopt) {
    auto db = db::Db::open(box.db_path().string()).value();
    ASSERT_TRUE(db.execute("INSERT INTO items (id, source, source_url, item_url, title, content, summary) "
                           "VALUES (?1, 's', 's', ?2, ?3, ?4, ?5)",
                           id, url, title, content, summary));
  }

  // std::nullopt means the row holds a NULL summary. The outer value() requires the query itself
  // to succeed.
  std::optional<std::string> summary_of(std::int64_t id) {
    auto db = db::Db::open(box.db_path().string()).value();
    return db
        .query_row(
            "SELECT summary FROM items WHERE id = ?1", [](db::Stmt& stmt) { return stmt.get_opt_text(0); }, id)
        .value();
  }

  Sandbox box;
};

// Item 3's 39-character summary is replaced while item 4's 40 characters are kept. Items 5 to 7
// (NULL, empty and one short sentence of content) get none, so only items 1 to 3 count, giving 3.
// Item 2 shows text after an Executive Summary heading winning over earlier text, cut to one
// sentence. The second run updates 0, so filled summaries are not redone.
TEST_F(Summaries, BatchFillsMissingAndShortSummaries) {
  add_item(1, "u1", "", std::string(k_three_paragraphs));
  add_item(2, "u2", "",
           "Noise first.\n\nExecutive Summary\n\nThe group deployed ransomware across five hospitals. Later text.");
  add_item(3, "u3", "", std::string(k_three_paragraphs), std::string(39, 'x'));
  add_item(4, "u4", "", std::string(k_three_paragraphs), std::string(40, 'x'));
  add_item(5, "u5", "", std::nullopt);
  add_item(6, "u6", "", "");
  add_item(7, "u7", "", "Too short to count.");

  const RunResult first = box.run({"summarize-batch"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "[summaries] updated 3 items\n");
  EXPECT_EQ(summary_of(1), k_three_paragraphs_summary);
  EXPECT_EQ(summary_of(2), "The group deployed ransomware across five hospitals.");
  EXPECT_EQ(summary_of(3), k_three_paragraphs_summary);
  EXPECT_EQ(summary_of(4), std::string(40, 'x'));
  EXPECT_EQ(summary_of(5), std::nullopt);
  EXPECT_EQ(summary_of(6), std::nullopt);
  EXPECT_EQ(summary_of(7), std::nullopt);

  const RunResult second = box.run({"summarize-batch"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "[summaries] updated 0 items\n");
}

// Item 2's content is a blob literal, not text. The batch logs it as skipped on stderr, still
// exits 0, and counts only items 1 and 3.
TEST_F(Summaries, BatchSkipsARowItCannotReadAndSummarisesTheOthers) {
  add_item(1, "u1", "", std::string(k_three_paragraphs));
  {
    auto db = db::Db::open(box.db_path().string()).value();
    ASSERT_TRUE(db.exec("INSERT INTO items (id, source, source_url, item_url, content) "
                        "VALUES (2, 's', 's', 'u2', X'414243')"));
  }
  add_item(3, "u3", "", std::string(k_three_paragraphs));

  const RunResult run = box.run({"summarize-batch"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[summaries] updated 2 items\n");
  EXPECT_NE(run.err.find("[summaries] item 2 skipped: "), std::string::npos) << run.err;
  EXPECT_EQ(summary_of(1), k_three_paragraphs_summary);
  EXPECT_EQ(summary_of(3), k_three_paragraphs_summary);
}

// The recursive CTE inserts ids 1 to 1001 sharing one bound content. Only 1000 are updated, and
// item 1, the first inserted with the lowest id, is the one left out.
TEST_F(Summaries, BatchDoesTheThousandNewest) {
  {
    auto db = db::Db::open(box.db_path().string()).value();
    ASSERT_TRUE(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
                           "INSERT INTO items (id, source, source_url, item_url, content) "
                           "SELECT i, 's', 's', 'u' || i, ?1 FROM n",
                           k_three_paragraphs));
  }
  const RunResult run = box.run({"summarize-batch"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[summaries] updated 1000 items\n");
  EXPECT_EQ(summary_of(1), std::nullopt);
  EXPECT_EQ(summary_of(2), k_three_paragraphs_summary);
}

// With no rows the batch still succeeds and reports 0.
TEST_F(Summaries, BatchOnAnEmptyDatabase) {
  const RunResult run = box.run({"summarize-batch"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[summaries] updated 0 items\n");
}

// One item per site rule: its URL, title and stored text, and the summary it must get.
struct SiteCase {
  std::string name;
  std::string url;
  std::string title;
  std::string content;
  std::string summary;
};

std::vector<SiteCase> site_cases() {
  const std::string story = "Alpha one starts here. Alpha two follows.\n\nBravo one starts here. Bravo two follows.\n\n"
                            "Read More\n\nCharlie one starts here. Charlie two follows.";
  const std::string two_paragraphs_summary =
      "Alpha one starts here. Alpha two follows. Bravo one starts here. Bravo two follows.";
  const std::string p15 = "The group sent phishing mail to staff at three banks in May and June of this year.";
  const std::string p20 = "Second prose block with twenty words in all, which makes it body text for the cleaner "
                          "of this research site.";
  const std::string unit42 = "Executive Summary\n\nMenu\n\n" + p15 + "\n\n" + p20 + "\n\nMore.";
  // The lead is padded past 1900 characters, so the agency cases show that no length cap applies.
  // The summary keeps the lead plus One to Five, six sentence ends, and drops Six and the lines
  // around them.
  const std::string long_lead = "WASHINGTON \u2013 The U.S. agency warned today about " + std::string(1900, 'x');
  const std::string release = "Home\nRelease Date: May 01, 2024\nRelated topics: x\n" + long_lead +
                              ". One. Two. Three. Four. Five. Six.\nKey recommendations\nPatch.";
  return {
      {"any other host", "https://example.com/a", "", std::string(k_three_paragraphs),
       std::string(k_three_paragraphs_summary)},
      {"a URL that does not parse: the text unfiltered", "not a url", "", story,
       "Bravo one starts here. Read More Charlie one starts here. Alpha one starts here."},
      {"the news site: nothing from Read More on", "https://cyberscoop.com/news/x", "", story, two_paragraphs_summary},
      {"the research blog: meta lines gone, the most alphabetic paragraph", "https://securelist.com/x/1/", "",
       "Posted on May 1\nTags:malware\n\nShort one is here now, friend.\n\n"
       "The much longer paragraph has more letters in it. It has two sentences.",
       "The much longer paragraph has more letters in it. It has two sentences."},
      {"Unit 42: the passage after the executive summary", "https://unit42.paloaltonetworks.com/loader/", "", unit42,
       p15 + " " + p20},
      {"Unit 42: a summary holding page script is stored empty", "https://UNIT42.paloaltonetworks.com/x", "",
       "var x = jQuery(window.location);\n\nShort.", ""},
      {"a subdomain of the Unit 42 host follows the default rule", "https://www.unit42.paloaltonetworks.com/x", "",
       unit42, "Menu " + p15},
      {"the agency: up to the sixth sentence end, no length limit", "https://www.cisa.gov/news/x", "", release,
       long_lead + ". One. Two. Three. Four. Five."},
      {"the agency's bare host", "https://cisa.gov/news/x", "", release, long_lead + ". One. Two. Three. Four. Five."},
      {"the network vendor's blog: title, date and byline lines dropped", "https://blog.cloudflare.com/outage/",
       "Big Outage",
       "Big Outage\n2024-05-01\nJane Doe\nAlpha one starts here. Alpha two follows.\n\n"
       "Bravo one starts here. Bravo two follows.",
       two_paragraphs_summary},
  };
}

// The research sites whose stored text carries page furniture.
std::vector<SiteCase> research_site_cases() {
  const std::string fortinet_title = "New Botnet Targets Routers";
  const std::string threat1 = "The malware was observed infecting routers across Europe and Asia during May.";
  const std::string threat2 = "It spread through weak passwords.";
  const std::string actor = "The actor then installed a miner on every device it reached.";
  const std::string fortinet_body = "<h2>Technical Analysis</h2>\n<p>A short caption.</p>\n<p>" + threat1 + " " +
                                    threat2 + "</p><p>" + actor + " Patches are available now.</p>" +
                                    "<p>Copyright 2024 Fortinet</p>";
  // Before the title: a paragraph that would otherwise start the summary.
  const std::string before_title =
      "<p>The botnet attack campaign was observed spreading through many routers in the wild this week.</p>\n";
  const std::string fortinet_page = before_title + "<h1>" + fortinet_title +
                                    "</h1>\n<div>Affected Platforms: Linux</div><div>Severity Level: Critical</div>\n" +
                                    fortinet_body;
  const std::string fortinet_summary = actor + " " + threat1 + " " + threat2 + " " + actor;

  const std::string k1 = "The heap overflow in the driver allows code execution by any local user.";
  const std::string k2 = "Attackers chain it with a second bug to escape the browser sandbox quickly.";
  const std::string k3 = "The vendor fixed the issue in the March update for all supported versions.";
  // Cookie, newsletter and generic opening paragraphs surround k1 to k3, and the expected summary
  // is built from k1, k2 and k3 alone.
  const std::string research =
      "<p>We use cookies to give you the best experience.</p><p>Subscribe to our research newsletter.</p>"
      "<h2>Technical Details</h2>"
      "<p>The memory of this team goes back many years of research work here.</p>"
      "<p>Another opening paragraph about research in general for all readers.</p>"
      "<p>" +
      k1 + "</p><p>" + k2 + "</p><p>" + k3 +
      "</p>"
      "<p>A final note about detection and hunting queries for defenders at scale.</p>";

  const std::string chinese_body = "攻击者利用漏洞入侵了多家企业的服务器。研究人员发现了新的恶意软件。\n"
                                   "第二段内容说明了攻击的细节和影响。";
  // The title appears twice. The summary is the body's two lines alone, joined with no space, and
  // none of the lines around them.
  const std::string chinese_page = "主站 分类 漏洞 工具 登录 注册\n首页 > 资讯 > 标题文字测试\n2024-05-01 10:30\n"
                                   "标题文字测试\n本文由：某作者\n" +
                                   chinese_body + "\nCopyright 2024 FreeBuf\n相关推荐";
  const std::string chinese_summary = "攻击者利用漏洞入侵了多家企业的服务器。研究人员发现了新的恶意软件。"
                                      "第二段内容说明了攻击的细节和影响。";

  const std::string prose = "Researchers found a new backdoor used against governments in Europe this spring. The "
                            "backdoor hides in a legitimate service and waits for orders from its operators.";
  // A brand line, a tag-manager script line and the short intro and closing paragraphs surround
  // the prose paragraph, which alone is stored.
  const std::string tracked = "WeLiveSecurity\n<script src=\"https://www.googletagmanager.com/gtm.js?id=GTM-AB1\">"
                              "</script>\nShort intro line.\n\n" +
                              prose + "\n\nA shorter closing paragraph.";
  return {
      {"FortiGuard on the bare domain: cut at the title, furniture gone", "https://fortinet.com/blog/x", fortinet_title,
       fortinet_page, fortinet_summary},
      {"FortiGuard on a subdomain", "https://www.fortinet.com/blog/threat-research/x", fortinet_title, fortinet_page,
       fortinet_summary},
      {"FortiGuard without the title: cut at an upper-case H1", "https://www.fortinet.com/x", "Not In The Page",
       before_title + "<H1 class=\"t\">Heading</H1>\n" + fortinet_body, fortinet_summary},
      {"a host that merely ends in the domain's letters", "https://notfortinet.com/x", "",
       "Copyright 2024 line.\n\n" + std::string(k_three_paragraphs),
       "Alpha one starts here. Bravo one starts here. Charlie one starts here. Copyright 2024 line."},
      {"the research site: the key passage past the opening", "https://research.checkpoint.com/2024/x/", "", research,
       k2 + " " + k3 + " " + k1 + " " + k2},
      {"FreeBuf: the body after the title's second appearance", "https://www.freebuf.com/articles/1.html",
       "标题文字测试", chinese_page, chinese_summary},
      {"FreeBuf's bare host", "https://freebuf.com/articles/1.html", "标题文字测试", chinese_page, chinese_summary},
      {"WeLiveSecurity: tracker lines gone, the prose paragraph", "https://www.welivesecurity.com/en/x/", "", tracked,
       prose},
      {"WeLiveSecurity's bare host", "https://welivesecurity.com/en/x/", "", tracked, prose},
  };
}

// All cases are inserted first, with ids from 1 in list order, then each is summarised by id, so a
// case's id is its position plus one.
TEST_F(Summaries, OneCleansBySiteStoresAndPrints) {
  std::vector<SiteCase> cases = site_cases();
  for (SiteCase& research : research_site_cases()) {
    cases.push_back(std::move(research));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    add_item(static_cast<std::int64_t>(i + 1), cases[i].url, cases[i].title, cases[i].content);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    const RunResult run = box.run({"summarize-one", id});
    ASSERT_EQ(run.exit_code, 0) << cases[i].name << ": " << run.err;
    EXPECT_EQ(run.out, "[summaries] item " + id + " summarized.\n") << cases[i].name;
    EXPECT_EQ(summary_of(static_cast<std::int64_t>(i + 1)), cases[i].summary) << cases[i].name;
  }
}

// The same page under three hosts. Only bare socprime.com gets the site rule and stores the prose
// paragraph alone. The www host matches example.com's default result instead.
TEST_F(Summaries, OneOnTheDetectionVendorsBareHostOnly) {
  const std::string prose = "Adversaries abuse a new loader to deliver ransomware. Detection content for the loader "
                            "is available in the platform for all users today.";
  const std::string page = "img:is([sizes=\"auto\" i]) { contain-intrinsic-size: 3000px 1500px } and so on with "
                           "twenty words here to pass the count test ok.\n\n"
                           "We use cookies to improve your experience on our site. By continuing you accept them all, "
                           "every one of them, today and tomorrow.\n\n" +
                           prose;
  add_item(1, "https://socprime.com/blog/x/", "", page);
  add_item(2, "https://www.socprime.com/blog/x/", "", page);
  add_item(3, "https://example.com/x", "", page);
  for (const std::string id : {"1", "2", "3"}) {
    ASSERT_EQ(box.run({"summarize-one", id}).exit_code, 0) << id;
  }
  EXPECT_EQ(summary_of(1), prose);
  EXPECT_EQ(summary_of(2), summary_of(3));
  EXPECT_NE(summary_of(2), prose);
}

TEST_F(Summaries, OneCapsAFortiguardTextInsideACharacter) {
  // 25 ASCII bytes before two-byte letters: byte 9000 of the cleaned text falls inside one.
  add_item(1, "https://www.fortinet.com/x", "", "The malware was observed " + repeat("é", 5000) + ".");
  const RunResult run = box.run({"summarize-one", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string summary = summary_of(1).value_or("");
  // The content is 25 + 5000 × 2 + 1 = 10026 bytes. Byte 9000 lies 8975 bytes into the two-byte
  // run, an odd offset, so it splits an é; the stored summary must still be valid UTF-8.
  EXPECT_TRUE(text::is_valid_utf8(summary));
  EXPECT_LE(summary.size(), 1800U);
  EXPECT_TRUE(summary.starts_with("The malware was observed éé")) << summary.substr(0, 40);
}

// No item has id 42: exit 1, empty stdout, and the no-rows error on stderr.
TEST_F(Summaries, OneWithAnUnknownIdFails) {
  const RunResult run = box.run({"summarize-one", "42"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: Query returned no rows"), std::string::npos) << run.err;
}

} // namespace
} // namespace cti::test
